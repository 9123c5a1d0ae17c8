// Windows bitmap reading and writing for the image-library stand-in.
//
// Reads BI_RGB at 1, 4, 8, 16 (5-5-5), 24 and 32 bits and BI_BITFIELDS at
// 16 and 32 bits, bottom-up or top-down, with info headers of 40 bytes or
// more, into 8-bit R, G, B, A (top row first). A 32-bit BI_RGB file has
// alpha (matte) when any fourth byte is not 0; otherwise its alpha is 255.
// The resolution arrives per centimetre (pixels per metre / 100), units 0
// when the file stores none. Sizes are checked against the bytes present
// before anything is allocated; a side above 16384 pixels is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/imaging/rgba_pixels.h"

namespace KT::Imaging {

// Where a bitmap file keeps its pixels, as its headers say.
struct BmpLayout {
  int width = 0;
  int rows = 0;
  bool bottomUp = true;  // the last row is stored first
  std::uint32_t depth = 0;
  std::uint32_t compression = 0;
  std::uint32_t masks[4] = {};  // R, G, B, A bit masks of 16- and 32-bit pixels
  std::uint32_t colours = 0;    // palette entries (depths up to 8)
  std::size_t paletteAt = 0;
  std::size_t offset = 0;  // of the first stored row
  std::size_t stride = 0;  // bytes from one stored row to the next
  std::uint32_t xPerMetre = 0;
  std::uint32_t yPerMetre = 0;
};

// The bytes of a file's start that ReadBmpLayout reads.
inline constexpr std::size_t kBmpLayoutBytes = 70;

// The layout of the `size` bytes of a bitmap file; false for anything
// DecodeBmp refuses (its palette and every row are within the bytes when
// true). Only the first kBmpLayoutBytes bytes (or all of a shorter file)
// are read: `bytes` may hold just those.
bool ReadBmpLayout(const std::uint8_t* bytes, std::size_t size, BmpLayout& layout);

bool DecodeBmp(const std::uint8_t* bytes, std::size_t size, RgbaPixels& image);

// The bytes of the file WriteBmp writes; 0 for an empty image or a file
// beyond 4 GB.
std::size_t BmpFileSize(int width, int height, bool withAlpha);

// Writes the BmpFileSize bytes of the file EncodeBmp makes of the rows
// into `out` (every byte, padding included). False for rows without pixels
// or bytes, and alpha asked of 3-byte pixels.
bool WriteBmp(const PixelRows& rows, bool withAlpha, int resolutionUnits, double xResolution, double yResolution,
              std::uint8_t* out);

// Takes the bytes of a file in order, one piece at a time; false stops the
// write.
using BmpSink = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;
// The most bytes of rows StreamBmp hands over at once (unless one row is
// longer): a piece of more than 1.6 MB lies on a huge page, so filling it
// costs one page fault.
inline constexpr std::size_t kBmpPieceBytes = std::size_t{2} << 20;

// The bytes WriteBmp writes, handed to `sink` in order instead of held
// whole: the headers, then runs of whole rows of at most kBmpPieceBytes
// (one row at least). False where WriteBmp is or when there is no memory
// for a piece (both before anything reaches the sink), or as soon as the
// sink answers false.
bool StreamBmp(const PixelRows& rows, bool withAlpha, int resolutionUnits, double xResolution, double yResolution,
               const BmpSink& sink);

// BI_RGB, bottom-up: 32 bits with alpha in the fourth byte when
// `withAlpha`, else 24 bits; the resolution converted to pixels per metre
// (0 without units).
bool EncodeBmp(const RgbaPixels& image, bool withAlpha, std::vector<std::uint8_t>& out);

}  // namespace KT::Imaging
