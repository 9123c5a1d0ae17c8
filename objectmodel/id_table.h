// KT::CIdTable: the stream's table of 64-bit ids to values (load records,
// or nothing for objects registered for saving).
//
// Files usually list their records in ascending id order, so ids that
// arrive above every id so far are appended to a sorted array (no hashing,
// no allocation per entry beyond the array's growth); any other id goes to
// a flat hash table. Lookups try the entry after the last one found first,
// which is what a link pass over a chain asks for. Clear keeps both arrays
// for the next section.
//
// The sorted array of a load of many objects is megabytes: it comes from
// the large-block allocator (whole huge pages from 1.6 MB on), so filling
// it costs a page fault per 2 MB rather than one per 4 KB, and it grows by
// doubling into a fresh block, or at once to the size a caller expects.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "objectmodel/flat_hash_map.h"
#include "objectmodel/large_block.h"
#include "objectmodel/types.h"

namespace KT {

template <typename V>
class CIdTable {
  static_assert(std::is_trivially_copyable_v<V> && std::is_trivially_destructible_v<V>);

 public:
  std::size_t Size() const { return sortedCount_ + others_.Size(); }

  void Clear() {
    sortedCount_ = 0;
    others_.Clear();
    hint_ = 0;
  }

  // Inserts (id, value) unless the id is present; true when inserted.
  // Throws std::bad_alloc when the table cannot grow.
  bool Insert(u64 id, V value) {
    if (sortedCount_ == 0 || id > sorted_[sortedCount_ - 1].id) {
      if (!others_.Empty() && others_.Find(id) != nullptr) return false;
      if (sortedCount_ == sortedCapacity_) GrowSorted();
      sorted_[sortedCount_++] = Entry{id, value};
      return true;
    }
    if (FindSorted(id) != nullptr) return false;
    return others_.Emplace(id, value).second;
  }

  // Room for `count` entries in ascending order in one block, for a caller
  // that expects that many; false (nothing changed) when there is no
  // memory for it.
  bool Reserve(std::size_t count) noexcept {
    if (count <= sortedCapacity_) return true;
    return GrowSortedTo(count);
  }

  // The value stored under `id`, or null.
  const V* Find(u64 id) const {
    if (const V* v = FindSorted(id)) return v;
    return others_.Empty() ? nullptr : others_.Find(id);
  }

  // Calls f(id, value) for every entry in ascending id order.
  template <typename F>
  void ForEachAscending(F&& f) const {
    const Entry* const sorted = sorted_.get();
    if (others_.Empty()) {
      for (std::size_t k = 0; k < sortedCount_; ++k) f(sorted[k].id, sorted[k].value);
      return;
    }
    std::vector<std::pair<u64, V>> rest;
    rest.reserve(others_.Size());
    others_.ForEach([&](u64 id, const V& value) { rest.emplace_back(id, value); });
    std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t i = 0;
    for (std::size_t k = 0; k < sortedCount_; ++k) {
      const u64 id = sorted[k].id;
      for (; i < rest.size() && rest[i].first < id; ++i) f(rest[i].first, rest[i].second);
      f(id, sorted[k].value);
    }
    for (; i < rest.size(); ++i) f(rest[i].first, rest[i].second);
  }

 private:
  struct Entry {
    u64 id;
    V value;
  };

  const V* FindSorted(u64 id) const {
    const std::size_t n = sortedCount_;
    const Entry* const sorted = sorted_.get();
    if (n == 0 || id < sorted[0].id || id > sorted[n - 1].id) return nullptr;
    // The entry after the last hit, then the last hit itself.
    for (std::size_t i : {hint_ + 1, hint_}) {
      if (i < n && sorted[i].id == id) {
        hint_ = i;
        return &sorted[i].value;
      }
    }
    const Entry* it = std::lower_bound(sorted, sorted + n, id, [](const Entry& entry, u64 key) { return entry.id < key; });
    if (it == sorted + n || it->id != id) return nullptr;
    hint_ = static_cast<std::size_t>(it - sorted);
    return &it->value;
  }

  void GrowSorted() {
    constexpr std::size_t kFirstCapacity = 256;
    if (!GrowSortedTo(sortedCapacity_ == 0 ? kFirstCapacity : 2 * sortedCapacity_)) throw std::bad_alloc();
  }

  bool GrowSortedTo(std::size_t capacity) noexcept {
    LargeBlock<Entry> grown = NewUnsetBlock<Entry>(capacity);
    if (!grown) return false;
    if (sortedCount_ != 0) std::memcpy(grown.get(), sorted_.get(), sortedCount_ * sizeof(Entry));
    sorted_ = std::move(grown);
    sortedCapacity_ = capacity;
    return true;
  }

  LargeBlock<Entry> sorted_;  // ascending ids, sortedCount_ of sortedCapacity_ set
  std::size_t sortedCount_ = 0;
  std::size_t sortedCapacity_ = 0;
  CFlatHashMap<u64, V> others_;
  mutable std::size_t hint_ = 0;
};

}  // namespace KT
