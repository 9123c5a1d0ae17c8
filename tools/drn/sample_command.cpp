#include <cstdio>
#include <string>
#include <vector>

#include "examples/sample_scene.h"
#include "examples/sample_tree.h"
#include "objectmodel/stream.h"
#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"
#include "tools/drn/commands.h"
#include "tools/drn/report.h"
#include "tools/drn/scene_file.h"

namespace drn {

int RunSample(int argc, char** argv) {
  if (argc == 2 && std::string(argv[0]) == "--tree") {
    const std::vector<std::uint8_t> tree = KT::BuildSampleTree();
    int error = 0;
    if (tree.empty()) {
      ReportFileError("write", argv[1], "the example tree cannot be built");
      return 1;
    }
    if (!KT::Platform::WriteWholeFileAtomically(argv[1], tree.data(), tree.size(), &error)) {
      ReportFileError("write", argv[1], KT::Platform::DescribeFileError(error));
      return 1;
    }
    return 0;
  }
  // An option is never taken for OUT: "--tree" alone or an unknown option
  // would otherwise name the file written.
  if (argc != 1 || (argv[0][0] == '-' && argv[0][1] != '\0')) {
    if (argc >= 1 && argv[0][0] == '-' && std::string(argv[0]) != "--tree")
      std::fprintf(drn::Diagnostics(), "drn sample: unknown option '%s'\n", Shown(argv[0]).c_str());
    std::fprintf(drn::Diagnostics(), "usage: drn sample OUT | drn sample --tree OUT\n");
    return 2;
  }
  KT::CStream stream;
  KT::Result r = KT::BuildSampleScene(stream);
  if (KT::Failed(r)) return FinishWithResult(r, argv[0]);
  // The sample is made here, not loaded: every number it stores is finite,
  // as in a content file (a copy writes what it loaded, as it loaded it).
  stream.SetRefuseNonFinite(true);
  return FinishWithResult(SaveSceneFile(argv[0], KT::CStream::kAllSections, stream));
}

}  // namespace drn
