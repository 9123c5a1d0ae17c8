// The temporary files of the safe writer (see atomic_file_writer.h): their
// names, their removal when the process is interrupted, and the removal of
// those that a process which no longer runs left behind.
//
// A temporary file for TARGET is named ".BASE.PID-HOST-BOOT-SPACE-HEX.tmp"
// in TARGET's folder: BASE is TARGET's file name (its first 180 bytes), PID
// the process that made it, HOST 8 hexadecimal digits that tell the machine
// it runs on (a hash of its host name), BOOT 16 that tell the machine's
// boot (its boot id), SPACE 8 that tell the process-id namespace the PID
// belongs to (a container has its own), and HEX 16 that keep one process's
// writes apart. A process that cannot tell its boot or namespace writes
// zeros there.
//
// While a write is open, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE (a
// write to a pipe whose reader has gone: `drn ... 2>&1 | head`) and
// SIGXCPU (a CPU-time limit reached: `ulimit -S -t`) remove every guarded
// temporary file (through its folder's descriptor), then end the process as
// the signal would have (its default action, raised again: SIGQUIT and
// SIGXCPU still dump core where the limits allow). SIGXFSZ is ignored, so
// that a file-size limit makes a write fail (EFBIG) instead of ending the
// process with the temporary file left. Each of these is taken over only while the process
// leaves it at its default: a handler or an ignore the process set itself
// stays as it is.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace KT::Platform {

// The signals that interrupt a write (above), and whose handlers others
// that clean up after an interrupted process chain after the writer's.
// Every other signal whose default action ends the process is one too (a
// timer's SIGALRM, SIGVTALRM or SIGPROF left by whoever started the
// program, SIGUSR1, SIGUSR2, SIGIO, SIGPWR, SIGSTKFLT): held or handled
// alike, so none ends a write with its temporary left or a copy in place
// half made. The signals of a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGSYS, SIGTRAP) are not: after one nothing is trusted.
inline constexpr int kInterruptionSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGXCPU, SIGALRM,
                                               SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGIO,   SIGPWR,  SIGSTKFLT};

// Holds the interruption signals back on the calling thread for its
// lifetime, over a window in which an interruption would leave a mix (a
// copy over a file's old bytes) or a record half made: a signal that comes
// meanwhile waits, and acts (its handler, or its default action) as soon as
// the hold ends, once the window is whole. Holds nest: each restores the
// mask it found. The hold is the calling thread's: a program that runs
// other threads meanwhile holds the signals there too (drn runs none).
class HeldInterruptions {
 public:
  HeldInterruptions();
  ~HeldInterruptions();
  HeldInterruptions(const HeldInterruptions&) = delete;
  HeldInterruptions& operator=(const HeldInterruptions&) = delete;

 private:
  sigset_t previous_;
};

// Writes `line` (a whole line, its end included) on `fd` for a caller that
// may hold the interruption signals (HeldInterruptions): the one way a line
// is said during a hold. Written at once when `fd` has room; when it has
// none (a pipe whose reader has stopped reading, a stopped terminal) the
// wait for room lets the interruption signals through, and one that comes
// then acts as it would anywhere (the hold's window is whole by the time a
// line is said), so no wait on another process ever keeps them held. The
// write itself never waits with them held: a pipe or socket is written
// without waiting once it has room (a line of at most PIPE_BUF bytes goes
// whole; a longer one may be interleaved with another writer's bytes), a
// FIFO that cannot be asked not to wait and a character device (a
// terminal) through a descriptor of their own that does not block. A write
// that finds no room where the look had seen some (another writer filled
// it in between, a descriptor set not to block whose look and write
// disagree) waits again, first a pause of at most 100 ms with the signals
// let through, never asking again at once. A regular file or block device
// is written as usual (a disk write waits on no other process); so is a
// descriptor that has no twin (a terminal's master, a device that refuses
// a second open, no /proc, another kind such as an event counter), which
// another writer's bytes filling it between the look and the write keep
// waiting with the signals held until its reader reads. 0, or the error
// number of the write (EPIPE with the reader gone: SIGPIPE then waits for
// the hold's end).
int SayDuringHold(int fd, std::string_view line);

// The file name (no folder) of a new temporary file for the target named
// `targetName` in the same folder, telling the target and this process.
std::string MakeTemporaryFileName(const std::string& targetName);
// The same as a path: the folder of `target` (a path) and that name.
std::string MakeTemporaryName(const std::string& target);

// Removes the temporary files for the target named `targetName` in
// `folder` (a descriptor of it, through which everything is done) whose
// writers are known to be gone: marked with this process's machine, boot
// and process-id namespace, and a PID that no process has (kill answers
// ESRCH; EPERM means a process of another user runs under it). Everything
// else is kept: running processes' (this one's included), other machines',
// other boots', other namespaces' (a container sharing the folder, whose
// live processes kill() cannot see), and names of any other form. A
// process that cannot tell its own boot or namespace removes nothing. Each
// folder (told by its device, file number and birth time) is read once per
// process, when the first target in it is written; the temporaries found
// then are sorted by target and checked as each target is written.
void RemoveStaleTemporaries(int folder, const std::string& targetName);

// Removes the temporary file `name` in `folder` (a descriptor of it): 0,
// or the error that kept it (ENOENT: it was gone already). One that
// stays is remembered with its folder (the folder's device and file
// number) and that error, for LeftTemporaryIn, so that a folder that
// cannot be taken away for holding it is named with what it holds. The
// interruption handler's removals are remembered so too.
int RemoveTemporaryFile(int folder, const std::string& name);
// The error that kept a temporary file in the folder whose device and file
// number these are from being removed (RemoveTemporaryFile, or the
// interruption handler), or 0 when none was left there. The first 16
// folders are remembered. Async-signal-safe.
int LeftTemporaryIn(std::uint64_t device, std::uint64_t file);

// For a handler of `signal` that has done its cleaning up: sets the
// signal's default action again and raises it, so that the process ends as
// the signal would have ended it (its usual status; SIGQUIT dumps core
// where the limits allow). The signal is blocked while its handler runs, so
// the default action comes as the handler returns. Async-signal-safe
// (sigaction and raise only).
void RaiseAtDefaultAction(int signal);

// Installs the interruption handlers described above, as the first guard
// does (over a default action only). A caller that chains its own handler
// after the writer's calls this first, so that the writer's runs first.
void InstallInterruptionHandlers();

// Ignores SIGXFSZ while the process leaves it at its default (a handler or
// an ignore it set itself stays), as the handlers above do: a file-size
// limit then fails a write with EFBIG instead of ending the process. A
// program whose every output may meet such a limit (its reports, its
// standard error) calls it as it starts.
void IgnoreFileSizeSignal();

// Holds a temporary file's folder descriptor and name where the
// interruption handler finds them, from before the file is made until
// Release (or the destructor): the handler removes the file through the
// descriptor, from the folder it was made in, whatever has become of the
// folder's path, only while the name leads to the file made under it (not
// to one another process put under the name after the file was renamed
// away): the file Identify names, or before that an empty regular file of
// this process's user. The descriptor must stay open while guarded.
// The handlers are installed by the first guard.
class TemporaryFileGuard {
 public:
  TemporaryFileGuard() = default;
  ~TemporaryFileGuard() { Release(); }
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

  // Guards `name` in `folder` (releasing what was guarded before). False
  // when it cannot be guarded: a name longer than a file name, or as many
  // writes open at once as the table holds. The write may go on unguarded.
  // `shown` is its path as the write shows it (empty, or longer than a
  // path: the name), for the line that names it when an interruption
  // cannot remove it.
  bool Guard(int folder, const std::string& name, const std::string& shown = std::string());
  // Names the file made under the guarded name (its device and file
  // number, as fstat gives them).
  void Identify(std::uint64_t device, std::uint64_t file);
  // The path is no longer removed on an interruption.
  void Release();

 private:
  int slot_ = -1;
};

}  // namespace KT::Platform
