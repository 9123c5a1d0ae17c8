// The order a collection of animated objects is lent: who takes it, and
// that what the walk collects does not depend on it.
#include "scene/animated_walk_hint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scene/node.h"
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

}  // namespace
}  // namespace KT
