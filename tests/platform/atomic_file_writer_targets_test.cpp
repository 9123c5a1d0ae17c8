// The writer's targets beyond a plain file: descriptors named by path,
// sockets, hard links, names as typed; and the order of its steps.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"
#include "support/folder_contents.h"
#include "support/temp_folder.h"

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

// What each step saw: the step, whether the temporary file was there and
// what the target held.
struct Seen {
  AtomicFileWriter::Step step;
  bool temporaryThere;
  std::string target;
};
std::vector<Seen> g_seen;
std::string g_watchedTarget;

void Record(AtomicFileWriter::Step step, const std::string& temporary) {
  g_seen.push_back({step, access(temporary.c_str(), F_OK) == 0, FileBytes(g_watchedTarget)});
}

// The temporary file is synced while the old target still stands, and
// renamed only after: a sync after the rename, or none, fails here.
TEST(AtomicFileWriterTargets, SyncComesBeforeTheRename) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("t.bin", "old");
  g_watchedTarget = dir.Native("t.bin");
  g_seen.clear();
  AtomicFileWriter::SetStepHook(Record);
  const bool written = WriteWholeFileAtomically(g_watchedTarget, "new", 3);
  AtomicFileWriter::SetStepHook(nullptr);
  ASSERT_TRUE(written);
  std::vector<AtomicFileWriter::Step> order;
  for (const Seen& s : g_seen) order.push_back(s.step);
  using S = AtomicFileWriter::Step;
  ASSERT_EQ(order, (std::vector<S>{S::kWrote, S::kSynced, S::kRenamed}));
  EXPECT_TRUE(g_seen[1].temporaryThere);
  EXPECT_EQ(g_seen[1].target, "old");
  EXPECT_FALSE(g_seen[2].temporaryThere);
  EXPECT_EQ(g_seen[2].target, "new");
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
    ASSERT_TRUE(WriteWholeFileAtomically(named(pipeEnds[1]), "piped", 5));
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
  }
  std::filesystem::remove(dir.Native("to-fd"));
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{longName});
}

// Another process's descriptor is written through its /proc link as that
// process writes it: appended to a file it appends to.
TEST(AtomicFileWriterTargets, AnotherProcesssAppendingDescriptorIsAppendedTo) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("shared.log", "theirs\n");
  const int appending = open(dir.Native("shared.log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appending, 0);
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  close(appending);
  const std::string named = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(appending);
  int error = 0;
  EXPECT_TRUE(WriteWholeFileAtomically(named, "ours\n", 5, &error)) << std::strerror(error);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(FileBytes(dir.Native("shared.log")), "theirs\nours\n");
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"shared.log"});
}

TEST(AtomicFileWriterTargets, DescriptorThatCannotBeWrittenIsRefused) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("in.txt", "kept");
  const int reading = open(dir.Native("in.txt").c_str(), O_RDONLY);
  ASSERT_GE(reading, 0);
  int error = 0;
  EXPECT_FALSE(WriteWholeFileAtomically(FdPath("/proc/self/fd/%d", reading), "x", 1, &error));
  EXPECT_EQ(error, EBADF);
  close(reading);
  // Closed now: the number names nothing.
  EXPECT_FALSE(WriteWholeFileAtomically(FdPath("/dev/fd/%d", reading), "x", 1, &error));
  EXPECT_EQ(error, EBADF);
  EXPECT_EQ(FileBytes(dir.Native("in.txt")), "kept");
}

TEST(AtomicFileWriterTargets, OwnDescriptorNamedByPath) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  ASSERT_EQ(symlink("/dev/stdout", dir.Native("out").c_str()), 0);
  const struct {
    std::string path;
    int fd;
  } cases[] = {
      {"/dev/stdout", 1},
      {"/dev/fd/7", 7},
      {"/proc/self/fd/1", 1},
      {"/proc/thread-self/fd/2", 2},
      {"/proc/" + std::to_string(getpid()) + "/fd/3", 3},
      {dir.Native("out"), 1},
      {"/proc/1/fd/1", -1},
      {"/proc/self/fd/x", -1},
      {"/proc/self/fdinfo/1", -1},
      {dir.Native("plain"), -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(OwnDescriptorNamedBy(c.path), c.fd) << c.path;
}

// A descriptor routed elsewhere (a tool that moved its reports off
// standard output) is written through the descriptor it was routed to.
TEST(AtomicFileWriterTargets, RoutedDescriptorIsWrittenThroughItsRoute) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  AtomicFileWriter::RouteDescriptor(1, pipeEnds[1]);
  const bool written = WriteWholeFileAtomically("/dev/stdout", "routed", 6);
  AtomicFileWriter::RouteDescriptor(1, -1);
  EXPECT_TRUE(written);
  close(pipeEnds[1]);
  char got[16] = {};
  EXPECT_EQ(read(pipeEnds[0], got, sizeof got), 6);
  close(pipeEnds[0]);
  EXPECT_EQ(std::string(got), "routed");
}

TEST(AtomicFileWriterTargets, SocketIsWrittenInPlace) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const std::string path = dir.Native("sock");
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listening, 1), 0);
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
