// Geometry nodes: the level-of-detail order, the world bound (stored,
// deformed, from bone boxes), bone references, copies, the record of every
// version and the shared ray query.
#include "scene/geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/quaternion.h"
#include "objectmodel/stream_test_support.h"
#include "scene/bounding_box.h"
#include "scene/geometry_data.h"
#include "scene/member_text_writer.h"
#include "scene/node.h"
#include "scene/scene_test_classes.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::CTestLeaf;
using GeometryVec = CVector3<float>;

class GeometryTest : public ::testing::Test {
 protected:
  // Every test starts by registering the scene test classes and the three geometry class names
  // with the factory, so that loading a byte image can create each record by its class name. Id
  // setting 0 is chosen here; later tests switch to 1 or 2 before a second load or save.
  void SetUp() override {
    test::RegisterSceneTestClasses();
    CClassFactory::Register("CGeometry", &CreateObject<CGeometry>);
    CClassFactory::Register("CGeometryData", &CreateObject<CGeometryData>);
    CClassFactory::Register("CBoundingBox", &CreateObject<CBoundingBox>);
    test::UseTestIds(0);
  }
};

// Vertex data with `count` positions (i, 2i, -i) and, when asked, one normal.
CPointer<CGeometryData> Data(u32 count, const char16_t* name = u"level", bool normal = false) {
  // Positions follow (i, 2i, -i), so Data(3) spans (0,0,-2)..(2,4,0). UpdateBoundingBox runs after
  // the positions are filled, because the undeformed world bound is taken from level zero's stored
  // box.
  CPointer<CGeometryData> data;
  EXPECT_EQ(CGeometryData::Create(data), kOk);
  data->SetName(name);
  // A count of zero skips the allocation, so the data has no positions at all rather than an empty
  // array.
  if (count != 0) {
    EXPECT_EQ(data->AllocateXYZ(count), kOk);
    for (u32 i = 0; i < count; ++i) data->GetXYZ()[i] = {f32(i), f32(2 * i), -f32(i)};
  }
  if (normal) {
    EXPECT_EQ(data->AllocateNormal(1), kOk);
    data->GetNormal()[0] = {0, 0, 1};
  }
  data->UpdateBoundingBox();
  return data;
}

// The geometry starts with no levels, no bone boxes and no world arrays.
CPointer<CGeometry> Geometry(const char16_t* name = u"geo") {
  CPointer<CGeometry> geometry(new CGeometry());
  geometry->SetName(name);
  return geometry;
}

// Vertex counts in level order; the order tests compare this list, not the data pointers.
std::vector<u32> LevelCounts(const CGeometry& geometry) {
  std::vector<u32> counts;
  for (u32 i = 0; i < geometry.GetLodCount(); ++i) counts.push_back(geometry.GetLodVertexCount(i));
  return counts;
}

// x, y and z are written into row 3 of a default matrix, which the bound tests read as a
// translation: the level box (0,0,-2)..(2,4,0) under (10,0,0) becomes (10,0,-2)..(12,4,0).
CMatrix4 GeometryTranslation(f32 x, f32 y, f32 z) {
  CMatrix4 m;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// Only the 4x4 matrix varies in these tests; both 3x3 arguments are default-constructed.
void SetWorldMatrix(CSpatial& spatial, const CMatrix4& matrix) { spatial.SetWorld(CMatrix3(), CMatrix3(), matrix); }

// --- levels of detail ----------------------------------------------------------------------

TEST_F(GeometryTest, LevelOperationsKeepVertexCountsFromFallingBackUp) {
  // Each row starts from levels of the given counts and applies one
  // operation with a data of `count` vertices.
  enum Op { kSetLods, kSetLod, kAddLod, kReplaceLod };
  // `start` gives the levels before the operation, `index` is the level for SetLod and ReplaceLod,
  // and `after` gives the counts that must remain, including when the operation fails.
  struct Row {
    const char* what;
    std::vector<u32> start;
    Op op;
    std::vector<u32> counts;  // SetLods: the new list; others: counts[0] is the data
    u32 index;
    Result expected;
    std::vector<u32> after;
  };
  // Counts must not rise from one level to the next. For example, setting level 1 of (100, 80, 50)
  // to 100 is accepted as (100, 100, 50), while 101 is refused and leaves (100, 80, 50). Adding a
  // level of 50 after a last level of 50 is accepted; 51 is refused.
  const Row rows[] = {
      {"SetLods with equal then fewer", {}, kSetLods, {100, 100, 50}, 0, kOk, {100, 100, 50}},
      {"SetLods growing", {7}, kSetLods, {50, 100}, 0, kErrLodOrder, {7}},
      {"SetLods empty", {7}, kSetLods, {}, 0, kErrInvalidArg, {7}},
      {"SetLod 0 below the next", {100, 50}, kSetLod, {50}, 0, kErrLodOrder, {100, 50}},
      {"SetLod 0 above", {100, 50}, kSetLod, {120}, 0, kOk, {120, 50}},
      {"SetLod equal to the previous", {100, 80, 50}, kSetLod, {100}, 1, kOk, {100, 100, 50}},
      {"SetLod above the previous", {100, 80, 50}, kSetLod, {101}, 1, kErrLodOrder, {100, 80, 50}},
      {"SetLod past the end", {100}, kSetLod, {50}, 1, kErrInvalidArg, {100}},
      {"AddLod to nothing", {}, kAddLod, {30}, 0, kOk, {30}},
      {"AddLod equal to the last", {100, 50}, kAddLod, {50}, 0, kOk, {100, 50, 50}},
      {"AddLod above the last", {100, 50}, kAddLod, {51}, 0, kErrLodOrder, {100, 50}},
      {"ReplaceLod of level 1", {100, 50}, kReplaceLod, {60}, 1, kOk, {100, 60}},
      {"ReplaceLod against the order", {100, 50}, kReplaceLod, {200}, 1, kErrLodOrder, {100, 50}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CPointer<CGeometry> geometry = Geometry();
    // `keep` holds the references that keep the start data alive, and `start` holds the raw
    // pointers passed to SetLods. ReplaceLod later looks up its old level in `keep`.
    std::vector<CGeometryData*> start;
    std::vector<CPointer<CGeometryData>> keep;
    for (u32 c : row.start) {
      keep.push_back(Data(c));
      start.push_back(keep.back().Get());
    }
    // An empty list is refused by SetLods (see the "SetLods empty" row), so rows that start with
    // no levels skip this call.
    if (!start.empty()) {
      ASSERT_EQ(geometry->SetLods(start), kOk);
    }
    // The flag is cleared after setup, so the final check sees only the tested operation: a
    // success must set it and a refusal must leave it false.
    geometry->SetModified(false);
    Result r = kOk;
    switch (row.op) {
      case kSetLods: {
        std::vector<CPointer<CGeometryData>> lods;
        for (u32 c : row.counts) lods.push_back(Data(c));
        r = geometry->SetLods(lods);
        break;
      }
      case kSetLod:
        // The data is a temporary that is released at the end of the statement, so the count check
        // afterwards reads whatever reference the geometry kept.
        r = geometry->SetLod(row.index, Data(row.counts[0]).Get());
        break;
      case kAddLod:
        r = geometry->AddLod(Data(row.counts[0]).Get());
        break;
      case kReplaceLod:
        // ReplaceLod finds the level to replace by its data pointer, not by an index; the row
        // index only picks which start data to name.
        r = geometry->ReplaceLod(keep[row.index].Get(), Data(row.counts[0]).Get());
        break;
    }
    EXPECT_EQ(r, row.expected);
    EXPECT_EQ(LevelCounts(*geometry), row.after);
    EXPECT_EQ(geometry->IsModified(), row.expected == kOk);
  }
}

TEST_F(GeometryTest, NullLevelsAndUnknownLevelsAreRefusedOrReported) {
  CPointer<CGeometry> geometry = Geometry();
  CPointer<CGeometryData> level = Data(4);
  EXPECT_EQ(geometry->SetSingleLod(nullptr), kErrInvalidArg);
  EXPECT_EQ(geometry->AddLod(nullptr), kErrInvalidArg);
  // A list with one null entry is refused as a whole: the valid first entry is not kept either,
  // and the count stays zero.
  EXPECT_EQ(geometry->SetLods({level, CPointer<CGeometryData>()}), kErrInvalidArg);
  EXPECT_EQ(geometry->GetLodCount(), 0u);
  // Reading past the last level returns null rather than failing.
  EXPECT_EQ(geometry->GetLod(0), nullptr);

  ASSERT_EQ(geometry->SetSingleLod(level.Get()), kOk);
  EXPECT_EQ(geometry->GetLod(0), level.Get());
  EXPECT_EQ(geometry->GetLod(1), nullptr);
  EXPECT_EQ(geometry->SetLod(0, nullptr), kErrInvalidArg);
  EXPECT_EQ(geometry->ReplaceLod(nullptr, level.Get()), kErrInvalidArg);
  EXPECT_EQ(geometry->ReplaceLod(level.Get(), nullptr), kErrInvalidArg);
  // Data that is not a level: nothing to replace.
  EXPECT_EQ(geometry->ReplaceLod(Data(4).Get(), Data(3).Get()), kDone);
  EXPECT_EQ(geometry->GetLod(0), level.Get());
}

// --- world bound ------------------------------------------------------------------------------

TEST_F(GeometryTest, UndeformedBoundIsLevelZeroBoxUnderTheWorldMatrix) {
  CPointer<CGeometry> geometry = Geometry();
  ASSERT_EQ(geometry->SetSingleLod(Data(3).Get()), kOk);  // (0,0,0) .. (2,4,-2)
  ASSERT_EQ(geometry->AllocateWorldXYZ(1), kOk);
  // Without the deformed flag these world positions are ignored; if they were read, the bound
  // would include 100.
  geometry->GetWorldXYZ()[0] = {100, 100, 100};  // not read without deformation
  SetWorldMatrix(*geometry, GeometryTranslation(10, 0, 0));
  // The expected bound is the level-zero box (0,0,-2)..(2,4,0) moved by (10,0,0).
  ASSERT_EQ(geometry->UpdateWorldBound(), kOk);
  EXPECT_EQ(geometry->GetWorldBound().Min, GeometryVec(10, 0, -2));
  EXPECT_EQ(geometry->GetWorldBound().Max, GeometryVec(12, 4, 0));
}

TEST_F(GeometryTest, GeometryWithoutALevelHasAnEmptyBound) {
  CPointer<CGeometry> geometry = Geometry();
  CBound stale;
  stale.SetMinMax({0, 0, 0}, {1, 1, 1});
  // A stale bound is stored first, so the test shows that the update empties it rather than
  // leaving the old value.
  geometry->SetWorldBound(stale);
  ASSERT_EQ(geometry->UpdateWorldBound(), kOk);
  EXPECT_TRUE(geometry->GetWorldBound().IsEmpty());
}

TEST_F(GeometryTest, DeformedBoundFollowsBoneBoxesOrWorldPositions) {
  CPointer<CTestLeaf> bone(new CTestLeaf(u"bone"));
  SetWorldMatrix(*bone, GeometryTranslation(0, 0, 5));
  CPointer<CBoundingBox> box(new CBoundingBox());
  box->SetFromMinMax({-1, -1, -1}, {1, 1, 1});
  CPointer<CBoundingBox> second(new CBoundingBox());
  second->SetFromMinMax({0, 0, 0}, {3, 1, 1});

  // `withBoxes` adds two bone boxes, `usableBone` decides whether they get a bone or null, and
  // `dynamicFromVertex` asks for the bound to come from the positions even when boxes exist.
  struct Row {
    const char* what;
    bool withBoxes;
    bool dynamicFromVertex;
    bool usableBone;
    GeometryVec min;
    GeometryVec max;
  };
  const Row rows[] = {
      // Boxes under the bone: [-1,1]^3 + (0,0,5) merged with [0,3]x[0,1]x[0,1] + (0,0,5).
      {"bone boxes", true, false, true, {-1, -1, 4}, {3, 1, 6}},
      {"positions asked for", true, true, true, {7, 8, 9}, {10, 11, 12}},
      {"no boxes", false, false, true, {7, 8, 9}, {10, 11, 12}},
      {"boxes without a bone", true, false, false, {7, 8, 9}, {10, 11, 12}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CPointer<CGeometry> geometry = Geometry();
    ASSERT_EQ(geometry->SetSingleLod(Data(3).Get()), kOk);
    ASSERT_EQ(geometry->AllocateWorldXYZ(2), kOk);
    geometry->GetWorldXYZ()[0] = {7, 8, 9};
    geometry->GetWorldXYZ()[1] = {10, 11, 12};
    if (row.withBoxes) {
      // A box with a null bone is still accepted, but the bound then falls back to the world
      // positions, as the last row expects.
      ASSERT_EQ(geometry->AddBoneBox(box.Get(), row.usableBone ? bone.Get() : nullptr), kOk);
      ASSERT_EQ(geometry->AddBoneBox(second.Get(), row.usableBone ? bone.Get() : nullptr), kOk);
    }
    // With this flag set, the positions win over the boxes: the "positions asked for" row gives
    // (7,8,9)..(10,11,12) even with a usable bone.
    geometry->SetUpdateDynamicWorldBoundFromVertex(row.dynamicFromVertex);
    // Every row sets the deformed flag, so the level-zero box (0,0,-2)..(2,4,0) is never the
    // result; the choice is only between bone boxes and world positions.
    geometry->SetHasDeformedWorldXYZ(true);
    ASSERT_EQ(geometry->UpdateWorldBound(), kOk);
    EXPECT_EQ(geometry->GetWorldBound().Min, row.min);
    EXPECT_EQ(geometry->GetWorldBound().Max, row.max);
  }
  CPointer<CGeometry> geometry = Geometry();
  // A null box is refused even when a bone is given.
  EXPECT_EQ(geometry->AddBoneBox(nullptr, bone.Get()), kErrInvalidArg);
}

TEST_F(GeometryTest, TransformUpdateClearsTheDeformedFlagAndBoundIsItsPositions) {
  CPointer<CGeometry> geometry = Geometry();
  EXPECT_EQ(geometry->GetMinUpdateDepth(), 1048576);
  geometry->SetHasDeformedWorldXYZ(true);
  // A transform update at depth 0 clears a deformed flag set just before it.
  ASSERT_EQ(geometry->UpdateTransform(0), kOk);
  EXPECT_FALSE(geometry->HasDeformedWorldXYZ());
  // The mesh-state defaults.
  EXPECT_FALSE(geometry->IsWorldXYZReady());
  EXPECT_FALSE(geometry->IsWorldNormalReady());
  EXPECT_TRUE(geometry->GetRecomputeNormals());

  // The allocation leaves element 0 at zero. With element 1 at (2,-2,4), the bound of the two
  // positions is (0,-2,0)..(2,0,4). GetBound reads the positions as stored, without the world
  // matrix.
  ASSERT_EQ(geometry->AllocateWorldXYZ(2), kOk);
  geometry->GetWorldXYZ()[1] = {2, -2, 4};
  CBound bound;
  EXPECT_EQ(geometry->GetBound(bound), kOk);
  EXPECT_EQ(bound.Min, GeometryVec(0, -2, 0));
  EXPECT_EQ(bound.Max, GeometryVec(2, 0, 4));
}

// --- references, copies ---------------------------------------------------------------------------

// A node holding a bone and a geometry with two levels, a shared object and
// two bone boxes (one of them without a bone).
struct Rig {
  CPointer<CNode> root{new CNode()};
  CPointer<CTestLeaf> bone{new CTestLeaf(u"bone")};
  // Members are constructed in declaration order, so every pointer below exists before the
  // constructor body links them together.
  CPointer<CGeometry> geometry = Geometry();
  // Level 0 has 4 positions and one normal, and level 1 has 3 positions. Because 4 ≥ 3, the
  // two-level SetLods keeps the order and succeeds.
  CPointer<CGeometryData> level0 = Data(4, u"level 0", true);
  CPointer<CGeometryData> level1 = Data(3, u"level 1");
  CPointer<CBoundingBox> shared{new CBoundingBox()};
  CPointer<CBoundingBox> box{new CBoundingBox()};
  Rig() {
    root->SetName(u"root");
    shared->SetName(u"shared");
    box->SetName(u"box");
    box->SetFromMinMax({-1, -2, -3}, {1, 2, 3});
    // The bone is child 0 and the geometry is child 1; the clone and load tests look them up by
    // these indices.
    root->AddChild(bone.Get());
    root->AddChild(geometry.Get());
    EXPECT_EQ(geometry->SetLods({level0, level1}), kOk);
    geometry->SetSharedObject(shared.Get());
    // The result of this call is not checked, unlike the SetLods call above.
    geometry->AddBoneBox(box.Get(), bone.Get());
    geometry->SetBone(true);
    geometry->SetUpdateDynamicWorldBoundFromVertex(true);
    // As Link leaves a loaded geometry.
    EXPECT_EQ(geometry->AllocateWorldXYZ(4), kOk);
    EXPECT_EQ(geometry->AllocateWorldNormal(1), kOk);
  }
};

// The text of the world arrays in the member description of `geometry`.
std::vector<std::string> WorldArrayLines(CGeometry& geometry) {
  std::vector<std::string> lines;
  std::string line;
  // Each line of the member description has its leading spaces removed; rfind with position 0
  // tests whether the line starts with the prefix.
  for (std::istringstream text(DescribeObject(geometry)); std::getline(text, line);) {
    line.erase(0, line.find_first_not_of(' '));
    if (line.rfind("WorldXYZ = ", 0) == 0 || line.rfind("WorldNormal = ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST_F(GeometryTest, WorldArraysNoUpdateFilledAreDescribedAsNotComputed) {
  CPointer<CGeometry> geometry = Geometry();
  // A geometry with no world arrays describes them as "()".
  EXPECT_EQ(WorldArrayLines(*geometry), (std::vector<std::string>{"WorldXYZ = ()", "WorldNormal = ()"}));
  ASSERT_EQ(geometry->AllocateWorldXYZ(2), kOk);
  ASSERT_EQ(geometry->AllocateWorldNormal(1), kOk);
  // Arrays that are allocated but never written are described by their count followed by "not
  // computed", not by their zero values.
  EXPECT_EQ(WorldArrayLines(*geometry),
            (std::vector<std::string>{"WorldXYZ = [2] not computed", "WorldNormal = [1] not computed"}));
  EXPECT_FALSE(geometry->IsWorldXYZComputed());
  // Taking a writable buffer is computing it; a copy keeps what it copies.
  geometry->GetWorldXYZ()[1] = {1, 2, 3};
  EXPECT_EQ(WorldArrayLines(*geometry),
            (std::vector<std::string>{"WorldXYZ = (0, 0, 0, 1, 2, 3)", "WorldNormal = [1] not computed"}));
  CPointer<CGeometry> copy(new CGeometry(*geometry));
  // The copy constructor carries both the values and the computed state.
  EXPECT_EQ(WorldArrayLines(*copy), WorldArrayLines(*geometry));
  // Allocating again makes zeros no update has filled.
  ASSERT_EQ(geometry->AllocateWorldXYZ(3), kOk);
  EXPECT_EQ(WorldArrayLines(*geometry),
            (std::vector<std::string>{"WorldXYZ = [3] not computed", "WorldNormal = [1] not computed"}));
  // On a geometry whose world matrix was never set, the zeros stay zero, but the array now counts
  // as computed and is listed by value.
  geometry->MoveWorldXYZToWorld();
  EXPECT_TRUE(geometry->IsWorldXYZComputed());
  EXPECT_EQ(WorldArrayLines(*geometry)[0], "WorldXYZ = (0, 0, 0, 0, 0, 0, 0, 0, 0)");
}

TEST_F(GeometryTest, FindsAndCollectsItsSubObjects) {
  Rig rig;
  // Find searches the levels, bone boxes and shared object by name. The two false arguments are
  // the same in every call here.
  EXPECT_EQ(rig.geometry->Find(u"level 1", nullptr, false, false), rig.level1.Get());
  EXPECT_EQ(rig.geometry->Find(u"box", nullptr, false, false), rig.box.Get());
  EXPECT_EQ(rig.geometry->Find(u"shared", nullptr, false, false), rig.shared.Get());
  // The bone is not held by the geometry.
  EXPECT_EQ(rig.geometry->Find(u"bone", nullptr, false, false), nullptr);
  std::vector<CBase*> found;
  rig.geometry->Collect(found, nullptr, nullptr, false, false);
  // The order is the geometry itself, the shared object, the levels in order, and then the bone
  // boxes; the bone is absent.
  EXPECT_EQ(found, (std::vector<CBase*>{rig.geometry.Get(), rig.shared.Get(), rig.level0.Get(), rig.level1.Get(),
                                        rig.box.Get()}));
  // Marking a bone box reports a change and marks the geometry that holds it.
  EXPECT_TRUE(rig.geometry->UpdateMarked({rig.box.Get()}));
  EXPECT_TRUE(rig.geometry->IsMarked());
  EXPECT_TRUE(rig.geometry->HasSubObjects());
}

TEST_F(GeometryTest, ResolveReferencesFindsBonesAgainByName) {
  Rig rig;
  CPointer<CNode> other(new CNode());
  CPointer<CTestLeaf> replacement(new CTestLeaf(u"bone"));
  other->AddChild(replacement.Get());
  // A null root is refused before any bone is looked up.
  EXPECT_EQ(rig.geometry->ResolveReferences(nullptr), kErrInvalidArg);
  ASSERT_EQ(rig.geometry->ResolveReferences(other.Get()), kOk);
  // The bone is found again by its name, "bone", under the new root, so the pointer moves to the
  // replacement leaf.
  EXPECT_EQ(rig.geometry->GetBoneBoxes()[0].Bone, replacement.Get());
  CPointer<CNode> without(new CNode());
  ASSERT_EQ(rig.geometry->ResolveReferences(without.Get()), kOk);
  // When no node of that name exists, the bone becomes null, yet the call still returns kOk.
  EXPECT_EQ(rig.geometry->GetBoneBoxes()[0].Bone, nullptr);
}

TEST_F(GeometryTest, CloneCopiesLevelsBoxesAndRemapsBones) {
  Rig rig;
  CloneMap map;
  CPointer<CBase> out;
  ASSERT_EQ(rig.root->Clone(out, map, 0), kOk);
  // The whole root is cloned first, so the bone has a clone in the map when the references are
  // remapped.
  ASSERT_EQ(out->RemapAllReferences(map), kOk);
  CNode* root = DynamicCast<CNode>(out.Get());
  ASSERT_NE(root, nullptr);
  CGeometry* copy = DynamicCast<CGeometry>(root->GetChild(1).Get());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetLodCount(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    // Levels are deep copies: they are different objects with equal content.
    EXPECT_NE(copy->GetLod(i), rig.geometry->GetLod(i));
    EXPECT_TRUE(copy->GetLod(i)->IsEqual(rig.geometry->GetLod(i)));
  }
  EXPECT_NE(copy->GetSharedObject(), rig.shared.Get());
  ASSERT_NE(copy->GetSharedObject(), nullptr);
  ASSERT_EQ(copy->GetBoneBoxes().size(), 1u);
  EXPECT_NE(copy->GetBoneBoxes()[0].Box.Get(), rig.box.Get());
  // The remapped bone is the cloned bone at child 0, not the original.
  EXPECT_EQ(copy->GetBoneBoxes()[0].Bone, root->GetChild(0).Get());
  EXPECT_EQ(test::Members(copy), test::Members(rig.geometry.Get()));

  // Cloned alone, the geometry's bone has no clone to move to.
  CloneMap alone;
  ASSERT_EQ(rig.geometry->Clone(out, alone, 0), kOk);
  // Cloned alone, the geometry leaves its bone out of the map, so remapping reports
  // kErrCloneMissing.
  EXPECT_EQ(out->RemapReferences(alone), kErrCloneMissing);
}

TEST_F(GeometryTest, CopyToSharesLevelsAndHandsBackTheFormerOnes) {
  Rig rig;
  CPointer<CGeometry> target = Geometry(u"target");
  CPointer<CGeometryData> former = Data(2, u"former");
  // The target's three former levels, counts (2, 1, 1), are the ones CopyTo must hand back.
  ASSERT_EQ(target->SetLods({former, Data(1), Data(1)}), kOk);
  DisplacedList displaced;
  ASSERT_EQ(rig.geometry->CopyTo(target.Get(), displaced, 0), kOk);
  // Unlike Clone, CopyTo shares the same level pointers, shared object, box and bone.
  EXPECT_EQ(target->GetLods(), rig.geometry->GetLods());
  EXPECT_EQ(target->GetSharedObject(), rig.shared.Get());
  ASSERT_EQ(target->GetBoneBoxes().size(), 1u);
  EXPECT_EQ(target->GetBoneBoxes()[0].Box.Get(), rig.box.Get());
  EXPECT_EQ(target->GetBoneBoxes()[0].Bone, rig.bone.Get());
  EXPECT_EQ(target->GetWorldXYZ().GetCount(), 4u);
  EXPECT_TRUE(target->IsBone());
  // All three former levels are returned in `displaced`, in their old order; the first one is
  // `former`.
  EXPECT_EQ(displaced.size(), 3u);
  EXPECT_EQ(displaced[0].Get(), former.Get());

  CPointer<CNode> node(new CNode());
  // A target that is a node but not a geometry gives kErrNotFound; a null target is refused as an
  // invalid argument.
  EXPECT_EQ(rig.geometry->CopyTo(node.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(rig.geometry->CopyTo(nullptr, displaced, 0), kErrInvalidArg);
}

// --- persistence ------------------------------------------------------------------------------------

TEST_F(GeometryTest, SaveLoadSaveKeepsLevelsSharedObjectAndBoneBoxes) {
  Rig rig;
  const Bytes first = test::SaveRoots({rig.root.Get()});
  ASSERT_FALSE(first.empty());
  u32 records = 0;
  for (CBase* o : {static_cast<CBase*>(rig.root.Get()), static_cast<CBase*>(rig.bone.Get()),
                   static_cast<CBase*>(rig.geometry.Get()), static_cast<CBase*>(rig.level0.Get()),
                   static_cast<CBase*>(rig.level1.Get()), static_cast<CBase*>(rig.shared.Get()),
                   static_cast<CBase*>(rig.box.Get())}) {
    // The expected file size is the header offset plus the save size of each of the seven objects,
    // so every object must be written exactly once. A shared object or level written twice would
    // fail this check.
    records += o->GetSaveSize();
  }
  EXPECT_EQ(first.size(), test::kFirstRecordAt + records);

  // The ids are switched before loading, so the reload must rebuild its links by the ids in the
  // file.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  CNode* root = DynamicCast<CNode>(stream.GetRootObject(0));
  ASSERT_NE(root, nullptr);
  CGeometry* loaded = DynamicCast<CGeometry>(root->GetChild(1).Get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(test::Members(loaded), test::Members(rig.geometry.Get()));
  ASSERT_EQ(loaded->GetLodCount(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_TRUE(loaded->GetLod(i)->IsEqual(rig.geometry->GetLod(i)));
    EXPECT_EQ(test::Members(loaded->GetLod(i)), test::Members(rig.geometry->GetLod(i)));
  }
  EXPECT_EQ(test::Members(loaded->GetSharedObject()), test::Members(rig.shared.Get()));
  ASSERT_EQ(loaded->GetBoneBoxes().size(), 1u);
  EXPECT_EQ(test::Members(loaded->GetBoneBoxes()[0].Box.Get()), test::Members(rig.box.Get()));
  // The loaded bone link points at the loaded bone leaf, not at the original rig.
  EXPECT_EQ(loaded->GetBoneBoxes()[0].Bone, root->GetChild(0).Get());
  // Ids are renumbered on both sides, so saving the loaded scene must reproduce the first bytes
  // exactly.
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
}

// --- byte images of older records -------------------------------------------------------------------

// The vertex block: four positions of a unit square, one normal, a map
// pair per vertex (no colours, no material ids).
ByteWriter& SquareBlock(ByteWriter& w) {
  // Four positions make a unit square in z = 0; position 2 is (1,1,0), which the version test
  // reads back.
  w.U32(4);
  for (f32 v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f}) w.F32(v);
  // The following groups hold the normal, colour and map fields, in the fixed order in which a
  // reader expects them.
  w.U32(0);                                   // no XYZMtlID
  w.U32(1).U32(1).F32(0).F32(0).F32(1);       // one normal
  w.U32(0).U32(0);                            // no colours
  w.U32(4).U32(1).U32(0).U32(1).U32(2).U32(3);  // VertexXYZMap
  w.U32(1).U32(0).U32(0).U32(0).U32(0);       // VertexNormalMap
  return w.U32(0);                            // no VertexColorMap
}

ByteWriter DataBody(u64 id) {
  ByteWriter w;
  // The object head is followed by the version pair 1.0 of the data record and then the square
  // block.
  test::ObjectHead(w, id, u"stored level").Pair(1, 0);
  return SquareBlock(w);
}

struct GeometryImage {
  // `minor` picks the record layout, 2.00 to 2.04, and `shared` is the shared-object id.
  u32 minor = 4;
  u64 shared = 0;
  std::vector<u64> levels;  // 2.02: the first only
  std::vector<std::pair<u64, u64>> boxes;
  // The default 0xFFFFFFFF means the count written is boxes.size(); any other value is written in
  // its place, so a record can claim more pairs than it holds.
  u32 boxCount = 0xFFFFFFFF;  // the stored count, when it should differ
  bool isBone = true;
};

ByteWriter GeometryBody(u64 id, const GeometryImage& image) {
  ByteWriter w;
  test::ObjectHead(w, id, u"geo");
  // After the spatial part, the version 2.minor decides which of the following fields are written.
  test::SpatialPart206(w).Pair(2, image.minor);
  // Before 2.02 the vertex block is stored inline. In 2.00 the shared id is 4 bytes; from 2.01 it
  // is 8 bytes.
  if (image.minor < 2) SquareBlock(w);
  if (image.minor < 1) {
    w.U32(static_cast<u32>(image.shared));
  } else {
    w.U64(image.shared);
  }
  // Version 2.02 holds exactly one level id, so `levels` must not be empty for it (at throws
  // otherwise). From 2.03 a count comes first, followed by that many ids.
  if (image.minor == 2) w.U64(image.levels.at(0));
  if (image.minor >= 3) {
    w.U32(static_cast<u32>(image.levels.size()));
    for (u64 level : image.levels) w.U64(level);
  }
  w.U8(image.isBone ? 1 : 0);
  // Version 2.04 adds a byte written as 0, a box count, and then (box id, bone id) pairs.
  if (image.minor >= 4) {
    w.U8(0).U32(image.boxCount != 0xFFFFFFFF ? image.boxCount : static_cast<u32>(image.boxes.size()));
    for (const auto& [box, bone] : image.boxes) w.U64(box).U64(bone);
  }
  return w;
}

TEST_F(GeometryTest, EveryPrefixOfTheRecordFails) {
  // One current record with every field: a shared id, two levels and a
  // bone box (the ids name nothing in this file).
  GeometryImage image;
  image.shared = 0x50;
  image.levels = {0x20, 0x21};
  image.boxes = {{0x30, 0x40}};
  test::SceneFile file;
  // The record has a shared id, two level ids and one box pair, so every optional field of version
  // 2.04 is present.
  file.Record("CGeometry", GeometryBody(0x10, image), true);
  const Bytes bytes = file.Data();
  {
    CStream stream;
    CMemoryIo device;
    // The full record loads even though its ids name no other record; only the truncated copies
    // must fail.
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  }
  // Each prefix from the first record onward is loaded and must be refused.
  test::ExpectEveryPrefixFails(bytes, test::kFirstRecordAt);
}

TEST_F(GeometryTest, EveryStoredVersionLoadsItsLevels) {
  struct Row {
    const char* what;
    GeometryImage image;
    bool withDataRecord;
    u32 expectedLevels;
  };
  // Versions 2.00 and 2.01 carry the vertex block inline and need no data record. In 2.03 the same
  // id 0x20 is listed twice, which gives two levels backed by one data record.
  const Row rows[] = {
      {"2.00: inline block, 4-byte shared id", {0, 0, {}, {}}, false, 1},
      {"2.01: inline block", {1, 0, {}, {}}, false, 1},
      {"2.02: one level id", {2, 0, {0x20}, {}}, true, 1},
      {"2.03: a list of levels", {3, 0, {0x20, 0x20}, {}}, true, 2},
      {"2.04: bone boxes", {4, 0, {0x20}, {{0x30, 0x40}}}, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::SceneFile file;
    file.Record("CGeometry", GeometryBody(0x10, row.image), true);
    if (row.withDataRecord) file.Record("CGeometryData", DataBody(0x20));
    if (!row.image.boxes.empty()) {
      ByteWriter box;
      test::ObjectHead(box, 0x30, u"box").Pair(2, 0);
      // The box body holds 24 floats, cycling through 0, 1 and 2.
      for (int i = 0; i < 24; ++i) box.F32(f32(i % 3));
      file.Record("CBoundingBox", box);
      // A root of its own: a bone that only the pair named would be held by
      // nothing once the stream is gone, and the link drops it.
      file.Record("CTestLeaf", test::LeafBody(0x40, u"bone"), true);
    }
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(file.Data(), stream, device), kOk);
    CGeometry* geometry = DynamicCast<CGeometry>(stream.GetRootObject(0));
    ASSERT_NE(geometry, nullptr);
    EXPECT_TRUE(geometry->IsBone());
    ASSERT_EQ(geometry->GetLodCount(), row.expectedLevels);
    // Each layout must yield the same square: 4 positions, position 2 at (1,1,0), and a stored box
    // whose maximum is (1,1,0).
    const CGeometryData* level = geometry->GetLod(0);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->GetXYZ().GetCount(), 4u);
    EXPECT_EQ(level->GetXYZ()[2], GeometryVec(1, 1, 0));
    EXPECT_EQ(level->GetVertexXYZMap().GetCount(), 4u);
    EXPECT_EQ(level->GetBoundingBox().Max, GeometryVec(1, 1, 0));
    // World buffers sized from level 0, made on first use.
    EXPECT_FALSE(geometry->HasWorldXYZMemory());
    EXPECT_FALSE(geometry->HasWorldNormalMemory());
    EXPECT_EQ(geometry->GetWorldXYZ().GetCount(), 4u);
    EXPECT_EQ(geometry->GetWorldNormal().GetCount(), 1u);
    if (!row.image.boxes.empty()) {
      ASSERT_EQ(geometry->GetBoneBoxes().size(), 1u);
      EXPECT_NE(geometry->GetBoneBoxes()[0].Box.Get(), nullptr);
      ASSERT_NE(geometry->GetBoneBoxes()[0].Bone, nullptr);
      EXPECT_EQ(geometry->GetBoneBoxes()[0].Bone->GetName(), u"bone");
    }
    // Saved again, it is a current record that loads to the same levels.
    test::UseTestIds(2);
    const Bytes again = test::SaveLoaded(stream);
    CStream reloaded;
    CMemoryIo device2;
    ASSERT_EQ(test::LoadScene(again, reloaded, device2), kOk);
    CGeometry* copy = DynamicCast<CGeometry>(reloaded.GetRootObject(0));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetLodCount(), row.expectedLevels);
    // `level` still belongs to the first stream, which stays alive for this comparison.
    EXPECT_TRUE(copy->GetLod(0)->IsEqual(level));
  }
}

// A loaded geometry's world buffers are owed: described by their count,
// copied as owed, and made as the zeros an allocation gives by the first
// reader, whichever it is.
TEST_F(GeometryTest, LoadedWorldBuffersAreMadeByTheirFirstReader) {
  test::SceneFile file;
  // A version 2.04 record with one level and no bone boxes; its data record has four positions and
  // one normal.
  file.Record("CGeometry", GeometryBody(0x10, {4, 0, {0x20}, {}}), true);
  file.Record("CGeometryData", DataBody(0x20));
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(file.Data(), stream, device), kOk);
  CGeometry* geometry = DynamicCast<CGeometry>(stream.GetRootObject(0));
  ASSERT_NE(geometry, nullptr);
  const std::vector<std::string> owed{"WorldXYZ = [4] not computed", "WorldNormal = [1] not computed"};
  EXPECT_EQ(WorldArrayLines(*geometry), owed);
  CPointer<CGeometry> copy(new CGeometry(*geometry));
  // The copy constructor copies the owed state: neither original nor copy has made its memory.
  EXPECT_FALSE(geometry->HasWorldXYZMemory());
  EXPECT_FALSE(copy->HasWorldXYZMemory());
  EXPECT_EQ(WorldArrayLines(*copy), owed);

  // The deformed bound before any data pass is that of four zero positions.
  CBound stale;
  stale.SetMinMax({1, 1, 1}, {2, 2, 2});
  // The stale bound and the deformed flag make the update read the world positions, which are made
  // here as four zeros, giving (0,0,0)..(0,0,0).
  geometry->SetWorldBound(stale);
  geometry->SetHasDeformedWorldXYZ(true);
  ASSERT_EQ(geometry->UpdateWorldBound(), kOk);
  EXPECT_EQ(geometry->GetWorldBound().Min, GeometryVec(0, 0, 0));
  EXPECT_EQ(geometry->GetWorldBound().Max, GeometryVec(0, 0, 0));
  // The read made the memory, yet the description still says not computed, because nothing has
  // written to the array.
  EXPECT_TRUE(geometry->HasWorldXYZMemory());
  EXPECT_EQ(WorldArrayLines(*geometry), owed);
  // Reading the normals through the non-const pointer takes the writable buffer, which, as in the
  // description test, counts as computing it, so the normal is now listed as (0, 0, 0).
  EXPECT_EQ(geometry->GetWorldNormal().GetCount(), 1u);
  EXPECT_EQ(WorldArrayLines(*geometry)[1], "WorldNormal = (0, 0, 0)");

  // Moved to world space, the copy's zeros become its translation.
  SetWorldMatrix(*copy, GeometryTranslation(1, 2, 3));
  copy->MoveWorldXYZToWorld();
  EXPECT_EQ(WorldArrayLines(*copy)[0], "WorldXYZ = (1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3)");
  EXPECT_FALSE(copy->HasWorldNormalMemory());
  // An allocation replaces what is owed.
  ASSERT_EQ(copy->AllocateWorldNormal(2), kOk);
  EXPECT_EQ(WorldArrayLines(*copy)[1], "WorldNormal = [2] not computed");
  EXPECT_EQ(copy->GetWorldNormal().GetCount(), 2u);
}

TEST_F(GeometryTest, CountsBeyondTheRecordAreRefusedBeforeAllocating) {
  ByteWriter levels;
  test::ObjectHead(levels, 0x10);
  // A version 2.03 record: shared id 0, a level count of 0x10000000, and a single id. At 8 bytes
  // per id, that count would need 2 GiB from a record that holds 8 bytes.
  test::SpatialPart206(levels).Pair(2, 3).U64(0).U32(0x10000000).U64(0x20);
  ByteWriter positions;
  test::ObjectHead(positions, 0x10);
  // A version 2.01 record whose inline block claims 0x10000000 positions but holds one float.
  test::SpatialPart206(positions).Pair(2, 1).U32(0x10000000).F32(0);
  GeometryImage manyBoxes;
  // 0x08000000 pairs at 16 bytes each would need 2 GiB, yet the record holds no pairs at all.
  manyBoxes.boxCount = 0x08000000;
  const std::pair<const char*, ByteWriter> rows[] = {
      {"level count", levels},
      {"inline position count", positions},
      {"bone-box count", GeometryBody(0x10, manyBoxes)},
  };
  for (const auto& [what, body] : rows) {
    SCOPED_TRACE(what);
    test::SceneFile file;
    file.Record("CGeometry", body, true);
    CStream stream;
    CMemoryIo device;
    // Each oversized count must make the load fail with kErrStream.
    EXPECT_EQ(test::LoadScene(file.Data(), stream, device), kErrStream);
  }
}

TEST_F(GeometryTest, LevelIdsThatNameNoVertexDataLeaveEmptyLevels) {
  // Level 0 names a bounding box, level 1 nothing at all.
  test::SceneFile file;
  // Version 2.03 with two level ids: 0x30 is written below as a bounding box, and 0x99 matches no
  // record.
  file.Record("CGeometry", GeometryBody(0x10, {3, 0, {0x30, 0x99}, {}}), true);
  ByteWriter box;
  test::ObjectHead(box, 0x30).Pair(2, 0);
  for (int i = 0; i < 24; ++i) box.F32(0);
  file.Record("CBoundingBox", box);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(file.Data(), stream, device), kOk);
  CGeometry* geometry = DynamicCast<CGeometry>(stream.GetRootObject(0));
  ASSERT_NE(geometry, nullptr);
  // Both entries are kept as null levels, so the count stays 2.
  EXPECT_EQ(geometry->GetLodCount(), 2u);
  EXPECT_EQ(geometry->GetLod(0), nullptr);
  EXPECT_EQ(geometry->GetLod(1), nullptr);
  // With level 0 null there is no count to size the world positions from, so they are empty and
  // the bound update gives an empty bound.
  EXPECT_TRUE(geometry->GetWorldXYZ().IsEmpty());
  EXPECT_EQ(geometry->UpdateWorldBound(), kOk);
  EXPECT_TRUE(geometry->GetWorldBound().IsEmpty());
  // Adding after an empty entry is not held to its (unknown) count.
  EXPECT_EQ(geometry->AddLod(Data(5).Get()), kOk);
}

// --- shared ray query -----------------------------------------------------------------------------------

TEST(IntersectRayTrianglesTest, NearestHitWinsAndBadTrianglesAreSkipped) {
  // Triangles facing +z: t0 at z = -1, t1 at z = 0, t2 a copy of t1, t3
  // naming a position that does not exist.
  const GeometryVec positions[] = {{0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The four triangles are t0 (0,1,2), t1 (3,4,5), t2, which repeats t1, and t3, whose index 99
  // lies past the six positions.
  const u32 indices[] = {0, 1, 2, 3, 4, 5, 3, 4, 5, 3, 4, 99};
  const GeometryVec origin{0.25f, 0.25f, 5};
  const GeometryVec down{0, 0, -1};
  struct Row {
    const char* what;
    u32 indexCount;
    u32 triangleCount;
    GeometryVec direction;
    bool twoSided;
    bool hit;
    u32 triangle;
    f32 distance;
  };
  // From z = 5 looking down, t1 at z = 0 is hit at distance 5 and t0 at z = -1 at distance 6. t2
  // ties with t1, and the earlier triangle is kept. An index count of 3 covers only t0, and a
  // triangle count of 1 also stops after t0.
  const Row rows[] = {
      {"nearest of all, first of equals", 12, 4, down, false, true, 1, 5},
      {"only the far one", 3, 4, down, false, true, 0, 6},
      {"count limits the triangles", 12, 1, down, false, true, 0, 6},
      {"back faces skipped one-sided", 12, 4, GeometryVec(0, 0, 1), false, false, 0, 0},
      {"no triangles", 0, 0, down, true, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Marker values show which outputs the call writes: 77 and the nines must be replaced on a
    // hit.
    u32 triangle = 77;
    f32 distance = 0;
    GeometryVec point{9, 9, 9};
    GeometryVec normal{9, 9, 9};
    // Rows looking up along +z start at z = -5 below the triangles, so they meet only back faces,
    // which a one-sided query skips.
    const GeometryVec start = row.direction == down ? origin : GeometryVec(0.25f, 0.25f, -5);
    const bool hit = IntersectRayTriangles(start, row.direction, row.twoSided, indices, row.indexCount, positions, 6,
                                           row.triangleCount, triangle, distance, point, normal);
    EXPECT_EQ(hit, row.hit);
    if (row.hit) {
      EXPECT_EQ(triangle, row.triangle);
      EXPECT_FLOAT_EQ(distance, row.distance);
      EXPECT_EQ(normal, GeometryVec(0, 0, 1));
      EXPECT_FLOAT_EQ(point.x, 0.25f);
    } else {
      // On a miss, the distance is set to the largest f32, and the point and normal are reset to
      // zero vectors.
      EXPECT_EQ(distance, std::numeric_limits<f32>::max());
      EXPECT_EQ(point, GeometryVec());
      EXPECT_EQ(normal, GeometryVec());
    }
  }
}

}  // namespace
}  // namespace KT
