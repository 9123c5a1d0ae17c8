// Typed field helpers: the on-disk form of every kind of field.
//
// All forms are little-endian and unpadded. Each helper answers the first
// failing transfer's code unchanged, or kOk; nothing is rolled back. Counts
// read from a file are checked against the bytes left before anything is
// allocated (kErrStream when they cannot fit).
//
// Every writer that writes f32 numbers checks them as it writes them when
// the stream refuses numbers that are not finite (CStream::SetRefuseNonFinite):
// the element types say which of their words are f32 (stored_floats.h).
// Records write their numbers through these writers, never as raw bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "objectmodel/buffer.h"
#include "objectmodel/stored_floats.h"
#include "objectmodel/stream.h"

namespace KT {

// --- numbers that are not finite ----------------------------------------------
// kOk, or, when the stream refuses numbers that are not finite and one of
// the f32 words of `count` elements of T is, the stream's refusal
// (CStream::RefuseNonFinite, kErrInvalidArg) naming its offset from the
// current write position. One test per number, and none for types without
// f32 words or a stream that does not refuse.
template <typename T>
Result CheckStoredFloats(CStream& stream, const T* values, std::size_t count) {
  constexpr u64 kMask = StoredFloatWords<T>::kMask;
  if constexpr (kMask == 0) {
    return kOk;
  } else {
    if (!stream.RefusesNonFinite() || values == nullptr) return kOk;
    const u8* bytes = reinterpret_cast<const u8*>(values);
    for (std::size_t i = 0; i < count; ++i, bytes += sizeof(T)) {
      for (u64 words = kMask; words != 0; words &= words - 1) {
        const std::size_t at = StoredFloatWords<T>::kUnit * static_cast<std::size_t>(std::countr_zero(words));
        u32 bits = 0;
        std::memcpy(&bits, bytes + at, sizeof(bits));
        if (IsNonFiniteBits(bits)) return stream.RefuseNonFinite(i * sizeof(T) + at);
      }
    }
    return kOk;
  }
}

// Whether any of `words` consecutive f32 words at `bytes` is not finite:
// one pass without branches over the block, sixteen words at a time into
// as many independent masks, which the compiler turns into vector
// instructions that do not wait on each other (a load of a large block of
// numbers checks them at about the speed it reads them).
inline bool AnyNonFiniteWord(const u8* bytes, std::size_t words) {
  constexpr std::size_t kLanes = 16;
  u32 lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= words; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      u32 bits = 0;
      std::memcpy(&bits, bytes + (i + k) * sizeof(u32), sizeof(bits));
      lanes[k] |= IsNonFiniteBits(bits) ? ~0u : 0u;
    }
  }
  u32 any = 0;
  for (; i < words; ++i) {
    u32 bits = 0;
    std::memcpy(&bits, bytes + i * sizeof(u32), sizeof(bits));
    any |= IsNonFiniteBits(bits) ? ~0u : 0u;
  }
  for (const u32 lane : lanes) any |= lane;
  return any != 0;
}

// Whether every word of T is an f32 (stored_floats.h).
template <typename T>
constexpr bool IsAllStoredFloats() {
  if constexpr (StoredFloatWords<T>::kUnit != sizeof(f32) || sizeof(T) % sizeof(f32) != 0 ||
                sizeof(T) / sizeof(f32) > 64) {
    return false;
  } else {
    return StoredFloatWords<T>::kMask == AllFloatWords<T>();
  }
}

// Which of `count` elements of T read from the stream holds an f32 that is
// not finite: kOk when none does (one test on the bits per number, none
// for types without f32 words), else the stream's load refusal
// (CStream::RefuseLoadedNumber, kErrNotFound). Every reader of stored
// numbers passes what it read through it, so no record's class can let
// such a number reach what it computes; so does every conversion of an
// older record form (a matrix decomposed, keys merged from separate
// tracks) with what it made of finite stored numbers, `what` then saying
// so (kConvertedPastRange).
inline constexpr const char* kNotFinite = "a number that is not finite";
inline constexpr const char* kConvertedPastRange = "an older form whose conversion is past the float range";
template <typename T>
Result CheckLoadedFloats(CStream& stream, const T* values, std::size_t count, const char* what = kNotFinite) {
  constexpr u64 kMask = StoredFloatWords<T>::kMask;
  if constexpr (kMask == 0) {
    return kOk;
  } else if constexpr (IsAllStoredFloats<T>()) {
    // Made of f32 only (f32, vectors, colours, matrices, ...): the
    // elements are one block of words.
    if (values == nullptr) return kOk;
    if (!AnyNonFiniteWord(reinterpret_cast<const u8*>(values), count * (sizeof(T) / sizeof(f32)))) return kOk;
    return stream.RefuseLoadedNumber(what);
  } else {
    if (values == nullptr) return kOk;
    const u8* bytes = reinterpret_cast<const u8*>(values);
    for (std::size_t i = 0; i < count; ++i, bytes += sizeof(T)) {
      for (u64 words = kMask; words != 0; words &= words - 1) {
        u32 bits = 0;
        const std::size_t at = StoredFloatWords<T>::kUnit * static_cast<std::size_t>(std::countr_zero(words));
        std::memcpy(&bits, bytes + at, sizeof(bits));
        if (IsNonFiniteBits(bits)) return stream.RefuseLoadedNumber(what);
      }
    }
    return kOk;
  }
}

// `count` elements of T read as raw little-endian bytes (no count on disk),
// their f32 words checked as read. The caller has checked the count
// against the bytes left. Elements made of f32 only are checked as they
// arrive: what the stream's reading window holds, then slices of about
// the window's size, each read straight from the device as a whole read
// would be (CStream::kIoBlockSize) and checked while it is still in the
// cache, so that a large block is not read from memory a second time.
template <typename T>
Result ReadElements(CStream& stream, T* values, u32 count) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (count == 0) return kOk;
  const u32 bytes = static_cast<u32>(static_cast<u64>(count) * sizeof(T));
  if constexpr (IsAllStoredFloats<T>()) {
    // Slices above the window's size: ReadSlow reads each past the few
    // bytes the window still holds straight into place.
    constexpr u32 kSlice = CStream::kIoBlockSize + sizeof(f32);
    // A read that cannot be whole fails as one read does.
    if (bytes >= 2 * kSlice && bytes <= stream.GetRemaining()) {
      u8* at = reinterpret_cast<u8*>(values);
      u32 left = bytes;
      u32 slice = std::min(stream.GetWindowBytes(), left) & ~static_cast<u32>(sizeof(f32) - 1);
      while (left != 0) {
        if (slice != 0) {
          const Result r = stream.Read(at, slice, slice);
          if (Failed(r)) return r;
          if (AnyNonFiniteWord(at, slice / sizeof(f32))) {
            return stream.RefuseLoadedNumber(kNotFinite);
          }
          at += slice;
          left -= slice;
        }
        slice = left >= 2 * kSlice ? kSlice : left;
      }
      return kOk;
    }
  }
  const Result r = stream.Read(values, bytes, bytes);
  if (Failed(r)) return r;
  return CheckLoadedFloats(stream, values, count);
}

// `count` elements of T as raw little-endian bytes (no count on disk),
// their f32 words checked first.
template <typename T>
Result WriteElements(CStream& stream, const T* values, u32 count) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (count == 0) return kOk;
  const Result r = CheckStoredFloats(stream, values, count);
  if (Failed(r)) return r;
  return stream.Write(values, static_cast<u32>(static_cast<u64>(count) * sizeof(T)));
}

// --- scalars ------------------------------------------------------------------
// A bool is one byte, written 0 or 1, read as true for any non-zero byte; a
// failed read stores false.
Result ReadBool(CStream& stream, bool& value);
Result WriteBool(CStream& stream, bool value);
Result ReadU32(CStream& stream, u32& value);
Result ReadU32(CStream& stream, i32& value);
Result ReadU32(CStream& stream, f32& value);
Result WriteU32(CStream& stream, u32 value);
Result WriteI32(CStream& stream, i32 value);
Result WriteFloat(CStream& stream, const f32& value);
Result ReadU64(CStream& stream, u64& value);
Result WriteU64(CStream& stream, u64 value);
// `count` consecutive f32 (no count on disk). The readers of f32 refuse
// one that is not finite (CheckLoadedFloats).
Result ReadFloats(CStream& stream, f32* values, u32 count);
Result WriteFloats(CStream& stream, const f32* values, u32 count);

// Fixed blocks of floats for any standard-layout type made only of f32
// (two for Float2, three for Vec3, four for Float4, sixteen for Matrix4).
template <typename T>
Result ReadFloatBlock(CStream& stream, T& value) {
  static_assert(std::is_standard_layout_v<T> && sizeof(T) % sizeof(f32) == 0);
  return ReadFloats(stream, reinterpret_cast<f32*>(&value), sizeof(T) / sizeof(f32));
}
template <typename T>
Result WriteFloatBlock(CStream& stream, const T& value) {
  static_assert(std::is_standard_layout_v<T> && sizeof(T) % sizeof(f32) == 0);
  return WriteFloats(stream, reinterpret_cast<const f32*>(&value), sizeof(T) / sizeof(f32));
}

// --- strings --------------------------------------------------------------------
// Narrow string: u32 byte count, then the bytes (class names, tags).
Result ReadString(CStream& stream, std::string& value);
Result WriteString(CStream& stream, const std::string& value);
Result WriteString(CStream& stream, const char* value);
// Wide string: u32 character count, then UTF-16LE units. Files older than
// 2.00 store a narrow string in the ANSI code page instead.
Result ReadWString(CStream& stream, WString& value);
Result WriteWString(CStream& stream, const WString& value);
// Bytes a wide string occupies on disk.
inline u32 WStringSaveSize(const WString& value) { return 4 + 2 * static_cast<u32>(value.size()); }

// --- counted vectors ------------------------------------------------------------
// u32 count n, then n elements of T as raw little-endian bytes in one block.
// Reading a count of 0 leaves the vector unchanged; otherwise the vector is
// resized to n first.
template <typename T>
Result ReadPodVector(CStream& stream, std::vector<T>& values) {
  static_assert(std::is_trivially_copyable_v<T>);
  u32 n = 0;
  Result r = ReadU32(stream, n);
  if (Failed(r) || n == 0) return r;
  r = stream.CheckAvailable(n, sizeof(T));
  if (Failed(r)) return r;
  values.resize(n);
  return ReadElements(stream, values.data(), n);
}
template <typename T>
Result WritePodVector(CStream& stream, const std::vector<T>& values) {
  static_assert(std::is_trivially_copyable_v<T>);
  Result r = WriteU32(stream, static_cast<u32>(values.size()));
  if (Failed(r) || values.empty()) return r;
  return WriteElements(stream, values.data(), static_cast<u32>(values.size()));
}
template <typename T>
u32 PodVectorSaveSize(const std::vector<T>& values) {
  return 4 + static_cast<u32>(values.size() * sizeof(T));
}

// `buffer` becomes `count` elements read from the stream, whose bytes the
// caller has checked against the bytes left. The elements are allocated
// unset and filled once by the read; a read that fails or comes short
// frees them, so no unset element stays reachable.
template <typename T>
Result ReadBufferElements(CStream& stream, CBuffer<T>& buffer, u32 count) {
  static_assert(std::is_trivially_copyable_v<T>);
  Result r = buffer.CreateUnset(count);
  if (Failed(r)) return r;
  r = ReadElements(stream, buffer.GetData(), count);
  if (Failed(r)) buffer.Free();
  return r;
}

// The same form over a counted buffer.
template <typename T>
Result ReadPodBuffer(CStream& stream, CBuffer<T>& values) {
  static_assert(std::is_trivially_copyable_v<T>);
  u32 n = 0;
  Result r = ReadU32(stream, n);
  if (Failed(r) || n == 0) return r;
  r = stream.CheckAvailable(n, sizeof(T));
  if (Failed(r)) return r;
  return ReadBufferElements(stream, values, n);
}
template <typename T>
Result WritePodBuffer(CStream& stream, const CBuffer<T>& values) {
  static_assert(std::is_trivially_copyable_v<T>);
  Result r = WriteU32(stream, values.GetCount());
  if (Failed(r) || values.IsEmpty()) return r;
  return WriteElements(stream, values.GetData(), values.GetCount());
}

// The presence-word form of an optional array whose count the record
// states elsewhere: u32 1 and the `count` elements when the buffer has data,
// u32 0 otherwise. A buffer with data that does not hold exactly `count`
// elements (count above 0) cannot be written in that form: kErrInvalidArg.
template <typename T>
Result WritePresentBuffer(CStream& stream, const CBuffer<T>& buffer, u32 count) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!buffer.IsEmpty() && count != 0 && buffer.GetCount() != count) return kErrInvalidArg;
  Result r = WriteU32(stream, buffer.IsEmpty() ? 0u : 1u);
  if (Failed(r) || buffer.IsEmpty() || count == 0) return r;
  return WriteElements(stream, buffer.GetData(), count);
}
// Bytes WritePresentBuffer writes.
template <typename T>
u32 PresentBufferSaveSize(const CBuffer<T>& buffer, u32 count) {
  return 4 + (buffer.IsEmpty() ? 0u : count * static_cast<u32>(sizeof(T)));
}
// Reads a presence word; when it is non-zero and `count` is non-zero,
// `buffer` becomes `count` elements read from the stream (checked against
// the bytes left first: kErrStream). Otherwise the buffer stays as it was.
template <typename T>
Result ReadPresentBuffer(CStream& stream, CBuffer<T>& buffer, u64 count) {
  static_assert(std::is_trivially_copyable_v<T>);
  u32 present = 0;
  Result r = ReadU32(stream, present);
  if (Failed(r) || present == 0 || count == 0) return r;
  r = stream.CheckAvailable(count, sizeof(T));
  if (Failed(r)) return r;
  return ReadBufferElements(stream, buffer, static_cast<u32>(count));
}

// `count` elements of T without a count on disk (the count is stored
// elsewhere by the caller); the vector is resized to `count`.
template <typename T>
Result ReadPodArray(CStream& stream, std::vector<T>& values, u32 count) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (count == 0) return kOk;
  Result r = stream.CheckAvailable(count, sizeof(T));
  if (Failed(r)) return r;
  values.resize(count);
  return ReadElements(stream, values.data(), count);
}

// How many elements of `minRecord` bytes the whole data the stream reads
// could hold (0 without a device). A count whose elements are stored in
// another record of the same file, or whose every element another record
// stores, cannot pass this however the records are ordered.
u64 FileElementCapacity(const CStream& stream, u64 minRecord);

// --- lists read element by element ----------------------------------------------
// Whether a list is sized as its elements are read rather than up front: an
// element that takes more than 4 times its smallest record in memory would
// let a count that the bytes left can only just back cost far more than the
// file holds. Such a list grows a block of kListGrowBlock elements at a time.
inline constexpr u32 kListGrowBlock = 4096;
constexpr bool ListGrowsAsRead(u64 memoryBytes, u64 minRecordBytes) { return memoryBytes > 4 * minRecordBytes; }

// Makes `items` the `count` elements read from the stream, each taking at
// least `minRecord` bytes on disk. A count the bytes left cannot hold
// answers kErrStream before anything is allocated (the vector stays as it
// was); otherwise the vector is emptied and sized, up front or a block at a
// time (ListGrowsAsRead), and readRange(items, first, end) reads elements
// [first, end) of each size into place, answering the index of the first
// element it did not read whole and setting its Result argument to the
// failure that stopped it. A failure ends the read with its code, keeping
// the elements read before it; an allocation failure answers
// kErrOutOfMemory the same way.
template <typename T, typename ReadRange>
Result ReadListBlocks(CStream& stream, std::vector<T>& items, u32 count, u64 minRecord, ReadRange readRange) {
  Result r = stream.CheckAvailable(count, minRecord);
  if (Failed(r)) return r;
  const u32 step = ListGrowsAsRead(sizeof(T), minRecord) ? kListGrowBlock : count;
  items.clear();
  u32 i = 0;
  while (i < count) {
    const u32 end = count - i > step ? i + step : count;
    try {
      items.resize(end);
    } catch (const std::bad_alloc&) {
      items.resize(i);
      return kErrOutOfMemory;
    }
    i = readRange(items, i, end, r);
    if (Failed(r)) {
      items.resize(i);
      return r;
    }
  }
  return kOk;
}

// ReadListBlocks with readOne(T&) reading each element in turn.
template <typename T, typename ReadOne>
Result ReadListElements(CStream& stream, std::vector<T>& items, u32 count, u64 minRecord, ReadOne readOne) {
  return ReadListBlocks(stream, items, count, minRecord, [&readOne](std::vector<T>& list, u32 first, u32 end, Result& r) {
    for (; first < end; ++first) {
      r = readOne(list[first]);
      if (Failed(r)) break;
    }
    return first;
  });
}

inline Result ReadU32Vector(CStream& stream, std::vector<u32>& values) { return ReadPodVector(stream, values); }
inline Result WriteU32Vector(CStream& stream, const std::vector<u32>& values) { return WritePodVector(stream, values); }
inline Result ReadTimeArray(CStream& stream, std::vector<i32>& times) { return ReadPodVector(stream, times); }

// Key times: from version major.minor of the caller's class on they are
// i32 milliseconds; before it they were f32, converted here by truncation
// toward zero by FloatToIntTrunc and then clamped to the key-time range
// (NaN and infinities become kMinKeyTime: the time is finite whatever the
// number, so these are not refused).
Result ReadTimeArrayVersioned(CStream& stream, i32 storedVersion, std::vector<i32>& times, u32 major,
                              u32 minor);
// The float form alone: u32 count, then count f32 times, converted as
// above. A count of 0 leaves the vector unchanged.
Result ReadFloatTimeArray(CStream& stream, std::vector<i32>& times);

// One byte per element, non-zero read as set.
Result ReadBoolVector(CStream& stream, std::vector<bool>& values);
Result WriteBoolVector(CStream& stream, const std::vector<bool>& values);

// --- references -------------------------------------------------------------------
// 8-byte id of the referenced object, 0 for an empty reference.
Result WriteObjectId(CStream& stream, const CBase* object);
// Reads an 8-byte id and queues it on the record; the field stays empty
// until Link resolves it.
Result ReadObjectId(CStream& stream, CStreamLoadRecord& record);
// A 4-byte id, widened with a zero high word.
Result ReadObjectId32(CStream& stream, CStreamLoadRecord& record);

// n, then n ids (8 bytes, or 4 with the 32-bit form); the vector is resized
// to n with empty slots and the ids are queued in order.
template <typename T>
Result ReadReferenceVector(CStream& stream, CStreamLoadRecord& record, std::vector<CPointer<T>>& slots,
                           bool wideIds = true) {
  u32 n = 0;
  Result r = ReadU32(stream, n);
  if (Failed(r) || n == 0) return r;
  r = stream.CheckAvailable(n, wideIds ? 8 : 4);
  if (Failed(r)) return r;
  slots.assign(n, CPointer<T>());
  for (u32 i = 0; i < n; ++i) {
    r = wideIds ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
    if (Failed(r)) return r;
  }
  return kOk;
}
template <typename T>
Result WriteReferenceVector(CStream& stream, const std::vector<CPointer<T>>& slots) {
  Result r = WriteU32(stream, static_cast<u32>(slots.size()));
  for (u32 i = 0; Succeeded(r) && i < slots.size(); ++i) r = WriteObjectId(stream, slots[i].Get());
  return r;
}
inline u32 GetPointerVectorSaveSize(u32 count) { return 4 + 8 * count; }

// --- version pairs -----------------------------------------------------------------
// u32 major, u32 minor of a class part.
Result WriteVersion(CStream& stream, u32 major, u32 minor);
// The pair of a class record.
inline Result WriteVersion(CStream& stream, const ClassRecord& record) {
  return WriteVersion(stream, record.major, record.minor);
}

}  // namespace KT
