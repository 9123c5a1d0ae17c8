/*
 * Builds the id-to-position table once and answers lookups from it.
 */
#include "platform/host/material_id_index.h"

namespace KT::Host {

MaterialIdIndex::MaterialIdIndex(const std::vector<MaterialDesc>& materials) {
  byId_.reserve(materials.size());
  for (std::size_t i = 0; i < materials.size(); ++i) {
    // emplace keeps an id's first position; only the earliest repeat is recorded.
    if (!byId_.emplace(materials[i].id, i).second && firstRepeat_ == kNone) firstRepeat_ = i;
  }
}

std::size_t MaterialIdIndex::Find(std::string_view id) const {
  const auto found = byId_.find(id);
  return found == byId_.end() ? kNone : found->second;
}

}  // namespace KT::Host
