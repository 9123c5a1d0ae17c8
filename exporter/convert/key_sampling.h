// The time grid every sampler of the exporter uses: which host ticks are
// sampled, and the key time (milliseconds) each sample gets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exporter/plugin/clip_list.h"
#include "objectmodel/types.h"
#include "platform/host/max_types.h"

// Keys made by the samplers are added at this rate, so the computed
// millisecond time stands as it is.
inline constexpr float kSampledKeyFramesPerSecond = 1000.0f;
inline constexpr float kSampledKeyStrength = 50.0f;

// The bounds of sampling: one grid (the animation range, or one clip, at
// the sample rate) holds at most kMaxGridSamples samples, and one export
// adds at most kMaxExportSampledKeys sampled keys over all its passes (a
// UVW key counts once per coordinate). A pass checks its grids and its
// share before it samples (CMaxDrn::AdmitSampling).
inline constexpr std::int64_t kMaxGridSamples = 100000;
inline constexpr std::int64_t kMaxExportSampledKeys = 10000000;

// The tick of a whole frame, frame x ticks per frame in 64 bits: the one
// conversion of clip frames that every clip sampler uses.
std::int64_t FrameToTick(int frame, int ticksPerFrame);

// One grid a pass asks to sample: what it covers ("clip \"Walk\"", "the
// animation range") and its first and last tick, which may lie outside the
// host's signed 32-bit tick range (then the grid is refused).
struct SamplingGrid {
  std::string label;
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// The grid of a clip: FrameToTick of its From and To frames; and the grids
// of a clip list in its order.
SamplingGrid ClipGrid(const KT::WString& name, int from, int to, int ticksPerFrame);
std::vector<SamplingGrid> ClipGrids(const std::vector<ClipRecord>& clips, int ticksPerFrame);

// The grid of the host's animation range.
SamplingGrid RangeGrid(TimeValue start, TimeValue end);

// The number of ticks SampleTicks gives from `first` to `last` (0 when
// first > last), counted in 64 bits without building them.
std::int64_t SampleCount(std::int64_t first, std::int64_t last, int sampleRate, int ticksPerFrame);

// The ticks start, start + step, ... up to and including `end`, with
// step = sampleRate x ticksPerFrame. The end is taken only when the step
// lands on it. A start after the end gives no sample. A sample rate below 1
// counts as 1 and a tick count per frame below 1 as 1, so the grid always
// advances (a stored optimisation value of 0 would otherwise never end).
std::vector<TimeValue> SampleTicks(TimeValue start, TimeValue end, int sampleRate, int ticksPerFrame);

// The key time of tick t measured from `origin` on the output's fixed
// 30-frames-per-second time line: (t - origin) / (ticksPerFrame x 0.03),
// every operand in single precision, truncated toward zero. At 160 ticks per
// frame frames 5, 15, 30 and 100 give 166, 500, 1000 and 3333 ms. A tick
// count per frame below 1 counts as 1.
KT::i32 KeyTimeFromTicks(TimeValue t, TimeValue origin, int ticksPerFrame);

// One sample of a grid: the host tick and its key time.
struct KeySample {
  TimeValue tick = 0;
  KT::i32 time = 0;
};

// SampleTicks from `start` to `end`, each tick with its KeyTimeFromTicks
// measured from `start`.
std::vector<KeySample> SampleGrid(TimeValue start, TimeValue end, int sampleRate, int ticksPerFrame);
