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
    note.claimed_.push_back(child);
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
    Result r = CStream::SettleWalk(listings_, [&](const std::pair<CSpatial*, CNode*>& listing) {
      places.Emplace(static_cast<const CBase*>(listing.first->GetParent()), Place());
      places.Emplace(listing.second, Place());
    });
    if (Failed(r)) return r;
    {
      // One walk over every root, with each contested child still in every
      // list that names it: an object many roots hold is met once, under
      // the first root that holds it.
      std::vector<CBase*> found;
      const CWalkSpan walk(WalkVisitKind::kCollect);
      r = CStream::SettleWalk(CStream::CSettleCount{stream.GetRootObjectCount()}, [&](u64 root) {
        stream.GetRootObject(static_cast<u32>(root))->Collect(found, nullptr, nullptr, false, false);
      });
      if (Succeeded(r)) {
        u32 at = 0;
        r = CStream::SettleWalk(found, [&](CBase* object) {
          Place* place = places.Find(object);
          if (place != nullptr && place->reached == kNone) place->reached = at;
          ++at;
        });
      }
      if (Failed(r)) return r;
    }
    u32 record = 0;
    r = stream.SettleWalkSection([&](CBase* object) {
      Place* place = places.Find(object);
      if (place != nullptr && place->record == kNone) place->record = record;
      ++record;
    });
    if (Failed(r)) return r;
    // Reached first beats reached later beats not reached; among the nodes
    // no root reaches, the first record of the file wins.
    const auto before = [&](const CNode* a, const CNode* b) {
      const Place& pa = *places.Find(a);
      const Place& pb = *places.Find(b);
      if (pa.reached != pb.reached) return pa.reached < pb.reached;
      return pa.record < pb.record;
    };
    r = CStream::SettleWalk(listings_, [&](const std::pair<CSpatial*, CNode*>& listing) {
      const auto [entry, first] =
          keeper.Emplace(listing.first, static_cast<CNode*>(listing.first->GetParent()));
      (void)first;
      if (before(listing.second, *entry)) *entry = listing.second;
    });
    if (Failed(r)) return r;
  }
  // A parent no root reaches keeps no spatial the roots reach otherwise
  // (CStream::CanReferTo: the target is not held while the holder is).
  // Its entry goes, and the spatial has no parent. Every parent a load
  // gives is a listing of a node (ClaimListing), so the spatials that took
  // a parent there are the ones to look at; the parent the last one found
  // held answers at once for its next children (in a file the library
  // writes, every parent is held and a child costs a comparison).
  std::vector<std::pair<CNode*, CSpatial*>> unreached;
  const CNode* held = nullptr;
  Result r = CStream::SettleWalk(claimed_, [&](CSpatial* spatial) {
    CNode** const contested = listings_.empty() ? nullptr : keeper.Find(spatial);
    CNode* const parent = contested != nullptr ? *contested : static_cast<CNode*>(spatial->GetParent());
    if (parent == nullptr || parent == held) return;
    if (stream.IsHeldByRoots(parent)) {
      held = parent;
      return;
    }
    if (!stream.IsHeldByRoots(spatial)) return;
    if (contested != nullptr) {
      *contested = nullptr;
    } else {
      unreached.emplace_back(parent, spatial);
    }
  });
  if (Failed(r)) return r;
  if (listings_.empty() && unreached.empty()) return kOk;
  // Every other listing node gives the child up, each in one pass over its
  // lists; the losing first claimer is one of them.
  CPointerPairSet leaving;
  std::vector<CNode*> losers;
  const auto lose = [&](CNode* node, const CSpatial* child) {
    if (leaving.emplace(node, child).second) losers.push_back(node);
  };
  r = CStream::SettleWalk(listings_, [&](const std::pair<CSpatial*, CNode*>& listing) {
    CNode* const kept = *keeper.Find(listing.first);
    for (CNode* node : {static_cast<CNode*>(listing.first->GetParent()), listing.second}) {
      if (node != kept) lose(node, listing.first);
    }
  });
  if (Succeeded(r)) {
    r = CStream::SettleWalk(unreached, [&](const std::pair<CNode*, CSpatial*>& entry) {
      lose(entry.first, entry.second);
    });
  }
  if (Failed(r)) return r;
  // The children that leave, still held until the settle is over. Each
  // losing node's visit answers the entries its lists looked at and moved.
  std::vector<CPointer<CSpatial>> left;
  CPointerSet done;
  r = CStream::SettleWalk(losers, [&](CNode* node) -> u64 {
    if (!done.Insert(node)) return 0;
    // What the file says of the node is not changed by the load: its
    // Modified flag stays as loaded.
    const bool modified = node->IsModified();
    const unsigned long long work = GetChildListWork().entries;
    node->RemoveListedIf([&](const CSpatial* child) { return leaving.count({node, child}) != 0; }, left);
    node->SetModified(modified);
    return GetChildListWork().entries - work;
  });
  if (Failed(r)) return r;
  return CStream::SettleWalk(listings_, [&](const std::pair<CSpatial*, CNode*>& listing) {
    listing.first->SetParent(*keeper.Find(listing.first));
  });
}

}  // namespace KT
