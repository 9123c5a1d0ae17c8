#include "exporter/convert/node_conversion.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "exporter/convert/host_node_conversions.h"
#include "exporter/convert/key_sampling.h"
#include "exporter/convert/local_from_world.h"
#include "exporter/plugin/conversion_helpers.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "objectmodel/collectors.h"
#include "objectmodel/pointer_set.h"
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

ConvertedNodeIndex::ConvertedNodeIndex(KT::CNode* root, const KT::CCollectedObjects* collected) : root_(root) {
  if (root == nullptr) return;
  std::vector<KT::CBase*> all;
  if (collected != nullptr && collected->Root() == root) {
    std::vector<KT::CNode*> nodes;
    collected->Collect(nodes, false);
    all.assign(nodes.begin(), nodes.end());
  } else {
    root->Collect(all, nullptr, &KT::CNode::StaticClassRecord(), false, false);
  }
  order_.reserve(all.size());
  // Each node's name group, found with one hash of its name; the groups
  // are counted first and their entries placed afterwards, so the index
  // costs a few arrays rather than a list per name.
  std::size_t slots = 16;
  while (slots < 2 * all.size()) slots *= 2;
  groupSlots_.assign(slots, kNoGroup);
  std::vector<KT::u32> groupOfNode;
  groupOfNode.reserve(all.size());
  const std::hash<KT::WString> hashOf;
  for (KT::CBase* node : all) {
    const KT::WString& name = node->GetName();
    const std::size_t hash = hashOf(name);
    KT::u32& slot = groupSlots_[SlotOf(name, hash)];
    if (slot == kNoGroup) {
      slot = static_cast<KT::u32>(groups_.size());
      groups_.push_back(NameGroup{name, hash, 0, 0});
    }
    ++groups_[slot].size;
    groupOfNode.push_back(slot);
    order_.push_back(static_cast<KT::CNode*>(node));
  }
  KT::u32 begin = 0;
  for (NameGroup& group : groups_) {
    group.begin = begin;
    begin += group.size;
    group.size = 0;
  }
  entries_.resize(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) {
    // Positions grow along each name's entries, which are therefore a heap.
    NameGroup& group = groups_[groupOfNode[i]];
    entries_[group.begin + group.size++] = Entry{0, static_cast<KT::u32>(i)};
  }
}

ConvertedNodeIndex::ConvertedNodeIndex(const CMaxDrn& context, const KT::CCollectedObjects* collected)
    : ConvertedNodeIndex(context.root.Get(), collected) {
  conversions_ = &context.conversions;
}

std::size_t ConvertedNodeIndex::SlotOf(const KT::WString& name, std::size_t hash) const {
  const std::size_t mask = groupSlots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const KT::u32 group = groupSlots_[i];
    if (group == kNoGroup || (groups_[group].hash == hash && groups_[group].name == name)) return i;
  }
}

KT::CNode* ConvertedNodeIndex::Find(INode* inode) const {
  if (inode == nullptr || conversions_ == nullptr) return nullptr;
  if (!conversions_->Empty()) {
    KT::CNode* node = conversions_->Converted(inode);
    return node != nullptr && InTree(node) ? node : nullptr;
  }
  // A tree not made from the host's nodes (a loaded base-bone file) has
  // nothing but names to meet them by.
  if (inode->GetName() == nullptr) return nullptr;
  return Find(ToWide(inode->GetName()));
}

bool ConvertedNodeIndex::InTree(KT::CNode* node) const {
  if (root_ == nullptr) return false;
  if (node == root_) return true;
  if (Shape()) {
    const std::size_t position = PositionOf(node);
    return position < order_.size() && StampAt(position) != kGone;
  }
  // A tree the ranges cannot describe: its node's own chain of parents.
  return node->IsSelfOrAncestor(root_);
}

KT::CNode* ConvertedNodeIndex::Find(const KT::WString& name) const {
  if (searchTree_) return FindConvertedNodeNamed(root_, name);
  if (groupSlots_.empty()) return nullptr;
  const KT::u32 found = groupSlots_[SlotOf(name, std::hash<KT::WString>()(name))];
  if (found == kNoGroup) return nullptr;
  NameGroup* group = &groups_[found];
  const auto heap = entries_.begin() + group->begin;
  while (group->size != 0) {
    const Entry top = heap[0];
    const KT::u32 stamp = StampAt(top.position);
    if (stamp == top.stamp) return order_[top.position];
    // The node moved or left since the entry was filed: its place is later.
    std::pop_heap(heap, heap + group->size, NodeIndexEntryAfter());
    --group->size;
    if (stamp != kGone) {
      heap[group->size++] = Entry{stamp, top.position};
      std::push_heap(heap, heap + group->size, NodeIndexEntryAfter());
    }
  }
  return nullptr;
}

bool ConvertedNodeIndex::Shape() const {
  if (shaped_) return !searchTree_;
  shaped_ = true;
  const std::size_t count = order_.size();
  if (count == 0 || order_.front() != root_ || count >= kGone) {
    searchTree_ = true;
    return false;
  }
  positions_.Reserve(count);
  ends_.assign(count, static_cast<KT::u32>(count));
  depths_.assign(count, 0);
  // The first order must be a pre-order of the parent links: each node's
  // parent is an indexed node on the path from the root to the node before
  // it. Then the subtree of a node is the range from its position to the
  // first later position whose node is not below it.
  std::vector<KT::u32> path;
  for (std::size_t i = 0; i < count; ++i) {
    const KT::u32 position = static_cast<KT::u32>(i);
    if (!positions_.Emplace(order_[i], position).second) {
      searchTree_ = true;  // reached twice
      return false;
    }
    if (i == 0) {
      path.push_back(0);
      continue;
    }
    const KT::u32* parent = positions_.Find(order_[i]->GetParent());
    if (parent == nullptr) {
      searchTree_ = true;
      return false;
    }
    while (!path.empty() && path.back() != *parent) {
      ends_[path.back()] = position;
      path.pop_back();
    }
    if (path.empty()) {
      searchTree_ = true;
      return false;
    }
    depths_[i] = depths_[*parent] + 1;
    path.push_back(position);
  }
  marks_.assign(2 * count, 0);
  return true;
}

std::size_t ConvertedNodeIndex::PositionOf(const KT::CNode* node) const {
  const KT::u32* found = positions_.Find(node);
  return found != nullptr ? *found : order_.size();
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

void ConvertedNodeIndex::Leave(KT::CNode* node) {
  if (node == nullptr || dynamic_cast<KT::CNode*>(node->GetParent()) == nullptr) return;
  const std::size_t position = Shape() && node != root_ ? PositionOf(node) : order_.size();
  if (position >= order_.size()) {
    // Not followed by the index: the tree search answers from now on, and
    // it must see the nodes that wait as gone.
    FinishLeaving();
    Detach(node);
    return;
  }
  leaving_.push_back(node);
  Mark(position, kGone);
}

void ConvertedNodeIndex::FinishLeaving() {
  if (leaving_.empty()) return;
  KT::CPointerSet leaving;
  KT::CPointerSet seen;
  std::vector<KT::CNode*> parents;
  for (KT::CNode* node : leaving_) {
    leaving.Insert(node);
    auto* parent = dynamic_cast<KT::CNode*>(node->GetParent());
    if (parent != nullptr && seen.Insert(parent)) parents.push_back(parent);
  }
  // Held until every list is rebuilt: a subtree goes only afterwards.
  std::vector<KT::CPointer<KT::CSpatial>> gone;
  for (KT::CNode* parent : parents)
    parent->RemoveChildrenIf([&leaving](const KT::CSpatial* child) { return leaving.Contains(child); }, gone);
  leaving_.clear();
}

void ConvertedNodeIndex::MoveToRoot(KT::CNode* node) {
  if (node == nullptr || root_ == nullptr || node->GetParent() == nullptr || node->GetParent() == root_) return;
  KT::CSpatial* before = node->GetParent();
  const std::size_t position = Shape() ? PositionOf(node) : order_.size();
  const KT::CPointer<KT::CNode> held(node);
  if (auto* parent = dynamic_cast<KT::CNode*>(before)) parent->RemoveChild(node);
  // Out of its parent's list the node is in no list: the root's, which
  // grows with every node moved, is not searched for it.
  root_->AddNewChild(node);
  Record(node, position, before);
}

KT::CNode* CMaxDrn::ConvertedNodeOf(INode* inode) const {
  if (nodeIndex != nullptr) return nodeIndex->Find(inode);
  if (inode == nullptr || !root) return nullptr;
  if (conversions.Empty()) {
    return inode->GetName() != nullptr ? FindConvertedNodeNamed(root.Get(), ToWide(inode->GetName())) : nullptr;
  }
  // Without a pass's index, the node made from it while it stands under
  // the root.
  KT::CNode* node = conversions.Converted(inode);
  return node != nullptr && node->IsSelfOrAncestor(root.Get()) ? node : nullptr;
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
    // The factors lie along the node's own axes, as in the rest transform
    // made from the same controllers (no stretch rotation). A `base` split
    // from a world matrix (the rest pose taken back under a turned parent
    // scaled unevenly) can hold a stretch axis picked by float rounding of
    // a scale of 1: kept, it would turn every later factor off the node's
    // axes.
    rts.Stretch = KT::CQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
    // The factors carry a mirror themselves, as in the rest transform made
    // from the same controllers (sign 1): a `base` split from a mirrored
    // matrix (sign -1) would mirror them a second time and turn the node
    // instead.
    rts.Sign = 1.0f;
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

std::unordered_map<INode*, Matrix3> ControllerlessLocals(const std::vector<INode*>& nodes, TimeValue t,
                                                         Interface* ip) {
  struct Pending {
    INode* inode;
    Matrix3 local;
    double amplification;  // of the best tick so far; infinite for none
  };
  std::vector<Pending> pending;
  for (INode* inode : nodes) {
    if (inode == nullptr || inode->GetTMController() != nullptr || inode->GetParentNode() == nullptr) continue;
    const Matrix3 parent = inode->GetParentTM(t);
    Matrix3 local;
    // Tick t's own local is never a candidate here: its amplification is
    // at least the parent's condition number, past kWellConditioned and
    // so past the bound a frame's must keep.
    if (!LocalUnderParent(inode->GetNodeTM(t), parent, local) || ConditionOf(parent) > kWellConditioned) {
      pending.push_back({inode, Matrix3(), std::numeric_limits<double>::infinity()});
    }
  }
  static_assert(kControllerlessAmplification < kWellConditioned);
  if (!pending.empty() && ip != nullptr) {
    const Interval range = ip->GetAnimRange();
    const std::int64_t step = std::max(GetTicksPerFrame(), 1);
    const std::int64_t first = range.Start();
    const std::int64_t frames = range.End() >= range.Start() ? (std::int64_t{range.End()} - first) / step + 1 : 0;
    const std::int64_t probes = std::min<std::int64_t>(frames, kControllerlessProbes);
    // Tick by tick, every node at each: the host then places each tick's
    // ancestors once for all the nodes below them.
    for (std::int64_t k = 0; k < probes; ++k) {
      const std::int64_t frame = probes > 1 ? k * (frames - 1) / (probes - 1) : 0;
      const auto probe = static_cast<TimeValue>(first + frame * step);
      if (probe == t) continue;
      for (Pending& p : pending) {
        Matrix3 local;
        double amplification = 0.0;
        if (LocalUnderParent(p.inode->GetNodeTM(probe), p.inode->GetParentTM(probe), local, &amplification) &&
            amplification <= kControllerlessAmplification && amplification < p.amplification) {
          p.local = local;
          p.amplification = amplification;
        }
      }
    }
  }
  std::unordered_map<INode*, Matrix3> locals;
  for (const Pending& p : pending) {
    const Matrix3 world = p.inode->GetNodeTM(t);
    const Matrix3 parent = p.inode->GetParentTM(t);
    // What tick t shows of the local is taken from t, so that the rounding
    // of the other tick stays out of it.
    locals.emplace(p.inode, std::isfinite(p.amplification) ? LocalCorrectedAt(world, parent, p.local)
                                                           : LeastSquaresLocal(world, parent));
  }
  return locals;
}

void CMaxDrn::SetNodeTransform(KT::CNode* node, INode* inode, TimeValue t) {
  if (node == nullptr || inode == nullptr) return;
  node->SetName(ToWide(inode->GetName() != nullptr ? inode->GetName() : ""));
  node->SetReceiveShadow(inode->RcvShadows() > 0);
  node->SetCastShadow(inode->CastShadows() > 0);
  node->SetActive(inode->IsHidden(0, FALSE) == 0);
  Control* tm = inode->GetTMController();
  if (tm == nullptr) {
    Matrix3 local;
    if (const auto found = controllerlessLocals.find(inode); t == 0 && found != controllerlessLocals.end()) {
      local = found->second;
    } else {
      local = PlacedLocal(inode->GetNodeTM(t), inode->GetParentTM(t));
    }
    node->SetBasis(DecomposeHostMatrix(local));
  } else {
    node->SetInherited(tm->GetInheritanceFlags());
    node->SetBasis(ControllerTransform(tm, KT::kIdentityTransform, t, ip));
  }
  node->SetModified();
  EnsureKeyframeControl(node);
}

namespace {

bool ZeroLinear(const Matrix3& m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (m.GetRow(i)[j] != 0.0f) return false;
  return true;
}

// Why a node's world matrix at rest is 0 in every element of its 3x3,
// where that zero keeps a child from being placed: kRounded, a product of
// scales none of which is 0 there that fell below the smallest float;
// kUnderFewBits, a node without a transform controller (whose local is not
// shown) under a parent already below about 1.1e-41 (KeepsFewBits), which
// may be either that or a local of 0; kNone, a scale of 0 (or a zero
// under a parent of regular size that a node without a controller made,
// which cannot be told from one).
enum class ZeroWorld { kNone, kRounded, kUnderFewBits };

// Finds ZeroWorld for nodes whose world at rest is zero. A zero world
// follows its parent's verdict when the parent's is zero too and the
// node takes it; a node whose controller's scale at rest holds a 0, or
// that leaves its parent's scale out, made its zero itself. Otherwise the
// node made it from a parent that is not zero: by rounding where it has a
// controller (its scale has no 0 there), and where it has none, as said
// above. Verdicts are kept, so each node is looked at once however deep
// the chain.
class ZeroWorlds {
 public:
  explicit ZeroWorlds(Interface* ip) : ip_(ip) {}

  ZeroWorld Of(INode* node) {
    std::vector<INode*> path;
    ZeroWorld verdict = ZeroWorld::kNone;
    for (INode* n = node; n != nullptr; n = n->GetParentNode()) {
      if (const auto known = known_.find(n); known != known_.end()) {
        verdict = known->second;
        break;
      }
      if (!ZeroLinear(n->GetNodeTM(0))) break;
      path.push_back(n);
      if (n->GetParentNode() == nullptr) break;
      Control* tm = n->GetTMController();
      if (tm != nullptr) {
        const KT::CVector3<float> scale = ControllerTransform(tm, KT::kIdentityTransform, 0, ip_).Scale;
        if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) break;
        if ((tm->GetInheritanceFlags() & KT::kInheritScaleBits) != 0) break;
      }
      const Matrix3 parentWorld = n->GetParentTM(0);
      if (ZeroLinear(parentWorld)) continue;
      if (tm != nullptr) {
        verdict = ZeroWorld::kRounded;
      } else if (KeepsFewBits(parentWorld)) {
        verdict = ZeroWorld::kUnderFewBits;
      }
      break;
    }
    for (INode* n : path) known_.emplace(n, verdict);
    return verdict;
  }

 private:
  Interface* ip_;
  std::unordered_map<INode*, ZeroWorld> known_;
};

}  // namespace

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

  // Each node goes under the node made from its host parent, the node the
  // host resolved the description's parent reference to: a name that
  // several nodes carry never sends a child under another of them.
  conversions.Clear();
  conversions.Add(sceneRoot, top.Get());

  controllerlessLocals = ControllerlessLocals(nodes, 0, ip);
  // Under a parent whose world at rest has fallen far below the normal
  // floats, too few bits are left to place a node to 1e-4: a node
  // without a transform controller, whose local is taken back from the
  // two worlds, and one that takes only part of the parent, whose other
  // parts are taken out of that world. Such a node may stand off the
  // host's place: said rather than left silent.
  // A parent whose world has fallen further, to 0, by rounding keeps no
  // bits at all: its children are named alike (see ZeroWorlds).
  ZeroWorlds zeroWorlds(ip);
  for (INode* inode : nodes) {
    if (inode == nullptr || inode->GetParentNode() == nullptr) continue;
    const Matrix3 parentWorld = inode->GetParentTM(0);
    const char* why = nullptr;
    if (KeepsFewBits(parentWorld)) {
      why = "is scaled below about 1.1e-41 in every element of its 3x3";
    } else if (ZeroLinear(parentWorld)) {
      switch (zeroWorlds.Of(inode->GetParentNode())) {
        case ZeroWorld::kRounded:
          why = "has rounded to 0 in every element of its 3x3, below the smallest float";
          break;
        case ZeroWorld::kUnderFewBits:
          why = "is 0 in every element of its 3x3 under a parent scaled below about 1.1e-41";
          break;
        case ZeroWorld::kNone:
          break;
      }
    }
    if (why == nullptr) continue;
    notices.push_back("node \"" + std::string(inode->GetName() != nullptr ? inode->GetName() : "") +
                      "\": its parent's world matrix at rest " + why +
                      ", too few bits to place it by; it may stand off the scene's place");
  }
  std::vector<bool> done(nodes.size(), false);
  for (bool converted = true; converted;) {
    converted = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (done[i] || nodes[i] == nullptr) continue;
      KT::CNode* parent = conversions.Converted(nodes[i]->GetParentNode());
      if (parent == nullptr) continue;
      KT::CPointer<KT::CNode> node;
      if (KT::Failed(KT::CNode::Create(node))) continue;
      SetNodeTransform(node.Get(), nodes[i], 0);
      node->SetCustomId(customId);
      // The node was just made: no list holds it, and the parent's list
      // (as long as the scene has helpers) is not searched for it.
      if (KT::Succeeded(parent->AddNewChild(node.Get()))) conversions.Add(nodes[i], node.Get());
      done[i] = true;
      converted = true;
    }
  }
}
