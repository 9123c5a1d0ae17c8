#include "controllers/core/binding_settle.h"

#include <deque>

#include "controllers/core/control.h"
#include "controllers/core/layer.h"
#include "objectmodel/flat_hash_map.h"
#include "objectmodel/pointer_pair_set.h"

namespace KT {

namespace {

// A held controller while its owners are settled: the one object its bound
// owners have, whether they have two, and how many owners are still to
// settle.
struct HeldControl {
  CDorun* object = nullptr;
  bool conflict = false;
  std::size_t pending = 0;
  void Fold(CDorun* owned) {
    if (owned == nullptr) return;
    if (object == nullptr) object = owned;
    conflict = conflict || object != owned;
  }
};

}  // namespace

CBindingSettle& CBindingSettle::Of(CStream& stream) {
  static const char key = 0;
  CBindingSettle& note = stream.GetLinkPassNote<CBindingSettle>(&key);
  stream.AddSettleStep(&key, CStream::kSettleBindings, [&note, &stream] { return note.Settle(stream); });
  return note;
}

void CBindingSettle::NoteBinding(CStream& stream, CControl* control) { Of(stream).bound_.push_back(control); }

void CBindingSettle::NoteOwners(CStream& stream, CControl* control) { Of(stream).listing_.push_back(control); }

void CBindingSettle::NoteContainer(CStream& stream, CLayerBase* container) {
  Of(stream).containers_.push_back(container);
}

Result CBindingSettle::Settle(CStream& stream) {
  // Who holds whom: (child, container) for every child of every container
  // the delivered roots keep with that child.
  CPointerPairSet holds;
  CFlatHashMap<const CControl*, CLayerBase*> containerOf;
  for (CLayerBase* container : containers_) {
    CControl* owner = &container->GetLayerControl();
    containerOf.Emplace(owner, container);
    const u32 count = container->GetChildCount();
    if (!CStream::ChargeLinkWork(1 + count)) return kErrWorkBudget;
    for (u32 i = 0; i < count; ++i) {
      CControl* child = container->GetChildControl(i);
      if (child != nullptr && stream.CanReferTo(child, owner)) holds.emplace(child, owner);
    }
  }
  // The owners each controller listed: kept when they hold it.
  CPointerPairSet listed;
  for (CControl* control : listing_) {
    if (!CStream::ChargeLinkWork(1 + control->owners_.Size())) return kErrWorkBudget;
    control->owners_.KeepIf([&](const CControl* owner) {
      if (holds.count({control, owner}) == 0) return false;
      listed.emplace(control, owner);
      return true;
    });
  }
  // The holders a controller did not list (files from before owner lists
  // list none), in the order of the containers' records.
  if (listed.size() < holds.size()) {
    const u32 objects = stream.GetSectionObjectCount();
    if (!CStream::ChargeLinkWork(objects)) return kErrWorkBudget;
    for (u32 i = 0; i < objects; ++i) {
      const CControl* owner = DynamicCast<CControl>(stream.GetSectionObject(i));
      CLayerBase* const* container = owner != nullptr ? containerOf.Find(owner) : nullptr;
      if (container == nullptr) continue;
      CControl& self = (*container)->GetLayerControl();
      const u32 count = (*container)->GetChildCount();
      if (!CStream::ChargeLinkWork(count)) return kErrWorkBudget;
      for (u32 c = 0; c < count; ++c) {
        CControl* child = (*container)->GetChildControl(c);
        if (child == nullptr || holds.count({child, &self}) == 0 || !listed.emplace(child, &self).second) continue;
        child->owners_.AddNotListed(&self);
      }
    }
  }
  // The controllers no container holds keep a binding that a chain of
  // their object confirms (and that the delivered roots keep).
  if (!CStream::ChargeLinkWork(bound_.size())) return kErrWorkBudget;
  for (CControl* control : bound_) {
    CDorun* object = control->GetObject();
    if (control->HasOwners() || object == nullptr) continue;
    object->ConfirmChainBinding(stream, control);
    if (!control->bindingConfirmed_ || !stream.CanReferTo(control, object)) control->SetBoundObject(nullptr);
  }
  // The held ones, from the containers no container holds down: each is
  // bound once all of its owners are.
  CFlatHashMap<const CControl*, HeldControl> held;
  std::deque<CLayerBase*> ready;
  for (CLayerBase* container : containers_) {
    if (!container->GetLayerControl().HasOwners()) ready.push_back(container);
  }
  for (const auto& pair : holds) {
    const auto [entry, first] = held.Emplace(static_cast<const CControl*>(pair.first), HeldControl());
    if (first) entry->pending = static_cast<const CControl*>(pair.first)->GetOwners().size();
  }
  while (!ready.empty()) {
    CLayerBase* container = ready.front();
    ready.pop_front();
    CControl& self = container->GetLayerControl();
    const u32 count = container->GetChildCount();
    if (!CStream::ChargeLinkWork(1 + count)) return kErrWorkBudget;
    for (u32 i = 0; i < count; ++i) {
      CControl* child = container->GetChildControl(i);
      if (child == nullptr || holds.count({child, &self}) == 0) continue;
      HeldControl& entry = *held.Find(child);
      entry.Fold(self.GetObject());
      if (--entry.pending != 0) continue;
      // Every owner bound to an object is bound to the same one. The line
      // names the controller only: which of its owners' objects meet first
      // depends on the order the containers settle in.
      if (entry.conflict) return stream.RefuseLoaded("is a child of containers bound to two objects", child);
      child->SetBoundObject(entry.object);
      if (entry.object != nullptr) child->ConfirmBinding();
      if (CLayerBase* const* nested = containerOf.Find(child)) ready.push_back(*nested);
    }
  }
  return kOk;
}

}  // namespace KT
