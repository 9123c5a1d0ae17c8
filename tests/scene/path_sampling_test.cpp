// Path sampling: the natural spline, the linear and spline samplers, the
// lookups by path parameter, bank rotations, terrain projection through a
// test sampler, and the guards that keep sampling finite.
#include "scene/path_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "objectmodel/math_expect.h"
#include "objectmodel/math_functions.h"
#include "scene/path.h"

namespace KT {
namespace {

using testing::ExpectNear;
using testing::ExpectSameRotation;
using Points = std::vector<CVector3<float>>;

// A flat terrain at `height` whose normal is `normal`; counts its calls.
class CTestTerrain : public CTerrainSampler {
 public:
  // Ignores the coordinates it is asked about, so every query sees the same flat ground; tests
  // read `calls` to count how many points the path projected.
  Result Sample(f32, f32, f32& h, CVector3<float>& n) override {
    ++calls;
    h = height;
    n = normal;
    return kOk;
  }
  // Non-zero, so a projected point differs from one left at its own z of 0; the projection tests
  // expect 5 on every sample and control.
  f32 height = 5.0f;
  CVector3<float> normal = kVectorUnitZ;
  // Raised once per Sample call; the projection test expects one call per control plus one per
  // line sample.
  int calls = 0;
};

// Installs a terrain for the duration of a test.
class TerrainScope {
 public:
  // CPath holds one sampler for all paths, so the destructor's reset to null keeps a terrain from
  // leaking into later tests, also when an ASSERT ends a test early.
  explicit TerrainScope(CTerrainSampler* sampler) { CPath::SetTerrainSampler(sampler); }
  ~TerrainScope() { CPath::SetTerrainSampler(nullptr); }
};

// The setters run before Rebuild because the rebuild reads the controls, kind and guide flag;
// EXPECT rather than ASSERT lets the helper still return the path when a step fails.
CPointer<CPath> MakePath(const Points& points, u32 type, bool guide = false) {
  CPointer<CPath> path;
  EXPECT_EQ(CPath::Create(path), kOk);
  path->SetCtrlXYZ(points);
  path->SetPathType(type);
  path->SetHasGuidePoints(guide);
  EXPECT_EQ(path->Rebuild(-1), kOk);
  return path;
}

// The -99 start makes a lookup that writes nothing show up in the comparison, and the streamed t
// names the failing parameter.
CVector3<float> At(const CPath& path, f32 t) {
  CVector3<float> p{-99.0f, -99.0f, -99.0f};
  EXPECT_EQ(path.PositionAtParameter(t, p), kOk) << t;
  return p;
}

// --- spline ----------------------------------------------------------------------------

TEST(PathSplineTest, BuildRefusesOtherAxesAndSinglePoints) {
  // Pre-filled with two entries and a marker A of 7, so the checks below show that refused or
  // trivial builds neither resize nor rewrite the table.
  std::vector<SplineCoef> table(2);
  table[0].A = 7.0f;
  // Axis indices must lie in 0 to 2; 3 and -1 are both refused.
  EXPECT_EQ(BuildSplineAxis(table, {{0, 0, 0}, {1, 1, 1}}, 3, 0), kErrInvalidArg);
  EXPECT_EQ(BuildSplineAxis(table, {{0, 0, 0}, {1, 1, 1}}, -1, 0), kErrInvalidArg);
  // A single point is not an error but kDone: there is no segment to fit.
  EXPECT_EQ(BuildSplineAxis(table, {{4, 4, 4}}, 0, 0), kDone);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].A, 7.0f);
}

TEST(PathSplineTest, EvenlySpacedCollinearPointsGiveAStraightLine) {
  std::vector<SplineCoef> table;
  ASSERT_EQ(BuildSplineAxis(table, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, 0, 0), kOk);
  ASSERT_EQ(table.size(), 3u);
  // With evenly spaced points the first two Gamma values are 1/2 and 1/(4 - 1/2) = 1/3.5.
  EXPECT_FLOAT_EQ(table[0].Gamma, 0.5f);
  EXPECT_FLOAT_EQ(table[1].Gamma, 1.0f / 3.5f);
  // Only rows 0 and 1 start a segment of the three points: A is the segment's start (0, then 10),
  // B the step of 10 per unit of parameter, and C and D vanish, so there is no curvature.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(table[i].A, 10.0f * i);
    EXPECT_NEAR(table[i].B, 10.0f, 1e-5f);
    EXPECT_NEAR(table[i].C, 0.0f, 1e-5f);
    EXPECT_NEAR(table[i].D, 0.0f, 1e-5f);
  }
}

TEST(PathSplineTest, PassesThroughEveryPointAndClampsItsParameter) {
  const Points points = {{0, 0, 0}, {3, 4, 1}, {-2, 6, 2}, {5, 5, -1}, {9, 0, 0}};
  std::vector<SplineCoef> x, y, z;
  BuildSplineAxis(x, points, 0, 0);
  BuildSplineAxis(y, points, 1, 0);
  BuildSplineAxis(z, points, 2, 0);
  // At integer parameter i the spline returns control i, for every point of the list.
  for (std::size_t i = 0; i < points.size(); ++i) {
    ExpectNear(EvaluateSpline(x, y, z, points, static_cast<f32>(i)), points[i], 1e-4f);
  }
  // Parameter 17 lies past the last index 4 and -3 before 0; both clamp to the end points, the low
  // side with no error at all.
  ExpectNear(EvaluateSpline(x, y, z, points, 17.0f), points.back(), 1e-4f);
  ExpectNear(EvaluateSpline(x, y, z, points, -3.0f), points.front(), 0.0f);
  // NaN fails every comparison, yet the lookup still yields the first point exactly rather than a
  // NaN position.
  ExpectNear(EvaluateSpline(x, y, z, points, std::numeric_limits<f32>::quiet_NaN()), points.front(), 0.0f);
  // A one-point list gives its point for any parameter, even with tables built for five points.
  ExpectNear(EvaluateSpline(x, y, z, {{1, 2, 3}}, 2.5f), {1, 2, 3}, 0.0f);
}

TEST(PathSplineTest, RebuildingOverAnOlderTableMatchesAFreshBuild) {
  const Points shortList = {{0, 0, 0}, {3, 4, 1}, {-2, 6, 2}, {5, 5, -1}};
  Points longList = shortList;
  longList.push_back({9, 0, 0});
  longList.push_back({12, -3, 2});
  longList.push_back({14, 1, 1});
  struct Case {
    const char* what;
    Points before;
    // Index of the first point that differs from `before`; 0 rebuilds from the start.
    u32 firstChanged;
  };
  const Case cases[] = {
      {"grown from four points", shortList, 0},
      {"grown, only the new points changed", shortList, 4},
      {"shrunk from a longer list", longList, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The growing cases rebuild onto the seven-point list, the shrinking one onto the four-point
    // list.
    const Points& after = c.before.size() < longList.size() ? longList : shortList;
    std::vector<SplineCoef> reused;
    // Builds the stale y-axis table from `before`, then rebuilds it in place starting at
    // `firstChanged`.
    BuildSplineAxis(reused, c.before, 1, 0);
    ASSERT_EQ(BuildSplineAxis(reused, after, 1, c.firstChanged), kOk);
    std::vector<SplineCoef> fresh;
    BuildSplineAxis(fresh, after, 1, 0);
    ASSERT_EQ(reused.size(), fresh.size());
    // The last row starts no segment and is not compared, as in the straight-line test.
    for (std::size_t i = 0; i + 1 < fresh.size(); ++i) {
      EXPECT_FLOAT_EQ(reused[i].A, fresh[i].A);
      EXPECT_FLOAT_EQ(reused[i].B, fresh[i].B);
      EXPECT_FLOAT_EQ(reused[i].C, fresh[i].C);
      EXPECT_FLOAT_EQ(reused[i].D, fresh[i].D);
    }
  }
}

// --- sampling ---------------------------------------------------------------------------

TEST(PathSamplingTest, TwoPointLine) {
  CPointer<CPath> path = MakePath({{0, 0, 0}, {10, 0, 0}}, CPath::PT_Linear);
  // Linear lengths are normalised cumulative distances: the second point ends the path at 1.
  EXPECT_EQ(path->GetLength(), (std::vector<f32>{0.0f, 1.0f}));
  EXPECT_EQ(path->GetCtrlAtLength(), (std::vector<u32>{0, 1}));
  // A linear path stores no spline parameters for its samples.
  EXPECT_TRUE(path->GetSampleRatio().empty());
  // 0.25 of the 10-unit segment is 2.5 along X.
  EXPECT_EQ(At(*path, 0.25f), CVector3<float>(2.5f, 0.0f, 0.0f));
  EXPECT_TRUE(path->IsLineValid());
  EXPECT_EQ(path->GetCtrlLocal(), (Points{{0, 0, 0}, {10, 0, 0}}));
  // The last control has no following segment, yet its direction is X, that of the segment into
  // it.
  ExpectNear(path->GetCtrlDir()[0], kVectorUnitX, 1e-6f);
  ExpectNear(path->GetCtrlDir()[1], kVectorUnitX, 1e-6f);
}

TEST(PathSamplingTest, SplineSampleCounts) {
  struct Case {
    const char* what;
    Points points;
    std::vector<u32> ctrlAtLength;
  };
  const Case cases[] = {
      // Step 20 / 10 = 2, then 20 / 20 = 1: no interior samples.
      {"three points 10 apart", {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {0, 1, 2}},
      // Step 20 / 100 = 0.2 gives four interior samples, then the
      // cumulative 200 gives step 0.1 and nine.
      {"three points 100 apart", {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}}, {0, 5, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPointer<CPath> path = MakePath(c.points, CPath::PT_Spline);
    EXPECT_EQ(path->GetCtrlAtLength(), c.ctrlAtLength);
    // The last entry is the index of the final sample, so the sample count is one more.
    const std::size_t samples = c.ctrlAtLength.back() + 1;
    EXPECT_EQ(path->GetLength().size(), samples);
    EXPECT_EQ(path->GetLineXYZ().size(), samples);
    ASSERT_EQ(path->GetSampleRatio().size(), samples);
    EXPECT_EQ(path->GetLength().front(), 0.0f);
    EXPECT_FLOAT_EQ(path->GetLength().back(), 1.0f);
    for (u32 j = 0; j < c.ctrlAtLength.size(); ++j) {
      // SampleRatio holds the spline parameter of each sample, so control j's sample holds exactly
      // j.
      EXPECT_EQ(path->GetSampleRatio()[c.ctrlAtLength[j]], static_cast<f32>(j));
    }
    for (std::size_t i = 1; i < samples; ++i) EXPECT_GE(path->GetLength()[i], path->GetLength()[i - 1]);
    // Both cases space their points evenly, so control 1 sits at half the normalised length.
    ExpectNear(At(*path, 0.5f), c.points[1], 1e-3f);
  }
}

TEST(PathSamplingTest, FarApartPointsAreSampledWithinTheirBound) {
  // Density 20 over 10^8 asks for five million interior samples in the
  // first interval (ten million in a second one, whose cumulative length
  // is twice). A path holds 1,024 per interval: the density is raised by
  // one factor, so the counts keep their 1 : 2 proportion.
  struct Case {
    const char* what;
    Points points;
    u32 firstAtLeast, firstAtMost;  // CtrlAtLength[1]
    u32 lastAtLeast, lastAtMost;    // CtrlAtLength.back()
  };
  // With two points one interval takes up to 1,024 interior samples, putting control 1 at index at
  // most 1,025; with three the intervals share 2 x 1,024 as 1 : 2, about 683 and 1,365, putting
  // the controls near 684 and 2,050.
  const Case cases[] = {
      {"two points", {{0, 0, 0}, {1e8f, 0, 0}}, 1000, 1025, 1000, 1025},
      {"three points", {{0, 0, 0}, {1e8f, 0, 0}, {2e8f, 0, 0}}, 681, 684, 2040, 2050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPointer<CPath> path = MakePath(c.points, CPath::PT_Spline);
    const std::vector<u32>& at = path->GetCtrlAtLength();
    ASSERT_EQ(at.size(), c.points.size());
    EXPECT_GE(at[1], c.firstAtLeast);
    EXPECT_LE(at[1], c.firstAtMost);
    EXPECT_GE(at.back(), c.lastAtLeast);
    EXPECT_LE(at.back(), c.lastAtMost);
    // One line point per sample index, from 0 up to the last control's.
    EXPECT_EQ(path->GetLineXYZ().size(), at.back() + 1);
    // Evenly spaced within the first interval: its middle sample lies
    // half way, 5 * 10^7 from the start.
    ExpectNear(path->GetLineXYZ()[at[1] / 2], CVector3<float>(5e7f, 0, 0), 2e5f);
    // A tolerance of 1 is tiny against 2e8, so the lookup at t = 1 lands on the last point.
    ExpectNear(At(*path, 1.0f), c.points.back(), 1.0f);
  }
}

TEST(PathSamplingTest, SinglePointPaths) {
  for (u32 type : {u32{CPath::PT_Linear}, u32{CPath::PT_Spline}}) {
    SCOPED_TRACE(type);
    CPointer<CPath> path = MakePath({{1, 2, 3}}, type);
    // Both kinds put a lone point at length 0 and answer it for any t.
    EXPECT_EQ(path->GetLength(), (std::vector<f32>{0.0f}));
    EXPECT_EQ(path->GetCtrlAtLength(), (std::vector<u32>{0}));
    EXPECT_EQ(At(*path, 0.0f), CVector3<float>(1, 2, 3));
    EXPECT_EQ(At(*path, 0.7f), CVector3<float>(1, 2, 3));
    // Rebuilding does not let the tables grow.
    ASSERT_EQ(path->Rebuild(-1), kOk);
    // At most one entry shows that the rebuild replaces its tables instead of appending to them.
    EXPECT_LE(path->GetSampleRatio().size(), 1u);
  }
}

TEST(PathSamplingTest, GuidePointsShapeTheSplineOnly) {
  const Points points = {{-20, 5, 0}, {-10, 0, 0}, {0, 0, 0}, {10, 3, 0}, {20, 0, 0}, {30, 0, 0}};
  CPointer<CPath> path = MakePath(points, CPath::PT_Spline, true);
  // The first drawn sample starts the spline-parameter count at 0, although two guide points
  // precede it.
  EXPECT_EQ(path->GetSampleRatio().front(), 0.0f);
  EXPECT_EQ(path->GetCtrlAtLength().size(), 3u);
  EXPECT_EQ(path->GetCtrlDir().size(), 3u);
  // The drawn line runs from point 2 (t = 0) to point 4 (t = 1), and points 0, 1 and 5 only shape
  // it; CtrlLocal and the world frames hold two entries, points 2 and 3, while CtrlAtLength and
  // CtrlDir hold three.
  EXPECT_EQ(path->GetCtrlLocal(), (Points{points[2], points[3]}));
  EXPECT_EQ(path->GetCtrlWorldMatrix().size(), 2u);
  ExpectNear(At(*path, 0.0f), points[2], 1e-4f);
  ExpectNear(At(*path, 1.0f), points[4], 1e-4f);
  // Sample i lies at spline parameter SampleRatio + 2.
  const u32 middle = path->GetCtrlAtLength()[1];
  // The zero tolerance shows that the lookup at a sample's own length returns exactly that
  // sample's spline point.
  ExpectNear(At(*path, path->GetLength()[middle]), path->EvaluateSpline(path->GetSampleRatio()[middle] + 2.0f),
             0.0f);
}

TEST(PathSamplingTest, GuideFlagIsIgnoredBelowFourPoints) {
  const Points points = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  CPointer<CPath> path = MakePath(points, CPath::PT_Spline, true);
  // The flag stays as set, but with three points the path neither uses it nor drops any control.
  EXPECT_TRUE(path->GetHasGuidePoints());
  EXPECT_FALSE(path->UsesGuidePoints());
  EXPECT_EQ(path->GetCtrlLocal(), points);
  EXPECT_EQ(path->GetCtrlDir().size(), 3u);
  ExpectNear(At(*path, 0.0f), points[0], 1e-4f);
  ExpectNear(At(*path, 1.0f), points[2], 1e-4f);
}

TEST(PathSamplingTest, ParameterOfControl) {
  CPointer<CPath> path = MakePath({{0, 0, 0}, {10, 0, 0}, {40, 0, 0}}, CPath::PT_Linear);
  const struct {
    i32 j;
    f32 t;
  } cases[] = {{-1, 0.0f}, {0, 0.0f}, {1, 0.25f}, {2, 1.0f}, {3, 1.0f}, {1000, 1.0f}};
  // Controls sit at lengths 0, 10 and 40 of 40, so control 1 is at 0.25; indices below 0 clamp to
  // the start and any past the last give 1.
  for (const auto& c : cases) EXPECT_EQ(path->ParameterOfControl(c.j), c.t) << c.j;
}

TEST(PathSamplingTest, LookupsOutsideTheRangeAndOnZeroLengthPaths) {
  CPointer<CPath> three = MakePath({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, CPath::PT_Linear);
  CPointer<CPath> two = MakePath({{0, 0, 0}, {10, 0, 0}}, CPath::PT_Linear);
  // Two equal points make a zero-length path; its lengths are checked below to stay [0, 0].
  CPointer<CPath> still = MakePath({{4, 4, 4}, {4, 4, 4}}, CPath::PT_Linear);
  const struct {
    const char* what;
    const CPath* path;
    f32 t;
    CVector3<float> expected;
  } cases[] = {
      {"past the end extrapolates along the last interval", three.Get(), 1.5f, {30, 0, 0}},
      {"before the start extrapolates along the first", three.Get(), -0.5f, {-10, 0, 0}},
      {"past the end of one interval stays at its end", two.Get(), 1.5f, {10, 0, 0}},
      {"zero length", still.Get(), 0.5f, {4, 4, 4}},
      {"zero length at the end", still.Get(), 1.0f, {4, 4, 4}},
      {"NaN", two.Get(), std::numeric_limits<f32>::quiet_NaN(), {10, 0, 0}},
  };
  // With controls at 0, 0.5 and 1, t = 1.5 continues the last interval's slope of 20 per unit to
  // 30 and -0.5 runs the first's back to -10, while the two-point path clamps at its end and NaN
  // gives that end point.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectNear(At(*c.path, c.t), c.expected, 1e-5f);
  }
  EXPECT_EQ(still->GetLength(), (std::vector<f32>{0.0f, 0.0f}));
}

TEST(PathSamplingTest, PathsWithoutSamplesAnswerNotFound) {
  // MakePath expects the rebuild to succeed, so an empty control list rebuilds without error but
  // leaves no samples.
  CPointer<CPath> empty = MakePath({}, CPath::PT_Spline);
  // A kind the path does not know samples nothing; the rebuild then fails
  // on the directions of its controls.
  CPointer<CPath> unknownKind;
  ASSERT_EQ(CPath::Create(unknownKind), kOk);
  unknownKind->SetCtrlXYZ({{0, 0, 0}, {1, 0, 0}});
  unknownKind->SetPathType(7);
  EXPECT_EQ(unknownKind->Rebuild(-1), kErrNotFound);
  for (const CPath* path : {empty.Get(), unknownKind.Get()}) {
    CVector3<float> p{1, 1, 1};
    EXPECT_EQ(path->PositionAtParameter(0.5f, p), kErrNotFound);
    // A failed position lookup leaves its output as it was.
    EXPECT_EQ(p, CVector3<float>(1, 1, 1));
    CQuaternion up{1, 0, 0, 0};
    EXPECT_EQ(path->UpAtParameter(0.5f, up), kErrNotFound);
    // The up lookup writes the identity over the (1, 0, 0, 0) it was given even while it fails.
    EXPECT_EQ(up, kQuaternionIdentity);
  }
}

// --- bank rotations ------------------------------------------------------------------------

TEST(PathSamplingTest, BanksAreInterpolatedBetweenControls) {
  // quarter is 90 degrees about X; half, 45 degrees, is the rotation halfway between the identity
  // and quarter.
  const CQuaternion quarter = CQuaternion::FromAxisAngle(kVectorUnitX, kHalfPi);
  const CQuaternion half = CQuaternion::FromAxisAngle(kVectorUnitX, kPi * 0.25f);
  const CQuaternion identity = kQuaternionIdentity;
  // Four controls 10 apart sit at lengths 0, 1/3, 2/3 and 1, so 1/6 and 5/6 are interval
  // midpoints.
  CPointer<CPath> path = MakePath({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}}, CPath::PT_Linear);
  const f32 atControl1 = path->GetLength()[1];
  struct Case {
    const char* what;
    std::vector<CQuaternion> ups;
    f32 t;
    CQuaternion expected;
  };
  const Case cases[] = {
      {"halfway along the first interval", {identity, quarter, quarter, quarter}, 1.0f / 6.0f, half},
      {"on a control", {identity, quarter, identity, identity}, atControl1, quarter},
      {"a single entry stands everywhere", {quarter}, 0.8f, quarter},
      {"the entry after the last is the first", {identity, quarter}, 0.5f, half},
      {"entries past a short list read as the identity", {quarter, quarter}, 5.0f / 6.0f, identity},
      {"no entries", {}, 0.4f, identity},
  };
  // At 0.5, halfway between controls 1 and 2, the two-entry list blends quarter with the identity
  // read at control 2; at 5/6 both controls of the last interval lie past the two entries and give
  // the identity.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The path is not rebuilt between cases; each lookup reads the list set here.
    path->SetCtrlUp(c.ups);
    CQuaternion up;
    ASSERT_EQ(path->UpAtParameter(c.t, up), kOk);
    ExpectSameRotation(up, c.expected, 1e-5f);
  }
}

// --- terrain ------------------------------------------------------------------------------

TEST(PathSamplingTest, ProjectionDropsTheLineOntoTheTerrain) {
  CTestTerrain terrain;
  // The normal leans 0.3 radians off Z towards Y; it is unit length, and any up taken from it
  // differs from the identity.
  const f32 s = std::sin(0.3f);
  terrain.normal = {0.0f, s, std::cos(0.3f)};
  TerrainScope scope(&terrain);
  CPointer<CPath> path;
  ASSERT_EQ(CPath::Create(path), kOk);
  path->SetCtrlXYZ({{0, 0, 0}, {100, 0, 0}, {100, 100, 0}});
  path->SetPathType(CPath::PT_Linear);
  path->SetProjectToTerrain(true);
  path->SetSampleDensity(25.0f);
  ASSERT_EQ(path->Rebuild(-1), kOk);
  // Steps 25 / 100 and 25 / 200 along the two segments.
  EXPECT_EQ(path->GetCtrlAtLength(), (std::vector<u32>{0, 4, 12}));
  ASSERT_EQ(path->GetLineNormal().size(), path->GetLineXYZ().size());
  // Controls and samples start at z 0; each now sits at the terrain height of 5.
  for (const CVector3<float>& p : path->GetLineXYZ()) EXPECT_FLOAT_EQ(p.z, 5.0f);
  for (const CVector3<float>& p : path->GetCtrlLocal()) EXPECT_FLOAT_EQ(p.z, 5.0f);
  // One Sample per control and one per line sample: 3 + 13 = 16 calls.
  EXPECT_EQ(terrain.calls, 3 + static_cast<int>(path->GetLineXYZ().size()));
  // Sample 3's stored normal rotation turns Z onto the terrain normal.
  ExpectNear(kVectorUnitZ.TransformByMatrix3(path->GetLineNormal()[3].ToMatrix3()), terrain.normal, 1e-5f);
  CQuaternion up;
  ASSERT_EQ(path->UpAtParameter(0.3f, up), kOk);
  ExpectSameRotation(up, CPath::QuaternionFromNormal(terrain.normal), 1e-5f);

  // The tilts are gone when the path is rebuilt without a terrain and one
  // is installed afterwards.
  CPath::SetTerrainSampler(nullptr);
  // No rebuild happens here: with the sampler removed, the lookup on the projected path returns
  // the identity at once.
  EXPECT_EQ(path->UpAtParameter(0.3f, up), kOk);
  EXPECT_EQ(up, kQuaternionIdentity);
  CPointer<CPath> flat;
  ASSERT_EQ(CPath::Create(flat), kOk);
  flat->SetCtrlXYZ({{0, 0, 0}, {100, 0, 0}});
  flat->SetPathType(CPath::PT_Linear);
  flat->SetProjectToTerrain(true);
  ASSERT_EQ(flat->Rebuild(-1), kOk);
  // Built with no sampler, the projection switch leaves the controls at z 0.
  EXPECT_EQ(flat->GetCtrlLocal(), (Points{{0, 0, 0}, {100, 0, 0}}));
  CPath::SetTerrainSampler(&terrain);
  up = CQuaternion(1, 0, 0, 0);
  // The line of `flat` holds no normals, so with a terrain installed afterwards the lookup answers
  // kDone and resets up to the identity.
  EXPECT_EQ(flat->UpAtParameter(0.5f, up), kDone);
  EXPECT_EQ(up, kQuaternionIdentity);
}

TEST(PathSamplingTest, UnusableStepsAddNoInteriorSamples) {
  CTestTerrain terrain;
  TerrainScope scope(&terrain);
  // 0 and -5 give no positive step, NaN and infinity no finite one, and 1e30 over a segment of 10
  // a step far above 1; each must leave only the three controls.
  const f32 densities[] = {0.0f, -5.0f, std::numeric_limits<f32>::quiet_NaN(),
                           std::numeric_limits<f32>::infinity(), 1e30f};
  for (u32 type : {u32{CPath::PT_Linear}, u32{CPath::PT_Spline}}) {
    for (f32 density : densities) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " density " << density);
      CPointer<CPath> path;
      ASSERT_EQ(CPath::Create(path), kOk);
      path->SetCtrlXYZ({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
      path->SetPathType(type);
      path->SetProjectToTerrain(true);
      path->SetSampleDensity(density);
      ASSERT_EQ(path->Rebuild(-1), kOk);
      // Control indices 0, 1 and 2 are consecutive samples, with nothing between them.
      EXPECT_EQ(path->GetCtrlAtLength(), (std::vector<u32>{0, 1, 2}));
    }
  }
}

TEST(PathSamplingTest, TinyStepsCannotExhaustMemory) {
  CTestTerrain terrain;
  TerrainScope scope(&terrain);
  CPointer<CPath> path;
  ASSERT_EQ(CPath::Create(path), kOk);
  path->SetCtrlXYZ({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
  path->SetPathType(CPath::PT_Linear);
  path->SetProjectToTerrain(true);
  // 1e-30 over a segment of 10 gives a step of 1e-31, about 1e31 samples per interval, which the
  // bound below must cap.
  path->SetSampleDensity(1e-30f);
  ASSERT_EQ(path->Rebuild(-1), kOk);
  // Two intervals hold at most 2 x 1,024 interior samples.
  EXPECT_LE(path->GetLineXYZ().size(), 2 * 1024 + 3);
  EXPECT_EQ(path->GetCtrlAtLength().size(), 3u);
  // The last sample is still the last control, raised to the terrain height of 5.
  EXPECT_EQ(path->GetLineXYZ().back(), CVector3<float>(20, 0, 5));
}

TEST(PathSamplingTest, QuaternionFromNormalTurnsZOntoTheNormal) {
  // Non-unit and downward normals are included: (0, 3, 4) is compared with its unit (0, 0.6, 0.8),
  // and (0, 0, -1) is the exact opposite of Z.
  const CVector3<float> normals[] = {{0, 0, 1}, {1, 0, 0}, {0, 3, 4}, {0, 0, -1}, {1, 1, -0.2f}};
  for (const CVector3<float>& n : normals) {
    CVector3<float> unit = n;
    unit.Normalize();
    ExpectNear(kVectorUnitZ.TransformByMatrix3(CPath::QuaternionFromNormal(n).ToMatrix3()), unit, 1e-5f);
  }
  // A zero normal has no direction and gives the identity.
  EXPECT_EQ(CPath::QuaternionFromNormal(kVectorZero), kQuaternionIdentity);
}

}  // namespace
}  // namespace KT
