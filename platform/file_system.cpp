#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text_encoding.h"

namespace KT::Platform {

bool ToNativePath(std::u16string_view path, std::string& out) {
  // A zero unit would end the path early at the system call and name a
  // different file; refuse it instead.
  if (path.find(u'\0') != std::u16string_view::npos || !Utf16ToUtf8(path, out)) {
    out.clear();
    return false;
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  return true;
}

std::FILE* OpenFile(std::u16string_view path, FileMode mode) {
  std::string native;
  if (!ToNativePath(path, native) || native.empty()) return nullptr;
  std::FILE* file = std::fopen(native.c_str(), mode == FileMode::kRead ? "rb" : "wb");
  if (file == nullptr) return nullptr;
  if (mode == FileMode::kRead) {
    // The C library on this system opens folders for reading, where the
    // original platform refuses them; reading one would only fail later.
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fclose(file);
      return nullptr;
    }
  }
  return file;
}

std::size_t ReadFile(std::FILE* file, void* destination, std::size_t count) {
  if (file == nullptr || count == 0) return 0;
  return std::fread(destination, 1, count, file);
}

std::size_t WriteFile(std::FILE* file, const void* source, std::size_t count) {
  if (file == nullptr || count == 0) return 0;
  return std::fwrite(source, 1, count, file);
}

bool SeekRelative(std::FILE* file, std::int64_t offset) {
  if (file == nullptr) return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_CUR) == 0;
}

bool CloseFile(std::FILE* file) { return file == nullptr || std::fclose(file) == 0; }

bool Exists(std::u16string_view path) {
  std::string native;
  if (!ToNativePath(path, native) || native.empty()) return false;
  struct stat st {};
  return stat(native.c_str(), &st) == 0;
}

bool RemoveFile(std::u16string_view path) {
  std::string native;
  if (!ToNativePath(path, native) || native.empty()) return false;
  struct stat st {};
  if (stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(native.c_str()) == 0;
}

bool GetFileSize(std::u16string_view path, std::uint64_t& size) {
  size = 0;
  std::string native;
  if (!ToNativePath(path, native) || native.empty()) return false;
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool GetModifiedTime(std::u16string_view path, std::int64_t& seconds) {
  seconds = -1;
  std::string native;
  if (!ToNativePath(path, native) || native.empty()) return false;
  const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0;
  close(fd);
  if (!ok) return false;
  seconds = static_cast<std::int64_t>(st.st_mtime);
  return true;
}

int CheckReadableFile(const std::string& path) {
  if (path.empty()) return ENOENT;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  }
  close(fd);
  return error;
}

bool ReadWholeFile(const std::string& path, std::string& out, int& error) {
  out.clear();
  error = CheckReadableFile(path);
  if (error != 0) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = errno;
    return false;
  }
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) out.append(chunk, n);
  if (std::ferror(file) != 0) error = errno != 0 ? errno : EIO;
  std::fclose(file);
  if (error != 0) out.clear();
  return error == 0;
}

std::string DescribeFileError(int error) {
  if (error == EISDIR) return "is a folder";
  return std::strerror(error);
}

}  // namespace KT::Platform
