// KT::COwnershipGraph: the owning references recorded while a section is
// linked, kept free of cycles as they are added.
//
// The stream turns to this graph once some object has two owners (until
// then its forest of first owners answers exactly). Every arc is checked
// as it is added, so a caller that assigns its reference on a kOk never
// closes a cycle: nothing a refused file made has to be taken apart.
//
// The check keeps a level per node that never decreases along an arc
// (owner's level <= owned's level), so an arc to a node of a higher level
// closes nothing and costs nothing. Otherwise the owners of the owner on
// its own level are searched, up to the square root of the arc count; a
// search that ends without meeting the owned node settles it, one that
// runs out lifts the owned node a level. A lifted node lifts what it owns,
// and meeting the searched owners on the way is a cycle. Levels only rise,
// which bounds the whole work of m arcs by about m^1.5 (two-way search with
// levels), and shapes that scenes have (many nodes holding one object that
// holds many, long chains linked from either end) cost about each arc once.
// An owned node that owns nothing yet cannot close a cycle and is settled
// at once.
#pragma once

#include <vector>

#include "objectmodel/types.h"

namespace KT {

class COwnershipGraph {
 public:
  // Adds a node without arcs on `level` (at least 1) and answers its index
  // in `index` (kOk); no memory: kErrOutOfMemory. Any levels are exact;
  // levels that already follow the owning references (an owner's below
  // what it holds) settle those references at once.
  Result AddNode(u32& index, u32 level = 1);
  // Records that `owner` holds `owned`. kErrNotFound when `owned` is
  // `owner` or reaches it through the recorded arcs (the arc is not
  // added); kOk when added; kErrOutOfMemory when memory runs out (the
  // graph must then be cleared).
  Result AddArc(u32 owner, u32 owned);
  // Adds an arc of a forest recorded before any other arc, without a
  // search: forest arcs close no cycle. An arc against the levels lifts
  // what `owned` holds, as AddArc does. kOk or kErrOutOfMemory.
  Result AddArcOfForest(u32 owner, u32 owned);
  // The nodes of a path of recorded arcs from `from` to `to`, both
  // included and in that order, or nothing when `to` cannot be reached: a
  // breadth-first search, so one of the shortest paths, each arc taken in
  // the order it was added. Costs the nodes and arcs reachable from `from`,
  // each once (counted in GetWork). Throws std::bad_alloc when memory runs
  // out.
  std::vector<u32> FindPath(u32 from, u32 to);
  void Clear();
  // Calls f(owner, owned) for every recorded arc.
  template <typename F>
  void ForEachArc(F&& f) const {
    for (u32 owner = 0; owner < nodes_.size(); ++owner) {
      for (u32 arc = nodes_[owner].firstArc; arc != kNoArc; arc = arcs_[arc].next) f(owner, arcs_[arc].owned);
    }
  }
  u32 GetNodeCount() const { return static_cast<u32>(nodes_.size()); }
  // Steps the searches and lifts have taken since the graph was made or
  // cleared (a load charges them to its work budget).
  u64 GetWork() const { return work_; }

 private:
  static constexpr u32 kNoArc = 0xFFFFFFFFu;
  struct Node {
    u32 level = 1;
    u32 mark = 0;
    // What this node owns: a list through arcs_, in the order added.
    u32 firstArc = kNoArc;
    u32 lastArc = kNoArc;
    // The owners of this node on its own level.
    std::vector<u32> levelOwners;
  };
  // One owning reference: the owned node and the owner's next arc.
  struct Arc {
    u32 owned;
    u32 next;
  };
  void Append(u32 owner, u32 owned);
  // True when the search from `owner` met `owned`; `exhausted` tells
  // whether it ran out of its allowance first. Marks what it reached.
  bool SearchOwnersOnLevel(u32 owner, u32 owned, u32 mark, bool& exhausted);
  // Lifts what `from` owns to its level and further down; true when a
  // node marked with `mark` was met (the new arc would close a cycle).
  bool LiftOwned(u32 from, u32 mark);
  u32 NextMark();

  std::vector<Node> nodes_;
  // Every node's arcs in one array: most nodes own one or two objects,
  // which costs no allocation of their own.
  std::vector<Arc> arcs_;
  u32 mark_ = 0;
  u64 work_ = 0;
  std::vector<u32> stack_;
};

}  // namespace KT
