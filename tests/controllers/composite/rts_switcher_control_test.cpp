// The transform switcher: blending between the children its channel keys
// name, the list operations, copies (the children move with their owner
// lists and bindings), and the record in its current and older forms.
#include "controllers/composite/rts_switcher_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/composite/composite_test_support.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/stream_test_support.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;
using test::CPoseControl;
using test::CTestSpatial;
using RtsSwitcherControlKey = CRTSSwitcherControl::CSwChannelKey;

class RtsSwitcherControlTest : public ::testing::Test {
 protected:
  // Registers the composite test classes and resets the test ids, so every test starts from the
  // same classes and numbering.
  void SetUp() override {
    test::RegisterCompositeTestClasses();
    test::UseTestIds(0);
  }
};

// A spatial driven by a switcher over children "a" at x = 0 and "b" at
// x = 2.
struct RtsSwitcherControlRig {
  CPointer<CTestSpatial> spatial{new CTestSpatial()};
  CPointer<CRTSSwitcherControl> sw{new CRTSSwitcherControl()};
  CPointer<CPoseControl> a{new CPoseControl(u"a", 0.0f)};
  CPointer<CPoseControl> b{new CPoseControl(u"b", 2.0f)};

  // The order is: attach the switcher to the spatial, then add a and b, then set the keys. A
  // failing step is recorded but does not stop the rig from being built.
  explicit RtsSwitcherControlRig(std::vector<RtsSwitcherControlKey> keys = {}) {
    EXPECT_EQ(spatial->AddControl(sw.Get()), kOk);
    EXPECT_EQ(sw->AddChild(a.Get()), kOk);
    EXPECT_EQ(sw->AddChild(b.Get()), kOk);
    EXPECT_EQ(sw->SetKeys(keys), kOk);
  }
  // The switcher's x at `time`; which children ran is in their `times`.
  f32 X(i32 time) {
    // Clearing both logs first means each call reports only the children evaluated at this one
    // time.
    a->times.clear();
    b->times.clear();
    EXPECT_EQ(sw->UpdateTransform(time), kOk) << "at " << time;
    return sw->GetLocal().Translate.x;
  }
};

TEST_F(RtsSwitcherControlTest, BlendsAlongTheLaterKeysTransition) {
  struct Case {
    const char* name;
    std::vector<RtsSwitcherControlKey> keys;
    std::vector<std::pair<i32, f32>> samples;  // time, x
  };
  // Each key is (time, channel[, type]), and the blend follows the later key's type. Linear at 500
  // is halfway, x = 1, and it holds at 0 before the first key and at 2 after the last. Step keeps
  // a until 1000, then cuts to b. In the ease-in row the weight at the midpoint is 0.25, so x = 2
  // - 2 * 0.25 = 1.5. One key plays its child at every time, and no keys plays child 0.
  const Case cases[] = {
      {"linear", {RtsSwitcherControlKey(0, 0), RtsSwitcherControlKey(1000, 1, TT_LINEAR)}, {{-100, 0.0f}, {0, 0.0f}, {500, 1.0f}, {1000, 2.0f}, {1500, 2.0f}}},
      {"step holds, then cuts", {RtsSwitcherControlKey(0, 0), RtsSwitcherControlKey(1000, 1, TT_STEP)}, {{500, 0.0f}, {999, 0.0f}, {1000, 2.0f}}},
      {"ease in", {RtsSwitcherControlKey(0, 1), RtsSwitcherControlKey(1000, 0, TT_EASE_IN)}, {{500, 2.0f - 2.0f * 0.25f}}},
      {"one key", {RtsSwitcherControlKey(500, 1)}, {{0, 2.0f}, {500, 2.0f}, {5000, 2.0f}}},
      {"no keys: child 0", {}, {{0, 0.0f}, {700, 0.0f}}},
  };
  for (const Case& c : cases) {
    RtsSwitcherControlRig rig(c.keys);
    for (const auto& [time, x] : c.samples) EXPECT_NEAR(rig.X(time), x, 1e-5f) << c.name << " at " << time;
  }
}

// Switchers nested in switchers evaluate down to the pose; a nest deeper
// than the evaluation bound answers kErrInvalidArg instead of running out
// of stack.
TEST_F(RtsSwitcherControlTest, NestedSwitchersEvaluateWithinTheBoundAndStopAtIt) {
  struct Case {
    u32 levels;
    bool reaches;
  };
  // Eight levels lie within the bound, and 100000 lie beyond it.
  for (const Case& c : {Case{8, true}, Case{100000, false}}) {
    SCOPED_TRACE(c.levels);
    CPointer<CTestSpatial> spatial(new CTestSpatial());
    CPointer<CRTSSwitcherControl> top(new CRTSSwitcherControl());
    ASSERT_EQ(spatial->AddControl(top.Get()), kOk);
    CRTSSwitcherControl* last = top.Get();
    // Below the top this builds levels - 1 nested switchers, each one the only child of the one
    // above it.
    for (u32 i = 1; i < c.levels; ++i) {
      CPointer<CRTSSwitcherControl> next(new CRTSSwitcherControl());
      ASSERT_EQ(last->AddChild(next.Get()), kOk);
      last = next.Get();
    }
    CPointer<CPoseControl> pose(new CPoseControl(u"pose", 7.0f));
    ASSERT_EQ(last->AddChild(pose.Get()), kOk);

    const Result r = top->UpdateTransform(500);
    if (c.reaches) {
      EXPECT_EQ(r, kOk);
      EXPECT_FLOAT_EQ(top->GetLocal().Translate.x, 7.0f);
    } else {
      EXPECT_EQ(r, kErrInvalidArg);
      // Past the bound the pose is never evaluated, so its time log stays empty.
      EXPECT_TRUE(pose->times.empty());
    }
  }
}

TEST_F(RtsSwitcherControlTest, EvaluatesOnlyTheChildrenItBlends) {
  // Both keys name child 1, so only b runs and a's log stays empty.
  RtsSwitcherControlRig same({RtsSwitcherControlKey(0, 1), RtsSwitcherControlKey(1000, 1)});
  EXPECT_EQ(same.X(500), 2.0f);
  EXPECT_TRUE(same.a->times.empty());
  EXPECT_EQ(same.b->times, std::vector<i32>{500});

  // Children get the switcher's mapped time.
  RtsSwitcherControlRig mapped({RtsSwitcherControlKey(0, 0), RtsSwitcherControlKey(1000, 1)});
  mapped.sw->SetFrequency(2.0f);
  mapped.a->endTime = mapped.b->endTime = 4000;
  // At frequency 2 the switcher maps 250 to 500, the midpoint between the keys, which gives x = 1.
  // Both logs show 500 as the time each child was evaluated at.
  EXPECT_NEAR(mapped.X(250), 1.0f, 1e-5f);
  EXPECT_EQ(mapped.a->times, std::vector<i32>{500});
  EXPECT_EQ(mapped.b->times, std::vector<i32>{500});
}

TEST_F(RtsSwitcherControlTest, AChannelOfNoChildLeavesTheOtherSideAlone) {
  // Channel 7 names no child, since only 0 and 1 exist. The blend then takes b alone, at x = 2,
  // and a is never run.
  RtsSwitcherControlRig rig({RtsSwitcherControlKey(0, 7), RtsSwitcherControlKey(1000, 1)});
  EXPECT_NEAR(rig.X(500), 2.0f, 1e-6f);
  EXPECT_TRUE(rig.a->times.empty());

  // Both sides empty, or no children at all: SlaveMode gives the
  // transform (the spatial's Basis).
  CRtsTransform basis = kIdentityTransform;
  basis.Translate = CVector3<float>(0.0f, 5.0f, 0.0f);
  RtsSwitcherControlRig none({RtsSwitcherControlKey(0, 7), RtsSwitcherControlKey(1000, 8)});
  // A basis of y = 5 shows up in the result both when the two channels name no child and after
  // every child is removed.
  none.spatial->SetBasis(basis);
  EXPECT_EQ(none.sw->UpdateTransform(500), kOk);
  EXPECT_EQ(none.sw->GetLocal().Translate.y, 5.0f);
  ASSERT_EQ(none.sw->RemoveAllChildren(), kOk);
  EXPECT_EQ(none.sw->UpdateTransform(500), kOk);
  EXPECT_EQ(none.sw->GetLocal().Translate.y, 5.0f);
}

TEST_F(RtsSwitcherControlTest, AChildsFailureKeepsTheTransform) {
  RtsSwitcherControlRig rig({RtsSwitcherControlKey(0, 0), RtsSwitcherControlKey(1000, 1)});
  EXPECT_NEAR(rig.X(500), 1.0f, 1e-6f);
  rig.b->updateResult = kErrOutOfRange;
  // At 750 b fails. The error is passed back, and the Local keeps the x = 1 from the update at
  // 500.
  EXPECT_EQ(rig.sw->UpdateTransform(750), kErrOutOfRange);
  EXPECT_NEAR(rig.sw->GetLocal().Translate.x, 1.0f, 1e-6f);
  rig.sw->SetActive(false);
  // Once inactive, the update answers kDone.
  EXPECT_EQ(rig.sw->UpdateTransform(750), kDone);
}

TEST_F(RtsSwitcherControlTest, ListOperationsRefuseStrangersAndHeldChildren) {
  RtsSwitcherControlRig rig;
  CPointer<CPoseControl> stranger(new CPoseControl(u"stranger", 1.0f));
  // The modified flag is cleared first, so the test can show that refused calls leave it false
  // while a real removal sets it.
  rig.sw->SetModified(false);
  EXPECT_EQ(rig.sw->RemoveChild(stranger.Get()), kErrInvalidArg);
  // Removing a child the switcher does not hold answers kErrInvalidArg, and adding a child it
  // already holds answers kErrNotFound. Neither changes the count.
  EXPECT_EQ(rig.sw->AddChild(rig.a.Get()), kErrNotFound);
  EXPECT_EQ(rig.sw->GetChildCount(), 2u);
  EXPECT_FALSE(rig.sw->IsModified());
  ASSERT_EQ(rig.sw->RemoveChild(rig.a.Get()), kOk);
  EXPECT_TRUE(rig.sw->IsModified());
  // The removed child is unbound from its object, and b moves down to index 0.
  EXPECT_EQ(rig.a->GetObject(), nullptr);
  EXPECT_EQ(rig.sw->GetChild(0), rig.b.Get());
}

TEST_F(RtsSwitcherControlTest, CopyToMovesTheChildrenWithTheirOwnersAndBinding) {
  RtsSwitcherControlRig rig({RtsSwitcherControlKey(0, 0), RtsSwitcherControlKey(1000, 1)});
  CPointer<CTestSpatial> other(new CTestSpatial());
  CPointer<CRTSSwitcherControl> target(new CRTSSwitcherControl());
  CPointer<CPoseControl> former(new CPoseControl(u"former", 9.0f));
  ASSERT_EQ(other->AddControl(target.Get()), kOk);
  ASSERT_EQ(target->AddChild(former.Get()), kOk);
  DisplacedList displaced;
  // The target already has child `former` and is attached to `other`. The copy empties the source
  // and moves a, b and both keys across. The moved children list only the target as owner and bind
  // to the target's object. `former` is left with no owner and no object, and displaced holds one
  // entry, matching the one child the target had.
  ASSERT_EQ(rig.sw->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(rig.sw->GetChildCount(), 0u);
  ASSERT_EQ(target->GetChildCount(), 2u);
  EXPECT_EQ(target->GetKeys().Size(), 2u);
  for (CPoseControl* child : {rig.a.Get(), rig.b.Get()}) {
    EXPECT_EQ(child->GetOwners(), std::vector<CControl*>{target.Get()});
    EXPECT_EQ(child->GetObject(), target->GetObject());
  }
  EXPECT_FALSE(former->HasOwners());
  EXPECT_EQ(former->GetObject(), nullptr);
  ASSERT_EQ(displaced.size(), 1u);

  // The source may go: nothing lists it any more.
  rig.sw = nullptr;
  ASSERT_EQ(target->RemoveAllChildren(), kOk);
  EXPECT_EQ(rig.a->GetObject(), nullptr);
  EXPECT_FALSE(rig.b->HasOwners());

  DisplacedList none;
  CPointer<CRTSSelectorControl> selector(new CRTSSelectorControl());
  // CopyTo onto a selector, or onto null, answers kErrNotFound.
  EXPECT_EQ(target->CopyTo(selector.Get(), none, 0), kErrNotFound);
  EXPECT_EQ(target->CopyTo(nullptr, none, 0), kErrNotFound);
}

TEST_F(RtsSwitcherControlTest, CopyToRefusesAChildAlsoHeldForAnotherObject) {
  // "a" is held by the switcher and by a second switcher of the same
  // spatial; unbinding the first leaves "a" bound for the second.
  RtsSwitcherControlRig rig;
  CPointer<CRTSSwitcherControl> second(new CRTSSwitcherControl());
  ASSERT_EQ(rig.spatial->AddControl(second.Get()), kOk);
  ASSERT_EQ(second->AddChild(rig.a.Get()), kOk);
  // Detaching the first switcher unbinds it, but a stays bound to the spatial because the second
  // switcher still holds it.
  ASSERT_EQ(rig.spatial->RemoveControl(rig.sw.Get()), kOk);
  ASSERT_EQ(rig.sw->GetObject(), nullptr);
  ASSERT_EQ(rig.a->GetObject(), rig.spatial.Get());

  CPointer<CRTSSwitcherControl> target(new CRTSSwitcherControl());
  CPointer<CPoseControl> former(new CPoseControl(u"former", 9.0f));
  ASSERT_EQ(target->AddChild(former.Get()), kOk);
  DisplacedList displaced;
  // The refusal changes nothing: the source keeps both children, the target keeps `former`,
  // displaced stays empty, and a's owners are unchanged.
  EXPECT_EQ(rig.sw->CopyTo(target.Get(), displaced, 0), kErrInvalidArg);
  EXPECT_EQ(rig.sw->GetChildCount(), 2u);
  EXPECT_EQ(target->GetChild(0), former.Get());
  EXPECT_TRUE(displaced.empty());
  EXPECT_EQ(rig.a->GetOwners(), (std::vector<CControl*>{rig.sw.Get(), second.Get()}));
}

TEST_F(RtsSwitcherControlTest, AFileWhoseSwitchersOnTwoObjectsShareAChildIsRefused) {
  // N's switcher and M's switcher both list "a": the child would be bound
  // to N while M's switcher plays it.
  CPointer<CTestSpatial> n(new CTestSpatial());
  CPointer<CTestSpatial> m(new CTestSpatial());
  CPointer<CRTSSwitcherControl> onN(new CRTSSwitcherControl());
  CPointer<CRTSSwitcherControl> onM(new CRTSSwitcherControl());
  CPointer<CPoseControl> a(new CPoseControl(u"a", 0.0f));
  ASSERT_EQ(onN->AddChild(a.Get()), kOk);
  ASSERT_EQ(onM->AddChild(a.Get()), kOk);
  ASSERT_EQ(n->AddControl(onN.Get()), kOk);
  ASSERT_EQ(m->AddControl(onM.Get()), kOk);
  // Saving both objects succeeds; only loading the shared child is refused, with kErrNotFound.
  const Bytes shared = test::SaveRoots({n.Get(), m.Get()});
  ASSERT_FALSE(shared.empty());
  CStream stream;
  CMemoryIo device;
  EXPECT_EQ(test::LoadScene(shared, stream, device), kErrNotFound);

  // Two switchers of one object may share a child.
  CPointer<CTestSpatial> one(new CTestSpatial());
  CPointer<CRTSSwitcherControl> first(new CRTSSwitcherControl());
  CPointer<CRTSSwitcherControl> second(new CRTSSwitcherControl());
  CPointer<CPoseControl> b(new CPoseControl(u"b", 2.0f));
  ASSERT_EQ(first->AddChild(b.Get()), kOk);
  ASSERT_EQ(second->AddChild(b.Get()), kOk);
  ASSERT_EQ(one->AddControl(first.Get()), kOk);
  ASSERT_EQ(one->AddControl(second.Get()), kOk);
  CStream sameObject;
  // The same sharing within one object loads with kOk.
  EXPECT_EQ(test::LoadScene(test::SaveRoots({one.Get()}), sameObject, device), kOk);
}

TEST_F(RtsSwitcherControlTest, CloneCopiesTheChildrenAndKeys) {
  RtsSwitcherControlRig rig({RtsSwitcherControlKey(0, 0), RtsSwitcherControlKey(1000, 1)});
  CloneMap map;
  CPointer<CBase> out;
  // Cloning the spatial also clones its switcher and the children. The copies are new objects,
  // bound to the cloned spatial and owned by the cloned switcher, and at 500 they blend to the
  // same x = 1.
  ASSERT_EQ(CloneObject(out, map, rig.spatial.Get(), 0), kOk);
  auto* spatial = DynamicCast<CTestSpatial>(out.Get());
  ASSERT_NE(spatial, nullptr);
  auto* sw = DynamicCast<CRTSSwitcherControl>(spatial->GetFirstControl());
  ASSERT_NE(sw, nullptr);
  ASSERT_EQ(sw->GetChildCount(), 2u);
  EXPECT_NE(sw->GetChild(0), rig.a.Get());
  EXPECT_EQ(sw->GetChild(1)->GetObject(), spatial);
  EXPECT_EQ(sw->GetChild(1)->GetOwners(), std::vector<CControl*>{sw});
  EXPECT_EQ(sw->GetKeys().Size(), 2u);
  ASSERT_EQ(sw->UpdateTransform(500), kOk);
  EXPECT_NEAR(sw->GetLocal().Translate.x, 1.0f, 1e-6f);
}

TEST_F(RtsSwitcherControlTest, EndTimeAndUpdateDepthComeFromTheChildren) {
  RtsSwitcherControlRig rig;
  rig.a->endTime = 1000;
  rig.a->SetFrequency(2.0f);
  rig.b->endTime = -50;
  // a's end of 1000 at frequency 2 comes out as 500. b's negative end does not lower the result.
  // With both ends negative the end time is 0.
  EXPECT_EQ(rig.sw->GetEndTime(), 500);
  rig.a->endTime = -10;
  EXPECT_EQ(rig.sw->GetEndTime(), 0);

  rig.sw->SetFrequency(0.5f);
  rig.b->depthValue = 4;
  i32 depth = 1;
  // At the switcher's frequency 0.5, time 1001 maps to 500.5, and a's log shows it was asked at
  // 500. The depth comes out as b's 4.
  EXPECT_EQ(rig.sw->GetUpdateDepth(1001, depth), kOk);
  EXPECT_EQ(depth, 4);
  EXPECT_EQ(rig.a->times, std::vector<i32>{500});
}

// --- records ------------------------------------------------------------------------------------

TEST_F(RtsSwitcherControlTest, RecordLayoutAndSize) {
  RtsSwitcherControlRig rig({RtsSwitcherControlKey(0, 0), RtsSwitcherControlKey(1000, 1, TT_EASE_OUT, 70.0f)});
  const Bytes saved = test::SaveObjectRecord(*rig.sw);
  EXPECT_EQ(saved.size(), rig.sw->GetSaveSize());
  // The own part is 8 for the version pair, then the child count (4) and two 8-byte ids (16), then
  // the key count (4) and two keys of 40 bytes each (80).
  EXPECT_EQ(rig.sw->GetSaveSize(), rig.sw->CRTSControl::GetSaveSize() + 8 + (4 + 16) + (4 + 80));
  ByteWriter tail;
  tail.Pair(1, 1).U32(2).U64(rig.a->GetUniqueId()).U64(rig.b->GetUniqueId()).U32(2);
  // A key is written as three version pairs around time, type with strength, and channel: 8 + 4 +
  // 8 + 4 + 4 + 8 + 4 = 40 bytes. A key made without a type is written as linear with strength 50.
  tail.Pair(1, 0).I32(0).Pair(1, 0).U32(TT_LINEAR).F32(50.0f).Pair(1, 0).U32(0);
  tail.Pair(1, 0).I32(1000).Pair(1, 0).U32(TT_EASE_OUT).F32(70.0f).Pair(1, 0).U32(1);
  const Bytes expected = tail.Data();
  ASSERT_GE(saved.size(), expected.size());
  EXPECT_EQ(Bytes(saved.end() - static_cast<std::ptrdiff_t>(expected.size()), saved.end()), expected);
  EXPECT_EQ(RtsSwitcherControlKey().GetSaveSize(), 40u);

  const std::string members = test::Members(rig.sw.Get());
  for (const char* name : {"CRTSSwitcherControl Member", "Channel", "TransitionType", "CRTSControl Member"}) {
    EXPECT_NE(members.find(name), std::string::npos) << name;
  }
  // The member description lists the key fields in the order Time, Channel, TransitionType.
  EXPECT_LT(members.find("Time"), members.find("Channel"));
  EXPECT_LT(members.find("Channel"), members.find("TransitionType"));
}

TEST_F(RtsSwitcherControlTest, RoundTripsThroughAFile) {
  RtsSwitcherControlRig rig({RtsSwitcherControlKey(0, 0), RtsSwitcherControlKey(1000, 1, TT_EASE_IN_OUT)});
  const Bytes file = test::SaveRoots({rig.spatial.Get()});
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(file, stream, device), kOk);
  auto* spatial = DynamicCast<CTestSpatial>(stream.GetRootObject(0));
  ASSERT_NE(spatial, nullptr);
  auto* sw = DynamicCast<CRTSSwitcherControl>(spatial->GetFirstControl());
  ASSERT_NE(sw, nullptr);
  ASSERT_EQ(sw->GetChildCount(), 2u);
  EXPECT_EQ(sw->GetChild(1)->GetObject(), spatial);
  EXPECT_EQ(sw->GetChild(1)->GetOwners(), std::vector<CControl*>{sw});
  EXPECT_EQ(test::Members(sw), test::Members(rig.sw.Get()));
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(file));
  // After the round trip, the loaded switcher must give the same x as the original rig at each of
  // these times.
  for (i32 t : {0, 300, 500, 1200}) {
    ASSERT_EQ(sw->UpdateTransform(t), kOk);
    EXPECT_NEAR(sw->GetLocal().Translate.x, rig.X(t), 1e-6f) << t;
  }
  test::ExpectPrefixesFailBetweenRecords(file);
}

// A file whose root is a switcher (id 0x20) with children 0x21 (x = 0)
// and 0x22 (x = 2), its own part `part`. `controlMinor` 2 writes a
// controller part from before owner lists.
Bytes SwitcherFile(const ByteWriter& part, u32 controlMinor = 4) {
  ByteWriter body;
  test::BasePart(body, 0x20);
  test::DorunPart(body, 0);
  if (controlMinor == 4) {
    test::ControlPart(body, test::ControlFields());
  } else {
    // A controller part at version 2.2 is written by hand here, in place of test::ControlPart.
    body.Pair(2, 2).U32(0).F32(0.0f).F32(1.0f).F32(1.0f).U8(1).U64(0).U64(0);
  }
  // The switcher's own part follows the transform controller's part.
  test::RtsControlPart(body).Bytes(part.Data());
  test::SceneImage image;
  image.Record("CRTSSwitcherControl", body, true);
  image.Record("CPoseControl", test::PoseBody(0x21, 0.0f));
  image.Record("CPoseControl", test::PoseBody(0x22, 2.0f));
  return image.Data();
}

// Writes a child count of 2 followed by the 8-byte ids 0x21 and 0x22.
ByteWriter& RtsSwitcherControlChildren(ByteWriter& w) { return w.U32(2).U64(0x21).U64(0x22); }

// A loaded switcher whose child list holds an empty slot: the clone keeps
// the slot, so its key still names the child at index 2 (x = 2).
TEST_F(RtsSwitcherControlTest, ACloneKeepsTheChildIndicesItsKeysName) {
  ByteWriter part;
  // Three child slots with a 0 id in the middle, then one key: time 0, linear, strength 50,
  // channel 2.
  part.Pair(1, 1).U32(3).U64(0x21).U64(0).U64(0x22).U32(1);
  part.Pair(1, 0).I32(0).Pair(1, 0).U32(TT_LINEAR).F32(50.0f).Pair(1, 0).U32(2);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(SwitcherFile(part), stream, device), kOk);
  auto* loaded = DynamicCast<CRTSSwitcherControl>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->GetChildCount(), 3u);

  CloneMap map;
  CPointer<CBase> out;
  ASSERT_EQ(CloneObject(out, map, loaded, 0), kOk);
  auto* copy = DynamicCast<CRTSSwitcherControl>(out.Get());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetChildCount(), 3u);
  // The clone keeps the empty slot at index 1, so channel 2 still reaches the pose at x = 2, and
  // the saved size matches the loaded one.
  EXPECT_EQ(copy->GetChild(1), nullptr);
  ASSERT_EQ(copy->GetKeys().Size(), 1u);
  EXPECT_EQ(copy->GetKeys()[0].Channel, 2u);
  auto* named = DynamicCast<test::CPoseControl>(copy->GetChild(copy->GetKeys()[0].Channel));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->x, 2.0f);
  EXPECT_EQ(copy->GetSaveSize(), loaded->GetSaveSize());
}

// Version 1.00: times 999.9 and 1000.2, channels 1 and 0, flags 0.0 (a
// step) and 1.0, types 2 and 3.
ByteWriter FourArrays(u32 channels = 2, u32 flags = 2, u32 types = 2) {
  ByteWriter w;
  RtsSwitcherControlChildren(w.Pair(1, 0));
  // The two float times load truncated, as 999 and 1000.
  w.U32(2).F32(999.9f).F32(1000.2f);
  w.U32(channels);
  // With the default count the channels written are 1, then 0.
  for (u32 i = 0; i < channels; ++i) w.U32(1 - i);
  w.U32(flags);
  for (u32 i = 0; i < flags; ++i) w.F32(static_cast<f32>(i));
  w.U32(types);
  // With the default count the types written are 2, then 3. The first key still loads as a step,
  // per its 0.0 flag.
  for (u32 i = 0; i < types; ++i) w.U32(2 + i);
  return w;
}

TEST_F(RtsSwitcherControlTest, TheFourArrayFormLoadsAsKeys) {
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(SwitcherFile(FourArrays(), 2), stream, device), kOk);
  auto* sw = DynamicCast<CRTSSwitcherControl>(stream.GetRootObject(0));
  ASSERT_NE(sw, nullptr);
  ASSERT_EQ(sw->GetKeys().Size(), 2u);
  const RtsSwitcherControlKey& first = sw->GetKeys()[0];
  const RtsSwitcherControlKey& second = sw->GetKeys()[1];
  EXPECT_EQ(first.Time, 999);
  EXPECT_EQ(second.Time, 1000);
  EXPECT_EQ(first.Channel, 1u);
  EXPECT_EQ(second.Channel, 0u);
  EXPECT_EQ(first.TransitionType, static_cast<u32>(TT_STEP));
  EXPECT_EQ(second.TransitionType, 3u);
  // The four-array form carries no strength, so both keys load with 50.
  EXPECT_EQ(first.TransitionStrength, 50.0f);
  EXPECT_EQ(second.TransitionStrength, 50.0f);
  // From before owner lists: the children list their container.
  ASSERT_EQ(sw->GetChildCount(), 2u);
  EXPECT_EQ(sw->GetChild(0)->GetOwners(), std::vector<CControl*>{sw});
  test::ExpectPrefixesFailBetweenRecords(SwitcherFile(FourArrays(), 2));
}

TEST_F(RtsSwitcherControlTest, HostileRecordsAreRefused) {
  ByteWriter newer;
  // Own version 1.2 is newer than the switcher reads.
  RtsSwitcherControlChildren(newer.Pair(1, 2)).U32(0);
  ByteWriter hugeKeys;
  // A key count far larger than the bytes that follow must be refused with kErrStream.
  RtsSwitcherControlChildren(hugeKeys.Pair(1, 1)).U32(0x10000000);
  ByteWriter newerKey;
  // A single key whose last pair is 1.1 must be refused as newer.
  RtsSwitcherControlChildren(newerKey.Pair(1, 1)).U32(1).Pair(1, 0).I32(0).Pair(1, 0).U32(0).F32(50.0f).Pair(1, 1).U32(0);
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  // An array shorter than the two times, whether channels, flags or types, must be refused with
  // kErrNotFound.
  const Case cases[] = {
      {"newer version", SwitcherFile(newer), kErrNewerVersion},
      {"newer key level", SwitcherFile(newerKey), kErrNewerVersion},
      {"key count beyond the file", SwitcherFile(hugeKeys), kErrStream},
      {"short channel array", SwitcherFile(FourArrays(1, 2, 2)), kErrNotFound},
      {"short flag array", SwitcherFile(FourArrays(2, 1, 2)), kErrNotFound},
      {"short type array", SwitcherFile(FourArrays(2, 2, 0)), kErrNotFound},
  };
  for (const Case& c : cases) {
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(c.bytes, stream, device), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace KT
