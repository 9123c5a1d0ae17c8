/*
 * Tests the PNG codec. An encode then decode must give back the pixels, the alpha flag and the
 * resolution, and every truncated file must be refused. Grey and palette files written by libpng's
 * simplified API must decode to RGBA. Headers patched to claim oversized or empty dimensions must
 * be refused. `Simplified` builds the inputs in other formats, and the hostile-header test
 * rewrites a real encoded file so that only its dimensions differ.
 */
#include "platform/imaging/png_codec.h"

#include <png.h>
#include <zlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/imaging/sample_pixels.h"

namespace KT::Imaging {
namespace {

using PngCodecBytes = std::vector<std::uint8_t>;

using Testing::Sample;

// A PNG written by libpng's simplified interface in another format.
PngCodecBytes Simplified(png_uint_32 format, int w, int h, const PngCodecBytes& pixels, const PngCodecBytes& colormap = {}) {
  // Zero-initialised before the fields are set; colormap_entries counts four-byte RGBA entries, so
  // an 8-byte colormap gives 2.
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = format;
  image.colormap_entries = static_cast<png_uint_32>(colormap.size() / 4);
  png_alloc_size_t size = 0;
  // Measures first so the buffer can be sized; a row stride of 0 lets libpng derive it from width
  // and format.
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0,
                                              colormap.empty() ? nullptr : colormap.data()));
  PngCodecBytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0,
                                        colormap.empty() ? nullptr : colormap.data()));
  out.resize(size);
  return out;
}

TEST(PngCodec, RoundTripsWithAndWithoutAlpha) {
  for (bool alpha : {false, true}) {
    RgbaPixels image = Sample(7, 5);
    image.resolutionUnits = kResolutionPerCentimetre;
    image.xResolution = image.yResolution = 37.8;
    PngCodecBytes file;
    ASSERT_TRUE(EncodePng(image, alpha, file));
    EXPECT_TRUE(IsPng(file.data(), file.size()));
    // Offset 25 is 8 signature bytes, the IHDR length and type (8), width and height (8) and bit
    // depth (1).
    EXPECT_EQ(file[25], alpha ? 6 : 2);  // colour type in IHDR: RGBA, RGB
    RgbaPixels back;
    ASSERT_TRUE(DecodePng(file.data(), file.size(), back));
    EXPECT_EQ(back.matte, alpha);
    EXPECT_EQ(back.resolutionUnits, kResolutionPerCentimetre);
    EXPECT_DOUBLE_EQ(back.xResolution, 37.8);
    for (size_t i = 0; i < image.rgba.size(); ++i) {
      // A file written without alpha decodes as opaque, so every fourth byte is expected to be
      // 255.
      ASSERT_EQ(back.rgba[i], (i % 4 == 3 && !alpha) ? 255 : image.rgba[i]) << i;
    }
    // Each cut file makes the decoder report an error, and the capture keeps that off the test
    // output.
    testing::internal::CaptureStderr();
    for (size_t cut = 0; cut < file.size(); ++cut) {
      RgbaPixels partial;
      EXPECT_FALSE(DecodePng(file.data(), cut, partial)) << cut;
    }
    testing::internal::GetCapturedStderr();
  }
}

TEST(PngCodec, GreyPaletteAndNoResolution) {
  RgbaPixels image;
  const PngCodecBytes grey = Simplified(PNG_FORMAT_GRAY, 2, 1, {10, 200});
  ASSERT_TRUE(DecodePng(grey.data(), grey.size(), image));
  EXPECT_EQ(image.rgba, (PngCodecBytes{10, 10, 10, 255, 200, 200, 200, 255}));
  EXPECT_FALSE(image.matte);
  EXPECT_EQ(image.resolutionUnits, kResolutionUndefined);
  // A palette with a transparent entry carries alpha.
  const PngCodecBytes palette = Simplified(PNG_FORMAT_RGBA_COLORMAP, 2, 1, {0, 1}, {255, 0, 0, 255, 0, 0, 255, 0});
  // The palette's second entry has alpha 0, so matte is set and pixel 1 decodes as blue with alpha
  // 0.
  ASSERT_TRUE(DecodePng(palette.data(), palette.size(), image));
  EXPECT_TRUE(image.matte);
  EXPECT_EQ(image.rgba, (PngCodecBytes{255, 0, 0, 255, 0, 0, 255, 0}));
}

TEST(PngCodec, HostileHeadersAreRefused) {
  // A valid file whose IHDR is patched to claim other sizes (the CRC is
  // fixed up, so the size check is what refuses them).
  RgbaPixels image = Sample(2, 2);
  PngCodecBytes file;
  ASSERT_TRUE(EncodePng(image, true, file));
  auto patched = [&](png_uint_32 w, png_uint_32 h) {
    PngCodecBytes b = file;
    for (int i = 0; i < 4; ++i) {
      b[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
      b[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    // The CRC covers the chunk type and the 13 data bytes from offset 12, and is stored big-endian
    // right after them at offset 29.
    const uLong crc = crc32(crc32(0, nullptr, 0), &b[12], 17);
    for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return b;
  };
  testing::internal::CaptureStderr();
  // 16384x16384 is refused although neither side exceeds 16384, as are a side above that and a
  // zero width.
  for (auto [w, h] : {std::pair<png_uint_32, png_uint_32>{16384, 16384}, {16385, 1}, {1, 20000}, {0, 2}}) {
    const PngCodecBytes b = patched(w, h);
    RgbaPixels out;
    EXPECT_FALSE(DecodePng(b.data(), b.size(), out)) << w << "x" << h;
  }
  // Patching back to the real size must still decode, so the refusals above come from the sizes.
  const PngCodecBytes same = patched(2, 2);
  RgbaPixels out;
  EXPECT_TRUE(DecodePng(same.data(), same.size(), out));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("png: "), std::string::npos);
  const PngCodecBytes notPng = {1, 2, 3};
  EXPECT_FALSE(DecodePng(notPng.data(), notPng.size(), out));
  RgbaPixels empty;
  EXPECT_FALSE(EncodePng(empty, true, file));
}

}  // namespace
}  // namespace KT::Imaging
