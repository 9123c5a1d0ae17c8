// The video track controller: clip resolution and loop spans, lost and
// unknown videos, the volume track, refusals, copies and every record form.
#include "controllers/keyed/video_track_control.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "controllers/keyed/keyed_test_support.h"
#include "objectmodel/class_factory.h"
#include "support/bound_control.h"

namespace KT {
namespace {

using test::ByteWriter;
using ClipKey = CVideoTrackControl::CVideoClipKey;
using VideoTrackControlVolumeKey = CVideoTrackControl::CTrackVolumeKey;

// Tests a keyed controller that schedules clips on a video track and drives the track's volume and
// mute. A clip key names a video by id, a start time and a loop count, and ClipEnd gives the start
// plus the video's length times the loop count, computed wide and clamped to the top of i32. After
// Update, the track's CurrentVideo, ClipState, ClipStartTime and Loop describe the clip at that
// time, or the next clip while it waits. Volume keys interpolate Volume and take Mute from the key
// in effect. BindVideoTrack builds the track's videos from a list of lengths, and ExpectClip
// performs one update and checks the clip fields.
class VideoTrackControlTest : public ::testing::Test {
 protected:
  // Registration runs before each test so that records loaded by class name can create the
  // control, the track and the track's videos.
  void SetUp() override {
    CClassFactory::Register("CVideoTrackControl", &CreateObject<CVideoTrackControl>);
    CClassFactory::Register("CVideoTrack", &CreateObject<CVideoTrack>);
    CClassFactory::Register("CVideo", &CreateObject<CVideo>);
    test::RegisterTestClasses();
    test::UseTestIds(0);
  }
};

// Builds a volume key; TransitionStrength keeps the key type's default.
VideoTrackControlVolumeKey VideoTrackControlVolume(i32 time, f32 volume, bool mute, u32 transition = TT_LINEAR) {
  VideoTrackControlVolumeKey key;
  key.Time = time;
  key.Volume = volume;
  key.Mute = mute;
  key.TransitionType = transition;
  return key;
}

// A track with videos of the given lengths (a negative length: a lost
// video) and a bound control with `clips` and `volumes`.
using VideoTrackBound = test::BoundControl<CVideoTrack, CVideoTrackControl>;

VideoTrackBound BindVideoTrack(std::initializer_list<i32> lengths, const std::vector<ClipKey>& clips,
                               const std::vector<VideoTrackControlVolumeKey>& volumes = {}) {
  return VideoTrackBound(
      [&](CVideoTrack& track) {
        for (i32 length : lengths) {
          CPointer<CVideo> video(new CVideo());
          // A lost video still gets a length of 5000, so a clip of it that ends at its start shows
          // that the loss decides, not the length.
          video->Length = length < 0 ? 5000 : length;
          video->LostVideo = length < 0;
          // Videos are added in order, and the clip keys refer to them as ids 0, 1 and so on in
          // that order.
          EXPECT_EQ(track.AddVideo(video.Get()), kOk);
        }
      },
      [&](CVideoTrackControl& c) {
        test::AssignKeys(c.EditClipKeys(), clips);
        test::AssignKeys(c.EditVolumeKeys(), volumes);
      });
}

// Updates at `time` and checks the clip the track then plays.
void ExpectClip(const VideoTrackBound& bound, i32 time, i32 video, u32 state, i32 start, bool loop) {
  // An ASSERT failure inside this void helper returns from the helper only, so the calling test
  // goes on.
  SCOPED_TRACE(time);
  ASSERT_EQ(bound.control->Update(time), kOk);
  const CVideoTrack& track = *bound.object;
  EXPECT_EQ(track.CurrentVideo, video);
  EXPECT_EQ(track.ClipState, state);
  EXPECT_EQ(track.ClipStartTime, start);
  EXPECT_EQ(track.Loop, loop);
  // Setting the clip fields leaves the modified flag clear.
  EXPECT_FALSE(track.IsModified());
}

TEST_F(VideoTrackControlTest, LoopedClipAndThePendingNextClip) {
  // Video 0 lasts 2000 ms and plays 3 times from 1000: its clip ends at 7000.
  VideoTrackBound bound = BindVideoTrack({2000, 1500}, {ClipKey(1000, 0, 3), ClipKey(9000, 1, 1)});
  ExpectClip(bound, 0, 0, CVideoTrack::CS_Waiting, 1000, false);  // before the first key
  // Loop stays true while a later play remains, from 1000 through 6999. At 7000, the clip's very
  // end, it is false.
  ExpectClip(bound, 1000, 0, CVideoTrack::CS_Inside, 1000, true);
  ExpectClip(bound, 6999, 0, CVideoTrack::CS_Inside, 1000, true);
  ExpectClip(bound, 7000, 0, CVideoTrack::CS_Inside, 1000, false);
  // Once clip 0 is past its end, the next key's video and start time are reported as waiting.
  ExpectClip(bound, 7001, 1, CVideoTrack::CS_Waiting, 9000, false);
  ExpectClip(bound, 9000, 1, CVideoTrack::CS_Inside, 9000, false);
  // After the last key: inside up to and including its end, past it after.
  ExpectClip(bound, 10500, 1, CVideoTrack::CS_Inside, 9000, false);
  ExpectClip(bound, 10501, 1, CVideoTrack::CS_Ended, 9000, false);
  // Going back to 3000 after 10501 must find clip 0 again rather than the later cached key.
  ExpectClip(bound, 3000, 0, CVideoTrack::CS_Inside, 1000, true);  // backwards again
}

TEST_F(VideoTrackControlTest, LostAndUnknownVideosEndAtOnce) {
  // Video 0 is lost; id 7 names no video; 0xFFFFFFFF is no video at all.
  VideoTrackBound lost = BindVideoTrack({-1}, {ClipKey(1000, 0, 4)});
  // The lost video's clip ends at its start of 1000, despite four loops of 5000.
  ExpectClip(lost, 1000, 0, CVideoTrack::CS_Inside, 1000, false);
  ExpectClip(lost, 1001, 0, CVideoTrack::CS_Ended, 1000, false);
  VideoTrackBound unknown = BindVideoTrack({2000}, {ClipKey(0, 7, 2), ClipKey(500, CVideoTrackControl::kNoVideo, 2)});
  // The unknown id 7 is reported as current but has no length, so its clip ends at 0. From 1
  // onward, the next key's kNoVideo shows as a CurrentVideo of -1.
  ExpectClip(unknown, 0, 7, CVideoTrack::CS_Inside, 0, false);
  ExpectClip(unknown, 1, -1, CVideoTrack::CS_Waiting, 500, false);
  ExpectClip(unknown, 501, -1, CVideoTrack::CS_Ended, 500, false);
}

TEST_F(VideoTrackControlTest, ClipEndIsComputedWideAndKeptInRange) {
  CPointer<CVideoTrack> track(new CVideoTrack());
  CPointer<CVideo> video(new CVideo());
  video->Length = 2000000;
  ASSERT_EQ(track->AddVideo(video.Get()), kOk);
  // 1000 + 2000000 * 3 = 6001000, which fits in 32 bits.
  EXPECT_EQ(CVideoTrackControl::ClipEnd(ClipKey(1000, 0, 3), *track), 6001000);
  // 4000 plays of 2000000 ms overflow 32 bits: the end stays at the top.
  EXPECT_EQ(CVideoTrackControl::ClipEnd(ClipKey(1000, 0, 4000), *track), std::numeric_limits<i32>::max());
  // The largest loop count clamps the same way.
  EXPECT_EQ(CVideoTrackControl::ClipEnd(ClipKey(1000, 0, 0xFFFFFFFFu), *track), std::numeric_limits<i32>::max());
  VideoTrackBound bound = BindVideoTrack({2000000}, {ClipKey(1000, 0, 4000)});
  // Near the clamped end, the clip is still inside and looping, with no wrap to a negative end.
  ExpectClip(bound, std::numeric_limits<i32>::max() - 1, 0, CVideoTrack::CS_Inside, 1000, true);
}

TEST_F(VideoTrackControlTest, WithoutKeysAndTheVolumeTrack) {
  VideoTrackBound empty = BindVideoTrack({2000}, {});
  empty.object->Volume = 0.3f;
  empty.object->Mute = true;
  empty.object->Loop = true;
  // With no keys, the track waits with no video, start 0 and Loop cleared. Volume and Mute reset
  // to 1.0 and false, despite the values set above.
  ExpectClip(empty, 500, -1, CVideoTrack::CS_Waiting, 0, false);
  EXPECT_FLOAT_EQ(empty.object->Volume, 1.0f);
  EXPECT_FALSE(empty.object->Mute);
  EXPECT_EQ(empty.control->GetEndTime(), 0);

  VideoTrackBound bound = BindVideoTrack(
      {2000}, {}, {VideoTrackControlVolume(1000, 0.2f, true), VideoTrackControlVolume(2000, 0.6f, false), VideoTrackControlVolume(3000, 1.0f, true, TT_STEP)});
  struct Row {
    i32 time;
    f32 volume;
    bool mute;
  };
  // From 1000 to 2000 the volume runs linearly from 0.2 to 0.6, so 1500 gives 0.4 and 1999 gives
  // 0.2 + 0.4 * 0.999 = 0.5996. Mute follows the key in effect and stays true until 2000. Before
  // 1000 the first key holds, and the step key at 3000 jumps straight to 1.0.
  const Row rows[] = {{0, 0.2f, true},    {1500, 0.4f, true}, {1999, 0.5996f, true},
                      {2000, 0.6f, false}, {2999, 0.6f, false}, {3000, 1.0f, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    ASSERT_EQ(bound.control->Update(row.time), kOk);
    EXPECT_NEAR(bound.object->Volume, row.volume, 1e-5f);
    EXPECT_EQ(bound.object->Mute, row.mute);
  }
}

TEST_F(VideoTrackControlTest, EndTimeAndTheSceneTimeAsGiven) {
  VideoTrackBound single = BindVideoTrack({2000}, {ClipKey(5000, 0, 10)});
  // The end time is the last key's time, 5000, not the clip's end of 5000 + 2000 * 10 = 25000.
  EXPECT_EQ(single.control->GetEndTime(), 5000);
  VideoTrackBound both = BindVideoTrack({2000}, {ClipKey(-300, 0, 1)}, {VideoTrackControlVolume(-100, 1, false)});
  // Both lists end below zero, so the end time clamps to 0.
  EXPECT_EQ(both.control->GetEndTime(), 0);
  VideoTrackBound volumes = BindVideoTrack({2000}, {ClipKey(100, 0, 1)}, {VideoTrackControlVolume(800, 1, false)});
  // The later of the two lists' last keys is taken: 800 rather than 100.
  EXPECT_EQ(volumes.control->GetEndTime(), 800);

  VideoTrackBound bound = BindVideoTrack({2000}, {ClipKey(1000, 0, 1)});
  // Frequency and repeat are ignored: the clip still waits at 999 and starts at 1000.
  bound.control->SetFrequency(2.0f);
  bound.control->SetRepeat(CControl::RT_WRAP);
  ExpectClip(bound, 999, 0, CVideoTrack::CS_Waiting, 1000, false);
  ExpectClip(bound, 1000, 0, CVideoTrack::CS_Inside, 1000, false);
}

TEST_F(VideoTrackControlTest, RefusalsWriteNothing) {
  VideoTrackBound idle = BindVideoTrack({2000}, {ClipKey(0, 0, 1)});
  idle.control->SetActive(false);
  // An inactive control returns kDone and chooses no video, leaving -1, and Apply also returns
  // kDone.
  EXPECT_EQ(idle.control->Update(0), kDone);
  EXPECT_EQ(idle.object->CurrentVideo, -1);
  EXPECT_EQ(idle.control->Apply(), kDone);

  CPointer<CVideoTrackControl> loose(new CVideoTrackControl());
  // An unowned control returns kErrInvalidArg.
  EXPECT_EQ(loose->Update(0), kErrInvalidArg);
  CPointer<test::CTestDorun> other(new test::CTestDorun());
  CPointer<CVideoTrackControl> foreign(new CVideoTrackControl());
  ASSERT_EQ(other->AddControl(foreign.Get()), kOk);
  // A control owned by another class returns kErrNotFound, and the owner's value stays 0.
  EXPECT_EQ(foreign->Update(0), kErrNotFound);
  EXPECT_EQ(other->value, 0);
}

TEST_F(VideoTrackControlTest, CopiesCarryBothLists) {
  VideoTrackBound bound =
      BindVideoTrack({2000}, {ClipKey(0, 0, 1), ClipKey(1000, 0, 2)}, {VideoTrackControlVolume(0, 1, false), VideoTrackControlVolume(900, 0, true)});
  // After Update at 950, the instance's volume cache reads 0, while a CopyTo target matches the
  // source's.
  ASSERT_EQ(bound.control->Update(950), kOk);
  CPointer<CBase> instance;
  ASSERT_EQ(bound.control->CreateInstance(instance), kOk);
  auto* copy = DynamicCast<CVideoTrackControl>(instance.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetClipKeys().Size(), 2u);
  EXPECT_EQ(copy->GetVolumeKeys().Size(), 2u);
  EXPECT_EQ(copy->GetVolumeKeys().GetLastIndex(), 0u);

  CPointer<CVideoTrackControl> target(new CVideoTrackControl());
  DisplacedList displaced;
  ASSERT_EQ(bound.control->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetClipKeys()[1].LoopCount, 2u);
  EXPECT_EQ(target->GetVolumeKeys().GetLastIndex(), bound.control->GetVolumeKeys().GetLastIndex());
  CPointer<test::CTestControl> wrong(new test::CTestControl());
  EXPECT_EQ(bound.control->CopyTo(wrong.Get(), displaced, 0), kErrNotFound);
  // A target of another class and a null target are both refused with kErrNotFound.
  EXPECT_EQ(bound.control->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

TEST_F(VideoTrackControlTest, RecordRoundTripSizesAndMembers) {
  // No videos: a video of the track would be looked for on disk when loaded.
  VideoTrackBound bound =
      BindVideoTrack({}, {ClipKey(0, 0, 3), ClipKey(7000, 0, 1)}, {VideoTrackControlVolume(0, 0.5f, true, TT_EASE_IN)});
  EXPECT_EQ(ClipKey().GetSaveSize(), 28u);
  EXPECT_EQ(VideoTrackControlVolumeKey().GetSaveSize(), 41u);
  // On top of the data control's part and the fixed 16, there are 28 bytes for each of the two
  // clip keys and 41 for the volume key, 113 in all.
  EXPECT_EQ(bound.control->GetSaveSize(), bound.control->CDataControl::GetSaveSize() + 16 + 2 * 28 + 41);
  test::ExpectSceneRoundTrip(*bound.object);
  const std::string text = test::Members(bound.control.Get());
  for (const char* name : {"CVideoTrackControl Member", "Video State Key", "Volume Key", "Video ID", "Loop Count",
                           "LastIndex", "Mute"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

TEST_F(VideoTrackControlTest, OlderKeyForms) {
  // 1.00 keys: the clip key's one word is dropped, the volume key has no Mute.
  ByteWriter w = test::DataControlHead();
  // This is class 1.03 with one clip key and one volume key, both of key version 1.00.
  w.Pair(1, 3);
  // The dropped word leaves VideoId at kNoVideo and LoopCount at 1.
  w.U32(1).Pair(1, 0).I32(400).Pair(1, 0).U32(77);
  // The type and strength come first, then a group tagged 1.00 with the volume alone, so Mute
  // loads as false.
  w.U32(1).Pair(1, 0).I32(600).Pair(1, 0).U32(TT_EASE_OUT).F32(60).Pair(1, 0).F32(0.25f);
  CStream stream;
  CMemoryIo device;
  auto* control = test::LoadRoot<CVideoTrackControl>("CVideoTrackControl", w, stream, device);
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->GetClipKeys().Size(), 1u);
  EXPECT_EQ(control->GetClipKeys()[0].Time, 400);
  EXPECT_EQ(control->GetClipKeys()[0].VideoId, CVideoTrackControl::kNoVideo);
  EXPECT_EQ(control->GetClipKeys()[0].LoopCount, 1u);
  ASSERT_EQ(control->GetVolumeKeys().Size(), 1u);
  EXPECT_EQ(control->GetVolumeKeys()[0].Volume, 0.25f);
  EXPECT_FALSE(control->GetVolumeKeys()[0].Mute);
  EXPECT_EQ(control->GetVolumeKeys()[0].TransitionStrength, 60.0f);
}

TEST_F(VideoTrackControlTest, OlderClassForms) {
  // 1.00: two arrays, read and dropped.
  ByteWriter v100 = test::DataControlHead();
  // In class 1.00 both arrays are read and nothing is kept, so both key lists load empty.
  v100.Pair(1, 0);
  test::FloatArray(v100, {0.0f, 500.0f});
  test::U32Array(v100, {3, 4});
  CStream s100;
  CMemoryIo d100;
  auto* old = test::LoadRoot<CVideoTrackControl>("CVideoTrackControl", v100, s100, d100);
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(old->GetClipKeys().Empty());
  EXPECT_TRUE(old->GetVolumeKeys().Empty());

  // 1.01: the same, then volume times, a count and (volume, type) pairs.
  ByteWriter v101 = test::DataControlHead();
  v101.Pair(1, 1);
  test::FloatArray(v101, {0.0f});
  test::U32Array(v101, {1});
  // Three volume times for two pairs is accepted, and only two keys load. Times truncate, so 10.7
  // becomes 10 and 2000.2 becomes 2000.
  test::FloatArray(v101, {10.7f, 2000.2f, 3000.0f});
  v101.U32(2).F32(0.5f).U32(TT_EASE_IN).F32(0.9f).U32(TT_STEP);
  CStream s101;
  CMemoryIo d101;
  auto* control = test::LoadRoot<CVideoTrackControl>("CVideoTrackControl", v101, s101, d101);
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->GetClipKeys().Empty());
  ASSERT_EQ(control->GetVolumeKeys().Size(), 2u);
  EXPECT_EQ(control->GetVolumeKeys()[0].Time, 10);
  EXPECT_EQ(control->GetVolumeKeys()[1].Time, 2000);
  EXPECT_EQ(control->GetVolumeKeys()[1].Volume, 0.9f);
  EXPECT_EQ(control->GetVolumeKeys()[1].TransitionType, static_cast<u32>(TT_STEP));
  EXPECT_EQ(control->GetVolumeKeys()[1].TransitionStrength, 50.0f);
  EXPECT_FALSE(control->GetVolumeKeys()[1].Mute);
}

TEST_F(VideoTrackControlTest, BadRecordsAreRefused) {
  struct Row {
    const char* what;
    ByteWriter body;
    Result expected;
  };
  ByteWriter newer = test::DataControlHead();
  // Pair(1, 4) is class version 1.04, newer than the loader accepts.
  newer.Pair(1, 4).U32(0).U32(0);
  ByteWriter newerClip = test::DataControlHead();
  // This is class 1.03 with one clip key whose second group is tagged 1.02.
  newerClip.Pair(1, 3).U32(1).Pair(1, 0).I32(0).Pair(1, 2).U32(0).U32(1).U32(0);
  ByteWriter shortTimes = test::DataControlHead();
  // The first arrays are empty, with one volume time but two pairs to follow, leaving a pair
  // without a time.
  shortTimes.Pair(1, 1).U32(0).U32(0);
  test::FloatArray(shortTimes, {0.0f});
  shortTimes.U32(2).F32(1).U32(0).F32(1).U32(0);
  ByteWriter hugeCount = test::DataControlHead();
  // Three empty arrays are followed by a pair count too large for the remaining bytes, so loading
  // fails with kErrStream.
  hugeCount.Pair(1, 1).U32(0).U32(0).U32(0).U32(0x20000000);
  const Row rows[] = {
      {"class version 1.04", newer, kErrNewerVersion},
      {"a clip key of 1.02", newerClip, kErrNewerVersion},
      {"1.01: more volume keys than times", shortTimes, kErrNotFound},
      {"1.01: a pair count the record cannot hold", hugeCount, kErrStream},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadRecord("CVideoTrackControl", row.body, stream, device), row.expected);
  }
}

}  // namespace
}  // namespace KT
