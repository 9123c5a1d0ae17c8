#include "exporter/convert/local_from_world.h"

#include <cmath>

#include "objectmodel/affine_transform.h"

namespace {

// local = rows of world (the translation row less the parent's) x m, each
// element summed in double and rounded once. False when an element leaves
// the float range.
bool TakeBack(const Matrix3& world, const Matrix3& parent, const double (&m)[3][3], Matrix3& local) {
  Matrix3 r;
  for (int i = 0; i < 4; ++i) {
    double row[3];
    for (int k = 0; k < 3; ++k) row[k] = i < 3 ? world.m[i][k] : double(world.m[3][k]) - parent.m[3][k];
    for (int j = 0; j < 3; ++j) {
      const auto value = static_cast<float>(row[0] * m[0][j] + row[1] * m[1][j] + row[2] * m[2][j]);
      if (!std::isfinite(value)) return false;
      r.m[i][j] = value;
    }
  }
  local = r;
  return true;
}

}  // namespace

bool LocalUnderParent(const Matrix3& world, const Matrix3& parent, Matrix3& local) {
  KT::f64 p[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p[i][j] = parent.m[i][j];
  KT::f64 c[3][3];
  KT::Cofactors3(p, c);
  const double det = p[0][0] * c[0][0] + p[0][1] * c[0][1] + p[0][2] * c[0][2];
  if (det == 0.0 || !std::isfinite(det)) return false;
  double inverse[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inverse[i][j] = c[j][i] / det;
  return TakeBack(world, parent, inverse, local);
}

Matrix3 LeastSquaresLocal(const Matrix3& world, const Matrix3& parent) {
  // The pseudo-inverse of A (the parent's 3x3) as (A^T A)+ A^T, with
  // A^T A = U^T diag(k) U split by its eigenvectors; an eigenvalue below
  // 1e-6 of the largest (a stretch below 1e-3 of the largest) is a
  // flattened direction.
  KT::CMatrix3 normal;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += double(parent.m[k][i]) * parent.m[k][j];
      normal.m[i][j] = static_cast<float>(sum);
    }
  }
  KT::CMatrix3 u;
  const KT::CVector3<float> k = KT::spect_decomp(normal, u);
  const double eigen[3] = {k.x, k.y, k.z};
  const double largest = std::fmax(std::fabs(eigen[0]), std::fmax(std::fabs(eigen[1]), std::fabs(eigen[2])));
  double kept[3];
  for (int i = 0; i < 3; ++i) kept[i] = largest > 0.0 && eigen[i] > 1e-6 * largest ? 1.0 / eigen[i] : 0.0;
  double normalPlus[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      normalPlus[r][c] = double(u.m[0][r]) * kept[0] * u.m[0][c] + double(u.m[1][r]) * kept[1] * u.m[1][c] +
                         double(u.m[2][r]) * kept[2] * u.m[2][c];
  double plus[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      plus[r][c] = normalPlus[r][0] * parent.m[c][0] + normalPlus[r][1] * parent.m[c][1] +
                   normalPlus[r][2] * parent.m[c][2];
  Matrix3 local;
  if (!TakeBack(world, parent, plus, local)) {
    // A local past the float range (a parent whose largest stretch is
    // itself tiny, or a world near the float limit) is left at zeros.
    for (auto& row : local.m)
      for (float& v : row) v = 0.0f;
  }
  return local;
}
