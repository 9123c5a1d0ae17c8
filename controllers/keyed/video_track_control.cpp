/*
 * Evaluates clip keys and volume keys into a TrackState and copies it into a bound video track.
 * Evaluate finds the clip key in effect and works out its end from the video's length and loop
 * count. It then decides whether that clip is playing, has finished with the next clip waiting, or
 * is past the last clip. The volume keys give an eased volume and a stepped mute. Older records
 * drop their clip arrays and keep only volume pairs.
 */
#include "controllers/keyed/video_track_control.h"

#include <algorithm>
#include <limits>

#include "controllers/core/legacy_key_arrays.h"
#include "controllers/keyed/counted_legacy_keys.h"

namespace KT {

void CVideoTrackControl::CVideoClipKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeKeyLevel<CTimeKey>(visitor, *this);
  DescribeKeyLevel<CVideoClipKey>(visitor, *this);
}

void CVideoTrackControl::CTrackVolumeKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeTransitionKey(visitor, *this);
}

i32 CVideoTrackControl::ClipEnd(const CVideoClipKey& key, const CVideoTrack& track) {
  i32 length = 0;
  // The id comes from the file: only an index of the list is asked for.
  if (key.VideoId >= track.GetVideoCount() || track.GetVideoLength(key.VideoId, length) != kOk) length = 0;
  // Example: Time 100, LoopCount 3 and length 40 give 100 + 120 = 220. The 64-bit arithmetic keeps
  // large loop counts from overflowing before the clamp.
  const i64 end = static_cast<i64>(key.Time) + static_cast<i64>(key.LoopCount) * static_cast<i64>(length);
  return static_cast<i32>(std::clamp<i64>(end, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()));
}

CVideoTrackControl::TrackState CVideoTrackControl::Evaluate(i32 time, const CVideoTrack& track) {
  TrackState state;
  KeyBracket clip;
  const i32 code = clipKeys_.Bracket(time, BlendRule::kLinear, clip);
  if (code == kKeySearchBefore) {
    state.CurrentVideo = 0;
    state.ClipStartTime = clipKeys_[0].Time;
  } else if (code != kKeySearchNone) {
    const CVideoClipKey& p = clipKeys_[clip.prev];
    const i32 end = ClipEnd(p, track);
    const CVideoClipKey* current = &p;
    state.ClipState = CVideoTrack::CS_Inside;
    // Only after the last key does a finished clip become CS_Ended; with a later key, that key's
    // video and time take over as waiting. Example: keys at 0 (end 50) and 200 at time 120 give
    // the second key waiting from 200.
    if (time > end && code == kKeySearchAfter) {
      state.ClipState = CVideoTrack::CS_Ended;
    } else if (time > end && clip.next != clip.prev) {
      // The clip is over: the next one is pending.
      current = &clipKeys_[clip.next];
      state.ClipState = CVideoTrack::CS_Waiting;
    }
    state.CurrentVideo = static_cast<i32>(current->VideoId);
    state.ClipStartTime = current->Time;
    // Loop follows the key in effect even while the next clip waits. At time equal to the end it
    // is already false.
    state.Loop = p.LoopCount > 1 && time < end;
  }
  KeyBracket volume;
  if (volumeKeys_.Bracket(time, BlendRule::kLaterKey, volume) != kKeySearchNone) {
    state.Volume = volumeKeys_.Blend(volume, &CTrackVolumeKey::Volume);
    state.Mute = volumeKeys_.Step(volume, &CTrackVolumeKey::Mute);
  }
  return state;
}

Result CVideoTrackControl::Update(i32 time) {
  if (CheckActive() == kDone) return kDone;
  CVideoTrack* track = nullptr;
  const Result r = BoundObjectOf(*this, track);
  if (Failed(r)) return r;
  // Evaluate runs before the guard, so the guard spans only the six field writes.
  const TrackState state = Evaluate(LocalTime(time), *track);
  const CModifiedGuard guard(track);
  track->ClipStartTime = state.ClipStartTime;
  track->CurrentVideo = state.CurrentVideo;
  track->ClipState = state.ClipState;
  track->Loop = state.Loop;
  track->Volume = state.Volume;
  track->Mute = state.Mute;
  return kOk;
}

Result CVideoTrackControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  if (storedVersion >= kVersionKeyLists) return CControlLevel::LoadOwn(stream, record, storedVersion);
  // The clip arrays of the older forms are read and not kept.
  std::vector<f32> clipTimes;
  std::vector<u32> clipValues;
  Result r = ReadLegacyArray(stream, clipTimes);
  // The second read runs only after the first succeeds, so the stream is past both arrays before
  // the volume pairs.
  if (Succeeded(r)) r = ReadLegacyArray(stream, clipValues);
  // Volume pairs exist only in 1.01; a 1.00 record ends after the two arrays.
  if (Failed(r) || storedVersion != kVersionVolumePairs) return r;
  return ReadLegacyVolumeKeys(stream, volumeKeys_.MutableKeys());
}

}  // namespace KT
