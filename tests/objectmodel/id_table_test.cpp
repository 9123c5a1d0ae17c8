// The stream's id table: ids in ascending order go to the sorted array,
// others to the hashed part; both answer lookups and duplicates alike, and
// the walk comes out in ascending id order.
#include "objectmodel/id_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "objectmodel/large_block.h"

namespace KT {
namespace {

TEST(IdTableTest, AnswersInsertsLookupsAndOrderForEveryArrivalOrder) {
  struct Case {
    const char* name;
    std::vector<u64> ids;
  };
  const Case cases[] = {
      {"ascending", {1, 2, 3, 10, 11}},
      {"descending", {11, 10, 3, 2, 1}},
      {"mixed", {10, 2, 11, 1, 3}},
      {"gaps and large ids", {5, 0xFFFFFFFFFFFFFFFFull, 7, 0x8000000000000000ull, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CIdTable<int> table;
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_TRUE(table.Insert(c.ids[i], static_cast<int>(i)));
    }
    // Every id a second time is refused and keeps its first value.
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_FALSE(table.Insert(c.ids[i], -1));
      const int* value = table.Find(c.ids[i]);
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, static_cast<int>(i));
    }
    EXPECT_EQ(table.Size(), c.ids.size());
    EXPECT_EQ(table.Find(4), nullptr);
    EXPECT_EQ(table.Find(0), nullptr);
    std::vector<u64> walked;
    table.ForEachAscending([&](u64 id, int value) {
      walked.push_back(id);
      EXPECT_EQ(c.ids[static_cast<std::size_t>(value)], id);
    });
    std::vector<u64> sorted = c.ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(walked, sorted);

    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.Find(c.ids[0]), nullptr);
    EXPECT_TRUE(table.Insert(c.ids[0], 9));
  }
}

TEST(IdTableTest, KeepsEveryEntryWhileItsArraysGrowAndAfterAClear) {
  // Ascending runs fill the sorted array through several growths; every
  // tenth id arrives late and goes to the hashed part.
  CIdTable<u32> table;
  constexpr u32 kCount = 20000;
  for (int round = 0; round < 2; ++round) {
    for (u32 i = 1; i <= kCount; ++i) {
      if (i % 10 != 0) {
        EXPECT_TRUE(table.Insert(u64{i} * 3, i));
      }
    }
    for (u32 i = 10; i <= kCount; i += 10) EXPECT_TRUE(table.Insert(u64{i} * 3, i));
    EXPECT_EQ(table.Size(), kCount);
    for (u32 i = 1; i <= kCount; ++i) {
      const u32* value = table.Find(u64{i} * 3);
      ASSERT_NE(value, nullptr) << i;
      EXPECT_EQ(*value, i);
      EXPECT_EQ(table.Find(u64{i} * 3 + 1), nullptr);
    }
    u64 previous = 0;
    u32 walked = 0;
    table.ForEachAscending([&](u64 id, u32 value) {
      EXPECT_GT(id, previous);
      EXPECT_EQ(id, u64{value} * 3);
      previous = id;
      ++walked;
    });
    EXPECT_EQ(walked, kCount);
    table.Clear();
    EXPECT_EQ(table.Find(3), nullptr);
  }
}

TEST(IdTableTest, ReservedRoomTakesTheExpectedEntriesInOneBlock) {
  CIdTable<u32> table;
  for (u32 i = 1; i <= 300; ++i) ASSERT_TRUE(table.Insert(i, i));
  ASSERT_TRUE(table.Reserve(10000));
  // 9,700 more ascending ids fill the block reserved; one more grows it.
  const unsigned long long before = ThreadBlockAllocationCount();
  for (u32 i = 301; i <= 10000; ++i) ASSERT_TRUE(table.Insert(i, i));
  EXPECT_EQ(ThreadBlockAllocationCount() - before, 0u);
  ASSERT_TRUE(table.Insert(10001, 10001));
  EXPECT_EQ(ThreadBlockAllocationCount() - before, 1u);
  // A smaller reservation changes nothing; the entries stay.
  EXPECT_TRUE(table.Reserve(5));
  EXPECT_EQ(table.Size(), 10001u);
  for (u32 i = 1; i <= 10001; ++i) {
    const u32* value = table.Find(i);
    ASSERT_NE(value, nullptr) << i;
    EXPECT_EQ(*value, i);
  }
}

}  // namespace
}  // namespace KT
