/*
 * Runs the rig checks over a converted character or face and turns every finding into an entry of
 * a ValidationReport. The two drivers, CheckCharacterData and CheckFaceData, clear the report and
 * then run the checks in a fixed order. The bone check fills list 6 first, because
 * CountNamesOfNodesNotToAppear reads the must-not-appear entries it left there.
 * CheckBodyPartPresent then hands the found part nodes to the face, material and selection-set
 * checks. Between steps the drivers move the host progress bar, and only the face check writes to
 * the scene, by renaming one selection set.
 */
#include "exporter/validation/rig_checks.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>
#include <vector>

#include "controllers/core/mesh_sel_control.h"
#include "exporter/convert/host_node_conversions.h"
#include "exporter/plugin/conversion_helpers.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "exporter/validation/bone_hierarchy.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/collectors.h"
#include "platform/host/inode.h"
#include "render/materials/material_base.h"
#include "render/materials/standard_material.h"
#include "scene/node.h"
#include "scene/tri_mesh.h"

namespace {

// The Inherited flags value that CheckCharacterBones requires of face control points, facial bones
// and face-mesh names.
constexpr KT::u32 kFaceInherited = 0;
// The level 0 vertex count the face mesh must have when it carries no "Custom_Face" selection set.
constexpr KT::u32 kFaceVertexCount = 1907;

// The first object of class T (or derived) named `name` under `root`, the
// root included; null for a null root.
template <typename T>
T* FindUnder(KT::CBase* root, const char16_t* name) {
  if (root == nullptr) return nullptr;
  // The cast relies on the class record passed to Find, which limits the match to T or a derived
  // class.
  return static_cast<T*>(root->Find(name, &T::StaticClassRecord(), true, false));
}

template <typename T>
std::vector<T*> RigChecksCollectUnder(KT::CBase* root, const KT::CCollectedObjects* collected = nullptr) {
  std::vector<T*> out;
  KT::CollectObjects(out, root, true, collected);
  return out;
}

// The first selection control named `name` in the object's own controller
// chain.
KT::CMeshSelControl* FindSelectionControl(const KT::CDorun& object, const char16_t* name) {
  KT::CMeshSelControl* found = nullptr;
  // Visits the object's own controller chain from its first control. Returning kDone stops the
  // walk, so `found` keeps the first matching control. Returning kOk moves on to the next one.
  KT::CChainWalk::Each(KT::WalkVisitKind::kChainEdit, object.GetFirstControl(), [&](KT::CDorun* control) {
    auto* selection = KT::DynamicCast<KT::CMeshSelControl>(control);
    if (selection == nullptr || selection->GetName() != name) return KT::kOk;
    found = selection;
    return KT::kDone;
  });
  return found;
}

// The number of set bits in the control's XYZ selection bitset is taken as its count of selected
// vertices.
KT::i32 SelectedVertices(const KT::CMeshSelControl& control) { return control.GetXYZSelBit().CountSetBits(); }

// One "met" flag per entry of a rig table.
template <std::size_t N>
struct TableMarks {
  // Held by reference, so the rig table must outlive the marks.
  const RigNameTable<N>& table;
  std::array<bool, N> met{};

  // Marks `name`; false when the table does not hold it.
  bool Mark(std::u16string_view name) {
    bool found = false;
    // The loop scans the whole table instead of stopping at the first hit, so a name listed twice
    // marks both of its entries.
    for (std::size_t i = 0; i < N; ++i) {
      if (name == table[i]) {
        met[i] = true;
        found = true;
      }
    }
    return found;
  }
  void ReportMissing(ValidationReport& report) const {
    // Appends one kMissing entry for each entry that was never marked, in table order.
    for (std::size_t i = 0; i < N; ++i)
      if (!met[i]) report.bones.push_back({BoneIssue::kMissing, table[i]});
  }
};

// A node's name as the description gives it: its host node's, where the
// conversion recorded one, else the node's own.
KT::WString DescribedName(const KT::CNode* node, const HostNodeConversions* conversions) {
  // The host is looked up only when conversions were given. With no recorded host, or a host whose
  // name is null, the converted node's own name is used.
  INode* host = conversions != nullptr ? conversions->Host(node) : nullptr;
  return host != nullptr && host->GetName() != nullptr ? ToWide(host->GetName()) : node->GetName();
}

// How many of the context's host nodes carry the name and the parent's
// name of each node that must not appear.
void CountNamesOfNodesNotToAppear(const CMaxDrn& context, ValidationReport& report) {
  // Works in three passes. It gathers each must-not-appear name and parent name at zero, counts
  // the host nodes carrying each, then writes the counts back. For example, two host nodes named
  // "Box01" give nameCount 2.
  std::map<KT::WString, KT::u32> counts;
  for (const BoneEntry& entry : report.bones) {
    if (entry.kind != BoneIssue::kMustNotAppear) continue;
    counts.emplace(entry.name, 0);
    if (!entry.parent.empty()) counts.emplace(entry.parent, 0);
  }
  // With no must-not-appear entry, the walk over the host nodes is skipped.
  if (counts.empty()) return;
  for (INode* node : context.nodes) {
    if (node == nullptr || node->GetName() == nullptr) continue;
    const auto found = counts.find(ToWide(node->GetName()));
    if (found != counts.end()) ++found->second;
  }
  for (BoneEntry& entry : report.bones) {
    if (entry.kind != BoneIssue::kMustNotAppear) continue;
    // Every key was inserted in the first pass, so operator[] here only reads a count.
    entry.nameCount = counts[entry.name];
    if (!entry.parent.empty()) entry.parentCount = counts[entry.parent];
  }
}

void ShowCheckProgress(CMaxDrn& context, int percent) {
  // The percentage is stored in the context as well, so later steps can go on counting from it.
  context.progress = percent;
  if (context.ip != nullptr) context.ip->ProgressUpdate(percent, FALSE, kCheckProgressText);
}

}  // namespace

std::string RepeatedRigNameRefusal(const std::vector<INode*>& nodes) {
  const auto parentName = [](INode* node) {
    INode* parent = node->GetParentNode();
    return std::string(parent != nullptr && parent->GetName() != nullptr ? parent->GetName() : "");
  };
  // Maps each rig name to the first node seen carrying it.
  std::map<KT::WString, INode*> first;
  for (INode* node : nodes) {
    if (node == nullptr || node->GetName() == nullptr) continue;
    const KT::WString name = ToWide(node->GetName());
    // Names outside the rig tables may repeat freely.
    if (!IsRigBoneName(name) && !InRigTable(BodyPartMeshes, name) && !InRigTable(FaceMeshNames, name)) continue;
    // try_emplace keeps the first node. The second node of a name returns the message at once, so
    // only the first repeat is ever reported.
    const auto [entry, fresh] = first.try_emplace(name, node);
    if (fresh) continue;
    const std::string shown = node->GetName();
    return "node \"" + shown + "\" under \"" + parentName(node) + "\": the rig name \"" + shown +
           "\" is also the node under \"" + parentName(entry->second) +
           "\"; a character's rig finds each of its bones and meshes by name, so a rig name must be one node's";
  }
  return std::string();
}

const FixedSelectionSet* FindFixedSelectionSet(std::u16string_view name) {
  for (const FixedSelectionSet& set : FixedSelectionSets)
    if (name == set.name) return &set;
  return nullptr;
}

KT::CSpatial* FindObjectMesh(KT::CSpatial* object) {
  if (object == nullptr) return nullptr;
  if (object->IsKindOf(KT::CTriMesh::StaticClassRecord())) return object;
  // The search uses the object's own name, because a converted mesh sits under the node of the
  // same name.
  KT::CTriMesh* mesh = FindUnder<KT::CTriMesh>(object, object->GetName().c_str());
  // With no such mesh the object itself is returned, and later checks read it directly.
  return mesh != nullptr ? mesh : object;
}

KT::CMaterial* GetMeshMaterial(const KT::CTriMesh& mesh) { return KT::DynamicCast<KT::CMaterial>(mesh.GetMaterial()); }

void CheckBodyPartPresent(ValidationReport& report, KT::CNode* root, const char16_t* part, KT::CNode*& node) {
  node = KT::FindNode(root, part, false);
  // `node` is assigned on every call, so callers always get a null or found pointer back.
  if (node == nullptr) report.bodyParts.push_back({BodyPartIssue::kMissing, part});
}

void CheckChildPresent(ValidationReport& report, const KT::CNode* node, const char16_t* child) {
  if (KT::FindNode(node, child, false) != nullptr) return;
  report.facialParts.push_back(child);
  // The place is recorded only for a non-null node. A null node lists the child with no place.
  if (node != nullptr) report.facialPartPlaces[child] = node->GetName();
}

void CheckBodyPartMeshNames(ValidationReport& report, KT::CBase* root, const KT::CCollectedObjects* collected) {
  for (KT::CTriMesh* mesh : RigChecksCollectUnder<KT::CTriMesh>(root, collected))
    if (!InRigTable(BodyPartMeshes, mesh->GetName())) report.bodyParts.push_back({BodyPartIssue::kWrongName, mesh->GetName()});
}

void CheckMaterial(ValidationReport& report, KT::CSpatial* object, bool critical, const char16_t* material) {
  if (object == nullptr) return;
  KT::CMaterial* held = nullptr;
  // `held` stays null when the mesh is not a KT::CTriMesh or has no material, and a null `held`
  // falls through to the report entry.
  if (auto* mesh = KT::DynamicCast<KT::CTriMesh>(FindObjectMesh(object))) held = GetMeshMaterial(*mesh);
  // FindUnder searches the material and its subtree, so a matching sub-material of a
  // multi-material passes.
  if (held != nullptr && FindUnder<KT::CStandardMaterial>(held, material) != nullptr) return;
  report.materials.push_back({object->GetName(), material, critical});
}

void CheckSelectionSet(ValidationReport& report, KT::CSpatial* object, const FixedSelectionSet& set) {
  if (object == nullptr) return;
  // FindObjectMesh returns at least the object itself for a non-null object, so the dereference
  // has an object.
  const KT::CMeshSelControl* control = FindSelectionControl(*FindObjectMesh(object), set.name);
  if (control == nullptr) {
    report.missingSets.push_back({object->GetName(), set.name});
  } else if (SelectedVertices(*control) != static_cast<KT::i32>(set.vertices)) {
    report.setCounts.push_back({object->GetName(), set.name, set.vertices});
  }
}

void CheckSelectionSetPairs(ValidationReport& report, KT::CBase* root, const KT::CCollectedObjects* collected) {
  std::vector<KT::CMeshSelControl*> controls;
  for (KT::CMeshSelControl* control : RigChecksCollectUnder<KT::CMeshSelControl>(root, collected))
    if (FindFixedSelectionSet(control->GetName()) == nullptr) controls.push_back(control);
  const auto objectName = [](const KT::CMeshSelControl& control) {
    const KT::CDorun* object = control.GetBoundObject();
    return object != nullptr ? object->GetName() : KT::WString();
  };
  // The first later control of each one's name, found walking backwards:
  // one pass, however many sets a scene holds.
  std::vector<std::size_t> next(controls.size(), controls.size());
  std::map<KT::WString, std::size_t> latest;
  // Example with names A, B, A, A at 0 to 3. At i=3, A is fresh. At i=2, next[2]=3 and latest A
  // becomes 2. At i=1, B is fresh. At i=0, next[0]=2. The pairs compared are therefore (0,2) and
  // (2,3).
  for (std::size_t i = controls.size(); i-- > 0;) {
    auto [entry, fresh] = latest.try_emplace(controls[i]->GetName(), i);
    if (!fresh) {
      next[i] = entry->second;
      entry->second = i;
    }
  }
  for (std::size_t i = 0; i < controls.size(); ++i) {
    // next[i] equal to the size marks a control with no later namesake.
    if (next[i] == controls.size()) continue;
    const KT::CMeshSelControl& later = *controls[next[i]];
    if (SelectedVertices(*controls[i]) != SelectedVertices(later))
      report.unmatchedSets.push_back({objectName(*controls[i]), objectName(later), controls[i]->GetName()});
  }
}

void CheckCharacterBones(ValidationReport& report, KT::CNode* root, const HostNodeConversions* conversions) {
  KT::CNode* hips = FindUnder<KT::CNode>(root, u"KT_Hips");
  TableMarks<RequiredBodyBones.size()> required{RequiredBodyBones};
  TableMarks<FootFloorBones.size()> footFloor{FootFloorBones};
  TableMarks<HandFloorBones.size()> handFloor{HandFloorBones};
  TableMarks<HandPivotBones.size()> pivots{HandPivotBones};
  TableMarks<NubBones.size()> nubs{NubBones};

  // Whatever hangs under the hair root belongs to the hair, whatever its name.
  std::unordered_set<const KT::CNode*> hairNodes;
  // A null hips pointer makes FindUnder return null, so there is no hair check and no hair set.
  if (KT::CNode* hair = FindUnder<KT::CNode>(hips, u"KT_Hair")) {
    if (FindUnder<KT::CTriMesh>(hair, u"KT_HairMesh") == nullptr)
      report.bones.push_back({BoneIssue::kMissing, u"KT_HairMesh"});
    for (const KT::CNode* node : RigChecksCollectUnder<KT::CNode>(hair)) hairNodes.insert(node);
  }

  BoneHierarchyMap hierarchy;
  BuildFullBodyHierarchy(hierarchy);
  // A null hips pointer leaves this list empty, which the empty-nodes branch below reports.
  const std::vector<KT::CNode*> nodes = RigChecksCollectUnder<KT::CNode>(hips);
  for (const KT::CNode* node : nodes) {
    const KT::WString& name = node->GetName();
    if (auto entry = hierarchy.find(name); entry != hierarchy.end()) {
      for (const KT::WString& child : entry->second) {
        if (KT::FindNode(node, child.c_str(), false) == nullptr) {
          // A broken hierarchy makes the missing-bone list meaningless:
          // bones below the break would all be reported.
          report.hierarchy.push_back({child, name});
          // This return also skips the missing-bone reports below. Only entries pushed before the
          // break stay in the report.
          return;
        }
      }
    }
    // The marks short-circuit left to right, so a name found in one table is not marked in a later
    // one.
    if (required.Mark(name)) {
      if (node->GetInherited() != kRequiredBoneInherited) report.inherited.push_back({kRequiredBoneInherited, name});
    } else if (footFloor.Mark(name) || handFloor.Mark(name) || pivots.Mark(name) || nubs.Mark(name)) {
      // Contact, pivot and end bones carry whatever flags they have.
    } else if (InRigTable(FaceControlPoints, name) || InRigTable(FacialBones, name) || InRigTable(FaceMeshNames, name)) {
      if (node->GetInherited() != kFaceInherited) report.inherited.push_back({kFaceInherited, name});
    } else if (hairNodes.count(node) == 0) {
      // A parent that is not a KT::CNode gives an empty parent name.
      const auto* parent = dynamic_cast<const KT::CNode*>(node->GetParent());
      report.bones.push_back({BoneIssue::kMustNotAppear, DescribedName(node, conversions),
                              parent != nullptr ? DescribedName(parent, conversions) : KT::WString()});
    }
  }

  // An empty node list stands for no hips at all. One unnamed missing entry replaces the full
  // per-table lists.
  if (nodes.empty()) {
    report.bones.push_back({BoneIssue::kMissing, KT::WString()});
    return;
  }
  required.ReportMissing(report);
  footFloor.ReportMissing(report);
  handFloor.ReportMissing(report);
  pivots.ReportMissing(report);
  nubs.ReportMissing(report);
}

void CheckFace(ValidationReport& report, KT::CNode* root, KT::CSpatial* face) {
  KT::CNode* head = FindUnder<KT::CNode>(root, u"KT_Head");
  if (head == nullptr) return;
  // `connect` may be null. FindUnder below then returns null for every part, so each part is
  // reported.
  KT::CNode* connect = KT::FindNode(head, u"Bone_Connect", false);

  if (connect != nullptr) {
    BoneHierarchyMap facial;
    BuildFacialHierarchy(facial);
    for (const KT::CNode* node : RigChecksCollectUnder<KT::CNode>(connect)) {
      auto entry = facial.find(node->GetName());
      if (entry == facial.end()) continue;
      for (const KT::WString& child : entry->second) CheckChildPresent(report, node, child.c_str());
    }
  }

  if (face != nullptr) {
    KT::CSpatial* mesh = FindObjectMesh(face);
    if (KT::CMeshSelControl* custom = FindSelectionControl(*mesh, u"Custom_Face")) {
      // Renaming this set means the vertex-count check below is skipped for this face.
      custom->SetName(u"Custom_Face_G5");
    } else {
      auto* geometry = KT::DynamicCast<KT::CGeometry>(mesh);
      // A mesh that is not KT::CGeometry counts 0 vertices and so fails the check.
      const KT::u32 vertices = geometry != nullptr ? geometry->GetLodVertexCount(0) : 0;
      if (vertices != kFaceVertexCount) report.facialParts.push_back(u"KT_Face");
    }
  }

  struct FacePart {
    const char16_t* name;
    const char16_t* parent;  // where the facial rig has it
    std::vector<const char16_t*> materials;
  };
  const FacePart parts[] = {
      {u"KT_L_Eye", u"Bone_Eye-L", {u"KT_Iris", u"KT_Lens"}},
      {u"KT_R_Eye", u"Bone_Eye-R", {u"KT_Iris", u"KT_Lens"}},
      {u"KT_UpperTeeth", u"Bone_Supramaxilla", {u"KT_UpperTeeth"}},
      {u"KT_DownTeeth", u"Bone_Jaw01", {u"KT_DownTeeth"}},
      {u"KT_Tongue", u"Bone_Jaw01", {u"KT_Tongue"}},
  };
  for (const FacePart& part : parts) {
    KT::CTriMesh* mesh = FindUnder<KT::CTriMesh>(connect, part.name);
    if (mesh == nullptr) {
      // A part the facial template check has named already (missing
      // under its parent) is named once.
      if (std::find(report.facialParts.begin(), report.facialParts.end(), part.name) == report.facialParts.end())
        report.facialParts.push_back(part.name);
      // The expected place is recorded only when "Bone_Connect" exists.
      if (connect != nullptr) report.facialPartPlaces[part.name] = part.parent;
      continue;
    }
    for (const char16_t* material : part.materials) CheckMaterial(report, mesh, true, material);
  }
}

void CheckCharacterData(CMaxDrn& context, int mode, ValidationReport& report) {
  ShowCheckProgress(context, 0);
  report.Clear();
  KT::CNode* root = context.root.Get();
  CheckCharacterBones(report, root, &context.conversions);
  // This call must follow CheckCharacterBones, whose must-not-appear entries it counts.
  CountNamesOfNodesNotToAppear(context, report);
  // The checks change no object's place or class (the face check renames a
  // selection set at most): one walk serves both whole-scene collects.
  const KT::CCollectedObjects collected(root);
  CheckBodyPartMeshNames(report, root, &collected);
  KT::CNode* upper = nullptr;
  KT::CNode* lower = nullptr;
  KT::CNode* hands = nullptr;
  KT::CNode* shoes = nullptr;
  KT::CNode* face = nullptr;
  CheckBodyPartPresent(report, root, u"KT_Upper", upper);
  CheckBodyPartPresent(report, root, u"KT_Lower", lower);
  CheckBodyPartPresent(report, root, u"KT_Hands", hands);
  CheckBodyPartPresent(report, root, u"KT_Shoes", shoes);
  CheckBodyPartPresent(report, root, u"KT_Face", face);
  // This call must follow the presence checks, which supply the face node or null.
  CheckFace(report, root, face);

  ShowCheckProgress(context, 25);
  for (KT::CNode* part : {upper, lower, hands, shoes}) CheckMaterial(report, part, false, u"KT_Skin");
  CheckMaterial(report, face, true, u"KT_Skin");
  CheckMaterial(report, face, true, u"KT_Cavity");

  ShowCheckProgress(context, 50);
  // The rows of the fixed-count sets: connect01 to connect06, then connect20.
  const auto& sets = FixedSelectionSets;
  const FixedSelectionSet& waist = mode == 0 ? sets[1] : sets[6];
  // Each shared set (the waist set, sets 2 to 5) is checked on every part listed for it, and a
  // null part adds nothing.
  for (const FixedSelectionSet* set : {&sets[0], &sets[4], &sets[5], &waist}) CheckSelectionSet(report, upper, *set);
  for (const FixedSelectionSet* set : {&sets[2], &sets[3], &waist}) CheckSelectionSet(report, lower, *set);
  for (const FixedSelectionSet* set : {&sets[4], &sets[5]}) CheckSelectionSet(report, hands, *set);
  for (const FixedSelectionSet* set : {&sets[2], &sets[3]}) CheckSelectionSet(report, shoes, *set);
  CheckSelectionSet(report, face, sets[0]);

  ShowCheckProgress(context, 75);
  // Reuses the same collected walk as the mesh-name check.
  CheckSelectionSetPairs(report, root, &collected);
  ShowCheckProgress(context, 100);
}

void CheckFaceData(CMaxDrn& context, ValidationReport& report) {
  ShowCheckProgress(context, 0);
  report.Clear();
  KT::CNode* root = context.root.Get();
  CheckCharacterBones(report, root, &context.conversions);
  CountNamesOfNodesNotToAppear(context, report);
  KT::CNode* face = nullptr;
  CheckBodyPartPresent(report, root, u"KT_Face", face);
  CheckFace(report, root, face);

  ShowCheckProgress(context, 25);
  CheckMaterial(report, face, true, u"KT_Skin");
  CheckMaterial(report, face, true, u"KT_Cavity");

  ShowCheckProgress(context, 50);
  CheckSelectionSet(report, face, FixedSelectionSets[0]);

  ShowCheckProgress(context, 75);
  // No collected walk is built here, so the controls are gathered by a fresh walk.
  CheckSelectionSetPairs(report, root);
  ShowCheckProgress(context, 100);
}
