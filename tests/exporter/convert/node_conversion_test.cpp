#include "exporter/convert/node_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "exporter/convert/local_from_world.h"
#include "exporter/plugin/max_drn.h"
#include "platform/host/inode.h"
#include "platform/host/scene_builder.h"
#include "render/lights/point_light.h"
#include "scene/sel_node.h"
#include "support/numbered_name.h"
#include "tests/exporter/convert/tree_shape.h"

namespace {

using KT::Host::HostScene;
using KT::Host::SceneBuilder;

std::vector<KT::CKeyframeControl*> NodeConversionKeyframeControls(KT::CDorun* object) {
  std::vector<KT::CKeyframeControl*> out;
  for (KT::CDorun* c = object->GetFirstControl(); c != nullptr; c = c->GetChainNext())
    if (auto* k = dynamic_cast<KT::CKeyframeControl*>(c)) out.push_back(k);
  return out;
}

INode* HostNodeNamed(CMaxDrn& context, const std::string& name) {
  for (INode* node : context.nodes)
    if (name == node->GetName()) return node;
  return nullptr;
}

// Each row: a scene, the order of the collected list (names; empty keeps
// the collection order, "-" drops every node) and the converted shape.
struct BuildCase {
  const char* what;
  std::vector<std::pair<std::string, int>> scene;  // name, parent index
  std::vector<std::string> collected;
  std::string shape;  // "" for no root
};

TEST(BuildNodes, BuildsTheTreeFromTheCollectedNodes) {
  const BuildCase cases[] = {
      {"empty list gives no root", {{"A", -1}}, {"-"}, ""},
      {"whole tree", {{"A", -1}, {"B", 0}, {"C", 0}}, {}, "Scene(A(B C))"},
      {"parent not collected: left out with its subtree", {{"A", -1}, {"B", 0}, {"C", 1}, {"D", 2}},
       {"A", "C", "D"}, "Scene(A)"},
      {"a child of a repeated name goes under the node its host parent made", {{"X", -1}, {"X", -1}, {"Y", 1}}, {},
       "Scene(X X(Y))"},
      {"collected before its parent: a later pass", {{"A", -1}, {"B", 0}, {"C", -1}}, {"B", "A", "C"},
       "Scene(A(B) C)"},
      {"a repeated name later in the tree keeps its own children", {{"A", -1}, {"X", 0}, {"B", -1}, {"X", 2}, {"Y", 3}},
       {}, "Scene(A(X) B(X(Y)))"},
      {"each namesake keeps its own subtree", {{"X", -1}, {"X", -1}, {"Y", 1}, {"Z", 2}, {"W", 0}},
       {}, "Scene(X(W) X(Y(Z)))"},
  };
  for (const BuildCase& c : cases) {
    SceneBuilder b;
    b.RootName("Scene");
    for (const auto& [name, parent] : c.scene) b.AddNode(name, parent);
    std::unique_ptr<HostScene> scene = b.Make();
    CMaxDrn context(scene.get(), scene.get(), false);
    if (!c.collected.empty()) {
      std::vector<INode*> order;
      for (const std::string& name : c.collected)
        if (name != "-") order.push_back(HostNodeNamed(context, name));
      context.nodes = order;
    }
    context.BuildNodes(0);
    if (c.shape.empty()) {
      EXPECT_FALSE(context.root) << c.what;
    } else {
      ASSERT_TRUE(context.root) << c.what;
      EXPECT_EQ(TreeShape(context.root.Get()), c.shape) << c.what;
    }
    EXPECT_EQ(context.progress, 5) << c.what;
  }
}

TEST(BuildNodes, RootHasOneIdentityKeyAndEveryNodeTheKindsCustomId) {
  SceneBuilder b;
  b.AddNode("A");
  std::unique_ptr<HostScene> scene = b.Make();
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(4);
  ASSERT_TRUE(context.root);
  EXPECT_EQ(context.nodeBuildMode, 4);
  EXPECT_EQ(context.root->GetCustomId(), 0x2000000u);
  const auto controls = NodeConversionKeyframeControls(context.root.Get());
  ASSERT_EQ(controls.size(), 1u);
  ASSERT_EQ(controls[0]->GetRtsKeys().size(), 1u);
  EXPECT_EQ(controls[0]->GetRtsKeys()[0].Time, 0);
  EXPECT_EQ(controls[0]->GetRtsKeys()[0].Value, KT::kIdentityTransform);
  EXPECT_EQ(controls[0]->GetFrequency(), 1.0f);
  auto* a = static_cast<KT::CNode*>(context.root->GetChild(0).Get());
  EXPECT_EQ(a->GetCustomId(), 0x2000000u);

  // A second build leaves the tree alone.
  KT::CNode* first = context.root.Get();
  context.BuildNodes(0);
  EXPECT_EQ(context.root.Get(), first);
  EXPECT_EQ(context.root->GetCustomId(), 0x2000000u);
}

TEST(SetNodeTransform, TakesTheControllerValuesWithTheRotationInverted) {
  SceneBuilder b;
  b.AddNode("A")
      .Controller(KT::Host::ControllerKind::kPrs, 0x1C7)
      .PositionKey(0, Point3(1.0f, 2.0f, 3.0f))
      .RotationKey(0, Quat(0.0f, 0.0f, 0.6f, 0.8f))
      .ScaleKey(0, Point3(2.0f, 2.0f, 2.0f))
      .Shadows(false, true)
      .Hidden();
  b.AddNode("B").Controller().PositionKey(0, Point3(5.0f, 0.0f, 0.0f));
  std::unique_ptr<HostScene> scene = b.Make();
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  auto* a = static_cast<KT::CNode*>(context.root->GetChild(0).Get());
  EXPECT_EQ(a->GetName(), u"A");
  EXPECT_EQ(a->GetInherited(), 0x1C7u);
  EXPECT_FALSE(a->GetCastShadow());
  EXPECT_TRUE(a->GetReceiveShadow());
  EXPECT_FALSE(a->IsActive());
  KT::CRtsTransform expected = KT::kIdentityTransform;
  expected.Translate = {1.0f, 2.0f, 3.0f};
  expected.Rotate = {-0.0f, -0.0f, -0.6f, 0.8f};
  expected.Scale = {2.0f, 2.0f, 2.0f};
  EXPECT_EQ(a->GetBasis(), expected);
  // Only a position controller: rotation and scale stay the identity's.
  auto* bNode = static_cast<KT::CNode*>(context.root->GetChild(1).Get());
  KT::CRtsTransform moved = KT::kIdentityTransform;
  moved.Translate = {5.0f, 0.0f, 0.0f};
  EXPECT_EQ(bNode->GetBasis(), moved);
  EXPECT_TRUE(bNode->IsActive());
  // The node's keyframe controller holds its Basis at time 0.
  const auto controls = NodeConversionKeyframeControls(a);
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0]->GetRtsKeys()[0].Value, expected);
}

// A sampled key takes the controllers' parts over a rest transform split
// from a matrix: a scale controller's factors lie along the node's own
// axes and carry their own mirror, so the split's stretch axis and sign
// go; without one, both stay.
TEST(ControllerTransform, AScaleControllerTakesItsFactorsAlongTheNodesOwnAxes) {
  SceneBuilder b;
  b.AddNode("Scaled")
      .Controller()
      .RotationKey(0, Quat(0.0f, 0.0f, 0.6f, 0.8f))
      .ScaleKey(0, Point3(2.0f, 1.0f, 1.0f));
  b.AddNode("Turned").Controller().RotationKey(0, Quat(0.0f, 0.0f, 0.6f, 0.8f));
  std::unique_ptr<HostScene> scene = b.Make();
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  KT::CRtsTransform base = KT::kIdentityTransform;
  base.Stretch = {0.0f, 0.324536413f, 0.0f, 0.945873201f};
  base.Sign = -1.0f;
  base.Scale = {0.99999994f, 1.00000012f, 1.00000048f};

  const KT::CRtsTransform scaled =
      ControllerTransform(HostNodeNamed(context, "Scaled")->GetTMController(), base, 0, nullptr);
  KT::CRtsTransform expected = KT::kIdentityTransform;
  expected.Rotate = {-0.0f, -0.0f, -0.6f, 0.8f};
  expected.Scale = {2.0f, 1.0f, 1.0f};
  EXPECT_EQ(scaled, expected);

  const KT::CRtsTransform turned =
      ControllerTransform(HostNodeNamed(context, "Turned")->GetTMController(), base, 0, nullptr);
  KT::CRtsTransform kept = base;
  kept.Rotate = {-0.0f, -0.0f, -0.6f, 0.8f};
  EXPECT_EQ(turned, kept);
}

TEST(SetNodeTransform, WithoutControllerDecomposesTheLocalMatrix) {
  const float mirrored[12] = {-2, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6};
  const float parentRows[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0};
  SceneBuilder b;
  b.AddNode("P").Local(Matrix3(parentRows));
  b.AddNode("M", 0).Local(Matrix3(mirrored));
  std::unique_ptr<HostScene> scene = b.Make();
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  auto* p = static_cast<KT::CNode*>(context.root->GetChild(0).Get());
  auto* m = static_cast<KT::CNode*>(p->GetChild(0).Get());
  EXPECT_EQ(m->GetBasis().Sign, -1.0f);
  EXPECT_NEAR(m->GetBasis().Translate.x, 4.0f, 1e-5f);
  EXPECT_NEAR(m->GetBasis().Translate.y, 5.0f, 1e-5f);
  EXPECT_NEAR(m->GetBasis().Translate.z, 6.0f, 1e-5f);
  EXPECT_EQ(p->GetBasis().Sign, 1.0f);
  EXPECT_TRUE(IsMirrored(Matrix3(mirrored)));
  EXPECT_FALSE(IsMirrored(Matrix3(parentRows)));
}

TEST(SetNodeTransform, KeepsAnExistingTransformControllerAndIgnoresNulls) {
  SceneBuilder b;
  b.AddNode("A");
  std::unique_ptr<HostScene> scene = b.Make();
  CMaxDrn context(scene.get(), scene.get(), false);
  KT::CPointer<KT::CNode> node;
  ASSERT_EQ(KT::CNode::Create(node), KT::kOk);
  KT::CPointer<KT::CKeyframeControl> existing(new KT::CKeyframeControl());
  node->AddControl(existing.Get());
  context.SetNodeTransform(node.Get(), context.nodes[0], 0);
  context.SetNodeTransform(node.Get(), context.nodes[0], 0);
  const auto controls = NodeConversionKeyframeControls(node.Get());
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0], existing.Get());
  EXPECT_TRUE(controls[0]->GetRtsKeys().empty());
  context.SetNodeTransform(nullptr, context.nodes[0], 0);
  context.SetNodeTransform(node.Get(), nullptr, 0);
  context.EnsureKeyframeControl(nullptr);
}

TEST(NodeConversionHelpers, SetBasisAndLightColorMarkModified) {
  KT::CPointLight light;
  light.SetModified(false);
  const float rgb[3] = {0.25f, 0.5f, 1.0f};
  SetLightColor(&light, rgb);
  EXPECT_EQ(light.GetRgb().r, 0.25f);
  EXPECT_EQ(light.GetRgb().g, 0.5f);
  EXPECT_EQ(light.GetRgb().b, 1.0f);
  EXPECT_TRUE(light.IsModified());
  light.SetModified(false);
  SetBasis(&light, KT::kMirroredIdentityTransform);
  EXPECT_EQ(light.GetBasis(), KT::kMirroredIdentityTransform);
  EXPECT_TRUE(light.IsModified());
  SetBasis(nullptr, KT::kIdentityTransform);
  SetLightColor(nullptr, rgb);
}

// --- the index of converted nodes --------------------------------------------

// A converted tree written as "R(a(x) b)": names of letters and digits,
// children in parentheses, separated by spaces. A name starting with '*'
// is a selection node (a kind of node, not exactly KT::CNode). The nodes
// come out in the order they are written, the tree's first order.
struct IndexTree {
  KT::CPointer<KT::CNode> root;
  std::vector<KT::CNode*> nodes;
  std::vector<KT::CPointer<KT::CNode>> held;  // detached nodes stay readable
};

KT::CPointer<KT::CNode> IndexTreeNode(const std::string& name) {
  if (!name.empty() && name[0] == '*') {
    KT::CPointer<KT::CSelNode> sel;
    EXPECT_EQ(KT::CSelNode::Create(sel), KT::kOk);
    sel->SetName(KT::WString(name.begin() + 1, name.end()));
    return KT::CPointer<KT::CNode>(sel.Get());
  }
  KT::CPointer<KT::CNode> node;
  EXPECT_EQ(KT::CNode::Create(node), KT::kOk);
  node->SetName(KT::WString(name.begin(), name.end()));
  return node;
}

IndexTree ParseIndexTree(const std::string& text) {
  IndexTree tree;
  std::vector<KT::CNode*> open;  // the nodes whose children are being read
  KT::CNode* last = nullptr;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ') {
      ++i;
    } else if (c == '(') {
      open.push_back(last);
      ++i;
    } else if (c == ')') {
      open.pop_back();
      ++i;
    } else {
      std::size_t j = i;
      while (j < text.size() && text[j] != ' ' && text[j] != '(' && text[j] != ')') ++j;
      KT::CPointer<KT::CNode> node = IndexTreeNode(text.substr(i, j - i));
      if (open.empty()) {
        tree.root = node;
      } else {
        EXPECT_EQ(open.back()->AddChild(node.Get()), KT::kOk);
      }
      tree.nodes.push_back(node.Get());
      tree.held.push_back(node);
      last = node.Get();
      i = j;
    }
  }
  return tree;
}

// The first-order number of `node` in the tree, -1 for null.
int IndexTreeNumber(const IndexTree& tree, const KT::CNode* node) {
  for (std::size_t i = 0; i < tree.nodes.size(); ++i)
    if (tree.nodes[i] == node) return static_cast<int>(i);
  return node == nullptr ? -1 : -2;
}

// Every name of the tree asked of the index and of the tree search.
void ExpectIndexAnswersAsTheTreeSearch(const IndexTree& tree, const ConvertedNodeIndex& index,
                                       const std::string& what) {
  for (const KT::CNode* node : tree.nodes) {
    const KT::WString& name = node->GetName();
    EXPECT_EQ(IndexTreeNumber(tree, index.Find(name)), IndexTreeNumber(tree, FindConvertedNodeNamed(tree.root.Get(), name)))
        << what << ": " << std::string(name.begin(), name.end());
  }
}

struct IndexStep {
  char op;     // 'd' detaches, 'm' moves to the root
  int number;  // the node's number in the first order
};

struct IndexCase {
  const char* what;
  std::string tree;
  std::vector<IndexStep> steps;
  std::string shape;  // after the steps
  std::vector<std::pair<std::string, int>> answers;  // name, number (-1: none) after the steps
};

TEST(ConvertedNodeIndex, AnswersAsTheTreeSearchWhileNodesLeaveOrMove) {
  const IndexCase cases[] = {
      // R0 x1 a2 b3 x4 x5
      {"the first of a name leaves: the next in order answers", "R(x(a) b(x) x)", {{'d', 1}}, "R(b(x) x)",
       {{"x", 4}, {"a", -1}, {"b", 3}}},
      // R0 p1 x2 y3 x4 x5
      {"a subtree holding a duplicate name leaves", "R(p(x y(x)) x)", {{'d', 1}}, "R(x)",
       {{"x", 5}, {"y", -1}, {"p", -1}, {"R", 0}}},
      {"every node of a name leaves", "R(p(x y(x)) x)", {{'d', 1}, {'d', 5}}, "R", {{"x", -1}}},
      {"a node inside a subtree leaves, then the subtree", "R(p(x y(x)) x)", {{'d', 3}, {'d', 1}}, "R(x)",
       {{"x", 5}, {"y", -1}}},
      // R0 p1 x2 q3 x4
      {"a moved node comes after the nodes that stayed", "R(p(x) q(x))", {{'m', 2}}, "R(p q(x) x)",
       {{"x", 4}}},
      {"of two moved nodes the one moved first comes first", "R(p(x) q(x))", {{'m', 2}, {'m', 4}}, "R(p q x x)",
       {{"x", 2}}},
      // R0 p1 m2 a3 b4 x5 a6 x7 q8 b9
      {"a moved subtree shares names with nodes that stayed", "R(p(m(a b(x)) a) x q(b))", {{'m', 2}},
       "R(p(a) x q(b) m(a b(x)))", {{"a", 6}, {"b", 9}, {"x", 7}, {"m", 2}}},
      {"a stayed node leaves: the moved subtree answers", "R(p(m(a b(x)) a) x q(b))", {{'m', 2}, {'d', 7}},
       "R(p(a) q(b) m(a b(x)))", {{"x", 5}, {"b", 9}}},
      {"a node moved out of a moved subtree comes after it", "R(p(m(a b(x)) a) x q(b))",
       {{'m', 2}, {'d', 7}, {'m', 4}, {'d', 8}}, "R(p(a) m(a) b(x))", {{"b", 4}, {"x", 5}, {"a", 6}, {"q", -1}}},
      // R0 a1 b2 c3 x4 x5
      {"a deep node moves before its ancestor", "R(a(b(c(x)) x))", {{'m', 3}, {'m', 2}}, "R(a(x) c(x) b)",
       {{"x", 5}, {"c", 3}, {"b", 2}}},
      // R0 a1 b2 x3 c4 x5
      {"a node moved before its ancestor keeps its place before the ancestor's subtree", "R(a(b(x c(x))))",
       {{'m', 4}, {'m', 2}}, "R(a c(x) b(x))", {{"x", 5}}},
      {"a deep node moves after its ancestor", "R(a(b(c(x)) x))", {{'m', 2}, {'m', 3}, {'d', 5}}, "R(a b c(x))",
       {{"x", 4}}},
      {"a moved node leaves with what moved into it stays", "R(a(b(c(x)) x))", {{'m', 3}, {'m', 2}, {'d', 3}},
       "R(a(x) b)", {{"x", 5}, {"c", -1}}},
      // R0 R1 x2
      {"the root answers its name and neither leaves nor moves", "R(R x)", {{'d', 0}, {'m', 0}, {'d', 1}},
       "R(x)", {{"R", 0}, {"x", 2}}},
      {"a node under the root does not move", "R(x a(x))", {{'m', 1}}, "R(x a(x))", {{"x", 1}}},
      // R0 p1 x2 x3
      {"a node of a detached subtree moved back: the tree search answers", "R(p(x) x)", {{'d', 1}, {'m', 2}},
       "R(x x)", {{"x", 3}, {"p", -1}}},
      // R0 s1 x2 x3: the selection node is not counted, and its child has a
      // parent the index does not hold, so the tree search answers
      {"a kind of node in the tree: the tree search answers", "R(*s(x) x)", {{'m', 2}, {'d', 3}}, "R(s x)",
       {{"x", 2}, {"s", -1}}},
  };
  for (const IndexCase& c : cases) {
    const IndexTree tree = ParseIndexTree(c.tree);
    ASSERT_TRUE(tree.root) << c.what;
    ConvertedNodeIndex index(tree.root.Get());
    ExpectIndexAnswersAsTheTreeSearch(tree, index, c.what);
    for (const IndexStep& step : c.steps) {
      KT::CNode* node = tree.nodes[static_cast<std::size_t>(step.number)];
      if (step.op == 'd') {
        index.Detach(node);
      } else {
        index.MoveToRoot(node);
      }
      ExpectIndexAnswersAsTheTreeSearch(tree, index, c.what);
    }
    EXPECT_EQ(TreeShape(tree.root.Get()), c.shape) << c.what;
    for (const auto& [name, number] : c.answers)
      EXPECT_EQ(IndexTreeNumber(tree, index.Find(KT::WString(name.begin(), name.end()))), number) << c.what << ": " << name;
  }
}

TEST(ConvertedNodeIndex, RandomTreesAnswerAsTheTreeSearchAfterEveryStep) {
  // Trees changed by a run of departures and moves of nodes still in the
  // tree: many small trees of few names, then larger ones of many names
  // (whose hashes share slots of the index's name table).
  struct Shape {
    int rounds;
    int largest;  // nodes besides the root, at most
    unsigned names;
  };
  const Shape shapes[] = {{300, 30, 4}, {12, 160, 90}};
  std::mt19937 random(60);
  int round = -1;
  for (const Shape& shape : shapes) {
    for (int left = shape.rounds; left > 0; --left) {
      ++round;
      const int count = 2 + static_cast<int>(random() % static_cast<unsigned>(shape.largest));
      IndexTree tree;
      for (int i = 0; i < count; ++i) {
        static const char* const kNames[] = {"a", "b", "c", "R"};
        const unsigned pick = random() % shape.names;
        const std::string name = pick < 4 ? kNames[pick] : test::NumberedName("n", static_cast<int>(pick));
        KT::CPointer<KT::CNode> node = IndexTreeNode(i == 0 ? "R" : name);
        if (i == 0) {
          tree.root = node;
        } else {
          tree.nodes[random() % static_cast<unsigned>(i)]->AddChild(node.Get());
        }
        tree.held.push_back(node);
        tree.nodes.push_back(node.Get());
      }
      // The first order is the tree's pre-order, not the order of making.
      std::vector<KT::CBase*> ordered;
      tree.root->Collect(ordered, nullptr, &KT::CNode::StaticClassRecord(), false, false);
      tree.nodes.clear();
      for (KT::CBase* node : ordered) tree.nodes.push_back(static_cast<KT::CNode*>(node));
      ConvertedNodeIndex index(tree.root.Get());
      for (int step = 0; step < 12; ++step) {
        // A node a pass would find (the first of a random name) or any node
        // still in the tree.
        KT::CNode* node = nullptr;
        if (random() % 2 == 0) {
          static const char16_t* const kAsked[] = {u"a", u"b", u"c", u"R"};
          node = index.Find(kAsked[random() % 4]);
        } else {
          std::vector<KT::CBase*> live;
          tree.root->Collect(live, nullptr, &KT::CNode::StaticClassRecord(), false, false);
          node = static_cast<KT::CNode*>(live[random() % live.size()]);
        }
        if (random() % 2 == 0) {
          index.Detach(node);
        } else {
          index.MoveToRoot(node);
        }
        ExpectIndexAnswersAsTheTreeSearch(tree, index, test::NumberedName("round ", round));
      }
    }
  }
}

TEST(ConvertedNodeIndex, NullsAndEmptyTreesFindNothing) {
  ConvertedNodeIndex none(nullptr);
  EXPECT_EQ(none.Find(u"R"), nullptr);
  EXPECT_EQ(none.Find(static_cast<INode*>(nullptr)), nullptr);
  none.Detach(nullptr);
  none.MoveToRoot(nullptr);
  const IndexTree tree = ParseIndexTree("R(a)");
  ConvertedNodeIndex index(tree.root.Get());
  EXPECT_EQ(index.Find(u"b"), nullptr);
  EXPECT_EQ(index.Find(static_cast<INode*>(nullptr)), nullptr);
  EXPECT_EQ(index.Find(u"a"), tree.nodes[1]);
  EXPECT_EQ(FindConvertedNodeNamed(nullptr, u"a"), nullptr);
}

// The tree BuildNodes makes, made here the plain way: every node under the
// node made from its host parent, in passes over the list.
KT::CPointer<KT::CNode> BuildNodesByHostParent(const std::vector<INode*>& nodes, const std::string& rootName) {
  KT::CPointer<KT::CNode> root = IndexTreeNode(rootName);
  std::map<const INode*, KT::CNode*> made;
  for (INode* node : nodes) {
    INode* top = node;
    while (top->GetParentNode() != nullptr) top = top->GetParentNode();
    made[top] = root.Get();
  }
  std::vector<bool> done(nodes.size(), false);
  for (bool converted = true; converted;) {
    converted = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (done[i]) continue;
      const auto parent = made.find(nodes[i]->GetParentNode());
      if (parent == made.end()) continue;
      KT::CPointer<KT::CNode> node = IndexTreeNode(nodes[i]->GetName());
      parent->second->AddChild(node.Get());
      made[nodes[i]] = node.Get();
      done[i] = true;
      converted = true;
    }
  }
  return root;
}

TEST(BuildNodes, RandomScenesWithRepeatedNamesBuildTheHostsTree) {
  // Few names, so that many children have a parent of a repeated name;
  // the list in the collection order or shuffled. The last rounds make
  // wide scenes whose parents are among the first few nodes, so that many
  // nodes are added at the same places of the tree's order.
  std::mt19937 random(600);
  for (int round = 0; round < 330; ++round) {
    SceneBuilder b;
    b.RootName("Scene");
    const bool wide = round >= 300;
    const int count = wide ? 300 + static_cast<int>(random() % 300) : 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      static const char* const kNames[] = {"A", "B", "C", "D", "Scene"};
      const int choices = wide ? std::min(i + 1, 8) : i + 1;
      const int parent = static_cast<int>(random() % static_cast<unsigned>(choices)) - 1;
      b.AddNode(kNames[random() % 5], parent);
    }
    std::unique_ptr<HostScene> scene = b.Make();
    ASSERT_NE(scene, nullptr);
    CMaxDrn context(scene.get(), scene.get(), false);
    if (round % 2 == 1) {
      for (std::size_t i = context.nodes.size(); i > 1; --i) std::swap(context.nodes[i - 1], context.nodes[random() % i]);
    }
    const KT::CPointer<KT::CNode> expected = BuildNodesByHostParent(context.nodes, "Scene");
    context.BuildNodes(0);
    ASSERT_TRUE(context.root);
    EXPECT_EQ(TreeShape(context.root.Get()), TreeShape(expected.Get())) << round;
    // Each host node's converted node stands under the one made from its
    // host parent, and the index answers it.
    const ConvertedNodeIndex index(context);
    for (INode* node : context.nodes) {
      KT::CNode* converted = index.Find(node);
      ASSERT_NE(converted, nullptr) << round;
      EXPECT_EQ(converted->GetParent(), context.conversions.Converted(node->GetParentNode())) << round;
    }
  }
}

TEST(BuildNodes, ManyNodesOfOneNameEachKeepTheirOwnChildren) {
  // D0(X(W0(V0))) D1(X(W1(V1))) ...: twenty thousand nodes "X", each the
  // host parent of its own W, which holds its V.
  constexpr int kCount = 20000;
  SceneBuilder b;
  b.RootName("Scene");
  for (int i = 0; i < kCount; ++i) {
    const int dummy = b.AddNode(test::NumberedName("D", i)).Index();
    const int x = b.AddNode("X", dummy).Index();
    const int w = b.AddNode(test::NumberedName("W", i), x).Index();
    b.AddNode(test::NumberedName("V", i), w);
  }
  std::unique_ptr<HostScene> scene = b.Make();
  ASSERT_NE(scene, nullptr);
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  ASSERT_TRUE(context.root);
  ASSERT_EQ(context.root->GetChildCount(), static_cast<KT::u32>(kCount));
  const auto nameOf = [](const KT::CSpatial* s) { return std::string(s->GetName().begin(), s->GetName().end()); };
  for (int i = 0; i < kCount; ++i) {
    const auto* dummy = static_cast<const KT::CNode*>(context.root->GetChild(static_cast<KT::u32>(i)).Get());
    ASSERT_EQ(nameOf(dummy), test::NumberedName("D", i));
    ASSERT_EQ(dummy->GetChildCount(), 1u) << i;
    const auto* x = static_cast<const KT::CNode*>(dummy->GetChild(0).Get());
    ASSERT_EQ(nameOf(x), "X");
    ASSERT_EQ(x->GetChildCount(), 1u) << i;
    const auto* w = static_cast<const KT::CNode*>(x->GetChild(0).Get());
    ASSERT_EQ(nameOf(w), test::NumberedName("W", i));
    ASSERT_EQ(w->GetChildCount(), 1u) << i;
    ASSERT_EQ(nameOf(w->GetChild(0).Get()), test::NumberedName("V", i));
  }
}

}  // namespace

namespace {

// A parent keyed by scale (and turned and placed by its local), with a
// child that has no transform controller.
struct ControllerlessCase {
  const char* what;
  float parentLocal[12];
  std::vector<std::pair<TimeValue, Point3>> parentScales;
  float childLocal[12];
  // Whether the child's own local comes back (else only its placement at
  // tick 0).
  bool localComesBack;
  std::vector<std::pair<TimeValue, Point3>> parentPositions = {};
  // An axis the parent flattens throughout, along which the local's offset
  // comes back as 0 (-1: none checked).
  int flatAxis = -1;
  // Whether the local's 3x3 comes back (where its offset may not).
  bool axesComeBack = false;
  // Where positive, how near the local's offset comes back.
  float offsetTolerance = 0.0f;
};

TEST(ControllerlessLocals, TakeTheLocalBackOrPlaceTheNodeWhereTheHostDoes) {
  const std::vector<ControllerlessCase> cases = {
      {"far and turned parent: an offset of 0 comes back as exactly 0",
       {0.7998657f, -0.0654439f, 0.5966004f, 0.3056051f, 0.8999329f, -0.3110087f, -0.5165466f, 0.4310893f,
        0.7398254f, 0, 0, 1e7f},
       {},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
       true},
      {"parent flat at rest and round later: the local of a later tick",
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 95},
       {{0, Point3(1, 0, 1)}, {4800, Point3(1, 2, 1)}},
       {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3},
       true},
      {"parent flat throughout: placed at rest",
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 95},
       {{0, Point3(1, 0, 1)}},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3},
       false,
       {},
       1},
      {"parent scaled to nothing throughout: placed at rest",
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6},
       {{0, Point3(0, 0, 0)}},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3},
       false,
       {},
       1},
      {"parent scaled 1 5e-4 0 throughout: its small axis is kept",
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 95},
       {{0, Point3(1, 5e-4f, 0)}},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 5000, 3},
       false,
       {},
       2},
      {"parent scaled 1e20 1 0 throughout: its axis of 1 is kept",
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 95},
       {{0, Point3(1e20f, 1, 0)}},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 3},
       false,
       {},
       2},
      {"parent regular only far out: what rest shows is taken at rest",
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 95},
       {{0, Point3(1, 0, 1)}, {160, Point3(1, 1, 1)}, {320, Point3(1, 0, 1)}},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.3f, 0.2f, 0.1f},
       false,
       {{0, Point3(0, 0, 95)}, {160, Point3(0, 1e7f, 95)}, {320, Point3(0, 0, 95)}}},
      {"turned parent scaled 1 1.1e-4 1 at rest (past the condition bound, its small stretch above 1e-4 of "
       "the largest) and round later: the later tick's local comes back",
       {0.7998657f, -0.0654439f, 0.5966004f, 0.3056051f, 0.8999329f, -0.3110087f, -0.5165466f, 0.4310893f,
        0.7398254f, 10, 20, 95},
       {{0, Point3(1, 1.1e-4f, 1)}, {4800, Point3(1, 1, 1)}},
       {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3},
       false,
       {},
       -1,
       true,
       1e-5f},
      {"parent scaled 1e-6 1e-8 1e-8: small, not flat, the axes come back",
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 95},
       {{0, Point3(1e-6f, 1e-8f, 1e-8f)}},
       {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3},
       false,
       {},
       -1,
       true},
  };
  for (const ControllerlessCase& c : cases) {
    SCOPED_TRACE(c.what);
    SceneBuilder b;
    b.TicksPerFrame(160).Range(0, 4800);
    KT::Host::NodeBuilder parent = b.AddNode("P");
    parent.Local(Matrix3(c.parentLocal)).Controller(KT::Host::ControllerKind::kPrs, 0);
    for (const auto& [t, s] : c.parentScales) parent.ScaleKey(t, s);
    for (const auto& [t, p] : c.parentPositions) parent.PositionKey(t, p);
    b.AddNode("C", 0).Local(Matrix3(c.childLocal));
    std::unique_ptr<HostScene> scene = b.Make();
    ASSERT_NE(scene, nullptr);
    CMaxDrn context(scene.get(), scene.get(), false);
    INode* child = HostNodeNamed(context, "C");
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->GetTMController(), nullptr);
    const auto locals = ControllerlessLocals(context.nodes, 0, scene.get());
    Matrix3 local;
    if (const auto found = locals.find(child); found != locals.end()) {
      local = found->second;
    } else {
      ASSERT_TRUE(LocalUnderParent(child->GetNodeTM(0), child->GetParentTM(0), local));
    }
    const Matrix3 placed = local * child->GetParentTM(0);
    const Matrix3 world = child->GetNodeTM(0);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(placed.m[i][j], world.m[i][j], 1e-5f * std::max(1.0f, std::fabs(world.m[i][j])))
            << "placed row " << i;
        if (c.localComesBack) {
          EXPECT_NEAR(local.m[i][j], c.childLocal[i * 3 + j], 1e-6f) << "local row " << i;
        }
      }
    }
    if (c.localComesBack) {
      EXPECT_EQ(local.m[3][0], c.childLocal[9]);
      EXPECT_EQ(local.m[3][1], c.childLocal[10]);
    } else if (c.flatAxis >= 0) {
      EXPECT_EQ(local.m[3][c.flatAxis], 0.0f);
    }
    if (c.axesComeBack) {
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(local.m[i][j], c.childLocal[i * 3 + j], 1e-5f) << "axes row " << i;
    }
    if (c.offsetTolerance > 0.0f) {
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(local.m[3][j], c.childLocal[9 + j], c.offsetTolerance) << "offset " << j;
    }
  }
}

}  // namespace
