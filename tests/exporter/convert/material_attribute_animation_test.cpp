/*
 * Checks the attribute controller attached to a converted material: it holds one light, one self
 * and one texture key per sample, carrying the host material's colours, factors and slot amounts
 * at that tick. Tests convert through an ExportScene fixture and find the controller by walking
 * the material's control chain. A stub host material records the ticks it is read at, which shows
 * that parameters are read only where the host reports a change while keys are still written for
 * every sample.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/materials/material_attribute_control.h"
#include "render/materials/standard_material.h"
#include "tests/exporter/convert/export_fixture.h"

namespace {

using KT::CMaterialAttributeControl;
using KT::Host::SceneBuilder;
using KT::Testing::ExportScene;

// Walks the chain from GetFirstControl through GetChainNext and returns the first attribute
// controller, or null if the chain has none.
CMaterialAttributeControl* AttributeControl(KT::CDorun* material) {
  for (KT::CDorun* c = material->GetFirstControl(); c != nullptr; c = c->GetChainNext())
    if (auto* control = dynamic_cast<CMaterialAttributeControl*>(c)) return control;
  return nullptr;
}

template <typename Track>
std::vector<KT::i32> MaterialAttributeAnimationTimes(const Track& track) {
  std::vector<KT::i32> out;
  for (KT::u32 i = 0; i < track.Size(); ++i) out.push_back(track[i].Time);
  return out;
}

TEST(BuildMaterialAttributeControl, OneKeyPerSampleOnEachTrack) {
  SceneBuilder b;
  b.Range(0, 100 * 160);
  b.AddMaterial("m", "Glow")
      .Key("diffuse", 0, {0.0f, 0.0f, 0.0f})
      .Key("diffuse", 100 * 160, {1.0f, 0.5f, 0.25f})
      .Key("opacity", 0, {1.0f})
      .Key("opacity", 100 * 160, {0.0f})
      .Set("opacFalloff", {0.3f})
      .Set("shininess", {0.6f})
      .Slot(1, 0.8f, KT::Host::BitmapMap("none.bmp"))
      .Slot(9, 0.4f, KT::Host::ReflectionMap())
      .Key("amount:4", 0, {0.0f})
      .Key("amount:4", 100 * 160, {1.0f});
  b.AddNode("A").Material("m");
  ExportScene s(b);
  // With 160 ticks per frame, ticks 0 to 16000 sampled every 10 frames give 11 samples 1600 ticks
  // apart. Expected times are tick ÷ 4.8, truncated, so 1600 → 333 and 16000 → 3333.
  s.Context().sampleRate = 10;
  KT::CPointer<KT::CMaterial> material = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  ASSERT_TRUE(material);
  CMaterialAttributeControl* control = AttributeControl(material.Get());
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetName(), u"Glow");
  EXPECT_EQ(control->GetFrequency(), 1.0f);

  const std::vector<KT::i32> expected = {0, 333, 666, 1000, 1333, 1666, 2000, 2333, 2666, 3000, 3333};
  EXPECT_EQ(MaterialAttributeAnimationTimes(control->GetLightKeys()), expected);
  EXPECT_EQ(MaterialAttributeAnimationTimes(control->GetSelfKeys()), expected);
  EXPECT_EQ(MaterialAttributeAnimationTimes(control->GetTextureKeys()), expected);

  const auto& light = control->GetLightKeys()[5];  // frame 50
  // Halfway between diffuse (0, 0, 0) and (1, 0.5, 0.25), x is 0.5 and z is 0.125, while the
  // unanimated shininess stays 0.6.
  EXPECT_FLOAT_EQ(light.Diffuse.x, 0.5f);
  EXPECT_FLOAT_EQ(light.Diffuse.z, 0.125f);
  EXPECT_FLOAT_EQ(light.Shininess, 0.6f);
  EXPECT_EQ(light.TransitionType, KT::TT_LINEAR);
  EXPECT_EQ(light.TransitionStrength, 50.0f);
  // Key 10 is frame 100, where opacity has reached its last key of 0.
  const auto& self = control->GetSelfKeys()[10];
  EXPECT_FLOAT_EQ(self.Opacity, 0.0f);
  EXPECT_FLOAT_EQ(self.Opfall, 0.3f);
  EXPECT_EQ(self.SoftThresh, 0.0f);

  // Each weight sits at its slot index: 0.8 and 0.4 as set, and 0.5 from amount:4 halfway up its 0
  // → 1 ramp. Slots 0, 3, 5, 7 and 11 have no exported channel and weigh 1.0.
  const auto& texture = control->GetTextureKeys()[5];
  EXPECT_FLOAT_EQ(texture.Weights[1], 0.8f);
  EXPECT_FLOAT_EQ(texture.Weights[4], 0.5f);
  EXPECT_FLOAT_EQ(texture.Weights[9], 0.4f);
  for (int channel : {0, 3, 5, 7, 11}) {
    EXPECT_EQ(texture.Weights[static_cast<std::size_t>(channel)], 1.0f) << channel;
  }
  auto* standard = dynamic_cast<KT::CStandardMaterial*>(material.Get());
  ASSERT_NE(standard, nullptr);
  EXPECT_NE(standard->GetTexture(KT::CStandardMaterial::kCube), nullptr)
      << "channel 11 weighs 1.0 even under a cube map";
}

TEST(BuildMaterialAttributeControl, AnUnanimatedMaterialStillGetsEqualKeys) {
  SceneBuilder b;
  // Ticks 160 to 640 give four one-frame samples, measured from the range start, so tick 160
  // becomes time 0 and tick 640 becomes 100.
  b.Range(160, 4 * 160);
  b.AddMaterial("m", "Still").Set("diffuse", {0.2f, 0.3f, 0.4f});
  b.AddNode("A").Material("m");
  ExportScene s(b);
  KT::CPointer<KT::CMaterial> material = s.Context().ConvertMaterial(s.MaterialOf(0), 0);
  CMaterialAttributeControl* control = AttributeControl(material.Get());
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(MaterialAttributeAnimationTimes(control->GetLightKeys()), (std::vector<KT::i32>{0, 33, 66, 100})) << "measured from the range start";
  for (KT::u32 i = 0; i < control->GetLightKeys().Size(); ++i) {
    EXPECT_EQ(control->GetLightKeys()[i].Diffuse, (KT::CMaterialDataControl::Vec3{0.2f, 0.3f, 0.4f}));
  }
  EXPECT_EQ(control->GetSelfKeys().Size(), 4u);
  EXPECT_EQ(control->GetTextureKeys().Size(), 4u);
}

// A standard material whose every parameter steps from one value to
// another at tick 800, reporting that step as its validity (or, as a host
// that cannot tell, the instant asked about); it notes the ticks it is read
// at.
class SteppedMaterial : public StdMat {
 public:
  explicit SteppedMaterial(bool reportsValidity) : reportsValidity_(reportsValidity) {}
  // Ticks at which GetDiffuse was called, in call order; only diffuse reads are recorded.
  std::vector<TimeValue> readAt;

  const TCHAR* GetName() override { return "Stepped"; }
  BOOL GetTwoSided() override { return FALSE; }
  Color GetAmbient(TimeValue t) override { return Color(Value(t), 0.0f, 0.0f); }
  Color GetDiffuse(TimeValue t) override {
    readAt.push_back(t);
    return Color(0.0f, Value(t), 0.0f);
  }
  Color GetSpecular(TimeValue t) override { return Color(0.0f, 0.0f, Value(t)); }
  Color GetFilter(TimeValue) override { return Color(); }
  float GetShininess(TimeValue t) override { return Value(t); }
  float GetShinStr(TimeValue t) override { return Value(t); }
  float GetSelfIllum(TimeValue t) override { return Value(t); }
  float GetOpacity(TimeValue t) override { return Value(t); }
  float GetOpacFalloff(TimeValue t) override { return Value(t); }
  float GetWireSize(TimeValue) override { return 1.0f; }
  float GetIOR(TimeValue) override { return 1.5f; }
  float GetTexmapAmt(int, TimeValue t) override { return Value(t); }
  // With validity, a read before tick 800 stays valid through 799 and a read at or after 800 stays
  // valid to the end; without it, the interval covers only t.
  Interval Validity(TimeValue t) override {
    if (!reportsValidity_) return Interval(t, t);
    return t < 800 ? Interval(TIME_NegInfinity, 799) : Interval(800, TIME_PosInfinity);
  }

 private:
  static float Value(TimeValue t) { return t < 800 ? 0.25f : 0.75f; }
  bool reportsValidity_;
};

TEST(BuildMaterialAttributeControl, ReadsTheParametersOnlyWhereTheHostReportsAChange) {
  struct Case {
    const char* name;
    bool reportsValidity;
    std::vector<TimeValue> readAt;
  };
  // With validity, the reader reads at 0, learns nothing changes before 800, and reads once more
  // at 800, which holds to the end. Without it, every sample tick from 0 to 1600 in steps of 160
  // is read.
  const Case cases[] = {
      {"validity reported", true, {0, 800}},
      {"no validity", false, {0, 160, 320, 480, 640, 800, 960, 1120, 1280, 1440, 1600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneBuilder b;
    b.Range(0, 10 * 160);
    b.AddMaterial("m", "M");
    b.AddNode("A").Material("m");
    ExportScene s(b);
    SteppedMaterial mtl(c.reportsValidity);
    KT::CPointer<KT::CStandardMaterial> material(new KT::CStandardMaterial());
    s.Context().BuildMaterialAttributeControl(&mtl, material.Get());
    EXPECT_EQ(mtl.readAt, c.readAt);
    CMaterialAttributeControl* control = AttributeControl(material.Get());
    ASSERT_NE(control, nullptr);
    // Keys of the eleven samples, whatever was read: the step at frame 5.
    ASSERT_EQ(control->GetLightKeys().Size(), 11u);
    ASSERT_EQ(control->GetSelfKeys().Size(), 11u);
    ASSERT_EQ(control->GetTextureKeys().Size(), 11u);
    // Samples 0 to 4 (ticks 0 to 640) fall before the step and take 0.25. Weights[0] stays 1.0
    // even though GetTexmapAmt returns the step value, because slot 0 has no channel.
    for (KT::u32 i = 0; i < 11; ++i) {
      const float v = i < 5 ? 0.25f : 0.75f;
      SCOPED_TRACE(i);
      EXPECT_EQ(control->GetLightKeys()[i].Diffuse, (KT::CMaterialDataControl::Vec3{0.0f, v, 0.0f}));
      EXPECT_EQ(control->GetLightKeys()[i].Shininess, v);
      EXPECT_EQ(control->GetSelfKeys()[i].Opacity, v);
      EXPECT_EQ(control->GetTextureKeys()[i].Weights[4], v);
      EXPECT_EQ(control->GetTextureKeys()[i].Weights[0], 1.0f);
    }
  }
}

// A null host material leaves the target with no controller at all; with a null target, the call
// only has to return.
TEST(BuildMaterialAttributeControl, NullArgumentsDoNothing) {
  SceneBuilder b;
  b.AddMaterial("m", "M");
  b.AddNode("A").Material("m");
  ExportScene s(b);
  KT::CPointer<KT::CStandardMaterial> material(new KT::CStandardMaterial());
  s.Context().BuildMaterialAttributeControl(nullptr, material.Get());
  EXPECT_EQ(material->GetFirstControl(), nullptr);
  s.Context().BuildMaterialAttributeControl(dynamic_cast<StdMat*>(s.MaterialOf(0)), nullptr);
}

}  // namespace
