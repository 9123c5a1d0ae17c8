// KT::Platform::AtomicFileWriter: writes a file so that its target is
// replaced only by a complete new file.
//
// The bytes go to a temporary file in the target's folder (named as
// temporary_files.h says), made with rights for its owner alone; Commit
// flushes it, gives it its final mode, syncs it to the device, closes it
// (every answer checked) and only then renames it over the target. A write
// that fails, is abandoned or whose process dies leaves the old target as
// it was; a failure in the process, and SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE or SIGXCPU during the write, remove the temporary file. A later write to the same
// target removes the temporary files whose writers are known to be gone (a
// process killed with SIGKILL leaves its own).
//
// - One descriptor carries each decision: Open walks the path one name at
//   a time (path_walk.h) to a descriptor of the target's folder, and does
//   everything after through it or through a descriptor of the old file:
//   the old file's status, the rights checks, the sweep, the temporary
//   file's creation, its owner, group, ACL and attributes, the sync and the
//   rename. A folder swapped on the path after it was opened changes
//   neither where the new file goes nor whose it becomes.
// - A target reached through symbolic links is replaced where the last link
//   points; the links stay links. The writer reads them itself, through
//   descriptors, at most 40. In a world-writable sticky folder a link that
//   belongs to neither the effective user nor the folder's owner is not
//   followed, whatever the machine's protected-symlink setting
//   (kLinkNotFollowed); nothing is written. There, and in a sticky folder
//   its group may write, an existing FIFO, socket or regular file of
//   neither of them is not written either, nor replaced, whatever the
//   machine's protected-FIFO and protected-regular-file settings
//   (kPlantedNotWritten): anyone may have put it there to take the bytes.
//   Nor is a file there with more than one hard link that would be written
//   in place (another user's, the folder owner's: kLinkedNotRewritten):
//   anyone may have linked it there, and its other names would get the
//   bytes.
// - A target that is one of this process's descriptors (/dev/stdout,
//   /dev/fd/N, /proc/self/fd/N, a link to one of them or to their folder,
//   any spelling that leads to the descriptor folder of this process or of
//   one of its threads) that was opened for writing is written through that
//   descriptor, in place: a pipe, a terminal, a file opened for appending
//   gets the bytes appended, and nothing is renamed. One opened for reading
//   only is refused (kOpenedReadOnly); a closed one (EBADF), one the
//   caller did not open (EBADF too, once NoteCallerDescriptors has listed
//   the caller's), and a standard one the program was started without
//   (kClosedStandardDescriptor).
// - A pipe or FIFO written in place (however named) that this process also
//   holds open for reading (`drn copy s.drn f <f`, or to read and write:
//   `3<>f`) is refused
//   (kOwnPipeReadEnd): the writer would wait on itself for ever.
// - A device the writer opens that no one else could ever read (a new
//   pseudo-terminal master: /dev/ptmx, or another process's master, which
//   opens as a new one) is refused (kNoReaderPossible); only a device with
//   a terminal master's number is asked. A pseudo-terminal whose master
//   this process holds is refused too (kOwnTerminalMaster).
// - Another process's descriptor link (/proc/PID/fd/N) to a pipe, terminal
//   or device is written in place through it (a socket cannot be opened
//   through it: ENXIO); to a regular file,
//   the file is replaced like a named one under the name the link's text
//   gives, when that name, walked as above, leads to that very file (its
//   device and file number); else it is refused (kNoNameToReplace).
// - A target that exists and is not a regular file (a device, a FIFO, a
//   socket) is written in place: renaming a file over it would replace it.
// - A folder is refused (EISDIR); a name with a trailing slash that is not
//   a folder too (ENOTDIR). The target is never opened for reading.
// - A target the process could not write in place is refused (EACCES,
//   EROFS), however writable its folder; one it could write in a folder it
//   cannot write is refused with kFolderNotWritable.
// - The temporary file is created with mode 0600: no user but its owner
//   may open it, at any moment. The old file's owner and group (where the
//   process may set them), its access ACL (with the mask and others' entry
//   emptied) and its extended attributes (user.*, and trusted.* for root)
//   are given to it at Open, before any byte; its mode, the last step at
//   Commit, restores the ACL's mask and others' rights. Where the group
//   cannot be kept, the set-group-id bit is dropped, and the group's and
//   the others' rights (the ACL's owning group entry where it has one) are
//   each narrowed to what both had, and the write ends with one line on
//   stderr. Where the ACL or an attribute cannot be kept, the write ends
//   with one line on stderr ("warning: FILE: ...") and the new file has the
//   stricter rights: its group bits come from the owning group's entry,
//   never from the ACL's mask.
// - Where the old file's owner cannot be kept (a user writing another
//   user's file that they may write), a new file would take that owner's
//   rights away: the file is written in place instead, as cp does, keeping
//   its owner, group, mode, ACL and attributes. The new content is written
//   whole to the private temporary file first (a failure or interruption
//   until then leaves the file as it was); Commit then makes room for it,
//   copies it over the file's old bytes, cuts the file to its length and
//   syncs it, holding an exclusive flock on the file for the copy (another
//   writer copying into it in place waits, so the file is one write's
//   content; a lock another process holds longer than
//   LockWaitMilliseconds, file_system.h, fails the write with
//   kLockedByAnother, the file unchanged); a file renamed over it meanwhile, found once the lock is
//   held, fails the write (kReplacedMeanwhile), the new file left as it is.
//   The write ends with one line on stderr naming what changed
//   ("written in place: its owner (uid N) could not be kept", and a mode
//   the system changed on the write, such as a cleared set-user-id bit).
//   The copy, from its first byte to the file's new length, runs with the
//   interruption signals held (HeldInterruptions, temporary_files.h): one
//   that comes meanwhile acts once the file holds the whole new content, so
//   an interrupted write leaves the old content or the new, never a mix.
//   Only what no process can hold back (SIGKILL, a crash of the machine)
//   can stop the copy part way; the whole new content then stays in the
//   temporary file beside it until the next write to the file sweeps it.
//   A failure during that copy (a full disk where the file system sets no
//   room aside) answers the system's error number with kPartlyRewritten
//   added: the file holds the new content's first part, then the old
//   content's rest, and the temporary file, the only whole copy of the new
//   content, stays beside it (as after SIGKILL) until the next write to the
//   file sweeps it. The writer says so at once, in one line naming the
//   temporary file (NoticeHook), while the signals are still held; the
//   hold then ends, and a signal held during the copy acts right after
//   the line, leaving the temporary. The line waits for room on a full
//   standard error with the signals let through (SayDuringHold,
//   temporary_files.h): a reader that stopped reading never keeps them
//   held. Other hard links of the file see the
//   new content too.
// - Every write in place ignores SIGXFSZ (as temporary_files.h does while
//   a temporary file is guarded): a file-size limit fails the write (EFBIG)
//   instead of ending the process.
// - A new target gets the mode a file made with 0666 would: the umask's, or
//   its folder's default ACL's (which also gives it its named entries).
// - The other names of a file with hard links keep the old content: the
//   target's name alone gets the new file.
//
// The writer reaches the old file's ACL and attributes, and reopens what it
// has looked at, through /proc/self/fd: the proc file system must be there.
// Paths are native: bytes as the system takes them (see ToNativePath for
// UTF-16 paths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file_digest.h"
#include "platform/file_system.h"
#include "platform/temporary_files.h"

namespace KT::Platform {

struct WalkedPath;

class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  // Abandons a write that was not committed.
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Starts a write to `path` (native). A write already open is abandoned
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

  // Completes the write: flush, final mode, sync, close, rename over the
  // target. False when any step fails: the temporary file is removed and
  // the target is as it was (a target written in place holds what reached
  // it).
  bool Commit();
  // Closes and removes the temporary file; the target stays as it was.
  void Abandon();

  // The system's error number of the first failure (0 when none), or one
  // of the writer's own (see file_system.h): kFolderNotWritable,
  // kOpenedReadOnly, kNoNameToReplace, kLinkNotFollowed, kPlantedNotWritten,
  // kLinkedNotRewritten, kReplacedMeanwhile, kLockedByAnother, or a number
  // with kPartlyRewritten added.
  int Error() const { return error_; }

  // The steps of a write a test may watch, or act between (a stand-in for
  // another process): bytes handed to the temporary file, the temporary
  // file synced, the temporary file renamed over the target; at Open, each
  // folder of the path opened, the target looked at, its rights checked,
  // the folder swept, the temporary file made, given the old file's owners,
  // ACL and attributes; at Commit, its mode set, the new content copied
  // into a file written in place (and, during that copy, its first chunk
  // copied, the file then holding part of each content), the folder
  // synced. `temporary` is the
  // temporary file's path as the target's path shows it (empty before it
  // is made).
  enum class Step {
    kWrote,
    kSynced,
    kRenamed,
    kFolderOpened,
    kTargetExamined,
    kAccessChecked,
    kSwept,
    kTemporaryMade,
    kOwnersTaken,
    kAclTaken,
    kAttributesTaken,
    kModeTaken,
    kCopiedInPlace,
    kFolderSynced,
    kCopyingInPlace,
  };
  using StepHook = void (*)(Step step, const std::string& temporary);
  // Every writer of the process calls `hook` after each step (null: none).
  static void SetStepHook(StepHook hook);

  // Every writer of the process that writes in place (a descriptor of the
  // process's own or another's, a pipe, terminal, device or socket, a file
  // rewritten in place) calls `hook` at Open with the descriptor the bytes
  // will go through, before any byte is written (null: none). A program
  // that prints reports tells there whether the file goes where its
  // reports go (OpenOnSameObject, file_system.h).
  using InPlaceHook = void (*)(int fd);
  static void SetInPlaceHook(InPlaceHook hook);

  // Every writer of the process hands its one line of notice (what the
  // new file could not keep, "warning: FILE: ...", without a line end) to
  // `hook` instead of printing it on stderr (null: stderr). A program that
  // may have written its standard error's file prints it where it can.
  // `atOnce`: the line of a copy in place stopped part way ("error: FILE:
  // the copy in place stopped part way (REASON): ..."), which names the
  // temporary file kept beside it; it must be out before the writer
  // returns (a signal held during the copy acts as soon as it is), not
  // held back with the program's other lines; it comes while the
  // interruptions are held, so a hook writes it through SayDuringHold
  // (temporary_files.h).
  using NoticeHook = void (*)(const std::string& line, bool atOnce);
  static void SetNoticeHook(NoticeHook hook);

  // What a committed write went into: the device and file number of the
  // file that now holds the name, the file rewritten in place, or the pipe,
  // terminal or device written through; and of the regular file whose
  // content the write took the place of (the file renamed over, or the one
  // rewritten in place), both 0 when it took the place of none (a new name,
  // a descriptor, pipe, terminal or device written through).
  // `state`: the file that holds the name (or was rewritten in place) as
  // the write's last byte left it (its size, the digest of the bytes
  // written when every one came through Write, and modification time:
  // StateOf, file_system.h; a new file looked at before its final mode
  // opens it to others), for a program to tell later whether it still
  // holds what was written.
  struct Committed {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t replacedDevice = 0;
    std::uint64_t replacedFile = 0;
    WrittenState state;
  };
  // Every writer of the process calls `hook` with the path given to Open
  // (native) and what the write went into once a Commit has succeeded,
  // from the thread that committed (null: none). A program lists so
  // exactly the files it wrote, and sees which of them a later write of its
  // own took the place of.
  using CommittedHook = void (*)(const std::string& path, const Committed& committed);
  static void SetCommittedHook(CommittedHook hook);

 private:
  bool Fail(int error);
  bool OpenInPlace(int fd);
  bool OpenOwnDescriptor(const std::string& name);
  bool OpenOtherDescriptor(WalkedPath& walked);
  bool OpenTarget(WalkedPath& walked);
  int RewriteInPlace();
  void SayNotice(const std::string& line, bool atOnce);
  void SayStoppedPartWay(int error);
  void KeepTemporary();
  void RemoveTemporary();
  void Clear();

  std::FILE* file_ = nullptr;
  // The path as given to Open (for the committed hook).
  std::string path_;
  // The target as the user reads it (for warnings and the step hook).
  std::string target_;
  std::string temporary_;
  // The target's folder, the target's and the temporary file's names in it.
  int folder_ = -1;
  std::string name_;
  std::string temporaryName_;
  // The old file (an O_PATH descriptor), and, for a write in place that
  // keeps its owner, a descriptor open on it for writing.
  int old_ = -1;
  int rewritten_ = -1;
  TemporaryFileGuard guard_;
  // The owner and group the new file should have and the mode it takes at
  // Commit (after the writes, which would clear set-id bits): the replaced
  // file's, or a new file's as the umask or the folder's default ACL give.
  struct Rights {
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
  } rights_;
  // What of the replaced file the new one could not keep (its ACL, its
  // extended attributes), said on stderr when the write completes.
  std::string notice_;
  // The regular file this write takes the place of (for the committed
  // hook): the existing target's device and file number, or 0.
  std::uint64_t replacedDevice_ = 0;
  std::uint64_t replacedFile_ = 0;
  bool inPlace_ = false;
  // The name led to nothing when the write began, in a shared sticky
  // folder: the new file then takes it only if no other user's file has
  // taken it since.
  bool absentInSharedFolder_ = false;
  // A copy in place failed part way: the temporary file, the only whole
  // copy of the new content, stays beside the file (unguarded).
  bool keepTemporary_ = false;
  // The digest of the bytes handed to Write, and how many they were.
  FileDigest digest_;
  std::uint64_t digested_ = 0;
  int error_ = 0;
};

// Writes `size` bytes as the whole new content of `path` (native) through an
// AtomicFileWriter. False on failure, with the system's error number in
// `error` (when given).
bool WriteWholeFileAtomically(const std::string& path, const void* data, std::size_t size, int* error = nullptr);

}  // namespace KT::Platform
