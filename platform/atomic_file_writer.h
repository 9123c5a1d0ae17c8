// KT::Platform::AtomicFileWriter: writes a file so that its target is
// replaced only by a complete new file.
//
// The bytes go to a temporary file in the target's folder (named as
// temporary_files.h says), made with rights for its owner alone; Commit
// flushes it, gives it its final mode, syncs it to the device, closes it
// (every answer checked) and only then renames it over the target. A write
// that fails, is abandoned or whose process dies leaves the old target as
// it was; a failure in the process, and SIGINT, SIGTERM, SIGHUP or SIGQUIT
// during the write, remove the temporary file. A later write to the same
// target removes the temporary files whose writers are known to be gone (a
// process killed with SIGKILL leaves its own).
//
// - A target reached through symbolic links is replaced where the last link
//   points; the links stay links. Links are read whatever their length.
// - A target named through one of this process's descriptors (/dev/stdout,
//   /dev/fd/N, /proc/self/fd/N, any link into /proc/PID/fd of this process
//   or one of its threads) that was opened for writing is written through
//   that descriptor, in place: a pipe, a terminal, a file opened for
//   appending gets the bytes appended, and nothing is renamed. One opened
//   for reading only is refused (kOpenedReadOnly); a closed one (EBADF).
// - Another process's descriptor link (/proc/PID/fd/N) to a pipe, socket,
//   terminal or device is written in place through that link; to a regular
//   file, the file is replaced like a named one under the name the link
//   gives, or refused (kNoNameToReplace) when that name no longer leads to
//   the same file.
// - A target that exists and is not a regular file (a device, a FIFO, a
//   socket) is written in place: renaming a file over it would replace it.
// - A folder is refused (EISDIR); a name with a trailing slash that is not
//   a folder too (ENOTDIR). Nothing is ever opened for reading.
// - A target the process could not write in place is refused (EACCES,
//   EROFS), however writable its folder; one it could write in a folder it
//   cannot write is refused with kFolderNotWritable.
// - The temporary file is created with mode 0600: no user but its owner
//   may open it, at any moment. The old file's owner and group (where the
//   process may set them), its access ACL (with the mask and others' entry
//   emptied) and its extended attributes (user.*, and trusted.* for root)
//   are given to it at Open, before any byte; its mode, the last step at
//   Commit, restores the ACL's mask and others' rights. Where the owner or
//   group cannot be kept, the set-user-id and set-group-id bits are
//   dropped; where the group cannot, the group's and the others' rights
//   (the ACL's owning group entry where it has one) are each narrowed to
//   what both had, and the write ends with one line on stderr. Where the ACL or an attribute cannot be kept, the write ends
//   with one line on stderr ("warning: FILE: ...") and the new file has the
//   stricter rights: its group bits come from the owning group's entry,
//   never from the ACL's mask.
// - A new target gets the mode a file made with 0666 would: the umask's, or
//   its folder's default ACL's (which also gives it its named entries).
// - The other names of a file with hard links keep the old content: the
//   target's name alone gets the new file.
//
// Paths are native: bytes as the system takes them (see ToNativePath for
// UTF-16 paths).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/temporary_files.h"

namespace KT::Platform {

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

  // The system's error number of the first failure (0 when none), or
  // kFolderNotWritable (see file_system.h).
  int Error() const { return error_; }

  // The steps of a write a test may watch: bytes handed to the temporary
  // file, the temporary file synced, the temporary file renamed over the
  // target. `temporary` is the temporary file's path.
  enum class Step { kWrote, kSynced, kRenamed };
  using StepHook = void (*)(Step step, const std::string& temporary);
  // Every writer of the process calls `hook` after each step (null: none).
  static void SetStepHook(StepHook hook);

  // Writes to a target named through this process's descriptor `named` go
  // through descriptor `through` instead (-1 ends the routing). A tool that
  // moves its own reports off standard output, when standard output is the
  // file asked for, keeps the file's descriptor this way.
  static void RouteDescriptor(int named, int through);

 private:
  bool Fail(int error);
  bool OpenInPlace(int fd);
  void Clear();

  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;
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
  bool inPlace_ = false;
  int error_ = 0;
};

// The descriptor of this process that `path` (native) names through
// /dev/fd, /dev/stdout, /proc/self/fd or links to them; -1 for any other
// path.
int OwnDescriptorNamedBy(const std::string& path);

// Writes `size` bytes as the whole new content of `path` (native) through an
// AtomicFileWriter. False on failure, with the system's error number in
// `error` (when given).
bool WriteWholeFileAtomically(const std::string& path, const void* data, std::size_t size, int* error = nullptr);

}  // namespace KT::Platform
