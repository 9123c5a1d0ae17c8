#include "scene/node_parent_settle.h"

#include <limits>

#include "objectmodel/flat_hash_map.h"
#include "objectmodel/nested_walk.h"
#include "scene/node.h"

namespace KT {

namespace {

// Node children and group shape instances: one family, so a spatial that a
// node and a group list is settled once.
const CListingFamily kSpatialListing{
    [](const CBase* entry) -> CBase* { return static_cast<const CSpatial*>(entry)->GetParent(); },
    [](CBase* entry, CBase* lister) {
      static_cast<CSpatial*>(entry)->SetParent(static_cast<CNode*>(lister));
    },
    [](CBase* lister, const std::function<bool(const CBase*)>& leaves, std::vector<CPointer<CBase>>& out) -> u64 {
      CNode* const node = static_cast<CNode*>(lister);
      // What the file says of the node is not changed by the load: its
      // Modified flag stays as loaded.
      const bool modified = node->IsModified();
      const unsigned long long work = GetChildListWork().entries;
      std::vector<CPointer<CSpatial>> left;
      node->RemoveListedIf([&](const CSpatial* child) { return leaves(child); }, left);
      node->SetModified(modified);
      for (CPointer<CSpatial>& child : left) out.emplace_back(child.Get());
      return GetChildListWork().entries - work + left.size();
    },
    CStream::kSettleSpatialParents};

}  // namespace

Result CNodeParentSettle::ClaimListing(CStream& stream, CNode* lister, CSpatial* child) {
  return ClaimListing(stream, kSpatialListing, lister, child);
}

Result CNodeParentSettle::ClaimListing(CStream& stream, const CListingFamily& family, CBase* lister,
                                       CBase* child) {
  CBase* const parent = family.parent(child);
  // An entry listed twice: the first listing holds.
  if (parent == lister) return kDone;
  CNodeParentSettle& note = stream.GetLinkPassNote<CNodeParentSettle>(&family);
  note.family_ = &family;
  if (parent != nullptr && !note.noted_.emplace(child, lister).second) return kDone;
  // Every listing is claimed like the first: whichever lister keeps the
  // entry, no listing of the file may close a loop, so the refusal does not
  // depend on the order the listers linked in.
  // A listing noted for closing a loop is left out (kLoopNoted).
  const Result r = stream.ClaimOwnership(lister, child);
  if (!CStream::IsClaimed(r)) return r;
  if (parent == nullptr) {
    family.setParent(child, lister);
    note.claimed_.push_back(child);
  } else {
    note.listings_.emplace_back(child, lister);
  }
  if (!note.queued_) {
    note.queued_ = true;
    stream.AddSettleStep(family.settleRank, [&note, &stream] { return note.Settle(stream); });
  }
  return kOk;
}

Result CNodeParentSettle::Settle(CStream& stream) {
  constexpr u32 kNone = std::numeric_limits<u32>::max();
  struct Place {
    u32 reached = kNone;  // place in the walk from the roots
    u32 record = kNone;   // place of the node's record in the file
  };
  const CListingFamily& family = *family_;
  // The parent each contested entry keeps (the first claimer to start with).
  CFlatHashMap<const CBase*, CBase*> keeper;
  if (!listings_.empty()) {
    // Every node that lists a contested child: the first to claim it (its
    // Parent now) and the others.
    CFlatHashMap<const CBase*, Place> places;
    Result r = CStream::SettleWalk(listings_, [&](const std::pair<CBase*, CBase*>& listing) {
      places.Emplace(family.parent(listing.first), Place());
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
    const auto before = [&](const CBase* a, const CBase* b) {
      const Place& pa = *places.Find(a);
      const Place& pb = *places.Find(b);
      if (pa.reached != pb.reached) return pa.reached < pb.reached;
      return pa.record < pb.record;
    };
    r = CStream::SettleWalk(listings_, [&](const std::pair<CBase*, CBase*>& listing) {
      const auto [entry, first] = keeper.Emplace(listing.first, family.parent(listing.first));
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
  std::vector<std::pair<CBase*, CBase*>> unreached;
  const CBase* held = nullptr;
  Result r = CStream::SettleWalk(claimed_, [&](CBase* spatial) {
    CBase** const contested = listings_.empty() ? nullptr : keeper.Find(spatial);
    CBase* const parent = contested != nullptr ? *contested : family.parent(spatial);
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
  std::vector<CBase*> losers;
  const auto lose = [&](CBase* node, const CBase* child) {
    if (leaving.emplace(node, child).second) losers.push_back(node);
  };
  r = CStream::SettleWalk(listings_, [&](const std::pair<CBase*, CBase*>& listing) {
    CBase* const kept = *keeper.Find(listing.first);
    for (CBase* node : {family.parent(listing.first), listing.second}) {
      if (node != kept) lose(node, listing.first);
    }
  });
  if (Succeeded(r)) {
    r = CStream::SettleWalk(unreached, [&](const std::pair<CBase*, CBase*>& entry) {
      lose(entry.first, entry.second);
    });
  }
  if (Failed(r)) return r;
  // The children that leave, still held until the settle is over. Each
  // losing node's visit answers the entries its lists looked at and moved.
  std::vector<CPointer<CBase>> left;
  CPointerSet done;
  r = CStream::SettleWalk(losers, [&](CBase* node) -> u64 {
    if (!done.Insert(node)) return 0;
    return family.dropListed(
        node, [&](const CBase* child) { return leaving.count({node, child}) != 0; }, left);
  });
  if (Failed(r)) return r;
  return CStream::SettleWalk(listings_, [&](const std::pair<CBase*, CBase*>& listing) {
    family.setParent(listing.first, *keeper.Find(listing.first));
  });
}

}  // namespace KT
