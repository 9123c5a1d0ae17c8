// KT::CSpotLight: a light that shines from one point into a cone (light
// type 3): full strength inside the inner angle Theta, fading out to the
// outer angle Phi at the rate Falloff, within Range.
//
// Record, after the KT::CLight level (little-endian): version pair 2.00;
// Location, Direction (3 x f32 each); Range, Falloff, Attenuation0,
// Attenuation1, Attenuation2, Theta, Phi (f32). WorldLocation and
// WorldDirection are derived every frame and never stored. The record
// operations and the member description come from the field list
// (render/lights/light_level.h).
#pragma once

#include "objectmodel/math_functions.h"
#include "render/lights/light_level.h"

namespace KT {

class CSpotLight : public CLocalLight<CSpotLight> {
  KT_DECLARE_CLASS(CSpotLight)

 public:
  // Location at the origin, Direction (0, 0, -1) (the world fields alike),
  // Range kUnlimitedLightRange, Falloff 0, attenuation (1, 0, 0), Theta 0,
  // Phi pi / 2.
  CSpotLight() = default;
  // Every field, the world fields included.
  CSpotLight(const CSpotLight& other) = default;

  const CVector3<float>& GetDirection() const { return direction_; }
  void SetDirection(const CVector3<float>& direction) {
    direction_ = direction;
    SetModified();
  }
  const CVector3<float>& GetWorldDirection() const { return worldDirection_; }
  f32 GetFalloff() const { return falloff_; }
  void SetFalloff(f32 falloff) {
    falloff_ = falloff;
    SetModified();
  }
  // Inner and outer cone angles, radians.
  f32 GetTheta() const { return theta_; }
  void SetTheta(f32 theta) {
    theta_ = theta;
    SetModified();
  }
  f32 GetPhi() const { return phi_; }
  void SetPhi(f32 phi) {
    phi_ = phi;
    SetModified();
  }

  u32 GetLightType() const override { return kSpot; }

  // "CSpotLight Member": Location, WorldLocation, Direction, WorldDirection,
  // Range, Falloff, Attenuation0..2, Theta, Phi.
  template <typename Walker, typename Self>
  static void Fields(Walker& w, Self& light) {
    w.Block(u"Location", light.location_);
    w.Computed(u"WorldLocation", light.worldLocation_);
    w.Block(u"Direction", light.direction_);
    w.Computed(u"WorldDirection", light.worldDirection_);
    w.Float(u"Range", light.range_);
    w.Float(u"Falloff", light.falloff_);
    w.Float(u"Attenuation0", light.attenuation_[0]);
    w.Float(u"Attenuation1", light.attenuation_[1]);
    w.Float(u"Attenuation2", light.attenuation_[2]);
    w.Float(u"Theta", light.theta_);
    w.Float(u"Phi", light.phi_);
  }

  // The scene object's update (a failure is returned unchanged and nothing
  // else happens), then WorldLocation = Location transformed as a point by
  // WorldMatrix and WorldDirection = WorldDirectionOf(Direction,
  // WorldMatrix). kOk.
  Result Update(i32 time) override;

  Result CreateInstance(CPointer<CBase>& out) const override;
  u32 GetMemorySize() const override;

 private:
  CVector3<float> direction_{0.0f, 0.0f, -1.0f};
  CVector3<float> worldDirection_{0.0f, 0.0f, -1.0f};
  f32 falloff_ = 0.0f;
  f32 theta_ = 0.0f;
  f32 phi_ = kHalfPi;
};

}  // namespace KT
