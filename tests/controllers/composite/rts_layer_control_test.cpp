// The transform layer control: weights from the layers' keys, the
// constraint chains, the composition of the layers, the eased arrival at
// the next key time, the key lists kept one per child through every list
// operation and copy, and the record in its current and older forms.
#include "controllers/composite/rts_layer_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "controllers/composite/composite_test_support.h"
#include "controllers/core/keyframe_control.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/stream_test_support.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;
using test::CPoseControl;
using test::CTestSpatial;
using RtsLayerControlKey = CRTSLayerControl::CWeightKey;
using KeyList = CRTSLayerControl::KeyList;
using RtsLayerControlVec3 = CVector3<float>;

constexpr u32 kForward = CRTSLayerControl::LAYER_TYPE_FORWARD_CONSTRAINT;
constexpr u32 kBackward = CRTSLayerControl::LAYER_TYPE_BACKWARD_CONSTRAINT;
constexpr u32 kByWeight = CRTSLayerControl::LAYER_TRANSITION_WEIGHT;
constexpr u32 kByRts = CRTSLayerControl::LAYER_TRANSITION_RTS;

class RtsLayerControlTest : public ::testing::Test {
 protected:
  // Before each case the composite test classes and CRTSLayerControl are registered under their
  // record names, so that LoadScene can build the "CRTSLayerControl" and "CPoseControl" records.
  // UseTestIds(0) is called before any object is made.
  void SetUp() override {
    test::RegisterCompositeTestClasses();
    CClassFactory::Register("CRTSLayerControl", &CreateObject<CRTSLayerControl>);
    test::UseTestIds(0);
  }
};

// A keyframe controller holding one pose at every time, which records the
// times it is evaluated at.
class CPoseKeys : public CKeyframeControl {
 public:
  explicit CPoseKeys(const CRtsTransform& pose) { AddRtsKey(0, 1000.0f, pose); }
  // The time is recorded before delegating, so a case can see whether the layer control evaluated
  // this child and at which times. RtsLayerControlRig::At clears the list first, so it only ever
  // holds one update's calls.
  Result UpdateTransform(i32 time) override {
    times.push_back(time);
    return CKeyframeControl::UpdateTransform(time);
  }
  std::vector<i32> times;
};

// Starts from the identity, turns it by degrees about axis and moves it by translate. The default
// axis is z, and the angle goes through kDegreesToRadians before FromAxisAngle.
CRtsTransform Pose(RtsLayerControlVec3 translate, f32 degrees = 0.0f, RtsLayerControlVec3 axis = RtsLayerControlVec3{0.0f, 0.0f, 1.0f}) {
  CRtsTransform t = kIdentityTransform;
  t.Rotate = CQuaternion::FromAxisAngle(axis, degrees * kDegreesToRadians);
  t.Translate = translate;
  return t;
}

// Sign is compared exactly; Scale, Translate, Rotate and Stretch are compared within 1e-5 per
// component. Quaternions are compared component by component, so q and -q, which are the same
// turn, count as different.
void RtsLayerControlExpectNear(const CRtsTransform& actual, const CRtsTransform& expected, const std::string& what) {
  constexpr f32 kTolerance = 1e-5f;
  EXPECT_EQ(actual.Sign, expected.Sign) << what;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(actual.Scale[i], expected.Scale[i], kTolerance) << what << ", scale " << i;
    EXPECT_NEAR(actual.Translate[i], expected.Translate[i], kTolerance) << what << ", translation " << i;
  }
  // The actual and expected quaternions sit in rows 0 and 1 of one array, so a single loop checks
  // all four components of both Rotate and Stretch.
  const f32 rotate[2][4] = {{actual.Rotate.x, actual.Rotate.y, actual.Rotate.z, actual.Rotate.w},
                            {expected.Rotate.x, expected.Rotate.y, expected.Rotate.z, expected.Rotate.w}};
  const f32 stretch[2][4] = {{actual.Stretch.x, actual.Stretch.y, actual.Stretch.z, actual.Stretch.w},
                             {expected.Stretch.x, expected.Stretch.y, expected.Stretch.z, expected.Stretch.w}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(rotate[0][i], rotate[1][i], kTolerance) << what << ", rotation " << i;
    EXPECT_NEAR(stretch[0][i], stretch[1][i], kTolerance) << what << ", stretch " << i;
  }
}

// A spatial driven by a layer control over one child per pose.
struct RtsLayerControlRig {
  // The spatial the control is bound to. An unbound control returns kErrInvalidArg from
  // UpdateTransform, as WithoutChildrenOrObjectOrActivity shows.
  CPointer<CTestSpatial> spatial{new CTestSpatial()};
  CPointer<CRTSLayerControl> layers{new CRTSLayerControl()};
  // kids[i] is the child at index i, so it lines up with key list i of the control.
  std::vector<CPointer<CPoseKeys>> kids;

  // The control is bound first and one CPoseKeys child is added per pose; only then is key list i
  // set for each of the first keys.size() children. SetWeightKeys refuses an index past the
  // children with kErrOutOfRange, so this order is needed. Children beyond keys.size() keep the
  // empty list that AddChild gives them, and a layer without keys weighs 0.
  RtsLayerControlRig(const std::vector<CRtsTransform>& poses, const std::vector<KeyList>& keys, u32 type = kForward,
      u32 transition = kByWeight) {
    EXPECT_EQ(spatial->AddControl(layers.Get()), kOk);
    for (const CRtsTransform& pose : poses) {
      kids.emplace_back(new CPoseKeys(pose));
      EXPECT_EQ(layers->AddChild(kids.back().Get()), kOk);
    }
    for (u32 i = 0; i < keys.size(); ++i) EXPECT_EQ(layers->SetWeightKeys(i, keys[i]), kOk);
    layers->SetLayerType(type);
    layers->SetLayerTransition(transition);
  }
  // Every child's recorded times are cleared first, so afterwards each list holds only this
  // update's calls. The reference returned is the control's Local, which changes with its next
  // update.
  const CRtsTransform& At(i32 time) {
    for (auto& kid : kids) kid->times.clear();
    EXPECT_EQ(layers->UpdateTransform(time), kOk) << "at " << time;
    return layers->GetLocal();
  }
};

// --- evaluation ---------------------------------------------------------------------------------

TEST_F(RtsLayerControlTest, TheWeightedLayersComposeAsTheExamplesSay) {
  // At full weight every field must come through, including a non-unit Scale and a turn about an
  // axis that is not a coordinate axis.
  CRtsTransform full = Pose({1.0f, 2.0f, 3.0f}, 30.0f, RtsLayerControlVec3{1.0f, 1.0f, 0.0f});
  full.Scale = {2.0f, 3.0f, 4.0f};
  CRtsTransform mirrored = kIdentityTransform;
  // Sign -1 with Scale 3 at weight 0.5: the blend starts from an identity that carries Sign -1.
  // Scale goes 1 + 0.5 × (3 - 1) = 2 and Sign stays -1, which is mirroredHalf.
  mirrored.Sign = -1.0f;
  mirrored.Scale = {3.0f, 3.0f, 3.0f};
  CRtsTransform mirroredHalf = kIdentityTransform;
  mirroredHalf.Sign = -1.0f;
  mirroredHalf.Scale = {2.0f, 2.0f, 2.0f};
  struct Case {
    const char* name;
    std::vector<CRtsTransform> poses;
    std::vector<KeyList> keys;
    u32 type;
    i32 time;
    CRtsTransform expected;
    std::vector<bool> evaluated;
  };
  // Worked values: weight 0.5 on a move of 2 and a turn of 90 degrees gives 1 and 45. With keys at
  // 500 (0.25) and 1000 (0.75) on a move of 2, time 0 gives 0.25 × 2 = 0.5 and time 2000 gives
  // 0.75 × 2 = 1.5. In the chain cases the last vector lists which children ran: a silenced
  // layer's child is not evaluated at all.
  const Case cases[] = {
      {"one key of weight 1: the child's transform", {full}, {{RtsLayerControlKey(0, 1.0f)}}, kForward, 300, full, {true}},
      {"weight 0.5: half the move, half the turn",
       {Pose({2.0f, 0.0f, 0.0f}, 90.0f)}, {{RtsLayerControlKey(0, 0.5f)}}, kForward, 0, Pose({1.0f, 0.0f, 0.0f}, 45.0f), {true}},
      {"forward chain: a constraint of 0 silences the later layer",
       {Pose({1.0f, 0.0f, 0.0f}), Pose({0.0f, 5.0f, 0.0f})}, {{RtsLayerControlKey(0, 1.0f, 0.0f)}, {RtsLayerControlKey(0, 1.0f, 1.0f)}}, kForward, 0,
       Pose({1.0f, 0.0f, 0.0f}), {true, false}},
      {"backward chain: a constraint of 0 silences the earlier layer",
       {Pose({1.0f, 0.0f, 0.0f}), Pose({0.0f, 5.0f, 0.0f})}, {{RtsLayerControlKey(0, 1.0f, 1.0f)}, {RtsLayerControlKey(0, 1.0f, 0.0f)}}, kBackward, 0,
       Pose({0.0f, 5.0f, 0.0f}), {false, true}},
      {"forward chain ignores the constraints of later layers",
       {Pose({1.0f, 0.0f, 0.0f}), Pose({0.0f, 5.0f, 0.0f})}, {{RtsLayerControlKey(0, 1.0f, 1.0f)}, {RtsLayerControlKey(0, 1.0f, 0.0f)}}, kForward, 0,
       Pose({1.0f, 5.0f, 0.0f}), {true, true}},
      {"a mirrored child blends from the mirrored identity", {mirrored}, {{RtsLayerControlKey(0, 0.5f)}}, kForward, 0, mirroredHalf,
       {true}},
      {"before the first key: the first key's weight",
       {Pose({2.0f, 0.0f, 0.0f})}, {{RtsLayerControlKey(500, 0.25f), RtsLayerControlKey(1000, 0.75f)}}, kForward, 0, Pose({0.5f, 0.0f, 0.0f}), {true}},
      {"after the last key: the last key's weight",
       {Pose({2.0f, 0.0f, 0.0f})}, {{RtsLayerControlKey(500, 0.25f), RtsLayerControlKey(1000, 0.75f)}}, kForward, 2000, Pose({1.5f, 0.0f, 0.0f}),
       {true}},
      {"a layer without keys weighs 0", {Pose({2.0f, 0.0f, 0.0f})}, {{}}, kForward, 0, kIdentityTransform, {false}},
  };
  // Each case gets a fresh rig with the default kByWeight transition; only the type varies.
  for (const Case& c : cases) {
    RtsLayerControlRig rig(c.poses, c.keys, c.type);
    RtsLayerControlExpectNear(rig.At(c.time), c.expected, c.name);
    // A child counts as evaluated when its UpdateTransform recorded any time during At.
    for (std::size_t i = 0; i < c.evaluated.size(); ++i) {
      EXPECT_EQ(!rig.kids[i]->times.empty(), c.evaluated[i]) << c.name << ", layer " << i;
    }
  }
}

// The blend toward the layers at the next key time runs over the whole
// key interval of the layer that sets it: one layer whose child moves by
// (2, 0, 0), keys (0 ms, weight 0) and (1000 ms, weight 1, linear).
TEST_F(RtsLayerControlTest, TheNextKeyIsApproachedOverItsWholeInterval) {
  struct Case {
    u32 transition;
    i32 time;
    f32 x;
  };
  // The expected x values fit this reading. By RTS, the layers at t keep key 0's weight 0 and are
  // blended toward the layers at 1000 (x = 2) by t / 1000, so 250 gives 2 × 0.25 = 0.5. By weight,
  // the weight is first interpolated, giving x = 0.5 at 250, and then blended by 0.25 toward 2:
  // 0.5 + 0.25 × 1.5 = 0.875. At 500 the same gives 1 + 0.5 × 1 = 1.5.
  const Case cases[] = {
      {kByRts, 0, 0.0f},      {kByRts, 250, 0.5f},     {kByRts, 500, 1.0f},      {kByRts, 1000, 2.0f},
      {kByWeight, 0, 0.0f},   {kByWeight, 250, 0.875f}, {kByWeight, 500, 1.5f},  {kByWeight, 1000, 2.0f},
  };
  for (const Case& c : cases) {
    // Every case builds its own rig, so nothing from an earlier time carries over.
    RtsLayerControlRig rig({Pose({2.0f, 0.0f, 0.0f})}, {{RtsLayerControlKey(0, 0.0f), RtsLayerControlKey(1000, 1.0f, 1.0f, TT_LINEAR)}}, kForward, c.transition);
    EXPECT_NEAR(rig.At(c.time).Translate.x, c.x, 1e-5f) << "transition " << c.transition << " at " << c.time;
  }
  // The next key's transition shapes the approach (at strength 50): half
  // way into an ease-in the blend has come a quarter of the way.
  RtsLayerControlRig eased({Pose({2.0f, 0.0f, 0.0f})}, {{RtsLayerControlKey(0, 0.0f), RtsLayerControlKey(1000, 1.0f, 1.0f, TT_EASE_IN)}}, kForward, kByRts);
  // With an ease-in at strength 50, the blend fraction at 500 is 0.25 instead of 0.5, so x is 2 ×
  // 0.25 = 0.5.
  EXPECT_NEAR(eased.At(500).Translate.x, 0.5f, 1e-5f);
  // Equal weights at the next key: nothing to approach, and the children
  // run at t only.
  RtsLayerControlRig steady({Pose({2.0f, 0.0f, 0.0f})}, {{RtsLayerControlKey(0, 0.5f), RtsLayerControlKey(1000, 0.5f)}}, kForward, kByRts);
  EXPECT_NEAR(steady.At(500).Translate.x, 1.0f, 1e-5f);
  // Only 500 is recorded: when the weights at t and at the next key agree, the next key time is
  // not evaluated.
  EXPECT_EQ(steady.kids[0]->times, std::vector<i32>{500});
}

TEST_F(RtsLayerControlTest, ScalesMultiplyRotationsMultiplyOnTheRightTranslationsAdd) {
  CRtsTransform a = Pose({1.0f, 0.0f, 0.0f}, 90.0f, RtsLayerControlVec3{0.0f, 0.0f, 1.0f});
  a.Scale = {2.0f, 1.0f, 1.0f};
  CRtsTransform b = Pose({0.0f, 1.0f, 0.0f}, 90.0f, RtsLayerControlVec3{1.0f, 0.0f, 0.0f});
  b.Scale = {1.0f, 3.0f, 1.0f};
  RtsLayerControlRig rig({a, b}, {{RtsLayerControlKey(0, 1.0f)}, {RtsLayerControlKey(0, 1.0f)}});
  // Both layers are at weight 1. Scales multiply per component: (2, 1, 1) × (1, 3, 1) = (2, 3, 1).
  // Rotations compose as a × b, with a on the left. Translations add plainly: (1, 0, 0) + (0, 1,
  // 0), with b's move not turned by a's 90 degrees about z.
  CRtsTransform expected = kIdentityTransform;
  expected.Scale = {2.0f, 3.0f, 1.0f};
  expected.Rotate = a.Rotate * b.Rotate;
  expected.Translate = {1.0f, 1.0f, 0.0f};
  RtsLayerControlExpectNear(rig.At(0), expected, "two full layers");
  // The world matrix follows from the composed Local.
  test::ExpectNear(rig.layers->GetWorldMatrix(), ComposeAffine(rig.layers->GetLocal()));
}

TEST_F(RtsLayerControlTest, TheChildrensStickyRangesMerge) {
  using StickyKey = CKeyframeControl::CStickyKey;
  struct Case {
    const char* name;
    std::vector<StickyKey> first;
    std::vector<StickyKey> second;
    std::vector<f32> weights;
    bool enable;
    i32 start;
    i32 end;
  };
  // The sticky range comes from the evaluated children. The ranges 0–500 and 50–800 merge to
  // 0–800, and an empty sticky list leaves the other child's range as it is. A child at weight 0
  // is not evaluated and adds nothing. With no child evaluated, the range is reported empty, with
  // start kMaxKeyTime past end 0.
  const Case cases[] = {
      {"both enabled: the union", {{0, true}, {500, false}}, {{50, true}, {800, false}}, {1.0f, 1.0f}, true, 0, 800},
      {"the first enabled range is taken", {}, {{50, true}, {800, false}}, {1.0f, 1.0f}, true, 50, 800},
      {"a disabled later range changes nothing", {{0, true}, {500, false}}, {}, {1.0f, 1.0f}, true, 0, 500},
      {"a layer of weight 0 adds nothing", {{0, true}, {500, false}}, {{50, true}, {800, false}}, {1.0f, 0.0f}, true,
       0, 500},
      {"no layer evaluated: the empty range", {{0, true}}, {{0, true}}, {0.0f, 0.0f}, false, kMaxKeyTime, 0},
  };
  for (const Case& c : cases) {
    RtsLayerControlRig rig({kIdentityTransform, kIdentityTransform}, {{RtsLayerControlKey(0, c.weights[0])}, {RtsLayerControlKey(0, c.weights[1])}});
    ASSERT_EQ(rig.kids[0]->SetStickyKeys(c.first), kOk);
    ASSERT_EQ(rig.kids[1]->SetStickyKeys(c.second), kOk);
    // Time 100 lies inside every enabled range above.
    rig.At(100);
    EXPECT_EQ(rig.layers->IsStickyEnabled(), c.enable) << c.name;
    EXPECT_EQ(rig.layers->GetStickyStart(), c.start) << c.name;
    EXPECT_EQ(rig.layers->GetStickyEnd(), c.end) << c.name;
  }
}

TEST_F(RtsLayerControlTest, ANaNWeightCountsAsNotZero) {
  // NaN == 0 is false, so the layer is not treated as weightless and its child runs once, at 0.
  RtsLayerControlRig rig({Pose({2.0f, 0.0f, 0.0f})}, {{RtsLayerControlKey(0, std::numeric_limits<f32>::quiet_NaN())}});
  rig.At(0);
  EXPECT_EQ(rig.kids[0]->times, std::vector<i32>{0});
}

// The shared search cache is only a starting point: a control evaluated
// along a path of times answers at each time what a fresh one answers.
TEST_F(RtsLayerControlTest, ResultsDoNotDependOnTheSharedSearchCache) {
  // Three layers with eased, stepped and staggered keys, so that the search for the current key in
  // each list crosses many intervals.
  const std::vector<CRtsTransform> poses = {Pose({1.0f, 0.0f, 0.0f}, 40.0f), Pose({0.0f, 2.0f, 0.0f}, 60.0f),
                                            Pose({0.0f, 0.0f, 3.0f})};
  const std::vector<KeyList> keys = {
      {RtsLayerControlKey(0, 1.0f, 1.0f), RtsLayerControlKey(300, 0.5f, 0.25f, TT_EASE_OUT), RtsLayerControlKey(900, 1.0f, 1.0f)},
      {RtsLayerControlKey(100, 0.0f), RtsLayerControlKey(400, 1.0f, 0.5f, TT_EASE_IN_OUT), RtsLayerControlKey(700, 0.2f), RtsLayerControlKey(1200, 0.8f)},
      {RtsLayerControlKey(250, 0.5f), RtsLayerControlKey(1000, 1.0f, 0.0f, TT_STEP)},
  };
  // The path runs forward, then jumps back (650 after 700, 50 after 1200), goes before every key
  // (-20) and past every key (1500). A start index cached from an earlier time is therefore
  // reached from both sides.
  const i32 path[] = {0, 100, 150, 300, 301, 700, 650, 1200, 50, 1500, 400, -20, 999, 250};
  for (u32 transition : {kByWeight, kByRts}) {
    for (u32 type : {kForward, kBackward}) {
      RtsLayerControlRig walked(poses, keys, type, transition);
      for (i32 t : path) {
        const CRtsTransform along = walked.At(t);
        RtsLayerControlRig fresh(poses, keys, type, transition);
        const CRtsTransform& once = fresh.At(t);
        // memcmp demands identical bits, not near values: the cached index may change only where
        // the search starts, never the result.
        EXPECT_EQ(std::memcmp(&along, &once, sizeof(CRtsTransform)), 0)
            << "at " << t << ", transition " << transition << ", type " << type;
      }
    }
  }
}

TEST_F(RtsLayerControlTest, ChildrenRunAtTheScaledTimeWithoutRepeat) {
  CPointer<CTestSpatial> spatial(new CTestSpatial());
  CPointer<CRTSLayerControl> layers(new CRTSLayerControl());
  CPointer<CPoseControl> pose(new CPoseControl(u"pose", 2.0f));
  ASSERT_EQ(spatial->AddControl(layers.Get()), kOk);
  ASSERT_EQ(layers->AddChild(pose.Get()), kOk);
  ASSERT_EQ(layers->SetWeightKeys(0, {RtsLayerControlKey(0, 1.0f)}), kOk);
  // Frequency 2 turns time 3000 into child time 6000. Although wrap is set and the child ends at
  // 1000, the child receives 6000 itself, not a time wrapped into 0–1000.
  layers->SetFrequency(2.0f);
  layers->SetRepeat(CControl::RT_WRAP);
  pose->endTime = 1000;
  ASSERT_EQ(layers->UpdateTransform(3000), kOk);
  EXPECT_EQ(pose->times, std::vector<i32>{6000});
  // x is 2, the value the pose child was built with, at weight 1; the control's end time is the
  // child's endTime.
  EXPECT_FLOAT_EQ(layers->GetLocal().Translate.x, 2.0f);
  EXPECT_EQ(layers->GetEndTime(), 1000);

  // The objects the children read are not asked for.
  pose->times.clear();
  pose->depthValue = 4;
  i32 depth = 1;
  // The call returns kDone and leaves depth at 1, despite the child's depthValue of 4, and the
  // child records no time.
  EXPECT_EQ(layers->GetUpdateDepth(1000, depth), kDone);
  EXPECT_EQ(depth, 1);
  EXPECT_TRUE(pose->times.empty());
}

TEST_F(RtsLayerControlTest, WithoutChildrenOrObjectOrActivity) {
  CPointer<CTestSpatial> spatial(new CTestSpatial());
  CPointer<CRTSLayerControl> layers(new CRTSLayerControl());
  EXPECT_EQ(layers->UpdateTransform(0), kErrInvalidArg);  // unbound
  ASSERT_EQ(spatial->AddControl(layers.Get()), kOk);
  // With no children, Local equals the spatial's basis, so y is 5, and the end time is 0.
  spatial->SetBasis(Pose({0.0f, 5.0f, 0.0f}));
  EXPECT_EQ(layers->UpdateTransform(0), kOk);
  EXPECT_EQ(layers->GetLocal().Translate.y, 5.0f);
  EXPECT_EQ(layers->GetEndTime(), 0);
  // An inactive control reports kDone instead of kOk.
  layers->SetActive(false);
  EXPECT_EQ(layers->UpdateTransform(0), kDone);
}

TEST_F(RtsLayerControlTest, AChildsFailureIsPassedUpAndKeepsTheTransform) {
  CPointer<CTestSpatial> spatial(new CTestSpatial());
  CPointer<CRTSLayerControl> layers(new CRTSLayerControl());
  CPointer<CPoseControl> pose(new CPoseControl(u"pose", 2.0f));
  ASSERT_EQ(spatial->AddControl(layers.Get()), kOk);
  ASSERT_EQ(layers->AddChild(pose.Get()), kOk);
  // Keys rise from weight 0 to 1 over 0–1000 ms, so the update at 500 leaves a partial x that the
  // failing update must keep.
  ASSERT_EQ(layers->SetWeightKeys(0, {RtsLayerControlKey(0, 0.0f), RtsLayerControlKey(1000, 1.0f)}), kOk);
  ASSERT_EQ(layers->UpdateTransform(500), kOk);
  const f32 before = layers->GetLocal().Translate.x;
  // The child's error comes back from UpdateTransform unchanged, and Local stays as it was at 500.
  pose->updateResult = kErrOutOfRange;
  EXPECT_EQ(layers->UpdateTransform(750), kErrOutOfRange);
  EXPECT_EQ(layers->GetLocal().Translate.x, before);
}

// --- the key lists follow the children ----------------------------------------------------------

// The first key's weight of each list (-1 for an empty list).
std::vector<f32> FirstWeights(const CRTSLayerControl& layers) {
  std::vector<f32> weights;
  for (const KeyList& keys : layers.GetWeightKeys()) weights.push_back(keys.empty() ? -1.0f : keys[0].Weight);
  return weights;
}

TEST_F(RtsLayerControlTest, ListOperationsKeepOneKeyListPerChild) {
  // Weights 0.1, 0.2 and 0.3 mark which list sits at which index as children are added, removed
  // and replaced.
  RtsLayerControlRig rig({kIdentityTransform, kIdentityTransform, kIdentityTransform},
          {{RtsLayerControlKey(0, 0.1f)}, {RtsLayerControlKey(0, 0.2f)}, {RtsLayerControlKey(0, 0.3f)}});
  CPointer<CPoseKeys> added(new CPoseKeys(kIdentityTransform));
  CPointer<CPoseKeys> replacement(new CPoseKeys(kIdentityTransform));

  // A new child gets an empty list at the end, shown as -1.
  ASSERT_EQ(rig.layers->AddChild(added.Get()), kOk);
  EXPECT_EQ(FirstWeights(*rig.layers), (std::vector<f32>{0.1f, 0.2f, 0.3f, -1.0f}));
  EXPECT_EQ(rig.layers->AddChild(rig.kids[0].Get()), kErrNotFound);  // held already: nothing changes
  // A null child is refused and no list is added, so the count stays 4.
  EXPECT_EQ(rig.layers->AddChild(nullptr), kErrInvalidArg);
  EXPECT_EQ(rig.layers->GetWeightKeys().size(), 4u);

  // Removing the child at index 1 removes list 1 with it, so 0.3 moves up to index 1.
  ASSERT_EQ(rig.layers->RemoveChild(rig.kids[1].Get()), kOk);
  EXPECT_EQ(FirstWeights(*rig.layers), (std::vector<f32>{0.1f, 0.3f, -1.0f}));
  // That child is no longer held, so removing it again fails with kErrInvalidArg.
  EXPECT_EQ(rig.layers->RemoveChild(rig.kids[1].Get()), kErrInvalidArg);
  EXPECT_EQ(rig.layers->GetWeightKeys().size(), 3u);

  // Replacing a child in place keeps the key list of its slot.
  ASSERT_EQ(rig.layers->SetChild(0, replacement.Get()), kOk);
  EXPECT_EQ(FirstWeights(*rig.layers), (std::vector<f32>{0.1f, 0.3f, -1.0f}));

  // Index 3 is past the three remaining children.
  EXPECT_EQ(rig.layers->SetWeightKeys(3, {RtsLayerControlKey(0, 1.0f)}), kErrOutOfRange);
  // Removing all children empties the key lists as well.
  ASSERT_EQ(rig.layers->RemoveAllChildren(), kOk);
  EXPECT_TRUE(rig.layers->GetWeightKeys().empty());
  EXPECT_EQ(rig.layers->GetChildCount(), 0u);
}

// CopyTo moves the children to the target; their key lists go with them,
// so that the source still saves a record that matches its size.
TEST_F(RtsLayerControlTest, CopyToMovesTheKeyListsWithTheChildren) {
  // The source holds two children with lists (0.1) and (0.2, 0.4), and is set to backward and by
  // RTS.
  RtsLayerControlRig source({kIdentityTransform, kIdentityTransform}, {{RtsLayerControlKey(0, 0.1f)}, {RtsLayerControlKey(0, 0.2f), RtsLayerControlKey(500, 0.4f)}}, kBackward,
             kByRts);
  CPointer<CTestSpatial> other(new CTestSpatial());
  CPointer<CRTSLayerControl> target(new CRTSLayerControl());
  // The target already holds one child keyed at 0.9, which the copy must displace.
  CPointer<CPoseKeys> former(new CPoseKeys(kIdentityTransform));
  ASSERT_EQ(other->AddControl(target.Get()), kOk);
  ASSERT_EQ(target->AddChild(former.Get()), kOk);
  ASSERT_EQ(target->SetWeightKeys(0, {RtsLayerControlKey(0, 0.9f)}), kOk);

  DisplacedList displaced;
  // After CopyTo the target holds the source's two children with their lists and takes over the
  // type and transition. Its former child goes into displaced, and the source is left with no
  // children and no lists.
  ASSERT_EQ(source.layers->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetChildCount(), 2u);
  EXPECT_EQ(FirstWeights(*target), (std::vector<f32>{0.1f, 0.2f}));
  EXPECT_EQ(target->GetWeightKeys()[1].size(), 2u);
  EXPECT_EQ(target->GetLayerType(), kBackward);
  EXPECT_EQ(target->GetLayerTransition(), kByRts);
  EXPECT_EQ(displaced.size(), 1u);
  EXPECT_EQ(source.layers->GetChildCount(), 0u);
  EXPECT_TRUE(source.layers->GetWeightKeys().empty());

  // Both sides save what they measure, and load back.
  for (CRTSLayerControl* control : {source.layers.Get(), target.Get()}) {
    const Bytes saved = test::SaveObjectRecord(*control);
    EXPECT_EQ(saved.size(), control->GetSaveSize());
  }
  // A scene holding the emptied source still loads.
  const Bytes file = test::SaveRoots({source.spatial.Get()});
  CStream stream;
  CMemoryIo device;
  EXPECT_EQ(test::LoadScene(file, stream, device), kOk);

  DisplacedList none;
  CPointer<CRTSSwitcherControl> switcher(new CRTSSwitcherControl());
  // Another control class and null are refused with kErrNotFound. Copying onto itself succeeds and
  // leaves both lists in place.
  EXPECT_EQ(target->CopyTo(switcher.Get(), none, 0), kErrNotFound);
  EXPECT_EQ(target->CopyTo(nullptr, none, 0), kErrNotFound);
  EXPECT_EQ(target->CopyTo(target.Get(), none, 0), kOk);
  EXPECT_EQ(target->GetWeightKeys().size(), 2u);
}

TEST_F(RtsLayerControlTest, CloneKeepsOneKeyListPerChild) {
  // Layer 0 is fixed at 0.5, while layer 1 rises from 0 to 1 over 1000 ms.
  RtsLayerControlRig rig({Pose({1.0f, 0.0f, 0.0f}), Pose({0.0f, 2.0f, 0.0f})}, {{RtsLayerControlKey(0, 0.5f)}, {RtsLayerControlKey(0, 0.0f), RtsLayerControlKey(1000, 1.0f)}});
  CloneMap map;
  CPointer<CBase> out;
  // Cloning the spatial clones its layer control and the control's children with it.
  ASSERT_EQ(CloneObject(out, map, rig.spatial.Get(), 0), kOk);
  auto* spatial = DynamicCast<CTestSpatial>(out.Get());
  ASSERT_NE(spatial, nullptr);
  auto* layers = DynamicCast<CRTSLayerControl>(spatial->GetFirstControl());
  ASSERT_NE(layers, nullptr);
  ASSERT_EQ(layers->GetChildCount(), 2u);
  EXPECT_EQ(layers->GetWeightKeys().size(), 2u);
  EXPECT_EQ(FirstWeights(*layers), FirstWeights(*rig.layers));
  EXPECT_EQ(layers->GetSaveSize(), rig.layers->GetSaveSize());
  // The clone must evaluate at 400 to what rig gives at 400.
  ASSERT_EQ(layers->UpdateTransform(400), kOk);
  RtsLayerControlExpectNear(layers->GetLocal(), rig.At(400), "the clone at 400");
}

// --- records ------------------------------------------------------------------------------------

TEST_F(RtsLayerControlTest, RecordLayoutAndSize) {
  // Two children: list 0 holds one key (time 0, weight 0.5, constraint 0.25) and list 1 is empty;
  // backward, by RTS.
  RtsLayerControlRig rig({kIdentityTransform, kIdentityTransform}, {{RtsLayerControlKey(0, 0.5f, 0.25f)}, {}}, kBackward, kByRts);
  const Bytes saved = test::SaveObjectRecord(*rig.layers);
  EXPECT_EQ(saved.size(), rig.layers->GetSaveSize());
  // A key writes three pairs and 20 bytes of fields, making 44, so each Pair takes 8 bytes. The 88
  // bytes after the CRTSControl part are then: 16 for the version pair, LayerType and
  // LayerTransition; 4 + 16 for the child count and two 8-byte ids; 4 + 44 for list 0's count and
  // its key; and 4 for the empty list's count.
  EXPECT_EQ(rig.layers->GetSaveSize(), rig.layers->CRTSControl::GetSaveSize() + 16 + (4 + 16) + (4 + 44) + 4);
  ByteWriter tail;
  // Order in the record: version 2.07, child count, child ids, type, transition, then for each
  // child a key count followed by its keys.
  tail.Pair(2, 7).U32(2).U64(rig.kids[0]->GetUniqueId()).U64(rig.kids[1]->GetUniqueId());
  tail.U32(kBackward).U32(kByRts);
  // One key: a pair and the time, a pair with transition type and strength, then a pair with
  // weight and constraint. The key was built without a transition and comes out as TT_LINEAR at
  // strength 50.
  tail.U32(1).Pair(1, 0).I32(0).Pair(1, 0).U32(TT_LINEAR).F32(50.0f).Pair(1, 0).F32(0.5f).F32(0.25f);
  tail.U32(0);
  const Bytes expected = tail.Data();
  ASSERT_GE(saved.size(), expected.size());
  // Only the end of the record is compared; the bytes before it belong to the base class parts.
  EXPECT_EQ(Bytes(saved.end() - static_cast<std::ptrdiff_t>(expected.size()), saved.end()), expected);

  // A default key weighs 1, has constraint 1, and takes 44 bytes.
  const RtsLayerControlKey fill;
  EXPECT_EQ(fill.GetSaveSize(), 44u);
  EXPECT_EQ(fill.Weight, 1.0f);
  EXPECT_EQ(fill.Constraint, 1.0f);
  const CRTSLayerControl fresh;
  EXPECT_EQ(fresh.GetLayerType(), kForward);
  EXPECT_EQ(fresh.GetLayerTransition(), kByWeight);

  // Members must name the layer fields in saved order, with the key fields after LayerTransition
  // and the CRTSControl members last.
  const std::string members = test::Members(rig.layers.Get());
  for (const char* name : {"CRTSLayerControl Member", "SharedLastIndex", "LayerType", "LayerTransition", "Weight",
                           "Constraint", "CRTSControl Member"}) {
    EXPECT_NE(members.find(name), std::string::npos) << name;
  }
  EXPECT_LT(members.find("SharedLastIndex"), members.find("LayerType"));
  EXPECT_LT(members.find("LayerTransition"), members.find("Weight"));
  EXPECT_LT(members.find("Weight"), members.find("Constraint"));
  EXPECT_LT(members.find("Constraint"), members.find("TransitionType"));
  EXPECT_LT(members.find("TransitionStrength"), members.find("CRTSControl Member"));
}

TEST_F(RtsLayerControlTest, RoundTripsThroughAFile) {
  // Two layers with keys that include an ease-out at strength 70; backward, by RTS.
  RtsLayerControlRig rig({Pose({1.0f, 0.0f, 0.0f}, 30.0f), Pose({0.0f, 2.0f, 0.0f})},
          {{RtsLayerControlKey(0, 1.0f, 0.5f), RtsLayerControlKey(700, 0.25f, 1.0f, TT_EASE_OUT, 70.0f)}, {RtsLayerControlKey(100, 0.0f), RtsLayerControlKey(900, 1.0f)}},
          kBackward, kByRts);
  const Bytes file = test::SaveRoots({rig.spatial.Get()});
  // Objects made during loading get ids from 1 onward, so both files go through RenumberIds before
  // their bytes are compared.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(file, stream, device), kOk);
  auto* spatial = DynamicCast<CTestSpatial>(stream.GetRootObject(0));
  ASSERT_NE(spatial, nullptr);
  auto* layers = DynamicCast<CRTSLayerControl>(spatial->GetFirstControl());
  ASSERT_NE(layers, nullptr);
  ASSERT_EQ(layers->GetChildCount(), 2u);
  EXPECT_EQ(layers->GetWeightKeys().size(), 2u);
  // After loading, the child lists the loaded control as its only owner.
  EXPECT_EQ(layers->GetChild(1)->GetOwners(), std::vector<CControl*>{layers});
  EXPECT_EQ(test::Members(layers), test::Members(rig.layers.Get()));
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(file));
  // Times before, on, between and past the keys must evaluate as rig does.
  for (i32 t : {0, 300, 700, 850, 1200}) {
    ASSERT_EQ(layers->UpdateTransform(t), kOk);
    RtsLayerControlExpectNear(layers->GetLocal(), rig.At(t), "loaded at " + std::to_string(t));
  }
  test::ExpectPrefixesFailBetweenRecords(file);
}

// --- older records --------------------------------------------------------------------------------

// A file whose root is a layer control (id 0x20) over children 0x21
// (x = 1) and 0x22 (x = 2), its own part `part`.
Bytes LayerFile(const ByteWriter& part) {
  // The layer's record is built part by part: the base part with id 0x20, then the Dorun, control
  // and RTS-control parts, then part. The layer's record is marked as the root.
  ByteWriter body;
  test::BasePart(body, 0x20);
  test::DorunPart(body, 0);
  test::ControlPart(body, test::ControlFields());
  test::RtsControlPart(body).Bytes(part.Data());
  test::SceneImage image;
  image.Record("CRTSLayerControl", body, true);
  image.Record("CPoseControl", test::PoseBody(0x21, 1.0f));
  image.Record("CPoseControl", test::PoseBody(0x22, 2.0f));
  return image.Data();
}

// The version pair and the two children, with 4-byte ids up to 2.02.
ByteWriter RtsLayerControlHead(u32 minor) {
  // Up to 2.02 the child ids take 4 bytes each; from 2.03 they take 8.
  ByteWriter w;
  w.Pair(2, minor).U32(2);
  if (minor <= 2) return w.U32(0x21).U32(0x22);
  return w.U64(0x21).U64(0x22);
}

ByteWriter& F32s(ByteWriter& w, const std::vector<f32>& values) {
  // Each array is a u32 count followed by its values.
  w.U32(static_cast<u32>(values.size()));
  for (f32 v : values) w.F32(v);
  return w;
}
ByteWriter& U32s(ByteWriter& w, const std::vector<u32>& values) {
  w.U32(static_cast<u32>(values.size()));
  for (u32 v : values) w.U32(v);
  return w;
}

// Up to 2.03: one track for both layers; weights[j] holds the weight of
// each layer at key j. From 2.01 an unused array and the types follow.
ByteWriter SharedTrack(u32 minor, const std::vector<std::vector<f32>>& weights, const std::vector<f32>& times,
                       const std::vector<u32>& types) {
  // First come weights.size() arrays, each holding one weight per layer, then the key times. From
  // 2.01 these are followed by the unused array {7, 7} and then the types.
  ByteWriter w = RtsLayerControlHead(minor);
  w.U32(static_cast<u32>(weights.size()));
  for (const std::vector<f32>& array : weights) F32s(w, array);
  F32s(w, times);
  if (minor >= 1) U32s(U32s(w, {7, 7}), types);
  return w;
}

// 2.04 to 2.06: a word (the mode up to 2.05, LayerType at 2.06), the
// LayerTransition from 2.05, then each layer's arrays.
struct LayerArrays {
  std::vector<f32> times;
  std::vector<f32> weights;
  std::vector<u32> types;
  std::vector<f32> constraints;  // stored at 2.06
};
ByteWriter PerLayer(u32 minor, u32 word, u32 transition, const std::vector<LayerArrays>& layers) {
  ByteWriter w = RtsLayerControlHead(minor);
  w.U32(word);
  if (minor >= 5) w.U32(transition);
  for (const LayerArrays& layer : layers) {
    F32s(w, layer.times);
    F32s(w, layer.weights);
    // {9} is an unused array between each layer's weights and its types.
    U32s(w, {9});
    U32s(w, layer.types);
    if (minor >= 6) F32s(w, layer.constraints);
  }
  return w;
}

// Times are whole milliseconds: a stored 999.9 loads as 999.
struct ExpectedKey {
  i32 time;
  f32 weight;
  f32 constraint;
  u32 type;
};

// A loaded control whose child list holds an empty slot between two
// children: the clone keeps the slot, so the last child keeps its index and
// its own key list (weights 0.25, none, 0.75).
TEST_F(RtsLayerControlTest, ACloneKeepsEachKeyListWithItsChildBesideAnEmptySlot) {
  ByteWriter part;
  // Three child ids with 0 in the middle for the empty slot; forward, by weight.
  part.Pair(2, 7).U32(3).U64(0x21).U64(0).U64(0x22).U32(kForward).U32(kByWeight);
  // List 0 holds one key of weight 0.25; list 1, written next as a count of 0, is empty; list 2
  // holds one key of weight 0.75.
  part.U32(1).Pair(1, 0).I32(0).Pair(1, 0).U32(TT_LINEAR).F32(50.0f).Pair(1, 0).F32(0.25f).F32(1.0f);
  part.U32(0);
  part.U32(1).Pair(1, 0).I32(0).Pair(1, 0).U32(TT_LINEAR).F32(50.0f).Pair(1, 0).F32(0.75f).F32(1.0f);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(LayerFile(part), stream, device), kOk);
  auto* loaded = DynamicCast<CRTSLayerControl>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->GetChildCount(), 3u);
  // The zero id loads as a null child at index 1.
  ASSERT_EQ(loaded->GetChild(1), nullptr);

  CloneMap map;
  CPointer<CBase> out;
  ASSERT_EQ(CloneObject(out, map, loaded, 0), kOk);
  auto* copy = DynamicCast<CRTSLayerControl>(out.Get());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetChildCount(), 3u);
  EXPECT_EQ(copy->GetChild(1), nullptr);
  auto* last = DynamicCast<CPoseControl>(copy->GetChild(2));
  ASSERT_NE(last, nullptr);
  // The clone made a new child at index 2, and it still carries the x of 2 from record 0x22.
  EXPECT_NE(last, loaded->GetChild(2));
  EXPECT_EQ(last->x, 2.0f);
  ASSERT_EQ(copy->GetWeightKeys().size(), 3u);
  EXPECT_TRUE(copy->GetWeightKeys()[1].empty());
  ASSERT_EQ(copy->GetWeightKeys()[2].size(), 1u);
  EXPECT_EQ(copy->GetWeightKeys()[2][0].Weight, 0.75f);
  EXPECT_EQ(test::SaveObjectRecord(*copy).size(), copy->GetSaveSize());
  EXPECT_EQ(copy->GetSaveSize(), loaded->GetSaveSize());
}

TEST_F(RtsLayerControlTest, OlderRecordsLoadWithTheirConvertedConstraints) {
  struct Case {
    const char* name;
    ByteWriter part;
    u32 type;
    u32 transition;
    std::vector<std::vector<ExpectedKey>> keys;
  };
  // Worked values: at 2.00 the weight array {1.0, 0.5} for key 0 means layer 0 weighs 1 and layer
  // 1 weighs 0.5. Without stored types every type is 0 and every constraint is 1. At 2.03 the
  // types {0, 3} go to both layers, and layer 0's constraint is 0 at time 0, where layer 1 weighs
  // 0, and 1 at 500, where it weighs 0.75.
  const Case cases[] = {
      {"2.00: 4-byte ids, no types",
       SharedTrack(0, {{1.0f, 0.5f}, {1.0f, 0.25f}}, {0.0f, 999.9f}, {}), kForward, kByRts,
       {{{0, 1.0f, 1.0f, 0}, {999, 1.0f, 1.0f, 0}}, {{0, 0.5f, 1.0f, 0}, {999, 0.25f, 1.0f, 0}}}},
      {"2.03: the base layer gives way where layer 1 weighs 0",
       SharedTrack(3, {{1.0f, 0.0f}, {1.0f, 0.75f}}, {0.0f, 500.0f}, {0, 3}), kForward, kByRts,
       {{{0, 1.0f, 0.0f, 0}, {500, 1.0f, 1.0f, 3}}, {{0, 0.0f, 1.0f, 0}, {500, 0.75f, 1.0f, 3}}}},
      {"2.04 with mode 1: backward, constraints from the weights",
       PerLayer(4, 1, 0, {{{0.0f, 500.0f}, {0.25f, 2.0f}, {0, 5}, {}}, {{100.0f}, {0.5f}, {1}, {}}}), kBackward,
       kByWeight, {{{0, 0.25f, 0.75f, 0}, {500, 2.0f, 0.0f, 5}}, {{100, 0.5f, 0.5f, 1}}}},
      {"2.05 with mode 0: layer 1 is read with the stored transition",
       PerLayer(5, 0, kByRts, {{{0.0f, 500.0f}, {1.0f, 1.0f}, {0, 0}, {}}, {{0.0f, 1000.0f}, {0.0f, 0.5f}, {0, 0}, {}}}),
       kForward, kByRts,
       {{{0, 1.0f, 0.0f, 0}, {500, 1.0f, 0.0f, 0}}, {{0, 0.0f, 1.0f, 0}, {1000, 0.5f, 1.0f, 0}}}},
      {"2.05 with mode 0 by weight: layer 1 weighs 0.25 at 500",
       PerLayer(5, 0, kByWeight,
                {{{0.0f, 500.0f}, {1.0f, 1.0f}, {0, 0}, {}}, {{0.0f, 1000.0f}, {0.0f, 0.5f}, {0, 0}, {}}}),
       kForward, kByWeight,
       {{{0, 1.0f, 0.0f, 0}, {500, 1.0f, 1.0f, 0}}, {{0, 0.0f, 1.0f, 0}, {1000, 0.5f, 1.0f, 0}}}},
      {"2.06: stored type and constraints",
       PerLayer(6, kBackward, kByRts, {{{0.0f}, {1.0f}, {2}, {0.3f}}, {{}, {}, {}, {}}}), kBackward, kByRts,
       {{{0, 1.0f, 0.3f, 2}}, {}}},
  };
  // At 2.04 with mode 1, each loaded constraint is 1 minus its key's weight, held at 0 for the
  // weight 2. At 2.05 with mode 0, layer 0 gives way at 500 by RTS, where layer 1 still holds
  // weight 0, but not by weight, where layer 1 weighs 0.25 there. At 2.06 the type and constraints
  // are taken as stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = LayerFile(c.part);
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(file, stream, device), kOk);
    auto* layers = DynamicCast<CRTSLayerControl>(stream.GetRootObject(0));
    ASSERT_NE(layers, nullptr);
    ASSERT_EQ(layers->GetChildCount(), 2u);
    EXPECT_EQ(layers->GetLayerType(), c.type);
    EXPECT_EQ(layers->GetLayerTransition(), c.transition);
    ASSERT_EQ(layers->GetWeightKeys().size(), c.keys.size());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const KeyList& loaded = layers->GetWeightKeys()[i];
      ASSERT_EQ(loaded.size(), c.keys[i].size()) << "layer " << i;
      for (std::size_t k = 0; k < loaded.size(); ++k) {
        const ExpectedKey& e = c.keys[i][k];
        EXPECT_EQ(loaded[k].Time, e.time) << "layer " << i << ", key " << k;
        EXPECT_FLOAT_EQ(loaded[k].Weight, e.weight) << "layer " << i << ", key " << k;
        EXPECT_FLOAT_EQ(loaded[k].Constraint, e.constraint) << "layer " << i << ", key " << k;
        EXPECT_EQ(loaded[k].TransitionType, e.type) << "layer " << i << ", key " << k;
        // The older forms store no strength, so every loaded key gets 50.
        EXPECT_EQ(loaded[k].TransitionStrength, 50.0f) << "layer " << i << ", key " << k;
      }
    }
    // Once linked, the children list their container.
    EXPECT_EQ(layers->GetChild(0)->GetOwners(), std::vector<CControl*>{layers});
    // Saved again in the current form, it loads to the same keys.
    const Bytes again = test::SaveLoaded(stream);
    CStream reloaded;
    CMemoryIo reloadedDevice;
    ASSERT_EQ(test::LoadScene(again, reloaded, reloadedDevice), kOk);
    EXPECT_EQ(test::Members(reloaded.GetRootObject(0)), test::Members(layers));
    test::ExpectPrefixesFailBetweenRecords(file);
  }
}

TEST_F(RtsLayerControlTest, HostileRecordsAreRefused) {
  // A control record at 2.08 is refused as newer.
  ByteWriter newer = RtsLayerControlHead(8);
  newer.U32(0).U32(0).U32(0).U32(0);
  ByteWriter newerKey = RtsLayerControlHead(7);
  // A key whose weight pair is 1.1 is refused as newer too.
  newerKey.U32(0).U32(0).U32(1).Pair(1, 0).I32(0).Pair(1, 0).U32(0).F32(50.0f).Pair(1, 1).F32(1.0f).F32(1.0f);
  newerKey.U32(0);
  ByteWriter hugeKeys = RtsLayerControlHead(7);
  // The key count 0x10000000 is far more than the rest of the file holds.
  hugeKeys.U32(0).U32(0).U32(0x10000000);
  ByteWriter hugeArrays = RtsLayerControlHead(3);
  hugeArrays.U32(0x10000000);
  struct Case {
    const char* name;
    ByteWriter part;
    Result expected;
  };
  // Counts that do not fit in the file give kErrStream. Arrays whose lengths disagree with each
  // other, or with the number of layers, give kErrNotFound.
  const Case cases[] = {
      {"newer version", newer, kErrNewerVersion},
      {"newer weight key level", newerKey, kErrNewerVersion},
      {"key count beyond the file", hugeKeys, kErrStream},
      {"weight array count beyond the file", hugeArrays, kErrStream},
      {"a weight array shorter than the layers", SharedTrack(3, {{1.0f}, {1.0f, 1.0f}}, {0.0f, 1.0f}, {0, 0}),
       kErrNotFound},
      {"fewer weight arrays than times", SharedTrack(3, {{1.0f, 1.0f}}, {0.0f, 1.0f}, {0, 0}), kErrNotFound},
      {"fewer types than times", SharedTrack(3, {{1.0f, 1.0f}, {1.0f, 1.0f}}, {0.0f, 1.0f}, {0}), kErrNotFound},
      {"a layer's weights differ in length",
       PerLayer(5, 0, 0, {{{0.0f, 1.0f}, {1.0f}, {0, 0}, {}}, {{}, {}, {}, {}}}), kErrNotFound},
      {"a layer's types differ in length",
       PerLayer(4, 0, 0, {{{0.0f}, {1.0f}, {0, 0}, {}}, {{}, {}, {}, {}}}), kErrNotFound},
      {"a layer's constraints differ in length",
       PerLayer(6, 1, 0, {{{0.0f}, {1.0f}, {0}, {}}, {{}, {}, {}, {}}}), kErrNotFound},
  };
  for (const Case& c : cases) {
    CStream stream;
    CMemoryIo device;
    // Each part is wrapped in the same file, with the two pose children.
    EXPECT_EQ(test::LoadScene(LayerFile(c.part), stream, device), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace KT
