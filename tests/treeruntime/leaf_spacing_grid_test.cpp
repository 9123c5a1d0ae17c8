// The spacing test of leaf placement over its grid: the answers of the scan
// over every leaf, at cell edges, at large and non-finite coordinates, for
// box sizes that change and lists that are emptied.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "treeruntime/leaf_spacing_grid.h"

#include "treeruntime/branch.h"

namespace trt {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

SBillboardLeaf LeafAt(float x, float y, float z) {
  SBillboardLeaf leaf;
  leaf.m_vPosition = stVec3(x, y, z);
  return leaf;
}

class LeafSpacingGridTest : public ::testing::Test {
 protected:
  void TearDown() override { grid.Release(); }
  CLeafSpacingGrid grid;
};

TEST_F(LeafSpacingGridTest, AnswersTheBoxTestAtCellEdgesAndAtLargeCoordinates) {
  TreeVector<SBillboardLeaf> placed;
  for (const stVec3& at : {stVec3(0.0f, 0.0f, 0.0f), stVec3(0.149f, 2.0f, 0.0f), stVec3(-0.01f, 4.0f, 0.0f),
                           stVec3(1e7f, 0.0f, 0.0f), stVec3(1.5e9f, 0.0f, 0.0f), stVec3(kNaN, 6.0f, 0.0f),
                           stVec3(kInf, 8.0f, 0.0f)}) {
    placed.push_back(LeafAt(at.x, at.y, at.z));
  }
  const struct {
    const char* what;
    stVec3 p;
    float s;
    bool within;
  } cases[] = {
      {"inside", {0.1f, 0.1f, 0.1f}, 0.15f, true},
      {"on the box's face", {0.15f, 0.0f, 0.0f}, 0.15f, false},
      {"across a cell edge", {0.151f, 2.0f, 0.0f}, 0.15f, true},
      {"across the origin's cell edge", {0.1f, 4.0f, 0.0f}, 0.15f, true},
      {"between the rows", {0.0f, 1.0f, 0.0f}, 0.15f, false},
      // 10,000,000.75 rounds to 10,000,001: the test's own bound.
      {"the rounded bound at 10^7", {1e7f + 1.0f, 0.0f, 0.0f}, 0.75f, false},
      {"at 10^7", {1e7f, 0.0f, 0.0f}, 0.75f, true},
      {"beyond the numbered cells", {1.6e9f, 0.0f, 0.0f}, 0.15f, false},
      {"a NaN leaf", {0.0f, 6.0f, 0.0f}, 0.15f, false},
      {"an infinite leaf", {kInf, 8.0f, 0.0f}, 0.15f, false},
      {"a larger box", {0.5f, 0.5f, 0.0f}, 1.0f, true},
      {"a NaN position", {kNaN, 0.0f, 0.0f}, 0.15f, false},
      {"an infinite box", {100.0f, 100.0f, 100.0f}, kInf, true},
      {"a NaN box", {0.0f, 0.0f, 0.0f}, kNaN, false},
      {"an empty box", {0.0f, 0.0f, 0.0f}, 0.0f, false},
      {"a negative box", {0.0f, 0.0f, 0.0f}, -1.0f, false},
      {"a small box again", {0.1f, 0.1f, 0.1f}, 0.15f, true},
  };
  for (const auto& c : cases) EXPECT_EQ(grid.AnyWithin(placed, c.p, c.s), c.within) << c.what;
}

TEST_F(LeafSpacingGridTest, AnEmptiedOrAnotherListIsIndexedAfresh) {
  TreeVector<SBillboardLeaf> first{LeafAt(0.0f, 0.0f, 0.0f)};
  EXPECT_TRUE(grid.AnyWithin(first, stVec3(0.05f, 0.0f, 0.0f), 0.1f));
  // Emptied (as the branch's list after its leaves), then refilled.
  first.clear();
  EXPECT_FALSE(grid.AnyWithin(first, stVec3(0.05f, 0.0f, 0.0f), 0.1f));
  first.push_back(LeafAt(5.0f, 0.0f, 0.0f));
  EXPECT_FALSE(grid.AnyWithin(first, stVec3(0.05f, 0.0f, 0.0f), 0.1f));
  EXPECT_TRUE(grid.AnyWithin(first, stVec3(5.05f, 0.0f, 0.0f), 0.1f));
  const TreeVector<SBillboardLeaf> second{LeafAt(0.0f, 0.0f, 0.0f)};
  EXPECT_TRUE(grid.AnyWithin(second, stVec3(0.05f, 0.0f, 0.0f), 0.1f));
  EXPECT_FALSE(grid.AnyWithin(second, stVec3(5.05f, 0.0f, 0.0f), 0.1f));
}

TEST_F(LeafSpacingGridTest, GrowingListsAnswerAsTheScanOverEveryLeaf) {
  // Leaves placed one by one, each tested first, as placement does, with
  // box sizes from two leaf maps and positions from a tree's size down to
  // the rounding of large coordinates.
  std::mt19937 random(7);
  for (const float scale : {10.0f, 1e-3f, 3e6f}) {
    TreeVector<SBillboardLeaf> placed;
    std::uniform_real_distribution<float> coordinate(-scale, scale);
    int dropped = 0;
    for (int i = 0; i < 3000; ++i) {
      const stVec3 p(coordinate(random), coordinate(random), coordinate(random) * 0.1f);
      const float s = (i % 3 == 0 ? 0.4f : 0.05f) * scale;
      bool scanned = false;
      for (const SBillboardLeaf& leaf : placed) scanned = scanned || InSpacingBox(leaf.m_vPosition, p, s);
      ASSERT_EQ(grid.AnyWithin(placed, p, s), scanned) << scale << " " << i;
      if (scanned) {
        ++dropped;
      } else {
        placed.push_back(LeafAt(p.x, p.y, p.z));
      }
    }
    EXPECT_GT(dropped, 100) << scale;
    EXPECT_GT(placed.size(), 100u) << scale;
  }
}

TEST_F(LeafSpacingGridTest, EachLeafIndexedOrTestedAndEachCellLookedUpCostsFourUnits) {
  // Ten leaves at the origin, a box of half-edge 1 about it: the grid's
  // cells are 1 wide, the box with its margin reaches cells -2 to 1 on each
  // axis. The ten leaves are indexed (10), the cells are looked up in x, y,
  // z order up to (0, 0, 0) (16 + 16 + 4 + 4 + 3 = 43), whose newest leaf
  // is within the box (1): 54 tests of 4 units, 216.
  TreeVector<SBillboardLeaf> placed;
  for (int i = 0; i < 10; ++i) placed.push_back(LeafAt(0.0f, 0.0f, 0.0f));
  const CComputeWorkScope budget(1000);
  EXPECT_TRUE(grid.AnyWithin(placed, stVec3(0.0f, 0.0f, 0.0f), 1.0f));
  EXPECT_EQ(GetComputeWorkLeft(), 1000u - 216u);
}

}  // namespace
}  // namespace trt
