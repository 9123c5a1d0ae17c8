// JPEG reading and writing for the image-library stand-in, over libjpeg.
//
// Grey, YCbCr and CMYK files arrive as 8-bit R, G, B with alpha 255 (no
// matte), top row first; the JFIF density arrives as stored (units 1 per
// inch, 2 per centimetre, 0 for an aspect ratio only or no JFIF header).
// The library's errors return to the caller (never end the process) and
// its warnings go to standard error. A side above 16384 pixels, or more
// pixels than the bytes present can code, is refused before the rows are
// allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objectmodel/large_block.h"
#include "platform/imaging/rgba_pixels.h"

namespace KT::Imaging {

bool DecodeJpeg(const std::uint8_t* bytes, std::size_t size, RgbaPixels& image);

// Decodes into rows of 3 bytes a pixel, B, G, R, each `stride` bytes on
// from the last (the row's bytes rounded up to a multiple of 4; the bytes
// past a row's pixels are 0), which the decode fills completely: in
// `rows` as given when its `capacity` bytes hold them and are not more
// than twice their size, else in a block taken unset (`capacity` then its
// size; the block given is freed). `image` gets the size and
// resolution as DecodeJpeg gives them, its `rgba` is left as it was.
// False as DecodeJpeg (`rows` may then hold a new block).
bool DecodeJpegBgr(const std::uint8_t* bytes, std::size_t size, RgbaPixels& image, KT::LargeBlock<std::uint8_t>& rows,
                   std::size_t& capacity, std::size_t& stride);

// Baseline JPEG of R, G, B (alpha dropped) at `quality` (1-100), with the
// JFIF density of the image's resolution when it has units.
bool EncodeJpeg(const RgbaPixels& image, int quality, std::vector<std::uint8_t>& out);

// The same file, read straight from rows of 3 bytes (no alpha) or 4 bytes
// (the fourth skipped) a pixel in the order `rows.bgr` names, with the
// resolution given; the bytes in a block of `*length` bytes to release
// with std::free (the block the coder wrote into, from the large-block
// allocator; it may hold up to three bytes a pixel more than `*length`),
// or null (no pixels, a side above 65500, no memory, a library error).
std::uint8_t* EncodeJpegRows(const PixelRows& rows, int quality, int resolutionUnits, double xResolution,
                             double yResolution, std::size_t* length);

}  // namespace KT::Imaging
