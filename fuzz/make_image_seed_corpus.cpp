// Writes the seed corpus of the image-decode fuzzer: small files of every
// format, written through the codec bridge's encoders (as the tests write
// them), a three-frame animated GIF, TIFFs with resolutions past the i32
// range and with a zero denominator, and RGBE files wide enough for the
// run-length scanlines (an encoded one, and crafted ones whose runs overrun
// the line, whose line names another width, and whose second line is flat).
//
//   make_image_seed_corpus FOLDER
//
// The folder is created when missing; files of the same names are
// replaced; a second run writes the same bytes. Exit status 0, or 1 with a
// one-line reason.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "objectmodel/buffer.h"
#include "render/images/image_codec.h"
#include "render/images/pixel_buffer.h"
#include "tests/platform/imaging/gif_animation.h"
#include "tests/support/image_bytes.h"

namespace {

using namespace KT;

// A 6 x 5 image: a gradient with alpha 0 or 255 (layout 0) or without.
bool Sample(KTImage& image, u32 layout) {
  if (Failed(PixelBuffer::Create(image, layout, 6, 5))) return false;
  for (i32 y = 0; y < image.Height; ++y) {
    for (i32 x = 0; x < image.Width; ++x) {
      u8* p = image.Pixels + y * image.Stride + x * image.BytesPerPixel;
      p[0] = static_cast<u8>(x * 40);
      p[1] = static_cast<u8>(y * 50);
      p[2] = static_cast<u8>(200 - x * 20);
      if (layout == PixelLayout::kBgra8) p[3] = (x + y) % 4 == 0 ? 0 : 255;
    }
  }
  return true;
}

// A 24 x 3 image of flat stretches and stripes: its RGBE encoding holds
// run packets and literal packets in every plane (24 pixels are past the
// 8 below which RGBE lines are flat).
bool RunsAndLiterals(KTImage& image) {
  if (Failed(PixelBuffer::Create(image, PixelLayout::kBgr8, 24, 3))) return false;
  for (i32 y = 0; y < image.Height; ++y) {
    for (i32 x = 0; x < image.Width; ++x) {
      u8* p = image.Pixels + y * image.Stride + x * image.BytesPerPixel;
      const bool flat = x < 12;
      p[0] = flat ? 200 : static_cast<u8>(x * 9 + y);
      p[1] = flat ? static_cast<u8>(60 * y) : static_cast<u8>((x % 3) * 70);
      p[2] = flat ? 30 : static_cast<u8>(255 - x * 7);
    }
  }
  return true;
}

// An RGBE header for a WIDTH x HEIGHT image, then `pixels`.
std::vector<std::uint8_t> RgbeFile(int width, int height, const std::vector<std::uint8_t>& pixels) {
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                           std::to_string(width) + "\n";
  std::vector<std::uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// One run-length line of 8 pixels: the line head, then each plane as one
// run of 8 (0x88 and the value).
std::vector<std::uint8_t> RleLineOf8() {
  std::vector<std::uint8_t> line = {2, 2, 0, 8};
  for (const std::uint8_t value : {100, 50, 25, 129}) {
    line.push_back(0x88);
    line.push_back(value);
  }
  return line;
}

// Crafted files: claims of pixels the bytes cannot back, and sizes below 1.

// A 1 x 1 frame on a logical screen of 16384 x 16384.
std::vector<std::uint8_t> GifScreenBeyondItsBytes() {
  return KT::Imaging::Testing::WriteAnimation(16384, 16384, 0, {{0, 0, 1, 1, 0, 0, NO_TRANSPARENT_COLOR, {1}}});
}

// Ten images of 16384 x (bytes left) each, one index of data apiece: each
// fits the bytes left after its header, all together far beyond the file.
std::vector<std::uint8_t> GifImagesBeyondTheFile() {
  std::vector<std::uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0x81, 1, 0};
  const std::uint8_t colours[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  b.insert(b.end(), colours, colours + 12);
  for (int i = 0; i < 10; ++i) {
    const int height = 15 * (10 - i) - 9;
    const std::uint8_t image[15] = {0x2C, 0, 0, 0, 0, 0x00, 0x40, static_cast<std::uint8_t>(height), 0, 0,
                                    // LZW minimum code size 2: clear, index 0, end in one sub-block
                                    2, 2, 0x44, 0x01, 0};
    b.insert(b.end(), image, image + 15);
  }
  b.push_back(0x3B);
  return b;
}

// A 1 x 1 screen, a graphic-control block of no bytes, the trailer.
std::vector<std::uint8_t> GifEmptyControlBlock() {
  return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xF9, 0, 0x3B};
}

// A 16 x 16 JPEG whose frame header claims 16384 x 16384.
std::vector<std::uint8_t> JpegFrameBeyondItsBytes(const std::vector<std::uint8_t>& jpeg) {
  std::vector<std::uint8_t> b = jpeg;
  for (size_t i = 0; i + 8 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = 0x40;
      b[i + 6] = 0x00;
      b[i + 7] = 0x40;
      b[i + 8] = 0x00;
      return b;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_image_seed_corpus FOLDER\n");
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "make_image_seed_corpus: cannot create %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  const struct {
    const char* extension;
    u32 code;
  } formats[] = {{"bmp", ImageFormat::kBmp}, {"jpg", ImageFormat::kJpg}, {"png", ImageFormat::kPng},
                 {"tga", ImageFormat::kTga}, {"gif", ImageFormat::kGif}, {"tif", ImageFormat::kTif},
                 {"hdr", ImageFormat::kHdr}};
  auto write = [&folder](const std::string& name, const char* bytes, size_t size) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(size));
    if (!out) std::fprintf(stderr, "make_image_seed_corpus: cannot write %s\n", name.c_str());
    return static_cast<bool>(out);
  };
  size_t count = 0;
  for (const auto& f : formats) {
    for (u32 layout : {PixelLayout::kBgra8, PixelLayout::kBgr8}) {
      KTImage image;
      CBuffer<char> encoded;
      const std::string name = "sample_layout" + std::to_string(layout) + "." + f.extension;
      if (!Sample(image, layout) || Failed(EncodeImageFile(image, f.code, encoded))) {
        std::fprintf(stderr, "make_image_seed_corpus: cannot build %s\n", name.c_str());
        return 1;
      }
      if (!write(name, encoded.GetData(), encoded.GetCount())) return 1;
      ++count;
    }
  }
  const std::vector<std::uint8_t> gif = KT::Imaging::Testing::ThreeFrameAnimation();
  if (gif.empty() || !write("three_frames.gif", reinterpret_cast<const char*>(gif.data()), gif.size())) return 1;
  ++count;
  KTImage small;
  CBuffer<char> jpeg;
  if (Failed(PixelBuffer::Create(small, PixelLayout::kBgr8, 16, 16)) ||
      Failed(EncodeImageFile(small, ImageFormat::kJpg, jpeg))) {
    std::fprintf(stderr, "make_image_seed_corpus: cannot build the JPEG claim\n");
    return 1;
  }
  const std::string rgbe = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 4\n" + std::string(16, '\x02');
  KTImage striped;
  CBuffer<char> runs;
  if (!RunsAndLiterals(striped) || Failed(EncodeImageFile(striped, ImageFormat::kHdr, runs))) {
    std::fprintf(stderr, "make_image_seed_corpus: cannot build the RGBE runs\n");
    return 1;
  }
  // A run of 10 where 8 pixels are left (in a line as long as the shortest
  // run-length line, so the file backs its pixels); a line head naming 9
  // pixels; a run-length line followed by a flat one (4 bytes a pixel).
  std::vector<std::uint8_t> overrun = RleLineOf8();
  overrun[4] = 0x8A;
  std::vector<std::uint8_t> otherWidth = RleLineOf8();
  otherWidth[3] = 9;
  std::vector<std::uint8_t> thenFlat = RleLineOf8();
  for (int x = 0; x < 8; ++x) thenFlat.insert(thenFlat.end(), {10, 20, static_cast<std::uint8_t>(30 + x), 128});
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } crafted[] = {
      {"claim_gif_screen.gif", GifScreenBeyondItsBytes()},
      {"claim_gif_images.gif", GifImagesBeyondTheFile()},
      {"gif_empty_control.gif", GifEmptyControlBlock()},
      {"claim_jpeg_frame.jpg",
       JpegFrameBeyondItsBytes(std::vector<std::uint8_t>(jpeg.GetData(), jpeg.GetData() + jpeg.GetCount()))},
      {"rgbe_zero_height.hdr", std::vector<std::uint8_t>(rgbe.begin(), rgbe.end())},
      {"rgbe_runs_and_literals.hdr", std::vector<std::uint8_t>(runs.GetData(), runs.GetData() + runs.GetCount())},
      {"rgbe_run_past_the_line.hdr", RgbeFile(8, 1, overrun)},
      {"rgbe_line_of_another_width.hdr", RgbeFile(8, 1, otherWidth)},
      {"rgbe_flat_line_after_runs.hdr", RgbeFile(8, 2, thenFlat)},
  };
  for (const auto& c : crafted) {
    if (c.bytes.empty() || !write(c.name, reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size())) return 1;
    ++count;
  }
  // Resolutions the reader must carry without overflow: past the i32 range,
  // and a zero denominator.
  const struct {
    const char* name;
    u32 numerator;
    u32 denominator;
  } resolutions[] = {{"resolution_past_i32.tif", 4294967295u, 1}, {"resolution_zero_denominator.tif", 72, 0}};
  for (const auto& r : resolutions) {
    const std::vector<u8> tiff = test::TiffGreyPixelWithResolution(r.numerator, r.denominator);
    if (!write(r.name, reinterpret_cast<const char*>(tiff.data()), tiff.size())) return 1;
    ++count;
  }
  std::printf("wrote %zu seeds to %s\n", count, argv[1]);
  return 0;
}
