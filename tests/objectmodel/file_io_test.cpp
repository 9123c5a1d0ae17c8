/*
 * Tests CFileIo, a file device that is either closed, open for reading or open for writing, by
 * driving it through real files, a FIFO, a symlink and devices in a fresh temporary folder per
 * test. Read results are checked against the Result codes and the errno-like value that
 * GetReadError reports, and writes are checked against what lands on disk. The tests also cover
 * how Close, Discard and reopening reset size, position and written count. A failed open still
 * stores its path, which GetFolder later answers from.
 */
#include "objectmodel/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/child_process.h"
#include "support/deadline.h"
#include "support/temp_folder.h"

namespace KT {
namespace {

using KT::Testing::TempFolder;

// Reads the file at a native path in binary mode, so the check of what a write left on disk does
// not go through CFileIo.
std::string Contents(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileIoTest : public ::testing::Test {
 protected:
  // Stops each test before its body if the temporary folder could not be made.
  void SetUp() override { ASSERT_TRUE(dir_.Valid()); }
  TempFolder dir_;
};

// A fresh device reports zero size, position and written count and an empty path, and counts as
// being at its end.
TEST_F(FileIoTest, StartsClosed) {
  CFileIo io;
  EXPECT_FALSE(io.IsOpen());
  EXPECT_EQ(io.GetSize(), 0u);
  EXPECT_EQ(io.GetPosition(), 0u);
  EXPECT_EQ(io.GetWritten(), 0u);
  EXPECT_TRUE(io.GetPath().empty());
  EXPECT_TRUE(io.IsEof());
  u8 byte = 0;
  EXPECT_EQ(io.Read(&byte, 1, 1, 0), kErrStream);
  EXPECT_EQ(io.Write(&byte, 1, 0), kErrStream);
  EXPECT_EQ(io.Skip(0), kErrStream);
}

TEST_F(FileIoTest, OpenReadFailures) {
  dir_.MakeFolder("folder.scn");
  ASSERT_EQ(mkfifo(dir_.Native("pipe.scn").c_str(), 0600), 0);
  // The link target is relative, so it resolves to the FIFO in the same folder.
  std::filesystem::create_symlink("pipe.scn", dir_.Native("link.scn"));
  const struct {
    const char* name;
    WString path;
    Result result;
    int error;
  } cases[] = {
      {"empty path", u"", kErrInvalidArg, ENOENT},
      {"missing file", dir_.Wide("missing.scn"), kErrFileSize, ENOENT},
      {"missing folder", dir_.Wide("none\\missing.scn"), kErrFileSize, ENOENT},
      {"a folder", dir_.Wide("folder.scn"), kErrTreeData, EISDIR},
      // Opened without waiting for a writer and refused by what was opened.
      {"a FIFO no one writes", dir_.Wide("pipe.scn"), kErrTreeData, Platform::kNotRegularFile},
      {"a link to it", dir_.Wide("link.scn"), kErrTreeData, Platform::kNotRegularFile},
      {"a device without end", u"/dev/zero", kErrTreeData, Platform::kNotRegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bounds each case in time, since the FIFO and the endless device are where an open could
    // block.
    const KT::Testing::Deadline deadline(10);
    CFileIo io;
    EXPECT_EQ(io.OpenRead(c.path), c.result);
    EXPECT_EQ(io.GetReadError(), c.error);
    EXPECT_FALSE(io.IsOpen());
    if (!c.path.empty()) {
      EXPECT_EQ(io.GetPath(), c.path);  // kept for GetFolder
    }
  }
}

TEST_F(FileIoTest, PeekStartReadsTheFirstBytesWithoutMovingOn) {
  dir_.WriteFile("five.scn", "abcde");
  CFileIo io;
  ASSERT_EQ(io.OpenRead(dir_.Wide("five.scn")), kOk);
  EXPECT_EQ(io.GetReadError(), 0);
  char byte = 0;
  ASSERT_EQ(io.Read(&byte, 1, 1, 0), kOk);
  char head[8] = {};
  // The buffer holds 8 bytes and the file only 5, so PeekStart returns 5, and it reads from the
  // start although one byte was already read.
  EXPECT_EQ(io.PeekStart(head, sizeof head), 5u);  // no more than the file holds
  EXPECT_EQ(std::string(head, 5), "abcde");
  ASSERT_EQ(io.Read(&byte, 1, 1, 0), kOk);
  EXPECT_EQ(byte, 'b');  // the read goes on where it was
  io.Close();
  // A closed device has nothing to peek, so PeekStart returns 0.
  EXPECT_EQ(io.PeekStart(head, sizeof head), 0u);
}

TEST_F(FileIoTest, FileOf4GiBOrMoreIsRefused) {
  const std::string native = dir_.Native("huge.scn");
  const int fd = open(native.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // A sparse file: no disk space is used.
  const bool sized = ftruncate(fd, static_cast<off_t>(0x100000010LL)) == 0;
  close(fd);
  // Skips rather than fails when the file system cannot grow the file this far.
  if (!sized) GTEST_SKIP() << "the file system cannot hold a 4 GiB sparse file";
  CFileIo io;
  EXPECT_EQ(io.OpenRead(dir_.Wide("huge.scn")), kErrFileSize);
  EXPECT_FALSE(io.IsOpen());
}

TEST_F(FileIoTest, WritesThenReadsBack) {
  // Wide() with no name gives the folder itself, so the separator is appended by hand.
  const WString path = dir_.Wide() + u"\\out.scn";  // backslash separators work
  CFileIo io;
  ASSERT_EQ(io.OpenWrite(path), kOk);
  EXPECT_EQ(io.PrepareSize(1000, 16), kOk);
  ASSERT_EQ(io.Write("_KTVusk", 7, 0), kOk);
  ASSERT_EQ(io.Write("\x03\0\0\0", 4, 0), kOk);
  // A zero-length write succeeds and adds nothing, so the count is 7 + 4 = 11.
  EXPECT_EQ(io.Write("", 0, 0), kOk);
  EXPECT_EQ(io.GetWritten(), 11u);
  // Null data with a nonzero length is refused.
  EXPECT_EQ(io.Write(nullptr, 1, 0), kErrInvalidArg);
  u8 byte = 0;
  EXPECT_EQ(io.Read(&byte, 1, 1, 0), kErrStream);  // not open for reading
  EXPECT_EQ(io.Skip(1), kErrStream);
  EXPECT_EQ(io.Close(), kOk);
  // Close resets the written count. The expected string is built with an explicit length of 11
  // because the literal holds zero bytes.
  EXPECT_EQ(io.GetWritten(), 0u);
  EXPECT_EQ(Contents(dir_.Native("out.scn")), std::string("_KTVusk\x03\0\0\0", 11));

  // The same object is reused, now for reading.
  ASSERT_EQ(io.OpenRead(path), kOk);
  EXPECT_EQ(io.GetSize(), 11u);
  char magic[7] = {};
  ASSERT_EQ(io.Read(magic, sizeof magic, 7, 0), kOk);
  EXPECT_EQ(std::memcmp(magic, "_KTVusk", 7), 0);
  EXPECT_EQ(io.GetPosition(), 7u);
  EXPECT_EQ(io.Write("x", 1, 0), kErrStream);  // not open for writing
  EXPECT_EQ(io.Close(), kOk);
  // Close also clears size and position after reading.
  EXPECT_EQ(io.GetSize(), 0u);
  EXPECT_EQ(io.GetPosition(), 0u);
}

TEST_F(FileIoTest, OpenWriteFailures) {
  CFileIo io;
  EXPECT_EQ(io.OpenWrite(u""), kErrInvalidArg);
  // The folder "none" does not exist, so the file cannot be created.
  EXPECT_EQ(io.OpenWrite(dir_.Wide("none/out.scn")), kErrTreeData);
  EXPECT_FALSE(io.IsOpen());
  EXPECT_EQ(io.OpenWrite(dir_.Wide()), kErrTreeData);  // a folder
}

// Written by a child that has given up root: a writer that took the device
// for a file to replace could not put one in its place.
TEST_F(FileIoTest, FailedFlushAtCloseIsAFailedWrite) {
  // The lambda runs in a child process, and its return value is checked as the exit status. Each
  // nonzero code marks which step failed, and 90 means privileges could not be dropped.
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([] {
    if (!KT::Testing::DropRootPrivileges()) return 90;
    CFileIo io;
    // /dev/full can be opened for writing, but every write that reaches it fails with ENOSPC.
    if (io.OpenWrite(u"/dev/full") != kOk) return 1;
    // Small writes wait in the buffer and succeed; the device refuses them
    // when the close flushes them.
    if (io.Write("_KTVusk", 7, 0) != kOk) return 2;
    if (io.Close() != kErrStream) return 3;
    if (io.GetWriteError() != ENOSPC) return 4;
    if (io.IsOpen()) return 5;
    // A second Close on an already closed device succeeds.
    return io.Close() == kOk ? 0 : 6;  // nothing left to close
  });
  // If the child did not exit, it ended by a signal, whose number is printed.
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.status, 0);
}

TEST_F(FileIoTest, DiscardedWriteLeavesTheOldFile) {
  dir_.WriteFile("kept.scn", "old scene");
  CFileIo io;
  ASSERT_EQ(io.OpenWrite(dir_.Wide("kept.scn")), kOk);
  ASSERT_EQ(io.Write("partial", 7, 0), kOk);
  io.Discard();
  EXPECT_FALSE(io.IsOpen());
  EXPECT_EQ(Contents(dir_.Native("kept.scn")), "old scene");
  // Only kept.scn remains in the folder, so the discarded write left no other file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Native()), {}), 1);
}

TEST_F(FileIoTest, FileOpenForReadingCanBeRewritten) {
  dir_.WriteFile("same.scn", "before");
  CFileIo in;
  CFileIo out;
  ASSERT_EQ(in.OpenRead(dir_.Wide("same.scn")), kOk);
  // The same path is open for reading and for writing at once.
  ASSERT_EQ(out.OpenWrite(dir_.Wide("same.scn")), kOk);
  ASSERT_EQ(out.Write("after!", 6, 0), kOk);
  ASSERT_EQ(out.Close(), kOk);
  // The reader keeps the file it opened until it is done.
  char got[6] = {};
  // The reader still gets the old bytes while the path already holds the new ones.
  ASSERT_EQ(in.Read(got, sizeof got, 6, 0), kOk);
  EXPECT_EQ(std::string(got, 6), "before");
  EXPECT_EQ(Contents(dir_.Native("same.scn")), "after!");
}

TEST_F(FileIoTest, ReopeningClosesTheFirstFile) {
  dir_.WriteFile("a.scn", "aaaa");
  dir_.WriteFile("b.scn", "bb");
  CFileIo io;
  ASSERT_EQ(io.OpenRead(dir_.Wide("a.scn")), kOk);
  char c = 0;
  ASSERT_EQ(io.Read(&c, 1, 1, 0), kOk);
  // Opening a second file while the first is open switches to it, so size and position are the
  // second file's.
  ASSERT_EQ(io.OpenRead(dir_.Wide("b.scn")), kOk);
  EXPECT_EQ(io.GetSize(), 2u);
  EXPECT_EQ(io.GetPosition(), 0u);
  ASSERT_EQ(io.Read(&c, 1, 1, 0), kOk);
  EXPECT_EQ(c, 'b');
  // A failed open leaves the device closed.
  EXPECT_EQ(io.OpenRead(dir_.Wide("missing.scn")), kErrFileSize);
  EXPECT_FALSE(io.IsOpen());
  EXPECT_EQ(io.GetSize(), 0u);
}

TEST_F(FileIoTest, ShortReadCountsWhatArrived) {
  dir_.WriteFile("short.scn", "abc");
  CFileIo io;
  ASSERT_EQ(io.OpenRead(dir_.Wide("short.scn")), kOk);
  char buffer[8] = {};
  // Asks for 5 bytes from a 3-byte file. Read fails, but the position still advances by the 3
  // bytes that arrived, and the device reports its end.
  EXPECT_EQ(io.Read(buffer, sizeof buffer, 5, 0), kErrStream);
  EXPECT_EQ(io.GetPosition(), 3u);
  EXPECT_TRUE(io.IsEof());
}

TEST_F(FileIoTest, GetFolderAnswersTheFolderOfTheStoredPath) {
  CFileIo io;
  WString folder = u"stale";
  // With no stored path, GetFolder succeeds and empties the string instead of leaving the old
  // value.
  EXPECT_EQ(io.GetFolder(folder), kOk);
  EXPECT_EQ(folder, u"");
  // This open fails, but the path is still stored, so GetFolder answers everything before the last
  // backslash.
  EXPECT_EQ(io.OpenRead(u"C:\\scenes\\missing.scn"), kErrFileSize);
  EXPECT_EQ(io.GetFolder(folder), kOk);
  EXPECT_EQ(folder, u"C:\\scenes");
}

}  // namespace
}  // namespace KT
