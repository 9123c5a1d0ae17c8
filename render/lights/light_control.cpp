/*
 * Drives a light's colour and multiplier from two key tracks, and converts older stored levels
 * into those tracks. Update starts from the bound light's current Rgb and Multiplier and replaces
 * each with its track's blend at the local time. It leaves the four results in rgbData_, which the
 * light data controller's Apply later writes into the light. LoadOwn passes levels from 2.04 on to
 * the generic keyed load and fills the tracks itself for older levels.
 */
#include "render/lights/light_control.h"

#include <vector>

#include "controllers/core/legacy_key_arrays.h"
#include "scene/light.h"

namespace KT {

namespace {

// A colour of 2.02 records with the transition into it.
struct StoredColor {
  CVector3<float> color;
  u32 transitionType;
  static constexpr u64 kStoredFloatWords = 0x7;
};
// Ties the in-memory layout to the 16-byte stored record (a 12-byte colour, then a u32 transition
// type) that ReadLegacyArray copies.
static_assert(sizeof(StoredColor) == 16);

}  // namespace

void CLightControl::CColorKey::DescribeMembers(CMemberVisitor& visitor) { DescribeTransitionKey(visitor, *this); }
void CLightControl::CMultiplierKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeTransitionKey(visitor, *this);
}
void CLightControl::CColorKey_V23::DescribeMembers(CMemberVisitor& visitor) {
  DescribeTransitionKey(visitor, *this);
}

// Only Time and Color are filled, so the transition keeps the key defaults; SetTrackKey does the
// time scaling, the snapping and the insertion.
Result CLightControl::SetColorKey(i32 time, f32 fps, const Vec3& color) {
  CColorKey key;
  key.Time = time;
  key.Color = color;
  return SetTrackKey(colorKeys_, key, fps);
}

Result CLightControl::Update(i32 time) {
  // Checked before binding, so an inactive controller answers kDone even when it is unbound.
  if (CheckActive() == kDone) return kDone;
  CLight* light = nullptr;
  const Result r = BoundObjectOf(*this, light);
  if (Failed(r)) return r;
  // A track with no keys leaves its part at the light's current value, so with no keys at all
  // rgbData_ reproduces the light unchanged.
  const CColor& rgb = light->GetRgb();
  Vec3 color{rgb.r, rgb.g, rgb.b};
  f32 multiplier = light->GetMultiplier();
  const i32 t = LocalTime(time);
  KeyBracket bracket;
  if (colorKeys_.Bracket(t, BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    color = colorKeys_.Blend(bracket, &CColorKey::Color);
  }
  if (multiplierKeys_.Bracket(t, BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    multiplier = multiplierKeys_.Blend(bracket, &CMultiplierKey::Multiplier);
  }
  rgbData_[0] = color.x;
  rgbData_[1] = color.y;
  rgbData_[2] = color.z;
  rgbData_[3] = multiplier;
  return kOk;
}

Result CLightControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  if (storedVersion >= kVersionTwoTracks) return CControlLevel::LoadOwn(stream, record, storedVersion);
  std::vector<CColorKey>& colors = colorKeys_.MutableKeys();
  std::vector<CMultiplierKey>& multipliers = multiplierKeys_.MutableKeys();
  multipliers.clear();
  // Each 2.03 key becomes one key in each track with the same time and transition. For example,
  // time 30 with colour (1,0,0) and multiplier 2 gives a colour key (1,0,0) and a multiplier key
  // 2, both at 30. This path returns before the time rescaling below, so these times stay as
  // stored and Frequency is untouched.
  if (storedVersion == kVersionCombinedKeys) {
    std::vector<CColorKey_V23> combined;
    Result r = ReadKeyList(stream, combined);
    if (Failed(r)) return r;
    colors.assign(combined.size(), CColorKey());
    multipliers.assign(combined.size(), CMultiplierKey());
    for (std::size_t i = 0; i < combined.size(); ++i) {
      const CColorKey_V23& old = combined[i];
      for (CTransitionKey* split : {static_cast<CTransitionKey*>(&colors[i]), static_cast<CTransitionKey*>(&multipliers[i])}) {
        split->Time = old.Time;
        split->TransitionType = old.TransitionType;
        split->TransitionStrength = old.TransitionStrength;
      }
      colors[i].Color = old.Color;
      multipliers[i].Multiplier = old.Multiplier;
    }
    return kOk;
  }
  std::vector<i32> times;
  Result r = kOk;
  if (storedVersion < kVersionTransitions) {
    // Colours first, then one time per colour.
    std::vector<Vec3> values;
    r = ReadLegacyArray(stream, values);
    if (Succeeded(r)) r = ReadLegacyTimes(stream, times);
    // A time without a colour, or a colour without a time, is no whole key.
    if (Succeeded(r) && values.size() != times.size()) r = kErrNotFound;
    if (Succeeded(r)) {
      r = BuildKeysFromArrays(times, {values.size()}, colors,
                              [&](CColorKey& key, std::size_t i) { key.Color = values[i]; });
    }
  } else {
    std::vector<StoredColor> values;
    r = ReadLegacyTimes(stream, times);
    if (Succeeded(r)) r = ReadLegacyArray(stream, values);
    if (Succeeded(r)) {
      r = BuildKeysFromArrays(times, {values.size()}, colors, [&](CColorKey& key, std::size_t i) {
        key.Color = values[i].color;
        key.TransitionType = values[i].transitionType;
      });
    }
  }
  if (Failed(r)) return r;
  // These records kept key times in the controller's scaled time.
  const i32 offset = storedVersion < kVersionWeightOffset && GetWeight() != 0.0f ? FloatToIntTrunc(GetWeight()) : 0;
  for (CColorKey& key : colors) {
    key.Time = ClampKeyTime(UnscaleTime(key.Time));
    if (offset != 0) key.Time = SubtractTimeOffset(key.Time, offset);
  }
  // Reset only after the times are unscaled; keeping the old Frequency would scale the converted
  // times a second time.
  SetFrequency(1.0f);
  return kOk;
}

}  // namespace KT
