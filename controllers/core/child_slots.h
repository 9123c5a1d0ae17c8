// KT::CChildSlots<T>: the child list of a container of controllers.
//
// Every change of an entry passes through one edit (Put), which keeps each
// listed controller's count of the container entries naming it
// (CControl::GetContainerListings) in step with the lists. A controller no
// list names sits below no container, which lets the loop check of an
// adoption answer at once for it instead of searching a nested subtree
// (CLayerBase::HoldsInSubtree). The list is read as a vector; it is edited
// only through the operations below, which all reach Put.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "controllers/core/control.h"

namespace KT {

template <typename T>
class CChildSlots {
 public:
  CChildSlots() = default;
  CChildSlots(const CChildSlots&) = delete;
  CChildSlots& operator=(const CChildSlots&) = delete;
  ~CChildSlots() { Clear(); }

  const std::vector<CPointer<T>>& Entries() const { return slots_; }
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  const CPointer<T>& operator[](std::size_t index) const { return slots_[index]; }
  typename std::vector<CPointer<T>>::const_iterator begin() const { return slots_.begin(); }
  typename std::vector<CPointer<T>>::const_iterator end() const { return slots_.end(); }

  // Throws std::bad_alloc (the list unchanged).
  void Reserve(std::size_t count) { slots_.reserve(count); }
  // Appends `child` (null: an empty slot). Throws std::bad_alloc (the list
  // unchanged).
  void Append(T* child) {
    slots_.emplace_back();
    Put(slots_.back(), child);
  }
  // Entry `index` names `child` (null: empties it).
  void Set(std::size_t index, T* child) { Put(slots_[index], child); }
  // Takes entry `index` out; later entries move down one.
  void Erase(std::size_t index) {
    Put(slots_[index], nullptr);
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // Keeps the first `count` entries.
  void Truncate(std::size_t count) {
    for (std::size_t i = count; i < slots_.size(); ++i) Put(slots_[i], nullptr);
    slots_.resize(count);
  }
  void Clear() { Truncate(0); }
  // `count` empty slots in place of the list. Throws std::bad_alloc (the
  // list then empty).
  void AssignEmpty(std::size_t count) {
    Clear();
    slots_.resize(count);
  }
  // The two lists trade entries; every controller stays listed as often.
  void Swap(CChildSlots& other) noexcept { slots_.swap(other.slots_); }

 private:
  // The one edit of an entry.
  static void Put(CPointer<T>& slot, T* child) {
    if (slot.Get() == child) return;
    if (child != nullptr) ++static_cast<CControl*>(child)->containerListings_;
    if (slot) --static_cast<CControl*>(slot.Get())->containerListings_;
    slot = child;
  }

  std::vector<CPointer<T>> slots_;
};

}  // namespace KT
