#include "scene/face_normals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace KT {
namespace {

using Vec = CVector3<float>;

CBuffer<Vec> Points(std::initializer_list<Vec> points) {
  CBuffer<Vec> buffer;
  EXPECT_EQ(buffer.Create(static_cast<u32>(points.size())), kOk);
  u32 i = 0;
  for (const Vec& p : points) buffer[i++] = p;
  return buffer;
}

// Positions of everyday size give the plain cross product; positions near
// the float limit a finite one of the same direction.
TEST(FaceNormalScale, TheCrossProductOfTheEdgesStaysFinite) {
  const CBuffer<Vec> small = Points({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}});
  EXPECT_EQ(FaceNormalScale(small).Face(small[0], small[1], small[2]), Vec(0, 0, 6));

  const CBuffer<Vec> far = Points({{-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}});
  Vec n = FaceNormalScale(far).Face(far[0], far[1], far[2]);
  ASSERT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z));
  EXPECT_GT(n.z, 0.0f);
  n.Normalize();
  EXPECT_EQ(n, Vec(0, 0, 1));
}

}  // namespace
}  // namespace KT
