#include "exporter/plugin/world_bound_between_keys.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "controllers/core/keyframe_control.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/matrix3.h"
#include "objectmodel/matrix4.h"
#include "platform/inheritance_rule.h"
#include "scene/spatial.h"

namespace {

using KT::CKeyframeControl;
using KT::CQuaternion;
using KT::CRtsTransform;

double QuaternionSquaredLength(const CQuaternion& q) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  return x * x + y * y + z * z + w * w;
}

// Keys whose quaternions are this close to unit length slerp to quaternions
// of squared length at most 1 + kSlerpGrowth: the slerp of two unit
// quaternions is a unit quaternion, and the angle it computes from keys this
// close to unit differs from theirs too little to matter.
constexpr double kUnitSlack = 1e-4;
constexpr double kSlerpGrowth = 1e-3;

// The norm of the matrix a quaternion of squared length at most k2 forms
// (CQuaternion::ToMatrix3, whose diagonal is 1 - 2(..)): that matrix is
// (1 - k2) I plus k2 times a rotation, so its norm is at most
// |1 - k2| + k2, which is 1 up to unit length and 2 k2 - 1 beyond.
double QuaternionMatrixNorm(double k2) { return std::max(1.0, 2.0 * k2 - 1.0); }

// The squared length a quaternion slerped between keys of squared lengths
// up to `largest` can reach. Slerp weighs the two keys by w1, w2 in [0, 1]
// (sin((1 - t)a) / sin a and sin(ta) / sin a with a in [0, pi/2], or 1 - t
// and t), so a blend is at most twice the longer key. Keys of unit length
// stay within kSlerpGrowth of it, and equal ones (the linear branch) at
// it. A single key is not blended.
double BlendedSquaredLength(double largest, bool unit, bool several, bool differ) {
  if (!several || (unit && !differ)) return largest;
  if (unit) return 1.0 + kSlerpGrowth;
  return 4.0 * largest;
}

struct LocalPartsRange {
  double scale = 0.0;  // largest |Scale[i]|
  double sign = 0.0;   // largest |Sign|
  double stretch = 0.0;
  double rotate = 0.0;
  bool stretchUnit = true;
  bool rotateUnit = true;
  // Whether there are several keys and their quaternions differ.
  bool several = false;
  bool stretchDiffer = false;
  bool rotateDiffer = false;
  double translate = 0.0;  // largest length
  const CRtsTransform* first = nullptr;

  void Take(const CRtsTransform& v) {
    several = first != nullptr;
    if (first == nullptr) first = &v;
    for (int i = 0; i < 3; ++i) scale = std::max(scale, std::fabs(static_cast<double>(v.Scale[i])));
    sign = std::max(sign, std::fabs(static_cast<double>(v.Sign)));
    const double s2 = QuaternionSquaredLength(v.Stretch);
    const double r2 = QuaternionSquaredLength(v.Rotate);
    stretch = std::max(stretch, s2);
    rotate = std::max(rotate, r2);
    stretchUnit = stretchUnit && std::fabs(s2 - 1.0) <= kUnitSlack;
    rotateUnit = rotateUnit && std::fabs(r2 - 1.0) <= kUnitSlack;
    stretchDiffer = stretchDiffer || !(v.Stretch == first->Stretch);
    rotateDiffer = rotateDiffer || !(v.Rotate == first->Rotate);
    const double x = v.Translate.x, y = v.Translate.y, z = v.Translate.z;
    translate = std::max(translate, std::sqrt(x * x + y * y + z * z));
  }

  // The norms of the local matrices: U^T diag(Sign Scale) U (U the
  // stretch's matrix, the sign and scale blended linearly), the rotation,
  // and the translation.
  WorldNorms Norms() const {
    WorldNorms n;
    const double u = QuaternionMatrixNorm(BlendedSquaredLength(stretch, stretchUnit, several, stretchDiffer));
    n.s = u * u * scale * sign;
    n.r = QuaternionMatrixNorm(BlendedSquaredLength(rotate, rotateUnit, several, rotateDiffer));
    n.m = n.s * n.r;
    n.t = translate;
    return n;
  }
};

// The local norms of one transform standing alone.
WorldNorms TransformNorms(const CRtsTransform& value) {
  LocalPartsRange range;
  range.Take(value);
  return range.Norms();
}

// An upper bound on the operator norm of a 3x3 block: the smaller of the
// Frobenius norm and sqrt(|A|_1 |A|_inf).
template <typename Matrix>
double BlockNormBound(const Matrix& a) {
  double frobenius = 0.0;
  double rows = 0.0;
  double columns[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < 3; ++i) {
    double row = 0.0;
    for (int j = 0; j < 3; ++j) {
      const double v = std::fabs(static_cast<double>(a.m[i][j]));
      frobenius += v * v;
      row += v;
      columns[j] += v;
    }
    rows = std::max(rows, row);
  }
  const double cols = std::max({columns[0], columns[1], columns[2]});
  return std::min(std::sqrt(frobenius), std::sqrt(rows * cols));
}

bool WithinWorldBoundLimit(const WorldNorms& n) {
  return n.s < kWorldBoundLimit && n.r < kWorldBoundLimit && n.m < kWorldBoundLimit && n.t < kWorldBoundLimit;
}

}  // namespace

WorldNorms LocalNorms(const CKeyframeControl& control, std::size_t first, std::size_t last) {
  const auto& keys = control.GetRtsKeys();
  LocalPartsRange range;
  for (std::size_t i = first; i <= last && i < keys.size(); ++i) range.Take(keys[i].Value);
  return range.Norms();
}

WorldNorms ComposeNorms(const WorldNorms& local, const WorldNorms& parent, KT::u32 inherited) {
  const bool translationOff = (inherited & KT::kInheritTranslationBits) != 0;
  const bool rotationOff = (inherited & KT::kInheritRotationBits) != 0;
  const bool scaleOff = (inherited & KT::kInheritScaleBits) != 0;
  WorldNorms n;
  // The child's offset goes through the parent's full 3x3 under every flag;
  // the parent's own offset is added unless translation is off.
  n.t = local.t * parent.m + (inherited != 0 && translationOff ? 0.0 : parent.t);
  double linear = parent.m;
  if (inherited != 0) {
    linear = rotationOff && scaleOff ? 1.0 : rotationOff ? parent.s : scaleOff ? parent.r : parent.m;
  }
  n.m = local.m * linear;
  n.s = inherited != 0 && scaleOff ? local.s : local.s * parent.s;
  n.r = inherited != 0 && rotationOff ? local.r : local.r * parent.r;
  if (parent.m >= 1.0) {
    // A parent matrix that is exactly the identity leaves the child's
    // quantities as its local transform formed them.
    n.s = std::max(n.s, local.s);
    n.r = std::max(n.r, local.r);
    n.m = std::max(n.m, local.m);
    n.t = std::max(n.t, local.t);
  }
  return n;
}

// Each element of the chains is walked once, in one walk of the kind that
// stops at an element met before: a spatial whose chain runs into a tail
// walked for another takes what that tail gives it from the elements met
// there. What the tail gives depends on the holder only through the
// controllers bound to it: an unbound one drives every holder (its count
// is kept at each element for the tail from there on), one bound to another
// object none. Up to its first shared element a chain is its spatial's
// alone and is read as it is walked. Past it each element is bound to one
// object, so the controllers bound to a spatial there are listed once in
// all; one of them drives it when it lies on its chain, read off one walk
// of the elements from the chains' ends back to their heads (an element
// lies on the chain from a head when the head lies under it in that walk).
// Chains that share nothing keep no list and make no such walk.
std::vector<ChainDrive> ChainDrives(const std::vector<KT::CSpatial*>& spatials) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Element {
    KT::CDorun* element;
    std::size_t next;         // kNone: the chain's end (or where a spent work budget ended the walk)
    int unboundFromHere = 0;  // the unbound transform controllers from this element on
    std::size_t enter = 0;    // the walk from the ends: when it came to the element
    std::size_t leave = 0;    // and the last time it came to one under it
  };
  // What drives a spatial from the controllers bound to it: their number,
  // whether one is something else than an active keyframe controller, the
  // keyframe controller.
  struct Bound {
    int count = 0;
    bool other = false;
    const CKeyframeControl* keyed = nullptr;
    void Take(const KT::CRTSControl& control) {
      ++count;
      if (&control.GetClassRecord() == &CKeyframeControl::StaticClassRecord() && control.IsActive()) {
        keyed = static_cast<const CKeyframeControl*>(&control);
      } else {
        other = true;
      }
    }
  };
  std::vector<Element> elements;
  // The shared elements met, by where they are in `elements`.
  std::unordered_map<const KT::CDorun*, std::size_t> shared;
  // The transform controllers bound to an object, met past a shared element.
  std::unordered_map<const KT::CDorun*, std::vector<std::size_t>> boundPast;
  std::vector<std::size_t> heads(spatials.size(), kNone);
  std::vector<Bound> own(spatials.size());
  {
    const KT::CChainWalk::Pass pass(KT::WalkVisitKind::kChainEdit);
    for (std::size_t i = 0; i < spatials.size(); ++i) {
      KT::CDorun* head = spatials[i]->GetFirstControl();
      if (head == nullptr) continue;
      if (const auto met = shared.find(head); met != shared.end()) {
        heads[i] = met->second;
        continue;
      }
      const std::size_t first = elements.size();
      bool past = false;
      KT::CChainWalk::Each(KT::WalkVisitKind::kChainEdit, head, [&](KT::CDorun* e) {
        if (e->IsSharedInChains()) {
          past = true;
          shared.emplace(e, elements.size());
        }
        const auto* control = KT::DynamicCast<KT::CRTSControl>(e);
        if (control != nullptr && control->GetObject() != nullptr) {
          if (past) {
            boundPast[control->GetObject()].push_back(elements.size());
          } else if (control->GetObject() == spatials[i]) {
            own[i].Take(*control);
          }
        }
        elements.push_back({e, elements.size() + 1});
        return KT::kOk;
      });
      if (elements.size() == first) continue;
      heads[i] = first;
      // The last element leads to the element the walk stopped at (met
      // before), or to none.
      Element& last = elements.back();
      const auto stop = shared.find(last.element->GetChainNext());
      last.next = stop != shared.end() ? stop->second : kNone;
      // The tail behind each element is counted already: walked earlier,
      // or later in this chain.
      for (std::size_t k = elements.size(); k-- > first;) {
        Element& e = elements[k];
        const auto* control = KT::DynamicCast<KT::CRTSControl>(e.element);
        e.unboundFromHere = (control != nullptr && control->GetObject() == nullptr ? 1 : 0) +
                            (e.next != kNone ? elements[e.next].unboundFromHere : 0);
      }
    }
  }
  if (!boundPast.empty()) {
    // The walk from the chains' ends back to their heads: the elements
    // that lead to an element lie under it.
    std::vector<std::size_t> under(elements.size() + 1, 0);
    for (const Element& e : elements) {
      if (e.next != kNone) ++under[e.next + 1];
    }
    for (std::size_t k = 0; k < elements.size(); ++k) under[k + 1] += under[k];
    std::vector<std::size_t> leadIn(elements.size());
    {
      std::vector<std::size_t> fill(under.begin(), under.end() - 1);
      for (std::size_t k = 0; k < elements.size(); ++k) {
        if (elements[k].next != kNone) leadIn[fill[elements[k].next]++] = k;
      }
    }
    std::size_t clock = 0;
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // an element, and the next of its lead-ins to go to
    for (std::size_t end = 0; end < elements.size(); ++end) {
      if (elements[end].next != kNone) continue;
      elements[end].enter = clock++;
      stack.push_back({end, under[end]});
      while (!stack.empty()) {
        auto& [k, next] = stack.back();
        if (next == under[k + 1]) {
          elements[k].leave = clock - 1;
          stack.pop_back();
          continue;
        }
        const std::size_t in = leadIn[next++];
        elements[in].enter = clock++;
        stack.push_back({in, under[in]});
      }
    }
  }

  std::vector<ChainDrive> drives(spatials.size());
  for (std::size_t i = 0; i < spatials.size(); ++i) {
    if (heads[i] == kNone) continue;
    const Element& head = elements[heads[i]];
    Bound bound = own[i];
    const auto listed = boundPast.find(spatials[i]);
    if (listed != boundPast.end()) {
      for (const std::size_t k : listed->second) {
        const Element& e = elements[k];
        if (head.enter >= e.enter && head.enter <= e.leave) bound.Take(*static_cast<const KT::CRTSControl*>(e.element));
      }
    }
    ChainDrive& drive = drives[i];
    drive.count = head.unboundFromHere + bound.count;
    // An unbound one is never the keyframe controller bound to it.
    if (drive.count == 1 && !bound.other && head.unboundFromHere == 0) drive.keyed = bound.keyed;
  }
  return drives;
}

WorldBoundBetweenKeys::WorldBoundBetweenKeys(const std::vector<KT::CSpatial*>& spatials) {
  std::unordered_map<const KT::CSpatial*, std::size_t> index;
  index.reserve(spatials.size());
  for (const KT::CSpatial* s : spatials) index.emplace(s, index.size());
  // Parents first: by the number of ancestors in the tree, else in list order.
  // A parent listed before its child lends its own depth (one visit a node,
  // whatever the length of a chain); one listed after it (only a loop of
  // parents does that) leaves the child at depth 0, so it is not placed
  // before the child and the child falls back to its observed values.
  std::vector<std::size_t> depth(spatials.size(), 0);
  for (std::size_t i = 0; i < spatials.size(); ++i) {
    const KT::CSpatial* parent = spatials[i]->GetParent();
    const auto found = parent != nullptr ? index.find(parent) : index.end();
    if (found != index.end() && found->second < i) depth[i] = depth[found->second] + 1;
  }
  std::vector<std::size_t> order(spatials.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&depth](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });
  std::vector<int> position(spatials.size(), -1);
  const std::vector<ChainDrive> drives = ChainDrives(spatials);
  nodes_.reserve(spatials.size());
  for (const std::size_t i : order) {
    const KT::CSpatial& spatial = *spatials[i];
    Node node;
    node.spatial = &spatial;
    node.inherited = spatial.GetInherited();
    const KT::CSpatial* parent = spatial.GetParent();
    const auto found = parent != nullptr ? index.find(parent) : index.end();
    if (found != index.end()) node.parent = position[found->second];
    // A parent outside the tree, or not placed before its child (a loop of
    // parents): nothing here bounds it.
    const bool parentOutside = parent != nullptr && node.parent < 0;
    const bool parentStill = node.parent < 0 || nodes_[static_cast<std::size_t>(node.parent)].still;

    const int count = drives[i].count;
    const CKeyframeControl* control = drives[i].keyed;
    if (count == 0) {
      // Nothing writes its world quantities: they stay what they are.
      node.drive = Drive::kHeld;
      node.still = true;
    } else if (control == nullptr || parentOutside) {
      node.drive = Drive::kOther;
    } else if (control->GetRtsKeys().empty()) {
      const KT::u32 mode = control->GetSlaveMode();
      if (mode == KT::CRTSControl::SM_DEFAULT_BASIS || mode == KT::CRTSControl::SM_IDENTITY_LOCAL) {
        node.drive = Drive::kConstantLocal;
        node.local = TransformNorms(mode == KT::CRTSControl::SM_DEFAULT_BASIS ? spatial.GetBasis()
                                                                              : KT::kIdentityTransform);
        node.still = parentStill;
      } else {
        node.drive = Drive::kOther;
      }
    } else {
      node.drive = Drive::kKeyed;
      node.control = control;
      const auto& keys = control->GetRtsKeys();
      bool ascending = true;
      bool constant = true;
      for (std::size_t k = 1; k < keys.size(); ++k) {
        ascending = ascending && keys[k - 1].Time < keys[k].Time;
        constant = constant && keys[k].Value == keys[0].Value;
      }
      // The global time is the local time only without repeats at
      // frequency 1; otherwise any blend of the track can stand at any time.
      node.wholeTrack = !ascending || control->GetRepeat() != KT::CControl::RT_CLAMP ||
                        control->GetFrequency() != 1.0f;
      if (node.wholeTrack) node.local = LocalNorms(*control, 0, keys.size() - 1);
      node.still = constant && parentStill;
    }
    position[i] = static_cast<int>(nodes_.size());
    nodes_.push_back(node);
  }
}

const KT::CSpatial* WorldBoundBetweenKeys::Observe() {
  const KT::CSpatial* reached = nullptr;
  for (Node& node : nodes_) {
    const KT::CMatrix4& world = node.spatial->GetWorldMatrix();
    const double x = world.m[3][0], y = world.m[3][1], z = world.m[3][2];
    const WorldNorms now{BlockNormBound(node.spatial->GetWorldScale()), BlockNormBound(node.spatial->GetWorldRotate()),
                         BlockNormBound(world), std::sqrt(x * x + y * y + z * z)};
    if (reached == nullptr && !WithinWorldBoundLimit(now)) reached = node.spatial;
    WorldNorms& seen = node.observed;
    seen.s = std::max(seen.s, now.s);
    seen.r = std::max(seen.r, now.r);
    seen.m = std::max(seen.m, now.m);
    seen.t = std::max(seen.t, now.t);
  }
  return reached;
}

UnboundedWorld WorldBoundBetweenKeys::FindUnbounded(const std::vector<KT::i32>& evaluatedTimes) const {
  std::vector<KT::i32> breaks(evaluatedTimes);
  for (const Node& node : nodes_) {
    if (node.still || node.drive != Drive::kKeyed || node.wholeTrack) continue;
    for (const auto& key : node.control->GetRtsKeys()) breaks.push_back(key.Time);
  }
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  if (breaks.empty()) breaks.push_back(0);

  std::vector<WorldNorms> bounds(nodes_.size());
  const std::size_t intervals = breaks.size() > 1 ? breaks.size() - 1 : 1;
  for (std::size_t i = 0; i < intervals; ++i) {
    const KT::i32 from = breaks[i];
    const KT::i32 to = breaks[std::min(i + 1, breaks.size() - 1)];
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      const Node& node = nodes_[n];
      WorldNorms& bound = bounds[n];
      if (node.still || node.drive == Drive::kHeld || node.drive == Drive::kOther) {
        // What it showed is all there is to bound it by; a node that stands
        // still still blends its equal keys between them, which moves a
        // turned node's last bits, so it keeps the same margin below the
        // end of the float range as a moving one.
        bound = node.observed;
        if (!WithinWorldBoundLimit(bound)) return {node.spatial, from, to};
        continue;
      }
      WorldNorms local = node.local;
      if (node.drive == Drive::kKeyed && !node.wholeTrack) {
        // The keys around the local times the interval maps to: from the
        // last at or before its start to the first at or after its end.
        const auto& keys = node.control->GetRtsKeys();
        KT::i32 cycles = 0;
        const KT::i32 end = node.control->GetEndTime();
        const KT::i32 a = node.control->MapTime(from, end, cycles);
        const KT::i32 b = node.control->MapTime(to, end, cycles);
        const auto byTime = [](const CKeyframeControl::CRtsKey& key, KT::i32 t) { return key.Time < t; };
        std::size_t first = static_cast<std::size_t>(
            std::lower_bound(keys.begin(), keys.end(), std::min(a, b), byTime) - keys.begin());
        if (first == keys.size() || keys[first].Time > std::min(a, b)) first = first > 0 ? first - 1 : 0;
        std::size_t last = static_cast<std::size_t>(
            std::lower_bound(keys.begin(), keys.end(), std::max(a, b), byTime) - keys.begin());
        if (last == keys.size()) last = keys.size() - 1;
        local = LocalNorms(*node.control, first, last);
      }
      if (!WithinWorldBoundLimit(local)) return {node.spatial, from, to};
      bound = node.parent < 0 ? local : ComposeNorms(local, bounds[static_cast<std::size_t>(node.parent)], node.inherited);
      if (!WithinWorldBoundLimit(bound)) return {node.spatial, from, to};
    }
  }
  return {};
}
