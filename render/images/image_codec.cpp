#include "render/images/image_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "objectmodel/file_utils.h"
#include "objectmodel/math_functions.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/imaging/bmp_codec.h"
#include "platform/imaging/imgrt.h"
#include "platform/text_encoding.h"
#include "render/images/rgbe_codec.h"

namespace KT {

namespace {

constexpr size_t kMaxExtension = 255;

struct ExtensionCode {
  std::string_view extension;
  u32 code;
};

constexpr ExtensionCode kExtensions[] = {
    {"bmp", ImageFormat::kBmp}, {"dib", ImageFormat::kBmp}, {"jpg", ImageFormat::kJpg},
    {"jpeg", ImageFormat::kJpg}, {"png", ImageFormat::kPng}, {"tga", ImageFormat::kTga},
    {"gif", ImageFormat::kGif}, {"tif", ImageFormat::kTif}, {"tiff", ImageFormat::kTif},
    {"hdr", ImageFormat::kHdr},
};

}  // namespace

u32 GetImageFormatFromExtension(std::string_view extension) {
  if (extension.size() > kMaxExtension) return ImageFormat::kNone;
  std::string lower(extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const ExtensionCode& e : kExtensions) {
    if (e.extension == lower) return e.code;
  }
  return ImageFormat::kNone;
}

u32 GetImageFormatFromPath(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return ImageFormat::kNone;
  return GetImageFormatFromExtension(name.substr(dot + 1));
}

const char* GetImgrtFormatName(u32 code) {
  switch (code) {
    case ImageFormat::kBmp: return "BMP";
    case ImageFormat::kJpg: return "JPEG";
    case ImageFormat::kPng: return "MNG";
    case ImageFormat::kTga: return "TGA";
    case ImageFormat::kGif: return "GIF";
    case ImageFormat::kTif: return "TIFF";
    default: return "";
  }
}

const char* GetGdiplusMimeType(u32 code) {
  switch (code) {
    case ImageFormat::kBmp: return "image/bmp";
    case ImageFormat::kJpg: return "image/jpeg";
    case ImageFormat::kPng: return "image/png";
    case ImageFormat::kTga: return "image/tga";
    case ImageFormat::kGif:
    case ImageFormat::kTif: return "image/tiff";
    default: return nullptr;
  }
}

ImageCodecRoute GetDecodeRoute(u32 code) {
  if (code == ImageFormat::kHdr) return ImageCodecRoute::kRgbe;
  if (code == ImageFormat::kBmp || code == ImageFormat::kTga) return ImageCodecRoute::kImgrt;
  return ImageCodecRoute::kGdiplus;
}

ImageCodecRoute GetEncodeRoute(u32 code) {
  if (code == ImageFormat::kHdr) return ImageCodecRoute::kRgbe;
  if (code == ImageFormat::kJpg || code == ImageFormat::kTga || code == ImageFormat::kGif) {
    return ImageCodecRoute::kImgrt;
  }
  return ImageCodecRoute::kGdiplus;
}

namespace {

constexpr double kUndefinedDpi = 300.0;

// The pixel rows of a mapped or unmapped buffer, one at a time.
u8* RowOf(const KTImage& buffer, i32 y) {
  return buffer.Pixels + static_cast<size_t>(y) * static_cast<size_t>(buffer.Stride);
}
size_t RowBytes(const KTImage& buffer) {
  return static_cast<size_t>(buffer.Width) * static_cast<size_t>(buffer.BytesPerPixel);
}

// Fetches every row of the image into the created buffer with the map of
// the buffer's layout (rows are fetched one by one, as the buffer's rows
// may be padded).
bool FetchRows(const Imgrt::Image* image, KTImage& buffer) {
  const char* map = buffer.Layout == PixelLayout::kBgra8 ? "BGRA" : "BGR";
  PixelBuffer::ScopedView view(buffer);
  if (buffer.Pixels == nullptr) return false;
  for (i32 y = 0; y < buffer.Height; ++y) {
    if (!Imgrt::GetPixels(image, 0, y, buffer.Width, 1, map, Imgrt::kCharPixel, RowOf(buffer, y))) return false;
  }
  return true;
}

// An image-library image from the rows of a buffer of layout 0 or 1 (null
// when the library refuses it).
Imgrt::Image* ImageFromBuffer(const KTImage& buffer) {
  PixelBuffer::ScopedView view(buffer);
  if (buffer.Pixels == nullptr) return nullptr;
  const char* map = buffer.Layout == PixelLayout::kBgra8 ? "BGRA" : "BGR";
  const size_t row = RowBytes(buffer);
  if (static_cast<size_t>(buffer.Stride) == row) {
    return Imgrt::CreateImage(buffer.Width, buffer.Height, map, Imgrt::kCharPixel, buffer.Pixels);
  }
  std::vector<u8> packed(row * static_cast<size_t>(buffer.Height));
  for (i32 y = 0; y < buffer.Height; ++y) std::memcpy(&packed[row * static_cast<size_t>(y)], RowOf(buffer, y), row);
  return Imgrt::CreateImage(buffer.Width, buffer.Height, map, Imgrt::kCharPixel, packed.data());
}

bool IsByteLayout(u32 layout) { return layout == PixelLayout::kBgra8 || layout == PixelLayout::kBgr8; }

// Starts the system imaging API for one call and shuts it down after.
class GdiplusSession {
 public:
  GdiplusSession() {
    const Gdiplus::GdiplusStartupInput input;
    started_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
  }
  ~GdiplusSession() {
    if (started_) Gdiplus::GdiplusShutdown(token_);
  }
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;
  bool Started() const { return started_; }

 private:
  std::uintptr_t token_ = 0;
  bool started_ = false;
};

// Reads a decoded bitmap into the buffer.
bool ReadBitmap(Gdiplus::GpBitmap* bitmap, KTImage& buffer) {
  Gdiplus::PixelFormat format = 0;
  Gdiplus::RawFormat raw = Gdiplus::RawFormat::kMemoryBmp;
  std::uint32_t width = 0, height = 0;
  int paletteSize = 0;
  if (Gdiplus::GdipGetImagePixelFormat(bitmap, &format) != Gdiplus::Ok ||
      Gdiplus::GdipGetImageRawFormat(bitmap, &raw) != Gdiplus::Ok ||
      Gdiplus::GdipGetImageWidth(bitmap, &width) != Gdiplus::Ok ||
      Gdiplus::GdipGetImageHeight(bitmap, &height) != Gdiplus::Ok ||
      Gdiplus::GdipGetImagePaletteSize(bitmap, &paletteSize) != Gdiplus::Ok) {
    return false;
  }
  Gdiplus::ColorPalette palette;
  if (Gdiplus::GdipGetImagePalette(bitmap, &palette, paletteSize) != Gdiplus::Ok) return false;
  const bool alpha = (format & Gdiplus::PixelFormatAlpha) != 0;
  const bool fourthByte =
      format == Gdiplus::PixelFormat32bppRGB && raw == Gdiplus::RawFormat::kBmp && palette.Count == 0;
  const Gdiplus::PixelFormat lockAs = alpha        ? Gdiplus::PixelFormat32bppARGB
                                      : fourthByte ? Gdiplus::PixelFormat32bppRGB
                                                   : Gdiplus::PixelFormat24bppRGB;
  // The bits are locked straight into the buffer's rows.
  const u32 layout = alpha || fourthByte ? PixelLayout::kBgra8 : PixelLayout::kBgr8;
  // The lock writes every row: the pixels are not cleared first.
  if (Failed(PixelBuffer::CreateUnset(buffer, layout, static_cast<i32>(width), static_cast<i32>(height)))) {
    return false;
  }
  PixelBuffer::ScopedView view(buffer);
  if (buffer.Pixels == nullptr) return false;
  Gdiplus::BitmapData locked;
  locked.Scan0 = buffer.Pixels;
  locked.Stride = buffer.Stride;
  if (Gdiplus::GdipBitmapLockBits(bitmap, nullptr, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                                  lockAs, &locked) != Gdiplus::Ok) {
    PixelBuffer::Create(buffer, layout, static_cast<i32>(width), static_cast<i32>(height));  // clears it
    return false;
  }
  Gdiplus::GdipBitmapUnlockBits(bitmap, &locked);
  if (fourthByte) {
    // A 32-bit BMP whose fourth bytes are all 0 stores no alpha: opaque.
    // Fourth bytes that are not all 0 are the file's alpha and stay.
    const size_t row = RowBytes(buffer);
    bool anyFourth = false;
    for (i32 y = 0; y < buffer.Height && !anyFourth; ++y) {
      const u8* at = RowOf(buffer, y);
      for (size_t i = 3; i < row && !anyFourth; i += 4) anyFourth = at[i] != 0;
    }
    for (i32 y = 0; y < buffer.Height && !anyFourth; ++y) {
      u8* at = RowOf(buffer, y);
      for (size_t i = 3; i < row; i += 4) at[i] = 255;
    }
  }
  return true;
}

Result ConvertedFromFloat(KTImage& buffer, KTImage& temporary, KTImage*& source) {
  source = &buffer;
  if (buffer.Layout != PixelLayout::kRgbFloat) return kOk;
  const Result r = PixelBuffer::Convert(buffer, &temporary, PixelLayout::kBgra8);
  if (Failed(r)) return r;
  source = &temporary;
  return kOk;
}

}  // namespace

namespace {

// The list of images the image library decodes from `size` bytes of format
// `code`, or null (the info record's allocation failure in `failure`).
Imgrt::Image* DecodeImgrtList(u32 code, const u8* bytes, u32 size, Result& failure) {
  failure = kErrTreeData;
  auto* info = static_cast<Imgrt::ImageInfo*>(Imgrt::AllocateMemory(Imgrt::kImageInfoSize));
  if (info == nullptr) {
    failure = kErrOutOfMemory;
    return nullptr;
  }
  Imgrt::GetImageInfo(info);
  std::strncpy(info->format, GetImgrtFormatName(code), Imgrt::kMaxFormatName - 1);
  Imgrt::Image* image = bytes != nullptr ? Imgrt::BlobToImage(info, bytes, size) : nullptr;
  Imgrt::DestroyImageInfo(info);
  return image;
}

// The resolution the image library reports, as the buffer's dots per inch.
void SetImgrtResolution(Imgrt::ResolutionType units, double x, double y, KTImage& buffer) {
  double dpiX = kUndefinedDpi, dpiY = kUndefinedDpi;
  if (units == Imgrt::kPixelsPerCentimeterResolution) {
    dpiX = x * 2.54 + 0.5;
    dpiY = y * 2.54 + 0.5;
  } else if (units != Imgrt::kUndefinedResolution) {
    dpiX = x;
    dpiY = y;
  }
  buffer.DpiX = TruncateToI32(dpiX);
  buffer.DpiY = TruncateToI32(dpiY);
}

// One image of the list into `buffer`: layout 0 with a matte channel, else
// 1, with the resolution the image stores.
Result ReadImgrtImage(Imgrt::Image* image, KTImage& buffer) {
  if (image->colorspace != Imgrt::kRGBColorspace) Imgrt::TransformRGBImage(image, Imgrt::kRGBColorspace);
  SetImgrtResolution(image->units, image->xResolution, image->yResolution, buffer);
  // FetchRows writes every row: the pixels are not cleared first.
  const u32 layout = image->matte ? PixelLayout::kBgra8 : PixelLayout::kBgr8;
  const Result r = PixelBuffer::CreateUnset(buffer, layout, image->columns, image->rows);
  if (Failed(r)) return r;
  if (FetchRows(image, buffer)) return kOk;
  PixelBuffer::Create(buffer, layout, image->columns, image->rows);  // clears what the rows left unset
  return kErrTreeData;
}

// A file that stores its pixels as the buffer keeps them (see
// Imgrt::FindStoredRows) has its rows put straight into the buffer by
// `fill(rows)` (false: they could not be): the same picture the image
// library's route gives, without its RGBA image.
template <typename Fill>
Result FillStoredRows(const Imgrt::StoredRows& stored, KTImage& buffer, Fill&& fill) {
  SetImgrtResolution(stored.units, stored.xResolution, stored.yResolution, buffer);
  // Every row is filled: the pixels are not cleared first.
  const u32 layout = stored.pixelBytes == 4 ? PixelLayout::kBgra8 : PixelLayout::kBgr8;
  const Result r = PixelBuffer::CreateUnset(buffer, layout, stored.columns, stored.rows);
  if (Failed(r)) return r;
  {
    PixelBuffer::ScopedView view(buffer);
    if (buffer.Pixels != nullptr && fill(stored)) return kOk;
  }
  PixelBuffer::Create(buffer, layout, stored.columns, stored.rows);  // clears what the rows left unset
  return kErrTreeData;
}

// Stored rows from the bytes of a whole file.
Result CopyStoredRows(const Imgrt::StoredRows& stored, const u8* bytes, KTImage& buffer) {
  return FillStoredRows(stored, buffer, [&](const Imgrt::StoredRows& rows) {
    const size_t row = RowBytes(buffer);
    for (i32 y = 0; y < buffer.Height; ++y) std::memcpy(RowOf(buffer, y), bytes + rows.first + rows.step * y, row);
    return true;
  });
}

// Stored rows read from the file at `path` straight into the buffer, so
// that the file is never held whole in memory. False (the buffer then
// shows no unset memory) when the file holds no such rows or cannot be
// read so: the whole-file route then decides, and says what is wrong.
bool ReadStoredRowsFromFile(const std::string& path, u32 code, KTImage& buffer, Result& r) {
  std::uint64_t size = 0;
  // A file above 32 bits is refused by the whole-file route.
  if (!Platform::GetNativeFileSize(path, size) || size == 0 || size > 0xFFFFFFFFu) return false;
  std::FILE* file = Platform::OpenNativeFile(path, Platform::FileMode::kRead);
  if (file == nullptr) return false;
  u8 head[Imgrt::kStoredRowsHead];
  const size_t headLength = static_cast<size_t>(std::min<std::uint64_t>(size, sizeof head));
  Imgrt::StoredRows stored;
  bool read = Platform::ReadFile(file, head, headLength) == headLength &&
              Imgrt::FindStoredRows(GetImgrtFormatName(code), head, headLength, static_cast<size_t>(size), stored);
  if (read) {
    r = FillStoredRows(stored, buffer, [&](const Imgrt::StoredRows& rows) {
      // One span a row, in the order of the file.
      std::vector<Platform::FileSpan> spans;
      try {
        spans.resize(static_cast<size_t>(rows.rows));
      } catch (const std::bad_alloc&) {
        return false;
      }
      const size_t row = RowBytes(buffer);
      for (i32 y = 0; y < rows.rows; ++y) {
        const i32 at = rows.step < 0 ? rows.rows - 1 - y : y;  // the row stored y-th
        const std::int64_t offset = static_cast<std::int64_t>(rows.first) + rows.step * at;
        spans[static_cast<size_t>(y)] = {static_cast<std::uint64_t>(offset), RowOf(buffer, at), row};
      }
      return Platform::ReadFileSpans(file, spans.data(), spans.size());
    });
    read = r != kErrTreeData;
  }
  Platform::CloseFile(file);
  return read;
}

}  // namespace

Result DecodeImageImgrt(KTImage& buffer, u32 code, const u8* bytes, u32 size) {
  Imgrt::StoredRows stored;
  if (Imgrt::FindStoredRows(GetImgrtFormatName(code), bytes, size, size, stored)) {
    return CopyStoredRows(stored, bytes, buffer);
  }
  Result r = kOk;
  Imgrt::Image* image = DecodeImgrtList(code, bytes, size, r);
  if (image == nullptr) return r;
  r = ReadImgrtImage(image, buffer);
  Imgrt::DestroyImages(image);
  return Failed(r) ? r : kOk;
}

Result DecodeImageFramesImgrt(u32 code, const u8* bytes, u32 size, u16 storage, const ImgrtFrameSink& sink) {
  Result r = kOk;
  Imgrt::Image* list = DecodeImgrtList(code, bytes, size, r);
  if (list == nullptr) return r;
  r = kOk;
  for (Imgrt::Image* image = list; image != nullptr && Succeeded(r); image = image->next) {
    KTImage pixels;
    pixels.Storage = storage;
    r = ReadImgrtImage(image, pixels);
    if (Failed(r)) break;
    ImgrtFrameInfo info;
    info.delay = static_cast<u32>(image->delay);
    info.dispose = static_cast<u32>(image->dispose);
    info.x = image->pageX;
    info.y = image->pageY;
    std::memcpy(info.color, image->background, sizeof(info.color));
    r = sink(pixels, info);
  }
  Imgrt::DestroyImages(list);
  return Failed(r) ? r : kOk;
}

namespace {

// The info record the encoders get: the format of `code`, quality 100.
void SetEncoderInfo(u32 code, Imgrt::ImageInfo& info) {
  std::strncpy(info.format, GetImgrtFormatName(code), Imgrt::kMaxFormatName - 1);
  info.options[0] = info.options[1] = 1;
  info.options[2] = info.options[3] = 0;
  info.quality = 100;
}

}  // namespace

// The buffer's resolution as the image library stores it, so that a format
// that keeps one reads back as it was (none for a resolution that is not
// positive).
void SetStoredResolution(const KTImage& buffer, Imgrt::Image& image) {
  if (buffer.DpiX <= 0 || buffer.DpiY <= 0) return;
  image.units = Imgrt::kPixelsPerInchResolution;
  image.xResolution = buffer.DpiX;
  image.yResolution = buffer.DpiY;
}

namespace {

// The rows of a JPEG encoded where they are, without an image of the
// library's own.
Result EncodeJpegRowsImgrt(const KTImage& buffer, Imgrt::ImageInfo& info, CBuffer<char>& out) {
  PixelBuffer::ScopedView view(buffer);
  if (buffer.Pixels == nullptr) return kErrMissingObject;
  Imgrt::PixelRowsImage rows;
  rows.columns = buffer.Width;
  rows.rows = buffer.Height;
  rows.map = buffer.Layout == PixelLayout::kBgra8 ? "BGRA" : "BGR";
  rows.pixels = buffer.Pixels;
  rows.stride = static_cast<size_t>(buffer.Stride);
  if (buffer.DpiX > 0 && buffer.DpiY > 0) {
    rows.units = Imgrt::kPixelsPerInchResolution;
    rows.xResolution = buffer.DpiX;
    rows.yResolution = buffer.DpiY;
  }
  size_t length = 0;
  void* blob = Imgrt::RowsToBlob(&info, rows, &length);
  if (blob == nullptr) return kErrOutOfMemory;
  // The encoder's block (released with std::free, as FreeMemory does) is
  // handed over as it is, not copied.
  const Result r = length > 0xFFFFFFFFu ? kErrOutOfMemory : out.Adopt(static_cast<char*>(blob), static_cast<u32>(length));
  if (Failed(r)) Imgrt::FreeMemory(blob);
  return Failed(r) ? r : kOk;
}

}  // namespace

Result EncodeImageImgrt(KTImage& buffer, u32 code, CBuffer<char>& out) {
  if (!PixelBuffer::HasPixels(buffer) || !IsByteLayout(buffer.Layout)) return kErrInvalidArg;
  if (code == ImageFormat::kJpg) {
    auto* info = static_cast<Imgrt::ImageInfo*>(Imgrt::AllocateMemory(Imgrt::kImageInfoSize));
    if (info == nullptr) return kErrOutOfMemory;
    SetEncoderInfo(code, *info);
    const Result r = EncodeJpegRowsImgrt(buffer, *info, out);
    Imgrt::DestroyImageInfo(info);
    return r;
  }
  Imgrt::Image* image = ImageFromBuffer(buffer);
  if (image == nullptr) return kErrMissingObject;
  std::strncpy(image->format, GetImgrtFormatName(code), sizeof image->format - 1);
  SetStoredResolution(buffer, *image);
  auto* info = static_cast<Imgrt::ImageInfo*>(Imgrt::AllocateMemory(Imgrt::kImageInfoSize));
  if (info == nullptr) {
    Imgrt::DestroyImages(image);
    return kErrOutOfMemory;
  }
  SetEncoderInfo(code, *info);
  size_t length = 0;
  void* blob = Imgrt::ImageToBlob(info, image, &length);
  Imgrt::DestroyImageInfo(info);
  Imgrt::DestroyImages(image);
  if (blob == nullptr) return kErrOutOfMemory;
  const Result r = length > 0xFFFFFFFFu ? kErrOutOfMemory : out.Create(static_cast<u32>(length), static_cast<char*>(blob));
  Imgrt::FreeMemory(blob);
  return Failed(r) ? r : kOk;
}

Result DecodeImageGdiplus(KTImage& buffer, const u8* bytes, u32 size) {
  if (bytes == nullptr) return kErrInvalidArg;
  if (size == 0) return kErrMissingObject;
  CBuffer<char> block;
  if (Failed(block.Create(size, reinterpret_cast<const char*>(bytes)))) return kErrOutOfMemory;
  GdiplusSession session;
  if (!session.Started()) return kErrTreeData;
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (Gdiplus::GdipCreateBitmapFromStream(block, &bitmap) != Gdiplus::Ok) return kErrMissingObject;
  const bool ok = ReadBitmap(bitmap, buffer);
  Gdiplus::GdipDisposeImage(bitmap);
  return ok ? kOk : kErrMissingObject;
}

Result EncodeImageGdiplus(KTImage& buffer, u32 code, CBuffer<char>& out) {
  if (!PixelBuffer::HasPixels(buffer)) return kErrInvalidArg;
  if (!IsByteLayout(buffer.Layout)) return kErrTreeData;
  GdiplusSession session;
  if (!session.Started()) return kErrTreeData;
  // The bitmap refers to the buffer's rows: they stay mapped until it is
  // disposed of.
  PixelBuffer::ScopedView view(buffer);
  if (buffer.Pixels == nullptr) return kErrTreeData;
  Gdiplus::GpBitmap* bitmap = nullptr;
  const Gdiplus::PixelFormat format =
      buffer.Layout == PixelLayout::kBgra8 ? Gdiplus::PixelFormat32bppARGB : Gdiplus::PixelFormat24bppRGB;
  if (Gdiplus::GdipCreateBitmapFromScan0(buffer.Width, buffer.Height, buffer.Stride, format, buffer.Pixels, &bitmap) !=
      Gdiplus::Ok) {
    return kErrTreeData;
  }
  // The resolution travels with the pixels, as the image library route's does.
  if (buffer.DpiX > 0 && buffer.DpiY > 0)
    Gdiplus::GdipBitmapSetResolution(bitmap, static_cast<float>(buffer.DpiX), static_cast<float>(buffer.DpiY));
  std::uint32_t quality = 100;
  Gdiplus::EncoderParameters parameters;
  parameters.Count = 1;
  parameters.Parameter[0] = {Gdiplus::EncoderQuality, 1, Gdiplus::EncoderParameterValueTypeLong, &quality};
  const char* mime = GetGdiplusMimeType(code);
  std::uint32_t count = 0, size = 0;
  std::vector<Gdiplus::ImageCodecInfo> encoders;
  const Gdiplus::ImageCodecInfo* encoder = nullptr;
  if (mime != nullptr && Gdiplus::GdipGetImageEncodersSize(&count, &size) == Gdiplus::Ok) {
    encoders.resize(count);
    if (Gdiplus::GdipGetImageEncoders(count, size, encoders.data()) == Gdiplus::Ok) {
      const std::u16string wanted(mime, mime + std::strlen(mime));
      for (const Gdiplus::ImageCodecInfo& e : encoders) {
        if (e.MimeType != nullptr && wanted == e.MimeType) encoder = &e;
      }
    }
  }
  Result r = kOk;
  if (encoder == nullptr) {
    Platform::OutputDebugStringW(kNoEncoderMessage);
    r = kErrTreeData;
  } else {
    CBuffer<char> stream;
    if (Gdiplus::GdipSaveImageToStream(bitmap, stream, &encoder->Clsid,
                                       code == ImageFormat::kJpg ? &parameters : nullptr) != Gdiplus::Ok ||
        stream.GetCount() == 0) {
      r = kErrTreeData;
    } else {
      out = std::move(stream);
    }
  }
  Gdiplus::GdipDisposeImage(bitmap);
  return r;
}

Result ScaleLayout0WithImgrt(const KTImage& source, KTImage& destination) {
  if (!PixelBuffer::HasPixels(source) || !PixelBuffer::HasPixels(destination) ||
      source.Layout != PixelLayout::kBgra8 || !IsByteLayout(destination.Layout)) {
    return kErrInvalidArg;
  }
  Imgrt::Image* image = ImageFromBuffer(source);
  if (image == nullptr) return kErrOutOfMemory;
  Imgrt::Image* zoomed = Imgrt::ZoomImage(image, destination.Width, destination.Height);
  Imgrt::DestroyImages(image);
  if (zoomed == nullptr) return kErrOutOfMemory;
  const bool ok = FetchRows(zoomed, destination);
  Imgrt::DestroyImages(zoomed);
  return ok ? kOk : kErrOutOfMemory;
}

namespace {

// The name a user knows each decoded format by.
const char* FormatName(u32 code) {
  switch (code) {
    case ImageFormat::kBmp: return "BMP";
    case ImageFormat::kJpg: return "JPEG";
    case ImageFormat::kPng: return "PNG";
    case ImageFormat::kTga: return "TGA";
    case ImageFormat::kGif: return "GIF";
    case ImageFormat::kTif: return "TIFF";
    default: return "Radiance HDR";
  }
}

// Why the bytes of a file read whole did not decode.
std::string DescribeDecodeFailure(Result r, u32 code, u32 size) {
  if (r == kErrOutOfMemory) return "out of memory";
  if (size == 0) return "empty file";
  return std::string("not a ") + FormatName(code) + " image that can be decoded (damaged, truncated, too large or another format)";
}

Result DecodeImageAt(KTImage& buffer, u32 code, const std::string& path, std::string* reason) {
  Result r = kOk;
  if (GetDecodeRoute(code) == ImageCodecRoute::kImgrt && ReadStoredRowsFromFile(path, code, buffer, r)) {
    if (Failed(r) && reason != nullptr) *reason = DescribeDecodeFailure(r, code, 1);
    return r;
  }
  // Read straight into unset memory: the read writes every byte.
  CBuffer<u8> bytes;
  // The step of the read that fails (the status, the open or the read)
  // leaves the system's reason in errno; a failure without one is a file
  // past 32 bits or one that ended early.
  errno = 0;
  r = ReadWholeNativeFile(bytes, path);
  if (Failed(r)) {
    const int error = errno;
    if (reason != nullptr) {
      if (r == kErrOutOfMemory) {
        *reason = "out of memory";
      } else if (error != 0) {
        *reason = Platform::DescribeFileError(error);
      } else {
        *reason = r == kErrFileSize ? "larger than 4 GB" : "cannot be read whole as a regular file";
      }
    }
    return r;
  }
  const u32 size = bytes.GetCount();
  static const u8 kNothing = 0;
  const u8* data = bytes.IsEmpty() ? &kNothing : bytes.GetData();
  switch (GetDecodeRoute(code)) {
    case ImageCodecRoute::kRgbe: r = DecodeRgbe(reinterpret_cast<const char*>(data), size, code, buffer); break;
    case ImageCodecRoute::kImgrt: r = DecodeImageImgrt(buffer, code, data, size); break;
    default: r = DecodeImageGdiplus(buffer, data, size); break;
  }
  if (Failed(r) && reason != nullptr) *reason = DescribeDecodeFailure(r, code, size);
  return r;
}

}  // namespace

Result DecodeImageFile(KTImage& buffer, u32* format, const char16_t* path) {
  if (path == nullptr) return kErrInvalidArg;
  const WString wide(path);
  const u32 code = GetImageFormatFromPath(Platform::Utf16ToUtf8Lossy(wide));
  if (code == ImageFormat::kNone) return kErrImageFormat;
  if (format != nullptr) *format = code;
  std::string native;
  // A path that names no file has no size to read.
  if (!Platform::ToNativePath(wide, native)) return kErrFileSize;
  return DecodeImageAt(buffer, code, native, nullptr);
}

Result DecodeNativeImageFile(KTImage& buffer, u32* format, const std::string& path, std::string* reason) {
  const u32 code = GetImageFormatFromPath(path);
  if (code == ImageFormat::kNone) {
    if (reason != nullptr) *reason = "its extension names no image format (bmp, dib, jpg, jpeg, png, tga, gif, tif, tiff, hdr)";
    return kErrImageFormat;
  }
  if (format != nullptr) *format = code;
  return DecodeImageAt(buffer, code, path, reason);
}

Result EncodeImageFile(KTImage& buffer, u32 code, CBuffer<char>& out) {
  if (code == ImageFormat::kHdr) {
    if (buffer.Layout == PixelLayout::kRgbFloat) return EncodeRgbe(buffer, code, out);
    KTImage converted;
    const Result r = PixelBuffer::Convert(buffer, &converted, PixelLayout::kRgbFloat);
    if (Failed(r)) return r;
    return EncodeRgbe(converted, code, out);
  }
  KTImage converted;
  KTImage* source = nullptr;
  const Result r = ConvertedFromFloat(buffer, converted, source);
  if (Failed(r)) return r;
  return GetEncodeRoute(code) == ImageCodecRoute::kImgrt ? EncodeImageImgrt(*source, code, out)
                                                         : EncodeImageGdiplus(*source, code, out);
}

namespace {

// The BMP the system imaging API's encoder writes of a layout-0 or
// layout-1 buffer (its bitmap refers to the rows; 32 bits with alpha for
// layout 0, 24 for layout 1, the resolution as set on the bitmap), straight
// from the rows to `sink`; the same answers as EncodeImageGdiplus.
Result StreamBmpOfRows(KTImage& buffer, const EncodedBytesSink& sink) {
  if (!PixelBuffer::HasPixels(buffer)) return kErrInvalidArg;
  if (!IsByteLayout(buffer.Layout)) return kErrTreeData;
  PixelBuffer::ScopedView view(buffer);
  const bool alpha = buffer.Layout == PixelLayout::kBgra8;
  const int pixelBytes = alpha ? 4 : 3;
  if (buffer.Pixels == nullptr || buffer.Width < 1 || buffer.Height < 1 || buffer.Width > Imaging::kMaxImageSide ||
      buffer.Height > Imaging::kMaxImageSide || buffer.Stride < buffer.Width * pixelBytes) {
    return kErrTreeData;
  }
  Imaging::PixelRows rows;
  rows.first = buffer.Pixels;
  rows.stride = static_cast<std::size_t>(buffer.Stride);
  rows.pixelBytes = pixelBytes;
  rows.bgr = true;
  rows.width = buffer.Width;
  rows.height = buffer.Height;
  const bool dpi = buffer.DpiX > 0 && buffer.DpiY > 0;
  // The bitmap holds its resolution as floats.
  const double x = dpi ? static_cast<float>(buffer.DpiX) : 0.0;
  const double y = dpi ? static_cast<float>(buffer.DpiY) : 0.0;
  bool refused = false;
  const bool ok = Imaging::StreamBmp(rows, alpha, dpi ? Imaging::kResolutionPerInch : Imaging::kResolutionUndefined, x,
                                     y, [&](const std::uint8_t* bytes, std::size_t count) {
                                       refused = !sink(bytes, count);
                                       return !refused;
                                     });
  if (refused) return kErrStream;
  return ok ? kOk : kErrTreeData;
}

}  // namespace

Result EncodeImageFileTo(KTImage& buffer, u32 code, const EncodedBytesSink& sink) {
  if (code == ImageFormat::kBmp && buffer.Layout != PixelLayout::kRgbFloat) return StreamBmpOfRows(buffer, sink);
  CBuffer<char> out;
  const Result r = EncodeImageFile(buffer, code, out);
  if (Failed(r)) return r;
  return sink(out.GetData(), out.GetCount()) ? kOk : kErrStream;
}

}  // namespace KT
