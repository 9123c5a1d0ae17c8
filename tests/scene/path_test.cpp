// KT::CPath: defaults, the orientation helpers of the path constraints,
// world sampling, control frames, bounds, copies and persistence (current
// and older records, every prefix, hostile counts).
#include "scene/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "objectmodel/class_factory.h"
#include "objectmodel/math_expect.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/stream_test_support.h"
#include "platform/crt_random.h"
#include "scene/node.h"
#include "scene_test_classes.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;
using testing::ExpectNear;
using testing::ExpectSameRotation;
using PathPoints = std::vector<CVector3<float>>;

class PathTest : public ::testing::Test {
 protected:
  // Registers the classes a scene load creates, CPath among them under its own name, before each
  // test; UseTestIds(0) sets the id scheme that SaveLoadSave later switches to 1.
  void SetUp() override {
    test::RegisterSceneTestClasses();
    CClassFactory::Register("CPath", &CreateObject<CPath>);
    test::UseTestIds(0);
  }
};

// Linear by default, so the tests can reason about straight segments; no guide flag is set.
CPointer<CPath> PathMakePath(const PathPoints& points, u32 type = CPath::PT_Linear) {
  CPointer<CPath> path;
  EXPECT_EQ(CPath::Create(path), kOk);
  path->SetCtrlXYZ(points);
  path->SetPathType(type);
  EXPECT_EQ(path->Rebuild(-1), kOk);
  return path;
}

// World transform of a spatial: rotation about Z by `angle`, then `move`.
void PlaceAt(CSpatial& spatial, f32 angle, const CVector3<float>& move) {
  // The same rotation goes into the world matrix and into SetWorld's second argument; the first
  // stays a default CMatrix3.
  const CMatrix3 rotate = CQuaternion::FromAxisAngle(kVectorUnitZ, angle).ToMatrix3();
  CMatrix4 world;
  world.SetRotation3x3(rotate);
  world.SetTranslation(move);
  spatial.SetWorld(CMatrix3(), rotate, world);
}

CVector3<float> Rotated(const CVector3<float>& v, const CQuaternion& q) { return v.TransformByMatrix3(q.ToMatrix3()); }

// Takes its argument by value so the caller's vector is left as it was.
CVector3<float> Unit(CVector3<float> v) {
  v.Normalize();
  return v;
}

// --- defaults -------------------------------------------------------------------------------

TEST_F(PathTest, DefaultsDrawTheColourRedFirst) {
  // Seeding 11 before creation and again before the draws shows that the constructor takes the
  // first three random values as red, green and blue, in that order.
  CrtSrand(11);
  CPointer<CPath> path;
  ASSERT_EQ(CPath::Create(path), kOk);
  CrtSrand(11);
  const f32 red = RandomUnit(0.0f);
  const f32 green = RandomUnit(0.0f);
  const f32 blue = RandomUnit(0.0f);
  EXPECT_EQ(path->GetColor(), CColor(red, green, blue, 1.0f));
  // The defaults are the spline kind, a density of 200, no terrain projection and no guides, with
  // no line or bound until a rebuild.
  EXPECT_EQ(path->GetPathType(), u32{CPath::PT_Spline});
  EXPECT_EQ(path->GetSampleDensity(), 200.0f);
  EXPECT_FALSE(path->GetProjectToTerrain());
  EXPECT_FALSE(path->GetHasGuidePoints());
  EXPECT_FALSE(path->IsLineValid());
  EXPECT_TRUE(path->GetLineBound().IsEmpty());
}

// --- orientation ------------------------------------------------------------------------------

TEST_F(PathTest, QuaternionFromToUsesTheFallbackWhenTheAxisIsUndefined) {
  struct Case {
    const char* what;
    CVector3<float> a, b, fallback;
    CQuaternion expected;
  };
  const Case cases[] = {
      {"a quarter turn", kVectorUnitX, kVectorUnitY, kVectorUnitX,
       CQuaternion::FromAxisAngle(kVectorUnitZ, kHalfPi)},
      {"no turn", kVectorUnitX, kVectorUnitX, kVectorUnitZ, kQuaternionIdentity},
      {"opposite", kVectorUnitX, -kVectorUnitX, kVectorUnitZ, CQuaternion::FromAxisAngle(kVectorUnitZ, kPi)},
      {"a zero input", kVectorUnitX, kVectorZero, kVectorUnitZ, CQuaternion::FromAxisAngle(kVectorUnitZ, kHalfPi)},
  };
  // The fallback only matters when a and b give no axis: parallel (no turn), opposite (a half turn
  // about the fallback Z) or one of them zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSameRotation(QuaternionFromTo(c.a, c.b, c.fallback), c.expected, 1e-6f);
  }
  // Angles of 0 and pi count as degenerate; 0.001 already does not.
  EXPECT_TRUE(IsDegenerateAngle(0.0f));
  EXPECT_TRUE(IsDegenerateAngle(kPi));
  EXPECT_FALSE(IsDegenerateAngle(0.001f));
}

TEST_F(PathTest, AlignmentsTurnTheirAxisOntoTheDirection) {
  // Indexed like `axes` below and compared exactly with the class table.
  const CQuaternion expectedTable[6] = {{0, 0, 0, 1},
                                        {0, 0, -0.70710671f, 0.70710677f},
                                        {0.70710671f, 0, 0.70710677f, 0},
                                        {0, 0, 1, 0},
                                        {0, 0, 0.70710671f, 0.70710677f},
                                        {0, -0.70710671f, 0, 0.70710677f}};
  const CVector3<float> axes[6] = {kVectorUnitX, kVectorUnitY, kVectorUnitZ,
                                   -kVectorUnitX, -kVectorUnitY, -kVectorUnitZ};
  CPointer<CPath> path = PathMakePath({{0, 0, 0}, {1, 0, 0}});
  // Placing the path rotated and moved shows that the direction results below do not depend on its
  // world transform.
  PlaceAt(*path, 0.7f, {3, 4, 5});
  const CVector3<float> direction = Unit({1.0f, -2.0f, 0.5f});
  // The heading drops the Z part of the direction before normalising; OrientAlongHeading aims at
  // it, OrientAlongDirection at the full direction.
  const CVector3<float> heading = Unit({1.0f, -2.0f, 0.0f});
  const CQuaternion bank = CQuaternion::FromAxisAngle(kVectorUnitX, 0.4f);
  // For each of the six axes, and for both settings of the boolean of OrientAlongDirection, the
  // axis must land on its target.
  for (u32 a = 0; a < 6; ++a) {
    SCOPED_TRACE(a);
    EXPECT_EQ(CPath::kAlignAxisRotation[a], expectedTable[a]);
    CQuaternion o;
    ASSERT_EQ(CPath::OrientAlongHeading(direction, bank, a, true, o), kOk);
    ExpectNear(Rotated(axes[a], o), heading, 1e-5f);
    ASSERT_EQ(path->OrientAlongDirection(direction, bank, a, true, o), kOk);
    ExpectNear(Rotated(axes[a], o), direction, 1e-5f);
    ASSERT_EQ(path->OrientAlongDirection(direction, bank, a, false, o), kOk);
    ExpectNear(Rotated(axes[a], o), direction, 1e-5f);
  }
  CQuaternion untouched{1, 2, 3, 4};
  // Index 6 is past the six axes; both calls refuse it and leave the output quaternion unchanged.
  EXPECT_EQ(CPath::OrientAlongHeading(direction, bank, 6, true, untouched), kErrOutOfRange);
  EXPECT_EQ(path->OrientAlongDirection(direction, bank, 6, true, untouched), kErrOutOfRange);
  EXPECT_EQ(untouched, CQuaternion(1, 2, 3, 4));
}

TEST_F(PathTest, BankTurnsAboutTheDirectionAndVerticalDirectionsStayDefined) {
  CPointer<CPath> path = PathMakePath({{0, 0, 0}, {1, 0, 0}});
  const CQuaternion bank = CQuaternion::FromAxisAngle(kVectorUnitX, kHalfPi);
  CQuaternion o;
  // Heading along X, a 90-degree bank about X turns Y onto Z.
  ASSERT_EQ(path->OrientAlongDirection(kVectorUnitX, bank, 0, true, o), kOk);
  ExpectNear(Rotated(kVectorUnitY, o), kVectorUnitZ, 1e-6f);
  // A direction straight up has no horizontal heading; X still turns onto Z, and the result stays
  // a unit quaternion.
  ASSERT_EQ(path->OrientAlongDirection(kVectorUnitZ, kQuaternionIdentity, 0, true, o), kOk);
  ExpectNear(Rotated(kVectorUnitX, o), kVectorUnitZ, 1e-6f);
  EXPECT_NEAR(o.Dot(o), 1.0f, 1e-6f);
  // With the direction straight up, the heading-only variant gives no turn.
  ASSERT_EQ(CPath::OrientAlongHeading(kVectorUnitZ, kQuaternionIdentity, 0, false, o), kOk);
  ExpectSameRotation(o, kQuaternionIdentity, 1e-6f);
}

// --- world sampling and frames ---------------------------------------------------------------

TEST_F(PathTest, SampleWorld) {
  CPointer<CPath> path = PathMakePath({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  // Rotated 90 degrees about Z and moved 5 along X: local (10, 0, 0) lands at (5, 10, 0) and local
  // (10, 10, 0) at (-5, 10, 0).
  PlaceAt(*path, kHalfPi, {5, 0, 0});
  struct Case {
    f32 t;
    CVector3<float> position, tangent;
  };
  // Local X becomes world Y; the corner at t = 0.5.
  const Case cases[] = {
      {0.0f, {5, 0, 0}, {0, 1, 0}},
      {0.25f, {5, 5, 0}, {0, 1, 0}},
      {0.5f, {5, 10, 0}, Unit({-1, 1, 0})},
      {1.0f, {-5, 10, 0}, {-1, 0, 0}},
  };
  // At the corner, t = 0.5, the tangent is the normalised sum of the incoming world Y and the
  // outgoing world -X, (-1, 1, 0)/sqrt(2).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    CVector3<float> position, tangent;
    // Seeded with a non-identity value to show that SampleWorld writes the identity when the path
    // has no banks.
    CQuaternion up{1, 0, 0, 0};
    ASSERT_EQ(path->SampleWorld(c.t, position, tangent, up), kOk);
    ExpectNear(position, c.position, 1e-4f);
    ExpectNear(tangent, c.tangent, 1e-4f);
    EXPECT_EQ(up, kQuaternionIdentity);
  }
  CPointer<CPath> empty = PathMakePath({});
  CVector3<float> position{7, 7, 7}, tangent;
  CQuaternion up;
  // An empty path refuses and leaves the position at (7, 7, 7).
  EXPECT_EQ(empty->SampleWorld(0.5f, position, tangent, up), kErrNotFound);
  EXPECT_EQ(position, CVector3<float>(7, 7, 7));
}

TEST_F(PathTest, UpdateBuildsAWorldFrameAtEveryControl) {
  CPointer<CPath> path = PathMakePath({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  // With a single entry, control 0 gets the quarter-turn bank.
  path->SetCtrlUp({CQuaternion::FromAxisAngle(kVectorUnitX, kHalfPi)});  // the others read as the identity
  PlaceAt(*path, 0.0f, {1, 2, 3});
  // Update fills GetCtrlWorldMatrix from the placement set just before it.
  ASSERT_EQ(path->Update(0), kOk);
  const std::vector<CMatrix4>& frames = path->GetCtrlWorldMatrix();
  ASSERT_EQ(frames.size(), 3u);
  // The translations are the local points moved by (1, 2, 3).
  EXPECT_EQ(frames[1].GetTranslation(), CVector3<float>(11, 2, 3));
  EXPECT_EQ(frames[2].GetTranslation(), CVector3<float>(11, 12, 3));
  // Control 0 heads along X, banked a quarter turn: its Y row is Z.
  ExpectNear(kVectorUnitX.TransformByMatrix3(frames[0].GetRotation3x3()), kVectorUnitX, 1e-5f);
  ExpectNear(kVectorUnitY.TransformByMatrix3(frames[0].GetRotation3x3()), kVectorUnitZ, 1e-5f);
  // Control 2 ends the turn, so it heads along Y with no bank: X maps to Y and Y to -X.
  ExpectNear(kVectorUnitX.TransformByMatrix3(frames[2].GetRotation3x3()), kVectorUnitY, 1e-5f);
  ExpectNear(kVectorUnitY.TransformByMatrix3(frames[2].GetRotation3x3()), -kVectorUnitX, 1e-5f);
}

TEST_F(PathTest, ThePathIsUpdatedInEveryDataPass) {
  CPointer<CNode> root;
  ASSERT_EQ(CNode::Create(root), kOk);
  CPointer<CPath> path = PathMakePath({{0, 0, 0}, {10, 0, 0}});
  root->AddChild(path.Get());
  std::vector<CDorun*> animated;
  ASSERT_EQ(path->CollectAnimated(animated), kOk);
  ASSERT_EQ(path->CollectAnimated(animated), kOk);
  // Collecting twice still lists the path only once.
  EXPECT_EQ(animated, std::vector<CDorun*>{path.Get()});
  // Placed after the collect; the scene update must then refresh the control frames, putting
  // control 1 at (10, 0, 7).
  PlaceAt(*path, 0.0f, {0, 0, 7});
  ASSERT_EQ(root->UpdateScene(0, 0, 0.0f, false, nullptr, false), kOk);
  EXPECT_EQ(path->GetCtrlWorldMatrix()[1].GetTranslation(), CVector3<float>(10, 0, 7));
}

TEST_F(PathTest, Bounds) {
  CPointer<CPath> path = PathMakePath({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  PlaceAt(*path, 0.0f, {1, 1, 1});
  CBound expected;
  // The bound spans the controls moved by (1, 1, 1): X and Y reach 11, and Z stays 1.
  expected.SetMinMax({1, 1, 1}, {11, 11, 1});
  CBound bound;
  EXPECT_EQ(path->GetBound(bound), kOk);
  EXPECT_EQ(bound, expected);
  ASSERT_EQ(path->UpdateWorldBound(), kOk);
  EXPECT_EQ(path->GetWorldBound(), expected);

  CBound untouched;
  untouched.SetMinMax({-1, -1, -1}, {1, 1, 1});
  bound = untouched;
  // An inactive path answers kDone and does not touch the bound passed in.
  path->SetActive(false);
  EXPECT_EQ(path->GetBound(bound), kDone);
  EXPECT_EQ(bound, untouched);
  CPointer<CPath> empty = PathMakePath({});
  // An empty path also answers kDone but, unlike the inactive one, resets the bound to an empty
  // CBound.
  EXPECT_EQ(empty->GetBound(bound), kDone);
  EXPECT_EQ(bound, CBound());
}

// --- copies ------------------------------------------------------------------------------------

TEST_F(PathTest, CopiesCarryTheRunTimeTables) {
  CPointer<CPath> source = PathMakePath({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, CPath::PT_Spline);
  source->SetCtrlUp({kQuaternionIdentity});
  source->SetColor(0.1f, 0.2f, 0.3f);
  // Set after the rebuild, and with only three points the flag does not change the line; the
  // copies must still carry it.
  source->SetHasGuidePoints(true);
  CPointer<CBase> instance;
  ASSERT_EQ(source->CreateInstance(instance), kOk);
  CPath* made = DynamicCast<CPath>(instance.Get());
  ASSERT_NE(made, nullptr);
  // The target already holds its own one-point path, which CopyTo must replace.
  CPointer<CPath> target = PathMakePath({{5, 5, 5}});
  DisplacedList displaced;
  ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
  for (CPath* copy : {made, target.Get()}) {
    EXPECT_EQ(test::Members(copy), test::Members(source.Get()));
    EXPECT_TRUE(copy->IsLineValid());
    EXPECT_EQ(copy->GetLineBound(), source->GetLineBound());
    // One spline row per control on the Z axis.
    EXPECT_EQ(copy->GetSpline(2).size(), 3u);
    EXPECT_TRUE(copy->GetHasGuidePoints());
    CVector3<float> a, b;
    ASSERT_EQ(copy->PositionAtParameter(0.3f, a), kOk);
    ASSERT_EQ(source->PositionAtParameter(0.3f, b), kOk);
    // Exact equality of a lookup shows that the copies sample the same line as the source.
    EXPECT_EQ(a, b);
  }

  CPointer<CNode> node;
  ASSERT_EQ(CNode::Create(node), kOk);
  node->SetActive(false);
  // Copying into a CNode fails with kErrNotFound and leaves its active flag as it was; a null
  // target fails with kErrInvalidArg.
  EXPECT_EQ(source->CopyTo(node.Get(), displaced, 0), kErrNotFound);
  EXPECT_FALSE(node->IsActive());
  EXPECT_EQ(source->CopyTo(nullptr, displaced, 0), kErrInvalidArg);
}

TEST_F(PathTest, ClearPathKeepsOnlyTheDirections) {
  CPointer<CPath> path = PathMakePath({{0, 0, 0}, {10, 0, 0}});
  path->SetCtrlUp({kQuaternionIdentity});
  path->SetModified(false);
  // The directions survive while every other control and line table is emptied, and the path is
  // marked modified.
  path->ClearPath();
  EXPECT_TRUE(path->IsModified());
  EXPECT_TRUE(path->GetCtrlXYZ().empty());
  EXPECT_TRUE(path->GetCtrlUp().empty());
  EXPECT_TRUE(path->GetLength().empty());
  EXPECT_TRUE(path->GetLineXYZ().empty());
  EXPECT_TRUE(path->GetCtrlLocal().empty());
  EXPECT_EQ(path->GetCtrlDir().size(), 2u);
}

// --- persistence -------------------------------------------------------------------------------

TEST_F(PathTest, SaveSizeGrowsWithTheControls) {
  // The fixed part (38 bytes after the spatial's) is checked against the
  // bytes written by SaveLoadSave.
  CPointer<CPath> path = PathMakePath({});
  const u32 empty = path->GetSaveSize();
  path->SetCtrlXYZ({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  path->SetCtrlUp({kQuaternionIdentity, kQuaternionIdentity, kQuaternionIdentity});
  // Each point adds three floats (12 bytes) and each bank four (16), so three of each add 36 + 48.
  EXPECT_EQ(path->GetSaveSize(), empty + 36 + 48);
}

CPointer<CPath> SavedPath() {
  CPointer<CPath> path;
  EXPECT_EQ(CPath::Create(path), kOk);
  path->SetName(u"road");
  // Six points with guides, two banks, a non-default density and colour cover every field a 1.03
  // record stores.
  path->SetCtrlXYZ({{-20, 5, 0}, {-10, 0, 0}, {0, 0, 0}, {10, 3, 0}, {20, 0, 1}, {30, 0, 0}});
  path->SetCtrlUp({kQuaternionIdentity, CQuaternion::FromAxisAngle(kVectorUnitX, 0.5f)});
  path->SetHasGuidePoints(true);
  path->SetSampleDensity(50.0f);
  path->SetColor(0.25f, 0.5f, 0.75f);
  // As a load does: the line is built without the terrain, then the switch
  // is set.
  path->Rebuild(-1);
  path->SetProjectToTerrain(true);
  return path;
}

TEST_F(PathTest, SaveLoadSave) {
  CPointer<CPath> path = SavedPath();
  const Bytes first = test::SaveRoots({path.Get()});
  // The saved bytes are the path's own save size plus 40 for the rest of the scene file.
  EXPECT_EQ(first.size(), 40u + path->GetSaveSize());
  // Ids are switched before loading, and both saves are renumbered before comparing, so only the
  // object bytes must match.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  CPath* loaded = DynamicCast<CPath>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  // A fresh load is not marked modified, keeps the projection switch that was set after the
  // rebuild, and has its line built.
  EXPECT_FALSE(loaded->IsModified());
  EXPECT_TRUE(loaded->GetProjectToTerrain());
  EXPECT_TRUE(loaded->IsLineValid());
  EXPECT_EQ(test::Members(loaded), test::Members(path.Get()));
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
}

TEST_F(PathTest, EveryPrefixFailsCleanly) {
  CPointer<CPath> path = SavedPath();
  const Bytes bytes = test::SaveRoots({path.Get()});
  // Cuts the bytes at every length and checks that each load fails as the helper expects.
  test::ExpectPrefixesFailBetweenRecords(bytes);
}

// A CPath record with the given version: the points, then the bank
// rotations exactly as given (the caller orders their components), then
// the fields that version stores.
ByteWriter PathBody(u64 id, u32 version, const PathPoints& points, const std::vector<CQuaternion>& ups,
                    bool project = false, u32 type = CPath::PT_Linear) {
  ByteWriter w;
  test::ObjectHead(w, id);
  // The spatial part is written in its 2.06 layout for every path version; only the path's own
  // version varies.
  test::SpatialPart206(w);
  // The version is stored as two parts, so 103 is written as 1 and 3.
  w.Pair(version / 100, version % 100).U32(static_cast<u32>(points.size()));
  for (const CVector3<float>& p : points) w.F32(p.x).F32(p.y).F32(p.z);
  w.U32(static_cast<u32>(ups.size()));
  for (const CQuaternion& q : ups) w.F32(q.x).F32(q.y).F32(q.z).F32(q.w);
  // The kind, the projection byte and a density of 30 come in every version.
  w.U32(type).U8(project ? 1 : 0).F32(30.0f);
  // Records from 1.01 on store a colour of (0.5, 0.25, 0.125); from 1.02 on a guide byte, written
  // as 1.
  if (version >= 101) w.F32(0.5f).F32(0.25f).F32(0.125f);
  if (version >= 102) w.U8(1);
  return w;
}

// (w, x, y, z) as the records before 1.03 store a rotation.
CQuaternion WFirst(const CQuaternion& q) { return {q.w, q.x, q.y, q.z}; }

TEST_F(PathTest, OlderRecordsLoad) {
  const CQuaternion bank = CQuaternion::FromAxisAngle(kVectorUnitX, 0.5f);
  // A quarter turn about Z is the heading of a path along Y.
  const CQuaternion heading = CQuaternion::FromAxisAngle(kVectorUnitZ, kHalfPi);
  const PathPoints alongX = {{0, 0, 0}, {10, 0, 0}};
  const PathPoints alongY = {{0, 0, 0}, {0, 10, 0}};
  struct Row {
    const char* what;
    u32 version;
    PathPoints points;
    std::vector<CQuaternion> stored;
    std::vector<CQuaternion> expected;
    bool randomColour;
    bool guide;
  };
  const Row rows[] = {
      {"1.00: random colour", 100, alongX, {WFirst(kQuaternionIdentity)}, {kQuaternionIdentity}, true, false},
      {"1.01: stored colour", 101, alongX, {WFirst(bank)}, {bank}, false, false},
      {"1.02: an identity stored as (1, 0, 0, 0)", 102, alongX, {{1, 0, 0, 0}}, {kQuaternionIdentity}, false, true},
      {"1.02: heading taken out of the orientation", 102, alongY, {WFirst(heading * bank)}, {bank}, false, true},
      {"1.02: entries without a direction are only reordered",
       102,
       alongX,
       {WFirst(bank), WFirst(bank), WFirst(heading)},
       {bank, bank, heading},
       false,
       true},
      {"1.03: banks as stored", 103, alongY, {bank, heading}, {bank, heading}, false, true},
  };
  // Before 1.03 rotations are stored w first and the loader reorders them; at 1.02 the heading of
  // a path along Y is also taken out, leaving the bank alone.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Reseeding per row makes the random colour of the 1.00 row reproducible.
    CrtSrand(5);
    CStream stream;
    CMemoryIo device;
    const Bytes bytes =
        test::SceneFile().Record("CPath", PathBody(1, row.version, row.points, row.stored), true).Data();
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    CPath* path = DynamicCast<CPath>(stream.GetRootObject(0));
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->GetCtrlUp().size(), row.expected.size());
    for (std::size_t i = 0; i < row.expected.size(); ++i) {
      ExpectSameRotation(path->GetCtrlUp()[i], row.expected[i], 1e-5f);
    }
    EXPECT_EQ(path->GetHasGuidePoints(), row.guide);
    // Every version keeps the stored density of 30, and the line is built on load, giving lengths
    // [0, 1].
    EXPECT_EQ(path->GetSampleDensity(), 30.0f);
    EXPECT_EQ(path->GetLength(), (std::vector<f32>{0.0f, 1.0f}));
    if (row.randomColour) {
      // The factory's default path draws three values, the load three more.
      CrtSrand(5);
      // Constructing it takes the same three draws as the factory's default path, so the next
      // three are the colour the load drew.
      CPath skipped;
      const f32 red = RandomUnit(0.0f);
      const f32 green = RandomUnit(0.0f);
      const f32 blue = RandomUnit(0.0f);
      EXPECT_EQ(path->GetColor(), CColor(red, green, blue, 1.0f));
    } else {
      // From 1.01 on the colour comes from the record.
      EXPECT_EQ(path->GetColor(), CColor(0.5f, 0.25f, 0.125f, 1.0f));
    }
  }
}

TEST_F(PathTest, AProjectedPathLoadsItsLineWithoutTheTerrain) {
  struct Terrain : CTerrainSampler {
    Result Sample(f32, f32, f32& h, CVector3<float>& n) override {
      h = 9.0f;
      n = kVectorUnitZ;
      return kOk;
    }
  } terrain;
  // Installed for the load only and removed before the ASSERT, so a failure cannot leave it in
  // place for later tests.
  CPath::SetTerrainSampler(&terrain);
  CStream stream;
  CMemoryIo device;
  const Bytes bytes =
      test::SceneFile().Record("CPath", PathBody(1, 103, {{0, 0, 0}, {100, 0, 0}}, {}, true), true).Data();
  const Result r = test::LoadScene(bytes, stream, device);
  CPath::SetTerrainSampler(nullptr);
  ASSERT_EQ(r, kOk);
  CPath* path = DynamicCast<CPath>(stream.GetRootObject(0));
  ASSERT_NE(path, nullptr);
  EXPECT_TRUE(path->GetProjectToTerrain());
  // The line stays at z 0 instead of the terrain's 9, and it holds no normals.
  EXPECT_EQ(path->GetLineXYZ(), (PathPoints{{0, 0, 0}, {100, 0, 0}}));
  EXPECT_TRUE(path->GetLineNormal().empty());
}

// Finite points whose line overflows (a segment or the sum of the lengths
// past the float range, a spline past it between two points) are refused
// in one line naming the path (before, they loaded with NaN lengths).
TEST_F(PathTest, PointsWhoseLineIsPastTheFloatRangeAreRefused) {
  struct Row {
    const char* what;
    u32 type;
    PathPoints points;
    const char* refusal;  // empty: loads
  };
  const char* const kRefused = "CPath \"\" holds points whose line is past the float range";
  const Row rows[] = {
      {"a linear segment of 1e30", CPath::PT_Linear, {{0, 0, 0}, {1e30f, 0, 0}}, kRefused},
      {"a linear segment from -3e38 to 3e38", CPath::PT_Linear, {{-3e38f, 0, 0}, {3e38f, 0, 0}}, kRefused},
      {"a linear path to 1.8e19 and back", CPath::PT_Linear, {{0, 0, 0}, {0, 1.8e19f, 0}, {0, 0, 0}}, ""},
      {"a spline through 1e30", CPath::PT_Spline, {{0, 0, 0}, {1e30f, 0, 0}, {0, 0, 0}}, kRefused},
      {"a spline to 3e38", CPath::PT_Spline, {{0, 0, 0}, {3e38f, 0, 0}}, kRefused},
      {"a linear segment of 1e18", CPath::PT_Linear, {{0, 0, 0}, {1e18f, 0, 0}}, ""},
  };
  // In the accepted rows even the squares stay in range: (1.8e19)^2 is about 3.24e38, just below
  // the float maximum of about 3.40e38, and (1e18)^2 far below it; (1e30)^2 and the 6e38 span of
  // the refused linear rows lie past it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    const Bytes bytes =
        test::SceneFile().Record("CPath", PathBody(1, 103, row.points, {}, false, row.type), true).Data();
    const Result r = test::LoadScene(bytes, stream, device);
    EXPECT_EQ(stream.DescribeLoadRefusal(), row.refusal);
    // An empty refusal text means the load must succeed; any refusal comes with kErrNotFound.
    EXPECT_EQ(r, row.refusal[0] == '\0' ? kOk : kErrNotFound);
  }
}

TEST_F(PathTest, CountsBeyondTheFileAreRefused) {
  for (bool inUps : {false, true}) {
    SCOPED_TRACE(inUps);
    ByteWriter w;
    test::ObjectHead(w, 1);
    test::SpatialPart206(w);
    // Version 1.03, then either a point count alone or one point followed by the bank count.
    w.Pair(1, 3);
    if (inUps) w.U32(1).F32(0).F32(0).F32(0);
    // 0x10000000 is 268,435,456 entries, far beyond the bytes left, so the load must fail with
    // kErrStream.
    w.U32(0x10000000u);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(test::SceneFile().Record("CPath", w, true).Data(), stream, device), kErrStream);
  }
}

}  // namespace
}  // namespace KT
