/*
 * Plays back stored vertex-position samples onto a bound geometry. Update brackets a scaled time
 * among ascending sample times, blends the two surrounding vertex lists linearly and writes the
 * result straight into the geometry's world position buffer, either for every vertex or only for
 * listed indices. The sample times in times_, with their search cache, and localXyz_ are parallel
 * lists that AddSample, CopyTo and Load keep the same length, and Update refuses to play when they
 * differ. UpdateTransform only flags the geometry as deformed. Load, Save and GetSaveSize share
 * one field order: playback flag, times, per-sample vertex lists, index list, then the index-list
 * switch.
 */
#include "controllers/composite/physics_soft_control.h"

#include <algorithm>
#include <new>

#include "objectmodel/class_factory.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/vector_growth.h"
#include "scene/geometry.h"

namespace KT {

CPhysicsSoftControl::~CPhysicsSoftControl() = default;

// The output is cleared first so a caller sees null on every failure path.
Result CPhysicsSoftControl::GetBoundGeometry(CGeometry*& geometry) const {
  geometry = nullptr;
  if (GetObject() == nullptr) return kErrInvalidArg;
  geometry = DynamicCast<CGeometry>(GetObject());
  return geometry != nullptr ? kOk : kErrNotFound;
}

// --- samples -------------------------------------------------------------------------------------

Result CPhysicsSoftControl::AddSample(i32 time, const VertexList& positions) {
  // Times must strictly increase for the bracket search over times_ to hold, so an equal or
  // earlier time is refused before anything changes.
  if (!times_.Empty() && time <= times_.Times().back()) return kErrInvalidArg;
  // The copy and both reservations come before either push_back, so the two parallel lists are
  // only appended to once neither needs to grow.
  try {
    VertexList copy(positions);
    ReserveToAppend(localXyz_, 1);
    ReserveToAppend(times_.MutableTimes(), 1);
    localXyz_.push_back(std::move(copy));
    times_.MutableTimes().push_back(time);
  } catch (const std::bad_alloc&) {
    // Only the reservations can throw; nothing was appended.
    return kErrOutOfMemory;
  }
  SetModified();
  return kOk;
}

Result CPhysicsSoftControl::SetVertexIndices(const std::vector<u32>& indices) {
  try {
    // Copying into a temporary and then swapping leaves vertexIndices_ untouched if the copy
    // fails.
    std::vector<u32> copy(indices);
    vertexIndices_.swap(copy);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  SetModified();
  return kOk;
}

// --- evaluation -------------------------------------------------------------------------------------

Result CPhysicsSoftControl::Update(i32 time) {
  if (GetObject() == nullptr) return kErrInvalidArg;
  if (CheckActive() == kDone) return kDone;
  CGeometry* geometry = nullptr;
  const Result r = GetBoundGeometry(geometry);
  if (Failed(r)) return r;
  if (!playback_) {
    geometry->SetRecomputeNormals(true);
    return kDone;
  }
  // Load refuses unequal lists; AddSample keeps them equal.
  if (times_.Empty() || localXyz_.size() != times_.Times().size()) return kDone;
  KeyBracket k;
  // ScaleTime maps the controller time onto the sample time base. Only a time before the first
  // sample stops here.
  if (times_.Bracket(ScaleTime(time), k) == kKeySearchBefore) return kDone;
  // When prev equals next the fraction is forced to 0, so that sample is copied as it is. For
  // example, f = 0.25 gives each vertex 0.75 of a plus 0.25 of b.
  const f32 f = k.prev == k.next ? 0.0f : k.fraction;
  const f32 g = 1.0f - f;
  const VertexList& a = localXyz_[k.prev];
  const VertexList& b = localXyz_[k.next];

  CBuffer<Vec3>& world = geometry->GetWorldXYZ();
  Vec3* out = world.GetData();
  const std::size_t worldCount = world.GetCount();
  // Vertices the samples or the world buffer do not hold are skipped.
  const std::size_t limit = std::min({worldCount, a.size(), b.size()});
  if (useIndexList_ != 0) {
    // The vertices the list leaves out keep the geometry's own world
    // positions: the ones still in the geometry's space go to world space
    // first, as the mesh would move them, since the flag set below tells it
    // that every position is there already.
    if (!geometry->IsWorldXYZReady()) geometry->MoveWorldXYZToWorld();
    // Indices at or past limit are skipped. A repeated index just writes the same blended value
    // again.
    for (const u32 v : vertexIndices_) {
      if (v >= limit) continue;
      out[v] = a[v] * g + b[v] * f;
    }
  } else {
    for (std::size_t v = 0; v < limit; ++v) out[v] = a[v] * g + b[v] * f;
  }
  // Marking the buffer ready tells the geometry that every position is already in world space. The
  // normals must then be rebuilt from the moved vertices.
  geometry->SetWorldXYZReady(true);
  geometry->SetRecomputeNormals(true);
  return kOk;
}

Result CPhysicsSoftControl::Apply() { return kDone; }

Result CPhysicsSoftControl::UpdateTransform(i32 /*time*/) {
  CGeometry* geometry = nullptr;
  const Result r = GetBoundGeometry(geometry);
  if (Failed(r)) return r;
  // Nothing is written here; the flag only tells the geometry that its world positions were
  // deformed.
  geometry->SetHasDeformedWorldXYZ(true);
  return kOk;
}

i32 CPhysicsSoftControl::GetEndTime() const {
  // UnscaleTime converts the last sample time back to controller time.
  return times_.Empty() ? kZeroTime : UnscaleTime(times_.Times().back());
}

// --- root protocol ---------------------------------------------------------------------------------

Result CPhysicsSoftControl::CreateInstance(CPointer<CBase>& out) const {
  try {
    // Allocation failure while copying becomes kErrOutOfMemory instead of escaping as an
    // exception.
    return CreateCopy(*this, out);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

Result CPhysicsSoftControl::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CPhysicsSoftControl* other = DynamicCast<CPhysicsSoftControl>(target);
  if (other == nullptr) return kErrNotFound;
  // Copying onto itself runs only the base copy, since swapping in copies of its own lists would
  // change nothing.
  if (other == this) return CDataControl::CopyTo(target, displaced, flags);
  std::vector<i32> times;
  std::vector<VertexList> samples;
  std::vector<u32> indices;
  // All three lists are copied before the base CopyTo runs, so an allocation failure returns with
  // the target unchanged. Afterwards only non-allocating swaps move them into place.
  try {
    times = times_.Times();
    samples = localXyz_;
    indices = vertexIndices_;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  const Result r = CDataControl::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->playback_ = playback_;
  other->times_.MutableTimes().swap(times);
  other->localXyz_.swap(samples);
  other->vertexIndices_.swap(indices);
  other->useIndexList_ = useIndexList_;
  return kOk;
}

Result CPhysicsSoftControl::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDataControl::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  // State is cleared before reading so a failed read never mixes old samples with new ones.
  times_.MutableTimes().clear();
  times_.SetLastIndex(0);
  localXyz_.clear();
  vertexIndices_.clear();
  useIndexList_ = 0;
  try {
    r = ReadBool(stream, playback_);
    if (Succeeded(r)) r = ReadPodVector(stream, times_.MutableTimes());
    u32 samples = 0;
    if (Succeeded(r)) r = ReadU32(stream, samples);
    // Each sample takes at least its count word; the samples grow as they
    // are read.
    if (Succeeded(r)) {
      // The 4 is the least number of bytes per sample, used to check the count against the bytes
      // left.
      r = ReadListElements(stream, localXyz_, samples, 4, [&stream](VertexList& list) { return ReadPodVector(stream, list); });
    }
    if (Succeeded(r)) r = ReadPodVector(stream, vertexIndices_);
    if (Succeeded(r)) r = ReadU32(stream, useIndexList_);
  } catch (const std::bad_alloc&) {
    r = kErrOutOfMemory;
  }
  if (Failed(r)) return r;
  // Lists of unequal length are refused here, which is the same rule Update checks before playing.
  return localXyz_.size() == times_.Times().size() ? kOk : kErrNotFound;
}

Result CPhysicsSoftControl::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CDataControl::Link(stream, record, flags);
  // Any non-failure code from the base Link is reported as kOk.
  return Failed(r) ? r : kOk;
}

Result CPhysicsSoftControl::Save(CStream& stream, u32 flags) {
  Result r = CDataControl::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteBool(stream, playback_);
  if (Succeeded(r)) r = times_.Write(stream);
  // The sample count is written apart from the times, and Load compares the two counts.
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(localXyz_.size()));
  for (const VertexList& list : localXyz_) {
    if (Failed(r)) break;
    r = WritePodVector(stream, list);
  }
  if (Succeeded(r)) r = WritePodVector(stream, vertexIndices_);
  if (Succeeded(r)) r = WriteU32(stream, useIndexList_);
  return r;
}

void CPhysicsSoftControl::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CPhysicsSoftControl Member");
  visitor.OpenGroup();
  // Taking the smaller count keeps the per-sample callback indexing both lists in range.
  const u32 samples = static_cast<u32>(std::min(times_.Times().size(), localXyz_.size()));
  visitor.RecordArray(u"Samples", samples, [this](u32 i, CMemberVisitor& v) {
    v.Time(u"Time", &times_.Times()[i]);
    v.VectorList(u"LocalXYZ", &localXyz_[i]);
  });
  visitor.EndGroup();
  CDataControl::DescribeMembers(visitor);
}

u32 CPhysicsSoftControl::GetMemorySize() const {
  // Only this class's own part is counted, plus the heap capacity of each list; each inner vertex
  // list adds its own capacity.
  std::size_t bytes = sizeof(*this) - sizeof(CDataControl) + times_.GetMemorySize() +
                      localXyz_.capacity() * sizeof(VertexList) + vertexIndices_.capacity() * sizeof(u32);
  for (const VertexList& list : localXyz_) bytes += list.capacity() * sizeof(Vec3);
  return CDataControl::GetMemorySize() + static_cast<u32>(bytes);
}

u32 CPhysicsSoftControl::GetSaveSize() const {
  // The fixed terms follow Save's order: the version block, the one-byte Playback, the sample
  // count word and the UseIndexList word.
  std::size_t bytes = 8 + 1 + times_.GetSaveSize() + 4 + PodVectorSaveSize(vertexIndices_) + 4;
  for (const VertexList& list : localXyz_) bytes += PodVectorSaveSize(list);
  return CDataControl::GetSaveSize() + static_cast<u32>(bytes);
}

}  // namespace KT
