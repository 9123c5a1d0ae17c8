#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "controllers/core/clip_key.h"
#include "controllers/core/data_clip_control.h"
#include "controllers/core/keyframe_control.h"
#include "controllers/core/uvw_map_control.h"
#include "exporter/plugin/conversion_profile.h"
#include "exporter/plugin/max_drn.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/collectors.h"
#include "render/materials/material_attribute_control.h"
#include "render/materials/standard_material.h"
#include "tests/exporter/convert/modifier_fixtures.h"

namespace {

KT::CRtsTransform At(float x, float y, float z) {
  KT::CRtsTransform rts = KT::kIdentityTransform;
  rts.Translate = {x, y, z};
  return rts;
}

// A node under `parent` (when given) with a keyframe controller holding
// one key per (time, translation); no controller when `keys` is empty.
KT::CPointer<KT::CNode> KeyedNode(KT::CNode* parent, const char16_t* name,
                                  const std::vector<std::pair<KT::i32, KT::CRtsTransform>>& keys) {
  KT::CPointer<KT::CNode> node;
  KT::CNode::Create(node);
  node->SetName(name);
  if (!keys.empty()) {
    KT::CPointer<KT::CKeyframeControl> control(new KT::CKeyframeControl());
    for (const auto& [t, rts] : keys) control->AddRtsKey(t, 1000.0f, rts);
    node->AddControl(control.Get());
  }
  if (parent != nullptr) parent->AddChild(node.Get());
  return node;
}

KT::CKeyframeControl* Keys(const KT::CNode& node) {
  const auto controls = ControlsOf<KT::CKeyframeControl>(node);
  return controls.empty() ? nullptr : controls[0];
}

std::vector<KT::i32> PostBuildPassesTimes(const KT::CNode& node) {
  std::vector<KT::i32> out;
  for (const auto& key : Keys(node)->GetRtsKeys()) out.push_back(key.Time);
  return out;
}

// The profile record that turns bone `name` by 90 degrees about Z.
ProfileRecord Turn(const char16_t* name) {
  ProfileRecord record;
  record.HostBone = name;
  record.RigBone = name;
  record.Matrix = ProfileMatrix({1, 2, 3}, {0, 0, 90});
  return record;
}

void ExpectMatrixNear(const KT::CMatrix4& a, const KT::CMatrix4& b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-5f) << r << "," << c;
}

// Root -> A (keys at 0 and 100) -> B (keys at 100 and 200) -> C (no
// keyframe controller).
struct KeyedScene {
  KT::CPointer<KT::CNode> root = KeyedNode(nullptr, u"Root", {{0, KT::kIdentityTransform}});
  KT::CPointer<KT::CNode> a = KeyedNode(root.Get(), u"A", {{0, At(1, 0, 0)}, {100, At(2, 0, 0)}});
  KT::CPointer<KT::CNode> b = KeyedNode(a.Get(), u"B", {{100, At(0, 1, 0)}, {200, At(0, 3, 0)}});
  KT::CPointer<KT::CNode> c = KeyedNode(b.Get(), u"C", {});

  // World matrices of A, B and C at each time.
  std::map<KT::i32, std::vector<KT::CMatrix4>> Worlds(std::initializer_list<KT::i32> times) {
    std::map<KT::i32, std::vector<KT::CMatrix4>> out;
    for (const KT::i32 t : times) {
      root->UpdateScene(t, 0, 0.0f, true, nullptr, false);
      out[t] = {a->GetWorldMatrix(), b->GetWorldMatrix(), c->GetWorldMatrix()};
    }
    return out;
  }
};

TEST(BakeProfileIntoKeys, EveryKeyedNodeIsKeyedAtTheUnionOfKeyTimes) {
  KeyedScene scene;
  const auto before = scene.Worlds({0, 50, 100, 150, 200});
  CMaxDrn context(nullptr, nullptr, false);
  context.BakeProfileIntoKeys(scene.root.Get());

  for (const KT::CNode* node : {scene.root.Get(), scene.a.Get(), scene.b.Get()})
    EXPECT_EQ(PostBuildPassesTimes(*node), (std::vector<KT::i32>{0, 100, 200}));
  EXPECT_TRUE(ControlsOf<KT::CKeyframeControl>(*scene.c).empty());
  const auto& keys = Keys(*scene.b)->GetRtsKeys();
  EXPECT_EQ(keys[0].TransitionType, KT::TT_LINEAR);
  EXPECT_EQ(keys[0].TransitionStrength, 50.0f);

  // Without profile records every pose stays where it was at the key times.
  const auto after = scene.Worlds({0, 100, 200});
  for (const KT::i32 t : {0, 100, 200})
    for (std::size_t i = 0; i < 3; ++i) ExpectMatrixNear(after.at(t)[i], before.at(t)[i]);
}

// Nodes whose chains run into one tail of controllers that holds no
// keyframe controller (as a loaded file's may): the bake asks each node's
// chain for its keyframe controller and walks the tail once for all of
// them. Forty nodes and a tail of 400 would cost 16,000 looks; the twin
// gives each node a tail of ten of its own.
TEST(BakeProfileIntoKeys, ATailManyNodesShareIsWalkedOnce) {
  constexpr int kNodes = 40;
  constexpr int kTail = 400;
  unsigned long long looked[2] = {};
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "twin");
    KT::CPointer<KT::CNode> root = KeyedNode(nullptr, u"Root", {{0, KT::kIdentityTransform}, {100, At(1, 0, 0)}});
    std::vector<KT::CPointer<KT::CControl>> held;
    const auto makeTail = [&](int length) -> KT::CControl* {
      for (int i = 0; i < length; ++i) {
        held.emplace_back(new KT::CUvwMapControl());
        if (i > 0) {
          EXPECT_EQ(held[held.size() - 2]->SetNext(held.back().Get()), KT::kOk);
        }
      }
      return held[held.size() - static_cast<std::size_t>(length)].Get();
    };
    KT::CControl* sharedTail = shared ? makeTail(kTail) : nullptr;
    std::vector<KT::CPointer<KT::CNode>> nodes;
    for (int n = 0; n < kNodes; ++n) {
      nodes.push_back(KeyedNode(root.Get(), u"N", {}));
      KT::CPointer<KT::CControl> head(new KT::CUvwMapControl());
      ASSERT_EQ(nodes.back()->AddControl(head.Get()), KT::kOk);
      ASSERT_EQ(head->SetNext(shared ? sharedTail : makeTail(kTail / kNodes)), KT::kOk);
      held.push_back(head);
    }
    CMaxDrn context(nullptr, nullptr, false);
    const unsigned long long before = KT::CChainWalk::Visits(KT::WalkVisitKind::kChainEdit);
    context.BakeProfileIntoKeys(root.Get());
    looked[shared] = KT::CChainWalk::Visits(KT::WalkVisitKind::kChainEdit) - before;
    EXPECT_EQ(PostBuildPassesTimes(*root), (std::vector<KT::i32>{0, 100}));
    for (const auto& node : nodes) EXPECT_EQ(Keys(*node), nullptr);
  }
  EXPECT_LE(looked[true], 2 * looked[false]);
}

TEST(BakeProfileIntoKeys, CorrectsOnceAndChildrenWithoutRecordKeepTheirPose) {
  KeyedScene scene;
  const auto before = scene.Worlds({0, 100, 200});
  CMaxDrn context(nullptr, nullptr, false);
  context.profile = {Turn(u"A")};
  context.BakeProfileIntoKeys(scene.root.Get());

  // A keys {0, 100} only: at 200 its pose is that of 100, corrected once
  // (turned by 90 degrees, not by 180).
  const auto& a = Keys(*scene.a)->GetRtsKeys();
  ASSERT_EQ(a.size(), 3u);
  const float half = std::sqrt(0.5f);
  for (const auto& key : a) {
    EXPECT_NEAR(std::fabs(key.Value.Rotate.z), half, 1e-5f) << key.Time;
    EXPECT_NEAR(std::fabs(key.Value.Rotate.w), half, 1e-5f) << key.Time;
  }
  EXPECT_NEAR(a[2].Value.Translate.x, 2.0f, 1e-5f);

  const auto after = scene.Worlds({0, 100, 200});
  const KT::CMatrix4 turn = ProfileMatrix({1, 2, 3}, {0, 0, 90});
  for (const KT::i32 t : {0, 100, 200}) {
    SCOPED_TRACE(t);
    ExpectMatrixNear(after.at(t)[0], turn * before.at(t)[0]);
    ExpectMatrixNear(after.at(t)[1], before.at(t)[1]);
  }
}

TEST(ApplyProfileToKeys, BasisAndFirstKeyBecomeTheCorrectedPose) {
  KeyedScene scene;
  const auto before = scene.Worlds({0});
  CMaxDrn context(nullptr, nullptr, false);
  context.root = scene.root;
  context.profile = {Turn(u"A")};
  scene.a->SetDirty(false);
  context.ApplyProfileToKeys();

  EXPECT_TRUE(scene.a->IsDirty());
  for (const KT::CNode* node : {scene.a.Get(), scene.b.Get()}) {
    const KT::CRtsTransform& basis = node->GetBasis();
    const KT::CRtsTransform& key = Keys(*node)->GetRtsKeys()[0].Value;
    EXPECT_EQ(key.Rotate, basis.Rotate);
    EXPECT_EQ(key.Translate, basis.Translate);
  }
  // The keys after the first stay as they were.
  EXPECT_EQ(Keys(*scene.a)->GetRtsKeys()[1].Value.Translate, (KT::CVector3<float>{2.0f, 0.0f, 0.0f}));
  EXPECT_EQ(PostBuildPassesTimes(*scene.b), (std::vector<KT::i32>{100, 200}));

  const auto after = scene.Worlds({0});
  ExpectMatrixNear(after.at(0)[0], ProfileMatrix({1, 2, 3}, {0, 0, 90}) * before.at(0)[0]);
  // B has no record: it keeps its world pose under the turned parent.
  ExpectMatrixNear(after.at(0)[1], before.at(0)[1]);
  // C has no transform controller, so nothing moves its world matrix from
  // the identity; it still gets that pose as its Basis, under B at (1, 1, 0).
  EXPECT_TRUE(scene.c->GetFirstControl() == nullptr);
  EXPECT_NEAR(scene.c->GetBasis().Translate.x, -1.0f, 1e-5f);
  EXPECT_NEAR(scene.c->GetBasis().Translate.y, -1.0f, 1e-5f);
}

// A node turned an eighth about z and scaled 6.67e18 along its first axis
// (1 along the others): its float decomposition finds stretch axes off by
// 2e-17, which leak the huge factor into its other rows (181 where the
// matrix holds 0.71). The pose that composes back to the node's matrix, its
// own, becomes its Basis and first key.
TEST(ApplyProfileToKeys, ANodeStretchedPastFloatPrecisionKeepsTheRowsItHas) {
  KT::CPointer<KT::CNode> root = KeyedNode(nullptr, u"Root", {{0, KT::kIdentityTransform}});
  KT::CRtsTransform stretched = At(10, 0, 0);
  stretched.Rotate = {0.0f, 0.0f, -0.382683396f, 0.923879564f};
  stretched.Scale = {6.6666672e18f, 1.0f, 1.0f};
  KT::CPointer<KT::CNode> hand = KeyedNode(root.Get(), u"Hand", {{0, stretched}});
  CMaxDrn context(nullptr, nullptr, false);
  context.root = root;
  context.ApplyProfileToKeys();

  const KT::CMatrix4 basis = hand->GetBasis().ToMatrix();
  const KT::CMatrix4 key = Keys(*hand)->GetRtsKeys()[0].Value.ToMatrix();
  // Row 1 of the matrix: the turned y axis, 0.7071068 0.7071068 0.
  for (const KT::CMatrix4* m : {&basis, &key}) {
    EXPECT_NEAR(m->m[1][0], 0.70710677f, 1e-6f);
    EXPECT_NEAR(m->m[1][1], 0.70710677f, 1e-6f);
    EXPECT_EQ(m->m[1][2], 0.0f);
    EXPECT_NEAR(m->m[0][0], 4.714046e18f, 1e13f);
    EXPECT_NEAR(m->m[0][1], -4.714046e18f, 1e13f);
  }
  EXPECT_EQ(hand->GetBasis().Translate, (KT::CVector3<float>{10.0f, 0.0f, 0.0f}));
}

// A bone far from the origin, turned by its profile record, and a child
// with its own offset: the child keeps its world pose. Its own offset,
// placed under the turned bone, lands a whole offset away; that must not
// pass for rounding, whether the slack is measured against the bone's far
// position (flags 0: the child takes it) or not at all (flags 7: it does
// not, so only the child's own small offset sets the rounding). An offset
// within 16 float epsilons of the far position (1 at 1e6) is taken back
// too: the bone above it was moved by its correction.
TEST(ApplyProfileToKeys, AChildOfACorrectedBoneFarOutKeepsItsWorldPose) {
  struct Case {
    float parentX;
    KT::u32 flags;
    float offset;
  };
  for (const Case& c : {Case{1e6f, 0u, 3.0f}, Case{1e6f, 0u, 1.0f}, Case{1e4f, 7u, 0.05f}, Case{1e9f, 7u, 1000.0f}}) {
    SCOPED_TRACE(c.parentX);
    KT::CPointer<KT::CNode> root = KeyedNode(nullptr, u"Root", {{0, KT::kIdentityTransform}});
    KT::CPointer<KT::CNode> a = KeyedNode(root.Get(), u"A", {{0, At(c.parentX, 0, 0)}});
    KT::CPointer<KT::CNode> b = KeyedNode(a.Get(), u"B", {{0, At(c.offset, 0, 0)}});
    b->SetInherited(c.flags);
    root->UpdateScene(0, 0, 0.0f, true, nullptr, false);
    const KT::CVector3<float> before = b->GetWorldMatrix().GetTranslation();
    CMaxDrn context(nullptr, nullptr, false);
    context.root = root;
    context.profile = {Turn(u"A")};
    context.ApplyProfileToKeys();
    root->UpdateScene(0, 0, 0.0f, true, nullptr, false);
    const KT::CVector3<float> after = b->GetWorldMatrix().GetTranslation();
    // Within the float rounding of the position.
    const float slack = std::max(1e-5f, std::fabs(before.x) * 2.4e-7f);
    EXPECT_NEAR(after.x, before.x, slack);
    EXPECT_NEAR(after.y, before.y, slack);
    EXPECT_NEAR(after.z, before.z, slack);
  }
}

// Meshes under a rig bone, under a node below it, under a root mesh named
// like a bone and under a plain node.
struct RigMeshScene {
  KT::CPointer<KT::CNode> root = KeyedNode(nullptr, u"Root", {});
  KT::CPointer<KT::CNode> bone = KeyedNode(root.Get(), u"KT_Head", {});
  KT::CPointer<KT::CTriMesh> direct = fixtures::MakeMesh(bone.Get(), u"HeadMesh", 3);
  KT::CPointer<KT::CNode> helper = KeyedNode(bone.Get(), u"Helper", {});
  KT::CPointer<KT::CTriMesh> deeper = fixtures::MakeMesh(helper.Get(), u"Deeper", 3);
  KT::CPointer<KT::CTriMesh> namedLikeBone = fixtures::MakeMesh(root.Get(), u"KT_Neck", 3);
  KT::CPointer<KT::CNode> plain = KeyedNode(root.Get(), u"Prop", {});
  KT::CPointer<KT::CTriMesh> propMesh = fixtures::MakeMesh(plain.Get(), u"PropMesh", 3);

  void ExpectCleaned() const {
    EXPECT_EQ(direct->GetParent(), nullptr);
    EXPECT_EQ(bone->GetChildren().size(), 1u);
    EXPECT_EQ(deeper->GetParent(), helper.Get());
    EXPECT_EQ(namedLikeBone->GetParent(), root.Get());
    EXPECT_EQ(propMesh->GetParent(), plain.Get());
  }
};

// A mesh under `root` whose first UVW channel holds a clip controller with
// a keyed child and one clip, and whose second holds a bare keyed UVW
// controller.
struct UvwClipScene {
  KT::CTriMesh* mesh = nullptr;
  KT::CUvwMap* animated = nullptr;
  KT::CUvwMap* loose = nullptr;

  explicit UvwClipScene(KT::CNode* root) {
    KT::CPointer<KT::CTriMesh> made = fixtures::MakeMesh(root, u"Prop", 3, {2, 2});
    mesh = made.Get();
    animated = mesh->GetTriMeshLod(0)->GetUvwChannel(0);
    loose = mesh->GetTriMeshLod(0)->GetUvwChannel(1);
    KT::CPointer<KT::CUvwMapClipControl> clip(new KT::CUvwMapClipControl());
    EXPECT_EQ(animated->AddControl(clip.Get()), KT::kOk);
    KT::CPointer<KT::CUvwMapControl> child(new KT::CUvwMapControl());
    EXPECT_EQ(clip->AddChild(child.Get()), KT::kOk);
    EXPECT_EQ(child->SetKey(0, 1000.0f, animated, KT::TT_LINEAR), KT::kOk);
    KT::CClipKey key;
    key.ClipID = 0;
    EXPECT_EQ(clip->AddClipKey(key, 1000.0f), KT::kOk);
    KT::CPointer<KT::CUvwMapControl> bare(new KT::CUvwMapControl());
    EXPECT_EQ(loose->AddControl(bare.Get()), KT::kOk);
    EXPECT_EQ(bare->SetKey(0, 1000.0f, loose, KT::TT_LINEAR), KT::kOk);
  }

  void ExpectReset() const {
    const auto clips = ControlsOf<KT::CUvwMapClipControl>(*animated);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0]->GetChildCount(), 0u);
    EXPECT_TRUE(clips[0]->GetClips().empty());
    EXPECT_EQ(clips[0]->GetObject(), animated);
    EXPECT_EQ(animated->GetFirstControl(), clips[0]);
    EXPECT_EQ(loose->GetFirstControl(), nullptr);
  }
};

// A mesh under `root` with a material that holds a data clip controller
// (with an attribute controller inside) and a bare attribute controller.
struct MaterialAnimationScene {
  KT::CPointer<KT::CStandardMaterial> material{new KT::CStandardMaterial()};

  explicit MaterialAnimationScene(KT::CNode* root) {
    KT::CPointer<KT::CTriMesh> mesh = fixtures::MakeMesh(root, u"Painted", 3);
    EXPECT_EQ(mesh->AddLodObject(0, material.Get()), KT::kOk);
    KT::CPointer<KT::CDataClipControl> clip(new KT::CDataClipControl());
    EXPECT_EQ(material->AddControl(clip.Get()), KT::kOk);
    KT::CPointer<KT::CMaterialAttributeControl> child(new KT::CMaterialAttributeControl());
    EXPECT_EQ(clip->AddChild(child.Get()), KT::kOk);
    KT::CPointer<KT::CMaterialAttributeControl> bare(new KT::CMaterialAttributeControl());
    EXPECT_EQ(material->AddControl(bare.Get()), KT::kOk);
  }

  void ExpectRemoved(KT::CNode& root) const {
    std::vector<KT::CBase*> left;
    root.Collect(left, nullptr, &KT::CDataClipControl::StaticClassRecord(), true, false);
    root.Collect(left, nullptr, &KT::CMaterialAttributeControl::StaticClassRecord(), true, false);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(material->GetFirstControl(), nullptr);
  }
};

TEST(CleanRigBoneNodes, OnlyMeshesDirectlyUnderARigBoneGo) {
  RigMeshScene scene;
  CMaxDrn context(nullptr, nullptr, false);
  context.CleanRigBoneNodes();  // no root: nothing
  EXPECT_EQ(scene.direct->GetParent(), scene.bone.Get());
  context.root = scene.root;
  context.CleanRigBoneNodes();
  scene.ExpectCleaned();
}

TEST(ResetUvwClipControls, ClipControlsBecomeEmptyAndLooseUvwControlsGo) {
  KT::CPointer<KT::CNode> root = KeyedNode(nullptr, u"Root", {});
  const UvwClipScene scene(root.Get());
  CMaxDrn context(nullptr, nullptr, false);
  context.root = root;
  context.ResetUvwClipControls();
  scene.ExpectReset();
}

TEST(RemoveMaterialAnimation, NoDataClipOrMaterialAttributeControlIsLeft) {
  KT::CPointer<KT::CNode> root = KeyedNode(nullptr, u"Root", {{0, KT::kIdentityTransform}});
  const MaterialAnimationScene scene(root.Get());
  CMaxDrn context(nullptr, nullptr, false);
  context.root = root;
  context.RemoveMaterialAnimation();
  scene.ExpectRemoved(*root);
  // Transform animation stays.
  EXPECT_NE(Keys(*root), nullptr);
}

// The three passes as a build runs them, on the objects gathered by one
// walk: each pass that changes the tree makes the next walk again, so
// none reads what an earlier one took out (the clip controllers replaced
// first are released on the spot) and each does what it does alone.
TEST(CleanUpPasses, OneGatheringServesThePassesInTurn) {
  RigMeshScene rig;
  const UvwClipScene uvw(rig.root.Get());
  const MaterialAnimationScene material(rig.root.Get());
  CMaxDrn context(nullptr, nullptr, false);
  context.root = rig.root;
  KT::CCollectedObjects collected(rig.root.Get());
  context.ResetUvwClipControls(&collected);
  context.RemoveMaterialAnimation(&collected);
  context.CleanRigBoneNodes(&collected);
  uvw.ExpectReset();
  material.ExpectRemoved(*rig.root);
  rig.ExpectCleaned();
}

// Objects gathered under another root than the context's are not used.
TEST(CleanUpPasses, ObjectsGatheredUnderAnotherRootAreIgnored) {
  RigMeshScene rig;
  KT::CPointer<KT::CNode> other = KeyedNode(nullptr, u"Other", {});
  KT::CCollectedObjects collected(other.Get());
  CMaxDrn context(nullptr, nullptr, false);
  context.root = rig.root;
  context.CleanRigBoneNodes(&collected);
  rig.ExpectCleaned();
}

}  // namespace
