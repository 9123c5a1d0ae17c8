// KT::CShapeInstance and KT::CGroupShape: parents, depths, bounds, copies,
// clones and records.
#include <gtest/gtest.h>

#include <string>

#include "controllers/core/keyframe_control.h"
#include "objectmodel/loaded_structure.h"
#include "objectmodel/settle_shapes.h"
#include "shapes_test_support.h"

namespace KT {
namespace {

using test::Bytes;
using GroupShapeCurve = CEdge::EdgeCurve;

class GroupShapeTest : public test::ShapesTest {};

// A shape in plane 1 whose one edge spans (0, 0) to (2, 4).
CPointer<CShape> MakeShape() {
  CPointer<CShape> shape(new CShape());
  // Plane 1 places (x,y) at (x,y,0), so this shape's bound is (0,0,0)-(2,4,0) in its own space.
  shape->Plane = 1;
  CPointer<CEdge> edge(new CEdge());
  const GroupShapeCurve curve{{0, 0}, {2, 4}};
  EXPECT_EQ(edge->SetCurves(&curve, 1), kOk);
  shape->AddEdge(edge.Get());
  return shape;
}

// Only the x translation is set, in m[3][0]; in WorldBounds, dx 10 moves the shape's
// (0,0,0)-(2,4,0) to (10,0,0)-(12,4,0). ShapeID indexes the group's shape list.
CPointer<CShapeInstance> MakeInstance(u32 shapeId, f32 dx = 0.0f) {
  CPointer<CShapeInstance> instance(new CShapeInstance());
  instance->ShapeID = shapeId;
  CMatrix4 world;
  world.m[3][0] = dx;
  instance->SetWorld(CMatrix3(), CMatrix3(), world);
  return instance;
}

// The group lists shape 0x10 and instances 0x20 and 0x21, each written as a later record. GroupID
// 7, Layer 4, and the first instance's Depth 2 and ClipDepth 3 are the values the body helpers put
// in.
TEST_F(GroupShapeTest, RecordLinksTheInstancesToTheGroup) {
  test::SceneFile file;
  file.Record("CGroupShape", test::GroupBody(1, {0x10}, {0x20, 0x21}), true);
  file.Record("CShape", test::ShapeBody(0x10, {}, {}, {0x40}));
  file.Record("CEdge", test::EdgeBody(0x40, {{0, 0, 2, 4}}));
  file.Record("CShapeInstance", test::InstanceBody(0x20, 0));
  file.Record("CShapeInstance", test::InstanceBody(0x21, 5));
  const Bytes bytes = file.Data();
  CStream stream;
  CMemoryIo device;
  CBase* root = nullptr;
  ASSERT_EQ(test::LoadImage(bytes, stream, device, root), kOk);
  auto* group = DynamicCast<CGroupShape>(root);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GroupID, 7u);
  EXPECT_EQ(group->Layer, 4u);
  // The animated layer equals Layer straight after the load.
  EXPECT_EQ(group->GetAnimLayer(), 4u);
  ASSERT_EQ(group->GetShapes().size(), 1u);
  ASSERT_EQ(group->GetShapeInstances().size(), 2u);
  EXPECT_EQ(group->GetChildCount(), 0u) << "instances are not node children";
  // The instances get the group as parent even though they are not among its node children.
  for (const auto& instance : group->GetShapeInstances()) EXPECT_EQ(instance->GetParent(), group);
  EXPECT_EQ(group->GetShapeInstances()[0]->Depth, 2u);
  EXPECT_EQ(group->GetShapeInstances()[0]->ClipDepth, 3u);

  std::vector<CSpatial*> spatials;
  // CollectSpatials gives the group first and then its instances in list order, three in all; the
  // shape itself is not one of them.
  ASSERT_EQ(group->CollectSpatials(spatials), kOk);
  ASSERT_EQ(spatials.size(), 3u);
  EXPECT_EQ(spatials[0], group);
  EXPECT_EQ(spatials[2], group->GetShapeInstances()[1].Get());

  test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
  test::ExpectRoundTrip({group});

  test::NameRecorder names;
  group->DescribeMembers(names);
  // Lists and their elements carry different labels: "ShapeData" then "Shape Data" per shape,
  // "ShapeInstance" then "Shape Instance" per instance. "Group ID" has a space.
  EXPECT_EQ(names.Group(u"CGroupShape Member"),
            (std::vector<std::u16string>{u"Group ID", u"Layer", u"ShapeData", u"Shape Data", u"ShapeInstance",
                                         u"Shape Instance", u"Shape Instance"}));
  test::NameRecorder instanceNames;
  group->GetShapeInstances()[0]->DescribeMembers(instanceNames);
  EXPECT_EQ(instanceNames.Group(u"CShapeInstance Member"),
            (std::vector<std::u16string>{u"ShapeID", u"Depth", u"ClipDepth"}));
}

TEST_F(GroupShapeTest, ListsAreCheckedAtLink) {
  struct Row {
    const char* what;
    std::vector<u64> shapes, instances;
    // The refusal's line, where the group names what it lists.
    const char* line;
  };
  // Besides kErrNotFound, the stream keeps a line naming the group, the class of what it wrongly
  // lists and the role it was listed in; the quoted names are empty for these records.
  const Row rows[] = {
      {"an edge among the shapes", {0x40}, {}, "CGroupShape \"\" lists CEdge \"\" as a CShape"},
      {"a node among the instances", {}, {0x50}, "CGroupShape \"\" lists CNode \"\" as a shape instance"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::SceneFile file;
    file.Record("CGroupShape", test::GroupBody(1, row.shapes, row.instances), true);
    file.Record("CEdge", test::EdgeBody(0x40, {}));
    file.Record("CNode", test::NodeBody(0x50, {}));
    CStream stream;
    CMemoryIo device;
    CBase* root = nullptr;
    EXPECT_EQ(test::LoadImage(file.Data(), stream, device, root), kErrNotFound);
    EXPECT_EQ(stream.DescribeLoadRefusal(), row.line);
  }
}

TEST_F(GroupShapeTest, AddShapeInstanceRefusesAnInstanceWithAParent) {
  CPointer<CGroupShape> first(new CGroupShape());
  CPointer<CGroupShape> second(new CGroupShape());
  CPointer<CShapeInstance> instance = MakeInstance(0);
  ASSERT_EQ(first->AddShapeInstance(instance.Get()), kOk);
  EXPECT_EQ(instance->GetParent(), first.Get());
  // An instance that already has a parent is refused rather than moved, and the second group stays
  // empty; a null instance is refused too.
  EXPECT_EQ(second->AddShapeInstance(instance.Get()), kErrInvalidArg);
  EXPECT_TRUE(second->GetShapeInstances().empty());
  EXPECT_EQ(first->AddShapeInstance(nullptr), kErrInvalidArg);
  // Dropping the last reference destroys the group; the instance lives on through the test's own
  // pointer and must not keep pointing at it.
  first = nullptr;
  EXPECT_EQ(instance->GetParent(), nullptr) << "a destroyed group leaves no parent behind";
}

TEST_F(GroupShapeTest, WorldBounds) {
  CPointer<CGroupShape> group(new CGroupShape());
  ASSERT_EQ(group->UpdateWorldBound(), kOk);
  EXPECT_EQ(group->GetWorldBound().Radius, 0.0f) << "an empty group has an empty world bound";

  group->AddShape(MakeShape().Get());
  // The null entry makes ShapeID 1 an empty slot.
  group->AddShape(nullptr);
  CPointer<CShapeInstance> placed = MakeInstance(0, 10.0f);
  CPointer<CShapeInstance> inactive = MakeInstance(0, 100.0f);
  CPointer<CShapeInstance> emptySlot = MakeInstance(1, 200.0f);
  CPointer<CShapeInstance> pastTheList = MakeInstance(9, 300.0f);
  // The inactive instance gets a known bound, (-1,-1,-1)-(1,1,1), so the test can see that it is
  // left unchanged.
  inactive->SetActive(false);
  CBound previous;
  previous.SetMinMax({-1, -1, -1}, {1, 1, 1});
  inactive->SetWorldBound(previous);
  for (CShapeInstance* i : {placed.Get(), inactive.Get(), emptySlot.Get(), pastTheList.Get()}) {
    ASSERT_EQ(group->AddShapeInstance(i), kOk);
  }
  // Worked result: placed (ShapeID 0 at dx 10) spans (10,0,0)-(12,4,0), the inactive one keeps its
  // earlier bound, and ShapeID 1 (null) and ShapeID 9 (past a two-entry list) get empty bounds.
  // The group bound equals placed's alone, so the inactive instance's -1..1 box is not merged in.
  ASSERT_EQ(group->UpdateWorldBound(), kOk);
  EXPECT_EQ(placed->GetWorldBound().Min, CVector3<float>(10, 0, 0));
  EXPECT_EQ(placed->GetWorldBound().Max, CVector3<float>(12, 4, 0));
  EXPECT_EQ(inactive->GetWorldBound(), previous) << "an inactive instance keeps its world bound";
  EXPECT_EQ(emptySlot->GetWorldBound().Radius, 0.0f);
  EXPECT_EQ(pastTheList->GetWorldBound().Radius, 0.0f) << "a ShapeID past the list contributes nothing";
  EXPECT_EQ(group->GetWorldBound(), placed->GetWorldBound());

  CBound bound;
  ASSERT_EQ(group->GetBound(bound), kOk);
  EXPECT_EQ(bound, placed->GetWorldBound());

  // space moves x by 10, and GetShapeBound returns the group's content in that space: (10..12,
  // 0..4, 0) comes back as (0..2, 0..4, 0).
  CMatrix4 space;
  space.m[3][0] = 10.0f;
  CBound local;
  ASSERT_EQ(group->GetShapeBound(space, local), kOk);
  EXPECT_EQ(local.Min, CVector3<float>(0, 0, 0));
  EXPECT_EQ(local.Max, CVector3<float>(2, 4, 0));
}

// With nothing to bound, both calls return kOk and leave the caller's box as it was.
TEST_F(GroupShapeTest, EmptyGroupLeavesTheCallersBound) {
  CPointer<CGroupShape> group(new CGroupShape());
  CBound bound;
  bound.SetMinMax({1, 2, 3}, {4, 5, 6});
  const CBound before = bound;
  EXPECT_EQ(group->GetBound(bound), kOk);
  EXPECT_EQ(bound, before);
  EXPECT_EQ(group->GetShapeBound(CMatrix4(), bound), kOk);
  EXPECT_EQ(bound, before);
}

TEST_F(GroupShapeTest, OneCachedDepthAnswersBothQuestions) {
  CPointer<CNode> root(new CNode());
  CPointer<CGroupShape> group(new CGroupShape());
  ASSERT_EQ(root->AddChild(group.Get()), kOk);
  CPointer<CShapeInstance> instance = MakeInstance(0);
  ASSERT_EQ(group->AddShapeInstance(instance.Get()), kOk);
  for (CSpatial* s : {static_cast<CSpatial*>(root.Get()), static_cast<CSpatial*>(group.Get()),
                      static_cast<CSpatial*>(instance.Get())}) {
    s->SetDirty();
  }
  // GetUpdateDepth computes the depth, lowers the dirty flag and caches the depth;
  // GetDataUpdateDepth then answers from that cache. The running value is raised to the instance's
  // depth but not lowered: 0 becomes 2, while 5 stays 5.
  i32 depth = 0;
  ASSERT_EQ(instance->GetUpdateDepth(0, depth), kOk);
  EXPECT_EQ(depth, 2) << "root 0, group 1, instance 2";
  EXPECT_FALSE(instance->IsDirty());
  i32 dataDepth = 0;
  ASSERT_EQ(instance->GetDataUpdateDepth(nullptr, dataDepth), kOk);
  EXPECT_EQ(dataDepth, 2) << "the data question reads the same cached depth";
  i32 running = 5;
  ASSERT_EQ(instance->GetUpdateDepth(0, running), kOk);
  EXPECT_EQ(running, 5) << "a deeper running depth stays";
}

TEST_F(GroupShapeTest, CopyToSharesTheListsAndReparents) {
  CPointer<CGroupShape> source(new CGroupShape());
  CPointer<CGroupShape> target(new CGroupShape());
  CPointer<CShape> shape = MakeShape();
  CPointer<CShapeInstance> instance = MakeInstance(0);
  CPointer<CShapeInstance> former = MakeInstance(0);
  source->AddShape(shape.Get());
  ASSERT_EQ(source->AddShapeInstance(instance.Get()), kOk);
  ASSERT_EQ(target->AddShapeInstance(former.Get()), kOk);
  source->GroupID = 3;
  DisplacedList displaced;
  // The instance ends up in both lists, but with target as its parent; the instance the target
  // held before loses its parent. GroupID travels too, the target is not marked modified, and a
  // CShape target is refused with kErrNotFound.
  ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetShapeInstances()[0].Get(), instance.Get());
  EXPECT_EQ(source->GetShapeInstances()[0].Get(), instance.Get());
  EXPECT_EQ(instance->GetParent(), target.Get()) << "every instance takes the target as parent";
  EXPECT_EQ(former->GetParent(), nullptr);
  EXPECT_EQ(target->GetShapes()[0].Get(), shape.Get());
  EXPECT_EQ(target->GroupID, 3u);
  EXPECT_FALSE(target->IsModified());
  EXPECT_EQ(source->CopyTo(shape.Get(), displaced, 0), kErrNotFound);
}

TEST_F(GroupShapeTest, ClonesKeepASharedShapeShared) {
  CPointer<CShape> shared = MakeShape();
  CPointer<CGroupShape> a(new CGroupShape());
  CPointer<CGroupShape> b(new CGroupShape());
  a->AddShape(shared.Get());
  b->AddShape(shared.Get());
  ASSERT_EQ(a->AddShapeInstance(MakeInstance(0).Get()), kOk);
  CloneMap map;
  CPointer<CBase> ca;
  CPointer<CBase> cb;
  // Both clones share one CloneMap, so the shape that both groups list is copied once and each
  // copy lists it; the instance belongs only to a and is cloned with the copy of a as its parent.
  ASSERT_EQ(a->Clone(ca, map, 0), kOk);
  ASSERT_EQ(b->Clone(cb, map, 0), kOk);
  auto* copyA = static_cast<CGroupShape*>(ca.Get());
  auto* copyB = static_cast<CGroupShape*>(cb.Get());
  ASSERT_EQ(copyA->GetShapes().size(), 1u);
  ASSERT_EQ(copyB->GetShapes().size(), 1u);
  EXPECT_EQ(copyA->GetShapes()[0].Get(), copyB->GetShapes()[0].Get()) << "one copy of the shared shape";
  EXPECT_NE(copyA->GetShapes()[0].Get(), shared.Get());
  EXPECT_EQ(copyA->GetShapes()[0]->GetEdges().size(), 1u) << "its lists hold each element once";
  ASSERT_EQ(copyA->GetShapeInstances().size(), 1u);
  EXPECT_EQ(copyA->GetShapeInstances()[0]->GetParent(), copyA);
  EXPECT_EQ(copyB->GetShapeInstances().size(), 0u);
}

// What a load made of a file of group shapes and shape instances: every
// object's parent and children, each group shape's instance count, and
// the x at which every instance stands once each root is brought to 500 ms.
std::string DescribeListings(CStream& stream) {
  // Each root is updated to 500 ms first, so the world matrices read below reflect the scene at
  // that time; a root that is not a CSpatial fails the expectation and is skipped.
  for (u32 i = 0; i < stream.GetRootObjectCount(); ++i) {
    auto* root = DynamicCast<CSpatial>(stream.GetRootObject(i));
    EXPECT_NE(root, nullptr);
    if (root != nullptr) {
      EXPECT_EQ(root->UpdateScene(500, 0, 0.0f, true, nullptr, false), kOk);
    }
  }
  std::string text = test::DescribeLoadedStructure(stream);
  // The extra lines follow the order of the loaded objects, so group counts and instance positions
  // interleave as those objects are listed.
  for (const CPointer<CBase>& object : stream.GetLoadedObjects()) {
    if (const auto* group = DynamicCast<CGroupShape>(object.Get())) {
      text += "instances of a group: " + std::to_string(group->GetShapeInstances().size()) + "\n";
    }
    if (const auto* instance = DynamicCast<CShapeInstance>(object.Get())) {
      // std::to_string prints a float with six decimals, hence "6.000000" in the expected text.
      text += "instance at x=" + std::to_string(instance->GetWorldMatrix().m[3][0]) + "\n";
    }
  }
  return text;
}

// A shape instance that two nodes list (two group shapes, or a group shape
// and a node) keeps the lister the walk from the roots reaches first, as a
// node's child does, in every numbering of the file's ids, and stands
// where that parent places it; a copy and a copy of the copy load alike.
// (Before, a group shape took its instances from whoever had them, so the
// parent, and where the instance stood, followed the ids.)
TEST_F(GroupShapeTest, InstanceListedByTwoKeepsOneParentInEveryNumbering) {
  using test::settle::InstanceListers;
  // Registering the class lets the loader create the CKeyframeControl records that the files
  // contain.
  CClassFactory::Register("CKeyframeControl", &CreateObject<CKeyframeControl>);
  struct Row {
    InstanceListers shape;
    const char* loaded;
  };
  const Row rows[] = {
      // Records G1 0, k1 1, G2 2, k2 3, I 4, ki 5: G1 (at 5) keeps I (at
      // 1 from it); G2 gives it up.
      {InstanceListers::kTwoGroups,
       "0 CGroupShape controls=1 bound=- parent=- children=[]\n"
       "1 CKeyframeControl controls=- bound=0 next=- owners=[]\n"
       "2 CGroupShape controls=3 bound=- parent=- children=[]\n"
       "3 CKeyframeControl controls=- bound=2 next=- owners=[]\n"
       "4 CShapeInstance controls=5 bound=- parent=0\n"
       "5 CKeyframeControl controls=- bound=4 next=- owners=[]\n"
       "instances of a group: 1\n"
       "instances of a group: 0\n"
       "instance at x=6.000000\n"},
      // Records R 0, A 1, ka 2, G 3, kg 4, I 5, ki 6: A (at 5) keeps I;
      // G gives it up.
      {InstanceListers::kNodeAndGroup,
       "0 CNode controls=- bound=- parent=- children=[1 ]\n"
       "1 CNode controls=2 bound=- parent=0 children=[5 ]\n"
       "2 CKeyframeControl controls=- bound=1 next=- owners=[]\n"
       "3 CGroupShape controls=4 bound=- parent=- children=[]\n"
       "4 CKeyframeControl controls=- bound=3 next=- owners=[]\n"
       "5 CShapeInstance controls=6 bound=- parent=1\n"
       "6 CKeyframeControl controls=- bound=5 next=- owners=[]\n"
       "instances of a group: 0\n"
       "instance at x=6.000000\n"},
  };
  // Each layout is loaded with its ids numbered ascending and descending, and both must give the
  // same text; that is what shows the parent does not follow the ids.
  for (const Row& row : rows) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(row.shape)
                                        << (descending ? " descending" : " ascending"));
      CStream source;
      CMemoryIo sourceDevice;
      ASSERT_EQ(test::LoadScene(test::settle::InstanceListedByTwo(row.shape, descending), source, sourceDevice), kOk);
      EXPECT_EQ(DescribeListings(source), row.loaded);
      CStream copy;
      CMemoryIo copyDevice;
      // The loaded scene is saved and reloaded, and that copy is saved and reloaded once more. The
      // copy must still stand the instance at x 6, and the copy of the copy must describe exactly
      // as the copy does; the copy is compared with its own reload, not with the source text.
      ASSERT_EQ(test::LoadScene(test::SaveLoaded(source), copy, copyDevice), kOk);
      CStream copyOfCopy;
      CMemoryIo copyOfCopyDevice;
      ASSERT_EQ(test::LoadScene(test::SaveLoaded(copy), copyOfCopy, copyOfCopyDevice), kOk);
      const std::string copied = DescribeListings(copy);
      EXPECT_NE(copied.find("instance at x=6.000000\n"), std::string::npos) << copied;
      EXPECT_EQ(DescribeListings(copyOfCopy), copied);
    }
  }
}

}  // namespace
}  // namespace KT
