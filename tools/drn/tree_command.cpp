// drn tree: load tree data into a tree model, compute it as a tree object
// of a scene does, and print what came out. Given a scene file, every tree
// object reachable from its roots is printed in turn, as it loaded and
// computed its own data with its own seed and size.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "environment/tree.h"
#include "objectmodel/large_block.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/string_helpers.h"
#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"
#include "tools/drn/commands.h"
#include "tools/drn/report.h"
#include "tools/drn/scene_file.h"
#include "treeruntime/frond_engine.h"
#include "treeruntime/indexed_geometry.h"
#include "treeruntime/tree_engine.h"
#include "treeruntime/tree_file_access.h"
#include "treeruntime/tree_memory.h"
#include "treeruntime/tree_rt.h"

namespace drn {
namespace {

// Tree data as read from its file: the bytes, left unset until the read
// fills them.
struct TreeBytes {
  KT::LargeBlock<std::uint8_t> data;
  std::size_t size = 0;
};

struct TreeOptions {
  const char* file = nullptr;
  std::uint32_t seed = 1;
  bool seeded = false;
  bool sized = false;
  float size = 0.0f;
  float variance = 0.0f;
  const char* saveTo = nullptr;
  const char* objTo = nullptr;
};

int TreeCommandUsage() {
  std::fprintf(drn::Diagnostics(), "usage: drn tree FILE [--seed N] [--size S V] [--save OUT] [--obj OUT] | drn tree SCENE\n");
  return 2;
}

// A finite number: "nan", "inf" and values past the float range would
// reach the tree's size unchecked.
bool TreeCommandParseFloat(const char* text, float& out) {
  char* end = nullptr;
  out = std::strtof(text, &end);
  return end != text && *end == '\0' && std::isfinite(out);
}

bool ParseOptions(int argc, char** argv, TreeOptions& options) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long value = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0' || errno != 0 || value > 0xFFFFFFFFull || argv[i][0] == '-') return false;
      options.seed = static_cast<std::uint32_t>(value);
      options.seeded = true;
    } else if (arg == "--size" && i + 2 < argc) {
      if (!TreeCommandParseFloat(argv[i + 1], options.size) || !TreeCommandParseFloat(argv[i + 2], options.variance)) {
        std::fprintf(drn::Diagnostics(), "drn tree: --size takes two finite numbers, not '%s %s'\n", Shown(argv[i + 1]).c_str(),
                     Shown(argv[i + 2]).c_str());
        return false;
      }
      options.sized = true;
      i += 2;
    } else if (arg == "--save" && i + 1 < argc) {
      options.saveTo = argv[++i];
    } else if (arg == "--obj" && i + 1 < argc) {
      options.objTo = argv[++i];
    } else if (options.file == nullptr && !arg.empty() && arg[0] != '-') {
      options.file = argv[i];
    } else {
      return false;
    }
  }
  return options.file != nullptr;
}

// What the first bytes of a file say it is.
enum class TreeInput { kUnreadable, kSceneFile, kTreeData };

// Tells a scene file from tree data by the file's first bytes and, for tree
// data, reads the whole file in one read of its size. A scene file is not
// read here (the scene loader reads it). A folder, a FIFO, socket or
// device, a missing or empty file and tree data above the runtime's 2 GB
// limit are refused before anything is read or allocated; a failed
// allocation is its own error line.
TreeInput ReadTreeInput(const char* path, TreeBytes& bytes) {
  // One open decides: what it opened is judged by its descriptor (a FIFO,
  // socket or device is refused without waiting), and the size is that
  // file's.
  std::uint64_t size = 0;
  int error = 0;
  std::FILE* in = KT::Platform::OpenFileForReading(path, size, error);
  if (in == nullptr) {
    ReportFileError("read", path, KT::Platform::DescribeFileError(error));
    return TreeInput::kUnreadable;
  }
  char head[8] = {};
  const std::size_t headSize = std::fread(head, 1, sizeof head, in);
  if (std::ferror(in) != 0 || std::fseek(in, 0, SEEK_SET) != 0) {
    ReportFileError("read", path, std::strerror(errno));
    std::fclose(in);
    return TreeInput::kUnreadable;
  }
  if (size == 0) {
    ReportFileError("read", path, "empty file");
    std::fclose(in);
    return TreeInput::kUnreadable;
  }
  if (KT::CStream::StartsWithSceneMark(head, static_cast<KT::u32>(headSize))) {
    std::fclose(in);
    return TreeInput::kSceneFile;
  }
  if (size > 0x7FFFFFFF) {
    ReportFileError("read", path, "tree data above 2 GB");
    std::fclose(in);
    return TreeInput::kUnreadable;
  }
  const auto count = static_cast<std::size_t>(size);
  bytes.data = KT::NewUnsetBlock<std::uint8_t>(count);
  if (bytes.data == nullptr) {
    std::fprintf(drn::Diagnostics(), "error: %s: not enough memory for %zu bytes of tree data\n", Shown(path).c_str(), count);
    std::fclose(in);
    return TreeInput::kUnreadable;
  }
  bytes.size = count;
  const bool read = std::fread(bytes.data.get(), 1, count, in) == count && std::fgetc(in) == EOF;
  std::fclose(in);
  if (!read) {
    ReportFileError("read", path, "the file changed while it was read");
    return TreeInput::kUnreadable;
  }
  return TreeInput::kTreeData;
}

bool WriteBytes(const char* path, const void* data, std::size_t size) {
  int error = 0;
  if (KT::Platform::WriteWholeFileAtomically(path, data, size, &error)) return true;
  ReportFileError("write", path, KT::Platform::DescribeFileError(error));
  return false;
}

// Why the tree reader refused the data, as ": REASON" in the reader's own
// words ("missing begin_file token", "malformed SPT tree file"); the model
// keeps only that its load failed, so the core is read again on its own to
// hear the reason. Empty when the core reads.
std::string TreeReaderReason(const TreeBytes& bytes) {
  trt::CTreeEngine engine(nullptr);
  trt::CTreeFileAccess file(bytes.data.get(), bytes.size);
  try {
    engine.Parse(file);
  } catch (const trt::TreeFileError& e) {
    // The reader's text ends in its system error in brackets, empty for a
    // fault of the data itself.
    std::string reason = e.String();
    if (reason.size() >= 3 && reason.compare(reason.size() - 3, 3, " []") == 0) reason.resize(reason.size() - 3);
    return ": " + reason;
  } catch (...) {
    // Anything else (no memory for what the data asks) names no fault of
    // the file's form: the line stays without a reason.
  }
  return "";
}

// The failure report: the model's error text, the core parser's own message
// when the core does not parse, then "failed".
int Fail() {
  std::fprintf(Report(), "%s\nfailed\n", trt::CTreeRT::GetLastError().c_str());
  return 1;
}

void PrintStrips(const trt::CIndexedGeometry& geometry, const trt::CTreeRT::SGeometry::SIndexed& part) {
  std::fprintf(Report(), "LODs %d vertices %d\n", part.m_nNumLods, part.m_nNumVertices);
  const std::int32_t lods = std::min(part.m_nNumLods, geometry.GetNumLods());
  for (std::int32_t l = 0; l < lods; ++l) {
    const std::int32_t strips = part.m_pNumStrips != nullptr ? part.m_pNumStrips[l] : 0;
    long long indices = 0;
    for (std::int32_t s = 0; s < strips; ++s) indices += part.m_pStripLengths[l][s];
    std::fprintf(Report(), "  LOD %d: strips %d indices %lld triangles %d\n", l, strips, indices,
                 geometry.GetTriangleCount(l));
  }
}

// The triangles of LOD 0's strips (degenerate ones dropped) as OBJ faces;
// `base` is the OBJ number of the part's first vertex.
void WriteStripFaces(std::FILE* out, const trt::CTreeRT::SGeometry::SIndexed& part, long long base) {
  if (part.m_nNumLods < 1 || part.m_pNumStrips == nullptr) return;
  for (std::int32_t s = 0; s < part.m_pNumStrips[0]; ++s) {
    const std::int32_t* strip = part.m_pStrips[0][s];
    const std::int32_t length = part.m_pStripLengths[0][s];
    if (strip == nullptr) continue;
    for (std::int32_t k = 0; k + 2 < length; ++k) {
      std::int32_t a = strip[k];
      std::int32_t b = strip[k + 1];
      const std::int32_t c = strip[k + 2];
      if (a == b || b == c || a == c) continue;
      if (a < 0 || b < 0 || c < 0 || a >= part.m_nNumVertices || b >= part.m_nNumVertices ||
          c >= part.m_nNumVertices) {
        continue;
      }
      if ((k % 2) == 1) std::swap(a, b);
      std::fprintf(out, "f %lld %lld %lld\n", base + a, base + b, base + c);
    }
  }
}

bool WriteObj(const char* path, const trt::CTreeRT::SGeometry& geometry) {
  KT::Platform::AtomicFileWriter writer;
  if (!writer.Open(std::string(path))) {
    ReportFileError("write", path, KT::Platform::DescribeFileError(writer.Error()));
    return false;
  }
  std::FILE* out = writer.Stream();
  long long next = 1;
  for (const trt::CTreeRT::SGeometry::SIndexed* part : {&geometry.m_sBranches, &geometry.m_sFronds}) {
    const long long base = next;
    for (std::int32_t v = 0; v < part->m_nNumVertices; ++v) {
      const float* p = part->m_pCoords + 3 * v;
      std::fprintf(out, "v %.6g %.6g %.6g\n", p[0], p[1], p[2]);
    }
    next += part->m_nNumVertices;
    WriteStripFaces(out, *part, base);
  }
  // The cards of leaf LOD 0: four corners around each leaf's centre.
  if (geometry.m_nNumLeafLods > 0 && geometry.m_pLeaves != nullptr) {
    const trt::CTreeRT::SGeometry::SLeaf& leaves = geometry.m_pLeaves[0];
    for (std::int32_t i = 0; i < leaves.m_nLeafCount; ++i) {
      const trt::CTreeRT::SGeometry::SLeaf::SCard& card = leaves.m_pCards[leaves.m_pLeafClusterIndices[i]];
      if (card.m_pCoords == nullptr) continue;
      const float* centre = leaves.m_pCenterCoords + 3 * i;
      for (int corner = 0; corner < 4; ++corner) {
        const float* offset = card.m_pCoords + 4 * corner;
        std::fprintf(out, "v %.6g %.6g %.6g\n", centre[0] + offset[0], centre[1] + offset[1], centre[2] + offset[2]);
      }
      std::fprintf(out, "f %lld %lld %lld %lld\n", next, next + 1, next + 2, next + 3);
      next += 4;
    }
  }
  if (writer.Commit()) return true;
  ReportFileError("write", path, KT::Platform::DescribeFileError(writer.Error()));
  return false;
}

// The data a model loaded: its size, the core's values and the sections
// met after the core.
void PrintLoaded(const trt::CTreeRT& model, std::size_t dataSize) {
  const trt::CTreeEngine& engine = *model.GetEngine();
  std::fprintf(Report(), "tree data: %zu bytes\n", dataSize);
  std::fprintf(Report(), "core: seed %d size %.6g variance %.6g levels %zu leaf maps %zu\n", engine.m_nSeed,
               engine.m_fSize, engine.m_fSizeVariance, engine.m_vBranchLevels.size(),
               engine.m_cLeafInfo.m_vLeafMaps.size());
  std::fprintf(Report(), "sections:");
  for (std::int32_t token : model.GetSectionTokens()) std::fprintf(Report(), " %d", token);
  std::fprintf(Report(), "\n");
}

// What a computed model holds: the seed it used, its strips, leaves and
// box. `geometry` is filled with every part.
void PrintComputed(trt::CTreeRT& model, trt::CTreeRT::SGeometry& geometry) {
  model.GetGeometry(geometry, trt::CTreeRT::kBranchGeometry | trt::CTreeRT::kFrondGeometry |
                                  trt::CTreeRT::kLeafGeometry | trt::CTreeRT::kBillboardGeometry);
  std::fprintf(Report(), "computed: seed %d\n", model.GetEngine()->m_nSeed);
  std::fprintf(Report(), "branches: ");
  PrintStrips(*model.GetBranchGeometry(), geometry.m_sBranches);
  std::fprintf(Report(), "fronds: ");
  PrintStrips(*model.GetFrondGeometry(), geometry.m_sFronds);
  std::fprintf(Report(), "leaves: LODs %d\n", geometry.m_nNumLeafLods);
  for (std::int32_t l = 0; l < geometry.m_nNumLeafLods; ++l) {
    std::fprintf(Report(), "  LOD %d: leaves %d\n", l, geometry.m_pLeaves[l].m_nLeafCount);
  }
  const float* sizes = model.GetTreeSizes();
  std::fprintf(Report(), "box: %.6g %.6g %.6g %.6g %.6g %.6g footprint %.6g\n", sizes[0], sizes[1], sizes[2], sizes[3],
               sizes[4], sizes[5], sizes[6]);
}

// Every tree object reachable from the roots of a scene file, each headed
// by its number and name, then its values and its model as the tree loaded
// and computed it.
int RunTreesOfScene(const char* path) {
  LoadedScene scene;
  const KT::Result r = LoadSceneFile(path, 0x1E, 0x1F, scene);
  if (!scene.opened) return 1;
  if (KT::Failed(r)) return FinishWithResult(r);
  // One walk over every root: a part many roots hold is walked once, and
  // a tree is listed under the first root that holds it.
  std::vector<KT::CTree*> trees;
  {
    std::vector<KT::CBase*> found;
    const KT::CWalkSpan walk(KT::WalkVisitKind::kCollect);
    for (KT::u32 i = 0; i < scene.stream.GetRootObjectCount(); ++i) {
      KT::CBase* root = scene.stream.GetRootObject(i);
      if (root != nullptr) root->Collect(found, nullptr, &KT::CTree::StaticClassRecord(), true, false);
    }
    for (KT::CBase* object : found) trees.push_back(static_cast<KT::CTree*>(object));
  }
  std::fprintf(Report(), "trees: %zu\n", trees.size());
  for (std::size_t i = 0; i < trees.size(); ++i) {
    KT::CTree& tree = *trees[i];
    std::fprintf(Report(), "tree %zu \"%s\": seed %u size %.6g variance %.6g\n", i + 1,
                 Shown(KT::WideToUtf8(tree.GetName())).c_str(), tree.Seed, tree.Size, tree.SizeVariance);
    trt::CTreeRT* model = tree.GetModel();
    if (model == nullptr || !model->IsComputed()) {
      std::fprintf(Report(), "not computed\n");
      continue;
    }
    // The data the tree object keeps: what its model saves.
    std::uint32_t size = 0;
    std::uint8_t* block = model->SaveTree(size, false);
    if (block == nullptr) return Fail();
    trt::TrackedDeleteArray(block);
    PrintLoaded(*model, size);
    trt::CTreeRT::SGeometry geometry;
    PrintComputed(*model, geometry);
  }
  return FinishWithResult(KT::kOk);
}

int RunTreeFile(const TreeOptions& options) {
  TreeBytes bytes;
  const TreeInput input = ReadTreeInput(options.file, bytes);
  if (input == TreeInput::kUnreadable) return 1;
  if (input == TreeInput::kSceneFile) {
    if (options.sized || options.saveTo != nullptr || options.objTo != nullptr || options.seeded) {
      std::fprintf(drn::Diagnostics(), "error: --seed, --size, --save and --obj apply to tree data, not to a scene file\n");
      return 2;
    }
    return RunTreesOfScene(options.file);
  }
  // As a tree object of a scene: texture flip and ten wind matrices before
  // loading, every method 0, strips combined.
  trt::CTreeRT model;
  trt::CTreeRT::SetTextureFlip(true);
  trt::CTreeRT::SetNumWindMatrices(10);
  if (!model.LoadTree(bytes.data.get(), static_cast<std::int32_t>(bytes.size))) {
    // One line on standard error, with the reader's own reason ("missing
    // begin_file token", "malformed SPT tree file").
    ReportFileError("read", options.file, "not valid tree data" + TreeReaderReason(bytes));
    return 1;
  }

  const trt::CTreeEngine& engine = *model.GetEngine();
  PrintLoaded(model, bytes.size);

  KT::CTree::SetSceneMethods(model);
  if (options.sized && options.size >= 0.0f && options.variance >= 0.0f) {
    model.SetTreeSize(options.size, options.variance);
  }
  if (!model.Compute(nullptr, options.seed, true)) return Fail();
  model.SetWindEngineFlag(true);
  trt::CTreeRT::SetStaticOption(true);

  trt::CTreeRT::SGeometry geometry;
  PrintComputed(model, geometry);

  if (options.saveTo != nullptr) {
    // As the tree object saves: with the leaf LOD block only when the data
    // had one.
    std::uint32_t size = 0;
    std::uint8_t* block = model.SaveTree(size, engine.m_bLeafLodsLoaded);
    if (block == nullptr) return Fail();
    const bool written = WriteBytes(options.saveTo, block, size);
    trt::TrackedDeleteArray(block);
    if (!written) return 1;
  }
  if (options.objTo != nullptr && !WriteObj(options.objTo, geometry)) return 1;
  std::fprintf(Report(), "ok\n");
  return 0;
}

}  // namespace

int RunTree(int argc, char** argv) {
  TreeOptions options;
  if (!ParseOptions(argc, argv, options)) return TreeCommandUsage();
  // What is printed before --save and --obj write waits for them: either
  // may be standard output.
  const HeldReport held(options.saveTo != nullptr || options.objTo != nullptr);
  try {
    return RunTreeFile(options);
  } catch (const std::bad_alloc&) {
    // The model and its geometry take memory in proportion to the data; a
    // machine without it gets an answer, not an abort.
    std::fflush(Report());
    std::fprintf(drn::Diagnostics(), "error: %s: not enough memory for this tree data\n", Shown(options.file).c_str());
    return 1;
  }
}

}  // namespace drn
