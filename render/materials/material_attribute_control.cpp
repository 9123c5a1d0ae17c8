/*
 * Builds and evaluates the three key tracks of the material attribute controller. SetLightKey,
 * SetSelfKey and SetTextureKey each fill one key of their type and pass it to SetTrackKey for its
 * track. Update brackets the local time in each track and blends every field of the surrounding
 * keys into the channel block, or copies the bound material's values for a track where no bracket
 * is found. LoadOwn reads key records, or columns through LoadColumns for older records, then
 * unscales the times of records stored before kVersionUnscaled.
 */
#include "render/materials/material_attribute_control.h"

#include <vector>

#include "controllers/core/legacy_key_arrays.h"

namespace KT {

// Each key type passes itself to the shared DescribeTransitionKey helper, so all three describe
// their members the same way.
void CMaterialAttributeControl::CMtrlLightKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeTransitionKey(visitor, *this);
}
void CMaterialAttributeControl::CMtrlSelfKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeTransitionKey(visitor, *this);
}
void CMaterialAttributeControl::CMtrlTextureKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeTransitionKey(visitor, *this);
}

namespace {

// Sets the two transition fields that every key type inherits; each setter calls it before the key
// is handed to SetTrackKey.
template <typename Key>
void SetTransition(Key& key, u32 type, f32 strength) {
  key.TransitionType = type;
  key.TransitionStrength = strength;
}

using Vec3 = CVector3<float>;
using Weights = CMaterialDataControl::Weights;

}  // namespace

// The key is complete before SetTrackKey sees it; scaling the time by Frequency and snapping it to
// a frame at fps happen there, not here.
Result CMaterialAttributeControl::SetLightKey(i32 time, f32 fps, const Vec3& ambient, const Vec3& diffuse,
                                              const Vec3& specular, f32 shininess, f32 shineStrength,
                                              f32 selfIllum, u32 transitionType, f32 transitionStrength) {
  CMtrlLightKey key;
  key.Time = time;
  SetTransition(key, transitionType, transitionStrength);
  key.Ambient = ambient;
  key.Diffuse = diffuse;
  key.Specular = specular;
  key.Shininess = shininess;
  key.ShineStrength = shineStrength;
  key.SelfIllum = selfIllum;
  return SetTrackKey(lightKeys_, key, fps);
}

Result CMaterialAttributeControl::SetSelfKey(i32 time, f32 fps, f32 opacity, f32 opfall, f32 softThresh,
                                             u32 transitionType, f32 transitionStrength) {
  CMtrlSelfKey key;
  key.Time = time;
  SetTransition(key, transitionType, transitionStrength);
  key.Opacity = opacity;
  key.Opfall = opfall;
  key.SoftThresh = softThresh;
  return SetTrackKey(selfKeys_, key, fps);
}

Result CMaterialAttributeControl::SetTextureKey(i32 time, f32 fps, const Weights& weights, u32 transitionType,
                                                f32 transitionStrength) {
  CMtrlTextureKey key;
  key.Time = time;
  SetTransition(key, transitionType, transitionStrength);
  key.Weights = weights;
  return SetTrackKey(textureKeys_, key, fps);
}

Result CMaterialAttributeControl::Update(i32 time) {
  // An inactive control returns before the binding is looked up, so neither the channel block nor
  // the material is touched.
  if (CheckActive() == kDone) return kDone;
  CStandardMaterial* material = nullptr;
  // Fails when unbound or bound to something other than a standard material; material is
  // dereferenced only after this check passes.
  const Result r = BoundObjectOf(*this, material);
  if (Failed(r)) return r;
  const i32 t = LocalTime(time);
  KeyBracket bracket;
  // One bracket serves all three tracks in turn. Each track blends only when its own search finds
  // keys, with the fraction eased by the later key's transition; otherwise that track's channels
  // take the material's current values.
  if (lightKeys_.Bracket(t, BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    ambient_ = lightKeys_.Blend(bracket, &CMtrlLightKey::Ambient);
    diffuse_ = lightKeys_.Blend(bracket, &CMtrlLightKey::Diffuse);
    specular_ = lightKeys_.Blend(bracket, &CMtrlLightKey::Specular);
    shininess_ = lightKeys_.Blend(bracket, &CMtrlLightKey::Shininess);
    shineStrength_ = lightKeys_.Blend(bracket, &CMtrlLightKey::ShineStrength);
    selfIllum_ = lightKeys_.Blend(bracket, &CMtrlLightKey::SelfIllum);
  } else {
    ambient_ = material->Ambient;
    diffuse_ = material->Diffuse;
    specular_ = material->Specular;
    shininess_ = material->Shininess;
    shineStrength_ = material->ShineStrength;
    selfIllum_ = material->SelfIllum;
  }
  if (selfKeys_.Bracket(t, BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    opacity_ = selfKeys_.Blend(bracket, &CMtrlSelfKey::Opacity);
    opfall_ = selfKeys_.Blend(bracket, &CMtrlSelfKey::Opfall);
    softThresh_ = selfKeys_.Blend(bracket, &CMtrlSelfKey::SoftThresh);
  } else {
    opacity_ = material->Opacity;
    opfall_ = material->Opfall;
    softThresh_ = material->SoftThresh;
  }
  if (textureKeys_.Bracket(t, BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    weights_ = textureKeys_.Blend(bracket, &CMtrlTextureKey::Weights);
  } else {
    // The fallback fills all twelve weights from the material, whatever channel count the material
    // holds.
    for (u32 i = 0; i < CStandardMaterial::kChannelCount; ++i) weights_[i] = material->GetTextureWeight(i);
  }
  return kOk;
}

// From kVersionKeyRecords on, the level loader reads key records; older records take the column
// reader. E.g. a 2.01 record goes through LoadColumns with transition columns and is then unscaled
// below, while a 2.03 record returns right after loading.
Result CMaterialAttributeControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  Result r = storedVersion >= kVersionKeyRecords ? CControlLevel::LoadOwn(stream, record, storedVersion)
                                                 : LoadColumns(stream, storedVersion);
  if (Failed(r) || storedVersion >= kVersionUnscaled) return r;
  // These records kept key times in the control's scaled time.
  for (CMtrlLightKey& key : lightKeys_.MutableKeys()) key.Time = ClampKeyTime(UnscaleTime(key.Time));
  // UnscaleTime divides by the current Frequency with truncation before ClampKeyTime is applied;
  // with Frequency 2, a stored time of 301 becomes 150.
  for (CMtrlSelfKey& key : selfKeys_.MutableKeys()) key.Time = ClampKeyTime(UnscaleTime(key.Time));
  for (CMtrlTextureKey& key : textureKeys_.MutableKeys()) key.Time = ClampKeyTime(UnscaleTime(key.Time));
  // Frequency is reset only after all three tracks are converted, because the division reads the
  // value being replaced.
  SetFrequency(1.0f);
  return kOk;
}

// Reads each track as a times column followed by its value columns, light then self then texture,
// and from 2.01 the three type columns after them. Every read is chained on r, so the first
// failure skips all later reads and returns before any track is built.
Result CMaterialAttributeControl::LoadColumns(CStream& stream, u32 storedVersion) {
  std::vector<i32> lightTimes, selfTimes, textureTimes;
  std::vector<Vec3> ambient, diffuse, specular;
  std::vector<f32> shininess, shineStrength, selfIllum, opacity, opfall, softThresh;
  std::vector<Weights> weights;
  std::vector<u32> lightTypes, selfTypes, textureTypes;
  Result r = ReadLegacyTimes(stream, lightTimes);
  if (Succeeded(r)) r = ReadLegacyArray(stream, ambient);
  if (Succeeded(r)) r = ReadLegacyArray(stream, diffuse);
  if (Succeeded(r)) r = ReadLegacyArray(stream, specular);
  for (std::vector<f32>* column : {&shininess, &shineStrength, &selfIllum}) {
    if (Succeeded(r)) r = ReadLegacyArray(stream, *column);
  }
  if (Succeeded(r)) r = ReadLegacyTimes(stream, selfTimes);
  for (std::vector<f32>* column : {&opacity, &opfall, &softThresh}) {
    if (Succeeded(r)) r = ReadLegacyArray(stream, *column);
  }
  if (Succeeded(r)) r = ReadLegacyTimes(stream, textureTimes);
  if (Succeeded(r)) r = ReadLegacyArray(stream, weights);
  const bool transitions = storedVersion >= kVersionTransitions;
  if (transitions) {
    for (std::vector<u32>* column : {&lightTypes, &selfTypes, &textureTypes}) {
      if (Succeeded(r)) r = ReadLegacyArray(stream, *column);
    }
  }
  if (Failed(r)) return r;
  // Without transition columns every key is TT_LINEAR: the columns count
  // as long as their tracks.
  if (!transitions) {
    // Type columns filled to the length of their time columns pass the length check in
    // BuildKeysFromArrays, which refuses a value column shorter than the times with kErrNotFound.
    lightTypes.assign(lightTimes.size(), TT_LINEAR);
    selfTypes.assign(selfTimes.size(), TT_LINEAR);
    textureTypes.assign(textureTimes.size(), TT_LINEAR);
  }
  // Each call takes the times, the size of every value column for that check, the track's key
  // storage and a filler that copies entry i of each column into key i; after a failure the later
  // tracks are not built.
  r = BuildKeysFromArrays(lightTimes,
                          {ambient.size(), diffuse.size(), specular.size(), shininess.size(), shineStrength.size(),
                           selfIllum.size(), lightTypes.size()},
                          lightKeys_.MutableKeys(), [&](CMtrlLightKey& key, std::size_t i) {
                            key.Ambient = ambient[i];
                            key.Diffuse = diffuse[i];
                            key.Specular = specular[i];
                            key.Shininess = shininess[i];
                            key.ShineStrength = shineStrength[i];
                            key.SelfIllum = selfIllum[i];
                            key.TransitionType = lightTypes[i];
                          });
  if (Succeeded(r)) {
    r = BuildKeysFromArrays(selfTimes, {opacity.size(), opfall.size(), softThresh.size(), selfTypes.size()},
                            selfKeys_.MutableKeys(), [&](CMtrlSelfKey& key, std::size_t i) {
                              key.Opacity = opacity[i];
                              key.Opfall = opfall[i];
                              key.SoftThresh = softThresh[i];
                              key.TransitionType = selfTypes[i];
                            });
  }
  if (Succeeded(r)) {
    r = BuildKeysFromArrays(textureTimes, {weights.size(), textureTypes.size()}, textureKeys_.MutableKeys(),
                            [&](CMtrlTextureKey& key, std::size_t i) {
                              key.Weights = weights[i];
                              key.TransitionType = textureTypes[i];
                            });
  }
  return r;
}

}  // namespace KT
