#include "scene/bound.h"

#include <array>
#include <cmath>
#include <limits>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "objectmodel/math_functions.h"
#include "objectmodel/matrix4.h"

namespace KT {

namespace {

CVector3<float> ComponentMin(const CVector3<float>& a, const CVector3<float>& b) {
  return {Min(a.x, b.x), Min(a.y, b.y), Min(a.z, b.z)};
}

CVector3<float> ComponentMax(const CVector3<float>& a, const CVector3<float>& b) {
  return {Max(a.x, b.x), Max(a.y, b.y), Max(a.z, b.z)};
}

// Widens [lo, hi] to take in v. A component replaces an extreme only when
// strictly beyond it, so the first point wins ties.
void Extend(f32 v, f32& lo, f32& hi) {
  if (v < lo) lo = v;
  if (v > hi) hi = v;
}

// The points CBound::FromPoints takes at a time in its long loop: twelve
// floats, so that every lane of the lane-wise extremes below always sees
// the same component.
constexpr i32 kPointsPerGroup = 4;
constexpr i32 kGroupFloats = 3 * kPointsPerGroup;
static_assert(sizeof(CVector3<float>) == 3 * sizeof(f32), "points are packed floats");
// Below this many points FromPoints walks them plainly.
constexpr i32 kFewPoints = 32;

// `v < lo ? v : lo` and `v > hi ? v : hi`: the rule of Extend (a value
// replaces the extreme only when strictly beyond it, so a NaN never does)
// in the form that compiles to the processor's min and max, without
// branches.
inline f32 LowerOf(f32 v, f32 lo) { return v < lo ? v : lo; }
inline f32 HigherOf(f32 v, f32 hi) { return v > hi ? v : hi; }

// The first value of component `c` among the points that compares equal to
// `extreme`, which one of them does.
f32 FirstEqual(i32 count, const CVector3<float>* points, int c, f32 extreme) {
  for (i32 i = 0; i < count; ++i) {
    const f32 v = c == 0 ? points[i].x : c == 1 ? points[i].y : points[i].z;
    if (v == extreme) return v;
  }
  return extreme;
}

// The extremes of `count` points (at least kFewPoints) whose first point
// has no NaN, `min` and `max` holding that point; the same floats as the
// plain walk that Extends by every point in order. Each lane keeps the
// extremes of its share of the points, starting from the first point, with
// the rule of Extend, and the lanes are then combined by value. That is
// the plain walk's value: the least (greatest) value that is not a NaN.
// Its bits are too, except where two different floats compare equal, that
// is for the zeros: the plain walk keeps the first zero met, which is then
// looked up.
void ExtremesByGroups(i32 count, const CVector3<float>* points, CVector3<float>& min, CVector3<float>& max) {
  const f32 first[3] = {min.x, min.y, min.z};
  f32 lo[kGroupFloats];
  f32 hi[kGroupFloats];
  for (i32 k = 0; k < kGroupFloats; ++k) lo[k] = hi[k] = first[k % 3];
  const i32 groups = count / kPointsPerGroup;
#if defined(__SSE2__)
  // minps(v, lo) is v < lo ? v : lo and maxps(v, hi) is v > hi ? v : hi,
  // lane by lane: LowerOf and HigherOf.
  __m128 lo0 = _mm_loadu_ps(lo), lo1 = _mm_loadu_ps(lo + 4), lo2 = _mm_loadu_ps(lo + 8);
  __m128 hi0 = lo0, hi1 = lo1, hi2 = lo2;
  const char* bytes = reinterpret_cast<const char*>(points);
  for (i32 g = 0; g < groups; ++g) {
    // The loads read any bytes (they may alias the points).
    const f32* group = reinterpret_cast<const f32*>(bytes + static_cast<std::size_t>(g) * sizeof(f32) * kGroupFloats);
    const __m128 v0 = _mm_loadu_ps(group);
    const __m128 v1 = _mm_loadu_ps(group + 4);
    const __m128 v2 = _mm_loadu_ps(group + 8);
    lo0 = _mm_min_ps(v0, lo0);
    lo1 = _mm_min_ps(v1, lo1);
    lo2 = _mm_min_ps(v2, lo2);
    hi0 = _mm_max_ps(v0, hi0);
    hi1 = _mm_max_ps(v1, hi1);
    hi2 = _mm_max_ps(v2, hi2);
  }
  _mm_storeu_ps(lo, lo0);
  _mm_storeu_ps(lo + 4, lo1);
  _mm_storeu_ps(lo + 8, lo2);
  _mm_storeu_ps(hi, hi0);
  _mm_storeu_ps(hi + 4, hi1);
  _mm_storeu_ps(hi + 8, hi2);
#else
  for (i32 g = 0; g < groups; ++g) {
    f32 v[kGroupFloats];
    std::memcpy(v, points + static_cast<std::size_t>(g) * kPointsPerGroup, sizeof(v));
    for (i32 k = 0; k < kGroupFloats; ++k) {
      lo[k] = LowerOf(v[k], lo[k]);
      hi[k] = HigherOf(v[k], hi[k]);
    }
  }
#endif
  f32 low[3] = {first[0], first[1], first[2]};
  f32 high[3] = {first[0], first[1], first[2]};
  for (i32 k = 0; k < kGroupFloats; ++k) {
    low[k % 3] = LowerOf(lo[k], low[k % 3]);
    high[k % 3] = HigherOf(hi[k], high[k % 3]);
  }
  for (i32 i = groups * kPointsPerGroup; i < count; ++i) {
    const f32 v[3] = {points[i].x, points[i].y, points[i].z};
    for (int c = 0; c < 3; ++c) {
      low[c] = LowerOf(v[c], low[c]);
      high[c] = HigherOf(v[c], high[c]);
    }
  }
  for (int c = 0; c < 3; ++c) {
    if (low[c] == 0.0f) low[c] = FirstEqual(count, points, c, low[c]);
    if (high[c] == 0.0f) high[c] = FirstEqual(count, points, c, high[c]);
  }
  min = {low[0], low[1], low[2]};
  max = {high[0], high[1], high[2]};
}

// The eight corners of [min, max] in the order BoxCorners documents.
void FillCorners(CVector3<float>* out, const CVector3<float>& min, const CVector3<float>& max) {
  out[0] = {min.x, min.y, min.z};
  out[1] = {max.x, min.y, min.z};
  out[2] = {max.x, max.y, min.z};
  out[3] = {min.x, max.y, min.z};
  out[4] = {min.x, min.y, max.z};
  out[5] = {max.x, min.y, max.z};
  out[6] = {max.x, max.y, max.z};
  out[7] = {min.x, max.y, max.z};
}

void FinishBound2D(CBound2D& bound) {
  bound.Center = (bound.Min + bound.Max) * 0.5f;
  bound.Radius = (bound.Min - bound.Center).Length();
}

}  // namespace

void CBound::Clear() { *this = CBound(); }

void CBound::SetMinMax(const CVector3<float>& min, const CVector3<float>& max) {
  Min = min;
  Max = max;
  // In double precision: corners near the float limit (3e38 and -3e38)
  // have a sum and a half-diagonal past it. A radius past it is held as
  // the largest float.
  const double cx = (double(min.x) + max.x) / 2, cy = (double(min.y) + max.y) / 2, cz = (double(min.z) + max.z) / 2;
  Center = {static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz)};
  const double dx = min.x - cx, dy = min.y - cy, dz = min.z - cz;
  const double radius = std::sqrt(dx * dx + dy * dy + dz * dz);
  const bool finiteCorners = std::isfinite(min.x) && std::isfinite(min.y) && std::isfinite(min.z) &&
                             std::isfinite(max.x) && std::isfinite(max.y) && std::isfinite(max.z);
  Radius = finiteCorners && radius > std::numeric_limits<float>::max() ? std::numeric_limits<float>::max()
                                                                        : static_cast<float>(radius);
}

void CBound::Merge(const CBound& other) {
  if (other.Radius == 0.0f) return;
  if (Radius == 0.0f) {
    *this = other;
    return;
  }
  SetMinMax(ComponentMin(Min, other.Min), ComponentMax(Max, other.Max));
}

void CBound::FromPoints(i32 count, const CVector3<float>* points) {
  if (count < 1 || points == nullptr) {
    Clear();
    return;
  }
  CVector3<float> min = points[0];
  CVector3<float> max = points[0];
  if (count < kFewPoints || min.x != min.x || min.y != min.y || min.z != min.z) {
    // Few points (such as the eight corners of Transform), or a first
    // point with a NaN (it stays the extreme of that component): the
    // plain walk.
    for (i32 i = 1; i < count; ++i) {
      Extend(points[i].x, min.x, max.x);
      Extend(points[i].y, min.y, max.y);
      Extend(points[i].z, min.z, max.z);
    }
  } else {
    ExtremesByGroups(count, points, min, max);
  }
  SetMinMax(min, max);
}

void CBound::FromPoints(const std::vector<CVector3<float>>& points) {
  if (points.empty()) {
    Clear();
    return;
  }
  // Larger vectors than an i32 can count do not occur in a scene; the
  // count saturates rather than wrapping negative.
  const i32 count = points.size() > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<i32>(points.size());
  FromPoints(count, points.data());
}

void CBound::Transform(CBound& out, const CMatrix4& matrix) const {
  // The corners are taken before `out` is written, so transforming a bound
  // into itself reads the original box. They stay on the stack: this runs
  // for every geometry on every update.
  std::array<CVector3<float>, 8> corners;
  FillCorners(corners.data(), Min, Max);
  for (CVector3<float>& corner : corners) Vec3TransformCoord(corner, corner, matrix);
  out.FromPoints(static_cast<i32>(corners.size()), corners.data());
}

void BoxCorners(std::vector<CVector3<float>>& out, const CVector3<float>& min, const CVector3<float>& max) {
  out.resize(8);
  FillCorners(out.data(), min, max);
}

void CBound2D::FromPoints(i32 count, const f32* xyPairs) {
  if (count < 1 || xyPairs == nullptr) {
    *this = CBound2D();
    return;
  }
  Min = {xyPairs[0], xyPairs[1]};
  Max = Min;
  for (i32 i = 1; i < count; ++i) {
    Extend(xyPairs[2 * i], Min.x, Max.x);
    Extend(xyPairs[2 * i + 1], Min.y, Max.y);
  }
  FinishBound2D(*this);
}

void CBound2D::FromPoints(i32 count, const CVector2* points) {
  if (count < 1 || points == nullptr) {
    *this = CBound2D();
    return;
  }
  Min = points[0];
  Max = Min;
  for (i32 i = 1; i < count; ++i) {
    Extend(points[i].x, Min.x, Max.x);
    Extend(points[i].y, Min.y, Max.y);
  }
  FinishBound2D(*this);
}

}  // namespace KT
