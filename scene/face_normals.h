// KT::FaceNormal, KT::AddFaceNormal and KT::NormalizeNormalSum: the face
// normals a triangle mesh sums into its vertex normals, and the unit
// vector of such a sum, for positions of any finite size.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "objectmodel/vector.h"

namespace KT {

// A face adds (b - a) x (c - a) to the normal of each of its corners, so a
// larger face weighs more in the sum. In single precision that product
// overflows for edges past about 1e19, vanishes for edges under about
// 1e-19, and a sum past about 1e19 overflows when its length is taken.
//
// Every face decides for itself, from its own product: when the sum of the
// product's absolute components (its size) lies within [kFaceNormalLow,
// kFaceNormalHigh], as for every face of an ordinary mesh, the plain float
// product taken inline is used as it is. Any other face (far, tiny,
// degenerate, or with edges past the float range) is computed again
// exactly from its corners (each component rounded once from its exact
// value, so a face whose corners span an area never gives the zero
// vector, however far one corner lies from the others), and returned with
// the same direction and its size held within that band. A far vertex
// therefore changes only the faces that use it, and a sum of face normals
// stays finite: 2^32 faces of size kFaceNormalHigh stay below 1e34.
inline constexpr float kFaceNormalLow = 1e-24f;
inline constexpr float kFaceNormalHigh = 1e24f;

// The product of a face outside the band, as described above; the zero
// vector only for a face without area (its corners on one line).
// Positions that are not finite give the plain float product (not a number
// spreads as it always did).
CVector3<float> ScaledFaceNormal(const CVector3<float>& a, const CVector3<float>& b, const CVector3<float>& c);

// Whether `value` >= `low` and `value` <= `high`, for positive finite
// bounds: the bit patterns of floats from +0 up to +infinity order as their
// values, so the test is one unsigned comparison of the bits, with no
// floating-point compare or branch of its own. A negative value (-0
// included), one that is not a number or an infinity falls outside, as
// with the two comparisons.
inline bool WithinPositiveRange(float value, float low, float high) {
  const std::uint32_t lowBits = std::bit_cast<std::uint32_t>(low);
  return std::bit_cast<std::uint32_t>(value) - lowBits <= std::bit_cast<std::uint32_t>(high) - lowBits;
}

// Whether a float product of edges is used as it is: its size within the
// band. Not a number (an overflow of the product) falls outside.
inline bool IsOrdinaryFaceNormal(const CVector3<float>& face) {
  const float size = std::fabs(face.x) + std::fabs(face.y) + std::fabs(face.z);
  return WithinPositiveRange(size, kFaceNormalLow, kFaceNormalHigh);
}

// (b - a) x (c - a) for an ordinary face, else ScaledFaceNormal.
inline CVector3<float> FaceNormal(const CVector3<float>& a, const CVector3<float>& b, const CVector3<float>& c) {
  const CVector3<float> face = (b - a).Cross(c - a);
  if (IsOrdinaryFaceNormal(face)) [[likely]] {
    return face;
  }
  return ScaledFaceNormal(a, b, c);
}

// Adds ScaledFaceNormal(a, b, c) to n0, n1 and n2 (out of line).
void AddScaledFaceNormal(const CVector3<float>& a, const CVector3<float>& b, const CVector3<float>& c,
                         CVector3<float>& n0, CVector3<float>& n1, CVector3<float>& n2);

// Adds FaceNormal(a, b, c) to the normals of the face's three corners (two
// of them may be one normal). The ordinary face is summed inline and the
// rare one out of line, so that the per-face loops of the frame keep the
// plain product in registers.
inline void AddFaceNormal(const CVector3<float>& a, const CVector3<float>& b, const CVector3<float>& c,
                          CVector3<float>& n0, CVector3<float>& n1, CVector3<float>& n2) {
  const CVector3<float> face = (b - a).Cross(c - a);
  if (IsOrdinaryFaceNormal(face)) [[likely]] {
    n0 += face;
    n1 += face;
    n2 += face;
    return;
  }
  AddScaledFaceNormal(a, b, c, n0, n1, n2);
}

// A sum whose squared length is outside [1e-30, 1e30]: divided by its
// largest component first, then scaled to unit length. A zero sum stays
// zero; a sum that is not finite is normalised as CVector3 does.
void NormalizeFarNormalSum(CVector3<float>& sum);

// Scales a sum of face normals to unit length. Within the range where its
// squared length is exact in single precision this is CVector3::Normalize
// (the same operations, so the same floats); outside it the sum is scaled
// first, so any finite nonzero sum becomes a unit vector.
inline void NormalizeNormalSum(CVector3<float>& sum) {
  const float squared = sum.x * sum.x + sum.y * sum.y + sum.z * sum.z;
  if (WithinPositiveRange(squared, 1e-30f, 1e30f)) [[likely]] {
    const float length = std::sqrt(squared);
    sum.x /= length;
    sum.y /= length;
    sum.z /= length;
    return;
  }
  NormalizeFarNormalSum(sum);
}

}  // namespace KT
