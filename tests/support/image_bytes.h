// Image files built byte by byte for tests and seed corpora, through the
// one little-endian writer of the tests.
#pragma once

#include <vector>

#include "objectmodel/types.h"
#include "tests/objectmodel/byte_writer.h"

namespace KT::test {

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
