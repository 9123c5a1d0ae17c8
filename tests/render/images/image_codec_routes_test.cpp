// The codec bridge's routes: files and byte blocks through the image
// library, the system imaging API and the Radiance codec.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "objectmodel/buffer.h"
#include "objectmodel/large_block.h"
#include "platform/debug_output.h"
#include "platform/imaging/gif_animation.h"
#include "render/images/image_codec.h"
#include "render/images/pixel_buffer.h"
#include "support/image_bytes.h"
#include "support/temp_folder.h"

namespace KT {
namespace {

using Bytes = std::vector<u8>;

// A smooth test image (JPEG keeps it within a few steps) with alpha, per
// pixel, from `alpha` (layout 0 only).
template <typename Alpha>
void Fill(KTImage& image, u32 layout, i32 w, i32 h, Alpha alpha) {
  ASSERT_EQ(PixelBuffer::Create(image, layout, w, h), kOk);
  for (i32 y = 0; y < h; ++y) {
    u8* row = image.Pixels + static_cast<size_t>(y) * static_cast<size_t>(image.Stride);
    for (i32 x = 0; x < w; ++x) {
      u8* p = row + static_cast<size_t>(x) * static_cast<size_t>(image.BytesPerPixel);
      p[0] = static_cast<u8>(40 + x * 12);
      p[1] = static_cast<u8>(60 + y * 14);
      p[2] = static_cast<u8>(90 + (x + y) * 6);
      if (layout == PixelLayout::kBgra8) p[3] = alpha(x, y);
    }
  }
}

u8 AnyAlpha(i32 x, i32 y) { return static_cast<u8>(x * 31 + y * 17); }
u8 BinaryAlpha(i32 x, i32 y) { return (x + y) % 3 == 0 ? 0 : 255; }

// The byte at channel c of pixel (x, y); alpha 255 for layout 1.
int At(const KTImage& image, i32 x, i32 y, int c) {
  if (c == 3 && image.Layout == PixelLayout::kBgr8) return 255;
  return image.Pixels[static_cast<size_t>(y) * static_cast<size_t>(image.Stride) +
                      static_cast<size_t>(x) * static_cast<size_t>(image.BytesPerPixel) + static_cast<size_t>(c)];
}

Bytes ToBytes(const CBuffer<char>& b) {
  return Bytes(reinterpret_cast<const u8*>(b.GetData()), reinterpret_cast<const u8*>(b.GetData()) + b.GetCount());
}

std::string AsString(const CBuffer<char>& b) { return std::string(b.GetData(), b.GetCount()); }

class ImageRoutes : public testing::Test {
 protected:
  std::u16string Write(const std::string& name, const std::string& bytes) {
    folder_.WriteFile(name, bytes);
    return folder_.Wide(name);
  }
  Testing::TempFolder folder_;
};

TEST_F(ImageRoutes, RoundTripEveryFormatInLayouts0And1) {
  const struct {
    u32 code;
    const char* extension;
    int tolerance;     // per channel
    bool keepsAlpha;   // a layout-0 image comes back in layout 0
    bool binaryAlpha;  // only alpha 0 and 255 survive
  } formats[] = {
      {ImageFormat::kBmp, "bmp", 0, true, false}, {ImageFormat::kJpg, "jpg", 12, false, false},
      {ImageFormat::kPng, "png", 0, true, false}, {ImageFormat::kTga, "tga", 0, true, false},
      {ImageFormat::kGif, "gif", 0, true, true},  {ImageFormat::kTif, "tif", 0, true, false},
  };
  for (const auto& f : formats) {
    for (u32 layout : {PixelLayout::kBgra8, PixelLayout::kBgr8}) {
      SCOPED_TRACE(std::string(f.extension) + " layout " + std::to_string(layout));
      KTImage image;
      if (f.binaryAlpha) {
        Fill(image, layout, 9, 7, BinaryAlpha);
        // Transparent pixels share one colour: a GIF has one transparent index.
        for (i32 y = 0; y < 7 && layout == PixelLayout::kBgra8; ++y) {
          for (i32 x = 0; x < 9; ++x) {
            if (BinaryAlpha(x, y) == 0) std::memset(image.Pixels + y * image.Stride + x * 4, 0, 3);
          }
        }
      } else {
        Fill(image, layout, 9, 7, AnyAlpha);
      }
      CBuffer<char> encoded;
      ASSERT_EQ(EncodeImageFile(image, f.code, encoded), kOk);
      u32 format = 0;
      KTImage back;
      ASSERT_EQ(DecodeImageFile(back, &format, Write(std::string("round.") + f.extension, AsString(encoded)).c_str()),
                kOk);
      EXPECT_EQ(format, f.code);
      ASSERT_EQ(back.Width, 9);
      ASSERT_EQ(back.Height, 7);
      const u32 expected = layout == PixelLayout::kBgra8 && f.keepsAlpha ? PixelLayout::kBgra8 : PixelLayout::kBgr8;
      EXPECT_EQ(back.Layout, expected);
      int worst = 0;
      for (i32 y = 0; y < 7; ++y) {
        for (i32 x = 0; x < 9; ++x) {
          for (int c = 0; c < (expected == PixelLayout::kBgra8 ? 4 : 3); ++c) {
            worst = std::max(worst, std::abs(At(back, x, y, c) - At(image, x, y, c)));
          }
        }
      }
      EXPECT_LE(worst, f.tolerance);
    }
  }
}

// FNV-1a of a buffer's whole block: its rows with their padding and the
// tail bytes after the last row (layouts of fewer than 4 bytes a pixel).
u32 BlockChecksum(const KTImage& image) {
  const size_t tail = image.Layout == PixelLayout::kRgbFloat ? 0 : static_cast<size_t>(4 - image.BytesPerPixel);
  const size_t size = PixelBuffer::GetPixelBytes(image) + tail;
  u32 hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ image.Pixels[i]) * 16777619u;
  return hash;
}

TEST_F(ImageRoutes, EveryDecoderAndTheResamplerFillTheirWholeBlock) {
  // The checksums of the blocks as decoders and the resampler wrote them
  // into zero-filled memory: memory they are given unset must come out the
  // same, padding and tail included.
  const struct {
    const char* extension;
    u32 code;
    u32 layout;      // of the encoded picture
    bool alignRows;  // of the decoded buffer
    u32 checksum;
  } rows[] = {
      {"bmp", ImageFormat::kBmp, PixelLayout::kBgra8, false, 0xab47d7eeu},
      {"bmp", ImageFormat::kBmp, PixelLayout::kBgr8, true, 0xf90bfeb5u},
      {"jpg", ImageFormat::kJpg, PixelLayout::kBgr8, true, 0xce0d245fu},
      {"jpg", ImageFormat::kJpg, PixelLayout::kBgr8, false, 0xdb756d3fu},
      {"jpg", ImageFormat::kJpg, PixelLayout::kBgra8, true, 0xce0d245fu},
      {"png", ImageFormat::kPng, PixelLayout::kBgra8, false, 0xab47d7eeu},
      {"png", ImageFormat::kPng, PixelLayout::kBgr8, true, 0xf90bfeb5u},
      {"tga", ImageFormat::kTga, PixelLayout::kBgra8, false, 0xab47d7eeu},
      {"tga", ImageFormat::kTga, PixelLayout::kBgr8, true, 0xf90bfeb5u},
      {"gif", ImageFormat::kGif, PixelLayout::kBgr8, true, 0xf90bfeb5u},
      {"tif", ImageFormat::kTif, PixelLayout::kBgr8, true, 0xf90bfeb5u},
      {"hdr", ImageFormat::kHdr, PixelLayout::kBgr8, false, 0xc716abcdu},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.extension) + " layout " + std::to_string(row.layout));
    KTImage image;
    Fill(image, row.layout, 9, 7, AnyAlpha);
    CBuffer<char> encoded;
    ASSERT_EQ(EncodeImageFile(image, row.code, encoded), kOk);
    KTImage back;
    back.AlignRows = row.alignRows ? 1 : 0;
    ASSERT_EQ(DecodeImageFile(back, nullptr, Write(std::string("fill.") + row.extension, AsString(encoded)).c_str()),
              kOk);
    ASSERT_EQ(back.Width, 9);
    EXPECT_EQ(BlockChecksum(back), row.checksum);
  }

  const struct {
    u32 layout;
    bool alignRows;
    u32 checksum;
  } resized[] = {
      {PixelLayout::kBgra8, false, 0x1de972d0u},
      {PixelLayout::kBgr8, true, 0xa9f3767au},
      {PixelLayout::kRgbFloat, false, 0x66d46a1bu},
  };
  for (const auto& row : resized) {
    SCOPED_TRACE("resized layout " + std::to_string(row.layout));
    KTImage image;
    Fill(image, PixelLayout::kBgra8, 9, 7, AnyAlpha);
    if (row.layout != PixelLayout::kBgra8) {
      ASSERT_EQ(PixelBuffer::Convert(image, nullptr, row.layout), kOk);
    }
    KTImage smaller;
    smaller.AlignRows = row.alignRows ? 1 : 0;
    ASSERT_EQ(PixelBuffer::Resize(image, &smaller, 5, 3), kOk);
    EXPECT_EQ(BlockChecksum(smaller), row.checksum);
  }
}

TEST_F(ImageRoutes, EncodersWriteTheirFilesByteForByte) {
  // The checksums of the files every encoder writes from a 9 x 7 picture
  // (rows of 27 or 36 bytes, padded in the buffer or not, with a resolution
  // or without), worked out once: the files must stay the same whatever
  // path the pixels take to the encoder.
  const struct {
    u32 code;
    u32 layout;
    bool alignRows;
    i32 dpi;  // 0: none set
    u32 checksum;
  } rows[] = {
      {ImageFormat::kBmp, PixelLayout::kBgra8, false, 0, 0x6224ca1bu},
      {ImageFormat::kBmp, PixelLayout::kBgr8, false, 0, 0xd6cff0e9u},
      {ImageFormat::kBmp, PixelLayout::kBgr8, true, 72, 0x54cd55ddu},
      {ImageFormat::kBmp, PixelLayout::kRgbFloat, false, 150, 0x66dbadf7u},
      {ImageFormat::kPng, PixelLayout::kBgra8, false, 0, 0xdf333170u},
      {ImageFormat::kPng, PixelLayout::kBgr8, true, 72, 0xfb5415f1u},
      {ImageFormat::kTif, PixelLayout::kBgra8, true, 0, 0xe3ff1657u},
      {ImageFormat::kTif, PixelLayout::kBgr8, false, 72, 0x66a54b5eu},
      {ImageFormat::kJpg, PixelLayout::kBgr8, true, 72, 0xcdfa619fu},
      {ImageFormat::kJpg, PixelLayout::kBgr8, false, 0, 0x875a65feu},
      {ImageFormat::kJpg, PixelLayout::kBgra8, false, 0, 0x875a65feu},
      {ImageFormat::kJpg, PixelLayout::kBgra8, true, 300, 0x6a1f9f4fu},
      {ImageFormat::kJpg, PixelLayout::kRgbFloat, false, 150, 0xa8929a9fu},
      {ImageFormat::kTga, PixelLayout::kBgra8, false, 0, 0x8e3ccf02u},
      {ImageFormat::kTga, PixelLayout::kBgr8, true, 0, 0xc3e6e1e1u},
      {ImageFormat::kGif, PixelLayout::kBgr8, false, 0, 0xb312ae30u},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("format " + std::to_string(row.code) + " layout " + std::to_string(row.layout) +
                 (row.alignRows ? " aligned" : "") + " dpi " + std::to_string(row.dpi));
    KTImage image;
    image.AlignRows = row.alignRows ? 1 : 0;
    Fill(image, PixelLayout::kBgra8, 9, 7, AnyAlpha);
    if (row.layout != PixelLayout::kBgra8) {
      ASSERT_EQ(PixelBuffer::Convert(image, nullptr, row.layout), kOk);
    }
    image.DpiX = image.DpiY = row.dpi;
    CBuffer<char> encoded;
    ASSERT_EQ(EncodeImageFile(image, row.code, encoded), kOk);
    u32 hash = 2166136261u;
    for (const char c : AsString(encoded)) hash = (hash ^ static_cast<u8>(c)) * 16777619u;
    EXPECT_EQ(hash, row.checksum) << std::hex << hash;
  }
}

TEST_F(ImageRoutes, HdrRoundTripsThroughLayout6) {
  KTImage image;
  ASSERT_EQ(PixelBuffer::Create(image, PixelLayout::kRgbFloat, 10, 3), kOk);
  auto* values = reinterpret_cast<float*>(image.Pixels);
  for (int i = 0; i < 30 * 3; ++i) values[i] = 0.01f + static_cast<float>(i) * 0.37f;
  CBuffer<char> encoded;
  ASSERT_EQ(EncodeImageFile(image, ImageFormat::kHdr, encoded), kOk);
  KTImage back;
  ASSERT_EQ(DecodeImageFile(back, nullptr, Write("sky.hdr", AsString(encoded)).c_str()), kOk);
  ASSERT_EQ(back.Layout, PixelLayout::kRgbFloat);
  const auto* read = reinterpret_cast<const float*>(back.Pixels);
  for (int i = 0; i < 30 * 3; ++i) EXPECT_NEAR(read[i], values[i], values[i] * 0.01f + 0.05f) << i;
  // A byte buffer is converted to layout 6 before it is written.
  KTImage bytes;
  Fill(bytes, PixelLayout::kBgr8, 4, 2, AnyAlpha);
  ASSERT_EQ(EncodeImageFile(bytes, ImageFormat::kHdr, encoded), kOk);
  EXPECT_EQ(bytes.Layout, PixelLayout::kBgr8);
  ASSERT_EQ(DecodeImageFile(back, nullptr, Write("bytes.hdr", AsString(encoded)).c_str()), kOk);
  EXPECT_EQ(back.Width, 4);
}

TEST_F(ImageRoutes, Layout6EncodedAsPngIsA32BitPng) {
  KTImage image;
  ASSERT_EQ(PixelBuffer::Create(image, PixelLayout::kRgbFloat, 3, 2), kOk);
  auto* values = reinterpret_cast<float*>(image.Pixels);
  for (int i = 0; i < 18; ++i) values[i] = static_cast<float>(i) / 17.0f;
  CBuffer<char> encoded;
  ASSERT_EQ(EncodeImageFile(image, ImageFormat::kPng, encoded), kOk);
  const Bytes png = ToBytes(encoded);
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // colour type: RGBA
  EXPECT_EQ(image.Layout, PixelLayout::kRgbFloat);
  KTImage back;
  ASSERT_EQ(DecodeImageFile(back, nullptr, Write("float.png", AsString(encoded)).c_str()), kOk);
  EXPECT_EQ(back.Layout, PixelLayout::kBgra8);
  EXPECT_EQ(At(back, 2, 1, 3), 255);
  // The last pixel: R, G, B = 15/17, 16/17, 1 -> 225, 240, 255.
  EXPECT_EQ(At(back, 2, 1, 0), 255);
  EXPECT_EQ(At(back, 2, 1, 1), 240);
  EXPECT_EQ(At(back, 2, 1, 2), 225);
}

TEST_F(ImageRoutes, ExtensionsDecideTheCode) {
  KTImage image;
  Fill(image, PixelLayout::kBgr8, 4, 4, AnyAlpha);
  CBuffer<char> jpeg;
  ASSERT_EQ(EncodeImageFile(image, ImageFormat::kJpg, jpeg), kOk);
  u32 format = 99;
  KTImage back;
  EXPECT_EQ(DecodeImageFile(back, &format, Write("PHOTO.JPEG", AsString(jpeg)).c_str()), kOk);
  EXPECT_EQ(format, ImageFormat::kJpg);
  EXPECT_EQ(back.Layout, PixelLayout::kBgr8);
  format = 99;
  EXPECT_EQ(DecodeImageFile(back, &format, Write("photo.jfif", AsString(jpeg)).c_str()), kErrImageFormat);
  EXPECT_EQ(format, 99u);
  EXPECT_EQ(DecodeImageFile(back, &format, nullptr), kErrInvalidArg);
  EXPECT_EQ(DecodeImageFile(back, &format, folder_.Wide("missing.png").c_str()), kErrFileSize);
  // A file of the wrong content fails with its route's code.
  EXPECT_EQ(DecodeImageFile(back, nullptr, Write("jpeg.tga", "not a targa").c_str()), kErrTreeData);
  EXPECT_EQ(DecodeImageFile(back, nullptr, Write("text.png", "not a png").c_str()), kErrMissingObject);
  EXPECT_EQ(DecodeImageFile(back, nullptr, Write("empty.bmp", "").c_str()), kErrTreeData);
  EXPECT_EQ(DecodeImageFile(back, nullptr, Write("empty.gif", "").c_str()), kErrMissingObject);
}

// A BMP of one row of two pixels, 32 bits BI_RGB, with the resolution in
// pixels per metre.
Bytes Bmp32(const u8 fourth[2], u32 perMetre) {
  return test::BmpFile({.width = 2, .height = 1, .depth = 32, .perMetre = perMetre}, {},
                       {10, 20, 30, fourth[0], 40, 50, 60, fourth[1]});
}

TEST_F(ImageRoutes, ResolutionFromTheImageLibrary) {
  const u8 zero[2] = {0, 0};
  KTImage image;
  // 3780 pixels per metre: 37.8 per centimetre, 96 per inch.
  const Bytes bmp = Bmp32(zero, 3780);
  ASSERT_EQ(DecodeImageFile(image, nullptr, Write("dpi.bmp", std::string(bmp.begin(), bmp.end())).c_str()), kOk);
  EXPECT_EQ(image.DpiX, 96);
  EXPECT_EQ(image.DpiY, 96);
  // No stored resolution: 300.
  const Bytes none = Bmp32(zero, 0);
  ASSERT_EQ(DecodeImageImgrt(image, ImageFormat::kBmp, none.data(), static_cast<u32>(none.size())), kOk);
  EXPECT_EQ(image.DpiX, 300);
  EXPECT_EQ(image.DpiY, 300);
}

// A picture written in a format that stores a resolution reads back with
// its own: 72 dpi is 2835 pixels per metre in a BMP (28.35 per centimetre,
// 72.5 after the reader's rounding, truncated to 72). The image-library
// route writes it too: a TGA written from a 72 dpi picture holds none and
// reads back at 300, as any TGA does.
TEST_F(ImageRoutes, EncodingKeepsTheResolution) {
  const u8 zero[2] = {0, 0};
  const Bytes bmp = Bmp32(zero, 2835);
  KTImage image;
  ASSERT_EQ(DecodeImageFile(image, nullptr, Write("in72.bmp", std::string(bmp.begin(), bmp.end())).c_str()), kOk);
  ASSERT_EQ(image.DpiX, 72);
  const struct {
    u32 format;
    const char* file;
    i32 dpi;
  } rows[] = {{ImageFormat::kBmp, "out72.bmp", 72}, {ImageFormat::kTga, "out72.tga", 300}};
  for (const auto& row : rows) {
    CBuffer<char> bytes;
    ASSERT_EQ(EncodeImageFile(image, row.format, bytes), kOk) << row.file;
    KTImage back;
    ASSERT_EQ(DecodeImageFile(back, nullptr, Write(row.file, std::string(bytes.GetData(), bytes.GetCount())).c_str()), kOk)
        << row.file;
    EXPECT_EQ(back.DpiX, row.dpi) << row.file;
    EXPECT_EQ(back.DpiY, row.dpi) << row.file;
  }
}

TEST_F(ImageRoutes, ResolutionsOutsideTheIntegersAndZeroDenominators) {
  // A resolution of 4294967295 per inch lies past the i32 range: DpiX and
  // DpiY take TruncateToI32's answer for it, INT32_MIN. A zero denominator
  // reads as a resolution of 0, kept as stored (not the 300 of an image
  // without resolution units).
  const struct {
    u32 numerator;
    u32 denominator;
    i32 dpi;
  } rows[] = {
      {4294967295u, 1, INT32_MIN},
      {72, 0, 0},
      {0, 0, 0},
      {150, 1, 150},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.numerator << "/" << row.denominator);
    const std::vector<u8> tiff = test::TiffGreyPixelWithResolution(row.numerator, row.denominator);
    KTImage image;
    ASSERT_EQ(DecodeImageImgrt(image, ImageFormat::kTif, tiff.data(), static_cast<u32>(tiff.size())), kOk);
    EXPECT_EQ(image.Width, 1);
    EXPECT_EQ(image.Height, 1);
    EXPECT_EQ(image.DpiX, row.dpi);
    EXPECT_EQ(image.DpiY, row.dpi);
  }
}

TEST_F(ImageRoutes, Bmp32WithZeroFourthBytes) {
  const u8 zero[2] = {0, 0};
  const Bytes bmp = Bmp32(zero, 0);
  KTImage image;
  // Through the system decoder (as embedded bytes of code 0 reach it):
  // layout 0, opaque.
  ASSERT_EQ(DecodeImageGdiplus(image, bmp.data(), static_cast<u32>(bmp.size())), kOk);
  EXPECT_EQ(image.Layout, PixelLayout::kBgra8);
  EXPECT_EQ(At(image, 0, 0, 3), 255);
  EXPECT_EQ(At(image, 1, 0, 3), 255);
  EXPECT_EQ(At(image, 1, 0, 2), 60);
  // Through the image library, as ".bmp" files go: layout 1.
  ASSERT_EQ(DecodeImageImgrt(image, ImageFormat::kBmp, bmp.data(), static_cast<u32>(bmp.size())), kOk);
  EXPECT_EQ(image.Layout, PixelLayout::kBgr8);
  // Fourth bytes that carry alpha stay what they are on both routes.
  const u8 alpha[2] = {0, 200};
  const Bytes withAlpha = Bmp32(alpha, 0);
  ASSERT_EQ(DecodeImageGdiplus(image, withAlpha.data(), static_cast<u32>(withAlpha.size())), kOk);
  EXPECT_EQ(At(image, 0, 0, 3), 0);
  EXPECT_EQ(At(image, 1, 0, 3), 200);
  ASSERT_EQ(DecodeImageImgrt(image, ImageFormat::kBmp, withAlpha.data(), static_cast<u32>(withAlpha.size())), kOk);
  EXPECT_EQ(image.Layout, PixelLayout::kBgra8);
  EXPECT_EQ(At(image, 1, 0, 3), 200);
}

TEST_F(ImageRoutes, PalettePngThroughTheSystemDecoderIsLayout1) {
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  png.width = 2;
  png.height = 2;
  png.format = PNG_FORMAT_RGB_COLORMAP;
  png.colormap_entries = 2;
  const u8 colormap[6] = {255, 0, 0, 0, 0, 255};
  const u8 indices[4] = {0, 1, 1, 0};
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_get_memory_size(png, size, 0, indices, 0, colormap));
  Bytes file(size);
  ASSERT_TRUE(png_image_write_to_memory(&png, file.data(), &size, 0, indices, 0, colormap));
  file.resize(size);
  ASSERT_EQ(file[25], 3);  // a palette PNG
  KTImage image;
  ASSERT_EQ(DecodeImageFile(image, nullptr, Write("palette.png", std::string(file.begin(), file.end())).c_str()), kOk);
  EXPECT_EQ(image.Layout, PixelLayout::kBgr8);
  EXPECT_EQ(At(image, 0, 0, 2), 255);
  EXPECT_EQ(At(image, 1, 0, 0), 255);
}

TEST_F(ImageRoutes, GifFramesThroughTheRoutes) {
  const Bytes gif = Imaging::Testing::ThreeFrameAnimation();
  KTImage image;
  // The bridge keeps the first frame (the animated image reads the list).
  ASSERT_EQ(DecodeImageImgrt(image, ImageFormat::kGif, gif.data(), static_cast<u32>(gif.size())), kOk);
  EXPECT_EQ(image.Width, 2);
  EXPECT_EQ(image.Height, 2);
  EXPECT_EQ(image.Layout, PixelLayout::kBgr8);
  EXPECT_EQ(DecodeImageGdiplus(image, gif.data(), static_cast<u32>(gif.size())), kOk);
  EXPECT_EQ(image.Layout, PixelLayout::kBgr8);
  EXPECT_EQ(At(image, 1, 1, 2), 255);  // red
}

TEST_F(ImageRoutes, MissingEncoderWritesTheDebugMessage) {
  std::vector<std::u16string> messages;
  const auto previous =
      Platform::SetDebugOutputRecorder([&messages](std::u16string_view m) { messages.emplace_back(m); });
  KTImage image;
  Fill(image, PixelLayout::kBgra8, 2, 2, AnyAlpha);
  CBuffer<char> out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(EncodeImageFile(image, ImageFormat::kNone, out), kErrTreeData);
  EXPECT_EQ(EncodeImageGdiplus(image, ImageFormat::kTga, out), kErrTreeData);  // "image/tga" is not installed
  EXPECT_EQ(EncodeImageFile(image, 8, out), kErrTreeData);
  const std::string err = testing::internal::GetCapturedStderr();
  Platform::SetDebugOutputRecorder(previous);
  EXPECT_EQ(out.GetCount(), 0u);
  ASSERT_EQ(messages.size(), 3u);
  for (const auto& m : messages) EXPECT_EQ(m, u"找不到指定的存檔格式!!");
  EXPECT_NE(err.find("找不到指定的存檔格式!!"), std::string::npos);
}

TEST_F(ImageRoutes, EncodersRefuseWhatTheyCannotWrite) {
  KTImage empty;
  CBuffer<char> out;
  EXPECT_EQ(EncodeImageImgrt(empty, ImageFormat::kTga, out), kErrInvalidArg);
  EXPECT_EQ(EncodeImageGdiplus(empty, ImageFormat::kPng, out), kErrInvalidArg);
  KTImage words;
  ASSERT_EQ(PixelBuffer::Create(words, PixelLayout::kRgb565, 2, 2), kOk);
  EXPECT_EQ(EncodeImageFile(words, ImageFormat::kTga, out), kErrInvalidArg);
  EXPECT_EQ(EncodeImageFile(words, ImageFormat::kPng, out), kErrTreeData);
  EXPECT_EQ(out.GetCount(), 0u);
}

TEST_F(ImageRoutes, TruncatedAndMutatedFilesFailWithTheRouteCode) {
  KTImage image;
  Fill(image, PixelLayout::kBgra8, 6, 5, BinaryAlpha);
  const u32 codes[] = {ImageFormat::kBmp, ImageFormat::kJpg, ImageFormat::kPng,
                       ImageFormat::kTga, ImageFormat::kGif, ImageFormat::kTif};
  testing::internal::CaptureStderr();
  for (u32 code : codes) {
    CBuffer<char> encoded;
    ASSERT_EQ(EncodeImageFile(image, code, encoded), kOk) << code;
    const Bytes file = ToBytes(encoded);
    const bool imgrt = GetDecodeRoute(code) == ImageCodecRoute::kImgrt;
    const Result failure = imgrt ? kErrTreeData : kErrMissingObject;
    for (size_t cut = 1; cut < file.size(); ++cut) {
      KTImage partial;
      const Result r = imgrt ? DecodeImageImgrt(partial, code, file.data(), static_cast<u32>(cut))
                             : DecodeImageGdiplus(partial, file.data(), static_cast<u32>(cut));
      // libjpeg pads a cut inside the entropy-coded data.
      if (code == ImageFormat::kJpg && r == kOk) continue;
      EXPECT_EQ(r, failure) << code << " cut " << cut;
    }
    for (size_t at = 0; at < file.size(); ++at) {
      Bytes mutated = file;
      mutated[at] ^= 0x5A;
      KTImage any;
      const Result r = imgrt ? DecodeImageImgrt(any, code, mutated.data(), static_cast<u32>(mutated.size()))
                             : DecodeImageGdiplus(any, mutated.data(), static_cast<u32>(mutated.size()));
      EXPECT_TRUE(r == kOk || r == failure) << code << " byte " << at;
    }
  }
  testing::internal::GetCapturedStderr();
}

// BMP and TGA files are read from the file row by row where their rows
// serve as they are stored; whole, cut short or with any one byte changed,
// a file gives the answer and the picture its bytes give.
TEST_F(ImageRoutes, FilesReadRowByRowAnswerAsTheirBytesDo) {
  const struct {
    u32 code;
    const char* name;
    u32 layout;
  } files[] = {
      {ImageFormat::kBmp, "rows.bmp", PixelLayout::kBgr8},
      {ImageFormat::kTga, "rows.tga", PixelLayout::kBgr8},
      {ImageFormat::kTga, "rows.tga", PixelLayout::kBgra8},
  };
  testing::internal::CaptureStderr();
  for (const auto& f : files) {
    KTImage image;
    Fill(image, f.layout, 6, 5, AnyAlpha);
    CBuffer<char> encoded;
    ASSERT_EQ(EncodeImageFile(image, f.code, encoded), kOk);
    const std::string file = AsString(encoded);
    std::vector<std::string> variants;
    for (size_t cut = 1; cut <= file.size(); ++cut) variants.push_back(file.substr(0, cut));
    for (size_t at = 0; at < 60; ++at) {
      variants.push_back(file);
      variants.back()[at] = static_cast<char>(variants.back()[at] ^ 0x5A);
    }
    for (const std::string& bytes : variants) {
      SCOPED_TRACE(std::string(f.name) + " of " + std::to_string(bytes.size()) + " bytes");
      KTImage fromBytes, fromFile;
      const Result expected = DecodeImageImgrt(fromBytes, f.code, reinterpret_cast<const u8*>(bytes.data()),
                                               static_cast<u32>(bytes.size()));
      ASSERT_EQ(DecodeImageFile(fromFile, nullptr, Write(f.name, bytes).c_str()), expected);
      if (Failed(expected)) continue;
      ASSERT_EQ(fromFile.Layout, fromBytes.Layout);
      ASSERT_EQ(fromFile.Width, fromBytes.Width);
      ASSERT_EQ(fromFile.Height, fromBytes.Height);
      EXPECT_EQ(fromFile.DpiX, fromBytes.DpiX);
      EXPECT_EQ(BlockChecksum(fromFile), BlockChecksum(fromBytes));
    }
  }
  testing::internal::GetCapturedStderr();
}

// Every way a native file fails to decode comes with its reason in words,
// on every route: the system's for a file that cannot be looked at or
// opened, "empty file", and for bytes that are no picture the format's
// name; a picture gives no reason.
TEST_F(ImageRoutes, ANativeFileThatDoesNotDecodeSaysWhy) {
  KTImage image;
  Fill(image, PixelLayout::kBgr8, 3, 2, AnyAlpha);
  CBuffer<char> png;
  ASSERT_EQ(EncodeImageFile(image, ImageFormat::kPng, png), kOk);
  folder_.WriteFile("good.png", AsString(png));
  for (const char* empty : {"empty.bmp", "empty.png", "empty.hdr", "empty.gif"}) folder_.WriteFile(empty, "");
  folder_.WriteFile("text.png", "not a picture");
  folder_.WriteFile("text.tga", "not a picture");
  folder_.WriteFile("text.hdr", "not a picture");
  folder_.WriteFile("text.txt", "not a picture");
  ASSERT_EQ(symlink("loop.png", folder_.Native("loop.png").c_str()), 0);
  const std::string damaged = " image that can be decoded (damaged, truncated, too large or another format)";
  const struct {
    const char* name;
    Result result;
    std::string reason;
  } cases[] = {
      {"good.png", kOk, ""},
      {"absent.png", kErrFileSize, "No such file or directory"},
      {"loop.png", kErrFileSize, "Too many levels of symbolic links"},
      {"empty.bmp", kErrTreeData, "empty file"},
      {"empty.png", kErrMissingObject, "empty file"},
      {"empty.hdr", kErrInvalidArg, "empty file"},
      {"empty.gif", kErrMissingObject, "empty file"},
      {"text.png", kErrMissingObject, "not a PNG" + damaged},
      {"text.tga", kErrTreeData, "not a TGA" + damaged},
      {"text.hdr", kErrTreeData, "not a Radiance HDR" + damaged},
      {"text.txt", kErrImageFormat, "its extension names no image format (bmp, dib, jpg, jpeg, png, tga, gif, tif, tiff, hdr)"},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    KTImage decoded;
    std::string reason;
    EXPECT_EQ(DecodeNativeImageFile(decoded, nullptr, folder_.Native(c.name), &reason), c.result) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(ImageRoutes, Layout0ScalerKeepsAlpha) {
  KTImage image;
  ASSERT_EQ(PixelBuffer::Create(image, PixelLayout::kBgra8, 16, 8), kOk);
  for (u32 i = 0; i < 16 * 8; ++i) {
    u8* p = image.Pixels + i * 4;
    p[0] = 20;
    p[1] = 40;
    p[2] = 80;
    p[3] = 160;
  }
  KTImage small;
  ASSERT_EQ(PixelBuffer::Resize(image, &small, 5, 3), kOk);
  ASSERT_EQ(small.Layout, PixelLayout::kBgra8);
  for (i32 y = 0; y < 3; ++y) {
    for (i32 x = 0; x < 5; ++x) {
      EXPECT_NEAR(At(small, x, y, 0), 20, 1);
      EXPECT_NEAR(At(small, x, y, 3), 160, 1);
    }
  }
  // Into a layout-1 destination the colours are fetched without alpha.
  KTImage bgr;
  ASSERT_EQ(PixelBuffer::Create(bgr, PixelLayout::kBgr8, 4, 4), kOk);
  ASSERT_EQ(ScaleLayout0WithImgrt(image, bgr), kOk);
  EXPECT_NEAR(At(bgr, 3, 3, 2), 80, 1);
  KTImage none;
  EXPECT_EQ(ScaleLayout0WithImgrt(none, bgr), kErrInvalidArg);
  EXPECT_EQ(ScaleLayout0WithImgrt(bgr, image), kErrInvalidArg);
}

TEST(ImageCodecRoutes, JpegBytesAreTheEncodersBlockHandedOverWithoutACopy) {
  // 1024 x 1024: the encoder's block, sized for three bytes a pixel, is a
  // large block on a huge-page boundary; the encoded file (far smaller) is
  // that block, not a copy of it in a block of its own.
  KTImage image;
  Fill(image, PixelLayout::kBgr8, 1024, 1024, AnyAlpha);
  CBuffer<char> encoded;
  const unsigned long long before = ThreadBlockAllocationCount();
  ASSERT_EQ(EncodeImageFile(image, ImageFormat::kJpg, encoded), kOk);
  EXPECT_EQ(ThreadBlockAllocationCount() - before, 1u);
  ASSERT_GT(encoded.GetCount(), 4u);
  EXPECT_LT(encoded.GetCount(), 1024u * 1024u);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(encoded.GetData()) % (std::uintptr_t{2} << 20), 0u);
#endif
  EXPECT_EQ(static_cast<u8>(encoded[0]), 0xFF);
  EXPECT_EQ(static_cast<u8>(encoded[1]), 0xD8);
}

// The pieces a sink receives.
struct SinkPieces {
  Bytes bytes;
  std::size_t calls = 0;
  std::size_t largest = 0;
};

EncodedBytesSink Collect(SinkPieces& pieces) {
  return [&pieces](const void* bytes, std::size_t count) {
    const auto* b = static_cast<const u8*>(bytes);
    pieces.bytes.insert(pieces.bytes.end(), b, b + count);
    ++pieces.calls;
    pieces.largest = std::max(pieces.largest, count);
    return true;
  };
}

TEST(ImageCodecRoutes, EncodeToASinkGivesTheFileOfEncodeImageFile) {
  const struct {
    u32 code;
    u32 layout;
    i32 width, height, dpi;
  } rows[] = {
      // BMP of both byte layouts, with and without a resolution, rows of 4n
      // and of padded lengths, and 1000 x 600 (32-bit rows of 4,000 bytes:
      // 524 rows to a 2 MB piece, so two pieces of rows).
      {ImageFormat::kBmp, PixelLayout::kBgra8, 9, 7, 0},   {ImageFormat::kBmp, PixelLayout::kBgr8, 9, 7, 96},
      {ImageFormat::kBmp, PixelLayout::kBgr8, 8, 3, 0},    {ImageFormat::kBmp, PixelLayout::kBgra8, 1000, 600, 72},
      {ImageFormat::kBmp, PixelLayout::kRgbFloat, 9, 7, 0}, {ImageFormat::kPng, PixelLayout::kBgra8, 9, 7, 0},
      {ImageFormat::kJpg, PixelLayout::kBgr8, 9, 7, 300},  {ImageFormat::kTga, PixelLayout::kBgra8, 9, 7, 0},
      {ImageFormat::kHdr, PixelLayout::kBgr8, 9, 7, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("format " + std::to_string(row.code) + " layout " + std::to_string(row.layout) + " " +
                 std::to_string(row.width) + " x " + std::to_string(row.height));
    KTImage image;
    if (row.layout == PixelLayout::kRgbFloat) {
      KTImage bytes;
      Fill(bytes, PixelLayout::kBgr8, row.width, row.height, AnyAlpha);
      ASSERT_EQ(PixelBuffer::Convert(bytes, &image, PixelLayout::kRgbFloat), kOk);
    } else {
      Fill(image, row.layout, row.width, row.height, AnyAlpha);
    }
    image.DpiX = image.DpiY = row.dpi;
    CBuffer<char> whole;
    ASSERT_EQ(EncodeImageFile(image, row.code, whole), kOk);
    SinkPieces pieces;
    ASSERT_EQ(EncodeImageFileTo(image, row.code, Collect(pieces)), kOk);
    ASSERT_EQ(pieces.bytes.size(), whole.GetCount());
    EXPECT_EQ(std::memcmp(pieces.bytes.data(), whole.GetData(), whole.GetCount()), 0);
  }
}

TEST(ImageCodecRoutes, BmpGoesToTheSinkInPiecesOfAtMostTwoMegabytes) {
  // 1024 x 1024, layout 1: a 3 MB file in the 54 bytes of headers, a piece
  // of 682 rows of 3,072 bytes and one of the other 342.
  KTImage image;
  Fill(image, PixelLayout::kBgr8, 1024, 1024, AnyAlpha);
  SinkPieces pieces;
  ASSERT_EQ(EncodeImageFileTo(image, ImageFormat::kBmp, Collect(pieces)), kOk);
  EXPECT_EQ(pieces.bytes.size(), 54u + 1024u * 3072u);
  EXPECT_EQ(pieces.calls, 3u);
  EXPECT_EQ(pieces.largest, 682u * 3072u);
}

TEST(ImageCodecRoutes, EncodeToASinkStopsWhenTheSinkRefusesAndSendsNothingOnFailure) {
  KTImage image;
  Fill(image, PixelLayout::kBgr8, 1024, 1024, AnyAlpha);
  std::size_t calls = 0;
  const auto refuseSecond = [&calls](const void*, std::size_t) { return ++calls < 2; };
  EXPECT_EQ(EncodeImageFileTo(image, ImageFormat::kBmp, refuseSecond), kErrStream);
  EXPECT_EQ(calls, 2u);
  calls = 0;
  EXPECT_EQ(EncodeImageFileTo(image, ImageFormat::kPng, refuseSecond), kOk);
  EXPECT_EQ(EncodeImageFileTo(image, ImageFormat::kPng, refuseSecond), kErrStream);
  EXPECT_EQ(calls, 2u);
  // No pixels: the encode's own answer, and the sink is never called.
  KTImage empty;
  calls = 0;
  EXPECT_EQ(EncodeImageFileTo(empty, ImageFormat::kBmp, refuseSecond), kErrInvalidArg);
  EXPECT_EQ(EncodeImageFileTo(empty, ImageFormat::kPng, refuseSecond), kErrInvalidArg);
  EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace KT
