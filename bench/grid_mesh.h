// The mesh data of the mesh benchmarks: a gently curved grid of quads (two
// triangles each) with one normal per position.
#pragma once

#include <algorithm>

#include "objectmodel/math_functions.h"
#include "objectmodel/pointer.h"
#include "scene/tri_mesh_data.h"

namespace bench {

// `columns` x `rows` positions 0.01 apart in x and y, lifted to
// z = 0.1 sin(x + phase) cos(y); the triangles (a, a+1, a+columns+1) and
// (a, a+columns+1, a+columns) of each quad, the normals indexed like the
// positions and computed from them, and the bounding box.
inline KT::CPointer<KT::CTriMeshData> CurvedGridMesh(KT::u32 columns, KT::u32 rows, KT::f32 phase = 0.0f) {
  KT::CPointer<KT::CTriMeshData> data;
  KT::CTriMeshData::Create(data);
  data->AllocateXYZ(columns * rows);
  data->AllocateNormal(columns * rows);
  for (KT::u32 r = 0; r < rows; ++r) {
    for (KT::u32 c = 0; c < columns; ++c) {
      const KT::f32 x = static_cast<KT::f32>(c) * 0.01f;
      const KT::f32 y = static_cast<KT::f32>(r) * 0.01f;
      data->GetXYZ()[r * columns + c] = {x, y, 0.1f * KT::Sin(x + phase) * KT::Cos(y)};
    }
  }
  data->SetTriangleQuantity(2 * (columns - 1) * (rows - 1));
  KT::u32* xyz = data->GetXYZTriIndex().GetData();
  for (KT::u32 r = 0; r + 1 < rows; ++r) {
    for (KT::u32 c = 0; c + 1 < columns; ++c) {
      const KT::u32 a = r * columns + c;
      const KT::u32 corners[6] = {a, a + 1, a + columns + 1, a, a + columns + 1, a + columns};
      for (KT::u32 k : corners) *xyz++ = k;
    }
  }
  std::copy(data->GetXYZTriIndex().begin(), data->GetXYZTriIndex().end(), data->GetNormalTriIndex().begin());
  data->ComputeVertexNormals();
  data->UpdateBoundingBox();
  return data;
}

}  // namespace bench
