#include "treeruntime/tree_random.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace trt {
namespace {

// The minimal standard generator: x := 16807 x mod (2^31 - 1).
constexpr std::int32_t kMultiplier = 16807;
constexpr float kTwoToMinus31 = 1.0f / 2147483648.0f;
// Clock seeding falls back on this fraction when the clock gives none
// strictly inside (0, 1).
constexpr double kFallbackFraction = 0.5;

// The shuffle table is filled lazily. Seeding fills it with the next 128
// raw draws; draw k after a state s is s x 16807^k mod (2^31 - 1), so the
// seeding only records s and moves the state on by 16807^128 at once, and
// an entry is worked out from s the first time it is read. The tree
// compute seeds once per branch and reads few entries after most seedings:
// the values are those of the filled table, for a fraction of the work.
struct GeneratorState {
  std::int32_t state = 0;  // 0: not initialised
  float table[Random::kTableSize] = {};
  std::int32_t tableBase = 0;               // the state the table follows
  std::uint64_t tableHeld[2] = {0, 0};      // entries already in `table`
  bool seeded = false;  // set by every CTreeRandom seeding
};

GeneratorState g_cGenerator;
Uniform g_cSharedUniform;

// 16807^k mod (2^31 - 1) for k = 0 .. 128.
constexpr auto kStepPowers = [] {
  std::array<std::uint64_t, Random::kTableSize + 1> powers{};
  powers[0] = 1;
  for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * kMultiplier % Random::kModulus;
  return powers;
}();

// p mod (2^31 - 1) for p below 2^62: 2^31 is 1 modulo the modulus, so the
// high part adds to the low part, and one subtraction finishes.
std::int32_t ReduceMersenne31(std::uint64_t p) {
  constexpr std::uint64_t kMod = Random::kModulus;
  std::uint64_t r = (p & kMod) + (p >> 31);
  r = (r & kMod) + (r >> 31);
  if (r >= kMod) r -= kMod;
  return static_cast<std::int32_t>(r);
}

std::int32_t StepsAhead(std::int32_t state, std::size_t steps) {
  return ReduceMersenne31(static_cast<std::uint64_t>(state) * kStepPowers[steps]);
}

float RawValue(std::int32_t state) { return static_cast<float>(state) * kTwoToMinus31; }

void FillTable() {
  g_cGenerator.tableBase = g_cGenerator.state;
  g_cGenerator.tableHeld[0] = 0;
  g_cGenerator.tableHeld[1] = 0;
  g_cGenerator.state = StepsAhead(g_cGenerator.state, Random::kTableSize);
}

float& TableEntry(int index) {
  std::uint64_t& held = g_cGenerator.tableHeld[index >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (index & 63);
  float& entry = g_cGenerator.table[index];
  if ((held & bit) == 0) {
    held |= bit;
    // Before any seeding the base is 0 and so is every entry.
    entry = RawValue(StepsAhead(g_cGenerator.tableBase, static_cast<std::size_t>(index) + 1));
  }
  return entry;
}

}  // namespace

float Random::NextRaw() {
  // 16807 x mod (2^31 - 1); a seeded state stays within 1 .. 2^31 - 2.
  std::int32_t next = ReduceMersenne31(static_cast<std::uint64_t>(g_cGenerator.state) * kMultiplier);
  // An unseeded state (0) steps to the modulus, as the sequence always has.
  if (next == 0) next = kModulus;
  g_cGenerator.state = next;
  return RawValue(next);
}

float Random::Next() {
  if (g_cGenerator.state == 0) throw std::logic_error("Random number generator not initialised");
  const float u = NextRaw();
  // The largest states round to exactly 1.0 in f32, which would index one
  // past the table.
  const int index = std::min(static_cast<int>(static_cast<double>(u) * 128.0), kTableSize - 1);
  float& entry = TableEntry(index);
  const float result = entry;
  entry = NextRaw();
  return result;
}

float Random::Density(float) const { return 0.0f; }

stExtendedReal Random::Mean() const { return {0.5f, 0}; }

stExtendedReal Random::Variance() const { return {1.0f / 12.0f, 0}; }

void Random::Load() { throw std::logic_error("Random: illegal combination"); }

void Random::SetSeed(double s) {
  if (!(s > 0.0 && s < 1.0)) throw std::logic_error("Random: seed out of range");
  // Fractions within 2^-31 of either end would give the state 0 (the
  // "uninitialised" value) or the modulus (a fixed point of the sequence).
  const double whole = std::trunc(s * 2147483648.0);
  g_cGenerator.state = static_cast<std::int32_t>(std::clamp(whole, 1.0, kModulus - 1.0));
  FillTable();
}

void Random::SetSeedInt(std::int32_t n) {
  if (n >= kModulus) n %= kModulus;
  g_cGenerator.state = std::max(n, 1);
  FillTable();
}

std::int32_t Random::GetState() { return g_cGenerator.state; }

float Random::GetTableEntry(int index) {
  return TableEntry(std::clamp(index, 0, kTableSize - 1));
}

void Random::ResetGenerator() { g_cGenerator = GeneratorState{}; }

float Uniform::Next() { return Random::Next(); }

float Uniform::Density(float x) const { return x >= 0.0f && x <= 1.0f ? 1.0f : 0.0f; }

CTreeRandom::CTreeRandom() {
  if (!g_cGenerator.seeded) SeedFromClock();
}

void CTreeRandom::Seed(std::int32_t seed) {
  if (seed == -1) {
    SeedFromClock();
    return;
  }
  Random::SetSeedInt(std::max(seed, 1));
  g_cGenerator.seeded = true;
}

void CTreeRandom::SeedStored(std::uint32_t seed) {
  Random::SetSeedInt(std::max(std::bit_cast<std::int32_t>(seed), 1));
  g_cGenerator.seeded = true;
}

void CTreeRandom::SeedFromClock() {
  const std::time_t now = std::time(nullptr);
  SeedFromClockAt(static_cast<std::int32_t>(static_cast<std::uint32_t>(now)));
}

void CTreeRandom::SeedFromClockAt(std::int32_t now) {
  double a = 12345.0;
  if (g_cGenerator.seeded) a = std::trunc(2147483648.0 * g_cSharedUniform.Next());
  const double t = now;
  double fraction = a <= t ? a / t : t / a;
  if (!(fraction > 0.0 && fraction < 1.0)) fraction = kFallbackFraction;
  Random::SetSeed(fraction);
  g_cGenerator.seeded = true;
}

float CTreeRandom::GetUniform(float low, float high) {
  const double u = g_cSharedUniform.Next();
  return static_cast<float>((static_cast<double>(high) - low) * u + low);
}

bool CTreeRandom::IsSeeded() { return g_cGenerator.seeded; }

}  // namespace trt
