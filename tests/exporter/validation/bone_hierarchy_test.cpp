/*
 * Tests the bone hierarchy templates, which map a parent bone name to an ordered list of child
 * names, and the two tree passes that use them. The builders fill a BoneHierarchyMap, and
 * AddChildren sets one parent's list. OrderChildrenByTemplate walks a node tree and moves each
 * parent's listed children into template order. IndexBonesNamed records, for each asked name, the
 * first plain node found and how many nodes carry the name. Small trees are built with
 * BoneHierarchyNode and read back with BoneHierarchyChildNames, so each expectation compares plain
 * name lists.
 */
#include "exporter/validation/bone_hierarchy.h"

#include <gtest/gtest.h>

#include <set>

#include "exporter/validation/rig_names.h"
#include "scene/node.h"
#include "scene/tri_mesh.h"

namespace {

using BoneHierarchyNames = std::vector<KT::WString>;

TEST(BoneHierarchy, TemplatesHoldTheirParents) {
  BoneHierarchyMap basic, full, facial, headLink;
  BuildBasicBodyHierarchy(basic);
  BuildFullBodyHierarchy(full);
  BuildFacialHierarchy(facial);
  BuildHeadLinkHierarchy(headLink);
  // The sizes count parent entries, not bones: the basic body template has 40 parents with a child
  // list.
  EXPECT_EQ(basic.size(), 40u);
  EXPECT_EQ(full.size(), 72u);
  EXPECT_EQ(facial.size(), 27u);
  EXPECT_EQ(headLink.size(), 28u);
  EXPECT_EQ(basic[u"KT_Spine02"], (BoneHierarchyNames{u"KT_Neck", u"KT_L_Clavicle", u"KT_R_Clavicle", u"KT_L_Ribs", u"KT_R_Ribs"}));
  EXPECT_EQ(basic[u"KT_Neck"], BoneHierarchyNames{u"KT_Head"});
  EXPECT_EQ(full[u"KT_Neck"], BoneHierarchyNames{u"KT_NeckTwist01"});
  EXPECT_EQ(full[u"KT_Head"], BoneHierarchyNames{u"KT_HeadNub"});
  ASSERT_EQ(full[u"KT_R_Hand"].size(), 12u);
  EXPECT_EQ(full[u"KT_R_Hand"].back(), u"KT_R_Hand_Acc_Pivot");
  EXPECT_EQ(facial[u"Bone_Lip-Up"], (BoneHierarchyNames{u"CP_22", u"CP_25", u"CP_07", u"CP_26", u"CP_21", u"CP_08", u"CP_68", u"CP_69"}));
  EXPECT_EQ(headLink[u"KT_Head"], BoneHierarchyNames{u"Bone_Connect"});

  // The head link replaces the full body's list for the head.
  BuildHeadLinkHierarchy(full);
  // The head link's 28 entries include KT_Head, which the full template already has, so 27 keys
  // are new (72 + 27 = 99) and KT_Head's list is overwritten rather than merged.
  EXPECT_EQ(full.size(), 72u + 27u);
  EXPECT_EQ(full[u"KT_Head"], BoneHierarchyNames{u"Bone_Connect"});
}

TEST(BoneHierarchy, EveryTemplateNameBelongsToTheRig) {
  BoneHierarchyMap basic, full;
  BuildBasicBodyHierarchy(basic);
  BuildFullBodyHierarchy(full);
  // A name passes if any of the five rig tables holds it; the full template may mix body, nub,
  // floor and pivot bones.
  const auto inTables = [](const KT::WString& n) {
    return InRigTable(RigBodyBones, n) || InRigTable(NubBones, n) || InRigTable(FootFloorBones, n) ||
           InRigTable(HandFloorBones, n) || InRigTable(HandPivotBones, n);
  };
  for (const auto& [parent, children] : full) {
    EXPECT_TRUE(inTables(parent));
    for (const KT::WString& child : children) EXPECT_TRUE(inTables(child));
  }
  // The basic template names exactly the motion skeleton.
  std::set<KT::WString> names;
  for (const auto& [parent, children] : basic) {
    names.insert(parent);
    names.insert(children.begin(), children.end());
  }
  // Comparing sets means each motion skeleton bone appears somewhere in the basic template, as a
  // parent or a child, and no other name does; repeats collapse.
  EXPECT_EQ(names, std::set<KT::WString>(MotionSkeletonBones.begin(), MotionSkeletonBones.end()));
}

TEST(BoneHierarchy, FacialTemplateNamesEveryControlPointOnce) {
  BoneHierarchyMap facial;
  BuildFacialHierarchy(facial);
  std::multiset<KT::WString> points;
  for (const auto& [parent, children] : facial) {
    EXPECT_TRUE(InRigTable(FacialBones, parent));
    for (const KT::WString& child : children) {
      // Children that are not control points must be facial bones or face mesh names; only control
      // points are counted.
      if (InRigTable(FaceControlPoints, child)) {
        points.insert(child);
      } else {
        EXPECT_TRUE(InRigTable(FacialBones, child) || InRigTable(FaceMeshNames, child));
      }
    }
  }
  // A multiset of 69 that collapses to a set of 69 shows that 69 distinct points are named and
  // none of them twice.
  EXPECT_EQ(points.size(), 69u);
  EXPECT_EQ(std::set<KT::WString>(points.begin(), points.end()).size(), 69u);
}

TEST(BoneHierarchy, AddChildrenReplacesTheList) {
  BoneHierarchyMap map;
  AddChildren(map, u"P", {u"a", u"b"});
  // The second call overwrites the list for P rather than appending to it, so "a" and "b" are
  // gone.
  AddChildren(map, u"P", {u"c"});
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map[u"P"], BoneHierarchyNames{u"c"});
}

// Creates a named node and, when a parent is given, attaches it; a failed create or attach is
// flagged by EXPECT without stopping the test.
KT::CPointer<KT::CNode> BoneHierarchyNode(const char16_t* name, KT::CNode* parent) {
  KT::CPointer<KT::CNode> node;
  EXPECT_EQ(KT::CNode::Create(node), KT::kOk);
  node->SetName(name);
  if (parent != nullptr) {
    EXPECT_EQ(parent->AddChild(node.Get()), KT::kOk);
  }
  return node;
}

// Reads a node's children's names in their current order, the order the ordering pass changes.
BoneHierarchyNames BoneHierarchyChildNames(const KT::CNode& node) {
  BoneHierarchyNames out;
  for (const auto& child : node.GetChildren()) out.push_back(child->GetName());
  return out;
}

TEST(BoneHierarchy, OrderingSwapsAndLeavesGapsForMissingChildren) {
  KT::CPointer<KT::CNode> root = BoneHierarchyNode(u"Root", nullptr);
  KT::CPointer<KT::CNode> parent = BoneHierarchyNode(u"P", root.Get());
  // Child order before ordering: c, x, a, b.
  for (const char16_t* name : {u"c", u"x", u"a", u"b"}) BoneHierarchyNode(name, parent.Get());
  BoneHierarchyMap map;
  AddChildren(map, u"P", {u"a", u"missing", u"c", u"b"});
  // Trace: "a" goes to slot 0 by swapping with "c", giving a, x, c, b. "missing" has no node, so
  // slot 1 keeps "x". "c" is then already in slot 2 and "b" in slot 3.
  OrderChildrenByTemplate(root.Get(), map);
  // "a" to 0; position 1 stays with "x"; "c" and "b" follow.
  EXPECT_EQ(BoneHierarchyChildNames(*parent), (BoneHierarchyNames{u"a", u"x", u"c", u"b"}));
}

TEST(BoneHierarchy, OrderingTakesNodesOfExactNameOnly) {
  KT::CPointer<KT::CNode> root = BoneHierarchyNode(u"Root", nullptr);
  KT::CPointer<KT::CNode> parent = BoneHierarchyNode(u"KT_Neck", root.Get());
  KT::CPointer<KT::CTriMesh> mesh(new KT::CTriMesh());
  mesh->SetName(u"KT_Head");
  BoneHierarchyNode(u"Other", parent.Get());
  // Differs from KT_Head only in case, so it does not match the template name.
  BoneHierarchyNode(u"KT_head", parent.Get());
  parent->AddChild(mesh.Get());
  BoneHierarchyMap map;
  AddChildren(map, u"KT_Neck", {u"KT_Head"});
  // A parent absent from the tree is passed over without effect.
  AddChildren(map, u"Absent", {u"x"});
  OrderChildrenByTemplate(root.Get(), map);
  // Neither the differently cased node nor the mesh is the head.
  EXPECT_EQ(BoneHierarchyChildNames(*parent), (BoneHierarchyNames{u"Other", u"KT_head", u"KT_Head"}));
  // A null root is accepted; the test only requires that the call returns.
  OrderChildrenByTemplate(nullptr, map);
}

TEST(BoneHierarchy, TheIndexGivesTheFirstNodeOfEachNameAndHowManyCarryIt) {
  KT::CPointer<KT::CNode> root = BoneHierarchyNode(u"Root", nullptr);
  KT::CPointer<KT::CNode> a = BoneHierarchyNode(u"A", root.Get());
  KT::CPointer<KT::CNode> b1 = BoneHierarchyNode(u"B", a.Get());
  KT::CPointer<KT::CNode> b2 = BoneHierarchyNode(u"B", root.Get());
  KT::CPointer<KT::CTriMesh> mesh(new KT::CTriMesh());
  mesh->SetName(u"M");
  root->AddChild(mesh.Get());
  // Asks for four names: one unique, one shared by two nodes, one carried only by a mesh and one
  // carried by nothing.
  const NamedBones index = IndexBonesNamed(root.Get(), {u"Root", u"B", u"M", u"Absent"});
  EXPECT_EQ(index.at(u"Root").node, root.Get());
  EXPECT_EQ(index.at(u"Root").count, 1u);
  // b1 sits under A, which is root's first child, and b2 is root's later child, so A's subtree is
  // searched before b2 and the search runs depth first.
  EXPECT_EQ(index.at(u"B").node, b1.Get()) << "the first in the order of the tree search";
  EXPECT_EQ(index.at(u"B").count, 2u);
  // The mesh named M is not counted as a node of that name, so its entry has no node.
  EXPECT_EQ(index.at(u"M").node, nullptr) << "nodes of exactly that class only";
  EXPECT_EQ(index.at(u"Absent").count, 0u);
  // A null root still gives an entry for each asked name, with no node.
  EXPECT_EQ(IndexBonesNamed(nullptr, {u"B"}).at(u"B").node, nullptr);
}

TEST(BoneHierarchy, OrderingFindsAParentOfASharedNameInTheOrderEarlierEntriesLeft) {
  // Two nodes named T, one under each of Q1 and Q2. The entry of P (before
  // T in map order) puts Q2 first, so the first T in the tree's order is
  // then Q2's: its children are ordered, Q1's T is left as it was.
  KT::CPointer<KT::CNode> root = BoneHierarchyNode(u"Root", nullptr);
  KT::CPointer<KT::CNode> p = BoneHierarchyNode(u"P", root.Get());
  KT::CPointer<KT::CNode> q1 = BoneHierarchyNode(u"Q1", p.Get());
  KT::CPointer<KT::CNode> q2 = BoneHierarchyNode(u"Q2", p.Get());
  KT::CPointer<KT::CNode> t1 = BoneHierarchyNode(u"T", q1.Get());
  KT::CPointer<KT::CNode> t2 = BoneHierarchyNode(u"T", q2.Get());
  for (KT::CNode* t : {t1.Get(), t2.Get()}) {
    BoneHierarchyNode(u"y", t);
    BoneHierarchyNode(u"z", t);
  }
  BoneHierarchyMap map;
  AddChildren(map, u"P", {u"Q2"});
  AddChildren(map, u"T", {u"z"});
  // P's list puts Q2 before Q1, and that happens before T's entry is used, so the first T met in
  // the depth-first search is t2.
  OrderChildrenByTemplate(root.Get(), map);
  EXPECT_EQ(BoneHierarchyChildNames(*p), (BoneHierarchyNames{u"Q2", u"Q1"}));
  EXPECT_EQ(BoneHierarchyChildNames(*t2), (BoneHierarchyNames{u"z", u"y"}));
  EXPECT_EQ(BoneHierarchyChildNames(*t1), (BoneHierarchyNames{u"y", u"z"}));
}

}  // namespace
