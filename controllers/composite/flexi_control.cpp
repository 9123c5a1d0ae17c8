/*
 * Implements the node controller of a flexible body. Each evaluation picks one mode: reset,
 * inactive, paused, body not ready, driver or pinned. The driver turns the time since its last
 * evaluation into fixed solver steps on the shared body, and the update depth orders each
 * controller after the one whose result it needs. Controller and body know each other both ways:
 * data_ holds the body, while listers_ (and listerPlaces_ once the list is long) records every
 * body that lists the controller, so that whichever goes first detaches from the other. Traversal,
 * cloning, copying and persistence each handle the controller's own part and then go on into the
 * body.
 */
#include "controllers/composite/flexi_control.h"

#include <algorithm>
#include <cmath>

#include "objectmodel/class_factory.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "scene/spatial.h"

namespace KT {

namespace {

// Bytes of the 3x3 float matrix that records below 2.02 keep after the id.
constexpr i32 kDroppedMatrixSize = 36;

// Null is answered for a null controller, an unbound one or an object of another class, so callers
// passing list entries need no check of their own.
CSpatial* SpatialOf(const CControl* control) {
  return control != nullptr ? DynamicCast<CSpatial>(control->GetObject()) : nullptr;
}

}  // namespace

// listers_ and listerPlaces_ are not copied: the new controller is listed by no body until one
// lists it, and a copied body lists its controllers itself.
CFlexiControl::CFlexiControl(const CFlexiControl& other)
    : CRTSControl(other), data_(other.data_), pinned_(other.pinned_) {}

CFlexiControl::~CFlexiControl() {
  // Bodies that list this controller forget it before it goes.
  const std::vector<CFlexiData*> listers = std::move(listers_);
  listers_.clear();
  listerPlaces_.clear();
  for (CFlexiData* body : listers) body->ForgetControl(this);
  data_.Release();
}

// Every entry looked at is added to the class-wide CFlexiData counter: one per table lookup, or
// one per entry compared in the linear search, which runs only while no table has been built.
std::size_t CFlexiControl::ListerPlace(const CFlexiData* body) const {
  if (!listerPlaces_.empty()) {
    ++CFlexiData::EntriesLookedAt();
    const auto it = listerPlaces_.find(body);
    return it != listerPlaces_.end() ? it->second : kNotListed;
  }
  for (std::size_t i = 0; i < listers_.size(); ++i) {
    ++CFlexiData::EntriesLookedAt();
    if (listers_[i] == body) return i;
  }
  return kNotListed;
}

// A body already listed is not added twice. The table is built the moment the list passes
// kListersSearched, so the ninth lister indexes all nine, and each later lister adds only its own
// entry.
void CFlexiControl::AddLister(CFlexiData* body) {
  if (ListerPlace(body) != kNotListed) return;
  listers_.push_back(body);
  if (!listerPlaces_.empty()) {
    listerPlaces_.emplace(body, listers_.size() - 1);
  } else if (listers_.size() > kListersSearched) {
    for (std::size_t i = 0; i < listers_.size(); ++i) listerPlaces_.emplace(listers_[i], i);
  }
}

// Once built, the table is not dropped when the list shrinks below kListersSearched; it stays in
// use until it empties together with the list.
void CFlexiControl::RemoveLister(const CFlexiData* body) {
  const std::size_t at = ListerPlace(body);
  if (at == kNotListed) return;
  // The last lister takes the place: their order plays no part.
  if (!listerPlaces_.empty()) {
    listerPlaces_.erase(body);
    // Example: with listers A B C, removing A (place 0) first gives C the place 0 in the table;
    // the swap below then leaves C B.
    if (at + 1 != listers_.size()) listerPlaces_[listers_.back()] = at;
  }
  listers_[at] = listers_.back();
  listers_.pop_back();
}

// Only the body being let go of is told. The new body is not asked to list this controller here,
// because bodies list their controllers themselves when their lists change.
void CFlexiControl::SetData(CFlexiData* data) {
  if (data_.Get() == data) return;
  // previous keeps a pointer to the old body for the ForgetControl call below, after data_ has
  // already moved on.
  CPointer<CFlexiData> previous = data_;
  data_ = data;
  // The body let go of no longer drives this controller.
  if (previous) previous->ForgetControl(this);
  SetModified();
}

void CFlexiControl::TakeObjectTransform() {
  if (const CSpatial* object = SpatialOf(this)) TakeSpatialTransform(*object);
}

// --- evaluation ----------------------------------------------------------------------------------

void CFlexiControl::DriveBody(CFlexiData& body, i32 from, i32 to) {
  // Widened to 64 bits so that the difference of two extreme i32 times cannot overflow.
  const i64 distance = static_cast<i64>(to) - static_cast<i64>(from);
  if (distance == 0) return;
  const i64 s = distance > 0 ? 1 : -1;
  // s is the direction and span the absolute distance: going from 100 to 40 gives s = -1 and span
  // 60.
  const i64 span = distance * s;
  // A long jump is cut to one step, so that a seek does not simulate the
  // time between.
  if (static_cast<f64>(span) > static_cast<f64>(kLongestJumpMs)) {
    // Example: a jump of 200 ms, in either direction, becomes one StepTicks call at the tick time
    // of `to` itself.
    body.StepTicks(static_cast<i64>(to) * CFlexiData::kTicksPerMs);
    return;
  }
  // The steps k = 1, 2, ... whose time from + s x k / 60 s is still short
  // of `to` and the one that reaches or passes it: ceil(span x 60 / 1000),
  // at most ten. Counted and placed in whole ticks, never summed in floats.
  const i64 steps = (span * CFlexiData::kTicksPerMs + CFlexiData::kTicksPerStep - 1) / CFlexiData::kTicksPerStep;
  const i64 start = static_cast<i64>(from) * CFlexiData::kTicksPerMs;
  for (i64 k = 1; k <= steps; ++k) body.StepTicks(start + s * k * CFlexiData::kTicksPerStep);
}

Result CFlexiControl::UpdateTransform(i32 time) {
  CSpatial* object = nullptr;
  const Result r = GetBoundSpatial(object);
  // An unbound controller, or one whose object is not a spatial, returns its error with nothing
  // changed.
  if (Failed(r)) return r;
  CFlexiData* body = data_.Get();
  // The reset runs before the activity check, so even an inactive controller retakes its object's
  // transform at time 0 or on its first call.
  if (time == 0 || !matrixReady_) {
    TakeObjectTransform();
    if (body != nullptr) body->SetPositionReady(false);
    lastTime_ = time;
    matrixReady_ = true;
  }
  if (!IsActive()) {
    // An inactive or paused controller marks the body not ready, so the next playing evaluation
    // re-initialises it. Neither branch moves lastTime_, so the driver's next drive covers the
    // whole gap, or makes one step if the gap exceeds 166.67 ms.
    TakeObjectTransform();
    if (body != nullptr) body->SetPositionReady(false);
    return kOk;
  }
  if (!CFlexiData::IsPlaying()) {
    // The held Local is recomposed with the object instead of being retaken from it, so a paused
    // controller keeps the last pose the solver wrote.
    SetLocalAndCompose(GetLocal(), *object);
    if (body != nullptr) body->SetPositionReady(false);
    return kOk;
  }
  if (body == nullptr) return kOk;
  const CFlexiControlList& simulated = body->GetSimulated();
  if (!body->IsPositionReady()) {
    // Only the last entry of the simulated list initialises the body; every other controller just
    // records the time. Node i's rest matrix comes from the Local of controls[i]'s object, and
    // nodes without a controller or a spatial keep the rest matrix they had.
    if (!simulated.empty() && simulated.back() == this) {
      const std::vector<CFlexiControl*>& controls = body->GetControls();
      std::vector<CFlexiData::Node>& nodes = body->EditNodes();
      for (std::size_t i = 0; i < nodes.size() && i < controls.size(); ++i) {
        if (const CSpatial* nodeObject = SpatialOf(controls[i])) nodes[i].Rest = ComposeAffine(nodeObject->GetLocal());
      }
      body->Initialise();
      body->SetPositionReady(true);
    }
    lastTime_ = time;
    return kOk;
  }
  // Only the driver advances the simulation. The solver writes every node's transform into its
  // controller, so the other simulated controllers have nothing to do here.
  if (body->GetDriver() == this) {
    DriveBody(*body, lastTime_, time);
    lastTime_ = time;
    return kOk;
  }
  // A pinned controller retakes its object's transform on each playing evaluation, which is how
  // pinned nodes follow their objects.
  if (pinned_) TakeObjectTransform();
  lastTime_ = time;
  return kOk;
}

Result CFlexiControl::GetUpdateDepth(i32 time, i32& depth) {
  CFlexiData* body = data_.Get();
  // An inactive or pinned controller, or one without a body, keeps the depth it was given.
  if (!IsActive() || body == nullptr || pinned_) return kOk;
  const CFlexiControlList& simulated = body->GetSimulated();
  const CFlexiControlList& pinned = body->GetPinned();
  const CControl* after = nullptr;
  if (body->GetDriver() == this) {
    if (!pinned.empty()) after = pinned.back();
  } else if (simulated.size() > 1 && simulated.back() == this) {
    after = simulated[simulated.size() - 2];
  } else if (body->IsSimulated(this)) {
    after = body->GetDriver();
  }
  CSpatial* object = SpatialOf(after);
  return object != nullptr ? object->RaiseUpdateDepth(time, depth) : kOk;
}

// --- traversal -------------------------------------------------------------------------------------

CBase* CFlexiControl::FindInElement(const char16_t* name, const ClassRecord* record, bool includeDerived,
                                    bool onlyMarked) {
  if (CBase* hit = CRTSControl::FindInElement(name, record, includeDerived, onlyMarked)) return hit;
  return data_ ? data_->Find(name, record, includeDerived, onlyMarked) : nullptr;
}

void CFlexiControl::CollectInElement(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                                     bool includeDerived, bool onlyMarked) {
  CRTSControl::CollectInElement(out, name, record, includeDerived, onlyMarked);
  if (data_) data_->Collect(out, name, record, includeDerived, onlyMarked);
}

bool CFlexiControl::UpdateMarkedInElement(const ObjectSet& set) {
  bool marked = CRTSControl::UpdateMarkedInElement(set);
  // The body's UpdateMarked is evaluated first, so it runs even when the base part already
  // reported a mark.
  if (data_) marked = data_->UpdateMarked(set) || marked;
  return marked;
}

void CFlexiControl::ClearMarkedInElement() {
  CRTSControl::ClearMarkedInElement();
  if (data_) data_->ClearMarked();
}

Result CFlexiControl::RegisterElementForSave(CStream& stream, u32 flags) {
  const Result r = CRTSControl::RegisterElementForSave(stream, flags);
  // Any result from the base other than kOk, success codes included, is handed back without
  // registering the body; the body's failures are passed on, and any success of it becomes kOk.
  if (r != kOk || !data_) return r;
  const Result d = data_->RegisterForSave(stream, flags);
  return Failed(d) ? d : kOk;
}

void CFlexiControl::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(data_.Get(), 1);
  CRTSControl::EnumReferences(visitor);
}

bool CFlexiControl::HasSubObjects() const { return data_ || CRTSControl::HasSubObjects(); }

// --- copies ------------------------------------------------------------------------------------------

Result CFlexiControl::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CFlexiControl::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CRTSControl::Clone(out, cloneMap, flags);
  if (r != kOk || !data_) return r;
  CFlexiControl* copy = DynamicCast<CFlexiControl>(out.Get());
  if (copy == nullptr) return kErrNotFound;
  CPointer<CBase> body;
  // The body goes through the same clone map with kCloneElementOnly removed, so every cloned
  // controller of one body is given the same single clone.
  r = CloneObject(body, cloneMap, data_.Get(), flags & ~kCloneElementOnly);
  if (Failed(r)) return r;
  CFlexiData* typed = DynamicCast<CFlexiData>(body.Get());
  if (typed == nullptr) return kErrOutOfMemory;
  copy->SetData(typed);
  return kOk;
}

Result CFlexiControl::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CFlexiControl* other = DynamicCast<CFlexiControl>(target);
  if (other == nullptr) return kErrNotFound;
  const Result r = CRTSControl::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  // Cleared so that the target's next evaluation goes through the reset and retakes its object's
  // transform and time.
  other->matrixReady_ = false;
  other->pinned_ = pinned_;
  if (other->data_.Get() != data_.Get()) {
    // A different previous body is put on the displaced list before SetData lets go of it and it
    // forgets the target.
    if (other->data_) displaced.emplace_back(other->data_.Get());
    other->SetData(data_.Get());
  }
  return kOk;
}

// --- persistence ---------------------------------------------------------------------------------

Result CFlexiControl::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  // Cleared before anything is read, so even a load that fails partway resets the controller on
  // its next evaluation.
  matrixReady_ = false;
  Result r = CRTSControl::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 v = stream.GetStoredVersion(StaticClassRecord());
  // Example: a 2.00 record holds a 4-byte id; a 2.01 record holds an 8-byte id followed by the
  // 36-byte matrix; a 2.02 record holds only the 8-byte id.
  r = v >= static_cast<i32>(kVersionWideId) ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
  if (Succeeded(r) && v < static_cast<i32>(kVersionNoMatrix)) r = stream.Skip(kDroppedMatrixSize);
  return r;
}

Result CFlexiControl::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CRTSControl::Link(stream, record, flags);
  if (Failed(r)) return r;
  CPointer<CFlexiData> body;
  // The id read in Load becomes the body here, and SetData makes any body held before forget this
  // controller.
  r = LinkOwnedPointer(stream, record, this, body);
  if (Failed(r)) return r;
  SetData(body.Get());
  return kOk;
}

Result CFlexiControl::Save(CStream& stream, u32 flags) {
  Result r = CRTSControl::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteObjectId(stream, data_.Get());
  return r;
}

void CFlexiControl::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CFlexiControl Member");
  visitor.OpenGroup();
  // "Play" is the class-wide flag, so editing it through one controller changes it for every body.
  visitor.Bool(u"Play", &CFlexiData::PlayFlag());
  visitor.Bool(u"MatrixReady", &matrixReady_);
  // The visitor is given a local float copy; lastTime_ itself is not passed to it.
  const f32 lastTime = GetLastTime();
  visitor.Float(u"LastTime", &lastTime);
  visitor.EndGroup();
  CRTSControl::DescribeMembers(visitor);
}

u32 CFlexiControl::GetMemorySize() const {
  // Counts this class's members inline only; the heap storage of listers_ and listerPlaces_ is not
  // included.
  return CRTSControl::GetMemorySize() + static_cast<u32>(sizeof(*this) - sizeof(CRTSControl));
}

// The version pair and the body's 8-byte id.
u32 CFlexiControl::GetSaveSize() const { return CRTSControl::GetSaveSize() + 16; }

}  // namespace KT
