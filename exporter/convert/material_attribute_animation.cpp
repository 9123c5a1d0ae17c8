// The sampled animation of a converted standard material.
#include <new>

#include "exporter/convert/key_sampling.h"
#include "exporter/convert/material_conversion.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "platform/host/interface.h"
#include "platform/host/mtl.h"
#include "render/materials/material_attribute_control.h"
#include "render/materials/standard_material.h"

namespace {

// The channels whose weight follows the slot of the same number; the
// others (ambient, shininess, displacement, diffuse blend and cube) are
// always weighted 1.
constexpr int kAnimatedChannels[] = {1, 2, 4, 6, 8, 9, 10};

}  // namespace

void CMaxDrn::BuildMaterialAttributeControl(StdMat* mtl, KT::CStandardMaterial* material) {
  if (mtl == nullptr || material == nullptr) return;
  const Interval range = ip != nullptr ? ip->GetAnimRange() : Interval();
  const int ticksPerFrame = GetTicksPerFrame();
  // A light, a self and a texture key per sample.
  if (!AdmitSampling({RangeGrid(range.Start(), range.End())}, 3, ticksPerFrame)) return;

  KT::CPointer<KT::CMaterialAttributeControl> control(new (std::nothrow) KT::CMaterialAttributeControl());
  if (!control) return;
  material->AddControl(control.Get());
  control->SetName(ToWide(mtl->GetName() != nullptr ? mtl->GetName() : ""));
  control->SetFrequency(1.0f);

  // The parameters are read where the host reports them animated: at a
  // sample outside the ticks over which the last values read hold. A
  // material without animation is read once; its keys are those the
  // samples would give.
  struct Values {
    KT::CVector3<float> ambient, diffuse, specular;
    float shininess = 0.0f, shininessStrength = 0.0f, selfIllumination = 0.0f;
    float opacity = 0.0f, opacityFalloff = 0.0f;
    KT::CMaterialDataControl::Weights weights{};
  } v;
  Interval held;  // empty: nothing read yet
  for (const TimeValue t : SampleTicks(range.Start(), range.End(), sampleRate, ticksPerFrame)) {
    if (!held.InInterval(t)) {
      v.ambient = ToVector(mtl->GetAmbient(t));
      v.diffuse = ToVector(mtl->GetDiffuse(t));
      v.specular = ToVector(mtl->GetSpecular(t));
      v.shininess = mtl->GetShininess(t);
      v.shininessStrength = mtl->GetShinStr(t);
      v.selfIllumination = mtl->GetSelfIllum(t);
      v.opacity = mtl->GetOpacity(t);
      v.opacityFalloff = mtl->GetOpacFalloff(t);
      v.weights.fill(1.0f);
      for (const int channel : kAnimatedChannels) v.weights[static_cast<std::size_t>(channel)] = mtl->GetTexmapAmt(channel, t);
      held = mtl->Validity(t);
    }
    const KT::i32 time = KeyTimeFromTicks(t, range.Start(), ticksPerFrame);
    control->SetLightKey(time, kSampledKeyFramesPerSecond, v.ambient, v.diffuse, v.specular, v.shininess,
                         v.shininessStrength, v.selfIllumination, KT::TT_LINEAR, kSampledKeyStrength);
    control->SetSelfKey(time, kSampledKeyFramesPerSecond, v.opacity, v.opacityFalloff, 0.0f, KT::TT_LINEAR,
                        kSampledKeyStrength);
    control->SetTextureKey(time, kSampledKeyFramesPerSecond, v.weights, KT::TT_LINEAR, kSampledKeyStrength);
  }
}
