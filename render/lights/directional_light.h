// KT::CDirectionalLight: a light that shines along one direction from
// infinitely far away (light type 1).
//
// Record, after the KT::CLight level (little-endian): version pair 2.00;
// Direction (3 x f32). WorldDirection is derived every frame and never
// stored. The record operations and the member description come from the
// field list (render/lights/light_level.h).
#pragma once

#include "render/lights/light_level.h"

namespace KT {

class CDirectionalLight : public CLightLevel<CDirectionalLight> {
  KT_DECLARE_CLASS(CDirectionalLight)

 public:
  // Direction and WorldDirection (0, 0, -1).
  CDirectionalLight() = default;
  // Every field, the world direction included.
  CDirectionalLight(const CDirectionalLight& other) = default;

  const CVector3<float>& GetDirection() const { return direction_; }
  void SetDirection(const CVector3<float>& direction) {
    direction_ = direction;
    SetModified();
  }
  const CVector3<float>& GetWorldDirection() const { return worldDirection_; }

  u32 GetLightType() const override { return kDirectional; }

  // The scene object's update (attached controllers evaluate and apply; a
  // failure is returned unchanged and nothing else happens), then
  // WorldDirection = WorldDirectionOf(Direction, WorldMatrix). kOk.
  Result Update(i32 time) override;

  Result CreateInstance(CPointer<CBase>& out) const override;
  u32 GetMemorySize() const override;

  // "CDirectionalLight Member": Direction, WorldDirection.
  template <typename Walker, typename Self>
  static void Fields(Walker& w, Self& light) {
    w.Block(u"Direction", light.direction_);
    w.Computed(u"WorldDirection", light.worldDirection_);
  }

 private:
  CVector3<float> direction_{0.0f, 0.0f, -1.0f};
  CVector3<float> worldDirection_{0.0f, 0.0f, -1.0f};
};

}  // namespace KT
