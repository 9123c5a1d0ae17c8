#include "objectmodel/ownership_graph.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace KT {

Result COwnershipGraph::AddNode(u32& index, u32 level) {
  try {
    nodes_.emplace_back().level = std::max<u32>(level, 1);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  index = static_cast<u32>(nodes_.size() - 1);
  return kOk;
}

void COwnershipGraph::Clear() {
  nodes_.clear();
  arcs_.clear();
  mark_ = 0;
  work_ = 0;
  stack_.clear();
}

u32 COwnershipGraph::NextMark() {
  if (++mark_ == 0) {
    // After 2^32 searches the marks start again from a clean slate.
    for (Node& node : nodes_) node.mark = 0;
    mark_ = 1;
  }
  return mark_;
}

void COwnershipGraph::Append(u32 owner, u32 owned) {
  // Arc indices are 32 bits, one short of the marker for none.
  if (arcs_.size() >= kNoArc) throw std::bad_alloc();
  const u32 arc = static_cast<u32>(arcs_.size());
  if (nodes_[owner].level == nodes_[owned].level) nodes_[owned].levelOwners.push_back(owner);
  arcs_.push_back({owned, kNoArc});
  Node& from = nodes_[owner];
  if (from.lastArc == kNoArc) {
    from.firstArc = arc;
  } else {
    arcs_[from.lastArc].next = arc;
  }
  from.lastArc = arc;
}

Result COwnershipGraph::AddArcOfForest(u32 owner, u32 owned) {
  try {
    if (nodes_[owned].level < nodes_[owner].level) {
      // The forest has no path from `owned` back to `owner`, so the lift
      // meets no marked node; it keeps every arc's levels in order.
      nodes_[owned].level = nodes_[owner].level;
      nodes_[owned].levelOwners.clear();
      LiftOwned(owned, NextMark());
    }
    Append(owner, owned);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

bool COwnershipGraph::SearchOwnersOnLevel(u32 owner, u32 owned, u32 mark, bool& exhausted) {
  // The allowance: about the square root of the arcs recorded so far.
  const u64 allowance = std::max<u64>(1, static_cast<u64>(std::sqrt(static_cast<double>(arcs_.size()))));
  u64 traversed = 0;
  exhausted = false;
  nodes_[owner].mark = mark;
  stack_.assign(1, owner);
  while (!stack_.empty()) {
    const u32 node = stack_.back();
    stack_.pop_back();
    for (const u32 above : nodes_[node].levelOwners) {
      if (above == owned) return true;
      if (nodes_[above].mark != mark) {
        nodes_[above].mark = mark;
        stack_.push_back(above);
      }
      ++work_;
      if (++traversed >= allowance) {
        exhausted = true;
        return false;
      }
    }
  }
  return false;
}

bool COwnershipGraph::LiftOwned(u32 from, u32 mark) {
  // Runs to the end even after a marked node is met, so every arc keeps
  // its owner's level at or below its owned node's.
  bool met = false;
  stack_.assign(1, from);
  while (!stack_.empty()) {
    const u32 node = stack_.back();
    stack_.pop_back();
    const u32 level = nodes_[node].level;
    for (u32 arc = nodes_[node].firstArc; arc != kNoArc; arc = arcs_[arc].next) {
      const u32 below = arcs_[arc].owned;
      ++work_;
      Node& next = nodes_[below];
      if (next.mark == mark) met = true;
      if (next.level == level) {
        next.levelOwners.push_back(node);
      } else if (next.level < level) {
        next.level = level;
        next.levelOwners.assign(1, node);
        stack_.push_back(below);
      }
    }
  }
  return met;
}

std::vector<u32> COwnershipGraph::FindPath(u32 from, u32 to) {
  const u32 mark = NextMark();
  // The node each reached node was reached from; the queue of reached
  // nodes is the search's whole memory beside it.
  std::vector<u32> reachedFrom(nodes_.size(), kNoArc);
  std::vector<u32> queue{from};
  nodes_[from].mark = mark;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const u32 node = queue[head];
    if (node == to) {
      std::vector<u32> path;
      for (u32 at = to; at != kNoArc; at = reachedFrom[at]) path.push_back(at);
      std::reverse(path.begin(), path.end());
      return path;
    }
    for (u32 arc = nodes_[node].firstArc; arc != kNoArc; arc = arcs_[arc].next) {
      const u32 below = arcs_[arc].owned;
      ++work_;
      if (nodes_[below].mark == mark) continue;
      nodes_[below].mark = mark;
      reachedFrom[below] = node;
      queue.push_back(below);
    }
  }
  return {};
}

Result COwnershipGraph::AddArc(u32 owner, u32 owned) {
  if (owner == owned) return kErrNotFound;
  try {
    Node& held = nodes_[owned];
    const u32 ownerLevel = nodes_[owner].level;
    if (held.firstArc == kNoArc) {
      // It reaches nothing, so it cannot reach `owner`.
      if (held.level < ownerLevel) {
        held.level = ownerLevel;
        held.levelOwners.clear();
      }
      Append(owner, owned);
      return kOk;
    }
    if (ownerLevel < held.level) {
      Append(owner, owned);
      return kOk;
    }
    // held.level <= ownerLevel: a path from `owned` to `owner` climbs no
    // level, so on one level it runs through owners on that level.
    const u32 mark = NextMark();
    bool exhausted = false;
    if (SearchOwnersOnLevel(owner, owned, mark, exhausted)) return kErrNotFound;
    if (!exhausted && held.level == ownerLevel) {
      // Every owner of `owner` on this level was seen, `owned` among none.
      Append(owner, owned);
      return kOk;
    }
    held.level = exhausted ? ownerLevel + 1 : ownerLevel;
    held.levelOwners.clear();
    // A path from `owned` to `owner` now meets a searched (marked) node.
    if (LiftOwned(owned, mark)) return kErrNotFound;
    Append(owner, owned);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

}  // namespace KT
