#include "platform/imaging/bmp_codec.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/imaging/sample_pixels.h"
#include "support/child_process.h"
#include "support/image_bytes.h"

namespace KT::Imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Headers of a BMP with a 40-byte info header, then `tail` (palette or
// masks, then rows).
Bytes Bmp(int width, int height, int depth, std::uint32_t compression, const Bytes& tail,
          std::uint32_t pixelOffset, std::uint32_t perMetre = 0) {
  return test::BmpFile({.width = width,
                        .height = height,
                        .depth = static_cast<u16>(depth),
                        .compression = compression,
                        .perMetre = perMetre,
                        .pixelOffset = pixelOffset},
                       {}, tail);
}

using Testing::Sample;

TEST(BmpCodec, RoundTripsAndResolution) {
  for (bool alpha : {false, true}) {
    RgbaPixels image = Sample(5, 3, alpha);
    image.resolutionUnits = kResolutionPerCentimetre;
    image.xResolution = image.yResolution = 37.8;  // 96 dots per inch
    Bytes file;
    ASSERT_TRUE(EncodeBmp(image, alpha, file));
    EXPECT_EQ(file.size(), 54u + 3u * (alpha ? 20 : 16));
    RgbaPixels back;
    ASSERT_TRUE(DecodeBmp(file.data(), file.size(), back));
    EXPECT_EQ(back.rgba, image.rgba);
    EXPECT_EQ(back.matte, alpha);
    EXPECT_EQ(back.resolutionUnits, kResolutionPerCentimetre);
    EXPECT_DOUBLE_EQ(back.xResolution, 37.8);  // 3780 pixels per metre
    for (size_t cut = 0; cut + 1 < file.size() - 1; ++cut) {
      RgbaPixels partial;
      EXPECT_FALSE(DecodeBmp(file.data(), cut, partial)) << cut;
    }
  }
}

TEST(BmpCodec, EncodedFilesByteForByte) {
  // FNV-1a checksums of the files, worked out once: 24 bits with padded
  // rows and a resolution per centimetre, 32 bits with one per inch.
  const struct {
    bool alpha;
    int units;
    double resolution;
    std::uint32_t checksum;
  } cases[] = {
      {false, kResolutionPerCentimetre, 37.8, 0x8c931d13u},
      {true, kResolutionPerInch, 72.0, 0x5159ea8eu},
  };
  for (const auto& c : cases) {
    RgbaPixels image = Sample(5, 3, c.alpha);
    image.resolutionUnits = c.units;
    image.xResolution = image.yResolution = c.resolution;
    Bytes file;
    ASSERT_TRUE(EncodeBmp(image, c.alpha, file));
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t b : file) hash = (hash ^ b) * 16777619u;
    EXPECT_EQ(hash, c.checksum) << c.alpha << " " << std::hex << hash;
  }
}

TEST(BmpCodec, ThirtyTwoBitsWithoutAlphaAreOpaque) {
  // Fourth bytes all 0: no matte, alpha 255.
  const Bytes file = Bmp(2, -1, 32, 0, {1, 2, 3, 0, 4, 5, 6, 0}, 54);
  RgbaPixels image;
  ASSERT_TRUE(DecodeBmp(file.data(), file.size(), image));
  EXPECT_FALSE(image.matte);
  EXPECT_EQ(image.rgba, (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
  EXPECT_EQ(image.resolutionUnits, kResolutionUndefined);
  const Bytes withAlpha = Bmp(2, -1, 32, 0, {1, 2, 3, 0, 4, 5, 6, 7}, 54);
  ASSERT_TRUE(DecodeBmp(withAlpha.data(), withAlpha.size(), image));
  EXPECT_TRUE(image.matte);
  EXPECT_EQ(image.rgba, (Bytes{3, 2, 1, 0, 6, 5, 4, 7}));
}

TEST(BmpCodec, PalettesSixteenBitsAndBitfields) {
  // 4 bits, two colours used, bottom-up two rows: indexes (1, 0) on top.
  Bytes pal = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue (B, G, R, 0)
  Bytes tail = pal;
  tail.insert(tail.end(), {0x01, 0, 0, 0, 0x10, 0, 0, 0});  // bottom row (0, 1), top row (1, 0)
  Bytes file = Bmp(2, 2, 4, 0, tail, 54 + 8);
  file[46] = 2;  // colours used
  RgbaPixels image;
  ASSERT_TRUE(DecodeBmp(file.data(), file.size(), image));
  EXPECT_EQ(image.rgba, (Bytes{0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255}));
  // An index past the palette reads black.
  Bytes past = Bmp(1, 1, 8, 0, {0, 0, 255, 0, 7, 0, 0, 0}, 54 + 4);
  past[46] = 1;
  ASSERT_TRUE(DecodeBmp(past.data(), past.size(), image));
  EXPECT_EQ(image.rgba, (Bytes{0, 0, 0, 255}));
  // 16-bit 5-5-5 and 5-6-5 bit fields.
  const Bytes five = Bmp(1, 1, 16, 0, {0x00, 0x7C, 0, 0}, 54);
  ASSERT_TRUE(DecodeBmp(five.data(), five.size(), image));
  EXPECT_EQ(image.rgba, (Bytes{255, 0, 0, 255}));
  Bytes masks = test::ByteWriter().U32(0xF800).U32(0x07E0).U32(0x001F).Data();
  masks.insert(masks.end(), {0xE0, 0x07, 0, 0});  // pure green in 5-6-5
  const Bytes six = Bmp(1, 1, 16, 3, masks, 54 + 12);
  ASSERT_TRUE(DecodeBmp(six.data(), six.size(), image));
  EXPECT_EQ(image.rgba, (Bytes{0, 255, 0, 255}));
  // 1 bit per pixel.
  const Bytes mono = Bmp(9, 1, 1, 0, {0, 0, 0, 0, 255, 255, 255, 0, 0xA5, 0x80, 0, 0}, 54 + 8);
  ASSERT_TRUE(DecodeBmp(mono.data(), mono.size(), image));
  const int bits[9] = {1, 0, 1, 0, 0, 1, 0, 1, 1};
  for (int x = 0; x < 9; ++x) EXPECT_EQ(image.rgba[static_cast<size_t>(x) * 4], bits[x] ? 255 : 0) << x;
}

TEST(BmpCodec, AStreamWithoutMemoryForAPieceSendsNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // A child whose address space is limited to what it holds plus 1 MB:
  // the 2 MB piece for 682 rows of 3,072 bytes cannot be had, and the
  // stream must fail before the headers reach the sink.
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([] {
    std::vector<std::uint8_t> pixels(std::size_t{1024} * 3072, 7);
    PixelRows rows;
    rows.first = pixels.data();
    rows.stride = 3072;
    rows.pixelBytes = 3;
    rows.bgr = true;
    rows.width = 1024;
    rows.height = 1024;
    std::size_t calls = 0;
    const BmpSink sink = [&calls](const std::uint8_t*, std::size_t) { return ++calls != 0; };
    if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{1} << 20)) return 3;
    if (StreamBmp(rows, false, kResolutionUndefined, 0, 0, sink)) return 2;
    return calls == 0 ? 0 : 1;
  });
  ASSERT_TRUE(end.exited);
  // 1: the headers went before the piece failed; 2: the limit left room
  // for the piece; 3: the limit could not be set.
  EXPECT_EQ(end.status, 0);
#endif
}

TEST(BmpCodec, HostileFilesAreRefused) {
  const Bytes cases[] = {
      Bmp(0, 1, 24, 0, {0, 0, 0, 0}, 54),
      Bmp(16385, 1, 24, 0, Bytes(16385 * 3 + 1, 0), 54),
      Bmp(4000, 4000, 24, 0, {0, 0, 0, 0}, 54),      // rows the file does not hold
      Bmp(1, 1, 24, 1, {0, 0, 0, 0}, 54),            // RLE8
      Bmp(1, 1, 12, 0, {0, 0, 0, 0}, 54),            // no such depth
      Bmp(1, 1, 24, 0, {0, 0, 0, 0}, 0xFFFFFFF0u),   // pixel offset past the end
      Bmp(1, 1, 8, 0, {0, 0}, 54),                   // palette cut short
      Bytes{'B', 'M', 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    RgbaPixels image;
    EXPECT_FALSE(DecodeBmp(cases[i].data(), cases[i].size(), image)) << i;
  }
}

}  // namespace
}  // namespace KT::Imaging
