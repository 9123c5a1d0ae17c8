// A copy loads as its source did, and a copy of the copy as the copy.
//
// scenes/mirror_still_lists_itself.drn is scenes/mirror_chain_holds_clip_child.drn
// (see chain_of_another_object_test.cpp) with the one owner of the UVW
// controller "Still" (id 0x196, the second child of the clip controller
// 0x194) changed from the clip controller to Still itself (offset 1725).
// The load drops an owner that is no container holding the controller and
// lists the clip controller, which does hold it; before, Still kept its
// binding only while its id was above the clip controller's, and the copy
// of the copy (whose ids a copy renumbers) failed to evaluate.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/register_library_classes.h"
#include "objectmodel/loaded_structure.h"
#include "objectmodel/stream_test_support.h"
#include "scene/mirror_surface.h"
#include "scene/uvw_map.h"

namespace KT {
namespace {

test::Bytes ReadSettledScene(const char* name) {
  std::ifstream in(std::string(KT_LIBRARY_TEST_SCENES_DIR) + "/" + name, std::ios::binary);
  return test::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

u64 ReversedLinkOrder(u64 id) { return ~id; }

// Loads `bytes` (with the link pass taking the ids in reverse with
// `reversed`), checks that "Still" is bound to the mirror's UVW map with
// the clip controller as its one owner and that the map at 500 ms holds
// what the clip plays (each corner 0.05 past the map at 0 ms), and answers
// the member text of everything the load made.
std::string LoadSelfListedMirror(const test::Bytes& bytes, bool reversed) {
  CStream stream;
  CMemoryIo device;
  if (reversed) stream.SetLinkOrder(&ReversedLinkOrder);
  EXPECT_EQ(test::LoadScene(bytes, stream, device), kOk);
  auto* mirror = DynamicCast<CMirrorSurface>(stream.GetRootObject(0));
  EXPECT_NE(mirror, nullptr);
  if (mirror == nullptr) return {};
  CUvwMap* map = mirror->GetUvwMap(0);
  auto* still = DynamicCast<CControl>(mirror->GetFirstControl());
  EXPECT_NE(still, nullptr);
  if (still == nullptr || map == nullptr) return {};
  EXPECT_EQ(still->GetName(), u"Still");
  EXPECT_EQ(still->GetObject(), map);
  EXPECT_EQ(still->GetOwners().size(), 1u);
  if (still->GetOwners().size() == 1) {
    EXPECT_EQ(still->GetOwners()[0], map->GetFirstControl());
  }
  EXPECT_EQ(mirror->UpdateScene(500, 0, 0.0f, true, nullptr, false), kOk);
  const std::vector<f32> want = {0.05f, 0.05f, 0, 1.05f, 0.05f, 0, 1.05f, 1.05f, 0, 0.05f, 1.05f, 0};
  const auto& uvw = map->GetUVW();
  EXPECT_EQ(uvw.GetCount() * 3u, want.size());
  for (u32 i = 0; i < uvw.GetCount() && 3 * i + 2 < want.size(); ++i) {
    EXPECT_FLOAT_EQ(uvw[i].x, want[3 * i]) << "corner " << i;
    EXPECT_FLOAT_EQ(uvw[i].y, want[3 * i + 1]) << "corner " << i;
    EXPECT_FLOAT_EQ(uvw[i].z, want[3 * i + 2]) << "corner " << i;
  }
  return test::DescribeLoadedObjects(stream);
}

// Saves what `bytes` loads as, as `drn copy` does.
test::Bytes CopyThroughLoad(const test::Bytes& bytes) {
  CStream stream;
  CMemoryIo device;
  EXPECT_EQ(test::LoadScene(bytes, stream, device), kOk);
  return test::SaveLoaded(stream);
}

TEST(CopyOfCopyTest, ControllerListingItselfLoadsAlikeThroughCopies) {
  RegisterLibraryClasses();
  const test::Bytes source = ReadSettledScene("mirror_still_lists_itself.drn");
  ASSERT_EQ(source.size(), 1936u);
  {
    SCOPED_TRACE("source");
    // The ids in either order: the same outcome.
    EXPECT_EQ(LoadSelfListedMirror(source, false), LoadSelfListedMirror(source, true));
  }
  const test::Bytes copy = CopyThroughLoad(source);
  const test::Bytes copyOfCopy = CopyThroughLoad(copy);
  std::string first;
  {
    SCOPED_TRACE("copy");
    first = LoadSelfListedMirror(copy, false);
  }
  {
    SCOPED_TRACE("copy of the copy");
    EXPECT_EQ(LoadSelfListedMirror(copyOfCopy, false), first);
  }
}

}  // namespace
}  // namespace KT
