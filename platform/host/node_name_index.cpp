#include "platform/host/node_name_index.h"

#include <algorithm>

namespace KT::Host {

void NodeNameIndex::Add(const std::string& name) { positions_[name].push_back(count_++); }

int NodeNameIndex::Find(const std::string& name, int from, bool parent, const std::string& rootName) const {
  const auto found = positions_.find(name);
  int before = -1;
  int after = -1;
  if (found != positions_.end()) {
    const std::vector<int>& same = found->second;
    const auto firstAfter = std::upper_bound(same.begin(), same.end(), from);
    if (firstAfter != same.end()) after = *firstAfter;
    auto lastBefore = firstAfter;
    // A parent is never the node itself.
    if (lastBefore != same.begin() && parent && *(lastBefore - 1) == from) --lastBefore;
    if (lastBefore != same.begin()) before = *(lastBefore - 1);
  }
  if (before >= 0) return before;
  if (parent && name == rootName) return kRoot;
  if (after >= 0) return after;
  if (found != positions_.end()) return from;
  return kNone;
}

}  // namespace KT::Host
