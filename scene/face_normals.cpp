#include "scene/face_normals.h"

#include <algorithm>
#include <cmath>

namespace KT {

CVector3<float> ScaledFaceNormal(const CVector3<float>& a, const CVector3<float>& b, const CVector3<float>& c) {
  // The edges in double: the difference of two floats never overflows
  // there, and is exact unless their sizes are far apart.
  const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
  const double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
  double largest = 0.0;
  for (int i = 0; i < 3; ++i) largest = std::max({largest, std::fabs(u[i]), std::fabs(v[i])});
  if (!std::isfinite(largest)) return (b - a).Cross(c - a);
  if (largest == 0.0) return {};
  // Edges of largest coordinate 1: the product's components are at most 2
  // and the face's true product is this one times largest^2 (at most
  // 4.6e77, within double's range, and at least 2e-90).
  const double su[3] = {u[0] / largest, u[1] / largest, u[2] / largest};
  const double sv[3] = {v[0] / largest, v[1] / largest, v[2] / largest};
  const double n[3] = {su[1] * sv[2] - su[2] * sv[1], su[2] * sv[0] - su[0] * sv[2], su[0] * sv[1] - su[1] * sv[0]};
  const double size = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  if (size == 0.0) return {};
  const double trueSize = size * largest * largest;
  const double heldSize = std::clamp(trueSize, double(kFaceNormalLow), double(kFaceNormalHigh));
  const double factor = heldSize / size;
  return {static_cast<float>(n[0] * factor), static_cast<float>(n[1] * factor), static_cast<float>(n[2] * factor)};
}

void AddScaledFaceNormal(const CVector3<float>& a, const CVector3<float>& b, const CVector3<float>& c,
                         CVector3<float>& n0, CVector3<float>& n1, CVector3<float>& n2) {
  const CVector3<float> face = ScaledFaceNormal(a, b, c);
  n0 += face;
  n1 += face;
  n2 += face;
}

void NormalizeFarNormalSum(CVector3<float>& sum) {
  const float largest = std::max({std::fabs(sum.x), std::fabs(sum.y), std::fabs(sum.z)});
  if (largest > 0.0f && std::isfinite(largest)) {
    sum.x /= largest;
    sum.y /= largest;
    sum.z /= largest;
  }
  sum.Normalize();
}

}  // namespace KT
