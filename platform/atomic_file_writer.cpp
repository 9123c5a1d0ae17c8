#include "platform/atomic_file_writer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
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
// The longest link text read: far beyond any path the system resolves.
constexpr std::size_t kMaxLinkText = 1 << 20;

std::atomic<AtomicFileWriter::StepHook> g_stepHook{nullptr};
// The descriptor routed (named, through); -1 when none.
std::atomic<int> g_routedNamed{-1};
std::atomic<int> g_routedThrough{-1};

void Notify(AtomicFileWriter::Step step, const std::string& temporary) {
  if (const AtomicFileWriter::StepHook hook = g_stepHook.load()) hook(step, temporary);
}

// The text of the link at `path`, read with a buffer that grows: a /proc
// link reports a size of 0 or 64 whatever its length.
bool ReadLink(const std::string& path, std::string& out) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      out.assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    if (buffer.size() >= kMaxLinkText) {
      errno = ENAMETOOLONG;
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool ParseNumber(std::string_view text, long& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// A descriptor named by a path: /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N, /proc/PID/fd/N or /proc/PID/task/TID/fd/N.
struct NamedDescriptor {
  pid_t pid = 0;  // the process holding it
  int fd = -1;
};

bool ParseDescriptorPath(const std::string& path, NamedDescriptor& out) {
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  if (rest.empty() || rest[0] != '/') return false;
  rest.remove_prefix(1);
  for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
    parts.push_back(rest.substr(0, slash));
  }
  parts.push_back(rest);
  long fd = 0;
  if (!ParseNumber(parts.back(), fd)) return false;
  out.fd = static_cast<int>(fd);
  if (parts.size() == 3 && parts[0] == "dev" && parts[1] == "fd") {
    out.pid = getpid();
    return true;
  }
  if (parts[0] != "proc" || (parts.size() != 4 && parts.size() != 6) || parts[parts.size() - 2] != "fd") return false;
  if (parts.size() == 6 && parts[2] != "task") return false;
  long pid = 0;
  if (parts.size() == 4 && (parts[1] == "self" || parts[1] == "thread-self")) {
    out.pid = getpid();
    return true;
  }
  if (!ParseNumber(parts[1], pid)) return false;
  out.pid = static_cast<pid_t>(pid);
  return true;
}

// Where `path` leads: a descriptor, or the name that is not a link (which
// may not exist yet). An error number for a chain that does not end or a
// link that cannot be read; 0 otherwise.
int FollowLinks(const std::string& path, std::string& out, NamedDescriptor& descriptor) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    if (ParseDescriptorPath(current, descriptor)) {
      out = current;
      return 0;
    }
    descriptor.fd = -1;
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = current;
      return 0;
    }
    std::string target;
    if (!ReadLink(current, target)) return errno;
    if (!target.empty() && target[0] == '/') {
      current = target;
    } else {
      const std::size_t slash = current.rfind('/');
      current = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
  }
  return ELOOP;
}

// Whether another process's descriptor was opened for appending (its
// /proc fdinfo says so).
bool OpenedForAppending(pid_t pid, int fd) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%ld/fdinfo/%d", static_cast<long>(pid), fd);
  std::FILE* info = std::fopen(name, "re");
  if (info == nullptr) return false;
  char line[128];
  unsigned long flags = 0;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, info) != nullptr) {
    found = std::sscanf(line, "flags: %lo", &flags) == 1;
  }
  std::fclose(info);
  return found && (flags & O_APPEND) != 0;
}

// A descriptor connected to the socket at `path`, or -1 with errno set.
int ConnectSocket(const std::string& path) {
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (const int type : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    close(fd);
    errno = error;
    if (error != EPROTOTYPE) return -1;
  }
  return -1;
}

// Gives the temporary file the old file's owner and group where the
// process may, and the old permissions without the set-id bits: the file
// is not readable by more users than the old one while it is written.
void TakeOwners(int fd, uid_t owner, gid_t group, mode_t mode) {
  struct stat made {};
  if (fstat(fd, &made) != 0 || made.st_uid != owner || made.st_gid != group) {
    // The owner needs privilege; the group alone is allowed to a member.
    if (fchown(fd, owner, group) != 0 && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
      // Neither could be kept: TakeMode drops the set-id bits.
    }
  }
  // A file system that keeps no modes leaves the new file as created.
  fchmod(fd, mode & 0777);
}

// The old file's whole mode, once every byte is written (a write by a user
// without privilege clears set-id bits). A set-id bit whose owner or group
// could not be kept is dropped: it would grant another user's rights.
void TakeMode(int fd, uid_t owner, gid_t group, mode_t mode) {
  struct stat made {};
  if (fstat(fd, &made) != 0) return;
  if (made.st_uid != owner) mode &= ~static_cast<mode_t>(S_ISUID);
  if (made.st_gid != group) mode &= ~static_cast<mode_t>(S_ISGID);
  if ((made.st_mode & 07777) != mode) fchmod(fd, mode);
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

void AtomicFileWriter::SetStepHook(StepHook hook) { g_stepHook.store(hook); }

void AtomicFileWriter::RouteDescriptor(int named, int through) {
  g_routedThrough.store(through);
  g_routedNamed.store(through < 0 ? -1 : named);
}

int OwnDescriptorNamedBy(const std::string& path) {
  std::string end;
  NamedDescriptor descriptor;
  if (path.empty() || FollowLinks(path, end, descriptor) != 0 || descriptor.fd < 0) return -1;
  return descriptor.pid == getpid() ? descriptor.fd : -1;
}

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

bool AtomicFileWriter::OpenInPlace(int fd) {
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    close(fd);
    return Fail(error);
  }
  inPlace_ = true;
  return true;
}

bool AtomicFileWriter::Open(const std::string& path) {
  Abandon();
  error_ = 0;
  if (path.empty()) return Fail(ENOENT);
  struct stat st {};
  // A name with a trailing slash names a folder, never a file to make.
  if (path.back() == '/') return Fail(stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
  NamedDescriptor descriptor;
  if (const int error = FollowLinks(path, target_, descriptor)) return Fail(error);
  if (descriptor.fd >= 0 && descriptor.pid == getpid()) {
    int fd = descriptor.fd;
    if (fd == g_routedNamed.load()) fd = g_routedThrough.load();
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return Fail(errno);
    if ((flags & O_ACCMODE) == O_RDONLY) return Fail(EBADF);
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Fail(errno);
    return OpenInPlace(copy);
  }
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail(errno);
  if (exists && S_ISDIR(st.st_mode)) return Fail(EISDIR);
  if (descriptor.fd >= 0) {
    // Another process's descriptor: its file, in place, as that process
    // writes it.
    int flags = O_WRONLY | O_CLOEXEC;
    if (exists && S_ISREG(st.st_mode)) flags |= OpenedForAppending(descriptor.pid, descriptor.fd) ? O_APPEND : O_TRUNC;
    const int fd = open(target_.c_str(), flags);
    return fd < 0 ? Fail(errno) : OpenInPlace(fd);
  }
  if (exists && S_ISSOCK(st.st_mode)) {
    const int fd = ConnectSocket(target_);
    return fd < 0 ? Fail(errno) : OpenInPlace(fd);
  }
  if (exists && !S_ISREG(st.st_mode)) {
    const int fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    return fd < 0 ? Fail(errno) : OpenInPlace(fd);
  }
  if (exists) {
    // Renaming needs only the folder's permission; the file's own decides
    // whether this user may change it at all.
    if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return Fail(errno);
    if (faccessat(AT_FDCWD, NativeFolderOf(target_).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return Fail(errno == EACCES ? kFolderNotWritable : errno);
    }
  }
  RemoveStaleTemporaries(target_);
  int fd = -1;
  for (int attempt = 0; attempt < kMaxTemporaryNames && fd < 0; ++attempt) {
    temporary_ = MakeTemporaryName(target_);
    // Guarded before it exists: an interruption right after the file is
    // made still finds it.
    guard_.Guard(temporary_);
    fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    Clear();
    return Fail(error);
  }
  replaced_.present = exists;
  if (exists) {
    replaced_.mode = st.st_mode & 07777;
    replaced_.owner = st.st_uid;
    replaced_.group = st.st_gid;
    TakeOwners(fd, st.st_uid, st.st_gid, st.st_mode);
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temporary_.c_str());
    Clear();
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
  Notify(Step::kWrote, temporary_);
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
  if (error == 0 && !inPlace_ && replaced_.present) {
    TakeMode(fileno(file_), replaced_.owner, replaced_.group, replaced_.mode);
  }
  // A target written in place may not sync (a pipe, a terminal); what
  // reached it is all the process can answer for.
  if (error == 0 && !inPlace_) {
    if (fsync(fileno(file_)) != 0) {
      error = errno;
    } else {
      Notify(Step::kSynced, temporary_);
    }
  }
  if (std::fclose(file_) != 0 && error == 0) error = errno;
  file_ = nullptr;
  if (error == 0 && !inPlace_) {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      error = errno;
    } else {
      Notify(Step::kRenamed, temporary_);
    }
  }
  if (error != 0) {
    if (!inPlace_) unlink(temporary_.c_str());
    Clear();
    return Fail(error);
  }
  if (!inPlace_) SyncFolder(NativeFolderOf(target_));
  Clear();
  return true;
}

void AtomicFileWriter::Abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!inPlace_ && !temporary_.empty()) unlink(temporary_.c_str());
  Clear();
}

void AtomicFileWriter::Clear() {
  guard_.Release();
  replaced_ = Replaced{};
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
