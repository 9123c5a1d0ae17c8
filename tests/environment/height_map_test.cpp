// KT::CHeightMap: its record in every version, the block bounds computed
// after a load, the walks over its owned objects, copies and clones, and
// the checks of the link and of the counts.
#include "environment/height_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "height_map_test_support.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;
using HeightMapVec3 = CVector3<float>;

class HeightMapTest : public test::FieldClassesTest<CHeightMap> {};

// What a height-map record states besides its heights and references.
struct HeightMapStored {
  // 1.01 is the version this class writes; 1.00 records end without Flag4.
  u32 version = 101;
  HeightMapVec3 offset{0.0f, 0.0f, 0.0f};
  std::vector<f32> heights;
  std::vector<u64> list;
  u64 subObject = 0;
  u8 flag4 = 1;
  // Counts written in place of the real ones (0: the real ones).
  u32 heightCount = 0;
  // Unlike the height and list counts, these two are always written as given. The vector follows
  // only when vectorCount is 1 and the two values only when valueCount is 2, so any other count is
  // followed by no data.
  u32 vectorCount = 1;
  u32 valueCount = 2;
  u32 listCount = 0;
};

// A height-map record: Scale 2, the offset, the heights, one vector
// (1, 2, 3), the values 7 and 8, MinHeight -1, MaxHeight 9, Flag1 false,
// Flag2 true, Flag3 false, Setting 5, the list and SubObject, then Flag4
// from 1.01.
ByteWriter MapBody(u64 id, const HeightMapStored& s) {
  ByteWriter w;
  test::ObjectHead(w, id);
  w.Pair(s.version / 100, s.version % 100).F32(2.0f).F32(s.offset.x).F32(s.offset.y).F32(s.offset.z);
  // A non-zero heightCount claims more heights than are written after it.
  w.U32(s.heightCount != 0 ? s.heightCount : static_cast<u32>(s.heights.size()));
  for (f32 h : s.heights) w.F32(h);
  w.U32(s.vectorCount);
  if (s.vectorCount == 1) w.F32(1.0f).F32(2.0f).F32(3.0f);
  w.U32(s.valueCount);
  if (s.valueCount == 2) w.U32(7).U32(8);
  // MinHeight -1 and MaxHeight 9, the three one-byte flags 0, 1 and 0, then Setting 5.
  w.F32(-1.0f).F32(9.0f).U8(0).U8(1).U8(0).U32(5);
  // Each list entry, and SubObject after the list, is an 8-byte id, with 0 for an empty entry.
  w.U32(s.listCount != 0 ? s.listCount : static_cast<u32>(s.list.size()));
  for (u64 entry : s.list) w.U64(entry);
  w.U64(s.subObject);
  // Flag4 exists only from 1.01 on; a 1.00 record ends with SubObject.
  if (s.version >= 101) w.U8(s.flag4);
  return w;
}

Bytes MapFile(const ByteWriter& map, const std::vector<u64>& leaves = {}) {
  return test::RootWithLeaves("CHeightMap", map, leaves);
}

// The grid is stored row by row: sample (row r, column c) sits at r times kSamplesPerSide plus c,
// which is how the tests below place single samples.
std::vector<f32> FullGrid(f32 (*height)(u32 row, u32 column)) {
  std::vector<f32> heights(CHeightMap::kSampleCount);
  for (u32 r = 0; r < CHeightMap::kSamplesPerSide; ++r) {
    for (u32 c = 0; c < CHeightMap::kSamplesPerSide; ++c) heights[r * CHeightMap::kSamplesPerSide + c] = height(r, c);
  }
  return heights;
}

// A box bound's centre is the midpoint of Min and Max, and its radius is the distance from Min to
// that centre; this checks all four parts together.
void ExpectBox(const CBound& bound, const HeightMapVec3& min, const HeightMapVec3& max) {
  EXPECT_EQ(bound.Min, min);
  EXPECT_EQ(bound.Max, max);
  EXPECT_EQ(bound.Center, (min + max) * 0.5f);
  EXPECT_FLOAT_EQ(bound.Radius, (min - bound.Center).Length());
}

TEST_F(HeightMapTest, Defaults) {
  CPointer<CHeightMap> map(new CHeightMap());
  EXPECT_EQ(map->Scale, 1.0f);
  EXPECT_EQ(map->Offset, HeightMapVec3(0.0f, 0.0f, 0.0f));
  EXPECT_TRUE(map->Heights.IsEmpty());
  // MinHeight starts at the largest finite float and MaxHeight at its negative.
  EXPECT_EQ(map->MinHeight, 3.4028235e38f);
  EXPECT_EQ(map->MaxHeight, -3.4028235e38f);
  EXPECT_TRUE(map->Flag1 && map->Flag2 && map->Flag3);
  EXPECT_FALSE(map->Flag4);
  EXPECT_EQ(map->Setting, 2u);
  EXPECT_TRUE(map->GetTotalBound().IsEmpty());
  EXPECT_EQ(map->GetVersion(), 101u);
  EXPECT_STREQ(map->GetClassRecord().name, "CHeightMap");
  // No member group of its own: the CDorun part's groups alone.
  test::GroupNames groups;
  map->DescribeMembers(groups);
  test::GroupNames plain;
  map->CDorun::DescribeMembers(plain);
  EXPECT_EQ(groups.names, plain.names);
  // Three empty buffers and an empty list: four counts.
  EXPECT_EQ(map->GetSaveSize(), CPointer<CDorun>(new CHeightMap())->CDorun::GetSaveSize() + 48 + 16);
}

TEST_F(HeightMapTest, AFlatFieldIsBoundBlockByBlock) {
  HeightMapStored s;
  s.offset = HeightMapVec3(10.0f, 20.0f, 5.0f);
  // Every height is 0 and the offset is (10, 20, 5), so each bound is flat at z 5.
  s.heights = FullGrid([](u32, u32) { return 0.0f; });
  CStream stream;
  CMemoryIo device;
  Result r = kErrStream;
  CHeightMap* map = test::LoadRoot<CHeightMap>(MapFile(MapBody(1, s)), stream, device, r);
  ASSERT_EQ(r, kOk);
  ASSERT_NE(map, nullptr);
  // Block 0 spans 3200 units in both x and y from the offset, from (10, 20) to (3210, 3220).
  ExpectBox(map->GetBlockBounds()[0], {10.0f, 20.0f, 5.0f}, {3210.0f, 3220.0f, 5.0f});
  // Block (row 2, column 5) is element 21.
  ExpectBox(map->GetBlockBounds()[2 * 8 + 5], {16010.0f, 6420.0f, 5.0f}, {19210.0f, 9620.0f, 5.0f});
  // Eight blocks of 3200 make the whole field 25600 across from the offset.
  ExpectBox(map->GetTotalBound(), {10.0f, 20.0f, 5.0f}, {25610.0f, 25620.0f, 5.0f});
}

TEST_F(HeightMapTest, EachBlockTakesTheLowestAndHighestOfItsSamples) {
  CPointer<CHeightMap> map(new CHeightMap());
  // Rising along the scan (column by column, each column downwards): the
  // first sample of a block is its lowest.
  const std::vector<f32> rising = FullGrid([](u32 r, u32 c) { return static_cast<f32>(c * 1000 + r); });
  // The heights go straight into the buffer and the bounds are computed by direct call, with no
  // load involved.
  ASSERT_EQ(map->Heights.Create(CHeightMap::kSampleCount, rising.data()), kOk);
  // Offset.z shifts every height, so the lowest sample, 0, gives Min.z -1.
  map->Offset.z = -1.0f;
  ASSERT_EQ(map->ComputeBlockBounds(), kOk);
  const CBound& first = map->GetBlockBounds()[0];
  EXPECT_EQ(first.Min.z, -1.0f);
  // Block 0 covers columns 0 to 64 and rows 0 to 64. Its highest sample, at column 64 and row 64,
  // is 64064, and the offset brings it to 64063.
  EXPECT_EQ(first.Max.z, 64.0f * 1000.0f + 64.0f - 1.0f);
  // Block (row 1, column 3): columns 192..256, rows 64..128, edges shared.
  const CBound& inner = map->GetBlockBounds()[1 * 8 + 3];
  // The lowest sample here is at column 192, row 64, giving 192064 - 1. The highest is at column
  // 256, row 128, giving 256128 - 1.
  EXPECT_EQ(inner.Min.z, 192.0f * 1000.0f + 64.0f - 1.0f);
  EXPECT_EQ(inner.Max.z, 256.0f * 1000.0f + 128.0f - 1.0f);
  // One raised sample on a block corner reaches the four blocks that
  // share it and no other.
  std::vector<f32> flat(CHeightMap::kSampleCount, 0.0f);
  // Row 128 is the edge between block rows 1 and 2, and column 192 is the edge between block
  // columns 2 and 3.
  flat[128 * CHeightMap::kSamplesPerSide + 192] = 7.0f;
  ASSERT_EQ(map->Heights.Create(CHeightMap::kSampleCount, flat.data()), kOk);
  ASSERT_EQ(map->ComputeBlockBounds(), kOk);
  for (u32 i = 0; i < 8; ++i) {
    for (u32 j = 0; j < 8; ++j) {
      const bool shares = (i == 1 || i == 2) && (j == 2 || j == 3);
      // The four blocks that touch the raised corner reach 7 - 1 = 6; every other block stays at
      // the offset, -1.
      EXPECT_EQ(map->GetBlockBounds()[i * 8 + j].Max.z, shares ? 6.0f : -1.0f) << i << ", " << j;
    }
  }
  EXPECT_EQ(map->GetTotalBound().Max.z, 6.0f);
  EXPECT_EQ(map->GetTotalBound().Min.z, -1.0f);
}

// Any sample count other than the full grid leaves the field unbounded:
// the pass never reads past the buffer, and the load still succeeds.
TEST_F(HeightMapTest, WithoutTheFullGridEveryBoundStaysEmpty) {
  // The full count's two neighbours, plus 0 and 1.
  const u32 counts[] = {0, 1, CHeightMap::kSampleCount - 1, CHeightMap::kSampleCount + 1};
  for (const u32 count : counts) {
    SCOPED_TRACE(count);
    HeightMapStored s;
    s.heights.assign(count, 4.0f);
    CStream stream;
    CMemoryIo device;
    Result r = kErrStream;
    // Each count goes through a full load, which must succeed.
    CHeightMap* map = test::LoadRoot<CHeightMap>(MapFile(MapBody(1, s)), stream, device, r);
    ASSERT_EQ(r, kOk);
    ASSERT_NE(map, nullptr);
    // The heights still load as given, and only the bounds are skipped.
    EXPECT_EQ(map->Heights.GetCount(), count);
    for (const CBound& block : map->GetBlockBounds()) EXPECT_TRUE(block.IsEmpty());
    EXPECT_TRUE(map->GetTotalBound().IsEmpty());
    // kDone rather than kOk reports that no bounds were computed.
    EXPECT_EQ(map->ComputeBlockBounds(), kDone);
  }
  // A field that had bounds loses them with its grid.
  CPointer<CHeightMap> map(new CHeightMap());
  ASSERT_EQ(map->Heights.Create(CHeightMap::kSampleCount), kOk);
  ASSERT_EQ(map->ComputeBlockBounds(), kOk);
  EXPECT_FALSE(map->GetTotalBound().IsEmpty());
  // 16 samples replace the full grid, and recomputing then empties the bounds set before.
  ASSERT_EQ(map->Heights.Create(16), kOk);
  EXPECT_EQ(map->ComputeBlockBounds(), kDone);
  EXPECT_TRUE(map->GetTotalBound().IsEmpty());
  EXPECT_TRUE(map->GetBlockBounds()[63].IsEmpty());
}

TEST_F(HeightMapTest, EveryStoredForm) {
  struct Row {
    const char* what;
    u32 version;
    u8 flag4;
    bool expected;
  };
  const Row rows[] = {
      {"1.00 ends after SubObject: Flag4 stays false", 100, 1, false},
      {"1.01 with Flag4 set", 101, 1, true},
      {"1.01: any non-zero byte reads as true", 101, 2, true},
      {"1.01 with Flag4 clear", 101, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HeightMapStored s;
    s.version = row.version;
    s.flag4 = row.flag4;
    s.heights = {1.0f, 2.0f, 3.0f};
    // Entry 1 is id 0 and loads as an empty entry. 0x20, 0x21 and SubObject's 0x22 name the three
    // leaves.
    s.list = {0x20, 0, 0x21};
    s.subObject = 0x22;
    const Bytes bytes = MapFile(MapBody(1, s), {0x20, 0x21, 0x22});
    CStream stream;
    CMemoryIo device;
    Result r = kErrStream;
    CHeightMap* map = test::LoadRoot<CHeightMap>(bytes, stream, device, r);
    ASSERT_EQ(r, kOk);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Flag4, row.expected);
    EXPECT_EQ(map->Scale, 2.0f);
    // Three heights load as given, far short of the full grid.
    ASSERT_EQ(map->Heights.GetCount(), 3u);
    EXPECT_EQ(map->Heights[2], 3.0f);
    ASSERT_EQ(map->Vectors.GetCount(), 1u);
    EXPECT_EQ(map->Vectors[0], HeightMapVec3(1.0f, 2.0f, 3.0f));
    ASSERT_EQ(map->Values.GetCount(), 2u);
    EXPECT_EQ(map->Values[1], 8u);
    EXPECT_EQ(map->MinHeight, -1.0f);
    EXPECT_EQ(map->MaxHeight, 9.0f);
    EXPECT_FALSE(map->Flag1);
    EXPECT_TRUE(map->Flag2);
    EXPECT_FALSE(map->Flag3);
    EXPECT_EQ(map->Setting, 5u);
    ASSERT_EQ(map->GetSubObjectList().size(), 3u);
    // List entries 0 and 2 resolve to the first two leaves.
    EXPECT_EQ(map->GetSubObjectList()[0], stream.GetLoadedObjects()[1].Get());
    EXPECT_EQ(map->GetSubObjectList()[1], nullptr);
    EXPECT_EQ(map->GetSubObjectList()[2], stream.GetLoadedObjects()[2].Get());
    // SubObject's id resolves to the third leaf.
    EXPECT_EQ(map->GetSubObject(), stream.GetLoadedObjects()[3].Get());
    // Saved in the current form, a 1.00 record gains its Flag4 byte. The other 18 bytes beyond the
    // body are the same for both versions.
    EXPECT_EQ(map->GetSaveSize(), MapBody(1, s).Size() + (row.version < 101 ? 1 : 0) + 8 + 10);
    // Saved again it takes the current form, which loads to the same
    // values.
    test::UseTestIds(2);
    const Bytes again = test::SaveLoaded(stream);
    CStream reloaded;
    CMemoryIo device2;
    CHeightMap* back = test::LoadRoot<CHeightMap>(again, reloaded, device2, r);
    ASSERT_EQ(r, kOk);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Flag4, row.expected);
    EXPECT_EQ(back->GetSubObjectList().size(), 3u);
    test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
  }
}

TEST_F(HeightMapTest, SaveLoadSave) {
  CPointer<CHeightMap> map(new CHeightMap());
  map->SetName(u"field");
  map->Scale = 0.5f;
  map->Offset = HeightMapVec3(1.0f, 2.0f, 3.0f);
  const f32 heights[] = {0.25f, 0.5f};
  ASSERT_EQ(map->Heights.Create(2, heights), kOk);
  ASSERT_EQ(map->Vectors.Create(1), kOk);
  ASSERT_EQ(map->Values.Create(3), kOk);
  map->Values[2] = 99;
  map->MinHeight = 0.25f;
  map->Flag2 = false;
  map->Flag4 = true;
  map->Setting = 7;
  CPointer<test::CTestLeaf> shared(new test::CTestLeaf(u"shared"));
  CPointer<test::CTestLeaf> single(new test::CTestLeaf(u"single"));
  ASSERT_EQ(map->AddListObject(shared.Get()), kOk);
  // A null entry keeps its place in the list and is stored as id 0.
  ASSERT_EQ(map->AddListObject(nullptr), kOk);
  ASSERT_EQ(map->AddListObject(shared.Get()), kOk);
  // SubObject costs a fixed 8 bytes within the 48, so only the list adds bytes per entry.
  ASSERT_EQ(map->SetSubObject(single.Get()), kOk);
  // 4 + 8 heights, 4 + 12, 4 + 12 values, 4 + 24 ids.
  EXPECT_EQ(map->GetSaveSize(), map->CDorun::GetSaveSize() + 48 + 12 + 16 + 16 + 28);
  CStream loaded;
  CMemoryIo device;
  const Bytes first = test::ExpectSaveLoadSave({map.Get()}, loaded, device);
  auto* back = DynamicCast<CHeightMap>(loaded.GetRootObject(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetName(), u"field");
  EXPECT_EQ(back->Heights, map->Heights);
  EXPECT_EQ(back->Values, map->Values);
  EXPECT_EQ(back->Offset, map->Offset);
  EXPECT_TRUE(back->Flag4);
  ASSERT_EQ(back->GetSubObjectList().size(), 3u);
  // The two entries holding the same leaf come back as one object.
  EXPECT_EQ(back->GetSubObjectList()[0], back->GetSubObjectList()[2]);
  EXPECT_EQ(back->GetSubObjectList()[1], nullptr);
  ASSERT_NE(back->GetSubObject(), nullptr);
  EXPECT_EQ(back->GetSubObject()->GetName(), u"single");
  test::ExpectPrefixesFailBetweenRecords(first, test::kFirstRecordAt);
}

TEST_F(HeightMapTest, RefusedRecords) {
  struct Row {
    const char* what;
    HeightMapStored stored;
    Result expected;
  };
  HeightMapStored newer;
  newer.version = 102;
  HeightMapStored heights;
  // 0x10000000 heights at 4 bytes each would need 1 GiB.
  heights.heightCount = 0x10000000u;
  HeightMapStored vectors;
  // 0x08000000 vectors at 12 bytes each would need 1.5 GiB, and with a count other than 1 no
  // vector is written at all.
  vectors.vectorCount = 0x08000000u;
  HeightMapStored values;
  // 0x40000000 values at 4 bytes each would need 4 GiB, and no values follow a count other than 2.
  values.valueCount = 0x40000000u;
  HeightMapStored list;
  // 0x20000000 entries at 8 bytes each would need 4 GiB.
  list.listCount = 0x20000000u;
  HeightMapStored ownEntry;
  // The first entry names the leaf 0x20, and the second names the map itself, id 1.
  ownEntry.list = {0x20, 1};
  HeightMapStored ownSubObject;
  ownSubObject.subObject = 1;
  const Row rows[] = {
      {"a newer version", newer, kErrNewerVersion},
      {"a height count beyond the record", heights, kErrStream},
      {"a vector count beyond the record", vectors, kErrStream},
      {"a value count beyond the record", values, kErrStream},
      {"a list count beyond the record", list, kErrStream},
      {"the map in its own list", ownEntry, kErrNotFound},
      {"the map as its own SubObject", ownSubObject, kErrNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    // Every record gets the leaf 0x20, so only the self-reference can make the ownEntry row fail.
    EXPECT_EQ(test::LoadScene(MapFile(MapBody(1, row.stored), {0x20}), stream, device), row.expected);
  }
  // Two maps that hold each other.
  HeightMapStored first;
  // Map 1 holds map 2 as SubObject and map 2 holds map 1 in its list. This cycle runs through two
  // records and is refused like a direct self-reference.
  first.subObject = 2;
  HeightMapStored second;
  second.list = {1};
  test::SceneFile file;
  file.Record("CHeightMap", MapBody(1, first), true);
  file.Record("CHeightMap", MapBody(2, second));
  CStream stream;
  CMemoryIo device;
  EXPECT_EQ(test::LoadScene(file.Data(), stream, device), kErrNotFound);
}

TEST_F(HeightMapTest, TheSettersRefuseWhatWouldHoldTheMap) {
  CPointer<CHeightMap> map(new CHeightMap());
  CPointer<CHeightMap> outer(new CHeightMap());
  // Because outer holds map, map may take neither outer nor itself. Each refused call changes
  // nothing, not even the modified flag.
  ASSERT_EQ(outer->SetSubObject(map.Get()), kOk);
  map->SetModified(false);
  EXPECT_EQ(map->AddListObject(map.Get()), kErrInvalidArg);
  EXPECT_EQ(map->SetSubObject(map.Get()), kErrInvalidArg);
  EXPECT_EQ(map->AddListObject(outer.Get()), kErrInvalidArg);
  EXPECT_EQ(map->SetSubObject(outer.Get()), kErrInvalidArg);
  EXPECT_TRUE(map->GetSubObjectList().empty());
  EXPECT_EQ(map->GetSubObject(), nullptr);
  EXPECT_FALSE(map->IsModified());
}

TEST_F(HeightMapTest, WalksVisitTheListThenSubObject) {
  CPointer<CHeightMap> map(new CHeightMap());
  map->SetName(u"map");
  EXPECT_FALSE(map->HasSubObjects());
  CPointer<test::CTestLeaf> a(new test::CTestLeaf(u"same"));
  CPointer<test::CTestLeaf> b(new test::CTestLeaf(u"same"));
  // A null entry alone does not count as a sub-object.
  ASSERT_EQ(map->AddListObject(nullptr), kOk);
  EXPECT_FALSE(map->HasSubObjects());
  ASSERT_EQ(map->SetSubObject(a.Get()), kOk);
  ASSERT_EQ(map->AddListObject(b.Get()), kOk);
  EXPECT_TRUE(map->HasSubObjects());
  // Both leaves are named "same". The list is searched before SubObject, so b is found first even
  // though a was set first.
  EXPECT_EQ(map->Find(u"same", nullptr, false, false), b.Get());
  EXPECT_EQ(map->Find(u"map", nullptr, false, false), map.Get());
  std::vector<CBase*> all;
  map->Collect(all, nullptr, nullptr, false, false);
  // The null entry is skipped, and the list comes before SubObject.
  EXPECT_EQ(all, (std::vector<CBase*>{map.Get(), b.Get(), a.Get()}));
  // Every entry, empty ones too, then SubObject, before the CDorun part's
  // three chain heads.
  test::AllReferences references;
  map->EnumReferences(references);
  ASSERT_GE(references.seen.size(), 3u);
  EXPECT_EQ(references.seen[0], (std::pair<CBase*, u32>{nullptr, 1}));
  EXPECT_EQ(references.seen[1], (std::pair<CBase*, u32>{b.Get(), 1}));
  EXPECT_EQ(references.seen[2], (std::pair<CBase*, u32>{a.Get(), 1}));
  test::AllReferences plain;
  // The CDorun part of a fresh map gives the count that follows the three map references.
  CPointer<CDorun>(new CHeightMap())->CDorun::EnumReferences(plain);
  EXPECT_EQ(references.seen.size(), 3 + plain.seen.size());
  // Marking a also marks the map, while b, which is not in the set, stays clear.
  EXPECT_TRUE(map->UpdateMarked(ObjectSet{a.Get()}));
  EXPECT_TRUE(map->IsMarked());
  EXPECT_TRUE(a->IsMarked());
  EXPECT_FALSE(b->IsMarked());
  map->ClearMarked();
  EXPECT_FALSE(map->IsMarked() || a->IsMarked());
  // An empty set marks nothing and returns false.
  EXPECT_FALSE(map->UpdateMarked(ObjectSet{}));
  // References are not resolved through the map.
  EXPECT_EQ(map->ResolveReferences(nullptr), kErrInvalidArg);
  EXPECT_EQ(map->ResolveReferences(map.Get()), kOk);
}

TEST_F(HeightMapTest, CreateInstanceAndClone) {
  CPointer<CHeightMap> map(new CHeightMap());
  map->SetName(u"source");
  map->Scale = 3.0f;
  map->Flag4 = true;
  map->Setting = 9;
  ASSERT_EQ(map->Heights.Create(CHeightMap::kSampleCount), kOk);
  ASSERT_EQ(map->ComputeBlockBounds(), kOk);
  CPointer<test::CTestLeaf> shared(new test::CTestLeaf(u"shared"));
  ASSERT_EQ(map->AddListObject(shared.Get()), kOk);
  ASSERT_EQ(map->AddListObject(nullptr), kOk);
  ASSERT_EQ(map->AddListObject(shared.Get()), kOk);
  // shared is held three times: by list entries 0 and 2 and by SubObject. Entry 1 is empty.
  ASSERT_EQ(map->SetSubObject(shared.Get()), kOk);

  CPointer<CBase> instance;
  ASSERT_EQ(map->CreateInstance(instance), kOk);
  auto* made = DynamicCast<CHeightMap>(instance.Get());
  ASSERT_NE(made, nullptr);
  // Fresh root part: no name; values and buffers copied into new storage.
  EXPECT_EQ(made->GetName(), u"");
  EXPECT_EQ(made->Scale, 3.0f);
  EXPECT_TRUE(made->Flag4);
  EXPECT_EQ(made->Setting, 9u);
  EXPECT_EQ(made->Heights, map->Heights);
  // The heights are copied into new storage of their own.
  EXPECT_NE(made->Heights.GetData(), map->Heights.GetData());
  EXPECT_TRUE(made->GetSubObjectList().empty());
  EXPECT_EQ(made->GetSubObject(), nullptr);
  // No list entries, no SubObject and no bounds carry over to the instance.
  EXPECT_TRUE(made->GetTotalBound().IsEmpty());

  CloneMap cloneMap;
  CPointer<CBase> cloned;
  ASSERT_EQ(map->Clone(cloned, cloneMap, 0), kOk);
  auto* copy = DynamicCast<CHeightMap>(cloned.Get());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetSubObjectList().size(), 3u);
  // The list's first entry holds the clone of shared.
  CBase* leafClone = copy->GetSubObjectList()[0].Get();
  ASSERT_NE(leafClone, nullptr);
  EXPECT_NE(leafClone, shared.Get());
  // One source object, one clone, wherever it is held.
  EXPECT_EQ(copy->GetSubObjectList()[1], nullptr);
  EXPECT_EQ(copy->GetSubObjectList()[2].Get(), leafClone);
  EXPECT_EQ(copy->GetSubObject(), leafClone);
  EXPECT_EQ(copy->Scale, 3.0f);
  // The clone's bounds are empty as well, although the source's were computed.
  EXPECT_TRUE(copy->GetTotalBound().IsEmpty());
  // Cloned again through the same map: the earlier clone.
  CPointer<CBase> again;
  // The clone map already holds the source, so the call returns kDone and the earlier clone.
  EXPECT_EQ(map->Clone(again, cloneMap, 0), kDone);
  EXPECT_EQ(again.Get(), copy);
}

TEST_F(HeightMapTest, CopyToSharesTheObjects) {
  CPointer<CHeightMap> source(new CHeightMap());
  source->Offset = HeightMapVec3(4.0f, 5.0f, 6.0f);
  source->MaxHeight = 12.0f;
  source->Flag1 = false;
  ASSERT_EQ(source->Values.Create(2), kOk);
  std::vector<CPointer<test::CTestLeaf>> leaves;
  for (int i = 0; i < 3; ++i) {
    leaves.emplace_back(new test::CTestLeaf(u"entry"));
    ASSERT_EQ(source->AddListObject(leaves.back().Get()), kOk);
  }
  CPointer<CHeightMap> target(new CHeightMap());
  ASSERT_EQ(target->Heights.Create(CHeightMap::kSampleCount), kOk);
  // The target starts with a full grid and computed bounds; the bound check after CopyTo compares
  // against these.
  ASSERT_EQ(target->ComputeBlockBounds(), kOk);
  const CBound bounds = target->GetTotalBound();
  DisplacedList displaced;
  ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
  // The target held no objects, so nothing was displaced.
  EXPECT_TRUE(displaced.empty());
  ASSERT_EQ(target->GetSubObjectList().size(), 3u);
  // The entries are shared, not cloned: the target holds the same leaves.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(target->GetSubObjectList()[i].Get(), leaves[i].Get());
  EXPECT_EQ(target->Offset, source->Offset);
  EXPECT_EQ(target->MaxHeight, 12.0f);
  EXPECT_FALSE(target->Flag1);
  EXPECT_EQ(target->Values.GetCount(), 2u);
  // A source buffer without storage empties the target's.
  EXPECT_TRUE(target->Heights.IsEmpty());
  // The bounds stay as they were.
  EXPECT_EQ(target->GetTotalBound(), bounds);

  // Copied from a map with one entry and a SubObject, the three former
  // entries go to the displaced list.
  CPointer<CHeightMap> small(new CHeightMap());
  CPointer<test::CTestLeaf> only(new test::CTestLeaf(u"only"));
  ASSERT_EQ(small->AddListObject(only.Get()), kOk);
  ASSERT_EQ(small->SetSubObject(only.Get()), kOk);
  ASSERT_EQ(small->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(displaced.size(), 3u);
  ASSERT_EQ(target->GetSubObjectList().size(), 1u);
  // The one leaf fills both the single list entry and SubObject.
  EXPECT_EQ(target->GetSubObject(), only.Get());

  CPointer<test::CTestLeaf> leaf(new test::CTestLeaf(u"other"));
  // CopyTo refuses both a leaf target and a null target with kErrNotFound.
  EXPECT_EQ(source->CopyTo(leaf.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(source->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

// Height maps nested in height maps far deeper than plain recursion could
// follow: every walk, the save, the load and the destruction run in
// bounded stack.
TEST_F(HeightMapTest, DeepNestingCostsNoStack) {
  constexpr std::size_t kDepth = 50000;
  std::vector<CPointer<CHeightMap>> maps(kDepth);
  for (auto& map : maps) map = new CHeightMap();
  // Linked from the outside in, so that each setter's check meets an
  // empty map.
  for (std::size_t i = 0; i + 1 < kDepth; ++i) {
    ASSERT_EQ(maps[i]->SetSubObject(maps[i + 1].Get()), kOk);
  }
  maps.back()->SetName(u"deepest");
  CPointer<CHeightMap> outer = maps.front();
  // After the clear, each inner map is reachable only through the SubObject of the map above it.
  maps.clear();

  // Find reaches the deepest map, 50000 levels down.
  EXPECT_NE(outer->Find(u"deepest", nullptr, false, false), nullptr);
  std::vector<CBase*> all;
  outer->Collect(all, nullptr, nullptr, false, false);
  // Collect returns each map exactly once.
  EXPECT_EQ(all.size(), kDepth);
  // The deepest map, last in Collect's order, is the only one named in the set.
  EXPECT_TRUE(outer->UpdateMarked(ObjectSet{all.back()}));
  outer->ClearMarked();
  CloneMap cloneMap;
  CPointer<CBase> clone;
  ASSERT_EQ(outer->Clone(clone, cloneMap, 0), kOk);
  // The clone map records one clone for each map.
  EXPECT_EQ(cloneMap.size(), kDepth);

  // The whole chain is saved from the outer map and then loaded back.
  const Bytes bytes = test::SaveRoots({outer.Get()});
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  // All 50000 maps load back as separate objects.
  EXPECT_EQ(stream.GetLoadedObjects().size(), kDepth);
}

}  // namespace
}  // namespace KT
