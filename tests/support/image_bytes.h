// Image files built byte by byte for tests and seed corpora, through the
// one little-endian writer of the tests.
#pragma once

#include <vector>

#include "objectmodel/types.h"
#include "tests/objectmodel/byte_writer.h"

namespace KT::test {

// The headers of a BMP file: the 14-byte file header and an info header of
// `infoSize` bytes (the 40 bytes of the common header, a longer header's
// surplus filled with 0xEE).
struct BmpHeader {
  i32 width = 1;
  i32 height = 1;  // negative: rows stored top-down
  u16 depth = 24;
  u32 compression = 0;
  u32 infoSize = 40;
  u32 imageSize = 0;
  u32 perMetre = 0;     // both resolutions, pixels per metre
  u32 pixelOffset = 0;  // 0: right after the headers and the palette
};

// A BMP file: the headers, the palette (one u32 per entry), then `body`
// (masks and rows, padded as given). The file size field counts all of it.
inline std::vector<u8> BmpFile(const BmpHeader& h, const std::vector<u32>& palette, const std::vector<u8>& body) {
  const u32 headers = 14 + h.infoSize + 4 * static_cast<u32>(palette.size());
  ByteWriter w;
  w.Chars("BM").U32(headers + static_cast<u32>(body.size())).U32(0).U32(h.pixelOffset != 0 ? h.pixelOffset : headers);
  w.U32(h.infoSize).I32(h.width).I32(h.height).U16(1).U16(h.depth).U32(h.compression).U32(h.imageSize);
  w.U32(h.perMetre).U32(h.perMetre).U32(0).U32(0);
  if (h.infoSize > 40) w.Bytes(std::vector<u8>(h.infoSize - 40, 0xEE));
  for (u32 entry : palette) w.U32(entry);
  w.Bytes(body);
  return w.Data();
}

// The 18-byte header of a TGA file of image `type` without an image id: a
// colour map of `mapLength` entries of `mapBits` bits from index 0 when
// `mapLength` is not 0, sides up to 65535.
inline std::vector<u8> TgaHeader(int type, int width, int height, int depth, int descriptor, int mapLength = 0,
                                 int mapBits = 0) {
  std::vector<u8> h(18, 0);
  h[1] = mapLength > 0 ? 1 : 0;
  h[2] = static_cast<u8>(type);
  h[5] = static_cast<u8>(mapLength);
  h[7] = static_cast<u8>(mapBits);
  h[12] = static_cast<u8>(width);
  h[13] = static_cast<u8>(width >> 8);
  h[14] = static_cast<u8>(height);
  h[15] = static_cast<u8>(height >> 8);
  h[16] = static_cast<u8>(depth);
  h[17] = static_cast<u8>(descriptor);
  return h;
}

// A little-endian TIFF of one 8-bit grey pixel (value 128), uncompressed,
// whose X and Y resolution are both the rational numerator / denominator in
// `unit` (2 per inch, 3 per centimetre). The twelve directory entries come
// after the 8-byte header, then the two rationals, then the pixel.
inline std::vector<u8> TiffGreyPixelWithResolution(u32 numerator, u32 denominator, u16 unit = 2) {
  constexpr u32 kEntries = 12;
  constexpr u32 kDirectoryAt = 8;
  constexpr u32 kXResolutionAt = kDirectoryAt + 2 + kEntries * 12 + 4;  // 158
  constexpr u32 kYResolutionAt = kXResolutionAt + 8;
  constexpr u32 kPixelAt = kYResolutionAt + 8;
  constexpr u16 kShort = 3, kLong = 4, kRational = 5;
  ByteWriter w;
  w.Chars("II").U16(42).U32(kDirectoryAt);
  w.U16(kEntries);
  auto entry = [&w](u16 tag, u16 type, u32 value) {
    w.U16(tag).U16(type).U32(1);
    // A SHORT sits in the low half of the value field.
    if (type == kShort) {
      w.U16(static_cast<u16>(value)).U16(0);
    } else {
      w.U32(value);
    }
  };
  entry(256, kShort, 1);                  // ImageWidth
  entry(257, kShort, 1);                  // ImageLength
  entry(258, kShort, 8);                  // BitsPerSample
  entry(259, kShort, 1);                  // Compression: none
  entry(262, kShort, 1);                  // Photometric: black is zero
  entry(273, kLong, kPixelAt);            // StripOffsets
  entry(277, kShort, 1);                  // SamplesPerPixel
  entry(278, kShort, 1);                  // RowsPerStrip
  entry(279, kLong, 1);                   // StripByteCounts
  entry(282, kRational, kXResolutionAt);  // XResolution
  entry(283, kRational, kYResolutionAt);  // YResolution
  entry(296, kShort, unit);               // ResolutionUnit
  w.U32(0);                               // no next directory
  w.U32(numerator).U32(denominator);
  w.U32(numerator).U32(denominator);
  w.U8(128);
  return w.Data();
}

}  // namespace KT::test
