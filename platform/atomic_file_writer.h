// KT::Platform::AtomicFileWriter: writes a file so that its target is
// replaced only by a complete new file.
//
// The bytes go to a temporary file in the target's folder; Commit flushes
// it, syncs it to the device, closes it (every answer checked) and only then
// renames it over the target. A write that fails, is abandoned or whose
// process dies leaves the old target as it was; a failure in the process
// removes only the temporary file.
//
// - A target reached through symbolic links is replaced where the last link
//   points; the links stay links.
// - A target that exists and is not a regular file (a device, a pipe) is
//   written in place: renaming a file over it would replace the device.
// - A folder is refused (EISDIR).
// - The new file keeps the mode of the file it replaces; a new target gets
//   the mode the process's umask gives (0666 masked).
//
// Paths are UTF-8 with `/` separators (see ToNativePath for UTF-16 paths).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace KT::Platform {

class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  // Abandons a write that was not committed.
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Starts a write to `path` (UTF-8). A write already open is abandoned
  // first. False when the file cannot be created; Error() says why.
  bool Open(const std::string& path);
  // The same for a UTF-16 path with `\` or `/` separators; a path that names
  // no file (see ToNativePath) answers false with EINVAL.
  bool Open(std::u16string_view path);

  bool IsOpen() const { return file_ != nullptr; }
  // The stream to write to (null when nothing is open).
  std::FILE* Stream() const { return file_; }
  // Writes up to `count` bytes and answers how many went; fewer on a
  // failure (Error() says why).
  std::size_t Write(const void* source, std::size_t count);

  // Completes the write: flush, sync, close, rename over the target. False
  // when any step fails: the temporary file is removed and the target is
  // as it was (a target written in place holds what reached it).
  bool Commit();
  // Closes and removes the temporary file; the target stays as it was.
  void Abandon();

  // The system's error number of the first failure (0 when none).
  int Error() const { return error_; }

 private:
  bool Fail(int error);

  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;
  bool inPlace_ = false;
  int error_ = 0;
};

// Writes `size` bytes as the whole new content of `path` (UTF-8) through an
// AtomicFileWriter. False on failure, with the system's error number in
// `error` (when given).
bool WriteWholeFileAtomically(const std::string& path, const void* data, std::size_t size, int* error = nullptr);

}  // namespace KT::Platform
