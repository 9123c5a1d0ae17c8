/*
 * Implements a spatial light that holds two owned sub-objects, an image and a video track, along
 * with a Strength value. Each tree walk (find, collect, marking, animation gathering, reference
 * resolving) runs the spatial base first and then reaches into the held objects through the
 * owned_walk helpers. Each walk is guarded by a visit marker for its kind. Load reads the fields
 * and object ids and keeps the stored version in storedVersion_. Link then uses that version to
 * decide how the second id is resolved: it is absent, it names a track, or it names a bare video
 * that gets wrapped into a new track. Save always writes the current layout with both ids.
 */
#include "render/effects/image_light.h"

#include "objectmodel/class_factory.h"
#include "objectmodel/member_visitor.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "render/materials/material_base.h"
#include "scene/light.h"

namespace KT {

CImageLight::~CImageLight() {
  videoTrack_.Release();
  image_.Release();
}

Result CImageLight::SetImage(CBase* image) {
  // Rejects an image for which WouldHoldItself reports that this light would come to hold itself;
  // image_ and the modified flag stay as they were.
  if (WouldHoldItself(image, this)) return kErrInvalidArg;
  image_ = image;
  SetModified();
  return kOk;
}

Result CImageLight::SetVideoTrack(CVideoTrack* track) {
  if (WouldHoldItself(track, this)) return kErrInvalidArg;
  videoTrack_ = track;
  SetModified();
  return kOk;
}

// Adds only this light itself, without descending into the held image or track.
Result CImageLight::CollectSpatials(std::vector<CSpatial*>& spatials) {
  spatials.push_back(this);
  return kOk;
}

// The world bound comes from PlaceBoundAtOrigin alone; neither held object contributes to it.
Result CImageLight::UpdateWorldBound() { return PlaceBoundAtOrigin(*this); }

CBase* CImageLight::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  // A repeated visit (First() false) ends this branch with nullptr, so a graph that reaches the
  // light twice is searched only once.
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  // Base hits win: the image and then the track are searched only when the spatial part finds
  // nothing.
  if (CBase* hit = CSpatial::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find({image_.Get(), videoTrack_.Get()}, name, record, includeDerived, onlyMarked);
}

void CImageLight::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                          bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CSpatial::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect({image_.Get(), videoTrack_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CImageLight::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  const bool own = CSpatial::UpdateMarked(set);
  // The owned walk call sits before || own, so it always runs and updates the image and track even
  // when the base already marked this light.
  const bool marked = owned_walk::UpdateMarked(this, {image_.Get(), videoTrack_.Get()}, set) || own;
  SetMarked(marked);
  return marked;
}

void CImageLight::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CSpatial::ClearMarked();
  // The image too: UpdateMarked marks it, so it must not stay marked.
  owned_walk::ClearMarked({image_.Get(), videoTrack_.Get()});
}

Result CImageLight::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CollectSpatialAnimated(animated);
  if (Failed(r)) return r;
  // Only the video track is gathered as animated; the image is not passed in.
  return owned_walk::CollectAnimatedIn(animated, videoTrack_);
}

Result CImageLight::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // The null-root check comes after the visit guard, so a repeated visit returns kOk even with a
  // null root.
  if (root == nullptr) return kErrInvalidArg;
  // Only the track is resolved here, and before the spatial base; a failure skips the base.
  const Result r = owned_walk::ResolveReferences({videoTrack_.Get()}, root);
  return Failed(r) ? r : CSpatial::ResolveReferences(root);
}

Result CImageLight::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CImageLight::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CSpatial::Clone(out, cloneMap, flags);
  // Any result other than kOk, not only a failure, returns before members are cloned, leaving the
  // copy's image_ and videoTrack_ as the base produced them.
  if (r != kOk) return r;
  auto* copy = static_cast<CImageLight*>(out.Get());
  r = CloneMember(copy->image_, cloneMap, image_.Get(), flags);
  if (Failed(r)) return r;
  r = CloneMember(copy->videoTrack_, cloneMap, videoTrack_.Get(), flags);
  return Failed(r) ? r : kOk;
}

Result CImageLight::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CImageLight* other = DynamicCast<CImageLight>(target);
  if (other == nullptr) return kErrNotFound;
  const Result r = CSpatial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  // Strength is copied directly, while both held objects go through AssignPointerMember so the
  // target's former ones can be recorded in displaced.
  other->Strength = Strength;
  AssignPointerMember(displaced, image_, other->image_);
  return AssignPointerMember(displaced, videoTrack_, other->videoTrack_);
}

Result CImageLight::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 stored = stream.GetStoredVersion(StaticClassRecord());
  // A negative stored version is treated as 0, which lies below kVersionSecondId, so only one id
  // is read after Strength.
  storedVersion_ = stored < 0 ? 0u : static_cast<u32>(stored);
  r = ReadObjectId(stream, record);
  if (Succeeded(r)) r = ReadU32(stream, Strength);
  // Records older than kVersionSecondId carry no second id, although Save always writes one.
  if (Succeeded(r) && storedVersion_ >= kVersionSecondId) r = ReadObjectId(stream, record);
  return r;
}

Result CImageLight::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Link(stream, record, flags);
  // The image id is always linked; the stored version decides what the second id means.
  if (Succeeded(r)) r = LinkOwnedPointer(stream, record, this, image_, ForeignObject::kLeaveEmpty);
  // With no second id in the record, linking ends after the image and videoTrack_ is left as it
  // was.
  if (Failed(r) || storedVersion_ < kVersionSecondId) return r;
  if (storedVersion_ >= kVersionTrack) {
    return LinkOwnedPointer(stream, record, this, videoTrack_, ForeignObject::kLeaveEmpty);
  }
  // A 2.01 record named the video itself: it becomes the one video of a
  // new track.
  return LinkVideoAsTrack(stream, record, this, videoTrack_);
}

Result CImageLight::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CSpatial::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  return owned_walk::RegisterForSave({image_.Get(), videoTrack_.Get()}, stream, flags);
}

Result CImageLight::Save(CStream& stream, u32 flags) {
  Result r = CSpatial::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteObjectId(stream, image_.Get());
  if (Succeeded(r)) r = WriteFloat(stream, Strength);
  if (Succeeded(r)) r = WriteObjectId(stream, videoTrack_.Get());
  return r;
}

void CImageLight::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CImageLight Member");
  visitor.OpenGroup();
  visitor.Float(u"Strength", &Strength);
  visitor.EndGroup();
  CSpatial::DescribeMembers(visitor);
}

void CImageLight::EnumReferences(CReferenceVisitor& visitor) {
  owned_walk::EnumReferences({image_.Get(), videoTrack_.Get()}, visitor);
  CSpatial::EnumReferences(visitor);
}

u32 CImageLight::GetSaveSize() const { return CSpatial::GetSaveSize() + 28; }

// True when either held object is set; otherwise the spatial base decides.
bool CImageLight::HasSubObjects() const { return image_ || videoTrack_ || CSpatial::HasSubObjects(); }

}  // namespace KT
