#include "exporter/plugin/world_bound_between_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "objectmodel/chain_walk.h"
#include "render/lights/light_control.h"
#include "scene/node.h"

namespace {

using KT::CKeyframeControl;
using KT::CPointer;
using KT::CRtsTransform;
using CRtsKey = KT::CKeyframeControl::CRtsKey;

CRtsTransform Parts(KT::f32 scale, KT::f32 x, KT::f32 y = 0.0f) {
  CRtsTransform t = KT::kIdentityTransform;
  t.Scale = {scale, scale, scale};
  t.Translate = {x, y, 0.0f};
  return t;
}

// A node under `parent` (none: a root) keyed by `keys` and composed under
// `inherited`.
CPointer<KT::CNode> KeyedNode(KT::CNode* parent, const std::vector<CRtsKey>& keys, KT::u32 inherited = 0) {
  CPointer<KT::CNode> node(new KT::CNode());
  if (parent != nullptr) {
    EXPECT_EQ(parent->AddChild(node.Get()), KT::kOk);
  }
  node->SetInherited(inherited);
  CPointer<CKeyframeControl> control(new CKeyframeControl());
  EXPECT_EQ(control->SetRtsKeys(keys), KT::kOk);
  EXPECT_EQ(node->AddControl(control.Get()), KT::kOk);
  return node;
}

bool FiniteWorld(const KT::CSpatial& spatial) {
  for (const auto& row : spatial.GetWorldMatrix().m) {
    for (const KT::f32 v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

// A hand whose scale shrinks from `big` to 1 over 1 s under a root that
// holds still, and a finger whose offset grows from 1 to `big` the while:
// at either key the product is `big`, half-way it is big^2 / 4.
struct ShrinkingHand {
  explicit ShrinkingHand(KT::f32 big, KT::u32 fingerInherited = 0) {
    root = new KT::CNode();
    hand = KeyedNode(root.Get(), {CRtsKey(0, Parts(big, 10.0f)), CRtsKey(1000, Parts(1.0f, 10.0f))});
    finger = KeyedNode(hand.Get(), {CRtsKey(0, Parts(1.0f, 1.0f)), CRtsKey(1000, Parts(1.0f, big))}, fingerInherited);
    spatials = {root.Get(), hand.Get(), finger.Get()};
  }
  // The tree evaluated at each of `times`, the bound taking every one.
  UnboundedWorld Check(const std::vector<KT::i32>& times) {
    WorldBoundBetweenKeys bound(spatials);
    for (const KT::i32 t : times) {
      EXPECT_EQ(root->UpdateScene(t, 0, 0.0f, true, nullptr, false), KT::kOk);
      EXPECT_TRUE(FiniteWorld(*finger)) << t;
      bound.Observe();
    }
    return bound.FindUnbounded(times);
  }
  CPointer<KT::CNode> root;
  CPointer<KT::CNode> hand;
  CPointer<KT::CNode> finger;
  std::vector<KT::CSpatial*> spatials;
};

TEST(WorldBoundBetweenKeys, ComposesNormsAsTheFlagsComposeTheWorld) {
  // Local: scale 2, rotation 1, 3x3 2, offset 3; parent: scale 5, rotation
  // 1, 3x3 5, offset 7. The child's offset always goes through the
  // parent's 3x3 (3 x 5), the parent's offset is added unless translation
  // is off, and the 3x3 takes what the flags let through.
  const WorldNorms local{2.0, 1.0, 2.0, 3.0};
  const WorldNorms parent{5.0, 1.0, 5.0, 7.0};
  const struct {
    KT::u32 inherited;
    WorldNorms expected;
  } cases[] = {
      {0, {10.0, 1.0, 10.0, 22.0}},   {7, {10.0, 1.0, 10.0, 15.0}}, {56, {10.0, 1.0, 10.0, 22.0}},
      {448, {2.0, 1.0, 2.0, 22.0}},   {511, {2.0, 1.0, 2.0, 15.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inherited);
    const WorldNorms n = ComposeNorms(local, parent, c.inherited);
    EXPECT_DOUBLE_EQ(n.s, c.expected.s);
    EXPECT_DOUBLE_EQ(n.r, c.expected.r);
    EXPECT_DOUBLE_EQ(n.m, c.expected.m);
    EXPECT_DOUBLE_EQ(n.t, c.expected.t);
  }
  // A parent below norm 1 cannot be the identity: it shrinks the child
  // (offset 3 x 0.5). At norm 1 it may be, and the identity leaves the
  // child as it is (scale 2, not 2 x 0.5).
  const WorldNorms shrinking = ComposeNorms(local, {0.5, 1.0, 0.5, 0.0}, 0);
  EXPECT_DOUBLE_EQ(shrinking.s, 1.0);
  EXPECT_DOUBLE_EQ(shrinking.t, 1.5);
  const WorldNorms maybeIdentity = ComposeNorms(local, {0.5, 1.0, 1.0, 0.0}, 0);
  EXPECT_DOUBLE_EQ(maybeIdentity.s, 2.0);
  EXPECT_DOUBLE_EQ(maybeIdentity.t, 3.0);
}

TEST(WorldBoundBetweenKeys, BoundsEachLocalPartByWhatItsBlendCanReach) {
  CRtsTransform mirrored = Parts(3.0f, 0.0f, 4.0f);
  mirrored.Sign = -1.0f;
  CRtsTransform turned = Parts(1.0f, 0.0f);
  turned.Rotate = {0.0f, 0.0f, 0.7071068f, 0.7071068f};
  CRtsTransform long1 = Parts(1.0f, 0.0f);
  long1.Rotate = {2.0f, 0.0f, 0.0f, 0.0f};  // squared length 4
  CRtsTransform long2 = long1;
  long2.Rotate = {0.0f, 2.0f, 0.0f, 0.0f};
  const struct {
    const char* name;
    std::vector<CRtsKey> keys;
    WorldNorms expected;
  } cases[] = {
      // Linear parts: the larger endpoint (scale 1e30, offset 1e30).
      {"scale and offset", {CRtsKey(0, Parts(1e30f, 0.0f)), CRtsKey(9, Parts(1.0f, 1e30f))}, {1e30, 1.0, 1e30, 1e30}},
      // The sign multiplies the scale; the offset's length is 5.
      {"mirrored", {CRtsKey(0, mirrored)}, {3.0, 1.0, 3.0, 4.0}},
      // Unit rotations slerp within 1e-3 of unit length: norm 1 + 2e-3.
      {"turning", {CRtsKey(0, Parts(1.0f, 0.0f)), CRtsKey(9, turned)}, {1.0, 1.002, 1.002, 0.0}},
      // A quaternion of squared length 4 forms a matrix of norm up to 7;
      // blended, up to twice as long (squared 16): 31.
      {"long quaternion alone", {CRtsKey(0, long1)}, {1.0, 7.0, 7.0, 0.0}},
      {"long quaternions blended", {CRtsKey(0, long1), CRtsKey(9, long2)}, {1.0, 31.0, 31.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CKeyframeControl control;
    ASSERT_EQ(control.SetRtsKeys(c.keys), KT::kOk);
    const WorldNorms n = LocalNorms(control, 0, c.keys.size() - 1);
    EXPECT_NEAR(n.s, c.expected.s, c.expected.s * 1e-6);
    EXPECT_NEAR(n.r, c.expected.r, 1e-6);
    EXPECT_NEAR(n.m, c.expected.m, c.expected.m * 1e-6);
    EXPECT_NEAR(n.t, c.expected.t, c.expected.t * 1e-6 + 1e-6);
  }
}

// The product of a shrinking scale and a growing offset is finite at both
// keys and infinite half-way: the bound refuses the finger over the
// interval; 1e10 (1e20 half-way at most) passes.
TEST(WorldBoundBetweenKeys, RefusesAProductThatLeavesTheRangeBetweenKeysOnly) {
  ShrinkingHand far(1e30f);
  const UnboundedWorld unbounded = far.Check({0, 1000});
  EXPECT_EQ(unbounded.spatial, far.finger.Get());
  EXPECT_EQ(unbounded.from, 0);
  EXPECT_EQ(unbounded.to, 1000);
  // What a reader meets half-way.
  ASSERT_EQ(far.root->UpdateScene(500, 0, 0.0f, true, nullptr, false), KT::kOk);
  EXPECT_FALSE(FiniteWorld(*far.finger));

  // Evaluated at the start alone (an avatar), the key times still bound it.
  ShrinkingHand atRest(1e30f);
  EXPECT_EQ(atRest.Check({0}).spatial, atRest.finger.Get());

  ShrinkingHand ordinary(1e10f);
  EXPECT_EQ(ordinary.Check({0, 500, 1000}).spatial, nullptr);
}

// A node that cannot move is bounded by what it evaluated to: a finger
// placed 1e30 out under a hand scaled 1e-30 on that axis is at 1 at every
// time, though the norms of the two multiply to 1e30 x 1e30. An arm beside
// them moves (so the intervals are bounded), or nothing does.
TEST(WorldBoundBetweenKeys, ANodeThatCannotMoveIsBoundedByItsEvaluation) {
  CRtsTransform squeezed = Parts(1.0f, 0.0f);
  squeezed.Scale = {1e-30f, 1e30f, 1.0f};
  for (const bool armMoves : {true, false}) {
    SCOPED_TRACE(armMoves);
    CPointer<KT::CNode> root(new KT::CNode());
    CPointer<KT::CNode> hand = KeyedNode(root.Get(), {CRtsKey(0, squeezed), CRtsKey(1000, squeezed)});
    CPointer<KT::CNode> finger = KeyedNode(hand.Get(), {CRtsKey(0, Parts(1.0f, 1e30f))});
    CPointer<KT::CNode> arm =
        KeyedNode(root.Get(), {CRtsKey(0, Parts(1.0f, 0.0f)), CRtsKey(1000, Parts(1.0f, armMoves ? 5.0f : 0.0f))});
    WorldBoundBetweenKeys bound({root.Get(), hand.Get(), finger.Get(), arm.Get()});
    ASSERT_EQ(root->UpdateScene(0, 0, 0.0f, true, nullptr, false), KT::kOk);
    bound.Observe();
    EXPECT_FLOAT_EQ(finger->GetWorldMatrix().m[3][0], 1.0f);
    EXPECT_EQ(bound.FindUnbounded({0}).spatial, nullptr);
  }
}

// Runs of light controllers (each the successor of the one before, none
// bound), kept while the test holds this.
struct LightRuns {
  std::vector<CPointer<KT::CControl>> held;
  // A new run of `length`; its first controller.
  KT::CControl* Run(int length) {
    KT::CControl* first = nullptr;
    KT::CControl* last = nullptr;
    for (int i = 0; i < length; ++i) {
      held.emplace_back(new KT::CLightControl());
      KT::CControl* c = held.back().Get();
      if (last != nullptr) {
        EXPECT_EQ(last->SetNext(c), KT::kOk);
      }
      if (first == nullptr) first = c;
      last = c;
    }
    return first;
  }
};

// Chains that run into one tail: what drives each node is what its own
// chain holds, read the same whichever node's walk met the tail first.
// Controllers in the tail bound to no object drive every node that reaches
// them; one bound to a node drives that node alone, and only while it lies
// on that node's chain.
TEST(WorldBoundBetweenKeys, ChainDrivesReadsEachChainOfATailItShares) {
  struct Scene : LightRuns {
    std::vector<CPointer<KT::CNode>> nodes;
    KT::CControl* Hold(KT::CControl* c) {
      held.emplace_back(c);
      return c;
    }
    KT::CNode* Node() {
      nodes.emplace_back(new KT::CNode());
      return nodes.back().Get();
    }
    KT::CControl* Tail(int length) { return Run(length); }
  };
  struct Case {
    const char* name;
    // Makes the nodes (listed in walk order) and the drives expected of them.
    std::function<std::vector<std::pair<KT::CSpatial*, ChainDrive>>(Scene&)> make;
  };
  const auto keyed = [](const KT::CControl* c) { return static_cast<const CKeyframeControl*>(c); };
  const std::vector<Case> cases = {
      {"a tail of other controllers, one node starting in it",
       [&](Scene& s) -> std::vector<std::pair<KT::CSpatial*, ChainDrive>> {
         KT::CControl* tail = s.Tail(3);
         KT::CNode* a = s.Node();
         KT::CNode* b = s.Node();
         KT::CNode* bare = s.Node();
         KT::CControl* ka = s.Hold(new CKeyframeControl());
         KT::CControl* kb = s.Hold(new CKeyframeControl());
         EXPECT_EQ(a->AddControl(ka), KT::kOk);
         EXPECT_EQ(b->AddControl(kb), KT::kOk);
         EXPECT_EQ(ka->SetNext(tail), KT::kOk);
         EXPECT_EQ(kb->SetNext(tail), KT::kOk);
         KT::CNode* d = s.Node();
         EXPECT_EQ(d->AddControl(tail), KT::kOk);
         return {{a, {1, keyed(ka)}}, {b, {1, keyed(kb)}}, {bare, {0, nullptr}}, {d, {0, nullptr}}};
       }},
      {"an unbound keyframe controller in the tail",
       [&](Scene& s) -> std::vector<std::pair<KT::CSpatial*, ChainDrive>> {
         KT::CControl* tail = s.Tail(2);
         EXPECT_EQ(tail->GetNext()->SetNext(s.Hold(new CKeyframeControl())), KT::kOk);
         KT::CNode* a = s.Node();
         KT::CNode* b = s.Node();
         KT::CControl* ka = s.Hold(new CKeyframeControl());
         EXPECT_EQ(a->AddControl(ka), KT::kOk);
         EXPECT_EQ(ka->SetNext(tail), KT::kOk);
         KT::CControl* lb = s.Hold(new KT::CLightControl());
         EXPECT_EQ(b->AddControl(lb), KT::kOk);
         EXPECT_EQ(lb->SetNext(tail), KT::kOk);
         return {{a, {2, nullptr}}, {b, {1, nullptr}}};
       }},
      {"a keyframe controller in the tail bound to one node",
       [&](Scene& s) -> std::vector<std::pair<KT::CSpatial*, ChainDrive>> {
         KT::CControl* tail = s.Tail(2);
         KT::CNode* a = s.Node();
         KT::CNode* b = s.Node();
         KT::CControl* la = s.Hold(new KT::CLightControl());
         KT::CControl* kb = s.Hold(new CKeyframeControl());
         EXPECT_EQ(a->AddControl(la), KT::kOk);
         EXPECT_EQ(b->AddControl(kb), KT::kOk);
         EXPECT_EQ(la->SetNext(tail), KT::kOk);
         EXPECT_EQ(kb->SetNext(tail), KT::kOk);
         KT::CControl* kt = s.Hold(new CKeyframeControl());
         EXPECT_EQ(a->AddControl(kt), KT::kOk);
         KT::CControl* idle = s.Hold(new CKeyframeControl());
         EXPECT_EQ(b->AddControl(idle), KT::kOk);
         idle->SetActive(false);
         // b walks the tail first; a takes it from there.
         return {{b, {2, nullptr}}, {a, {1, keyed(kt)}}};
       }},
      {"a node's keyframe controller cut off its chain into others'",
       [&](Scene& s) -> std::vector<std::pair<KT::CSpatial*, ChainDrive>> {
         KT::CNode* a = s.Node();
         KT::CNode* b = s.Node();
         KT::CNode* c = s.Node();
         KT::CControl* la = s.Hold(new KT::CLightControl());
         KT::CControl* kx = s.Hold(new CKeyframeControl());
         EXPECT_EQ(a->AddControl(la), KT::kOk);
         EXPECT_EQ(a->AddControl(kx), KT::kOk);
         EXPECT_EQ(la->SetNext(nullptr), KT::kOk);
         KT::CControl* kb = s.Hold(new CKeyframeControl());
         KT::CControl* kc = s.Hold(new CKeyframeControl());
         EXPECT_EQ(b->AddControl(kb), KT::kOk);
         EXPECT_EQ(c->AddControl(kc), KT::kOk);
         EXPECT_EQ(kb->SetNext(kx), KT::kOk);
         EXPECT_EQ(kc->SetNext(kx), KT::kOk);
         return {{b, {1, keyed(kb)}}, {c, {1, keyed(kc)}}, {a, {0, nullptr}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const auto expected = c.make(scene);
    std::vector<KT::CSpatial*> spatials;
    for (const auto& e : expected) spatials.push_back(e.first);
    const std::vector<ChainDrive> drives = ChainDrives(spatials);
    ASSERT_EQ(drives.size(), expected.size());
    for (std::size_t i = 0; i < drives.size(); ++i) {
      EXPECT_EQ(drives[i].count, expected[i].second.count) << i;
      EXPECT_EQ(drives[i].keyed, expected[i].second.keyed) << i;
    }
  }
}

// Forty nodes whose chains run into one tail of 400 controllers are read
// with a look at each controller, not one per node and controller (16,000
// looks); the twin gives each node a tail of ten of its own.
TEST(WorldBoundBetweenKeys, ATailManyNodesShareIsWalkedOnce) {
  constexpr int kNodes = 40;
  constexpr int kTail = 400;
  unsigned long long looked[2] = {};
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "twin");
    LightRuns runs;
    KT::CControl* sharedTail = shared ? runs.Run(kTail) : nullptr;
    CPointer<KT::CNode> root(new KT::CNode());
    std::vector<KT::CSpatial*> spatials = {root.Get()};
    std::vector<CPointer<KT::CNode>> nodes;
    for (int n = 0; n < kNodes; ++n) {
      CPointer<KT::CNode> node = KeyedNode(root.Get(), {CRtsKey(0, Parts(1.0f, 1.0f))});
      ASSERT_EQ(node->GetFirstControl()->GetChainNext(), nullptr);
      ASSERT_EQ(static_cast<KT::CControl*>(node->GetFirstControl())->SetNext(shared ? sharedTail : runs.Run(kTail / kNodes)),
                KT::kOk);
      spatials.push_back(node.Get());
      nodes.push_back(node);
    }
    const unsigned long long before = KT::CChainWalk::Visits(KT::WalkVisitKind::kChainEdit);
    const std::vector<ChainDrive> drives = ChainDrives(spatials);
    looked[shared] = KT::CChainWalk::Visits(KT::WalkVisitKind::kChainEdit) - before;
    for (int n = 0; n < kNodes; ++n) {
      EXPECT_EQ(drives[n + 1].count, 1) << n;
      EXPECT_EQ(drives[n + 1].keyed, nodes[n]->GetFirstControl()) << n;
    }
  }
  EXPECT_LE(looked[true], 2 * looked[false]);
}

}  // namespace
