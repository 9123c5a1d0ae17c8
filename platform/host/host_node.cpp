#include "platform/host/host_node.h"

#include <algorithm>

namespace KT::Host {

HostNode::HostNode(std::string rootName) : rootName_(std::move(rootName)) {}

HostNode::HostNode(const NodeDesc& desc) : desc_(&desc) {
  if (desc.controller != ControllerKind::kNone) control_ = std::make_unique<HostTransformControl>(desc);
}

HostNode::~HostNode() = default;

int HostNode::Selected() { return (desc_ != nullptr && desc_->selected) ? 1 : 0; }
int HostNode::RcvShadows() { return (desc_ != nullptr && desc_->receiveShadows) ? 1 : 0; }
int HostNode::CastShadows() { return (desc_ != nullptr && desc_->castShadows) ? 1 : 0; }
int HostNode::IsHidden(DWORD, BOOL) { return (desc_ != nullptr && desc_->hidden) ? 1 : 0; }
DWORD HostNode::GetWireColor() { return desc_ != nullptr ? desc_->wireColor : 0; }

Matrix3 HostNode::Local(TimeValue t) const {
  if (desc_ == nullptr) return Matrix3();
  return control_ != nullptr ? control_->Local(t) : desc_->local;
}

const Matrix3* HostNode::RememberedWorld(TimeValue t) const {
  if (worldMemo_ == nullptr) return nullptr;
  for (int k = 0; k < worldMemo_->used; ++k)
    if (worldMemo_->times[static_cast<std::size_t>(k)] == t) return &worldMemo_->matrices[static_cast<std::size_t>(k)];
  return nullptr;
}

void HostNode::RememberWorld(TimeValue t, const Matrix3& tm) const {
  if (worldMemo_ == nullptr) worldMemo_ = std::make_unique<WorldMemo>();
  WorldMemo& memo = *worldMemo_;
  const auto slot = static_cast<std::size_t>(memo.next);
  memo.times[slot] = t;
  memo.matrices[slot] = tm;
  memo.next = (memo.next + 1) % static_cast<int>(memo.times.size());
  memo.used = std::max(memo.used, static_cast<int>(slot) + 1);
}

Matrix3 HostNode::ProductToAnchor(TimeValue t, const HostNode*& anchor) const {
  Matrix3 tm = Local(t);
  const HostNode* p = parent_;
  while (p != nullptr && !p->IsAnchor()) {
    tm = tm * p->Local(t);
    p = p->parent_;
  }
  anchor = p;
  return tm;
}

Matrix3 HostNode::AnchorWorld(TimeValue t) const {
  // Up the anchors, without recursion (hierarchies may be deep), to the
  // first whose world matrix at t is known or the root; then down again.
  std::vector<const HostNode*> pending;
  Matrix3 tm;
  for (const HostNode* a = this; a != nullptr;) {
    if (const Matrix3* known = a->RememberedWorld(t)) {
      tm = *known;
      break;
    }
    pending.push_back(a);
    const HostNode* above = a->parent_;
    while (above != nullptr && !above->IsAnchor()) above = above->parent_;
    a = above;
  }
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    const HostNode* above = nullptr;
    const Matrix3 product = (*it)->ProductToAnchor(t, above);
    tm = above != nullptr ? product * tm : product;
    (*it)->RememberWorld(t, tm);
  }
  return tm;
}

Matrix3 HostNode::GetNodeTM(TimeValue t, Interval* valid) {
  if (valid != nullptr) *valid &= Interval(t, t);
  if (IsAnchor()) return AnchorWorld(t);
  const HostNode* anchor = nullptr;
  const Matrix3 product = ProductToAnchor(t, anchor);
  return anchor != nullptr ? product * anchor->AnchorWorld(t) : product;
}

Matrix3 HostNode::GetParentTM(TimeValue t) { return parent_ != nullptr ? parent_->GetNodeTM(t) : Matrix3(); }

Matrix3 HostNode::GetObjectTM(TimeValue t, Interval* valid) {
  if (desc_ == nullptr) return GetNodeTM(t, valid);
  return ComposeSRT(desc_->offsetScale, desc_->offsetRot, desc_->offsetPos) * GetNodeTM(t, valid);
}

ObjectState HostNode::EvalWorldState(TimeValue, BOOL evalHidden) {
  if (!evalHidden && IsHidden()) return ObjectState();
  return ObjectState(baseObject_);
}

}  // namespace KT::Host
