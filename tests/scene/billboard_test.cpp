// Billboards: their two settings, the map list and update they share with
// mirror surfaces, copies, and the record of both stored versions.
#include "scene/billboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/stream_test_support.h"
#include "scene/geometry_data.h"
#include "scene/scene_test_classes.h"
#include "scene/uvw_map.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using Vec = CVector3<float>;

// Fixture shared by every test below; SetUp runs before each one, so each test starts with the
// same class registrations and id setting.
class BillboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterSceneTestClasses();
    // Registers a creator for each record class these tests save or load by name (card, mirror
    // surface, geometry data, maps and map data), so the loader can build them.
    CClassFactory::Register("CBillboard", &CreateObject<CBillboard>);
    CClassFactory::Register("CMirrorSurface", &CreateObject<CMirrorSurface>);
    CClassFactory::Register("CGeometryData", &CreateObject<CGeometryData>);
    CClassFactory::Register("CUvwMap", &CreateObject<CUvwMap>);
    CClassFactory::Register("CUvwMapData", &CreateObject<CUvwMapData>);
    // Later tests switch to 1 or 2 before loading or saving again; each test starts from 0.
    test::UseTestIds(0);
  }
};

// Makes a named map. A failed Create is reported through EXPECT_EQ, but the pointer is still
// returned.
CPointer<CUvwMap> Map(const char16_t* name) {
  CPointer<CUvwMap> map;
  EXPECT_EQ(CUvwMap::Create(map), kOk);
  map->SetName(name);
  return map;
}

// A card: level 0 holds (-1,-1,0) and (1,1,0).
CPointer<CBillboard> Card(std::vector<CPointer<CUvwMap>> maps = {}) {
  // The bounding box is updated only after both points are written, so it covers them. The maps
  // are set as given, and null entries are allowed, as the save-load test uses.
  CPointer<CGeometryData> data;
  EXPECT_EQ(CGeometryData::Create(data), kOk);
  EXPECT_EQ(data->AllocateXYZ(2), kOk);
  data->GetXYZ()[0] = {-1, -1, 0};
  data->GetXYZ()[1] = {1, 1, 0};
  data->UpdateBoundingBox();
  CPointer<CBillboard> card;
  EXPECT_EQ(CBillboard::Create(card), kOk);
  card->SetName(u"card");
  EXPECT_EQ(card->SetSingleLod(data.Get()), kOk);
  card->SetUvwMaps(maps);
  return card;
}

TEST_F(BillboardTest, DefaultsAndClassRecord) {
  CPointer<CBillboard> card;
  ASSERT_EQ(CBillboard::Create(card), kOk);
  EXPECT_STREQ(card->GetClassRecord().name, "CBillboard");
  // 201 is the stored version the class writes; the byte-image tests below read both 200 and 201.
  EXPECT_EQ(card->GetVersion(), 201u);
  EXPECT_EQ(card->GetBlendMode(), CBillboard::BM_AlphaBlend);
  EXPECT_EQ(card->GetType(), CBillboard::BT_RotateZ);
  EXPECT_EQ(card->GetUVWMapQuantity(), 0u);
  // Same shape as a mirror surface, but not one.
  EXPECT_EQ(DynamicCast<CMirrorSurface>(card.Get()), nullptr);
  EXPECT_NE(DynamicCast<CGeometry>(card.Get()), nullptr);
}

TEST_F(BillboardTest, DefaultCardSavesAlphaBlendRotateZAndNoMaps) {
  CPointer<CBillboard> card = Card();
  const Bytes bytes = test::SaveRoots({card.Get()});
  // The card's record runs from kFirstRecordAt for GetSaveSize() bytes. The last 20 bytes are the
  // version pair, then BlendMode 0, Type 0 and a map count of 0, so the pair takes the first 8 of
  // them.
  const std::size_t end = test::kFirstRecordAt + card->GetSaveSize();
  ASSERT_LE(end, bytes.size());
  ByteWriter tail;
  tail.Pair(2, 1).U32(0).U32(0).U32(0);
  EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(end - 20), bytes.begin() + static_cast<std::ptrdiff_t>(end)),
            tail.Data());
  const std::string members = test::Members(card.Get());
  EXPECT_NE(members.find("BlendMode = 0 BM_AlphaBlend"), std::string::npos);
  EXPECT_NE(members.find("Type = 0 BT_RotateZ"), std::string::npos);
}

TEST_F(BillboardTest, UpdateMovesTheCardIntoWorldSpaceAsAMirrorSurfaceDoes) {
  CPointer<CBillboard> card = Card();
  CMatrix4 world;
  // A translation sits in row 3 (row vectors), so z = 4 moves both corners from z 0 to z 4.
  world.m[3][2] = 4;
  card->SetWorld(CMatrix3(), CMatrix3(), world);
  ASSERT_EQ(card->Update(0), kOk);
  EXPECT_TRUE(card->IsWorldXYZReady());
  EXPECT_EQ(card->GetWorldXYZ()[0], Vec(-1, -1, 4));
  EXPECT_EQ(card->GetWorldXYZ()[1], Vec(1, 1, 4));
  // The card itself is the only animated object collected.
  std::vector<CDorun*> animated;
  ASSERT_EQ(card->CollectAnimated(animated), kOk);
  EXPECT_EQ(animated, std::vector<CDorun*>{card.Get()});
}

TEST_F(BillboardTest, CopiesCarryTheSettingsAndTheMaps) {
  CPointer<CUvwMap> map = Map(u"map");
  CPointer<CBillboard> card = Card({map});
  card->SetBlendMode(CBillboard::BM_Subtractive);
  card->SetType(CBillboard::BT_FaceCam);

  CloneMap cloneMap;
  CPointer<CBase> out;
  // Clone makes new maps: members compare equal, but map 0 is a different object.
  ASSERT_EQ(card->Clone(out, cloneMap, 0), kOk);
  auto* clone = DynamicCast<CBillboard>(out.Get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(test::Members(clone), test::Members(card.Get()));
  ASSERT_NE(clone->GetUvwMap(0), nullptr);
  EXPECT_NE(clone->GetUvwMap(0), map.Get());

  CPointer<CUvwMap> former = Map(u"former");
  CPointer<CBillboard> target = Card({former});
  DisplacedList displaced;
  // CopyTo gives the target the source's own map object. The map it held before is put in
  // `displaced`, which the find below checks.
  ASSERT_EQ(card->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetBlendMode(), CBillboard::BM_Subtractive);
  EXPECT_EQ(target->GetType(), CBillboard::BT_FaceCam);
  EXPECT_EQ(target->GetUvwMap(0), map.Get());
  const auto isFormer = [&](const CPointer<CBase>& o) { return o.Get() == former.Get(); };
  EXPECT_NE(std::find_if(displaced.begin(), displaced.end(), isFormer), displaced.end());

  // A mirror surface has the same shape but is another class.
  CPointer<CMirrorSurface> mirror;
  ASSERT_EQ(CMirrorSurface::Create(mirror), kOk);
  const std::string before = test::Members(mirror.Get());
  // Copying between a card and a mirror surface fails with kErrNotFound in both directions, and
  // the mirror's members stay as they were. A null target gives kErrInvalidArg.
  EXPECT_EQ(card->CopyTo(mirror.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(test::Members(mirror.Get()), before);
  EXPECT_EQ(mirror->CopyTo(card.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(card->CopyTo(nullptr, displaced, 0), kErrInvalidArg);
}

TEST_F(BillboardTest, SaveLoadSaveKeepsSettingsAndMaps) {
  // The second map slot is null, to check that an empty slot survives the round trip as a null
  // entry.
  CPointer<CBillboard> card = Card({Map(u"front"), nullptr});
  card->SetBlendMode(CBillboard::BM_Additive);
  card->SetType(CBillboard::BT_FaceCam);
  const Bytes first = test::SaveRoots({card.Get()});
  ASSERT_FALSE(first.empty());

  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  // The loaded records account for every byte after the file head.
  EXPECT_EQ(first.size(), test::kFirstRecordAt + test::LoadedRecordBytes(stream));
  auto* loaded = DynamicCast<CBillboard>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(test::Members(loaded), test::Members(card.Get()));
  EXPECT_EQ(loaded->GetBlendMode(), CBillboard::BM_Additive);
  ASSERT_EQ(loaded->GetUVWMapQuantity(), 2u);
  ASSERT_NE(loaded->GetUvwMap(0), nullptr);
  EXPECT_EQ(loaded->GetUvwMap(0)->GetName(), u"front");
  EXPECT_EQ(loaded->GetUvwMap(1), nullptr);
  // Ids are renumbered before comparing, so the second save must match the first in everything but
  // the id values.
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
}

// --- byte images -----------------------------------------------------------------------------------------

// A card record of `version` without levels: BlendMode 2, Type 1 and the
// map ids (4 bytes up to 2.00, else 8).
ByteWriter CardBody(u32 version, const std::vector<u64>& maps, u32 count = 0xFFFFFFFF) {
  // Writes the object head (id 0x10, name "card") and the geometry part with no levels, then the
  // card part. The version is written as a pair, so 200 becomes (2, 0) and 201 becomes (2, 1).
  // BlendMode 2 reads back as BM_Subtractive and Type 1 as BT_FaceCam.
  ByteWriter w;
  test::ObjectHead(w, 0x10, u"card");
  test::SpatialPart206(w).Pair(2, 4).U64(0).U32(0).U8(0).U8(0).U32(0);
  w.Pair(version / 100, version % 100).U32(2).U32(1);
  // 0xFFFFFFFF means "use the number of ids". Any other count is written as given, even if it does
  // not match the ids that follow.
  w.U32(count != 0xFFFFFFFF ? count : static_cast<u32>(maps.size()));
  for (u64 id : maps) {
    if (version <= 200) {
      w.U32(static_cast<u32>(id));
    } else {
      w.U64(id);
    }
  }
  return w;
}

ByteWriter MapBody(u64 id, const std::u16string& name) {
  ByteWriter w;
  test::ObjectHead(w, id, name).Pair(2, 1).U32(0);
  return w.U64(0);
}

// The card record is marked true as the file's root. The two map records carry ids 0x60 and 0x61,
// which the card's ids point to.
Bytes CardFile(const ByteWriter& card) {
  test::SceneFile file;
  file.Record("CBillboard", card, true);
  file.Record("CUvwMap", MapBody(0x60, u"first"));
  file.Record("CUvwMap", MapBody(0x61, u"second"));
  return file.Data();
}

TEST_F(BillboardTest, BothStoredVersionsReadTheirMapIds) {
  for (u32 version : {200u, 201u}) {
    SCOPED_TRACE(version);
    CStream stream;
    CMemoryIo device;
    // The ids are listed 0x61 first, so map 0 must be "second": the stored order is kept.
    ASSERT_EQ(test::LoadScene(CardFile(CardBody(version, {0x61, 0x60})), stream, device), kOk);
    auto* card = DynamicCast<CBillboard>(stream.GetRootObject(0));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->GetBlendMode(), CBillboard::BM_Subtractive);
    EXPECT_EQ(card->GetType(), CBillboard::BT_FaceCam);
    ASSERT_EQ(card->GetUVWMapQuantity(), 2u);
    ASSERT_NE(card->GetUvwMap(0), nullptr);
    ASSERT_NE(card->GetUvwMap(1), nullptr);
    EXPECT_EQ(card->GetUvwMap(0)->GetName(), u"second");
    EXPECT_EQ(card->GetUvwMap(1)->GetName(), u"first");
    // Saved again as the current form, it loads back equal.
    test::UseTestIds(2);
    const Bytes again = test::SaveLoaded(stream);
    CStream reloaded;
    CMemoryIo device2;
    ASSERT_EQ(test::LoadScene(again, reloaded, device2), kOk);
    EXPECT_EQ(test::Members(reloaded.GetRootObject(0)), test::Members(card));
  }
}

TEST_F(BillboardTest, BrokenRecordsAreRefused) {
  struct Row {
    const char* what;
    ByteWriter body;
    Result expected;
  };
  // For 2.00, the count 0x20000000 is far more than the one id present. For 2.01, the count 3 is
  // one more than the two ids written. Version 202 is above the class's 201.
  const Row rows[] = {
      {"2.00 count beyond the record", CardBody(200, {0x60}, 0x20000000), kErrStream},
      {"2.01 count beyond the record", CardBody(201, {0x60, 0x61}, 3), kErrStream},
      {"newer than the class", CardBody(202, {}), kErrNewerVersion},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::SceneFile file;
    file.Record("CBillboard", row.body, true);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(file.Data(), stream, device), row.expected);
  }
}

TEST_F(BillboardTest, EveryPrefixOfTheRecordFails) {
  for (u32 version : {200u, 201u}) {
    SCOPED_TRACE(version);
    test::SceneFile file;
    // An id of 0 is included, so the prefixes also cut through a slot with that id.
    file.Record("CBillboard", CardBody(version, {0x60, 0}), true);
    const Bytes bytes = file.Data();
    {
      CStream stream;
      CMemoryIo device;
      // The whole record must load, so the prefix failures below come only from cutting it short.
      ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    }
    // Each truncation of the bytes after kFirstRecordAt is expected to make the load fail.
    test::ExpectEveryPrefixFails(bytes, test::kFirstRecordAt);
  }
}

}  // namespace
}  // namespace KT
