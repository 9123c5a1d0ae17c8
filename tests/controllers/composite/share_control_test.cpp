// The share constraint: each channel taken from its targets, the twist and
// the rest of a rotation, the relative mode, the offsets, its answers, the
// update depth, references, copies and every record form.
#include "controllers/composite/share_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "controllers/composite/constraint_test_support.h"
#include "controllers/composite/path_control.h"
#include "controllers/core/transform_test_support.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/stream_test_support.h"
#include "render/lights/light_test_support.h"
#include "scene/node.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using ShareControlVec3 = CVector3<float>;
using ShareControlTarget = CShareControl::CShareTarget;

// The fixture registers CShareControl and CNode with the class factory so the record tests can
// create them by class name when a scene is loaded, along with the transform test classes. It also
// calls UseTestIds(0); the save test later switches to UseTestIds(1) before loading.
class ShareControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTransformTestClasses();
    CClassFactory::Register("CShareControl", &CreateObject<CShareControl>);
    CClassFactory::Register("CNode", &CreateObject<CNode>);
    test::UseTestIds(0);
  }
};

CQuaternion Turn(const ShareControlVec3& axis, f32 angle) { return CQuaternion::FromAxisAngle(axis, angle); }

// A node named `name` whose Local (and Basis) is `local`.
CPointer<CNode> Source(const char16_t* name, const CRtsTransform& local) {
  CPointer<CNode> node(new CNode());
  node->SetName(name);
  node->SetLocal(local);
  node->SetBasis(local);
  return node;
}

// Starts from kIdentityTransform and overwrites all three parts. With the defaults, a call that
// gives only a translation yields a pose with no turn and unit scale.
CRtsTransform ShareControlPose(const ShareControlVec3& translate, const CQuaternion& rotate = kQuaternionIdentity,
                   const ShareControlVec3& scale = {1, 1, 1}) {
  CRtsTransform t = kIdentityTransform;
  t.Translate = translate;
  t.Rotate = rotate;
  t.Scale = scale;
  return t;
}

// Only Reference is set. The first test shows that a target built this way has every channel
// inactive, so it shares nothing until a channel is switched on.
ShareControlTarget On(CSpatial* reference) {
  ShareControlTarget t;
  t.Reference.Set(reference);
  return t;
}

// A sharer whose Basis is `basis`, with a share control of `targets`.
struct Sharer {
  CPointer<CNode> node;
  CPointer<CShareControl> control{new CShareControl()};
  // The default basis, translate {7,8,9} with scale 3, is what several tests work their expected
  // numbers from. One example is {7,16,0} when an empty reference shares the object's own basis.
  Sharer(std::initializer_list<ShareControlTarget> targets, const CRtsTransform& basis = ShareControlPose({7, 8, 9}, kQuaternionIdentity, {3, 3, 3}))
      : node(Source(u"sharer", basis)) {
    // The control is attached to the node before the targets are assigned, so UpdateTransform has
    // a spatial owner to read the basis from.
    EXPECT_EQ(node->AddControl(control.Get()), kOk);
    control->EditTargets() = targets;
  }
  // Runs one update at an arbitrary time and returns a reference to the control's stored Local.
  // Each later call recomputes in place, so tests read the result right after calling.
  const CRtsTransform& Local() {
    EXPECT_EQ(control->UpdateTransform(12345), kOk);
    return control->GetLocal();
  }
};

// With offsets set: the translate offset {1,-1,0} is added to the basis translate {7,8,9}, giving
// {8,7,9}. The scale offset {2,1,0.5} multiplies the basis scale of 3 per component, giving
// {6,3,1.5}.
TEST_F(ShareControlTest, NoTargetsOrNoChannelsGiveTheBasisThenTheOffsets) {
  CPointer<CNode> source = Source(u"source", ShareControlPose({1, 2, 3}, Turn({0, 0, 1}, 1.0f), {2, 2, 2}));
  Sharer none{};
  EXPECT_EQ(none.Local(), none.node->GetBasis());
  Sharer idle{On(source.Get())};
  EXPECT_EQ(idle.Local(), idle.node->GetBasis());
  idle.control->SetOffsets({2, 1, 0.5f}, {0, 0, 0}, {1, -1, 0});
  const CRtsTransform& local = idle.Local();
  test::ExpectNear(local.Translate, {8, 7, 9});
  test::ExpectNear(local.Scale, {6, 3, 1.5f});
  EXPECT_EQ(idle.control->GetEndTime(), 0);
}

// Only TX is active, at its default weight of 1. The result {4,0,0} shows that TY and TZ become 0
// rather than keeping the basis values 8 and 9. Scale, with no active channel, keeps the basis 3.
TEST_F(ShareControlTest, ATouchedTranslationChannelReplacesAllThreeComponents) {
  CPointer<CNode> source = Source(u"source", ShareControlPose({4, 5, 6}));
  ShareControlTarget tx = On(source.Get());
  tx.TX.Active = true;
  Sharer sharer{tx};
  const CRtsTransform& local = sharer.Local();
  test::ExpectNear(local.Translate, {4, 0, 0});
  test::ExpectNear(local.Scale, {3, 3, 3});
  // The world follows from Local (no parent).
  test::ExpectNear(sharer.control->GetWorldMatrix().GetTranslation(), {4, 0, 0});
}

// Each active channel adds source value times weight. Scale is 0.5*{1,2,3} + 0.5*{3,4,5} =
// {2,3,4}. TX comes only from b: 4*2 = 8. TY has no active channel, so it is 0. TZ is 0.5*10 +
// 0.5*20 = 15.
TEST_F(ShareControlTest, WeightedScalesAndTranslationsAddUp) {
  CPointer<CNode> a = Source(u"a", ShareControlPose({2, 0, 10}, kQuaternionIdentity, {1, 2, 3}));
  CPointer<CNode> b = Source(u"b", ShareControlPose({4, 0, 20}, kQuaternionIdentity, {3, 4, 5}));
  ShareControlTarget first = On(a.Get());
  first.S = {true, 0.5f};
  first.TZ = {true, 0.5f};
  ShareControlTarget second = On(b.Get());
  second.S = {true, 0.5f};
  second.TX = {true, 2.0f};
  second.TZ = {true, 0.5f};
  Sharer sharer{first, second};
  const CRtsTransform& local = sharer.Local();
  test::ExpectNear(local.Scale, {2, 3, 4});
  test::ExpectNear(local.Translate, {8, 0, 15});
}

// Each of the six flag and axis combinations, with both weights at their defaults, must return the
// source's whole rotation. The split into twist and rest therefore loses nothing once the two
// parts are recombined.
TEST_F(ShareControlTest, EitherRotationFlagSharesTheWholeRotation) {
  const CQuaternion rotation = Turn({1, 2, 3}, 0.8f);
  CPointer<CNode> source = Source(u"source", ShareControlPose({0, 0, 0}, rotation));
  for (const u32 axis : {0u, 1u, 2u}) {
    for (const bool ry : {true, false}) {
      SCOPED_TRACE(testing::Message() << "axis " << axis << (ry ? " RY" : " RXZ"));
      ShareControlTarget t = On(source.Get());
      (ry ? t.RY : t.RXZ).Active = true;
      t.AxisType = axis;
      Sharer sharer{t};
      test::ExpectSameRotation(sharer.Local().Rotate, rotation);
    }
  }
}

// TwistAbout keeps only the part of a turn that lies about axis 0, 1 or 2. The checks include a
// turn about a different axis, which yields identity.
TEST_F(ShareControlTest, TheTwistIsTheTurnAboutTheChosenAxis) {
  struct Row {
    u32 axis;
    ShareControlVec3 unit;
  };
  for (const Row& row : {Row{0, {1, 0, 0}}, Row{1, {0, 1, 0}}, Row{2, {0, 0, 1}}}) {
    SCOPED_TRACE(row.axis);
    test::ExpectSameRotation(CShareControl::TwistAbout(Turn(row.unit, 0.6f), row.axis), Turn(row.unit, 0.6f));
    // A turn about another axis has no twist about this one.
    const ShareControlVec3 other = row.axis == 2 ? ShareControlVec3{1, 0, 0} : ShareControlVec3{0, 0, 1};
    test::ExpectSameRotation(CShareControl::TwistAbout(Turn(other, 0.6f), row.axis), kQuaternionIdentity);
  }
  // An axis value of 3, outside 0 to 2, gives identity even for a pure Z turn.
  test::ExpectSameRotation(CShareControl::TwistAbout(Turn({0, 0, 1}, 0.6f), 3), kQuaternionIdentity);

  // RY at weight 0.5 and RXZ at weight 0: half the twist only.
  const CQuaternion twist = Turn({0, 0, 1}, 1.0f);
  // The source turns by tilt*twist. RY's 0.5 weight halves the 1-radian twist about Z to 0.5 rad.
  // RXZ's weight of 0 leaves the tilt out, even though the shared rotation is whole when both
  // weights are 1.
  const CQuaternion tilt = Turn({1, 0, 0}, 0.4f);
  CPointer<CNode> source = Source(u"source", ShareControlPose({0, 0, 0}, tilt * twist));
  ShareControlTarget t = On(source.Get());
  t.RY = {true, 0.5f};
  t.RXZ = {false, 0.0f};
  t.AxisType = CShareControl::AxisZ;
  Sharer sharer{t};
  test::ExpectSameRotation(sharer.Local().Rotate, Turn({0, 0, 1}, 0.5f));
}

// With two targets, the later target's rotation multiplies from the left, giving b * a rather than
// a * b.
TEST_F(ShareControlTest, TargetsChainTheirRotationsNewOnTheLeft) {
  const CQuaternion a = Turn({1, 0, 0}, 0.5f);
  const CQuaternion b = Turn({0, 1, 0}, 0.7f);
  CPointer<CNode> first = Source(u"first", ShareControlPose({0, 0, 0}, a));
  CPointer<CNode> second = Source(u"second", ShareControlPose({0, 0, 0}, b));
  ShareControlTarget t1 = On(first.Get());
  t1.RXZ.Active = true;
  t1.AxisType = CShareControl::AxisZ;  // no twist about Z in either
  ShareControlTarget t2 = On(second.Get());
  t2.RXZ.Active = true;
  t2.AxisType = CShareControl::AxisZ;
  Sharer sharer{t1, t2};
  test::ExpectSameRotation(sharer.Local().Rotate, b * a);
}

// A target with no reference reads the sharer's own basis {7,8,9} with scale 3. TX gives 7*1 = 7
// and TY gives 8*2 = 16. TZ is inactive and gives 0, and S at weight 1 keeps scale 3.
TEST_F(ShareControlTest, AnEmptyReferenceSharesTheObjectsOwnBasis) {
  ShareControlTarget t;
  t.TX.Active = true;
  t.TY = {true, 2.0f};
  t.S.Active = true;
  Sharer sharer{t};
  const CRtsTransform& local = sharer.Local();
  test::ExpectNear(local.Translate, {7, 16, 0});
  test::ExpectNear(local.Scale, {3, 3, 3});
}

// ROffset {x,y,z} becomes Rz*Ry*Rx and multiplies the shared rotation on the right. In the first
// case only z = pi/2 is set, so the result is the shared X turn followed by a quarter turn about
// Z.
TEST_F(ShareControlTest, RotationOffsetsTurnZYXAfterSharing) {
  CPointer<CNode> source = Source(u"source", ShareControlPose({0, 0, 0}, Turn({1, 0, 0}, 0.3f)));
  ShareControlTarget t = On(source.Get());
  t.RXZ.Active = true;
  Sharer sharer{t};
  sharer.control->SetOffsets({1, 1, 1}, {0, 0, kHalfPi}, {0, 0, 0});
  test::ExpectSameRotation(sharer.Local().Rotate, Turn({1, 0, 0}, 0.3f) * Turn({0, 0, 1}, kHalfPi));
  sharer.control->SetOffsets({1, 1, 1}, {0.2f, 0.4f, 0.6f}, {0, 0, 0});
  const CQuaternion expected =
      Turn({1, 0, 0}, 0.3f) * (Turn({0, 0, 1}, 0.6f) * Turn({0, 1, 0}, 0.4f) * Turn({1, 0, 0}, 0.2f));
  test::ExpectSameRotation(sharer.Local().Rotate, expected);
}

TEST_F(ShareControlTest, OffsetModeSharesTurnsAwayFromEachBasisOnTopOfTheOwn) {
  CPointer<CNode> source = Source(u"source", ShareControlPose({0, 0, 0}, Turn({0, 0, 1}, 0.2f)));
  CRtsTransform moved = source->GetLocal();
  moved.Rotate = Turn({0, 0, 1}, 0.5f);
  source->SetLocal(moved);  // turned 0.3 away from its Basis
  ShareControlTarget t = On(source.Get());
  t.RY.Active = true;
  t.AxisType = CShareControl::AxisZ;
  Sharer sharer{{t}, ShareControlPose({0, 0, 0}, Turn({1, 0, 0}, 1.0f))};
  test::ExpectSameRotation(sharer.Local().Rotate, Turn({0, 0, 1}, 0.5f));
  sharer.control->SetOffsetMode(true);
  test::ExpectSameRotation(sharer.Local().Rotate, Turn({1, 0, 0}, 1.0f) * Turn({0, 0, 1}, 0.3f));
}

// The shared translate {1,2,3} is Local. Once the sharer is a child of a parent placed at
// {0,10,0}, the world translation becomes {1,12,3}. That only holds if the update after AddChild
// uses the parent.
TEST_F(ShareControlTest, TheResultComposesWithTheParent) {
  CPointer<CNode> parent = test::Placed(u"parent", {0, 10, 0});
  CPointer<CNode> source = Source(u"source", ShareControlPose({1, 2, 3}));
  ShareControlTarget t = On(source.Get());
  t.TX.Active = t.TY.Active = t.TZ.Active = true;
  Sharer sharer{t};
  ASSERT_EQ(parent->AddChild(sharer.node.Get()), kOk);
  sharer.Local();
  test::ExpectNear(sharer.control->GetWorldMatrix().GetTranslation(), {1, 12, 3});
}

// Three answers are checked in order: kErrInvalidArg for a control with no owner, kErrNotFound for
// an owner that is not spatial, and kDone for an inactive control. In the last case Local stays
// identity instead of taking the {7,8,9} basis, so nothing was computed.
TEST_F(ShareControlTest, UpdateAnswers) {
  CPointer<CShareControl> loose(new CShareControl());
  EXPECT_EQ(loose->UpdateTransform(0), kErrInvalidArg);
  CPointer<test::CTestDorun> notSpatial(new test::CTestDorun());
  ASSERT_EQ(notSpatial->AddControl(loose.Get()), kOk);
  EXPECT_EQ(loose->UpdateTransform(0), kErrNotFound);
  Sharer sharer{ShareControlTarget()};
  sharer.control->SetActive(false);
  EXPECT_EQ(sharer.control->UpdateTransform(0), kDone);
  EXPECT_EQ(sharer.control->GetLocal(), kIdentityTransform);
}

// Node grand holds child, which holds deep. The reported depth of 3 lies above deep's position two
// levels under grand. The empty target and the shallow node do not pull it lower or higher.
TEST_F(ShareControlTest, TheDepthRisesAboveEveryReference) {
  CPointer<CNode> grand(new CNode());
  CPointer<CNode> child(new CNode());
  CPointer<CNode> deep(new CNode());
  CPointer<CNode> shallow(new CNode());
  ASSERT_EQ(grand->AddChild(child.Get()), kOk);
  ASSERT_EQ(child->AddChild(deep.Get()), kOk);
  for (CNode* node : {grand.Get(), child.Get(), deep.Get(), shallow.Get()}) node->SetDirty();
  Sharer sharer{On(shallow.Get()), ShareControlTarget(), On(deep.Get())};
  i32 depth = 0;
  EXPECT_EQ(sharer.control->GetUpdateDepth(0, depth), kOk);
  EXPECT_EQ(depth, 3);
}

// The scene holds the sharer and inside, but not outside. After cloning and remapping, the first
// reference points to inside's copy from the map, while the second keeps the original outside
// because outside was never cloned.
TEST_F(ShareControlTest, ReferencesFollowClonesAndNamesCopiesRefuseOtherClasses) {
  CPointer<CNode> scene(new CNode());
  CPointer<CNode> inside = Source(u"inside", ShareControlPose({1, 0, 0}));
  CPointer<CNode> outside = Source(u"outside", ShareControlPose({2, 0, 0}));
  Sharer sharer{On(inside.Get()), On(outside.Get())};
  ASSERT_EQ(scene->AddChild(sharer.node.Get()), kOk);
  ASSERT_EQ(scene->AddChild(inside.Get()), kOk);
  CloneMap map;
  CPointer<CBase> copy;
  // Clone signals success with a value of zero or more, so the check is ASSERT_GE rather than an
  // equality.
  ASSERT_GE(scene->Clone(copy, map, 0), 0);
  ASSERT_EQ(copy->RemapAllReferences(map), kOk);
  auto* copied = DynamicCast<CShareControl>(
      DynamicCast<CNode>(copy->Find(u"sharer", &CNode::StaticClassRecord(), true, false))->GetFirstControl());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetTargets()[0].Reference.Get(), map.at(inside.Get()).Get());
  EXPECT_EQ(copied->GetTargets()[1].Reference.Get(), outside.Get());

  CPointer<CNode> other(new CNode());
  CPointer<CNode> renamed = Source(u"outside", ShareControlPose({0, 0, 0}));
  ASSERT_EQ(other->AddChild(renamed.Get()), kOk);
  // ResolveReferences looks references up by name under the given root. Under `other`, "inside" is
  // absent and that reference becomes null, while "outside" resolves to the renamed node. A null
  // root is refused with kErrInvalidArg.
  EXPECT_EQ(sharer.control->ResolveReferences(nullptr), kErrInvalidArg);
  ASSERT_EQ(sharer.control->ResolveReferences(other.Get()), kOk);
  EXPECT_EQ(sharer.control->GetTargets()[0].Reference.Get(), nullptr);
  EXPECT_EQ(sharer.control->GetTargets()[1].Reference.Get(), renamed.Get());

  sharer.control->SetOffsets({2, 2, 2}, {1, 0, 0}, {0, 0, 5});
  sharer.control->SetOffsetMode(true);
  CPointer<CShareControl> target(new CShareControl());
  DisplacedList displaced;
  // CopyTo carries the target list, the offsets and the offset mode into another CShareControl.
  ASSERT_EQ(sharer.control->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetTargets().size(), 2u);
  test::ExpectNear(target->GetTOffset(), {0, 0, 5});
  EXPECT_TRUE(target->GetOffsetMode());
  CPointer<CPathControl> path(new CPathControl());
  sharer.control->SetFrequency(4.0f);
  // Copying into a CPathControl fails with kErrNotFound before anything is written. The path's
  // frequency stays 1 instead of taking the 4 set just above.
  EXPECT_EQ(sharer.control->CopyTo(path.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(path->GetFrequency(), 1.0f);
  EXPECT_TRUE(sharer.control->HasSubObjects());
}

// --- records ---------------------------------------------------------------------------------

TEST_F(ShareControlTest, SavesLoadsAndSavesTheSameBytes) {
  CPointer<CNode> scene(new CNode());
  scene->SetName(u"scene");
  CPointer<CNode> source = Source(u"source", ShareControlPose({1, 2, 3}));
  ShareControlTarget t = On(source.Get());
  t.RXZ = {true, 0.25f};
  t.TY = {true, 2.0f};
  t.AxisType = CShareControl::AxisY;
  Sharer sharer{t, ShareControlTarget()};
  sharer.control->SetOffsets({1, 2, 3}, {0.1f, 0.2f, 0.3f}, {4, 5, 6});
  sharer.control->SetOffsetMode(true);
  for (CNode* child : {sharer.node.Get(), source.Get()}) ASSERT_EQ(scene->AddChild(child), kOk);
  // Each target adds 42 bytes, as the image below spells out: six flag-and-weight pairs of 5 bytes
  // (30), a 4-byte AxisType and an 8-byte reference id.
  EXPECT_EQ(sharer.control->GetSaveSize(), sharer.control->CRTSControl::GetSaveSize() + 49 + 2 * 42);
  const Bytes first = test::SaveRoots({scene.Get()});
  // One target's bytes: six flag-and-weight pairs, then AxisType 1 (AxisY) as a word, then the
  // source's 8-byte unique id. The search below requires this exact run to appear somewhere in the
  // saved file.
  const Bytes targetImage = ByteWriter()
                                .U8(1).F32(0.25f).U8(0).F32(1).U8(0).F32(1).U8(0).F32(1).U8(1).F32(2).U8(0).F32(1)
                                .U32(1).U64(source->GetUniqueId())
                                .Data();
  EXPECT_NE(std::search(first.begin(), first.end(), targetImage.begin(), targetImage.end()), first.end());

  // The id source is switched before loading, so the re-saved bytes are compared only after
  // RenumberIds has been applied to both sides.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  EXPECT_EQ(test::LoadedRecordBytes(stream) + test::kFirstRecordAt, first.size());
  CBase* loaded = stream.GetRootObject(0);
  EXPECT_EQ(test::Members(loaded), test::Members(scene.Get()));
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
  // Every truncation of the file that ends between records must fail to load.
  test::ExpectPrefixesFailBetweenRecords(first, test::kFirstRecordAt);
  test::ExpectNamesInOrder(test::Members(sharer.control.Get()),
                           {"CShareControl Member", "LastIndex", "SOffset", "ROffset", "TOffset", "OffsetMode",
                            "RY.Active", "RY.Weight", "RXZ.Active", "RXZ.Weight", "TX.Active", "TX.Weight",
                            "TY.Active", "TY.Weight", "TZ.Active", "TZ.Weight", "S.Active", "S.Weight", "AxisType",
                            "AxisY", "Reference", "CRTSControl Member"});
}

// --- older record forms -------------------------------------------------------------------------

constexpr u64 kShareControlControlId = 0x10;
constexpr u64 kSharerId = 0x20;
constexpr u64 kSourceId = 0x30;
constexpr u64 kOtherId = 0x40;

// Writes the transform-control head for the control and sharer ids, then the version pair (2,
// minor), so `minor` picks record form 2.minor.
ByteWriter ShareControlHead(u32 minor) { return test::TransformControlHead(kShareControlControlId, kSharerId).Pair(2, minor); }

// The reference list of the forms below 2.05 (4-byte ids at 2.01 and
// below).
ByteWriter& IdList(ByteWriter& w, u32 minor, std::initializer_list<u64> ids) {
  w.U32(static_cast<u32>(ids.size()));
  // A minor of 2 or more writes 8-byte ids; 0 and 1 write 4-byte ids.
  for (const u64 id : ids) minor >= 2 ? w.U64(id) : w.U32(static_cast<u32>(id));
  return w;
}

// A 28-byte target: RXZ on (0.5), RY off, S on (2), T on (0.25), `axis`.
ByteWriter& ShortTarget(ByteWriter& w, u32 axis) {
  // The record is a leading word, then four 5-byte flag-and-weight pairs, then the axis: 4 + 20 +
  // 4 = 28 bytes. Here the only translation channel is the fourth pair.
  return w.U32(0xDEAD).U8(1).F32(0.5f).U8(0).F32(1).U8(1).F32(2).U8(1).F32(0.25f).U32(axis);
}

// A 40-byte target: RY on (0.75), RXZ off, T on (3), S off, `axis`; the
// flag words carry junk above their first byte.
ByteWriter& WordTarget(ByteWriter& w, u32 axis) {
  // The record is one leading word, four pairs of 4-byte flag word and weight, then the axis: 4 +
  // 32 + 4 = 40 bytes. The flag words 0xFF01 and 0x0101 are expected to read as on, and 0xFF00 as
  // off.
  return w.U32(0).U32(0xFF01).F32(0.75f).U32(0xFF00).F32(1).U32(0x0101).F32(3).U32(0).F32(1).U32(axis);
}

ByteWriter& Offsets(ByteWriter& w) {
  // Scale {2,2,2}, rotation {0,0,1} and translate {9,8,7}, in that order. The load tests check the
  // scale and translate against these values.
  return w.F32(2).F32(2).F32(2).F32(0).F32(0).F32(1).F32(9).F32(8).F32(7);
}

// Builds a scene in which "sharer" owns the control id and is followed by the control record. Two
// spatials follow, "source" and "other", whose ids the references can name.
Bytes ShareControlFile(const ByteWriter& control) {
  return test::SceneImage()
      .Record("CTestSpatial", test::NamedSpatialBody(kSharerId, kShareControlControlId, u"sharer"), true)
      .Record("CShareControl", control)
      .Record("CTestSpatial", test::NamedSpatialBody(kSourceId, 0, u"source"), true)
      .Record("CTestSpatial", test::NamedSpatialBody(kOtherId, 0, u"other"), true)
      .Data();
}

Result ShareControlLoad(const ByteWriter& control, CStream& stream, CMemoryIo& device, CShareControl*& out) {
  return test::LoadFirstControl(ShareControlFile(control), test::kFirstRecordAt, stream, device, out);
}

// "-" stands for an empty reference, which lets the tests compare names even when nothing was
// resolved.
std::u16string ShareControlNameOf(const CTargetRef<CSpatial>& ref) { return ref ? ref->GetName() : u"-"; }

// Forms 2.05 and 2.06 store each target inline with its 8-byte id after the axis. Form 2.06 adds
// one trailing byte for the offset mode, so 2.05 loads with offset mode off.
TEST_F(ShareControlTest, CurrentRecordsWithAndWithoutOffsetMode) {
  for (const u32 minor : {5u, 6u}) {
    SCOPED_TRACE(minor);
    ByteWriter w = ShareControlHead(minor);
    w.U32(1).U8(0).F32(1).U8(1).F32(0.5f).U8(0).F32(1).U8(1).F32(1).U8(0).F32(1).U8(0).F32(1).U32(2).U64(kSourceId);
    Offsets(w);
    if (minor == 6) w.U8(1);
    CStream stream;
    CMemoryIo device;
    CShareControl* control = nullptr;
    ASSERT_EQ(ShareControlLoad(w, stream, device, control), kOk);
    ASSERT_EQ(control->GetTargets().size(), 1u);
    const ShareControlTarget& t = control->GetTargets()[0];
    EXPECT_TRUE(t.RY.Active);
    EXPECT_EQ(t.RY.Weight, 0.5f);
    EXPECT_TRUE(t.TX.Active);
    EXPECT_FALSE(t.TY.Active);
    EXPECT_EQ(t.AxisType, 2u);
    EXPECT_EQ(ShareControlNameOf(t.Reference), u"source");
    test::ExpectNear(control->GetTOffset(), {9, 8, 7});
    EXPECT_EQ(control->GetOffsetMode(), minor == 6);
  }
}

TEST_F(ShareControlTest, ListedReferenceFormsLoad) {
  struct Row {
    u32 minor;
    bool shortRecords;
  };
  // Forms 2.03 and 2.04 use the 28-byte targets, and 2.00 to 2.02 use the 40-byte ones. In all of
  // these the reference list comes before the targets.
  for (const Row& row : {Row{4, true}, Row{3, true}, Row{2, false}, Row{1, false}, Row{0, false}}) {
    SCOPED_TRACE(row.minor);
    ByteWriter w = ShareControlHead(row.minor);
    // The first target gets kOtherId and the second gets id 0, which loads as an empty reference.
    // The third id has no target and must not cause a refusal.
    IdList(w, row.minor, {kOtherId, 0, kSourceId});  // one more id than targets
    w.U32(2);
    for (const u32 axis : {1u, 2u}) row.shortRecords ? ShortTarget(w, axis) : WordTarget(w, axis);
    // Form 2.00 has no offsets. That form must load with the default scale offset {1,1,1} and
    // translate offset {0,0,0}.
    if (row.minor >= 1) Offsets(w);
    CStream stream;
    CMemoryIo device;
    CShareControl* control = nullptr;
    ASSERT_EQ(ShareControlLoad(w, stream, device, control), kOk);
    ASSERT_EQ(control->GetTargets().size(), 2u);
    const ShareControlTarget& t = control->GetTargets()[0];
    EXPECT_EQ(ShareControlNameOf(t.Reference), u"other");
    EXPECT_EQ(ShareControlNameOf(control->GetTargets()[1].Reference), u"-");
    EXPECT_EQ(t.AxisType, 1u);
    EXPECT_EQ(control->GetTargets()[1].AxisType, 2u);
    if (row.shortRecords) {
      EXPECT_TRUE(t.RXZ.Active);
      EXPECT_EQ(t.RXZ.Weight, 0.5f);
      EXPECT_FALSE(t.RY.Active);
      EXPECT_TRUE(t.S.Active);
      EXPECT_EQ(t.S.Weight, 2.0f);
    } else {
      EXPECT_TRUE(t.RY.Active);
      EXPECT_EQ(t.RY.Weight, 0.75f);
      EXPECT_FALSE(t.RXZ.Active);
      EXPECT_FALSE(t.S.Active);
    }
    // The single translation channel lands on all three.
    const f32 weight = row.shortRecords ? 0.25f : 3.0f;
    // The checks below cover each of TX, TY and TZ, so all three must carry the old single flag
    // and weight.
    for (const CShareControl::CChannel* c : {&t.TX, &t.TY, &t.TZ}) {
      EXPECT_TRUE(c->Active);
      EXPECT_EQ(c->Weight, weight);
    }
    test::ExpectNear(control->GetSOffset(), row.minor >= 1 ? ShareControlVec3{2, 2, 2} : ShareControlVec3{1, 1, 1});
    test::ExpectNear(control->GetTOffset(), row.minor >= 1 ? ShareControlVec3{9, 8, 7} : ShareControlVec3{0, 0, 0});
    EXPECT_FALSE(control->GetOffsetMode());
  }
}

TEST_F(ShareControlTest, MalformedAndNewerRecordsAreRefused) {
  ByteWriter badAxis = ShareControlHead(6);
  badAxis.U32(1).U8(0).F32(1).U8(0).F32(1).U8(0).F32(1).U8(0).F32(1).U8(0).F32(1).U8(0).F32(1).U32(3).U64(0);
  // After the offsets, the 2.06 form ends with the offset-mode byte, so AxisType 3 is the only
  // fault in this record.
  Offsets(badAxis).U8(0);
  ByteWriter badOldAxis = ShareControlHead(4);
  IdList(badOldAxis, 4, {0});
  // One short target with axis 7, preceded by a one-entry reference list.
  ShortTarget(badOldAxis.U32(1), 7);
  Offsets(badOldAxis);
  ByteWriter shortList = ShareControlHead(3);
  IdList(shortList, 3, {kSourceId});
  // Two targets but only one id in the list.
  ShortTarget(ShortTarget(shortList.U32(2), 0), 0);
  Offsets(shortList);
  ByteWriter shortNarrowList = ShareControlHead(1);
  IdList(shortNarrowList, 1, {});
  WordTarget(shortNarrowList.U32(1), 0);
  Offsets(shortNarrowList);
  ByteWriter hugeCount = ShareControlHead(6);
  // A target count of 0x20000000 with no target bytes after it must end in kErrStream rather than
  // in a partial load.
  hugeCount.U32(0x20000000);
  struct Case {
    const char* name;
    ByteWriter record;
    Result expected;
  };
  const Case cases[] = {
      {"AxisType 3", badAxis, kErrNotFound},
      {"AxisType 7 at 2.04", badOldAxis, kErrNotFound},
      {"a reference list shorter than the targets", shortList, kErrNotFound},
      {"an empty 4-byte reference list", shortNarrowList, kErrNotFound},
      {"2.07", ShareControlHead(7), kErrNewerVersion},
      {"a target count past the record", hugeCount, kErrStream},
  };
  // Each record is loaded into a fresh stream and device, so one failure cannot carry state into
  // the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStream stream;
    CMemoryIo device;
    CShareControl* control = nullptr;
    EXPECT_EQ(ShareControlLoad(c.record, stream, device, control), c.expected);
  }
}

}  // namespace
}  // namespace KT
