/*
 * Tests the imaging library's GDI+-style calls from start-up to saving. Each fixture test starts
 * the library in SetUp and shuts it down in TearDown. Images are made with the Imaging encoders
 * and sample generators, copied into a CBuffer by Block, and decoded with
 * GdipCreateBitmapFromStream. The tests then check the reported format, size and palette, and
 * compare the bytes of locks taken in several pixel formats. A bitmap allows one lock at a time,
 * so each test unlocks before locking again and disposes of every bitmap it keeps.
 */
#include "platform/gdiplus/gdiplus.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imaging/bmp_codec.h"
#include "platform/imaging/gif_animation.h"
#include "platform/imaging/jpeg_codec.h"
#include "platform/imaging/png_codec.h"
#include "platform/imaging/sample_pixels.h"
#include "platform/imaging/tga_codec.h"
#include "platform/imaging/tiff_codec.h"

namespace KT::Gdiplus {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Imaging::RgbaPixels;

// Copies the bytes into a new buffer. An empty vector skips Create and returns the
// default-constructed buffer, the same value other tests pass as CBuffer<char>().
CBuffer<char> Block(const Bytes& bytes) {
  CBuffer<char> b;
  if (!bytes.empty()) {
    // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(b.Create(static_cast<u32>(bytes.size()), reinterpret_cast<const char*>(bytes.data())), kOk);
  }
  return b;
}

// Each test runs between one GdiplusStartup and its matching GdiplusShutdown, with the token kept
// in token_.
class GdiplusTest : public testing::Test {
 protected:
  void SetUp() override {
    GdiplusStartupInput input;
    // ASSERT here stops the test before any call can meet an uninitialized library.
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
  }
  void TearDown() override { GdiplusShutdown(token_); }

  // Decodes and answers the pixel format (0 on failure).
  PixelFormat FormatOf(const Bytes& bytes, GpBitmap** keep = nullptr) {
    GpBitmap* bitmap = nullptr;
    // A failed decode returns 0 and leaves keep untouched, so a caller passing keep must check the
    // result before using the bitmap.
    if (GdipCreateBitmapFromStream(Block(bytes), &bitmap) != Ok) return 0;
    PixelFormat f = 0;
    EXPECT_EQ(GdipGetImagePixelFormat(bitmap, &f), Ok);
    // With keep the caller owns the bitmap and must dispose of it; otherwise it is disposed of
    // here and only the format survives.
    if (keep != nullptr) {
      *keep = bitmap;
    } else {
      GdipDisposeImage(bitmap);
    }
    return f;
  }

  std::uintptr_t token_ = 0;
};

// A plain TEST rather than the fixture, so no start-up is held while the decode below expects
// GdiplusNotInitialized.
TEST(GdiplusStartup, CountsAndRefusesOtherVersions) {
  const int before = GdiplusStartupCount();
  std::uintptr_t token = 0;
  GdiplusStartupInput input;
  input.GdiplusVersion = 2;
  // A refused version must leave the start-up count unchanged, which the next check confirms.
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
  EXPECT_EQ(GdiplusStartupCount(), before);
  // Without a start-up nothing works.
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromStream(CBuffer<char>(), &bitmap), GdiplusNotInitialized);
  input.GdiplusVersion = 1;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  // A successful start-up raises the count by one, and the matching shutdown lowers it back.
  EXPECT_EQ(GdiplusStartupCount(), before + 1);
  GdiplusShutdown(token);
  EXPECT_EQ(GdiplusStartupCount(), before);
}

// The format follows the content: the alpha sample gives 32bppARGB through PNG and TIFF, while the
// opaque sample gives 24bppRGB through PNG, BMP and JPEG.
TEST_F(GdiplusTest, PixelFormatsByContent) {
  RgbaPixels alpha = Imaging::Testing::Sample(4, 3, true);
  RgbaPixels opaque = Imaging::Testing::Sample(4, 3, false);
  Bytes png32, png24, bmp32, bmp24, jpeg, tiff, tga, gif;
  ASSERT_TRUE(Imaging::EncodePng(alpha, true, png32));
  ASSERT_TRUE(Imaging::EncodePng(opaque, false, png24));
  ASSERT_TRUE(Imaging::EncodeBmp(alpha, true, bmp32));
  ASSERT_TRUE(Imaging::EncodeBmp(opaque, false, bmp24));
  ASSERT_TRUE(Imaging::EncodeJpeg(opaque, 90, jpeg));
  ASSERT_TRUE(Imaging::EncodeTiff(alpha, true, tiff));
  ASSERT_TRUE(Imaging::EncodeTga(opaque, false, tga));
  // The GIF comes from the test animation rather than from an encoder.
  gif = Imaging::Testing::ThreeFrameAnimation();
  EXPECT_EQ(FormatOf(png32), PixelFormat32bppARGB);
  EXPECT_EQ(FormatOf(png24), PixelFormat24bppRGB);
  EXPECT_EQ(FormatOf(bmp32), PixelFormat32bppRGB);  // BI_RGB: no alpha flag, fourth bytes kept
  EXPECT_EQ(FormatOf(bmp24), PixelFormat24bppRGB);
  EXPECT_EQ(FormatOf(jpeg), PixelFormat24bppRGB);
  EXPECT_EQ(FormatOf(tiff), PixelFormat32bppARGB);
  EXPECT_EQ(FormatOf(gif), PixelFormat8bppIndexed);
  EXPECT_EQ(FormatOf(tga), 0u);  // no TGA decoder
  GpBitmap* bitmap = nullptr;
  // With the library started, an empty stream is reported as UnknownImageFormat rather than
  // GdiplusNotInitialized.
  EXPECT_EQ(GdipCreateBitmapFromStream(CBuffer<char>(), &bitmap), UnknownImageFormat);
}

TEST_F(GdiplusTest, GifFirstFrameAndPalette) {
  GpBitmap* bitmap = nullptr;
  // FormatOf keeps the bitmap here, so it is disposed of at the end of the test.
  ASSERT_EQ(FormatOf(Imaging::Testing::ThreeFrameAnimation(), &bitmap), PixelFormat8bppIndexed);
  RawFormat raw;
  ASSERT_EQ(GdipGetImageRawFormat(bitmap, &raw), Ok);
  EXPECT_EQ(raw, RawFormat::kGif);
  int size = 0;
  ASSERT_EQ(GdipGetImagePaletteSize(bitmap, &size), Ok);
  EXPECT_EQ(size, 8 + 4);  // the first frame is all red
  ColorPalette palette;
  ASSERT_EQ(GdipGetImagePalette(bitmap, &palette, size), Ok);
  // Entries are ARGB words, so opaque red reads 0xFFFF0000.
  EXPECT_EQ(palette.Entries[0], 0xFFFF0000u);
  // A palette buffer one byte smaller than the reported size is refused.
  EXPECT_EQ(GdipGetImagePalette(bitmap, &palette, size - 1), InvalidParameter);
  BitmapData locked;
  // A null rectangle locks the whole image.
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &locked), Ok);
  EXPECT_EQ(locked.Width, 2u);
  // Two pixels at 3 bytes each make 6 bytes, rounded up to whole 4-byte words for a stride of 8.
  EXPECT_EQ(locked.Stride, 8);
  const auto* p = static_cast<const std::uint8_t*>(locked.Scan0);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2], 255);  // B, G, R
  // A second lock while the first is held fails, and so does a second unlock after the first.
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &locked), WrongState);
  EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &locked), Ok);
  EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &locked), WrongState);
  GdipDisposeImage(bitmap);
}

// The first frame is placed on the logical screen unless the screen (with
// the frame on it) holds more pixels than the file's bytes can code (11,000
// a byte): then the frame keeps its own size.
TEST_F(GdiplusTest, AGifScreenBeyondItsBytesGivesTheFrameAlone) {
  // Gives the logical screen size and the frame position, with the width and height the decoded
  // image must report.
  struct Case {
    const char* label;
    int screenWidth, screenHeight, left, top;
    std::uint32_t width, height;
  };
  // 16384 x 16384 is far more than an 80-byte file can code, so the frame keeps its own 1 x 1. A
  // 300 x 300 screen is 90,000 pixels and is kept. A frame at (100, 0) on a 2 x 2 screen widens
  // the image to 101 x 2.
  const Case cases[] = {
      {"screen of 16384 x 16384", 16384, 16384, 0, 0, 1, 1},
      {"frame placed at (16000, 16000)", 1, 1, 16000, 16000, 1, 1},
      {"screen of 300 x 300", 300, 300, 0, 0, 300, 300},
      {"frame placed at (100, 0) on 2 x 2", 2, 2, 100, 0, 101, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes gif = Imaging::Testing::WriteAnimation(c.screenWidth, c.screenHeight, 0,
                                                       {{c.left, c.top, 1, 1, 0, 0, NO_TRANSPARENT_COLOR, {1}}});
    ASSERT_FALSE(gif.empty());
    ASSERT_LT(gif.size(), 80u);  // at most 880,000 pixels
    GpBitmap* bitmap = nullptr;
    ASSERT_NE(FormatOf(gif, &bitmap), 0u);
    std::uint32_t width = 0, height = 0;
    EXPECT_EQ(GdipGetImageWidth(bitmap, &width), Ok);
    EXPECT_EQ(GdipGetImageHeight(bitmap, &height), Ok);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    GdipDisposeImage(bitmap);
  }
}

TEST_F(GdiplusTest, LockingAs32BitRgbKeepsStoredFourthBytes) {
  RgbaPixels pixels = Imaging::Testing::Sample(2, 1, true);
  // The two pixels' fourth bytes are set to 0 and 200, so any change to them made by a lock shows.
  pixels.rgba[3] = 0;
  pixels.rgba[7] = 200;
  Bytes bmp;
  ASSERT_TRUE(Imaging::EncodeBmp(pixels, true, bmp));
  GpBitmap* bitmap = nullptr;
  // Even with alpha written, the BMP decodes as 32bppRGB.
  ASSERT_EQ(FormatOf(bmp, &bitmap), PixelFormat32bppRGB);
  const struct {
    PixelFormat format;
    std::uint8_t first, second;
  } cases[] = {{PixelFormat32bppRGB, 0, 200}, {PixelFormat32bppARGB, 255, 255}};
  for (const auto& c : cases) {
    BitmapData locked;
    ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, c.format, &locked), Ok);
    const auto* p = static_cast<const std::uint8_t*>(locked.Scan0);
    EXPECT_EQ(p[3], c.first);
    EXPECT_EQ(p[7], c.second);
    GdipBitmapUnlockBits(bitmap, &locked);
  }
  BitmapData locked;
  // Locking as 8bppIndexed is not supported for this bitmap.
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat8bppIndexed, &locked), NotImplemented);
  // X 1 with width 2 reaches column 3 of a 2-pixel-wide bitmap, so the rectangle is refused.
  const Rect outside{1, 0, 2, 1};
  EXPECT_EQ(GdipBitmapLockBits(bitmap, &outside, ImageLockModeRead, PixelFormat24bppRGB, &locked), InvalidParameter);
  GdipDisposeImage(bitmap);
}

TEST_F(GdiplusTest, ADecodedJpegLocksAsTheDecoderGivesItInEveryForm) {
  // A larger JPEG decoded and disposed of first leaves its rows for the
  // next one: what it wrote there must not show.
  Bytes larger;
  // The larger image is decoded and disposed of first, so a smaller one decoded next could land on
  // rows it wrote.
  ASSERT_TRUE(Imaging::EncodeJpeg(Imaging::Testing::Sample(8, 4, false), 90, larger));
  GpBitmap* before = nullptr;
  ASSERT_EQ(FormatOf(larger, &before), PixelFormat24bppRGB);
  GdipDisposeImage(before);
  // 5 pixels a row: 15 bytes, a padded stride of 16.
  Bytes jpeg;
  ASSERT_TRUE(Imaging::EncodeJpeg(Imaging::Testing::Sample(5, 3, false), 90, jpeg));
  RgbaPixels decoded;
  // Asks the decoder for B, G, R order, matching the byte order of a locked 24bpp row.
  decoded.bgr = true;
  ASSERT_TRUE(Imaging::DecodeJpeg(jpeg.data(), jpeg.size(), decoded));
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(FormatOf(jpeg, &bitmap), PixelFormat24bppRGB);
  // Compares each locked pixel's first three bytes with the reference decode, which holds 4 bytes
  // per pixel in rows of 5 pixels, offset by the area's X and Y.
  const auto expectRows = [&](const BitmapData& locked, const Rect& area, int bpp) {
    ASSERT_EQ(locked.Width, static_cast<std::uint32_t>(area.Width));
    ASSERT_EQ(locked.Height, static_cast<std::uint32_t>(area.Height));
    for (int y = 0; y < area.Height; ++y) {
      for (int x = 0; x < area.Width; ++x) {
        const auto* p = static_cast<const std::uint8_t*>(locked.Scan0) + y * locked.Stride + x * bpp;
        const std::uint8_t* q = &decoded.rgba[((area.Y + y) * 5 + area.X + x) * 4];
        EXPECT_EQ(std::memcmp(p, q, 3), 0) << x << " " << y;
        if (bpp == 4) {
          // The 32bpp form adds an opaque alpha byte to each pixel.
          EXPECT_EQ(p[3], 255);
        }
      }
    }
  };
  const Rect whole{0, 0, 5, 3};
  // Starts at (1, 1) and spans 3 pixels across and 2 rows down, all inside the 5 x 3 image.
  const Rect part{1, 1, 3, 2};
  BitmapData locked;
  // The stored rows handed over: a stride of whole 4-byte words, the bytes
  // past the pixels 0.
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &locked), Ok);
  EXPECT_EQ(locked.Stride, 16);
  expectRows(locked, whole, 3);
  // Byte 15 of each row is the padding past the 15 pixel bytes and must be 0, not left over from
  // the larger image.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(static_cast<const std::uint8_t*>(locked.Scan0)[y * 16 + 15], 0);
  BitmapData again;
  // The second lock fails only because the first is still held.
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &again), WrongState);
  GdipBitmapUnlockBits(bitmap, &locked);
  // A sub-rectangle lock after the unlock starts at the area's first pixel.
  ASSERT_EQ(GdipBitmapLockBits(bitmap, &part, ImageLockModeRead, PixelFormat24bppRGB, &locked), Ok);
  expectRows(locked, part, 3);
  GdipBitmapUnlockBits(bitmap, &locked);
  // Copied into the caller's rows.
  Bytes mine(3 * 11, 0xEE);
  locked.Scan0 = mine.data();
  locked.Stride = 11;
  // With ImageLockModeUserInputBuf the pixels go into the Scan0 and Stride given, and Scan0 stays
  // as passed.
  ASSERT_EQ(GdipBitmapLockBits(bitmap, &part, ImageLockModeRead | ImageLockModeUserInputBuf, PixelFormat24bppRGB,
                               &locked),
            Ok);
  EXPECT_EQ(locked.Scan0, mine.data());
  expectRows(locked, part, 3);
  EXPECT_EQ(mine[9], 0xEE);  // past the 9 bytes of a row: untouched
  GdipBitmapUnlockBits(bitmap, &locked);
  // Another form converts them.
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &locked), Ok);
  expectRows(locked, whole, 4);
  GdipBitmapUnlockBits(bitmap, &locked);
  // Locking as 24bppRGB again after the 32bpp conversion gives the same rows, so the conversion
  // left the stored rows as they were.
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &locked), Ok);
  expectRows(locked, whole, 3);
  GdipBitmapUnlockBits(bitmap, &locked);
  GdipDisposeImage(bitmap);
}

TEST_F(GdiplusTest, EncodersByMimeTypeWriteWhatTheyRead) {
  std::uint32_t count = 0, size = 0;
  ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
  // The first call gives the count and byte size, and the second fills the list.
  std::vector<ImageCodecInfo> encoders(count);
  ASSERT_EQ(GdipGetImageEncoders(count, size, encoders.data()), Ok);
  std::vector<std::u16string> mimes;
  for (const ImageCodecInfo& e : encoders) mimes.emplace_back(e.MimeType);
  EXPECT_EQ(mimes, (std::vector<std::u16string>{u"image/bmp", u"image/jpeg", u"image/gif", u"image/tiff", u"image/png"}));

  // Two pixels B, G, R, A: the alpha stays with 32bppARGB.
  const std::uint8_t rows[] = {1, 2, 3, 40, 5, 6, 7, 255};
  GpBitmap* bitmap = nullptr;
  // Two pixels at 4 bytes give a stride of 8.
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 1, 8, PixelFormat32bppARGB, rows, &bitmap), Ok);
  for (const ImageCodecInfo& e : encoders) {
    CBuffer<char> stream;
    ASSERT_EQ(GdipSaveImageToStream(bitmap, stream, &e.Clsid, nullptr), Ok);
    ASSERT_GT(stream.GetCount(), 0u);
    const std::u16string mime = e.MimeType;
    // JPEG and GIF are checked only to write some bytes; they are not read back for exact
    // comparison.
    if (mime == u"image/jpeg" || mime == u"image/gif") continue;
    GpBitmap* back = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromStream(stream, &back), Ok);
    BitmapData locked;
    // BMP is read back as 32bppRGB so that the stored alpha byte 40 comes back as written; an ARGB
    // lock would give 255.
    const PixelFormat as = mime == u"image/bmp" ? PixelFormat32bppRGB : PixelFormat32bppARGB;
    ASSERT_EQ(GdipBitmapLockBits(back, nullptr, ImageLockModeRead, as, &locked), Ok);
    EXPECT_EQ(0, std::memcmp(locked.Scan0, rows, 8));
    GdipBitmapUnlockBits(back, &locked);
    GdipDisposeImage(back);
  }
  // 99 matches no encoder, so saving with it is refused.
  const std::uint32_t unknown = 99;
  CBuffer<char> stream;
  EXPECT_EQ(GdipSaveImageToStream(bitmap, stream, &unknown, nullptr), InvalidParameter);
  GdipDisposeImage(bitmap);
  // A stride of 4 is shorter than the 6 bytes two 24bpp pixels need.
  EXPECT_EQ(GdipCreateBitmapFromScan0(2, 1, 4, PixelFormat24bppRGB, rows, &bitmap), InvalidParameter);
}

// A bitmap made from rows refers to them, as the platform's does: what
// they hold when the bitmap is saved or locked is what it shows.
TEST_F(GdiplusTest, ABitmapFromRowsRefersToThem) {
  std::uint8_t rows[] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};  // 2 x 2 at 24 bits, 8 bytes apart
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 8, PixelFormat24bppRGB, rows, &bitmap), Ok);
  // Changed after the bitmap is made; the save below must show 99.
  rows[0] = 99;
  // Clsid 1 picks the BMP encoder, as the 54-byte header checked below bears out.
  const std::uint32_t bmp = 1;
  CBuffer<char> stream;
  ASSERT_EQ(GdipSaveImageToStream(bitmap, stream, &bmp, nullptr), Ok);
  // 54 bytes of headers, then the rows bottom-up, each padded to 8 bytes.
  ASSERT_EQ(stream.GetCount(), 70u);
  const auto* b = reinterpret_cast<const std::uint8_t*>(stream.GetData());
  // The bottom row comes first, and the top row starts with the 99 written after creation.
  EXPECT_EQ(Bytes(b + 54, b + 70), (Bytes{7, 8, 9, 10, 11, 12, 0, 0, 99, 2, 3, 4, 5, 6, 0, 0}));
  // Changed after the save; the lock below must show 77.
  rows[8] = 77;
  BitmapData locked;
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &locked), Ok);
  const auto* l = static_cast<const std::uint8_t*>(locked.Scan0);
  // The ARGB lock inserts 255 after each B, G, R.
  EXPECT_EQ(Bytes(l, l + 16), (Bytes{99, 2, 3, 255, 4, 5, 6, 255, 77, 8, 9, 255, 10, 11, 12, 255}));
  EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &locked), Ok);
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
}

// The resolution set on a bitmap is what the BMP encoder writes, in pixels
// per metre (72 dpi: 2834.6, rounded to 2835 = 0x0B13); without one it
// writes 0. Values that are no resolution are refused and change nothing.
TEST_F(GdiplusTest, TheResolutionSetIsWritten) {
  const std::uint8_t rows[] = {1, 2, 3, 4, 5, 6, 0, 0};
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 1, 8, PixelFormat24bppRGB, rows, &bitmap), Ok);
  const std::uint32_t bmp = 1;
  // Reads the two little-endian 32-bit resolution fields at offsets 38 and 42 of the BMP header.
  auto perMetre = [&] {
    CBuffer<char> stream;
    EXPECT_EQ(GdipSaveImageToStream(bitmap, stream, &bmp, nullptr), Ok);
    EXPECT_GE(stream.GetCount(), 46u);
    const auto* b = reinterpret_cast<const std::uint8_t*>(stream.GetData());
    return std::vector<std::uint32_t>{b[38] | (b[39] << 8) | (b[40] << 16) | (static_cast<std::uint32_t>(b[41]) << 24),
                                      b[42] | (b[43] << 8) | (b[44] << 16) | (static_cast<std::uint32_t>(b[45]) << 24)};
  };
  EXPECT_EQ(perMetre(), (std::vector<std::uint32_t>{0, 0}));
  ASSERT_EQ(GdipBitmapSetResolution(bitmap, 72.0f, 150.0f), Ok);
  // 150 dpi / 0.0254 m is 5905.5, rounded to 5906.
  EXPECT_EQ(perMetre(), (std::vector<std::uint32_t>{2835, 5906}));
  // Zero, negative, NaN and infinite values are each refused on either axis.
  for (const float bad : {0.0f, -72.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(GdipBitmapSetResolution(bitmap, bad, 72.0f), InvalidParameter) << bad;
    EXPECT_EQ(GdipBitmapSetResolution(bitmap, 72.0f, bad), InvalidParameter) << bad;
  }
  EXPECT_EQ(GdipBitmapSetResolution(nullptr, 72.0f, 72.0f), InvalidParameter);
  // After the refusals the earlier resolution is still written.
  EXPECT_EQ(perMetre(), (std::vector<std::uint32_t>{2835, 5906}));
  GdipDisposeImage(bitmap);
}

// Cuts each file at every length from 1 byte to one short of its full size, and every cut must
// fail as UnknownImageFormat.
TEST_F(GdiplusTest, TruncatedFilesFailCleanly) {
  const RgbaPixels pixels = Imaging::Testing::Sample(6, 5, true);
  Bytes png, bmp, tiff;
  ASSERT_TRUE(Imaging::EncodePng(pixels, true, png));
  ASSERT_TRUE(Imaging::EncodeBmp(pixels, true, bmp));
  ASSERT_TRUE(Imaging::EncodeTiff(pixels, true, tiff));
  Bytes gif = Imaging::Testing::ThreeFrameAnimation();
  // Whatever the decoders write to stderr during the failing decodes is captured here and
  // discarded after the loop.
  testing::internal::CaptureStderr();
  for (const Bytes* file : {&png, &bmp, &tiff, &gif}) {
    for (size_t cut = 1; cut < file->size(); ++cut) {
      GpBitmap* bitmap = nullptr;
      EXPECT_EQ(GdipCreateBitmapFromStream(Block(Bytes(file->begin(), file->begin() + cut)), &bitmap),
                UnknownImageFormat)
          << cut;
    }
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace KT::Gdiplus
