// The owners and bindings a file's records state of each other, settled
// once the link pass is over by rules that read the file's content: the
// same file numbered with ascending or with descending ids (the same
// records in the same order) loads to the same bindings, owners, parents
// and children, or is refused alike.
#include <gtest/gtest.h>

#include <string>

#include "controllers/core/bone_skin_control.h"
#include "controllers/core/keyframe_control.h"
#include "controllers/core/rts_clip_control.h"
#include "objectmodel/loaded_structure.h"
#include "objectmodel/settle_shapes.h"
#include "objectmodel/stream_test_support.h"
#include "scene/node.h"

namespace KT {
namespace {

class BindingSettleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CClassFactory::Register("CNode", &CreateObject<CNode>);
    CClassFactory::Register("CKeyframeControl", &CreateObject<CKeyframeControl>);
    CClassFactory::Register("CRTSClipControl", &CreateObject<CRTSClipControl>);
    CClassFactory::Register("CBoneSkinControl", &CreateObject<CBoneSkinControl>);
  }
};

struct SettleOutcome {
  Result result = kOk;
  std::string structure;
};

SettleOutcome LoadSettleOutcome(const test::Bytes& bytes) {
  CStream stream;
  CMemoryIo device;
  SettleOutcome outcome;
  outcome.result = test::LoadScene(bytes, stream, device);
  if (Succeeded(outcome.result)) outcome.structure = test::DescribeLoadedStructure(stream);
  return outcome;
}

// The records N (root node, chain head K), K (clip container bound to N
// listing C) and C (keyframe controller whose stored binding names K),
// whatever C lists as its owners: C is bound to N and lists K alone, in
// both numberings. Before, ids N < K < C refused the file (C's binding met
// its container's first) and C < K < N bound C to N; C listing itself
// first kept its binding above its container's id and lost it below.
TEST_F(BindingSettleTest, ChildTakesItsContainersObjectInEveryNumbering) {
  using test::settle::ChildOwners;
  for (const ChildOwners owners : {ChildOwners::kNone, ChildOwners::kContainer, ChildOwners::kItselfFirst,
                                   ChildOwners::kItselfOnly, ChildOwners::kNodeAndMissing}) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "owners " << static_cast<int>(owners) << (descending ? " descending" : " ascending"));
      const SettleOutcome outcome = LoadSettleOutcome(test::settle::ThreeRecords(descending, owners));
      ASSERT_EQ(outcome.result, kOk);
      EXPECT_EQ(outcome.structure,
                "0 CNode controls=1 bound=- parent=- children=[]\n"
                "1 CRTSClipControl controls=- bound=0 next=- owners=[]\n"
                "2 CKeyframeControl controls=- bound=0 next=- owners=[1 ]\n");
    }
  }
}

// Containers of two objects listing one child refuse the file whatever
// the ids (kErrNotFound), as before.
TEST_F(BindingSettleTest, ChildOfContainersOfTwoObjectsIsRefusedInEveryNumbering) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    EXPECT_EQ(LoadSettleOutcome(test::settle::ContainersOfTwoObjects(descending)).result, kErrNotFound);
  }
}

// Records that no rule settles are refused in one line that names the
// same objects in both numberings: a loop by its member whose record comes
// first, through the next by that order (before, by the listing that
// closed it, the last to link).
TEST_F(BindingSettleTest, RefusalsNameTheSameObjectsInEveryNumbering) {
  using test::settle::Refused;
  struct Row {
    Refused shape;
    const char* line;
  };
  const Row rows[] = {
      {Refused::kNodeListsItself, "CNode \"A\" would hold itself"},
      {Refused::kNodesListEachOther, "CNode \"A\" would hold itself through CNode \"B\""},
      {Refused::kThreeNodesLoop, "CNode \"A\" would hold itself through CNode \"B\""},
      // A member of the loop has another owner: the whole loop is named
      // alike, not the two objects of the listing that closed it.
      {Refused::kLoopHeldFromOutside, "CNode \"A\" would hold itself through CNode \"B\""},
      {Refused::kFourNodesLoopHeldFromOutside, "CNode \"A\" would hold itself through CNode \"B\""},
      {Refused::kContainersListEachOther, "CRTSClipControl \"k1\" would hold itself through CRTSClipControl \"k2\""},
      // Two faults: the one of the record first in the file is reported,
      // whichever the link met first (before, descending ids named the
      // later record's).
      {Refused::kTwoNodesListThemselves, "CNode \"A\" would hold itself"},
      {Refused::kLoopBeforeRepeatedChild, "CNode \"A\" would hold itself"},
      // A loop is named ahead of the other faults wherever it is in the
      // file: the records linked after a loop is noted only record their
      // claims, so a fault of theirs is met in some numberings only.
      {Refused::kRepeatedChildBeforeLoop, "CNode \"A\" would hold itself"},
      // Two loops sharing the listing of B by A: one loop of the file, by
      // its members first in the file, whichever of B's listings closed a
      // loop and whatever order B lists them in (before, the listing that
      // closed it decided between C and D).
      {Refused::kFigureEightDC, "CNode \"A\" would hold itself through CNode \"C\""},
      {Refused::kFigureEightCD, "CNode \"A\" would hold itself through CNode \"C\""},
      // Two children of containers of two objects: the child first in the
      // file (before, the first the settle met in the containers' link
      // order).
      {Refused::kTwoContestedChildren, "CKeyframeControl \"C1\" is a child of containers bound to two objects"},
      // Two skins refused after the link pass: the first in the file
      // (before, the steps ran in link order).
      {Refused::kTwoOlderSkinsPastRange, "CBoneSkinControl \"S1\" holds skin weights whose sum is past the float range"},
      // Two loops through one record, one through a listing its link
      // claims first: the record's later listings are claimed past a loop
      // noted at an earlier one, so the loop named holds them in every
      // numbering (before, the numbering in which a controller's chain
      // head closed its loop named that loop alone, without its Next).
      {Refused::kControlHeadLoopBeforeNext, "CKeyframeControl \"K1\" would hold itself through CKeyframeControl \"K3\""},
  };
  for (const Row& row : rows) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(row.shape)
                                        << (descending ? " descending" : " ascending"));
      CStream stream;
      CMemoryIo device;
      EXPECT_EQ(test::LoadScene(test::settle::RefusedListing(row.shape, descending), stream, device), kErrNotFound);
      EXPECT_EQ(stream.DescribeLoadRefusal(), row.line);
    }
  }
}

// A file of many loops after a fault of its first records costs its
// records, whatever the ids: each loop after the first is noted at a
// constant and the loops are named once the pass is over, so the load's
// work at 4N loops is at most about four times its work at N, and beside
// the same file with no loop closed (its twin) less than three times as
// much (the loops make an object of many owners in one numbering).
// Before, each loop refusal walked its loop (N loops of N nodes: N x N)
// or, once an object had two owners, charged every node of the graph.
// The line names the first loop in every numbering, ahead of the first
// records' fault (the twin's line).
TEST_F(BindingSettleTest, ManyLoopsAfterAFaultCostInProportion) {
  using test::settle::Ids;
  using test::settle::Loops;
  constexpr u64 kN = 400;
  const auto load = [](Loops loops, u64 count, Ids ids, bool closed) {
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(test::settle::RepeatedChildThenLoops(loops, count, ids, closed), stream, device),
              kErrNotFound);
    EXPECT_EQ(stream.DescribeLoadRefusal(), closed ? "CNode \"\" would hold itself through CNode \"\""
                                                   : "CRTSClipControl \"k\" lists CKeyframeControl \"c\" twice");
    return stream.GetLoadWorkUsed();
  };
  for (const Loops loops : {Loops::kLong, Loops::kMany}) {
    for (const Ids ids : {Ids::kAscending, Ids::kDescending, Ids::kFrontLast}) {
      SCOPED_TRACE(::testing::Message() << "loops " << static_cast<int>(loops) << " ids " << static_cast<int>(ids));
      const u64 small = load(loops, kN, ids, true);
      const u64 large = load(loops, 4 * kN, ids, true);
      const u64 twin = load(loops, 4 * kN, ids, false);
      EXPECT_LE(2 * large, 9 * small) << small << " " << large;
      EXPECT_LT(large, 3 * twin) << twin << " " << large;
    }
  }
}

// A chain of nodes, each listing the next, whose last node lists every
// node before it too: refused for its loop in every numbering, by the
// chain's first two nodes, and its work grows with its listings: at 4N
// nodes at most about four times its work at N, and less than one and a
// half times that of the same chain with no listing back (its twin, which
// loads).
// Once a loop is noted the file is refused, so each later listing is only
// recorded for the naming at a constant. Before, with ascending ids each
// listing of the last node after the first looked for a path through the
// chain and lifted it (the square of the chain's length), so the load ran
// out of its budget there and was refused for its loop with descending ids.
TEST_F(BindingSettleTest, ListingsThatEachCloseALoopCostInProportionInEveryNumbering) {
  using test::settle::Ids;
  constexpr u64 kNodes = 25000;
  const auto load = [](u64 nodes, Ids ids, bool closed) {
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(test::settle::ChainListedBackByItsLast(nodes, ids, closed), stream, device),
              closed ? kErrNotFound : kOk);
    EXPECT_EQ(stream.DescribeLoadRefusal(), closed ? "CNode \"A\" would hold itself through CNode \"B\"" : "");
    return stream.GetLoadWorkUsed();
  };
  for (const Ids ids : {Ids::kAscending, Ids::kDescending, Ids::kFrontLast}) {
    SCOPED_TRACE(::testing::Message() << "ids " << static_cast<int>(ids));
    const u64 small = load(kNodes, ids, true);
    const u64 large = load(4 * kNodes, ids, true);
    const u64 twin = load(4 * kNodes, ids, false);
    EXPECT_LE(2 * large, 9 * small) << small << " " << large;
    EXPECT_LT(2 * large, 3 * twin) << twin << " " << large;
  }
}

// Two separate loops, each a chain closed by every listing of its last
// node: the loop named is the one whose member comes first in the file,
// whichever the ids make the pass note first. Before, the numberings that
// linked a chain before its last node ran out of the budget instead.
TEST_F(BindingSettleTest, TwoLoopsAreNamedAlikeInEveryNumbering) {
  using test::settle::Ids;
  for (const u64 nodes : {u64{3}, u64{50000}}) {
    for (const Ids ids : {Ids::kAscending, Ids::kDescending, Ids::kFrontLast}) {
      SCOPED_TRACE(::testing::Message() << nodes << " nodes, ids " << static_cast<int>(ids));
      CStream stream;
      CMemoryIo device;
      EXPECT_EQ(test::LoadScene(test::settle::TwoChainsListedBackByTheirLast(nodes, ids), stream, device),
                kErrNotFound);
      EXPECT_EQ(stream.DescribeLoadRefusal(), "CNode \"A\" would hold itself through CNode \"B\"");
    }
  }
}

// Random container, child and node shapes from fixed seeds, each written
// with ascending and with descending ids: every pair loads alike, binding
// by binding (or both are refused with the same code). Before, about four
// pairs in ten differed.
TEST_F(BindingSettleTest, RandomShapesLoadAlikeInBothNumberings) {
  u32 loaded = 0;
  for (u32 seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const SettleOutcome ascending = LoadSettleOutcome(test::settle::RandomShape(seed, false));
    const SettleOutcome descending = LoadSettleOutcome(test::settle::RandomShape(seed, true));
    EXPECT_EQ(ascending.result, descending.result);
    EXPECT_EQ(ascending.structure, descending.structure);
    if (Succeeded(ascending.result)) ++loaded;
  }
  // The seeds give shapes that load, not only refusals.
  EXPECT_GT(loaded, 100u);
}

// The settle's walks draw on the load's budget: a container of 2,000
// children that each list themselves and it costs at least a unit for each
// child in the walk over the container's children, three for each owner
// list (the list and its two entries) and one in the binding walk, and a
// budget that covers the rest of the load but half of that refuses the
// file.
TEST_F(BindingSettleTest, AContainerOfManyChildrenIsRefusedByTheSettlesShareOfTheBudget) {
  constexpr u64 kChildren = 2000;
  test::ExpectSettleShareRefused(test::settle::ContainerOfMany(kChildren), 5u * kChildren);
}

}  // namespace
}  // namespace KT
