// A stand-in that swaps a file for a named pipe at the very moment a
// program opens it for reading, loaded with LD_PRELOAD into the program
// under test. It stages deterministically what another process could do
// at any moment: whatever the program looked at before (a status of the
// name, an earlier open of it) saw a regular file, and the open that reads
// it meets a FIFO that no one writes. A reader that waits on such an open
// hangs (the test's deadline ends it); one that judges what it opened
// refuses it at once.
//
//   KT_SWAP_NAME     the last part of the name to swap ("map.png")
//   KT_SWAP_AT       which open for reading of that name swaps it (1: the
//                    first; the default)
//   KT_SWAP_LINK_TO  when set, the name (whatever it holds) is swapped for
//                    a symbolic link with this text instead, and every
//                    open of it counts, also for writing and those that
//                    only name it (O_PATH, as a walk of a path looks at
//                    each name): a name that leads to a file at one step
//                    of a program and elsewhere at the next.
//
// Otherwise opens for writing, and opens that only name a file (O_PATH),
// pass through untouched and are not counted.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_readOpens = 0;

// Swaps the entry for a FIFO when this open for reading of it is the one
// asked for. `folder` is AT_FDCWD or the folder descriptor of an openat.
void SwapWhenAsked(int folder, const char* path, bool forReading) {
  const char* wanted = std::getenv("KT_SWAP_NAME");
  const char* linkTo = std::getenv("KT_SWAP_LINK_TO");
  if ((!forReading && linkTo == nullptr) || path == nullptr || wanted == nullptr || *wanted == '\0') return;
  const char* slash = std::strrchr(path, '/');
  const char* last = slash != nullptr ? slash + 1 : path;
  if (std::strcmp(last, wanted) != 0) return;
  const char* at = std::getenv("KT_SWAP_AT");
  const int when = at != nullptr && *at != '\0' ? std::atoi(at) : 1;
  if (++g_readOpens != when) return;
  if (linkTo != nullptr) {
    // A new link put in the name's place in one step, as a rename does.
    const std::string staged = std::string(path) + ".swapping";
    if (symlinkat(linkTo, folder, staged.c_str()) != 0 || renameat(folder, staged.c_str(), folder, path) != 0) {
      std::fprintf(stderr, "swap_for_fifo: cannot swap %s\n", path);
      std::abort();
    }
    return;
  }
  struct stat status {};
  if (fstatat(folder, path, &status, 0) != 0 || !S_ISREG(status.st_mode)) return;
  if (unlinkat(folder, path, 0) != 0 || mkfifoat(folder, path, 0600) != 0) {
    std::fprintf(stderr, "swap_for_fifo: cannot swap %s\n", path);
    std::abort();
  }
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// An O_PATH open reads nothing and cannot wait: it is not counted.
bool ReadsOnly(int flags) { return (flags & O_ACCMODE) == O_RDONLY && (flags & O_PATH) == 0; }
bool ReadsOnly(const char* mode) { return mode != nullptr && mode[0] == 'r' && std::strchr(mode, '+') == nullptr; }

// The mode argument of an open that creates.
mode_t ModeOf(int flags, va_list& rest) {
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

// Every open by name, after the swap when it is the one asked for: open(p)
// is openat(AT_FDCWD, p), and the 64 forms are the same calls here.
int OpenAt(int folder, const char* path, int flags, mode_t mode) {
  SwapWhenAsked(folder, path, ReadsOnly(flags));
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return next(folder, path, flags, mode);
}

FILE* OpenStream(const char* path, const char* mode) {
  SwapWhenAsked(AT_FDCWD, path, ReadsOnly(mode));
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
  return next(path, mode);
}

}  // namespace

// The system's open calls; the variadic mode is taken where the flags say
// there is one.
#define KT_MODE_OF(flags)                \
  va_list rest;                          \
  va_start(rest, flags);                 \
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

FILE* fopen(const char* path, const char* mode) { return OpenStream(path, mode); }
FILE* fopen64(const char* path, const char* mode) { return OpenStream(path, mode); }

}  // extern "C"
