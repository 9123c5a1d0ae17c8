/*
 * Lights vertices and leaves from one light table shared by all CLightingEngine objects, using
 * per-material float blocks (diffuse at 0 to 2, ambient at 3 to 5, an added term at 9 to 11).
 * SetLight fills a slot of the table. LightVertex sums every enabled light for one vertex.
 * LightLeaves does the same for each leaf corner from that corner's normal and packs the clamped
 * sums, scaled by the leaf's dimming, into corner colours. ShadeLeaf can then darken the whole
 * leaf by where it sits relative to the chosen light about the tree centre.
 */
#include "treeruntime/lighting_engine.h"

#include <algorithm>
#include <cmath>

namespace trt {
namespace {

// Every slot starts disabled, because `enabled` is zero-initialised, so nothing lights until
// SetLight enables a slot.
struct LightTable {
  stLight lights[CLightingEngine::kNumLights];
  bool enabled[CLightingEngine::kNumLights] = {};
};

LightTable g_cLights;

// NaN fails `value > 0` and gives 0.
float LightingEngineClamp01(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

// Truncates rather than rounds, so 0.5 becomes 127.
std::uint32_t ChannelByte(float value) { return static_cast<std::uint32_t>(LightingEngineClamp01(value) * 255.0f); }

stVec3 Vec(const float* v) { return stVec3(v[0], v[1], v[2]); }

// 1 for a directional light; else 1 / (constant + linear d + quadratic d^2)
// with d the fast distance from `point`, and 1 when that sum is 0 (an
// attenuation of nothing would be infinite).
float Attenuation(const stLight& light, const stVec3& point) {
  // A kind of 0 is directional, and its position is then used as the direction itself.
  if (light.m_fKind == 0.0f) return 1.0f;
  const float d = FastLength(Vec(light.m_afPosition) - point);
  const float sum = light.m_afAttenuation[0] + light.m_afAttenuation[1] * d + light.m_afAttenuation[2] * d * d;
  return sum == 0.0f ? 1.0f : 1.0f / sum;
}

// The unit direction toward the light from `point`.
stVec3 Direction(const stLight& light, const stVec3& point) {
  stVec3 direction = light.m_fKind == 0.0f ? Vec(light.m_afPosition) : Vec(light.m_afPosition) - point;
  direction.Normalize();
  return direction;
}

// sum += added + a x (light ambient x ambient + light diffuse x f x diffuse)
void AddLight(float sum[3], const stLight& light, const float* material, float a, float f) {
  for (int c = 0; c < 3; ++c) {
    // The added term at 9 to 11 is summed once for each enabled light, so two lights add it twice.
    sum[c] += material[9 + c] + a * (light.m_afAmbient[c] * material[3 + c] + light.m_afDiffuse[c] * f * material[c]);
  }
}

}  // namespace

// Red is the lowest byte and alpha the highest.
std::uint32_t PackColor(float r, float g, float b, float a) {
  return ChannelByte(r) | (ChannelByte(g) << 8) | (ChannelByte(b) << 16) | (ChannelByte(a) << 24);
}

bool CLightingEngine::SetLight(std::int32_t index, const stLight& light, bool enabled) {
  // An index outside the table changes nothing and returns false.
  if (index < 0 || index >= kNumLights) return false;
  g_cLights.lights[index] = light;
  g_cLights.enabled[index] = enabled;
  return true;
}

const stLight* CLightingEngine::GetLight(std::int32_t index) {
  return index >= 0 && index < kNumLights ? &g_cLights.lights[index] : nullptr;
}

bool CLightingEngine::IsLightEnabled(std::int32_t index) {
  return index >= 0 && index < kNumLights && g_cLights.enabled[index];
}

const float* CLightingEngine::GetMaterial(std::int32_t material) const {
  switch (material) {
    case kLeaf: return m_afLeafMaterial;
    case kFrond: return m_afFrondMaterial;
    // Any material that is neither leaf nor frond uses the branch block.
    default: return m_afBranchMaterial;
  }
}

stColor4 CLightingEngine::LightVertex(const stVec3& position, const stVec3& normal, std::int32_t material) const {
  const float* m = GetMaterial(material);
  float sum[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < kNumLights; ++i) {
    if (!g_cLights.enabled[i]) continue;
    const stLight& light = g_cLights.lights[i];
    const float a = Attenuation(light, position);
    // A light behind the surface adds no diffuse term, but its ambient term still counts.
    const float f = std::max(0.0f, Dot(normal, Direction(light, position)));
    AddLight(sum, light, m, a, f);
  }
  return stColor4{LightingEngineClamp01(sum[0]), LightingEngineClamp01(sum[1]), LightingEngineClamp01(sum[2]), 1.0f};
}

void CLightingEngine::LightLeaves(const stVec3& centre, TreeVector<SBillboardLeaf>* lods, std::int32_t count) const {
  // Runs only for lighting method 1 with at least one flag set.
  if (m_nLeafLightingMethod != 1 || m_nLeafLightingFlags == 0 || count < 1 || lods == nullptr) return;
  // The list count is capped at the tracked length of `lods`.
  const std::uint32_t lists = std::min(static_cast<std::uint32_t>(count), TrackedArrayCount(lods));
  const float floor = m_fLeafLightFloor;
  for (std::uint32_t lod = 0; lod < lists; ++lod) {
    for (SBillboardLeaf& leaf : lods[lod]) {
      bool haveLight = false;
      stVec3 remembered;
      for (int corner = 0; corner < 4; ++corner) {
        const stVec3& normal = leaf.m_avCorners1[corner];
        float sum[3] = {0.0f, 0.0f, 0.0f};
        float best = -1.0f;
        for (int i = 0; i < kNumLights; ++i) {
          if (!g_cLights.enabled[i]) continue;
          const stLight& light = g_cLights.lights[i];
          float f = Dot(normal, Direction(light, leaf.m_vPosition));
          // Because the test is `>=`, a later light wins a tie. Since `best` starts at -1, any
          // finite facing picks a light. Attenuation plays no part in the choice.
          if (f >= best) {
            best = f;
            remembered = Vec(light.m_afPosition);
            haveLight = true;
          }
          // Lifts the facing by the floor: with floor 0.25, f = 0 gives 0.25 and f = 1 stays 1.
          f = std::max(f, 0.0f) * (1.0f - floor) + floor;
          if ((m_nLeafLightingFlags & kStoreCornerColors) != 0) {
            AddLight(sum, light, m_afLeafMaterial, Attenuation(light, leaf.m_vPosition), f);
          }
        }
        if ((m_nLeafLightingFlags & kStoreCornerColors) != 0) {
          // A dimming byte of 255 leaves the colour unchanged.
          const float dim = leaf.m_ucDimming / 255.0f;
          leaf.m_auCornerColors[corner] = PackColor(LightingEngineClamp01(sum[0]) * dim, LightingEngineClamp01(sum[1]) * dim, LightingEngineClamp01(sum[2]) * dim);
        }
      }
      // Without an enabled light there is no direction to shade toward.
      if ((m_nLeafLightingFlags & kDirectionalShading) != 0 && haveLight) ShadeLeaf(leaf, centre, remembered, floor);
    }
  }
}

void CLightingEngine::ShadeLeaf(SBillboardLeaf& leaf, const stVec3& centre, const stVec3& light, float floor) {
  stVec3 a = leaf.m_vPosition - centre;
  stVec3 b = light - centre;
  a.Normalize();
  b.Normalize();
  // The cosine of the angle between the two unit vectors lies in [-1, 1], and the next line maps
  // it to [floor, 1]. With floor 0.25, a leaf opposite the light gets 0.25.
  const float d = std::cos(AngleBetween(a, b));
  const float factor = (1.0f - floor) * ((d + 1.0f) * 0.5f) + floor;
  const float dim = leaf.m_ucDimming / 255.0f;
  for (std::uint32_t& color : leaf.m_auCornerColors) {
    float channel[3];
    // Only bytes 0 to 2 are read, so the repacked colour drops the old alpha.
    for (int c = 0; c < 3; ++c) channel[c] = static_cast<float>((color >> (8 * c)) & 0xffu) / 255.0f * factor * dim;
    color = PackColor(channel[0], channel[1], channel[2]);
  }
}

}  // namespace trt
