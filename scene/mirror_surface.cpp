/*
 * Gives a geometry a list of UVW map objects and adds them to each object-model walk,
 * CMirrorSurface being a concrete geometry that adds nothing else. Find, Collect, the Marked
 * passes, reference resolution, save registration, cloning and animated collection each handle the
 * base geometry and then every non-null map slot. Update copies level 0's local positions into
 * WorldXYZ, lets the controllers run, and moves the positions to world space only when no
 * controller reported doing so. Loading happens in two calls: LoadMaps sizes the list with empty
 * slots and reads one id per slot into the load record, and Link later takes one id per slot back
 * in the same order.
 */
#include "scene/mirror_surface.h"

#include <algorithm>
#include <new>

#include "objectmodel/class_factory.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "scene/geometry_data.h"
#include "scene/uvw_map.h"

namespace KT {

// --- shared part ----------------------------------------------------------------------------

CUvwMappedGeometry::CUvwMappedGeometry() = default;

CUvwMappedGeometry::CUvwMappedGeometry(const CUvwMappedGeometry& other) : CGeometry(other), maps_(other.maps_) {}

CUvwMappedGeometry::~CUvwMappedGeometry() { maps_.clear(); }

// An index past the end answers null, as does a slot that Link left empty: with two maps, indices
// 0 and 1 reach the list and 2 gives nullptr.
CUvwMap* CUvwMappedGeometry::GetUvwMap(u32 index) const {
  return index < maps_.size() ? maps_[index].Get() : nullptr;
}

void CUvwMappedGeometry::SetUvwMaps(const MapList& maps) {
  maps_ = maps;
  SetModified();
}

void CUvwMappedGeometry::AddUvwMap(CUvwMap* map) {
  maps_.emplace_back(map);
  SetModified();
}

Result CUvwMappedGeometry::Update(i32 time) {
  // Cleared first, so that after the controllers run the flag tells only whether one of them left
  // world positions; the early return below leaves it false.
  SetWorldXYZReady(false);
  const CGeometryData* level = GetLod(0);
  if (level == nullptr) return kDone;
  // WorldXYZ takes level 0's size, so that neither the copy nor the
  // transform below runs past either buffer.
  const CBuffer<Vec3>& local = level->GetXYZ();
  CBuffer<Vec3>& world = GetWorldXYZ();
  Result r = kOk;
  if (local.IsEmpty()) {
    world.Free();
  } else if (world.GetCount() != local.GetCount()) {
    // A count mismatch reallocates with level 0's data, e.g. 100 local positions against 80 world
    // ones; equal counts are copied in place without allocating.
    r = world.Create(local.GetCount(), local.GetData());
  } else {
    std::copy(local.begin(), local.end(), world.begin());
  }
  if (Failed(r)) return r;
  // The controllers: a deformer overwrites WorldXYZ here and, when it
  // leaves world positions behind, sets WorldXYZReady.
  r = CGeometry::Update(time);
  if (Failed(r)) return r;
  // Skipped when a controller already set WorldXYZReady, so positions are never transformed twice.
  if (!IsWorldXYZReady()) {
    r = TransformVerticesToWorld();
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CUvwMappedGeometry::TransformVerticesToWorld() {
  CBuffer<Vec3>& world = GetWorldXYZ();
  // A controller may have resized WorldXYZ: only entries both buffers
  // describe are moved.
  const u32 n = std::min(world.GetCount(), GetLodVertexCount(0));
  const CMatrix4& matrix = GetWorldMatrix();
  // If a controller grew WorldXYZ to 120 entries over a 100-vertex level 0, the first 100 are
  // transformed and the other 20 stay as the controller left them.
  for (u32 i = 0; i < n; ++i) Vec3TransformCoord(world[i], world[i], matrix);
  SetWorldXYZReady(true);
  return kOk;
}

CBase* CUvwMappedGeometry::Find(const char16_t* name, const ClassRecord* record, bool includeDerived,
                                bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  // The base geometry is searched before the maps, and the first hit in list order ends the
  // search.
  if (CBase* hit = CGeometry::Find(name, record, includeDerived, onlyMarked)) return hit;
  for (const CPointer<CUvwMap>& map : maps_) {
    if (!map) continue;
    if (CBase* hit = map->Find(name, record, includeDerived, onlyMarked)) return hit;
  }
  return nullptr;
}

void CUvwMappedGeometry::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                                 bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CGeometry::Collect(out, name, record, includeDerived, onlyMarked);
  for (const CPointer<CUvwMap>& map : maps_) {
    if (map) map->Collect(out, name, record, includeDerived, onlyMarked);
  }
}

bool CUvwMappedGeometry::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // A visit for which First() does not hold recomputes nothing and reports the current mark.
  if (!visit.First()) return IsMarked();
  bool marked = CGeometry::UpdateMarked(set);
  for (const CPointer<CUvwMap>& map : maps_) {
    // The call comes before the OR so that every map is updated; `marked || ...` would skip the
    // remaining maps once one is marked.
    if (map) marked = map->UpdateMarked(set) || marked;
  }
  SetMarked(marked);
  return marked;
}

void CUvwMappedGeometry::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CGeometry::ClearMarked();
  for (const CPointer<CUvwMap>& map : maps_) {
    if (map) map->ClearMarked();
  }
}

Result CUvwMappedGeometry::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // Checked only on the first visit, so a repeated visit answers kOk even with a null root; maps
  // are resolved before the base and the first failure stops.
  if (root == nullptr) return kErrInvalidArg;
  for (const CPointer<CUvwMap>& map : maps_) {
    if (!map) continue;
    const Result r = map->ResolveReferences(root);
    if (Failed(r)) return r;
  }
  return CGeometry::ResolveReferences(root);
}

bool CUvwMappedGeometry::HasSubObjects() const {
  for (const CPointer<CUvwMap>& map : maps_) {
    if (map) return true;
  }
  return CGeometry::HasSubObjects();
}

Result CUvwMappedGeometry::RegisterForSave(CStream& stream, u32 flags) {
  Result r = CGeometry::RegisterForSave(stream, flags);
  // Any answer but kOk from the base, a success code such as kDone included, is returned without
  // registering the maps.
  if (r != kOk) return r;
  for (const CPointer<CUvwMap>& map : maps_) {
    if (!map) continue;
    r = map->RegisterForSave(stream, flags);
    if (Failed(r)) return r;
  }
  return kOk;
}

void CUvwMappedGeometry::EnumReferences(CReferenceVisitor& visitor) {
  // Every slot is reported, empty ones as null, each with a count of 1.
  for (const CPointer<CUvwMap>& map : maps_) visitor.Visit(map.Get(), 1);
  CGeometry::EnumReferences(visitor);
}

Result CUvwMappedGeometry::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  Result r = CGeometry::CollectAnimated(animated);
  if (Failed(r)) return r;
  ListAnimatedOnce(animated, this);
  for (const CPointer<CUvwMap>& map : maps_) {
    if (!map) continue;
    r = map->CollectAnimated(animated);
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CUvwMappedGeometry::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CGeometry::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  // The copy constructor left the copy sharing this object's maps; each
  // entry now becomes its clone.
  CUvwMappedGeometry* copy = static_cast<CUvwMappedGeometry*>(out.Get());
  // Reset to empty before cloning, so if a clone fails at slot i the slots after it hold nothing
  // rather than this object's maps.
  copy->maps_.assign(maps_.size(), CPointer<CUvwMap>());
  for (std::size_t i = 0; i < maps_.size(); ++i) {
    r = CloneMember(copy->maps_[i], cloneMap, maps_[i].Get(), flags);
    if (Failed(r)) return r;
  }
  return kOk;
}

void CUvwMappedGeometry::CopyMapsTo(CUvwMappedGeometry& target, DisplacedList& displaced) const {
  // The former maps are handed to the caller rather than released here:
  // the caller may still be using them.
  for (const CPointer<CUvwMap>& map : target.maps_) {
    if (map) displaced.emplace_back(map.Get());
  }
  // The target now shares this object's map objects rather than copies of them.
  target.maps_ = maps_;
}

Result CUvwMappedGeometry::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CGeometry::Link(stream, record, flags);
  if (Failed(r)) return r;
  for (CPointer<CUvwMap>& slot : maps_) {
    // One id per slot, in the order LoadMaps read them.
    const u64 id = record.TakeNextId();
    CBase* object = stream.ObjectFromId(id);
    CUvwMap* map = DynamicCast<CUvwMap>(object);
    if (map == nullptr) {
      // Id 0 means an empty slot; an id of an object not yet known is noted for later resolution,
      // while an object of another class just leaves the slot empty.
      if (object == nullptr && id != 0) stream.AddUnresolved(id, this);
      slot = nullptr;
      continue;
    }
    // A failed claim returns at once, leaving the later slots as LoadMaps set them.
    r = stream.Claim(this, map);
    if (Failed(r)) return r;
    slot = map;
  }
  return kOk;
}

Result CUvwMappedGeometry::SaveMaps(CStream& stream) const {
  Result r = WriteU32(stream, GetUVWMapQuantity());
  // Writing stops at the first failure and that result is returned.
  for (std::size_t i = 0; Succeeded(r) && i < maps_.size(); ++i) r = WriteObjectId(stream, maps_[i].Get());
  return r;
}

Result CUvwMappedGeometry::LoadMaps(CStream& stream, CStreamLoadRecord& record, bool wideIds) {
  u32 count = 0;
  Result r = ReadU32(stream, count);
  // Refuses a count the stream cannot hold before allocating: 1000 wide ids need 8000 bytes,
  // narrow ones 4000.
  if (Succeeded(r)) r = stream.CheckAvailable(count, wideIds ? 8 : 4);
  if (Failed(r)) return r;
  try {
    maps_.assign(count, CPointer<CUvwMap>());
  } catch (const std::bad_alloc&) {
    maps_.clear();
    return kErrOutOfMemory;
  }
  for (u32 i = 0; i < count; ++i) {
    // The ids go into the load record only; every slot stays empty until Link fills it.
    r = wideIds ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
    if (Failed(r)) return r;
  }
  return kOk;
}

// --- mirror surface ---------------------------------------------------------------------------

CMirrorSurface::CMirrorSurface() = default;

CMirrorSurface::CMirrorSurface(const CMirrorSurface& other) : CUvwMappedGeometry(other) {}

CMirrorSurface::~CMirrorSurface() = default;

Result CMirrorSurface::Create(CPointer<CMirrorSurface>& out) {
  // Allocation failure is answered with kErrOutOfMemory instead of an exception, leaving `out`
  // untouched.
  CMirrorSurface* surface = new (std::nothrow) CMirrorSurface();
  if (surface == nullptr) return kErrOutOfMemory;
  out = surface;
  return kOk;
}

// 8 bytes plus 4 per map on top of the geometry, e.g. 20 extra for three maps.
u32 CMirrorSurface::GetMemorySize() const { return CGeometry::GetMemorySize() + 8 + 4 * GetUVWMapQuantity(); }

u32 CMirrorSurface::GetSaveSize() const { return CGeometry::GetSaveSize() + 8 + GetMapsSaveSize(); }

Result CMirrorSurface::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CMirrorSurface::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  // Checked before the geometry part is copied, so a refused target stays
  // as it was.
  CMirrorSurface* other = DynamicCast<CMirrorSurface>(target);
  // A null target is an invalid argument; a target of another class is kErrNotFound.
  if (other == nullptr) return target == nullptr ? kErrInvalidArg : kErrNotFound;
  const Result r = CGeometry::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CopyMapsTo(*other, displaced);
  return kOk;
}

Result CMirrorSurface::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  // The order must match Save: geometry, this class's version block, then the map list, whose ids
  // are always read wide here.
  Result r = CGeometry::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Succeeded(r)) r = LoadMaps(stream, record, true);
  return r;
}

Result CMirrorSurface::Save(CStream& stream, u32 flags) {
  Result r = CGeometry::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = SaveMaps(stream);
  return r;
}

void CMirrorSurface::DescribeMembers(CMemberVisitor& visitor) {
  // The visitor sees a copy of the quantity, so a change made through it does not resize the map
  // list.
  u32 quantity = GetUVWMapQuantity();
  visitor.BeginGroup(u"CMirrorSurface Member");
  visitor.OpenGroup();
  visitor.UInt(u"UVWMapQuantity", &quantity);
  visitor.EndGroup();
  CGeometry::DescribeMembers(visitor);
}

}  // namespace KT
