// A stand-in for a file of the system's that tells a size of 0 and whose
// read waits for data (the kernel's log, /proc/kmsg, read as root), loaded
// with LD_PRELOAD into the program under test, so that a test shows it
// without touching the kernel's log or needing root. Every open for reading
// of the named file gives instead the read end of a pipe whose write end the
// stand-in keeps open and never writes past `KT_BLOCK_MESSAGE`: a read
// waits for ever once that is taken (or answers EAGAIN where the descriptor
// does not block), and the system's poll tells the same as of the kernel's
// log. fstat of that descriptor tells a regular file of size 0, as the
// kernel's log does.
//
//   KT_BLOCK_NAME     the last part of the name ("kmsg")
//   KT_BLOCK_MESSAGE  bytes waiting in it at the open (none when unset), as
//                     a message waits in the kernel's log
//
// Every other open passes through untouched, as do opens that only name a
// file (O_PATH) and opens for writing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The descriptors given for the named file, one bit each (the first 1024).
unsigned char g_standIns[1024 / 8];

bool IsStandIn(int fd) { return fd >= 0 && fd < 1024 && (g_standIns[fd / 8] & (1u << (fd % 8))) != 0; }

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether this open (not O_PATH, for reading) is of the named file.
bool Named(const char* path, int flags) {
  const char* wanted = std::getenv("KT_BLOCK_NAME");
  if (path == nullptr || wanted == nullptr || *wanted == '\0') return false;
  if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) != O_RDONLY) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, wanted) == 0;
}

// The read end of a new pipe standing in for the file, with the open's
// O_NONBLOCK and O_CLOEXEC; its write end stays open, never written again.
int StandIn(int flags) {
  int ends[2];
  if (pipe2(ends, flags & (O_NONBLOCK | O_CLOEXEC)) != 0) return -1;
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  if (const char* message = std::getenv("KT_BLOCK_MESSAGE")) {
    const std::size_t size = std::strlen(message);
    if (write(ends[1], message, size) != static_cast<ssize_t>(size)) std::abort();
  }
  if (ends[0] < 1024) g_standIns[ends[0] / 8] |= static_cast<unsigned char>(1u << (ends[0] % 8));
  return ends[0];
}

int OpenAt(int folder, const char* path, int flags, mode_t mode) {
  if (Named(path, flags)) return StandIn(flags);
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return next(folder, path, flags, mode);
}

// A pipe's status told as a regular file's of size 0.
void AsRegularFile(struct stat* status) {
  status->st_mode = S_IFREG | 0400;
  status->st_size = 0;
  status->st_blocks = 0;
}

mode_t ModeOf(int flags, va_list& rest) {
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

}  // namespace

#define KT_MODE_OF(flags)                  \
  va_list rest;                            \
  va_start(rest, flags);                   \
  const mode_t mode = ModeOf(flags, rest); \
  va_end(rest)

extern "C" {

int open(const char* path, int flags, ...) {
  KT_MODE_OF(flags);
  return OpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  KT_MODE_OF(flags);
  return OpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  KT_MODE_OF(flags);
  return OpenAt(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  KT_MODE_OF(flags);
  return OpenAt(folder, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
  if (mode != nullptr && mode[0] == 'r' && std::strchr(mode, '+') == nullptr && Named(path, O_RDONLY)) {
    const int fd = StandIn(O_CLOEXEC);
    return fd < 0 ? nullptr : fdopen(fd, mode);
  }
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
  return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

int fstat(int fd, struct stat* status) {
  static const auto next = Next<int (*)(int, struct stat*)>("fstat");
  const int answer = next(fd, status);
  if (answer == 0 && IsStandIn(fd)) AsRegularFile(status);
  return answer;
}

int fstat64(int fd, struct stat64* status) {
  static const auto next = Next<int (*)(int, struct stat64*)>("fstat64");
  const int answer = next(fd, status);
  if (answer == 0 && IsStandIn(fd)) AsRegularFile(reinterpret_cast<struct stat*>(status));
  return answer;
}

int close(int fd) {
  if (fd >= 0 && fd < 1024) g_standIns[fd / 8] &= static_cast<unsigned char>(~(1u << (fd % 8)));
  static const auto next = Next<int (*)(int)>("close");
  return next(fd);
}

}  // extern "C"
