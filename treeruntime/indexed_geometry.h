// CIndexedGeometry: strip-based tree geometry (branches or fronds) over all
// of its levels of detail.
//
// Vertices are shared by every LOD; each LOD has its own strips. Builders
// append vertices attribute by attribute (keeping the attribute vectors in
// step and advancing the vertex cursor after each vertex) and append
// strips per LOD. The owner may then join each LOD's strips into one
// (CombineStrips), builds the flat strip tables (Finish) and may transform
// the positions.
//
// Per-vertex attributes, in the order a reader of the geometry takes them:
// colours (one packed u32, only with static lighting), normals, binormals,
// tangents, positions (3 floats each), wind weights 1 and 2 (1 float),
// wind matrix indices 1 and 2 (1 byte), LOD fade values (1 float), then
// eight texture layers (2 floats each; layer 0 the diffuse map, remappable
// through tags; layer 7 the projected-shadow coordinates). Rest positions
// are recorded only with wind data and wind method 1; texture tags and the
// relative layer-0 coordinates only with the texture-tag flag.
//
// Every allocation is tracked; an allocation failure throws BadAllocation.
// Inside a compute (CComputeWorkScope) every strip index appended and every
// vertex a texture map remaps is charged to the compute's work budget, which
// throws std::length_error once spent.
// Indices that point outside the vertices are skipped by every reader here.
#pragma once

#include <cstdint>

#include "treeruntime/texture_flip.h"
#include "treeruntime/tree_array.h"
#include "treeruntime/tree_math.h"
#include "treeruntime/tree_memory.h"
#include "treeruntime/vec.h"
#include "treeruntime/wind_matrices.h"

namespace trt {

class CWindMatrices;

// The point of the line through `a` and `b` closest to `p`: `a` when the
// two line points are equal, else a + d (d . (p - a)) with d the
// normalised direction from a to b.
stVec3 ClosestPointOnLine(const stVec3& a, const stVec3& b, const stVec3& p);

class CIndexedGeometry {
 public:
  static constexpr int kNumTexLayers = 8;
  static constexpr int kShadowLayer = 7;
  // Texture tags are one byte: tags 0 to 255 (255 also marks a vertex that
  // got layer-0 coordinates without a tag).
  static constexpr std::int32_t kNumTextureTags = 256;

  // `pWindEngine` (not owned, may be null) gives the matrix range of the
  // wind matrix indices; `bTextureTags` is set for fronds: layer-0
  // coordinates then also record a tag and the relative coordinates.
  CIndexedGeometry(CWindMatrices* pWindEngine, bool bTextureTags);
  ~CIndexedGeometry();
  CIndexedGeometry(const CIndexedGeometry&) = delete;
  CIndexedGeometry& operator=(const CIndexedGeometry&) = delete;

  // --- LODs and strips ------------------------------------------------------
  // Frees every LOD's strips and makes `count` empty LODs with triangle
  // counts of 0 (a negative count makes none).
  void SetNumLods(std::int32_t count);
  std::int32_t GetNumLods() const { return m_nNumLods; }
  // Appends a strip of `count` indices to `lod`. With null indices the LOD
  // becomes a single empty strip (0, 0) with a triangle count of 0. A LOD
  // outside the list or a negative count adds nothing.
  void AddStrip(std::int32_t lod, const std::int32_t* indices, std::int32_t count);
  // Frees the LOD's strip descriptors and indices.
  void ClearLod(std::int32_t lod);

  // --- vertex attributes ----------------------------------------------------
  // Appends the position and a LOD fade value of 1.0; with wind data and
  // wind method 1 also the rest position.
  void AddVertex(const stVec3& position);
  // Makes room for `count` more vertices in the attribute arrays a builder
  // of this geometry fills (growing at least geometrically, so that
  // repeated calls stay amortised); changes no value.
  void ReserveVertices(std::int64_t count);
  // Appends PackColor(r, g, b) with alpha 255.
  void AddColor(float r, float g, float b);
  void AddNormal(const stVec3& normal);
  void AddBinormal(const stVec3& binormal);
  void AddTangent(const stVec3& tangent);
  // Append the weight clamp(1 - value, 0, 1) (NaN gives 0) and the matrix
  // byte (index mod the wind engine's matrix count) + its first matrix
  // (the index itself without a wind engine or with a count of 0).
  void AddWindData1(float value, std::int32_t matrixIndex);
  void AddWindData2(float value, std::int32_t matrixIndex);
  // Layers 1 to 7: appends (u, v), v negated under the texture-flip option.
  // Layer 0: writes the pair of the vertex at the cursor (the layer grows
  // when the cursor is at its end); with a tag >= 0 and the texture-tag
  // flag, the tag and the unflipped (u, v) become that vertex's tag and
  // relative coordinates. Layers outside 0 to 7 are ignored.
  void AddTexCoord(std::int32_t layer, float u, float v, std::int32_t tag);
  // Overwrites one LOD fade value (ignored outside the vertices).
  void SetLodFade(std::int32_t vertex, float value);

  std::int32_t GetVertexCount() const { return static_cast<std::int32_t>(m_vPositions.size() / 3); }
  // Address of position i or of pair i of a layer; null outside.
  const float* GetVertex(std::int32_t i) const;
  const float* GetTexCoord(std::int32_t layer, std::int32_t i) const;

  std::int32_t GetVertexCursor() const { return m_nVertexCursor; }
  void SetVertexCursor(std::int32_t cursor) { m_nVertexCursor = cursor; }
  void AdvanceVertexCursor() { ++m_nVertexCursor; }
  std::int32_t GetStripCounter() const { return m_nStripCounter; }
  void ResetStripCounter() { m_nStripCounter = 0; }
  void AdvanceStripCounter() { ++m_nStripCounter; }

  // --- finishing and use ----------------------------------------------------
  // With n strips of summed length S: keepWinding false gives S + 2(n - 1)
  // (S for no strip); true gives S plus 3 for each odd strip and 2 for each
  // even strip except the last. 0 for a LOD outside the list.
  std::int32_t GetCompositeStripLength(std::int32_t lod, bool keepWinding) const;
  // Joins each LOD's strips into one: after each strip but the last its last
  // index is repeated (twice for an odd strip with keepWinding), then the
  // next strip's first index follows. The LOD's triangle count becomes
  // length - 2 (0 below 3); a LOD of composite length 0 is left without
  // strips. Nothing without vertices.
  void CombineStrips(bool keepWinding);
  // Builds the strip tables: strips per LOD, each strip's length, and each
  // strip's first index address (null when the strip does not lie inside
  // its LOD's index list); recomputes the triangle counts as the sum of
  // (length - 2) over strips longer than 2.
  void Finish();
  // Bends each vertex of the LOD's strips once: p1 = p + (M(i1) p - p) w1,
  // p2 = p1 + (M(i2) p1 - p1) w2 from its rest position p, its wind matrix
  // indices into the shared wind matrix table and its wind weights. False,
  // with nothing changed, once done until re-armed (ArmWindEffect). A vertex
  // without a rest position or wind data, or whose matrix lies outside the
  // shared table, is left as it is (that matrix counts as the identity).
  bool ComputeWindEffect(std::int32_t lod);
  void ArmWindEffect() { m_nWindEffectDone = 0; }
  bool IsWindEffectDone() const { return m_nWindEffectDone != 0; }
  // Transforms every position, and with wind data every rest position, by
  // the point x 4x4 matrix operation.
  void Transform(const stMat4& matrix);
  // Grows the box by every vertex the strips of LOD 0 use.
  void ExtendBounds(stRegion& box) const;
  // Copies the rect (U0 V0 U1 V1 U2 V2 U3 V3), negates its V values when
  // `flip` is set, and remaps every vertex (RemapTexCoord with the cursor
  // running over all vertices).
  void ApplyTexCoords(std::int32_t tag, const float rect[8], bool flip);
  // For the vertex at the cursor whose tag is `tag`: with its relative
  // coordinates (s, t), u = U1 + (U0 - U1) s and v = V2 + (V0 - V2) t,
  // stored through AddTexCoord(0, ...) with v negated first under texture
  // flip (so that the two negations cancel).
  void RemapTexCoord(std::int32_t tag, const float rect[8]);
  // Fills layer 7 for every vertex: u and v are the fast distances of the
  // vertex's closest points on the lines centre -+ size x axisA and centre
  // -+ size x axisB from their first points, over 2 x size (0 when size is
  // 0); with a rect of 6 floats, u = r2 + (r0 - r2) u and v = r5 + (r1 -
  // r5) v. Resets the vertex cursor.
  void ComputeShadowTexCoords(const stVec3& axisA, const stVec3& axisB, const stVec3& centre, float size,
                              const float* rect);
  // Frees the strip tables and every LOD's strips.
  void DeleteIndexData();
  // Drops every vertex, strip and table: the geometry is as constructed,
  // with the flags and wind method the owner set kept.
  void ClearGeometry();

  // Red, green, blue in the lowest three bytes and alpha 255.
  static std::uint32_t PackColor(float r, float g, float b);

  // --- flags the owner sets ----------------------------------------------------
  void SetWindData(bool bWindData) { m_bWindData = bWindData; }
  bool HasWindData() const { return m_bWindData; }
  void SetStaticLighting(bool bStatic) { m_bStaticLighting = bStatic; }
  bool HasStaticLighting() const { return m_bStaticLighting; }
  void SetWindMethod(std::int32_t method) { m_nWindMethod = method; }
  std::int32_t GetWindMethod() const { return m_nWindMethod; }
  bool HasTextureTags() const { return m_bTextureTags; }

  // --- what readers take ----------------------------------------------------------
  std::int32_t GetTriangleCount(std::int32_t lod) const;
  // (first index, length) pairs of the LOD's strips, and its indices.
  const TreeVector<std::int32_t>* GetStripDescriptors(std::int32_t lod) const;
  const TreeVector<std::int32_t>* GetStripIndices(std::int32_t lod) const;
  // The Finish tables (null before Finish): strips per LOD, per LOD the
  // strip lengths, per LOD each strip's first index address.
  const std::int32_t* GetNumStrips() const { return m_pNumStrips; }
  std::int32_t* const* GetStripLengths() const { return m_pStripLengths; }
  const std::int32_t* const* const* GetStripStarts() const { return m_pStripStarts; }

  const TreeArray<std::uint32_t>& GetColors() const { return m_vColors; }
  const TreeArray<float>& GetPositions() const { return m_vPositions; }
  const TreeArray<float>& GetRestPositions() const { return m_vRestPositions; }
  const TreeArray<float>& GetNormals() const { return m_vNormals; }
  const TreeArray<float>& GetBinormals() const { return m_vBinormals; }
  const TreeArray<float>& GetTangents() const { return m_vTangents; }
  const TreeArray<float>& GetRelativeTexCoords() const { return m_vRelativeTexCoords; }
  const TreeArray<std::uint8_t>& GetTextureTags() const { return m_vTextureTags; }
  const TreeArray<float>& GetWindWeights1() const { return m_vWindWeights1; }
  const TreeArray<std::uint8_t>& GetWindMatrices1() const { return m_vWindMatrices1; }
  const TreeArray<float>& GetWindWeights2() const { return m_vWindWeights2; }
  const TreeArray<std::uint8_t>& GetWindMatrices2() const { return m_vWindMatrices2; }
  const TreeArray<float>& GetLodFades() const { return m_vLodFades; }
  const TreeArray<float>& GetTexLayer(std::int32_t layer) const;

 private:
  static void AppendPoint(TreeArray<float>& target, const stVec3& v) {
    const float xyz[3] = {v.x, v.y, v.z};
    target.append(xyz, 3);
  }
  // AddTexCoord for layer 0: the usual case inline, the others in
  // SetBaseTexCoord.
  void AddBaseTexCoord(float u, float v, std::int32_t tag, bool flip);
  void SetBaseTexCoord(std::size_t vertex, float u, float v, std::int32_t tag, bool tagged, bool flip);
  bool ValidLod(std::int32_t lod) const { return lod >= 0 && lod < static_cast<std::int32_t>(m_vStripDescriptors.size()); }
  std::uint8_t MatrixByte(std::int32_t matrixIndex) const;
  std::uint8_t WorkOutMatrixByte(std::int32_t matrixIndex) const;
  static float WindWeight(float value);
  void FreeFinishTables();

  struct SMatrixByteCache {
    bool m_bValid = false;
    std::int32_t m_nIndex = 0;
    std::uint32_t m_uCount = 0;
    std::uint32_t m_uFirst = 0;
    std::uint8_t m_ucByte = 0;
  };

  bool m_bTextureTags;
  CWindMatrices* m_pWindEngine;
  mutable SMatrixByteCache m_sMatrixByteCache;
  bool m_bWindData = false;
  bool m_bStaticLighting = false;
  std::uint8_t* m_pVertexWindComputed = nullptr;  // counted array, one mark per vertex
  std::int32_t m_nWindEffectDone = 1;
  std::int32_t m_nWindMethod = 2;
  std::int32_t m_nNumLods = 0;
  std::int32_t m_nVertexCursor = 0;
  std::int32_t m_nStripCounter = 0;
  TreeVector<std::int32_t> m_vTriangleCounts;
  TreeVector<TreeVector<std::int32_t>> m_vStripDescriptors;
  TreeVector<TreeVector<std::int32_t>> m_vStripIndices;
  std::int32_t* m_pNumStrips = nullptr;                 // counted arrays made by Finish
  std::int32_t** m_pStripLengths = nullptr;
  const std::int32_t*** m_pStripStarts = nullptr;
  // Per-vertex arrays: appended to value by value, see TreeArray.
  TreeArray<std::uint32_t> m_vColors;
  TreeArray<float> m_vPositions;
  TreeArray<float> m_vRestPositions;
  TreeArray<float> m_vNormals;
  TreeArray<float> m_vBinormals;
  TreeArray<float> m_vTangents;
  TreeArray<float> m_vRelativeTexCoords;
  TreeArray<std::uint8_t> m_vTextureTags;
  TreeArray<float> m_vWindWeights1;
  TreeArray<std::uint8_t> m_vWindMatrices1;
  TreeArray<float> m_vWindWeights2;
  TreeArray<std::uint8_t> m_vWindMatrices2;
  TreeArray<float> m_vLodFades;
  TreeArray<float> m_avTexLayers[kNumTexLayers];
};

// The appenders run for every vertex of every tree: defined here, inline.
inline void CIndexedGeometry::AddVertex(const stVec3& position) {
  AppendPoint(m_vPositions, position);
  m_vLodFades.push_back(1.0f);
  if (m_bWindData && m_nWindMethod == 1) AppendPoint(m_vRestPositions, position);
}

inline void CIndexedGeometry::SetLodFade(std::int32_t vertex, float value) {
  if (vertex < 0 || static_cast<std::size_t>(vertex) >= m_vLodFades.size()) return;
  m_vLodFades[static_cast<std::size_t>(vertex)] = value;
}

inline std::uint8_t CIndexedGeometry::MatrixByte(std::int32_t matrixIndex) const {
  // Every vertex of a ring or frond asks for the same index: the last
  // answer is kept, with the range it was worked out for.
  const SMatrixByteCache& cache = m_sMatrixByteCache;
  if (m_pWindEngine != nullptr && cache.m_bValid && cache.m_nIndex == matrixIndex &&
      cache.m_uCount == m_pWindEngine->m_uNumMatrices && cache.m_uFirst == m_pWindEngine->m_uFirstMatrix) {
    return cache.m_ucByte;
  }
  return WorkOutMatrixByte(matrixIndex);
}

inline void CIndexedGeometry::AddWindData1(float value, std::int32_t matrixIndex) {
  m_vWindWeights1.push_back(WindWeight(value));
  m_vWindMatrices1.push_back(MatrixByte(matrixIndex));
}

inline void CIndexedGeometry::AddWindData2(float value, std::int32_t matrixIndex) {
  m_vWindWeights2.push_back(WindWeight(value));
  m_vWindMatrices2.push_back(MatrixByte(matrixIndex));
}

inline float CIndexedGeometry::WindWeight(float value) {
  // clamp(1 - value, 0, 1) in the order the weight has always been formed:
  // at most 1, then 0 unless greater than 0 (so NaN gives 0).
  float weight = 1.0f - value;
  if (weight > 1.0f) weight = 1.0f;
  if (!(weight > 0.0f)) weight = 0.0f;
  return weight;
}

inline void CIndexedGeometry::AddNormal(const stVec3& normal) { AppendPoint(m_vNormals, normal); }

inline void CIndexedGeometry::AddBinormal(const stVec3& binormal) { AppendPoint(m_vBinormals, binormal); }

inline void CIndexedGeometry::AddTangent(const stVec3& tangent) { AppendPoint(m_vTangents, tangent); }

inline void CIndexedGeometry::AddBaseTexCoord(float u, float v, std::int32_t tag, bool flip) {
  if (m_nVertexCursor < 0) return;
  const std::size_t vertex = static_cast<std::size_t>(m_nVertexCursor);
  const bool tagged = tag >= 0 && m_bTextureTags;
  TreeArray<float>& coords = m_avTexLayers[0];
  // The usual case: the cursor's pair is the next one of every array.
  if (coords.size() == 2 * vertex &&
      (!tagged || (m_vRelativeTexCoords.size() == 2 * vertex && m_vTextureTags.size() == vertex))) {
    if (tagged) {
      m_vTextureTags.push_back(static_cast<std::uint8_t>(tag));
      const float relative[2] = {u, v};
      m_vRelativeTexCoords.append(relative, 2);
    }
    const float pair[2] = {u, flip ? -v : v};
    coords.append(pair, 2);
    return;
  }
  SetBaseTexCoord(vertex, u, v, tag, tagged, flip);
}

inline void CIndexedGeometry::AddTexCoord(std::int32_t layer, float u, float v, std::int32_t tag) {
  if (layer < 0 || layer >= kNumTexLayers) return;
  const bool flip = GetTextureFlipFlag();
  if (layer == 0) {
    AddBaseTexCoord(u, v, tag, flip);
    return;
  }
  const float pair[2] = {u, flip ? -v : v};
  m_avTexLayers[layer].append(pair, 2);
}

}  // namespace trt
