/*
 * Tests BitArray, which keeps up to 32 bits in one inline word read through GetInlineWord and
 * keeps longer arrays in heap words read through GetNthBitImpl and IsEmptyImpl. operator[],
 * IsEmpty, Set and SetRun work on either kind, and indices outside the array are ignored when set
 * and read as 0.
 */
#include "platform/host/bit_array.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HostBitArray, UpTo32BitsLiveInTheInlineWord) {
  BitArray bits(6);
  bits.Set(0);
  bits.Set(5);
  bits.Set(6);  // outside: ignored
  EXPECT_TRUE(bits.IsInline());
  // Bits 0 and 5 give 0x21; the ignored bit 6 leaves the word unchanged.
  EXPECT_EQ(bits.GetInlineWord(), 0x21u);
  EXPECT_FALSE(bits.IsEmpty());
  EXPECT_EQ(bits[5], 1);
  EXPECT_EQ(bits[4], 0);
  EXPECT_EQ(bits.GetNthBitImpl(5), 1);

  BitArray full(32);
  full.Set(31);
  EXPECT_TRUE(full.IsInline());
  EXPECT_EQ(full.GetInlineWord(), 0x80000000u);
}

TEST(HostBitArray, LongerArraysAnswerThroughTheImplCalls) {
  BitArray bits(40);
  EXPECT_FALSE(bits.IsInline());
  EXPECT_TRUE(bits.IsEmptyImpl());
  bits.Set(39);
  // A 40-bit array keeps nothing in the inline word.
  EXPECT_EQ(bits.GetInlineWord(), 0u);
  EXPECT_FALSE(bits.IsEmptyImpl());
  EXPECT_EQ(bits.GetNthBitImpl(39), 1);
  EXPECT_EQ(bits.GetNthBitImpl(38), 0);
  // Index 40 and index -1 both lie outside the array and read 0.
  EXPECT_EQ(bits.GetNthBitImpl(40), 0);
  EXPECT_EQ(bits[-1], 0);
  bits.Set(39, false);
  EXPECT_TRUE(bits.IsEmpty());
}

// A run sets exactly its bits, whichever words it starts and ends in; what
// lies outside the array is ignored.
TEST(HostBitArray, RunsSetTheirBitsAWordAtATime) {
  // Gives the array size and the run's first and last bits, with the number of bits that must end
  // up set.
  struct Case {
    const char* what;
    int size;
    long long first;
    long long last;
    int count;
    std::vector<int> set;  // some of the bits set
  };
  const std::vector<Case> cases = {
      {"inside the inline word", 32, 3, 5, 3, {3, 4, 5}},
      {"the whole inline word", 32, 0, 31, 32, {0, 31}},
      {"one bit", 40, 7, 7, 1, {7}},
      {"inside one heap word", 70, 33, 35, 3, {33, 34, 35}},
      {"across a word edge", 70, 30, 33, 4, {30, 31, 32, 33}},
      {"from a word's first bit to the next word's last", 96, 32, 95, 64, {32, 63, 64, 95}},
      {"over three words", 96, 31, 64, 34, {31, 32, 63, 64}},
      {"cut at both ends of the array", 40, -5, 100, 40, {0, 39}},
      {"wholly past the end", 40, 40, 50, 0, {}},
      {"backwards", 40, 9, 8, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitArray runs(c.size);
    runs.SetRun(c.first, c.last);
    BitArray single(c.size);
    // Builds the reference one bit at a time; Set ignores out-of-range bits, so cut runs match as
    // well.
    for (long long b = c.first; b <= c.last; ++b) single.Set(static_cast<int>(b));
    int count = 0;
    for (int b = 0; b < c.size; ++b) {
      EXPECT_EQ(runs[b], single[b]) << "bit " << b;
      count += runs[b];
    }
    // For example, -5..100 on 40 bits sets all 40, and a backwards run sets none.
    EXPECT_EQ(count, c.count);
    for (const int b : c.set) EXPECT_EQ(runs[b], 1) << "bit " << b;
  }
  BitArray full(32);
  full.SetRun(0, 31);
  EXPECT_EQ(full.GetInlineWord(), 0xFFFFFFFFu);
  BitArray edge(64);
  // Bits 31 and 32 sit on each side of a word edge, and their neighbours must stay clear.
  edge.SetRun(31, 32);
  EXPECT_EQ(edge.GetNthBitImpl(30), 0);
  EXPECT_EQ(edge.GetNthBitImpl(31), 1);
  EXPECT_EQ(edge.GetNthBitImpl(32), 1);
  EXPECT_EQ(edge.GetNthBitImpl(33), 0);
}

}  // namespace
