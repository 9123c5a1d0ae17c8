#include "exporter/convert/local_from_world.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "objectmodel/affine_transform.h"

namespace {

using Vector = double[3];

double Length(const Vector& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void Cross(const Vector& a, const Vector& b, Vector& c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

bool Normalize(Vector& v) {
  const double length = Length(v);
  if (length == 0.0 || !std::isfinite(length)) return false;
  for (double& x : v) x /= length;
  return true;
}

// Two unit vectors normal to the unit vector v and to each other.
void NormalPair(const Vector& v, Vector& first, Vector& second) {
  int axis = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(v[i]) < std::fabs(v[axis])) axis = i;
  Vector e = {0.0, 0.0, 0.0};
  e[axis] = 1.0;
  Cross(v, e, first);
  Normalize(first);
  Cross(v, first, second);
  Normalize(second);
}

// The singular value decomposition a = U diag(sigma) V^T by one-sided
// Jacobi rotations on a's columns, in double: sigma the columns' lengths
// at the end, U's columns those columns made unit (left as found where a
// length is 0), V the rotations' product.
void SingularValues(const double (&a)[3][3], double (&u)[3][3], double (&sigma)[3], double (&v)[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      u[i][j] = a[i][j];
      v[i][j] = i == j ? 1.0 : 0.0;
    }
  static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < 64; ++sweep) {
    bool rotated = false;
    for (const auto& pair : kPairs) {
      const int p = pair[0];
      const int q = pair[1];
      double alpha = 0.0, beta = 0.0, gamma = 0.0;
      for (int i = 0; i < 3; ++i) {
        alpha += u[i][p] * u[i][p];
        beta += u[i][q] * u[i][q];
        gamma += u[i][p] * u[i][q];
      }
      if (gamma == 0.0 || std::fabs(gamma) <= 1e-16 * std::sqrt(alpha * beta)) continue;
      rotated = true;
      const double zeta = (beta - alpha) / (2.0 * gamma);
      const double t = (zeta >= 0.0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
      const double c = 1.0 / std::sqrt(1.0 + t * t);
      const double sn = c * t;
      for (int i = 0; i < 3; ++i) {
        const double up = u[i][p];
        const double uq = u[i][q];
        u[i][p] = c * up - sn * uq;
        u[i][q] = sn * up + c * uq;
        const double vp = v[i][p];
        const double vq = v[i][q];
        v[i][p] = c * vp - sn * vq;
        v[i][q] = sn * vp + c * vq;
      }
    }
    if (!rotated) break;
  }
  for (int j = 0; j < 3; ++j) {
    sigma[j] = std::sqrt(u[0][j] * u[0][j] + u[1][j] * u[1][j] + u[2][j] * u[2][j]);
    if (sigma[j] > 0.0 && std::isfinite(sigma[j]))
      for (int i = 0; i < 3; ++i) u[i][j] /= sigma[j];
  }
}

// The smallest stretch that counts: the float epsilon (2^-23), below
// which the file's decomposition stores a scale factor as 0.
constexpr double kSmallestStretch = 1.0 / 8388608.0;

// The inverse of a regular 3x3 through its cofactors; false when singular
// or past the double range.
bool Invert(const double (&a)[3][3], double (&inverse)[3][3]) {
  double c[3][3];
  KT::Cofactors3(a, c);
  const double det = a[0][0] * c[0][0] + a[0][1] * c[0][1] + a[0][2] * c[0][2];
  if (det == 0.0 || !std::isfinite(det)) return false;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      inverse[i][j] = c[j][i] / det;
      if (!std::isfinite(inverse[i][j])) return false;
    }
  }
  return true;
}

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

void ToDouble(const Matrix3& m, double (&a)[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = m.m[i][j];
}

double Frobenius(const double (&a)[3][3]) {
  double sum = 0.0;
  for (const auto& row : a)
    for (const double x : row) sum += x * x;
  return std::sqrt(sum);
}

}  // namespace

bool LocalUnderParent(const Matrix3& world, const Matrix3& parent, Matrix3& local, double* amplification) {
  double a[3][3];
  ToDouble(parent, a);
  double inverse[3][3];
  if (!Invert(a, inverse) || !TakeBack(world, parent, inverse, local)) return false;
  if (amplification != nullptr) {
    const Vector worldT = {world.m[3][0], world.m[3][1], world.m[3][2]};
    const Vector parentT = {parent.m[3][0], parent.m[3][1], parent.m[3][2]};
    *amplification = Frobenius(inverse) * std::max({Frobenius(a), Length(worldT), Length(parentT)});
  }
  return true;
}

bool CompletedInverse(const double (&a)[3][3], double (&inverse)[3][3], bool relative) {
  double u[3][3];
  double sigma[3];
  double v[3][3];
  SingularValues(a, u, sigma, v);
  for (const double x : sigma)
    if (!std::isfinite(x)) return false;
  const double top = std::max({sigma[0], sigma[1], sigma[2]});
  const double scale = top > 0.0 ? top : 1.0;
  // U's columns for the flattened stretches, made again normal to the
  // kept ones (their directions from the rotations are rounding there).
  bool flat[3];
  int kept = 0;
  for (int j = 0; j < 3; ++j) {
    // Flat: below the float epsilon both as it stands and beside the
    // largest (a uniformly small matrix is not flat); with `relative`, any
    // stretch below 3 / kWellConditioned of the largest, whose part the
    // others' rounding swamps. A matrix past kWellConditioned always has
    // one: its condition number (Frobenius norms) is at most 3 times its
    // largest stretch over its smallest.
    flat[j] = relative ? !(sigma[j] >= top * (3.0 / kWellConditioned))
                       : !(sigma[j] >= kSmallestStretch) && !(sigma[j] >= kSmallestStretch * top);
    kept += flat[j] ? 0 : 1;
  }
  Vector columns[3];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) columns[j][i] = u[i][j];
  if (kept == 2) {
    int f = 0;
    while (!flat[f]) ++f;
    Cross(columns[(f + 1) % 3], columns[(f + 2) % 3], columns[f]);
    if (!Normalize(columns[f])) return false;
  } else if (kept == 1) {
    int k = 0;
    while (flat[k]) ++k;
    NormalPair(columns[k], columns[(k + 1) % 3], columns[(k + 2) % 3]);
  } else if (kept == 0) {
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) columns[j][i] = i == j ? 1.0 : 0.0;
  }
  // inverse = V diag(1 / sigma~) U^T, sigma~ the stretches with each flat
  // one replaced by the largest.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += v[i][k] / (flat[k] ? scale : sigma[k]) * columns[k][j];
      if (!std::isfinite(sum)) return false;
      inverse[i][j] = sum;
    }
  }
  return true;
}

Matrix3 LeastSquaresLocal(const Matrix3& world, const Matrix3& parent) {
  double a[3][3];
  ToDouble(parent, a);
  double inverse[3][3];
  Matrix3 local;
  if (CompletedInverse(a, inverse) && TakeBack(world, parent, inverse, local)) return local;
  for (auto& row : local.m)
    for (float& v : row) v = 0.0f;
  return local;
}

Matrix3 LocalCorrectedAt(const Matrix3& world, const Matrix3& parent, const Matrix3& guess) {
  double a[3][3];
  ToDouble(parent, a);
  double inverse[3][3];
  if (!CompletedInverse(a, inverse, true)) return guess;
  Matrix3 corrected;
  for (int i = 0; i < 4; ++i) {
    double residual[3];
    for (int k = 0; k < 3; ++k) {
      double placed = double(guess.m[i][0]) * a[0][k] + double(guess.m[i][1]) * a[1][k] + double(guess.m[i][2]) * a[2][k];
      if (i == 3) placed += parent.m[3][k];
      residual[k] = double(world.m[i][k]) - placed;
    }
    for (int j = 0; j < 3; ++j) {
      const auto value = static_cast<float>(guess.m[i][j] + residual[0] * inverse[0][j] + residual[1] * inverse[1][j] +
                                            residual[2] * inverse[2][j]);
      if (!std::isfinite(value)) return guess;
      corrected.m[i][j] = value;
    }
  }
  return corrected;
}

bool KeepsFewBits(const Matrix3& m) {
  float largest = 0.0f;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) largest = std::max(largest, std::fabs(m.GetRow(i)[j]));
  return largest > 0.0f && largest < kFewBitsLeft;
}

double ConditionOf(const Matrix3& m) {
  double a[3][3];
  ToDouble(m, a);
  double inverse[3][3];
  if (!Invert(a, inverse)) return std::numeric_limits<double>::infinity();
  return Frobenius(a) * Frobenius(inverse);
}

Matrix3 PlacedLocal(const Matrix3& world, const Matrix3& parent) {
  Matrix3 local;
  if (ConditionOf(parent) <= kWellConditioned && LocalUnderParent(world, parent, local)) return local;
  return LeastSquaresLocal(world, parent);
}
