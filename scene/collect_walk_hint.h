// KT::CCollectWalkHint: where the next walk that collects the spatials of a
// subtree is expected to find them, as the last collection of that subtree
// found them.
//
// Collecting the spatials follows a node's child list to its first child,
// then that child's own list to its first child, and so on down a branch:
// each read waits for the one before, and the walk asks for the next lines
// only a visit ahead (objectmodel/prefetch.h), so it waits for memory at
// every level. A subtree collected frame after frame is mostly the same
// tree: the update driver keeps the last frame's list of spatials and the
// child lists its walk read, and lends them here, so that the walk asks
// for the spatials and child lists it will reach several visits ahead.
//
// Those addresses are the last frame's: the spatials and lists may have
// been freed or moved since. The walk reads nothing through them; it only
// asks for lines there, and a request for a line changes nothing, whatever
// lies there now. What the walk collects never depends on the hint. The
// walk records the child lists it reads into the vector lent for them, for
// the next frame.
//
// The walk that updates the world bounds of the same subtree, a moment
// after the collection, meets its spatials and child lists in the same
// order: the driver lends it what the collection has just met, the same
// way (it records nothing).
//
// A hint lives on the stack of the call that made it, on one thread; the
// first tree walk of that thread of the hint's kind from the hint's start
// takes it, and only once.
#pragma once

#include <cstddef>
#include <vector>

namespace KT {

class CSpatial;

class CCollectWalkHint {
 public:
  // The walks that take a hint.
  enum class Walk : unsigned char { kCollectSpatials, kWorldBound };

  // For the collection of `start`'s spatials: `collected` is the list the
  // collection fills; `lastOrder` and `lastChildLists` what the last
  // collection of `start` collected and read (addresses only);
  // `childLists` receives the child lists this one reads. All must outlive
  // the hint.
  CCollectWalkHint(const CSpatial* start, const std::vector<CSpatial*>& collected,
                   const std::vector<CSpatial*>& lastOrder, const std::vector<const void*>& lastChildLists,
                   std::vector<const void*>& childLists) noexcept;
  // For the walk that updates the world bounds of `start`'s subtree:
  // `order` and `childLists` what a collection of it has just collected and
  // read (addresses only). Both must outlive the hint.
  CCollectWalkHint(const CSpatial* start, const std::vector<CSpatial*>& order,
                   const std::vector<const void*>& childLists) noexcept;
  ~CCollectWalkHint();
  CCollectWalkHint(const CCollectWalkHint&) = delete;
  CCollectWalkHint& operator=(const CCollectWalkHint&) = delete;

  // The hint lent for a walk of kind `walk` that starts at `start`, taken:
  // null when this thread's innermost hint is taken already, when there is
  // none, or when it was lent for another start or kind (left for another
  // walk).
  static CCollectWalkHint* Take(const CSpatial* start, Walk walk = Walk::kCollectSpatials) noexcept;

  // The number of spatials collected so far: the place in `LastOrder` of
  // the spatial the walk visits next, when the tree has not changed (a
  // collection's hint only).
  std::size_t Collected() const { return collected_->size(); }
  const std::vector<CSpatial*>& LastOrder() const { return lastOrder_; }
  // Records `list`, the child list the walk reads now, and returns its
  // place among the lists this walk has read (in `LastChildLists`, the
  // place of the list the last walk read at this point; a collection's
  // hint only).
  std::size_t RecordChildList(const void* list) {
    childLists_->push_back(list);
    return childLists_->size() - 1;
  }
  const std::vector<const void*>& LastChildLists() const { return lastChildLists_; }

 private:
  const CSpatial* start_;
  const std::vector<CSpatial*>* collected_;
  const std::vector<CSpatial*>& lastOrder_;
  const std::vector<const void*>& lastChildLists_;
  std::vector<const void*>* childLists_;
  CCollectWalkHint* outer_;
  Walk walk_;
  bool taken_ = false;
};

}  // namespace KT
