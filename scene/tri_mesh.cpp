#include "scene/tri_mesh.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "objectmodel/class_factory.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/nested_walk.h"
#include "scene/face_normals.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "scene/tri_mesh_data.h"
#include "scene/update_driver.h"
#include "scene/uvw_map.h"

namespace KT {

namespace {

// The tangent record of 2.02 files: the three vertex indices that the
// current record keeps, and 12 bytes nobody reads.
struct TangentIndexBranch22 {
  u32 IndexA = 0;
  u32 IndexB = 0;
  u32 IndexC = 0;
  u32 Unused[3] = {0, 0, 0};
  static constexpr u64 kStoredFloatWords = 0;  // stored_floats.h: no f32
};
static_assert(sizeof(TangentIndexBranch22) == 24, "the stored record is 24 bytes");

// Makes `world` a copy of `level`'s vectors, reallocating only when the
// counts differ (a level without vectors empties it).
Result CopyToWorld(CBuffer<CVector3<float>>& world, const CBuffer<CVector3<float>>& level) {
  if (level.IsEmpty()) {
    world.Free();
    return kOk;
  }
  if (world.GetCount() != level.GetCount()) return world.Create(level.GetCount(), level.GetData());
  std::copy(level.begin(), level.end(), world.begin());
  return kOk;
}

// Sums AddFaceNormal's product of every triangle of [0, triangles) into the
// normals of its corners, which it zeroes first. A triangle with an index
// outside the world buffers is skipped: indices are checked when data
// loads, but the buffers stay writable. The buffers come as plain pointers
// and counts, so that they stay in registers across the rare out-of-line
// call of AddFaceNormal instead of being read again from the mesh for every
// face. On x86-64 a second copy is built for processors with AVX2, chosen
// once when the program loads: its three-operand instructions spare the
// register copies of the per-face product and band test. Both copies do
// the same float operations in the same order (products are never fused
// into multiply-adds in this build), so they give the same bits.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void SumFaceNormals(const CVector3<f32>* positions, u32 positionCount, const u32* xyzIndex, const u32* normalIndex,
                    u32 triangles, CVector3<f32>* normals, u32 normalCount) {
  std::fill(normals, normals + normalCount, CVector3<f32>());
  for (u32 t = 0; t < triangles; ++t) {
    const u32* p = xyzIndex + 3 * static_cast<std::size_t>(t);
    const u32* n = normalIndex + 3 * static_cast<std::size_t>(t);
    if (p[0] >= positionCount || p[1] >= positionCount || p[2] >= positionCount || n[0] >= normalCount ||
        n[1] >= normalCount || n[2] >= normalCount) {
      continue;
    }
    AddFaceNormal(positions[p[0]], positions[p[1]], positions[p[2]], normals[n[0]], normals[n[1]], normals[n[2]]);
  }
}

// The triangles that every listed per-corner buffer holds in full.
u32 WholeTriangles(u32 triangleQuantity, std::initializer_list<const CBuffer<u32>*> buffers) {
  u32 n = triangleQuantity;
  for (const CBuffer<u32>* buffer : buffers) n = std::min(n, buffer->GetCount() / 3);
  return n;
}

}  // namespace

CTriMesh::CTriMesh() = default;

CTriMesh::CTriMesh(const CTriMesh& other)
    : CGeometry(other),
      lodParam0_(other.lodParam0_),
      lodParam1_(other.lodParam1_),
      showEdge_(other.showEdge_),
      showNormal_(other.showNormal_) {}

CTriMesh::~CTriMesh() {
  lodObjects_.clear();
  oldLayoutData_.Release();
}

Result CTriMesh::Create(CPointer<CTriMesh>& out) {
  CTriMesh* mesh = new (std::nothrow) CTriMesh();
  if (mesh == nullptr) return kErrOutOfMemory;
  out = mesh;
  return kOk;
}

CTriMeshData* CTriMesh::GetTriMeshLod(u32 index) const { return DynamicCast<CTriMeshData>(GetLod(index)); }

CGeometryData* CTriMesh::GetLodInUse() const {
  const u32 count = GetLodCount();
  if (count == 0) return nullptr;
  return GetLod(std::min(GetCurrentLod(), count - 1));
}

Result CTriMesh::AddLodObject(u32 level, CDorun* object) {
  if (object == nullptr || WouldHoldItself(object, this)) return kErrInvalidArg;
  if (level >= lodObjects_.size()) return kErrOutOfRange;
  lodObjects_[level].emplace_back(object);
  SetModified();
  return kOk;
}

namespace {

bool IsMaterial(const CDorun* object) {
  return object != nullptr && object->IsKindOf(GetClassRecordAt(ClassIndex::CMaterial));
}

}  // namespace

CDorun* CTriMesh::GetMaterial() const {
  if (lodObjects_.empty()) return nullptr;
  for (const CPointer<CDorun>& object : lodObjects_.front()) {
    if (IsMaterial(object.Get())) return object.Get();
  }
  return nullptr;
}

Result CTriMesh::SetMaterial(CDorun* material) {
  if (!IsMaterial(material) || WouldHoldItself(material, this)) return kErrInvalidArg;
  if (lodObjects_.empty()) return kErrOutOfRange;
  LodObjectList& list = lodObjects_.front();
  auto it = std::find_if(list.begin(), list.end(), [](const CPointer<CDorun>& o) { return IsMaterial(o.Get()); });
  if (it != list.end()) {
    *it = material;
  } else {
    list.emplace(list.begin(), material);
  }
  SetModified();
  return kOk;
}

// --- mesh operations --------------------------------------------------------------------------

bool CTriMesh::IntersectRay(const Vec3& origin, const Vec3& direction, bool twoSided, u32& triangle, f32& distance,
                            Vec3& point, Vec3& normal, bool useLocal) {
  const CTriMeshData* level = GetTriMeshLod(0);
  if (level == nullptr) {
    // Nothing to hit; the outputs are set as for a miss.
    return IntersectRayTriangles(origin, direction, twoSided, nullptr, 0, nullptr, 0, 0, triangle, distance, point,
                                 normal);
  }
  const CBuffer<Vec3>& positions = useLocal ? level->GetXYZ() : GetWorldXYZ();
  const CBuffer<u32>& indices = level->GetXYZTriIndex();
  return IntersectRayTriangles(origin, direction, twoSided, indices.GetData(), indices.GetCount(), positions.GetData(),
                               positions.GetCount(), level->GetTriangleQuantity(), triangle, distance, point, normal);
}

Result CTriMesh::TransformToWorld() {
  MoveWorldXYZToWorld();
  return kOk;
}

Result CTriMesh::UpdateWorldNormals() {
  CBuffer<Vec3>& normals = GetWorldNormal();
  if (normals.IsEmpty() || IsWorldNormalReady()) return kDone;
  if (!IsWorldXYZReady()) {
    const Result r = TransformToWorld();
    if (Failed(r)) return r;
  }
  // Without triangles there is nothing to rebuild from: the normals stay
  // as copied.
  const CTriMeshData* level = DynamicCast<CTriMeshData>(GetLodInUse());
  if (GetRecomputeNormals() && level != nullptr) {
    const CBuffer<u32>& xyzIndex = level->GetXYZTriIndex();
    const CBuffer<u32>& normalIndex = level->GetNormalTriIndex();
    const u32 triangles = WholeTriangles(level->GetTriangleQuantity(), {&xyzIndex, &normalIndex});
    const CBuffer<Vec3>& positions = GetWorldXYZ();
    SumFaceNormals(positions.GetData(), positions.GetCount(), xyzIndex.GetData(), normalIndex.GetData(), triangles,
                   normals.GetData(), normals.GetCount());
    for (Vec3& n : normals) NormalizeNormalSum(n);
    SetRecomputeNormals(false);
  }
  SetWorldNormalReady(true);
  return kOk;
}

// --- level operations ---------------------------------------------------------------------------

Result CTriMesh::SetSingleLod(CGeometryData* data) {
  const Result r = CGeometry::SetSingleLod(data);
  if (Failed(r)) return r;
  lodObjects_.assign(1, LodObjectList());
  return kOk;
}

Result CTriMesh::SetLods(const std::vector<CPointer<CGeometryData>>& lods) {
  const Result r = CGeometry::SetLods(lods);
  if (Failed(r)) return r;
  lodObjects_.assign(GetLodCount(), LodObjectList());
  return kOk;
}

Result CTriMesh::AddLod(CGeometryData* data) {
  const Result r = CGeometry::AddLod(data);
  if (Failed(r)) return r;
  lodObjects_.emplace_back();
  return kOk;
}

Result CTriMesh::ReplaceLod(CGeometryData* oldData, CGeometryData* newData) {
  const Result r = CGeometry::ReplaceLod(oldData, newData);
  return Failed(r) ? r : kOk;
}

Result CTriMesh::SetLod(u32 index, CGeometryData* data) {
  const Result r = CGeometry::SetLod(index, data);
  return Failed(r) ? r : kOk;
}

// --- spatial protocol ----------------------------------------------------------------------------

Result CTriMesh::Update(i32 time) {
  SetWorldNormalReady(false);
  SetWorldXYZReady(false);
  const CGeometryData* level = GetLodInUse();
  if (level == nullptr) return kDone;
  // The world buffers take the size of the level in use, so that neither
  // the copy nor a later transform runs past either buffer.
  Result r = CopyToWorld(GetWorldXYZ(), level->GetXYZ());
  if (Succeeded(r)) r = CopyToWorld(GetWorldNormal(), level->GetNormal());
  if (Failed(r)) return r;
  // The controllers: deformers overwrite WorldXYZ here and ask for new
  // normals; skinning leaves world positions behind.
  r = CGeometry::Update(time);
  if (Failed(r)) return r;
  if (!IsWorldXYZReady()) {
    r = TransformToWorld();
    if (Failed(r)) return r;
  }
  if (!IsWorldNormalReady()) {
    r = UpdateWorldNormals();
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CTriMesh::UpdateForView(const CUpdateView* view) {
  const u32 count = GetLodCount();
  if (view == nullptr || count < 2) return kDone;
  SetCurrentLod(std::min(view->ChooseLod(this), count - 1));
  return kOk;
}

Result CTriMesh::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  CGeometry::CollectAnimated(animated);
  ListAnimatedOnce(animated, this);
  const Result r = owned_walk::CollectAnimatedIn(animated, lodObjects_);
  return Failed(r) ? r : kOk;
}

// --- object-model protocol -------------------------------------------------------------------------

CBase* CTriMesh::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  if (CBase* hit = CGeometry::Find(name, record, includeDerived, onlyMarked)) return hit;
  if (!HasLodObjects()) return nullptr;
  return owned_walk::Find(LodObjectRefs(), name, record, includeDerived, onlyMarked);
}

void CTriMesh::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record, bool includeDerived,
                       bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CGeometry::Collect(out, name, record, includeDerived, onlyMarked);
  if (HasLodObjects()) owned_walk::Collect(LodObjectRefs(), out, name, record, includeDerived, onlyMarked);
}

bool CTriMesh::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  bool marked = CGeometry::UpdateMarked(set);
  // Keyed by the lists, apart from the geometry's and spatial's steps.
  if (HasLodObjects()) marked = owned_walk::UpdateMarked(&lodObjects_, LodObjectRefs(), set) || marked;
  SetMarked(marked);
  return marked;
}

void CTriMesh::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CGeometry::ClearMarked();
  if (HasLodObjects()) owned_walk::ClearMarked(LodObjectRefs());
}

Result CTriMesh::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  if (root == nullptr) return kErrInvalidArg;
  const Result r = owned_walk::ResolveReferences(LodObjectRefs(), root);
  return Failed(r) ? r : CGeometry::ResolveReferences(root);
}

Result CTriMesh::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CGeometry::RegisterForSave(stream, flags);
  if (r != kOk || !HasLodObjects()) return r;
  return owned_walk::RegisterForSave(LodObjectRefs(), stream, flags);
}

bool CTriMesh::HasLodObjects() const {
  for (const LodObjectList& list : lodObjects_) {
    if (!list.empty()) return true;
  }
  return false;
}

std::vector<CBase*> CTriMesh::LodObjectRefs() const {
  std::vector<CBase*> refs;
  for (const LodObjectList& list : lodObjects_) {
    for (const CPointer<CDorun>& object : list) refs.push_back(object.Get());
  }
  return refs;
}

void CTriMesh::EnumReferences(CReferenceVisitor& visitor) {
  for (const LodObjectList& list : lodObjects_) {
    for (const CPointer<CDorun>& object : list) visitor.Visit(object.Get(), 1);
  }
  CGeometry::EnumReferences(visitor);
}

bool CTriMesh::HasSubObjects() const { return HasLodObjects() || CGeometry::HasSubObjects(); }

u32 CTriMesh::GetMemorySize() const { return CGeometry::GetMemorySize() + 48; }

u32 CTriMesh::GetSaveSize() const {
  // Version pair and the four floats (24), the list count, each list.
  u32 size = CGeometry::GetSaveSize() + 24 + 4;
  for (const LodObjectList& list : lodObjects_) size += GetPointerVectorSaveSize(static_cast<u32>(list.size()));
  return size;
}

Result CTriMesh::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CTriMesh::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CGeometry::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  CPointer<CTriMesh> copy(static_cast<CTriMesh*>(out.Get()));
  // The lists take their lengths first and keep them, so each slot stays
  // where it is until the nested step that fills it has run (objects may
  // be meshes holding meshes, as deep as a file nests them).
  copy->lodObjects_.assign(lodObjects_.size(), LodObjectList());
  for (std::size_t i = 0; i < lodObjects_.size(); ++i) copy->lodObjects_[i].resize(lodObjects_[i].size());
  for (std::size_t i = 0; i < lodObjects_.size(); ++i) {
    for (std::size_t j = 0; j < lodObjects_[i].size(); ++j) {
      r = owned_walk::CloneIntoSlot(lodObjects_[i][j].Get(), cloneMap, flags, copy, &copy->lodObjects_[i][j]);
      if (Failed(r)) return r;
    }
  }
  return kOk;
}

Result CTriMesh::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  // Checked before the geometry part is copied, so a refused target stays
  // as it was.
  CTriMesh* other = DynamicCast<CTriMesh>(target);
  if (other == nullptr) return target == nullptr ? kErrInvalidArg : kErrNotFound;
  if (WouldAnyHoldItself(LodObjectRefs(), other)) return kErrInvalidArg;
  const Result r = CGeometry::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  // The target's former objects are handed to the caller rather than
  // released here: the caller may still be using them.
  for (LodObjectList& list : other->lodObjects_) {
    for (CPointer<CDorun>& object : list) {
      if (object) displaced.emplace_back(object.Get());
    }
  }
  other->lodObjects_.assign(lodObjects_.size(), LodObjectList());
  for (std::size_t i = 0; i < lodObjects_.size(); ++i) {
    other->lodObjects_[i].resize(lodObjects_[i].size());
    for (std::size_t j = 0; j < lodObjects_[i].size(); ++j) {
      AssignPointerMember(displaced, lodObjects_[i][j], other->lodObjects_[i][j]);
    }
  }
  other->lodParam0_ = lodParam0_;
  other->lodParam1_ = lodParam1_;
  return kOk;
}

// --- persistence ------------------------------------------------------------------------------------

Result CTriMesh::LoadOldLayout(CStream& stream, CStreamLoadRecord& record, i32 version) {
  // The triangles go into a new data object now; it becomes level 0 in
  // Link, when the level it takes its vertex streams from is resolved
  // (from geometry records of 2.02 on, level 0 is only an id until then).
  CPointer<CTriMeshData> data;
  Result r = CTriMeshData::Create(data);
  if (Failed(r)) return r;
  oldLayoutData_ = data;

  u32 n = 0;
  r = ReadU32(stream, n);
  if (Failed(r)) return r;
  // The new data has no vertex streams yet, so this only records n; its
  // result is not needed (n = 0 leaves 0).
  data->SetTriangleQuantity(n);
  const u64 corners = 3 * static_cast<u64>(n);
  // Read whenever present, so the record stays in step even when level 0
  // turns out to lack the matching stream.
  r = ReadPresentBuffer(stream, data->GetXYZTriIndex(), corners);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, data->GetNormalTriIndex(), corners);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, data->GetColorTriIndex(), corners);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, data->GetVertexTriIndex(), corners);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, data->GetTriangleMtlID(), n);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, data->GetSmooth(), n);
  if (Failed(r)) return r;
  // Link gives each vertex stream without stored corners n zeroed triples,
  // which is sound only while a stored corner array of the same size pays
  // for them. A count that no corner array backs makes no triangles: a few
  // bytes claiming a hundred million triangles must not cost gigabytes,
  // and triangles whose corners all name vertex 0 would draw nothing.
  const bool cornersStored =
      !data->GetXYZTriIndex().IsEmpty() || !data->GetNormalTriIndex().IsEmpty() ||
      !data->GetColorTriIndex().IsEmpty() || !data->GetVertexTriIndex().IsEmpty();
  if (!cornersStored) data->Clear();

  // UV channels: each stored channel gets an empty placeholder map now and
  // its id queued; Link puts the stored map in its place.
  u32 channels = 0;
  r = ReadU32(stream, channels);
  if (Succeeded(r)) r = stream.CheckAvailable(channels, version >= static_cast<i32>(kVersionChannelIds64) ? 8 : 4);
  for (u32 i = 0; Succeeded(r) && i < channels; ++i) {
    if (version < static_cast<i32>(kVersionChannelIds32)) {
      // A list of values: channel 0 and zero values name no map.
      u32 value = 0;
      r = ReadU32(stream, value);
      if (Failed(r) || i == 0 || value == 0) continue;
      record.pendingIds.push_back(static_cast<u64>(static_cast<i64>(static_cast<i32>(value))));
    } else {
      r = version < static_cast<i32>(kVersionChannelIds64) ? ReadObjectId32(stream, record)
                                                           : ReadObjectId(stream, record);
      if (Failed(r)) break;
    }
    r = data->AddEmptyUvwMap();
  }
  if (Failed(r)) return r;

  // Tangents: stored only in 2.02 (older records rebuild them in Link).
  if (version == static_cast<i32>(kVersionStoredTangents)) {
    u32 present = 0;
    r = ReadU32(stream, present);
    if (Failed(r)) return r;
    if (present != 0) {
      // V is the unified-vertex count of level 0. An inline level is here
      // already; a level stored as an id is not, so V is taken from the
      // vertex indices just read (the builder numbers its vertices densely
      // from 0), and Link checks it against the level.
      u32 vertices = 0;
      if (const CGeometryData* level = GetLod(0)) {
        vertices = level->GetVertexMapCount();
      } else if (!data->GetVertexTriIndex().IsEmpty()) {
        const CBuffer<u32>& index = data->GetVertexTriIndex();
        const u64 largest = *std::max_element(index.begin(), index.end());
        if (largest + 1 > std::numeric_limits<u32>::max()) return kErrNotFound;
        vertices = static_cast<u32>(largest + 1);
      }
      oldTangentsRead_ = true;
      oldTangentCount_ = vertices;
      if (vertices != 0) {
        r = stream.CheckAvailable(vertices, sizeof(TangentIndexBranch22));
        std::vector<TangentIndexBranch22> stored;
        if (Succeeded(r)) r = ReadPodArray(stream, stored, vertices);
        if (Succeeded(r)) r = data->GetTangentIndex().Create(vertices);
        if (Failed(r)) return r;
        for (u32 v = 0; v < vertices; ++v) {
          data->GetTangentIndex()[v] = {stored[v].IndexA, stored[v].IndexB, stored[v].IndexC};
        }
      }
    }
  }
  return data->ReadAttributeRanges(stream);
}

Result CTriMesh::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CGeometry::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 v = stream.GetStoredVersion(StaticClassRecord());
  loadedVersion_ = v;
  oldLayoutData_.Release();
  oldTangentsRead_ = false;
  oldTangentCount_ = 0;
  if (v < static_cast<i32>(kVersionTrianglesInData)) {
    r = LoadOldLayout(stream, record, v);
    if (Failed(r)) return r;
  }
  if (v >= static_cast<i32>(kVersionLodParams)) {
    r = ReadFloatBlock(stream, lodParam0_);
    if (Succeeded(r)) r = ReadFloatBlock(stream, lodParam1_);
    if (Failed(r)) return r;
  }
  if (v >= static_cast<i32>(kVersionLodObjects)) {
    u32 lists = 0;
    r = ReadU32(stream, lists);
    if (Failed(r) || lists == 0) return r;
    // Each list takes at least its count; the lists grow as they are read.
    r = ReadListElements(stream, lodObjects_, lists, 4,
                         [&stream, &record](LodObjectList& list) { return ReadReferenceVector(stream, record, list); });
    if (Failed(r)) return r;
  }
  return kOk;
}

namespace {

// The older meshes converted in one link pass: meshes that name one level
// and store the same triangles share the level made for the first of them,
// as meshes of the current layout share a level they name by id.
struct OldLayoutConversions final : CStream::CLinkPassNote {
  struct Converted {
    const CGeometryData* level = nullptr;
    bool rebuilt = false;  // tangents and normals rebuilt (records before 2.02)
    std::vector<CUvwMap*> maps;
    CPointer<CTriMeshData> data;
  };
  // By the hash of what the mesh record stored (OldLayoutHash).
  std::unordered_multimap<u64, Converted> byStored;
  // How many levels each level has been converted into.
  std::unordered_map<const CGeometryData*, u32> conversions;
};
constinit const char kOldLayoutNoteKey = 0;

u64 MixHash(u64 hash, u64 value) { return (hash ^ value) * 0x100000001B3ull; }

template <typename T>
u64 MixBuffer(u64 hash, const CBuffer<T>& buffer) {
  const std::string_view bytes(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetByteSize());
  return MixHash(MixHash(hash, buffer.GetCount()), std::hash<std::string_view>()(bytes));
}

// What decides an older mesh's converted level: the level it names, the
// record's form, its triangles, tangents, ranges and channel maps (as
// stored, before anything is made of them).
u64 OldLayoutHash(const CGeometryData* level, bool rebuilt, const CTriMeshData& stored,
                  const std::vector<CUvwMap*>& maps) {
  u64 hash = MixHash(MixHash(0xCBF29CE484222325ull, reinterpret_cast<std::uintptr_t>(level)), rebuilt);
  hash = MixHash(hash, stored.GetTriangleQuantity());
  for (const CBuffer<u32>* buffer : {&stored.GetXYZTriIndex(), &stored.GetNormalTriIndex(), &stored.GetColorTriIndex(),
                                     &stored.GetVertexTriIndex(), &stored.GetTriangleMtlID(), &stored.GetSmooth()}) {
    hash = MixBuffer(hash, *buffer);
  }
  hash = MixBuffer(hash, stored.GetTangentIndex());
  const std::vector<CTriMeshData::AttributeRange>& ranges = stored.GetAttributeRanges();
  const std::string_view rangeBytes(reinterpret_cast<const char*>(ranges.data()),
                                    ranges.size() * sizeof(CTriMeshData::AttributeRange));
  hash = MixHash(hash, std::hash<std::string_view>()(rangeBytes));
  for (const CUvwMap* map : maps) hash = MixHash(hash, reinterpret_cast<std::uintptr_t>(map));
  return hash;
}

// A corner buffer of the converted level is the stored one, or, when the
// record stored none and the level has the stream, 3n zeros.
bool SameCorners(const CBuffer<u32>& stored, const CBuffer<u32>& converted, bool zeroed, u64 corners) {
  if (!zeroed) return stored.SameBytes(converted);
  if (converted.GetCount() != corners) return false;
  return std::all_of(converted.begin(), converted.end(), [](u32 v) { return v == 0; });
}

// Whether `converted`, made from another record naming `level` in the
// same form with the same maps, is what this record's `stored` triangles
// would make.
bool ConvertsTo(const CTriMeshData& stored, const CTriMeshData& converted, const CGeometryData& level, bool rebuilt) {
  const u32 n = stored.GetTriangleQuantity();
  if (n != converted.GetTriangleQuantity()) return false;
  const u64 corners = 3 * u64{n};
  const auto zeroed = [corners](const CBuffer<u32>& index, const CBuffer<CVector3<float>>& stream) {
    return corners != 0 && index.IsEmpty() && !stream.IsEmpty();
  };
  return SameCorners(stored.GetXYZTriIndex(), converted.GetXYZTriIndex(), zeroed(stored.GetXYZTriIndex(), level.GetXYZ()),
                     corners) &&
         SameCorners(stored.GetNormalTriIndex(), converted.GetNormalTriIndex(),
                     zeroed(stored.GetNormalTriIndex(), level.GetNormal()), corners) &&
         SameCorners(stored.GetColorTriIndex(), converted.GetColorTriIndex(),
                     zeroed(stored.GetColorTriIndex(), level.GetColor()), corners) &&
         stored.GetVertexTriIndex().SameBytes(converted.GetVertexTriIndex()) &&
         stored.GetTriangleMtlID().SameBytes(converted.GetTriangleMtlID()) &&
         stored.GetSmooth().SameBytes(converted.GetSmooth()) &&
         stored.GetAttributeRanges() == converted.GetAttributeRanges() &&
         // Rebuilt tangents follow from the vertex corners, compared above.
         (rebuilt || stored.GetTangentIndex().SameBytes(converted.GetTangentIndex()));
}

// The u32 words an older record stored for its triangles: the work of
// hashing or comparing them.
u64 StoredWords(const CTriMeshData& stored) {
  u64 words = 1 + stored.GetAttributeRanges().size() * 3 + u64{stored.GetTangentIndex().GetCount()} * 3;
  for (const CBuffer<u32>* buffer : {&stored.GetXYZTriIndex(), &stored.GetNormalTriIndex(), &stored.GetColorTriIndex(),
                                     &stored.GetVertexTriIndex(), &stored.GetTriangleMtlID(), &stored.GetSmooth()}) {
    words += buffer->GetCount();
  }
  return words;
}

}  // namespace

Result CTriMesh::LinkOldLayout(CStream& stream, CStreamLoadRecord& record) {
  CPointer<CTriMeshData> data = std::move(oldLayoutData_);
  // Triangles without the level they index mean nothing: a level 0 that
  // did not resolve stays empty, as it does for current records.
  const CGeometryData* level = GetLod(0);
  if (level == nullptr) return kOk;
  // The maps of the stored channels, by the ids queued at load.
  std::vector<CUvwMap*> stored;
  try {
    stored.resize(data->GetUvwMapCount(), nullptr);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  for (CUvwMap*& map : stored) map = DynamicCast<CUvwMap>(stream.ObjectFromId(record.TakeNextId()));
  const u64 corners = 3 * static_cast<u64>(data->GetTriangleQuantity());
  // The faults of the stored triangles are named like those of any record.
  if (corners > std::numeric_limits<u32>::max()) {
    return stream.RefuseLoadedNumber("more triangle corners than a level can index", this);
  }
  const u32 vertices = level->GetVertexMapCount();
  // The tangent block was read for another vertex count than level 0 has:
  // the fields after it were read out of step.
  if (oldTangentsRead_ && oldTangentCount_ != vertices) {
    return stream.RefuseLoadedNumber("tangents for another vertex count than its level 0 has", this);
  }
  // These records stored neither tangents nor trustworthy normals.
  const bool rebuilt = loadedVersion_ < static_cast<i32>(kVersionStoredTangents);

  // A level made for another mesh from the same level and the same stored
  // triangles is shared. Each look draws on the load's budget in
  // proportion to this record's triangles.
  const u64 words = StoredWords(*data) + stored.size();
  if (!CStream::ChargeLinkWork(words)) return kErrWorkBudget;
  auto& note = stream.GetLinkPassNote<OldLayoutConversions>(&kOldLayoutNoteKey);
  const u64 hash = OldLayoutHash(level, rebuilt, *data, stored);
  const auto [first, last] = note.byStored.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const OldLayoutConversions::Converted& made = it->second;
    if (!CStream::ChargeLinkWork(words)) return kErrWorkBudget;
    if (made.level != level || made.rebuilt != rebuilt || made.maps != stored ||
        !ConvertsTo(*data, *made.data, *level, rebuilt)) {
      continue;
    }
    CTriMeshData* shared = made.data.Get();
    const Result r = stream.Claim(this, shared);
    if (Failed(r) || shared == nullptr) return r;
    return ReplaceLodUnchecked(0, shared);
  }

  // Converted here: the copy of the level's vertex streams draws a unit a
  // word; a level that another mesh's different triangles converted
  // already was not paid for by the file a second time, and its copy draws
  // a quarter of what a byte of file brings for each byte it copies, so
  // that a file's copies stay within four times its size.
  u32& conversions = note.conversions[level];
  const u64 bytes = level->GetVertexStreamBytes();
  const u64 again = conversions == 0 ? 0 : bytes * (CStream::kLoadWorkPerByte / 4);
  if (!CStream::ChargeLinkWork(bytes / 4 + corners + again)) return kErrWorkBudget;
  ++conversions;
  Result r = data->CopyVertexStreams(*level);
  if (Failed(r)) return r;
  // As sizing the old data did: a stream that level 0 has gets zeroed
  // corner indices when the record stored none.
  if (corners != 0) {
    const std::pair<const CBuffer<Vec3>*, CBuffer<u32>*> pairs[] = {
        {&data->GetXYZ(), &data->GetXYZTriIndex()},
        {&data->GetNormal(), &data->GetNormalTriIndex()},
        {&data->GetColor(), &data->GetColorTriIndex()}};
    for (const auto& [stream3, index] : pairs) {
      if (stream3->IsEmpty() || !index->IsEmpty()) continue;
      r = index->Create(static_cast<u32>(corners));
      if (Failed(r)) return r;
    }
  }
  // The same checks as a loaded triangle-data record, before anything is
  // built from the indices.
  r = data->CheckIndices();
  if (r == kErrNotFound) return stream.RefuseLoadedNumber("indices or ranges past its level 0 or triangles", this);
  if (Failed(r)) return r;
  if (rebuilt) {
    data->BuildTangentIndex(vertices);
    data->ComputeVertexNormals();
  }

  CTriMeshData* converted = data.Get();
  r = stream.Claim(this, converted);
  if (Failed(r) || converted == nullptr) return r;
  r = ReplaceLodUnchecked(0, converted);
  if (Failed(r)) return r;

  // The stored channels replace the placeholders, in order (a map stored
  // for two channels stays in the first).
  for (CUvwMap*& map : stored) {
    r = stream.Claim(data.Get(), map);
    if (Failed(r)) return r;
  }
  r = data->SetUvwMaps(stored);
  if (Failed(r)) return r;
  try {
    note.byStored.emplace(hash, OldLayoutConversions::Converted{level, rebuilt, std::move(stored), data});
  } catch (const std::bad_alloc&) {
    // Not shared then: a later mesh of the same triangles converts its own.
  }
  return kOk;
}

Result CTriMesh::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CGeometry::Link(stream, record, flags);
  if (Failed(r)) return r;
  if (oldLayoutData_) {
    r = LinkOldLayout(stream, record);
    if (Failed(r)) return r;
  }
  if (loadedVersion_ < static_cast<i32>(kVersionLodObjects)) {
    lodObjects_.assign(GetLodCount(), LodObjectList());
    return kOk;
  }
  for (LodObjectList& list : lodObjects_) {
    for (CPointer<CDorun>& slot : list) {
      CDorun* object = DynamicCast<CDorun>(stream.ObjectFromId(record.TakeNextId()));
      r = stream.Claim(this, object);
      if (Failed(r)) return r;
      slot = object;
    }
  }
  return kOk;
}

Result CTriMesh::Save(CStream& stream, u32 flags) {
  Result r = CGeometry::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteFloatBlock(stream, lodParam0_);
  if (Succeeded(r)) r = WriteFloatBlock(stream, lodParam1_);
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(lodObjects_.size()));
  for (std::size_t i = 0; Succeeded(r) && i < lodObjects_.size(); ++i) {
    r = WriteReferenceVector(stream, lodObjects_[i]);
  }
  return r;
}

void CTriMesh::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CTriMesh Member");
  visitor.OpenGroup();
  for (const auto& [name, param] : {std::pair{u"LodParam0", &lodParam0_}, std::pair{u"LodParam1", &lodParam1_}}) {
    visitor.BeginGroup(name);
    visitor.OpenGroup();
    visitor.Float(u"Threshold", &param->Threshold);
    visitor.Float(u"PopBias", &param->PopBias);
    visitor.EndGroup();
  }
  visitor.Bool(u"ShowEdge", &showEdge_);
  visitor.Bool(u"ShowNormal", &showNormal_);
  visitor.EndGroup();
  CGeometry::DescribeMembers(visitor);
}

}  // namespace KT
