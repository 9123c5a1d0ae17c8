#include "scene/bound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "objectmodel/math_expect.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/matrix4.h"
#include "scene/member_text_writer.h"
#include "objectmodel/quaternion.h"

namespace KT {
namespace {

using BoundVec = CVector3<float>;
using KT::testing::ExpectNear;

CBound Box(BoundVec min, BoundVec max) {
  CBound b;
  b.SetMinMax(min, max);
  return b;
}

void ExpectBoundNear(const CBound& actual, const CBound& expected, float tolerance) {
  EXPECT_NEAR(actual.Radius, expected.Radius, tolerance);
  ExpectNear(actual.Center, expected.Center, tolerance);
  ExpectNear(actual.Min, expected.Min, tolerance);
  ExpectNear(actual.Max, expected.Max, tolerance);
}

// Centre halfway between the corners and the radius the half diagonal.
void ExpectInvariant(const CBound& b) {
  ExpectNear(b.Center, (b.Min + b.Max) * 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(b.Radius, (b.Min - b.Center).Length());
}

TEST(BoundTest, DefaultAndClearGiveTheEmptyBound) {
  CBound b;
  EXPECT_EQ(b.Radius, 0.0f);
  EXPECT_EQ(b.Center, kVectorZero);
  EXPECT_EQ(b.Min, kVectorZero);
  EXPECT_EQ(b.Max, kVectorZero);
  EXPECT_TRUE(b.IsEmpty());

  b = Box({-1, -2, -3}, {4, 5, 6});
  EXPECT_FALSE(b.IsEmpty());
  b.Clear();
  EXPECT_EQ(b, CBound());
}

TEST(BoundTest, SetMinMaxDerivesCentreAndRadius) {
  const CBound b = Box({-1, -2, -2}, {1, 2, 2});
  EXPECT_EQ(b.Min, BoundVec(-1, -2, -2));
  EXPECT_EQ(b.Max, BoundVec(1, 2, 2));
  EXPECT_EQ(b.Center, BoundVec(0, 0, 0));
  EXPECT_FLOAT_EQ(b.Radius, 3.0f);  // sqrt(1 + 4 + 4)
  EXPECT_EQ(b.GetCenter(), &b.Center);

  const CBound offset = Box({2, 2, 2}, {4, 6, 8});
  EXPECT_EQ(offset.Center, BoundVec(3, 4, 5));
  ExpectInvariant(offset);
}

// Corners near the float limit: their sums and squares are past it in
// single precision; the centre and radius are taken in double, and a
// radius past the float range is held as the largest float.
TEST(BoundTest, CornersNearTheFloatLimitGiveAFiniteBound) {
  const CBound b = Box({-3e38f, -3e38f, 160}, {3e38f, 0, 161});
  EXPECT_EQ(b.Center, BoundVec(0, -1.5e38f, 160.5f));
  EXPECT_FLOAT_EQ(b.Radius, 3.3541020e38f);  // 1e38 x sqrt(9 + 2.25)
  const CBound all = Box({-3e38f, -3e38f, -3e38f}, {3e38f, 3e38f, 3e38f});
  EXPECT_EQ(all.Center, BoundVec(0, 0, 0));
  EXPECT_EQ(all.Radius, std::numeric_limits<float>::max());  // sqrt(3) x 3e38
}

TEST(BoundTest, CopyTakesAllTenFloats) {
  CBound source = Box({-1, 0, 1}, {2, 3, 4});
  CBound copy;
  copy = source;
  EXPECT_EQ(copy, source);
  const CBound constructed(source);
  EXPECT_EQ(constructed, source);
}

struct MergeCase {
  const char* name;
  CBound target;
  CBound other;
  CBound expected;
};

TEST(BoundTest, MergeTable) {
  const CBound unit = Box({-1, -1, -1}, {1, 1, 1});
  CBound point;
  point.FromPoints(1, &kVectorOne);  // radius 0: treated as empty
  const MergeCase cases[] = {
      {"empty into a box leaves it", unit, CBound(), unit},
      {"a box into empty copies it", CBound(), unit, unit},
      {"two empties stay empty", CBound(), CBound(), CBound()},
      {"identical boxes", unit, unit, unit},
      {"a single-point bound is ignored", unit, point, unit},
      {"a box replaces a single-point bound", point, unit, unit},
      {"disjoint boxes", Box({0, 0, 0}, {1, 1, 1}), Box({2, 3, 4}, {3, 5, 6}), Box({0, 0, 0}, {3, 5, 6})},
      {"overlapping boxes", Box({-2, 0, 0}, {1, 1, 1}), Box({0, -1, 0}, {3, 0.5f, 2}),
       Box({-2, -1, 0}, {3, 1, 2})},
      {"a contained box changes nothing", unit, Box({-0.5f, 0, 0}, {0.5f, 0.5f, 0.5f}), unit},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CBound b = c.target;
    b.Merge(c.other);
    EXPECT_EQ(b, c.expected);
  }
}

TEST(BoundTest, MergeWithItselfKeepsTheBound) {
  CBound b = Box({-1, 2, 3}, {4, 5, 9});
  const CBound before = b;
  b.Merge(b);
  EXPECT_EQ(b, before);
}

TEST(BoundTest, MergeRecomputesTheSphereFromTheUnionBox) {
  CBound b = Box({0, 0, 0}, {2, 0, 0.5f});
  b.Merge(Box({-2, -1, 0}, {0, 1, 0.5f}));
  EXPECT_EQ(b.Min, BoundVec(-2, -1, 0));
  EXPECT_EQ(b.Max, BoundVec(2, 1, 0.5f));
  ExpectInvariant(b);
}

struct PointsCase {
  const char* name;
  std::vector<BoundVec> points;
  i32 count;  // passed as the count (may differ from points.size())
  CBound expected;
};

TEST(BoundTest, FromPointsTable) {
  CBound onePoint;
  onePoint.Min = onePoint.Max = onePoint.Center = BoundVec(1, 2, 3);
  const PointsCase cases[] = {
      {"count 0", {{1, 2, 3}}, 0, CBound()},
      {"negative count", {{1, 2, 3}}, -4, CBound()},
      {"one point", {{1, 2, 3}}, 1, onePoint},
      {"identical points", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, 3, onePoint},
      {"box around points", {{1, -1, 0}, {-3, 2, 5}, {0, 0, -1}, {2, 1, 1}}, 4, Box({-3, -1, -1}, {2, 2, 5})},
      {"count below the vector size", {{0, 0, 0}, {1, 1, 1}, {9, 9, 9}}, 2, Box({0, 0, 0}, {1, 1, 1})},
  };
  for (const PointsCase& c : cases) {
    SCOPED_TRACE(c.name);
    CBound b = Box({-7, -7, -7}, {7, 7, 7});  // whatever was there goes
    b.FromPoints(c.count, c.points.data());
    EXPECT_EQ(b, c.expected);
  }
}

// The bound of points as the plain walk makes it: from the first point,
// a component replaces an extreme only when strictly beyond it (so the
// first point wins ties and a NaN never replaces an extreme). FromPoints
// must give the same bits in every case, including NaN and the two zeros.
CBound PlainWalkBound(const std::vector<BoundVec>& points) {
  BoundVec min = points[0];
  BoundVec max = points[0];
  const auto extend = [](float v, float& lo, float& hi) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  };
  for (std::size_t i = 1; i < points.size(); ++i) {
    extend(points[i].x, min.x, max.x);
    extend(points[i].y, min.y, max.y);
    extend(points[i].z, min.z, max.z);
  }
  CBound b;
  b.SetMinMax(min, max);
  return b;
}

void ExpectSameBits(const CBound& actual, const CBound& expected) {
  const float a[10] = {actual.Radius,  actual.Center.x, actual.Center.y, actual.Center.z, actual.Min.x,
                       actual.Min.y,   actual.Min.z,    actual.Max.x,    actual.Max.y,    actual.Max.z};
  const float e[10] = {expected.Radius,  expected.Center.x, expected.Center.y, expected.Center.z, expected.Min.x,
                       expected.Min.y,   expected.Min.z,    expected.Max.x,    expected.Max.y,    expected.Max.z};
  EXPECT_EQ(std::memcmp(a, e, sizeof(a)), 0) << "min " << actual.Min.x << " " << actual.Min.y << " " << actual.Min.z
                                             << " max " << actual.Max.x << " " << actual.Max.y << " " << actual.Max.z
                                             << "; expected min " << expected.Min.x << " " << expected.Min.y << " "
                                             << expected.Min.z << " max " << expected.Max.x << " " << expected.Max.y
                                             << " " << expected.Max.z;
}

TEST(BoundTest, FromPointsGivesThePlainWalksBitsInEveryCase) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Values drawn for the components: ordinary ones, both zeros, NaN and
  // the infinities, so that ties between -0 and +0 and NaNs fall on every
  // lane and at every place (the first point, inside groups, the tail).
  const float values[] = {1.5f, -2.25f, 0.0f, -0.0f, 0.0f, -0.0f, nan, inf, -inf, 3.0f, -0.5f, 0.0f};
  struct Case {
    std::string name;
    std::vector<BoundVec> points;
  };
  std::vector<Case> cases;
  cases.push_back({"zeros, -0 first", {{-0.0f, 0.0f, 1}, {0.0f, -0.0f, 1}, {0.0f, 0.0f, -0.0f}, {-0.0f, -0.0f, 0.0f},
                                       {0.0f, 0.0f, 0.0f}, {-0.0f, 0.0f, 1}, {0.0f, -0.0f, 2}, {0.0f, 0.0f, 3},
                                       {-0.0f, -0.0f, 4}}});
  cases.push_back({"NaN first", {{nan, 1, 2}, {5, nan, 2}, {-5, 7, nan}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3},
                                 {4, 4, 4}, {-1, -1, -1}, {0, 0, 0}}});
  {
    // The first zero lies in the tail, behind extremes of the other sign.
    std::vector<BoundVec> points(46, BoundVec(1, -1, 2));
    points[45] = {-0.0f, 0.0f, -0.0f};
    points[44] = {0.0f, -0.0f, 0.0f};
    cases.push_back({"zeros only in the tail", points});
  }
  u32 state = 12345;
  const auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  // The fixed cases again, repeated to more points than are walked plainly.
  for (std::size_t i = 0, fixed = cases.size(); i < fixed; ++i) {
    std::vector<BoundVec> points;
    while (points.size() < 64) points.insert(points.end(), cases[i].points.begin(), cases[i].points.end());
    cases.push_back({cases[i].name + ", repeated", points});
  }
  for (u32 round = 0; round < 3000; ++round) {
    // Few points are walked plainly, more four at a time.
    const std::size_t count = 1 + next() % (round % 2 == 0 ? 41 : 150);
    std::vector<BoundVec> points(count);
    // Some rounds draw only zeros and NaNs, where the ties decide.
    const u32 span = round % 3 == 0 ? 4 : static_cast<u32>(std::size(values));
    const u32 offset = round % 3 == 0 ? 2 : 0;
    for (BoundVec& p : points) {
      p = {values[offset + next() % span], values[offset + next() % span], values[offset + next() % span]};
      if (round % 3 == 0 && next() % 5 == 0) p.y = values[next() % std::size(values)];
    }
    if (round % 3 == 1) {
      // A first point beyond zero on one side and zeros of both signs
      // (and NaNs) after it: the extreme on that side is the first zero.
      const float side = next() % 2 == 0 ? 1.5f : -0.5f;
      const float zeros[] = {0.0f, -0.0f, nan, side, 2 * side};
      for (BoundVec& p : points) p = {zeros[next() % 5], zeros[next() % 5], zeros[next() % 5]};
      points[0] = {side, side, side};
    }
    cases.push_back({"drawn " + std::to_string(round), points});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBound b = Box({-7, -7, -7}, {7, 7, 7});
    b.FromPoints(static_cast<i32>(c.points.size()), c.points.data());
    ExpectSameBits(b, PlainWalkBound(c.points));
  }
}

TEST(BoundTest, FromPointsWithoutDataIsEmpty) {
  CBound b = Box({0, 0, 0}, {1, 1, 1});
  b.FromPoints(3, nullptr);
  EXPECT_EQ(b, CBound());
}

TEST(BoundTest, FromPointsVectorForm) {
  CBound b = Box({0, 0, 0}, {1, 1, 1});
  b.FromPoints(std::vector<BoundVec>{});
  EXPECT_EQ(b, CBound());

  const std::vector<BoundVec> points = {{3, 0, 0}, {-1, 4, 2}, {0, -2, 1}};
  b.FromPoints(points);
  CBound arrayForm;
  arrayForm.FromPoints(3, points.data());
  EXPECT_EQ(b, arrayForm);
  EXPECT_EQ(b.Min, BoundVec(-1, -2, 0));
  EXPECT_EQ(b.Max, BoundVec(3, 4, 2));
}

TEST(BoundTest, BoxCornersOrder) {
  std::vector<BoundVec> corners(20, BoundVec(9, 9, 9));
  BoxCorners(corners, {1, 2, 3}, {4, 5, 6});
  const std::vector<BoundVec> expected = {{1, 2, 3}, {4, 2, 3}, {4, 5, 3}, {1, 5, 3},
                                     {1, 2, 6}, {4, 2, 6}, {4, 5, 6}, {1, 5, 6}};
  EXPECT_EQ(corners, expected);
}

TEST(BoundTest, BoxCornersAreEightAlsoForADegenerateBox) {
  std::vector<BoundVec> corners;
  BoxCorners(corners, {2, 2, 2}, {2, 2, 2});
  ASSERT_EQ(corners.size(), 8u);
  for (const BoundVec& c : corners) EXPECT_EQ(c, BoundVec(2, 2, 2));
}

CMatrix4 RotationZ(float radians) {
  CMatrix4 m;
  m.m[0][0] = std::cos(radians);
  m.m[0][1] = std::sin(radians);
  m.m[1][0] = -std::sin(radians);
  m.m[1][1] = std::cos(radians);
  return m;
}

CMatrix4 Translation(BoundVec t) {
  CMatrix4 m;
  m.SetTranslation(t);
  return m;
}

CMatrix4 Scale(BoundVec s) {
  CMatrix4 m;
  m.m[0][0] = s.x;
  m.m[1][1] = s.y;
  m.m[2][2] = s.z;
  return m;
}

struct TransformCase {
  const char* name;
  CBound source;
  CMatrix4 matrix;
  CBound expected;
};

TEST(BoundTest, TransformTable) {
  const CBound unit = Box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
  const float h = std::sqrt(0.5f);  // half diagonal of the unit square's side
  CMatrix4 projective;              // w = z + 1: divides each corner by its own w
  projective.m[2][3] = 1.0f;
  const TransformCase cases[] = {
      {"identity", unit, CMatrix4(), unit},
      {"translation moves the box", unit, Translation({1, 2, 3}), Box({0.5f, 1.5f, 2.5f}, {1.5f, 2.5f, 3.5f})},
      {"45 degrees about z", unit, RotationZ(kPi / 4), Box({-h, -h, -0.5f}, {h, h, 0.5f})},
      {"negative scale flips the corners into order", Box({1, 2, 3}, {2, 4, 6}), Scale({-1, 2, 1}),
       Box({-2, 4, 3}, {-1, 8, 6})},
      {"rotation then translation (row vectors)", Box({0, 0, 0}, {2, 1, 1}),
       RotationZ(kPi / 2) * Translation({10, 0, 0}), Box({9, 0, 0}, {10, 2, 1})},
      {"divide by w", Box({-1, -1, 0}, {1, 1, 1}), projective, Box({-1, -1, 0}, {1, 1, 0.5f})},
  };
  for (const TransformCase& c : cases) {
    SCOPED_TRACE(c.name);
    CBound out = Box({-9, -9, -9}, {9, 9, 9});
    c.source.Transform(out, c.matrix);
    ExpectBoundNear(out, c.expected, 1e-5f);
    ExpectInvariant(out);
  }
}

TEST(BoundTest, TransformUsesTheBoxNotTheRadius) {
  // A single-point bound has radius 0 but still transforms its box.
  CBound point;
  point.Min = point.Max = point.Center = BoundVec(1, 1, 1);
  CBound out = Box({0, 0, 0}, {5, 5, 5});
  point.Transform(out, Translation({1, 0, 0}));
  EXPECT_EQ(out.Min, BoundVec(2, 1, 1));
  EXPECT_EQ(out.Max, BoundVec(2, 1, 1));
  EXPECT_EQ(out.Radius, 0.0f);

  // The rotated box's sphere is recomputed from the new box, so it grows.
  const CBound unit = Box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
  unit.Transform(out, RotationZ(kPi / 4));
  EXPECT_GT(out.Radius, unit.Radius);
}

TEST(BoundTest, TransformIntoItself) {
  CBound b = Box({0, 0, 0}, {1, 2, 3});
  CBound expected;
  b.Transform(expected, Translation({5, 5, 5}));
  b.Transform(b, Translation({5, 5, 5}));
  EXPECT_EQ(b, expected);
  EXPECT_EQ(b.Min, BoundVec(5, 5, 5));
}

TEST(Bound2DTest, DefaultIsZero) {
  const CBound2D b;
  EXPECT_EQ(b.Radius, 0.0f);
  EXPECT_EQ(b.Center, CVector2());
  EXPECT_EQ(b.Min, CVector2());
  EXPECT_EQ(b.Max, CVector2());
}

TEST(Bound2DTest, FromPointsFormsAgree) {
  const f32 pairs[] = {1, -1, -3, 2, 0, 5};
  const CVector2 points[] = {{1, -1}, {-3, 2}, {0, 5}};
  CBound2D fromPairs;
  fromPairs.FromPoints(3, pairs);
  CBound2D fromPoints;
  fromPoints.FromPoints(3, points);
  EXPECT_EQ(fromPairs, fromPoints);
  EXPECT_EQ(fromPairs.Min, CVector2(-3, -1));
  EXPECT_EQ(fromPairs.Max, CVector2(1, 5));
  EXPECT_EQ(fromPairs.Center, CVector2(-1, 2));
  EXPECT_FLOAT_EQ(fromPairs.Radius, std::sqrt(4.0f + 9.0f));
}

TEST(Bound2DTest, NoPointsGiveZero) {
  const f32 pairs[] = {1, 2};
  for (i32 count : {0, -1}) {
    SCOPED_TRACE(count);
    CBound2D b;
    b.FromPoints(1, pairs);
    b.FromPoints(count, pairs);
    EXPECT_EQ(b, CBound2D());
  }
  CBound2D b;
  b.FromPoints(1, pairs);
  EXPECT_EQ(b.Radius, 0.0f);
  EXPECT_EQ(b.Center, CVector2(1, 2));
  b.FromPoints(2, static_cast<const f32*>(nullptr));
  EXPECT_EQ(b, CBound2D());
}

TEST(BoundTest, MemberTextShowsTheValues) {
  CMemberTextWriter writer;
  const CBound b = Box({-1, -2, -2}, {1, 2, 2});
  writer.Bound(u"WorldBound", &b);
  EXPECT_EQ(writer.GetText(), "WorldBound = radius 3 center (0, 0, 0) min (-1, -2, -2) max (1, 2, 2)\n");
}

}  // namespace
}  // namespace KT
