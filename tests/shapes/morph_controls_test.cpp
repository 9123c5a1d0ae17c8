// The edge and gradient morph controllers: weights, offsets, stored forms.
#include <gtest/gtest.h>

#include "shapes_test_support.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;
using MorphControlsCurve = CEdge::EdgeCurve;
using Rec = CGradientFillStyle::_KTGradientRec;

class MorphControlsTest : public test::ShapesTest {};

// An edge with two segments and start point (1, 1), updated once.
CPointer<CEdge> MorphControlsMakeEdge() {
  CPointer<CEdge> edge(new CEdge());
  const MorphControlsCurve curves[] = {{{0, 0}, {2, 2}}, {{4, 4}, {6, 6}}};
  EXPECT_EQ(edge->SetCurves(curves, 2), kOk);
  edge->StartPoint = CVector2(1, 1);
  return edge;
}

// A morph moving every point by (4, 8) and the start by (4, 0) at full
// weight, keyed 0 at 0 and 1 at 1000.
CPointer<CEdgeMorphControl> MakeMorph(u32 deltas = 2) {
  CPointer<CEdgeMorphControl> morph(new CEdgeMorphControl());
  const MorphControlsCurve offsets[] = {{{4, 8}, {4, 8}}, {{4, 8}, {4, 8}}, {{4, 8}, {4, 8}}};
  EXPECT_EQ(morph->SetDeltas(offsets, deltas), kOk);
  morph->SetStartOffset(CVector2(4, 0));
  EXPECT_EQ(morph->SetWeightKey(0, 0.0f, 0.0f, TT_LINEAR), kOk);
  EXPECT_EQ(morph->SetWeightKey(1000, 1.0f, 0.0f, TT_LINEAR), kOk);
  return morph;
}

// At time 250 the linear weight is 0.25, so each point moves by a quarter of (4, 8), which is (1,
// 2), and the start moves by a quarter of (4, 0), which is (1, 0).
TEST_F(MorphControlsTest, WeightAtAQuarterMovesAQuarterOfTheOffsets) {
  CPointer<CEdge> edge = MorphControlsMakeEdge();
  CPointer<CEdgeMorphControl> morph = MakeMorph();
  ASSERT_EQ(edge->AddControl(morph.Get()), kOk);
  ASSERT_EQ(edge->Update(250), kOk);
  EXPECT_FLOAT_EQ(morph->GetCurrentWeight(), 0.25f);
  // The first segment's control point (0, 0) plus (1, 2) gives (1, 2).
  EXPECT_EQ(edge->GetAnimCurves()[0].ControlPoint, CVector2(1, 2));
  // The second segment's anchor point (6, 6) plus (1, 2) gives (7, 8).
  EXPECT_EQ(edge->GetAnimCurves()[1].AnchorPoint, CVector2(7, 8));
  // The start point (1, 1) plus (1, 0) gives (2, 1).
  EXPECT_EQ(edge->AnimStartPoint, CVector2(2, 1));
  EXPECT_TRUE(edge->IsAnimReset());
  EXPECT_TRUE(edge->IsBoundDirty());
  // The offsets are written only to the animated copy, so the curves set by SetCurves are
  // unchanged.
  EXPECT_EQ(edge->GetCurves()[0].ControlPoint, CVector2(0, 0)) << "the stored curves stay";

  // The next frame starts from the stored curves again.
  ASSERT_EQ(edge->Update(500), kOk);
  // At weight 0.5 the result is (0, 0) + (2, 4). If the previous frame's (1, 2) had been kept as
  // the base, the result would be (3, 6).
  EXPECT_EQ(edge->GetAnimCurves()[0].ControlPoint, CVector2(2, 4));
}

// Keys set in time order are appended: every column grows geometrically,
// so 1,000 keys move each column's storage a handful of times.
TEST_F(MorphControlsTest, KeysSetInTimeOrderAppendWithoutCopyingEveryColumn) {
  // MakeMorph's keys sit at 0 and 1000, so every key from 2000 on is later than the last one and
  // goes to the end of the track.
  CPointer<CEdgeMorphControl> morph = MakeMorph();
  int moves[3] = {0, 0, 0};
  const void* last[3] = {nullptr, nullptr, nullptr};
  for (i32 k = 2000; k < 3000; ++k) {
    ASSERT_EQ(morph->SetWeightKey(k, 0.5f, 0.0f, TT_STEP), kOk);
    const auto& track = morph->GetTrack();
    // The times, the first value column and the transition times are watched. A change of data()
    // between two calls means that column's storage was moved.
    const void* now[3] = {track.Times().Times().data(), track.Column<0>().data(), track.TransitionTimes().data()};
    for (int i = 0; i < 3; ++i) {
      if (now[i] != last[i]) ++moves[i];
      last[i] = now[i];
    }
  }
  // There are 1,000 appends and at most 12 moves per column. Copying on every append would give
  // about 1,000 moves.
  for (int i = 0; i < 3; ++i) EXPECT_LE(moves[i], 12) << i;
  // The two keys from MakeMorph plus the 1,000 appended ones give 1002.
  EXPECT_EQ(morph->GetTrack().Size(), 1002u);
  // The last key is at index 1001 and has the last time set, 2999.
  EXPECT_EQ(morph->GetTrack().Times().Times()[1001], 2999);
}

TEST_F(MorphControlsTest, WeightOutsideTheKeys) {
  CPointer<CEdge> edge = MorphControlsMakeEdge();
  // This morph has no offsets and no keys. Only the weight is checked.
  CPointer<CEdgeMorphControl> morph(new CEdgeMorphControl());
  ASSERT_EQ(edge->AddControl(morph.Get()), kOk);
  ASSERT_EQ(morph->SetWeightKey(100, 0.3f, 0.0f, TT_LINEAR), kOk);
  ASSERT_EQ(morph->SetWeightKey(200, 0.7f, 0.0f, TT_EASE_IN_OUT), kOk);
  // The morph is updated on its own, without the edge, so only its weight evaluation is exercised.
  ASSERT_EQ(morph->Update(0), kOk);
  EXPECT_FLOAT_EQ(morph->GetCurrentWeight(), 0.3f) << "before the first key: its weight";
  // Time 900 is after the last key at 200. Its weight 0.7 holds there whatever the ease-in-out
  // transition would give.
  ASSERT_EQ(morph->Update(900), kOk);
  EXPECT_FLOAT_EQ(morph->GetCurrentWeight(), 0.7f) << "after the last key: its weight";
  // The end time is the time of the last key, not the largest time that was updated.
  EXPECT_EQ(morph->GetEndTime(), 200);
}

TEST_F(MorphControlsTest, TwoMorphsAtFullWeightAddUp) {
  CPointer<CEdge> edge = MorphControlsMakeEdge();
  CPointer<CEdgeMorphControl> first = MakeMorph();
  CPointer<CEdgeMorphControl> second = MakeMorph();
  ASSERT_EQ(edge->AddControl(first.Get()), kOk);
  ASSERT_EQ(edge->AddControl(second.Get()), kOk);
  // At time 1000 both morphs evaluate to weight 1, and their offsets add on the same animated
  // curves.
  ASSERT_EQ(edge->Update(1000), kOk);
  // (0, 0) + (4, 8) + (4, 8) gives (8, 16).
  EXPECT_EQ(edge->GetAnimCurves()[0].ControlPoint, CVector2(8, 16));
  // (1, 1) + (4, 0) + (4, 0) gives (9, 1).
  EXPECT_EQ(edge->AnimStartPoint, CVector2(9, 1));
  // The bound can still be recomputed from the curves after both morphs have been applied.
  ASSERT_EQ(edge->UpdateBound(), kOk);
}

TEST_F(MorphControlsTest, InactiveMorphLeavesTheStoredValues) {
  CPointer<CEdge> edge = MorphControlsMakeEdge();
  CPointer<CEdgeMorphControl> morph = MakeMorph();
  ASSERT_EQ(edge->AddControl(morph.Get()), kOk);
  // The first update moves the points at full weight. The next update must then show that
  // deactivating the morph undoes this.
  ASSERT_EQ(edge->Update(1000), kOk);
  morph->SetActive(false);
  // An inactive morph answers kDone from both Update and Apply instead of evaluating or writing.
  EXPECT_EQ(morph->Update(1000), kDone);
  EXPECT_EQ(morph->Apply(), kDone);
  // The edge restarts from its stored curves, and the inactive morph adds nothing. The full-weight
  // result of the earlier frame is therefore gone.
  ASSERT_EQ(edge->Update(1000), kOk);
  EXPECT_EQ(edge->GetAnimCurves()[0].ControlPoint, CVector2(0, 0));
  EXPECT_EQ(edge->AnimStartPoint, CVector2(1, 1));
}

TEST_F(MorphControlsTest, NoOffsetsStillMovesTheStartAndMarksTheEdge) {
  CPointer<CEdge> edge = MorphControlsMakeEdge();
  // Zero offsets are passed, but the start offset and the keys are still set.
  CPointer<CEdgeMorphControl> morph = MakeMorph(0);
  ASSERT_EQ(edge->AddControl(morph.Get()), kOk);
  // The bound is computed before the update. A dirty bound afterwards can only come from applying
  // the morph.
  ASSERT_EQ(edge->UpdateBound(), kOk);
  ASSERT_EQ(edge->Update(1000), kOk);
  EXPECT_EQ(edge->GetAnimCurves()[0].ControlPoint, CVector2(0, 0));
  // With no point offsets, only the start moves: (1, 1) + (4, 0) gives (5, 1).
  EXPECT_EQ(edge->AnimStartPoint, CVector2(5, 1));
  EXPECT_TRUE(edge->IsBoundDirty());
  EXPECT_TRUE(edge->IsAnimReset());
}

// More offsets than the edge has segments: only the segments are moved.
TEST_F(MorphControlsTest, OffsetsBeyondTheTargetAreNotApplied) {
  CPointer<CEdge> edge(new CEdge());
  const MorphControlsCurve one{{0, 0}, {1, 1}};
  // The edge has a single segment with control point (0, 0) and anchor point (1, 1).
  ASSERT_EQ(edge->SetCurves(&one, 1), kOk);
  // All three offsets are stored, which is two more than the edge has segments.
  CPointer<CEdgeMorphControl> morph = MakeMorph(3);
  ASSERT_EQ(edge->AddControl(morph.Get()), kOk);
  ASSERT_EQ(edge->Update(1000), kOk);
  // Extra offsets do not add animated segments.
  ASSERT_EQ(edge->GetAnimCurves().GetCount(), 1u);
  // The anchor point (1, 1) plus the first offset (4, 8) gives (5, 9).
  EXPECT_EQ(edge->GetAnimCurves()[0].AnchorPoint, CVector2(5, 9));
}

TEST_F(MorphControlsTest, MorphOnAnotherClassWritesNothing) {
  CPointer<CEdgeMorphControl> morph = MakeMorph();
  // An unbound morph refuses to evaluate.
  EXPECT_EQ(morph->Update(500), kErrInvalidArg) << "no object";
  CPointer<CGradientFillStyle> gradient(new CGradientFillStyle());
  // The gradient style accepts an edge morph as its controller. The class mismatch only shows when
  // the morph applies.
  ASSERT_EQ(gradient->AddControl(morph.Get()), kOk);
  // Evaluating the weight needs only the keys, so it succeeds on the wrong class.
  ASSERT_EQ(morph->Update(500), kOk);
  // Apply finds no edge to write to and answers kErrNotFound.
  EXPECT_EQ(morph->Apply(), kErrNotFound);
}

TEST_F(MorphControlsTest, GradientMorphAndItsColourAdjustment) {
  CPointer<CGradientFillStyle> gradient(new CGradientFillStyle());
  const Rec recs[] = {{0.0f, CColor(0.2f, 0.2f, 0.2f, 1)}, {1.0f, CColor(1, 1, 1, 1)}};
  ASSERT_EQ(gradient->SetGradientRecords(recs, 2), kOk);
  CPointer<CGradientMorphControl> morph(new CGradientMorphControl());
  // The single offset moves the ratio by 0.5 and the colour by (0.4, 0.2, 0, -0.5) at full weight.
  const Rec deltas[] = {{0.5f, CColor(0.4f, 0.2f, 0.0f, -0.5f)}};
  ASSERT_EQ(morph->SetDeltas(deltas, 1), kOk);
  // The only key holds weight 0.5 at every time.
  ASSERT_EQ(morph->SetWeightKey(0, 0.5f, 0.0f, TT_LINEAR), kOk);
  ASSERT_EQ(gradient->AddControl(morph.Get()), kOk);
  ASSERT_EQ(gradient->Update(0), kOk);
  const auto& anim = gradient->GetAnimGradientRecs();
  // Ratio 0 + 0.5 × 0.5 gives 0.25.
  EXPECT_FLOAT_EQ(anim[0].Ratio, 0.25f);
  // Red 0.2 + 0.5 × 0.4 gives 0.4.
  EXPECT_FLOAT_EQ(anim[0].Color.r, 0.4f);
  // Green 0.2 + 0.5 × 0.2 gives 0.3.
  EXPECT_FLOAT_EQ(anim[0].Color.g, 0.3f);
  // Alpha 1 + 0.5 × (-0.5) gives 0.75.
  EXPECT_FLOAT_EQ(anim[0].Color.a, 0.75f);
  EXPECT_EQ(anim[1].Color, CColor(1, 1, 1, 1)) << "records beyond DeltaCount keep their values";
  EXPECT_TRUE(gradient->IsAnimReset());

  // Invert: the target colour a + d is inverted, the offset becomes
  // inverted(a + d) - a in red, green and blue.
  ASSERT_EQ(gradient->RefreshAnimated(), kOk);
  ASSERT_EQ(morph->AdjustColor(0, 0, 0, 0, true), kOk);
  const Rec& d = morph->GetDeltas()[0];
  // Red: 0.2 + 0.4 is 0.6, inverted 0.4, minus 0.2 gives 0.2.
  EXPECT_NEAR(d.Color.r, (1.0f - 0.6f) - 0.2f, 1e-6);
  // Green: 0.2 + 0.2 is 0.4, inverted 0.6, minus 0.2 gives 0.4.
  EXPECT_NEAR(d.Color.g, (1.0f - 0.4f) - 0.2f, 1e-6);
  // Blue: 0.2 + 0 is 0.2, inverted 0.8, minus 0.2 gives 0.6.
  EXPECT_NEAR(d.Color.b, (1.0f - 0.2f) - 0.2f, 1e-6);
  EXPECT_EQ(d.Color.a, -0.5f) << "alpha and Ratio offsets stay";
  EXPECT_EQ(d.Ratio, 0.5f);

  CGradientMorphControl unbound;
  // Without a bound gradient there is no record colour to work from, so the adjustment is refused.
  EXPECT_EQ(unbound.AdjustColor(0, 0, 0, 0, true), kErrInvalidArg);
}

// --- records -------------------------------------------------------------------------------

// An edge morph record of `version`: one offset, start offset (3, 4), keys
// at 0 and 99.7 (f32 below 1.01, else 0 and 99).
ByteWriter EdgeMorphBody(u64 id, u32 version) {
  ByteWriter w;
  // The version is written as a major and minor pair: 100 gives (1, 0) and 101 gives (1, 1).
  test::ControllerHead(w, id).Pair(version / 100, version % 100);
  // One offset follows: control point (1, 2) and anchor point (3, 4). After it comes the start
  // offset (3, 4).
  w.U32(1).F32(1).F32(2).F32(3).F32(4).F32(3).F32(4);
  // From 1.01 on, key times are stored as i32. Before that they are f32.
  if (version >= 101) {
    test::Counted(w, std::vector<i32>{0, 99});
  } else {
    test::Counted(w, std::vector<f32>{0.0f, 99.7f});
  }
  // The weights come next, then a second float column of zeros, then the transition types.
  test::Counted(w, std::vector<f32>{0.0f, 1.0f});
  test::Counted(w, std::vector<f32>{0.0f, 0.0f});
  return test::Counted(w, std::vector<u32>{TT_LINEAR, TT_LINEAR});
}

TEST_F(MorphControlsTest, EdgeMorphStoredForms) {
  for (const u32 version : {100u, 101u}) {
    SCOPED_TRACE(version);
    test::SceneFile file;
    file.Record("CEdgeMorphControl", EdgeMorphBody(1, version), true);
    const Bytes bytes = file.Data();
    CStream stream;
    CMemoryIo device;
    CBase* root = nullptr;
    ASSERT_EQ(test::LoadImage(bytes, stream, device, root), kOk);
    auto* morph = DynamicCast<CEdgeMorphControl>(root);
    ASSERT_NE(morph, nullptr);
    EXPECT_EQ(morph->GetDeltaCount(), 1u);
    EXPECT_EQ(morph->GetDeltas()[0].AnchorPoint, CVector2(3, 4));
    EXPECT_EQ(morph->GetStartOffset(), CVector2(3, 4));
    ASSERT_EQ(morph->GetTrack().Size(), 2u);
    // Both forms load time 99: the 1.00 float 99.7 is truncated, and the 1.01 form stores 99
    // directly.
    EXPECT_EQ(morph->GetTrack().Times()[1], 99) << "99.7 truncates to 99";
    test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
    // A save always writes the current form, so the 1.00 image must also survive a save and a
    // reload.
    test::ExpectRoundTrip({morph});
  }
}

TEST_F(MorphControlsTest, GradientMorphStoredForms) {
  for (const u32 version : {100u, 101u}) {
    SCOPED_TRACE(version);
    ByteWriter w;
    test::ControllerHead(w, 1).Pair(version / 100, version % 100);
    // One offset follows: ratio 0.5 and colour (1, 0, 0, 0).
    w.U32(1).F32(0.5f).F32(1).F32(0).F32(0).F32(0);
    if (version >= 101) {
      test::Counted(w, std::vector<i32>{99});
    } else {
      test::Counted(w, std::vector<f32>{99.7f});
    }
    test::Counted(w, std::vector<f32>{1.0f});
    test::Counted(w, std::vector<f32>{0.0f});
    test::Counted(w, std::vector<u32>{TT_LINEAR});
    test::SceneFile file;
    file.Record("CGradientMorphControl", w, true);
    const Bytes bytes = file.Data();
    CStream stream;
    CMemoryIo device;
    CBase* root = nullptr;
    ASSERT_EQ(test::LoadImage(bytes, stream, device, root), kOk);
    auto* morph = DynamicCast<CGradientMorphControl>(root);
    ASSERT_NE(morph, nullptr);
    ASSERT_EQ(morph->GetDeltaCount(), 1u);
    EXPECT_EQ(morph->GetDeltas()[0].Ratio, 0.5f);
    EXPECT_EQ(morph->GetDeltas()[0].Color, CColor(1, 0, 0, 0));
    EXPECT_EQ(morph->GetTrack().Times()[0], 99);
    test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
    test::ExpectRoundTrip({morph});
  }
}

TEST_F(MorphControlsTest, GradientMorphRecordAndSizes) {
  CPointer<CGradientFillStyle> gradient(new CGradientFillStyle());
  const Rec recs[] = {{0.0f, CColor(1, 0, 0, 1)}};
  ASSERT_EQ(gradient->SetGradientRecords(recs, 1), kOk);
  CPointer<CGradientMorphControl> morph(new CGradientMorphControl());
  ASSERT_EQ(morph->SetDeltas(recs, 1), kOk);
  ASSERT_EQ(morph->SetWeightKey(0, 0.0f, 5.0f, TT_EASE_IN), kOk);
  ASSERT_EQ(gradient->AddControl(morph.Get()), kOk);
  // After the CDataControl part come 28 bytes: a version pair of 8, an offset count of 4 and four
  // column counts of 4 each. Then come 20 bytes for the offset (ratio plus four colour floats),
  // and four columns of one 4-byte entry each.
  EXPECT_EQ(morph->GetSaveSize(), morph->CDataControl::GetSaveSize() + 28 + 20 * 1 + 4 * 4);
  CPointer<CEdgeMorphControl> edgeMorph = MakeMorph();
  // 36 is the pair of 8, the offset count of 4, a start offset of 8 and four column counts of 16.
  // Only the two offsets passed to SetDeltas are saved, 16 bytes each, and the four columns hold
  // two keys of 4 bytes each.
  EXPECT_EQ(edgeMorph->GetSaveSize(), edgeMorph->CDataControl::GetSaveSize() + 36 + 16 * 2 + 4 * 8);
  // The gradient is saved with its morph controller, alongside the edge morph as a second root.
  const Bytes file = test::ExpectRoundTrip({gradient.Get(), edgeMorph.Get()});
  test::ExpectPrefixesFailBetweenRecords(file, test::kFirstRecordAt);

  test::NameRecorder names;
  edgeMorph->DescribeMembers(names);
  // Each key's Time, Weight and TransitionTime names come before the name of its index.
  EXPECT_EQ(names.Group(u"CEdgeMorphControl Member"),
            (std::vector<std::u16string>{u"LastIndex", u"StartOffset", u"Keys", u"Time", u"Weight",
                                         u"TransitionTime", u"0", u"Time", u"Weight", u"TransitionTime", u"1"}));
}

TEST_F(MorphControlsTest, TrackVectorsOfDifferentLengthsAreRefused) {
  ByteWriter w;
  // The version is 1.01 and there are zero offsets. The track columns follow.
  test::ControllerHead(w, 1).Pair(1, 1).U32(0);
  test::Counted(w, std::vector<i32>{0, 10});
  test::Counted(w, std::vector<f32>{0.0f, 1.0f});
  // The third column has one entry, while the other columns have two.
  test::Counted(w, std::vector<f32>{0.0f});
  test::Counted(w, std::vector<u32>{0, 0});
  test::SceneFile file;
  file.Record("CGradientMorphControl", w, true);
  CStream stream;
  CMemoryIo device;
  CBase* root = nullptr;
  // Unequal column lengths make the load fail with kErrNotFound.
  EXPECT_EQ(test::LoadImage(file.Data(), stream, device, root), kErrNotFound);
}

TEST_F(MorphControlsTest, CopiesKeepTheirOwnCache) {
  CPointer<CEdgeMorphControl> source = MakeMorph();
  CPointer<CEdge> edge = MorphControlsMakeEdge();
  ASSERT_EQ(edge->AddControl(source.Get()), kOk);
  // Time 1500 is after the last key, so the source's current weight is 1.
  ASSERT_EQ(edge->Update(1500), kOk);
  CPointer<CBase> copy;
  ASSERT_EQ(source->CreateInstance(copy), kOk);
  auto* c = static_cast<CEdgeMorphControl*>(copy.Get());
  EXPECT_EQ(c->GetDeltaCount(), 2u);
  // The copy has its own offset storage.
  EXPECT_NE(c->GetDeltas().GetData(), source->GetDeltas().GetData()) << "a deep copy";
  EXPECT_EQ(c->GetLastIndex(), source->GetLastIndex());
  // The cached weight is not copied: the copy reads 0 while the source holds 1.
  EXPECT_EQ(c->GetCurrentWeight(), 0.0f);
  CEdgeMorphControl target;
  DisplacedList displaced;
  ASSERT_EQ(source->CopyTo(&target, displaced, 0), kOk);
  // Unlike CreateInstance, CopyTo leaves the target's LastIndex at 0.
  EXPECT_EQ(target.GetLastIndex(), 0u);
  EXPECT_EQ(target.GetStartOffset(), CVector2(4, 0));
  EXPECT_EQ(target.GetTrack().Size(), 2u);
  CGradientMorphControl other;
  // CopyTo refuses a target of another controller class.
  EXPECT_EQ(source->CopyTo(&other, displaced, 0), kErrNotFound);
}

}  // namespace
}  // namespace KT
