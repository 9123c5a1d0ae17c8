/*
 * Holds a camera switcher's mode, its selected, updated and follow cameras, and the camera and
 * object it owns, and carries them through cloning, copying, tree walks and the stream. Load reads
 * the record and queues its object ids. Link takes those ids back in the same order, which is the
 * order Save writes them. Records older than kVersionController also carry keys: Load gathers them
 * into a fresh CCameraSwitcherControl, and a post-link step puts that control ahead of the
 * switcher's other controllers. Each tree walk is guarded by a CWalkVisit, then covers the base
 * object and the two owned objects.
 */
#include "render/effects/camera_switcher.h"

#include <new>

#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "render/materials/material_base.h"

namespace KT {

const char16_t* const CCameraSwitcher::kModeNames[2] = {u"CM_Browse", u"CM_Switch"};

namespace {

// Reads one object id into `record`, in the wide form or the older 32-bit form as `wide` chooses.
Result ReadId(CStream& stream, CStreamLoadRecord& record, bool wide) {
  return wide ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
}

// The clone of `camera` from the map, or null when the map does not hold
// it (or holds something that is not a camera).
CCamera* RemappedCamera(const CloneMap& cloneMap, CCamera* camera) {
  if (camera == nullptr) return nullptr;
  const auto it = cloneMap.find(camera);
  return it == cloneMap.end() ? nullptr : DynamicCast<CCamera>(it->second.Get());
}

}  // namespace

// The copy shares the mode and the selected, updated and follow cameras but leaves the owned
// camera and object empty; Clone fills those with clones of its own.
CCameraSwitcher::CCameraSwitcher(const CCameraSwitcher& other)
    : CDorun(other),
      selectedCamera_(other.selectedCamera_.Get()),
      mode_(other.mode_),
      updatedCamera_(other.updatedCamera_),
      followCamera_(other.followCamera_.Get()) {}

CCameraSwitcher::~CCameraSwitcher() {
  legacyControl_.Release();
  ownedObject_.Release();
  ownedCamera_.Release();
}

// Refuses, with kErrInvalidArg and nothing changed, a camera for which WouldHoldItself reports it
// would hold this switcher; otherwise stores it and marks the switcher modified.
Result CCameraSwitcher::SetOwnedCamera(CCamera* camera) {
  if (WouldHoldItself(camera, this)) return kErrInvalidArg;
  ownedCamera_ = camera;
  SetModified();
  return kOk;
}

// The same rule as SetOwnedCamera, applied to the owned object.
Result CCameraSwitcher::SetOwnedObject(CBase* object) {
  if (WouldHoldItself(object, this)) return kErrInvalidArg;
  ownedObject_ = object;
  SetModified();
  return kOk;
}

Result CCameraSwitcher::RemapReferences(const CloneMap& cloneMap) {
  // Looked up without inserting: a camera outside the map must not leave
  // an empty entry that later lookups (a controller's keys) would take.
  selectedCamera_.Set(RemappedCamera(cloneMap, selectedCamera_.Get()));
  // updatedCamera_ is a plain pointer, so it is assigned directly rather than through Set.
  updatedCamera_ = RemappedCamera(cloneMap, updatedCamera_);
  followCamera_.Set(RemappedCamera(cloneMap, followCamera_.Get()));
  return kOk;
}

CBase* CCameraSwitcher::Find(const char16_t* name, const ClassRecord* record, bool includeDerived,
                             bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  // A visit that is not the first ends the search with null; the base is searched before the owned
  // camera and object, so a base hit wins.
  if (!visit.First()) return nullptr;
  if (CBase* hit = CDorun::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find({ownedCamera_.Get(), ownedObject_.Get()}, name, record, includeDerived, onlyMarked);
}

void CCameraSwitcher::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                              bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CDorun::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect({ownedCamera_.Get(), ownedObject_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CCameraSwitcher::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // A repeated visit answers with the mark already set instead of walking again.
  if (!visit.First()) return IsMarked();
  const bool own = CDorun::UpdateMarked(set);
  // The owned walk is called before `own` is or-ed in, so it runs even when the base already
  // marked the switcher, and the owned objects get their marks too.
  const bool marked = owned_walk::UpdateMarked(this, {ownedCamera_.Get(), ownedObject_.Get()}, set) || own;
  SetMarked(marked);
  return marked;
}

void CCameraSwitcher::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CDorun::ClearMarked();
  owned_walk::ClearMarked({ownedCamera_.Get(), ownedObject_.Get()});
}

Result CCameraSwitcher::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  // The visit guard comes before the root check, so a repeat visit answers kOk even with a null
  // root.
  if (!visit.First()) return kOk;
  if (root == nullptr) return kErrInvalidArg;
  return CDorun::ResolveReferences(root);
}

Result CCameraSwitcher::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CCameraSwitcher::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CDorun::Clone(out, cloneMap, flags);
  // Any answer other than kOk, kDone included, is passed on without cloning the owned objects.
  if (r != kOk) return r;
  // The owned camera and object are cloned as nested steps (bounded stack
  // however deep switchers hold switchers); the copy is held until its
  // steps have run.
  const CPointer<CCameraSwitcher> copy(static_cast<CCameraSwitcher*>(out.Get()));
  copy->SetModified();
  r = owned_walk::CloneIntoSlot(ownedCamera_.Get(), cloneMap, flags, copy, &copy->ownedCamera_);
  if (Succeeded(r)) r = owned_walk::CloneIntoSlot(ownedObject_.Get(), cloneMap, flags, copy, &copy->ownedObject_);
  // Success codes from the nested steps fold into kOk.
  return Failed(r) ? r : kOk;
}

Result CCameraSwitcher::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CCameraSwitcher* other = DynamicCast<CCameraSwitcher>(target);
  // A target that is not a switcher is refused before anything is copied; a base failure below
  // also leaves this class's fields on the target untouched.
  if (other == nullptr) return kErrNotFound;
  const Result r = CDorun::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->mode_ = mode_;
  other->selectedCamera_.Set(selectedCamera_.Get());
  other->updatedCamera_ = updatedCamera_;
  other->followCamera_.Set(followCamera_.Get());
  AssignPointerMember(displaced, ownedCamera_, other->ownedCamera_);
  return AssignPointerMember(displaced, ownedObject_, other->ownedObject_);
}

Result CCameraSwitcher::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 stored = stream.GetStoredVersion(StaticClassRecord());
  // A negative stored version counts as 0, the oldest layout.
  const u32 v = stored < 0 ? 0u : static_cast<u32>(stored);
  // Kept for Link, which must take back exactly the ids Load read.
  storedVersion_ = v;
  legacyControl_ = nullptr;
  legacyCameraCount_ = 0;
  const bool wide = v >= kVersionWideIds;
  std::vector<i32> times;
  if (v < kVersionController) {
    // Only records older than kVersionController carry a count of camera ids and their key times;
    // the control is created here, gets its times at the end of Load and its cameras in Link.
    legacyControl_ = new (std::nothrow) CCameraSwitcherControl();
    if (!legacyControl_) return kErrOutOfMemory;
    r = ReadU32(stream, legacyCameraCount_);
    // The whole id run is checked against the stream before the loop, at 8 bytes an id when wide
    // and 4 otherwise; e.g. 3 wide ids need 24 bytes.
    if (Succeeded(r)) r = stream.CheckAvailable(legacyCameraCount_, wide ? 8 : 4);
    for (u32 i = 0; Succeeded(r) && i < legacyCameraCount_; ++i) r = ReadId(stream, record, wide);
    if (Succeeded(r)) r = ReadTimeArrayVersioned(stream, stored, times, 1, 4);
    if (Failed(r)) return r;
  }
  // In Save's order: the owned camera's id, the mode, the selected camera's id from
  // kVersionSelected on, then the follow camera's and owned object's ids from kVersionFollow on.
  r = ReadId(stream, record, wide);
  if (Succeeded(r)) r = ReadU32(stream, mode_);
  if (Succeeded(r) && v >= kVersionSelected) r = ReadId(stream, record, wide);
  if (Succeeded(r) && v >= kVersionFollow) r = ReadId(stream, record, wide);
  if (Succeeded(r) && v >= kVersionFollow) r = ReadId(stream, record, wide);
  if (Failed(r)) return r;
  // Only the older records carry keys of their own. Every time is snapped
  // and the keys put in place at once (the keys each SetKey in turn would
  // leave, without an insertion per key).
  if (!legacyControl_) return kOk;
  return legacyControl_->SetKeys(times, CCameraSwitcherControl::kLegacyKeyRate);
}

Result CCameraSwitcher::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Link(stream, record, flags);
  if (Failed(r)) return r;
  // A local owner keeps the legacy control alive for the post-link step after the member is
  // cleared below.
  const CPointer<CCameraSwitcherControl> legacy = legacyControl_;
  for (u32 i = 0; i < legacyCameraCount_; ++i) {
    // An id is taken for every legacy camera even when it has no key, so the ids that follow stay
    // in step with Load's order.
    CCamera* camera = DynamicCast<CCamera>(stream.ObjectFromId(record.TakeNextId()));
    // More cameras than keys: the extra ones name nothing.
    if (legacy && i < legacy->GetKeys().Size()) legacy->SetKeyCamera(i, camera);
  }
  // The remaining ids come back in Load's order: owned camera, then selected, then follow and
  // owned object, each only when the stored version carried it.
  r = LinkOwnedPointer(stream, record, this, ownedCamera_, ForeignObject::kLeaveEmpty);
  if (Failed(r)) return r;
  if (storedVersion_ >= kVersionSelected) {
    selectedCamera_.Set(DynamicCast<CCamera>(stream.ObjectFromId(record.TakeNextId())));
  }
  if (storedVersion_ >= kVersionFollow) {
    followCamera_.Set(DynamicCast<CCamera>(stream.ObjectFromId(record.TakeNextId())));
    r = LinkOwnedPointer(stream, record, this, ownedObject_, ForeignObject::kLeaveEmpty);
    if (Failed(r)) return r;
  }
  // Clears the pending state on the switcher; `legacy` alone holds the keys until the step runs.
  legacyControl_ = nullptr;
  legacyCameraCount_ = 0;
  stream.AddPostLinkStep([this, legacy, &stream]() -> Result {
    if (legacy) {
      // The keys of the older records go ahead of any other controller.
      // This waits for the whole tree: the controllers of the chain are
      // bound to the switcher only once they are linked themselves.
      CDorun* first = GetFirstControl();
      // With a controller already present the legacy one is inserted before it, otherwise it is
      // added as the only one; a failure becomes the step's answer.
      const Result attached = first != nullptr ? InsertControl(first, legacy.Get()) : AddControl(legacy.Get());
      if (Failed(attached)) return attached;
      // The switcher holds the keys now.
      legacy->DropCamerasUnlessHeld(stream, this);
    }
    // The selected and follow cameras are dropped by the same rule as the keys' cameras.
    selectedCamera_.DropUnlessHeld(stream, this);
    followCamera_.DropUnlessHeld(stream, this);
    return kOk;
  });
  return kOk;
}

Result CCameraSwitcher::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CDorun::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  // As in Clone, any answer other than kOk returns before the owned objects register.
  return owned_walk::RegisterForSave({ownedCamera_.Get(), ownedObject_.Get()}, stream, flags);
}

Result CCameraSwitcher::Save(CStream& stream, u32 flags) {
  Result r = CDorun::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  // Written in the order Load reads and Link takes them: owned camera, mode, selected, follow,
  // owned object.
  if (Succeeded(r)) r = WriteObjectId(stream, ownedCamera_.Get());
  if (Succeeded(r)) r = WriteU32(stream, mode_);
  if (Succeeded(r)) r = WriteObjectId(stream, selectedCamera_.Get());
  if (Succeeded(r)) r = WriteObjectId(stream, followCamera_.Get());
  if (Succeeded(r)) r = WriteObjectId(stream, ownedObject_.Get());
  return r;
}

void CCameraSwitcher::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CCameraSwitcher Member");
  visitor.OpenGroup();
  // mode_ is shown through an i32 view, with the two names in kModeNames.
  visitor.Enum(u"Mode", reinterpret_cast<const i32*>(&mode_), kModeNames, 2);
  visitor.ObjectRef(u"SelectedCamera", selectedCamera_.Get());
  visitor.ObjectRef(u"UpdatedCamera", updatedCamera_);
  visitor.ObjectRef(u"FollowCamera", followCamera_.Get());
  visitor.EndGroup();
  CDorun::DescribeMembers(visitor);
}

void CCameraSwitcher::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(ownedObject_.Get(), 1);
  visitor.Visit(ownedCamera_.Get(), 1);
  CDorun::EnumReferences(visitor);
}

u32 CCameraSwitcher::GetSaveSize() const { return CDorun::GetSaveSize() + 44; }

bool CCameraSwitcher::HasSubObjects() const {
  // Any of the four camera or object pointers being set, or the base's own answer, counts.
  return ownedCamera_ || selectedCamera_ || ownedObject_ || followCamera_ || CDorun::HasSubObjects();
}

Result CCameraSwitcher::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CDorun::CollectAnimated(animated);
  if (Failed(r)) return r;
  // The switcher itself is listed once, whatever its mode.
  ListAnimatedOnce(animated, this);
  // Cameras are collected only in CM_Browse: the owned camera when it is the selected or alternate
  // camera, else the follow camera under the same test; e.g. with follow camera C selected and the
  // owned camera something else, only C is collected.
  if (mode_ != CM_Browse) return kOk;
  const auto inView = [this](const CCamera* camera) {
    return camera != nullptr && (camera == selectedCamera_.Get() || camera == alternateCamera_);
  };
  if (inView(ownedCamera_.Get())) {
    ownedCamera_->CollectAnimated(animated);
  } else if (inView(followCamera_.Get())) {
    followCamera_->CollectAnimated(animated);
  }
  return kOk;
}

}  // namespace KT
