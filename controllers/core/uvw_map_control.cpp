/*
 * Animates the vectors of a bound CUvwMap with keyframes. Each key has a time in times_, a
 * transition type in transitionType_, and a whole set of n vectors stored at offset index*n in
 * uvwData_, so the three arrays must stay parallel and ordered alike. SetKey inserts or overwrites
 * a set at a frame-snapped time, and RemoveKey and RemoveKeys drop sets. Update brackets a time
 * between two keys and writes either the earlier set or a linear blend into the map. Load, Save,
 * CopyTo and DescribeMembers carry the same three arrays through streams, copies and member
 * reflection.
 */
#include "controllers/core/uvw_map_control.h"

#include <algorithm>
#include <new>

#include "controllers/core/key_search.h"
#include "controllers/core/time_key.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/time_helpers.h"
#include "objectmodel/vector_growth.h"
#include "scene/uvw_map.h"

namespace KT {

CUvwMapControl::CUvwMapControl(const CUvwMapControl& other)
    : CUvwMapDataControl(other),
      uvwData_(other.uvwData_),
      times_(other.times_),
      transitionType_(other.transitionType_) {}

CUvwMapControl::~CUvwMapControl() = default;

// Fails with kErrInvalidArg when nothing is bound and kErrNotFound when the bound object is not a
// CUvwMap; map is nulled first so a caller never keeps a stale pointer.
Result CUvwMapControl::GetBoundMap(CUvwMap*& map) const {
  map = nullptr;
  if (GetObject() == nullptr) return kErrInvalidArg;
  map = DynamicCast<CUvwMap>(GetObject());
  return map != nullptr ? kOk : kErrNotFound;
}

u32 CUvwMapControl::GetSetSize() const {
  // The set size is derived, not stored: 3 keys over 30 vectors give 10 per set. With no keys it
  // is 0, which avoids dividing by zero.
  return times_.Empty() ? 0 : static_cast<u32>(uvwData_.size() / times_.Times().size());
}

// --- keys ---------------------------------------------------------------------------------

Result CUvwMapControl::SetKey(i32 time, f32 framesPerSecond, const CUvwMap* uvwMap, u32 transitionType) {
  CUvwMap* controlled = nullptr;
  const Result r = GetBoundMap(controlled);
  if (Failed(r)) return r;
  if (uvwMap == nullptr) return kErrInvalidArg;
  const CBuffer<Vec3>& source = uvwMap->GetUVW();
  // n comes from the controlled map, and the source map must hold exactly that many vectors.
  const u32 n = controlled->GetUVW().GetCount();
  if (source.GetCount() != n) return kErrNotFound;
  // Keys set for a map of another size cannot take a set of this one.
  if (!times_.Empty() && uvwData_.size() != times_.Times().size() * n) return kErrNotFound;

  // The time is scaled and snapped to a frame before lookup, so two times within one frame reach
  // the same key and the second overwrites it.
  const i32 t = SnapTimeToFrame(ScaleTime(time), framesPerSecond);
  u32 index = 0;
  bool found = false;
  // Locate yields either the index of an equal time (found) or the insertion point that keeps the
  // times sorted.
  times_.Locate(t, index, found);
  // The set's first element, e.g. index 2 with n 10 starts at element 20.
  const std::size_t first = static_cast<std::size_t>(index) * n;
  if (found) {
    transitionType_[index] = transitionType;
    // Overwrite in place; the size check above guarantees the set fits.
    std::copy(source.begin(), source.end(), uvwData_.begin() + static_cast<std::ptrdiff_t>(first));
  } else {
    // Room first in every array (growing geometrically, so that keys set
    // in time order append in amortised constant time), so that running out
    // of memory leaves the keys as they were; the inserts then cannot fail.
    try {
      ReserveToAppend(uvwData_, n);
      ReserveToAppend(times_.MutableTimes(), 1);
      ReserveToAppend(transitionType_, 1);
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    // Inserting data, time and type at the same index keeps the three arrays parallel.
    uvwData_.insert(uvwData_.begin() + static_cast<std::ptrdiff_t>(first), source.begin(), source.end());
    times_.MutableTimes().insert(times_.MutableTimes().begin() + index, t);
    transitionType_.insert(transitionType_.begin() + index, transitionType);
  }
  SetModified();
  return kOk;
}

Result CUvwMapControl::RemoveKey(u32 index) {
  if (index >= times_.Times().size()) return kErrOutOfRange;
  // The set size is taken before the time is erased, since it is derived from the key count.
  const std::size_t n = GetSetSize();
  const auto first = uvwData_.begin() + static_cast<std::ptrdiff_t>(index * n);
  uvwData_.erase(first, first + static_cast<std::ptrdiff_t>(n));
  times_.MutableTimes().erase(times_.MutableTimes().begin() + index);
  transitionType_.erase(transitionType_.begin() + index);
  SetModified();
  return kOk;
}

Result CUvwMapControl::RemoveKeys(const std::vector<bool>& keep) {
  // Every size is checked before anything changes, so a mismatch leaves all keys as they were.
  if (keep.size() != times_.Times().size() || transitionType_.size() != keep.size()) return kErrInvalidArg;
  const std::size_t n = GetSetSize();
  if (uvwData_.size() != keep.size() * n) return kErrInvalidArg;
  // Times are compacted first; if that fails, data and types are still untouched.
  const Result r = times_.KeepKeys(keep);
  if (r != kOk) return r;
  // Here the runs are n vectors long, one run per key.
  CompactKeptRuns(uvwData_, keep, n);
  CompactKeptRuns(transitionType_, keep);
  SetModified();
  return kOk;
}

// --- evaluation -----------------------------------------------------------------------------

i32 CUvwMapControl::GetEndTime() const { return times_.GetEndTime(EndTimeRule::kLastKey); }

Result CUvwMapControl::Update(i32 time) {
  // An inactive control returns kDone without touching the map.
  if (CheckActive() == kDone) return kDone;
  CUvwMap* map = nullptr;
  const Result r = GetBoundMap(map);
  if (Failed(r)) return r;
  // With no keys the map keeps its current vectors.
  if (times_.Empty()) return kOk;
  i32 cycles = 0;
  // The time is mapped into the keyed range; the cycle count is not used here.
  const i32 t = MapTimeToEnd(time, cycles);
  KeyBracket k;
  // Bracket gives the keys before and after t and the fraction of the way between them.
  times_.Bracket(t, k);
  const u32 a = k.prev;
  const u32 b = k.next;
  const f32 fraction = k.fraction;
  CBuffer<Vec3>& uvw = map->GetUVW();
  const std::size_t n = uvw.GetCount();
  if (n == 0) return kOk;
  // The map may have been resized since the keys were set (or a file pairs
  // keys with a map of another size): no set is written in part.
  if (uvwData_.size() != times_.Times().size() * n || transitionType_.size() != times_.Times().size()) return kErrNotFound;
  const Vec3* from = uvwData_.data() + a * n;
  const Vec3* to = uvwData_.data() + b * n;
  // A step key holds its set until the next key, ignoring the fraction.
  if (transitionType_[a] == TT_STEP) {
    std::copy(from, from + n, uvw.begin());
    return kOk;
  }
  Vec3* out = uvw.GetData();
  // Per component, e.g. from 0 to 1 at fraction 0.25 gives 0.25.
  for (std::size_t i = 0; i < n; ++i) out[i] = from[i] + (to[i] - from[i]) * fraction;
  return kOk;
}

// Evaluation writes straight into the map in Update, so there is nothing left to apply.
Result CUvwMapControl::Apply() { return kDone; }

// --- root protocol ------------------------------------------------------------------------------

Result CUvwMapControl::CreateInstance(CPointer<CBase>& out) const {
  try {
    // The copy constructor does the work; an allocation failure becomes a result code.
    return CreateCopy(*this, out);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

// The arrays are copied into locals first, so an allocation failure returns before the target
// changes. The swaps afterwards cannot throw, and a failing base CopyTo leaves the target's keys
// as they were.
Result CUvwMapControl::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CUvwMapControl* other = DynamicCast<CUvwMapControl>(target);
  if (other == nullptr) return kErrNotFound;
  std::vector<Vec3> data;
  std::vector<i32> times;
  std::vector<u32> types;
  try {
    data = uvwData_;
    times = times_.Times();
    types = transitionType_;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  const Result r = CUvwMapDataControl::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->uvwData_.swap(data);
  other->times_.MutableTimes().swap(times);
  other->transitionType_.swap(types);
  other->times_.SetLastIndex(times_.GetLastIndex());
  return kOk;
}


Result CUvwMapControl::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CUvwMapDataControl::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 version = stream.GetStoredVersion(StaticClassRecord());
  // The arrays are cleared first, so a failed read never leaves the old keys mixed with new ones.
  times_.SetLastIndex(0);
  uvwData_.clear();
  transitionType_.clear();
  try {
    r = ReadPodVector(stream, uvwData_);
    if (Succeeded(r)) {
      // The version constant is split into two parts by /100 and %100 for the times reader. The
      // read order (data, times, types) must match Save.
      r = times_.Read(stream, version, kVersionIntTimes / 100, kVersionIntTimes % 100);
    }
    if (Failed(r)) return r;
    if (version < static_cast<i32>(kVersionAbsoluteTimes) && !times_.Empty()) {
      // Before link, Weight still holds the first word of the old controller
      // part: the start time these keys were stored relative to.
      const i32 offset = ClampKeyTime(FloatToIntTrunc(GetWeight()));
      for (i32& t : times_.MutableTimes()) t = SubtractTimeOffset(t, offset);
    }
    if (version >= static_cast<i32>(kVersionTransitionTypes)) {
      r = ReadPodVector(stream, transitionType_);
      if (Failed(r)) return r;
    } else {
      // Files without stored types give every key one type, chosen by version.
      transitionType_.assign(times_.Times().size(),
                             version >= static_cast<i32>(kVersionLinearDefault) ? TT_LINEAR : TT_STEP);
    }
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // Every key needs a type and a set of the same size as the others.
  const std::size_t keys = times_.Times().size();
  // Only divisibility is checked here, e.g. 3 keys and 30 vectors pass while 31 fail; the match
  // with the map's size is checked in Update.
  const bool whole = transitionType_.size() == keys &&
                     (keys == 0 ? uvwData_.empty() : uvwData_.size() % keys == 0);
  return whole ? kOk : kErrNotFound;
}

Result CUvwMapControl::Save(CStream& stream, u32 flags) {
  // Written in the order Load reads: base, version, data, times, types.
  Result r = CUvwMapDataControl::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WritePodVector(stream, uvwData_);
  if (Succeeded(r)) r = times_.Write(stream);
  if (Succeeded(r)) r = WritePodVector(stream, transitionType_);
  return r;
}

void CUvwMapControl::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CUvwMapControl Member");
  visitor.OpenGroup();
  visitor.UInt(u"LastIndex", &times_.LastIndexField());
  // A set is reported only when the arrays hold it whole.
  const u32 n = GetSetSize();
  // The smaller count keeps the visitor from indexing past the shorter array.
  const u32 keys = static_cast<u32>(std::min(times_.Times().size(), transitionType_.size()));
  visitor.RecordArray(u"UVW Keys", keys, [this, n](u32 i, CMemberVisitor& v) {
    v.Time(u"UVWTime", &times_.Times()[i]);
    // With a set size of 0 no element pointer is formed.
    v.VectorArray(u"UVWData", n != 0 ? &uvwData_[static_cast<std::size_t>(i) * n] : nullptr, n);
    v.Enum(u"TransitionType", reinterpret_cast<const i32*>(&transitionType_[i]), kTransitionTypeNames,
           kTransitionTypeCount);
  });
  visitor.EndGroup();
  CUvwMapDataControl::DescribeMembers(visitor);
}

u32 CUvwMapControl::GetMemorySize() const {
  // An estimate counting each Vec3 as three 4-byte words and each time and type as one, plus a
  // fixed 80.
  return CUvwMapDataControl::GetMemorySize() +
         4 * static_cast<u32>(3 * uvwData_.size() + times_.Times().size() + transitionType_.size()) + 80;
}

u32 CUvwMapControl::GetSaveSize() const {
  // A fixed 8 plus the saved sizes of the three arrays that Save writes.
  return CUvwMapDataControl::GetSaveSize() + 8 + PodVectorSaveSize(uvwData_) + times_.GetSaveSize() +
         PodVectorSaveSize(transitionType_);
}

}  // namespace KT
