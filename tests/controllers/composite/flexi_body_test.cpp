// The flexible body and its controllers: the solver's step against values
// worked by hand, the gust and phase, resets, the driver's stepping through
// time, the lists and the update order, ownership and freeing, and the
// records with their older forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controllers/composite/constraint_test_support.h"
#include "controllers/composite/flexi_control.h"
#include "controllers/composite/flexi_data.h"
#include "controllers/core/transform_test_support.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/stream_test_support.h"
#include "platform/crt_random.h"
#include "scene/node.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using FlexiBodyVec3 = CVector3<float>;

class FlexiBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTransformTestClasses();
    CClassFactory::Register("CFlexiData", &CreateObject<CFlexiData>);
    CClassFactory::Register("CFlexiControl", &CreateObject<CFlexiControl>);
    CClassFactory::Register("CNode", &CreateObject<CNode>);
    test::UseTestIds(0);
    CFlexiData::SetPlay(false);
  }
  void TearDown() override { CFlexiData::SetPlay(false); }
};

// A body whose node i sits at `at[i]` under one parent at the origin, each
// node's spatial carrying one controller.
struct Body {
  CPointer<CNode> root = test::Placed(u"root", {0, 0, 0});
  std::vector<CPointer<CNode>> nodes;
  std::vector<CPointer<CFlexiControl>> controls;
  CPointer<CFlexiData> data{new CFlexiData()};

  Body(const std::vector<FlexiBodyVec3>& at, const std::vector<f32>& masses, u32 stride, u32 row) {
    data->Dimension[0] = stride;
    data->Dimension[1] = row;
    data->EditNodes().resize(at.size());
    std::vector<CFlexiControl*> raw;
    for (std::size_t i = 0; i < at.size(); ++i) {
      CPointer<CNode> node = test::Placed(u"node", at[i]);
      node->SetName(u"node" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
      EXPECT_EQ(root->AddChild(node.Get()), kOk);
      CPointer<CFlexiControl> control(new CFlexiControl());
      EXPECT_EQ(node->AddControl(control.Get()), kOk);
      data->EditNodes()[i].Mass = masses[i];
      data->EditNodes()[i].Rest.SetTranslation(at[i]);
      nodes.push_back(node);
      controls.push_back(control);
      raw.push_back(control.Get());
    }
    EXPECT_EQ(data->AttachControls(raw), kOk);
  }
  CFlexiData::Node& Node(std::size_t i) { return data->EditNodes()[i]; }
  // Evaluates every controller at `time` in the order of the list.
  void Evaluate(i32 time, const std::vector<std::size_t>& order) {
    for (std::size_t i : order) {
      ASSERT_EQ(controls[i]->UpdateTransform(time), kOk);
      ASSERT_EQ(controls[i]->ApplyTransform(), kOk);
    }
  }
};

Body TwoFreeNodes() {
  Body body({{0, 0, 0}, {1, 0, 0}}, {1.0f, 1.0f}, 1, 2);
  body.data->Amplitude = 0;
  body.data->ForceStep = 0;
  return body;
}

TEST_F(FlexiBodyTest, AFreeNodeFallsByDampedVerletSteps) {
  Body body = TwoFreeNodes();
  body.data->Initialise();
  ASSERT_EQ(body.data->Step(1000.0f / 60.0f), kOk);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const CFlexiData::Node& node = body.Node(i);
    // The first pass lowers the node by 0.97 x 0.008^2 x 9.8, the second
    // by 0.97 x (that + 0.008^2 x 9.8).
    EXPECT_NEAR(node.PrevPosition.z, -0.000608384f, 1e-6f);
    EXPECT_NEAR(node.Position.z - node.PrevPosition.z, -0.001198517f, 1e-6f);
    EXPECT_NEAR(node.Position.z, -0.00180690f, 1e-6f);
    EXPECT_EQ(node.Position.x, static_cast<f32>(i));
    // The controller carries the node, its Local in the parent's space.
    test::ExpectNear(body.controls[i]->GetWorldMatrix().GetTranslation(), node.Position);
    test::ExpectNear(body.controls[i]->GetLocal().Translate, node.Position);
  }
  EXPECT_NEAR(body.data->GetLastTime(), 1.0f / 60.0f, 1e-7f);
}

TEST_F(FlexiBodyTest, WithoutGustsThePhaseAdvancesByHalfTheStep) {
  struct Row {
    const char* name;
    i32 amplitude;
    i32 forceStep;
  };
  const Row rows[] = {{"no gust range", 0, 0}, {"ranges below zero", -7, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Body body = TwoFreeNodes();
    body.data->Amplitude = row.amplitude;
    body.data->ForceStep = row.forceStep;
    body.data->Angle = 1.0f + 4.0f * kPi;  // as loaded: the first step draws
    body.data->Initialise();
    ASSERT_EQ(body.data->Step(100.0f), kOk);
    EXPECT_EQ(body.data->GetGustTarget(), 0.0f);
    EXPECT_EQ(body.data->GetGustRate(), 0.0f);
    EXPECT_NEAR(body.data->Angle, 1.0f + 0.05f, 1e-5f);
    ASSERT_EQ(body.data->Step(60.0f), kOk);  // backward
    EXPECT_NEAR(body.data->Angle, 1.0f + 0.05f + 0.02f, 1e-5f);
    EXPECT_TRUE(std::isfinite(body.Node(1).Position.z));
  }
}

TEST_F(FlexiBodyTest, GustsDrawFromTheRuntimeGenerator) {
  Body body = TwoFreeNodes();
  body.data->Amplitude = 100;
  body.data->ForceStep = 2;
  body.data->Angle = 4.0f * kPi;
  body.data->Initialise();
  CrtSrand(1);
  const i64 first = CrtRand() + 1;
  const i64 second = CrtRand() + 1;
  CrtSrand(1);
  ASSERT_EQ(body.data->Step(10.0f), kOk);
  EXPECT_EQ(body.data->GetGustTarget(), 50.0f + static_cast<f32>(first % 5000) / 100.0f);
  EXPECT_EQ(body.data->GetGustRate(), 1.0f + static_cast<f32>(second % 100) / 100.0f);
  EXPECT_NEAR(body.data->Angle, (body.data->GetGustRate() + 1.0f) * 0.5f * 0.01f, 1e-6f);
}

TEST_F(FlexiBodyTest, LongStepsAndOverstretchedSpringsReset) {
  Body body = TwoFreeNodes();
  CFlexiData::Spring spring;
  spring.NodeA = 0;
  spring.NodeB = 1;
  body.data->EditSprings().push_back(spring);
  body.data->Initialise();
  EXPECT_EQ(body.data->GetSprings()[0].RestLength, 1.0f);
  EXPECT_EQ(body.data->GetSprings()[0].WorkingRestLength, 1.0f);

  // Stretched past five times its rest length: back on the objects.
  body.Node(1).Position = body.Node(1).PrevPosition = {9, 0, 0};
  ASSERT_EQ(body.data->Step(10.0f), kOk);
  EXPECT_NEAR(body.Node(1).Position.x, 1.0f, 1e-3f);
  EXPECT_NEAR(body.Node(1).Position.z, -0.0018069f, 1e-5f);

  // A gap of more than a second only resets.
  body.Node(1).Position = {3, 0, 0};
  EXPECT_EQ(body.data->Step(1500.0f), kDone);
  test::ExpectNear(body.Node(1).Position, {1, 0, 0});
  EXPECT_EQ(body.data->GetLastTime(), 1.5f);
  // The same time again does nothing.
  EXPECT_EQ(body.data->Step(1500.0f), kOk);
  test::ExpectNear(body.Node(1).Position, {1, 0, 0});
  // A single node never steps.
  Body lone({{0, 0, 0}}, {1.0f}, 1, 1);
  EXPECT_EQ(lone.data->Step(10.0f), kDone);
}

TEST_F(FlexiBodyTest, ADimensionWithoutRowsGivesNoAxisAndNoNaN) {
  for (const u32 row : {0u, 5u}) {
    SCOPED_TRACE(row);
    Body body({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0.0f, 1.0f, 2.0f}, row, row);
    body.data->Consistency = 7;
    body.data->ConsistencyOnRotate = 3;
    body.data->IsUniformForce = false;
    body.data->WindForce = {1, 0, 0};
    body.data->Initialise();
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(body.data->Step(10.0f * static_cast<f32>(i)), kOk);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(std::isfinite(body.Node(i).Position.x + body.Node(i).Position.y + body.Node(i).Position.z));
      EXPECT_EQ(body.Node(i).Force, FlexiBodyVec3(0, 0, 0));  // W = 0 and no springs
    }
  }
}

TEST_F(FlexiBodyTest, TheRowsTurnTheirNodesAlongTheBody) {
  // Two rows of two: the second row lies behind the first (pinned), along
  // -Y, across the objects' Z axes.
  Body body({{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {1, -1, 0}}, {0.0f, 0.0f, 1.0f, 1.0f}, 2, 2);
  body.data->Initialise();
  ASSERT_EQ(body.data->Step(10.0f), kOk);
  for (std::size_t i : {2u, 3u}) {
    // The first row of WorldRotate points from the node above to the node.
    const CMatrix3& rotate = body.controls[i]->GetWorldRotate();
    EXPECT_NEAR(rotate.m[0][1], -1.0f, 1e-3f);
    EXPECT_NEAR(rotate.m[1][0], 1.0f, 1e-3f);
    EXPECT_NEAR(rotate.m[2][2], 1.0f, 1e-3f);
    test::ExpectSameRotation(body.controls[i]->GetLocal().Rotate, rotate.ToQuaternion());
  }
}

TEST_F(FlexiBodyTest, LinkChecksTheNodeIndices) {
  Body body = TwoFreeNodes();
  CFlexiData::Spring spring;
  spring.NodeA = 0;
  spring.NodeB = 2;
  body.data->EditSprings().push_back(spring);
  EXPECT_EQ(body.data->Validate(), kErrNotFound);
  std::vector<CFlexiControl*> shorter = {body.controls[0].Get()};
  body.data->EditSprings().clear();
  EXPECT_EQ(body.data->AttachControls(shorter), kErrNotFound);
  EXPECT_EQ(body.data->GetControls().size(), 2u);
  // Null controls are skipped.
  ASSERT_EQ(body.data->AttachControls({nullptr, body.controls[1].Get()}), kOk);
  EXPECT_TRUE(body.data->GetPinned().empty());
  ASSERT_EQ(body.data->GetSimulated().size(), 1u);
  body.data->Initialise();
  EXPECT_EQ(body.data->Step(10.0f), kOk);
}

TEST_F(FlexiBodyTest, TheListsAndTheUpdateOrder) {
  Body body({{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {1, 0, -1}, {2, 0, -1}}, {0, 0, 1, 1, 1}, 2, 2);
  const CFlexiData& data = *body.data;
  ASSERT_EQ(data.GetPinned().size(), 2u);
  ASSERT_EQ(data.GetSimulated().size(), 3u);
  EXPECT_TRUE(body.controls[1]->IsPinned());
  EXPECT_FALSE(body.controls[2]->IsPinned());
  EXPECT_EQ(data.GetDriver(), body.controls[2].Get());
  // Raise the pinned node 1 and the simulated node 3 so that the order
  // shows in the depths.
  const auto depthOf = [&](std::size_t i) {
    i32 depth = 0;
    EXPECT_EQ(body.controls[i]->GetUpdateDepth(0, depth), kOk);
    return depth;
  };
  const auto ownDepth = [&](std::size_t i) {
    i32 depth = 0;
    EXPECT_EQ(body.nodes[i]->RaiseUpdateDepth(0, depth), kOk);
    return depth;
  };
  EXPECT_EQ(depthOf(0), 0);               // pinned: nothing
  EXPECT_EQ(depthOf(2), ownDepth(1));     // the driver after the last pinned
  EXPECT_EQ(depthOf(3), ownDepth(2));     // the others after the driver
  EXPECT_EQ(depthOf(4), ownDepth(3));     // the last after the second-to-last
  body.controls[4]->SetActive(false);
  EXPECT_EQ(depthOf(4), 0);
}

// Every controller of a body asks in each frame's depth pass whether it is
// on the simulated list: `count` controllers on one body look at a
// constant each, as the twin does (as many controllers, on bodies of three
// nodes each), not at the list (count x count a frame). The depths stay
// those of the update order.
TEST_F(FlexiBodyTest, TheDepthPassLooksAtAConstantPerController) {
  for (const std::size_t count : {30u, 240u}) {
    SCOPED_TRACE(count);
    unsigned long long looked[2] = {};
    for (const bool shared : {false, true}) {
      const std::size_t perBody = shared ? count : 3;
      std::vector<Body> bodies;
      for (std::size_t b = 0; b < count / perBody; ++b) {
        std::vector<FlexiBodyVec3> at;
        for (std::size_t i = 0; i < perBody; ++i) at.push_back({static_cast<float>(i), 0, 0});
        bodies.emplace_back(at, std::vector<f32>(perBody, 1.0f), 1, 0);
      }
      const unsigned long long before = CFlexiData::EntriesLookedAt();
      for (Body& body : bodies) {
        i32 driverDepth = 0;
        ASSERT_EQ(body.nodes[0]->RaiseUpdateDepth(0, driverDepth), kOk);
        for (std::size_t i = 1; i + 1 < perBody; ++i) {
          i32 depth = 0;
          ASSERT_EQ(body.controls[i]->GetUpdateDepth(0, depth), kOk);
          EXPECT_EQ(depth, driverDepth) << i;
        }
      }
      looked[shared] = CFlexiData::EntriesLookedAt() - before;
    }
    EXPECT_LE(looked[true], count) << looked[true];
    EXPECT_LE(looked[true], 4 * looked[false]) << looked[true] << " against " << looked[false];
  }
}

// Copies of a body list its controllers, and each controller keeps the
// bodies that list it: `count` copies of one body listing one controller
// enter and leave it at a constant each, as the twin does (as many copies,
// each of a body of its own controller), not at the length of its list.
// Every copy lists the controller, and a copy that goes lets go of it.
TEST_F(FlexiBodyTest, CopiesOfABodyEnterAndLeaveTheirControllerAtAConstantEach) {
  for (const std::size_t count : {20u, 200u}) {
    SCOPED_TRACE(count);
    unsigned long long looked[2] = {};
    for (const bool shared : {false, true}) {
      std::vector<Body> sources;
      for (std::size_t b = 0; b < (shared ? 1 : count); ++b) sources.emplace_back(std::vector<FlexiBodyVec3>{{0, 0, 0}}, std::vector<f32>{1.0f}, 1, 0);
      const unsigned long long before = CFlexiData::EntriesLookedAt();
      {
        std::vector<CPointer<CFlexiData>> copies;
        for (std::size_t i = 0; i < count; ++i) {
          copies.emplace_back(new CFlexiData());
          DisplacedList displaced;
          ASSERT_EQ(sources[shared ? 0 : i].data->CopyTo(copies.back().Get(), displaced, 0), kOk);
          EXPECT_EQ(copies.back()->GetControls(), sources[shared ? 0 : i].data->GetControls());
        }
        // A copy going first, then the controller itself: every copy
        // left that was left, and the rest forget it.
        copies.front() = nullptr;
        sources[0].nodes[0]->RemoveControl(sources[0].controls[0].Get());
        sources[0].controls[0] = nullptr;
        for (std::size_t i = 1; i < count; ++i) {
          const bool forgot = shared || i == 0;
          EXPECT_EQ(copies[i]->GetControls()[0] == nullptr, forgot) << i;
        }
      }
      looked[shared] = CFlexiData::EntriesLookedAt() - before;
    }
    EXPECT_LE(looked[true], 4 * looked[false]) << looked[true] << " against " << looked[false];
  }
}

// The orders in which a body's controllers go: the last added first (the
// release of what a load made, last made first), the first first (a tree
// torn down from its root), and one from the middle now and then (a
// controller moved to another body).
enum class ReleaseOrder { LastFirst, FirstFirst, MiddleOut };

std::vector<std::size_t> ReleaseSequence(ReleaseOrder order, std::size_t count) {
  std::vector<std::size_t> sequence;
  for (std::size_t k = 0; k < count; ++k) {
    switch (order) {
      case ReleaseOrder::LastFirst: sequence.push_back(count - 1 - k); break;
      case ReleaseOrder::FirstFirst: sequence.push_back(k); break;
      case ReleaseOrder::MiddleOut:
        // count / 2, then alternately one above and one below it.
        sequence.push_back(k % 2 == 0 ? count / 2 + k / 2 : count / 2 - 1 - k / 2);
        break;
    }
  }
  return sequence;
}

// A body of `count` nodes in a row, every `pinnedEvery`-th node pinned (0:
// none).
Body RowBody(std::size_t count, std::size_t pinnedEvery) {
  std::vector<FlexiBodyVec3> at;
  std::vector<f32> masses;
  for (std::size_t i = 0; i < count; ++i) {
    at.push_back({static_cast<float>(i), 0, 0});
    masses.push_back(pinnedEvery != 0 && i % pinnedEvery == 0 ? 0.0f : 1.0f);
  }
  return Body(at, masses, 1, 0);
}

// The release of a body's controllers one by one, in the orders a release
// takes them: `count` controllers on one body look at and move a constant
// each, as the twin does (as many controllers, on bodies of three nodes
// each), not the body's lists (count x count in all).
TEST_F(FlexiBodyTest, ABodysControllersLeaveItAtAConstantEachInTheOrdersOfARelease) {
  struct Shape {
    const char* name;
    ReleaseOrder order;
    std::size_t pinnedEvery;
  };
  const Shape shapes[] = {
      {"last first, all simulated", ReleaseOrder::LastFirst, 0},
      {"last first, every third pinned", ReleaseOrder::LastFirst, 3},
      {"first first, all simulated", ReleaseOrder::FirstFirst, 0},
      {"first first, every third pinned", ReleaseOrder::FirstFirst, 3},
  };
  for (const Shape& shape : shapes) {
    for (const std::size_t count : {30u, 300u}) {
      char trace[96];
      std::snprintf(trace, sizeof trace, "%s, %zu", shape.name, count);
      SCOPED_TRACE(trace);
      unsigned long long looked[2] = {};
      for (const bool shared : {false, true}) {
        const std::size_t perBody = shared ? count : 3;
        std::vector<Body> bodies;
        std::vector<CPointer<CFlexiData>> kept;
        for (std::size_t b = 0; b < count / perBody; ++b) {
          bodies.push_back(RowBody(perBody, shape.pinnedEvery));
          kept.push_back(bodies.back().data);
          bodies.back().data = nullptr;
        }
        const unsigned long long before = CFlexiData::EntriesLookedAt();
        for (Body& body : bodies) {
          for (const std::size_t i : ReleaseSequence(shape.order, perBody)) {
            ASSERT_EQ(body.nodes[i]->RemoveControl(body.controls[i].Get()), kOk);
            body.controls[i] = nullptr;
          }
        }
        looked[shared] = CFlexiData::EntriesLookedAt() - before;
        for (const CPointer<CFlexiData>& data : kept) {
          EXPECT_TRUE(data->GetPinned().empty());
          EXPECT_TRUE(data->GetSimulated().empty());
          EXPECT_EQ(std::count(data->GetControls().begin(), data->GetControls().end(), nullptr),
                    static_cast<std::ptrdiff_t>(perBody));
        }
      }
      EXPECT_LE(looked[true], 4 * looked[false]) << looked[true] << " against " << looked[false];
    }
  }
}

// The controllers a body lists, read through references taken before its
// controllers go: after each release the references name only the
// controllers left, in their order; the controls keep their places, the
// released one's entry null; the driver and the simulated index follow.
TEST_F(FlexiBodyTest, ListsHeldAcrossReleasesNameOnlyTheControllersLeft) {
  for (const ReleaseOrder order : {ReleaseOrder::LastFirst, ReleaseOrder::FirstFirst, ReleaseOrder::MiddleOut}) {
    SCOPED_TRACE(static_cast<int>(order));
    constexpr std::size_t kCount = 9;
    Body body = RowBody(kCount, 4);  // nodes 0, 4 and 8 pinned
    const CPointer<CFlexiData> data = body.data;
    body.data = nullptr;
    std::vector<CFlexiControl*> all;
    for (const CPointer<CFlexiControl>& control : body.controls) all.push_back(control.Get());
    const std::vector<CFlexiControl*>& controls = data->GetControls();
    const auto& pinned = data->GetPinned();
    const auto& simulated = data->GetSimulated();
    std::vector<bool> gone(kCount, false);
    for (const std::size_t i : ReleaseSequence(order, kCount)) {
      ASSERT_EQ(body.nodes[i]->RemoveControl(body.controls[i].Get()), kOk);
      body.controls[i] = nullptr;
      gone[i] = true;
      std::vector<CFlexiControl*> wantControls;
      std::vector<CFlexiControl*> wantPinned;
      std::vector<CFlexiControl*> wantSimulated;
      for (std::size_t j = 0; j < kCount; ++j) {
        wantControls.push_back(gone[j] ? nullptr : all[j]);
        if (!gone[j]) (j % 4 == 0 ? wantPinned : wantSimulated).push_back(all[j]);
      }
      EXPECT_EQ(controls, wantControls) << i;
      EXPECT_EQ(std::vector<CFlexiControl*>(pinned.begin(), pinned.end()), wantPinned) << i;
      EXPECT_EQ(std::vector<CFlexiControl*>(simulated.begin(), simulated.end()), wantSimulated) << i;
      EXPECT_EQ(data->GetDriver(), wantSimulated.empty() ? nullptr : wantSimulated.front()) << i;
      for (std::size_t j = 0; j < kCount; ++j) {
        if (!gone[j]) {
          EXPECT_EQ(data->IsSimulated(all[j]), j % 4 != 0) << i << " " << j;
        }
      }
    }
  }
  // A controller listed for two nodes between others leaves both places.
  Body body = RowBody(5, 0);
  CFlexiControl* c[5];
  for (std::size_t i = 0; i < 5; ++i) c[i] = body.controls[i].Get();
  ASSERT_EQ(body.data->AttachControls({c[0], c[1], c[2], c[1], c[4]}), kOk);
  const auto& simulated = body.data->GetSimulated();
  ASSERT_EQ(simulated.size(), 5u);
  c[1]->SetData(nullptr);
  EXPECT_EQ(body.data->GetControls(), (std::vector<CFlexiControl*>{c[0], nullptr, c[2], nullptr, c[4]}));
  EXPECT_EQ(std::vector<CFlexiControl*>(simulated.begin(), simulated.end()), (std::vector<CFlexiControl*>{c[0], c[2], c[4]}));
  EXPECT_FALSE(body.data->IsSimulated(c[1]));
  EXPECT_TRUE(body.data->IsSimulated(c[2]));
}

// Reading a body through its const members writes nothing in it (readers
// on several threads share a body), also after some of its controllers
// went.
TEST_F(FlexiBodyTest, ConstReadsLeaveTheBodyUnchanged) {
  Body body = RowBody(8, 3);
  for (const std::size_t i : {0u, 7u, 4u}) {
    ASSERT_EQ(body.nodes[i]->RemoveControl(body.controls[i].Get()), kOk);
    body.controls[i] = nullptr;
  }
  const CFlexiData& data = *body.data;
  const auto bytes = [&data] {
    std::vector<unsigned char> out(sizeof(CFlexiData));
    std::memcpy(out.data(), static_cast<const void*>(&data), out.size());
    return out;
  };
  const std::vector<unsigned char> before = bytes();
  std::size_t listed = data.GetControls().size() + data.GetPinned().size() + data.GetSimulated().size();
  listed += data.GetDriver() != nullptr ? 1 : 0;
  for (const CPointer<CFlexiControl>& control : body.controls) listed += data.IsSimulated(control.Get()) ? 1 : 0;
  listed += data.HasSubObjects() ? 1 : 0;
  EXPECT_GT(data.GetMemorySize(), 0u);
  EXPECT_GT(data.GetSaveSize(), 0u);
  EXPECT_EQ(data.Validate(), kOk);
  EXPECT_EQ(listed, 8u + 2u + 3u + 1u + 3u + 1u);
  EXPECT_EQ(bytes(), before);
}

TEST_F(FlexiBodyTest, TheDriverStepsEverySixtiethOfASecond) {
  Body body = TwoFreeNodes();
  const std::vector<std::size_t> order = {0, 1};
  // Play off: the controllers hold their objects' poses, the body is not
  // ready.
  body.Evaluate(0, order);
  body.Evaluate(100, order);
  EXPECT_FALSE(body.data->IsPositionReady());
  test::ExpectNear(body.nodes[1]->GetWorldMatrix().GetTranslation(), {1, 0, 0});
  CFlexiData::SetPlay(true);
  body.Evaluate(0, order);  // the last simulated controller initialises
  EXPECT_TRUE(body.data->IsPositionReady());
  EXPECT_EQ(body.data->GetLastTime(), 0.0f);
  // A jump of 500 ms is one step.
  body.Evaluate(500, order);
  EXPECT_NEAR(body.data->GetLastTime(), 0.5f, 1e-6f);
  EXPECT_NEAR(body.Node(1).Position.z - body.Node(1).PrevPosition.z, -0.001198517f, 1e-6f);
  EXPECT_NEAR(body.nodes[1]->GetWorldMatrix().GetTranslation().z, -0.0018069f, 1e-6f);
  EXPECT_EQ(body.controls[0]->GetLastTime(), 500.0f);
  // Backward, in steps of 1/60 s added up in f32: the last step may pass
  // the time by the rounding of the sum.
  const f32 before = body.Node(1).Position.z;
  body.Evaluate(450, order);
  EXPECT_LT(body.data->GetLastTime(), 0.45f + 1e-4f);
  EXPECT_GT(body.data->GetLastTime(), 0.45f - 1.0f / 60.0f - 1e-4f);
  EXPECT_NE(body.Node(1).Position.z, before);
  EXPECT_EQ(body.controls[0]->GetLastTime(), 450.0f);
  // Forward again within ten steps: every step is taken.
  body.Evaluate(500, order);
  EXPECT_GT(body.data->GetLastTime(), 0.5f - 1e-4f);
  EXPECT_LT(body.data->GetLastTime(), 0.5f + 1.0f / 60.0f + 1e-4f);
}

TEST_F(FlexiBodyTest, APinnedBodyNeverSteps) {
  Body body({{0, 0, 0}, {1, 0, 0}}, {0.0f, 0.0f}, 1, 2);
  EXPECT_EQ(body.data->GetDriver(), nullptr);
  CFlexiData::SetPlay(true);
  for (i32 t : {0, 16, 33, 500}) body.Evaluate(t, {0, 1});
  EXPECT_EQ(body.data->GetLastTime(), 0.0f);
  EXPECT_FALSE(body.data->IsPositionReady());
  test::ExpectNear(body.controls[1]->GetWorldMatrix().GetTranslation(), {1, 0, 0});
}

TEST_F(FlexiBodyTest, BodiesAndControllersFreeCleanly) {
  // The body lives while any controller holds it; a controller that goes
  // leaves it.
  CPointer<CFlexiData> kept;
  {
    Body body = TwoFreeNodes();
    kept = body.data;
    body.data = nullptr;
    body.nodes[1]->RemoveControl(body.controls[1].Get());
    body.controls[1] = nullptr;
    EXPECT_EQ(kept->GetControls()[1], nullptr);
    ASSERT_EQ(kept->GetSimulated().size(), 1u);
    EXPECT_EQ(kept->GetReferences(), 2u);
  }
  EXPECT_EQ(kept->GetReferences(), 1u);
  EXPECT_EQ(kept->GetControls()[0], nullptr);
  EXPECT_TRUE(kept->GetSimulated().empty());
  // A controller moved to another body leaves the first.
  Body a = TwoFreeNodes();
  CPointer<CFlexiData> other(new CFlexiData());
  a.controls[0]->SetData(other.Get());
  EXPECT_EQ(a.data->GetControls()[0], nullptr);
}

TEST_F(FlexiBodyTest, ACloneSharesOneCloneOfTheBody) {
  Body body = TwoFreeNodes();
  CloneMap map;
  CPointer<CBase> copy;
  ASSERT_GE(body.root->Clone(copy, map, 0), 0);
  ASSERT_EQ(copy->RemapAllReferences(map), kOk);
  auto* first = DynamicCast<CFlexiControl>(DynamicCast<CNode>(copy->Find(u"node0", nullptr, false, false))->GetFirstControl());
  auto* second = DynamicCast<CFlexiControl>(DynamicCast<CNode>(copy->Find(u"node1", nullptr, false, false))->GetFirstControl());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first->GetData(), nullptr);
  EXPECT_NE(first->GetData(), body.data.Get());
  EXPECT_EQ(first->GetData(), second->GetData());
  EXPECT_EQ(first->GetData()->GetControls()[0], first);
  EXPECT_EQ(first->GetData()->GetControls()[1], second);
  EXPECT_EQ(first->GetData()->GetDriver(), first);
  // CopyTo shares the body; other classes are refused.
  CPointer<CFlexiControl> target(new CFlexiControl());
  DisplacedList displaced;
  ASSERT_EQ(body.controls[1]->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetData(), body.data.Get());
  EXPECT_EQ(body.controls[1]->CopyTo(body.data.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(body.data->CopyTo(body.controls[1].Get(), displaced, 0), kErrNotFound);
}

TEST_F(FlexiBodyTest, SavesLoadsAndSavesTheSameBytes) {
  Body body({{0, 0, 0}, {1, 0, 0}, {0, 0, -1}}, {0.0f, 1.0f, 2.0f}, 1, 1);
  CFlexiData::Spring spring;
  spring.NodeA = 0;
  spring.NodeB = 2;
  spring.RestLength = 1.0f;
  spring.Unused = 77;
  body.data->EditSprings().push_back(spring);
  body.data->Angle = 20.0f;
  body.data->WindForce = {1, 2, 3};
  body.Node(0).Unused = {4, 5, 6};
  EXPECT_EQ(body.data->GetSaveSize(), body.data->CDorun::GetSaveSize() + 8 + 4 + 20 + 4 + 3 * 128 + 4 + 3 * 8 + 65);
  EXPECT_EQ(body.controls[0]->GetSaveSize(), body.controls[0]->CRTSControl::GetSaveSize() + 16);
  const Bytes first = test::SaveRoots({body.root.Get()});
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  auto* root = DynamicCast<CNode>(stream.GetRootObject(0));
  ASSERT_NE(root, nullptr);
  auto* data = DynamicCast<CFlexiData>(root->Find(nullptr, &CFlexiData::StaticClassRecord(), false, false));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Angle, 20.0f);
  ASSERT_EQ(data->GetControls().size(), 3u);
  EXPECT_EQ(data->GetPinned().size(), 1u);
  EXPECT_EQ(data->GetSimulated().size(), 2u);
  EXPECT_EQ(data->GetControls()[1]->GetData(), data);
  EXPECT_EQ(data->GetSprings()[0].Unused, 77u);
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
  test::ExpectPrefixesFailBetweenRecords(first);
  test::ExpectNamesInOrder(test::Members(data), {"CFlexiData Member", "TimeStep", "NodeMass", "StretchK", "ForceStep",
                                                 "Consistency", "ConsistencyOnRotate", "Amplitude", "Angle",
                                                 "IsUniformForce", "WindForce", "Gravity", "Dimension", "LastTime",
                                                 "CurrAmplitude", "LastAngle", "PositionReady"});
  test::ExpectNamesInOrder(test::Members(body.controls[0].Get()),
                           {"CFlexiControl Member", "Play", "MatrixReady", "LastTime", "CRTSControl Member"});
}

// A body record of version 2.`minor` with `nodes` nodes (of mass 1, the
// first at 0) and every control id `control`; Angle `angle`.
ByteWriter OlderBody(u32 minor, u32 nodes, u64 control, f32 angle, u32 springNode = 1) {
  ByteWriter w;
  test::BasePart(w, 0x30);
  test::DorunPart(w, 0);
  w.Pair(2, minor);
  w.U32(1).F32(1.0f).U32(0).U32(0).U32(springNode).F32(1.0f);
  w.U32(nodes);
  for (u32 i = 0; i < nodes; ++i) {
    w.F32(i == 0 ? 0.0f : 1.0f);
    for (int f = 0; f < 15; ++f) w.F32(static_cast<f32>(i));
    if (minor >= 1) {
      const f32 rest[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
      for (f32 f : rest) w.F32(f);
    }
  }
  w.U32(nodes);
  for (u32 i = 0; i < nodes; ++i) {
    if (minor >= 2) {
      w.U64(control);
    } else {
      w.U32(static_cast<u32>(control));
    }
  }
  w.F32(0.008f).I32(1).I32(6500).I32(2).I32(0).I32(0).U8(1).I32(100).F32(angle);
  for (f32 f : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -9.8f}) w.F32(f);
  return w.U32(1).U32(2);
}

// A controller record of version 2.`minor` holding body 0x30.
ByteWriter OlderControl(u32 minor) {
  ByteWriter w = test::TransformControlHead(0x20, 0, 2, 2);
  w.Pair(2, minor);
  if (minor >= 1) {
    w.U64(0x30);
  } else {
    w.U32(0x30);
  }
  if (minor < 2) {
    for (int i = 0; i < 9; ++i) w.F32(1.0f);
  }
  return w;
}

TEST_F(FlexiBodyTest, OlderRecordsLoad) {
  for (u32 bodyMinor : {0u, 1u, 2u}) {
    for (u32 controlMinor : {0u, 1u, 2u}) {
      SCOPED_TRACE(std::to_string(bodyMinor) + " " + std::to_string(controlMinor));
      const Bytes image = test::SceneImage()
                              .Record("CFlexiControl", OlderControl(controlMinor), true)
                              .Record("CFlexiData", OlderBody(bodyMinor, 2, 0x20, 1.0f))
                              .Data();
      CStream stream;
      CMemoryIo device;
      ASSERT_EQ(test::LoadScene(image, stream, device), kOk);
      auto* control = DynamicCast<CFlexiControl>(stream.GetRootObject(0));
      ASSERT_NE(control, nullptr);
      CFlexiData* data = control->GetData();
      ASSERT_NE(data, nullptr);
      EXPECT_NEAR(data->Angle, 13.566371f, 1e-5f);
      ASSERT_EQ(data->GetNodes().size(), 2u);
      EXPECT_EQ(data->GetNodes()[1].Mass, 1.0f);
      test::ExpectNear(data->GetNodes()[1].Force, {1, 1, 1});
      const FlexiBodyVec3 rest = data->GetNodes()[1].Rest.GetTranslation();
      test::ExpectNear(rest, bodyMinor >= 1 ? FlexiBodyVec3(2, 3, 4) : FlexiBodyVec3(0, 0, 0));
      EXPECT_EQ(data->GetControls()[1], control);
      EXPECT_EQ(data->GetDriver(), control);
      EXPECT_TRUE(control->IsPinned() == false);
      EXPECT_EQ(data->Dimension[1], 2u);
      test::ExpectPrefixesFailBetweenRecords(image);
    }
  }
}

TEST_F(FlexiBodyTest, LinkRefusesIndicesPastTheNodes) {
  struct Row {
    const char* name;
    ByteWriter body;
  };
  Row rows[] = {{"a spring past the nodes", OlderBody(2, 2, 0x20, 1.0f, 2)}, {"fewer controls than nodes", {}}};
  // The controls list of the second row holds one id for two nodes.
  ByteWriter w;
  test::BasePart(w, 0x30);
  test::DorunPart(w, 0);
  w.Pair(2, 2).U32(0).U32(2);
  for (int n = 0; n < 2; ++n) {
    for (int f = 0; f < 32; ++f) w.F32(f == 0 ? 1.0f : 0.0f);
  }
  w.U32(1).U64(0x20);
  w.F32(0.008f).I32(1).I32(6500).I32(2).I32(0).I32(0).U8(1).I32(100).F32(0.0f);
  for (int f = 0; f < 6; ++f) w.F32(0.0f);
  w.U32(1).U32(2);
  rows[1].body = w;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes image =
        test::SceneImage().Record("CFlexiControl", OlderControl(2), true).Record("CFlexiData", row.body).Data();
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(image, stream, device), kErrNotFound);
  }
}

// The driver counts its steps as a whole number and places them on an
// exact grid of 1/60 ms, so that it ends at once at any i32 time of either
// sign: while the step time is short of the new time (ten at most), one
// after a longer jump. Each row evaluates the body at `from` (the last
// controller initialises it) and then at `to`; the body's last step time is
// in ticks of 1/60 ms.
TEST_F(FlexiBodyTest, TheDriverCountsItsStepsAtAnyTime) {
  struct Row {
    const char* name;
    i32 from;
    i32 to;
    u64 steps;
    i64 lastTicks;
  };
  const Row rows[] = {
      // 100 ms is six steps of 1000 ticks: the last lands on 536871012 x 60.
      {"2^29 + 100 ms after 2^29 ms", 536870912, 536871012, 6, 32212260720},
      {"backward from 2,000,000,000 to 1,999,999,900 ms", 2000000000, 1999999900, 6, 119999994000},
      {"backward at negative times", -1000, -1100, 6, -66000},
      // 166 ms needs ten steps (the tenth passes 1166 ms by 2/3 ms).
      {"166 ms: ten steps", 1000, 1166, 10, 70000},
      {"167 ms: one step at the time", 1000, 1167, 1, 70020},
      {"16 ms up to the largest time", 2147483631, 2147483647, 1, 128849018860},
      {"the smallest time to the largest", -2147483647 - 1, 2147483647, 1, 128849018820},
      {"the largest time to the smallest", 2147483647, -2147483647 - 1, 1, -128849018880},
      {"no time passes", 600000000, 600000000, 0, 0},
  };
  CFlexiData::SetPlay(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Body body = TwoFreeNodes();
    body.Evaluate(row.from, {0, 1});
    ASSERT_TRUE(body.data->IsPositionReady());
    EXPECT_EQ(body.data->GetStepCount(), 0u);
    body.Evaluate(row.to, {0, 1});
    EXPECT_EQ(body.data->GetStepCount(), row.steps);
    EXPECT_EQ(body.data->GetLastTicks(), row.lastTicks);
    EXPECT_EQ(body.controls[0]->GetLastTime(), static_cast<f32>(row.to));
    EXPECT_TRUE(std::isfinite(body.Node(1).Position.z));
  }
}

// A second of 16 ms frames moves the body from 600,000,000 ms exactly as it
// does from 1,000 ms: every step measures the same length however late it
// is (the gust draws start from the same seed).
TEST_F(FlexiBodyTest, LateTimesMoveTheBodyAsEarlyOnes) {
  struct Run {
    std::vector<FlexiBodyVec3> positions;
    f32 angle = 0.0f;
    u64 steps = 0;
  };
  const auto run = [](i32 start) {
    // Two pinned nodes with two hanging below them, in rows of two, blown
    // by a gusting wind.
    Body body({{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {1, 0, -1}}, {0.0f, 0.0f, 1.0f, 1.0f}, 2, 2);
    body.data->EditSprings() = {{0.0f, 0, 0, 2, 0.0f}, {0.0f, 0, 1, 3, 0.0f}, {0.0f, 0, 2, 3, 0.0f}};
    body.data->WindForce = FlexiBodyVec3(3, 1, 0);
    body.data->Angle = 1.0f + 4.0f * kPi;  // as loaded: the first step draws a gust
    CrtSrand(11);
    for (i32 t = start; t <= start + 1000; t += 16) body.Evaluate(t, {0, 1, 2, 3});
    Run r;
    for (const CPointer<CNode>& node : body.nodes) r.positions.push_back(node->GetWorldMatrix().GetTranslation());
    r.angle = body.data->Angle;
    r.steps = body.data->GetStepCount();
    return r;
  };
  CFlexiData::SetPlay(true);
  const Run early = run(1000);
  const Run late = run(600000000);
  // 62 frames of 16 ms, one step each (the first resets the body).
  EXPECT_EQ(early.steps, 62u);
  EXPECT_EQ(late.steps, 62u);
  EXPECT_EQ(late.angle, early.angle);
  ASSERT_EQ(late.positions.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(late.positions[i], early.positions[i]);
  }
  // The free nodes did move: they fell and swung in the wind.
  EXPECT_LT(early.positions[2].z, -1.0f);
  EXPECT_NE(early.positions[2].x, 0.0f);
}

}  // namespace
}  // namespace KT
