#include "exporter/convert/material_conversion.h"

#include <unordered_map>
#include <new>
#include <vector>

#include "exporter/plugin/conversion_helpers.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "platform/host/mtl.h"
#include "render/materials/compound_materials.h"
#include "render/materials/standard_material.h"
#include "render/materials/texture_maps.h"

namespace {

// The texture slots that need more than a bitmap lookup.
constexpr int kBumpSlot = 8;
constexpr int kReflectionSlot = 9;
constexpr int kRefractionSlot = 10;
// TextureSlotOfMapChannel's answer for a slot that is not exported.
constexpr int kNoChannel = 12;
constexpr float kRefractionIndex = 0.95f;

BitmapTex* AsBitmap(Texmap* tex) {
  if (tex == nullptr || !(tex->ClassID() == BITMAP_TEX_CLASS_ID)) return nullptr;
  return dynamic_cast<BitmapTex*>(tex);
}

KT::WString HostName(MtlBase* mtl) { return ToWide(mtl->GetName() != nullptr ? mtl->GetName() : ""); }

void StoreUvTransform(KT::CStandardMaterial* material, KT::u32 channel, Texmap* tex, TimeValue t) {
  auto* uvGen = dynamic_cast<StdUVGen*>(tex->GetTheUVGen());
  if (uvGen == nullptr) return;
  const UvTransform uv = ConvertUvTransform(uvGen, t);
  material->SetTexUvScale(channel, uv.scale[0], uv.scale[1]);
  material->SetTexUvTranslate(channel, uv.translate[0], uv.translate[1]);
}

}  // namespace

UvTransform ConvertUvTransform(StdUVGen* uvGen, TimeValue t) {
  UvTransform uv;
  if (uvGen == nullptr) return uv;
  const float uOffset = uvGen->GetUOffs(t);
  const float vOffset = uvGen->GetVOffs(t);
  const float uTiling = uvGen->GetUScl(t);
  const float vTiling = uvGen->GetVScl(t);
  uv.scale[0] = uTiling;
  uv.scale[1] = vTiling;
  uv.translate[0] = (1.0f - uTiling) * 0.5f - uOffset * uTiling;
  uv.translate[1] = (1.0f - vTiling) * 0.5f + vOffset * vTiling;
  return uv;
}

KT::CPointer<KT::CMaterial> CMaxDrn::ConvertStandardOrNothing(Mtl* mtl, TimeValue t) {
  if (mtl == nullptr || !(mtl->ClassID() == STANDARD_MTL_CLASS_ID)) return nullptr;
  auto* standard = dynamic_cast<StdMat*>(mtl);
  if (standard == nullptr) return nullptr;
  const auto cached = materialCache.find(mtl);
  if (cached != materialCache.end()) return cached->second;
  KT::CPointer<KT::CStandardMaterial> converted = ConvertStandardMaterial(standard, t);
  if (!converted) return nullptr;
  BuildMaterialAttributeControl(standard, converted.Get());
  KT::CPointer<KT::CMaterial> result(converted.Get());
  materialCache[mtl] = result;
  return result;
}

KT::CPointer<KT::CMaterial> CMaxDrn::ConvertMaterial(Mtl* mtl, TimeValue t) {
  // Multi and blend materials nest as deep as a scene makes them: their
  // sub-materials are converted from a work list, in the order (and with
  // the objects made in the order) a depth-first recursion would take, in
  // bounded stack. Within this conversion a multi or blend reached again
  // gives the object made the first time, so the work grows with the
  // distinct materials reached; one still being converted (a loop, which
  // a host scene cannot hold) gives null.
  struct Pending {
    Mtl* mtl;
    KT::CPointer<KT::CMaterial> converted;
    int next = 0;  // the sub-material to convert next
  };
  std::vector<Pending> work;
  std::unordered_map<Mtl*, KT::CPointer<KT::CMaterial>> reached;
  // Starts `m`: a standard or unknown material is converted at once; a
  // multi or blend is made (named after the host material) and queued.
  auto start = [&](Mtl* m, KT::CPointer<KT::CMaterial>& out) {
    out = nullptr;
    if (m == nullptr) return;
    const auto seen = reached.find(m);
    if (seen != reached.end()) {
      out = seen->second;
      return;
    }
    const Class_ID id = m->ClassID();
    if (id == MULTI_MTL_CLASS_ID || id == BLEND_MTL_CLASS_ID) {
      KT::CPointer<KT::CMaterial> made;
      if (id == MULTI_MTL_CLASS_ID) {
        made = new (std::nothrow) KT::CMultiMaterial();
      } else {
        made = new (std::nothrow) KT::CBlendMaterial();
      }
      if (!made) return;
      made->SetName(HostName(m));
      reached[m] = nullptr;  // in progress
      work.push_back({m, made});
      return;
    }
    out = ConvertStandardOrNothing(m, t);
  };
  // Hangs a sub-material on the material that asked for it. No sub-material
  // can hold its owner: a material still being converted is given as null
  // when reached again, so nothing converted holds one, and standard
  // materials hold no materials. The owners' own search of what a
  // sub-material holds is therefore left out; it would cost the size of a
  // shared sub-material every time it is hung on another owner.
  auto attach = [&](Pending& owner, KT::CMaterial* sub) {
    if (owner.mtl->ClassID() == MULTI_MTL_CLASS_ID) {
      // A null result (empty slot, unsupported class) is skipped, so the
      // later sub-materials move down one place.
      static_cast<KT::CMultiMaterial*>(owner.converted.Get())->AddKnownSubMaterial(sub);
    } else {
      static_cast<KT::CBlendMaterial*>(owner.converted.Get())
          ->SetKnownMaterial(static_cast<KT::u32>(owner.next - 1), sub);
    }
  };

  KT::CPointer<KT::CMaterial> result;
  start(mtl, result);
  if (work.empty()) return result;
  while (!work.empty()) {
    Pending& top = work.back();
    if (top.next < top.mtl->NumSubMtls()) {
      Mtl* sub = top.mtl->GetSubMtl(top.next++);
      KT::CPointer<KT::CMaterial> converted;
      const std::size_t depth = work.size();
      start(sub, converted);
      // A queued multi or blend is hung on its owner at once, while it is
      // still empty, and filled in place afterwards.
      if (work.size() == depth) {
        attach(work.back(), converted.Get());
      } else {
        attach(work[depth - 1], work.back().converted.Get());
      }
      continue;
    }
    Pending done = std::move(top);
    work.pop_back();
    if (done.mtl->ClassID() == BLEND_MTL_CLASS_ID) {
      if (BitmapTex* mask = AsBitmap(done.mtl->GetSubTexmap(0))) {
        KT::CPointer<KT::CTextureMap> map(new (std::nothrow) KT::CTextureMap());
        if (map && KT::Succeeded(LoadTexture(map.Get(), mask, done.mtl)))
          static_cast<KT::CBlendMaterial*>(done.converted.Get())->SetMask(map.Get());
      }
    }
    reached[done.mtl] = done.converted;
    if (work.empty()) result = done.converted;
  }
  return result;
}

KT::CPointer<KT::CStandardMaterial> CMaxDrn::ConvertStandardMaterial(StdMat* mtl, TimeValue t) {
  if (mtl == nullptr) return nullptr;
  KT::CPointer<KT::CStandardMaterial> material(new (std::nothrow) KT::CStandardMaterial());
  if (!material) return nullptr;
  material->SetName(HostName(mtl));
  material->TwoSided = mtl->GetTwoSided() > 0;
  material->Ambient = ToVector(mtl->GetAmbient(t));
  material->Diffuse = ToVector(mtl->GetDiffuse(t));
  material->Specular = ToVector(mtl->GetSpecular(t));
  material->Filter = ToVector(mtl->GetFilter(t));
  material->Shininess = mtl->GetShininess(t);
  material->ShineStrength = mtl->GetShinStr(t);
  material->SelfIllum = mtl->GetSelfIllum(t);
  material->Opacity = mtl->GetOpacity(t);
  material->Opfall = mtl->GetOpacFalloff(t);
  material->WireSize = mtl->GetWireSize(t);
  material->IORefract = mtl->GetIOR(t);
  material->SetModified();

  for (int slot = 0; slot < STD_MAT_SLOT_COUNT; ++slot) {
    Texmap* tex = mtl->GetSubTexmap(slot);
    if (tex == nullptr || TextureSlotOfMapChannel(slot) == kNoChannel) continue;
    if (slot == kRefractionSlot) {
      // A marker only: the map itself is not read. Its weight is the
      // amount at the start of time, whatever t is.
      KT::CPointer<KT::CRefractionMap> refraction(new (std::nothrow) KT::CRefractionMap());
      if (!refraction) continue;
      refraction->RefractionIndex = kRefractionIndex;
      material->SetTexture(KT::CStandardMaterial::kRefraction, refraction.Get());
      material->TextureWeightRef(KT::CStandardMaterial::kRefraction) = mtl->GetTexmapAmt(slot, 0);
      continue;
    }
    if (slot == kReflectionSlot && tex->GetInterface(static_cast<ULONG>(I_REFLECTION_MAP)) != nullptr) {
      KT::CPointer<KT::CCubeMap> cube(new (std::nothrow) KT::CCubeMap());
      if (!cube) continue;
      material->SetTexture(KT::CStandardMaterial::kCube, cube.Get());
      material->TextureWeightRef(KT::CStandardMaterial::kCube) = mtl->GetTexmapAmt(slot, t);
      continue;
    }
    if (slot == kBumpSlot && tex->ClassID() == NORMAL_BUMP_CLASS_ID) {
      if (BitmapTex* normalMap = AsBitmap(tex->GetSubTexmap(0))) {
        KT::CPointer<KT::CNormalBumpTex> bump(new (std::nothrow) KT::CNormalBumpTex());
        KT::CPointer<KT::CTextureMap> map(new (std::nothrow) KT::CTextureMap());
        if (bump && map && KT::Succeeded(LoadTexture(map.Get(), normalMap, mtl))) {
          map->SetUvwChannel(0);
          bump->SetNormalTexture(map.Get());
          material->SetTexture(KT::CStandardMaterial::kBump, bump.Get());
          material->TextureWeightRef(KT::CStandardMaterial::kBump) = mtl->GetTexmapAmt(slot, t);
        }
        StoreUvTransform(material.Get(), KT::CStandardMaterial::kBump, normalMap, t);
        continue;
      }
    }
    ConvertTextureSlot(mtl, material.Get(), t, tex, slot);
  }
  return material;
}

KT::Result CMaxDrn::ConvertTextureSlot(StdMat* mtl, KT::CStandardMaterial* material, TimeValue t, Texmap* tex,
                                       int slot) {
  if (mtl == nullptr || material == nullptr || tex == nullptr) return KT::kErrInvalidArg;
  const int channelIndex = TextureSlotOfMapChannel(slot);
  if (channelIndex < 0 || channelIndex >= static_cast<int>(KT::CStandardMaterial::kChannelCount)) {
    return KT::kErrInvalidArg;
  }
  const auto channel = static_cast<KT::u32>(channelIndex);
  KT::Result result = KT::kDone;
  if (BitmapTex* bitmap = AsBitmap(tex)) {
    KT::CPointer<KT::CTextureMap> map(new (std::nothrow) KT::CTextureMap());
    result = map ? LoadTexture(map.Get(), bitmap, mtl) : KT::kErrOutOfMemory;
    if (KT::Succeeded(result)) {
      if (slot == kBumpSlot) map->SetUvwChannel(0);
      material->SetTexture(channel, map.Get());
      material->TextureWeightRef(channel) = mtl->GetTexmapAmt(slot, t);
    }
  }
  // The placement is kept even when the file did not load.
  StoreUvTransform(material, channel, tex, t);
  return result;
}
