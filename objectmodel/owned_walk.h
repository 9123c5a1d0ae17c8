// Walks of a class over the objects it owns in fixed slots or lists (a
// style's fill style or bitmap, a shape's styles and edges, a group's
// shapes and instances, a tree's references, a placed tree's tree, a
// material's textures and sub-materials, an effect's objects, a sound
// source's attachments and cues, a sound instance's data).
//
// Such slots may own any object, so a file can nest owners inside owners
// as deep as its size allows. Every step here descends as one
// nested step of the object model's bounded walks (objectmodel/
// nested_walk.h): the stack stays bounded however deep the nesting.
// The lists are taken by value, since a step past the depth bound runs
// after its caller has returned; null entries are skipped. Each object
// marks its own visit (CWalkVisit), so an object held by several owners
// is walked once.
#pragma once

#include <vector>

#include "objectmodel/base.h"
#include "objectmodel/dorun.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/stream.h"

namespace KT::owned_walk {

using List = std::vector<CBase*>;

// The pointers of a list of counted references.
template <typename T>
List Of(const std::vector<CPointer<T>>& slots) {
  List refs;
  refs.reserve(slots.size());
  for (const CPointer<T>& slot : slots) refs.push_back(slot.Get());
  return refs;
}

// The first hit of the objects' Find, in list order.
inline CBase* Find(List refs, const char16_t* name, const ClassRecord* record, bool includeDerived,
                   bool onlyMarked) {
  return GetNestedWalk<NestedWalkKind::kFind>().Find([refs = std::move(refs), name, record, includeDerived,
                                                      onlyMarked]() -> CBase* {
    for (CBase* object : refs) {
      if (object == nullptr) continue;
      if (CBase* hit = object->Find(name, record, includeDerived, onlyMarked)) return hit;
    }
    return nullptr;
  });
}

inline void Collect(List refs, std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                    bool includeDerived, bool onlyMarked) {
  GetNestedWalk<NestedWalkKind::kCollect>().Run(
      [refs = std::move(refs), &out, name, record, includeDerived, onlyMarked]() {
        for (CBase* object : refs) {
          if (object != nullptr) object->Collect(out, name, record, includeDerived, onlyMarked);
        }
        return kOk;
      });
}

// The OR of every object's answer (each is asked). `key` identifies the
// asking level (the owner, or one of its members); run again, the step
// gives the same answer.
inline bool UpdateMarked(const void* key, List refs, const ObjectSet& set) {
  // Keyed one byte past `key`, apart from the owner's own chain step
  // (CDorun keys that with the owner's address); no object or member
  // starts at an odd address.
  const void* stepKey = static_cast<const char*>(key) + 1;
  return GetNestedQuery<NestedQueryKind::kObjectMarked>().Run(stepKey, false, [refs = std::move(refs), &set]() {
    bool marked = false;
    for (CBase* object : refs) {
      if (object != nullptr) marked = object->UpdateMarked(set) || marked;
    }
    return marked;
  });
}

inline void ClearMarked(List refs) {
  GetNestedWalk<NestedWalkKind::kClearMarked>().Run([refs = std::move(refs)]() {
    for (CBase* object : refs) {
      if (object != nullptr) object->ClearMarked();
    }
    return kOk;
  });
}

// The first failure ends it.
inline Result ResolveReferences(List refs, CBase* root) {
  return GetNestedWalk<NestedWalkKind::kResolve>().Run([refs = std::move(refs), root]() {
    for (CBase* object : refs) {
      if (object == nullptr) continue;
      const Result r = object->ResolveReferences(root);
      if (Failed(r)) return r;
    }
    return kOk;
  });
}

// The first failure ends it.
inline Result RegisterForSave(List refs, CStream& stream, u32 flags) {
  return GetNestedWalk<NestedWalkKind::kRegisterForSave>().Run([refs = std::move(refs), &stream, flags]() {
    for (CBase* object : refs) {
      if (object == nullptr) continue;
      const Result r = object->RegisterForSave(stream, flags);
      if (Failed(r)) return r;
    }
    return kOk;
  });
}

// Every entry as an owned reference (empty ones included).
inline void EnumReferences(const List& refs, CReferenceVisitor& visitor) {
  for (CBase* object : refs) visitor.Visit(object, 1);
}

// True when any entry is present.
inline bool AnyPresent(const List& refs) {
  for (const CBase* object : refs) {
    if (object != nullptr) return true;
  }
  return false;
}

// `object`'s CollectAnimated when it is a scene-content object; its
// failure becomes `first` unless an earlier one did.
inline void CollectAnimatedOf(CBase* object, std::vector<CDorun*>& animated, Result& first) {
  CDorun* dorun = DynamicCast<CDorun>(object);
  if (dorun == nullptr) return;
  const Result r = dorun->CollectAnimated(animated);
  if (Failed(r) && !Failed(first)) first = r;
}

// CollectAnimatedOf every object of one counted slot: a CPointer, or a
// vector or array of slots (nested lists too), in order.
template <typename Slot>
void CollectAnimatedInSlot(const Slot& slot, std::vector<CDorun*>& animated, Result& first) {
  if constexpr (requires { slot.Get(); }) {
    CollectAnimatedOf(slot.Get(), animated, first);
  } else {
    for (const auto& entry : slot) CollectAnimatedInSlot(entry, animated, first);
  }
}

// Each scene-content object's CollectAnimated (each is asked; the first
// failure is answered), over counted slots of an owner (see
// CollectAnimatedInSlot), read when the step runs instead of copied into
// a list: collecting runs every frame and then allocates nothing. The
// slots are the owner's members; the owner outlives the walk, and
// collecting changes no slot.
template <typename... Slots>
Result CollectAnimatedIn(std::vector<CDorun*>& animated, const Slots&... slots) {
  return GetNestedWalk<NestedWalkKind::kCollectAnimated>().Run([&animated, &slots...]() {
    Result first = kOk;
    (CollectAnimatedInSlot(slots, animated, first), ...);
    return first;
  });
}

// `act` on every present object, as one nested step of the walk `Kind`
// (operations that classes above the object model define, such as a
// material's Invalidate).
template <NestedWalkKind Kind, typename Act>
void ForEach(List refs, Act act) {
  GetNestedWalk<Kind>().Run([refs = std::move(refs), act]() {
    for (CBase* object : refs) {
      if (object != nullptr) act(object);
    }
    return kOk;
  });
}

// True unless `test` answers false for a present object, asked as one
// nested step of the query `Kind` (provisionally true past the depth
// bound; see CNestedQuery). `owner` identifies the asking level.
template <NestedQueryKind Kind, typename Test>
bool All(const CBase* owner, List refs, Test test) {
  return GetNestedQuery<Kind>().Run(owner, true, [refs = std::move(refs), test]() {
    for (CBase* object : refs) {
      if (object != nullptr && !test(object)) return false;
    }
    return true;
  });
}

// Clones `object` through the map as one nested step and hands the clone,
// as a T, to `take`; the first failure is answered (a clone of another
// class: kErrNotFound).
template <typename T, typename Take>
Result CloneInto(CBase* object, CloneMap& cloneMap, u32 flags, Take take) {
  return GetNestedWalk<NestedWalkKind::kClone>().Run([object, &cloneMap, flags, take]() mutable -> Result {
    CPointer<CBase> clone;
    const Result r = CloneObject(clone, cloneMap, object, flags);
    if (Failed(r)) return r;
    T* typed = DynamicCast<T>(clone.Get());
    if (typed == nullptr) return kErrNotFound;
    take(typed);
    return kOk;
  });
}

// Clones `object` into `*slot` (a slot of the fresh copy `keep`) as one
// nested step; `keep` holds the copy, and so the slot, until the step has
// run. A null object leaves the slot empty.
template <typename T, typename Owner>
Result CloneIntoSlot(T* object, CloneMap& cloneMap, u32 flags, const CPointer<Owner>& keep, CPointer<T>* slot) {
  if (object == nullptr) return kOk;
  const Result r = CloneInto<T>(object, cloneMap, flags, [keep, slot](T* clone) { *slot = clone; });
  return Failed(r) ? r : kOk;
}

}  // namespace KT::owned_walk
