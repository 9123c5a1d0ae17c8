#include "exporter/convert/node_conversion.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "exporter/convert/key_sampling.h"
#include "exporter/plugin/conversion_helpers.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "platform/host/control.h"
#include "platform/host/inode.h"
#include "platform/host/interface.h"
#include "scene/light.h"

void SetBasis(KT::CSpatial* spatial, const KT::CRtsTransform& basis) {
  if (spatial != nullptr) spatial->SetBasis(basis);
}

void SetLightColor(KT::CLight* light, const float (&rgb)[3]) {
  if (light == nullptr) return;
  KT::CColor color = light->GetRgb();
  color.r = rgb[0];
  color.g = rgb[1];
  color.b = rgb[2];
  light->SetRgb(color);
}

KT::CNode* FindConvertedNodeNamed(KT::CNode* root, const KT::WString& name) {
  if (root == nullptr) return nullptr;
  return static_cast<KT::CNode*>(root->Find(name.c_str(), &KT::CNode::StaticClassRecord(), false, false));
}

KT::CNode* FindConvertedNode(KT::CNode* root, INode* inode) {
  if (root == nullptr || inode == nullptr || inode->GetName() == nullptr) return nullptr;
  return FindConvertedNodeNamed(root, ToWide(inode->GetName()));
}

namespace {

// Orders the heap entries of a name so that the smallest (stamp, position)
// is on top.
struct NodeIndexEntryAfter {
  template <class Entry>
  bool operator()(const Entry& a, const Entry& b) const {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.position > b.position;
  }
};

}  // namespace

ConvertedNodeIndex::ConvertedNodeIndex(KT::CNode* root) : root_(root) {
  if (root == nullptr) return;
  std::vector<KT::CBase*> all;
  root->Collect(all, nullptr, &KT::CNode::StaticClassRecord(), false, false);
  order_.reserve(all.size());
  for (KT::CBase* node : all) {
    // Positions grow along each name's list, which is therefore a heap.
    byName_[node->GetName()].push_back(Entry{0, static_cast<KT::u32>(order_.size())});
    order_.push_back(static_cast<KT::CNode*>(node));
  }
}

KT::CNode* ConvertedNodeIndex::Find(INode* inode) const {
  if (inode == nullptr || inode->GetName() == nullptr) return nullptr;
  return Find(ToWide(inode->GetName()));
}

KT::CNode* ConvertedNodeIndex::Find(const KT::WString& name) const {
  if (searchTree_) return FindConvertedNodeNamed(root_, name);
  const auto found = byName_.find(name);
  if (found == byName_.end()) return nullptr;
  std::vector<Entry>& heap = found->second;
  while (!heap.empty()) {
    const Entry top = heap.front();
    const KT::u32 stamp = StampAt(top.position);
    if (stamp == top.stamp) return order_[top.position];
    // The node moved or left since the entry was filed: its place is later.
    std::pop_heap(heap.begin(), heap.end(), NodeIndexEntryAfter());
    heap.pop_back();
    if (stamp != kGone) {
      heap.push_back(Entry{stamp, top.position});
      std::push_heap(heap.begin(), heap.end(), NodeIndexEntryAfter());
    }
  }
  return nullptr;
}

bool ConvertedNodeIndex::Shape() {
  if (shaped_) return !searchTree_;
  shaped_ = true;
  const std::size_t count = order_.size();
  if (count == 0 || order_.front() != root_ || count >= kGone) {
    searchTree_ = true;
    return false;
  }
  positions_.reserve(count);
  ends_.assign(count, static_cast<KT::u32>(count));
  depths_.assign(count, 0);
  // The first order must be a pre-order of the parent links: each node's
  // parent is an indexed node on the path from the root to the node before
  // it. Then the subtree of a node is the range from its position to the
  // first later position whose node is not below it.
  std::vector<KT::u32> path;
  for (std::size_t i = 0; i < count; ++i) {
    const KT::u32 position = static_cast<KT::u32>(i);
    if (!positions_.emplace(order_[i], position).second) {
      searchTree_ = true;  // reached twice
      return false;
    }
    if (i == 0) {
      path.push_back(0);
      continue;
    }
    const auto parent = positions_.find(order_[i]->GetParent());
    if (parent == positions_.end()) {
      searchTree_ = true;
      return false;
    }
    while (!path.empty() && path.back() != parent->second) {
      ends_[path.back()] = position;
      path.pop_back();
    }
    if (path.empty()) {
      searchTree_ = true;
      return false;
    }
    depths_[i] = depths_[parent->second] + 1;
    path.push_back(position);
  }
  marks_.assign(2 * count, 0);
  return true;
}

std::size_t ConvertedNodeIndex::PositionOf(const KT::CNode* node) const {
  const auto found = positions_.find(node);
  return found != positions_.end() ? found->second : order_.size();
}

void ConvertedNodeIndex::Mark(std::size_t position, KT::u32 stamp) {
  const KT::u64 mark = (static_cast<KT::u64>(depths_[position]) + 1) << 32 | stamp;
  const std::size_t count = order_.size();
  for (std::size_t low = position + count, high = ends_[position] + count; low < high; low /= 2, high /= 2) {
    if (low % 2 == 1) {
      marks_[low] = std::max(marks_[low], mark);
      ++low;
    }
    if (high % 2 == 1) {
      --high;
      marks_[high] = std::max(marks_[high], mark);
    }
  }
}

KT::u32 ConvertedNodeIndex::StampAt(std::size_t position) const {
  if (marks_.empty()) return 0;
  KT::u64 deepest = 0;
  for (std::size_t i = position + order_.size(); i > 0; i /= 2) deepest = std::max(deepest, marks_[i]);
  return static_cast<KT::u32>(deepest);
}

void ConvertedNodeIndex::Record(KT::CNode* node, std::size_t position, KT::CSpatial* before) {
  // The root's own search does not change with the root's parent.
  if (searchTree_ || node == root_) return;
  const KT::CSpatial* now = node->GetParent();
  if (now == before) return;  // nothing happened
  if (position >= order_.size()) {
    searchTree_ = true;  // a node the index does not hold
  } else if (now == nullptr) {
    Mark(position, kGone);
  } else if (StampAt(position) == kGone) {
    // A node of a detached subtree came back: the entries of its subtree
    // were dropped, so the tree search answers from now on.
    searchTree_ = true;
  } else if (now == root_ && root_->GetChildCount() != 0 && root_->GetChildren().back().Get() == node && moves_ + 1 < kGone) {
    Mark(position, ++moves_);
  } else {
    searchTree_ = true;
  }
}

void ConvertedNodeIndex::Detach(KT::CNode* node) {
  if (node == nullptr) return;
  auto* parent = dynamic_cast<KT::CNode*>(node->GetParent());
  if (parent == nullptr) return;
  const std::size_t position = Shape() ? PositionOf(node) : order_.size();
  // The node is held while it leaves its parent.
  const KT::CPointer<KT::CNode> held(node);
  parent->RemoveChild(node);
  Record(node, position, parent);
}

void ConvertedNodeIndex::MoveToRoot(KT::CNode* node) {
  if (node == nullptr || root_ == nullptr || node->GetParent() == nullptr || node->GetParent() == root_) return;
  KT::CSpatial* before = node->GetParent();
  const std::size_t position = Shape() ? PositionOf(node) : order_.size();
  const KT::CPointer<KT::CNode> held(node);
  if (auto* parent = dynamic_cast<KT::CNode*>(before)) parent->RemoveChild(node);
  root_->AddChild(node);
  Record(node, position, before);
}

KT::CNode* CMaxDrn::ConvertedNodeOf(INode* inode) const {
  return nodeIndex != nullptr ? nodeIndex->Find(inode) : FindConvertedNode(root.Get(), inode);
}

void RemoveKeyframeControl(KT::CDorun* object) {
  if (object == nullptr) return;
  KT::CDorun* first = object->GetFirstControl();
  if (first == nullptr) return;
  KT::CBase* found = first->Find(nullptr, &KT::CKeyframeControl::StaticClassRecord(), false, false);
  if (found != nullptr) object->RemoveControl(static_cast<KT::CDorun*>(found));
}

bool IsMirrored(const Matrix3& m) {
  const float(&a)[4][3] = m.m;
  const float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                    a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                    a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  return det < 0.0f;
}

KT::CRtsTransform DecomposeHostMatrix(const Matrix3& m) { return KT::CRtsTransform::FromMatrix(WidenMatrix(m)); }

KT::CRtsTransform ControllerTransform(Control* tm, const KT::CRtsTransform& base, TimeValue t, Interface* ip) {
  KT::CRtsTransform rts = base;
  if (tm == nullptr) return rts;
  const Interval range = ip != nullptr ? ip->GetAnimRange() : Interval();
  if (Control* rotation = tm->GetRotationController()) {
    Quat q(0.0f, 0.0f, 0.0f, 0.0f);
    Interval valid = range;
    rotation->GetValue(t, &q, valid, CTRL_ABSOLUTE);
    rts.Rotate = KT::CQuaternion(-q.x, -q.y, -q.z, q.w);
  }
  if (Control* position = tm->GetPositionController()) {
    Point3 p(0.0f, 0.0f, 0.0f);
    Interval valid = range;
    position->GetValue(t, &p, valid, CTRL_ABSOLUTE);
    rts.Translate = {p.x, p.y, p.z};
  }
  if (Control* scale = tm->GetScaleController()) {
    ScaleValue s(Point3(0.0f, 0.0f, 0.0f), Quat(0.0f, 0.0f, 0.0f, 0.0f));
    Interval valid = range;
    scale->GetValue(t, &s, valid, CTRL_ABSOLUTE);
    rts.Scale = {s.s.x, s.s.y, s.s.z};
  }
  return rts;
}

void CMaxDrn::EnsureKeyframeControl(KT::CSpatial* node) {
  if (node == nullptr) return;
  if (KT::CDorun* first = node->GetFirstControl()) {
    if (first->Find(nullptr, &KT::CRTSControl::StaticClassRecord(), true, false) != nullptr) return;
  }
  KT::CPointer<KT::CKeyframeControl> control(new (std::nothrow) KT::CKeyframeControl());
  if (!control) return;
  control->SetFrequency(1.0f);
  control->AddRtsKey(KT::kZeroTime, kSampledKeyFramesPerSecond, node->GetBasis(), KT::TT_LINEAR,
                     kSampledKeyStrength);
  node->AddControl(control.Get());
}

void CMaxDrn::SetNodeTransform(KT::CNode* node, INode* inode, TimeValue t) {
  if (node == nullptr || inode == nullptr) return;
  node->SetName(ToWide(inode->GetName() != nullptr ? inode->GetName() : ""));
  node->SetReceiveShadow(inode->RcvShadows() > 0);
  node->SetCastShadow(inode->CastShadows() > 0);
  node->SetActive(inode->IsHidden(0, FALSE) == 0);
  Control* tm = inode->GetTMController();
  if (tm == nullptr) {
    const Matrix3 local = inode->GetNodeTM(t) * Inverse(inode->GetParentTM(t));
    node->SetBasis(DecomposeHostMatrix(local));
  } else {
    node->SetInherited(tm->GetInheritanceFlags());
    node->SetBasis(ControllerTransform(tm, KT::kIdentityTransform, t, ip));
  }
  node->SetModified();
  EnsureKeyframeControl(node);
}

void CMaxDrn::BuildNodes(int kind) {
  StepProgress(5, "Building Nodes");
  if (nodes.empty() || root) return;
  nodeBuildMode = kind;
  const KT::u32 customId = NodeCodeFromIndex(kind);

  INode* sceneRoot = nodes.front();
  while (sceneRoot != nullptr && !sceneRoot->IsRootNode()) sceneRoot = sceneRoot->GetParentNode();

  KT::CPointer<KT::CNode> top;
  if (KT::Failed(KT::CNode::Create(top))) return;
  if (sceneRoot != nullptr && sceneRoot->GetName() != nullptr) top->SetName(ToWide(sceneRoot->GetName()));
  EnsureKeyframeControl(top.Get());
  top->SetCustomId(customId);
  root = top;

  // A parent is the first node of its name in the tree's order, as the
  // tree search answers. While every new node is appended under a node on
  // the tree's last path (the root down to the node added last), the order
  // of adding is the tree's order, so the first node added of each name is
  // the answer and one lookup costs constant time: a flat scene or a deep
  // chain converts in time proportional to its nodes. A node appended
  // anywhere else (duplicate names sending a child under another subtree)
  // ends that shortcut, and the tree is searched as before.
  std::unordered_map<KT::WString, KT::CNode*> firstOfName;
  std::vector<KT::CNode*> lastPath{top.Get()};
  std::unordered_set<KT::CNode*> onLastPath{top.Get()};
  bool inTreeOrder = true;
  firstOfName.emplace(top->GetName(), top.Get());
  auto findParent = [&](const KT::WString& name) -> KT::CNode* {
    if (!inTreeOrder) return FindConvertedNodeNamed(root.Get(), name);
    const auto found = firstOfName.find(name);
    return found != firstOfName.end() ? found->second : nullptr;
  };
  auto noteAdded = [&](KT::CNode* parent, KT::CNode* node) {
    if (!inTreeOrder) return;
    if (onLastPath.count(parent) == 0) {
      inTreeOrder = false;
      return;
    }
    while (lastPath.back() != parent) {
      onLastPath.erase(lastPath.back());
      lastPath.pop_back();
    }
    lastPath.push_back(node);
    onLastPath.insert(node);
    firstOfName.emplace(node->GetName(), node);
  };

  std::vector<bool> done(nodes.size(), false);
  for (bool converted = true; converted;) {
    converted = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (done[i] || nodes[i] == nullptr) continue;
      INode* hostParent = nodes[i]->GetParentNode();
      if (hostParent == nullptr || hostParent->GetName() == nullptr) continue;
      KT::CNode* parent = findParent(ToWide(hostParent->GetName()));
      if (parent == nullptr) continue;
      KT::CPointer<KT::CNode> node;
      if (KT::Failed(KT::CNode::Create(node))) continue;
      SetNodeTransform(node.Get(), nodes[i], 0);
      node->SetCustomId(customId);
      if (KT::Succeeded(parent->AddChild(node.Get()))) noteAdded(parent, node.Get());
      done[i] = true;
      converted = true;
    }
  }
}
