/*
 * Writes the HDR settings described by a key track into the bound object. Evaluate brackets a time
 * with the later-key rule, takes the earlier key's switches and glare type through ToSettings, and
 * overwrites the six floats with blends between the two keys. Update finds the owner by
 * dynamic_cast, evaluates against the owner's current settings and restores its modified flag
 * afterwards. LoadOwn reads the 1.00 parallel-array form through ReadThreeArrayKeys and hands
 * every other version to the class level.
 */
#include "controllers/keyed/hdr_control.h"

#include "controllers/keyed/counted_legacy_keys.h"

namespace KT {

namespace {

#pragma pack(push, 1)
// The settings of a key of the 1.00 record, 30 bytes.
struct LegacyHdrRecord {
  u8 HDREnable;
  f32 BrightThreshold;
  f32 BloomScale;
  u8 ToneEnable;
  f32 GaussianScalar;
  f32 Exposure;
  f32 AdaptSpeed;
  u32 GlareType;
  f32 GlareScale;
  // The f32 start at bytes 1, 5, 10, 14, 18 and 26 (stored_floats.h).
  static constexpr u64 kStoredFloatBytes = (1ull << 1) | (1ull << 5) | (1ull << 10) | (1ull << 14) | (1ull << 18) | (1ull << 26);
};
#pragma pack(pop)
// The packed layout must match the stored bytes: 1 + 4 + 4 + 1 + 4 + 4 + 4 + 4 + 4 = 30, with
// GlareType at byte 22 being the one four-byte field that is not a float.
static_assert(sizeof(LegacyHdrRecord) == 30);

}  // namespace

void CHDRControl::CHdrKey::DescribeMembers(CMemberVisitor& visitor) { DescribeTransitionKey(visitor, *this); }

CHdrSettings CHDRControl::CHdrKey::ToSettings() const {
  CHdrSettings s;
  s.HDREnable = HDREnable;
  s.HDRBrightThreshold = BrightThreshold;
  s.HDRBloomScale = BloomScale;
  s.HDRToneEnable = ToneEnable;
  s.HDRGaussianScalar = GaussianScalar;
  s.HDRExposure = Exposure;
  s.HDRAdaptSpeed = AdaptSpeed;
  s.HDRGlareType = GlareType;
  s.HDRGlareScale = GlareScale;
  return s;
}

CHdrSettings CHDRControl::Evaluate(i32 time, const CHdrSettings& current) {
  KeyBracket b;
  // With no key at all, the caller's settings are returned untouched rather than defaults.
  if (keys_.Bracket(time, BlendRule::kLaterKey, b) == kKeySearchNone) return current;
  // HDREnable, ToneEnable and GlareType are not blended, so they step: they come from the earlier
  // key of the bracket.
  CHdrSettings s = keys_[b.prev].ToSettings();
  s.HDRBrightThreshold = keys_.Blend(b, &CHdrKey::BrightThreshold);
  s.HDRBloomScale = keys_.Blend(b, &CHdrKey::BloomScale);
  s.HDRGaussianScalar = keys_.Blend(b, &CHdrKey::GaussianScalar);
  s.HDRExposure = keys_.Blend(b, &CHdrKey::Exposure);
  s.HDRAdaptSpeed = keys_.Blend(b, &CHdrKey::AdaptSpeed);
  s.HDRGlareScale = keys_.Blend(b, &CHdrKey::GlareScale);
  return s;
}

Result CHDRControl::Update(i32 time) {
  if (CheckActive() == kDone) return kDone;
  CDorun* object = GetObject();
  if (object == nullptr) return kErrInvalidArg;
  auto* owner = dynamic_cast<IHdrSettingsOwner*>(object);
  if (owner == nullptr) return kErrNotFound;
  // The flag is read before writing and put back afterwards, so an animation update is not counted
  // as an edit of the owner.
  const bool modified = owner->IsHdrOwnerModified();
  owner->SetHdrSettings(Evaluate(LocalTime(time), owner->GetHdrSettings()));
  owner->SetHdrOwnerModified(modified);
  return kOk;
}

Result CHDRControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  if (storedVersion != kVersionParallelArrays) return CControlLevel::LoadOwn(stream, record, storedVersion);
  return ReadThreeArrayKeys<LegacyHdrRecord>(stream, keys_.MutableKeys(), [](CHdrKey& key, const LegacyHdrRecord& s) {
    // Any non-zero stored byte turns a switch on, not just 1.
    key.HDREnable = s.HDREnable != 0;
    key.BrightThreshold = s.BrightThreshold;
    key.BloomScale = s.BloomScale;
    key.ToneEnable = s.ToneEnable != 0;
    key.GaussianScalar = s.GaussianScalar;
    key.Exposure = s.Exposure;
    key.AdaptSpeed = s.AdaptSpeed;
    key.GlareType = s.GlareType;
    key.GlareScale = s.GlareScale;
  });
}

}  // namespace KT
