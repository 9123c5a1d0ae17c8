/*
 * Tests the key searches over sorted time tracks and the binary key-list record. FindKeyInterval
 * is checked against fixed tables, against WalkInterval (a plain key-by-key reference walk) over
 * random playback, and on unsorted tracks whose answers must stay in bounds. The cache index is
 * passed by reference, so each search's position carries into the next call. FindKeyFloor and
 * FindKeyFloorClamped find the key at or before a time, starting from a hint. FindTimeIndex and
 * FindKeyIndex give insertion positions. WriteKeyList, ReadKeyList and GetKeyVectorSaveSize are
 * checked for byte layout, size, and refusal of short or oversized input.
 */
#include "controllers/core/key_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "objectmodel/byte_writer.h"
#include "objectmodel/memory_io.h"

namespace KT {
namespace {

using KeySearchBytes = std::vector<u8>;
using test::ByteWriter;

// Three strictly increasing key times shared by the tables. Each row is run both over these plain
// i32 times and over CTimeKey objects built from them.
const std::vector<i32> kTimes = {0, 100, 200};

// Builds one CTimeKey per time, in the given order, so the key-vector overloads can be run on the
// same times as the time-vector ones.
std::vector<CTimeKey> TimeKeys(const std::vector<i32>& times) {
  std::vector<CTimeKey> keys;
  for (const i32 t : times) keys.emplace_back(t);
  return keys;
}

// --- interval search --------------------------------------------------------------

struct IntervalCase {
  // Cache index handed to the search. Values at or past the track size are accepted as input: rows
  // with 3 and 0xFFFFFFFF behave as if the cache were 0.
  u32 cacheIn;
  i32 t;
  // Expected result code as WalkInterval numbers it: 1 before the first key, 2 after walking
  // backward, 3 on a key, 4 after walking forward, 5 after the last key.
  i32 code;
  u32 prev, next;
  f32 fraction;
  // Cache index the search must leave behind; this is where the key-vector and time-vector forms
  // differ.
  u32 cacheOut;
};

// Compares one search's outputs with a row. The trace names the row by its input cache and time,
// since rows carry no other label, and the fraction is compared with a float tolerance.
void CheckInterval(const IntervalCase& c, i32 code, u32 prev, u32 next, f32 fraction, u32 cache) {
  SCOPED_TRACE(::testing::Message() << "cache " << c.cacheIn << " t " << c.t);
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(prev, c.prev);
  EXPECT_EQ(next, c.next);
  EXPECT_FLOAT_EQ(fraction, c.fraction);
  EXPECT_EQ(cache, c.cacheOut);
}

// Keys at 0, 100, 200. The two forms differ only after forward walks.
const IntervalCase kKeyVectorCases[] = {
    {0, -1, 1, 0, 0, 0.0f, 0},      {2, -50, 1, 0, 0, 0.0f, 0},
    {0, 201, 5, 2, 2, 0.0f, 2},     {0, 150, 4, 1, 2, 0.5f, 2},
    {2, 50, 2, 0, 1, 0.5f, 0},      {0, 200, 3, 2, 2, 0.0f, 2},
    {1, 100, 3, 1, 1, 0.0f, 1},     {0, 100, 4, 1, 2, 0.0f, 2},
    {2, 100, 2, 1, 2, 0.0f, 1},     {3, 50, 4, 0, 1, 0.5f, 1},
    {0xFFFFFFFFu, 0, 3, 0, 0, 0.0f, 0}, {1, 25, 2, 0, 1, 0.25f, 0},
    {0, 0, 3, 0, 0, 0.0f, 0},       {2, 200, 3, 2, 2, 0.0f, 2},
    {0, 199, 4, 1, 2, 0.99f, 2},
};

// Same inputs as kKeyVectorCases. After a forward walk, the time-vector form caches the earlier
// key and always answers 4. The key form caches the later key and answers 3 when the walk ends on
// the last key. For {0, 100} the walk passes key 1 and stops because 200 > 100, giving prev 1,
// next 2 and fraction (100-100)/100 = 0; the cache is 1 here but 2 above. For {0, 200} the answer
// is 4 here but 3 above.
const IntervalCase kTimeVectorCases[] = {
    {0, -1, 1, 0, 0, 0.0f, 0},      {2, -50, 1, 0, 0, 0.0f, 0},
    {0, 201, 5, 2, 2, 0.0f, 2},     {0, 150, 4, 1, 2, 0.5f, 1},
    {2, 50, 2, 0, 1, 0.5f, 0},      {0, 200, 4, 2, 2, 0.0f, 2},
    {1, 100, 3, 1, 1, 0.0f, 1},     {0, 100, 4, 1, 2, 0.0f, 1},
    {2, 100, 2, 1, 2, 0.0f, 1},     {3, 50, 4, 0, 1, 0.5f, 0},
    {0xFFFFFFFFu, 0, 3, 0, 0, 0.0f, 0}, {1, 25, 2, 0, 1, 0.25f, 0},
    {0, 0, 3, 0, 0, 0.0f, 0},       {2, 200, 3, 2, 2, 0.0f, 2},
    {0, 199, 4, 1, 2, 0.99f, 1},
};

// Each row gets a fresh cache plus prev and next of 99 and a fraction of -1, so a search that
// forgets to write an output fails the row. Row {3, 50} shows an out-of-range cache acting as 0:
// the walk goes forward from key 0 to prev 0, next 1, fraction 0.5.
TEST(FindKeyIntervalTest, KeyVectorCodesAndCacheMoves) {
  const std::vector<CTimeKey> keys = TimeKeys(kTimes);
  for (const IntervalCase& c : kKeyVectorCases) {
    u32 cache = c.cacheIn, prev = 99, next = 99;
    f32 fraction = -1.0f;
    const i32 code = FindKeyInterval(c.t, keys, cache, fraction, prev, next);
    CheckInterval(c, code, prev, next, fraction, cache);
  }
}

// Runs the time-vector table through the i32 overload with the same fresh outputs per row.
TEST(FindKeyIntervalTest, TimeVectorCodesAndCacheMoves) {
  for (const IntervalCase& c : kTimeVectorCases) {
    u32 cache = c.cacheIn, prev = 99, next = 99;
    f32 fraction = -1.0f;
    const i32 code = FindKeyInterval(c.t, kTimes, cache, fraction, prev, next);
    CheckInterval(c, code, prev, next, fraction, cache);
  }
}

// Shows the cache as state passed between calls. t 150 from cache 0 walks forward and leaves cache
// 2. t 50 then starts at key 2 and steps back past 200 and 100 to key 0. It answers backward with
// fraction (50-0)/(100-0) = 0.5 and caches key 0.
TEST(FindKeyIntervalTest, ForwardThenBackwardFromTheMovedCache) {
  const std::vector<CTimeKey> keys = TimeKeys(kTimes);
  u32 cache = 0, prev = 0, next = 0;
  f32 fraction = 0.0f;
  EXPECT_EQ(FindKeyInterval(150, keys, cache, fraction, prev, next), kKeySearchForward);
  EXPECT_EQ(cache, 2u);
  EXPECT_EQ(FindKeyInterval(50, keys, cache, fraction, prev, next), kKeySearchBackward);
  EXPECT_EQ(prev, 0u);
  EXPECT_EQ(next, 1u);
  EXPECT_FLOAT_EQ(fraction, 0.5f);
  EXPECT_EQ(cache, 0u);
}

// With no keys, every output keeps its prior value, the cache included. Callers must check for
// kKeySearchNone before using any of them.
TEST(FindKeyIntervalTest, EmptyTrackLeavesOutputsUntouched) {
  const std::vector<CTimeKey> keys;
  const std::vector<i32> times;
  u32 cache = 7, prev = 8, next = 9;
  f32 fraction = 0.75f;
  EXPECT_EQ(FindKeyInterval(10, keys, cache, fraction, prev, next), kKeySearchNone);
  EXPECT_EQ(FindKeyInterval(10, times, cache, fraction, prev, next), kKeySearchNone);
  EXPECT_EQ(cache, 7u);
  EXPECT_EQ(prev, 8u);
  EXPECT_EQ(next, 9u);
  EXPECT_EQ(fraction, 0.75f);
}

// With one key, prev and next are both 0 and the fraction is 0 whether t is before, on or after
// it. The i32 extremes only decide between codes 1 and 5. Each row's second call reuses the cache
// the first call left.
TEST(FindKeyIntervalTest, SingleKey) {
  const std::vector<CTimeKey> keys = TimeKeys({10});
  const struct {
    i32 t, code;
  } rows[] = {{9, 1}, {10, 3}, {11, 5}, {std::numeric_limits<i32>::min(), 1}, {std::numeric_limits<i32>::max(), 5}};
  for (const auto& row : rows) {
    u32 cache = 0, prev = 9, next = 9;
    f32 fraction = -1.0f;
    EXPECT_EQ(FindKeyInterval(row.t, keys, cache, fraction, prev, next), row.code) << row.t;
    EXPECT_EQ(FindKeyInterval(row.t, std::vector<i32>{10}, cache, fraction, prev, next), row.code) << row.t;
    EXPECT_EQ(prev, 0u);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(fraction, 0.0f);
  }
}

// Halfway between the i32 extremes, t - min and max - min do not fit in an i32. The fraction,
// about 2^31 / (2^32 - 1), is expected within 1e-6 of 0.5, so the search must not do that
// subtraction in i32.
TEST(FindKeyIntervalTest, ExtremeTimesDoNotOverflow) {
  const std::vector<i32> times = {std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()};
  u32 cache = 0, prev = 0, next = 0;
  f32 fraction = 0.0f;
  EXPECT_EQ(FindKeyInterval(0, times, cache, fraction, prev, next), kKeySearchForward);
  EXPECT_NEAR(fraction, 0.5f, 1e-6f);
}

// The search as a key-by-key walk from the cache; the library's search
// gallops, and must land exactly where this walk does.
struct Walked {
  i32 code;
  u32 prev, next, cache;
  f32 fraction;
};

// Reference search. Before the first key or after the last it answers 1 or 5 without looking at
// the cache. Otherwise it resets an out-of-range cache to 0, then either walks forward while the
// next key is not later than t, or steps back from cache - 1 while t is earlier than the key. The
// backward walk never starts at cache 0, because t below, at or above T[0] is handled earlier. It
// reads T[0], so T must not be empty.
Walked WalkInterval(i32 t, const std::vector<i32>& T, u32 cache, bool timeForm) {
  const u32 n = static_cast<u32>(T.size());
  // Fraction of the way from key p to key q. It is 0 when they are the same key, which avoids
  // dividing by zero when the walk stops on the last key.
  auto fraction = [&](u32 p, u32 q) {
    return p == q ? 0.0f : static_cast<f32>(t - T[p]) / static_cast<f32>(T[q] - T[p]);
  };
  if (t < T[0]) return {1, 0, 0, 0, 0.0f};
  if (t > T[n - 1]) return {5, n - 1, n - 1, n - 1, 0.0f};
  if (cache >= n) cache = 0;
  if (t > T[cache]) {
    u32 i = cache;
    while (i + 1 < n && t >= T[i + 1]) ++i;
    const u32 prev = i;
    // Past the last key, next stays on it, so a walk ending exactly at the final key gives prev ==
    // next.
    const u32 next = i + 1 < n ? i + 1 : i;
    // Time form: always code 4, and the cache keeps the earlier key.
    if (timeForm) return {4, prev, next, prev, fraction(prev, next)};
    // Key form: the cache takes the later key, and the code is 3 only when the walk ended on the
    // last key.
    return {prev == next ? 3 : 4, prev, next, next, fraction(prev, next)};
  }
  if (t == T[cache]) return {3, cache, cache, cache, 0.0f};
  u32 i = cache - 1;
  while (t < T[i]) --i;
  return {2, i, i + 1, i, fraction(i, i + 1)};
}

// Times rise by 1 to 40 from -5000, so every pair of keys is distinct. The cache is carried across
// queries, and the reference runs from the same pre-call cache, so each query checks both the
// answer and the cache move. The fraction is compared exactly, so both searches must divide the
// same values the same way. The fixed seed keeps any failure reproducible.
TEST(FindKeyIntervalTest, GallopingLandsWhereTheWalkDoes) {
  std::mt19937 random(1234);
  std::vector<i32> times;
  i32 t = -5000;
  for (int i = 0; i < 3000; ++i) {
    t += 1 + static_cast<i32>(random() % 40);
    times.push_back(t);
  }
  const std::vector<CTimeKey> keys = TimeKeys(times);
  std::uniform_int_distribution<i32> anyTime(times.front() - 100, times.back() + 100);
  std::uniform_int_distribution<i32> smallStep(-60, 60);
  for (const bool timeForm : {false, true}) {
    u32 cache = 0;
    i32 now = times.front();
    for (int query = 0; query < 20000; ++query) {
      // Mostly playback in small steps, with jumps now and then.
      now = (query % 7 == 0) ? anyTime(random) : now + smallStep(random);
      const Walked expected = WalkInterval(now, times, cache, timeForm);
      u32 prev = 0, next = 0;
      f32 fraction = 0.0f;
      const i32 code = timeForm ? FindKeyInterval(now, times, cache, fraction, prev, next)
                                : FindKeyInterval(now, keys, cache, fraction, prev, next);
      ASSERT_EQ(code, expected.code) << "query " << query << " t " << now;
      ASSERT_EQ(prev, expected.prev);
      ASSERT_EQ(next, expected.next);
      ASSERT_EQ(cache, expected.cache);
      ASSERT_EQ(fraction, expected.fraction);
    }
  }
}

// Times drawn from [-25, 24] over 257 keys must repeat and are unsorted, and the cache is drawn up
// to 299, past the end. Equal neighbouring times would make the fraction's divisor 0, hence the
// finiteness check. A code of at least 1 shows a non-empty track never answers none.
TEST(FindKeyIntervalTest, DisorderedTrackStaysInBounds) {
  // A file can hold keys out of order or with equal times; the answers are
  // then meaningless but must stay inside the track and finite.
  std::mt19937 random(99);
  std::vector<i32> times(257);
  for (i32& t : times) t = static_cast<i32>(random() % 50) - 25;
  std::uniform_int_distribution<i32> anyTime(-40, 40);
  for (int query = 0; query < 5000; ++query) {
    u32 cache = random() % 300, prev = 0, next = 0;
    f32 fraction = 0.0f;
    const i32 code = FindKeyInterval(anyTime(random), times, cache, fraction, prev, next);
    ASSERT_GE(code, 1);
    ASSERT_LT(prev, times.size());
    ASSERT_LT(next, times.size());
    ASSERT_LT(cache, times.size());
    ASSERT_TRUE(std::isfinite(fraction));
  }
}

// The later key's TT_EASE_IN at strength 50 turns the linear fraction 0.5 into 0.25, its square.
// An empty track returns none and leaves the eased output as it was.
TEST(FindEasedKeyIntervalTest, EasesWithTheLaterKeysTransition) {
  const std::vector<CTransitionKey> keys = {CTransitionKey(0, TT_EASE_OUT, 100.0f),
                                            CTransitionKey(1000, TT_EASE_IN, 50.0f)};
  u32 cache = 0, prev = 9, next = 9;
  f32 eased = -1.0f;
  EXPECT_EQ(FindEasedKeyInterval(500, keys, cache, eased, prev, next), kKeySearchForward);
  EXPECT_EQ(prev, 0u);
  EXPECT_EQ(next, 1u);
  EXPECT_FLOAT_EQ(eased, 0.25f);
  // After the last key the weight is that of a fraction of 0.
  EXPECT_EQ(FindEasedKeyInterval(2000, keys, cache, eased, prev, next), kKeySearchAfter);
  EXPECT_EQ(eased, 0.0f);
  eased = -1.0f;
  EXPECT_EQ(FindEasedKeyInterval(0, std::vector<CTransitionKey>(), cache, eased, prev, next), kKeySearchNone);
  EXPECT_EQ(eased, -1.0f);
}

// --- floor search --------------------------------------------------------------------

struct FloorCase {
  // Starting index for the search. It is stored as i32 so the clamped form can be given negative
  // hints, and it is cast to u32 for FindKeyFloor.
  i32 hint;
  i32 t;
  i32 code;
  // Expected floor index. In the clamped table, -1 marks a time before the first key.
  i32 index;
};

// Keys at 0, 100, 200.
const FloorCase kFloorCases[] = {
    {2, -1, 1, 2},  {0, 300, 5, 2}, {5, 50, 4, 0},  {1, 100, 3, 1}, {2, 150, 2, 1},
    {2, 100, 2, 1}, {0, 200, 3, 2}, {0, 150, 4, 1}, {0, 0, 3, 0},   {1, 199, 4, 1},
};

// Clamped form: the hint is held inside the track, so 5 and 7 act as key 2, and -3 and -1 act as
// key 0. {5, 50} therefore walks back from 200 and answers 2, where FindKeyFloor given hint 5
// answers 4 from key 0. A time before the first key writes -1 instead of the hint.
const FloorCase kClampedFloorCases[] = {
    {2, -1, 1, -1}, {0, 300, 5, 2}, {5, 50, 2, 0},  {-3, 150, 4, 1}, {7, 200, 3, 2},
    {2, 100, 2, 1}, {0, 0, 3, 0},   {1, 100, 3, 1}, {-1, 0, 3, 0},
};

// Runs both floor tables over any track type the searches accept. The 12345 start value shows that
// each call writes its index.
template <typename Track>
void CheckFloor(const Track& track) {
  // In this table, a time before the first key gives the hint as index ({2, -1} yields 2), and
  // after the last key gives the last index. A walk back that ends on a key still answers 2 ({2,
  // 100}), while a forward walk landing exactly on one answers 3 ({0, 200}). A forward answer with
  // no move is possible too ({1, 199}).
  for (const FloorCase& c : kFloorCases) {
    u32 index = 12345;
    EXPECT_EQ(FindKeyFloor(c.t, track, static_cast<u32>(c.hint), index), c.code) << c.hint << " " << c.t;
    EXPECT_EQ(index, static_cast<u32>(c.index)) << c.hint << " " << c.t;
  }
  for (const FloorCase& c : kClampedFloorCases) {
    i32 index = 12345;
    EXPECT_EQ(FindKeyFloorClamped(c.t, track, c.hint, index), c.code) << c.hint << " " << c.t;
    EXPECT_EQ(index, c.index) << c.hint << " " << c.t;
  }
}

TEST(FindKeyFloorTest, OverTimeVectors) { CheckFloor(kTimes); }
TEST(FindKeyFloorTest, OverKeyVectors) { CheckFloor(TimeKeys(kTimes)); }

// On an empty track, FindKeyFloor leaves its index alone, while the clamped form writes -1, its
// before-the-first-key answer.
TEST(FindKeyFloorTest, EmptyTrack) {
  u32 index = 4;
  EXPECT_EQ(FindKeyFloor(0, std::vector<i32>(), 4u, index), kKeySearchNone);
  EXPECT_EQ(index, 4u);
  i32 clamped = 4;
  EXPECT_EQ(FindKeyFloorClamped(0, std::vector<i32>(), 4, clamped), kKeySearchNone);
  EXPECT_EQ(clamped, -1);
}

// --- insertion search ----------------------------------------------------------------

TEST(FindTimeIndexTest, InsertionPositions) {
  // The index is where a key at t would be inserted to keep order: the first key not earlier than
  // t. An exact match gives that key's index with found set. FindKeyIndex also returns whether the
  // index lies inside the track; only 300 lands outside, at 3, one past the end.
  const struct {
    i32 t;
    u32 index;
    bool found;
    bool inside;
  } rows[] = {{150, 2, false, true}, {300, 3, false, false}, {0, 0, true, true},  {200, 2, true, true},
              {100, 1, true, true},  {-5, 0, false, true},   {50, 1, false, true}};
  const std::vector<CTimeKey> keys = TimeKeys(kTimes);
  for (const auto& row : rows) {
    u32 index = 99;
    // found starts opposite to the expected value, so the call must write it.
    bool found = !row.found;
    FindTimeIndex(kTimes, row.t, index, found);
    EXPECT_EQ(index, row.index) << row.t;
    EXPECT_EQ(found, row.found) << row.t;
    index = 99;
    found = !row.found;
    EXPECT_EQ(FindKeyIndex(keys, row.t, index, found), row.inside) << row.t;
    EXPECT_EQ(index, row.index) << row.t;
    EXPECT_EQ(found, row.found) << row.t;
  }
}

// An empty track inserts at 0 and reports not found and not inside.
TEST(FindTimeIndexTest, EmptyTrackAppendsAtZero) {
  u32 index = 9;
  bool found = true;
  FindTimeIndex(std::vector<i32>(), 5, index, found);
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(found);
  index = 9;
  found = true;
  EXPECT_FALSE(FindKeyIndex(std::vector<CTransitionKey>(), 5, index, found));
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(found);
}

// --- key-vector storage ------------------------------------------------------------------

const std::vector<CTransitionKey> kSampleKeys = {CTransitionKey(0, TT_LINEAR), CTransitionKey(100, TT_STEP, 10.0f),
                                                 CTransitionKey(250, TT_EASE_IN_OUT, 99.0f)};

// Serializes keys into memory through a CStream, expects the write to succeed, and returns the
// bytes.
KeySearchBytes WriteKeys(const std::vector<CTransitionKey>& keys) {
  CMemoryIo device;
  CStream stream;
  stream.SetDevice(&device);
  EXPECT_EQ(WriteKeyList(stream, keys), kOk);
  return device.GetData();
}

// Reads a key list from a copy of the bytes and returns the read's result, so callers can check
// failure codes.
Result ReadKeys(const KeySearchBytes& bytes, std::vector<CTransitionKey>& keys) {
  CMemoryIo device(bytes);
  CStream stream;
  stream.SetDevice(&device);
  return ReadKeyList(stream, keys);
}

// Compares time, transition type and strength. Strengths are compared exactly because a round trip
// must reproduce them unchanged.
bool SameKeys(const std::vector<CTransitionKey>& a, const std::vector<CTransitionKey>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Time != b[i].Time || a[i].TransitionType != b[i].TransitionType ||
        a[i].TransitionStrength != b[i].TransitionStrength) {
      return false;
    }
  }
  return true;
}

// Each transition key takes 28 bytes: the time level's version pair 1, 0 and the i32 time, then
// the transition level's pair, u32 type and f32 strength. A u32 count comes first, so three keys
// take 4 + 84 = 88 bytes. Writing the loaded keys again must give the same bytes.
TEST(KeyListTest, RoundTripAndSize) {
  const KeySearchBytes bytes = WriteKeys(kSampleKeys);
  EXPECT_EQ(bytes.size(), GetKeyVectorSaveSize(kSampleKeys));
  EXPECT_EQ(GetKeyVectorSaveSize(kSampleKeys), 4u + 3u * 28u);
  ByteWriter expected;
  expected.U32(3);
  for (const CTransitionKey& key : kSampleKeys) {
    expected.Pair(1, 0).I32(key.Time).Pair(1, 0).U32(key.TransitionType).F32(key.TransitionStrength);
  }
  EXPECT_EQ(bytes, expected.Data());
  std::vector<CTransitionKey> loaded;
  ASSERT_EQ(ReadKeys(bytes, loaded), kOk);
  EXPECT_TRUE(SameKeys(loaded, kSampleKeys));
  EXPECT_EQ(WriteKeys(loaded), bytes);
}

// An empty list is just the u32 count 0, for either key class.
TEST(KeyListTest, EmptyListIsACountOfZero) {
  EXPECT_EQ(GetKeyVectorSaveSize(std::vector<CTransitionKey>()), 4u);
  EXPECT_EQ(GetKeyVectorSaveSize(std::vector<CTimeKey>()), 4u);
  EXPECT_EQ(WriteKeys({}), ByteWriter().U32(0).Data());
  // Reading replaces what the vector held.
  std::vector<CTransitionKey> keys = kSampleKeys;
  ASSERT_EQ(ReadKeys(ByteWriter().U32(0).Data(), keys), kOk);
  EXPECT_TRUE(keys.empty());
}

// The full record is 88 bytes, so every cut is shorter than the 4 + 3 × 28 that a count of 3
// requires, and whole is always 0. Each prefix is refused before any key is read, and the vector
// stays empty.
TEST(KeyListTest, EveryPrefixFailsAndKeepsOnlyWholeKeys) {
  const KeySearchBytes bytes = WriteKeys(kSampleKeys);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<CTransitionKey> keys;
    EXPECT_EQ(ReadKeys(KeySearchBytes(bytes.begin(), bytes.begin() + cut), keys), kErrStream) << "prefix " << cut;
    // A count of 3 needs at least 3 x 28 bytes (the smallest transition
    // key record) behind it to be believed: no prefix holds them.
    const std::size_t whole = cut < 4 + 3 * 28 ? 0 : (cut - 4) / 28;
    ASSERT_EQ(keys.size(), whole) << "prefix " << cut;
    EXPECT_TRUE(SameKeys(keys, std::vector<CTransitionKey>(kSampleKeys.begin(), kSampleKeys.begin() + whole)));
  }
}

// The refused read leaves the vector's earlier contents in place, unlike a successful read, which
// replaces them.
TEST(KeyListTest, CountBeyondTheDataIsRefusedBeforeAllocating) {
  std::vector<CTransitionKey> keys = kSampleKeys;
  // 0xFFFFFFFF keys of at least 12 bytes each cannot follow in 28 bytes.
  const KeySearchBytes hostile = ByteWriter().U32(0xFFFFFFFFu).Pair(1, 0).I32(0).Pair(1, 0).U32(0).F32(50.0f).Data();
  EXPECT_EQ(ReadKeys(hostile, keys), kErrStream);
  EXPECT_TRUE(SameKeys(keys, kSampleKeys));
}

// A key with five strings: 40 bytes on disk at the least, five strings in
// memory.
class CFiveNamesKey : public CKeyLevel<CFiveNamesKey, CTimeKey, ClassIndex::CAttributeKey> {
 public:
  // Field list of this level: each of the five strings is handed to the visitor under the same
  // name, in array order.
  template <typename W, typename K>
  static void Fields(W& w, K& k) {
    for (auto& name : k.Names) w.WString(u"Name", name);
  }
  // Each string is stored as a u32 count plus its UTF-16 units, so an empty one costs 4 bytes on
  // disk.
  WString Names[5];
};

// The minimum record counts each level's 8-byte version pair and every variable field at its empty
// size. A three-character string adds 3 × 2 bytes to the 40.
TEST(KeyListTest, TheSmallestRecordOfAKeyClassIsItsOldestVersionWithEmptyStrings) {
  // Version pair and time; the transition level's pair, type and strength.
  EXPECT_EQ(CTimeKey::GetMinSaveSize(), 12u);
  EXPECT_EQ(CTransitionKey::GetMinSaveSize(), 28u);
  // The time key, the level's pair and five string counts.
  EXPECT_EQ(CFiveNamesKey::GetMinSaveSize(), 12u + 8u + 5u * 4u);
  CFiveNamesKey named;
  named.Names[2] = std::u16string(3, u'a');
  named.Names[2][1] = u'b';
  named.Names[2][2] = u'c';
  EXPECT_EQ(named.GetSaveSize(), 40u + 6u);
}

TEST(KeyListTest, ACountIsCheckedAgainstTheKeyClassRecordNotItsTimePart) {
  // Three transition keys need 84 bytes; 48 would hold three 12-byte time
  // parts but not three transition keys.
  KeySearchBytes bytes = ByteWriter().U32(3).Pair(1, 0).I32(5).Pair(1, 0).U32(0).F32(50.0f).Data();
  bytes.resize(4 + 48, 0);
  // Prefilled so the test can see that the refused read left the vector untouched.
  std::vector<CTransitionKey> keys = kSampleKeys;
  EXPECT_EQ(ReadKeys(bytes, keys), kErrStream);
  EXPECT_TRUE(SameKeys(keys, kSampleKeys));  // refused before anything changed
}

// Each key in memory is over four times its 40-byte minimum record. Reserving for a claimed count
// that only passed the size check could therefore allocate far more than the bytes hold.
TEST(KeyListTest, KeysFarLargerInMemoryThanOnDiskGrowAsTheyAreRead) {
  ASSERT_GT(sizeof(CFiveNamesKey), 4 * static_cast<std::size_t>(CFiveNamesKey::GetMinSaveSize()));
  // 100,000 smallest records' worth of bytes behind the count, but only
  // the first key whole: nothing is sized for the 99,999 keys missing.
  ByteWriter w;
  // One whole key: the time level's pair and time 7, then this level's pair and five empty string
  // counts, 40 bytes in all. The 0xFF padding makes the second key's version pair unreadable.
  w.U32(100000).Pair(1, 0).I32(7).Pair(1, 0);
  for (int i = 0; i < 5; ++i) w.U32(0);
  KeySearchBytes bytes = w.Data();
  bytes.resize(4 + 100000 * 40, 0xFF);
  CMemoryIo device(bytes);
  CStream stream;
  stream.SetDevice(&device);
  std::vector<CFiveNamesKey> keys;
  EXPECT_TRUE(Failed(ReadKeyList(stream, keys)));  // 0xFFFFFFFF is no version pair
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Time, 7);
  // A capacity within one growth block shows storage grew as keys arrived rather than being
  // reserved for the count.
  EXPECT_LE(keys.capacity(), static_cast<std::size_t>(kListGrowBlock));

  // A whole list of such keys reads as it was written, across blocks.
  std::vector<CFiveNamesKey> many(kListGrowBlock + 3);
  // kListGrowBlock + 3 keys force growth past the first block. Each key's time is its index and
  // one of its strings is set, so the last key shows both order and contents survived.
  for (std::size_t i = 0; i < many.size(); ++i) {
    many[i].Time = static_cast<i32>(i);
    many[i].Names[i % 5] = std::u16string(1, u'n');
  }
  CMemoryIo out;
  CStream writer;
  writer.SetDevice(&out);
  ASSERT_EQ(WriteKeyList(writer, many), kOk);
  CMemoryIo in(out.GetData());
  CStream reader;
  reader.SetDevice(&in);
  std::vector<CFiveNamesKey> back;
  ASSERT_EQ(ReadKeyList(reader, back), kOk);
  ASSERT_EQ(back.size(), many.size());
  EXPECT_EQ(back.back().Time, static_cast<i32>(kListGrowBlock + 2));
  EXPECT_EQ(back.back().Names[(kListGrowBlock + 2) % 5], u"n");
}

// The second key's transition-level pair is 1, 1 rather than 1, 0. The read stops with
// kErrNewerVersion and keeps the first key, which was already whole.
TEST(KeyListTest, NewerKeyEndsTheReadWithItsCode) {
  const KeySearchBytes bytes = ByteWriter()
                          .U32(2)
                          .Pair(1, 0).I32(0).Pair(1, 0).U32(0).F32(50.0f)
                          .Pair(1, 0).I32(100).Pair(1, 1).U32(0).F32(50.0f)
                          .Data();
  std::vector<CTransitionKey> keys;
  EXPECT_EQ(ReadKeys(bytes, keys), kErrNewerVersion);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Time, 0);
}

// Every write limit below the 88-byte size stops the device mid-record, and each must surface as
// kErrStream.
TEST(KeyListTest, WriteStopsAtTheFirstFailure) {
  const u32 size = GetKeyVectorSaveSize(kSampleKeys);
  for (u32 limit = 0; limit < size; ++limit) {
    CMemoryIo device;
    device.SetWriteLimit(limit);
    CStream stream;
    stream.SetDevice(&device);
    EXPECT_EQ(WriteKeyList(stream, kSampleKeys), kErrStream) << limit;
  }
}

}  // namespace
}  // namespace KT
