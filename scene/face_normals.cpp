#include "scene/face_normals.h"

#include <algorithm>
#include <cmath>

namespace KT {

namespace {

// a + b as s + e exactly (round to nearest, nothing fused).
void TwoSum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bVirtual = s - a;
  e = (a - (s - bVirtual)) + (b - bVirtual);
}

// The sum of six doubles, rounded once from its exact value: the terms are
// gathered into an expansion of parts that do not overlap (each exact sum
// kept as the rounded sum and its error), whose largest part holds the
// sign, and the parts are added from the smallest. Zero only when the exact
// sum is zero.
double ExactSum(const double (&terms)[6]) {
  double parts[6];
  int count = 0;
  for (double term : terms) {
    double carry = term;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      double sum = 0.0;
      double error = 0.0;
      TwoSum(carry, parts[i], sum, error);
      if (error != 0.0) parts[kept++] = error;
      carry = sum;
    }
    if (carry != 0.0) parts[kept++] = carry;
    count = kept;
  }
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += parts[i];
  // The smaller parts together are less than the largest: only a sum that
  // rounds onto it from the other side could come to zero.
  return sum != 0.0 || count == 0 ? sum : parts[count - 1];
}

}  // namespace

CVector3<float> ScaledFaceNormal(const CVector3<float>& a, const CVector3<float>& b, const CVector3<float>& c) {
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.z) || !std::isfinite(b.x) ||
      !std::isfinite(b.y) || !std::isfinite(b.z) || !std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
    return (b - a).Cross(c - a);
  }
  // (b - a) x (c - a) = a x b + b x c + c x a, and a product of two floats
  // is exact in double (48 bits of 53; from 2e-90 to 1.2e77): each
  // component is the exact sum of six such products. Taken from the edges
  // instead, a corner far from the other two rounds both of its edges the
  // same way (1 - 1e19 is -1e19 in float and in double) and cancels a face
  // that has an area.
  const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z, cx = c.x, cy = c.y, cz = c.z;
  const double n[3] = {
      ExactSum({ay * bz, -(az * by), by * cz, -(bz * cy), cy * az, -(cz * ay)}),
      ExactSum({az * bx, -(ax * bz), bz * cx, -(bx * cz), cz * ax, -(cx * az)}),
      ExactSum({ax * by, -(ay * bx), bx * cy, -(by * cx), cx * ay, -(cy * ax)}),
  };
  // At most 6 x 1.2e77 a component: the size is finite.
  const double size = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  if (size == 0.0) return {};
  const double heldSize = std::clamp(size, double(kFaceNormalLow), double(kFaceNormalHigh));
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
