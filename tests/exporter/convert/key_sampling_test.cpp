/*
 * Pins down the arithmetic that turns a time range into sample ticks and key times, and the bounds
 * checked before any sampling starts. SampleTicks and SampleCount walk or count a grid of one
 * sample every rate times ticks-per-frame ticks. KeyTimeFromTicks turns a tick into milliseconds,
 * and FrameToTick and ClipGrid move frames into 64-bit ticks. CMaxDrn::AdmitSampling weighs a list
 * of grids against a per-grid limit and a per-export limit, recording its refusals through
 * UiScript.
 */
#include "exporter/convert/key_sampling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exporter/plugin/max_drn.h"
#include "platform/ui/ui_script.h"

namespace {

// With rate 5 at 160 ticks a frame the step is 800 ticks, so 0 to 1600 gives 0, 800 and 1600.
TEST(SampleTicks, WalksFromStartToEndInclusive) {
  const struct {
    TimeValue start, end;
    int rate, ticks;
    std::vector<TimeValue> expected;
  } cases[] = {
      {0, 1600, 5, 160, {0, 800, 1600}},
      {0, 1760, 5, 160, {0, 800, 1600}},  // the end frame missed by the step is not sampled
      {320, 320, 1, 160, {320}},
      {480, 320, 1, 160, {}},            // start after end
      {0, 480, 0, 160, {0, 160, 320, 480}},  // a rate below 1 steps one frame
      {0, 480, -3, 160, {0, 160, 320, 480}},
      {0, 3, 1, 0, {0, 1, 2, 3}},        // no ticks per frame: one tick
      {TIME_PosInfinity - 1, TIME_PosInfinity, 1000, 160, {TIME_PosInfinity - 1}},
  };
  // In the last case the step is 160000 ticks. The sample after TIME_PosInfinity - 1 would lie
  // past both the end and the largest tick, so the walk yields one sample and stops.
  for (const auto& c : cases)
    EXPECT_EQ(SampleTicks(c.start, c.end, c.rate, c.ticks), c.expected) << c.start << ".." << c.end << " / " << c.rate;
}

// Key times are milliseconds from `start`, counting each frame as a thirtieth of a second. Frame 5
// is 166.67 ms, cut to 166, and frame -5 is cut toward zero to -166, whatever the ticks per frame.
TEST(KeyTimeFromTicks, UsesSinglePrecisionOnAThirtyFramesTimeLine) {
  const struct {
    int frame;
    KT::i32 ms;
  } cases[] = {{0, 0}, {5, 166}, {10, 333}, {15, 500}, {30, 1000}, {100, 3333}, {-5, -166}};
  // Frame 5 is 800 ticks at 160 ticks a frame and 960 ticks at 192, and both give 166.
  for (int ticks : {160, 192}) {  // 30 and 25 frames per second
    for (const auto& c : cases) EXPECT_EQ(KeyTimeFromTicks(c.frame * ticks, 0, ticks), c.ms) << ticks << " " << c.frame;
  }
  // The time is counted from the start: 2400 - 1600 = 800 ticks, which is frame 5, or 166 ms.
  EXPECT_EQ(KeyTimeFromTicks(1600 + 800, 1600, 160), 166);
  // Zero ticks per frame is treated as one, as it is in SampleTicks.
  EXPECT_EQ(KeyTimeFromTicks(5, 0, 0), KeyTimeFromTicks(5, 0, 1));
}

TEST(FrameToTick, MultipliesInSixtyFourBits) {
  // 20000000 * 160 = 3200000000 lies past the 32-bit signed maximum of 2147483647, so the product
  // must be formed in 64 bits.
  EXPECT_EQ(FrameToTick(20000000, 160), 3200000000LL);
  EXPECT_EQ(FrameToTick(-20000000, 160), -3200000000LL);
  EXPECT_EQ(FrameToTick(100, 160), 16000);
}

// For 0 to 3200000000 at one frame of 160 ticks the count is 3200000000 / 160 + 1 = 20000001. The
// full 32-bit range at one tick gives 2^32, one more than 32 bits can count.
TEST(SampleCount, CountsTheGridWithoutBuildingIt) {
  const struct {
    std::int64_t first, last;
    int rate, ticks;
    std::int64_t expected;
  } cases[] = {
      {0, 1600, 5, 160, 3},
      {0, 1760, 5, 160, 3},
      {480, 320, 1, 160, 0},
      {0, 480, 0, 160, 4},
      {0, 3200000000LL, 1, 160, 20000001},
      {-2147483648LL, 2147483647LL, 1, 1, 4294967296LL},
  };
  for (const auto& c : cases) EXPECT_EQ(SampleCount(c.first, c.last, c.rate, c.ticks), c.expected) << c.first << ".." << c.last;
}

TEST(ClipGrid, TakesFramesToTicksInSixtyFourBits) {
  // Frame -1 at 160 ticks is tick -160, and frame 20000000 is tick 3200000000, beyond 32 bits.
  const SamplingGrid grid = ClipGrid(u"Walk", -1, 20000000, 160);
  EXPECT_EQ(grid.label, "clip \"Walk\"");
  EXPECT_EQ(grid.first, -160);
  EXPECT_EQ(grid.last, 3200000000LL);
  EXPECT_EQ(RangeGrid(0, 16000).label, "the animation range");
}

// The bounds of one grid and of one export, checked before anything is
// sampled; the first refusal shows one box and every later call refuses
// without another.
TEST(AdmitSampling, RefusesGridsPastTheTicksOrTheBoundsAndKeysPastTheExportBound) {
  // A grid of frames 0 to 99999 holds 100000 samples, which at 100 keys each is exactly 10000000.
  // The export rows add two grids of 2 samples each (ticks 0 and 160) at 3 keys a sample, 12 keys
  // in all, so 9999988 reaches the bound and 9999990 passes it by 2.
  const struct {
    const char* what;
    std::vector<SamplingGrid> grids;
    std::int64_t keysPerSample;
    std::int64_t before;
    bool admitted;
    std::int64_t after;
    const char* box;
  } rows[] = {
      {"a grid at the bound", {{"clip \"A\"", 0, 99999 * 160}}, 100, 0, true, 10000000, nullptr},
      {"a grid one sample past it", {{"clip \"A\"", 0, 100000 * 160}}, 1, 0, false, 0,
       "clip \"A\" asks for 100001 samples; one clip or range holds at most 100000"},
      {"a grid that ends before it starts", {{"clip \"B\"", 4800, 1600}}, 1, 0, false, 0,
       "clip \"B\" ends before it starts (frame 30 to frame 10)"},
      {"a grid of one tick", {{"clip \"B\"", 1600, 1600}}, 1, 0, true, 1, nullptr},
      {"the last tick past the range", {{"clip \"A\"", 0, 2147483648LL}}, 1, 0, false, 0,
       "clip \"A\" runs from tick 0 to tick 2147483648, outside the host's tick range"},
      {"the first tick before the range", {{"the animation range", -2147483649LL, 0}}, 1, 0, false, 0,
       "the animation range runs from tick -2147483649 to tick 0, outside the host's tick range"},
      {"the export's share past the bound", {{"clip \"A\"", 0, 160}, {"clip \"B\"", 0, 160}}, 3, 9999990, false, 9999990,
       "the export asks for 10000002 sampled keys; one export holds at most 10000000"},
      {"the share up to the bound", {{"clip \"A\"", 0, 160}, {"clip \"B\"", 0, 160}}, 3, 9999988, true, 10000000, nullptr},
      {"no keys per sample", {{"clip \"A\"", 0, 99999 * 160}}, 0, 0, true, 0, nullptr},
  };
  for (const auto& row : rows) {
    // Messages are recorded in a shared script, so each row clears it first and the end of the
    // test clears it again.
    UiScript::Current().Clear();
    // Each row builds its own context over no scene, so no refusal carries over from one row to
    // the next.
    CMaxDrn context(nullptr, nullptr, false);
    context.sampledKeys = row.before;
    EXPECT_EQ(context.AdmitSampling(row.grids, row.keysPerSample, 160), row.admitted) << row.what;
    // An admitted call adds its keys to sampledKeys, while a refused one leaves the count as it
    // was.
    EXPECT_EQ(context.sampledKeys, row.after) << row.what;
    EXPECT_EQ(context.samplingRefused, !row.admitted) << row.what;
    std::vector<std::string> boxes;
    for (const RecordedMessage& m : UiScript::Current().Messages()) boxes.push_back(m.caption + ": " + m.text);
    if (row.box == nullptr) {
      EXPECT_TRUE(boxes.empty()) << row.what;
    } else {
      EXPECT_EQ(boxes, std::vector<std::string>{std::string("Error: ") + row.box}) << row.what;
      // Refused once, refused after: without another box.
      EXPECT_FALSE(context.AdmitSampling({{"clip \"C\"", 0, 0}}, 1, 160)) << row.what;
      EXPECT_EQ(UiScript::Current().Messages().size(), 1u) << row.what;
    }
  }
  UiScript::Current().Clear();
}

}  // namespace
