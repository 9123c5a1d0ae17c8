// KT::CChainLink: one link of a control or sub-object chain, an object's
// chain head or an element's successor.
//
// It holds its element as a CPointer does and counts on the element the
// chain links that lead to it (CDorun::IsSharedInChains), so a walk along
// chains (CChainWalk) tells an element that two chains share from the rest
// by one comparison, without a search and whatever else holds the element
// (a stream keeps a count on every object it loaded, a container on its
// children). Every change of a chain goes through a link, so the count
// cannot miss one.
#pragma once

#include <utility>

#include "objectmodel/base.h"
#include "objectmodel/pointer.h"

namespace KT {

// The count an element keeps of the chain links that lead to it, changed
// by the links alone (CChainLink). A count that reaches kSaturated stays
// there: the element then counts as shared and in chains for good, which
// costs a shared walk's marks (never a wrong result) and needs a file that
// links one element from that many places. Two bytes, so that it fills
// padding in the elements that keep it.
class CChainLinkCount {
 public:
  static constexpr u16 kSaturated = 0xFFFF;
  u16 Get() const { return count_; }
  void Change(bool add) {
    if (count_ == kSaturated) return;
    add ? ++count_ : --count_;
  }

 private:
  u16 count_ = 0;
};
static_assert(sizeof(CChainLinkCount) == sizeof(u16) && alignof(CChainLinkCount) == alignof(u16),
              "the count takes the place of a u16");

template <typename T>
class CChainLink {
 public:
  CChainLink() = default;
  ~CChainLink() { Release(); }
  CChainLink(const CChainLink&) = delete;
  CChainLink& operator=(const CChainLink&) = delete;

  CChainLink& operator=(T* element) {
    T* const old = held_.Get();
    if (element == old) return *this;
    Count(element, true);
    Count(old, false);
    held_ = element;
    return *this;
  }

  // Lets go of the element (if any); the link becomes empty.
  void Release() {
    Count(held_.Get(), false);
    held_.Release();
  }

  // Moves the element out as a counted reference: the link is empty and
  // no longer leads to it.
  CPointer<T> Take() {
    Count(held_.Get(), false);
    return std::move(held_);
  }

  T* Get() const { return held_.Get(); }
  T* operator->() const { return held_.Get(); }
  explicit operator bool() const { return static_cast<bool>(held_); }

 private:
  static void Count(T* element, bool add) {
    if (element != nullptr) element->chainLinks_.Change(add);
  }

  CPointer<T> held_;
};

// The link forms of the helpers for counted members (base.h, chain.h).
template <typename T, typename U>
Result AssignPointerMember(DisplacedList& displaced, const CChainLink<U>& source, CChainLink<T>& target) {
  if (target) displaced.emplace_back(target.Get());
  target = source.Get();
  return kOk;
}

template <typename T>
CPointer<T> TakeChainLink(CChainLink<T>& link) {
  return link.Take();
}

}  // namespace KT
