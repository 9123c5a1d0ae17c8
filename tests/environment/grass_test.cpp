// KT::CGrass: its record (on the CDorun part, no spatial level) in both
// id forms, the bound it gives itself, copies, clones, the walks over its
// two objects and the checks of counts and links.
#include "environment/grass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "height_map_test_support.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;
using Vec3 = CVector3<float>;
using Blade = CGrass::CBlade;

class GrassTest : public test::FieldClassesTest<CGrass> {};

// Height depends on x as well as Pos. Blades made from different values therefore differ in two
// places, and a swapped or misread blade fails the equality checks below.
Blade MakeBlade(f32 x) {
  Blade blade;
  blade.Pos = Vec3(x, 0.0f, 0.0f);
  blade.Normal = Vec3(0.0f, 0.0f, 1.0f);
  blade.Width = 0.1f;
  blade.Height = 1.0f + x;
  blade.Throw = 0.5f;
  blade.BottomColor = Vec3(0.0f, 0.25f, 0.0f);
  blade.TopColor = Vec3(0.5f, 1.0f, 0.0f);
  return blade;
}

// A blade is 15 floats, 60 bytes, written as Pos, Normal, Width, Height, Throw, BottomColor,
// TopColor; these are the 60 bytes per blade in the size checks of RegionsAndBladesRoundTrip.
ByteWriter& WriteBlade(ByteWriter& w, const Blade& b) {
  w.F32(b.Pos.x).F32(b.Pos.y).F32(b.Pos.z).F32(b.Normal.x).F32(b.Normal.y).F32(b.Normal.z);
  w.F32(b.Width).F32(b.Height).F32(b.Throw);
  w.F32(b.BottomColor.x).F32(b.BottomColor.y).F32(b.BottomColor.z);
  return w.F32(b.TopColor.x).F32(b.TopColor.y).F32(b.TopColor.z);
}

// Holds the parts of a grass record that a test varies; GrassBody writes every other value from
// the fixed list in its own comment.
struct Stored {
  // Stored as major times 100 plus minor, so 201 is written as the pair (2, 1) and 200 as (2, 0).
  u32 version = 201;
  std::vector<std::vector<Blade>> regions;
  u64 aux1 = 0;
  u64 aux2 = 0;
  u32 regionCount = 0;  // written in place of the real count when not 0
  u32 bladeCount = 0;   // the same for the first region's blades
};

// A grass record: LodFarDistance 50, LodTransitionLength 5, WindDir
// (0, 1, 0), WindPeriod 3, WindAmplitude 0.5, WindFrequency 2, a 2 x 3
// grid; each region Center (1, 1, 1), Min 0, Max (2, 2, 2), radius 1.5,
// then its blades; GrassBound of radius 9, centre (9, 9, 9), from
// (-1, -1, -1) to (3, 3, 3); the two ids (4 bytes each up to 2.00).
ByteWriter GrassBody(u64 id, const Stored& s) {
  ByteWriter w;
  test::ObjectHead(w, id);
  // The version pair takes 8 bytes, then come LodFarDistance 50, LodTransitionLength 5 and WindDir
  // (0, 1, 0).
  w.Pair(s.version / 100, s.version % 100).F32(50.0f).F32(5.0f).F32(0.0f).F32(1.0f).F32(0.0f);
  // WindPeriod, WindAmplitude and WindFrequency, then NumRegionCols 2 and NumRegionRows 3, which
  // are not tied to the number of regions written.
  w.F32(3.0f).F32(0.5f).F32(2.0f).U32(2).U32(3);
  // A non-zero override lets a test announce more regions than the bytes that follow can hold.
  w.U32(s.regionCount != 0 ? s.regionCount : static_cast<u32>(s.regions.size()));
  for (std::size_t i = 0; i < s.regions.size(); ++i) {
    // Each region header is 10 floats, 40 bytes: Center, Min, Max and the culling radius 1.5. With
    // its 4-byte blade count it makes the 44 bytes a region costs.
    w.F32(1.0f).F32(1.0f).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(2.0f).F32(2.0f).F32(2.0f).F32(1.5f);
    // Only the first region's count can be overridden; every later region states its real blade
    // count.
    w.U32(i == 0 && s.bladeCount != 0 ? s.bladeCount : static_cast<u32>(s.regions[i].size()));
    for (const Blade& blade : s.regions[i]) WriteBlade(w, blade);
  }
  // GrassBound takes 40 bytes: radius, centre, min and max, in that order.
  w.F32(9.0f).F32(9.0f).F32(9.0f).F32(9.0f).F32(-1.0f).F32(-1.0f).F32(-1.0f).F32(3.0f).F32(3.0f).F32(3.0f);
  // Records newer than 2.00 hold the two ids in 8 bytes each, so a 2.01 body ends with 16 bytes of
  // ids and a 2.00 body with 8.
  if (s.version > 200) {
    w.U64(s.aux1).U64(s.aux2);
  } else {
    // The 4-byte form keeps only the low 32 bits of each id; the ids used in these tests fit.
    w.U32(static_cast<u32>(s.aux1)).U32(static_cast<u32>(s.aux2));
  }
  return w;
}

// Loaded, the grass is object 0 and the leaves follow in the order given, which BothIdForms relies
// on to match slots to loaded objects.
Bytes GrassFile(const ByteWriter& grass, const std::vector<u64>& leaves = {}) {
  return test::RootWithLeaves("CGrass", grass, leaves);
}

TEST_F(GrassTest, ADefaultFieldSaves108BytesAfterTheCDorunPart) {
  CPointer<CGrass> grass(new CGrass());
  EXPECT_EQ(grass->WindAmplitude, 1.0f);
  EXPECT_EQ(grass->WindFrequency, 1.0f);
  EXPECT_EQ(grass->LodFarDistance, 0.0f);
  EXPECT_TRUE(grass->Region.empty());
  EXPECT_EQ(grass->GrassBound.Radius, 0.0f);
  EXPECT_EQ(grass->GrassBound.Center, Vec3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(grass->GrassBound.Max, Vec3(1.0f, 1.0f, 1.0f));
  EXPECT_EQ(grass->GetVersion(), 201u);
  // The 108 bytes are 8 for the version, 8 for the two LOD distances, 12 for WindDir, 12 for the
  // three wind values, 8 for the grid size, 4 for the region count, 40 for GrassBound and 16 for
  // the two 8-byte ids.
  EXPECT_EQ(grass->GetSaveSize(), grass->CDorun::GetSaveSize() + 108);
  grass->SetName(u"plain");
  CStream loaded;
  CMemoryIo device;
  test::ExpectSaveLoadSave({grass.Get()}, loaded, device);
  auto* back = DynamicCast<CGrass>(loaded.GetRootObject(0));
  ASSERT_NE(back, nullptr);
  // Comparing the member dumps checks every member at once, so any value lost between save and
  // load shows up here.
  EXPECT_EQ(test::Members(back), test::Members(grass.Get()));
}

TEST_F(GrassTest, RegionsAndBladesRoundTrip) {
  CPointer<CGrass> grass(new CGrass());
  grass->SetName(u"field");
  grass->WindDir = Vec3(0.0f, 0.0f, 1.0f);
  grass->NumRegionCols = 5;  // not checked against the region count
  grass->Region.resize(2);
  grass->Region[0].CullingRadius = 4.0f;
  // Region 0 stays without blades and region 1 gets three, which gives 2 region headers and 3
  // blades in the size checks below.
  grass->Region[1].Blade = {MakeBlade(1.0f), MakeBlade(2.0f), MakeBlade(3.0f)};
  grass->GrassBound.Min = Vec3(-2.0f, -2.0f, 0.0f);
  CPointer<test::CTestLeaf> aux(new test::CTestLeaf(u"aux"));
  // Only slot 1 is filled; slot 0 is stored as id 0 and comes back empty.
  ASSERT_EQ(grass->SetAuxObject(1, aux.Get()), kOk);
  // A region without blades takes its 44 bytes only.
  EXPECT_EQ(grass->GetSaveSize(), grass->CDorun::GetSaveSize() + 108 + 2 * 44 + 3 * 60);
  // In memory each region and blade costs the same 44 and 60 bytes as in the record, on top of a
  // fixed 456 bytes beyond the CDorun part.
  EXPECT_EQ(grass->GetMemorySize(), grass->CDorun::GetMemorySize() + 456 + 2 * 44 + 3 * 60);
  CStream loaded;
  CMemoryIo device;
  const Bytes first = test::ExpectSaveLoadSave({grass.Get()}, loaded, device);
  auto* back = DynamicCast<CGrass>(loaded.GetRootObject(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Region, grass->Region);
  EXPECT_EQ(back->NumRegionCols, 5u);
  EXPECT_EQ(back->GetAuxObject(0), nullptr);
  ASSERT_NE(back->GetAuxObject(1), nullptr);
  EXPECT_EQ(back->GetAuxObject(1)->GetName(), u"aux");
  EXPECT_EQ(test::Members(back), test::Members(grass.Get()));
  test::ExpectPrefixesFailBetweenRecords(first, test::kFirstRecordAt);
}

TEST_F(GrassTest, BothIdForms) {
  // 2.00 holds the ids in 4 bytes and 2.01 in 8; every other value must load the same from either
  // form.
  for (const u32 version : {200u, 201u}) {
    SCOPED_TRACE(version);
    Stored s;
    s.version = version;
    // The second region has no blades, yet its header still sets its CullingRadius to 1.5.
    s.regions = {{MakeBlade(0.5f)}, {}};
    s.aux1 = 0x20;
    s.aux2 = 0x21;
    // Ids 0x20 and 0x21 name the two leaves, which load after the grass as objects 1 and 2.
    const Bytes bytes = GrassFile(GrassBody(1, s), {0x20, 0x21});
    CStream stream;
    CMemoryIo device;
    Result r = kErrStream;
    CGrass* grass = test::LoadRoot<CGrass>(bytes, stream, device, r);
    ASSERT_EQ(r, kOk);
    ASSERT_NE(grass, nullptr);
    EXPECT_EQ(grass->LodFarDistance, 50.0f);
    EXPECT_EQ(grass->LodTransitionLength, 5.0f);
    EXPECT_EQ(grass->WindDir, Vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(grass->WindPeriod, 3.0f);
    EXPECT_EQ(grass->WindAmplitude, 0.5f);
    EXPECT_EQ(grass->WindFrequency, 2.0f);
    EXPECT_EQ(grass->NumRegionCols, 2u);
    EXPECT_EQ(grass->NumRegionRows, 3u);
    ASSERT_EQ(grass->Region.size(), 2u);
    EXPECT_EQ(grass->Region[0].Blade, std::vector<Blade>{MakeBlade(0.5f)});
    EXPECT_TRUE(grass->Region[1].Blade.empty());
    EXPECT_EQ(grass->Region[1].CullingRadius, 1.5f);
    EXPECT_EQ(grass->GrassBound.Radius, 9.0f);
    EXPECT_EQ(grass->GrassBound.Max, Vec3(3.0f, 3.0f, 3.0f));
    EXPECT_EQ(grass->GetAuxObject(0), stream.GetLoadedObjects()[1].Get());
    EXPECT_EQ(grass->GetAuxObject(1), stream.GetLoadedObjects()[2].Get());
    // Saved again, the ids take 8 bytes.
    EXPECT_EQ(grass->GetSaveSize(), GrassBody(1, s).Size() + (version == 200 ? 8 : 0) + 4 + 6 + 4);
    test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
  }
}

TEST_F(GrassTest, RefusedRecords) {
  struct Row {
    const char* what;
    Stored stored;
    Result expected;
  };
  // Version 2.02 is newer than the 2.01 this class writes.
  Stored newer;
  newer.version = 202;
  Stored regions;
  // 0x10000000 regions at 44 bytes each would need about 11.8 GB, far more than the record holds.
  regions.regionCount = 0x10000000u;
  Stored blades;
  blades.regions = {{}};
  // 0x04000000 blades at 60 bytes each would need about 4 GB. The one region written has no
  // blades, so no data backs the count.
  blades.bladeCount = 0x04000000u;
  Stored own;
  // The grass is written with id 1, so an aux slot holding 1 names the grass itself.
  own.aux2 = 1;
  Stored ownNarrow;
  // The same self-reference, this time through the 4-byte id form of 2.00.
  ownNarrow.version = 200;
  ownNarrow.aux1 = 1;
  const Row rows[] = {
      {"a newer version", newer, kErrNewerVersion},
      {"a region count beyond the record", regions, kErrStream},
      {"a blade count beyond the record", blades, kErrStream},
      {"the field owning itself", own, kErrNotFound},
      {"the field owning itself, 4-byte ids", ownNarrow, kErrNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    // No leaves are written, and none of these records names any object other than the grass.
    EXPECT_EQ(test::LoadScene(GrassFile(GrassBody(1, row.stored)), stream, device), row.expected);
  }
}

// A failure inside the region loop keeps the regions read so far.
TEST_F(GrassTest, ARegionLoopCutShortKeepsWhatItRead) {
  Stored s;
  s.regions = {{MakeBlade(1.0f)}, {MakeBlade(2.0f)}};
  const ByteWriter body = GrassBody(1, s);
  // Cut in the middle of the second region's blade.
  const std::size_t cut = body.Size() - 16 - 40 - 30;
  const Bytes bytes(body.Data().begin(), body.Data().begin() + static_cast<std::ptrdiff_t>(cut));
  CMemoryIo device(bytes);
  CStream stream;
  stream.SetDevice(&device);
  CStreamLoadRecord record;
  CPointer<CGrass> grass(new CGrass());
  record.object = grass.Get();
  // Loading straight into a fresh object shows what a failed load leaves behind; a negative result
  // marks the failure.
  EXPECT_LT(grass->Load(stream, record, 0), 0);
  // Region 1's header was read in full before the cut, so the region is kept with its radius even
  // though its blade is lost.
  ASSERT_EQ(grass->Region.size(), 2u);
  EXPECT_EQ(grass->Region[0].Blade, std::vector<Blade>{MakeBlade(1.0f)});
  EXPECT_EQ(grass->Region[1].CullingRadius, 1.5f);
}

TEST_F(GrassTest, UpdateWorldBoundUsesTheFieldsOwnBox) {
  CPointer<CGrass> grass(new CGrass());
  grass->GrassBound.Min = Vec3(0.0f, 0.0f, 0.0f);
  grass->GrassBound.Max = Vec3(2.0f, 2.0f, 2.0f);
  CMatrix4 moved;
  // This moves the world matrix 100 units along x, and the bound below ignores the move.
  moved.m[3][0] = 100.0f;
  grass->SetWorld(CMatrix3(), CMatrix3(), moved);
  // The bound comes from GrassBound alone. Min (0, 0, 0) and Max (2, 2, 2) give centre (1, 1, 1)
  // and radius sqrt(3), half the box's diagonal.
  EXPECT_EQ(grass->UpdateWorldBound(), kDone);
  const CBound& bound = grass->GetWorldBound();
  EXPECT_EQ(bound.Center, Vec3(1.0f, 1.0f, 1.0f));
  EXPECT_FLOAT_EQ(bound.Radius, std::sqrt(3.0f));
  EXPECT_EQ(bound.Min, Vec3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(bound.Max, Vec3(2.0f, 2.0f, 2.0f));

  // In a scene tree its bound reaches its parent's.
  CPointer<CNode> node;
  ASSERT_EQ(CNode::Create(node), kOk);
  ASSERT_EQ(node->AddChild(grass.Get()), kOk);
  EXPECT_EQ(node->UpdateScene(0, 0, 0.0f, true, nullptr, false), kOk);
  // The node's bound grows to take in the grass's box, up to Max (2, 2, 2).
  EXPECT_EQ(node->GetWorldBound().Max, Vec3(2.0f, 2.0f, 2.0f));
  std::vector<CSpatial*> spatials;
  ASSERT_EQ(node->CollectSpatials(spatials), kOk);
  // The node comes first, then the grass as its only spatial child.
  EXPECT_EQ(spatials, (std::vector<CSpatial*>{node.Get(), grass.Get()}));
}

// The spatial level is neither saved nor loaded: moving a field changes
// nothing in its record.
TEST_F(GrassTest, MovingAFieldStoresTheSameRecord) {
  CPointer<CGrass> grass(new CGrass());
  grass->Region.resize(1);
  const Bytes before = test::SaveObjectRecord(*grass);
  CRtsTransform moved = kIdentityTransform;
  moved.Translate = Vec3(5.0f, 6.0f, 7.0f);
  grass->SetBasis(moved);
  grass->SetHidden(true);
  grass->SetInherited(3);
  // The basis, the hidden flag and the inherited setting all sit on the spatial level, which the
  // record leaves out, so the saved bytes are unchanged.
  EXPECT_EQ(test::SaveObjectRecord(*grass), before);
}

TEST_F(GrassTest, CopiesAndClones) {
  CPointer<CGrass> grass(new CGrass());
  grass->SetName(u"source");
  grass->LodFarDistance = 30.0f;
  grass->WindPeriod = 4.0f;
  grass->Region.resize(1);
  grass->Region[0].Blade = {MakeBlade(1.0f)};
  grass->GrassBound.Radius = 5.0f;
  grass->GrassBound.Center = Vec3(5.0f, 5.0f, 5.0f);
  grass->GrassBound.Min = Vec3(-1.0f, -1.0f, -1.0f);
  CPointer<test::CTestLeaf> shared(new test::CTestLeaf(u"shared"));
  ASSERT_EQ(grass->SetAuxObject(0, shared.Get()), kOk);
  ASSERT_EQ(grass->SetAuxObject(1, shared.Get()), kOk);
  // There are two aux slots, 0 and 1, so index 2 is refused. The grass is also refused as its own
  // aux object.
  EXPECT_EQ(grass->SetAuxObject(2, shared.Get()), kErrInvalidArg);
  EXPECT_EQ(grass->SetAuxObject(0, grass.Get()), kErrInvalidArg);

  // CreateInstance: the copy constructor shares the objects and takes
  // GrassBound's min and max only.
  CPointer<CBase> instance;
  ASSERT_EQ(grass->CreateInstance(instance), kOk);
  auto* made = DynamicCast<CGrass>(instance.Get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetName(), u"source");
  EXPECT_EQ(made->Region, grass->Region);
  EXPECT_EQ(made->LodFarDistance, 30.0f);
  EXPECT_EQ(made->GetAuxObject(0), shared.Get());
  EXPECT_EQ(made->GrassBound.Radius, 0.0f);
  EXPECT_EQ(made->GrassBound.Center, Vec3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(made->GrassBound.Min, Vec3(-1.0f, -1.0f, -1.0f));

  // Clone: the objects are cloned once and stay shared between the slots.
  CloneMap cloneMap;
  CPointer<CBase> cloned;
  ASSERT_EQ(grass->Clone(cloned, cloneMap, 0), kOk);
  auto* copy = DynamicCast<CGrass>(cloned.Get());
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetAuxObject(0), nullptr);
  EXPECT_NE(copy->GetAuxObject(0), shared.Get());
  // Both slots held the same object, and the clone map hands the one clone to both.
  EXPECT_EQ(copy->GetAuxObject(1), copy->GetAuxObject(0));
  EXPECT_EQ(copy->Region, grass->Region);

  // CopyTo: values, regions, shared objects, GrassBound's min and max.
  CPointer<CGrass> target(new CGrass());
  // A radius set on the target shows that CopyTo leaves Radius and Center as they were.
  target->GrassBound.Radius = 2.0f;
  CPointer<test::CTestLeaf> former(new test::CTestLeaf(u"former"));
  // CopyTo replaces the target's slot-0 object and hands the old one back in the displaced list.
  ASSERT_EQ(target->SetAuxObject(0, former.Get()), kOk);
  DisplacedList displaced;
  ASSERT_EQ(grass->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->WindPeriod, 4.0f);
  EXPECT_EQ(target->Region, grass->Region);
  EXPECT_EQ(target->GetAuxObject(0), shared.Get());
  EXPECT_EQ(target->GetAuxObject(1), shared.Get());
  ASSERT_EQ(displaced.size(), 1u);
  EXPECT_EQ(displaced[0].Get(), former.Get());
  EXPECT_EQ(target->GrassBound.Min, Vec3(-1.0f, -1.0f, -1.0f));
  // The radius of 2 set before the copy survives, and Center keeps the target's zero.
  EXPECT_EQ(target->GrassBound.Radius, 2.0f);
  EXPECT_EQ(target->GrassBound.Center, Vec3(0.0f, 0.0f, 0.0f));
  CPointer<test::CTestLeaf> leaf(new test::CTestLeaf(u"leaf"));
  // CopyTo refuses both a target that is not a CGrass and a null target with kErrNotFound.
  EXPECT_EQ(grass->CopyTo(leaf.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(grass->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

TEST_F(GrassTest, WalksAndMembers) {
  CPointer<CGrass> grass(new CGrass());
  grass->SetName(u"grass");
  // With both slots empty, nothing lies below the grass.
  EXPECT_FALSE(grass->HasSubObjects());
  CPointer<test::CTestLeaf> second(new test::CTestLeaf(u"second"));
  ASSERT_EQ(grass->SetAuxObject(1, second.Get()), kOk);
  EXPECT_TRUE(grass->HasSubObjects());
  // Find checks the grass's own name and the objects in its slots.
  EXPECT_EQ(grass->Find(u"second", nullptr, false, false), second.Get());
  EXPECT_EQ(grass->Find(u"grass", nullptr, false, false), grass.Get());
  std::vector<CBase*> all;
  grass->Collect(all, nullptr, nullptr, false, false);
  // Collect lists the grass first, then its slot objects; the empty slot 0 adds nothing.
  EXPECT_EQ(all, (std::vector<CBase*>{grass.Get(), second.Get()}));
  test::AllReferences references;
  grass->EnumReferences(references);
  ASSERT_GE(references.seen.size(), 2u);
  // EnumReferences reports both slots in order, the empty slot 0 as null, each with the count 1.
  EXPECT_EQ(references.seen[0], (std::pair<CBase*, u32>{nullptr, 1}));
  EXPECT_EQ(references.seen[1], (std::pair<CBase*, u32>{second.Get(), 1}));
  // Marking reaches the slot object named in the set, and the call returns true because something
  // was marked.
  EXPECT_TRUE(grass->UpdateMarked(ObjectSet{second.Get()}));
  EXPECT_TRUE(second->IsMarked());
  grass->ClearMarked();
  // ClearMarked clears the grass and its slot objects alike.
  EXPECT_FALSE(grass->IsMarked() || second->IsMarked());

  grass->Region.resize(1);
  // A region with a blade is added so that the region and blade member names appear in the dump.
  grass->Region[0].Blade = {MakeBlade(1.0f)};
  test::GroupNames groups;
  grass->DescribeMembers(groups);
  ASSERT_FALSE(groups.names.empty());
  // The grass's own group comes first in the description.
  EXPECT_EQ(groups.names[0], u"CGrass Member");
  const std::string text = test::Members(grass.Get());
  for (const char* name : {"LodFarDistance", "WindDir", "NumRegionRows", "GrassBound", "Region", "CullingRadius",
                           "Blade", "Throw", "BottomColor", "TopColor", "CSpatial Member"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace KT
