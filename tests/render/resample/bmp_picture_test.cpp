/*
 * Tests the BMP picture reader and writer, both on in-memory pixel buffers and through
 * OpenFilePicture on files that MakeBmp builds and the BmpFiles fixture writes into a temporary
 * folder. The memory tests carry rows from a read-mode BmpPicture to a write-mode one and copy the
 * result out with CopyBack. The file tests check each bit depth, a longer info header, refused
 * files and the messages they print to standard error, and that a written file replaces the old
 * one only once Finish succeeds. They also cover truncated files and reading standard input under
 * the name "-.bmp".
 */
#include "render/resample/bmp_picture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/deadline.h"
#include "support/image_bytes.h"
#include "support/temp_folder.h"

namespace KT::Resample {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A BMP file: headers (info header of `infoSize` bytes), palette, rows as
// given (already padded), stored bottom-up unless `height` is negative.
Bytes MakeBmp(int width, int height, int depth, const std::vector<std::uint32_t>& palette, const Bytes& rows,
              std::uint32_t infoSize = 40, std::uint32_t compression = 0) {
  // Rows must already be padded to a multiple of four bytes: a 3-pixel 24-bit row is 9 pixel bytes
  // plus 3 padding, which is why each 24-bit case below holds 12 bytes per row.
  return test::BmpFile({.width = width,
                        .height = height,
                        .depth = static_cast<u16>(depth),
                        .compression = compression,
                        .infoSize = infoSize},
                       palette, rows);
}

class BmpFiles : public testing::Test {
 protected:
  // A second Write with the same name overwrites the file, which the truncation loop relies on
  // when it reuses "cut.bmp" for every cut.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = folder_.Native(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  Bytes Row(BmpPicture& p, int y, int width) {
    // Filled with 0xAA first, so any byte the reader leaves unwritten shows up in a comparison
    // instead of passing as a zero.
    Bytes rgba(static_cast<size_t>(width) * 4, 0xAA);
    p.ReadRowRgba(y, 0, width, rgba.data());
    return rgba;
  }
  Testing::TempFolder folder_;
};

TEST(BmpPictureMemory, ThreeBytesPerPixelSurviveReadThenWrite) {
  // Rows here are top-down with no padding: 2 pixels of 3 bytes make 6 bytes a row.
  const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2, B G R
  BmpPicture source(2, 2, 3, pixels.data(), 0, PictureMode::kRead);
  BmpPicture destination(2, 2, 3, nullptr, 0, PictureMode::kWrite);
  Bytes rgba(8);
  for (int y = 0; y < 2; ++y) {
    source.ReadRowRgba(y, 0, 2, rgba.data());
    if (y == 0) {
      // The stored B G R bytes 1 2 3 come out as R G B 3 2 1 with alpha set to 255.
      EXPECT_EQ(rgba, (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
    }
    destination.WriteRowRgba(y, 0, 2, rgba.data());
  }
  Bytes back(12);
  CopyBack(destination, back.data(), 2, 2, 3, 0);
  EXPECT_EQ(back, pixels);
  // Wrong mode or channel count: nothing happens.
  Bytes untouched(8, 0x55);
  // destination is in write mode, so reading from it must leave the buffer as filled.
  destination.ReadRowRgba(0, 0, 2, untouched.data());
  EXPECT_EQ(untouched, Bytes(8, 0x55));
  BmpPicture four(1, 1, 4, nullptr, 0, PictureMode::kRead);
  four.ReadRowRgba(0, 0, 1, untouched.data());
  EXPECT_EQ(untouched, Bytes(8, 0x55));
}

// Each single-pixel call only prints its name to standard error, in call order, and does nothing
// else.
TEST(BmpPictureMemory, SinglePixelOperationsOnlyPrint) {
  BmpPicture p(1, 1, 3, nullptr, 0, PictureMode::kRead);
  std::uint8_t rgba[4];
  testing::internal::CaptureStderr();
  p.WritePixel(0, 0, 1);
  p.WritePixelRgba(0, 0, rgba);
  p.ReadPixel(0, 0);
  p.ReadPixelRgba(0, 0, rgba);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "?picbmp_write_pixel\n?picbmp_write_pixel_rgba\n?picbmp_read_pixel\n?picbmp_read_pixel_rgba\n");
}

TEST_F(BmpFiles, EveryBitDepthReads) {
  // 3 x 2 images; the expected top row is red, green, blue; bottom row white, black, grey.
  const std::vector<std::uint32_t> palette = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
  struct Case {
    int depth;
    std::vector<std::uint32_t> palette;
    Bytes rows;  // bottom row first
  };
  // In the 32-bit case the fourth byte of each pixel (9) is ignored and alpha still reads 255. The
  // 16-bit case is 5-5-5: grey 0x4210 has 16 of 31 in each channel, which scales to 132, not 128.
  // In the 8-bit and 4-bit cases the bottom row holds indexes 3 4 5 (white, black, grey) and the
  // top row 0 1 2.
  const Case cases[] = {
      {24, {}, {255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0}},
      {32, {}, {255, 255, 255, 9, 0, 0, 0, 9, 128, 128, 128, 9, 0, 0, 255, 9, 0, 255, 0, 9, 255, 0, 0, 9}},
      // 16-bit: red 0x7C00, green 0x03E0, blue 0x001F, white 0x7FFF, grey 16 -> 132.
      {16, {}, {0xFF, 0x7F, 0, 0, 0x10, 0x42, 0, 0, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0}},
      {8, {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF, 0, 0x00808080}, {3, 4, 5, 0, 0, 1, 2, 0}},
      {4, {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF, 0, 0x00808080}, {0x34, 0x50, 0, 0, 0x01, 0x20, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> pal = c.palette;
    // Palettes are filled out to the full 2^depth entries, 256 for 8 bits and 16 for 4, before the
    // file is built.
    if (c.depth == 8) pal.resize(256, 0);
    if (c.depth == 4) pal.resize(16, 0);
    std::string name = "depth";
    name += std::to_string(c.depth);
    name += ".bmp";
    const std::string path = Write(name, MakeBmp(3, 2, c.depth, pal, c.rows));
    auto picture = OpenFilePicture("bmp", path.c_str(), "r");
    ASSERT_NE(picture, nullptr) << c.depth;
    // The cast assumes OpenFilePicture returns a BmpPicture for the "bmp" format.
    auto& p = static_cast<BmpPicture&>(*picture);
    EXPECT_EQ(p.GetChannelCount(), 3);
    int x0, y0, w, h;
    p.GetWindow(x0, y0, w, h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(Row(p, 0, 3), (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255})) << c.depth;
    const std::uint8_t grey = c.depth == 16 ? 132 : 128;
    EXPECT_EQ(Row(p, 1, 3), (Bytes{255, 255, 255, 255, 0, 0, 0, 255, grey, grey, grey, 255})) << c.depth;
  }
  // 1 and 2 bits per pixel, top-down (negative height).
  const std::string one = Write("d1.bmp", MakeBmp(9, -1, 1, {0, 0x00FFFFFF}, {0xA5, 0x80, 0, 0}));
  auto p1 = OpenFilePicture("bmp", one.c_str(), "r");
  ASSERT_NE(p1, nullptr);
  Bytes rgba(9 * 4);
  p1->ReadRowRgba(0, 0, 9, rgba.data());
  // 0xA5 0x80 is 10100101 1: the first pixel is the byte's most significant bit, and the ninth
  // pixel is the top bit of the second byte.
  const int bits[9] = {1, 0, 1, 0, 0, 1, 0, 1, 1};
  for (int x = 0; x < 9; ++x) EXPECT_EQ(rgba[static_cast<size_t>(x) * 4], bits[x] ? 255 : 0) << x;
  // 0x1B is 00 01 10 11, so the four pixels take palette indexes 0, 1, 2 and 3 from the high bits
  // down; only each pixel's red byte is compared.
  const std::string two = Write("d2.bmp", MakeBmp(4, -1, 2, {0, 0x00101010, 0x00202020, 0x00303030}, {0x1B, 0, 0, 0}));
  auto p2 = OpenFilePicture("bmp", two.c_str(), "r");
  ASSERT_NE(p2, nullptr);
  p2->ReadRowRgba(0, 0, 4, rgba.data());
  EXPECT_EQ((Bytes{rgba[0], rgba[4], rgba[8], rgba[12]}), (Bytes{0x00, 0x10, 0x20, 0x30}));
}

TEST_F(BmpFiles, LongerInfoHeaderIsSkipped) {
  const Bytes rows = {1, 2, 3, 0};
  // An info header of 124 bytes instead of 40: the reader must skip the extra header bytes and
  // still reach the pixels.
  const std::string path = Write("v5.bmp", MakeBmp(1, 1, 24, {}, rows, 124));
  auto p = OpenFilePicture("bmp", path.c_str(), "r");
  ASSERT_NE(p, nullptr);
  Bytes rgba(4);
  p->ReadRowRgba(0, 0, 1, rgba.data());
  EXPECT_EQ(rgba, (Bytes{3, 2, 1, 255}));
}

TEST_F(BmpFiles, RefusalsPrintTheirMessage) {
  struct Case {
    Bytes file;
    std::string message;
  };
  // The 100000 x 100000 file claims far more rows than its four bytes of pixels; a width of 0 is
  // refused the same way.
  const Case cases[] = {
      {MakeBmp(1, 1, 24, {}, {1, 2, 3, 0}, 40, 1), "is compressed; only BI_RGB supported."},
      {MakeBmp(1, 1, 12, {}, {1, 2, 3, 0}), "has unsupported bit depth 12"},
      {Bytes{'X', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "doesn't begin with 'BM'."},
      // Rows the file does not hold: refused before they are allocated.
      {MakeBmp(100000, 100000, 24, {}, {1, 2, 3, 0}), ": read header failed."},
      {MakeBmp(0, 1, 24, {}, {1, 2, 3, 0}), ": read header failed."},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = Write("bad" + std::to_string(n++) + ".bmp", c.file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenFilePicture("bmp", path.c_str(), "r"), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // Messages beginning with ':' follow the path directly, and all others follow it after a
    // space.
    EXPECT_NE(err.find(path + (c.message[0] == ':' ? "" : " ") + c.message), std::string::npos) << err;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(OpenFilePicture("bmp", folder_.Native("missing.bmp").c_str(), "r"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("read header failed."), std::string::npos);
  // A FIFO no one writes is refused at once, as every reader refuses one.
  ASSERT_EQ(mkfifo(folder_.Native("pipe.bmp").c_str(), 0600), 0);
  // Opening a FIFO with no writer could block, so this open runs under a 10 Deadline.
  const Testing::Deadline deadline(10);
  testing::internal::CaptureStderr();
  EXPECT_EQ(OpenFilePicture("bmp", folder_.Native("pipe.bmp").c_str(), "r"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("read header failed."), std::string::npos);
}

// A file being written replaces the old one only when it is whole: until
// Finish the old bytes stay as they were, and a write that fails leaves
// them so.
TEST_F(BmpFiles, TheOldFileStaysWholeUntilTheNewOneIsDone) {
  const Bytes old = {'o', 'l', 'd'};
  const std::string path = Write("keep.bmp", old);
  const auto contents = [&] {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  {
    auto out = OpenFilePicture("bmp", path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    out->SetChannelCount(3);
    out->SetWindow(0, 0, 2, 2);
    const Bytes row = {1, 2, 3, 0, 4, 5, 6, 0};
    out->WriteRowRgba(0, 0, 2, row.data());
    // After a row is written but before Finish, the file on disk still holds the old three bytes.
    EXPECT_EQ(contents(), old);
    ASSERT_TRUE(static_cast<BmpPicture&>(*out).Finish());
    // 54 header bytes plus 2 rows of 2 x 3 = 6 pixel bytes, each padded to 8.
    EXPECT_EQ(contents().size(), 54u + 2 * 8);
  }
  // /dev/full opens, but writes to it fail, so Finish must report failure.
  auto full = OpenFilePicture("bmp", "/dev/full", "w");
  ASSERT_NE(full, nullptr);
  full->SetChannelCount(3);
  full->SetWindow(0, 0, 2, 2);
  EXPECT_FALSE(static_cast<BmpPicture&>(*full).Finish());
}

TEST_F(BmpFiles, WrittenFileReadsBackAndEveryTruncationFails) {
  const std::string path = folder_.Native("out.bmp");
  {
    auto out = OpenFilePicture("bmp", path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    out->SetChannelCount(3);
    out->SetWindow(0, 0, 3, 3);
    const Bytes row = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
    out->WriteRowRgba(0, 0, 3, row.data());
    // Row 1 is never written, so it reads back as black.
    out->WriteRowRgba(2, 0, 3, row.data());  // row 1 is written as zeros first
  }
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 54u + 3 * 12);
  // The file size field at offset 2 is 54 + 36 = 90; its upper bytes are zero and are not read.
  EXPECT_EQ(file[2] | (file[3] << 8), 54 + 36);
  // The height at offset 22 is stored as -3, so the writer produces top-down rows.
  EXPECT_EQ(static_cast<std::int32_t>(file[22] | (file[23] << 8) | (file[24] << 16) | (file[25] << 24)), -3);
  auto back = OpenFilePicture("bmp", path.c_str(), "r");
  ASSERT_NE(back, nullptr);
  auto& p = static_cast<BmpPicture&>(*back);
  EXPECT_EQ(Row(p, 0, 3), (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255}));
  EXPECT_EQ(Row(p, 1, 3), (Bytes{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
  EXPECT_EQ(Row(p, 2, 3), Row(p, 0, 3));
  // Rows outside the picture read as black.
  EXPECT_EQ(Row(p, 3, 1), (Bytes{0, 0, 0, 255}));
  // Every cut before the last row's pixels fails; a cut that only drops
  // the last row's padding reads the same pixels.
  const size_t complete = 54 + 2 * 12 + 9;
  // complete is 54 + 2 x 12 + 9 = 87, the offset just past the last row's pixel bytes; cuts 87 to
  // 89 drop only that row's padding.
  testing::internal::CaptureStderr();
  for (size_t cut = 0; cut < file.size(); ++cut) {
    const std::string part = Write("cut.bmp", Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
    auto partial = OpenFilePicture("bmp", part.c_str(), "r");
    if (cut < complete) {
      EXPECT_EQ(partial, nullptr) << cut;
    } else {
      ASSERT_NE(partial, nullptr) << cut;
      EXPECT_EQ(Row(static_cast<BmpPicture&>(*partial), 2, 3), Row(p, 2, 3));
    }
  }
  // The messages of the refused cuts are captured only to keep them off the output, and are
  // discarded.
  testing::internal::GetCapturedStderr();
}


TEST_F(BmpFiles, DashNameReadsStandardInput) {
  const std::string path = Write("stdin.bmp", MakeBmp(1, 1, 24, {}, {7, 8, 9, 0}));
  // Standard input of the test process is pointed at the file first.
  ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
  // The stored B G R bytes 7 8 9 come back as 9 8 7 with alpha 255.
  auto p = OpenFilePicture("bmp", "-.bmp", "r");
  ASSERT_NE(p, nullptr);
  Bytes rgba(4);
  p->ReadRowRgba(0, 0, 1, rgba.data());
  EXPECT_EQ(rgba, (Bytes{9, 8, 7, 255}));
}

TEST_F(BmpFiles, DashNameRefusesADeviceOnStandardInputAtOnce) {
  // A device that never ends (/dev/zero) is refused without reading it:
  // read to its end, it would take memory until none is left.
  ASSERT_NE(std::freopen("/dev/zero", "rb", stdin), nullptr);
  {
    const Testing::Deadline deadline(10);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenFilePicture("bmp", "-.bmp", "r"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("-.bmp: read header failed."), std::string::npos);
  }
  // Standard input goes back to /dev/null so that later tests never read from /dev/zero.
  ASSERT_NE(std::freopen("/dev/null", "rb", stdin), nullptr);
}

}  // namespace
}  // namespace KT::Resample
