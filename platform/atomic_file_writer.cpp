#include "platform/atomic_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/file_system.h"

namespace KT::Platform {

namespace {

// Links followed before a chain is taken for a loop (the system's own
// limit is of the same order).
constexpr int kMaxLinkHops = 40;
// Names tried before the temporary file is given up (another process would
// have to hold every one of them).
constexpr int kMaxTemporaryNames = 100;
// Room left in a file name for the temporary file's prefix and suffix.
constexpr std::size_t kMaxTemporaryBase = 200;

// The folder part of `path`: "." without a separator, "/" for a file in the
// root folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links from `path` to the name that is not one (which may
// not exist yet). False for a chain that does not end.
bool FollowLinks(const std::string& path, std::string& out) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = current;
      return true;
    }
    std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<std::size_t>(length) >= link.size()) return false;
    const std::string target(link.data(), static_cast<std::size_t>(length));
    if (!target.empty() && target[0] == '/') {
      current = target;
    } else {
      const std::size_t slash = current.rfind('/');
      current = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
  }
  return false;
}

// A name no other writer of this process is using at the same time; the
// clock and the process id keep two processes apart.
std::string TemporaryName(const std::string& target) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t stamp = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t value = stamp ^ (static_cast<std::uint64_t>(getpid()) << 40) ^ (counter++ * 0x9E3779B97F4A7C15ull);
  const std::size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > kMaxTemporaryBase) base.resize(kMaxTemporaryBase);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(value));
  const std::string folder = FolderOf(target);
  return (folder == "/" ? "/" : folder + "/") + "." + base + suffix;
}

// Makes the rename itself durable; a folder that cannot be synced (some
// file systems refuse) does not undo a complete write.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return false;
}

bool AtomicFileWriter::Open(std::u16string_view path) {
  std::string native;
  if (!ToNativePath(path, native)) {
    Abandon();
    error_ = 0;
    return Fail(EINVAL);
  }
  return Open(native);
}

bool AtomicFileWriter::Open(const std::string& path) {
  Abandon();
  error_ = 0;
  if (path.empty()) return Fail(ENOENT);
  if (!FollowLinks(path, target_)) return Fail(ELOOP);
  if (target_.back() == '/') return Fail(EISDIR);
  struct stat st {};
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    file_ = std::fopen(target_.c_str(), "wb");
    if (file_ == nullptr) return Fail(errno);
    inPlace_ = true;
    return true;
  }
  int fd = -1;
  for (int attempt = 0; attempt < kMaxTemporaryNames && fd < 0; ++attempt) {
    temporary_ = TemporaryName(target_);
    fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    temporary_.clear();
    return Fail(errno);
  }
  // The new file takes the place of the old one, and its permissions; a
  // file system that keeps no modes leaves the new file as created.
  if (exists) fchmod(fd, st.st_mode & 07777);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temporary_.c_str());
    temporary_.clear();
    return Fail(error);
  }
  return true;
}

std::size_t AtomicFileWriter::Write(const void* source, std::size_t count) {
  if (file_ == nullptr) {
    Fail(EBADF);
    return 0;
  }
  if (count == 0) return 0;
  errno = 0;
  const std::size_t put = std::fwrite(source, 1, count, file_);
  if (put != count) Fail(errno);
  return put;
}

bool AtomicFileWriter::Commit() {
  if (file_ == nullptr) return Fail(EBADF);
  int error = 0;
  // A write that failed through the stream (formatted output sets only the
  // stream's error mark) is tried again by the flush, which says why.
  if (std::fflush(file_) != 0) {
    error = errno;
  } else if (std::ferror(file_) != 0) {
    error = error_ != 0 ? error_ : EIO;
  }
  // A device written in place may not sync (a pipe, a terminal); what
  // reached it is all the process can answer for.
  if (error == 0 && !inPlace_ && fsync(fileno(file_)) != 0) error = errno;
  if (std::fclose(file_) != 0 && error == 0) error = errno;
  file_ = nullptr;
  if (error == 0 && !inPlace_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) {
    if (!inPlace_) unlink(temporary_.c_str());
    temporary_.clear();
    inPlace_ = false;
    return Fail(error);
  }
  if (!inPlace_) SyncFolder(FolderOf(target_));
  temporary_.clear();
  inPlace_ = false;
  return true;
}

void AtomicFileWriter::Abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!inPlace_ && !temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  inPlace_ = false;
}

bool WriteWholeFileAtomically(const std::string& path, const void* data, std::size_t size, int* error) {
  AtomicFileWriter writer;
  const bool ok = writer.Open(path) && writer.Write(data, size) == size && writer.Commit();
  if (error != nullptr) *error = ok ? 0 : writer.Error();
  return ok;
}

}  // namespace KT::Platform
