#include "platform/host/node_placement.h"

#include <algorithm>
#include <cmath>

#include "platform/inheritance_rule.h"

namespace KT::Host {

namespace {

// The stand-in's matrices for the composition rule: a 3x3 part is a
// Matrix3 whose row 3 is zero.
struct HostMatrices {
  using Linear = Matrix3;
  using Affine = Matrix3;
  static bool IsIdentity(const Matrix3& m) { return m == Matrix3(); }
  static void Accumulate(Matrix3& a, const Matrix3& b) { a = a * b; }
  static Matrix3 Product(const Matrix3& a, const Matrix3& b) { return a * b; }
  static Point3 Translation(const Matrix3& m) { return m.GetTrans(); }
  static void SetTranslation(Matrix3& m, const Point3& t) { m.SetTrans(t); }
  static void ClearTranslation(Matrix3& m) { m.SetTrans(Point3()); }
  // In double precision, as Matrix3's product: the terms may overflow single
  // precision where the sum does not.
  static Point3 Carry(const Point3& p, const Matrix3& m) {
    double out[3];
    for (int j = 0; j < 3; ++j)
      out[j] = double(p.x) * m.m[0][j] + double(p.y) * m.m[1][j] + double(p.z) * m.m[2][j] + m.m[3][j];
    return {static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2])};
  }
  static void SetLinear(Matrix3& m, const Matrix3& linear) {
    for (int i = 0; i < 3; ++i) m.SetRow(i, linear.GetRow(i));
  }
  static const Matrix3& IdentityLinear() {
    static const Matrix3 identity;
    return identity;
  }
};

using Square = double[3][3];

double Determinant(const Square& a) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The cofactor matrix: the inverse's transpose times the determinant.
void Cofactors(const Square& a, Square& c) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      c[i][j] = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];
    }
  }
}

double FrobeniusNorm(const Square& a) {
  double sum = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sum += a[i][j] * a[i][j];
  return std::sqrt(sum);
}

Matrix3 ToLinear(const Square& a) {
  Matrix3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = static_cast<float>(a[i][j]);
  m.SetTrans(Point3());
  return m;
}

// The orthogonal factor Q of A = S x Q (S symmetric positive definite), by
// the scaled Newton iteration Q <- (g Q + Q^-T / g) / 2, g the square root
// of the ratio of the norms of Q^-1 and Q, which converges from any
// nonsingular A in a few steps whatever its size. False for a singular A.
bool OrthogonalFactor(const Square& a, Square& q) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q[i][j] = a[i][j];
  for (int step = 0; step < 100; ++step) {
    const double det = Determinant(q);
    if (det == 0.0 || !std::isfinite(det)) return false;
    Square c;
    Cofactors(q, c);
    // Q^-T = C / det; the norm of Q^-1 is that of Q^-T.
    const double gamma = std::sqrt(FrobeniusNorm(c) / std::fabs(det) / FrobeniusNorm(q));
    double change = 0.0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const double next = 0.5 * (gamma * q[i][j] + c[i][j] / det / gamma);
        change = std::max(change, std::fabs(next - q[i][j]));
        q[i][j] = next;
      }
    }
    if (change <= 1e-15) break;
  }
  return true;
}

}  // namespace

NodePlacement PlacementOfParts(const Point3& scale, const Quat& rotation, const Point3& translation) {
  NodePlacement p;
  p.scale.m[0][0] = scale.x;
  p.scale.m[1][1] = scale.y;
  p.scale.m[2][2] = scale.z;
  p.rotate = RotationMatrix(rotation);
  p.matrix = ComposeSRT(scale, rotation, translation);
  return p;
}

NodePlacement PlacementOfMatrix(const Matrix3& local) {
  NodePlacement p;
  p.matrix = local;
  Square a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = local.m[i][j];
  Square q;
  if (!OrthogonalFactor(a, q)) {
    p.scale = local;
    p.scale.SetTrans(Point3());
    return p;
  }
  // Q has the determinant's sign: R = f Q is a proper rotation and
  // S = f A Q^T, so that S x R = A.
  const double f = Determinant(a) < 0.0 ? -1.0 : 1.0;
  Square s;
  Square r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      s[i][j] = f * (a[i][0] * q[j][0] + a[i][1] * q[j][1] + a[i][2] * q[j][2]);
      r[i][j] = f * q[i][j];
    }
  }
  p.scale = ToLinear(s);
  p.rotate = ToLinear(r);
  return p;
}

SrtParts KeyedPartsAt(const NodeDesc& node, const SrtParts& rest, TimeValue t) {
  SrtParts parts;
  parts.scale = EvalKeys(*node.scale, t, rest.scale);
  parts.rotation = EvalKeys(*node.rotation, t, rest.rotation);
  parts.translation = EvalKeys(*node.position, t, rest.translation);
  // The parts of a scene graph's node are split so; a child that leaves
  // out this node's scale or rotation then leaves out the same part in the
  // host and in the file.
  SplitScaleSigns(parts.scale, parts.rotation);
  return parts;
}

bool HoldsNegativeScale(const NodeDesc& node, const SrtParts& rest) {
  const auto negative = [](const Point3& s) { return s.x < 0.0f || s.y < 0.0f || s.z < 0.0f; };
  if (node.scale->empty()) return negative(rest.scale);
  for (const Key<Point3>& key : *node.scale)
    if (negative(key.v)) return true;
  return false;
}

NodePlacement PlacementAt(const NodeDesc& node, const SrtParts& rest, TimeValue t) {
  if (node.controller == ControllerKind::kNone) return PlacementOfMatrix(node.local);
  const SrtParts parts = KeyedPartsAt(node, rest, t);
  return PlacementOfParts(parts.scale, parts.rotation, parts.translation);
}

void ComposeWithParent(NodePlacement& child, const NodePlacement& parent, std::uint32_t inherited) {
  ComposeUnderInheritance<HostMatrices>(child.scale, child.rotate, child.matrix, parent.scale, parent.rotate,
                                        parent.matrix, inherited);
}

}  // namespace KT::Host
