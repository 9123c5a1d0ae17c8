/*
 * Tests the RGBE codec, which turns float RGB images into Radiance HDR bytes and back. Encode and
 * Decode wrap EncodeRgbe and DecodeRgbe for the HDR format, and SetPixel and PixelOf address float
 * pixels through the image's Stride. The tests compare encoded output byte for byte with the fixed
 * header, the per-pixel conversion, the run-length scanline packets and the flat fallback. They
 * also check that malformed or truncated input fails with the expected code and the message
 * written to stderr.
 */
#include "render/images/rgbe_codec.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace KT {
namespace {

// The header Encode writes; no header lines from a decoded file are carried over.
const std::string kHeader = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";

// Uses EXPECT_EQ because gtest's ASSERT macros work only in functions returning void. A failed
// encode still returns whatever out holds.
std::string Encode(KTImage& image) {
  CBuffer<char> out;
  EXPECT_EQ(EncodeRgbe(image, kImageFormatHdr, out), kOk);
  return std::string(out.GetData(), out.GetData() + out.GetCount());
}

// Float images hold three 4-byte floats per pixel, hence x * 12 within the row.
void SetPixel(KTImage& image, i32 x, i32 y, float r, float g, float b) {
  const float rgb[3] = {r, g, b};
  std::memcpy(image.Pixels + y * image.Stride + x * 12, rgb, sizeof rgb);
}

std::vector<float> PixelOf(const KTImage& image, i32 x, i32 y) {
  float rgb[3];
  std::memcpy(rgb, image.Pixels + y * image.Stride + x * 12, sizeof rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

// Decodes the whole string as HDR. When info is given, it receives the header values.
Result Decode(const std::string& bytes, KTImage& image, RgbeHeaderInfo* info = nullptr) {
  return DecodeRgbe(bytes.data(), static_cast<u32>(bytes.size()), kImageFormatHdr, image, info);
}

TEST(RgbeCodec, ColourConversionBothWays) {
  u8 rgbe[4];
  // The largest component, 1.0, is 0.5 x 2^1. The exponent byte is therefore 128 + 1 = 129, and
  // the mantissa bytes are each component x 256 / 2 = 128, 64 and 32.
  FloatToRgbe(1.0f, 0.5f, 0.25f, rgbe);
  EXPECT_EQ(std::vector<u8>(rgbe, rgbe + 4), (std::vector<u8>{128, 64, 32, 129}));
  float r, g, b;
  RgbeToFloat(rgbe, r, g, b);
  EXPECT_EQ(r, 1.0f);
  EXPECT_EQ(g, 0.5f);
  EXPECT_EQ(b, 0.25f);
  // Values this small are written as four zero bytes.
  FloatToRgbe(1e-33f, 0, 0, rgbe);
  EXPECT_EQ(std::vector<u8>(rgbe, rgbe + 4), (std::vector<u8>{0, 0, 0, 0}));
  // An exponent byte of 0 decodes to zero whatever the mantissa bytes are.
  const u8 zero[4] = {200, 200, 200, 0};
  RgbeToFloat(zero, r, g, b);
  EXPECT_EQ(r, 0.0f);
  // No half-step offset: f = 2^(E - 136).
  const u8 one[4] = {1, 0, 0, 136};
  RgbeToFloat(one, r, g, b);
  EXPECT_EQ(r, 1.0f);
}

// A one-pixel row is shorter than 8, so it is written flat as the four RGBE bytes checked above,
// after the header and the size line.
TEST(RgbeCodec, OnePixelIsWrittenAndReadFlat) {
  KTImage image;
  ASSERT_EQ(PixelBuffer::Create(image, PixelLayout::kRgbFloat, 1, 1), kOk);
  SetPixel(image, 0, 0, 1.0f, 0.5f, 0.25f);
  const std::string bytes = Encode(image);
  EXPECT_EQ(bytes, kHeader + "-Y 1 +X 1\n" + std::string("\x80\x40\x20\x81", 4));
  KTImage back;
  ASSERT_EQ(Decode(bytes, back), kOk);
  EXPECT_EQ(back.Layout, PixelLayout::kRgbFloat);
  EXPECT_EQ(PixelOf(back, 0, 0), (std::vector<float>{1.0f, 0.5f, 0.25f}));
}

// Eight equal pixels is the shortest row width written run-length encoded. The whole row shrinks
// to a scanline start and one run packet per component plane.
TEST(RgbeCodec, ConstantScanlineOfEightIsFourRunPackets) {
  KTImage image;
  ASSERT_EQ(PixelBuffer::Create(image, PixelLayout::kRgbFloat, 8, 1), kOk);
  for (i32 x = 0; x < 8; ++x) SetPixel(image, x, 0, 1.0f, 0.5f, 0.25f);
  const std::string bytes = Encode(image);
  const std::string expected = kHeader + "-Y 1 +X 8\n" +
                               std::string("\x02\x02\x00\x08\x88\x80\x88\x40\x88\x20\x88\x81", 12);
  EXPECT_EQ(bytes, expected);
}

TEST(RgbeCodec, RunAndLiteralPackets) {
  struct Case {
    std::vector<u8> red;
    std::vector<u8> plane;  // expected packets of the red plane
  };
  // In each plane, a byte above 128 starts a run of that byte minus 128 copies of the next byte,
  // and a smaller byte counts the literal bytes that follow. So 133, 150 is five 150s, and 4
  // introduces 130, 131, 140, 140.
  const Case cases[] = {
      // Literals before a long run; literals at the end.
      {{130, 131, 140, 140, 150, 150, 150, 150, 150, 160, 170, 170},
       {4, 130, 131, 140, 140, 133, 150, 3, 160, 170, 170}},
      // A lone short run before a long run is a run packet.
      {{140, 140, 150, 150, 150, 150, 160, 161, 162, 163}, {130, 140, 132, 150, 4, 160, 161, 162, 163}},
      {{140, 140, 140, 150, 150, 150, 150, 150, 160, 161}, {131, 140, 133, 150, 2, 160, 161}},
  };
  for (const Case& c : cases) {
    const i32 width = static_cast<i32>(c.red.size());
    KTImage image;
    ASSERT_EQ(PixelBuffer::Create(image, PixelLayout::kRgbFloat, width, 1), kOk);
    // k / 256 stores the mantissa byte k with exponent 128 and G = B = 0.
    for (i32 x = 0; x < width; ++x) SetPixel(image, x, 0, c.red[static_cast<size_t>(x)] / 256.0f, 0, 0);
    const std::string bytes = Encode(image);
    const std::string head = kHeader + "-Y 1 +X " + std::to_string(width) + "\n";
    ASSERT_GT(bytes.size(), head.size() + 4);
    // Skips the four-byte scanline start so the red plane comes first.
    const std::string pixels = bytes.substr(head.size() + 4);
    EXPECT_EQ(std::vector<u8>(pixels.begin(), pixels.begin() + static_cast<long>(c.plane.size())), c.plane);
    KTImage back;
    ASSERT_EQ(Decode(bytes, back), kOk);
    for (i32 x = 0; x < width; ++x) EXPECT_EQ(PixelOf(back, x, 0)[0], c.red[static_cast<size_t>(x)] / 256.0f);
  }
}

TEST(RgbeCodec, LongRowsRoundTripExactlyInTheStoredPrecision) {
  // Widths below 8 and above 32767 are written flat at 4 bytes a pixel, while 8, 200 and 300 use
  // run-length rows.
  for (i32 width : {7, 8, 200, 300, 32768}) {
    KTImage image;
    const i32 height = width > 1000 ? 1 : 5;
    ASSERT_EQ(PixelBuffer::Create(image, PixelLayout::kRgbFloat, width, height), kOk);
    for (i32 y = 0; y < height; ++y) {
      for (i32 x = 0; x < width; ++x) {
        // Groups of three equal pixels, shifted by row, give both runs and literals. The values
        // are multiples of 1/256 so they survive the RGBE round trip exactly.
        const float v = static_cast<float>(((x / 3) * 7 + y) % 256) / 256.0f;
        SetPixel(image, x, y, v * 4, v, 0.0f);
      }
    }
    const std::string bytes = Encode(image);
    if (width < 8 || width > 32767) {
      EXPECT_EQ(bytes.size(), kHeader.size() + ("-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n").size() +
                                  static_cast<size_t>(width) * height * 4);
    }
    KTImage back;
    ASSERT_EQ(Decode(bytes, back), kOk) << width;
    ASSERT_EQ(back.Width, width);
    // Encoding what was decoded gives the same bytes.
    EXPECT_EQ(Encode(back), bytes) << width;
  }
}

TEST(RgbeCodec, HeaderValuesAreReadAndNotWrittenBack) {
  // The program type is the word after #? up to the space. GAMMA and EXPOSURE are parsed and
  // flagged in valid, while SOFTWARE is read without a flag.
  const std::string file = "#?RGBE_TOOL extra\nGAMMA=2.2\nEXPOSURE=0.5\nSOFTWARE=x\nFORMAT=32-bit_rle_rgbe\n\n"
                           "-Y 1 +X 1\n" + std::string("\x80\x40\x20\x81", 4);
  KTImage image;
  RgbeHeaderInfo info;
  ASSERT_EQ(Decode(file, image, &info), kOk);
  EXPECT_STREQ(info.programType, "RGBE_TOOL");
  EXPECT_EQ(info.valid, RgbeHeaderInfo::kProgramType | RgbeHeaderInfo::kGamma | RgbeHeaderInfo::kExposure);
  EXPECT_FLOAT_EQ(info.gamma, 2.2f);
  EXPECT_FLOAT_EQ(info.exposure, 0.5f);
  EXPECT_EQ(Encode(image), kHeader + "-Y 1 +X 1\n" + std::string("\x80\x40\x20\x81", 4));
}

TEST(RgbeCodec, FlatFallbackMidImage) {
  // Width 8 would be run-length encoded, but the first scanline starts
  // with a pixel: the whole image is read flat.
  std::string file = kHeader + "-Y 2 +X 8\n";
  // Sixteen 4-byte pixels fill two rows of 8 with no scanline start.
  for (int i = 0; i < 16; ++i) file += std::string("\x80\x00\x00\x81", 4);
  KTImage image;
  ASSERT_EQ(Decode(file, image), kOk);
  for (i32 y = 0; y < 2; ++y) {
    for (i32 x = 0; x < 8; ++x) EXPECT_EQ(PixelOf(image, x, y), (std::vector<float>{1.0f, 0, 0})) << x << "," << y;
  }
  // The same after one run-length scanline.
  std::string mixed = kHeader + "-Y 2 +X 8\n" + std::string("\x02\x02\x00\x08\x88\x80\x88\x00\x88\x00\x88\x81", 12);
  for (int i = 0; i < 8; ++i) mixed += std::string("\x80\x80\x00\x81", 4);
  KTImage second;
  ASSERT_EQ(Decode(mixed, second), kOk);
  EXPECT_EQ(PixelOf(second, 7, 0), (std::vector<float>{1.0f, 0, 0}));
  // Row 0 came from the run-length scanline and row 1 from flat pixels.
  EXPECT_EQ(PixelOf(second, 7, 1), (std::vector<float>{1.0f, 1.0f, 0}));
}

// Each bad file must fail with kErrTreeData and print its message to stderr, which is captured so
// the message can be checked.
TEST(RgbeCodec, RefusalsAndTheirMessages) {
  struct Case {
    std::string file;
    Result result;
    const char* message;
  };
  const std::string size8 = "-Y 1 +X 8\n";
  const Case cases[] = {
      {"#?RADIANCE\nGAMMA=1\n\n-Y 1 +X 1\n....", kErrTreeData, "RGBE bad file format: no FORMAT specifier found"},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", kErrTreeData, "RGBE read error"},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 1 +X 1\n", kErrTreeData, "RGBE read error"},
      {kHeader + size8 + std::string("\x02\x02\x00\x09", 4) + std::string(40, '\x01'), kErrTreeData,
       "RGBE bad file format: wrong scanline width"},
      {kHeader + size8 + std::string("\x02\x02\x00\x08\x00", 5) + std::string(40, '\x01'), kErrTreeData,
       "RGBE bad file format: bad scanline data"},
      {kHeader + size8 + std::string("\x02\x02\x00\x08\x89\x01", 6) + std::string(40, '\x01'), kErrTreeData,
       "RGBE bad file format: bad scanline data"},
      {kHeader + size8 + std::string("\x02\x02\x00\x08\x09", 5) + std::string(40, '\x01'), kErrTreeData,
       "RGBE bad file format: bad scanline data"},
      // Claimed sizes that the bytes left cannot hold: refused before any
      // pixel memory is allocated.
      {kHeader + "-Y 100000 +X 30000\n" + std::string(64, '\x02'), kErrTreeData, "RGBE read error"},
      {kHeader + "-Y 2000000000 +X 4\n" + std::string(64, '\x02'), kErrTreeData, "RGBE read error"},
  };
  for (const Case& c : cases) {
    KTImage image;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Decode(c.file, image), c.result) << c.file;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // For the two oversized claims the image must stay empty, showing the size was refused before
    // any Create.
    if (c.file.find("100000") != std::string::npos || c.file.find("2000000000") != std::string::npos) {
      EXPECT_EQ(image.Width, 0);  // nothing was created
    }
  }
  KTImage image;
  // Refused with kErrInvalidArg: format 3 and an empty input for decoding, and format 2 and an
  // image without pixels for encoding.
  EXPECT_EQ(DecodeRgbe("x", 1, 3, image), kErrInvalidArg);
  EXPECT_EQ(DecodeRgbe("x", 0, kImageFormatHdr, image), kErrInvalidArg);
  CBuffer<char> out;
  EXPECT_EQ(EncodeRgbe(image, 2, out), kErrInvalidArg);
  EXPECT_EQ(EncodeRgbe(image, kImageFormatHdr, out), kErrInvalidArg);  // no pixels
}

// A size below 1 is refused by the pixel buffer's creation: its code,
// kErrInvalidArg, and no message.
TEST(RgbeCodec, ASizeBelowOneAnswersTheBufferRefusalWithoutAMessage) {
  // Each size line is followed by 64 bytes of data, so the refusal cannot come from running out of
  // input.
  for (const char* size : {"-Y 0 +X 4\n", "-Y 4 +X 0\n", "-Y -3 +X 4\n", "-Y 2 +X -2147483648\n"}) {
    KTImage image;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Decode(kHeader + size + std::string(64, '\x02'), image), kErrInvalidArg) << size;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << size;
    EXPECT_EQ(image.Width, 0) << size;
  }
}

// Every prefix of a valid file, from 0 bytes up to one byte short, must fail. This is checked for
// a flat width of 3 and a run-length width of 16, and the full file must still decode.
TEST(RgbeCodec, EveryTruncationFailsCleanly) {
  for (i32 width : {3, 16}) {
    KTImage image;
    ASSERT_EQ(PixelBuffer::Create(image, PixelLayout::kRgbFloat, width, 4), kOk);
    for (i32 y = 0; y < 4; ++y) {
      for (i32 x = 0; x < width; ++x) SetPixel(image, x, y, static_cast<float>(x % 5), 0.5f, static_cast<float>(y));
    }
    const std::string bytes = Encode(image);
    // Captures stderr only to keep the many error messages out of the test output.
    testing::internal::CaptureStderr();
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      KTImage partial;
      const Result r = DecodeRgbe(bytes.data(), static_cast<u32>(cut), kImageFormatHdr, partial);
      EXPECT_TRUE(Failed(r)) << "width " << width << " cut " << cut;
    }
    testing::internal::GetCapturedStderr();
    KTImage whole;
    EXPECT_EQ(Decode(bytes, whole), kOk);
  }
}

// Decoding into library storage maps the block for the codec and leaves no view open. Encoding it
// again gives back the same bytes.
TEST(RgbeCodec, MappedBuffersAreMappedForTheCodec) {
  KTImage image;
  image.Storage = PixelStorage::kMapped;
  const std::string file = kHeader + "-Y 1 +X 1\n" + std::string("\x80\x40\x20\x81", 4);
  ASSERT_EQ(Decode(file, image), kOk);
  EXPECT_EQ(image.MapCount, 0);
  EXPECT_EQ(Encode(image), file);
}

}  // namespace
}  // namespace KT
