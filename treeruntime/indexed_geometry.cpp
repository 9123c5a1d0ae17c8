/*
 * Keeps a mesh as flat attribute arrays (three floats per position, normal, binormal or tangent,
 * two per texture pair, one entry per colour, fade or wind value) and, per LOD, triangle strips
 * stored as (start, length) pairs into that LOD's own index list. Builders call SetNumLods, then
 * fill vertices and AddStrip; Finish then builds pointer tables into the index lists. Any call
 * that changes a list (AddStrip, ClearLod, CombineStrips, SetNumLods) frees those tables first,
 * because their pointers would go stale. Wind bending reads rest positions and two matrix/weight
 * pairs per vertex. Frond texture remapping relies on the tags and relative coordinates that
 * SetBaseTexCoord records.
 */
#include "treeruntime/indexed_geometry.h"

#include <algorithm>

#include "treeruntime/branch.h"
#include "treeruntime/lighting_engine.h"
#include "treeruntime/texture_flip.h"
#include "treeruntime/wind_matrices.h"

namespace trt {
namespace {

// The tag of a vertex that got layer-0 coordinates without a tag.
constexpr std::uint8_t kNoTag = 0xff;

// Vertex v occupies floats 3v .. 3v+2 (vertex 2 reads 6, 7, 8); the caller must keep v in range,
// since nothing here checks it.
stVec3 Read(const TreeArray<float>& source, std::size_t vertex) {
  return stVec3(source[3 * vertex], source[3 * vertex + 1], source[3 * vertex + 2]);
}

void Write(TreeArray<float>& target, std::size_t vertex, const stVec3& v) {
  target[3 * vertex] = v.x;
  target[3 * vertex + 1] = v.y;
  target[3 * vertex + 2] = v.z;
}

// p + (M p - p) w, with M the shared wind matrix `index` (the identity when
// the table does not hold it).
stVec3 Bend(const stVec3& p, std::uint8_t index, float weight) {
  const stMat4* matrix = CWindMatrices::GetSharedMatrix(index);
  if (matrix == nullptr) return p;
  // A weight of 0 gives p back and 1 gives p * M; 0.5 lands halfway between the two.
  return p + (p * *matrix - p) * weight;
}

}  // namespace

// Projects p onto the infinite line through a and b without clamping it to the segment: for
// a=(0,0,0), b=(2,0,0) and p=(5,3,0) the result is (5,0,0), beyond b. Equal ends return a, so a
// zero direction is never normalized.
stVec3 ClosestPointOnLine(const stVec3& a, const stVec3& b, const stVec3& p) {
  if (a == b) return a;
  stVec3 direction = b - a;
  direction.Normalize();
  return a + direction * Dot(direction, p - a);
}

// bTextureTags decides which texture arrays ReserveVertices grows: frond tags and relative
// coordinates, or the branch ring layers.
CIndexedGeometry::CIndexedGeometry(CWindMatrices* pWindEngine, bool bTextureTags)
    : m_bTextureTags(bTextureTags), m_pWindEngine(pWindEngine) {}

CIndexedGeometry::~CIndexedGeometry() {
  TrackedDeleteArray(m_pVertexWindComputed);
  DeleteIndexData();
}

// --- LODs and strips ------------------------------------------------------------

void CIndexedGeometry::SetNumLods(std::int32_t count) {
  // Every earlier strip and finish table is dropped. A negative count gives zero LODs, and each
  // new LOD starts with no strips and a triangle count of 0.
  DeleteIndexData();
  const std::size_t lods = count > 0 ? static_cast<std::size_t>(count) : 0;
  m_vStripDescriptors.resize(lods);
  m_vStripIndices.resize(lods);
  m_vTriangleCounts.assign(lods, 0);
  m_nNumLods = static_cast<std::int32_t>(lods);
}

void CIndexedGeometry::AddStrip(std::int32_t lod, const std::int32_t* indices, std::int32_t count) {
  if (!ValidLod(lod)) return;
  // The strip start table points into the index lists: any change to them
  // makes it stale, so it goes until the next Finish.
  FreeFinishTables();
  TreeVector<std::int32_t>& descriptors = m_vStripDescriptors[static_cast<std::size_t>(lod)];
  TreeVector<std::int32_t>& list = m_vStripIndices[static_cast<std::size_t>(lod)];
  // A null list resets the LOD to one empty strip {0, 0}, not to an empty descriptor list, and
  // replaces any strips added before.
  if (indices == nullptr) {
    descriptors.assign({0, 0});
    m_vTriangleCounts[static_cast<std::size_t>(lod)] = 0;
    FreeVector(list);
    return;
  }
  if (count < 0) return;
  // Each LOD holds its own copy of the strips it selects: data asking for
  // many LODs of a large tree asks for their indices many times over.
  ChargeComputeWork(static_cast<std::uint64_t>(count), kComputeWorkPerIndex);
  // Each strip is a (start, length) pair: a first strip of 4 indices gives {0, 4}, and a second of
  // 6 gives {4, 6}, leaving 10 indices in the list.
  descriptors.push_back(static_cast<std::int32_t>(list.size()));
  descriptors.push_back(count);
  list.insert(list.end(), indices, indices + count);
}

void CIndexedGeometry::ClearLod(std::int32_t lod) {
  if (!ValidLod(lod)) return;
  FreeFinishTables();
  FreeVector(m_vStripDescriptors[static_cast<std::size_t>(lod)]);
  FreeVector(m_vStripIndices[static_cast<std::size_t>(lod)]);
}

// --- vertex attributes ----------------------------------------------------------

void CIndexedGeometry::ReserveVertices(std::int64_t count) {
  // The count is added to the vertices already present. A short array grows to at least twice its
  // capacity, so repeated small reservations stay amortized: 300 floats of room and 330 wanted
  // reserves 600.
  if (count <= 0) return;
  const std::size_t vertices = static_cast<std::size_t>(GetVertexCount()) + static_cast<std::size_t>(count);
  auto room = [](auto& array, std::size_t wanted) {
    if (wanted > array.capacity()) array.reserve(std::max(wanted, 2 * array.capacity()));
  };
  room(m_vPositions, 3 * vertices);
  room(m_vLodFades, vertices);
  // Rest positions are kept only for wind method 1, the array ComputeWindEffect bends from.
  if (m_bWindData && m_nWindMethod == 1) room(m_vRestPositions, 3 * vertices);
  if (m_bStaticLighting) {
    room(m_vColors, vertices);
  } else {
    room(m_vNormals, 3 * vertices);
    room(m_vBinormals, 3 * vertices);
    room(m_vTangents, 3 * vertices);
  }
  if (m_bWindData) {
    room(m_vWindWeights1, vertices);
    room(m_vWindMatrices1, vertices);
    room(m_vWindWeights2, vertices);
    room(m_vWindMatrices2, vertices);
  }
  room(m_avTexLayers[0], 2 * vertices);
  if (m_bTextureTags) {
    // Fronds: layer 0 with its tags and relative coordinates.
    room(m_vRelativeTexCoords, 2 * vertices);
    room(m_vTextureTags, vertices);
  } else {
    // Branches: the rings' layers (the shadow layer is filled later, at once).
    for (int layer = 1; layer < kShadowLayer; ++layer) room(m_avTexLayers[layer], 2 * vertices);
  }
}

void CIndexedGeometry::AddColor(float r, float g, float b) { m_vColors.push_back(PackColor(r, g, b)); }

// Wraps the index into [0, count) even when it is negative, then offsets it by the first matrix
// and truncates it to a byte. With 4 matrices starting at 10, index -1 gives -1 % 4 = -1, then 3,
// then 13. Without an engine or matrices, the index itself is truncated. The cache records the
// inputs and the result.
std::uint8_t CIndexedGeometry::WorkOutMatrixByte(std::int32_t matrixIndex) const {
  if (m_pWindEngine == nullptr || m_pWindEngine->m_uNumMatrices == 0) return static_cast<std::uint8_t>(matrixIndex);
  const std::int64_t count = m_pWindEngine->m_uNumMatrices;
  std::int64_t index = matrixIndex % count;
  if (index < 0) index += count;
  const std::uint8_t byte = static_cast<std::uint8_t>(index + m_pWindEngine->m_uFirstMatrix);
  m_sMatrixByteCache = {true, matrixIndex, m_pWindEngine->m_uNumMatrices, m_pWindEngine->m_uFirstMatrix, byte};
  return byte;
}

void CIndexedGeometry::SetBaseTexCoord(std::size_t vertex, float u, float v, std::int32_t tag, bool tagged,
                                       bool flip) {
  TreeArray<float>& coords = m_avTexLayers[0];
  // The layer grows at its end; a cursor beyond the end (a builder that
  // skipped a vertex) fills the gap with zeros instead of writing past it.
  if (coords.size() < 2 * (vertex + 1)) coords.resize(2 * (vertex + 1), 0.0f);
  // Tagged vertices also store the unflipped (u, v) and their tag for a later RemapTexCoord.
  // Skipped vertices are filled with kNoTag.
  if (tagged) {
    if (m_vRelativeTexCoords.size() < 2 * (vertex + 1)) m_vRelativeTexCoords.resize(2 * (vertex + 1), 0.0f);
    if (m_vTextureTags.size() < vertex + 1) m_vTextureTags.resize(vertex + 1, kNoTag);
    m_vTextureTags[vertex] = static_cast<std::uint8_t>(tag);
    m_vRelativeTexCoords[2 * vertex] = u;
    m_vRelativeTexCoords[2 * vertex + 1] = v;
  }
  coords[2 * vertex] = u;
  // Only layer 0 holds the flipped v; the relative copy keeps the sign as given.
  coords[2 * vertex + 1] = flip ? -v : v;
}

const float* CIndexedGeometry::GetVertex(std::int32_t i) const {
  if (i < 0 || i >= GetVertexCount()) return nullptr;
  return &m_vPositions[3 * static_cast<std::size_t>(i)];
}

const float* CIndexedGeometry::GetTexCoord(std::int32_t layer, std::int32_t i) const {
  if (layer < 0 || layer >= kNumTexLayers || i < 0) return nullptr;
  const TreeArray<float>& coords = m_avTexLayers[layer];
  // Both floats of the pair must exist, so a layer shorter than the vertex count returns null for
  // the missing vertices.
  if (2 * static_cast<std::size_t>(i) + 1 >= coords.size()) return nullptr;
  return &coords[2 * static_cast<std::size_t>(i)];
}

const TreeArray<float>& CIndexedGeometry::GetTexLayer(std::int32_t layer) const {
  // An out-of-range layer gets a shared empty array, so callers always receive a reference.
  static const TreeArray<float> empty;
  return layer >= 0 && layer < kNumTexLayers ? m_avTexLayers[layer] : empty;
}

std::int32_t CIndexedGeometry::GetTriangleCount(std::int32_t lod) const {
  return ValidLod(lod) ? m_vTriangleCounts[static_cast<std::size_t>(lod)] : 0;
}

const TreeVector<std::int32_t>* CIndexedGeometry::GetStripDescriptors(std::int32_t lod) const {
  return ValidLod(lod) ? &m_vStripDescriptors[static_cast<std::size_t>(lod)] : nullptr;
}

const TreeVector<std::int32_t>* CIndexedGeometry::GetStripIndices(std::int32_t lod) const {
  return ValidLod(lod) ? &m_vStripIndices[static_cast<std::size_t>(lod)] : nullptr;
}

// --- finishing ------------------------------------------------------------------

std::int32_t CIndexedGeometry::GetCompositeStripLength(std::int32_t lod, bool keepWinding) const {
  if (!ValidLod(lod)) return 0;
  const TreeVector<std::int32_t>& descriptors = m_vStripDescriptors[static_cast<std::size_t>(lod)];
  const std::size_t strips = descriptors.size() / 2;
  std::int64_t length = 0;
  for (std::size_t k = 0; k < strips; ++k) {
    const std::int32_t len = descriptors[2 * k + 1];
    length += len;
    if (k + 1 < strips) length += keepWinding && (len % 2) != 0 ? 3 : 2;
  }
  return static_cast<std::int32_t>(length);
}

void CIndexedGeometry::CombineStrips(bool keepWinding) {
  if (GetVertexCount() == 0) return;
  FreeFinishTables();
  for (std::size_t lod = 0; lod < m_vStripDescriptors.size(); ++lod) {
    TreeVector<std::int32_t>& descriptors = m_vStripDescriptors[lod];
    TreeVector<std::int32_t>& list = m_vStripIndices[lod];
    const std::int32_t composite = GetCompositeStripLength(static_cast<std::int32_t>(lod), keepWinding);
    // A LOD with nothing to join ends with no descriptors at all, unlike AddStrip's {0, 0}.
    if (composite <= 0) {
      FreeVector(descriptors);
      m_vTriangleCounts[lod] = 0;
      continue;
    }
    TreeVector<std::int32_t> joined;
    joined.reserve(static_cast<std::size_t>(composite));
    const std::size_t strips = descriptors.size() / 2;
    for (std::size_t k = 0; k < strips; ++k) {
      const std::int32_t first = descriptors[2 * k];
      const std::int32_t len = descriptors[2 * k + 1];
      // An empty strip is skipped together with its join, so the result can be shorter than the
      // reserved composite length.
      if (len <= 0) continue;
      const std::size_t begin = static_cast<std::size_t>(first);
      const std::size_t end = begin + static_cast<std::size_t>(len);
      joined.insert(joined.end(), list.begin() + static_cast<std::ptrdiff_t>(begin),
                    list.begin() + static_cast<std::ptrdiff_t>(end));
      if (k + 1 == strips) continue;
      // The degenerate join: the last index again (twice for an odd strip
      // when the winding must be kept), then the next strip's first.
      joined.push_back(list[end - 1]);
      if (keepWinding && (len % 2) != 0) joined.push_back(list[end - 1]);
      // The next strip's first index sits at list[end] only because AddStrip lays strips out back
      // to back. The check keeps the read inside the list.
      if (end < list.size()) joined.push_back(list[end]);
    }
    const std::int32_t length = static_cast<std::int32_t>(joined.size());
    descriptors.assign({0, length});
    // The degenerate joins are counted as triangles too: a joined length of 12 gives 10.
    m_vTriangleCounts[lod] = length < 3 ? 0 : length - 2;
    list.swap(joined);
  }
}

// Rebuilds the per-LOD count, length and start-pointer tables. The starts point into
// m_vStripIndices storage, so they hold only until a list changes.
void CIndexedGeometry::Finish() {
  FreeFinishTables();
  const std::size_t lods = m_vStripDescriptors.size();
  m_pNumStrips = TrackedNewArray<std::int32_t>(lods, "CIndexedGeometry::Finish, m_pNumStrips");
  m_pStripLengths = TrackedNewArray<std::int32_t*>(lods, "CIndexedGeometry::Finish, m_pStripLengths");
  m_pStripStarts = TrackedNewArray<const std::int32_t**>(lods, "CIndexedGeometry::Finish, m_pStripStarts");
  for (std::size_t lod = 0; lod < lods; ++lod) {
    const TreeVector<std::int32_t>& descriptors = m_vStripDescriptors[lod];
    const TreeVector<std::int32_t>& list = m_vStripIndices[lod];
    const std::size_t strips = descriptors.size() / 2;
    m_pNumStrips[lod] = static_cast<std::int32_t>(strips);
    m_pStripLengths[lod] = TrackedNewArray<std::int32_t>(strips, "CIndexedGeometry::Finish, m_pStripLengths");
    m_pStripStarts[lod] = TrackedNewArray<const std::int32_t*>(strips, "CIndexedGeometry::Finish, m_pStripStarts");
    std::int32_t triangles = 0;
    for (std::size_t k = 0; k < strips; ++k) {
      const std::int64_t first = descriptors[2 * k];
      const std::int64_t len = descriptors[2 * k + 1];
      m_pStripLengths[lod][k] = static_cast<std::int32_t>(len);
      if (len > 2) triangles += static_cast<std::int32_t>(len - 2);
      const std::int64_t size = static_cast<std::int64_t>(list.size());
      const std::int64_t last = first + len - 1;
      // A strip whose range lies outside its list gets a null start. An empty strip has last =
      // first - 1, so {0, 0} over an empty list also gets null.
      const bool inside = first >= 0 && first < size && last >= 0 && last < size;
      m_pStripStarts[lod][k] = inside ? &list[static_cast<std::size_t>(first)] : nullptr;
    }
    m_vTriangleCounts[lod] = triangles;
  }
}

bool CIndexedGeometry::ComputeWindEffect(std::int32_t lod) {
  // Runs at most once while the done flag is set; ClearGeometry sets it, so a cleared geometry is
  // left alone.
  if (m_nWindEffectDone != 0) return false;
  const std::size_t vertices = static_cast<std::size_t>(GetVertexCount());
  // The flag array is reallocated only when the vertex count has changed; either way it is zeroed
  // for this pass.
  if (TrackedArrayCount(m_pVertexWindComputed) != vertices) {
    TrackedDeleteArray(m_pVertexWindComputed);
    m_pVertexWindComputed =
        TrackedNewArray<std::uint8_t>(vertices, "CIndexedGeometry::ComputeWindEffect, m_pVertexWindComputed");
  }
  for (std::size_t v = 0; v < vertices; ++v) m_pVertexWindComputed[v] = 0;

  if (ValidLod(lod)) {
    const TreeVector<std::int32_t>& descriptors = m_vStripDescriptors[static_cast<std::size_t>(lod)];
    const TreeVector<std::int32_t>& list = m_vStripIndices[static_cast<std::size_t>(lod)];
    for (std::size_t k = 0; k + 1 < descriptors.size(); k += 2) {
      const std::int64_t first = descriptors[k];
      const std::int64_t end = first + descriptors[k + 1];
      for (std::int64_t at = first < 0 ? 0 : first; at < end && at < static_cast<std::int64_t>(list.size()); ++at) {
        const std::int32_t index = list[static_cast<std::size_t>(at)];
        if (index < 0 || static_cast<std::size_t>(index) >= vertices) continue;
        const std::size_t v = static_cast<std::size_t>(index);
        // A vertex shared by several strips is bent once; later visits would only recompute the
        // same result from its rest position.
        if (m_pVertexWindComputed[v] != 0) continue;
        m_pVertexWindComputed[v] = 1;
        // Only a vertex with its rest position and both wind entries can be
        // bent; any other keeps its position.
        if (3 * v + 2 >= m_vRestPositions.size() || v >= m_vWindWeights1.size() || v >= m_vWindMatrices1.size() ||
            v >= m_vWindWeights2.size() || v >= m_vWindMatrices2.size()) {
          continue;
        }
        const stVec3 rest = Read(m_vRestPositions, v);
        // Matrix 1 bends the rest position first and matrix 2 bends that result; swapping them
        // would generally give another position, since matrix products do not commute.
        const stVec3 p1 = Bend(rest, m_vWindMatrices1[v], m_vWindWeights1[v]);
        Write(m_vPositions, v, Bend(p1, m_vWindMatrices2[v], m_vWindWeights2[v]));
      }
    }
  }
  m_nWindEffectDone = 1;
  return true;
}

void CIndexedGeometry::Transform(const stMat4& matrix) {
  // Rest positions get the same transform, so a later wind pass bends vertices in the transformed
  // space.
  for (std::size_t v = 0; 3 * v + 2 < m_vPositions.size(); ++v) Write(m_vPositions, v, Read(m_vPositions, v) * matrix);
  if (!m_bWindData) return;
  for (std::size_t v = 0; 3 * v + 2 < m_vRestPositions.size(); ++v) {
    Write(m_vRestPositions, v, Read(m_vRestPositions, v) * matrix);
  }
}

void CIndexedGeometry::ExtendBounds(stRegion& box) const {
  // Only LOD 0's indices widen the box. Vertices it does not reference, and out-of-range indices,
  // are ignored, and with no LODs the box stays as it was.
  if (m_vStripIndices.empty()) return;
  const std::size_t vertices = static_cast<std::size_t>(GetVertexCount());
  // The box's own rule (strict comparisons, in the order of the indices),
  // on six floats instead of a box copied per index.
  float low[3] = {box.m_cMin[0], box.m_cMin[1], box.m_cMin[2]};
  float high[3] = {box.m_cMax[0], box.m_cMax[1], box.m_cMax[2]};
  const float* positions = m_vPositions.data();
  for (const std::int32_t index : m_vStripIndices[0]) {
    if (index < 0 || static_cast<std::size_t>(index) >= vertices) continue;
    const float* p = positions + 3 * static_cast<std::size_t>(index);
    for (int k = 0; k < 3; ++k) {
      // A NaN coordinate fails both comparisons, so it never enters the box.
      low[k] = p[k] < low[k] ? p[k] : low[k];
      high[k] = high[k] < p[k] ? p[k] : high[k];
    }
  }
  for (int k = 0; k < 3; ++k) {
    box.m_cMin[k] = low[k];
    box.m_cMax[k] = high[k];
  }
}

// The rectangle holds four (u, v) corners; a flip negates every v entry. The loop leaves the
// vertex cursor at the vertex count.
void CIndexedGeometry::ApplyTexCoords(std::int32_t tag, const float rect[8], bool flip) {
  float corners[8];
  for (int i = 0; i < 8; ++i) corners[i] = rect[i];
  if (flip) {
    for (int i = 1; i < 8; i += 2) corners[i] = -corners[i];
  }
  const std::int32_t count = GetVertexCount();
  ChargeComputeWork(static_cast<std::uint64_t>(count), kComputeWorkPerRemap);
  for (m_nVertexCursor = 0; m_nVertexCursor < count; ++m_nVertexCursor) RemapTexCoord(tag, corners);
}

void CIndexedGeometry::RemapTexCoord(std::int32_t tag, const float rect[8]) {
  if (m_nVertexCursor < 0) return;
  const std::size_t vertex = static_cast<std::size_t>(m_nVertexCursor);
  if (vertex >= m_vTextureTags.size() || m_vTextureTags[vertex] != tag) return;
  if (2 * vertex + 1 >= m_vRelativeTexCoords.size()) return;
  const float s = m_vRelativeTexCoords[2 * vertex];
  const float t = m_vRelativeTexCoords[2 * vertex + 1];
  // u runs from rect[2] at s = 0 to rect[0] at s = 1, and v from rect[5] to rect[1]: with rect[2]
  // = 0.25, rect[0] = 0.5 and s = 0.5, u = 0.375.
  const float u = rect[2] + (rect[0] - rect[2]) * s;
  float v = rect[5] + (rect[1] - rect[5]) * t;
  // AddTexCoord negates v again under texture flip.
  if (GetTextureFlipFlag()) v = -v;
  AddTexCoord(0, u, v, -1);
}

// u is the distance from the low end of axis A to the vertex's projection, divided by 2 x size.
// With centre at the origin, axisA along x and size 10, a vertex at x = 5 gives 15 / 20 = 0.75,
// and one at the centre gives 0.5. Distances carry no sign, so x = -15 also gives 0.25.
void CIndexedGeometry::ComputeShadowTexCoords(const stVec3& axisA, const stVec3& axisB, const stVec3& centre,
                                              float size, const float* rect) {
  const stVec3 a0 = centre - axisA * size;
  const stVec3 a1 = centre + axisA * size;
  const stVec3 b0 = centre - axisB * size;
  const stVec3 b1 = centre + axisB * size;
  const float span = 2.0f * size;
  m_nVertexCursor = 0;
  // One pair per vertex: a second call replaces the first one's pairs.
  FreeVector(m_avTexLayers[kShadowLayer]);
  const std::int32_t count = GetVertexCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const stVec3 p = Read(m_vPositions, static_cast<std::size_t>(i));
    float u = 0.0f;
    float v = 0.0f;
    // A tree of no extent has nothing to spread the map over.
    if (span != 0.0f) {
      u = FastDistance(a0, ClosestPointOnLine(a0, a1, p)) / span;
      v = FastDistance(b0, ClosestPointOnLine(b0, b1, p)) / span;
    }
    if (rect != nullptr) {
      u = rect[2] + (rect[0] - rect[2]) * u;
      v = rect[5] + (rect[1] - rect[5]) * v;
    }
    AddTexCoord(kShadowLayer, u, v, -1);
  }
}

// The outer counts come from the tracked arrays themselves, and each inner array is freed before
// the table holding it.
void CIndexedGeometry::FreeFinishTables() {
  if (m_pStripLengths != nullptr) {
    const std::uint32_t lods = TrackedArrayCount(m_pStripLengths);
    for (std::uint32_t lod = 0; lod < lods; ++lod) TrackedDeleteArray(m_pStripLengths[lod]);
    TrackedDeleteArray(m_pStripLengths);
  }
  if (m_pStripStarts != nullptr) {
    const std::uint32_t lods = TrackedArrayCount(m_pStripStarts);
    for (std::uint32_t lod = 0; lod < lods; ++lod) TrackedDeleteArray(m_pStripStarts[lod]);
    TrackedDeleteArray(m_pStripStarts);
  }
  TrackedDeleteArray(m_pNumStrips);
}

void CIndexedGeometry::DeleteIndexData() {
  FreeFinishTables();
  FreeVector(m_vStripDescriptors);
  FreeVector(m_vStripIndices);
  FreeVector(m_vTriangleCounts);
  m_nNumLods = 0;
}

// Frees every attribute and index list. The done flag is set so ComputeWindEffect does nothing on
// the empty geometry.
void CIndexedGeometry::ClearGeometry() {
  DeleteIndexData();
  TrackedDeleteArray(m_pVertexWindComputed);
  m_nWindEffectDone = 1;
  m_nVertexCursor = 0;
  m_nStripCounter = 0;
  for (TreeArray<float>* v : {&m_vPositions, &m_vRestPositions, &m_vNormals, &m_vBinormals, &m_vTangents,
                               &m_vRelativeTexCoords, &m_vWindWeights1, &m_vWindWeights2, &m_vLodFades}) {
    FreeVector(*v);
  }
  for (TreeArray<std::uint8_t>* v : {&m_vTextureTags, &m_vWindMatrices1, &m_vWindMatrices2}) FreeVector(*v);
  FreeVector(m_vColors);
  for (TreeArray<float>& layer : m_avTexLayers) FreeVector(layer);
}

// Forwards to the namespace-level packing, so colours stored here match those packed elsewhere.
std::uint32_t CIndexedGeometry::PackColor(float r, float g, float b) { return trt::PackColor(r, g, b); }

}  // namespace trt
