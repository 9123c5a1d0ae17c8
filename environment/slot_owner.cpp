/*
 * Runs the shared walks (find, collect, mark, clear marks, resolve, register for save) over an
 * object's base part and every object OwnedObjects reports. It also gives setters and Clone their
 * common slot steps. Each walk opens a CWalkVisit and goes no further unless its First() holds,
 * which keeps an object reached twice in one walk from being walked twice. CSingleSlotOwner
 * applies the same steps to its one subObject_.
 */
#include "environment/slot_owner.h"

#include "objectmodel/nested_walk.h"
#include "objectmodel/stream.h"

#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"

namespace KT {

CBase* CSlotOwner::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  // The base part is searched first, and the owned objects only when it finds nothing.
  if (CBase* hit = CDorun::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find(OwnedObjects(), name, record, includeDerived, onlyMarked);
}

void CSlotOwner::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                         bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CDorun::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(OwnedObjects(), out, name, record, includeDerived, onlyMarked);
}

bool CSlotOwner::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // A repeated visit returns the current mark without working it out again.
  if (!visit.First()) return IsMarked();
  const bool own = CDorun::UpdateMarked(set);
  // Both parts always run: the base result is taken first, and the owned walk is the left operand
  // of ||, so it is never skipped.
  const bool marked = owned_walk::UpdateMarked(&markKey_, OwnedObjects(), set) || own;
  SetMarked(marked);
  return marked;
}

void CSlotOwner::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CDorun::ClearMarked();
  owned_walk::ClearMarked(OwnedObjects());
}

Result CSlotOwner::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // The root is checked only on a first visit; a repeated one returns kOk even for a null root.
  // Owned objects are resolved before the base part.
  if (root == nullptr) return kErrInvalidArg;
  const Result r = owned_walk::ResolveReferences(OwnedObjects(), root);
  return Failed(r) ? r : CDorun::ResolveReferences(root);
}

Result CSlotOwner::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CDorun::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  return owned_walk::RegisterForSave(OwnedObjects(), stream, flags);
}

Result CSlotOwner::SetSlot(CPointer<CBase>& slot, CBase* object) {
  if (WouldHoldItself(object, this)) return kErrInvalidArg;
  slot = object;
  SetModified();
  return kOk;
}

Result CSlotOwner::CloneSlot(CBase* object, CloneMap& cloneMap, u32 flags, const CPointer<CSlotOwner>& copy,
                             CPointer<CBase>& slot) {
  // A missing object leaves the slot as it was and counts as done.
  if (object == nullptr) return kOk;
  // The step may run after this call returns (past the depth bound): it
  // holds the copy, and so the slot, until then.
  CPointer<CBase>* target = &slot;
  const Result r = owned_walk::CloneInto<CBase>(object, cloneMap, flags,
                                                [copy, target](CBase* clone) { *target = clone; });
  // Any result that is not a failure is returned as kOk.
  return Failed(r) ? r : kOk;
}

bool CSlotOwner::HasSubObjects() const {
  // Returns true on the first non-null owned object; with none, the base part decides.
  for (const CBase* object : OwnedObjects()) {
    if (object != nullptr) return true;
  }
  return CDorun::HasSubObjects();
}

Result CSingleSlotOwner::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CDorun::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  auto* copy = static_cast<CSingleSlotOwner*>(out.Get());
  return CloneSlot(subObject_.Get(), cloneMap, flags, CPointer<CSlotOwner>(copy), copy->subObject_);
}

Result CSingleSlotOwner::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CDorun::Link(stream, record, flags);
  return Failed(r) ? r : LinkOwnedPointer(stream, record, this, subObject_);
}

void CSingleSlotOwner::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(subObject_.Get(), 1);
  CDorun::EnumReferences(visitor);
}

}  // namespace KT
