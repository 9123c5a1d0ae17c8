#include "platform/host/node_name_index.h"

#include <algorithm>
#include <functional>

namespace KT::Host {

std::size_t NodeNameIndex::SlotOf(std::string_view name, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t group = slots_[i];
    if (group == kNoGroup || (groups_[group].hash == hash && groups_[group].name == name)) return i;
  }
}

void NodeNameIndex::Add(std::string_view name) {
  // The slots stay at most half full: they double (placed again by the
  // stored hashes, without comparing names) as the groups grow.
  if (2 * (groups_.size() + 1) > slots_.size()) {
    slots_.assign(slots_.empty() ? 16 : 2 * slots_.size(), kNoGroup);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t g = 0; g < groups_.size(); ++g) {
      std::size_t i = groups_[g].hash & mask;
      while (slots_[i] != kNoGroup) i = (i + 1) & mask;
      slots_[i] = g;
    }
  }
  const std::size_t hash = std::hash<std::string_view>()(name);
  std::uint32_t& slot = slots_[SlotOf(name, hash)];
  if (slot == kNoGroup) {
    groups_.push_back(Group{std::string(name), hash, 0});
    slot = static_cast<std::uint32_t>(groups_.size() - 1);
  }
  ++groups_[slot].count;
  groupOf_.push_back(slot);
  ordered_ = false;
}

std::uint32_t NodeNameIndex::GroupOf(std::string_view name) const {
  if (slots_.empty()) return kNoGroup;
  return slots_[SlotOf(name, std::hash<std::string_view>()(name))];
}

void NodeNameIndex::Order() const {
  if (ordered_) return;
  begins_.assign(groups_.size(), 0);
  std::uint32_t begin = 0;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    begins_[g] = begin;
    begin += groups_[g].count;
  }
  // Filled in position order, so each group's run comes out ascending;
  // begins_ serves as the fill mark and is set back afterwards.
  positions_.assign(groupOf_.size(), 0);
  for (std::size_t p = 0; p < groupOf_.size(); ++p) positions_[begins_[groupOf_[p]]++] = static_cast<int>(p);
  for (std::size_t g = 0; g < groups_.size(); ++g) begins_[g] -= groups_[g].count;
  ordered_ = true;
}

int NodeNameIndex::First(std::string_view name) const {
  const std::uint32_t group = GroupOf(name);
  if (group == kNoGroup) return kNone;
  Order();
  return positions_[begins_[group]];
}

int NodeNameIndex::Find(const std::string& name, int from, bool parent, const std::string& rootName) const {
  const std::uint32_t group = GroupOf(name);
  int before = -1;
  int after = -1;
  if (group != kNoGroup) {
    Order();
    const auto same = positions_.begin() + begins_[group];
    const auto end = same + groups_[group].count;
    const auto firstAfter = std::upper_bound(same, end, from);
    if (firstAfter != end) after = *firstAfter;
    auto lastBefore = firstAfter;
    // A parent is never the node itself.
    if (lastBefore != same && parent && *(lastBefore - 1) == from) --lastBefore;
    if (lastBefore != same) before = *(lastBefore - 1);
  }
  if (before >= 0) return before;
  if (parent && name == rootName) return kRoot;
  if (after >= 0) return after;
  if (group != kNoGroup) return from;
  return kNone;
}

}  // namespace KT::Host
