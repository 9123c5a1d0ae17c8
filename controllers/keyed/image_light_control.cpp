/*
 * Drives the bound image light's Active flag and Strength from one key track. Update starts from
 * the light's own values, so without keys they are written back as they were; with keys Active
 * steps and Strength blends. LoadOwn reads the 1.00 arrays of 5-byte pairs and passes other
 * versions to the class level.
 */
#include "controllers/keyed/image_light_control.h"

#include "controllers/keyed/counted_legacy_keys.h"

namespace KT {

namespace {

#pragma pack(push, 1)
// A key of the 1.00 record, 5 bytes.
struct LegacyIblPair {
  u8 Active;
  f32 Strength;
  static constexpr u64 kStoredFloatBytes = 1ull << 1;  // Strength at byte 1 (stored_floats.h)
};
#pragma pack(pop)
// The stored pair is unpadded: one byte for Active, then the float at byte 1.
static_assert(sizeof(LegacyIblPair) == 5);

}  // namespace

void CImageLightControl::CIblKey::DescribeMembers(CMemberVisitor& visitor) { DescribeTransitionKey(visitor, *this); }

Result CImageLightControl::Update(i32 time) {
  if (CheckActive() == kDone) return kDone;
  CImageLight* light = nullptr;
  const Result r = BoundObjectOf(*this, light);
  if (Failed(r)) return r;
  bool active = light->IsActive();
  f32 strength = light->Strength;
  KeyBracket bracket;
  if (keys_.Bracket(LocalTime(time), BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    active = keys_.Step(bracket, &CIblKey::Active);
    strength = keys_.Blend(bracket, &CIblKey::Strength);
  }
  // The guard restores the light's modified flag once the setters below have run.
  const CModifiedGuard guard(light);
  light->SetActive(active);
  light->Strength = strength;
  return kOk;
}

Result CImageLightControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  if (storedVersion == kVersionParallelArrays) {
    return ReadThreeArrayKeys<LegacyIblPair>(stream, keys_.MutableKeys(), [](CIblKey& key, const LegacyIblPair& pair) {
      key.Active = pair.Active != 0;
      key.Strength = pair.Strength;
    });
  }
  return CControlLevel::LoadOwn(stream, record, storedVersion);
}

}  // namespace KT
