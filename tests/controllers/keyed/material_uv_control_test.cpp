// The material UV controller: the channel-to-track map, key setting, the
// evaluation written into a standard material, copies and every record form.
#include "controllers/keyed/material_uv_control.h"

#include <gtest/gtest.h>

#include <vector>

#include "controllers/keyed/keyed_test_support.h"
#include "objectmodel/class_factory.h"
#include "render/materials/standard_material.h"
#include "render/materials/texture_maps.h"

namespace KT {
namespace {

using test::ByteWriter;
using MaterialUvControlControl = CMaterialUVControl;
using UvKey = CMaterialUVControl::CMtrlUvKey;

class MaterialUVControlTest : public ::testing::Test {
 protected:
  // Each test gets a fresh standard material and a fresh UV controller that are not yet joined;
  // Bind joins them.
  void SetUp() override {
    CClassFactory::Register("CMaterialUVControl", &CreateObject<MaterialUvControlControl>);
    CClassFactory::Register("CStandardMaterial", &CreateObject<CStandardMaterial>);
    test::UseTestIds(0);
    material_ = new CStandardMaterial();
    control_ = new MaterialUvControlControl();
  }
  // Joins the control to the material and clears both Modified flags, so a later check shows
  // whether SetUvKey or Update set them.
  void Bind() {
    ASSERT_EQ(material_->AddControl(control_.Get()), kOk);
    material_->SetModified(false);
    control_->SetModified(false);
  }

  CPointer<CStandardMaterial> material_;
  CPointer<MaterialUvControlControl> control_;
};

// Builds one UV key. Scale defaults to 1, rotation to 0 and the transition to linear.
UvKey MaterialUvControlKey(i32 time, CVector2 translate, CVector2 scale = {1.0f, 1.0f}, f32 rotate = 0.0f,
          u32 transition = TT_LINEAR) {
  UvKey key;
  key.Time = time;
  key.Translate = translate;
  key.Scale = scale;
  key.Rotate = rotate;
  key.TransitionType = transition;
  return key;
}

TEST_F(MaterialUVControlTest, ChannelsSelectTheirTracks) {
  struct Row {
    u32 channel;
    MaterialUvControlControl::Track track;
  };
  // Channels 2, 4, 6, 7 and 8 have their own tracks. Every other value, including 0 and
  // 0xFFFFFFFF, falls to the Diffuse track.
  const Row rows[] = {
      {0, MaterialUvControlControl::kDiffuse},  {1, MaterialUvControlControl::kDiffuse},  {2, MaterialUvControlControl::kSpecular},     {3, MaterialUvControlControl::kDiffuse},
      {4, MaterialUvControlControl::kGlow},     {5, MaterialUvControlControl::kDiffuse},  {6, MaterialUvControlControl::kOpacity},      {7, MaterialUvControlControl::kDiffuseBlend},
      {8, MaterialUvControlControl::kBump},     {9, MaterialUvControlControl::kDiffuse},  {10, MaterialUvControlControl::kDiffuse},     {11, MaterialUvControlControl::kDiffuse},
      {12, MaterialUvControlControl::kDiffuse}, {0xFFFFFFFFu, MaterialUvControlControl::kDiffuse},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.channel);
    CPointer<MaterialUvControlControl> control(new MaterialUvControlControl());
    ASSERT_EQ(control->SetUvKey(row.channel, MaterialUvControlKey(0, {1.0f, 2.0f}), 30.0f), kOk);
    // Exactly one track gains the key, and all the others stay empty.
    for (u32 t = 0; t < MaterialUvControlControl::kTrackCount; ++t) {
      EXPECT_EQ(control->GetTrack(static_cast<MaterialUvControlControl::Track>(t)).Size(), t == row.track ? 1u : 0u);
    }
  }
}

TEST_F(MaterialUVControlTest, SetUvKeySnapsReplacesAndInserts) {
  // Keys inserted at 1000, 20 and 500 come out sorted by time. At 30 fps, 20 ms is 0.6 of a frame
  // and rounds up to frame 1.
  ASSERT_EQ(control_->SetUvKey(1, MaterialUvControlKey(1000, {1.0f, 0.0f}), 30.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(1, MaterialUvControlKey(20, {2.0f, 0.0f}), 30.0f), kOk);  // frame 1: 33 ms
  ASSERT_EQ(control_->SetUvKey(1, MaterialUvControlKey(500, {3.0f, 0.0f}), 30.0f), kOk);
  const MaterialUvControlControl::UvTrack& keys = control_->GetTrack(MaterialUvControlControl::kDiffuse);
  ASSERT_EQ(keys.Size(), 3u);
  EXPECT_EQ(keys[0].Time, 33);
  EXPECT_EQ(keys[1].Time, 500);
  EXPECT_EQ(keys[2].Time, 1000);
  EXPECT_TRUE(control_->IsModified());
  // 40 ms snaps to the frame at 33 ms: that key is replaced whole.
  control_->SetModified(false);
  // Channel 3 also falls to the Diffuse track. 40 ms is 1.2 frames and rounds to frame 1, so this
  // key lands on the existing one.
  ASSERT_EQ(control_->SetUvKey(3, MaterialUvControlKey(40, {9.0f, 8.0f}, {7.0f, 6.0f}, 0.5f, TT_EASE_IN), 30.0f), kOk);
  ASSERT_EQ(keys.Size(), 3u);
  EXPECT_EQ(keys[0].Time, 33);
  EXPECT_EQ(keys[0].Translate.x, 9.0f);
  EXPECT_EQ(keys[0].Scale.y, 6.0f);
  EXPECT_EQ(keys[0].Rotate, 0.5f);
  EXPECT_EQ(keys[0].TransitionType, static_cast<u32>(TT_EASE_IN));
  // Replacing a key sets Modified, just as adding one does.
  EXPECT_TRUE(control_->IsModified());
}

TEST_F(MaterialUVControlTest, TracksBlendIntoTheMaterial) {
  Bind();
  // At 1000 fps a frame is one millisecond, so key times stay as given. Channel 2 feeds the
  // Specular track linearly, and channel 8 feeds the Bump track, eased with exponent 2.
  ASSERT_EQ(control_->SetUvKey(2, MaterialUvControlKey(0, {0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f), 1000.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(2, MaterialUvControlKey(1000, {1.0f, 2.0f}, {3.0f, 5.0f}, 4.0f), 1000.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(8, MaterialUvControlKey(0, {0.0f, 0.0f}), 1000.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(8, MaterialUvControlKey(1000, {1.0f, 1.0f}, {1.0f, 1.0f}, 0.0f, TT_EASE_IN), 1000.0f), kOk);
  struct Row {
    i32 time;
    f32 specular;  // fraction of the way on the linear track
    f32 bump;      // translation on the eased track (exponent 2)
  };
  // Let f be the fraction of the way from 0 to 1000 ms. Specular translation is then (f, 2f), its
  // scale y is 1 + 4f and its rotation is 4f. Bump is f squared, so 500 gives 0.25 and 250 gives
  // 0.0625. Times outside the keys clamp to the end values.
  for (const Row& row : {Row{-100, 0.0f, 0.0f}, Row{0, 0.0f, 0.0f}, Row{500, 0.5f, 0.25f}, Row{250, 0.25f, 0.0625f},
                         Row{1000, 1.0f, 1.0f}, Row{3000, 1.0f, 1.0f}}) {
    SCOPED_TRACE(row.time);
    // The material is validated before each Update, so the IsValid check below shows that this
    // Update invalidated it. Modified stays false, so evaluation is not an edit.
    material_->Validate();
    ASSERT_EQ(control_->Update(row.time), kOk);
    EXPECT_FLOAT_EQ(material_->GetTexUvTranslate(CStandardMaterial::kSpecular).x, row.specular);
    EXPECT_FLOAT_EQ(material_->GetTexUvTranslate(CStandardMaterial::kSpecular).y, 2.0f * row.specular);
    EXPECT_FLOAT_EQ(material_->GetTexUvScale(CStandardMaterial::kSpecular).y, 1.0f + 4.0f * row.specular);
    EXPECT_FLOAT_EQ(material_->GetTexUvRotate(CStandardMaterial::kSpecular), 4.0f * row.specular);
    EXPECT_FLOAT_EQ(material_->GetTexUvTranslate(CStandardMaterial::kBump).x, row.bump);
    EXPECT_FALSE(material_->IsValid());
    EXPECT_FALSE(material_->IsModified());
  }
}

TEST_F(MaterialUVControlTest, AStepOnTheEarlierKeyHoldsItsValues) {
  Bind();
  // The earlier key steps; the later key's transition does not matter.
  ASSERT_EQ(control_->SetUvKey(6, MaterialUvControlKey(0, {1.0f, 1.0f}, {1.0f, 1.0f}, 1.0f, TT_STEP), 1000.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(6, MaterialUvControlKey(1000, {2.0f, 2.0f}, {2.0f, 2.0f}, 2.0f, TT_LINEAR), 1000.0f), kOk);
  // Up to 999 ms the earlier key's values hold; they change only at the later key's own time.
  for (const i32 time : {0, 1, 500, 999}) {
    SCOPED_TRACE(time);
    ASSERT_EQ(control_->Update(time), kOk);
    EXPECT_EQ(material_->GetTexUvTranslate(CStandardMaterial::kOpacity).x, 1.0f);
    EXPECT_EQ(material_->GetTexUvRotate(CStandardMaterial::kOpacity), 1.0f);
  }
  ASSERT_EQ(control_->Update(1000), kOk);
  EXPECT_EQ(material_->GetTexUvTranslate(CStandardMaterial::kOpacity).x, 2.0f);
}

TEST_F(MaterialUVControlTest, TheTimeIsMappedByRepeatAndFrequency) {
  Bind();
  // Channel 4 is the Glow track, linear in x from 0 to 1, so a mapped time of 500 reads 0.5.
  ASSERT_EQ(control_->SetUvKey(4, MaterialUvControlKey(0, {0.0f, 0.0f}), 1000.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(4, MaterialUvControlKey(1000, {1.0f, 0.0f}), 1000.0f), kOk);
  control_->SetRepeat(CControl::RT_WRAP);
  control_->SetFrequency(2.0f);
  // 1250 x 2 = 2500, wrapped over 1000: 500.
  ASSERT_EQ(control_->Update(1250), kOk);
  EXPECT_FLOAT_EQ(material_->GetTexUvTranslate(CStandardMaterial::kGlow).x, 0.5f);
}

TEST_F(MaterialUVControlTest, EmptyTracksWriteTheMaterialsValuesBack) {
  Bind();
  // Runs with Modified both false and true to show that Update keeps the flag either way.
  for (const bool modified : {false, true}) {
    SCOPED_TRACE(modified);
    material_->SetTexUvTranslate(CStandardMaterial::kDiffuseBlend, 0.25f, 0.5f);
    material_->SetTexUvScale(CStandardMaterial::kDiffuse, 3.0f, 4.0f);
    material_->SetTexUvRotate(CStandardMaterial::kBump, 0.75f);
    material_->SetModified(modified);
    material_->Validate();
    // With no keys in any track, Update writes each texture's own translation, scale and rotation
    // back, so they read unchanged, yet the material is still left invalid.
    ASSERT_EQ(control_->Update(100), kOk);
    EXPECT_EQ(material_->GetTexUvTranslate(CStandardMaterial::kDiffuseBlend).y, 0.5f);
    EXPECT_EQ(material_->GetTexUvScale(CStandardMaterial::kDiffuse).x, 3.0f);
    EXPECT_EQ(material_->GetTexUvRotate(CStandardMaterial::kBump), 0.75f);
    EXPECT_EQ(material_->IsModified(), modified);
    EXPECT_FALSE(material_->IsValid());
  }
  // With no keys the end time is 0 and Apply answers kDone.
  EXPECT_EQ(control_->GetEndTime(), 0);
  EXPECT_EQ(control_->Apply(), kDone);
}

TEST_F(MaterialUVControlTest, RefusesWhatItCannotAnimate) {
  // A control joined to nothing is refused with kErrInvalidArg.
  EXPECT_EQ(control_->Update(0), kErrInvalidArg);
  // Bound to a texture map: kErrNotFound, nothing written.
  CPointer<CTextureMap> map(new CTextureMap());
  ASSERT_EQ(map->AddControl(control_.Get()), kOk);
  ASSERT_EQ(control_->SetUvKey(1, MaterialUvControlKey(0, {5.0f, 5.0f}), 30.0f), kOk);
  map->SetModified(false);
  EXPECT_EQ(control_->Update(0), kErrNotFound);
  EXPECT_FALSE(map->IsModified());
  // Inactive: nothing evaluated.
  CPointer<MaterialUvControlControl> idle(new MaterialUvControlControl());
  ASSERT_EQ(material_->AddControl(idle.Get()), kOk);
  ASSERT_EQ(idle->SetUvKey(1, MaterialUvControlKey(0, {5.0f, 5.0f}), 30.0f), kOk);
  idle->SetActive(false);
  // Inactive: Update answers kDone, and the key's translation of 5 never reaches the material.
  EXPECT_EQ(idle->Update(0), kDone);
  EXPECT_EQ(material_->GetTexUvTranslate(CStandardMaterial::kDiffuse).x, 0.0f);
}

TEST_F(MaterialUVControlTest, EndTimeIsTheLatestKeyAndNeverBelowZero) {
  // A lone key at -500 gives an end time of 0, because the end time is clamped at zero. The latest
  // key across all tracks counts, so 700 on DiffuseBlend beats 300 on Specular.
  ASSERT_EQ(control_->SetUvKey(1, MaterialUvControlKey(-500, {0.0f, 0.0f}), 1000.0f), kOk);
  EXPECT_EQ(control_->GetEndTime(), 0);
  ASSERT_EQ(control_->SetUvKey(7, MaterialUvControlKey(700, {0.0f, 0.0f}), 1000.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(2, MaterialUvControlKey(300, {0.0f, 0.0f}), 1000.0f), kOk);
  EXPECT_EQ(control_->GetEndTime(), 700);
}

TEST_F(MaterialUVControlTest, CopiesTakeKeysAndCaches) {
  Bind();
  ASSERT_EQ(control_->SetUvKey(1, MaterialUvControlKey(0, {0.0f, 0.0f}), 1000.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(1, MaterialUvControlKey(100, {1.0f, 0.0f}), 1000.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(7, MaterialUvControlKey(100, {1.0f, 0.0f}), 1000.0f), kOk);
  // Update at 150 moves the Diffuse track's cache, which both copies must carry.
  ASSERT_EQ(control_->Update(150), kOk);
  const u32 cache = control_->GetTrack(MaterialUvControlControl::kDiffuse).GetLastIndex();
  CPointer<CBase> out;
  ASSERT_EQ(control_->CreateInstance(out), kOk);
  auto* copy = DynamicCast<MaterialUvControlControl>(out.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetTrack(MaterialUvControlControl::kDiffuse).Size(), 2u);
  EXPECT_EQ(copy->GetTrack(MaterialUvControlControl::kDiffuse).GetLastIndex(), cache);
  CPointer<MaterialUvControlControl> target(new MaterialUvControlControl());
  // The target starts with a Specular key. CopyTo drops it and leaves only the source's tracks.
  ASSERT_EQ(target->SetUvKey(2, MaterialUvControlKey(0, {0.0f, 0.0f}), 30.0f), kOk);
  DisplacedList displaced;
  ASSERT_EQ(control_->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetTrack(MaterialUvControlControl::kDiffuse).Size(), 2u);
  EXPECT_EQ(target->GetTrack(MaterialUvControlControl::kDiffuse).GetLastIndex(), cache);
  EXPECT_EQ(target->GetTrack(MaterialUvControlControl::kDiffuseBlend).Size(), 1u);
  EXPECT_EQ(target->GetTrack(MaterialUvControlControl::kSpecular).Size(), 0u);
  // Copying onto a material, which is not a UV controller, or onto null is refused.
  EXPECT_EQ(control_->CopyTo(material_.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(control_->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

TEST_F(MaterialUVControlTest, SaveSizeCountsEveryKey) {
  const u32 empty = control_->GetSaveSize();
  // The data controller's part (root, scene-content, controller, pair)
  // plus the pair and six empty counts.
  EXPECT_EQ(empty, control_->CDataControl::GetSaveSize() + 8 + 6 * 4);
  ASSERT_EQ(control_->SetUvKey(1, MaterialUvControlKey(0, {0.0f, 0.0f}), 30.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(7, MaterialUvControlKey(0, {0.0f, 0.0f}), 30.0f), kOk);
  // Each key adds 56 bytes, which fits the 1.01 key form if pairs take 8 bytes each: three pairs
  // (24), then Time, TransitionType and TransitionStrength (12), Translate and Scale (16), and
  // Rotate (4).
  EXPECT_EQ(control_->GetSaveSize(), empty + 2 * 56);
}

TEST_F(MaterialUVControlTest, BoundControlRoundTrips) {
  Bind();
  ASSERT_EQ(control_->SetUvKey(1, MaterialUvControlKey(0, {0.125f, 0.25f}, {2.0f, 3.0f}, 0.5f, TT_STEP), 30.0f), kOk);
  ASSERT_EQ(control_->SetUvKey(8, MaterialUvControlKey(1000, {1.0f, 2.0f}, {3.0f, 4.0f}, 5.0f, TT_EASE_OUT), 30.0f), kOk);
  // At 30 fps, -33 ms is 0.99 of a frame back and rounds to frame -1, which is -33 ms, so the key
  // keeps its time through the round trip.
  ASSERT_EQ(control_->SetUvKey(7, MaterialUvControlKey(-33, {-1.0f, 0.0f}), 30.0f), kOk);
  test::ExpectSceneRoundTrip(*material_);
}

// --- older records -------------------------------------------------------------------------------

struct Uv {
  // Translation u and v, then scale u and v, as one old-form UV entry stores them.
  f32 tu, tv, su, sv;
};

// Writes a count, then four floats per entry.
ByteWriter& UvList(ByteWriter& w, std::initializer_list<Uv> uvs) {
  w.U32(static_cast<u32>(uvs.size()));
  for (const Uv& uv : uvs) w.F32(uv.tu).F32(uv.tv).F32(uv.su).F32(uv.sv);
  return w;
}

// A time list in the form of version 2.0`minor`: f32 below 2.04, else i32.
ByteWriter& Times(ByteWriter& w, u32 minor, std::initializer_list<f32> times) {
  w.U32(static_cast<u32>(times.size()));
  for (const f32 t : times) {
    // Times are whole milliseconds from 2.04 on; earlier forms store float times, which the loader
    // truncates.
    if (minor >= 4) {
      w.I32(static_cast<i32>(t));
    } else {
      w.F32(t);
    }
  }
  return w;
}

// The list layout of version 2.0`minor`: two Diffuse keys, one Glow key,
// one DiffuseBlend key (from 2.02), the dropped pair (below 2.01) and the
// type lists (from 2.03). `shortUv` leaves the Diffuse UV list one short;
// `shortTypes` the Diffuse type list.
ByteWriter ListRecord(u32 minor, bool shortUv = false, bool shortTypes = false) {
  ByteWriter w = test::DataControlHead();
  w.Pair(2, minor);
  // Diffuse group: two times and two entries.
  Times(w, minor, {0.9f, 1010.7f});
  if (shortUv) {
    UvList(w, {{0.5f, 0.25f, 2.0f, 4.0f}});
  } else {
    UvList(w, {{0.5f, 0.25f, 2.0f, 4.0f}, {1.0f, 1.0f, 1.0f, 1.0f}});
  }
  // Three empty groups sit between Diffuse and Glow, each a zero time count followed by a zero
  // entry count.
  for (int empty = 0; empty < 3; ++empty) UvList(Times(w, minor, {}), {});
  // Glow group: one key at -20 ms.
  Times(w, minor, {-20.0f});
  UvList(w, {{1.0f, 0.0f, 1.0f, 1.0f}});
  // Below 2.01 a further float time list and UV list follow, and a load must read past them for
  // the rest of the record to line up.
  if (minor < 1) {
    test::FloatArray(w, {5.0f, 6.0f});
    UvList(w, {{9.0f, 9.0f, 9.0f, 9.0f}});
  }
  // From 2.02 on, a DiffuseBlend group follows.
  if (minor >= 2) {
    Times(w, minor, {100.0f});
    UvList(w, {{0.1f, 0.2f, 1.0f, 1.0f}});
  }
  // From 2.03 on there is one type list per group, in group order: Diffuse, the three empty
  // groups, Glow, then DiffuseBlend.
  if (minor >= 3) {
    if (shortTypes) {
      test::U32Array(w, {TT_LINEAR});
    } else {
      test::U32Array(w, {TT_LINEAR, TT_EASE_IN});
    }
    for (int empty = 0; empty < 3; ++empty) test::U32Array(w, {});
    test::U32Array(w, {TT_EASE_OUT});
    test::U32Array(w, {TT_LINEAR});
  }
  return w;
}

TEST_F(MaterialUVControlTest, ListRecordsLoad) {
  struct Row {
    const char* what;
    u32 minor;
    CVector2 firstTranslate;
    u32 firstType, secondType, glowType;
    u32 diffuseBlendKeys;
  };
  // Before 2.03 no types are stored and every key steps. In every row, keys loaded from lists take
  // TransitionStrength 50.
  const Row rows[] = {
      {"2.00: translations scaled and negated, steps, no DiffuseBlend", 0, {-1.0f, -1.0f}, TT_STEP, TT_STEP, TT_STEP, 0},
      {"2.01: translations as stored", 1, {0.5f, 0.25f}, TT_STEP, TT_STEP, TT_STEP, 0},
      {"2.02: a DiffuseBlend group", 2, {0.5f, 0.25f}, TT_STEP, TT_STEP, TT_STEP, 1},
      {"2.03: transition types", 3, {0.5f, 0.25f}, TT_LINEAR, TT_EASE_IN, TT_EASE_OUT, 1},
      {"2.04: whole-millisecond times", 4, {0.5f, 0.25f}, TT_LINEAR, TT_EASE_IN, TT_EASE_OUT, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    auto* c = test::LoadRoot<MaterialUvControlControl>("CMaterialUVControl", ListRecord(row.minor), stream, device);
    ASSERT_NE(c, nullptr);
    const MaterialUvControlControl::UvTrack& diffuse = c->GetTrack(MaterialUvControlControl::kDiffuse);
    ASSERT_EQ(diffuse.Size(), 2u);
    // 0.9 truncates to 0; 1010.7 (or 1010) to 1010, snapped at 60 fps to
    // frame 61: 1016 ms.
    EXPECT_EQ(diffuse[0].Time, 0);
    EXPECT_EQ(diffuse[1].Time, 1016);
    EXPECT_EQ(diffuse[0].Translate.x, row.firstTranslate.x);
    EXPECT_EQ(diffuse[0].Translate.y, row.firstTranslate.y);
    EXPECT_EQ(diffuse[0].Scale.x, 2.0f);
    EXPECT_EQ(diffuse[0].Scale.y, 4.0f);
    EXPECT_EQ(diffuse[0].Rotate, 0.0f);
    EXPECT_EQ(diffuse[0].TransitionStrength, 50.0f);
    EXPECT_EQ(diffuse[0].TransitionType, row.firstType);
    EXPECT_EQ(diffuse[1].TransitionType, row.secondType);
    ASSERT_EQ(c->GetTrack(MaterialUvControlControl::kGlow).Size(), 1u);
    EXPECT_EQ(c->GetTrack(MaterialUvControlControl::kGlow)[0].Time, -16);  // -20 ms snaps to frame -1
    EXPECT_EQ(c->GetTrack(MaterialUvControlControl::kGlow)[0].TransitionType, row.glowType);
    // At 2.00, Glow's stored translation of 1 loads as -1.
    EXPECT_EQ(c->GetTrack(MaterialUvControlControl::kGlow)[0].Translate.x, row.minor == 0 ? -1.0f : 1.0f);
    EXPECT_EQ(c->GetTrack(MaterialUvControlControl::kDiffuseBlend).Size(), row.diffuseBlendKeys);
    EXPECT_EQ(c->GetTrack(MaterialUvControlControl::kSpecular).Size(), 0u);
    // Loading is not an edit.
    EXPECT_FALSE(c->IsModified());
  }
}

// Older lists set their keys as the setter would, one after another in
// stored order: a later key of a snapped time replaces an earlier one. The
// keys are sorted once, so that any stored order loads in the same time.
TEST_F(MaterialUVControlTest, OlderListsLoadTheSameKeysWhateverTheirOrder) {
  // 1010 snaps at 60 fps to frame 61, 1016 ms, as 1016 does.
  const auto record = [](std::initializer_list<f32> times, std::initializer_list<Uv> uvs,
                         std::initializer_list<u32> types) {
    // Version 2.04 holds the Diffuse times and entries, five empty groups, then the Diffuse type
    // list and five empty type lists.
    ByteWriter w = test::DataControlHead();
    w.Pair(2, 4);
    UvList(Times(w, 4, times), uvs);
    for (int empty = 0; empty < 5; ++empty) UvList(Times(w, 4, {}), {});
    w.U32(static_cast<u32>(types.size()));
    for (const u32 t : types) w.U32(t);
    for (int empty = 0; empty < 5; ++empty) test::U32Array(w, {});
    return w;
  };
  struct Row {
    const char* what;
    ByteWriter body;
  };
  // Both orders hold the same four keys. In each, 1010 is stored before 1016, so the 1016 key
  // (translation 3, ease-in) wins the shared frame and three keys load.
  const Row rows[] = {
      {"descending", record({2000, 1010, 1016, 0}, {{1, 0, 1, 1}, {2, 0, 1, 1}, {3, 0, 1, 1}, {4, 0, 1, 1}},
                            {TT_LINEAR, TT_STEP, TT_EASE_IN, TT_EASE_OUT})},
      {"ascending", record({0, 1010, 1016, 2000}, {{4, 0, 1, 1}, {2, 0, 1, 1}, {3, 0, 1, 1}, {1, 0, 1, 1}},
                           {TT_EASE_OUT, TT_STEP, TT_EASE_IN, TT_LINEAR})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    auto* c = test::LoadRoot<MaterialUvControlControl>("CMaterialUVControl", row.body, stream, device);
    ASSERT_NE(c, nullptr);
    const MaterialUvControlControl::UvTrack& diffuse = c->GetTrack(MaterialUvControlControl::kDiffuse);
    ASSERT_EQ(diffuse.Size(), 3u);
    EXPECT_EQ(diffuse[0].Time, 0);
    EXPECT_EQ(diffuse[0].Translate.x, 4.0f);
    EXPECT_EQ(diffuse[0].TransitionType, TT_EASE_OUT);
    // The later of the two keys that snap to 1016 ms.
    EXPECT_EQ(diffuse[1].Time, 1016);
    EXPECT_EQ(diffuse[1].Translate.x, 3.0f);
    EXPECT_EQ(diffuse[1].TransitionType, TT_EASE_IN);
    EXPECT_EQ(diffuse[2].Time, 2000);
    EXPECT_EQ(diffuse[2].Translate.x, 1.0f);
    EXPECT_EQ(diffuse[2].TransitionType, TT_LINEAR);
    EXPECT_FALSE(c->IsModified());
  }
}

TEST_F(MaterialUVControlTest, ShortListsAreRefused) {
  // At 2.03 a Diffuse UV list one short of its two times is refused with kErrNotFound, and so is a
  // Diffuse type list one short.
  for (const bool shortUv : {true, false}) {
    SCOPED_TRACE(shortUv);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadRecord("CMaterialUVControl", ListRecord(3, shortUv, !shortUv), stream, device),
              kErrNotFound);
  }
}

// A key record of key version 1.`keyMinor` (Rotate from 1.01 on).
ByteWriter& KeyRecord(ByteWriter& w, i32 time, u32 keyMinor, f32 rotate) {
  // Writes a time pair and Time, a transition pair with TT_EASE_OUT and strength 20, then the
  // value pair with Translate (1, 2) and Scale (3, 4).
  w.Pair(1, 0).I32(time).Pair(1, 0).U32(TT_EASE_OUT).F32(20.0f).Pair(1, keyMinor);
  w.F32(1.0f).F32(2.0f).F32(3.0f).F32(4.0f);
  if (keyMinor >= 1) w.F32(rotate);
  return w;
}

TEST_F(MaterialUVControlTest, KeyRecordsLoadInEveryKeyVersion) {
  ByteWriter w = test::DataControlHead();
  // Class 2.05 stores key records: two Diffuse keys, then five empty tracks.
  w.Pair(2, 5).U32(2);
  KeyRecord(w, 10, 0, 0.0f);
  KeyRecord(w, 20, 1, 0.75f);
  for (int empty = 0; empty < 5; ++empty) w.U32(0);
  CStream stream;
  CMemoryIo device;
  auto* c = test::LoadRoot<MaterialUvControlControl>("CMaterialUVControl", w, stream, device);
  ASSERT_NE(c, nullptr);
  const MaterialUvControlControl::UvTrack& diffuse = c->GetTrack(MaterialUvControlControl::kDiffuse);
  ASSERT_EQ(diffuse.Size(), 2u);
  // Key-record times load as stored, without snapping; at 30 or 60 fps, 10 ms would round to
  // another frame. A 1.00 key stores no Rotate, so it loads as 0, and the stored strength 20
  // replaces the default 50.
  EXPECT_EQ(diffuse[0].Time, 10);
  EXPECT_EQ(diffuse[0].Rotate, 0.0f);
  EXPECT_EQ(diffuse[0].Scale.y, 4.0f);
  EXPECT_EQ(diffuse[0].TransitionStrength, 20.0f);
  EXPECT_EQ(diffuse[1].Rotate, 0.75f);

  // A key newer than 1.01, or a class record newer than 2.05, is refused.
  ByteWriter newerKey = test::DataControlHead();
  // One Diffuse key of key version 1.02.
  newerKey.Pair(2, 5).U32(1);
  KeyRecord(newerKey, 0, 2, 0.0f);
  for (int empty = 0; empty < 5; ++empty) newerKey.U32(0);
  CStream s1;
  CMemoryIo d1;
  EXPECT_EQ(test::LoadRecord("CMaterialUVControl", newerKey, s1, d1), kErrNewerVersion);
  ByteWriter newerClass = test::DataControlHead();
  // Class 2.06 followed by six empty counts.
  newerClass.Pair(2, 6);
  for (int empty = 0; empty < 6; ++empty) newerClass.U32(0);
  CStream s2;
  CMemoryIo d2;
  EXPECT_EQ(test::LoadRecord("CMaterialUVControl", newerClass, s2, d2), kErrNewerVersion);
}

}  // namespace
}  // namespace KT
