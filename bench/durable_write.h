// The write of a reference program made as durable as the library's own
// file writes: the bytes go to a file beside the target, which is synced,
// closed and renamed over the target, and the folder is synced. Scene saves
// and `drn copy` pay for exactly this, so a reference that only wrote into
// the page cache would not be doing the same job.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace bench {

// Where a write meant for `target` goes first.
inline std::string PartPath(const std::string& target) { return target + ".part"; }

// Syncs the file at `written` and renames it over `target`, then syncs the
// folder; false when a step fails (the written file is then removed).
inline bool ReplaceDurably(const std::string& written, const std::string& target) {
  const int file = ::open(written.c_str(), O_RDONLY);
  bool done = file >= 0 && ::fsync(file) == 0;
  if (file >= 0 && ::close(file) != 0) done = false;
  if (done) done = std::rename(written.c_str(), target.c_str()) == 0;
  if (!done) {
    std::remove(written.c_str());
    return false;
  }
  const std::filesystem::path parent = std::filesystem::path(target).parent_path();
  const int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) return false;
  const bool synced = ::fsync(dir) == 0;
  return ::close(dir) == 0 && synced;
}

// Writes `size` bytes to `target` durably (see above); false on any failure.
inline bool WriteDurably(const std::string& target, const void* bytes, std::size_t size) {
  const std::string part = PartPath(target);
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes, 1, size, out) == size;
  if (std::fclose(out) != 0 || !written) {
    std::remove(part.c_str());
    return false;
  }
  return ReplaceDurably(part, target);
}

}  // namespace bench
