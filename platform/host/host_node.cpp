/*
 * Computes node transforms by composing each node's own placement with its parent's under
 * inheritance flags, and caches world placements at anchor nodes to avoid repeated walks up deep
 * trees. World finds the nearest anchor. AnchorWorld climbs from anchor to anchor until it meets a
 * cached time or the root, then fills caches on the way down. PlacedBelowAnchor composes the nodes
 * beneath one anchor. Parents and depths must be set before any transform is asked, since IsAnchor
 * reads both.
 */
#include "platform/host/host_node.h"

#include <algorithm>

namespace KT::Host {

HostNode::HostNode(std::string rootName) : rootName_(std::move(rootName)) {}

namespace {

// Only the upper 3x3 part is tested, so a translation alone still counts as identity.
bool LinearPartIsIdentity(const Matrix3& m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (m.m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
  return true;
}

}  // namespace

// A node with a controller evaluates its placement per time. Others either keep a constant split
// or use the raw matrix in OwnPlacement.
HostNode::HostNode(const NodeDesc& desc) : desc_(&desc) {
  if (desc.controller != ControllerKind::kNone) {
    control_ = std::make_unique<HostTransformControl>(desc);
  } else if (!LinearPartIsIdentity(desc.local)) {
    // Split once; a node that only moves (most nodes without controller)
    // keeps nothing more than its description.
    constantPlacement_ = std::make_unique<NodePlacement>(PlacementOfMatrix(desc.local));
  }
}

HostNode::~HostNode() = default;

// The root has no description, so it answers 0 here and in the getters below.
int HostNode::Selected() { return (desc_ != nullptr && desc_->selected) ? 1 : 0; }
int HostNode::RcvShadows() { return (desc_ != nullptr && desc_->receiveShadows) ? 1 : 0; }
int HostNode::CastShadows() { return (desc_ != nullptr && desc_->castShadows) ? 1 : 0; }
int HostNode::IsHidden(DWORD, BOOL) { return (desc_ != nullptr && desc_->hidden) ? 1 : 0; }
DWORD HostNode::GetWireColor() { return desc_ != nullptr ? desc_->wireColor : 0; }

NodePlacement HostNode::OwnPlacement(TimeValue t) const {
  if (control_ != nullptr) return control_->Placement(t);
  if (constantPlacement_ != nullptr) return *constantPlacement_;
  NodePlacement moved;  // the identity for the root
  // A translation-only node uses its local matrix as is.
  if (desc_ != nullptr) moved.matrix = desc_->local;
  return moved;
}

std::uint32_t HostNode::Inherited() const { return desc_ != nullptr ? InheritedFlags(*desc_) : 0; }

const NodePlacement* HostNode::RememberedWorld(TimeValue t) const {
  if (worldMemo_ == nullptr) return nullptr;
  // Linear search over at most four entries.
  for (int k = 0; k < worldMemo_->used; ++k)
    if (worldMemo_->times[static_cast<std::size_t>(k)] == t) return &worldMemo_->placements[static_cast<std::size_t>(k)];
  return nullptr;
}

void HostNode::RememberWorld(TimeValue t, const NodePlacement& world) const {
  if (worldMemo_ == nullptr) worldMemo_ = std::make_unique<WorldMemo>();
  WorldMemo& memo = *worldMemo_;
  const auto slot = static_cast<std::size_t>(memo.next);
  memo.times[slot] = t;
  memo.placements[slot] = world;
  // Ring of four: the fifth distinct time overwrites slot 0, the oldest, and used stops growing at
  // 4.
  memo.next = (memo.next + 1) % static_cast<int>(memo.times.size());
  memo.used = std::max(memo.used, static_cast<int>(slot) + 1);
}

NodePlacement HostNode::PlacedBelowAnchor(const NodePlacement& anchorWorld, TimeValue t) const {
  // This node and its ancestors below the anchor, bottom up (at most
  // kAnchorSpacing of them), then composed top down, each under its own
  // flags.
  std::array<const HostNode*, kAnchorSpacing> chain{};
  std::size_t length = 0;
  const HostNode* n = this;
  while (true) {
    // For an anchor at depth 64, the chain holds 64 down to 33, stops full at 32 entries, and is
    // composed under the anchor at depth 32.
    chain[length++] = n;
    if (n->parent_ == nullptr || n->parent_->IsAnchor() || length == chain.size()) break;
    n = n->parent_;
  }
  // Composing top down: each node's own placement under the running world becomes the world for
  // the node below it.
  NodePlacement world = anchorWorld;
  while (length > 0) {
    const HostNode* below = chain[--length];
    NodePlacement own = below->OwnPlacement(t);
    ComposeWithParent(own, world, below->Inherited());
    world = own;
  }
  return world;
}

NodePlacement HostNode::AnchorWorld(TimeValue t) const {
  // Up the anchors, without recursion (hierarchies may be deep), to the
  // first whose placement at t is known or the root; then down again.
  std::vector<const HostNode*> pending;
  NodePlacement world;
  for (const HostNode* a = this; a != nullptr;) {
    // Stops at the first anchor with a cached placement at t; otherwise the loop passes the root
    // and world stays the default.
    if (const NodePlacement* known = a->RememberedWorld(t)) {
      world = *known;
      break;
    }
    pending.push_back(a);
    const HostNode* above = a->parent_;
    while (above != nullptr && !above->IsAnchor()) above = above->parent_;
    a = above;
  }
  // Highest pending anchor first; each result is cached for later calls.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    world = (*it)->PlacedBelowAnchor(world, t);
    (*it)->RememberWorld(t, world);
  }
  return world;
}

NodePlacement HostNode::World(TimeValue t) const {
  if (IsAnchor()) return AnchorWorld(t);
  const HostNode* anchor = parent_;
  while (!anchor->IsAnchor()) anchor = anchor->parent_;
  return PlacedBelowAnchor(anchor->AnchorWorld(t), t);
}

Matrix3 HostNode::GetNodeTM(TimeValue t, Interval* valid) {
  // Every call narrows validity to the single instant t, static nodes included.
  if (valid != nullptr) *valid &= Interval(t, t);
  return World(t).matrix;
}

Matrix3 HostNode::GetParentTM(TimeValue t) { return parent_ != nullptr ? parent_->GetNodeTM(t) : Matrix3(); }

Matrix3 HostNode::GetObjectTM(TimeValue t, Interval* valid) {
  if (desc_ == nullptr) return GetNodeTM(t, valid);
  // The object offset is multiplied on the left of the node transform; the root has no offset.
  return ComposeSRT(desc_->offsetScale, desc_->offsetRot, desc_->offsetPos) * GetNodeTM(t, valid);
}

ObjectState HostNode::EvalWorldState(TimeValue, BOOL evalHidden) {
  // A hidden node yields an empty state unless evalHidden is set.
  if (!evalHidden && IsHidden()) return ObjectState();
  return ObjectState(baseObject_);
}

}  // namespace KT::Host
