/*
 * Holds bone-tree templates, each a parent name with its children in a set order, and uses them to
 * reorder the children of matching nodes in a scene. The Build functions fill a BoneHierarchyMap
 * from the tables. Each entry replaces any list the map already holds for that parent, so when
 * several templates are built into one map, later ones override earlier ones for a shared parent.
 * IndexBonesNamed walks the tree once and records, for each requested name, how many nodes carry
 * it and the first one met. OrderChildrenByTemplate uses that index to find every template parent,
 * then swaps that parent's children so the named ones come first, in template order.
 */
#include "exporter/validation/bone_hierarchy.h"

#include "scene/node.h"

namespace {

// One template row. The order of `children` is the order OrderChildrenByTemplate gives the
// matching children of `parent`.
struct BoneHierarchyEntry {
  const char16_t* parent;
  std::vector<const char16_t*> children;
};

// The body template with hips, legs, spine, arms and three-joint fingers. It has no twist, nub or
// floor bones.
const BoneHierarchyEntry kBasicBody[] = {
    {u"KT_Hips", {u"KT_Pelvis", u"KT_Waist"}},
    {u"KT_Pelvis", {u"KT_L_Thigh", u"KT_R_Thigh"}},
    {u"KT_L_Thigh", {u"KT_L_Calf"}},
    {u"KT_L_Calf", {u"KT_L_Foot"}},
    {u"KT_L_Foot", {u"KT_L_Toe"}},
    {u"KT_R_Thigh", {u"KT_R_Calf"}},
    {u"KT_R_Calf", {u"KT_R_Foot"}},
    {u"KT_R_Foot", {u"KT_R_Toe"}},
    {u"KT_Waist", {u"KT_Spine01"}},
    {u"KT_Spine01", {u"KT_Spine02"}},
    {u"KT_Spine02", {u"KT_Neck", u"KT_L_Clavicle", u"KT_R_Clavicle", u"KT_L_Ribs", u"KT_R_Ribs"}},
    {u"KT_Neck", {u"KT_Head"}},
    {u"KT_L_Clavicle", {u"KT_L_UpperArm"}},
    {u"KT_L_UpperArm", {u"KT_L_Forearm"}},
    {u"KT_L_Forearm", {u"KT_L_Hand"}},
    {u"KT_L_Hand", {u"KT_L_Finger00", u"KT_L_Finger10", u"KT_L_Finger20", u"KT_L_Finger30", u"KT_L_Finger40"}},
    {u"KT_L_Finger00", {u"KT_L_Finger01"}},
    {u"KT_L_Finger01", {u"KT_L_Finger02"}},
    {u"KT_L_Finger10", {u"KT_L_Finger11"}},
    {u"KT_L_Finger11", {u"KT_L_Finger12"}},
    {u"KT_L_Finger20", {u"KT_L_Finger21"}},
    {u"KT_L_Finger21", {u"KT_L_Finger22"}},
    {u"KT_L_Finger30", {u"KT_L_Finger31"}},
    {u"KT_L_Finger31", {u"KT_L_Finger32"}},
    {u"KT_L_Finger40", {u"KT_L_Finger41"}},
    {u"KT_L_Finger41", {u"KT_L_Finger42"}},
    {u"KT_R_Clavicle", {u"KT_R_UpperArm"}},
    {u"KT_R_UpperArm", {u"KT_R_Forearm"}},
    {u"KT_R_Forearm", {u"KT_R_Hand"}},
    {u"KT_R_Hand", {u"KT_R_Finger00", u"KT_R_Finger10", u"KT_R_Finger20", u"KT_R_Finger30", u"KT_R_Finger40"}},
    {u"KT_R_Finger00", {u"KT_R_Finger01"}},
    {u"KT_R_Finger01", {u"KT_R_Finger02"}},
    {u"KT_R_Finger10", {u"KT_R_Finger11"}},
    {u"KT_R_Finger11", {u"KT_R_Finger12"}},
    {u"KT_R_Finger20", {u"KT_R_Finger21"}},
    {u"KT_R_Finger21", {u"KT_R_Finger22"}},
    {u"KT_R_Finger30", {u"KT_R_Finger31"}},
    {u"KT_R_Finger31", {u"KT_R_Finger32"}},
    {u"KT_R_Finger40", {u"KT_R_Finger41"}},
    {u"KT_R_Finger41", {u"KT_R_Finger42"}},
};

// The body template of kBasicBody extended with twist, nub, floor and pivot bones. KT_Head gets
// KT_HeadNub here, which BuildHeadLinkHierarchy replaces when run later on the same map.
const BoneHierarchyEntry kFullBody[] = {
    {u"KT_Hips", {u"KT_Pelvis", u"KT_Waist"}},
    {u"KT_Pelvis", {u"KT_L_Thigh", u"KT_R_Thigh"}},
    {u"KT_L_Thigh", {u"KT_L_Calf", u"KT_L_ThighTwist01", u"KT_L_Hip0"}},
    {u"KT_L_Calf", {u"KT_L_Foot", u"KT_L_CalfTwist01", u"KT_L_Knee"}},
    {u"KT_L_Foot",
     {u"KT_L_Toe", u"KT_L_Foot01_Floor02", u"KT_L_Foot01_Floor03", u"KT_L_Foot01_Floor05", u"KT_L_Foot01_Floor06"}},
    {u"KT_L_Toe", {u"KT_L_Foot01_Floor01", u"KT_L_Foot01_Floor04", u"KT_L_Toe0Nub"}},
    {u"KT_L_ThighTwist01", {u"KT_L_ThighTwist02"}},
    {u"KT_L_CalfTwist01", {u"KT_L_CalfTwist02"}},
    {u"KT_L_Hip0", {u"KT_L_Hip0Nub"}},
    {u"KT_R_Thigh", {u"KT_R_Calf", u"KT_R_ThighTwist01", u"KT_R_Hip0"}},
    {u"KT_R_Calf", {u"KT_R_Foot", u"KT_R_CalfTwist01", u"KT_R_Knee"}},
    {u"KT_R_Foot",
     {u"KT_R_Toe", u"KT_R_Foot01_Floor02", u"KT_R_Foot01_Floor03", u"KT_R_Foot01_Floor05", u"KT_R_Foot01_Floor06"}},
    {u"KT_R_Toe", {u"KT_R_Foot01_Floor01", u"KT_R_Foot01_Floor04", u"KT_R_Toe0Nub"}},
    {u"KT_R_ThighTwist01", {u"KT_R_ThighTwist02"}},
    {u"KT_R_CalfTwist01", {u"KT_R_CalfTwist02"}},
    {u"KT_R_Hip0", {u"KT_R_Hip0Nub"}},
    {u"KT_Waist", {u"KT_Spine01", u"KT_L_Abdominal", u"KT_R_Abdominal"}},
    {u"KT_Spine01", {u"KT_Spine02"}},
    {u"KT_Spine02", {u"KT_Neck", u"KT_L_Clavicle", u"KT_R_Clavicle", u"KT_L_Ribs", u"KT_R_Ribs"}},
    {u"KT_Neck", {u"KT_NeckTwist01"}},
    {u"KT_NeckTwist01", {u"KT_Head"}},
    {u"KT_Head", {u"KT_HeadNub"}},
    {u"KT_L_Abdominal", {u"KT_L_AbdominalNub"}},
    {u"KT_R_Abdominal", {u"KT_R_AbdominalNub"}},
    {u"KT_L_Ribs", {u"KT_L_RibsTwist", u"KT_L_RibsNub"}},
    {u"KT_R_Ribs", {u"KT_R_RibsTwist", u"KT_R_RibsNub"}},
    {u"KT_L_RibsTwist", {u"KT_L_Breast"}},
    {u"KT_R_RibsTwist", {u"KT_R_Breast"}},
    {u"KT_L_Breast", {u"KT_L_BreastNub"}},
    {u"KT_R_Breast", {u"KT_R_BreastNub"}},
    {u"KT_L_Clavicle", {u"KT_L_UpperArm"}},
    {u"KT_L_UpperArm", {u"KT_L_Forearm", u"KT_L_UpperArmTwist01"}},
    {u"KT_L_Forearm", {u"KT_L_Hand", u"KT_L_ForearmTwist01", u"KT_L_Elbow"}},
    {u"KT_L_Hand",
     {u"KT_L_Finger00", u"KT_L_Finger10", u"KT_L_Finger20", u"KT_L_Finger30", u"KT_L_Finger40",
      u"KT_L_Hand01_Floor01", u"KT_L_Hand01_Floor02", u"KT_L_Hand01_Floor03", u"KT_L_Hand01_Floor04",
      u"KT_L_Hand01_Floor05", u"KT_L_Hand01_Floor06", u"KT_L_Hand_Acc_Pivot"}},
    {u"KT_L_UpperArmTwist01", {u"KT_L_UpperArmTwist02"}},
    {u"KT_L_ForearmTwist01", {u"KT_L_ForearmTwist02"}},
    {u"KT_L_Finger00", {u"KT_L_Finger01"}},
    {u"KT_L_Finger01", {u"KT_L_Finger02"}},
    {u"KT_L_Finger02", {u"KT_L_Finger0Nub"}},
    {u"KT_L_Finger10", {u"KT_L_Finger11"}},
    {u"KT_L_Finger11", {u"KT_L_Finger12"}},
    {u"KT_L_Finger12", {u"KT_L_Finger1Nub"}},
    {u"KT_L_Finger20", {u"KT_L_Finger21"}},
    {u"KT_L_Finger21", {u"KT_L_Finger22"}},
    {u"KT_L_Finger22", {u"KT_L_Finger2Nub"}},
    {u"KT_L_Finger30", {u"KT_L_Finger31"}},
    {u"KT_L_Finger31", {u"KT_L_Finger32"}},
    {u"KT_L_Finger32", {u"KT_L_Finger3Nub"}},
    {u"KT_L_Finger40", {u"KT_L_Finger41"}},
    {u"KT_L_Finger41", {u"KT_L_Finger42"}},
    {u"KT_L_Finger42", {u"KT_L_Finger4Nub"}},
    {u"KT_R_Clavicle", {u"KT_R_UpperArm"}},
    {u"KT_R_UpperArm", {u"KT_R_Forearm", u"KT_R_UpperArmTwist01"}},
    {u"KT_R_Forearm", {u"KT_R_Hand", u"KT_R_ForearmTwist01", u"KT_R_Elbow"}},
    {u"KT_R_Hand",
     {u"KT_R_Finger00", u"KT_R_Finger10", u"KT_R_Finger20", u"KT_R_Finger30", u"KT_R_Finger40",
      u"KT_R_Hand01_Floor01", u"KT_R_Hand01_Floor02", u"KT_R_Hand01_Floor03", u"KT_R_Hand01_Floor04",
      u"KT_R_Hand01_Floor05", u"KT_R_Hand01_Floor06", u"KT_R_Hand_Acc_Pivot"}},
    {u"KT_R_UpperArmTwist01", {u"KT_R_UpperArmTwist02"}},
    {u"KT_R_ForearmTwist01", {u"KT_R_ForearmTwist02"}},
    {u"KT_R_Finger00", {u"KT_R_Finger01"}},
    {u"KT_R_Finger01", {u"KT_R_Finger02"}},
    {u"KT_R_Finger02", {u"KT_R_Finger0Nub"}},
    {u"KT_R_Finger10", {u"KT_R_Finger11"}},
    {u"KT_R_Finger11", {u"KT_R_Finger12"}},
    {u"KT_R_Finger12", {u"KT_R_Finger1Nub"}},
    {u"KT_R_Finger20", {u"KT_R_Finger21"}},
    {u"KT_R_Finger21", {u"KT_R_Finger22"}},
    {u"KT_R_Finger22", {u"KT_R_Finger2Nub"}},
    {u"KT_R_Finger30", {u"KT_R_Finger31"}},
    {u"KT_R_Finger31", {u"KT_R_Finger32"}},
    {u"KT_R_Finger32", {u"KT_R_Finger3Nub"}},
    {u"KT_R_Finger40", {u"KT_R_Finger41"}},
    {u"KT_R_Finger41", {u"KT_R_Finger42"}},
    {u"KT_R_Finger42", {u"KT_R_Finger4Nub"}},
};

// The face template rooted at Bone_Connect. BuildHeadLinkHierarchy attaches Bone_Connect under
// KT_Head.
const BoneHierarchyEntry kFacial[] = {
    {u"Bone_Connect", {u"Bone_Facial"}},
    {u"Bone_Facial",
     {u"Bone_Jaw01", u"Bone_Nose-F", u"Bone_Calvaria", u"Bone_Ear-L", u"Bone_Ear-R", u"Bone_facial-R02",
      u"Bone_facial-L02", u"Bone_Eye-R", u"Bone_Eye-L", u"CP_12", u"CP_13", u"CP_18", u"CP_61", u"CP_01",
      u"Bone_Supramaxilla", u"Bone_facial-R01", u"Bone_facial-L01"}},
    {u"Bone_Jaw01",
     {u"Bone_Jaw02", u"Bone_Lip-Down", u"KT_Tongue", u"CP_52", u"CP_49", u"Bone_Tongue01", u"KT_DownTeeth"}},
    {u"Bone_Jaw02", {u"CP_02", u"CP_03"}},
    {u"Bone_Lip-Down", {u"CP_27", u"CP_05", u"CP_04", u"CP_23", u"CP_06", u"CP_24", u"CP_28"}},
    {u"Bone_Tongue01", {u"Bone_Tongue02"}},
    {u"Bone_Tongue02", {u"Bone_Tongue03"}},
    {u"Bone_Tongue03", {u"Bone_Tongue04"}},
    {u"Bone_Nose-F", {u"Bone_Nose-M", u"CP_09", u"CP_20", u"CP_19", u"CP_10"}},
    {u"Bone_Nose-M", {u"CP_11"}},
    {u"Bone_Calvaria", {u"CP_15", u"CP_51", u"CP_50", u"CP_17", u"CP_16", u"CP_14"}},
    {u"Bone_Ear-L", {u"CP_42", u"CP_41", u"CP_43", u"CP_44"}},
    {u"Bone_Ear-R", {u"CP_46", u"CP_45", u"CP_47", u"CP_48"}},
    {u"Bone_facial-R02", {u"CP_62"}},
    {u"Bone_facial-L02", {u"CP_63"}},
    {u"Bone_Eye-R", {u"Bone_Eyelid-R-Up", u"Bone_Eyelid-R-Down", u"Bone_Eyebrows-R", u"CP_35", u"CP_38", u"KT_R_Eye"}},
    {u"Bone_Eyelid-R-Up", {u"Bone_Eyebrows-R01", u"CP_36", u"CP_37"}},
    {u"Bone_Eyelid-R-Down", {u"Bone_Eyebrows-R02", u"CP_39", u"CP_40"}},
    {u"Bone_Eyebrows-R", {u"CP_56", u"CP_57", u"CP_58"}},
    {u"Bone_Eye-L", {u"Bone_Eyelid-L-Up", u"Bone_Eyelid-L-Down", u"Bone_Eyebrows-L", u"CP_32", u"CP_29", u"KT_L_Eye"}},
    {u"Bone_Eyelid-L-Up", {u"Bone_Eyebrows-L01", u"CP_31", u"CP_30"}},
    {u"Bone_Eyelid-L-Down", {u"Bone_Eyebrows-L02", u"CP_33", u"CP_34"}},
    {u"Bone_Eyebrows-L", {u"CP_55", u"CP_53", u"CP_54"}},
    {u"Bone_Supramaxilla", {u"Bone_Lip-Up", u"KT_UpperTeeth"}},
    {u"Bone_Lip-Up", {u"CP_22", u"CP_25", u"CP_07", u"CP_26", u"CP_21", u"CP_08", u"CP_68", u"CP_69"}},
    {u"Bone_facial-R01", {u"CP_66", u"CP_67", u"CP_60"}},
    {u"Bone_facial-L01", {u"CP_64", u"CP_65", u"CP_59"}},
};

// Copies every row of a table into `map`. A parent already present has its list replaced, not
// extended.
template <std::size_t N>
void AddAll(BoneHierarchyMap& map, const BoneHierarchyEntry (&entries)[N]) {
  for (const BoneHierarchyEntry& e : entries) {
    std::vector<KT::WString>& list = map[e.parent];
    list.assign(e.children.begin(), e.children.end());
  }
}

}  // namespace

// Sets the children list of one parent, replacing any list `map` already holds for it.
void AddChildren(BoneHierarchyMap& map, const char16_t* parent, std::initializer_list<const char16_t*> children) {
  std::vector<KT::WString>& list = map[parent];
  list.assign(children.begin(), children.end());
}

void BuildBasicBodyHierarchy(BoneHierarchyMap& map) { AddAll(map, kBasicBody); }

void BuildFullBodyHierarchy(BoneHierarchyMap& map) { AddAll(map, kFullBody); }

void BuildFacialHierarchy(BoneHierarchyMap& map) { AddAll(map, kFacial); }

// Because the KT_Head entry is assigned, any KT_Head list already in `map` is lost. After
// BuildFullBodyHierarchy, KT_HeadNub is no longer among the template children of KT_Head.
void BuildHeadLinkHierarchy(BoneHierarchyMap& map) {
  AddChildren(map, u"KT_Head", {u"Bone_Connect"});
  BuildFacialHierarchy(map);
}

// Answers one entry per distinct name in `names`, each with the count of CNode objects under
// `root` carrying that name and the first of them in the order Collect lists them. The keys are
// views of the caller's strings, so those strings must outlive the index.
NamedBones IndexBonesNamed(KT::CBase* root, const std::vector<std::u16string_view>& names) {
  NamedBones index;
  index.reserve(names.size());
  // Every name gets an entry before the walk, so a name no node carries is still found, with its
  // count unchanged. emplace keeps the first entry when `names` repeats a name.
  for (const std::u16string_view name : names) index.emplace(name, NamedBone());
  // With no tree, every entry keeps what NamedBone() gives it.
  if (root == nullptr) return index;
  std::vector<KT::CBase*> nodes;
  root->Collect(nodes, nullptr, &KT::CNode::StaticClassRecord(), false, false);
  for (KT::CBase* node : nodes) {
    const auto found = index.find(node->GetName());
    if (found == index.end()) continue;
    // Only the first node met is kept. A name met again only raises the count, and the caller uses
    // that count to tell when it must search instead.
    if (found->second.count++ == 0) found->second.node = static_cast<KT::CNode*>(node);
  }
  return index;
}

// For each template parent found in the tree, its CNode children named in the template are moved
// to the front, in template order, by swaps. Children not named keep their relative places only as
// far as the swaps leave them. For example, with children [KT_Waist, KT_Pelvis, X] under KT_Hips,
// KT_Pelvis is swapped from 1 to 0, giving [KT_Pelvis, KT_Waist, X]. KT_Waist is then already at
// 1.
void OrderChildrenByTemplate(KT::CBase* root, const BoneHierarchyMap& map) {
  if (root == nullptr) return;
  // The parents are found through one walk instead of a tree search per
  // entry. The pass only swaps children, so the nodes of each name stay
  // the same set: a name held by one node names it whatever the swaps did
  // to the tree's order. A name held by several (or a node reached twice)
  // is searched in the tree as it stands, so that the first in its current
  // order is taken, as a search would.
  std::vector<std::u16string_view> names;
  names.reserve(map.size());
  for (const auto& entry : map) names.push_back(entry.first);
  const NamedBones parents = IndexBonesNamed(root, names);
  for (const auto& [parentName, children] : map) {
    // at() finds every key, because every map key was put into `names` above.
    const NamedBone& named = parents.at(parentName);
    KT::CNode* parent = named.node;
    if (named.count > 1)
      parent = static_cast<KT::CNode*>(root->Find(parentName.c_str(), &KT::CNode::StaticClassRecord(), false, false));
    if (parent == nullptr) continue;
    // `p` is the slot the next template child goes to. Slots before it are settled.
    KT::u32 p = 0;
    for (const KT::WString& name : children) {
      // The children list is fetched again for each name, so the search sees the swaps already
      // made.
      const std::vector<KT::CPointer<KT::CSpatial>>& slots = parent->GetChildren();
      // The search starts at `p`, so a child already placed for an earlier name is never moved
      // again.
      for (KT::u32 i = p; i < slots.size(); ++i) {
        const KT::CSpatial* child = slots[i].Get();
        // Only CNode children match. A null slot or another spatial with the same name is passed
        // over, and the first match from `p` on is taken.
        if (child != nullptr && child->IsKindOf(KT::CNode::StaticClassRecord()) && child->GetName() == name) {
          parent->SwapChildren(i, p);
          break;
        }
      }
      // `p` advances even when no child matched. A template name with no node leaves whatever
      // child sits at `p` in place, and the next name fills the slot after it.
      ++p;
    }
  }
}
