#include "platform/imaging/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/debug_output.h"

namespace KT::Imaging {

namespace {

// Huffman-coded data spends at least one bit on every 8 x 8 block of every
// component, so no JPEG codes more than 512 pixels a byte. Twice that is
// admitted; the frame header's size is checked against it before the
// library allocates anything for the pixels (a progressive file makes it
// hold every coefficient of the image).
constexpr std::uint64_t kPixelsPerByte = 1024;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void OnError(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  info->err->format_message(info, message);
  Platform::OutputDebugText(std::string("jpeg: ") + message);
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
  if (level < 0) {
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    Platform::OutputDebugText(std::string("jpeg warning: ") + message);
  }
}

struct ReadState {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  std::vector<std::uint8_t> row;
  bool created = false;
  ~ReadState() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// Where the decoded rows go: `place(width, height)` makes room for them
// and answers the rows (null: no memory), which the decode then fills
// completely, the bytes past each row's pixels included.
struct RowTarget {
  std::uint8_t* first = nullptr;
  std::size_t stride = 0;
  int pixelBytes = 4;
  bool bgr = false;
};

template <typename Place>
bool ReadImage(ReadState& s, const std::uint8_t* bytes, std::size_t size, RgbaPixels& image, RowTarget& target,
               Place&& place) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_decompress(&s.info);
  s.created = true;
  jpeg_mem_src(&s.info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&s.info, TRUE);
  const JDIMENSION width = s.info.image_width;
  const JDIMENSION height = s.info.image_height;
  if (width < 1 || height < 1 || width > static_cast<JDIMENSION>(kMaxImageSide) ||
      height > static_cast<JDIMENSION>(kMaxImageSide) ||
      static_cast<std::uint64_t>(width) * height > static_cast<std::uint64_t>(size) * kPixelsPerByte) {
    Platform::OutputDebugText("jpeg: image size " + std::to_string(width) + " x " + std::to_string(height) + " refused");
    return false;
  }
  const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
  // Colour images are decoded by the library straight into the rows in the
  // order and width asked for; CMYK ones go through a row of their own.
  const bool four = target.pixelBytes == 4;
  s.info.out_color_space =
      cmyk ? JCS_CMYK : (target.bgr ? (four ? JCS_EXT_BGRA : JCS_EXT_BGR) : (four ? JCS_EXT_RGBA : JCS_EXT_RGB));
  jpeg_start_decompress(&s.info);
  const int components = s.info.output_components;
  if (cmyk) s.row.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(components));
  if (!place(width, height)) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(target.pixelBytes);
  const int red = target.bgr ? 2 : 0;
  while (s.info.output_scanline < height) {
    const JDIMENSION y = s.info.output_scanline;
    std::uint8_t* out = target.first + static_cast<std::size_t>(y) * target.stride;
    std::memset(out + rowBytes, 0, target.stride - rowBytes);
    JSAMPROW rows[1] = {cmyk ? s.row.data() : out};
    if (jpeg_read_scanlines(&s.info, rows, 1) != 1) return false;
    if (!cmyk) continue;
    for (JDIMENSION x = 0; x < width; ++x, out += target.pixelBytes) {
      const std::uint8_t* p = &s.row[static_cast<std::size_t>(x) * static_cast<std::size_t>(components)];
      // Adobe files store inverted CMYK: the channels are already
      // "amount of white", so R = C x K / 255 and so on.
      out[red] = static_cast<std::uint8_t>(p[0] * p[3] / 255);
      out[1] = static_cast<std::uint8_t>(p[1] * p[3] / 255);
      out[2 - red] = static_cast<std::uint8_t>(p[2] * p[3] / 255);
      if (four) out[3] = 255;
    }
  }
  jpeg_finish_decompress(&s.info);
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.matte = false;
  image.indexed = false;
  if (s.info.saw_JFIF_marker && (s.info.density_unit == 1 || s.info.density_unit == 2)) {
    image.resolutionUnits = s.info.density_unit == 1 ? kResolutionPerInch : kResolutionPerCentimetre;
    image.xResolution = s.info.X_density;
    image.yResolution = s.info.Y_density;
  } else {
    image.resolutionUnits = kResolutionUndefined;
    image.xResolution = image.yResolution = 0;
  }
  return true;
}

void SetErrorHandlers(ErrorManager& errors, jpeg_error_mgr*& err) {
  err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = OnMessage;
}

// The library's output goes into one block sized up front for the whole
// file, taken unset from the large-block allocator: its pages are touched
// once, by the coder, and the block is handed to the caller as it is.
// Only a file larger than the block's first size (more than three bytes a
// pixel) moves it to a block twice the size.
struct BlockDestination {
  jpeg_destination_mgr base{};
  KT::LargeBlock<std::uint8_t> block;
  std::size_t capacity = 0;
  std::size_t length = 0;
};

// The bytes of a file of `width` x `height` pixels at most three bytes a
// pixel, with room for its markers and tables.
std::size_t FirstDestinationSize(const PixelRows& rows) {
  constexpr std::size_t kMarkerRoom = 4096;
  return static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.height) * 3 + kMarkerRoom;
}

BlockDestination& DestinationOf(j_compress_ptr info) { return *reinterpret_cast<BlockDestination*>(info->dest); }

void StartDestination(j_compress_ptr info) {
  BlockDestination& d = DestinationOf(info);
  d.base.next_output_byte = d.block.get();
  d.base.free_in_buffer = d.capacity;
}

// The block is full: the library wants room for more.
boolean GrowDestination(j_compress_ptr info) {
  BlockDestination& d = DestinationOf(info);
  const std::size_t capacity = d.capacity <= std::numeric_limits<std::size_t>::max() / 2 ? d.capacity * 2 : 0;
  KT::LargeBlock<std::uint8_t> grown = capacity != 0 ? KT::NewUnsetBlock<std::uint8_t>(capacity) : nullptr;
  if (grown == nullptr) {
    info->err->msg_code = JERR_OUT_OF_MEMORY;
    info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    return FALSE;
  }
  std::memcpy(grown.get(), d.block.get(), d.capacity);
  d.block = std::move(grown);
  d.base.next_output_byte = d.block.get() + d.capacity;
  d.base.free_in_buffer = capacity - d.capacity;
  d.capacity = capacity;
  return TRUE;
}

void EndDestination(j_compress_ptr info) {
  BlockDestination& d = DestinationOf(info);
  d.length = d.capacity - d.base.free_in_buffer;
}

struct WriteState {
  jpeg_compress_struct info{};
  ErrorManager errors{};
  BlockDestination destination;
  bool created = false;
  ~WriteState() {
    if (created) jpeg_destroy_compress(&info);
  }
};

// Compresses the rows into `s.destination`.
bool WriteImage(WriteState& s, const PixelRows& image, int quality, int resolutionUnits, double xResolution,
                double yResolution) {
  BlockDestination& d = s.destination;
  d.capacity = FirstDestinationSize(image);
  d.block = KT::NewUnsetBlock<std::uint8_t>(d.capacity);
  if (d.block == nullptr) {
    // No room for the whole size at once: start small and grow.
    constexpr std::size_t kSmallStart = std::size_t{64} << 10;
    d.capacity = kSmallStart;
    d.block = KT::NewUnsetBlock<std::uint8_t>(d.capacity);
    if (d.block == nullptr) return false;
  }
  d.base.init_destination = StartDestination;
  d.base.empty_output_buffer = GrowDestination;
  d.base.term_destination = EndDestination;
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_compress(&s.info);
  s.created = true;
  s.info.dest = &d.base;
  s.info.image_width = static_cast<JDIMENSION>(image.width);
  s.info.image_height = static_cast<JDIMENSION>(image.height);
  // The rows go to the library as they are; it skips a fourth byte.
  const bool four = image.pixelBytes == 4;
  s.info.input_components = image.pixelBytes;
  s.info.in_color_space = image.bgr ? (four ? JCS_EXT_BGRX : JCS_EXT_BGR) : (four ? JCS_EXT_RGBX : JCS_EXT_RGB);
  jpeg_set_defaults(&s.info);
  jpeg_set_quality(&s.info, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  if (resolutionUnits != kResolutionUndefined) {
    auto density = [](double v) {
      return static_cast<UINT16>(v >= 0 && v <= 65535 ? static_cast<int>(v + 0.5) : 0);
    };
    s.info.density_unit = resolutionUnits == kResolutionPerInch ? 1 : 2;
    s.info.X_density = density(xResolution);
    s.info.Y_density = density(yResolution);
  }
  jpeg_start_compress(&s.info, TRUE);
  // The library takes non-const rows but only reads them when writing.
  auto* pixels = const_cast<std::uint8_t*>(image.first);
  while (s.info.next_scanline < s.info.image_height) {
    JSAMPROW rows[1] = {pixels + static_cast<std::size_t>(s.info.next_scanline) * image.stride};
    jpeg_write_scanlines(&s.info, rows, 1);
  }
  jpeg_finish_compress(&s.info);
  return true;
}

bool EncodableRows(const PixelRows& rows) {
  return rows.first != nullptr && rows.width >= 1 && rows.height >= 1 && rows.width <= 65500 &&
         rows.height <= 65500 && (rows.pixelBytes == 3 || rows.pixelBytes == 4) &&
         rows.stride >= static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.pixelBytes);
}

}  // namespace

bool DecodeJpeg(const std::uint8_t* bytes, std::size_t size, RgbaPixels& image) {
  if (bytes == nullptr || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  ReadState s;
  SetErrorHandlers(s.errors, s.info.err);
  std::vector<std::uint8_t> rgba = std::move(image.rgba);  // its capacity serves again
  RowTarget target;
  target.bgr = image.bgr;
  const bool ok = ReadImage(s, bytes, size, image, target, [&](JDIMENSION width, JDIMENSION height) {
    rgba.clear();
    rgba.resize(static_cast<std::size_t>(width) * height * 4);
    target.first = rgba.data();
    target.stride = static_cast<std::size_t>(width) * 4;
    return true;
  });
  image.rgba = std::move(rgba);
  return ok;
}

bool DecodeJpegBgr(const std::uint8_t* bytes, std::size_t size, RgbaPixels& image, KT::LargeBlock<std::uint8_t>& rows,
                   std::size_t& capacity, std::size_t& stride) {
  stride = 0;
  if (bytes == nullptr || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  ReadState s;
  SetErrorHandlers(s.errors, s.info.err);
  RowTarget target;
  target.bgr = true;
  target.pixelBytes = 3;
  const bool ok = ReadImage(s, bytes, size, image, target, [&](JDIMENSION width, JDIMENSION height) {
    target.stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    const std::size_t bytes = target.stride * height;
    if (rows == nullptr || capacity < bytes || capacity / 2 > bytes) {
      rows = KT::NewUnsetBlock<std::uint8_t>(bytes);
      capacity = rows != nullptr ? bytes : 0;
    }
    target.first = rows.get();
    return target.first != nullptr;
  });
  if (!ok) return false;
  stride = target.stride;
  return true;
}

bool EncodeJpeg(const RgbaPixels& image, int quality, std::vector<std::uint8_t>& out) {
  if (image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return false;
  }
  PixelRows rows;
  rows.first = image.rgba.data();
  rows.stride = static_cast<std::size_t>(image.width) * 4;
  rows.bgr = image.bgr;
  rows.width = image.width;
  rows.height = image.height;
  if (!EncodableRows(rows)) return false;
  WriteState s;
  SetErrorHandlers(s.errors, s.info.err);
  if (!WriteImage(s, rows, quality, image.resolutionUnits, image.xResolution, image.yResolution)) return false;
  const std::uint8_t* bytes = s.destination.block.get();
  out.assign(bytes, bytes + s.destination.length);
  return true;
}

std::uint8_t* EncodeJpegRows(const PixelRows& rows, int quality, int resolutionUnits, double xResolution,
                             double yResolution, std::size_t* length) {
  if (length == nullptr) return nullptr;
  *length = 0;
  if (!EncodableRows(rows)) return nullptr;
  WriteState s;
  SetErrorHandlers(s.errors, s.info.err);
  if (!WriteImage(s, rows, quality, resolutionUnits, xResolution, yResolution) || s.destination.length == 0) {
    return nullptr;
  }
  // The block the library wrote into goes to the caller as it is.
  *length = s.destination.length;
  return s.destination.block.release();
}

}  // namespace KT::Imaging
