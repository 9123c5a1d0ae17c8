// KT::PrefetchBytes: asks the memory system for an object's lines ahead of
// their use.
//
// The per-frame walks go from object to object through pointers, and the
// objects lie far apart (a node, its controllers and their keys are
// separate blocks), so each object's lines would be waited for when it is
// reached. A walk that knows which objects come next asks for them first.
// A prefetch never faults (bytes past an object's end are only asked for)
// and changes no value: it only takes the wait out of the walk.
#pragma once

#include <cstddef>

namespace KT {

// Asks for the line that holds `byte`.
inline void PrefetchLine(const void* byte) { __builtin_prefetch(byte); }

inline void PrefetchBytes(const void* object, std::size_t bytes) {
  const char* p = static_cast<const char*>(object);
  for (std::size_t at = 0; at < bytes; at += 64) PrefetchLine(p + at);
}

}  // namespace KT
