/*
 * Keeps the spot light's world position and direction current after the base light update
 * succeeds; new instances are copies of this one, and the memory size is the base light's plus 80.
 */
#include "render/lights/spot_light.h"

#include "objectmodel/class_factory.h"

namespace KT {

Result CSpotLight::Update(i32 time) {
  const Result r = CLight::Update(time);
  if (Failed(r)) return r;
  PlaceWorldLocation();
  worldDirection_ = WorldDirectionOf(direction_, GetWorldMatrix());
  return kOk;
}

Result CSpotLight::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

u32 CSpotLight::GetMemorySize() const { return CLight::GetMemorySize() + 80; }

}  // namespace KT
