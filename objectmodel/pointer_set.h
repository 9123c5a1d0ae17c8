// KT::CPointerSet: a set of object addresses for walks that run every frame
// (the visit marks of objects held more than once, the index of a list of
// animated objects).
//
// Open addressing in one array of slots: an insertion allocates nothing
// until the set grows (it doubles past half full), and Clear forgets every
// entry in constant time by moving to the next generation (a slot belongs
// to the set only when it carries the current generation), so the array is
// kept for the next walk however large the last one was. Clear allocates
// nothing and cannot throw, so it may run on every way out of a walk.
//
// The set counts the slots its insertions look at (Probes): a test reads
// the count to see that keys spread over the slots, whatever their stride.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace KT {

class CPointerSet {
 public:
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // The slots looked at by every insertion (growing included) since the
  // set was made; Contains stays a plain read and counts nothing, so one
  // set may be read on several threads at once.
  std::size_t Probes() const { return probes_; }

  // Inserts `p`; true when it was not present. Growing may throw
  // std::bad_alloc, with the set unchanged.
  bool Insert(const void* p) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    Slot& slot = SlotFor(p);
    if (slot.generation == generation_) return false;
    slot.key = p;
    slot.generation = generation_;
    ++size_;
    return true;
  }

  bool Contains(const void* p) const {
    if (size_ == 0) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(p);; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.generation != generation_) return false;
      if (slot.key == p) return true;
    }
  }

  // Takes `p` out; true when it was present. Allocates nothing: the entries
  // after it in its run of slots that its slot lies on the way to move
  // back, so every search still meets its key before an empty slot.
  bool Erase(const void* p) {
    if (size_ == 0) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = Hash(p);
    for (;; hole = (hole + 1) & mask) {
      const Slot& slot = slots_[hole];
      if (slot.generation != generation_) return false;
      if (slot.key == p) break;
    }
    for (std::size_t j = (hole + 1) & mask;; j = (j + 1) & mask) {
      const Slot& slot = slots_[j];
      if (slot.generation != generation_) break;
      // The key at j moves into the hole when the hole lies between the
      // slot its search starts at and j.
      const std::size_t home = Hash(slot.key);
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        slots_[hole] = slot;
        hole = j;
      }
    }
    slots_[hole].generation = 0;  // never current (generation_ starts at 1)
    --size_;
    return true;
  }

  // Exchanges the entries and slots of two sets; allocates nothing.
  void swap(CPointerSet& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(size_, other.size_);
    std::swap(generation_, other.generation_);
    std::swap(shift_, other.shift_);
    std::swap(probes_, other.probes_);
  }

  // Forgets every entry; the slots stay for the next use.
  void Clear() noexcept {
    if (size_ == 0) return;
    size_ = 0;
    if (++generation_ == 0) {
      // After 2^32 clears the stamps start again: none may look current.
      for (Slot& slot : slots_) slot.generation = 0;
      generation_ = 1;
    }
  }

 private:
  struct Slot {
    const void* key = nullptr;
    std::uint32_t generation = 0;  // current: the slot holds `key`
  };

  // The slot where the search for `p` starts: the top bits of the address
  // mixed by xor-shifts and multiplications by odd constants, after which
  // every bit of the address moves every bit of the result. Addresses that
  // differ only in high bits (or share their low bits) spread, and so do
  // addresses an equal stride apart (objects of one size made one after
  // another) whatever the stride: the top bits of a single product with an
  // odd constant crowd the keys of many strides into a few runs of slots.
  std::size_t Hash(const void* p) const {
    auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    bits ^= bits >> 33;
    bits *= 0xFF51AFD7ED558CCDull;
    bits ^= bits >> 33;
    bits *= 0xC4CEB9FE1A85EC53ull;
    bits ^= bits >> 33;
    return static_cast<std::size_t>(bits >> shift_);
  }

  // The slot holding `p`, or the empty slot where it would go.
  Slot& SlotFor(const void* p) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(p);; i = (i + 1) & mask) {
      ++probes_;
      Slot& slot = slots_[i];
      if (slot.generation != generation_ || slot.key == p) return slot;
    }
  }

  void Grow() {
    std::vector<Slot> grown(slots_.empty() ? kFirstSlots : 2 * slots_.size());
    grown.swap(slots_);
    shift_ = slots_.size() == kFirstSlots ? 64 - kFirstSlotsLog2 : shift_ - 1;
    const std::uint32_t previous = generation_;
    generation_ = 1;
    size_ = 0;
    for (const Slot& slot : grown) {
      if (slot.generation != previous) continue;
      Slot& moved = SlotFor(slot.key);
      moved.key = slot.key;
      moved.generation = generation_;
      ++size_;
    }
  }

  static constexpr unsigned kFirstSlotsLog2 = 6;
  static constexpr std::size_t kFirstSlots = std::size_t{1} << kFirstSlotsLog2;

  std::vector<Slot> slots_;
  // 64 - log2 of the slot count: the hash keeps the product's top bits.
  unsigned shift_ = 64;
  std::uint32_t generation_ = 1;
  std::size_t size_ = 0;
  std::size_t probes_ = 0;  // see Probes
};

}  // namespace KT
