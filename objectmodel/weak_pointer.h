// KT::CWeakPointer<T>: a plain (uncounted) reference that reads as empty
// once its target is destroyed.
//
// Controllers, keys and geometry refer to scene objects they read but do
// not own (a look-at's target, a skin's bones, a bone box's bone). The
// caller may remove such a target from the tree and let it go while the
// reference stays; the target then empties every such reference as it is
// destroyed, and the holder behaves as for an unresolved target.
#pragma once

#include "objectmodel/base.h"

namespace KT {

template <typename T>
class CWeakPointer : private CWeakLink {
 public:
  CWeakPointer() noexcept = default;
  CWeakPointer(T* target) noexcept { Set(target); }  // NOLINT: a plain pointer converts
  CWeakPointer(const CWeakPointer& other) noexcept : CWeakLink() { Set(other.Get()); }
  CWeakPointer& operator=(const CWeakPointer& other) noexcept {
    Set(other.Get());
    return *this;
  }
  CWeakPointer& operator=(T* target) noexcept {
    Set(target);
    return *this;
  }

  T* Get() const noexcept { return static_cast<T*>(Typed()); }
  operator T*() const noexcept { return Get(); }  // NOLINT: reads as the pointer it holds
  T* operator->() const noexcept { return Get(); }

 private:
  void Set(T* target) noexcept { Point(target, target); }
};

}  // namespace KT
