// Room to append, for setters that must change nothing when memory runs
// out: they reserve first (the only step that can throw) and then insert.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace KT {

// Makes room in `values` for `extra` more elements. The capacity grows
// geometrically (at least doubling), so a setter that reserves one more
// element per call appends in amortised constant time; reserving exactly
// size + 1 would copy the whole vector on every call. Throws
// std::bad_alloc; the elements are unchanged either way.
template <typename T>
void ReserveToAppend(std::vector<T>& values, std::size_t extra) {
  const std::size_t needed = values.size() + extra;
  if (needed <= values.capacity()) return;
  values.reserve(std::max(needed, 2 * values.capacity()));
}

}  // namespace KT
