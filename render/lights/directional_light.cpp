/*
 * Each frame, once the light's own update succeeds, turns the authored Direction into
 * WorldDirection through the world matrix; also makes copies of the light.
 */
#include "render/lights/directional_light.h"

#include "objectmodel/class_factory.h"

namespace KT {

Result CDirectionalLight::Update(i32 time) {
  const Result r = CLight::Update(time);
  if (Failed(r)) return r;
  // Skipped when the update fails, so WorldDirection keeps its last value.
  worldDirection_ = WorldDirectionOf(direction_, GetWorldMatrix());
  return kOk;
}

Result CDirectionalLight::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

u32 CDirectionalLight::GetMemorySize() const { return CLight::GetMemorySize() + 24; }

}  // namespace KT
