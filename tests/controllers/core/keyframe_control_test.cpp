// The keyframe transform controller: evaluation of the RTS and sticky
// tracks, the key operations, copies, and the record in its current form
// and in every older layout of parallel arrays.
#include "controllers/core/keyframe_control.h"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "controllers/core/transform_test_support.h"
#include "objectmodel/quaternion.h"
#include "objectmodel/stream_test_support.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::CTestDorun;
using test::CTestSpatial;
using test::ExpectNear;
using test::ExpectSameRotation;
using CRtsKey = CKeyframeControl::CRtsKey;
using CStickyKey = CKeyframeControl::CStickyKey;

// A quarter turn in radians. The tests halve it to get the 45-degree midpoint that interpolation
// between an identity key and a quarter-turn key should produce.
const f32 kKeyframeControlHalfPi = std::numbers::pi_v<f32> / 2.0f;

// Before every test, SetUp registers the transform test classes and selects test id setting 0, so
// each test starts from the same classes and ids. RoundTripsThroughAFile switches the setting to 1
// before it loads, and renumbers ids before it compares saves.
class KeyframeControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTransformTestClasses();
    test::UseTestIds(0);
  }
};

// A default transform with only the translation replaced. The rotation stays at its default, which
// the evaluation test expects to be kQuaternionIdentity.
CRtsTransform Translated(f32 x, f32 y, f32 z) {
  CRtsTransform t;
  t.Translate = {x, y, z};
  return t;
}

// A default transform turned by angleAboutZ radians about the z axis. Nothing else changes.
CRtsTransform Rotated(f32 angleAboutZ) {
  CRtsTransform t;
  t.Rotate = CQuaternion::FromAxisAngle({0, 0, 1}, angleAboutZ);
  return t;
}

// Uses EXPECT rather than ASSERT on SetRtsKeys. A refused key list is therefore reported, but the
// control is still returned, and the caller goes on with whatever keys were kept.
CPointer<CKeyframeControl> ControlWith(const std::vector<CRtsKey>& keys) {
  CPointer<CKeyframeControl> control(new CKeyframeControl());
  EXPECT_EQ(control->SetRtsKeys(keys), kOk);
  return control;
}

// Key times in stored order. One vector comparison checks both frame snapping and time ordering.
std::vector<i32> TimesOf(const CKeyframeControl& control) {
  std::vector<i32> times;
  for (const CRtsKey& key : control.GetRtsKeys()) times.push_back(key.Time);
  return times;
}

// --- evaluation ---------------------------------------------------------------------

// Keys at 0 (translation 0) and 1000 (translation 10), sampled before, at
// and after each key and inside, with the later key's easing.
TEST_F(KeyframeControlTest, EvaluateRtsEasesByTheLaterKey) {
  // Each case gives the transition type on the later key, the sample time and the expected x
  // translation.
  struct Case {
    u32 type;
    i32 time;
    f32 x;
  };
  // Worked numbers. Linear at 250 is 250/1000 of 10, which is 2.5. At half time, ease-in is only a
  // quarter of the way (2.5) and ease-out three quarters (7.5). Step holds the earlier value up to
  // 999 and jumps at 1000. Times before 0 or after 1000 give the end values.
  const Case cases[] = {
      {TT_LINEAR, -100, 0.0f}, {TT_LINEAR, 0, 0.0f},    {TT_LINEAR, 1, 0.01f},  {TT_LINEAR, 250, 2.5f},
      {TT_LINEAR, 999, 9.99f}, {TT_LINEAR, 1000, 10.0f}, {TT_LINEAR, 1001, 10.0f}, {TT_EASE_IN, 500, 2.5f},
      {TT_EASE_OUT, 500, 7.5f}, {TT_STEP, 999, 0.0f},     {TT_STEP, 1000, 10.0f},
  };
  // A new control is built for each case, because the later key's transition type differs per
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " at " << c.time);
    auto control = ControlWith({CRtsKey(0, Translated(0, 0, 0)), CRtsKey(1000, Translated(10, 0, 0), c.type)});
    CRtsTransform out;
    ASSERT_EQ(control->EvaluateRts(c.time, out), kOk);
    EXPECT_NEAR(out.Translate.x, c.x, 1e-5f);
    // Both keys have the default rotation, so interpolation must leave the rotation exactly at
    // identity.
    EXPECT_EQ(out.Rotate, kQuaternionIdentity);
  }
}

// At time 50, halfway from a default transform to b. Scale and translation blend linearly: scale 1
// to 3 gives 2, 1 to 5 gives 3, 1 to 9 gives 5. Rotate and Stretch move halfway along the
// rotation, a 90-degree turn giving 45 degrees about the same axis.
TEST_F(KeyframeControlTest, EachPartInterpolatesInItsOwnWay) {
  CRtsTransform a;
  CRtsTransform b = Rotated(kKeyframeControlHalfPi);
  b.Stretch = CQuaternion::FromAxisAngle({1, 0, 0}, kKeyframeControlHalfPi);
  b.Scale = {3, 5, 9};
  b.Translate = {2, 4, 6};
  auto control = ControlWith({CRtsKey(0, a), CRtsKey(100, b)});
  CRtsTransform out;
  ASSERT_EQ(control->EvaluateRts(50, out), kOk);
  // Both keys carry sign 1, so the result is exactly 1 rather than merely near it.
  EXPECT_EQ(out.Sign, 1.0f);
  ExpectNear(out.Scale, {2, 3, 5});
  ExpectNear(out.Translate, {1, 2, 3});
  ExpectSameRotation(out.Rotate, CQuaternion::FromAxisAngle({0, 0, 1}, kKeyframeControlHalfPi / 2));
  ExpectSameRotation(out.Stretch, CQuaternion::FromAxisAngle({1, 0, 0}, kKeyframeControlHalfPi / 2));
}

// A plain and a mirrored key: the interpolated sign passes through 0, and
// the scale follows its magnitude.
TEST_F(KeyframeControlTest, SignCollapsesTheScaleHalfWay) {
  CRtsTransform mirrored;
  mirrored.Sign = -1.0f;
  // The sign is blended from 1 to -1: 0.5 at 25, 0 at 50 and -0.5 at 75. The result reports sign
  // plus or minus 1, with zero counted as +1, and the scale takes the magnitude 0.5, 0 and 0.5.
  auto control = ControlWith({CRtsKey(0, CRtsTransform()), CRtsKey(100, mirrored)});
  struct Case {
    i32 time;
    f32 sign;
    f32 scale;
  };
  for (const Case& c : {Case{25, 1.0f, 0.5f}, Case{50, 1.0f, 0.0f}, Case{75, -1.0f, 0.5f}}) {
    CRtsTransform out;
    ASSERT_EQ(control->EvaluateRts(c.time, out), kOk);
    EXPECT_EQ(out.Sign, c.sign) << c.time;
    ExpectNear(out.Scale, {c.scale, c.scale, c.scale});
  }
}

// The end keys carry non-linear transition types. Those types must not affect samples at or
// outside the ends, which return the end key values exactly.
TEST_F(KeyframeControlTest, OutsideTheTrackTheEndKeysStandUnchanged) {
  CRtsTransform first = Rotated(0.3f);
  first.Scale = {0.1f, 0.2f, 0.3f};
  CRtsTransform last = Translated(1, 2, 3);
  last.Sign = -1.0f;
  last.Stretch = {0.5f, 0.5f, 0.5f, 0.5f};
  auto control = ControlWith({CRtsKey(100, first, TT_EASE_IN_OUT), CRtsKey(200, last, TT_EASE_OUT)});
  CRtsTransform out;
  // Return codes are ignored here. Only the output transform is compared, including far past the
  // end at 1 << 30.
  for (i32 t : {-1000, 99, 100}) {
    control->EvaluateRts(t, out);
    EXPECT_EQ(out, first) << t;
  }
  for (i32 t : {200, 201, 1 << 30}) {
    control->EvaluateRts(t, out);
    EXPECT_EQ(out, last) << t;
  }
  // Without keys: the identity.
  CKeyframeControl empty;
  // out is preset to a non-identity value, which shows the empty control overwrites it with
  // identity rather than leaving it untouched.
  out = last;
  EXPECT_EQ(empty.EvaluateRts(50, out), kOk);
  EXPECT_EQ(out, kIdentityTransform);
  // GetEndTime is the time of the last key, and 0 when there are no keys.
  EXPECT_EQ(empty.GetEndTime(), 0);
  EXPECT_EQ(control->GetEndTime(), 200);
}

// Sticky keys (0, on), (500, on), (800, off), evaluated through the update
// in sequence; before the first key the range keeps its bounds.
TEST_F(KeyframeControlTest, StickyRangeRunsToTheNextChange) {
  // The control is attached to a spatial so that ApplyTransform has a target to write the sticky
  // state into.
  CPointer<CTestSpatial> spatial(new CTestSpatial());
  CPointer<CKeyframeControl> control(new CKeyframeControl());
  ASSERT_EQ(spatial->AddControl(control.Get()), kOk);
  ASSERT_EQ(control->SetStickyKeys({CStickyKey(0, true), CStickyKey(500, true), CStickyKey(800, false)}), kOk);
  struct Case {
    i32 time;
    bool enable;
    i32 start;
    i32 end;
  };
  // The rows run in sequence on one control, and the state carries over between updates. A range
  // starts at the latest key at or before the time and ends at the next key with a different
  // enable: at 100 that is 0 to 800. After the final key the end is kMaxKeyTime. Before the first
  // key, enable is false and the bounds stay from the previous update.
  const Case cases[] = {
      {-10, false, kMaxKeyTime, kMinKeyTime},  // the empty default range stays
      {0, true, 0, 800},
      {100, true, 0, 800},
      {500, true, 500, 800},
      {799, true, 500, 800},
      {800, false, 800, kMaxKeyTime},
      {900, false, 800, kMaxKeyTime},
      {-5, false, 800, kMaxKeyTime},  // bounds kept from the last range
      {100, true, 0, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    // UpdateTransform only computes the sticky state. The spatial sees it after ApplyTransform,
    // which follows.
    ASSERT_EQ(control->UpdateTransform(c.time), kOk);
    EXPECT_EQ(control->IsStickyEnabled(), c.enable);
    EXPECT_EQ(control->GetStickyStart(), c.start);
    EXPECT_EQ(control->GetStickyEnd(), c.end);
  }
  // The last update was at time 100, so the spatial receives enabled with the range 0 to 800.
  ASSERT_EQ(control->ApplyTransform(), kOk);
  EXPECT_TRUE(spatial->IsStickyEnabled());
  EXPECT_EQ(spatial->GetStickyStart(), 0);
  EXPECT_EQ(spatial->GetStickyEnd(), 800);
}

TEST_F(KeyframeControlTest, UpdateTransformMapsTimeAndComposesWithTheParent) {
  CPointer<CTestSpatial> parent(new CTestSpatial());
  const CRtsTransform parentTransform = Translated(100, 0, 0);
  // The parent's world matrix carries a translation of 100 along x. The child's world x is
  // therefore its local x plus 100.
  parent->SetWorld(CMatrix3(), CMatrix3(), ComposeAffine(parentTransform));
  CPointer<CTestSpatial> spatial(new CTestSpatial());
  spatial->SetParent(parent.Get());
  spatial->SetInherited(0);
  CPointer<CKeyframeControl> control =
      ControlWith({CRtsKey(0, Translated(0, 0, 0)), CRtsKey(1000, Translated(10, 0, 0))});
  ASSERT_EQ(spatial->AddControl(control.Get()), kOk);

  struct Case {
    u32 repeat;
    f32 frequency;
    i32 time;
    f32 x;  // local translation
  };
  // Worked numbers. Clamp at frequency 2, time 250 becomes key time 500, giving 5. Time 700
  // becomes 1400, clamped to 1000, giving 10. Wrap maps 2250 to 250, giving 2.5. Cycle maps 1250,
  // which is 250 past the end, back to 750, giving 7.5.
  const Case cases[] = {
      {CControl::RT_CLAMP, 1.0f, 250, 2.5f}, {CControl::RT_CLAMP, 2.0f, 250, 5.0f},
      {CControl::RT_CLAMP, 2.0f, 700, 10.0f}, {CControl::RT_WRAP, 1.0f, 2250, 2.5f},
      {CControl::RT_CYCLE, 1.0f, 1250, 7.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.repeat << " " << c.frequency << " " << c.time);
    // Repeat and frequency are changed in place on the same control. The state after the loop
    // comes from the last case.
    control->SetRepeat(c.repeat);
    control->SetFrequency(c.frequency);
    ASSERT_EQ(control->UpdateTransform(c.time), kOk);
    EXPECT_NEAR(control->GetLocal().Translate.x, c.x, 1e-4f);
    // The world matrix keeps its translation in row 3, so m[3][0] is the world x.
    EXPECT_NEAR(control->GetWorldMatrix().m[3][0], c.x + 100.0f, 1e-4f);
  }
  // ApplyTransform copies both the local transform and the world matrix into the spatial.
  ASSERT_EQ(control->ApplyTransform(), kOk);
  EXPECT_EQ(spatial->GetLocal(), control->GetLocal());
  EXPECT_EQ(spatial->GetWorldMatrix(), control->GetWorldMatrix());

  // Inactive: nothing evaluated.
  control->SetActive(false);
  const CRtsTransform before = control->GetLocal();
  // An inactive control returns kDone and leaves its local transform as it was.
  EXPECT_EQ(control->UpdateTransform(0), kDone);
  EXPECT_EQ(control->GetLocal(), before);
}

TEST_F(KeyframeControlTest, WithoutKeysTheSlaveModeGivesTheTransform) {
  CPointer<CTestSpatial> spatial(new CTestSpatial());
  // With no keys, the default slave mode takes the spatial's basis as the local transform.
  // SM_IDENTITY_LOCAL gives identity instead.
  spatial->SetBasis(Translated(1, 2, 3));
  CPointer<CKeyframeControl> control(new CKeyframeControl());
  ASSERT_EQ(spatial->AddControl(control.Get()), kOk);
  ASSERT_EQ(control->UpdateTransform(500), kOk);
  EXPECT_EQ(control->GetLocal(), Translated(1, 2, 3));
  control->SetSlaveMode(CRTSControl::SM_IDENTITY_LOCAL);
  ASSERT_EQ(control->UpdateTransform(500), kOk);
  EXPECT_EQ(control->GetLocal(), kIdentityTransform);
}

TEST_F(KeyframeControlTest, UpdateRefusesAMissingOrWrongObject) {
  auto unbound = ControlWith({CRtsKey(0, Translated(5, 0, 0))});
  // An unattached control refuses with kErrInvalidArg. Its local stays identity even though its
  // key holds translation 5.
  EXPECT_EQ(unbound->UpdateTransform(0), kErrInvalidArg);
  EXPECT_EQ(unbound->GetLocal(), kIdentityTransform);

  CPointer<CTestDorun> object(new CTestDorun());
  auto control = ControlWith({CRtsKey(0, Translated(5, 0, 0))});
  ASSERT_EQ(control->SetStickyKeys({CStickyKey(0, true)}), kOk);
  // CTestDorun is not a spatial. Update and Apply both refuse with kErrNotFound, and the sticky
  // key at 0 never switches sticky on.
  ASSERT_EQ(object->AddControl(control.Get()), kOk);
  EXPECT_EQ(control->UpdateTransform(0), kErrNotFound);
  EXPECT_EQ(control->GetLocal(), kIdentityTransform);
  EXPECT_FALSE(control->IsStickyEnabled());
  EXPECT_EQ(control->ApplyTransform(), kErrNotFound);
}

// --- key operations --------------------------------------------------------------------

TEST_F(KeyframeControlTest, AddRtsKeySnapsToFramesAndOverwrites) {
  CKeyframeControl control;
  // At 30 frames per second, 1010 ms is frame 30.3 and snaps to frame 30, which is 1000 ms. 990 ms
  // is frame 29.7, which also snaps to 1000, so the next add overwrites the first key.
  ASSERT_EQ(control.AddRtsKey(1010, 30.0f, Translated(1, 0, 0)), kOk);
  EXPECT_TRUE(control.IsModified());
  EXPECT_EQ(TimesOf(control), std::vector<i32>{1000});
  // 990 ms is the same frame: the key is overwritten.
  ASSERT_EQ(control.AddRtsKey(990, 30.0f, Translated(2, 0, 0), TT_EASE_IN, 80.0f), kOk);
  ASSERT_EQ(control.GetRtsKeys().size(), 1u);
  EXPECT_EQ(control.GetRtsKeys()[0].Value, Translated(2, 0, 0));
  EXPECT_EQ(control.GetRtsKeys()[0].TransitionType, TT_EASE_IN);
  EXPECT_EQ(control.GetRtsKeys()[0].TransitionStrength, 80.0f);
  // Inserted in time order; the time is not scaled by Frequency.
  control.SetFrequency(2.0f);
  // At 1000 frames per second each millisecond is a frame, so these times are kept exactly as
  // given.
  ASSERT_EQ(control.AddRtsKey(2000, 1000.0f, Translated(3, 0, 0)), kOk);
  ASSERT_EQ(control.AddRtsKey(0, 1000.0f, Translated(4, 0, 0)), kOk);
  ASSERT_EQ(control.AddRtsKey(1500, 1000.0f, Translated(5, 0, 0)), kOk);
  EXPECT_EQ(TimesOf(control), (std::vector<i32>{0, 1000, 1500, 2000}));
  EXPECT_EQ(control.GetRtsKeys()[2].Value, Translated(5, 0, 0));
}

TEST_F(KeyframeControlTest, IndexedOperationsRefuseIndicesPastTheEnd) {
  auto control = ControlWith({CRtsKey(0, Translated(1, 0, 0)), CRtsKey(100, Translated(2, 0, 0))});
  // The modified flag is cleared first, so the checks below show whether each call set it.
  control->SetModified(false);
  // Index 2 is one past the last of two keys. Both calls refuse it and leave the keys and the
  // modified flag untouched.
  EXPECT_EQ(control->SetRtsKeyValue(2, Translated(9, 9, 9)), kErrOutOfRange);
  EXPECT_EQ(control->RemoveRtsKey(2), kErrOutOfRange);
  EXPECT_FALSE(control->IsModified());
  EXPECT_EQ(control->GetRtsKeys().size(), 2u);

  EXPECT_EQ(control->SetRtsKeyValue(1, Translated(9, 9, 9)), kOk);
  EXPECT_EQ(control->GetRtsKeys()[1].Value, Translated(9, 9, 9));
  EXPECT_TRUE(control->IsModified());
  EXPECT_EQ(control->RemoveRtsKey(0), kOk);
  EXPECT_EQ(TimesOf(*control), std::vector<i32>{100});
  control->SetModified(false);
  // Clearing the keys sets the modified flag, just as an edit or removal does.
  EXPECT_EQ(control->ClearRtsKeys(), kOk);
  EXPECT_TRUE(control->GetRtsKeys().empty());
  EXPECT_TRUE(control->IsModified());
}

TEST_F(KeyframeControlTest, BulkRemovalMarksModifiedOnlyWhenKeysGo) {
  auto control = ControlWith({CRtsKey(0, Translated(1, 0, 0)), CRtsKey(100, Translated(2, 0, 0)),
                              CRtsKey(200, Translated(3, 0, 0))});
  control->SetModified(false);
  // RemoveRtsKeys takes one flag per key, and a true flag keeps that key. Two flags for three keys
  // is refused as a size mismatch.
  EXPECT_EQ(control->RemoveRtsKeys({true, true}), kErrInvalidArg);
  // When every flag is true, no key goes: the result is kDone and the modified flag stays clear.
  EXPECT_EQ(control->RemoveRtsKeys({true, true, true}), kDone);
  EXPECT_FALSE(control->IsModified());
  // Only the key at 100 has a false flag, so it is removed. The last-index cache is then reset to
  // 0.
  EXPECT_EQ(control->RemoveRtsKeys({true, false, true}), kOk);
  EXPECT_EQ(TimesOf(*control), (std::vector<i32>{0, 200}));
  EXPECT_EQ(control->GetLastIndex(), 0u);
  EXPECT_TRUE(control->IsModified());
}

TEST_F(KeyframeControlTest, BakeFrequencyDividesKeyTimes) {
  // The times are out of order on purpose. The baked result keeps this order, so baking divides
  // each time in place and does not sort.
  auto control = ControlWith({CRtsKey(1000, CRtsTransform()), CRtsKey(2001, CRtsTransform()),
                              CRtsKey(-3001, CRtsTransform())});
  ASSERT_EQ(control->SetStickyKeys({CStickyKey(2001, true)}), kOk);
  control->SetFrequency(2.0f);
  control->SetModified(false);
  ASSERT_EQ(control->BakeFrequency(), kOk);
  // Worked numbers with frequency 2: 1000 becomes 500, and the halves 1000.5 and -1500.5 become
  // 1000 and -1500. The frequency returns to 1 and the modified flag stays clear. Sticky key times
  // are not divided.
  EXPECT_EQ(TimesOf(*control), (std::vector<i32>{500, 1000, -1500}));
  EXPECT_EQ(control->GetFrequency(), 1.0f);
  EXPECT_FALSE(control->IsModified());
  EXPECT_EQ(control->GetStickyKeys()[0].Time, 2001);

  CKeyframeControl empty;
  // With no keys, baking still succeeds and resets the frequency to 1.
  empty.SetFrequency(0.5f);
  EXPECT_EQ(empty.BakeFrequency(), kOk);
  EXPECT_EQ(empty.GetFrequency(), 1.0f);

  // A frequency that cannot be folded into times stays in force.
  for (f32 frequency : {0.0f, -2.0f, std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity()}) {
    auto kept = ControlWith({CRtsKey(1000, CRtsTransform())});
    kept->SetFrequency(frequency);
    EXPECT_EQ(kept->BakeFrequency(), kErrInvalidArg) << frequency;
    EXPECT_EQ(TimesOf(*kept), std::vector<i32>{1000});
  }
}

TEST_F(KeyframeControlTest, OffsetAndTransformKeys) {
  auto control = ControlWith({CRtsKey(0, Translated(1, 0, 0)), CRtsKey(100, Rotated(kKeyframeControlHalfPi))});
  control->SetModified(false);
  // The offset is added to every key's translation. The rotated key's translation starts at 0 and
  // becomes (0, 5, 0).
  ASSERT_EQ(control->OffsetTranslation({0, 5, 0}), kOk);
  EXPECT_TRUE(control->IsModified());
  EXPECT_EQ(control->GetRtsKeys()[0].Value.Translate, CVector3<float>(1, 5, 0));
  EXPECT_EQ(control->GetRtsKeys()[1].Value.Translate, CVector3<float>(0, 5, 0));

  // Each key's matrix is post-multiplied: the key applies first.
  CRtsTransform transform = Rotated(kKeyframeControlHalfPi);
  transform.Translate = {10, 0, 0};
  const std::vector<CRtsKey> before = control->GetRtsKeys();
  ASSERT_EQ(control->TransformKeys(transform), kOk);
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectNear(ComposeAffine(control->GetRtsKeys()[i].Value),
               ComposeAffine(before[i].Value) * ComposeAffine(transform));
  }
  // Worked numbers: key 0's translation (1, 5, 0), turned 90 degrees about z, becomes (-5, 1, 0).
  // Adding the transform's (10, 0, 0) gives (5, 1, 0).
  ExpectNear(control->GetRtsKeys()[0].Value.Translate, {5, 1, 0});

  CKeyframeControl empty;
  // With no keys, both operations return kDone and do not set the modified flag.
  EXPECT_EQ(empty.OffsetTranslation({1, 1, 1}), kDone);
  EXPECT_EQ(empty.TransformKeys(transform), kDone);
  EXPECT_FALSE(empty.IsModified());
}

// --- copies -------------------------------------------------------------------------------

TEST_F(KeyframeControlTest, CopiesCarryBothTracks) {
  auto source = ControlWith({CRtsKey(0, Translated(1, 0, 0)), CRtsKey(100, Translated(2, 0, 0), TT_STEP)});
  ASSERT_EQ(source->SetStickyKeys({CStickyKey(10, true)}), kOk);
  source->SetFrequency(4.0f);
  CRtsTransform out;
  // Sampling at 50 moves the last-index cache off 0. The member comparisons below then show that
  // copies carry the cache too.
  source->EvaluateRts(50, out);
  ASSERT_NE(source->GetLastIndex(), 0u);

  CPointer<CBase> instance;
  ASSERT_EQ(source->CreateInstance(instance), kOk);
  auto* copy = DynamicCast<CKeyframeControl>(instance.Get());
  ASSERT_NE(copy, nullptr);
  // test::Members describes every field, so equal text means the new instance matches the source
  // field by field.
  EXPECT_EQ(test::Members(copy), test::Members(source.Get()));

  CPointer<CKeyframeControl> target(new CKeyframeControl());
  DisplacedList displaced;
  ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(test::Members(target.Get()), test::Members(source.Get()));
  EXPECT_EQ(target->GetFrequency(), 4.0f);

  CPointer<test::CTestControl> other(new test::CTestControl());
  // CopyTo into a different control class fails with kErrNotFound and leaves the target's
  // frequency at its default of 1.
  EXPECT_EQ(source->CopyTo(other.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(other->GetFrequency(), 1.0f);
}

// --- records --------------------------------------------------------------------------------

TEST_F(KeyframeControlTest, KeyRecordsHaveTheirLayouts) {
  // Every field gets a distinct value, so the byte image below shows the order in which the fields
  // are written.
  CRtsTransform value;
  value.Sign = -1.0f;
  value.Scale = {2, 3, 4};
  value.Stretch = {0.1f, 0.2f, 0.3f, 0.4f};
  value.Rotate = {0.5f, 0.6f, 0.7f, 0.8f};
  value.Translate = {9, 10, 11};
  auto control = ControlWith({CRtsKey(250, value, TT_EASE_OUT, 70.0f)});
  ASSERT_EQ(control->SetStickyKeys({CStickyKey(40, true)}), kOk);

  CMemoryIo device;
  CStream stream;
  stream.SetDevice(&device);
  ASSERT_EQ(control->Save(stream, 0), kOk);
  const Bytes saved = device.GetData();
  ASSERT_EQ(saved.size(), control->GetSaveSize());
  // Worked sizes. A version pair is 8 bytes. An RTS key is pair 8, time 4, pair 8, type 4,
  // strength 4, pair 8 and 15 floats of 60, which makes 96. A sticky key is pair 8, time 4, pair 8
  // and enable 1, which makes 21. Each 4 added before them is the key count.
  EXPECT_EQ(control->GetSaveSize(), control->CRTSControl::GetSaveSize() + 8 + (4 + 96) + (4 + 21));

  ByteWriter tail;
  // Expected tail: part version 3.0 and the key count, then the key's pairs, time, type and
  // strength. Then come sign, scale, stretch, rotate and translate, and finally the sticky count
  // and key. Only the tail is compared, because the base-class parts come first.
  tail.Pair(3, 0).U32(1);
  tail.Pair(1, 0).I32(250).Pair(1, 0).U32(TT_EASE_OUT).F32(70.0f).Pair(1, 0);
  for (f32 f : {-1.0f, 2.0f, 3.0f, 4.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 9.0f, 10.0f, 11.0f}) {
    tail.F32(f);
  }
  tail.U32(1).Pair(1, 0).I32(40).Pair(1, 0).U8(1);
  ASSERT_GE(saved.size(), tail.Size());
  EXPECT_EQ(Bytes(saved.end() - static_cast<std::ptrdiff_t>(tail.Size()), saved.end()), tail.Data());
  EXPECT_EQ(CRtsKey().GetSaveSize(), 96u);
  EXPECT_EQ(CStickyKey().GetSaveSize(), 21u);
  EXPECT_EQ(control->GetMemorySize(), control->CRTSControl::GetMemorySize() + 76 + 12 + 56);
}

TEST_F(KeyframeControlTest, DescribeMembersNamesTheFields) {
  auto control = ControlWith({CRtsKey(0, CRtsTransform())});
  ASSERT_EQ(control->SetStickyKeys({CStickyKey(0, true)}), kOk);
  const std::string text = test::Members(control.Get());
  for (const char* name : {"CKeyframeControl Member", "LastIndex", "Rts Keys", "Sign", "Scale", "Stretch", "Rotate",
                           "Translate", "LastStickyIndex", "Sticky Keys", "Enable", "Time"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  // The class's own member section is listed before its CRTSControl base section.
  EXPECT_LT(text.find("CKeyframeControl Member"), text.find("CRTSControl Member"));
}

// A spatial animated by a keyframe controller, saved, loaded and saved again.
TEST_F(KeyframeControlTest, RoundTripsThroughAFile) {
  CPointer<CTestSpatial> spatial(new CTestSpatial());
  CRtsTransform mirrored = Rotated(0.7f);
  mirrored.Sign = -1.0f;
  mirrored.Scale = {1, 2, 3};
  // Transition type 77 has no named constant. The load must keep it unchanged, along with the
  // non-unit frequency, the sticky keys and the non-default slave mode.
  auto control = ControlWith({CRtsKey(0, Translated(1, 2, 3)), CRtsKey(400, mirrored, TT_EASE_IN_OUT, 12.0f),
                              CRtsKey(900, Rotated(-1.0f), 77)});
  ASSERT_EQ(control->SetStickyKeys({CStickyKey(0, false), CStickyKey(300, true)}), kOk);
  control->SetFrequency(1.25f);
  control->SetSlaveMode(CRTSControl::SM_IDENTITY_LOCAL);
  ASSERT_EQ(spatial->AddControl(control.Get()), kOk);

  const Bytes first = test::SaveRoots({spatial.Get()});
  // The load uses a different id setting. RenumberIds makes the first and second saves comparable
  // whatever ids each one used.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  auto* loaded = DynamicCast<CTestSpatial>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  auto* loadedControl = DynamicCast<CKeyframeControl>(loaded->GetFirstControl());
  ASSERT_NE(loadedControl, nullptr);
  EXPECT_EQ(loadedControl->GetObject(), loaded);
  EXPECT_EQ(loadedControl->GetRtsKeys().size(), 3u);
  EXPECT_EQ(loadedControl->GetRtsKeys()[2].TransitionType, 77u);
  EXPECT_EQ(test::Members(loadedControl), test::Members(control.Get()));
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
}

// --- byte images of whole records ---------------------------------------------------------------

// The CControl part of the oldest layout (2.00): three words where Priority
// and Weight are now, the first of them read as a time offset by keyframe
// parts of 2.00, and 32-bit ids.
ByteWriter& OldControlPart(ByteWriter& w, f32 firstWord, f32 frequency) {
  // Written in order: version pair 2.0, a zero word, firstWord, a zero float, a zero word, the
  // frequency, a byte 1 and two 32-bit zero ids.
  return w.Pair(2, 0).U32(0).F32(firstWord).F32(0.0f).U32(0).F32(frequency).U8(1).U32(0).U32(0);
}

// A keyframe controller record (id 0x20, a root) whose keyframe part is `part`.
Bytes KeyframeFile(const ByteWriter& part, f32 frequency = 1.0f, bool oldControl = false, f32 firstWord = 0.0f) {
  // The record is built base class first: base, dorun, control, RTS control, then the keyframe
  // part. It is then wrapped as a root CKeyframeControl record.
  ByteWriter body;
  test::BasePart(body, 0x20);
  test::DorunPart(body, 0);
  if (oldControl) {
    OldControlPart(body, firstWord, frequency);
  } else {
    test::ControlFields fields;
    fields.frequency = frequency;
    test::ControlPart(body, fields);
  }
  test::RtsControlPart(body);
  body.Bytes(part.Data());
  return test::SceneImage().Record("CKeyframeControl", body, true).Data();
}

// The parallel arrays of a keyframe part before 3.00, written in the layout
// of version 2.minor.
struct LegacyArrays {
  // times is the shared time array. When it is empty, the three per-track time arrays give each
  // track its own times. types, stretches and signs are written only from the minor versions that
  // have them.
  u32 minor = 7;
  std::vector<CQuaternion> rotations;
  std::vector<CVector3<float>> translations;
  std::vector<CVector3<float>> scales;
  std::vector<f32> times;
  std::vector<f32> rotationTimes;
  std::vector<f32> translationTimes;
  std::vector<f32> scaleTimes;
  std::vector<u32> types;
  std::vector<CQuaternion> stretches;
  std::vector<f32> signs;
};

// Writes a u32 count and then each element's raw bytes, so elements appear in their in-memory
// layout.
template <typename T>
void Array(ByteWriter& w, const std::vector<T>& values) {
  w.U32(static_cast<u32>(values.size()));
  for (const T& v : values) w.Raw(&v, sizeof(T));
}

// Per version: minor 0 adds 64 filler bytes and a byte 1 at the start and a word after the time
// arrays. Before minor 5, quaternions are written w first, and x first from minor 5. Minor 2 adds
// two arrays, and minor 3 and above write a three-element array before the types.
ByteWriter LegacyPart(const LegacyArrays& a) {
  ByteWriter w;
  w.Pair(2, a.minor);
  if (a.minor == 0) {
    for (int i = 0; i < 64; ++i) w.U8(0xAB);
    w.U8(1);
  }
  w.U32(static_cast<u32>(a.rotations.size()));
  for (const CQuaternion& q : a.rotations) {
    if (a.minor < 5) {
      w.F32(q.w).F32(q.x).F32(q.y).F32(q.z);
    } else {
      w.F32(q.x).F32(q.y).F32(q.z).F32(q.w);
    }
  }
  Array(w, a.translations);
  Array(w, a.scales);
  Array(w, a.times);
  Array(w, a.rotationTimes);
  Array(w, a.translationTimes);
  Array(w, a.scaleTimes);
  if (a.minor == 0) w.U32(0xCDCDCDCD);
  if (a.minor == 2) {
    Array(w, std::vector<u32>{7, 8});
    Array(w, std::vector<u32>{9});
  }
  if (a.minor >= 3) {
    Array(w, std::vector<u32>{5, 5, 5});
    Array(w, a.types);
  }
  if (a.minor >= 6) Array(w, a.stretches);
  if (a.minor >= 7) Array(w, a.signs);
  return w;
}

// Two keys at 0 and 100: identity, then turned 90 degrees about z, moved
// by (1, 2, 3), scaled by 2 and (from 2.07) mirrored.
LegacyArrays TwoKeys(u32 minor) {
  LegacyArrays a;
  a.minor = minor;
  a.rotations = {kQuaternionIdentity, CQuaternion::FromAxisAngle({0, 0, 1}, kKeyframeControlHalfPi)};
  a.translations = {{0, 0, 0}, {1, 2, 3}};
  a.scales = {{1, 1, 1}, {2, 2, 2}};
  // The second time is 100.9 on purpose. The expected loaded times show that the fraction is
  // dropped rather than rounded up.
  a.times = {0.0f, 100.9f};
  a.types = {TT_LINEAR, TT_EASE_IN};
  a.stretches = {kQuaternionIdentity, kQuaternionIdentity};
  a.signs = {1.0f, -1.0f};
  return a;
}

// The transform of key 1 of TwoKeys as it was stored.
CRtsTransform SecondKeyValue(bool mirrored) {
  CRtsTransform t = Rotated(kKeyframeControlHalfPi);
  t.Translate = {1, 2, 3};
  t.Scale = {2, 2, 2};
  if (mirrored) t.Sign = -1.0f;
  return t;
}

// Returns null when nothing loaded or the root is not a keyframe control. The caller's ASSERT_NE
// then catches both cases.
CKeyframeControl* LoadedControl(CStream& stream) {
  return stream.GetRootObjectCount() > 0 ? DynamicCast<CKeyframeControl>(stream.GetRootObject(0)) : nullptr;
}

TEST_F(KeyframeControlTest, EveryLegacyVersionBuildsItsKeys) {
  struct Case {
    u32 minor;
    bool oldControl;       // CControl level at version 2.00 (with the time offset word)
    f32 firstWord;         // that word
    f32 frequency;         // stored; baked into the times before 2.04
    std::vector<i32> times;
    u32 secondType;
    bool mirrored;
  };
  // Worked numbers with offset 30: 0 minus 30 is -30, and 100.9 minus 30 is 70.9, which becomes
  // 70. With frequency 2 these are halved to -15 and 35.45, which becomes 35. Minor 1 and minor 3
  // halve 100.9 to 50.45, which becomes 50.
  const Case cases[] = {
      {0, true, 0.0f, 1.0f, {0, 100}, TT_LINEAR, false},
      {0, true, 30.0f, 1.0f, {-30, 70}, TT_LINEAR, false},   // times made relative to the offset
      {0, true, 30.0f, 2.0f, {-15, 35}, TT_LINEAR, false},   // then baked
      {1, false, 0.0f, 2.0f, {0, 50}, TT_LINEAR, false},
      {2, false, 0.0f, 1.0f, {0, 100}, TT_LINEAR, false},    // two dropped arrays
      {3, false, 0.0f, 2.0f, {0, 50}, TT_EASE_IN, false},    // transition types
      {4, false, 0.0f, 2.0f, {0, 100}, TT_EASE_IN, false},   // no longer baked
      {5, false, 0.0f, 1.0f, {0, 100}, TT_EASE_IN, false},   // rotations x, y, z, w
      {6, false, 0.0f, 1.0f, {0, 100}, TT_EASE_IN, false},   // stretches
      {7, false, 0.0f, 1.0f, {0, 100}, TT_EASE_IN, true},    // signs
      {9, false, 0.0f, 1.0f, {0, 100}, TT_EASE_IN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "2.0" << c.minor << " offset " << c.firstWord << " frequency " << c.frequency);
    CStream stream;
    CMemoryIo device;
    const Bytes bytes = KeyframeFile(LegacyPart(TwoKeys(c.minor)), c.frequency, c.oldControl, c.firstWord);
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    CKeyframeControl* control = LoadedControl(stream);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(TimesOf(*control), c.times);
    // Where the frequency was baked into the times (before 2.04), the loaded frequency is 1.
    // Otherwise the stored frequency is kept.
    EXPECT_EQ(control->GetFrequency(), c.minor < 4 ? 1.0f : c.frequency);
    EXPECT_EQ(control->GetWeight(), 1.0f);
    EXPECT_TRUE(control->GetStickyKeys().empty());
    ASSERT_EQ(control->GetRtsKeys().size(), 2u);
    const CRtsKey& second = control->GetRtsKeys()[1];
    EXPECT_EQ(second.TransitionType, c.secondType);
    // No legacy array stores a strength, so every converted key gets strength 50.
    EXPECT_EQ(second.TransitionStrength, 50.0f);
    EXPECT_EQ(second.Value.Sign, c.mirrored ? -1.0f : 1.0f);
    // Normalised: the decomposition of the stored transform's matrix.
    ExpectNear(ComposeAffine(second.Value), ComposeAffine(SecondKeyValue(c.mirrored)), 1e-5f);
    EXPECT_EQ(control->GetRtsKeys()[0].Value, kIdentityTransform);
  }
}

// Without combined times the three tracks are merged at every time any of
// them has, each sampled on its own; an empty track gives its identity.
TEST_F(KeyframeControlTest, SeparateTracksAreMerged) {
  LegacyArrays a;
  a.minor = 4;
  // The rotation track has keys at 0 and 100, and the translation track one key at 50. The shared
  // times array is empty, so the tracks are merged.
  a.rotations = {kQuaternionIdentity, CQuaternion::FromAxisAngle({0, 0, 1}, kKeyframeControlHalfPi)};
  a.rotationTimes = {0.0f, 100.0f};
  a.translations = {{4, 0, 0}};
  a.translationTimes = {50.0f};
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(KeyframeFile(LegacyPart(a)), stream, device), kOk);
  CKeyframeControl* control = LoadedControl(stream);
  ASSERT_NE(control, nullptr);
  // At 50, the rotation is sampled halfway, giving 45 degrees. The single translation key holds
  // (4, 0, 0) at every time. The empty scale track gives scale 1.
  EXPECT_EQ(TimesOf(*control), (std::vector<i32>{0, 50, 100}));
  const f32 angles[] = {0.0f, kKeyframeControlHalfPi / 2, kKeyframeControlHalfPi};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CRtsKey& key = control->GetRtsKeys()[i];
    ExpectSameRotation(key.Value.Rotate, CQuaternion::FromAxisAngle({0, 0, 1}, angles[i]));
    ExpectNear(key.Value.Translate, {4, 0, 0});
    ExpectNear(key.Value.Scale, {1, 1, 1});
    EXPECT_EQ(key.TransitionType, TT_LINEAR);
  }

  // No times at all: no keys.
  LegacyArrays none;
  // All arrays are empty. The load still succeeds, and the controller has no keys.
  none.minor = 7;
  CStream empty;
  ASSERT_EQ(test::LoadScene(KeyframeFile(LegacyPart(none)), empty, device), kOk);
  ASSERT_NE(LoadedControl(empty), nullptr);
  EXPECT_TRUE(LoadedControl(empty)->GetRtsKeys().empty());
}

TEST_F(KeyframeControlTest, MalformedAndHostileRecordsAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  // Each short array is one entry shorter than the two times. The shortTrack case has two
  // translation times but one value. All of these are refused with kErrNotFound.
  LegacyArrays shortRotations = TwoKeys(7);
  shortRotations.rotations.pop_back();
  LegacyArrays shortTypes = TwoKeys(7);
  shortTypes.types.pop_back();
  LegacyArrays shortSigns = TwoKeys(7);
  shortSigns.signs.pop_back();
  LegacyArrays shortTrack;
  shortTrack.minor = 5;
  shortTrack.translationTimes = {0.0f, 10.0f};
  shortTrack.translations = {{1, 1, 1}};
  // Each count claims far more entries than the record holds, which gives kErrStream. hugeSticky
  // gives zero RTS keys before its huge sticky count.
  ByteWriter hugeRotations;
  hugeRotations.Pair(2, 7).U32(0x10000000);
  ByteWriter hugeKeys;
  hugeKeys.Pair(3, 0).U32(0xFFFFFFFF);
  ByteWriter hugeSticky;
  hugeSticky.Pair(3, 0).U32(0).U32(0x20000000);
  // Each one raises one version past the current layout: the part to 3.1, an RTS key's third pair
  // to 1.1, and a sticky key's second pair to 1.1. Each gives kErrNewerVersion.
  ByteWriter newerPart;
  newerPart.Pair(3, 1).U32(0).U32(0);
  ByteWriter newerRtsKey;
  newerRtsKey.Pair(3, 0).U32(1).Pair(1, 0).I32(0).Pair(1, 0).U32(0).F32(50.0f).Pair(1, 1);
  for (int i = 0; i < 15; ++i) newerRtsKey.F32(0.0f);
  newerRtsKey.U32(0);
  ByteWriter newerStickyKey;
  newerStickyKey.Pair(3, 0).U32(0).U32(1).Pair(1, 0).I32(0).Pair(1, 1).U8(1);
  const Case cases[] = {
      {"value array shorter than the times", KeyframeFile(LegacyPart(shortRotations)), kErrNotFound},
      {"transition types shorter than the times", KeyframeFile(LegacyPart(shortTypes)), kErrNotFound},
      {"signs shorter than the times", KeyframeFile(LegacyPart(shortSigns)), kErrNotFound},
      {"track values shorter than its times", KeyframeFile(LegacyPart(shortTrack)), kErrNotFound},
      {"legacy count beyond the data", KeyframeFile(hugeRotations), kErrStream},
      {"key count beyond the data", KeyframeFile(hugeKeys), kErrStream},
      {"sticky count beyond the data", KeyframeFile(hugeSticky), kErrStream},
      {"newer controller part", KeyframeFile(newerPart), kErrNewerVersion},
      {"newer RTS key", KeyframeFile(newerRtsKey), kErrNewerVersion},
      {"newer sticky key", KeyframeFile(newerStickyKey), kErrNewerVersion},
  };
  for (const Case& c : cases) {
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(c.bytes, stream, device), c.expected) << c.name;
  }
}

// Finite stored tracks whose merged keys pass the float range are refused
// at load, naming the controller: a translation key at 0 ms lerped between
// -3e38 and 3e38 (their difference is past the range), and a scale key
// lerped alike. Before, both loaded with
// keys of NaN or infinity and a copy wrote a file the load refused.
TEST_F(KeyframeControlTest, OlderTracksThatConvertPastTheFloatRangeAreRefused) {
  // 3e38 is within float range, but the difference between -3e38 and 3e38 is 6e38, which is past
  // the float maximum of about 3.4e38. Sampling the lerp at time 0, the time of the rotation key,
  // therefore leaves the range.
  constexpr f32 kBig = 3e38f;
  LegacyArrays lerped;
  lerped.rotationTimes = {0.0f};
  lerped.rotations = {{0, 0, 0, 1}};
  lerped.translationTimes = {-10.0f, 10.0f};
  lerped.translations = {{-kBig, 0, 0}, {kBig, 0, 0}};
  LegacyArrays scaled;
  scaled.rotationTimes = {0.0f};
  scaled.rotations = {{0, 0, 0, 1}};
  scaled.scaleTimes = {-10.0f, 10.0f};
  scaled.scales = {{-kBig, 1, 1}, {kBig, 1, 1}};
  const struct {
    const char* name;
    LegacyArrays arrays;
  } cases[] = {{"translation track lerped", lerped}, {"scale track lerped", scaled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CStream stream;
    CMemoryIo device;
    // The refusal names the class with an empty object name, because no name was written into the
    // record.
    EXPECT_EQ(test::LoadScene(KeyframeFile(LegacyPart(c.arrays)), stream, device), kErrNotFound);
    EXPECT_EQ(stream.DescribeLoadRefusal(),
              "CKeyframeControl \"\" holds an older form whose conversion is past the float range");
  }
}

TEST_F(KeyframeControlTest, EveryPrefixOfEachVersionFailsCleanly) {
  std::vector<Bytes> files;
  for (u32 minor = 0; minor <= 7; ++minor) {
    // One file for each minor version from 0 to 7, all at frequency 2. Minor 0 uses the old
    // control part with offset 10. A save in the current layout is added after the loop.
    files.push_back(KeyframeFile(LegacyPart(TwoKeys(minor)), 2.0f, minor == 0, 10.0f));
  }
  auto control = ControlWith({CRtsKey(0, Translated(1, 0, 0)), CRtsKey(10, Rotated(1.0f))});
  ASSERT_EQ(control->SetStickyKeys({CStickyKey(0, true), CStickyKey(5, false)}), kOk);
  files.push_back(test::SaveRoots({control.Get()}));
  for (const Bytes& bytes : files) {
    // The check is run on truncated copies of every file, covering all legacy layouts and the
    // current one.
    test::ExpectPrefixesFailBetweenRecords(bytes);
  }
}

}  // namespace
}  // namespace KT
