/*
 * Builds the exporter's sampling grids and decides whether a pass may sample them. Each Admit
 * method checks a request against the per-grid and per-export bounds and adds the admitted amount
 * to the shared sampledKeys tally. A refusal sets samplingRefused and shows a message, after which
 * every Admit call fails. The free functions turn frames into ticks, count and list a grid's
 * ticks, and give each tick a key time measured from the grid's start.
 */
#include "exporter/convert/key_sampling.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "objectmodel/time_helpers.h"
#include "platform/ui/ui_script.h"

// Widening before the multiply keeps a large frame exact: frame 2,000,000 at 4800 ticks per frame
// is 9,600,000,000, which 32-bit ticks cannot hold. AdmitSampling then refuses that grid instead
// of sampling a wrapped tick.
std::int64_t FrameToTick(int frame, int ticksPerFrame) {
  return static_cast<std::int64_t>(frame) * static_cast<std::int64_t>(ticksPerFrame);
}

SamplingGrid ClipGrid(const KT::WString& name, int from, int to, int ticksPerFrame) {
  return {"clip \"" + ToNarrow(name) + "\"", FrameToTick(from, ticksPerFrame), FrameToTick(to, ticksPerFrame)};
}

std::vector<SamplingGrid> ClipGrids(const std::vector<ClipRecord>& clips, int ticksPerFrame) {
  std::vector<SamplingGrid> grids;
  for (const ClipRecord& clip : clips) grids.push_back(ClipGrid(clip.Name, clip.From, clip.To, ticksPerFrame));
  return grids;
}

SamplingGrid RangeGrid(TimeValue start, TimeValue end) { return {"the animation range", start, end}; }

bool CMaxDrn::RefuseSampling(const std::string& text) {
  // The pass stops before it samples anything; the road then saves nothing.
  samplingRefused = true;
  MessageBoxA(nullptr, text.c_str(), "Error", MB_OK);
  // Returning false lets each Admit method hand this call back as its own answer.
  return false;
}

namespace {

// Whether `count` more values (`what`) of the node named `nodeName` fit
// under the export's bound beside `sampledKeys`; the refusal's text when not.
std::string NodeShareRefusal(const std::string& nodeName, std::int64_t count, const char* what, std::int64_t sampledKeys) {
  // The test compares count with what is left (kMaxExportSampledKeys minus sampledKeys) rather
  // than summing sampledKeys and count, so a huge count cannot overflow. An empty string means the
  // values fit.
  if (count <= kMaxExportSampledKeys - sampledKeys) return {};
  return "node \"" + nodeName + "\" asks for " + std::to_string(count) + " " + what +
         "; with the sampled keys one export holds at most " + std::to_string(kMaxExportSampledKeys);
}

}  // namespace

bool CMaxDrn::AdmitMorphTargets(const std::string& nodeName, std::int64_t targets) {
  // Once any request has been refused, every later Admit call fails at once, with no second
  // message.
  if (samplingRefused) return false;
  const std::string refusal = NodeShareRefusal(nodeName, targets, "morph target vectors", sampledKeys);
  if (!refusal.empty()) return RefuseSampling(refusal);
  // Morph target vectors, and the selection words below, draw on the same export-wide budget as
  // the sampled keys.
  sampledKeys += targets;
  return true;
}

bool CMaxDrn::AdmitSelectionWords(const std::string& nodeName, std::int64_t words) {
  if (samplingRefused) return false;
  const std::string refusal =
      NodeShareRefusal(nodeName, words, "words of selection set bits (32 bits a word)", sampledKeys);
  if (!refusal.empty()) return RefuseSampling(refusal);
  sampledKeys += words;
  return true;
}

bool CMaxDrn::AdmitSampling(const std::vector<SamplingGrid>& grids, std::int64_t keysPerSample, int ticksPerFrame) {
  if (samplingRefused) return false;
  auto refuse = [this](const std::string& text) { return RefuseSampling(text); };
  std::int64_t samples = 0;
  for (const SamplingGrid& grid : grids) {
    // A range that ends before it starts would give empty key lists that
    // read as a motion without movement.
    if (grid.last < grid.first) {
      // Dividing by at least 1 keeps the message from dividing by zero when the tick count per
      // frame is 0.
      const std::int64_t perFrame = std::max(ticksPerFrame, 1);
      return refuse(grid.label + " ends before it starts (frame " + std::to_string(grid.first / perFrame) +
                    " to frame " + std::to_string(grid.last / perFrame) + ")");
    }
    // SampleTicks and the samplers work in the host's signed 32-bit TimeValue, so a grid outside
    // that range is refused here rather than truncated later.
    if (grid.first < INT32_MIN || grid.first > INT32_MAX || grid.last < INT32_MIN || grid.last > INT32_MAX)
      return refuse(grid.label + " runs from tick " + std::to_string(grid.first) + " to tick " +
                    std::to_string(grid.last) + ", outside the host's tick range");
    // For example, ticks 0 to 4800 at sample rate 1 and 160 ticks per frame give 4800 / 160 + 1 =
    // 31 samples.
    const std::int64_t count = SampleCount(grid.first, grid.last, sampleRate, ticksPerFrame);
    if (count > kMaxGridSamples)
      return refuse(grid.label + " asks for " + std::to_string(count) + " samples; one clip or range holds at most " +
                    std::to_string(kMaxGridSamples));
    samples += count;
  }
  // At most kMaxGridSamples per grid: the product stays far inside 64 bits
  // for any count of grids and keys per sample a scene can hold.
  const std::int64_t share = samples * std::max<std::int64_t>(keysPerSample, 0);
  // This is the same subtraction form as in NodeShareRefusal, so the sum cannot overflow.
  if (share > kMaxExportSampledKeys - sampledKeys)
    return refuse("the export asks for " + std::to_string(sampledKeys + share) + " sampled keys; one export holds at most " +
                  std::to_string(kMaxExportSampledKeys));
  sampledKeys += share;
  return true;
}

std::int64_t SampleCount(std::int64_t first, std::int64_t last, int sampleRate, int ticksPerFrame) {
  if (first > last) return 0;
  const std::int64_t step =
      static_cast<std::int64_t>(std::max(sampleRate, 1)) * static_cast<std::int64_t>(std::max(ticksPerFrame, 1));
  // Integer division drops a last partial step. At ticks 0 to 1000, rate 2 and 160 ticks per
  // frame, the step is 320, and 1000 / 320 + 1 gives 4 ticks: 0, 320, 640 and 960, so tick 1000
  // itself is not sampled.
  return (last - first) / step + 1;
}

std::vector<TimeValue> SampleTicks(TimeValue start, TimeValue end, int sampleRate, int ticksPerFrame) {
  std::vector<TimeValue> ticks;
  if (start > end) return ticks;
  // 64-bit steps: a large rate times a large frame never wraps around and
  // walks back into the range.
  const std::int64_t step =
      static_cast<std::int64_t>(std::max(sampleRate, 1)) * static_cast<std::int64_t>(std::max(ticksPerFrame, 1));
  // SampleCount uses the same step and clamps as the loop below, so this reservation equals the
  // number of ticks pushed.
  ticks.reserve(static_cast<std::size_t>(SampleCount(start, end, sampleRate, ticksPerFrame)));
  // Every pushed t is at most end, so narrowing it back to TimeValue keeps its value.
  for (std::int64_t t = start; t <= end; t += step) ticks.push_back(static_cast<TimeValue>(t));
  return ticks;
}

KT::i32 KeyTimeFromTicks(TimeValue t, TimeValue origin, int ticksPerFrame) {
  // At 160 ticks per frame one millisecond is 4.8 ticks, so tick 480 gives 100 ms. A tick before
  // the origin gives a negative time truncated toward zero, so 7 ticks early gives -1.45 and then
  // -1.
  const float frame = static_cast<float>(std::max(ticksPerFrame, 1)) * 0.03f;
  const float elapsed = static_cast<float>(t) - static_cast<float>(origin);
  return KT::FloatToIntTrunc(elapsed / frame);
}

std::vector<KeySample> SampleGrid(TimeValue start, TimeValue end, int sampleRate, int ticksPerFrame) {
  std::vector<KeySample> samples;
  for (TimeValue t : SampleTicks(start, end, sampleRate, ticksPerFrame))
    samples.push_back({t, KeyTimeFromTicks(t, start, ticksPerFrame)});
  return samples;
}
