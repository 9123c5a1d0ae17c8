/*
 * Reads Windows bitmap files into top-row-first 8-bit R, G, B, A pixels and writes 24- or 32-bit
 * bottom-up bitmaps. ReadBmpLayout checks the headers and every byte range before anything is
 * allocated, and DecodeBmp trusts its BmpLayout. DecodeBmp expands palette indices, 24-bit B, G, R
 * and masked 16- and 32-bit values row by row. When writing, BmpFileSize and BmpStride fix the
 * sizes, and PutBmpHeaders and PutBmpRow make the bytes. WriteBmp fills a caller's buffer,
 * StreamBmp hands the same bytes to a sink piece by piece, and EncodeBmp feeds an RgbaPixels to
 * WriteBmp.
 */
#include "platform/imaging/bmp_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "objectmodel/large_block.h"

namespace KT::Imaging {

namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

// The bytes of a stored row: its pixels padded to a multiple of 4.
std::size_t BmpStride(int width, bool withAlpha) {
  // Adding 3 and clearing the low two bits rounds up: 5 pixels without alpha take 15 bytes and
  // become 16; with alpha they take 20.
  return (static_cast<std::size_t>(width) * (withAlpha ? 4 : 3) + 3) & ~std::size_t{3};
}

// Little-endian: the low byte comes first in the file.
std::uint32_t Get16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// A channel under a bit mask, scaled to 8 bits.
std::uint8_t Channel(std::uint32_t value, std::uint32_t mask) {
  // A zero mask returns here, because the shift search below would never find a set bit.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const std::uint32_t max = mask >> shift;
  const std::uint32_t v = (value & mask) >> shift;
  // Scales the field to 0..255 and rounds to the nearest value. For mask 0x7C00 the shift is 10
  // and max is 31, so v = 16 gives (4080 + 15) / 31 = 132, and v = 31 gives 255.
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

}  // namespace

bool ReadBmpLayout(const std::uint8_t* bytes, std::size_t size, BmpLayout& layout) {
  // At least the 14-byte file header and a 40-byte info header must be present, and the file must
  // start with "BM".
  if (bytes == nullptr || size < kFileHeader + kInfoHeader || bytes[0] != 'B' || bytes[1] != 'M') return false;
  const std::uint8_t* info = bytes + kFileHeader;
  const std::uint32_t offset = Get32(bytes + 10);
  const std::uint32_t infoSize = Get32(info);
  const std::int32_t width = static_cast<std::int32_t>(Get32(info + 4));
  // Read as signed: a negative height marks a top-down file.
  const std::int32_t height = static_cast<std::int32_t>(Get32(info + 8));
  const std::uint32_t depth = Get16(info + 14);
  const std::uint32_t compression = Get32(info + 16);
  std::uint32_t colours = Get32(info + 32);
  // Because size is already at least 54, size - kFileHeader cannot wrap.
  if (infoSize < kInfoHeader || infoSize > size - kFileHeader) return false;
  if (width < 1 || width > kMaxImageSide || height == 0 || height < -kMaxImageSide || height > kMaxImageSide) {
    return false;
  }
  const int rows = height < 0 ? -height : height;
  // The default masks for 32-bit BI_RGB (R, G, B in the low three bytes), replaced below by 5-5-5
  // for 16 bits or by the file's own bitfields.
  std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  if (depth == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  std::size_t paletteAt = kFileHeader + infoSize;
  if (compression == kBiBitfields) {
    if (depth != 16 && depth != 32) return false;
    // The masks follow a 40-byte header, or sit inside a longer one.
    if (kFileHeader + kInfoHeader + 12 > size) return false;
    // The three masks sit right after the first 40 bytes of the info header, whatever its length.
    for (int i = 0; i < 3; ++i) masks[i] = Get32(info + kInfoHeader + 4 * i);
    // An alpha mask is read only when the header is long enough to hold one; otherwise masks[3]
    // stays 0 and pixels are opaque.
    if (infoSize >= kInfoHeader + 16) masks[3] = Get32(info + kInfoHeader + 12);
    // With a bare 40-byte header the 12 mask bytes come before anything else, so paletteAt moves
    // past them.
    if (infoSize == kInfoHeader) paletteAt += 12;
  } else if (compression != kBiRgb) {
    return false;
  }
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return false;
  if (depth <= 8) {
    const std::uint32_t most = 1u << depth;
    // A count of 0, or one above 2^depth, means the full table: depth 4 gives 16 entries, which is
    // 64 bytes.
    if (colours == 0 || colours > most) colours = most;
    // Checking paletteAt > size first keeps size - paletteAt from wrapping.
    if (paletteAt > size || static_cast<std::size_t>(colours) * 4 > size - paletteAt) return false;
  } else {
    colours = 0;
  }
  // Bits per row rounded up to whole bytes: width 10 at depth 1 gives 2 bytes, padded to a stride
  // of 4.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * depth + 7) / 8;
  const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
  // The last stored row needs only its rowBytes, not a full stride; rows is at least 1 here.
  if (offset > size || stride * static_cast<std::size_t>(rows - 1) + rowBytes > size - offset) return false;
  layout.width = width;
  layout.rows = rows;
  layout.bottomUp = height > 0;
  layout.depth = depth;
  layout.compression = compression;
  std::memcpy(layout.masks, masks, sizeof masks);
  layout.colours = colours;
  layout.paletteAt = paletteAt;
  layout.offset = offset;
  layout.stride = stride;
  layout.xPerMetre = Get32(info + 24);
  layout.yPerMetre = Get32(info + 28);
  return true;
}

bool DecodeBmp(const std::uint8_t* bytes, std::size_t size, RgbaPixels& image) {
  // Set before any check, so it holds even when decoding fails.
  image.bgr = false;  // this codec delivers R, G, B, A only
  BmpLayout layout;
  if (!ReadBmpLayout(bytes, size, layout)) return false;
  const int width = layout.width;
  const int rows = layout.rows;
  const std::uint32_t depth = layout.depth;
  const std::uint32_t compression = layout.compression;
  const std::uint32_t* masks = layout.masks;
  std::vector<std::uint8_t> palette;
  if (depth <= 8) {
    // ReadBmpLayout has already checked that colours * 4 bytes lie within the file.
    palette.assign(bytes + layout.paletteAt, bytes + layout.paletteAt + static_cast<std::size_t>(layout.colours) * 4);
  }
  const std::size_t offset = layout.offset;
  const std::size_t stride = layout.stride;
  const std::uint32_t xPerMetre = layout.xPerMetre;
  const std::uint32_t yPerMetre = layout.yPerMetre;

  // The old pixels are dropped by the assign below; only the vector's allocation is reused.
  std::vector<std::uint8_t> rgba = std::move(image.rgba);  // its capacity serves again
  // Zero-filled, then every pixel is overwritten.
  rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows) * 4, 0);
  bool anyAlpha = false;
  for (int y = 0; y < rows; ++y) {
    // Bottom-up files keep the top row last: with 3 rows, output row 0 reads stored row 2.
    const int stored = layout.bottomUp ? rows - 1 - y : y;
    const std::uint8_t* row = bytes + offset + stride * static_cast<std::size_t>(stored);
    std::uint8_t* out = &rgba[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4];
    for (int x = 0; x < width; ++x, out += 4) {
      if (depth <= 8) {
        const int perByte = 8 / static_cast<int>(depth);
        const int shift = 8 - static_cast<int>(depth) * (x % perByte + 1);
        // Pixels are packed most significant bits first. At depth 4, x = 3 gives perByte 2 and
        // shift 0, so it is the low nibble of row[1].
        const std::size_t index = (row[x / perByte] >> shift) & ((1u << depth) - 1);
        // The palette can hold fewer than 2^depth entries, so an index can lie past its end.
        if (index * 4 + 3 < palette.size()) {
          // Palette entries are stored B, G, R, then an unused byte.
          out[0] = palette[index * 4 + 2];
          out[1] = palette[index * 4 + 1];
          out[2] = palette[index * 4];
        } else {
          out[0] = out[1] = out[2] = 0;  // an index past the palette reads black
        }
        out[3] = 255;
      } else if (depth == 24) {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = 255;
      } else {
        const std::uint32_t v = depth == 16 ? Get16(row + static_cast<std::size_t>(x) * 2)
                                            : Get32(row + static_cast<std::size_t>(x) * 4);
        out[0] = Channel(v, masks[0]);
        out[1] = Channel(v, masks[1]);
        out[2] = Channel(v, masks[2]);
        // In 32-bit BI_RGB the fourth byte is taken as alpha as it stands, since masks[3] is 0 for
        // that format.
        if (depth == 32 && compression == kBiRgb) {
          out[3] = static_cast<std::uint8_t>(v >> 24);
          anyAlpha = anyAlpha || out[3] != 0;
        } else {
          out[3] = masks[3] != 0 ? Channel(v, masks[3]) : 255;
          // With an alpha mask, the image counts as matte even if every pixel is opaque.
          anyAlpha = anyAlpha || masks[3] != 0;
        }
      }
    }
  }
  // A 32-bit file whose fourth bytes are all 0 has no alpha: opaque.
  if (depth == 32 && compression == kBiRgb && !anyAlpha) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  }
  image.width = width;
  image.height = rows;
  image.matte = anyAlpha;
  image.indexed = depth <= 8;
  if (xPerMetre != 0 || yPerMetre != 0) {
    image.resolutionUnits = kResolutionPerCentimetre;
    // Pixels per metre over 100 give pixels per centimetre: 3780 becomes 37.8.
    image.xResolution = xPerMetre / 100.0;
    image.yResolution = yPerMetre / 100.0;
  } else {
    image.resolutionUnits = kResolutionUndefined;
    image.xResolution = image.yResolution = 0;
  }
  image.rgba = std::move(rgba);
  return true;
}

std::size_t BmpFileSize(int width, int height, bool withAlpha) {
  if (width < 1 || height < 1) return 0;
  const std::size_t total = kFileHeader + kInfoHeader + BmpStride(width, withAlpha) * static_cast<std::size_t>(height);
  // The file-size header field is 32 bits, so a larger file is refused with 0.
  return total > 0xFFFFFFFFu ? 0 : total;
}

namespace {

// The file's headers, kFileHeader + kInfoHeader bytes, for `total` bytes
// of file.
void PutBmpHeaders(const PixelRows& rows, bool withAlpha, int resolutionUnits, double xResolution, double yResolution,
                   std::size_t total, std::uint8_t* out) {
  const std::size_t bytesPerPixel = withAlpha ? 4 : 3;
  double perMetre[2] = {0, 0};
  const double given[2] = {xResolution, yResolution};
  for (int i = 0; i < 2; ++i) {
    // Per inch becomes per metre by * 100 / 2.54: 72 per inch gives 2834.6, rounded to 2835. Any
    // other unit gives 0.
    double v = resolutionUnits == kResolutionPerCentimetre ? given[i] * 100.0
               : resolutionUnits == kResolutionPerInch     ? given[i] * 100.0 / 2.54
                                                           : 0.0;
    // !(v >= 0) is true for NaN as well as for negatives.
    if (!(v >= 0) || v > 2147483647.0) v = 0;  // NaN, negative or out of range: none
    perMetre[i] = std::floor(v + 0.5);
  }
  std::uint8_t* o = out;
  // The lambdas advance the shared cursor o and write little-endian.
  auto put16 = [&o](std::uint32_t v) {
    *o++ = static_cast<std::uint8_t>(v);
    *o++ = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&put16](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  *o++ = 'B';
  *o++ = 'M';
  put32(static_cast<std::uint32_t>(total));
  put32(0);
  // The pixels start right after the two headers, because no palette is written.
  put32(static_cast<std::uint32_t>(kFileHeader + kInfoHeader));
  put32(kInfoHeader);
  put32(static_cast<std::uint32_t>(rows.width));
  // A positive height declares the bottom-up order that WriteBmp and StreamBmp produce.
  put32(static_cast<std::uint32_t>(rows.height));
  put16(1);
  // 24 or 32 bits per pixel.
  put16(static_cast<std::uint32_t>(bytesPerPixel * 8));
  put32(kBiRgb);
  put32(0);
  put32(static_cast<std::uint32_t>(perMetre[0]));
  put32(static_cast<std::uint32_t>(perMetre[1]));
  // 0 colours used and 0 important, since no palette is written.
  put32(0);
  put32(0);
}

// Row `y` of the picture as the file stores it: its pixels, then zeros up
// to `stride` bytes.
void PutBmpRow(const PixelRows& rows, bool withAlpha, int y, std::size_t stride, std::uint8_t* o) {
  const std::size_t bytesPerPixel = withAlpha ? 4 : 3;
  const std::size_t rowBytes = static_cast<std::size_t>(rows.width) * bytesPerPixel;
  const std::size_t in = static_cast<std::size_t>(rows.pixelBytes);
  const std::uint8_t* p = rows.first + static_cast<std::size_t>(y) * rows.stride;
  // Source bytes already in file order and of the same size are copied as they stand.
  if (rows.bgr && in == bytesPerPixel) {
    std::memcpy(o, p, rowBytes);  // stored as the file keeps them
  } else {
    std::uint8_t* q = o;
    // With R, G, B input, p[2] goes first: b = 2 makes q[0] = p[2] and q[2] = p[0].
    const int b = rows.bgr ? 0 : 2;  // where blue is
    for (int x = 0; x < rows.width; ++x, p += in, q += bytesPerPixel) {
      q[0] = p[b];
      q[1] = p[1];
      q[2] = p[2 - b];
      // When withAlpha is set, WritableRows has already required 4-byte source pixels, so p[3]
      // exists.
      if (withAlpha) q[3] = p[3];
    }
  }
  // stride is never below rowBytes, since BmpStride rounds up the same width * bytesPerPixel.
  std::memset(o + rowBytes, 0, stride - rowBytes);
}

bool WritableRows(const PixelRows& rows, bool withAlpha) {
  // Alpha can only come from 4-byte pixels. A zero BmpFileSize covers empty and oversized images.
  return BmpFileSize(rows.width, rows.height, withAlpha) != 0 && rows.first != nullptr &&
         (rows.pixelBytes == 3 || rows.pixelBytes == 4) && (!withAlpha || rows.pixelBytes == 4);
}

}  // namespace

bool WriteBmp(const PixelRows& rows, bool withAlpha, int resolutionUnits, double xResolution, double yResolution,
              std::uint8_t* out) {
  if (!WritableRows(rows, withAlpha)) return false;
  const std::size_t total = BmpFileSize(rows.width, rows.height, withAlpha);
  const std::size_t stride = BmpStride(rows.width, withAlpha);
  PutBmpHeaders(rows, withAlpha, resolutionUnits, xResolution, yResolution, total, out);
  // out must hold BmpFileSize bytes; the rows follow the 54 header bytes.
  std::uint8_t* o = out + kFileHeader + kInfoHeader;
  // Rows are stored bottom-up, each padded with zeros to 4 bytes.
  for (int y = rows.height - 1; y >= 0; --y, o += stride) PutBmpRow(rows, withAlpha, y, stride, o);
  return true;
}

bool StreamBmp(const PixelRows& rows, bool withAlpha, int resolutionUnits, double xResolution, double yResolution,
               const BmpSink& sink) {
  if (!WritableRows(rows, withAlpha)) return false;
  const std::size_t total = BmpFileSize(rows.width, rows.height, withAlpha);
  const std::size_t stride = BmpStride(rows.width, withAlpha);
  // Runs of whole rows go through one piece of at most kBmpPieceBytes (a
  // single row when a row is longer), so the file is never held whole. The
  // piece is taken before the headers go: without memory for it, nothing
  // reaches the sink.
  const std::size_t perPiece = std::max<std::size_t>(1, kBmpPieceBytes / stride);
  // A short image needs no piece larger than itself.
  const std::size_t pieceRows = std::min(perPiece, static_cast<std::size_t>(rows.height));
  const KT::LargeBlock<std::uint8_t> piece = KT::NewUnsetBlock<std::uint8_t>(pieceRows * stride);
  if (piece == nullptr) return false;
  std::uint8_t headers[kFileHeader + kInfoHeader];
  PutBmpHeaders(rows, withAlpha, resolutionUnits, xResolution, yResolution, total, headers);
  if (!sink(headers, sizeof headers)) return false;
  int y = rows.height - 1;
  while (y >= 0) {
    std::uint8_t* o = piece.get();
    std::size_t filled = 0;
    // The last run may hold fewer than pieceRows rows.
    for (; y >= 0 && filled < pieceRows; --y, ++filled, o += stride) PutBmpRow(rows, withAlpha, y, stride, o);
    // Only the filled rows are handed over, so the sink receives exactly total bytes across all
    // calls.
    if (!sink(piece.get(), filled * stride)) return false;
  }
  return true;
}

bool EncodeBmp(const RgbaPixels& image, bool withAlpha, std::vector<std::uint8_t>& out) {
  if (image.bgr) return false;  // this codec reads R, G, B, A only
  if (image.width < 1 || image.height < 1) return false;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // The pixels must be exactly width * height * 4 bytes.
  if (image.rgba.size() != pixels * 4) return false;
  const std::size_t total = BmpFileSize(image.width, image.height, withAlpha);
  if (total == 0) return false;
  out.resize(total);
  PixelRows rows;
  rows.first = image.rgba.data();
  // Each source row is width 4-byte pixels with no padding.
  rows.stride = static_cast<std::size_t>(image.width) * 4;
  rows.width = image.width;
  rows.height = image.height;
  return WriteBmp(rows, withAlpha, image.resolutionUnits, image.xResolution, image.yResolution, out.data());
}

}  // namespace KT::Imaging
