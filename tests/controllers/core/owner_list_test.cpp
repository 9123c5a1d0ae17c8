// A controller's owner list: owners kept once each and in the order they
// were listed, through removals in any order, short lists and long ones
// (which keep a table of places), and a constant cost per removal.
#include "controllers/core/owner_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/core/test_classes.h"

namespace KT {
namespace {

using test::CTestControl;

class OwnerListTest : public ::testing::Test {
 protected:
  // `count` controllers to list; the list never reads them.
  void Make(u32 count) {
    controls_.clear();
    for (u32 i = 0; i < count; ++i) controls_.emplace_back(new CTestControl());
  }
  CControl* At(u32 i) const { return controls_[i].Get(); }
  std::vector<CControl*> Of(const std::vector<u32>& indices) const {
    std::vector<CControl*> out;
    for (const u32 i : indices) out.push_back(At(i));
    return out;
  }

 private:
  std::vector<CPointer<CTestControl>> controls_;
};

TEST_F(OwnerListTest, KeepsTheOrderThroughRemovals) {
  struct Case {
    std::string name;
    u32 count;
    std::vector<u32> removed;  // in this order
    std::vector<u32> left;     // what stays, in order
  };
  const std::vector<Case> cases = {
      {"short, middle first", 5, {2, 0}, {1, 3, 4}},
      {"short, all", 3, {2, 0, 1}, {}},
      // Past kIndexFrom (8): holes, closed when the list is read or when
      // they outnumber the owners.
      {"long, a few", 12, {11, 0, 5}, {1, 2, 3, 4, 6, 7, 8, 9, 10}},
      {"long, most, first first", 12, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11}},
      {"long, most, last first", 12, {11, 10, 9, 8, 7, 6, 5, 4, 3}, {0, 1, 2}},
      {"long, every other", 12, {0, 2, 4, 6, 8, 10}, {1, 3, 5, 7, 9, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.count);
    COwnerList list;
    for (u32 i = 0; i < c.count; ++i) EXPECT_TRUE(list.Add(At(i)));
    unsigned long long work = 0;
    for (const u32 i : c.removed) {
      EXPECT_TRUE(list.Remove(At(i), work));
      EXPECT_FALSE(list.Contains(At(i)));
      EXPECT_FALSE(list.Remove(At(i), work));
    }
    EXPECT_EQ(list.Size(), c.left.size());
    EXPECT_EQ(list.Empty(), c.left.empty());
    EXPECT_EQ(list.Entries(), Of(c.left));
    for (const u32 i : c.left) EXPECT_TRUE(list.Contains(At(i)));
  }
}

TEST_F(OwnerListTest, RefusesARepeatAndListsAgainAtTheEnd) {
  for (const u32 count : {4u, 20u}) {
    SCOPED_TRACE(count);
    Make(count);
    COwnerList list;
    for (u32 i = 0; i < count; ++i) list.AddNotListed(At(i));
    EXPECT_FALSE(list.Add(At(0)));
    EXPECT_FALSE(list.Add(At(count - 1)));
    unsigned long long work = 0;
    ASSERT_TRUE(list.Remove(At(1), work));
    // Removed, then listed again: at the end, once.
    EXPECT_TRUE(list.Add(At(1)));
    EXPECT_FALSE(list.Add(At(1)));
    EXPECT_EQ(list.Entries().size(), count);
    EXPECT_EQ(list.Entries()[1], At(2));
    EXPECT_EQ(list.Entries().back(), At(1));
    ASSERT_TRUE(list.Remove(At(1), work));
    EXPECT_EQ(list.Entries().back(), At(count - 1));
  }
}

TEST_F(OwnerListTest, CopiesKeepAndDropTheirOwnEntries) {
  Make(12);
  COwnerList list;
  for (u32 i = 0; i < 12; ++i) list.AddNotListed(At(i));
  unsigned long long work = 0;
  ASSERT_TRUE(list.Remove(At(3), work));
  COwnerList copy(list);
  EXPECT_EQ(copy.Entries(), list.Entries());
  ASSERT_TRUE(copy.Remove(At(4), work));
  EXPECT_TRUE(list.Contains(At(4)));
  list.KeepIf([&](const CControl* owner) { return owner == At(0) || owner == At(11); });
  EXPECT_EQ(list.Entries(), Of({0, 11}));
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_TRUE(list.Entries().empty());
}

// Every removal costs a constant whatever the order: 4,000 owners removed
// first listed first (an erase at the front would move the rest each time)
// or from the middle out look at about one entry each and move fewer than
// two in all for each.
TEST_F(OwnerListTest, RemovalsCostAConstantInAnyOrder) {
  constexpr u32 kCount = 4000;
  Make(kCount);
  std::vector<u32> middleOut;
  for (u32 d = 0; d < kCount / 2; ++d) {
    middleOut.push_back(kCount / 2 - 1 - d);
    middleOut.push_back(kCount / 2 + d);
  }
  std::vector<u32> firstFirst;
  for (u32 i = 0; i < kCount; ++i) firstFirst.push_back(i);
  for (const auto* order : {&firstFirst, &middleOut}) {
    COwnerList list;
    for (u32 i = 0; i < kCount; ++i) list.AddNotListed(At(i));
    unsigned long long work = 0;
    for (const u32 i : *order) ASSERT_TRUE(list.Remove(At(i), work));
    EXPECT_TRUE(list.Empty());
    EXPECT_LE(work, 3ull * kCount);
  }
}

}  // namespace
}  // namespace KT
