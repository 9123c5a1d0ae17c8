/*
 * Blends the channel blocks of a layer's child material data controllers into the layer's own
 * block, and saves and loads the keys that drive the blend. EvaluateWeightsInto turns the key
 * times in shareTime_ and the matching lists in keyWeights_ into one weight per child. Update uses
 * these weights to sum every child's 27 floats. The two key containers are kept the same length by
 * SetKeys and by Load, and CopyTo copies them together, so key k always pairs time k with list k.
 */
#include "controllers/composite/material_layer_control.h"

#include <algorithm>
#include <new>
#include <utility>

#include "controllers/core/legacy_key_arrays.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/scratch_lease.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

namespace {

// Weight j of a list, 0 for a child the list does not reach.
f32 WeightAt(const std::vector<f32>& list, std::size_t j) { return j < list.size() ? list[j] : 0.0f; }

// Every float of the channel block, as the layer adds them up.
struct Block {
  // Three colour vectors, then six scalars, then the weight block, in the order Update fills them.
  CMaterialDataControl::Vec3 ambient, diffuse, specular;
  f32 scalars[6];
  CMaterialDataControl::Weights weights;
};

}  // namespace

Result CMaterialLayerControl::SetKeys(const std::vector<i32>& times, const std::vector<WeightList>& weights) {
  // Mismatched counts are refused here, before anything is copied.
  if (times.size() != weights.size()) return kErrInvalidArg;
  std::vector<i32> newTimes;
  std::vector<WeightList> newWeights;
  // Both copies are made before the swap, so a failed allocation leaves the old keys in place.
  try {
    newTimes = times;
    newWeights = weights;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  shareTime_.MutableTimes().swap(newTimes);
  keyWeights_.swap(newWeights);
  SetModified();
  return kOk;
}

std::vector<f32> CMaterialLayerControl::EvaluateWeights(i32 time) {
  std::vector<f32> w;
  EvaluateWeightsInto(time, w);
  return w;
}

void CMaterialLayerControl::EvaluateWeightsInto(i32 time, std::vector<f32>& w) {
  const std::size_t count = GetChildCount();
  w.assign(count, 0.0f);
  // Without keys, every child weighs the same share: with 4 children each weight is 0.25.
  if (shareTime_.Empty() || keyWeights_.empty()) {
    if (count > 0) std::fill(w.begin(), w.end(), static_cast<f32>(1.0 / static_cast<f64>(count)));
    return;
  }
  i32 cycles = 0;
  // The local time wraps over the last key time, so the cycle count is not used here.
  const i32 local = MapTime(time, GetEndTime(), cycles);
  KeyBracket bracket;
  shareTime_.Bracket(local, bracket);
  // A file holds as many weight lists as times (checked at load); keys set
  // through SetKeys too. Out-of-range indices are skipped all the same.
  if (bracket.prev >= keyWeights_.size() || bracket.next >= keyWeights_.size()) return;
  const WeightList& a = keyWeights_[bracket.prev];
  const WeightList& b = keyWeights_[bracket.next];
  // A bracket that holds a single key, as before the first key or after the last, uses that key's
  // list unchanged.
  const f32 f = bracket.prev == bracket.next ? 0.0f : bracket.fraction;
  for (std::size_t j = 0; j < count; ++j) {
    const f32 wa = WeightAt(a, j);
    // Linear blend, for example wa 0.2, wb 0.6 and fraction 0.5 give 0.4.
    w[j] = wa + (WeightAt(b, j) - wa) * f;
  }
}

Result CMaterialLayerControl::Update(i32 time) {
  const CEvaluationDepthGuard guard;  // nested containers: bounded
  // The guard bounds how deeply layers nested inside layers can recurse.
  if (guard.Exceeded()) return kErrInvalidArg;
  if (!IsActive()) return kDone;
  CStandardMaterial* material = nullptr;
  const Result r = BoundObjectOf(*this, material);
  if (Failed(r)) return r;
  // The weights live in memory kept per thread and nesting level: a
  // material updates every frame, and then allocates nothing.
  const CScratchLease<std::vector<f32>> weights;
  // Overwritten by EvaluateWeightsInto, so what earlier users of the lease left in it does not
  // matter.
  std::vector<f32>& w = *weights;
  EvaluateWeightsInto(time, w);
  // Value-initialised to zero, so a child that is skipped adds nothing.
  Block sum{};
  for (u32 j = 0; j < GetChildCount(); ++j) {
    CMaterialDataControl* child = GetChild(j);
    if (child == nullptr) continue;
    // A child's failure does not stop the blend.
    child->Update(time);
    // Safe as long as the child count has not changed since w was sized to it.
    const f32 wj = w[j];
    Block part{child->GetAmbient(),
               child->GetDiffuse(),
               child->GetSpecular(),
               {child->GetShininess(), child->GetShineStrength(), child->GetSelfIllum(), child->GetOpacity(),
                child->GetOpfall(), child->GetSoftThresh()},
               child->GetWeights()};
    // The assert fixes the block at 27 floats, so the flat loop covers every field and nothing
    // else.
    static_assert(sizeof(Block) == 27 * sizeof(f32));
    f32* to = reinterpret_cast<f32*>(&sum);
    const f32* from = reinterpret_cast<const f32*>(&part);
    for (u32 i = 0; i < 27; ++i) to[i] += wj * from[i];
  }
  // Each update replaces the layer's whole block with the weighted sum.
  ambient_ = sum.ambient;
  diffuse_ = sum.diffuse;
  specular_ = sum.specular;
  shininess_ = sum.scalars[0];
  shineStrength_ = sum.scalars[1];
  selfIllum_ = sum.scalars[2];
  opacity_ = sum.scalars[3];
  opfall_ = sum.scalars[4];
  softThresh_ = sum.scalars[5];
  weights_ = sum.weights;
  return kOk;
}

// --- root protocol ---------------------------------------------------------------------------

Result CMaterialLayerControl::CreateInstance(CPointer<CBase>& out) const {
  try {
    return CreateCopy(*this, out);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

Result CMaterialLayerControl::Clone(CPointer<CBase>&, CloneMap&, u32) { return kErrNotAvailable; }

Result CMaterialLayerControl::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  auto* other = DynamicCast<CMaterialLayerControl>(target);
  // The target must be a material layer. A failed cast changes nothing.
  if (other == nullptr) return kErrNotFound;
  // The keys are copied first, so that running out of memory changes
  // nothing.
  std::vector<WeightList> weights;
  TimeTrack times;
  try {
    weights = keyWeights_;
    times = shareTime_;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // Only a successful move of the child list lets the copied keys reach the target.
  const Result r = CopyListTo(*other, displaced, flags);
  if (Failed(r)) return r;
  other->keyWeights_.swap(weights);
  other->shareTime_ = std::move(times);
  return kOk;
}

Result CMaterialLayerControl::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CMaterialDataControl::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 version = stream.GetStoredVersion(StaticClassRecord());
  // Old keys are dropped and the search cache is reset before reading, so a failed load never
  // leaves a stale cache index.
  keyWeights_.clear();
  shareTime_.SetLastIndex(0);
  u32 keys = 0;
  r = ReadU32(stream, keys);
  if (Failed(r)) return r;
  // Each weight list takes at least its count (4 bytes on disk, a vector
  // in memory: the lists grow as they are read).
  r = ReadListElements(stream, keyWeights_, keys, 4, [&stream](WeightList& list) { return ReadLegacyArray(stream, list); });
  if (Failed(r)) return r;
  // At 2.01 and above the child ids take 8 bytes, below that 4.
  r = ReadChildList(stream, record, version >= kVersionWideIds);
  // The gate 202 is split into major 2 and minor 2, the version from which times are i32.
  if (Succeeded(r)) r = shareTime_.Read(stream, version, kVersionIntTimes / 100, kVersionIntTimes % 100);
  if (Failed(r)) return r;
  // Keys are a time and a weight list each.
  return shareTime_.Size() == keyWeights_.size() ? kOk : kErrNotFound;
}

Result CMaterialLayerControl::Save(CStream& stream, u32 flags) {
  Result r = CMaterialDataControl::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  // The lists are written in the same order Load reads them: the key count, the lists, the
  // children, then the times.
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(keyWeights_.size()));
  for (const WeightList& list : keyWeights_) {
    if (Succeeded(r)) r = WritePodVector(stream, list);
  }
  if (Succeeded(r)) r = WriteChildList(stream);
  if (Succeeded(r)) r = shareTime_.Write(stream);
  return r;
}

void CMaterialLayerControl::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CMaterialLayerControl Member");
  visitor.OpenGroup();
  // The visitor is given a local copy, so a change made through it does not reach the cache.
  u32 last = shareTime_.GetLastIndex();
  visitor.UInt(u"SharedLastIndex", &last);
  // Walks as many rows as the longer list, so a key with a time but no list, or the other way
  // round, still shows.
  const std::size_t keys = std::max<std::size_t>(shareTime_.Size(), keyWeights_.size());
  for (std::size_t k = 0; k < keys; ++k) {
    if (k < shareTime_.Size()) {
      const i32 time = shareTime_[static_cast<u32>(k)];
      visitor.Time(u"ShareTime", &time);
    }
    if (k < keyWeights_.size()) {
      visitor.FloatArray(u"TransitionType", keyWeights_[k].data(), static_cast<u32>(keyWeights_[k].size()));
    }
  }
  visitor.EndGroup();
  CMaterialDataControl::DescribeMembers(visitor);
}

u32 CMaterialLayerControl::GetMemorySize() const {
  u32 size = CMaterialDataControl::GetMemorySize() + GetChildListMemorySize() + shareTime_.GetMemorySize() +
             static_cast<u32>(keyWeights_.capacity() * sizeof(WeightList) + sizeof(keyWeights_) + sizeof(shareTime_));
  for (const WeightList& list : keyWeights_) size += static_cast<u32>(list.capacity() * sizeof(f32));
  return size;
}

u32 CMaterialLayerControl::GetSaveSize() const {
  // 8 for the version pair and 4 for the key count, then the children and the times.
  u32 size = CMaterialDataControl::GetSaveSize() + 8 + 4 + GetChildListSaveSize() + shareTime_.GetSaveSize();
  for (const WeightList& list : keyWeights_) size += PodVectorSaveSize(list);
  return size;
}

}  // namespace KT
