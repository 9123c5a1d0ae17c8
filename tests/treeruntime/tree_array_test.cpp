#include "treeruntime/tree_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "treeruntime/tree_test_util.h"

namespace trt {
namespace {

using test::InstalledAllocator;

class TreeArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = GetTrackedBytes(); }
  void TearDown() override { EXPECT_EQ(GetTrackedBytes(), before_) << "the test leaked tracked memory"; }
  // The tracked bytes held now beyond those held when the test began.
  std::uint32_t Held() const { return GetTrackedBytes() - before_; }

 private:
  std::uint32_t before_ = 0;
};

TEST_F(TreeArrayTest, AppendsGrowToTwiceTheSizeAndTrackTheCapacity) {
  TreeArray<float> a;
  EXPECT_EQ(a.data(), nullptr);
  std::vector<std::size_t> capacities;
  for (int i = 0; i < 5; ++i) {
    a.push_back(static_cast<float>(i));
    capacities.push_back(a.capacity());
    EXPECT_EQ(Held(), a.capacity() * sizeof(float)) << i;
  }
  EXPECT_EQ(capacities, (std::vector<std::size_t>{1, 2, 4, 4, 8}));
  EXPECT_EQ(a, (TreeArray<float>{0, 1, 2, 3, 4}));

  // Appends of several values grow by the larger of the size and the count.
  struct Case {
    const char* name;
    std::size_t reserved;  // room made before
    std::size_t values;    // values appended first
    std::size_t capacity;  // after a second append of 3
  };
  const Case cases[] = {{"empty", 0, 0, 3}, {"full of 3", 3, 3, 6}, {"full of 1", 1, 1, 4}, {"room left", 8, 5, 8}};
  for (const Case& c : cases) {
    TreeArray<std::int32_t> b;
    b.reserve(c.reserved);
    for (std::size_t i = 0; i < c.values; ++i) b.push_back(7);
    const std::int32_t three[3] = {1, 2, 3};
    b.append(three, 3);
    EXPECT_EQ(b.capacity(), c.capacity) << c.name;
    ASSERT_EQ(b.size(), c.values + 3) << c.name;
    EXPECT_EQ(b.back(), 3) << c.name;
    EXPECT_EQ(b[c.values], 1) << c.name;
  }
}

TEST_F(TreeArrayTest, ReserveResizeClearAndFree) {
  TreeArray<std::uint8_t> a;
  a.reserve(10);
  EXPECT_EQ(a.capacity(), 10u);
  EXPECT_EQ(Held(), 10u);
  a.reserve(4);  // never shrinks
  EXPECT_EQ(a.capacity(), 10u);
  a.resize(3, 9);
  EXPECT_EQ(a, (TreeArray<std::uint8_t>{9, 9, 9}));
  // Beyond the capacity: the size plus the larger of the size and the
  // values added (3 + max(3, 9) = 12).
  a.resize(12, 1);
  EXPECT_EQ(a.capacity(), 12u);
  EXPECT_EQ(a.size(), 12u);
  EXPECT_EQ(a[2], 9);
  EXPECT_EQ(a[3], 1);
  EXPECT_EQ(a[11], 1);
  a.resize(2);
  EXPECT_EQ(a, (TreeArray<std::uint8_t>{9, 9}));
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(Held(), 12u) << "clear keeps the storage";
  FreeVector(a);
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(Held(), 0u);
}

TEST_F(TreeArrayTest, AValueOfTheArrayItselfSurvivesTheGrowthItCauses) {
  // A strip repeats its last index to join the next row.
  TreeArray<std::int32_t> strip{4, 5};
  ASSERT_EQ(strip.size(), strip.capacity());
  strip.push_back(strip.back());
  EXPECT_EQ(strip, (TreeArray<std::int32_t>{4, 5, 5}));
  strip.resize(strip.capacity());
  strip.resize(strip.size() + 1, strip[1]);
  EXPECT_EQ(strip.back(), 5);
}

TEST_F(TreeArrayTest, MovesAndSwapsHandOverTheStorage) {
  TreeArray<float> a{1, 2};
  const float* storage = a.data();
  TreeArray<float> b(std::move(a));
  EXPECT_EQ(b.data(), storage);
  EXPECT_EQ(a.data(), nullptr);
  TreeArray<float> c{3};
  c = std::move(b);
  EXPECT_EQ(c, (TreeArray<float>{1, 2}));
  EXPECT_EQ(Held(), 2 * sizeof(float)) << "the storage c held is given back";
  c.swap(a);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(a.data(), storage);
}

TEST_F(TreeArrayTest, AFailedGrowthThrowsAndLeavesTheArrayAsItWas) {
  TreeArray<float> a{1, 2};
  test::RefusingAllocator refusing;
  {
    InstalledAllocator scope(&refusing);
    EXPECT_THROW(a.push_back(3), BadAllocation);
    const float more[2] = {3, 4};
    EXPECT_THROW(a.append(more, 2), BadAllocation);
    EXPECT_THROW(a.resize(5), BadAllocation);
    EXPECT_THROW(a.reserve(3), BadAllocation);
    // Within the capacity nothing is asked for.
    a.resize(1);
    a.push_back(7);
  }
  EXPECT_EQ(a, (TreeArray<float>{1, 7}));
  EXPECT_EQ(Held(), 2 * sizeof(float));
}

}  // namespace
}  // namespace trt
