// One frame of objects whose control chains share one tail: every pass of
// the frame that walks the chains (the collection of the animated objects,
// the update depth and the transform pass) walks a shared tail once, so the
// frame costs the objects and the chain elements, not objects x tail. Costs
// are the chain elements the walks look at, counted, never timed, beside a
// twin of the same bytes in which one object alone leads to the tail.
#include <gtest/gtest.h>

#include <vector>

#include "controllers/core/keyframe_control.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/sharing_shapes.h"
#include "objectmodel/stream_test_support.h"
#include "scene/node.h"
#include "scene_test_classes.h"

namespace KT {
namespace {

class SharedTailFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterSceneTestClasses();
    CClassFactory::Register("CKeyframeControl", &CreateObject<CKeyframeControl>);
    test::UseTestIds(0);
  }
};

constexpr WalkVisitKind kPasses[] = {WalkVisitKind::kChainCollectAnimated, WalkVisitKind::kChainUpdateDepth,
                                     WalkVisitKind::kChainTransform};
constexpr const char* kPassNames[] = {"collection", "depth", "transform"};

struct FrameCost {
  unsigned long long visits[3] = {0, 0, 0};
};

// The elements each pass looks at in the second frame of the scene of a
// root with n children whose chains share one tail (or its twin).
FrameCost SecondFrame(u32 n, bool shared) {
  CStream stream;
  CMemoryIo device;
  FrameCost cost;
  EXPECT_EQ(test::LoadScene(test::sharing::ChildrenSharingATail(n, shared), stream, device), kOk);
  auto* root = DynamicCast<CNode>(stream.GetRootObject(0));
  EXPECT_NE(root, nullptr);
  if (root == nullptr) return cost;
  EXPECT_EQ(root->GetChildCount(), n);
  EXPECT_EQ(root->UpdateScene(0, 0, 0.0f, false, nullptr, false), kOk);
  unsigned long long before[3];
  for (int p = 0; p < 3; ++p) before[p] = CChainWalk::Visits(kPasses[p]);
  EXPECT_EQ(root->UpdateScene(160, 0, 0.0f, false, nullptr, false), kOk);
  for (int p = 0; p < 3; ++p) cost.visits[p] = CChainWalk::Visits(kPasses[p]) - before[p];
  return cost;
}

TEST_F(SharedTailFrameTest, EachPassWalksASharedTailOnce) {
  const FrameCost small = SecondFrame(100, true);
  const FrameCost large = SecondFrame(400, true);
  const FrameCost twin = SecondFrame(400, false);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(kPassNames[p]);
    // The twin's chains hold 800 elements, each looked at once.
    EXPECT_GE(twin.visits[p], 800u);
    // Each child looks at its own element and at the tail's first (met
    // before): 400 more than the twin, not 400 x 400.
    EXPECT_LE(large.visits[p], twin.visits[p] + 400) << large.visits[p] << " against " << twin.visits[p];
    // Four times the objects, four times the work (16 when each child
    // walked the whole tail).
    EXPECT_LE(large.visits[p], 4 * small.visits[p] + 8) << small.visits[p] << " then " << large.visits[p];
  }
}

// The elements one collection of the animated objects looks at when a
// caller collects them outside an update (as a tool lists what an update
// animated): the object walk holds one walk along the chains for its whole
// length, so the shared tail is walked once here too.
unsigned long long CollectionOutsideAnUpdate(u32 n, bool shared) {
  CStream stream;
  CMemoryIo device;
  EXPECT_EQ(test::LoadScene(test::sharing::ChildrenSharingATail(n, shared), stream, device), kOk);
  auto* root = DynamicCast<CNode>(stream.GetRootObject(0));
  EXPECT_NE(root, nullptr);
  if (root == nullptr) return 0;
  EXPECT_EQ(root->UpdateScene(0, 0, 0.0f, false, nullptr, false), kOk);
  const unsigned long long before = CChainWalk::Visits(WalkVisitKind::kChainCollectAnimated);
  std::vector<CDorun*> animated;
  EXPECT_EQ(root->CollectAnimated(animated), kOk);
  return CChainWalk::Visits(WalkVisitKind::kChainCollectAnimated) - before;
}

TEST_F(SharedTailFrameTest, ACollectionOutsideAnUpdateWalksASharedTailOnce) {
  const unsigned long long small = CollectionOutsideAnUpdate(100, true);
  const unsigned long long large = CollectionOutsideAnUpdate(400, true);
  const unsigned long long twin = CollectionOutsideAnUpdate(400, false);
  EXPECT_GE(twin, 800u);
  EXPECT_LE(large, twin + 400) << large << " against " << twin;
  EXPECT_LE(large, 4 * small + 8) << small << " then " << large;
}

}  // namespace
}  // namespace KT
