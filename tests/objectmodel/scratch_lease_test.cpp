#include "objectmodel/scratch_lease.h"

#include <gtest/gtest.h>

#include <vector>

namespace KT {
namespace {

struct LeaseTestScratch {
  std::vector<int> values;
};

TEST(ScratchLeaseTest, NestedLeasesTakeTheirOwnScratchAndLaterOnesTheSameAgain) {
  LeaseTestScratch* outer = nullptr;
  LeaseTestScratch* inner = nullptr;
  {
    const CScratchLease<LeaseTestScratch> first;
    first->values.assign(40, 1);
    outer = &*first;
    const CScratchLease<LeaseTestScratch> nested;
    inner = &*nested;
    EXPECT_NE(inner, outer);
  }
  // Given back in order: the next leases find the same scratch, with the
  // memory the first calls left in it.
  const CScratchLease<LeaseTestScratch> again;
  EXPECT_EQ(&*again, outer);
  EXPECT_GE(again->values.capacity(), 40u);
  const CScratchLease<LeaseTestScratch> nestedAgain;
  EXPECT_EQ(&*nestedAgain, inner);
}

}  // namespace
}  // namespace KT
