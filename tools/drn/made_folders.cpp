#include "tools/drn/made_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_walk.h"
#include "platform/temporary_files.h"
#include "platform/text_encoding.h"
#include "tools/drn/report.h"
#include "tools/drn/test_hold.h"

namespace drn {

namespace {

constexpr const auto& kInterruptions = KT::Platform::kInterruptionSignals;
constexpr int kInterruptionCount = sizeof kInterruptions / sizeof kInterruptions[0];
// A path shorter than PATH_MAX names at most this many folders.
constexpr std::size_t kMaxSteps = PATH_MAX / 2;
// Runs of folders made, each holding two descriptors (see made_folders.h).
constexpr int kMaxRuns = 16;
// Why a folder made further out than one another process moved away
// stays: the take-back goes up from the folder held, and stops there.
constexpr int kBelowMovedAway = 0x2001B;
constexpr const char* kBelowMovedAwayText = "the take-back stopped below it, at a folder made in it that another process moved away";
// Why a folder made gone from its name stays named when no descriptor
// held reaches it: another process moved it away or removed it, and
// nothing held tells which.
constexpr int kGoneFromItsName = 0x2001C;
constexpr const char* kGoneFromItsNameText = "gone from its name: moved away or removed by another process";

// The reason named for `error` in a take-back's line.
const char* ReasonOfOwn(int error) {
  return error == kBelowMovedAway ? kBelowMovedAwayText : error == kGoneFromItsName ? kGoneFromItsNameText : nullptr;
}

// One folder made on the way to OUT_FOLDER.
// What tells a folder recorded from one that took its device and inode
// numbers since (a file system gives a removed folder's inode number to
// the next file made at once): its owner, and its birth time where the
// file system keeps one. Where it keeps none, the owner alone tells
// another user's folder from this process's; the change time, which a
// move sets, cannot tell anything.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  bool born = false;  // `birth` kept by the file system
  statx_timestamp birth{};
};

// The identity of what `status` looked at.
Identity IdentityOf(const struct statx& status) {
  Identity identity;
  identity.device = makedev(status.stx_dev_major, status.stx_dev_minor);
  identity.inode = status.stx_ino;
  identity.owner = status.stx_uid;
  identity.born = (status.stx_mask & STATX_BTIME) != 0;
  identity.birth = status.stx_btime;
  return identity;
}

// Looks at `name` in `at` (statx's `flags`: AT_EMPTY_PATH for `at`
// itself), never through a link: false when it cannot be (errno tells
// why). Async-signal-safe (statx).
bool LookAt(int at, const char* name, int flags, struct statx& status) {
  return statx(at, name, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) == 0;
}

// Whether `status` is the folder `identity` recorded: the same device and
// inode, owner and birth time (where one was kept). Every check of a
// folder against the record passes through here: a folder another
// process made on a removed one's inode number is not the one recorded.
bool IsRecorded(const struct statx& status, const Identity& identity) {
  if (makedev(status.stx_dev_major, status.stx_dev_minor) != identity.device || status.stx_ino != identity.inode ||
      status.stx_uid != identity.owner) {
    return false;
  }
  if (!identity.born) return true;
  return (status.stx_mask & STATX_BTIME) != 0 && status.stx_btime.tv_sec == identity.birth.tv_sec &&
         status.stx_btime.tv_nsec == identity.birth.tv_nsec;
}

// Whether `name` in `at` (as LookAt) is the folder `identity` recorded.
bool IsRecordedAt(int at, const char* name, int flags, const Identity& identity) {
  struct statx status {};
  return LookAt(at, name, flags, status) && IsRecorded(status, identity);
}

struct Step {
  std::size_t nameAt = 0;  // its name in Record::names
  Identity made;
  // The folder it was made in.
  Identity parent;
  // Set by the take-back: still under its name in the folder it was made
  // in, and not removed for a cause other than what it holds (a file
  // system made read-only meanwhile, an I/O error).
  bool stayed = false;
  // The error that kept it (or a folder it holds) from being removed.
  int stayedFor = 0;
  // Set when a folder made in it could not be looked at once made (and is
  // named as left): the error that kept it from being looked at.
  int holdsLeft = 0;
};

// Folders made each in the one before: steps first to last. `base` holds
// the folder the first was made in, `innermost` the last.
struct Run {
  int first = 0;
  std::atomic<int> last{-1};
  int base = -1;
  std::atomic<int> innermost{-1};
};

// What the interruption handler reads, in storage of its own: a step is
// written whole before a run publishes it, and nothing is allocated.
struct Record {
  char names[PATH_MAX] = {};
  // Each run's first folder as the walk was given it: the paths the
  // handler names are these with the names of the run's later folders.
  char shown[kMaxRuns][PATH_MAX] = {};
  std::size_t namesUsed = 0;
  Step steps[kMaxSteps];
  Run runs[kMaxRuns];
  // A folder made that could not be looked at once made (it ends the
  // making: one at most), as the walk was given it, and the error that
  // kept it from being looked at (0: none). Named as left by the handler
  // as by the main path.
  char unlooked[PATH_MAX] = {};
  int unlookedFor = 0;
  // OUT_FOLDER as the walk was given it: a folder made that the making
  // found gone from its name before its open (kMadeFolderTaken) is named
  // by the handler in the main path's line, which says the making ended
  // there and claims nothing left (another process moved it away, or
  // removed it: nothing held of it tells which).
  char out[PATH_MAX] = {};
  // The folder made last when OUT_FOLDER was reached, when it is
  // OUT_FOLDER or holds it: what keeps it is the export's files, and it
  // stays without a line.
  dev_t outDevice = 0;
  ino_t outInode = 0;
  std::atomic<int> count{0};
  std::atomic<int> runCount{0};
};
Record g_record;
// Set while folders are recorded; whoever clears it (the handler or
// TakeBack) takes them back, once.
std::atomic<bool> g_armed{false};
// One export records at a time.
std::atomic<bool> g_inUse{false};
// What each interruption did before this handler took it over.
struct sigaction g_previous[kInterruptionCount];
// The reasons for the system's error numbers, in words, for the handler
// (which may not ask for them): filled as the handlers are installed.
constexpr int kReasons = 140;
constexpr std::size_t kReasonSize = 64;
char g_reasons[kReasons][kReasonSize];
char g_takenReason[2 * kReasonSize];
bool g_installed[kInterruptionCount] = {};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler reads the record without a lock");

const char* NameOf(const Step& step) { return g_record.names + step.nameAt; }

// Whether `parent` is still the folder `step` was made in, and the step's
// name there still leads to the folder made (not followed).
bool StillUnder(int parent, const Step& step) {
  return IsRecordedAt(parent, "", AT_EMPTY_PATH, step.parent) && IsRecordedAt(parent, NameOf(step), 0, step.made);
}

// What keeps the folder of `step` from being emptied, as the take-back
// names it: a folder made in it that is named as left, or a temporary
// file of the writer left in it (temporary_files.h). 0: nothing named.
int LeftIn(const Step& step) {
  if (step.holdsLeft != 0) return step.holdsLeft;
  return KT::Platform::LeftTemporaryIn(static_cast<std::uint64_t>(step.made.device),
                                           static_cast<std::uint64_t>(step.made.inode));
}

// Marks the steps of `run` from `k` out to its first as stayed for `error`.
void MarkStayed(const Run& run, int k, int error) {
  for (int j = k; j >= run.first; --j) {
    g_record.steps[j].stayed = true;
    g_record.steps[j].stayedFor = error;
  }
}

// Marks the folder of step `k` of `run` as moved away by another process,
// and the folders made further out, which the way up no longer reaches
// and which stay, as left for that (kBelowMovedAway): each looked at from
// the run's base, name by name, no link followed, and named only while it
// is the folder made, still under its name; one another process removed
// or moved meanwhile (and every one within it) is not named at that path,
// which may hold another's folder now. A look the system refuses for
// another cause (no descriptor free) leaves the rest named as before.
// Async-signal-safe (openat, fstat, close).
void MarkMovedAway(const Run& run, int k) {
  g_record.steps[k].stayed = true;
  g_record.steps[k].stayedFor = KT::Platform::kMadeFolderMoved;
  int at = run.base;
  int j = run.first;
  for (; j < k; ++j) {
    Step& step = g_record.steps[j];
    const int next = openat(at, NameOf(step), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) break;
    struct statx made {};
    const bool inPlace = next >= 0 && LookAt(next, "", AT_EMPTY_PATH, made) && made.stx_nlink != 0 &&
                         IsRecorded(made, step.made);
    if (at != run.base) close(at);
    at = next;
    if (!inPlace) {
      j = k;
      break;
    }
    if (!step.stayed) {
      step.stayed = true;
      step.stayedFor = kBelowMovedAway;
    }
  }
  if (at >= 0 && at != run.base) close(at);
  for (; j < k; ++j) {
    if (g_record.steps[j].stayed) continue;
    g_record.steps[j].stayed = true;
    g_record.steps[j].stayedFor = kBelowMovedAway;
  }
}

// Where the folder made for `step`, held as `folder`, is once its removal
// failed: still under its name in `parent`, gone (no links left: removed
// by another process), or away from its name (it still has links, and the
// name leads elsewhere or nowhere). Async-signal-safe (fstat, fstatat).
enum class Whereabouts { kUnderItsName, kGone, kAway };
Whereabouts WhereIs(int folder, int parent, const Step& step) {
  struct stat made {};
  if (fstat(folder, &made) != 0) return Whereabouts::kUnderItsName;
  if (made.st_nlink == 0) return Whereabouts::kGone;
  struct stat named {};
  if (fstatat(parent, NameOf(step), &named, AT_SYMLINK_NOFOLLOW) == 0) {
    return named.st_dev == made.st_dev && named.st_ino == made.st_ino ? Whereabouts::kUnderItsName
                                                                      : Whereabouts::kAway;
  }
  // A name that cannot be looked at (no search right, no descriptor) says
  // nothing of where the folder is: the removal's own error names it.
  return errno == ENOENT || errno == ENOTDIR ? Whereabouts::kAway : Whereabouts::kUnderItsName;
}

// Defined below (the way up hands over to it, and it climbs the rest).
int TakeBackAroundMoved(const Run& run, int last, int innermost, bool mainPath);

// Goes up `run` from its innermost folder through "..", each folder's
// parent checked to be the folder recorded and its name there the folder
// made, up to the run's base. With `remove`, each folder is removed once
// so checked (innermost first; its parent is opened before), and the walk
// stops at the first that cannot be. Answers 0 when every step passed,
// -1 when one did not (moved away, removed), or the error that kept a
// folder from being looked at (no descriptor free for its parent, no
// search right): the folders of the run still there are then marked as
// stayed for it. At most three descriptors are open: the base, a folder
// and its parent. Async-signal-safe (openat, fstat, fstatat, unlinkat,
// close) but for `mainPath`, where the opens go through OpenWithRoom
// (kept readers given back for want of descriptors) and the hold after
// each removal is made.
// A folder still under its name that the system would not remove for a
// cause other than what it holds marks it and the folders around it on
// the way up (all found in place by the look before) as stayed; so does
// one that holds what is named as left (a folder made that could not be
// looked at, a temporary file that could not be removed, a folder made
// that another process moved away), with that cause, and so does one the
// way up has emptied of the folder made in it, which holds what another
// process put there (with the removal's error).
// The system removes a folder by name: another process may move the folder
// made away between the look and the removal and put an empty folder of
// its own under the name, which then goes in its place. The descriptor
// held on the folder made tells it after the removal (a folder removed
// has no links left): the folder made is then named as left, wherever it
// is, with what happened, and the way up goes on. A removal that fails
// asks the same descriptor: a folder made with no links left was removed
// by another process (said nothing of; the way up goes on), and one that
// still has them away from its name was moved away (named as left where
// it went, whatever the name holds now: a folder, a link or a file, which
// the removal answers with ENOTDIR; the way up stops). A folder the way
// up finds moved away before its removal is handed over to the look from
// the run's base, as one found removed (TakeBackAroundMoved): the folders
// further out are named or taken back as that look finds them.
int ClimbRun(const Run& run, bool remove, bool mainPath) {
  const int innermost = run.innermost.load(std::memory_order_acquire);
  const int last = run.last.load(std::memory_order_acquire);
  if (innermost < 0 || run.base < 0) return -1;
  int folder = innermost;
  bool passed = true;
  int lookError = 0;
  // Set once the way up is handed over to the look from the run's base,
  // with what that answered.
  bool handedOver = false;
  int handed = 0;
  // The cause named for what the folders further out hold.
  int holding = 0;
  for (int k = last; k >= run.first && passed; --k) {
    Step& step = g_record.steps[k];
    const auto up = [folder] { return openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC); };
    const int parent = k == run.first ? run.base : mainPath ? KT::Platform::OpenWithRoom(up) : up();
    if (parent < 0 && errno != ENOENT) lookError = errno;
    passed = parent >= 0 && StillUnder(parent, step);
    if (!passed && !remove && parent >= 0 && IsRecordedAt(parent, "", AT_EMPTY_PATH, step.parent)) {
      // A name that cannot be looked at tells nothing of a move; a folder
      // found in another than the one it was made in (one another user
      // put between, which may not be searched) was moved.
      struct stat named {};
      if (fstatat(parent, NameOf(step), &named, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT && errno != ENOTDIR) {
        lookError = errno;
      }
    }
    if (lookError != 0) {
      // Nothing of the run was removed by the look before the way up; the
      // way up removed the folders within this one.
      MarkStayed(run, remove ? k : last, lookError);
      if (parent >= 0 && parent != run.base) close(parent);
      break;
    }
    if (!passed && remove) {
      // A folder with no links left (its ".." is gone with it) was removed
      // by another process since the look before the way up: nothing of it
      // is left to name, and the way up, which went through it, goes on
      // from the run's base, name by name, for the folders made further
      // out.
      struct stat made {};
      if (fstat(folder, &made) == 0 && made.st_nlink == 0) {
        if (parent >= 0 && parent != run.base) close(parent);
        handed = TakeBackAroundMoved(run, k, folder, mainPath);
        handedOver = true;
        break;
      }
    }
    if (!passed && remove && parent >= 0) {
      // Moved away since the look before the way up: still there (it has
      // links) but no longer under its name. Named as left, and the
      // folders made further out as the look from the run's base finds
      // them, as for a move found before the way up: one removed is named
      // as gone from its name, and those still in place are taken back.
      struct statx made {};
      struct stat named {};
      if (LookAt(folder, "", AT_EMPTY_PATH, made) && made.stx_nlink != 0 && IsRecorded(made, step.made)) {
        // A name that cannot be looked at (no search right) in the folder
        // it was made in is named with that, not as moved; found in
        // another folder (one another user put between, which may not be
        // searched), it was moved.
        if (IsRecordedAt(parent, "", AT_EMPTY_PATH, step.parent) &&
            fstatat(parent, NameOf(step), &named, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT && errno != ENOTDIR) {
          MarkStayed(run, k, errno);
        } else {
          if (parent != run.base) close(parent);
          handed = TakeBackAroundMoved(run, k, folder, mainPath);
          handedOver = true;
          break;
        }
      }
    }
    if (passed && remove) HoldAt("removing");
    if (passed && remove && unlinkat(parent, NameOf(step), AT_REMOVEDIR) != 0) {
      const int error = errno;
      // Only these failures can come of another process's move or removal
      // (a sticky folder refuses the removal of what another user put under
      // the name with EPERM or EACCES before it looks at what it is); any
      // other (a mount on it) is named with its error, and so is one of
      // these while the name still leads to the folder made.
      const Whereabouts where = error == ENOENT || error == ENOTEMPTY || error == EEXIST || error == ENOTDIR ||
                                        error == EPERM || error == EACCES
                                    ? WhereIs(folder, parent, step)
                                    : Whereabouts::kUnderItsName;
      // Removed by another process meanwhile (moved away first, or not):
      // nothing of it is left to name, and the way up goes on.
      passed = where == Whereabouts::kGone;
      if (where == Whereabouts::kAway) {
        // Moved away since the look, whatever lies under its name now (a
        // folder of another's, full or not, which the failed removal was
        // about): the folder made is left where it went.
        MarkMovedAway(run, k);
      } else if (where == Whereabouts::kUnderItsName) {
        if (error != ENOTEMPTY && error != EEXIST) {
          MarkStayed(run, k, error);
        } else if (const int held = holding != 0 ? holding : LeftIn(step)) {
          MarkStayed(run, k, held);
        } else if (step.made.device != g_record.outDevice || step.made.inode != g_record.outInode) {
          // Not the folder that holds the export's files: what keeps it
          // is another's.
          MarkStayed(run, k, error);
        }
      }
    } else if (passed && remove) {
      struct stat made {};
      if (fstat(folder, &made) == 0 && made.st_nlink != 0) {
        step.stayed = true;
        step.stayedFor = KT::Platform::kMadeFolderSwapped;
        // A folder made further out that holds it stays for that.
        holding = ENOTEMPTY;
      }
    }
    if (folder != innermost) close(folder);
    folder = parent;
    if (passed && remove && mainPath) HoldAt("took-back");
  }
  if (folder >= 0 && folder != innermost && folder != run.base) close(folder);
  if (handedOver) return handed;
  return lookError != 0 ? lookError : passed ? 0 : -1;
}

// Marks the folders made for steps `from` to `to` (of one run, each made
// in the one before), gone from their names, as left: each the folder
// `held` (a descriptor of the run's innermost folder) is, or lies in, up
// through "..", as moved away by another process, left where it went (a
// folder with links has every folder above it); the others only as gone
// from their names, moved away or removed: no descriptor of them is held,
// and a folder removed cannot be told from one moved out of reach. No
// descriptor is kept per folder made: their devices and inodes, recorded
// as each was made, are matched. Two descriptors at most are open.
// Async-signal-safe (openat, fstat, close).
void MarkGone(int from, int to, int held) {
  for (int j = from; j <= to; ++j) {
    g_record.steps[j].stayed = true;
    g_record.steps[j].stayedFor = kGoneFromItsName;
  }
  struct statx status {};
  if (!LookAt(held, "", AT_EMPTY_PATH, status) || status.stx_nlink == 0) return;
  int at = held;
  // The folders above are met innermost first: the one sought next is
  // the outermost matched so far's parent, or any further out.
  int sought = to;
  for (std::size_t up = 0; up < kMaxSteps && sought >= from; ++up) {
    for (int j = sought; j >= from; --j) {
      if (IsRecorded(status, g_record.steps[j].made)) {
        g_record.steps[j].stayedFor = KT::Platform::kMadeFolderMoved;
        sought = j - 1;
        break;
      }
    }
    const int next = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct statx above {};
    const bool top = next < 0 || !LookAt(next, "", AT_EMPTY_PATH, above) ||
                     (above.stx_dev_major == status.stx_dev_major && above.stx_dev_minor == status.stx_dev_minor &&
                      above.stx_ino == status.stx_ino);
    if (at != held) close(at);
    at = next;
    status = above;
    if (top) break;
  }
  if (at >= 0 && at != held) close(at);
}

// Once the look before the way up found a folder of `run` away from its
// name (another process moved it away, or removed it, before the take-back
// began), or the way up found the folder of step `last` (held as
// `innermost`; the run's own last and innermost before the way up)
// removed: looked at from the run's base, name by name, no link followed,
// up to the first folder not still the one made under its name. That
// folder and those made in it (but a removed innermost one) are named as
// MarkGone finds them: moved away where the innermost folder, still held,
// lies in them, else gone from their names. When the first is found moved
// away with the innermost folder, every folder made further out, which
// the way up no longer reaches, is named as where the take-back stopped;
// else (the innermost folder removed by another process, or moved out of
// it) the folders in place are taken back as a run of their own, through
// the same checks. Answers as ClimbRun.
// Async-signal-safe but for `mainPath`, whose opens go through
// OpenWithRoom, as ClimbRun's.
int TakeBackAroundMoved(const Run& run, int last, int innermost, bool mainPath) {
  if (innermost < 0 || run.base < 0) return -1;
  int at = run.base;
  int k = run.first;
  int lookError = 0;
  for (; k <= last; ++k) {
    const Step& step = g_record.steps[k];
    const auto look = [at, &step] { return openat(at, NameOf(step), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); };
    const int next = mainPath ? KT::Platform::OpenWithRoom(look) : look();
    if (next < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      lookError = errno;
      break;
    }
    struct statx made {};
    const bool inPlace = next >= 0 && LookAt(next, "", AT_EMPTY_PATH, made) && made.stx_nlink != 0 &&
                         IsRecorded(made, step.made);
    if (!inPlace) {
      if (next >= 0) close(next);
      break;
    }
    if (at != run.base) close(at);
    at = next;
  }
  const auto release = [&run](int folder) {
    if (folder != run.base) close(folder);
  };
  if (lookError != 0) {
    MarkStayed(run, last, lookError);
    release(at);
    return lookError;
  }
  struct stat inner {};
  const bool innermostGone = fstat(innermost, &inner) == 0 && inner.st_nlink == 0;
  // The folders gone from their names (the removed innermost one aside):
  // moved away where the folder held reaches them, else named only as gone.
  const int gone = innermostGone ? last - 1 : last;
  if (k <= gone) MarkGone(k, gone, innermost);
  if (k <= last && !innermostGone && g_record.steps[k].stayedFor == KT::Platform::kMadeFolderMoved) {
    // The first folder away from its name was moved away with the innermost
    // one: the way up stops below it.
    for (int j = run.first; j < k; ++j) {
      g_record.steps[j].stayed = true;
      g_record.steps[j].stayedFor = kBelowMovedAway;
    }
    release(at);
    return -1;
  }
  // The first folder away from its name is not where the folder held is
  // (the innermost removed, or moved out of it): the folders made further
  // out still in place are taken back as a run of their own.
  if (k == run.first) return 0;
  Run rest;
  rest.first = run.first;
  rest.last.store(k - 1, std::memory_order_relaxed);
  rest.base = run.base;
  rest.innermost.store(at, std::memory_order_relaxed);
  int climbed = ClimbRun(rest, false, mainPath);
  if (climbed == 0) climbed = ClimbRun(rest, true, mainPath);
  release(at);
  return climbed;
}

// Whether the take-back of `run` named a folder of it as left.
bool NamedIn(const Run& run) {
  for (int k = run.last.load(std::memory_order_acquire); k >= run.first; --k) {
    if (g_record.steps[k].stayed) return true;
  }
  return false;
}

// Takes back the runs recorded, the last made first: each only when the
// whole of it is still in place, then folder by folder as ClimbRun checks.
// Nothing outside a folder that stays is taken back. A folder that could
// not be looked at stays, named with the error, and so does every folder
// made further out (each run before), named with it too. A run whose
// take-back stopped at a folder it named (moved away, holding another's
// entry) leaves the runs before it to their own take-back: each of their
// folders that still holds the one named fails its removal and is named
// with that error, and one that no longer does goes. Only a run that
// stopped naming nothing (at the folder that holds the export's files)
// ends the take-back there.
void TakeBackRecorded(bool mainPath) {
  for (int r = g_record.runCount.load(std::memory_order_acquire) - 1; r >= 0; --r) {
    const Run& run = g_record.runs[r];
    int climbed = ClimbRun(run, false, mainPath);
    if (climbed < 0) {
      climbed = TakeBackAroundMoved(run, run.last.load(std::memory_order_acquire),
                                    run.innermost.load(std::memory_order_acquire), mainPath);
    } else if (climbed == 0) {
      climbed = ClimbRun(run, true, mainPath);
    }
    if (climbed > 0) {
      for (int outer = r - 1; outer >= 0; --outer) {
        const Run& around = g_record.runs[outer];
        for (int k = around.last.load(std::memory_order_acquire); k >= around.first; --k) {
          Step& step = g_record.steps[k];
          if (step.stayed) continue;
          step.stayed = true;
          step.stayedFor = climbed;
        }
      }
    }
    if (climbed > 0 || (climbed < 0 && !NamedIn(run))) return;
  }
}

// Why a folder made is left, in words, for the handler's line.
const char* ReasonFromHandler(int error) {
  return error == KT::Platform::kMadeFolderSwapped
             ? "moved away by another process, which put a folder under its name: that folder was removed in its place"
         : error == KT::Platform::kMadeFolderMoved ? "moved away by another process: left where it went"
         : ReasonOfOwn(error) != nullptr           ? ReasonOfOwn(error)
         : error == KT::Platform::kMadeFolderTaken  ? g_takenReason
         : error > 0 && error < kReasons            ? g_reasons[error]
                                                    : "an error of the system";
}

// Writes the handler's `line` (`used` bytes, its end included) on standard
// error: false when it has no room within a tenth of a second, or the
// write fails. Async-signal-safe (poll, write).
bool WriteFromHandler(const char* line, std::size_t used) {
  pollfd room{STDERR_FILENO, POLLOUT, 0};
  if (poll(&room, 1, 100) != 1 || (room.revents & POLLOUT) == 0) return false;
  return write(STDERR_FILENO, line, used) >= 0;
}

// A line of the handler's, built in storage of its own and written in
// pieces when it outgrows that storage, each control character shown as
// the main path shows it (a path is the user's bytes; Shown, report.h).
// Async-signal-safe (poll, write).
class HandlerLine {
 public:
  void Add(const char* text) {
    KT::Platform::ShowControlCharactersTo(text, true, [this](const char* piece, std::size_t length) {
      for (std::size_t k = 0; k < length; ++k) {
        // One byte is kept for the line's end.
        if (used_ + 1 == sizeof text_) Flush();
        text_[used_++] = piece[k];
      }
    });
  }
  // Ends the line: false when a piece could not be written (nothing more
  // is then said).
  bool End() {
    text_[used_++] = '\n';
    Flush();
    return written_;
  }

 private:
  void Flush() {
    written_ = written_ && WriteFromHandler(text_, used_);
    used_ = 0;
  }
  char text_[PIPE_BUF];
  std::size_t used_ = 0;
  bool written_ = true;
};

// The run that recorded step `k`.
int RunOf(int k) {
  int r = g_record.runCount.load(std::memory_order_acquire) - 1;
  while (r > 0 && g_record.runs[r].first > k) --r;
  return r;
}

// Adds the path of the folder made for step `k` to `line`: its run's first
// folder as the walk was given it, with the names of the run's later ones.
void AddPathOf(HandlerLine& line, int k) {
  const int r = RunOf(k);
  line.Add(g_record.shown[r]);
  for (int j = g_record.runs[r].first + 1; j <= k; ++j) {
    line.Add("/");
    line.Add(NameOf(g_record.steps[j]));
  }
}

// Says on standard error the main path's lines for what the handler's
// take-back left, in the main path's order: the line the making ended with
// when it found a folder made gone from its name, then the folders made
// that stay, outermost first, and the one the making could not look at,
// one line for each run of them left for the same cause. Async-signal-safe
// (poll, write, strcmp): a standard error that has no room within a tenth
// of a second is not waited on, and one written in place as a file takes
// no line.
void SayStayedFromHandler() {
  if (StandardErrorTaken()) return;
  if (g_record.unlookedFor == KT::Platform::kMadeFolderTaken) {
    // "cannot make the folder OUT: AT: ...": the folder is gone from its
    // name, moved away or removed.
    HandlerLine line;
    line.Add("drn export: cannot make the folder ");
    line.Add(g_record.out);
    if (std::strcmp(g_record.out, g_record.unlooked) != 0) {
      line.Add(": ");
      line.Add(g_record.unlooked);
    }
    line.Add(": ");
    line.Add(g_takenReason);
    if (!line.End()) return;
  }
  // The folders named, the recorded steps' first, then the one the making
  // could not look at (index `count`); 0: not named.
  const int count = g_record.count.load(std::memory_order_acquire);
  const auto errorOf = [count](int i) {
    if (i < count) return g_record.steps[i].stayed ? g_record.steps[i].stayedFor : 0;
    return g_record.unlookedFor == KT::Platform::kMadeFolderTaken ? 0 : g_record.unlookedFor;
  };
  for (int i = 0; i <= count;) {
    const int error = errorOf(i);
    if (error == 0) {
      ++i;
      continue;
    }
    // The named ones that follow with the same cause share the line.
    int end = i + 1;
    int members = 1;
    for (int j = i + 1; j <= count; ++j) {
      const int next = errorOf(j);
      if (next == 0) continue;
      if (next != error) break;
      ++members;
      end = j + 1;
    }
    HandlerLine line;
    line.Add(members == 1 ? "drn export: a folder made for the export and left: "
                          : "drn export: folders made for the export and left: ");
    bool first = true;
    for (int j = i; j < end; ++j) {
      if (errorOf(j) == 0) continue;
      if (!first) line.Add(", ");
      first = false;
      if (j < count) {
        AddPathOf(line, j);
      } else {
        line.Add(g_record.unlooked);
      }
    }
    line.Add(": ");
    line.Add(ReasonFromHandler(error));
    if (!line.End()) return;
    i = end;
  }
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
      if (g_armed.exchange(false)) {
        TakeBackRecorded(false);
        SayStayedFromHandler();
      }
      KT::Platform::RaiseAtDefaultAction(signal);
    }
  }
  errno = savedError;
}

// Takes over each interruption the process does not ignore, after the
// safe writer has taken it over (its handler goes only over a default
// action), so that the writer's runs first.
void InstallHandlers() {
  for (int error = 1; error < kReasons; ++error) {
    std::snprintf(g_reasons[error], kReasonSize, "%s", KT::Platform::DescribeFileError(error).c_str());
  }
  std::snprintf(g_takenReason, sizeof g_takenReason, "%s",
                KT::Platform::DescribeFileError(KT::Platform::kMadeFolderTaken).c_str());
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

// Whether `time` lies between `from` and `to` (both read from the clock
// the file system stamps by, the coarse one at `from`). A file system that
// keeps whole seconds stamps a folder with the second it was made in,
// never one before `from`'s; a FAT file system (`stampSeconds` 2) keeps
// even seconds, up to one more before.
bool Within(const statx_timestamp& time, const timespec& from, const timespec& to, int stampSeconds) {
  const auto seconds = static_cast<long long>(time.tv_sec);
  const bool afterFrom = time.tv_nsec == 0 ? seconds + stampSeconds > from.tv_sec
                                           : seconds > from.tv_sec || (seconds == from.tv_sec && time.tv_nsec >= from.tv_nsec);
  const bool beforeTo = seconds < to.tv_sec || (seconds == to.tv_sec && time.tv_nsec <= to.tv_nsec);
  return afterFrom && beforeTo;
}

// Whether the folder opened as `folder` holds nothing: 0 when it does,
// kMadeFolderTaken when it holds an entry, or the error that kept it from
// being listed. One its maker may not list (a umask without the owner's
// read right) is judged by its links alone.
int HoldsNothing(int folder) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return errno == EACCES ? 0 : errno;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    const int error = errno;
    close(listing);
    return error;
  }
  bool empty = true;
  while (const dirent* entry = readdir(entries)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(entries);
  return empty ? 0 : KT::Platform::kMadeFolderTaken;
}

// The rights and the groups a folder made by mkdirat(parent, name, 0777)
// may have: 0777 less the umask (the set-group-id bit, which a parent that
// has it passes on on most mounts and not on those that give every new
// folder its parent's group, is not asked), and this process's group or
// the parent's (a parent with the set-group-id bit, or a mount that gives
// new folders their parent's group). False when the parent has a default
// ACL (which gives the mode instead of the umask) or cannot be looked at:
// the rights then tell nothing.
bool RightsOfAFolderMade(int parent, unsigned& mode, unsigned& ownGroup, unsigned& parentGroup) {
  struct stat above {};
  if (fstat(parent, &above) != 0) return false;
  const std::string through = KT::Platform::ThroughDescriptor(parent);
  if (getxattr(through.c_str(), "system.posix_acl_default", nullptr, 0) >= 0 || (errno != ENODATA && errno != ENOTSUP)) {
    return false;
  }
  mode = 0777 & ~KT::Platform::CurrentUmask();
  ownGroup = getegid();
  parentGroup = above.st_gid;
  return true;
}

// Whether what `name` in `at` (statx's flags `flags`: the folder opened
// as `at` itself, or the name not followed) is the folder this process's
// mkdirat made in `parent` between `before` and `after`: a folder of this
// user, with the rights and a group a folder made so has (where the parent
// has no default ACL), without subfolders, born in that time (its birth
// time; its change time where the file system keeps none, which a rename
// sets). 0 when it is, kMadeFolderTaken when it is not, or the error that
// kept it from being looked at. A folder moved in, or made by another
// process once this one's was moved away, fails one of these unless it was
// made within the same tick of the clock by this user with the same rights
// (a file system without birth times that keeps whole seconds makes that
// tick the second the folder was made in: README, limits); its entries
// are HoldsNothing's to tell.
int IsTheFolderMade(int parent, int at, const char* name, int flags, const timespec& before, const timespec& after) {
  struct statx status {};
  if (statx(at, name, flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
    return errno == ENOENT ? KT::Platform::kMadeFolderTaken : errno;
  }
  if (!S_ISDIR(status.stx_mode) || status.stx_uid != geteuid() || status.stx_nlink > 2) return KT::Platform::kMadeFolderTaken;
  unsigned mode = 0;
  unsigned ownGroup = 0;
  unsigned parentGroup = 0;
  if (RightsOfAFolderMade(parent, mode, ownGroup, parentGroup) &&
      ((status.stx_mode & 07777 & ~S_ISGID) != mode || (status.stx_gid != ownGroup && status.stx_gid != parentGroup))) {
    return KT::Platform::kMadeFolderTaken;
  }
  const statx_timestamp& born = (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_ctime;
  struct statfs mount {};
  const int stampSeconds = fstatfs(parent, &mount) == 0 && mount.f_type == MSDOS_SUPER_MAGIC ? 2 : 1;
  return Within(born, before, after, stampSeconds) ? 0 : KT::Platform::kMadeFolderTaken;
}

// Appends `shown` (with `error`) in the room reserved for it: a path that
// cannot be copied for want of memory is kept empty, in its place.
void Keep(std::vector<std::string>& to, const std::string& shown) {
  try {
    to.push_back(shown);
  } catch (const std::bad_alloc&) {
    to.emplace_back();
  }
}
void Keep(std::vector<std::pair<std::string, int>>& to, const std::string& shown, int error) {
  try {
    to.emplace_back(shown, error);
  } catch (const std::bad_alloc&) {
    to.emplace_back(std::string(), error);
  }
}

// Removes the folder `name` in `parent` that this process made and opened
// as `folder`, when the name still leads to it (the system removes only an
// empty one): 0, or the error that kept it (ESTALE: the name leads to
// another folder now, which is left alone).
int RemoveMadeFolder(int parent, const std::string& name, int folder) {
  struct stat made {};
  struct stat named {};
  if (fstat(folder, &made) != 0 || fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (named.st_dev != made.st_dev || named.st_ino != made.st_ino) return ESTALE;
  return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Makes the folders the walk to OUT_FOLDER finds missing, and records
// those it made (made_folders.h). The first folder made begins the record
// and takes over the interruptions.
class Maker final : public KT::Platform::FolderMaker {
 public:
  Maker(const std::string& out, bool& recording, std::vector<std::string>& shown,
        std::vector<std::pair<std::string, int>>& left)
      : out_(out), recording_(recording), shown_(shown), left_(left) {}

  int MakeFolder(int parent, const std::string& name, const std::string& shown) override {
    if (!recording_) {
      if (g_inUse.exchange(true)) {
        errno = EBUSY;
        return -1;
      }
      recording_ = true;
      g_record.count.store(0, std::memory_order_release);
      g_record.runCount.store(0, std::memory_order_release);
      g_record.namesUsed = 0;
      g_record.unlookedFor = 0;
      std::snprintf(g_record.out, sizeof g_record.out, "%s", out_.c_str());
      g_record.outDevice = 0;
      g_record.outInode = 0;
      shown_.clear();
      InstallHandlers();
      g_armed.store(true);
    }
    const HeldInterruptions held;
    // What recording the folder takes is had before it is made (room in
    // the record and for its path, the descriptors that open and record
    // it): once the mkdirat has made it, nothing can fail for want of them,
    // and no folder is removed by a name another process may have taken.
    struct statx above {};
    if (!LookAt(parent, "", AT_EMPTY_PATH, above)) return Failed(errno);
    const int index = g_record.count.load(std::memory_order_relaxed);
    if (static_cast<std::size_t>(index) >= kMaxSteps || g_record.namesUsed + name.size() + 1 > sizeof g_record.names) {
      return Failed(ENAMETOOLONG);
    }
    const int runs = g_record.runCount.load(std::memory_order_relaxed);
    Run* run = runs > 0 ? &g_record.runs[runs - 1] : nullptr;
    if (run != nullptr) {
      const Step& previous = g_record.steps[run->last.load(std::memory_order_relaxed)];
      if (!IsRecorded(above, previous.made)) run = nullptr;
    }
    if (run == nullptr && runs == kMaxRuns) return Failed(EMFILE);
    try {
      shown_.reserve(static_cast<std::size_t>(index) + 1);
      left_.reserve(left_.size() + static_cast<std::size_t>(index) + 1);
    } catch (const std::bad_alloc&) {
      return Failed(ENOMEM);
    }
    KT::Platform::UniqueDescriptor opening;
    KT::Platform::UniqueDescriptor innermost;
    KT::Platform::UniqueDescriptor base;
    for (KT::Platform::UniqueDescriptor* kept : {&opening, &innermost, &base}) {
      if (kept == &base && run != nullptr) break;
      kept->Reset(fcntl(parent, F_DUPFD_CLOEXEC, 0));
      if (!kept->Valid()) return Failed(errno);
    }
    HoldAt("make");
    const timespec before = Now(CLOCK_REALTIME_COARSE);
    if (mkdirat(parent, name.c_str(), 0777) != 0) {
      // EEXIST: another process made it (or put a link or a file there)
      // since the walk looked: walked through as a name that was there,
      // under the walk's link rules.
      return Failed(errno);
    }
    HoldAt("mkdir");
    const timespec after = Now(CLOCK_REALTIME);
    HoldAt("made");
    // The descriptor kept for it is given back just before the open, which
    // takes it.
    opening.Reset();
    const int folder = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The mkdirat made the name this export's own: what holds it now and
    // is not the folder made (a link, a folder or a file put in place of
    // it by another process, which moved the folder made away) was never
    // there as the path reads, and is not walked through. The folder made
    // is wherever the other process moved it: not this export's to take
    // back. Only a look that finds something else there says so; one that
    // fails (no memory, the system's open files) names its error.
    if (folder < 0) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR || error == ELOOP) return Taken(shown);
      // Without a descriptor of it, nothing tells that the name still
      // leads to the folder made: it is left, and named, and so is each
      // folder made that stays only for holding it.
      KeepUnlooked(run, shown, error);
      return Failed(error);
    }
    int checked = IsTheFolderMade(parent, folder, "", AT_EMPTY_PATH, before, after);
    if (checked == 0) checked = HoldsNothing(folder);
    if (checked == KT::Platform::kMadeFolderTaken) {
      close(folder);
      return Taken(shown);
    }
    // Recorded before a failed look ends the making: the take-back removes
    // it with the others.
    const int error = Record(run, above, name, shown, folder, innermost, base);
    if (error != 0) {
      // Made, but it could not be recorded for taking back: it goes now,
      // when its name still leads to it; else it is left, and named.
      const int removal = RemoveMadeFolder(parent, name, folder);
      struct stat made {};
      if (removal == ESTALE || removal == ENOENT) {
        // Its name no longer leads to it: one removed by another process
        // is not named; one moved away (it still has links) is left where
        // it went, and no longer in the folder it was made in.
        if (fstat(folder, &made) == 0 && made.st_nlink != 0) KeepUnlooked(nullptr, shown, KT::Platform::kMadeFolderMoved);
      } else if (removal != 0) {
        KeepUnlooked(run, shown, removal);
      }
      close(folder);
      return Failed(error);
    }
    Keep(shown_, shown);
    if (checked != 0) {
      close(folder);
      return Failed(checked);
    }
    return folder;
  }

 private:
  static int Failed(int error) {
    errno = error;
    return -1;
  }

  // Ends the making at the folder made as `shown`, found gone from its
  // name before its open (moved away or removed by another process, a
  // link, a folder or a file put there): the main path names it in the
  // line the making ends with, and an interruption that comes first names
  // it from the record, in the same line.
  static int Taken(const std::string& shown) {
    std::snprintf(g_record.unlooked, sizeof g_record.unlooked, "%s", shown.c_str());
    g_record.unlookedFor = KT::Platform::kMadeFolderTaken;
    return Failed(KT::Platform::kMadeFolderTaken);
  }

  // Keeps the folder made as `shown` that could not be looked at (or
  // removed once it could not be recorded) as left for `error`, for the
  // main path's line and the handler's, and marks the folder it was made
  // in, when recorded, as holding it.
  void KeepUnlooked(Run* run, const std::string& shown, int error) {
    Keep(left_, shown, error);
    std::snprintf(g_record.unlooked, sizeof g_record.unlooked, "%s", shown.c_str());
    g_record.unlookedFor = error;
    if (run != nullptr) g_record.steps[run->last.load(std::memory_order_relaxed)].holdsLeft = error;
  }

  // Records the folder `folder` made as `name` (`shown` as the walk was
  // given it) in the folder whose status is `above`: in `run` when it continues one (its innermost folder is
  // that folder), else in a new run, whose base `base` holds (a
  // descriptor of that folder). `innermost`, a descriptor kept for it, is
  // made the folder's. 0, or an error number.
  static int Record(Run* run, const struct statx& above, const std::string& name, const std::string& shown, int folder,
                    KT::Platform::UniqueDescriptor& innermost, KT::Platform::UniqueDescriptor& base) {
    struct statx made {};
    if (!LookAt(folder, "", AT_EMPTY_PATH, made)) return errno;
    // The descriptor kept for it is open, so a dup3 onto it fails only for
    // a number above a limit lowered since (EBADF): that is a want of
    // descriptors, and is named so.
    if (dup3(folder, innermost.Get(), O_CLOEXEC) < 0) return errno == EBADF ? EMFILE : errno;
    const int index = g_record.count.load(std::memory_order_relaxed);
    const int runs = g_record.runCount.load(std::memory_order_relaxed);
    Step& step = g_record.steps[index];
    step.nameAt = g_record.namesUsed;
    step.made = IdentityOf(made);
    step.parent = IdentityOf(above);
    step.stayed = false;
    step.stayedFor = 0;
    step.holdsLeft = 0;
    std::memcpy(g_record.names + g_record.namesUsed, name.c_str(), name.size() + 1);
    g_record.namesUsed += name.size() + 1;
    g_record.count.store(index + 1, std::memory_order_release);
    if (run == nullptr) {
      run = &g_record.runs[runs];
      std::snprintf(g_record.shown[runs], sizeof g_record.shown[runs], "%s", shown.c_str());
      run->first = index;
      run->base = base.Release();
      run->last.store(index, std::memory_order_release);
      run->innermost.store(innermost.Release(), std::memory_order_release);
      g_record.runCount.store(runs + 1, std::memory_order_release);
      return 0;
    }
    // The run's new innermost folder is published before the one it
    // replaces is closed: a handler reads one or the other, still open.
    const int replaced = run->innermost.load(std::memory_order_relaxed);
    run->last.store(index, std::memory_order_release);
    run->innermost.store(innermost.Release(), std::memory_order_release);
    close(replaced);
    return 0;
  }

  const std::string& out_;
  bool& recording_;
  std::vector<std::string>& shown_;
  std::vector<std::pair<std::string, int>>& left_;
};

// Names the folders made and left (by their paths as given, with the error
// that kept each), one line for each run of them left for the same cause.
void SayLeft(const std::vector<std::pair<std::string, int>>& left) {
  for (std::size_t k = 0; k < left.size();) {
    std::size_t end = k + 1;
    while (end < left.size() && left[end].second == left[k].second) ++end;
    std::string line = std::string("drn export: ") + (end - k == 1 ? "a folder" : "folders") + " made for the export and left: ";
    for (std::size_t j = k; j < end; ++j) line += (j == k ? "" : ", ") + Shown(left[j].first);
    line += ": ";
    const char* own = ReasonOfOwn(left[k].second);
    line += own != nullptr ? own : KT::Platform::DescribeFileError(left[k].second);
    line += "\n";
    SayWhileInterruptionsHeld(line);
    k = end;
  }
}

// Keeps in the record the folder made last, when OUT_FOLDER (held as
// `out`) is that folder or lies within it, looked at up through "..".
void KeepWrittenInto(int out) {
  const int count = g_record.count.load(std::memory_order_acquire);
  if (count == 0) return;
  const Step& last = g_record.steps[count - 1];
  int at = fcntl(out, F_DUPFD_CLOEXEC, 0);
  for (std::size_t up = 0; at >= 0 && up < kMaxSteps; ++up) {
    struct stat status {};
    struct stat above {};
    if (fstat(at, &status) != 0) break;
    if (IsRecordedAt(at, "", AT_EMPTY_PATH, last.made)) {
      // Read by the handler's take-back: set whole before it can look.
      const HeldInterruptions hold;
      g_record.outDevice = status.st_dev;
      g_record.outInode = status.st_ino;
      break;
    }
    const int next = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool top = next < 0 || (fstat(next, &above) == 0 && above.st_dev == status.st_dev && above.st_ino == status.st_ino);
    close(at);
    at = next;
    if (top) break;
  }
  if (at >= 0) close(at);
}

}  // namespace

MadeFolders::~MadeFolders() { TakeBack(); }

bool MadeFolders::Make(const std::string& out, KT::Platform::FolderIdentity& reached, KT::Platform::UniqueDescriptor& held,
                       int& error, std::string& at) {
  reached = KT::Platform::FolderIdentity{};
  held.Reset();
  if (out.size() >= PATH_MAX) {
    error = ENAMETOOLONG;
    at = out;
    return false;
  }
  // Reached as a write reaches its folder, each missing folder made on the
  // way through the folder the walk holds: a link that a write would refuse
  // (another user's in a shared sticky folder) leads no folder to be made
  // where it points, whenever it is put there.
  Maker maker(out, recording_, shown_, left_);
  KT::Platform::WalkOptions options;
  options.maker = &maker;
  KT::Platform::WalkedPath walked;
  struct stat status {};
  error = KT::Platform::WalkPath(out + "/", walked, options);
  if (error == 0 && fstat(walked.folder.Get(), &status) != 0) error = errno;
  if (error != 0) {
    at = walked.shown.empty() ? out : walked.shown;
    return false;
  }
  reached = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  if (recording_) KeepWrittenInto(walked.folder.Get());
  held = std::move(walked.folder);
  return true;
}

void MadeFolders::SayHeldLines() {
  if (!recording_) return;
  const HeldInterruptions held;
  SayHeldWhileInterruptionsHeld();
}

void MadeFolders::TakeBack() {
  if (!recording_) return;
  // The take-back and its lines, with the interruptions held: one that
  // comes meanwhile acts (through the handlers put back) once the lines
  // are out, and the handler never takes back what is being taken back.
  const HeldInterruptions held;
  if (g_armed.exchange(false)) TakeBackRecorded(true);
  RestoreHandlers();
  // Named outermost first, before what the making named (which the
  // folders named here may hold).
  const std::size_t named = left_.size();
  const int count = g_record.count.load(std::memory_order_acquire);
  for (int k = 0; k < count && static_cast<std::size_t>(k) < shown_.size(); ++k) {
    if (g_record.steps[k].stayed) Keep(left_, shown_[k], g_record.steps[k].stayedFor);
  }
  std::rotate(left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(named), left_.end());
  for (int r = g_record.runCount.load(std::memory_order_acquire) - 1; r >= 0; --r) {
    Run& run = g_record.runs[r];
    if (run.base >= 0) close(run.base);
    run.base = -1;
    const int innermost = run.innermost.exchange(-1);
    if (innermost >= 0) close(innermost);
    run.last.store(-1);
  }
  g_record.runCount.store(0, std::memory_order_release);
  g_record.count.store(0, std::memory_order_release);
  g_inUse.store(false);
  recording_ = false;
  // Each line is out before the interruptions are let through, whenever
  // one comes; a standard error nobody reads lets them through while a
  // line waits for room (SayDuringHold).
  try {
    SayLeft(left_);
  } catch (const std::bad_alloc&) {
  }
  // The lines held so far go out before the hold ends whether or not a
  // folder was named (which sends them first).
  SayHeldWhileInterruptionsHeld();
  HoldAt("named");
  left_.clear();
  shown_.clear();
}

}  // namespace drn
