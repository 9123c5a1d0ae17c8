// The two preparations of a converted character skeleton, run by the
// export after the conversion and before the rig checks: the motion
// skeleton of an animation-only export and the neck, hair and child order
// of a full character. Both do nothing without a converted root.
#pragma once

#include <vector>

#include "objectmodel/types.h"

class CMaxDrn;

// Renames the root "KT_MotionRoot", detaches (with its subtree) every
// KT::CNode under it that is neither the root nor a motion skeleton bone,
// last collected first, then orders the children by the basic body
// template. Answers the names of the motion skeleton bones that left with
// a detached ancestor, in collection order (a motion bone is never detached
// for its own name, so these are the bones a motion loses by its shape).
std::vector<KT::WString> FixupMotionSkeleton(CMaxDrn& context);

// What one clip of a motion leaves out, for the user to be told; the files
// are written as they are whatever it holds.
struct MotionClipGap {
  KT::WString clip;
  // The bones of FixupMotionSkeleton's answer whose host node is keyed in
  // the clip, in that answer's order, each name once.
  std::vector<KT::WString> keyedBonesLeftOut;
  // No node left under the root is the converted node of a host node keyed
  // in the clip.
  bool noKeyedBone = false;
  bool operator==(const MotionClipGap&) const = default;
};

// One entry per clip of the context that leaves something out, after
// FixupMotionSkeleton answered `leftOut` (each name is told once, for the
// first host node of that name). A host node is keyed in a clip
// when its transform controller's value at the clip's first tick is not
// valid through the clip's last tick (it changes within the clip); in a
// clip of one tick, when that value is not valid for all time. A host node
// is matched to the node converted from it (HostNodeConversions).
std::vector<MotionClipGap> FindMotionClipGaps(const CMaxDrn& context, const std::vector<KT::WString>& leftOut,
                                              int ticksPerFrame);

// Takes out of every skin under the root each bone that is not a node of
// the root's tree (gone with a detached subtree, or never converted), with
// its weights, and adds a notice naming the mesh and the bone: no skin
// written refers to a bone the file does not hold. FixupRigSkeleton runs it
// after the neck rebuild.
void DropBonesLeftOut(CMaxDrn& context);

// Rebuilds the neck chain, turns the hair mesh and orders the children:
// 1. KT_NeckTwist01 (T1) takes its parent's Basis, Inherited flags and a
//    copy of the parent's keyframe RTS keys, and moves under KT_Spine02,
//    so the rebuilt neck stands where the old one stands whatever its
//    flags (a notice names an old neck whose flags are not the 448 the rig
//    check wants of KT_Neck, and that 448);
// 2. the scene is evaluated at time 0;
// 3.-4. KT_Head moves under KT_NeckTwist02 (T2) keeping its world matrix:
//    that matrix in T2's space (under the head's Inherited flags),
//    decomposed, becomes the head's Basis and the value of its first key;
// 5. KT_Neck is detached; a skin weighting it binds those weights to T1
//    when T1 hung below it (T1 took its place), keeping the neck's bind
//    matrix; 6. T1 is renamed "KT_Neck", T2 "KT_NeckTwist01";
// 7. the triangle mesh "KT_HairMesh", when it has level-0 data and a bone
//    skin control, is turned by -pi/2 about X: every level-0 position p
//    becomes p R, every bind matrix's 3x3 part is multiplied by R; a
//    notice names the turn (at rest the hair then stands a half turn about
//    x through its node where it is not turned against its bones);
// 8. the children are ordered by the full body and head link templates.
// When steps 1 to 6 run, the scene is evaluated at time 0 before and after
// them, and every skin bone that then sits elsewhere than its slot's bone
// sat (the twist bones, which move with the neck's place, and the head by
// its rounding) gets the bind matrix B x W(before) x W(after)^-1, so a mesh
// weighted on any neck bone stays at rest where it was.
// Steps 1 to 6 need KT_NeckTwist01, KT_NeckTwist02, KT_Head, KT_Neck and
// KT_Spine02 (exactly class KT::CNode); without any of them they are
// skipped (the rig checks report the missing bones). A rig whose bones do
// not stand where a move can keep them (T1 without a parent node or above
// KT_Spine02, KT_Head at or above T2, KT_Neck above KT_Spine02) stops the
// rebuild before that move, so no bone is lost; so does a T2 scaled to
// zero on some axis at time 0, under which KT_Head cannot keep its place
// (a notice says so, and the rig check then finds the neck not rebuilt). Step 8 runs whether or not
// step 7 found a hair mesh.
void FixupRigSkeleton(CMaxDrn& context);
