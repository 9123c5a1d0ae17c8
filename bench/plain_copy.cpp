// The plain reference of `drn copy` as a whole process: reads the file
// named first into fresh memory (one allocation, not cleared, from the
// allocator of the library's large arrays, so on huge pages where the
// library's side is) and writes it to the file named second. bench/copy_vs_plain.sh runs both
// alternately.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "objectmodel/large_block.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plain_copy IN OUT\n");
    return 2;
  }
  std::error_code error;
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(argv[1], error));
  if (error) {
    std::fprintf(stderr, "error: cannot read %s\n", argv[1]);
    return 1;
  }
  const KT::LargeBlock<char> bytes = KT::NewUnsetBlock<char>(size);
  if (bytes == nullptr) {
    std::fprintf(stderr, "error: not enough memory for %s\n", argv[1]);
    return 1;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  const bool read = in != nullptr && std::fread(bytes.get(), 1, size, in) == size;
  if (in != nullptr) std::fclose(in);
  if (!read) {
    std::fprintf(stderr, "error: cannot read %s\n", argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  const bool written = out != nullptr && std::fwrite(bytes.get(), 1, size, out) == size;
  if (out != nullptr && std::fclose(out) != 0) return 1;
  if (!written) {
    std::fprintf(stderr, "error: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
