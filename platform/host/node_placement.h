// A node's placement in the stand-in's scene: its world matrix and the
// scale and rotation matrices a child under inheritance flags takes from
// it, composed by the scene graph's rule (platform/inheritance_rule.h), as
// the modelling host composes a node with its parent under its transform
// controller's inheritance flags.
#pragma once

#include <cstdint>

#include "platform/host/matrix3.h"
#include "platform/host/scene_description.h"

namespace KT::Host {

struct NodePlacement {
  Matrix3 scale;   // the scale (and stretch) part, row 3 zero
  Matrix3 rotate;  // the rotation part, row 3 zero
  Matrix3 matrix;  // the world matrix (the local one before composing)

  bool operator==(const NodePlacement&) const = default;
};

// The placement a keyed transform gives on its own: scale = diag(scale),
// rotate = the quaternion's matrix, matrix = ComposeSRT (S x R x T), as the
// exporter's rest transform of such a node composes it (its stretch axes
// are the identity).
NodePlacement PlacementOfParts(const Point3& scale, const Quat& rotation, const Point3& translation);

// The placement of a node's constant local matrix (a node without a
// transform controller): its 3x3 part A split as A = S x R by the polar
// decomposition, R a proper rotation and S symmetric (negated when A
// mirrors), as the exporter's affine decomposition of such a node's rest
// transform splits it. A singular A gives S = A and R the identity.
NodePlacement PlacementOfMatrix(const Matrix3& local);

// The parts a node's transform controller holds at t: its keys, else
// `rest` (the parts of its `local`), with the signs of the scale split as
// the exporter's affine decomposition splits them (SplitScaleSigns): a
// scale keyed (-1, -1, 1) is held as scale 1 and a half turn about z, a
// mirror as three negative factors.
SrtParts KeyedPartsAt(const NodeDesc& node, const SrtParts& rest, TimeValue t);

// True when the node's scale can hold a negative factor (a scale key, or
// `rest` where it has none): its rotation then takes the turn that the
// signs of the scale make (KeyedPartsAt).
bool HoldsNegativeScale(const NodeDesc& node, const SrtParts& rest);

// A node's own placement at t: its keyed transform (KeyedPartsAt) when it
// has a transform controller, else its constant local matrix.
NodePlacement PlacementAt(const NodeDesc& node, const SrtParts& rest, TimeValue t);

// The inheritance flags a node composes with its parent under: its
// transform controller's, 0 without one.
inline std::uint32_t InheritedFlags(const NodeDesc& node) {
  return node.controller != ControllerKind::kNone ? node.inherit : 0;
}

// Composes a child's own placement with its parent's world placement
// under the child's inheritance flags (0x007 translation, 0x038 rotation,
// 0x1C0 scale; a set bit drops that part of the parent).
void ComposeWithParent(NodePlacement& child, const NodePlacement& parent, std::uint32_t inherited);

}  // namespace KT::Host
