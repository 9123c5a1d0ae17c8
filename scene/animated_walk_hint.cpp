/*
 * Keeps a per-thread stack of hints: each constructor pushes itself over the innermost one and the
 * destructor restores it, so hints must end in reverse order of creation. Take lends only the
 * innermost hint's order, once, when its list begins at the walk's start.
 */
#include "scene/animated_walk_hint.h"

namespace KT {

namespace {

// The innermost hint of this thread (null: none).
constinit thread_local CAnimatedWalkHint* tHint = nullptr;

}  // namespace

CAnimatedWalkHint::CAnimatedWalkHint(const std::vector<CSpatial*>& order,
                                     const std::vector<const CDorun*>* firstControls) noexcept
    : order_(order), firstControls_(firstControls), outer_(tHint) {
  tHint = this;
}

CAnimatedWalkHint::~CAnimatedWalkHint() { tHint = outer_; }

const std::vector<CSpatial*>* CAnimatedWalkHint::Take(const CSpatial* start) noexcept {
  const std::vector<const CDorun*>* firstControls = nullptr;
  return Take(start, firstControls);
}

const std::vector<CSpatial*>* CAnimatedWalkHint::Take(const CSpatial* start,
                                                      const std::vector<const CDorun*>*& firstControls) noexcept {
  firstControls = nullptr;
  CAnimatedWalkHint* const hint = tHint;
  // The emptiness check comes first so front() is read only when the list has an element.
  if (hint == nullptr || hint->taken_ || hint->order_.empty() || hint->order_.front() != start) return nullptr;
  hint->taken_ = true;
  firstControls = hint->firstControls_;
  return &hint->order_;
}

}  // namespace KT
