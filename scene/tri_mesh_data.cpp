/*
 * Keeps the triangle side of a mesh on top of the vertex streams of CGeometryData: per-corner and
 * per-triangle u32 buffers, tangent records, attribute ranges and a list of shared UV channel
 * maps. SetTriangleQuantity resets everything and sizes the per-corner buffers for the base
 * streams that have data; the Allocate calls add the per-triangle buffers afterwards. Each
 * object-protocol override runs the base step first, then the same step on every non-null channel
 * in list order. Save, GetSaveSize and Load walk the record fields in one fixed order, so a field
 * added to one must be added to all three; Link then fills the channel slots that Load sized.
 */
#include "scene/tri_mesh_data.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>
#include <utility>

#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"

namespace KT {

namespace {

// The most triangles whose 3n corner entries a buffer can hold.
constexpr u32 kMaxTriangles = std::numeric_limits<u32>::max() / 3 / sizeof(u32);

}  // namespace

// uvwMaps_ is left out of the list, so the copy starts with no channels. CreateInstance compares
// buffer counts afterwards, because these buffer copies have no way to report a failed allocation.
CTriMeshData::CTriMeshData(const CTriMeshData& other)
    : CGeometryData(other),
      triangleQuantity_(other.triangleQuantity_),
      triangleMtlId_(other.triangleMtlId_),
      smooth_(other.smooth_),
      xyzTriIndex_(other.xyzTriIndex_),
      normalTriIndex_(other.normalTriIndex_),
      colorTriIndex_(other.colorTriIndex_),
      vertexTriIndex_(other.vertexTriIndex_),
      attributeRanges_(other.attributeRanges_),
      tangentIndex_(other.tangentIndex_) {}

CTriMeshData::~CTriMeshData() = default;

// The nothrow new turns an allocation failure into a return code, and `out` is assigned only after
// construction succeeded.
Result CTriMeshData::Create(CPointer<CTriMeshData>& out) {
  CTriMeshData* data = new (std::nothrow) CTriMeshData();
  if (data == nullptr) return kErrOutOfMemory;
  out = data;
  return kOk;
}

// Saturates instead of wrapping: for n <= kMaxTriangles, 3n fits in u32 (n = 1000 gives 3000); any
// larger n gives the u32 maximum. No buffer can hold that many u32 entries, so that count cannot
// match a buffer with data.
u32 CTriMeshData::CornerCount() const {
  return triangleQuantity_ <= kMaxTriangles ? 3 * triangleQuantity_ : std::numeric_limits<u32>::max();
}

void CTriMeshData::Clear() {
  triangleQuantity_ = 0;
  // The list of pointers lets one loop free all six u32 buffers; tangentIndex_ has another element
  // type and is freed on its own.
  for (CBuffer<u32>* buffer :
       {&xyzTriIndex_, &normalTriIndex_, &colorTriIndex_, &vertexTriIndex_, &triangleMtlId_, &smooth_}) {
    buffer->Free();
  }
  tangentIndex_.Free();
  uvwMaps_.clear();
  SetModified();
}

Result CTriMeshData::SetTriangleQuantity(u32 n) {
  // Both checks come before Clear, so a rejected n leaves the mesh exactly as it was.
  if (n == 0) return kErrInvalidArg;
  if (n > kMaxTriangles) return kErrOutOfMemory;
  Clear();
  triangleQuantity_ = n;
  // Each buffer is sized only when its base stream has data: n = 4 with XYZ and Normal filled but
  // no Color gives two 12-entry buffers, and ColorTriIndex stays empty. A failed Create stops the
  // chain, but Clear has already run and triangleQuantity_ is already n.
  Result r = kOk;
  if (!GetXYZ().IsEmpty()) r = xyzTriIndex_.Create(3 * n);
  if (Succeeded(r) && !GetNormal().IsEmpty()) r = normalTriIndex_.Create(3 * n);
  if (Succeeded(r) && !GetColor().IsEmpty()) r = colorTriIndex_.Create(3 * n);
  return r;
}

Result CTriMeshData::AllocateTriangleMtlID() {
  // The size comes from triangleQuantity_, so this is meaningful only after SetTriangleQuantity.
  // The mesh is marked modified only when the buffer was created.
  const Result r = triangleMtlId_.Create(triangleQuantity_);
  if (Succeeded(r)) SetModified();
  return r;
}

Result CTriMeshData::AllocateSmooth() {
  const Result r = smooth_.Create(triangleQuantity_);
  if (Succeeded(r)) SetModified();
  return r;
}

// Get() yields null for a slot that Link left empty, so callers must test the result even for an
// index in range.
CUvwMap* CTriMeshData::GetUvwChannel(u32 i) const { return i < uvwMaps_.size() ? uvwMaps_[i].Get() : nullptr; }

Result CTriMeshData::AddUvwMap(CUvwMap* map) {
  if (map == nullptr) return kErrInvalidArg;
  // Duplicates are found by pointer identity, with a linear search of the list.
  if (std::find(uvwMaps_.begin(), uvwMaps_.end(), map) != uvwMaps_.end()) return kDone;
  uvwMaps_.emplace_back(map);
  SetModified();
  return kOk;
}

Result CTriMeshData::SetUvwMap(u32 index, CUvwMap* map) {
  // The index is checked before the pointer, so a null map at a bad index reports kErrOutOfRange.
  // Putting the map already at `index` back into it gives kDone.
  if (index >= uvwMaps_.size()) return kErrOutOfRange;
  if (map == nullptr) return kErrInvalidArg;
  if (std::find(uvwMaps_.begin(), uvwMaps_.end(), map) != uvwMaps_.end()) return kDone;
  uvwMaps_[index] = map;
  SetModified();
  return kOk;
}

Result CTriMeshData::SetUvwMaps(const std::vector<CUvwMap*>& maps) {
  // Decided first, against a table of the listed maps (a channel's former
  // map leaves it with the channel), then applied, so that a failed
  // allocation changes nothing.
  const std::size_t count = std::min(maps.size(), uvwMaps_.size());
  // placed[i] is the map to write into channel i; null means the channel keeps its map.
  std::vector<CUvwMap*> placed;
  try {
    std::unordered_set<const CUvwMap*> listed;
    listed.reserve(uvwMaps_.size());
    for (const CPointer<CUvwMap>& map : uvwMaps_) listed.insert(map.Get());
    placed.assign(count, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
      CUvwMap* map = maps[i];
      // Erasing the displaced map lets a later entry take it. For channels [A, B] and maps [C, A]:
      // C is placed at 0 and A leaves the table; A is then free for 1, so the list becomes [C, A].
      // For maps [B, A], both are still listed when reached, and nothing changes.
      if (map == nullptr || listed.count(map) != 0) continue;
      listed.erase(uvwMaps_[i].Get());
      listed.insert(map);
      placed[i] = map;
    }
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  bool changed = false;
  // The apply pass only assigns existing slots and grows no container.
  for (std::size_t i = 0; i < count; ++i) {
    if (placed[i] == nullptr) continue;
    uvwMaps_[i] = placed[i];
    changed = true;
  }
  if (changed) SetModified();
  return kOk;
}

Result CTriMeshData::AddEmptyUvwMap() {
  CPointer<CUvwMap> map;
  Result r = CUvwMap::Create(map);
  // The map is created before the list is touched, so a failed Create leaves the channels as they
  // were.
  if (Failed(r)) return r;
  try {
    uvwMaps_.push_back(std::move(map));
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  SetModified();
  return kOk;
}

Result CTriMeshData::CheckIndices() const {
  Result r = CGeometryData::CheckIndices();
  if (Failed(r)) return r;
  const u32 vertices = GetVertexMapCount();
  // ok accumulates over every entry instead of returning at the first bad one. The range sum is
  // taken in u64: FaceStart 0xFFFFFFF0 with FaceCount 0x20 would wrap to 0x10 in u32 and pass.
  bool ok = true;
  for (const TangentIndex& t : tangentIndex_) {
    ok = ok && t.IndexA < vertices && t.IndexB < vertices && t.IndexC < vertices;
  }
  for (const AttributeRange& range : attributeRanges_) {
    ok = ok && static_cast<u64>(range.FaceStart) + range.FaceCount <= triangleQuantity_;
  }
  return ok ? kOk : kErrNotFound;
}

Result CTriMeshData::ReadAttributeRanges(CStream& stream) {
  u32 count = 0;
  Result r = ReadU32(stream, count);
  // A count of 0 returns the read's kOk and leaves the current ranges untouched.
  if (Failed(r) || count == 0) return r;
  // The count comes from the file, so it is checked against the bytes left before any memory is
  // reserved for it.
  r = stream.CheckAvailable(count, sizeof(AttributeRange));
  if (Failed(r)) return r;
  std::vector<AttributeRange> ranges;
  try {
    ranges.resize(count);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // The ranges are read into a local vector and moved in only on success, so a short read keeps
  // the old ranges.
  r = ReadElements(stream, ranges.data(), count);
  if (Succeeded(r)) attributeRanges_ = std::move(ranges);
  return r;
}

// --- the object protocol ------------------------------------------------------------

CBase* CTriMeshData::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  // The base is searched first, then the channels in list order, skipping empty slots; the first
  // hit wins.
  if (!visit.First()) return nullptr;
  if (CBase* hit = CGeometryData::Find(name, record, includeDerived, onlyMarked)) return hit;
  for (const CPointer<CUvwMap>& map : uvwMaps_) {
    if (!map) continue;
    if (CBase* hit = map->Find(name, record, includeDerived, onlyMarked)) return hit;
  }
  return nullptr;
}

void CTriMeshData::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                           bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CGeometryData::Collect(out, name, record, includeDerived, onlyMarked);
  for (const CPointer<CUvwMap>& map : uvwMaps_) {
    if (map) map->Collect(out, name, record, includeDerived, onlyMarked);
  }
}

bool CTriMeshData::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // When this is not the visit's first pass, the current mark is returned unchanged.
  if (!visit.First()) return IsMarked();
  bool marked = CGeometryData::UpdateMarked(set);
  for (const CPointer<CUvwMap>& map : uvwMaps_) {
    // The channel call comes before `||`, so every channel is updated even after one has already
    // set `marked`.
    if (map) marked = map->UpdateMarked(set) || marked;
  }
  SetMarked(marked);
  return marked;
}

void CTriMeshData::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CGeometryData::ClearMarked();
  for (const CPointer<CUvwMap>& map : uvwMaps_) {
    if (map) map->ClearMarked();
  }
}

Result CTriMeshData::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // The walk stops at the first failure, and channels after the failing one are not resolved.
  Result r = CDorun::ResolveReferences(root);
  if (Failed(r)) return r;
  for (const CPointer<CUvwMap>& map : uvwMaps_) {
    if (!map) continue;
    r = map->ResolveReferences(root);
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CTriMeshData::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  Result r = CDorun::CollectAnimated(animated);
  if (Failed(r)) return r;
  for (const CPointer<CUvwMap>& map : uvwMaps_) {
    if (!map) continue;
    r = map->CollectAnimated(animated);
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CTriMeshData::RegisterForSave(CStream& stream, u32 flags) {
  Result r = CGeometryData::RegisterForSave(stream, flags);
  // A kDone from the base is passed through, and then no channel is registered.
  if (r == kDone || Failed(r)) return r;
  for (const CPointer<CUvwMap>& map : uvwMaps_) {
    if (!map) continue;
    r = map->RegisterForSave(stream, flags);
    if (Failed(r)) return r;
  }
  return kOk;
}

void CTriMeshData::EnumReferences(CReferenceVisitor& visitor) {
  // Every slot is reported, including empty ones (null Get()), each with a weight of 1, before the
  // base's references.
  for (const CPointer<CUvwMap>& map : uvwMaps_) visitor.Visit(map.Get(), 1);
  CGeometryData::EnumReferences(visitor);
}

bool CTriMeshData::HasSubObjects() const {
  for (const CPointer<CUvwMap>& map : uvwMaps_) {
    // A single non-null channel is enough; otherwise the answer comes from CDorun.
    if (map) return true;
  }
  return CDorun::HasSubObjects();
}

Result CTriMeshData::CreateInstance(CPointer<CBase>& out) const {
  CPointer<CBase> copy;
  // CreateCopy goes through the copy constructor, so the result carries no UV channels.
  Result r = CreateCopy(*this, copy);
  if (Failed(r)) return r;
  const CTriMeshData& made = static_cast<const CTriMeshData&>(*copy);
  // The buffer copies cannot report a failed allocation themselves.
  bool complete = made.tangentIndex_.GetCount() == tangentIndex_.GetCount() &&
                  made.GetXYZ().GetCount() == GetXYZ().GetCount() &&
                  made.GetNormal().GetCount() == GetNormal().GetCount() &&
                  made.GetColor().GetCount() == GetColor().GetCount() &&
                  made.GetXYZMtlID().GetCount() == GetXYZMtlID().GetCount() &&
                  made.GetVertexXYZMap().GetCount() == GetVertexXYZMap().GetCount() &&
                  made.GetVertexNormalMap().GetCount() == GetVertexNormalMap().GetCount() &&
                  made.GetVertexColorMap().GetCount() == GetVertexColorMap().GetCount();
  const CBuffer<u32>* const mine[] = {&triangleMtlId_, &smooth_, &xyzTriIndex_, &normalTriIndex_, &colorTriIndex_,
                                      &vertexTriIndex_};
  const CBuffer<u32>* const theirs[] = {&made.triangleMtlId_, &made.smooth_,         &made.xyzTriIndex_,
                                        &made.normalTriIndex_, &made.colorTriIndex_, &made.vertexTriIndex_};
  // The six entries of `mine` and `theirs` pair up by position, which is why the bound is 6. Any
  // count that differs means a copy fell short, and it is reported as kErrOutOfMemory with `out`
  // untouched.
  for (u32 i = 0; i < 6; ++i) complete = complete && mine[i]->GetCount() == theirs[i]->GetCount();
  if (!complete) return kErrOutOfMemory;
  out = copy;
  return kOk;
}

Result CTriMeshData::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CGeometryData::Clone(out, cloneMap, flags);
  if (r == kDone || Failed(r)) return r;
  CTriMeshData* copy = static_cast<CTriMeshData*>(out.Get());
  // A channel listed twice here is listed once in the clone: the clones
  // listed so far are kept in a set, so the copy's list is built in one
  // pass rather than searched for every channel.
  std::unordered_set<const CUvwMap*> listed;
  // The set is seeded with the channels the copy already has, so a channel clone that is already
  // there is not appended again.
  listed.reserve(uvwMaps_.size() + copy->uvwMaps_.size());
  for (const CPointer<CUvwMap>& map : copy->uvwMaps_) listed.insert(map.Get());
  for (const CPointer<CUvwMap>& map : uvwMaps_) {
    if (!map) continue;
    CPointer<CUvwMap> clone;
    r = CloneMember(clone, cloneMap, map.Get(), flags);
    if (Failed(r)) return r;
    // A null clone is skipped. If both of two slots holding A map to the same clone A', then A' is
    // appended only once.
    if (clone && listed.insert(clone.Get()).second) {
      copy->uvwMaps_.push_back(std::move(clone));
      copy->SetModified();
    }
  }
  return kOk;
}

Result CTriMeshData::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CTriMeshData* other = DynamicCast<CTriMeshData>(target);
  // The cast comes first, so a target of another class is left untouched.
  if (other == nullptr) return kErrNotFound;
  Result r = CGeometryData::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->triangleQuantity_ = triangleQuantity_;
  for (auto [to, from] : {std::pair{&other->xyzTriIndex_, &xyzTriIndex_},
                          std::pair{&other->normalTriIndex_, &normalTriIndex_},
                          std::pair{&other->colorTriIndex_, &colorTriIndex_},
                          std::pair{&other->vertexTriIndex_, &vertexTriIndex_},
                          std::pair{&other->triangleMtlId_, &triangleMtlId_}, std::pair{&other->smooth_, &smooth_}}) {
    // A failing buffer returns at once, leaving the base part, triangleQuantity_ and the earlier
    // buffers already copied into the target.
    r = to->CopyFrom(*from);
    if (Failed(r)) return r;
  }
  r = other->tangentIndex_.CopyFrom(tangentIndex_);
  if (Failed(r)) return r;
  // The target's former channels are handed to `displaced` before the list is overwritten.
  for (CPointer<CUvwMap>& former : other->uvwMaps_) {
    if (former) displaced.emplace_back(former.Get());
  }
  // The CPointer copies make both meshes share the same channel objects.
  other->uvwMaps_ = uvwMaps_;
  other->attributeRanges_ = attributeRanges_;
  other->SetModified();
  return kOk;
}

// --- the record -----------------------------------------------------------------------

Result CTriMeshData::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CGeometryData::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Succeeded(r)) r = ReadU32(stream, triangleQuantity_);
  if (Failed(r)) return r;
  // n is widened to u64, so 3n cannot wrap: 0xFFFFFFFF gives 12884901885, a count the reader can
  // still refuse against the bytes left.
  const u64 n = triangleQuantity_;
  for (CBuffer<u32>* buffer : {&xyzTriIndex_, &normalTriIndex_, &colorTriIndex_, &vertexTriIndex_}) {
    r = ReadPresentBuffer(stream, *buffer, 3 * n);
    if (Failed(r)) return r;
  }
  r = ReadPresentBuffer(stream, triangleMtlId_, n);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, smooth_, n);
  if (Succeeded(r)) r = ReadReferenceVector(stream, record, uvwMaps_);
  // The TangentIndex count is the vertex-map count, which the base Load has already read.
  if (Succeeded(r)) r = ReadPresentBuffer(stream, tangentIndex_, GetVertexMapCount());
  if (Succeeded(r)) r = ReadAttributeRanges(stream);
  if (Failed(r)) return r;
  // Vertex maps, tangents and ranges past their buffers are refused; a
  // triangle whose corners do so loads and is skipped by every reader.
  return CheckIndices();
}

Result CTriMeshData::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CGeometryData::Link(stream, record, flags);
  if (Failed(r)) return r;
  for (CPointer<CUvwMap>& slot : uvwMaps_) {
    // Ids are taken one per slot, in the order and number that Load's ReadReferenceVector set up.
    // A failed Claim returns before the slot is assigned.
    CUvwMap* map = DynamicCast<CUvwMap>(stream.ObjectFromId(record.TakeNextId()));
    r = stream.Claim(this, map);
    if (Failed(r)) return r;
    slot = map;
  }
  return kOk;
}

Result CTriMeshData::Save(CStream& stream, u32 flags) {
  // Computed once, so all four per-corner buffers are measured against the same count.
  const u32 corners = CornerCount();
  Result r = CGeometryData::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, triangleQuantity_);
  // Each write runs only while r has succeeded, so the first failure is what is returned.
  for (const CBuffer<u32>* buffer : {&xyzTriIndex_, &normalTriIndex_, &colorTriIndex_, &vertexTriIndex_}) {
    if (Succeeded(r)) r = WritePresentBuffer(stream, *buffer, corners);
  }
  if (Succeeded(r)) r = WritePresentBuffer(stream, triangleMtlId_, triangleQuantity_);
  if (Succeeded(r)) r = WritePresentBuffer(stream, smooth_, triangleQuantity_);
  if (Succeeded(r)) r = WriteReferenceVector(stream, uvwMaps_);
  if (Succeeded(r)) r = WritePresentBuffer(stream, tangentIndex_, GetVertexMapCount());
  if (Succeeded(r)) r = WritePodVector(stream, attributeRanges_);
  return r;
}

void CTriMeshData::DescribeMembers(CMemberVisitor& visitor) {
  // Fields are passed by address, so a visitor may write into them. The lambdas read tangentIndex_
  // and attributeRanges_ through `this` at visit time.
  visitor.BeginGroup(u"CTriMeshData Member");
  visitor.OpenGroup();
  visitor.UInt(u"TriangleQuantity", &triangleQuantity_);
  visitor.UIntArray(u"TriangleMtlID", triangleMtlId_.GetData(), triangleMtlId_.GetCount());
  visitor.UIntArray(u"Smooth", smooth_.GetData(), smooth_.GetCount());
  visitor.UIntArray(u"XYZTriIndex", xyzTriIndex_.GetData(), xyzTriIndex_.GetCount());
  visitor.UIntArray(u"NormalTriIndex", normalTriIndex_.GetData(), normalTriIndex_.GetCount());
  visitor.UIntArray(u"ColorTriIndex", colorTriIndex_.GetData(), colorTriIndex_.GetCount());
  visitor.UIntArray(u"VertexTriIndex", vertexTriIndex_.GetData(), vertexTriIndex_.GetCount());
  // One element per record: the element count is what a visitor may index.
  visitor.RecordArray(u"TangentIndex", tangentIndex_.GetCount(), [this](u32 i, CMemberVisitor& v) {
    v.UInt(u"IndexA ", &tangentIndex_[i].IndexA);
    v.UInt(u"IndexB ", &tangentIndex_[i].IndexB);
    v.UInt(u"IndexC ", &tangentIndex_[i].IndexC);
  });
  visitor.RecordArray(u"AttributeRanges", static_cast<u32>(attributeRanges_.size()),
                      [this](u32 i, CMemberVisitor& v) {
                        v.UInt(u"ID", &attributeRanges_[i].ID);
                        v.UInt(u"FaceStart", &attributeRanges_[i].FaceStart);
                        v.UInt(u"FaceCount", &attributeRanges_[i].FaceCount);
                      });
  visitor.EndGroup();
  CGeometryData::DescribeMembers(visitor);
}

bool CTriMeshData::IsEqual(const CGeometryData* other) const {
  const CTriMeshData* mesh = DynamicCast<CTriMeshData>(other);
  if (mesh == nullptr || !CGeometryData::IsEqual(other)) return false;
  // Counts are compared before any bytes, and this also guarantees equal channel counts for the
  // indexing below.
  if (triangleQuantity_ != mesh->triangleQuantity_ ||
      colorTriIndex_.GetCount() != mesh->colorTriIndex_.GetCount() ||
      attributeRanges_.size() != mesh->attributeRanges_.size() || smooth_.GetCount() != mesh->smooth_.GetCount() ||
      uvwMaps_.size() != mesh->uvwMaps_.size()) {
    return false;
  }
  if (!xyzTriIndex_.SameBytes(mesh->xyzTriIndex_) || !normalTriIndex_.SameBytes(mesh->normalTriIndex_) ||
      !vertexTriIndex_.SameBytes(mesh->vertexTriIndex_) || !tangentIndex_.SameBytes(mesh->tangentIndex_)) {
    return false;
  }
  for (std::size_t i = 0; i < uvwMaps_.size(); ++i) {
    // A channel that did not resolve has no coordinates.
    const u32 count = uvwMaps_[i] ? uvwMaps_[i]->GetUVW().GetCount() : 0;
    if (count == 0) continue;
    if (!mesh->uvwMaps_[i] || mesh->uvwMaps_[i]->GetUVW().GetCount() < count) return false;
    if (std::memcmp(uvwMaps_[i]->GetUVW().GetData(), mesh->uvwMaps_[i]->GetUVW().GetData(),
                    count * sizeof(CUvwMap::Vec3)) != 0) {
      return false;
    }
  }
  return true;
}

u32 CTriMeshData::GetMemorySize() const {
  u32 entries = 0;
  for (const CBuffer<u32>* buffer :
       {&triangleMtlId_, &smooth_, &xyzTriIndex_, &normalTriIndex_, &colorTriIndex_, &vertexTriIndex_}) {
    entries += buffer->GetCount();
  }
  // An estimate: 4 bytes per u32 entry and per channel pointer, 12 per tangent or range record,
  // plus a fixed 172. Example: n = 2 with XYZ and Normal indices gives 12 entries, or 48 bytes.
  return CGeometryData::GetMemorySize() + 4 * entries + 4 * static_cast<u32>(uvwMaps_.size()) +
         12 * tangentIndex_.GetCount() + 12 * static_cast<u32>(attributeRanges_.size()) + 172;
}

u32 CTriMeshData::GetSaveSize() const {
  // This must follow Save field by field: the version pair and n first, then the same buffers with
  // the same implied counts.
  const u32 corners = CornerCount();
  u32 size = CGeometryData::GetSaveSize() + 8 + 4;  // version pair, n
  for (const CBuffer<u32>* buffer : {&xyzTriIndex_, &normalTriIndex_, &colorTriIndex_, &vertexTriIndex_}) {
    size += PresentBufferSaveSize(*buffer, corners);
  }
  size += PresentBufferSaveSize(triangleMtlId_, triangleQuantity_) + PresentBufferSaveSize(smooth_, triangleQuantity_);
  size += GetPointerVectorSaveSize(static_cast<u32>(uvwMaps_.size()));
  size += PresentBufferSaveSize(tangentIndex_, GetVertexMapCount());
  return size + PodVectorSaveSize(attributeRanges_);
}

}  // namespace KT
