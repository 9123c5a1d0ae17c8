#include "platform/host/scene_description.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/d3dx_math.h"

namespace KT::Host {

namespace {

// The pair of keys around t and the blend factor; constant outside.
template <typename T>
bool Bracket(const KeyList<T>& keys, TimeValue t, const Key<T>*& a, const Key<T>*& b, float& f) {
  if (keys.empty()) return false;
  if (t <= keys.front().t) {
    a = b = &keys.front();
    f = 0.0f;
    return true;
  }
  if (t >= keys.back().t) {
    a = b = &keys.back();
    f = 0.0f;
    return true;
  }
  const auto next = std::upper_bound(keys.begin(), keys.end(), t, [](TimeValue time, const Key<T>& k) { return time < k.t; });
  b = &*next;
  a = &*(next - 1);
  // Key times may lie 2^32 ticks apart: the differences are taken in 64 bits.
  const std::int64_t elapsed = static_cast<std::int64_t>(t) - a->t;
  const std::int64_t span = static_cast<std::int64_t>(b->t) - a->t;
  f = static_cast<float>(static_cast<double>(elapsed) / static_cast<double>(span));
  return true;
}

// a(1 - f) + bf in double precision: a + (b - a)f overflows for keys of
// opposite sign near the float limits, and the blend of two floats always
// lies within the float range.
float Lerp(float a, float b, float f) {
  const double g = f;
  return static_cast<float>(double(a) * (1.0 - g) + double(b) * g);
}

// The key as a unit quaternion, its length taken in double precision (a
// component of 1e19 or more overflows its square in single precision). A key
// within 1e-6 of unit length stands as written; a zero key is the identity.
Quat UnitQuat(const Quat& q) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  const double length = std::sqrt(x * x + y * y + z * z + w * w);
  if (length == 0.0) return Quat();
  if (std::fabs(length - 1.0) <= 1e-6) return q;
  return {static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length),
          static_cast<float>(w / length)};
}

}  // namespace

Point3 EvalKeys(const KeyList<Point3>& keys, TimeValue t, const Point3& fallback) {
  const Key<Point3>* a = nullptr;
  const Key<Point3>* b = nullptr;
  float f = 0.0f;
  if (!Bracket(keys, t, a, b, f)) return fallback;
  return {Lerp(a->v.x, b->v.x, f), Lerp(a->v.y, b->v.y, f), Lerp(a->v.z, b->v.z, f)};
}

Quat EvalKeys(const KeyList<Quat>& keys, TimeValue t, const Quat& fallback) {
  const Key<Quat>* a = nullptr;
  const Key<Quat>* b = nullptr;
  float f = 0.0f;
  if (!Bracket(keys, t, a, b, f)) return fallback;
  const Quat ua = UnitQuat(a->v);
  if (a == b) return ua;
  const Quat ub = UnitQuat(b->v);
  const D3DXQUATERNION qa{ua.x, ua.y, ua.z, ua.w};
  const D3DXQUATERNION qb{ub.x, ub.y, ub.z, ub.w};
  D3DXQUATERNION out;
  D3DXQuaternionSlerp(&out, &qa, &qb, f);
  // Between keys closer than the slerp's threshold it blends them linearly,
  // which shortens the quaternion (by 2e-4 between keys 4.66 degrees apart):
  // the controller answers a rotation, so the blend is taken back to unit
  // length. A slerp's own answer is unit to float precision and stands.
  return UnitQuat({out.x, out.y, out.z, out.w});
}

std::vector<float> EvalKeys(const KeyList<std::vector<float>>& keys, TimeValue t, const std::vector<float>& fallback) {
  const Key<std::vector<float>>* a = nullptr;
  const Key<std::vector<float>>* b = nullptr;
  float f = 0.0f;
  if (!Bracket(keys, t, a, b, f)) return fallback;
  std::vector<float> out = a->v;
  for (std::size_t i = 0; i < out.size() && i < b->v.size(); ++i) out[i] = Lerp(a->v[i], b->v[i], f);
  return out;
}

std::vector<Point3> EvalKeys(const KeyList<std::vector<Point3>>& keys, TimeValue t, const std::vector<Point3>& fallback) {
  const Key<std::vector<Point3>>* a = nullptr;
  const Key<std::vector<Point3>>* b = nullptr;
  float f = 0.0f;
  if (!Bracket(keys, t, a, b, f)) return fallback;
  std::vector<Point3> out = a->v;
  for (std::size_t i = 0; i < out.size() && i < b->v.size(); ++i) {
    out[i] = {Lerp(a->v[i].x, b->v[i].x, f), Lerp(a->v[i].y, b->v[i].y, f), Lerp(a->v[i].z, b->v[i].z, f)};
  }
  return out;
}

std::vector<float> ParamSet::Eval(const std::string& name, TimeValue t, std::vector<float> fallback) const {
  const auto value = values.find(name);
  if (value != values.end()) fallback = value->second;
  const auto track = tracks.find(name);
  if (track != tracks.end() && !track->second.empty()) return EvalKeys(track->second, t, fallback);
  return fallback;
}

float ParamSet::EvalFloat(const std::string& name, TimeValue t, float fallback) const {
  const std::vector<float> v = Eval(name, t, {fallback});
  return v.empty() ? fallback : v[0];
}

}  // namespace KT::Host
