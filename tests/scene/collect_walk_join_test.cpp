// A node whose CollectSpatials override forwards to CNode's joins the walk
// that visits it when it forwards the list that walk fills, and walks its
// subtree apart when it forwards a list of its own or updates its subtree
// first: either way a chain far deeper than the machine stack is collected
// in order, each spatial once, by a plain collection, a hinted one, the
// driver's frames and a subtree update.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "scene/collect_walk_hint.h"
#include "scene/node.h"
#include "scene/update_driver.h"
#include "scene_test_classes.h"

namespace KT {
namespace {

// Forwards the list it is given.
class CJoinForwardingNode : public CNode {
 public:
  Result CollectSpatials(std::vector<CSpatial*>& spatials) override {
    ++calls;
    return CNode::CollectSpatials(spatials);
  }
  int calls = 0;
};

// Collects its subtree into a list of its own, then appends that list.
class CJoinOwnListNode : public CNode {
 public:
  Result CollectSpatials(std::vector<CSpatial*>& spatials) override {
    std::vector<CSpatial*> own;
    const Result r = CNode::CollectSpatials(own);
    spatials.insert(spatials.end(), own.begin(), own.end());
    return r;
  }
};

// With `preUpdateTime` set, first brings its own subtree up to that time
// (SubtreeUpdatePasses), once, then forwards the list it is given.
class CJoinPreUpdatingNode : public CNode {
 public:
  Result CollectSpatials(std::vector<CSpatial*>& spatials) override {
    if (preUpdateTime >= 0) {
      const i32 time = preUpdateTime;
      preUpdateTime = -1;
      preUpdated = SubtreeUpdatePasses(*this, time);
    }
    return CNode::CollectSpatials(spatials);
  }
  i32 preUpdateTime = -1;
  Result preUpdated = kOk;
};

// A leaf that throws std::bad_alloc from its collection once, when armed.
class CJoinThrowingLeaf : public test::CTestLeaf {
 public:
  using CTestLeaf::CTestLeaf;
  Result CollectSpatials(std::vector<CSpatial*>& spatials) override {
    if (armed) {
      armed = false;
      throw std::bad_alloc();
    }
    return CTestLeaf::CollectSpatials(spatials);
  }
  bool armed = false;
};

// A chain of kSpineNodes nodes, node i made by `make(i)`, over a leaf
// "bottom" moved by a logging controller of its name.
struct JoinSpine {
  static constexpr std::size_t kSpineNodes = 150000;
  CPointer<CNode> root;
  std::vector<CSpatial*> order;  // root first, the leaf last
  CPointer<CJoinThrowingLeaf> bottom;

  explicit JoinSpine(const std::function<CPointer<CNode>(std::size_t)>& make) {
    root = make(0);
    order.push_back(root.Get());
    CNode* end = root.Get();
    for (std::size_t i = 1; i < kSpineNodes; ++i) {
      const CPointer<CNode> next = make(i);
      EXPECT_EQ(end->AddChild(next.Get()), kOk);
      order.push_back(next.Get());
      end = next.Get();
    }
    bottom = CPointer<CJoinThrowingLeaf>(new CJoinThrowingLeaf(u"bottom"));
    const CPointer<test::CLogControl> control(new test::CLogControl(u"bottom"));
    EXPECT_EQ(bottom->AddControl(control.Get()), kOk);
    EXPECT_EQ(end->AddChild(bottom.Get()), kOk);
    order.push_back(bottom.Get());
  }
};

// How many times the bottom leaf's transform ran at `time`.
std::size_t BottomTransformsAt(i32 time) {
  const std::string entry = "T:bottom@" + std::to_string(time);
  std::size_t n = 0;
  for (const std::string& e : test::SceneLog()) n += e == entry ? 1 : 0;
  return n;
}

TEST(CollectWalkJoinTest, ADeepChainIsCollectedOnceInOrderWhateverItsNodesForward) {
  constexpr std::size_t kMiddle = JoinSpine::kSpineNodes / 2;
  const auto forwarding = [](std::size_t) { return CPointer<CNode>(new CJoinForwardingNode()); };
  struct Case {
    const char* name;
    std::function<CPointer<CNode>(std::size_t)> make;
    bool preUpdates;  // the middle node updates its subtree before each collection
    // The child lists the walk lent the hint reads: a subtree walked apart
    // is not part of it.
    std::size_t hintedLists;
  };
  const Case cases[] = {
      {"plain nodes", [](std::size_t) { return CPointer<CNode>(new CNode()); }, false, JoinSpine::kSpineNodes},
      {"nodes forwarding the list they are given", forwarding, false, JoinSpine::kSpineNodes},
      {"a node in the middle collecting into a list of its own",
       [&](std::size_t i) { return i == kMiddle ? CPointer<CNode>(new CJoinOwnListNode()) : forwarding(i); },
       false, kMiddle},
      {"a node in the middle updating its own subtree first",
       [&](std::size_t i) { return i == kMiddle ? CPointer<CNode>(new CJoinPreUpdatingNode()) : forwarding(i); },
       true, JoinSpine::kSpineNodes},
  };
  i32 time = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SceneLog().clear();
    JoinSpine spine(c.make);
    CNode& root = *spine.root;
    auto* middle = dynamic_cast<CJoinPreUpdatingNode*>(spine.order[kMiddle]);
    ASSERT_EQ(middle != nullptr, c.preUpdates);
    // Arms the middle node for the next collection; returns the time of
    // its update (-1: none).
    const auto armMiddle = [&] {
      if (!c.preUpdates) return -1;
      time += 10;
      middle->preUpdateTime = time;
      return time;
    };
    const auto expectPreUpdated = [&](i32 at) {
      if (at < 0) return;
      EXPECT_EQ(middle->preUpdateTime, -1);
      EXPECT_EQ(middle->preUpdated, kOk);
      EXPECT_EQ(BottomTransformsAt(at), 1u);
    };

    // A plain collection.
    {
      const i32 at = armMiddle();
      std::vector<CSpatial*> collected;
      ASSERT_EQ(root.CollectSpatials(collected), kOk);
      EXPECT_TRUE(collected == spine.order) << collected.size() << " collected";
      expectPreUpdated(at);
    }
    // A collection lent the last one's lists.
    {
      const i32 at = armMiddle();
      std::vector<CSpatial*> collected;
      std::vector<const void*> lists;
      const std::vector<const void*> noLists;
      {
        const CCollectWalkHint hint(&root, collected, spine.order, noLists, lists);
        ASSERT_EQ(root.CollectSpatials(collected), kOk);
      }
      EXPECT_TRUE(collected == spine.order) << collected.size() << " collected";
      EXPECT_EQ(lists.size(), c.hintedLists);
      expectPreUpdated(at);
    }
    // Frames of the driver, the second lent the first's lists, and a
    // subtree update: the bottom leaf is updated once by each.
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      const i32 at = armMiddle();
      time += 10;
      if (pass < 2) {
        ASSERT_EQ(root.UpdateScene(time, 0, 0.0f, false, nullptr, true), kOk);
      } else {
        ASSERT_EQ(SubtreeUpdatePasses(root, time), kOk);
      }
      EXPECT_EQ(BottomTransformsAt(time), 1u);
      expectPreUpdated(at);
    }
    // A frame left by a std::bad_alloc from the bottom of the chain leaves
    // no walk and no lent lists behind: the next collection and search of
    // the chain find it whole.
    spine.bottom->armed = true;
    time += 10;
    EXPECT_THROW(root.UpdateScene(time, 0, 0.0f, false, nullptr, true), std::bad_alloc);
    EXPECT_EQ(CCollectWalkHint::Take(&root), nullptr);
    std::vector<CSpatial*> again;
    ASSERT_EQ(root.CollectSpatials(again), kOk);
    EXPECT_TRUE(again == spine.order) << again.size() << " collected";
    EXPECT_EQ(root.Find(u"bottom", nullptr, false, false), spine.bottom.Get());
    if (c.preUpdates) middle->preUpdateTime = -1;
  }
}

}  // namespace
}  // namespace KT
