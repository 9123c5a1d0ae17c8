// Clip containers sharing one child, and a controller listing many owners:
// the link pass confirms each container's children, drops a controller's
// repeated owners, and the stream releases the containers, at a cost that
// grows with the containers and owners, not with their square. Costs are
// counted (units a load draws on its work budget, owner-list entries
// compared), never timed.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "controllers/core/rts_clip_control.h"
#include "controllers/core/transform_test_support.h"
#include "objectmodel/sharing_shapes.h"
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

// The file of n clip containers, each a root, sharing one keyframe child
// (which lists the n containers as its owners); with `bound`, every
// container is bound to one spatial root as well.
test::Bytes SaveContainersSharingOneChild(u32 n, bool bound) {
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
  return test::SaveRoots(roots);
}

// The first container of a loaded file of clip containers (roots, or with
// `bound` in the chain of the first root); null and a test failure when
// there is none.
CRTSClipControl* FirstContainer(const CStream& stream, bool bound) {
  CControl* first = nullptr;
  if (bound) {
    auto* spatial = DynamicCast<CDorun>(stream.GetRootObject(0));
    first = spatial == nullptr ? nullptr : DynamicCast<CControl>(spatial->GetFirstControl());
  } else {
    first = DynamicCast<CControl>(stream.GetRootObject(0));
  }
  auto* container = DynamicCast<CRTSClipControl>(first);
  EXPECT_NE(container, nullptr);
  return container;
}

// Loads the file of SaveContainersSharingOneChild.
Loaded LoadContainersSharingOneChild(u32 n, bool bound) {
  const test::Bytes bytes = SaveContainersSharingOneChild(n, bound);
  CStream stream;
  CMemoryIo device;
  Loaded loaded;
  EXPECT_EQ(test::LoadScene(bytes, stream, device), kOk);
  loaded.work = stream.GetLoadWorkUsed();
  auto* container = FirstContainer(stream, bound);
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

struct LoadedOwners {
  unsigned long long compared = 0;  // entries compared dropping repeats
  bool eachOnce = false;            // the owners are the containers, once each
};

// n older clip containers (roots) sharing one keyframe child that lists
// each of them twice as its owner.
LoadedOwners LoadControllerListingEachOwnerTwice(u32 n) {
  const test::Bytes bytes = test::sharing::ControllerOfManyOwners(n, true);
  CStream stream;
  CMemoryIo device;
  LoadedOwners loaded;
  const unsigned long long before = GetOwnerListWork().linkCompared;
  EXPECT_EQ(test::LoadScene(bytes, stream, device), kOk);
  loaded.compared = GetOwnerListWork().linkCompared - before;
  EXPECT_EQ(stream.GetRootObjectCount(), n);
  auto* container = FirstContainer(stream, false);
  if (container == nullptr) return loaded;
  EXPECT_EQ(container->GetChildCount(), 1u);
  if (container->GetChildCount() != 1) return loaded;
  // The first listing of each owner stays, in the order listed.
  const std::vector<CControl*>& owners = container->GetChild(0)->GetOwners();
  loaded.eachOnce = owners.size() == n;
  for (u32 i = 0; loaded.eachOnce && i < n; ++i) loaded.eachOnce = owners[i] == stream.GetRootObject(i);
  return loaded;
}

TEST_F(SharedChildrenTest, RepeatedOwnersAreDroppedInProportion) {
  const LoadedOwners small = LoadControllerListingEachOwnerTwice(100);
  const LoadedOwners large = LoadControllerListingEachOwnerTwice(400);
  EXPECT_TRUE(small.eachOnce);
  EXPECT_TRUE(large.eachOnce);
  // Each of the 2n listings looks at a few slots of the set at most, its
  // growth included, at either size (a search of the owners kept so far
  // would compare about n^2 in all).
  for (const auto& [owners, compared] : {std::pair{100u, small.compared}, std::pair{400u, large.compared}}) {
    EXPECT_GE(compared, 2u * owners) << owners << " owners";
    EXPECT_LE(compared, 4u * 2 * owners) << owners << " owners";
  }
}

// How a stream lets go of what it loaded.
enum class Release { kDestroyed, kLoadsAnotherFile };

struct Released {
  unsigned long long compared = 0;  // owner-list entries RemoveOwner compared
  std::size_t ownersLeft = 0;       // the shared child's owners afterwards
};

// Loads the file of SaveContainersSharingOneChild, keeps only the shared
// child, and counts what the stream's release of the containers compares.
Released ReleaseContainersSharingOneChild(u32 n, bool bound, Release how) {
  const test::Bytes bytes = SaveContainersSharingOneChild(n, bound);
  const test::Bytes other = test::SaveRoots({});
  auto stream = std::make_unique<CStream>();
  CMemoryIo device;
  CMemoryIo otherDevice;
  EXPECT_EQ(test::LoadScene(bytes, *stream, device), kOk);
  auto* container = FirstContainer(*stream, bound);
  if (container == nullptr) return {};
  EXPECT_EQ(container->GetChildCount(), 1u);
  if (container->GetChildCount() != 1) return {};
  const CPointer<CControl> child(container->GetChild(0));
  EXPECT_EQ(child->GetOwners().size(), n);
  Released released;
  const unsigned long long before = GetOwnerListWork().removeCompared;
  if (how == Release::kDestroyed) {
    stream.reset();
  } else {
    EXPECT_EQ(test::LoadScene(other, *stream, otherDevice), kOk);
  }
  released.compared = GetOwnerListWork().removeCompared - before;
  released.ownersLeft = child->GetOwners().size();
  return released;
}

TEST_F(SharedChildrenTest, ContainersSharingOneChildAreReleasedInProportion) {
  for (const bool bound : {false, true}) {
    for (const Release how : {Release::kDestroyed, Release::kLoadsAnotherFile}) {
      SCOPED_TRACE(bound ? "bound to one object" : "unbound roots");
      SCOPED_TRACE(how == Release::kDestroyed ? "stream destroyed" : "stream loads another file");
      const Released small = ReleaseContainersSharingOneChild(50, bound, how);
      const Released large = ReleaseContainersSharingOneChild(200, bound, how);
      // Every container has left the child's owners.
      EXPECT_EQ(small.ownersLeft, 0u);
      EXPECT_EQ(large.ownersLeft, 0u);
      // Released last made first, each container is the last owner listed
      // and compares one entry; the head of a bound chain, which goes first
      // with its object, compares the whole list once. Released first made
      // first, each would search the whole list left: about n^2 / 2 in all.
      for (const auto& [containers, compared] : {std::pair{50u, small.compared}, std::pair{200u, large.compared}}) {
        EXPECT_GE(compared, containers) << containers << " containers";
        EXPECT_LE(compared, 2u * containers) << containers << " containers";
      }
      // Four times the containers: about four times the entries compared.
      EXPECT_LE(large.compared, 5 * small.compared) << small.compared << " then " << large.compared;
    }
  }
}

}  // namespace
}  // namespace KT
