#include "exporter/convert/local_from_world.h"

#include <algorithm>
#include <cmath>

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

// Unit vectors normal to the span of three vectors that do not span the
// space, and how many: one (the normal of the two most independent) when
// they span a plane, two (normal to the longest) when they lie on a line,
// three (the axes) when all are zero.
int NormalsToSpan(const Vector (&v)[3], Vector (&normals)[3]) {
  double best = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      const double lengths = Length(v[i]) * Length(v[j]);
      if (lengths == 0.0) continue;
      Vector c;
      Cross(v[i], v[j], c);
      const double sine = Length(c) / lengths;
      if (sine > 1e-6 && sine > best) {
        best = sine;
        std::copy(c, c + 3, normals[0]);
      }
    }
  }
  if (best > 0.0 && Normalize(normals[0])) return 1;
  int longest = 0;
  for (int i = 1; i < 3; ++i)
    if (Length(v[i]) > Length(v[longest])) longest = i;
  Vector direction = {v[longest][0], v[longest][1], v[longest][2]};
  if (Normalize(direction)) {
    NormalPair(direction, normals[0], normals[1]);
    return 2;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) normals[i][j] = i == j ? 1.0 : 0.0;
  return 3;
}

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

bool CompletedInverse(const double (&a)[3][3], double (&inverse)[3][3]) {
  if (Invert(a, inverse)) return true;
  const Vector rows[3] = {{a[0][0], a[0][1], a[0][2]}, {a[1][0], a[1][1], a[1][2]}, {a[2][0], a[2][1], a[2][2]}};
  const Vector columns[3] = {{a[0][0], a[1][0], a[2][0]}, {a[0][1], a[1][1], a[2][1]}, {a[0][2], a[1][2], a[2][2]}};
  // The rows' span misses as many directions as the matrix flattens (the
  // columns' span misses the same number): each pair of a direction
  // flattened and a normal of the rows' span is added back.
  Vector normals[3];
  Vector flattened[3];
  const int count = NormalsToSpan(rows, normals);
  if (NormalsToSpan(columns, flattened) != count) return false;
  double scale = std::max({Length(rows[0]), Length(rows[1]), Length(rows[2])});
  if (scale == 0.0 || !std::isfinite(scale)) scale = 1.0;
  double completed[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      completed[i][j] = a[i][j];
      for (int k = 0; k < count; ++k) completed[i][j] += scale * flattened[k][i] * normals[k][j];
    }
  }
  return Invert(completed, inverse);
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
  if (!CompletedInverse(a, inverse)) return guess;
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

Matrix3 PlacedLocal(const Matrix3& world, const Matrix3& parent) {
  Matrix3 local;
  if (LocalUnderParent(world, parent, local)) return local;
  return LeastSquaresLocal(world, parent);
}
