// The bulk scene of the scene-file measurements: four triangle meshes of
// 250,000 vertices with normals under one root. scene_file_bench measures
// it in the same program as its references; write_bulk_scene writes it to
// a file for the whole-process comparison of `drn copy` with plain_copy.
#pragma once

#include <algorithm>

#include "objectmodel/math_functions.h"
#include "objectmodel/pointer.h"
#include "scene/node.h"
#include "scene/tri_mesh.h"
#include "scene/tri_mesh_data.h"

namespace bench {

inline constexpr KT::u32 kMeshCount = 4;
inline constexpr KT::u32 kGridSide = 500;  // 250,000 vertices per mesh

// A gently curved grid (its shape depends on `seed`) with one normal per
// position, computed from the triangles.
inline KT::CPointer<KT::CTriMeshData> GridData(KT::u32 seed) {
  using KT::f32;
  using KT::u32;
  KT::CPointer<KT::CTriMeshData> data;
  KT::CTriMeshData::Create(data);
  data->AllocateXYZ(kGridSide * kGridSide);
  data->AllocateNormal(kGridSide * kGridSide);
  for (u32 r = 0; r < kGridSide; ++r) {
    for (u32 c = 0; c < kGridSide; ++c) {
      const f32 x = static_cast<f32>(c) * 0.01f;
      const f32 y = static_cast<f32>(r) * 0.01f;
      data->GetXYZ()[r * kGridSide + c] = {x, y, 0.1f * KT::Sin(x + static_cast<f32>(seed)) * KT::Cos(y)};
    }
  }
  data->SetTriangleQuantity(2 * (kGridSide - 1) * (kGridSide - 1));
  u32* xyz = data->GetXYZTriIndex().GetData();
  for (u32 r = 0; r + 1 < kGridSide; ++r) {
    for (u32 c = 0; c + 1 < kGridSide; ++c) {
      const u32 a = r * kGridSide + c;
      const u32 corners[6] = {a, a + 1, a + kGridSide + 1, a, a + kGridSide + 1, a + kGridSide};
      for (u32 k : corners) *xyz++ = k;
    }
  }
  std::copy(data->GetXYZTriIndex().begin(), data->GetXYZTriIndex().end(), data->GetNormalTriIndex().begin());
  data->ComputeVertexNormals();
  data->UpdateBoundingBox();
  return data;
}

inline KT::CPointer<KT::CNode> BulkScene() {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  root->SetName(u"Root");
  for (KT::u32 i = 0; i < kMeshCount; ++i) {
    KT::CPointer<KT::CTriMesh> mesh(new KT::CTriMesh());
    mesh->SetName(u"Mesh");
    mesh->SetSingleLod(GridData(i).Get());
    root->AddChild(mesh.Get());
  }
  return root;
}

}  // namespace bench
