#include "controllers/core/clip_child_selection.h"

#include <algorithm>
#include <new>
#include <utility>

namespace KT {

Result CClipsByChild::Build(const std::vector<CClipKey>& clips, u32 childCount) {
  clips_ = nullptr;
  childCount_ = 0;
  first_.clear();
  positions_.clear();
  unbound_.clear();
  try {
    // Counted per child first, then placed: one pass each over the list.
    std::vector<u32> first(static_cast<std::size_t>(childCount) + 1, 0);
    std::vector<u32> unbound;
    for (u32 p = 0; p < clips.size(); ++p) {
      const i32 id = clips[p].ClipID;
      if (id >= 0 && static_cast<u32>(id) < childCount) {
        ++first[static_cast<std::size_t>(id) + 1];
      } else {
        unbound.push_back(p);
      }
    }
    for (std::size_t c = 0; c < childCount; ++c) first[c + 1] += first[c];
    std::vector<u32> positions(first[childCount]);
    std::vector<u32> next(first.begin(), first.end() - 1);
    for (u32 p = 0; p < clips.size(); ++p) {
      const i32 id = clips[p].ClipID;
      if (id >= 0 && static_cast<u32>(id) < childCount) positions[next[static_cast<std::size_t>(id)]++] = p;
    }
    first_ = std::move(first);
    positions_ = std::move(positions);
    unbound_ = std::move(unbound);
  } catch (const std::bad_alloc&) {
    first_.clear();
    positions_.clear();
    unbound_.clear();
    return kErrOutOfMemory;
  }
  clips_ = &clips;
  childCount_ = childCount;
  return kOk;
}

Result CClipsByChild::Select(const std::vector<u32>& kept, ClipChildSelection& out) const {
  for (std::size_t j = 0; j < kept.size(); ++j) {
    if (kept[j] >= childCount_ || (j > 0 && kept[j] <= kept[j - 1])) return kErrInvalidArg;
  }
  // Without a built index no child is below the count and nothing is
  // listed, so the list is read only where an index names a position.
  const i64 removed = static_cast<i64>(childCount_) - static_cast<i64>(kept.size());
  try {
    // (position in the list, the ClipID it takes), put in list order.
    std::vector<std::pair<u32, i32>> picked;
    for (std::size_t j = 0; j < kept.size(); ++j) {
      const u32 child = kept[j];
      for (u32 k = first_[child]; k < first_[child + 1]; ++k) picked.emplace_back(positions_[k], static_cast<i32>(j));
    }
    for (const u32 p : unbound_) {
      const i32 id = (*clips_)[p].ClipID;
      picked.emplace_back(p, id < 0 ? id : static_cast<i32>(id - removed));
    }
    std::sort(picked.begin(), picked.end());
    out.children = kept;
    out.clips.clear();
    out.clips.reserve(picked.size());
    for (const auto& [position, id] : picked) {
      out.clips.push_back((*clips_)[position]);
      out.clips.back().ClipID = id;
    }
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

}  // namespace KT
