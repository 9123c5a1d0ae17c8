// A controller held in the chain of an object it is not bound to is applied
// once, through the object it is bound to, whatever order the data pass
// runs the objects in, so that every build evaluates a scene alike.
//
// scenes/mirror_chain_holds_clip_child.drn is the mirror scene of the fuzz
// corpus (fuzz/corpus/family_mirror.drn) with one byte changed (0x97 to
// 0x96 at offset 102): the mirror surface's control chain then starts with
// the UVW controller "Still", which is bound to the mirror's UVW map and is
// the second child of the clip controller in that map's chain (played from
// 1000 ms; "Ripple", the first, plays from 0 ms: (0, 0, 0) (1, 0, 0)
// (1, 1, 0) (0, 1, 0) at 0 ms, each coordinate 0.05 larger at 500 ms, back
// at 1000 ms, linearly). The mirror and its map have the same data depth:
// the order of the two was taken from their addresses, and "Still", applied
// through the mirror after the clip, overwrote what the clip played.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/register_library_classes.h"
#include "objectmodel/stream_test_support.h"
#include "scene/mirror_surface.h"
#include "scene/update_driver.h"
#include "scene/uvw_map.h"

namespace KT {
namespace {

test::Bytes ReadScene(const char* name) {
  std::ifstream in(std::string(KT_LIBRARY_TEST_SCENES_DIR) + "/" + name, std::ios::binary);
  return test::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The four UVW corners of the map at 0 ms plus `d` on every coordinate but z.
std::vector<f32> Corners(f32 d) { return {d, d, 0, 1 + d, d, 0, 1 + d, 1 + d, 0, d, 1 + d, 0}; }

std::vector<f32> Flat(const CUvwMap& map) {
  std::vector<f32> out;
  for (const auto& v : map.GetUVW()) {
    out.push_back(v.x);
    out.push_back(v.y);
    out.push_back(v.z);
  }
  return out;
}

void ExpectCorners(const CUvwMap& map, f32 d) {
  const std::vector<f32> got = Flat(map);
  const std::vector<f32> want = Corners(d);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << "coordinate " << i;
}

TEST(ChainOfAnotherObjectTest, ClipChildInTheMirrorsChainPlaysOnlyThroughTheClip) {
  RegisterLibraryClasses();
  const test::Bytes bytes = ReadScene("mirror_chain_holds_clip_child.drn");
  ASSERT_EQ(bytes.size(), 1936u);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  auto* mirror = DynamicCast<CMirrorSurface>(stream.GetRootObject(0));
  ASSERT_NE(mirror, nullptr);
  CUvwMap* map = mirror->GetUvwMap(0);
  ASSERT_NE(map, nullptr);
  ASSERT_NE(mirror->GetFirstControl(), nullptr);
  EXPECT_EQ(mirror->GetFirstControl()->GetName(), u"Still");
  EXPECT_EQ(mirror->GetFirstControl()->GetBoundObject(), map);

  struct Row {
    i32 time;
    f32 d;  // what the clip plays: Ripple before 1000 ms, Still from then on
  };
  for (const Row row : {Row{250, 0.025f}, Row{500, 0.05f}, Row{1000, 0.0f}}) {
    SCOPED_TRACE(row.time);
    ASSERT_EQ(mirror->UpdateScene(row.time, 0, 0.0f, true, nullptr, false), kOk);
    ExpectCorners(*map, row.d);
    // The same with the map's update first and last: the answer does not
    // depend on the order of the two.
    for (const std::vector<CDorun*>& order :
         {std::vector<CDorun*>{map, mirror}, std::vector<CDorun*>{mirror, map}}) {
      ASSERT_EQ(DataUpdatePass(order, row.time), kOk);
      ExpectCorners(*map, row.d);
    }
  }
}

}  // namespace
}  // namespace KT
