// Runs a piece of a test in a forked child: where it sends signals, sets
// limits or drops privileges, so that none of it reaches the test program.
#pragma once

#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace KT::Testing {

// The user a test that runs as root becomes to be "a user who cannot write
// it" (and its group).
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

// How a child ended.
struct ForkedEnd {
  bool exited = false;
  int status = -1;  // the exit status, when it exited
  int signal = 0;   // the signal that ended it, when one did
};

// Becomes kUnprivilegedUser when running as root (groups, group, then
// user). False when the process is still root afterwards.
inline bool DropRootPrivileges() {
  if (geteuid() != 0) return true;
  if (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedGroup) != 0 || setuid(kUnprivilegedUser) != 0) return false;
  return geteuid() != 0;
}

// Becomes `user`, with the group of the same number and no other groups,
// from root (a user needs no name for this). True when the process is
// `user` afterwards (at once when it already was).
inline bool BecomeUser(uid_t user) {
  if (geteuid() == user) return true;
  return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(user)) == 0 && setuid(user) == 0 &&
         geteuid() == user;
}

// Waits for the child `pid` (a failed fork's -1 too) and answers how it
// ended.
inline ForkedEnd WaitForChild(pid_t pid) {
  ForkedEnd end;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return end;
  end.exited = WIFEXITED(status);
  end.status = end.exited ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return end;
}

// Limits the process's address space to what it holds now plus `more`
// bytes (in a forked child: the limit stays with the process). False when
// the limit could not be set.
inline bool LimitAddressSpaceToHeldPlus(rlim_t more) {
  unsigned long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + more;
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

// The blocks TakeAllHeapMemory took, each holding the one before.
inline void* volatile takenHeapBlocks = nullptr;

// Takes, and keeps, every block the C heap can still hand out, so that the
// next allocation of any size fails. Under an address-space limit the heap
// cannot grow, but it may still hold free blocks that earlier frees left,
// some in caches of one size kept by the calling thread: the blocks are
// asked for from large to small, every size class down to the smallest.
// Call it on the thread whose allocations must fail, in a child that ends
// soon after (nothing is given back). With `smallest`, only blocks of at
// least that size are taken: an allocation that large fails, smaller ones
// may still be had.
inline void TakeAllHeapMemory(std::size_t smallest = sizeof(void*)) {
  void* taken = nullptr;
  const auto takeAll = [&taken](std::size_t size) {
    while (void* block = std::malloc(size)) {
      // Each block holds the one before, and the last is kept in a
      // volatile: no allocation may be dropped as unused.
      *static_cast<void**>(block) = taken;
      taken = block;
    }
  };
  for (std::size_t size = std::size_t{1} << 24; size > 4096 && size >= smallest; size /= 2) takeAll(size);
  for (std::size_t size = 4096; size >= sizeof(void*) && size >= smallest; size -= 8) takeAll(size);
  takenHeapBlocks = taken;
}

// Runs `body` on a new thread whose stack is `stackBytes` long, waits for
// it and answers `body`'s answer (-1 when no thread could be started).
// A small stack makes a test that should run in bounded stack fail at
// once, on any build, when it does not.
inline int RunOnThread(std::size_t stackBytes, const std::function<int()>& body) {
  struct Run {
    const std::function<int()>* body;
    int status;
  } run{&body, -1};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return -1;
  pthread_t thread{};
  const bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                       pthread_create(
                           &thread, &attributes,
                           [](void* argument) -> void* {
                             Run& r = *static_cast<Run*>(argument);
                             r.status = (*r.body)();
                             return nullptr;
                           },
                           &run) == 0;
  pthread_attr_destroy(&attributes);
  if (!started || pthread_join(thread, nullptr) != 0) return -1;
  return run.status;
}

// Runs `body` in a child process (no core files) and answers how the child
// ended; `body`'s answer is the exit status.
inline ForkedEnd RunForked(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  return WaitForChild(pid);
}

// How a watched child ended (RunForkedWatched): as RunForked tells it, and
// whether the parent ended it for its memory or its time.
struct WatchedEnd {
  ForkedEnd end;
  bool outgrown = false;  // its resident memory passed the bound
  bool overtime = false;  // it ran past the bound in time
};

// Runs `body` as RunForked does while the parent watches the child every
// few milliseconds: one whose resident memory grows more than `moreBytes`
// past what it held when it started, or that runs longer than
// `milliseconds`, is ended with SIGKILL, and the answer says which. A
// test of a read that must stop early fails so at once, on any build,
// instead of taking the machine's memory or waiting for an alarm.
inline WatchedEnd RunForkedWatched(std::size_t moreBytes, long milliseconds, const std::function<int()>& body) {
  const auto resident = [](pid_t pid) -> unsigned long {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    unsigned long size = 0;
    unsigned long pages = 0;
    std::FILE* statm = std::fopen(path, "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%lu %lu", &size, &pages) != 2) pages = 0;
    std::fclose(statm);
    return pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
  };
  WatchedEnd watched;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  if (pid < 0) return watched;
  const unsigned long start = resident(pid);
  constexpr long kStepMilliseconds = 5;
  for (long waited = 0;; waited += kStepMilliseconds) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      watched.end.exited = WIFEXITED(status);
      watched.end.status = watched.end.exited ? WEXITSTATUS(status) : -1;
      watched.end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      return watched;
    }
    const unsigned long now = resident(pid);
    watched.outgrown = now > start && now - start > moreBytes;
    watched.overtime = waited > milliseconds;
    if (watched.outgrown || watched.overtime) {
      kill(pid, SIGKILL);
      watched.end = WaitForChild(pid);
      return watched;
    }
    usleep(kStepMilliseconds * 1000);
  }
}

}  // namespace KT::Testing
