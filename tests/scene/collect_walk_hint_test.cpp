// The last collection's spatials and child lists, lent to the next walk
// that collects the same subtree: who takes them, what the walk records for
// the next one, and that what it collects does not depend on them.
#include "scene/collect_walk_hint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "scene/node.h"
#include "scene/update_driver.h"
#include "scene_test_classes.h"

namespace KT {
namespace {

using test::CLogControl;

// A tree of `count` nodes in heap order (node i > 0 under node
// (i - 1) / 3), each named and, with `animated`, moved by a logging
// controller of its name, so that a frame's log names every spatial the
// update collected. Each node is held by its parent alone (the root by
// `root`), so a node taken out of the tree is freed with its subtree.
struct CollectTree {
  CPointer<CNode> root;
  std::vector<CNode*> nodes;  // null: freed
  explicit CollectTree(std::size_t count, bool animated = false) {
    for (std::size_t i = 0; i < count; ++i) Add(i == 0 ? nullptr : nodes[(i - 1) / 3], animated);
  }
  CNode* Add(CNode* parent, bool animated) {
    std::u16string name = u"n";
    for (const char c : std::to_string(nodes.size())) name.push_back(static_cast<char16_t>(c));
    CPointer<CNode> node(new CNode());
    node->SetName(name.c_str());
    if (animated) {
      CPointer<CLogControl> control(new CLogControl(name.c_str()));
      EXPECT_EQ(node->AddControl(control.Get()), kOk);
    }
    if (parent != nullptr) {
      EXPECT_EQ(parent->AddChild(node.Get()), kOk);
    } else {
      root = node;
    }
    nodes.push_back(node.Get());
    return node.Get();
  }
  CNode& Root() { return *root; }
};

// The subtree's spatials as a walk without a hint collects them.
std::vector<CSpatial*> CollectPlain(CSpatial& top) {
  std::vector<CSpatial*> spatials;
  EXPECT_EQ(top.CollectSpatials(spatials), kOk);
  return spatials;
}

// The child lists a walk over `collected` reads, in the order it reads
// them: those of the nodes that have children, in the order collected.
std::vector<const void*> ChildListsOf(const std::vector<CSpatial*>& collected) {
  std::vector<const void*> lists;
  for (CSpatial* s : collected) {
    if (const CNode* node = DynamicCast<CNode>(s); node != nullptr && !node->GetChildren().empty()) {
      lists.push_back(node->GetChildren().data());
    }
  }
  return lists;
}

// A hinted collection of `top`: what it collected and the child lists it
// recorded.
struct HintedCollection {
  std::vector<CSpatial*> collected;
  std::vector<const void*> lists;
};
HintedCollection CollectHinted(CSpatial& top, const std::vector<CSpatial*>& lastOrder,
                     const std::vector<const void*>& lastLists) {
  HintedCollection out;
  const CCollectWalkHint hint(&top, out.collected, lastOrder, lastLists, out.lists);
  EXPECT_EQ(top.CollectSpatials(out.collected), kOk);
  EXPECT_EQ(CCollectWalkHint::Take(&top), nullptr) << "the walk took the hint";
  return out;
}

TEST(CollectWalkHintTest, TakenOnceAndOnlyForItsStart) {
  CollectTree tree(4);
  std::vector<CSpatial*> collected;
  const std::vector<CSpatial*> none;
  const std::vector<const void*> noLists;
  std::vector<const void*> lists;
  EXPECT_EQ(CCollectWalkHint::Take(&tree.Root()), nullptr);
  CCollectWalkHint outer(&tree.Root(), collected, none, noLists, lists);
  EXPECT_EQ(CCollectWalkHint::Take(tree.nodes[1]), nullptr);
  EXPECT_EQ(CCollectWalkHint::Take(nullptr), nullptr);
  {
    // The innermost hint answers; once it is gone the outer one is there
    // again, untaken.
    std::vector<const void*> innerLists;
    CCollectWalkHint inner(tree.nodes[1], collected, none, noLists, innerLists);
    EXPECT_EQ(CCollectWalkHint::Take(&tree.Root()), nullptr);
    EXPECT_EQ(CCollectWalkHint::Take(tree.nodes[1]), &inner);
    EXPECT_EQ(CCollectWalkHint::Take(tree.nodes[1]), nullptr);
  }
  EXPECT_EQ(CCollectWalkHint::Take(&tree.Root()), &outer);
  EXPECT_EQ(CCollectWalkHint::Take(&tree.Root()), nullptr);
}

TEST(CollectWalkHintTest, TheWalkFromItsStartRecordsEachChildListItReadsInOrder) {
  CollectTree tree(40);
  const HintedCollection first = CollectHinted(tree.Root(), {}, {});
  EXPECT_EQ(first.collected, CollectPlain(tree.Root()));
  EXPECT_EQ(first.lists, ChildListsOf(first.collected));
  ASSERT_EQ(first.lists.size(), 13u);

  // A node below the start is visited within the start's walk, which
  // starts no walk of its own there: a hint lent for that node is left for
  // a walk that starts at it, and records nothing meanwhile.
  std::vector<CSpatial*> collected;
  const std::vector<CSpatial*> noOrder;
  const std::vector<const void*> noLists;
  std::vector<const void*> lists;
  CCollectWalkHint below(tree.nodes[1], collected, noOrder, noLists, lists);
  EXPECT_EQ(CollectPlain(tree.Root()).size(), 40u);
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(CCollectWalkHint::Take(tree.nodes[1]), &below);
}

// What the walk can be lent, from the last frame's own lists to lists of
// objects freed since: the collected list and the lists recorded are the
// same under each.
TEST(CollectWalkHintTest, WhatIsCollectedDoesNotDependOnWhatIsLent) {
  CollectTree tree(60);
  const std::vector<CSpatial*> expected = CollectPlain(tree.Root());
  const std::vector<const void*> expectedLists = ChildListsOf(expected);
  ASSERT_EQ(expected.size(), 60u);

  // The spatials and child lists of a tree that is gone: only their
  // addresses are left.
  std::vector<CSpatial*> freedOrder;
  std::vector<const void*> freedLists;
  {
    CollectTree gone(200);
    freedOrder = CollectPlain(gone.Root());
    freedLists = ChildListsOf(freedOrder);
  }
  std::vector<CSpatial*> reversed(expected.rbegin(), expected.rend());
  std::vector<CSpatial*> cutShort(expected.begin(), expected.begin() + 20);
  std::vector<const void*> listsCutShort(expectedLists.begin(), expectedLists.begin() + 3);
  std::vector<CSpatial*> withNulls = expected;
  withNulls.insert(withNulls.begin() + 10, 30, nullptr);
  const std::vector<const void*> nullLists(40, nullptr);
  struct Case {
    const char* name;
    std::vector<CSpatial*> order;
    std::vector<const void*> lists;
  };
  const Case cases[] = {
      {"the walk's own", expected, expectedLists},
      {"nothing", {}, {}},
      {"reversed", reversed, {expectedLists.rbegin(), expectedLists.rend()}},
      {"cut short", cutShort, listsCutShort},
      {"freed objects and lists", freedOrder, freedLists},
      {"empty places", withNulls, nullLists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HintedCollection hinted = CollectHinted(tree.Root(), c.order, c.lists);
    EXPECT_EQ(hinted.collected, expected);
    EXPECT_EQ(hinted.lists, expectedLists);
  }
}

// A hint is taken only by the walk of its kind: the world bounds' walk
// does not take a collection's, nor a collection a hint lent for the
// world bounds.
TEST(CollectWalkHintTest, EachWalkTakesOnlyAHintOfItsKind) {
  CollectTree tree(13);
  const std::vector<CSpatial*> order = CollectPlain(tree.Root());
  const std::vector<const void*> lists = ChildListsOf(order);
  {
    const CCollectWalkHint forBounds(&tree.Root(), order, lists);
    EXPECT_EQ(CollectPlain(tree.Root()), order);
    EXPECT_EQ(CCollectWalkHint::Take(&tree.Root()), nullptr);
    EXPECT_EQ(tree.Root().UpdateWorldBound(), kOk);
    EXPECT_EQ(CCollectWalkHint::Take(&tree.Root(), CCollectWalkHint::Walk::kWorldBound), nullptr);
  }
  std::vector<CSpatial*> collected;
  const std::vector<CSpatial*> none;
  const std::vector<const void*> noLists;
  std::vector<const void*> recorded;
  const CCollectWalkHint forCollection(&tree.Root(), collected, none, noLists, recorded);
  EXPECT_EQ(tree.Root().UpdateWorldBound(), kOk);
  EXPECT_EQ(CCollectWalkHint::Take(&tree.Root(), CCollectWalkHint::Walk::kWorldBound), nullptr);
  EXPECT_EQ(CCollectWalkHint::Take(&tree.Root()), &forCollection);
}

// The world bounds of a tree whose leaves have bounds of their own, with
// what the walk over them can be lent, from the collection's own lists to
// lists of a freed tree: every node's bound is the one a walk without a
// hint gives.
TEST(CollectWalkHintTest, WorldBoundsDoNotDependOnWhatIsLent) {
  CollectTree tree(40);
  std::vector<CPointer<test::CTestLeaf>> leaves;
  for (std::size_t i = 0; i < tree.nodes.size(); i += 3) {
    leaves.emplace_back(new test::CTestLeaf(u"leaf"));
    const f32 x = static_cast<f32>(i);
    const f32 r = 1.0f + x;
    leaves.back()->ownBound.Radius = r;
    leaves.back()->ownBound.Center = {x, -x, 2.0f * x};
    leaves.back()->ownBound.Min = {x - r, -x - r, 2.0f * x - r};
    leaves.back()->ownBound.Max = {x + r, -x + r, 2.0f * x + r};
    ASSERT_EQ(tree.nodes[i]->AddChild(leaves.back().Get()), kOk);
  }
  const std::vector<CSpatial*> own = CollectPlain(tree.Root());
  const std::vector<const void*> ownLists = ChildListsOf(own);
  const auto bounds = [&] {
    std::vector<CBound> out;
    for (const CSpatial* s : own) out.push_back(s->GetWorldBound());
    return out;
  };
  EXPECT_EQ(tree.Root().UpdateWorldBound(), kOk);
  const std::vector<CBound> expected = bounds();
  ASSERT_GT(expected.front().Radius, 0.0f);

  std::vector<CSpatial*> freedOrder;
  std::vector<const void*> freedLists;
  {
    CollectTree gone(200);
    freedOrder = CollectPlain(gone.Root());
    freedLists = ChildListsOf(freedOrder);
  }
  const std::vector<CSpatial*> withNulls(60, nullptr);
  struct Case {
    const char* name;
    const std::vector<CSpatial*>* order;
    const std::vector<const void*>* lists;
  };
  const std::vector<CSpatial*> none;
  const std::vector<const void*> noLists;
  const Case cases[] = {
      {"the collection's own", &own, &ownLists},
      {"nothing", &none, &noLists},
      {"freed objects and lists", &freedOrder, &freedLists},
      {"empty places", &withNulls, &noLists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (CSpatial* s : own) s->SetWorldBound(CBound());
    const CCollectWalkHint hint(&tree.Root(), *c.order, *c.lists);
    EXPECT_EQ(tree.Root().UpdateWorldBound(), kOk);
    EXPECT_EQ(CCollectWalkHint::Take(&tree.Root(), CCollectWalkHint::Walk::kWorldBound), nullptr)
        << "the walk took the hint";
    EXPECT_EQ(bounds(), expected);
  }
}

// The names of the spatials whose controllers a frame at `time` ran, in
// name order.
std::vector<std::string> TransformedAt(i32 time) {
  const std::string suffix = "@" + std::to_string(time);
  std::vector<std::string> names;
  for (const std::string& e : test::SceneLog()) {
    if (e.size() > suffix.size() + 2 && e.compare(0, 2, "T:") == 0 &&
        e.compare(e.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(e.substr(2, e.size() - 2 - suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SortedNamesOf(const std::vector<CSpatial*>& spatials) {
  std::vector<std::string> names;
  for (const CSpatial* s : spatials) names.push_back(test::NarrowName(*s));
  std::sort(names.begin(), names.end());
  return names;
}

// Frames of a tree edited between them, so that each frame's collection is
// lent a list that no longer matches it: freed subtrees, child lists moved
// by growth or freed, a subtree moved, the first child gone (every place
// after it shifted), and a collection of another subtree in between. Each
// frame updates every spatial the tree then holds, once.
TEST(CollectWalkHintTest, FramesOfAnEditedTreeUpdateEverySpatialItHoldsOnce) {
  test::SceneLog().clear();
  CollectTree tree(121, true);
  CNode& root = tree.Root();
  // Takes node i out of the tree, which frees it and its subtree.
  const auto drop = [&](std::size_t i) {
    CNode* node = tree.nodes[i];
    for (CSpatial* s : CollectPlain(*node)) {
      std::replace(tree.nodes.begin(), tree.nodes.end(), static_cast<CNode*>(s), static_cast<CNode*>(nullptr));
    }
    ASSERT_NE(node->GetParent(), nullptr);
    EXPECT_EQ(static_cast<CNode*>(node->GetParent())->RemoveChild(node), kOk);
  };
  struct Edit {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Edit> edits = {
      {"none", [] {}},
      {"a subtree freed", [&] { drop(5); }},
      {"a child list grown past its room", [&] {
         for (int k = 0; k < 40; ++k) tree.Add(tree.nodes[2], true);
       }},
      {"a subtree moved", [&] {
         const CPointer<CNode> moved(tree.nodes[7]);
         EXPECT_EQ(static_cast<CNode*>(moved->GetParent())->RemoveChild(moved.Get()), kOk);
         EXPECT_EQ(tree.nodes[30]->AddChild(moved.Get()), kOk);
       }},
      {"every child of a node freed", [&] {
         for (std::size_t i : {10u, 11u, 12u}) drop(i);
         EXPECT_TRUE(tree.nodes[3]->GetChildren().empty());
       }},
      {"the first child gone", [&] { drop(1); }},
  };
  i32 time = 0;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    edit.apply();
    for (int frame = 0; frame < 2; ++frame) {
      time += 10;
      EXPECT_EQ(root.UpdateScene(time, 0, 0.0f, true, nullptr, true), kOk);
      EXPECT_EQ(TransformedAt(time), SortedNamesOf(CollectPlain(root)));
    }
    // Another subtree collected with the same memory in between: the next
    // frame of the root is lent nothing of it.
    time += 10;
    EXPECT_EQ(SubtreeUpdatePasses(*tree.nodes[2], time), kOk);
    EXPECT_EQ(TransformedAt(time), SortedNamesOf(CollectPlain(*tree.nodes[2])));
  }
}


// A leaf whose collection first runs `during`, once.
class CCollectHookLeaf : public test::CTestLeaf {
 public:
  using CTestLeaf::CTestLeaf;
  Result CollectSpatials(std::vector<CSpatial*>& spatials) override {
    if (during) {
      const std::function<void()> once = std::move(during);
      during = nullptr;
      once();
    }
    return CTestLeaf::CollectSpatials(spatials);
  }
  std::function<void()> during;
};

// What a leaf's collection runs in the middle of the hinted walk of a tree:
// collections and updates of its own start, of another subtree, some of
// them left by a std::bad_alloc. The hinted walk still collects the tree
// as a plain walk does and records exactly the child lists it reads, and
// no hint is left behind for any start.
TEST(CollectWalkHintTest, WhatAVisitRunsInsideTheHintedWalkTakesNothingOfItsHint) {
  CollectTree tree(40);
  CollectTree other(30);
  CNode& root = tree.Root();
  const CPointer<CCollectHookLeaf> hook(new CCollectHookLeaf(u"hook"));
  ASSERT_EQ(tree.nodes[9]->AddChild(hook.Get()), kOk);
  const CPointer<CCollectHookLeaf> thrower(new CCollectHookLeaf(u"thrower"));
  ASSERT_EQ(other.nodes[4]->AddChild(thrower.Get()), kOk);
  const auto throwOnce = [&] { thrower->during = [] { throw std::bad_alloc(); }; };
  const std::vector<CSpatial*> expected = CollectPlain(root);
  ASSERT_EQ(expected.size(), 41u);

  struct Case {
    const char* name;
    std::function<void()> during;
  };
  const Case cases[] = {
      {"another subtree's update", [&] { EXPECT_EQ(SubtreeUpdatePasses(other.Root(), 10), kOk); }},
      {"another subtree's update, thrown out of",
       [&] {
         throwOnce();
         EXPECT_THROW(SubtreeUpdatePasses(other.Root(), 10), std::bad_alloc);
       }},
      {"a collection of the walk's own start",
       [&] {
         std::vector<CSpatial*> again;
         EXPECT_EQ(root.CollectSpatials(again), kOk);
         EXPECT_EQ(again, expected);
       }},
      {"an update of the walk's own start",
       [&] { EXPECT_EQ(root.UpdateScene(20, 0, 0.0f, false, nullptr, true), kOk); }},
      {"a collection of another subtree with a hint of its own, thrown out of",
       [&] {
         throwOnce();
         std::vector<CSpatial*> collected;
         const std::vector<CSpatial*> noOrder;
         const std::vector<const void*> noLists;
         std::vector<const void*> lists;
         const CCollectWalkHint inner(&other.Root(), collected, noOrder, noLists, lists);
         EXPECT_THROW(other.Root().CollectSpatials(collected), std::bad_alloc);
         EXPECT_FALSE(lists.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HintedCollection last = CollectHinted(root, {}, {});
    for (int frame = 0; frame < 2; ++frame) {
      hook->during = c.during;
      const HintedCollection hinted = CollectHinted(root, last.collected, last.lists);
      EXPECT_EQ(hook->during, nullptr);
      EXPECT_EQ(hinted.collected, expected);
      EXPECT_EQ(hinted.lists, ChildListsOf(expected));
      last = hinted;
    }
    EXPECT_EQ(CCollectWalkHint::Take(&root), nullptr);
    EXPECT_EQ(CCollectWalkHint::Take(&other.Root()), nullptr);
  }
}

// A node that, when `preUpdate` is set, brings its own subtree up to date
// (SubtreeUpdatePasses at that time, once) before it is collected, as a
// node that updates a part of the scene of its own does.
class CPreUpdatingNode : public CNode {
 public:
  Result CollectSpatials(std::vector<CSpatial*>& spatials) override {
    if (preUpdate) {
      preUpdate = false;
      preUpdated = SubtreeUpdatePasses(*this, preUpdateTime);
    }
    return CNode::CollectSpatials(spatials);
  }
  bool preUpdate = false;
  i32 preUpdateTime = 0;
  Result preUpdated = kOk;
};

// A node's collection that runs an update of the node's own subtree while
// the walk of the driver's collection visits it: the update collects that
// subtree whole with its own hint, and the frame's collection holds each
// spatial once and records each child list it reads once.
TEST(CollectWalkHintTest, ANodeUpdatingItsOwnSubtreeWhileVisitedIsCollectedOnceByEachCollection) {
  test::SceneLog().clear();
  CollectTree tree(13, true);
  // `self` under n4, over a node b0 over leaves b1 .. b3, each moved by a
  // logging controller of its name.
  const CPointer<CPreUpdatingNode> self(new CPreUpdatingNode());
  ASSERT_EQ(tree.nodes[4]->AddChild(self.Get()), kOk);
  const CPointer<CNode> b0(new CNode());
  ASSERT_EQ(self->AddChild(b0.Get()), kOk);
  std::vector<CNode*> own{self.Get(), b0.Get()};
  for (int i = 0; i < 3; ++i) {
    const CPointer<CNode> leaf(new CNode());
    ASSERT_EQ(b0->AddChild(leaf.Get()), kOk);
    own.push_back(leaf.Get());
  }
  const char16_t* const names[] = {u"self", u"b0", u"b1", u"b2", u"b3"};
  for (std::size_t i = 0; i < own.size(); ++i) {
    own[i]->SetName(names[i]);
    const CPointer<CLogControl> control(new CLogControl(names[i]));
    ASSERT_EQ(own[i]->AddControl(control.Get()), kOk);
  }
  const std::vector<CSpatial*> expected = CollectPlain(tree.Root());
  ASSERT_EQ(expected.size(), 18u);
  const std::vector<std::string> selfAndBelow = {"b0", "b1", "b2", "b3", "self"};

  self->preUpdate = true;
  self->preUpdateTime = 5;
  const HintedCollection hinted = CollectHinted(tree.Root(), expected, ChildListsOf(expected));
  EXPECT_FALSE(self->preUpdate);
  EXPECT_EQ(self->preUpdated, kOk);
  EXPECT_EQ(TransformedAt(5), selfAndBelow);
  EXPECT_EQ(hinted.collected, expected);
  EXPECT_EQ(hinted.lists, ChildListsOf(expected));

  // The same within a frame of the driver.
  self->preUpdate = true;
  self->preUpdateTime = 15;
  EXPECT_EQ(tree.Root().UpdateScene(20, 0, 0.0f, false, nullptr, true), kOk);
  EXPECT_EQ(TransformedAt(15), selfAndBelow);
  EXPECT_EQ(TransformedAt(20), SortedNamesOf(expected));
}

}  // namespace
}  // namespace KT
