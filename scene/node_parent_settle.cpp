#include "scene/node_parent_settle.h"

#include <limits>

#include "objectmodel/flat_hash_map.h"
#include "objectmodel/nested_walk.h"
#include "scene/node.h"

namespace KT {

const void* CNodeParentSettle::Key() {
  static const char key = 0;
  return &key;
}

Result CNodeParentSettle::ClaimListing(CStream& stream, CNode* lister, CSpatial* child) {
  CSpatial* const parent = child->GetParent();
  // An entry listed twice: the first listing holds.
  if (parent == lister) return kDone;
  CNodeParentSettle& note = stream.GetLinkPassNote<CNodeParentSettle>(Key());
  if (parent != nullptr && !note.noted_.emplace(child, lister).second) return kDone;
  // Every listing is claimed like the first: whichever node keeps the
  // child, no listing of the file may close a loop, so the refusal does not
  // depend on the order the nodes linked in.
  const Result r = stream.ClaimOwnership(lister, child);
  if (Failed(r)) return r;
  if (parent == nullptr) {
    child->SetParent(lister);
  } else {
    note.listings_.emplace_back(child, lister);
  }
  if (!note.queued_) {
    note.queued_ = true;
    stream.AddSettleStep(Key(), CStream::kSettleParents, [&note, &stream] { return note.Settle(stream); });
  }
  return kOk;
}

Result CNodeParentSettle::Settle(CStream& stream) {
  constexpr u32 kNone = std::numeric_limits<u32>::max();
  struct Place {
    u32 reached = kNone;  // place in the walk from the roots
    u32 record = kNone;   // place of the node's record in the file
  };
  // The parent each contested child keeps (the first claimer to start with).
  CFlatHashMap<const CSpatial*, CNode*> keeper;
  if (!listings_.empty()) {
    // Every node that lists a contested child: the first to claim it (its
    // Parent now) and the others.
    CFlatHashMap<const CBase*, Place> places;
    if (!CStream::ChargeLinkWork(2 * listings_.size())) return kErrWorkBudget;
    for (const auto& [child, lister] : listings_) {
      places.Emplace(static_cast<const CBase*>(child->GetParent()), Place());
      places.Emplace(lister, Place());
    }
    {
      // One walk over every root, with each contested child still in every
      // list that names it: an object many roots hold is met once, under
      // the first root that holds it.
      std::vector<CBase*> found;
      const CWalkSpan walk(WalkVisitKind::kCollect);
      for (u32 root = 0; root < stream.GetRootObjectCount(); ++root) {
        stream.GetRootObject(root)->Collect(found, nullptr, nullptr, false, false);
      }
      if (!CStream::ChargeLinkWork(found.size())) return kErrWorkBudget;
      for (std::size_t i = 0; i < found.size(); ++i) {
        Place* place = places.Find(found[i]);
        if (place != nullptr && place->reached == kNone) place->reached = static_cast<u32>(i);
      }
    }
    const u32 objects = stream.GetSectionObjectCount();
    if (!CStream::ChargeLinkWork(objects)) return kErrWorkBudget;
    for (u32 i = 0; i < objects; ++i) {
      Place* place = places.Find(stream.GetSectionObject(i));
      if (place != nullptr && place->record == kNone) place->record = i;
    }
    // Reached first beats reached later beats not reached; among the nodes
    // no root reaches, the first record of the file wins.
    const auto before = [&](const CNode* a, const CNode* b) {
      const Place& pa = *places.Find(a);
      const Place& pb = *places.Find(b);
      if (pa.reached != pb.reached) return pa.reached < pb.reached;
      return pa.record < pb.record;
    };
    if (!CStream::ChargeLinkWork(listings_.size())) return kErrWorkBudget;
    for (const auto& [child, lister] : listings_) {
      const auto [entry, first] = keeper.Emplace(child, static_cast<CNode*>(child->GetParent()));
      (void)first;
      if (before(lister, *entry)) *entry = lister;
    }
  }
  // A parent no root reaches keeps no spatial the roots reach otherwise
  // (CStream::CanReferTo: the target is not held while the holder is).
  // Its entry goes, and the spatial has no parent.
  const u32 objects = stream.GetSectionObjectCount();
  if (!CStream::ChargeLinkWork(objects)) return kErrWorkBudget;
  std::vector<std::pair<CNode*, CSpatial*>> unreached;
  for (u32 i = 0; i < objects; ++i) {
    CSpatial* const spatial = DynamicCast<CSpatial>(stream.GetSectionObject(i));
    if (spatial == nullptr) continue;
    CNode** const contested = keeper.Find(spatial);
    CNode* const parent = contested != nullptr ? *contested : static_cast<CNode*>(spatial->GetParent());
    if (parent == nullptr || stream.CanReferTo(spatial, parent)) continue;
    if (contested != nullptr) {
      *contested = nullptr;
    } else {
      unreached.emplace_back(parent, spatial);
    }
  }
  if (listings_.empty() && unreached.empty()) return kOk;
  // Every other listing node gives the child up, each in one pass over its
  // lists; the losing first claimer is one of them.
  CPointerPairSet leaving;
  std::vector<CNode*> losers;
  const auto lose = [&](CNode* node, const CSpatial* child) {
    if (leaving.emplace(node, child).second) losers.push_back(node);
  };
  if (!CStream::ChargeLinkWork(2 * listings_.size() + unreached.size())) return kErrWorkBudget;
  for (const auto& [child, lister] : listings_) {
    CNode* const kept = *keeper.Find(child);
    for (CNode* node : {static_cast<CNode*>(child->GetParent()), lister}) {
      if (node != kept) lose(node, child);
    }
  }
  for (const auto& [parent, child] : unreached) lose(parent, child);
  // The children that leave, still held until the settle is over.
  std::vector<CPointer<CSpatial>> left;
  CPointerSet done;
  for (CNode* node : losers) {
    if (!done.Insert(node)) continue;
    // What the file says of the node is not changed by the load: its
    // Modified flag stays as loaded. The entries the node's lists look at
    // and move are the settle's work.
    const bool modified = node->IsModified();
    const unsigned long long work = GetChildListWork().entries;
    node->RemoveListedIf([&](const CSpatial* child) { return leaving.count({node, child}) != 0; }, left);
    node->SetModified(modified);
    if (!CStream::ChargeLinkWork(GetChildListWork().entries - work)) return kErrWorkBudget;
  }
  for (const auto& [child, lister] : listings_) child->SetParent(*keeper.Find(child));
  return kOk;
}

}  // namespace KT
