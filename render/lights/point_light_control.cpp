/*
 * Animates a point light's Range from one key track. Update blends the keys at the scene time as
 * given into range_, or takes the light's own Range when there are no keys. Apply then writes
 * range_ into the bound light, so an Apply before any Update writes 0. LoadOwn rebuilds every
 * level below 2.04 into the current track.
 */
#include "render/lights/point_light_control.h"

#include <vector>

#include "controllers/core/legacy_key_arrays.h"
#include "render/lights/keyed_light_support.h"
#include "render/lights/point_light.h"

namespace KT {

namespace {

// A range of 2.02 records with the transition into it.
struct StoredRange {
  f32 range;
  u32 transitionType;
  static constexpr u64 kStoredFloatWords = 0x1;
};

}  // namespace

void CPointLightControl::CRangeKey::DescribeMembers(CMemberVisitor& visitor) { DescribeTransitionKey(visitor, *this); }

Result CPointLightControl::SetRangeKey(i32 time, f32 fps, f32 range) {
  CRangeKey key;
  key.Time = time;
  key.Range = range;
  return SetTrackKey(keys_, key, fps);
}

Result CPointLightControl::Update(i32 time) {
  CPointLight* light = nullptr;
  const Result r = BoundObjectOf(*this, light);
  if (Failed(r)) return r;
  KeyBracket bracket;
  // Unlike CLightControl, there is no active check here and the time is not scaled.
  range_ = keys_.Bracket(LocalTime(time), BlendRule::kLaterKey, bracket) != kKeySearchNone
               ? keys_.Blend(bracket, &CRangeKey::Range)
               : light->GetRange();
  return kOk;
}

Result CPointLightControl::Apply() {
  CPointLight* light = nullptr;
  const Result r = BoundObjectOf(*this, light);
  if (Failed(r)) return r;
  // SetRange marks the light modified; the guard keeps the flag as it was before the write.
  CModifiedGuard keep(light);
  light->SetRange(range_);
  return kOk;
}

void CPointLightControl::DescribeMembers(CMemberVisitor& visitor) {
  DescribeInMemberGroup(visitor, [&] {
    // A copy, so an edit made through the visitor does not reach the track.
    u32 last = keys_.GetLastIndex();
    visitor.UInt(u"LastIndex", &last);
    visitor.Float(u"Range", &range_);
    keys_.DescribeMembers(visitor, u"Keys");
  });
}

Result CPointLightControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  if (storedVersion >= kVersionCurrent) return CControlLevel::LoadOwn(stream, record, storedVersion);
  std::vector<CRangeKey> former;
  Result r = kOk;
  // 2.03 already holds key records in the current form but still goes through the rebuild below.
  if (storedVersion >= kVersionKeyList) {
    r = ReadKeyList(stream, former);
  } else {
    std::vector<i32> times;
    r = ReadLegacyTimes(stream, times);
    if (Failed(r)) return r;
    if (storedVersion < kVersionTransitions) {
      std::vector<f32> ranges;
      // Below 2.01 each range is the first f32 of a 16-byte record; from 2.01 on the ranges are
      // plain f32.
      r = ReadStoredRanges(stream, storedVersion < kVersionRangeValues, ranges);
      if (Succeeded(r)) {
        r = BuildKeysFromArrays(times, {ranges.size()}, former,
                                [&](CRangeKey& key, std::size_t i) { key.Range = ranges[i]; });
      }
    } else {
      std::vector<StoredRange> values;
      r = ReadLegacyArray(stream, values);
      if (Succeeded(r)) {
        r = BuildKeysFromArrays(times, {values.size()}, former, [&](CRangeKey& key, std::size_t i) {
          key.Range = values[i].range;
          key.TransitionType = values[i].transitionType;
        });
      }
    }
  }
  if (Failed(r)) return r;
  // These records kept key times in the controller's scaled time and off
  // the frame grid: each time is placed as the setter places it, and the
  // keys are put in at once, as setting each in turn would leave them.
  keys_.Clear();
  // Runs while Frequency still holds its stored value; it becomes 1 only at the end.
  for (CRangeKey& key : former) key.Time = ScaledFrameTime(*this, ClampKeyTime(UnscaleTime(key.Time)), kRebuildFps);
  r = keys_.SetKeys(former);
  if (Failed(r)) return r;
  // A record with no keys leaves the Modified flag as it was.
  if (!former.empty()) SetModified();
  SetFrequency(1.0f);
  return kOk;
}

}  // namespace KT
