// A controller bound to a fresh object of the class it drives, the fixture
// of every keyed controller test: a test states only its object's own
// values and the controller's keys.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <utility>

#include "objectmodel/pointer.h"
#include "objectmodel/types.h"

namespace KT::test {

template <typename Object, typename Control>
struct BoundControl {
  CPointer<Object> object{new Object()};
  CPointer<Control> control{new Control()};

  // Bound, without keys.
  BoundControl() : BoundControl([](Object&) {}, [](Control&) {}) {}
  // `keys` fills the controller's tracks once it is bound.
  template <std::invocable<Control&> Keys>
  explicit BoundControl(Keys&& keys) : BoundControl([](Object&) {}, std::forward<Keys>(keys)) {}
  // `prepare` sets the object's own values, then the controller is bound
  // (first in the object's chain) and `keys` fills its tracks; at the end
  // the object's Modified flag is clear, so that a test sees only what the
  // controller writes.
  template <std::invocable<Object&> Prepare, std::invocable<Control&> Keys>
  BoundControl(Prepare&& prepare, Keys&& keys) {
    std::forward<Prepare>(prepare)(*object);
    EXPECT_EQ(object->AddControl(control.Get()), kOk);
    std::forward<Keys>(keys)(*control);
    object->SetModified(false);
  }

  // Update, then Apply, at `time`; both must answer kOk.
  void Run(i32 time) const {
    ASSERT_EQ(control->Update(time), kOk);
    ASSERT_EQ(control->Apply(), kOk);
  }
};

// Replaces the keys of `track` (one of a controller's key tracks) by
// `keys`, expecting kOk.
template <typename Track>
void AssignKeys(Track& track, const typename Track::KeyVector& keys) {
  EXPECT_EQ(track.Assign(keys), kOk);
}

}  // namespace KT::test
