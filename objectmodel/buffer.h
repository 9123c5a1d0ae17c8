// KT::CBuffer<T>: a heap array with its element count and one spare word.
//
// Used for bulk data (positions, normals, indices, colours) and for arrays
// of counted pointers. Copies are element-wise, so a buffer of counted
// pointers takes one count per element and releases each exactly once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "objectmodel/large_block.h"
#include "objectmodel/types.h"
#include "objectmodel/vector.h"

namespace KT {

template <typename T>
class CBuffer {
 public:
  CBuffer() = default;
  CBuffer(const CBuffer& other) { InitFrom(other); }
  CBuffer(CBuffer&& other) noexcept
      : count_(std::exchange(other.count_, 0)),
        data_(std::exchange(other.data_, nullptr)),
        extra_(std::exchange(other.extra_, 0)) {}
  CBuffer& operator=(const CBuffer& other) {
    if (this != &other) {
      CBuffer copy(other);
      Swap(copy);
    }
    return *this;
  }
  CBuffer& operator=(CBuffer&& other) noexcept {
    if (this != &other) {
      Free();
      count_ = std::exchange(other.count_, 0);
      data_ = std::exchange(other.data_, nullptr);
      extra_ = std::exchange(other.extra_, 0);
    }
    return *this;
  }
  virtual ~CBuffer() { Free(); }

  // Replaces the contents with `count` elements copied from `source`, or
  // value-initialised (zero) elements when `source` is null. `source` may
  // point into this buffer's own elements (a shrink in place).
  // count 0: kErrInvalidArg and nothing changes. A failed allocation (or a
  // byte size beyond 32 bits) answers kErrOutOfMemory and leaves the buffer
  // empty.
  Result Create(u32 count, const T* source = nullptr) {
    if (count == 0) return kErrInvalidArg;
    T* data = source != nullptr ? AllocateUnset(count) : AllocateValueInitialised(count);
    if (data == nullptr) {
      Free();
      return kErrOutOfMemory;
    }
    // The old elements are freed only after the copy: `source` may point
    // into them.
    if (source != nullptr) CopyElements(source, count, data);
    Free();
    data_ = data;
    count_ = count;
    return kOk;
  }

  // Replaces the contents with `count` elements whose values are left unset,
  // for a caller that fills every one of them at once (a reader filling the
  // buffer from a file): nothing is written into the memory beforehand, so
  // its pages are touched once, by the fill. The caller must fill all of
  // them or Free the buffer before anything else can read it. Only for
  // elements that are plain bytes (trivially copyable and destructible).
  // count 0: kErrInvalidArg and nothing changes; a failed allocation (or a
  // byte size beyond 32 bits) answers kErrOutOfMemory and leaves the buffer
  // empty.
  Result CreateUnset(u32 count) {
    static_assert(kPlainElements, "only elements that are plain bytes can be left unset");
    if (count == 0) return kErrInvalidArg;
    T* data = AllocateUnset(count);
    if (data == nullptr) {
      Free();
      return kErrOutOfMemory;
    }
    Free();
    data_ = data;
    count_ = count;
    return kOk;
  }

  // Takes over `count` plain elements in `data`, a block from the C library
  // or the large-block allocator (released with std::free), without a copy;
  // what the buffer held is freed. `data` null or `count` 0: kErrInvalidArg
  // and nothing changes (the caller keeps `data`).
  Result Adopt(T* data, u32 count) {
    static_assert(kPlainElements, "only elements that are plain bytes live in blocks released with std::free");
    if (data == nullptr || count == 0 || !FitsByteSize(count)) return kErrInvalidArg;
    Free();
    data_ = data;
    count_ = count;
    return kOk;
  }

  // Becomes a copy of `source`'s elements (empty when `source` is). A failed
  // allocation answers kErrOutOfMemory and keeps what the buffer held. The
  // extra word stays.
  Result CopyFrom(const CBuffer& source) {
    if (&source == this) return kOk;
    if (source.IsEmpty()) {
      Free();
      return kOk;
    }
    CBuffer copy;
    const Result r = copy.Create(source.count_, source.data_);
    if (Failed(r)) return r;
    std::swap(count_, copy.count_);
    std::swap(data_, copy.data_);
    return kOk;
  }

  // The elements' bytes.
  u32 GetByteSize() const { return count_ * static_cast<u32>(sizeof(T)); }
  // Same count and the same element bytes.
  bool SameBytes(const CBuffer& other) const {
    return count_ == other.count_ && (count_ == 0 || std::memcmp(data_, other.data_, GetByteSize()) == 0);
  }

  // Frees the elements; the buffer becomes empty (extra is kept).
  void Free() {
    Release(data_);
    data_ = nullptr;
    count_ = 0;
  }

  u32 GetCount() const { return count_; }
  T* GetData() { return data_; }
  const T* GetData() const { return data_; }
  bool IsEmpty() const { return count_ == 0; }
  T& operator[](u32 i) { return data_[i]; }
  const T& operator[](u32 i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

  u32 GetExtra() const { return extra_; }
  void SetExtra(u32 extra) { extra_ = extra; }

  void Swap(CBuffer& other) noexcept {
    std::swap(count_, other.count_);
    std::swap(data_, other.data_);
    std::swap(extra_, other.extra_);
  }

  friend bool operator==(const CBuffer& a, const CBuffer& b) {
    return a.count_ == b.count_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // Elements that are plain bytes live in raw storage from the C library,
  // so that they can be allocated without being written, and zeroed ones
  // can come from calloc, which hands fresh pages over as they are (already
  // zero) instead of writing them; large ones are backed by huge pages
  // (objectmodel/large_block.h); other elements (counted pointers, and
  // classes that allocate their arrays themselves) are constructed and
  // destroyed as an array.
  static constexpr bool kPlainElements =
      std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T> &&
      alignof(T) <= alignof(std::max_align_t) &&
      !requires { T::operator new[](std::size_t{1}, std::nothrow); };
  // Plain elements whose value-initialised form is all zero bytes: numbers,
  // structs of numbers without constructors, and vectors of floats.
  static constexpr bool kZeroBytesValue =
      kPlainElements && (std::is_trivially_default_constructible_v<T> || std::is_same_v<T, CVector3<float>>);

  static bool FitsByteSize(u32 count) {
    return static_cast<u64>(count) * sizeof(T) <= std::numeric_limits<u32>::max();
  }

  // `count` elements whose values are unset for plain elements (default
  // constructed otherwise); null when the allocation fails or the byte size
  // does not fit 32 bits.
  static T* AllocateUnset(u32 count) {
    if (!FitsByteSize(count)) return nullptr;
    if constexpr (kPlainElements) {
      // Raw storage implicitly holds the plain elements it is used as.
      return static_cast<T*>(AllocateBlock(static_cast<std::size_t>(count) * sizeof(T)));
    } else {
      return new (std::nothrow) T[count];
    }
  }

  // `count` value-initialised elements (zero for numbers and vectors); null
  // as above.
  static T* AllocateValueInitialised(u32 count) {
    if (!FitsByteSize(count)) return nullptr;
    if constexpr (kZeroBytesValue) {
      return static_cast<T*>(AllocateZeroedBlock(count, sizeof(T)));
    } else if constexpr (kPlainElements) {
      T* data = AllocateUnset(count);
      if (data != nullptr) std::uninitialized_value_construct_n(data, count);
      return data;
    } else {
      return new (std::nothrow) T[count]();
    }
  }

  static void CopyElements(const T* source, u32 count, T* data) {
    if constexpr (kPlainElements) {
      std::memmove(data, source, static_cast<std::size_t>(count) * sizeof(T));
    } else {
      std::copy(source, source + count, data);
    }
  }

  static void Release(T* data) {
    if constexpr (kPlainElements) {
      std::free(data);
    } else {
      delete[] data;
    }
  }

  // A copy holds the same elements and a zero extra word; when the
  // allocation fails the copy is empty.
  void InitFrom(const CBuffer& other) {
    if (other.count_ == 0) return;
    T* data = AllocateUnset(other.count_);
    if (data == nullptr) return;
    CopyElements(other.data_, other.count_, data);
    data_ = data;
    count_ = other.count_;
  }

  u32 count_ = 0;
  T* data_ = nullptr;
  u32 extra_ = 0;
};

}  // namespace KT
