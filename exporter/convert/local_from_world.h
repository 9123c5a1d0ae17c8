// A node's local transform taken back from its world matrix and its
// parent's (host matrices, row-vector convention: world = local x parent).
#pragma once

#include "platform/host/matrix3.h"

// world x inverse(parent), worked in double and rounded once: the
// translation is carried back as (world's translation - parent's
// translation) x inverse of the parent's 3x3, so that a node on its
// parent's origin far from the world's comes back at exactly 0 rather than
// at a rounding of that distance. False (local untouched) when the
// parent's 3x3 is singular (a scale of zero on some axis) or the local
// leaves the float range.
bool LocalUnderParent(const Matrix3& world, const Matrix3& parent, Matrix3& local);

// The local transform closest to placing the node at `world` under a
// singular parent: world x the parent's pseudo-inverse (directions the
// parent's 3x3 stretches by less than 1e-3 of its largest stretch count as
// flattened), the translation carried back as above. Where the world lies
// in what the parent can reach (a node of that parent), local x parent
// gives it back; the part of the local along a flattened direction, which
// no placement shows, comes back as 0. A parent whose 3x3 is zero gives a
// local of zeros.
Matrix3 LeastSquaresLocal(const Matrix3& world, const Matrix3& parent);
