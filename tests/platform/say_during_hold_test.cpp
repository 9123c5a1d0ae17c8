// A line said while the interruption signals are held (SayDuringHold): it
// reaches the reader of its descriptor, and where the descriptor has no
// room the wait lets a signal through, never spinning and never blocking
// in a write with the signals held. Each case runs in a forked child,
// where the hold and the signal stay.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/path_walk.h"
#include "platform/temporary_files.h"
#include "support/child_process.h"
#include "support/full_descriptor.h"
#include "support/temp_folder.h"

namespace KT::Platform {
namespace {

// Another writer between the look and the write: once armed with a
// descriptor of a terminal, the first look that answers room (poll) is
// followed by filling the terminal through that descriptor.
int g_fillAfterLook = -1;

}  // namespace
}  // namespace KT::Platform

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  using Poll = int (*)(struct pollfd*, nfds_t, int);
  static const Poll library = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
  const int ready = library(fds, count, timeout);
  if (KT::Platform::g_fillAfterLook >= 0 && ready > 0) {
    const int other = KT::Platform::g_fillAfterLook;
    KT::Platform::g_fillAfterLook = -1;
    KT::Testing::FillUntilFull(other);
  }
  return ready;
}

namespace KT::Platform {
namespace {

using KT::Testing::FillUntilFull;
using KT::Testing::ForkedEnd;
using KT::Testing::RunForked;
using KT::Testing::Sleeping;
using KT::Testing::TempFolder;

// A pseudo-terminal: its master (the reader's side, which the test holds
// and never reads unless asked) and its other end, the terminal a program
// writes to.
struct Terminal {
  UniqueDescriptor master;
  UniqueDescriptor terminal;
  std::string name;

  Terminal() {
    master.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.Valid() || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0) return;
    const char* path = ptsname(master.Get());
    if (path == nullptr) return;
    name = path;
    terminal.Reset(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
  }
  bool Valid() const { return terminal.Valid(); }
  // Another descriptor of the terminal, of its own description.
  UniqueDescriptor Another() const { return UniqueDescriptor(open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)); }
};

// An event counter set not to block, brought to the last count at which
// its look still answers room: any write of a line's 8 bytes (a count
// that would pass the limit) then answers EAGAIN, however often asked.
UniqueDescriptor CounterAtItsLimit() {
  UniqueDescriptor counter(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  const std::uint64_t nearlyFull = 0xFFFFFFFFFFFFFFFDull;
  if (counter.Valid() && write(counter.Get(), &nearlyFull, sizeof nearlyFull) != sizeof nearlyFull) counter.Reset();
  return counter;
}

// What the parent saw of a child that said a line with the signals held
// on a descriptor without room, and was sent a signal once it waited.
struct HeldWait {
  bool ended = false;       // it ended within 5 s of the signal
  int signal = 0;           // the signal that ended it
  double cpuSeconds = 0;    // its user and system time
  double wallSeconds = 0;   // from its start to its end
};

// Forks a child that holds the interruption signals, arms `fillAfterLook`
// and says `line` on `fd`. Once the child sleeps (or after 3 s), and half
// a second more, so that a child that looks and writes again and again
// without waiting would spend about that much CPU time, `signal` is sent.
HeldWait SayWhileHeldThenSignal(int fd, const std::string& line, int signal, int closeInChild = -1,
                                int fillAfterLook = -1) {
  HeldWait seen;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return seen;
  if (child == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (const int s : kInterruptionSignals) std::signal(s, SIG_DFL);
    if (closeInChild >= 0) close(closeInChild);
    const HeldInterruptions held;
    g_fillAfterLook = fillAfterLook;
    const int answer = SayDuringHold(fd, line);
    _exit(answer == 0 ? 0 : 1);
  }
  for (int tries = 0; tries < 300 && !Sleeping(child); ++tries) usleep(10000);
  usleep(500000);
  kill(child, signal);
  int status = 0;
  rusage use{};
  pid_t ended = 0;
  for (int tries = 0; tries < 500 && (ended = wait4(child, &status, WNOHANG, &use)) == 0; ++tries) usleep(10000);
  seen.ended = ended == child;
  if (!seen.ended) {
    kill(child, SIGKILL);
    wait4(child, &status, 0, &use);
  }
  seen.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  seen.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  seen.cpuSeconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                    static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  return seen;
}

// A descriptor whose reader has stopped reading, in each form a line said
// during a hold meets: the child waits for room with the signals let
// through, so the signal sent meanwhile ends it as it would anywhere;
// and it waits asleep, not looking and writing again at once for ever
// (its CPU time far below the time it waited). Each row: the descriptor,
// the line, and the signal sent.
TEST(SayDuringHold, WaitsForRoomAsleepAndLetsASignalThrough) {
  enum class Kind {
    kFullPipe,                // a pipe nobody reads, full
    kFullTerminal,            // a terminal whose reader has stopped reading, full
    kTerminalShortOfTheLine,  // a terminal nobody reads with room for part of the line
    kFullNonBlockingTerminal, // full, its description set not to block by another process sharing it
    kCounterAtItsLimit,       // set not to block; its look answers room, its write EAGAIN
    kFilledAfterTheLook,      // a terminal another writer fills between the look and the write
  };
  struct Row {
    const char* name;
    Kind kind;
    std::string line;
    int signal;
  };
  const Row rows[] = {
      {"full pipe", Kind::kFullPipe, "line\n", SIGTERM},
      {"full terminal", Kind::kFullTerminal, "line\n", SIGINT},
      {"terminal with room for part of the line", Kind::kTerminalShortOfTheLine, std::string(65536, 'l').append(1, '\n'),
       SIGHUP},
      {"full terminal set not to block", Kind::kFullNonBlockingTerminal, "line\n", SIGTERM},
      {"event counter at its limit", Kind::kCounterAtItsLimit, "counted\n", SIGINT},
      {"terminal filled between the look and the write", Kind::kFilledAfterTheLook, "line\n", SIGTERM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Terminal terminal;
    UniqueDescriptor pipeRead;
    UniqueDescriptor target;
    UniqueDescriptor other;
    int closeInChild = -1;
    switch (row.kind) {
      case Kind::kFullPipe: {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        pipeRead.Reset(ends[0]);
        target.Reset(ends[1]);
        FillUntilFull(target.Get());
        break;
      }
      case Kind::kCounterAtItsLimit:
        target = CounterAtItsLimit();
        ASSERT_TRUE(target.Valid());
        break;
      default:
        ASSERT_TRUE(terminal.Valid());
        target.Reset(terminal.terminal.Release());
        closeInChild = terminal.master.Get();
        if (row.kind == Kind::kFullTerminal || row.kind == Kind::kFullNonBlockingTerminal) {
          FillUntilFull(target.Get());
        }
        if (row.kind == Kind::kFullNonBlockingTerminal) {
          ASSERT_EQ(fcntl(target.Get(), F_SETFL, fcntl(target.Get(), F_GETFL) | O_NONBLOCK), 0);
        }
        if (row.kind == Kind::kFilledAfterTheLook) {
          other = terminal.Another();
          ASSERT_TRUE(other.Valid());
        }
        break;
    }
    const HeldWait seen =
        SayWhileHeldThenSignal(target.Get(), row.line, row.signal, closeInChild, other.Valid() ? other.Get() : -1);
    EXPECT_TRUE(seen.ended) << "the child still waits with the signal held 5 s after it was sent";
    EXPECT_EQ(seen.signal, row.signal);
    EXPECT_LT(seen.cpuSeconds * 5, seen.wallSeconds)
        << "CPU " << seen.cpuSeconds << " s in a wait of " << seen.wallSeconds << " s";
  }
}

// A line said during a hold goes whole to the reader of what its
// descriptor is open on: a terminal (the line's end as the terminal turns
// it, CR LF), one whose description is set not to block, a terminal's
// master (the line reaches the terminal's own reader: a second open of the
// master would make another terminal, whose reader is no one), a FIFO by
// its name, an event counter (its 8 bytes, the count). Each row: the
// descriptor, the line, and what its reader then finds.
TEST(SayDuringHold, ALineReachesTheReaderOfItsDescriptor) {
  enum class Kind { kTerminal, kNonBlockingTerminal, kTerminalMaster, kFifo, kCounter };
  struct Row {
    const char* name;
    Kind kind;
    const char* line;
    const char* found;
  };
  const Row rows[] = {
      {"terminal", Kind::kTerminal, "line\n", "line\r\n"},
      {"terminal set not to block", Kind::kNonBlockingTerminal, "line\n", "line\r\n"},
      {"terminal's master", Kind::kTerminalMaster, "line\n", "line\n"},
      {"FIFO", Kind::kFifo, "line\n", "line\n"},
      {"event counter", Kind::kCounter, "counted\n", "counted\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Terminal terminal;
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    UniqueDescriptor target;
    UniqueDescriptor reader;
    switch (row.kind) {
      case Kind::kTerminal:
      case Kind::kNonBlockingTerminal:
        ASSERT_TRUE(terminal.Valid());
        target.Reset(terminal.terminal.Release());
        reader.Reset(terminal.master.Release());
        if (row.kind == Kind::kNonBlockingTerminal) {
          ASSERT_EQ(fcntl(target.Get(), F_SETFL, fcntl(target.Get(), F_GETFL) | O_NONBLOCK), 0);
        }
        break;
      case Kind::kTerminalMaster:
        ASSERT_TRUE(terminal.Valid());
        target.Reset(terminal.master.Release());
        reader.Reset(terminal.terminal.Release());
        break;
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(dir.Native("f").c_str(), 0600), 0);
        reader.Reset(open(dir.Native("f").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        target.Reset(open(dir.Native("f").c_str(), O_WRONLY | O_CLOEXEC));
        break;
      case Kind::kCounter:
        target.Reset(eventfd(0, EFD_CLOEXEC));
        reader.Reset(dup(target.Get()));
        break;
    }
    ASSERT_TRUE(target.Valid());
    ASSERT_TRUE(reader.Valid());
    const ForkedEnd end = RunForked([&] {
      alarm(5);
      const HeldInterruptions held;
      return SayDuringHold(target.Get(), row.line) == 0 ? 0 : 1;
    });
    EXPECT_TRUE(end.exited) << "ended by signal " << end.signal;
    EXPECT_EQ(end.status, 0);
    pollfd ready{reader.Get(), POLLIN, 0};
    std::string found;
    char got[64] = {};
    while (found.size() < std::strlen(row.found) && poll(&ready, 1, 1000) == 1) {
      const ssize_t n = read(reader.Get(), got, sizeof got);
      if (n <= 0) break;
      found.append(got, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(found, row.found);
  }
}

// A line said during a hold on a descriptor of /dev/tty reaches the
// terminal that descriptor was opened on, never the terminal a second open
// of /dev/tty would reach now. A child takes terminal A as its controlling
// terminal and opens /dev/tty; its own child, in a session of its own
// whose controlling terminal is B, says the line through that descriptor.
// A's reader finds the line (its end as the terminal turns it), B's
// nothing.
TEST(SayDuringHold, ALineOnTheControllingTerminalReachesTheTerminalItWasOpenedOn) {
  Terminal first;
  Terminal second;
  ASSERT_TRUE(first.Valid());
  ASSERT_TRUE(second.Valid());
  const ForkedEnd end = RunForked([&] {
    alarm(5);
    if (setsid() < 0 || ioctl(first.terminal.Get(), TIOCSCTTY, 0) != 0) return 10;
    const UniqueDescriptor controlling(open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!controlling.Valid()) return 11;
    const ForkedEnd inner = RunForked([&] {
      if (setsid() < 0 || ioctl(second.terminal.Get(), TIOCSCTTY, 0) != 0) return 12;
      const HeldInterruptions held;
      return SayDuringHold(controlling.Get(), "line\n") == 0 ? 0 : 1;
    });
    return inner.exited ? inner.status : 13;
  });
  EXPECT_TRUE(end.exited) << "ended by signal " << end.signal;
  EXPECT_EQ(end.status, 0);
  const auto heard = [](int master) {
    std::string found;
    char got[64] = {};
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 300) == 1) {
      const ssize_t n = read(master, got, sizeof got);
      if (n <= 0) break;
      found.append(got, static_cast<std::size_t>(n));
    }
    return found;
  };
  EXPECT_EQ(heard(first.master.Get()), "line\r\n");
  EXPECT_EQ(heard(second.master.Get()), "");
}

}  // namespace
}  // namespace KT::Platform
