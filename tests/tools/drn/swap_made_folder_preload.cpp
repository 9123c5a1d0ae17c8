// A stand-in that swaps a folder a program has just made for another, and
// fails the program's next step on it, loaded with LD_PRELOAD into the
// program under test. It stages deterministically what another process
// and a short system could do together: once mkdirat has made the folder
// named KT_MADE_NAME, the first call that follows of the kind KT_FAIL_AT
// names finds the folder moved to NAME.away and an empty folder of the
// same user made under NAME in its place, and fails (EMFILE):
//
//   KT_FAIL_AT=dup   a descriptor's copy (fcntl F_DUPFD, F_DUPFD_CLOEXEC,
//                    dup, dup3): the recording of the folder made
//   KT_FAIL_AT=open  an openat of NAME in the folder it was made in
//
// Two more stage a short or failing system alone, nothing swapped:
//
//   KT_FAIL_AT=open-kept   that openat fails (EMFILE), the folder made
//                          left as it is
//   KT_FAIL_AT=unlink-tmp  every unlinkat of a file whose name ends in
//                          ".tmp" fails (EIO), the file left
//
// And two a removal of the folder named KT_MADE_NAME meets, nothing
// swapped: every removal of it fails, and from then on a look at its name
// finds what the system would then show:
//
//   KT_FAIL_AT=rmdir-busy    EBUSY, as a mount put on it since the look
//                            would: the name shows another file system's
//                            folder (the mount's)
//   KT_FAIL_AT=rmdir-denied  EACCES, as the search right taken since from
//                            the folder it is in would: a look at the
//                            name is refused (EACCES)
//
// Every other call passes through untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The folder the named folder was made in, while the next call is to fail.
int g_parent = -1;
std::string g_name;

bool FailsAt(const char* kind) {
  const char* asked = std::getenv("KT_FAIL_AT");
  return g_parent >= 0 && asked != nullptr && std::strcmp(asked, kind) == 0;
}

// Moves the folder made away, puts another in its place, and fails.
int SwapAndFail() {
  const int parent = g_parent;
  g_parent = -1;
  using Rename = int (*)(int, const char*, int, const char*);
  using Make = int (*)(int, const char*, mode_t);
  static const Rename rename = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
  static const Make make = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "mkdirat"));
  const std::string away = g_name + ".away";
  rename(parent, g_name.c_str(), parent, away.c_str());
  make(parent, g_name.c_str(), 0755);
  errno = EMFILE;
  return -1;
}

}  // namespace

extern "C" int mkdirat(int folder, const char* path, mode_t mode) {
  using Make = int (*)(int, const char*, mode_t);
  static const Make library = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "mkdirat"));
  const int made = library(folder, path, mode);
  const char* wanted = std::getenv("KT_MADE_NAME");
  if (made == 0 && wanted != nullptr && std::strcmp(path, wanted) == 0 && g_name.empty()) {
    g_parent = folder;
    g_name = path;
  }
  return made;
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  if (FailsAt("open") && folder == g_parent && g_name == path) return SwapAndFail();
  if (FailsAt("open-kept") && folder == g_parent && g_name == path) {
    g_parent = -1;
    errno = EMFILE;
    return -1;
  }
  using Open = int (*)(int, const char*, int, ...);
  static const Open library = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "openat"));
  return library(folder, path, flags, mode);
}

namespace {

int Control(const char* symbol, int fd, int command, void* argument) {
  if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && FailsAt("dup")) return SwapAndFail();
  using Fcntl = int (*)(int, int, ...);
  const Fcntl library = reinterpret_cast<Fcntl>(dlsym(RTLD_NEXT, symbol));
  return library(fd, command, argument);
}

}  // namespace

extern "C" int fcntl(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  return Control("fcntl", fd, command, argument);
}

extern "C" int fcntl64(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  return Control("fcntl64", fd, command, argument);
}

extern "C" int dup(int fd) {
  if (FailsAt("dup")) return SwapAndFail();
  using Dup = int (*)(int);
  static const Dup library = reinterpret_cast<Dup>(dlsym(RTLD_NEXT, "dup"));
  return library(fd);
}

extern "C" int dup3(int fd, int to, int flags) {
  if (FailsAt("dup")) return SwapAndFail();
  using Dup3 = int (*)(int, int, int);
  static const Dup3 library = reinterpret_cast<Dup3>(dlsym(RTLD_NEXT, "dup3"));
  return library(fd, to, flags);
}

namespace {

// The errno every removal of the folder KT_MADE_NAME fails with (0: none
// fails), and whether one has failed.
int RemovalFailure() {
  const char* asked = std::getenv("KT_FAIL_AT");
  if (asked == nullptr) return 0;
  if (std::strcmp(asked, "rmdir-busy") == 0) return EBUSY;
  if (std::strcmp(asked, "rmdir-denied") == 0) return EACCES;
  return 0;
}
bool g_removalFailed = false;

bool IsMadeName(const char* path) {
  const char* wanted = std::getenv("KT_MADE_NAME");
  return wanted != nullptr && path != nullptr && std::strcmp(path, wanted) == 0;
}

}  // namespace

extern "C" int fstatat(int folder, const char* path, struct stat* status, int flags) {
  using Look = int (*)(int, const char*, struct stat*, int);
  static const Look library = reinterpret_cast<Look>(dlsym(RTLD_NEXT, "fstatat"));
  if (g_removalFailed && IsMadeName(path) && RemovalFailure() == EACCES) {
    errno = EACCES;
    return -1;
  }
  const int looked = library(folder, path, status, flags);
  // A mount's root: another device.
  if (looked == 0 && g_removalFailed && IsMadeName(path)) status->st_dev += 1;
  return looked;
}

extern "C" int unlinkat(int folder, const char* path, int flags) {
  const char* asked = std::getenv("KT_FAIL_AT");
  const std::size_t length = std::strlen(path);
  if ((flags & AT_REMOVEDIR) != 0 && RemovalFailure() != 0 && IsMadeName(path)) {
    g_removalFailed = true;
    errno = RemovalFailure();
    return -1;
  }
  if (asked != nullptr && std::strcmp(asked, "unlink-tmp") == 0 && flags == 0 && length > 4 &&
      std::strcmp(path + length - 4, ".tmp") == 0) {
    errno = EIO;
    return -1;
  }
  using Unlink = int (*)(int, const char*, int);
  static const Unlink library = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlinkat"));
  return library(folder, path, flags);
}
