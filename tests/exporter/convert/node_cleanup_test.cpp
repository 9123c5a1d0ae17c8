#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exporter/plugin/max_drn.h"
#include "platform/host/scene_builder.h"
#include "scene/tri_mesh.h"
#include "support/numbered_name.h"
#include "tests/exporter/convert/node_chains.h"
#include "tests/exporter/convert/tree_shape.h"

namespace {

using KT::Host::HostScene;
using KT::Host::SceneBuilder;

// Root: Dummy > Lamp1; Box > Lamp2 > Ball; Cam; Step (footstep controller).
std::unique_ptr<HostScene> MixedScene() {
  SceneBuilder b;
  b.RootName("Scene");
  const int dummy = b.AddNode("Dummy").Index();
  b.AddNode("Lamp1", dummy).Light(0).Offset(Point3(1.0f, 2.0f, 3.0f));
  const int box = b.AddNode("Box").Mesh(KT::Host::MeshDesc{}).Index();
  const int lamp2 = b.AddNode("Lamp2", box).Light(1).Index();
  b.AddNode("Ball", lamp2).Mesh(KT::Host::MeshDesc{});
  b.AddNode("Cam").Camera();
  b.AddNode("Step").Controller(KT::Host::ControllerKind::kFootstep);
  return b.Make();
}

TEST(NodeCleanup, EachContentTypesOrderLeavesItsNodes) {
  const struct {
    const char* what;
    std::vector<std::pair<bool, SClass_ID>> steps;  // (move to root, super class)
    std::string shape;
  } cases[] = {
      {"before clean-up", {}, "Scene(Dummy(Lamp1) Box(Lamp2(Ball)) Cam Step)"},
      {"character: a light takes its mesh child along",
       {{false, SUPER_LIGHT}, {false, SUPER_CAMERA}},
       "Scene(Dummy Box Step)"},
      {"light file: lights under a dummy and a mesh end under the root",
       {{true, SUPER_LIGHT}, {false, SUPER_CAMERA}, {false, SUPER_GEOMETRIC_OBJECT}},
       "Scene(Dummy Step Lamp1 Lamp2)"},
      {"camera file", {{true, SUPER_CAMERA}, {false, SUPER_LIGHT}, {false, SUPER_GEOMETRIC_OBJECT}},
       "Scene(Dummy Cam Step)"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<HostScene> scene = MixedScene();
    CMaxDrn context(scene.get(), scene.get(), false);
    context.BuildNodes(0);
    ASSERT_TRUE(context.root);
    for (const auto& [move, superClass] : c.steps) {
      if (move)
        context.MoveNodesOfSuperClassToRoot(superClass);
      else
        context.RemoveNodesOfSuperClass(superClass);
    }
    EXPECT_EQ(TreeShape(context.root.Get()), c.shape) << c.what;
  }
}

// Both classes in one call, each host object asked once: the tree ends as
// after the two passes one after the other (a light takes its mesh child
// along).
TEST(NodeCleanup, SeveralSuperClassesGoAsInSeparatePasses) {
  std::unique_ptr<HostScene> scene = MixedScene();
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  ASSERT_TRUE(context.root);
  context.RemoveNodesOfSuperClasses({SUPER_LIGHT, SUPER_CAMERA});
  EXPECT_EQ(TreeShape(context.root.Get()), "Scene(Dummy Box Step)");
}

TEST(NodeCleanup, MovedLightKeepsItsBasisAndFootstepNodesGo) {
  std::unique_ptr<HostScene> scene = MixedScene();
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  auto* lamp = static_cast<KT::CNode*>(context.root->Find(u"Lamp1", &KT::CNode::StaticClassRecord(), false, false));
  ASSERT_NE(lamp, nullptr);
  KT::CRtsTransform basis = lamp->GetBasis();
  basis.Translate = {7.0f, 8.0f, 9.0f};
  lamp->SetBasis(basis);
  context.MoveNodesOfSuperClassToRoot(SUPER_LIGHT);
  EXPECT_EQ(lamp->GetParent(), context.root.Get());
  EXPECT_EQ(lamp->GetBasis(), basis);
  context.RemoveNodesOfClass();
  EXPECT_EQ(TreeShape(context.root.Get()), "Scene(Dummy Box Cam Lamp1 Lamp2(Ball))");
}

TEST(NodeCleanup, PassesWithoutRootDoNothing) {
  std::unique_ptr<HostScene> scene = MixedScene();
  CMaxDrn context(scene.get(), scene.get(), false);
  context.SetRootName(u"LightRoot");
  context.RemoveNodesOfSuperClass(SUPER_LIGHT);
  context.MoveNodesOfSuperClassToRoot(SUPER_LIGHT);
  context.RemoveNodesOfClass();
  EXPECT_FALSE(context.root);
  context.BuildNodes(0);
  context.SetRootName(u"LightRoot");
  EXPECT_EQ(context.root->GetName(), u"LightRoot");
}

// The child nodes (exactly class KT::CNode) of a node, in order.
std::vector<KT::CNode*> NodeCleanupChildNodes(const KT::CNode* node) {
  std::vector<KT::CNode*> out;
  for (const auto& child : node->GetChildren())
    if (child && child->GetClassRecord().id == KT::CNode::StaticClassRecord().id)
      out.push_back(static_cast<KT::CNode*>(child.Get()));
  return out;
}

std::string NodeCleanupName(const KT::CSpatial* spatial) { return std::string(spatial->GetName().begin(), spatial->GetName().end()); }

constexpr int kNodeCleanupDepth = 20000;

// Four chains of kNodeCleanupDepth nodes, each under a dummy: lights
// (L0 > L1 > ...), cameras (C...), footstep-controlled nodes (S...) and
// meshes (B...).
std::unique_ptr<HostScene> NodeCleanupDeepChains() {
  using KT::Testing::ChainObject;
  SceneBuilder b;
  b.RootName("Scene");
  KT::Testing::AddNodeChain(b, "Lamps", "L", kNodeCleanupDepth, ChainObject::kLight);
  KT::Testing::AddNodeChain(b, "Cams", "C", kNodeCleanupDepth, ChainObject::kCamera);
  KT::Testing::AddNodeChain(b, "Steps", "S", kNodeCleanupDepth, ChainObject::kFootstep);
  KT::Testing::AddNodeChain(b, "Boxes", "B", kNodeCleanupDepth, ChainObject::kMesh);
  return b.Make();
}

TEST(NodeCleanup, DeepChainsMoveLeaveAndGetTheirMeshes) {
  std::unique_ptr<HostScene> scene = NodeCleanupDeepChains();
  ASSERT_NE(scene, nullptr);
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  ASSERT_TRUE(context.root);
  context.CreateMeshes();
  context.MoveNodesOfSuperClassToRoot(SUPER_LIGHT);
  context.RemoveNodesOfSuperClass(SUPER_CAMERA);
  context.RemoveNodesOfClass();

  // Every light left its parent for the root's end, in the chain's order,
  // and none holds another.
  const std::vector<KT::CNode*> top = NodeCleanupChildNodes(context.root.Get());
  ASSERT_EQ(top.size(), static_cast<std::size_t>(4 + kNodeCleanupDepth));
  EXPECT_EQ(NodeCleanupName(top[0]), "Lamps");
  EXPECT_EQ(NodeCleanupName(top[1]), "Cams");
  EXPECT_EQ(NodeCleanupName(top[2]), "Steps");
  EXPECT_EQ(NodeCleanupName(top[3]), "Boxes");
  for (int i = 0; i < kNodeCleanupDepth; ++i) {
    ASSERT_EQ(NodeCleanupName(top[static_cast<std::size_t>(4 + i)]), test::NumberedName("L", i));
    ASSERT_EQ(top[static_cast<std::size_t>(4 + i)]->GetChildCount(), 0u) << i;
  }
  // The cameras and the footstep nodes left with their chains.
  EXPECT_EQ(top[0]->GetChildCount(), 0u);
  EXPECT_EQ(top[1]->GetChildCount(), 0u);
  EXPECT_EQ(top[2]->GetChildCount(), 0u);
  // Each box of the chain holds its mesh, then the next box.
  const KT::CNode* box = top[3];
  for (int i = 0; i < kNodeCleanupDepth; ++i) {
    const std::vector<KT::CNode*> next = NodeCleanupChildNodes(box);
    ASSERT_EQ(next.size(), 1u) << i;
    box = next[0];
    ASSERT_EQ(NodeCleanupName(box), test::NumberedName("B", i));
    const KT::CTriMesh* mesh = nullptr;
    for (const auto& child : box->GetChildren())
      if (const auto* m = dynamic_cast<const KT::CTriMesh*>(child.Get())) mesh = m;
    ASSERT_NE(mesh, nullptr) << i;
    ASSERT_EQ(NodeCleanupName(mesh), test::NumberedName("B", i));
  }
  EXPECT_TRUE(NodeCleanupChildNodes(box).empty());
}

// Lights alternating with helpers under the root: the lights leave the
// root's list in one pass, which looks at its 2n entries to count the
// leaving ones and at the same 2n while it moves the others up: 8n in all.
// Taking them out one search and erase at a time costs about 1.5 n^2
// (375,000 entries for n = 500).
TEST(NodeCleanup, LightsLeaveTheirParentInOnePass) {
  for (const int n : {500, 2000}) {
    SceneBuilder b;
    b.RootName("Scene");
    for (int i = 0; i < n; ++i) {
      b.AddNode(test::NumberedName("H", i).c_str());
      b.AddNode(test::NumberedName("L", i).c_str()).Light(0);
    }
    std::unique_ptr<HostScene> scene = b.Make();
    CMaxDrn context(scene.get(), scene.get(), false);
    context.BuildNodes(0);
    ASSERT_TRUE(context.root);
    ASSERT_EQ(context.root->GetChildCount(), static_cast<KT::u32>(2 * n));
    KT::GetChildListWork().entries = 0;
    context.RemoveNodesOfSuperClass(SUPER_LIGHT);
    // A few entries a node (each child list is looked at once, not once a
    // removed node): at most 8 a node at every size.
    EXPECT_GT(KT::GetChildListWork().entries, 0u) << n;
    EXPECT_LE(KT::GetChildListWork().entries, static_cast<unsigned long long>(8 * n)) << n;
    const std::vector<KT::CNode*> left = NodeCleanupChildNodes(context.root.Get());
    ASSERT_EQ(left.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(NodeCleanupName(left.front()), "H0");
    EXPECT_EQ(NodeCleanupName(left.back()), test::NumberedName("H", n - 1));
  }
}

TEST(NodeCleanup, NodesSharingOneNameMoveAndLeaveOneAfterAnother) {
  // kNodeCleanupDepth dummies D0, D1, ..., each holding a light "L" and a
  // camera "C": each light found moves to the root's end, and the next
  // search of "L" finds the light of the next dummy; each camera found
  // leaves, and the next search finds the camera of the next dummy.
  SceneBuilder b;
  b.RootName("Scene");
  for (int i = 0; i < kNodeCleanupDepth; ++i) {
    const int dummy = b.AddNode(test::NumberedName("D", i)).Index();
    b.AddNode("L", dummy).Light(0);
    b.AddNode("C", dummy).Camera();
  }
  std::unique_ptr<HostScene> scene = b.Make();
  ASSERT_NE(scene, nullptr);
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  ASSERT_TRUE(context.root);
  const std::vector<KT::CNode*> dummies = NodeCleanupChildNodes(context.root.Get());
  ASSERT_EQ(dummies.size(), static_cast<std::size_t>(kNodeCleanupDepth));
  std::vector<KT::CNode*> lights;
  for (const KT::CNode* dummy : dummies) lights.push_back(NodeCleanupChildNodes(dummy).at(0));

  context.MoveNodesOfSuperClassToRoot(SUPER_LIGHT);
  context.RemoveNodesOfSuperClass(SUPER_CAMERA);

  const std::vector<KT::CNode*> top = NodeCleanupChildNodes(context.root.Get());
  ASSERT_EQ(top.size(), static_cast<std::size_t>(2 * kNodeCleanupDepth));
  for (int i = 0; i < kNodeCleanupDepth; ++i) {
    const auto at = static_cast<std::size_t>(i);
    ASSERT_EQ(top[at], dummies[at]) << i;
    ASSERT_EQ(dummies[at]->GetChildCount(), 0u) << i;
    ASSERT_EQ(top[static_cast<std::size_t>(kNodeCleanupDepth + i)], lights[at]) << i;
  }
}

TEST(ProfileMatrices, FirstRecordOfTheRigBoneWinsAndAppliesFirst) {
  CMaxDrn context(nullptr, nullptr, false);
  ProfileRecord a{u"HostA", u"Bip", KT::CMatrix4::Identity(), {}};
  a.Matrix.m[3][0] = 5.0f;  // a translation by 5 along x
  ProfileRecord b{u"HostB", u"Bip", KT::CMatrix4::Identity(), {}};
  b.Matrix.m[0][0] = 3.0f;
  context.profile = {ProfileRecord{u"Bip", u"Other", KT::CMatrix4::Identity(), {}}, a, b};
  EXPECT_EQ(FindProfileRecord(context.profile, u"Bip"), &context.profile[1]);
  EXPECT_EQ(FindProfileRecord(context.profile, u"bip"), nullptr);
  EXPECT_EQ(FindProfileRecord({}, u"Bip"), nullptr);

  KT::CMatrix4 m = KT::CMatrix4::Identity();
  m.m[0][0] = 2.0f;  // a scale by 2 along x
  context.ApplyProfileMatrix(m, u"Bip");
  // record x matrix: the record's translation is scaled by the matrix.
  EXPECT_EQ(m.m[3][0], 10.0f);
  EXPECT_EQ(m.m[0][0], 2.0f);
  KT::CMatrix4 unchanged = m;
  context.ApplyProfileMatrix(m, u"Nobody");
  EXPECT_EQ(m, unchanged);
}

}  // namespace
