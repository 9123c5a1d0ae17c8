// The per-frame update driver: transform order, sub-step schedule, world
// bounds, view and data passes, and refused sub-step rates.
#include "scene/update_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "objectmodel/update_failure.h"
#include "scene/node.h"
#include "scene_test_classes.h"

namespace KT {
namespace {

using test::CLogControl;
using test::CTestLeaf;

using UpdateDriverLog = std::vector<std::string>;

class UpdateDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { test::SceneLog().clear(); }

  // Gives `spatial` a logging controller named after it.
  CLogControl* Animate(CSpatial* spatial) {
    CPointer<CLogControl> control(new CLogControl(spatial->GetName().c_str()));
    EXPECT_EQ(spatial->AddControl(control.Get()), kOk);
    return control.Get();
  }

  // Only the transform updates of the log.
  static UpdateDriverLog Transforms() {
    UpdateDriverLog out;
    for (const std::string& e : test::SceneLog()) {
      if (e.rfind("T:", 0) == 0) out.push_back(e);
    }
    return out;
  }
};

CPointer<CNode> UpdateDriverNode(const char16_t* name) {
  CPointer<CNode> node(new CNode());
  node->SetName(name);
  return node;
}

// root { a { geo (geometry), a2 }, b }
struct SmallScene {
  CPointer<CNode> root = UpdateDriverNode(u"root");
  CPointer<CNode> a = UpdateDriverNode(u"a");
  CPointer<CTestLeaf> geo{new CTestLeaf(u"geo", CSpatial::kGeometryMinUpdateDepth)};
  CPointer<CNode> a2 = UpdateDriverNode(u"a2");
  CPointer<CNode> b = UpdateDriverNode(u"b");
  SmallScene() {
    root->AddChild(a.Get());
    a->AddChild(geo.Get());
    a->AddChild(a2.Get());
    root->AddChild(b.Get());
  }
};

TEST_F(UpdateDriverTest, ParentsFirstGeometryLastSiblingsInChildOrder) {
  SmallScene scene;
  for (CSpatial* s : {static_cast<CSpatial*>(scene.root.Get()), static_cast<CSpatial*>(scene.a.Get()),
                      static_cast<CSpatial*>(scene.geo.Get()), static_cast<CSpatial*>(scene.a2.Get()),
                      static_cast<CSpatial*>(scene.b.Get())}) {
    Animate(s);
  }
  ASSERT_EQ(scene.root->UpdateScene(40, 0, 0.0f, true, nullptr, false), kOk);
  EXPECT_EQ(test::SceneLog(), (UpdateDriverLog{"T:root@40", "P:root", "T:a@40", "P:a", "T:b@40", "P:b", "T:a2@40", "P:a2",
                                   "T:geo@40", "P:geo"}));
}

TEST_F(UpdateDriverTest, ConstraintTargetIsUpdatedFirst) {
  SmallScene scene;
  // b reads a2, which is deeper: b moves after it.
  Animate(scene.a2.Get());
  Animate(scene.b.Get())->target = scene.a2.Get();
  Animate(scene.a.Get());
  ASSERT_EQ(scene.root->UpdateScene(0, 0, 0.0f, true, nullptr, true), kOk);
  EXPECT_EQ(Transforms(), (UpdateDriverLog{"T:a@0", "T:a2@0", "T:b@0"}));
}

// The order of a frame is its own: a scene whose depths change between
// frames (a constraint that starts or stops reading a deeper node), whose
// tree changes, or that is updated alternately with another scene is
// ordered anew, while unchanged frames keep running in the same order.
TEST_F(UpdateDriverTest, EachFrameIsOrderedByItsOwnDepths) {
  SmallScene scene;
  Animate(scene.a.Get());
  Animate(scene.a2.Get());
  CLogControl* b = Animate(scene.b.Get());
  CPointer<CNode> other = UpdateDriverNode(u"other");
  Animate(other.Get());
  const auto frame = [&](CNode* root) {
    test::SceneLog().clear();
    EXPECT_EQ(root->UpdateScene(0, 0, 0.0f, true, nullptr, true), kOk);
    return Transforms();
  };
  const UpdateDriverLog plain{"T:a@0", "T:b@0", "T:a2@0"};
  const UpdateDriverLog constrained{"T:a@0", "T:a2@0", "T:b@0"};
  EXPECT_EQ(frame(scene.root.Get()), plain);
  EXPECT_EQ(frame(scene.root.Get()), plain);
  b->target = scene.a2.Get();
  EXPECT_EQ(frame(scene.root.Get()), constrained);
  EXPECT_EQ(frame(other.Get()), (UpdateDriverLog{"T:other@0"}));
  EXPECT_EQ(frame(scene.root.Get()), constrained);
  b->target = nullptr;
  EXPECT_EQ(frame(scene.root.Get()), plain);
  // b leaves the tree: the list changes, its depths do not.
  ASSERT_EQ(scene.root->RemoveChild(scene.b.Get()), kOk);
  EXPECT_EQ(frame(scene.root.Get()), (UpdateDriverLog{"T:a@0", "T:a2@0"}));
}

TEST_F(UpdateDriverTest, SubStepsRunInsideTheWindowForWhatNeedsThem) {
  SmallScene scene;
  Animate(scene.root.Get());
  Animate(scene.a.Get());
  Animate(scene.a2.Get())->subSteps = true;
  Animate(scene.b.Get());
  ASSERT_EQ(scene.root->UpdateScene(10, 10, 0.5f, true, nullptr, true), kOk);
  // The sub-stepped node moves with its ancestors at 2, 4, 6 and 8; the
  // sibling b only at 10.
  EXPECT_EQ(Transforms(), (UpdateDriverLog{"T:root@2", "T:a@2", "T:a2@2", "T:root@4", "T:a@4", "T:a2@4", "T:root@6", "T:a@6",
                               "T:a2@6", "T:root@8", "T:a@8", "T:a2@8", "T:root@10", "T:a@10", "T:b@10",
                               "T:a2@10"}));
}

TEST_F(UpdateDriverTest, SubStepWindowStartsAtTimeZero) {
  CPointer<CNode> root = UpdateDriverNode(u"n");
  Animate(root.Get())->subSteps = true;
  ASSERT_EQ(root->UpdateScene(7, 100, 0.25f, true, nullptr, true), kOk);
  EXPECT_EQ(Transforms(), (UpdateDriverLog{"T:n@4", "T:n@7"}));
}

TEST_F(UpdateDriverTest, RateZeroMeansNoSubSteps) {
  CPointer<CNode> root = UpdateDriverNode(u"n");
  Animate(root.Get())->subSteps = true;
  ASSERT_EQ(root->UpdateScene(10, 1000, 0.0f, true, nullptr, true), kOk);
  EXPECT_EQ(Transforms(), (UpdateDriverLog{"T:n@10"}));
}

TEST_F(UpdateDriverTest, RateWithoutAWholeTickStepIsRefusedBeforeAnyUpdate) {
  const f32 rates[] = {2.0f, 1.5f, -0.5f, std::numeric_limits<f32>::quiet_NaN(),
                       std::numeric_limits<f32>::infinity(), -std::numeric_limits<f32>::infinity()};
  for (f32 rate : rates) {
    SCOPED_TRACE(rate);
    test::SceneLog().clear();
    CPointer<CNode> root = UpdateDriverNode(u"n");
    Animate(root.Get())->isData = true;
    root->SetCurrentLod(3);
    EXPECT_EQ(root->UpdateScene(10, 10, rate, true, nullptr, false), kErrInvalidArg);
    EXPECT_TRUE(test::SceneLog().empty());
    EXPECT_EQ(root->GetCurrentLod(), 3u);
  }
  // A rate of exactly 1 steps one tick at a time.
  CPointer<CNode> root = UpdateDriverNode(u"n");
  Animate(root.Get())->subSteps = true;
  ASSERT_EQ(root->UpdateScene(3, 3, 1.0f, true, nullptr, true), kOk);
  EXPECT_EQ(Transforms(), (UpdateDriverLog{"T:n@1", "T:n@2", "T:n@3"}));
}

TEST_F(UpdateDriverTest, DataPassRunsInAscendingDataDepth) {
  SmallScene scene;
  struct Row {
    CSpatial* spatial;
    i32 depth;
  };
  for (const Row& row : {Row{scene.root.Get(), 5}, Row{scene.geo.Get(), 1}, Row{scene.b.Get(), 3}}) {
    CLogControl* control = Animate(row.spatial);
    control->isData = true;
    control->dataDepth = row.depth;
  }
  ASSERT_EQ(scene.root->UpdateScene(20, 0, 0.0f, true, nullptr, false), kOk);
  UpdateDriverLog data;
  for (const std::string& e : test::SceneLog()) {
    if (e.rfind("D:", 0) == 0) data.push_back(e);
  }
  EXPECT_EQ(data, (UpdateDriverLog{"D:geo@20", "D:b@20", "D:root@20"}));
}

// Among equal data depths the objects run in the order they are listed,
// whatever their addresses: two objects listed with the higher address
// first run in that order (in the order of addresses they would not).
TEST_F(UpdateDriverTest, EqualDataDepthsRunInListOrder) {
  CPointer<CNode> first = UpdateDriverNode(u"first");
  CPointer<CNode> second = UpdateDriverNode(u"second");
  for (CNode* node : {first.Get(), second.Get()}) Animate(node)->isData = true;
  std::vector<CDorun*> listed{first.Get(), second.Get()};
  if (listed[0] < listed[1]) std::swap(listed[0], listed[1]);
  // A repeat runs where the object is first listed.
  listed.push_back(listed[0]);
  ASSERT_EQ(DataUpdatePass(listed, 4), kOk);
  const std::string high = test::NarrowName(*listed[0]);
  const std::string low = test::NarrowName(*listed[1]);
  EXPECT_EQ(test::SceneLog(), (UpdateDriverLog{"D:" + high + "@4", "D:" + low + "@4"}));
}

// A chain that two objects share, its controllers bound to one of them:
// each controller runs once a pass, through the object it is bound to,
// however many objects hold it in their chains.
TEST_F(UpdateDriverTest, SharedChainRunsThroughItsBoundObjectOnce) {
  SmallScene scene;
  CLogControl* move = Animate(scene.b.Get());
  CPointer<CLogControl> data(new CLogControl(u"data"));
  data->isData = true;
  ASSERT_EQ(scene.b->AddControl(data.Get()), kOk);
  // a2 takes b's chain heads: the controllers stay bound to b.
  DisplacedList displaced;
  ASSERT_EQ(scene.b->CDorun::CopyTo(scene.a2.Get(), displaced, 0), kOk);
  ASSERT_EQ(scene.a2->GetFirstControl(), move);
  ASSERT_EQ(move->GetObject(), scene.b.Get());
  ASSERT_EQ(scene.root->UpdateScene(9, 0, 0.0f, true, nullptr, false), kOk);
  EXPECT_EQ(test::SceneLog(), (UpdateDriverLog{"T:b@9", "P:b", "T:data@9", "P:data", "D:b@9", "D:data@9"}));
}

// Three children share one chain, bound to the first child to walk it or
// to the last: each controller still runs once a frame, through the
// object it is bound to, in chain order (a later holder takes what the
// first walk kept for it).
TEST_F(UpdateDriverTest, SharedChainRunsThroughItsBoundObjectWhicheverHolderWalksFirst) {
  for (const int boundTo : {0, 2}) {
    SCOPED_TRACE(boundTo);
    test::SceneLog().clear();
    CPointer<CNode> root = UpdateDriverNode(u"root");
    CPointer<CNode> children[3] = {UpdateDriverNode(u"c0"), UpdateDriverNode(u"c1"), UpdateDriverNode(u"c2")};
    for (const CPointer<CNode>& child : children) ASSERT_EQ(root->AddChild(child.Get()), kOk);
    CNode* bound = children[boundTo].Get();
    CPointer<CLogControl> move(new CLogControl(u"m"));
    CPointer<CLogControl> data(new CLogControl(u"data"));
    data->isData = true;
    ASSERT_EQ(bound->AddControl(move.Get()), kOk);
    ASSERT_EQ(bound->AddControl(data.Get()), kOk);
    DisplacedList displaced;
    for (const CPointer<CNode>& child : children) {
      if (child.Get() != bound) {
        ASSERT_EQ(bound->CDorun::CopyTo(child.Get(), displaced, 0), kOk);
      }
    }
    ASSERT_EQ(root->UpdateScene(9, 0, 0.0f, true, nullptr, false), kOk);
    EXPECT_EQ(test::SceneLog(), (UpdateDriverLog{"T:m@9", "P:m", "T:data@9", "P:data", "D:m@9", "D:data@9"}));
  }
}

TEST_F(UpdateDriverTest, TransformOnlySkipsBoundsViewAndData) {
  SmallScene scene;
  Animate(scene.b.Get())->isData = true;
  scene.geo->ownBound.SetMinMax({0, 0, 0}, {1, 1, 1});
  scene.a->SetCurrentLod(2);
  ASSERT_EQ(scene.root->UpdateScene(0, 0, 0.0f, true, nullptr, true), kOk);
  EXPECT_TRUE(scene.root->GetWorldBound().IsEmpty());
  EXPECT_EQ(scene.a->GetCurrentLod(), 2u);
  EXPECT_EQ(test::SceneLog(), (UpdateDriverLog{"T:b@0", "P:b"}));

  ASSERT_EQ(scene.root->UpdateScene(0, 0, 0.0f, true, nullptr, false), kOk);
  EXPECT_EQ(scene.root->GetWorldBound(), scene.geo->ownBound);
  EXPECT_EQ(scene.a->GetCurrentLod(), 0u);
  EXPECT_EQ(test::SceneLog().back(), "D:b@0");
}

TEST_F(UpdateDriverTest, WorldBoundsFromTheTopmostAncestorOrFromHere) {
  SmallScene scene;
  scene.geo->ownBound.SetMinMax({0, 0, 0}, {1, 1, 1});
  ASSERT_EQ(scene.a->UpdateScene(0, 0, 0.0f, false, nullptr, false), kOk);
  EXPECT_EQ(scene.a->GetWorldBound(), scene.geo->ownBound);
  EXPECT_TRUE(scene.root->GetWorldBound().IsEmpty());
  ASSERT_EQ(scene.a2->UpdateScene(0, 0, 0.0f, true, nullptr, false), kOk);
  EXPECT_EQ(scene.root->GetWorldBound(), scene.geo->ownBound);
}

TEST_F(UpdateDriverTest, ViewIsPreparedWithTheTimeAndOffered) {
  struct CRecordingView : CUpdateView {
    Result Prepare(i32 time) override {
      prepared.push_back(time);
      return kErrInvalidArg;  // not checked
    }
    u32 ChooseLod(const CSpatial*) const override { return 1; }
    std::vector<i32> prepared;
  };
  SmallScene scene;
  scene.geo->SetCurrentLod(4);
  CRecordingView view;
  ASSERT_EQ(scene.root->UpdateScene(33, 0, 0.0f, true, &view, false), kOk);
  EXPECT_EQ(view.prepared, (std::vector<i32>{33}));
  // The plain spatial's view update does nothing: its level stays.
  EXPECT_EQ(scene.geo->GetCurrentLod(), 4u);
}

TEST_F(UpdateDriverTest, FirstFailureOfAPassIsReturned) {
  SmallScene scene;
  Animate(scene.a.Get())->transformResult = kErrOutOfRange;
  Animate(scene.b.Get());
  EXPECT_EQ(scene.root->UpdateScene(0, 0, 0.0f, true, nullptr, false), kErrOutOfRange);
  EXPECT_EQ(Transforms(), (UpdateDriverLog{"T:a@0"}));

  test::SceneLog().clear();
  SmallScene other;
  CLogControl* data = Animate(other.b.Get());
  data->isData = true;
  data->dataResult = kErrNotFound;
  EXPECT_EQ(other.root->UpdateScene(0, 0, 0.0f, true, nullptr, false), kErrNotFound);
}

// The failure that ends an update is recorded with the object whose update
// failed and the controller of its chain whose step failed, in the
// transform pass and in the data pass; a controller that ended only its
// own object's data update before is not what is named; the next update
// that succeeds leaves nothing recorded.
TEST_F(UpdateDriverTest, FailureIsRecordedWithItsObjectAndController) {
  struct Row {
    const char* what;
    bool data;          // the failing controller is a data controller
    bool keeperBefore;  // a's data controller answers kErrNotEvaluated first
    Result result;
  };
  const Row rows[] = {
      {"transform step", false, false, kErrInvalidArg},
      {"data step", true, false, kErrNotFound},
      {"data step after one that keeps data", true, true, kErrInvalidArg},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SmallScene scene;
    Animate(scene.a.Get());
    if (row.keeperBefore) {
      CLogControl* keeper = Animate(scene.a2.Get());
      keeper->isData = true;
      keeper->dataDepth = 1;
      keeper->dataResult = kErrNotEvaluated;
    }
    CPointer<CLogControl> failing(new CLogControl(u"failing"));
    failing->isData = row.data;
    failing->dataDepth = 2;
    (row.data ? failing->dataResult : failing->transformResult) = row.result;
    ASSERT_EQ(scene.b->AddControl(failing.Get()), kOk);
    ASSERT_EQ(scene.root->UpdateScene(0, 0, 0.0f, true, nullptr, false), row.result);
    const CUpdateFailure& failure = CUpdateFailure::Last();
    EXPECT_EQ(failure.GetResult(), row.result);
    EXPECT_EQ(failure.GetObject(), scene.b.Get());
    EXPECT_EQ(failure.GetControl(), failing.Get());

    (row.data ? failing->dataResult : failing->transformResult) = kOk;
    ASSERT_EQ(scene.root->UpdateScene(0, 0, 0.0f, true, nullptr, false), kOk);
    EXPECT_EQ(CUpdateFailure::Last().GetResult(), kOk);
    EXPECT_EQ(CUpdateFailure::Last().GetObject(), nullptr);
  }
}

// A controller that keeps data without evaluating it (kErrNotEvaluated)
// ends its own object's data update: the controllers behind it do not run,
// but the pass goes on with the next objects and answers success.
TEST_F(UpdateDriverTest, NotEvaluatedEndsOnlyItsObjectsDataUpdate) {
  SmallScene scene;
  struct Row {
    CSpatial* spatial;
    const char16_t* name;
    i32 depth;
    Result result;
  };
  const Row rows[] = {
      {scene.a.Get(), u"keeper", 1, kErrNotEvaluated},
      {scene.a.Get(), u"behind", 1, kOk},
      {scene.b.Get(), u"b", 2, kOk},
      {scene.root.Get(), u"root", 3, kOk},
  };
  for (const Row& row : rows) {
    CPointer<CLogControl> control(new CLogControl(row.name));
    control->isData = true;
    control->dataDepth = row.depth;
    control->dataResult = row.result;
    ASSERT_EQ(row.spatial->AddControl(control.Get()), kOk);
  }
  ASSERT_EQ(scene.root->UpdateScene(7, 0, 0.0f, true, nullptr, false), kOk);
  UpdateDriverLog data;
  for (const std::string& e : test::SceneLog()) {
    if (e.rfind("D:", 0) == 0) data.push_back(e);
  }
  EXPECT_EQ(data, (UpdateDriverLog{"D:keeper@7", "D:b@7", "D:root@7"}));
}

TEST_F(UpdateDriverTest, DeepSceneUpdates) {
  constexpr int kDepth = 100000;
  CPointer<CNode> root = UpdateDriverNode(u"top");
  CNode* last = root.Get();
  for (int i = 1; i < kDepth; ++i) {
    CPointer<CNode> next = UpdateDriverNode(u"");
    last->AddChild(next.Get());
    last = next.Get();
  }
  CPointer<CTestLeaf> leaf(new CTestLeaf(u"bottom"));
  leaf->ownBound.SetMinMax({0, 0, 0}, {1, 1, 1});
  last->AddChild(leaf.Get());
  CLogControl* control = Animate(leaf.Get());
  control->subSteps = true;
  control->isData = true;
  ASSERT_EQ(last->UpdateScene(4, 4, 0.5f, true, nullptr, false), kOk);
  EXPECT_EQ(Transforms(), (UpdateDriverLog{"T:bottom@2", "T:bottom@4"}));
  ASSERT_EQ(root->UpdateScene(6, 0, 0.0f, true, nullptr, false), kOk);
  EXPECT_EQ(leaf->GetCachedUpdateDepth(), kDepth);
  EXPECT_EQ(root->GetWorldBound(), leaf->ownBound);
}

}  // namespace
}  // namespace KT
