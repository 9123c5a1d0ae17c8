#include "platform/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_walk.h"

namespace KT::Platform {

namespace {

// Room left in a file name (255 bytes) for the temporary file's prefix,
// its marks and its suffix.
constexpr std::size_t kMaxTemporaryBase = 180;
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kHostDigits = 8;
constexpr std::size_t kBootDigits = 16;
constexpr std::size_t kSpaceDigits = 8;
constexpr std::size_t kHexDigits = 16;
// "HOST-BOOT-SPACE": what a process id needs beside it to name one process.
constexpr std::size_t kMarkSize = kHostDigits + 1 + kBootDigits + 1 + kSpaceDigits;

// The table the interruption handler reads. A slot is claimed (kFilling),
// its folder and name copied, and only then marked kHeld: the handler reads
// no slot that is being written.
constexpr int kSlots = 32;
constexpr std::size_t kSlotName = 256;
enum SlotState : int { kFree = 0, kFilling = 1, kHeld = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  int folder = -1;
  char name[kSlotName];
  // Its path as the write shows it, for the line that names it when it
  // cannot be removed (empty: the name alone).
  char shown[PATH_MAX];
  // The file the name was given to (TemporaryFileGuard::Identify): the
  // device first, then the file number, 0 until known.
  std::atomic<std::uint64_t> device{0};
  std::atomic<std::uint64_t> file{0};
};
Slot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the handler reads the slots without a lock");

// The folders that hold a temporary file that could not be removed, each
// with the error: written whole before the count that makes it seen.
constexpr int kLeftFolders = 16;
struct LeftFolder {
  std::atomic<std::uint64_t> device{0};
  std::atomic<std::uint64_t> file{0};
  std::atomic<int> error{0};
};
LeftFolder g_leftFolders[kLeftFolders];
std::atomic<int> g_leftClaimed{0};

// Remembers that `folder` holds a temporary file left for `error`.
// Async-signal-safe (fstat and atomics).
void NoteLeftIn(int folder, int error) {
  struct stat status {};
  if (error == 0 || error == ENOENT || fstat(folder, &status) != 0) return;
  const int at = g_leftClaimed.fetch_add(1, std::memory_order_acq_rel);
  if (at >= kLeftFolders) return;
  g_leftFolders[at].device.store(static_cast<std::uint64_t>(status.st_dev), std::memory_order_relaxed);
  g_leftFolders[at].file.store(static_cast<std::uint64_t>(status.st_ino), std::memory_order_relaxed);
  g_leftFolders[at].error.store(error, std::memory_order_release);
}

// Names the temporary file `shown` that the interruption handler could not
// remove for `error`, as a write that ends names it. Async-signal-safe: the
// line is put together in place and written once (when standard error
// takes it within a tenth of a second; the process ends either way).
void SayLeftFromHandler(const char* shown, int error) {
  char line[PIPE_BUF];
  std::size_t used = 0;
  const auto append = [&](const char* text) {
    for (; *text != '\0' && used + 1 < sizeof line; ++text) line[used++] = *text;
  };
  append("error: ");
  append(shown);
  append(": the temporary file of this write could not be removed: ");
  const char* reason = strerrordesc_np(error);
  append(reason != nullptr ? reason : "an error of the system");
  line[used++] = '\n';
  pollfd room{STDERR_FILENO, POLLOUT, 0};
  if (poll(&room, 1, 100) != 1 || (room.revents & POLLOUT) == 0) return;
  if (write(STDERR_FILENO, line, used) < 0) return;
}

// Runs inside a signal handler: only fstatat, geteuid, unlinkat, sigaction
// and raise, which are async-signal-safe, and no memory is allocated. A
// name is removed only while it leads to the file it was given to (once
// the file is renamed into place, another process may have put a file of
// its own under the freed name); before the guard has been told which
// file that is (a signal as the file is made), while it leads to an empty
// regular file of this process's user, as the one just made is: a file
// that took the name first (the make then fails) is another's.
extern "C" void RemoveTemporariesAndEnd(int signal) {
  const int savedError = errno;
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) != kHeld) continue;
    const std::uint64_t file = slot.file.load(std::memory_order_acquire);
    struct stat st {};
    if (fstatat(slot.folder, slot.name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool made = file != 0 ? static_cast<std::uint64_t>(st.st_ino) == file &&
                                      static_cast<std::uint64_t>(st.st_dev) ==
                                          slot.device.load(std::memory_order_relaxed)
                                : S_ISREG(st.st_mode) && st.st_size == 0 && st.st_uid == geteuid();
    if (made && unlinkat(slot.folder, slot.name, 0) != 0) {
      const int error = errno;
      NoteLeftIn(slot.folder, error);
      SayLeftFromHandler(slot.shown[0] != '\0' ? slot.shown : slot.name, error);
    }
  }
  RaiseAtDefaultAction(signal);
  errno = savedError;
}

// Takes over each signal the process leaves at its default.
void InstallHandlers() {
  for (const int signal : kInterruptionSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction ours {};
    ours.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&ours.sa_mask);
    for (const int other : kInterruptionSignals) sigaddset(&ours.sa_mask, other);
    sigaction(signal, &ours, nullptr);
  }
  IgnoreFileSizeSignal();
}

std::string TemporaryBase(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > kMaxTemporaryBase) base.resize(kMaxTemporaryBase);
  return base;
}

std::string InFolder(const std::string& folder, std::string_view name) {
  std::string path = folder == "/" ? "/" : folder + "/";
  return path.append(name);
}

std::uint32_t HashText(const char* text) {
  std::uint32_t hash = 2166136261u;
  for (const char* c = text; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  return hash;
}

// What tells the process that writes a temporary file, beside its id:
// "HOST-BOOT-SPACE", the machine (a hash of its host name), the boot (the
// first 16 digits of the kernel's random boot id) and the process-id
// namespace (its inode). A process id names one process only within one
// boot and one namespace of one machine: a folder may be shared with other
// machines, and with containers on this one whose processes this process
// cannot see. Empty when the boot or the namespace cannot be told: the
// temporaries of this process are then marked with zeros, and it removes
// none that others left.
const std::string& ProcessMark() {
  static const std::string mark = [] {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    std::string boot;
    if (std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
      char text[64] = {};
      if (std::fgets(text, sizeof text, file) != nullptr) {
        for (const char* c = text; *c != '\0' && boot.size() < kBootDigits; ++c) {
          if ((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')) boot.push_back(*c);
        }
      }
      std::fclose(file);
    }
    struct stat space {};
    if (boot.size() != kBootDigits || stat("/proc/self/ns/pid", &space) != 0) return std::string();
    const auto inode = static_cast<std::uint64_t>(space.st_ino);
    char text[64];
    std::snprintf(text, sizeof text, "%08x-%s-%08x", static_cast<unsigned>(HashText(name)), boot.c_str(),
                  static_cast<unsigned>((inode ^ (inode >> 32)) & 0xFFFFFFFFu));
    return std::string(text);
  }();
  return mark;
}

// The mark this process writes into its temporaries' names.
std::string WrittenMark() {
  const std::string& mark = ProcessMark();
  return mark.empty() ? std::string(kHostDigits, '0') + "-" + std::string(kBootDigits, '0') + "-" +
                            std::string(kSpaceDigits, '0')
                      : mark;
}

bool AllOf(std::string_view text, bool (*accept)(char)) {
  for (const char c : text) {
    if (!accept(c)) return false;
  }
  return !text.empty();
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f'); }

// The process id in a temporary file's "PID-HOST-BOOT-SPACE-HEX" part when
// HOST-BOOT-SPACE is this process's own mark: a process of this machine,
// this boot and this process-id namespace, which kill() can ask about. 0
// for any other mark or form, and for every name when this process's mark
// is not known.
pid_t ProcessOf(std::string_view middle) {
  const std::string& mark = ProcessMark();
  const std::size_t dash = middle.find('-');
  if (mark.empty() || dash == std::string_view::npos || dash > 9 ||
      middle.size() != dash + 1 + kMarkSize + 1 + kHexDigits) {
    return 0;
  }
  const std::string_view pid = middle.substr(0, dash);
  if (middle.substr(dash + 1, kMarkSize) != mark || middle[dash + 1 + kMarkSize] != '-' || !AllOf(pid, IsDecimal) ||
      !AllOf(middle.substr(dash + 2 + kMarkSize), IsHex)) {
    return 0;
  }
  long value = 0;
  for (const char c : pid) value = value * 10 + (c - '0');
  return static_cast<pid_t>(value);
}

}  // namespace

int RemoveTemporaryFile(int folder, const std::string& name) {
  if (unlinkat(folder, name.c_str(), 0) == 0) return 0;
  const int error = errno;
  NoteLeftIn(folder, error);
  return error;
}

int LeftTemporaryIn(std::uint64_t device, std::uint64_t file) {
  const int seen = std::min(g_leftClaimed.load(std::memory_order_acquire), kLeftFolders);
  for (int i = 0; i < seen; ++i) {
    const int error = g_leftFolders[i].error.load(std::memory_order_acquire);
    if (error != 0 && g_leftFolders[i].device.load(std::memory_order_relaxed) == device &&
        g_leftFolders[i].file.load(std::memory_order_relaxed) == file) {
      return error;
    }
  }
  return 0;
}

void RaiseAtDefaultAction(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
}

std::string MakeTemporaryFileName(const std::string& targetName) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t stamp = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t value = stamp ^ (counter++ * 0x9E3779B97F4A7C15ull);
  char middle[96];
  std::snprintf(middle, sizeof middle, ".%ld-%s-%016llx", static_cast<long>(getpid()), WrittenMark().c_str(),
                static_cast<unsigned long long>(value));
  // Appended piece by piece: GCC 12 warns falsely on a string inserted
  // before a temporary (operator+ with a literal first) in optimised builds.
  std::string name(".");
  name += TemporaryBase(targetName);
  name += middle;
  name += kSuffix;
  return name;
}

std::string MakeTemporaryName(const std::string& target) {
  return InFolder(NativeFolderOf(target), MakeTemporaryFileName(TemporaryBase(target)));
}

namespace {

// The temporaries of a folder as this process first listed it, by the base
// of their target: candidates for removal, whose process is asked about
// when their target is written.
using TemporariesByBase = std::unordered_map<std::string, std::vector<std::string>>;

std::mutex g_listedMutex;
// By the folder's identity (device, file number, birth time): a path may
// name another folder later, a folder's identity stays its own.
std::unordered_map<std::string, TemporariesByBase>& ListedFolders() {
  static std::unordered_map<std::string, TemporariesByBase> folders;
  return folders;
}

// Lists `folder` once: every name of a temporary file of this process's
// mark (".BASE.PID-HOST-BOOT-SPACE-HEX.tmp") whose process is not this one.
// False when the folder cannot be read.
bool ListTemporaries(int folder, TemporariesByBase& found) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return false;
  }
  const pid_t self = getpid();
  try {
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.size() <= 1 + kSuffix.size() || name[0] != '.' || name.substr(name.size() - kSuffix.size()) != kSuffix) {
        continue;
      }
      // The middle part holds no dot; the base before it may.
      const std::string_view body = name.substr(1, name.size() - 1 - kSuffix.size());
      const std::size_t dot = body.rfind('.');
      if (dot == std::string_view::npos || dot == 0) continue;
      const pid_t pid = ProcessOf(body.substr(dot + 1));
      if (pid <= 0 || pid == self) continue;
      found[std::string(body.substr(0, dot))].emplace_back(name);
    }
  } catch (...) {
    closedir(dir);
    throw;
  }
  closedir(dir);
  return true;
}

}  // namespace

void RemoveStaleTemporaries(int folder, const std::string& targetName) {
  // A folder is listed once per process, not once per file written to it:
  // a run that writes thousands of files into one folder would otherwise
  // read the whole folder for each. A temporary left behind in the folder
  // after that listing waits for the next process that writes its target.
  // Told by its device, file number and birth time (where the file system
  // keeps one): a number that a removed folder had may come back for a new
  // one, which was never listed.
  struct statx identity {};
  if (statx(folder, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_BTIME, &identity) != 0) return;
  const bool born = (identity.stx_mask & STATX_BTIME) != 0;
  char key[96];
  std::snprintf(key, sizeof key, "%x:%x:%llx:%lld.%u", identity.stx_dev_major, identity.stx_dev_minor,
                static_cast<unsigned long long>(identity.stx_ino),
                born ? static_cast<long long>(identity.stx_btime.tv_sec) : 0LL, born ? identity.stx_btime.tv_nsec : 0u);
  const std::string target = TemporaryBase(targetName);
  const std::lock_guard<std::mutex> lock(g_listedMutex);
  std::vector<std::string> names;
  std::vector<std::string> running;
  try {
    auto listed = ListedFolders().find(key);
    if (listed == ListedFolders().end()) {
      // Listed aside and kept only once whole: a listing cut short by a
      // failed allocation is not taken for the folder's.
      TemporariesByBase found;
      if (!ListTemporaries(folder, found)) return;
      listed = ListedFolders().emplace(key, std::move(found)).first;
    }
    const auto found = listed->second.find(target);
    if (found == listed->second.end()) return;
    running.reserve(found->second.size());
    names.swap(found->second);
    listed->second.erase(found);
  } catch (const std::bad_alloc&) {
    // The sweep is housekeeping: without memory for its list it is skipped.
    return;
  }
  struct stat folderStatus {};
  const bool folderKnown = fstat(folder, &folderStatus) == 0;
  for (std::string& name : names) {
    const std::size_t dot = name.rfind('.', name.size() - kSuffix.size() - 1);
    const pid_t pid = ProcessOf(std::string_view(name).substr(dot + 1, name.size() - kSuffix.size() - dot - 1));
    // Same machine, boot and namespace (ProcessOf): the id names one
    // process. EPERM: it runs under another user; only ESRCH says it is gone.
    if (kill(pid, 0) == 0 || errno != ESRCH) {
      running.push_back(std::move(name));
      continue;
    }
    // Another user's leftover in a shared sticky folder is theirs to
    // sweep, as a file of theirs there is theirs to write.
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        !(folderKnown && IsPlantedFileInSharedFolder(folderStatus, st))) {
      unlinkat(folder, name.c_str(), 0);
    }
  }
  // Those of processes still running are asked about again next time.
  if (!running.empty()) {
    try {
      ListedFolders()[key][target] = std::move(running);
    } catch (const std::bad_alloc&) {
    }
  }
}

void InstallInterruptionHandlers() { InstallHandlers(); }

HeldInterruptions::HeldInterruptions() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : kInterruptionSignals) sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

HeldInterruptions::~HeldInterruptions() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

namespace {

// Whether `twin`, opened again by the path of `fd`, reaches what `fd` does:
// the same node (its file system and number, its device number) and, for
// a terminal, the same terminal behind it (TIOCGDEV). A second open of
// /dev/tty reaches the opener's controlling terminal now, and of
// /dev/console the console now, either of which may be another terminal
// than the one `fd` was opened on; where the terminal behind one of them
// cannot be told, they are not taken to be the same.
bool ReachesTheSame(int fd, int twin) {
  struct stat first {};
  struct stat second {};
  if (fstat(fd, &first) != 0 || fstat(twin, &second) != 0 || (first.st_mode & S_IFMT) != (second.st_mode & S_IFMT) ||
      first.st_dev != second.st_dev || first.st_ino != second.st_ino || first.st_rdev != second.st_rdev) {
    return false;
  }
  if (!S_ISCHR(first.st_mode)) return true;
  unsigned int behindFirst = 0;
  unsigned int behindSecond = 0;
  const bool terminal = ioctl(fd, TIOCGDEV, &behindFirst) == 0;
  if (terminal != (ioctl(twin, TIOCGDEV, &behindSecond) == 0)) return false;
  if (terminal) return behindFirst == behindSecond;
  return first.st_rdev != makedev(5, 0) && first.st_rdev != makedev(5, 1);
}

// A descriptor of its own, without blocking, for writing to the FIFO or
// device `fd` is open on (opened again through the process's descriptor
// folder: the flag is then this descriptor's alone, not that of the
// description the caller shares with other processes), or -1: no /proc, a
// device that refuses a second open (held exclusively, or a terminal of
// another user's that this process may no longer open), a FIFO without a
// reader at that moment, or a twin that would reach another object than
// `fd` does (ReachesTheSame).
int NonBlockingTwin(int fd) {
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  const int twin = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (twin >= 0 && !ReachesTheSame(fd, twin)) {
    close(twin);
    return -1;
  }
  return twin;
}

// How a line said during a hold reaches its descriptor.
enum class HeldWrite {
  kAskNoWait,  // a pipe or socket: asked not to wait (RWF_NOWAIT)
  kTwin,       // a FIFO or device: through a twin of its own that does not block
  kAsIs,       // a regular file, a block device, anything without a twin
};

// The pauses, with the signals let through, after a write that found no
// room where the look before it had seen some: the first, and the longest
// they grow to while the descriptor keeps answering so.
constexpr long kFirstRefusedPauseNs = 1'000'000;
constexpr long kLongestRefusedPauseNs = 100'000'000;

}  // namespace

int SayDuringHold(int fd, std::string_view line) {
  sigset_t letThrough;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &letThrough) != 0) return errno;
  for (const int signal : kInterruptionSignals) sigdelset(&letThrough, signal);
  struct stat status {};
  if (fstat(fd, &status) != 0) return errno;
  // A descriptor open for reading only never has room: asked at once, as a
  // write would be, rather than waited on for ever.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
  // A write that could wait on another process (a reader that has stopped
  // reading, another writer that filled the room seen) never waits with the
  // signals held: a pipe or socket is asked not to wait; a FIFO that cannot
  // be asked so (on some kernels) and a character device (a terminal) are
  // written through a twin that does not block. A terminal's master has
  // none (a second open of it makes a new terminal), nor has a device that
  // refuses a second open or a process without /proc, nor /dev/tty or
  // /dev/console where a second open reaches another terminal than the
  // descriptor's (the caller's controlling terminal now): such a descriptor,
  // and any other kind (an event counter), is written as it is, once room
  // is seen, and a write that another writer's bytes fill in between waits
  // with the signals held until its reader reads. A regular file or block
  // device is written as usual too: a disk write waits on no other process.
  HeldWrite way = HeldWrite::kAsIs;
  UniqueDescriptor twin;
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
    way = HeldWrite::kAskNoWait;
  } else if (S_ISCHR(status.st_mode) && !IsTerminalMasterDevice(status)) {
    twin.Reset(NonBlockingTwin(fd));
    if (twin.Valid()) way = HeldWrite::kTwin;
  }
  // Nonzero after a write that found no room where the look had seen some
  // (a device whose look and write disagree, a terminal or pipe another
  // process set not to block, another writer that filled it in between):
  // the next look waits that long first, with the signals let through,
  // rather than asking again at once for ever.
  long refusedPause = 0;
  while (!line.empty()) {
    if (refusedPause != 0) {
      const timespec pause{0, refusedPause};
      if (ppoll(nullptr, 0, &pause, &letThrough) < 0 && errno != EINTR) return errno;
    }
    pollfd room{fd, POLLOUT, 0};
    // Looked at first without waiting, still held: a signal held during
    // the window acts after the line, not before it. Only the wait for
    // room lets the signals through; the write itself is always made with
    // them held, so a signal that came before it acts after the line.
    int ready = poll(&room, 1, 0);
    if (ready == 0) ready = ppoll(&room, 1, nullptr, &letThrough);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if ((room.revents & POLLNVAL) != 0) return EBADF;
    ssize_t put = -1;
    if (way == HeldWrite::kAskNoWait) {
      iovec piece{const_cast<char*>(line.data()), line.size()};
      put = pwritev2(fd, &piece, 1, -1, RWF_NOWAIT);
      if (put < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
        if (S_ISFIFO(status.st_mode)) twin.Reset(NonBlockingTwin(fd));
        way = twin.Valid() ? HeldWrite::kTwin : HeldWrite::kAsIs;
      }
    }
    if (way != HeldWrite::kAskNoWait) put = write(twin.Valid() ? twin.Get() : fd, line.data(), line.size());
    if (put < 0) {
      if (errno == EAGAIN) {
        refusedPause = refusedPause == 0 ? kFirstRefusedPauseNs : std::min(2 * refusedPause, kLongestRefusedPauseNs);
        continue;
      }
      if (errno == EINTR) continue;
      return errno;
    }
    refusedPause = 0;
    // A descriptor that takes nothing of a line that is not empty will
    // never take it: the line is given up rather than asked again.
    if (put == 0) return EIO;
    line.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

void IgnoreFileSizeSignal() {
  struct sigaction current {};
  if (sigaction(SIGXFSZ, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
  }
}

bool TemporaryFileGuard::Guard(int folder, const std::string& name, const std::string& shown) {
  Release();
  InstallHandlers();
  if (name.size() >= kSlotName) return false;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) continue;
    g_slots[i].folder = folder;
    std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
    const std::size_t shownSize = shown.size() < PATH_MAX ? shown.size() : 0;
    std::memcpy(g_slots[i].shown, shown.c_str(), shownSize);
    g_slots[i].shown[shownSize] = '\0';
    g_slots[i].file.store(0, std::memory_order_relaxed);
    g_slots[i].state.store(kHeld, std::memory_order_release);
    slot_ = i;
    return true;
  }
  return false;
}

void TemporaryFileGuard::Identify(std::uint64_t device, std::uint64_t file) {
  if (slot_ < 0) return;
  g_slots[slot_].device.store(device, std::memory_order_relaxed);
  g_slots[slot_].file.store(file, std::memory_order_release);
}

void TemporaryFileGuard::Release() {
  if (slot_ < 0) return;
  g_slots[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

}  // namespace KT::Platform
