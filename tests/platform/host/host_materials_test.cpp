/*
 * Tests that materials built from descriptions answer the host material interfaces. The first and
 * last tests read materials from a scene made from the Materials fixture. The middle test builds a
 * HostStdMat directly from a MaterialDesc to check how keyed tracks affect its validity interval.
 */
#include "platform/host/host_materials.h"

#include <gtest/gtest.h>

#include "platform/host/host_fixtures.h"
#include "platform/host/inode.h"

namespace KT::Host {
namespace {

TEST(HostMaterials, StandardMaterialAnswersItsParametersAndSlots) {
  std::unique_ptr<HostScene> scene = HostScene::Create(Testing::Materials("/maps"));
  ASSERT_NE(scene, nullptr);
  // The "Plain" node is assigned the "brick" material, whose display name is "Brick".
  Mtl* mtl = scene->GetINodeByName("Plain")->GetMtl();
  ASSERT_NE(mtl, nullptr);
  ASSERT_EQ(mtl->ClassID(), STANDARD_MTL_CLASS_ID);
  auto* std = static_cast<StdMat*>(mtl);
  EXPECT_STREQ(std->GetName(), "Brick");
  EXPECT_TRUE(std->GetTwoSided());
  // Diffuse is keyed red at 0 and blue at 1600, so at 800 each channel lies halfway: (0.5, 0,
  // 0.5).
  EXPECT_EQ(std->GetDiffuse(800), Color(0.5f, 0, 0.5f));  // keyed: halfway from red to blue
  EXPECT_EQ(std->GetAmbient(0), Color(0.1f, 0.1f, 0.1f));
  EXPECT_FLOAT_EQ(std->GetOpacity(0), 0.75f);
  // amount:1 is keyed 0 at 0 and 1 at 3200, so at 1600 it reads 0.5.
  EXPECT_FLOAT_EQ(std->GetTexmapAmt(1, 1600), 0.5f);  // keyed amount
  EXPECT_FLOAT_EQ(std->GetTexmapAmt(9, 0), 0.4f);
  // With twelve sub-texmaps at indices 0 to 11, index 12 is out of range, and the test expects an
  // amount of 0.
  EXPECT_FLOAT_EQ(std->GetTexmapAmt(12, 0), 0.0f);
  EXPECT_EQ(std->NumSubTexmaps(), 12);
  // No slot 0 was set in the fixture.
  EXPECT_EQ(std->GetSubTexmap(0), nullptr);

  Texmap* diffuse = std->GetSubTexmap(1);
  ASSERT_NE(diffuse, nullptr);
  ASSERT_EQ(diffuse->ClassID(), BITMAP_TEX_CLASS_ID);
  EXPECT_STREQ(static_cast<BitmapTex*>(diffuse)->GetMapName(), "maps\\brick.png");
  EXPECT_EQ(diffuse->GetUVWSource(), 0);
  // The fixture's BitmapMap call passes 2 as the map channel.
  EXPECT_EQ(diffuse->GetMapChannel(), 2);
  auto* uv = static_cast<StdUVGen*>(diffuse->GetTheUVGen());
  ASSERT_NE(uv, nullptr);
  EXPECT_FLOAT_EQ(uv->GetUOffs(0), 0.25f);
  EXPECT_FLOAT_EQ(uv->GetUScl(0), 2.0f);
  EXPECT_FLOAT_EQ(uv->GetVScl(0), 3.0f);
  EXPECT_EQ(diffuse->GetInterface(I_REFLECTION_MAP), nullptr);

  Texmap* bump = std->GetSubTexmap(8);
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(bump->ClassID(), NORMAL_BUMP_CLASS_ID);
  // A normal bump has no UV generator of its own; its bitmap is reached as sub-texmap 0.
  EXPECT_EQ(bump->GetTheUVGen(), nullptr);
  ASSERT_NE(bump->GetSubTexmap(0), nullptr);
  EXPECT_EQ(bump->GetSubTexmap(0)->ClassID(), BITMAP_TEX_CLASS_ID);
  EXPECT_NE(std->GetSubTexmap(9)->GetInterface(I_REFLECTION_MAP), nullptr);
}

TEST(HostMaterials, StandardMaterialReportsWhetherAnyParameterIsAnimated) {
  struct Case {
    const char* name;
    const char* keyed;  // the parameter given keys, or null
    bool emptyTrack;    // a track without keys instead
    bool animated;
  };
  const Case cases[] = {
      {"values only", nullptr, false, false},
      {"an empty track", "diffuse", true, false},
      {"a keyed colour", "diffuse", false, true},
      {"a keyed slot amount", "amount:4", false, true},
      {"a keyed parameter the exporter does not sample", "ior", false, true},
  };
  const Interval forever(TIME_NegInfinity, TIME_PosInfinity);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaterialDesc desc;
    desc.params.values["diffuse"] = {0.2f, 0.3f, 0.4f};
    desc.params.values["opacity"] = {0.5f};
    if (c.keyed != nullptr) {
      KeyList<std::vector<float>>& keys = desc.params.tracks[c.keyed];
      // For the empty-track case the key list is created but left empty, and this case must not
      // count as animated.
      if (!c.emptyTrack) keys = {{0, {0.0f, 0.0f, 0.0f}}, {1600, {1.0f, 1.0f, 1.0f}}};
    }
    HostStdMat mtl(desc);
    // These times fall before, at, between and after the keys.
    for (const TimeValue t : {-160, 0, 800, 4800}) {
      // An animated material is valid only at t; otherwise it is valid forever.
      EXPECT_EQ(mtl.Validity(t), c.animated ? Interval(t, t) : forever) << t;
    }
  }
}

TEST(HostMaterials, MultiKeepsItsEmptySlotAndBlendItsMask) {
  std::unique_ptr<HostScene> scene = HostScene::Create(Testing::Materials("/maps"));
  Mtl* multi = scene->GetINodeByName("Wall")->GetMtl();
  ASSERT_EQ(multi->ClassID(), MULTI_MTL_CLASS_ID);
  ASSERT_EQ(multi->NumSubMtls(), 3);
  EXPECT_STREQ(multi->GetSubMtl(0)->GetName(), "Brick");
  // The "" sub keeps its slot as a null entry, so index 2 still names "Plain".
  EXPECT_EQ(multi->GetSubMtl(1), nullptr);
  EXPECT_STREQ(multi->GetSubMtl(2)->GetName(), "Plain");
  EXPECT_EQ(multi->GetSubMtl(0), scene->GetINodeByName("Plain")->GetMtl());  // shared
  EXPECT_EQ(multi->NumSubTexmaps(), 0);

  Mtl* blend = scene->GetINodeByName("Floor")->GetMtl();
  ASSERT_EQ(blend->ClassID(), BLEND_MTL_CLASS_ID);
  EXPECT_EQ(blend->NumSubMtls(), 2);
  // Blend's second sub is the very same multi object, not a copy.
  EXPECT_EQ(blend->GetSubMtl(1), multi);
  ASSERT_NE(blend->GetSubTexmap(0), nullptr);
  EXPECT_STREQ(static_cast<BitmapTex*>(blend->GetSubTexmap(0))->GetMapName(), "mask.png");
  EXPECT_EQ(scene->GetINodeByName("Bare")->GetMtl(), nullptr);
}

}  // namespace
}  // namespace KT::Host
