/*
 * Feeds one fuzz input to each image decoder in turn: the image library once per format code, the
 * system decoder, the RGBE reader and the resampler's GIF reader. Check holds each result to the
 * outcomes that route may return. On success it also requires a buffer of 1 to 16384 pixels a side
 * in an expected layout, and a small result must encode again as PNG, TGA and HDR. Any breach goes
 * to Fault, which aborts.
 */
#include "fuzz/image_decode_check.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "objectmodel/buffer.h"
#include "render/images/image_codec.h"
#include "render/images/pixel_buffer.h"
#include "render/images/rgbe_codec.h"
#include "render/resample/gif_picture.h"

namespace KT::fuzz {

namespace {

constexpr i32 kSmallSide = 64;

[[noreturn]] void Fault(const char* route, u32 code, const char* what, Result r) {
  std::fprintf(stderr, "image decode fault: %s (code %u): %s (result 0x%08X)\n", route, code, what,
               static_cast<unsigned>(r));
  std::abort();
}

void Check(const char* route, u32 code, Result r, std::initializer_list<Result> allowed, KTImage& image,
           std::initializer_list<u32> layouts) {
  // kOk is always allowed; any other result must be listed in `allowed`.
  bool known = r == kOk;
  for (Result a : allowed) known = known || r == a;
  if (!known) Fault(route, code, "undocumented result", r);
  if (r != kOk) return;
  if (!PixelBuffer::HasPixels(image) || image.Width < 1 || image.Height < 1 || image.Width > 16384 ||
      image.Height > 16384) {
    Fault(route, code, "success without a sound buffer", r);
  }
  bool layoutKnown = false;
  for (u32 l : layouts) layoutKnown = layoutKnown || image.Layout == l;
  if (!layoutKnown) Fault(route, code, "unexpected layout", r);
  // Only images of at most 64 x 64 are re-encoded, which keeps each run short; a 65 x 10 image
  // skips this step.
  if (image.Width <= kSmallSide && image.Height <= kSmallSide) {
    for (u32 again : {ImageFormat::kPng, ImageFormat::kTga, ImageFormat::kHdr}) {
      CBuffer<char> encoded;
      const Result e = EncodeImageFile(image, again, encoded);
      // Here the fault names the target format, not the decoding code.
      if (e != kOk || encoded.GetCount() == 0) Fault(route, again, "decoded image does not encode", e);
    }
  }
}

}  // namespace

void RunImageDecode(const std::uint8_t* data, std::size_t size) {
  // Null input, empty input and input longer than a u32 can count are skipped, because the
  // decoders below take a u32 length.
  if (data == nullptr || size == 0 || size > 0xFFFFFFFFu) return;
  const u32 length = static_cast<u32>(size);
  // Tries every code from kBmp to kTif, so each format's decoder sees the same bytes.
  for (u32 code = ImageFormat::kBmp; code <= ImageFormat::kTif; ++code) {
    KTImage image;
    const Result r = DecodeImageImgrt(image, code, data, length);
    Check("image library", code, r, {kErrOutOfMemory, kErrTreeData}, image, {PixelLayout::kBgra8, PixelLayout::kBgr8});
  }
  {
    KTImage image;
    const Result r = DecodeImageGdiplus(image, data, length);
    Check("system decoder", 0, r, {kErrOutOfMemory, kErrMissingObject}, image,
          {PixelLayout::kBgra8, PixelLayout::kBgr8});
  }
  {
    KTImage image;
    const Result r = DecodeRgbe(reinterpret_cast<const char*>(data), length, kImageFormatHdr, image);
    Check("radiance", kImageFormatHdr, r, {kErrOutOfMemory, kErrInvalidArg, kErrTreeData}, image,
          {PixelLayout::kRgbFloat});
  }
  {
    // The resampler's own GIF reader: every image bounded by the bytes.
    Resample::GifFile gif;
    // Its result is not checked; only a crash or abort inside DecodeGif stops the run.
    Resample::DecodeGif(data, size, gif);
  }
}

}  // namespace KT::fuzz
