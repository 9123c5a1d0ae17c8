// KT::COwnerList: the containers that hold a controller as a child (the
// controller's Owners), in the order they were listed.
//
// Most controllers are held by no container: their list is one null
// pointer. A list that has owners keeps them in a block of its own, and
// once it is longer than kIndexFrom entries, a table of each owner's place
// in it as well, so that adding an owner (with its test for a repeat) and
// removing one cost a constant whatever the list's length and whatever
// order the owners are removed in: a file may list a controller's owners
// in any order, and a stream releases the containers in the order it made
// them, last first. A removed owner leaves a hole in its place; the holes
// are closed in one pass, keeping the owners' order, when they outnumber
// the owners or when the list is read (Entries), whichever comes first.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "objectmodel/flat_hash_map.h"
#include "objectmodel/types.h"

namespace KT {

class CControl;

class COwnerList {
 public:
  // Lists up to this long are searched; longer ones keep a table of places.
  static constexpr std::size_t kIndexFrom = kSearchedListLength;

  COwnerList() = default;
  COwnerList(const COwnerList& other) { *this = other; }
  COwnerList& operator=(const COwnerList& other);
  COwnerList(COwnerList&&) noexcept = default;
  COwnerList& operator=(COwnerList&&) noexcept = default;
  ~COwnerList() = default;

  bool Empty() const { return block_ == nullptr; }
  std::size_t Size() const { return block_ == nullptr ? 0 : block_->live; }
  // The owners in the order they were listed (closing the holes first, in
  // one pass over the list: a caller that reads the list walks it anyway).
  const std::vector<CControl*>& Entries() const;
  bool Contains(const CControl* owner) const;

  // Appends `owner` (not null) unless it is listed: false when it is.
  bool Add(CControl* owner);
  // Appends `owner`, which the caller knows is not listed.
  void AddNotListed(CControl* owner);
  // Takes `owner` out: false when it is not listed. `work` grows by the
  // entries looked at or moved.
  bool Remove(const CControl* owner, unsigned long long& work);
  // Keeps the owners `keep` answers true for, in their order.
  template <typename Keep>
  void KeepIf(Keep keep) {
    if (block_ == nullptr) return;
    std::vector<CControl*> kept;
    for (CControl* owner : Entries()) {
      if (keep(owner)) kept.push_back(owner);
    }
    Assign(std::move(kept));
  }
  // Replaces the list with `owners` (no null, no repeat).
  void Assign(std::vector<CControl*> owners);
  void Clear() { block_.reset(); }

 private:
  static constexpr u32 kGone = ~0u;  // the place of an owner that was removed
  struct Block {
    // The owners in order; null entries are holes (only while there is a
    // table of places: a short list closes its gap at once).
    std::vector<CControl*> items;
    u32 live = 0;
    u32 holes = 0;
    // Each owner's place in `items` (kGone once removed), for lists
    // longer than kIndexFrom.
    std::unique_ptr<CFlatHashMap<const CControl*, u32>> places;
  };
  // Drops the holes, keeping the order, and rebuilds the table of places
  // (or drops it when the list has become short).
  static void Compact(Block& block, unsigned long long& work);
  static void IndexPlaces(Block& block);

  // Null while the list is empty. Reading the list closes its holes, so
  // the block changes under const.
  mutable std::unique_ptr<Block> block_;
};

}  // namespace KT
