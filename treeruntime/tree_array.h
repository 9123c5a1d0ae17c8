// TreeArray: the growable array the geometry builders append to one value
// at a time (every attribute of every vertex of a tree).
//
// It takes and gives back its storage as the runtime's TreeVector does
// (TrackedAllocator: capacity x sizeof(T) tracked bytes, BadAllocation on
// failure, nothing changed) and grows by the same rule (an append that does
// not fit makes room for the size plus the larger of the size and what is
// added; reserve makes exactly the room asked for). What it adds is its
// append: a capacity check and a store where it is called, with only the
// growth a call. The standard vector's append carries its growth path with
// it, and the whole is then too large for the compiler to inline into the
// builders' per-vertex code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>

#include "treeruntime/tree_memory.h"

namespace trt {

template <typename T>
class TreeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "values are moved by copying their bytes and never destroyed");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;

  TreeArray() noexcept = default;
  TreeArray(std::initializer_list<T> values) {
    reserve(values.size());
    for (const T& value : values) push_back(value);
  }
  TreeArray(const TreeArray&) = delete;
  TreeArray& operator=(const TreeArray&) = delete;
  TreeArray(TreeArray&& other) noexcept { swap(other); }
  TreeArray& operator=(TreeArray&& other) noexcept {
    TreeArray(std::move(other)).swap(*this);
    return *this;
  }
  ~TreeArray() { Release(); }

  std::size_t size() const { return static_cast<std::size_t>(m_pEnd - m_pBegin); }
  std::size_t capacity() const { return static_cast<std::size_t>(m_pLimit - m_pBegin); }
  bool empty() const { return m_pEnd == m_pBegin; }
  // Null while nothing was ever reserved.
  T* data() { return m_pBegin; }
  const T* data() const { return m_pBegin; }
  T* begin() { return m_pBegin; }
  T* end() { return m_pEnd; }
  const T* begin() const { return m_pBegin; }
  const T* end() const { return m_pEnd; }
  T& operator[](std::size_t i) { return m_pBegin[i]; }
  const T& operator[](std::size_t i) const { return m_pBegin[i]; }
  T& back() { return m_pEnd[-1]; }
  const T& back() const { return m_pEnd[-1]; }

  void push_back(const T& value) {
    if (m_pEnd == m_pLimit) [[unlikely]] {
      GrowAndAppend(value);
      return;
    }
    *m_pEnd++ = value;
  }
  // Appends `count` values copied from `values`, which lie outside the array.
  void append(const T* values, std::size_t count) {
    if (count == 0) return;
    if (count > static_cast<std::size_t>(m_pLimit - m_pEnd)) [[unlikely]] GrowFor(count);
    std::memcpy(static_cast<void*>(m_pEnd), values, count * sizeof(T));
    m_pEnd += count;
  }
  // Room for `count` values in all (exactly that many when it grows).
  void reserve(std::size_t count) {
    if (count > capacity()) Reallocate(count);
  }
  // Cuts the array to `count` values or appends copies of `value` up to it.
  void resize(std::size_t count, const T& value = T()) {
    const std::size_t now = size();
    if (count > capacity()) {
      const T copy = value;  // `value` may be one of the values moved below
      Reallocate(Grown(count - now));
      std::fill(m_pEnd, m_pBegin + count, copy);
    } else if (count > now) {
      std::fill(m_pEnd, m_pBegin + count, value);
    }
    m_pEnd = m_pBegin + count;
  }
  // Keeps the storage.
  void clear() { m_pEnd = m_pBegin; }
  void swap(TreeArray& other) noexcept {
    std::swap(m_pBegin, other.m_pBegin);
    std::swap(m_pEnd, other.m_pEnd);
    std::swap(m_pLimit, other.m_pLimit);
  }

  friend bool operator==(const TreeArray& a, const TreeArray& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // The growth of the appends, out of the callers' way.
  [[gnu::noinline]] void GrowAndAppend(T value) {
    Reallocate(Grown(1));
    *m_pEnd++ = value;
  }
  [[gnu::noinline]] void GrowFor(std::size_t more) { Reallocate(Grown(more)); }
  // The capacity for `more` values beyond the size: the size plus the larger
  // of the size and `more`.
  std::size_t Grown(std::size_t more) const {
    constexpr std::size_t kMost = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
    const std::size_t now = size();
    if (more > kMost - now) throw BadAllocation();
    const std::size_t grown = now + std::max(now, more);
    return grown > kMost ? kMost : grown;
  }
  void Reallocate(std::size_t count) {
    T* fresh = TrackedAllocator<T>().allocate(count);
    const std::size_t now = size();
    if (now != 0) std::memcpy(static_cast<void*>(fresh), m_pBegin, now * sizeof(T));
    Release();
    m_pBegin = fresh;
    m_pEnd = fresh + now;
    m_pLimit = fresh + count;
  }
  void Release() {
    if (m_pBegin != nullptr) TrackedAllocator<T>().deallocate(m_pBegin, capacity());
    m_pBegin = m_pEnd = m_pLimit = nullptr;
  }

  T* m_pBegin = nullptr;
  T* m_pEnd = nullptr;
  T* m_pLimit = nullptr;
};

// Empties the array and gives its storage back (clear keeps it).
template <typename T>
void FreeVector(TreeArray<T>& array) {
  TreeArray<T>().swap(array);
}

}  // namespace trt
