#include "objectmodel/pointer_set.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KT {
namespace {

TEST(PointerSetTest, InsertsEachAddressOnceThroughGrowth) {
  // 300 addresses 8 bytes apart take the set through several growths.
  std::vector<double> objects(300);
  CPointerSet set;
  for (const double& o : objects) EXPECT_TRUE(set.Insert(&o));
  EXPECT_EQ(set.Size(), 300u);
  for (const double& o : objects) {
    EXPECT_TRUE(set.Contains(&o));
    EXPECT_FALSE(set.Insert(&o));
  }
  const double outside = 0.0;
  EXPECT_FALSE(set.Contains(&outside));
  EXPECT_EQ(set.Size(), 300u);
}

// Erasing keeps every other entry findable, whatever the order of the
// erasures and however the runs of slots lie: each row erases a part of
// 300 entries (through several growths), then every address is asked for,
// erased ones inserted again.
TEST(PointerSetTest, EraseTakesOutOneEntryAndKeepsTheRestFindable) {
  struct Row {
    const char* name;
    bool (*erased)(std::size_t i);
    bool backwards;
  };
  const Row rows[] = {
      {"every other", [](std::size_t i) { return i % 2 == 0; }, false},
      {"the first half", [](std::size_t i) { return i < 150; }, false},
      {"all, last first", [](std::size_t) { return true; }, true},
      {"every seventh, last first", [](std::size_t i) { return i % 7 == 3; }, true},
      {"none", [](std::size_t) { return false; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<double> objects(300);
    CPointerSet set;
    for (const double& o : objects) set.Insert(&o);
    std::size_t left = objects.size();
    for (std::size_t k = 0; k < objects.size(); ++k) {
      const std::size_t i = row.backwards ? objects.size() - 1 - k : k;
      if (!row.erased(i)) continue;
      EXPECT_TRUE(set.Erase(&objects[i])) << i;
      EXPECT_FALSE(set.Erase(&objects[i])) << i;
      --left;
    }
    EXPECT_EQ(set.Size(), left);
    for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(set.Contains(&objects[i]), !row.erased(i)) << i;
    for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(set.Insert(&objects[i]), row.erased(i)) << i;
    EXPECT_EQ(set.Size(), objects.size());
  }
  CPointerSet empty;
  const double outside = 0.0;
  EXPECT_FALSE(empty.Erase(&outside));
}

TEST(PointerSetTest, ClearForgetsEveryEntryAndTheSetFillsAgain) {
  std::vector<int> objects(100);
  CPointerSet set;
  for (const int& o : objects) set.Insert(&o);
  set.Clear();
  EXPECT_TRUE(set.Empty());
  for (const int& o : objects) EXPECT_FALSE(set.Contains(&o));
  // Every second one again: only those are members.
  for (std::size_t i = 0; i < objects.size(); i += 2) EXPECT_TRUE(set.Insert(&objects[i]));
  for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(set.Contains(&objects[i]), i % 2 == 0) << i;
  EXPECT_EQ(set.Size(), 50u);
}

// Key i (from 0) of keys `stride` bytes apart: an address the set only
// compares, never reads.
const void* KeyAt(std::size_t i, std::uint64_t stride) {
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>((i + 1) * stride));
}

TEST(PointerSetTest, KeysOfAnyStrideSpreadOverTheSlots) {
  // Strides of objects in an array, of objects of one size made one after
  // another (sizes a single multiplication by an odd constant crowds into
  // a few runs of slots), of pages, of large blocks, and of addresses that
  // differ only above bit 35 (their low 36 bits all equal).
  constexpr std::size_t kKeys = 2048;
  // The set is half full at most, so a search looks at a couple of slots
  // on average; an insertion's search may run again when the set grows.
  // Keys crowding a few slots would cost up to kKeys each.
  constexpr std::size_t kProbesPerSearch = 4;
  for (const std::uint64_t stride :
       {std::uint64_t{8}, std::uint64_t{64}, std::uint64_t{336}, std::uint64_t{1008}, std::uint64_t{2016},
        std::uint64_t{2584}, std::uint64_t{4096}, std::uint64_t{7728}, std::uint64_t{1} << 20, std::uint64_t{1} << 36,
        std::uint64_t{1} << 44}) {
    SCOPED_TRACE(stride);
    CPointerSet set;
    for (std::size_t i = 0; i < kKeys; ++i) EXPECT_TRUE(set.Insert(KeyAt(i, stride))) << i;
    EXPECT_EQ(set.Size(), kKeys);
    const std::size_t inserting = set.Probes();
    EXPECT_GE(inserting, kKeys);
    EXPECT_LE(inserting, 2 * kProbesPerSearch * kKeys) << inserting;
    for (std::size_t i = 0; i < kKeys; ++i) {
      EXPECT_TRUE(set.Contains(KeyAt(i, stride))) << i;
      // Keys past the last one inserted, with the same low bits.
      EXPECT_FALSE(set.Contains(KeyAt(kKeys + i, stride))) << i;
    }
    // A second insertion of each key is a lookup that finds it (the search
    // Contains makes, counted).
    for (std::size_t i = 0; i < kKeys; ++i) EXPECT_FALSE(set.Insert(KeyAt(i, stride))) << i;
    const std::size_t lookingUp = set.Probes() - inserting;
    EXPECT_GE(lookingUp, kKeys);
    EXPECT_LE(lookingUp, kProbesPerSearch * kKeys) << lookingUp;
    EXPECT_EQ(set.Size(), kKeys);
  }
}

}  // namespace
}  // namespace KT
