// The passes that run over the converted scene after the build steps: the
// removal of animation a content type must not carry, the clean-up of meshes
// hanging under rig bones, and the profile corrections of the bind pose and
// of the keys.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "controllers/core/data_clip_control.h"
#include "controllers/core/keyframe_control.h"
#include "controllers/core/rts_control.h"
#include "controllers/core/uvw_map_control.h"
#include "exporter/convert/key_sampling.h"
#include "exporter/plugin/conversion_helpers.h"
#include "exporter/plugin/max_drn.h"
#include "objectmodel/collectors.h"
#include "objectmodel/time_helpers.h"
#include "render/materials/material_attribute_control.h"
#include "scene/tri_mesh.h"

namespace {

// Takes every collected controller out of the chain of the object it is
// bound to. A controller held by a container is not in a chain: the object
// refuses it and it stays.
template <typename T>
void RemoveFromObjects(const std::vector<KT::CPointer<T>>& controls) {
  for (const KT::CPointer<T>& control : controls)
    if (KT::CDorun* object = control->GetObject()) object->RemoveControl(control.Get());
}

// Every T under the root, from the objects gathered beforehand when they
// were gathered under that root.
template <typename T>
std::vector<KT::CPointer<T>> CollectUnder(KT::CBase* root, bool includeDerived,
                                          const KT::CCollectedObjects* collected = nullptr) {
  std::vector<KT::CPointer<T>> out;
  KT::CollectPointers(out, root, includeDerived, collected);
  return out;
}

// Takes the collected controllers out of their chains (RemoveFromObjects);
// the gathered objects no longer describe the tree once any was found.
template <typename T>
void RemoveFromObjects(const std::vector<KT::CPointer<T>>& controls, KT::CCollectedObjects* collected) {
  if (controls.empty()) return;
  if (collected != nullptr) collected->Forget();
  RemoveFromObjects(controls);
}

// The node's first keyframe controller (exact class) in its chain, or null.
KT::CKeyframeControl* FirstKeyframeControl(const KT::CNode& node) {
  KT::CDorun* first = node.GetFirstControl();
  if (first == nullptr) return nullptr;
  return KT::DynamicCast<KT::CKeyframeControl>(
      first->Find(nullptr, &KT::CKeyframeControl::StaticClassRecord(), false, false));
}

// The smallest scale factor the affine decomposition keeps (a smaller one,
// the float epsilon, it stores as 0), and how far, relative to a row's
// length, a split may compose away from the row it was taken from.
constexpr float kSmallestKeptFactor = 1.1920929e-7f;
constexpr float kSplitTolerance = 1e-4f;
// How far, relative to the world's precision, a pose placed under its
// parent may land from the world matrix it was taken from before the
// node's own axes are tried in their place: well above the rounding of
// an ordinary chain, well below a placement anyone would see.
constexpr float kWorldTolerance = 1e-5f;
// How far the node's own offset, placed under its parent, may land from
// the world's translation and still be taken: the rounding of the few
// float products that placed the node and its parent (16 float epsilons),
// not a displacement, so that an offset the profile's correction of a
// parent has moved is taken back through the parent.
constexpr float kOwnOffsetSlack = 16.0f * 1.1920929e-7f;

// How far the 3x3 that `pose` composes to strays from `matrix`'s: the
// largest difference in a row, relative to that row's largest element (no
// less than kSmallestKeptFactor, below which the decomposition stores 0).
float RowStray(const KT::CRtsTransform& pose, const KT::CMatrix4& matrix) {
  const KT::CMatrix4 composed = pose.ToMatrix();
  float worst = 0.0f;
  for (int i = 0; i < 3; ++i) {
    float length = kSmallestKeptFactor;
    float stray = 0.0f;
    for (int j = 0; j < 3; ++j) {
      length = std::max(length, std::fabs(matrix.m[i][j]));
      stray = std::max(stray, std::fabs(composed.m[i][j] - matrix.m[i][j]));
    }
    worst = std::max(worst, stray / length);
  }
  return worst;
}

// How far a pose placed under the node's parent, as the file's reader
// places it, lands from `world`, relative to the world's precision there:
// `linear` the largest difference in a row of the 3x3 relative to the
// row's largest element; `translation` the largest difference in the
// translation relative to the largest element of the world's translation
// or of the parent's that the node takes (no less than 1). Infinite where
// the placement is not finite.
struct Landing {
  float linear = 0.0f;
  float translation = 0.0f;
};

Landing WorldStray(const KT::CRtsTransform& pose, const KT::CNode& node, const KT::CMatrix4& world) {
  KT::CMatrix3 scale;
  KT::CMatrix3 rotate;
  KT::CMatrix4 composed;
  KT::ComposeLocal(pose, node, scale, rotate, composed);
  // The parent's position goes into the node's only when the node takes
  // it (its translation bits clear); only then does its size set the
  // rounding of the node's.
  const KT::CSpatial* parent = (node.GetInherited() & KT::kInheritTranslationBits) == 0 ? node.GetParent() : nullptr;
  Landing landing;
  for (int i = 0; i < 4; ++i) {
    float length = i < 3 ? kSmallestKeptFactor : 1.0f;
    float stray = 0.0f;
    for (int j = 0; j < 3; ++j) {
      length = std::max(length, std::fabs(world.m[i][j]));
      if (i == 3 && parent != nullptr) length = std::max(length, std::fabs(parent->GetWorldMatrix().m[3][j]));
      const float d = std::fabs(composed.m[i][j] - world.m[i][j]);
      stray = std::isfinite(d) ? std::max(stray, d) : std::numeric_limits<float>::infinity();
    }
    float& worst = i < 3 ? landing.linear : landing.translation;
    worst = std::max(worst, stray / length);
  }
  return landing;
}

// The node's own local transform as its controller gives it, corrected as
// the world matrix is. `asGiven` tells whether the profile left it as the
// controller gave it (a correction splits the corrected matrix anew, with
// the rounding of any split).
KT::CRtsTransform OwnPose(const CMaxDrn& context, const KT::CNode& node, bool* asGiven = nullptr) {
  KT::CRtsTransform own = node.GetLocal();
  const KT::CMatrix4 ownMatrix = own.ToMatrix();
  KT::CMatrix4 corrected = ownMatrix;
  context.ApplyProfileMatrix(corrected, node.GetName());
  const bool kept = KT::MatrixEquals(corrected, ownMatrix);
  if (!kept) own = KT::CRtsTransform::FromMatrix(corrected);
  if (asGiven != nullptr) *asGiven = kept;
  return own;
}

// The node's own transform split as the decomposition splits a matrix
// (sign, scale, stretch and rotation), for a node whose axes are taken
// from its own transform rather than from its world matrix. A flat
// transform as its controller gives it (a factor of exactly 0, the factors
// along the node's own axes, sign 1) is kept as the controller splits it:
// the decomposition of a flat matrix keeps no mirror and may take any of
// several turns, while the host composes a child that takes only this
// node's scale or only its rotation with the controller's parts. Where
// those factors are all negative or 0 (a mirror, as the host holds one),
// the mirror goes into the sign and the factors turn positive, as in the
// keys the decomposition splits beside it: the scale part is the same.
bool FlatAsGiven(const KT::CRtsTransform& own, bool asGiven) {
  return asGiven && (own.Scale.x == 0.0f || own.Scale.y == 0.0f || own.Scale.z == 0.0f) && own.Sign == 1.0f &&
         own.Stretch == KT::CQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
}

KT::CRtsTransform OwnSplit(const KT::CRtsTransform& own, bool asGiven) {
  if (!FlatAsGiven(own, asGiven)) return KT::CRtsTransform::FromMatrix(own.ToMatrix());
  const KT::CVector3<float>& s = own.Scale;
  const bool mirror = (s.x < 0.0f || s.y < 0.0f || s.z < 0.0f) && s.x <= 0.0f && s.y <= 0.0f && s.z <= 0.0f;
  if (!mirror) return own;
  KT::CRtsTransform split = own;
  split.Sign = -1.0f;
  split.Scale = {-s.x + 0.0f, -s.y + 0.0f, -s.z + 0.0f};
  return split;
}

// `own` re-expressed under the node's parent as the profile corrected it.
// The host composes the node's own transform with its parent as the
// parent stands (P); the file's parent stands corrected by its record (R x
// P), so the same placement under it is own x inverse(R). That holds for
// the offset whatever the node's flags (it always goes through the
// parent's full 3x3, which the record turns), and for the axes of a node
// that takes the parent's whole rotation (one that leaves out some of the
// parent's turn does not see that turn whole): `axes` asks for the axes
// too, and gives `own` itself for any other node. `own` itself where the
// parent has no record, or one that does not invert.
KT::CRtsTransform OwnUnderCorrectedParent(const CMaxDrn& context, const KT::CNode& node, const KT::CRtsTransform& own,
                                          bool axes) {
  if (axes && (node.GetInherited() & KT::kInheritRotationBits) != 0) return own;
  const KT::CSpatial* parent = node.GetParent();
  const ProfileRecord* record = parent != nullptr ? FindProfileRecord(context.profile, parent->GetName()) : nullptr;
  if (record == nullptr) return own;
  KT::CMatrix4 inverse;
  if (!KT::MatrixInverse(inverse, nullptr, record->Matrix)) return own;
  KT::CMatrix4 under;
  KT::MatrixMultiply(under, own.ToMatrix(), inverse);
  return KT::CRtsTransform::FromMatrix(under);
}

// Whether the profile corrects a spatial or any of its ancestors: then the
// parent a node is placed under has been moved by a correction, and the
// node's own offset, though it may land within the rounding of a far
// position, is not the one that keeps its world. Answers are kept, so a
// pass asks once per spatial whatever the depth.
class ProfiledChains {
 public:
  explicit ProfiledChains(const CMaxDrn& context) : context_(context) {}

  bool Touched(const KT::CSpatial* spatial) {
    std::vector<const KT::CSpatial*> path;
    bool touched = false;
    for (const KT::CSpatial* s = spatial; s != nullptr; s = s->GetParent()) {
      if (const auto known = touched_.find(s); known != touched_.end()) {
        touched = known->second;
        break;
      }
      path.push_back(s);
    }
    // From the topmost unknown spatial down: corrected when it has a
    // record or its parent's chain is corrected.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      touched = touched || FindProfileRecord(context_.profile, (*it)->GetName()) != nullptr;
      touched_.emplace(*it, touched);
    }
    return touched;
  }

 private:
  const CMaxDrn& context_;
  std::unordered_map<const KT::CSpatial*, bool> touched_;
};

// The node's pose as it stands in the scene, corrected by the profile and
// expressed in its parent's space under its inherit mask. Where the parent
// is scaled to zero (on some axis) at this time, the world matrix no
// longer tells the node's own offset (or axes): that part is the node's
// own local transform as its controller gives it, corrected as the world
// matrix is, not one that the flattened world matrix would make up. Where
// the decomposition of the parent-space matrix does not compose back to it
// (a turned node whose scale factors lie further apart than float
// precision: its float split leaks the largest factor into the other
// rows), the node's own transform, when it composes back closer, gives the
// scale, stretch and rotation. And where the pose so found, placed under
// the parent, lands further from the world matrix than the world's own
// precision (a parent whose factors lie far apart: taking it out of the
// world matrix multiplies the world's rounding by the parent's condition
// number, and turns a rounding of the parent's position into an offset
// its later scale carries away), the node's own transform is the pose
// when it lands closer.
KT::CRtsTransform CorrectedPose(const CMaxDrn& context, const KT::CNode& node, ProfiledChains& chains) {
  KT::CMatrix4 world = node.GetWorldMatrix();
  context.ApplyProfileMatrix(world, node.GetName());
  KT::CMatrix4 inParent = world;
  const KT::u32 lost = KT::RemoveParent(inParent, node.GetParent(), node.GetInherited());
  KT::CRtsTransform pose = KT::CRtsTransform::FromMatrix(inParent);
  bool asGiven = false;
  const KT::CRtsTransform own = OwnPose(context, node, &asGiven);
  // What the world matrix no longer tells comes from the node's own
  // transform, placed under the parent as the file holds it.
  const KT::CRtsTransform ownUnder =
      lost != KT::kParentRemoved ? OwnUnderCorrectedParent(context, node, own, true) : own;
  const bool underAsGiven = asGiven && ownUnder == own;
  // Whether the axes are still those split from the parent-space matrix.
  bool axesTakenBack = (lost & KT::kLocalLinearLost) == 0;
  if (!axesTakenBack) {
    // Split as the world's are where that split composes back to the
    // node's own matrix (a mirrored node then keeps one form beside the
    // keys taken back around this one), else as the controller gives them.
    const KT::CMatrix4 ownMatrix = ownUnder.ToMatrix();
    const KT::CRtsTransform ownSplit = OwnSplit(ownUnder, underAsGiven);
    const KT::CRtsTransform& axes = RowStray(ownSplit, ownMatrix) <= kSplitTolerance ? ownSplit : ownUnder;
    pose.Scale = axes.Scale;
    pose.Stretch = axes.Stretch;
    pose.Rotate = axes.Rotate;
    pose.Sign = axes.Sign;
    // A node that takes the parent's scale part without its turn takes,
    // in the file, the scale part of the corrected parent. A record that
    // mirrors the parent (or one of its ancestors) puts that mirror into
    // the sign of the parent's split, so the scale part the node takes
    // there is the host's negated; the host's negated again is the node's
    // own sign negated. Taken only where that lands on the world matrix
    // within its precision and the node's own sign does not: the file's
    // scale part is then exactly the host's negated, so the node's scale
    // part, which its children may take, is the host's too, and the turn
    // they may take stays the node's own. A sign that merely lands closer
    // would carry a scale part the host does not hold down to them.
    const KT::u32 inherited = node.GetInherited();
    if ((inherited & KT::kInheritRotationBits) != 0 && (inherited & KT::kInheritScaleBits) == 0) {
      KT::CRtsTransform mirrored = pose;
      mirrored.Sign = -pose.Sign;
      if (WorldStray(pose, node, world).linear > kWorldTolerance &&
          WorldStray(mirrored, node, world).linear <= kWorldTolerance)
        pose.Sign = mirrored.Sign;
    }
  } else if (const float stray = RowStray(pose, inParent); stray > kSplitTolerance && RowStray(own, inParent) < stray) {
    const KT::CVector3<float> translation = pose.Translate;
    pose = own;
    pose.Translate = translation;
    axesTakenBack = false;
  } else if (FlatAsGiven(own, asGiven)) {
    // A flat node under a parent that gives its axes back: its parts split
    // as the host splits them (OwnSplit), where they compose to the same
    // matrix.
    if (const KT::CRtsTransform split = OwnSplit(own, asGiven); RowStray(split, inParent) <= kSplitTolerance) {
      pose.Scale = split.Scale;
      pose.Stretch = split.Stretch;
      pose.Rotate = split.Rotate;
      pose.Sign = split.Sign;
    }
  }
  if ((lost & KT::kLocalTranslationLost) != 0) pose.Translate = OwnUnderCorrectedParent(context, node, own, false).Translate;

  // Placed under the parent: the offset is the node's own where it lands
  // closer than the one taken back, or, as the controller gave it under a
  // parent the profile has not moved (nor any ancestor), within the
  // rounding of placing it (the offset taken back holds the parent's
  // rounding divided by the parent's factors: within precision here, it
  // would be carried away by a later scale of the parent). The axes are
  // the node's own only where those taken back land further than the
  // world's precision and the node's own land closer; they are then split
  // from the node's own matrix as the world's are split, so that a
  // mirrored node keeps one form from key to key (a key holding the
  // mirror in its sign beside one holding it in its factors would blend
  // the node through a scale of 0). Axes already the node's own (above)
  // stay as they are, and a node the profile corrects keeps the axes
  // taken back: its own are then a split of the corrected matrix too,
  // which may pick another of two equal splits from key to key. (+ 0
  // stores a zero offset as 0, never -0.)
  const Landing taken = WorldStray(pose, node, world);
  const Landing owned = WorldStray(own, node, world);
  const bool chainAsGiven = asGiven && !chains.Touched(node.GetParent());
  const KT::CVector3<float> translation =
      (chainAsGiven && owned.translation <= kOwnOffsetSlack) || owned.translation < taken.translation
          ? KT::CVector3<float>{own.Translate.x + 0.0f, own.Translate.y + 0.0f, own.Translate.z + 0.0f}
          : pose.Translate;
  if (asGiven && axesTakenBack && taken.linear > kWorldTolerance) {
    const KT::CRtsTransform ownSplit = OwnSplit(own, asGiven);
    if (WorldStray(ownSplit, node, world).linear < taken.linear) pose = ownSplit;
  }
  pose.Translate = translation;
  return pose;
}

// `pose` with its stretch axes in the form of the key before, where the
// two differ and that form composes to the same matrix: a node scaled
// unevenly (a profile's correction turns its factors onto axes of their
// own) may split into two forms of equal weight, picked from key to key as
// rounding falls, and the reader, blending keys by their parts, would pass
// it through a pose neither key holds. The scale and rotation parts, which
// a child may take one without the other, are the same in every form.
KT::CRtsTransform KeptForm(const KT::CRtsTransform& pose, const KT::CRtsTransform& before) {
  const KT::CRtsTransform kept = KT::NearestForm(pose, before);
  if (kept == pose) return pose;
  return RowStray(kept, pose.ToMatrix()) <= kWorldTolerance ? kept : pose;
}

// The index of the track's key at time t, if it has one.
std::optional<KT::u32> KeyIndexAt(const KT::CKeyframeControl& control, KT::i32 t) {
  const auto& keys = control.GetRtsKeys();
  const auto it = std::lower_bound(keys.begin(), keys.end(), t,
                                   [](const KT::CKeyframeControl::CRtsKey& key, KT::i32 time) { return key.Time < time; });
  if (it == keys.end() || it->Time != t) return std::nullopt;
  return static_cast<KT::u32>(it - keys.begin());
}

std::optional<KT::CKeyframeControl::CRtsKey> KeyAt(const KT::CKeyframeControl& control, KT::i32 t) {
  const auto index = KeyIndexAt(control, t);
  if (!index) return std::nullopt;
  return control.GetRtsKeys()[*index];
}

void EvaluateScene(KT::CNode& root, KT::i32 time) { root.UpdateScene(time, 0, 0.0f, true, nullptr, false); }

}  // namespace

void CMaxDrn::ResetUvwClipControls(KT::CCollectedObjects* collected) {
  if (!root) return;
  {
    const auto clipControls = CollectUnder<KT::CUvwMapClipControl>(root.Get(), true, collected);
    if (!clipControls.empty() && collected != nullptr) collected->Forget();
    for (const auto& control : clipControls) {
      KT::CDorun* object = control->GetObject();
      if (object == nullptr || KT::Failed(object->RemoveControl(control.Get()))) continue;
      KT::CPointer<KT::CUvwMapClipControl> empty(new (std::nothrow) KT::CUvwMapClipControl());
      if (empty) object->AddControl(empty.Get());
    }
  }
  // The old clip controllers are gone by now, and with them their children.
  RemoveFromObjects(CollectUnder<KT::CUvwMapControl>(root.Get(), true, collected), collected);
}

void CMaxDrn::RemoveMaterialAnimation(KT::CCollectedObjects* collected) {
  if (!root) return;
  // The clip controllers go first: the attribute controllers they held go
  // with them, and those left in chains are collected afterwards.
  RemoveFromObjects(CollectUnder<KT::CDataClipControl>(root.Get(), false, collected), collected);
  RemoveFromObjects(CollectUnder<KT::CMaterialAttributeControl>(root.Get(), false, collected), collected);
}

void CMaxDrn::CleanRigBoneNodes(KT::CCollectedObjects* collected) {
  if (!root) return;
  // Counted: a mesh taken out may carry nodes of the list with it.
  for (const auto& node : CollectUnder<KT::CNode>(root.Get(), false, collected)) {
    if (!IsRigBoneName(node->GetName())) continue;
    const std::vector<KT::CPointer<KT::CSpatial>> children = node->GetChildren();
    for (const auto& child : children) {
      if (KT::DynamicCast<KT::CTriMesh>(child.Get()) == nullptr) continue;
      if (collected != nullptr) collected->Forget();
      node->RemoveChild(child.Get());
    }
  }
}

void CMaxDrn::ApplyProfileToKeys(const KT::CCollectedObjects* collected) {
  if (!root) return;
  EvaluateScene(*root, KT::kZeroTime);
  ProfiledChains chains(*this);
  for (const auto& node : CollectUnder<KT::CNode>(root.Get(), false, collected)) {
    const KT::CRtsTransform pose = CorrectedPose(*this, *node, chains);
    restBeforeProfile.insert_or_assign(node.Get(), std::make_pair(node, node->GetBasis()));
    node->SetBasis(pose);
    node->SetDirty(true);
    if (KT::CKeyframeControl* keys = FirstKeyframeControl(*node)) keys->SetRtsKeyValue(0, pose);
    // Its children are corrected against this new pose.
    node->UpdateTransform(KT::kZeroTime);
  }
}

void CMaxDrn::BakeProfileIntoKeys(KT::CNode* sceneRoot) {
  if (sceneRoot == nullptr) return;
  const auto nodesUnder = CollectUnder<KT::CNode>(sceneRoot, false);
  std::set<KT::i32> times;
  for (const auto& control : CollectUnder<KT::CKeyframeControl>(sceneRoot, false))
    for (const auto& key : control->GetRtsKeys()) times.insert(key.Time);

  std::vector<std::pair<KT::CNode*, KT::CKeyframeControl*>> keyed;
  std::map<KT::CKeyframeControl*, std::vector<std::pair<KT::i32, KT::CRtsTransform>>> baked;
  {
    // One walk of a tail the nodes' chains share (a clone of a base-bone
    // file's nodes), not one a node.
    const KT::CControl::FindPass pass(nullptr, &KT::CKeyframeControl::StaticClassRecord(), false, false);
    for (const auto& node : nodesUnder) keyed.emplace_back(node.Get(), FirstKeyframeControl(*node));
  }

  ProfiledChains chains(*this);
  for (const KT::i32 t : times) {
    EvaluateScene(*sceneRoot, t);
    // The keys the tracks held at t before this time was written.
    std::vector<std::pair<KT::CKeyframeControl*, std::optional<KT::CKeyframeControl::CRtsKey>>> replaced;
    for (auto& [node, control] : keyed) {
      KT::CRtsTransform pose = CorrectedPose(*this, *node, chains);
      if (control != nullptr) {
        // The stretch in the form of the key before (see KeptForm).
        if (const auto& done = baked[control]; !done.empty()) pose = KeptForm(pose, done.back().second);
        // Written so that the children below are corrected against the
        // node's new pose; taken back once every node is done, see below.
        replaced.emplace_back(control, KeyAt(*control, t));
        control->AddRtsKey(t, kSampledKeyFramesPerSecond, pose, KT::TT_LINEAR, kSampledKeyStrength);
        baked[control].emplace_back(t, pose);
      }
      node->UpdateTransform(t);
    }
    // Every time is evaluated from the keys as they stood before the pass: a
    // key written here would otherwise be read (and corrected once more) at
    // every later time that its track does not key itself.
    for (const auto& [control, key] : replaced) {
      if (key) {
        control->AddRtsKey(key->Time, kSampledKeyFramesPerSecond, key->Value, key->TransitionType,
                           key->TransitionStrength);
      } else if (const auto index = KeyIndexAt(*control, t)) {
        control->RemoveRtsKey(*index);
      }
    }
  }

  for (const auto& [control, keys] : baked)
    for (const auto& [t, pose] : keys)
      control->AddRtsKey(t, kSampledKeyFramesPerSecond, pose, KT::TT_LINEAR, kSampledKeyStrength);
}
