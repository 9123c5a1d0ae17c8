/*
 * Exercises the in-memory host scene built by SceneBuilder or the Testing fixtures: user-defined
 * properties, walking the node hierarchy, world transforms, builder validation errors, progress
 * and free-function calls, controllers, mesh conversion, and light and camera parameters. Each
 * test builds its own scene and reads it back through the Interface, INode, Object and Control
 * calls an exporter would make. The scene's own accessors, such as Properties, ProgressLog and the
 * controller logs, show what those calls recorded. Free functions answer from whichever scene an
 * ActiveHostScene guard has installed, and return to their defaults once the guard ends.
 */
#include "platform/host/host_scene.h"

#include <gtest/gtest.h>

#include "support/numbered_name.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/control.h"
#include "platform/host/gen_camera.h"
#include "platform/host/gen_light.h"
#include "platform/host/host_fixtures.h"
#include "platform/host/inode.h"

namespace KT::Host {
namespace {

// The spec points into name's buffer, so name must outlive every use of the returned spec. Both
// callers below pass their own by-value string, which lives through the call.
PROPSPEC NamedProperty(std::u16string& name) {
  PROPSPEC propSpec;
  propSpec.ulKind = PRSPEC_LPWSTR;
  propSpec.lpwstr = name.data();
  return propSpec;
}

// Adds a user-defined property, or replaces the one already holding that name.
void Add(Interface& ip, std::u16string name, const PROPVARIANT& value) {
  const PROPSPEC propSpec = NamedProperty(name);
  ip.AddProperty(PROPSET_USERDEFINED, &propSpec, &value);
}

PROPVARIANT Int(LONG v) {
  PROPVARIANT p;
  p.vt = VT_I4;
  p.lVal = v;
  return p;
}

// The variant only borrows text. The properties test below overwrites its source buffer to show
// that AddProperty keeps a copy.
PROPVARIANT Str(const char* text) {
  PROPVARIANT p;
  p.vt = VT_LPSTR;
  p.pszVal = const_cast<char*>(text);
  return p;
}

// Returns the property's index within set, or -1 when no property there has exactly this name.
int Find(Interface& ip, std::u16string name, int set = PROPSET_USERDEFINED) {
  const PROPSPEC propSpec = NamedProperty(name);
  return ip.FindProperty(set, &propSpec);
}

TEST(HostScene, PropertiesAreFoundByNameAndReplacedInPlace) {
  SceneBuilder b;
  b.IntProperty(u"Ostrel3_Type", 13).StringProperty(u"Ostrel3_Info_Author", "me");
  std::unique_ptr<HostScene> scene = b.Make();
  Interface& ip = *scene;
  EXPECT_EQ(Find(ip, u"Ostrel3_Type"), 0);
  EXPECT_EQ(Find(ip, u"Ostrel3_Info_Author"), 1);
  EXPECT_EQ(Find(ip, u"Ostrel3_IsBiped"), -1);
  EXPECT_EQ(Find(ip, u"ostrel3_type"), -1);  // names match exactly
  // The same name looked up in property set 1 is not found, because lookups stay within one set.
  EXPECT_EQ(Find(ip, u"Ostrel3_Type", 1), -1);  // another property set

  const PROPVARIANT* type = ip.GetPropertyVariant(PROPSET_USERDEFINED, 0);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->vt, VT_I4);
  EXPECT_EQ(type->lVal, 13);

  // Replacing an entry keeps its index, 0, and changes only its value.
  Add(ip, u"Ostrel3_Type", Int(14));  // replaced, same index
  EXPECT_EQ(Find(ip, u"Ostrel3_Type"), 0);
  EXPECT_EQ(ip.GetPropertyVariant(PROPSET_USERDEFINED, 0)->lVal, 14);

  char buffer[1024];
  std::strcpy(buffer, "Walk&#%0 to 30*;@");
  // This name is new, so it goes after the two existing entries at index 2. Overwriting buffer
  // afterwards proves the stored text is a copy.
  Add(ip, u"Ostrel_G5_Human_MClip", Str(buffer));  // added at the end, copied
  buffer[0] = 'X';
  EXPECT_EQ(Find(ip, u"Ostrel_G5_Human_MClip"), 2);
  const PROPVARIANT* clips = ip.GetPropertyVariant(PROPSET_USERDEFINED, 2);
  ASSERT_NE(clips, nullptr);
  EXPECT_EQ(clips->vt, VT_LPSTR);
  EXPECT_STREQ(clips->pszVal, "Walk&#%0 to 30*;@");

  // Replacing an entry may change its type, here from string to integer.
  Add(ip, u"Ostrel3_Info_Author", Int(7));  // a string replaced by an integer
  EXPECT_EQ(ip.GetPropertyVariant(PROPSET_USERDEFINED, 1)->vt, VT_I4);
  // The new text points into entry 2's own stored string, so the copy is made from the store's own
  // memory, and entry 2 must survive it.
  Add(ip, u"Ostrel3_Info_Author", Str(ip.GetPropertyVariant(PROPSET_USERDEFINED, 2)->pszVal));
  EXPECT_STREQ(ip.GetPropertyVariant(PROPSET_USERDEFINED, 1)->pszVal, "Walk&#%0 to 30*;@");

  // Only indices 0 to 2 exist, so 3 and -1 answer null.
  EXPECT_EQ(ip.GetPropertyVariant(PROPSET_USERDEFINED, 3), nullptr);
  EXPECT_EQ(ip.GetPropertyVariant(PROPSET_USERDEFINED, -1), nullptr);
  PROPVARIANT other;
  // A variant of any type other than VT_I4 and VT_LPSTR is not stored: it cannot be found and the
  // count stays at three.
  other.vt = 11;  // neither VT_I4 nor VT_LPSTR
  Add(ip, u"Other", other);
  EXPECT_EQ(Find(ip, u"Other"), -1);
  ASSERT_EQ(scene->Properties().size(), 3u);
  EXPECT_EQ(scene->Properties()[2].text, "Walk&#%0 to 30*;@");
}

// Tree-walk callback that collects names in visit order. Returning 1 once it reaches stopAt ends
// the walk.
struct Recorder : ITreeEnumProc {
  std::vector<std::string> names;
  std::string stopAt;
  int callback(INode* node) override {
    names.push_back(node->GetName());
    return names.back() == stopAt ? 1 : 0;
  }
};

// A chain of 1,000 nodes, each moved one unit along x and turned a quarter
// about z from its parent: every world matrix is the plain product of the
// locals up to the root, however deep, in any order of asking and at two
// ticks in turn (the anchors keep a few times).
TEST(HostScene, WorldMatricesOfADeepChainAreTheProductsOfTheLocals) {
  constexpr int kDepth = 1000;
  SceneBuilder b;
  // Rows are x, y, z, then the translation: x turns to y, y to -x, z stays, and the whole moves 1
  // along x. Node 0 sits at (1,0,0). Node 1's origin maps to (1,0,0) in node 0's frame, and node
  // 0's matrix takes that to (0,1,0)+(1,0,0) = (1,1,0).
  const float quarter[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 0, 0};
  // Node k names k - 1 as its parent, so node 0 gets -1 and hangs from the root, and node 999 is
  // 1,000 levels deep.
  for (int k = 0; k < kDepth; ++k) b.AddNode(test::NumberedName("n", k), k - 1).Local(Matrix3(quarter));
  // The moving node hangs under the last node of the chain, and its position is keyed from the
  // origin at tick 0 to 2 in z at tick 160.
  b.AddNode("moving", kDepth - 1).PositionKey(0, Point3(0, 0, 0)).PositionKey(160, Point3(0, 0, 2));
  std::unique_ptr<HostScene> scene = b.Make();
  ASSERT_NE(scene, nullptr);
  // Four quarter turns are the identity: node k (depth k + 1) sits at
  // (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 0) for k mod 4 = 0, 1, 2, 3,
  // turned by k + 1 quarters.
  const float expectedX[4] = {1, 1, 0, 0};
  const float expectedY[4] = {0, 1, 1, 0};
  // Depths are asked out of order, starting with the deepest, so a result cannot depend on a
  // shallower one having been computed first.
  for (const int k : {kDepth - 1, 0, 31, 32, 33, 63, 64, 500, 998}) {
    // Tick 0 is asked again after 160, so a value kept for one tick must not answer for another.
    for (const TimeValue t : {0, 160, 0}) {
      const Matrix3 tm = scene->NodeAt(k)->GetNodeTM(t);
      // Exact equality holds because every matrix entry is 0 or ±1 and every translation is a
      // whole number.
      EXPECT_EQ(tm.m[3][0], expectedX[k % 4]) << k << " at " << t;
      EXPECT_EQ(tm.m[3][1], expectedY[k % 4]) << k << " at " << t;
      EXPECT_EQ(tm.m[3][2], 0.0f) << k << " at " << t;
    }
  }
  // The moving node under the last: its own offset, then the chain's.
  const Matrix3 moving = scene->NodeAt(kDepth)->GetNodeTM(160);
  // Node 999 has 999 mod 4 = 3 and sits at the origin. The moving node's z offset of 2 is
  // unchanged by turns about z, so its world position is (0,0,2).
  EXPECT_EQ(moving.m[3][0], expectedX[(kDepth - 1) % 4]);
  EXPECT_EQ(moving.m[3][2], 2.0f);
}

TEST(HostScene, EnumTreeVisitsParentsFirstAndStopsWhenAsked) {
  SceneBuilder b;
  // Index gives the node's builder position, 0 here. Parent 2 is "B", added two nodes later, so a
  // parent index may point forward.
  const int late = b.AddNode("Late child", 2).Index();  // its parent comes later
  b.AddNode("A");
  b.AddNode("B");
  b.AddNode("A1", 1);
  b.AddNode("B1", 2);
  (void)late;
  std::unique_ptr<HostScene> scene = b.Make();
  ASSERT_NE(scene, nullptr);
  Recorder all;
  EXPECT_EQ(scene->EnumTree(&all), 0);
  // Parents come before children and siblings keep insertion order, so "Late child", added first,
  // is visited under B just before B1.
  EXPECT_EQ(all.names, (std::vector<std::string>{"A", "A1", "B", "Late child", "B1"}));
  Recorder some;
  some.stopAt = "A1";
  // EnumTree stops as soon as the callback returns nonzero and passes that value back.
  EXPECT_EQ(scene->EnumTree(&some), 1);
  EXPECT_EQ(some.names, (std::vector<std::string>{"A", "A1"}));

  // NodeAt follows builder order, not visit order. The root can be found by its name, "Root".
  EXPECT_EQ(scene->GetINodeByName("B1"), scene->NodeAt(4));
  EXPECT_EQ(scene->GetINodeByName("Root"), scene->GetRootNode());
  EXPECT_EQ(scene->GetINodeByName("Nobody"), nullptr);
  EXPECT_EQ(scene->GetExpInterface()->theScene, scene.get());
  INode* root = scene->GetRootNode();
  EXPECT_EQ(root->IsRootNode(), 1);
  EXPECT_EQ(root->GetParentNode(), nullptr);
  EXPECT_EQ(scene->NodeAt(0)->GetParentNode(), scene->NodeAt(2));
  EXPECT_EQ(scene->NodeAt(1)->GetParentNode(), root);
}

TEST(HostScene, RefusesDescriptionsThatNameNothingOrLoop) {
  std::string error;
  SceneBuilder loop;
  // A names B as its parent and B names A, so no parent chain reaches the root.
  loop.AddNode("A", 1);
  loop.AddNode("B", 0);
  EXPECT_EQ(loop.Make(&error), nullptr);
  EXPECT_EQ(error, "node \"A\": its parents form a cycle");
  SceneBuilder material;
  material.AddNode("A").Material("none");
  EXPECT_EQ(material.Make(&error), nullptr);
  EXPECT_EQ(error, "node \"A\": material \"none\" is not defined");
  SceneBuilder mesh;
  MeshDesc bad;
  // One face whose vertex indices are all 0, on a mesh that has no vertices.
  bad.faces = {{{0, 0, 0}, 0, 0}};
  mesh.AddNode("A").Mesh(bad);
  EXPECT_EQ(mesh.Make(&error), nullptr);
  EXPECT_EQ(error, "node \"A\": a face names vertex 0 of 0");
  // Scales multiply down the chain: 1e19 twice stays inside the float range
  // (1e38), 1e20 twice does not, whichever keys carry them.
  for (const float big : {1e19f, 1e20f}) {
    SceneBuilder scaled;
    scaled.AddNode("A").ScaleKey(0, Point3(1, big, 1));
    // B's first key is unit scale and only its tick-160 key is large, and negative. Refusing the
    // 1e20 case shows every key is checked and the sign does not hide the size.
    scaled.AddNode("B", 0).ScaleKey(0, Point3(1, 1, 1)).ScaleKey(160, Point3(-big, 1, 1));
    const bool refused = scaled.Make(&error) == nullptr;
    EXPECT_EQ(refused, big == 1e20f) << big;
    if (refused) {
      EXPECT_EQ(error, "node \"B\": its scale with its parents' stretches lengths past the float range");
    }
  }
}

TEST(HostScene, RefusesMaterialsThatRepeatAnIdNameNothingOrContainThemselves) {
  struct Case {
    const char* name;
    void (*build)(SceneBuilder&);
    const char* error;
  };
  const Case cases[] = {
      {"an id twice",
       [](SceneBuilder& b) {
         b.AddMaterial("a", "A");
         b.AddMaterial("m", "M");
         b.AddMaterial("m", "Again");
       },
       "material \"m\": id used twice"},
      {"a sub-material not defined",
       [](SceneBuilder& b) {
         b.AddMaterial("plain", "Plain");
         b.AddMaterial("multi", "Multi", MaterialClass::kMulti).Sub("plain").Sub("").Sub("none");
       },
       "material \"multi\": sub-material \"none\" is not defined"},
      {"a loop through a blend",
       [](SceneBuilder& b) {
         b.AddMaterial("plain", "Plain");
         // Multi contains blend, which contains multi again. The loop is reported on multi.
         b.AddMaterial("multi", "Multi", MaterialClass::kMulti).Sub("plain").Sub("blend");
         b.AddMaterial("blend", "Blend", MaterialClass::kBlend).Sub("plain").Sub("multi");
       },
       "material \"multi\": its sub-materials contain it"},
  };
  for (const Case& c : cases) {
    SceneBuilder b;
    c.build(b);
    // Each case adds a plain node, so a material fault is the only thing that can be refused.
    b.AddNode("A");
    std::string error;
    EXPECT_EQ(b.Make(&error), nullptr) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(HostScene, ProgressCallsAreRecorded) {
  std::unique_ptr<HostScene> scene = SceneBuilder().Make();
  Interface& ip = *scene;
  ip.ProgressStart("Exporting...", TRUE, nullptr, nullptr);
  ip.ProgressUpdate(5, FALSE, "Building Nodes");
  ip.ProgressEnd();
  const auto& log = scene->ProgressLog();
  // Three calls give three events, in call order, each with its text or percent kept.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].kind, ProgressEvent::Kind::kStart);
  EXPECT_EQ(log[0].text, "Exporting...");
  EXPECT_EQ(log[1].percent, 5);
  EXPECT_EQ(log[1].showPercent, FALSE);
  EXPECT_EQ(log[1].text, "Building Nodes");
  EXPECT_EQ(log[2].kind, ProgressEvent::Kind::kEnd);
}

TEST(HostScene, FreeFunctionsAnswerFromTheActiveScene) {
  // With no scene active, ticks per frame default to 160.
  EXPECT_EQ(GetTicksPerFrame(), 160);
  SceneBuilder b;
  b.TicksPerFrame(200).HostFolder("/opt/host app");
  std::unique_ptr<HostScene> scene = b.Make();
  char path[260];
  {
    // The guard routes the free functions to this scene until the end of its scope.
    const ActiveHostScene active(*scene);
    EXPECT_EQ(GetTicksPerFrame(), 200);
    // The path is the host folder plus "/host", 18 characters. The count returned leaves out the
    // terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), 18u);
    EXPECT_STREQ(path, "/opt/host app/host");
    // A buffer of size 5 takes 4 characters and a terminator, and 4 is returned. A null buffer
    // gets nothing and 0 is returned.
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, 5), 4u);
    EXPECT_STREQ(path, "/opt");
    EXPECT_EQ(GetModuleFileNameA(nullptr, nullptr, 5), 0u);
    InitCustomControls(nullptr);
    EXPECT_EQ(scene->CustomControlsInitialised(), 1);
    EXPECT_EQ(scene->GetAnimRange(), Interval(0, 16000));
  }
  // Once the guard is gone, the default answer comes back.
  EXPECT_EQ(GetTicksPerFrame(), 160);
}

// Compares all twelve entries, four rows by three columns, each within 1e-5.
void ExpectNear(const Matrix3& a, const Matrix3& b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], 1e-5f) << "element " << i << j;
}

TEST(HostScene, NodeTransformsComposeLocalWithParent) {
  std::unique_ptr<HostScene> scene = HostScene::Create(Testing::KeyedHierarchy());
  ASSERT_NE(scene, nullptr);
  INode* hip = scene->GetINodeByName("Hip");
  INode* spine = scene->GetINodeByName("Spine");
  INode* head = scene->GetINodeByName("Head");
  // Position linear (halfway at 800), rotation slerped (45 degrees at 1600).
  const Matrix3 hip800 = ComposeSRT(Point3(1, 1, 1), Testing::RotZ(22.5f), Point3(2.5f, 0, 10));
  ExpectNear(hip->GetNodeTM(800), hip800);
  // Constant outside the keys.
  ExpectNear(hip->GetNodeTM(-500), hip->GetNodeTM(0));
  // The parent moves too, so spine's own local is taken as its node TM times the inverse of its
  // parent TM. After its last key, at 5000, that local matches the one at 1600.
  ExpectNear(spine->GetNodeTM(5000) * Inverse(spine->GetParentTM(5000)),
             spine->GetNodeTM(1600) * Inverse(spine->GetParentTM(1600)));
  const Matrix3 spine800 = ComposeSRT(Point3(1, 1, 1), Quat(), Point3(0, 0, 4));
  // A world matrix is local times parent, and the left operand is applied first.
  ExpectNear(spine->GetNodeTM(800), spine800 * hip800);
  ExpectNear(spine->GetParentTM(800), hip800);
  const float headLocal[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 3};
  ExpectNear(head->GetNodeTM(800), Matrix3(headLocal) * spine800 * hip800);
  // The object TM applies its own scale, turn and offset before the node's world matrix.
  ExpectNear(spine->GetObjectTM(800), ComposeSRT(Point3(2, 2, 2), Testing::RotZ(10), Point3(0, 1, 0)) * spine800 * hip800);
  // The head has a fixed local matrix and no controller.
  EXPECT_EQ(head->GetTMController(), nullptr);

  Control* control = hip->GetTMController();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetInheritanceFlags(), 0x1C0u);
  EXPECT_EQ(control->GetScaleController() != nullptr, true);
  EXPECT_EQ(spine->GetTMController()->GetScaleController(), nullptr);
  // valid starts wide. A keyed position changes at 800, so reading it narrows the interval to that
  // one tick.
  Interval valid(0, 3200);
  Point3 p;
  control->GetPositionController()->GetValue(800, &p, valid);
  EXPECT_EQ(p, Point3(2.5f, 0, 10));
  EXPECT_EQ(valid, Interval(800, 800));
  Interval constant(0, 3200);
  ScaleValue s;
  // The single scale key leaves the interval unnarrowed.
  control->GetScaleController()->GetValue(800, &s, constant);
  EXPECT_EQ(constant, Interval(0, 3200));  // one key: constant everywhere
  Matrix3 local;
  control->GetValue(800, &local, valid);
  ExpectNear(local, hip800);

  EXPECT_EQ(hip->Selected(), 1);
  EXPECT_EQ(hip->GetWireColor(), RGB(255, 0, 0));
  EXPECT_EQ(spine->CastShadows(), 0);
  EXPECT_EQ(spine->RcvShadows(), 1);
  EXPECT_EQ(head->IsHidden(), 1);
  // With the second argument FALSE, the hidden head yields no object; with the default it yields
  // one.
  EXPECT_EQ(head->EvalWorldState(0, FALSE).obj, nullptr);
  EXPECT_NE(head->EvalWorldState(0).obj, nullptr);
}

TEST(HostScene, BipedControllersAnswerTheBipedInterfaceAndRecordIt) {
  SceneBuilder b;
  b.AddNode("Bip01").Controller(ControllerKind::kBipedBody).PositionKey(0, Point3());
  b.AddNode("Bip01 Pelvis").Controller(ControllerKind::kBipedSlave);
  b.AddNode("Bip01 Footsteps").Controller(ControllerKind::kFootstep);
  // Controller with no kind gives the keyed transform class.
  b.AddNode("Prop").Controller();
  std::unique_ptr<HostScene> scene = b.Make();
  const Class_ID expected[] = {BIPED_BODY_CONTROL_CLASS_ID, BIPED_SLAVE_CONTROL_CLASS_ID, FOOTSTEP_CONTROL_CLASS_ID,
                               kKeyedTransformClassID};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(scene->NodeAt(i)->GetTMController()->ClassID(), expected[i]);
  Control* body = scene->NodeAt(0)->GetTMController();
  auto* biped = static_cast<IBipedExport*>(body->GetInterface(I_BIPED_EXPORT));
  ASSERT_NE(biped, nullptr);
  // The option call is recorded in the body controller's biped log, together with the take and
  // release counts.
  biped->SetExportOption(1);
  body->ReleaseInterface(I_BIPED_EXPORT, biped);
  const BipedExportLog& log = scene->NodeAt(0)->TransformControl()->BipedLog();
  EXPECT_EQ(log.optionCalls, std::vector<int>{1});
  EXPECT_EQ(log.interfacesTaken, 1);
  EXPECT_EQ(log.interfacesReleased, 1);
  // Only biped controllers answer the biped interface. The slave controller has no position
  // controller.
  EXPECT_EQ(scene->NodeAt(3)->GetTMController()->GetInterface(I_BIPED_EXPORT), nullptr);
  EXPECT_EQ(scene->NodeAt(1)->GetTMController()->GetPositionController(), nullptr);
}

TEST(HostScene, MeshObjectsConvertToANewTriangleObjectAtATick) {
  std::unique_ptr<HostScene> scene = HostScene::Create(Testing::SkinnedProp(false));
  ASSERT_NE(scene, nullptr);
  INode* prop = scene->GetINodeByName("Prop");
  Object* ref = prop->GetObjectRef();
  ASSERT_EQ(ref->SuperClassID(), SUPER_DERIVED_OBJECT);
  Object* base = static_cast<IDerivedObject*>(ref)->GetObjRef();
  // The modifiers deform nothing, so the world state is the base object itself.
  EXPECT_EQ(prop->EvalWorldState(0).obj, base);  // modifiers deform nothing
  EXPECT_EQ(base->CanConvertToType(TRIOBJ_CLASS_ID), 1);
  EXPECT_TRUE(base->HasUVW());
  EXPECT_EQ(base->NumMaps(), 4);
  // Conversion returns a new object that the caller must DeleteMe, so the mesh is copied out
  // before it is deleted.
  Object* converted = base->ConvertToType(800, TRIOBJ_CLASS_ID);
  ASSERT_NE(converted, nullptr);
  ASSERT_NE(converted, base);
  Mesh mesh(static_cast<TriObject*>(converted)->GetMesh());
  converted->DeleteMe();
  EXPECT_EQ(mesh.getNumVerts(), 40);  // four on the faces, 36 more for the long selection set
  EXPECT_EQ(mesh.getNumFaces(), 2);
  EXPECT_EQ(mesh.faces[1].smGroup, 3u);
  EXPECT_EQ(mesh.getFaceMtlIndex(1), 1);
  EXPECT_EQ(mesh.vcFace[1].t[0], 1u);
  // NumMaps is 4 but only map 3 is supported; maps 0 and 2 are not.
  EXPECT_FALSE(mesh.mapSupport(0));
  EXPECT_FALSE(mesh.mapSupport(2));
  ASSERT_TRUE(mesh.mapSupport(3));
  // The UV at 800 lies halfway between its keys.
  EXPECT_EQ(mesh.Map(3).tv[1], Point3(0.625f, 0, 0));  // halfway between the keys
  ASSERT_NE(mesh.GetSpecifiedNormals(), nullptr);
  EXPECT_EQ(mesh.GetSpecifiedNormals()->Face(1).GetNormalID(1), 1);
  mesh.buildNormals();
  EXPECT_EQ(mesh.getFaceNormal(0), Point3(0, 0, 1));
  Matrix3 offset;
  offset.SetTrans(Point3(0, 0, 1));
  EXPECT_EQ(prop->GetObjectTM(0), offset);

  INode* bone = scene->GetINodeByName("Bone Root");
  Object* boneObject = bone->EvalWorldState(0).obj;
  EXPECT_EQ(boneObject->ClassID(), BONE_OBJECT_CLASS_ID);
  EXPECT_EQ(boneObject->CanConvertToType(TRIOBJ_CLASS_ID), 1);
  // A bone object converts to a triangle object with an empty mesh.
  Object* empty = boneObject->ConvertToType(0, TRIOBJ_CLASS_ID);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(static_cast<TriObject*>(empty)->GetMesh().getNumVerts(), 0);
  empty->DeleteMe();
}

// Conversions lend one mesh: each triangle object holds the whole mesh at
// its tick, whether the mesh came back from an earlier one or not.
TEST(HostScene, MeshConversionsAnswerTheSameMeshWhileItIsLent) {
  std::unique_ptr<HostScene> scene = HostScene::Create(Testing::SkinnedProp(false));
  ASSERT_NE(scene, nullptr);
  Object* base = static_cast<IDerivedObject*>(scene->GetINodeByName("Prop")->GetObjectRef())->GetObjRef();
  auto convert = [&](TimeValue t) { return static_cast<TriObject*>(base->ConvertToType(t, TRIOBJ_CLASS_ID)); };
  auto same = [](const Mesh& a, const Mesh& b) {
    return a.verts == b.verts && a.getNumFaces() == b.getNumFaces() && a.getNumMaps() == b.getNumMaps() &&
           a.Map(3).tv == b.Map(3).tv && a.faces[1].smGroup == b.faces[1].smGroup &&
           a.vcFace[1].t[0] == b.vcFace[1].t[0] && a.specifiedNormals.GetNumNormals() == b.specifiedNormals.GetNumNormals();
  };
  TriObject* first = convert(800);
  ASSERT_NE(first, nullptr);
  const Mesh expected(first->GetMesh());
  EXPECT_EQ(expected.getNumVerts(), 40);
  // Out at once: the second is made anew.
  TriObject* second = convert(800);
  ASSERT_NE(second, first);
  EXPECT_TRUE(same(second->GetMesh(), expected));
  first->DeleteMe();
  second->DeleteMe();
  // Back from the first: lent again, whole.
  TriObject* third = convert(800);
  EXPECT_TRUE(same(third->GetMesh(), expected));
  third->DeleteMe();
  // The map coordinates are keyed: another tick has its own.
  TriObject* other = convert(0);
  EXPECT_NE(other->GetMesh().Map(3).tv[1], expected.Map(3).tv[1]);
  EXPECT_EQ(other->GetMesh().getNumVerts(), 40);
  other->DeleteMe();
  TriObject* again = convert(800);
  EXPECT_TRUE(same(again->GetMesh(), expected));
  // A mesh whose face normals were built is not taken back.
  again->GetMesh().buildNormals();
  again->DeleteMe();
  TriObject* plain = convert(800);
  EXPECT_EQ(plain->GetMesh().getNumFaceNormals(), 0);
  EXPECT_TRUE(same(plain->GetMesh(), expected));
  // A triangle object may outlive the scene that lent its mesh.
  scene.reset();
  EXPECT_EQ(plain->GetMesh().getNumVerts(), 40);
  plain->DeleteMe();
}

TEST(HostScene, HelpersLightsAndCamerasAnswerTheirParameters) {
  std::unique_ptr<HostScene> scene = HostScene::Create(Testing::LightsAndCameras());
  ASSERT_NE(scene, nullptr);
  Object* rig = scene->GetINodeByName("Rig")->EvalWorldState(0).obj;
  EXPECT_EQ(rig->SuperClassID(), SUPER_HELPER);
  // A helper cannot convert to a triangle object and answers null.
  EXPECT_EQ(rig->CanConvertToType(TRIOBJ_CLASS_ID), 0);
  EXPECT_EQ(rig->ConvertToType(0, TRIOBJ_CLASS_ID), nullptr);

  auto* omni = static_cast<GenLight*>(scene->GetINodeByName("Omni")->EvalWorldState(0).obj);
  ASSERT_EQ(omni->SuperClassID(), SUPER_LIGHT);
  Interval valid(0, 640);
  EXPECT_EQ(omni->Type(), 0);
  EXPECT_EQ(omni->GetRGBColor(0, valid), Point3(1, 0.5f, 0.25f));
  EXPECT_FLOAT_EQ(omni->GetAtten(320, 3, valid), 150.0f);
  EXPECT_FLOAT_EQ(omni->GetAtten(320, 2, valid), 0.0f);
  auto* spot = static_cast<GenLight*>(scene->GetINodeByName("Spot")->EvalWorldState(0).obj);
  EXPECT_EQ(spot->Type(), 3);
  EXPECT_FLOAT_EQ(spot->GetHotspot(0, valid), 43.0f);
  EXPECT_FLOAT_EQ(spot->GetFallsize(0, valid), 45.0f);

  auto* cam = static_cast<GenCamera*>(scene->GetINodeByName("Cam")->EvalWorldState(0).obj);
  ASSERT_EQ(cam->SuperClassID(), SUPER_CAMERA);
  CameraState cs;
  // The camera accepts a state whose size is 40. A size of 36 is refused with -1 and leaves the
  // state untouched, and a null state is also refused.
  cs.size = 40;
  Interval whole(TIME_NegInfinity, TIME_PosInfinity);
  EXPECT_EQ(cam->EvalCameraState(320, whole, &cs), 0);
  EXPECT_FLOAT_EQ(cs.fov, 0.75f);
  EXPECT_FLOAT_EQ(cs.farRange, 1000.0f);
  EXPECT_EQ(cs.isOrtho, FALSE);
  CameraState wrong;
  wrong.size = 36;
  wrong.fov = -1.0f;
  EXPECT_EQ(cam->EvalCameraState(0, whole, &wrong), -1);
  EXPECT_FLOAT_EQ(wrong.fov, -1.0f);
  EXPECT_EQ(cam->EvalCameraState(0, whole, nullptr), -1);
  auto* ortho = static_cast<GenCamera*>(scene->GetINodeByName("Ortho")->EvalWorldState(0).obj);
  EXPECT_EQ(ortho->EvalCameraState(0, whole, &cs), 0);
  EXPECT_EQ(cs.isOrtho, TRUE);
  EXPECT_FLOAT_EQ(cs.nearRange, 5.0f);
  EXPECT_EQ(cs.horzLine, 1);
}

}  // namespace
}  // namespace KT::Host
