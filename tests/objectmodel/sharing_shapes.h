// Scene files whose objects share parts in the ways a load must walk once,
// each with its unshared reference (the same kinds of records, nothing
// shared): written byte by byte with the tests' byte writer, at any size,
// for the growth benchmark's inputs (bench/write_growth_input.cpp) and, small,
// for the scene fuzzer's seeds (fuzz/make_seed_corpus.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/objectmodel/byte_writer.h"

namespace KT::test::sharing {

// The helpers are called qualified: the tests' own helpers of the same
// names would otherwise be found beside them through their arguments.

// Base part (pair 2, 1: id, name) and dorun part (pair 2, 1: the control,
// sub-object and custom-data chains' heads).
inline void ObjectHead(ByteWriter& w, u64 id, u64 customData = 0, const std::u16string& name = u"") {
  w.Pair(2, 1).U64(id).WStr(name).Pair(2, 1).U64(0).U64(0).U64(customData);
}

// Spatial part (pair 2, 6) with the given attachment and first bounding
// mesh (0: none).
inline void SpatialPart(ByteWriter& w, u64 attachment = 0, u64 boundingMesh = 0) {
  w.Pair(2, 6).F32(1).F32(1).F32(1).F32(1);
  w.F32(0).F32(0).F32(0).F32(1).F32(0).F32(0).F32(0).F32(1);
  w.F32(0).F32(0).F32(0).U32(0).U64(attachment).U64(boundingMesh);
  w.U8(1).U8(0).U8(0).U32(2);
}

// Node part (pair 2, 3: 8-byte child ids).
inline void NodePart(ByteWriter& w, const std::vector<u64>& children = {}) {
  w.Pair(2, 3).U32(0).U8(1).U8(1).U8(0).U8(0).U32(static_cast<u32>(children.size()));
  for (const u64 child : children) w.U64(child);
}

inline void Node(SceneImage& image, u64 id, u64 attachment, const std::vector<u64>& children, bool root,
                 u64 customData = 0) {
  ByteWriter w;
  sharing::ObjectHead(w, id, customData);
  sharing::SpatialPart(w, attachment);
  sharing::NodePart(w, children);
  image.Record("CNode", w, root);
}

// A keyframe controller (controller part pair 2, 4, with its owner list),
// bound to `object` and followed by `next` (0: none).
inline void KeyframeControl(SceneImage& image, u64 id, const std::vector<u64>& owners, bool root = false,
                            u64 object = 0, u64 next = 0, const std::u16string& name = u"") {
  ByteWriter w;
  sharing::ObjectHead(w, id, 0, name);
  w.Pair(2, 4).U32(0).F32(0).F32(1).F32(1).U8(1).U64(object).U64(next).U32(static_cast<u32>(owners.size()));
  for (const u64 owner : owners) w.U64(owner);
  w.Pair(2, 2).U32(0);
  w.Pair(3, 0).U32(0).U32(0);
  image.Record("CKeyframeControl", w, root);
}

// The rest of an older clip container after its controller part: the
// data-control part (pair 2, 2) and the clip part (pair 2, 6) listing
// `children`, with no clips.
inline void OlderClipContainerParts(SceneImage& image, ByteWriter& w, const std::vector<u64>& children, bool root) {
  w.Pair(2, 2).U32(0);
  w.Pair(2, 6).U32(static_cast<u32>(children.size()));
  for (const u64 child : children) w.U64(child);
  w.U32(static_cast<u32>(children.size()));
  for (std::size_t i = 0; i < children.size(); ++i) w.U8(0);
  w.U32(0);
  image.Record("CRTSClipControl", w, root);
}

// An older clip container (controller part pair 2, 2 without owners, clip
// part pair 2, 6) listing `children`, with no clips.
inline void OlderClipContainer(SceneImage& image, u64 id, const std::vector<u64>& children, bool root) {
  ByteWriter w;
  sharing::ObjectHead(w, id);
  w.Pair(2, 2).U32(0).F32(0).F32(1).F32(1).U8(1).U64(0).U64(0);
  OlderClipContainerParts(image, w, children, root);
}

constexpr u64 kChainFirst = 0x100000;
constexpr u64 kRootFirst = 0x10000000;
constexpr u64 kOwnedControl = 0x20;
constexpr u64 kOwningContainer = 0x30;

// `roots` root nodes and a chain of `chain` nodes (each the child of the
// one before), then a container listing a keyframe controller that lists
// the container as its owner. With `shared` every root attaches the chain's
// first node; without it only the first root does (the reference).
inline std::vector<u8> RootsAttachingOneChain(u64 roots, u64 chain, bool shared) {
  SceneImage image;
  for (u64 j = 0; j < chain; ++j) {
    sharing::Node(image, kChainFirst + j, 0, j + 1 < chain ? std::vector<u64>{kChainFirst + j + 1} : std::vector<u64>{},
                  false);
  }
  for (u64 i = 0; i < roots; ++i) {
    sharing::Node(image, kRootFirst + i, (shared || i == 0) && chain > 0 ? kChainFirst : 0, {}, true);
  }
  sharing::OlderClipContainer(image, kOwningContainer, {kOwnedControl}, true);
  sharing::KeyframeControl(image, kOwnedControl, {kOwningContainer});
  return image.Data();
}

// `roots` root nodes and a control chain of `chain` keyframe controllers,
// all bound to the first root. With `shared` every root holds the chain;
// without it only the first root does (the reference). Releasing what the
// load made unbinds each controller once, from the first root, whatever
// the number of roots that share the chain. With `boundEach` the j-th
// controller is bound to root j (modulo the roots) instead, the same bytes
// otherwise: the load confirms each binding against a chain every root
// shares.
inline std::vector<u8> RootsSharingOneControlChain(u64 roots, u64 chain, bool shared, bool boundEach = false) {
  SceneImage image;
  for (u64 i = 0; i < roots; ++i) {
    ByteWriter w;
    w.Pair(2, 1).U64(kRootFirst + i).WStr(u"").Pair(2, 1);
    w.U64((shared || i == 0) && chain > 0 ? kChainFirst : 0).U64(0).U64(0);
    sharing::SpatialPart(w);
    sharing::NodePart(w);
    image.Record("CNode", w, true);
  }
  for (u64 j = 0; j < chain; ++j) {
    const u64 object = kRootFirst + (boundEach && roots > 0 ? j % roots : 0);
    sharing::KeyframeControl(image, kChainFirst + j, {}, false, object, j + 1 < chain ? kChainFirst + j + 1 : 0);
  }
  return image.Data();
}

// A custom-data record (pair 2, 3) and the record after it.
inline void CustomData(SceneImage& image, u64 id, u64 next) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(u"").Pair(2, 3).U64(next);
  image.Record("CCustomData", w);
}

// `heads` root nodes, each with a custom-data record of its own, and a
// chain of `tail` records. With `shared` every node's record leads to the
// chain; without it only the first node's does (the reference).
inline std::vector<u8> CustomDataSharingATail(u64 heads, u64 tail, bool shared) {
  constexpr u64 kHeadRecord = 0x20000000;
  SceneImage image;
  for (u64 i = 0; i < heads; ++i) sharing::Node(image, kRootFirst + i, 0, {}, true, kHeadRecord + i);
  for (u64 i = 0; i < heads; ++i) {
    sharing::CustomData(image, kHeadRecord + i, (shared || i == 0) && tail > 0 ? kChainFirst : 0);
  }
  for (u64 j = 0; j < tail; ++j) sharing::CustomData(image, kChainFirst + j, j + 1 < tail ? kChainFirst + j + 1 : 0);
  return image.Data();
}

// `containers` older clip containers; with `shared` each lists one child,
// the same for all; without it each lists a child of its own (the
// reference, `containers` children).
inline std::vector<u8> OlderClipsSharingOneChild(u64 containers, bool shared) {
  SceneImage image;
  for (u64 i = 0; i < containers; ++i) {
    sharing::OlderClipContainer(image, kRootFirst + i, {kChainFirst + (shared ? 0 : i)}, true);
  }
  for (u64 j = 0; j < (shared ? 1 : containers); ++j) sharing::KeyframeControl(image, kChainFirst + j, {});
  return image.Data();
}

// `owners` older clip containers. With `shared` they list one keyframe
// controller, which lists each of them as its owner twice (the second
// listing a repeat to drop); without it each lists a controller of its own
// that lists it once (the reference).
inline std::vector<u8> ControllerOfManyOwners(u64 owners, bool shared) {
  SceneImage image;
  for (u64 i = 0; i < owners; ++i) {
    sharing::OlderClipContainer(image, kRootFirst + i, {kChainFirst + (shared ? 0 : i)}, true);
  }
  if (shared) {
    std::vector<u64> listed;
    listed.reserve(2 * owners);
    for (int pass = 0; pass < 2; ++pass)
      for (u64 i = 0; i < owners; ++i) listed.push_back(kRootFirst + i);
    sharing::KeyframeControl(image, kChainFirst, listed);
  } else {
    for (u64 i = 0; i < owners; ++i) sharing::KeyframeControl(image, kChainFirst + i, {kRootFirst + i});
  }
  return image.Data();
}

// `owners` older clip containers (roots) listing one keyframe controller,
// which lists each of them once as its owner: in the order of their
// records, or with `lastFirst` the last record first. A stream releases
// the containers last made first, so in record order each finds itself at
// the end of the list, and last first at its start.
inline std::vector<u8> ControllerListingItsOwners(u64 owners, bool lastFirst) {
  SceneImage image;
  for (u64 i = 0; i < owners; ++i) sharing::OlderClipContainer(image, kRootFirst + i, {kChainFirst}, true);
  std::vector<u64> listed;
  listed.reserve(owners);
  for (u64 i = 0; i < owners; ++i) listed.push_back(kRootFirst + (lastFirst ? owners - 1 - i : i));
  sharing::KeyframeControl(image, kChainFirst, listed);
  return image.Data();
}

// One keyframe controller listing `owners` keyframe controllers as its
// owners, all of them roots; without `listed` (the reference) the list is
// empty.
inline std::vector<u8> ControllerListingOwners(u64 owners, bool listed) {
  SceneImage image;
  std::vector<u64> list;
  if (listed) {
    list.reserve(owners);
    for (u64 i = 0; i < owners; ++i) list.push_back(kRootFirst + i);
  }
  sharing::KeyframeControl(image, kOwnedControl, list, true);
  for (u64 i = 0; i < owners; ++i) sharing::KeyframeControl(image, kRootFirst + i, {}, true);
  return image.Data();
}

// Owning references whose link order (ascending ids) runs against an
// incremental cycle check: two roots share one attachment (so the owning
// references are no longer a forest and the exact check starts), a chain
// of about sqrt(2 children) nodes leads to a hub node listing `children`
// child nodes, and each child holds a custom-data record of its own. With
// `against` the children's ids come first, so each child already owns its
// record when the hub, linked last, claims it; without it (the reference)
// the hub's ids come first. The objects and references are the same; only
// the ids differ. Records are written in ascending id order either way, so
// both files fill the id table alike.
inline std::vector<u8> RecordsLinkedAgainstLevels(u64 children, bool against) {
  u64 chain = 1;
  while ((chain + 1) * (chain + 1) < 2 * children) ++chain;
  constexpr u64 kHubChain = 0x2000000;
  const u64 kids = against ? 0x1000000 : 0x3000000;
  const u64 records = kids + 0x10000000;
  SceneImage image;
  sharing::Node(image, 0x6, 0x8, {}, true);
  sharing::Node(image, 0x7, 0x8, {}, true);
  sharing::Node(image, 0x8, 0, {}, false);
  const auto writeKids = [&] {
    for (u64 i = 0; i < children; ++i) sharing::Node(image, kids + i, 0, {}, false, records + i);
  };
  if (against) writeKids();
  for (u64 j = 0; j + 1 < chain; ++j) sharing::Node(image, kHubChain + j, 0, {kHubChain + j + 1}, j == 0);
  std::vector<u64> hubChildren;
  hubChildren.reserve(children);
  for (u64 i = 0; i < children; ++i) hubChildren.push_back(kids + i);
  sharing::Node(image, kHubChain + chain - 1, 0, hubChildren, chain == 1);
  if (!against) writeKids();
  for (u64 i = 0; i < children; ++i) sharing::CustomData(image, records + i, 0);
  return image.Data();
}

// A clip container whose controller part (pair 2, 4) lists `owners`, its
// clip part (pair 2, 6) listing `children`, with no clips.
inline void ClipContainerWithOwners(SceneImage& image, u64 id, const std::vector<u64>& children,
                                    const std::vector<u64>& owners, bool root) {
  ByteWriter w;
  sharing::ObjectHead(w, id);
  w.Pair(2, 4).U32(0).F32(0).F32(1).F32(1).U8(1).U64(0).U64(0).U32(static_cast<u32>(owners.size()));
  for (const u64 owner : owners) w.U64(owner);
  OlderClipContainerParts(image, w, children, root);
}

// Owning references inside one cycle of references: `owners` root
// containers each hold the first of a chain of about sqrt(owners)
// containers (each holding the next), and with `cycle` the chain's first
// container lists them all as its owners and each container of the chain
// the one before, so that every object shares one cycle of references. Two
// roots sharing one attachment start the exact check, and the ids link the
// chain before its owners. Without `cycle` (the reference) the owner lists
// are empty.
inline std::vector<u8> OwnersOfAChainInOneCycle(u64 owners, bool cycle) {
  u64 chain = 1;
  while ((chain + 1) * (chain + 1) <= owners) ++chain;
  constexpr u64 kChainLast = 0x1000;  // the chain's ids run from its last container up
  SceneImage image;
  sharing::Node(image, 0x6, 0x8, {}, true);
  sharing::Node(image, 0x7, 0x8, {}, true);
  sharing::Node(image, 0x8, 0, {}, false);
  const u64 first = kChainLast + chain - 1;
  for (u64 j = 0; j < chain; ++j) {
    const u64 id = kChainLast + j;
    std::vector<u64> listed;
    if (cycle && id == first) {
      listed.reserve(owners);
      for (u64 i = 0; i < owners; ++i) listed.push_back(kRootFirst + i);
    } else if (cycle) {
      listed.push_back(id + 1);
    }
    sharing::ClipContainerWithOwners(image, id, j == 0 ? std::vector<u64>{} : std::vector<u64>{id - 1}, listed, false);
  }
  for (u64 i = 0; i < owners; ++i) sharing::ClipContainerWithOwners(image, kRootFirst + i, {first}, {}, true);
  return image.Data();
}

constexpr u64 kOwnControlFirst = 0x30000000;

// `n` keyframe controllers of their own, the i-th bound to `kRootFirst + 1
// + i` (object i) and followed by the first of a tail of `n` keyframe
// controllers bound to object 0. With `shared` every controller of its own
// leads to the tail; without it only object 0's does (the reference, the
// same bytes but for the ids of Next). With `spread` the i-th leads to the
// tail's i-th controller instead of its first: the chains join the tail at
// every distance from its head.
inline void OwnControlsSharingATail(SceneImage& image, u64 n, bool shared, bool spread = false) {
  for (u64 i = 0; i < n; ++i) {
    sharing::KeyframeControl(image, kOwnControlFirst + i, {}, false, kRootFirst + 1 + i,
                             shared || i == 0 ? kChainFirst + (spread ? i : 0) : 0);
  }
  for (u64 j = 0; j < n; ++j) {
    sharing::KeyframeControl(image, kChainFirst + j, {}, false, kRootFirst + 1, j + 1 < n ? kChainFirst + j + 1 : 0);
  }
}

// A root node (kRootFirst) with `n` child nodes, child i's control chain
// headed by `controlFirst + i` and its bounding meshes by `meshFirst + i`
// (a first id of 0: none).
inline void RootOfChildren(SceneImage& image, u64 n, u64 controlFirst, u64 meshFirst) {
  std::vector<u64> children;
  children.reserve(n);
  for (u64 i = 0; i < n; ++i) children.push_back(kRootFirst + 1 + i);
  sharing::Node(image, kRootFirst, 0, children, true);
  for (u64 i = 0; i < n; ++i) {
    ByteWriter w;
    w.Pair(2, 1).U64(kRootFirst + 1 + i).WStr(u"").Pair(2, 1).U64(controlFirst == 0 ? 0 : controlFirst + i).U64(0).U64(0);
    sharing::SpatialPart(w, 0, meshFirst == 0 ? 0 : meshFirst + i);
    sharing::NodePart(w);
    image.Record("CNode", w);
  }
}

// A root node with `n` child nodes, child i's control chain its own
// keyframe controller and then one tail of `n` controllers, with `shared`
// the same tail for all (see OwnControlsSharingATail; `spread`: child i
// joins it at its i-th controller).
inline std::vector<u8> ChildrenSharingATail(u64 n, bool shared, bool spread = false) {
  SceneImage image;
  sharing::RootOfChildren(image, n, kOwnControlFirst, 0);
  sharing::OwnControlsSharingATail(image, n, shared, spread);
  return image.Data();
}

constexpr u64 kOwnMeshFirst = 0x38000000;

// A bounding mesh (pair 2, 3) following `reference` and followed by `next`
// (0: none): one triangle on three positions.
inline void BoundingMesh(SceneImage& image, u64 id, u64 reference, u64 next) {
  ByteWriter w;
  sharing::ObjectHead(w, id);
  w.Pair(2, 3).U64(reference).U64(next).U32(1).U32(0).U32(1).U32(2).U32(3);
  w.F32(0).F32(0).F32(0).F32(1).F32(0).F32(0).F32(0).F32(1).F32(0);
  w.U8(1).U8(0);
  image.Record("CBoundingMesh", w);
}

// A root node with `n` child nodes, child i's chain of bounding meshes its
// own mesh (following child i) and then one tail of `n` meshes following
// child 0, with `shared` the same tail for all; without it only child 0's
// mesh leads to the tail (the reference, the same bytes but for the ids of
// the next meshes). A frame moves every mesh of the tail once and bounds
// each child by its chain.
inline std::vector<u8> ChildrenSharingABoundingTail(u64 n, bool shared) {
  SceneImage image;
  sharing::RootOfChildren(image, n, 0, kOwnMeshFirst);
  for (u64 i = 0; i < n; ++i) {
    sharing::BoundingMesh(image, kOwnMeshFirst + i, kRootFirst + 1 + i, shared || i == 0 ? kChainFirst : 0);
  }
  for (u64 j = 0; j < n; ++j) sharing::BoundingMesh(image, kChainFirst + j, kRootFirst + 1, j + 1 < n ? kChainFirst + j + 1 : 0);
  return image.Data();
}

// `n` root camera switchers of version 1.04 (one key of their own, at time
// 0, which the load puts at the head of the control chain), switcher i's
// chain its own keyframe controller and then one tail of `n` controllers,
// with `shared` the same tail for all (see OwnControlsSharingATail).
inline std::vector<u8> OlderSwitchersSharingATail(u64 n, bool shared) {
  SceneImage image;
  for (u64 i = 0; i < n; ++i) {
    ByteWriter w;
    w.Pair(2, 1).U64(kRootFirst + 1 + i).WStr(u"").Pair(2, 1).U64(kOwnControlFirst + i).U64(0).U64(0);
    // No cameras, one key time, then owned camera, mode (switch), selected
    // and follow cameras and owned object.
    w.Pair(1, 4).U32(0).U32(1).I32(0).U64(0).U32(1).U64(0).U64(0).U64(0);
    image.Record("CCameraSwitcher", w, true);
  }
  sharing::OwnControlsSharingATail(image, n, shared);
  return image.Data();
}

}  // namespace KT::test::sharing
