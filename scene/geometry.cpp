/*
 * Implements a spatial node that holds levels of vertex data, ordered by vertex count that never
 * grows from one level to the next. It also holds a shared object, bone boxes that pair a bounding
 * box with a bone spatial, and world-space position and normal buffers. A world buffer may be
 * owed: Link records a count instead of allocating, MakeOwedBuffer makes it later, and
 * DescribeMembers reports owed or uncomputed buffers without reading them. Load reads ids into the
 * load record and Link takes them back in the same order. The object-model overrides walk the list
 * OwnedObjects builds.
 */
#include "scene/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "objectmodel/class_factory.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "scene/bounding_box.h"
#include "scene/geometry_data.h"

namespace KT {

namespace {

// A null level counts as zero vertices, so GetLodVertexCount answers 0 for an index past the last
// level.
u32 VertexCount(const CGeometryData* data) { return data != nullptr ? data->GetXYZ().GetCount() : 0; }

// Gives a world buffer `count` zero vectors to be made on first use:
// whatever it held is freed, and it is not computed.
void OweWorldBuffer(CBuffer<CVector3<float>>& buffer, u32& owed, bool& computed, u32 count) {
  buffer.Free();
  owed = count;
  computed = false;
}

}  // namespace

CGeometry::CGeometry() = default;

// The levels, shared object and bone boxes start empty in the copy; Clone fills them member by
// member.
CGeometry::CGeometry(const CGeometry& other)
    : CSpatial(other),
      worldXyz_(other.worldXyz_),
      worldNormal_(other.worldNormal_),
      worldXyzOwed_(other.worldXyzOwed_),
      worldNormalOwed_(other.worldNormalOwed_),
      worldXyzComputed_(other.worldXyzComputed_),
      worldNormalComputed_(other.worldNormalComputed_),
      isBone_(other.isBone_),
      updateDynamicWorldBoundFromVertex_(other.updateDynamicWorldBoundFromVertex_),
      worldNormalReady_(other.worldNormalReady_),
      worldXyzReady_(other.worldXyzReady_),
      recomputeNormals_(other.recomputeNormals_),
      hasDeformedWorldXyz_(other.hasDeformedWorldXyz_) {}

CGeometry::~CGeometry() {
  boneBoxes_.clear();
  lods_.clear();
  sharedObject_.Release();
}

// --- levels of detail -----------------------------------------------------------------------

CGeometryData* CGeometry::GetLod(u32 index) const { return index < lods_.size() ? lods_[index].Get() : nullptr; }

u32 CGeometry::GetLodVertexCount(u32 index) const { return VertexCount(GetLod(index)); }

// Refused with kErrInvalidArg when WouldHoldItself(object, this) is true, before anything changes.
Result CGeometry::SetSharedObject(CDorun* object) {
  if (WouldHoldItself(object, this)) return kErrInvalidArg;
  sharedObject_ = object;
  SetModified();
  return kOk;
}

// Replaces every level with this one; a single level needs no order check.
Result CGeometry::SetSingleLod(CGeometryData* data) {
  if (data == nullptr) return kErrInvalidArg;
  lods_.assign(1, CPointer<CGeometryData>(data));
  SetModified();
  return kOk;
}

// Wraps the raw pointers as counted ones and hands them to the checked overload, where a null
// entry is refused.
Result CGeometry::SetLods(const std::vector<CGeometryData*>& lods) {
  const std::vector<CPointer<CGeometryData>> counted(lods.begin(), lods.end());
  return SetLods(counted);
}

// The whole list is validated before it is assigned, so a refused list leaves the levels
// unchanged. Counts 100, 100, 40 pass; 40, 100 gives kErrLodOrder at index 1.
Result CGeometry::SetLods(const std::vector<CPointer<CGeometryData>>& lods) {
  if (lods.empty()) return kErrInvalidArg;
  for (std::size_t i = 0; i < lods.size(); ++i) {
    if (!lods[i]) return kErrInvalidArg;
    if (i > 0 && VertexCount(lods[i].Get()) > VertexCount(lods[i - 1].Get())) return kErrLodOrder;
  }
  lods_ = lods;
  SetModified();
  return kOk;
}

// Appends a level whose count may equal the last level's but not exceed it: with a last level of
// 50, a new level of 50 is accepted and one of 51 is refused.
Result CGeometry::AddLod(CGeometryData* data) {
  if (data == nullptr) return kErrInvalidArg;
  // A last entry left empty by an unresolved id imposes no order.
  if (!lods_.empty() && lods_.back() && VertexCount(data) > VertexCount(lods_.back().Get())) return kErrLodOrder;
  lods_.emplace_back(data);
  SetModified();
  return kOk;
}

// Replaces the first level that is `oldData`, with SetLod's checks. Answers kDone, and changes
// nothing, when no level matches.
Result CGeometry::ReplaceLod(CGeometryData* oldData, CGeometryData* newData) {
  if (oldData == nullptr || newData == nullptr) return kErrInvalidArg;
  for (u32 i = 0; i < lods_.size(); ++i) {
    if (lods_[i].Get() == oldData) return SetLod(i, newData);
  }
  return kDone;
}

Result CGeometry::SetLod(u32 index, CGeometryData* data) {
  if (data == nullptr || index >= lods_.size()) return kErrInvalidArg;
  const u32 count = VertexCount(data);
  // Equal to the previous level is allowed, equal to the next one is not.
  if (index > 0 && lods_[index - 1] && count > VertexCount(lods_[index - 1].Get())) return kErrLodOrder;
  // With levels 100, 60, 30, level 1 may take any count from 31 to 100. An empty neighbour imposes
  // no bound.
  if (index + 1 < lods_.size() && lods_[index + 1] && count <= VertexCount(lods_[index + 1].Get())) {
    return kErrLodOrder;
  }
  lods_[index] = data;
  SetModified();
  return kOk;
}

// No null check, no order check and no SetModified, so a null level can be stored here.
Result CGeometry::ReplaceLodUnchecked(u32 index, CGeometryData* data) {
  if (index >= lods_.size()) return kErrInvalidArg;
  lods_[index] = data;
  return kOk;
}

// --- world buffers ----------------------------------------------------------------------------

Result CGeometry::AllocateWorldXYZ(u32 n) {
  // Any result other than kErrInvalidArg clears the owed count and the computed flag, so
  // DescribeMembers reports the new buffer as uncomputed until something fills it.
  const Result r = worldXyz_.Create(n);
  if (r != kErrInvalidArg) {
    worldXyzOwed_ = 0;
    worldXyzComputed_ = false;
  }
  return r;
}

Result CGeometry::AllocateWorldNormal(u32 n) {
  const Result r = worldNormal_.Create(n);
  if (r != kErrInvalidArg) {
    worldNormalOwed_ = 0;
    worldNormalComputed_ = false;
  }
  return r;
}

// On failure the count stays owed, so a later call can try again.
void CGeometry::MakeOwedBuffer(CBuffer<Vec3>& buffer, u32& owed) {
  if (Succeeded(buffer.Create(owed))) owed = 0;
}

// The buffer is exchanged with `buffer` and counts as computed positions from now on.
void CGeometry::SwapWorldXYZ(CBuffer<Vec3>& buffer) {
  worldXyz_.Swap(buffer);
  worldXyzOwed_ = 0;
  worldXyzComputed_ = true;
}

// Transforms the positions in place, so they must hold local positions beforehand: a second call
// would apply the world matrix twice.
void CGeometry::MoveWorldXYZToWorld() {
  const CMatrix4& world = GetWorldMatrix();
  for (Vec3& p : GetWorldXYZ()) Vec3TransformCoord(p, p, world);
  worldXyzComputed_ = true;
  worldXyzReady_ = true;
}

// A null box is refused; a null bone is accepted, and UpdateWorldBound skips such pairs.
Result CGeometry::AddBoneBox(CBoundingBox* box, CSpatial* bone) {
  if (box == nullptr) return kErrInvalidArg;
  boneBoxes_.push_back({CPointer<CBoundingBox>(box), bone});
  SetModified();
  return kOk;
}

void CGeometry::ClearBoneBoxes() {
  boneBoxes_.clear();
  SetModified();
}

// --- spatial protocol ---------------------------------------------------------------------------

Result CGeometry::CollectSpatials(std::vector<CSpatial*>& spatials) {
  // A geometry adds only itself.
  spatials.push_back(this);
  return kOk;
}

// Clears the deformed flag on every transform update, so the next world bound comes from the level
// box unless the flag is set again before it.
Result CGeometry::UpdateTransform(i32 time) {
  hasDeformedWorldXyz_ = false;
  return CSpatial::UpdateTransform(time);
}

// Chooses the bound in this order. Without deformed positions, it is level 0's box under the world
// matrix, or an empty bound when there is no level or its box is empty. Otherwise, unless the
// vertex flag is set, it is the corners of the bone boxes under their bones' matrices. Failing
// both, it is the world positions.
Result CGeometry::UpdateWorldBound() {
  CBound bound;
  if (!hasDeformedWorldXyz_) {
    // The stored positions under the node's transform; WorldXYZ may still
    // hold another frame's positions here.
    const CGeometryData* level = GetLod(0);
    if (level != nullptr && !level->GetBoundingBox().IsEmpty()) {
      level->GetBoundingBox().Transform(bound, GetWorldMatrix());
    }
    SetWorldBound(bound);
    return kOk;
  }
  if (!updateDynamicWorldBoundFromVertex_) {
    bool any = false;
    CBoundingBox::Corners merged{};
    for (const BoneBox& pair : boneBoxes_) {
      if (!pair.Box || pair.Bone == nullptr) continue;
      const CBoundingBox::Corners corners =
          CBoundingBox::TransformCorners(pair.Box->GetCorners(), pair.Bone->GetWorldMatrix());
      // The first usable pair starts the merge, and each later pair is merged into it.
      merged = any ? CBoundingBox::MergeCorners(merged, corners) : corners;
      any = true;
    }
    if (any) {
      // A single box stays oriented until merged; its bound is that of its
      // eight corners either way.
      bound.FromPoints(static_cast<i32>(merged.size()), merged.data());
      SetWorldBound(bound);
      return kOk;
    }
  }
  // The positions of the last data pass: the bound follows one frame behind.
  const CBuffer<Vec3>& positions = std::as_const(*this).GetWorldXYZ();
  bound.FromPoints(static_cast<i32>(positions.GetCount()), positions.GetData());
  SetWorldBound(bound);
  return kOk;
}

// Taken from the world positions as they stand, not from the level box.
Result CGeometry::GetBound(CBound& bound) {
  const CBuffer<Vec3>& positions = std::as_const(*this).GetWorldXYZ();
  bound.FromPoints(static_cast<i32>(positions.GetCount()), positions.GetData());
  return kOk;
}

// --- object-model protocol ------------------------------------------------------------------------

Result CGeometry::RemapReferences(const CloneMap& cloneMap) {
  Result r = CSpatial::RemapReferences(cloneMap);
  if (Failed(r)) return r;
  for (BoneBox& pair : boneBoxes_) {
    if (pair.Bone == nullptr) continue;
    const auto it = cloneMap.find(pair.Bone);
    if (it == cloneMap.end()) return kErrCloneMissing;
    CSpatial* clone = DynamicCast<CSpatial>(it->second.Get());
    if (clone == nullptr) return kErrNotFound;
    pair.Bone = clone;
  }
  return kOk;
}

// A second visit of this geometry in the same walk returns at once, so a geometry reached again
// through shared objects is not searched twice.
CBase* CGeometry::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  if (CBase* hit = CSpatial::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find(OwnedObjects(true), name, record, includeDerived, onlyMarked);
}

void CGeometry::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                        bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CSpatial::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(OwnedObjects(true), out, name, record, includeDerived, onlyMarked);
}

bool CGeometry::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // A repeated visit answers with the mark already held, without walking again.
  if (!visit.First()) return IsMarked();
  bool marked = CSpatial::UpdateMarked(set);
  // Keyed by the slot, apart from the spatial's step and those of the
  // classes above.
  marked = owned_walk::UpdateMarked(&sharedObject_, OwnedObjects(true), set) || marked;
  SetMarked(marked);
  return marked;
}

void CGeometry::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CSpatial::ClearMarked();
  owned_walk::ClearMarked(OwnedObjects(true));
}

// Each bone is found again by its name under `root`, as a spatial or any subclass of one. A name
// that finds nothing, or finds something that is not a spatial, leaves the bone null. The shared
// object and levels are resolved without the boxes, then the spatial part.
Result CGeometry::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  if (root == nullptr) return kErrInvalidArg;
  for (BoneBox& pair : boneBoxes_) {
    if (pair.Bone == nullptr) continue;
    CBase* found = root->Find(pair.Bone->GetName().c_str(), &CSpatial::StaticClassRecord(), true, false);
    pair.Bone = DynamicCast<CSpatial>(found);
  }
  const Result r = owned_walk::ResolveReferences(OwnedObjects(false), root);
  return Failed(r) ? r : CSpatial::ResolveReferences(root);
}

Result CGeometry::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  // The spatial part comes first, and its failure stops the walk.
  const Result r = CollectSpatialAnimated(animated);
  if (Failed(r)) return r;
  // The levels, then the shared object.
  return owned_walk::CollectAnimatedIn(animated, lods_, sharedObject_);
}

// Any result other than kOk from the spatial part is returned as it is.
Result CGeometry::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CSpatial::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  return owned_walk::RegisterForSave(OwnedObjects(true), stream, flags);
}

// The shared object comes first, then each level, then each box when asked. Null entries are
// pushed as they are.
std::vector<CBase*> CGeometry::OwnedObjects(bool withBoxes) const {
  std::vector<CBase*> objects;
  objects.reserve(1 + lods_.size() + (withBoxes ? boneBoxes_.size() : 0));
  objects.push_back(sharedObject_.Get());
  for (const CPointer<CGeometryData>& level : lods_) objects.push_back(level.Get());
  if (withBoxes) {
    for (const BoneBox& pair : boneBoxes_) objects.push_back(pair.Box.Get());
  }
  return objects;
}

// Reports the shared object and each level with count 1; the bones and boxes are not reported
// here.
void CGeometry::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(sharedObject_.Get(), 1);
  for (const CPointer<CGeometryData>& level : lods_) visitor.Visit(level.Get(), 1);
  CSpatial::EnumReferences(visitor);
}

bool CGeometry::HasSubObjects() const { return sharedObject_ || !lods_.empty() || CSpatial::HasSubObjects(); }

// Counts 4 bytes a level and 8 a bone box over a fixed 88: with 3 levels and 2 boxes, 4 * 7 + 88 =
// 116 bytes over the spatial's size.
u32 CGeometry::GetMemorySize() const {
  return CSpatial::GetMemorySize() + 4 * static_cast<u32>(lods_.size() + 2 * boneBoxes_.size()) + 88;
}

// With 2 levels and 1 bone box: 16 + 4 + 16 + 2 + 4 + 16 = 58 bytes over the spatial part.
u32 CGeometry::GetSaveSize() const {
  // Version pair and SharedObject (16), the level list, the two flags, the
  // bone-box list.
  return CSpatial::GetSaveSize() + 16 + 4 + 8 * static_cast<u32>(lods_.size()) + 2 + 4 +
         16 * static_cast<u32>(boneBoxes_.size());
}

Result CGeometry::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

// The spatial part's clone is the copy filled here. The shared object, levels and boxes are cloned
// through `cloneMap`. The bones keep pointing at the originals; RemapReferences is what replaces
// them through the map.
Result CGeometry::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CSpatial::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  CPointer<CGeometry> copy(static_cast<CGeometry*>(out.Get()));
  // The shared object may be a geometry sharing another, as deep as a file
  // nests them: a nested step.
  r = owned_walk::CloneIntoSlot(sharedObject_.Get(), cloneMap, flags, copy, &copy->sharedObject_);
  if (Failed(r)) return r;
  // Sized first, so each clone is written into its own slot.
  copy->lods_.assign(lods_.size(), CPointer<CGeometryData>());
  for (std::size_t i = 0; i < lods_.size(); ++i) {
    r = CloneMember(copy->lods_[i], cloneMap, lods_[i].Get(), flags);
    if (Failed(r)) return r;
  }
  copy->boneBoxes_.assign(boneBoxes_.size(), BoneBox());
  for (std::size_t i = 0; i < boneBoxes_.size(); ++i) {
    r = CloneMember(copy->boneBoxes_[i].Box, cloneMap, boneBoxes_[i].Box.Get(), flags);
    if (Failed(r)) return r;
    copy->boneBoxes_[i].Bone = boneBoxes_[i].Bone;
  }
  return kOk;
}

Result CGeometry::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  // Checked before the spatial part is copied, so a refused target stays as
  // it was.
  CGeometry* other = DynamicCast<CGeometry>(target);
  // A null target is an invalid argument, and a target that is not a geometry answers
  // kErrNotFound.
  if (other == nullptr) return target == nullptr ? kErrInvalidArg : kErrNotFound;
  // Refused when any owned object would hold the target, before anything is changed.
  if (WouldAnyHoldItself(OwnedObjects(true), other)) return kErrInvalidArg;
  const Result r = CSpatial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->worldXyz_ = worldXyz_;
  other->worldNormal_ = worldNormal_;
  other->worldXyzOwed_ = worldXyzOwed_;
  other->worldNormalOwed_ = worldNormalOwed_;
  other->worldXyzComputed_ = worldXyzComputed_;
  other->worldNormalComputed_ = worldNormalComputed_;
  other->isBone_ = isBone_;
  other->updateDynamicWorldBoundFromVertex_ = updateDynamicWorldBoundFromVertex_;
  AssignPointerMember(displaced, sharedObject_, other->sharedObject_);
  // The target's lists take the source's length; every object the target
  // lets go of (replaced, or beyond the source's count) goes to `displaced`.
  const std::size_t formerLods = other->lods_.size();
  other->lods_.resize(std::max(formerLods, lods_.size()));
  for (std::size_t i = 0; i < lods_.size(); ++i) AssignPointerMember(displaced, lods_[i], other->lods_[i]);
  // A target with 4 levels taking 2: slots 0 and 1 are assigned, with their old objects displaced;
  // the objects in slots 2 and 3 go to `displaced`; then the list shrinks to 2.
  for (std::size_t i = lods_.size(); i < formerLods; ++i) {
    if (other->lods_[i]) displaced.emplace_back(other->lods_[i].Get());
  }
  other->lods_.resize(lods_.size());
  const std::size_t formerBoxes = other->boneBoxes_.size();
  other->boneBoxes_.resize(std::max(formerBoxes, boneBoxes_.size()));
  for (std::size_t i = 0; i < boneBoxes_.size(); ++i) {
    AssignPointerMember(displaced, boneBoxes_[i].Box, other->boneBoxes_[i].Box);
    other->boneBoxes_[i].Bone = boneBoxes_[i].Bone;
  }
  for (std::size_t i = boneBoxes_.size(); i < formerBoxes; ++i) {
    if (other->boneBoxes_[i].Box) displaced.emplace_back(other->boneBoxes_[i].Box.Get());
  }
  other->boneBoxes_.resize(boneBoxes_.size());
  return kOk;
}

// --- persistence --------------------------------------------------------------------------------

Result CGeometry::LoadInlineVertexBlock(CStream& stream) {
  // Records older than the level ids carry their vertex data inside the geometry. `levelsInline_`
  // tells Link to keep this level rather than take levels from ids.
  CPointer<CGeometryData> data;
  const Result r = CGeometryData::Create(data);
  if (Failed(r)) return r;
  // The data is the only level from the start, so what a failed read has
  // filled in stays visible.
  lods_.assign(1, data);
  levelsInline_ = true;
  return data->LoadVertexBlock(stream);
}

// Reads the fields by stored version. Before kVersionLevelIds there is an inline vertex block.
// Then comes the shared id, 32-bit before kVersionWideSharedId. At exactly kVersionLevelIds there
// is one level id, and from kVersionLevelList a counted list of ids. Then comes the bone flag, and
// from kVersionBoneBoxes the vertex flag and a box and bone id pair for each bone box. Ids go to
// `record` for Link.
Result CGeometry::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 v = stream.GetStoredVersion(StaticClassRecord());
  // Reset so that counts from an earlier load do not carry into this one.
  queuedLevels_ = 0;
  levelsInline_ = false;
  if (v < static_cast<i32>(kVersionLevelIds)) {
    r = LoadInlineVertexBlock(stream);
    if (Failed(r)) return r;
  }
  r = v < static_cast<i32>(kVersionWideSharedId) ? ReadObjectId32(stream, record) : ReadObjectId(stream, record);
  if (Failed(r)) return r;
  if (v == static_cast<i32>(kVersionLevelIds)) {
    r = ReadObjectId(stream, record);
    if (Failed(r)) return r;
    queuedLevels_ = 1;
  } else if (v >= static_cast<i32>(kVersionLevelList)) {
    u32 count = 0;
    r = ReadU32(stream, count);
    // Each id takes 8 bytes, as GetSaveSize counts them; the count is checked against that before
    // any id is read.
    if (Succeeded(r)) r = stream.CheckAvailable(count, 8);
    for (u32 i = 0; Succeeded(r) && i < count; ++i) {
      r = ReadObjectId(stream, record);
      // Counts only the ids actually read, so Link takes as many level ids as Load gave the
      // record.
      if (Succeeded(r)) ++queuedLevels_;
    }
    if (Failed(r)) return r;
  }
  r = ReadBool(stream, isBone_);
  // Records older than kVersionBoneBoxes end here, leaving the vertex flag and the bone boxes as
  // they were.
  if (Failed(r) || v < static_cast<i32>(kVersionBoneBoxes)) return r;
  r = ReadBool(stream, updateDynamicWorldBoundFromVertex_);
  u32 boxes = 0;
  if (Succeeded(r)) r = ReadU32(stream, boxes);
  if (Succeeded(r)) r = stream.CheckAvailable(boxes, 16);
  if (Failed(r)) return r;
  // The pairs are made empty now; Link fills each one from two ids, box then bone.
  boneBoxes_.assign(boxes, BoneBox());
  for (u32 i = 0; Succeeded(r) && i < boxes; ++i) {
    r = ReadObjectId(stream, record);
    if (Succeeded(r)) r = ReadObjectId(stream, record);
  }
  return r;
}

Result CGeometry::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Link(stream, record, flags);
  if (Failed(r)) return r;

  // Ids are taken in Load's order: the shared object, the levels, then a box and a bone for each
  // pair.
  CDorun* shared = DynamicCast<CDorun>(stream.ObjectFromId(record.TakeNextId()));
  r = stream.Claim(this, shared);
  if (Failed(r)) return r;
  sharedObject_ = shared;

  // Levels named by id (2.02 on); the inline level of older records is
  // already in place. Vertex data may be shared between geometries.
  if (!levelsInline_) {
    // The exchange leaves the queue at zero, so a second Link makes no levels.
    const u32 queued = std::exchange(queuedLevels_, 0);
    if (queued != 0) lods_.assign(queued, CPointer<CGeometryData>());
    for (u32 i = 0; i < queued; ++i) {
      const u64 id = record.TakeNextId();
      CBase* object = stream.ObjectFromId(id);
      CGeometryData* level = DynamicCast<CGeometryData>(object);
      // An id that names no object yet is registered as unresolved. An id of 0, or one naming an
      // object of another class, leaves the slot empty.
      if (level == nullptr) {
        if (object == nullptr && id != 0) stream.AddUnresolved(id, this);
        continue;
      }
      r = stream.Claim(this, level);
      if (Failed(r)) return r;
      lods_[i] = level;
    }
  }
  // The world buffers are owed, not made: a level shared by many meshes
  // would otherwise take its size once for each of them at every load,
  // evaluated or not.
  if (const CGeometryData* level = GetLod(0)) {
    if (!level->GetXYZ().IsEmpty()) {
      OweWorldBuffer(worldXyz_, worldXyzOwed_, worldXyzComputed_, level->GetXYZ().GetCount());
    }
    if (!level->GetNormal().IsEmpty()) {
      OweWorldBuffer(worldNormal_, worldNormalOwed_, worldNormalComputed_, level->GetNormal().GetCount());
    }
  }

  for (BoneBox& pair : boneBoxes_) {
    CBoundingBox* box = DynamicCast<CBoundingBox>(stream.ObjectFromId(record.TakeNextId()));
    r = stream.Claim(this, box);
    if (Failed(r)) return r;
    pair.Box = box;
    // The bone lives in the scene tree; the pair only points at it.
    const u64 boneId = record.TakeNextId();
    CBase* bone = stream.ObjectFromId(boneId);
    pair.Bone = DynamicCast<CSpatial>(bone);
    if (bone == nullptr && boneId != 0) stream.AddUnresolved(boneId, this);
  }
  if (!boneBoxes_.empty()) {
    // A bone the delivered roots do not keep alive with this geometry is
    // dropped, as an unresolved one.
    stream.AddPostLinkStep([this, &stream] {
      for (BoneBox& pair : boneBoxes_) {
        if (!stream.CanReferTo(this, pair.Bone)) pair.Bone = nullptr;
      }
      return kOk;
    });
  }
  return kOk;
}

// Fields are written in the order Load reads them back. The first failing write stops the later
// ones, and its result is returned.
Result CGeometry::Save(CStream& stream, u32 flags) {
  Result r = CSpatial::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteObjectId(stream, sharedObject_.Get());
  if (Succeeded(r)) r = WriteReferenceVector(stream, lods_);
  if (Succeeded(r)) r = WriteBool(stream, isBone_);
  if (Succeeded(r)) r = WriteBool(stream, updateDynamicWorldBoundFromVertex_);
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(boneBoxes_.size()));
  for (std::size_t i = 0; Succeeded(r) && i < boneBoxes_.size(); ++i) {
    r = WriteObjectId(stream, boneBoxes_[i].Box.Get());
    if (Succeeded(r)) r = WriteObjectId(stream, boneBoxes_[i].Bone);
  }
  return r;
}

void CGeometry::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CGeometry Member");
  visitor.OpenGroup();
  // An allocated buffer nothing has computed holds only zeros, and an
  // owed one would: either is reported as such, unread and unmade (its
  // pages stay untouched).
  if (worldXyzOwed_ != 0) {
    visitor.UncomputedArray(u"WorldXYZ", worldXyzOwed_);
  } else if (worldXyzComputed_ || worldXyz_.IsEmpty()) {
    visitor.VectorArray(u"WorldXYZ", worldXyz_.GetData(), worldXyz_.GetCount());
  } else {
    visitor.UncomputedArray(u"WorldXYZ", worldXyz_.GetCount());
  }
  if (worldNormalOwed_ != 0) {
    visitor.UncomputedArray(u"WorldNormal", worldNormalOwed_);
  } else if (worldNormalComputed_ || worldNormal_.IsEmpty()) {
    visitor.VectorArray(u"WorldNormal", worldNormal_.GetData(), worldNormal_.GetCount());
  } else {
    visitor.UncomputedArray(u"WorldNormal", worldNormal_.GetCount());
  }
  visitor.Bool(u"IsBone", &isBone_);
  visitor.Bool(u"UpdateDynamicWorldBoundFromVertex", &updateDynamicWorldBoundFromVertex_);
  visitor.EndGroup();
  CSpatial::DescribeMembers(visitor);
}

// --- ray query ------------------------------------------------------------------------------------

bool IntersectRayTriangles(const CVector3<float>& origin, const CVector3<float>& direction, bool twoSided,
                           const u32* indices, u32 indexCount, const CVector3<float>* positions, u32 positionCount,
                           u32 triangleCount, u32& triangle, f32& distance, CVector3<float>& point,
                           CVector3<float>& normal) {
  // The outputs are reset first, so a miss leaves `distance` at the float maximum and `point` and
  // `normal` at zero; `triangle` is written only on a hit.
  distance = std::numeric_limits<f32>::max();
  point = kVectorZero;
  normal = kVectorZero;
  if (indices == nullptr || positions == nullptr) return false;
  // Only whole triangles in the index buffer are tested: triangleCount 10 with 27 indices tests 9.
  const u32 triangles = std::min(triangleCount, indexCount / 3);
  bool hit = false;
  for (u32 t = 0; t < triangles; ++t) {
    const u32* corner = indices + 3 * static_cast<std::size_t>(t);
    // A crafted index buffer may name positions that do not exist.
    if (corner[0] >= positionCount || corner[1] >= positionCount || corner[2] >= positionCount) continue;
    CVector3<float> at;
    CVector3<float> faceNormal;
    if (!IntersectRayTriangle(positions[corner[0]], positions[corner[1]], positions[corner[2]], origin, direction,
                              twoSided, at, faceNormal)) {
      continue;
    }
    // Squared distances are compared, with one square root at the end: hits at squared distances 9
    // and 4 keep the second, reported as 2.
    const f32 squared = (at - origin).LengthSquared();
    // Strictly nearer only: of equal distances the first triangle stays.
    if (squared < distance) {
      distance = squared;
      triangle = t;
      point = at;
      normal = faceNormal;
      hit = true;
    }
  }
  if (hit) distance = std::sqrt(distance);
  return hit;
}

}  // namespace KT
