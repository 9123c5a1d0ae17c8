// Runs a command and fails when its peak resident memory passes a bound:
// the memory tests of the drn tool's big-input paths.
//
//   peak_memory [--times FILE FACTOR] [--mb N] [--as-limit-mb N] [--exit N] -- COMMAND ARGS...
//
// The bound is FACTOR x the size of FILE and/or N megabytes (both when both
// are given). --as-limit-mb runs the command with its address space limited
// to N MB (setrlimit RLIMIT_AS). The command's standard output goes to
// /dev/null; its standard error is passed on. The test passes when the
// command ends with the expected exit status (0 unless --exit says
// otherwise) within the bound. Prints the peak (the child's ru_maxrss) and
// the bound, then "within the bound" when the test passes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: peak_memory [--times FILE FACTOR] [--mb N] [--as-limit-mb N] [--exit N] -- COMMAND ARGS...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double boundMb = -1.0;
  long asLimitMb = 0;
  int expectedExit = 0;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string option = argv[i];
    if (option == "--times" && i + 2 < argc) {
      struct stat info {};
      if (stat(argv[i + 1], &info) != 0) {
        std::fprintf(stderr, "peak_memory: cannot read the size of %s\n", argv[i + 1]);
        return 2;
      }
      const double bound = std::atof(argv[i + 2]) * static_cast<double>(info.st_size) / 1e6;
      boundMb = boundMb < 0.0 ? bound : std::min(boundMb, bound);
      i += 2;
    } else if (option == "--mb" && i + 1 < argc) {
      const double bound = std::atof(argv[++i]);
      boundMb = boundMb < 0.0 ? bound : std::min(boundMb, bound);
    } else if (option == "--as-limit-mb" && i + 1 < argc) {
      asLimitMb = std::atol(argv[++i]);
    } else if (option == "--exit" && i + 1 < argc) {
      expectedExit = std::atoi(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (i + 1 >= argc || boundMb < 0.0) return Usage();
  char** command = argv + i + 1;

  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("peak_memory: fork");
    return 2;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(127);
    if (asLimitMb > 0) {
      const rlimit limit{static_cast<rlim_t>(asLimitMb) << 20, static_cast<rlim_t>(asLimitMb) << 20};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    execv(command[0], command);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    std::perror("peak_memory: waitpid");
    return 2;
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const double peakMb = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
  std::printf("peak %.1f MB, bound %.1f MB\n", peakMb, boundMb);
  if (!WIFEXITED(status)) {
    std::printf("the command did not exit (status 0x%x)\n", static_cast<unsigned>(status));
    return 1;
  }
  if (WEXITSTATUS(status) != expectedExit) {
    std::printf("the command exited with %d, not %d\n", WEXITSTATUS(status), expectedExit);
    return 1;
  }
  if (peakMb > boundMb) {
    std::printf("over the bound\n");
    return 1;
  }
  std::printf("within the bound\n");
  return 0;
}
