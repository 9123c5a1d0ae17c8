// The spring controller: switching off, the Play flag and time, the
// position model against steps worked by hand, the angle model's rest pose,
// and its record with the older forms.
#include "controllers/composite/spring_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "controllers/composite/constraint_test_support.h"
#include "controllers/core/transform_test_support.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/stream_test_support.h"
#include "scene/node.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using SpringControlVec3 = CVector3<float>;

// Play is set through a static call, so it is shared by every spring; SetUp and TearDown both turn
// it off so that no test starts playing because an earlier one left it on.
class SpringControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTransformTestClasses();
    CClassFactory::Register("CSpringControl", &CreateObject<CSpringControl>);
    CClassFactory::Register("CNode", &CreateObject<CNode>);
    test::UseTestIds(0);
    CSpringControl::SetPlay(false);
  }
  void TearDown() override { CSpringControl::SetPlay(false); }
};

// Position-model parameters that most tests start from. At ratios of 100 the spring, damping and
// mass factors come out as K 30, Damp 3 and mass 2, and nMoveActivity 50 halves the time gap: a
// gap of 16 gives a step length of 8.
CSpringControl::Parameters Chase() {
  CSpringControl::Parameters p;
  p.Gravity = 2.0f;
  p.MaxLength = 100.0f;
  p.K = 30.0f;
  p.Damp = 3.0f;
  p.Mass = 2.0f;
  p.MaxSpeed = 10.0f;
  p.nMoveActivity = 50;
  p.SpringType = CSpringControl::ST_Position;
  return p;
}

// A spatial at `at` carrying one spring, optionally under a parent.
struct Sprung {
  // Left empty unless the constructor is asked for a parent; the spatial then sits directly in
  // world space.
  CPointer<CNode> parent;
  CPointer<CNode> node;
  // Each Sprung owns a new spring from the start, before the node exists, so the constructor only
  // has to configure and attach it.
  CPointer<CSpringControl> spring{new CSpringControl()};
  // Places the node, optionally hangs it under a root at the origin so Local and world agree, then
  // sets the parameters before attaching the spring so that the first evaluation already sees
  // them.
  explicit Sprung(const SpringControlVec3& at, const CSpringControl::Parameters& params = Chase(), bool withParent = false) {
    node = test::Placed(u"bone", at);
    if (withParent) {
      parent = test::Placed(u"root", {0, 0, 0});
      EXPECT_EQ(parent->AddChild(node.Get()), kOk);
    }
    spring->SetParameters(params);
    EXPECT_EQ(node->AddControl(spring.Get()), kOk);
  }
  // Moves the spatial (Local and world alike) as an earlier controller
  // would.
  void MoveTo(const SpringControlVec3& at) {
    // Both Local and the world matrix are written, keeping world scale and rotation, so the spring
    // sees the move whichever space it reads the spatial from.
    CRtsTransform local = node->GetLocal();
    local.Translate = at;
    node->SetLocal(local);
    CMatrix4 world = node->GetWorldMatrix();
    world.SetTranslation(at);
    node->SetWorld(node->GetWorldScale(), node->GetWorldRotate(), world);
  }
  // Reads the spring's own world matrix, not the node's, so the tests see what the spring produced
  // before anything is applied into the node.
  SpringControlVec3 Position() const { return spring->GetWorldMatrix().GetTranslation(); }
};

bool IsFinite(const SpringControlVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A detached spring: checks the version, the default ratios of 100, that the save size adds 64
// bytes to the base part, and the order in which the members are listed.
TEST_F(SpringControlTest, DefaultsAndAnswers) {
  CPointer<CSpringControl> spring(new CSpringControl());
  EXPECT_EQ(spring->GetVersion(), 206u);
  EXPECT_EQ(spring->GetRepeat(), CControl::RT_CLAMP);
  EXPECT_EQ(spring->GetSlaveMode(), CRTSControl::SM_CURRENT_WORLD);
  EXPECT_EQ(spring->GetSpringRatio(), 100.0f);
  EXPECT_EQ(spring->GetDampRatio(), 100.0f);
  EXPECT_EQ(spring->GetMassRatio(), 100.0f);
  EXPECT_EQ(spring->GetParameters().K, 0.0f);
  EXPECT_EQ(spring->GetTargetSpring(), nullptr);
  EXPECT_TRUE(spring->NeedsSubSteps());
  EXPECT_FALSE(CSpringControl::IsPlaying());
  EXPECT_EQ(spring->GetEndTime(), 0);
  EXPECT_EQ(spring->GetSaveSize(), spring->CRTSControl::GetSaveSize() + 64);
  // The spring is attached to no node here, so the evaluation is refused with kErrInvalidArg.
  EXPECT_EQ(spring->UpdateTransform(0), kErrInvalidArg);
  const std::string text = test::Members(spring.Get());
  test::ExpectNamesInOrder(text, {"CSpringControl Member", "SpringRatio", "DampRatio", "MassRatio", "Gravity",
                                  "MaxLength", "fNotUsed", "nMoveActivity", "SpringType", "ST_Position", "Initial",
                                  "TimeIntrval", "Original", "Play", "Fs", "Fd", "vVelocity", "vTarget", "vPrePos",
                                  "LastTime", "CRTSControl Member"});
}

// Each row leaves the spring with no usable mass. The evaluations answer kDone, the spring never
// enters its initial state, the position stays on the spatial and the acceleration stays finite.
TEST_F(SpringControlTest, AnOffSpringTakesTheSlaveModePoseAndAnswersOne) {
  struct Row {
    const char* name;
    f32 massRatio;
    f32 mass;
  };
  const Row rows[] = {
      {"MassRatio 0", 0.0f, 2.0f},
      {"MassRatio NaN", std::nanf(""), 2.0f},
      {"Mass 0 with a MassRatio (no infinite 1/m)", 100.0f, 0.0f},
  };
  // Play is on so that time 100 would step a working spring; the kDone answers then show that the
  // mass, not the Play flag, stopped it.
  CSpringControl::SetPlay(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSpringControl::Parameters params = Chase();
    params.Mass = row.mass;
    Sprung s({1, 2, 3}, params);
    s.spring->SetRatios(100.0f, 100.0f, row.massRatio);
    EXPECT_EQ(s.spring->UpdateTransform(0), kDone);
    EXPECT_EQ(s.spring->UpdateTransform(100), kDone);
    EXPECT_FALSE(s.spring->IsInitial());
    test::ExpectNear(s.Position(), {1, 2, 3});
    EXPECT_TRUE(IsFinite(s.spring->GetAcceleration()));
  }
}

// With Play off, only time 0 resets the spring onto its spatial. Every other time holds the reset
// pose even after the spatial moves, while LastTime still follows each time given.
TEST_F(SpringControlTest, WithPlayOffTimeZeroResetsAndOtherTimesHoldThePose) {
  Sprung s({1, 0, 0});
  ASSERT_EQ(s.spring->UpdateTransform(40), kOk);  // the first evaluation resets
  EXPECT_TRUE(s.spring->IsInitial());
  test::ExpectNear(s.spring->GetTarget(), {1, 0, 0});
  const CRtsTransform held = s.spring->GetLocal();
  s.MoveTo({5, 0, 0});
  // The times include a backward one (30 after 80), so the hold does not depend on the direction
  // of time.
  for (i32 t : {80, 30, 1000}) {
    ASSERT_EQ(s.spring->UpdateTransform(t), kOk);
    test::ExpectNear(s.spring->GetLocal().Translate, held.Translate);
    test::ExpectNear(s.Position(), {1, 0, 0});
    EXPECT_EQ(s.spring->GetLastTime(), t);
  }
  // A second time-0 evaluation resets onto where the spatial has moved since, (5, 0, 0).
  ASSERT_EQ(s.spring->UpdateTransform(0), kOk);
  test::ExpectNear(s.spring->GetTarget(), {5, 0, 0});
  test::ExpectNear(s.Position(), {5, 0, 0});
}

// While playing, an equal or earlier time answers kDone and changes neither target nor velocity.
// LastTime still takes the earlier time, so the step at 150 is measured from 50.
TEST_F(SpringControlTest, WhilePlayingOnlyALaterTimeSteps) {
  Sprung s({0, 0, 0});
  ASSERT_EQ(s.spring->UpdateTransform(0), kOk);
  CSpringControl::SetPlay(true);
  s.MoveTo({1, 0, 0});
  ASSERT_EQ(s.spring->UpdateTransform(100), kOk);
  const SpringControlVec3 after = s.spring->GetTarget();
  const SpringControlVec3 velocity = s.spring->GetVelocity();
  EXPECT_EQ(s.spring->UpdateTransform(100), kDone);  // the same time
  EXPECT_EQ(s.spring->GetTarget(), after);
  EXPECT_EQ(s.spring->UpdateTransform(50), kDone);  // backward: the pose held, no step
  EXPECT_EQ(s.spring->GetTarget(), after);
  EXPECT_EQ(s.spring->GetVelocity(), velocity);
  EXPECT_EQ(s.spring->GetLastTime(), 50);
  ASSERT_EQ(s.spring->UpdateTransform(150), kOk);
  EXPECT_NE(s.spring->GetTarget(), after);
}

// Replays the position model by hand. With the parent at the origin, Local, world and the spring's
// target all coincide.
TEST_F(SpringControlTest, ThePositionModelMatchesThreeStepsByHand) {
  CSpringControl::Parameters p = Chase();
  p.nMoveActivity = 10;
  Sprung s({0, 0, 0}, p, true);
  ASSERT_EQ(s.spring->UpdateTransform(0), kOk);
  CSpringControl::SetPlay(true);
  // The ratios are percentages: 100 x 0.01 = 1, so ks = 30, kd = 3 and m = 0.01 x 2 x 100 = 2.
  const f32 ks = p.K * 100.0f * 0.01f;
  const f32 kd = p.Damp * 100.0f * 0.01f;
  const f32 m = 0.01f * p.Mass * 100.0f;
  SpringControlVec3 v(0, 0, 0), x(0, 0, 0), a(0, 0, 0);
  const SpringControlVec3 where[3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 2}};
  i32 time = 0;
  for (int step = 0; step < 3; ++step) {
    // The time gaps are 1, 2 and 3, which gives times 1, 3 and 6.
    const i32 next = time + 1 + step;
    // Step length = gap x nMoveActivity / 100, so 0.1, 0.2 and 0.3 here.
    const f32 dt = static_cast<f32>((next - time) * p.nMoveActivity) / 100.0f;
    time = next;
    s.MoveTo(where[step]);
    // Velocity takes the previous acceleration first. The position then uses the new velocity plus
    // a dt squared / 2, and only then is the new acceleration worked out from where the spatial
    // now is.
    v = v + a * dt;
    x = x + v * dt + SpringControlVec3(a.x * dt * dt / 2.0f, a.y * dt * dt / 2.0f, a.z * dt * dt / 2.0f);
    const SpringControlVec3 d = where[step] - x;
    // Step 0: v = x = 0 and d = (1, 0, 0), so a = (30 x 1) / 2 = 15 along X, and gravity brings it
    // to (15, 0, -2). Step 1 (dt 0.2) then gives v = (3, 0, -0.4).
    a = (d * ks - v * kd) * (1.0f / m);
    a.z -= p.Gravity;
    ASSERT_EQ(s.spring->UpdateTransform(time), kOk);
    SCOPED_TRACE(step);
    test::ExpectNear(s.spring->GetVelocity(), v);
    test::ExpectNear(s.spring->GetTarget(), x);
    test::ExpectNear(s.spring->GetAcceleration(), a);
    test::ExpectNear(s.spring->GetLocal().Translate, x);  // the parent sits at the origin
    test::ExpectNear(s.Position(), x);
  }
}

// With the target at the origin and the spatial jumping to (10, 0, 0), the stepped target is
// pulled onto the sphere of radius 2 around the spatial, at (8, 0, 0).
TEST_F(SpringControlTest, APointBeyondMaxLengthLandsOnTheSphere) {
  CSpringControl::Parameters p = Chase();
  p.MaxLength = 2.0f;
  Sprung s({0, 0, 0}, p);
  ASSERT_EQ(s.spring->UpdateTransform(0), kOk);
  CSpringControl::SetPlay(true);
  s.MoveTo({10, 0, 0});
  ASSERT_EQ(s.spring->UpdateTransform(10), kOk);
  EXPECT_NEAR((SpringControlVec3(10, 0, 0) - s.spring->GetTarget()).Length(), 2.0f, 1e-5f);
  test::ExpectNear(s.spring->GetTarget(), {8, 0, 0});

  // A MaxLength of 0 with the point on the spatial: nothing to clamp along,
  // no division by 0.
  p.MaxLength = 0.0f;
  Sprung still({3, 0, 0}, p);
  // Play is still on from above, so the reset at time 0 answers kDone rather than the kOk that
  // Play off gives.
  ASSERT_EQ(still.spring->UpdateTransform(0), kDone);  // playing: the reset, then no time passed
  ASSERT_EQ(still.spring->UpdateTransform(10), kOk);
  EXPECT_TRUE(IsFinite(still.spring->GetTarget()));
  EXPECT_TRUE(IsFinite(still.spring->GetAcceleration()));
  test::ExpectNear(still.spring->GetTarget(), {3, 0, 0});
}

// nMoveActivity 0 makes every step length 0. Target and velocity never leave the origin, but the
// acceleration is still recomputed on each evaluation.
TEST_F(SpringControlTest, NoMoveActivityFreezesTheState) {
  CSpringControl::Parameters p = Chase();
  p.nMoveActivity = 0;
  Sprung s({0, 0, 0}, p);
  ASSERT_EQ(s.spring->UpdateTransform(0), kOk);
  CSpringControl::SetPlay(true);
  s.MoveTo({1, 0, 0});
  for (i32 t : {10, 20, 30}) {
    ASSERT_EQ(s.spring->UpdateTransform(t), kOk);
    EXPECT_EQ(s.spring->StepLength(), 0.0f);
    test::ExpectNear(s.spring->GetTarget(), {0, 0, 0});
    test::ExpectNear(s.spring->GetVelocity(), {0, 0, 0});
  }
  // The forces are still worked out from where the spatial went.
  test::ExpectNear(s.spring->GetAcceleration(), {30.0f / 2.0f, 0, -2.0f});
}

// A gap of 2e9 times nMoveActivity 100 is 2e11, far beyond the i32 range, so only a 64-bit product
// keeps the step length at 2e11 / 100 = 2e9.
TEST_F(SpringControlTest, TheStepLengthIsMultipliedIn64Bits) {
  CSpringControl::Parameters p = Chase();
  p.nMoveActivity = 100;
  Sprung s({0, 0, 0}, p);
  ASSERT_EQ(s.spring->UpdateTransform(0), kOk);
  CSpringControl::SetPlay(true);
  ASSERT_EQ(s.spring->UpdateTransform(2000000000), kOk);
  EXPECT_EQ(s.spring->GetTimeInterval(), 2000000000);
  EXPECT_EQ(s.spring->StepLength(), 2000000000.0f);
}

// A bone one unit along X from its parent, with the angle model.
CSpringControl::Parameters Swing(f32 gravity) {
  // Angle model with MaxSpeed 1 and nMoveActivity 100, so each step length equals its time gap.
  CSpringControl::Parameters p = Chase();
  p.SpringType = CSpringControl::ST_Angle;
  p.Gravity = gravity;
  p.MaxSpeed = 1.0f;
  p.nMoveActivity = 100;
  return p;
}

// Without gravity and with the spatial unmoved there is no force, so over ten steps the bone keeps
// its position and its rotation stays the identity.
TEST_F(SpringControlTest, ABoneAtRestStaysAtRestWithoutGravity) {
  Sprung s({1, 0, 0}, Swing(0.0f), true);
  ASSERT_EQ(s.spring->UpdateTransform(0), kOk);
  CSpringControl::SetPlay(true);
  for (i32 t = 10; t <= 100; t += 10) {
    ASSERT_EQ(s.spring->UpdateTransform(t), kOk);
    test::ExpectNear(s.Position(), {1, 0, 0});
    test::ExpectSameRotation(s.spring->GetLocal().Rotate, kQuaternionIdentity);
  }
}

// With gravity 1 and mass 2 the reset already turns the bone; the rest direction (1, 0, -2) / sqrt
// 5 is about (0.447, 0, -0.894).
TEST_F(SpringControlTest, WithGravityABoneSagsTowardMinusZ) {
  Sprung s({1, 0, 0}, Swing(1.0f), true);
  ASSERT_EQ(s.spring->UpdateTransform(0), kOk);
  // The rest pose turns the bone from X toward (1, 0, -g m) = (1, 0, -2).
  const SpringControlVec3 rest = s.Position();
  // The turn keeps the bone's length of 1 from the parent.
  EXPECT_NEAR(rest.Length(), 1.0f, 1e-5f);
  EXPECT_LT(rest.z, -0.5f);
  test::ExpectNear(rest, SpringControlVec3(1, 0, -2) * (1.0f / std::sqrt(5.0f)));
  // The reset records the rest position as PrePos, so stepping starts from the sagged pose.
  test::ExpectNear(s.spring->GetPrePos(), rest);
  CSpringControl::SetPlay(true);
  for (i32 t = 10; t <= 200; t += 10) {
    ASSERT_EQ(s.spring->UpdateTransform(t), kOk);
    EXPECT_TRUE(IsFinite(s.Position()));
    // Every one of the twenty steps keeps the bone below its parent's height.
    EXPECT_LT(s.Position().z, 0.0f);
  }
}

// Angle springs with no parent, at the origin and on each axis, are dragged along X each step;
// position, velocity and rotation must stay finite.
TEST_F(SpringControlTest, AnAngleSpringWithoutAParentGivesNoNaN) {
  for (const SpringControlVec3& at : {SpringControlVec3(0, 0, 0), SpringControlVec3(1, 0, 0), SpringControlVec3(0, 0, 1)}) {
    Sprung s(at, Swing(1.0f));
    // The previous pass left Play on; it is turned off so that time 0 resets the spring rather
    // than answering kDone.
    CSpringControl::SetPlay(false);
    ASSERT_EQ(s.spring->UpdateTransform(0), kOk);
    CSpringControl::SetPlay(true);
    for (i32 t = 10; t <= 100; t += 10) {
      s.MoveTo(at + SpringControlVec3(0.1f * static_cast<f32>(t), 0, 0));
      ASSERT_EQ(s.spring->UpdateTransform(t), kOk);
      EXPECT_TRUE(IsFinite(s.Position()));
      EXPECT_TRUE(IsFinite(s.spring->GetVelocity()));
      EXPECT_TRUE(std::isfinite(s.spring->GetLocal().Rotate.w));
    }
  }
}

// A target spring adds one level to the follower's update depth, so the follower is evaluated
// after its lead.
TEST_F(SpringControlTest, TheTargetSpringOrdersTheUpdate) {
  Sprung lead({0, 0, 0});
  Sprung follower({1, 0, 0});
  i32 depth = 0;
  EXPECT_EQ(follower.spring->GetUpdateDepth(0, depth), kOk);
  EXPECT_EQ(depth, 0);
  follower.spring->SetTargetSpring(lead.spring.Get());
  EXPECT_TRUE(follower.spring->HasSubObjects());
  EXPECT_EQ(follower.spring->GetUpdateDepth(0, depth), kOk);
  EXPECT_EQ(depth, 1);

  // Copies keep the target; CopyTo of another class is refused.
  CPointer<CSpringControl> copy(new CSpringControl());
  DisplacedList displaced;
  ASSERT_EQ(follower.spring->CopyTo(copy.Get(), displaced, 0), kOk);
  EXPECT_EQ(copy->GetTargetSpring(), lead.spring.Get());
  EXPECT_EQ(copy->GetParameters().K, Chase().K);
  // Copying into a CNode, a class other than a spring, answers kErrNotFound.
  EXPECT_EQ(follower.spring->CopyTo(follower.node.Get(), displaced, 0), kErrNotFound);
  CPointer<CBase> instance;
  // This reset leaves the follower in its initial state; the instance made from it reports not
  // initial but keeps the same target.
  ASSERT_EQ(follower.spring->UpdateTransform(0), kOk);
  ASSERT_EQ(follower.spring->CreateInstance(instance), kOk);
  auto* made = DynamicCast<CSpringControl>(instance.Get());
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->IsInitial());
  EXPECT_EQ(made->GetTargetSpring(), lead.spring.Get());
  // Resolving references with no map is refused with kErrInvalidArg.
  EXPECT_EQ(follower.spring->ResolveReferences(nullptr), kErrInvalidArg);

  // A clone of both follows the copy of the lead.
  CPointer<CNode> scene = test::Placed(u"scene", {0, 0, 0});
  lead.node->SetName(u"lead");
  follower.node->SetName(u"follower");
  ASSERT_EQ(scene->AddChild(lead.node.Get()), kOk);
  ASSERT_EQ(scene->AddChild(follower.node.Get()), kOk);
  CloneMap map;
  CPointer<CBase> clone;
  // After the clone and the remap, the copied follower must point at the copied lead's spring, not
  // at the original lead.
  ASSERT_GE(scene->Clone(clone, map, 0), 0);
  ASSERT_EQ(clone->RemapAllReferences(map), kOk);
  auto* leadCopy = DynamicCast<CNode>(clone->Find(u"lead", nullptr, false, false));
  auto* followerCopy = DynamicCast<CNode>(clone->Find(u"follower", nullptr, false, false));
  ASSERT_NE(leadCopy, nullptr);
  ASSERT_NE(followerCopy, nullptr);
  auto* springCopy = DynamicCast<CSpringControl>(followerCopy->GetFirstControl());
  ASSERT_NE(springCopy, nullptr);
  EXPECT_EQ(springCopy->GetTargetSpring(), leadCopy->GetFirstControl());
}

// The saved scene holds a follower with a target and non-default ratios. It is loaded under a
// different id numbering and saved again, and both images are compared after RenumberIds so that
// only the id values may differ.
TEST_F(SpringControlTest, SavesLoadsAndSavesTheSameBytes) {
  CPointer<CNode> scene = test::Placed(u"scene", {0, 0, 0});
  Sprung lead({0, 0, 0});
  Sprung follower({1, 0, 0});
  lead.node->SetName(u"lead");
  follower.node->SetName(u"follower");
  ASSERT_EQ(scene->AddChild(lead.node.Get()), kOk);
  ASSERT_EQ(scene->AddChild(follower.node.Get()), kOk);
  follower.spring->SetTargetSpring(lead.spring.Get());
  follower.spring->SetRatios(50.0f, 60.0f, 70.0f);
  const Bytes first = test::SaveRoots({scene.Get()});
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  auto* root = DynamicCast<CNode>(stream.GetRootObject(0));
  ASSERT_NE(root, nullptr);
  auto* loaded = DynamicCast<CSpringControl>(root->Find(nullptr, &CSpringControl::StaticClassRecord(), false, false));
  ASSERT_NE(loaded, nullptr);
  auto* loadedFollower = DynamicCast<CNode>(root->Find(u"follower", nullptr, false, false));
  ASSERT_NE(loadedFollower, nullptr);
  auto* follows = DynamicCast<CSpringControl>(loadedFollower->GetFirstControl());
  ASSERT_NE(follows, nullptr);
  ASSERT_NE(follows->GetTargetSpring(), nullptr);
  // The target is restored across the load; it is checked by the name of the node that holds it.
  EXPECT_EQ(follows->GetTargetSpring()->GetObject()->GetName(), u"lead");
  EXPECT_EQ(follows->GetMassRatio(), 70.0f);
  EXPECT_EQ(follows->GetParameters().Damp, Chase().Damp);
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
  test::ExpectPrefixesFailBetweenRecords(first);
}

// A spring record of the older form `minor` (2.0x) with Weight `weight`
// and Active off in its controller part.
ByteWriter OlderSpring(u32 minor, f32 weight) {
  // The older record is written as base, dorun, controller and RTS parts, then the version pair
  // (2, minor), then the arrays the loader skips. Which arrays are written depends on the minor:
  // minor 0 adds two u32 arrays, and from minor 4 on the skipped array holds 8-byte values.
  ByteWriter w;
  test::BasePart(w, 0x10);
  test::DorunPart(w, 0);
  test::ControlFields fields;
  fields.weight = weight;
  fields.active = 0;
  test::ControlPart(w, fields);
  test::RtsControlPart(w, 2, 0);
  w.Pair(2, minor);
  if (minor < 1) w.U32(2).U32(7).U32(8).U32(1).U32(9);  // two dropped u32 arrays
  if (minor >= 4) {
    w.U32(1).U64(0x1234);  // one dropped array of 8-byte values
  } else {
    w.U32(2).U32(5).U32(6);  // one dropped u32 array
  }
  // Two parameter records: the first counts.
  w.U32(2);
  // Gravity 3, the unused float 9, nMoveActivity 25 and SpringType 1; the expectations below read
  // the last as ST_Angle.
  w.F32(3.0f).F32(4.0f).F32(5.0f).F32(6.0f).F32(7.0f).F32(8.0f).F32(9.0f).I32(25).U32(1);
  w.F32(-1).F32(-1).F32(-1).F32(-1).F32(-1).F32(-1).F32(-1).I32(-1).U32(0);
  // Spring and damp ratios are present only from minor 3, and the mass ratio only from minor 5.
  if (minor >= 3) w.F32(40.0f).F32(45.0f);
  if (minor >= 5) w.F32(55.0f);
  return w;
}

TEST_F(SpringControlTest, OlderRecordsLoad) {
  struct Row {
    u32 minor;
    f32 weight;
    bool active;
    f32 springRatio;
    f32 dampRatio;
    f32 massRatio;
  };
  // Minors 0 and 1 ignore the written weight and Active and keep 100 and true. From minor 2 the
  // weight loads as 0.5, and up to minor 4 the mass ratio also reads back as 0.5.
  const Row rows[] = {
      {0, 100.0f, true, 100.0f, 100.0f, 100.0f},  {1, 100.0f, true, 100.0f, 100.0f, 100.0f},
      {2, 0.5f, false, 100.0f, 100.0f, 0.5f},     {3, 0.5f, false, 40.0f, 45.0f, 0.5f},
      {4, 0.5f, false, 40.0f, 45.0f, 0.5f},       {5, 0.5f, false, 40.0f, 45.0f, 55.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.minor);
    // Every row writes weight 0.5; the row's weight is what the load is expected to give back.
    const Bytes image = test::SceneImage().Record("CSpringControl", OlderSpring(row.minor, 0.5f), true).Data();
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(image, stream, device), kOk);
    auto* spring = DynamicCast<CSpringControl>(stream.GetRootObject(0));
    ASSERT_NE(spring, nullptr);
    EXPECT_EQ(spring->GetWeight(), row.weight);
    EXPECT_EQ(spring->IsActive(), row.active);
    EXPECT_EQ(spring->GetSpringRatio(), row.springRatio);
    EXPECT_EQ(spring->GetDampRatio(), row.dampRatio);
    EXPECT_EQ(spring->GetMassRatio(), row.massRatio);
    EXPECT_EQ(spring->GetParameters().Gravity, 3.0f);
    EXPECT_EQ(spring->GetParameters().fNotUsed, 9.0f);
    EXPECT_EQ(spring->GetParameters().nMoveActivity, 25);
    EXPECT_EQ(spring->GetParameters().SpringType, CSpringControl::ST_Angle);
    EXPECT_EQ(spring->GetSlaveMode(), CRTSControl::SM_CURRENT_WORLD);
    EXPECT_EQ(spring->GetTargetSpring(), nullptr);
    test::ExpectPrefixesFailBetweenRecords(image);
  }
  // A record whose version pair is (2, 7), beyond the newest minor loaded above, is refused as
  // kErrNewerVersion.
  CStream refused;
  CMemoryIo device;
  ByteWriter head;
  test::BasePart(head, 0x10);
  test::DorunPart(head, 0);
  test::ControlPart(head, test::ControlFields());
  test::RtsControlPart(head, 2, 0);
  head.Pair(2, 7).U64(0);
  EXPECT_EQ(test::LoadScene(test::SceneImage().Record("CSpringControl", head, true).Data(), refused, device),
            kErrNewerVersion);
}

// A spatial at (1, 2, 3) under a parent moved to (0, 5, 0) and turned a
// quarter about Z, so that its world position (-2, 6, 3) differs from the
// parent's origin; evaluated through the transform protocol (evaluate, then
// apply into the spatial) as the transform pass does.
struct SprungUnderMovedParent {
  // The parent is both moved and turned, so the spatial's world position differs from its Local
  // translation and from the parent's origin.
  CPointer<CNode> parent = test::Placed(u"root", {0, 5, 0}, QuarterTurnZ());
  CPointer<CNode> node = test::Placed(u"bone", {1, 2, 3});
  CPointer<CSpringControl> spring{new CSpringControl()};
  // The world pose is set by hand, matching the parent, so no transform pass is needed before the
  // spring reads it.
  explicit SprungUnderMovedParent(const CSpringControl::Parameters& params) {
    EXPECT_EQ(parent->AddChild(node.Get()), kOk);
    // (1, 2, 3) turned: (-2, 1, 3); moved: (-2, 6, 3).
    CMatrix4 world;
    world.SetRotation3x3(QuarterTurnZ());
    world.SetTranslation({-2, 6, 3});
    node->SetWorld(kMatrix3Identity, QuarterTurnZ(), world);
    spring->SetParameters(params);
    EXPECT_EQ(node->AddControl(spring.Get()), kOk);
  }
  // A rotation of a half pi about Z, mapping (x, y, z) to (-y, x, z).
  static CMatrix3 QuarterTurnZ() {
    CMatrix3 m;
    m.SetRotationAxisAngle({0, 0, 1}, kHalfPi);
    return m;
  }
  // The result is applied into the node only when the evaluation succeeded, and that apply must
  // answer kOk.
  Result Frame(i32 time) {
    const Result r = spring->UpdateTransform(time);
    if (Succeeded(r)) {
      EXPECT_EQ(spring->ApplyTransform(), kOk);
    }
    return r;
  }
  // Checks the node's Local pose together with its world scale, rotation and matrix.
  bool NodeIsFinite() const {
    return IsFinitePose(node->GetLocal(), node->GetWorldScale(), node->GetWorldRotate(), node->GetWorldMatrix());
  }
};

// Whatever the stored values, the node stays finite over many frames while
// playing; the rows whose mass is 0, subnormal or not finite are off (the
// SlaveMode pose, answer 1) and the node keeps its pose, as it does for an
// unknown SpringType.
TEST_F(SpringControlTest, HostileValuesLeaveTheNodeFinite) {
  struct Row {
    const char* name;
    f32 mass;
    f32 massRatio;
    f32 maxLength;
    i32 moveActivity;
    u32 springType;
    // Rows that hold answer kDone on every frame and keep the node at Local (1, 2, 3) and world
    // (-2, 6, 3); the others step and answer kOk.
    bool holds;  // the node keeps its pose, every evaluation answers 1
  };
  const f32 nan = std::nanf("");
  const f32 inf = std::numeric_limits<f32>::infinity();
  const Row rows[] = {
      {"Mass NaN", nan, 100.0f, 100.0f, 50, CSpringControl::ST_Position, true},
      {"Mass 1e-40 (subnormal)", 1e-40f, 100.0f, 100.0f, 50, CSpringControl::ST_Position, true},
      {"Mass infinite", inf, 100.0f, 100.0f, 50, CSpringControl::ST_Position, true},
      {"Mass -infinite, angle model", -inf, 100.0f, 100.0f, 50, CSpringControl::ST_Angle, true},
      {"a subnormal mass from the ratio", 1e-30f, 1e-8f, 100.0f, 50, CSpringControl::ST_Position, true},
      {"a mass that overflows", 1e30f, 1e30f, 100.0f, 50, CSpringControl::ST_Angle, true},
      {"MaxLength NaN", 2.0f, 100.0f, nan, 50, CSpringControl::ST_Position, false},
      {"nMoveActivity 2^31-1", 2.0f, 100.0f, 100.0f, 2147483647, CSpringControl::ST_Position, false},
      {"nMoveActivity 2^31-1, angle model", 2.0f, 100.0f, 100.0f, 2147483647, CSpringControl::ST_Angle, false},
      {"nMoveActivity -2^31", 2.0f, 100.0f, 100.0f, -2147483647 - 1, CSpringControl::ST_Position, false},
      {"SpringType 7", 2.0f, 100.0f, 100.0f, 50, 7, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSpringControl::Parameters params = Chase();
    params.Mass = row.mass;
    params.MaxLength = row.maxLength;
    params.nMoveActivity = row.moveActivity;
    params.SpringType = row.springType;
    // A huge MaxSpeed keeps the speed limit from masking a value that grows without bound.
    params.MaxSpeed = 1e30f;
    SprungUnderMovedParent s(params);
    s.spring->SetRatios(100.0f, 100.0f, row.massRatio);
    CSpringControl::SetPlay(false);
    EXPECT_EQ(s.Frame(0), row.holds ? kDone : kOk);
    CSpringControl::SetPlay(true);
    // Thirty frames, 16 apart, from 16 to 480.
    for (i32 t = 16; t <= 480; t += 16) {
      SCOPED_TRACE(t);
      EXPECT_EQ(s.Frame(t), row.holds ? kDone : kOk);
      EXPECT_TRUE(s.NodeIsFinite());
      // Stops this row's frames after the first failure, so one fault is not reported thirty
      // times.
      if (!s.NodeIsFinite()) break;  // the next row
      EXPECT_TRUE(IsFinite(s.spring->GetVelocity()));
      EXPECT_TRUE(IsFinite(s.spring->GetTarget()));
      EXPECT_TRUE(IsFinite(s.spring->GetAcceleration()));
      EXPECT_TRUE(IsFinite(s.spring->GetPrePos()));
      if (row.holds) {
        EXPECT_EQ(s.node->GetLocal().Translate, SpringControlVec3(1, 2, 3));
        EXPECT_EQ(s.node->GetWorldMatrix().GetTranslation(), SpringControlVec3(-2, 6, 3));
      }
    }
  }
}

// A step that would overflow starts the spring again on its object's pose:
// with Gravity 3e38 the first step's acceleration is -3e38 along Z, and the
// next step's velocity (x 8, the step length 16 x 50 / 100) would be
// infinite, so that step resets instead: no velocity, no acceleration, the
// mass point on the object and the node where it was.
TEST_F(SpringControlTest, AStepThatWouldOverflowResetsOnTheObjectsPose) {
  // With K and Damp at 0 only gravity acts, so each step's acceleration is exactly (0, 0, -3e38).
  CSpringControl::Parameters params = Chase();
  params.K = 0.0f;
  params.Damp = 0.0f;
  params.Gravity = 3e38f;
  SprungUnderMovedParent s(params);
  ASSERT_EQ(s.Frame(0), kOk);
  CSpringControl::SetPlay(true);
  // The loop advances 32 per pass, so each pass begins just after a reset: one frame builds the
  // acceleration and the next overflows and resets.
  for (i32 t = 16; t <= 96; t += 32) {
    SCOPED_TRACE(t);
    ASSERT_EQ(s.Frame(t), kOk);
    EXPECT_EQ(s.spring->GetAcceleration(), SpringControlVec3(0, 0, -3e38f));
    EXPECT_EQ(s.spring->GetVelocity(), SpringControlVec3(0, 0, 0));
    ASSERT_EQ(s.Frame(t + 16), kOk);
    // At the next frame the velocity would be -3e38 x 8 = -2.4e39, beyond the float range, so the
    // spring resets instead of stepping.
    EXPECT_EQ(s.spring->GetAcceleration(), SpringControlVec3(0, 0, 0));
    EXPECT_EQ(s.spring->GetVelocity(), SpringControlVec3(0, 0, 0));
    // The step before put the node back on the mass point, which sat on
    // the object: through the parent's space and back, within rounding.
    test::ExpectNear(s.spring->GetTarget(), {-2, 6, 3});
    // Exact equality: the target and the node's world translation come from the same values.
    EXPECT_EQ(s.spring->GetTarget(), s.node->GetWorldMatrix().GetTranslation());
    EXPECT_EQ(s.spring->GetLastTime(), t + 16);
    test::ExpectNear(s.node->GetWorldMatrix().GetTranslation(), {-2, 6, 3});
    test::ExpectNear(s.node->GetLocal().Translate, {1, 2, 3});
  }
}

// An unknown SpringType moves nothing: the node keeps the pose the
// controllers before the spring gave it (here moved by hand), Play on or
// off; the spring's own Local, never set, does not reach it.
TEST_F(SpringControlTest, AnUnknownSpringTypeKeepsThePoseOfTheEarlierControllers) {
  // An unknown SpringType 7: each row moves the node by hand, and the spring must answer kDone and
  // leave that pose untouched.
  CSpringControl::Parameters params = Chase();
  params.SpringType = 7;
  SprungUnderMovedParent s(params);
  struct Row {
    bool play;
    i32 time;
  };
  // The times include a repeat of 56, a backward 20 and a second time 0 under Play off, so neither
  // reset, repeat nor reversal lets the spring move the node.
  const Row rows[] = {{false, 0}, {false, 40}, {true, 56}, {true, 56}, {true, 20}, {false, 0}, {true, 100}};
  f32 x = 1.0f;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    CSpringControl::SetPlay(row.play);
    // x grows on every row, so each row checks a pose that no earlier row left behind.
    x += 1.0f;
    CRtsTransform local = s.node->GetLocal();
    local.Translate = SpringControlVec3(x, 2, 3);
    s.node->SetLocal(local);
    CMatrix4 world = s.node->GetWorldMatrix();
    world.SetTranslation({-2, 5 + x, 3});
    s.node->SetWorld(kMatrix3Identity, SprungUnderMovedParent::QuarterTurnZ(), world);
    EXPECT_EQ(s.Frame(row.time), kDone);
    EXPECT_EQ(s.node->GetLocal().Translate, SpringControlVec3(x, 2, 3));
    EXPECT_EQ(s.node->GetWorldMatrix().GetTranslation(), SpringControlVec3(-2, 5 + x, 3));
    // Even though nothing moves, LastTime still follows every time given, the backward one
    // included.
    EXPECT_EQ(s.spring->GetLastTime(), row.time);
  }
}

}  // namespace
}  // namespace KT
