/*
 * Checks how host materials become converted materials. ConvertUvTransform turns tiling and offset
 * into UV scale and translation. ConvertMaterial handles standard, multi and blend classes, and
 * ConvertStandardMaterial together with ConvertTextureSlot copies factors and places each map slot
 * into a texture channel. Each test converts through an ExportScene fixture and inspects the
 * result along with the context's materialCache and textureCache. Standard materials are cached
 * per context, while multi materials are rebuilt on each call but shared within one call; slots
 * without a channel, files that fail to load and null or unknown inputs give empty channels or no
 * result.
 */
#include "exporter/convert/material_conversion.h"

#include <gtest/gtest.h>

#include "support/numbered_name.h"

#include <string>
#include <vector>

#include "platform/host/host_materials.h"
#include "render/materials/compound_materials.h"
#include "render/materials/material_attribute_control.h"
#include "render/materials/standard_material.h"
#include "render/materials/texture_maps.h"
#include "tests/exporter/convert/export_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using KT::CStandardMaterial;
using KT::Host::BitmapDesc;
using KT::Host::BitmapMap;
using KT::Host::MaterialClass;
using KT::Host::NormalBumpMap;
using KT::Host::ReflectionMap;
using KT::Host::SceneBuilder;
using KT::Testing::ExportScene;
using KT::Testing::TempFolder;

// Counts attribute controllers along the control chain, to show a material gets exactly one
// however often it is converted.
int CountAttributeControls(KT::CDorun* object) {
  int count = 0;
  for (KT::CDorun* c = object->GetFirstControl(); c != nullptr; c = c->GetChainNext())
    if (dynamic_cast<KT::CMaterialAttributeControl*>(c) != nullptr) ++count;
  return count;
}

TEST(ConvertUvTransform, ScaleAndTranslationFromTilingAndOffset) {
  struct Case {
    float uTiling, vTiling, uOffset, vOffset;
    float scaleU, scaleV, translateU, translateV;
  };
  // Scale equals tiling. Every row fits translate = (1 − tiling)/2 − offset·tiling for U and (1 −
  // tiling)/2 + offset·tiling for V; in the last row, U gives (1 − 4)/2 − 0.25·4 = −2.5 and V
  // gives (1 − 0.5)/2 + 0.5·0.5 = 0.5.
  const Case cases[] = {
      {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f},
      {2.0f, 2.0f, 0.0f, 0.0f, 2.0f, 2.0f, -0.5f, -0.5f},
      {1.0f, 1.0f, 0.25f, 0.0f, 1.0f, 1.0f, -0.25f, 0.0f},   // the U offset is subtracted
      {1.0f, 1.0f, 0.0f, 0.25f, 1.0f, 1.0f, 0.0f, 0.25f},    // the V offset is added
      {4.0f, 0.5f, 0.25f, 0.5f, 4.0f, 0.5f, -2.5f, 0.5f},
  };
  for (const Case& c : cases) {
    BitmapDesc desc;
    desc.uTiling = c.uTiling;
    desc.vTiling = c.vTiling;
    desc.uOffset = c.uOffset;
    desc.vOffset = c.vOffset;
    KT::Host::HostUVGen gen(desc);
    const UvTransform uv = ConvertUvTransform(&gen, 0);
    EXPECT_FLOAT_EQ(uv.scale[0], c.scaleU);
    EXPECT_FLOAT_EQ(uv.scale[1], c.scaleV);
    EXPECT_FLOAT_EQ(uv.translate[0], c.translateU) << c.uTiling << " " << c.uOffset;
    EXPECT_FLOAT_EQ(uv.translate[1], c.translateV) << c.vTiling << " " << c.vOffset;
  }
  // A null UV generator yields the identity placement: scale 1 and translation 0.
  const UvTransform none = ConvertUvTransform(nullptr, 0);
  EXPECT_EQ(none.scale[0], 1.0f);
  EXPECT_EQ(none.translate[1], 0.0f);
}

TEST(ConvertMaterial, StandardCopiesColoursFactorsAndName) {
  SceneBuilder b;
  b.AddMaterial("m", "Skin")
      .TwoSided()
      .Set("ambient", {0.1f, 0.2f, 0.3f})
      .Set("diffuse", {2.0f, 0.5f, 0.25f})  // copied without scaling or clamping
      .Set("specular", {0.7f, 0.8f, 0.9f})
      .Set("filter", {0.4f, 0.5f, 0.6f})
      .Set("shininess", {0.35f})
      .Set("shinStr", {0.45f})
      .Set("selfIllum", {0.55f})
      .Set("opacity", {0.65f})
      .Set("opacFalloff", {0.75f})
      .Set("wireSize", {3.0f})
      .Set("ior", {1.33f});
  b.AddNode("A").Material("m");
  ExportScene s(b);
  KT::CPointer<KT::CMaterial> converted = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  auto* m = dynamic_cast<CStandardMaterial*>(converted.Get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetName(), u"Skin");
  EXPECT_TRUE(m->TwoSided);
  EXPECT_EQ(m->Ambient, (CStandardMaterial::Vec3{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(m->Diffuse, (CStandardMaterial::Vec3{2.0f, 0.5f, 0.25f}));
  EXPECT_EQ(m->Specular, (CStandardMaterial::Vec3{0.7f, 0.8f, 0.9f}));
  EXPECT_EQ(m->Filter, (CStandardMaterial::Vec3{0.4f, 0.5f, 0.6f}));
  EXPECT_EQ(m->Shininess, 0.35f);
  EXPECT_EQ(m->ShineStrength, 0.45f);
  EXPECT_EQ(m->SelfIllum, 0.55f);
  EXPECT_EQ(m->Opacity, 0.65f);
  EXPECT_EQ(m->Opfall, 0.75f);
  EXPECT_EQ(m->WireSize, 3.0f);
  EXPECT_EQ(m->IORefract, 1.33f);
  // Fields with no host parameter keep CStandardMaterial's defaults, checked against a
  // default-built instance.
  const CStandardMaterial defaults;
  EXPECT_EQ(m->SoftThresh, defaults.SoftThresh);
  EXPECT_EQ(m->DimIntens, defaults.DimIntens);
  EXPECT_EQ(m->DiffTexBlend, defaults.DiffTexBlend);
  EXPECT_EQ(CountAttributeControls(m), 1);
}

TEST(ConvertMaterial, StandardIsConvertedOncePerContext) {
  SceneBuilder b;
  b.AddMaterial("m", "Shared");
  b.AddNode("A").Material("m");
  b.AddNode("B").Material("m");
  ExportScene s(b);
  // Both nodes carry the same host material, so the second call returns the cached object and adds
  // neither a cache entry nor a second controller.
  KT::CPointer<KT::CMaterial> first = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  KT::CPointer<KT::CMaterial> second = s.Context().ConvertMaterial(s.MaterialOf(1), 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(CountAttributeControls(first.Get()), 1) << "the controller is built with the first conversion only";
  EXPECT_EQ(s.Context().materialCache.size(), 1u);
}

TEST(ConvertMaterial, MultiSkipsEmptySlotsSoLaterOnesMoveDown) {
  SceneBuilder b;
  b.AddMaterial("red", "Red");
  b.AddMaterial("blue", "Blue");
  // The empty middle slot is dropped, so Blue moves from host index 2 to converted index 1.
  b.AddMaterial("multi", "Multi", MaterialClass::kMulti).Sub("red").Sub("").Sub("blue");
  b.AddNode("A").Material("multi");
  ExportScene s(b);
  KT::CPointer<KT::CMaterial> converted = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  auto* multi = dynamic_cast<KT::CMultiMaterial*>(converted.Get());
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->GetName(), u"Multi");
  ASSERT_EQ(multi->GetSubMaterialCount(), 2u);
  EXPECT_EQ(multi->GetSubMaterial(0)->GetName(), u"Red");
  EXPECT_EQ(multi->GetSubMaterial(1)->GetName(), u"Blue") << "the host's third sub-material comes second";
  // Not cached itself; its standard sub-materials are.
  KT::CPointer<KT::CMaterial> again = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  // Each call builds a new multi, yet both reuse the cached Red, and the cache holds only Red and
  // Blue.
  EXPECT_NE(again.Get(), converted.Get());
  EXPECT_EQ(static_cast<KT::CMultiMaterial*>(again.Get())->GetSubMaterial(0), multi->GetSubMaterial(0));
  EXPECT_EQ(s.Context().materialCache.size(), 2u);
}

// Within one conversion a multi reached twice gives one converted object:
// the work grows with the distinct materials, not with the paths to them.
TEST(ConvertMaterial, AMultiReachedTwiceInOneConversionIsConvertedOnce) {
  SceneBuilder b;
  b.AddMaterial("red", "Red");
  b.AddMaterial("inner", "Inner", MaterialClass::kMulti).Sub("red");
  b.AddMaterial("top", "Top", MaterialClass::kMulti).Sub("inner").Sub("inner");
  b.AddNode("A").Material("top");
  ExportScene s(b);
  KT::CPointer<KT::CMaterial> converted = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  auto* top = dynamic_cast<KT::CMultiMaterial*>(converted.Get());
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->GetSubMaterialCount(), 2u);
  // Both top slots name the same inner multi and receive the very same object, so within one
  // conversion a multi is built once even though multis are not cached across calls.
  EXPECT_EQ(top->GetSubMaterial(0), top->GetSubMaterial(1));
  auto* inner = dynamic_cast<KT::CMultiMaterial*>(top->GetSubMaterial(0));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetName(), u"Inner");
  ASSERT_EQ(inner->GetSubMaterialCount(), 1u);
  EXPECT_EQ(inner->GetSubMaterial(0)->GetName(), u"Red");
}

// A blend inside a multi inside a blend: each sub-material lands in its
// own place, as the recursion placed them.
TEST(ConvertMaterial, NestedCompoundsKeepTheirPlaces) {
  SceneBuilder b;
  b.AddMaterial("red", "Red");
  b.AddMaterial("blue", "Blue");
  b.AddMaterial("mix", "Mix", MaterialClass::kBlend).Sub("blue").Sub("red");
  // Multi's empty first slot is skipped, so Mix sits at its index 0 and Red at index 1; outer
  // keeps multi at 0 and Blue at 1.
  b.AddMaterial("multi", "Multi", MaterialClass::kMulti).Sub("").Sub("mix").Sub("red");
  b.AddMaterial("outer", "Outer", MaterialClass::kBlend).Sub("multi").Sub("blue");
  b.AddNode("A").Material("outer");
  ExportScene s(b);
  KT::CPointer<KT::CMaterial> converted = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  auto* outer = dynamic_cast<KT::CBlendMaterial*>(converted.Get());
  ASSERT_NE(outer, nullptr);
  auto* multi = dynamic_cast<KT::CMultiMaterial*>(outer->GetMaterial(0));
  ASSERT_NE(multi, nullptr);
  ASSERT_NE(outer->GetMaterial(1), nullptr);
  EXPECT_EQ(outer->GetMaterial(1)->GetName(), u"Blue");
  ASSERT_EQ(multi->GetSubMaterialCount(), 2u);
  auto* mix = dynamic_cast<KT::CBlendMaterial*>(multi->GetSubMaterial(0));
  ASSERT_NE(mix, nullptr);
  EXPECT_EQ(mix->GetMaterial(0)->GetName(), u"Blue");
  EXPECT_EQ(mix->GetMaterial(1)->GetName(), u"Red");
  EXPECT_EQ(multi->GetSubMaterial(1)->GetName(), u"Red");
}

// 100,000 multi materials, each holding the next: converted in bounded
// stack (a recursion per level overflows long before the end).
TEST(ConvertMaterial, AHundredThousandLevelMultiChainConverts) {
  // Level k holds level k + 1 in its only slot, and the last level is a standard material named
  // Leaf. Walking the result must cross exactly kLevels multis before reaching it.
  constexpr int kLevels = 100000;
  SceneBuilder b;
  for (int k = 0; k < kLevels; ++k)
    b.AddMaterial(test::NumberedName("m", k), test::NumberedName("M", k), MaterialClass::kMulti).Sub(test::NumberedName("m", k + 1));
  b.AddMaterial(test::NumberedName("m", kLevels), "Leaf");
  b.AddNode("A").Material("m0");
  ExportScene s(b);
  KT::CPointer<KT::CMaterial> converted = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  ASSERT_TRUE(converted);
  int depth = 0;
  KT::CMaterial* at = converted.Get();
  while (auto* multi = dynamic_cast<KT::CMultiMaterial*>(at)) {
    ASSERT_EQ(multi->GetSubMaterialCount(), 1u) << depth;
    at = multi->GetSubMaterial(0);
    ++depth;
  }
  EXPECT_EQ(depth, kLevels);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->GetName(), u"Leaf");
  // The walks the export runs over it (collect, find) keep a bounded stack.
  std::vector<KT::CBase*> all;
  // Collect with the multi class record must find one multi per level, and Find must reach Leaf
  // from the top.
  converted->Collect(all, nullptr, &KT::CMultiMaterial::StaticClassRecord(), false, false);
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kLevels));
  EXPECT_EQ(converted->Find(u"Leaf", nullptr, true, false), at);
}

TEST(ConvertMaterial, BlendTakesBothMaterialsAndABitmapMask) {
  TempFolder folder;
  folder.WriteFile("mask.bmp", KT::Testing::SmallBmp());
  SceneBuilder b;
  b.AddMaterial("one", "One");
  b.AddMaterial("two", "Two");
  // The mask for "blend" is a file that exists and loads; the one for "unmasked" names a file that
  // was never written, so that mask is dropped rather than kept without an image.
  b.AddMaterial("blend", "Mix", MaterialClass::kBlend).Sub("one").Sub("two").Mask(BitmapMap(folder.Native("mask.bmp")));
  b.AddMaterial("unmasked", "Plain", MaterialClass::kBlend).Sub("one").Sub("two").Mask(BitmapMap(folder.Native("none.bmp")));
  b.AddNode("A").Material("blend");
  b.AddNode("B").Material("unmasked");
  ExportScene s(b);
  KT::CPointer<KT::CMaterial> converted = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  auto* blend = dynamic_cast<KT::CBlendMaterial*>(converted.Get());
  ASSERT_NE(blend, nullptr);
  EXPECT_EQ(blend->GetName(), u"Mix");
  ASSERT_NE(blend->GetMaterial(0), nullptr);
  ASSERT_NE(blend->GetMaterial(1), nullptr);
  EXPECT_EQ(blend->GetMaterial(0)->GetName(), u"One");
  EXPECT_EQ(blend->GetMaterial(1)->GetName(), u"Two");
  auto* mask = dynamic_cast<KT::CTextureMap*>(blend->GetMask());
  ASSERT_NE(mask, nullptr);
  EXPECT_NE(mask->GetImage(), nullptr);
  EXPECT_EQ(blend->Blend, 0.0f) << "the mix amount is not converted";

  KT::CPointer<KT::CMaterial> plain = s.Context().ConvertMaterial(s.MaterialOf(1), 0);
  auto* unmasked = dynamic_cast<KT::CBlendMaterial*>(plain.Get());
  ASSERT_NE(unmasked, nullptr);
  EXPECT_EQ(unmasked->GetMask(), nullptr) << "a mask whose file does not load is left out";
}

TEST(ConvertMaterial, NullAndUnsupportedClassesGiveNothing) {
  SceneBuilder b;
  b.AddNode("A");
  ExportScene s(b);
  EXPECT_FALSE(s.Context().ConvertMaterial(nullptr, 0));
  // A local Mtl subclass whose class id matches none of the converted classes, so the conversion
  // gives an empty result.
  class OtherMtl : public Mtl {
   public:
    Class_ID ClassID() override { return Class_ID(0x1234, 0); }
    const TCHAR* GetName() override { return "Other"; }
  } other;
  EXPECT_FALSE(s.Context().ConvertMaterial(&other, 0));
  EXPECT_FALSE(s.Context().ConvertStandardMaterial(nullptr, 0));
}

// A standard material whose slots hold `maps`, converted at tick t.
struct SlotScene {
  TempFolder folder;
  SceneBuilder builder;
  // Writes a small bitmap into the temporary folder and returns its native path; calling it again
  // rewrites the same tex.bmp.
  std::string Bitmap() {
    folder.WriteFile("tex.bmp", KT::Testing::SmallBmp());
    return folder.Native("tex.bmp");
  }
};

TEST(ConvertStandardMaterial, OrdinarySlotsTakeTheirChannelWeightAndPlacement) {
  SlotScene f;
  const std::string file = f.Bitmap();
  KT::Host::MapDesc tiled = BitmapMap(file);
  tiled.bitmap->uTiling = 2.0f;
  tiled.bitmap->vTiling = 2.0f;
  auto material = f.builder.AddMaterial("m", "M");
  // Slots 1, 2, 4, 6 and 9 share one tiled bitmap weighted 0.1 × slot, so channel 9 expects 0.9.
  // Tiling 2 gives scale 2 and translation (1 − 2)/2 = −0.5 on both axes.
  for (int slot : {1, 2, 4, 6, 9}) material.Slot(slot, 0.1f * static_cast<float>(slot), tiled);
  f.builder.AddNode("A").Material("m");
  ExportScene s(f.builder);
  KT::CPointer<KT::CMaterial> converted = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  auto* m = dynamic_cast<CStandardMaterial*>(converted.Get());
  ASSERT_NE(m, nullptr);
  for (KT::u32 channel : {1u, 2u, 4u, 6u, 9u}) {
    auto* map = dynamic_cast<KT::CTextureMap*>(m->GetTexture(channel));
    ASSERT_NE(map, nullptr) << channel;
    EXPECT_NE(map->GetImage(), nullptr);
    EXPECT_FLOAT_EQ(m->GetTextureWeight(channel), 0.1f * static_cast<float>(channel));
    EXPECT_EQ(m->GetTexUvScale(channel).x, 2.0f);
    EXPECT_EQ(m->GetTexUvTranslate(channel).x, -0.5f);
    EXPECT_EQ(m->GetTexUvTranslate(channel).y, -0.5f);
    EXPECT_EQ(m->GetTexUvRotate(channel), 0.0f);
  }
  EXPECT_EQ(m->GetTexture(CStandardMaterial::kCube), nullptr)
      << "a reflection map that does not answer the interface stays an ordinary slot";
  EXPECT_EQ(s.Context().textureCache.size(), 1u) << "one file, one image";
}

TEST(ConvertStandardMaterial, SlotsWithoutChannelAreNeverExported) {
  SlotScene f;
  const std::string file = f.Bitmap();
  KT::Host::MapDesc tiled = BitmapMap(file);
  tiled.bitmap->uTiling = 3.0f;
  auto material = f.builder.AddMaterial("m", "M");
  // Slots 0, 3, 5, 7 and 11 have no exported channel: nothing is attached, the tiling of 3 is
  // applied to no channel, and the file is never read.
  for (int slot : {0, 3, 5, 7, 11}) material.Slot(slot, 1.0f, tiled);
  f.builder.AddNode("A").Material("m");
  ExportScene s(f.builder);
  KT::CPointer<KT::CMaterial> converted = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  auto* m = dynamic_cast<CStandardMaterial*>(converted.Get());
  ASSERT_NE(m, nullptr);
  const CStandardMaterial defaults;
  for (KT::u32 channel = 0; channel < CStandardMaterial::kChannelCount; ++channel) {
    EXPECT_EQ(m->GetTexture(channel), nullptr) << channel;
    EXPECT_EQ(m->GetTexUvScale(channel), defaults.GetTexUvScale(channel)) << channel;
  }
  EXPECT_TRUE(s.Context().textureCache.empty()) << "no file was read";
}

TEST(ConvertStandardMaterial, ReflectionAnsweringTheInterfaceBecomesACubeMap) {
  SlotScene f;
  f.builder.AddMaterial("m", "M").Slot(9, 0.4f, ReflectionMap());
  f.builder.AddNode("A").Material("m");
  ExportScene s(f.builder);
  KT::CPointer<KT::CMaterial> converted = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  auto* m = dynamic_cast<CStandardMaterial*>(converted.Get());
  ASSERT_NE(m, nullptr);
  // A reflection map that answers the host interface moves to the cube channel. The reflection
  // channel stays empty, the 0.4 weight follows the map, and its placement stays at the default.
  EXPECT_EQ(m->GetTexture(CStandardMaterial::kReflection), nullptr);
  ASSERT_NE(dynamic_cast<KT::CCubeMap*>(m->GetTexture(CStandardMaterial::kCube)), nullptr);
  EXPECT_FLOAT_EQ(m->GetTextureWeight(CStandardMaterial::kCube), 0.4f);
  const CStandardMaterial defaults;
  EXPECT_EQ(m->GetTexUvScale(CStandardMaterial::kCube), defaults.GetTexUvScale(CStandardMaterial::kCube));
  EXPECT_TRUE(s.Context().textureCache.empty()) << "a cube map has no image";
}

TEST(ConvertStandardMaterial, RefractionWeightIsTheAmountAtTickZero) {
  SlotScene f;
  const std::string file = f.Bitmap();
  f.builder.AddMaterial("m", "M")
      .Slot(10, 0.5f, BitmapMap(file))
      .Key("amount:10", 0, {0.3f})
      .Key("amount:10", 1600, {0.9f});
  f.builder.AddNode("A").Material("m");
  ExportScene s(f.builder);
  // Converted at tick 1600, where amount:10 has reached 0.9, yet the weight expected is the 0.3 of
  // tick 0; slot 10 becomes a refraction map that never loads its bitmap.
  KT::CPointer<KT::CStandardMaterial> m =
      s.Context().ConvertStandardMaterial(dynamic_cast<StdMat*>(s.MaterialOf(0)), 1600);
  ASSERT_TRUE(m);
  auto* refraction = dynamic_cast<KT::CRefractionMap*>(m->GetTexture(CStandardMaterial::kRefraction));
  ASSERT_NE(refraction, nullptr);
  EXPECT_EQ(refraction->RefractionIndex, 0.95f);
  EXPECT_FLOAT_EQ(m->GetTextureWeight(CStandardMaterial::kRefraction), 0.3f);
  EXPECT_TRUE(s.Context().textureCache.empty()) << "the refraction map's file is not read";
}

TEST(ConvertStandardMaterial, NormalBumpWrapsItsNormalMap) {
  SlotScene f;
  const std::string file = f.Bitmap();
  KT::Host::MapDesc bump = NormalBumpMap(file, 2);
  bump.bitmap->vOffset = 0.25f;
  f.builder.AddMaterial("m", "M").Slot(8, 0.7f, bump);
  f.builder.AddMaterial("plain", "P").Slot(8, 0.6f, BitmapMap(file, 2));
  f.builder.AddMaterial("lost", "L").Slot(8, 0.6f, NormalBumpMap(f.folder.Native("lost.bmp")));
  f.builder.AddNode("A").Material("m");
  f.builder.AddNode("B").Material("plain");
  f.builder.AddNode("C").Material("lost");
  ExportScene s(f.builder);
  // Even with this uvChannels table, both maps in the bump slot are expected on UV channel 0.
  s.Context().uvChannels = {-1, 0, 1};

  KT::CPointer<KT::CMaterial> converted = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  auto* m = dynamic_cast<CStandardMaterial*>(converted.Get());
  ASSERT_NE(m, nullptr);
  auto* normalBump = dynamic_cast<KT::CNormalBumpTex*>(m->GetTexture(CStandardMaterial::kBump));
  ASSERT_NE(normalBump, nullptr);
  auto* normalMap = dynamic_cast<KT::CTextureMap*>(normalBump->GetNormalTexture());
  ASSERT_NE(normalMap, nullptr);
  EXPECT_NE(normalMap->GetImage(), nullptr);
  EXPECT_EQ(normalMap->GetUvwChannel(), 0u) << "a bump map always reads UV channel 0";
  EXPECT_EQ(normalBump->GetBumpTexture(), nullptr);
  EXPECT_FLOAT_EQ(m->GetTextureWeight(CStandardMaterial::kBump), 0.7f);
  // A V offset of 0.25 with tiling 1 gives translation +0.25, matching the V sign in
  // ConvertUvTransform.
  EXPECT_EQ(m->GetTexUvTranslate(CStandardMaterial::kBump).y, 0.25f);

  converted = s.Context().ConvertMaterial(s.MaterialOf(1), 0);
  m = dynamic_cast<CStandardMaterial*>(converted.Get());
  ASSERT_NE(m, nullptr);
  auto* plain = dynamic_cast<KT::CTextureMap*>(m->GetTexture(CStandardMaterial::kBump));
  ASSERT_NE(plain, nullptr) << "a plain bitmap in the bump slot is an ordinary slot";
  EXPECT_EQ(plain->GetUvwChannel(), 0u);

  converted = s.Context().ConvertMaterial(s.MaterialOf(2), 0);
  m = dynamic_cast<CStandardMaterial*>(converted.Get());
  ASSERT_NE(m, nullptr);
  // lost.bmp was never written, so the bump channel stays empty and keeps its default weight
  // rather than 0.6.
  EXPECT_EQ(m->GetTexture(CStandardMaterial::kBump), nullptr);
  EXPECT_EQ(m->GetTextureWeight(CStandardMaterial::kBump), CStandardMaterial().GetTextureWeight(8));
}

TEST(ConvertTextureSlot, AFileThatDoesNotLoadLeavesTheChannelEmptyButKeepsThePlacement) {
  SlotScene f;
  KT::Host::MapDesc missing = BitmapMap(f.folder.Native("missing.bmp"));
  missing.bitmap->uOffset = 0.25f;
  f.builder.AddMaterial("m", "M").Slot(1, 0.5f, missing);
  f.builder.AddNode("A").Material("m");
  ExportScene s(f.builder);
  auto* host = dynamic_cast<StdMat*>(s.MaterialOf(0));
  ASSERT_NE(host, nullptr);
  KT::CPointer<KT::CStandardMaterial> m(new CStandardMaterial());
  // The file is missing, so the direct call fails and the channel keeps its default weight rather
  // than 0.5. The placement is still written, though: a U offset of 0.25 gives translation −0.25,
  // with scale 1.
  const KT::Result r = s.Context().ConvertTextureSlot(host, m.Get(), 0, host->GetSubTexmap(1), 1);
  EXPECT_TRUE(KT::Failed(r));
  EXPECT_EQ(m->GetTexture(1), nullptr);
  EXPECT_EQ(m->GetTextureWeight(1), CStandardMaterial().GetTextureWeight(1));
  EXPECT_EQ(m->GetTexUvTranslate(1).x, -0.25f);
  EXPECT_EQ(m->GetTexUvScale(1).x, 1.0f);

  // A map of a class without file leaves the channel empty but places it.
  KT::Host::HostReflectionMap procedural;
  EXPECT_EQ(s.Context().ConvertTextureSlot(host, m.Get(), 0, &procedural, 2), KT::kDone);
  EXPECT_EQ(m->GetTexture(2), nullptr);
  // A null host material gives kErrInvalidArg, as does a slot with no channel.
  EXPECT_EQ(s.Context().ConvertTextureSlot(nullptr, m.Get(), 0, &procedural, 2), KT::kErrInvalidArg);
  EXPECT_EQ(s.Context().ConvertTextureSlot(host, m.Get(), 0, &procedural, 3), KT::kErrInvalidArg)
      << "slot 3 has no channel";
}

}  // namespace
