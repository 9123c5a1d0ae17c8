/*
 * Tests the rig validation checks on converted character scenes. The converted helpers build a
 * complete Character with bones, body part nodes and their meshes, materials and selection sets.
 * Each test changes one thing and compares the ValidationReport lists the check fills. Two
 * parameterized suites pair a change with the exact entries expected: one for CheckCharacterBones
 * (bones, inherited flags, hierarchy) and one for the CheckCharacterData driver (every list).
 * Driver tests also read the progress events that a host scene records.
 */
#include "exporter/validation/rig_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exporter/plugin/max_drn.h"
#include "platform/host/scene_builder.h"
#include "tests/exporter/validation/converted_rig.h"

namespace {

using converted::AddMesh;
using converted::AddNode;
using converted::AddPart;
using converted::AddSet;
using converted::Character;
using converted::Multi;
using converted::SetMaterial;
using converted::Standard;

// The first control of `mesh` named `name`, taken off the mesh.
void RemoveSet(KT::CTriMesh* mesh, const char16_t* name) {
  // Walks the mesh's chain of controls and stops at the first exact name match.
  for (KT::CDorun* control = mesh->GetFirstControl(); control != nullptr; control = control->GetChainNext()) {
    if (control->GetName() == name) {
      ASSERT_EQ(mesh->RemoveControl(control), KT::kOk);
      return;
    }
  }
  // Reached only when no control had the name, so a misspelled set name fails the test instead of
  // silently changing nothing.
  FAIL() << "no set to remove";
}

// Gives `mesh` a new material in place of the one it has.
void ReplaceMaterial(KT::CTriMesh* mesh, KT::CMaterial* material) {
  // Keeps level 0's mesh data so that the same geometry is set back as the single level.
  KT::CPointer<KT::CTriMeshData> data(mesh->GetTriMeshLod(0));
  ASSERT_EQ(mesh->SetSingleLod(data.Get()), KT::kOk);  // a fresh, empty object list
  // The new material goes onto the emptied object list, so it is the only material the mesh has.
  SetMaterial(mesh, material);
}

// --- bones --------------------------------------------------------------------------------

TEST(CheckCharacterBones, AFullRigPasses) {
  Character c;
  ValidationReport report;
  // The unchanged Character is the reference rig, so any entry here means a rule misfires on valid
  // data.
  CheckCharacterBones(report, c.root.Get());
  EXPECT_TRUE(report.Empty());
}

// One bone rule case: a label, a change made to a fresh Character, and the exact bones, inherited
// and hierarchy entries expected.
struct BoneCase {
  const char* what;
  std::function<void(Character&)> change;
  std::vector<BoneEntry> bones;
  std::vector<InheritedEntry> inherited;
  std::vector<HierarchyEntry> hierarchy;
};

class CheckCharacterBonesRules : public testing::TestWithParam<BoneCase> {};

TEST_P(CheckCharacterBonesRules, ReportExactlyTheRulesEntries) {
  const BoneCase& c = GetParam();
  Character character;
  c.change(character);
  ValidationReport report;
  CheckCharacterBones(report, character.root.Get());
  EXPECT_EQ(report.bones, c.bones);
  EXPECT_EQ(report.inherited, c.inherited);
  EXPECT_EQ(report.hierarchy, c.hierarchy);
  // A bone check must never write to the body part, facial part or material lists.
  EXPECT_TRUE(report.bodyParts.empty() && report.facialParts.empty() && report.materials.empty());
}

// Test names are "Case" plus the case index, so a failure is matched to a case by its position in
// the list.
INSTANTIATE_TEST_SUITE_P(
    Rig, CheckCharacterBonesRules,
    testing::Values(
        BoneCase{"no hips: no bone at all, and no bone listed missing",
                 [](Character& c) { c.Bone(u"KT_Hips")->SetName(u"Hips"); },
                 {{BoneIssue::kMissing, u""}}, {}, {}},
        BoneCase{"a missing template child ends the check: one hierarchy entry, no missing bones",
                 [](Character& c) { c.Remove(u"KT_L_Toe"); }, {}, {}, {{u"KT_L_Toe", u"KT_L_Foot"}}},
        BoneCase{"a misnamed bone breaks the hierarchy at its parent",
                 [](Character& c) { c.Bone(u"KT_L_Toe")->SetName(u"KT_L_Toe1"); }, {}, {},
                 {{u"KT_L_Toe", u"KT_L_Foot"}}},
        BoneCase{"a template child of another class is not a child bone",
                 [](Character& c) {
                   // The bone node named KT_HeadNub is removed and a mesh of the same name is put
                   // in its place, so the template child is present only in the wrong class.
                   c.Remove(u"KT_HeadNub");
                   AddMesh(c.Bone(u"KT_Head"), u"KT_HeadNub");
                 },
                 {}, {}, {{u"KT_HeadNub", u"KT_Head"}}},
        BoneCase{"entries made before the break stay",
                 [](Character& c) {
                   // The flags entry for the hips is recorded before the template walk reaches the
                   // removed finger, so both entries appear.
                   c.Bone(u"KT_Hips")->SetInherited(0);
                   c.Remove(u"KT_R_Finger42");
                 },
                 {}, {{448, u"KT_Hips"}}, {{u"KT_R_Finger42", u"KT_R_Finger41"}}},
        BoneCase{"a required bone with flags 0 must carry 448",
                 [](Character& c) { c.Bone(u"KT_L_Calf")->SetInherited(0); }, {}, {{448, u"KT_L_Calf"}}, {}},
        BoneCase{"a control point, a facial bone and a face object must carry 0",
                 [](Character& c) {
                   // The expected order is Bone_Jaw01, KT_Tongue, CP_12, not the order of these
                   // changes: entries follow the order in which the check visits nodes.
                   c.Bone(u"CP_12")->SetInherited(448);
                   c.Bone(u"Bone_Jaw01")->SetInherited(7);
                   c.Bone(u"KT_Tongue")->SetInherited(448);
                 },
                 {}, {{0, u"Bone_Jaw01"}, {0, u"KT_Tongue"}, {0, u"CP_12"}}, {}},
        BoneCase{"contact, pivot and end bones carry any flags",
                 [](Character& c) {
                   // Floor, pivot and nub bones are set to flags that would fail a body bone, yet
                   // no entry results.
                   c.Bone(u"KT_L_Foot01_Floor02")->SetInherited(0);
                   c.Bone(u"KT_R_Hand01_Floor06")->SetInherited(1);
                   c.Bone(u"KT_L_Hand_Acc_Pivot")->SetInherited(0);
                   c.Bone(u"KT_HeadNub")->SetInherited(0);
                 },
                 {}, {}, {}},
        BoneCase{"a bone of no table should not appear",
                 [](Character& c) { AddNode(c.Bone(u"KT_Spine01"), u"Ponytail"); },
                 {{BoneIssue::kMustNotAppear, u"Ponytail", u"KT_Spine01"}}, {}, {}},
        BoneCase{"a node under the hair carries any name",
                 [](Character& c) {
                   // Nothing below KT_Hair is checked against the tables, so Ponytail and Braid
                   // raise no entry here, unlike under KT_Spine01.
                   KT::CNode* hair = AddNode(c.Bone(u"KT_Head"), u"KT_Hair", 0);
                   AddMesh(hair, u"KT_HairMesh");
                   AddNode(AddNode(hair, u"Ponytail"), u"Braid");
                 },
                 {}, {}, {}},
        BoneCase{"a hair root without its mesh",
                 [](Character& c) { AddNode(c.Bone(u"KT_Head"), u"KT_Hair", 0); },
                 {{BoneIssue::kMissing, u"KT_HairMesh"}}, {}, {}},
        BoneCase{"the first break in collection order is the one reported",
                 [](Character& c) {
                   // Two breaks are made, but only the foot floor bone is reported: the walk
                   // reaches it before the breast and stops at the first break.
                   c.Remove(u"KT_L_Breast");
                   c.Remove(u"KT_R_Foot01_Floor06");
                 },
                 {}, {}, {{u"KT_R_Foot01_Floor06", u"KT_R_Foot"}}}),
    [](const testing::TestParamInfo<BoneCase>& info) { return "Case" + std::to_string(info.index); });

// --- body parts and mesh names -------------------------------------------------------------

TEST(CheckBodyPartPresent, WantsADirectPlainNodeOfThatName) {
  // Builds one passing case and three failing cases: a mesh of the right name, a plain node one
  // level too deep, and a null root.
  KT::CPointer<KT::CNode> root(new KT::CNode());
  KT::CNode* upper = AddNode(root.Get(), u"KT_Upper");
  AddMesh(root.Get(), u"KT_Lower");                   // a mesh, not a plain node
  AddNode(AddNode(root.Get(), u"Group"), u"KT_Hands");  // not a direct child
  ValidationReport report;
  KT::CNode* found = nullptr;
  CheckBodyPartPresent(report, root.Get(), u"KT_Upper", found);
  EXPECT_EQ(found, upper);
  // found is reset to null on a miss, so a stale pointer from an earlier call cannot remain.
  CheckBodyPartPresent(report, root.Get(), u"KT_Lower", found);
  EXPECT_EQ(found, nullptr);
  CheckBodyPartPresent(report, root.Get(), u"KT_Hands", found);
  // A null root still records the part as missing.
  CheckBodyPartPresent(report, nullptr, u"KT_Face", found);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(report.bodyParts, (std::vector<BodyPartEntry>{{BodyPartIssue::kMissing, u"KT_Lower"},
                                                          {BodyPartIssue::kMissing, u"KT_Hands"},
                                                          {BodyPartIssue::kMissing, u"KT_Face"}}));
}

TEST(CheckChildPresent, ListsTheMissingChildAsAFacialPart) {
  KT::CPointer<KT::CNode> node(new KT::CNode());
  // CP_02 is a plain node and passes; CP_03 is a mesh and is reported as missing.
  AddNode(node.Get(), u"CP_02");
  AddMesh(node.Get(), u"CP_03");
  ValidationReport report;
  CheckChildPresent(report, node.Get(), u"CP_02");
  CheckChildPresent(report, node.Get(), u"CP_03");
  // A null node reports the asked child as missing.
  CheckChildPresent(report, nullptr, u"CP_04");
  EXPECT_EQ(report.facialParts, (std::vector<KT::WString>{u"CP_03", u"CP_04"}));
}

TEST(CheckBodyPartMeshNames, ListsEveryMeshOfAnotherName) {
  Character c;
  // The extra part is added through AddPart, so its mesh sits beneath a plain node like a real
  // body part; only its name is wrong.
  AddPart(c.root.Get(), u"Sword");
  AddMesh(c.Bone(u"KT_L_Hand"), u"kt_upper");  // names compare with their case
  ValidationReport report;
  CheckBodyPartMeshNames(report, c.root.Get());
  // A null root adds nothing, so the report holds only the first call's two entries.
  CheckBodyPartMeshNames(report, nullptr);
  EXPECT_EQ(report.bodyParts, (std::vector<BodyPartEntry>{{BodyPartIssue::kWrongName, u"kt_upper"},
                                                          {BodyPartIssue::kWrongName, u"Sword"}}));
}

// --- materials ---------------------------------------------------------------------------------

TEST(FindObjectMesh, IsTheMeshOfTheObjectsNameBeneathAPlainNode) {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  // AddPart returns the mesh; its parent is the plain part node of the same name.
  KT::CTriMesh* mesh = AddPart(root.Get(), u"KT_Upper");
  KT::CNode* node = static_cast<KT::CNode*>(mesh->GetParent());
  KT::CNode* bare = AddNode(root.Get(), u"KT_Lower");
  AddMesh(bare, u"Other");
  // Covers the four cases: a part node leads to its same-named mesh, a mesh answers for itself, a
  // node whose mesh has another name answers for itself, and null gives null.
  EXPECT_EQ(FindObjectMesh(node), mesh);
  EXPECT_EQ(FindObjectMesh(mesh), mesh);
  EXPECT_EQ(FindObjectMesh(bare), bare);
  EXPECT_EQ(FindObjectMesh(nullptr), nullptr);
}

TEST(CheckMaterial, ReadsTheMaterialOfTheMeshBeneathTheBodyPartNode) {
  // The body part is the plain node; its material sits on the mesh of the
  // same name beneath it, where the conversion puts it.
  KT::CPointer<KT::CNode> root(new KT::CNode());
  KT::CTriMesh* upper = AddPart(root.Get(), u"KT_Upper");
  SetMaterial(upper, Standard(u"KT_Skin").Get());
  ValidationReport report;
  // The third argument is carried into an entry's critical flag; false matches the warning level
  // used for body skin.
  CheckMaterial(report, static_cast<KT::CSpatial*>(upper->GetParent()), false, u"KT_Skin");
  EXPECT_TRUE(report.materials.empty());
}

TEST(CheckMaterial, WantsAStandardMaterialOfThatNameInTheMaterial) {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  KT::CTriMesh* face = AddPart(root.Get(), u"KT_Face");
  SetMaterial(face, Multi(u"KT_Cavity", {u"KT_Skin", u"Teeth"}).Get());  // a multi-material's own name does not count
  KT::CTriMesh* bare = AddPart(root.Get(), u"KT_Hands");                 // no material at all
  KT::CNode* plain = AddNode(root.Get(), u"KT_Shoes");                   // no mesh at all
  ValidationReport report;
  auto node = [](KT::CTriMesh* mesh) { return static_cast<KT::CSpatial*>(mesh->GetParent()); };
  // The multi-material holds KT_Skin among its sub-materials, so this call passes.
  CheckMaterial(report, node(face), true, u"KT_Skin");
  // KT_Cavity is only the multi-material's own name, so this fails with a critical entry.
  CheckMaterial(report, node(face), true, u"KT_Cavity");
  // Asking on the mesh itself reaches the same material; Teeth is a sub-material and passes.
  CheckMaterial(report, face, false, u"Teeth");
  CheckMaterial(report, node(bare), false, u"KT_Skin");
  // With no mesh the node answers for itself and has no material, so the entry names KT_Shoes.
  CheckMaterial(report, plain, true, u"KT_Skin");
  // A null object adds no entry; three of the six calls fail.
  CheckMaterial(report, nullptr, true, u"KT_Skin");
  EXPECT_EQ(report.materials, (std::vector<MaterialEntry>{{u"KT_Face", u"KT_Cavity", true},
                                                          {u"KT_Hands", u"KT_Skin", false},
                                                          {u"KT_Shoes", u"KT_Skin", true}}));
}

TEST(GetMeshMaterial, IsTheFirstMaterialOfLevelZero) {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  KT::CTriMesh* mesh = AddMesh(root.Get(), u"M");
  // A mesh with no material gives null rather than failing.
  EXPECT_EQ(GetMeshMaterial(*mesh), nullptr);
  const auto first = Standard(u"A");
  SetMaterial(mesh, first.Get());
  // A second material does not displace the first: the first in the object list is returned.
  SetMaterial(mesh, Standard(u"B").Get());
  EXPECT_EQ(GetMeshMaterial(*mesh), first.Get());
  KT::CPointer<KT::CTriMesh> empty(new KT::CTriMesh());
  // A mesh created bare also gives null.
  EXPECT_EQ(GetMeshMaterial(*empty), nullptr);
}

// --- selection sets ------------------------------------------------------------------------

TEST(CheckSelectionSet, FindsTheSetOnTheMeshAndCountsItsSelectedVertices) {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  // The part's mesh is created with 64 vertices; the sets are checked against the fixed table
  // rows.
  KT::CTriMesh* upper = AddPart(root.Get(), u"KT_Upper", 64);
  AddSet(upper, u"connect01", 24, 100);
  AddSet(upper, u"connect05", 11);
  AddSet(upper, u"Connect06", 12);  // case counts
  KT::CNode* plain = AddNode(root.Get(), u"KT_Hands");
  AddSet(plain, u"connect05", 12);  // a node without a mesh answers for itself
  ValidationReport report;
  KT::CSpatial* node = static_cast<KT::CSpatial*>(upper->GetParent());
  // Rows 0, 4 and 5 are checked: row 0 is met by connect01, row 4 finds connect05 with 11
  // selected, and row 5 finds only Connect06, which differs in case.
  for (int row : {0, 4, 5}) CheckSelectionSet(report, node, FixedSelectionSets[static_cast<std::size_t>(row)]);
  CheckSelectionSet(report, plain, FixedSelectionSets[4]);
  // A null node adds nothing.
  CheckSelectionSet(report, nullptr, FixedSelectionSets[4]);
  EXPECT_EQ(report.missingSets, (std::vector<MissingSetEntry>{{u"KT_Upper", u"connect06"}}));
  // The count entry carries the table's required count, 12, not the 11 found, as the shoe case
  // with 13 and entry 14 also shows.
  EXPECT_EQ(report.setCounts, (std::vector<SetCountEntry>{{u"KT_Upper", u"connect05", 12}}));
}

TEST(CheckSelectionSetPairs, ComparesSetsOfOneNameThatHaveNoFixedCount) {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  KT::CTriMesh* a = AddPart(root.Get(), u"KT_Upper");
  KT::CTriMesh* b = AddPart(root.Get(), u"KT_Lower");
  KT::CTriMesh* d = AddPart(root.Get(), u"KT_Hands");
  AddSet(a, u"connect07", 10);
  AddSet(b, u"connect07", 11);
  AddSet(a, u"connect01", 10);  // fixed-count sets are never paired
  AddSet(b, u"connect01", 11);
  AddSet(a, u"belt", 5);  // equal counts match
  AddSet(b, u"belt", 5);
  // Sets of one name are compared in neighbouring pairs in tree order: Upper's belt with Lower's
  // (5 and 5 match), then Lower's with Hands' (5 and 6 differ); Upper's is never set against
  // Hands'.
  AddSet(d, u"belt", 6);  // the second belt meets the third; the first met only the second
  ValidationReport report;
  CheckSelectionSetPairs(report, root.Get());
  CheckSelectionSetPairs(report, nullptr);
  // connect01 differs too (10 and 11) but has a fixed count, so no entry is made for it.
  EXPECT_EQ(report.unmatchedSets, (std::vector<UnmatchedSetEntry>{{u"KT_Upper", u"KT_Lower", u"connect07"},
                                                                  {u"KT_Lower", u"KT_Hands", u"belt"}}));
}

// --- face ----------------------------------------------------------------------------------

TEST(CheckFace, AFaceOf1907VerticesWithoutACustomSetPasses) {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  // AddRig gives a rig with a head, so the face rules are applied; without a head nothing is
  // checked.
  converted::AddRig(root.Get());
  // 1907 is the vertex count that passes when there is no custom face set.
  KT::CTriMesh* face = AddPart(root.Get(), u"KT_Face", 1907);
  ValidationReport report;
  CheckFace(report, root.Get(), static_cast<KT::CSpatial*>(face->GetParent()));
  EXPECT_TRUE(report.Empty());
}

TEST(CheckFace, AFaceOfAnotherCountIsListed) {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  converted::AddRig(root.Get());
  // A face of 1906 vertices fails; the entry names KT_Face even though this part is named Head.
  KT::CTriMesh* face = AddPart(root.Get(), u"Head", 1906);
  ValidationReport report;
  CheckFace(report, root.Get(), static_cast<KT::CSpatial*>(face->GetParent()));
  EXPECT_EQ(report.facialParts, (std::vector<KT::WString>{u"KT_Face"}));
}

TEST(CheckFace, ACustomFaceSetPassesAtAnyCountAndIsRenamed) {
  // 0, 64 and 1907 vertices all pass, so the custom set waives the vertex count entirely.
  for (KT::u32 vertices : {0u, 64u, 1907u}) {
    KT::CPointer<KT::CNode> root(new KT::CNode());
    converted::AddRig(root.Get());
    KT::CTriMesh* face = AddPart(root.Get(), u"KT_Face", vertices);
    KT::CMeshSelControl* custom = AddSet(face, u"Custom_Face", 3);
    ValidationReport report;
    CheckFace(report, root.Get(), static_cast<KT::CSpatial*>(face->GetParent()));
    EXPECT_TRUE(report.Empty()) << vertices;
    // A passing check renames the custom set, which is why later tests rename it back before a
    // second run.
    EXPECT_EQ(custom->GetName(), u"Custom_Face_G5");
  }
}

TEST(CheckFace, WantsTheFacialTemplateAndThePartsWithTheirMaterials) {
  Character c;
  // Four faults are made: a missing control point, a misnamed tongue bone, a missing teeth mesh
  // and an eye material lacking its lens.
  c.Remove(u"CP_03");
  c.Bone(u"Bone_Tongue04")->SetName(u"Bone_Tongue4");
  KT::CTriMesh* upperTeeth = static_cast<KT::CTriMesh*>(
      c.root->Find(u"KT_UpperTeeth", &KT::CTriMesh::StaticClassRecord(), false, false));
  // Only the teeth mesh is detached; the rest of the facial rig stays whole.
  static_cast<KT::CNode*>(upperTeeth->GetParent())->RemoveChild(upperTeeth);
  ReplaceMaterial(static_cast<KT::CTriMesh*>(c.root->Find(u"KT_R_Eye", &KT::CTriMesh::StaticClassRecord(), false, false)),
                  Multi(u"Eye", {u"KT_Iris"}).Get());
  ValidationReport report;
  CheckFace(report, c.root.Get(), static_cast<KT::CSpatial*>(c.face->GetParent()));
  // Entries follow the check's order: template points and bones first, then the parts.
  EXPECT_EQ(report.facialParts, (std::vector<KT::WString>{u"CP_03", u"Bone_Tongue04", u"KT_UpperTeeth"}));
  // The eye's multi-material holds only KT_Iris, so the required KT_Lens is reported as critical.
  EXPECT_EQ(report.materials, (std::vector<MaterialEntry>{{u"KT_R_Eye", u"KT_Lens", true}}));
}

// An eye outside the facial rig is named once (by the facial template and
// by the parts' check), with the bone it belongs under.
TEST(CheckFace, AMisplacedEyeIsNamedOnceWithItsPlace) {
  Character c;
  // The eye is held here while it is moved from its place to directly under KT_Head.
  KT::CPointer<KT::CTriMesh> eye(
      static_cast<KT::CTriMesh*>(c.root->Find(u"KT_L_Eye", &KT::CTriMesh::StaticClassRecord(), false, false)));
  ASSERT_NE(eye.Get(), nullptr);
  static_cast<KT::CNode*>(eye->GetParent())->RemoveChild(eye.Get());
  ASSERT_EQ(c.Bone(u"KT_Head")->AddChild(eye.Get()), KT::kOk);
  ValidationReport report;
  CheckFace(report, c.root.Get(), static_cast<KT::CSpatial*>(c.face->GetParent()));
  EXPECT_EQ(report.facialParts, std::vector<KT::WString>{u"KT_L_Eye"});
  // The place map tells the report which bone the missing part belongs under.
  ASSERT_EQ(report.facialPartPlaces.count(u"KT_L_Eye"), 1u);
  EXPECT_EQ(report.facialPartPlaces.at(u"KT_L_Eye"), u"Bone_Eye-L");
}

TEST(CheckFace, WithoutBoneConnectEveryPartIsMissing) {
  Character c;
  c.Remove(u"Bone_Connect");
  ValidationReport report;
  // With no face node given, only the parts check runs, and it finds none of the five parts
  // without Bone_Connect.
  CheckFace(report, c.root.Get(), nullptr);
  EXPECT_EQ(report.facialParts,
            (std::vector<KT::WString>{u"KT_L_Eye", u"KT_R_Eye", u"KT_UpperTeeth", u"KT_DownTeeth", u"KT_Tongue"}));
}

// A root with a face part but no rig bones.
TEST(CheckFace, WithoutAHeadNothingIsChecked) {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  KT::CTriMesh* face = AddPart(root.Get(), u"KT_Face", 10);
  ValidationReport report;
  CheckFace(report, root.Get(), face);
  // Neither a headless root nor a null root produces any entry.
  CheckFace(report, nullptr, face);
  EXPECT_TRUE(report.Empty());
}

// --- drivers -------------------------------------------------------------------------------

std::vector<int> CheckProgress(const KT::Host::HostScene& scene) {
  std::vector<int> out;
  for (const auto& event : scene.ProgressLog()) {
    if (event.kind == KT::Host::ProgressEvent::Kind::kUpdate && event.text == kCheckProgressText)
      out.push_back(event.percent);
  }
  return out;
}

TEST(CheckCharacterData, AValidCharacterGivesAnEmptyReportAndShowsItsProgress) {
  // Modes 1 and 2 accept the same valid character; mode 0 is tested separately.
  for (int mode : {1, 2}) {
    auto scene = KT::Host::SceneBuilder().Make();
    CMaxDrn context(nullptr, scene.get(), false);
    Character c;
    context.root = c.root;
    ValidationReport report;
    report.facialParts.push_back(u"left over");  // the driver starts afresh
    CheckCharacterData(context, mode, report);
    EXPECT_TRUE(report.Empty()) << mode;
    // Progress rises in four equal steps from 0 to 100.
    EXPECT_EQ(CheckProgress(*scene), (std::vector<int>{0, 25, 50, 75, 100}));
    // Exactly five events in the whole log, so the check issues no other progress events.
    EXPECT_EQ(scene->ProgressLog().size(), 5u);
    EXPECT_EQ(c.customFace->GetName(), u"Custom_Face_G5");
  }
}

TEST(CheckCharacterData, ModeZeroWantsConnect02InPlaceOfConnect20) {
  // A null scene is accepted, so a driver can run without progress reporting.
  CMaxDrn context(nullptr, nullptr, false);
  Character c;
  context.root = c.root;
  ValidationReport report;
  CheckCharacterData(context, 0, report);
  // Mode 0 asks for connect02 on the upper and lower parts, which the reference Character does not
  // have.
  EXPECT_EQ(report.missingSets,
            (std::vector<MissingSetEntry>{{u"KT_Upper", u"connect02"}, {u"KT_Lower", u"connect02"}}));
  // The report is cleared here, though the driver also starts afresh, as the earlier test shows.
  report.Clear();
  AddSet(c.upper, u"connect02", 24);
  AddSet(c.lower, u"connect02", 24);
  c.customFace->SetName(u"Custom_Face");  // the first run renamed it
  CheckCharacterData(context, 0, report);
  EXPECT_TRUE(report.Empty());
}

// One driver case: a label, a change to a fresh Character, and a function that fills an empty
// report with the entries expected.
struct DriverCase {
  const char* what;
  std::function<void(Character&)> change;
  std::function<void(ValidationReport&)> expected;
};

class CheckCharacterDataRules : public testing::TestWithParam<DriverCase> {};

TEST_P(CheckCharacterDataRules, OneChangeGivesExactlyItsEntry) {
  CMaxDrn context(nullptr, nullptr, false);
  Character c;
  context.root = c.root;
  GetParam().change(c);
  ValidationReport report, expected;
  // Mode 2 runs every check, so each list is compared with the expected one.
  CheckCharacterData(context, 2, report);
  GetParam().expected(expected);
  EXPECT_EQ(report.bodyParts, expected.bodyParts);
  EXPECT_EQ(report.facialParts, expected.facialParts);
  EXPECT_EQ(report.materials, expected.materials);
  EXPECT_EQ(report.missingSets, expected.missingSets);
  EXPECT_EQ(report.setCounts, expected.setCounts);
  EXPECT_EQ(report.unmatchedSets, expected.unmatchedSets);
  EXPECT_EQ(report.bones, expected.bones);
  EXPECT_EQ(report.inherited, expected.inherited);
  EXPECT_EQ(report.hierarchy, expected.hierarchy);
}

INSTANTIATE_TEST_SUITE_P(
    Character, CheckCharacterDataRules,
    testing::Values(
        DriverCase{"an upper set missing",
                   [](Character& c) { RemoveSet(c.upper, u"connect05"); },
                   [](ValidationReport& r) { r.missingSets = {{u"KT_Upper", u"connect05"}}; }},
        DriverCase{"a shoe set of another count",
                   [](Character& c) {
                     // The fixed-count set is rebuilt with 13 selected; the entry carries the
                     // required 14.
                     RemoveSet(c.shoes, u"connect04");
                     AddSet(c.shoes, u"connect04", 13);
                   },
                   [](ValidationReport& r) { r.setCounts = {{u"KT_Shoes", u"connect04", 14}}; }},
        DriverCase{"the face set missing",
                   [](Character& c) { RemoveSet(c.face, u"connect01"); },
                   [](ValidationReport& r) { r.missingSets = {{u"KT_Face", u"connect01"}}; }},
        DriverCase{"a body part without its skin material: a warning",
                   [](Character& c) { ReplaceMaterial(c.hands, Standard(u"Gloves").Get()); },
                   [](ValidationReport& r) { r.materials = {{u"KT_Hands", u"KT_Skin", false}}; }},
        DriverCase{"the face without its cavity material: critical",
                   [](Character& c) { ReplaceMaterial(c.face, Multi(u"Face", {u"KT_Skin"}).Get()); },
                   [](ValidationReport& r) { r.materials = {{u"KT_Face", u"KT_Cavity", true}}; }},
        DriverCase{"a body part missing: its checks are silent",
                   [](Character& c) { c.Remove(u"KT_Lower"); },
                   [](ValidationReport& r) { r.bodyParts = {{BodyPartIssue::kMissing, u"KT_Lower"}}; }},
        DriverCase{"an extra mesh",
                   [](Character& c) { AddPart(c.root.Get(), u"KT_Hat"); },
                   [](ValidationReport& r) { r.bodyParts = {{BodyPartIssue::kWrongName, u"KT_Hat"}}; }},
        DriverCase{"the face without a custom set and of another count",
                   [](Character& c) { RemoveSet(c.face, u"Custom_Face"); },
                   [](ValidationReport& r) { r.facialParts = {u"KT_Face"}; }},
        DriverCase{"two unmatched free sets",
                   [](Character& c) {
                     // A free set name with no fixed count, on two parts with different counts,
                     // gives one unmatched entry.
                     AddSet(c.upper, u"seam", 3);
                     AddSet(c.lower, u"seam", 4);
                   },
                   [](ValidationReport& r) { r.unmatchedSets = {{u"KT_Upper", u"KT_Lower", u"seam"}}; }},
        DriverCase{"a misnamed toe",
                   [](Character& c) { c.Bone(u"KT_L_Toe")->SetName(u"KT_L_Toe1"); },
                   [](ValidationReport& r) { r.hierarchy = {{u"KT_L_Toe", u"KT_L_Foot"}}; }}),
    [](const testing::TestParamInfo<DriverCase>& info) { return "Case" + std::to_string(info.index); });

TEST(CheckFaceData, AValidFaceGivesAnEmptyReport) {
  // A scene is given so that the face driver's progress can be checked as well.
  auto scene = KT::Host::SceneBuilder().Make();
  CMaxDrn context(nullptr, scene.get(), false);
  Character c;
  // A face export carries no body parts; they are not asked for.
  for (const char16_t* part : {u"KT_Upper", u"KT_Lower", u"KT_Hands", u"KT_Shoes"}) c.Remove(part);
  context.root = c.root;
  ValidationReport report;
  CheckFaceData(context, report);
  EXPECT_TRUE(report.Empty());
  // The face driver reports progress in the same five steps as the character driver.
  EXPECT_EQ(CheckProgress(*scene), (std::vector<int>{0, 25, 50, 75, 100}));

  // The second run has three faults: the face set is missing, the material lacks skin and the
  // custom set name is restored.
  RemoveSet(c.face, u"connect01");
  ReplaceMaterial(c.face, Multi(u"Face", {u"KT_Cavity"}).Get());
  c.customFace->SetName(u"Custom_Face");  // the first run renamed it
  // The report is not cleared; the expected lists show only this run's entries.
  CheckFaceData(context, report);
  EXPECT_EQ(report.missingSets, (std::vector<MissingSetEntry>{{u"KT_Face", u"connect01"}}));
  // For a face export, missing skin on the face is critical.
  EXPECT_EQ(report.materials, (std::vector<MaterialEntry>{{u"KT_Face", u"KT_Skin", true}}));
  // The restored custom set lets the face pass its vertex rule, so no facial part is listed.
  EXPECT_EQ(report.facialParts, std::vector<KT::WString>{});
}

TEST(CheckFaceData, WithoutARootEverythingIsMissing) {
  CMaxDrn context(nullptr, nullptr, false);
  ValidationReport report;
  // With no root and no scene, the driver still runs and records what it cannot find.
  CheckFaceData(context, report);
  EXPECT_EQ(report.bones, (std::vector<BoneEntry>{{BoneIssue::kMissing, u""}}));
  EXPECT_EQ(report.bodyParts, (std::vector<BodyPartEntry>{{BodyPartIssue::kMissing, u"KT_Face"}}));
  // Only the bone and face part entries appear; the checks that need the face mesh add nothing.
  EXPECT_TRUE(report.materials.empty() && report.missingSets.empty() && report.facialParts.empty());
}

}  // namespace
