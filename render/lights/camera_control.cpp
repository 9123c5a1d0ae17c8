/*
 * Reads and runs the camera controller's key tracks. Update finds the bound camera and copies its
 * world up, depth of field and field of view into the controller's data block. It then overrides
 * those values with blends of the depth-of-field and field-of-view keys at the given time, and
 * writes the blended view volume straight into the camera. LoadOwn hands current records to the
 * generic key-list reader. Each older layout is rebuilt into the same tracks; the record structs
 * and ReadRecordKeys serve levels 2.02 and 2.03.
 */
#include "render/lights/camera_control.h"

#include <vector>

#include "controllers/core/legacy_key_arrays.h"

namespace KT {

namespace {

// The value records of 2.02 and 2.03 levels.
struct StoredDof {
  // Fields follow the stored order: three floats, the effect, then the transition type.
  f32 focalDistance;
  f32 focalRange;
  f32 blurness;
  u32 dofEffect;
  u32 transitionType;
  static constexpr u64 kStoredFloatWords = 0x7;  // the three f32
};
struct StoredFov {
  f32 fov;
  u32 transitionType;
  static constexpr u64 kStoredFloatWords = 0x1;
};
struct StoredViewVol {
  f32 volume[4];
  u32 transitionType;
  static constexpr u64 kStoredFloatWords = 0xF;
};

// Key times as f32, then the value records: one key per time.
template <typename Key, typename Stored, typename Fill>
Result ReadRecordKeys(CStream& stream, std::vector<Key>& keys, Fill fill) {
  // Times are read before the values, as stored. BuildKeysFromArrays gets the value count, so
  // fewer records than times fails the load. The transition type is set after `fill` for every
  // key, so the fill lambdas leave it alone.
  std::vector<i32> times;
  std::vector<Stored> values;
  Result r = ReadLegacyTimes(stream, times);
  if (Succeeded(r)) r = ReadLegacyArray(stream, values);
  if (Failed(r)) return r;
  return BuildKeysFromArrays(times, {values.size()}, keys, [&](Key& key, std::size_t i) {
    fill(key, values[i]);
    key.TransitionType = values[i].transitionType;
  });
}

}  // namespace

// Time and DofEffect go to the visitor as copies, so values it writes there are not stored in the
// key. The transition fields follow.
void CCameraControl::CDofKey::DescribeMembers(CMemberVisitor& visitor) {
  i32 time = Time;
  i32 effect = static_cast<i32>(DofEffect);
  visitor.Time(u"Time", &time);
  visitor.Float(u"FocalDistance", &FocalDistance);
  visitor.Float(u"FocalRange", &FocalRange);
  visitor.Float(u"Blurness", &Blurness);
  visitor.Enum(u"DofEffect", &effect, CCamera::kDofEffectNames, 4);
  DescribeKeyLevel<CTransitionKey>(visitor, *this);
}
void CCameraControl::CFovKey::DescribeMembers(CMemberVisitor& visitor) { DescribeTransitionKey(visitor, *this); }
void CCameraControl::CCameraViewVolKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeTransitionKey(visitor, *this);
}

// The camera's current values seed the data block first, so a track with no key bracketing `time`
// keeps the camera's own value. The same `bracket` is refilled by each track's search.
Result CCameraControl::Update(i32 time) {
  CCamera* camera = nullptr;
  const Result r = BoundObjectOf(*this, camera);
  if (Failed(r)) return r;
  if (CheckActive() == kDone) return kDone;
  eyeUpRotData_ = camera->GetWorldEyeUp();
  focalDistance_ = camera->GetFocalDistance();
  focalRange_ = camera->GetFocalRange();
  blurness_ = camera->GetBlurness();
  dofEffect_ = camera->GetDofEffect();
  frustumFov_ = camera->GetFrustumFov();
  KeyBracket bracket;
  if (dofKeys_.Bracket(time, BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    focalDistance_ = dofKeys_.Blend(bracket, &CDofKey::FocalDistance);
    focalRange_ = dofKeys_.Blend(bracket, &CDofKey::FocalRange);
    blurness_ = dofKeys_.Blend(bracket, &CDofKey::Blurness);
    // DofEffect is stepped rather than blended, because it picks one of the named effects.
    dofEffect_ = dofKeys_.Step(bracket, &CDofKey::DofEffect);
  }
  if (fovKeys_.Bracket(time, BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    frustumFov_ = fovKeys_.Blend(bracket, &CFovKey::FrustumFov);
  }
  // The view volume is the only value written into the camera, and the guard keeps the camera's
  // Modified flag as it was.
  if (viewVolKeys_.Bracket(ScaleTime(time), BlendRule::kLaterKey, bracket) != kKeySearchNone) {
    CModifiedGuard keep(camera);
    camera->SetVolume(viewVolKeys_.Blend(bracket, &CCameraViewVolKey::VolumeLeft),
                      viewVolKeys_.Blend(bracket, &CCameraViewVolKey::VolumeRight),
                      viewVolKeys_.Blend(bracket, &CCameraViewVolKey::VolumeTop),
                      viewVolKeys_.Blend(bracket, &CCameraViewVolKey::VolumeBottom));
  }
  return kOk;
}

// From kVersionKeyLists on, the generic reader handles the record. Each older branch returns at
// its end, so exactly one layout is read.
Result CCameraControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  if (storedVersion >= kVersionKeyLists) return CControlLevel::LoadOwn(stream, record, storedVersion);
  Result r = kOk;
  if (storedVersion < kVersionArrays) {
    // Records of these versions held nothing the keys can use.
    // Dropped as bytes: a number here reaches nothing, so none is refused.
    using Dropped12 = std::array<u32, 3>;
    std::vector<Dropped12> vectors;
    std::vector<u32> words;
    // Below 2.00 a vector array comes before the word array; both are read only to move the stream
    // past them.
    if (storedVersion < kVersionOneVector) r = ReadLegacyArray(stream, vectors);
    if (Succeeded(r)) r = ReadLegacyArray(stream, words);
    return r;
  }
  if (storedVersion < kVersionRecords) {
    std::vector<i32> times;
    std::vector<f32> distances, ranges, blurs, fovs;
    std::vector<u32> effects;
    r = ReadLegacyTimes(stream, times);
    if (Succeeded(r)) r = ReadLegacyArray(stream, distances);
    if (Succeeded(r)) r = ReadLegacyArray(stream, ranges);
    if (Succeeded(r)) r = ReadLegacyArray(stream, blurs);
    if (Succeeded(r)) r = ReadLegacyArray(stream, effects);
    if (Succeeded(r)) {
      // All four value arrays are checked against the key times in one call.
      r = BuildKeysFromArrays(times, {distances.size(), ranges.size(), blurs.size(), effects.size()},
                              dofKeys_.MutableKeys(), [&](CDofKey& key, std::size_t i) {
                                key.FocalDistance = distances[i];
                                key.FocalRange = ranges[i];
                                key.Blurness = blurs[i];
                                key.DofEffect = effects[i];
                              });
    }
    if (Succeeded(r)) r = ReadTwoArrayKeys(stream, fovKeys_.MutableKeys(), &CFovKey::FrustumFov);
    return r;
  }
  r = ReadRecordKeys<CDofKey, StoredDof>(stream, dofKeys_.MutableKeys(), [](CDofKey& key, const StoredDof& v) {
    key.FocalDistance = v.focalDistance;
    key.FocalRange = v.focalRange;
    key.Blurness = v.blurness;
    key.DofEffect = v.dofEffect;
  });
  if (Succeeded(r)) {
    r = ReadRecordKeys<CFovKey, StoredFov>(stream, fovKeys_.MutableKeys(),
                                           [](CFovKey& key, const StoredFov& v) { key.FrustumFov = v.fov; });
  }
  // This branch is reached only at 2.03, since newer versions returned earlier; 2.02 records end
  // after the field-of-view keys.
  if (Succeeded(r) && storedVersion >= kVersionViewVolume) {
    r = ReadRecordKeys<CCameraViewVolKey, StoredViewVol>(stream, viewVolKeys_.MutableKeys(),
                                                         [](CCameraViewVolKey& key, const StoredViewVol& v) {
                                                           key.VolumeLeft = v.volume[0];
                                                           key.VolumeRight = v.volume[1];
                                                           key.VolumeTop = v.volume[2];
                                                           key.VolumeBottom = v.volume[3];
                                                         });
  }
  return r;
}

}  // namespace KT
