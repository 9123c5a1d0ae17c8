/*
 * Implements a texture that plays a held video track and stores a UVW channel number. Its tree
 * walks, clone, copy and save registration run the texture base first and then reach into the
 * track. Load records whether the stored record predates kVersionTrack. Link then uses that flag
 * to choose how the stored id is resolved: either as a track, or as a bare video wrapped into a
 * new track by LinkVideoAsTrack.
 */
#include "render/effects/video_map.h"

#include "objectmodel/class_factory.h"
#include "objectmodel/member_visitor.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

// Copies the base and UvwChannel only; videoTrack_ starts empty and Clone supplies it.
CVideoMap::CVideoMap(const CVideoMap& other) : CTexture(other), UvwChannel(other.UvwChannel) {}

CVideoMap::~CVideoMap() { videoTrack_.Release(); }

CBase* CVideoMap::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  // The base is searched first, and the track only when it finds nothing.
  if (CBase* hit = CTexture::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find({videoTrack_.Get()}, name, record, includeDerived, onlyMarked);
}

void CVideoMap::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                        bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CTexture::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect({videoTrack_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CVideoMap::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  const bool own = CTexture::UpdateMarked(set);
  // The track's walk runs before || own, so it is updated even when the base already marked this
  // map.
  const bool marked = owned_walk::UpdateMarked(this, {videoTrack_.Get()}, set) || own;
  SetMarked(marked);
  return marked;
}

void CVideoMap::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CTexture::ClearMarked();
  owned_walk::ClearMarked({videoTrack_.Get()});
}

Result CVideoMap::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CVideoMap::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CTexture::Clone(out, cloneMap, flags);
  // Without a track there is nothing more to clone; any base result other than kOk is passed
  // through unchanged.
  if (r != kOk || !videoTrack_) return r;
  auto* copy = static_cast<CVideoMap*>(out.Get());
  const Result c = CloneMember(copy->videoTrack_, cloneMap, videoTrack_.Get(), flags);
  return Failed(c) ? c : kOk;
}

Result CVideoMap::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CVideoMap* other = DynamicCast<CVideoMap>(target);
  if (other == nullptr) return kErrNotFound;
  const Result r = CTexture::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->UvwChannel = UvwChannel;
  // The target's former track goes through AssignPointerMember so it can be recorded in displaced;
  // that call's result is the method's result.
  return AssignPointerMember(displaced, videoTrack_, other->videoTrack_);
}

Result CVideoMap::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CTexture::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  // Kept for Link: a later record of this class changes the stream's
  // stored version.
  idNamesVideo_ = stream.GetStoredVersion(StaticClassRecord()) < static_cast<i32>(kVersionTrack);
  r = ReadU32(stream, UvwChannel);
  // UvwChannel is read before the track id, the same order Save writes them.
  return Failed(r) ? r : ReadObjectId(stream, record);
}

Result CVideoMap::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CTexture::Link(stream, record, flags);
  if (Failed(r)) return r;
  // Older records name a bare video, which becomes the single video of a new track; newer ones
  // name the track itself.
  return idNamesVideo_ ? LinkVideoAsTrack(stream, record, this, videoTrack_)
                       : LinkOwnedPointer(stream, record, this, videoTrack_, ForeignObject::kLeaveEmpty);
}

Result CVideoMap::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CTexture::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  return owned_walk::RegisterForSave({videoTrack_.Get()}, stream, flags);
}

Result CVideoMap::Save(CStream& stream, u32 flags) {
  Result r = CTexture::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, UvwChannel);
  if (Succeeded(r)) r = WriteObjectId(stream, videoTrack_.Get());
  return r;
}

void CVideoMap::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CVideoMap Member");
  visitor.OpenGroup();
  visitor.UInt(u"UvwChannel", &UvwChannel);
  visitor.EndGroup();
  CTexture::DescribeMembers(visitor);
}

void CVideoMap::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(videoTrack_.Get(), 1);
  CTexture::EnumReferences(visitor);
}

Result CVideoMap::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CDorun::CollectAnimated(animated);
  if (Failed(r)) return r;
  // The held track's animated parts are gathered after the base's.
  return owned_walk::CollectAnimatedIn(animated, videoTrack_);
}

u32 CVideoMap::GetMemorySize() const { return CTexture::GetMemorySize() + 8; }
u32 CVideoMap::GetSaveSize() const { return CTexture::GetSaveSize() + 20; }
// True with a track; otherwise the texture base decides.
bool CVideoMap::HasSubObjects() const { return videoTrack_ || CTexture::HasSubObjects(); }

}  // namespace KT
