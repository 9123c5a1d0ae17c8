#include "controllers/core/binding_settle.h"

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
  if (!note.queued_) {
    note.queued_ = true;
    stream.AddSettleStep(CStream::kSettleBindings, [&note, &stream] { return note.Settle(stream); });
  }
  return note;
}

void CBindingSettle::NoteBinding(CStream& stream, CControl* control) { Of(stream).bound_.push_back(control); }

void CBindingSettle::NoteOwners(CStream& stream, CControl* control) { Of(stream).listing_.push_back(control); }

void CBindingSettle::NoteContainer(CStream& stream, CLayerBase* container) {
  Of(stream).containers_.push_back(container);
}

Result CBindingSettle::Settle(CStream& stream) {
  const auto childCount = [](const CLayerBase* container) { return container->GetChildCount(); };
  // Who holds whom: (child, container) for every child of every container
  // the delivered roots keep with that child.
  CPointerPairSet holds;
  CFlatHashMap<const CControl*, CLayerBase*> containerOf;
  Result r = CStream::SettleWalk(containers_, childCount, [&](CLayerBase* container) {
    CControl* owner = &container->GetLayerControl();
    containerOf.Emplace(owner, container);
    const u32 count = container->GetChildCount();
    for (u32 i = 0; i < count; ++i) {
      CControl* child = container->GetChildControl(i);
      if (child != nullptr && stream.CanReferTo(child, owner)) holds.emplace(child, owner);
    }
  });
  if (Failed(r)) return r;
  // The owners each controller listed: kept when they hold it.
  CPointerPairSet listed;
  r = CStream::SettleWalk(
      listing_, [](const CControl* control) { return control->owners_.Size(); },
      [&](CControl* control) {
        control->KeepOwnersIf([&](const CControl* owner) {
          if (holds.count({control, owner}) == 0) return false;
          listed.emplace(control, owner);
          return true;
        });
      });
  if (Failed(r)) return r;
  // The holders a controller did not list (files from before owner lists
  // list none), in the order of the containers' records.
  if (listed.size() < holds.size()) {
    r = stream.SettleWalkSection([&](CBase* object) -> Result {
      const CControl* owner = DynamicCast<CControl>(object);
      CLayerBase* const* container = owner != nullptr ? containerOf.Find(owner) : nullptr;
      if (container == nullptr) return kOk;
      CControl& self = (*container)->GetLayerControl();
      return CStream::SettleWalk(CStream::CSettleCount{(*container)->GetChildCount()}, [&](u64 c) {
        CControl* child = (*container)->GetChildControl(static_cast<u32>(c));
        if (child == nullptr || holds.count({child, &self}) == 0 || !listed.emplace(child, &self).second) return;
        child->ListOwner(&self);
      });
    });
    if (Failed(r)) return r;
  }
  // The controllers no container holds keep a binding that a chain of
  // their object confirms (and that the delivered roots keep).
  r = CStream::SettleWalk(bound_, [&](CControl* control) {
    CDorun* object = control->GetObject();
    if (control->HasOwners() || object == nullptr) return;
    object->ConfirmChainBinding(stream, control);
    if (!control->bindingConfirmed_ || !stream.CanReferTo(control, object)) control->SetBoundObject(nullptr);
  });
  if (Failed(r) || containers_.empty()) return r;
  // The held ones, from the containers no container holds down, a level at
  // a time: each is bound once all of its owners are.
  CFlatHashMap<const CControl*, HeldControl> held;
  std::vector<CLayerBase*> ready;
  r = CStream::SettleWalk(containers_, [&](CLayerBase* container) {
    if (!container->GetLayerControl().HasOwners()) ready.push_back(container);
  });
  if (Succeeded(r)) {
    r = CStream::SettleWalk(holds, [&](const auto& pair) {
      const auto [entry, first] = held.Emplace(static_cast<const CControl*>(pair.first), HeldControl());
      if (first) entry->pending = static_cast<const CControl*>(pair.first)->GetOwners().size();
    });
  }
  std::vector<CLayerBase*> next;
  Result refused = kOk;
  while (Succeeded(r) && !ready.empty()) {
    r = CStream::SettleWalk(ready, childCount, [&](CLayerBase* container) -> Result {
      CControl& self = container->GetLayerControl();
      const u32 count = container->GetChildCount();
      for (u32 i = 0; i < count; ++i) {
        CControl* child = container->GetChildControl(i);
        if (child == nullptr || holds.count({child, &self}) == 0) continue;
        HeldControl& entry = *held.Find(child);
        entry.Fold(self.GetObject());
        if (--entry.pending != 0) continue;
        // Every owner bound to an object is bound to the same one. The
        // line names the controller only: which of its owners' objects
        // meet first depends on the order the containers settle in. The
        // settle goes on with the controller unbound, so every such
        // controller is refused and the stream names the one first in the
        // file, whatever order the containers linked in.
        if (entry.conflict) {
          refused = stream.RefuseLoaded("is a child of containers bound to two objects", child);
          child->SetBoundObject(nullptr);
        } else {
          child->SetBoundObject(entry.object);
          if (entry.object != nullptr) child->ConfirmBinding();
        }
        if (CLayerBase* const* nested = containerOf.Find(child)) next.push_back(*nested);
      }
      return kOk;
    });
    ready.swap(next);
    next.clear();
  }
  return Failed(r) ? r : refused;
}

}  // namespace KT
