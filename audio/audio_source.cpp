/*
 * Gathers cues and attached objects under one spatial source, pairing each attachment with a
 * two-number key at the same index in keys_. AudioSourceOwnedObjects flattens the cues and
 * attachments into one owned_walk list. Attachments come first for searching and marking, and cues
 * come first for resolving, registering and the self-holding check. Each walk hands that list on
 * after the CSpatial level, guarded by CWalkVisit. Load reads cue and attachment references and
 * records how many it queued, and Link, called after Load, trims the lists to those counts before
 * binding them. Clone defers each cue and attachment to a nested step that appends the clone to
 * the held copy.
 */
#include "audio/audio_source.h"

#include "audio/audio_fields.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

CAudioSource::CAudioSource() = default;

// The copy takes the scalar settings only; cues, attachments and keys start empty.
CAudioSource::CAudioSource(const CAudioSource& other)
    : CSpatial(other),
      speed_(other.speed_),
      volume_(other.volume_),
      pitch_(other.pitch_),
      mute_(other.mute_),
      maxProcess_(other.maxProcess_),
      volumeChannel_(other.volumeChannel_) {}

CAudioSource::~CAudioSource() {
  // Attachments are released before cues.
  attachments_.clear();
  cues_.clear();
}

Result CAudioSource::AddCue(CAudioCueBase* cue) {
  if (cue == nullptr) return kErrInvalidArg;
  // A cue that already has a parent is refused with kErrNotFound; an accepted cue is appended
  // without its parent being set here.
  if (cue->GetParent() != nullptr) return kErrNotFound;
  cues_.emplace_back(cue);
  SetModified();
  return kOk;
}

void CAudioSource::AddAttachment(CBase* object, u32 first, u32 second) {
  // The source holding itself would never be released.
  if (object == nullptr || WouldHoldItself(object, this)) return;
  // attachments_ and keys_ grow together, so keys_[i] is the pair for attachments_[i].
  attachments_.emplace_back(object);
  keys_.push_back({first, second});
  SetModified();
}

Result CAudioSource::CollectSpatials(std::vector<CSpatial*>& spatials) {
  // Only the source itself is added.
  spatials.push_back(this);
  return kOk;
}

// No bound is computed at this level, and the call always succeeds.
Result CAudioSource::UpdateWorldBound() { return kOk; }

// --- traversal -------------------------------------------------------------------------------

// What a source owns, as one walk list: the attachments and then the cues,
// or the cues first (the order of reference resolution and saving).
owned_walk::List AudioSourceOwnedObjects(const CAudioSource& source, bool cuesFirst) {
  owned_walk::List cues = owned_walk::Of(source.GetCues());
  owned_walk::List attachments = owned_walk::Of(source.GetAttachments());
  owned_walk::List& first = cuesFirst ? cues : attachments;
  const owned_walk::List& second = cuesFirst ? attachments : cues;
  first.insert(first.end(), second.begin(), second.end());
  // Example: cues {c1} and attachments {a1, a2} give a1, a2, c1 when cuesFirst is false and c1,
  // a1, a2 when it is true.
  return std::move(first);
}

// The attachments and cues are walked as nested steps (bounded stack
// however deep sources hold sources).
CBase* CAudioSource::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  // A repeat visit in the same walk answers null, so a source reached twice is searched once.
  if (!visit.First()) return nullptr;
  if (CBase* hit = CSpatial::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find(AudioSourceOwnedObjects(*this, false), name, record, includeDerived, onlyMarked);
}

void CAudioSource::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                           bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CSpatial::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(AudioSourceOwnedObjects(*this, false), out, name, record, includeDerived, onlyMarked);
}

bool CAudioSource::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // On a repeat visit the current mark is reported unchanged.
  if (!visit.First()) return IsMarked();
  bool marked = CSpatial::UpdateMarked(set);
  // The walk call sits left of || so every owned object is updated even when the base level
  // already reported a mark.
  marked = owned_walk::UpdateMarked(&attachments_, AudioSourceOwnedObjects(*this, false), set) || marked;
  SetMarked(marked);
  return marked;
}

void CAudioSource::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CSpatial::ClearMarked();
  owned_walk::ClearMarked(AudioSourceOwnedObjects(*this, false));
}

Result CAudioSource::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // A repeat visit answers kOk before this check. Otherwise cues and then attachments are resolved
  // before the CSpatial level, and a failure there skips that level.
  if (root == nullptr) return kErrInvalidArg;
  const Result r = owned_walk::ResolveReferences(AudioSourceOwnedObjects(*this, true), root);
  return Failed(r) ? r : CSpatial::ResolveReferences(root);
}

Result CAudioSource::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CSpatial::RegisterForSave(stream, flags);
  // Only exactly kOk lets the owned objects be registered, cues first.
  if (r != kOk) return r;
  return owned_walk::RegisterForSave(AudioSourceOwnedObjects(*this, true), stream, flags);
}

void CAudioSource::EnumReferences(CReferenceVisitor& visitor) {
  // Each cue and then each attachment is reported with a count of 1, ahead of the CSpatial
  // references.
  for (const CPointer<CAudioCueBase>& cue : cues_) visitor.Visit(cue.Get(), 1);
  for (const CPointer<CBase>& attachment : attachments_) visitor.Visit(attachment.Get(), 1);
  CSpatial::EnumReferences(visitor);
}

bool CAudioSource::HasSubObjects() const {
  return !cues_.empty() || !attachments_.empty() || CSpatial::HasSubObjects();
}

// --- copies --------------------------------------------------------------------------------

Result CAudioSource::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CAudioSource::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CSpatial::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  // Each cue and attachment is cloned as a nested step (bounded stack);
  // the copy is held until its steps have run.
  CPointer<CAudioSource> copy(static_cast<CAudioSource*>(out.Get()));
  for (const CPointer<CAudioCueBase>& cue : cues_) {
    // Null cue slots are skipped; each clone reaches the copy through AddCue.
    if (!cue) continue;
    r = owned_walk::CloneInto<CBase>(cue.Get(), cloneMap, flags,
                                     [copy](CBase* clone) { copy->AddCue(DynamicCast<CAudioCueBase>(clone)); });
    if (Failed(r)) return r;
  }
  for (std::size_t i = 0; i < attachments_.size(); ++i) {
    // A null attachment slot is skipped together with its key.
    if (!attachments_[i]) continue;
    // The key is captured by value, so the deferred step appends the pair for this index and keeps
    // the copy's attachments and keys in step.
    const CKeyPair key = keys_[i];
    // The clone is fresh and cannot hold the copy: no check.
    r = owned_walk::CloneInto<CBase>(attachments_[i].Get(), cloneMap, flags, [copy, key](CBase* clone) {
      copy->attachments_.emplace_back(clone);
      copy->keys_.push_back(key);
      copy->SetModified();
    });
    // The first failed step ends the clone with its result.
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CAudioSource::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CAudioSource* other = DynamicCast<CAudioSource>(target);
  if (other == nullptr) return kErrNotFound;
  // A target among (or under) the source's cues and attachments would come
  // to hold itself.
  if (WouldAnyHoldItself(AudioSourceOwnedObjects(*this, true), other)) return kErrInvalidArg;
  const Result r = CSpatial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  // The scalars and keys are copied only after the CSpatial level has succeeded.
  other->speed_ = speed_;
  other->volume_ = volume_;
  other->pitch_ = pitch_;
  other->mute_ = mute_;
  other->maxProcess_ = maxProcess_;
  other->volumeChannel_ = volumeChannel_;
  other->keys_ = keys_;
  // Both lists go through AssignPointerVectorMember, which records in displaced what the target
  // held.
  AssignPointerVectorMember(displaced, cues_, other->cues_);
  return AssignPointerVectorMember(displaced, attachments_, other->attachments_);
}

// --- persistence ---------------------------------------------------------------------------

Result CAudioSource::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 v = stream.GetStoredVersion(StaticClassRecord());
  // The lists and queued counts are emptied first, so a load that fails partway leaves Link only
  // what was actually read.
  cues_.clear();
  attachments_.clear();
  keys_.clear();
  queuedCues_ = 0;
  queuedAttachments_ = 0;
  r = ReadReferenceVector(stream, record, cues_);
  if (Failed(r)) return r;
  // Link later trims the cues to this count.
  queuedCues_ = static_cast<u32>(cues_.size());
  // The factors are stored as volume, pitch, speed, the order Save writes them.
  r = ReadU32(stream, volume_);
  if (Succeeded(r)) r = ReadU32(stream, pitch_);
  if (Succeeded(r)) r = ReadU32(stream, speed_);
  if (Succeeded(r)) r = ReadU32(stream, volumeChannel_);
  // Attachments, Mute, MaxProcess and keys each appear only from their own version. An older
  // record leaves Mute and MaxProcess as they were, and attachments and keys empty after the clear
  // above.
  if (Succeeded(r) && v >= static_cast<i32>(kVersionAttachments)) {
    r = ReadReferenceVector(stream, record, attachments_);
    if (Succeeded(r)) queuedAttachments_ = static_cast<u32>(attachments_.size());
  }
  if (Succeeded(r) && v >= static_cast<i32>(kVersionMute)) r = ReadBool(stream, mute_);
  if (Succeeded(r) && v >= static_cast<i32>(kVersionMaxProcess)) r = ReadU32(stream, maxProcess_);
  if (Succeeded(r) && v >= static_cast<i32>(kVersionKeys)) r = ReadPodVector(stream, keys_);
  // One pair per attachment, whatever the record held: older records have
  // none (every pair all bits set), a crafted one may hold more or fewer.
  keys_.resize(attachments_.size());
  return r;
}

Result CAudioSource::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Link(stream, record, flags);
  if (Failed(r)) return r;
  // Only the slots Load queued: a failed load queued fewer.
  cues_.resize(queuedCues_);
  attachments_.resize(queuedAttachments_);
  // keys_ is trimmed to match the trimmed attachments.
  keys_.resize(attachments_.size());
  // Cues are bound before attachments, and a failure on the cues skips the attachments.
  r = LinkOwnedList(stream, record, this, cues_, "a cue");
  if (Succeeded(r)) r = LinkOwnedList(stream, record, this, attachments_);
  return r;
}

Result CAudioSource::Save(CStream& stream, u32 flags) {
  Result r = CSpatial::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  // Every field that is optional on load is written, so a save always has the newest layout.
  if (Succeeded(r)) r = WriteReferenceVector(stream, cues_);
  if (Succeeded(r)) r = WriteFloat(stream, volume_);
  if (Succeeded(r)) r = WriteFloat(stream, pitch_);
  if (Succeeded(r)) r = WriteFloat(stream, speed_);
  if (Succeeded(r)) r = WriteU32(stream, volumeChannel_);
  if (Succeeded(r)) r = WriteReferenceVector(stream, attachments_);
  if (Succeeded(r)) r = WriteBool(stream, mute_);
  if (Succeeded(r)) r = WriteU32(stream, maxProcess_);
  if (Succeeded(r)) r = WritePodVector(stream, keys_);
  return r;
}

void CAudioSource::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CAudioSource Member");
  visitor.OpenGroup();
  visitor.Float(u"Speed", &speed_);
  visitor.Float(u"Volume", &volume_);
  visitor.Float(u"Pitch", &pitch_);
  visitor.Bool(u"Mute", &mute_);
  visitor.UInt(u"MaxProcess", &maxProcess_);
  visitor.UInt(u"VolumeChannel", &volumeChannel_);
  visitor.EndGroup();
  CSpatial::DescribeMembers(visitor);
}

u32 CAudioSource::GetMemorySize() const {
  // Each cue and attachment slot and each key pair adds to the size, so it grows with the lists.
  return CSpatial::GetMemorySize() + 96 + 4 * static_cast<u32>(cues_.size()) +
         4 * static_cast<u32>(attachments_.size()) + 8 * static_cast<u32>(keys_.size());
}

// Version pair 8, three factors 12, VolumeChannel 4, Mute 1, MaxProcess 4,
// and the three counted lists.
u32 CAudioSource::GetSaveSize() const {
  return CSpatial::GetSaveSize() + 29 + GetPointerVectorSaveSize(static_cast<u32>(cues_.size())) +
         GetPointerVectorSaveSize(static_cast<u32>(attachments_.size())) + PodVectorSaveSize(keys_);
}

}  // namespace KT
