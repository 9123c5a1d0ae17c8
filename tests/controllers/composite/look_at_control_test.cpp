// The look-at constraint: its two solvers and their limits, the fade-in and
// the blend between keys, the update depth it asks for, its references
// through clones, names and links, and every record form.
#include "controllers/composite/look_at_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "controllers/composite/constraint_test_support.h"
#include "controllers/core/transform_test_support.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/stream_test_support.h"
#include "render/lights/light_test_support.h"
#include "scene/node.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using LookAtControlVec3 = CVector3<float>;
using LookKey = CLookAtControl::CLookKey;

class LookAtControlTest : public ::testing::Test {
 protected:
  // Registering the classes lets the factory build them by name when a record is read. Each test
  // starts in test id mode 0, and the load helpers below switch to mode 1 before reading a file.
  void SetUp() override {
    test::RegisterTransformTestClasses();
    CClassFactory::Register("CLookAtControl", &CreateObject<CLookAtControl>);
    CClassFactory::Register("CNode", &CreateObject<CNode>);
    test::UseTestIds(0);
  }
};

// A turn about +Z by `angle` radians. Every target in the planar tests lies in the XY plane, so
// the expected look rotation is always such a turn.
CMatrix3 LookAtControlTurnZ(f32 angle) { return CQuaternion::FromAxisAngle({0.0f, 0.0f, 1.0f}, angle).ToMatrix3(); }

// Builds a key with UpDir +Y and the given weight, and leaves every other field as LookKey sets
// it. A null `target` gives a key with no target.
LookKey LookAtControlKey(i32 time, CSpatial* target, const LookAtControlVec3& lookDir, f32 weight = 1.0f) {
  LookKey key;
  key.Time = time;
  key.TargetObject.Set(target);
  key.LookDir = lookDir;
  key.UpDir = {0.0f, 1.0f, 0.0f};
  key.Weight = weight;
  return key;
}

// A looker at the origin with a look-at control of `keys`.
struct Looker {
  // The looker sits at the origin, so a target's position is also its direction from the looker.
  CPointer<CNode> node = test::Placed(u"looker", {0, 0, 0});
  CPointer<CLookAtControl> control{new CLookAtControl()};
  explicit Looker(std::initializer_list<LookKey> keys) {
    // The control is attached before any key is set. Without an owning object, UpdateTransform
    // answers kErrInvalidArg, as UpdateAnswers shows.
    EXPECT_EQ(node->AddControl(control.Get()), kOk);
    for (const LookKey& key : keys) EXPECT_EQ(control->EditKeys().SetKey(key), kOk);
  }
  // Runs one update at `time` and returns a reference to the control's world rotation. The
  // reference stays valid only until the next update.
  const CMatrix3& Rotate(i32 time) {
    EXPECT_EQ(control->UpdateTransform(time), kOk);
    return control->GetWorldRotate();
  }
};

// The looker turns about the basic axis toward a target 5 units away. A positive turn is clamped
// by LeftLimit and a negative one by RightLimit. For example, a target at 30° (0.5236 rad) with a
// left limit of 0.2618 turns only 0.2618, while the same left limit leaves a -30° turn untouched.
TEST_F(LookAtControlTest, TheBasicAxisTurnIsLimitedBySide) {
  const f32 thirty = 30.0f * kDegreesToRadians;
  struct Row {
    const char* name;
    f32 targetAngle;
    LookAtControlVec3 axis;
    f32 left;
    f32 right;
    f32 expected;
  };
  const Row rows[] = {
      {"unlimited", thirty, {0, 0, 1}, kTwoPi, kTwoPi, thirty},
      {"left limit on a positive turn", thirty, {0, 0, 1}, 0.2618f, kTwoPi, 0.2618f},
      {"right limit on a negative turn", -thirty, {0, 0, 1}, kTwoPi, 0.2618f, -0.2618f},
      {"left limit ignored on a negative turn", -thirty, {0, 0, 1}, 0.2618f, kTwoPi, -thirty},
      {"an axis of length 2 limits as a unit one", thirty, {0, 0, 2}, 0.2618f, kTwoPi, 0.2618f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The target lies on a circle of radius 5 at `targetAngle` from +X, so the unclamped turn is
    // exactly `targetAngle`.
    CPointer<CNode> target = test::Placed(u"target", {5 * std::cos(row.targetAngle), 5 * std::sin(row.targetAngle), 0});
    LookKey key = LookAtControlKey(0, target.Get(), {1, 0, 0});
    key.LeftLimit = row.left;
    key.RightLimit = row.right;
    Looker looker{key};
    // The axis is set after the key and before the update. The row with axis (0, 0, 2) expects the
    // same clamp as a unit axis, so the length is normalised away.
    looker.control->SetBasicAxis(row.axis);
    test::ExpectNear(looker.Rotate(0), LookAtControlTurnZ(row.expected));
  }
}

TEST_F(LookAtControlTest, ALookDirectionAlongTheBasicAxisTakesItsSideFromLookCrossUp) {
  CPointer<CNode> target = test::Placed(u"target", {5, 0, 0});
  // LookDir +Z is parallel to the Z basic axis, so no turn about that axis can aim it. The side
  // direction must come from LookDir × UpDir instead.
  Looker looker{LookAtControlKey(0, target.Get(), {0, 0, 1})};
  // The side axis LookDir x UpDir = -X turns to the target's side -Y (a
  // quarter turn about Z), then the look axis tilts onto the target.
  test::ExpectNear(looker.Rotate(0), CMatrix3(0, 1, 0, 0, 0, 1, 1, 0, 0));
}

// A target at +Y needs a quarter turn. With weight 0.5 the result is half of that, pi/4. With
// weight 0 the aim drops out entirely, and only the Offset rotation remains.
TEST_F(LookAtControlTest, WeightAndOffsetShapeTheBasicAxisRotation) {
  CPointer<CNode> target = test::Placed(u"target", {0, 5, 0});
  LookKey half = LookAtControlKey(0, target.Get(), {1, 0, 0}, 0.5f);
  Looker weighted{half};
  test::ExpectNear(weighted.Rotate(0), LookAtControlTurnZ(kHalfPi * 0.5f));
  LookKey offset = LookAtControlKey(0, target.Get(), {1, 0, 0}, 0.0f);
  offset.Offset = CQuaternion::FromAxisAngle({1, 0, 0}, 0.5f);
  Looker still{offset};
  // The offset survives at weight 0, so it is applied on top of the weighted aim rather than being
  // scaled by the weight.
  test::ExpectNear(still.Rotate(0), offset.Offset.ToMatrix3());
}

// The reference is turned 0.5 rad about Z. At weight 0 the frame's Z row keeps LookDir (+Z), while
// its Y row is taken from the reference's up row. The roll therefore follows the reference even
// when the aim does not.
TEST_F(LookAtControlTest, WithAReferenceAtWeightZeroTheZAxisStaysAndTheRollFollows) {
  CPointer<CNode> target = test::Placed(u"target", {5, 0, 0});
  CPointer<CNode> reference = test::Placed(u"reference", {0, -3, 0}, LookAtControlTurnZ(0.5f));
  LookKey key = LookAtControlKey(0, target.Get(), {0, 0, 1}, 0.0f);
  key.RefObject.Set(reference.Get());
  Looker looker{key};
  const CMatrix3& r = looker.Rotate(0);
  // Rows of the matrix are read as the frame's axes: row 2 is its Z axis and row 1 its Y axis.
  test::ExpectNear(LookAtControlVec3(r.m[2][0], r.m[2][1], r.m[2][2]), {0, 0, 1});
  const CMatrix3& up = reference->GetWorldRotate();
  test::ExpectNear(LookAtControlVec3(r.m[1][0], r.m[1][1], r.m[1][2]), {up.m[1][0], up.m[1][1], up.m[1][2]});
}

TEST_F(LookAtControlTest, WithAReferenceTheZAxisPointsAtTheTargetOrAwayFromIt) {
  CPointer<CNode> target = test::Placed(u"target", {5, 0, 0});
  CPointer<CNode> reference = test::Placed(u"reference", {0, 0, 0});
  // With LookDir +Z the Z axis points at the target at +X. With LookDir -Z it points away, to -X.
  // In both cases Y keeps the reference's up, +Y.
  for (const f32 z : {1.0f, -1.0f}) {
    SCOPED_TRACE(z);
    LookKey key = LookAtControlKey(0, target.Get(), {0, 0, z});
    key.RefObject.Set(reference.Get());
    Looker looker{key};
    const CMatrix3& r = looker.Rotate(0);
    test::ExpectNear(LookAtControlVec3(r.m[2][0], r.m[2][1], r.m[2][2]), {z, 0, 0});
    test::ExpectNear(LookAtControlVec3(r.m[1][0], r.m[1][1], r.m[1][2]), {0, 1, 0});
  }
}

TEST_F(LookAtControlTest, TheReferenceLimitTurnsTheFrameBackTowardTheForwardAxis) {
  CPointer<CNode> target = test::Placed(u"target", {5, 0, 0});
  CPointer<CNode> reference = test::Placed(u"reference", {0, 0, 0});
  LookKey key = LookAtControlKey(0, target.Get(), {0, 0, 1});
  key.RefObject.Set(reference.Get());
  key.LeftLimit = 0.5f;
  // With UpLimit 1.0 the 0.5 rad LeftLimit pulls the Z axis back from the target. With UpLimit 0
  // below, the same LeftLimit leaves Z aimed at +X.
  key.UpLimit = 1.0f;
  Looker looker{key};
  // The target lies a quarter turn from the forward axis; the frame turns
  // back about the reference's up axis until 0.5 rad remain.
  const CMatrix3& r = looker.Rotate(0);
  // This is the forward axis +Z turned 0.5 rad toward +X about +Y. The components are sin(0.5) on
  // X and cos(0.5) on Z.
  test::ExpectNear(LookAtControlVec3(r.m[2][0], r.m[2][1], r.m[2][2]), {std::sin(0.5f), 0, std::cos(0.5f)});
  key.UpLimit = 0.0f;
  Looker unlimited{key};
  const CMatrix3& u = unlimited.Rotate(0);
  test::ExpectNear(LookAtControlVec3(u.m[2][0], u.m[2][1], u.m[2][2]), {1, 0, 0});
}

// Each key makes one vector of the solve zero. atPosition puts the target on the looker. zeroLook
// has a zero LookDir. parallelUp makes the reference's up equal LookDir. referenceOnTop puts the
// target on the looker while a reference is set. None of these may produce NaN.
TEST_F(LookAtControlTest, ZeroVectorsGiveTheIdentityAndNoNaN) {
  CPointer<CNode> onTop = test::Placed(u"on top", {0, 0, 0});
  CPointer<CNode> above = test::Placed(u"above", {0, 5, 0});
  // Row 1 of this matrix is (0, 0, 1), so the reference's up axis is +Z.
  CPointer<CNode> upAlong = test::Placed(u"up along", {0, 0, 0}, CMatrix3(1, 0, 0, 0, 0, 1, 0, -1, 0));
  LookKey atPosition = LookAtControlKey(0, onTop.Get(), {1, 0, 0});
  LookKey zeroLook = LookAtControlKey(0, above.Get(), {0, 0, 0});
  LookKey parallelUp = LookAtControlKey(0, above.Get(), {0, 0, 1});
  parallelUp.RefObject.Set(upAlong.Get());  // its up axis is +Z
  LookKey referenceOnTop = LookAtControlKey(0, onTop.Get(), {0, 0, 1});
  referenceOnTop.RefObject.Set(above.Get());
  const LookKey* keys[] = {&atPosition, &zeroLook, &parallelUp, &referenceOnTop};
  for (const LookKey* key : keys) {
    Looker looker{*key};
    if (key == &parallelUp) {
      // The up axis along the look direction leaves no side axis.
      looker.control->EditKeys()[0].LookDir = {0, 0, 1};
      // Weight 0 keeps the aim out, so the degenerate side axis is the only thing under test.
      looker.control->EditKeys()[0].Weight = 0.0f;
    }
    const CMatrix3& r = looker.Rotate(0);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) ASSERT_FALSE(std::isnan(r.m[i][j]));
    }
    // For zeroLook only the absence of NaN is checked, not a particular matrix. The other three
    // keys must give the identity.
    if (key != &zeroLook) test::ExpectNear(r, kMatrix3Identity);
  }
  // A zero "Basic Axis" turns about nothing, but the tilt still aims.
  CPointer<CNode> side = test::Placed(u"side", {0, 5, 0});
  Looker tilted{LookAtControlKey(0, side.Get(), {1, 0, 0})};
  tilted.control->SetBasicAxis({0, 0, 0});
  // The target at +Y still gets its full quarter turn about Z.
  test::ExpectNear(tilted.Rotate(0), LookAtControlTurnZ(kHalfPi));
}

// The first key, at 1000, aims a quarter turn left; the second, at 2000, aims straight ahead.
// Before 1000 the control fades in from no turn, so 500 gives half of pi/2. Between the keys it
// blends, so 1500 gives pi/4. At and after 2000 it holds the last key, and at or before 0 it holds
// no turn.
TEST_F(LookAtControlTest, FadesInBeforeTheFirstKeyAndBlendsBetweenKeys) {
  CPointer<CNode> left = test::Placed(u"left", {0, 5, 0});
  CPointer<CNode> ahead = test::Placed(u"ahead", {5, 0, 0});
  LookKey second = LookAtControlKey(2000, ahead.Get(), {1, 0, 0});
  Looker looker{LookAtControlKey(1000, left.Get(), {1, 0, 0}), second};
  struct Row {
    i32 time;
    f32 angle;
  };
  for (const Row& row : {Row{-100, 0.0f}, Row{0, 0.0f}, Row{500, kHalfPi * 0.5f}, Row{1000, kHalfPi},
                         Row{1500, kHalfPi * 0.5f}, Row{2000, 0.0f}, Row{9000, 0.0f}}) {
    SCOPED_TRACE(row.time);
    test::ExpectNear(looker.Rotate(row.time), LookAtControlTurnZ(row.angle));
  }
  // A stepped transition holds the earlier key until the later one.
  looker.control->EditKeys()[1].TransitionType = TT_STEP;
  test::ExpectNear(looker.Rotate(1999), LookAtControlTurnZ(kHalfPi));
  // The end time is the time of the last key.
  EXPECT_EQ(looker.control->GetEndTime(), 2000);
}

// The node's world scale is 2 and its translation (0, 0, 7). The target at (0, 5, 7) is level with
// the looker, so the aim is +Y, a quarter turn. Only the rotation is replaced; the scale and
// translation come through unchanged.
TEST_F(LookAtControlTest, TheRotationMultipliesTheObjectsCurrentWorld) {
  CPointer<CNode> target = test::Placed(u"target", {0, 5, 7});
  Looker looker{LookAtControlKey(0, target.Get(), {1, 0, 0})};
  CMatrix4 world;
  world.SetTranslation({0, 0, 7});
  // This sets the node's world scale, rotation and matrix before the control runs, standing in for
  // what earlier updates would have left.
  looker.node->SetWorld(CMatrix3::Diagonal({2, 2, 2}), kMatrix3Identity, world);
  ASSERT_EQ(looker.control->UpdateTransform(0), kOk);
  test::ExpectNear(looker.control->GetWorldRotate(), LookAtControlTurnZ(kHalfPi));
  test::ExpectNear(looker.control->GetWorldMatrix().GetRotation3x3(), LookAtControlTurnZ(kHalfPi));
  test::ExpectNear(looker.control->GetWorldMatrix().GetTranslation(), {0, 0, 7});
  test::ExpectNear(looker.control->GetWorldScale(), CMatrix3::Diagonal({2, 2, 2}));
}

// These are the update's answers: kErrInvalidArg with no owner, kErrNotFound when the owner is not
// a spatial, and kDone with no keys or when inactive. A key with a null target yields the
// identity.
TEST_F(LookAtControlTest, UpdateAnswers) {
  CPointer<CLookAtControl> loose(new CLookAtControl());
  EXPECT_EQ(loose->GetSlaveMode(), u32{CRTSControl::SM_CURRENT_WORLD});
  EXPECT_EQ(loose->UpdateTransform(0), kErrInvalidArg);
  CPointer<test::CTestDorun> notSpatial(new test::CTestDorun());
  ASSERT_EQ(notSpatial->AddControl(loose.Get()), kOk);
  EXPECT_EQ(loose->UpdateTransform(0), kErrNotFound);
  Looker empty{};
  EXPECT_EQ(empty.control->UpdateTransform(0), kDone);
  EXPECT_EQ(empty.control->GetEndTime(), 0);
  CPointer<CLookAtControl> unbound(new CLookAtControl());
  // HasSubObjects turns true as soon as a key exists, even one whose target is null.
  EXPECT_FALSE(unbound->HasSubObjects());
  ASSERT_EQ(unbound->EditKeys().SetKey(LookAtControlKey(0, nullptr, {1, 0, 0})), kOk);
  EXPECT_TRUE(unbound->HasSubObjects());
  Looker keyed{LookAtControlKey(0, nullptr, {1, 0, 0})};
  test::ExpectNear(keyed.Rotate(0), kMatrix3Identity);
  keyed.control->SetActive(false);
  EXPECT_EQ(keyed.control->UpdateTransform(0), kDone);
}

TEST_F(LookAtControlTest, TheDepthRisesAboveTheTargetsInEffectOnly) {
  // Targets at depth 0 (a root) or 2 (a grandchild); the reference deep too.
  CPointer<CNode> shallow = test::Placed(u"shallow", {1, 0, 0});
  // `grand` → `child` → `deep` gives `deep` depth 2. `shallow` stays a root at depth 0.
  CPointer<CNode> grand = test::Placed(u"grand", {0, 0, 0});
  CPointer<CNode> child = test::Placed(u"child", {0, 0, 0});
  CPointer<CNode> deep = test::Placed(u"deep", {0, 1, 0});
  ASSERT_EQ(grand->AddChild(child.Get()), kOk);
  ASSERT_EQ(child->AddChild(deep.Get()), kOk);
  // Depths are recomputed for dirty spatials, as the update driver marks them.
  for (CNode* node : {shallow.Get(), grand.Get(), child.Get(), deep.Get()}) node->SetDirty();
  // The first key's reference is `deep`, yet the depth before 1000 is 1. Only targets count toward
  // the depth, not references.
  LookKey first = LookAtControlKey(0, shallow.Get(), {1, 0, 0});
  first.RefObject.Set(deep.Get());
  Looker looker{first, LookAtControlKey(1000, shallow.Get(), {1, 0, 0}), LookAtControlKey(2000, deep.Get(), {1, 0, 0})};
  struct Row {
    i32 time;
    i32 depth;
  };
  // The depth is one more than the deepest target the blend at that time uses. Before the first
  // key and between the shallow keys, the only target is at depth 0, giving 1. From 1000 on, the
  // key at 2000, whose target is at depth 2, takes part, giving 3.
  for (const Row& row : {Row{-5, 1}, Row{500, 1}, Row{1500, 3}, Row{2500, 3}}) {
    SCOPED_TRACE(row.time);
    i32 depth = 0;
    EXPECT_EQ(looker.control->GetUpdateDepth(row.time, depth), kOk);
    EXPECT_EQ(depth, row.depth);
  }
}

// The looker is added to the scene before the mover, yet it must see the mover's position for the
// same time. The times run 0, 1000, 0, so the last update also shows that nothing stale carries
// over from the earlier one.
TEST_F(LookAtControlTest, TheSceneUpdatesALookerListedBeforeItsTargetAfterTheTarget) {
  CPointer<CNode> scene(new CNode());
  CPointer<CNode> looker = test::Placed(u"looker", {0, 0, 0});
  CPointer<CNode> mover = test::Placed(u"mover", {5, 0, 0});
  CPointer<CKeyframeControl> hold(new CKeyframeControl());
  ASSERT_EQ(hold->AddRtsKey(0, 1000.0f, kIdentityTransform), kOk);
  // The hold control runs before the look control on the looker, giving it an identity transform
  // for the look to build on.
  ASSERT_EQ(looker->AddControl(hold.Get()), kOk);
  CPointer<CLookAtControl> look(new CLookAtControl());
  ASSERT_EQ(look->EditKeys().SetKey(LookAtControlKey(0, mover.Get(), {1, 0, 0})), kOk);
  ASSERT_EQ(looker->AddControl(look.Get()), kOk);
  CRtsTransform start = kIdentityTransform;
  start.Translate = {5, 0, 0};
  CRtsTransform end = kIdentityTransform;
  end.Translate = {0, 5, 0};
  CPointer<CKeyframeControl> slide(new CKeyframeControl());
  ASSERT_EQ(slide->AddRtsKey(0, 1000.0f, start), kOk);
  ASSERT_EQ(slide->AddRtsKey(1000, 1000.0f, end), kOk);
  ASSERT_EQ(mover->AddControl(slide.Get()), kOk);
  ASSERT_EQ(scene->AddChild(looker.Get()), kOk);
  ASSERT_EQ(scene->AddChild(mover.Get()), kOk);
  for (const i32 time : {0, 1000, 0}) {
    SCOPED_TRACE(time);
    ASSERT_EQ(scene->UpdateScene(time, 0, 0.0f, true, nullptr, false), kOk);
    // The mover slides from (5, 0, 0) to (0, 5, 0), so the turn is 0 at time 0 and pi/2 at 1000.
    test::ExpectNear(looker->GetWorldRotate(), LookAtControlTurnZ(time == 1000 ? kHalfPi : 0.0f));
  }
}

// --- references ----------------------------------------------------------------------------

TEST_F(LookAtControlTest, ReferencesFollowClonesAndNamesButAreNeverCloned) {
  // The target sits inside the cloned scene and the reference does not. Cloning maps the target to
  // its copy and leaves the reference pointing at the original.
  CPointer<CNode> scene(new CNode());
  CPointer<CNode> target = test::Placed(u"target", {0, 5, 0});
  CPointer<CNode> reference = test::Placed(u"reference", {0, 0, 0});
  Looker looker{LookAtControlKey(0, target.Get(), {1, 0, 0})};
  looker.control->EditKeys()[0].RefObject.Set(reference.Get());
  ASSERT_EQ(scene->AddChild(looker.node.Get()), kOk);
  ASSERT_EQ(scene->AddChild(target.Get()), kOk);

  // Cloning the tree: the target is cloned with it, the reference is not.
  CloneMap map;
  CPointer<CBase> copy;
  ASSERT_GE(scene->Clone(copy, map, 0), 0);
  // RemapAllReferences is what swaps the copied key's target for the clone recorded in `map`.
  ASSERT_EQ(copy->RemapAllReferences(map), kOk);
  auto* copiedLooker = DynamicCast<CNode>(copy->Find(u"looker", &CNode::StaticClassRecord(), true, false));
  ASSERT_NE(copiedLooker, nullptr);
  auto* copied = DynamicCast<CLookAtControl>(copiedLooker->GetFirstControl());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetKeys()[0].TargetObject.Get(), map.at(target.Get()).Get());
  EXPECT_EQ(copied->GetKeys()[0].RefObject.Get(), reference.Get());
  EXPECT_EQ(map.count(reference.Get()), 0u);

  // Re-bound by name and class under a root; a name not found empties.
  CPointer<CNode> other(new CNode());
  CPointer<CNode> renamed = test::Placed(u"target", {0, 0, 1});
  ASSERT_EQ(other->AddChild(renamed.Get()), kOk);
  EXPECT_EQ(looker.control->ResolveReferences(nullptr), kErrInvalidArg);
  ASSERT_EQ(looker.control->ResolveReferences(other.Get()), kOk);
  EXPECT_EQ(looker.control->GetKeys()[0].TargetObject.Get(), renamed.Get());
  EXPECT_EQ(looker.control->GetKeys()[0].RefObject.Get(), nullptr);
}

// A scene of a looker aiming at a target, saved and loaded; what the caller
// keeps of it is handed to `keep`, which runs while the stream is alive.
template <typename Keep>
void LoadLookerScene(const std::vector<CBase*>& roots, Keep keep) {
  // The roots are saved, ids are switched to mode 1, and the bytes are loaded into a stream and
  // device that are local to this call. `keep` must take what it needs before they are destroyed.
  // A failed ASSERT simply returns early.
  const Bytes bytes = test::SaveRoots(roots);
  ASSERT_FALSE(bytes.empty());
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  keep(stream);
}

// This searches the tree for a node named `looker` and returns its first control. It answers null
// if there is no such node or if that control is not a look-at control.
CLookAtControl* LookAtUnder(CBase* root) {
  auto* looker = DynamicCast<CNode>(root->Find(u"looker", &CNode::StaticClassRecord(), true, false));
  return looker != nullptr ? DynamicCast<CLookAtControl>(looker->GetFirstControl()) : nullptr;
}

TEST_F(LookAtControlTest, ATargetRemovedAfterLoadingAndLetGoEmptiesTheKey) {
  CPointer<CNode> scene(new CNode());
  CPointer<CNode> target = test::Placed(u"target", {0, 5, 0});
  Looker looker{LookAtControlKey(0, target.Get(), {1, 0, 0})};
  ASSERT_EQ(scene->AddChild(looker.node.Get()), kOk);
  ASSERT_EQ(scene->AddChild(target.Get()), kOk);
  CPointer<CNode> root;
  LoadLookerScene({scene.Get()}, [&](CStream& stream) {
    root = DynamicCast<CNode>(stream.GetRootObject(0));
    ASSERT_TRUE(root);
    auto* loadedTarget = DynamicCast<CSpatial>(root->Find(u"target", nullptr, false, false));
    ASSERT_NE(loadedTarget, nullptr);
    // The loaded target is taken out of the tree while the stream still holds it. Once the stream
    // is gone, nothing keeps the target alive.
    ASSERT_EQ(root->RemoveChild(loadedTarget), kOk);
  });  // the stream, and the removed target with it, are gone
  ASSERT_TRUE(root);
  CLookAtControl* look = LookAtUnder(root.Get());
  ASSERT_NE(look, nullptr);
  // The key's target has been emptied rather than left dangling. The updates that follow must
  // still succeed with no target.
  EXPECT_EQ(look->GetKeys()[0].TargetObject.Get(), nullptr);
  for (const i32 time : {0, 40}) EXPECT_EQ(root->UpdateScene(time, 0, 0.0f, true, nullptr, false), kOk) << time;
}

TEST_F(LookAtControlTest, ATargetUnderASecondRootGoesWithThatRoot) {
  CPointer<CNode> first(new CNode());
  CPointer<CNode> second(new CNode());
  CPointer<CNode> target = test::Placed(u"target", {0, 5, 0});
  Looker looker{LookAtControlKey(0, target.Get(), {1, 0, 0})};
  ASSERT_EQ(first->AddChild(looker.node.Get()), kOk);
  ASSERT_EQ(second->AddChild(target.Get()), kOk);
  CPointer<CNode> kept;
  // The looker and its target are saved under separate roots. Only the first root is kept past the
  // stream's life.
  LoadLookerScene({first.Get(), second.Get()}, [&](CStream& stream) {
    ASSERT_EQ(stream.GetRootObjectCount(), 2u);
    kept = DynamicCast<CNode>(stream.GetRootObject(0));
    ASSERT_TRUE(kept);
    // The second root delivers the target, so the link keeps the key.
    CLookAtControl* look = LookAtUnder(kept.Get());
    ASSERT_NE(look, nullptr);
    EXPECT_NE(look->GetKeys()[0].TargetObject.Get(), nullptr);
  });  // only the first root is kept
  ASSERT_TRUE(kept);
  CLookAtControl* look = LookAtUnder(kept.Get());
  ASSERT_NE(look, nullptr);
  // The second root went with the stream and took the target with it, so the kept key's target is
  // now empty.
  EXPECT_EQ(look->GetKeys()[0].TargetObject.Get(), nullptr);
  for (const i32 time : {0, 40}) EXPECT_EQ(kept->UpdateScene(time, 0, 0.0f, true, nullptr, false), kOk) << time;
}

TEST_F(LookAtControlTest, CopiesKeepTheKeysAndTheirTargets) {
  CPointer<CNode> target = test::Placed(u"target", {0, 5, 0});
  Looker looker{LookAtControlKey(0, target.Get(), {1, 0, 0}), LookAtControlKey(100, target.Get(), {0, 1, 0})};
  looker.control->SetBasicAxis({0, 1, 0});
  CPointer<CLookAtControl> copy(new CLookAtControl());
  DisplacedList displaced;
  // CopyTo carries over the keys, their target links and the basic axis.
  ASSERT_EQ(looker.control->CopyTo(copy.Get(), displaced, 0), kOk);
  EXPECT_EQ(copy->GetKeys().Size(), 2u);
  EXPECT_EQ(copy->GetKeys()[1].TargetObject.Get(), target.Get());
  test::ExpectNear(copy->GetBasicAxis(), {0, 1, 0});
  // The copy destination must be a look-at control; copying onto a plain node answers
  // kErrNotFound.
  EXPECT_EQ(looker.control->CopyTo(target.Get(), displaced, 0), kErrNotFound);
  CPointer<CBase> instance;
  // CreateInstance makes a new control with the same keys but not attached to any object.
  ASSERT_EQ(looker.control->CreateInstance(instance), kOk);
  auto* made = DynamicCast<CLookAtControl>(instance.Get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetKeys().Size(), 2u);
  EXPECT_EQ(made->GetObject(), nullptr);
}

// --- records ---------------------------------------------------------------------------------

TEST_F(LookAtControlTest, SavesLoadsAndSavesTheSameBytes) {
  CPointer<CNode> scene(new CNode());
  scene->SetName(u"scene");
  CPointer<CNode> target = test::Placed(u"target", {0, 5, 0});
  CPointer<CNode> reference = test::Placed(u"reference", {0, 0, 1});
  Looker looker{LookAtControlKey(0, target.Get(), {1, 0, 0}), LookAtControlKey(500, target.Get(), {0, 0, 1}, 0.25f)};
  LookKey& key = looker.control->EditKeys()[1];
  key.RefObject.Set(reference.Get());
  key.Offset = CQuaternion::FromAxisAngle({0, 1, 0}, 0.3f);
  key.LeftLimit = 0.1f;
  key.DownLimit = 0.4f;
  key.TransitionType = TT_EASE_IN;
  looker.control->SetBasicAxis({0, 1, 0});
  for (CNode* child : {looker.node.Get(), target.Get(), reference.Get()}) ASSERT_EQ(scene->AddChild(child), kOk);
  // The size does not depend on what the keys hold. Both keys count 112 bytes, even though only
  // one has a reference and a changed offset.
  EXPECT_EQ(looker.control->GetSaveSize(), looker.control->CRTSControl::GetSaveSize() + 24 + 2 * 112);
  const Bytes first = test::SaveRoots({scene.Get()});
  // These are the bytes of key version 1.2 followed by LookDir (0, 0, 1) and UpDir (0, 1, 0),
  // which match only the second key. Finding them shows each key is written at version 1.2 with
  // its vectors right after the pair.
  const Bytes keyImage = ByteWriter().Pair(1, 2).F32(0).F32(0).F32(1).F32(0).F32(1).F32(0).Data();
  EXPECT_NE(std::search(first.begin(), first.end(), keyImage.begin(), keyImage.end()), first.end());

  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  // The loaded records plus the header before the first record account for every byte of the file,
  // so nothing is left unread.
  EXPECT_EQ(test::LoadedRecordBytes(stream) + test::kFirstRecordAt, first.size());
  CBase* loaded = stream.GetRootObject(0);
  EXPECT_EQ(test::Members(loaded), test::Members(scene.Get()));
  // After ids are renumbered, saving the loaded scene gives the same bytes as the first save.
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
  auto* control = DynamicCast<CLookAtControl>(
      DynamicCast<CNode>(loaded->Find(u"looker", &CNode::StaticClassRecord(), true, false))->GetFirstControl());
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetKeys()[1].RefObject->GetName(), u"reference");
  EXPECT_EQ(control->GetKeys()[0].TargetObject->GetName(), u"target");

  // The member names, spelled as stored, list the control's marker, then the key fields in record
  // order, then the basic axis, then the base control part.
  test::ExpectNamesInOrder(test::Members(looker.control.Get()),
                           {"CLookAtControl Member", "Time", "LookDir", "UpDir", "Offset", "Weight", "Left Constriant",
                            "Right Constriant", "Up Constriant", "Down Constriant", "RefObject", "TargetObject",
                            "TransitionType", "TransitionStrength", "Basic Axis", "CRTSControl Member"});
}

// --- older record forms -------------------------------------------------------------------------

constexpr u64 kLookAtControlControlId = 0x10;
// These ids link the records of the hand-built files. An id of 0 in a key stands for no object.
constexpr u64 kLookerId = 0x20;
constexpr u64 kLookAtControlTargetId = 0x30;
constexpr u64 kReferenceId = 0x40;
constexpr u64 kLookAtControlNotSpatialId = 0x50;

// The control's record up to its own version pair 2.`minor`.
ByteWriter LookAtControlHead(u32 minor, f32 frequency = 1.0f, u32 rtsMinor = 2, u32 slaveMode = 2) {
  // The transform control part carries the control's id, its owner, its own minor version, slave
  // mode and frequency. The look-at control's pair 2.`minor` follows it.
  return test::TransformControlHead(kLookAtControlControlId, kLookerId, rtsMinor, slaveMode, frequency).Pair(2, minor);
}

ByteWriter& Vec(ByteWriter& w, const LookAtControlVec3& v) { return w.F32(v.x).F32(v.y).F32(v.z); }

// A look key record of version 1.`minor`: the transition part, LookDir
// (1, 0, 0), UpDir (0, 1, 0), the offset in the version's form, Weight
// 0.5, the limits in the version's form, then both ids.
ByteWriter& KeyRecord(ByteWriter& w, u32 minor, i32 time, u64 target, u64 reference) {
  // The key begins with a time part and a transition part holding TT_EASE_OUT and strength 60,
  // then the key's own pair 1.`minor`.
  w.Pair(1, 0).I32(time).Pair(1, 0).U32(TT_EASE_OUT).F32(60).Pair(1, minor);
  Vec(Vec(w, {1, 0, 0}), {0, 1, 0});
  // Version 1.0 stores the offset as Euler angles and one limit scale. The scale becomes all four
  // limits as scale × pi, so 0.25 loads as 0.25·pi.
  if (minor == 0) {
    Vec(w, {0, 0, kHalfPi}).F32(0.5f).F32(0.25f);  // Euler angles, Weight, limit scale
  } else {
    // From version 1.1 the offset is the identity quaternion. Version 1.1 stores three limits,
    // with left and right sharing the first and up and down sharing the second. Version 1.2 stores
    // four. Any other minor writes no limits.
    w.F32(0).F32(0).F32(0).F32(1).F32(0.5f);  // Offset, Weight
    if (minor == 1) w.F32(0.1f).F32(0.2f).F32(0.3f);
    if (minor == 2) w.F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f);
  }
  return w.U64(target).U64(reference);
}

// The name of a reference's target ("-" when empty).
std::u16string NameOf(const CTargetRef<CSpatial>& ref) { return ref ? ref->GetName() : u"-"; }

// The file: the looker (a root), the control, the target and the
// reference (roots), and an object that is no spatial (a root).
Bytes LookAtControlFile(const ByteWriter& control) {
  // The looker, target, reference and non-spatial records are delivered as roots; the control
  // record is not. The control is linked to the looker by its id.
  return test::SceneImage()
      .Record("CTestSpatial", test::NamedSpatialBody(kLookerId, kLookAtControlControlId, u"looker"), true)
      .Record("CLookAtControl", control)
      .Record("CTestSpatial", test::NamedSpatialBody(kLookAtControlTargetId, 0, u"target"), true)
      .Record("CTestSpatial", test::NamedSpatialBody(kReferenceId, 0, u"reference"), true)
      .Record("CTestDorun", test::TestDorunBody(kLookAtControlNotSpatialId, 0), true)
      .Data();
}

// Loads `control` and answers the code; on success the control is in
// `out`, and every cut of the file between record boundaries fails.
Result LookAtControlLoad(const ByteWriter& control, CStream& stream, CMemoryIo& device, CLookAtControl*& out) {
  // The control's record is cut at every record boundary, and each cut must fail to load.
  return test::LoadFirstControl(LookAtControlFile(control), test::kFirstRecordAt, stream, device, out);
}

// The stored frequency divides the key times and is then reset to 1. For example, time 1000 at
// frequency 2 loads as 500. A frequency of 0 or -2 leaves the times as stored.
TEST_F(LookAtControlTest, CurrentRecordsFoldFrequencyIntoTheKeyTimes) {
  // A stored Frequency that is not finite is refused with the record, as
  // every stored number that is not finite is.
  struct Row {
    u32 minor;
    f32 frequency;
    i32 expected;
    Result load = kOk;
  };
  for (const Row& row : {Row{5, 2.0f, 500}, Row{4, 2.0f, 500}, Row{5, 1.0f, 1000}, Row{5, 0.0f, 1000},
                         Row{5, -2.0f, 1000}, Row{5, INFINITY, 0, kErrNotFound}, Row{5, NAN, 0, kErrNotFound}}) {
    SCOPED_TRACE(testing::Message() << row.minor << " at " << row.frequency);
    ByteWriter w = LookAtControlHead(row.minor, row.frequency);
    // The key count is 1, followed by one key at version 1.2 at time 1000.
    KeyRecord(w.U32(1), 2, 1000, kLookAtControlTargetId, 0);
    // Only version 2.05 stores a basic axis. At 2.04 the loaded axis is +Z.
    if (row.minor == 5) Vec(w, {0, 1, 0});
    CStream stream;
    CMemoryIo device;
    CLookAtControl* control = nullptr;
    ASSERT_EQ(LookAtControlLoad(w, stream, device, control), row.load);
    if (row.load != kOk) continue;
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->GetKeys().Size(), 1u);
    EXPECT_EQ(control->GetKeys()[0].Time, row.expected);
    EXPECT_EQ(control->GetFrequency(), 1.0f);
    test::ExpectNear(control->GetBasicAxis(), row.minor == 5 ? LookAtControlVec3{0, 1, 0} : LookAtControlVec3{0, 0, 1});
    EXPECT_EQ(NameOf(control->GetKeys()[0].TargetObject), u"target");
  }
}

TEST_F(LookAtControlTest, OlderKeyRecordsLoad) {
  ByteWriter w = LookAtControlHead(5);
  w.U32(3);
  // The three keys use versions 1.0, 1.1 and 1.2. The first stores only a target, the second only
  // a reference, and the third both.
  KeyRecord(w, 0, 0, kLookAtControlTargetId, 0);
  KeyRecord(w, 1, 10, 0, kReferenceId);
  KeyRecord(w, 2, 20, kLookAtControlTargetId, kReferenceId);
  Vec(w, {0, 0, 1});
  CStream stream;
  CMemoryIo device;
  CLookAtControl* control = nullptr;
  ASSERT_EQ(LookAtControlLoad(w, stream, device, control), kOk);
  ASSERT_EQ(control->GetKeys().Size(), 3u);
  const LookKey& v100 = control->GetKeys()[0];
  // The Euler angles (0, 0, pi/2) load as a quarter turn about Z.
  test::ExpectSameRotation(v100.Offset, CQuaternion::FromAxisAngle({0, 0, 1}, kHalfPi));
  EXPECT_EQ(v100.Weight, 0.5f);
  for (const f32 limit : {v100.LeftLimit, v100.RightLimit, v100.UpLimit, v100.DownLimit}) {
    EXPECT_FLOAT_EQ(limit, 0.25f * kPi);
  }
  EXPECT_EQ(v100.TransitionType, u32{TT_EASE_OUT});
  EXPECT_EQ(NameOf(v100.TargetObject), u"target");
  EXPECT_EQ(v100.RefObject.Get(), nullptr);
  const LookKey& v101 = control->GetKeys()[1];
  EXPECT_EQ(v101.Offset, kQuaternionIdentity);
  EXPECT_EQ(v101.LeftLimit, 0.1f);
  EXPECT_EQ(v101.RightLimit, 0.1f);
  EXPECT_EQ(v101.UpLimit, 0.2f);
  EXPECT_EQ(v101.DownLimit, 0.2f);
  EXPECT_EQ(NameOf(v101.RefObject), u"reference");
  const LookKey& v102 = control->GetKeys()[2];
  EXPECT_EQ(v102.DownLimit, 0.4f);
  EXPECT_EQ(NameOf(v102.TargetObject), u"target");
  EXPECT_EQ(NameOf(v102.RefObject), u"reference");
}

// An inline-key control record of 2.`minor` (1 to 3): two keys at 0 and
// 99.9, the first with Euler offset (0, 0, pi/2) and limit scale 0.5, the
// second with limit scale 0; the ids per key at 2.03, else in lists of
// `idCount` ids after the keys.
ByteWriter InlineRecord(u32 minor, u32 timeCount = 2, u32 idCount = 2) {
  // Inline keys store their times as floats in a list before the keys. The time 99.9 loads as 99.
  ByteWriter w = LookAtControlHead(minor);
  w.U32(timeCount).F32(0.0f);
  if (timeCount > 1) w.F32(99.9f);
  w.U32(2);
  const u64 targets[2] = {kLookAtControlTargetId, 0};
  const u64 references[2] = {0, kReferenceId};
  for (int k = 0; k < 2; ++k) {
    Vec(Vec(w, {1, 0, 0}), {0, 1, 0});
    // Per key this writes the Euler offset, 7.0, weight 0.75 and a limit scale. Scale 0.5 loads
    // every limit as 0.5·pi, while scale 0 loads them as 2·pi.
    Vec(w, {0, 0, k == 0 ? kHalfPi : 0.0f}).F32(7.0f).F32(0.75f).F32(k == 0 ? 0.5f : 0.0f);
    // Only 2.03 stores a transition type and ids inside each key. The older forms load the
    // transition as TT_LINEAR.
    if (minor == 3) w.U32(TT_STEP).U64(targets[k]).U64(references[k]);
  }
  if (minor < 3) {
    for (const u64* ids : {targets, references}) {
      w.U32(idCount);
      for (u32 k = 0; k < idCount; ++k) {
        // Version 2.02 stores 64-bit ids and 2.01 stores 32-bit ones. `idCount` can be set below
        // the key count to build a short list.
        if (minor == 2) w.U64(ids[k % 2]);
        if (minor == 1) w.U32(static_cast<u32>(ids[k % 2]));
      }
    }
    w.U32(1).U32(5).U32(0);  // the two arrays nothing reads
  }
  return w;
}

TEST_F(LookAtControlTest, InlineKeyRecordsLoadAndLinkInOrder) {
  for (const u32 minor : {1u, 2u, 3u}) {
    SCOPED_TRACE(minor);
    CStream stream;
    CMemoryIo device;
    CLookAtControl* control = nullptr;
    ASSERT_EQ(LookAtControlLoad(InlineRecord(minor), stream, device, control), kOk);
    ASSERT_EQ(control->GetKeys().Size(), 2u);
    const LookKey& first = control->GetKeys()[0];
    const LookKey& second = control->GetKeys()[1];
    EXPECT_EQ(first.Time, 0);
    EXPECT_EQ(second.Time, 99);
    test::ExpectSameRotation(first.Offset, CQuaternion::FromAxisAngle({0, 0, 1}, kHalfPi));
    EXPECT_EQ(first.Weight, 0.75f);
    EXPECT_FLOAT_EQ(first.UpLimit, 0.5f * kPi);
    EXPECT_EQ(second.LeftLimit, kTwoPi);
    EXPECT_EQ(first.TransitionType, u32{minor == 3 ? TT_STEP : TT_LINEAR});
    EXPECT_EQ(NameOf(first.TargetObject), u"target");
    EXPECT_EQ(first.RefObject.Get(), nullptr);
    EXPECT_EQ(second.TargetObject.Get(), nullptr);
    EXPECT_EQ(NameOf(second.RefObject), u"reference");
    EXPECT_EQ(control->GetSlaveMode(), u32{CRTSControl::SM_CURRENT_WORLD});
  }
}

TEST_F(LookAtControlTest, MalformedAndNewerRecordsAreRefused) {
  // Control versions 2.00 and 2.06 are both refused as newer, as is a key at version 1.03.
  ByteWriter v200 = LookAtControlHead(0);
  ByteWriter v206 = LookAtControlHead(6);
  ByteWriter newerKey = LookAtControlHead(5);
  KeyRecord(newerKey.U32(1), 3, 0, 0, 0);
  struct Case {
    const char* name;
    ByteWriter record;
    Result expected;
  };
  const Case cases[] = {
      {"2.00", v200, kErrNewerVersion},
      {"2.06", v206, kErrNewerVersion},
      {"key version 1.03", newerKey, kErrNewerVersion},
      {"fewer times than keys", InlineRecord(2, 1), kErrNotFound},
      {"short id lists at 2.02", InlineRecord(2, 2, 1), kErrNotFound},
      {"short id lists at 2.01", InlineRecord(1, 2, 0), kErrNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStream stream;
    CMemoryIo device;
    CLookAtControl* control = nullptr;
    EXPECT_EQ(LookAtControlLoad(c.record, stream, device, control), c.expected);
  }
}

TEST_F(LookAtControlTest, AnOldTransformPartForcesTheCurrentWorldSlaveMode) {
  for (const u32 rtsMinor : {0u, 1u}) {
    // A transform part at minor 0 or 1 stores slave mode 1, yet the control loads with
    // SM_CURRENT_WORLD. The record has no keys and a +Z basic axis.
    ByteWriter w = LookAtControlHead(5, 1.0f, rtsMinor, 1);
    w.U32(0);
    Vec(w, {0, 0, 1});
    CStream stream;
    CMemoryIo device;
    CLookAtControl* control = nullptr;
    ASSERT_EQ(LookAtControlLoad(w, stream, device, control), kOk);
    EXPECT_EQ(control->GetSlaveMode(), u32{CRTSControl::SM_CURRENT_WORLD});
  }
}

TEST_F(LookAtControlTest, LinkKeepsOnlySpatialsTheRootsHold) {
  ByteWriter w = LookAtControlHead(5);
  // The target id points at the non-spatial object, so the link leaves the target empty. The
  // reference id points at a spatial and is kept.
  KeyRecord(w.U32(1), 2, 0, kLookAtControlNotSpatialId, kLookAtControlTargetId);
  Vec(w, {0, 0, 1});
  CStream stream;
  CMemoryIo device;
  CLookAtControl* control = nullptr;
  ASSERT_EQ(LookAtControlLoad(w, stream, device, control), kOk);
  EXPECT_EQ(control->GetKeys()[0].TargetObject.Get(), nullptr);
  EXPECT_EQ(NameOf(control->GetKeys()[0].RefObject), u"target");

  // A target that no delivered root holds goes with the stream: the
  // reference is emptied.
  const Bytes file = test::SceneImage()
                         .Record("CTestSpatial", test::NamedSpatialBody(kLookerId, kLookAtControlControlId, u"looker"), true)
                         .Record("CLookAtControl", w)
                         .Record("CTestSpatial", test::NamedSpatialBody(kLookAtControlTargetId, 0, u"target"))
                         .Data();
  CStream alone;
  ASSERT_EQ(test::LoadScene(file, alone, device), kOk);
  auto* held = test::FirstControlOfRoot<CLookAtControl>(alone);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetKeys()[0].RefObject.Get(), nullptr);
}

}  // namespace
}  // namespace KT
