// The video controller: stepped play states, eased volume, a list without
// keys keeping the video's own value, refusals, copies and every record
// form.
#include "controllers/keyed/video_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/keyed/keyed_test_support.h"
#include "objectmodel/class_factory.h"
#include "support/bound_control.h"

namespace KT {
namespace {

using test::ByteWriter;
using StateKey = CVideoControl::CVideoStateKey;
using VolumeKey = CVideoControl::CVideoVolumeKey;

// Tests a keyed controller that drives a video's play state from stepped state keys and its volume
// from eased volume keys. BindVideo sets the video's volume to 0.7 and fills both key lists. Each
// test then calls Update at scene times and reads PlayState and Volume back from the video. Either
// list may be empty, in which case the video keeps its own value for that field, and when both are
// empty Update returns kDone. Copies must carry both lists, and records of class versions 1.00 and
// 1.01 must load into keys, while newer or inconsistent records are refused.
class VideoControlTest : public ::testing::Test {
 protected:
  // Registration runs before each test so that records loaded by class name can create the control
  // and the video.
  void SetUp() override {
    CClassFactory::Register("CVideoControl", &CreateObject<CVideoControl>);
    CClassFactory::Register("CVideo", &CreateObject<CVideo>);
    test::RegisterTestClasses();
    test::UseTestIds(0);
  }
};

// Builds a volume key, leaving TransitionStrength at the key type's default.
VolumeKey Volume(i32 time, f32 volume, u32 transition = TT_LINEAR) {
  VolumeKey key;
  key.Time = time;
  key.Volume = volume;
  key.TransitionType = transition;
  return key;
}

// A video (stopped, volume 0.7, unmodified) and a bound control.
using VideoBound = test::BoundControl<CVideo, CVideoControl>;

// A video at volume 0.7 with the controller bound and its two tracks.
VideoBound BindVideo(const std::vector<StateKey>& states, const std::vector<VolumeKey>& volumes) {
  // A volume of 0.7 matches no key value used here, so an untouched volume shows up.
  return VideoBound([](CVideo& video) { video.Volume = 0.7f; },
                    [&](CVideoControl& c) {
                      test::AssignKeys(c.EditStateKeys(), states);
                      test::AssignKeys(c.EditVolumeKeys(), volumes);
                    });
}

TEST_F(VideoControlTest, StatesStepAndVolumeEases) {
  VideoBound bound = BindVideo(
      {StateKey(0, CVideo::PS_Playing), StateKey(2000, CVideo::PS_Paused), StateKey(3000, CVideo::PS_Stopped)},
      {Volume(0, 0.0f), Volume(1000, 1.0f, TT_EASE_IN)});
  struct Row {
    i32 time;
    u32 state;
    f32 volume;
  };
  // The rows jump back in time twice, to check that a later cached index still finds the first
  // key. 2000 switches to paused exactly at the key. 3500 is past the last key, so the state stays
  // stopped and the volume clamps at the last key's 1.0.
  const Row rows[] = {
      {1999, CVideo::PS_Playing, 1.0f},
      {2000, CVideo::PS_Paused, 1.0f},
      {500, CVideo::PS_Playing, 0.25f},  // TT_EASE_IN at strength 50: 0.5^2
      {-100, CVideo::PS_Playing, 0.0f},  // before the first key: the first key's
      {3500, CVideo::PS_Stopped, 1.0f},
      {-100, CVideo::PS_Playing, 0.0f},  // from a later cache too
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    ASSERT_EQ(bound.control->Update(row.time), kOk);
    EXPECT_EQ(bound.object->PlayState, row.state);
    EXPECT_FLOAT_EQ(bound.object->Volume, row.volume);
    // Writing state and volume leaves the modified flag clear.
    EXPECT_FALSE(bound.object->IsModified());
  }
  // The end time is the latest key of either list, the stop key at 3000, and Apply reports kDone.
  EXPECT_EQ(bound.control->GetEndTime(), 3000);
  EXPECT_EQ(bound.control->Apply(), kDone);
}

TEST_F(VideoControlTest, AnEmptyListKeepsTheVideosOwnValue) {
  VideoBound volumesOnly = BindVideo({}, {Volume(0, 0.2f), Volume(1000, 0.4f)});
  volumesOnly.object->PlayState = CVideo::PS_Paused;
  // Without state keys, the paused state set by hand survives. At 500 the volume is halfway from
  // 0.2 to 0.4, so 0.3.
  ASSERT_EQ(volumesOnly.control->Update(500), kOk);
  EXPECT_EQ(volumesOnly.object->PlayState, static_cast<u32>(CVideo::PS_Paused));
  EXPECT_FLOAT_EQ(volumesOnly.object->Volume, 0.3f);

  VideoBound statesOnly = BindVideo({StateKey(100, CVideo::PS_Playing)}, {});
  // At 500 the only state key, at 100, applies, and without volume keys the 0.7 set by BindVideo
  // stays.
  ASSERT_EQ(statesOnly.control->Update(500), kOk);
  EXPECT_EQ(statesOnly.object->PlayState, static_cast<u32>(CVideo::PS_Playing));
  EXPECT_FLOAT_EQ(statesOnly.object->Volume, 0.7f);

  VideoBound none = BindVideo({}, {});
  // With both lists empty, Update returns kDone, the video stays stopped and the end time is 0.
  EXPECT_EQ(none.control->Update(500), kDone);
  EXPECT_EQ(none.object->PlayState, static_cast<u32>(CVideo::PS_Stopped));
  EXPECT_EQ(none.control->GetEndTime(), 0);
}

TEST_F(VideoControlTest, RefusalsAndTheSceneTimeAsGiven) {
  VideoBound idle = BindVideo({StateKey(0, CVideo::PS_Playing)}, {});
  idle.control->SetActive(false);
  // An inactive control returns kDone and the video stays stopped.
  EXPECT_EQ(idle.control->Update(0), kDone);
  EXPECT_EQ(idle.object->PlayState, static_cast<u32>(CVideo::PS_Stopped));

  CPointer<CVideoControl> loose(new CVideoControl());
  // An unowned control returns kErrInvalidArg, and one owned by another class returns
  // kErrNotFound.
  EXPECT_EQ(loose->Update(0), kErrInvalidArg);
  CPointer<test::CTestDorun> other(new test::CTestDorun());
  CPointer<CVideoControl> foreign(new CVideoControl());
  ASSERT_EQ(other->AddControl(foreign.Get()), kOk);
  EXPECT_EQ(foreign->Update(0), kErrNotFound);

  VideoBound bound = BindVideo({StateKey(0, CVideo::PS_Playing), StateKey(2000, CVideo::PS_Paused)}, {});
  // Frequency and repeat change nothing: 1999 still plays and 2500 is paused, just as at the raw
  // scene time.
  bound.control->SetFrequency(2.0f);
  bound.control->SetRepeat(CControl::RT_WRAP);
  ASSERT_EQ(bound.control->Update(1999), kOk);
  EXPECT_EQ(bound.object->PlayState, static_cast<u32>(CVideo::PS_Playing));
  ASSERT_EQ(bound.control->Update(2500), kOk);
  EXPECT_EQ(bound.object->PlayState, static_cast<u32>(CVideo::PS_Paused));
}

TEST_F(VideoControlTest, CopiesCarryBothLists) {
  VideoBound bound = BindVideo({StateKey(0, 0), StateKey(100, 1)}, {Volume(0, 1)});
  // After Update at 150, which is past the key at 100, the instance's state cache reads 0, while a
  // CopyTo target reads 1.
  ASSERT_EQ(bound.control->Update(150), kOk);
  CPointer<CBase> instance;
  ASSERT_EQ(bound.control->CreateInstance(instance), kOk);
  auto* copy = DynamicCast<CVideoControl>(instance.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetStateKeys().Size(), 2u);
  EXPECT_EQ(copy->GetStateKeys().GetLastIndex(), 0u);
  CPointer<CVideoControl> target(new CVideoControl());
  DisplacedList displaced;
  ASSERT_EQ(bound.control->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetStateKeys().GetLastIndex(), 1u);
  EXPECT_EQ(target->GetVolumeKeys().Size(), 1u);
  CPointer<test::CTestControl> wrong(new test::CTestControl());
  // A target of another class and a null target are both refused with kErrNotFound.
  EXPECT_EQ(bound.control->CopyTo(wrong.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(bound.control->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

TEST_F(VideoControlTest, RecordRoundTripSizesAndMembers) {
  VideoBound bound =
      BindVideo({StateKey(0, CVideo::PS_Playing), StateKey(800, CVideo::PS_Stopped)}, {Volume(300, 0.4f, TT_EASE_OUT)});
  EXPECT_EQ(StateKey().GetSaveSize(), 24u);
  EXPECT_EQ(VolumeKey().GetSaveSize(), 40u);
  // On top of the data control's part and the fixed 16, there are 24 bytes for each of the two
  // state keys and 40 for the one volume key, 104 in all.
  EXPECT_EQ(bound.control->GetSaveSize(), bound.control->CDataControl::GetSaveSize() + 16 + 2 * 24 + 40);
  // The video's file is looked for on load; a found-nowhere video reads
  // back as lost, so the round trip runs on the control alone.
  ASSERT_EQ(bound.object->RemoveControl(bound.control.Get()), kOk);
  test::ExpectSceneRoundTrip(*bound.control);
  const std::string text = test::Members(bound.control.Get());
  // The member dump must show the class, both key lists' fields, the cache and the state name.
  for (const char* name : {"CVideoControl Member", "PlayState", "Volume", "LastIndex", "PlayStates", "PS_Playing"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

TEST_F(VideoControlTest, OlderClassForms) {
  ByteWriter v100 = test::DataControlHead();
  // Class 1.00 holds a float array of state times, then a u32 array of states, and no volume data.
  // Times load truncated, so 1999.9 becomes 1999.
  v100.Pair(1, 0);
  test::FloatArray(v100, {0.0f, 1999.9f});
  test::U32Array(v100, {CVideo::PS_Playing, CVideo::PS_Paused});
  CStream s100;
  CMemoryIo d100;
  auto* old = test::LoadRoot<CVideoControl>("CVideoControl", v100, s100, d100);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(old->GetStateKeys().Size(), 2u);
  EXPECT_EQ(old->GetStateKeys()[1].Time, 1999);
  EXPECT_EQ(old->GetStateKeys()[1].PlayStates, static_cast<u32>(CVideo::PS_Paused));
  EXPECT_TRUE(old->GetVolumeKeys().Empty());

  ByteWriter v101 = test::DataControlHead();
  // Class 1.01 adds volume times as floats, then a count and (volume, type) pairs. 250.5 loads as
  // 250, and the strength becomes 50 since this form stores none.
  v101.Pair(1, 1);
  test::FloatArray(v101, {0.0f});
  test::U32Array(v101, {CVideo::PS_Stopped});
  test::FloatArray(v101, {250.5f, 900.0f});
  v101.U32(2).F32(0.1f).U32(TT_EASE_IN).F32(0.8f).U32(TT_STEP);
  CStream s101;
  CMemoryIo d101;
  auto* control = test::LoadRoot<CVideoControl>("CVideoControl", v101, s101, d101);
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->GetStateKeys().Size(), 1u);
  ASSERT_EQ(control->GetVolumeKeys().Size(), 2u);
  EXPECT_EQ(control->GetVolumeKeys()[0].Time, 250);
  EXPECT_EQ(control->GetVolumeKeys()[0].Volume, 0.1f);
  EXPECT_EQ(control->GetVolumeKeys()[0].TransitionType, static_cast<u32>(TT_EASE_IN));
  EXPECT_EQ(control->GetVolumeKeys()[1].TransitionStrength, 50.0f);
}

TEST_F(VideoControlTest, BadRecordsAreRefused) {
  struct Row {
    const char* what;
    ByteWriter body;
    Result expected;
  };
  ByteWriter newer = test::DataControlHead();
  // Pair(1, 3) is class version 1.03, newer than the loader accepts.
  newer.Pair(1, 3).U32(0).U32(0);
  ByteWriter newerKey = test::DataControlHead();
  // This is class 1.02 with one state key whose time group is 1.00 but whose next group is tagged
  // 1.01, too new for the key reader.
  newerKey.Pair(1, 2).U32(1).Pair(1, 0).I32(0).Pair(1, 1).U32(0).U32(0);
  ByteWriter fewStates = test::DataControlHead();
  // Two times but only one state means the arrays do not pair up, so loading returns kErrNotFound.
  fewStates.Pair(1, 0);
  test::FloatArray(fewStates, {0.0f, 100.0f});
  test::U32Array(fewStates, {0});
  ByteWriter fewTimes = test::DataControlHead();
  // The state arrays are empty and there is one volume time, but two (volume, type) pairs follow,
  // leaving a pair without a time.
  fewTimes.Pair(1, 1).U32(0).U32(0);
  test::FloatArray(fewTimes, {0.0f});
  fewTimes.U32(2).F32(1).U32(0).F32(1).U32(0);
  const Row rows[] = {
      {"class version 1.03", newer, kErrNewerVersion},
      {"a state key of 1.01", newerKey, kErrNewerVersion},
      {"1.00: fewer states than times", fewStates, kErrNotFound},
      {"1.01: more volume keys than times", fewTimes, kErrNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadRecord("CVideoControl", row.body, stream, device), row.expected);
  }
}

}  // namespace
}  // namespace KT
