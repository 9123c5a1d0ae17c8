// KT::FaceNormalScale: face normals to be summed into vertex normals, kept
// inside the float range whatever the positions.
#pragma once

#include "objectmodel/buffer.h"
#include "objectmodel/vector.h"

namespace KT {

// The cross product of two edges is as large as the square of the
// coordinates: positions beyond about 1e19 make it infinite in single
// precision, and the normal built from it is not a number. The product is
// taken in double precision and, for such positions, divided by the square
// of the largest coordinate, which keeps each face's share of the sum (its
// area) and the direction.
class FaceNormalScale {
 public:
  // Scans `positions` once for the largest coordinate.
  explicit FaceNormalScale(const CBuffer<CVector3<float>>& positions);
  // (b - a) x (c - a), scaled as above; finite for finite positions.
  CVector3<float> Face(const CVector3<float>& a, const CVector3<float>& b, const CVector3<float>& c) const;

 private:
  double divisor_ = 1.0;
};

}  // namespace KT
