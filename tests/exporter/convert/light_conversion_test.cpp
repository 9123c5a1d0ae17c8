/*
 * Checks how the light pass turns host light nodes into converted lights and their controllers.
 * Each test builds a host scene, wraps it in a Converted3 context whose node tree is already
 * built, and calls CreateLights. It then finds the converted node by name and inspects its light
 * children and their controls. The cases cover each host light type, spot cone angles, pivot
 * offsets, sampled range keys, unknown types, nodes taken out of the tree and null inputs, along
 * with how far each path moves the context's progress counter.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "exporter/plugin/max_drn.h"
#include "platform/host/scene_builder.h"
#include "tests/exporter/convert/converted_objects.h"
#include "render/lights/directional_light.h"
#include "render/lights/light_control.h"
#include "render/lights/point_light.h"
#include "render/lights/point_light_control.h"
#include "render/lights/spot_light.h"
#include "render/lights/spot_light_control.h"

namespace {

using KT::Host::HostScene;
using KT::Host::SceneBuilder;

// Ticks per frame for every Converted3 scene; sampling frames 0 to 10 every 5 frames keys lights
// at ticks 0, 800 and 1600, which the tests expect as key times 0, 166 and 333 (tick ÷ 4.8,
// truncated).
constexpr int kLightConversionTicks = 160;

std::vector<KT::CLight*> LightsOf(KT::CNode* node) { return ChildrenOf<KT::CLight>(node); }

template <typename Track>
std::vector<KT::i32> LightConversionTimes(const Track& track) {
  std::vector<KT::i32> out;
  for (const auto& key : track.Keys()) out.push_back(key.Time);
  return out;
}

// A context over `b`'s scene (frames 0 to 10, sampled every 5 frames) with
// its nodes converted.
struct Converted3 {
  // Members are built in declaration order: `active` needs *scene, so `scene` must be declared
  // first, and the destructor drops the context before the scene it points into. sampleRate is set
  // after BuildNodes, so it only affects later passes such as CreateLights.
  explicit Converted3(SceneBuilder& b) : scene(b.TicksPerFrame(kLightConversionTicks).Range(0, 10 * kLightConversionTicks).Make()), active(*scene) {
    context = std::make_unique<CMaxDrn>(scene.get(), scene.get(), false);
    context->BuildNodes(0);
    context->sampleRate = 5;
  }
  std::unique_ptr<HostScene> scene;
  KT::Host::ActiveHostScene active;
  std::unique_ptr<CMaxDrn> context;
};

TEST(LightConversion, EachHostTypeGivesItsLightIdAndControllers) {
  // Per host light type: the node's expected custom id, the expected light class, and whether
  // point or spot controllers must also appear; types 1 and 3 both give spot lights, 2 and 4 both
  // directional.
  const struct {
    int type;
    KT::u32 customId;
    const KT::ClassRecord* lightClass;
    bool point;
    bool spot;
  } rows[] = {
      {0, 0x8000100, &KT::CPointLight::StaticClassRecord(), true, false},
      {1, 0x8000200, &KT::CSpotLight::StaticClassRecord(), false, true},
      {2, 0x8000300, &KT::CDirectionalLight::StaticClassRecord(), false, false},
      {3, 0x8000200, &KT::CSpotLight::StaticClassRecord(), false, true},
      {4, 0x8000300, &KT::CDirectionalLight::StaticClassRecord(), false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    SceneBuilder b;
    // A green of 2.0 lies above 1, so reading it back unchanged shows the colour is neither
    // clamped nor scaled; attenEnd becomes a point light's range.
    b.AddNode("Lamp").Light(row.type).Param("color", {0.5f, 2.0f, 0.25f}).Param("attenEnd", {300.0f});
    Converted3 c(b);
    c.context->CreateLights();
    KT::CNode* node = Converted(*c.context, u"Lamp");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetCustomId(), row.customId);
    const std::vector<KT::CLight*> lights = LightsOf(node);
    ASSERT_EQ(lights.size(), 1u);
    KT::CLight* light = lights[0];
    EXPECT_EQ(&light->GetClassRecord(), row.lightClass);
    EXPECT_EQ(light->GetRgb().r, 0.5f);
    EXPECT_EQ(light->GetRgb().g, 2.0f) << "the colour is not scaled";
    EXPECT_EQ(light->GetRgb().b, 0.25f);
    EXPECT_EQ(light->GetMultiplier(), 1.0f);

    auto* color = ControlOf<KT::CLightControl>(light);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->GetFrequency(), 1.0f);
    EXPECT_EQ(LightConversionTimes(color->GetColorKeys()), (std::vector<KT::i32>{0, 166, 333}));
    EXPECT_EQ(color->GetColorKeys()[1].Color.y, 2.0f);
    EXPECT_EQ(ControlOf<KT::CPointLightControl>(light) != nullptr, row.point);
    EXPECT_EQ(ControlOf<KT::CSpotLightControl>(light) != nullptr, row.spot);

    auto* keyframes = ControlOf<KT::CKeyframeControl>(light);
    ASSERT_NE(keyframes, nullptr) << "the light gets its rest transform controller";
    ASSERT_EQ(keyframes->GetRtsKeys().size(), 1u);
    // The one rest key must equal the light's basis, so the transform controller and the static
    // basis agree.
    EXPECT_EQ(keyframes->GetRtsKeys()[0].Value, light->GetBasis());

    if (auto* point = dynamic_cast<KT::CPointLight*>(light)) {
      EXPECT_EQ(point->GetRange(), 300.0f);
      EXPECT_EQ(point->GetLocation(), (KT::CVector3<float>{0.0f, 0.0f, 0.0f}));
    }
    if (auto* directional = dynamic_cast<KT::CDirectionalLight*>(light)) {
      EXPECT_EQ(directional->GetDirection(), (KT::CVector3<float>{0.0f, 0.0f, -1.0f}));
    }
  }
}

// The expected hotspot of 43° and falloff of 45° are full cones in radians and are not halved:
// 43·π/180 ≈ 0.7505 for theta, 45·π/180 ≈ 0.7854 for phi.
TEST(LightConversion, FreeSpotAnglesAreFullConesInRadians) {
  SceneBuilder b;
  b.AddNode("Spot").Light(3).Param("hotspot", {43.0f}).Param("falloff", {45.0f}).Param("attenEnd", {80.0f});
  Converted3 c(b);
  c.context->CreateLights();
  const std::vector<KT::CLight*> lights = LightsOf(Converted(*c.context, u"Spot"));
  ASSERT_EQ(lights.size(), 1u);
  auto* spot = dynamic_cast<KT::CSpotLight*>(lights[0]);
  ASSERT_NE(spot, nullptr);
  EXPECT_NEAR(spot->GetTheta(), 0.7505f, 5e-5f);
  EXPECT_NEAR(spot->GetPhi(), 0.7854f, 5e-5f);
  EXPECT_EQ(spot->GetFalloff(), 1.0f);
  EXPECT_EQ(spot->GetRange(), 80.0f);
  EXPECT_EQ(spot->GetDirection(), (KT::CVector3<float>{0.0f, 0.0f, -1.0f}));
  auto* control = ControlOf<KT::CSpotLightControl>(spot);
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->GetKeys().Size(), 3u);
  for (const auto& key : control->GetKeys().Keys()) {
    EXPECT_EQ(key.FalloffPhiTheta.x, 1.0f);
    EXPECT_EQ(key.FalloffPhiTheta.y, spot->GetPhi());
    EXPECT_EQ(key.FalloffPhiTheta.z, spot->GetTheta());
    EXPECT_EQ(key.Range, 80.0f);
  }
}

// Offset moves the pivot, not the node, so (4, 5, 6) lands in the light's own basis while the node
// keeps the identity.
TEST(LightConversion, MovedPivotGivesTheLightAnOffsetBasis) {
  SceneBuilder b;
  b.AddNode("Lamp").Light(0).Offset(Point3(4.0f, 5.0f, 6.0f));
  Converted3 c(b);
  c.context->CreateLights();
  KT::CNode* node = Converted(*c.context, u"Lamp");
  EXPECT_EQ(node->GetBasis(), KT::kIdentityTransform) << "the node itself did not move";
  const std::vector<KT::CLight*> lights = LightsOf(node);
  ASSERT_EQ(lights.size(), 1u);
  const KT::CRtsTransform& basis = lights[0]->GetBasis();
  EXPECT_NEAR(basis.Translate.x, 4.0f, 1e-5f);
  EXPECT_NEAR(basis.Translate.y, 5.0f, 1e-5f);
  EXPECT_NEAR(basis.Translate.z, 6.0f, 1e-5f);
}

// attenEnd keyed at 100 for tick 0 and 200 for tick 1600 gives 150 at tick 800. Unanimated, every
// sample keeps 100, so range keys are written per sample either way.
TEST(LightConversion, OmniKeysOneRangePerSampleAnimatedOrNot) {
  for (bool animated : {true, false}) {
    SCOPED_TRACE(animated);
    SceneBuilder b;
    KT::Host::NodeBuilder lamp = b.AddNode("Lamp").Light(0).Param("attenEnd", {100.0f});
    if (animated) lamp.ParamKey("attenEnd", 0, {100.0f}).ParamKey("attenEnd", 10 * kLightConversionTicks, {200.0f});
    Converted3 c(b);
    c.context->CreateLights();
    const std::vector<KT::CLight*> lights = LightsOf(Converted(*c.context, u"Lamp"));
    ASSERT_EQ(lights.size(), 1u);
    auto* control = ControlOf<KT::CPointLightControl>(lights[0]);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetFrequency(), 1.0f);
    EXPECT_EQ(LightConversionTimes(control->GetRangeKeys()), (std::vector<KT::i32>{0, 166, 333}));
    std::vector<float> ranges;
    for (const auto& key : control->GetRangeKeys().Keys()) ranges.push_back(key.Range);
    const std::vector<float> want =
        animated ? std::vector<float>{100.0f, 150.0f, 200.0f} : std::vector<float>{100.0f, 100.0f, 100.0f};
    EXPECT_EQ(ranges, want);
  }
}

// Types 5 and -1 fall outside the handled five. No light is attached and no id is written, yet
// progress still grows by 22 and "Build Light: Odd" is logged, the same total a built light adds.
TEST(LightConversion, OtherTypesBuildNothingAfterTheirProgressStep) {
  for (int type : {5, -1}) {
    SCOPED_TRACE(type);
    SceneBuilder b;
    b.AddNode("Odd").Light(type);
    Converted3 c(b);
    KT::CNode* node = Converted(*c.context, u"Odd");
    const KT::u32 before = node->GetCustomId();
    const int progress = c.context->progress;
    c.context->CreateLights();
    EXPECT_TRUE(LightsOf(node).empty());
    EXPECT_EQ(node->GetCustomId(), before) << "no custom id is written";
    EXPECT_EQ(c.context->progress, progress + 22);
    EXPECT_EQ(c.scene->ProgressLog().back().text, "Build Light: Odd");
  }
}

TEST(LightConversion, OnlyConvertedLightNodesGetLights) {
  SceneBuilder b;
  b.AddNode("Lamp").Light(0);
  b.AddNode("Gone").Light(0);
  b.AddNode("Box").Mesh(KT::Host::MeshDesc{});
  Converted3 c(b);
  // "Gone" leaves the converted tree.
  KT::CPointer<KT::CNode> gone(Converted(*c.context, u"Gone"));
  // `gone` still holds the node after it leaves root, so its lights can be checked later. Only
  // nodes under root are walked, so progress grows by 20 for the pass plus 2 for Lamp alone.
  c.context->root->RemoveChild(gone.Get());
  const int progress = c.context->progress;
  c.context->CreateLights();
  EXPECT_EQ(c.context->progress, progress + 20 + 2) << "one light was built";
  std::vector<KT::CBase*> lights;
  // Collects every CLight below root, not just direct children, to show the one light built hangs
  // from Lamp.
  c.context->root->Collect(lights, nullptr, &KT::CLight::StaticClassRecord(), true, false);
  ASSERT_EQ(lights.size(), 1u);
  EXPECT_EQ(static_cast<KT::CLight*>(lights[0])->GetParent(), Converted(*c.context, u"Lamp"));
  EXPECT_TRUE(LightsOf(gone.Get()).empty());
  EXPECT_TRUE(LightsOf(Converted(*c.context, u"Box")).empty());
}

// Without BuildNodes there is no root, and CreateLights adds its 20 while building nothing. Later,
// BuildLight with a null converted node or a null host node attaches no light.
TEST(LightConversion, NothingWithoutRootOrForNullArguments) {
  SceneBuilder b;
  b.AddNode("Lamp").Light(0);
  std::unique_ptr<HostScene> scene = b.Make();
  KT::Host::ActiveHostScene active(*scene);
  CMaxDrn context(scene.get(), scene.get(), false);
  context.CreateLights();
  EXPECT_FALSE(context.root);
  EXPECT_EQ(context.progress, 20);
  context.BuildNodes(0);
  context.BuildLight(nullptr, scene->NodeAt(0), 0);
  context.BuildLight(Converted(context, u"Lamp"), nullptr, 0);
  EXPECT_TRUE(LightsOf(Converted(context, u"Lamp")).empty());
  EXPECT_EQ(context.progress, 25);
}

}  // namespace
