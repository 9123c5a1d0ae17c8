// The gallery of trees of tree_bench, built here in code: a leafless tree
// of about 50,000 branch and frond vertices and leafy trees of about 1,000,
// 4,000, 14,000 and 50,000 leaves. The tree runtime's tests pin what the
// leafy ones compute to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "treeruntime/frond_engine.h"
#include "treeruntime/tree_branch_info.h"
#include "treeruntime/tree_engine.h"
#include "treeruntime/tree_leaf_info.h"
#include "treeruntime/tree_rt.h"

namespace bench::tree_gallery {

using Bytes = std::vector<std::uint8_t>;

inline std::string Ramp(float from, float to) {
  return "BezierSpline 0 1 0 { 2 0 " + std::to_string(from) + " 1 0 0.1 1 " + std::to_string(to) + " 1 0 0.1 }";
}

struct Level {
  float length;
  float radius;
  float startAngle;
  float frequency;  // children per tree size of length
  std::int32_t segments;
  std::int32_t crossSections;
};

struct Gallery {
  std::vector<Level> levels;
  std::int32_t leafMaps;
  bool fronds;
  // Leaf card size relative to the tree's size, and as stored (the
  // compute makes it the relative size times the tree's size, 10).
  float leafSize = 0.03f;
  float leafAbsoluteSize = 0.3f;
};

inline Bytes BuildTree(const Gallery& shape) {
  trt::CTreeRT model;
  trt::CTreeEngine& engine = *model.GetEngine();
  engine.m_nSeed = 11;
  engine.m_fSize = 10.0f;
  engine.m_nNumBranchLods = 4;
  engine.m_cLeafInfo.m_nNumLeafLods = 3;
  for (const Level& l : shape.levels) {
    trt::STreeBranchInfo* level = trt::TrackedNew<trt::STreeBranchInfo>("bench level");
    engine.m_vBranchLevels.push_back(level);
    level->m_sDisturbance.Parse(Ramp(0.0f, 0.0f));
    level->m_sGravity.Parse(Ramp(0.0f, 0.0f));
    level->m_sFlexibility.Parse(Ramp(0.0f, 0.0f));
    level->m_sFlexibilityProfile.Parse(Ramp(0.0f, 0.0f));
    level->m_sLength.Parse(Ramp(l.length, 0.6f * l.length));
    level->m_sRadius.Parse(Ramp(l.radius, l.radius));
    level->m_sRadiusProfile.Parse(Ramp(1.0f, 0.4f));
    level->m_sStartAngle.Parse(Ramp(l.startAngle, l.startAngle));
    level->m_sGravityProfile.Parse(Ramp(0.5f, 0.5f));
    level->m_nSegments = l.segments;
    level->m_nCrossSections = l.crossSections;
    level->m_fFrequency = l.frequency;
    level->m_fFirstChild = 0.2f;
    level->ApplyDefaultCurves();
  }
  engine.m_pRootSupport->m_sBranch.ApplyDefaultCurves();
  for (std::int32_t m = 0; m < shape.leafMaps; ++m) {
    trt::STreeLeafMap map;
    map.m_bFlag = (m % 2) == 0;
    map.m_strFileName = "leaf" + std::to_string(m) + ".png";
    map.m_vRelativeSize = trt::stVec3(shape.leafSize, shape.leafSize, 0.0f);
    map.m_vAbsoluteSize = trt::stVec3(shape.leafAbsoluteSize, shape.leafAbsoluteSize, 0.0f);
    engine.m_cLeafInfo.m_vLeafMaps.push_back(map);
  }
  if (shape.fronds) {
    trt::CFrondEngine& fronds = *model.GetFrondEngine();
    fronds.m_ucFrondsEnabled = 1;
    fronds.m_nFirstFrondLevel = static_cast<std::int32_t>(shape.levels.size()) - 2;
    fronds.m_nFrondType = 1;
    fronds.m_fLodFractionLast = 0.3f;
  }
  std::uint32_t size = 0;
  std::uint8_t* block = model.SaveTree(size, false);
  Bytes bytes(block, block + size);
  trt::TrackedDeleteArray(block);
  return bytes;
}

// Trunk, limbs, branches (fronds in the leafless tree) and a last level
// whose parents bear the leaves. Leaves are spaced along their branches,
// so the leafy trees grow their leaf count through more limbs and
// branches, each bearing about twenty leaves.
inline Gallery Leafless() {
  return {{{1.0f, 0.04f, -90.0f, 60.0f, 12, 16},
           {0.45f, 0.02f, 50.0f, 60.0f, 8, 10},
           {0.15f, 0.006f, 40.0f, 0.0f, 4, 6},
           {0.05f, 0.002f, 30.0f, 0.0f, 1, 3}},
          0,
          true};
}

inline Gallery Leafy(float limbFrequency, float branchFrequency) {
  return {{{1.0f, 0.04f, -90.0f, limbFrequency, 8, 10},
           {0.45f, 0.02f, 50.0f, branchFrequency, 5, 6},
           {0.15f, 0.006f, 40.0f, 150.0f, 3, 4},
           {0.05f, 0.002f, 30.0f, 0.0f, 1, 3}},
          2,
          false};
}

// A bare trunk of three sides and one segment, no branches, fronds or
// leaves: about the smallest tree data that computes to something, so a
// file of many of them is mostly per-tree reading and set-up.
inline Gallery SmallTrunk() { return {{{1.0f, 0.04f, -90.0f, 0.0f, 1, 3}}, 0, false}; }

// Gallery tree `index`: 0 leafless, 1 to 4 leafy of about 1,000, 4,000,
// 14,000 and 50,000 leaves.
inline Gallery GalleryShape(int index) {
  switch (index) {
    case 0: return Leafless();
    case 1: return Leafy(12.0f, 20.0f);
    case 2: return Leafy(28.0f, 44.0f);
    case 3: return Leafy(72.0f, 140.0f);
    default: {
      Gallery large = Leafy(128.0f, 224.0f);
      large.leafSize = 0.02f;
      large.leafAbsoluteSize = 0.2f;
      return large;
    }
  }
}

}  // namespace bench::tree_gallery
