// Clip containers sharing one child, and a controller listing many owners:
// the link pass confirms each container's children, and drops a
// controller's repeated owners, at a cost that grows with the containers
// and owners, not with their square. Costs are the units a load draws on
// its work budget (a count, not a timing).
#include <gtest/gtest.h>

#include <vector>

#include "controllers/core/rts_clip_control.h"
#include "controllers/core/transform_test_support.h"
#include "objectmodel/stream_test_support.h"

namespace KT {
namespace {

class SharedChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTransformTestClasses();
    CClassFactory::Register("CRTSClipControl", &CreateObject<CRTSClipControl>);
    test::UseTestIds(0);
  }
};

struct Loaded {
  u64 work = 0;
  u32 owners = 0;
};

// n clip containers, each a root, sharing one keyframe child (which lists
// the n containers as its owners); with `bound`, every container is bound
// to one spatial root as well.
Loaded LoadContainersSharingOneChild(u32 n, bool bound) {
  CPointer<CKeyframeControl> child(new CKeyframeControl());
  CPointer<test::CTestSpatial> node(new test::CTestSpatial());
  std::vector<CPointer<CRTSClipControl>> containers;
  std::vector<CBase*> roots;
  if (bound) roots.push_back(node.Get());
  for (u32 i = 0; i < n; ++i) {
    containers.emplace_back(new CRTSClipControl());
    if (bound) {
      EXPECT_EQ(node->AddControl(containers.back().Get()), kOk);
    }
    EXPECT_EQ(containers.back()->AddChild(child.Get()), kOk);
    if (!bound) roots.push_back(containers.back().Get());
  }
  EXPECT_EQ(child->GetOwners().size(), n);
  const test::Bytes bytes = test::SaveRoots(roots);
  CStream stream;
  CMemoryIo device;
  Loaded loaded;
  EXPECT_EQ(test::LoadScene(bytes, stream, device), kOk);
  loaded.work = stream.GetLoadWorkUsed();
  CControl* first = nullptr;
  if (bound) {
    auto* spatial = DynamicCast<CDorun>(stream.GetRootObject(0));
    first = spatial == nullptr ? nullptr : DynamicCast<CControl>(spatial->GetFirstControl());
  } else {
    first = DynamicCast<CControl>(stream.GetRootObject(0));
  }
  auto* container = DynamicCast<CRTSClipControl>(first);
  EXPECT_NE(container, nullptr);
  if (container != nullptr && container->GetChildCount() == 1) {
    loaded.owners = static_cast<u32>(container->GetChild(0)->GetOwners().size());
    if (bound) {
      EXPECT_EQ(container->GetChild(0)->GetObject(), stream.GetRootObject(0));
    }
  }
  return loaded;
}

TEST_F(SharedChildrenTest, ContainersSharingOneChildAreConfirmedInProportion) {
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "bound to one object" : "unbound roots");
    const Loaded small = LoadContainersSharingOneChild(50, bound);
    const Loaded large = LoadContainersSharingOneChild(200, bound);
    // Every container stays an owner, once.
    EXPECT_EQ(small.owners, 50u);
    EXPECT_EQ(large.owners, 200u);
    // Four times the containers: about four times the work, not sixteen.
    EXPECT_LE(large.work, 5 * small.work) << small.work << " then " << large.work;
  }
}

}  // namespace
}  // namespace KT
