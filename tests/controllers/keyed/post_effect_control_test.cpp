// The post-effect controller: one track per variable, the refusals that
// leave the effect alone, the scene time taken as given, copies and every
// record form.
#include "controllers/keyed/post_effect_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/keyed/keyed_test_support.h"
#include "objectmodel/class_factory.h"
#include "support/bound_control.h"

namespace KT {
namespace {

using test::ByteWriter;
using VarKey = CPostEffectControl::CVarKey;
using Float4 = CPostEffect::Float4;

// Tests a keyed controller that writes one four-float variable of a post effect per track of keys.
// Each test builds an effect and a bound control through BindPostEffect, calls Update at scene
// times, and reads the variables back through VariableOf. The controller is expected to
// interpolate between keys and leave keyless tracks and the modified flag untouched. It must also
// ignore frequency and repeat, refuse mismatched or missing targets without writing, and carry
// every track through copies and saved records. Records are built byte by byte with ByteWriter
// after the data control head, so that old, newer and malformed forms can be fed to the loader.
class PostEffectControlTest : public ::testing::Test {
 protected:
  // Registering both classes lets records loaded by class name be created; this runs before each
  // test.
  void SetUp() override {
    CClassFactory::Register("CPostEffectControl", &CreateObject<CPostEffectControl>);
    CClassFactory::Register("CPostEffect", &CreateObject<CPostEffect>);
    test::RegisterTestClasses();
    test::UseTestIds(0);
  }
};

// Builds one key that is linear at strength 50 unless other values are given.
VarKey PostEffectControlKey(i32 time, Float4 data, u32 transition = TT_LINEAR, f32 strength = 50.0f) {
  VarKey key;
  key.Time = time;
  key.afData = data;
  key.TransitionType = transition;
  key.TransitionStrength = strength;
  return key;
}

// A post effect with `variables` variables (each (9, 9, 9, 9)) and a bound
// control with one track per entry of `tracks`; the effect starts
// unmodified.
using PostEffectBound = test::BoundControl<CPostEffect, CPostEffectControl>;

// Variables get ids 0 to variables - 1, each set to (9, 9, 9, 9), so any value other than 9 shows
// the control wrote it. One track is appended per entry of tracks, in order, so track i is the one
// meant to drive variable i.
PostEffectBound BindPostEffect(u32 variables, const std::vector<std::vector<VarKey>>& tracks) {
  return PostEffectBound(
      [&](CPostEffect& effect) {
        for (u32 i = 0; i < variables; ++i) EXPECT_EQ(effect.AddVariable(i, {9, 9, 9, 9}), kOk);
      },
      [&](CPostEffectControl& c) {
        for (const auto& keys : tracks) test::AssignKeys(c.EditTracks().emplace_back(), keys);
      });
}

// If GetVariable fails, the failure is recorded and a zeroed value is returned, so the caller's
// comparisons still run.
Float4 VariableOf(const PostEffectBound& bound, u32 index) {
  Float4 value{};
  EXPECT_EQ(bound.object->GetVariable(index, value), kOk);
  return value;
}

TEST_F(PostEffectControlTest, EachTrackDrivesItsVariable) {
  PostEffectBound bound = BindPostEffect(
      3,
      {{PostEffectControlKey(0, {0, 0, 0, 0}), PostEffectControlKey(1000, {2, 4, 6, 8})}, {}, {PostEffectControlKey(0, {1, 1, 1, 1}), PostEffectControlKey(1000, {3, 3, 3, 3}, TT_STEP)}});
  struct Row {
    i32 time;
    Float4 first;
    Float4 third;
  };
  // Rows move forward and then jump back past the first key. At 999 the linear track is 0.999 of
  // the way, so 2 * 0.999 = 1.998, while the step track holds (1, 1, 1, 1) until its own key time
  // of 1000. Before the first key and after the last, values clamp to the nearest key.
  const Row rows[] = {
      {-500, {0, 0, 0, 0}, {1, 1, 1, 1}},
      {500, {1, 2, 3, 4}, {1, 1, 1, 1}},  // the step key holds the earlier value
      {999, {1.998f, 3.996f, 5.994f, 7.992f}, {1, 1, 1, 1}},
      {1000, {2, 4, 6, 8}, {3, 3, 3, 3}},
      {4000, {2, 4, 6, 8}, {3, 3, 3, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    EXPECT_EQ(bound.control->Update(row.time), kOk);
    for (u32 c = 0; c < 4; ++c) {
      EXPECT_FLOAT_EQ(VariableOf(bound, 0)[c], row.first[c]);
      EXPECT_FLOAT_EQ(VariableOf(bound, 2)[c], row.third[c]);
    }
    // A track without keys leaves its variable alone.
    EXPECT_EQ(VariableOf(bound, 1), (Float4{9, 9, 9, 9}));
    // Writing the variables does not set the effect's modified flag.
    EXPECT_FALSE(bound.object->IsModified());
  }
  // Apply reports kDone, and the end time is 1000, the latest key time of any track.
  EXPECT_EQ(bound.control->Apply(), kDone);
  EXPECT_EQ(bound.control->GetEndTime(), 1000);
}

TEST_F(PostEffectControlTest, ModifiedFlagIsKeptEitherWay) {
  PostEffectBound bound = BindPostEffect(1, {{PostEffectControlKey(0, {1, 2, 3, 4})}});
  // The flag is set beforehand to show that Update neither clears nor sets it.
  bound.object->SetModified(true);
  EXPECT_EQ(bound.control->Update(0), kOk);
  EXPECT_EQ(VariableOf(bound, 0), (Float4{1, 2, 3, 4}));
  EXPECT_TRUE(bound.object->IsModified());
}

TEST_F(PostEffectControlTest, FrequencyAndRepeatChangeNothing) {
  PostEffectBound bound = BindPostEffect(1, {{PostEffectControlKey(0, {0, 0, 0, 0}), PostEffectControlKey(1000, {1, 1, 1, 1})}});
  // The values match the raw scene time, whatever the frequency and repeat: 0.5 halfway, then 1.0
  // at and past the last key.
  bound.control->SetFrequency(2.0f);
  bound.control->SetRepeat(CControl::RT_WRAP);
  EXPECT_EQ(bound.control->Update(500), kOk);
  EXPECT_FLOAT_EQ(VariableOf(bound, 0)[0], 0.5f);
  EXPECT_EQ(bound.control->Update(1000), kOk);
  EXPECT_FLOAT_EQ(VariableOf(bound, 0)[0], 1.0f);
  EXPECT_EQ(bound.control->Update(1500), kOk);
  EXPECT_FLOAT_EQ(VariableOf(bound, 0)[0], 1.0f);
}

TEST_F(PostEffectControlTest, RefusalsWriteNothing) {
  // Three variables under two tracks.
  PostEffectBound mismatched = BindPostEffect(3, {{PostEffectControlKey(0, {1, 1, 1, 1})}, {PostEffectControlKey(0, {1, 1, 1, 1})}});
  // Two tracks for three variables is a count mismatch, so Update returns kErrNotFound before
  // writing any variable, and the flag stays clear.
  EXPECT_EQ(mismatched.control->Update(0), kErrNotFound);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(VariableOf(mismatched, i), (Float4{9, 9, 9, 9}));
  EXPECT_FALSE(mismatched.object->IsModified());

  // Inactive.
  PostEffectBound idle = BindPostEffect(1, {{PostEffectControlKey(0, {1, 1, 1, 1})}});
  idle.control->SetActive(false);
  // An inactive control returns kDone and leaves the value at 9.
  EXPECT_EQ(idle.control->Update(0), kDone);
  EXPECT_EQ(VariableOf(idle, 0), (Float4{9, 9, 9, 9}));

  // Unbound, and bound to an object of another class.
  CPointer<CPostEffectControl> loose(new CPostEffectControl());
  // A control with no owner has no effect to write and returns kErrInvalidArg.
  EXPECT_EQ(loose->Update(0), kErrInvalidArg);
  CPointer<test::CTestDorun> other(new test::CTestDorun());
  CPointer<CPostEffectControl> foreign(new CPostEffectControl());
  foreign->EditTracks().emplace_back();
  ASSERT_EQ(other->AddControl(foreign.Get()), kOk);
  // When the owner is not a post effect, Update returns kErrNotFound and the owner's value stays
  // 0.
  EXPECT_EQ(foreign->Update(0), kErrNotFound);
  EXPECT_EQ(other->value, 0);
}

TEST_F(PostEffectControlTest, EndTimeIsTheLatestTrackEndAndNeverNegative) {
  PostEffectBound none = BindPostEffect(0, {});
  EXPECT_EQ(none.control->GetEndTime(), 0);
  // Both tracks end below zero, at -800 and -200, so the end time clamps to 0. In mixed, the track
  // ends of 300 and 1200 give 1200.
  PostEffectBound negative = BindPostEffect(2, {{PostEffectControlKey(-800, {})}, {PostEffectControlKey(-900, {}), PostEffectControlKey(-200, {})}});
  EXPECT_EQ(negative.control->GetEndTime(), 0);
  PostEffectBound mixed = BindPostEffect(2, {{PostEffectControlKey(0, {}), PostEffectControlKey(300, {})}, {PostEffectControlKey(1200, {})}});
  EXPECT_EQ(mixed.control->GetEndTime(), 1200);
}

TEST_F(PostEffectControlTest, CopiesCarryEveryTrack) {
  PostEffectBound bound = BindPostEffect(2, {{PostEffectControlKey(0, {1, 0, 0, 0}), PostEffectControlKey(1000, {2, 0, 0, 0})}, {}});
  // Updating first moves the tracks' last-index caches, which the instance must then carry.
  ASSERT_EQ(bound.control->Update(500), kOk);
  CPointer<CBase> instance;
  ASSERT_EQ(bound.control->CreateInstance(instance), kOk);
  auto* copy = DynamicCast<CPostEffectControl>(instance.Get());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetTracks().size(), 2u);
  EXPECT_EQ(copy->GetTracks()[0].Size(), 2u);
  EXPECT_EQ(copy->GetTracks()[0].GetLastIndex(), bound.control->GetTracks()[0].GetLastIndex());

  CPointer<CPostEffectControl> target(new CPostEffectControl());
  // The target starts with five tracks, and CopyTo replaces them, leaving exactly the source's
  // two.
  target->EditTracks().resize(5);
  DisplacedList displaced;
  ASSERT_EQ(bound.control->CopyTo(target.Get(), displaced, 0), kOk);
  ASSERT_EQ(target->GetTracks().size(), 2u);
  EXPECT_FLOAT_EQ(target->GetTracks()[0][1].afData[0], 2.0f);
  CPointer<test::CTestControl> wrong(new test::CTestControl());
  // A target of another class and a null target are both refused with kErrNotFound.
  EXPECT_EQ(bound.control->CopyTo(wrong.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(bound.control->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

TEST_F(PostEffectControlTest, RecordRoundTripSizesAndMembers) {
  PostEffectBound bound =
      BindPostEffect(3, {{}, {PostEffectControlKey(0, {1, 2, 3, 4})}, {PostEffectControlKey(0, {}), PostEffectControlKey(700, {5, 6, 7, 8}, TT_EASE_IN, 80.0f)}});
  EXPECT_EQ(VarKey().GetSaveSize(), 52u);
  // 4 + (4) + (4 + 52) + (4 + 104) after the version pair.
  EXPECT_EQ(bound.control->GetSaveSize(), bound.control->CDataControl::GetSaveSize() + 8 + 172);
  test::ExpectSceneRoundTrip(*bound.object);
  // The member dump must name the class, the track and key lists, and the key fields.
  const std::string text = test::Members(bound.control.Get());
  for (const char* name : {"CPostEffectControl Member", "VarTracks", "VarKeys", "afData", "TransitionStrength"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

TEST_F(PostEffectControlTest, VersionOneHundredKeysHaveNoVersionPairs) {
  ByteWriter w = test::DataControlHead();
  // This is class version 1.00 followed by a track count of two. Keys of this form carry no
  // per-key version pairs.
  w.Pair(1, 0).U32(2);
  w.U32(2);
  // Each key is a time, a transition type and a strength, then the four floats.
  w.I32(0).U32(TT_EASE_OUT).F32(70.0f).F32(1).F32(2).F32(3).F32(4);
  w.I32(900).U32(TT_STEP).F32(20.0f).F32(5).F32(6).F32(7).F32(8);
  // The second track has a key count of zero and loads as empty.
  w.U32(0);
  CStream stream;
  CMemoryIo device;
  auto* control = test::LoadRoot<CPostEffectControl>("CPostEffectControl", w, stream, device);
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->GetTracks().size(), 2u);
  const auto& keys = control->GetTracks()[0];
  ASSERT_EQ(keys.Size(), 2u);
  EXPECT_EQ(keys[0].TransitionType, static_cast<u32>(TT_EASE_OUT));
  EXPECT_EQ(keys[0].TransitionStrength, 70.0f);
  EXPECT_EQ(keys[1].Time, 900);
  EXPECT_EQ(keys[1].TransitionType, static_cast<u32>(TT_STEP));
  EXPECT_EQ(keys[1].TransitionStrength, 20.0f);
  EXPECT_EQ(keys[1].afData, (Float4{5, 6, 7, 8}));
  EXPECT_TRUE(control->GetTracks()[1].Empty());
}

TEST_F(PostEffectControlTest, BadRecordsAreRefused) {
  struct Row {
    const char* what;
    ByteWriter body;
    Result expected;
  };
  ByteWriter newer = test::DataControlHead();
  // Pair(1, 2) is class version 1.02, newer than the loader accepts.
  newer.Pair(1, 2).U32(0);
  ByteWriter newerKey = test::DataControlHead();
  // This is class 1.01 with one track of one key, whose last group, the data, is tagged 1.1, a key
  // version the reader does not accept.
  newerKey.Pair(1, 1).U32(1).U32(1).Pair(1, 0).I32(0).Pair(1, 0).U32(0).F32(50).Pair(1, 1);
  newerKey.F32(1).F32(1).F32(1).F32(1);
  ByteWriter hugeCount = test::DataControlHead();
  // The track count is more than the remaining bytes could hold, so the load fails with
  // kErrStream.
  hugeCount.Pair(1, 1).U32(0x40000000);
  const Row rows[] = {
      {"class version 1.02", newer, kErrNewerVersion},
      {"a key pair of 1.1", newerKey, kErrNewerVersion},
      {"a track count the record cannot hold", hugeCount, kErrStream},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadRecord("CPostEffectControl", row.body, stream, device), row.expected);
  }
}

}  // namespace
}  // namespace KT
