#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file_writer.h"
#include "platform/path_walk.h"
#include "support/child_process.h"
#include "support/deadline.h"
#include "support/folder_contents.h"
#include "support/temp_folder.h"

namespace KT::Platform {
namespace {

using KT::Testing::FileBytes;
using KT::Testing::TempFolder;

TEST(FileSystem, NativePathTurnsBackslashesIntoSlashesAndEncodesUtf8) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"C:\\a\\b.txt", "C:/a/b.txt"},
      {u"/tmp/x\\y/z", "/tmp/x/y/z"},
      {u"\\\\server\\share", "//server/share"},
      {u"m\u00E4\u20AC.png", "m\xC3\xA4\xE2\x82\xAC.png"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    std::string native;
    ASSERT_TRUE(ToNativePath(c.in, native));
    EXPECT_EQ(native, c.out);
  }
}

TEST(FileSystem, NativePathRefusesWhatWouldNameAnotherFile) {
  std::string native;
  EXPECT_FALSE(ToNativePath(std::u16string(u"/tmp/a\0b", 8), native));
  EXPECT_FALSE(ToNativePath(u"/tmp/\xD800.txt", native));
  EXPECT_TRUE(native.empty());
}

TEST(FileSystem, WriteThenReadThroughBackslashPath) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const std::u16string path = dir.Wide() + u"\\data.bin";

  std::FILE* out = OpenFile(path, FileMode::kWrite);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(WriteFile(out, "0123456789", 10), 10u);
  CloseFile(out);

  std::uint64_t size = 0;
  ASSERT_TRUE(GetFileSize(path, size));
  EXPECT_EQ(size, 10u);

  std::FILE* in = OpenFile(path, FileMode::kRead);
  ASSERT_NE(in, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(ReadFile(in, buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "012");
  EXPECT_TRUE(SeekRelative(in, 4));  // to 7
  EXPECT_EQ(ReadFile(in, buffer, 16), 3u);  // short read answers what came
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_TRUE(SeekRelative(in, -10));
  EXPECT_FALSE(SeekRelative(in, -1));  // before the start
  CloseFile(in);
}

TEST(FileSystem, SpansAreReadWhereverTheFilePositionIs) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const std::u16string path = dir.Wide("spans.bin");
  std::string bytes(4000, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  std::FILE* out = OpenFile(path, FileMode::kWrite);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(WriteFile(out, bytes.data(), bytes.size()), bytes.size());
  ASSERT_TRUE(CloseFile(out));

  std::FILE* in = OpenFile(path, FileMode::kRead);
  ASSERT_NE(in, nullptr);
  char a[3], b[2], c[4], d[1];
  // Back to back, a gap of 3, a gap beyond 64 bytes, then a span before the
  // last: each lands where it belongs.
  const FileSpan spans[] = {{10, a, 3}, {13, b, 2}, {18, c, 4}, {150, d, 1}, {0, a, 0}};
  ASSERT_TRUE(ReadFileSpans(in, spans, 5));
  EXPECT_EQ(std::string(a, 3), std::string("\x0A\x0B\x0C"));
  EXPECT_EQ(std::string(b, 2), std::string("\x0D\x0E"));
  EXPECT_EQ(std::string(c, 4), std::string("\x12\x13\x14\x15"));
  EXPECT_EQ(d[0], static_cast<char>(150));
  EXPECT_EQ(ReadFile(in, a, 2), 2u);  // the position is where it was
  EXPECT_EQ(std::string(a, 2), std::string("\x00\x01", 2));
  // 2000 spans of every other byte: more than one call's worth.
  std::vector<char> many(2000);
  std::vector<FileSpan> every;
  for (size_t i = 0; i < many.size(); ++i) every.push_back({i * 2, &many[i], 1});
  ASSERT_TRUE(ReadFileSpans(in, every.data(), every.size()));
  EXPECT_EQ(many[1], 2);
  EXPECT_EQ(many[1999], static_cast<char>(3998 % 256));
  // A span past the end of the file fails.
  const FileSpan beyond[] = {{3998, a, 3}};
  EXPECT_FALSE(ReadFileSpans(in, beyond, 1));
  EXPECT_FALSE(ReadFileSpans(nullptr, spans, 1));
  CloseFile(in);
}

TEST(FileSystem, OpenForReadingRefusesMissingFilesAndFolders) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  EXPECT_EQ(OpenFile(dir.Wide("missing.bin"), FileMode::kRead), nullptr);
  EXPECT_EQ(OpenFile(dir.Wide(), FileMode::kRead), nullptr);
  EXPECT_EQ(OpenFile(u"", FileMode::kRead), nullptr);
  EXPECT_EQ(OpenFile(dir.Wide("no/such/folder/x.bin"), FileMode::kWrite), nullptr);
}

TEST(FileSystem, NullHandlesAreHarmless) {
  char c = 0;
  EXPECT_EQ(ReadFile(nullptr, &c, 1), 0u);
  EXPECT_EQ(WriteFile(nullptr, &c, 1), 0u);
  EXPECT_FALSE(SeekRelative(nullptr, 0));
  CloseFile(nullptr);
}

TEST(FileSystem, ExistsSizeAndModifiedTime) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("sub/file.txt", "hello");
  const std::string native = dir.Native("sub/file.txt");
  utimbuf times{};
  times.actime = 1000000000;
  times.modtime = 1234567890;
  ASSERT_EQ(utime(native.c_str(), &times), 0);

  EXPECT_TRUE(Exists(dir.Wide("sub\\file.txt")));
  EXPECT_TRUE(Exists(dir.Wide("sub")));
  EXPECT_FALSE(Exists(dir.Wide("sub\\other.txt")));
  EXPECT_FALSE(Exists(u""));

  std::uint64_t size = 99;
  EXPECT_TRUE(GetFileSize(dir.Wide("sub/file.txt"), size));
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(GetFileSize(dir.Wide("sub"), size));
  EXPECT_EQ(size, 0u);  // folders report no size
  EXPECT_FALSE(GetFileSize(dir.Wide("missing"), size));

  std::int64_t seconds = 0;
  EXPECT_TRUE(GetModifiedTime(dir.Wide("sub/file.txt"), seconds));
  EXPECT_EQ(seconds, 1234567890);
  EXPECT_FALSE(GetModifiedTime(dir.Wide("missing"), seconds));
  EXPECT_EQ(seconds, -1);
}

// The readers kept for files their writer may not read again take at most a
// quarter of the descriptor limit: with every file of a large export given
// one, the writes and checks still to come find descriptors free.
TEST(FileSystem, KeptReadersLeaveMostOfTheDescriptorTableFree) {
  TempFolder folder;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit limit = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    const std::string base = folder.Native("f");
    for (int i = 0; i < 60; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%d", i);
      const std::string path = base + name;
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) break;
      KeepOwnReader(fd);
      close(fd);
    }
    // Three quarters of the table (less the standard streams and what the
    // runtime holds) can still be opened.
    int opened = 0;
    for (; opened < 40; ++opened) {
      if (open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) break;
    }
    _exit(opened == 40 ? 0 : 1);
  }
  const KT::Testing::ForkedEnd end = KT::Testing::WaitForChild(child);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
}

// The descriptors this process has open (each number below 4096 asked).
int OpenDescriptorCount() {
  int open = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) ++open;
  }
  return open;
}

// A reader is kept only while the descriptors actually free stay enough
// for the writes and checks to come: under a limit that leaves few of them
// beyond what the process holds (its standard streams, the runtime's),
// none is kept, however large a quarter of the limit is.
TEST(FileSystem, KeptReadersLeaveAFloorOfFreeDescriptors) {
  struct Case {
    const char* name;
    int free;
    bool kept;
  };
  const Case cases[] = {
      {"eight free", 8, false},
      {"twelve free", 12, false},
      {"forty free", 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
      const int fd = open(folder.Native("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return 2;
      const rlim_t most = static_cast<rlim_t>(OpenDescriptorCount() + c.free);
      const struct rlimit limit = {most, most};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
      return KeepOwnReader(fd) == c.kept ? 0 : 1;
    });
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
  }
}

// Readers kept under one descriptor limit are given back when a limit
// lowered later (prlimit on the running process) leaves an open of the
// writer's none: the walk, a whole write and a reading again each still
// get their descriptors, and a reading of a file its writer (nobody, in
// the child) may not read whose reader is kept gets a copy of that reader,
// the others given back for it. A reading of a file whose reader went so
// names the want of descriptors rather than the refusal.
TEST(FileSystem, KeptReadersGivenBackWhenTheLimitIsLowered) {
  struct Case {
    const char* name;
    bool (*open)(const std::string& folder, int examined, int keptFor);
  };
  const Case cases[] = {
      {"a walk",
       [](const std::string& folder, int, int) {
         WalkedPath walked;
         return WalkPath(folder + "/f0", walked) == 0 && walked.object.Valid();
       }},
      {"a write",
       [](const std::string& folder, int, int) {
         AtomicFileWriter writer;
         return writer.Open(folder + "/new") && writer.Write("new", 3) == 3 && writer.Commit();
       }},
      {"a reading again",
       [](const std::string&, int examined, int) {
         const UniqueDescriptor again(OpenAgainForReading(examined));
         return again.Valid();
       }},
      {"a reading through the reader kept",
       [](const std::string&, int, int keptFor) {
         const UniqueDescriptor again(OpenAgainForReading(keptFor));
         char byte = 0;
         return again.Valid() && pread(again.Get(), &byte, 1, 0) == 1 && byte == 'k';
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
      const struct rlimit first = {256, 256};
      if (setrlimit(RLIMIT_NOFILE, &first) != 0) return 2;
      if (chmod(folder.Native("").c_str(), 0777) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0) {
        return 2;
      }
      const int examined = open(folder.Native("f0").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (examined < 0) return 2;
      for (int i = 1; i < 8; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%d", i);
        const int fd = open(folder.Native(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0200);
        if (fd < 0 || write(fd, "k", 1) != 1 || !KeepOwnReader(fd)) return 2;
        close(fd);
      }
      const int keptFor = open(folder.Native("f1").c_str(), O_PATH | O_CLOEXEC);
      const int givenBackFor = open(folder.Native("f2").c_str(), O_PATH | O_CLOEXEC);
      if (keptFor < 0 || givenBackFor < 0) return 2;
      int highest = 0;
      for (int fd = 0; fd < 256; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) highest = fd;
      }
      const struct rlimit lowered = {static_cast<rlim_t>(highest + 1), static_cast<rlim_t>(highest + 1)};
      if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 2;
      // Every number below the lowered limit taken.
      while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
      }
      if (errno != EMFILE) return 2;
      if (!c.open(folder.Native(""), examined, keptFor)) return 3;
      const int again = OpenAgainForReading(givenBackFor);
      if (again >= 0) return 4;
      return errno == EMFILE ? 0 : 10 + errno;
    });
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
  }
}

TEST(FileSystem, RemoveFileDeletesFilesOnly) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("sub/file.txt", "hello");
  EXPECT_TRUE(RemoveFile(dir.Wide("sub\\file.txt")));
  EXPECT_FALSE(Exists(dir.Wide("sub/file.txt")));
  EXPECT_FALSE(RemoveFile(dir.Wide("sub/file.txt"))) << "already gone";
  EXPECT_FALSE(RemoveFile(dir.Wide("sub"))) << "a folder stays";
  EXPECT_TRUE(Exists(dir.Wide("sub")));
  EXPECT_FALSE(RemoveFile(u""));
  EXPECT_FALSE(RemoveFile(dir.Wide() + std::u16string(u"/a\0b", 4)));
}

// A removal walks its path as a write does: another user's link in a
// shared sticky folder is not followed (the file it leads to stays), a link
// on the way elsewhere is; the last name is removed itself (a link as a
// link, the file it leads to stays).
TEST(FileSystem, RemoveNativeFileWalksAsAWriteDoes) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's link can only be made by root";
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("victims/report.txt", "kept");
  dir.WriteFile("mine/report.txt", "earlier");
  dir.WriteFile("mine/named.txt", "named");
  dir.MakeFolder("share");
  ASSERT_EQ(chmod(dir.Native("share").c_str(), 01777), 0);
  ASSERT_EQ(symlink(dir.Native("victims").c_str(), dir.Native("share/out").c_str()), 0);
  ASSERT_EQ(lchown(dir.Native("share/out").c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink(dir.Native("mine").c_str(), dir.Native("followed").c_str()), 0);
  ASSERT_EQ(symlink("named.txt", dir.Native("mine/link.txt").c_str()), 0);

  EXPECT_EQ(RemoveNativeFile(dir.Native("share/out/report.txt")), kLinkNotFollowed);
  // Only from the folder named, when one is: "followed" leads to mine, not
  // to victims.
  FolderIdentity victims;
  ASSERT_TRUE(GetNativeFolderIdentity(dir.Native("victims"), victims));
  EXPECT_EQ(RemoveNativeFile(dir.Native("followed/report.txt"), &victims), ESTALE);
  EXPECT_TRUE(std::filesystem::exists(dir.Native("mine/report.txt")));
  EXPECT_TRUE(std::filesystem::exists(dir.Native("victims/report.txt")));
  EXPECT_EQ(RemoveNativeFile(dir.Native("followed/report.txt")), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Native("mine/report.txt")));
  EXPECT_EQ(RemoveNativeFile(dir.Native("mine/link.txt")), 0);
  EXPECT_EQ(FileBytes(dir.Native("mine/named.txt")), "named");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.Native("mine/link.txt")));
  EXPECT_EQ(RemoveNativeFile(dir.Native("mine")), EISDIR);
  EXPECT_EQ(RemoveNativeFile(dir.Native("missing.txt")), ENOENT);
}

// A name that is a link is removed as a link, wherever it leads (a file
// beside it, a file elsewhere, a folder, nothing): what it leads to stays
// as it was. A file the caller names as written stays under any name,
// while a link to it goes.
TEST(FileSystem, RemoveNativeFileRemovesALinkItself) {
  const struct {
    const char* what;
    const char* text;  // of out/report.txt
  } cases[] = {
      {"a file beside it", "notes.txt"},
      {"a file elsewhere", "../elsewhere.txt"},
      {"a folder", "../folder"},
      {"nothing", "missing.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    dir.WriteFile("out/notes.txt", "notes");
    dir.WriteFile("elsewhere.txt", "elsewhere");
    dir.WriteFile("folder/inside.txt", "inside");
    ASSERT_EQ(symlink(c.text, dir.Native("out/report.txt").c_str()), 0);
    EXPECT_EQ(RemoveNativeFile(dir.Native("out/report.txt")), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(dir.Native("out/report.txt")));
    EXPECT_EQ(FileBytes(dir.Native("out/notes.txt")), "notes");
    EXPECT_EQ(FileBytes(dir.Native("elsewhere.txt")), "elsewhere");
    EXPECT_EQ(FileBytes(dir.Native("folder/inside.txt")), "inside");
  }
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("out/content.bin", "content");
  ASSERT_EQ(symlink("content.bin", dir.Native("out/report.txt").c_str()), 0);
  ASSERT_EQ(link(dir.Native("out/content.bin").c_str(), dir.Native("out/hard.txt").c_str()), 0);
  struct stat content {};
  ASSERT_EQ(stat(dir.Native("out/content.bin").c_str(), &content), 0);
  const std::vector<FileIdentity> written{{static_cast<std::uint64_t>(content.st_dev), static_cast<std::uint64_t>(content.st_ino)}};
  EXPECT_EQ(RemoveNativeFile(dir.Native("out/hard.txt"), nullptr, &written), kWrittenNotRemoved);
  EXPECT_EQ(RemoveNativeFile(dir.Native("out/report.txt"), nullptr, &written), 0);
  EXPECT_EQ(FileBytes(dir.Native("out/hard.txt")), "content");
  EXPECT_EQ(FileBytes(dir.Native("out/content.bin")), "content");
  EXPECT_EQ(DescribeFileError(kWrittenNotRemoved), "a file this program wrote: not removed");
}

// Another user's link in a shared sticky folder is none of the remover's
// to take away, as another user's file there is not: it stays.
TEST(FileSystem, RemoveNativeFileLeavesAnotherUsersLinkInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's link can only be made by root";
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.MakeFolder("share");
  ASSERT_EQ(chmod(dir.Native("share").c_str(), 01777), 0);
  ASSERT_EQ(symlink("elsewhere", dir.Native("share/report.txt").c_str()), 0);
  ASSERT_EQ(lchown(dir.Native("share/report.txt").c_str(), 65534, 65534), 0);
  EXPECT_EQ(RemoveNativeFile(dir.Native("share/report.txt")), kPlantedLinkNotRemoved);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Native("share/report.txt")));
}

TEST(FileSystem, NonAsciiFileNamesRoundTrip) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  const std::u16string path = dir.Wide() + u"/m\u00E4\u20AC\U0001F600.bin";
  std::FILE* out = OpenFile(path, FileMode::kWrite);
  ASSERT_NE(out, nullptr);
  CloseFile(out);
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(std::filesystem::exists(dir.Native("m\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80.bin")));
}

TEST(FileSystem, CloseAnswersTheFailureOfTheLastFlush) {
  std::FILE* out = OpenFile(u"/dev/full", FileMode::kWrite);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(WriteFile(out, "abc", 3), 3u);  // buffered
  EXPECT_FALSE(CloseFile(out));
  EXPECT_TRUE(CloseFile(nullptr));
}

TEST(FileSystem, WholeFileReadNamesWhyItFails) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("data.txt", "some text");
  dir.WriteFile("empty.txt", "");
  dir.MakeFolder("folder");
  const struct {
    std::string relative;
    int error;
    std::string text;
    std::string reason;
  } cases[] = {
      {"data.txt", 0, "some text", ""},
      {"empty.txt", 0, "", ""},
      {"folder", EISDIR, "", "is a folder"},
      {"missing.txt", ENOENT, "", "No such file or directory"},
      {"data.txt/inner", ENOTDIR, "", "not a folder"},
      {"data.txt/", ENOTDIR, "", "not a folder"},
      {"pipe", kNotRegularFile, "", "not a regular file (a pipe, socket or device)"},
  };
  ASSERT_EQ(mkfifo(dir.Native("pipe").c_str(), 0600), 0);
  const KT::Testing::Deadline deadline(20);
  for (const auto& c : cases) {
    std::string text = "stale";
    int error = -1;
    EXPECT_EQ(ReadWholeFile(dir.Native(c.relative), 1024, false, text, error), c.error == 0) << c.relative;
    EXPECT_EQ(error, c.error) << c.relative;
    EXPECT_EQ(CheckReadableFile(dir.Native(c.relative)), c.error) << c.relative;
    EXPECT_EQ(text, c.text) << c.relative;
    if (c.error != 0) {
      EXPECT_EQ(DescribeFileError(c.error), c.reason);
    }
  }
}

// A unix socket bound at `path`; its descriptor (closed by the caller).
int BindSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(FileSystem, OpenForReadingJudgesWhatItOpened) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("data.txt", "some text");
  dir.MakeFolder("folder");
  ASSERT_EQ(mkfifo(dir.Native("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("pipe", dir.Native("link-to-pipe"));
  const int socketFd = BindSocket(dir.Native("socket"));
  ASSERT_GE(socketFd, 0);
  const struct {
    std::string path;
    int error;
    std::uint64_t size;
  } cases[] = {
      {dir.Native("data.txt"), 0, 9},
      {dir.Native("folder"), EISDIR, 0},
      {dir.Native("missing"), ENOENT, 0},
      {dir.Native("data.txt/"), ENOTDIR, 0},
      // None of these is waited on: a FIFO without a writer (also through a
      // link), a socket, devices that never end or hold nothing.
      {dir.Native("pipe"), kNotRegularFile, 0},
      {dir.Native("link-to-pipe"), kNotRegularFile, 0},
      {dir.Native("socket"), kNotRegularFile, 0},
      {"/dev/zero", kNotRegularFile, 0},
      {"/dev/null", kNotRegularFile, 0},
      {"", ENOENT, 0},
  };
  for (const bool ownPipes : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + (ownPipes ? " (own pipes taken)" : ""));
      const KT::Testing::Deadline deadline(10);
      const OpenedForReading opened = OpenForReading(c.path, ownPipes);
      EXPECT_EQ(opened.error, c.error);
      EXPECT_EQ(opened.fd >= 0, c.error == 0);
      EXPECT_FALSE(opened.pipe);
      if (opened.fd < 0) continue;
      EXPECT_EQ(opened.size, c.size);
      // A regular file is read without blocking: a disk file's read never
      // waits, and one of the system's that would answers EAGAIN.
      EXPECT_NE(fcntl(opened.fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(fcntl(opened.fd, F_GETFD) & FD_CLOEXEC, 0);
      close(opened.fd);
    }
  }
  close(socketFd);
}

// A stream reader never takes a file of the kernel's that tells a size of
// 0 (it would read it as empty, or cut it where a read would wait, as the
// kernel's log does once a message waits); a disk file of size 0, and one of
// the kernel's that tells its size, are opened as before.
TEST(FileSystem, OpenFileForReadingRefusesAKernelFileThatTellsNoSize) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("empty.txt", "");
  std::filesystem::create_symlink("/proc/self/status", dir.Native("link-to-status"));
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {"/proc/self/status", kWaitsForData},
      {dir.Native("link-to-status"), kWaitsForData},
      {"/proc/cpuinfo", kWaitsForData},
      {dir.Native("empty.txt"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::uint64_t size = 1;
    int error = -1;
    std::FILE* file = KT::Platform::OpenFileForReading(c.path, size, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(file != nullptr, c.error == 0);
    EXPECT_EQ(size, 0u);
    if (file != nullptr) std::fclose(file);
  }
}

// A pipe this process holds for reading, under the names the system gives
// it, is the user's to give: read when pipes of its own are taken.
TEST(FileSystem, OpenForReadingTakesAPipeOfItsOwnWhenAsked) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "xyz", 3), 3);
  close(ends[1]);
  // A FIFO this process holds open for reading (as `< fifo` gives one).
  ASSERT_EQ(mkfifo(dir.Native("held").c_str(), 0600), 0);
  const int held = open(dir.Native("held").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const std::string pipeNames[] = {"/dev/fd/" + std::to_string(ends[0]),
                                   "/proc/self/fd/" + std::to_string(ends[0]), dir.Native("held")};
  for (const std::string& name : pipeNames) {
    SCOPED_TRACE(name);
    const KT::Testing::Deadline deadline(10);
    const OpenedForReading refused = OpenForReading(name, false);
    EXPECT_EQ(refused.error, kNotRegularFile);
    EXPECT_LT(refused.fd, 0);
    const OpenedForReading taken = OpenForReading(name, true);
    EXPECT_EQ(taken.error, 0);
    EXPECT_TRUE(taken.pipe);
    ASSERT_GE(taken.fd, 0);
    EXPECT_EQ(fcntl(taken.fd, F_GETFL) & O_NONBLOCK, 0);
    close(taken.fd);
  }
  std::string text;
  int error = -1;
  EXPECT_TRUE(ReadWholeFile(pipeNames[0], 3, true, text, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(text, "xyz");
  close(ends[0]);
  close(held);
}

// A pipe of this process's own that it also holds open for writing (its
// standard output on the same FIFO: `1<>fifo <fifo`, or a pipe's other
// end) would never end: refused at once, read once that end is closed.
TEST(FileSystem, OwnPipeThatThisProcessAlsoWritesIsRefused) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  ASSERT_EQ(mkfifo(dir.Native("fifo").c_str(), 0600), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "xyz", 3), 3);
  // The FIFO held for reading and writing (`1<>fifo`), then for reading.
  const int both = open(dir.Native("fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(both, 0);
  const int reading = open(dir.Native("fifo").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  ASSERT_EQ(write(both, "abc", 3), 3);
  const struct {
    std::string name;
    int* writer;  // the descriptor that writes it, closed for the second read
    std::string text;
  } cases[] = {
      {"/dev/fd/" + std::to_string(ends[0]), &ends[1], "xyz"},
      {"/proc/self/fd/" + std::to_string(reading), nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KT::Testing::Deadline deadline(10);
    std::string text = "stale";
    int error = -1;
    EXPECT_FALSE(ReadWholeFile(c.name, 64, true, text, error));
    EXPECT_EQ(error, kOwnPipeWriteEnd);
    EXPECT_EQ(text, "");
    // Not this process's to read at all: refused as any FIFO.
    EXPECT_EQ(OpenForReading(c.name, false).error, kNotRegularFile);
    if (c.writer == nullptr) continue;
    close(*c.writer);
    *c.writer = -1;
    EXPECT_TRUE(ReadWholeFile(c.name, 64, true, text, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(DescribeFileError(kOwnPipeWriteEnd),
            "a pipe this program also holds open for writing: its end would never come");
  close(ends[0]);
  close(both);
  close(reading);
}

// The mirror: a pipe or FIFO that this process also holds open for
// reading is not written (no one else may ever take the bytes), however
// it is named; refused at once, not after the pipe fills.
TEST(FileSystem, PipeThatThisProcessAlsoReadsIsNotWritten) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  ASSERT_EQ(mkfifo(dir.Native("fifo").c_str(), 0600), 0);
  const int reading = open(dir.Native("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string big(1 << 20, 'x');
  for (const std::string& name : {dir.Native("fifo"), "/dev/fd/" + std::to_string(ends[1])}) {
    SCOPED_TRACE(name);
    const KT::Testing::Deadline deadline(10);
    int error = -1;
    EXPECT_FALSE(WriteWholeFileAtomically(name, big.data(), big.size(), &error));
    EXPECT_EQ(error, kOwnPipeReadEnd);
  }
  EXPECT_EQ(DescribeFileError(kOwnPipeReadEnd),
            "a pipe this program also holds open for reading: its bytes would never be taken");
  close(reading);
  close(ends[0]);
  close(ends[1]);
}

// A descriptor that holds the FIFO open to read and write (`3<>fifo`,
// `1<>fifo`) reads it as surely as a read-only one: a write by the FIFO's
// name, or through that very descriptor, is refused at once, never left to
// wait once the pipe is full.
TEST(FileSystem, PipeThatThisProcessHoldsToReadAndWriteIsNotWritten) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  ASSERT_EQ(mkfifo(dir.Native("fifo").c_str(), 0600), 0);
  const int both = open(dir.Native("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(both, 0);
  const std::string big(1 << 20, 'x');
  for (const std::string& name : {dir.Native("fifo"), "/dev/fd/" + std::to_string(both)}) {
    SCOPED_TRACE(name);
    const KT::Testing::Deadline deadline(10);
    int error = -1;
    EXPECT_FALSE(WriteWholeFileAtomically(name, big.data(), big.size(), &error));
    EXPECT_EQ(error, kOwnPipeReadEnd);
  }
  close(both);
}

// Descriptors open on one object, however they were opened: the same
// file, pipe, FIFO, socket or terminal; no two opens of a device that is
// not a terminal.
TEST(FileSystem, OpenOnSameObject) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("a", "a");
  dir.WriteFile("b", "b");
  ASSERT_EQ(link(dir.Native("a").c_str(), dir.Native("hard-a").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.Native("fifo").c_str(), 0600), 0);
  int pipeEnds[2];
  int otherPipe[2];
  int sockets[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(pipe(otherPipe), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string terminalName = ptsname(terminal);
  const auto opened = [](const std::string& path, int flags) { return open(path.c_str(), flags | O_CLOEXEC); };
  const int a = opened(dir.Native("a"), O_RDONLY);
  const int aAppending = opened(dir.Native("a"), O_WRONLY | O_APPEND);
  const int hardA = opened(dir.Native("hard-a"), O_RDONLY);
  const int b = opened(dir.Native("b"), O_RDONLY);
  const int fifo = opened(dir.Native("fifo"), O_RDWR);
  const int fifoAgain = opened(dir.Native("fifo"), O_RDONLY | O_NONBLOCK);
  const int socketCopy = dup(sockets[0]);
  const int side = opened(terminalName, O_RDWR | O_NOCTTY);
  const int sideAgain = opened(terminalName, O_WRONLY | O_NOCTTY);
  const int null = opened("/dev/null", O_WRONLY);
  const int nullAgain = opened("/dev/null", O_WRONLY);
  const int zero = opened("/dev/zero", O_WRONLY);
  const int zeroAgain = opened("/dev/zero", O_RDONLY);
  const int full = opened("/dev/full", O_WRONLY);
  const int fullAgain = opened("/dev/full", O_WRONLY);
  int closed = opened(dir.Native("b"), O_RDONLY);
  close(closed);
  const struct {
    const char* what;
    int first;
    int second;
    bool same;
  } cases[] = {
      {"one file, two opens", a, aAppending, true},
      {"one file, two names", a, hardA, true},
      {"two files", a, b, false},
      {"a pipe's two ends", pipeEnds[0], pipeEnds[1], true},
      {"two pipes", pipeEnds[1], otherPipe[1], false},
      {"one FIFO, two opens", fifo, fifoAgain, true},
      {"one socket", sockets[0], socketCopy, true},
      {"a socket pair's two sockets", sockets[0], sockets[1], false},
      {"one terminal, two opens", side, sideAgain, true},
      {"a terminal's two sides", terminal, side, false},
      {"/dev/null twice", null, nullAgain, false},
      {"/dev/zero twice", zero, zeroAgain, false},
      {"/dev/full twice", full, fullAgain, true},
      {"/dev/null and /dev/full", null, full, false},
      {"a file and a closed descriptor", b, closed, false},
      {"a file and a pipe", a, pipeEnds[0], false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenOnSameObject(c.first, c.second), c.same) << c.what;
    EXPECT_EQ(OpenOnSameObject(c.second, c.first), c.same) << c.what;
  }
  for (const int fd : {a, aAppending, hardA, b, fifo, fifoAgain, socketCopy, side, sideAgain, null, nullAgain, zero,
                       zeroAgain, full, fullAgain, terminal, pipeEnds[0], pipeEnds[1], otherPipe[0], otherPipe[1],
                       sockets[0], sockets[1]}) {
    close(fd);
  }
}

// /dev/tty is the terminal it stands for, whichever that is: the same
// object as the controlling terminal opened by its own name, not another
// terminal. In a child that starts a session with a pseudo-terminal as
// its controlling one; skipped where /dev/tty cannot be opened.
TEST(FileSystem, ControllingTerminalIsTheTerminalItStandsFor) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto terminalSide = [](int& master) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
      return open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    };
    int master = -1;
    int otherMaster = -1;
    const int side = terminalSide(master);
    const int other = terminalSide(otherMaster);
    if (side < 0 || other < 0 || setsid() < 0 || ioctl(side, TIOCSCTTY, 0) != 0) _exit(10);
    const int controlling = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (controlling < 0) _exit(77);
    const bool same = OpenOnSameObject(controlling, side) && OpenOnSameObject(side, controlling);
    const bool notOther = !OpenOnSameObject(controlling, other) && !OpenOnSameObject(other, controlling);
    _exit(same && notOther ? 0 : 1 + same + 2 * notOther);
  }
  const KT::Testing::ForkedEnd end = KT::Testing::WaitForChild(child);
  ASSERT_TRUE(end.exited);
  if (end.status == 77) GTEST_SKIP() << "/dev/tty cannot be opened here";
  EXPECT_EQ(end.status, 0);
}

// A standard descriptor the program was started without is held by a
// stand-in and known as such: a write to it by name is refused naming it,
// not the stand-in. In a child, whose descriptors these are.
TEST(FileSystem, ClosedStandardDescriptorIsHeldAndNamed) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(STDOUT_FILENO);
    HoldClosedStandardDescriptors();
    int error = 0;
    const bool held = fcntl(STDOUT_FILENO, F_GETFD) >= 0 && IsHeldClosedStandardDescriptor(STDOUT_FILENO) &&
                      !IsHeldClosedStandardDescriptor(STDERR_FILENO) && !IsHeldClosedStandardDescriptor(3);
    const bool refused = !WriteWholeFileAtomically("/dev/stdout", "x", 1, &error) &&
                         error == kClosedStandardDescriptor + STDOUT_FILENO &&
                         DescribeFileError(error) == "standard output is closed";
    const bool other = WriteWholeFileAtomically("/dev/stderr", "", 0, &error);
    _exit(held && refused && other ? 0 : 1 + held + 2 * refused + 4 * other);
  }
  const KT::Testing::ForkedEnd end = KT::Testing::WaitForChild(child);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(DescribeFileError(kClosedStandardDescriptor + STDERR_FILENO), "standard error is closed");
}

// A whole-file read stops at its limit, for a file by its size and for a
// pipe as soon as the byte past the limit arrives, also from a writer that
// never ends.
TEST(FileSystem, WholeFileReadStopsAtItsLimit) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("ten.txt", "0123456789");
  const struct {
    std::size_t limit;
    int error;
    std::string text;
  } cases[] = {
      {10, 0, "0123456789"},
      {9, kBeyondReadLimit, ""},
      {0, kBeyondReadLimit, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    std::string text = "stale";
    int error = -1;
    EXPECT_EQ(ReadWholeFile(dir.Native("ten.txt"), c.limit, false, text, error), c.error == 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(text, c.text);
    // The same bytes through a pipe of this process's own.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "0123456789", 10), 10);
    close(ends[1]);
    text = "stale";
    error = -1;
    EXPECT_EQ(ReadWholeFile("/dev/fd/" + std::to_string(ends[0]), c.limit, true, text, error), c.error == 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(text, c.text);
    close(ends[0]);
  }
  EXPECT_EQ(DescribeFileError(kBeyondReadLimit), "larger than the reader takes");

  // A file is read to its end, not to the size it told when opened: one
  // of the system's that tells a size of 0 gives what it holds, within the
  // limit.
  std::string text = "stale";
  int error = -1;
  EXPECT_TRUE(ReadWholeFile("/proc/self/status", 1 << 20, false, text, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(text.rfind("Name:\t", 0), 0u) << text.substr(0, 40);
  text = "stale";
  error = -1;
  EXPECT_FALSE(ReadWholeFile("/proc/self/status", 16, false, text, error));
  EXPECT_EQ(error, kBeyondReadLimit);
  EXPECT_EQ(text, "");

  // A writer that never stops: the read ends at the limit.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::fflush(nullptr);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(ends[0]);
    static const char block[4096] = {'x'};
    while (write(ends[1], block, sizeof block) > 0) {
    }
    _exit(0);
  }
  close(ends[1]);
  {
    const KT::Testing::Deadline deadline(20);
    std::string text;
    int error = -1;
    EXPECT_FALSE(ReadWholeFile("/proc/self/fd/" + std::to_string(ends[0]), 1 << 20, true, text, error));
    EXPECT_EQ(error, kBeyondReadLimit);
    EXPECT_TRUE(text.empty());
  }
  close(ends[0]);  // the writer ends on its next write
  const KT::Testing::ForkedEnd end = KT::Testing::WaitForChild(writer);
  EXPECT_TRUE(end.exited || end.signal == SIGPIPE);
}

}  // namespace
}  // namespace KT::Platform
