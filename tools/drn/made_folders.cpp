#include "tools/drn/made_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_walk.h"
#include "platform/temporary_files.h"
#include "tools/drn/test_hold.h"

namespace drn {

namespace {

constexpr const auto& kInterruptions = KT::Platform::kInterruptionSignals;
constexpr int kInterruptionCount = sizeof kInterruptions / sizeof kInterruptions[0];
// A path shorter than PATH_MAX names at most this many folders.
constexpr std::size_t kMaxSteps = PATH_MAX / 2;

// One folder on the way from the base to OUT_FOLDER.
struct Step {
  std::size_t nameAt = 0;  // its name in Record::names
  bool made = false;       // false: there already, or put there by another process
  dev_t device = 0;
  ino_t inode = 0;
};

// What the interruption handler reads, in storage of its own: a step is
// written whole before `count` publishes it, and nothing is allocated.
struct Record {
  int base = -1;  // the nearest folder on the way that existed, held open
  char names[PATH_MAX] = {};
  std::size_t namesUsed = 0;
  Step steps[kMaxSteps];
  std::atomic<int> count{0};
};
Record g_record;
// Set while folders are recorded; whoever clears it (the handler or
// TakeBack) takes them back, once.
std::atomic<bool> g_armed{false};
// One export records at a time.
std::atomic<bool> g_inUse{false};
// What each interruption did before this handler took it over.
struct sigaction g_previous[kInterruptionCount];
bool g_installed[kInterruptionCount] = {};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler reads the record without a lock");

bool IsStep(const struct stat& status, const Step& step) {
  return status.st_dev == step.device && status.st_ino == step.inode;
}

const char* NameOf(const Step& step) { return g_record.names + step.nameAt; }

// Opens the folder of `step` in `parent` to walk through: without following
// a link when the export made it (a link there was put by someone else).
int OpenStep(int parent, const Step& step) {
  return openat(parent, NameOf(step), O_PATH | O_DIRECTORY | O_CLOEXEC | (step.made ? O_NOFOLLOW : 0));
}

// Removes the recorded folders that are still where they were made, empty
// and the same, innermost first. Down from the base one name at a time
// while each leads to the folder recorded; then up again through "..",
// each parent checked to be the folder recorded before it, each name to
// still be the folder made. At most three descriptors are open: the base,
// a folder and its parent. Async-signal-safe (openat, fstat, fstatat,
// unlinkat, close); `mayHold` only on the main path.
void TakeBackRecorded(bool mayHold) {
  const int base = g_record.base;
  const int count = g_record.count.load(std::memory_order_acquire);
  if (base < 0) return;
  int folder = base;
  int reached = 0;
  for (; reached < count; ++reached) {
    const Step& step = g_record.steps[reached];
    const int next = OpenStep(folder, step);
    if (next < 0) break;
    struct stat status {};
    if (fstat(next, &status) != 0 || !IsStep(status, step)) {
      close(next);
      break;
    }
    if (folder != base) close(folder);
    folder = next;
  }
  for (int k = reached - 1; k >= 0; --k) {
    const Step& step = g_record.steps[k];
    // Nothing outside a folder the export did not make is taken back: it
    // holds that folder.
    if (!step.made) break;
    int parent = base;
    if (k > 0) {
      parent = openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      struct stat status {};
      if (parent >= 0 && (fstat(parent, &status) != 0 || !IsStep(status, g_record.steps[k - 1]))) {
        close(parent);
        parent = -1;
      }
      if (parent < 0) break;
    }
    struct stat status {};
    const bool removed = fstatat(parent, NameOf(step), &status, AT_SYMLINK_NOFOLLOW) == 0 && IsStep(status, step) &&
                         unlinkat(parent, NameOf(step), AT_REMOVEDIR) == 0;
    close(folder);
    folder = parent;
    if (!removed) break;
    if (mayHold) HoldAt("took-back");
  }
  if (folder != base) close(folder);
}

int IndexOf(int signal) {
  for (int i = 0; i < kInterruptionCount; ++i) {
    if (kInterruptions[i] == signal) return i;
  }
  return -1;
}

bool IsDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Runs inside a signal handler: only sigaction, raise and what
// TakeBackRecorded calls, which are async-signal-safe; nothing allocated.
// The handler that was there runs first: the safe writer's removes its
// temporary files (a folder holding one is not empty), resets the signal
// to its default and raises it again. When the signal is then to end the
// process, the folders go, and the process ends as the signal would have.
extern "C" void TakeBackAndEnd(int signal, siginfo_t* info, void* context) {
  const int savedError = errno;
  const int index = IndexOf(signal);
  if (index >= 0) {
    const struct sigaction& previous = g_previous[index];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
    }
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    if (IsDefault(previous) || IsDefault(now)) {
      if (g_armed.exchange(false)) TakeBackRecorded(false);
      KT::Platform::RaiseAtDefaultAction(signal);
    }
  }
  errno = savedError;
}

// Takes over each interruption the process does not ignore, after the
// safe writer has taken it over (its handler goes only over a default
// action), so that the writer's runs first.
void InstallHandlers() {
  KT::Platform::InstallInterruptionHandlers();
  for (int i = 0; i < kInterruptionCount; ++i) {
    struct sigaction current {};
    if (sigaction(kInterruptions[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
    g_previous[i] = current;
    struct sigaction ours {};
    ours.sa_sigaction = TakeBackAndEnd;
    ours.sa_flags = SA_SIGINFO;
    sigemptyset(&ours.sa_mask);
    for (const int other : kInterruptions) sigaddset(&ours.sa_mask, other);
    g_installed[i] = sigaction(kInterruptions[i], &ours, nullptr) == 0;
  }
}

void RestoreHandlers() {
  for (int i = 0; i < kInterruptionCount; ++i) {
    if (g_installed[i]) sigaction(kInterruptions[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

// Holds the interruptions back (the writer's one hold): a folder made is
// recorded before a handler can look for it, and the handler never takes
// back what the main path is taking back.
using KT::Platform::HeldInterruptions;

timespec Now(clockid_t clock) {
  timespec now {};
  clock_gettime(clock, &now);
  return now;
}

// Whether `time` lies between `from` and `to`. A file system that keeps
// whole seconds (or two) stamps a folder up to that much before `from`.
bool Within(const statx_timestamp& time, const timespec& from, const timespec& to) {
  const auto seconds = static_cast<long long>(time.tv_sec);
  const bool afterFrom = time.tv_nsec == 0 ? seconds + 2 > from.tv_sec
                                           : seconds > from.tv_sec || (seconds == from.tv_sec && time.tv_nsec >= from.tv_nsec);
  const bool beforeTo = seconds < to.tv_sec || (seconds == to.tv_sec && time.tv_nsec <= to.tv_nsec);
  return afterFrom && beforeTo;
}

// Whether the folder opened as `folder` holds nothing. One its maker may
// not list (a umask without the owner's read right) is judged by its
// links alone.
bool HoldsNothing(int folder) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return errno == EACCES;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = readdir(entries)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(entries);
  return empty;
}

// Whether the folder opened as `folder` (not through a link) is the one
// this process's mkdirat made between `before` and `after`: a folder of
// this user, without subfolders or entries, born in that time (its birth
// time; its change time where the file system keeps none, which a rename
// sets). A folder moved in, or made by another process once this one's
// was moved away, fails one of these unless it was made within the same
// tick of the clock by this user.
bool IsTheFolderMade(int folder, const timespec& before, const timespec& after) {
  struct statx status {};
  if (statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) return false;
  if (!S_ISDIR(status.stx_mode) || status.stx_uid != geteuid() || status.stx_nlink > 2) return false;
  const statx_timestamp& born = (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_ctime;
  return Within(born, before, after) && HoldsNothing(folder);
}

}  // namespace

MadeFolders::~MadeFolders() { TakeBack(); }

bool MadeFolders::Make(const std::string& out, int& error, std::string& at) {
  // The paths of the folders to make, innermost first.
  std::vector<std::string> missing;
  std::string existing = out;
  for (;;) {
    struct stat status {};
    if (stat(existing.c_str(), &status) == 0) break;
    if (errno != ENOENT) {
      error = errno;
      at = existing;
      return false;
    }
    const std::string parent = KT::Platform::NativeFolderOf(existing);
    if (parent == existing) break;
    missing.push_back(existing);
    existing = parent;
  }
  if (!missing.empty()) {
    if (out.size() >= PATH_MAX) {
      error = ENAMETOOLONG;
      at = out;
      return false;
    }
    if (g_inUse.exchange(true)) {
      error = EBUSY;
      at = out;
      return false;
    }
    recording_ = true;
    g_record.count.store(0, std::memory_order_release);
    g_record.namesUsed = 0;
    // Reached as a write reaches it: a link that a write would refuse
    // (another user's in a shared sticky folder) leads no folder to be made
    // where it points.
    KT::Platform::WalkedPath walked;
    const int walkError = KT::Platform::WalkPath(existing + "/", walked);
    g_record.base = walkError == 0 ? walked.folder.Release() : -1;
    if (g_record.base < 0) {
      error = walkError != 0 ? walkError : ENOTDIR;
      at = existing;
      return false;
    }
    InstallHandlers();
    g_armed.store(true);
    const int base = g_record.base;
    int parent = base;
    bool failed = false;
    for (auto path = missing.rbegin(); path != missing.rend() && !failed; ++path) {
      const std::size_t slash = path->rfind('/');
      const std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
      const HeldInterruptions held;
      HoldAt("make");
      const timespec before = Now(CLOCK_REALTIME_COARSE);
      const bool madeHere = mkdirat(parent, name.c_str(), 0777) == 0;
      if (!madeHere && errno != EEXIST) {
        error = errno;
        at = *path;
        failed = true;
        break;
      }
      HoldAt("mkdir");
      const timespec after = Now(CLOCK_REALTIME);
      HoldAt("made");
      int folder = -1;
      if (madeHere) {
        folder = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0 && !IsTheFolderMade(folder, before, after)) {
          close(folder);
          folder = -1;
        }
      }
      const bool own = folder >= 0;
      // Not the folder made (made at the same moment by another process,
      // or put in place of this one's): walked through as a folder that
      // was there, as the path reads.
      if (!own) folder = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      struct stat status {};
      if (folder < 0 || fstat(folder, &status) != 0) {
        // What stands there is no folder (a file, a link to nothing), or
        // the folder just made has gone again.
        error = errno == ENOENT && !madeHere ? ENOTDIR : errno;
        at = *path;
        if (folder >= 0) close(folder);
        failed = true;
        break;
      }
      const int index = g_record.count.load(std::memory_order_relaxed);
      Step& step = g_record.steps[index];
      step.nameAt = g_record.namesUsed;
      step.made = own;
      step.device = status.st_dev;
      step.inode = status.st_ino;
      std::memcpy(g_record.names + g_record.namesUsed, name.c_str(), name.size() + 1);
      g_record.namesUsed += name.size() + 1;
      g_record.count.store(index + 1, std::memory_order_release);
      if (parent != base) close(parent);
      parent = folder;
    }
    if (parent != base) close(parent);
    if (failed) return false;
  }
  if (!KT::Platform::IsFolder(out)) {
    error = ENOTDIR;
    at = out;
    return false;
  }
  return true;
}

void MadeFolders::TakeBack() {
  if (!recording_) return;
  const HeldInterruptions held;
  if (g_armed.exchange(false)) TakeBackRecorded(true);
  RestoreHandlers();
  if (g_record.base >= 0) close(g_record.base);
  g_record.base = -1;
  g_record.count.store(0, std::memory_order_release);
  g_inUse.store(false);
  recording_ = false;
}

}  // namespace drn
