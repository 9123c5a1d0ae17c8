#include "platform/atomic_file_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/folder_contents.h"
#include "support/temp_folder.h"

namespace KT::Platform {
namespace {

using KT::Testing::FileBytes;
using KT::Testing::NamesIn;
using KT::Testing::TempFolder;


TEST(AtomicFileWriter, TargetChangesOnlyAtCommit) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("scene.drn", "old bytes");
  chmod(dir.Native("scene.drn").c_str(), 0640);

  AtomicFileWriter writer;
  ASSERT_TRUE(writer.Open(dir.Native("scene.drn")));
  ASSERT_EQ(writer.Write("new content", 11), 11u);
  // Until the commit the target holds its old bytes; the new ones sit in a
  // second file of the same folder.
  EXPECT_EQ(FileBytes(dir.Native("scene.drn")), "old bytes");
  EXPECT_EQ(NamesIn(dir.Native()).size(), 2u);
  ASSERT_TRUE(writer.Commit());
  EXPECT_EQ(writer.Error(), 0);

  EXPECT_EQ(FileBytes(dir.Native("scene.drn")), "new content");
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"scene.drn"});
  struct stat st {};
  ASSERT_EQ(stat(dir.Native("scene.drn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicFileWriter, AbandonedOrDestroyedWriteLeavesTheOldFile) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("a.txt", "first");
  {
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(dir.Native("a.txt")));
    ASSERT_EQ(writer.Write("half", 4), 4u);
    writer.Abandon();
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(writer.Commit());
    EXPECT_EQ(writer.Error(), EBADF);
  }
  {
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(dir.Native("a.txt")));
    ASSERT_EQ(writer.Write("half", 4), 4u);
  }
  EXPECT_EQ(FileBytes(dir.Native("a.txt")), "first");
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"a.txt"});
}

TEST(AtomicFileWriter, NewFileInAFolderGivenWithBackslashes) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.MakeFolder("sub");
  AtomicFileWriter writer;
  ASSERT_TRUE(writer.Open(dir.Wide("sub") + u"\\new.bin"));
  ASSERT_EQ(writer.Write("xyz", 3), 3u);
  ASSERT_TRUE(writer.Commit());
  EXPECT_EQ(FileBytes(dir.Native("sub/new.bin")), "xyz");
}

TEST(AtomicFileWriter, LinkedTargetIsReplacedWhereTheLinksPoint) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("real/data.bin", "old");
  // A relative link to a relative link: each is read from its own folder.
  ASSERT_EQ(symlink("real/data.bin", dir.Native("inner").c_str()), 0);
  dir.MakeFolder("links");
  ASSERT_EQ(symlink("../inner", dir.Native("links/outer").c_str()), 0);

  ASSERT_TRUE(WriteWholeFileAtomically(dir.Native("links/outer"), "new", 3));

  struct stat st {};
  ASSERT_EQ(lstat(dir.Native("links/outer").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(dir.Native("inner").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(FileBytes(dir.Native("real/data.bin")), "new");
  EXPECT_EQ(NamesIn(dir.Native("real")), std::set<std::string>{"data.bin"});
}

TEST(AtomicFileWriter, DanglingLinkGetsItsFileCreated) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  ASSERT_EQ(symlink(dir.Native("later.bin").c_str(), dir.Native("link").c_str()), 0);
  ASSERT_TRUE(WriteWholeFileAtomically(dir.Native("link"), "made", 4));
  EXPECT_EQ(FileBytes(dir.Native("later.bin")), "made");
  struct stat st {};
  ASSERT_EQ(lstat(dir.Native("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(AtomicFileWriter, PipeIsWrittenInPlace) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const std::string fifo = dir.Native("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader first, so that opening the pipe for writing does not wait.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Written by a child that holds no read end (a pipe the writer itself
  // reads is refused).
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
    close(reader);
    return WriteWholeFileAtomically(fifo, "through", 7) ? 0 : 1;
  });
  ASSERT_TRUE(end.exited);
  ASSERT_EQ(end.status, 0);
  char got[16] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 7);
  close(reader);
  EXPECT_EQ(std::string(got), "through");
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"pipe"});
}

// Written by a child that has given up root: a writer that took the device
// for a file to replace could not put one in its place.
TEST(AtomicFileWriter, FullDeviceFailsAtCommit) {
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([] {
    if (!KT::Testing::DropRootPrivileges()) return 90;
    AtomicFileWriter writer;
    if (!writer.Open(std::string("/dev/full"))) return 1;
    // The bytes wait in the stream's buffer; the device refuses them when
    // they are flushed.
    if (writer.Write("abc", 3) != 3u) return 2;
    if (writer.Commit()) return 3;
    return writer.Error() == ENOSPC ? 0 : 4;
  });
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.status, 0);
  struct stat st {};
  ASSERT_EQ(lstat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A write in place (nobody writing root's file of mode 0666, whose owner it
// cannot keep) makes room for the new content before the file's first byte
// changes: on a small file system (a tmpfs of 400 KiB, in a mount space of
// the child's own) with room for the 256 KiB temporary beside the 64 KiB
// file but not for the file to grow to 256 KiB, the write fails with
// ENOSPC and the file keeps every old byte.
TEST(AtomicFileWriter, WriteInPlaceWithoutRoomForTheGrowthLeavesTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "a file system of its own needs root";
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  ASSERT_EQ(chmod(dir.Native().c_str(), 0755), 0);
  dir.MakeFolder("small");
  const std::string folder = dir.Native("small");
  const std::string old(64 * 1024, 'o');
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=400k,mode=0777") != 0) {
      return 90;
    }
    const std::string path = folder + "/f.drn";
    {
      std::ofstream out(path, std::ios::binary);
      out << old;
    }
    if (chmod(path.c_str(), 0666) != 0 || !KT::Testing::DropRootPrivileges()) return 91;
    const std::string bytes(256 * 1024, 'n');
    int error = 0;
    if (WriteWholeFileAtomically(path, bytes.data(), bytes.size(), &error)) return 1;
    if (error != ENOSPC) return 2;
    if (FileBytes(path) != old) return 3;
    return NamesIn(folder) == std::set<std::string>{"f.drn"} ? 0 : 4;
  });
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.status, 0);
}

TEST(AtomicFileWriter, RefusesWhatCannotBecomeTheFile) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.MakeFolder("folder");
  dir.WriteFile("plain", "x");
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir.Native("folder"), EISDIR},
      {dir.Native("folder/"), EISDIR},
      {dir.Native("missing/out.bin"), ENOENT},
      {dir.Native("plain/out.bin"), ENOTDIR},
      {dir.Native("plain/."), ENOTDIR},
      {"/", EISDIR},
      {"/proc/self/fd/", EISDIR},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    int error = 0;
    EXPECT_FALSE(WriteWholeFileAtomically(c.path, "x", 1, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  EXPECT_EQ(NamesIn(dir.Native()), (std::set<std::string>{"folder", "plain"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Native("folder")));
}

TEST(AtomicFileWriter, LinkLoopIsRefused) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  ASSERT_EQ(symlink("b", dir.Native("a").c_str()), 0);
  ASSERT_EQ(symlink("a", dir.Native("b").c_str()), 0);
  int error = 0;
  EXPECT_FALSE(WriteWholeFileAtomically(dir.Native("a"), "x", 1, &error));
  EXPECT_EQ(error, ELOOP);
}

}  // namespace
}  // namespace KT::Platform
