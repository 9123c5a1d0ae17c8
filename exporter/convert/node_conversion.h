// Small routines of the node conversion that the light and mesh
// conversions share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "objectmodel/flat_hash_map.h"
#include "objectmodel/types.h"
#include "platform/host/matrix3.h"
#include "platform/host/max_types.h"
#include "scene/rts_transform.h"

namespace KT {
class CBase;
class CCollectedObjects;
class CLight;
class CNode;
class CSpatial;
}  // namespace KT

class CMaxDrn;
class HostNodeConversions;
class INode;

// Copies `basis` into the spatial's Basis and marks it modified; null does
// nothing.
void SetBasis(KT::CSpatial* spatial, const KT::CRtsTransform& basis);
// Copies the three floats into the light's Rgb colour (alpha kept) and
// marks it modified; null does nothing.
void SetLightColor(KT::CLight* light, const float (&rgb)[3]);
// The first node of exactly class KT::CNode named `name` under `root` (the
// root included) in the order of the tree search; null when there is none
// or `root` is null.
KT::CNode* FindConvertedNodeNamed(KT::CNode* root, const KT::WString& name);

// The converted nodes (exactly class KT::CNode) under a root by name: each
// name answers what FindConvertedNodeNamed answers, the first node of that
// name in the tree's order (the order of the tree search and of Collect),
// the root included. A host node answers the node made from it (see
// HostNodeConversions) while that node is still in the tree, never a node
// found by the host node's name.
//
// The index is built with one walk and stays right while the nodes change
// only through Detach and MoveToRoot below; no node of that class may be
// added or renamed under the root meanwhile (the passes that keep an index
// add meshes, lights, cameras and controllers, or take nodes out, or move
// them to the root).
//
// How it stays right: every node keeps its position in the first order. A
// node leaves or moves with its whole subtree, and nodes only ever move to
// the root's end, so each node's place in the current order is given by
// its nearest ancestor (or itself) that moved or left: nodes without one
// keep their first order; the nodes under a node moved to the root follow
// every node that stayed and every node moved before, in their first
// order; nodes under a detached node are gone. Each move or departure marks
// its subtree's range of positions in a segment tree with (depth, stamp),
// the deepest mark winning, so a node's stamp is read in logarithmic time.
// Each name keeps a heap of its nodes by (stamp, position) as last seen; a
// lookup drops or re-files entries whose stamp changed until the top one
// is current, which is then the first node of the name. A stamp only
// grows, so a departed node is dropped once and a moved one is re-filed
// only when a move reached it since it was last seen: a pass that takes
// nodes out costs O(N log N) for N nodes, and one that moves nodes stays
// near that in flat scenes, deep chains and scenes where every node shares
// one name (an entry is re-filed at most once per moved ancestor).
//
// A tree the ranges cannot describe (a node of that class reached twice,
// or not as a child of such a node, such as one held as an attachment)
// makes the index answer by the tree search once a node moves or leaves,
// so its answers stay those of FindConvertedNode.
class ConvertedNodeIndex {
 public:
  // The nodes come from `collected` when it gathered under `root` (see
  // KT::CCollectedObjects), else from a walk. An index made from a root
  // alone answers names only (no host node).
  explicit ConvertedNodeIndex(KT::CNode* root, const KT::CCollectedObjects* collected = nullptr);
  // The index of the context's converted tree: a host node answers the node
  // the context made from it; only a tree not made from the host's nodes
  // (a loaded base-bone file) meets host nodes by name.
  explicit ConvertedNodeIndex(const CMaxDrn& context, const KT::CCollectedObjects* collected = nullptr);
  ConvertedNodeIndex(const ConvertedNodeIndex&) = delete;
  ConvertedNodeIndex& operator=(const ConvertedNodeIndex&) = delete;

  // The converted node of the host node while it stands in the tree (see
  // above), or null (also for a null node).
  KT::CNode* Find(INode* inode) const;
  // The first node named `name` in the tree's current order, or null.
  KT::CNode* Find(const KT::WString& name) const;

  // Takes `node` (and its subtree) out of its parent node, which must be a
  // KT::CNode; nothing for null or a node without one. The node is held
  // while it leaves, so the caller may drop it afterwards.
  void Detach(KT::CNode* node);
  // Detach for a pass that takes many nodes out: the index answers at once
  // as if `node` had left, and the node leaves its parent at the next
  // FinishLeaving, which rebuilds each parent's child list once, so taking
  // many children out of one node costs that list once rather than once per
  // child. Nothing for null or a node without a parent node; a node the
  // index cannot follow (it answers by the tree search) leaves at once,
  // after the nodes already waiting.
  void Leave(KT::CNode* node);
  // Takes every node given to Leave out of its parent, each parent's list in
  // one pass; the nodes are let go afterwards. Run it before anything else
  // reads or changes the tree.
  void FinishLeaving();
  // Detaches `node` and appends it to the root's children, so that it and
  // its subtree come after every other node; nothing for null, the root, a
  // node without a parent or a node already under the root.
  void MoveToRoot(KT::CNode* node);

 private:
  struct Entry {
    KT::u32 stamp;     // 0: first order; kGone: detached; else the move's number
    KT::u32 position;  // in the first order
  };
  static constexpr KT::u32 kGone = 0xFFFFFFFFu;
  static constexpr KT::u32 kNoGroup = 0xFFFFFFFFu;
  // The nodes of one name: its heap is entries_[begin, begin + size). The
  // heap never grows (a lookup re-files an entry only after taking it off),
  // so all of them share one array, filled once.
  struct NameGroup {
    KT::WString name;
    std::size_t hash = 0;
    KT::u32 begin = 0;
    KT::u32 size = 0;
  };

  // The slot of groupSlots_ that holds the group of `name` (of hash
  // `hash`), or the empty slot where it would go.
  std::size_t SlotOf(const KT::WString& name, std::size_t hash) const;

  // Positions, subtree ranges and depths of the first order; false when the
  // tree is not one that ranges describe. Const so that a lookup by host
  // node may lay them out; what it fills is the index's own bookkeeping.
  bool Shape() const;
  // Records where `node` ended after a move or a departure that began at
  // the position `position` with the parent `before`.
  void Record(KT::CNode* node, std::size_t position, KT::CSpatial* before);
  // Marks the subtree of the node at `position` with `stamp`.
  void Mark(std::size_t position, KT::u32 stamp);
  KT::u32 StampAt(std::size_t position) const;
  // The position of an indexed node, or order_.size().
  std::size_t PositionOf(const KT::CNode* node) const;
  // Whether `node` stands in the tree now (it was indexed and neither it
  // nor an ancestor has left since).
  bool InTree(KT::CNode* node) const;

  KT::CNode* root_ = nullptr;
  // The context's record of the host nodes' conversions; null for an
  // index made from a root alone, empty for a tree not made from the
  // host's nodes.
  const HostNodeConversions* conversions_ = nullptr;
  std::vector<KT::CNode*> order_;  // the first order
  // Per name, a min-heap of entries by (stamp, position), and the groups
  // by name: open addressing over the names' hashes in one array of group
  // numbers (kNoGroup: empty), at most half full.
  mutable std::vector<NameGroup> groups_;
  mutable std::vector<Entry> entries_;
  std::vector<KT::u32> groupSlots_;
  // Filled by Shape on the first move or departure, or the first lookup
  // by host node.
  mutable KT::CFlatHashMap<const KT::CBase*, KT::u32> positions_;
  mutable std::vector<KT::u32> ends_;     // one past the subtree's last position
  mutable std::vector<KT::u32> depths_;
  mutable std::vector<KT::u64> marks_;    // segment tree over positions: (depth + 1) << 32 | stamp
  KT::u32 moves_ = 0;
  // The nodes given to Leave, still in their parents' lists.
  std::vector<KT::CNode*> leaving_;
  mutable bool shaped_ = false;
  mutable bool searchTree_ = false;       // answers come from the tree search
};

// True when the upper 3x3 part (rows 0 to 2) has a determinant below 0.
bool IsMirrored(const Matrix3& m);

class Control;
class INode;
class Interface;

namespace KT {
class CDorun;
class CNode;
}  // namespace KT

// Takes the first KT::CKeyframeControl (exact class) out of the object's
// controller chain; nothing when there is none or the object is null.
void RemoveKeyframeControl(KT::CDorun* object);

// The decomposition of a host matrix widened to 4x4 (sign, scale, stretch,
// rotation, translation).
KT::CRtsTransform DecomposeHostMatrix(const Matrix3& m);

// The local transforms of the host nodes among `nodes` that have no
// transform controller and whose parent's 3x3 at tick t is singular
// (scaled to zero on some axis) or ill
// conditioned (condition number past kWellConditioned). The host
// places such a node at NodeTM = local x ParentTM at every tick, so where
// the parent flattens a direction that product no longer tells the local
// along it, and where it nearly does rounding swamps it: the local is taken
// back (LocalUnderParent) at the frame where rounding grows least, of up
// to kControllerlessProbes frames spread evenly over the animation range
// of `ip` (a frame only where its amplification stays within
// kControllerlessAmplification, a local good to about 1e-3; t's own never
// does, its parent being such), and corrected at t (LocalCorrectedAt) so
// that it places the node where the host does at t. Where no frame serves, it
// is the least-squares local of t (LeastSquaresLocal), which still places
// the node where the host does at t. The ticks are tried one at a time for
// every such node, so the host evaluates each tick's placements once,
// however deep or wide the nodes lie. Any other node is not in the map (its
// local is LocalUnderParent's at t).
inline constexpr double kControllerlessAmplification = 8192.0;
inline constexpr std::int64_t kControllerlessProbes = 256;
std::unordered_map<INode*, Matrix3> ControllerlessLocals(const std::vector<INode*>& nodes, TimeValue t,
                                                         Interface* ip);

// `base` with the parts that `tm` has sub-controllers for replaced by their
// absolute values at tick t: rotation (x, y, z, w) as (-x, -y, -z, w) (the
// host's rotation sense is the inverse of the object model's), the
// position as translation, the first three floats of the scale value as
// scale. Stretch and sign stay those of `base`, except with a scale
// sub-controller, whose factors lie along the node's own axes and carry
// any mirror: the stretch is then none and the sign 1 (`base` may be split
// from a world matrix, with a stretch axis or a mirror, sign -1, which
// would turn or mirror the factors again). Each value buffer is zeroed
// and each validity interval starts as the animation range of `ip` (empty
// without one). A null `tm` gives `base`.
KT::CRtsTransform ControllerTransform(Control* tm, const KT::CRtsTransform& base, TimeValue t, Interface* ip);
