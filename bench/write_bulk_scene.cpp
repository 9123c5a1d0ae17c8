// Writes the bulk scene (bench/bulk_scene.h) to the file named on the
// command line, for bench/whole_process_bench.sh.
#include <cstdio>
#include <string>

#include "bench/bulk_scene.h"
#include "objectmodel/file_io.h"
#include "objectmodel/stream.h"

// Exits with 2 on a wrong argument count, 1 when opening, saving or closing fails, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_bulk_scene OUT\n");
    return 2;
  }
  const std::string path = argv[1];
  KT::CPointer<KT::CNode> root = bench::BulkScene();
  KT::CFileIo out;
  // Builds the wide path one character per byte of the narrow argument.
  KT::Result r = out.OpenWrite(KT::WString(path.begin(), path.end()));
  if (KT::Succeeded(r)) {
    KT::CStream stream;
    stream.SetDevice(&out);
    stream.AddRootObject(root.Get());
    r = stream.Save(KT::CStream::kAllSections);
    // Closes even after a failed save; a close error is reported only when the save succeeded, so
    // the first failure wins.
    const KT::Result closed = out.Close();
    if (KT::Succeeded(r)) r = closed;
  }
  if (KT::Failed(r)) {
    std::fprintf(stderr, "error: cannot write %s (0x%08X)\n", path.c_str(), static_cast<unsigned>(r));
    return 1;
  }
  return 0;
}
