/*
 * Builds in-memory pictures of the float or bmp kind over caller rows, copies such a picture's
 * rows back out, opens file pictures by device name, and reads a picture file's stream into memory
 * within a size bound. CreateMemoryPicture and CopyBack pair up: rows copied in are worked on,
 * then CopyBack writes them to the caller's buffer, and it has nothing to do when the picture
 * already works on that buffer. ReadPictureFile accepts only regular files and pipes and never
 * returns more bytes than its limit.
 */
#include "render/resample/picture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "render/resample/bmp_picture.h"
#include "render/resample/float_picture.h"
#include "render/resample/gif_picture.h"

namespace KT::Resample {

namespace {

// Bytes per pixel that selects the float kind: three 4-byte floats (R, G, B).
constexpr int kFloatPixelBytes = 12;

// The most bytes a picture file may hold: its sizes are 32-bit.
constexpr std::uint64_t kMaxPictureFileBytes = 0xFFFFFFFFull;

}  // namespace

std::unique_ptr<Picture> CreateMemoryPicture(int width, int height, int bytesPerPixel,
                                             const std::uint8_t* pixels, int stride, PictureMode mode,
                                             bool borrow) {
  // Only the magnitude of a negative height is passed on.
  if (height < 0) height = -height;
  if (width < 1 || height < 1) return nullptr;
  // Accepted sizes are 12 (float) or 1 to 4 one-byte channels; any other count, such as 5 or 8,
  // gives null.
  if (bytesPerPixel != kFloatPixelBytes && (bytesPerPixel < 1 || bytesPerPixel > 4)) return nullptr;
  try {
    if (bytesPerPixel == kFloatPixelBytes) {
      return std::make_unique<FloatPicture>(width, height, pixels, stride, mode, borrow);
    }
    return std::make_unique<BmpPicture>(width, height, bytesPerPixel, pixels, stride, mode, borrow);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CopyBack(const Picture& picture, std::uint8_t* pixels, int width, int height, int bytesPerPixel,
              int stride) {
  if (pixels == nullptr) return;
  // The device name selects the float path, so the static_cast assumes a picture reporting "float"
  // is a FloatPicture.
  if (std::strcmp(picture.GetDeviceName(), "float") == 0) {
    const auto& f = static_cast<const FloatPicture&>(picture);
    if (f.GetWidth() != width || f.GetHeight() != height || bytesPerPixel != kFloatPixelBytes) return;
    if (f.GetRows() == pixels) return;  // the picture worked in place
    const size_t rowBytes = static_cast<size_t>(width) * kFloatPixelBytes;
    // A stride of 0 or below means packed rows: for width 10, rows 120 bytes apart.
    const size_t step = stride > 0 ? static_cast<size_t>(stride) : rowBytes;
    for (int y = 0; y < height; ++y) std::memcpy(pixels + step * static_cast<size_t>(y), f.GetRow(y), rowBytes);
    return;
  }
  const auto* b = dynamic_cast<const BmpPicture*>(&picture);
  // The bit count must match the caller's layout, for example 24 for 3 bytes per pixel; empty
  // pixels, or pixels that already are the caller's buffer, leave nothing to copy.
  if (b == nullptr || b->GetWidth() != width || b->GetHeight() != height || b->GetBitCount() != bytesPerPixel * 8 ||
      b->GetPixels().empty() || b->GetPixels().data() == pixels) {
    return;
  }
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
  const size_t step = stride > 0 ? static_cast<size_t>(stride) : rowBytes;
  for (int y = 0; y < height; ++y) {
    // Rows are read at the picture's own stride and written at the caller's step; only width ×
    // bytesPerPixel bytes of each row are copied.
    std::memcpy(pixels + step * static_cast<size_t>(y),
                b->GetPixels().data() + static_cast<size_t>(b->GetStride()) * static_cast<size_t>(y), rowBytes);
  }
}

std::unique_ptr<Picture> OpenFilePicture(const char* device, const char* name, const char* mode) {
  if (device == nullptr || name == nullptr || mode == nullptr) return nullptr;
  if (std::strcmp(device, "bmp") == 0) {
    auto picture = std::make_unique<BmpPicture>();
    if (!picture->OpenFile(name, mode)) return nullptr;
    return picture;
  }
  if (std::strcmp(device, "gif") == 0) {
    auto picture = std::make_unique<GifPicture>();
    if (!picture->OpenFile(name, mode)) return nullptr;
    return picture;
  }
  std::fprintf(stderr, "%s: no picture device %s\n", name, device);
  return nullptr;
}

bool ReadPictureFile(std::FILE* file, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  struct stat status {};
  // A stream whose status cannot be read is refused before any byte is read.
  if (file == nullptr || fstat(fileno(file), &status) != 0) return false;
  std::uint64_t limit = kMaxPictureFileBytes;
  if (S_ISREG(status.st_mode)) {
    const off_t at = ftello(file);
    if (at < 0 || at > status.st_size) return false;
    // Only the bytes from the current position on count: a 100-byte file read from offset 20
    // allows 80.
    limit = static_cast<std::uint64_t>(status.st_size - at);
    if (limit > kMaxPictureFileBytes) return false;
  } else if (!S_ISFIFO(status.st_mode)) {
    return false;
  }
  try {
    // Only a regular file's size is known in advance, so only its buffer is reserved at once.
    if (S_ISREG(status.st_mode)) bytes.reserve(static_cast<size_t>(limit));
    std::uint8_t chunk[65536];
    // One byte past the limit is asked for: a regular file that holds it
    // grew while it was read, a pipe that sends it is too long.
    for (;;) {
      // Requests are capped so the total never passes limit + 1: with limit 100 and nothing read
      // yet, 101 bytes are asked for.
      const std::uint64_t wanted = std::min<std::uint64_t>(sizeof chunk, limit + 1 - bytes.size());
      const size_t got = std::fread(chunk, 1, static_cast<size_t>(wanted), file);
      bytes.insert(bytes.end(), chunk, chunk + got);
      if (bytes.size() > limit || std::ferror(file) != 0) break;
      // A short read without an error is the end of the stream: 100 bytes got of 101 asked
      // completes a 100-byte file.
      if (got < wanted) return true;
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Every failure, including allocation failure while growing, leaves `bytes` empty with its
  // storage released.
  bytes.clear();
  bytes.shrink_to_fit();
  return false;
}

}  // namespace KT::Resample
