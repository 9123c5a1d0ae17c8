/*
 * Sets a bound video's play state and volume from two key tracks at the scene time. The play state
 * steps to the last state key at or before the time, and the volume is blended from the eased
 * volume keys. Older records are rebuilt from parallel arrays, and only the 1.01 form carries
 * volume pairs.
 */
#include "controllers/keyed/video_control.h"

#include "controllers/core/legacy_key_arrays.h"
#include "controllers/keyed/counted_legacy_keys.h"

namespace KT {

// Indexed by the PlayStates value when keys are described, so it must hold exactly three names in
// value order.
const char16_t* const kPlayStateNames[3] = {u"PS_Playing", u"PS_Paused", u"PS_Stopped"};

void CVideoControl::CVideoStateKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeKeyLevel<CTimeKey>(visitor, *this);
  DescribeKeyLevel<CVideoStateKey>(visitor, *this);
}

void CVideoControl::CVideoVolumeKey::DescribeMembers(CMemberVisitor& visitor) { DescribeTransitionKey(visitor, *this); }

Result CVideoControl::Update(i32 time) {
  if (CheckActive() == kDone) return kDone;
  CVideo* video = nullptr;
  const Result r = BoundObjectOf(*this, video);
  if (Failed(r)) return r;
  if (stateKeys_.Empty() && volumeKeys_.Empty()) return kDone;
  const i32 t = LocalTime(time);
  u32 playState = video->PlayState;
  u32 index = 0;
  const i32 code = stateKeys_.FindStep(t, index);
  // Before the first key, the first key's state applies; with no state keys, the video's own state
  // stays. Every other result uses the found index.
  if (code == kKeySearchBefore) playState = stateKeys_[0].PlayStates;
  if (code != kKeySearchNone && code != kKeySearchBefore) playState = stateKeys_[index].PlayStates;
  f32 volume = video->Volume;
  KeyBracket bracket;
  if (volumeKeys_.Bracket(t, BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    volume = volumeKeys_.Blend(bracket, &CVideoVolumeKey::Volume);
  }
  // Both values are computed first, so the guard covers only the two writes.
  const CModifiedGuard guard(video);
  video->PlayState = playState;
  video->Volume = volume;
  return kOk;
}

Result CVideoControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  if (storedVersion >= kVersionKeyLists) return CControlLevel::LoadOwn(stream, record, storedVersion);
  Result r = ReadTwoArrayKeys(stream, stateKeys_.MutableKeys(), &CVideoStateKey::PlayStates);
  // A failed state read stops the load. A 1.00 record ends after the state arrays; only 1.01 has
  // volume pairs after them.
  if (Failed(r) || storedVersion != kVersionVolumePairs) return r;
  return ReadLegacyVolumeKeys(stream, volumeKeys_.MutableKeys());
}

}  // namespace KT
