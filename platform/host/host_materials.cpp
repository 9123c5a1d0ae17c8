/*
 * Builds texture maps and materials from their descriptions. MakeMap picks a map class by the
 * description's kind. The standard material builds one map per slot at construction and reads
 * colors, amounts and scalars from its keyed parameter set at the time asked. The composite
 * material holds a mask map and sub-material pointers that are filled in later. Maps and materials
 * keep references to their descriptions, so those descriptions must outlive them.
 */
#include "platform/host/host_materials.h"

#include <string>

namespace KT::Host {

HostNormalBump::HostNormalBump(const MapDesc& map) {
  // Without a bitmap, normal_ stays null and GetSubTexmap(0) answers null.
  if (map.bitmap.has_value()) normal_ = std::make_unique<HostBitmapTex>(*map.bitmap);
}

Texmap* HostNormalBump::GetSubTexmap(int i) { return i == 0 ? normal_.get() : nullptr; }

std::unique_ptr<Texmap> MakeMap(const MapDesc& map) {
  switch (map.kind) {
    case MapKind::kBitmap:
      // A bitmap kind with no bitmap gives no map at all, not an empty texture.
      if (!map.bitmap.has_value()) return nullptr;
      return std::make_unique<HostBitmapTex>(*map.bitmap);
    case MapKind::kNormalBump:
      return std::make_unique<HostNormalBump>(map);
    case MapKind::kReflection:
      return std::make_unique<HostReflectionMap>();
  }
  // Reached only for a kind value outside the three cases above.
  return nullptr;
}

HostStdMat::HostStdMat(const MaterialDesc& desc) : desc_(desc) {
  // Slot i gets a map only when its description has one; the other entries stay null. desc.slots
  // is indexed up to the slot count.
  for (std::size_t i = 0; i < maps_.size(); ++i)
    if (desc.slots[i].map.has_value()) maps_[i] = MakeMap(*desc.slots[i].map);
}

Texmap* HostStdMat::GetSubTexmap(int i) {
  return (i >= 0 && i < STD_MAT_SLOT_COUNT) ? maps_[static_cast<std::size_t>(i)].get() : nullptr;
}

float HostStdMat::GetTexmapAmt(int id, TimeValue t) {
  if (id < 0 || id >= STD_MAT_SLOT_COUNT) return 0.0f;
  // Slot 2, for example, reads the track "amount:2", with the slot's static amount as the default.
  return desc_.params.EvalFloat("amount:" + std::to_string(id), t, desc_.slots[static_cast<std::size_t>(id)].amount);
}

Interval HostStdMat::Validity(TimeValue t) {
  // A track with any key makes the whole material valid only at t, whichever parameter that track
  // belongs to.
  for (const auto& [name, keys] : desc_.params.tracks)
    if (!keys.empty()) return Interval(t, t);
  return Interval(TIME_NegInfinity, TIME_PosInfinity);
}

Color HostStdMat::ColorAt(const char* name, TimeValue t) const {
  const std::vector<float> c = desc_.params.Eval(name, t, {0.0f, 0.0f, 0.0f});
  // A result with fewer than three values gives a default Color.
  return c.size() >= 3 ? Color(c[0], c[1], c[2]) : Color();
}

HostCompositeMtl::HostCompositeMtl(const MaterialDesc& desc) : desc_(desc) {
  if (desc.mask.has_value()) mask_ = MakeMap(*desc.mask);
}

Class_ID HostCompositeMtl::ClassID() {
  // Every class other than blend reports the multi class id.
  return desc_.cls == MaterialClass::kBlend ? BLEND_MTL_CLASS_ID : MULTI_MTL_CLASS_ID;
}

Mtl* HostCompositeMtl::GetSubMtl(int i) {
  return (i >= 0 && i < NumSubMtls()) ? subs_[static_cast<std::size_t>(i)] : nullptr;
}

}  // namespace KT::Host
