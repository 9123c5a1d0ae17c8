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
// The walk reads nothing through the list: between the collection and the
// walk, the passes run controllers and a caller's view, which may take a
// spatial out of the tree and free it, and the list still names it. The
// first controllers to ask for are lent beside the list instead, read while
// every spatial of it was known to be alive (the transform pass's first
// loop over the list); the walk only asks for lines at those addresses, and
// a request for a line changes nothing, whatever now lies there.
//
// The hint steers prefetches only: a walk that meets another spatial than
// the one the list names next stops following it, and nothing the walk
// collects depends on it. A hint lives on the stack of the call that made
// it, on one thread; the first tree walk of that thread that collects the
// animated objects of the list's first spatial takes it, and only once.
#pragma once

#include <vector>

namespace KT {

class CDorun;
class CSpatial;

class CAnimatedWalkHint {
 public:
  // `order` (and `firstControls`, each spatial's first controller in the
  // same places, or null: none lent) must outlive the hint. The walk only
  // compares the spatials with those it visits and asks for lines at their
  // addresses and at the controllers', so they may be freed meanwhile.
  explicit CAnimatedWalkHint(const std::vector<CSpatial*>& order,
                             const std::vector<const CDorun*>* firstControls = nullptr) noexcept;
  ~CAnimatedWalkHint();
  CAnimatedWalkHint(const CAnimatedWalkHint&) = delete;
  CAnimatedWalkHint& operator=(const CAnimatedWalkHint&) = delete;

  // The order lent for a walk that starts at `start`, taken: null when
  // this thread's innermost hint is taken already, when there is none, or
  // when its list does not begin with `start` (left for another walk).
  static const std::vector<CSpatial*>* Take(const CSpatial* start) noexcept;
  // The same, `firstControls` receiving the controllers lent with the order
  // taken (null when none were, or when nothing is taken).
  static const std::vector<CSpatial*>* Take(const CSpatial* start,
                                            const std::vector<const CDorun*>*& firstControls) noexcept;

 private:
  const std::vector<CSpatial*>& order_;
  const std::vector<const CDorun*>* firstControls_;
  CAnimatedWalkHint* outer_;
  bool taken_ = false;
};

}  // namespace KT
