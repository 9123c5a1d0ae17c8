/*
 * Each frame, once the light's own update succeeds, places WorldLocation from Location through the
 * world matrix; a failed update leaves it unchanged.
 */
#include "render/lights/point_light.h"

#include "objectmodel/class_factory.h"

namespace KT {

Result CPointLight::Update(i32 time) {
  const Result r = CLight::Update(time);
  if (Failed(r)) return r;
  PlaceWorldLocation();
  return kOk;
}

Result CPointLight::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

u32 CPointLight::GetMemorySize() const { return CLight::GetMemorySize() + 40; }

}  // namespace KT
