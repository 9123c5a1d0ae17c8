/*
 * Drives a bound spot light from one track of spot keys. SetKey adds keys, and LoadOwn builds keys
 * from pre-2.03 parallel arrays. Update is the first call: it finds the bound light and caches the
 * blended Range and (falloff, phi, theta) values in range_ and falloffPhiTheta_. Apply is the
 * second call and writes that cache into the light. Until Update has run, Apply writes the zeros
 * the fields start with.
 */
#include "render/lights/spot_light_control.h"

#include <vector>

#include "controllers/core/legacy_key_arrays.h"
#include "render/lights/keyed_light_support.h"
#include "render/lights/spot_light.h"

namespace KT {

void CSpotLightControl::CSpotLightKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeTransitionKey(visitor, *this);
}

Result CSpotLightControl::SetKey(i32 time, f32 fps, const Vec3& falloffPhiTheta, f32 range) {
  // The key's transition type keeps its default; SetTrackKey receives fps along with the key.
  CSpotLightKey key;
  key.Time = time;
  key.FalloffPhiTheta = falloffPhiTheta;
  key.Range = range;
  return SetTrackKey(keys_, key, fps);
}

Result CSpotLightControl::Update(i32 time) {
  CSpotLight* light = nullptr;
  const Result r = BoundObjectOf(*this, light);
  if (Failed(r)) return r;
  KeyBracket bracket;
  // kLaterKey is the blend rule passed for the bracket. Any result other than kKeySearchNone means
  // the track supplied a bracket to blend from.
  if (keys_.Bracket(LocalTime(time), BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    range_ = keys_.Blend(bracket, &CSpotLightKey::Range);
    falloffPhiTheta_ = keys_.Blend(bracket, &CSpotLightKey::FalloffPhiTheta);
  } else {
    range_ = light->GetRange();
    // The light's getters are read in falloff, phi, theta order, so the fallback triple has the
    // same layout as a key's FalloffPhiTheta.
    falloffPhiTheta_ = {light->GetFalloff(), light->GetPhi(), light->GetTheta()};
  }
  return kOk;
}

Result CSpotLightControl::Apply() {
  CSpotLight* light = nullptr;
  const Result r = BoundObjectOf(*this, light);
  if (Failed(r)) return r;
  // Each setter below calls SetModified; the guard is held across all four so that the light's
  // Modified flag is back as before once Apply returns.
  CModifiedGuard keep(light);
  light->SetRange(range_);
  light->SetFalloff(falloffPhiTheta_.x);
  light->SetPhi(falloffPhiTheta_.y);
  light->SetTheta(falloffPhiTheta_.z);
  return kOk;
}

void CSpotLightControl::DescribeMembers(CMemberVisitor& visitor) {
  // This is a copy of the track's last index. A visitor writing LastIndex changes only this local,
  // not the track.
  u32 last = keys_.GetLastIndex();
  DescribeInMemberGroup(visitor, [&] {
    visitor.UInt(u"LastIndex", &last);
    visitor.Float(u"Range", &range_);
    visitor.Vector3(u"FalloffPhiTheta", &falloffPhiTheta_);
    keys_.DescribeMembers(visitor, u"Keys");
  });
}

Result CSpotLightControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  if (storedVersion >= kVersionKeyList) return CControlLevel::LoadOwn(stream, record, storedVersion);
  std::vector<i32> times;
  std::vector<Vec3> triples;
  std::vector<f32> ranges;
  std::vector<u32> types;
  Result r = ReadLegacyTimes(stream, times);
  if (Succeeded(r)) r = ReadLegacyArray(stream, triples);
  // The flag is true for stored versions 2.00, where each range sits in a 16-byte record, and
  // false from 2.01 on, where ranges are plain f32.
  if (Succeeded(r)) r = ReadStoredRanges(stream, storedVersion < kVersionRangeValues, ranges);
  if (Succeeded(r) && storedVersion >= kVersionTransitions) r = ReadLegacyArray(stream, types);
  if (Failed(r)) return r;
  // Before 2.02 there is no type array, so the time count is passed in its place; this keeps the
  // missing array from failing the count check.
  const std::size_t typeCount = storedVersion >= kVersionTransitions ? types.size() : times.size();
  return BuildKeysFromArrays(times, {triples.size(), ranges.size(), typeCount}, keys_.MutableKeys(),
                             [&](CSpotLightKey& key, std::size_t i) {
                               key.FalloffPhiTheta = triples[i];
                               key.Range = ranges[i];
                               // An empty types vector, as before 2.02, leaves each key's
                               // TransitionType at its default.
                               if (!types.empty()) key.TransitionType = types[i];
                             });
}

}  // namespace KT
