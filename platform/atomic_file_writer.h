// KT::Platform::AtomicFileWriter: writes a file so that its target is
// replaced only by a complete new file.
//
// The bytes go to a temporary file in the target's folder (named as
// temporary_files.h says); Commit flushes it, syncs it to the device,
// closes it (every answer checked) and only then renames it over the
// target. A write that fails, is abandoned or whose process dies leaves the
// old target as it was; a failure in the process, and SIGINT, SIGTERM or
// SIGHUP during the write, remove the temporary file. The next write to
// the same target removes the temporary files of processes that no longer
// run (a process killed with SIGKILL leaves its own).
//
// - A target reached through symbolic links is replaced where the last link
//   points; the links stay links. Links are read whatever their length.
// - A target named through one of this process's descriptors (/dev/stdout,
//   /dev/fd/N, /proc/self/fd/N, any link into /proc/PID/fd) is written
//   through that descriptor, in place: a pipe, a terminal, a file opened for
//   appending gets the bytes appended, and nothing is renamed. Another
//   process's descriptor is opened through its /proc link, appending when
//   that process appends.
// - A target that exists and is not a regular file (a device, a FIFO, a
//   socket) is written in place: renaming a file over it would replace it.
// - A folder is refused (EISDIR); a name with a trailing slash that is not
//   a folder too (ENOTDIR). Nothing is ever opened for reading.
// - A target the process could not write in place is refused (EACCES,
//   EROFS), however writable its folder; one it could write in a folder it
//   cannot write is refused with kFolderNotWritable.
// - The new file keeps the mode, owner and group of the file it replaces
//   where the process may set them; where it may not, the set-user-id and
//   set-group-id bits are dropped. A new target gets the mode the process's
//   umask gives (0666 masked).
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

  // Completes the write: flush, sync, close, rename over the target. False
  // when any step fails: the temporary file is removed and the target is
  // as it was (a target written in place holds what reached it).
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
  // The file being replaced, whose mode, owner and group the new file
  // takes at Commit (after the writes, which would clear set-id bits).
  struct Replaced {
    bool present = false;
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
  } replaced_;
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
