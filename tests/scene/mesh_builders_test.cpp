// The mesh builders: normals, normal compaction, corner unification,
// tangent records and grouping by material, and the index algorithms
// beneath them.
#include "scene/mesh_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "objectmodel/stream_test_support.h"
#include "scene/tri_mesh_data.h"

namespace KT {
namespace {

using MeshBuildersVec = CVector3<float>;
using Range = CTriMeshData::AttributeRange;
using Tangent = CTriMeshData::TangentIndex;

// Builds a UV channel with `coordinates` allocated coordinates, whose data holds one triangle per
// three entries of `cornerIndex`; six entries, for example, give two triangles. The entries are
// copied unchecked, so tests can name coordinates past the stream.
CPointer<CUvwMap> MakeChannel(u32 coordinates, const std::vector<u32>& cornerIndex) {
  CPointer<CUvwMap> map;
  CPointer<CUvwMapData> data;
  EXPECT_EQ(CUvwMap::Create(map), kOk);
  EXPECT_EQ(CUvwMapData::Create(data), kOk);
  EXPECT_EQ(map->AllocateUvw(coordinates), kOk);
  EXPECT_EQ(data->AllocateUvwTriIndex(static_cast<u32>(cornerIndex.size() / 3)), kOk);
  for (u32 c = 0; c < cornerIndex.size(); ++c) data->GetUVWTriIndex()[c] = cornerIndex[c];
  map->SetUvwMapData(data.Get());
  return map;
}

// A mesh data with the given streams and corner indices (an empty list:
// no stream of that kind).
CPointer<CTriMeshData> MakeMesh(const std::vector<MeshBuildersVec>& xyz, u32 normals, const std::vector<u32>& xyzIndex,
                                const std::vector<u32>& normalIndex, const std::vector<u32>& materials = {}) {
  // Normals are only allocated, their values left as allocated. The normal corner index is written
  // only as far as `normalIndex` reaches, and material ids get a buffer only when some are given.
  CPointer<CTriMeshData> mesh;
  EXPECT_EQ(CTriMeshData::Create(mesh), kOk);
  EXPECT_EQ(mesh->AllocateXYZ(static_cast<u32>(xyz.size())), kOk);
  for (u32 i = 0; i < xyz.size(); ++i) mesh->GetXYZ()[i] = xyz[i];
  if (normals > 0) {
    EXPECT_EQ(mesh->AllocateNormal(normals), kOk);
  }
  EXPECT_EQ(mesh->SetTriangleQuantity(static_cast<u32>(xyzIndex.size() / 3)), kOk);
  for (u32 c = 0; c < xyzIndex.size(); ++c) mesh->GetXYZTriIndex()[c] = xyzIndex[c];
  for (u32 c = 0; c < normalIndex.size(); ++c) mesh->GetNormalTriIndex()[c] = normalIndex[c];
  if (!materials.empty()) {
    EXPECT_EQ(mesh->AllocateTriangleMtlID(), kOk);
    for (u32 t = 0; t < materials.size(); ++t) mesh->GetTriangleMtlID()[t] = materials[t];
  }
  return mesh;
}

// Copies a buffer into a vector so EXPECT_EQ can compare and print it.
std::vector<u32> Values(const CBuffer<u32>& buffer) { return std::vector<u32>(buffer.begin(), buffer.end()); }

// --- the cube through the exporter's chain -------------------------------------------------

struct Cube {
  std::vector<MeshBuildersVec> xyz;
  std::vector<u32> xyzIndex, normalIndex, uvIndex, materials;

  Cube() {
    // Position i takes x, y and z from bits 0, 1 and 2 of i; 6, for example, gives (0, 1, 1). The
    // eight positions are therefore the unit cube's corners.
    for (u32 i = 0; i < 8; ++i) xyz.push_back({static_cast<f32>(i & 1), static_cast<f32>((i >> 1) & 1),
                                              static_cast<f32>(i >> 2)});
    // Each face as four positions counter-clockwise seen from outside.
    const u32 faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (u32 f = 0; f < 6; ++f) {
      // Corners 0, 1, 2 and 0, 2, 3 split each face into two triangles that share the diagonal
      // from its first to its third position.
      for (u32 corner : {0u, 1u, 2u, 0u, 2u, 3u}) {
        xyzIndex.push_back(faces[f][corner]);
        normalIndex.push_back(100 - 10 * f);  // sparse, descending: compaction reorders them
        // The UV index is the corner's place on its face, 0 to 3, so the two corners on a diagonal
        // share position, normal and UV.
        uvIndex.push_back(corner);
      }
      // Both triangles of face f take material f % 3, so the sort must gather faces 0 and 3, 1 and
      // 4, and 2 and 5.
      materials.push_back(f % 3);
      materials.push_back(f % 3);
    }
  }
};

TEST(MeshBuildersTest, CubeGoesThroughTheChainToTwentyFourVertices) {
  Cube cube;
  CPointer<CTriMeshData> mesh = MakeMesh(cube.xyz, 6, cube.xyzIndex, cube.normalIndex, cube.materials);
  // Compaction renumbers the six sparse values 100, 90, ..., 50 densely, leaving six normals.
  ASSERT_EQ(mesh->CompactNormalIndices(), kOk);
  EXPECT_EQ(mesh->GetNormal().GetCount(), 6u);
  // 100 - 10f becomes 5 - f: the ascending position of the old value.
  for (u32 c = 0; c < 36; ++c) EXPECT_EQ(mesh->GetNormalTriIndex()[c], 5 - c / 6) << c;
  // Normals are computed after compaction, because the compacted index is what names them.
  ASSERT_EQ(mesh->ComputeVertexNormals(), kOk);
  CPointer<CUvwMap> channel = MakeChannel(4, cube.uvIndex);
  ASSERT_EQ(mesh->AddUvwMap(channel.Get()), kOk);
  // Unification runs after the channel is added, so the UV index is part of each corner's key.
  ASSERT_EQ(mesh->BuildVertexTriIndex(), kOk);
  ASSERT_EQ(mesh->SortByMaterial(), kOk);

  CUvwMapData* data = channel->GetUvwMapData();
  // 36 corners become 24 vertices. Each face's two diagonal corners repeat a (position, normal,
  // UV) key already met, which leaves four vertices per face across six faces.
  ASSERT_EQ(mesh->GetVertexMapCount(), 24u);
  ASSERT_EQ(data->GetVertexUVWMap().GetCount(), 24u);
  // No colour stream takes part, so no colour column is made.
  EXPECT_TRUE(mesh->GetVertexColorMap().IsEmpty());
  // Vertex ids follow the ascending (XYZ, Normal, UVW) keys.
  auto key = [&](u32 v) {
    return std::vector<u32>{mesh->GetVertexXYZMap()[v], mesh->GetVertexNormalMap()[v], data->GetVertexUVWMap()[v]};
  };
  for (u32 v = 1; v < 24; ++v) EXPECT_LT(key(v - 1), key(v)) << v;
  // Every corner is drawn with its own indices.
  for (u32 c = 0; c < 36; ++c) {
    const u32 v = mesh->GetVertexTriIndex()[c];
    ASSERT_LT(v, 24u);
    // Each corner's vertex maps back to that corner's own position, normal and UV indices.
    EXPECT_EQ(key(v), (std::vector<u32>{mesh->GetXYZTriIndex()[c], mesh->GetNormalTriIndex()[c],
                                        data->GetUVWTriIndex()[c]}));
  }
  // Each face's normal is its outward unit axis.
  for (u32 t = 0; t < 12; ++t) {
    const MeshBuildersVec& n = mesh->GetNormal()[mesh->GetNormalTriIndex()[3 * t]];
    const MeshBuildersVec p0 = mesh->GetXYZ()[mesh->GetXYZTriIndex()[3 * t]];
    // Absolute components summing to 1 is what an axis unit vector gives. A positive dot product
    // with a face corner's offset from the cube's centre means the normal points outward.
    EXPECT_FLOAT_EQ(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f);
    EXPECT_GT(n.Dot(p0 - MeshBuildersVec(0.5f, 0.5f, 0.5f)), 0.0f) << t;
  }
  // The per-face materials 0, 1, 2, 0, 1, 2 become four triangles of each material in turn.
  EXPECT_EQ(Values(mesh->GetTriangleMtlID()), (std::vector<u32>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
  // Each range here reads material, first triangle, triangle count; {1, 4, 4}, for example, is
  // material 1 from triangle 4 for four triangles.
  EXPECT_EQ(mesh->GetAttributeRanges(), (std::vector<Range>{{0, 0, 4}, {1, 4, 4}, {2, 8, 4}}));
  // Tangent records name a triangle that uses their vertex.
  ASSERT_EQ(mesh->GetTangentIndex().GetCount(), 24u);
  for (u32 v = 0; v < 24; ++v) {
    const Tangent& t = mesh->GetTangentIndex()[v];
    // A tangent record is the vertex triple of some triangle that uses its vertex.
    EXPECT_TRUE(t.IndexA == v || t.IndexB == v || t.IndexC == v) << v;
  }
}

// --- corner unification ----------------------------------------------------------------

TEST(MeshBuildersTest, ADifferentUvIndexSplitsAVertexOnlyWithTheChannel) {
  const std::vector<MeshBuildersVec> xyz = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (bool withChannel : {false, true}) {
    SCOPED_TRACE(withChannel);
    // Two triangles over the same three positions, the second with reversed winding, all on normal
    // 0.
    CPointer<CTriMeshData> mesh = MakeMesh(xyz, 1, {0, 1, 2, 0, 2, 1}, {0, 0, 0, 0, 0, 0});
    if (withChannel) {
      // The channel gives corner 3, on position 0 of the second triangle, UV 1 while every other
      // corner has UV 0, so position 0 needs two vertices.
      ASSERT_EQ(mesh->AddUvwMap(MakeChannel(2, {0, 0, 0, 1, 0, 0}).Get()), kOk);
    }
    ASSERT_EQ(mesh->BuildVertexTriIndex(), kOk);
    EXPECT_EQ(mesh->GetVertexMapCount(), withChannel ? 4u : 3u);
    // With the channel, the keys sort as (0,0,0), (0,0,1), (1,0,0), (2,0,0) and are numbered 0 to
    // 3, giving 0, 2, 3 and 1, 3, 2. Without the channel, the vertices are just the positions.
    EXPECT_EQ(Values(mesh->GetVertexTriIndex()),
              withChannel ? (std::vector<u32>{0, 2, 3, 1, 3, 2}) : (std::vector<u32>{0, 1, 2, 0, 2, 1}));
  }
}

TEST(MeshBuildersTest, AChannelWithoutCornerIndicesTakesNoPart) {
  // No normals are allocated and no normal corners are written.
  CPointer<CTriMeshData> mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0, {0, 1, 2}, {});
  CPointer<CUvwMap> bare;
  ASSERT_EQ(CUvwMap::Create(bare), kOk);
  CPointer<CUvwMapData> empty;
  ASSERT_EQ(CUvwMapData::Create(empty), kOk);
  // The channel's data has no corner index at all.
  bare->SetUvwMapData(empty.Get());
  ASSERT_EQ(mesh->AddUvwMap(bare.Get()), kOk);
  ASSERT_EQ(mesh->BuildVertexTriIndex(), kOk);
  EXPECT_EQ(mesh->GetVertexMapCount(), 3u);
  // A channel without corner indices gets no vertex UV map. Likewise, the normal column stays
  // empty when the mesh has no normals.
  EXPECT_TRUE(empty->GetVertexUVWMap().IsEmpty());
  EXPECT_TRUE(mesh->GetVertexNormalMap().IsEmpty());
}

TEST(MeshBuildersTest, UnificationRefusesBuffersItCannotRead) {
  struct Case {
    const char* what;
    void (*change)(CTriMeshData&);
  };
  // Each case spoils one input the unification reads. The member text taken before and after shows
  // that the refusal changes nothing.
  const Case cases[] = {
      {"no positions' corners", [](CTriMeshData& m) { m.GetXYZTriIndex().Free(); }},
      {"short normal corners", [](CTriMeshData& m) { m.GetNormalTriIndex().Create(2); }},
      {"short channel corners",
       [](CTriMeshData& m) { m.AddUvwMap(MakeChannel(1, {0, 0, 0, 0, 0, 0}).Get()); }},
      {"no triangles", [](CTriMeshData& m) { m.Clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a valid one-triangle mesh with one normal.
    CPointer<CTriMeshData> mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1, {0, 1, 2}, {0, 0, 0});
    c.change(*mesh);
    const std::string before = test::Members(mesh.Get());
    EXPECT_EQ(mesh->BuildVertexTriIndex(), kErrInvalidArg);
    EXPECT_EQ(test::Members(mesh.Get()), before);
  }
}

// Corner keys drawn at random from `low` to `low + range - 1` (wrapping
// below 0) for streams of `count` normals and UV coordinates: a triangle
// with a corner past its stream (every negative value is) makes no vertex;
// the reference numbers the distinct keys of the other corners in an
// ordered map.
void CheckUnificationAgainstAnOrderedMap(u32 low, u32 range, u32 count, u32 seed) {
  std::mt19937 random(seed);
  const u32 triangles = 300;
  CPointer<CTriMeshData> mesh;
  ASSERT_EQ(CTriMeshData::Create(mesh), kOk);
  ASSERT_EQ(mesh->AllocateXYZ(8), kOk);
  ASSERT_EQ(mesh->AllocateNormal(count), kOk);
  ASSERT_EQ(mesh->SetTriangleQuantity(triangles), kOk);
  std::vector<u32> uv(3 * triangles);
  // Draws wrap in unsigned arithmetic, so low 0u - 1u with range 7 yields the signed values -1 to
  // 5.
  auto draw = [&] { return low + static_cast<u32>(random() % range); };
  for (u32 c = 0; c < 3 * triangles; ++c) {
    // Position corners stay from 0 to 4, within the eight positions, so only normals and UVs can
    // drop a triangle.
    mesh->GetXYZTriIndex()[c] = draw() % 5;  // few positions: large buckets
    mesh->GetNormalTriIndex()[c] = draw();
    uv[c] = draw();
  }
  CPointer<CUvwMap> channel = MakeChannel(count, uv);
  ASSERT_EQ(mesh->AddUvwMap(channel.Get()), kOk);
  ASSERT_EQ(mesh->BuildVertexTriIndex(), kOk);

  auto keyOf = [&](u32 c) {
    return std::vector<i32>{static_cast<i32>(mesh->GetXYZTriIndex()[c]), static_cast<i32>(mesh->GetNormalTriIndex()[c]),
                            static_cast<i32>(uv[c])};
  };
  auto kept = [&](u32 t) {
    for (u32 c = 3 * t; c < 3 * t + 3; ++c) {
      // The comparison is unsigned, so a wrapped -1 counts as past any stream and drops its
      // triangle, as does any value of `count` or more.
      if (mesh->GetNormalTriIndex()[c] >= count || uv[c] >= count) return false;
    }
    return true;
  };
  // Keys are held as signed values in an ordered map, so the map's order is the order in which the
  // builder must number vertices.
  std::map<std::vector<i32>, u32> keys;
  u32 keptTriangles = 0;
  for (u32 t = 0; t < triangles; ++t) {
    if (!kept(t)) continue;
    ++keptTriangles;
    for (u32 c = 3 * t; c < 3 * t + 3; ++c) keys.emplace(keyOf(c), 0);
  }
  // Both kept and dropped triangles must occur, so that both paths are checked.
  ASSERT_GT(keptTriangles, 10u);
  ASSERT_LT(keptTriangles, triangles);
  u32 next = 0;
  for (auto& entry : keys) entry.second = next++;
  ASSERT_EQ(mesh->GetVertexMapCount(), keys.size());
  for (u32 c = 0; c < 3 * triangles; ++c) {
    // Every corner of a dropped triangle holds kNoVertex, even a corner whose own key is valid.
    const u32 expected = kept(c / 3) ? keys[keyOf(c)] : CTriMeshData::kNoVertex;
    ASSERT_EQ(mesh->GetVertexTriIndex()[c], expected) << c;
  }
  // The vertex maps must give back each key's columns.
  for (const auto& [key, v] : keys) {
    EXPECT_EQ(static_cast<i32>(mesh->GetVertexXYZMap()[v]), key[0]);
    EXPECT_EQ(static_cast<i32>(mesh->GetVertexNormalMap()[v]), key[1]);
    EXPECT_EQ(static_cast<i32>(channel->GetUvwMapData()->GetVertexUVWMap()[v]), key[2]);
  }
  // Every tangent record names vertices.
  for (const auto& tangent : mesh->GetTangentIndex()) {
    EXPECT_LT(tangent.IndexA, keys.size());
    EXPECT_LT(tangent.IndexB, keys.size());
    EXPECT_LT(tangent.IndexC, keys.size());
  }
}

TEST(MeshBuildersTest, VerticesAreNumberedInKeyOrderAndBadTrianglesMakeNone) {
  // Here each of a triangle's six checked values survives with chance 5/7, so about 13 percent of
  // the 300 triangles, some 40, are kept.
  CheckUnificationAgainstAnOrderedMap(0u - 1u, 7, 5, 1);  // dense values: table ranking
  // Here each value survives with chance 0.85, so about 38 percent of the triangles are kept.
  CheckUnificationAgainstAnOrderedMap(0, 200000, 170000, 2);  // spread values: sorted ranking
}

// The output serves as work space: given one of the key's columns as the
// output, the unification still reads the whole key first.
TEST(MeshBuildersTest, UnificationMayWriteOverAColumnOfItsKey) {
  std::mt19937 random(5);
  const u32 corners = 200;
  std::vector<u32> a(corners), b(corners), c(corners);
  for (u32 i = 0; i < corners; ++i) {
    a[i] = static_cast<u32>(random() % 7);
    b[i] = static_cast<u32>(random() % 5);
    c[i] = static_cast<u32>(random() % 3);
  }
  std::vector<u32> expected(corners);
  std::vector<u32> firstCorner;
  // A reference run writes into a separate output buffer.
  ASSERT_EQ(UnifyCornerKeys({a.data(), b.data(), c.data()}, corners, expected.data(), firstCorner), kOk);
  for (int column = 0; column < 3; ++column) {
    SCOPED_TRACE(column);
    // Fresh copies are made for each column, because the run overwrites the column it is given.
    std::vector<u32> keys[3] = {a, b, c};
    std::vector<u32> first;
    // The output aliases keys[column], yet the result must match the reference run whichever
    // column is overwritten.
    ASSERT_EQ(UnifyCornerKeys({keys[0].data(), keys[1].data(), keys[2].data()}, corners, keys[column].data(), first),
              kOk);
    EXPECT_EQ(keys[column], expected);
    // Only the count of first corners is compared, not their contents.
    EXPECT_EQ(first.size(), firstCorner.size());
  }
}

TEST(MeshBuildersTest, RankingAndKeyOrderAreSigned) {
  // As signed values these are 5, -1, 5, 0, INT32_MAX and INT32_MIN. Sorted, INT32_MIN, -1, 0, 5
  // and INT32_MAX take ranks 0 to 4, giving {3, 1, 3, 2, 4, 0} and five distinct values.
  const u32 wide[] = {5, 0xFFFFFFFFu, 5, 0, 0x7FFFFFFFu, 0x80000000u};
  // Small values rank the same way: 1, 2 and 3 become 0, 1 and 2.
  const u32 dense[] = {3, 1, 3, 2};
  u32 ranks[6];
  u32 distinct = 0;
  ASSERT_EQ(RankSignedValues(wide, 6, ranks, distinct), kOk);
  EXPECT_EQ(distinct, 5u);
  EXPECT_EQ(std::vector<u32>(ranks, ranks + 6), (std::vector<u32>{3, 1, 3, 2, 4, 0}));
  ASSERT_EQ(RankSignedValues(dense, 4, ranks, distinct), kOk);
  EXPECT_EQ(distinct, 3u);
  EXPECT_EQ(std::vector<u32>(ranks, ranks + 4), (std::vector<u32>{2, 0, 2, 1}));

  const u32 minusOne[] = {0xFFFFFFFFu, 7}, zero[] = {0, 0};
  // Keys compare column by column as signed values: -1 before 0 decides, whatever the second
  // column holds (7 against 0).
  EXPECT_TRUE(CTriMeshData::CornerKeyLess(minusOne, zero, 2));
  EXPECT_FALSE(CTriMeshData::CornerKeyLess(zero, minusOne, 2));
  // Equal keys are not less than each other.
  EXPECT_FALSE(CTriMeshData::CornerKeyLess(zero, zero, 2));
  // minusOne + 1 points at the single value 7, so with length 1 zero is less.
  EXPECT_TRUE(CTriMeshData::CornerKeyLess(zero, minusOne + 1, 1));
}

// --- tangents ------------------------------------------------------------------------------

TEST(MeshBuildersTest, TangentsSkipTrianglesPastTheVertices) {
  // Triangle 1 names vertex 9 of 4; vertex 3 is used by no good triangle
  // and takes the last good one.
  CPointer<CTriMeshData> mesh = MakeMesh({{0, 0, 0}}, 0, std::vector<u32>(9, 0), {});
  ASSERT_EQ(mesh->GetVertexTriIndex().Create(9), kOk);
  // The three triangles are (0,1,2), (2,9,3) and (1,2,0).
  const u32 vertices[9] = {0, 1, 2, 2, 9, 3, 1, 2, 0};
  std::copy(vertices, vertices + 9, mesh->GetVertexTriIndex().begin());
  // With 4 vertices, triangle (2,9,3) names a vertex past the count and is skipped for every
  // vertex, including 2.
  ASSERT_EQ(mesh->BuildTangentIndex(4), kOk);
  const CBuffer<Tangent>& tangents = mesh->GetTangentIndex();
  ASSERT_EQ(tangents.GetCount(), 4u);
  // Vertex 0 takes the first good triangle that uses it.
  EXPECT_EQ(tangents[0], (Tangent{0, 1, 2}));
  EXPECT_EQ(tangents[2], (Tangent{0, 1, 2}));
  EXPECT_EQ(tangents[3], (Tangent{1, 2, 0}));
}

TEST(MeshBuildersTest, TangentRecordsMatchAScanPerVertex) {
  std::mt19937 random(7);
  const u32 triangles = 200, vertices = 150;  // some vertices used by no triangle
  CPointer<CTriMeshData> mesh = MakeMesh({{0, 0, 0}}, 0, std::vector<u32>(3 * triangles, 0), {});
  ASSERT_EQ(mesh->GetVertexTriIndex().Create(3 * triangles), kOk);
  // Corners name vertices 0 to 129, so vertices 130 to 149 are used by no triangle.
  for (u32 c = 0; c < 3 * triangles; ++c) mesh->GetVertexTriIndex()[c] = random() % (vertices - 20);
  ASSERT_EQ(mesh->BuildTangentIndex(vertices), kOk);
  ASSERT_EQ(mesh->GetTangentIndex().GetCount(), vertices);
  const CBuffer<u32>& vti = mesh->GetVertexTriIndex();
  for (u32 v = 0; v < vertices; ++v) {
    Tangent expected;
    // The reference takes the first triangle that holds v. When none does, the loop ends on the
    // last triangle, which is what the builder gives an unused vertex.
    for (u32 t = 0; t < triangles; ++t) {
      expected = {vti[3 * t], vti[3 * t + 1], vti[3 * t + 2]};
      if (expected.IndexA == v || expected.IndexB == v || expected.IndexC == v) break;
    }
    EXPECT_EQ(mesh->GetTangentIndex()[v], expected) << v;
  }
}

TEST(MeshBuildersTest, TangentsForNoVerticesKeepThePreviousRecords) {
  CPointer<CTriMeshData> mesh = MakeMesh({{0, 0, 0}}, 0, {0, 0, 0}, {});
  ASSERT_EQ(mesh->GetTangentIndex().Create(1), kOk);
  mesh->GetTangentIndex()[0] = {4, 5, 6};
  // A vertex count of 0 builds nothing and leaves the earlier record in place.
  EXPECT_EQ(mesh->BuildTangentIndex(0), kOk);
  EXPECT_EQ(mesh->GetTangentIndex()[0], (Tangent{4, 5, 6}));
  // Without a vertex index every record holds zeros.
  ASSERT_EQ(mesh->BuildTangentIndex(2), kOk);
  EXPECT_EQ(mesh->GetTangentIndex()[1], (Tangent{0, 0, 0}));
}

// --- normals ---------------------------------------------------------------------------------

TEST(MeshBuildersTest, NormalsWeighTrianglesByAreaAndSkipWhatTheyCannotRead) {
  // Triangle 0 (area 2) faces +z, triangle 1 (area 0.5) faces +x; both
  // name normal 0. Triangle 2 is degenerate; triangle 3 names a position
  // that does not exist.
  const std::vector<MeshBuildersVec> xyz = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 1, 0}, {0, 0, 1}};
  // Triangle 0 uses corners 0, 1, 2 and triangle 1 corners 0, 3, 4, both on normal 0. Triangle 2
  // repeats position 1 on normal 1, and triangle 3 names position 9 on normal 2.
  CPointer<CTriMeshData> mesh =
      MakeMesh(xyz, 3, {0, 1, 2, 0, 3, 4, 0, 1, 1, 0, 1, 9}, {0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2});
  // Normal 2 starts non-zero to show that the computation clears a normal whose only triangle is
  // skipped.
  mesh->GetNormal()[2] = {5, 5, 5};
  ASSERT_EQ(mesh->ComputeVertexNormals(), kOk);
  // Sum: 3 x (0, 0, 4) + 3 x (1, 0, 0), normalised.
  const MeshBuildersVec expected = MeshBuildersVec(3, 0, 12) * (1.0f / std::sqrt(153.0f));
  EXPECT_FLOAT_EQ(mesh->GetNormal()[0].x, expected.x);
  EXPECT_FLOAT_EQ(mesh->GetNormal()[0].z, expected.z);
  // Normal 1 belongs only to the degenerate triangle, whose cross product is zero.
  EXPECT_EQ(mesh->GetNormal()[1], kVectorZero);
  EXPECT_EQ(mesh->GetNormal()[2], kVectorZero);

  CPointer<CTriMeshData> bare = MakeMesh(xyz, 0, {0, 1, 2}, {});
  // A mesh without normals has nothing to compute and answers kDone.
  EXPECT_EQ(bare->ComputeVertexNormals(), kDone);
  mesh->GetNormalTriIndex().Free();
  // Normals without a normal corner index are refused.
  EXPECT_EQ(mesh->ComputeVertexNormals(), kErrInvalidArg);
}

TEST(MeshBuildersTest, CompactingNeedsNormalIndices) {
  CPointer<CTriMeshData> mesh = MakeMesh({{0, 0, 0}}, 0, {0, 0, 0}, {});
  // MakeMesh wrote no normal corners, so compaction has nothing to renumber and refuses.
  EXPECT_EQ(mesh->CompactNormalIndices(), kErrInvalidArg);
  ASSERT_EQ(mesh->GetNormalTriIndex().Create(3), kOk);
  // The corners read {0, -1, 0} as signed values. -1 ranks first, so they become {1, 0, 1},
  // leaving two normals.
  mesh->GetNormalTriIndex()[1] = 0xFFFFFFFFu;
  ASSERT_EQ(mesh->CompactNormalIndices(), kOk);
  EXPECT_EQ(Values(mesh->GetNormalTriIndex()), (std::vector<u32>{1, 0, 1}));
  EXPECT_EQ(mesh->GetNormal().GetCount(), 2u);
}

// --- grouping by material --------------------------------------------------------------------

// Four triangles with materials `ids`; triangle t has positions (t, t, t),
// normal t, vertex t, smoothing 1 << t and one channel with UV t.
CPointer<CTriMeshData> FourTriangles(const std::vector<u32>& ids, CPointer<CUvwMap>& channel) {
  // Every corner of triangle t is t in positions, normals, vertices and UVs, so after sorting each
  // corner buffer reads the new triangle order directly.
  std::vector<u32> corners;
  for (u32 t = 0; t < 4; ++t) corners.insert(corners.end(), {t, t, t});
  CPointer<CTriMeshData> mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 4, corners, corners, ids);
  EXPECT_EQ(mesh->GetVertexTriIndex().Create(12, corners.data()), kOk);
  EXPECT_EQ(mesh->AllocateSmooth(), kOk);
  for (u32 t = 0; t < 4; ++t) mesh->GetSmooth()[t] = 1u << t;
  channel = MakeChannel(4, corners);
  EXPECT_EQ(mesh->AddUvwMap(channel.Get()), kOk);
  return mesh;
}

TEST(MeshBuildersTest, SortByMaterialGroupsStablyInSignedOrder) {
  struct Case {
    std::vector<u32> ids;
    std::vector<u32> order;
    std::vector<Range> ranges;
  };
  // Each case gives material ids, the stable order of the original triangles after sorting, and
  // the expected ranges. For example, {2, 0, 2, 1} sorts as triangles 1, 3, 0, 2, and 0xFFFFFFFF,
  // read as -1, comes before 0.
  const Case cases[] = {
      {{2, 0, 2, 1}, {1, 3, 0, 2}, {{0, 0, 1}, {1, 1, 1}, {2, 2, 2}}},
      {{0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}, {1, 3, 0, 2}, {{0xFFFFFFFFu, 0, 2}, {0, 2, 2}}},
      {{5, 5, 5, 5}, {0, 1, 2, 3}, {{5, 0, 4}}},
      // Already in order: nothing moves.
      {{0, 0, 1, 3}, {0, 1, 2, 3}, {{0, 0, 2}, {1, 2, 1}, {3, 3, 1}}},
      {{0xFFFFFFFFu, 0, 0, 7}, {0, 1, 2, 3}, {{0xFFFFFFFFu, 0, 1}, {0, 1, 2}, {7, 3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ids[0] << " " << c.ids[1] << " " << c.ids[2] << " " << c.ids[3]);
    CPointer<CUvwMap> channel;
    CPointer<CTriMeshData> mesh = FourTriangles(c.ids, channel);
    ASSERT_EQ(mesh->SortByMaterial(), kOk);
    std::vector<u32> corners, sortedIds, smooth;
    for (u32 t : c.order) {
      corners.insert(corners.end(), {t, t, t});
      sortedIds.push_back(c.ids[t]);
      smooth.push_back(1u << t);
    }
    EXPECT_EQ(Values(mesh->GetTriangleMtlID()), sortedIds);
    EXPECT_EQ(mesh->GetAttributeRanges(), c.ranges);
    // Position, normal, vertex and channel corners all move with their triangle.
    for (const CBuffer<u32>* buffer : {&mesh->GetXYZTriIndex(), &mesh->GetNormalTriIndex(),
                                       &mesh->GetVertexTriIndex(), &channel->GetUvwMapData()->GetUVWTriIndex()}) {
      EXPECT_EQ(Values(*buffer), corners);
    }
    // Smoothing groups are stored per triangle, so 1 << t follows triangle t to its new place.
    EXPECT_EQ(Values(mesh->GetSmooth()), smooth);
  }
}

// A writer that stores triangle f at place[f] and hands the builders the
// places as their sequence gets the normals (to the bit), the vertices and
// the tangent records of the triangles in their own order.
TEST(MeshBuildersTest, ASequenceGivesTheResultsOfTheTrianglesInThatOrder) {
  std::mt19937 random(11);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const u32 positions = 3 + random() % 30;
    const u32 triangles = 1 + random() % 80;
    const u32 normals = 1 + random() % 20;
    std::vector<MeshBuildersVec> xyz;
    for (u32 i = 0; i < positions; ++i) {
      xyz.push_back({static_cast<f32>(random() % 1000) / 7.0f, static_cast<f32>(random() % 1000) / 3.0f,
                     static_cast<f32>(random() % 1000) / 11.0f});
    }
    std::vector<u32> xyzIndex, normalIndex, uvIndex;
    for (u32 c = 0; c < 3 * triangles; ++c) {
      // Now and then a corner past its stream: the triangle is skipped.
      xyzIndex.push_back(random() % 50 == 0 ? positions : static_cast<u32>(random() % positions));
      normalIndex.push_back(static_cast<u32>(random() % normals));
      uvIndex.push_back(static_cast<u32>(random() % 4));
    }
    // place maps each triangle to its slot in the stored mesh, and `stored` scatters a corner list
    // by it.
    std::vector<u32> place(triangles);
    for (u32 t = 0; t < triangles; ++t) place[t] = t;
    std::shuffle(place.begin(), place.end(), random);
    auto stored = [&](const std::vector<u32>& corners) {
      std::vector<u32> out(corners.size());
      for (u32 t = 0; t < triangles; ++t) {
        for (u32 k = 0; k < 3; ++k) out[3 * place[t] + k] = corners[3 * t + k];
      }
      return out;
    };
    CPointer<CTriMeshData> plain = MakeMesh(xyz, normals, xyzIndex, normalIndex);
    CPointer<CUvwMap> plainChannel = MakeChannel(4, uvIndex);
    ASSERT_EQ(plain->AddUvwMap(plainChannel.Get()), kOk);
    CPointer<CTriMeshData> placed = MakeMesh(xyz, normals, stored(xyzIndex), stored(normalIndex));
    CPointer<CUvwMap> placedChannel = MakeChannel(4, stored(uvIndex));
    ASSERT_EQ(placed->AddUvwMap(placedChannel.Get()), kOk);

    ASSERT_EQ(plain->ComputeVertexNormals(), kOk);
    // Given place as its sequence, the builder visits triangles in the plain mesh's order. Each
    // normal's float sums therefore add in the same order and match bit for bit.
    ASSERT_EQ(placed->ComputeVertexNormals(place.data()), kOk);
    EXPECT_TRUE(placed->GetNormal().SameBytes(plain->GetNormal()));
    ASSERT_EQ(plain->BuildVertexTriIndex(), kOk);
    ASSERT_EQ(placed->BuildVertexTriIndex(place.data()), kOk);
    // The vertex corners come out at the stored places, while the vertex maps and tangents equal
    // the plain mesh's.
    EXPECT_EQ(Values(placed->GetVertexTriIndex()), stored(Values(plain->GetVertexTriIndex())));
    EXPECT_TRUE(placed->GetVertexXYZMap().SameBytes(plain->GetVertexXYZMap()));
    EXPECT_TRUE(placed->GetVertexNormalMap().SameBytes(plain->GetVertexNormalMap()));
    EXPECT_TRUE(placedChannel->GetUvwMapData()->GetVertexUVWMap().SameBytes(plainChannel->GetUvwMapData()->GetVertexUVWMap()));
    EXPECT_TRUE(placed->GetTangentIndex().SameBytes(plain->GetTangentIndex()));
  }
}

TEST(MeshBuildersTest, ChannelsSharingIndexDataAreReorderedOnce) {
  CPointer<CUvwMap> channel;
  CPointer<CTriMeshData> mesh = FourTriangles({2, 0, 2, 1}, channel);
  CPointer<CUvwMap> twin;
  ASSERT_EQ(CUvwMap::Create(twin), kOk);
  // The twin channel shares the first channel's data object, so both use one corner index buffer.
  twin->SetUvwMapData(channel->GetUvwMapData());
  ASSERT_EQ(mesh->AddUvwMap(twin.Get()), kOk);
  ASSERT_EQ(mesh->SortByMaterial(), kOk);
  // After sorting, the shared corner index still matches the position corners, which every
  // triangle keeps equal to its own number. This shows the shared buffer was reordered exactly
  // once.
  EXPECT_EQ(Values(channel->GetUvwMapData()->GetUVWTriIndex()), Values(mesh->GetXYZTriIndex()));
}

TEST(MeshBuildersTest, SortByMaterialRefusesBeforeChangingAnything) {
  struct Case {
    const char* what;
    void (*change)(CTriMeshData&);
  };
  const Case cases[] = {
      {"no material ids", [](CTriMeshData& m) { m.GetTriangleMtlID().Free(); }},
      {"no normal corners", [](CTriMeshData& m) { m.GetNormalTriIndex().Free(); }},
      {"no vertex corners", [](CTriMeshData& m) { m.GetVertexTriIndex().Free(); }},
      {"short smoothing groups", [](CTriMeshData& m) { m.GetSmooth().Create(3); }},
      {"short channel corners", [](CTriMeshData& m) { m.GetUvwChannel(0)->GetUvwMapData()->AllocateUvwTriIndex(3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPointer<CUvwMap> channel;
    CPointer<CTriMeshData> mesh = FourTriangles({2, 0, 2, 1}, channel);
    c.change(*mesh);
    // The channel's data is compared too, so a refusal must come before any buffer is reordered.
    const std::string before = test::Members(mesh.Get()) + test::Members(channel->GetUvwMapData());
    EXPECT_EQ(mesh->SortByMaterial(), kErrInvalidArg);
    EXPECT_EQ(test::Members(mesh.Get()) + test::Members(channel->GetUvwMapData()), before);
  }
}

TEST(MeshBuildersTest, PermuteTrianglesChecksItsArguments) {
  CPointer<CUvwMap> channel;
  // All material ids are equal, so only PermuteTriangles moves anything here.
  CPointer<CTriMeshData> mesh = FourTriangles({0, 0, 0, 0}, channel);
  CBuffer<u32> empty;
  CBuffer<u32> shortBuffer;
  ASSERT_EQ(shortBuffer.Create(6), kOk);
  struct Case {
    const char* what;
    CBuffer<u32>* buffer;
    std::vector<u32> order;
    Result expected;
  };
  // Each case is refused without touching the buffer, except the last, which reverses it.
  const Case cases[] = {
      {"empty buffer", &empty, {0, 1, 2, 3}, kErrInvalidArg},
      {"empty order", &mesh->GetXYZTriIndex(), {}, kErrInvalidArg},
      {"short buffer", &shortBuffer, {0, 1, 2, 3}, kErrInvalidArg},
      {"short order", &mesh->GetXYZTriIndex(), {0, 1}, kErrInvalidArg},
      {"entry past the triangles", &mesh->GetXYZTriIndex(), {0, 1, 2, 4}, kErrInvalidArg},
      {"reversed", &mesh->GetXYZTriIndex(), {3, 2, 1, 0}, kOk},
  };
  for (const Case& c : cases) EXPECT_EQ(mesh->PermuteTriangles(*c.buffer, c.order), c.expected) << c.what;
  // The reversal puts old triangle 3 first. That the result is exactly this also shows the refused
  // cases changed nothing.
  EXPECT_EQ(Values(mesh->GetXYZTriIndex()), (std::vector<u32>{3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0}));
}

}  // namespace
}  // namespace KT
