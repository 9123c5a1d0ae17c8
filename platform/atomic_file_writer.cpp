#include "platform/atomic_file_writer.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <time.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_walk.h"

namespace KT::Platform {

namespace {

// Names tried before the temporary file is given up (another process would
// have to hold every one of them).
constexpr int kMaxTemporaryNames = 100;

std::atomic<AtomicFileWriter::StepHook> g_stepHook{nullptr};
std::atomic<AtomicFileWriter::InPlaceHook> g_inPlaceHook{nullptr};
std::atomic<AtomicFileWriter::NoticeHook> g_noticeHook{nullptr};
std::atomic<AtomicFileWriter::CommittedHook> g_committedHook{nullptr};

void NotifyInPlace(int fd) {
  if (const AtomicFileWriter::InPlaceHook hook = g_inPlaceHook.load()) hook(fd);
}

void Notify(AtomicFileWriter::Step step, const std::string& temporary) {
  if (const AtomicFileWriter::StepHook hook = g_stepHook.load()) hook(step, temporary);
}

void NotifyFolderOpened() { Notify(AtomicFileWriter::Step::kFolderOpened, std::string()); }

// What `examined` (an O_PATH descriptor) is open on, opened again for
// `flags`: the very file looked at, whatever its name leads to by now.
int Reopen(int examined, int flags) {
  return OpenWithRoom([&] { return open(ThroughDescriptor(examined).c_str(), flags | O_CLOEXEC); });
}

// A device opened by the writer itself that no one else can ever read: a
// pseudo-terminal master the multiplexer (/dev/ptmx, or another process's
// master reopened) has just made, whose other end is locked and named
// nowhere. Writing it would wait for ever once its buffer is full. Only a
// terminal master's device number is asked for its terminal's number:
// another driver may answer that request code with success too.
bool IsFreshTerminalMaster(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !IsTerminalMasterDevice(st)) return false;
  unsigned int number = 0;
  return ioctl(fd, TIOCGPTN, &number) == 0;
}

// A device or pipe of another's reopened by the writer for writing, or -1
// with the error in `error`.
int ReopenForWriting(int examined, int& error) {
  const int fd = Reopen(examined, O_WRONLY | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (IsFreshTerminalMaster(fd)) {
    close(fd);
    error = kNoReaderPossible;
    return -1;
  }
  return fd;
}

// How often an in-place copy asks again for another process's lock.
constexpr int kLockPollMilliseconds = 10;

// Takes an exclusive advisory lock on `fd`, waiting for another writer's
// to go: an error number, or 0. A lock held longer than
// LockWaitMilliseconds (another process may hold one for ever) gives
// kLockedByAnother rather than a wait without end.
int LockExclusive(int fd) {
  const int bound = LockWaitMilliseconds();
  for (int waited = 0;; waited += kLockPollMilliseconds) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (waited >= bound) return kLockedByAnother;
    const timespec pause{0, kLockPollMilliseconds * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

// 0 when `fd` is open on the file `name` in `folder` leads to, else
// kReplacedMeanwhile (another file took the name: a copy into `fd` would
// land in a file no name leads to) or the error of the look.
int StillNamed(int folder, const std::string& name, int fd) {
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0) return errno;
  if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? kReplacedMeanwhile : errno;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino ? 0 : kReplacedMeanwhile;
}

// A descriptor connected to the socket `examined` (an O_PATH descriptor of
// it), or -1 with errno set.
int ConnectSocket(int examined) {
  const std::string path = ThroughDescriptor(examined);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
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

// What of the old file's owners the temporary file `fd` could be given.
struct OwnersTaken {
  bool owner = true;  // the owner is the old file's
  int groupError = 0;  // 0, or why the group could not be kept
};

// Gives the temporary file the old file's owner and group where the
// process may. Its rights stay the owner's alone until TakeMode.
OwnersTaken TakeOwners(int fd, uid_t owner, gid_t group) {
  struct stat made {};
  if (fstat(fd, &made) != 0) return {false, errno};
  if (made.st_uid == owner && made.st_gid == group) return {};
  if (fchown(fd, owner, group) == 0) return {};
  // The owner needs privilege; the group alone is allowed to a member.
  if (made.st_uid != owner) return {false, errno != 0 ? errno : EPERM};
  if (fchown(fd, static_cast<uid_t>(-1), group) == 0) return {};
  return {true, errno != 0 ? errno : EPERM};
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

// Gives the temporary file `fd` the access ACL of the file at `source`
// (the old file, reached through its descriptor), closed to all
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
int TakeAccessAcl(const std::string& source, int fd, bool groupKept, mode_t& mode, std::string& notice) {
  acl_t acl = acl_get_file(source.c_str(), ACL_TYPE_ACCESS);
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

// The extended attributes a replaced file keeps: a user's own (user.*), and
// the trusted ones where the process is privileged to set them. ACLs are
// taken on their own (TakeAccessAcl); security attributes (capabilities,
// labels) belong to the old content and its owner's policy, not to new
// bytes; and what the system's list says to skip stays out.
bool KeepAttribute(const char* name) {
  if (attr_copy_action(name, nullptr) != 0) return false;
  if (std::strncmp(name, "user.", 5) == 0) return true;
  return std::strncmp(name, "trusted.", 8) == 0 && geteuid() == 0;
}

// Asks `call` (a list or a read of attributes into a buffer) with a buffer
// as large as the size it answers first; again when the size grew between
// the two questions. The bytes, or an error number.
template <typename Call>
int ReadAttributeBytes(Call call, std::vector<char>& out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return errno;
    out.resize(static_cast<std::size_t>(size));
    if (size == 0) return 0;
    const ssize_t got = call(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

// Copies the extended attributes of the file at `source` (the old file,
// reached through its descriptor: it is never opened, an output is never
// opened for reading) onto the temporary file `fd`. An error number when
// one could not be kept.
int TakeAttributes(const std::string& source, int fd) {
  // The library reads the system's list of attributes to skip at its first
  // question, without a lock: asked once here before writers run at once.
  static std::once_flag listRead;
  std::call_once(listRead, [] { attr_copy_action("user.", nullptr); });
  std::vector<char> names;
  const int unlisted = ReadAttributeBytes(
      [&source](char* buffer, std::size_t size) { return listxattr(source.c_str(), buffer, size); }, names);
  // A file system without attributes has none to keep.
  if (unlisted != 0) return unlisted == ENOTSUP || unlisted == ENOSYS ? 0 : unlisted;
  int error = 0;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    if (!KeepAttribute(name)) continue;
    const int unread = ReadAttributeBytes(
        [&source, name](char* buffer, std::size_t size) { return getxattr(source.c_str(), name, buffer, size); }, value);
    // One removed since the list was read is no longer the file's.
    if (unread == ENODATA) continue;
    const int failed = unread != 0 ? unread : fsetxattr(fd, name, value.data(), value.size(), 0) == 0 ? 0 : errno;
    if (error == 0) error = failed;
  }
  return error;
}

// The mode a new file made with 0666 in the folder at `folder` (reached
// through its descriptor) would have had: its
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

// Makes the rename itself durable; a folder that cannot be synced (one
// this process may not read, a file system that refuses) does not undo a
// complete write.
void SyncFolder(int folder) {
  const int fd = OpenWithRoom([&] { return openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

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

// Writes all `count` bytes of `data` to `fd` at `offset`.
int WriteAllAt(int fd, const char* data, std::size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t put = pwrite(fd, data, count, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    data += put;
    count -= static_cast<std::size_t>(put);
    offset += put;
  }
  return 0;
}

}  // namespace

void AtomicFileWriter::SetStepHook(StepHook hook) { g_stepHook.store(hook); }

void AtomicFileWriter::SetInPlaceHook(InPlaceHook hook) { g_inPlaceHook.store(hook); }

void AtomicFileWriter::SetNoticeHook(NoticeHook hook) { g_noticeHook.store(hook); }

void AtomicFileWriter::SetCommittedHook(CommittedHook hook) { g_committedHook.store(hook); }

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
  // A pipe this process also reads would take the bytes from no one but
  // this writer, which would wait on it for ever once it is full.
  if (IsOwnPipeHeldForReading(fd)) {
    close(fd);
    return Fail(kOwnPipeReadEnd);
  }
  // So would a pseudo-terminal whose master this process holds: its bytes
  // wait in the master for a reader.
  if (IsOwnTerminalMasterHeld(fd)) {
    close(fd);
    return Fail(kOwnTerminalMaster);
  }
  // A file-size limit makes the write fail (EFBIG), as it does for a
  // temporary file, instead of ending the process mid-file.
  InstallInterruptionHandlers();
  NotifyInPlace(fd);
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
  path_ = path;
  WalkedPath walked;
  if (const int error = WalkPath(path, walked, NotifyFolderOpened)) return Fail(error);
  if (walked.object.Valid() && S_ISDIR(walked.status.st_mode)) return Fail(EISDIR);
  pid_t holder = 0;
  if (IsDescriptorFolder(walked.folder.Get(), holder)) {
    // However the path was spelled, it ended in a process's descriptor
    // folder: the name is a descriptor of that process.
    if (holder == getpid()) {
      // A number the walk's own descriptors took was closed before the
      // walk: it names none of the caller's.
      long number = -1;
      if (ParseDescriptorNumber(walked.name, number) && (number == walked.folder.Get() || number == walked.object.Get())) {
        return Fail(EBADF);
      }
      return OpenOwnDescriptor(walked.name);
    }
    if (holder == 0 || !walked.object.Valid()) return Fail(ENOENT);
    return OpenOtherDescriptor(walked);
  }
  // Another link of the proc file system (a process's program, a mapped
  // file's link) stands for a file as another process's descriptor does.
  if (walked.procLink) return OpenOtherDescriptor(walked);
  return OpenTarget(walked);
}

bool AtomicFileWriter::OpenOwnDescriptor(const std::string& name) {
  // This process's own descriptor: written through, whatever it is (a
  // pipe, a terminal, a file it appends to), if it was opened to write.
  long number = 0;
  if (!ParseDescriptorNumber(name, number)) return Fail(ENOENT);
  const int fd = static_cast<int>(number);
  // A standard descriptor the program was started without is held by a
  // stand-in: named as what it is, closed, not as the stand-in.
  if (IsHeldClosedStandardDescriptor(fd)) return Fail(kClosedStandardDescriptor + fd);
  // One the program opened itself (the scene it reads) is none of the
  // caller's: the caller's was closed.
  if (!IsCallerDescriptor(fd)) return Fail(EBADF);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return Fail(errno);
  if ((flags & O_ACCMODE) == O_RDONLY) return Fail(kOpenedReadOnly);
  const int copy = OpenWithRoom([&] { return fcntl(fd, F_DUPFD_CLOEXEC, 0); });
  if (copy < 0) return Fail(errno);
  return OpenInPlace(copy);
}

bool AtomicFileWriter::OpenOtherDescriptor(WalkedPath& walked) {
  Notify(Step::kTargetExamined, std::string());
  // What the link leads to, as the kernel follows it (its text need not
  // name it), held from now on.
  const UniqueDescriptor file(
      OpenWithRoom([&] { return openat(walked.folder.Get(), walked.name.c_str(), O_PATH | O_CLOEXEC); }));
  if (!file.Valid()) return Fail(errno);
  struct stat st {};
  if (fstat(file.Get(), &st) != 0) return Fail(errno);
  if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    // Another process's pipe, socket, terminal or device: in place,
    // through it (a rename would put a file in the device's stead). A
    // socket cannot be opened by its name (ENXIO): refused.
    int error = 0;
    const int fd = ReopenForWriting(file.Get(), error);
    return fd < 0 ? Fail(error) : OpenInPlace(fd);
  }
  // Another process's regular file, which this process may not write in
  // place (that process may read it, and a failed write would leave it
  // part new): replaced under the name its link gives, when that name
  // leads to this very file. A removed file's link reads "NAME (deleted)",
  // and a file of that name may well exist.
  std::string named;
  if (!ReadLinkText(walked.object.Get(), named)) return Fail(errno);
  if (named.empty() || named[0] != '/') return Fail(kNoNameToReplace);
  WalkedPath byName;
  if (const int error = WalkPath(named, byName, NotifyFolderOpened)) {
    return Fail(error == ENOENT || error == ENOTDIR ? kNoNameToReplace : error);
  }
  pid_t holder = 0;
  if (!byName.object.Valid() || byName.procLink || IsDescriptorFolder(byName.folder.Get(), holder) ||
      byName.status.st_dev != st.st_dev || byName.status.st_ino != st.st_ino) {
    return Fail(kNoNameToReplace);
  }
  return OpenTarget(byName);
}

bool AtomicFileWriter::OpenTarget(WalkedPath& walked) {
  target_ = walked.shown;
  Notify(Step::kTargetExamined, std::string());
  const bool exists = walked.object.Valid();
  const struct stat st = walked.status;
  if (!exists) {
    struct stat folder {};
    absentInSharedFolder_ = fstat(walked.folder.Get(), &folder) == 0 && IsSharedStickyFolder(folder);
  }
  // Whether the target's folder is a shared sticky folder (a file there
  // may have been put there by anyone).
  bool sharedFolder = false;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    // The kernel's protected-FIFO and protected-regular-file rules, at
    // their strictest whatever the machine's setting (a group-writable
    // sticky folder counts), and the same for a socket: another user's
    // FIFO or socket in a shared sticky folder may be theirs to read, and
    // their file theirs to read and write (written in place, or replaced
    // by root keeping its owner, it would hand them the bytes). Not
    // written.
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode)) {
      struct stat folder {};
      if (fstat(walked.folder.Get(), &folder) != 0) return Fail(errno);
      if (IsPlantedFileInSharedFolder(folder, st)) return Fail(kPlantedNotWritten);
      sharedFolder = IsSharedStickyFolder(folder);
    }
    if (S_ISSOCK(st.st_mode)) {
      const int fd = ConnectSocket(walked.object.Get());
      return fd < 0 ? Fail(errno) : OpenInPlace(fd);
    }
    if (!S_ISREG(st.st_mode)) {
      int error = 0;
      const int fd = ReopenForWriting(walked.object.Get(), error);
      return fd < 0 ? Fail(error) : OpenInPlace(fd);
    }
    // Renaming needs only the folder's permission; the file's own decides
    // whether this user may change it at all.
    if (faccessat(AT_FDCWD, ThroughDescriptor(walked.object.Get()).c_str(), W_OK, AT_EACCESS) != 0) return Fail(errno);
    if (faccessat(walked.folder.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
      return Fail(errno == EACCES ? kFolderNotWritable : errno);
    }
    Notify(Step::kAccessChecked, std::string());
  }
  if (exists) {
    replacedDevice_ = static_cast<std::uint64_t>(st.st_dev);
    replacedFile_ = static_cast<std::uint64_t>(st.st_ino);
  }
  folder_ = walked.folder.Release();
  old_ = walked.object.Release();
  name_ = walked.name;
  RemoveStaleTemporaries(folder_, name_);
  Notify(Step::kSwept, std::string());
  const std::string shownFolder = NativeFolderOf(target_);
  int fd = -1;
  for (int attempt = 0; attempt < kMaxTemporaryNames && fd < 0; ++attempt) {
    temporaryName_ = MakeTemporaryFileName(name_);
    temporary_ = (shownFolder == "/" ? std::string() : shownFolder) + "/" + temporaryName_;
    // Guarded before it exists: an interruption right after the file is
    // made still finds it.
    guard_.Guard(folder_, temporaryName_, temporary_);
    // Private from the call that makes it: no user but its owner can open
    // it, and a descriptor opened now would see every byte written later.
    // Owner, group, ACL and attributes follow; the final mode, at Commit,
    // alone opens it to others. Readable by this writer, which copies it
    // into a file it writes in place.
    fd = OpenWithRoom([&] {
      return openat(folder_, temporaryName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0) {
      // Whatever holds the name is not this write's: unguarded at once.
      const int made = errno;
      guard_.Release();
      errno = made;
      if (made != EEXIST) break;
    }
  }
  if (fd < 0) {
    const int error = errno;
    temporaryName_.clear();
    Clear();
    return Fail(error);
  }
  Notify(Step::kTemporaryMade, temporary_);
  // The guard is told which file it keeps; a file the writer cannot look
  // at is not written, since an interruption could not tell it from
  // another's once it holds bytes.
  struct stat temporaryStatus {};
  if (fstat(fd, &temporaryStatus) != 0) {
    const int error = errno;
    close(fd);
    RemoveTemporary();
    Clear();
    return Fail(error);
  }
  guard_.Identify(static_cast<std::uint64_t>(temporaryStatus.st_dev), static_cast<std::uint64_t>(temporaryStatus.st_ino));
  int error = 0;
  if (exists) {
    rights_ = {st.st_mode & 07777, st.st_uid, st.st_gid};
    const OwnersTaken owners = TakeOwners(fd, st.st_uid, st.st_gid);
    Notify(Step::kOwnersTaken, temporary_);
    struct stat linked {};
    if (!owners.owner && sharedFolder && fstat(old_, &linked) != 0) {
      error = errno;
    } else if (!owners.owner && sharedFolder && linked.st_nlink > 1) {
      // Another user's file (the folder owner's: anyone else's is refused
      // above) with a name elsewhere too: anyone may have linked it into
      // the shared folder, and a write in place would put the bytes under
      // every name it has, readable by whoever may read it there. Not
      // written.
      error = kLinkedNotRewritten;
    } else if (!owners.owner) {
      // A new file would be this user's, and its owner would keep only
      // what its group or the others may: written in place instead, as cp
      // does, once the new content is whole.
      rewritten_ = Reopen(old_, O_WRONLY | O_NOCTTY | O_NONBLOCK);
      if (rewritten_ < 0) {
        error = errno;
      } else {
        NotifyInPlace(rewritten_);
        AddNotice(notice_, "written in place: its owner (uid " + std::to_string(st.st_uid) + ") could not be kept");
      }
    } else {
      if (owners.groupError != 0) {
        AddNotice(notice_, std::string("its group could not be kept (") + std::strerror(owners.groupError) + ")");
      }
      const std::string old = ThroughDescriptor(old_);
      error = TakeAccessAcl(old, fd, owners.groupError == 0, rights_.mode, notice_);
      Notify(Step::kAclTaken, temporary_);
      if (error == 0) {
        if (const int lost = TakeAttributes(old, fd)) {
          AddNotice(notice_, std::string("its extended attributes could not all be kept (") + std::strerror(lost) + ")");
        }
        Notify(Step::kAttributesTaken, temporary_);
      }
    }
  } else {
    struct stat made {};
    if (fstat(fd, &made) != 0) {
      error = errno;
    } else {
      rights_ = {NewFileMode(ThroughDescriptor(folder_)), made.st_uid, made.st_gid};
    }
  }
  file_ = error == 0 ? fdopen(fd, "wb") : nullptr;
  if (file_ == nullptr) {
    if (error == 0) error = errno;
    close(fd);
    RemoveTemporary();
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
  // The bytes' digest, summed as they go (nothing is read again): a program
  // tells by it later whether the file still holds them.
  digest_.Add(source, put);
  digested_ += put;
  Notify(Step::kWrote, temporary_);
  return put;
}

// Copies the whole new content from the temporary file into the file
// written in place: room made first (a full disk refuses before a byte of
// the file changes), then its bytes, its length, its sync. The error
// number, with kPartlyRewritten added once the file's bytes have changed.
int AtomicFileWriter::RewriteInPlace() {
  const int from = fileno(file_);
  struct stat made {};
  if (fstat(from, &made) != 0) return errno;
  const off_t size = made.st_size;
  if (size > 0 && fallocate(rewritten_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    return errno;
  }
  std::vector<char> chunk(size < (1 << 16) ? static_cast<std::size_t>(size) + 1 : 1 << 16);
  const auto copy = [&]() -> int {
    for (off_t at = 0; at < size;) {
      const ssize_t got = pread(from, chunk.data(), chunk.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return (got < 0 ? errno : EIO) | (at > 0 ? kPartlyRewritten : 0);
      if (const int failed = WriteAllAt(rewritten_, chunk.data(), static_cast<std::size_t>(got), at)) {
        return failed | kPartlyRewritten;
      }
      if (at == 0 && got < size) Notify(Step::kCopyingInPlace, temporary_);
      at += got;
    }
    return ftruncate(rewritten_, size) != 0 ? errno | kPartlyRewritten : 0;
  };
  {
    // From the first byte copied until the file has its new length, the
    // file holds part of each content: an interruption then would leave
    // that mix for good (its handler removes the temporary, the only
    // whole copy of the new content). Held back, it acts as the hold ends,
    // once the file is whole. The new content is already whole in the
    // temporary file, so nothing in the window waits on another process.
    HeldInterruptions held;
    const int error = copy();
    if ((error & kPartlyRewritten) != 0) {
      // The copy failed part way (a full disk where the file system sets
      // no room aside): the file holds part of each content, and the
      // temporary the only whole copy of the new one, which stays. Said at
      // once, still held: a signal held meanwhile acts as the hold ends,
      // right after the line, and leaves the temporary the line names.
      KeepTemporary();
      SayStoppedPartWay(error);
    }
    if (error != 0) return error;
  }
  if (fsync(rewritten_) != 0) {
    const int error = errno | kPartlyRewritten;
    KeepTemporary();
    SayStoppedPartWay(error);
    return error;
  }
  struct stat now {};
  // A user's write clears a set-user-id bit (and a set-group-id one with a
  // group's execute right): said, as what changed.
  if (fstat(rewritten_, &now) == 0 && (now.st_mode & 07777) != rights_.mode) {
    char mode[64];
    std::snprintf(mode, sizeof mode, "its mode is now %04o (was %04o)", static_cast<unsigned>(now.st_mode & 07777),
                  rights_.mode);
    AddNotice(notice_, mode);
  }
  return 0;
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
  const bool replacing = !inPlace_ && rewritten_ < 0;
  if (error == 0 && inPlace_) error = CutAfterWritten(fileno(file_));
  if (error == 0 && rewritten_ >= 0) {
    // Another writer that copies into the same file in place waits until
    // this copy is whole (the lock goes when the descriptor is closed), so
    // the file ends as one write's content, never a mix of two.
    error = LockExclusive(rewritten_);
    // The file may have been replaced under its name while the write ran
    // or waited for the lock; checked once the lock is held, since another
    // writer in place changes the bytes, not the name.
    if (error == 0) error = StillNamed(folder_, name_, rewritten_);
    if (error == 0) error = RewriteInPlace();
    if (error == 0) Notify(Step::kCopiedInPlace, temporary_);
  }
  // What the bytes went into, told to the committed hook: the temporary
  // file that becomes the target, the file rewritten in place, or the
  // descriptor's object. A new file is looked at as its last byte left
  // it, while it is still its owner's alone (before its final mode): a
  // byte another process writes into it later changes what is told here.
  struct stat written {};
  if (error == 0 && replacing && fstat(fileno(file_), &written) != 0) error = errno;
  if (error == 0 && replacing) {
    TakeMode(fileno(file_), rights_.owner, rights_.group, rights_.mode);
    Notify(Step::kModeTaken, temporary_);
  }
  // A target written in place may not sync (a pipe, a terminal); what
  // reached it is all the process can answer for.
  if (error == 0 && replacing) {
    if (fsync(fileno(file_)) != 0) {
      error = errno;
    } else {
      Notify(Step::kSynced, temporary_);
    }
  }
  if (error == 0 && !replacing && fstat(rewritten_ >= 0 ? rewritten_ : fileno(file_), &written) != 0) error = errno;
  // The new file's owner and change time are told as the writer's last act
  // on it (its owner and mode given, its rename) left them: looked at
  // through a descriptor of its own once it has its name (without a
  // descriptor to spare, under its name in the folder held, when that is
  // still the file written). What is written in place or through a
  // descriptor was looked at after its last byte.
  struct stat settled = written;
  const UniqueDescriptor settling(
      error == 0 && replacing ? OpenWithRoom([&] { return fcntl(fileno(file_), F_DUPFD_CLOEXEC, 0); }) : -1);
  // Without that copy no reader of the new file can be kept: a later
  // reading this user is refused names the want of descriptors.
  if (error == 0 && replacing && !settling.Valid()) {
    KeepNoOwnReader(static_cast<std::uint64_t>(written.st_dev), static_cast<std::uint64_t>(written.st_ino), errno);
  }
  if (std::fclose(file_) != 0 && error == 0) error = errno;
  file_ = nullptr;
  if (error == 0 && replacing) {
    // Within the one folder the write has held since it began. In a shared
    // sticky folder, a name that led to nothing then is taken without
    // replacing what another process has put there meanwhile: another
    // user's file, FIFO, socket or link there is refused as it would have
    // been had it been there first; anything else is replaced as before.
    // A file system that cannot rename so renames as before.
    // The guard stays on the temporary's name up to the rename: an
    // interruption before it removes the temporary, and the guard goes as
    // soon as the rename is done.
    int renamed = -1;
    bool plain = !absentInSharedFolder_;
    if (!plain) {
      renamed = renameat2(folder_, temporaryName_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE);
      if (renamed != 0 && errno == EEXIST) {
        struct stat folder {};
        struct stat taken {};
        if (fstat(folder_, &folder) != 0 || fstatat(folder_, name_.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0) {
          error = errno;
        } else if (OwnedByAnother(folder, taken)) {
          // Refused for what it is, as it would have been had it been there
          // first.
          error = S_ISLNK(taken.st_mode) ? kLinkNotFollowed : S_ISDIR(taken.st_mode) ? EISDIR : kPlantedNotWritten;
        } else {
          plain = true;
        }
      } else if (renamed != 0 && errno == EINVAL) {
        plain = true;
      } else if (renamed != 0) {
        error = errno;
      }
    }
    if (plain) renamed = renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str());
    if (renamed != 0) {
      if (error == 0) error = errno;
    } else {
      // The name is free from now on, and the file number the guard knows
      // may be given again to a file another process puts under it.
      guard_.Release();
      temporaryName_.clear();
      struct stat named {};
      if (settling.Valid() ? fstat(settling.Get(), &named) == 0
                           : fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 named.st_dev == written.st_dev && named.st_ino == written.st_ino) {
        settled = named;
      }
      Notify(Step::kRenamed, temporary_);
    }
  }
  RemoveTemporary();
  if (error != 0) {
    Clear();
    return Fail(error);
  }
  if (replacing) {
    SyncFolder(folder_);
    Notify(Step::kFolderSynced, temporary_);
  }
  // The one line a replaced file's lost ACL or attributes are worth: the
  // write itself is whole, with the stricter rights.
  if (!notice_.empty()) SayNotice("warning: " + target_ + ": " + notice_, false);
  if (const CommittedHook hook = g_committedHook.load()) {
    WrittenState state = StateOf(written, settled);
    // Known when every byte of the file came through Write (not through
    // the stream alone).
    if (state.regular && static_cast<std::uint64_t>(written.st_size) == digested_) {
      state.digested = true;
      state.digest = digest_.Value();
    }
    // Whether this process could read the file as it leaves it (its mode
    // given, its owner's rights, group and ACL kept). A new file it may not
    // read (a default ACL of its folder that denies its owner the read
    // right, and may let another user write it; a umask) is read later
    // through the descriptor it was made with, kept: a later check reads
    // its bytes whatever its rights (with none kept, it names the file). A file written in place was opened
    // for writing only: a later check that cannot read it tells so
    // another's change from the writer's own.
    const int left = settling.Valid() ? settling.Get() : rewritten_;
    if (state.regular && left >= 0) {
      const UniqueDescriptor again(OpenAgainForReading(left, folder_, name_));
      const bool refused = !again.Valid() && (errno == EACCES || errno == EPERM);
      // A reader that cannot be kept (too few descriptors free) leaves a
      // check that cannot read the file to name it: its bytes cannot be
      // compared, and its other marks alone miss a change within the tick.
      if (refused && settling.Valid()) KeepOwnReader(settling.Get());
      state.unreadable = refused && !settling.Valid();
    }
    hook(path_, Committed{static_cast<std::uint64_t>(written.st_dev), static_cast<std::uint64_t>(written.st_ino),
                          replacedDevice_, replacedFile_, state});
  }
  Clear();
  return true;
}

void AtomicFileWriter::Abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  RemoveTemporary();
  Clear();
}

void AtomicFileWriter::SayNotice(const std::string& line, bool atOnce) {
  if (const NoticeHook hook = g_noticeHook.load()) {
    hook(line, atOnce);
  } else if (atOnce) {
    // Said while the interruptions are held: never waiting on a standard
    // error that nobody reads with them held.
    std::fflush(stderr);
    SayDuringHold(STDERR_FILENO, line + "\n");
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void AtomicFileWriter::SayStoppedPartWay(int error) {
  SayNotice("error: " + target_ + ": the copy in place stopped part way (" + DescribeFileError(error & ~kPartlyRewritten) +
                "): the file holds part of the new content; the whole of it is kept in the temporary file " +
                temporaryName_ + " beside it",
            true);
}

void AtomicFileWriter::KeepTemporary() {
  guard_.Release();
  keepTemporary_ = true;
}

void AtomicFileWriter::RemoveTemporary() {
  // Unguarded first: once the file is gone, its file number may be given
  // to a file another process puts under the freed name, which the
  // interruption handler would take for it. A signal between here and the
  // removal leaves the temporary, which the next write sweeps where it may
  // list the folder.
  // One that cannot be removed is named, and remembered with its folder
  // (temporary_files.h), for whoever takes that folder back.
  guard_.Release();
  if (folder_ >= 0 && !temporaryName_.empty() && !keepTemporary_) {
    const int error = RemoveTemporaryFile(folder_, temporaryName_);
    if (error != 0 && error != ENOENT) {
      SayNotice("error: " + (temporary_.empty() ? temporaryName_ : temporary_) +
                    ": the temporary file of this write could not be removed: " + DescribeFileError(error),
                false);
    }
  }
  temporaryName_.clear();
}

void AtomicFileWriter::Clear() {
  guard_.Release();
  for (int* fd : {&folder_, &old_, &rewritten_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  rights_ = Rights{};
  notice_.clear();
  temporary_.clear();
  temporaryName_.clear();
  name_.clear();
  path_.clear();
  replacedDevice_ = 0;
  replacedFile_ = 0;
  inPlace_ = false;
  absentInSharedFolder_ = false;
  keepTemporary_ = false;
  digest_ = FileDigest();
  digested_ = 0;
}

bool WriteWholeFileAtomically(const std::string& path, const void* data, std::size_t size, int* error) {
  AtomicFileWriter writer;
  const bool ok = writer.Open(path) && writer.Write(data, size) == size && writer.Commit();
  if (error != nullptr) *error = ok ? 0 : writer.Error();
  return ok;
}

}  // namespace KT::Platform
