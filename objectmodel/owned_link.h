// Link-pass helpers for references an object owns.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "objectmodel/base.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/pointer.h"
#include "objectmodel/stream.h"

namespace KT {

// Link-pass helpers for owning references that must be of a given class:
// an empty or unknown id leaves the reference empty (an unknown one is
// recorded as unresolved), an object of another class is refused in one
// line naming the owner and the object (or left out, as the caller asks),
// and the stream refuses (kErrNotFound) a reference that would make the
// owner hold itself.

// What the link does with a stored id that names an object of another
// class: refuse the load, or leave the reference empty (classes whose
// references a foreign or damaged file may point elsewhere).
enum class ForeignObject { kRefuse, kLeaveEmpty };

// The object the record's next pending id names, as the T the lister keeps
// there: null for an empty id, or an unknown one (recorded as unresolved,
// held by `lister`). An object of another class is refused in one line
// naming the lister and what it lists (CLASS "NAME" lists CLASS "NAME" as
// AS, AS "a " and T's class name when not given), or, when the caller
// leaves such references out, given as null. Every listing a link checks
// the class of goes through here.
template <typename T>
Result TakeListed(CStream& stream, CStreamLoadRecord& record, CBase* lister, T*& listed,
                  ForeignObject foreign = ForeignObject::kRefuse, const char* as = nullptr) {
  listed = nullptr;
  const u64 id = record.TakeNextId();
  CBase* object = stream.ObjectFromId(id);
  if (object == nullptr) {
    if (id != 0) stream.AddUnresolved(id, lister);
    return kOk;
  }
  listed = DynamicCast<T>(object);
  if (listed != nullptr || foreign == ForeignObject::kLeaveEmpty) return kOk;
  const std::string role = as != nullptr ? as : std::string("a ") + T::StaticClassRecord().name;
  return stream.RefuseLoaded("lists " + CStream::LabelOf(*object) + " as " + role, lister);
}

// Resolves the record's next pending id into `slot` (TakeListed; `as`
// names what the slot holds in a refusal). A listing noted for closing a
// loop (CStream::kLoopNoted) leaves the slot empty and answers kOk: the
// link goes on and the pass names the loop.
template <typename T>
Result LinkOwnedPointer(CStream& stream, CStreamLoadRecord& record, CBase* owner, CPointer<T>& slot,
                        ForeignObject foreign = ForeignObject::kRefuse, const char* as = nullptr) {
  T* typed = nullptr;
  const Result r = TakeListed(stream, record, owner, typed, foreign, as);
  if (Failed(r)) return r;
  const Result claimed = stream.Claim(owner, typed);
  if (Failed(claimed)) return claimed;
  slot = typed;
  return kOk;
}

// The same for every slot of a list, in order; the first failure ends it
// (a listing noted for closing a loop leaves its slot empty and is none).
template <typename T>
Result LinkOwnedList(CStream& stream, CStreamLoadRecord& record, CBase* owner, std::vector<CPointer<T>>& slots,
                     const char* as = nullptr) {
  for (CPointer<T>& slot : slots) {
    const Result r = LinkOwnedPointer(stream, record, owner, slot, ForeignObject::kRefuse, as);
    if (Failed(r)) return r;
  }
  return kOk;
}

// True when `owner` taking `candidate` as an owned reference would make it
// hold itself: `candidate` is `owner` or holds it (its Collect reaches it).
inline bool WouldHoldItself(CBase* candidate, const CBase* owner) {
  if (candidate == nullptr) return false;
  if (candidate == owner) return true;
  // Nothing holds an owner without counts, so nothing can lead back to it
  // (a chain built from the inside out costs no search per level).
  if (owner->GetReferences() == 0) return false;
  // A setter may be called from a step of a collection under way: this
  // collection runs apart from it, and completes before it answers.
  const CSeparateWalk separate(GetNestedWalk<NestedWalkKind::kCollect>(), WalkVisitKind::kCollect);
  std::vector<CBase*> held;
  candidate->Collect(held, nullptr, nullptr, false, false);
  return std::find(held.begin(), held.end(), owner) != held.end();
}

// True when any of `refs` is `target` or holds it: a CopyTo that hands
// these to `target` would make it hold itself.
inline bool WouldAnyHoldItself(const std::vector<CBase*>& refs, const CBase* target) {
  for (CBase* candidate : refs) {
    if (WouldHoldItself(candidate, target)) return true;
  }
  return false;
}

}  // namespace KT
