/*
 * Converts between Radiance RGBE bytes and float RGB pixel buffers. DecodeRgbe parses the text
 * header from an in-memory stream. It checks that the claimed size can fit in the bytes left, then
 * creates and maps the buffer. ReadPixels then fills it row by row, falling back to ReadFlat once
 * a row is not run-length encoded. EncodeRgbe writes the header, then flat 4-byte pixels or
 * per-row channel planes packed by WriteRle, and copies the stream into the output buffer;
 * FloatToRgbe and RgbeToFloat convert each pixel on both paths.
 */
#include "render/images/rgbe_codec.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "objectmodel/basic_momerybuf.h"

namespace KT {

namespace {

// A header line longer than 127 characters is split, its rest coming back as the next line; a
// formatted output line must also be shorter than this.
constexpr int kLineSize = 128;
// Run-length scanlines are used only for widths 8 to 32767, on both reading and writing; 32767
// keeps the width's high byte below 0x80, the bit that marks a head as not run-length.
constexpr int kMinRleWidth = 8;
constexpr int kMaxRleWidth = 0x7FFF;
// A run packet's count byte is 128 + run, so 127 is the longest run one byte can hold (255); a
// literal packet's count is 1 to 128.
constexpr int kMaxRun = 127;
constexpr int kMaxLiteral = 128;
constexpr Result kErrRgbe = kErrTreeData;  // 0x80000006: bad header or pixel data, or writing failed

// Prints a format error and answers the failure.
Result FormatError(const char* what) {
  std::fprintf(stderr, "RGBE bad file format: %s\n", what);
  return kErrRgbe;
}

Result ReadError() {
  std::perror("RGBE read error");
  return kErrRgbe;
}

Result WriteError() {
  std::perror("RGBE write error");
  return kErrRgbe;
}

// Reads one line of at most kLineSize - 1 characters (the line end is
// removed); false when nothing can be read.
bool ReadLine(std::streambuf& in, std::string& line) {
  line.clear();
  using Traits = std::char_traits<char>;
  for (;;) {
    const int c = in.sbumpc();
    // Only an empty result at end of input reports false, so a last line without a newline is
    // still returned.
    if (Traits::eq_int_type(c, Traits::eof())) return !line.empty();
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
    // Stops before reading further, so the rest of a long line starts the next call.
    if (static_cast<int>(line.size()) >= kLineSize - 1) return true;
  }
}

// Each pixel takes 12 bytes, three floats R, G, B; rows are Stride bytes apart.
float* PixelAt(KTImage& image, i32 x, i32 y) {
  return reinterpret_cast<float*>(image.Pixels + static_cast<size_t>(y) * static_cast<size_t>(image.Stride) +
                                  static_cast<size_t>(x) * 12);
}

void StoreRgbe(KTImage& image, i32 x, i32 y, const u8 rgbe[4]) {
  float r, g, b;
  RgbeToFloat(rgbe, r, g, b);
  u8* at = image.Pixels + static_cast<size_t>(y) * static_cast<size_t>(image.Stride) + static_cast<size_t>(x) * 12;
  std::memcpy(at, &r, 4);
  std::memcpy(at + 4, &g, 4);
  std::memcpy(at + 8, &b, 4);
}

// Flat pixels from (x, y) to the end of the image.
Result ReadFlat(std::streambuf& in, KTImage& image, i32 x, i32 y) {
  u8 rgbe[4];
  // x restarts at 0 after the first row, so a start at (1, y) finishes that row and continues flat
  // to the last row.
  for (; y < image.Height; ++y, x = 0) {
    for (; x < image.Width; ++x) {
      if (in.sgetn(reinterpret_cast<char*>(rgbe), 4) != 4) return ReadError();
      StoreRgbe(image, x, y, rgbe);
    }
  }
  return kOk;
}

Result ReadPixels(std::streambuf& in, KTImage& image) {
  const i32 width = image.Width;
  if (width < kMinRleWidth || width > kMaxRleWidth) return ReadFlat(in, image, 0, 0);
  std::vector<u8> scanline;
  try {
    scanline.resize(static_cast<size_t>(width) * 4);
  } catch (const std::bad_alloc&) {
    return FormatError("unable to allocate buffer space");
  }
  for (i32 y = 0; y < image.Height; ++y) {
    u8 head[4];
    if (in.sgetn(reinterpret_cast<char*>(head), 4) != 4) return ReadError();
    // A run-length head is 2, 2, then the width's high and low bytes with bit 7 of the high byte
    // clear; e.g. width 300 gives 2, 2, 1, 44.
    if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80) != 0) {
      // Not run-length encoded: this is the first pixel, and the rest of
      // the image is flat.
      StoreRgbe(image, 0, y, head);
      // Once one row is flat, every following row is read flat; no later head is looked for.
      return ReadFlat(in, image, 1, y);
    }
    if (((head[2] << 8) | head[3]) != width) return FormatError("wrong scanline width");
    // The row arrives channel by channel: all R mantissas, then G, B and exponents, each plane
    // width bytes long.
    for (int plane = 0; plane < 4; ++plane) {
      u8* out = scanline.data() + static_cast<size_t>(plane) * static_cast<size_t>(width);
      i32 at = 0;
      while (at < width) {
        const int count = in.sbumpc();
        if (count == std::char_traits<char>::eof()) return ReadError();
        // A count above 128 is a run of count - 128 copies of the next byte, e.g. 133 then 0x40
        // gives five 0x40 bytes; 1 to 128 is that many literal bytes; a count of 0 or a packet
        // overrunning the plane is refused.
        if (count > 128) {
          const int run = count - 128;
          if (run > width - at) return FormatError("bad scanline data");
          const int value = in.sbumpc();
          if (value == std::char_traits<char>::eof()) return ReadError();
          std::memset(out + at, value, static_cast<size_t>(run));
          at += run;
        } else {
          if (count == 0 || count > width - at) return FormatError("bad scanline data");
          if (in.sgetn(reinterpret_cast<char*>(out + at), count) != count) return ReadError();
          at += count;
        }
      }
    }
    const size_t w = static_cast<size_t>(width);
    for (i32 x = 0; x < width; ++x) {
      const u8 rgbe[4] = {scanline[static_cast<size_t>(x)], scanline[w + static_cast<size_t>(x)],
                          scanline[2 * w + static_cast<size_t>(x)], scanline[3 * w + static_cast<size_t>(x)]};
      StoreRgbe(image, x, y, rgbe);
    }
  }
  return kOk;
}

// The fewest bytes a scanline of `width` pixels can take: 4 per flat pixel,
// or the 4-byte head and, per channel, a 2-byte packet per 127 pixels.
u64 MinScanlineBytes(i32 width) {
  // E.g. a flat width of 5 needs 20 bytes; width 300 needs 4 + 4 x 2 x 3 = 28, three runs of at
  // most 127 per channel.
  if (width < kMinRleWidth || width > kMaxRleWidth) return 4 * static_cast<u64>(width);
  return 4 + 4 * 2 * ((static_cast<u64>(width) + kMaxRun - 1) / kMaxRun);
}

// Writes one channel plane with the run rules.
bool WriteRle(std::streambuf& out, const u8* data, int n) {
  int cur = 0;
  // Each pass finds the next run of 4 or more and emits the bytes before it as literals, or as one
  // run packet if they are a single run of 2 or 3, then the run itself. E.g. B B C C C C gives 130
  // B, 132 C, and A B B C C C C gives 3 A B B, 132 C. Trailing bytes with no run of 4 go out as
  // literals.
  while (cur < n) {
    int begRun = cur;
    int runCount = 0;
    int oldRunCount = 0;
    // The next run of at least 4 equal bytes (at most 127).
    while (runCount < 4 && begRun < n) {
      begRun += runCount;
      oldRunCount = runCount;
      runCount = 1;
      while (begRun + runCount < n && runCount < kMaxRun && data[begRun] == data[begRun + runCount]) ++runCount;
    }
    // Exactly one short run of 2 or 3 before it: a run packet.
    if (oldRunCount > 1 && oldRunCount == begRun - cur) {
      const char packet[2] = {static_cast<char>(128 + oldRunCount), static_cast<char>(data[cur])};
      if (out.sputn(packet, 2) != 2) return false;
      cur = begRun;
    }
    while (cur < begRun) {
      int literal = begRun - cur;
      if (literal > kMaxLiteral) literal = kMaxLiteral;
      if (out.sputc(static_cast<char>(literal)) == std::char_traits<char>::eof()) return false;
      if (out.sputn(reinterpret_cast<const char*>(data + cur), literal) != literal) return false;
      cur += literal;
    }
    if (runCount >= 4) {
      const char packet[2] = {static_cast<char>(128 + runCount), static_cast<char>(data[begRun])};
      if (out.sputn(packet, 2) != 2) return false;
      cur += runCount;
    }
  }
  return true;
}

class ScopedMap {
 public:
  // Maps the pixels on construction and unmaps them when the scope ends, on every early return
  // too.
  explicit ScopedMap(KTImage& image) : image_(image) { PixelBuffer::Map(image_); }
  ~ScopedMap() { PixelBuffer::UnMap(image_); }
  ScopedMap(const ScopedMap&) = delete;
  ScopedMap& operator=(const ScopedMap&) = delete;

 private:
  KTImage& image_;
};

}  // namespace

void FloatToRgbe(float r, float g, float b, u8 rgbe[4]) {
  float v = r;
  if (g > v) v = g;
  if (b > v) v = b;
  // The negated test also sends NaN to all-zero bytes.
  if (!(v >= 1e-32f)) {
    rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
    return;
  }
  int e = 0;
  // E.g. 1.0, 0.5, 0.25: frexp gives m = 0.5, e = 1, scale 128, bytes 128, 64, 32 and exponent
  // byte 129.
  const double m = std::frexp(static_cast<double>(v), &e);
  const double scale = m * 256.0 / v;
  // Components below 0 (or NaN) store 0; the largest stays below 256.
  auto byte = [scale](float c) -> u8 {
    const double s = c * scale;
    return s > 0 ? static_cast<u8>(s < 255.0 ? s : 255.0) : 0;
  };
  rgbe[0] = byte(r);
  rgbe[1] = byte(g);
  rgbe[2] = byte(b);
  rgbe[3] = static_cast<u8>(e + 128);
}

void RgbeToFloat(const u8 rgbe[4], float& r, float& g, float& b) {
  if (rgbe[3] == 0) {
    r = g = b = 0.0f;
    return;
  }
  // 136 is the exponent offset 128 plus 8 for the mantissas' 256 scale; e.g. 128, 64, 32, 129
  // gives 128 x 2^-7 = 1.0, then 0.5 and 0.25.
  const float f = std::ldexp(1.0f, static_cast<int>(rgbe[3]) - 136);
  r = rgbe[0] * f;
  g = rgbe[1] * f;
  b = rgbe[2] * f;
}

Result DecodeRgbe(const char* bytes, u32 size, u32 format, KTImage& image, RgbeHeaderInfo* info) {
  if (format != kImageFormatHdr || bytes == nullptr || size == 0) return kErrInvalidArg;
  imemorystream stream(bytes, static_cast<std::streamsize>(size));
  std::streambuf& in = *stream.rdbuf();
  RgbeHeaderInfo header;
  std::string line;
  if (!ReadLine(in, line)) return ReadError();
  // An optional "#?NAME" first line gives the program type, at most 15 characters up to the first
  // space; without it the first line is already a header line.
  if (line.size() >= 2 && line[0] == '#' && line[1] == '?') {
    header.valid |= RgbeHeaderInfo::kProgramType;
    size_t i = 0;
    while (i < 15 && 2 + i < line.size() && !std::isspace(static_cast<unsigned char>(line[2 + i]))) {
      header.programType[i] = line[2 + i];
      ++i;
    }
    header.programType[i] = '\0';
    if (!ReadLine(in, line)) return ReadError();
  }
  for (;;) {
    // Lines before FORMAT are scanned for GAMMA and EXPOSURE, others ignored; an empty line before
    // FORMAT is an error.
    if (line == "FORMAT=32-bit_rle_rgbe") break;
    if (line.empty()) return FormatError("no FORMAT specifier found");
    float value = 0;
    if (std::sscanf(line.c_str(), "GAMMA=%g", &value) == 1) {
      header.gamma = value;
      header.valid |= RgbeHeaderInfo::kGamma;
    } else if (std::sscanf(line.c_str(), "EXPOSURE=%g", &value) == 1) {
      header.exposure = value;
      header.valid |= RgbeHeaderInfo::kExposure;
    }
    if (!ReadLine(in, line)) return ReadError();
  }
  int height = 0, width = 0;
  // Every line after FORMAT, the empty separator included, is skipped until one matches "-Y height
  // +X width"; running out of input fails.
  for (;;) {
    if (!ReadLine(in, line)) return ReadError();
    if (std::sscanf(line.c_str(), "-Y %d +X %d", &height, &width) == 2) break;
  }
  // info receives the header even when the size checks or pixel reading fail afterwards.
  if (info != nullptr) *info = header;
  // A size below 1 is the buffer's to refuse: its creation answers
  // kErrInvalidArg, and no message is printed.
  if (width < 1 || height < 1) return PixelBuffer::Create(image, PixelLayout::kRgbFloat, width, height);
  // Every scanline must fit in the bytes left before the pixels are
  // allocated, so a short file cannot claim a huge image.
  const u64 left = static_cast<u64>(in.in_avail() > 0 ? in.in_avail() : 0);
  if (static_cast<u64>(height) * MinScanlineBytes(width) > left) return ReadError();
  const Result created = PixelBuffer::Create(image, PixelLayout::kRgbFloat, width, height);
  if (Failed(created)) return created;
  ScopedMap view(image);
  if (image.Pixels == nullptr) return kErrMissingObject;
  return ReadPixels(in, image);
}

Result EncodeRgbe(KTImage& image, u32 format, CBuffer<char>& out) {
  if (format != kImageFormatHdr) return kErrInvalidArg;
  if (!PixelBuffer::HasPixels(image) || image.Layout != PixelLayout::kRgbFloat) return kErrInvalidArg;
  omemorystream stream;
  std::streambuf& sink = *stream.rdbuf();
  RgbeHeaderInfo header;
  // Only the program-type flag is set, so the header starts "#?RADIANCE" and no GAMMA or EXPOSURE
  // line is written.
  header.valid = RgbeHeaderInfo::kProgramType;
  std::strcpy(header.programType, "RADIANCE");
  char line[kLineSize];
  // snprintf answers the length it needed, so a negative length or one of kLineSize or more means
  // the line did not fit and counts as a write failure.
  auto put = [&sink](const char* text, int length) {
    return length >= 0 && length < kLineSize && sink.sputn(text, length) == length;
  };
  const char* program = (header.valid & RgbeHeaderInfo::kProgramType) != 0 ? header.programType : "RGBE";
  if (!put(line, std::snprintf(line, sizeof line, "#?%s\n", program))) return WriteError();
  if ((header.valid & RgbeHeaderInfo::kGamma) != 0 &&
      !put(line, std::snprintf(line, sizeof line, "GAMMA=%g\n", static_cast<double>(header.gamma)))) {
    return WriteError();
  }
  if ((header.valid & RgbeHeaderInfo::kExposure) != 0 &&
      !put(line, std::snprintf(line, sizeof line, "EXPOSURE=%g\n", static_cast<double>(header.exposure)))) {
    return WriteError();
  }
  if (!put(line, std::snprintf(line, sizeof line, "FORMAT=32-bit_rle_rgbe\n\n"))) return WriteError();
  if (!put(line, std::snprintf(line, sizeof line, "-Y %d +X %d\n", image.Height, image.Width))) return WriteError();

  ScopedMap view(image);
  if (image.Pixels == nullptr) return kErrMissingObject;
  const i32 width = image.Width;
  if (width < kMinRleWidth || width > kMaxRleWidth) {
    for (i32 y = 0; y < image.Height; ++y) {
      for (i32 x = 0; x < width; ++x) {
        const float* p = PixelAt(image, x, y);
        u8 rgbe[4];
        FloatToRgbe(p[0], p[1], p[2], rgbe);
        if (sink.sputn(reinterpret_cast<const char*>(rgbe), 4) != 4) return WriteError();
      }
    }
  } else {
    std::vector<u8> planes(static_cast<size_t>(width) * 4);
    const size_t w = static_cast<size_t>(width);
    for (i32 y = 0; y < image.Height; ++y) {
      // Width is at most 32767 here, so the high byte's bit 7 is clear and a reader sees a
      // run-length head.
      const char head[4] = {2, 2, static_cast<char>(width >> 8), static_cast<char>(width & 0xFF)};
      if (sink.sputn(head, 4) != 4) return WriteError();
      for (i32 x = 0; x < width; ++x) {
        const float* p = PixelAt(image, x, y);
        u8 rgbe[4];
        FloatToRgbe(p[0], p[1], p[2], rgbe);
        // Splits pixels into four channel planes so each is packed separately, in the order
        // ReadPixels expects.
        for (size_t c = 0; c < 4; ++c) planes[c * w + static_cast<size_t>(x)] = rgbe[c];
      }
      for (size_t c = 0; c < 4; ++c) {
        if (!WriteRle(sink, planes.data() + c * w, width)) return WriteError();
      }
    }
  }
  // The output buffer takes a u32 size, so a larger stream is refused.
  if (stream.size() > 0xFFFFFFFFu) return WriteError();
  const Result r = out.Create(static_cast<u32>(stream.size()), stream.data());
  return Failed(r) ? r : kOk;
}

}  // namespace KT
