/*
 * Quaternion arithmetic for CQuaternion. The product and normalisation are worked out here.
 * Axis-angle conversion and spherical interpolation go to the D3DX routines, through two
 * converters that copy the components in x, y, z, w order. Conversion to a CMatrix3 is written out
 * here; the reverse goes through CMatrix3::ToQuaternion.
 */
#include "objectmodel/quaternion.h"

#include <cmath>

#include "platform/d3dx_math.h"

namespace KT {

namespace {

D3DXQUATERNION QuaternionToD3dx(const CQuaternion& q) { return {q.x, q.y, q.z, q.w}; }
CQuaternion QuaternionFromD3dx(const D3DXQUATERNION& q) { return {q.x, q.y, q.z, q.w}; }

}  // namespace

// Hamilton product of this (left) and q (right), with w as the scalar part.
CQuaternion CQuaternion::operator*(const CQuaternion& q) const {
  return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y + y * q.w + z * q.x - x * q.z,
          w * q.z + z * q.w + x * q.y - y * q.x, w * q.w - x * q.x - y * q.y - z * q.z};
}

CQuaternion& CQuaternion::operator*=(const CQuaternion& q) { return *this = *this * q; }

// Answers the length before dividing: (0, 0, 3, 4) becomes (0, 0, 0.6, 0.8) and returns 5. A zero
// quaternion is left as it is and returns 0.
f32 CQuaternion::Normalize() {
  const f32 length = std::sqrt(x * x + y * y + z * z + w * w);
  if (length > 0.0f) {
    x /= length;
    y /= length;
    z /= length;
    w /= length;
  }
  return length;
}

CMatrix3 CQuaternion::ToMatrix3() const {
  // In argument order the terms are the column-vector rotation matrix transposed (the second is
  // 2(xy + wz), not 2(xy - wz)). The diagonal's 1 - 2(...) form is right only for a unit
  // quaternion.
  return CMatrix3(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y),
                  2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x),
                  2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y));
}

CQuaternion CQuaternion::FromMatrix3(const CMatrix3& m) { return m.ToQuaternion(); }

CQuaternion CQuaternion::FromAxisAngle(const CVector3<float>& axis, f32 angle) {
  const D3DXVECTOR3 a = {axis.x, axis.y, axis.z};
  D3DXQUATERNION q;
  D3DXQuaternionRotationAxis(&q, &a, angle);
  return QuaternionFromD3dx(q);
}

void CQuaternion::SetAxisAngle(const CVector3<float>& axis, f32 angle) { *this = FromAxisAngle(axis, angle); }

void CQuaternion::ToAxisAngle(CVector3<float>& axis, f32& angle) const {
  const D3DXQUATERNION q = QuaternionToD3dx(*this);
  D3DXVECTOR3 a;
  D3DXQuaternionToAxisAngle(&q, &a, &angle);
  axis = {a.x, a.y, a.z};
}

CQuaternion QuaternionSlerp(const CQuaternion& q1, const CQuaternion& q2, f32 t) {
  const D3DXQUATERNION a = QuaternionToD3dx(q1), b = QuaternionToD3dx(q2);
  D3DXQUATERNION r;
  D3DXQuaternionSlerp(&r, &a, &b, t);
  return QuaternionFromD3dx(r);
}

void QuaternionSlerp(CQuaternion& out, const CQuaternion& q1, const CQuaternion& q2, f32 t) {
  out = QuaternionSlerp(q1, q2, t);
}

}  // namespace KT
