// The one read of a file picture's stream (ReadPictureFile) that the BMP and
// GIF readers share: what it takes, where it stops, and what it refuses
// unread. Each row runs in a child the test watches, so a read that does not
// stop is ended by its memory or its time, on any build.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/resample/picture.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace KT::Resample {
namespace {

// What a child tells of its read, through a pipe.
struct Told {
  int accepted = -1;
  long long bytes = -1;
  long long position = -2;  // ftello afterwards: -1 where the stream cannot tell
};

TEST(PictureFileRead, TakesAFileAtItsSizeAndRefusesDevicesAndFilesThatOutgrowIt) {
  Testing::TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.WriteFile("ten.bin", "0123456789");
  const struct {
    const char* what;
    // The stream read: a file by name, or "pipe" (ten bytes through a pipe
    // whose writer has closed it).
    std::string source;
    bool asStandardInput;
    int accepted;
    long long bytes;
    long long position;
  } rows[] = {
      {"a file of ten bytes", dir.Native("ten.bin"), false, 1, 10, 10},
      {"the same as standard input", dir.Native("ten.bin"), true, 1, 10, 10},
      {"ten bytes through a pipe", "pipe", false, 1, 10, -1},
      // A file of the system's tells a size of 0 and holds more: the read
      // asks for one byte past that size, gets it, and stops there.
      {"/proc/self/status", "/proc/self/status", false, 0, 0, 1},
      // A device is refused unread: read to its end, /dev/zero would take
      // memory until none is left.
      {"a device as standard input", "/dev/zero", true, 0, 0, 0},
      {"a device by name", "/dev/zero", false, 0, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    const Testing::WatchedEnd watched = Testing::RunForkedWatched(64u << 20, 5000, [&] {
      close(told[0]);
      std::FILE* file = nullptr;
      if (row.source == "pipe") {
        int ends[2];
        if (pipe(ends) != 0 || write(ends[1], "0123456789", 10) != 10) return 3;
        close(ends[1]);
        file = fdopen(ends[0], "rb");
      } else if (row.asStandardInput) {
        file = std::freopen(row.source.c_str(), "rb", stdin);
      } else {
        file = std::fopen(row.source.c_str(), "rb");
      }
      if (file == nullptr) return 4;
      std::vector<std::uint8_t> bytes;
      Told result;
      result.accepted = ReadPictureFile(file, bytes) ? 1 : 0;
      result.bytes = static_cast<long long>(bytes.size());
      result.position = static_cast<long long>(ftello(file));
      return write(told[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result) ? 0 : 5;
    });
    close(told[1]);
    Told result;
    const bool heard = read(told[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(told[0]);
    EXPECT_FALSE(watched.outgrown) << "the read took more than 64 MiB";
    EXPECT_FALSE(watched.overtime) << "the read did not end within 5 s";
    EXPECT_TRUE(watched.end.exited);
    EXPECT_EQ(watched.end.status, 0);
    ASSERT_TRUE(heard);
    EXPECT_EQ(result.accepted, row.accepted);
    EXPECT_EQ(result.bytes, row.bytes);
    EXPECT_EQ(result.position, row.position);
  }
}

}  // namespace
}  // namespace KT::Resample
