#include "platform/imaging/jpeg_codec.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace KT::Imaging {
namespace {

using JpegCodecBytes = std::vector<std::uint8_t>;

RgbaPixels Smooth(int w, int h) {
  RgbaPixels p;
  p.width = w;
  p.height = h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      p.rgba.insert(p.rgba.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8),
                                   static_cast<std::uint8_t>(128), static_cast<std::uint8_t>(7)});
    }
  }
  return p;
}

TEST(JpegCodec, RoundTripWithinTolerance) {
  RgbaPixels image = Smooth(24, 16);
  image.resolutionUnits = kResolutionPerInch;
  image.xResolution = 300;
  image.yResolution = 150;
  JpegCodecBytes file;
  ASSERT_TRUE(EncodeJpeg(image, 100, file));
  RgbaPixels back;
  ASSERT_TRUE(DecodeJpeg(file.data(), file.size(), back));
  EXPECT_EQ(back.width, 24);
  EXPECT_EQ(back.height, 16);
  EXPECT_FALSE(back.matte);
  EXPECT_EQ(back.resolutionUnits, kResolutionPerInch);
  EXPECT_EQ(back.xResolution, 300);
  EXPECT_EQ(back.yResolution, 150);
  for (size_t i = 0; i < image.rgba.size(); ++i) {
    if (i % 4 == 3) {
      EXPECT_EQ(back.rgba[i], 255);  // alpha dropped
    } else {
      EXPECT_LE(std::abs(back.rgba[i] - image.rgba[i]), 8) << i;  // quality 100, chroma subsampled
    }
  }
  // A lower quality writes fewer bytes.
  JpegCodecBytes small;
  ASSERT_TRUE(EncodeJpeg(image, 10, small));
  EXPECT_LT(small.size(), file.size());
}

TEST(JpegCodec, BgrRowsAreTheDecodedPixelsInABlockOfFittingSize) {
  // 10 x 6 pixels: rows of 30 bytes in a stride of 32, 192 bytes.
  JpegCodecBytes file;
  ASSERT_TRUE(EncodeJpeg(Smooth(10, 6), 90, file));
  RgbaPixels expected;
  expected.bgr = true;
  ASSERT_TRUE(DecodeJpeg(file.data(), file.size(), expected));
  const struct {
    std::size_t given;  // bytes of the block handed in (0: none)
    bool kept;          // the decode writes into it
  } cases[] = {{0, false}, {191, false}, {192, true}, {384, true}, {386, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    LargeBlock<std::uint8_t> rows = c.given != 0 ? NewUnsetBlock<std::uint8_t>(c.given) : nullptr;
    if (rows != nullptr) std::memset(rows.get(), 0xEE, c.given);  // what an earlier image left
    const std::uint8_t* given = rows.get();
    std::size_t capacity = c.given;
    std::size_t stride = 0;
    RgbaPixels image;
    image.rgba.assign(3, 1);
    ASSERT_TRUE(DecodeJpegBgr(file.data(), file.size(), image, rows, capacity, stride));
    EXPECT_EQ(rows.get() == given, c.kept);
    EXPECT_EQ(capacity, c.kept ? c.given : 192u);
    EXPECT_EQ(stride, 32u);
    EXPECT_EQ(image.width, 10);
    EXPECT_EQ(image.height, 6);
    EXPECT_EQ(image.rgba, JpegCodecBytes(3, 1));
    for (std::size_t y = 0; y < 6; ++y) {
      for (std::size_t x = 0; x < 10; ++x) {
        EXPECT_EQ(std::memcmp(&rows[y * 32 + x * 3], &expected.rgba[(y * 10 + x) * 4], 3), 0) << x << " " << y;
      }
      EXPECT_EQ(rows[y * 32 + 30], 0);
      EXPECT_EQ(rows[y * 32 + 31], 0);
    }
  }
  // A damaged file fails.
  LargeBlock<std::uint8_t> rows;
  std::size_t capacity = 0, stride = 0;
  RgbaPixels image;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(DecodeJpegBgr(file.data(), 20, image, rows, capacity, stride));
  testing::internal::GetCapturedStderr();
}

TEST(JpegCodec, TruncatedAndHostileFilesFailCleanly) {
  const RgbaPixels image = Smooth(16, 16);
  JpegCodecBytes file;
  ASSERT_TRUE(EncodeJpeg(image, 90, file));
  testing::internal::CaptureStderr();
  // Cuts inside the headers fail; libjpeg pads cuts inside the entropy-coded
  // data with a warning, so those either fail or give the full size.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    RgbaPixels partial;
    if (DecodeJpeg(file.data(), cut, partial)) {
      EXPECT_EQ(partial.width, 16) << cut;
      EXPECT_EQ(partial.rgba.size(), 16u * 16 * 4) << cut;
    }
  }
  // A frame header claiming 16385 pixels, or far more than the data codes.
  JpegCodecBytes wide = file;
  for (size_t i = 0; i + 8 < wide.size(); ++i) {
    if (wide[i] == 0xFF && wide[i + 1] == 0xC0) {
      wide[i + 7] = 0x40;  // width 0x4001
      wide[i + 8] = 0x01;
      break;
    }
  }
  RgbaPixels out;
  EXPECT_FALSE(DecodeJpeg(wide.data(), wide.size(), out));
  testing::internal::GetCapturedStderr();
  const JpegCodecBytes notJpeg = {0x89, 'P', 'N', 'G'};
  EXPECT_FALSE(DecodeJpeg(notJpeg.data(), notJpeg.size(), out));
}

// Huffman-coded data spends at least a bit on every 8 x 8 block of every
// component: no file codes more than 512 pixels a byte. A frame header
// claiming more than 1,024 pixels a byte of the file is refused before the
// library allocates anything for the pixels.
TEST(JpegCodec, AFrameBeyondTheFilesBytesIsRefused) {
  JpegCodecBytes file;
  ASSERT_TRUE(EncodeJpeg(Smooth(16, 16), 90, file));
  const auto claim = [&file](std::uint32_t width, std::uint32_t height) {
    JpegCodecBytes patched = file;
    for (size_t i = 0; i + 8 < patched.size(); ++i) {
      if (patched[i] == 0xFF && patched[i + 1] == 0xC0) {
        patched[i + 5] = static_cast<std::uint8_t>(height >> 8);
        patched[i + 6] = static_cast<std::uint8_t>(height);
        patched[i + 7] = static_cast<std::uint8_t>(width >> 8);
        patched[i + 8] = static_cast<std::uint8_t>(width);
      }
    }
    return patched;
  };
  struct Case {
    double pixelsPerByte;
    bool decodes;
  };
  // 1,000 pixels a byte is admitted (the data then ends early and is
  // padded); 1,100 and 4,000 are not (4,000 passed the former figure).
  const Case cases[] = {{1000.0, true}, {1100.0, false}, {4000.0, false}};
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    // A width of 1024 and the height that gives the ratio.
    const auto height = static_cast<std::uint32_t>(c.pixelsPerByte * static_cast<double>(file.size()) / 1024.0);
    const JpegCodecBytes patched = claim(1024, height);
    RgbaPixels out;
    EXPECT_EQ(DecodeJpeg(patched.data(), patched.size(), out), c.decodes) << c.pixelsPerByte;
    if (c.decodes) {
      EXPECT_EQ(out.width, 1024) << c.pixelsPerByte;
    }
  }
  testing::internal::GetCapturedStderr();
}

// Rows of `width` x `height` pixels of 3 bytes of noise, held in `pixels`.
PixelRows NoiseRows(int width, int height, std::vector<std::uint8_t>& pixels) {
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  std::uint32_t seed = 2463534242u;
  for (std::uint8_t& b : pixels) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  PixelRows rows;
  rows.first = pixels.data();
  rows.stride = static_cast<std::size_t>(width) * 3;
  rows.pixelBytes = 3;
  rows.width = width;
  rows.height = height;
  return rows;
}

// `length` bytes at `block` are a whole file (the start and end markers)
// that decodes to `width` x `height`.
void ExpectWholeFile(const std::uint8_t* block, std::size_t length, int width, int height) {
  ASSERT_GE(length, 4u);
  EXPECT_EQ(block[0], 0xFF);
  EXPECT_EQ(block[1], 0xD8);
  EXPECT_EQ(block[length - 2], 0xFF);
  EXPECT_EQ(block[length - 1], 0xD9);
  RgbaPixels back;
  EXPECT_TRUE(DecodeJpeg(block, length, back));
  EXPECT_EQ(back.width, width);
  EXPECT_EQ(back.height, height);
}

TEST(JpegCodec, RowsOfNoiseAreWrittenWhole) {
  // Noise at quality 100: about two bytes a pixel.
  constexpr int kSide = 128;
  std::vector<std::uint8_t> pixels;
  const PixelRows rows = NoiseRows(kSide, kSide, pixels);
  std::size_t length = 0;
  std::uint8_t* block = EncodeJpegRows(rows, 100, kResolutionUndefined, 0, 0, &length);
  ASSERT_NE(block, nullptr);
  EXPECT_GT(length, pixels.size() / 2);
  ExpectWholeFile(block, length, kSide, kSide);
  std::free(block);
}

TEST(JpegCodec, AFileLargerThanThreeBytesAPixelGrowsTheBlockAndStaysWhole) {
  // One column of noise: every 16 x 16 unit of the coder holds 16 pixels
  // (the column repeated to the unit's width), so at quality 100 the file
  // takes several bytes a pixel, more than the block sized up front
  // (3 x 16,000 + 4,096 bytes), which must grow while the coder writes.
  constexpr int kHeight = 16000;
  std::vector<std::uint8_t> pixels;
  const PixelRows rows = NoiseRows(1, kHeight, pixels);
  std::size_t length = 0;
  std::uint8_t* block = EncodeJpegRows(rows, 100, kResolutionUndefined, 0, 0, &length);
  ASSERT_NE(block, nullptr);
  ASSERT_GT(length, 3u * kHeight + 4096u);
  ExpectWholeFile(block, length, 1, kHeight);
  // The vector form codes the same file.
  RgbaPixels image;
  image.width = 1;
  image.height = kHeight;
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    image.rgba.insert(image.rgba.end(), {pixels[i], pixels[i + 1], pixels[i + 2], 255});
  }
  JpegCodecBytes file;
  ASSERT_TRUE(EncodeJpeg(image, 100, file));
  ASSERT_EQ(file.size(), length);
  EXPECT_EQ(std::memcmp(file.data(), block, length), 0);
  std::free(block);
}

TEST(JpegCodec, RowsAreCodedIntoOneBlockOfTheLargeBlockAllocator) {
  // 1024 x 1024 smooth pixels: the block sized up front for three bytes a
  // pixel is a large block (on a huge-page boundary where the system has
  // huge pages), written once and handed over as it is.
  constexpr int kSide = 1024;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSide) * kSide * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i / 4096) + (i % 4) * 60);
  PixelRows rows;
  rows.first = pixels.data();
  rows.stride = kSide * 4;
  rows.width = kSide;
  rows.height = kSide;
  std::size_t length = 0;
  const unsigned long long before = KT::ThreadBlockAllocationCount();
  std::uint8_t* block = EncodeJpegRows(rows, 90, kResolutionUndefined, 0, 0, &length);
  EXPECT_EQ(KT::ThreadBlockAllocationCount() - before, 1u);
  ASSERT_NE(block, nullptr);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, pixels.size());
  std::free(block);
}

}  // namespace
}  // namespace KT::Imaging
