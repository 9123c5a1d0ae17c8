/*
 * Bridges an IMGRT-style interface to the codecs of this folder: blobs are recognised by signature
 * and decoded into RgbaPixels, which are moved into Image records (a linked list for GIF frames),
 * and encoding lends an image's pixels to the matching encoder and takes them back. Pixel buffers
 * are recycled: new ones come from Imaging::TakeSpareBlock, and buffers of destroyed images,
 * failed decodes and finished encodes go back through KeepSpareBlock. FindStoredRows and
 * RowsToBlob are side paths that locate or encode pixel rows where they lie without building an
 * Image. Channel maps of up to four letters from R, G, B, A drive GetPixels, CreateImage and
 * RowsToBlob.
 */
#include "platform/imaging/imgrt.h"

#include <stb_image_resize.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/imaging/bmp_codec.h"
#include "platform/imaging/gif_codec.h"
#include "platform/imaging/jpeg_codec.h"
#include "platform/imaging/png_codec.h"
#include "platform/imaging/tga_codec.h"
#include "platform/imaging/tiff_codec.h"

namespace KT::Imgrt {

namespace {

using Imaging::RgbaPixels;

// The JPEG quality used when the info gives 0 or less; also what GetImageInfo sets.
constexpr int kDefaultQuality = 75;

// Signature checks for formats whose codecs offer none here: "BM" for BMP, FF D8 FF for JPEG.
bool IsBmp(const std::uint8_t* b, std::size_t n) { return n >= 2 && b[0] == 'B' && b[1] == 'M'; }
bool IsJpeg(const std::uint8_t* b, std::size_t n) { return n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

// Moves the decoded pixels into a new Image; format and frame fields are left for the caller. Null
// when the allocation fails.
Image* FromPixels(RgbaPixels&& p) {
  auto* image = new (std::nothrow) Image;
  if (image == nullptr) return nullptr;
  image->columns = p.width;
  image->rows = p.height;
  image->matte = p.matte;
  image->units = static_cast<ResolutionType>(p.resolutionUnits);
  image->xResolution = p.xResolution;
  image->yResolution = p.yResolution;
  image->rgba = std::move(p.rgba);
  return image;
}

// Consumes the animation, appending one Image per frame through a pointer to the last `next`; if
// any allocation fails, the images built so far are released and null is returned.
Image* FramesToImages(Imaging::GifAnimation&& animation) {
  Image* first = nullptr;
  Image** link = &first;
  for (Imaging::GifFrame& frame : animation.frames) {
    Image* image = FromPixels(std::move(frame.image));
    if (image == nullptr) {
      DestroyImages(first);
      return nullptr;
    }
    image->delay = frame.delay;
    image->pageX = frame.left;
    image->pageY = frame.top;
    image->dispose = frame.disposal;
    // Every frame carries the same logical-screen background.
    std::memcpy(image->background, animation.background, 3);
    std::strcpy(image->format, "GIF");
    *link = image;
    link = &image->next;
  }
  return first;
}

// The channel index (0 R, 1 G, 2 B, 3 A) of each letter of a map, or false
// for an empty map, one longer than 4 or an unknown letter.
bool ParseMap(const char* map, int channels[4], int& count) {
  // For "BGRA" this gives channels {2, 1, 0, 3} and count 4; a fifth letter fails at the count
  // check before it is read.
  if (map == nullptr) return false;
  count = 0;
  for (const char* c = map; *c != 0; ++c) {
    if (count == 4) return false;
    switch (*c) {
      case 'R': channels[count++] = 0; break;
      case 'G': channels[count++] = 1; break;
      case 'B': channels[count++] = 2; break;
      case 'A': channels[count++] = 3; break;
      default: return false;
    }
  }
  return count > 0;
}

// Formats are matched exactly and case-sensitively; an unknown name fails. Alpha is written only
// for a matte image.
bool EncodeAs(std::string_view format, const ImageInfo* info, const RgbaPixels& p, std::vector<std::uint8_t>& out) {
  if (format == "BMP") return Imaging::EncodeBmp(p, p.matte, out);
  if (format == "JPEG" || format == "JPG") {
    // Quality 0 or less falls back to 75 and anything above 100 is cut to 100.
    const int quality = info != nullptr && info->quality > 0 ? info->quality : kDefaultQuality;
    return Imaging::EncodeJpeg(p, quality > 100 ? 100 : quality, out);
  }
  if (format == "PNG" || format == "MNG") return Imaging::EncodePng(p, p.matte, out);
  if (format == "TGA") return Imaging::EncodeTga(p, p.matte, out);
  if (format == "GIF") return Imaging::EncodeGif(p, p.matte, out);
  if (format == "TIFF" || format == "TIF") return Imaging::EncodeTiff(p, p.matte, out);
  return false;
}

// The encoders read RgbaPixels: the image's pixels are lent to them and
// given back, so the image ends as it was (every image is made non-const
// by this library).
bool Encode(std::string_view format, const ImageInfo* info, const Image& image, std::vector<std::uint8_t>& out) {
  // The pixels move out and back rather than being copied; RgbaPixels fields not set here keep
  // their defaults.
  Image& lent = const_cast<Image&>(image);
  RgbaPixels p;
  p.width = image.columns;
  p.height = image.rows;
  p.matte = image.matte;
  p.resolutionUnits = image.units;
  p.xResolution = image.xResolution;
  p.yResolution = image.yResolution;
  p.rgba = std::move(lent.rgba);
  const bool ok = EncodeAs(format, info, p, out);
  // Given back whether or not the encoder succeeded.
  lent.rgba = std::move(p.rgba);
  return ok;
}

}  // namespace

// A zero size gives null rather than a zero-length block; calloc makes the block zero-filled.
void* AllocateMemory(std::size_t size) { return size == 0 ? nullptr : std::calloc(1, size); }
void FreeMemory(void* block) { std::free(block); }

void GetImageInfo(ImageInfo* info) {
  if (info == nullptr) return;
  // Zeroing leaves the format empty and the options 0 before the quality default is set.
  std::memset(info, 0, sizeof *info);
  info->quality = kDefaultQuality;
}

// Info records come from AllocateMemory, so FreeMemory releases them.
void DestroyImageInfo(ImageInfo* info) { FreeMemory(info); }

namespace {

// The codec chosen for a blob; kNone means no decoder applies.
enum class BlobKind { kNone, kGif, kPng, kJpeg, kTiff, kBmp, kTga };

// The codec of a blob: by signature, else TGA when the info names it.
BlobKind Recognise(std::string_view format, const std::uint8_t* bytes, std::size_t length) {
  // Signatures are checked first and win over the info's name: a blob starting with "BM" is read
  // as BMP even when the info says "TGA".
  if (Imaging::IsGif(bytes, length)) return BlobKind::kGif;
  if (Imaging::IsPng(bytes, length)) return BlobKind::kPng;
  if (IsJpeg(bytes, length)) return BlobKind::kJpeg;
  if (Imaging::IsTiff(bytes, length)) return BlobKind::kTiff;
  if (IsBmp(bytes, length)) return BlobKind::kBmp;
  if (format == "TGA") return BlobKind::kTga;
  return BlobKind::kNone;
}

std::string_view FormatOf(const ImageInfo& info) {
  // strnlen caps the name at kMaxFormatName characters even when the array holds no terminating 0.
  return std::string_view(info.format, strnlen(info.format, kMaxFormatName));
}

}  // namespace

Image* BlobToImage(const ImageInfo* info, const void* blob, std::size_t length) {
  if (info == nullptr || blob == nullptr || length == 0) return nullptr;
  const auto* bytes = static_cast<const std::uint8_t*>(blob);
  const BlobKind kind = Recognise(FormatOf(*info), bytes, length);
  // GIF alone yields a list of images, so it bypasses the single-buffer path below.
  if (kind == BlobKind::kGif) {
    Imaging::GifAnimation animation;
    return Imaging::DecodeGif(bytes, length, animation) ? FramesToImages(std::move(animation)) : nullptr;
  }
  RgbaPixels p;
  // The decoder fills a recycled buffer; on failure it returns to the spare pool.
  p.rgba = Imaging::TakeSpareBlock();
  const char* name = nullptr;
  bool ok = false;
  switch (kind) {
    // The comma operator sets the name together with the result; kNone leaves `ok` false and
    // yields null.
    case BlobKind::kPng: ok = Imaging::DecodePng(bytes, length, p), name = "PNG"; break;
    case BlobKind::kJpeg: ok = Imaging::DecodeJpeg(bytes, length, p), name = "JPEG"; break;
    case BlobKind::kTiff: ok = Imaging::DecodeTiff(bytes, length, p), name = "TIFF"; break;
    case BlobKind::kBmp: ok = Imaging::DecodeBmp(bytes, length, p), name = "BMP"; break;
    case BlobKind::kTga: ok = Imaging::DecodeTga(bytes, length, p), name = "TGA"; break;
    default: break;
  }
  if (!ok) {
    Imaging::KeepSpareBlock(std::move(p.rgba));
    return nullptr;
  }
  Image* image = FromPixels(std::move(p));
  if (image != nullptr) std::strcpy(image->format, name);
  return image;
}

// The head that FindStoredRows requires must cover what both layout readers inspect.
static_assert(kStoredRowsHead >= Imaging::kBmpLayoutBytes && kStoredRowsHead >= Imaging::kTgaLayoutBytes);

bool FindStoredRows(const char* format, const void* head, std::size_t headLength, std::size_t length,
                    StoredRows& rows) {
  // The head must hold at least kStoredRowsHead bytes unless the blob is shorter: a 1000-byte blob
  // needs 128 bytes of head, a 60-byte blob all 60.
  if (format == nullptr || head == nullptr || length == 0 || headLength > length ||
      headLength < std::min(length, kStoredRowsHead)) {
    return false;
  }
  // The signatures and the layouts are read within the head; the layouts
  // check the rows against the whole length.
  const auto* bytes = static_cast<const std::uint8_t*>(head);
  const BlobKind kind = Recognise(format, bytes, headLength);
  if (kind == BlobKind::kBmp) {
    // 24-bit rows are B, G, R as stored (24 bits are always BI_RGB).
    Imaging::BmpLayout layout;
    if (!Imaging::ReadBmpLayout(bytes, length, layout) || layout.depth != 24) return false;
    rows.columns = layout.width;
    rows.rows = layout.rows;
    rows.pixelBytes = 3;
    // Bottom-up rows start at the last stored row and step back; with offset 54, stride 12 and 3
    // rows, `first` is 78 and `step` -12.
    const std::size_t last = layout.stride * static_cast<std::size_t>(layout.rows - 1);
    rows.first = layout.offset + (layout.bottomUp ? last : 0);
    const auto stride = static_cast<std::ptrdiff_t>(layout.stride);
    rows.step = layout.bottomUp ? -stride : stride;
    const bool resolution = layout.xPerMetre != 0 || layout.yPerMetre != 0;
    rows.units = resolution ? kPixelsPerCentimeterResolution : kUndefinedResolution;
    // BMP stores pixels per metre, so dividing by 100 gives pixels per centimetre: 3780 becomes
    // 37.8.
    rows.xResolution = resolution ? layout.xPerMetre / 100.0 : 0;
    rows.yResolution = resolution ? layout.yPerMetre / 100.0 : 0;
    return true;
  }
  if (kind == BlobKind::kTga) {
    // Uncompressed true colour, columns left to right: 24 bits are B, G, R;
    // 32 bits with attribute bits are B, G, R, A. TGA stores no resolution.
    Imaging::TgaLayout layout;
    // Only type 2 (uncompressed true colour) without RLE or right-to-left columns qualifies; a
    // 32-bit file must also carry alpha bits.
    if (!Imaging::ReadTgaLayout(bytes, length, layout) || layout.kind != 2 || layout.rle || layout.mirrored ||
        (layout.depth != 24 && !(layout.depth == 32 && layout.matte))) {
      return false;
    }
    rows.columns = layout.width;
    rows.rows = layout.height;
    rows.pixelBytes = layout.pixelBytes;
    // TGA rows carry no padding: 10 columns of 24 bits give a stride of 30, and a 4-row bottom-up
    // file starts 90 bytes past `pixelsAt` with step -30.
    const std::size_t stride = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.pixelBytes);
    const std::size_t last = stride * static_cast<std::size_t>(layout.height - 1);
    rows.first = layout.pixelsAt + (layout.topDown ? 0 : last);
    rows.step = layout.topDown ? static_cast<std::ptrdiff_t>(stride) : -static_cast<std::ptrdiff_t>(stride);
    rows.units = kUndefinedResolution;
    rows.xResolution = rows.yResolution = 0;
    return true;
  }
  return false;
}

bool TransformRGBImage(Image* image, ColorspaceType colorspace) {
  // Only RGB is accepted, since images already hold RGB; the call just records the colour space.
  if (image == nullptr || colorspace != kRGBColorspace) return false;
  image->colorspace = kRGBColorspace;
  return true;
}

bool GetPixels(const Image* image, int x, int y, int columns, int rows, const char* map, int type, void* pixels) {
  int channels[4];
  int count = 0;
  if (image == nullptr || pixels == nullptr || type != kCharPixel || !ParseMap(map, channels, count)) return false;
  // Comparing against the image size minus the origin keeps x + columns from overflowing int.
  if (x < 0 || y < 0 || columns < 1 || rows < 1 || columns > image->columns - x || rows > image->rows - y) return false;
  auto* out = static_cast<std::uint8_t*>(pixels);
  const std::size_t width = static_cast<std::size_t>(image->columns);
  for (int r = 0; r < rows; ++r) {
    // Each output row is `columns` times `count` bytes, packed with no padding.
    const std::uint8_t* p = &image->rgba[(static_cast<std::size_t>(y + r) * width + static_cast<std::size_t>(x)) * 4];
    // "BGRA" and "BGR" get direct swizzles; any other map takes the generic loop below, which
    // copies one byte per map letter.
    if (count == 4 && channels[0] == 2 && channels[1] == 1 && channels[2] == 0 && channels[3] == 3) {
      for (int c = 0; c < columns; ++c, p += 4, out += 4) {  // "BGRA", the common case
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = p[3];
      }
      continue;
    }
    if (count == 3 && channels[0] == 2 && channels[1] == 1 && channels[2] == 0) {
      for (int c = 0; c < columns; ++c, p += 4, out += 3) {  // "BGR"
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
      }
      continue;
    }
    for (int c = 0; c < columns; ++c, p += 4) {
      for (int k = 0; k < count; ++k) *out++ = p[channels[k]];
    }
  }
  return true;
}

Image* CreateImage(int columns, int rows, const char* map, int type, const void* pixels) {
  int channels[4];
  int count = 0;
  if (pixels == nullptr || type != kCharPixel || !ParseMap(map, channels, count)) return nullptr;
  if (columns < 1 || rows < 1 || columns > Imaging::kMaxImageSide || rows > Imaging::kMaxImageSide) return nullptr;
  // The image keeps the default colour space, empty format and zeroed frame fields.
  auto* image = new (std::nothrow) Image;
  if (image == nullptr) return nullptr;
  image->columns = columns;
  image->rows = rows;
  const std::size_t total = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  try {
    // A recycled buffer may hold old bytes; each path below overwrites every channel.
    image->rgba = Imaging::TakeSpareBlock();
    image->rgba.resize(total * 4);
  } catch (const std::bad_alloc&) {
    delete image;
    return nullptr;
  }
  const auto* in = static_cast<const std::uint8_t*>(pixels);
  std::uint8_t* o = image->rgba.data();
  const bool bgr = count >= 3 && channels[0] == 2 && channels[1] == 1 && channels[2] == 0;
  if (bgr && count == 4 && channels[3] == 3) {
    for (std::size_t i = 0; i < total; ++i, o += 4, in += 4) {  // "BGRA", the common case
      o[0] = in[2];
      o[1] = in[1];
      o[2] = in[0];
      o[3] = in[3];
    }
  } else if (bgr && count == 3) {
    for (std::size_t i = 0; i < total; ++i, o += 4, in += 3) {  // "BGR"
      o[0] = in[2];
      o[1] = in[1];
      o[2] = in[0];
      o[3] = 255;
    }
  } else {
    // Channels the map leaves out start at 255, so "RGB" read in this order gives opaque pixels; a
    // repeated letter makes the later input byte win.
    std::fill(image->rgba.begin(), image->rgba.end(), std::uint8_t{255});
    for (std::size_t i = 0; i < total; ++i, o += 4) {
      for (int k = 0; k < count; ++k) o[channels[k]] = *in++;
    }
  }
  // The image is matte when any letter of the map is A.
  for (int k = 0; k < count; ++k) image->matte = image->matte || channels[k] == 3;
  return image;
}

void* ImageToBlob(const ImageInfo* info, const Image* image, std::size_t* length) {
  // The length is cleared first so every failure reports 0.
  if (length != nullptr) *length = 0;
  if (image == nullptr || length == nullptr) return nullptr;
  std::string_view format = info != nullptr ? std::string_view(info->format, strnlen(info->format, kMaxFormatName)) : "";
  // Falls back on the format the decoder recorded, such as "PNG" for a PNG blob.
  if (format.empty()) format = image->format;
  std::vector<std::uint8_t> out = Imaging::TakeSpareBlock();
  void* block = nullptr;
  // An encoder that succeeds yet writes nothing is treated as a failure.
  if (Encode(format, info, *image, out) && !out.empty()) {
    block = std::malloc(out.size());  // FreeMemory releases it; every byte is written below
    if (block != nullptr) {
      std::memcpy(block, out.data(), out.size());
      *length = out.size();
    }
  }
  // The encode buffer returns to the spare pool once its bytes are copied out.
  Imaging::KeepSpareBlock(std::move(out));
  return block;
}

void* RowsToBlob(const ImageInfo* info, const PixelRowsImage& rows, std::size_t* length) {
  if (length != nullptr) *length = 0;
  int channels[4];
  int count = 0;
  // Accepted maps are three or four letters with G second and A, if present, fourth; "GRB" and
  // "RGBR" are refused here.
  if (info == nullptr || length == nullptr || rows.pixels == nullptr || !ParseMap(rows.map, channels, count) ||
      count < 3 || channels[1] != 1 || (count == 4 && channels[3] != 3)) {
    return nullptr;
  }
  // Only the orders B, G, R and R, G, B remain after this; "RBG" is already refused above, since G
  // is not second.
  const bool bgr = channels[0] == 2 && channels[2] == 0;
  if (!bgr && !(channels[0] == 0 && channels[2] == 2)) return nullptr;
  if (rows.columns < 1 || rows.rows < 1 || rows.columns > Imaging::kMaxImageSide || rows.rows > Imaging::kMaxImageSide) {
    return nullptr;
  }
  const std::string_view format = FormatOf(*info);
  if (format != "JPEG" && format != "JPG") return nullptr;
  Imaging::PixelRows pixels;
  pixels.first = static_cast<const std::uint8_t*>(rows.pixels);
  pixels.stride = rows.stride;
  // The map length gives the bytes per pixel: 3 or 4.
  pixels.pixelBytes = count;
  pixels.bgr = bgr;
  pixels.width = rows.columns;
  pixels.height = rows.rows;
  // Same quality rule as EncodeAs: 0 or less gives 75, above 100 is cut to 100.
  const int quality = info->quality > 0 ? std::min(info->quality, 100) : kDefaultQuality;
  // The encoder's block is released with std::free, as FreeMemory does.
  return Imaging::EncodeJpegRows(pixels, quality, rows.units, rows.xResolution, rows.yResolution, length);
}

// Only size, matte and resolution carry over; format, frame fields and the list link stay at their
// defaults.
Image* ZoomImage(const Image* image, int columns, int rows) {
  if (image == nullptr || image->rgba.empty() || columns < 1 || rows < 1 || columns > Imaging::kMaxImageSide ||
      rows > Imaging::kMaxImageSide) {
    return nullptr;
  }
  auto* zoomed = new (std::nothrow) Image;
  if (zoomed == nullptr) return nullptr;
  zoomed->columns = columns;
  zoomed->rows = rows;
  zoomed->matte = image->matte;
  zoomed->units = image->units;
  zoomed->xResolution = image->xResolution;
  zoomed->yResolution = image->yResolution;
  try {
    zoomed->rgba = Imaging::TakeSpareBlock();
    zoomed->rgba.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * 4);
  } catch (const std::bad_alloc&) {
    delete zoomed;
    return nullptr;
  }
  // Alpha weights the colours while they are filtered, so transparent
  // pixels do not bleed their colour into opaque neighbours.
  if (stbir_resize_uint8_generic(image->rgba.data(), image->columns, image->rows, 0, zoomed->rgba.data(), columns, rows,
                                 0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR,
                                 nullptr) == 0) {
    delete zoomed;
    return nullptr;
  }
  return zoomed;
}

// Reads `next` before deleting each image, and returns each pixel buffer to the spare pool.
void DestroyImages(Image* image) {
  while (image != nullptr) {
    Image* next = image->next;
    Imaging::KeepSpareBlock(std::move(image->rgba));
    delete image;
    image = next;
  }
}

}  // namespace KT::Imgrt
