#include "scene/collect_walk_hint.h"

namespace KT {

namespace {

// The innermost hint of this thread (null: none).
constinit thread_local CCollectWalkHint* tHint = nullptr;

}  // namespace

CCollectWalkHint::CCollectWalkHint(const CSpatial* start, const std::vector<CSpatial*>& collected,
                                   const std::vector<CSpatial*>& lastOrder,
                                   const std::vector<const void*>& lastChildLists,
                                   std::vector<const void*>& childLists) noexcept
    : start_(start),
      collected_(collected),
      lastOrder_(lastOrder),
      lastChildLists_(lastChildLists),
      childLists_(childLists),
      outer_(tHint) {
  tHint = this;
}

CCollectWalkHint::~CCollectWalkHint() { tHint = outer_; }

CCollectWalkHint* CCollectWalkHint::Take(const CSpatial* start) noexcept {
  CCollectWalkHint* const hint = tHint;
  if (hint == nullptr || hint->taken_ || start == nullptr || hint->start_ != start) return nullptr;
  hint->taken_ = true;
  return hint;
}

}  // namespace KT
