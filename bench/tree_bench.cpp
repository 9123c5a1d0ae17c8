// The tree model over the gallery of bench/tree_gallery.h: LoadTree,
// Compute and GetGeometry (every part, every LOD) of
//   - a leafless tree of about 50,000 branch and frond vertices,
//   - leafy trees of about 1,000, 4,000, 14,000 and 50,000 leaves;
// beside a hand-written loop that writes as many ring vertices (position,
// normal, tangent, binormal, one texture layer, from each ring position's
// sine and cosine) and strip indices into plain arrays as the leafless tree
// holds.
//
// Each benchmark reports the tree's vertices and leaves as counters; the
// leafy Compute rows also report the time per leaf (leaf spacing tests a
// new leaf against the leaves of the grid cells near it, so that time
// stays about the same per leaf) and the units of the compute's work
// budget the tree draws. BM_SpendBudget gives the CPU time a whole budget
// takes on the branch path and on the leaf-spacing path, per unit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/tree_gallery.h"
#include "treeruntime/indexed_geometry.h"
#include "treeruntime/tree_branch_info.h"
#include "treeruntime/tree_engine.h"
#include "treeruntime/tree_rt.h"

namespace {

using namespace bench::tree_gallery;

constexpr int kGallerySize = 5;

const Bytes& GalleryTree(int index) {
  static const Bytes trees[kGallerySize] = {BuildTree(GalleryShape(0)), BuildTree(GalleryShape(1)),
                                            BuildTree(GalleryShape(2)), BuildTree(GalleryShape(3)),
                                            BuildTree(GalleryShape(4))};
  return trees[index];
}

// Whether the tree's data comes back unchanged from a load and a save (the
// gallery must be a fixed point, like any data the model writes).
bool IsFixedPoint(const Bytes& block) {
  trt::CTreeRT model;
  if (!model.LoadTree(block.data(), static_cast<std::int32_t>(block.size()))) return false;
  std::uint32_t size = 0;
  std::uint8_t* saved = model.SaveTree(size, false);
  const bool same = saved != nullptr && Bytes(saved, saved + size) == block;
  trt::TrackedDeleteArray(saved);
  return same;
}

const char* const kNames[kGallerySize] = {"leafless", "leafy-small", "leafy-medium", "leafy-large", "leafy-50k"};

bool Load(trt::CTreeRT& model, const Bytes& block) {
  trt::CTreeRT::SetNumWindMatrices(10);
  return model.LoadTree(block.data(), static_cast<std::int32_t>(block.size()));
}

void Configure(trt::CTreeRT& model) {
  model.SetBranchLightingMethod(0);
  model.SetLeafLightingMethod(0);
  model.SetFrondLightingMethod(0);
  model.SetBranchWindMethod(0);
  model.SetLeafWindMethod(0);
  model.SetFrondWindMethod(0);
}

void ReadEverything(trt::CTreeRT& model, trt::CTreeRT::SGeometry& geometry) {
  model.GetGeometry(geometry, trt::CTreeRT::kBranchGeometry | trt::CTreeRT::kFrondGeometry |
                                  trt::CTreeRT::kLeafGeometry | trt::CTreeRT::kBillboardGeometry);
}

void Count(benchmark::State& state, trt::CTreeRT& model) {
  trt::CTreeRT::SGeometry geometry;
  ReadEverything(model, geometry);
  state.counters["vertices"] =
      static_cast<double>(geometry.m_sBranches.m_nNumVertices + geometry.m_sFronds.m_nNumVertices);
  state.counters["leaves"] = geometry.m_nNumLeafLods > 0 ? geometry.m_pLeaves[0].m_nLeafCount : 0;
  state.SetLabel(kNames[state.range(0)]);
}

void BM_LoadTree(benchmark::State& state) {
  const Bytes& block = GalleryTree(static_cast<int>(state.range(0)));
  if (!IsFixedPoint(block)) {
    state.SkipWithError("the gallery tree is not a fixed point of load and save");
    return;
  }
  for (auto _ : state) {
    trt::CTreeRT model;
    benchmark::DoNotOptimize(Load(model, block));
  }
  trt::CTreeRT model;
  Load(model, block);
  model.Compute(nullptr, 1, true);
  Count(state, model);
}
BENCHMARK(BM_LoadTree)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Times `step` on a freshly loaded and configured model of gallery tree
// `index`, after `prepare` (untimed) has run on it.
template <typename Prepare, typename Step>
void TimeOnFreshModel(benchmark::State& state, const Bytes& block, Prepare prepare, Step step) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      trt::CTreeRT model;
      Load(model, block);
      Configure(model);
      prepare(model);
      state.ResumeTiming();
      step(model);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  trt::CTreeRT model;
  Load(model, block);
  Configure(model);
  // A refused compute is timed as quickly as it fails: the row says so
  // instead of standing for a computed tree.
  trt::CTreeRT::SComputeWork work;
  if (!model.Compute(nullptr, 1, true, trt::CTreeRT::GetComputeWorkBudget(), work)) {
    state.SkipWithError(("the compute is refused: " + trt::CTreeRT::GetLastError()).c_str());
    return;
  }
  Count(state, model);
  // The units of the compute's work budget the tree draws.
  state.counters["units"] = static_cast<double>(work.m_uUsed);
}

void BM_Compute(benchmark::State& state) {
  TimeOnFreshModel(
      state, GalleryTree(static_cast<int>(state.range(0))), [](trt::CTreeRT&) {},
      [](trt::CTreeRT& model) { benchmark::DoNotOptimize(model.Compute(nullptr, 1, true)); });
  if (state.counters["leaves"] > 0) {
    state.counters["per_leaf"] =
        benchmark::Counter(state.counters["leaves"], benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  }
}
BENCHMARK(BM_Compute)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_GetGeometry(benchmark::State& state) {
  // The first request of each leaf LOD makes its cards.
  TimeOnFreshModel(
      state, GalleryTree(static_cast<int>(state.range(0))),
      [](trt::CTreeRT& model) { model.Compute(nullptr, 1, true); },
      [](trt::CTreeRT& model) {
        trt::CTreeRT::SGeometry geometry;
        ReadEverything(model, geometry);
        benchmark::DoNotOptimize(geometry.m_pLeaves);
      });
}
// Each iteration computes a fresh model untimed: a fixed, small count.
BENCHMARK(BM_GetGeometry)->DenseRange(0, 4)->Iterations(20)->Unit(benchmark::kMillisecond);

// The leafless tree's vertex and index counts, written by a plain loop:
// rings of 12 around a spine, each ring position's sine and cosine worked
// out once, every attribute a plain store into arrays taken unset from the
// C library's heap (as the geometry's arrays are), one strip per pair of
// rings with its indices stepped, not divided.
void BM_HandWrittenRings(benchmark::State& state) {
  trt::CTreeRT model;
  Load(model, GalleryTree(0));
  Configure(model);
  model.Compute(nullptr, 1, true);
  trt::CTreeRT::SGeometry geometry;
  ReadEverything(model, geometry);
  const std::int64_t vertices = geometry.m_sBranches.m_nNumVertices + geometry.m_sFronds.m_nNumVertices;
  std::int64_t indices = 0;
  for (const trt::CTreeRT::SGeometry::SIndexed* part : {&geometry.m_sBranches, &geometry.m_sFronds}) {
    for (std::int32_t l = 0; l < part->m_nNumLods; ++l) {
      for (std::int32_t s = 0; s < part->m_pNumStrips[l]; ++s) indices += part->m_pStripLengths[l][s];
    }
  }
  constexpr std::int64_t kRing = 12;
  float ringCos[kRing];
  float ringSin[kRing];
  float ringU[kRing];
  for (std::int64_t k = 0; k < kRing; ++k) {
    const float angle = static_cast<float>(k) * (6.2831853f / kRing);
    ringCos[k] = std::cos(angle);
    ringSin[k] = std::sin(angle);
    ringU[k] = angle / 6.2831853f;
  }
  const auto wrap = [vertices](std::int64_t v) { return static_cast<std::int32_t>(v < vertices ? v : v - vertices); };
  for (auto _ : state) {
    const std::unique_ptr<float[]> positions(new float[3 * vertices]);
    const std::unique_ptr<float[]> normals(new float[3 * vertices]);
    const std::unique_ptr<float[]> tangents(new float[3 * vertices]);
    const std::unique_ptr<float[]> binormals(new float[3 * vertices]);
    const std::unique_ptr<float[]> texCoords(new float[2 * vertices]);
    const std::unique_ptr<std::int32_t[]> strip(new std::int32_t[indices]);
    std::int64_t v = 0;
    for (std::int64_t ring = 0; v < vertices; ++ring) {
      const float height = static_cast<float>(ring) * 0.1f;
      for (std::int64_t k = 0; k < kRing && v < vertices; ++k, ++v) {
        const float c = ringCos[k];
        const float s = ringSin[k];
        float* p = &positions[3 * v];
        p[0] = 0.2f * c;
        p[1] = 0.2f * s;
        p[2] = height;
        float* n = &normals[3 * v];
        n[0] = c;
        n[1] = s;
        n[2] = 0.0f;
        float* t = &tangents[3 * v];
        t[0] = -s;
        t[1] = c;
        t[2] = 0.0f;
        float* b = &binormals[3 * v];
        b[0] = 0.0f;
        b[1] = 0.0f;
        b[2] = 1.0f;
        texCoords[2 * v] = ringU[k];
        texCoords[2 * v + 1] = height;
      }
    }
    // Index i is vertex i / 2 (modulo the count), the odd ones a ring
    // higher (modulo the count again).
    std::int32_t low = 0;
    std::int32_t high = wrap(kRing % vertices);
    std::int64_t i = 0;
    for (; i + 1 < indices; i += 2) {
      strip[i] = low;
      strip[i + 1] = high;
      low = wrap(low + 1);
      high = wrap(high + 1);
    }
    if (i < indices) strip[i] = low;
    benchmark::DoNotOptimize(positions.get());
    benchmark::DoNotOptimize(normals.get());
    benchmark::DoNotOptimize(tangents.get());
    benchmark::DoNotOptimize(binormals.get());
    benchmark::DoNotOptimize(texCoords.get());
    benchmark::DoNotOptimize(strip.get());
    benchmark::ClobberMemory();
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["indices"] = static_cast<double>(indices);
}
BENCHMARK(BM_HandWrittenRings)->Unit(benchmark::kMillisecond);

// Data that asks for more than one compute's budget, spent on one path:
//   0 branches: the leafless tree with a trunk of 2,000 segments of 4,000
//     cross sections (rings far past the budget);
//   1 leaf spacing: gallery tree 4 with the leaf dimension factor at 1e-30,
//     so that the spacing boxes shrink to nothing and every leaf lands in
//     the few outermost grid cells (each new leaf is tested against most
//     of the leaves placed before it).
// Each iteration computes a fresh model until the budget runs out; the
// rows give the time the whole budget takes on each path and the time
// per unit, which a budget means alike on every path.
Bytes OverBudget(int path) {
  trt::CTreeRT model;
  const Bytes base = path == 0 ? GalleryTree(0) : GalleryTree(4);
  Load(model, base);
  if (path == 0) {
    trt::STreeBranchInfo& trunk = model.GetEngine()->EditBranchLevel(0);
    trunk.m_nSegments = 2000;
    trunk.m_nCrossSections = 4000;
  } else {
    model.GetEngine()->m_cLeafInfo.m_fDimensionFactor = 1e-30f;
  }
  std::uint32_t size = 0;
  std::uint8_t* block = model.SaveTree(size, false);
  Bytes bytes(block, block + size);
  trt::TrackedDeleteArray(block);
  return bytes;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_SpendBudget(benchmark::State& state) {
  const Bytes block = OverBudget(static_cast<int>(state.range(0)));
  bool ranOut = true;
  double cpu = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      trt::CTreeRT model;
      Load(model, block);
      Configure(model);
      state.ResumeTiming();
      const double start = ThreadCpuSeconds();
      trt::CTreeRT::SComputeWork work;
      const bool computed = model.Compute(nullptr, 1, true, trt::CTreeRT::GetComputeWorkBudget(), work);
      cpu += ThreadCpuSeconds() - start;
      ranOut = ranOut && !computed && work.m_bRanOut;
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  if (!ranOut) state.SkipWithError("the data does not run out of the budget");
  state.SetLabel(state.range(0) == 0 ? "branches" : "leaf-spacing");
  state.counters["ns_per_unit"] = cpu * 1e9 / static_cast<double>(state.iterations()) /
                                  static_cast<double>(trt::CTreeRT::GetComputeWorkBudget());
}
BENCHMARK(BM_SpendBudget)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
