/*
 * Binds a cue to one CAudioData and carries that data through each CAudioCueBase protocol. Lengths
 * come from the sample duration scaled by the flattened timing and the cue's own speed and pitch.
 * Every tree walk runs the base level first and then hands the same request to the data. Each walk
 * is guarded by a CWalkVisit, so an object met again in one walk stops there. Load reads the data
 * id, and Link, run after Load, binds data_ through LinkOwnedPointer.
 */
#include "audio/audio_cue.h"

#include "audio/audio_fields.h"
#include "audio/audio_track.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

CAudioCue::CAudioCue() = default;

// The copy refers to the same data object as other rather than to a clone of it; Clone is what
// gives a copy data of its own.
CAudioCue::CAudioCue(const CAudioCue& other) : CAudioCueBase(other), data_(other.data_) {}

CAudioCue::~CAudioCue() { data_.Release(); }

void CAudioCue::SetData(CAudioData* data) {
  // Null is allowed; the lengths then use a duration of 0.
  data_ = data;
  SetModified();
}

// --- lengths ---------------------------------------------------------------------------------

f32 CAudioCue::LengthFrom(const CFlatTiming& r) const {
  // The divisor is the flattened speed and pitch times the cue's own, formed in double and rounded
  // to f32. Example: flattened speed 2 and every other factor 1 give 2, so 3000 ms of samples
  // becomes 1500 before k is added.
  const f32 d = RoundToF32(static_cast<f64>(r.Speed) * r.Pitch * GetSpeed() * GetPitch());
  // k is the flattened padding less the end, plus the delay, combined by SubtractTimes and
  // AddTimes.
  const i32 k = AddTimes(SubtractTimes(r.Padding, r.End), r.Delay);
  // Without data the duration is 0, so only k remains.
  const f32 duration = data_ ? data_->GetDuration() : 0.0f;
  return RoundToF32(static_cast<f64>(duration) / static_cast<f64>(d) + static_cast<f32>(k));
}

f32 CAudioCue::GetLength() const {
  CFlatTiming r;
  // This uses the timing FlattenUpTo gives with the parent as bound, while GetFlatLength uses the
  // full Flatten; both then share LengthFrom.
  FlattenUpTo(GetParent(), r);
  return LengthFrom(r);
}

f32 CAudioCue::GetFlatLength() const {
  CFlatTiming r;
  Flatten(r);
  return LengthFrom(r);
}

// --- traversal -------------------------------------------------------------------------------

CBase* CAudioCue::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  // Only the first visit of this object in a walk goes on. A repeat, such as data shared by two
  // cues or a loop, answers null, so nothing is searched twice.
  if (!visit.First()) return nullptr;
  // The base level is searched first; the data is searched only when the base finds nothing.
  if (CBase* hit = CAudioCueBase::Find(name, record, includeDerived, onlyMarked)) return hit;
  return data_ ? data_->Find(name, record, includeDerived, onlyMarked) : nullptr;
}

void CAudioCue::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                        bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CAudioCueBase::Collect(out, name, record, includeDerived, onlyMarked);
  if (data_) data_->Collect(out, name, record, includeDerived, onlyMarked);
}

bool CAudioCue::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // On a repeat visit the current mark is reported unchanged.
  if (!visit.First()) return IsMarked();
  bool marked = CAudioCueBase::UpdateMarked(set);
  // The data call sits left of || so it runs even when the base level already reported a mark.
  if (data_) marked = data_->UpdateMarked(set) || marked;
  SetMarked(marked);
  return marked;
}

void CAudioCue::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CAudioCueBase::ClearMarked();
  if (data_) data_->ClearMarked();
}

Result CAudioCue::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // A repeat visit answers kOk before this check; only a first visit rejects a null root.
  if (root == nullptr) return kErrInvalidArg;
  // The data is resolved before the base level, and a failure there skips the base.
  if (data_) {
    const Result r = data_->ResolveReferences(root);
    if (Failed(r)) return r;
  }
  return CAudioCueBase::ResolveReferences(root);
}

Result CAudioCue::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CAudioCueBase::RegisterForSave(stream, flags);
  // Any result other than exactly kOk, even another success code, stops here without registering
  // the data.
  if (r != kOk) return r;
  return data_ ? data_->RegisterForSave(stream, flags) : kOk;
}

void CAudioCue::EnumReferences(CReferenceVisitor& visitor) {
  // The data is reported with a count of 1, ahead of the base level's references.
  visitor.Visit(data_.Get(), 1);
  CAudioCueBase::EnumReferences(visitor);
}

bool CAudioCue::HasSubObjects() const { return data_ || CAudioCueBase::HasSubObjects(); }

Result CAudioCue::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CAudioCueBase::CollectAnimated(animated);
  // A failed base result is returned as it is; without data the base result is the answer.
  if (Failed(r) || !data_) return r;
  return data_->CollectAnimated(animated);
}

// --- copies --------------------------------------------------------------------------------

Result CAudioCue::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CAudioCue::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CAudioCueBase::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  if (!data_) return kOk;
  CPointer<CBase> clone;
  r = CloneObject(clone, cloneMap, data_.Get(), flags);
  if (Failed(r)) return r;
  CAudioData* data = DynamicCast<CAudioData>(clone.Get());
  // Data cloned into something other than CAudioData is reported as kErrOutOfMemory.
  if (data == nullptr) return kErrOutOfMemory;
  static_cast<CAudioCue*>(out.Get())->SetData(data);
  return kOk;
}

Result CAudioCue::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CAudioCue* other = DynamicCast<CAudioCue>(target);
  // A target that is not a cue answers kErrNotFound before anything changes.
  if (other == nullptr) return kErrNotFound;
  const Result r = CAudioCueBase::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  // The target takes the same data pointer; AssignPointerMember records what it replaced in
  // displaced.
  return AssignPointerMember(displaced, data_, other->data_);
}

// --- persistence ---------------------------------------------------------------------------

Result CAudioCue::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CAudioCueBase::Load(stream, record, flags);
  // The version block follows the base record, then the data id; a failure at any step skips the
  // rest.
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Succeeded(r)) r = ReadObjectId(stream, record);
  return r;
}

Result CAudioCue::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CAudioCueBase::Link(stream, record, flags);
  if (Failed(r)) return r;
  // Runs after Load and binds data_ to the object whose id Load read, refusing a foreign object.
  return LinkOwnedPointer(stream, record, this, data_, ForeignObject::kRefuse, "its sound data");
}

Result CAudioCue::Save(CStream& stream, u32 flags) {
  Result r = CAudioCueBase::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  // The id of the data, or of null, follows the version pair, in the layout Load reads.
  if (Succeeded(r)) r = WriteObjectId(stream, data_.Get());
  return r;
}

u32 CAudioCue::GetMemorySize() const { return CAudioCueBase::GetMemorySize() + 8; }

// Version pair and the Data id.
u32 CAudioCue::GetSaveSize() const { return CAudioCueBase::GetSaveSize() + 16; }

}  // namespace KT
