/*
 * Tests the free file helpers: PathExists, ReadWholeFile into a std::vector or a CBuffer,
 * ReadWholeOpenFile on an already opened FILE, ReadWholeNativeFile and GetFileModifiedTime. Before
 * each test the fixture writes a 7-byte file in a subfolder and an empty file. Paths are given
 * with either separator. A failed read is checked to leave the target empty, and some cases also
 * check that it allocated nothing.
 */
#include "objectmodel/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "support/deadline.h"
#include "support/temp_folder.h"

namespace KT {
namespace {

using KT::Testing::TempFolder;

class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Valid());
    dir_.WriteFile("maps/tex.png", "PNGDATA");
    dir_.WriteFile("empty.bin", "");
  }
  TempFolder dir_;
};

TEST_F(FileUtilsTest, PathExists) {
  const struct {
    WString path;
    bool exists;
  } cases[] = {
      {dir_.Wide("maps/tex.png"), true},
      {dir_.Wide("maps\\tex.png"), true},
      {dir_.Wide("maps"), true},
      {dir_.Wide("maps") + u"\\", true},  // folder written with a trailing backslash
      {dir_.Wide("maps") + u"/", true},
      {dir_.Wide("maps\\missing.png"), false},
      {u"", false},
  };
  // Narrows the path one char at a time for the failure message, which is enough for these ASCII
  // paths.
  for (const auto& c : cases) EXPECT_EQ(PathExists(c.path), c.exists) << std::string(c.path.begin(), c.path.end());
}

TEST_F(FileUtilsTest, ReadWholeFile) {
  // Starts with leftover bytes to show the read replaces the contents rather than appending to
  // them.
  std::vector<u8> bytes = {9, 9};
  ASSERT_EQ(ReadWholeFile(bytes, dir_.Wide("maps\\tex.png")), kOk);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "PNGDATA");
  ASSERT_EQ(ReadWholeFile(bytes, dir_.Wide("empty.bin")), kOk);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(FileUtilsTest, ReadWholeFileFailures) {
  std::vector<u8> bytes = {9};
  EXPECT_EQ(ReadWholeFile(bytes, dir_.Wide("missing.bin")), kErrFileSize);
  EXPECT_TRUE(bytes.empty());
  // Capacity stays at 1, so the vector was cleared without a new allocation for the missing file.
  EXPECT_EQ(bytes.capacity(), 1u);  // nothing allocated for a missing file
  bytes = {9};
  EXPECT_EQ(ReadWholeFile(bytes, dir_.Wide("maps")), kErrTreeData);  // a folder cannot be opened
  EXPECT_TRUE(bytes.empty());
}

TEST_F(FileUtilsTest, ReadWholeFileIntoABufferFillsItOrLeavesItEmpty) {
  const struct {
    const char* file;
    Result expected;
    const char* contents;
  } rows[] = {
      {"maps\\tex.png", kOk, "PNGDATA"},
      {"empty.bin", kOk, ""},
      {"missing.bin", kErrFileSize, ""},
      {"maps", kErrTreeData, ""},  // a folder cannot be opened
      {"pipe.bin", kErrTreeData, ""},  // a FIFO no one writes: refused at once
  };
  ASSERT_EQ(mkfifo(dir_.Native("pipe.bin").c_str(), 0600), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const KT::Testing::Deadline deadline(10);
    CBuffer<u8> bytes;
    // Two leftover elements show that a success replaces them and a failure empties the buffer.
    ASSERT_EQ(bytes.Create(2), kOk);  // former contents are replaced
    EXPECT_EQ(ReadWholeFile(bytes, dir_.Wide(row.file)), row.expected);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), row.contents);
  }
}

// A file is not taken cut at the size it told when opened: one that grew
// before the read, or one of the system's that tells a size of 0 and holds
// more, is refused rather than read in part.
TEST_F(FileUtilsTest, ReadWholeOpenFileTakesNoFileCutAtItsOpeningSize) {
  const struct {
    const char* added;  // appended between the open and the read
    Result expected;
    const char* contents;
  } rows[] = {
      {"", kOk, "PNGDATA"},
      {"MORE", kErrTreeData, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.added);
    const std::string native = dir_.Native("maps/tex.png");
    std::uint64_t size = 0;
    int error = 0;
    // The size is taken at open, and for this file it is 7.
    std::FILE* file = Platform::OpenFileForReading(native, size, error);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(size, 7u);
    // Only the "MORE" row appends 4 bytes, through a separate descriptor after the size was taken.
    if (*row.added != '\0') {
      const int grow = open(native.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(grow, 0);
      ASSERT_EQ(write(grow, row.added, 4), 4);
      close(grow);
    }
    CBuffer<u8> bytes;
    // The read is told the opening size of 7. The file now holds 11 bytes, so it is refused and
    // the buffer stays empty.
    EXPECT_EQ(ReadWholeOpenFile(bytes, file, size), row.expected);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), row.contents);
    Platform::CloseFile(file);
  }
  CBuffer<u8> bytes;
  // This system file is refused rather than read, and the buffer stays empty.
  EXPECT_EQ(ReadWholeNativeFile(bytes, "/proc/self/status"), kErrTreeData);
  EXPECT_EQ(bytes.GetCount(), 0u);
}

TEST_F(FileUtilsTest, ReadWholeFileRefusesFilesBeyond32Bits) {
  const std::string native = dir_.Native("huge.bin");
  const int fd = open(native.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Exactly 2^32 bytes, one more than a 32-bit size can hold.
  const bool sized = ftruncate(fd, static_cast<off_t>(0x100000000LL)) == 0;
  close(fd);
  if (!sized) GTEST_SKIP() << "the file system cannot hold a 4 GiB sparse file";
  std::vector<u8> bytes;
  EXPECT_EQ(ReadWholeFile(bytes, dir_.Wide("huge.bin")), kErrFileSize);
  // Capacity 0 shows that no buffer was allocated for the refused size.
  EXPECT_EQ(bytes.capacity(), 0u);
}

TEST_F(FileUtilsTest, GetFileModifiedTime) {
  utimbuf times{};
  times.actime = 1;
  // The modification time is set in whole seconds, and the access time plays no part in the check.
  times.modtime = 1300000000;
  ASSERT_EQ(utime(dir_.Native("maps/tex.png").c_str(), &times), 0);
  EXPECT_EQ(GetFileModifiedTime(dir_.Wide("maps\\tex.png")), 1300000000);
  // A missing file and an empty path both give -1.
  EXPECT_EQ(GetFileModifiedTime(dir_.Wide("missing.png")), -1);
  EXPECT_EQ(GetFileModifiedTime(u""), -1);
}

}  // namespace
}  // namespace KT
