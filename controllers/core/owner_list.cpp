/*
 * Keeps each list's owners in a heap block that exists only while some owner is listed. Short
 * lists are searched and erased in place; once a list passes kIndexFrom entries, a hash table maps
 * each owner to its slot, and removal nulls the slot and marks its entry kGone. Compact drops the
 * nulls and rebuilds or drops the table, so after it every table entry again matches its slot.
 * `work` in Remove and Compact counts entries looked at or moved.
 */
#include "controllers/core/owner_list.h"

#include <algorithm>
#include <utility>

namespace KT {

// Copying goes through Entries, so the copy starts without holes and gets its own table.
COwnerList& COwnerList::operator=(const COwnerList& other) {
  if (this != &other) {
    if (other.block_ == nullptr) {
      block_.reset();
    } else {
      Assign(other.Entries());
    }
  }
  return *this;
}

const std::vector<CControl*>& COwnerList::Entries() const {
  static const std::vector<CControl*> none;
  if (block_ == nullptr) return none;
  // The work count is thrown away here; Compact changes the block through the mutable pointer.
  if (block_->holes != 0) {
    unsigned long long work = 0;
    Compact(*block_, work);
  }
  return block_->items;
}

bool COwnerList::Contains(const CControl* owner) const {
  if (block_ == nullptr || owner == nullptr) return false;
  if (block_->places) {
    // A removed owner keeps its table entry marked kGone, so finding the entry alone is not
    // enough.
    const u32* place = block_->places->Find(owner);
    return place != nullptr && *place != kGone;
  }
  return std::find(block_->items.begin(), block_->items.end(), owner) != block_->items.end();
}

bool COwnerList::Add(CControl* owner) {
  if (Contains(owner)) return false;
  AddNotListed(owner);
  return true;
}

void COwnerList::AddNotListed(CControl* owner) {
  if (block_ == nullptr) block_ = std::make_unique<Block>();
  Block& block = *block_;
  const u32 place = static_cast<u32>(block.items.size());
  block.items.push_back(owner);
  ++block.live;
  if (block.places) {
    // An owner removed before and listed again takes its new place.
    const auto [stored, inserted] = block.places->Emplace(owner, place);
    // An owner removed and added again finds its old kGone entry, which is overwritten with the
    // new slot.
    if (!inserted) *stored = place;
  } else if (block.items.size() > kIndexFrom) {
    IndexPlaces(block);
  }
}

bool COwnerList::Remove(const CControl* owner, unsigned long long& work) {
  if (block_ == nullptr || owner == nullptr) return false;
  Block& block = *block_;
  if (block.places) {
    u32* place = block.places->Find(owner);
    ++work;
    if (place == nullptr || *place == kGone) return false;
    block.items[*place] = nullptr;
    *place = kGone;
    --block.live;
    ++block.holes;
  } else {
    // A short list: searched and closed at once.
    const auto it = std::find(block.items.begin(), block.items.end(), owner);
    // Example: owner at slot 2 of 5 adds 2 + 1 compared, then 5 - 2 - 1 = 2 moved, 5 in all.
    work += static_cast<unsigned long long>(it - block.items.begin()) + (it != block.items.end());
    if (it == block.items.end()) return false;
    work += static_cast<unsigned long long>(block.items.end() - it - 1);
    block.items.erase(it);
    --block.live;
  }
  // Freeing the block on the last removal keeps Empty true exactly when no owner is live.
  if (block.live == 0) {
    block_.reset();
  } else if (block.holes > block.live) {
    // Each hole is closed once, by a pass no longer than twice the holes.
    Compact(block, work);
  }
  return true;
}

void COwnerList::Assign(std::vector<CControl*> owners) {
  if (owners.empty()) {
    block_.reset();
    return;
  }
  auto block = std::make_unique<Block>();
  block->items = std::move(owners);
  block->live = static_cast<u32>(block->items.size());
  if (block->items.size() > kIndexFrom) IndexPlaces(*block);
  block_ = std::move(block);
}

void COwnerList::Compact(Block& block, unsigned long long& work) {
  work += block.items.size();
  std::erase(block.items, nullptr);
  block.holes = 0;
  block.places.reset();
  if (block.items.size() > kIndexFrom) IndexPlaces(block);
}

void COwnerList::IndexPlaces(Block& block) {
  // A fresh table sized for the list: a table kept from a longer list
  // would cost its old size at every rebuild.
  auto places = std::make_unique<CFlatHashMap<const CControl*, u32>>();
  places->Reserve(block.items.size());
  for (std::size_t i = 0; i < block.items.size(); ++i) places->Emplace(block.items[i], static_cast<u32>(i));
  block.places = std::move(places);
}

}  // namespace KT
