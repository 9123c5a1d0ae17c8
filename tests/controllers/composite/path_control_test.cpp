// The path constraint: the wrap of path parameters, the place and turn it
// gives along one or two paths, the divisor, the parent's space, its
// answers without keys or object, the update depth, copies, and every
// record form.
#include "controllers/composite/path_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "controllers/composite/constraint_test_support.h"
#include "controllers/composite/share_control.h"
#include "controllers/core/transform_test_support.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/stream_test_support.h"
#include "render/lights/light_test_support.h"
#include "scene/node.h"
#include "scene/path.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using PathControlVec3 = CVector3<float>;
using PathKey = CPathControl::CPathKey;

// Registers the classes that the path records name, so a load can create them, and sets the test
// ids from 0.
class PathControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTransformTestClasses();
    CClassFactory::Register("CPathControl", &CreateObject<CPathControl>);
    CClassFactory::Register("CPath", &CreateObject<CPath>);
    CClassFactory::Register("CNode", &CreateObject<CNode>);
    test::UseTestIds(0);
  }
};

// A straight path from `from` to `to`, named `name`.
CPointer<CPath> Line(const char16_t* name, const PathControlVec3& from, const PathControlVec3& to) {
  // Rebuild gives the path its samples; an unbuilt path counts as the origin, as
  // WithoutAPlaceToGoTheSlaveModeDecides shows.
  CPointer<CPath> path;
  EXPECT_EQ(CPath::Create(path), kOk);
  path->SetName(name);
  path->SetCtrlXYZ({from, to});
  path->SetPathType(CPath::PT_Linear);
  EXPECT_EQ(path->Rebuild(-1), kOk);
  return path;
}

// Keys default to no following and to XAxis alignment. The path may be null, which the tests use
// for a pathless key.
PathKey PathControlKey(i32 time, CPath* path, f32 pathTime, bool follow = false, u32 align = CPathControl::XAxis) {
  PathKey key;
  key.Time = time;
  key.RefPath.Set(path);
  key.PathTime = pathTime;
  key.Follow = follow;
  key.AlignAxis = align;
  return key;
}

// A turn of angle radians about Z, as a 3x3 matrix.
CMatrix3 PathControlTurnZ(f32 angle) { return CQuaternion::FromAxisAngle({0.0f, 0.0f, 1.0f}, angle).ToMatrix3(); }

// A rider at the origin (turned by `rotate`) with a path control of `keys`.
struct Rider {
  CPointer<CNode> node;
  CPointer<CPathControl> control{new CPathControl()};
  // The control is added to the node before the keys are set, and every SetKey must succeed.
  explicit Rider(std::initializer_list<PathKey> keys, const CMatrix3& rotate = kMatrix3Identity)
      : node(test::Placed(u"rider", {0, 0, 0}, rotate)) {
    EXPECT_EQ(node->AddControl(control.Get()), kOk);
    for (const PathKey& key : keys) EXPECT_EQ(control->EditKeys().SetKey(key), kOk);
  }
  // Reads the control's world matrix right after UpdateTransform; the node's own matrix changes
  // only when ApplyTransform runs.
  PathControlVec3 At(i32 time) {
    EXPECT_EQ(control->UpdateTransform(time), kOk);
    return control->GetWorldMatrix().GetTranslation();
  }
};

TEST_F(PathControlTest, WrapFoldsParametersIntoTheUnitIntervalKeepingTheEnd) {
  struct Row {
    f32 x;
    f32 expected;
  };
  // Fractions fold into [0, 1): 2.5 gives 0.5 and -0.25 gives 0.75. Whole numbers other than 0
  // give 1, the path's end, whatever their sign (1, 3, -1), and 0 stays 0.
  for (const Row& row : {Row{1.0f, 1.0f}, Row{2.5f, 0.5f}, Row{-0.25f, 0.75f}, Row{3.0f, 1.0f}, Row{0.0f, 0.0f},
                         Row{0.3f, 0.3f}, Row{-1.0f, 1.0f}}) {
    SCOPED_TRACE(row.x);
    EXPECT_FLOAT_EQ(CPathControl::WrapPathTime(row.x), row.expected);
  }
  // NaN passes through as NaN.
  EXPECT_TRUE(std::isnan(CPathControl::WrapPathTime(NAN)));
}

TEST_F(PathControlTest, OnePathBlendsTheParameter) {
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 0, 0});
  Rider rider{PathControlKey(0, line.Get(), 0.2f), PathControlKey(1000, line.Get(), 0.8f)};
  struct Row {
    i32 time;
    f32 x;
  };
  // The parameter blends linearly between the keys, from 0.2 to 0.8 over 1000 ms, on a 10-unit
  // line. 500 gives 0.5 and x = 5, 750 gives 0.65 and x = 6.5, and past the last key the parameter
  // holds at 0.8.
  for (const Row& row : {Row{0, 2}, Row{500, 5}, Row{750, 6.5f}, Row{1000, 8}, Row{5000, 8}}) {
    SCOPED_TRACE(row.time);
    test::ExpectNear(rider.At(row.time), {row.x, 0, 0}, 1e-4f);
  }
  // The later key's easing, clamped: a step holds the earlier key.
  rider.control->EditKeys()[1].TransitionType = TT_STEP;
  // At 999 the step keeps the parameter at 0.2, so x stays 2.
  test::ExpectNear(rider.At(999), {2, 0, 0}, 1e-4f);
}

TEST_F(PathControlTest, ParametersPastTheEndWrapAndOneIsTheEnd) {
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 0, 0});
  struct Row {
    f32 pathTime;
    f32 x;
  };
  // 1.25 wraps to 0.25 (x = 2.5), 1.0 stays at the end (x = 10), and -0.25 wraps to 0.75 (x =
  // 7.5).
  for (const Row& row : {Row{1.25f, 2.5f}, Row{1.0f, 10.0f}, Row{-0.25f, 7.5f}}) {
    SCOPED_TRACE(row.pathTime);
    Rider rider{PathControlKey(0, line.Get(), row.pathTime)};
    test::ExpectNear(rider.At(0), {row.x, 0, 0}, 1e-4f);
  }
  // A parameter that is no number evaluates without reading past the path.
  for (const f32 odd : {NAN, INFINITY, -INFINITY}) {
    Rider rider{PathControlKey(0, line.Get(), odd, true)};
    // Only the answer is checked, with following on so that the turn is computed too.
    EXPECT_EQ(rider.control->UpdateTransform(0), kOk);
  }
}

TEST_F(PathControlTest, TwoPathsBlendTheirPointsInAStraightLine) {
  CPointer<CPath> low = Line(u"low", {0, 0, 0}, {10, 0, 0});
  CPointer<CPath> high = Line(u"high", {0, 10, 0}, {10, 10, 0});
  Rider rider{PathControlKey(0, low.Get(), 0.0f), PathControlKey(1000, high.Get(), 1.0f)};
  // Each path is read at the blended parameter, and the two points are blended by the same
  // fraction. At 250 the parameter is 0.25, giving (2.5, 0, 0) on low and (2.5, 10, 0) on high,
  // and their blend at 0.25 is (2.5, 2.5, 0).
  for (const i32 time : {0, 250, 500, 1000}) {
    SCOPED_TRACE(time);
    const f32 f = static_cast<f32>(time) / 1000.0f;
    test::ExpectNear(rider.At(time), {10 * f, 10 * f, 0}, 1e-4f);
  }
}

TEST_F(PathControlTest, ANextKeyWithoutPathStaysOnTheEarlierPath) {
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 0, 0});
  Rider rider{PathControlKey(0, line.Get(), 0.0f), PathControlKey(1000, nullptr, 1.0f)};
  // The parameter still blends from 0 to 1; at 500 it is 0.5, read on the earlier path.
  test::ExpectNear(rider.At(500), {5, 0, 0}, 1e-4f);
}

TEST_F(PathControlTest, FollowOffKeepsTheRotation) {
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {0, 10, 0});
  Rider rider{{PathControlKey(0, line.Get(), 0.5f)}, PathControlTurnZ(0.3f)};
  // With Follow off, the rider's own turn of 0.3 is kept in both the world rotation and the world
  // matrix.
  rider.At(0);
  test::ExpectNear(rider.control->GetWorldRotate(), PathControlTurnZ(0.3f));
  test::ExpectNear(rider.control->GetWorldMatrix().GetRotation3x3(), PathControlTurnZ(0.3f));
}

TEST_F(PathControlTest, EachAlignAxisLaysItsAxisAlongThePath) {
  const f32 s = 0.70710677f;
  // There is one expected rotation for each AlignAxis value from 0 to 5, for a path running along
  // +X.
  const CQuaternion expected[6] = {{0, 0, 0, 1}, {0, 0, -s, s}, {s, 0, s, 0},
                                   {0, 0, 1, 0}, {0, 0, s, s},  {0, -s, 0, s}};
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 0, 0});
  for (u32 align = 0; align < 6; ++align) {
    SCOPED_TRACE(align);
    // Whatever the rider's turn was, following sets it.
    Rider rider{{PathControlKey(0, line.Get(), 0.5f, true, align)}, PathControlTurnZ(0.7f)};
    rider.At(0);
    test::ExpectSameRotation(rider.control->GetWorldRotate().ToQuaternion(), expected[align]);
    // The rider has no parent, so Local's rotation equals the world turn.
    test::ExpectSameRotation(rider.control->GetLocal().Rotate, expected[align]);
  }
}

TEST_F(PathControlTest, FollowingTurnsWithThePathAndSlerpsBetweenKeys) {
  CPointer<CPath> east = Line(u"east", {0, 0, 0}, {10, 0, 0});
  CPointer<CPath> north = Line(u"north", {0, 0, 0}, {0, 10, 0});
  Rider rider{PathControlKey(0, east.Get(), 0.5f, true), PathControlKey(1000, north.Get(), 0.5f, true)};
  struct Row {
    i32 time;
    f32 angle;
  };
  // East applies at 0 and north at 1000, so the turn goes from 0 to a quarter turn about Z, and
  // halfway the slerp gives an eighth of a turn.
  for (const Row& row : {Row{0, 0.0f}, Row{500, kHalfPi * 0.5f}, Row{1000, kHalfPi}}) {
    SCOPED_TRACE(row.time);
    rider.At(row.time);
    test::ExpectNear(rider.control->GetWorldRotate(), PathControlTurnZ(row.angle));
  }
}

TEST_F(PathControlTest, ThePositionDividesByThePositionDivisor) {
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 4, -6});
  Rider rider{PathControlKey(0, line.Get(), 1.0f)};
  // Each component divides separately: the end (10, 4, -6) over (2, 2, 2) is (5, 2, -3), and over
  // (1, 4, -2) it is (10, 1, 3), with the negative divisor flipping the sign.
  rider.control->SetPositionDivisor({2, 2, 2});
  test::ExpectNear(rider.At(0), {5, 2, -3}, 1e-4f);
  rider.control->SetPositionDivisor({1, 4, -2});
  test::ExpectNear(rider.At(0), {10, 1, 3}, 1e-4f);
}

TEST_F(PathControlTest, LocalIsThePlaceInTheParentsSpace) {
  CPointer<CNode> parent = test::Placed(u"parent", {0, 5, 0}, PathControlTurnZ(kHalfPi));
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 0, 0});
  Rider rider{PathControlKey(0, line.Get(), 0.5f)};
  ASSERT_EQ(parent->AddChild(rider.node.Get()), kOk);
  CRtsTransform own = kIdentityTransform;
  // An own scale of 2 shows that Local keeps the node's scale while translation and rotation come
  // from the path.
  own.Scale = {2, 2, 2};
  rider.node->SetLocal(own);
  rider.At(0);
  // (5, 0, 0) in the world is (-5, -5, 0) before the parent's quarter turn.
  test::ExpectNear(rider.control->GetLocal().Translate, {-5, -5, 0}, 1e-4f);
  // The world rotation stays, so Local undoes the parent's turn.
  test::ExpectSameRotation(rider.control->GetLocal().Rotate, CQuaternion::FromAxisAngle({0, 0, 1}, -kHalfPi));
  test::ExpectNear(rider.control->GetLocal().Scale, {2, 2, 2});
  // Applying writes Local to the node, and through the parent the node lands at (5, 0, 0) again.
  ASSERT_EQ(rider.control->ApplyTransform(), kOk);
  test::ExpectNear(rider.node->GetWorldMatrix().GetTranslation(), {5, 0, 0}, 1e-4f);
}

TEST_F(PathControlTest, WithoutAPlaceToGoTheSlaveModeDecides) {
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 0, 0});
  Rider none{};
  // The default slave mode keeps the node's current world place when there is nowhere to go.
  EXPECT_EQ(none.control->GetSlaveMode(), u32{CRTSControl::SM_CURRENT_WORLD});
  EXPECT_EQ(none.control->GetEndTime(), 0);
  CMatrix4 world;
  world.SetTranslation({1, 2, 3});
  none.node->SetWorld(kMatrix3Identity, kMatrix3Identity, world);
  test::ExpectNear(none.At(0), {1, 2, 3});

  Rider before{PathControlKey(100, line.Get(), 0.5f)};
  before.node->SetWorld(kMatrix3Identity, kMatrix3Identity, world);
  // Before the first key at 100, the world place set on the node is kept; from 100 on, the path
  // takes over.
  test::ExpectNear(before.At(99), {1, 2, 3});
  test::ExpectNear(before.At(100), {5, 0, 0}, 1e-4f);

  Rider pathless{PathControlKey(0, nullptr, 0.5f), PathControlKey(1000, line.Get(), 0.5f)};
  pathless.node->SetWorld(kMatrix3Identity, kMatrix3Identity, world);
  // At 500 the key in force has no path, so the current world place is kept; the pathless key
  // still counts toward the end time.
  test::ExpectNear(pathless.At(500), {1, 2, 3});
  EXPECT_EQ(pathless.control->GetEndTime(), 1000);

  // A path without samples counts as the origin.
  CPointer<CPath> empty;
  ASSERT_EQ(CPath::Create(empty), kOk);
  Rider lost{PathControlKey(0, empty.Get(), 0.5f, true)};
  lost.node->SetWorld(kMatrix3Identity, PathControlTurnZ(0.4f), world);
  // The node was placed at (1, 2, 3) and turned, yet with an unbuilt path it lands on the origin.
  test::ExpectNear(lost.At(0), {0, 0, 0});
}

TEST_F(PathControlTest, UnboundInactiveAndForeignObjectsAreAnswered) {
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 0, 0});
  CPointer<CPathControl> loose(new CPathControl());
  ASSERT_EQ(loose->EditKeys().SetKey(PathControlKey(0, line.Get(), 0.5f)), kOk);
  // A control with keys but on no object answers kErrInvalidArg, whose raw code is pinned on the
  // next line.
  EXPECT_EQ(loose->UpdateTransform(0), kErrInvalidArg);
  EXPECT_EQ(kErrInvalidArg, static_cast<Result>(0x80000003));
  CPointer<test::CTestDorun> notSpatial(new test::CTestDorun());
  ASSERT_EQ(notSpatial->AddControl(loose.Get()), kOk);
  // Bound to an object that is not spatial, the control answers kErrNotFound.
  EXPECT_EQ(loose->UpdateTransform(0), kErrNotFound);
  Rider rider{PathControlKey(0, line.Get(), 0.5f)};
  rider.control->SetActive(false);
  // An inactive control answers kDone, and its world matrix keeps the origin rather than the key's
  // (5, 0, 0).
  EXPECT_EQ(rider.control->UpdateTransform(0), kDone);
  test::ExpectNear(rider.control->GetWorldMatrix().GetTranslation(), {0, 0, 0});
}

TEST_F(PathControlTest, TheDepthRisesAboveThePathsInEffectAndNext) {
  CPointer<CNode> grand(new CNode());
  CPointer<CNode> child(new CNode());
  CPointer<CPath> deep = Line(u"deep", {0, 0, 0}, {1, 0, 0});
  CPointer<CPath> shallow = Line(u"shallow", {0, 0, 0}, {1, 0, 0});
  ASSERT_EQ(grand->AddChild(child.Get()), kOk);
  ASSERT_EQ(child->AddChild(deep.Get()), kOk);
  for (CSpatial* s : std::initializer_list<CSpatial*>{grand.Get(), child.Get(), deep.Get(), shallow.Get()}) {
    s->SetDirty();
  }
  Rider rider{PathControlKey(0, shallow.Get(), 0), PathControlKey(1000, shallow.Get(), 0), PathControlKey(2000, deep.Get(), 0)};
  struct Row {
    i32 time;
    i32 depth;
  };
  // deep sits two levels under grand, and shallow has no parent. Before the first key the depth is
  // 0. At 500 the keys in effect and next both use shallow, giving 1. At 1500 the next key uses
  // deep, giving 3. At 2500 deep is in effect and there is no next key, so it is still 3.
  for (const Row& row : {Row{-5, 0}, Row{500, 1}, Row{1500, 3}, Row{2500, 3}}) {
    SCOPED_TRACE(row.time);
    i32 depth = 0;
    EXPECT_EQ(rider.control->GetUpdateDepth(row.time, depth), kOk);
    EXPECT_EQ(depth, row.depth);
  }
}

TEST_F(PathControlTest, CopiesTakeKeysAndDivisorAndRefuseOtherClasses) {
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 0, 0});
  Rider rider{PathControlKey(0, line.Get(), 0.1f), PathControlKey(100, line.Get(), 0.9f, true)};
  rider.control->SetPositionDivisor({2, 3, 4});
  rider.At(50);
  // Updating at 50 leaves the cached index at the second key.
  EXPECT_EQ(rider.control->GetKeys().GetLastIndex(), 1u);
  CPointer<CPathControl> copy(new CPathControl());
  DisplacedList displaced;
  ASSERT_EQ(rider.control->CopyTo(copy.Get(), displaced, 0), kOk);
  ASSERT_EQ(copy->GetKeys().Size(), 2u);
  EXPECT_EQ(copy->GetKeys()[1].RefPath.Get(), line.Get());
  EXPECT_TRUE(copy->GetKeys()[1].Follow);
  // The copy starts its cache over at index 0, while its keys keep the same path pointer and the
  // divisor is copied.
  EXPECT_EQ(copy->GetKeys().GetLastIndex(), 0u);
  test::ExpectNear(copy->GetPositionDivisor(), {2, 3, 4});

  // A transform control of another class gets nothing, not even the base
  // part.
  CPointer<CShareControl> other(new CShareControl());
  rider.control->SetFrequency(3.0f);
  // No part is copied into another class: the frequency 3 set here does not reach other, which
  // stays at 1.
  EXPECT_EQ(rider.control->CopyTo(other.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(other->GetFrequency(), 1.0f);
  // A null target is refused the same way.
  EXPECT_EQ(rider.control->CopyTo(nullptr, displaced, 0), kErrNotFound);

  CPointer<CBase> instance;
  ASSERT_EQ(rider.control->CreateInstance(instance), kOk);
  auto* made = DynamicCast<CPathControl>(instance.Get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetKeys().Size(), 2u);
  // A made instance also starts its cache at 0.
  EXPECT_EQ(made->GetKeys().GetLastIndex(), 0u);
  EXPECT_TRUE(made->HasSubObjects());
}

TEST_F(PathControlTest, PathsFollowClonesAndNamesButAreNeverCloned) {
  CPointer<CNode> scene(new CNode());
  CPointer<CPath> inside = Line(u"inside", {0, 0, 0}, {10, 0, 0});
  CPointer<CPath> outside = Line(u"outside", {0, 0, 0}, {10, 0, 0});
  Rider rider{PathControlKey(0, inside.Get(), 0.1f), PathControlKey(100, outside.Get(), 0.9f)};
  ASSERT_EQ(scene->AddChild(rider.node.Get()), kOk);
  ASSERT_EQ(scene->AddChild(inside.Get()), kOk);
  CloneMap map;
  CPointer<CBase> copy;
  // Cloning the scene clones the path inside it, and remapping points the copied key at that
  // clone. outside is not in the scene, so its copied key keeps the original path.
  ASSERT_GE(scene->Clone(copy, map, 0), 0);
  ASSERT_EQ(copy->RemapAllReferences(map), kOk);
  auto* copiedRider = DynamicCast<CNode>(copy->Find(u"rider", &CNode::StaticClassRecord(), true, false));
  ASSERT_NE(copiedRider, nullptr);
  auto* copied = DynamicCast<CPathControl>(copiedRider->GetFirstControl());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetKeys()[0].RefPath.Get(), map.at(inside.Get()).Get());
  EXPECT_EQ(copied->GetKeys()[1].RefPath.Get(), outside.Get());

  CPointer<CNode> other(new CNode());
  CPointer<CPath> renamed = Line(u"inside", {0, 0, 0}, {1, 0, 0});
  ASSERT_EQ(other->AddChild(renamed.Get()), kOk);
  // Resolving needs a root, and null is refused.
  EXPECT_EQ(rider.control->ResolveReferences(nullptr), kErrInvalidArg);
  ASSERT_EQ(rider.control->ResolveReferences(other.Get()), kOk);
  // Paths are found again by name under the given root. inside matches the new path named inside,
  // and outside, which is absent there, becomes null.
  EXPECT_EQ(rider.control->GetKeys()[0].RefPath.Get(), renamed.Get());
  EXPECT_EQ(rider.control->GetKeys()[1].RefPath.Get(), nullptr);
}

// --- records ---------------------------------------------------------------------------------

TEST_F(PathControlTest, SavesLoadsAndSavesTheSameBytes) {
  CPointer<CNode> scene(new CNode());
  scene->SetName(u"scene");
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 0, 0});
  PathKey second = PathControlKey(500, line.Get(), 0.75f, true, CPathControl::NZAxis);
  second.FollowTerrain = true;
  second.TransitionType = TT_EASE_IN;
  Rider rider{PathControlKey(0, line.Get(), 0.25f), second};
  rider.control->SetPositionDivisor({1, 2, 3});
  for (CSpatial* child : std::initializer_list<CSpatial*>{rider.node.Get(), line.Get()}) {
    ASSERT_EQ(scene->AddChild(child), kOk);
  }
  // 24 is the control's pair, key count and three divisor floats. 54 is one key laid out as in
  // PathControlKeyRecord: pair, time, pair, transition type and strength, pair, path id, PathTime,
  // AlignAxis and the two flag bytes.
  EXPECT_EQ(rider.control->GetSaveSize(), rider.control->CRTSControl::GetSaveSize() + 24 + 2 * 54);
  const Bytes first = test::SaveRoots({scene.Get()});
  // The second key's own part: the pair 1.00, the path id, PathTime,
  // AlignAxis and both flags.
  const Bytes keyImage =
      ByteWriter().Pair(1, 0).U64(line->GetUniqueId()).F32(0.75f).U32(CPathControl::NZAxis).U8(1).U8(1).Data();
  // The key refers to its path by the path's unique id, which must appear in the file as written.
  EXPECT_NE(std::search(first.begin(), first.end(), keyImage.begin(), keyImage.end()), first.end());

  // Ids restart from 1 before loading, so the byte comparison below goes through test::RenumberIds
  // on both sides.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  // The load reads the whole file: the record bytes plus the offset of the first record equal the
  // file's size.
  EXPECT_EQ(test::LoadedRecordBytes(stream) + test::kFirstRecordAt, first.size());
  CBase* loaded = stream.GetRootObject(0);
  EXPECT_EQ(test::Members(loaded), test::Members(scene.Get()));
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
  auto* control = DynamicCast<CPathControl>(
      DynamicCast<CNode>(loaded->Find(u"rider", &CNode::StaticClassRecord(), true, false))->GetFirstControl());
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetKeys()[1].RefPath->GetName(), u"line");
  test::ExpectNear(control->GetPositionDivisor(), {1, 2, 3});
  // Every cut of the file between record boundaries must fail to load.
  test::ExpectPrefixesFailBetweenRecords(first, test::kFirstRecordAt);

  const std::string members = test::Members(rider.control.Get());
  test::ExpectNamesInOrder(members, {"CPathControl Member", "LastIndex", "Time", "RefPath", "PathTime", "AlignAxis",
                                     "NZAxis", "Follow", "FollowTerrain", "TransitionType", "TransitionStrength",
                                     "CRTSControl Member"});
  // PositionDivisor is not listed among the members.
  EXPECT_EQ(members.find("PositionDivisor"), std::string::npos);
}

// --- older record forms -------------------------------------------------------------------------

constexpr u64 kPathControlControlId = 0x10;
constexpr u64 kRiderId = 0x20;
// The id of the CTestDorun record in OldFile, so a key naming it refers to something that is not a
// path.
constexpr u64 kNotPathId = 0x50;

// A transform-control head with the fixed control and rider ids, followed by this control's own
// pair 1.minor.
ByteWriter PathControlHead(u32 minor, u32 rtsMinor = 2, u32 slaveMode = 0) {
  return test::TransformControlHead(kPathControlControlId, kRiderId, rtsMinor, slaveMode).Pair(1, minor);
}

// A path key record of key version 1.`keyMinor`.
ByteWriter& PathControlKeyRecord(ByteWriter& w, i32 time, u64 path, f32 pathTime, u32 keyMinor = 0) {
  // Pair 1.00 and the time, then pair 1.00 with TT_EASE_OUT and strength 70, then the key's own
  // pair 1.keyMinor. After it come the path id, PathTime, YAxis, Follow on and FollowTerrain off.
  w.Pair(1, 0).I32(time).Pair(1, 0).U32(TT_EASE_OUT).F32(70).Pair(1, keyMinor);
  return w.U64(path).F32(pathTime).U32(CPathControl::YAxis).U8(1).U8(0);
}

// The record body of a path `line` (id `path->GetUniqueId()`), as saved.
ByteWriter PathBody(CPath& path) {
  const Bytes record = test::SaveObjectRecord(path);
  u32 nameLength = 0;
  // The first word of the saved record holds the name length, and the body starts after 8 bytes
  // plus the name.
  std::memcpy(&nameLength, record.data(), 4);
  return ByteWriter().Bytes(Bytes(record.begin() + 8 + nameLength, record.end()));
}

// Lays out a scene whose rider names the control by id, followed by the control, the path and a
// CTestDorun under kNotPathId.
struct OldFile {
  CPointer<CPath> line = Line(u"line", {0, 0, 0}, {10, 0, 0});
  // Each file makes its own path, so keys must use this id to reach it.
  u64 pathId = line->GetUniqueId();
  Bytes Data(const ByteWriter& control) {
    return test::SceneImage()
        .Record("CTestSpatial", test::NamedSpatialBody(kRiderId, kPathControlControlId, u"rider"), true)
        .Record("CPathControl", control)
        .Record("CPath", PathBody(*line), true)
        .Record("CTestDorun", test::TestDorunBody(kNotPathId, 0), true)
        .Data();
  }
};

// Loads the file of `control` and answers the code; on success the control
// is in `out`, and every cut of the file between record boundaries fails.
Result PathControlLoad(OldFile& file, const ByteWriter& control, CStream& stream, CMemoryIo& device, CPathControl*& out) {
  return test::LoadFirstControl(file.Data(control), test::kFirstRecordAt, stream, device, out);
}

TEST_F(PathControlTest, TheOldestRecordsKeepTheirKeysInline) {
  OldFile file;
  ByteWriter w = PathControlHead(0);
  // Version 1.00 keeps the times apart from the keys: a count of 2 and the float times 0 and 99.9,
  // then a count of 2 keys.
  w.U32(2).F32(0.0f).F32(99.9f).U32(2);
  // For each key: path id, PathTime, transition type, AlignAxis, Follow and FollowTerrain; the
  // byte 2 reads as true.
  w.U64(file.pathId).F32(0.25f).U32(TT_STEP).U32(CPathControl::NXAxis).U8(1).U8(2);
  // This key names the CTestDorun, so its path loads as null.
  w.U64(kNotPathId).F32(0.5f).U32(TT_EASE_IN).U32(CPathControl::ZAxis).U8(0).U8(0);
  CStream stream;
  CMemoryIo device;
  CPathControl* control = nullptr;
  ASSERT_EQ(PathControlLoad(file, w, stream, device, control), kOk);
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->GetKeys().Size(), 2u);
  const PathKey& a = control->GetKeys()[0];
  const PathKey& b = control->GetKeys()[1];
  EXPECT_EQ(a.Time, 0);
  // 99.9 truncates to 99.
  EXPECT_EQ(b.Time, 99);
  EXPECT_EQ(a.RefPath->GetName(), u"line");
  EXPECT_EQ(b.RefPath.Get(), nullptr);  // not a path
  EXPECT_EQ(a.PathTime, 0.25f);
  EXPECT_EQ(a.TransitionType, u32{TT_STEP});
  EXPECT_EQ(b.TransitionType, u32{TT_EASE_IN});
  // 1.00 stores no strength, so both keys get 50.
  EXPECT_EQ(a.TransitionStrength, 50.0f);
  EXPECT_EQ(b.TransitionStrength, 50.0f);
  EXPECT_EQ(a.AlignAxis, u32{CPathControl::NXAxis});
  EXPECT_TRUE(a.Follow);
  EXPECT_TRUE(a.FollowTerrain);
  EXPECT_FALSE(b.Follow);
  // The divisor is not stored at 1.00 and stays (1, 1, 1). A slave mode word of 0 with transform
  // minor 2 loads as SM_DEFAULT_BASIS.
  test::ExpectNear(control->GetPositionDivisor(), {1, 1, 1});
  EXPECT_EQ(control->GetSlaveMode(), u32{CRTSControl::SM_DEFAULT_BASIS});
}

TEST_F(PathControlTest, KeyRecordsLoadWithAndWithoutTheDivisor) {
  for (const u32 minor : {1u, 2u}) {
    SCOPED_TRACE(minor);
    OldFile file;
    ByteWriter w = PathControlHead(minor);
    // One key record follows. Only 1.02 appends the divisor, so 1.01 keeps (1, 1, 1).
    PathControlKeyRecord(w.U32(1), 40, file.pathId, 0.5f);
    if (minor == 2) w.F32(2).F32(4).F32(8);
    CStream stream;
    CMemoryIo device;
    CPathControl* control = nullptr;
    ASSERT_EQ(PathControlLoad(file, w, stream, device, control), kOk);
    ASSERT_EQ(control->GetKeys().Size(), 1u);
    const PathKey& key = control->GetKeys()[0];
    EXPECT_EQ(key.Time, 40);
    EXPECT_EQ(key.TransitionStrength, 70.0f);
    EXPECT_EQ(key.AlignAxis, u32{CPathControl::YAxis});
    EXPECT_EQ(key.RefPath->GetName(), u"line");
    test::ExpectNear(control->GetPositionDivisor(), minor == 2 ? PathControlVec3{2, 4, 8} : PathControlVec3{1, 1, 1});
  }
}

TEST_F(PathControlTest, AnOldTransformPartForcesTheCurrentWorldSlaveMode) {
  for (const u32 rtsMinor : {0u, 1u}) {
    SCOPED_TRACE(rtsMinor);
    OldFile file;
    // The transform part is at minor 0 or 1 with a slave mode word of 1, and either way the mode
    // loads as SM_CURRENT_WORLD.
    ByteWriter w = PathControlHead(2, rtsMinor, 1);
    // No keys and a divisor of ones, so only the slave mode differs.
    w.U32(0).F32(1).F32(1).F32(1);
    CStream stream;
    CMemoryIo device;
    CPathControl* control = nullptr;
    ASSERT_EQ(PathControlLoad(file, w, stream, device, control), kOk);
    EXPECT_EQ(control->GetSlaveMode(), u32{CRTSControl::SM_CURRENT_WORLD});
  }
}

TEST_F(PathControlTest, MalformedAndNewerRecordsAreRefused) {
  OldFile file;
  ByteWriter shortTimes = PathControlHead(0);
  // One time for two keys gives kErrNotFound.
  shortTimes.U32(1).F32(0.0f).U32(2);
  for (int k = 0; k < 2; ++k) shortTimes.U64(0).F32(0).U32(0).U32(0).U8(0).U8(0);
  ByteWriter newer = PathControlHead(3);
  ByteWriter newerKey = PathControlHead(2);
  // A 1.02 control whose key carries the pair 1.01.
  PathControlKeyRecord(newerKey.U32(1), 0, 0, 0.0f, 1).F32(1).F32(1).F32(1);
  ByteWriter hugeCount = PathControlHead(0);
  // No times, then a key count far larger than the bytes that follow, so the stream reports
  // kErrStream.
  hugeCount.U32(0).U32(0x10000000);
  struct Case {
    const char* name;
    ByteWriter record;
    Result expected;
  };
  const Case cases[] = {
      {"1.00 with fewer times than keys", shortTimes, kErrNotFound},
      {"1.03", newer, kErrNewerVersion},
      {"key version 1.01", newerKey, kErrNewerVersion},
      {"a key count past the record", hugeCount, kErrStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStream stream;
    CMemoryIo device;
    CPathControl* control = nullptr;
    EXPECT_EQ(PathControlLoad(file, c.record, stream, device, control), c.expected);
  }
}

}  // namespace
}  // namespace KT
