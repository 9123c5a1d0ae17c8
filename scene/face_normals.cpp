#include "scene/face_normals.h"

#include <algorithm>
#include <cmath>

namespace KT {

namespace {

// Below this every cross product of edges fits a float (2 x 1e18 squared,
// times 2, is far below 3.4e38): the normals are as they always were.
constexpr double kUnscaledLimit = 1e18;

}  // namespace

FaceNormalScale::FaceNormalScale(const CBuffer<CVector3<float>>& positions) {
  double largest = 0.0;
  for (const CVector3<float>& p : positions)
    largest = std::max({largest, std::fabs(double(p.x)), std::fabs(double(p.y)), std::fabs(double(p.z))});
  if (largest > kUnscaledLimit && std::isfinite(largest)) divisor_ = largest * largest;
}

CVector3<float> FaceNormalScale::Face(const CVector3<float>& a, const CVector3<float>& b,
                                      const CVector3<float>& c) const {
  const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
  const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
  return {static_cast<float>((uy * vz - uz * vy) / divisor_), static_cast<float>((uz * vx - ux * vz) / divisor_),
          static_cast<float>((ux * vy - uy * vx) / divisor_)};
}

}  // namespace KT
