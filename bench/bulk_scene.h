// The bulk scene of the scene-file measurements: four triangle meshes of
// 250,000 vertices with normals under one root. scene_file_bench measures
// it in the same program as its references; write_bulk_scene writes it to
// a file for the whole-process comparison of `drn copy` with plain_copy.
#pragma once

#include "bench/grid_mesh.h"
#include "objectmodel/pointer.h"
#include "scene/node.h"
#include "scene/tri_mesh.h"
#include "scene/tri_mesh_data.h"

namespace bench {

inline constexpr KT::u32 kMeshCount = 4;
inline constexpr KT::u32 kGridSide = 500;  // 250,000 vertices per mesh

inline KT::CPointer<KT::CNode> BulkScene() {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  root->SetName(u"Root");
  for (KT::u32 i = 0; i < kMeshCount; ++i) {
    KT::CPointer<KT::CTriMesh> mesh(new KT::CTriMesh());
    mesh->SetName(u"Mesh");
    mesh->SetSingleLod(CurvedGridMesh(kGridSide, kGridSide, static_cast<KT::f32>(i)).Get());
    root->AddChild(mesh.Get());
  }
  return root;
}

}  // namespace bench
