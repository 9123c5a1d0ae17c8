// Loaded controllers whose chains many objects share: the link pass keeps a
// controller's binding exactly when its object's chains hold it, at a cost
// of its own (units drawn on the load's work budget, counted, not timed),
// however many objects share the chain.
#include <gtest/gtest.h>

#include <vector>

#include "controllers/core/transform_test_support.h"
#include "objectmodel/sharing_shapes.h"
#include "objectmodel/stream_test_support.h"
#include "scene/node.h"

namespace KT {
namespace {

class SharedChainBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTransformTestClasses();
    CClassFactory::Register("CNode", &CreateObject<CNode>);
    test::UseTestIds(0);
  }
};

struct LoadedChain {
  u64 work = 0;
  bool boundAsStored = false;  // every controller kept the binding its record names
};

// The file of n root nodes sharing one chain of n keyframe controllers,
// bound each to its own root (`boundEach`) or all to the first.
LoadedChain LoadRootsSharingOneChain(u32 n, bool boundEach) {
  const test::Bytes bytes = test::sharing::RootsSharingOneControlChain(n, n, true, boundEach);
  CStream stream;
  CMemoryIo device;
  LoadedChain loaded;
  EXPECT_EQ(test::LoadScene(bytes, stream, device), kOk);
  loaded.work = stream.GetLoadWorkUsed();
  EXPECT_EQ(stream.GetRootObjectCount(), n);
  if (stream.GetRootObjectCount() != n) return loaded;
  const auto* first = DynamicCast<CDorun>(stream.GetRootObject(0));
  u32 j = 0;
  loaded.boundAsStored = true;
  for (CDorun* e = first == nullptr ? nullptr : first->GetFirstControl(); e != nullptr; e = e->GetChainNext(), ++j) {
    loaded.boundAsStored = loaded.boundAsStored && e->GetBoundObject() == stream.GetRootObject(boundEach ? j : 0);
  }
  loaded.boundAsStored = loaded.boundAsStored && j == n;
  return loaded;
}

TEST_F(SharedChainBindingTest, RootsBoundEachAlongOneChainAreConfirmedInProportion) {
  const LoadedChain small = LoadRootsSharingOneChain(100, true);
  const LoadedChain large = LoadRootsSharingOneChain(400, true);
  EXPECT_TRUE(small.boundAsStored);
  EXPECT_TRUE(large.boundAsStored);
  // Four times the roots and controllers: about four times the work (each
  // root walking the whole chain for its own controller would draw 16).
  EXPECT_LE(large.work, 5 * small.work) << small.work << " then " << large.work;
  // And about what the same bytes bound to one root draw.
  const LoadedChain twin = LoadRootsSharingOneChain(400, false);
  EXPECT_TRUE(twin.boundAsStored);
  EXPECT_LE(large.work, 2 * twin.work) << large.work << " against " << twin.work;
}

// Chains that meet: root r0's chain is c1 c3 c4, r1's c2 c3 c4 and r2's c4
// alone; c5 is in no chain. A binding stays exactly when the object's
// chain holds the controller.
TEST_F(SharedChainBindingTest, BindingsStayExactlyWhereTheChainsReach) {
  constexpr u64 kR0 = 0x10, kR1 = 0x11, kR2 = 0x12;
  constexpr u64 kC1 = 0x21, kC2 = 0x22, kC3 = 0x23, kC4 = 0x24, kC5 = 0x25;
  test::SceneImage image;
  for (const auto& [id, head] : {std::pair{kR0, kC1}, std::pair{kR1, kC2}, std::pair{kR2, kC4}}) {
    test::ByteWriter w;
    w.Pair(2, 1).U64(id).WStr(u"").Pair(2, 1).U64(head).U64(0).U64(0);
    test::sharing::SpatialPart(w);
    test::sharing::NodePart(w);
    image.Record("CNode", w, true);
  }
  struct Element {
    u64 id, object, next;
  };
  const Element elements[] = {
      {kC1, kR0, kC3},  // r0's own head: stays
      {kC2, kR0, kC3},  // bound to r0, which never reaches it: unbound
      {kC3, kR1, kC4},  // reached from r1's head (and r0's): stays
      {kC4, kR2, 0},    // r2's head, the end of every chain: stays
      {kC5, kR0, 0},    // in no chain: unbound
  };
  for (const Element& e : elements) test::sharing::KeyframeControl(image, e.id, {}, false, e.object, e.next);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(image.Data(), stream, device), kOk);
  ASSERT_EQ(stream.GetRootObjectCount(), 3u);
  CBase* r0 = stream.GetRootObject(0);
  CBase* r1 = stream.GetRootObject(1);
  CBase* r2 = stream.GetRootObject(2);
  CDorun* c1 = DynamicCast<CDorun>(r0)->GetFirstControl();
  CDorun* c2 = DynamicCast<CDorun>(r1)->GetFirstControl();
  CDorun* c4 = DynamicCast<CDorun>(r2)->GetFirstControl();
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  CDorun* c3 = c1->GetChainNext();
  ASSERT_NE(c3, nullptr);
  EXPECT_EQ(c2->GetChainNext(), c3);
  EXPECT_EQ(c3->GetChainNext(), c4);
  EXPECT_EQ(c1->GetBoundObject(), r0);
  EXPECT_EQ(c2->GetBoundObject(), nullptr);
  EXPECT_EQ(c3->GetBoundObject(), r1);
  EXPECT_EQ(c4->GetBoundObject(), r2);
  ASSERT_NE(c4, nullptr);
  // c5 is held by the stream's list of what it loaded alone.
  u32 unbound = 0;
  for (const CPointer<CBase>& object : stream.GetLoadedObjects()) {
    const auto* e = DynamicCast<CDorun>(object.Get());
    if (e != nullptr && e != c2 && e->IsKindOf(CControl::StaticClassRecord()) && e->GetBoundObject() == nullptr) ++unbound;
  }
  EXPECT_EQ(unbound, 1u);
}

}  // namespace
}  // namespace KT
