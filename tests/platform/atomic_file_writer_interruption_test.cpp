// The writer interrupted (signals, a file-size limit, a kill) and the
// writer facing owners and rights. Each case runs in a forked child, where
// the signal, the limit or the dropped privileges stay.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"
#include "platform/temporary_files.h"
#include "support/child_process.h"
#include "support/folder_contents.h"
#include "support/temp_folder.h"

namespace KT::Platform {
namespace {

using KT::Testing::ForkedEnd;
using KT::Testing::RunForked;
using KT::Testing::FileBytes;
using KT::Testing::NamesIn;
using KT::Testing::TempFolder;


// The signal the step hook raises after the first bytes are written.
int g_signal = 0;
void RaiseAfterWrite(AtomicFileWriter::Step step, const std::string& /*temporary*/) {
  if (step == AtomicFileWriter::Step::kWrote) raise(g_signal);
}

// Writes two chunks to `target`, raising `signal` after the first: the
// child's answer when it survives (0 for a committed write).
int WriteRaising(const std::string& target, int signal) {
  g_signal = signal;
  AtomicFileWriter::SetStepHook(RaiseAfterWrite);
  AtomicFileWriter writer;
  if (!writer.Open(target)) return 10;
  writer.Write("first half ", 11);
  AtomicFileWriter::SetStepHook(nullptr);
  writer.Write("second half", 11);
  return writer.Commit() ? 0 : 11;
}

TEST(AtomicFileWriterInterruption, SignalRemovesTheTemporaryAndEndsAsTheSignalWould) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    dir.WriteFile("t.bin", "old");
    const ForkedEnd end = RunForked([&] {
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
      return WriteRaising(dir.Native("t.bin"), signal);
    });
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, signal);
    EXPECT_EQ(FileBytes(dir.Native("t.bin")), "old");
    EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"t.bin"});
  }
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

  // This machine's mark, from a name this process makes.
  const std::string made = MakeTemporaryName("t.bin");
  const std::string self = std::to_string(getpid());
  const std::string host = made.substr(std::string("./.t.bin.").size() + self.size() + 1, 8);
  const std::string hex = "0123456789abcdef";
  std::string otherHost = host;
  otherHost[0] = otherHost[0] == '0' ? '1' : '0';
  // Another process of this machine that has ended: its file goes with the
  // killed one's.
  std::fflush(nullptr);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  dir.WriteFile(".t.bin." + std::to_string(ended) + "-" + host + "-" + hex + ".tmp", "stale");
  // A running process's (this one's, and init's), a process's on another
  // machine, another target's, and names of another form.
  const std::set<std::string> kept = {
      ".t.bin." + self + "-" + host + "-" + hex + ".tmp",
      ".t.bin.1-" + host + "-" + hex + ".tmp",
      ".t.bin.99999999-" + otherHost + "-" + hex + ".tmp",
      ".u.bin.99999999-" + host + "-" + hex + ".tmp",
      ".t.bin.x-" + host + "-" + hex + ".tmp",
      ".t.bin.99999999-" + hex + ".tmp",
      ".t.bin.tmp",
  };
  for (const std::string& name : kept) dir.WriteFile(name, "kept");

  ASSERT_TRUE(WriteWholeFileAtomically(dir.Native("t.bin"), "new", 3));
  std::set<std::string> expected = kept;
  expected.insert("t.bin");
  EXPECT_EQ(NamesIn(dir.Native()), expected);
  EXPECT_EQ(FileBytes(dir.Native("t.bin")), "new");
}

// A folder is read once, at the first write into it: what a dead process
// left for another target there is removed when that target is written.
TEST(AtomicFileWriterInterruption, EachTargetInAFolderSweepsItsOwnTemporaries) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const std::string made = MakeTemporaryName("t.bin");
  const std::string host = made.substr(std::string("./.t.bin.").size() + std::to_string(getpid()).size() + 1, 8);
  std::fflush(nullptr);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  // Built by appending: GCC 12 warns falsely on a literal added before a
  // temporary string in optimised builds.
  std::string middle(".");
  middle.append(std::to_string(ended)).append("-").append(host).append("-0123456789abcdef.tmp");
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
  // The machine's 8 digits, a dash, 16 digits.
  EXPECT_EQ(name.size(), start.size() + 8 + 1 + 16 + 4) << name;
  EXPECT_EQ(name[start.size() + 8], '-') << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  EXPECT_NE(MakeTemporaryName("/some/folder/scene.drn"), name);
}

// A folder a user other than root may write, for the children that drop
// root's privileges.
void OpenToEveryone(const TempFolder& dir) { chmod(dir.Native().c_str(), 0777); }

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
  OpenToEveryone(dir);
  dir.WriteFile("mine.bin", "old");
  const std::string path = dir.Native("mine.bin");
  ASSERT_EQ(chown(path.c_str(), KT::Testing::kUnprivilegedUser, 0), 0);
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

}  // namespace
}  // namespace KT::Platform
