/*
 * Reads and writes uncompressed BMP pictures, either held in memory or backed by a file. The
 * constructor builds an in-memory picture by copying or borrowing caller rows. In read mode,
 * OpenFile loads the whole file through ReadHeader, which checks every size against the bytes
 * present and keeps the palette and pixel array. RowData then maps top-down row numbers onto
 * stored rows for ReadRow and ReadRowRgba. In write mode, SetChannelCount and SetWindow fix the
 * layout before the header goes out. WriteRow and WriteRowRgba fill one buffered row at a time
 * through FileRowForWrite, in ascending row order. Finish pads the rows never written and commits
 * the file.
 */
#include "render/resample/bmp_picture.h"

#include <algorithm>
#include <cstring>

#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"

namespace KT::Resample {

namespace {

// The two BMP header sizes; their sum, 54, is the header length FileRowForWrite writes and the
// pixel offset it records.
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;

// Little-endian field readers; callers must already have checked that the bytes lie inside the
// buffer.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Takes a 32-bit value so Put32 can pass `v >> 16` directly; only the low 16 bits are stored.
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// round(v * 255 / 31) for the 5-bit fields of 16-bit pixels.
constexpr std::uint8_t kExpand5[32] = {0,   8,   16,  25,  33,  41,  49,  58,  66,  74,  82,
                                       90,  99,  107, 115, 123, 132, 140, 148, 156, 165, 173,
                                       181, 189, 197, 206, 214, 222, 230, 239, 247, 255};

}  // namespace

// A negative height is taken as its magnitude, and the bit count follows the channel count, e.g. 3
// channels give 24 bits.
BmpPicture::BmpPicture(int width, int height, int channels, const std::uint8_t* pixels, int stride,
                       PictureMode mode, bool borrow)
    : valid_(true),
      readMode_(mode == PictureMode::kRead),
      inMemory_(true),
      width_(width),
      height_(height < 0 ? -height : height),
      channels_(channels),
      bitCount_(channels * 8) {
  const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
  // A stride of 0 or less means the caller's rows are packed, `rowBytes` apart.
  const size_t step = stride > 0 ? static_cast<size_t>(stride) : rowBytes;
  // Borrowed rows keep the caller's step unchanged, with no rounding to 4, and no copy is made.
  if (borrow && pixels != nullptr) {
    rows_ = const_cast<std::uint8_t*>(pixels);
    stride_ = static_cast<int>(step);
    return;
  }
  // Owned rows are padded to a multiple of 4 bytes as in a BMP file: width 5 with 3 channels gives
  // 15 bytes, so the stride is 16.
  stride_ = static_cast<int>((rowBytes + 3) & ~size_t{3});
  pixels_.assign(static_cast<size_t>(stride_) * static_cast<size_t>(height_), 0);
  rows_ = pixels_.data();
  // With no source the picture stays all zero.
  if (pixels == nullptr) return;
  // Rows are copied one at a time because the source step and the padded stride may differ; only
  // `rowBytes` are copied, so the padding stays zero.
  for (int y = 0; y < height_; ++y) {
    std::memcpy(&pixels_[static_cast<size_t>(stride_) * static_cast<size_t>(y)], pixels + step * static_cast<size_t>(y),
                rowBytes);
  }
}

// A file still being written is finished (padded and committed) first. Standard streams are not
// closed because `ownsFile_` stays false for them. A committed writer has already cleared `file_`.
BmpPicture::~BmpPicture() {
  if (file_ != nullptr && !readMode_) Finish();
  if (file_ != nullptr && ownsFile_) std::fclose(file_);
}

// The name "-.bmp" selects standard input or output, reopened in binary mode; any other name goes
// through the platform file layer.
bool BmpPicture::OpenFile(const char* name, const char* mode) {
  name_ = name != nullptr ? name : "";
  const bool standard = name_ == "-.bmp";
  if (std::strcmp(mode, "r") == 0) {
    readMode_ = true;
    if (standard) {
      file_ = std::freopen(nullptr, "rb", stdin);
    } else {
      // Opened as every reader opens a file: a FIFO, socket or device is
      // refused at once, by the opened descriptor.
      file_ = Platform::OpenNativeFile(name_, Platform::FileMode::kRead);
      ownsFile_ = file_ != nullptr;
    }
    if (file_ == nullptr) {
      std::fprintf(stderr, "%s: read header failed.\n", name_.c_str());
      return false;
    }
    // The picture is marked valid only after the header and pixel data have been read and checked.
    if (!ReadHeader()) return false;  // it printed the reason
    valid_ = true;
    return true;
  }
  if (std::strcmp(mode, "w") == 0) {
    readMode_ = false;
    if (standard) {
      file_ = std::freopen(nullptr, "wb", stdout);
    } else {
      // Written as every file of the program is: a temporary put in place
      // whole once the rows are done, never the old file cut short.
      writer_ = std::make_unique<Platform::AtomicFileWriter>();
      // If the writer cannot open, `file_` stays null and the error below is reported.
      if (writer_->Open(name_)) file_ = writer_->Stream();
    }
    if (file_ == nullptr) {
      std::fprintf(stderr, "%s: cannot open for writing.\n", name_.c_str());
      return false;
    }
    // File output starts as 24-bit BGR; SetChannelCount may change this until the header is
    // written.
    channels_ = 3;
    bitCount_ = 24;
    valid_ = true;
    return true;
  }
  std::fprintf(stderr, "%s: unknown mode %s\n", name_.c_str(), mode);
  return false;
}

// Reads the whole file before parsing it, so every offset from the headers can be checked against
// the real size. Nothing in the picture changes until all checks pass.
bool BmpPicture::ReadHeader() {
  std::vector<std::uint8_t> file;
  const char* name = name_.c_str();
  if (!ReadPictureFile(file_, file)) {
    std::fprintf(stderr, "%s: read header failed.\n", name);
    return false;
  }
  if (file.size() < kFileHeaderSize || file[0] != 'B' || file[1] != 'M') {
    std::fprintf(stderr, "%s doesn't begin with 'BM'.\n", name);
    return false;
  }
  if (file.size() < kFileHeaderSize + kInfoHeaderSize) {
    std::fprintf(stderr, "%s: read header failed.\n", name);
    return false;
  }
  const std::uint8_t* info = file.data() + kFileHeaderSize;
  // The pixel-array offset sits at byte 10 of the file header; width, height, bit depth and
  // compression sit at bytes 4, 8, 14 and 16 of the info header.
  const std::uint32_t offset = Get32(file.data() + 10);
  const std::uint32_t infoSize = Get32(info);
  const std::int32_t width = static_cast<std::int32_t>(Get32(info + 4));
  const std::int32_t height = static_cast<std::int32_t>(Get32(info + 8));
  const int depth = Get16(info + 14);
  const std::uint32_t compression = Get32(info + 16);
  if (compression != 0) {
    std::fprintf(stderr, "%s is compressed; only BI_RGB supported.\n", name);
    return false;
  }
  // Unpadded bytes per row for each depth: width 10 at 4 bits gives (10+1)/2 = 5 bytes, which the
  // stride below rounds up to 8.
  std::uint64_t rowBytes = 0;
  // A width of zero or less is treated as 0 here so the arithmetic stays unsigned; such a width is
  // refused just below.
  const std::uint64_t w = width > 0 ? static_cast<std::uint64_t>(width) : 0;
  switch (depth) {
    case 1: rowBytes = (w + 7) / 8; break;
    case 2: rowBytes = (w + 3) / 4; break;
    case 4: rowBytes = (w + 1) / 2; break;
    case 8: rowBytes = w; break;
    case 16: rowBytes = 2 * w; break;
    case 24: rowBytes = 3 * w; break;
    case 32: rowBytes = 4 * w; break;
    default:
      std::fprintf(stderr, "%s has unsupported bit depth %d\n", name, depth);
      return false;
  }
  // A header longer than 40 bytes: the surplus is skipped; the palette
  // follows the header as stored.
  std::uint64_t position = kFileHeaderSize + std::max<std::uint64_t>(infoSize, kInfoHeaderSize);
  // A negative height in the header means the rows are stored top-down.
  const std::uint64_t absHeight = height < 0 ? -static_cast<std::int64_t>(height) : height;
  const std::uint64_t stride = (rowBytes + 3) & ~std::uint64_t{3};
  // The limits keep the height and stride representable as `int` for the fields they are stored
  // in.
  if (width <= 0 || height == 0 || absHeight > 0x7FFFFFFF || stride > 0x7FFFFFFF) {
    std::fprintf(stderr, "%s: read header failed.\n", name);
    return false;
  }
  // Depths below 16 carry a palette of 2^depth four-byte entries right after the info header. The
  // largest, depth 8, fills all 256 slots of `palette_`. The top byte of each entry is forced to
  // 0xFF so palette colours come out opaque.
  if (depth < 16) {
    const std::uint64_t entries = std::uint64_t{1} << depth;
    if (position + entries * 4 > file.size()) {
      std::fprintf(stderr, "%s: read header failed.\n", name);
      return false;
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
      palette_[i] = Get32(file.data() + position + i * 4) | 0xFF000000u;
    }
    position += entries * 4;
  }
  // The pixel array starts at the offset the file header gives.
  const std::uint64_t start = offset;
  // Every row must be present (the last one without its padding) before
  // anything is kept.
  if (start + stride * (absHeight - 1) + rowBytes > file.size()) {
    std::fprintf(stderr, "%s: read header failed.\n", name);
    return false;
  }
  // Reached only when every row fits: with height 3, stride 8 and rowBytes 5, the file must hold
  // at least start + 16 + 5 bytes.
  width_ = width;
  height_ = static_cast<int>(absHeight);
  // A file picture reports three channels whatever its depth; ReadRowRgba converts each depth to
  // RGBA.
  channels_ = 3;
  bitCount_ = depth;
  stride_ = static_cast<int>(stride);
  bottomUp_ = height > 0;
  // Keeps the file from the pixel offset to its end. The resize then zero-fills the padding
  // missing after the last row, or drops any trailing bytes beyond the pixel array.
  pixels_.assign(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
  pixels_.resize(static_cast<size_t>(stride * absHeight), 0);
  rows_ = pixels_.data();
  return true;
}

// Callers address rows from the top; `bottomUp_` is set only by ReadHeader, so in-memory rows are
// used in their stored order.
const std::uint8_t* BmpPicture::RowData(int y) {
  if (y < 0 || y >= height_) return nullptr;
  // Rows stored bottom-up are turned over, so row 0 is the top row
  // whether the file was read from a name or from standard input.
  const int stored = bottomUp_ ? height_ - 1 - y : y;
  return rows_ + static_cast<size_t>(stride_) * static_cast<size_t>(stored);
}

// Direct access is given only to in-memory pictures with 8-bit grey or 24-bit rows. It also needs
// the request direction to match the mode: writing into a write-mode picture, reading from a
// read-mode one. Rows are addressed as stored, with no flip.
std::uint8_t* BmpPicture::GetDirectRow(int y, bool forWriting) {
  if (!inMemory_ || forWriting == readMode_ || y < 0 || y >= height_) return nullptr;
  if (!((channels_ == 1 && bitCount_ == 8) || (channels_ == 3 && bitCount_ == 24))) return nullptr;
  return rows_ + static_cast<size_t>(stride_) * static_cast<size_t>(y);
}

// Takes effect only on a file opened for writing whose header has not yet gone out, since the
// header records the bit depth.
void BmpPicture::SetChannelCount(int channels) {
  if (!readMode_ && !inMemory_ && !headerWritten_ && channels >= 1 && channels <= 4) {
    channels_ = channels;
    bitCount_ = channels * 8;
  }
}

// The file size covers the window's offset as well as its extent. Offset (2, 0), width 5 and 3
// channels give width 7, i.e. 21 bytes, padded to a stride of 24.
void BmpPicture::SetWindow(int x0, int y0, int width, int height) {
  if (readMode_ || inMemory_ || headerWritten_ || width < 1 || height < 1) return;
  width_ = x0 + width;
  height_ = y0 + height;
  stride_ = static_cast<int>((static_cast<size_t>(width_) * static_cast<size_t>(channels_) + 3) & ~size_t{3});
}

// With no size set, every output is `kUndefinedCoordinate`.
void BmpPicture::GetWindow(int& x0, int& y0, int& width, int& height) const {
  if (width_ < 1 || height_ < 1) {
    x0 = y0 = width = height = kUndefinedCoordinate;
    return;
  }
  x0 = 0;
  y0 = 0;
  width = width_;
  height = height_;
}

// Single-pixel access is not provided for this kind; these calls only print a message.
void BmpPicture::WritePixel(int, int, int) { std::fprintf(stderr, "?picbmp_write_pixel\n"); }
void BmpPicture::WritePixelRgba(int, int, const std::uint8_t*) { std::fprintf(stderr, "?picbmp_write_pixel_rgba\n"); }
int BmpPicture::ReadPixel(int, int) {
  std::fprintf(stderr, "?picbmp_read_pixel\n");
  return 0;
}
void BmpPicture::ReadPixelRgba(int, int, std::uint8_t*) { std::fprintf(stderr, "?picbmp_read_pixel_rgba\n"); }

// Writes the buffered row, if any, and counts rows up to it as done. A failed write sets
// `writeFailed_`, which stays set until Finish reports it.
bool BmpPicture::FlushFileRow() {
  if (rowInBuffer_ < 0) return true;
  if (std::fwrite(rowBuffer_.data(), 1, rowBuffer_.size(), file_) != rowBuffer_.size()) writeFailed_ = true;
  rowsDone_ = rowInBuffer_ + 1;
  rowInBuffer_ = -1;
  return !writeFailed_;
}

// Rows must be requested in ascending order: a row already written is refused, and asking again
// for the buffered row returns the same buffer. Moving to a later row flushes the current one. The
// first call writes the 54-byte header: file size height × stride + 54 (e.g. 102 for 2 rows of 24
// bytes), negative height for top-down rows, one plane, and 8 bits per channel.
std::uint8_t* BmpPicture::FileRowForWrite(int y) {
  if (y < 0 || y >= height_ || y < rowsDone_) return nullptr;
  if (y == rowInBuffer_) return rowBuffer_.data();
  FlushFileRow();
  if (!headerWritten_) {
    std::uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<std::uint32_t>(height_) * static_cast<std::uint32_t>(stride_) + 54);
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<std::uint32_t>(width_));
    Put32(header + 22, static_cast<std::uint32_t>(-height_));  // rows top-down
    Put16(header + 26, 1);
    Put16(header + 28, static_cast<std::uint32_t>(channels_ * 8));
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) writeFailed_ = true;
    headerWritten_ = true;
  }
  // The zeroed buffer first serves as the content of any skipped rows, then becomes row y.
  rowBuffer_.assign(static_cast<size_t>(stride_), 0);
  while (rowsDone_ < y) {
    if (std::fwrite(rowBuffer_.data(), 1, rowBuffer_.size(), file_) != rowBuffer_.size()) writeFailed_ = true;
    ++rowsDone_;
  }
  rowInBuffer_ = y;
  return rowBuffer_.data();
}

// Files not opened for writing, or with an empty window, only report the failure state.
bool BmpPicture::Finish() {
  if (file_ == nullptr || readMode_ || width_ < 1 || height_ < 1) return !writeFailed_;
  // If no row was ever requested, this forces the header out so the file is complete even with
  // every row zero.
  if (height_ > 0 && rowsDone_ < height_ && rowInBuffer_ < 0) FileRowForWrite(rowsDone_);
  FlushFileRow();
  std::vector<std::uint8_t> zero(static_cast<size_t>(stride_), 0);
  while (rowsDone_ < height_) {
    if (std::fwrite(zero.data(), 1, zero.size(), file_) != zero.size()) writeFailed_ = true;
    ++rowsDone_;
  }
  if (std::fflush(file_) != 0) writeFailed_ = true;
  // The temporary file replaces the target only when every write succeeded; otherwise it is
  // dropped and the old file stays. Clearing `file_` stops the destructor from finishing again.
  if (writer_ != nullptr) {
    if (writeFailed_ || !writer_->Commit()) {
      writer_->Abandon();
      writeFailed_ = true;
    }
    file_ = nullptr;
  }
  return !writeFailed_;
}

// Applies only to one-channel pictures. In-memory rows are addressed directly, and file rows
// through FileRowForWrite, so file rows must come in ascending order. Samples falling outside
// 0..width-1 are dropped.
void BmpPicture::WriteRow(int y, int x0, int count, const std::uint8_t* samples) {
  if (readMode_ || channels_ != 1) return;
  std::uint8_t* row = inMemory_ ? (y >= 0 && y < height_ ? rows_ + static_cast<size_t>(stride_) * static_cast<size_t>(y) : nullptr)
                                : FileRowForWrite(y);
  if (row == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const int x = x0 + i;
    if (x >= 0 && x < width_) row[x] = samples[i];
  }
}

// RGBA input is stored as BGR with alpha dropped. The range is clipped to the picture: x0 = -2,
// count 5, width 2 give first 2 and last min(5, 4) = 4, so i = 2 and 3 write x = 0 and 1.
void BmpPicture::WriteRowRgba(int y, int x0, int count, const std::uint8_t* rgba) {
  if (readMode_ || channels_ != 3) return;
  std::uint8_t* row = inMemory_ ? (y >= 0 && y < height_ ? rows_ + static_cast<size_t>(stride_) * static_cast<size_t>(y) : nullptr)
                                : FileRowForWrite(y);
  if (row == nullptr) return;
  const int first = x0 < 0 ? -x0 : 0;
  const int last = std::min(count, width_ - x0);
  for (int i = first; i < last; ++i) {
    std::uint8_t* o = row + static_cast<size_t>(x0 + i) * 3;
    const std::uint8_t* s = rgba + static_cast<size_t>(i) * 4;
    o[0] = s[2];
    o[1] = s[1];
    o[2] = s[0];
  }
}

// Applies only to one-channel pictures. Rows or columns outside the picture read as 0.
void BmpPicture::ReadRow(int y, int x0, int count, std::uint8_t* samples) {
  if (!readMode_ || channels_ != 1) return;
  const std::uint8_t* row = RowData(y);
  for (int i = 0; i < count; ++i) {
    const int x = x0 + i;
    samples[i] = (row != nullptr && x >= 0 && x < width_) ? row[x] : 0;
  }
}

// Pixels outside the picture come out as opaque black. Direct depths are swapped from stored BGR
// order; palette depths go through `palette_`.
void BmpPicture::ReadRowRgba(int y, int x0, int count, std::uint8_t* rgba) {
  if (!readMode_ || channels_ != 3) return;
  const std::uint8_t* row = RowData(y);
  for (int i = 0; i < count; ++i) {
    const int x = x0 + i;
    std::uint8_t* o = rgba + static_cast<size_t>(i) * 4;
    if (row == nullptr || x < 0 || x >= width_) {
      o[0] = o[1] = o[2] = 0;
      o[3] = 255;
      continue;
    }
    std::uint32_t entry;
    switch (bitCount_) {
      case 24: {
        const std::uint8_t* p = row + static_cast<size_t>(x) * 3;
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        o[3] = 255;
        continue;
      }
      // The fourth stored byte is ignored and alpha is set to 255.
      case 32: {
        const std::uint8_t* p = row + static_cast<size_t>(x) * 4;
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        o[3] = 255;
        continue;
      }
      // Five bits each of red, green and blue from bit 10 down; bit 15 is ignored.
      case 16: {
        const std::uint16_t v = Get16(row + static_cast<size_t>(x) * 2);
        o[0] = kExpand5[(v >> 10) & 31];
        o[1] = kExpand5[(v >> 5) & 31];
        o[2] = kExpand5[v & 31];
        o[3] = 255;
        continue;
      }
      case 8: entry = palette_[row[x]]; break;
      // Packed depths keep the leftmost pixel in the high bits: at 4 bits, x = 3 reads the low
      // nibble of byte 1.
      case 4: entry = palette_[(row[x / 2] >> (4 * (1 - x % 2))) & 15]; break;
      case 2: entry = palette_[(row[x / 4] >> (2 * (3 - x % 4))) & 3]; break;
      case 1: entry = palette_[(row[x / 8] >> (7 - x % 8)) & 1]; break;
      default: entry = 0; break;
    }
    // Palette entries hold blue in the low byte, so red is bits 16–23; alpha is the 0xFF set when
    // the palette was read.
    o[0] = static_cast<std::uint8_t>(entry >> 16);
    o[1] = static_cast<std::uint8_t>(entry >> 8);
    o[2] = static_cast<std::uint8_t>(entry);
    o[3] = static_cast<std::uint8_t>(entry >> 24);
  }
}

}  // namespace KT::Resample
