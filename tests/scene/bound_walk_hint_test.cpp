// The walk over a subtree's world bounds within UpdateScene, lent what the
// frame's collection has just met: the bounds it leaves are those of a walk
// lent nothing, whatever the top, the controllers that edit the tree in
// between or the walks nested in it; the hint is taken by that walk alone;
// and the frame's result when the bound walk fails or throws is the one an
// update without the hint gives.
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

using test::CLogControl;
using test::CTestLeaf;

// A leaf whose bound update can fail or throw std::bad_alloc (once).
class CBoundHintLeaf : public CTestLeaf {
 public:
  using CTestLeaf::CTestLeaf;
  Result UpdateWorldBound() override {
    if (throwOnce) {
      throwOnce = false;
      throw std::bad_alloc();
    }
    const Result r = CTestLeaf::UpdateWorldBound();
    return Failed(result) ? result : r;
  }
  Result result = kOk;
  bool throwOnce = false;
};

// Fields laid before the node in CBoundHintNode, so that its spatial part
// does not start where the object does.
struct CBoundHintPad {
  virtual ~CBoundHintPad() = default;
  virtual int PadValue() const { return static_cast<int>(bytes[0]); }
  char bytes[72] = {};
};

// A node whose spatial part lies past other fields. Its bound update can
// run, once, an update of its own subtree first (a node that brings its
// part of the scene up to date when asked for its bound), and records
// whether a hint for a bound walk from it was still to be taken once its
// own walk had run.
class CBoundHintNode : public CBoundHintPad, public CNode {
 public:
  Result UpdateWorldBound() override {
    ++boundUpdates;
    if (nestScene) {
      nestScene = false;
      try {
        nestedResult = UpdateScene(nestTime, 0, 0.0f, false, nullptr, false);
      } catch (const std::bad_alloc&) {
        nestedThrew = true;
      }
      boundAfterNested = GetWorldBound();
    }
    const Result r = CNode::UpdateWorldBound();
    hintLeft = CCollectWalkHint::Take(this, CCollectWalkHint::Walk::kWorldBound) != nullptr;
    return r;
  }
  bool nestScene = false;
  i32 nestTime = 0;
  Result nestedResult = kOk;
  bool nestedThrew = false;
  CBound boundAfterNested;
  bool hintLeft = false;
  int boundUpdates = 0;
};

CBound BoundHintBoundOf(std::size_t i) {
  const f32 x = static_cast<f32>(i);
  const f32 r = 0.5f + 0.25f * x;
  CBound b;
  b.Radius = r;
  b.Center = {x, 2.0f - x, 0.5f * x};
  b.Min = {x - r, 2.0f - x - r, 0.5f * x - r};
  b.Max = {x + r, 2.0f - x + r, 0.5f * x + r};
  return b;
}

// root (a CBoundHintNode) over nodes in heap order (node i > 0 under node
// (i - 1) / 3), each over a leaf with a bound of its own; node 1 (`sub`)
// and node 5 (`bare`, without children) are CBoundHintNodes; `cut` is a
// plain node of kCut nodes under node 2. The root's last child, `tail`, is
// the last spatial the transform pass runs (its depth floor is high): its
// controller can take `cut` out (freeing it, after the pass ran it) and
// put a new subtree in its place. Each object is held by its parent alone.
struct BoundHintScene {
  static constexpr std::size_t kNodes = 40;
  static constexpr std::size_t kCut = 30;
  CPointer<CBoundHintNode> root;
  std::vector<CNode*> nodes;
  CBoundHintNode* sub = nullptr;
  CBoundHintNode* bare = nullptr;
  CBoundHintLeaf* leaf = nullptr;  // under node 7
  CBoundHintLeaf* failing = nullptr;  // under sub's child, node 4
  CBoundHintLeaf* tail = nullptr;
  CNode* cut = nullptr;
  CPointer<test::CEditingTransformControl> editor;

  BoundHintScene() : root(new CBoundHintNode()) {
    root->SetName(u"root");
    nodes.push_back(root.Get());
    for (std::size_t i = 1; i < kNodes; ++i) {
      CPointer<CNode> node;
      if (i == 1 || i == 5) {
        node = new CBoundHintNode();
      } else {
        node = new CNode();
      }
      EXPECT_EQ(nodes[(i - 1) / 3]->AddChild(node.Get()), kOk);
      nodes.push_back(node.Get());
    }
    sub = static_cast<CBoundHintNode*>(nodes[1]);
    bare = static_cast<CBoundHintNode*>(nodes[5]);
    for (std::size_t i = 0; i < kNodes; ++i) {
      if (i == 5) continue;
      CPointer<CBoundHintLeaf> l(new CBoundHintLeaf(u"leaf"));
      l->ownBound = BoundHintBoundOf(i);
      EXPECT_EQ(nodes[i]->AddChild(l.Get()), kOk);
      if (i == 7) leaf = l.Get();
      if (i == 4) failing = l.Get();
    }
    cut = AddChain(*nodes[2], 100);
    const CPointer<CBoundHintLeaf> last(new CBoundHintLeaf(u"tail", 1000));
    last->ownBound = BoundHintBoundOf(500);
    EXPECT_EQ(root->AddChild(last.Get()), kOk);
    tail = last.Get();
    editor = new test::CEditingTransformControl(u"tail");
    EXPECT_EQ(tail->AddControl(editor.Get()), kOk);
    const CPointer<CLogControl> data(new CLogControl(u"data"));
    data->isData = true;
    EXPECT_EQ(root->AddControl(data.Get()), kOk);
  }

  // A node over kCut nodes (three to a node), each over a leaf bounded
  // from `seed` on, under `parent`.
  static CNode* AddChain(CNode& parent, std::size_t seed) {
    std::vector<CNode*> made;
    for (std::size_t i = 0; i < kCut; ++i) {
      const CPointer<CNode> node(new CNode());
      EXPECT_EQ((i == 0 ? parent : *made[(i - 1) / 3]).AddChild(node.Get()), kOk);
      const CPointer<CBoundHintLeaf> l(new CBoundHintLeaf(u"leaf"));
      l->ownBound = BoundHintBoundOf(seed + i);
      EXPECT_EQ(node->AddChild(l.Get()), kOk);
      made.push_back(node.Get());
    }
    return made.front();
  }

  // Makes the tail's controller, when the transform pass runs it, free
  // `cut` and put a new subtree in its place.
  void ArmReshape() {
    editor->edit = [this] {
      CNode* parent = nodes[2];
      EXPECT_EQ(parent->RemoveChild(cut), kOk);
      cut = AddChain(*parent, 300);
    };
  }

  std::vector<CSpatial*> Spatials(CSpatial& top) const {
    std::vector<CSpatial*> out;
    EXPECT_EQ(top.CollectSpatials(out), kOk);
    return out;
  }
  static std::vector<CBound> Bounds(const std::vector<CSpatial*>& spatials) {
    std::vector<CBound> out;
    for (const CSpatial* s : spatials) out.push_back(s->GetWorldBound());
    return out;
  }
  // Gives every spatial of the tree a bound no walk makes.
  void Scribble() const {
    CBound junk;
    junk.Radius = -7.0f;
    junk.Center = {9.0f, 9.0f, 9.0f};
    for (CSpatial* s : Spatials(*root)) s->SetWorldBound(junk);
  }
  // Checks that the bounds the update left in `walked`'s subtree are those
  // a plain walk from `walked` makes.
  void ExpectBoundsOfAPlainWalk(CSpatial& walked) const {
    const std::vector<CSpatial*> spatials = Spatials(walked);
    const std::vector<CBound> updated = Bounds(spatials);
    Scribble();
    ASSERT_EQ(walked.UpdateWorldBound(), kOk);
    EXPECT_EQ(updated, Bounds(spatials));
  }
};

// The bounds UpdateScene leaves, for each top and frame, against those a
// walk lent nothing gives the same tree: with the top the root, a node
// inside the tree, a node without children, a leaf; from the root or not;
// and with nodes that update their own subtree while the walk
// is on them. A walk from a node with children takes the hint lent for it.
TEST(BoundWalkHintTest, AnUpdatesBoundsAreThoseOfAWalkLentNothing) {
  enum class Top { Root, Sub, Bare, Leaf };
  struct Case {
    const char* name;
    Top top;
    bool fromRoot;
    bool nestInSub;   // sub updates its own subtree when asked for its bound
    bool nestInRoot;  // the same for the root
  };
  const Case cases[] = {
      {"the root", Top::Root, false, false, false},
      {"the root, from the root", Top::Root, true, false, false},
      {"a node inside", Top::Sub, false, false, false},
      {"a node inside, from the root", Top::Sub, true, false, false},
      {"a node without children", Top::Bare, false, false, false},
      {"a node without children, from the root", Top::Bare, true, false, false},
      {"a leaf", Top::Leaf, false, false, false},
      {"the root, a node inside updating its subtree while walked", Top::Root, false, true, false},
      {"the root updating itself in its own bound walk", Top::Root, false, false, true},
      {"a node inside updating itself in its own bound walk", Top::Sub, false, true, false},
      {"the root, both updating themselves in the bound walk", Top::Root, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundHintScene scene;
    CSpatial* top = c.top == Top::Root  ? static_cast<CSpatial*>(scene.root.Get())
                    : c.top == Top::Sub ? static_cast<CSpatial*>(scene.sub)
                    : c.top == Top::Bare ? static_cast<CSpatial*>(scene.bare)
                                          : static_cast<CSpatial*>(scene.leaf);
    // Two frames: the second's collection is lent the first's.
    for (i32 frame = 1; frame <= 2; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      scene.Scribble();
      scene.sub->nestScene = c.nestInSub;
      scene.sub->nestTime = frame * 10;
      scene.root->nestScene = c.nestInRoot;
      scene.root->nestTime = frame * 10;
      ASSERT_EQ(top->UpdateScene(frame * 10, 0, 0.0f, c.fromRoot, nullptr, false), kOk);
      EXPECT_EQ(scene.sub->nestedResult, kOk);
      EXPECT_EQ(scene.root->nestedResult, kOk);
      if (c.top == Top::Root && !c.nestInRoot) {
        EXPECT_FALSE(scene.root->hintLeft) << "the root's bound walk left its hint";
      }
      if (c.top == Top::Sub && !c.fromRoot && !c.nestInSub) {
        EXPECT_FALSE(scene.sub->hintLeft) << "the node's bound walk left its hint";
      }
      EXPECT_EQ(CCollectWalkHint::Take(top, CCollectWalkHint::Walk::kWorldBound), nullptr);
      EXPECT_EQ(CCollectWalkHint::Take(top), nullptr);
      // What the update walked: the whole tree from the root, else the
      // top's subtree.
      scene.ExpectBoundsOfAPlainWalk(c.fromRoot ? static_cast<CSpatial&>(*scene.root) : *top);
    }
  }
}

// UpdateScene's result when the bound walk fails (a leaf's bound update
// fails) or throws, also after a controller freed a part of the tree the
// collection met (the walk then goes along a hint naming freed spatials
// and child lists): from the root the failure is not the frame's, which
// goes on to its data pass; from the subtree itself it is, and ends the
// frame. Either way nothing of the hint is left to be taken, and the next
// frame's bounds are a plain walk's.
TEST(BoundWalkHintTest, AFailedOrThrownBoundWalkEndsTheFrameAsBefore) {
  enum class Top { Root, Sub };
  enum class Fault { Fails, Throws };
  struct Case {
    const char* name;
    Top top;
    bool fromRoot;
    Fault fault;
    bool reshape;
    Result expected;  // of the frame that fails
    bool dataRuns;
  };
  const Case cases[] = {
      {"the root from itself, failing", Top::Root, false, Fault::Fails, false, kErrOutOfMemory, false},
      {"the root from the root, failing", Top::Root, true, Fault::Fails, false, kOk, true},
      {"a node inside from itself, failing", Top::Sub, false, Fault::Fails, false, kErrOutOfMemory, false},
      {"a node inside from the root, failing", Top::Sub, true, Fault::Fails, false, kOk, false},
      {"the root from itself, throwing", Top::Root, false, Fault::Throws, false, kOk, false},
      {"the root from the root, throwing", Top::Root, true, Fault::Throws, false, kOk, false},
      {"a node inside from itself, throwing", Top::Sub, false, Fault::Throws, false, kOk, false},
      {"a node inside from the root, throwing", Top::Sub, true, Fault::Throws, false, kOk, false},
      {"the root from itself, reshaped, failing", Top::Root, false, Fault::Fails, true, kErrOutOfMemory, false},
      {"the root from itself, reshaped, throwing", Top::Root, false, Fault::Throws, true, kOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundHintScene scene;
    CSpatial* top = c.top == Top::Root ? static_cast<CSpatial*>(scene.root.Get()) : scene.sub;
    ASSERT_EQ(top->UpdateScene(10, 0, 0.0f, c.fromRoot, nullptr, false), kOk);
    scene.Scribble();
    test::SceneLog().clear();
    // The walk stops at the faulty leaf: the tail, visited last, when the
    // tree is reshaped (the frame must end before its view pass reads the
    // freed spatials).
    CBoundHintLeaf* faulty = c.reshape ? scene.tail : scene.failing;
    if (c.reshape) scene.ArmReshape();
    CNode* const cutBefore = scene.cut;
    if (c.fault == Fault::Fails) {
      faulty->result = kErrOutOfMemory;
      EXPECT_EQ(top->UpdateScene(20, 0, 0.0f, c.fromRoot, nullptr, false), c.expected);
    } else {
      faulty->throwOnce = true;
      EXPECT_THROW(top->UpdateScene(20, 0, 0.0f, c.fromRoot, nullptr, false), std::bad_alloc);
    }
    EXPECT_EQ(scene.cut != cutBefore, c.reshape) << "the controller's edit ran as armed";
    bool dataRan = false;
    for (const std::string& e : test::SceneLog()) dataRan = dataRan || e == "D:data@20";
    if (c.top == Top::Root) {
      EXPECT_EQ(dataRan, c.dataRuns);
    }
    EXPECT_EQ(CCollectWalkHint::Take(top, CCollectWalkHint::Walk::kWorldBound), nullptr);
    EXPECT_EQ(CCollectWalkHint::Take(top), nullptr);
    EXPECT_EQ(CCollectWalkHint::Take(scene.root.Get(), CCollectWalkHint::Walk::kWorldBound), nullptr);

    // The next frame, with the leaf mended.
    faulty->result = kOk;
    scene.Scribble();
    ASSERT_EQ(top->UpdateScene(30, 0, 0.0f, c.fromRoot, nullptr, false), kOk);
    scene.ExpectBoundsOfAPlainWalk(c.fromRoot ? static_cast<CSpatial&>(*scene.root) : *top);
  }
}

}  // namespace
}  // namespace KT
