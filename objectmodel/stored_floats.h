// Which 4-byte words of a stored element type hold f32 numbers, so that the
// stream's writers can refuse a number that is not finite wherever they
// write one (CStream::SetRefuseNonFinite), not only where a class describes
// its members.
//
// StoredFloatWords<T>::kMask has bit i set when word i of T is an f32. An
// f32 is one word; integers, enums and bytes have none. A record struct
// written as raw bytes states its own words with a member
//   static constexpr u64 kStoredFloatWords = ...;
// (a static member changes nothing in its layout), and the math types of
// the object model are made of f32 only. A packed record whose f32 do not
// lie on 4-byte words (an older record with byte fields between them, at
// most 64 bytes) states the bytes its f32 start at instead:
//   static constexpr u64 kStoredFloatBytes = ...;
// and kUnit is then 1: bit i of kMask is an f32 at byte i. Any other class type stops the
// build where it is written: a struct whose floats the check could not see
// is never stored unchecked.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "objectmodel/color.h"
#include "objectmodel/matrix3.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/quaternion.h"
#include "objectmodel/types.h"
#include "objectmodel/vector.h"

namespace KT {

// Every word of T an f32 (T at most 64 words).
template <typename T>
constexpr u64 AllFloatWords() {
  static_assert(sizeof(T) % sizeof(f32) == 0 && sizeof(T) / sizeof(f32) <= 64, "a packed block of f32");
  constexpr u64 words = sizeof(T) / sizeof(f32);
  return words == 64 ? ~0ull : (1ull << words) - 1;
}

template <typename T>
concept DeclaresStoredFloatWords = requires { T::kStoredFloatWords; };
template <typename T>
concept DeclaresStoredFloatBytes = requires { T::kStoredFloatBytes; };

template <typename T, typename = void>
struct StoredFloatWords {
  static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T> || DeclaresStoredFloatWords<T> ||
                    DeclaresStoredFloatBytes<T>,
                "declare which words of this stored type are f32 (kStoredFloatWords)");
  static_assert(!std::is_same_v<T, double> && !std::is_same_v<T, long double>, "doubles are not stored");
  // Bytes per bit of kMask: 4 (words), or 1 for kStoredFloatBytes.
  static constexpr std::size_t kUnit = DeclaresStoredFloatBytes<T> ? 1 : sizeof(f32);
  static constexpr u64 kMask = [] {
    if constexpr (DeclaresStoredFloatBytes<T>) {
      static_assert(sizeof(T) <= 64, "a packed record of at most 64 bytes");
      return static_cast<u64>(T::kStoredFloatBytes);
    } else if constexpr (DeclaresStoredFloatWords<T>) {
      return static_cast<u64>(T::kStoredFloatWords);
    } else {
      return std::is_same_v<T, f32> ? 1ull : 0ull;
    }
  }();
  static_assert(kUnit == sizeof(f32) || sizeof(T) < 4 || (kMask >> (sizeof(T) - 3)) == 0,
                "the f32 lie within the type");
  static_assert(kUnit == 1 || sizeof(T) >= 64 * sizeof(f32) || (kMask >> (sizeof(T) / sizeof(f32))) == 0,
                "the f32 words lie within the type");
};

// The math types: packed blocks of f32.
template <typename T>
struct AllFloatStoredWords {
  static constexpr std::size_t kUnit = sizeof(f32);
  static constexpr u64 kMask = AllFloatWords<T>();
};
template <>
struct StoredFloatWords<CVector2> : AllFloatStoredWords<CVector2> {};
template <>
struct StoredFloatWords<CVector3<float>> : AllFloatStoredWords<CVector3<float>> {};
template <>
struct StoredFloatWords<CColor> : AllFloatStoredWords<CColor> {};
template <>
struct StoredFloatWords<CQuaternion> : AllFloatStoredWords<CQuaternion> {};
template <>
struct StoredFloatWords<CMatrix3> : AllFloatStoredWords<CMatrix3> {};
template <>
struct StoredFloatWords<CMatrix4> : AllFloatStoredWords<CMatrix4> {};

// An array repeats its element's words.
template <typename E, std::size_t N>
struct StoredFloatWords<std::array<E, N>> {
  static_assert(StoredFloatWords<E>::kUnit == sizeof(f32), "arrays of records with f32 on words");
  static constexpr std::size_t kUnit = sizeof(f32);
  static constexpr u64 kMask = [] {
    constexpr u64 element = StoredFloatWords<E>::kMask;
    if constexpr (element == 0) {
      return 0ull;
    } else {
      static_assert(sizeof(E) % sizeof(f32) == 0 && N * (sizeof(E) / sizeof(f32)) <= 64, "at most 64 words");
      u64 mask = 0;
      for (std::size_t i = 0; i < N; ++i) mask |= element << (i * (sizeof(E) / sizeof(f32)));
      return mask;
    }
  }();
};

// A number that is not finite: every exponent bit set (an infinity or a
// NaN), tested on the bits so that no floating-point operation runs.
inline bool IsNonFiniteBits(u32 bits) { return (bits & 0x7F800000u) == 0x7F800000u; }

}  // namespace KT
