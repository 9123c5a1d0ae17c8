// The writer interrupted (signals, a file-size limit, a kill) and the
// writer facing owners, rights, ACLs and extended attributes. Each case runs in a forked child, where
// the signal, the limit or the dropped privileges stay.
#include <acl/libacl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"
#include "platform/file_rights.h"
#include "platform/temporary_files.h"
#include "support/child_process.h"
#include "support/folder_contents.h"
#include "support/full_descriptor.h"
#include "support/temp_folder.h"

namespace KT::Platform {
namespace {

using KT::Testing::ForkedEnd;
using KT::Testing::RunForked;
using KT::Testing::FileBytes;
using KT::Testing::FillUntilFull;
using KT::Testing::NamesIn;
using KT::Testing::SetAcl;
using KT::Testing::Sleeping;
using KT::Testing::TempFolder;


// The signal the step hook raises, and the step it raises it at (by
// default after the first bytes are written).
int g_signal = 0;
AtomicFileWriter::Step g_raiseAt = AtomicFileWriter::Step::kWrote;
void RaiseAfterWrite(AtomicFileWriter::Step step, const std::string& /*temporary*/) {
  if (step == g_raiseAt) raise(g_signal);
}

// Writes two chunks to `target`, raising `signal` after the first (or at
// `at`): the child's answer when it survives (0 for a committed write).
int WriteRaising(const std::string& target, int signal,
                 AtomicFileWriter::Step at = AtomicFileWriter::Step::kWrote) {
  g_signal = signal;
  g_raiseAt = at;
  AtomicFileWriter::SetStepHook(RaiseAfterWrite);
  AtomicFileWriter writer;
  if (!writer.Open(target)) return 10;
  writer.Write("first half ", 11);
  AtomicFileWriter::SetStepHook(nullptr);
  writer.Write("second half", 11);
  return writer.Commit() ? 0 : 11;
}

// Every signal whose default action ends the process without a crash: the
// user's (SIGINT, SIGTERM, SIGHUP, SIGQUIT), a closed pipe's, the limits'
// (SIGXCPU), timers left by whoever started the program (SIGALRM,
// SIGVTALRM, SIGPROF) and the rest (SIGUSR1, SIGUSR2, SIGIO, SIGPWR,
// SIGSTKFLT).
constexpr int kSignalsThatEnd[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGXCPU, SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGIO,   SIGPWR,  SIGSTKFLT};

// SIGQUIT and SIGXCPU too (a CPU-time limit), which end the process with a
// core dump where the limits allow one (the forked child allows none), and
// SIGPIPE, which a write to a pipe whose reader has gone sends.
TEST(AtomicFileWriterInterruption, SignalRemovesTheTemporaryAndEndsAsTheSignalWould) {
  for (const int signal : kSignalsThatEnd) {
    SCOPED_TRACE(strsignal(signal));
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    dir.WriteFile("t.bin", "old");
    const ForkedEnd end = RunForked([&] {
      for (const int s : kSignalsThatEnd) std::signal(s, SIG_DFL);
      return WriteRaising(dir.Native("t.bin"), signal);
    });
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, signal);
    EXPECT_EQ(FileBytes(dir.Native("t.bin")), "old");
    EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"t.bin"});
  }
}

// A line said during a hold goes to a descriptor that can take it; one
// open for reading only (a standard error given the read end of a pipe)
// never has room, and is refused at once rather than waited on for ever
// (an alarm ends a child that waits). Each row: the descriptor's kind, the
// answer, and the bytes a reader of a pipe then finds.
TEST(AtomicFileWriterInterruption, ALineSaidDuringAHoldIsRefusedAtOnceByADescriptorThatCannotTakeIt) {
  struct Row {
    const char* name;
    bool readEnd;
    int answer;
    const char* found;
  };
  const Row rows[] = {
      {"write end of a pipe", false, 0, "line\n"},
      {"read end of a pipe", true, EBADF, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const ForkedEnd end = RunForked([&] {
      alarm(5);
      const HeldInterruptions held;
      const int answer = SayDuringHold(row.readEnd ? ends[0] : ends[1], "line\n");
      return answer == row.answer ? 0 : 1;
    });
    close(ends[1]);
    char got[16] = {};
    const ssize_t n = read(ends[0], got, sizeof got);
    close(ends[0]);
    EXPECT_TRUE(end.exited) << "ended by signal " << end.signal;
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), row.found);
  }
}

// Once renamed, the temporary's name is free: a file another process puts
// under it, then a signal before the write has returned (a notice waiting
// on a full pipe), must not take that file away. The write is whole.
// The hook: tells the temporary's name in the file "told" beside it (the
// forked child's globals stay its own), puts a file there, then raises.
void PlantThenRaiseAfterRename(AtomicFileWriter::Step step, const std::string& temporary) {
  if (step != AtomicFileWriter::Step::kRenamed) return;
  const std::size_t slash = temporary.rfind('/');
  std::ofstream(temporary.substr(0, slash) + "/told") << temporary.substr(slash + 1);
  std::ofstream(temporary) << "theirs";
  raise(SIGTERM);
}

TEST(AtomicFileWriterInterruption, SignalAfterTheRenameLeavesAFileThatTookTheTemporarysName) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("t.bin", "old");
  const ForkedEnd end = RunForked([&] {
    std::signal(SIGTERM, SIG_DFL);
    AtomicFileWriter::SetStepHook(PlantThenRaiseAfterRename);
    return WriteWholeFileAtomically(dir.Native("t.bin"), "new", 3) ? 0 : 1;
  });
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_EQ(FileBytes(dir.Native("t.bin")), "new");
  const std::string planted = FileBytes(dir.Native("told"));
  ASSERT_FALSE(planted.empty());
  EXPECT_EQ(FileBytes(dir.Native(planted)), "theirs");
  EXPECT_EQ(NamesIn(dir.Native()), (std::set<std::string>{"t.bin", "told", planted}));
}

// A signal as the temporary file is made, before the writer has looked
// at what it made, removes it too (an empty file of this user under the
// guarded name), in a folder this user may write but not list, where no
// later write could sweep it.
TEST(AtomicFileWriterInterruption, SignalAsTheTemporaryIsMadeRemovesIt) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("t.bin", "old");
  ASSERT_EQ(chmod(dir.Native().c_str(), 0333), 0);
  const ForkedEnd end = RunForked([&] {
    std::signal(SIGTERM, SIG_DFL);
    return WriteRaising(dir.Native("t.bin"), SIGTERM, AtomicFileWriter::Step::kTemporaryMade);
  });
  ASSERT_EQ(chmod(dir.Native().c_str(), 0755), 0);
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_EQ(FileBytes(dir.Native("t.bin")), "old");
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"t.bin"});
}

// A signal the process ignores itself stays ignored: the write completes.
TEST(AtomicFileWriterInterruption, SignalTheProcessIgnoresIsLeftAlone) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("t.bin", "old");
  const ForkedEnd end = RunForked([&] {
    std::signal(SIGHUP, SIG_IGN);
    return WriteRaising(dir.Native("t.bin"), SIGHUP);
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(FileBytes(dir.Native("t.bin")), "first half second half");
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"t.bin"});
}

// Under a file-size limit with SIGXFSZ at its default, the write fails with
// EFBIG instead of ending the process, and leaves nothing.
TEST(AtomicFileWriterInterruption, FileSizeLimitIsAFailedWrite) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("t.bin", "old");
  const ForkedEnd end = RunForked([&] {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    int error = 0;
    if (WriteWholeFileAtomically(dir.Native("t.bin"), "far more than four bytes", 24, &error)) return 1;
    return error == EFBIG ? 0 : 2;
  });
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(FileBytes(dir.Native("t.bin")), "old");
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"t.bin"});
}

// This process's "HOST-BOOT-SPACE" mark, read from a name it makes.
std::string OwnMark() {
  const std::string made = MakeTemporaryName("t.bin");
  return made.substr(std::string("./.t.bin.").size() + std::to_string(getpid()).size() + 1, 8 + 1 + 16 + 1 + 8);
}

// The same number of hexadecimal digits, the first one changed.
std::string Other(std::string mark) {
  mark[0] = mark[0] == '0' ? '1' : '0';
  return mark;
}

// The id of a process of this machine that has ended.
pid_t EndedProcess() {
  std::fflush(nullptr);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  if (ended > 0) waitpid(ended, nullptr, 0);
  return ended;
}

// SIGKILL cannot be caught: its temporary file stays, named for the target
// and the dead process, until the next write to the same target removes
// it. Temporary files of running processes, and other names, are kept.
TEST(AtomicFileWriterInterruption, NextWriteRemovesWhatAKilledWriteLeft) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("t.bin", "old");
  const ForkedEnd killed = RunForked([&] { return WriteRaising(dir.Native("t.bin"), SIGKILL); });
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(FileBytes(dir.Native("t.bin")), "old");
  const std::set<std::string> left = NamesIn(dir.Native());
  ASSERT_EQ(left.size(), 2u);
  std::string leftName;
  for (const std::string& name : left) {
    if (name != "t.bin") leftName = name;
  }
  // The name tells the target and the process.
  EXPECT_EQ(leftName.rfind(".t.bin.", 0), 0u) << leftName;

  // This process's marks (machine, boot, process-id namespace), from a
  // name it makes.
  const std::string self = std::to_string(getpid());
  const std::string host = OwnMark().substr(0, 8);
  const std::string boot = OwnMark().substr(9, 16);
  const std::string space = OwnMark().substr(26, 8);
  const std::string otherHost = Other(host);
  const std::string otherBoot = Other(boot);
  const std::string otherSpace = Other(space);
  const std::string mark = OwnMark();
  const std::string hex = "0123456789abcdef";
  // Another process of this machine, boot and namespace that has ended: its
  // file goes with the killed one's.
  const std::string ended = std::to_string(EndedProcess());
  dir.WriteFile(".t.bin." + ended + "-" + mark + "-" + hex + ".tmp", "stale");
  // A running process's (this one's, and init's); the ended id under
  // another machine's, another boot's or another namespace's mark (a
  // container sharing the folder, whose live writers kill() cannot see);
  // another target's; and names of other forms (the ended id without a
  // boot and a namespace among them).
  const std::set<std::string> kept = {
      ".t.bin." + self + "-" + mark + "-" + hex + ".tmp",
      ".t.bin.1-" + mark + "-" + hex + ".tmp",
      ".t.bin." + ended + "-" + otherHost + "-" + boot + "-" + space + "-" + hex + ".tmp",
      ".t.bin." + ended + "-" + host + "-" + otherBoot + "-" + space + "-" + hex + ".tmp",
      ".t.bin." + ended + "-" + host + "-" + boot + "-" + otherSpace + "-" + hex + ".tmp",
      ".u.bin." + ended + "-" + mark + "-" + hex + ".tmp",
      ".t.bin.x-" + mark + "-" + hex + ".tmp",
      ".t.bin." + ended + "-" + host + "-" + hex + ".tmp",
      ".t.bin." + ended + "-" + hex + ".tmp",
      ".t.bin.tmp",
  };
  for (const std::string& name : kept) dir.WriteFile(name, "kept");

  ASSERT_TRUE(WriteWholeFileAtomically(dir.Native("t.bin"), "new", 3));
  std::set<std::string> expected = kept;
  expected.insert("t.bin");
  EXPECT_EQ(NamesIn(dir.Native()), expected);
  EXPECT_EQ(FileBytes(dir.Native("t.bin")), "new");
}

// An unprivileged user's write beside the temporary file of a process of
// another user that runs (kill answers EPERM, not ESRCH) keeps it; the one
// of a process that has ended goes.
TEST(AtomicFileWriterInterruption, SweepByAUserKeepsAnotherUsersLiveTemporary) {
  if (geteuid() != 0) GTEST_SKIP() << "a process of another user is needed";
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  ASSERT_EQ(chmod(dir.Native().c_str(), 0777), 0);
  const std::string hex = "-0123456789abcdef.tmp";
  // This process (root's, running) and one that has ended, both root's
  // files in a folder the user may write (and so remove from).
  const std::string live = ".t.bin." + std::to_string(getpid()) + "-" + OwnMark() + hex;
  const std::string ended = ".t.bin." + std::to_string(EndedProcess()) + "-" + OwnMark() + hex;
  dir.WriteFile(live, "running");
  dir.WriteFile(ended, "stale");
  const ForkedEnd end = RunForked([&] {
    if (!KT::Testing::DropRootPrivileges()) return 90;
    return WriteWholeFileAtomically(dir.Native("t.bin"), "new", 3) ? 0 : 1;
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(NamesIn(dir.Native()), (std::set<std::string>{"t.bin", live}));
  EXPECT_EQ(FileBytes(dir.Native(live)), "running");
}

// A folder is read once, at the first write into it: what a dead process
// left for another target there is removed when that target is written.
TEST(AtomicFileWriterInterruption, EachTargetInAFolderSweepsItsOwnTemporaries) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const pid_t ended = EndedProcess();
  ASSERT_GT(ended, 0);
  // Built by appending: GCC 12 warns falsely on a literal added before a
  // temporary string in optimised builds.
  std::string middle(".");
  middle.append(std::to_string(ended)).append("-").append(OwnMark()).append("-0123456789abcdef.tmp");
  for (const char* target : {"a.bin", "b.bin", "c.d.bin"}) {
    std::string name(".");
    dir.WriteFile(name.append(target).append(middle), "stale");
  }

  ASSERT_TRUE(WriteWholeFileAtomically(dir.Native("a.bin"), "a", 1));
  EXPECT_EQ(NamesIn(dir.Native()), (std::set<std::string>{"a.bin", ".b.bin" + middle, ".c.d.bin" + middle}));
  ASSERT_TRUE(WriteWholeFileAtomically(dir.Native("c.d.bin"), "c", 1));
  EXPECT_EQ(NamesIn(dir.Native()), (std::set<std::string>{"a.bin", ".b.bin" + middle, "c.d.bin"}));
  ASSERT_TRUE(WriteWholeFileAtomically(dir.Native("b.bin"), "b", 1));
  EXPECT_EQ(NamesIn(dir.Native()), (std::set<std::string>{"a.bin", "b.bin", "c.d.bin"}));
}

TEST(AtomicFileWriterInterruption, TemporaryNameTellsTargetAndProcess) {
  const std::string name = MakeTemporaryName("/some/folder/scene.drn");
  const std::string start = "/some/folder/.scene.drn." + std::to_string(getpid()) + "-";
  EXPECT_EQ(name.rfind(start, 0), 0u) << name;
  // The machine's 8 digits, the boot's 16, the namespace's 8 and 16 of
  // the write's own, each after a dash.
  EXPECT_EQ(name.size(), start.size() + 8 + 1 + 16 + 1 + 8 + 1 + 16 + 4) << name;
  for (const std::size_t dash : {8, 8 + 1 + 16, 8 + 1 + 16 + 1 + 8}) EXPECT_EQ(name[start.size() + dash], '-') << name;
  // The boot, as the kernel tells it.
  std::ifstream bootId("/proc/sys/kernel/random/boot_id");
  std::string boot;
  std::getline(bootId, boot);
  boot.erase(std::remove(boot.begin(), boot.end(), '-'), boot.end());
  EXPECT_EQ(name.substr(start.size() + 9, 16), boot.substr(0, 16)) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  EXPECT_NE(MakeTemporaryName("/some/folder/scene.drn"), name);
}

// The error number the ACL setter answers with instead of setting an ACL
// on a descriptor (0: it sets it): a file system that refuses the ACL.
int g_refuseAclOnDescriptor = 0;

// A file system that sets no room aside (fallocate answers EOPNOTSUPP)
// while g_noRoomAside, and that runs full part way through a file: a write
// into the file numbered g_fullFile reaches no further than g_fullFrom
// (ENOSPC past it; -1: no such file).
bool g_noRoomAside = false;
ino_t g_fullFile = 0;
off_t g_fullFrom = -1;

}  // namespace
}  // namespace KT::Platform

// Stand in for the C library's own before it: the writer's calls come
// here, and go on to the library unless a test stands in a file system
// without room.
extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  if (KT::Platform::g_noRoomAside) {
    errno = EOPNOTSUPP;
    return -1;
  }
  using Allocator = int (*)(int, int, off_t, off_t);
  static const Allocator library = reinterpret_cast<Allocator>(dlsym(RTLD_NEXT, "fallocate"));
  return library(fd, mode, offset, length);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
  using Writer = ssize_t (*)(int, const void*, size_t, off_t);
  static const Writer library = reinterpret_cast<Writer>(dlsym(RTLD_NEXT, "pwrite"));
  struct stat status {};
  if (KT::Platform::g_fullFrom >= 0 && fstat(fd, &status) == 0 && status.st_ino == KT::Platform::g_fullFile) {
    if (offset >= KT::Platform::g_fullFrom) {
      errno = ENOSPC;
      return -1;
    }
    count = std::min(count, static_cast<size_t>(KT::Platform::g_fullFrom - offset));
  }
  return library(fd, data, count, offset);
}

// Stands in for libacl's own before the library: the writer's calls come
// here, and go on to the library unless a test refuses them.
extern "C" int acl_set_fd(int fd, acl_t acl) {
  if (KT::Platform::g_refuseAclOnDescriptor != 0) {
    errno = KT::Platform::g_refuseAclOnDescriptor;
    return -1;
  }
  using Setter = int (*)(int, acl_t);
  static const Setter library = reinterpret_cast<Setter>(dlsym(RTLD_NEXT, "acl_set_fd"));
  if (library == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return library(fd, acl);
}

namespace KT::Platform {
namespace {

// A folder a user other than root may write, for the children that drop
// root's privileges.
void OpenToEveryone(const TempFolder& dir) { chmod(dir.Native().c_str(), 0777); }

// Writes `name` ("old") in `dir`, opened to everyone, and gives it to the
// unprivileged user while it stays in root's group: a file whose group its
// owner is not in. False when the file could not be given away.
bool FileOfAUserOutsideItsGroup(const TempFolder& dir, const std::string& name, std::string& path) {
  OpenToEveryone(dir);
  dir.WriteFile(name, "old");
  path = dir.Native(name);
  return chown(path.c_str(), KT::Testing::kUnprivilegedUser, 0) == 0;
}

// Writes `bytes` as theirs.bin in `dir`, opened to everyone, and gives it
// to `owner` with mode 0666: a file the unprivileged user may write but
// whose owner it cannot keep. Its path, or empty when it could not be
// given away.
std::string WritableFileOf(uid_t owner, const TempFolder& dir, const std::string& bytes) {
  OpenToEveryone(dir);
  dir.WriteFile("theirs.bin", bytes);
  const std::string path = dir.Native("theirs.bin");
  return chown(path.c_str(), owner, owner) == 0 && chmod(path.c_str(), 0666) == 0 ? path : std::string();
}

// Runs `body` in a forked child as RunForked does, with what the child says
// on stderr in `said`.
ForkedEnd RunForkedSaying(std::string& said, const std::function<int()>& body) {
  said.clear();
  int errors[2];
  if (pipe(errors) != 0) return ForkedEnd{};
  const ForkedEnd end = RunForked([&] {
    close(errors[0]);
    dup2(errors[1], 2);
    return body();
  });
  close(errors[1]);
  char chunk[512];
  for (ssize_t got; (got = read(errors[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(got));
  close(errors[0]);
  return end;
}

// A read-only file in a folder its user may write is refused: renaming over
// it would change a file the user could not change in place.
TEST(AtomicFileWriterRights, FileTheUserCannotWriteIsRefused) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  OpenToEveryone(dir);
  dir.WriteFile("ro.bin", "old");
  chmod(dir.Native("ro.bin").c_str(), 0444);
  const ForkedEnd end = RunForked([&] {
    if (!KT::Testing::DropRootPrivileges()) return 90;
    int error = 0;
    if (WriteWholeFileAtomically(dir.Native("ro.bin"), "new", 3, &error)) return 1;
    return error == EACCES ? 0 : 2;
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(FileBytes(dir.Native("ro.bin")), "old");
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"ro.bin"});
}

TEST(AtomicFileWriterRights, WritableFileInAFolderThatIsNotSaysSo) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  OpenToEveryone(dir);
  dir.WriteFile("locked/w.bin", "old");
  chmod(dir.Native("locked/w.bin").c_str(), 0666);
  chmod(dir.Native("locked").c_str(), 0555);
  const ForkedEnd end = RunForked([&] {
    if (!KT::Testing::DropRootPrivileges()) return 90;
    int error = 0;
    if (WriteWholeFileAtomically(dir.Native("locked/w.bin"), "new", 3, &error)) return 1;
    return error == kFolderNotWritable ? 0 : 2;
  });
  chmod(dir.Native("locked").c_str(), 0755);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(DescribeFileError(kFolderNotWritable), "its folder is not writable");
  EXPECT_EQ(FileBytes(dir.Native("locked/w.bin")), "old");
  EXPECT_EQ(NamesIn(dir.Native("locked")), std::set<std::string>{"w.bin"});
}

// Root keeps another user's file that user's, with its set-user-id bit.
TEST(AtomicFileWriterRights, OwnerGroupAndModeAreKeptWherePermitted) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another owner can only be made by root";
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("theirs.bin", "old");
  const std::string path = dir.Native("theirs.bin");
  ASSERT_EQ(chown(path.c_str(), KT::Testing::kUnprivilegedUser, KT::Testing::kUnprivilegedGroup), 0);
  ASSERT_EQ(chmod(path.c_str(), 04755), 0);
  ASSERT_TRUE(WriteWholeFileAtomically(path, "new", 3));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, KT::Testing::kUnprivilegedUser);
  EXPECT_EQ(st.st_gid, KT::Testing::kUnprivilegedGroup);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_EQ(FileBytes(path), "new");
}

// A user who may not give the new file the old one's group drops the
// set-group-id bit (it would grant a group the user is not in) and keeps
// the set-user-id bit of a file that stays theirs.
TEST(AtomicFileWriterRights, SetIdBitsThatCannotBeKeptAreDropped) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of a group its user is not in can only be made by root";
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  std::string path;
  ASSERT_TRUE(FileOfAUserOutsideItsGroup(dir, "mine.bin", path));
  ASSERT_EQ(chmod(path.c_str(), 06755), 0);
  const ForkedEnd end = RunForked([&] {
    if (!KT::Testing::DropRootPrivileges()) return 90;
    return WriteWholeFileAtomically(path, "new", 3) ? 0 : 1;
  });
  EXPECT_EQ(end.status, 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, KT::Testing::kUnprivilegedUser);
  EXPECT_EQ(st.st_gid, KT::Testing::kUnprivilegedGroup);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_EQ(FileBytes(path), "new");
}

// A user who may not give the new file the old one's group (root's group
// here) cannot let the new group's members have more than the others had,
// nor the old group's members, who now count among the others, more than
// their group had: each class gets what both had, and one line says so.
TEST(AtomicFileWriterRights, GroupThatCannotBeKeptOpensTheFileToNoOneNew) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of a group its user is not in can only be made by root";
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {
      {0640, 0600},  // the writer's group read nothing before
      {0604, 0600},  // the old group was refused: its members stay refused
      {0755, 0755},
      {0664, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    std::string path;
    ASSERT_TRUE(FileOfAUserOutsideItsGroup(dir, "mine.bin", path));
    ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    std::string said;
    const ForkedEnd end = RunForkedSaying(said, [&] {
      if (!KT::Testing::DropRootPrivileges()) return 90;
      return WriteWholeFileAtomically(path, "new", 3) ? 0 : 1;
    });
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(said, "warning: " + path + ": its group could not be kept (Operation not permitted)\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, KT::Testing::kUnprivilegedGroup);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(FileBytes(path), "new");
  }
}

// The access ACL of `path` in its short written form, ids as numbers.
std::string AclText(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return std::string("no ACL: ") + std::strerror(errno);
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

// The rights the temporary file had for group and others once the first
// bytes were in it (all bits set: no write was seen).
unsigned g_openToOthers = 0777;
void RecordOpenness(AtomicFileWriter::Step step, const std::string& temporary) {
  if (step == AtomicFileWriter::Step::kWrote) g_openToOthers = ModeOf(temporary) & 077;
}

bool WriteWatchingTheTemporary(const std::string& path, const std::string& bytes) {
  g_openToOthers = 0777;
  AtomicFileWriter::SetStepHook(RecordOpenness);
  const bool written = WriteWholeFileAtomically(path, bytes.data(), bytes.size());
  AtomicFileWriter::SetStepHook(nullptr);
  return written;
}

// A file with an ACL (a named user who may write, a named group refused,
// the owning group reading under a mask that allows writing) and a user
// attribute keeps both; while it is written, the temporary is open to no
// group and no other user.
TEST(AtomicFileWriterRights, AclAndUserAttributesAreKept) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("acl.bin", "old");
  const std::string path = dir.Native("acl.bin");
  if (!SetAcl(path, "u::rw-,u:65534:rw-,g::r--,g:65534:---,m::rw-,o::r--")) {
    GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(errno);
  }
  if (setxattr(path.c_str(), "user.origin", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "the file system refuses user attributes: " << std::strerror(errno);
  }
  ASSERT_TRUE(WriteWatchingTheTemporary(path, "new"));
  EXPECT_EQ(g_openToOthers, 0u);
  EXPECT_EQ(FileBytes(path), "new");
  EXPECT_EQ(AclText(path), "user::rw-,user:65534:rw-,group::r--,group:65534:---,mask::rw-,other::r--");
  EXPECT_EQ(ModeOf(path), 0664u);
  char value[16] = {};
  EXPECT_EQ(getxattr(path.c_str(), "user.origin", value, sizeof value), 4);
  EXPECT_EQ(std::string(value), "kept");
}

// An ACL the file system refuses on the new file: the write completes with
// one line, and the owning group keeps its own entry's rights (read), not
// the mask's (read and write): the stricter rights.
TEST(AtomicFileWriterRights, AclThatCannotBeKeptLeavesTheStricterRights) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("acl.bin", "old");
  const std::string path = dir.Native("acl.bin");
  if (!SetAcl(path, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---")) {
    GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(errno);
  }
  ASSERT_EQ(ModeOf(path), 0660u);
  testing::internal::CaptureStderr();
  g_refuseAclOnDescriptor = ENOSPC;
  const bool written = WriteWatchingTheTemporary(path, "new");
  g_refuseAclOnDescriptor = 0;
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(written);
  EXPECT_EQ(g_openToOthers, 0u);
  EXPECT_EQ(FileBytes(path), "new");
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(AclText(path), "user::rw-,group::r--,other::---");
  EXPECT_EQ(said, "warning: " + path + ": its access control list could not be kept (No space left on device)\n");
}

// With an ACL, the owning group's entry and the others' rights are shared
// the same way; the named entries and the mask stay as they were.
TEST(AtomicFileWriterRights, GroupThatCannotBeKeptNarrowsTheAclsOwningGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of a group its user is not in can only be made by root";
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  std::string path;
  ASSERT_TRUE(FileOfAUserOutsideItsGroup(dir, "acl.bin", path));
  if (!SetAcl(path, "u::rw-,u:1:rw-,g::rw-,g:2:---,m::rw-,o::r--")) {
    GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(errno);
  }
  const ForkedEnd end = RunForked([&] {
    if (!KT::Testing::DropRootPrivileges()) return 90;
    return WriteWholeFileAtomically(path, "new", 3) ? 0 : 1;
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(FileBytes(path), "new");
  EXPECT_EQ(AclText(path), "user::rw-,user:1:rw-,group::r--,group:2:---,mask::rw-,other::r--");
}

// A folder's default ACL gives a new file its entries, bounded as a file
// made with 0666 is (the umask plays no part); a file without an ACL of its
// own, replaced in that folder, is given none.
TEST(AtomicFileWriterRights, FoldersDefaultAclPlaysItsPartForNewFilesOnly) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("shared/plain.bin", "old");
  const std::string plain = dir.Native("shared/plain.bin");
  chmod(plain.c_str(), 0604);
  if (!SetAcl(dir.Native("shared"), "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x", ACL_TYPE_DEFAULT)) {
    GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(errno);
  }
  const std::string made = dir.Native("shared/new.bin");
  const mode_t mask = umask(077);
  const bool writtenNew = WriteWatchingTheTemporary(made, "made");
  const unsigned newOpenness = g_openToOthers;
  const bool writtenPlain = WriteWatchingTheTemporary(plain, "new");
  umask(mask);
  ASSERT_TRUE(writtenNew);
  ASSERT_TRUE(writtenPlain);
  EXPECT_EQ(newOpenness, 0u);
  EXPECT_EQ(g_openToOthers, 0u);
  EXPECT_EQ(AclText(made), "user::rw-,user:65534:rwx,group::r-x,mask::rw-,other::r--");
  EXPECT_EQ(ModeOf(made), 0664u);
  EXPECT_EQ(AclText(plain), "user::rw-,group::---,other::r--");
  EXPECT_EQ(ModeOf(plain), 0604u);
}

// Without a default ACL a new file has the mode 0666 less the umask.
TEST(AtomicFileWriterRights, NewFileHasTheModeTheUmaskGives) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const mode_t mask = umask(027);
  const bool written = WriteWatchingTheTemporary(dir.Native("new.bin"), "made");
  umask(mask);
  ASSERT_TRUE(written);
  EXPECT_EQ(g_openToOthers, 0u);
  EXPECT_EQ(ModeOf(dir.Native("new.bin")), 0640u);
}

// A user who may write another user's file cannot make a new file of that
// owner's: the file is written in place, as cp does, and keeps its owner,
// group, ACL and attributes, so its owner keeps every right they had. One
// line says so, and names a mode the system changed on the write. A write
// that fails before its content is whole (a file-size limit) leaves the
// file as it was.
TEST(AtomicFileWriterRights, FileWhoseOwnerCannotBeKeptIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another owner can only be made by root";
  constexpr uid_t kOwner = 1234;
  const struct {
    const char* what;
    gid_t group;
    mode_t mode;
    const char* acl;  // null: none
    rlim_t limit;     // 0: none
    bool written;
    mode_t after;
    const char* warning;
  } cases[] = {
      {"a named user's entry of the ACL", kOwner, 0664, "u::rw-,u:65534:rw-,g::rw-,m::rw-,o::r--", 0, true, 0664,
       "written in place: its owner (uid 1234) could not be kept"},
      {"the writer's group", KT::Testing::kUnprivilegedGroup, 0664, nullptr, 0, true, 0664,
       "written in place: its owner (uid 1234) could not be kept"},
      {"set-user-id, which a user's write clears", KT::Testing::kUnprivilegedGroup, 04775, nullptr, 0, true, 0775,
       "written in place: its owner (uid 1234) could not be kept; its mode is now 0775 (was 4775)"},
      {"stopped by a file-size limit", KT::Testing::kUnprivilegedGroup, 0664, nullptr, 4, false, 0664, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    OpenToEveryone(dir);
    dir.WriteFile("theirs.bin", "the owner's content");
    const std::string path = dir.Native("theirs.bin");
    ASSERT_EQ(chown(path.c_str(), kOwner, c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (c.acl != nullptr && !SetAcl(path, c.acl)) GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(errno);
    const std::string aclBefore = AclText(path);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::string said;
    const ForkedEnd end = RunForkedSaying(said, [&] {
      if (!KT::Testing::DropRootPrivileges()) return 90;
      if (c.limit > 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.limit, c.limit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      int error = 0;
      if (WriteWholeFileAtomically(path, "new content", 11, &error)) return 0;
      return error == EFBIG ? 1 : 2;
    });
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, c.written ? 0 : 1);
    EXPECT_EQ(said, c.warning != nullptr ? "warning: " + path + ": " + c.warning + "\n" : std::string());
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, kOwner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, c.after);
    EXPECT_EQ(AclText(path), aclBefore);
    EXPECT_EQ(FileBytes(path), c.written ? "new content" : "the owner's content");
    EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"theirs.bin"});
  }
}

// A copy over the old bytes of a file whose owner cannot be kept, with each
// interruption raised once its first chunk has landed (the file then holds
// part of each content): the signal waits until the copy is whole, then
// ends the process as it would have. The file holds the new content whole,
// cut to its length; the temporary file is gone.
TEST(AtomicFileWriterInterruption, SignalDuringACopyInPlaceLeavesTheNewContentWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another owner can only be made by root";
  constexpr uid_t kOwner = 1234;
  // Longer than one chunk of the copy (64 KiB), and the new content shorter
  // than the old, so that both a half-made copy and an uncut one show.
  const std::string before(200000, 'o');
  const std::string after(150000, 'n');
  for (const int signal : kSignalsThatEnd) {
    SCOPED_TRACE(strsignal(signal));
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    const std::string path = WritableFileOf(kOwner, dir, before);
    ASSERT_FALSE(path.empty());
    const ForkedEnd end = RunForked([&] {
      if (!KT::Testing::DropRootPrivileges()) return 90;
      for (const int s : kSignalsThatEnd) std::signal(s, SIG_DFL);
      g_signal = signal;
      g_raiseAt = AtomicFileWriter::Step::kCopyingInPlace;
      AtomicFileWriter::SetStepHook(RaiseAfterWrite);
      return WriteWholeFileAtomically(path, after.data(), after.size()) ? 0 : 11;
    });
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, signal);
    const std::string now = FileBytes(path);
    EXPECT_EQ(now.size(), after.size());
    EXPECT_TRUE(now == after) << "the file holds " << std::count(now.begin(), now.end(), 'n') << " new bytes and "
                              << std::count(now.begin(), now.end(), 'o') << " old ones";
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kOwner);
    EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"theirs.bin"});
  }
}

// In a forked child: the interruptions at their defaults, and a file
// system that sets no room aside, full past the first 100,000 bytes of the
// file numbered `full`.
void StandInAFullDisk(ino_t full) {
  for (const int s : kSignalsThatEnd) std::signal(s, SIG_DFL);
  g_noRoomAside = true;
  g_fullFile = full;
  g_fullFrom = 100000;
}

// A copy in place over another user's file that a full disk stops part way
// (a file system that sets no room aside, full past 100,000 bytes): the
// writer says so at once, in one line naming the temporary file kept beside
// it, and holds the interruptions no longer. A SIGINT raised during the
// copy, held meanwhile, acts right after that line, before the writer
// returns; one raised after the write failed acts at once, before the
// program's next act (which, blocking on a FIFO or another process's lock,
// would otherwise wait with Ctrl-C held for ever). Either way the program
// ends by SIGINT with the line said, the file holds the new content's first
// 100,000 bytes, then the old content's rest, and the temporary file keeps
// the whole new content, which no interruption takes away. Each row: when
// the SIGINT comes.
TEST(AtomicFileWriterInterruption, CopyInPlaceStoppedByAFullDiskSaysSoAtOnceAndHoldsNoSignal) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another owner can only be made by root";
  constexpr uid_t kOwner = 1234;
  const std::string before(200000, 'o');
  const std::string after(150000, 'n');
  for (const bool duringCopy : {true, false}) {
    SCOPED_TRACE(duringCopy ? "SIGINT during the copy" : "SIGINT after the write failed");
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    const std::string path = WritableFileOf(kOwner, dir, before);
    ASSERT_FALSE(path.empty());
    struct stat old {};
    ASSERT_EQ(stat(path.c_str(), &old), 0);
    std::string said;
    const ForkedEnd end = RunForkedSaying(said, [&] {
      if (!KT::Testing::DropRootPrivileges()) return 90;
      StandInAFullDisk(old.st_ino);
      if (duringCopy) {
        g_signal = SIGINT;
        g_raiseAt = AtomicFileWriter::Step::kCopyingInPlace;
        AtomicFileWriter::SetStepHook(RaiseAfterWrite);
      }
      if (WriteWholeFileAtomically(path, after.data(), after.size())) std::exit(11);
      if (!duringCopy) raise(SIGINT);
      // The program's next act, which no signal held would interrupt.
      std::fprintf(stderr, "went on\n");
      _exit(12);
    });
    EXPECT_FALSE(end.exited) << "status " << end.status;
    EXPECT_EQ(end.signal, SIGINT);
    EXPECT_EQ(FileBytes(path), std::string(100000, 'n') + std::string(100000, 'o'));
    const std::set<std::string> names = NamesIn(dir.Native());
    ASSERT_EQ(names.size(), 2u);
    const std::string temporary = *names.begin();
    EXPECT_EQ(temporary.rfind(".theirs.bin.", 0), 0u) << temporary;
    EXPECT_EQ(FileBytes(dir.Native(temporary)), after);
    EXPECT_EQ(said, "error: " + path +
                        ": the copy in place stopped part way (No space left on device): the file holds part of the "
                        "new content; the whole of it is kept in the temporary file " +
                        temporary + " beside it\n");
  }
}

// The writing end of the pipe the step hook tells the test through that
// the copy in place has begun.
int g_copyBegun = -1;
void TellCopyBegun(AtomicFileWriter::Step step, const std::string& /*temporary*/) {
  if (step == AtomicFileWriter::Step::kCopyingInPlace) (void)!write(g_copyBegun, "c", 1);
}

// A copy in place that a full disk stops part way says so in a line while
// the interruptions are held; when standard error is a full pipe nobody
// reads, the line waits for room, and an interruption that comes during
// that wait ends the process as it would anywhere (the file's state is
// final by then and the temporary file, the whole new content, stays),
// instead of waiting, held, until someone reads. Each row: the signal
// sent; each through the writer's own line and through a hook that says it
// as a program's does.
TEST(AtomicFileWriterInterruption, LineOfACopyStoppedPartWayLetsASignalThroughWhileStandardErrorIsFull) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another owner can only be made by root";
  constexpr uid_t kOwner = 1234;
  const std::string before(200000, 'o');
  const std::string after(150000, 'n');
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (const bool hooked : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (hooked ? ", said by a hook" : ", said by the writer"));
      TempFolder dir;
      ASSERT_TRUE(dir.Valid());
      const std::string path = WritableFileOf(kOwner, dir, before);
      ASSERT_FALSE(path.empty());
      struct stat old {};
      ASSERT_EQ(stat(path.c_str(), &old), 0);
      int errors[2];
      int begun[2];
      ASSERT_EQ(pipe(errors), 0);
      ASSERT_EQ(pipe(begun), 0);
      FillUntilFull(errors[1]);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(begun[0]);
        dup2(errors[1], 2);
        if (!KT::Testing::DropRootPrivileges()) _exit(90);
        StandInAFullDisk(old.st_ino);
        g_copyBegun = begun[1];
        AtomicFileWriter::SetStepHook(TellCopyBegun);
        if (hooked) {
          AtomicFileWriter::SetNoticeHook([](const std::string& line, bool) { SayDuringHold(2, line + "\n"); });
        }
        WriteWholeFileAtomically(path, after.data(), after.size());
        _exit(12);
      }
      close(begun[1]);
      char told = 0;
      pollfd copying{begun[0], POLLIN, 0};
      EXPECT_EQ(poll(&copying, 1, 10000), 1);
      EXPECT_EQ(read(begun[0], &told, 1), 1);
      close(begun[0]);
      // The child goes on to its line, and waits there for room.
      for (int tries = 0; tries < 200 && !Sleeping(child); ++tries) usleep(10000);
      usleep(100000);
      kill(child, signal);
      int status = 0;
      pid_t ended = 0;
      for (int tries = 0; tries < 500 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++tries) usleep(10000);
      if (ended == 0) {
        ADD_FAILURE() << "the child still waits 5 s after the signal";
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
      }
      close(errors[0]);
      close(errors[1]);
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signal);
      EXPECT_EQ(FileBytes(path), std::string(100000, 'n') + std::string(100000, 'o'));
      const std::set<std::string> names = NamesIn(dir.Native());
      ASSERT_EQ(names.size(), 2u);
      EXPECT_EQ(FileBytes(dir.Native(*names.begin())), after);
    }
  }
}

}  // namespace
}  // namespace KT::Platform
