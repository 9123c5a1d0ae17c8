// The line style and the solid, gradient and bitmap fill styles: stored
// forms, animated copies, hand-over of owned objects, and records.
#include <gtest/gtest.h>

#include "shapes_test_support.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;

// Fixture for every test below; it adds nothing to test::ShapesTest.
class StylesTest : public test::ShapesTest {};

// Red at half alpha, used as the colour of every line and fill record here; an inverting
// AdjustColor turns it into (0, 1, 1, 0.5), as the gradient test checks.
const CColor kRed(1.0f, 0.0f, 0.0f, 0.5f);

// A line-style record of `version` (1.01 carries four dropped words) with
// fill style `fill`: Width 2, Color kRed, Opacity 0.75, caps 1 and 2, join
// 2, attributes 9, MiterLimitFactor 3.
ByteWriter LineStyleBody(u64 id, u32 version, u64 fill = 0) {
  ByteWriter w;
  test::ObjectHead(w, id);
  // The version is written as a major/minor pair, so 102 becomes (1, 2), 101 becomes (1, 1) and
  // 103 becomes (1, 3). Then come the fill style's object id (0 for none) and the width.
  w.Pair(version / 100, version % 100).U64(fill).F32(2.0f);
  // Caps 1 and 2, join 2 and attribute byte 9 are the raw values that LineStyleStoredForms expects
  // to read back as CS_NONE, CS_SQUARE, JS_MITER and ATT_HasFill | ATT_PixelHinting.
  test::ColorBytes(w, kRed).F32(0.75f).U32(1).U32(2).U32(2).U8(9).F32(3.0f);
  // Only 1.01 carries these four extra words. The loader must step over them, since both versions
  // are checked for the same field values.
  if (version == 101) w.U32(7).U32(7).U32(7).U32(7);
  return w;
}

// Head, texture part and fill part of a fill style record. The gradient and bitmap bodies below
// are built by appending their own parts to this one; opacity defaults to 0.25.
ByteWriter FillStyleBody(u64 id, u32 version, const CColor& color = kRed, f32 opacity = 0.25f) {
  ByteWriter w;
  test::ObjectHead(w, id);
  test::TexturePart(w);
  test::FillPart(w, version, color, opacity);
  return w;
}

// Loads a line style in both stored versions, each with a separate fill style record that its fill
// reference must resolve to.
TEST_F(StylesTest, LineStyleStoredForms) {
  for (const u32 version : {101u, 102u}) {
    SCOPED_TRACE(version);
    test::SceneFile file;
    file.Record("CLineStyle", LineStyleBody(1, version, 0x20), true);
    // Id 0x20 matches the fill reference written into the line style body. The 0.25 opacity
    // checked below is FillStyleBody's default, which shows the reference reached this record.
    file.Record("CFillStyle", FillStyleBody(0x20, 102));
    const Bytes bytes = file.Data();
    CStream stream;
    CMemoryIo device;
    CBase* root = nullptr;
    ASSERT_EQ(test::LoadImage(bytes, stream, device, root), kOk);
    auto* line = DynamicCast<CLineStyle>(root);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Width, 2.0f);
    EXPECT_EQ(line->Color, kRed);
    EXPECT_EQ(line->Opacity, 0.75f);
    EXPECT_EQ(line->StartCap, CLineStyle::CS_NONE);
    EXPECT_EQ(line->EndCap, CLineStyle::CS_SQUARE);
    EXPECT_EQ(line->JoinStyle, CLineStyle::JS_MITER);
    EXPECT_EQ(line->Attributes, CLineStyle::ATT_HasFill | CLineStyle::ATT_PixelHinting);
    EXPECT_EQ(line->MiterLimitFactor, 3.0f);
    // The animated copies are not in the record, so they can only match the stored values if the
    // load copies them.
    EXPECT_EQ(line->AnimWidth, 2.0f) << "the load refreshes the animated copy";
    EXPECT_EQ(line->AnimColor, kRed);
    EXPECT_EQ(line->AnimOpacity, 0.75f);
    ASSERT_NE(line->GetFillStyle(), nullptr);
    EXPECT_EQ(line->GetFillStyle()->Opacity, 0.25f);
    // Cuts of the file between records must fail to load, and the loaded object must survive a
    // save and reload.
    test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
    test::ExpectRoundTrip({line});
  }
}

// A plain fill style in both versions: valid, with no bitmap and no gradient, and with animated
// copies equal to the stored colour and opacity.
TEST_F(StylesTest, FillStyleStoredForms) {
  for (const u32 version : {101u, 102u}) {
    SCOPED_TRACE(version);
    test::SceneFile file;
    file.Record("CFillStyle", FillStyleBody(1, version), true);
    const Bytes bytes = file.Data();
    CStream stream;
    CMemoryIo device;
    CBase* root = nullptr;
    ASSERT_EQ(test::LoadImage(bytes, stream, device, root), kOk);
    auto* fill = DynamicCast<CFillStyle>(root);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->Color, kRed);
    EXPECT_EQ(fill->Opacity, 0.25f);
    EXPECT_EQ(fill->AnimColor, kRed);
    EXPECT_EQ(fill->AnimOpacity, 0.25f);
    EXPECT_TRUE(fill->IsValid());
    EXPECT_FALSE(fill->HasBitmap());
    EXPECT_FALSE(fill->IsGradient());
    test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
    test::ExpectRoundTrip({fill});
  }
}

// Version pair (1, 3) is past the newest form read here (1.02), so the load stops with
// kErrNewerVersion.
TEST_F(StylesTest, NewerVersionsAreRefused) {
  test::SceneFile file;
  file.Record("CLineStyle", LineStyleBody(1, 103), true);
  CStream stream;
  CMemoryIo device;
  CBase* root = nullptr;
  EXPECT_EQ(test::LoadImage(file.Data(), stream, device, root), kErrNewerVersion);
}

// The fill reference resolves to an object of the wrong class. The load answers kErrNotFound
// instead of accepting a CNode as a fill style.
TEST_F(StylesTest, LineStyleFillMustBeAFillStyle) {
  test::SceneFile file;
  file.Record("CLineStyle", LineStyleBody(1, 102, 0x20), true);
  file.Record("CNode", test::NodeBody(0x20, {}));
  CStream stream;
  CMemoryIo device;
  CBase* root = nullptr;
  EXPECT_EQ(test::LoadImage(file.Data(), stream, device, root), kErrNotFound);
}

// CopyTo moves the fill style rather than sharing it. The target's previous fill style goes into
// `displaced`, exactly one entry here.
TEST_F(StylesTest, LineStyleCopyToHandsTheFillStyleOver) {
  CPointer<CLineStyle> source(new CLineStyle());
  CPointer<CLineStyle> target(new CLineStyle());
  CPointer<CFillStyle> fill(new CFillStyle());
  CPointer<CFillStyle> former(new CFillStyle());
  source->SetFillStyle(fill.Get());
  target->SetFillStyle(former.Get());
  source->Width = 4.0f;
  source->Color = kRed;
  source->Opacity = 0.5f;
  // A stale value, so the check below shows CopyTo rewrites the target's animated width from the
  // copied Width of 4.
  target->AnimWidth = 99.0f;
  DisplacedList displaced;
  ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(source->GetFillStyle(), nullptr) << "the source is left without a fill style";
  EXPECT_EQ(target->GetFillStyle(), fill.Get());
  ASSERT_EQ(displaced.size(), 1u);
  EXPECT_EQ(displaced[0].Get(), former.Get());
  EXPECT_EQ(target->AnimWidth, 4.0f) << "the target's animated copy is refreshed";
  EXPECT_EQ(target->AnimColor, kRed);
  EXPECT_EQ(target->AnimOpacity, 0.5f);

  // A target that is not a line style, or no target at all, is refused with kErrNotFound.
  CPointer<CFillStyle> other(new CFillStyle());
  EXPECT_EQ(source->CopyTo(other.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(source->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

// CreateInstance copies values only, while Clone also clones the referenced fill style through the
// clone map.
TEST_F(StylesTest, LineStyleCopiesAndClones) {
  CPointer<CLineStyle> line(new CLineStyle());
  CPointer<CFillStyle> fill(new CFillStyle());
  line->SetFillStyle(fill.Get());
  line->Width = 3.0f;
  CPointer<CBase> copy;
  ASSERT_EQ(line->CreateInstance(copy), kOk);
  EXPECT_EQ(static_cast<CLineStyle*>(copy.Get())->GetFillStyle(), nullptr) << "a plain copy has no fill style";
  EXPECT_EQ(static_cast<CLineStyle*>(copy.Get())->Width, 3.0f);

  CloneMap map;
  CPointer<CBase> clone;
  ASSERT_EQ(line->Clone(clone, map, 0), kOk);
  auto* cloned = static_cast<CLineStyle*>(clone.Get());
  ASSERT_NE(cloned->GetFillStyle(), nullptr);
  EXPECT_NE(cloned->GetFillStyle(), fill.Get());
  // The map is keyed by the original fill style and holds its clone, so later clones that meet the
  // same object reuse it.
  EXPECT_EQ(map.at(fill.Get()).Get(), cloned->GetFillStyle());
  CPointer<CBase> again;
  // With the same map, the line style itself is found already cloned and the earlier clone is
  // handed back.
  EXPECT_EQ(line->Clone(again, map, 0), kOk);
  EXPECT_EQ(again.Get(), clone.Get()) << "the clone map gives the earlier clone";

  // Find with the CFillStyle class record reaches the owned fill style, and EnumReferences reports
  // it first.
  EXPECT_EQ(line->Find(nullptr, &CFillStyle::StaticClassRecord(), false, false), fill.Get());
  test::ReferenceRecorder refs;
  line->EnumReferences(refs);
  ASSERT_FALSE(refs.seen.empty());
  EXPECT_EQ(refs.seen[0], fill.Get());
}

TEST_F(StylesTest, AdjustColorRefreshesTheAnimatedCopies) {
  CLineStyle line;
  line.Color = CColor(0.2f, 0.4f, 0.6f, 0.5f);
  line.Width = 5.0f;
  // With the last argument true, each colour channel is inverted, so red 0.2 becomes 1 − 0.2 =
  // 0.8. The call must also refresh all animated copies, the width included, and mark the object
  // modified.
  line.AdjustColor(0, 0, 0, 0, true);
  EXPECT_NEAR(line.Color.r, 0.8f, 1e-6);
  EXPECT_EQ(line.AnimColor, line.Color);
  EXPECT_EQ(line.AnimWidth, 5.0f);
  EXPECT_TRUE(line.IsModified());

  CFillStyle fill;
  fill.Opacity = 0.5f;
  // With a fourth argument of −2 and no inversion, the fill's colour must come out as mid grey at
  // full alpha; AnimOpacity must still follow Opacity.
  EXPECT_EQ(fill.AdjustColor(0, 0, 0, -2.0f, false), kOk);
  EXPECT_EQ(fill.Color, CColor(0.5f, 0.5f, 0.5f, 1.0f));
  EXPECT_EQ(fill.AnimColor, fill.Color);
  EXPECT_EQ(fill.AnimOpacity, 0.5f);
}

// Member names are expected byte for byte, trailing blanks included. Trimming them would fail this
// test.
TEST_F(StylesTest, MemberNamesKeepTheirBlanks) {
  CLineStyle line;
  test::NameRecorder names;
  line.DescribeMembers(names);
  const std::vector<std::u16string> expected = {
      u"FillStyle", u"Width    ", u"Color    ", u"Opacity  ", u"StartCap ", u"EndCap   ", u"JoinStyle",
      u"ATT_HasFill     ", u"ATT_NoHScale    ", u"ATT_NoVScale    ", u"ATT_PixelHinting", u"MiterLimitFactor"};
  EXPECT_EQ(names.Group(u"CLineStyle Member"), expected);

  CBitmapFillStyle bitmap;
  test::NameRecorder bitmapNames;
  bitmap.DescribeMembers(bitmapNames);
  EXPECT_EQ(bitmapNames.Group(u"CBitmapFillStyle Member"),
            (std::vector<std::u16string>{u"Transform Matrix", u"RepeatMode", u"Bitmap"}));
  // A bitmap fill style reports its inherited members under the CFillStyle group, apart from its
  // own.
  EXPECT_EQ(bitmapNames.Group(u"CFillStyle Member"), (std::vector<std::u16string>{u"Color", u"Opacity"}));
}

// --- gradient ----------------------------------------------------------------------------

ByteWriter GradientBody(u64 id, const std::vector<CGradientFillStyle::_KTGradientRec>& recs) {
  // After a 1.02 fill style body come a (1, 0) pair, the gradient type, a transform whose m[3][0]
  // is 5, the record count, and then each record as ratio followed by colour.
  ByteWriter w = FillStyleBody(id, 102);
  w.Pair(1, 0).U32(CGradientFillStyle::Radial);
  CMatrix4 m;
  m.m[3][0] = 5.0f;
  test::MatrixBytes(w, m).U32(static_cast<u32>(recs.size()));
  // F32 returns the writer, so the colour lands directly after its ratio.
  for (const auto& rec : recs) test::ColorBytes(w.F32(rec.Ratio), rec.Color);
  return w;
}

TEST_F(StylesTest, GradientRecordsAndRefresh) {
  const std::vector<CGradientFillStyle::_KTGradientRec> recs = {{0.0f, kRed}, {1.0f, CColor(0, 0, 1, 1)}};
  test::SceneFile file;
  file.Record("CGradientFillStyle", GradientBody(1, recs), true);
  const Bytes bytes = file.Data();
  CStream stream;
  CMemoryIo device;
  CBase* root = nullptr;
  ASSERT_EQ(test::LoadImage(bytes, stream, device, root), kOk);
  auto* gradient = DynamicCast<CGradientFillStyle>(root);
  ASSERT_NE(gradient, nullptr);
  EXPECT_TRUE(gradient->IsGradient());
  EXPECT_EQ(gradient->GradientType, CGradientFillStyle::Radial);
  EXPECT_EQ(gradient->Transform.m[3][0], 5.0f);
  EXPECT_EQ(gradient->AnimTransform.m[3][0], 5.0f);
  ASSERT_EQ(gradient->GetGradientRecCount(), 2u);
  ASSERT_EQ(gradient->GetAnimGradientRecs().GetCount(), 2u);
  EXPECT_EQ(gradient->GetAnimGradientRecs()[1].Color, CColor(0, 0, 1, 1));
  EXPECT_TRUE(gradient->IsAnimReset());
  test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
  test::ExpectRoundTrip({gradient});

  // Every Update starts from the stored records while AnimReset is set.
  gradient->EditAnimGradientRecs()[0].Ratio = 0.5f;
  gradient->AnimTransform.m[3][0] = 9.0f;
  EXPECT_EQ(gradient->Update(0), kOk);
  EXPECT_EQ(gradient->GetAnimGradientRecs()[0].Ratio, 0.0f);
  EXPECT_EQ(gradient->AnimTransform.m[3][0], 5.0f);
  EXPECT_TRUE(gradient->IsAnimReset());

  // Inversion is applied to every stored gradient record and carried into the animated records:
  // (1, 0, 0, 0.5) becomes (0, 1, 1, 0.5).
  EXPECT_EQ(gradient->AdjustColor(0, 0, 0, 0, true), kOk);
  EXPECT_EQ(gradient->GetGradientRecs()[0].Color, CColor(0, 1, 1, 0.5f));
  EXPECT_EQ(gradient->GetAnimGradientRecs()[0].Color, CColor(0, 1, 1, 0.5f));
}

TEST_F(StylesTest, GradientWithoutRecordsSaves80BytesOfItsOwn) {
  CPointer<CGradientFillStyle> gradient(new CGradientFillStyle());
  // Even with no records, the gradient's own part adds 80 bytes to the fill style's size. The
  // saved record must be exactly as long as GetSaveSize says.
  EXPECT_EQ(gradient->GetSaveSize(), gradient->CFillStyle::GetSaveSize() + 80);
  const Bytes record = test::SaveObjectRecord(*gradient);
  EXPECT_EQ(record.size(), gradient->GetSaveSize());
  test::ExpectRoundTrip({gradient.Get()});
}

// A gradient whose record count is 0 while its buffer still holds records
// (a record with no stops loaded over one with stops) refreshes without
// asking the buffer for 0 records: Update and AdjustColor succeed.
TEST_F(StylesTest, GradientWithCountZeroButRecordsRefreshes) {
  const CGradientFillStyle::_KTGradientRec recs[] = {{0.0f, kRed}, {1.0f, kRed}};
  CGradientFillStyle gradient;
  // Two records are stored and refreshed into the animated copy first, so the buffer already holds
  // data when the empty record is loaded over it.
  ASSERT_EQ(gradient.SetGradientRecords(recs, 2), kOk);
  ASSERT_EQ(gradient.RefreshAnimated(), kOk);
  CPointer<CGradientFillStyle> empty(new CGradientFillStyle());
  CMemoryIo device(test::SaveObjectRecord(*empty));
  CStream stream;
  stream.SetDevice(&device);
  std::string name;
  u32 size = 0;
  // SaveObjectRecord writes a class name and a size ahead of the body. They are read off here so
  // that Load starts at the body itself.
  ASSERT_EQ(ReadString(stream, name), kOk);
  ASSERT_EQ(ReadU32(stream, size), kOk);
  CStreamLoadRecord record;
  ASSERT_EQ(gradient.Load(stream, record, 0), kOk);
  EXPECT_EQ(gradient.GetGradientRecCount(), 0u);
  EXPECT_EQ(gradient.GetGradientRecs().GetCount(), 2u) << "a load without stops leaves the buffer";
  EXPECT_EQ(gradient.Update(0), kOk);
  EXPECT_EQ(gradient.AdjustColor(0.1f, 0, 0, 0, false), kOk);
  // The save size follows the record count (0), not the two records still left in the buffer.
  EXPECT_EQ(gradient.GetSaveSize(), gradient.CFillStyle::GetSaveSize() + 80);
}

TEST_F(StylesTest, GradientCopies) {
  const CGradientFillStyle::_KTGradientRec recs[] = {{0.25f, kRed}};
  CGradientFillStyle source;
  ASSERT_EQ(source.SetGradientRecords(recs, 1), kOk);
  ASSERT_EQ(source.RefreshAnimated(), kOk);
  source.Transform.m[0][0] = 2.0f;
  CPointer<CBase> copy;
  ASSERT_EQ(source.CreateInstance(copy), kOk);
  auto* c = static_cast<CGradientFillStyle*>(copy.Get());
  EXPECT_EQ(c->GetGradientRecCount(), 1u);
  // The copy owns its own record buffer, and its animated records are filled as well.
  EXPECT_NE(c->GetGradientRecs().GetData(), source.GetGradientRecs().GetData()) << "a deep copy";
  EXPECT_EQ(c->GetAnimGradientRecs()[0].Ratio, 0.25f);

  CGradientFillStyle target;
  DisplacedList displaced;
  ASSERT_EQ(source.CopyTo(&target, displaced, 0), kOk);
  EXPECT_EQ(target.GetGradientRecCount(), 1u);
  EXPECT_EQ(target.GetGradientRecs()[0].Color, kRed);
  EXPECT_EQ(target.Transform.m[0][0], 2.0f);
  CFillStyle plain;
  // CopyTo needs a gradient target; a plain fill style is refused with kErrNotFound.
  EXPECT_EQ(source.CopyTo(&plain, displaced, 0), kErrNotFound);
}

// --- bitmap ------------------------------------------------------------------------------

TEST_F(StylesTest, BitmapFillStoredFormAndHandOver) {
  test::SceneFile file;
  ByteWriter body = FillStyleBody(1, 102);
  // After the fill style part come a (1, 0) pair, the repeat mode, a transform whose m[3][1] is 7,
  // and the id of the bitmap object.
  body.Pair(1, 0).U32(CBitmapFillStyle::Wrap);
  CMatrix4 m;
  m.m[3][1] = 7.0f;
  test::MatrixBytes(body, m).U64(0x20);
  file.Record("CBitmapFillStyle", body, true);
  // Unlike a line style's fill, a bitmap reference accepts a CNode record.
  file.Record("CNode", test::NodeBody(0x20, {}));
  const Bytes bytes = file.Data();
  CStream stream;
  CMemoryIo device;
  CBase* root = nullptr;
  ASSERT_EQ(test::LoadImage(bytes, stream, device, root), kOk);
  auto* bitmap = DynamicCast<CBitmapFillStyle>(root);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->RepeatMode, CBitmapFillStyle::Wrap);
  EXPECT_EQ(bitmap->AnimTransform.m[3][1], 7.0f);
  ASSERT_NE(bitmap->GetBitmap(), nullptr);
  EXPECT_TRUE(bitmap->HasBitmap());
  EXPECT_EQ(bitmap->Find(nullptr, &CNode::StaticClassRecord(), false, false), bitmap->GetBitmap());
  test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
  test::ExpectRoundTrip({bitmap});

  CloneMap map;
  CPointer<CBase> clone;
  // Cloning gives the clone a new bitmap object rather than the source's.
  ASSERT_EQ(bitmap->Clone(clone, map, 0), kOk);
  auto* cloned = static_cast<CBitmapFillStyle*>(clone.Get());
  ASSERT_NE(cloned->GetBitmap(), nullptr);
  EXPECT_NE(cloned->GetBitmap(), bitmap->GetBitmap());

  // Keeps a pointer to the bitmap so it can be compared after CopyTo clears the source's.
  CPointer<CBase> held(bitmap->GetBitmap());
  CBitmapFillStyle target;
  DisplacedList displaced;
  // CopyTo moves the bitmap to the target, leaving the source without one, and carries the
  // transform over.
  ASSERT_EQ(bitmap->CopyTo(&target, displaced, 0), kOk);
  EXPECT_EQ(target.GetBitmap(), held.Get());
  EXPECT_EQ(bitmap->GetBitmap(), nullptr) << "the source is left without a bitmap";
  EXPECT_FALSE(bitmap->HasBitmap());
  EXPECT_EQ(target.AnimTransform.m[3][1], 7.0f);
}

}  // namespace
}  // namespace KT
