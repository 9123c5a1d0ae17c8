#include "controllers/core/control.h"

#include <algorithm>
#include <new>
#include <optional>

#include "controllers/core/binding_settle.h"
#include "objectmodel/chain.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/time_helpers.h"
#include "scene/spatial.h"

namespace KT {

namespace {
// The FindPasses open on this thread, innermost first.
thread_local CControl::FindPass* openFindPasses = nullptr;
// How many times, while a FindPass was open on this thread, a controller's
// successor changed (set, replaced, cleared or linked), a controller was
// copied onto another or went away: an open pass keeps its answers only
// while this stays as it was when it kept them (a controller made later
// at the address of one gone must not find another's answer there).
thread_local u64 successorChanges = 0;

void NoteSuccessorChange() {
  if (openFindPasses != nullptr) [[unlikely]] ++successorChanges;
}
}  // namespace

const char16_t* const CControl::kRepeatNames[3] = {u"RT_CLAMP", u"RT_WRAP", u"RT_CYCLE"};

namespace {

// `act(controller)` for each controller of the chain from `first` on, in
// a walk along the chain of its own (a question about one chain, asked
// perhaps from inside another walk along chains), through the one chain
// walk (CChainWalk): each controller is charged to the work budget in force.
template <typename Act>
Result EachControlOnItsOwn(CControl* first, Act act) {
  // Outside any walk of the kind the walk is one of its own already (what
  // it marks is forgotten when it ends); asked from inside one, it sets
  // that walk's marks aside for its length.
  std::optional<CChainWalk::Pass> own;
  if (GetWalkVisitState(WalkVisitKind::kChainEdit).scopes != 0) own.emplace(WalkVisitKind::kChainEdit);
  return CChainWalk::Each(WalkVisitKind::kChainEdit, first,
                          [&act](CDorun* e) -> Result { return act(static_cast<CControl*>(e)); });
}

// The same for the controllers that the object walk of `kind` under way
// meets for the first time: the walk stops at one it met before (the rest
// of the chain was walked from there, or its hit found). The first
// controller is the visit under way.
template <typename Act>
Result EachControlFirstMet(WalkVisitKind kind, CControl* first, Act act) {
  return EachControlOnItsOwn(first, [&](CControl* c) -> Result {
    const CWalkVisit visit(kind, c);
    if (!visit.First()) return kDone;
    return act(c);
  });
}

// Whether the chain from `first` holds `target`: kErrInvalidArg when it
// does, kOk when it does not, kErrWorkBudget when the work budget ended the
// look first (it cannot tell, so the caller makes no link on a guess).
// `known`, when not null, is a controller whose chain is known not to hold
// `target` (target's own successor: chains hold no loops): the look ends
// where the chain from `first` runs into `known`'s, at whatever distances
// from each (see CChainWalk::CheckHolds), so it costs the controllers
// before the join, twice at most, not a tail shared behind it.
Result ControlChainCheck(const CControl* first, const CControl* target, const CControl* known = nullptr) {
  return CChainWalk::CheckHolds<CDorun>(first, target, known, [](const CDorun* e) { return e->GetChainNext(); });
}

constinit thread_local COwnerListWork ownerListWork;

}  // namespace

COwnerListWork& GetOwnerListWork() { return ownerListWork; }

CControl::CControl(const CControl& other)
    : CDorun(other),
      repeat_(other.repeat_),
      frequency_(other.frequency_),
      weight_(other.weight_),
      priority_(other.priority_),
      active_(other.active_) {}

CControl::~CControl() {
  NoteSuccessorChange();
  // No owner list keeps naming a destroyed controller: the ones that still
  // do (a container's children have left already; a controller that took a
  // copy of an owner list has not) drop it, and this one's own entries go.
  ClearOwners();
  if (!listedBy_.Empty()) {
    const std::vector<CControl*> listers = listedBy_.Entries();
    unsigned long long work = 0;
    for (CControl* lister : listers) lister->owners_.Remove(this, work);
    listedBy_.Clear();
  }
  // Out of the bound object's list of elements first.
  SetBoundObject(nullptr);
  ReleaseChain(next_, [](CControl& c) -> CChainLink<CControl>& { return c.next_; });
}

Result CControl::SetNext(CControl* next) {
  if (const Result checked = ControlChainCheck(next, this, next_.Get()); Failed(checked)) return checked;
  if (next_.Get() != next) {
    // Replacing or clearing a successor cuts the chains through this
    // controller; setting the first one only lengthens them.
    if (next_) CDorun::NoteChainCut();
    NoteSuccessorChange();
  }
  next_ = next;
  SetModified();
  return kOk;
}

void CControl::SetChainNext(CDorun* next) { SetNext(DynamicCast<CControl>(next)); }

void CControl::SetBoundObject(CDorun* object) {
  if (object != object_) {
    // The former object is alive: its destruction unbinds every element
    // of its list before it goes.
    if (object_ != nullptr) {
      if (boundPrev_ != nullptr) {
        boundPrev_->boundNext_ = boundNext_;
      } else {
        CDorun::BoundElements(object_) = boundNext_;
      }
      if (boundNext_ != nullptr) boundNext_->boundPrev_ = boundPrev_;
      boundPrev_ = boundNext_ = nullptr;
    }
    if (object != nullptr) {
      CDorun*& first = CDorun::BoundElements(object);
      // Only controllers take bindings, so every listed element is one.
      boundNext_ = static_cast<CControl*>(first);
      if (boundNext_ != nullptr) boundNext_->boundPrev_ = this;
      first = this;
    }
  }
  object_ = object;
  objectSpatial_ = DynamicCast<CSpatial>(object);
}

void CControl::ForgetObject(const CDorun* object) { ForgetBinding(object); }

void CControl::ForgetBinding(const CDorun* object) {
  if (object_ == object) SetBoundObject(nullptr);
}

void CControl::ListOwner(CControl* container) {
  owners_.AddNotListed(container);
  container->listedBy_.AddNotListed(this);
}

void CControl::UnlistFrom(CControl* owner) {
  unsigned long long work = 0;
  owner->listedBy_.Remove(this, work);
}

void CControl::AssignOwners(std::vector<CControl*> owners) {
  if (!owners_.Empty()) {
    for (CControl* owner : owners_.Entries()) UnlistFrom(owner);
  }
  owners_.Assign(std::move(owners));
  if (!owners_.Empty()) {
    for (CControl* owner : owners_.Entries()) owner->listedBy_.AddNotListed(this);
  }
}

void CControl::AddOwnerNotListed(CControl* container) {
  ListOwner(container);
  SetModified();
}

Result CControl::AddOwner(CControl* container) {
  if (container == nullptr) return kErrInvalidArg;
  if (owners_.Contains(container)) return kErrNotFound;
  ListOwner(container);
  SetModified();
  return kOk;
}

Result CControl::RemoveOwner(CControl* container) {
  // Found through the list's table of places, whatever order the owners
  // go in (a file may list them in any order, and a stream releases the
  // containers last made first).
  if (!owners_.Remove(container, ownerListWork.removeWork)) return kErrNotFound;
  UnlistFrom(container);
  SetModified();
  return kOk;
}

namespace {

// MapTime's fold, with the length asked of `length()` only when the repeat
// mode and the scaled time need it.
template <typename Length>
i32 MapTimeWith(i32 time, f32 frequency, u32 repeat, Length length, i32& cycles) {
  cycles = 0;
  // Each step is rounded to single precision, as stored animations expect.
  const f32 scaled = static_cast<f32>(time) * frequency;
  const i32 t = FloatToIntTrunc(scaled);
  if (repeat == CControl::RT_CLAMP || t <= 0) return t;
  const i32 n = length();
  if (n <= 0) return 0;
  const i32 q = t / n;
  cycles = q;
  const f32 quotient = static_cast<f32>(t) / static_cast<f32>(n);
  const f32 fraction = quotient - static_cast<f32>(q);
  const f32 product = static_cast<f32>(n) * fraction;
  const i32 r = FloatToIntTrunc(product);
  if (repeat == CControl::RT_WRAP) return r;
  return (q % 2 == 0) ? r : n - r;
}

}  // namespace

i32 CControl::MapTime(i32 time, i32 length, i32& cycles) const {
  return MapTimeWith(time, frequency_, repeat_, [length] { return length; }, cycles);
}

i32 CControl::MapTimeToEnd(i32 time, i32& cycles) const {
  return MapTimeWith(time, frequency_, repeat_, [this] { return GetEndTime(); }, cycles);
}

i32 CControl::ScaleTime(i32 time) const {
  const f32 scaled = static_cast<f32>(time) * frequency_;
  return FloatToIntTrunc(scaled);
}

i32 CControl::UnscaleTime(i32 time) const {
  const f32 unscaled = static_cast<f32>(time) / frequency_;
  return FloatToIntTrunc(unscaled);
}

Result CControl::SetObject(CDorun* object) {
  if (object == object_) return kDone;
  if (object != nullptr && object_ != nullptr) return kErrNotFound;
  for (const CControl* owner : owners_.Entries()) {
    if (owner->GetObject() != object) return kDone;
  }
  SetBoundObject(object);
  SetModified();
  return kOk;
}

Result CControl::UpdatePriority(i32) { return kDone; }

Result CControl::GetUpdateDepth(i32, i32&) { return kDone; }

bool CControl::IsStartedAt(i32) const { return true; }

bool CControl::IsActiveAt(i32) const { return true; }

Result CControl::CollectTimeSpans(i32 start, i32 duration, std::vector<i32>& times, std::vector<f32>& priorities,
                                  std::vector<f32>& spans) {
  const i32 a = ScaleTime(start);
  // In 64 bits: both parts may be near the ends of the range (or the
  // INT32_MIN of an unusable Frequency), and the sum must not wrap.
  const i64 e = static_cast<i64>(a) + ScaleTime(duration);
  if (a >= 0 && a < GetEndTime()) {
    times.push_back(start);
  } else if (a < 0 && e > 0) {
    times.push_back(UnscaleTime(0));
  } else {
    return kOk;
  }
  priorities.push_back(priority_);
  spans.push_back(200.0f);
  return kOk;
}

Result CControl::PickByPriority(i32 time, i32& bestTime, i32& pickedTime, f32& bestPriority) {
  // A NaN priority compares false and never wins.
  if (!(priority_ > bestPriority) || !active_ || time < bestTime) return kOk;
  bestTime = time;
  pickedTime = time;
  bestPriority = priority_;
  return 2;
}

Result CControl::CollectAnimated(std::vector<CDorun*>&) { return kDone; }

Result CControl::GetDataUpdateDepth(void*, i32&) { return kDone; }

// --- chain operations -----------------------------------------------------------

CBase* CControl::FindInElement(const char16_t* name, const ClassRecord* record, bool includeDerived,
                               bool onlyMarked) {
  return CDorun::Find(name, record, includeDerived, onlyMarked);
}

void CControl::CollectInElement(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                                bool includeDerived, bool onlyMarked) {
  CDorun::Collect(out, name, record, includeDerived, onlyMarked);
}

bool CControl::UpdateMarkedInElement(const ObjectSet& set) { return CDorun::UpdateMarked(set); }

void CControl::ClearMarkedInElement() { CDorun::ClearMarked(); }

Result CControl::ResolveReferencesInElement(CBase* root) { return CDorun::ResolveReferences(root); }

Result CControl::RegisterElementForSave(CStream& stream, u32 flags) { return CDorun::RegisterForSave(stream, flags); }

// Each element of a chain is a visit of its own: a chain may share its
// tail with another object's chain. A walk meets an element again only
// after it went on from there to the chain's end (or found its hit), so
// the loop stops at a revisit: a chain that many objects hold is walked
// once, not once per holder.
CBase* CControl::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  // Asked from inside an object walk of Find (a scene's Find reaching this
  // chain), the walk's own marks decide: no kept answer is taken.
  if (FindPass* pass = FindPass::Asking(name, record, includeDerived, onlyMarked)) [[unlikely]] {
    if (GetWalkVisitState(WalkVisitKind::kFind).scopes == 0) return pass->FindFrom(this);
  }
  CBase* hit = nullptr;
  EachControlFirstMet(WalkVisitKind::kFind, this, [&](CControl* c) {
    hit = c->FindInElement(name, record, includeDerived, onlyMarked);
    return hit != nullptr ? kDone : kOk;
  });
  return hit;
}


CControl::FindPass::FindPass(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked)
    : named_(name != nullptr),
      name_(name != nullptr ? name : u""),
      record_(record),
      includeDerived_(includeDerived),
      onlyMarked_(onlyMarked),
      outer_(openFindPasses) {
  openFindPasses = this;
}

CControl::FindPass::~FindPass() { openFindPasses = outer_; }

CControl::FindPass* CControl::FindPass::Asking(const char16_t* name, const ClassRecord* record, bool includeDerived,
                                               bool onlyMarked) {
  if (openFindPasses == nullptr) [[likely]] return nullptr;
  for (FindPass* pass = openFindPasses; pass != nullptr; pass = pass->outer_) {
    if (pass->record_ == record && pass->includeDerived_ == includeDerived && pass->onlyMarked_ == onlyMarked &&
        pass->named_ == (name != nullptr) && (name == nullptr || pass->name_ == name)) {
      return pass;
    }
  }
  return nullptr;
}

// Find's walk, as alone, beside which the shared controllers met are
// noted; the chain's answer is the answer from each of them on (none lies
// between it and the answer), kept once the walk has come to its end or
// its answer. A walk cut short (a revisit of an object walk under way, a
// spent work budget) keeps nothing.
CBase* CControl::FindPass::FindFrom(CControl* head) {
  // A chain changed since the answers were kept: they may no longer hold.
  const u64 changes = successorChanges;
  if (changes != changesSeen_) {
    answers_.Clear();
    changesSeen_ = changes;
  }
  CBase* hit = nullptr;
  bool whole = true;
  std::vector<const CControl*> met;
  const Result r = EachControlOnItsOwn(head, [&](CControl* c) -> Result {
    if (c->IsSharedInChains()) {
      if (CBase* const* kept = answers_.Find(c)) {
        hit = *kept;
        return kDone;
      }
      met.push_back(c);
    }
    const CWalkVisit visit(WalkVisitKind::kFind, c);
    if (!visit.First()) {
      whole = false;
      return kDone;
    }
    hit = c->FindInElement(named_ ? name_.c_str() : nullptr, record_, includeDerived_, onlyMarked_);
    return hit != nullptr ? kDone : kOk;
  });
  if (whole && !Failed(r)) {
    try {
      for (const CControl* c : met) answers_.Emplace(c, hit);
    } catch (const std::bad_alloc&) {
      // No room to keep more: a later chain walks the tail itself.
    }
  }
  return hit;
}

void CControl::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                       bool includeDerived, bool onlyMarked) {
  EachControlFirstMet(WalkVisitKind::kCollect, this, [&](CControl* c) {
    c->CollectInElement(out, name, record, includeDerived, onlyMarked);
    return kOk;
  });
}

bool CControl::UpdateMarked(const ObjectSet& set) {
  // One nested step per chain (bounded stack through nested containers,
  // see nested_walk.h). Each controller is marked when it or any
  // controller behind it is.
  return GetNestedQuery<NestedQueryKind::kChainMarked>().Run(this, false, [this, &set]() {
    const std::vector<CControl*> chain = CChainWalk::UpToMet(WalkVisitKind::kMarked, this);
    bool after = false;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const CWalkVisit visit(WalkVisitKind::kMarked, *it);
      after = (visit.First() ? (*it)->UpdateMarkedInElement(set) : (*it)->IsMarked()) || after;
      (*it)->SetMarked(after);
    }
    return after;
  });
}

void CControl::ClearMarked() {
  EachControlFirstMet(WalkVisitKind::kClearMarked, this, [](CControl* c) {
    c->ClearMarkedInElement();
    return kOk;
  });
}

Result CControl::ResolveReferences(CBase* root) {
  if (root == nullptr) return kErrInvalidArg;
  // The controllers behind this one first, then this one; a tail that the
  // walk has resolved from another head is not listed again.
  const std::vector<CControl*> chain = CChainWalk::UpToMet(WalkVisitKind::kResolve, this);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const CWalkVisit visit(WalkVisitKind::kResolve, *it);
    if (!visit.First()) continue;
    const Result r = (*it)->ResolveReferencesInElement(root);
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CControl::RegisterForSave(CStream& stream, u32 flags) {
  // kDone: the rest is registered already.
  bool registeredBefore = false;
  const Result r = EachControlOnItsOwn(this, [&](CControl* c) {
    const Result e = c->RegisterElementForSave(stream, flags);
    registeredBefore = e == kDone && c == this;
    return e;
  });
  if (Failed(r)) return r;
  return registeredBefore ? kDone : kOk;
}

Result CControl::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CDorun::Clone(out, cloneMap, flags & ~kCloneElementOnly);
  if (r != kOk || (flags & kCloneElementOnly) != 0) return r;
  CControl* previous = static_cast<CControl*>(out.Get());
  r = EachControlOnItsOwn(next_.Get(), [&](CControl* source) {
    CPointer<CBase> clone;
    const Result c = source->Clone(clone, cloneMap, flags | kCloneElementOnly);
    if (Failed(c)) return c;
    previous->next_ = DynamicCast<CControl>(clone.Get());
    if (c == kDone || !previous->next_) return kDone;  // the rest was cloned before
    previous = previous->next_.Get();
    return kOk;
  });
  return Failed(r) ? r : kOk;
}

Result CControl::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CControl* other = DynamicCast<CControl>(target);
  if (other == nullptr) return kErrNotFound;
  if (other != this) {
    if (const Result checked = ControlChainCheck(next_.Get(), other, other->next_.Get()); Failed(checked)) return checked;
  }
  const Result r = CDorun::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->repeat_ = repeat_;
  other->SetBoundObject(object_);
  other->frequency_ = frequency_;
  other->weight_ = weight_;
  other->priority_ = priority_;
  other->active_ = active_;
  if (other != this) other->AssignOwners(owners_.Entries());
  // The copy takes this controller's name and elements as well as its
  // successor: what an open FindPass kept may not hold for `other`.
  NoteSuccessorChange();
  if (other->next_ && other->next_.Get() != next_.Get()) CDorun::NoteChainCut();
  return AssignPointerMember(displaced, next_, other->next_);
}

Result CControl::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 version = stream.GetStoredVersion(StaticClassRecord());
  r = ReadU32(stream, repeat_);
  resetWeightOnLink_ = version < static_cast<i32>(kVersionWeightPriority);
  if (!resetWeightOnLink_) {
    if (Succeeded(r)) r = ReadU32(stream, priority_);
    if (Succeeded(r)) r = ReadU32(stream, weight_);
  } else {
    // Three words of an older layout; the first two are kept until the link
    // step (an older keyframe loader reads the first as a time offset).
    u32 dropped = 0;
    if (Succeeded(r)) r = ReadU32(stream, weight_);
    if (Succeeded(r)) r = ReadU32(stream, priority_);
    if (Succeeded(r)) r = ReadU32(stream, dropped);
  }
  if (Succeeded(r)) r = ReadU32(stream, frequency_);
  if (Succeeded(r)) r = ReadBool(stream, active_);
  if (Failed(r)) return r;
  if (version >= static_cast<i32>(kVersionWideIds)) {
    r = ReadObjectId(stream, record);
    if (Succeeded(r)) r = ReadObjectId(stream, record);
  } else {
    r = ReadObjectId32(stream, record);
    if (Succeeded(r)) r = ReadObjectId32(stream, record);
  }
  if (Succeeded(r) && version == static_cast<i32>(kVersionExtraWord)) {
    u32 dropped = 0;
    r = ReadU32(stream, dropped);
  }
  ClearOwners();
  pendingOwners_ = 0;
  if (Succeeded(r) && version >= static_cast<i32>(kVersionOwners)) {
    std::vector<CPointer<CControl>> slots;
    r = ReadReferenceVector(stream, record, slots);
    // The slots only count the owners; Link resolves them.
    pendingOwners_ = static_cast<u32>(slots.size());
  }
  return r;
}

Result CControl::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Link(stream, record, flags);
  if (Failed(r)) return r;
  SetBoundObject(DynamicCast<CDorun>(stream.ObjectFromId(record.TakeNextId())));
  if (object_ != nullptr) {
    // The binding is a plain pointer: once every record is linked it is
    // kept only when the bound object really holds this controller in one
    // of its chains, and when the delivered roots keep that object alive
    // with this controller (an object of a record no root owns goes with
    // the stream, and a save of the roots would not write it), so it cannot
    // outlive its object; a controller that containers hold takes theirs
    // instead (CBindingSettle).
    bindingConfirmed_ = false;
    CBindingSettle::NoteBinding(stream, this);
  }
  CControl* next = DynamicCast<CControl>(stream.ObjectFromId(record.TakeNextId()));
  // Refuses a Next whose chain leads back here, also through a chain
  // shared with other controllers.
  if (next != nullptr) {
    CDorun* claimed = next;
    r = ClaimListedElement(stream, this, claimed);
    if (Failed(r)) return r;
    if (claimed == nullptr) next = nullptr;
  }
  if (next_.Get() != next) {
    if (next_) CDorun::NoteChainCut();
    NoteSuccessorChange();
  }
  next_ = next;
  // Owners that do not resolve to a controller, or repeat, are dropped
  // (repeats found with a set, so a long list costs its length).
  std::vector<CControl*> owners;
  CPointerSet listed;
  for (u32 i = 0; i < pendingOwners_; ++i) {
    CControl* owner = DynamicCast<CControl>(stream.ObjectFromId(record.TakeNextId()));
    if (owner != nullptr && listed.Insert(owner)) owners.push_back(owner);
  }
  ownerListWork.linkCompared += listed.Probes();
  pendingOwners_ = 0;
  if (!owners.empty()) {
    AssignOwners(std::move(owners));
  } else {
    ClearOwners();
  }
  // Owners are plain pointers: once every record is linked, those that are
  // no container holding this controller, or that the delivered roots do
  // not keep alive with it, are dropped (CBindingSettle).
  if (!owners_.Empty()) CBindingSettle::NoteOwners(stream, this);
  if (resetWeightOnLink_) {
    weight_ = 1.0f;
    priority_ = 0.0f;
    resetWeightOnLink_ = false;
  }
  return kOk;
}

Result CControl::Save(CStream& stream, u32 flags) {
  Result r = CDorun::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, repeat_);
  if (Succeeded(r)) r = WriteFloat(stream, priority_);
  if (Succeeded(r)) r = WriteFloat(stream, weight_);
  if (Succeeded(r)) r = WriteFloat(stream, frequency_);
  if (Succeeded(r)) r = WriteBool(stream, active_);
  if (Succeeded(r)) r = WriteObjectId(stream, object_);
  if (Succeeded(r)) r = WriteObjectId(stream, next_.Get());
  const std::vector<CControl*>& owners = owners_.Entries();
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(owners.size()));
  for (std::size_t i = 0; Succeeded(r) && i < owners.size(); ++i) r = WriteObjectId(stream, owners[i]);
  return r;
}

void CControl::DescribeMembers(CMemberVisitor& visitor) {
  i32 repeat = static_cast<i32>(repeat_);
  visitor.BeginGroup(u"CControl Member");
  visitor.OpenGroup();
  visitor.Enum(u"Repeat", &repeat, kRepeatNames, 3);
  visitor.ObjectRef(u"Object", object_);
  visitor.Float(u"Frequency", &frequency_);
  visitor.Float(u"Weight", &weight_);
  visitor.Float(u"Priority", &priority_);
  visitor.Bool(u"Active", &active_);
  visitor.EndGroup();
  CDorun::DescribeMembers(visitor);
}

void CControl::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(next_.Get(), 1);
  CDorun::EnumReferences(visitor);
}

u32 CControl::GetMemorySize() const { return CDorun::GetMemorySize() + 56; }

u32 CControl::GetSaveSize() const {
  return CDorun::GetSaveSize() + 41 + 4 + 8 * static_cast<u32>(owners_.Size());
}

bool CControl::HasSubObjects() const { return object_ != nullptr || next_ || CDorun::HasSubObjects(); }

}  // namespace KT
