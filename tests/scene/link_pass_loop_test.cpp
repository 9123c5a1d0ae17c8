// The outcome of a load whose owning references close a loop, and the work
// its link pass does, in whichever order the ids make the records link:
// ascending, descending and shuffled ids of the same records in the same
// file order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/file_io.h"
#include "objectmodel/loaded_structure.h"
#include "objectmodel/older_record_shapes.h"
#include "objectmodel/settle_shapes.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_test_support.h"
#include "scene/geometry_data.h"
#include "scene/particles.h"
#include "scene/scene_test_classes.h"
#include "scene/tri_mesh.h"
#include "scene/uvw_map.h"

namespace KT {
namespace {

// The id of the record at a place in the file (from 0).
using Id = std::function<u64(u64)>;

enum class Numbering { kAscending, kDescending, kShuffled };

// Ids 1..count: in file order, the other way, or a fixed shuffle.
std::vector<u64> Ids(u64 count, Numbering numbering) {
  std::vector<u64> ids(count);
  for (u64 i = 0; i < count; ++i) ids[i] = numbering == Numbering::kDescending ? count - i : i + 1;
  if (numbering == Numbering::kShuffled) {
    u64 state = 0x9E3779B97F4A7C15ull;
    for (u64 i = count; i > 1; --i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      std::swap(ids[i - 1], ids[(state >> 33) % i]);
    }
  }
  return ids;
}

void Node(test::SceneImage& image, u64 id, const std::vector<u64>& children, bool root, const std::u16string& name) {
  test::settle::NodeWithControls(image, id, 0, children, root, name);
}

// A root node A listing B, B listing A when `closed`: last in the file.
void LoopOfTwo(test::SceneImage& image, const Id& id, u64 place, bool closed) {
  Node(image, id(place), {id(place + 1)}, true, u"A");
  Node(image, id(place + 1), closed ? std::vector<u64>{id(place)} : std::vector<u64>{}, false, u"B");
}

// A particle node of capacity `capacity` on `level`.
ByteWriter ParticlesBody(u64 id, u32 capacity, u64 level, const std::u16string& name) {
  ByteWriter w;
  test::ObjectHead(w, id, name);
  test::SpatialPart206(w).Pair(2, 4).U64(0).U32(1).U64(level);
  w.U8(0).U8(0).U32(0);
  w.Pair(2, 2).U32(capacity).U32(1).U32(2).U32(9);
  return w;
}

// A UV map of one channel of four coordinates.
ByteWriter UvMapBody(u64 id) {
  ByteWriter w;
  test::sharing::ObjectHead(w, id, 0, u"uv");
  w.Pair(2, 1).U32(4);
  for (f32 v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f}) w.F32(v);
  return w.U64(0);
}

struct Shape {
  const char* what;
  u64 records;
  // Writes the records, the listing that closes the loop with `closed`.
  std::function<void(test::SceneImage&, const Id&, bool)> write;
  // Without the loop: what the same records load as in every numbering
  // (none: it follows the numbering).
  std::optional<Result> twin;
};

constexpr u64 kChain = 3000;
constexpr u64 kMeshes = 20;
constexpr u32 kParticles = 100000;

const Shape kShapes[] = {
    // A chain of nodes, each listing the next, whose last node lists every
    // node before it (each of those listings closes a loop through the
    // chain); the twin's last node lists nothing.
    {"a chain listed back by its last node", kChain,
     [](test::SceneImage& image, const Id& id, bool closed) {
       for (u64 i = 0; i + 1 < kChain; ++i) {
         Node(image, id(i), {id(i + 1)}, i == 0, i == 0 ? u"A" : i == 1 ? u"B" : u"");
       }
       std::vector<u64> back;
       for (u64 i = 0; closed && i + 1 < kChain; ++i) back.push_back(id(i));
       Node(image, id(kChain - 1), back, false, u"");
     },
     kOk},
    // Older meshes on one level of 20,000 vertices listing one UV map (the
    // first mesh claims it, the others share it), then a loop of two nodes:
    // the meshes after the first share its conversion of the level.
    {"older meshes listing one UV map", kMeshes + 5,
     [](test::SceneImage& image, const Id& id, bool closed) {
       test::older::Level(image, id(0), 20000);
       image.Record("CUvwMap", UvMapBody(id(1)));
       test::older::OlderMesh(image, id(2), id(0), 3, true, id(1));
       for (u64 i = 0; i < kMeshes; ++i) test::older::OlderMesh(image, id(3 + i), id(0), 2, true, id(1));
       LoopOfTwo(image, id, kMeshes + 3, closed);
     },
     kOk},
    // A level of four vertices listed by a particle node of capacity 4 (its
    // first owner), then by one of capacity 100,000 (which resizes it),
    // then by four older meshes of different triangles (each converts the
    // level as the file stored it), an unlisted level of 100,000 vertices
    // (so the file's size admits the capacity) and a loop of two nodes.
    {"particles resizing a shared level", 10,
     [](test::SceneImage& image, const Id& id, bool closed) {
       test::older::Level(image, id(0), 4);
       image.Record("CParticles", ParticlesBody(id(1), 4, id(0), u"P0"), true);
       image.Record("CParticles", ParticlesBody(id(2), kParticles, id(0), u"P"), true);
       for (u32 i = 0; i < 4; ++i) test::older::OlderMesh(image, id(3 + i), id(0), i + 1, true);
       test::older::Level(image, id(7), kParticles);
       LoopOfTwo(image, id, 8, closed);
     },
     kOk},
};

// The classes the shapes' records name, registered whichever test of the
// program ran before.
class LinkPassLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterSceneTestClasses();
    CClassFactory::Register("CParticles", &CreateObject<CParticles>);
    CClassFactory::Register("CGeometryData", &CreateObject<CGeometryData>);
    CClassFactory::Register("CTriMesh", &CreateObject<CTriMesh>);
    CClassFactory::Register("CTriMeshData", &CreateObject<CTriMeshData>);
    CClassFactory::Register("CUvwMap", &CreateObject<CUvwMap>);
    CClassFactory::Register("CUvwMapData", &CreateObject<CUvwMapData>);
    RegisterOldClassNames();
    test::UseTestIds(0);
  }
};

struct Loaded {
  Result result;
  std::string line;
  u64 work;
};

Loaded Load(const Shape& shape, Numbering numbering, bool closed) {
  const std::vector<u64> ids = Ids(shape.records, numbering);
  test::SceneImage image;
  shape.write(image, [&ids](u64 place) { return ids[place]; }, closed);
  CStream stream;
  CMemoryIo device;
  const Result r = test::LoadScene(image.Data(), stream, device);
  return {r, stream.DescribeLoadRefusal(), stream.GetLoadWorkUsed()};
}

// Each shape is refused for its loop in every numbering, named by the
// loop's first two nodes in the file, ahead of the budget its other records
// would spend; and the pass does no more work than a small multiple of its
// twin's without the loop.
TEST_F(LinkPassLoopTest, ALoopIsNamedInEveryNumberingAtTheWorkOfItsTwin) {
  for (const Shape& shape : kShapes) {
    for (const Numbering numbering : {Numbering::kAscending, Numbering::kDescending, Numbering::kShuffled}) {
      SCOPED_TRACE(::testing::Message() << shape.what << ", numbering " << static_cast<int>(numbering));
      const Loaded twin = Load(shape, numbering, false);
      if (shape.twin) {
        EXPECT_EQ(twin.result, *shape.twin) << twin.line;
      }
      const Loaded looped = Load(shape, numbering, true);
      ASSERT_EQ(looped.result, kErrNotFound);
      EXPECT_EQ(looped.line, "CNode \"A\" would hold itself through CNode \"B\"");
      EXPECT_LE(looped.work, 3 * twin.work) << twin.work;
    }
  }
}

// What a load answers and made: its result and refusal, the references it
// settled and every loaded object's members, then the same once each root
// spatial is evaluated at 500 ms (ids aside: objects are named by their
// place in the file).
std::string LoadedText(const test::Bytes& bytes) {
  CStream stream;
  CMemoryIo device;
  const Result r = test::LoadScene(bytes, stream, device);
  std::string text = std::to_string(r) + " " + stream.DescribeLoadRefusal() + "\n";
  if (Failed(r)) return text;
  text += test::DescribeLoadedObjects(stream);
  for (u32 i = 0; i < stream.GetRootObjectCount(); ++i) {
    if (auto* root = DynamicCast<CSpatial>(stream.GetRootObject(i))) {
      text += "eval " + std::to_string(root->UpdateScene(500, 0, 0.0f, true, nullptr, false)) + "\n";
    }
  }
  for (const CPointer<CBase>& object : stream.GetLoadedObjects()) text += test::Members(object.Get());
  return text;
}

// What `bytes` loads as, saved again.
test::Bytes Copy(const test::Bytes& bytes) {
  CStream stream;
  CMemoryIo device;
  return Succeeded(test::LoadScene(bytes, stream, device)) ? test::SaveLoaded(stream) : test::Bytes();
}

// Without their loops the shapes load alike in every numbering: the same
// outcome, and the same objects before and after an evaluation; so do the
// copies of what loaded, and a copy of a copy loads as the copy.
TEST_F(LinkPassLoopTest, ATwinLoadsAlikeInEveryNumberingAndThroughCopies) {
  for (const Shape& shape : kShapes) {
    const auto image = [&shape](Numbering numbering) {
      const std::vector<u64> ids = Ids(shape.records, numbering);
      test::SceneImage written;
      shape.write(written, [&ids](u64 place) { return ids[place]; }, false);
      return written.Data();
    };
    const test::Bytes ascending = image(Numbering::kAscending);
    const std::string source = LoadedText(ascending);
    ASSERT_EQ(source.substr(0, 2), "0 ") << shape.what;
    const std::string copy = LoadedText(Copy(ascending));
    for (const Numbering numbering : {Numbering::kAscending, Numbering::kDescending, Numbering::kShuffled}) {
      SCOPED_TRACE(::testing::Message() << shape.what << ", numbering " << static_cast<int>(numbering));
      const test::Bytes bytes = image(numbering);
      EXPECT_TRUE(LoadedText(bytes) == source);
      const test::Bytes copied = Copy(bytes);
      EXPECT_TRUE(LoadedText(copied) == copy);
      EXPECT_TRUE(LoadedText(Copy(copied)) == copy);
    }
  }
}

// A level with no vertices, as a particle node of its own lists it.
ByteWriter EmptyLevelBody(u64 id) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(u"slots").Pair(2, 1).U64(0).U64(0).U64(0).Pair(1, 0);
  for (int i = 0; i < 10; ++i) w.U32(0);
  return w;
}

// In ascending ids: five particle nodes (the last of capacity `capacity`)
// each on a level of its own spend most of the load's budget, then 1,000
// childless nodes, a root X listing Y, and last Y listing X (when
// `closed`) and the 1,000 nodes, so that Y's own link, the last, may be
// the one that spends what is left.
Loaded LoadBudgetTip(u32 capacity, bool closed) {
  constexpr u64 kParticleNodes = 5;
  constexpr u64 kLeaves = 1000;
  test::SceneImage image;
  for (u64 i = 0; i < kParticleNodes; ++i) {
    const u32 c = i + 1 < kParticleNodes ? 30000 : capacity;
    image.Record("CParticles", ParticlesBody(1 + i, c, 1 + kParticleNodes + i, u"P"), true);
  }
  for (u64 i = 0; i < kParticleNodes; ++i) image.Record("CGeometryData", EmptyLevelBody(1 + kParticleNodes + i));
  test::older::Level(image, 2 * kParticleNodes + 1, 20000);
  const u64 firstLeaf = 2 * kParticleNodes + 2;
  const u64 x = firstLeaf + kLeaves;
  const u64 y = x + 1;
  std::vector<u64> listed;
  if (closed) listed.push_back(x);
  for (u64 j = 0; j < kLeaves; ++j) {
    Node(image, firstLeaf + j, {}, false, u"D");
    listed.push_back(firstLeaf + j);
  }
  Node(image, x, {y}, true, u"X");
  Node(image, y, listed, false, u"Y");
  CStream stream;
  CMemoryIo device;
  const Result r = test::LoadScene(image.Data(), stream, device);
  return {r, stream.DescribeLoadRefusal(), stream.GetLoadWorkUsed()};
}

// Whichever charge spends the budget, the claims of the link that made it
// and of the records after it are recorded, so the loop they close is
// named. From the capacity at which the file without the loop first runs
// out of budget (during Y's link, the last), each capacity more spends
// the budget earlier: within Y's claims, then at the charge for Y's
// listings before its link claims anything, then in the records before.
TEST_F(LinkPassLoopTest, TheLinkThatSpendsTheBudgetStillRecordsItsClaims) {
  // Capacities past about 36,000 are refused by the compute bound instead.
  u32 low = 1;
  u32 high = 32000;
  ASSERT_EQ(LoadBudgetTip(low, false).result, kOk);
  ASSERT_EQ(LoadBudgetTip(high, false).result, kErrWorkBudget);
  while (high - low > 1) {
    const u32 middle = low + (high - low) / 2;
    (LoadBudgetTip(middle, false).result == kOk ? low : high) = middle;
  }
  for (u32 capacity = high; capacity < high + 48; ++capacity) {
    const Loaded looped = LoadBudgetTip(capacity, true);
    ASSERT_EQ(looped.result, kErrNotFound) << "capacity " << capacity << ": " << looped.line;
    ASSERT_EQ(looped.line, "CNode \"X\" would hold itself through CNode \"Y\"") << "capacity " << capacity;
  }
}

}  // namespace
}  // namespace KT
