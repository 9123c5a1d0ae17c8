// KT::CPointerPairSet: a set of (object, object) pairs, for the steps that
// settle a load once it is linked (which node lists which child, which
// container holds which controller). Built once per load that needs it;
// not for walks that run every frame (see CPointerSet).
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_set>
#include <utility>

namespace KT {

struct CPointerPairHash {
  std::size_t operator()(const std::pair<const void*, const void*>& p) const {
    return std::hash<const void*>()(p.first) * 0x9E3779B97F4A7C15ull ^ std::hash<const void*>()(p.second);
  }
};

using CPointerPairSet = std::unordered_set<std::pair<const void*, const void*>, CPointerPairHash>;

}  // namespace KT
