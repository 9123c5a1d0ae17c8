/*
 * Checks how the exporter turns host scene nodes into exported triangle meshes: corner order under
 * mirroring, normal sharing, map channels, material ids and sub-material compaction, default
 * materials, bone flags, malformed input, progress reports and modifier dispatch. Most tests
 * describe a scene with SceneBuilder, wrap it in ExportScene, run BuildNodes(0) and then
 * CreateMeshes, and read the CTriMesh that MeshOf finds under the converted node of the same name.
 * Level 0 of that mesh holds the per-face and per-corner arrays the checks compare. BuildNodes has
 * to run first, because meshes are only attached under converted nodes reachable from the root. A
 * few tests call CreateMesh directly with hand-made INode and Object classes to reach cases the
 * builder cannot describe.
 */
#include "exporter/convert/mesh_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "exporter/convert/v_normal.h"
#include "objectmodel/collectors.h"
#include "platform/host/host_objects.h"
#include "platform/host/host_scene.h"
#include "platform/host/object.h"
#include "render/materials/compound_materials.h"
#include "render/materials/material_attribute_control.h"
#include "render/materials/standard_material.h"
#include "render/materials/texture_maps.h"
#include "scene/tri_mesh.h"
#include "scene/tri_mesh_data.h"
#include "scene/uvw_map.h"
#include "tests/exporter/convert/converted_objects.h"
#include "tests/exporter/convert/export_fixture.h"

namespace {

using KT::CTriMesh;
using KT::CTriMeshData;
using KT::Host::MaterialClass;
using KT::Host::MeshDesc;
using KT::Host::SceneBuilder;
using KT::Testing::ExportScene;

// Copies the buffer into a std::vector so EXPECT_EQ can compare a whole index array at once and
// print it on failure.
std::vector<KT::u32> Values(const KT::CBuffer<KT::u32>& buffer) { return {buffer.begin(), buffer.end()}; }

// Two triangles (0, 1, 2) and (0, 2, 3) over a unit square; the last vertex
// is raised when `bent`.
MeshDesc Square(KT::u32 group0, KT::u32 group1, bool bent = false) {
  MeshDesc mesh;
  mesh.verts = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, bent ? 1.0f : 0.0f}};
  // Each face is {corners, smoothing group, material id}. Both faces use vertices 0 and 2, which
  // the normal-sharing tests depend on. When bent, face 1 has the unnormalised normal (1, -1, 1)
  // and face 0 keeps (0, 0, 1).
  mesh.faces = {{{0, 1, 2}, group0, 0}, {{0, 2, 3}, group1, 0}};
  return mesh;
}

// The exported mesh under the converted node of the same name.
CTriMesh* MeshOf(CMaxDrn& context, const std::u16string& name) {
  // Returns null when no converted node has this name, for example when the export skipped the
  // node.
  KT::CNode* node = Converted(context, name);
  if (node == nullptr) return nullptr;
  // Takes the first child that is a CTriMesh and ignores any other children. Bone and helper nodes
  // have none, so the result is null for them.
  for (const auto& child : node->GetChildren())
    if (auto* mesh = dynamic_cast<CTriMesh*>(child.Get())) return mesh;
  return nullptr;
}

// Builds the nodes and meshes of a scene.
struct Exported {
  // The order matters: CreateMeshes attaches meshes under the nodes BuildNodes made, and it builds
  // nothing while there is no root.
  explicit Exported(const SceneBuilder& builder) : scene(builder) {
    scene.Context().BuildNodes(0);
    scene.Context().CreateMeshes();
  }
  CTriMesh* Mesh(const std::u16string& name = u"A") { return MeshOf(scene.Context(), name); }
  // Level 0 is the only level these tests inspect. A missing mesh gives null rather than a crash,
  // so ASSERT_NE can report it.
  CTriMeshData* Data(const std::u16string& name = u"A") {
    CTriMesh* mesh = Mesh(name);
    return mesh != nullptr ? mesh->GetTriMeshLod(0) : nullptr;
  }
  // Owns the host scene and export context. The raw pointers from Mesh and Data come from this
  // context and are only used while the Exported object lives.
  ExportScene scene;
};

// A scale of -1 on x mirrors the node. The exported faces then swap corners 1 and 2 so the winding
// still faces outwards, while the translation is kept unchanged.
TEST(CreateMesh, MirroredObjectTransformReversesTheCornerOrder) {
  for (const bool mirrored : {false, true}) {
    SceneBuilder b;
    MeshDesc mesh = Square(1, 1);
    mesh.colors = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    mesh.colorFaces = {{0, 1, 2}, {2, 1, 0}};
    mesh.maps = {{1, {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}}, {{0, 1, 2}, {0, 2, 3}}, {}}};
    b.AddNode("A").Mesh(mesh).Offset(Point3(1.0f, 2.0f, 3.0f), Quat(), Point3(mirrored ? -1.0f : 1.0f, 1.0f, 1.0f));
    Exported e(b);
    CTriMeshData* data = e.Data();
    ASSERT_NE(data, nullptr);
    // Mirrored example: face (0, 1, 2) becomes (0, 2, 1) and face (0, 2, 3) becomes (0, 3, 2).
    const std::vector<KT::u32> positions = mirrored ? std::vector<KT::u32>{0, 2, 1, 0, 3, 2} : std::vector<KT::u32>{0, 1, 2, 0, 2, 3};
    EXPECT_EQ(Values(data->GetXYZTriIndex()), positions) << mirrored;
    // Colour faces are reordered the same way: (2, 1, 0) read in corner order 0, 2, 1 gives (2, 0,
    // 1).
    const std::vector<KT::u32> colours = mirrored ? std::vector<KT::u32>{0, 2, 1, 2, 0, 1} : std::vector<KT::u32>{0, 1, 2, 2, 1, 0};
    EXPECT_EQ(Values(data->GetColorTriIndex()), colours);
    ASSERT_EQ(data->GetUvwMapCount(), 1u);
    // The map faces match the position faces, so the map's corner indices must equal the position
    // indices in both rounds.
    EXPECT_EQ(Values(data->GetUvwChannel(0)->GetUvwMapData()->GetUVWTriIndex()), positions);
    // In both rounds the basis keeps the (1, 2, 3) offset; only the sign of the x scale differs.
    const KT::CRtsTransform& basis = e.Mesh()->GetBasis();
    EXPECT_NEAR(basis.Translate.x, 1.0f, 1e-6f);
    EXPECT_NEAR(basis.Translate.z, 3.0f, 1e-6f);
  }
}

// The position key moves the node to x = 10, but vertex 2 stays at (1, 1, 0): positions and
// colours are stored in object space, and the world arrays are derived separately with matching
// counts.
TEST(CreateMesh, CopiesPositionsAndColoursInObjectSpace) {
  SceneBuilder b;
  MeshDesc mesh = Square(1, 1);
  mesh.colors = {{0.25f, 0.5f, 0.75f}};
  // A single colour referenced by every corner, so the colour array holds one entry rather than
  // one per corner.
  mesh.colorFaces = {{0, 0, 0}, {0, 0, 0}};
  b.AddNode("A").Mesh(mesh).PositionKey(0, Point3(10.0f, 0.0f, 0.0f));
  Exported e(b);
  CTriMeshData* data = e.Data();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->GetXYZ().GetCount(), 4u);
  EXPECT_EQ(data->GetXYZ()[2], (KT::CGeometryData::Vec3{1.0f, 1.0f, 0.0f}));
  ASSERT_EQ(data->GetColor().GetCount(), 1u);
  EXPECT_EQ(data->GetColor()[0], (KT::CGeometryData::Vec3{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(e.Mesh()->GetWorldXYZ().GetCount(), 4u);
  EXPECT_EQ(e.Mesh()->GetWorldNormal().GetCount(), data->GetNormal().GetCount());
  EXPECT_EQ(Values(data->GetSmooth()), (std::vector<KT::u32>{1, 1}));
  // Six corner entries: three corners for each of the two faces. A single attribute range follows
  // because both faces use material 0.
  EXPECT_EQ(data->GetVertexTriIndex().GetCount(), 6u);
  EXPECT_EQ(data->GetAttributeRanges().size(), 1u);
}

TEST(CreateMesh, SmoothingGroupsDecideWhichCornersShareANormal) {
  // Corners meeting at a vertex share a normal when their groups have a common bit; group 0 never
  // shares, not even with another group 0.
  struct Case {
    KT::u32 group0, group1;
    bool shared;        // the corners at the shared vertices 0 and 2 share
    KT::u32 normals;    // distinct normals
  };
  // Worked cases: 1 & 3 share bit 1; 1 & 2 share nothing; 0x80000000 & 0xC0000000 share the top
  // bit, so high bits count too. Sharing merges the corners at vertices 0 and 2, leaving 6 - 2 = 4
  // normals; otherwise each corner keeps its own.
  const Case cases[] = {
      {1, 1, true, 4},
      {1, 3, true, 4},
      {1, 2, false, 6},
      {0, 1, false, 6},
      {0, 0, false, 6},
      {0x80000000u, 0xC0000000u, true, 4},
  };
  for (const Case& c : cases) {
    SceneBuilder b;
    b.AddNode("A").Mesh(Square(c.group0, c.group1));
    Exported e(b);
    CTriMeshData* data = e.Data();
    ASSERT_NE(data, nullptr);
    const std::vector<KT::u32> n = Values(data->GetNormalTriIndex());
    // Vertex 0 is corner 0 of both faces; vertex 2 corner 2 of face 0 and corner 1 of face 1.
    EXPECT_EQ(n[0] == n[3], c.shared) << c.group0 << " " << c.group1;
    // Vertex 2 is corner 2 of face 0 (index 2) and corner 1 of face 1 (index 3 + 1 = 4).
    EXPECT_EQ(n[2] == n[4], c.shared) << c.group0 << " " << c.group1;
    // The number of distinct ids equals the size of the normal array, so the ids are dense, with
    // no unused normals left behind.
    EXPECT_EQ(std::set<KT::u32>(n.begin(), n.end()).size(), c.normals);
    EXPECT_EQ(data->GetNormal().GetCount(), c.normals);
  }
}

// The level data of a host mesh built the plain way, for comparison: the
// normal ids from one KT::CVNormal list per vertex (or the explicit ids),
// compacted by CompactNormalIndices, then the rest of the builder chain.
KT::CPointer<CTriMeshData> ReferenceData(const MeshDesc& desc, bool mirrored, KT::u32 materials) {
  // Exported corner k reads host corner order[k]. Mirroring reads corners 0, 2, 1, matching what
  // the first test expects of the exporter.
  const int order[3] = {0, mirrored ? 2 : 1, mirrored ? 1 : 2};
  const auto faces = static_cast<KT::u32>(desc.faces.size());
  KT::CPointer<CTriMeshData> data;
  CTriMeshData::Create(data);
  data->AllocateXYZ(static_cast<KT::u32>(desc.verts.size()));
  for (std::size_t i = 0; i < desc.verts.size(); ++i) {
    data->GetXYZ()[static_cast<KT::u32>(i)] = {desc.verts[i].x, desc.verts[i].y, desc.verts[i].z};
  }
  // One normal slot per corner is the most a mesh can need. Compaction at the end removes the
  // unused ones.
  data->AllocateNormal(3 * faces);
  data->SetTriangleQuantity(faces);
  std::vector<KT::CVNormal> lists(desc.verts.size());
  for (KT::u32 f = 0; f < faces; ++f) {
    // Every corner of a vertex, numbered 3 * face + corner, goes into that vertex's list under its
    // smoothing group. Find then gives a smoothed corner the id its list assigns to that group.
    for (KT::u32 c = 0; c < 3; ++c) lists[desc.faces[f].v[c]].Add(static_cast<KT::i32>(3 * f + c), desc.faces[f].smooth);
  }
  // Corners keeping their own normal are numbered after the explicit normals, so they cannot
  // collide with an explicit id. With nine explicit normals, corner 1 of face 2 gets 3 * 2 + 1 + 9
  // = 16; without explicit normals the base is 0.
  const auto ownBase = static_cast<KT::u32>(desc.normals.size());
  data->AllocateSmooth();
  data->AllocateTriangleMtlID();
  for (KT::u32 f = 0; f < faces; ++f) {
    const auto& face = desc.faces[f];
    data->GetSmooth()[f] = face.smooth;
    // Only the low 16 bits of the host id count, wrapped by the sub-material count. With materials
    // = 4, id 5 gives 1 and id 0x10004 gives 0.
    data->GetTriangleMtlID()[f] = (face.mtl & 0xFFFFu) % materials;
    for (KT::u32 k = 0; k < 3; ++k) {
      const int c = order[k];
      data->GetXYZTriIndex()[3 * f + k] = face.v[static_cast<std::size_t>(c)];
      KT::u32 normal = 3 * f + k + ownBase;
      // Group 0 corners keep the per-corner id set just above. Smoothed corners take an id from
      // the vertex lists, or else from the explicit normal faces.
      if (face.smooth != 0) {
        // Both sources are indexed by the host corner c, not by the exported slot k, so mirroring
        // moves the ids together with the positions.
        normal = desc.normals.empty() ? static_cast<KT::u32>(lists[face.v[static_cast<std::size_t>(c)]].Find(face.smooth))
                                      : static_cast<KT::u32>(desc.normalFaces[f][static_cast<std::size_t>(c)]);
      }
      data->GetNormalTriIndex()[3 * f + k] = normal;
    }
  }
  // The ids are compacted before the vectors are computed from the positions. This is why explicit
  // host vectors never reach the output.
  data->CompactNormalIndices();
  data->ComputeVertexNormals();
  for (const auto& channel : desc.maps) {
    KT::CPointer<KT::CUvwMap> map;
    KT::CPointer<KT::CUvwMapData> mapData;
    KT::CUvwMap::Create(map);
    KT::CUvwMapData::Create(mapData);
    map->SetUvwMapData(mapData.Get());
    map->AllocateUvw(static_cast<KT::u32>(channel.verts.size()));
    for (std::size_t i = 0; i < channel.verts.size(); ++i) {
      map->GetUVW()[static_cast<KT::u32>(i)] = {channel.verts[i].x, channel.verts[i].y, channel.verts[i].z};
    }
    mapData->AllocateUvwTriIndex(faces);
    for (KT::u32 f = 0; f < faces; ++f) {
      // Map corners follow the same order as positions, so mirrored maps stay aligned with their
      // faces.
      for (KT::u32 k = 0; k < 3; ++k) mapData->GetUVWTriIndex()[3 * f + k] = channel.faces[f][static_cast<std::size_t>(order[k])];
    }
    data->AddUvwMap(map.Get());
  }
  data->BuildVertexTriIndex();
  // Sorting by material comes last and reorders every per-face array built above. The comparison
  // is therefore made against the sorted result.
  data->SortByMaterial();
  return data;
}

// A random mesh over a few vertices, so that corners of many groups meet:
// groups of one to three bits from five, group 0 and repeated corners
// (degenerate faces) among them, one map channel, material ids 0 to 3.
// A value below `n`.
KT::u32 Pick(std::mt19937& random, KT::u32 n) { return static_cast<KT::u32>(random() % n); }

MeshDesc RandomMesh(std::mt19937& random, bool explicitNormals) {
  MeshDesc mesh;
  // From 2 to 41 vertices on a 7 x 5 x 3 integer grid, so coincident positions and shared vertices
  // are common.
  const KT::u32 vertices = 2 + Pick(random, 40);
  for (KT::u32 i = 0; i < vertices; ++i) {
    mesh.verts.emplace_back(static_cast<float>(Pick(random, 7)), static_cast<float>(Pick(random, 5)), static_cast<float>(Pick(random, 3)));
  }
  // From 1 to 120 faces, giving on average several corners per vertex.
  const KT::u32 faces = 1 + Pick(random, 120);
  KT::Host::MapChannelDesc map;
  map.channel = 1;
  for (KT::u32 i = 0; i < 6; ++i) map.verts.emplace_back(static_cast<float>(i), 0.0f, 0.0f);
  for (KT::u32 f = 0; f < faces; ++f) {
    KT::Host::FaceDesc face;
    // Corners are drawn independently, so a face may repeat a vertex.
    for (auto& v : face.v) v = Pick(random, vertices);
    const KT::u32 kind = Pick(random, 4);
    // Kind 0 gives group 0. Kind 1 gives one bit of the low five. Kind 2 ORs two picks, which may
    // be the same bit. Kind 3 also adds 0x10; for example, picks 2 and 0 give 4 | 1 | 16 = 21.
    face.smooth = kind == 0 ? 0u : (1u << (Pick(random, 5))) | (kind > 1 ? 1u << (Pick(random, 5)) : 0u) | (kind > 2 ? 0x10u : 0u);
    // Ids 0 to 3 match the four sub-materials of the multi-material in the comparison test.
    face.mtl = Pick(random, 4);
    mesh.faces.push_back(face);
    map.faces.push_back({Pick(random, 6), Pick(random, 6), Pick(random, 6)});
    // Explicit ids range over 0 to 8, matching the nine normals assigned below, so every id is in
    // range.
    if (explicitNormals) mesh.normalFaces.push_back({static_cast<int>(Pick(random, 9)), static_cast<int>(Pick(random, 9)), static_cast<int>(Pick(random, 9))});
  }
  // All explicit vectors are equal because only their ids affect the result.
  if (explicitNormals) mesh.normals.assign(9, Point3(0.0f, 0.0f, 1.0f));
  mesh.maps.push_back(std::move(map));
  return mesh;
}

TEST(CreateMesh, TheExportedLevelIsThatOfThePlainBuilderChain) {
  // The fixed seed makes all 60 rounds repeatable. Odd rounds are mirrored and rounds 4, 9, 14 and
  // so on use explicit normals, so some rounds are both.
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    const bool mirrored = round % 2 == 1;
    const bool explicitNormals = round % 5 == 4;
    const MeshDesc mesh = RandomMesh(random, explicitNormals);
    SceneBuilder b;
    b.AddMaterial("s0", "S0");
    b.AddMaterial("s1", "S1");
    b.AddMaterial("s2", "S2");
    b.AddMaterial("s3", "S3");
    // Four sub-materials, one for each id RandomMesh can produce, so no id wraps.
    b.AddMaterial("multi", "Multi", MaterialClass::kMulti).Sub("s0").Sub("s1").Sub("s2").Sub("s3");
    b.AddNode("A").Mesh(mesh).Material("multi").Offset(Point3(), Quat(), Point3(mirrored ? -1.0f : 1.0f, 1.0f, 1.0f));
    Exported e(b);
    CTriMeshData* data = e.Data();
    ASSERT_NE(data, nullptr);
    // Every material id is used in most rounds; compaction renumbers them
    // otherwise, so the reference takes the ids as exported.
    const KT::CPointer<CTriMeshData> expected = ReferenceData(mesh, mirrored, 4);
    // Marks which of the four ids occur. An unused id makes the export drop that sub-material and
    // renumber the rest, which the reference does not do.
    std::vector<KT::u32> used(4, 0);
    for (const auto& face : mesh.faces) used[face.mtl % 4] = 1;
    if (std::find(used.begin(), used.end(), 0u) != used.end()) {
      // Renumbering keeps the number of distinct materials, so the range count must still agree
      // even when the ids differ.
      EXPECT_EQ(data->GetAttributeRanges().size(), expected->GetAttributeRanges().size()) << round;
    } else {
      EXPECT_EQ(data->GetAttributeRanges(), expected->GetAttributeRanges()) << round;
      EXPECT_EQ(Values(data->GetTriangleMtlID()), Values(expected->GetTriangleMtlID())) << round;
    }
    // Equality is checked in both directions so that neither side can hold extra data that a
    // one-sided check would miss.
    EXPECT_TRUE(data->IsEqual(expected.Get())) << round;
    EXPECT_TRUE(expected->IsEqual(data)) << round;
    for (const auto& [mine, theirs] :
         {std::pair{&data->GetXYZTriIndex(), &expected->GetXYZTriIndex()},
          std::pair{&data->GetNormalTriIndex(), &expected->GetNormalTriIndex()},
          std::pair{&data->GetVertexTriIndex(), &expected->GetVertexTriIndex()},
          std::pair{&data->GetSmooth(), &expected->GetSmooth()},
          std::pair{&data->GetVertexXYZMap(), &expected->GetVertexXYZMap()},
          std::pair{&data->GetVertexNormalMap(), &expected->GetVertexNormalMap()}}) {
      // SameBytes is stricter than IsEqual: every index array must match entry for entry, in the
      // same order.
      EXPECT_TRUE(mine->SameBytes(*theirs)) << round;
    }
    EXPECT_TRUE(data->GetNormal().SameBytes(expected->GetNormal())) << round;
    EXPECT_TRUE(data->GetTangentIndex().SameBytes(expected->GetTangentIndex())) << round;
    ASSERT_EQ(data->GetUvwMapCount(), 1u);
    const KT::CUvwMapData* uv = data->GetUvwChannel(0)->GetUvwMapData();
    const KT::CUvwMapData* uvExpected = expected->GetUvwChannel(0)->GetUvwMapData();
    EXPECT_TRUE(uv->GetUVWTriIndex().SameBytes(uvExpected->GetUVWTriIndex())) << round;
    EXPECT_TRUE(uv->GetVertexUVWMap().SameBytes(uvExpected->GetVertexUVWMap())) << round;
  }
}

TEST(CreateMesh, ExplicitNormalIdsDecideSharingButNotTheVectors) {
  struct Case {
    // Explicit normal ids for each face's corners, in host corner order.
    std::vector<std::array<int, 3>> ids;
    bool shared;
  };
  const Case cases[] = {
      {{{0, 1, 2}, {0, 2, 3}}, true},
      {{{0, 1, 2}, {3, 4, 5}}, false},  // the smoothing groups would share
  };
  for (const Case& c : cases) {
    SceneBuilder b;
    MeshDesc mesh = Square(1, 1, true);
    // The host vectors (9, 9, 9) are deliberately not unit length; the checks below show they are
    // ignored.
    mesh.normals.assign(6, Point3(9.0f, 9.0f, 9.0f));
    mesh.normalFaces = c.ids;
    b.AddNode("A").Mesh(mesh);
    Exported e(b);
    CTriMeshData* data = e.Data();
    ASSERT_NE(data, nullptr);
    const std::vector<KT::u32> n = Values(data->GetNormalTriIndex());
    EXPECT_EQ(n[0] == n[3], c.shared);
    // Every vector comes from the positions: unit length, not the host's.
    for (const auto& v : data->GetNormal()) EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0f, 1e-5f);
    const auto& corner0 = data->GetNormal()[n[0]];
    if (c.shared) {
      // The sum of the two faces' area-weighted normals (0, 0, 1) and (1, -1, 1).
      EXPECT_NEAR(corner0.x, 1.0f / std::sqrt(6.0f), 1e-5f);
      EXPECT_NEAR(corner0.y, -1.0f / std::sqrt(6.0f), 1e-5f);
      EXPECT_NEAR(corner0.z, 2.0f / std::sqrt(6.0f), 1e-5f);
    } else {
      // When not shared, corner 0 of face 0 keeps face 0's own normal (0, 0, 1).
      EXPECT_NEAR(corner0.z, 1.0f, 1e-6f);
    }
  }
}

TEST(CreateMesh, GroupZeroCornersNeverShareWithExplicitNormals) {
  SceneBuilder b;
  MeshDesc mesh = Square(1, 0);
  mesh.normals.assign(6, Point3(0.0f, 0.0f, 1.0f));
  // Face 0's ids are the corner numbers 3, 4, 5 of face 1.
  mesh.normalFaces = {{3, 4, 5}, {0, 0, 0}};
  b.AddNode("A").Mesh(mesh);
  Exported e(b);
  CTriMeshData* data = e.Data();
  ASSERT_NE(data, nullptr);
  const std::vector<KT::u32> n = Values(data->GetNormalTriIndex());
  EXPECT_EQ(std::set<KT::u32>(n.begin(), n.end()).size(), 6u) << "face 1 keeps three normals of its own";
  EXPECT_EQ(data->GetNormal().GetCount(), 6u);
}

TEST(CreateMesh, MapChannelsAreNumberedFromZeroSkippingChannelZeroAndEmptyOnes) {
  SceneBuilder b;
  MeshDesc mesh = Square(1, 1);
  const std::vector<Point3> coords = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.5f}};
  const std::vector<std::array<DWORD, 3>> faces = {{0, 1, 2}, {0, 2, 3}};
  // Channel 1 has full data, channel 2 is empty and channel 3 has two coordinates with its own
  // faces. The fourth field of each channel is left empty.
  mesh.maps = {{1, coords, faces, {}}, {2, {}, {}, {}}, {3, {coords[3], coords[2]}, {{0, 1, 0}, {1, 1, 0}}, {}}};
  b.AddNode("A").Mesh(mesh);
  Exported e(b);
  CTriMeshData* data = e.Data();
  ASSERT_NE(data, nullptr);
  // One entry per host channel: channel 0 and the empty channel 2 map to -1, channel 1 becomes map
  // 0 and channel 3 becomes map 1.
  EXPECT_EQ(e.scene.Context().uvChannels, (std::vector<KT::i32>{-1, 0, -1, 1}));
  ASSERT_EQ(data->GetUvwMapCount(), 2u);
  const KT::CUvwMap* second = data->GetUvwChannel(1);
  ASSERT_EQ(second->GetUVW().GetCount(), 2u);
  // Entry 0 of channel 3 is coords[3], copied unchanged.
  EXPECT_EQ(second->GetUVW()[0], (KT::CGeometryData::Vec3{0.0f, 1.0f, 0.5f}));
  EXPECT_EQ(Values(second->GetUvwMapData()->GetUVWTriIndex()), (std::vector<KT::u32>{0, 1, 0, 1, 1, 0}));
}

TEST(CreateMesh, MaterialIdsAreTakenModuloTheSubMaterialCount) {
  SceneBuilder b;
  b.AddMaterial("s0", "S0");
  b.AddMaterial("s1", "S1");
  b.AddMaterial("s2", "S2");
  b.AddMaterial("multi", "Multi", MaterialClass::kMulti).Sub("s0").Sub("s1").Sub("s2");
  b.AddMaterial("plain", "Plain");
  // Three triangles using every sub-material, so none is dropped.
  MeshDesc mesh = Square(1, 1);
  // A third face (1, 2, 3) in group 1, so that each of the three sub-materials is used once.
  mesh.faces.push_back({{1, 2, 3}, 1, 0});
  mesh.faces[0].mtl = 5;
  mesh.faces[1].mtl = 0x10004;  // the id is the low 16 bits: 4, then 1
  // Worked ids: 5 % 3 = 2, 0x10004 gives 4 % 3 = 1, and 3 % 3 = 0.
  mesh.faces[2].mtl = 3;
  b.AddNode("A").Mesh(mesh).Material("multi");
  b.AddNode("B").Mesh(mesh).Material("plain");
  Exported e(b);
  CTriMeshData* data = e.Data(u"A");
  ASSERT_NE(data, nullptr);
  // Sorted by material: the faces of ids 0, 1 and 2 are faces 2, 1 and 0.
  EXPECT_EQ(Values(data->GetTriangleMtlID()), (std::vector<KT::u32>{0, 1, 2}));
  // After sorting, the faces appear in the order face 2 (1, 2, 3), face 1 (0, 2, 3), face 0 (0, 1,
  // 2).
  EXPECT_EQ(Values(data->GetXYZTriIndex()), (std::vector<KT::u32>{1, 2, 3, 0, 2, 3, 0, 1, 2}));
  auto* multi = dynamic_cast<KT::CMultiMaterial*>(e.Mesh(u"A")->GetMaterial());
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->GetSubMaterialCount(), 3u);
  // A standard material has no sub-materials, so every id collapses to 0 regardless of the host
  // ids.
  EXPECT_EQ(Values(e.Data(u"B")->GetTriangleMtlID()), (std::vector<KT::u32>{0, 0, 0})) << "a standard material";
}

TEST(CreateMesh, UnusedSubMaterialsAreDroppedAndIdsRenumbered) {
  SceneBuilder b;
  // The multi handle is kept so that each sub-material can be attached right after it is added, in
  // the order s0 to s3.
  auto multi = b.AddMaterial("multi", "Multi", MaterialClass::kMulti);
  for (const char* sub : {"s0", "s1", "s2", "s3"}) {
    b.AddMaterial(sub, std::string("Sub ") + sub);
    multi.Sub(sub);
  }
  MeshDesc mesh = Square(1, 1);
  mesh.faces[0].mtl = 3;
  mesh.faces[1].mtl = 1;
  b.AddNode("A").Mesh(mesh).Material("multi");
  Exported e(b);
  CTriMeshData* data = e.Data();
  ASSERT_NE(data, nullptr);
  auto* converted = dynamic_cast<KT::CMultiMaterial*>(e.Mesh()->GetMaterial());
  ASSERT_NE(converted, nullptr);
  // Only ids 1 and 3 are used, so s0 and s2 are dropped: s1 becomes 0 and s3 becomes 1, keeping
  // their relative order.
  ASSERT_EQ(converted->GetSubMaterialCount(), 2u);
  EXPECT_EQ(converted->GetSubMaterial(0)->GetName(), u"Sub s1");
  EXPECT_EQ(converted->GetSubMaterial(1)->GetName(), u"Sub s3");
  // Sorted by material: the face of id 1 (now 0) comes first.
  EXPECT_EQ(Values(data->GetTriangleMtlID()), (std::vector<KT::u32>{0, 1}));
  // Face 1, with the new id 0, moves ahead of face 0.
  EXPECT_EQ(Values(data->GetXYZTriIndex()), (std::vector<KT::u32>{0, 2, 3, 0, 1, 2}));
  ASSERT_EQ(data->GetAttributeRanges().size(), 2u);
}

TEST(CreateMesh, AMultiMaterialWithoutEntriesGivesEveryFaceIdZero) {
  SceneBuilder b;
  b.AddMaterial("multi", "Empty", MaterialClass::kMulti).Sub("").Sub("");
  MeshDesc mesh = Square(1, 1);
  mesh.faces[1].mtl = 7;
  b.AddNode("A").Mesh(mesh).Material("multi");
  Exported e(b);
  CTriMeshData* data = e.Data();
  ASSERT_NE(data, nullptr);
  auto* multi = dynamic_cast<KT::CMultiMaterial*>(e.Mesh()->GetMaterial());
  ASSERT_NE(multi, nullptr);
  // The converted multi-material ends up with no sub-materials, so face 1's id 7 becomes 0 like
  // the others.
  EXPECT_EQ(multi->GetSubMaterialCount(), 0u);
  EXPECT_EQ(Values(data->GetTriangleMtlID()), (std::vector<KT::u32>{0, 0}));
  // With nothing to drop, compacting again reports kDone and leaves the count at zero.
  EXPECT_EQ(CompactSubMaterials(data, multi), KT::kDone);
  EXPECT_EQ(multi->GetSubMaterialCount(), 0u);
}

TEST(CreateMesh, ANodeWithoutMaterialGetsTheDefaultFromItsWireColour) {
  SceneBuilder b;
  b.AddNode("A").Mesh(Square(1, 1)).WireColor(255, 0, 0);
  b.AddNode("B").Mesh(Square(1, 1)).WireColor(0, 51, 255);
  Exported e(b);
  struct Case {
    const char16_t* node;
    KT::CStandardMaterial::Vec3 diffuse;
  };
  // Each wire-colour byte is divided by 255: 51 / 255 = 0.2 and 255 / 255 = 1.
  for (const Case& c : {Case{u"A", {1.0f, 0.0f, 0.0f}}, Case{u"B", {0.0f, 0.2f, 1.0f}}}) {
    auto* material = dynamic_cast<KT::CStandardMaterial*>(e.Mesh(c.node)->GetMaterial());
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetName(), u"Default Material");
    EXPECT_EQ(material->Diffuse, c.diffuse);
    EXPECT_TRUE(material->IsModified());
    EXPECT_EQ(material->GetFirstControl(), nullptr) << "the default material is not animated";
  }
}

TEST(CreateMesh, MeshesSharingAStandardMaterialShareOneObjectAndController) {
  SceneBuilder b;
  b.AddMaterial("m", "Shared");
  b.AddNode("A").Mesh(Square(1, 1)).Material("m");
  b.AddNode("B").Mesh(Square(1, 1)).Material("m");
  Exported e(b);
  KT::CDorun* a = e.Mesh(u"A")->GetMaterial();
  ASSERT_NE(a, nullptr);
  // Both meshes receive the same converted material object.
  EXPECT_EQ(a, e.Mesh(u"B")->GetMaterial());
  int controls = 0;
  // The material's attribute controller is counted once, not once per mesh using it.
  for (KT::CDorun* c = a->GetFirstControl(); c != nullptr; c = c->GetChainNext())
    if (dynamic_cast<KT::CMaterialAttributeControl*>(c) != nullptr) ++controls;
  EXPECT_EQ(controls, 1);
}

TEST(CreateMesh, BoneObjectsBuildNothingAndBipedNodesAreBoneLike) {
  SceneBuilder b;
  // A bone object and a node with no mesh both produce no exported mesh.
  b.AddNode("Bone").Bone();
  b.AddNode("Helper");
  // Biped slave and biped body controllers make the mesh bone-like and inactive, while a plain
  // controller leaves it an ordinary active mesh.
  b.AddNode("Biped").Mesh(Square(1, 1)).Controller(KT::Host::ControllerKind::kBipedSlave);
  b.AddNode("Body").Mesh(Square(1, 1)).Controller(KT::Host::ControllerKind::kBipedBody);
  b.AddNode("Plain").Mesh(Square(1, 1)).Controller();
  Exported e(b);
  EXPECT_EQ(e.Mesh(u"Bone"), nullptr);
  EXPECT_EQ(e.Mesh(u"Helper"), nullptr);
  for (const char16_t* name : {u"Biped", u"Body"}) {
    CTriMesh* mesh = e.Mesh(name);
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->IsBone());
    EXPECT_FALSE(mesh->IsActive());
  }
  ASSERT_NE(e.Mesh(u"Plain"), nullptr);
  EXPECT_FALSE(e.Mesh(u"Plain")->IsBone());
  EXPECT_TRUE(e.Mesh(u"Plain")->IsActive());
}

TEST(CreateMesh, TheMeshGetsAKeyframeControllerHoldingItsBasis) {
  SceneBuilder b;
  b.AddNode("A").Mesh(Square(1, 1)).Offset(Point3(0.0f, 5.0f, 0.0f));
  Exported e(b);
  CTriMesh* mesh = e.Mesh();
  ASSERT_NE(mesh, nullptr);
  // The first control on the mesh is a keyframe controller holding one key at time 0 with the
  // basis offset (0, 5, 0).
  auto* keys = dynamic_cast<KT::CKeyframeControl*>(mesh->GetFirstControl());
  ASSERT_NE(keys, nullptr);
  ASSERT_EQ(keys->GetRtsKeys().size(), 1u);
  EXPECT_EQ(keys->GetRtsKeys()[0].Time, 0);
  EXPECT_NEAR(keys->GetRtsKeys()[0].Value.Translate.y, 5.0f, 1e-6f);
}

// A node answering from fixed parts, for objects the stand-in scene does
// not make.
class FixedNode : public INode {
 public:
  explicit FixedNode(Object* object) : object_(object) {}
  const TCHAR* GetName() override { return "Fixed"; }
  INode* GetParentNode() override { return nullptr; }
  int IsRootNode() override { return 0; }
  int Selected() override { return 0; }
  int RcvShadows() override { return 0; }
  int CastShadows() override { return 0; }
  int IsHidden(DWORD, BOOL) override { return 0; }
  Control* GetTMController() override { return nullptr; }
  Matrix3 GetNodeTM(TimeValue, Interval*) override { return Matrix3(); }
  Matrix3 GetParentTM(TimeValue) override { return Matrix3(); }
  Matrix3 GetObjectTM(TimeValue, Interval*) override { return Matrix3(); }
  // Evaluation returns the stored object itself, so CreateMesh receives exactly the object the
  // test supplies.
  ObjectState EvalWorldState(TimeValue, BOOL) override { return ObjectState(object_); }
  Object* GetObjectRef() override { return object_; }
  Mtl* GetMtl() override { return nullptr; }
  DWORD GetWireColor() override { return 0; }

 private:
  Object* object_;
};

// A triangle object that counts its deletions.
class CountedTriObject : public TriObject {
 public:
  // Holds a single face over three vertices. The counter is held by reference, so it must outlive
  // the object.
  explicit CountedTriObject(int& deleted) : deleted_(deleted) {
    mesh.verts = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    mesh.faces.resize(1);
    mesh.faces[0].v[1] = 1;
    mesh.faces[0].v[2] = 2;
  }
  // Deletes itself after counting, so instances must be created with new.
  void DeleteMe() override {
    ++deleted_;
    delete this;
  }

 private:
  int& deleted_;
};

// An object that converts to a new counted triangle object; its super
// class is chosen by the test.
class ConvertingObject : public Object {
 public:
  ConvertingObject(SClass_ID superClass, int& deleted) : superClass_(superClass), deleted_(deleted) {}
  SClass_ID SuperClassID() override { return superClass_; }
  // Only conversion to a triangle object is offered. Each conversion returns a new counted object
  // that the caller then owns.
  int CanConvertToType(Class_ID type) override { return type == TRIOBJ_CLASS_ID ? 1 : 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return new CountedTriObject(deleted_); }

 private:
  SClass_ID superClass_;
  int& deleted_;
};

TEST(CreateMesh, AConvertedCopyIsDeletedAndHelpersAreBoneLike) {
  SceneBuilder b;
  b.AddNode("A");
  ExportScene s(b);
  struct Case {
    SClass_ID superClass;
    bool boneLike;
  };
  // A geometric object becomes an ordinary active mesh. A helper that converts to triangles
  // becomes a bone-like, inactive one.
  for (const Case& c : {Case{SUPER_GEOMETRIC_OBJECT, false}, Case{SUPER_HELPER, true}}) {
    int deleted = 0;
    ConvertingObject object(c.superClass, deleted);
    FixedNode node(&object);
    KT::CPointer<KT::CNode> parent;
    ASSERT_EQ(KT::CNode::Create(parent), KT::kOk);
    // The node's object is not a triangle object, so CreateMesh converts it. The check below shows
    // it deletes that converted copy exactly once.
    s.Context().CreateMesh(parent.Get(), &node, 0);
    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(parent->GetChildCount(), 1u);
    auto* mesh = dynamic_cast<CTriMesh*>(parent->GetChild(0).Get());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetName(), u"Fixed");
    EXPECT_EQ(mesh->IsBone(), c.boneLike);
    EXPECT_EQ(mesh->IsActive(), !c.boneLike);
    ASSERT_NE(mesh->GetTriMeshLod(0), nullptr);
    EXPECT_EQ(mesh->GetTriMeshLod(0)->GetTriangleQuantity(), 1u);
  }
  // A triangle object converts to itself: it is not deleted.
  int deleted = 0;
  auto* self = new CountedTriObject(deleted);
  FixedNode node(self);
  KT::CPointer<KT::CNode> parent;
  ASSERT_EQ(KT::CNode::Create(parent), KT::kOk);
  // The object is already a triangle object and is used as it is, so CreateMesh does not delete
  // it; the test deletes it itself below.
  s.Context().CreateMesh(parent.Get(), &node, 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(parent->GetChildCount(), 1u);
  self->DeleteMe();
}

// The host's mesh is input: each row spoils one index array of a good mesh
// (the stand-in's scene refuses such descriptions, so the mesh is handed
// over directly). Every such mesh, like one without vertices, stays the
// named mesh without data.
TEST(CreateMesh, EmptyOrMalformedMeshesStayEmptyMeshes) {
  // Each case names the spoiled array and carries a function that corrupts a valid host mesh in
  // place.
  struct Case {
    const char* what;
    std::function<void(Mesh&)> spoil;
  };
  const Case cases[] = {
      {"no vertices", [](Mesh& m) { m = Mesh(); }},
      {"no vertices but faces", [](Mesh& m) { m.verts.clear(); }},
      {"face index past the vertices", [](Mesh& m) { m.faces[1].v[2] = 4; }},
      {"colour index past the colours", [](Mesh& m) {
         m.vertCol = {{1.0f, 1.0f, 1.0f}};
         // Face 1 points at colour 1, but only colour 0 exists.
         m.vcFace = {TVFace{{0, 0, 0}}, TVFace{{0, 1, 0}}};
       }},
      {"fewer colour faces than faces", [](Mesh& m) {
         m.vertCol = {{1.0f, 1.0f, 1.0f}};
         m.vcFace = {TVFace{{0, 0, 0}}};
       }},
      {"map index past the coordinates", [](Mesh& m) {
         m.maps.resize(2);
         m.maps[1].tv = {{0.0f, 0.0f, 0.0f}};
         // 0xFFFFFFFF is far past the single map coordinate.
         m.maps[1].tf = {TVFace{{0, 0, 0}}, TVFace{{0, 0, 0xFFFFFFFFu}}};
       }},
      {"fewer map faces than faces", [](Mesh& m) {
         m.maps.resize(2);
         m.maps[1].tv = {{0.0f, 0.0f, 0.0f}};
         m.maps[1].tf = {TVFace{{0, 0, 0}}};
       }},
      {"explicit id past the normals", [](Mesh& m) {
         m.specifiedNormals.normals = {{0.0f, 0.0f, 1.0f}};
         m.specifiedNormals.faces = {MeshNormalFace{{0, 0, 0}}, MeshNormalFace{{0, 1, 0}}};
       }},
      {"negative explicit id", [](Mesh& m) {
         m.specifiedNormals.normals = {{0.0f, 0.0f, 1.0f}};
         // The -1 fails as a signed id even though it fits the array's range as an unsigned
         // number.
         m.specifiedNormals.faces = {MeshNormalFace{{0, 0, 0}}, MeshNormalFace{{0, -1, 0}}};
       }},
      {"fewer explicit faces than faces", [](Mesh& m) {
         m.specifiedNormals.normals = {{0.0f, 0.0f, 1.0f}};
         m.specifiedNormals.faces = {MeshNormalFace{{0, 0, 0}}};
       }},
  };
  SceneBuilder b;
  b.AddNode("A");
  ExportScene s(b);
  for (const Case& c : cases) {
    int deleted = 0;
    auto* object = new CountedTriObject(deleted);
    // Starts from the square's host mesh at time 0, so each case differs from a valid mesh in one
    // array only.
    object->mesh = KT::Host::MeshAt(Square(1, 1), 0);
    c.spoil(object->mesh);
    FixedNode node(object);
    KT::CPointer<KT::CNode> parent;
    ASSERT_EQ(KT::CNode::Create(parent), KT::kOk);
    s.Context().CreateMesh(parent.Get(), &node, 0);
    // The object is a triangle object, so CreateMesh does not delete it and the test does so here.
    object->DeleteMe();
    ASSERT_EQ(parent->GetChildCount(), 1u) << c.what;
    auto* out = dynamic_cast<CTriMesh*>(parent->GetChild(0).Get());
    ASSERT_NE(out, nullptr) << c.what;
    EXPECT_EQ(out->GetName(), u"Fixed");
    // Rejected input still yields a named mesh, but without a level, material or controller.
    EXPECT_EQ(out->GetLodCount(), 0u) << c.what;
    EXPECT_EQ(out->GetMaterial(), nullptr) << c.what;
    EXPECT_EQ(out->GetFirstControl(), nullptr) << c.what;
  }
}

TEST(CreateMesh, AnEmptyHostMeshKeepsItsPlaceBasisAndFlags) {
  SceneBuilder b;
  b.AddMaterial("m", "M");
  // A mesh with no vertices, given a material, an offset and a biped controller, to show which of
  // these survive.
  b.AddNode("A").Mesh(MeshDesc()).Material("m").Offset(Point3(0.0f, 0.0f, 2.0f)).Controller(
      KT::Host::ControllerKind::kBipedSlave);
  Exported e(b);
  CTriMesh* out = e.Mesh();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetName(), u"A");
  EXPECT_EQ(out->GetLodCount(), 0u);
  EXPECT_EQ(out->GetMaterial(), nullptr);
  EXPECT_EQ(out->GetFirstControl(), nullptr);
  EXPECT_NEAR(out->GetBasis().Translate.z, 2.0f, 1e-6f);
  EXPECT_TRUE(out->IsBone());
  EXPECT_FALSE(out->IsActive());
  // The material cache stays empty, so an empty mesh never converts its material.
  EXPECT_TRUE(e.scene.Context().materialCache.empty()) << "the material is not converted";
}

TEST(CreateMesh, ReportsEveryStep) {
  SceneBuilder b;
  b.AddNode("Box").Mesh(Square(1, 1));
  b.AddNode("Empty").Mesh(MeshDesc());
  ExportScene s(b);
  s.Context().BuildNodes(0);
  const std::size_t before = s.Scene().ProgressLog().size();
  const int start = s.Context().progress;
  s.Context().CreateMeshes();
  std::vector<std::string> texts;
  std::vector<int> percents;
  for (std::size_t i = before; i < s.Scene().ProgressLog().size(); ++i) {
    texts.push_back(s.Scene().ProgressLog()[i].text);
    percents.push_back(s.Scene().ProgressLog()[i].percent);
  }
  // An empty mesh logs only its "Create Mesh" step and none of the steps that follow.
  EXPECT_EQ(texts, (std::vector<std::string>{"Create Mesh", "Create Mesh: Box", "Create Normal: Box",
                                             "Optimize Normal: Box", "Create UVWMap: Box", "Create Material: Box",
                                             "Optimize: Box", "Control data: Box", "Create Mesh: Empty"}));
  // The header is logged at start + 14. Box's entries, from percents[1] through its last step
  // percents[7], stay at start + 15, and Empty's entry is at start + 16.
  EXPECT_EQ(percents.front(), start + 14);
  EXPECT_EQ(percents[1], start + 15);
  EXPECT_EQ(percents[7], start + 15);
  EXPECT_EQ(percents.back(), start + 16);
}

TEST(CreateMesh, NullArgumentsAndUnconvertedNodesBuildNothing) {
  SceneBuilder b;
  b.AddNode("A").Mesh(Square(1, 1));
  ExportScene s(b);
  // Without BuildNodes there is no root, so CreateMeshes returns having built nothing.
  s.Context().CreateMeshes();  // no root yet
  EXPECT_FALSE(s.Context().root);
  s.Context().BuildNodes(0);
  KT::CNode* a = Converted(s.Context(), u"A");
  ASSERT_NE(a, nullptr);
  // A null parent or a null host node adds no child.
  s.Context().CreateMesh(nullptr, s.Node(0), 0);
  s.Context().CreateMesh(a, nullptr, 0);
  EXPECT_EQ(a->GetChildCount(), 0u);
  s.Context().root->RemoveChild(a);
  // Once A is detached, the walk from the root no longer reaches A's converted node, so no mesh is
  // attached anywhere.
  s.Context().CreateMeshes();
  EXPECT_EQ(s.Context().root->GetChildCount(), 0u);
}

// The converted nodes indexed from objects gathered beforehand: the meshes
// go under the nodes a walk would find, and the gathering no longer
// stands once they are in (a collect from it walks the tree as it is).
TEST(CreateMesh, NodesFromAGatheringAndTheGatheringForgottenAfterwards) {
  SceneBuilder b;
  b.AddNode("A").Mesh(Square(1, 1));
  // B's parent is node 0, so B's converted node sits under A's.
  b.AddNode("B").Parent(0).Mesh(Square(2, 2));
  ExportScene s(b);
  s.Context().BuildNodes(0);
  KT::CCollectedObjects collected(s.Context().root.Get());
  // The meshes are placed using the objects gathered before they existed.
  s.Context().CreateMeshes(&collected);
  ASSERT_NE(MeshOf(s.Context(), u"A"), nullptr);
  ASSERT_NE(MeshOf(s.Context(), u"B"), nullptr);
  std::vector<CTriMesh*> meshes;
  // Collecting again walks the current tree, which now includes the new meshes.
  collected.Collect(meshes, true);
  // B's node came under A before A's mesh did: the walk meets B's mesh first.
  EXPECT_EQ(meshes, (std::vector<CTriMesh*>{MeshOf(s.Context(), u"B"), MeshOf(s.Context(), u"A")}));
}

TEST(CompactSubMaterials, RefusesWhatItCannotCompact) {
  KT::CPointer<CTriMeshData> data;
  ASSERT_EQ(CTriMeshData::Create(data), KT::kOk);
  KT::CPointer<KT::CMultiMaterial> multi(new KT::CMultiMaterial());
  KT::CPointer<KT::CStandardMaterial> standard(new KT::CStandardMaterial());
  KT::CPointer<KT::CGeometryData> plain(new KT::CGeometryData());
  // A null mesh is an invalid argument. Data that is not triangle-mesh data, or a material that is
  // not a multi-material, gives kErrNotFound.
  EXPECT_EQ(CompactSubMaterials(nullptr, multi.Get()), KT::kErrInvalidArg);
  EXPECT_EQ(CompactSubMaterials(plain.Get(), multi.Get()), KT::kErrNotFound);
  EXPECT_EQ(CompactSubMaterials(data.Get(), standard.Get()), KT::kErrNotFound);
  EXPECT_EQ(CompactSubMaterials(data.Get(), nullptr), KT::kErrNotFound);

  // Every sub-material in use: nothing changes.
  multi->AddSubMaterial(standard.Get());
  multi->AddSubMaterial(standard.Get());
  // A new id array of three faces, where only entries 0 and 2 are set; entry 1 reads back as 0
  // below.
  ASSERT_EQ(data->GetTriangleMtlID().Create(3), KT::kOk);
  data->GetTriangleMtlID()[0] = 1;
  data->GetTriangleMtlID()[2] = 1;
  // Both entries are in use, so the result is kDone and the ids are unchanged.
  EXPECT_EQ(CompactSubMaterials(data.Get(), multi.Get()), KT::kDone);
  EXPECT_EQ(Values(data->GetTriangleMtlID()), (std::vector<KT::u32>{1, 0, 1}));

  // Ids past the list wrap round it; large ids are ranked too.
  data->GetTriangleMtlID()[0] = 0x7FFFFFF1u;  // modulo 2: entry 1
  data->GetTriangleMtlID()[1] = 0x7FFFFFF1u;
  data->GetTriangleMtlID()[2] = 0x7FFFFFF1u;
  EXPECT_EQ(CompactSubMaterials(data.Get(), multi.Get()), KT::kOk);
  EXPECT_EQ(Values(data->GetTriangleMtlID()), (std::vector<KT::u32>{0, 0, 0}));
  EXPECT_EQ(multi->GetSubMaterialCount(), 1u);
}

TEST(TriMeshMaterial, IsTheFirstMaterialOfLevelZero) {
  KT::CPointer<CTriMesh> mesh;
  ASSERT_EQ(CTriMesh::Create(mesh), KT::kOk);
  KT::CPointer<KT::CStandardMaterial> first(new KT::CStandardMaterial());
  KT::CPointer<KT::CStandardMaterial> second(new KT::CStandardMaterial());
  KT::CPointer<KT::CTextureMap> other(new KT::CTextureMap());
  // With no level there is nowhere to store a material, so the result is kErrOutOfRange.
  EXPECT_EQ(mesh->SetMaterial(first.Get()), KT::kErrOutOfRange) << "no level";
  KT::CPointer<CTriMeshData> data;
  ASSERT_EQ(CTriMeshData::Create(data), KT::kOk);
  ASSERT_EQ(mesh->SetSingleLod(data.Get()), KT::kOk);
  EXPECT_EQ(mesh->GetMaterial(), nullptr);
  // A texture map or null is not accepted as a material.
  EXPECT_EQ(mesh->SetMaterial(other.Get()), KT::kErrInvalidArg);
  EXPECT_EQ(mesh->SetMaterial(nullptr), KT::kErrInvalidArg);
  ASSERT_EQ(mesh->AddLodObject(0, other.Get()), KT::kOk);
  // The material is placed first in level 0, ahead of the texture map already there.
  ASSERT_EQ(mesh->SetMaterial(first.Get()), KT::kOk);
  EXPECT_EQ(mesh->GetMaterial(), first.Get());
  ASSERT_EQ(mesh->GetLodObjects()[0].size(), 2u);
  EXPECT_EQ(mesh->GetLodObjects()[0][0].Get(), first.Get()) << "put first";
  // Replacing the material keeps the level at two objects and leaves the texture map at index 1.
  ASSERT_EQ(mesh->SetMaterial(second.Get()), KT::kOk);
  EXPECT_EQ(mesh->GetMaterial(), second.Get());
  ASSERT_EQ(mesh->GetLodObjects()[0].size(), 2u) << "replaced in place";
  EXPECT_EQ(mesh->GetLodObjects()[0][1].Get(), other.Get());
}

// The control-data pass reaches each recognised modifier in index order.
class RecordingDrn : public CMaxDrn {
 public:
  using CMaxDrn::CMaxDrn;
  // One recorded hook call. The mod context is null for the three passes that take none.
  struct Call {
    std::string pass;
    KT::CTriMesh* mesh;
    INode* node;
    TimeValue t;
    Modifier* mod;
    ModContext* mc;
  };
  void ExportSkinModifier(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod) override {
    calls.push_back({"skin", mesh, node, t, mod, nullptr});
  }
  void ExportPhysique(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod) override {
    calls.push_back({"physique", mesh, node, t, mod, nullptr});
  }
  void ExportMorph(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod) override {
    calls.push_back({"morph", mesh, node, t, mod, nullptr});
  }
  void ExportSelectionSets(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod, ModContext* mc) override {
    calls.push_back({"selection", mesh, node, t, mod, mc});
  }
  void ExportUvwAnimation(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod, ModContext* mc) override {
    calls.push_back({"uvw", mesh, node, t, mod, mc});
  }
  std::vector<Call> calls;
};

KT::Host::ModifierDesc MeshExportModifierDesc(KT::Host::ModifierKind kind, bool excluded = false) {
  // Builds a modifier description of the given kind, optionally excluded.
  KT::Host::ModifierDesc desc;
  desc.kind = kind;
  desc.excluded = excluded;
  return desc;
}

TEST(ExportModifierData, DispatchesEachRecognisedModifierInIndexOrder) {
  using KT::Host::ModifierKind;
  SceneBuilder b;
  // Pushed bottom first: index 0 is the last one pushed.
  b.AddNode("A")
      .Mesh(Square(1, 1))
      .Modifier(MeshExportModifierDesc(ModifierKind::kSkin))
      .Modifier(MeshExportModifierDesc(ModifierKind::kPhysique))
      .Modifier(MeshExportModifierDesc(ModifierKind::kMorpher))
      .Modifier(MeshExportModifierDesc(ModifierKind::kMeshSelect))
      .Modifier(MeshExportModifierDesc(ModifierKind::kMeshSelect, true))
      .Modifier(MeshExportModifierDesc(ModifierKind::kUvwMap))
      .Modifier(MeshExportModifierDesc(ModifierKind::kUvwMap, true))
      .Modifier(MeshExportModifierDesc(ModifierKind::kUnwrap))
      .Modifier(MeshExportModifierDesc(ModifierKind::kUnwrap, true))
      .Modifier(MeshExportModifierDesc(ModifierKind::kSkin, true));  // the exclusion query matters only to the last three
  // Used directly rather than through ExportScene so that the recording context can be constructed
  // over the scene.
  std::unique_ptr<KT::Host::HostScene> scene = b.Make();
  ASSERT_TRUE(scene);
  KT::Host::ActiveHostScene active(*scene);
  RecordingDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  context.CreateMeshes();
  CTriMesh* mesh = MeshOf(context, u"A");
  ASSERT_NE(mesh, nullptr);
  INode* node = scene->NodeAt(0);
  auto* derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
  ASSERT_NE(derived, nullptr);

  const std::vector<std::pair<std::string, int>> expected = {
      {"skin", 0}, {"uvw", 2}, {"uvw", 4}, {"selection", 6}, {"morph", 7}, {"physique", 8}, {"skin", 9}};
  ASSERT_EQ(context.calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const RecordingDrn::Call& call = context.calls[i];
    EXPECT_EQ(call.pass, expected[i].first) << i;
    EXPECT_EQ(call.mod, derived->GetModifier(expected[i].second)) << i;
    EXPECT_EQ(call.mesh, mesh);
    EXPECT_EQ(call.node, node);
    EXPECT_EQ(call.t, 0);
    // Only the selection and uvw passes receive a mod context, so it is compared only for them.
    if (call.pass == "selection" || call.pass == "uvw") {
      EXPECT_EQ(call.mc, derived->GetModContext(expected[i].second)) << i;
    }
  }
}

TEST(ExportModifierData, ANodeWithoutModifiersReachesNoPass) {
  SceneBuilder b;
  b.AddNode("A").Mesh(Square(1, 1));
  std::unique_ptr<KT::Host::HostScene> scene = b.Make();
  KT::Host::ActiveHostScene active(*scene);
  RecordingDrn context(scene.get(), scene.get(), false);
  // A node with no modifiers, or a null node, reaches no hook, even with a null mesh.
  context.ExportModifierData(nullptr, scene->NodeAt(0), 0);
  context.ExportModifierData(nullptr, nullptr, 0);
  EXPECT_TRUE(context.calls.empty());
}

}  // namespace
