// Sums of computed tree arrays, for tests that pin every bit of what a
// compute gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "treeruntime/billboard_leaf.h"
#include "treeruntime/indexed_geometry.h"
#include "treeruntime/tree_engine.h"
#include "treeruntime/tree_memory.h"
#include "treeruntime/tree_rt.h"

namespace trt::test {

// FNV-1a (64 bits) over arrays of a computed tree, each preceded by its
// length, so that a value that moves from one array to the next changes the
// sum as much as one that changes.
class GeometrySum {
 public:
  template <typename T>
  void Add(const T* values, std::size_t count) {
    Mix(&count, sizeof(count));
    if (count != 0) Mix(values, count * sizeof(T));
  }
  template <typename Array>
  void Add(const Array& values) {
    Add(values.data(), values.size());
  }
  // Every array the geometry holds, and each LOD's strips.
  void Add(const CIndexedGeometry& g) {
    Add(g.GetPositions());
    Add(g.GetRestPositions());
    Add(g.GetNormals());
    Add(g.GetBinormals());
    Add(g.GetTangents());
    Add(g.GetColors());
    Add(g.GetWindWeights1());
    Add(g.GetWindMatrices1());
    Add(g.GetWindWeights2());
    Add(g.GetWindMatrices2());
    Add(g.GetLodFades());
    Add(g.GetRelativeTexCoords());
    Add(g.GetTextureTags());
    for (std::int32_t layer = 0; layer < CIndexedGeometry::kNumTexLayers; ++layer) Add(g.GetTexLayer(layer));
    for (std::int32_t lod = 0; lod < g.GetNumLods(); ++lod) {
      Add(*g.GetStripDescriptors(lod));
      Add(*g.GetStripIndices(lod));
      const std::int32_t triangles = g.GetTriangleCount(lod);
      Add(&triangles, 1);
    }
  }
  // Every field of every leaf of `leaves`, in order.
  void Add(const TreeVector<SBillboardLeaf>& leaves) {
    const std::size_t count = leaves.size();
    Mix(&count, sizeof(count));
    for (const SBillboardLeaf& leaf : leaves) {
      Mix(&leaf.m_ucByteA, 1);
      Mix(&leaf.m_ucDimming, 1);
      Mix(leaf.m_auCornerColors, sizeof(leaf.m_auCornerColors));
      for (const stVec3* set : {leaf.m_avCorners1, leaf.m_avCorners2, leaf.m_avCorners3}) {
        for (int c = 0; c < 4; ++c) AddVector(set[c]);
      }
      AddVector(leaf.m_vPosition);
      Mix(&leaf.m_ucLeafMapByte, 1);
      Mix(&leaf.m_fFraction, sizeof(float));
      Mix(&leaf.m_fFraction2, sizeof(float));
      Mix(&leaf.m_nInt, sizeof(std::int32_t));
      Mix(&leaf.m_uLastValue, sizeof(std::uint32_t));
    }
  }
  std::uint64_t Value() const { return value_; }

 private:
  void AddVector(const stVec3& v) {
    const float xyz[3] = {v.x, v.y, v.z};
    Mix(xyz, sizeof(xyz));
  }
  void Mix(const void* bytes, std::size_t size) {
    const unsigned char* at = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) value_ = (value_ ^ at[i]) * 0x100000001b3u;
  }
  std::uint64_t value_ = 0xcbf29ce484222325u;
};

// The sum of a computed model: every branch and frond array, every leaf of
// every leaf LOD (placed and merged), and the tree's sizes.
inline std::uint64_t ComputedSum(CTreeRT& model) {
  GeometrySum sum;
  sum.Add(*model.GetBranchGeometry());
  sum.Add(*model.GetFrondGeometry());
  const CTreeEngine& engine = *model.GetEngine();
  for (std::int32_t l = 0; engine.m_pLeafLods != nullptr && l < engine.GetNumLeafLods(); ++l) {
    sum.Add(engine.m_pLeafLods[l]);
  }
  sum.Add(model.GetTreeSizes(), 7);
  return sum.Value();
}

}  // namespace trt::test
