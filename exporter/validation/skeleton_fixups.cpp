#include "exporter/validation/skeleton_fixups.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "controllers/core/bone_skin_control.h"
#include "controllers/core/keyframe_control.h"
#include "controllers/core/rts_control.h"
#include "exporter/convert/key_sampling.h"
#include "exporter/convert/local_from_world.h"
#include "exporter/convert/node_conversion.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "exporter/validation/bone_hierarchy.h"
#include "exporter/validation/rig_names.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/affine_transform.h"
#include "objectmodel/collectors.h"
#include "platform/host/control.h"
#include "platform/host/inode.h"
#include "scene/geometry_data.h"
#include "scene/tri_mesh.h"

namespace {

// The first controller of the object's chain of class T, or null.
template <typename T>
T* FindControl(const KT::CDorun& object) {
  KT::CDorun* first = object.GetFirstControl();
  if (first == nullptr) return nullptr;
  return KT::DynamicCast<T>(first->Find(nullptr, &T::StaticClassRecord(), false, false));
}

// Every skin control of `mesh`, in chain order: a mesh with a Skin and a
// Physique holds two.
std::vector<KT::CBoneSkinControl*> SkinControlsOf(const KT::CTriMesh& mesh) {
  std::vector<KT::CBoneSkinControl*> skins;
  KT::CChainWalk::Each(KT::WalkVisitKind::kChainEdit, mesh.GetFirstControl(), [&](KT::CDorun* c) {
    if (auto* skin = KT::DynamicCast<KT::CBoneSkinControl>(c)) skins.push_back(skin);
    return KT::kOk;
  });
  return skins;
}

// Moves `node` from its parent to `newParent`; the node is held meanwhile.
void MoveTo(KT::CNode* node, KT::CNode* newParent) {
  const KT::CPointer<KT::CNode> hold(node);
  if (auto* parent = dynamic_cast<KT::CNode*>(node->GetParent())) parent->RemoveChild(node);
  newParent->AddChild(node);
}

// Where each bone of every skin under the root sits at time 0, slot by
// slot, so that after the neck rebuild each bind matrix can follow its bone
// to where the exported bone sits.
class SkinBonePlaces {
 public:
  // Evaluates the scene at time 0 and records every skin's bones.
  explicit SkinBonePlaces(KT::CNode* root) : root_(root) {
    root_->UpdateScene(0, 0, 0.0f, true, nullptr, false);
    std::vector<KT::CTriMesh*> meshes;
    KT::CollectObjects(meshes, root_, nullptr, true, false);
    for (KT::CTriMesh* mesh : meshes) {
      for (KT::CBoneSkinControl* skin : SkinControlsOf(*mesh)) {
        for (KT::u32 i = 0; i < skin->GetReferenceBone().size(); ++i) {
          if (const auto* bone = KT::DynamicCast<KT::CSpatial>(skin->GetReferenceBone()[i].Get()))
            slots_.push_back({skin, i, bone->GetWorldMatrix()});
        }
      }
    }
  }

  // Evaluates the scene at time 0 again. A bone (still in the tree) that
  // now sits elsewhere than the slot's bone sat gets the bind matrix that
  // leaves its vertices where they were: B' = B x W(before) x W(after)^-1,
  // so B' x W(after) = B x W(before). A slot whose bone sits where it sat
  // keeps its matrix bit for bit.
  void Rebind() {
    if (slots_.empty()) return;
    root_->UpdateScene(0, 0, 0.0f, true, nullptr, false);
    for (const Slot& slot : slots_) {
      const auto* bone = KT::DynamicCast<KT::CNode>(slot.skin->GetReferenceBone()[slot.index].Get());
      if (bone == nullptr || !bone->IsSelfOrAncestor(root_)) continue;  // DropBonesLeftOut takes it out
      const KT::CMatrix4& after = bone->GetWorldMatrix();
      if (after == slot.world) continue;
      KT::CMatrix4 inverse;
      if (!KT::MatrixInverse(inverse, nullptr, after)) continue;
      KT::CMatrix4 toWorld;
      KT::MatrixMultiply(toWorld, slot.skin->GetBoneXForm()[slot.index], slot.world);
      KT::CMatrix4 bind;
      KT::MatrixMultiply(bind, toWorld, inverse);
      slot.skin->SetBoneXForm(slot.index, bind);
    }
  }

 private:
  struct Slot {
    KT::CBoneSkinControl* skin;
    KT::u32 index;
    KT::CMatrix4 world;
  };
  KT::CNode* root_;
  std::vector<Slot> slots_;
};

// How far, relative to the size of a row (or of the positions involved),
// the head placed under T2 may land from where it is: the rounding of the
// few float products that place it (16 float epsilons), not a move.
constexpr float kHeadPlacementSlack = 16.0f * 1.1920929e-7f;

// The head's world matrix expressed under T2 with the head's flags, in
// `local`. Where T2's 3x3 is singular, the head's offset (which goes
// through it) is the one with nothing along the directions T2 flattens;
// false where the head's axes cannot be taken back through what the flags
// let through of T2, or where the placement found does not put the head
// back where it is, within kHeadPlacementSlack (its offset leaves the
// plane or line T2 can reach).
bool HeadUnderT2(const KT::CNode& head, const KT::CNode& t2, KT::CMatrix4& local) {
  const KT::CMatrix4& world = head.GetWorldMatrix();
  local = world;
  const KT::u32 lost = KT::RemoveParent(local, &t2, head.GetInherited());
  if (lost == KT::kParentRemoved) return true;
  if ((lost & KT::kLocalLinearLost) != 0) return false;
  const KT::CMatrix4& parent = t2.GetWorldMatrix();
  double a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = parent.m[i][j];
  double inverse[3][3];
  if (!CompletedInverse(a, inverse)) return false;
  const double offset[3] = {double(world.m[3][0]) - parent.m[3][0], double(world.m[3][1]) - parent.m[3][1],
                            double(world.m[3][2]) - parent.m[3][2]};
  for (int j = 0; j < 3; ++j)
    local.m[3][j] = static_cast<float>(offset[0] * inverse[0][j] + offset[1] * inverse[1][j] + offset[2] * inverse[2][j]);
  KT::CMatrix4 placed = local;
  KT::ComposeMatrixWithParent(placed, &t2, head.GetInherited());
  for (int i = 0; i < 4; ++i) {
    float size = 1.0f;
    for (int j = 0; j < 3; ++j) size = std::max({size, std::fabs(world.m[i][j]), i == 3 ? std::fabs(parent.m[3][j]) : 0.0f});
    for (int j = 0; j < 3; ++j)
      if (!(std::fabs(placed.m[i][j] - world.m[i][j]) <= kHeadPlacementSlack * size)) return false;
  }
  return true;
}

// How the moves of steps 1 to 6 ended.
enum class NeckMoves { kDone, kStoppedByTheRigsShape, kHeadCannotStayUnderT2 };

// The moves of steps 1 to 6: `parent` is T1's parent, the others are the
// bones of their names. Each step that the rig's shape forbids ends them.
NeckMoves MoveNeckBones(KT::CNode* root, KT::CNode* t1, KT::CNode* parent, KT::CNode* t2, KT::CNode* head,
                        KT::CNode* neck, KT::CNode* spine) {
  // 1. T1 takes its parent's place: its rest transform, its keys and the
  // flags they are composed under, so that it stands where the old neck
  // stands whatever those flags leave out of KT_Spine02.
  t1->SetBasis(parent->GetBasis());
  t1->SetInherited(parent->GetInherited());
  t1->SetModified();
  KT::CKeyframeControl* t1Keys = FindControl<KT::CKeyframeControl>(*t1);
  const KT::CKeyframeControl* parentKeys = FindControl<KT::CKeyframeControl>(*parent);
  if (t1Keys != nullptr && parentKeys != nullptr) t1Keys->SetRtsKeys(parentKeys->GetRtsKeys());
  MoveTo(t1, spine);

  // 2. World transforms as they stand now.
  root->UpdateScene(0, 0, 0.0f, true, nullptr, false);

  // 3. The head under T2 (not when T2 hangs below the head). The head's
  // world matrix is taken into T2's space first (HeadUnderT2): where T2 is
  // scaled to zero on some axis so that no placement under it keeps the
  // head where it is, the head stays rather than move to a place the rig
  // does not give it.
  if (t2->IsSelfOrAncestor(head)) return NeckMoves::kStoppedByTheRigsShape;
  KT::CMatrix4 local;
  if (!HeadUnderT2(*head, *t2, local)) return NeckMoves::kHeadCannotStayUnderT2;
  MoveTo(head, t2);

  // 4. The head keeps its world matrix.
  KT::AffineParts parts;
  KT::decomp_affine(local, parts);
  const KT::CRtsTransform basis(parts);
  head->SetBasis(basis);
  head->SetModified();
  if (KT::CKeyframeControl* headKeys = FindControl<KT::CKeyframeControl>(*head)) headKeys->SetRtsKeyValue(0, basis);

  // 5. The old neck leaves (not when the chain hangs below it). T1 has
  // taken its place when it hung below it: skins weighting the old neck
  // follow T1, keeping the neck's bind matrix, so the vertices move as
  // they moved with the neck.
  if (spine->IsSelfOrAncestor(neck)) return NeckMoves::kStoppedByTheRigsShape;
  if (parent == neck) {
    std::vector<KT::CTriMesh*> meshes;
    KT::CollectObjects(meshes, root, nullptr, true, false);
    for (KT::CTriMesh* mesh : meshes) {
      for (KT::CBoneSkinControl* skin : SkinControlsOf(*mesh)) {
        for (KT::u32 i = 0; i < skin->GetReferenceBone().size(); ++i)
          if (skin->GetReferenceBone()[i].Get() == neck) skin->SetReferenceBone(i, t1);
      }
    }
  }
  if (auto* neckParent = dynamic_cast<KT::CNode*>(neck->GetParent())) neckParent->RemoveChild(neck);

  // 6. The twist bones take the neck's names.
  t1->SetName(u"KT_Neck");
  t1->SetModified();
  t2->SetName(u"KT_NeckTwist01");
  t2->SetModified();
  return NeckMoves::kDone;
}

// Steps 1 to 6 of FixupRigSkeleton; then every skin bone's bind matrix
// follows its bone (the twist bones move with the neck's place). A head
// that cannot stay where it is under T2 is named in a notice.
void RebuildNeck(CMaxDrn& context) {
  KT::CNode* root = context.root.Get();
  // The five bones as five tree searches would find them (nothing moves
  // before all are found): one walk.
  const NamedBones bones =
      IndexBonesNamed(root, {u"KT_NeckTwist01", u"KT_NeckTwist02", u"KT_Head", u"KT_Neck", u"KT_Spine02"});
  KT::CNode* t1 = bones.at(u"KT_NeckTwist01").node;
  KT::CNode* t2 = bones.at(u"KT_NeckTwist02").node;
  KT::CNode* head = bones.at(u"KT_Head").node;
  KT::CNode* neck = bones.at(u"KT_Neck").node;
  KT::CNode* spine = bones.at(u"KT_Spine02").node;
  if (t1 == nullptr || t2 == nullptr || head == nullptr || neck == nullptr || spine == nullptr) return;
  auto* parent = dynamic_cast<KT::CNode*>(t1->GetParent());
  // Moving T1 under a bone of its own subtree would cut it off the scene.
  if (parent == nullptr || spine->IsSelfOrAncestor(t1)) return;
  // The rebuilt neck keeps the old neck's flags (it stands where the old
  // one stands only under them); the rig check then refuses flags that a
  // character's KT_Neck may not carry, and this says which it needs.
  if (parent == neck && neck->GetInherited() != kRequiredBoneInherited) {
    std::string notice("\"KT_Neck\" carries the Inherited flags ");
    notice += std::to_string(neck->GetInherited());
    notice += ": the rebuilt neck keeps them to stand where the scene puts it, and a character's \"KT_Neck\" needs ";
    notice += std::to_string(kRequiredBoneInherited);
    context.notices.push_back(std::move(notice));
  }
  SkinBonePlaces places(root);
  if (MoveNeckBones(root, t1, parent, t2, head, neck, spine) == NeckMoves::kHeadCannotStayUnderT2) {
    context.notices.push_back(
        "\"KT_NeckTwist02\" is scaled to zero on some axis at time 0: \"KT_Head\" cannot keep its place under it, "
        "so the neck is not rebuilt");
  }
  places.Rebind();
}

// What the export says when step 7 turns a skinned hair.
constexpr const char* kHairTurnNotice =
    "mesh \"KT_HairMesh\": skinned, so its points and its skin's bind poses are each turned -90 degrees about x "
    "(the character's hair step): at rest it stands a half turn about x through its node from where the scene puts "
    "it, where it is not turned against its bones";

// Step 7 of FixupRigSkeleton. The turn moves a skinned hair away from
// where the scene puts it, so the export says so.
void TurnHairMesh(CMaxDrn& context) {
  KT::CNode* root = context.root.Get();
  auto* hair = static_cast<KT::CTriMesh*>(root->Find(u"KT_HairMesh", &KT::CTriMesh::StaticClassRecord(), false, false));
  if (hair == nullptr) return;
  KT::CGeometryData* data = hair->GetLod(0);
  const std::vector<KT::CBoneSkinControl*> skins = SkinControlsOf(*hair);
  if (data == nullptr || skins.empty()) return;
  const double pi = 4.0 * std::atan(1.0);
  KT::CMatrix3 r;
  r.SetRotationAxisAngle({1.0f, 0.0f, 0.0f}, static_cast<float>(-pi / 2.0));
  for (KT::CVector3<float>& p : data->GetXYZ()) p = p.TransformByMatrix3(r);
  for (KT::CBoneSkinControl* skin : skins) {
    for (KT::u32 i = 0; i < skin->GetBoneXForm().size(); ++i) {
      KT::CMatrix4 bind = skin->GetBoneXForm()[i];
      bind.SetRotation3x3(bind.GetRotation3x3() * r);
      skin->SetBoneXForm(i, bind);
    }
    skin->SetModified();
  }
  context.notices.emplace_back(kHairTurnNotice);
}

}  // namespace

void DropBonesLeftOut(CMaxDrn& context) {
  KT::CNode* root = context.root.Get();
  if (root == nullptr) return;
  std::vector<KT::CTriMesh*> meshes;
  KT::CollectObjects(meshes, root, nullptr, true, false);
  for (KT::CTriMesh* mesh : meshes) {
    for (KT::CBoneSkinControl* skin : SkinControlsOf(*mesh)) {
      for (KT::u32 i = static_cast<KT::u32>(skin->GetReferenceBone().size()); i-- > 0;) {
        const KT::CBase* bone = skin->GetReferenceBone()[i].Get();
        const auto* node = KT::DynamicCast<KT::CNode>(bone);
        if (node != nullptr && node->IsSelfOrAncestor(root)) continue;
        std::string notice("mesh \"");
        notice += ToNarrow(mesh->GetName());
        notice += "\": its skin's bone ";
        if (bone != nullptr) {
          notice += '"';
          notice += ToNarrow(bone->GetName());
          notice += '"';
        } else {
          notice += "(none)";
        }
        notice += " is not in the exported scene; the weights on it are left out";
        context.notices.push_back(notice);
        skin->RemoveBone(i);
      }
    }
  }
}

std::vector<KT::WString> FixupMotionSkeleton(CMaxDrn& context) {
  std::vector<KT::WString> leftOut;
  KT::CNode* root = context.root.Get();
  if (root == nullptr) return leftOut;
  root->SetName(u"KT_MotionRoot");
  // Counted, so that a node stays alive until the walk is over even when
  // a subtree holding it was detached before.
  std::vector<KT::CPointer<KT::CNode>> nodes;
  KT::CollectPointers(nodes, root, nullptr, true, false);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    KT::CNode* node = it->Get();
    if (node->GetName() == u"KT_MotionRoot" || InRigTable(MotionSkeletonBones, node->GetName())) continue;
    if (auto* parent = dynamic_cast<KT::CNode*>(node->GetParent())) parent->RemoveChild(node);
  }
  // A motion bone whose node no longer reaches the root went with an ancestor.
  for (const KT::CPointer<KT::CNode>& node : nodes) {
    if (node.Get() != root && InRigTable(MotionSkeletonBones, node->GetName()) && !node->IsSelfOrAncestor(root))
      leftOut.push_back(node->GetName());
  }
  BoneHierarchyMap map;
  BuildBasicBodyHierarchy(map);
  OrderChildrenByTemplate(root, map);
  return leftOut;
}

std::vector<MotionClipGap> FindMotionClipGaps(const CMaxDrn& context, const std::vector<KT::WString>& leftOut,
                                              int ticksPerFrame) {
  std::vector<MotionClipGap> gaps;
  KT::CNode* root = context.root.Get();
  if (root == nullptr) return gaps;
  // The host transform controllers of the kept nodes, and for each
  // left-out name that no kept node carries, the controller of the first
  // host node of that name whose converted node left (a name is told
  // once; a kept node of the name takes the keys).
  std::vector<KT::WString> names;
  std::map<KT::WString, Control*> lost;
  for (const KT::WString& name : leftOut)
    if (lost.try_emplace(name, nullptr).second) names.push_back(name);
  std::vector<Control*> kept;
  const ConvertedNodeIndex index(context);
  for (INode* inode : context.nodes) {
    Control* tm = inode->GetTMController();
    if (tm == nullptr || inode->GetName() == nullptr) continue;
    KT::CNode* node = index.Find(inode);
    if (node != nullptr && node != root) {
      kept.push_back(tm);
    } else if (auto entry = lost.find(ToWide(inode->GetName())); entry != lost.end() && entry->second == nullptr) {
      entry->second = tm;
    }
  }
  const auto tick = [ticksPerFrame](int frame) {
    const std::int64_t t = FrameToTick(frame, ticksPerFrame);
    return static_cast<TimeValue>(std::clamp<std::int64_t>(t, std::numeric_limits<TimeValue>::min(),
                                                           std::numeric_limits<TimeValue>::max()));
  };
  for (const ClipRecord& clip : context.clips) {
    const TimeValue first = tick(clip.From);
    const TimeValue last = tick(clip.To);
    const auto keyed = [first, last](Control* tm) {
      if (tm == nullptr) return false;
      const Interval forever(TIME_NegInfinity, TIME_PosInfinity);
      Interval valid = forever;
      Matrix3 value;
      tm->GetValue(first, &value, valid);
      // A clip of one tick moves nothing; its bones count as keyed when
      // their value changes at all.
      if (first == last) return !(valid == forever);
      return !(valid.InInterval(first) && valid.InInterval(last));
    };
    MotionClipGap gap;
    gap.clip = clip.Name;
    for (const KT::WString& name : names)
      if (keyed(lost.at(name))) gap.keyedBonesLeftOut.push_back(name);
    gap.noKeyedBone = std::none_of(kept.begin(), kept.end(), keyed);
    if (!gap.keyedBonesLeftOut.empty() || gap.noKeyedBone) gaps.push_back(std::move(gap));
  }
  return gaps;
}

void FixupRigSkeleton(CMaxDrn& context) {
  KT::CNode* root = context.root.Get();
  if (root == nullptr) return;
  RebuildNeck(context);
  DropBonesLeftOut(context);
  TurnHairMesh(context);
  BoneHierarchyMap map;
  BuildFullBodyHierarchy(map);
  BuildHeadLinkHierarchy(map);
  OrderChildrenByTemplate(root, map);
}
