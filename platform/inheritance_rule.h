// How a node's world transform takes its parent's under its transform
// controller's inheritance flags: the one rule that the scene graph's
// transform controllers and the modelling host's stand-in both compose by,
// so that a scene the host shows and the file exported from it place every
// node alike. Each brings its own matrix types through a `Space`. It is
// not a stand-in: it lives here because the host stand-in's library sits
// below the core library and reaches only this layer.
//
// A set bit switches inheritance off, and any bit of a group switches off
// the whole group:
//   0x007 translation: the parent's own offset is dropped;
//   0x038 rotation: the parent's turn is dropped;
//   0x1C0 scale: the parent's scale (and stretch) is dropped.
// The child's own offset still goes through the parent's full 3x3 in every
// case, so it is turned and scaled as the parent is; only the child's own
// axes and size leave out the dropped parts.
#pragma once

#include <cstdint>

namespace KT {

inline constexpr std::uint32_t kInheritTranslationBits = 0x007;
inline constexpr std::uint32_t kInheritRotationBits = 0x038;
inline constexpr std::uint32_t kInheritScaleBits = 0x1C0;
// Every bit a flag stands for: the flags hold no other.
inline constexpr std::uint32_t kInheritAllBits = 0x1FF;

// A Space supplies, as static members:
//   Linear (a 3x3 matrix) and Affine (a transform with its translation);
//   bool IsIdentity(const Affine&): exactly the identity;
//   void Accumulate(Linear& a, const Linear& b): a = a x b;
//   Affine Product(const Affine& a, const Affine& b): a x b;
//   auto Translation(const Affine&), void SetTranslation(Affine&, t),
//   void ClearTranslation(Affine&);
//   auto Carry(point, const Affine&): the point transformed by the matrix;
//   void SetLinear(Affine&, const Linear&): replaces the 3x3 part;
//   const Linear& IdentityLinear().
// Products are row-vector products (a x b applies a first).

// The parent matrix P the composition works with before its 3x3 is
// replaced: the parent's world matrix, without its translation when the
// translation group is off.
template <typename Space>
typename Space::Affine MaskedParentMatrix(const typename Space::Affine& parentMatrix, std::uint32_t inherited) {
  typename Space::Affine p = parentMatrix;
  if ((inherited & kInheritTranslationBits) != 0) Space::ClearTranslation(p);
  return p;
}

// Replaces P's 3x3 by what the rotation and scale groups let through: the
// identity (both off), the parent's scale matrix (rotation off), its
// rotation matrix (scale off), or the parent's own 3x3 (both inherited).
template <typename Space>
void MaskParentLinearPart(typename Space::Affine& p, const typename Space::Linear& parentScale,
                          const typename Space::Linear& parentRotate, std::uint32_t inherited) {
  const bool rotationOff = (inherited & kInheritRotationBits) != 0;
  const bool scaleOff = (inherited & kInheritScaleBits) != 0;
  if (rotationOff && scaleOff) {
    Space::SetLinear(p, Space::IdentityLinear());
  } else if (rotationOff) {
    Space::SetLinear(p, parentScale);
  } else if (scaleOff) {
    Space::SetLinear(p, parentRotate);
  }
}

// Composes a child's world quantities (S, R, M, formed from its local
// transform alone) with its parent's (PS, PR, PM):
//   PM exactly the identity: nothing changes;
//   flags 0: S = S x PS, R = R x PR, M = M x PM;
//   otherwise the child's translation is carried through P
//     (MaskedParentMatrix), P's 3x3 is replaced (MaskParentLinearPart),
//     S = S x PS unless scale is off, R = R x PR unless rotation is off,
//     and M = M x P with the carried translation.
template <typename Space>
void ComposeUnderInheritance(typename Space::Linear& worldScale, typename Space::Linear& worldRotate,
                             typename Space::Affine& worldMatrix, const typename Space::Linear& parentScale,
                             const typename Space::Linear& parentRotate, const typename Space::Affine& parentMatrix,
                             std::uint32_t inherited) {
  if (Space::IsIdentity(parentMatrix)) return;
  if (inherited == 0) {
    Space::Accumulate(worldScale, parentScale);
    Space::Accumulate(worldRotate, parentRotate);
    worldMatrix = Space::Product(worldMatrix, parentMatrix);
    return;
  }
  typename Space::Affine p = MaskedParentMatrix<Space>(parentMatrix, inherited);
  const auto translation = Space::Carry(Space::Translation(worldMatrix), p);
  MaskParentLinearPart<Space>(p, parentScale, parentRotate, inherited);
  if ((inherited & kInheritScaleBits) == 0) Space::Accumulate(worldScale, parentScale);
  if ((inherited & kInheritRotationBits) == 0) Space::Accumulate(worldRotate, parentRotate);
  worldMatrix = Space::Product(worldMatrix, p);
  Space::SetTranslation(worldMatrix, translation);
}

}  // namespace KT
