// Scene files whose records say something twice and differently (a child
// whose stored binding disagrees with its container, an owner list naming
// the controller itself or no container, a node that two nodes list as a
// child), written byte by byte with the tests' byte writer, each with its
// ids numbered in either direction: the same records in the same order,
// only the ids differ. Used by the tests of the load's settle and by the
// scene fuzzer's seeds (fuzz/make_seed_corpus.cpp).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tests/objectmodel/older_record_shapes.h"
#include "tests/objectmodel/sharing_shapes.h"

namespace KT::test::settle {

// Ids 1..count numbered in file order, or from count down to 1.
struct Numbering {
  u64 count;
  bool descending;
  // The id of the record at `place` (from 0); 0 stays 0 (no reference).
  u64 operator()(u64 place) const { return descending ? count - place : place + 1; }
};

// A node (base, dorun with the given control-chain head, spatial, node
// part listing `children`).
inline void NodeWithControls(SceneImage& image, u64 id, u64 controls, const std::vector<u64>& children, bool root,
                             const std::u16string& name = u"") {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(name).Pair(2, 1).U64(controls).U64(0).U64(0);
  sharing::SpatialPart(w);
  sharing::NodePart(w, children);
  image.Record("CNode", w, root);
}

// A clip container bound to `object` (controller part pair 2, 4 listing
// `owners`), listing `children`, with no clips.
inline void ClipContainer(SceneImage& image, u64 id, u64 object, const std::vector<u64>& children,
                          const std::vector<u64>& owners, bool root, const std::u16string& name = u"") {
  ByteWriter w;
  sharing::ObjectHead(w, id, 0, name);
  w.Pair(2, 4).U32(0).F32(0).F32(1).F32(1).U8(1).U64(object).U64(0).U32(static_cast<u32>(owners.size()));
  for (const u64 owner : owners) w.U64(owner);
  sharing::OlderClipContainerParts(image, w, children, root);
}

// What the child of ThreeRecords lists as its owners.
enum class ChildOwners {
  kNone,           // an empty list
  kContainer,      // its container
  kItselfFirst,    // itself, then its container
  kItselfOnly,     // itself alone
  kNodeAndMissing  // the node (no container) and an id of no record
};

// A root node N whose control chain starts with a clip container K bound
// to N listing C, a keyframe controller whose stored binding names K
// (records in the order N, K, C; with `descending` their ids are 3, 2, 1,
// else 1, 2, 3). Whatever the numbering, C is bound to N and lists K alone
// as its owner.
inline std::vector<u8> ThreeRecords(bool descending, ChildOwners owners = ChildOwners::kNone) {
  const Numbering id{3, descending};
  const u64 n = id(0), k = id(1), c = id(2);
  std::vector<u64> listed;
  switch (owners) {
    case ChildOwners::kNone: break;
    case ChildOwners::kContainer: listed = {k}; break;
    case ChildOwners::kItselfFirst: listed = {c, k}; break;
    case ChildOwners::kItselfOnly: listed = {c}; break;
    case ChildOwners::kNodeAndMissing: listed = {n, 0x77}; break;
  }
  SceneImage image;
  NodeWithControls(image, n, k, {}, true);
  ClipContainer(image, k, n, {c}, {}, false);
  sharing::KeyframeControl(image, c, listed, false, k);
  return image.Data();
}

// Two root nodes, each with a clip container at the head of its chain
// (bound to it), both containers listing one keyframe controller: the
// containers of two objects list one child, which the load refuses.
inline std::vector<u8> ContainersOfTwoObjects(bool descending) {
  const Numbering id{5, descending};
  SceneImage image;
  NodeWithControls(image, id(0), id(2), {}, true);
  NodeWithControls(image, id(1), id(3), {}, true);
  ClipContainer(image, id(2), id(0), {id(4)}, {}, false);
  ClipContainer(image, id(3), id(1), {id(4)}, {}, false);
  sharing::KeyframeControl(image, id(4), {id(2), id(3)}, false, id(0));
  return image.Data();
}

// What the keyframe controller at the head of a root node's chain is
// bound to once linked, in the shapes below.
enum class ChainElementBinding {
  kStoredNothing,   // its stored binding is 0
  kStoredOtherRoot  // its stored binding names a root that does not hold it (unbound by the link pass)
};

// A root node N whose control chain starts with a keyframe controller C,
// and a root node M (records N, C, M): C's stored binding is 0 or M, so
// N's update reaches C bound to nothing.
inline std::vector<u8> ChainElementUnbound(ChainElementBinding binding, bool descending) {
  const Numbering id{3, descending};
  const u64 n = id(0), c = id(1), m = id(2);
  SceneImage image;
  NodeWithControls(image, n, c, {}, true, u"N");
  sharing::KeyframeControl(image, c, {}, false, binding == ChainElementBinding::kStoredOtherRoot ? m : 0, 0, u"C");
  NodeWithControls(image, m, 0, {}, true, u"M");
  return image.Data();
}

// A root node N whose control chain starts with a keyframe controller C
// (stored binding N), a root clip container K listing C as its child, and
// a root node M (records N, C, K, M). K is bound to nothing, or to M, which
// does not hold it; C follows its container and N's update reaches C
// bound to nothing.
inline std::vector<u8> ChainChildOfUnboundContainer(ChainElementBinding container, bool descending) {
  const Numbering id{4, descending};
  const u64 n = id(0), c = id(1), k = id(2), m = id(3);
  SceneImage image;
  NodeWithControls(image, n, c, {}, true, u"N");
  sharing::KeyframeControl(image, c, {}, false, n, 0, u"C");
  ClipContainer(image, k, container == ChainElementBinding::kStoredOtherRoot ? m : 0, {c}, {}, true, u"K");
  NodeWithControls(image, m, 0, {}, true, u"M");
  return image.Data();
}

// Shapes of a node that two nodes list as a child.
enum class TwoParents {
  // Root R lists A; A and B (held by nothing, its record first) list C,
  // which lists D: C stays under A with D.
  kOneReached,
  // Root R lists A and B, both list C: the walk from R reaches A first.
  kBothReached,
  // A and B, neither held, list C: the first record (B) keeps it.
  kNoneReached,
  // As kOneReached, and C lists B: a loop through C's listings, refused.
  kLoop
};

// Records in the order R, B, A, C, D (ids 1..5, or 5..1 descending).
inline std::vector<u8> NodeListedByTwo(TwoParents shape, bool descending) {
  const Numbering id{5, descending};
  const u64 r = id(0), b = id(1), a = id(2), c = id(3), d = id(4);
  SceneImage image;
  const bool rootHoldsB = shape == TwoParents::kBothReached;
  if (shape == TwoParents::kNoneReached) {
    NodeWithControls(image, r, 0, {}, true);
  } else {
    NodeWithControls(image, r, 0, rootHoldsB ? std::vector<u64>{a, b} : std::vector<u64>{a}, true);
  }
  NodeWithControls(image, b, 0, {c}, false);
  NodeWithControls(image, a, 0, {c}, false);
  NodeWithControls(image, c, 0, shape == TwoParents::kLoop ? std::vector<u64>{d, b} : std::vector<u64>{d}, false);
  NodeWithControls(image, d, 0, {}, false);
  return image.Data();
}

// A keyframe controller bound to `object` with one key at 0 ms that moves
// it by `x` along x (its base record, the controller record of version
// 2.4 without owners, and the keyframe record of version 3.00 with one
// key).
inline void MovingControl(SceneImage& image, u64 id, u64 object, f32 x) {
  ByteWriter w;
  sharing::ObjectHead(w, id);
  w.Pair(2, 4).U32(0).F32(0).F32(1).F32(1).U8(1).U64(object).U64(0).U32(0);
  w.Pair(2, 2).U32(0);
  w.Pair(3, 0).U32(1);
  // The key: its time, a linear transition, and the transform (sign,
  // scale, stretch and rotation of the identity, then the translation).
  w.Pair(1, 0).U32(0);
  w.Pair(1, 0).U32(0).F32(50);
  w.Pair(1, 0).F32(1).F32(1).F32(1).F32(1).F32(0).F32(0).F32(0).F32(1).F32(0).F32(0).F32(0).F32(1);
  w.F32(x).F32(0).F32(0);
  w.U32(0);
  image.Record("CKeyframeControl", w, false);
}

// A group shape (control chain head `controls`, node part listing
// `children`; GroupID 0, Layer 0, no shapes, the instance list
// `instances`) and a shape instance (ShapeID, Depth and ClipDepth 0).
inline void GroupShape(SceneImage& image, u64 id, const std::u16string& name, u64 controls,
                       const std::vector<u64>& children, const std::vector<u64>& instances, bool root) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(name).Pair(2, 1).U64(controls).U64(0).U64(0);
  sharing::SpatialPart(w);
  sharing::NodePart(w, children);
  w.Pair(1, 0).U32(0).U32(0).U32(0).U32(static_cast<u32>(instances.size()));
  for (const u64 instance : instances) w.U64(instance);
  image.Record("CGroupShape", w, root);
}

inline void ShapeInstance(SceneImage& image, u64 id, const std::u16string& name, u64 controls) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(name).Pair(2, 1).U64(controls).U64(0).U64(0);
  sharing::SpatialPart(w);
  w.Pair(1, 0).U32(0).U32(0).U32(0);
  image.Record("CShapeInstance", w, false);
}

// Shapes of a shape instance I that two nodes list; every node and the
// instance are moved by a controller of their own (the record after
// theirs), I by 1.
enum class InstanceListers {
  // Root group shapes G1 (moved by 5) and G2 (by 7), records in the order
  // G1, G2, I, both list I as an instance: the walk from the roots reaches
  // G1 first, and I stands at 6.
  kTwoGroups,
  // Root R lists node A (moved by 5), which lists I as a child; root
  // group shape G (moved by 7) lists I as an instance; records in the order
  // R, A, G, I: the walk reaches A first, and I stands at 6.
  kNodeAndGroup,
};

inline std::vector<u8> InstanceListedByTwo(InstanceListers shape, bool descending) {
  SceneImage image;
  if (shape == InstanceListers::kTwoGroups) {
    // G1 0, k1 1, G2 2, k2 3, I 4, ki 5.
    const Numbering id{6, descending};
    GroupShape(image, id(0), u"G1", id(1), {}, {id(4)}, true);
    MovingControl(image, id(1), id(0), 5);
    GroupShape(image, id(2), u"G2", id(3), {}, {id(4)}, true);
    MovingControl(image, id(3), id(2), 7);
    ShapeInstance(image, id(4), u"I", id(5));
    MovingControl(image, id(5), id(4), 1);
  } else {
    // R 0, A 1, ka 2, G 3, kg 4, I 5, ki 6.
    const Numbering id{7, descending};
    NodeWithControls(image, id(0), 0, {id(1)}, true, u"R");
    NodeWithControls(image, id(1), id(2), {id(5)}, false, u"A");
    MovingControl(image, id(2), id(1), 5);
    GroupShape(image, id(3), u"G", id(4), {}, {id(5)}, true);
    MovingControl(image, id(4), id(3), 7);
    ShapeInstance(image, id(5), u"I", id(6));
    MovingControl(image, id(6), id(5), 1);
  }
  return image.Data();
}

// Root node S, and node U, which no root holds, listing S (records in that
// order): S keeps no parent, as in a copy, which has no record of U.
inline std::vector<u8> RootListedByUnheldNode(bool descending) {
  const Numbering id{2, descending};
  SceneImage image;
  NodeWithControls(image, id(0), 0, {}, true, u"S");
  NodeWithControls(image, id(1), 0, {id(0)}, false, u"U");
  return image.Data();
}

// The audio cue-base part (pair 2, 3) of a cue or track: times 0, volume,
// pitch and speed 1, no delay, padding or priority.
inline void CueBasePart(ByteWriter& w) {
  w.Pair(2, 3).U32(0).U32(0).U32(0).U32(0).U32(0).F32(1).F32(1).F32(1).U32(0).U32(0).F32(0);
}

// An audio track listing `cues` (ids), looping once.
inline void AudioTrack(SceneImage& image, u64 id, const std::u16string& name, const std::vector<u64>& cues,
                       bool root) {
  ByteWriter w;
  sharing::ObjectHead(w, id, 0, name);
  CueBasePart(w);
  w.Pair(2, 1).U32(static_cast<u32>(cues.size()));
  for (const u64 cue : cues) w.U64(cue);
  w.U32(1);
  image.Record("CAudioTrack", w, root);
}

// An audio cue with no data, held by nothing but its lister.
inline void AudioCue(SceneImage& image, u64 id, const std::u16string& name) {
  ByteWriter w;
  sharing::ObjectHead(w, id, 0, name);
  CueBasePart(w);
  w.Pair(2, 2).U64(0);
  image.Record("CAudioCue", w, false);
}

// Audio tracks R (a root), A and B and a cue C with no data, records in
// that order, numbered 1 to 4 or 4 to 1: `listed` gives each track's list
// by record place (A and B listing C make C a cue that two tracks list).
inline std::vector<u8> CueOfTracks(const std::vector<std::vector<u64>>& listed, bool descending) {
  const Numbering id{4, descending};
  SceneImage image;
  const char16_t* const names[] = {u"R", u"A", u"B"};
  for (u64 place = 0; place < 3; ++place) {
    std::vector<u64> cues;
    for (const u64 listedPlace : listed[place]) cues.push_back(id(listedPlace));
    AudioTrack(image, id(place), names[place], cues, place == 0);
  }
  AudioCue(image, id(3), u"C");
  return image.Data();
}

// An audio source listing the cues (ids): speed, volume and pitch 1, no
// channel, no attachments.
inline void AudioSource(SceneImage& image, u64 id, const std::u16string& name, const std::vector<u64>& cues,
                        bool root) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(name).Pair(2, 1).U64(0).U64(0).U64(0);
  sharing::SpatialPart(w);
  w.Pair(2, 4).U32(static_cast<u32>(cues.size()));
  for (const u64 cue : cues) w.U64(cue);
  w.F32(1).F32(1).F32(1).U32(0).U32(0).U8(0).U32(2).U32(0);
  image.Record("CAudioSource", w, root);
}

// Both listing families contested at once: root node R lists L and S1;
// node L lists S1 and S2 (S1 is contested: R keeps it); audio sources S1
// and S2 list tracks T1 and T2; both tracks list cue C. Records in the
// order R, L, S1, S2, T1, T2, C, numbered 1 to 7 or 7 to 1. Once S1 stands
// under R alone, the walk from R meets L, S2, T2 before S1, so T2 keeps C
// whichever family's listing linked first.
inline std::vector<u8> CrossFamilyOrder(bool descending) {
  const Numbering id{7, descending};
  SceneImage image;
  NodeWithControls(image, id(0), 0, {id(1), id(2)}, true, u"R");
  NodeWithControls(image, id(1), 0, {id(2), id(3)}, false, u"L");
  AudioSource(image, id(2), u"S1", {id(4)}, false);
  AudioSource(image, id(3), u"S2", {id(5)}, false);
  AudioTrack(image, id(4), u"T1", {id(6)}, false);
  AudioTrack(image, id(5), u"T2", {id(6)}, false);
  AudioCue(image, id(6), u"C");
  return image.Data();
}

// Files the load refuses for what their records say of each other, their
// objects named (records in the order given, ids ascending or descending).
enum class Refused {
  kNodeListsItself,         // root R lists A, which lists itself
  kNodesListEachOther,      // root R lists A, A lists B, B lists A
  kContainerListsTwice,     // root n's chain starts with container k listing controller c twice
  kContainersListEachOther,  // root n's chain starts with k1, k1 lists k2, k2 lists k1 and c
  kThreeNodesLoop,           // root R; A lists B, B lists C, C lists A
  kLoopHeldFromOutside,      // root R lists B; A lists B, B lists C, C lists A
  kFourNodesLoopHeldFromOutside,  // root R lists C; A lists B, B lists C, C lists D, D lists A
  // Files with two faults, reported by the record first in the file:
  kTwoNodesListThemselves,     // root A lists itself, B lists itself
  kLoopBeforeRepeatedChild,    // root R lists A, A lists itself; root n's chain starts with k listing c twice
  kRepeatedChildBeforeLoop,    // the same records, n, k and c first
  kInstanceFaultBeforeTrackLoop,  // root group G lists node N as an instance; root source S lists track T, T lists itself
  // Track T1 lists T2, then node N (not a cue); T2 lists T1; root node N,
  // root source S listing T1. T1's link stops at the listing of T2 in the
  // numbering where it closes the loop, so N is met in the other only.
  kTrackLoopBeforeForeignCue,
  // Root A lists B; C and D list A; B lists D then C (or C then D): two
  // loops through A and B, records A, C, D, B.
  kFigureEightDC,
  kFigureEightCD,
  // Root nodes N1, N2 whose chains start with clip containers K1 (on N1,
  // listing C1, C2) and K2 (on N2, listing C2, C1); keyframe controllers
  // C1, C2 bound to N1. Both children are of containers of two objects.
  kTwoContestedChildren,
  // Root node B, then two root older per-bone skins S1, S2 bound to
  // nothing, each weighing vertex 0 by two bones B of 3e38 (a sum past the
  // float range): both are refused by a step after the link pass.
  kTwoOlderSkinsPastRange,
  // Two loops through one record, the first through a listing its link
  // claims before the other's, records in the order given: the loop of the
  // file holds all three, whichever listing the ids make close a loop.
  // Keyframe controllers K1 (chain head K2, Next K3), K3 (chain head K1),
  // K2 (Next K1).
  kControlHeadLoopBeforeNext,
  // Camera C (attachment A, target T), node T listing C, node A listing C.
  kCameraAttachmentLoopBeforeTarget,
  // Audio source S (attachment A, attachments list X), node X listing S,
  // node A listing S.
  kSourceAttachmentLoopBeforeList,
  // Triangle mesh M (attachment A, shared object X, no level), node X
  // listing M, node A listing M.
  kMeshAttachmentLoopBeforeShared
};

// A keyframe controller bound to nothing whose control chain starts with
// `controls` and that is followed by `next` (0: none).
inline void ChainedControl(SceneImage& image, u64 id, const std::u16string& name, u64 controls, u64 next) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(name).Pair(2, 1).U64(controls).U64(0).U64(0);
  w.Pair(2, 4).U32(0).F32(0).F32(1).F32(1).U8(1).U64(0).U64(next).U32(0);
  w.Pair(2, 2).U32(0);
  w.Pair(3, 0).U32(0).U32(0);
  image.Record("CKeyframeControl", w, false);
}

// A camera (2.02) with the given attachment and target.
inline void Camera(SceneImage& image, u64 id, const std::u16string& name, u64 attachment, u64 target, bool root) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(name).Pair(2, 1).U64(0).U64(0).U64(0);
  sharing::SpatialPart(w, attachment);
  // Frustum near, far and field of view, the volume, the eye's location,
  // up and target, perspective, free mode, lock, the target, depth of field.
  w.Pair(2, 2).U32(0).U32(0).U32(0).F32(0).F32(0).F32(0).F32(0);
  for (int i = 0; i < 9; ++i) w.F32(0);
  w.U8(1).U8(0).U8(0).U64(target).U32(0).U32(0).U32(0).U32(0);
  image.Record("CCamera", w, root);
}

// A triangle mesh with the given attachment and shared object and no level.
inline void SharingMesh(SceneImage& image, u64 id, const std::u16string& name, u64 attachment, u64 shared,
                        bool root) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(name).Pair(2, 1).U64(0).U64(0).U64(0);
  sharing::SpatialPart(w, attachment);
  w.Pair(2, 4).U64(shared).U32(1).U64(0).U8(0).U8(0).U32(0);
  w.Pair(2, 5).F32(0.3f).F32(0.05f).F32(0.1f).F32(0.025f).U32(1).U32(0);
  image.Record("CTriMesh", w, root);
}

// An audio source with the given attachment (spatial part), listing no
// cue and the objects `attached` as its attachments.
inline void AttachedAudioSource(SceneImage& image, u64 id, const std::u16string& name, u64 attachment,
                                const std::vector<u64>& attached, bool root) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(name).Pair(2, 1).U64(0).U64(0).U64(0);
  sharing::SpatialPart(w, attachment);
  w.Pair(2, 4).U32(0).F32(1).F32(1).F32(1).U32(0).U32(static_cast<u32>(attached.size()));
  for (const u64 object : attached) w.U64(object);
  w.U8(0).U32(2).U32(0);
  image.Record("CAudioSource", w, root);
}

// Root node R, then `members` nodes A, B, ... each listing the next, the
// last listing A (ids 1.. in that order, or descending); R lists the
// member at `heldFromOutside` (from 0), unless it is kHeldByNothing.
constexpr u64 kHeldByNothing = ~u64{0};
inline void NodesLoop(SceneImage& image, u64 members, u64 heldFromOutside, bool descending) {
  const Numbering id{members + 1, descending};
  NodeWithControls(image, id(0), 0,
                   heldFromOutside == kHeldByNothing ? std::vector<u64>{} : std::vector<u64>{id(1 + heldFromOutside)},
                   true, u"R");
  for (u64 i = 0; i < members; ++i) {
    const std::u16string name(1, static_cast<char16_t>(u'A' + i));
    NodeWithControls(image, id(1 + i), 0, {id(1 + (i + 1) % members)}, false, name);
  }
}

inline std::vector<u8> RefusedListing(Refused shape, bool descending) {
  SceneImage image;
  switch (shape) {
    case Refused::kNodeListsItself: {
      const Numbering id{2, descending};
      NodeWithControls(image, id(0), 0, {id(1)}, true, u"R");
      NodeWithControls(image, id(1), 0, {id(1)}, false, u"A");
      break;
    }
    case Refused::kNodesListEachOther: {
      const Numbering id{3, descending};
      NodeWithControls(image, id(0), 0, {id(1)}, true, u"R");
      NodeWithControls(image, id(1), 0, {id(2)}, false, u"A");
      NodeWithControls(image, id(2), 0, {id(1)}, false, u"B");
      break;
    }
    case Refused::kContainerListsTwice: {
      const Numbering id{3, descending};
      NodeWithControls(image, id(0), id(1), {}, true, u"n");
      ClipContainer(image, id(1), id(0), {id(2), id(2)}, {}, false, u"k");
      sharing::KeyframeControl(image, id(2), {}, false, id(0), 0, u"c");
      break;
    }
    case Refused::kContainersListEachOther: {
      const Numbering id{4, descending};
      NodeWithControls(image, id(0), id(1), {}, true, u"n");
      ClipContainer(image, id(1), id(0), {id(2)}, {}, false, u"k1");
      ClipContainer(image, id(2), id(0), {id(1), id(3)}, {}, false, u"k2");
      sharing::KeyframeControl(image, id(3), {}, false, id(0), 0, u"c");
      break;
    }
    case Refused::kTwoNodesListThemselves: {
      const Numbering id{2, descending};
      NodeWithControls(image, id(0), 0, {id(0)}, true, u"A");
      NodeWithControls(image, id(1), 0, {id(1)}, false, u"B");
      break;
    }
    case Refused::kLoopBeforeRepeatedChild:
    case Refused::kRepeatedChildBeforeLoop: {
      const Numbering id{5, descending};
      const auto loop = [&](u64 at) {
        NodeWithControls(image, id(at), 0, {id(at + 1)}, true, u"R");
        NodeWithControls(image, id(at + 1), 0, {id(at + 1)}, false, u"A");
      };
      const auto repeated = [&](u64 at) {
        NodeWithControls(image, id(at), id(at + 1), {}, true, u"n");
        ClipContainer(image, id(at + 1), id(at), {id(at + 2), id(at + 2)}, {}, false, u"k");
        sharing::KeyframeControl(image, id(at + 2), {}, false, id(at), 0, u"c");
      };
      if (shape == Refused::kLoopBeforeRepeatedChild) {
        loop(0);
        repeated(2);
      } else {
        repeated(0);
        loop(3);
      }
      break;
    }
    case Refused::kInstanceFaultBeforeTrackLoop: {
      const Numbering id{4, descending};
      GroupShape(image, id(0), u"G", 0, {}, {id(1)}, true);
      NodeWithControls(image, id(1), 0, {}, false, u"N");
      AudioSource(image, id(2), u"S", {id(3)}, true);
      AudioTrack(image, id(3), u"T", {id(3)}, false);
      break;
    }
    case Refused::kTrackLoopBeforeForeignCue: {
      const Numbering id{4, descending};
      AudioTrack(image, id(0), u"T1", {id(1), id(2)}, false);
      AudioTrack(image, id(1), u"T2", {id(0)}, false);
      NodeWithControls(image, id(2), 0, {}, true, u"N");
      AudioSource(image, id(3), u"S", {id(0)}, true);
      break;
    }
    case Refused::kFigureEightDC:
    case Refused::kFigureEightCD: {
      const Numbering id{4, descending};
      const u64 a = id(0), c = id(1), d = id(2), b = id(3);
      NodeWithControls(image, a, 0, {b}, true, u"A");
      NodeWithControls(image, c, 0, {a}, false, u"C");
      NodeWithControls(image, d, 0, {a}, false, u"D");
      NodeWithControls(image, b, 0, shape == Refused::kFigureEightDC ? std::vector<u64>{d, c} : std::vector<u64>{c, d},
                       false, u"B");
      break;
    }
    case Refused::kTwoContestedChildren: {
      const Numbering id{6, descending};
      const u64 n1 = id(0), n2 = id(1), k1 = id(2), k2 = id(3), c1 = id(4), c2 = id(5);
      NodeWithControls(image, n1, k1, {}, true, u"N1");
      NodeWithControls(image, n2, k2, {}, true, u"N2");
      ClipContainer(image, k1, n1, {c1, c2}, {}, false, u"K1");
      ClipContainer(image, k2, n2, {c2, c1}, {}, false, u"K2");
      sharing::KeyframeControl(image, c1, {}, false, n1, 0, u"C1");
      sharing::KeyframeControl(image, c2, {}, false, n1, 0, u"C2");
      break;
    }
    case Refused::kTwoOlderSkinsPastRange: {
      const Numbering id{3, descending};
      NodeWithControls(image, id(0), 0, {}, true, u"B");
      for (const u64 place : {1, 2}) {
        ByteWriter w;
        sharing::ObjectHead(w, id(place), 0, place == 1 ? u"S1" : u"S2");
        w.Pair(2, 4).U32(0).F32(0).F32(1).F32(1).U8(1).U64(0).U64(0).U32(0);
        w.Pair(2, 0);
        const u32 bone = static_cast<u32>(id(0));
        older::OlderSkinPart(w, {{bone, {{0, 3e38f}}}, {bone, {{0, 3e38f}}}});
        image.Record("CBoneSkinControl", w, true);
      }
      break;
    }
    case Refused::kControlHeadLoopBeforeNext: {
      const Numbering id{3, descending};
      const u64 k1 = id(0), k3 = id(1), k2 = id(2);
      ChainedControl(image, k1, u"K1", k2, k3);
      ChainedControl(image, k3, u"K3", k1, 0);
      ChainedControl(image, k2, u"K2", 0, k1);
      break;
    }
    case Refused::kCameraAttachmentLoopBeforeTarget:
    case Refused::kSourceAttachmentLoopBeforeList:
    case Refused::kMeshAttachmentLoopBeforeShared: {
      // The spatial, the node its later listing names, the node its
      // attachment names; both nodes list the spatial.
      const Numbering id{3, descending};
      const u64 spatial = id(0), later = id(1), attachment = id(2);
      if (shape == Refused::kCameraAttachmentLoopBeforeTarget) {
        Camera(image, spatial, u"C", attachment, later, true);
      } else if (shape == Refused::kSourceAttachmentLoopBeforeList) {
        AttachedAudioSource(image, spatial, u"S", attachment, {later}, true);
      } else {
        SharingMesh(image, spatial, u"M", attachment, later, true);
      }
      const bool camera = shape == Refused::kCameraAttachmentLoopBeforeTarget;
      NodeWithControls(image, later, 0, {spatial}, false, camera ? u"T" : u"X");
      NodeWithControls(image, attachment, 0, {spatial}, false, u"A");
      break;
    }
    case Refused::kThreeNodesLoop: NodesLoop(image, 3, kHeldByNothing, descending); break;
    case Refused::kLoopHeldFromOutside: NodesLoop(image, 3, 1, descending); break;
    case Refused::kFourNodesLoopHeldFromOutside: NodesLoop(image, 4, 2, descending); break;
  }
  return image.Data();
}

// How a shape's ids are given: ascending in file order, descending, or
// ascending with the first `front` records' ids above every other's (they
// link last).
enum class Ids { kAscending, kDescending, kFrontLast };
struct Renumbering {
  u64 count;
  Ids ids;
  u64 front;
  u64 operator()(u64 place) const {
    switch (ids) {
      case Ids::kAscending: break;
      case Ids::kDescending: return count - place;
      case Ids::kFrontLast: return place < front ? count - front + 1 + place : place - front + 1;
    }
    return place + 1;
  }
};

// Records n, k, c first: root node n whose chain starts with clip
// container k listing keyframe controller c twice (a fault of k's), then
// the loops. LongLoops: root node L0 listing L1, ..., L(length - 1)
// listing K0 .. K(loops - 1), each K listing L0 when `closed` (`loops`
// loops of length + 1 nodes sharing the chain), else nothing. ManyLoops:
// root nodes P1 and P2 both listing node X (an object with two owners),
// then `loops` pairs of a root node A listing a node B, B listing A when
// `closed`.
enum class Loops { kLong, kMany };
inline std::vector<u8> RepeatedChildThenLoops(Loops loops, u64 count, Ids ids, bool closed) {
  const u64 records = loops == Loops::kLong ? 3 + 2 * count : 6 + 2 * count;
  const Renumbering id{records, ids, 3};
  SceneImage image;
  NodeWithControls(image, id(0), id(1), {}, true, u"n");
  ClipContainer(image, id(1), id(0), {id(2), id(2)}, {}, false, u"k");
  sharing::KeyframeControl(image, id(2), {}, false, id(0), 0, u"c");
  if (loops == Loops::kLong) {
    const u64 first = 3;
    const u64 last = first + count - 1;
    for (u64 place = first; place < last; ++place) NodeWithControls(image, id(place), 0, {id(place + 1)}, place == first);
    std::vector<u64> held;
    for (u64 k = 0; k < count; ++k) held.push_back(id(last + 1 + k));
    NodeWithControls(image, id(last), 0, held, false);
    for (const u64 k : held) NodeWithControls(image, k, 0, closed ? std::vector<u64>{id(first)} : std::vector<u64>{}, false);
  } else {
    NodeWithControls(image, id(3), 0, {id(5)}, true, u"P1");
    NodeWithControls(image, id(4), 0, {id(5)}, true, u"P2");
    NodeWithControls(image, id(5), 0, {}, false, u"X");
    for (u64 pair = 0; pair < count; ++pair) {
      const u64 a = id(6 + 2 * pair), b = id(7 + 2 * pair);
      NodeWithControls(image, a, 0, {b}, true);
      NodeWithControls(image, b, 0, closed ? std::vector<u64>{a} : std::vector<u64>{}, false);
    }
  }
  return image.Data();
}

// A chain of `nodes` nodes, root A first, then B and the others, each
// listing the next; with `closed` the last lists every node before it as
// well (each of those listings closes a loop through the chain), else it
// lists nothing. With ascending ids the chain links first and every
// listing of the last node closes a loop; with descending ids the last
// node links first and the second to last closes the loop.
inline void ChainListedBackByItsLast(SceneImage& image, const Renumbering& id, u64 first, u64 nodes, bool closed,
                                     const std::u16string& head, const std::u16string& second) {
  for (u64 i = 0; i + 1 < nodes; ++i) {
    const std::u16string name = i == 0 ? head : i == 1 ? second : u"";
    NodeWithControls(image, id(first + i), 0, {id(first + i + 1)}, i == 0, name);
  }
  std::vector<u64> back;
  if (closed) {
    for (u64 i = 0; i + 1 < nodes; ++i) back.push_back(id(first + i));
  }
  NodeWithControls(image, id(first + nodes - 1), 0, back, false);
}
inline std::vector<u8> ChainListedBackByItsLast(u64 nodes, Ids ids, bool closed) {
  SceneImage image;
  ChainListedBackByItsLast(image, Renumbering{nodes, ids, nodes / 2}, 0, nodes, closed, u"A", u"B");
  return image.Data();
}

// Two such chains of `nodes` nodes each, A and B heading the first, C and
// D the second, in that order in the file: two separate loops, each closed
// by many listings. kFrontLast links the second chain and the second half
// of the first before the first half.
inline std::vector<u8> TwoChainsListedBackByTheirLast(u64 nodes, Ids ids) {
  SceneImage image;
  const Renumbering id{2 * nodes, ids, nodes / 2};
  ChainListedBackByItsLast(image, id, 0, nodes, true, u"A", u"B");
  ChainListedBackByItsLast(image, id, nodes, nodes, true, u"C", u"D");
  return image.Data();
}

// N nodes (records after a root R that lists the last of them) and a
// node X after them: with `contested` every one of the N lists
// X, else only the first does. The same records either way; the walk from
// R reaches the last lister, which keeps X, and the others give it up.
inline std::vector<u8> NodeListedByMany(u64 listers, bool contested) {
  const Numbering id{listers + 2, false};
  SceneImage image;
  const u64 x = id(listers + 1);
  NodeWithControls(image, id(0), 0, {id(listers)}, true);
  for (u64 i = 0; i < listers; ++i) {
    NodeWithControls(image, id(1 + i), 0, contested || i == 0 ? std::vector<u64>{x} : std::vector<u64>{}, false);
  }
  NodeWithControls(image, x, 0, {}, false);
  return image.Data();
}

// A root node N whose chain starts with a clip container K bound to N that
// lists `children` keyframe controllers, each listing itself and K as its
// owners and storing a binding to K: the settle walks every child, its
// owner list and its binding (records N, K, then the children).
inline std::vector<u8> ContainerOfMany(u64 children) {
  const Numbering id{children + 2, false};
  const u64 n = id(0), k = id(1);
  std::vector<u64> listed;
  for (u64 i = 0; i < children; ++i) listed.push_back(id(2 + i));
  SceneImage image;
  NodeWithControls(image, n, k, {}, true);
  ClipContainer(image, k, n, listed, {}, false);
  for (const u64 c : listed) sharing::KeyframeControl(image, c, {c, k}, false, k);
  return image.Data();
}

// A random file of nodes, clip containers and keyframe controllers whose
// records contradict each other in the ways above: nodes list random
// children and start their chains with random controllers, containers are
// bound to random objects and list random controllers, and controllers
// store random bindings and owner lists (themselves, non-containers and
// missing ids included). The records and their order follow from `seed`
// alone; `descending` numbers them from the last record down.
inline std::vector<u8> RandomShape(u32 seed, bool descending) {
  std::mt19937 random(seed);
  const auto below = [&](u64 n) { return static_cast<u64>(random() % n); };
  const u64 nodes = 2 + below(3);
  const u64 containers = 1 + below(3);
  const u64 controls = 1 + below(3);
  const u64 count = nodes + containers + controls;
  const Numbering id{count, descending};
  // Places: nodes first, then containers, then keyframe controllers.
  const u64 firstContainer = nodes;
  const u64 firstControl = nodes + containers;
  const auto anyControl = [&] { return id(firstContainer + below(containers + controls)); };
  const auto anyObject = [&] { return below(4) == 0 ? 0 : id(below(count)); };
  SceneImage image;
  for (u64 i = 0; i < nodes; ++i) {
    std::vector<u64> children;
    // Mostly later nodes, so that most files are no loop.
    for (u64 j = i + 1; j < nodes; ++j) {
      if (below(2) == 0) children.push_back(id(j));
    }
    if (below(6) == 0) children.push_back(id(below(nodes)));
    NodeWithControls(image, id(i), below(2) == 0 ? anyControl() : 0, children, i == 0 || below(3) == 0);
  }
  for (u64 i = 0; i < containers; ++i) {
    std::vector<u64> children;
    for (u64 j = firstContainer + i + 1; j < count; ++j) {
      if (below(2) == 0) children.push_back(id(j));
    }
    std::vector<u64> owners;
    if (below(3) == 0) owners.push_back(anyControl());
    ClipContainer(image, id(firstContainer + i), anyObject(), children, owners, below(4) == 0);
  }
  for (u64 i = 0; i < controls; ++i) {
    std::vector<u64> owners;
    for (u64 n = below(4); n > 0; --n) {
      switch (below(4)) {
        case 0: owners.push_back(id(firstControl + i)); break;    // itself
        case 1: owners.push_back(id(below(nodes))); break;        // no controller
        case 2: owners.push_back(0x7700 + below(4)); break;       // no record
        default: owners.push_back(anyControl()); break;
      }
    }
    sharing::KeyframeControl(image, id(firstControl + i), owners, below(5) == 0, anyObject());
  }
  return image.Data();
}

}  // namespace KT::test::settle
