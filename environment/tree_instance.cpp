/*
 * Implements the placed tree. IntersectRay pulls the computed model's branch and frond geometry
 * and hands each part to IntersectLastLod, which walks the last level's strip and feeds each
 * triangle to IntersectTriangle, keeping the nearest hit in one RayHit shared by both parts.
 * UpdateWorldBound takes the tree's corners, which exist only after the tree's ComputeModel or
 * UpdateCorners, through the world matrix into box_. The traversal, copy and persistence methods
 * run the CSpatial part and the two owned references (tree_, then auxObject_) in a fixed order,
 * and Load reads the ids in the order Save writes them.
 */
#include "environment/tree_instance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "treeruntime/tree_rt.h"

namespace KT {
namespace {

using Vec3 = CVector3<float>;
using Geometry = trt::CTreeRT::SGeometry;

// Save and Load move these records as raw float blocks, so their size must be exactly eight and
// thirteen f32 with no padding, matching kOwnSaveSize.
static_assert(sizeof(CTreeInstance::LightShaderParamsRecord) == 32, "eight scalars, unpadded");
static_assert(sizeof(CTreeInstance::MaterialRecord) == 52, "thirteen floats, unpadded");
static_assert(std::is_standard_layout_v<CTreeInstance::MaterialRecord>);

// Version pair 8, two ids 16, WindMatrixOffset 4, light scalars 32,
// materials 156.
constexpr u32 kOwnSaveSize = 8 + 16 + 4 + 32 + 156;

// One result shared by the branch and frond passes, so the second pass only replaces a hit that is
// strictly nearer; best starts at the largest finite f32, held as a double.
struct RayHit {
  bool hit = false;
  f64 best = std::numeric_limits<f32>::max();
  u32 index = 0;
  Vec3 point;
};

// The triangles of the last level of one part (branches or fronds): the
// strip of that level, with the winding of even triangles reversed, every
// vertex taken through `world`.
void IntersectLastLod(const Geometry::SIndexed& part, const CMatrix4& world, const Vec3& origin,
                      const Vec3& direction, RayHit& result) {
  // Geometry missing any array answers as no triangles, leaving `result` untouched.
  if (part.m_nNumLods < 1 || part.m_pNumStrips == nullptr || part.m_pStripLengths == nullptr ||
      part.m_pStrips == nullptr || part.m_pCoords == nullptr) {
    return;
  }
  // Only the last level of detail is walked; for a part with, say, three levels, that is level 2.
  const i32 lod = part.m_nNumLods - 1;
  const i32 strips = part.m_pNumStrips[lod];
  if (strips < 1 || part.m_pStrips[lod] == nullptr || part.m_pStripLengths[lod] == nullptr) return;
  const i32* strip = part.m_pStrips[lod][0];
  // The tree computes with strips combined, so the level holds one strip.
  // Should it hold more, the first strip is walked no further than its own
  // length.
  const i32 length = std::min(part.m_pStripLengths[lod][strips - 1], part.m_pStripLengths[lod][0]);
  // Fewer than three indices make no triangle.
  if (strip == nullptr || length < 3) return;

  // Every vertex is moved into world space once, before the walk, since one vertex is shared by up
  // to three consecutive triangles.
  const i32 vertices = part.m_nNumVertices;
  std::vector<Vec3> placed(static_cast<std::size_t>(std::max(vertices, 0)));
  for (i32 v = 0; v < vertices; ++v) {
    const f32* p = part.m_pCoords + 3 * static_cast<std::size_t>(v);
    placed[static_cast<std::size_t>(v)] = TransformCoord(Vec3(p[0], p[1], p[2]), world);
  }
  // Triangle t is the indices t, t+1, t+2; for a strip 0,1,2,3 that gives t=0 as (1,0,2), with its
  // winding reversed, and t=1 as (1,2,3).
  for (i32 t = 0; t + 2 < length; ++t) {
    const i32 ia = strip[t];
    const i32 ib = strip[t + 1];
    const i32 ic = strip[t + 2];
    // A strip index outside the vertex list skips that triangle instead of reading past `placed`.
    if (ia < 0 || ib < 0 || ic < 0 || ia >= vertices || ib >= vertices || ic >= vertices) continue;
    const Vec3& a = placed[static_cast<std::size_t>(ia)];
    const Vec3& b = placed[static_cast<std::size_t>(ib)];
    const Vec3& c = placed[static_cast<std::size_t>(ic)];
    Vec3 hit;
    const bool met = (t % 2 == 0) ? IntersectTriangle(b, a, c, origin, direction, hit)
                                  : IntersectTriangle(a, b, c, origin, direction, hit);
    if (!met) continue;
    result.hit = true;
    // The distance is taken in double from the f32 hit so that near ties still compare strictly;
    // the first triangle found keeps a tie.
    const f64 dx = static_cast<f64>(hit.x) - origin.x;
    const f64 dy = static_cast<f64>(hit.y) - origin.y;
    const f64 dz = static_cast<f64>(hit.z) - origin.z;
    const f64 d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (d < result.best) {
      result.best = d;
      // The index is the triangle's number within its strip only; it does not tell whether the hit
      // was on a branch or a frond.
      result.index = static_cast<u32>(t);
      result.point = hit;
    }
  }
}

}  // namespace

void CTreeInstance::SetTree(CTree* tree) {
  // A tree that is, or holds, this instance would make a reference cycle; the call is then ignored
  // and the instance is not marked modified.
  if (WouldHoldItself(tree, this)) return;
  tree_ = tree;
  SetModified();
}

void CTreeInstance::SetAuxObject(CBase* object) {
  if (WouldHoldItself(object, this)) return;
  auxObject_ = object;
  SetModified();
}

// --- picking ---------------------------------------------------------------------------------

bool IntersectTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& origin, const Vec3& direction,
                       Vec3& hit) {
  // Example: a=(0,0,0), b=(1,0,0), c=(0,1,0) give normal (0,0,1); a ray from (0.2,0.2,1) along
  // (0,0,-1) has facing -1, t = (0-1)/(-1) = 1 and hit (0.2,0.2,0).
  Vec3 normal = (b - a).Cross(c - a);
  normal.Normalize();
  const f32 facing = normal.Dot(direction);
  // A ray running with or parallel to the face misses, which also keeps the division below away
  // from zero.
  if (facing >= 0.0f) return false;
  const f32 t = (normal.Dot(a) - normal.Dot(origin)) / facing;
  if (t < 0.0f) return false;
  hit = origin + direction * t;
  for (const auto& [e0, e1] : {std::pair{&a, &b}, std::pair{&b, &c}, std::pair{&c, &a}}) {
    // Each edge's cross product with the hit must point along the normal; for the edge a to b
    // above, (1,0,0)x(0.2,0.2,0) = (0,0,0.2) gives 0.2, inside, and 0 (on the edge) also counts as
    // inside.
    if ((*e1 - *e0).Cross(hit - *e0).Dot(normal) < 0.0f) return false;
  }
  return true;
}

bool CTreeInstance::IntersectRay(const Vec3& origin, const Vec3& direction, u32& triangleIndex, f32& distance,
                                 Vec3& point) const {
  RayHit result;
  trt::CTreeRT* model = tree_ ? tree_->GetModel() : nullptr;
  // Geometry exists only once the model is computed; before that there is
  // nothing to meet.
  if (model != nullptr && model->IsComputed()) {
    // GetGeometry refills the same structure, so the branch pass must finish before the frond
    // geometry is fetched.
    Geometry geometry;
    model->GetGeometry(geometry, trt::CTreeRT::kBranchGeometry);
    IntersectLastLod(geometry.m_sBranches, GetWorldMatrix(), origin, direction, result);
    model->GetGeometry(geometry, trt::CTreeRT::kFrondGeometry);
    IntersectLastLod(geometry.m_sFronds, GetWorldMatrix(), origin, direction, result);
  }
  triangleIndex = result.index;
  distance = static_cast<f32>(result.best);
  // `point` keeps the caller's value on a miss, while index and distance are always written.
  if (result.hit) point = result.point;
  return result.hit;
}

// --- spatial protocol ----------------------------------------------------------------------------

Result CTreeInstance::CollectSpatials(std::vector<CSpatial*>& spatials) {
  spatials.push_back(this);
  return kOk;
}

Result CTreeInstance::UpdateTransform(i32 time) {
  // The controllers update the world matrix first; decomposing before that would give last frame's
  // Position, Scale and Rotation.
  const Result r = CSpatial::UpdateTransform(time);
  if (Failed(r)) return r;
  GetWorldMatrix().Decompose(Rotation, Position, Scale);
  return kOk;
}

Result CTreeInstance::UpdateWorldBound() {
  if (!tree_) return kOk;
  const std::vector<Vec3>& corners = tree_->GetCorners();
  // box_ takes the tree's corner count, so a tree whose corners were never computed leaves it
  // empty.
  box_.resize(corners.size());
  for (std::size_t i = 0; i < corners.size(); ++i) box_[i] = TransformCoord(corners[i], GetWorldMatrix());
  CBound bound;
  bound.FromPoints(box_);
  SetWorldBound(bound);
  return kOk;
}

// --- traversal ------------------------------------------------------------------------------------

CBase* CTreeInstance::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  // When this is not the visit's first pass, the object is not searched again.
  if (!visit.First()) return nullptr;
  if (CBase* hit = CSpatial::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find({tree_.Get(), auxObject_.Get()}, name, record, includeDerived, onlyMarked);
}

void CTreeInstance::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                            bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CSpatial::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect({tree_.Get(), auxObject_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CTreeInstance::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // On a repeated visit the flag is answered as it stands, not recomputed.
  if (!visit.First()) return IsMarked();
  bool marked = CSpatial::UpdateMarked(set);
  // The owned walk is called before `|| marked` so it runs even when the spatial part is already
  // marked; the other order would skip it.
  marked = owned_walk::UpdateMarked(&tree_, {tree_.Get(), auxObject_.Get()}, set) || marked;
  SetMarked(marked);
  return marked;
}

void CTreeInstance::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CSpatial::ClearMarked();
  owned_walk::ClearMarked({tree_.Get(), auxObject_.Get()});
}

Result CTreeInstance::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // A null root is refused only on the first visit; later visits answer kOk before the check.
  if (root == nullptr) return kErrInvalidArg;
  // The owned objects are resolved before the spatial part, and a failure there stops before
  // CSpatial::ResolveReferences.
  const Result r = owned_walk::ResolveReferences({tree_.Get(), auxObject_.Get()}, root);
  if (Failed(r)) return r;
  return CSpatial::ResolveReferences(root);
}

Result CTreeInstance::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CollectSpatialAnimated(animated);
  if (Failed(r)) return r;
  // The owned objects' result is not checked; the answer is that of the spatial part.
  owned_walk::CollectAnimatedIn(animated, tree_, auxObject_);
  return r;
}

Result CTreeInstance::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CSpatial::RegisterForSave(stream, flags);
  // Any answer other than kOk, success codes included, returns before the tree and aux object are
  // registered.
  if (r != kOk) return r;
  return owned_walk::RegisterForSave({tree_.Get(), auxObject_.Get()}, stream, flags);
}

void CTreeInstance::EnumReferences(CReferenceVisitor& visitor) {
  owned_walk::EnumReferences({tree_.Get(), auxObject_.Get()}, visitor);
  CSpatial::EnumReferences(visitor);
}

bool CTreeInstance::HasSubObjects() const { return tree_ || auxObject_ || CSpatial::HasSubObjects(); }

// --- copies -----------------------------------------------------------------------------------------

Result CTreeInstance::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CTreeInstance::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CSpatial::Clone(out, cloneMap, flags);
  // kDone (the map already had this object) returns here, so the shared tree and aux object are
  // not cloned a second time.
  if (r != kOk) return r;
  // The lambdas write the clones straight into the new copy's fields; going through the same map
  // lets instances that share a tree share its clone.
  CPointer<CTreeInstance> copy(static_cast<CTreeInstance*>(out.Get()));
  if (auxObject_) {
    r = owned_walk::CloneInto<CBase>(auxObject_.Get(), cloneMap, flags,
                                     [copy](CBase* clone) { copy->auxObject_ = clone; });
    if (Failed(r)) return r;
  }
  if (tree_) {
    r = owned_walk::CloneInto<CTree>(tree_.Get(), cloneMap, flags, [copy](CTree* clone) { copy->tree_ = clone; });
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CTreeInstance::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CTreeInstance* other = DynamicCast<CTreeInstance>(target);
  if (other == nullptr) return kErrNotFound;
  // Checked before anything is copied, so a refusal leaves the target unchanged.
  if (WouldAnyHoldItself({tree_.Get(), auxObject_.Get()}, other)) return kErrInvalidArg;
  Result r = CSpatial::CopyTo(target, displaced, flags);
  if (Succeeded(r)) r = AssignPointerMember(displaced, tree_, other->tree_);
  if (Succeeded(r)) r = AssignPointerMember(displaced, auxObject_, other->auxObject_);
  if (Failed(r)) return r;
  // The plain values are copied only after the spatial part and both references were assigned
  // without failure.
  other->WindMatrixOffset = WindMatrixOffset;
  other->Position = Position;
  other->box_ = box_;
  other->Scale = Scale;
  other->Rotation = Rotation;
  other->LightShaderParams = LightShaderParams;
  other->Material = Material;
  return kOk;
}

// --- persistence ----------------------------------------------------------------------------------

Result CTreeInstance::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  // Records stored from version 201 on carry 8-byte ids, older ones 4-byte ids.
  const bool wideIds = stream.GetStoredVersion(StaticClassRecord()) >= static_cast<i32>(kVersionWideIds);
  // The ids go to the load record in the order Save writes them, Tree then AuxObject, which is the
  // order Link fills tree_ and auxObject_; reading stops at the first failure.
  for (int i = 0; i < 2 && Succeeded(r); ++i) {
    r = wideIds ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
  }
  if (Succeeded(r)) r = ReadU32(stream, WindMatrixOffset);
  if (Succeeded(r)) r = ReadFloatBlock(stream, LightShaderParams);
  // After a failure the loop still runs but reads nothing more, and the first failure is answered.
  for (MaterialRecord& material : Material) {
    if (Succeeded(r)) r = ReadFloatBlock(stream, material);
  }
  return r;
}

Result CTreeInstance::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Link(stream, record, flags);
  if (Succeeded(r)) r = LinkOwnedPointer(stream, record, this, tree_);
  if (Succeeded(r)) r = LinkOwnedPointer(stream, record, this, auxObject_);
  return Failed(r) ? r : kOk;
}

Result CTreeInstance::Save(CStream& stream, u32 flags) {
  Result r = CSpatial::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteObjectId(stream, tree_.Get());
  if (Succeeded(r)) r = WriteObjectId(stream, auxObject_.Get());
  if (Succeeded(r)) r = WriteFloat(stream, WindMatrixOffset);
  if (Succeeded(r)) r = WriteFloatBlock(stream, LightShaderParams);
  for (const MaterialRecord& material : Material) {
    if (Succeeded(r)) r = WriteFloatBlock(stream, material);
  }
  return r;
}

void CTreeInstance::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CTreeInstance Member");
  visitor.OpenGroup();
  visitor.Float(u"WindMatrixOffset", &WindMatrixOffset);
  visitor.Vector3(u"Position", &Position);
  visitor.Vector3(u"Scale", &Scale);
  visitor.Matrix3(u"Rotation", &Rotation);
  // Box is handed over as a pointer and its count at this moment; it is empty until
  // UpdateWorldBound has run with a tree.
  visitor.VectorArray(u"Box", box_.data(), static_cast<u32>(box_.size()));
  visitor.BeginGroup(u"LightShaderParams");
  visitor.OpenGroup();
  visitor.Float(u"GlobalLightScalar", &LightShaderParams.GlobalLightScalar);
  visitor.Float(u"BranchLightScalar", &LightShaderParams.BranchLightScalar);
  visitor.Float(u"FrondLightScalar", &LightShaderParams.FrondLightScalar);
  visitor.Float(u"LeafLightScalar", &LightShaderParams.LeafLightScalar);
  visitor.Float(u"AmbientScalar", &LightShaderParams.AmbientScalar);
  visitor.Float(u"BillboardDarkSideLightScalar", &LightShaderParams.BillboardDarkSideLightScalar);
  visitor.Float(u"BillboardBrightSideLightScalar", &LightShaderParams.BillboardBrightSideLightScalar);
  visitor.Float(u"BillboardAmbientScalar", &LightShaderParams.BillboardAmbientScalar);
  visitor.EndGroup();
  visitor.RecordArray(u"Material", kMaterialCount, [this](u32 i, CMemberVisitor& v) {
    v.Vector3(u"Ambient", &Material[i].Ambient);
    v.Vector3(u"Diffuse", &Material[i].Diffuse);
    v.Vector3(u"Specular", &Material[i].Specular);
    v.Vector3(u"Emission", &Material[i].Emission);
    v.Float(u"Shininess", &Material[i].Shininess);
  });
  visitor.EndGroup();
  CSpatial::DescribeMembers(visitor);
}

u32 CTreeInstance::GetMemorySize() const { return CSpatial::GetMemorySize() + 288; }

// kOwnSaveSize is 8 + 16 + 4 + 32 + 156 = 216 bytes; it counts 8-byte ids, as Save writes them.
u32 CTreeInstance::GetSaveSize() const { return CSpatial::GetSaveSize() + kOwnSaveSize; }

}  // namespace KT
