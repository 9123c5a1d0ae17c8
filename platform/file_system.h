// The few file-system calls the object model needs, behind one small
// interface: open/read/write/relative seek/close of a file, an existence
// test, removal of a file, a file's size and its modification time.
//
// Paths arrive as UTF-16 with `\` or `/` as separators; they are turned into
// UTF-8 with every `\` made a `/` before they reach the operating system. A
// path that cannot be converted exactly (an unpaired surrogate or an
// embedded zero unit) names no file: opening fails and the queries answer
// "not there".
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace KT::Platform {

// The native form of `path` (UTF-8, `/` separators). False when the path
// holds an unpaired surrogate or a zero unit.
bool ToNativePath(std::u16string_view path, std::string& out);

enum class FileMode {
  kRead,   // an existing regular file, from its start ("rb")
  kWrite,  // created or truncated ("wb")
};

// Opens the file, or answers null with the reason in errno. For reading,
// only a regular file is opened, as OpenFileForReading judges it (a
// folder, a FIFO, a socket or a device is refused without waiting, with
// its error number).
std::FILE* OpenFile(std::u16string_view path, FileMode mode);
// The same for a native path (bytes, as the system takes them: a `\` is a
// character of a name, and the bytes need not be UTF-8).
std::FILE* OpenNativeFile(const std::string& path, FileMode mode);

// The error a reader answers for a FIFO, a socket or a device where it
// reads a file: no system error number has this value.
constexpr int kNotRegularFile = 0x10004;
// The error a reader answers for a file or pipe that holds more bytes than
// it takes.
constexpr int kBeyondReadLimit = 0x10005;
// The error a reader answers for a regular file that tells a size of 0 and
// has nothing to read yet, whose read would wait for data (the kernel's
// log, /proc/kmsg, or a trace pipe): no system error number has this value.
constexpr int kWaitsForData = 0x10030;
// The error a reader answers for a pipe of its own that this process also
// holds open for writing (`drn host /dev/stdin 1<>fifo <fifo`): its end
// would never come, since the reader itself keeps it from coming.
constexpr int kOwnPipeWriteEnd = 0x10006;
// The error a writer answers for a pipe or FIFO it would write that this
// process also holds open for reading (`drn copy s.drn f <f`): no one may
// ever take its bytes but the writer itself, which would wait for ever.
constexpr int kOwnPipeReadEnd = 0x10007;
// The error a writer answers for a device that no one but the writer could
// ever read: a new pseudo-terminal master (/dev/ptmx), whose other end is
// locked and named nowhere.
constexpr int kNoReaderPossible = 0x10008;
// The error a writer answers for a pseudo-terminal (/dev/pts/N) whose
// master this process holds: its bytes go to that master, which the writer
// never reads, and would wait for ever once its buffer is full.
constexpr int kOwnTerminalMaster = 0x10009;

// What OpenForReading opened.
struct OpenedForReading {
  int fd = -1;             // the descriptor (close-on-exec); -1 when refused
  std::uint64_t size = 0;  // the opened regular file's size (0 for a pipe)
  bool pipe = false;       // a pipe of this process's own (ownPipes only)
  int error = 0;           // why it was refused (0 when opened)
};
// Opens the native `path` for reading, then judges what it opened. Every
// reader of a file opens it through here:
// - the open never waits (O_NONBLOCK), so a FIFO without a writer cannot
//   hold the reader; nor does it make a terminal the controlling one
//   (O_NOCTTY);
// - nor does a read of a regular file: its descriptor stays non-blocking,
//   so a file of the system's that tells a size of 0 and whose read waits
//   for data (/proc/kmsg) answers EAGAIN at once instead of holding the
//   reader; one that has nothing to read when opened (the system's poll
//   says so) is refused then (kWaitsForData). An ordinary file is read as
//   before: the system does not make a disk file's read wait. A pipe of
//   this process's own is read waiting for its bytes, as a pipe's reader
//   must;
// - what was opened is told by the opened descriptor's status, never by a
//   status taken of the name before: a name swapped for a FIFO or a device
//   at any moment is refused as one given so.
// Refused (fd -1): a folder (EISDIR); a FIFO, a socket (which cannot be
// opened: ENXIO counts as such) or a device (kNotRegularFile); otherwise
// the system's error number (ENOENT, EACCES, ELOOP, ...). With `ownPipes`,
// a pipe or FIFO is taken when it is one of this process's own descriptors
// open for reading (its standard input, or a pipe the shell passed as
// /dev/fd/N): what the user connected; unless one of this process's
// descriptors (its standard output too) is open for writing on that very
// pipe, which the read would then wait on for ever (kOwnPipeWriteEnd). Any
// other FIFO is refused, as are devices (a terminal on the standard input
// too).
OpenedForReading OpenForReading(const std::string& path, bool ownPipes = false);
// The same as a stream ("rb"), with the opened file's size; null with
// `error` set when refused. A file of the kernel's own file systems (proc,
// sys, tracefs and their kin) that tells a size of 0 is refused too
// (kWaitsForData): a stream would take it as empty or cut it where a read
// would wait.
std::FILE* OpenFileForReading(const std::string& path, std::uint64_t& size, int& error);
// Reads up to `count` bytes; answers the bytes read.
std::size_t ReadFile(std::FILE* file, void* destination, std::size_t count);
// A run of `count` bytes of a file at `offset`, and the memory it is read
// into.
struct FileSpan {
  std::uint64_t offset = 0;
  void* destination = nullptr;
  std::size_t count = 0;
};
// Reads every span of the file, whatever its position, in as few system
// calls as their order allows: spans that follow each other in the file,
// or with gaps of up to 64 bytes between them (read and dropped), go in
// one. False when a span cannot be read whole (the file ends early, or
// the system fails).
bool ReadFileSpans(std::FILE* file, const FileSpan* spans, std::size_t count);
// Writes up to `count` bytes; answers the bytes written.
std::size_t WriteFile(std::FILE* file, const void* source, std::size_t count);
// Moves the file position by `offset` from the current one; false when the
// system refuses (a target before the start, a stream that cannot seek).
bool SeekRelative(std::FILE* file, std::int64_t offset);
// Closes the file; null is ignored (true). False when the C library reports
// a failure: buffered bytes that could not be written make the file
// incomplete, so a writer must treat this as a failed write.
bool CloseFile(std::FILE* file);

// True when a file or folder exists at `path`.
bool Exists(std::u16string_view path);
// Deletes the file at `path`; false when there is none or the system
// refuses. Folders are never removed.
bool RemoveFile(std::u16string_view path);
// Deletes the name `path` (native), answering 0 or the error number
// (EISDIR for a folder, which stays). The folders on the way are walked as
// a write walks them (path_walk.h: links followed, but a link in a shared
// sticky folder that is neither the user's nor the folder owner's is not),
// and the last name is removed itself from the folder the walk opened: a
// link is removed as a link, never the file it leads to. A removal never
// takes away what a write to the same folder would leave alone: a FIFO,
// socket or file in a shared sticky folder that is neither the user's nor
// the folder owner's stays (kPlantedNotRemoved), and so does such a link
// (kPlantedLinkNotRemoved). With `folder` given, the name is removed only
// when the walk ends in that very folder (ESTALE otherwise): a path whose
// folder was swapped since removes nothing. A file among `kept` (its device
// and file number: the files a program has written) is not removed
// (kWrittenNotRemoved), under whatever name it is found.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
};
using FolderIdentity = FileIdentity;
int RemoveNativeFile(const std::string& path, const FolderIdentity* folder = nullptr,
                     const std::vector<FileIdentity>* kept = nullptr);
// The identity of the folder the native folder path `path` leads to now,
// walked as a write walks it but from the base by name, whatever folder a
// WalkAnchor (path_walk.h) holds for it: whether the name still leads to
// the folder anchored. False when it cannot be walked to, with errno set
// to the walk's error.
bool GetNativeFolderIdentity(const std::string& path, FolderIdentity& out);
// What a write left, or what is found where it went: the file (its device
// and file number), its owner and rights, and for a regular file its size and the
// time its bytes last changed, to the nanosecond, as the system keeps them,
// and the time its status last changed (its change time, which the system
// sets on every write, rename, chown and chmod, and which no user can set
// back).
struct WrittenState {
  FileIdentity identity;
  bool regular = false;
  std::uint32_t owner = 0;
  // Its rights (the permission bits of its mode, set-id and sticky bits
  // with them).
  std::uint32_t rights = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;
  // For a regular file, the digest of its bytes (file_digest.h: keyed, so
  // that no other process can choose bytes that match it), when known: the
  // writer's of the bytes it wrote (taken as they were written, never read
  // again), or what GetWrittenState read when asked to.
  bool digested = false;
  std::uint64_t digest = 0;
  // Set by the writer when this process could not open the file it left
  // for reading (its rights, group or ACL without this user's read right)
  // and kept no reader of it (a file written in place, which the writer
  // opened for writing only): a check that cannot read it then finds it
  // as its writer left it. A file that could be read when it was written
  // and no longer can has been changed by another (an ACL entry or a group
  // taken away within the tick leaves its rights bits as they were).
  bool unreadable = false;
  // Set by GetWrittenState: the error that kept it from reading the bytes
  // it was asked to compare (0: read, or not readable to this user as its
  // writer left it, when the other marks decide).
  int readError = 0;
};
// The state `status` tells.
WrittenState StateOf(const struct stat& status);
// The state of a file whose bytes `bytes` tells (looked at after its last
// byte, while the file was still private to its owner) and whose owner and
// change time `settled` tells (the same file looked at after the writer's
// last act on it: its owner and mode given, its rename).
WrittenState StateOf(const struct stat& bytes, const struct stat& settled);
// The process's umask, read without changing it where the system tells it
// (changing it, even back, races with other threads that create files).
unsigned CurrentUmask();
// How `found` departs from what a write left (`written`), in a user's
// words, or empty when it is what was written: another file ("its name
// leads to another file since it was written"), a file of another kind or
// owner under the same file number, which the system gives again to a file
// made once the written one is removed ("it is no longer the file
// written"), another size or modification time ("its bytes were changed
// since it was written"), or, all these kept, another change time ("it was
// changed or replaced since it was written": its owner set the time back,
// or removed it and made another of the same size under the same number).
// Another process that writes the file after the writer (in place, at any
// offset) gives it a later modification and change time (the system's
// clock tick, a few milliseconds at most, is the only window: a write that
// lands within the tick of the writer's last act), and only the file's
// owner or root may set the modification time back, no one the change
// time. Those marks alone miss a write of the same size that lands within
// the tick, and a file system that keeps whole seconds widens the tick to
// a second: other rights within the tick are "its rights were changed since
// it was written"; where both states carry a digest of the bytes, bytes
// that differ from those written are "changed since it was written" too,
// and bytes that could not be read to compare them (`readError`) are named
// with the error ("its bytes could not be read to check them: ...").
std::string DepartureFromWritten(const WrittenState& written, const WrittenState& found);
// What a write to the native `path` would go into, walked as a write walks
// it: 0, ENOENT when nothing is there, or the error of the walk. A path
// that ends in a link of the proc file system (a process's descriptor) is
// answered as the kernel follows it, and `throughDescriptor` is set: a
// write there may have replaced another process's file under the name it
// had, which the link no longer leads to. `written` (when given, with a
// digest): a regular file whose other marks agree with it is read too,
// through the descriptor the walk looked at (never by its name again), at
// most one byte past the size written, and `out` carries the digest of its
// bytes. One this user may not read (EACCES, EPERM) and could not read
// when it was written (`written->unreadable`) carries none: its writer made
// it so (a umask or kept rights without this user's read right), and the
// other marks decide. Any other failure to read it (read refused where it
// could be read when written, too many open files, another process's
// lease, no memory for the reading) is kept in `out.readError`.
int GetWrittenState(const std::string& path, WrittenState& out, bool& throughDescriptor,
                    const WrittenState* written = nullptr);
// A descriptor open for reading, without blocking, on the file `examined`
// (a descriptor of any kind, O_PATH too) stands for, or -1 with errno set.
// Opened again through the process's descriptor folder; where /proc is not
// mounted, by `name` in the folder `folder` (when given: the name the walk
// found it under), no link followed, and kept only when it is the file
// examined (its device and file number, looked at before and after the
// open; ESTALE when the name leads to another file now).
// A file this user may not open for reading (its rights, group or ACL)
// that the process kept a reader of (KeepOwnReader) is answered through
// that reader; one short of descriptors is answered through that reader
// too (the other readers given back for its copy) or, with none kept,
// tried once more once they are given back (OpenWithRoom). A refusal for
// a file whose reader was not kept, or was given back, for want of
// descriptors is answered with that error (EMFILE, ENFILE).
int OpenAgainForReading(int examined, int folder = -1, const std::string& name = std::string());
// Keeps a descriptor of the file `reader` (open for reading: a writer's
// own descriptor of the file it made, opened for reading and writing as it
// was made, whatever rights the file got then) for as long as the process
// runs, for OpenAgainForReading to read the file through where this user
// may not open it again (a default ACL of its folder that denies its owner
// the read right, a umask without it). False when it cannot be kept (no
// descriptor to spare: fewer than 16 free after it, or a quarter of the
// descriptor limit kept; or 256 kept already): errno EMFILE, and a later
// reading of the file that this user is refused names that error.
bool KeepOwnReader(int reader);
// Remembers that no reader could be had for the file whose device and
// file number these are, for `error` (EMFILE, ENFILE: a writer's copy of
// its descriptor refused), as KeepOwnReader does for one it cannot keep.
void KeepNoOwnReader(std::uint64_t device, std::uint64_t file, int error);
// Gives back every reader KeepOwnReader keeps when `error` (a failed
// open's) is for want of descriptors (EMFILE, ENFILE): true when there
// were any, else false with errno set to `error`. A check of a file whose
// reader was given back, which this user may not read, names it with
// `error`: its bytes can no longer be compared.
bool GiveBackOwnReaders(int error);
// The one way the writer, its walk and its check open a descriptor:
// `open` answers a new descriptor or -1 with errno set. One that fails for
// want of descriptors (the limit may have been lowered since the readers
// were kept) gives the kept readers back and is tried once more.
template <class Open>
int OpenWithRoom(Open&& open) {
  const int opened = open();
  if (opened >= 0 || !GiveBackOwnReaders(errno)) return opened;
  return open();
}
// The size in bytes of the file at `path` (0 for a folder); false when the
// path cannot be queried.
bool GetFileSize(std::u16string_view path, std::uint64_t& size);
// The same for a native path.
bool GetNativeFileSize(const std::string& path, std::uint64_t& size);
// Which file the native path leads to, links followed: its device and
// file number, equal for every spelling of one file (and for its hard
// links). False when the path cannot be queried. Nothing is opened.
bool GetNativeFileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& file);
// The last-modification time of the file at `path` in whole seconds since
// 1970-01-01 UTC; false when the file cannot be opened.
bool GetModifiedTime(std::u16string_view path, std::int64_t& seconds);

// Why `path` (native) cannot be read as a file, told as OpenForReading
// tells it by opening it: 0 when it is a regular file that opens for
// reading, EISDIR for a folder, kNotRegularFile for a FIFO, socket or
// device, else the system's error number (ENOENT, EACCES, ...).
int CheckReadableFile(const std::string& path);
// Reads the whole of `path` (native) into `out`, opened by OpenForReading
// (`ownPipes` as there). A file, and a pipe of this process's own, is read
// to its end, not to the size it had when opened (a file that grows is
// read whole; one of the system's that answers a size of 0 is read for
// what it holds, or refused with kWaitsForData as soon as its read would
// wait). Never more than `limit` bytes: a file larger when opened
// is refused unread, any other as soon as the byte past the limit arrives
// (kBeyondReadLimit). False with the error number in
// `error` (ENOMEM when memory runs out); `out` is then empty.
bool ReadWholeFile(const std::string& path, std::size_t limit, bool ownPipes, std::string& out, int& error);
// True when `path` (native) is a folder, told by its status alone: nothing
// is opened (an output may be a pipe that opening would wait on).
bool IsFolder(const std::string& path);
// The folder part of a native path: "." without a separator, "/" for a
// file in the root folder.
std::string NativeFolderOf(const std::string& path);

// The system's error number when `path` (native) cannot be looked at: a
// folder on the way the user may not search (EACCES), a link loop (ELOOP)
// or a name too long (ENAMETOOLONG); 0 otherwise, also when nothing is
// there (that is for the reader or writer of the path to say).
int LookUpError(const std::string& path);

// The error a writer answers for an existing file it could write, in a
// folder it cannot write: no system error number has this value.
constexpr int kFolderNotWritable = 0x10001;
// The error a writer answers for a target named through one of this
// process's descriptors that was opened for reading only.
constexpr int kOpenedReadOnly = 0x10002;
// The error a writer answers for a regular file named through another
// process's descriptor whose path, as that descriptor's link gives it, does
// not lead to the same file here (it was removed or renamed, or lies where
// this process cannot see it): there is no name to put the new file under.
constexpr int kNoNameToReplace = 0x10003;
// The error a writer answers for a path through a symbolic link in a
// world-writable sticky folder (the system's temporary folder) that belongs
// to neither the writing user nor the folder's owner: such a link is not
// followed, as the kernel's protected-symlink rule has it.
constexpr int kLinkNotFollowed = 0x10010;
// The error a writer answers for an existing FIFO, socket or regular file
// in a shared sticky folder (sticky, and writable by its group or by every
// user) that belongs to neither the writing user nor the folder's owner:
// anyone may have put it there to take the bytes (a FIFO they read, a file
// they may read and write), so it is not written.
constexpr int kPlantedNotWritten = 0x10011;
// The error RemoveNativeFile answers for such a FIFO, socket or file: it is
// another user's, which the remover has no reason to take away (root could).
constexpr int kPlantedNotRemoved = 0x10015;
// The same for a link there of neither the user nor the folder's owner.
constexpr int kPlantedLinkNotRemoved = 0x10016;
// The error RemoveNativeFile answers for a file its caller wrote (one of
// `kept`): removing the name would take that file away.
constexpr int kWrittenNotRemoved = 0x10017;
// The error a folder maker answers for a folder its mkdirat made whose name
// no longer leads to it when it is opened (another process moved it away
// and put a link, a folder or a file there): the name is the maker's own,
// and what holds it now is not walked through.
constexpr int kMadeFolderTaken = 0x10018;
// The error the taking back of folders made answers for a folder made
// that another process moved away between the look at its name and its
// removal, putting an empty folder of its own under the name: that folder
// went in its place (the system removes a folder by name only), and the
// folder made is left wherever it was moved.
constexpr int kMadeFolderSwapped = 0x10019;
// The error a walk that makes folders answers for a link another process
// put in a folder the walk had just made, under the name of the next
// folder to make: not followed, whoever owns the link or the folder.
constexpr int kLinkInMadeFolder = 0x1001A;
// The error the taking back of folders made answers for a folder made
// whose name, at its turn on the way up, no longer leads to it while it is
// still there: another process moved it away (or moved it elsewhere). It
// is left wherever it went, and the way up stops there.
constexpr int kMadeFolderMoved = 0x1001B;
// The error a writer answers for a regular file with more than one hard
// link in a shared sticky folder that it would write in place (another
// user's, whose owner it cannot keep, such as the folder owner's of mode
// 0666): its other names may be anywhere, and the bytes would reach every
// one of them, kept readable by whoever may read the file.
constexpr int kLinkedNotRewritten = 0x10014;
// The error a write in place answers when, once it holds the file's lock,
// the file's name leads to another file (one renamed over it meanwhile):
// the new content is not copied into the old file, which no name leads to.
constexpr int kReplacedMeanwhile = 0x10012;
// The error a write in place answers when another process has held the
// file's lock (flock) for longer than the writer waits for it
// (LockWaitMilliseconds): the file is unchanged.
constexpr int kLockedByAnother = 0x10013;
// How long a write in place waits for another process's lock on its file
// before it fails with kLockedByAnother: 30 seconds (another process may
// hold a lock for ever), unless a test has set a shorter bound.
int LockWaitMilliseconds();
// Sets that bound for the whole process: for tests, which cannot wait 30
// seconds to see the failure.
void SetLockWaitMillisecondsForTesting(int milliseconds);
// The error a writer answers for a target that names a standard descriptor
// the program was started without (HoldClosedStandardDescriptors), plus the
// descriptor: standard input 0, output 1, error 2.
constexpr int kClosedStandardDescriptor = 0x10020;
// Added to the system's error number when a write that had to go in place
// (a file whose owner the writer cannot keep) failed after the file's first
// byte changed: the file holds part of the new content.
constexpr int kPartlyRewritten = 0x20000;

// The reason for an error number in a user's words: "is a folder" for
// EISDIR, "not a folder" for ENOTDIR (a file named with a trailing slash),
// "its folder is not writable" for kFolderNotWritable, "opened read-only"
// for kOpenedReadOnly, "another process's file that has no name to replace
// it by" for kNoNameToReplace, "a link in a shared sticky folder whose owner
// is neither this user nor the folder's: not followed" for kLinkNotFollowed,
// "a FIFO, socket or file in a shared sticky folder whose owner is neither this
// user nor the folder's: not written" for kPlantedNotWritten (": not
// removed" for kPlantedNotRemoved), "a link in a shared sticky folder whose
// owner is neither this user nor the folder's: not removed" for
// kPlantedLinkNotRemoved, "a file this program wrote: not removed" for
// kWrittenNotRemoved, "a folder this program had just made, moved away
// or replaced since by another process: not followed" for
// kMadeFolderTaken, "moved away by another process, which put a folder
// under its name: that folder was removed in its place" for
// kMadeFolderSwapped, "a link put by another process in a folder this
// program had just made: not followed" for kLinkInMadeFolder, "moved
// away by another process: left where it went" for kMadeFolderMoved, "another user's file with more than one
// link in a shared sticky folder: not written in place" for
// kLinkedNotRewritten,
// "replaced by another file while this write waited: not written" for
// kReplacedMeanwhile, "locked by another process (waited 30 s)" for
// kLockedByAnother (the bound in force, in seconds),
// "not a regular file (a pipe, socket or device)" for kNotRegularFile,
// "larger than the reader takes" for kBeyondReadLimit (a reader with a
// named limit says it instead), "a file of the system's that waits for
// data (size 0): not read" for kWaitsForData, "a pipe this program also holds open for
// writing: its end would never come" for kOwnPipeWriteEnd, "a pipe this
// program also holds open for reading: its bytes would never be taken" for
// kOwnPipeReadEnd, "a new pseudo-terminal whose other end no one can
// open: its bytes would never be taken" for kNoReaderPossible, "a
// terminal whose master this program holds: its bytes would never be
// taken" for kOwnTerminalMaster, "standard
// output is closed" (input, error) for kClosedStandardDescriptor and the
// descriptor, the system's text otherwise; with
// kPartlyRewritten added, that text and "(written in place: the file now
// holds part of the new content; the whole of it is kept in the temporary
// file beside it)".
std::string DescribeFileError(int error);

// Holds each standard descriptor (0, 1, 2) the program was started without
// (`>&-`) with /dev/null opened for reading, and remembers it: the next
// file opened would otherwise take its number, and what the program prints
// would go into that file. Writes to it fail, so a closed standard output
// is found like a full one; a writer asked for it by name refuses it
// (kClosedStandardDescriptor). Called once, first thing in main.
void HoldClosedStandardDescriptors();
// Whether standard descriptor `fd` is such a stand-in.
bool IsHeldClosedStandardDescriptor(int fd);

// Lists the descriptors the program was started with (called once in main,
// after HoldClosedStandardDescriptors, before anything is opened): a name
// such as /dev/fd/N names a descriptor of the caller's, never one the
// program opened itself (the scene it reads). Without the list (a program
// that never calls this, or no /proc) every open descriptor counts.
void NoteCallerDescriptors();
// Whether `fd` was open when NoteCallerDescriptors listed them (true for
// every descriptor when it did not).
bool IsCallerDescriptor(int fd);

// Whether the pipe or FIFO `fd` is open on is also open for reading in
// another descriptor of this process (its standard input, a pipe the shell
// passed as /dev/fd/N), read-only or to read and write (`3<>fifo`). False
// for anything else.
bool IsOwnPipeHeldForReading(int fd);
// Whether `status` is a pseudo-terminal master's: the multiplexer's device
// (/dev/ptmx, 5,2, which every master opened through it shows) or a
// master's major. Only such a device is asked terminal questions: another
// driver may answer their request codes with success.
bool IsTerminalMasterDevice(const struct stat& status);
// Whether `fd` is open on a pseudo-terminal (/dev/pts/N) whose master is
// open in another descriptor of this process (`3<>/dev/ptmx` passed by the
// caller). False for anything else.
bool IsOwnTerminalMasterHeld(int fd);

// Whether descriptors `a` and `b` are open on one object, whatever the
// names or the opens that reached it: the same regular file, FIFO, pipe or
// socket (device and file number), the same block or character device (the
// device number; a terminal reached as /dev/tty or /dev/console by the
// one it stands for). /dev/null and /dev/zero count as no object: nothing
// written there is kept or read back. False when either is not open.
bool OpenOnSameObject(int a, int b);

}  // namespace KT::Platform
