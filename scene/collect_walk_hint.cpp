/*
 * Keeps a per-thread chain of hints. Each constructor puts its hint over the thread's innermost
 * one and remembers that one, and the destructor restores it, so hints on one thread must end in
 * the reverse order they were made. Take hands the innermost hint, once, to the walk it matches.
 */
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
      collected_(&collected),
      lastOrder_(lastOrder),
      lastChildLists_(lastChildLists),
      childLists_(&childLists),
      outer_(tHint),
      walk_(Walk::kCollectSpatials) {
  // From here on, walks on this thread see this hint and no hint made before it, until it is
  // destroyed.
  tHint = this;
}

CCollectWalkHint::CCollectWalkHint(const CSpatial* start, const std::vector<CSpatial*>& order,
                                   const std::vector<const void*>& childLists) noexcept
    : start_(start),
      collected_(nullptr),
      lastOrder_(order),
      lastChildLists_(childLists),
      childLists_(nullptr),
      outer_(tHint),
      walk_(Walk::kWorldBound) {
  tHint = this;
}

CCollectWalkHint::~CCollectWalkHint() { tHint = outer_; }

// Only the innermost hint is examined, so a hint covered by one that does not match is never
// reached. A hint stays taken until it is destroyed.
CCollectWalkHint* CCollectWalkHint::Take(const CSpatial* start, Walk walk) noexcept {
  CCollectWalkHint* const hint = tHint;
  if (hint == nullptr || hint->taken_ || start == nullptr || hint->start_ != start || hint->walk_ != walk) {
    return nullptr;
  }
  hint->taken_ = true;
  return hint;
}

}  // namespace KT
