#include "objectmodel/base.h"

#include <vector>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "objectmodel/nested_walk.h"
#include "objectmodel/pointer_set.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "platform/unique_id.h"

namespace KT {

struct CWalkVisitStates {
  CWalkVisitState states[static_cast<int>(WalkVisitKind::kCount)];
  CWalkVisitStates() {
    for (int kind = 0; kind < static_cast<int>(WalkVisitKind::kCount); ++kind) {
      states[kind].chainWalk = static_cast<u8>(ChainWalkOf(static_cast<WalkVisitKind>(kind)));
    }
  }
};

CWalkVisitStates* MakeWalkVisitStates() { return new CWalkVisitStates(); }

CWalkVisitState& GetWalkVisitState(WalkVisitKind kind) {
  return CThreadState<CWalkVisitStates, &MakeWalkVisitStates>::Get().states[static_cast<int>(kind)];
}

// Room for objects waiting to be destroyed that needs no memory, for a
// thread that has none left to queue them otherwise (see CBase::Destroy).
struct CDestroyRoom {
  static constexpr unsigned kSize = 64;

  // False when the room is full.
  bool Put(CBase* object) noexcept {
    if (count == kSize) return false;
    objects[count++] = object;
    return true;
  }
  // The object put last, or null when the room is empty.
  CBase* Take() noexcept { return count == 0 ? nullptr : objects[--count]; }

  unsigned count = 0;
  CBase* objects[kSize] = {};
};

// The objects whose last count went while another object was being
// destroyed (see CBase::Destroy).
struct CDestroyQueue {
  bool active = false;
  std::vector<CBase*> objects;
  // Takes the objects that come while `objects` cannot grow.
  CDestroyRoom room;
};

CDestroyQueue* MakeDestroyQueue() { return new (std::nothrow) CDestroyQueue(); }

namespace {

// Stands in for the queue of a thread that could not make one: the same
// without the list. Made with the thread and trivially destroyed, it needs
// no memory and lasts as long as the thread.
struct CDestroyQueueWithoutMemory {
  bool active = false;
  CDestroyRoom room;
};
constinit thread_local CDestroyQueueWithoutMemory destroyQueueWithoutMemory{};

// CBase::Destroy through a thread's queue: `active` and `room` are the
// queue's, `list` its list (null for the stand-in of a thread that could
// not make its queue). While an outer destroy runs, `object` waits in the
// list, else in the room, else (neither has room) it is deleted here;
// otherwise it is deleted and everything that comes to wait meanwhile
// after it, the room first.
void DestroyThrough(bool& active, CDestroyRoom& room, std::vector<CBase*>* list, CBase* object) noexcept {
  if (active) {
    if (list != nullptr) {
      try {
        list->push_back(object);
        return;
      } catch (const std::bad_alloc&) {
        // The list is as it was.
      }
    }
    if (!room.Put(object)) delete object;
    return;
  }
  active = true;
  delete object;
  for (;;) {
    CBase* next = room.Take();
    if (next == nullptr) {
      if (list == nullptr || list->empty()) break;
      next = list->back();
      list->pop_back();
    }
    delete next;
  }
  active = false;
}

}  // namespace

CBase::CBase() : uniqueId_(QueryUniqueID()) {}

CBase::CBase(const CBase& other) : name_(other.name_), uniqueId_(QueryUniqueID()) {}

CBase& CBase::operator=(const CBase& other) {
  if (this != &other) name_ = other.name_;
  return *this;
}

CBase::~CBase() {
  while (weakLinks_ != nullptr) weakLinks_->Reset();
  ReleaseUniqueID(uniqueId_);
}

void CWeakLink::Point(CBase* object, void* typed) noexcept {
  if (object == object_ && typed == typed_) return;
  Reset();
  if (object == nullptr) return;
  object_ = object;
  typed_ = typed;
  next_ = object->weakLinks_;
  if (next_ != nullptr) next_->previous_ = this;
  object->weakLinks_ = this;
}

void CWeakLink::Reset() noexcept {
  if (object_ == nullptr) return;
  if (previous_ != nullptr) {
    previous_->next_ = next_;
  } else {
    object_->weakLinks_ = next_;
  }
  if (next_ != nullptr) next_->previous_ = previous_;
  object_ = nullptr;
  typed_ = nullptr;
  previous_ = nullptr;
  next_ = nullptr;
}

void CBase::Destroy() {
  // An object whose last count goes while another object is being
  // destroyed (a member released by a destructor) is deleted by the
  // outermost Destroy, in a loop: destroying a graph nested n levels deep
  // then takes constant stack instead of one destructor frame per level.
  // The queue outlives the thread's other per-thread state, so objects
  // held by a static or an early thread_local may be released at exit.
  //
  // A release must not throw, and memory may run out: an object that the
  // queue's list has no memory for goes to its room, which the loop
  // empties first (while memory stays short, what is in the room came
  // after everything on the list, so the order stays last-in first-out),
  // and a thread that has no memory to make its queue uses a room of its
  // own. A chain (one object pending at a time) and any
  // release whose pending objects fit the room thus run in constant stack
  // however little memory is left. What still nests: an object released
  // while the list cannot grow and the room is full (more objects pending
  // at once than the list has capacity for plus the room's kSize) is
  // deleted where it is released, nested in the destructor that released
  // it, and so is whatever it releases while the room stays full. A deep
  // graph that releases, at each level, an object that ends there before
  // the one that carries on (a node spine whose next node is its first
  // child and a leaf its last) gathers one object in the room per level,
  // and past the room's size nests one level per level.
  CDestroyQueue* const queue = CThreadState<CDestroyQueue, &MakeDestroyQueue>::TryGet();
  if (queue == nullptr) {
    // The objects released meanwhile try again to make the queue: one that
    // does (memory was freed) runs its own loop, nested one level here.
    CDestroyQueueWithoutMemory& standIn = destroyQueueWithoutMemory;
    DestroyThrough(standIn.active, standIn.room, nullptr, this);
    return;
  }
  DestroyThrough(queue->active, queue->room, &queue->objects, this);
}

namespace {

thread_local CWorkBudget* currentWorkBudget = nullptr;

}  // namespace

CWorkBudget* CWorkBudget::Current() { return currentWorkBudget; }

CWorkBudget::Scope::Scope(CWorkBudget* budget) : previous_(currentWorkBudget) {
  currentWorkBudget = budget;
  chainLinksWalkedPlain = budget != nullptr ? 0 : kChainLinksWalkedPlain;
}

CWorkBudget::Scope::~Scope() {
  currentWorkBudget = previous_;
  chainLinksWalkedPlain = previous_ != nullptr ? 0 : kChainLinksWalkedPlain;
}

namespace {

// A walk starts (its first visit or span opens): it holds open its walk
// along chains when none is under way.
void StartWalk(CWalkVisitState& state) {
  ++state.walks;
  const auto chainKind = static_cast<WalkVisitKind>(state.chainWalk);
  if (chainKind == WalkVisitKind::kCount) return;
  CWalkVisitState& chain = GetWalkVisitState(chainKind);
  if (chain.scopes != 0) return;
  ++chain.scopes;
  ++chain.walks;
  state.holdsChainWalk = true;
}

// A walk ends: the walk along chains it held open ends with it.
void EndWalk(CWalkVisitState& state) noexcept {
  state.Forget();
  if (!state.holdsChainWalk) return;
  state.holdsChainWalk = false;
  const auto chainKind = static_cast<WalkVisitKind>(state.chainWalk);
  CWalkVisitState& chain = GetWalkVisitState(chainKind);
  if (--chain.scopes == 0) {
    chain.Forget();
    ForgetChainWalk(chainKind);
  }
}

}  // namespace

CWalkVisit::CWalkVisit(WalkVisitKind kind, const CBase* object)
    : state_(GetWalkVisitState(kind)), previous_(state_.active) {
  ++state_.visits;
  if (object == previous_) {
    first_ = true;
  } else if (!CWorkBudget::ChargeCurrent(1)) {
    first_ = false;
  } else {
    first_ = object->GetReferences() <= 1 || state_.seen.Insert(object);
  }
  state_.active = object;
  if (state_.scopes++ == 0) StartWalk(state_);
}

CWalkVisit::~CWalkVisit() {
  state_.active = previous_;
  if (--state_.scopes == 0) EndWalk(state_);
}

CWalkSpan::CWalkSpan(WalkVisitKind kind) : state_(GetWalkVisitState(kind)) {
  if (state_.scopes++ == 0) StartWalk(state_);
}

CWalkSpan::~CWalkSpan() {
  if (--state_.scopes == 0) EndWalk(state_);
}

bool FirstChainVisit(WalkVisitKind kind, const CBase* object) {
  CWalkVisitState& state = GetWalkVisitState(kind);
  ++state.visits;
  if (!CWorkBudget::ChargeCurrent(1)) return false;
  if (state.scopes == 0 || object->GetReferences() <= 1) return true;
  return state.seen.Insert(object);
}

Result CBase::RemapReferences(const CloneMap&) { return kOk; }

bool CBase::Matches(const char16_t* name, const ClassRecord* record, bool includeDerived,
                    bool onlyMarked) const {
  if (onlyMarked && !marked_) return false;
  if (record != nullptr) {
    if (includeDerived) {
      if (!IsKindOf(*record)) return false;
    } else if (GetClassRecord().id != record->id) {
      return false;
    }
  }
  return name == nullptr || name_ == std::u16string_view(name);
}

CBase* CBase::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  return Matches(name, record, includeDerived, onlyMarked) ? this : nullptr;
}

void CBase::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                    bool includeDerived, bool onlyMarked) {
  // Listed once however many owners lead here.
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (visit.First() && Matches(name, record, includeDerived, onlyMarked)) out.push_back(this);
}

bool CBase::UpdateMarked(const ObjectSet& set) {
  marked_ = set.count(this) != 0;
  return marked_;
}

void CBase::ClearMarked() { marked_ = false; }

Result CBase::ResolveReferences(CBase*) { return kOk; }

const ClassRecord& CBase::GetClassRecord() const { return StaticClassRecord(); }

u32 CBase::GetVersion() const { return StaticClassRecord().Version(); }

Result CBase::CreateInstance(CPointer<CBase>&) const { return kErrInvalidArg; }

Result CBase::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32) {
  const auto it = cloneMap.find(this);
  if (it != cloneMap.end()) {
    out = it->second;
    return kDone;
  }
  const Result r = CreateInstance(out);
  if (Failed(r)) return r;
  cloneMap[this] = out;
  return r;
}

Result CBase::CopyTo(CBase* target, DisplacedList&, u32) const {
  if (target == nullptr) return kErrInvalidArg;
  target->name_ = name_;
  return kOk;
}

Result CBase::Load(CStream& stream, CStreamLoadRecord& record, u32) {
  Result r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  u64 id = 0;
  if (stream.GetStoredVersion(StaticClassRecord()) > static_cast<i32>(kVersionWideId)) {
    r = ReadU64(stream, id);
  } else {
    u32 narrowId = 0;
    r = ReadU32(stream, narrowId);
    id = narrowId;
  }
  if (Failed(r)) return r;
  // Id 0 means "no object" in every reference, so no record may carry it;
  // a second record with the same id would make references ambiguous.
  if (id == 0 || !stream.RegisterId(id, &record)) return kErrStream;
  return ReadWString(stream, name_);
}

Result CBase::Link(CStream&, CStreamLoadRecord&, u32) { return kDone; }

Result CBase::RegisterForSave(CStream& stream, u32) {
  if (!stream.RegisterId(uniqueId_, nullptr)) return kDone;
  stream.AddObjectForSave(this);
  return kOk;
}

Result CBase::Save(CStream& stream, u32) {
  const ClassRecord& record = GetClassRecord();
  const u32 nameLength = static_cast<u32>(std::strlen(record.name));
  Result r = WriteString(stream, record.name);
  // The body size counts every byte after its own field.
  if (Succeeded(r)) r = WriteU32(stream, GetSaveSize() - 8 - nameLength);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU64(stream, uniqueId_);
  if (Succeeded(r)) r = WriteWString(stream, name_);
  return r;
}

Result CBase::PrepareRuntime(void*) { return kOk; }

Result CBase::Reserved17(void*, void*) { return kErrInvalidArg; }

Result CBase::Reserved18(void*, void*) { return kErrInvalidArg; }

void CBase::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CBase Member");
  visitor.OpenGroup();
  visitor.Bool(u"Modified", &modified_);
  visitor.Bool(u"Marked", &marked_);
  visitor.WideString(u"Name", &name_);
  visitor.UInt(u"References", &references_);
  visitor.U64(u"VuskID", uniqueId_);
  visitor.EndGroup();
}

void CBase::EnumReferences(CReferenceVisitor&) {}

u32 CBase::GetMemorySize() const { return 60; }

u32 CBase::GetSaveSize() const {
  return static_cast<u32>(std::strlen(GetClassRecord().name) + 2 * name_.size() + 28);
}

bool CBase::HasSubObjects() const { return false; }

Result CBase::RemapAllReferences(const CloneMap& cloneMap) {
  std::vector<CBase*> found;
  Collect(found, nullptr, &StaticClassRecord(), true, false);
  CPointerSet remapped;
  for (CBase* object : found) {
    if (!remapped.Insert(object)) continue;
    const Result r = object->RemapReferences(cloneMap);
    if (Failed(r)) return r;
  }
  return kOk;
}

CBase* DynamicCast(CBase* object, const ClassRecord& record) {
  return object != nullptr && object->IsKindOf(record) ? object : nullptr;
}

const CBase* DynamicCast(const CBase* object, const ClassRecord& record) {
  return object != nullptr && object->IsKindOf(record) ? object : nullptr;
}

Result CloneObject(CPointer<CBase>& out, CloneMap& cloneMap, CBase* object, u32 flags) {
  if (object == nullptr) return kErrInvalidArg;
  CPointer<CBase> clone;
  const Result r = object->Clone(clone, cloneMap, flags);
  if (Succeeded(r)) out = clone;
  return r;
}

}  // namespace KT
