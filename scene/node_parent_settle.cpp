#include "scene/node_parent_settle.h"

#include <limits>
#include <unordered_set>

#include "objectmodel/flat_hash_map.h"
#include "objectmodel/nested_walk.h"
#include "scene/node.h"

namespace KT {

const void* CNodeParentSettle::Key() {
  static const char key = 0;
  return &key;
}

Result CNodeParentSettle::NoteListing(CStream& stream, CNode* lister, CSpatial* child,
                                      std::vector<CPointer<CSpatial>>& children) {
  CNodeParentSettle& note = stream.GetLinkPassNote<CNodeParentSettle>(Key());
  if (!note.noted_.emplace(child, lister).second) return kOk;
  // Claimed like the first listing: whichever node keeps the child, no
  // listing of the file may close a loop, so the refusal does not depend on
  // the order the nodes linked in.
  const Result r = stream.ClaimOwnership(lister, child);
  if (Failed(r)) return r;
  note.listings_.emplace_back(child, lister);
  children.emplace_back(child);
  stream.AddSettleStep(Key(), CStream::kSettleParents, [&note, &stream] { return note.Settle(stream); });
  return kOk;
}

Result CNodeParentSettle::Settle(CStream& stream) {
  constexpr u32 kNone = std::numeric_limits<u32>::max();
  struct Place {
    u32 reached = kNone;  // place in the walk from the roots
    u32 record = kNone;   // place of the node's record in the file
  };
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
    // list that names it: an object many roots hold is met once, under the
    // first root that holds it.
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
  // The parent each contested child keeps (the first claimer to start with).
  CFlatHashMap<const CSpatial*, CNode*> keeper;
  for (const auto& [child, lister] : listings_) {
    const auto [entry, first] = keeper.Emplace(child, static_cast<CNode*>(child->GetParent()));
    (void)first;
    if (before(lister, *entry)) *entry = lister;
  }
  // Every other listing node gives the child up, each in one pass over its
  // list; the losing first claimer is one of them.
  CPointerPairSet leaving;
  std::vector<CNode*> losers;
  const auto lose = [&](CNode* node, CSpatial* child) {
    if (*keeper.Find(child) == node) return;
    if (leaving.emplace(node, child).second) losers.push_back(node);
  };
  for (const auto& [child, lister] : listings_) {
    lose(static_cast<CNode*>(child->GetParent()), child);
    lose(lister, child);
  }
  std::vector<CPointer<CSpatial>> left;
  std::unordered_set<const CNode*> done;
  for (CNode* node : losers) {
    if (!done.insert(node).second) continue;
    if (!CStream::ChargeLinkWork(node->GetChildCount())) return kErrWorkBudget;
    // What the file says of the node is not changed by the load: its
    // Modified flag stays as loaded.
    const bool modified = node->IsModified();
    node->RemoveChildrenIf([&](const CSpatial* child) { return leaving.count({node, child}) != 0; }, left);
    node->SetModified(modified);
  }
  for (const auto& [child, lister] : listings_) child->SetParent(*keeper.Find(child));
  return kOk;
}

}  // namespace KT
