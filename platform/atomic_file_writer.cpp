#include "platform/atomic_file_writer.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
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
  // The system names a descriptor or a process without leading zeros.
  if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return false;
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
  pid_t pid = 0;  // the process holding it (0: not known)
  int fd = -1;
};

// Any spelling the system takes for these: repeated slashes, "." and a
// path relative to the current folder.
bool ParseDescriptorPath(const std::string& path, NamedDescriptor& out) {
  std::string absolute;
  if (!path.empty() && path[0] != '/') {
    char folder[4096];
    if (getcwd(folder, sizeof folder) == nullptr) return false;
    absolute.assign(folder).append("/").append(path);
  }
  std::vector<std::string_view> parts;
  std::string_view rest(absolute.empty() ? path : absolute);
  if (rest.empty() || rest[0] != '/') return false;
  rest.remove_prefix(1);
  auto keep = [&parts](std::string_view part) {
    if (!part.empty() && part != ".") parts.push_back(part);
  };
  for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
    keep(rest.substr(0, slash));
  }
  keep(rest);
  if (parts.empty()) return false;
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
    std::string next;
    if (!target.empty() && target[0] == '/') {
      next = target;
    } else {
      const std::size_t slash = current.rfind('/');
      next = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
    // A descriptor's link reached by a path not told above (through a link
    // to its folder, or a "..") has a text that need not name what it
    // leads to: "pipe:[N]", "NAME (deleted)". Followed as a name, it
    // would make a new file there; it stands for a descriptor of a process
    // not known, written as another process's is.
    struct stat leads {};
    struct stat named {};
    if (stat(current.c_str(), &leads) == 0 &&
        (stat(next.c_str(), &named) != 0 || named.st_dev != leads.st_dev || named.st_ino != leads.st_ino)) {
      out = current;
      descriptor = NamedDescriptor{0, 0};
      return 0;
    }
    current = std::move(next);
  }
  return ELOOP;
}

// Whether a process id that is not this process's is one of its threads
// (a /proc/TID link names this process's own descriptor).
bool IsOwnThread(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/task/%ld", static_cast<long>(pid));
  return access(name, F_OK) == 0;
}

// The name of the regular file `link` (another process's /proc descriptor
// link) stands for, in `out`: the link's text, when that path leads to the
// very file here. kNoNameToReplace when it does not (removed, renamed, or
// in a part of the file system this process cannot see).
int NameOfDescriptorFile(const std::string& link, const struct stat& file, std::string& out) {
  std::string named;
  if (!ReadLink(link, named)) return errno;
  struct stat byName {};
  if (named.empty() || named[0] != '/' || stat(named.c_str(), &byName) != 0 || byName.st_dev != file.st_dev ||
      byName.st_ino != file.st_ino) {
    return kNoNameToReplace;
  }
  out = std::move(named);
  return 0;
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
// process may. Its rights stay the owner's alone until TakeMode. 0 when the
// group was kept, else the error number of the refusal.
int TakeOwners(int fd, uid_t owner, gid_t group) {
  struct stat made {};
  if (fstat(fd, &made) != 0 || made.st_uid != owner || made.st_gid != group) {
    // The owner needs privilege; the group alone is allowed to a member.
    if (fchown(fd, owner, group) != 0 && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
      // Neither could be kept: TakeMode drops the set-id bits.
      return errno != 0 ? errno : EPERM;
    }
  }
  return 0;
}

// The rights of a file whose owning group changes from the old file's to
// the writer's: the new group's members had at most the others' rights on
// the old file, and the old group's members now count among the others, so
// each of the two classes gets what both had. A member of either group the
// old file refused stays refused.
int SharedRights(int group, int other) { return group & other; }

// `mode` (without an ACL) with its group and others' bits shared so.
mode_t NarrowedMode(mode_t mode) {
  const int shared = SharedRights(static_cast<int>((mode >> 3) & 7), static_cast<int>(mode & 7));
  return (mode & ~static_cast<mode_t>(077)) | static_cast<mode_t>((shared << 3) | shared);
}

// Adds one clause to the warning a completed write gives.
void AddNotice(std::string& notice, const std::string& clause) {
  if (!notice.empty()) notice += "; ";
  notice += clause;
}

// Calls `visit` with the permission set of each entry of `acl` tagged `tag`
// until it answers false.
template <typename Visit>
void ForEachEntry(acl_t acl, acl_tag_t tag, Visit visit) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t entryTag;
    acl_permset_t permissions;
    if (acl_get_tag_type(entry, &entryTag) != 0 || entryTag != tag || acl_get_permset(entry, &permissions) != 0) continue;
    if (!visit(entry, permissions)) return;
  }
}

// The permissions (rwx as 4, 2, 1) the first entry of `tag` grants, or -1
// when the ACL has none.
int PermissionsOf(acl_t acl, acl_tag_t tag) {
  int found = -1;
  ForEachEntry(acl, tag, [&found](acl_entry_t, acl_permset_t permissions) {
    found = (acl_get_perm(permissions, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(permissions, ACL_WRITE) == 1 ? 2 : 0) |
            (acl_get_perm(permissions, ACL_EXECUTE) == 1 ? 1 : 0);
    return false;
  });
  return found;
}

// Empties the permissions of every entry of `tag`.
void ClearPermissions(acl_t acl, acl_tag_t tag) {
  ForEachEntry(acl, tag, [](acl_entry_t entry, acl_permset_t permissions) {
    acl_clear_perms(permissions);
    acl_set_permset(entry, permissions);
    return true;
  });
}

// Gives the temporary file `fd` the access ACL of `target`, closed to all
// but its owner: the mask (which bounds the named users and groups and the
// owning group) and the others' entry are emptied, and the old mode given
// at Commit opens them up again as they were, since a file's group bits are
// its ACL's mask. A file system without ACLs leaves the mode alone to do
// that. When the ACL cannot be set, `mode` gets the stricter group bits
// (the owning group's own entry within the mask, never the mask itself, so
// a group member the ACL refused is refused still) and `notice` says so;
// an error number when even that would leave the file more open than the
// old one (the temporary keeps entries its folder's default ACL gave it).
//
// `groupKept` false: the file's owning group is not the old one's, and the
// owning group's entry and the others' rights shrink as SharedRights says.
int TakeAccessAcl(const std::string& target, int fd, bool groupKept, mode_t& mode, std::string& notice) {
  acl_t acl = acl_get_file(target.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) {
    if (errno == ENOTSUP || errno == ENOSYS) {
      if (!groupKept) mode = NarrowedMode(mode);
      return 0;
    }
    const int unread = errno;
    if (!groupKept) mode = NarrowedMode(mode);
    AddNotice(notice, std::string("its access control list could not be read (") + std::strerror(unread) + ")");
    mode &= ~static_cast<mode_t>(070);
    return acl_extended_fd(fd) == 1 ? EACCES : 0;
  }
  const bool extended = acl_equiv_mode(acl, nullptr) != 0;
  if (!groupKept) {
    // Without an ACL the mode's group bits are the owning group's; with
    // one they are the mask, and the owning group's entry is narrowed.
    if (!extended) {
      mode = NarrowedMode(mode);
    } else {
      const int owning = PermissionsOf(acl, ACL_GROUP_OBJ);
      const int shared = SharedRights(owning < 0 ? 0 : owning, static_cast<int>(mode & 7));
      mode = (mode & ~static_cast<mode_t>(07)) | static_cast<mode_t>(shared);
      ForEachEntry(acl, ACL_GROUP_OBJ, [shared](acl_entry_t entry, acl_permset_t permissions) {
        if ((shared & 4) == 0) acl_delete_perm(permissions, ACL_READ);
        if ((shared & 2) == 0) acl_delete_perm(permissions, ACL_WRITE);
        if ((shared & 1) == 0) acl_delete_perm(permissions, ACL_EXECUTE);
        acl_set_permset(entry, permissions);
        return true;
      });
    }
  }
  // The common file: no ACL of its own, and none given by the folder.
  if (!extended && acl_extended_fd(fd) != 1) {
    acl_free(acl);
    return 0;
  }
  const int group = PermissionsOf(acl, ACL_GROUP_OBJ);
  const int mask = PermissionsOf(acl, ACL_MASK);
  ClearPermissions(acl, extended ? ACL_MASK : ACL_GROUP_OBJ);
  ClearPermissions(acl, ACL_OTHER);
  int error = 0;
  if (acl_set_fd(fd, acl) != 0) {
    error = errno;
    if (extended) {
      const int stricter = (group < 0 ? 0 : group) & (mask < 0 ? 7 : mask);
      mode = (mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>(stricter << 3);
      AddNotice(notice, std::string("its access control list could not be kept (") + std::strerror(error) + ")");
    }
    if (acl_extended_fd(fd) != 1) error = 0;
  }
  acl_free(acl);
  return error;
}

// Collects the first failure of an attribute copy.
struct AttributeErrors {
  error_context context{};
  int error = 0;
};

extern "C" void NoteAttributeError(error_context* context, const char* /*format*/, ...) {
  AttributeErrors* errors = reinterpret_cast<AttributeErrors*>(context);
  if (errors->error == 0) errors->error = errno != 0 ? errno : EIO;
}

// The extended attributes a replaced file keeps: a user's own (user.*), and
// the trusted ones where the process is privileged to set them. ACLs are
// taken on their own (TakeAccessAcl); security attributes (capabilities,
// labels) belong to the old content and its owner's policy, not to new
// bytes; and what the system's list says to skip stays out.
extern "C" int KeepAttribute(const char* name, error_context* context) {
  if (attr_copy_action(name, context) != 0) return 0;
  if (std::strncmp(name, "user.", 5) == 0) return 1;
  return std::strncmp(name, "trusted.", 8) == 0 && geteuid() == 0;
}

// Copies the extended attributes of `target` onto the temporary file,
// both by name: the target is never opened (an output is never opened for
// reading), and the temporary is this writer's own. An error number when
// one could not be kept.
int TakeAttributes(const std::string& target, const std::string& temporary) {
  // The library reads the system's list of attributes to skip at its first
  // question, without a lock: asked once here before writers run at once.
  static std::once_flag listRead;
  std::call_once(listRead, [] { attr_copy_action("user.", nullptr); });
  AttributeErrors errors;
  errors.context.error = NoteAttributeError;
  if (attr_copy_file(target.c_str(), temporary.c_str(), KeepAttribute, &errors.context) == 0) return 0;
  return errors.error != 0 ? errors.error : EIO;
}

// The process's umask, read without changing it where the system tells it
// (changing it, even back, races with other threads that create files).
mode_t CurrentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) found = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(value & 0777);
  }
  static std::mutex changing;
  const std::lock_guard<std::mutex> lock(changing);
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// The mode a new file made with 0666 in `folder` would have had: its
// default ACL's owner, mask (or owning group) and others' entries where it
// has one (the umask then plays no part), else 0666 less the umask. The
// temporary is made with 0600; a default ACL gave it its named entries
// then, bounded by an empty mask until this mode is set.
mode_t NewFileMode(const std::string& folder) {
  if (acl_t defaults = acl_get_file(folder.c_str(), ACL_TYPE_DEFAULT)) {
    const bool any = acl_entries(defaults) > 0;
    const int owner = PermissionsOf(defaults, ACL_USER_OBJ);
    const int mask = PermissionsOf(defaults, ACL_MASK);
    const int group = mask >= 0 ? mask : PermissionsOf(defaults, ACL_GROUP_OBJ);
    const int other = PermissionsOf(defaults, ACL_OTHER);
    acl_free(defaults);
    if (any && owner >= 0 && group >= 0 && other >= 0) {
      return static_cast<mode_t>(((owner << 6) | (group << 3) | other) & 0666);
    }
  }
  return 0666 & ~CurrentUmask();
}

// The temporary file's final mode, once every byte is written (a write by a
// user without privilege clears set-id bits); the only step that opens it
// to anyone but its owner. A set-id bit whose owner or group could not be
// kept is dropped: it would grant another user's rights.
void TakeMode(int fd, uid_t owner, gid_t group, mode_t mode) {
  struct stat made {};
  if (fstat(fd, &made) != 0) return;
  if (made.st_uid != owner) mode &= ~static_cast<mode_t>(S_ISUID);
  if (made.st_gid != group) mode &= ~static_cast<mode_t>(S_ISGID);
  // A file system that keeps no modes leaves the new file as created.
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

namespace {

// A regular file written in place through a descriptor opened to read and
// write without truncating (`3<>file`) would keep its old bytes past the
// new end, and no longer hold what was written: it is cut where the
// writing ended. An appending descriptor keeps what the file held before.
int CutAfterWritten(int fd) {
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < 0 || end >= st.st_size) return 0;
  return ftruncate(fd, end) == 0 ? 0 : errno;
}

}  // namespace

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
  if (descriptor.fd >= 0 && (descriptor.pid == getpid() || IsOwnThread(descriptor.pid))) {
    // This process's own descriptor: written through, whatever it is (a
    // pipe, a terminal, a file it appends to), if it was opened to write.
    int fd = descriptor.fd;
    if (fd == g_routedNamed.load()) fd = g_routedThrough.load();
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return Fail(errno);
    if ((flags & O_ACCMODE) == O_RDONLY) return Fail(kOpenedReadOnly);
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Fail(errno);
    return OpenInPlace(copy);
  }
  bool exists = stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail(errno);
  if (exists && S_ISDIR(st.st_mode)) return Fail(EISDIR);
  if (descriptor.fd >= 0) {
    if (!exists || !S_ISREG(st.st_mode)) {
      // Another process's pipe, socket, terminal or device: in place,
      // through its link (a rename would put a file in the device's stead).
      const int fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
      return fd < 0 ? Fail(errno) : OpenInPlace(fd);
    }
    // Another process's regular file, which this process may not write
    // in place (that process may read it, and a failed write would leave
    // it part new): replaced under its name, as a named file is.
    std::string named;
    if (const int error = NameOfDescriptorFile(target_, st, named)) return Fail(error);
    if (const int error = FollowLinks(named, target_, descriptor)) return Fail(error);
    if (descriptor.fd >= 0) return Fail(kNoNameToReplace);
    exists = stat(target_.c_str(), &st) == 0;
    if (!exists || !S_ISREG(st.st_mode)) return Fail(kNoNameToReplace);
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
    // Private from the call that makes it: no user but its owner can open
    // it, and a descriptor opened now would see every byte written later.
    // Owner, group, ACL and attributes follow; the final mode, at Commit,
    // alone opens it to others.
    fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    Clear();
    return Fail(error);
  }
  int error = 0;
  if (exists) {
    rights_ = {st.st_mode & 07777, st.st_uid, st.st_gid};
    const int groupLost = TakeOwners(fd, st.st_uid, st.st_gid);
    if (groupLost != 0) AddNotice(notice_, std::string("its group could not be kept (") + std::strerror(groupLost) + ")");
    error = TakeAccessAcl(target_, fd, groupLost == 0, rights_.mode, notice_);
    if (error == 0) {
      if (const int lost = TakeAttributes(target_, temporary_)) {
        AddNotice(notice_, std::string("its extended attributes could not all be kept (") + std::strerror(lost) + ")");
      }
    }
  } else {
    struct stat made {};
    if (fstat(fd, &made) != 0) {
      error = errno;
    } else {
      rights_ = {NewFileMode(NativeFolderOf(target_)), made.st_uid, made.st_gid};
    }
  }
  file_ = error == 0 ? fdopen(fd, "wb") : nullptr;
  if (file_ == nullptr) {
    if (error == 0) error = errno;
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
  if (error == 0 && inPlace_) error = CutAfterWritten(fileno(file_));
  if (error == 0 && !inPlace_) TakeMode(fileno(file_), rights_.owner, rights_.group, rights_.mode);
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
  // The one line a replaced file's lost ACL or attributes are worth: the
  // write itself is whole, with the stricter rights.
  if (!notice_.empty()) std::fprintf(stderr, "warning: %s: %s\n", target_.c_str(), notice_.c_str());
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
  rights_ = Rights{};
  notice_.clear();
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
