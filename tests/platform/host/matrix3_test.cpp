#include "platform/host/matrix3.h"

#include <gtest/gtest.h>

namespace {

void ExpectNear(const Matrix3& a, const Matrix3& b, float tolerance) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << "element " << i << j;
}

TEST(HostMatrix3, ProductAppliesTheLeftOperandFirst) {
  const Matrix3 scale = ComposeSRT(Point3(2, 2, 2), Quat(), Point3());
  const Matrix3 move = ComposeSRT(Point3(1, 1, 1), Quat(), Point3(1, 0, 0));
  const Point3 p = Point3(1, 0, 0) * (scale * move);
  EXPECT_EQ(p, Point3(3, 0, 0));
  EXPECT_EQ(Point3(1, 0, 0) * (move * scale), Point3(4, 0, 0));
}

TEST(HostMatrix3, InverseUndoesAnAffineTransform) {
  const Matrix3 m = ComposeSRT(Point3(2, 3, 0.5f), Quat(0.2f, 0.3f, -0.1f, 0.927362f), Point3(5, -1, 2));
  ExpectNear(m * Inverse(m), Matrix3(), 1e-5f);
  ExpectNear(Inverse(m) * m, Matrix3(), 1e-5f);
}

TEST(HostMatrix3, SingularMatrixInvertsToTheIdentity) {
  const float flat[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 4, 5, 6};
  EXPECT_EQ(Inverse(Matrix3(flat)), Matrix3());
}

TEST(HostMatrix3, RowsAndTranslation) {
  Matrix3 m;
  m.SetRow(1, Point3(0, 2, 0));
  m.SetTrans(Point3(7, 8, 9));
  EXPECT_EQ(m.GetRow(1), Point3(0, 2, 0));
  EXPECT_EQ(m.GetTrans(), Point3(7, 8, 9));
  EXPECT_EQ(Point3(1, 1, 1) * m, Point3(8, 10, 10));
}

// A rest transform in parts: rows' lengths (the first negated for a
// mirror), their rotation and the translation; each diagonal branch of the
// quaternion's construction once.
TEST(HostMatrix3, DecomposeSRTTakesComposeSRTsParts) {
  const struct {
    float rows[12];
    Point3 scale;
    Quat rotation;
    Point3 translation;
  } cases[] = {
      {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, Point3(1, 1, 1), Quat(0, 0, 0, 1), Point3(0, 0, 0)},
      {{2, 0, 0, 0, 2, 0, 0, 0, 2, 3, 0, 0}, Point3(2, 2, 2), Quat(0, 0, 0, 1), Point3(3, 0, 0)},
      {{-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, Point3(-1, 1, 1), Quat(0, 0, 0, 1), Point3(0, 0, 0)},
      {{1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0}, Point3(1, 1, 1), Quat(1, 0, 0, 0), Point3(0, 0, 0)},
      {{-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0}, Point3(1, 1, 1), Quat(0, 1, 0, 0), Point3(0, 0, 0)},
      {{-1, 0, 0, 0, -1, 0, 0, 0, 1, 1, 2, 3}, Point3(1, 1, 1), Quat(0, 0, 1, 0), Point3(1, 2, 3)},
      {{0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, Point3(0, 1, 1), Quat(0, 0, 0, 1), Point3(0, 0, 0)},
  };
  for (const auto& c : cases) {
    const SrtParts parts = DecomposeSRT(Matrix3(c.rows));
    EXPECT_EQ(parts.scale, c.scale) << c.rows[0] << " " << c.rows[4] << " " << c.rows[8];
    EXPECT_EQ(parts.rotation, c.rotation) << c.rows[0] << " " << c.rows[4] << " " << c.rows[8];
    EXPECT_EQ(parts.translation, c.translation);
  }
  // A turn and a stretch come back as they went in.
  const Matrix3 m = ComposeSRT(Point3(2, 3, 0.5f), Quat(0.2f, 0.3f, -0.1f, 0.927362f), Point3(5, -1, 2));
  const SrtParts parts = DecomposeSRT(m);
  ExpectNear(ComposeSRT(parts.scale, parts.rotation, parts.translation), m, 1e-5f);
}

// Negative scale factors split as the polar decomposition splits the
// product: a pair turns half about the third axis into the rotation, one
// mirrors and takes the other two with a half turn about its own axis,
// three stay. By hand: the half turn about x, y or z before q is the host
// product h q with h the unit quaternion along the axis.
TEST(HostMatrix3, SplitScaleSignsMovesTheirTurnIntoTheRotation) {
  const float c = 0.70710678f;  // cos 45 = sin 45: a quarter turn about z
  const struct {
    Point3 scale;
    Quat rotation;
    Point3 splitScale;
    Quat splitRotation;
  } cases[] = {
      {Point3(2, 3, 0.5f), Quat(0.2f, 0.3f, -0.1f, 0.927362f), Point3(2, 3, 0.5f), Quat(0.2f, 0.3f, -0.1f, 0.927362f)},
      {Point3(-1, -1, 1), Quat(0, 0, 0, 1), Point3(1, 1, 1), Quat(0, 0, 1, 0)},
      {Point3(-1.5f, 1, -2), Quat(0, 0, 0, 1), Point3(1.5f, 1, 2), Quat(0, 1, 0, 0)},
      {Point3(-1, 1, 1), Quat(0, 0, 0, 1), Point3(-1, -1, -1), Quat(1, 0, 0, 0)},
      {Point3(2, -3, 0.5f), Quat(0, 0, 0, 1), Point3(-2, -3, -0.5f), Quat(0, 1, 0, 0)},
      {Point3(1, -2, -3), Quat(0, 0, c, c), Point3(1, 2, 3), Quat(c, -c, 0, 0)},
      {Point3(1, 2, -3), Quat(0, 0, c, c), Point3(-1, -2, -3), Quat(0, 0, c, -c)},
      {Point3(-2, -3, -0.5f), Quat(0, 0, c, c), Point3(-2, -3, -0.5f), Quat(0, 0, c, c)},
  };
  for (const auto& k : cases) {
    Point3 scale = k.scale;
    Quat rotation = k.rotation;
    SplitScaleSigns(scale, rotation);
    EXPECT_EQ(scale, k.splitScale) << k.scale.x << " " << k.scale.y << " " << k.scale.z;
    EXPECT_EQ(rotation, k.splitRotation) << k.scale.x << " " << k.scale.y << " " << k.scale.z;
    // The product stays.
    ExpectNear(ComposeSRT(scale, rotation, Point3()), ComposeSRT(k.scale, k.rotation, Point3()), 1e-6f);
  }
}

TEST(HostMatrix3, ZeroQuaternionGivesTheIdentityRotation) {
  EXPECT_EQ(RotationMatrix(Quat(0, 0, 0, 0)), Matrix3());
}

}  // namespace
