// Mesh data shared by the tests of triangle meshes and grouped meshes.
#pragma once

#include <gtest/gtest.h>

#include "objectmodel/pointer.h"
#include "scene/tri_mesh_data.h"

namespace KT::test {

// One triangle (0,0,0), (1,0,0), (0,1,0) with one normal, its vertex
// normals, vertex-to-triangle index and bounding box built.
inline CPointer<CTriMeshData> Triangle(const char16_t* name = u"triangle") {
  CPointer<CTriMeshData> data;
  EXPECT_EQ(CTriMeshData::Create(data), kOk);
  data->SetName(name);
  EXPECT_EQ(data->AllocateXYZ(3), kOk);
  data->GetXYZ()[1] = {1, 0, 0};
  data->GetXYZ()[2] = {0, 1, 0};
  EXPECT_EQ(data->AllocateNormal(1), kOk);
  EXPECT_EQ(data->SetTriangleQuantity(1), kOk);
  data->GetXYZTriIndex()[1] = 1;
  data->GetXYZTriIndex()[2] = 2;
  EXPECT_EQ(data->ComputeVertexNormals(), kOk);
  EXPECT_EQ(data->BuildVertexTriIndex(), kOk);
  data->UpdateBoundingBox();
  return data;
}

}  // namespace KT::test
