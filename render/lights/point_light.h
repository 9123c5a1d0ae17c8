// KT::CPointLight: a light that shines in every direction from one point
// (light type 2), with a range and three attenuation factors.
//
// Record, after the KT::CLight level (little-endian): version pair 2.00;
// Location (3 x f32); Range, Attenuation0, Attenuation1, Attenuation2
// (f32). A level stored below 2.00 holds Location only. WorldLocation is
// derived every frame and never stored. The record operations and the
// member description come from the field list (render/lights/light_level.h).
#pragma once

#include "render/lights/light_level.h"

namespace KT {

class CPointLight : public CLocalLight<CPointLight> {
  KT_DECLARE_CLASS(CPointLight)

 public:
  // Version gate of the record.
  static constexpr u32 kVersionRange = 200;  // range and attenuations stored from here on

  // Location and WorldLocation at the origin, Range kUnlimitedLightRange,
  // attenuation (1, 0, 0).
  CPointLight() = default;
  // Every field, the world location included.
  CPointLight(const CPointLight& other) = default;

  u32 GetLightType() const override { return kPoint; }

  // The scene object's update (a failure is returned unchanged and nothing
  // else happens), then WorldLocation = Location transformed as a point by
  // WorldMatrix. kOk.
  Result Update(i32 time) override;

  Result CreateInstance(CPointer<CBase>& out) const override;
  u32 GetMemorySize() const override;

  // "CPointLight Member": Location, WorldLocation, Range, Attenuation0..2.
  template <typename Walker, typename Self>
  static void Fields(Walker& w, Self& light) {
    w.Block(u"Location", light.location_);
    w.Computed(u"WorldLocation", light.worldLocation_);
    // Records below 2.00 end after the location.
    if (StoredSince(w, kVersionRange)) {
      w.Float(u"Range", light.range_);
      w.Float(u"Attenuation0", light.attenuation_[0]);
      w.Float(u"Attenuation1", light.attenuation_[1]);
      w.Float(u"Attenuation2", light.attenuation_[2]);
    }
  }
};

}  // namespace KT
