// Runs one command as a child process, its standard output sent to
// /dev/null, and prints one line on standard output:
//
//   WALL_US CPU_US PEAK_KB USER_US SYSTEM_US MINOR_FAULTS
//
// the wall time on the monotonic clock from start to reaped child, the
// child's user plus system time, its peak resident set, then the user and
// system times apart and its minor page faults, all as the kernel reports
// them for that child (for bench/growth_bench.sh). System time is mostly
// the first touch of fresh memory, whose cost per page moves with the
// host; the fault count says how many pages were touched.
//
//   run_timed COMMAND [ARG...]
//
// Exit status 0 when the command exits 0; otherwise a one-line error on
// standard error and status 1 (2 for a usage error).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

std::int64_t Microseconds(const timeval& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + static_cast<std::int64_t>(t.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: run_timed COMMAND [ARG...]\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0) {
    std::fprintf(stderr, "run_timed: cannot prepare the child's output\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[1], &actions, nullptr, argv + 1, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "run_timed: cannot run %s: %s\n", argv[1], std::strerror(spawned));
    return 1;
  }
  int status = 0;
  rusage usage{};
  pid_t reaped = 0;
  do {
    reaped = wait4(child, &status, 0, &usage);
  } while (reaped < 0 && errno == EINTR);
  const auto end = std::chrono::steady_clock::now();
  if (reaped < 0) {
    std::fprintf(stderr, "run_timed: cannot wait for %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "run_timed: %s ended by signal %d\n", argv[1], WTERMSIG(status));
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run_timed: %s exited with status %d\n", argv[1], WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 1;
  }
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(end - start).count();
  const std::int64_t user = Microseconds(usage.ru_utime);
  const std::int64_t system = Microseconds(usage.ru_stime);
  std::printf("%lld %lld %ld %lld %lld %ld\n", static_cast<long long>(wall), static_cast<long long>(user + system),
              usage.ru_maxrss, static_cast<long long>(user), static_cast<long long>(system), usage.ru_minflt);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
