// KT::CAnimatedWalkHint: the order in which the next walk that collects
// animated objects is expected to meet the spatials of a subtree.
//
// Collecting the animated objects reads the first controller of every
// spatial's chain, a block of its own. The tree walk alone knows only the
// next one or two spatials it will visit, too few to ask for those blocks
// in time (objectmodel/prefetch.h). The update driver has just collected
// the same subtree's spatials in the order the walk visits them, and lends
// that list here, so that the walk asks for each controller several
// spatials ahead.
//
// The hint steers prefetches only: a walk that meets another spatial than
// the one the list names next stops following it, and nothing the walk
// collects depends on it. A hint lives on the stack of the call that made
// it, on one thread; the first tree walk of that thread that collects the
// animated objects of the list's first spatial takes it, and only once.
#pragma once

#include <vector>

namespace KT {

class CSpatial;

class CAnimatedWalkHint {
 public:
  // `order` must outlive the hint, and its spatials must stay alive while
  // the hint lives: the walk that takes it reads those ahead of its visits.
  explicit CAnimatedWalkHint(const std::vector<CSpatial*>& order) noexcept;
  ~CAnimatedWalkHint();
  CAnimatedWalkHint(const CAnimatedWalkHint&) = delete;
  CAnimatedWalkHint& operator=(const CAnimatedWalkHint&) = delete;

  // The order lent for a walk that starts at `start`, taken: null when
  // this thread's innermost hint is taken already, when there is none, or
  // when its list does not begin with `start` (left for another walk).
  static const std::vector<CSpatial*>* Take(const CSpatial* start) noexcept;

 private:
  const std::vector<CSpatial*>& order_;
  CAnimatedWalkHint* outer_;
  bool taken_ = false;
};

}  // namespace KT
