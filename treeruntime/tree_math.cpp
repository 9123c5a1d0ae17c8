/*
 * Implements the out-of-line vector and matrix math of the tree runtime: approximate length and
 * distance, the clamped angle between two vectors, the stMat3 rotation builders and the row-vector
 * by 4x4 point product. Each rotation builder turns degrees into radians, lays out its rotation
 * row by row with MakeRows, and premultiplies the current matrix through MultiplyInto, so
 * successive calls compose in the matrix's local frame. RotateAxis reuses AxisAngle for its
 * rotation.
 */
#include "treeruntime/tree_math.h"

#include <bit>
#include <cmath>

namespace trt {
namespace {

float FastSqrt(float q) {
  // The exponent is halved by the shift; 0x1fc00000 puts the bias back.
  const std::int32_t bits = std::bit_cast<std::int32_t>(q);
  // For a non-negative q the sign bit is clear, so the signed shift moves the exponent and
  // mantissa bits down exactly as an unsigned shift would. FastLength only passes squared lengths.
  const std::uint32_t root = static_cast<std::uint32_t>(bits >> 1) + 0x1fc00000u;
  return std::bit_cast<float>(root);
}

// M := R x M
void MultiplyInto(const stMat3& r, stMat3& m) { m = r * m; }

// The arguments are the three rows in order and fill m[0..8] row-major; every element of the
// default identity is overwritten.
stMat3 MakeRows(float a0, float a1, float a2, float b0, float b1, float b2, float c0, float c1,
                float c2) {
  stMat3 r;
  r.m[0] = a0;
  r.m[1] = a1;
  r.m[2] = a2;
  r.m[3] = b0;
  r.m[4] = b1;
  r.m[5] = b2;
  r.m[6] = c0;
  r.m[7] = c1;
  r.m[8] = c2;
  return r;
}

// Example: 180 / 57.29578 gives about 3.1415927.
float Radians(float degrees) { return degrees / kRadToDeg; }

}  // namespace

float FastLength(const stVec3& v) { return FastSqrt(SquaredLength(v)); }

float FastDistance(const stVec3& a, const stVec3& b) { return FastLength(b - a); }

float AngleBetween(const stVec3& unitDirection, const stVec3& v) {
  // Dot is computed in f32, so two parallel unit vectors can give slightly more than 1, where acos
  // would return NaN.
  float d = Dot(unitDirection, v);
  // A NaN dot product stays NaN; only real values are clamped.
  if (d > 1.0f) d = 1.0f;
  if (d < -1.0f) d = -1.0f;
  return std::acos(d);
}

void stMat3::RotateX(float degrees) {
  const float a = Radians(degrees);
  const float c = std::cos(a);
  const float s = std::sin(a);
  MultiplyInto(MakeRows(1.0f, 0.0f, 0.0f, 0.0f, c, s, 0.0f, -s, c), *this);
}

void stMat3::RotateY(float degrees) {
  const float a = Radians(degrees);
  const float c = std::cos(a);
  const float s = std::sin(a);
  MultiplyInto(MakeRows(c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c), *this);
}

void stMat3::RotateZ(float degrees) {
  const float a = Radians(degrees);
  const float c = std::cos(a);
  const float s = std::sin(a);
  MultiplyInto(MakeRows(c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f), *this);
}

void stMat3::RotateYZ(float degreesY, float degreesZ) {
  const float a = Radians(degreesY);
  const float b = Radians(degreesZ);
  const float ca = std::cos(a);
  const float sa = std::sin(a);
  const float cb = std::cos(b);
  const float sb = std::sin(b);
  MultiplyInto(MakeRows(ca * cb, ca * sb, -sa, -sb, cb, 0.0f, sa * cb, sa * sb, ca), *this);
}

void stMat3::RotateAxis(float degrees, float axisX, float axisY, float axisZ) {
  MultiplyInto(AxisAngle(degrees, axisX, axisY, axisZ), *this);
}

stMat3 stMat3::AxisAngle(float degrees, float x, float y, float z) {
  const float a = Radians(degrees);
  const float c = std::cos(a);
  const float s = std::sin(a);
  const float t = 1.0f - c;
  return MakeRows(c + t * x * x, t * x * y + s * z, t * x * z - s * y,  //
                  t * x * y - s * z, c + t * y * y, t * y * z + s * x,  //
                  t * x * z + s * y, t * y * z - s * x, c + t * z * z);
}

// Treats v as a column vector, M x v, which equals v times the transpose of M.
stVec3 stMat3::MultiplyColumn(const stVec3& v) const {
  return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
          m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

stVec3 operator*(const stVec3& p, const stMat4& m) {
  const float* e = m.m;
  return {p.x * e[0] + p.y * e[4] + p.z * e[8] + e[12], p.x * e[1] + p.y * e[5] + p.z * e[9] + e[13],
          p.x * e[2] + p.y * e[6] + p.z * e[10] + e[14]};
}

}  // namespace trt
