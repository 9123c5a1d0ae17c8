#include "treeruntime/bezier_spline.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_map>
#include <utility>

#include "treeruntime/branch.h"
#include "treeruntime/tree_random.h"

namespace trt {
namespace {

constexpr int kLastIndex = stBezierSpline::kTableSize - 1;
// Decimal exponents beyond this already over- or underflow any float; the
// reader stops accumulating there so that long digit runs stay defined.
constexpr int kExponentLimit = 100000;
// SetNumPoints reserves room only for counts up to this; larger counts grow
// as points arrive.
constexpr int kReserveLimit = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Words of the curve text: runs of characters between blanks.
class WordReader {
 public:
  explicit WordReader(std::string_view text) : text_(text) {}

  bool HasWord() {
    SkipBlanks();
    return pos_ < text_.size();
  }

  // The next word, or an empty one at the end of the text.
  std::string_view Next() {
    SkipBlanks();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A decimal integer with optional sign, saturating at the int range.
int ReadCount(std::string_view word) {
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
  long long value = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    if (value < 10000000000LL) value = value * 10 + (word[i] - '0');
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return 2147483647;
  if (value < -2147483647LL) return -2147483647;
  return static_cast<int>(value);
}

struct RawPoint {
  double x;
  double y;
};

// One cubic segment P0 .. P3 for de Casteljau's construction, its points
// and the differences of neighbours taken once: each sample then computes
// what a + (b - a) x s computes for every pair.
class Segment {
 public:
  explicit Segment(const stVec* p)
      : p0_(Of(p[0])), p1_(Of(p[1])), p2_(Of(p[2])), d01_(Minus(p1_, p0_)), d12_(Minus(Of(p[2]), p1_)),
        d23_(Minus(Of(p[3]), p2_)) {}

  RawPoint At(double s) const {
    const RawPoint a = Along(p0_, d01_, s);
    const RawPoint b = Along(p1_, d12_, s);
    const RawPoint c = Along(p2_, d23_, s);
    const RawPoint ab = Along(a, Minus(b, a), s);
    const RawPoint bc = Along(b, Minus(c, b), s);
    return Along(ab, Minus(bc, ab), s);
  }

 private:
  static RawPoint Of(const stVec& v) { return {v[0], v[1]}; }
  static RawPoint Minus(RawPoint b, RawPoint a) { return {b.x - a.x, b.y - a.y}; }
  static RawPoint Along(RawPoint a, RawPoint d, double s) { return {a.x + d.x * s, a.y + d.y * s}; }

  RawPoint p0_, p1_, p2_, d01_, d12_, d23_;
};

// The x of each table entry, i / kLastIndex (the division is exact to the
// last bit at compile time as at run time).
constexpr auto kTableX = [] {
  std::array<double, stBezierSpline::kTableSize> xs{};
  for (int i = 0; i < stBezierSpline::kTableSize; ++i) xs[static_cast<std::size_t>(i)] = static_cast<double>(i) / kLastIndex;
  return xs;
}();
double TableX(int i) { return kTableX[static_cast<std::size_t>(i)]; }

// The first table index i in 1 .. kLastIndex - 1 whose x is at or above
// `value`, or kLastIndex when none is (NaN: kLastIndex).
int FirstTableIndexAtOrAbove(double value) {
  if (!(value > TableX(1))) return std::isnan(value) ? kLastIndex : 1;
  if (value > TableX(kLastIndex - 1)) return kLastIndex;
  // Within (x(1), x(kLastIndex - 1)]: the estimate is off by at most one.
  int i = static_cast<int>(std::ceil(value * kLastIndex));
  i = std::clamp(i, 2, kLastIndex - 1);
  while (i > 2 && TableX(i - 1) >= value) --i;
  while (TableX(i) < value) ++i;
  return i;
}

// Steps of the forward search a table value may take on average before the
// table is made by the sweep instead.
constexpr std::size_t kScanStepsPerValue = 4;

// Steps the tables' interpolation has taken (GetInterpolationSteps).
std::uint64_t g_uInterpolationSteps = 0;

// Step 3 of CreateEvenlySpacedPoints by the forward search from the pair
// used last: false, the table part made, when it takes more than
// kScanStepsPerValue steps a value.
bool InterpolateByScan(const RawPoint* raw, std::size_t count, float* table) {
  const std::size_t budget = kScanStepsPerValue * stBezierSpline::kTableSize;
  std::size_t steps = 0;
  std::size_t from = 0;
  for (int i = 1; i < kLastIndex; ++i) {
    const double x = TableX(i);
    double value = x < raw[0].x ? raw[0].y : raw[count - 1].y;
    for (std::size_t k = from; k + 1 < count; ++k) {
      if (steps == budget) {
        g_uInterpolationSteps += steps;
        return false;
      }
      ++steps;
      if (raw[k].x <= x && x < raw[k + 1].x) {
        const double f = (x - raw[k].x) / (raw[k + 1].x - raw[k].x);
        value = raw[k].y + f * (raw[k + 1].y - raw[k].y);
        from = k;
        break;
      }
    }
    table[i] = static_cast<float>(value);
  }
  g_uInterpolationSteps += steps;
  return true;
}

// The same values by a sweep, in a time in proportion to the table.
void InterpolateBySweep(const RawPoint* raw, std::size_t count, float* table) {
  // The pairs that bracket x are kept as a set of bits swept along the
  // table: a pair enters at the first x it brackets and leaves at the first
  // it no longer does (x rises with the index), and the pair used is the
  // lowest in the set at or after the last one used, as the scan finds it.
  constexpr int kSize = stBezierSpline::kTableSize;
  constexpr int kPairWords = (kSize + 63) / 64;
  std::int16_t entering[kSize + 1];
  std::int16_t leaving[kSize + 1];
  std::int16_t nextEntering[kSize];
  std::int16_t nextLeaving[kSize];
  std::fill(std::begin(entering), std::end(entering), std::int16_t{-1});
  std::fill(std::begin(leaving), std::end(leaving), std::int16_t{-1});
  int end = FirstTableIndexAtOrAbove(raw[0].x);
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const int first = end;
    end = FirstTableIndexAtOrAbove(raw[k + 1].x);
    // A NaN brackets nothing, and neither does a pair that does not rise.
    if (std::isnan(raw[k].x) || std::isnan(raw[k + 1].x) || first >= end) continue;
    nextEntering[k] = entering[first];
    entering[first] = static_cast<std::int16_t>(k);
    nextLeaving[k] = leaving[end];
    leaving[end] = static_cast<std::int16_t>(k);
  }
  std::uint64_t bracketing[kPairWords] = {};
  std::size_t from = 0;
  std::uint64_t words = 0;
  for (int i = 1; i < kLastIndex; ++i) {
    for (int k = entering[i]; k >= 0; k = nextEntering[k]) bracketing[k >> 6] |= std::uint64_t{1} << (k & 63);
    for (int k = leaving[i]; k >= 0; k = nextLeaving[k]) bracketing[k >> 6] &= ~(std::uint64_t{1} << (k & 63));
    const double x = TableX(i);
    double value = x < raw[0].x ? raw[0].y : raw[count - 1].y;
    std::size_t word = from >> 6;
    std::uint64_t bits = bracketing[word] & (~std::uint64_t{0} << (from & 63));
    while (bits == 0 && ++word < kPairWords) bits = bracketing[word];
    words += word - (from >> 6) + 1;
    if (bits != 0) {
      const std::size_t k = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      const double f = (x - raw[k].x) / (raw[k + 1].x - raw[k].x);
      value = raw[k].y + f * (raw[k + 1].y - raw[k].y);
      from = k;
    }
    table[i] = static_cast<float>(value);
  }
  g_uInterpolationSteps += count + words;
}

// Keeps t inside the table; NaN reads as 0.
double ClampParameter(float t) {
  if (!(t > 0.0f)) return 0.0;
  if (t > 1.0f) return 1.0;
  return t;
}

const CTreeRandom& EvaluateRandom() {
  static const CTreeRandom random;
  return random;
}

const CTreeRandom& VarianceRandom() {
  static const CTreeRandom random;
  return random;
}

}  // namespace

float ReadCurveNumber(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size() && IsBlank(word[i])) ++i;
  bool negative = false;
  if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
  float value = 0.0f;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    value = value * 10.0f + static_cast<float>(word[i] - '0');
  }
  if (i < word.size() && word[i] == '.') {
    float factor = 1.0f;
    for (++i; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
      factor *= 0.1f;
      value += static_cast<float>(word[i] - '0') * factor;
    }
  }
  if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < word.size() && (word[i] == '-' || word[i] == '+')) negativeExponent = word[i++] == '-';
    int exponent = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
      if (exponent < kExponentLimit) exponent = exponent * 10 + (word[i] - '0');
    }
    if (negativeExponent) exponent = -exponent;
    value = static_cast<float>(static_cast<double>(value) * std::pow(10.0, exponent));
  }
  return negative ? -value : value;
}

std::string FormatCurveNumber(float value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value), std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

stBezierSpline::stBezierSpline(std::string_view text) { Parse(text); }

stBezierSpline::stBezierSpline(const stBezierSpline& other)
    : m_fVariance(other.m_fVariance),
      m_fMin(other.m_fMin),
      m_fMax(other.m_fMax),
      m_nNumPoints(other.m_nNumPoints),
      m_nPointsAdded(other.m_nPointsAdded),
      m_nHandlePointsAdded(other.m_nHandlePointsAdded),
      m_pPoints(other.m_pPoints) {
  if (m_pPoints != nullptr) ++m_pPoints->m_nHolders;
}

stBezierSpline& stBezierSpline::operator=(const stBezierSpline& other) {
  if (this == &other) return *this;
  // Taken before this curve lets go of its own, which may be the same block.
  SPoints* points = other.m_pPoints;
  if (points != nullptr) ++points->m_nHolders;
  FreePoints();
  m_pPoints = points;
  m_fVariance = other.m_fVariance;
  m_fMin = other.m_fMin;
  m_fMax = other.m_fMax;
  m_nNumPoints = other.m_nNumPoints;
  m_nPointsAdded = other.m_nPointsAdded;
  m_nHandlePointsAdded = other.m_nHandlePointsAdded;
  return *this;
}

stBezierSpline::stBezierSpline(stBezierSpline&& other) noexcept
    : m_fVariance(other.m_fVariance),
      m_fMin(other.m_fMin),
      m_fMax(other.m_fMax),
      m_nNumPoints(std::exchange(other.m_nNumPoints, 0)),
      m_nPointsAdded(std::exchange(other.m_nPointsAdded, 0)),
      m_nHandlePointsAdded(std::exchange(other.m_nHandlePointsAdded, 0)),
      m_pPoints(std::exchange(other.m_pPoints, nullptr)) {}

stBezierSpline& stBezierSpline::operator=(stBezierSpline&& other) noexcept {
  if (this == &other) return *this;
  FreePoints();
  m_fVariance = other.m_fVariance;
  m_fMin = other.m_fMin;
  m_fMax = other.m_fMax;
  m_nNumPoints = std::exchange(other.m_nNumPoints, 0);
  m_nPointsAdded = std::exchange(other.m_nPointsAdded, 0);
  m_nHandlePointsAdded = std::exchange(other.m_nHandlePointsAdded, 0);
  m_pPoints = std::exchange(other.m_pPoints, nullptr);
  return *this;
}

stBezierSpline::~stBezierSpline() { FreePoints(); }

namespace {
bool SameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Element bytes compared whole: stVec and float hold no padding.
template <typename T>
bool SameElements(const TreeVector<T>& a, const TreeVector<T>& b) {
  static_assert(sizeof(stVec) == stVec::kMaxSize * sizeof(float) + sizeof(int), "stVec holds no padding");
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
}  // namespace

bool stBezierSpline::SameAs(const stBezierSpline& other) const {
  if (!(SameBits(m_fVariance, other.m_fVariance) && SameBits(m_fMin, other.m_fMin) &&
        SameBits(m_fMax, other.m_fMax) && m_nNumPoints == other.m_nNumPoints &&
        m_nPointsAdded == other.m_nPointsAdded && m_nHandlePointsAdded == other.m_nHandlePointsAdded)) {
    return false;
  }
  // Copies share one block until either changes.
  if (m_pPoints == other.m_pPoints) return true;
  return SameElements(Positions(), other.Positions()) && SameElements(Tangents(), other.Tangents()) &&
         SameElements(Lengths(), other.Lengths()) && SameElements(BezierPoints(), other.BezierPoints()) &&
         SameElements(Table(), other.Table());
}

namespace {

// The index of parsed curves: the blocks of live parsed curves by the hash
// of their points. Its own memory is the process's, not the runtime's
// tracked memory: it holds no part of a model, and a model's release must
// leave the tracked count where it was. It is never destroyed, so that a
// curve released during the process's exit still finds it.
using ParsedCurveIndex = std::unordered_multimap<std::uint64_t, void*>;
ParsedCurveIndex& ParsedCurves() {
  static ParsedCurveIndex* const index = new ParsedCurveIndex();
  return *index;
}

// Blocks listed under one hash at most.
constexpr std::size_t kMaxListedPerHash = 4;

std::uint64_t g_uTablesMade = 0;

// FNV-1a over the bits of each control point's position, unit tangent and
// length, as the block stores them.
class PointsHash {
 public:
  void Add(const stVec& position, const stVec& tangent, float length) {
    Mix(position[0]);
    Mix(position[1]);
    Mix(tangent[0]);
    Mix(tangent[1]);
    Mix(length);
  }
  std::uint64_t Value() const { return hash_; }

 private:
  void Mix(float value) { hash_ = (hash_ ^ std::bit_cast<std::uint32_t>(value)) * 1099511628211ull; }
  std::uint64_t hash_ = 14695981039346656037ull;
};

bool SameVec(const stVec& a, const stVec& b) { return std::memcmp(&a, &b, sizeof(stVec)) == 0; }

// The tangent AddPoint stores for `tangent`.
stVec UnitTangent(const stVec& tangent) {
  stVec direction = tangent;
  if (!(std::fabs(direction.Length() - 1.0f) <= stBezierSpline::kUnitTolerance)) direction.Normalize();
  return direction;
}

}  // namespace

stBezierSpline::SPoints& stBezierSpline::Points() {
  if (m_pPoints == nullptr) {
    m_pPoints = TrackedNew<SPoints>("stBezierSpline, m_pPoints");
    m_pPoints->m_pAllocator = GetInstalledTreeAllocator();
  } else if (m_pPoints->m_nHolders > 1) {
    SPoints* own = TrackedNew<SPoints>("stBezierSpline, m_pPoints", *m_pPoints);
    own->m_nHolders = 1;
    own->m_bListed = false;
    own->m_pAllocator = GetInstalledTreeAllocator();
    --m_pPoints->m_nHolders;
    m_pPoints = own;
  } else {
    // About to change: other parses must no longer find it.
    Unlist(*m_pPoints);
  }
  return *m_pPoints;
}

void stBezierSpline::Unlist(SPoints& block) {
  if (!block.m_bListed) return;
  auto& index = ParsedCurves();
  const auto range = index.equal_range(block.m_uKey);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == &block) {
      index.erase(it);
      break;
    }
  }
  block.m_bListed = false;
}

void stBezierSpline::FreePoints() {
  if (m_pPoints == nullptr) return;
  if (--m_pPoints->m_nHolders == 0) {
    Unlist(*m_pPoints);
    TrackedDelete(m_pPoints);
  } else {
    m_pPoints = nullptr;
  }
}

bool stBezierSpline::ShareListed(const float* groups, std::size_t count) {
  PointsHash hash;
  for (const float* g = groups; g != groups + 5 * count; g += 5) {
    hash.Add(stVec(g[0], g[1]), UnitTangent(stVec(g[2], g[3])), g[4]);
  }
  const auto range = ParsedCurves().equal_range(hash.Value());
  const void* allocator = GetInstalledTreeAllocator();
  for (auto it = range.first; it != range.second; ++it) {
    SPoints* listed = static_cast<SPoints*>(it->second);
    if (listed->m_pAllocator != allocator || listed->m_vPositions.size() != count) continue;
    bool same = true;
    for (std::size_t i = 0; i < count && same; ++i) {
      const float* g = groups + 5 * i;
      same = SameVec(listed->m_vPositions[i], stVec(g[0], g[1])) &&
             SameVec(listed->m_vTangents[i], UnitTangent(stVec(g[2], g[3]))) &&
             std::bit_cast<std::uint32_t>(listed->m_vLengths[i]) == std::bit_cast<std::uint32_t>(g[4]);
    }
    if (!same) continue;
    // Taken before this curve lets go of its own, which may be the same block.
    ++listed->m_nHolders;
    FreePoints();
    m_pPoints = listed;
    m_nNumPoints = static_cast<int>(count);
    m_nPointsAdded = static_cast<int>(listed->m_vPositions.size());
    m_nHandlePointsAdded = static_cast<int>(listed->m_vBezierPoints.size());
    return true;
  }
  return false;
}

void stBezierSpline::ListParsed() {
  if (m_pPoints == nullptr) return;
  SPoints& own = *m_pPoints;
  PointsHash hash;
  for (std::size_t i = 0; i < own.m_vPositions.size(); ++i) {
    hash.Add(own.m_vPositions[i], own.m_vTangents[i], own.m_vLengths[i]);
  }
  // The index only spares work: a block it cannot list stays unlisted, and
  // so does one whose hash already lists a few blocks (data crafted to
  // collide must not make each lookup a long search).
  auto& index = ParsedCurves();
  if (index.count(hash.Value()) >= kMaxListedPerHash) return;
  try {
    index.emplace(hash.Value(), &own);
    own.m_uKey = hash.Value();
    own.m_bListed = true;
  } catch (const std::bad_alloc&) {
  }
}

std::uint64_t stBezierSpline::GetTablesMade() { return g_uTablesMade; }

std::uint64_t stBezierSpline::GetInterpolationSteps() { return g_uInterpolationSteps; }

namespace {
const TreeVector<stVec>& NoPoints() {
  static const TreeVector<stVec> none;
  return none;
}
const TreeVector<float>& NoValues() {
  static const TreeVector<float> none;
  return none;
}
}  // namespace

const TreeVector<stVec>& stBezierSpline::Positions() const {
  return m_pPoints != nullptr ? m_pPoints->m_vPositions : NoPoints();
}
const TreeVector<stVec>& stBezierSpline::Tangents() const {
  return m_pPoints != nullptr ? m_pPoints->m_vTangents : NoPoints();
}
const TreeVector<float>& stBezierSpline::Lengths() const {
  return m_pPoints != nullptr ? m_pPoints->m_vLengths : NoValues();
}
const TreeVector<stVec>& stBezierSpline::BezierPoints() const {
  return m_pPoints != nullptr ? m_pPoints->m_vBezierPoints : NoPoints();
}
const TreeVector<float>& stBezierSpline::Table() const {
  return m_pPoints != nullptr ? m_pPoints->m_vTable : NoValues();
}

void stBezierSpline::Parse(std::string_view text) {
  WordReader words(text);
  if (words.Next() != "BezierSpline") {
    CreateEvenlySpacedPoints();
    return;
  }
  m_fMin = ReadCurveNumber(words.Next());
  m_fMax = ReadCurveNumber(words.Next());
  m_fVariance = ReadCurveNumber(words.Next());

  const std::string_view brace = words.Next();
  if (brace.empty() || brace[0] != '{') {
    CreateEvenlySpacedPoints();
    return;
  }
  const int count = ReadCount(words.Next());

  // Read the groups first so that the declared count can never outrun the
  // text: a count of a billion in a short text adds only what is there.
  // Curves of a few points (nearly all) read into the frame.
  constexpr std::size_t kFramePoints = 8;
  float framed[kFramePoints * 5];
  TreeVector<float> more;
  std::size_t read = 0;
  while (static_cast<int>(read) < count && words.HasWord()) {
    if (read == kFramePoints) more.assign(framed, framed + kFramePoints * 5);
    for (int k = 0; k < 5; ++k) {
      const float value = ReadCurveNumber(words.Next());
      if (read < kFramePoints) {
        framed[read * 5 + k] = value;
      } else {
        more.push_back(value);
      }
    }
    ++read;
  }
  const float* g = read <= kFramePoints ? framed : more.data();

  // A curve of the same points parsed before lends its block, table made.
  if (read > 0 && ShareListed(g, read)) return;
  if (read >= 2) ChargeComputeWork(kTableWork);
  SetNumPoints(static_cast<int>(read));
  for (std::size_t i = 0; i < read; ++i, g += 5) AddPoint(stVec(g[0], g[1]), stVec(g[2], g[3]), g[4]);
  CreateEvenlySpacedPoints();
  if (read >= 2) ++g_uTablesMade;
  ListParsed();
}

std::string stBezierSpline::ToText() const {
  // Built by appending only: each number is followed by its separator.
  std::string text = "BezierSpline ";
  auto number = [&text](float value, char separator) {
    text.append(FormatCurveNumber(value));
    text.push_back(separator);
  };
  number(m_fMin, ' ');
  number(m_fMax, ' ');
  number(m_fVariance, '\n');
  text.append("{\n\t");
  const TreeVector<stVec>& positions = Positions();
  const TreeVector<stVec>& tangents = Tangents();
  const TreeVector<float>& lengths = Lengths();
  text.append(std::to_string(positions.size()));
  text.push_back('\n');
  for (std::size_t i = 0; i < positions.size(); ++i) {
    text.push_back('\t');
    number(positions[i][0], ' ');
    number(positions[i][1], ' ');
    number(tangents[i][0], ' ');
    number(tangents[i][1], ' ');
    number(lengths[i], '\n');
  }
  text.append("\n}\n");
  return text;
}

void stBezierSpline::SetNumPoints(int n) {
  m_nNumPoints = n;
  m_nPointsAdded = 0;
  m_nHandlePointsAdded = 0;
  if (n <= 0) {
    // No points, no polygon and no table.
    FreePoints();
    return;
  }
  SPoints& p = Points();
  p.m_vPositions.clear();
  p.m_vTangents.clear();
  p.m_vLengths.clear();
  p.m_vBezierPoints.clear();
  if (n <= kReserveLimit) {
    const std::size_t count = static_cast<std::size_t>(n);
    p.m_vPositions.reserve(count);
    p.m_vTangents.reserve(count);
    p.m_vLengths.reserve(count);
    p.m_vBezierPoints.reserve(3 * count - 2);
  }
}

void stBezierSpline::AddPoint(const stVec& position, const stVec& tangent, float length) {
  const stVec direction = UnitTangent(tangent);
  SPoints& p = Points();
  if (!p.m_vPositions.empty()) {
    p.m_vBezierPoints.push_back(p.m_vPositions.back() + p.m_vTangents.back() * p.m_vLengths.back());
    p.m_vBezierPoints.push_back(position - direction * length);
  }
  p.m_vBezierPoints.push_back(position);
  p.m_vPositions.push_back(position);
  p.m_vTangents.push_back(direction);
  p.m_vLengths.push_back(length);
  m_nPointsAdded = static_cast<int>(p.m_vPositions.size());
  m_nHandlePointsAdded = static_cast<int>(p.m_vBezierPoints.size());
}

void stBezierSpline::CreateEvenlySpacedPoints() {
  if (m_pPoints == nullptr) return;
  SPoints& p = Points();
  TreeVector<stVec>& positions = p.m_vPositions;
  TreeVector<stVec>& bezier = p.m_vBezierPoints;
  TreeVector<float>& table = p.m_vTable;
  const std::size_t n = positions.size();
  // The polygon must hold 3n - 2 points; a hand-edited record that does not
  // is treated like a curve without points.
  if (n < 2 || bezier.size() < 3 * n - 2) {
    TreeVector<float>().swap(table);
    return;
  }
  table.assign(kTableSize, 0.0f);

  // 1. Sample the segments with a step that spreads the table size over all
  //    of them.
  RawPoint raw[kTableSize];
  std::size_t count = 0;
  const double step = static_cast<double>(n - 1) / kLastIndex;
  double s = 0.0;
  for (std::size_t segment = 0; segment + 1 < n && count < kTableSize; ++segment) {
    const Segment points(&bezier[segment * 3]);
    while (s < 1.0 && count < kTableSize) {
      raw[count++] = points.At(s);
      s += step;
    }
    s -= 1.0;
  }
  if (count < kTableSize) raw[count++] = {positions.back()[0], positions.back()[1]};

  // 2. The end values are the end points' own.
  table[0] = positions.front()[1];
  table[kLastIndex] = positions.back()[1];

  // 3. Interpolate between the samples around each x: the first pair of
  //    samples k, k + 1 that brackets x (raw[k].x <= x < raw[k + 1].x),
  //    searching forward from the pair used last. Where none does (the
  //    curve starts late, ends early or doubles back), the nearer end
  //    sample's value is used. A curve that rises along x finds each pair
  //    a step or two on; one that does not would make the search from the
  //    last pair cost the square of the table, so past a few steps a
  //    sample the table is made again by a sweep that gives the same
  //    values in a few words of bits a value.
  if (!InterpolateByScan(raw, count, table.data())) InterpolateBySweep(raw, count, table.data());
}

float stBezierSpline::CurveValue(float t) const {
  const TreeVector<float>& table = Table();
  if (table.empty()) return 0.0f;
  const double position = ClampParameter(t) * kLastIndex;
  const int i = static_cast<int>(position);
  if (i >= kLastIndex) return table[kLastIndex];
  const double f = position - i;
  return static_cast<float>(table[i] + (static_cast<double>(table[i + 1]) - table[i]) * f);
}

float stBezierSpline::Evaluate(float t) const {
  return static_cast<float>(m_fMin + (static_cast<double>(m_fMax) - m_fMin) * CurveValue(t));
}

float stBezierSpline::EvaluateWithVariance(float t, bool proportional) const {
  const float base = Evaluate(t);
  float r = EvaluateRandom().GetUniform(-m_fVariance, m_fVariance);
  if (proportional) r *= CurveValue(t);
  return base + r;
}

float stBezierSpline::GetVariance(float t) const {
  const int i = static_cast<int>(ClampParameter(t) * kLastIndex + 0.5);
  const TreeVector<float>& table = Table();
  const float c = table.empty() ? 0.0f : table[i > kLastIndex ? kLastIndex : i];
  return VarianceRandom().GetUniform(-m_fVariance * c, m_fVariance * c);
}

}  // namespace trt
