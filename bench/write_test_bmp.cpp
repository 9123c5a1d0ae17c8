// Writes a 4096 x 4096 24-bit BMP (48 MB of pixels in a smooth pattern) to
// the file named on the command line, for bench/whole_process_bench.sh.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Appends v as two bytes, low byte first, the little-endian order BMP header fields use; bits
// above the low 16 are dropped.
void Put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

// Writing the low half before the high half gives all four bytes in little-endian order.
void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_test_bmp OUT\n");
    return 2;
  }
  constexpr std::uint32_t kSide = 4096;
  constexpr std::uint32_t kRow = kSide * 3;  // a multiple of 4: no padding
  constexpr std::uint32_t kPixels = kRow * kSide;
  std::vector<unsigned char> header;
  header.push_back('B');
  header.push_back('M');
  // The total file size is the 54-byte header (14-byte file header plus 40-byte info header) plus
  // 4096 × 12288 = 50,331,648 pixel bytes.
  Put32(header, 54 + kPixels);
  Put32(header, 0);
  Put32(header, 54);
  Put32(header, 40);
  // A positive height means the rows are stored bottom-up.
  Put32(header, kSide);
  Put32(header, kSide);
  Put16(header, 1);
  Put16(header, 24);
  Put32(header, 0);
  Put32(header, kPixels);
  Put32(header, 2835);  // 72 dpi
  Put32(header, 2835);
  Put32(header, 0);
  Put32(header, 0);
  std::vector<unsigned char> row(kRow);
  std::FILE* out = std::fopen(argv[1], "wb");
  bool written = out != nullptr && std::fwrite(header.data(), 1, header.size(), out) == header.size();
  // The loop stops at the first short write; if fopen failed, written is already false and no row
  // is attempted.
  for (std::uint32_t y = 0; written && y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      // BMP pixels are stored blue, green, red, and each cast keeps only the low 8 bits, so x =
      // 300 stores 44.
      row[x * 3] = static_cast<unsigned char>(x);
      row[x * 3 + 1] = static_cast<unsigned char>(y);
      row[x * 3 + 2] = static_cast<unsigned char>((x ^ y) >> 4);
    }
    written = std::fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  // fclose can fail while flushing buffered rows, so its result counts as a write failure too.
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "error: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
