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
// leaves the float range. `amplification`, when given, receives how much
// the rounding of the two matrices may grow in the local: the norm of the
// parent's inverse 3x3 times the largest of the parent's 3x3 norm and the
// two translations' lengths (Frobenius norms).
bool LocalUnderParent(const Matrix3& world, const Matrix3& parent, Matrix3& local, double* amplification = nullptr);

// The inverse of a 3x3 made regular where it is flat: split as a = U
// diag(sigma) V^T (singular values, in double), each flat stretch (below
// the float epsilon both as it stands and beside the largest; a
// uniformly small matrix is not flat) is replaced by the largest (1 when
// all are) and the result inverted. For every x, x x inverse x a is x with
// its parts along the flattened directions taken out: where a placement
// under a exists, x x inverse gives the one with nothing along them.
// `relative` counts instead every stretch below 3 / kWellConditioned of
// the largest as flat (one whose part the others' rounding swamps; a
// matrix past kWellConditioned always has one). False when the result
// leaves the double range.
bool CompletedInverse(const double (&a)[3][3], double (&inverse)[3][3], bool relative = false);

// The local transform that places the node at `world` under a parent
// whose 3x3 may be singular: world x the parent's completed inverse, the
// translation carried back as above. Where the world lies in what the
// parent can reach (the node's own world, under that parent), local x
// parent gives it back; the part of the local along a direction the
// parent flattens, which no placement under it shows, comes back as 0. A
// local past the float range comes back as zeros.
Matrix3 LeastSquaresLocal(const Matrix3& world, const Matrix3& parent);

// `guess` (a local taken back at another tick) moved by the least-squares
// local of what it leaves off `world` under `parent`: guess + (world -
// guess x parent) x the parent's completed inverse (relative), the
// translation's residual less the parent's translation. Where the world
// lies in what the parent can reach, the result places the node at
// `world` (up to rounding) and keeps the guess's parts along the
// directions the parent flattens, or stretches too little beside the
// others for rounding to leave them, which this tick does not show.
// `guess` itself where the result leaves the float range.
Matrix3 LocalCorrectedAt(const Matrix3& world, const Matrix3& parent, const Matrix3& guess);

// The condition number of a host matrix's 3x3 (Frobenius norms of it and
// of its inverse, in double); infinite where it is singular.
double ConditionOf(const Matrix3& m);

// True when the 3x3 of `m` is not zero but its largest element is below
// 2^-136 (about 1.15e-41; a chain of small scales, say): far below the
// normal floats, its elements keep fewer than 13 significant bits, and
// nothing placed through it (a local taken back, a child that leaves its
// scale out) is good to 1e-4.
inline constexpr float kFewBitsLeft = 1.1479437e-41f;  // 2^-136
bool KeepsFewBits(const Matrix3& m);
// The condition number past which a parent's inverse carries rounding
// into a local beyond about 1e-3 of it.
inline constexpr double kWellConditioned = 1e4;

// LocalUnderParent's local where the parent is regular and its condition
// number within kWellConditioned, else LeastSquaresLocal's: for a local
// the host keeps constant (an object's offset from its node, a node's
// without a transform controller), which a singular or nearly flat parent
// no longer tells.
Matrix3 PlacedLocal(const Matrix3& world, const Matrix3& parent);
