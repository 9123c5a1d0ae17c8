/*
 * Describes one placed use of sound data: a CSpatial carrying timing fields, playback factors, a
 * loop count, a volume channel and one data object. Its walks run the CSpatial level and then pass
 * data_ to the owned_walk helpers as nested steps. Each walk is guarded by CWalkVisit, so an
 * object met again in one walk stops there. Clone defers setting the copy's data until the nested
 * clone step runs, and SetData and CopyTo refuse data that would come to hold the instance. Load
 * reads older layouts by version while Save always writes the newest, and Link binds data_ after
 * Load.
 */
#include "audio/audio_instance.h"

#include "audio/audio_fields.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

CAudioInstance::CAudioInstance() = default;

// The copy refers to the same data object as other.
CAudioInstance::CAudioInstance(const CAudioInstance& other)
    : CSpatial(other),
      volumeChannel_(other.volumeChannel_),
      startTime_(other.startTime_),
      delayTime_(other.delayTime_),
      beginTime_(other.beginTime_),
      endTime_(other.endTime_),
      paddingTime_(other.paddingTime_),
      introTime_(other.introTime_),
      fadeTime_(other.fadeTime_),
      speed_(other.speed_),
      volume_(other.volume_),
      pitch_(other.pitch_),
      loopCount_(other.loopCount_),
      data_(other.data_) {}

CAudioInstance::~CAudioInstance() { data_.Release(); }

void CAudioInstance::SetData(CBase* data) {
  // Data that would come to hold this instance is ignored with no result reported, and the old
  // data stays.
  if (WouldHoldItself(data, this)) return;
  data_ = data;
  SetModified();
}

Result CAudioInstance::CollectSpatials(std::vector<CSpatial*>& spatials) {
  // Only the instance itself is added; its data is not searched for spatials.
  spatials.push_back(this);
  return kOk;
}

// No bound is computed at this level, and the call always succeeds.
Result CAudioInstance::UpdateWorldBound() { return kOk; }

// --- traversal -------------------------------------------------------------------------------

CBase* CAudioInstance::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  // A repeat visit in the same walk answers null, so shared or looping data is searched once.
  if (!visit.First()) return nullptr;
  if (CBase* hit = CSpatial::Find(name, record, includeDerived, onlyMarked)) return hit;
  // Data is walked as a nested step (bounded stack however deep instances
  // hold instances).
  return owned_walk::Find({data_.Get()}, name, record, includeDerived, onlyMarked);
}

void CAudioInstance::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                             bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CSpatial::Collect(out, name, record, includeDerived, onlyMarked);
  // Matches from the CSpatial level come before any found through the data.
  owned_walk::Collect({data_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CAudioInstance::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // On a repeat visit the current mark is reported unchanged.
  if (!visit.First()) return IsMarked();
  bool marked = CSpatial::UpdateMarked(set);
  // The walk call sits left of || so it runs even when the base level already reported a mark; the
  // address of data_ goes along with the list.
  if (data_) marked = owned_walk::UpdateMarked(&data_, {data_.Get()}, set) || marked;
  SetMarked(marked);
  return marked;
}

void CAudioInstance::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CSpatial::ClearMarked();
  owned_walk::ClearMarked({data_.Get()});
}

Result CAudioInstance::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // A repeat visit answers kOk before this check; only a first visit rejects a null root.
  if (root == nullptr) return kErrInvalidArg;
  // The data is resolved before the CSpatial level, and a failure there skips that level.
  const Result r = owned_walk::ResolveReferences({data_.Get()}, root);
  return Failed(r) ? r : CSpatial::ResolveReferences(root);
}

Result CAudioInstance::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CSpatial::RegisterForSave(stream, flags);
  // Only exactly kOk lets the data be registered; any other result is returned as it is.
  if (r != kOk) return r;
  return owned_walk::RegisterForSave({data_.Get()}, stream, flags);
}

void CAudioInstance::EnumReferences(CReferenceVisitor& visitor) {
  // The data is reported with a count of 1, ahead of the CSpatial references.
  visitor.Visit(data_.Get(), 1);
  CSpatial::EnumReferences(visitor);
}

bool CAudioInstance::HasSubObjects() const { return data_ || CSpatial::HasSubObjects(); }

Result CAudioInstance::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  // The spatial level goes through CollectSpatialAnimated, and the data is visited only when that
  // succeeds.
  const Result r = CollectSpatialAnimated(animated);
  if (Failed(r)) return r;
  const Result d = owned_walk::CollectAnimatedIn(animated, data_);
  // A failure from the data wins; otherwise the spatial result is returned.
  return Failed(d) ? d : r;
}

// --- copies --------------------------------------------------------------------------------

Result CAudioInstance::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CAudioInstance::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CSpatial::Clone(out, cloneMap, flags);
  // Without data, or on any base result other than kOk, the base result is final.
  if (r != kOk || !data_) return r;
  // A nested step (bounded stack); the copy is held until it has run.
  CPointer<CAudioInstance> copy(static_cast<CAudioInstance*>(out.Get()));
  // The clone of Data is fresh and cannot hold the copy: no check.
  return owned_walk::CloneInto<CBase>(data_.Get(), cloneMap, flags, [copy](CBase* clone) {
    // Assigns the clone and marks the copy modified, as SetData would, but without its
    // self-holding check.
    copy->data_ = clone;
    copy->SetModified();
  });
}

Result CAudioInstance::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CAudioInstance* other = DynamicCast<CAudioInstance>(target);
  if (other == nullptr) return kErrNotFound;
  // This is checked before anything changes. A target reachable through the data would come to
  // hold itself, so the copy is refused with kErrInvalidArg.
  if (WouldAnyHoldItself({data_.Get()}, other)) return kErrInvalidArg;
  const Result r = CSpatial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  // The timing, factor and channel fields are copied only after the CSpatial level has succeeded.
  other->volumeChannel_ = volumeChannel_;
  other->startTime_ = startTime_;
  other->delayTime_ = delayTime_;
  other->beginTime_ = beginTime_;
  other->endTime_ = endTime_;
  other->paddingTime_ = paddingTime_;
  other->introTime_ = introTime_;
  other->fadeTime_ = fadeTime_;
  other->speed_ = speed_;
  other->volume_ = volume_;
  other->pitch_ = pitch_;
  other->loopCount_ = loopCount_;
  // The target takes the same data pointer; what it held is recorded in displaced.
  return AssignPointerMember(displaced, data_, other->data_);
}

// --- persistence ---------------------------------------------------------------------------

Result CAudioInstance::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  // The stored version picks the layout: how times are stored, the width of the data id, and
  // whether VolumeChannel, delay, padding and loop count are present.
  const i32 v = stream.GetStoredVersion(StaticClassRecord());
  const bool integerTimes = v >= static_cast<i32>(kVersionIntegerTimes);
  // Times come in the order Save writes them; records older than kVersionIntegerTimes hold them in
  // the form ReadFloatTime reads.
  for (i32* time : {&startTime_, &beginTime_, &endTime_, &introTime_, &fadeTime_}) {
    if (Succeeded(r)) r = integerTimes ? ReadU32(stream, *time) : ReadFloatTime(stream, *time);
  }
  for (f32* factor : {&volume_, &pitch_, &speed_}) {
    if (Succeeded(r)) r = ReadU32(stream, *factor);
  }
  if (Succeeded(r)) {
    // Records before kVersionWideDataId carry a narrower id, which ReadObjectId32 reads.
    r = v >= static_cast<i32>(kVersionWideDataId) ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
  }
  if (Succeeded(r) && v >= static_cast<i32>(kVersionVolumeChannel)) r = ReadU32(stream, volumeChannel_);
  if (Failed(r)) return r;
  // Records older than kVersionDelayPaddingLoop end here, with delay and padding set to 0 and the
  // loop count kept as it was.
  if (v < static_cast<i32>(kVersionDelayPaddingLoop)) {
    delayTime_ = 0;
    paddingTime_ = 0;
    return kOk;
  }
  for (i32* time : {&delayTime_, &paddingTime_}) {
    // Delay and padding use the same time form as the first five times.
    if (Succeeded(r)) r = integerTimes ? ReadU32(stream, *time) : ReadFloatTime(stream, *time);
  }
  if (Succeeded(r)) r = ReadU32(stream, loopCount_);
  return r;
}

Result CAudioInstance::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CSpatial::Link(stream, record, flags);
  if (Failed(r)) return r;
  // Runs after Load and binds data_ to the object whose id Load read, refusing a foreign object.
  return LinkOwnedPointer(stream, record, this, data_, ForeignObject::kRefuse, "its sound data");
}

Result CAudioInstance::Save(CStream& stream, u32 flags) {
  Result r = CSpatial::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  // Save always writes the newest layout: integer times, the full-width id and every trailing
  // field.
  for (const i32 time : {startTime_, beginTime_, endTime_, introTime_, fadeTime_}) {
    if (Succeeded(r)) r = WriteI32(stream, time);
  }
  for (const f32 factor : {volume_, pitch_, speed_}) {
    if (Succeeded(r)) r = WriteFloat(stream, factor);
  }
  if (Succeeded(r)) r = WriteObjectId(stream, data_.Get());
  if (Succeeded(r)) r = WriteU32(stream, volumeChannel_);
  if (Succeeded(r)) r = WriteI32(stream, delayTime_);
  if (Succeeded(r)) r = WriteI32(stream, paddingTime_);
  if (Succeeded(r)) r = WriteU32(stream, loopCount_);
  return r;
}

void CAudioInstance::DescribeMembers(CMemberVisitor& visitor) {
  // The listing order differs from the stream order; the CSpatial members follow once the group
  // closes.
  visitor.BeginGroup(u"CAudioInstance Member");
  visitor.OpenGroup();
  visitor.UInt(u"VolumeChannel", &volumeChannel_);
  visitor.Int(u"StartTime", &startTime_);
  visitor.Int(u"DelayTime", &delayTime_);
  visitor.Int(u"BeginTime", &beginTime_);
  visitor.Int(u"EndTime", &endTime_);
  visitor.Int(u"PaddingTime", &paddingTime_);
  visitor.Int(u"IntroTime", &introTime_);
  visitor.Int(u"FadeTime", &fadeTime_);
  visitor.Float(u"Speed", &speed_);
  visitor.Float(u"Volume", &volume_);
  visitor.Float(u"Pitch", &pitch_);
  visitor.UInt(u"LoopCount", &loopCount_);
  visitor.EndGroup();
  CSpatial::DescribeMembers(visitor);
}

u32 CAudioInstance::GetMemorySize() const { return CSpatial::GetMemorySize() + 56; }

// Version pair 8, seven times 28, three factors 12, Data id 8,
// VolumeChannel and LoopCount 8.
u32 CAudioInstance::GetSaveSize() const { return CSpatial::GetSaveSize() + 64; }

}  // namespace KT
