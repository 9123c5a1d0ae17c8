// KT::CNodeParentSettle: the parent of every entry a file's listers list
// (a spatial its nodes list, a cue its audio tracks list), settled once the
// file's link pass is over.
//
// A spatial's Parent is the node whose list names it: a node's child list,
// or a group shape's instance list. The link pass takes the records in
// ascending id order; the first node to link used to claim each listed
// spatial, so a spatial that two nodes list went to whichever had the lower
// id (when that node was held by nothing, the spatial and all it holds
// left the scene), and a group shape took its instances from whoever had
// them. Every listing goes through ClaimListing: it is claimed as an owning
// reference while linking (so a listing that would close a loop refuses
// the file whatever the ids), the spatial stays in every listing node's
// list until the pass is over, and then one rule that reads the file's
// content picks its parent: the listing node that the walk from the
// delivered roots reaches first, else (no listing node is reached) the
// listing node whose record comes first in the file. The other nodes lose
// the entry. A parent no root reaches loses a spatial that the roots reach
// otherwise (a root itself, or a spatial another object of theirs holds):
// what a copy of the file writes has no record of that node, so the
// spatial has no parent there, and the file loads as its copy does.
//
// Every family whose lists make a lister its entries' Parent goes through
// the same claim and the same settle: a CListingFamily tells the settle how
// to read and set an entry's Parent and how a lister drops entries. Cues an
// audio track lists follow the rule of node children word for word.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "objectmodel/pointer.h"
#include "objectmodel/pointer_pair_set.h"
#include "objectmodel/stream.h"

namespace KT {

class CNode;
class CSpatial;

// How one family of listers holds its entries, for the settle.
struct CListingFamily {
  // The entry's Parent (null for none).
  CBase* (*parent)(const CBase* entry);
  // Makes `lister` (null: nothing) the entry's Parent.
  void (*setParent)(CBase* entry, CBase* lister);
  // Takes out of `lister`'s lists every entry for which `leaves` answers
  // true (its Parent cleared when it is the lister) and appends them to
  // `out`; the lister's Modified flag stays as it was. Returns the work:
  // the entries looked at and moved.
  u64 (*dropListed)(CBase* lister, const std::function<bool(const CBase*)>& leaves,
                    std::vector<CPointer<CBase>>& out);
  // The family's settle rank (CStream::kSettle...): families settle in the
  // fixed order of their ranks, whatever the order their listings linked.
  u32 settleRank;
};

class CNodeParentSettle final : public CStream::CLinkPassNote {
 public:
  // For the links of the lists that make a node a spatial's Parent: the
  // record of `lister` lists `child`. kOk: the listing is taken and the
  // caller appends `child` to its list; the first listing of a spatial
  // makes `lister` its Parent, a listing by another node is claimed as
  // owning as well and left for the settle. kDone: `lister` listed `child`
  // before; the first listing holds and the caller drops this one.
  // CStream::kLoopNoted: the listing would close an ownership loop; it is
  // noted (the load is refused once the pass is over) and the caller drops
  // it and goes on.
  static Result ClaimListing(CStream& stream, CNode* lister, CSpatial* child);
  // The same for the lists of any other family (one settle per family).
  static Result ClaimListing(CStream& stream, const CListingFamily& family, CBase* lister, CBase* child);

 private:
  Result Settle(CStream& stream);

  const CListingFamily* family_ = nullptr;
  // The entries whose first listing made the lister their Parent, and the
  // listings beyond each entry's first, in the order the listers linked.
  std::vector<CBase*> claimed_;
  std::vector<std::pair<CBase*, CBase*>> listings_;
  CPointerPairSet noted_;
  bool queued_ = false;
};

}  // namespace KT
