// Clip containers sharing one child, and a controller listing many owners:
// the link pass confirms each container's children, drops a controller's
// repeated owners, and the stream releases the containers, at a cost that
// grows with the containers and owners, not with their square, whatever
// order the owners are listed in. Costs are counted (units a load draws on
// its work budget, owner-list entries compared or moved), never timed.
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
  unsigned long long work = 0;  // owner-list entries RemoveOwner looked at or moved
  std::size_t ownersLeft = 0;   // the shared child's owners afterwards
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
  const unsigned long long before = GetOwnerListWork().removeWork;
  if (how == Release::kDestroyed) {
    stream.reset();
  } else {
    EXPECT_EQ(test::LoadScene(other, *stream, otherDevice), kOk);
  }
  released.work = GetOwnerListWork().removeWork - before;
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
      // Each release looks its container up in the list's table of places
      // (one entry), and the holes it leaves are closed in passes that
      // move fewer than 2n entries in all: at most 3n. A search of the
      // list for each container would compare about n^2 / 2 in all.
      for (const auto& [containers, work] : {std::pair{50u, small.work}, std::pair{200u, large.work}}) {
        EXPECT_GE(work, containers) << containers << " containers";
        EXPECT_LE(work, 3u * containers) << containers << " containers";
      }
      // Four times the containers: about four times the work.
      EXPECT_LE(large.work, 5 * small.work) << small.work << " then " << large.work;
    }
  }
}

// n older clip containers (roots) listing one keyframe child, which lists
// them as its owners in record order or last record first; the stream is
// destroyed, releasing the containers last made first, and counts what
// RemoveOwner did.
struct ReleasedOwners {
  unsigned long long work = 0;
  bool listedAsStored = false;  // the owners as the file lists them, after the load
  std::size_t ownersLeft = 0;
};

ReleasedOwners ReleaseOwnersListed(u32 n, bool lastFirst) {
  const test::Bytes bytes = test::sharing::ControllerListingItsOwners(n, lastFirst);
  auto stream = std::make_unique<CStream>();
  CMemoryIo device;
  EXPECT_EQ(test::LoadScene(bytes, *stream, device), kOk);
  auto* container = FirstContainer(*stream, false);
  if (container == nullptr || container->GetChildCount() != 1) return {};
  const CPointer<CControl> child(container->GetChild(0));
  ReleasedOwners released;
  const std::vector<CControl*>& owners = child->GetOwners();
  released.listedAsStored = owners.size() == n;
  for (u32 i = 0; released.listedAsStored && i < n; ++i) {
    released.listedAsStored = owners[i] == stream->GetRootObject(lastFirst ? n - 1 - i : i);
  }
  const unsigned long long before = GetOwnerListWork().removeWork;
  stream.reset();
  released.work = GetOwnerListWork().removeWork - before;
  released.ownersLeft = child->GetOwners().size();
  return released;
}

TEST_F(SharedChildrenTest, OwnersAreReleasedInProportionWhateverTheirOrder) {
  for (const bool lastFirst : {false, true}) {
    SCOPED_TRACE(lastFirst ? "owners listed last first" : "owners listed in record order");
    const ReleasedOwners small = ReleaseOwnersListed(100, lastFirst);
    const ReleasedOwners large = ReleaseOwnersListed(400, lastFirst);
    EXPECT_TRUE(small.listedAsStored);
    EXPECT_TRUE(large.listedAsStored);
    EXPECT_EQ(small.ownersLeft, 0u);
    EXPECT_EQ(large.ownersLeft, 0u);
    // One entry looked up per release and fewer than 2n moved closing the
    // holes. Listed last first, a search from the end of the list would
    // compare the whole rest of it for each container (n^2 / 2 in all),
    // and erasing at its start would move as many.
    for (const auto& [owners, work] : {std::pair{100u, small.work}, std::pair{400u, large.work}}) {
      EXPECT_GE(work, owners) << owners << " owners";
      EXPECT_LE(work, 3u * owners) << owners << " owners";
    }
  }
}

// n clip containers all holding one nested clip container, which holds
// `nested` empty clip containers in turn.
struct SharedNest {
  CPointer<CRTSClipControl> shared{new CRTSClipControl()};
  std::vector<CPointer<CRTSClipControl>> below;
  std::vector<CPointer<CRTSClipControl>> holders;
};

SharedNest MakeSharedNest(u32 holders, u32 nested) {
  SharedNest nest;
  for (u32 i = 0; i < nested; ++i) {
    nest.below.emplace_back(new CRTSClipControl());
    EXPECT_EQ(nest.shared->AddChild(nest.below.back().Get()), kOk);
  }
  for (u32 i = 0; i < holders; ++i) {
    nest.holders.emplace_back(new CRTSClipControl());
    EXPECT_EQ(nest.holders.back()->AddChild(nest.shared.Get()), kOk);
  }
  return nest;
}

TEST_F(SharedChildrenTest, CloningContainersOfASharedNestLooksIntoNoContainer) {
  const struct {
    u32 holders;
    u32 nested;
  } shapes[] = {{1, 1}, {8, 1}, {1, 64}, {16, 64}, {64, 16}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << shape.holders << " holders of a nest of " << shape.nested);
    SharedNest nest = MakeSharedNest(shape.holders, shape.nested);
    // Every holder cloned through one map: the clones share one clone of
    // the nest, which each clone adopts. A clone is listed by no container
    // yet, so no adoption can close a loop through it.
    CloneMap map;
    std::vector<CPointer<CBase>> clones(shape.holders);
    const unsigned long long before = GetLayerWalkWork().containersLooked;
    for (u32 i = 0; i < shape.holders; ++i) {
      ASSERT_EQ(nest.holders[i]->Clone(clones[i], map, 0), kOk);
    }
    EXPECT_EQ(GetLayerWalkWork().containersLooked - before, 0u);
    auto* first = DynamicCast<CRTSClipControl>(clones[0].Get());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->GetChildCount(), 1u);
    const CControl* sharedClone = first->GetChild(0);
    EXPECT_NE(sharedClone, nest.shared.Get());
    EXPECT_EQ(sharedClone->GetOwners().size(), shape.holders);
    EXPECT_EQ(sharedClone->GetContainerListings(), shape.holders);
    for (const CPointer<CBase>& clone : clones) {
      auto* holder = DynamicCast<CRTSClipControl>(clone.Get());
      ASSERT_NE(holder, nullptr);
      EXPECT_EQ(holder->GetChild(0), sharedClone);
    }

    // The twin: the holders listed by one more container, so that a
    // container of the nest adopting a holder is searched for and the loop
    // it would close refused, while a holder adopting a container of the
    // nest is no loop.
    CPointer<CRTSClipControl> outer(new CRTSClipControl());
    for (const auto& holder : nest.holders) ASSERT_EQ(outer->AddChild(holder.Get()), kOk);
    const unsigned long long twinBefore = GetLayerWalkWork().containersLooked;
    EXPECT_EQ(nest.below.back()->AddChild(nest.holders[0].Get()), kErrInvalidArg);
    EXPECT_GT(GetLayerWalkWork().containersLooked - twinBefore, 0u);
    EXPECT_EQ(nest.below.back()->GetChildCount(), 0u);
    EXPECT_EQ(nest.holders[0]->AddChild(nest.below.back().Get()), kOk);
  }
}

// Each container edit changes the count of lists naming a controller by
// what it changes, whatever the owner lists say.
TEST_F(SharedChildrenTest, EveryChildListEditKeepsTheListingCount) {
  CPointer<CKeyframeControl> child(new CKeyframeControl());
  CPointer<CKeyframeControl> other(new CKeyframeControl());
  CPointer<CRTSClipControl> a(new CRTSClipControl());
  CPointer<CRTSClipControl> b(new CRTSClipControl());
  const auto listings = [&]() { return std::pair{child->GetContainerListings(), other->GetContainerListings()}; };
  using Counts = std::pair<u32, u32>;
  ASSERT_EQ(a->AddChild(child.Get()), kOk);
  EXPECT_EQ(listings(), (Counts{1, 0}));
  ASSERT_EQ(b->AddChild(child.Get()), kOk);
  EXPECT_EQ(listings(), (Counts{2, 0}));
  // Refused: already listed by a.
  EXPECT_EQ(a->AddChild(child.Get()), kErrNotFound);
  EXPECT_EQ(listings(), (Counts{2, 0}));
  ASSERT_EQ(a->SetChild(0, other.Get()), kOk);
  EXPECT_EQ(listings(), (Counts{1, 1}));
  ASSERT_EQ(a->AddChild(child.Get()), kOk);
  EXPECT_EQ(listings(), (Counts{2, 1}));
  ASSERT_EQ(a->RemoveChild(other.Get()), kOk);
  EXPECT_EQ(listings(), (Counts{2, 0}));
  // An owner listed by hand is no listing.
  ASSERT_EQ(other->AddOwner(a.Get()), kOk);
  EXPECT_EQ(listings(), (Counts{2, 0}));
  ASSERT_EQ(other->RemoveOwner(a.Get()), kOk);
  // b's children move to a (displacing a's own): listed as often as before.
  DisplacedList displaced;
  ASSERT_EQ(b->AddChild(other.Get()), kOk);
  ASSERT_EQ(a->RemoveAllChildren(), kOk);
  EXPECT_EQ(listings(), (Counts{1, 1}));
  ASSERT_EQ(a->AddChild(child.Get()), kOk);
  ASSERT_EQ(b->CopyTo(a.Get(), displaced, 0), kOk);
  EXPECT_EQ(a->GetChildCount(), 2u);
  EXPECT_EQ(b->GetChildCount(), 0u);
  EXPECT_EQ(listings(), (Counts{1, 1}));
  // A destroyed container lists nothing.
  a.Release();
  EXPECT_EQ(listings(), (Counts{0, 0}));
}

}  // namespace
}  // namespace KT
