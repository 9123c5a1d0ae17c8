#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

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
  if (!ToNativePath(path, native)) return nullptr;
  return OpenNativeFile(native, mode);
}

std::FILE* OpenNativeFile(const std::string& native, FileMode mode) {
  if (native.empty()) return nullptr;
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

bool ReadFileSpans(std::FILE* file, const FileSpan* spans, std::size_t count) {
  if (file == nullptr || (spans == nullptr && count != 0)) return false;
  const int fd = fileno(file);
  constexpr std::uint64_t kMaxGap = 64;
  constexpr int kMaxVectors = IOV_MAX < 1024 ? IOV_MAX : 1024;
  unsigned char gap[kMaxGap];  // what lies between two spans, dropped
  iovec vectors[kMaxVectors];
  std::size_t i = 0;
  while (i < count) {
    // One call's spans: each starts where the one before ends, or a short
    // gap after it.
    const std::uint64_t start = spans[i].offset;
    std::uint64_t end = start;
    int n = 0;
    while (i < count) {
      const FileSpan& span = spans[i];
      if (span.offset < end || span.offset - end > kMaxGap || n + 2 > kMaxVectors) break;
      if (span.count > std::numeric_limits<std::uint64_t>::max() - span.offset) return false;
      if (span.offset > end) vectors[n++] = {gap, static_cast<std::size_t>(span.offset - end)};
      if (span.count > 0) vectors[n++] = {span.destination, span.count};
      end = span.offset + span.count;
      ++i;
    }
    iovec* next = vectors;
    int left = n;
    for (std::uint64_t at = start; at < end;) {
      if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
      const ssize_t got = preadv(fd, next, left, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // a failure, or the file ends early
      at += static_cast<std::uint64_t>(got);
      std::size_t taken = static_cast<std::size_t>(got);
      while (left > 0 && taken >= next->iov_len) {
        taken -= next->iov_len;
        ++next;
        --left;
      }
      if (taken > 0) {
        next->iov_base = static_cast<unsigned char*>(next->iov_base) + taken;
        next->iov_len -= taken;
      }
    }
  }
  return true;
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
  return ToNativePath(path, native) && GetNativeFileSize(native, size);
}

bool GetNativeFileSize(const std::string& native, std::uint64_t& size) {
  size = 0;
  if (native.empty()) return false;
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool GetNativeFileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& file) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  file = static_cast<std::uint64_t>(st.st_ino);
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

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPipeOrDevice(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int LookUpError(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) == 0) return 0;
  const int error = errno;
  return error == EACCES || error == ELOOP || error == ENAMETOOLONG ? error : 0;
}

std::string NativeFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string DescribeFileError(int error) {
  if ((error & kPartlyRewritten) != 0 && (error & ~kPartlyRewritten) != 0) {
    return DescribeFileError(error & ~kPartlyRewritten) + " (written in place: the file now holds part of the new content)";
  }
  if (error == kLinkNotFollowed) return "a link in a shared sticky folder whose owner is neither this user nor the folder's: not followed";
  if (error == EISDIR) return "is a folder";
  if (error == ENOTDIR) return "not a folder";
  if (error == kFolderNotWritable) return "its folder is not writable";
  if (error == kOpenedReadOnly) return "opened read-only";
  if (error == kNoNameToReplace) return "another process's file that has no name to replace it by";
  return std::strerror(error);
}

}  // namespace KT::Platform
