#include "controllers/core/rts_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "objectmodel/quaternion.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "scene/spatial.h"

namespace KT {

const char16_t* const CRTSControl::kSlaveModeNames[3] = {u"SM_DEFAULT_BASIS", u"SM_IDENTITY_LOCAL",
                                                         u"SM_CURRENT_WORLD"};

// --- composition with a parent ------------------------------------------------------

CMatrix3 GetScaleMatrix(const CRtsTransform& transform) {
  // The same product ComposeAffine forms before it applies the rotation.
  const CMatrix3 u = transform.Stretch.ToMatrix3();
  return u.Transpose().ScaleColumns(transform.Scale * transform.Sign) * u;
}

bool MatrixEquals(const CMatrix4& a, const CMatrix4& b) { return a == b; }

bool IsFinitePose(const CRtsTransform& local, const CMatrix3& worldScale, const CMatrix3& worldRotate,
                  const CMatrix4& worldMatrix) {
  // The transform record is fifteen packed floats.
  f32 parts[15];
  std::memcpy(parts, &local, sizeof(parts));
  for (const f32 v : parts) {
    if (!std::isfinite(v)) return false;
  }
  for (const CMatrix3* m : {&worldScale, &worldRotate}) {
    for (const auto& row : m->m) {
      for (const f32 v : row) {
        if (!std::isfinite(v)) return false;
      }
    }
  }
  for (const auto& row : worldMatrix.m) {
    for (const f32 v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

namespace {

// The scene graph's matrices for the composition rule.
struct SceneMatrices {
  using Linear = CMatrix3;
  using Affine = CMatrix4;
  static bool IsIdentity(const CMatrix4& m) { return MatrixEquals(m, kMatrix4Identity); }
  static void Accumulate(CMatrix3& a, const CMatrix3& b) { a *= b; }
  static CMatrix4 Product(const CMatrix4& a, const CMatrix4& b) { return a * b; }
  static CVector3<float> Translation(const CMatrix4& m) { return m.GetTranslation(); }
  static void SetTranslation(CMatrix4& m, const CVector3<float>& t) { m.SetTranslation(t); }
  static void ClearTranslation(CMatrix4& m) { m.SetTranslation({0.0f, 0.0f, 0.0f}); }
  static CVector3<float> Carry(const CVector3<float>& p, const CMatrix4& m) { return TransformCoord(p, m); }
  static void SetLinear(CMatrix4& m, const CMatrix3& linear) { m.SetRotation3x3(linear); }
  static const CMatrix3& IdentityLinear() { return kMatrix3Identity; }
};

CMatrix4 Inverse(const CMatrix4& m) {
  CMatrix4 inverse;
  MatrixInverse(inverse, nullptr, m);  // a singular matrix gives the identity
  return inverse;
}

// The Frobenius norm of m's upper 3x3, in double.
f64 UpperNorm(const CMatrix4& m) {
  f64 sum = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sum += static_cast<f64>(m.m[i][j]) * m.m[i][j];
  return std::sqrt(sum);
}

// 2^23, the reciprocal of the float epsilon (1.1920929e-7): see InvertFinite.
constexpr f64 kFlatLimit = 8388608.0;

// The inverse of m, false when m is singular, so nearly singular that its
// inverse leaves the float range, or flat to float precision (its 3x3
// stretches some vector by less than about 1.2e-7, or by less than 1.2e-7
// of its largest stretch when that is above 1: the product of the Frobenius
// norms of the inverse's 3x3 and of max(1, m's 3x3) passes 2^23). A matrix
// flattened by a scale of 0 comes out of float products with rounding noise
// in place of the zero, and its inverse, finite but huge, would turn that
// noise into the child's offset; nor can a float matrix carry a stretch
// below float precision of its largest. `inverse` is then the identity, as
// Inverse gives.
bool InvertFinite(const CMatrix4& m, CMatrix4& inverse) {
  if (!MatrixInverse(inverse, nullptr, m)) return false;
  for (const auto& row : inverse.m) {
    for (const f32 v : row) {
      if (!std::isfinite(v)) {
        inverse = kMatrix4Identity;
        return false;
      }
    }
  }
  if (UpperNorm(inverse) * std::max(1.0, UpperNorm(m)) > kFlatLimit) {
    inverse = kMatrix4Identity;
    return false;
  }
  return true;
}

// The point t carried back through p, which InvertFinite inverted to
// `inverse`: for an affine p (column 3 is 0 0 0 1), (t - p's translation) x
// the inverse of p's 3x3, worked in double from the float inputs, so that
// the part of t that p's translation made cancels exactly (a child sitting
// on its parent's origin comes back at 0, not at the rounding of the
// parent's offset, which a later scale of the parent would carry away);
// otherwise through the homogeneous inverse.
CVector3<float> CarryBack(const CVector3<float>& t, const CMatrix4& p, const CMatrix4& inverse) {
  if (p.m[0][3] != 0.0f || p.m[1][3] != 0.0f || p.m[2][3] != 0.0f || p.m[3][3] != 1.0f)
    return TransformCoord(t, inverse);
  f64 a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = p.m[i][j];
  // The inverse is c^T / det, and x x a = d gives x[j] = (d . row j of c) / det.
  f64 c[3][3];
  Cofactors3(a, c);
  const f64 det = a[0][0] * c[0][0] + a[0][1] * c[0][1] + a[0][2] * c[0][2];
  if (det == 0.0 || !std::isfinite(det)) return TransformCoord(t, inverse);
  const f64 d[3] = {static_cast<f64>(t.x) - p.m[3][0], static_cast<f64>(t.y) - p.m[3][1],
                    static_cast<f64>(t.z) - p.m[3][2]};
  f64 x[3];
  for (int j = 0; j < 3; ++j) x[j] = (d[0] * c[j][0] + d[1] * c[j][1] + d[2] * c[j][2]) / det;
  return {static_cast<f32>(x[0]), static_cast<f32>(x[1]), static_cast<f32>(x[2])};
}

// ComposeLocal, inlined into the per-frame evaluation
// (CRTSControl::SetLocalAndCompose) and called from elsewhere.
[[gnu::always_inline]] inline void ComposeLocalInline(const CRtsTransform& local, const CSpatial& spatial,
                                                      CMatrix3& worldScale, CMatrix3& worldRotate,
                                                      CMatrix4& worldMatrix) {
  // The scale matrix, the rotation matrix and ComposeAffine's matrix, whose
  // 3x3 is the product of the other two: formed from them rather than
  // again from the quaternions, by the same operations in the same order,
  // so it is ComposeAffine's to the bit.
  worldScale = GetScaleMatrix(local);
  worldRotate = local.Rotate.ToMatrix3();
  worldMatrix = CMatrix4();
  worldMatrix.SetRotation3x3(worldScale * worldRotate);
  worldMatrix.SetTranslation(local.Translate);
  ComposeWithParent(worldScale, worldRotate, worldMatrix, spatial.GetParent(), spatial.GetInherited());
}

}  // namespace

void ComposeWithParent(CMatrix3& worldScale, CMatrix3& worldRotate, CMatrix4& worldMatrix,
                       const CMatrix3& parentScale, const CMatrix3& parentRotate, const CMatrix4& parentMatrix,
                       u32 inherited) {
  ComposeUnderInheritance<SceneMatrices>(worldScale, worldRotate, worldMatrix, parentScale, parentRotate,
                                         parentMatrix, inherited);
}

void ComposeWithParent(CMatrix3& worldScale, CMatrix3& worldRotate, CMatrix4& worldMatrix, const CSpatial* parent,
                       u32 inherited) {
  if (parent == nullptr) return;
  ComposeWithParent(worldScale, worldRotate, worldMatrix, parent->GetWorldScale(), parent->GetWorldRotate(),
                    parent->GetWorldMatrix(), inherited);
}

void ComposeMatrixWithParent(CMatrix4& matrix, const CSpatial* parent, u32 inherited) {
  CMatrix3 scale;
  CMatrix3 rotate;
  ComposeWithParent(scale, rotate, matrix, parent, inherited);
}

void ComposeLocal(const CRtsTransform& local, const CSpatial& spatial, CMatrix3& worldScale, CMatrix3& worldRotate,
                  CMatrix4& worldMatrix) {
  ComposeLocalInline(local, spatial, worldScale, worldRotate, worldMatrix);
}

u32 RemoveParent(CMatrix4& worldMatrix, const CMatrix3& parentScale, const CMatrix3& parentRotate,
                 const CMatrix4& parentMatrix, u32 inherited) {
  if (MatrixEquals(parentMatrix, kMatrix4Identity)) return kParentRemoved;
  u32 lost = kParentRemoved;
  CMatrix4 p = MaskedParentMatrix<SceneMatrices>(parentMatrix, inherited);
  CMatrix4 inverse;
  // Undoes ComposeWithParent's carried translation: through the inverse of
  // the parent's full 3x3, whatever the flags let through of it (with flags
  // 0 that is the whole product M x PM).
  const bool carried = InvertFinite(p, inverse);
  if (!carried) lost |= kLocalTranslationLost;
  const CVector3<float> translation =
      carried ? CarryBack(worldMatrix.GetTranslation(), p, inverse) : worldMatrix.GetTranslation();
  // The child's axes went only through what the flags let through (the
  // rotation alone when scale is dropped): only that needs inverting.
  if ((inherited & (kInheritRotationBits | kInheritScaleBits)) != 0) {
    MaskParentLinearPart<SceneMatrices>(p, parentScale, parentRotate, inherited);
    if (!InvertFinite(p, inverse)) lost |= kLocalLinearLost;
  } else if (!carried) {
    lost |= kLocalLinearLost;
  }
  worldMatrix = worldMatrix * inverse;
  worldMatrix.SetTranslation(translation);
  return lost;
}

u32 RemoveParent(CMatrix4& worldMatrix, const CSpatial* parent, u32 inherited) {
  if (parent == nullptr) return kParentRemoved;
  return RemoveParent(worldMatrix, parent->GetWorldScale(), parent->GetWorldRotate(), parent->GetWorldMatrix(),
                      inherited);
}

bool GetParentSpaceMatrix(const CSpatial* parent, u32 inherited, CMatrix4& inverse) {
  if (parent == nullptr || MatrixEquals(parent->GetWorldMatrix(), kMatrix4Identity)) return false;
  inverse = Inverse(MaskedParentMatrix<SceneMatrices>(parent->GetWorldMatrix(), inherited));
  return true;
}

CRtsTransform LocalPlacedAt(const CSpatial& spatial, const CMatrix4& worldMatrix) {
  CMatrix4 inParent = worldMatrix;
  RemoveParent(inParent, spatial.GetParent(), spatial.GetInherited());
  CRtsTransform local = spatial.GetLocal();
  local.Translate = inParent.GetTranslation();
  local.Rotate = inParent.ExtractRotation().ToQuaternion();
  return local;
}

CVector3<float> ToParentSpace(const CVector3<float>& point, const CSpatial* parent, u32 inherited) {
  CMatrix4 inverse;
  return GetParentSpaceMatrix(parent, inherited, inverse) ? TransformCoord(point, inverse) : point;
}

// --- the controller ---------------------------------------------------------------------

CRTSControl::CRTSControl(const CRTSControl& other)
    : CControl(other),
      slaveMode_(other.slaveMode_),
      local_(other.local_),
      worldScale_(other.worldScale_),
      worldRotate_(other.worldRotate_),
      worldMatrix_(other.worldMatrix_),
      stickyEnable_(other.stickyEnable_),
      stickyStart_(other.stickyStart_),
      stickyEnd_(other.stickyEnd_) {}

CRTSControl::~CRTSControl() = default;

CSpatial* CRTSControl::GetSpatial() const { return GetObjectSpatial(); }

Result CRTSControl::GetBoundSpatial(CSpatial*& spatial) const {
  spatial = GetObjectSpatial();
  if (spatial != nullptr) return kOk;
  return GetObject() == nullptr ? kErrInvalidArg : kErrNotFound;
}

void CRTSControl::SetLocalAndCompose(const CRtsTransform& local, const CSpatial& spatial) {
  local_ = local;
  ComposeLocalInline(local_, spatial, worldScale_, worldRotate_, worldMatrix_);
}

void CRTSControl::TakeSpatialTransform(const CSpatial& spatial) {
  SetTransform(spatial.GetLocal(), spatial.GetWorldScale(), spatial.GetWorldRotate(), spatial.GetWorldMatrix());
}

Result CRTSControl::InitFromSlaveMode() {
  CSpatial* spatial = nullptr;
  const Result r = GetBoundSpatial(spatial);
  if (Failed(r)) return r;
  switch (slaveMode_) {
    case SM_DEFAULT_BASIS:
      SetLocalAndCompose(spatial->GetBasis(), *spatial);
      return kOk;
    case SM_IDENTITY_LOCAL:
      // The identity composes to identity matrices exactly.
      SetLocalAndCompose(kIdentityTransform, *spatial);
      return kOk;
    case SM_CURRENT_WORLD:
      TakeSpatialTransform(*spatial);
      return kOk;
    default:
      return kDone;
  }
}

Result CRTSControl::ApplyTransform() {
  if (!IsActive()) return kDone;
  CSpatial* spatial = nullptr;
  const Result r = GetBoundSpatial(spatial);
  if (Failed(r)) return r;
  spatial->SetLocal(local_);
  spatial->SetWorld(worldScale_, worldRotate_, worldMatrix_);
  spatial->SetSticky(stickyEnable_, stickyStart_, stickyEnd_);
  return kOk;
}

Result CRTSControl::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  // Checked before the base copies anything, so a refused target stays as
  // it was.
  CRTSControl* other = DynamicCast<CRTSControl>(target);
  if (other == nullptr) return kErrNotFound;
  const Result r = CControl::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->local_ = local_;
  other->worldScale_ = worldScale_;
  other->worldRotate_ = worldRotate_;
  other->worldMatrix_ = worldMatrix_;
  other->slaveMode_ = slaveMode_;
  return kOk;
}

Result CRTSControl::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CControl::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 version = stream.GetStoredVersion(StaticClassRecord());
  if (version >= static_cast<i32>(kVersionSlaveModeWord)) return ReadU32(stream, slaveMode_);
  slaveMode_ = SM_DEFAULT_BASIS;
  if (version == static_cast<i32>(kVersionSlaveModeByte)) {
    // A flag then: set meant "start from the identity".
    bool identity = false;
    r = ReadBool(stream, identity);
    if (Succeeded(r) && identity) slaveMode_ = SM_IDENTITY_LOCAL;
  }
  return r;
}

Result CRTSControl::Save(CStream& stream, u32 flags) {
  Result r = CControl::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, slaveMode_);
  return r;
}

void CRTSControl::DescribeMembers(CMemberVisitor& visitor) {
  i32 slaveMode = static_cast<i32>(slaveMode_);
  visitor.BeginGroup(u"CRTSControl Member");
  visitor.OpenGroup();
  visitor.Rts(u"Local", &local_);
  visitor.Matrix3(u"WorldScale", &worldScale_);
  visitor.Matrix3(u"WorldRotate", &worldRotate_);
  visitor.Matrix4(u"WorldMatrix", &worldMatrix_);
  visitor.Enum(u"SlaveMode", &slaveMode, kSlaveModeNames, 3);
  visitor.Bool(u"Sticky.Enable", &stickyEnable_);
  visitor.Time(u"Sticky.Start", &stickyStart_);
  visitor.Time(u"Sticky.End", &stickyEnd_);
  visitor.EndGroup();
  CControl::DescribeMembers(visitor);
}

u32 CRTSControl::GetMemorySize() const { return CControl::GetMemorySize() + 216; }

u32 CRTSControl::GetSaveSize() const { return CControl::GetSaveSize() + 12; }

}  // namespace KT
