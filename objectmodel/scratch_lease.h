// KT::CScratchLease<T>: memory kept per thread for a call that runs every
// frame and may run inside itself (an update pass that a node's update runs
// again for its subtree, a clip controller whose child is a clip
// controller).
//
// Each thread keeps a stack of T; a lease takes the next free one for its
// lifetime and gives it back when it ends, however it ends. The stack grows
// to the deepest nesting once and keeps what the calls left in each T (the
// capacity of its vectors), so calls after the first allocate nothing. A
// lease's user empties what it reads before filling it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace KT {

template <typename T>
class CScratchLease {
 public:
  CScratchLease() : stack_(ThreadStack()) {
    if (stack_.used == stack_.scratches.size()) stack_.scratches.push_back(std::make_unique<T>());
    scratch_ = stack_.scratches[stack_.used++].get();
  }
  ~CScratchLease() { --stack_.used; }
  CScratchLease(const CScratchLease&) = delete;
  CScratchLease& operator=(const CScratchLease&) = delete;

  T& operator*() const { return *scratch_; }
  T* operator->() const { return scratch_; }

 private:
  struct Stack {
    std::vector<std::unique_ptr<T>> scratches;
    std::size_t used = 0;
  };
  static Stack& ThreadStack() {
    thread_local Stack stack;
    return stack;
  }

  Stack& stack_;
  T* scratch_ = nullptr;
};

}  // namespace KT
