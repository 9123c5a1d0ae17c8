/*
 * Decodes GIF files completely into memory and presents their images as read-only pictures.
 * DecodeGif walks the blocks with a bounds-checked Reader, carrying graphic-control values into
 * the next image or plain-text record. It decodes each image's LZW data into one palette index per
 * pixel, undoing interlacing as it goes. GifPicture loads a file or byte buffer and selects the
 * first image record. It uses one channel when the active colour table is all grey and three
 * otherwise. Row reads map screen coordinates into the current image and through its local or
 * global table; NextImage steps to later image records.
 */
#include "render/resample/gif_picture.h"

#include <cstdio>
#include <cstring>

#include "platform/file_system.h"

namespace KT::Resample {

namespace {

// GIF codes are at most 12 bits, so at most 4096 table entries; the stack bounds how long a single
// expanded code may be.
constexpr int kMaxCodes = 4096;
constexpr int kStackSize = 8192;

// A cursor over the file's bytes; every read is checked.
class Reader {
 public:
  Reader(const std::uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool Byte(int& v) {
    if (at_ >= size_) return false;
    v = bytes_[at_++];
    return true;
  }
  bool Word(int& v) {
    // Fails before reading when fewer than two bytes remain.
    if (size_ - at_ < 2 || at_ > size_) return false;
    v = bytes_[at_] | (bytes_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool Bytes(std::uint8_t* out, size_t n) {
    if (n > size_ - at_) return false;
    // An empty block gives no buffer to copy into (memcpy forbids null even
    // for no bytes).
    if (n == 0) return true;
    std::memcpy(out, bytes_ + at_, n);
    at_ += n;
    return true;
  }
  // Bytes not yet read; used by DecodeGif to bound an image's pixel count.
  size_t Left() const { return size_ - at_; }

 private:
  const std::uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
};

// Sub-blocks are length-prefixed and end with a zero-length block; a truncated chain fails.
bool SkipSubBlocks(Reader& r) {
  for (;;) {
    int n;
    if (!r.Byte(n)) return false;
    if (n == 0) return true;
    std::vector<std::uint8_t> skip(static_cast<size_t>(n));
    if (!r.Bytes(skip.data(), skip.size())) return false;
  }
}

// Data sub-blocks, collected in steps of 256 bytes.
bool CollectSubBlocks(Reader& r, std::vector<std::uint8_t>& data) {
  for (;;) {
    int n;
    if (!r.Byte(n)) return false;
    if (n == 0) return true;
    const size_t at = data.size();
    // Capacity grows in steps of 256: at 300 bytes, adding 100 reserves 512.
    if (data.capacity() < at + static_cast<size_t>(n)) data.reserve((at + static_cast<size_t>(n) + 255) / 256 * 256);
    data.resize(at + static_cast<size_t>(n));
    if (!r.Bytes(data.data() + at, static_cast<size_t>(n))) return false;
  }
}

// Codes least-significant bit first from the data sub-blocks.
class CodeReader {
 public:
  explicit CodeReader(Reader& r) : r_(r) {}
  // -1 when the sub-blocks end (block terminator) or on a short read.
  int Next(int width) {
    // Bytes are appended above the bits already held, so codes come out least-significant bit
    // first. At most 12 + 7 bits are ever held, which fits the 32-bit buffer.
    while (bits_ < width) {
      if (left_ == 0) {
        if (ended_) return -1;
        int n;
        if (!r_.Byte(n)) {
          failed_ = true;
          return -1;
        }
        if (n == 0) {
          ended_ = true;
          return -1;
        }
        left_ = n;
      }
      int b;
      if (!r_.Byte(b)) {
        failed_ = true;
        return -1;
      }
      --left_;
      buffer_ |= static_cast<std::uint32_t>(b) << bits_;
      bits_ += 8;
    }
    // Takes the low `width` bits, e.g. a mask of 511 for 9-bit codes.
    const int code = static_cast<int>(buffer_ & ((1u << width) - 1));
    buffer_ >>= width;
    bits_ -= width;
    return code;
  }
  // Skips what is left of the image's data sub-blocks.
  bool Finish() {
    if (failed_) return false;
    if (ended_) return true;
    if (left_ > 0) {
      std::vector<std::uint8_t> skip(static_cast<size_t>(left_));
      if (!r_.Bytes(skip.data(), skip.size())) return false;
      left_ = 0;
    }
    return SkipSubBlocks(r_);
  }
  bool Failed() const { return failed_; }

 private:
  Reader& r_;
  std::uint32_t buffer_ = 0;
  int bits_ = 0;
  int left_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// Row of the n-th stored row of an interlaced image (the four passes).
int InterlacedRow(int n, int height) {
  const int starts[4] = {0, 4, 2, 1};
  const int steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows = starts[pass] < height ? (height - starts[pass] + steps[pass] - 1) / steps[pass] : 0;
    if (n < rows) return starts[pass] + n * steps[pass];
    n -= rows;
  }
  return -1;
}

// The first byte is the minimum code size s, limited to 1..11. For s = 8: clear is 256, end is
// 257, new codes start at 258, and codes start 9 bits wide. Decoding stops at the end code or when
// the data runs out. Failure is reported only for invalid codes or a truncated file.
bool DecodeLzw(Reader& r, GifRecord& image) {
  int s;
  if (!r.Byte(s)) return false;
  if (s < 1 || s > 11) return false;
  const int clear = 1 << s;
  const int end = clear + 1;
  std::vector<std::int16_t> prefix(kMaxCodes, 0);
  std::vector<std::uint8_t> suffix(kMaxCodes, 0);
  for (int i = 0; i < clear; ++i) suffix[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> stack(kStackSize);
  int width = s + 1;
  int available = clear + 2;
  int old = -1;
  int first = 0;
  const size_t total = image.pixels.size();
  size_t written = 0;
  const int w = image.width;
  // Places indexes in stored order, mapping interlaced rows to their display rows; indexes beyond
  // the image's area are dropped.
  auto put = [&](std::uint8_t index) {
    if (written >= total) return;
    const int row = static_cast<int>(written / static_cast<size_t>(w));
    const int column = static_cast<int>(written % static_cast<size_t>(w));
    const int y = image.interlaced ? InterlacedRow(row, image.height) : row;
    if (y >= 0) image.pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(column)] = index;
    ++written;
  };
  CodeReader codes(r);
  for (;;) {
    int code = codes.Next(width);
    if (code < 0) break;  // the data ended without an end code
    // A clear code resets the code width and the table size, and makes the next code a literal.
    if (code == clear) {
      width = s + 1;
      available = clear + 2;
      old = -1;
      continue;
    }
    if (code == end) break;
    // The first code after a start or clear must be a literal colour index.
    if (old < 0) {
      if (code >= clear) return false;
      put(suffix[static_cast<size_t>(code)]);
      old = first = code;
      continue;
    }
    const int in = code;
    int depth = 0;
    if (code > available) return false;
    // A code equal to the next free slot stands for the previous string plus that string's first
    // index.
    if (code == available) {
      stack[static_cast<size_t>(depth++)] = static_cast<std::uint8_t>(first);
      code = old;
    }
    // Walks the prefix chain pushing suffixes, so the string comes off the stack in order. A chain
    // longer than the stack, or a link to a code not yet defined, fails.
    while (code >= clear) {
      if (depth >= kStackSize || code >= available) return false;  // a chain that loops
      stack[static_cast<size_t>(depth++)] = suffix[static_cast<size_t>(code)];
      code = prefix[static_cast<size_t>(code)];
    }
    first = suffix[static_cast<size_t>(code)];
    if (depth >= kStackSize) return false;
    stack[static_cast<size_t>(depth++)] = static_cast<std::uint8_t>(first);
    // Adds previous string + first index of this one. The width grows once the next free code
    // reaches 2^width, capped at 12 bits. With a full table no entries are added until a clear
    // code.
    if (available < kMaxCodes) {
      prefix[static_cast<size_t>(available)] = static_cast<std::int16_t>(old);
      suffix[static_cast<size_t>(available)] = static_cast<std::uint8_t>(first);
      ++available;
      if (available >= (1 << width) && width < 12) ++width;
    }
    old = in;
    while (depth > 0) put(stack[static_cast<size_t>(--depth)]);
  }
  // Skips any data left after the end code and reports a truncated stream.
  return codes.Finish();
}

// Three bytes (RGB) per entry.
bool ReadColorTable(Reader& r, size_t entries, std::vector<std::uint8_t>& table) {
  table.resize(entries * 3);
  return r.Bytes(table.data(), table.size());
}

}  // namespace

// Fails on a bad signature, a truncated block, an unknown block type or a missing trailer; on
// success `gif` holds every image, comment and text record in file order.
bool DecodeGif(const std::uint8_t* bytes, size_t size, GifFile& gif) {
  Reader r(bytes, size);
  std::uint8_t header[6];
  if (!r.Bytes(header, 6)) return false;
  if (std::memcmp(header, "GIF87a", 6) != 0 && std::memcmp(header, "GIF89a", 6) != 0) return false;
  int packed, background, aspect;
  if (!r.Word(gif.screenWidth) || !r.Word(gif.screenHeight) || !r.Byte(packed) || !r.Byte(background) ||
      !r.Byte(aspect)) {
    return false;
  }
  // Packed screen byte: bit 7 marks a global table, bits 4–6 give the colour resolution minus one,
  // and bits 0–2 give n for 2 << n entries (n = 7 gives 256).
  gif.colorResolution = ((packed >> 4) & 7) + 1;
  gif.aspect = aspect;
  if ((packed & 0x80) != 0) {
    if (!ReadColorTable(r, static_cast<size_t>(2) << (packed & 7), gif.colorTable)) return false;
    gif.background = background;
  } else {
    // -1 marks that no global table, and so no background index, exists.
    gif.background = -1;
  }
  GifRecord control;  // graphic-control values for the next record
  // The pixels the file's bytes can code at most, shared by all its images:
  // each image is bounded by the bytes left after its header, and all of
  // them together by the whole file, so that many small images cannot each
  // claim the budget of the file again.
  std::uint64_t budget = static_cast<std::uint64_t>(size) * 4 * kMaxCodes;
  for (;;) {
    int block;
    if (!r.Byte(block)) return false;  // no trailer
    // 0x3B is the trailer, 0x21 starts an extension, and 0x2C starts an image descriptor.
    if (block == 0x3B) return true;
    if (block == 0x21) {
      int label;
      if (!r.Byte(label)) return false;
      // Graphic control: bit 0 flags a transparent index, bit 1 user input, bits 2–4 disposal, and
      // the delay is little-endian. The values wait in `control` until the next image or text
      // record.
      if (label == 0xF9) {
        int n;
        if (!r.Byte(n)) return false;
        std::vector<std::uint8_t> sub(static_cast<size_t>(n));
        if (!r.Bytes(sub.data(), sub.size())) return false;
        if (n >= 4) {
          control.userInput = (sub[0] >> 1) & 1;
          control.disposal = (sub[0] >> 2) & 7;
          control.delay = sub[1] | (sub[2] << 8);
          if ((sub[0] & 1) != 0) control.transparent = sub[3];
        }
        // A zero size was itself the terminator, so nothing is left to skip.
        if (n > 0 && !SkipSubBlocks(r)) return false;
      } else if (label == 0xFE || label == 0x01) {
        GifRecord record = control;
        record.kind = label == 0xFE ? GifRecord::kComment : GifRecord::kPlainText;
        if (label == 0x01) {
          int n;
          if (!r.Byte(n)) return false;
          std::vector<std::uint8_t> sub(static_cast<size_t>(n));
          if (!r.Bytes(sub.data(), sub.size())) return false;
          if (n >= 12) {
            record.left = sub[0] | (sub[1] << 8);
            record.top = sub[2] | (sub[3] << 8);
            record.width = sub[4] | (sub[5] << 8);
            record.height = sub[6] | (sub[7] << 8);
            record.cellWidth = sub[8];
            record.cellHeight = sub[9];
            record.foreground = sub[10];
            record.background = sub[11];
          }
          // A zero-length header block was the terminator, so the record has no data sub-blocks to
          // collect.
          if (n == 0) {
            gif.records.push_back(std::move(record));
            control = GifRecord();
            continue;
          }
        }
        if (!CollectSubBlocks(r, record.data)) return false;
        gif.records.push_back(std::move(record));
        // Comments keep the pending control values for the next record; text and images reset
        // them.
        if (label == 0x01) control = GifRecord();  // text consumes the control values
      } else {
        // Other extensions, such as application blocks, are skipped.
        if (!SkipSubBlocks(r)) return false;
      }
    } else if (block == 0x2C) {
      GifRecord image = control;
      image.kind = GifRecord::kImage;
      int imagePacked;
      if (!r.Word(image.left) || !r.Word(image.top) || !r.Word(image.width) || !r.Word(image.height) ||
          !r.Byte(imagePacked)) {
        return false;
      }
      // A local table holds 2^(n+1) entries, n being the low three bits.
      if ((imagePacked & 0x80) != 0 &&
          !ReadColorTable(r, static_cast<size_t>(1) << ((imagePacked & 7) + 1), image.colorTable)) {
        return false;
      }
      image.interlaced = (imagePacked & 0x40) != 0;
      // A code of at least 2 bits gives at most 4096 indexes, so the data
      // left bounds the rectangle that can be filled: larger claims are
      // refused before the pixels are allocated.
      const std::uint64_t area = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
      // With 100 bytes left an image may claim at most 100 × 4 × 4096 = 1,638,400 pixels. The
      // shared budget then shrinks by each accepted area.
      if (area > static_cast<std::uint64_t>(r.Left()) * 4 * kMaxCodes || area > budget) return false;
      budget -= area;
      image.pixels.assign(static_cast<size_t>(area), 0);
      // An image with no area still carries a code-size byte and sub-blocks, which are skipped.
      if (image.width > 0 && image.height > 0) {
        if (!DecodeLzw(r, image)) return false;
      } else {
        int s;
        if (!r.Byte(s) || !SkipSubBlocks(r)) return false;
      }
      gif.records.push_back(std::move(image));
      control = GifRecord();
    } else {
      return false;
    }
  }
}

// Only reading is supported. "-.gif" reads standard input, which is left open. The whole file is
// read and closed before decoding.
bool GifPicture::OpenFile(const char* name, const char* mode) {
  const std::string fileName = name != nullptr ? name : "";
  if (std::strcmp(mode, "r") != 0) {
    std::fprintf(stderr, "?GIF output not supported.\n");
    return false;
  }
  // A named file is opened as every reader opens one: a FIFO, socket or
  // device is refused at once, by the opened descriptor.
  std::FILE* file = fileName == "-.gif" ? std::freopen(nullptr, "rb", stdin)
                                        : Platform::OpenNativeFile(fileName, Platform::FileMode::kRead);
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot open.\n", fileName.c_str());
    return false;
  }
  std::vector<std::uint8_t> bytes;
  const bool readError = !ReadPictureFile(file, bytes);
  if (file != stdin) std::fclose(file);
  if (readError) {
    std::fprintf(stderr, "%s: read error.\n", fileName.c_str());
    return false;
  }
  return OpenBytes(bytes.data(), bytes.size(), fileName.c_str());
}

// Clears the previous decode first, so a failed open leaves no images behind.
bool GifPicture::OpenBytes(const std::uint8_t* bytes, size_t size, const char* name) {
  gif_ = GifFile();
  if (!DecodeGif(bytes, size, gif_)) {
    std::fprintf(stderr, "%s: bad GIF file.\n", name);
    return false;
  }
  return Start(name);
}

// Comment and text records are passed over; a file without any image fails.
bool GifPicture::Start(const char* name) {
  current_ = -1;
  for (size_t i = 0; i < gif_.records.size(); ++i) {
    if (gif_.records[i].kind == GifRecord::kImage) {
      current_ = static_cast<int>(i);
      break;
    }
  }
  if (current_ < 0) {
    std::fprintf(stderr, "%s: no image in GIF file.\n", name);
    return false;
  }
  ChooseChannels();
  return true;
}

const GifRecord* GifPicture::GetCurrentImage() const {
  return current_ >= 0 ? &gif_.records[static_cast<size_t>(current_)] : nullptr;
}

// Uses the image's local table if it has one, else the global table. An empty table counts as grey
// and gives one channel.
void GifPicture::ChooseChannels() {
  const GifRecord* image = GetCurrentImage();
  const std::vector<std::uint8_t>& table =
      image != nullptr && !image->colorTable.empty() ? image->colorTable : gif_.colorTable;
  bool grey = true;
  for (size_t i = 0; i + 2 < table.size(); i += 3) {
    if (table[i] != table[i + 1] || table[i] != table[i + 2]) grey = false;
  }
  channels_ = grey ? 1 : 3;
}

// Reports the logical screen, not the current image's rectangle; image offsets are applied per
// pixel in ColorAt.
void GifPicture::GetWindow(int& x0, int& y0, int& width, int& height) const {
  x0 = 0;
  y0 = 0;
  width = gif_.screenWidth;
  height = gif_.screenHeight;
}

void GifPicture::WritePixel(int, int, int) { std::fprintf(stderr, "?gif_write_pixel\n"); }
void GifPicture::WritePixelRgba(int, int, const std::uint8_t*) { std::fprintf(stderr, "?gif_write_pixel_rgba\n"); }
void GifPicture::WriteRow(int, int, int, const std::uint8_t*) { std::fprintf(stderr, "?GIF output not supported.\n"); }
void GifPicture::WriteRowRgba(int, int, int, const std::uint8_t*) {
  std::fprintf(stderr, "?GIF output not supported.\n");
}
int GifPicture::ReadPixel(int, int) {
  std::fprintf(stderr, "?gif_read_pixel\n");
  return 0;
}
void GifPicture::ReadPixelRgba(int, int, std::uint8_t*) { std::fprintf(stderr, "?gif_read_pixel_rgba\n"); }

// Coordinates are screen positions. Pixels outside the image, or indexes past the end of the
// table, give false.
bool GifPicture::ColorAt(int x, int y, const std::uint8_t*& rgb) const {
  const GifRecord* image = GetCurrentImage();
  if (image == nullptr) return false;
  const int ix = x - image->left;
  const int iy = y - image->top;
  if (ix < 0 || iy < 0 || ix >= image->width || iy >= image->height) return false;
  const std::vector<std::uint8_t>& table = !image->colorTable.empty() ? image->colorTable : gif_.colorTable;
  const size_t index = image->pixels[static_cast<size_t>(iy) * static_cast<size_t>(image->width) + static_cast<size_t>(ix)];
  if (index * 3 + 2 >= table.size()) return false;
  rgb = &table[index * 3];
  return true;
}

// Applies only to grey pictures, where the red component equals the others; pixels without a
// colour read as 0.
void GifPicture::ReadRow(int y, int x0, int count, std::uint8_t* samples) {
  if (channels_ != 1) return;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* rgb = nullptr;
    samples[i] = ColorAt(x0 + i, y, rgb) ? rgb[0] : 0;
  }
}

// Applies only to three-channel pictures; pixels without a colour come out black in the first
// three bytes.
void GifPicture::ReadRowRgba(int y, int x0, int count, std::uint8_t* rgba) {
  if (channels_ != 3) return;
  for (int i = 0; i < count; ++i) {
    std::uint8_t* o = rgba + static_cast<size_t>(i) * 4;
    const std::uint8_t* rgb = nullptr;
    if (ColorAt(x0 + i, y, rgb)) {
      o[0] = rgb[0];
      o[1] = rgb[1];
      o[2] = rgb[2];
    } else {
      o[0] = o[1] = o[2] = 0;
    }
  }
}

// Searches after the current record; when none follows, the current image and channel count are
// left as they were.
bool GifPicture::NextImage() {
  for (size_t i = static_cast<size_t>(current_ + 1); i < gif_.records.size(); ++i) {
    if (gif_.records[i].kind == GifRecord::kImage) {
      current_ = static_cast<int>(i);
      ChooseChannels();
      return true;
    }
  }
  return false;
}

}  // namespace KT::Resample
