#include "objectmodel/dorun.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_set>
#include <utility>

#include "objectmodel/chain_walk.h"
#include "objectmodel/custom_data.h"
#include "objectmodel/flat_hash_map.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/pointer_set.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/update_failure.h"

namespace KT {

namespace {

const ClassRecord& ControlRecord() { return GetClassRecordAt(ClassIndex::CControl); }

bool IsControl(const CBase* object) { return object != nullptr && object->IsKindOf(ControlRecord()); }

// How many chain cuts happened (CDorun::NoteChainCut): a remembered chain
// end stands while this count is what it was when it was remembered.
std::atomic<u64> dorunChainCuts{0};
// Edits under way on this thread that know they move no chain's end and
// leave every remembered end in its chain (ChainCutHold): the successor
// changes they make note no cut.
constinit thread_local int dorunChainCutHolds = 0;

class ChainCutHold {
 public:
  ChainCutHold() { ++dorunChainCutHolds; }
  ~ChainCutHold() { --dorunChainCutHolds; }
  ChainCutHold(const ChainCutHold&) = delete;
  ChainCutHold& operator=(const ChainCutHold&) = delete;
};

// True when `object` is one of `candidates`, or is bound to one of them
// directly or through the objects it is bound to: then a candidate holds
// `object` in a chain, and putting that candidate into a chain of `object`
// would make it own itself.
bool HeldByAnyOf(const CDorun* object, const std::unordered_set<const CDorun*>& candidates) {
  std::unordered_set<const CDorun*> seen;
  for (const CDorun* o = object; o != nullptr && seen.insert(o).second; o = o->GetBoundObject()) {
    if (candidates.count(o) != 0) return true;
  }
  return false;
}

// Unbinds from `object` the elements of the chain at `former` that the
// chain at `kept` does not hold: they leave the object, which could no
// longer reach them to unbind them when it goes.
void ForgetLeavingElements(CDorun* former, CDorun* kept, const CDorun* object) {
  if (former == nullptr || former == kept) return;
  std::unordered_set<const CDorun*> staying;
  CChainWalk::Each(WalkVisitKind::kChainEdit, kept, [&staying](CDorun* e) {
    staying.insert(e);
    return kOk;
  });
  CChainWalk::Each(WalkVisitKind::kChainEdit, former, [&staying, object](CDorun* e) {
    if (staying.count(e) == 0) e->ForgetObject(object);
    return kOk;
  });
}

// What the confirmation of loaded bindings keeps over one link pass (see
// CDorun::ConfirmChainBinding): whether some chain element has two
// holders, and, once asked while one has, the chains of the pass as a
// forest in which each element lies below its successor, numbered in one
// depth-first walk. A chain from a head then holds an element exactly when
// the head lies in the element's subtree: when the element's interval of
// the walk encloses the head's.
struct CChainForest : CStream::CLinkPassNote {
  static const void* Key() {
    static const char key = 0;
    return &key;
  }
  static constexpr u32 kNone = ~0u;

  bool shared = false;  // some element has two holders
  bool built = false;
  CFlatHashMap<const CDorun*, u32> nodes;  // element -> its index
  std::vector<u32> enter;                  // 0: not reached from a chain's end
  std::vector<u32> leave;

  // Lays out every chain element of the pass; false when the budget is spent.
  bool Build(const CStream& stream) {
    built = true;
    std::vector<const CDorun*> elements;
    const u32 objects = stream.GetSectionObjectCount();
    if (!CStream::ChargeLinkWork(objects)) return false;
    for (u32 i = 0; i < objects; ++i) {
      const CBase* object = stream.GetSectionObject(i);
      if (!IsControl(object)) continue;
      const auto* element = static_cast<const CDorun*>(object);
      if (nodes.Emplace(element, static_cast<u32>(elements.size())).second) elements.push_back(element);
    }
    const std::size_t n = elements.size();
    if (!CStream::ChargeLinkWork(3 * n)) return false;
    // Each element's successor, then the elements below each (those whose
    // successor it is), in one array.
    std::vector<u32> above(n, kNone);
    std::vector<u32> firstBelow(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (const u32* next = nodes.Find(elements[i]->GetChainNext())) {
        above[i] = *next;
        ++firstBelow[*next + 1];
      }
    }
    for (std::size_t i = 0; i < n; ++i) firstBelow[i + 1] += firstBelow[i];
    std::vector<u32> below(firstBelow[n]);
    std::vector<u32> filled(firstBelow.begin(), firstBelow.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (above[i] != kNone) below[filled[above[i]]++] = static_cast<u32>(i);
    }
    // From every chain's end, without recursion. A loop of successors (the
    // link refuses them) has no end and is never reached: its elements
    // confirm nothing.
    enter.assign(n, 0);
    leave.assign(n, 0);
    u32 clock = 0;
    std::vector<std::pair<u32, u32>> stack;  // (element, next of its elements below)
    for (std::size_t end = 0; end < n; ++end) {
      if (above[end] != kNone) continue;
      enter[end] = ++clock;
      stack.emplace_back(static_cast<u32>(end), firstBelow[end]);
      while (!stack.empty()) {
        auto& [element, next] = stack.back();
        if (next == firstBelow[element + 1]) {
          leave[element] = ++clock;
          stack.pop_back();
          continue;
        }
        const u32 child = below[next++];
        enter[child] = ++clock;
        stack.emplace_back(child, firstBelow[child]);
      }
    }
    return true;
  }

  // True when the chain that starts at `head` holds `element`.
  bool Holds(const CDorun* head, const CDorun* element) const {
    if (head == nullptr) return false;
    if (head == element) return true;
    const u32* h = nodes.Find(head);
    const u32* e = nodes.Find(element);
    if (h == nullptr || e == nullptr || enter[*e] == 0 || enter[*h] == 0) return false;
    return enter[*e] <= enter[*h] && leave[*h] <= leave[*e];
  }
};

}  // namespace

// The objects of the list CollectAnimated appends to, so that it can tell
// in constant time whether an object is listed already (searching the list
// made collecting quadratic). The set is made again from the list at the
// start of each outermost collection (and for another list), since the
// caller may have changed the list in any way between two collections,
// even rewritten it in place at the same address and length.
struct CAnimatedListIndex {
  const std::vector<CDorun*>* list = nullptr;
  unsigned long long walk = 0;  // the collection the set was made for
  // Kept from collection to collection, so that refilling it for the list
  // of each frame allocates nothing once it has grown to the list's size.
  CPointerSet listed;

  bool Contains(const std::vector<CDorun*>& animated, const CDorun* object) {
    const CWalkVisitState& visits = GetWalkVisitState(WalkVisitKind::kCollectAnimated);
    // Outside any collection (scopes 0) nothing is known about the list.
    if (list != &animated || walk != visits.walks || visits.scopes == 0) {
      listed.Clear();
      for (const CDorun* o : animated) listed.Insert(o);
      list = &animated;
      walk = visits.walks;
    }
    return listed.Contains(object);
  }
  void Add(std::vector<CDorun*>& animated, CDorun* object) {
    animated.push_back(object);
    listed.Insert(object);
  }
};

CAnimatedListIndex* MakeAnimatedListIndex() { return new CAnimatedListIndex(); }

CDorun::CDorun() = default;

CDorun::CDorun(const CDorun& other) : CBase(other), dirty_(other.dirty_) {}

CDorun::~CDorun() {
  // Elements that outlive this object (shared with a copy, or held by a
  // caller) must not keep pointing at it. Every element bound to it is in
  // its list (the children of containers too), and forgetting it takes the
  // element out: the cost is the object's own bindings, not the length of
  // chains it shares with others (walking the chains cost every owner of a
  // shared chain its length).
  while (CDorun* e = boundFirst_) {
    e->ForgetBinding(this);
    if (boundFirst_ == e) break;  // an element that keeps its binding would hold the loop
  }
  customData_.Release();
  subObjects_.Release();
  controls_.Release();
}

CBase* CDorun::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  if (CBase* hit = CBase::Find(name, record, includeDerived, onlyMarked)) return hit;
  // The chains are searched as one nested step (bounded stack, see
  // nested_walk.h).
  return GetNestedWalk<NestedWalkKind::kFind>().Find([this, name, record, includeDerived, onlyMarked]() -> CBase* {
    for (CBase* head : {static_cast<CBase*>(controls_.Get()), static_cast<CBase*>(subObjects_.Get()),
                        static_cast<CBase*>(customData_.Get())}) {
      if (head == nullptr) continue;
      if (CBase* hit = head->Find(name, record, includeDerived, onlyMarked)) return hit;
    }
    return nullptr;
  });
}

void CDorun::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record, bool includeDerived,
                     bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CBase::Collect(out, name, record, includeDerived, onlyMarked);
  if (!controls_ && !subObjects_ && !customData_) return;
  GetNestedWalk<NestedWalkKind::kCollect>().Run([this, &out, name, record, includeDerived, onlyMarked]() {
    if (controls_) controls_->Collect(out, name, record, includeDerived, onlyMarked);
    if (subObjects_) subObjects_->Collect(out, name, record, includeDerived, onlyMarked);
    if (customData_) customData_->Collect(out, name, record, includeDerived, onlyMarked);
    return kOk;
  });
}

bool CDorun::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  if (!controls_ && !subObjects_ && !customData_) return CBase::UpdateMarked(set);
  // The chains are asked as one nested step (bounded stack, see
  // nested_walk.h); run again, it gives the same answer and marks.
  return GetNestedQuery<NestedQueryKind::kObjectMarked>().Run(this, false, [this, &set]() {
    bool marked = CBase::UpdateMarked(set);
    if (controls_) marked = controls_->UpdateMarked(set) || marked;
    if (subObjects_) marked = subObjects_->UpdateMarked(set) || marked;
    if (customData_) marked = customData_->UpdateMarked(set) || marked;
    SetMarked(marked);
    return marked;
  });
}

void CDorun::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CBase::ClearMarked();
  if (!controls_ && !subObjects_ && !customData_) return;
  GetNestedWalk<NestedWalkKind::kClearMarked>().Run([this]() {
    if (controls_) controls_->ClearMarked();
    if (subObjects_) subObjects_->ClearMarked();
    if (customData_) customData_->ClearMarked();
    return kOk;
  });
}

Result CDorun::ResolveReferences(CBase* root) {
  if (root == nullptr) return kErrInvalidArg;
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  return GetNestedWalk<NestedWalkKind::kResolve>().Run([this, root]() {
    for (CBase* head : {static_cast<CBase*>(controls_.Get()), static_cast<CBase*>(subObjects_.Get()),
                        static_cast<CBase*>(customData_.Get())}) {
      if (head == nullptr) continue;
      const Result r = head->ResolveReferences(root);
      if (Failed(r)) return r;
    }
    return kOk;
  });
}

Result CDorun::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CBase::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  if (!controls_ && !subObjects_ && !customData_) return kOk;
  CPointer<CDorun> copy(static_cast<CDorun*>(out.Get()));
  // The copy is held until its step has run; the source is held by the
  // caller of the outermost clone.
  CDorun* self = this;
  return GetNestedWalk<NestedWalkKind::kClone>().Run([self, copy, &cloneMap, flags]() {
    if (self->controls_) {
      CPointer<CBase> clone;
      const Result r = CloneObject(clone, cloneMap, self->controls_.Get(), flags);
      if (Failed(r)) return r;
      if (CDorun* element = DynamicCast<CDorun>(clone.Get())) copy->AttachChain(copy->controls_, copy->controlsTail_, element, true);
    }
    if (self->subObjects_) {
      CPointer<CBase> clone;
      const Result r = CloneObject(clone, cloneMap, self->subObjects_.Get(), flags);
      if (Failed(r)) return r;
      CDorun* element = DynamicCast<CDorun>(clone.Get());
      if (element != nullptr && element->GetBoundObject() == nullptr) {
        copy->SetModified();
        copy->AttachChain(copy->subObjects_, copy->subObjectsTail_, element, true);
      }
    }
    if (self->customData_) {
      CPointer<CBase> clone;
      const Result r = CloneObject(clone, cloneMap, self->customData_.Get(), flags);
      if (Failed(r)) return r;
      copy->AddCustomData(DynamicCast<CCustomData>(clone.Get()));
    }
    return kOk;
  });
}

Result CDorun::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  Result r = CBase::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CDorun* other = DynamicCast<CDorun>(target);
  if (other == nullptr) return kErrNotFound;
  other->dirty_ = dirty_;
  other->ForgetChainTails();
  ForgetLeavingElements(other->controls_.Get(), controls_.Get(), other);
  ForgetLeavingElements(other->subObjects_.Get(), subObjects_.Get(), other);
  AssignPointerMember(displaced, controls_, other->controls_);
  AssignPointerMember(displaced, subObjects_, other->subObjects_);
  AssignPointerMember(displaced, customData_, other->customData_);
  return kOk;
}

Result CDorun::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CBase::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 version = stream.GetStoredVersion(StaticClassRecord());
  if (version >= static_cast<i32>(kVersionWideIds)) {
    queuedHeads_ = 3;
    r = ReadObjectId(stream, record);
    if (Succeeded(r)) r = ReadObjectId(stream, record);
    if (Succeeded(r)) r = ReadObjectId(stream, record);
    return r;
  }
  // Before 1.01 only the control chain existed.
  queuedHeads_ = version >= static_cast<i32>(kVersionAllChains) ? 3 : 1;
  r = ReadObjectId32(stream, record);
  if (Succeeded(r) && queuedHeads_ == 3) r = ReadObjectId32(stream, record);
  if (Succeeded(r) && queuedHeads_ == 3) r = ReadObjectId32(stream, record);
  return r;
}

Result CDorun::ClaimListedElement(CStream& stream, const CDorun* holder, CDorun*& element) {
  const Result r = stream.Claim(holder, element);
  // kDone: the element has another holder (or a container) already.
  if (r == kDone) stream.GetLinkPassNote<CChainForest>(CChainForest::Key()).shared = true;
  return r;
}

Result CDorun::LinkHead(CStream& stream, CStreamLoadRecord& record, CChainLink<CDorun>& head) {
  CBase* object = stream.ObjectFromId(record.TakeNextId());
  // Only controllers are chain elements.
  CDorun* element = IsControl(object) ? static_cast<CDorun*>(object) : nullptr;
  // Refuses a head whose chain leads back to this object (kDone, a chain
  // shared with another object, is checked there as well).
  const Result r = ClaimChainElement(stream, this, element);
  if (Failed(r)) return r;
  head = element;
  return kOk;
}

Result CDorun::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  CBase::Link(stream, record, flags);
  bindingsConfirmed_ = false;
  ForgetChainTails();
  Result r = LinkHead(stream, record, controls_);
  if (Failed(r) || queuedHeads_ < 3) return r;
  r = LinkHead(stream, record, subObjects_);
  if (Failed(r)) return r;
  CCustomData* data = DynamicCast<CCustomData>(stream.ObjectFromId(record.TakeNextId()));
  r = stream.Claim(this, data);
  if (Failed(r)) return r;
  customData_ = data;
  return kOk;
}

Result CDorun::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CBase::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  if (!controls_ && !subObjects_ && !customData_) return kOk;
  return GetNestedWalk<NestedWalkKind::kRegisterForSave>().Run([this, &stream, flags]() {
    for (CBase* head : {static_cast<CBase*>(controls_.Get()), static_cast<CBase*>(subObjects_.Get()),
                        static_cast<CBase*>(customData_.Get())}) {
      if (head == nullptr) continue;
      const Result h = head->RegisterForSave(stream, flags);
      if (Failed(h)) return h;
    }
    return kOk;
  });
}

Result CDorun::Save(CStream& stream, u32 flags) {
  Result r = CBase::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteObjectId(stream, controls_.Get());
  if (Succeeded(r)) r = WriteObjectId(stream, subObjects_.Get());
  if (Succeeded(r)) r = WriteObjectId(stream, customData_.Get());
  return r;
}

void CDorun::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CDorun Member");
  visitor.OpenGroup();
  visitor.Bool(u"Dirty", &dirty_);
  visitor.Int(u"DataUpdateDepth", &dataUpdateDepth_);
  visitor.EndGroup();
  CBase::DescribeMembers(visitor);
}

void CDorun::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(controls_.Get(), 1);
  visitor.Visit(customData_.Get(), 1);
  visitor.Visit(subObjects_.Get(), 1);
  CBase::EnumReferences(visitor);
}

u32 CDorun::GetMemorySize() const { return CBase::GetMemorySize() + 24; }

u32 CDorun::GetSaveSize() const { return CBase::GetSaveSize() + 32; }

bool CDorun::HasSubObjects() const { return controls_ || subObjects_ || customData_ || CBase::HasSubObjects(); }

void CDorun::ListAnimatedOnce(std::vector<CDorun*>& animated, CDorun* object) {
  CAnimatedListIndex& index = CThreadState<CAnimatedListIndex, &MakeAnimatedListIndex>::Get();
  if (!index.Contains(animated, object)) index.Add(animated, object);
}

Result CDorun::CollectAnimated(std::vector<CDorun*>& animated) {
  // A walk meets each object once; an object that an earlier call listed
  // is found in constant time (CAnimatedListIndex).
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  CollectOwnAnimated(animated);
  return kOk;
}

void CDorun::CollectOwnAnimated(std::vector<CDorun*>& animated) {
  // Whether any controller of the chain writes data (a tail that other
  // objects share answers as it did for the first of them).
  bool data = false;
  CChainWalk::Fold(WalkVisitKind::kChainCollectAnimated, controls_.Get(), data, [](CDorun* c, bool& own) {
    if (!c->IsDataControl()) return kOk;
    own = true;
    return kDone;
  });
  if (data) ListAnimatedOnce(animated, this);
}

Result CDorun::GetDataUpdateDepth(void* context, i32& depth) {
  if (dirty_) {
    // Reached through what data controllers read (bones): bounded.
    const CEvaluationDepthGuard guard;
    if (guard.Exceeded()) return kErrInvalidArg;
    dataUpdateDepth_ = 0;
    dirty_ = false;
    i32 acc = 0;
    const Result r =
        CChainWalk::QueryFold(WalkVisitKind::kChainDataDepth, this, controls_.Get(), acc, [context](CDorun* c, i32& own) {
          const Result d = c->GetDataUpdateDepth(context, own);
          return Failed(d) ? d : kOk;
        });
    if (Failed(r)) return r;
    dataUpdateDepth_ = std::max(dataUpdateDepth_, acc);
  } else {
    CChainWalk::Answered(WalkVisitKind::kChainDataDepth, this);
  }
  depth = std::max(depth, dataUpdateDepth_);
  return kOk;
}

Result CDorun::RaiseDataUpdateDepth(void* context, i32& depth) {
  i32 own = 0;
  const Result r = GetDataUpdateDepth(context, own);
  if (Failed(r)) return r;
  if (depth <= own) depth = own + 1;
  return kOk;
}

Result CDorun::Update(i32 time) {
  const Result r = CChainWalk::Apply(WalkVisitKind::kChainData, this, controls_.Get(), [&](CDorun* c) {
    const Result u = c->ElementUpdateData(this, time);
    // Every element's data step is run from here: the one place that knows
    // both the element that failed and the object it failed in.
    if (Failed(u)) return CUpdateFailure::Noted(this, c, u);
    return kOk;
  });
  if (Failed(r)) return r;
  return CChainWalk::Each(WalkVisitKind::kChainSubObjects, subObjects_.Get(), [&](CDorun* s) {
    const Result u = s->Update(time);
    return Failed(u) ? u : kOk;
  });
}

Result CDorun::UpdateOk(i32 time) {
  const Result r = CDorun::Update(time);
  return Failed(r) ? r : kOk;
}

Result CDorun::BindChain(CDorun* first, CDorun* object) {
  return CChainWalk::Each(WalkVisitKind::kChainEdit, first, [object](CDorun* e) {
    const Result r = e->BindObject(object);
    if (Failed(r)) return r;
    e->SetModified();
    return kOk;
  });
}

void CDorun::NoteChainCut() {
  if (dorunChainCutHolds != 0) return;
  dorunChainCuts.fetch_add(1, std::memory_order_relaxed);
}

CDorun* CDorun::ChainTail(const CChainLink<CDorun>& head, CDorun*& tail) {
  const u64 cuts = dorunChainCuts.load(std::memory_order_relaxed);
  if (tailsCutCount_ != cuts) {
    ForgetChainTails();
    tailsCutCount_ = cuts;
  }
  // Without a cut the remembered end is still in the chain (appends only
  // lengthen it, also when another object shares the chain and appended
  // since): walking on from it costs only what was appended.
  CDorun* last = tail != nullptr ? tail : head.Get();
  if (last == nullptr) return nullptr;
  CChainWalk::Each(WalkVisitKind::kChainEdit, last, [&last](CDorun* e) {
    last = e;
    return kOk;
  });
  tail = last;
  return last;
}

Result CDorun::AttachChain(CChainLink<CDorun>& head, CDorun*& tail, CDorun* element, bool fresh) {
  if (!IsControl(element)) return kErrInvalidArg;
  // Every element is checked before any is bound, so a refusal leaves
  // nothing half attached. An element already in this chain, or a chain
  // that runs into itself, would close a loop. Every element of this chain
  // leads to its last one, so the added chain holds an element of this
  // chain exactly when it reaches that last element.
  CDorun* const last = ChainTail(head, tail);
  std::unordered_set<const CDorun*> added;
  CDorun* addedLast = nullptr;
  {
    // A walk of its own: the added chain is looked at whole.
    const CChainWalk::Pass own(WalkVisitKind::kChainEdit);
    const Result checked = CChainWalk::Each(WalkVisitKind::kChainEdit, element, [&](CDorun* e) {
      if (!added.insert(e).second || e == last) return kErrInvalidArg;
      if (e->GetBoundObject() != nullptr || e->HasContainerOwners()) return kErrInvalidArg;
      addedLast = e;
      return kOk;
    });
    if (Failed(checked)) return checked;
    // Stopped short of the end: the chain ran into itself.
    if (addedLast != nullptr && addedLast->GetChainNext() != nullptr) return kErrInvalidArg;
  }
  // Nor may an added element hold this object (be it, or have it in one of
  // its own chains, at any depth).
  if (!fresh && HeldByAnyOf(this, added)) return kErrInvalidArg;
  const Result r = BindChain(element, this);
  if (Failed(r)) {
    const CChainWalk::Pass own(WalkVisitKind::kChainEdit);
    CChainWalk::Each(WalkVisitKind::kChainEdit, element, [this](CDorun* e) {
      if (e->GetBoundObject() == this) e->BindObject(nullptr);
      return kOk;
    });
    return r;
  }
  if (last == nullptr) {
    head = element;
    SetModified();
  } else {
    last->SetChainNext(element);
  }
  tail = addedLast;
  return kOk;
}

Result CDorun::AddControl(CDorun* control) {
  if (control == nullptr) return kErrInvalidArg;
  return AttachChain(controls_, controlsTail_, control);
}

Result CDorun::AddSubObject(CDorun* object) {
  if (object == nullptr || object->GetBoundObject() != nullptr) return kErrInvalidArg;
  SetModified();
  return AttachChain(subObjects_, subObjectsTail_, object);
}

Result CDorun::AddCustomData(CCustomData* record) {
  if (record == nullptr) return kErrInvalidArg;
  SetModified();
  if (!customData_) {
    customData_ = record;
    return kOk;
  }
  // The last record, through the one chain walk (each record charged to
  // the work budget in force): a walk the budget ends short of the end has
  // not found it, and linking the record it reached would cut the chain
  // behind that one.
  CCustomData* last = customData_.Get();
  const CChainWalk::Pass own(WalkVisitKind::kChainEdit);
  const Result walked = CChainWalk::EachAlong(WalkVisitKind::kChainEdit, last,
                                              [](const CCustomData* p) { return p->GetNext(); },
                                              [&last](CCustomData* p) {
                                                last = p;
                                                return kOk;
                                              });
  if (Failed(walked)) return walked;
  // SetNext refuses a record whose own chain leads back here (`record` in
  // this chain already, too).
  return last->SetNext(record);
}

Result CDorun::InsertControl(CDorun* anchor, CDorun* control) {
  if (anchor == nullptr || !IsControl(control) || !controls_ || anchor->GetBoundObject() != this ||
      control->GetBoundObject() != nullptr || control->HasContainerOwners() || HeldByAnyOf(this, {control})) {
    return kErrInvalidArg;
  }
  // One walk along the chain, recording every element: it finds the
  // element before the anchor and tells whether the control is in the
  // chain already. In a load's post-link pass all such walks are one
  // (CChainWalk::Pass), so objects whose chains share a tail walk it once
  // in all: putting an older record's keys at the head costs the keys.
  CDorun* before = nullptr;
  bool found = anchor == controls_.Get();
  // A control no chain link leads to is in no chain, this one included:
  // the walk only has the element before the anchor to find, and ends
  // there, so putting it near the head costs nothing of a tail shared
  // behind (at the head no walk is needed at all).
  const bool linked = control->IsInChains();
  if (linked || !found) {
    // Before another anchor the walk must reach it: a walk of its own.
    std::optional<CChainWalk::Pass> own;
    if (!found) own.emplace(WalkVisitKind::kChainInsert);
    const Result walked = CChainWalk::Each(
        WalkVisitKind::kChainInsert, controls_.Get(),
        [&](CDorun* e) -> Result {
          if (e == control) return kErrInvalidArg;
          if (!found && e->GetChainNext() == anchor) {
            before = e;
            found = true;
            if (!linked) return kDone;
          }
          return kOk;
        },
        CChainWalk::Record::kEvery);
    if (Failed(walked)) return walked;
  }
  // Elements behind a revisit were met by an earlier walk of the pass.
  if (CChainWalk::Met(WalkVisitKind::kChainInsert, control)) return kErrInvalidArg;
  if (!found) return kErrNotFound;
  SetModified();
  if (before == nullptr) {
    // At the head the chain's end stays where it was.
    control->SetChainNext(anchor);
    controls_ = control;
  } else {
    control->SetChainNext(anchor);
    // Every chain through `before` now runs through the control on to the
    // anchor: no chain's end moves and every remembered end stays in its
    // chain, so this is no cut.
    const ChainCutHold hold;
    before->SetChainNext(control);
  }
  control->BindObject(this);
  return kOk;
}

void CDorun::ConfirmChainBinding(CStream& stream, CDorun* element) {
  CChainForest& forest = stream.GetLinkPassNote<CChainForest>(CChainForest::Key());
  if (!forest.shared) {
    // Each element has one holder at most, so the chains of two objects
    // never meet: one walk along this object's own chains.
    if (bindingsConfirmed_) return;
    bindingsConfirmed_ = true;
    for (CDorun* head : {controls_.Get(), subObjects_.Get()}) {
      const Result r = CChainWalk::Each(WalkVisitKind::kChainLoad, head, [this](CDorun* e) {
        if (e->GetBoundObject() == this) e->ConfirmBinding();
        return kOk;
      });
      if (Failed(r)) return;
    }
    return;
  }
  if (!forest.built && !forest.Build(stream)) return;
  if (!CStream::ChargeLinkWork(1)) return;
  // Elements put ahead of a chain since the forest was laid out (an older
  // record's keys, made by the load, put at the head by a post-link step)
  // are not in it: the chain is asked from its first element that is.
  const auto laidOut = [&forest, element](CDorun* head) {
    CDorun* first = nullptr;
    CChainWalk::Each(WalkVisitKind::kChainEdit, head, [&](CDorun* e) {
      if (e != element && forest.nodes.Find(e) == nullptr) return kOk;
      first = e;
      return kDone;
    });
    return first;
  };
  if (forest.Holds(laidOut(controls_.Get()), element) || forest.Holds(laidOut(subObjects_.Get()), element)) {
    element->ConfirmBinding();
  }
}

Result CDorun::RemoveControl(CDorun* control) {
  if (control == nullptr || !controls_ || control->GetBoundObject() != this) return kErrInvalidArg;
  // Held while it is unlinked: the chain may hold its only count.
  CPointer<CDorun> keep(control);
  // When one link alone leads to each element from the head to the
  // control, the control is in this chain only: taking it out moves no
  // chain's end but, when it is this chain's end, this one's, and no other
  // object can remember it as its end. Then no cut is noted and this
  // chain's remembered end is kept (the element before the control when
  // it was the control), so the next append does not walk the chain again.
  // Otherwise every object finds its ends again.
  bool alone = !control->IsSharedInChains();
  const auto unlink = [&](CDorun* previous) {
    std::optional<ChainCutHold> hold;
    if (alone) {
      hold.emplace();
      if (controlsTail_ == control) controlsTail_ = previous;
    } else {
      ForgetChainTails();
    }
    control->BindObject(nullptr);
    if (previous == nullptr) {
      controls_ = control->GetChainNext();
    } else {
      previous->SetChainNext(control->GetChainNext());
      previous->SetModified();
    }
    control->SetChainNext(nullptr);
    control->SetModified();
  };
  if (control == controls_.Get()) {
    unlink(nullptr);
    SetModified();
    return kOk;
  }
  CDorun* previous = nullptr;
  CChainWalk::Each(WalkVisitKind::kChainEdit, controls_.Get(), [&](CDorun* e) {
    alone = alone && !e->IsSharedInChains();
    if (e->GetChainNext() != control) return kOk;
    previous = e;
    return kDone;
  });
  if (previous == nullptr) {
    // Nothing changed: whatever the walk found, the ends stand.
    return kErrNotFound;
  }
  unlink(previous);
  return kOk;
}

}  // namespace KT
