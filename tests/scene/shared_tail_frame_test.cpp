// One frame of objects whose control chains share one tail: every pass of
// the frame that walks the chains (the collection of the animated objects,
// the update depth and the transform pass) walks a shared tail once, so the
// frame costs the objects and the chain elements, not objects x tail. Costs
// are the chain elements the walks look at, counted, never timed, beside a
// twin of the same bytes in which one object alone leads to the tail. And
// what such a frame gives: the order and the updates that walking each
// chain alone gives, whichever holder's walk meets the tail first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/sharing_shapes.h"
#include "objectmodel/stream_test_support.h"
#include "scene/bounding_mesh.h"
#include "scene/node.h"
#include "scene_test_classes.h"

namespace KT {
namespace {

class SharedTailFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterSceneTestClasses();
    CClassFactory::Register("CKeyframeControl", &CreateObject<CKeyframeControl>);
    test::UseTestIds(0);
  }
};

constexpr WalkVisitKind kPasses[] = {WalkVisitKind::kChainCollectAnimated, WalkVisitKind::kChainUpdateDepth,
                                     WalkVisitKind::kChainTransform};
constexpr const char* kPassNames[] = {"collection", "depth", "transform"};

struct FrameCost {
  unsigned long long visits[3] = {0, 0, 0};
};

// The elements each pass looks at in the second frame of the scene of a
// root with n children whose chains share one tail (or its twin).
FrameCost SecondFrame(u32 n, bool shared) {
  CStream stream;
  CMemoryIo device;
  FrameCost cost;
  EXPECT_EQ(test::LoadScene(test::sharing::ChildrenSharingATail(n, shared), stream, device), kOk);
  auto* root = DynamicCast<CNode>(stream.GetRootObject(0));
  EXPECT_NE(root, nullptr);
  if (root == nullptr) return cost;
  EXPECT_EQ(root->GetChildCount(), n);
  EXPECT_EQ(root->UpdateScene(0, 0, 0.0f, false, nullptr, false), kOk);
  unsigned long long before[3];
  for (int p = 0; p < 3; ++p) before[p] = CChainWalk::Visits(kPasses[p]);
  EXPECT_EQ(root->UpdateScene(160, 0, 0.0f, false, nullptr, false), kOk);
  for (int p = 0; p < 3; ++p) cost.visits[p] = CChainWalk::Visits(kPasses[p]) - before[p];
  return cost;
}

TEST_F(SharedTailFrameTest, EachPassWalksASharedTailOnce) {
  const FrameCost small = SecondFrame(100, true);
  const FrameCost large = SecondFrame(400, true);
  const FrameCost twin = SecondFrame(400, false);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(kPassNames[p]);
    // The twin's chains hold 800 elements, each looked at once.
    EXPECT_GE(twin.visits[p], 800u);
    // Each child looks at its own element and at the tail's first (met
    // before): 400 more than the twin, not 400 x 400.
    EXPECT_LE(large.visits[p], twin.visits[p] + 400) << large.visits[p] << " against " << twin.visits[p];
    // Four times the objects, four times the work (16 when each child
    // walked the whole tail).
    EXPECT_LE(large.visits[p], 4 * small.visits[p] + 8) << small.visits[p] << " then " << large.visits[p];
  }
}

// The elements one collection of the animated objects looks at when a
// caller collects them outside an update (as a tool lists what an update
// animated): the object walk holds one walk along the chains for its whole
// length, so the shared tail is walked once here too.
unsigned long long CollectionOutsideAnUpdate(u32 n, bool shared) {
  CStream stream;
  CMemoryIo device;
  EXPECT_EQ(test::LoadScene(test::sharing::ChildrenSharingATail(n, shared), stream, device), kOk);
  auto* root = DynamicCast<CNode>(stream.GetRootObject(0));
  EXPECT_NE(root, nullptr);
  if (root == nullptr) return 0;
  EXPECT_EQ(root->UpdateScene(0, 0, 0.0f, false, nullptr, false), kOk);
  const unsigned long long before = CChainWalk::Visits(WalkVisitKind::kChainCollectAnimated);
  std::vector<CDorun*> animated;
  EXPECT_EQ(root->CollectAnimated(animated), kOk);
  return CChainWalk::Visits(WalkVisitKind::kChainCollectAnimated) - before;
}

TEST_F(SharedTailFrameTest, ACollectionOutsideAnUpdateWalksASharedTailOnce) {
  const unsigned long long small = CollectionOutsideAnUpdate(100, true);
  const unsigned long long large = CollectionOutsideAnUpdate(400, true);
  const unsigned long long twin = CollectionOutsideAnUpdate(400, false);
  EXPECT_GE(twin, 800u);
  EXPECT_LE(large, twin + 400) << large << " against " << twin;
  EXPECT_LE(large, 4 * small + 8) << small << " then " << large;
}

// --- what a frame gives when chains share a tail --------------------------------------

using test::CLogControl;
using test::CTestLeaf;
using FrameLog = std::vector<std::string>;

// A logging controller whose data depth is raised above what `reads`
// answers, as a controller that reads another object's data is.
class CReadingDataControl : public CLogControl {
 public:
  using CLogControl::CLogControl;
  Result GetDataUpdateDepth(void* context, i32& depth) override {
    if (reads != nullptr) return reads->RaiseDataUpdateDepth(context, depth);
    return CLogControl::GetDataUpdateDepth(context, depth);
  }
  CDorun* reads = nullptr;
};

class SharedTailFrameResultTest : public ::testing::Test {
 protected:
  void SetUp() override { test::SceneLog().clear(); }

  static CPointer<CNode> Node(const char16_t* name) {
    CPointer<CNode> node(new CNode());
    node->SetName(name);
    return node;
  }

  template <typename Control = CLogControl>
  static CPointer<Control> Controller(const char16_t* name, bool data) {
    CPointer<Control> control(new Control(name));
    control->isData = data;
    return control;
  }

  // The entries of the log that start with `prefix` ("T:" transforms, "D:"
  // data updates).
  static FrameLog Entries(const char* prefix) {
    FrameLog out;
    for (const std::string& e : test::SceneLog()) {
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
  }
};

// Root R with children A, B, P in that order. A's chain x -> r1 -> r2, B's
// chain b1 -> x (B's chain runs into A's). r1, bound to A, reads B; r2,
// bound to B, reads P, whose own depth is 5. A's depth walk asks for B's
// depth from r1, inside the shared tail, before A's walk has finished it:
// B's depth still takes r2's read of P (6, as walking B's chain alone
// gives), so B is updated after P, and A (7) after B. With B's depth left
// at 1, B would come before P.
TEST_F(SharedTailFrameResultTest, ADepthAskedFromInsideASharedTailTakesAllOfIt) {
  struct Row {
    const char* name;
    bool data;  // the data depth and data pass, else the update depth and transform pass
    FrameLog expected;
  };
  const Row rows[] = {
      {"update depth", false, {"T:p@9", "T:b1@9", "T:r2@9", "T:x@9", "T:r1@9"}},
      {"data depth", true, {"D:p@9", "D:b1@9", "D:r2@9", "D:x@9", "D:r1@9"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::SceneLog().clear();
    CPointer<CNode> root = Node(u"R");
    CPointer<CNode> a = Node(u"A");
    CPointer<CNode> b = Node(u"B");
    CPointer<CTestLeaf> p(new CTestLeaf(u"P", row.data ? 0 : 5));
    for (CSpatial* child : {static_cast<CSpatial*>(a.Get()), static_cast<CSpatial*>(b.Get()),
                            static_cast<CSpatial*>(p.Get())}) {
      ASSERT_EQ(root->AddChild(child), kOk);
    }
    CPointer<CReadingDataControl> x = Controller<CReadingDataControl>(u"x", row.data);
    CPointer<CReadingDataControl> r1 = Controller<CReadingDataControl>(u"r1", row.data);
    CPointer<CReadingDataControl> r2 = Controller<CReadingDataControl>(u"r2", row.data);
    CPointer<CReadingDataControl> b1 = Controller<CReadingDataControl>(u"b1", row.data);
    CPointer<CLogControl> pc = Controller(u"p", row.data);
    if (row.data) {
      r1->reads = b.Get();
      r2->reads = p.Get();
      pc->dataDepth = 5;
    } else {
      r1->target = b.Get();
      r2->target = p.Get();
    }
    ASSERT_EQ(a->AddControl(x.Get()), kOk);
    ASSERT_EQ(a->AddControl(r1.Get()), kOk);
    ASSERT_EQ(r2->BindObject(b.Get()), kOk);
    r1->SetChainNext(r2.Get());
    ASSERT_EQ(b->AddControl(b1.Get()), kOk);
    b1->SetChainNext(x.Get());
    ASSERT_EQ(p->AddControl(pc.Get()), kOk);
    ASSERT_EQ(root->UpdateScene(9, 0, 0.0f, true, nullptr, false), kOk);
    EXPECT_EQ(Entries(row.data ? "D:" : "T:"), row.expected);
  }
}

// Mesh-like objects C and L under a root; L's control chain l1 -> m -> l3
// (data controllers), and a sub-object chain s -> m held by C, listed before
// or after L, or by L itself. Every object's controllers are applied
// through its own chain, and every sub-object chain is updated to its end,
// head first, as walking each chain alone does: a sub-object walk that
// passed m first hides nothing from L's control walk, and L's control walk
// hides nothing from a sub-object walk.
TEST_F(SharedTailFrameResultTest, ASubObjectChainIntoAControlChainHidesNothing) {
  enum class Holder { kBefore, kAfter, kSame };
  struct Row {
    const char* name;
    Holder holder;
    FrameLog expected;
  };
  const Row rows[] = {
      {"held by an object updated before",
       Holder::kBefore,
       {"D:c1@9", "D:s@9", "D:m@9", "D:l3@9", "D:l1@9", "D:m@9", "D:l3@9"}},
      {"held by an object updated after",
       Holder::kAfter,
       {"D:l1@9", "D:m@9", "D:l3@9", "D:c1@9", "D:s@9", "D:m@9", "D:l3@9"}},
      {"held by the same object", Holder::kSame, {"D:l1@9", "D:m@9", "D:l3@9", "D:s@9", "D:m@9", "D:l3@9"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::SceneLog().clear();
    CPointer<CNode> root = Node(u"R");
    CPointer<CNode> c = Node(u"C");
    CPointer<CNode> l = Node(u"L");
    if (row.holder == Holder::kAfter) {
      ASSERT_EQ(root->AddChild(l.Get()), kOk);
      ASSERT_EQ(root->AddChild(c.Get()), kOk);
    } else {
      ASSERT_EQ(root->AddChild(c.Get()), kOk);
      ASSERT_EQ(root->AddChild(l.Get()), kOk);
    }
    CPointer<CLogControl> l1 = Controller(u"l1", true);
    CPointer<CLogControl> m = Controller(u"m", true);
    CPointer<CLogControl> l3 = Controller(u"l3", true);
    CPointer<CLogControl> c1 = Controller(u"c1", true);
    CPointer<CLogControl> sub = Controller(u"s", true);
    for (CLogControl* e : {l1.Get(), m.Get(), l3.Get()}) ASSERT_EQ(l->AddControl(e), kOk);
    CNode* holder = row.holder == Holder::kSame ? l.Get() : c.Get();
    if (row.holder != Holder::kSame) {
      ASSERT_EQ(c->AddControl(c1.Get()), kOk);
    }
    ASSERT_EQ(holder->AddSubObject(sub.Get()), kOk);
    sub->SetChainNext(m.Get());
    ASSERT_EQ(root->UpdateScene(9, 0, 0.0f, true, nullptr, false), kOk);
    EXPECT_EQ(Entries("D:"), row.expected);
  }
}

// Builds `holder`'s chain of `elements` in order (the first attached as
// its head, each next linked to the one before), binding each element to
// the object given beside it; an element already in another chain brings
// its tail along.
struct ChainPart {
  CLogControl* element;
  CDorun* bound;
};
void BuildChain(CNode* holder, std::initializer_list<ChainPart> parts) {
  CLogControl* last = nullptr;
  for (const ChainPart& part : parts) {
    if (last == nullptr) {
      ASSERT_EQ(holder->AddControl(part.element), kOk);
    } else {
      last->SetChainNext(part.element);
    }
    ASSERT_FALSE(Failed(part.element->BindObject(part.bound)));
    ASSERT_EQ(part.element->GetBoundObject(), part.bound);
    last = part.element;
  }
}

// Root R with children P, Q, N, updated in that order (equal depths). N's
// chain k1 -> k2; the walks of P's and Q's chains meet k2 and k1 first and
// keep them for N, P's before Q's. N applies them in its own chain's order,
// k1 then k2, as walking N's chain alone does (in the order the other
// walks met them, k2 would run before k1 and k1's value would win). An
// element bound to N that only another chain leads to (x) is never applied
// to N, as walking N's chain alone never meets it.
TEST_F(SharedTailFrameResultTest, ElementsKeptForAnObjectRunInItsOwnChainsOrder) {
  enum class Shape { kTwoTailsKeptInTurn, kBoundElsewhereOnly };
  struct Row {
    const char* name;
    Shape shape;
    bool data;  // the data pass, else the transform pass
    FrameLog expected;
  };
  const Row rows[] = {
      {"transform, kept by two walks", Shape::kTwoTailsKeptInTurn, false, {"T:p1@9", "T:q1@9", "T:k1@9", "T:k2@9"}},
      {"data, kept by two walks", Shape::kTwoTailsKeptInTurn, true, {"D:p1@9", "D:q1@9", "D:k1@9", "D:k2@9"}},
      {"transform, bound element on another chain", Shape::kBoundElsewhereOnly, false,
       {"T:p1@9", "T:q1@9", "T:k1@9", "T:k2@9"}},
      {"data, bound element on another chain", Shape::kBoundElsewhereOnly, true,
       {"D:p1@9", "D:q1@9", "D:k1@9", "D:k2@9"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::SceneLog().clear();
    CPointer<CNode> root = Node(u"R");
    CPointer<CNode> p = Node(u"P");
    CPointer<CNode> q = Node(u"Q");
    CPointer<CNode> n = Node(u"N");
    for (CNode* child : {p.Get(), q.Get(), n.Get()}) ASSERT_EQ(root->AddChild(child), kOk);
    CPointer<CLogControl> p1 = Controller(u"p1", row.data);
    CPointer<CLogControl> q1 = Controller(u"q1", row.data);
    CPointer<CLogControl> k1 = Controller(u"k1", row.data);
    CPointer<CLogControl> k2 = Controller(u"k2", row.data);
    CPointer<CLogControl> x = Controller(u"x", row.data);
    BuildChain(n.Get(), {{k1.Get(), n.Get()}, {k2.Get(), n.Get()}});
    if (row.shape == Shape::kTwoTailsKeptInTurn) {
      // P: p1 -> k2; Q: q1 -> k1 -> k2.
      BuildChain(p.Get(), {{p1.Get(), p.Get()}, {k2.Get(), n.Get()}});
      BuildChain(q.Get(), {{q1.Get(), q.Get()}, {k1.Get(), n.Get()}});
    } else {
      // P: p1 -> x -> k2, p1 shared with Q: q1 -> p1 -> x -> k2; N's
      // chain does not hold x.
      BuildChain(p.Get(), {{p1.Get(), p.Get()}, {x.Get(), n.Get()}, {k2.Get(), n.Get()}});
      BuildChain(q.Get(), {{q1.Get(), q.Get()}, {p1.Get(), p.Get()}});
    }
    ASSERT_EQ(root->UpdateScene(9, 0, 0.0f, true, nullptr, false), kOk);
    EXPECT_EQ(Entries(row.data ? "D:" : "T:"), row.expected);
  }
}

// Root R with children C, L, updated in that order. An element of C's
// chain (e) answers kErrNotEvaluated, which ends C's update only; L's chain
// runs into C's at or before e. L's walk goes on past e to the end of its
// chain, applying what is bound to L, as walking L's chain alone does: the
// walk that e ended did not reach what lies behind it.
TEST_F(SharedTailFrameResultTest, AnElementThatEndsOneUpdateHidesNothingFromTheNext) {
  struct Row {
    const char* name;
    bool behindShared;  // C's chain s -> e -> ..., L's runs into s; else into e itself
    FrameLog expected;
  };
  const Row rows[] = {
      {"L's chain runs into the ending element", false, {"D:e@9", "D:l1@9", "D:b@9", "D:f@9"}},
      {"the ending element behind a shared one", true, {"D:s@9", "D:e@9", "D:l1@9", "D:b@9", "D:f@9"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::SceneLog().clear();
    CPointer<CNode> root = Node(u"R");
    CPointer<CNode> c = Node(u"C");
    CPointer<CNode> l = Node(u"L");
    for (CNode* child : {c.Get(), l.Get()}) ASSERT_EQ(root->AddChild(child), kOk);
    CPointer<CLogControl> s = Controller(u"s", true);
    CPointer<CLogControl> e = Controller(u"e", true);
    e->dataResult = kErrNotEvaluated;
    CPointer<CLogControl> b = Controller(u"b", true);
    CPointer<CLogControl> f = Controller(u"f", true);
    CPointer<CLogControl> l1 = Controller(u"l1", true);
    if (row.behindShared) {
      BuildChain(c.Get(), {{s.Get(), c.Get()}, {e.Get(), c.Get()}, {b.Get(), l.Get()}, {f.Get(), l.Get()}});
      BuildChain(l.Get(), {{l1.Get(), l.Get()}, {s.Get(), c.Get()}});
    } else {
      BuildChain(c.Get(), {{e.Get(), c.Get()}, {b.Get(), l.Get()}, {f.Get(), l.Get()}});
      BuildChain(l.Get(), {{l1.Get(), l.Get()}, {e.Get(), c.Get()}});
    }
    ASSERT_EQ(root->UpdateScene(9, 0, 0.0f, true, nullptr, false), kOk);
    EXPECT_EQ(Entries("D:"), row.expected);
  }
}

// Root R with children B, C, D, listed in that order. B's chain b1 -> e2,
// e2 reading C; C's chain c1 -> z and D's d1 -> z share z, bound to D and
// reading B. B's depth asks C's from e2, and C's walk meets z while B's own
// depth is still being found: z gives C what B has so far (as walking C's
// chain alone does), but that is not z's part for D, which must take B's
// finished depth: D comes after B. Update depths C 2, B 3, D 4; data
// depths C 1, B 2, D 3. Had C's walk kept z's part for D, D would come
// before B. The same when B reads C through its bounding mesh's reference
// (after its chain, its depth still being found) instead of through e2.
// With a lead-in, the first children X0 .. Xn-1 each read the next and
// the last reads B, so that B's query opens under n others: the walk
// finds B among the open queries however deep they nest. The lead-in's
// own entries are left out of the comparison.
TEST_F(SharedTailFrameResultTest, AFoldThatTookAnUnfinishedDepthKeepsNothingForOtherHolders) {
  struct Row {
    const char* name;
    bool data;  // the data depth and data pass, else the update depth and transform pass
    bool byBoundingMesh;  // B reads C through its bounding mesh, not e2
    int leadIn;           // children before B, each reading the next, the last B
    FrameLog expected;
  };
  const Row rows[] = {
      {"update depth", false, false, 0, {"T:c1@9", "T:b1@9", "T:e2@9", "T:d1@9", "T:z@9"}},
      {"data depth", true, false, 0, {"D:c1@9", "D:b1@9", "D:e2@9", "D:d1@9", "D:z@9"}},
      {"update depth, C read by B's bounding mesh", false, true, 0, {"T:c1@9", "T:b1@9", "T:e2@9", "T:d1@9", "T:z@9"}},
      {"update depth under 40 open queries", false, false, 40, {"T:c1@9", "T:b1@9", "T:e2@9", "T:d1@9", "T:z@9"}},
      {"data depth under 40 open queries", true, false, 40, {"D:c1@9", "D:b1@9", "D:e2@9", "D:d1@9", "D:z@9"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::SceneLog().clear();
    CPointer<CNode> root = Node(u"R");
    CPointer<CNode> b = Node(u"B");
    CPointer<CNode> c = Node(u"C");
    CPointer<CNode> d = Node(u"D");
    std::vector<CPointer<CNode>> leadIn;
    std::vector<CPointer<CReadingDataControl>> leadInControls;
    for (int i = 0; i < row.leadIn; ++i) {
      const std::string name = "X" + std::to_string(i);
      leadIn.push_back(Node(std::u16string(name.begin(), name.end()).c_str()));
      ASSERT_EQ(root->AddChild(leadIn.back().Get()), kOk);
    }
    for (int i = 0; i < row.leadIn; ++i) {
      const std::string name = "x" + std::to_string(i);
      leadInControls.push_back(
          Controller<CReadingDataControl>(std::u16string(name.begin(), name.end()).c_str(), row.data));
      CNode* const next = i + 1 < row.leadIn ? leadIn[i + 1].Get() : b.Get();
      if (row.data) {
        leadInControls.back()->reads = next;
      } else {
        leadInControls.back()->target = next;
      }
      BuildChain(leadIn[i].Get(), {{leadInControls.back().Get(), leadIn[i].Get()}});
    }
    for (CNode* child : {b.Get(), c.Get(), d.Get()}) ASSERT_EQ(root->AddChild(child), kOk);
    CPointer<CReadingDataControl> b1 = Controller<CReadingDataControl>(u"b1", row.data);
    CPointer<CReadingDataControl> e2 = Controller<CReadingDataControl>(u"e2", row.data);
    CPointer<CReadingDataControl> c1 = Controller<CReadingDataControl>(u"c1", row.data);
    CPointer<CReadingDataControl> d1 = Controller<CReadingDataControl>(u"d1", row.data);
    CPointer<CReadingDataControl> z = Controller<CReadingDataControl>(u"z", row.data);
    CPointer<CBoundingMesh> mesh(new CBoundingMesh());
    if (row.data) {
      e2->reads = c.Get();
      z->reads = b.Get();
    } else if (row.byBoundingMesh) {
      mesh->SetReference(c.Get());
      ASSERT_EQ(b->AddBoundingMesh(mesh.Get()), kOk);
      z->target = b.Get();
    } else {
      e2->target = c.Get();
      z->target = b.Get();
    }
    BuildChain(b.Get(), {{b1.Get(), b.Get()}, {e2.Get(), b.Get()}});
    BuildChain(d.Get(), {{d1.Get(), d.Get()}, {z.Get(), d.Get()}});
    BuildChain(c.Get(), {{c1.Get(), c.Get()}, {z.Get(), d.Get()}});
    ASSERT_EQ(root->UpdateScene(9, 0, 0.0f, true, nullptr, false), kOk);
    FrameLog entries = Entries(row.data ? "D:" : "T:");
    std::erase_if(entries, [](const std::string& e) { return e[2] == 'x'; });
    EXPECT_EQ(entries, row.expected);
  }
}

// `n` new nodes added to `root` as its children, in order.
std::vector<CPointer<CNode>> Children(CNode* root, u32 n) {
  std::vector<CPointer<CNode>> children;
  for (u32 i = 0; i < n; ++i) {
    children.emplace_back(new CNode());
    EXPECT_EQ(root->AddChild(children.back().Get()), kOk);
  }
  return children;
}

// --- a depth query refused at the nesting bound inside a shared tail ---------------------

// A logging controller that reads `source` as a share controller does: its
// update depth is raised above the source's, and a failed query of the
// source leaves the depth as it was (the controller still runs).
class CSourceReadingControl : public CLogControl {
 public:
  using CLogControl::CLogControl;
  Result GetUpdateDepth(i32 time, i32& depth) override {
    if (source != nullptr) source->RaiseUpdateDepth(time, depth);
    return kOk;
  }
  CSpatial* source = nullptr;
};

// What one frame gives: the update's result, the transform log (without
// the lead-in's "x" entries) and the update depths of the watched objects
// (by default the root's last three children).
struct FrameOutcome {
  Result result;
  FrameLog transforms;
  std::vector<i32> depths;
  bool operator==(const FrameOutcome&) const = default;
};

// Runs one frame of `root` and answers what it gave.
FrameOutcome RunFrame(CNode& root, std::vector<CSpatial*> watched = {}) {
  test::SceneLog().clear();
  FrameOutcome out;
  out.result = root.UpdateScene(9, 0, 0.0f, true, nullptr, false);
  for (const std::string& e : test::SceneLog()) {
    if (e.rfind("T:", 0) == 0 && e[2] != 'x') out.transforms.push_back(e);
  }
  if (watched.empty()) {
    for (u32 i = root.GetChildCount() < 3 ? 0 : root.GetChildCount() - 3; i < root.GetChildCount(); ++i) {
      watched.push_back(root.GetChild(i).Get());
    }
  }
  for (const CSpatial* w : watched) out.depths.push_back(w->GetCachedUpdateDepth());
  return out;
}

// Root R with children X0 .. Xk-1, H, G and S, updated by depth (list
// order among equals). Each Xi's chain holds a look-at at the next, the
// last at H, so that H's depth is first asked k queries deep. H's chain
// h1 -> r and G's g1 -> r share r, which reads S (at depth 5) as a share
// controller does. Near the nesting bound H's depth is asked with room
// for one query more: r's query of S is refused there, so what H's walk
// found for r lacks S. G, asked at the top, must not take it: walking G's
// chain alone gives G S's depth + 1, after S. Each lead-in length is
// compared with the same scene in which G's chain ends in a copy of r (no
// tail shared), bound to H as r is.
TEST_F(SharedTailFrameResultTest, AFoldThatMetARefusedQueryKeepsNothingForOtherHolders) {
  bool refusedSomewhere = false;
  for (int k = 500; k <= 515; ++k) {
    char trace[32];
    std::snprintf(trace, sizeof trace, "lead-in %d", k);
    SCOPED_TRACE(trace);
    FrameOutcome outcome[2];
    for (const bool shared : {true, false}) {
      CPointer<CNode> root = Node(u"R");
      std::vector<CPointer<CNode>> leadIn;
      std::vector<CPointer<CLogControl>> looks;
      for (int i = 0; i < k; ++i) {
        leadIn.push_back(Node(u"X"));
        ASSERT_EQ(root->AddChild(leadIn.back().Get()), kOk);
      }
      CPointer<CNode> h = Node(u"H");
      CPointer<CNode> g = Node(u"G");
      CPointer<CTestLeaf> src(new CTestLeaf(u"S", 5));
      for (CSpatial* child : {static_cast<CSpatial*>(h.Get()), static_cast<CSpatial*>(g.Get()),
                              static_cast<CSpatial*>(src.Get())}) {
        ASSERT_EQ(root->AddChild(child), kOk);
      }
      for (int i = 0; i < k; ++i) {
        looks.push_back(Controller(u"x", false));
        looks.back()->target = i + 1 < k ? static_cast<CSpatial*>(leadIn[i + 1].Get()) : h.Get();
        BuildChain(leadIn[i].Get(), {{looks.back().Get(), leadIn[i].Get()}});
      }
      CPointer<CLogControl> h1 = Controller(u"h1", false);
      CPointer<CLogControl> g1 = Controller(u"g1", false);
      CPointer<CLogControl> s1 = Controller(u"s1", false);
      CPointer<CSourceReadingControl> r = Controller<CSourceReadingControl>(u"r", false);
      CPointer<CSourceReadingControl> rCopy = Controller<CSourceReadingControl>(u"r", false);
      r->source = src.Get();
      rCopy->source = src.Get();
      BuildChain(h.Get(), {{h1.Get(), h.Get()}, {r.Get(), h.Get()}});
      BuildChain(g.Get(), {{g1.Get(), g.Get()}, {shared ? r.Get() : rCopy.Get(), h.Get()}});
      ASSERT_EQ(src->AddControl(s1.Get()), kOk);
      outcome[shared ? 0 : 1] = RunFrame(*root);
      // H's walk met the bound at r's query of S: H's depth lacks S's.
      if (!shared && h->GetCachedUpdateDepth() < src->GetCachedUpdateDepth()) refusedSomewhere = true;
    }
    EXPECT_EQ(outcome[0].result, outcome[1].result);
    EXPECT_EQ(outcome[0].transforms, outcome[1].transforms);
    EXPECT_EQ(outcome[0].depths, outcome[1].depths);
  }
  EXPECT_TRUE(refusedSomewhere);
}

// --- a depth read from a holder near the head of a shared tail --------------------------------

// The elements the depth pass looks at in one frame of a root R with
// children H0 .. Hn-1, each Hi's chain its own element then one tail of n
// elements shared by all, whose head reads (as a look-at) `Aim`: H0 itself,
// a child X of H0, or (the twin, the same objects) R. H0's depth walk finds
// the head's read of H0 while H0's own depth is still being found: what it
// has of the head is partial, but the rest of the tail below it is not.
enum class Aim { kFirstHolder, kChildOfFirstHolder, kRoot };

unsigned long long DepthVisitsOfAHeadReadingAHolder(u32 n, Aim aim) {
  CPointer<CNode> root(new CNode());
  const std::vector<CPointer<CNode>> holders = Children(root.Get(), n);
  CPointer<CNode> child(new CNode());
  EXPECT_EQ(holders[0]->AddChild(child.Get()), kOk);
  std::vector<CPointer<CLogControl>> tail;
  for (u32 i = 0; i < n; ++i) {
    tail.emplace_back(new CLogControl(u"t"));
    if (i > 0) tail[i - 1]->SetChainNext(tail[i].Get());
  }
  tail[0]->target = aim == Aim::kFirstHolder ? static_cast<CSpatial*>(holders[0].Get())
                    : aim == Aim::kChildOfFirstHolder ? static_cast<CSpatial*>(child.Get())
                                                      : static_cast<CSpatial*>(root.Get());
  std::vector<CPointer<CLogControl>> own;
  for (u32 i = 0; i < n; ++i) {
    own.emplace_back(new CLogControl(u"k"));
    EXPECT_EQ(holders[i]->AddControl(own.back().Get()), kOk);
    own.back()->SetChainNext(tail[0].Get());
  }
  const unsigned long long before = CChainWalk::Visits(WalkVisitKind::kChainUpdateDepth);
  EXPECT_EQ(root->UpdateScene(9, 0, 0.0f, true, nullptr, false), kOk);
  return CChainWalk::Visits(WalkVisitKind::kChainUpdateDepth) - before;
}

TEST_F(SharedTailFrameResultTest, ATailWhoseHeadReadsAHolderIsAskedOncePerFrame) {
  const unsigned long long twin = DepthVisitsOfAHeadReadingAHolder(400, Aim::kRoot);
  // The twin's holders look at their own element and the tail's head;
  // the tail is walked once.
  EXPECT_GE(twin, 1199u);
  for (const Aim aim : {Aim::kFirstHolder, Aim::kChildOfFirstHolder}) {
    SCOPED_TRACE(aim == Aim::kFirstHolder ? "the first holder" : "a child of the first holder");
    const unsigned long long small = DepthVisitsOfAHeadReadingAHolder(100, aim);
    const unsigned long long large = DepthVisitsOfAHeadReadingAHolder(400, aim);
    // Each later holder asks the head again and takes the rest kept below
    // it: two elements more each than the twin, not the tail again.
    EXPECT_LE(large, twin + 2 * 400 + 8) << large << " against " << twin;
    EXPECT_LE(large, 4 * small + 8) << small << " then " << large;
  }
}

// --- a depth part that steps past what the chain reached ------------------------------------

// A logging controller whose update depth is one more than the higher of
// what its chain reached before it and its destination's depth, as a
// blink controller's is.
class CSteppingControl : public CLogControl {
 public:
  using CLogControl::CLogControl;
  Result GetUpdateDepth(i32 time, i32& depth) override {
    if (destination == nullptr) return kDone;
    const Result r = destination->GetUpdateDepth(time, depth);
    ++depth;
    return r;
  }
  CSpatial* destination = nullptr;
};

// Root R with children A, B, P, Q, updated in the order of their depths
// (list order among equals). A's chain la -> s1 (-> s2), la reading P as a
// look-at does, s1 and s2 stepping past Q; B's chain b1 -> s1 (B's runs into
// A's). P and Q are at depth 1. Walking each chain alone: A's la gives 2,
// s1 max(2, 1) + 1 = 3 (s2: 4); B's b1 gives 0, s1 max(0, 1) + 1 = 2 (s2:
// 3): B is updated before A. Had B's fold of the shared s1 been asked from
// 0 and taken as a maximum for A, A would be at B's depth and come before
// it. With the tail unshared (B's chain ends at b1) B is at depth 1.
TEST_F(SharedTailFrameResultTest, ADepthStepInASharedTailGivesEachHolderItsOwnChainsDepth) {
  struct Row {
    const char* name;
    bool shared;      // B's chain runs into s1
    bool secondStep;  // s1 -> s2
    FrameLog expected;
  };
  const Row rows[] = {
      {"one step shared", true, false, {"T:p1@9", "T:q1@9", "T:b1@9", "T:la@9", "T:s1@9"}},
      {"two steps shared", true, true, {"T:p1@9", "T:q1@9", "T:b1@9", "T:la@9", "T:s1@9", "T:s2@9"}},
      {"unshared twin", false, false, {"T:b1@9", "T:p1@9", "T:q1@9", "T:la@9", "T:s1@9"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::SceneLog().clear();
    CPointer<CNode> root = Node(u"R");
    CPointer<CNode> a = Node(u"A");
    CPointer<CNode> b = Node(u"B");
    CPointer<CNode> p = Node(u"P");
    CPointer<CNode> q = Node(u"Q");
    for (CNode* child : {a.Get(), b.Get(), p.Get(), q.Get()}) ASSERT_EQ(root->AddChild(child), kOk);
    CPointer<CLogControl> la = Controller(u"la", false);
    CPointer<CSteppingControl> s1 = Controller<CSteppingControl>(u"s1", false);
    CPointer<CSteppingControl> s2 = Controller<CSteppingControl>(u"s2", false);
    CPointer<CLogControl> b1 = Controller(u"b1", false);
    CPointer<CLogControl> p1 = Controller(u"p1", false);
    CPointer<CLogControl> q1 = Controller(u"q1", false);
    la->target = p.Get();
    s1->destination = q.Get();
    s2->destination = q.Get();
    if (row.secondStep) {
      BuildChain(a.Get(), {{la.Get(), a.Get()}, {s1.Get(), a.Get()}, {s2.Get(), a.Get()}});
    } else {
      BuildChain(a.Get(), {{la.Get(), a.Get()}, {s1.Get(), a.Get()}});
    }
    if (row.shared) {
      BuildChain(b.Get(), {{b1.Get(), b.Get()}, {s1.Get(), a.Get()}});
    } else {
      BuildChain(b.Get(), {{b1.Get(), b.Get()}});
    }
    BuildChain(p.Get(), {{p1.Get(), p.Get()}});
    BuildChain(q.Get(), {{q1.Get(), q.Get()}});
    ASSERT_EQ(root->UpdateScene(9, 0, 0.0f, true, nullptr, false), kOk);
    EXPECT_EQ(Entries("T:"), row.expected);
  }
}

// --- elements kept for a holder far down a path of shared parts ---------------------------

// The elements and places the transform pass looks at in one frame of a
// root R with children H0 .. Hn-1 (updated in that order, equal depths), Hk's
// chain its own element then Tk -> Tk-1 -> ... -> T0: one tail each holder
// enters one element further up, so the pass walks it in n parts of one
// element, each running into the one before. Tj (j < n / 2) is bound to
// Hn-1-j, kept by Hj's walk for a holder that meets it n - 2j parts down its
// chain; the rest, and every Tj of the twin, are bound to Hj (nothing kept).
unsigned long long TransformVisitsOfAStaircase(u32 n, bool farBound) {
  CPointer<CNode> root(new CNode());
  const std::vector<CPointer<CNode>> holders = Children(root.Get(), n);
  std::vector<CPointer<CLogControl>> tail;
  for (u32 j = 0; j < n; ++j) {
    tail.emplace_back(new CLogControl(u"t"));
    if (j > 0) tail[j]->SetChainNext(tail[j - 1].Get());
    EXPECT_EQ(tail[j]->BindObject(holders[farBound && j < n / 2 ? n - 1 - j : j].Get()), kOk);
  }
  std::vector<CPointer<CLogControl>> own;
  for (u32 k = 0; k < n; ++k) {
    own.emplace_back(new CLogControl(u"k"));
    EXPECT_EQ(holders[k]->AddControl(own.back().Get()), kOk);
    own.back()->SetChainNext(tail[k].Get());
  }
  test::SceneLog().clear();
  const unsigned long long before = CChainWalk::Visits(WalkVisitKind::kChainTransform);
  EXPECT_EQ(root->UpdateScene(9, 0, 0.0f, true, nullptr, false), kOk);
  const unsigned long long visits = CChainWalk::Visits(WalkVisitKind::kChainTransform) - before;
  // Every element of the tail is applied, once, to its own object.
  const FrameLog& log = test::SceneLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string("T:t@9")), static_cast<std::ptrdiff_t>(n));
  return visits;
}

TEST_F(SharedTailFrameResultTest, ElementsKeptFarDownAPathAreReachedWithoutWalkingIt) {
  const unsigned long long twin = TransformVisitsOfAStaircase(800, false);
  // Each holder looks at its own element, its tail element and the next
  // (met before); H0 at two.
  EXPECT_GE(twin, 2399u);
  const unsigned long long small = TransformVisitsOfAStaircase(200, true);
  const unsigned long long large = TransformVisitsOfAStaircase(800, true);
  // 400 holders each reach their kept element in steps of the logarithm
  // of its distance (at most 2 x 10 each), not by the n - 2j parts of the
  // path (160,000 in all).
  EXPECT_LE(large, twin + 400 * 20) << large << " against " << twin;
  // Four times the holders: about four times the work and the logarithm's
  // growth (16 times when each walked its path).
  EXPECT_LE(large, 6 * small) << small << " then " << large;
}

// --- a depth read while its object settles its dirty ancestors ------------------------------

// Root R with children A, B, Y, Z (in that order); B holds P, P holds O.
// A's a1 reads O first, while B, P and O are Dirty, so O settles B, then
// P, before its own depth. B's b1 reads Y, whose chain y1 -> t1 -> t2
// reads O twice: t1 finds O Dirty and asks it again (an interim depth on
// B's unfinished one), t2 takes that interim depth as O's cached one. O's
// own chain o1 reads B, so O's depth at its end is higher. Z's chain
// z1 -> t2 shares t2 with Y: walking Z's chain alone, t2 reads O's depth
// at its end and Z comes after O; Z must not take what Y's walk found
// for t2. Compared with the same scene in which Z's chain ends in a copy
// of t2 (no tail shared), bound to Y as t2 is.
TEST_F(SharedTailFrameResultTest, ADepthReadWhileItsObjectSettlesItsAncestorsIsNotKept) {
  FrameOutcome outcome[2];
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "unshared");
    CPointer<CNode> root = Node(u"R");
    CPointer<CNode> a = Node(u"A");
    CPointer<CNode> b = Node(u"B");
    CPointer<CNode> y = Node(u"Y");
    CPointer<CNode> z = Node(u"Z");
    CPointer<CNode> p = Node(u"P");
    CPointer<CNode> o = Node(u"O");
    for (CNode* child : {a.Get(), b.Get(), y.Get(), z.Get()}) ASSERT_EQ(root->AddChild(child), kOk);
    ASSERT_EQ(b->AddChild(p.Get()), kOk);
    ASSERT_EQ(p->AddChild(o.Get()), kOk);
    CPointer<CLogControl> a1 = Controller(u"a1", false);
    CPointer<CLogControl> b1 = Controller(u"b1", false);
    CPointer<CLogControl> o1 = Controller(u"o1", false);
    CPointer<CLogControl> y1 = Controller(u"y1", false);
    CPointer<CLogControl> t1 = Controller(u"t1", false);
    CPointer<CLogControl> t2 = Controller(u"t2", false);
    CPointer<CLogControl> t2Copy = Controller(u"t2", false);
    CPointer<CLogControl> z1 = Controller(u"z1", false);
    a1->target = o.Get();
    b1->target = y.Get();
    o1->target = b.Get();
    t1->target = o.Get();
    t2->target = o.Get();
    t2Copy->target = o.Get();
    BuildChain(a.Get(), {{a1.Get(), a.Get()}});
    BuildChain(b.Get(), {{b1.Get(), b.Get()}});
    BuildChain(o.Get(), {{o1.Get(), o.Get()}});
    BuildChain(y.Get(), {{y1.Get(), y.Get()}, {t1.Get(), y.Get()}, {t2.Get(), y.Get()}});
    BuildChain(z.Get(), {{z1.Get(), z.Get()}, {shared ? t2.Get() : t2Copy.Get(), y.Get()}});
    outcome[shared ? 0 : 1] = RunFrame(*root, {a.Get(), b.Get(), y.Get(), z.Get(), p.Get(), o.Get()});
  }
  EXPECT_EQ(outcome[0].result, outcome[1].result);
  EXPECT_EQ(outcome[0].transforms, outcome[1].transforms);
  EXPECT_EQ(outcome[0].depths, outcome[1].depths);
}

// --- random shapes of shared chains beside the chains walked alone -------------------------

// A logging controller of one of the kinds whose depth parts the walk
// folds: none (reads nothing), a look-at (above `read`'s depth), a step
// (one more than the higher of what its chain asked before it and
// `read`'s depth, as a blink controller's), or a read of a source that
// keeps its own answer when the read fails (as a share controller's).
class CShapeControl : public CLogControl {
 public:
  enum class Kind { kNone, kLook, kStep, kSource };
  CShapeControl(const char16_t* name, Kind kind, CSpatial* read) : CLogControl(name), kind(kind), read(read) {}
  Result GetUpdateDepth(i32 time, i32& depth) override {
    if (read == nullptr) return kOk;
    switch (kind) {
      case Kind::kNone:
        return kOk;
      case Kind::kLook:
        return read->RaiseUpdateDepth(time, depth);
      case Kind::kStep: {
        const Result r = read->GetUpdateDepth(time, depth);
        ++depth;
        return r;
      }
      case Kind::kSource:
        read->RaiseUpdateDepth(time, depth);
        return kOk;
    }
    return kOk;
  }
  Kind kind;
  CSpatial* read;
};

// A small seeded generator (the same numbers on every platform).
class CShapeRandom {
 public:
  explicit CShapeRandom(u32 seed) : state_(seed * 2654435761u + 12345u) {}
  // A number in [0, n).
  u32 Below(u32 n) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<u32>((state_ >> 33) % n);
  }

 private:
  u64 state_;
};

// A random scene: nodes in a tree under a root (each node's parent an
// earlier one), controllers of random kinds reading random nodes, each
// controller's successor a later controller or none (so chains share
// tails, and run into each other at any element), each node's chain
// headed by a controller of its own or none, each controller bound to the
// node it heads the chain of, else to the first node whose chain holds it. Built shared, or with every node's
// chain copied element by element (the same kinds, reads and bindings):
// each chain walked alone.
struct RandomShape {
  struct Element {
    CShapeControl::Kind kind;
    u32 read;  // a node, or kNoNode
    u32 next;  // a later element, or kNoElement
  };
  static constexpr u32 kNoNode = ~0u;
  static constexpr u32 kNoElement = ~0u;
  std::vector<u32> parents;  // a node's parent (kNoNode: the root)
  std::vector<Element> elements;
  std::vector<u32> heads;  // a node's chain head, or kNoElement

  explicit RandomShape(u32 seed) {
    CShapeRandom random(seed);
    const u32 nodes = 3 + random.Below(8);
    for (u32 n = 0; n < nodes; ++n) parents.push_back(n == 0 || random.Below(3) == 0 ? kNoNode : random.Below(n));
    const u32 count = 2 + random.Below(12);
    for (u32 e = 0; e < count; ++e) {
      const auto kind = static_cast<CShapeControl::Kind>(random.Below(4));
      const u32 read = kind == CShapeControl::Kind::kNone ? kNoNode : random.Below(nodes);
      const u32 next = e + 1 < count && random.Below(4) != 0 ? e + 1 + random.Below(count - e - 1) : kNoElement;
      elements.push_back(Element{kind, read, next});
    }
    std::vector<bool> used(count, false);
    for (u32 n = 0; n < nodes; ++n) {
      u32 head = random.Below(count);
      if (random.Below(5) == 0 || used[head]) head = kNoElement;
      if (head != kNoElement) used[head] = true;
      heads.push_back(head);
    }
  }

  struct Built {
    CPointer<CNode> root;
    std::vector<CPointer<CNode>> nodes;
    std::vector<CPointer<CShapeControl>> controls;
  };

  void Build(Built& out, bool shared) const {
    out.root = CPointer<CNode>(new CNode());
    for (u32 n = 0; n < parents.size(); ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "N%u", n);
      out.nodes.emplace_back(new CNode());
      out.nodes.back()->SetName(std::u16string(name, name + std::strlen(name)).c_str());
      CNode* parent = parents[n] == kNoNode ? out.root.Get() : out.nodes[parents[n]].Get();
      ASSERT_EQ(parent->AddChild(out.nodes.back().Get()), kOk);
    }
    // Each element's binding: the node it heads the chain of, else the
    // first node whose chain holds it.
    std::vector<u32> bound(elements.size(), kNoNode);
    for (u32 n = 0; n < heads.size(); ++n) {
      if (heads[n] != kNoElement) bound[heads[n]] = n;
    }
    for (u32 n = 0; n < heads.size(); ++n) {
      for (u32 e = heads[n]; e != kNoElement; e = elements[e].next) {
        if (bound[e] == kNoNode) bound[e] = n;
      }
    }
    const auto make = [&](u32 e) {
      char name[16];
      std::snprintf(name, sizeof name, "e%u", e);
      const Element& el = elements[e];
      out.controls.emplace_back(new CShapeControl(std::u16string(name, name + std::strlen(name)).c_str(), el.kind,
                                                  el.read == kNoNode ? nullptr : out.nodes[el.read].Get()));
      return out.controls.back().Get();
    };
    if (shared) {
      std::vector<CShapeControl*> made;
      for (u32 e = 0; e < elements.size(); ++e) made.push_back(make(e));
      for (u32 n = 0; n < heads.size(); ++n) {
        if (heads[n] != kNoElement) {
          ASSERT_EQ(out.nodes[n]->AddControl(made[heads[n]]), kOk);
        }
      }
      for (u32 e = 0; e < elements.size(); ++e) {
        if (elements[e].next != kNoElement) made[e]->SetChainNext(made[elements[e].next]);
      }
      for (u32 e = 0; e < elements.size(); ++e) {
        if (bound[e] != kNoNode) {
          ASSERT_FALSE(Failed(made[e]->BindObject(out.nodes[bound[e]].Get())));
        }
      }
      return;
    }
    for (u32 n = 0; n < heads.size(); ++n) {
      CShapeControl* last = nullptr;
      for (u32 e = heads[n]; e != kNoElement; e = elements[e].next) {
        CShapeControl* copy = make(e);
        if (last == nullptr) {
          ASSERT_EQ(out.nodes[n]->AddControl(copy), kOk);
        } else {
          last->SetChainNext(copy);
        }
        ASSERT_FALSE(Failed(copy->BindObject(out.nodes[bound[e]].Get())));
        last = copy;
      }
    }
  }
};

// Every seed's scene gives, shared, what its chains walked alone give: the
// update's result, the order of the transforms and every node's depth,
// over two frames.
TEST_F(SharedTailFrameResultTest, RandomSharedChainsGiveWhatEachChainWalkedAloneGives) {
  for (u32 seed = 0; seed < 1000; ++seed) {
    char trace[32];
    std::snprintf(trace, sizeof trace, "seed %u", seed);
    SCOPED_TRACE(trace);
    const RandomShape shape(seed);
    FrameOutcome outcome[2][2];
    for (const bool shared : {true, false}) {
      RandomShape::Built built;
      shape.Build(built, shared);
      if (HasFatalFailure()) return;
      std::vector<CSpatial*> watched;
      for (const CPointer<CNode>& n : built.nodes) watched.push_back(n.Get());
      for (int frame = 0; frame < 2; ++frame) outcome[shared ? 0 : 1][frame] = RunFrame(*built.root, watched);
    }
    for (int frame = 0; frame < 2; ++frame) {
      EXPECT_EQ(outcome[0][frame].result, outcome[1][frame].result);
      EXPECT_EQ(outcome[0][frame].transforms, outcome[1][frame].transforms);
      EXPECT_EQ(outcome[0][frame].depths, outcome[1][frame].depths);
    }
  }
}

}  // namespace
}  // namespace KT
