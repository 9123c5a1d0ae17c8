// The order a collection of animated objects is lent: who takes it, and
// that what the walk collects does not depend on it.
#include "scene/animated_walk_hint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "mesh_test_support.h"
#include "scene/node.h"
#include "scene/sel_node.h"
#include "scene/tri_mesh.h"
#include "scene/update_driver.h"
#include "scene_test_classes.h"

namespace KT {
namespace {

using test::CLogControl;

CPointer<CNode> HintNode(const std::u16string& name) {
  CPointer<CNode> node(new CNode());
  node->SetName(name.c_str());
  return node;
}

// A tree of `count` nodes in heap order (node i > 0 under node (i - 1) / 3),
// every other one animated by a data controller, so that the collected
// list shows both which nodes were met and in what order.
struct HintTree {
  std::vector<CPointer<CNode>> nodes;
  explicit HintTree(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::u16string name = u"n";
      name.push_back(static_cast<char16_t>(u'A' + i % 26));
      name.push_back(static_cast<char16_t>(u'0' + i / 26));
      nodes.push_back(HintNode(name));
      if (i % 2 == 0) {
        CPointer<CLogControl> control(new CLogControl(name.c_str()));
        control->isData = true;
        EXPECT_EQ(nodes.back()->AddControl(control.Get()), kOk);
      }
      if (i > 0) {
        EXPECT_EQ(nodes[(i - 1) / 3]->AddChild(nodes.back().Get()), kOk);
      }
    }
  }
  CNode& Root() { return *nodes.front(); }
  std::vector<CSpatial*> Spatials() {
    std::vector<CSpatial*> spatials;
    EXPECT_EQ(Root().CollectSpatials(spatials), kOk);
    return spatials;
  }
};

std::vector<CDorun*> CollectAnimated(CNode& root) {
  std::vector<CDorun*> animated;
  EXPECT_EQ(root.CollectAnimated(animated), kOk);
  return animated;
}

TEST(AnimatedWalkHintTest, TakenOnceAndOnlyForTheListsFirstSpatial) {
  HintTree tree(4);
  const std::vector<CSpatial*> order = tree.Spatials();
  const std::vector<CSpatial*> empty;
  EXPECT_EQ(CAnimatedWalkHint::Take(&tree.Root()), nullptr);
  {
    const CAnimatedWalkHint none(empty);
    EXPECT_EQ(CAnimatedWalkHint::Take(nullptr), nullptr);
  }
  const CAnimatedWalkHint outer(order);
  EXPECT_EQ(CAnimatedWalkHint::Take(tree.nodes[1].Get()), nullptr);
  {
    // The innermost hint answers; once it is gone the outer one is there
    // again, untaken.
    const std::vector<CSpatial*> inner{tree.nodes[1].Get()};
    const CAnimatedWalkHint nested(inner);
    EXPECT_EQ(CAnimatedWalkHint::Take(&tree.Root()), nullptr);
    EXPECT_EQ(CAnimatedWalkHint::Take(tree.nodes[1].Get()), &inner);
    EXPECT_EQ(CAnimatedWalkHint::Take(tree.nodes[1].Get()), nullptr);
  }
  EXPECT_EQ(CAnimatedWalkHint::Take(&tree.Root()), &order);
  EXPECT_EQ(CAnimatedWalkHint::Take(&tree.Root()), nullptr);
}

TEST(AnimatedWalkHintTest, TheWalkFromTheFirstSpatialTakesItAndTheNodesItVisitsDoNot) {
  HintTree tree(13);
  const std::vector<CSpatial*> fromRoot = tree.Spatials();
  {
    const CAnimatedWalkHint hint(fromRoot);
    CollectAnimated(tree.Root());
    EXPECT_EQ(CAnimatedWalkHint::Take(&tree.Root()), nullptr);
  }
  // A node below the root is visited within the root's walk, which starts
  // no walk of its own there: a hint lent for that node stays for a walk
  // that starts at it.
  const std::vector<CSpatial*> fromChild{tree.nodes[1].Get()};
  const CAnimatedWalkHint hint(fromChild);
  CollectAnimated(tree.Root());
  EXPECT_EQ(CAnimatedWalkHint::Take(tree.nodes[1].Get()), &fromChild);
}

// Orders the walk can be lent, from its own to none of it: the collected
// list is the same under each.
TEST(AnimatedWalkHintTest, WhatIsCollectedDoesNotDependOnTheOrderLent) {
  HintTree tree(60);
  const std::vector<CDorun*> expected = CollectAnimated(tree.Root());
  ASSERT_EQ(expected.size(), 30u);
  const std::vector<CSpatial*> own = tree.Spatials();
  ASSERT_EQ(own.size(), 60u);

  HintTree stranger(1);
  std::vector<CSpatial*> reversed(own.rbegin(), own.rend());
  std::rotate(reversed.begin(), reversed.end() - 1, reversed.end());  // the root first
  std::vector<CSpatial*> strangerInside = own;
  strangerInside[25] = &stranger.Root();
  std::vector<CSpatial*> cutShort(own.begin(), own.begin() + 20);
  std::vector<CSpatial*> repeated = own;
  repeated.insert(repeated.begin() + 30, own.begin() + 10, own.begin() + 15);
  std::vector<CSpatial*> withNulls = own;
  withNulls.insert(withNulls.begin() + 40, 12, nullptr);
  struct Case {
    const char* name;
    const std::vector<CSpatial*>* order;
  };
  const Case cases[] = {
      {"the walk's own order", &own},
      {"reversed after the root", &reversed},
      {"a stranger in the middle", &strangerInside},
      {"cut short", &cutShort},
      {"a run met twice", &repeated},
      {"empty places ahead", &withNulls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CAnimatedWalkHint hint(*c.order);
    EXPECT_EQ(CollectAnimated(tree.Root()), expected);
  }
}

TEST(AnimatedWalkHintTest, TheUpdateRunsTheSameDataPassWithTheListItLends) {
  HintTree tree(40);
  std::vector<std::string> expected;
  for (const CDorun* object : CollectAnimated(tree.Root())) expected.push_back("D:" + test::NarrowName(*object) + "@10");
  ASSERT_EQ(expected.size(), 20u);
  test::SceneLog().clear();
  ASSERT_EQ(tree.Root().UpdateScene(10, 0, 0.0f, true, nullptr, false), kOk);
  std::vector<std::string> dataUpdates;
  for (const std::string& e : test::SceneLog()) {
    if (e.rfind("D:", 0) == 0) dataUpdates.push_back(e);
  }
  EXPECT_EQ(dataUpdates, expected);
  // Nothing is left lent once the update returns.
  EXPECT_EQ(CAnimatedWalkHint::Take(&tree.Root()), nullptr);
}

// The data updates of the last update, in the order they ran.
std::vector<std::string> LoggedDataUpdates() {
  std::vector<std::string> dataUpdates;
  for (const std::string& e : test::SceneLog()) {
    if (e.rfind("D:", 0) == 0) dataUpdates.push_back(e);
  }
  return dataUpdates;
}

// The data updates a pass at `time` runs for the animated objects `top`
// collects now that a logging controller animates, in collection order
// (every data depth is 0).
std::vector<std::string> ExpectedDataUpdates(CSpatial& top, i32 time) {
  std::vector<CDorun*> animated;
  EXPECT_EQ(top.CollectAnimated(animated), kOk);
  std::vector<std::string> expected;
  for (const CDorun* object : animated) {
    if (DynamicCast<CLogControl>(object->GetFirstControl()) != nullptr) {
      expected.push_back("D:" + test::NarrowName(*object) + "@" + std::to_string(time));
    }
  }
  return expected;
}

// A plain node with a logging data controller of the same name.
CPointer<CNode> AnimatedHintNode(const std::u16string& name) {
  CPointer<CNode> node = HintNode(name);
  CPointer<CLogControl> control(new CLogControl(name.c_str()));
  control->isData = true;
  EXPECT_EQ(node->AddControl(control.Get()), kOk);
  return node;
}

// One edit of the tree made from inside a pass: `child` leaves `parent`,
// and, with `to`, joins it. The edit is made once.
struct TreeEdit {
  CNode* parent = nullptr;
  CSpatial* child = nullptr;
  CNode* to = nullptr;
  void Run() {
    if (parent == nullptr) return;
    const CPointer<CSpatial> held(child);  // alive until it has joined `to`
    EXPECT_EQ(parent->RemoveChild(child), kOk);
    if (to != nullptr) {
      EXPECT_EQ(to->AddChild(child), kOk);
    }
    parent = nullptr;
  }
};

// A level-of-detail view that edits the tree when it is first asked.
class CEditingView : public CUpdateView {
 public:
  Result Prepare(i32) override { return kOk; }
  u32 ChooseLod(const CSpatial*) const override {
    edit.Run();
    return 1;
  }
  mutable TreeEdit edit;
};

// A transform controller that edits the tree when it is updated; its
// node's data update passes over it without a log entry.
class CEditingControl : public CLogControl {
 public:
  using CLogControl::CLogControl;
  Result UpdateTransform(i32 time) override {
    edit.Run();
    return CLogControl::UpdateTransform(time);
  }
  Result Update(i32) override { return kOk; }
  TreeEdit edit;
};

// A caller's view may take a spatial out of the tree (and so free it)
// once the view pass is past it; the walk that collects the animated
// objects afterwards must neither read it nor collect it. The spatial has
// `before` siblings ahead of it, so a walk that follows the collected list
// looks ahead to it from one of its first visits.
TEST(AnimatedWalkHintTest, ASpatialFreedByTheViewPassIsNotRead) {
  struct Case {
    const char* name;
    int before;
    bool moved;  // the spatial joins the first node instead of being freed
  };
  const Case cases[] = {
      {"freed, six places in", 5, false},
      {"freed, ten places in", 9, false},
      {"freed, thirty places in", 29, false},
      {"moved, six places in", 5, true},
      {"moved, ten places in", 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPointer<CNode> root = AnimatedHintNode(u"root");
    std::vector<CNode*> nodes;
    for (int i = 0; i <= c.before; ++i) {
      std::u16string name = i < c.before ? u"n" : u"gone";
      if (i < c.before) name.push_back(static_cast<char16_t>(u'A' + i));
      CPointer<CNode> node = AnimatedHintNode(name);
      ASSERT_EQ(root->AddChild(node.Get()), kOk);
      nodes.push_back(node.Get());
    }
    // The mesh the view is asked about, after the spatial that goes.
    CPointer<CTriMesh> mesh;
    ASSERT_EQ(CTriMesh::Create(mesh), kOk);
    ASSERT_EQ(mesh->SetLods({test::Triangle(u"near"), test::Triangle(u"far")}), kOk);
    ASSERT_EQ(root->AddChild(mesh.Get()), kOk);

    CEditingView view;
    view.edit = {root.Get(), nodes.back(), c.moved ? nodes.front() : nullptr};
    test::SceneLog().clear();
    ASSERT_EQ(root->UpdateScene(10, 0, 0.0f, true, &view, false), kOk);
    EXPECT_EQ(mesh->GetCurrentLod(), 1u);
    EXPECT_EQ(root->GetChildCount(), static_cast<u32>(c.before + 1));
    const std::vector<std::string> expected = ExpectedDataUpdates(*root, 10);
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(c.before + (c.moved ? 2 : 1)));
    EXPECT_EQ(LoggedDataUpdates(), expected);
  }
}

// A controller of a selection node's selected subtree may take a spatial
// that the transform pass has already moved out of the tree; the subtree's
// own passes (run from the selection node's data update) must then
// collect the animated objects without reading it. The spatial is a
// shallow leaf that the list names after a deep chain, so the pass
// updates it before the chain's last node, whose controller edits the tree.
TEST(AnimatedWalkHintTest, ASpatialFreedBySubtreeTransformsIsNotRead) {
  struct Case {
    const char* name;
    bool moved;
  };
  const Case cases[] = {{"freed", false}, {"moved under the chain's top", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPointer<CSelNode> select;
    ASSERT_EQ(CSelNode::Create(select), kOk);
    select->SetName(u"select");
    CPointer<CNode> top = AnimatedHintNode(u"top");
    ASSERT_EQ(select->AddChild(top.Get()), kOk);
    std::vector<CNode*> chain;
    CNode* parent = top.Get();
    for (const char16_t* name : {u"c0", u"c1", u"c2", u"c3", u"c4"}) {
      CPointer<CNode> node = AnimatedHintNode(name);
      ASSERT_EQ(parent->AddChild(node.Get()), kOk);
      chain.push_back(node.Get());
      parent = node.Get();
    }
    CPointer<CNode> leaf = AnimatedHintNode(u"gone");
    ASSERT_EQ(top->AddChild(leaf.Get()), kOk);
    CPointer<CEditingControl> editor(new CEditingControl(u"editor"));
    editor->edit = {top.Get(), leaf.Get(), c.moved ? chain.front() : nullptr};
    ASSERT_EQ(chain.back()->AddControl(editor.Get()), kOk);
    leaf = nullptr;
    editor = nullptr;

    test::SceneLog().clear();
    ASSERT_EQ(select->UpdateScene(10, 0, 0.0f, true, nullptr, false), kOk);
    const std::vector<std::string> expected = ExpectedDataUpdates(*top, 10);
    EXPECT_EQ(expected.size(), c.moved ? 7u : 6u);
    EXPECT_EQ(LoggedDataUpdates(), expected);
  }
}

// A node whose collection of animated objects throws (as a list that
// cannot grow does) while `throws` is set.
class CThrowingNode : public CNode {
 public:
  Result CollectAnimated(std::vector<CDorun*>& animated) override {
    if (throws) throw std::bad_alloc();
    return CNode::CollectAnimated(animated);
  }
  bool throws = true;
};

// An exception out of the update's collection walk leaves nothing lent and
// no walk behind: collecting the same node's objects afterwards starts a
// walk of its own and meets its whole subtree.
TEST(AnimatedWalkHintTest, AnExceptionOutOfTheWalkLeavesNothingBehind) {
  HintTree tree(20);
  CPointer<CThrowingNode> node(new CThrowingNode());
  ASSERT_EQ(tree.nodes[3]->AddChild(node.Get()), kOk);
  HintTree below(5);
  ASSERT_EQ(node->AddChild(&below.Root()), kOk);
  const std::vector<CDorun*> expected = CollectAnimated(below.Root());
  ASSERT_EQ(expected.size(), 3u);

  EXPECT_THROW(tree.Root().UpdateScene(10, 0, 0.0f, true, nullptr, false), std::bad_alloc);
  EXPECT_EQ(CAnimatedWalkHint::Take(&tree.Root()), nullptr);
  node->throws = false;
  std::vector<CDorun*> animated;
  EXPECT_EQ(node->CollectAnimated(animated), kOk);
  EXPECT_EQ(animated, expected);
}

// Trees whose collected list the walk follows for long or leaves early:
// every animated object is updated once, whether the walk follows the list
// all through (a deep chain, a wide fan) or meets a selection node that
// keeps its subtree to itself (its own passes then lend a list of their
// own, inside the data pass), and nothing stays lent.
TEST(AnimatedWalkHintTest, LongAndInterruptedListsUpdateEveryAnimatedObjectOnce) {
  struct Case {
    const char* name;
    int depth;  // nodes chained below the root
    int width;  // leaves under the root, after the chain
    bool select;  // a selection node, holding a fan of 12, among the leaves
  };
  const Case cases[] = {
      {"a deep chain", 3000, 0, false},
      {"a wide fan", 0, 3000, false},
      {"a selection node among the leaves", 3, 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CPointer<CNode>> held;
    CPointer<CNode> root = AnimatedHintNode(u"root");
    CNode* parent = root.Get();
    for (int i = 0; i < c.depth; ++i) {
      std::u16string name = u"c";
      name.push_back(static_cast<char16_t>(u'0' + i % 10));
      held.push_back(AnimatedHintNode(name));
      ASSERT_EQ(parent->AddChild(held.back().Get()), kOk);
      parent = held.back().Get();
    }
    CPointer<CSelNode> select;
    std::vector<std::string> selected;
    for (int i = 0; i < c.width; ++i) {
      held.push_back(AnimatedHintNode(u"w"));
      ASSERT_EQ(root->AddChild(held.back().Get()), kOk);
      if (c.select && i == c.width / 2) {
        ASSERT_EQ(CSelNode::Create(select), kOk);
        ASSERT_EQ(root->AddChild(select.Get()), kOk);
        CPointer<CNode> fan = AnimatedHintNode(u"fan");
        ASSERT_EQ(select->AddChild(fan.Get()), kOk);
        for (int k = 0; k < 12; ++k) {
          held.push_back(AnimatedHintNode(u"s"));
          ASSERT_EQ(fan->AddChild(held.back().Get()), kOk);
        }
        selected = ExpectedDataUpdates(*fan, 10);
      }
    }
    std::vector<std::string> expected = ExpectedDataUpdates(*root, 10);
    expected.insert(expected.end(), selected.begin(), selected.end());
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(1 + c.depth + c.width + (c.select ? 13 : 0)));

    test::SceneLog().clear();
    ASSERT_EQ(root->UpdateScene(10, 0, 0.0f, true, nullptr, false), kOk);
    std::vector<std::string> logged = LoggedDataUpdates();
    std::sort(logged.begin(), logged.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(CAnimatedWalkHint::Take(root.Get()), nullptr);
  }
}

}  // namespace
}  // namespace KT
