// The plain reference of `drn copy` as a whole process: reads the file
// named first into fresh memory (one allocation, not cleared, from the
// allocator of the library's large arrays, so on huge pages where the
// library's side is) and writes it to the file named second as durably as
// `drn copy` does (beside the target, synced, renamed into place, the
// folder synced; bench/durable_write.h). With --unsynced first it writes
// the target in place and leaves it in the page cache, which shows what
// the sync costs. bench/whole_process_bench.sh runs them alternately.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "bench/durable_write.h"
#include "objectmodel/large_block.h"

int main(int argc, char** argv) {
  const bool unsynced = argc == 4 && std::strcmp(argv[1], "--unsynced") == 0;
  if (argc != 3 && !unsynced) {
    std::fprintf(stderr, "usage: plain_copy [--unsynced] IN OUT\n");
    return 2;
  }
  const char* inPath = argv[argc - 2];
  const char* outPath = argv[argc - 1];
  std::error_code error;
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(inPath, error));
  if (error) {
    std::fprintf(stderr, "error: cannot read %s\n", inPath);
    return 1;
  }
  const KT::LargeBlock<char> bytes = KT::NewUnsetBlock<char>(size);
  if (bytes == nullptr) {
    std::fprintf(stderr, "error: not enough memory for %s\n", inPath);
    return 1;
  }
  std::FILE* in = std::fopen(inPath, "rb");
  const bool read = in != nullptr && std::fread(bytes.get(), 1, size, in) == size;
  if (in != nullptr) std::fclose(in);
  if (!read) {
    std::fprintf(stderr, "error: cannot read %s\n", inPath);
    return 1;
  }
  bool written = false;
  if (unsynced) {
    std::FILE* out = std::fopen(outPath, "wb");
    written = out != nullptr && std::fwrite(bytes.get(), 1, size, out) == size;
    if (out != nullptr && std::fclose(out) != 0) written = false;
  } else {
    written = bench::WriteDurably(outPath, bytes.get(), size);
  }
  if (!written) {
    std::fprintf(stderr, "error: cannot write %s\n", outPath);
    return 1;
  }
  return 0;
}
