// The writer's targets beyond a plain file: descriptors named by path,
// sockets, hard links, names as typed; the order of its steps and the
// system calls that make them.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file_writer.h"
#include "platform/file_rights.h"
#include "platform/file_system.h"
#include "support/child_process.h"
#include "support/deadline.h"
#include "support/folder_contents.h"
#include "support/temp_folder.h"

// What the system calls the writer makes were asked, seen by standing in
// for the C library's own (each goes on to it): the files synced, by
// inode, and the modes temporary files were created with (open or openat).
namespace {
bool g_watchCalls = false;
std::vector<ino_t> g_synced;
std::vector<mode_t> g_createdTemporaries;

template <typename Function>
Function Library(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void NoteCreation(const char* path, int flags, mode_t mode) {
  const std::string_view name(path);
  if (g_watchCalls && (flags & O_CREAT) != 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") {
    g_createdTemporaries.push_back(mode);
  }
}
}  // namespace

extern "C" int fsync(int fd) {
  if (g_watchCalls) {
    struct stat st {};
    if (fstat(fd, &st) == 0) g_synced.push_back(st.st_ino);
  }
  static const auto library = Library<int (*)(int)>("fsync");
  return library(fd);
}

namespace {
using OpenFunction = int (*)(const char*, int, ...);

// Whether an open with `flags` passes a mode.
bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Notes the call, then makes it through the C library's `name`.
int ForwardOpen(const char* name, const char* path, int flags, mode_t mode) {
  NoteCreation(path, flags, mode);
  const auto library = Library<OpenFunction>(name);
  return library(path, flags, mode);
}
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = TakesMode(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
  va_end(arguments);
  return ForwardOpen("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = TakesMode(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
  va_end(arguments);
  return ForwardOpen("open64", path, flags, mode);
}

namespace {
using OpenAtFunction = int (*)(int, const char*, int, ...);

int ForwardOpenAt(const char* name, int folder, const char* path, int flags, mode_t mode) {
  NoteCreation(path, flags, mode);
  const auto library = Library<OpenAtFunction>(name);
  return library(folder, path, flags, mode);
}
}  // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = TakesMode(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
  va_end(arguments);
  return ForwardOpenAt("openat", folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = TakesMode(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
  va_end(arguments);
  return ForwardOpenAt("openat64", folder, path, flags, mode);
}

namespace KT::Platform {
namespace {

using KT::Testing::FileBytes;
using KT::Testing::NamesIn;
using KT::Testing::TempFolder;


std::string FdPath(const char* form, int fd) {
  char path[64];
  std::snprintf(path, sizeof path, form, fd);
  return path;
}

// What each step saw: the step, whether the temporary file was there,
// what the target held and how many syncs of the temporary were asked
// for until then.
struct Seen {
  AtomicFileWriter::Step step;
  bool temporaryThere;
  std::string target;
  std::size_t temporarySyncs;
};
std::vector<Seen> g_seen;
std::string g_watchedTarget;
ino_t g_temporaryInode = 0;

std::size_t SyncsOf(ino_t inode) {
  std::size_t count = 0;
  for (const ino_t synced : g_synced) count += synced == inode ? 1 : 0;
  return count;
}

void Record(AtomicFileWriter::Step step, const std::string& temporary) {
  struct stat st {};
  if (step == AtomicFileWriter::Step::kWrote && stat(temporary.c_str(), &st) == 0) g_temporaryInode = st.st_ino;
  g_seen.push_back({step, access(temporary.c_str(), F_OK) == 0, FileBytes(g_watchedTarget), SyncsOf(g_temporaryInode)});
}

// The temporary file itself is synced (the system call, on its inode)
// while the old target still stands, and renamed only after: a sync after
// the rename, or none, fails here.
TEST(AtomicFileWriterTargets, SyncComesBeforeTheRename) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("t.bin", "old");
  g_watchedTarget = dir.Native("t.bin");
  g_seen.clear();
  g_synced.clear();
  g_temporaryInode = 0;
  AtomicFileWriter::SetStepHook(Record);
  g_watchCalls = true;
  const bool written = WriteWholeFileAtomically(g_watchedTarget, "new", 3);
  g_watchCalls = false;
  AtomicFileWriter::SetStepHook(nullptr);
  ASSERT_TRUE(written);
  // The steps of the bytes' way; the writer's other steps (folders opened,
  // the target looked at, ...) are left out.
  using S = AtomicFileWriter::Step;
  std::vector<Seen> seen;
  for (const Seen& s : g_seen) {
    if (s.step == S::kWrote || s.step == S::kSynced || s.step == S::kRenamed) seen.push_back(s);
  }
  g_seen = seen;
  std::vector<S> order;
  for (const Seen& s : g_seen) order.push_back(s.step);
  ASSERT_EQ(order, (std::vector<S>{S::kWrote, S::kSynced, S::kRenamed}));
  EXPECT_EQ(g_seen[0].temporarySyncs, 0u);
  EXPECT_EQ(g_seen[1].temporarySyncs, 1u);
  EXPECT_TRUE(g_seen[1].temporaryThere);
  EXPECT_EQ(g_seen[1].target, "old");
  EXPECT_FALSE(g_seen[2].temporaryThere);
  EXPECT_EQ(g_seen[2].target, "new");
  struct stat st {};
  ASSERT_EQ(stat(g_watchedTarget.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, g_temporaryInode);
}

// The temporary file is created with rights for its owner alone, whatever
// the umask and the old file's mode: no other user can open it between its
// creation and a later change of its mode. It gets the old mode when done.
TEST(AtomicFileWriterTargets, TemporaryIsCreatedPrivate) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("open.bin", "old");
  const std::string path = dir.Native("open.bin");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  g_createdTemporaries.clear();
  const mode_t mask = umask(0);
  g_watchCalls = true;
  const bool written = WriteWholeFileAtomically(path, "new", 3);
  g_watchCalls = false;
  umask(mask);
  ASSERT_TRUE(written);
  EXPECT_EQ(g_createdTemporaries, std::vector<mode_t>{0600});
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A pipe, a file opened for appending and a file opened plainly, each named
// through /proc/self/fd/N, /dev/fd/N or a link to one of them, get the bytes
// through the descriptor: nothing is renamed, an appending file keeps what
// it held.
TEST(AtomicFileWriterTargets, DescriptorLinksAreWrittenThroughTheDescriptor) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  // A file whose path is far above the 64 bytes a /proc link reports.
  const std::string longName = std::string(120, 'n') + ".log";
  for (const char* form : {"/proc/self/fd/%d", "/dev/fd/%d", "link"}) {
    SCOPED_TRACE(form);
    const bool viaLink = std::string(form) == "link";
    auto named = [&](int fd) {
      const std::string direct = FdPath("/proc/self/fd/%d", fd);
      if (!viaLink) return FdPath(form, fd);
      const std::string link = dir.Native("to-fd");
      std::filesystem::remove(link);
      EXPECT_EQ(symlink(direct.c_str(), link.c_str()), 0);
      return link;
    };
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Written by a child that holds no read end (a pipe the writer itself
    // reads is refused).
    const std::string pipeName = named(pipeEnds[1]);
    const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
      close(pipeEnds[0]);
      return WriteWholeFileAtomically(pipeName, "piped", 5) ? 0 : 1;
    });
    ASSERT_TRUE(end.exited);
    ASSERT_EQ(end.status, 0);
    close(pipeEnds[1]);
    char got[16] = {};
    EXPECT_EQ(read(pipeEnds[0], got, sizeof got), 5);
    close(pipeEnds[0]);
    EXPECT_EQ(std::string(got), "piped");

    dir.WriteFile(longName, "earlier\n");
    struct stat before {};
    ASSERT_EQ(stat(dir.Native(longName).c_str(), &before), 0);
    const int appending = open(dir.Native(longName).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appending, 0);
    int error = 0;
    EXPECT_TRUE(WriteWholeFileAtomically(named(appending), "later\n", 6, &error)) << std::strerror(error);
    close(appending);
    EXPECT_EQ(FileBytes(dir.Native(longName)), "earlier\nlater\n");
    struct stat after {};
    ASSERT_EQ(stat(dir.Native(longName).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    const int plain = open(dir.Native(longName).c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(plain, 0);
    EXPECT_TRUE(WriteWholeFileAtomically(named(plain), "whole", 5));
    close(plain);
    EXPECT_EQ(FileBytes(dir.Native(longName)), "whole");

    // Opened to read and write without truncating: the file ends where the
    // new bytes end, none of the longer old content is left after them.
    dir.WriteFile(longName, "a much longer earlier content\n");
    const int readWrite = open(dir.Native(longName).c_str(), O_RDWR);
    ASSERT_GE(readWrite, 0);
    EXPECT_TRUE(WriteWholeFileAtomically(named(readWrite), "short", 5));
    close(readWrite);
    EXPECT_EQ(FileBytes(dir.Native(longName)), "short");
  }
  std::filesystem::remove(dir.Native("to-fd"));
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{longName});
}

// A child that holds `fd` open (and nothing else of the test's) until it
// is killed.
pid_t HoldOpen(int fd) {
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    pause();
    _exit(0);
  }
  close(fd);
  return holder;
}

void EndHolder(pid_t holder) {
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// Another process's descriptor of a regular file, however that process
// opened it, is not this process's to write in place: the file is
// replaced under its name, as a named file is. That process keeps the old
// file through its descriptor.
TEST(AtomicFileWriterTargets, AnotherProcesssRegularFileIsReplacedUnderItsName) {
  const struct {
    const char* what;
    int flags;
  } cases[] = {
      {"read-only", O_RDONLY},
      {"appending", O_WRONLY | O_APPEND},
      {"writing", O_RDWR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    dir.WriteFile("victim.txt", "theirs\n");
    const std::string path = dir.Native("victim.txt");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const int fd = open(path.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    const pid_t holder = HoldOpen(fd);
    ASSERT_GT(holder, 0);
    const std::string named = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(fd);
    int error = 0;
    EXPECT_TRUE(WriteWholeFileAtomically(named, "ours\n", 5, &error)) << DescribeFileError(error);
    // The holder's descriptor still reads the old file.
    EXPECT_EQ(FileBytes(named), "theirs\n");
    EndHolder(holder);
    EXPECT_EQ(FileBytes(path), "ours\n");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"victim.txt"});
  }
}

// Another process's file that its name no longer leads to (removed; a new
// file in its place; a file named as the removed one's link reads, "NAME
// (deleted)") cannot be replaced: refused, and nothing changes.
TEST(AtomicFileWriterTargets, AnotherProcesssFileWithoutItsNameIsRefused) {
  const struct {
    const char* what;
    const char* otherName;  // the other file made after the removal (null: none)
  } cases[] = {
      {"removed", nullptr},
      {"another file under its name", "gone.txt"},
      {"a file named as its link reads", "gone.txt (deleted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    dir.WriteFile("gone.txt", "theirs");
    const int fd = open(dir.Native("gone.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const pid_t holder = HoldOpen(fd);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(unlink(dir.Native("gone.txt").c_str()), 0);
    if (c.otherName != nullptr) dir.WriteFile(c.otherName, "precious");
    const std::string named = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(fd);
    int error = 0;
    EXPECT_FALSE(WriteWholeFileAtomically(named, "ours", 4, &error));
    EXPECT_EQ(error, kNoNameToReplace) << DescribeFileError(error);
    EXPECT_EQ(FileBytes(named), "theirs");
    EndHolder(holder);
    if (c.otherName != nullptr) {
      EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{c.otherName});
      EXPECT_EQ(FileBytes(dir.Native(c.otherName)), "precious");
    } else {
      EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{});
    }
  }
  EXPECT_EQ(DescribeFileError(kNoNameToReplace), "another process's file that has no name to replace it by");
}

// Another process's pipe is written in place, through its link.
TEST(AtomicFileWriterTargets, AnotherProcesssPipeIsWrittenInPlace) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const int writeEnd = pipeEnds[1];
  const pid_t holder = HoldOpen(writeEnd);
  ASSERT_GT(holder, 0);
  const std::string named = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(writeEnd);
  // Written by a child that holds no read end (a pipe the writer itself
  // reads is refused).
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
    close(pipeEnds[0]);
    return WriteWholeFileAtomically(named, "piped", 5) ? 0 : 1;
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EndHolder(holder);
  char got[16] = {};
  EXPECT_EQ(read(pipeEnds[0], got, sizeof got), 5);
  close(pipeEnds[0]);
  EXPECT_EQ(std::string(got), "piped");
}

TEST(AtomicFileWriterTargets, DescriptorThatCannotBeWrittenIsRefused) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("in.txt", "kept");
  const int reading = open(dir.Native("in.txt").c_str(), O_RDONLY);
  ASSERT_GE(reading, 0);
  for (const char* form : {"/proc/self/fd/%d", "/dev/fd/%d"}) {
    int error = 0;
    EXPECT_FALSE(WriteWholeFileAtomically(FdPath(form, reading), "x", 1, &error)) << form;
    EXPECT_EQ(error, kOpenedReadOnly) << form;
  }
  EXPECT_EQ(DescribeFileError(kOpenedReadOnly), "opened read-only");
  close(reading);
  int error = 0;
  // Closed now: the number names nothing.
  EXPECT_FALSE(WriteWholeFileAtomically(FdPath("/dev/fd/%d", reading), "x", 1, &error));
  EXPECT_EQ(error, EBADF);
  EXPECT_EQ(FileBytes(dir.Native("in.txt")), "kept");
}

// The same descriptor under other spellings the system takes: still this
// process's, still refused when opened read-only, and the file is kept.
// Through "..", through a link to /dev/fd and through a thread's folder the
// path leads to this process's descriptor folder as surely as /dev/fd/N.
TEST(AtomicFileWriterTargets, DescriptorSpelledOtherwiseIsStillTheDescriptor) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("in.txt", "kept");
  ASSERT_EQ(symlink("/dev/fd", dir.Native("fds").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat(dir.Native("in.txt").c_str(), &before), 0);
  const int reading = open(dir.Native("in.txt").c_str(), O_RDONLY);
  ASSERT_GE(reading, 0);
  const std::string thread = "/proc/self/task/" + std::to_string(gettid()) + "/fd/%d";
  const std::string linked = dir.Native("fds") + "/%d";
  for (const std::string& form :
       {std::string("//dev/fd/%d"), std::string("/dev//fd/%d"), std::string("/dev/./fd/%d"),
        std::string("/proc/self/fd//%d"), std::string("/proc/self/./fd/%d"), std::string("/dev/fd/../fd/%d"),
        std::string("/proc/self/fd/../fd/%d"), std::string("/proc/thread-self/fd/%d"), thread, linked}) {
    int error = 0;
    EXPECT_FALSE(WriteWholeFileAtomically(FdPath(form.c_str(), reading), "x", 1, &error)) << form;
    EXPECT_EQ(error, kOpenedReadOnly) << form;
  }
  close(reading);
  struct stat after {};
  ASSERT_EQ(stat(dir.Native("in.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(FileBytes(dir.Native("in.txt")), "kept");
}

// A descriptor's link reached through a link to its folder is that
// descriptor: written through it, though its text ("NAME (deleted)") names
// no file, and no file of that name is made.
TEST(AtomicFileWriterTargets, DescriptorReachedThroughALinkToItsFolderIsTheDescriptor) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  ASSERT_EQ(symlink("/proc/self/fd", dir.Native("fds").c_str()), 0);
  const int gone = open(dir.Native("gone.txt").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(gone, 0);
  ASSERT_EQ(unlink(dir.Native("gone.txt").c_str()), 0);
  int error = 0;
  EXPECT_TRUE(WriteWholeFileAtomically(dir.Native("fds/" + std::to_string(gone)), "x", 1, &error))
      << DescribeFileError(error);
  char got[4] = {};
  EXPECT_EQ(pread(gone, got, sizeof got, 0), 1);
  EXPECT_EQ(std::string(got), "x");
  close(gone);
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"fds"});
}

// A write in place tells the descriptor its bytes go through, at Open,
// before any byte: whatever name led there (this process's descriptor,
// another process's, a named FIFO). A file replaced by a new one tells
// nothing. The writes run in a child that holds no read end (a pipe the
// writer itself reads is refused); the test reads the bytes afterwards.
std::vector<int> g_inPlaceQueued;  // bytes waiting in the pipe at each call
ino_t g_inPlacePipe = 0;           // the pipe the write should lead to
void NoteInPlace(int fd) {
  struct stat st {};
  int queued = -1;
  // A pipe's write end tells the bytes waiting in it as its read end does.
  g_inPlaceQueued.push_back(fstat(fd, &st) == 0 && st.st_ino == g_inPlacePipe && ioctl(fd, FIONREAD, &queued) == 0
                                ? queued
                                : -1);
}

TEST(AtomicFileWriterTargets, WriteInPlaceTellsItsDescriptorBeforeAnyByte) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // Another process's descriptor of the same pipe (the holder's copy).
  const int shared = dup(pipeEnds[1]);
  ASSERT_GE(shared, 0);
  const pid_t holder = HoldOpen(shared);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(mkfifo(dir.Native("fifo").c_str(), 0600), 0);
  const int fifoRead = open(dir.Native("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifoRead, 0);
  const struct {
    std::string target;
    int read;  // the read end of what it leads to; -1: none
  } cases[] = {
      {"/dev/fd/" + std::to_string(pipeEnds[1]), pipeEnds[0]},
      {"/proc/" + std::to_string(holder) + "/fd/" + std::to_string(shared), pipeEnds[0]},
      {dir.Native("fifo"), fifoRead},
      {dir.Native("plain.txt"), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    struct stat st {};
    if (c.read >= 0) {
      ASSERT_EQ(fstat(c.read, &st), 0);
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      close(fifoRead);
      g_inPlacePipe = st.st_ino;
      AtomicFileWriter::SetInPlaceHook(NoteInPlace);
      const bool written = WriteWholeFileAtomically(c.target, "bytes", 5);
      const bool told = g_inPlaceQueued == (c.read < 0 ? std::vector<int>{} : std::vector<int>{0});
      _exit(written && told ? 0 : 1 + written + 2 * told);
    }
    const KT::Testing::ForkedEnd end = KT::Testing::WaitForChild(child);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    char got[8] = {};
    if (c.read >= 0) {
      EXPECT_EQ(read(c.read, got, sizeof got), 5);
    }
  }
  EndHolder(holder);
  EXPECT_EQ(FileBytes(dir.Native("plain.txt")), "bytes");
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(fifoRead);
}

// /dev/ptmx makes a new pseudo-terminal at each open, whose other end is
// locked and named nowhere: no one could ever read what is written there,
// so it is refused at once (a write would wait for ever once the
// terminal's buffer is full).
TEST(AtomicFileWriterTargets, NewPseudoTerminalIsRefused) {
  struct stat st {};
  if (stat("/dev/ptmx", &st) != 0) GTEST_SKIP() << "no /dev/ptmx";
  const KT::Testing::Deadline deadline(10);
  const std::string big(1 << 20, 'x');
  int error = 0;
  EXPECT_FALSE(WriteWholeFileAtomically("/dev/ptmx", big.data(), big.size(), &error));
  EXPECT_EQ(error, kNoReaderPossible);
  EXPECT_EQ(DescribeFileError(kNoReaderPossible),
            "a new pseudo-terminal whose other end no one can open: its bytes would never be taken");
}

// A pseudo-terminal whose master this process holds (and never reads)
// would take the bytes into that master alone: refused at once, the large
// write included.
TEST(AtomicFileWriterTargets, TerminalWhoseMasterThisProcessHoldsIsRefused) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char* const name = ptsname(master);
  ASSERT_NE(name, nullptr);
  const std::string terminal = name;
  const KT::Testing::Deadline deadline(10);
  const std::string big(1 << 20, 'x');
  int error = 0;
  EXPECT_FALSE(WriteWholeFileAtomically(terminal, big.data(), big.size(), &error));
  EXPECT_EQ(error, kOwnTerminalMaster);
  EXPECT_EQ(DescribeFileError(kOwnTerminalMaster), "a terminal whose master this program holds: its bytes would never be taken");
  close(master);
}

// Once NoteCallerDescriptors has listed the descriptors the program
// started with, /dev/fd/N names only those: one the program opened since
// (a file it reads) is a descriptor the caller never opened, EBADF, not
// "opened read-only". Run in a child, which lists its own.
TEST(AtomicFileWriterTargets, DescriptorTheCallerDidNotOpenIsClosed) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("in.txt", "kept");
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
    NoteCallerDescriptors();
    const int reading = open(dir.Native("in.txt").c_str(), O_RDONLY);
    const int writing = open(dir.Native("out.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    if (reading < 0 || writing < 0) return 10;
    int error = 0;
    if (WriteWholeFileAtomically(FdPath("/dev/fd/%d", reading), "x", 1, &error)) return 1;
    if (error != EBADF) return 2;
    if (WriteWholeFileAtomically(FdPath("/dev/fd/%d", writing), "x", 1, &error)) return 3;
    if (error != EBADF) return 4;
    // The caller's own standard error is still written through.
    return IsCallerDescriptor(STDERR_FILENO) && !IsCallerDescriptor(reading) ? 0 : 5;
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(FileBytes(dir.Native("in.txt")), "kept");
  EXPECT_EQ(FileBytes(dir.Native("out.txt")), "");
}

// Each write that commits is told, with the path it was given, what the
// bytes went into and the regular file whose place it took; one that fails
// is not.
namespace {
std::vector<std::string> g_committedPaths;
std::vector<std::uint64_t> g_committedFiles;
std::vector<std::uint64_t> g_replacedFiles;
void NoteCommitted(const std::string& path, const AtomicFileWriter::Committed& committed) {
  g_committedPaths.push_back(path);
  g_committedFiles.push_back(committed.file);
  g_replacedFiles.push_back(committed.replacedFile);
}
}  // namespace

TEST(AtomicFileWriterTargets, CommittedWritesAreTold) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  g_committedPaths.clear();
  g_committedFiles.clear();
  g_replacedFiles.clear();
  AtomicFileWriter::SetCommittedHook(NoteCommitted);
  EXPECT_TRUE(WriteWholeFileAtomically(dir.Native("a.txt"), "a", 1));
  struct stat first {};
  ASSERT_EQ(stat(dir.Native("a.txt").c_str(), &first), 0);
  EXPECT_FALSE(WriteWholeFileAtomically(dir.Native("missing/b.txt"), "b", 1));
  // A device, written in place.
  EXPECT_TRUE(WriteWholeFileAtomically("/dev/null", "c", 1));
  // The first a.txt, replaced by a second; through a link to it, by a third.
  EXPECT_TRUE(WriteWholeFileAtomically(dir.Native("a.txt"), "A", 1));
  struct stat second {};
  ASSERT_EQ(stat(dir.Native("a.txt").c_str(), &second), 0);
  ASSERT_EQ(symlink("a.txt", dir.Native("l.txt").c_str()), 0);
  EXPECT_TRUE(WriteWholeFileAtomically(dir.Native("l.txt"), "L", 1));
  AtomicFileWriter::SetCommittedHook(nullptr);
  EXPECT_TRUE(WriteWholeFileAtomically(dir.Native("d.txt"), "d", 1));
  struct stat third {};
  struct stat device {};
  ASSERT_EQ(stat(dir.Native("a.txt").c_str(), &third), 0);
  ASSERT_EQ(stat("/dev/null", &device), 0);
  EXPECT_EQ(g_committedPaths, (std::vector<std::string>{dir.Native("a.txt"), "/dev/null", dir.Native("a.txt"),
                                                        dir.Native("l.txt")}));
  EXPECT_EQ(g_committedFiles, (std::vector<std::uint64_t>{first.st_ino, device.st_ino, second.st_ino, third.st_ino}));
  EXPECT_EQ(g_replacedFiles, (std::vector<std::uint64_t>{0, 0, first.st_ino, second.st_ino}));
}

// A committed write tells the digest of the bytes it wrote; a file found
// later with every mark the write left (size, times, owner) but other
// bytes of the same size (written in place within the time stamps' tick,
// which a file system of whole seconds makes a second long) departs from
// it, read again through the walk; the same bytes do not. Each row: the
// bytes found in place of "written once" (its digest under the published
// test key 00 01 ... 0f, worked out apart: 0xC39E7627D27CEFF9).
namespace {
AtomicFileWriter::Committed g_lastCommitted;
void KeepCommitted(const std::string&, const AtomicFileWriter::Committed& committed) { g_lastCommitted = committed; }
}  // namespace

TEST(AtomicFileWriterTargets, BytesChangedWithinTheTickDepartFromTheWrite) {
  struct Row {
    const char* found;
    const char* departure;
  };
  const Row rows[] = {
      {"written once", ""},
      {"written ONCE", "its bytes were changed since it was written"},
      {"xritten once", "its bytes were changed since it was written"},
      // Bytes chosen so that their CRC-32 is that of "written once"
      // (0x5D5BE98F: "XY" in front, four bytes fixed after): a checksum
      // that another process can match would take them for the bytes
      // written.
      {"XYitten \xF3\x73\x8F\x88", "its bytes were changed since it was written"},
  };
  const std::uint8_t testKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  FileDigest::SetKeyForTest(testKey);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.found);
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    const std::string path = dir.Native("a.bin");
    g_lastCommitted = {};
    AtomicFileWriter::SetCommittedHook(KeepCommitted);
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_EQ(writer.Write("written ", 8), 8u);
    ASSERT_EQ(writer.Write("once", 4), 4u);
    ASSERT_TRUE(writer.Commit());
    AtomicFileWriter::SetCommittedHook(nullptr);
    ASSERT_TRUE(g_lastCommitted.state.digested);
    EXPECT_EQ(g_lastCommitted.state.digest, 0xC39E7627D27CEFF9u);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, row.found, 12, 0), 12);
    close(fd);
    WrittenState marks;
    bool throughDescriptor = false;
    ASSERT_EQ(GetWrittenState(path, marks, throughDescriptor), 0);
    EXPECT_FALSE(marks.digested);
    // The write in place landed within the tick: every mark as it was.
    WrittenState written = g_lastCommitted.state;
    written.modifiedSeconds = marks.modifiedSeconds;
    written.modifiedNanoseconds = marks.modifiedNanoseconds;
    written.changedSeconds = marks.changedSeconds;
    written.changedNanoseconds = marks.changedNanoseconds;
    WrittenState found;
    ASSERT_EQ(GetWrittenState(path, found, throughDescriptor, &written), 0);
    EXPECT_TRUE(found.digested);
    EXPECT_EQ(DepartureFromWritten(written, found), row.departure);
    // A mark that differs already names the file: nothing is read.
    WrittenState shorter = written;
    shorter.size = 11;
    WrittenState other;
    ASSERT_EQ(GetWrittenState(path, other, throughDescriptor, &shorter), 0);
    EXPECT_FALSE(other.digested);
    EXPECT_EQ(DepartureFromWritten(shorter, other), "its bytes were changed since it was written");
  }
}

// The check of a written file whose bytes cannot be read again, in a
// forked child. nobody (65534) writes "written once" under a umask, as a
// new file, over its own 0200 file (its rights kept) or over uid 1234's
// 0666 file or 0660 file of nobody's group (written in place, its owner
// kept), or as a new file in a folder whose default ACL denies a new
// file's owner the read right and lets uid 1234 write it; then, every
// time mark kept as the write left it (the act lands within the tick),
// the row's act runs, and nobody checks the file. Rights other than those
// written are named; a new file its writer may not read is read through
// the descriptor it was made with, so bytes another user changed within
// the tick are named; a file written in place that its writer could not
// read as it left it is left to its other marks; any other failure to
// read it names its error, a read refused by an ACL entry or a group
// taken away since among them (the rights bits unchanged). Where /proc is
// gone the file is read again by its name in the folder the walk holds.
// Each row: the file written over, the umask, the act, what is found (the
// read error and the departure).
namespace {

enum class WrittenOver { kNothing, kNothingUnderWriteOnlyDefaultAcl, kOwn0200, kAnothers0666, kAnothers0660OfNobodysGroup };
enum class CheckAct {
  kNone,
  kAnotherRewrites,
  kChmod0200,
  kOwnerRewritesAndChmods0200,
  kOwnerRewritesAndDeniesNobody,
  kOwnerRewritesAndChangesGroup,
  kOwnersWriteLease,
  kTooManyOpenFiles,
  kProcGone,
  kProcGoneOwnerRewrites,
};

constexpr uid_t kFileOwner = 1234;

// Acts as root (real and saved user), while nobody is the effective one.
bool AsRoot(const std::function<bool()>& act) {
  if (seteuid(0) != 0 || setegid(0) != 0) return false;
  const bool done = act();
  return setegid(KT::Testing::kUnprivilegedGroup) == 0 && seteuid(KT::Testing::kUnprivilegedUser) == 0 && done;
}

// Runs the row in a child and answers "READ-ERROR|DEPARTURE", or what
// went wrong.
std::string CheckAfter(WrittenOver over, mode_t mask, CheckAct act) {
  TempFolder dir;
  if (!dir.Valid() || chmod(dir.Native().c_str(), 0777) != 0) return "no folder";
  const std::string path = dir.Native("a.bin");
  if (over == WrittenOver::kNothingUnderWriteOnlyDefaultAcl &&
      !KT::Testing::SetAcl(dir.Native(), "u::-w-,u:1234:rw-,g::r--,m::rw-,o::r--", ACL_TYPE_DEFAULT)) {
    return "no default ACL";
  }
  if (over != WrittenOver::kNothing && over != WrittenOver::kNothingUnderWriteOnlyDefaultAcl) {
    const uid_t owner = over == WrittenOver::kOwn0200 ? KT::Testing::kUnprivilegedUser : kFileOwner;
    const gid_t group = over == WrittenOver::kAnothers0660OfNobodysGroup ? KT::Testing::kUnprivilegedGroup : owner;
    const mode_t mode = over == WrittenOver::kOwn0200 ? 0200 : over == WrittenOver::kAnothers0666 ? 0666 : 0660;
    if (!WriteWholeFileAtomically(path, "old", 3) || chown(path.c_str(), owner, group) != 0 ||
        chmod(path.c_str(), mode) != 0) {
      return "no file to write over";
    }
  }
  int answer[2];
  if (pipe(answer) != 0) return "no pipe";
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
    close(answer[0]);
    const auto say = [&](const std::string& text) {
      return write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    };
    if (setgroups(0, nullptr) != 0 || setegid(KT::Testing::kUnprivilegedGroup) != 0 ||
        seteuid(KT::Testing::kUnprivilegedUser) != 0) {
      return say("cannot become nobody");
    }
    umask(mask);
    g_lastCommitted = {};
    AtomicFileWriter::SetCommittedHook(KeepCommitted);
    if (!WriteWholeFileAtomically(path, "written once", 12)) return say("not written");
    AtomicFileWriter::SetCommittedHook(nullptr);
    WrittenState written = g_lastCommitted.state;
    if (!written.digested) return say("no digest");
    pid_t leaseHolder = -1;
    int ready[2] = {-1, -1};
    bool acted = true;
    switch (act) {
      case CheckAct::kNone:
      case CheckAct::kTooManyOpenFiles:
        break;
      case CheckAct::kChmod0200:
        acted = chmod(path.c_str(), 0200) == 0;
        break;
      case CheckAct::kAnotherRewrites:
        // uid 1234 writes through the right the folder's ACL gave it.
        acted = AsRoot([&] {
          const pid_t writer = fork();
          if (writer == 0) {
            const int fd = KT::Testing::BecomeUser(kFileOwner) ? open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1;
            _exit(fd >= 0 && pwrite(fd, "XY", 2, 0) == 2 ? 0 : 1);
          }
          const KT::Testing::ForkedEnd ended = KT::Testing::WaitForChild(writer);
          return writer > 0 && ended.exited && ended.status == 0;
        });
        break;
      case CheckAct::kOwnerRewritesAndChmods0200:
      case CheckAct::kOwnerRewritesAndDeniesNobody:
      case CheckAct::kOwnerRewritesAndChangesGroup:
        acted = AsRoot([&] {
          const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
          const bool rewritten = fd >= 0 && pwrite(fd, "XY", 2, 0) == 2;
          if (fd >= 0) close(fd);
          if (act == CheckAct::kOwnerRewritesAndDeniesNobody) {
            // The rights bits stay 0666: the ACL's mask is rw-.
            return rewritten && KT::Testing::SetAcl(path, "u::rw-,u:65534:---,g::rw-,m::rw-,o::rw-");
          }
          if (act == CheckAct::kOwnerRewritesAndChangesGroup) return rewritten && chown(path.c_str(), -1, kFileOwner) == 0;
          return rewritten && chmod(path.c_str(), 0200) == 0;
        });
        break;
      case CheckAct::kProcGone:
      case CheckAct::kProcGoneOwnerRewrites:
        acted = AsRoot([&] {
          if (act == CheckAct::kProcGoneOwnerRewrites) {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            const bool rewritten = fd >= 0 && pwrite(fd, "XY", 2, 0) == 2;
            if (fd >= 0) close(fd);
            if (!rewritten) return false;
          }
          // /proc taken away in a mount namespace of this child's own.
          if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
          while (umount2("/proc", MNT_DETACH) == 0) {
          }
          return access("/proc/self/fd", F_OK) != 0;
        });
        break;
      case CheckAct::kOwnersWriteLease:
        acted = pipe(ready) == 0 && AsRoot([&] {
          leaseHolder = fork();
          if (leaseHolder == 0) {
            signal(SIGIO, SIG_IGN);
            const int fd = KT::Testing::BecomeUser(kFileOwner) ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            const char taken = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
            if (write(ready[1], &taken, 1) != 1) _exit(1);
            pause();
            _exit(0);
          }
          char taken = 'n';
          return leaseHolder > 0 && read(ready[0], &taken, 1) == 1 && taken == 'y';
        });
        break;
    }
    if (!acted) return say("the act failed");
    bool throughDescriptor = false;
    WrittenState marks;
    if (GetWrittenState(path, marks, throughDescriptor) != 0) return say("no marks");
    written.modifiedSeconds = marks.modifiedSeconds;
    written.modifiedNanoseconds = marks.modifiedNanoseconds;
    written.changedSeconds = marks.changedSeconds;
    written.changedNanoseconds = marks.changedNanoseconds;
    std::vector<int> taken;
    if (act == CheckAct::kTooManyOpenFiles) {
      // Every descriptor but two taken: enough for the walk to the file
      // (its folder and the file), none for opening it again to read it.
      for (int fd = dup(0); fd >= 0; fd = dup(0)) taken.push_back(fd);
      for (int k = 0; k < 2 && !taken.empty(); ++k) {
        close(taken.back());
        taken.pop_back();
      }
    }
    WrittenState found;
    const int looked = GetWrittenState(path, found, throughDescriptor, &written);
    for (const int fd : taken) close(fd);
    if (leaseHolder > 0) {
      AsRoot([&] { return kill(leaseHolder, SIGKILL) == 0; });
      KT::Testing::WaitForChild(leaseHolder);
    }
    if (looked != 0) return say("not looked at: " + std::to_string(looked));
    return say(std::to_string(found.readError) + "|" + DepartureFromWritten(written, found));
  });
  close(answer[1]);
  std::string told;
  char chunk[256];
  for (ssize_t got; (got = read(answer[0], chunk, sizeof chunk)) > 0;) told.append(chunk, static_cast<std::size_t>(got));
  close(answer[0]);
  if (!end.exited || end.status != 0) return "the child failed: " + told;
  return told;
}

}  // namespace

TEST(AtomicFileWriterTargets, UnreadableBytesAreToldByTheirCause) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody and as another file's owner";
  struct Row {
    const char* name;
    WrittenOver over;
    mode_t mask;
    CheckAct act;
    const char* found;
  };
  const Row rows[] = {
      {"a umask without the owner's read right", WrittenOver::kNothing, 0477, CheckAct::kNone, "0|"},
      {"a umask without any read right", WrittenOver::kNothing, 0444, CheckAct::kNone, "0|"},
      {"its own 0200 rights kept", WrittenOver::kOwn0200, 022, CheckAct::kNone, "0|"},
      {"its own file made 0200", WrittenOver::kNothing, 022, CheckAct::kChmod0200,
       "0|its rights were changed since it was written"},
      {"another's file rewritten and made 0200 by its owner", WrittenOver::kAnothers0666, 022,
       CheckAct::kOwnerRewritesAndChmods0200, "0|its rights were changed since it was written"},
      {"another's file rewritten and read denied to nobody by an ACL entry", WrittenOver::kAnothers0666, 022,
       CheckAct::kOwnerRewritesAndDeniesNobody, "13|its bytes could not be read to check them: Permission denied"},
      {"another's file rewritten and given a group nobody is not in", WrittenOver::kAnothers0660OfNobodysGroup, 022,
       CheckAct::kOwnerRewritesAndChangesGroup, "13|its bytes could not be read to check them: Permission denied"},
      {"a new file its folder's default ACL makes write-only to it", WrittenOver::kNothingUnderWriteOnlyDefaultAcl, 022,
       CheckAct::kNone, "0|"},
      {"a new file write-only to it, rewritten by the user the ACL lets write it",
       WrittenOver::kNothingUnderWriteOnlyDefaultAcl, 022, CheckAct::kAnotherRewrites,
       "0|its bytes were changed since it was written"},
      {"its own file untouched, with /proc gone", WrittenOver::kNothing, 022, CheckAct::kProcGone, "0|"},
      {"another's file rewritten, with /proc gone", WrittenOver::kAnothers0666, 022, CheckAct::kProcGoneOwnerRewrites,
       "0|its bytes were changed since it was written"},
      {"another's file under its owner's write lease", WrittenOver::kAnothers0666, 022, CheckAct::kOwnersWriteLease,
       "11|its bytes could not be read to check them: Resource temporarily unavailable"},
      {"no descriptor left to read it", WrittenOver::kNothing, 022, CheckAct::kTooManyOpenFiles,
       "24|its bytes could not be read to check them: Too many open files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CheckAfter(row.over, row.mask, row.act), row.found);
  }
}

// The check's read takes a buffer of the size written and one byte more,
// at most 1 MB: under an address space limited to what the process holds
// plus 512 KB, no free block of 1 MB left, a small file is read and found as written, and a file of
// 2 MB, whose buffer cannot be had, is named with the error, not thrown.
TEST(AtomicFileWriterTargets, CheckReadTakesABufferOfTheSizeWritten) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const std::string small = dir.Native("small.bin");
  const std::string large = dir.Native("large.bin");
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
    AtomicFileWriter::SetCommittedHook(KeepCommitted);
    if (!WriteWholeFileAtomically(small, "written once", 12)) return 10;
    const WrittenState smallWritten = g_lastCommitted.state;
    {
      const std::vector<char> bytes(std::size_t{2} << 20, 'x');
      if (!WriteWholeFileAtomically(large, bytes.data(), bytes.size())) return 11;
    }
    const WrittenState largeWritten = g_lastCommitted.state;
    AtomicFileWriter::SetCommittedHook(nullptr);
    if (!smallWritten.digested || !largeWritten.digested) return 12;
    if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{512} << 10)) return 13;
    // Free blocks of 1 MB or more that earlier tests left in the heap are
    // taken too.
    KT::Testing::TakeAllHeapMemory(std::size_t{1} << 20);
    bool throughDescriptor = false;
    WrittenState found;
    if (GetWrittenState(small, found, throughDescriptor, &smallWritten) != 0) return 14;
    // 1: the small file's buffer could not be had.
    if (!found.digested || found.readError != 0 || !DepartureFromWritten(smallWritten, found).empty()) return 1;
    if (GetWrittenState(large, found, throughDescriptor, &largeWritten) != 0) return 15;
    // 2: the large file's was (the limit left room), or its failure was not named.
    if (found.digested || DepartureFromWritten(largeWritten, found) !=
                              "its bytes could not be read to check them: Cannot allocate memory") {
      return 2;
    }
    return 0;
  });
  ASSERT_TRUE(end.exited) << "ended by signal " << end.signal;
  EXPECT_EQ(end.status, 0);
#endif
}

namespace {

// A Unix stream socket listening at `path` (socket flags `flags` added),
// or -1.
int ListenOn(const std::string& path, int flags) {
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listening = socket(AF_UNIX, SOCK_STREAM | flags, 0);
  if (listening < 0) return -1;
  if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listening, 1) != 0) {
    close(listening);
    return -1;
  }
  return listening;
}

}  // namespace

TEST(AtomicFileWriterTargets, SocketIsWrittenInPlace) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const std::string path = dir.Native("sock");
  const int listening = ListenOn(path, 0);
  ASSERT_GE(listening, 0);
  // The connection waits in the backlog until accepted; the bytes in the
  // socket's buffer.
  ASSERT_TRUE(WriteWholeFileAtomically(path, "socketed", 8));
  const int peer = accept(listening, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char got[16] = {};
  EXPECT_EQ(read(peer, got, sizeof got), 8);
  EXPECT_EQ(std::string(got), "socketed");
  close(peer);
  close(listening);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

// A socket another user planted in a shared sticky folder (owned by
// neither the writer nor the folder's owner) is not written: whoever
// listens there would take the bytes. (Root only: the socket is given to
// nobody, 65534.)
TEST(AtomicFileWriterTargets, SocketPlantedInASharedFolderIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the socket to another user";
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const std::string share = dir.Native("share");
  ASSERT_EQ(mkdir(share.c_str(), 0755), 0);
  ASSERT_EQ(chmod(share.c_str(), 01777), 0);
  const std::string path = share + "/sock";
  const int listening = ListenOn(path, SOCK_NONBLOCK);
  ASSERT_GE(listening, 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(WriteWholeFileAtomically(path, "planted", 7));
  // Nothing connected: no bytes reached the listener.
  EXPECT_LT(accept(listening, nullptr, nullptr), 0);
  close(listening);
}

// The chosen behaviour for hard links: the target's name gets the new file,
// the other names keep the old content.
TEST(AtomicFileWriterTargets, OtherHardLinksKeepTheOldContent) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("a.bin", "old");
  ASSERT_EQ(link(dir.Native("a.bin").c_str(), dir.Native("b.bin").c_str()), 0);
  ASSERT_TRUE(WriteWholeFileAtomically(dir.Native("a.bin"), "new", 3));
  EXPECT_EQ(FileBytes(dir.Native("a.bin")), "new");
  EXPECT_EQ(FileBytes(dir.Native("b.bin")), "old");
  struct stat st {};
  ASSERT_EQ(stat(dir.Native("b.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

// Native names are the system's bytes: a backslash is a character of the
// name and bytes that are not UTF-8 stay as they are.
TEST(AtomicFileWriterTargets, NamesAreUsedAsTyped) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.MakeFolder("x");
  for (const std::string& name : {std::string("x\\y.bin"), std::string("caf\xE9.bin"), std::string("\xFF\xFE.bin")}) {
    ASSERT_TRUE(WriteWholeFileAtomically(dir.Native(name), "typed", 5)) << name;
    EXPECT_EQ(FileBytes(dir.Native(name)), "typed") << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Native("x")));
  EXPECT_EQ(NamesIn(dir.Native()),
            (std::set<std::string>{"x", "x\\y.bin", std::string("caf\xE9.bin"), std::string("\xFF\xFE.bin")}));
}

TEST(AtomicFileWriterTargets, TrailingSlashOnAFileIsNotAFolder) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("plain", "kept");
  int error = 0;
  EXPECT_FALSE(WriteWholeFileAtomically(dir.Native("plain/"), "x", 1, &error));
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_EQ(DescribeFileError(error), "not a folder");
  EXPECT_EQ(FileBytes(dir.Native("plain")), "kept");
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"plain"});
}

}  // namespace
}  // namespace KT::Platform
