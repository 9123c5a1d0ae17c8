/*
 * Hashes each distinct node name into an open-addressed table of groups and records each added
 * position's group. After any Add, the next lookup of a present name counting-sorts positions by
 * group into one array of ascending runs, which Find and First read.
 */
#include "platform/host/node_name_index.h"

#include <algorithm>
#include <functional>

namespace KT::Host {

std::size_t NodeNameIndex::SlotOf(std::string_view name, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  // Linear probing; the mask needs a power-of-two size, and a half-full table always keeps an
  // empty slot to stop at.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.group == kNoGroup) return i;
    // The stored tag screens most mismatches before the hash and name are compared.
    if (slot.tag == tag && groups_[slot.group].hash == hash && groups_[slot.group].name == name) return i;
  }
}

void NodeNameIndex::Rehash(std::size_t size) {
  // Placed again by the stored hashes, without comparing names.
  slots_.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (std::uint32_t g = 0; g < groups_.size(); ++g) {
    std::size_t i = groups_[g].hash & mask;
    while (slots_[i].group != kNoGroup) i = (i + 1) & mask;
    slots_[i] = Slot{g, static_cast<std::uint32_t>(groups_[g].hash)};
  }
}

void NodeNameIndex::Reserve(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  if (size > slots_.size()) Rehash(size);
  groups_.reserve(count);
  groupOf_.reserve(count);
}

void NodeNameIndex::Add(std::string_view name) {
  // The slots stay at most half full: they double as the groups grow.
  if (2 * (groups_.size() + 1) > slots_.size()) Rehash(slots_.empty() ? 16 : 2 * slots_.size());
  const std::size_t hash = std::hash<std::string_view>()(name);
  Slot& slot = slots_[SlotOf(name, hash)];
  if (slot.group == kNoGroup) {
    groups_.push_back(Group{std::string(name), hash, 0});
    slot = Slot{static_cast<std::uint32_t>(groups_.size() - 1), static_cast<std::uint32_t>(hash)};
  }
  ++groups_[slot.group].count;
  groupOf_.push_back(slot.group);
  ordered_ = false;
}

std::uint32_t NodeNameIndex::GroupOf(std::string_view name) const {
  if (slots_.empty()) return kNoGroup;
  return slots_[SlotOf(name, std::hash<std::string_view>()(name))].group;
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
  // Counting sort: groupOf_ {0, 1, 0} gives counts 2 and 1, begins 0 and 2, and positions {0, 2,
  // 1}.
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
    // Run {2, 5, 9}, from 5: firstAfter is 9, the entry before it 5, which counts unless parent
    // moves back to 2.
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
  // Only the node at from bears the name, and the reference is a parent one.
  if (group != kNoGroup) return from;
  return kNone;
}

}  // namespace KT::Host
