#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"
#include "platform/imaging/rgba_pixels.h"
#include "render/images/image_codec.h"
#include "render/images/pixel_buffer.h"
#include "tools/drn/commands.h"
#include "tools/drn/report.h"
#include "tools/drn/scene_file.h"

namespace drn {

namespace {

// Files are read and written through the codec bridge; the extension
// decides the format ("image format not recognised" for an unknown one).
// A failure gets one line on stderr naming the file and the reason.
KT::Result ReadImage(const std::string& path, KT::KTImage& image) {
  // One open decides: what it opened is judged by its descriptor, and the
  // decoder reads that descriptor.
  std::uint64_t size = 0;
  int error = 0;
  std::FILE* file = KT::Platform::OpenFileForReading(path, size, error);
  const std::string unreadable = DescribeOpenedForReading(error, size);
  if (!unreadable.empty()) {
    KT::Platform::CloseFile(file);
    ReportFileError("read", path, unreadable);
    return KT::kErrTreeData;
  }
  const KT::Result r = KT::DecodeOpenImageFile(image, KT::GetImageFormatFromPath(path), file, size);
  KT::Platform::CloseFile(file);
  if (KT::Failed(r)) ReportFileError("read", path, DescribeImageFailure(r));
  return r;
}

KT::Result WriteImage(const std::string& path, KT::KTImage& image) {
  // A folder is named as one before its name is taken for a format; told
  // by its status, since opening an output (a FIFO) could wait for ever.
  if (KT::Platform::IsFolder(path)) {
    ReportFileError("write", path, KT::Platform::DescribeFileError(EISDIR));
    return KT::kErrTreeData;
  }
  const KT::u32 format = KT::GetImageFormatFromPath(path);
  // The encoder's bytes go to the output as they come (a BMP straight
  // from the rows), so the file is never held whole beside the picture;
  // the output is opened only once the encode has bytes for it.
  struct Output {
    explicit Output(const std::string& target) : path(target) {}
    const std::string& path;
    KT::Platform::AtomicFileWriter writer;
    bool failed = false;
  } out(path);
  // One reference: the sink is held without an allocation.
  const auto sink = [&out](const void* bytes, std::size_t count) {
    out.failed = (!out.writer.IsOpen() && !out.writer.Open(out.path)) || out.writer.Write(bytes, count) != count;
    return !out.failed;
  };
  KT::Result r = format == KT::ImageFormat::kNone ? KT::kErrImageFormat : KT::EncodeImageFileTo(image, format, sink);
  if (KT::Failed(r) && !out.failed) {
    ReportFileError("write", path, KT::DescribeResult(r));
    return r;
  }
  if (out.failed || !out.writer.Commit()) {
    ReportFileError("write", path, KT::Platform::DescribeFileError(out.writer.Error()));
    return KT::kErrTreeData;
  }
  return KT::kOk;
}

bool ParsePair(const char* text, char separator, int& a, int& b) {
  char tail = 0;
  const char format[] = {'%', 'd', separator, '%', 'd', '%', 'c', 0};
  return std::sscanf(text, format, &a, &b, &tail) == 2;
}

// The largest side --resize takes: no codec reads or writes a picture
// with a longer side, and the resampler of layout 0 takes none.
constexpr int kMaxResizeSide = KT::Imaging::kMaxImageSide;

// A width or height of --resize: decimal digits only, at least 1. Past
// kMaxResizeSide (or past the i32 range) it is kept as kMaxResizeSide + 1,
// so the size is refused by its limit, not as no number.
bool ParseSide(const char* begin, const char* end, int& side) {
  if (begin == end) return false;
  long long value = 0;
  for (const char* c = begin; c != end; ++c) {
    if (*c < '0' || *c > '9') return false;
    if (value <= kMaxResizeSide) value = value * 10 + (*c - '0');
  }
  if (value < 1) return false;
  side = value > kMaxResizeSide ? kMaxResizeSide + 1 : static_cast<int>(value);
  return true;
}

// --resize WxH: two sides of at least one pixel.
bool ParseSize(const char* text, int& width, int& height) {
  const char* x = std::strchr(text, 'x');
  return x != nullptr && ParseSide(text, x, width) && ParseSide(x + 1, x + std::strlen(x), height);
}

void PrintPixel(KT::KTImage& image, int x, int y) {
  KT::PixelBuffer::Map(image);
  const KT::u8* at = image.Pixels + static_cast<size_t>(y) * static_cast<size_t>(image.Stride) +
                     static_cast<size_t>(x) * static_cast<size_t>(image.BytesPerPixel);
  std::fprintf(Report(), "pixel %d %d:", x, y);
  if (image.Layout == KT::PixelLayout::kRgbFloat) {
    for (int c = 0; c < 3; ++c) {
      float v;
      std::memcpy(&v, at + c * 4, sizeof v);
      std::fprintf(Report(), " %.9g", static_cast<double>(v));
    }
  } else {
    for (int c = 0; c < image.BytesPerPixel; ++c) std::fprintf(Report(), " %u", static_cast<unsigned>(at[c]));
  }
  std::fprintf(Report(), "\n");
  KT::PixelBuffer::UnMap(image);
}

void Usage() {
  std::fprintf(drn::Diagnostics(), "usage: drn image IN [--layout N] [--resize WxH] [--pixel X,Y]... [--out OUT]\n");
}

}  // namespace

int RunImage(int argc, char** argv) {
  if (argc < 1) {
    Usage();
    return 2;
  }
  const std::string input = argv[0];
  int resizeW = 0, resizeH = 0;
  int layout = -1;
  std::vector<std::pair<int, int>> pixels;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const char* value = argv[++i];
    int a = 0, b = 0;
    char tail = 0;
    if (option == "--layout" && std::sscanf(value, "%d%c", &a, &tail) == 1 && a >= 0) {
      layout = a;
    } else if (option == "--resize") {
      if (!ParseSize(value, resizeW, resizeH)) {
        std::fprintf(drn::Diagnostics(), "drn image: --resize '%s': the width and the height are whole numbers of pixels from 1 (WxH)\n",
                     Shown(value).c_str());
        Usage();
        return 2;
      }
      if (resizeW > kMaxResizeSide || resizeH > kMaxResizeSide) {
        std::fprintf(drn::Diagnostics(), "drn image: --resize %s: larger than %dx%d, the largest picture the image codecs read and "
                     "write\n", Shown(value).c_str(), kMaxResizeSide, kMaxResizeSide);
        return 2;
      }
    } else if (option == "--pixel" && ParsePair(value, ',', a, b)) {
      pixels.emplace_back(a, b);
    } else if (option == "--out") {
      output = value;
    } else {
      Usage();
      return 2;
    }
  }
  // What is printed before --out writes waits for it: it may be standard
  // output.
  const HeldReport held(!output.empty());
  KT::KTImage image;
  KT::Result r = ReadImage(input, image);
  if (KT::Failed(r)) return FinishWithResult(r);
  // The layout changes first, so resizing and writing work on it.
  if (layout >= 0) r = KT::PixelBuffer::Convert(image, nullptr, static_cast<KT::u32>(layout));
  if (KT::Succeeded(r) && resizeW != 0) {
    // A picture of 12 bytes a pixel (layout 6) reaches the limit of one
    // picture's block before the side limit: refused before the resampling.
    const KT::u64 bytes = KT::PixelBuffer::BlockBytes(image.Layout, resizeW, resizeH, image.AlignRows != 0);
    if (bytes > KT::PixelBuffer::kMaxBlockBytes) {
      std::fprintf(drn::Diagnostics(), "drn image: --resize %dx%d: the picture of layout %u would take %llu bytes, past the limit of %llu "
                   "bytes of one picture\n", resizeW, resizeH, image.Layout, static_cast<unsigned long long>(bytes),
                   static_cast<unsigned long long>(KT::PixelBuffer::kMaxBlockBytes));
      return 2;
    }
    r = KT::PixelBuffer::Resize(image, nullptr, resizeW, resizeH);
  }
  if (KT::Failed(r)) return FinishWithResult(r, input);
  std::fprintf(Report(), "image %d x %d layout %u dpi %d %d\n", image.Width, image.Height, image.Layout, image.DpiX,
               image.DpiY);
  for (const auto& [x, y] : pixels) {
    if (x < 0 || y < 0 || x >= image.Width || y >= image.Height) {
      std::fprintf(Report(), "pixel %d %d: outside the image\n", x, y);
      r = KT::kErrOutOfRange;
      continue;
    }
    PrintPixel(image, x, y);
  }
  if (KT::Succeeded(r) && !output.empty()) r = WriteImage(output, image);
  return FinishWithResult(r);
}

}  // namespace drn
