// Mirror surfaces: the per-frame update of their positions, the list of UVW
// maps under every object operation, copies, and the record.
#include "scene/mirror_surface.h"
#include "objectmodel/test_class_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "controllers/core/control.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/stream_test_support.h"
#include "scene/geometry_data.h"
#include "scene/node.h"
#include "scene/scene_test_classes.h"
#include "scene/uvw_map.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using MirrorSurfaceVec = CVector3<float>;

// Each test starts by registering the classes a record or clone can name, so the class factory can
// build them by name while loading or cloning, and then by selecting test id setting 0.
class MirrorSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterSceneTestClasses();
    CClassFactory::Register("CMirrorSurface", &CreateObject<CMirrorSurface>);
    CClassFactory::Register("CGeometryData", &CreateObject<CGeometryData>);
    CClassFactory::Register("CUvwMap", &CreateObject<CUvwMap>);
    CClassFactory::Register("CUvwMapData", &CreateObject<CUvwMapData>);
    // SaveLoadSaveKeepsLevelAndMaps switches this to 1 before loading and renumbers ids before
    // comparing bytes, so the two id settings do not have to agree.
    test::UseTestIds(0);
  }
};

// Fills only the fourth row of a default-built matrix. The update tests rely on the default being
// identity, so Translation(10,0,0) sends the level point (1,0,0) to (11,0,0).
CMatrix4 MirrorSurfaceTranslation(f32 x, f32 y, f32 z) {
  CMatrix4 m;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// Level data with the positions (0,0,0), (1,0,0), (0,1,0).
CPointer<CGeometryData> Level() {
  // Position 0 is left as allocated; the expected world positions in the update tests need it to
  // read (0,0,0). The bounding box is updated only after all positions are written.
  CPointer<CGeometryData> data;
  EXPECT_EQ(CGeometryData::Create(data), kOk);
  data->SetName(u"level");
  EXPECT_EQ(data->AllocateXYZ(3), kOk);
  data->GetXYZ()[1] = {1, 0, 0};
  data->GetXYZ()[2] = {0, 1, 0};
  data->UpdateBoundingBox();
  return data;
}

// Two UVW entries, with entry 0 left as allocated and entry 1 set to (1,1,0). The name is what
// Find, the clone check and the load checks match on.
CPointer<CUvwMap> MirrorSurfaceMap(const char16_t* name) {
  CPointer<CUvwMap> map;
  EXPECT_EQ(CUvwMap::Create(map), kOk);
  map->SetName(name);
  EXPECT_EQ(map->AllocateUvw(2), kOk);
  map->GetUVW()[1] = {1, 1, 0};
  return map;
}

// Each call builds a fresh level, so surfaces never share one. The map list is stored as given,
// null entries included, which lets tests place empty slots.
CPointer<CMirrorSurface> Surface(std::vector<CPointer<CUvwMap>> maps = {}) {
  CPointer<CMirrorSurface> surface;
  EXPECT_EQ(CMirrorSurface::Create(surface), kOk);
  surface->SetName(u"mirror");
  EXPECT_EQ(surface->SetSingleLod(Level().Get()), kOk);
  surface->SetUvwMaps(maps);
  return surface;
}

// A deforming data controller: its apply lifts every position by 5 in z
// and, like skinning, may leave world positions behind.
class CLiftControl : public CControl {
  // Gives the test controller a class record with CControl as its base, which CreateCopy and
  // DynamicCast rely on.
  KT_TEST_CLASS(CLiftControl, CControl, 1, 0)

 public:
  CLiftControl() = default;
  CLiftControl(const CLiftControl& other) = default;
  // Copies through the defaulted copy constructor, so writesWorld and result carry over into the
  // instance.
  Result CreateInstance(CPointer<CBase>& out) const override { return CreateCopy(*this, out); }

  i32 GetEndTime() const override { return 1000; }
  Result UpdateTransform(i32) override { return kDone; }
  Result ApplyTransform() override { return kDone; }
  // Reporting itself as a data controller is what makes the surface run Update and Apply on it
  // during its own update.
  bool IsDataControl() const override { return true; }
  // Returns the configured result unchanged, so a test can make the controller fail with any code.
  Result Update(i32) override { return result; }
  // Adds 5 to whatever the world buffer holds when Apply runs; the surface has already copied
  // level 0 in by then. Setting the ready flag tells the surface the positions are final and must
  // not be moved by the world matrix again.
  Result Apply() override {
    auto* geometry = DynamicCast<CGeometry>(GetObject());
    for (MirrorSurfaceVec& p : geometry->GetWorldXYZ()) p.z += 5;
    if (writesWorld) geometry->SetWorldXYZReady(true);
    return kOk;
  }

  bool writesWorld = false;
  Result result = kOk;
};

// Copies the world positions into a vector so EXPECT_EQ can compare and print them.
std::vector<MirrorSurfaceVec> World(const CGeometry& geometry) {
  return std::vector<MirrorSurfaceVec>(geometry.GetWorldXYZ().begin(), geometry.GetWorldXYZ().end());
}

// --- class and update -----------------------------------------------------------------------------

TEST_F(MirrorSurfaceTest, DefaultsAndClassRecord) {
  CPointer<CMirrorSurface> surface;
  ASSERT_EQ(CMirrorSurface::Create(surface), kOk);
  EXPECT_STREQ(surface->GetClassRecord().name, "CMirrorSurface");
  EXPECT_EQ(surface->GetVersion(), 100u);
  // The surface is a CGeometry, so world positions, levels and controllers come from that base.
  EXPECT_NE(DynamicCast<CGeometry>(surface.Get()), nullptr);
  EXPECT_EQ(surface->GetUVWMapQuantity(), 0u);
  // With no maps the surface reports no sub-objects.
  EXPECT_FALSE(surface->HasSubObjects());
  EXPECT_EQ(surface->GetMinUpdateDepth(), 1048576);
}

TEST_F(MirrorSurfaceTest, UpdateMovesLevelZeroIntoWorldSpaceOnceUnlessAControllerDid) {
  struct Row {
    const char* what;
    bool withController;
    bool writesWorld;
    std::vector<MirrorSurfaceVec> expected;
  };
  // Worked numbers for level point (1,0,0) under a +10 x translation: with no controller it
  // becomes (11,0,0); lifted in local space to (1,0,5) and then moved, it becomes (11,0,5); lifted
  // and flagged ready, it stays at (1,0,5).
  const Row rows[] = {
      {"no controller", false, false, {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}}},
      {"deformer in local space: moved afterwards", true, false, {{10, 0, 5}, {11, 0, 5}, {10, 1, 5}}},
      {"deformer that writes world positions: not moved again", true, true, {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CPointer<CMirrorSurface> surface = Surface();
    surface->SetWorld(CMatrix3(), CMatrix3(), MirrorSurfaceTranslation(10, 0, 0));
    if (row.withController) {
      CPointer<CLiftControl> lift(new CLiftControl());
      lift->writesWorld = row.writesWorld;
      ASSERT_EQ(surface->AddControl(lift.Get()), kOk);
    }
    // Two frames: every frame starts again from level 0.
    for (int frame = 0; frame < 2; ++frame) {
      // Frames at times 0 and 40 must give the same positions. With a controller, a second lift on
      // top of the first would show z = 10.
      ASSERT_EQ(surface->Update(40 * frame), kOk);
      EXPECT_EQ(World(*surface), row.expected);
      EXPECT_TRUE(surface->IsWorldXYZReady());
    }
  }
}

TEST_F(MirrorSurfaceTest, UpdateReportsControllerFailuresAndMissingLevels) {
  CPointer<CMirrorSurface> surface = Surface();
  CPointer<CLiftControl> lift(new CLiftControl());
  lift->result = kErrInvalidArg;
  ASSERT_EQ(surface->AddControl(lift.Get()), kOk);
  // The controller's failure is passed up unchanged, and the world positions are not marked ready.
  EXPECT_EQ(surface->Update(0), kErrInvalidArg);
  EXPECT_FALSE(surface->IsWorldXYZReady());

  CPointer<CMirrorSurface> empty;
  ASSERT_EQ(CMirrorSurface::Create(empty), kOk);
  // A surface without a level has nothing to update: it answers kDone and leaves the world buffer
  // empty.
  EXPECT_EQ(empty->Update(0), kDone);
  EXPECT_TRUE(empty->GetWorldXYZ().IsEmpty());
}

TEST_F(MirrorSurfaceTest, SurfaceUpdatesInTheDataPassOfItsScene) {
  CPointer<CNode> root(new CNode());
  CPointer<CMirrorSurface> surface = Surface({MirrorSurfaceMap(u"reflection")});
  ASSERT_EQ(root->AddChild(surface.Get()), kOk);
  surface->SetWorld(CMatrix3(), CMatrix3(), MirrorSurfaceTranslation(0, 0, 2));
  std::vector<CDorun*> animated;
  // The surface lists itself as animated even though it has no controllers, so a scene update
  // reaches it.
  ASSERT_EQ(surface->CollectAnimated(animated), kOk);
  EXPECT_EQ(animated, std::vector<CDorun*>{surface.Get()});
  // Updating from the root must reach the surface's data pass and fill all three world positions.
  ASSERT_EQ(root->UpdateScene(0, 0, 0.0f, true, nullptr, false), kOk);
  EXPECT_TRUE(surface->IsWorldXYZReady());
  EXPECT_EQ(surface->GetWorldXYZ().GetCount(), 3u);
}

// --- the map list under the object operations ---------------------------------------------------------

TEST_F(MirrorSurfaceTest, MapsTakePartInFindCollectMarksAndReferences) {
  CPointer<CUvwMap> first = MirrorSurfaceMap(u"first");
  CPointer<CUvwMap> second = MirrorSurfaceMap(u"second");
  // Null entries are kept in the list and counted, so the quantity is 3 and index 1 reads back as
  // null.
  CPointer<CMirrorSurface> surface = Surface({first, nullptr, second});
  EXPECT_EQ(surface->GetUVWMapQuantity(), 3u);
  EXPECT_EQ(surface->GetUvwMap(1), nullptr);
  // An index past the end gives null instead of failing.
  EXPECT_EQ(surface->GetUvwMap(9), nullptr);
  // Find searches the map list by name and still matches the surface's own name.
  EXPECT_EQ(surface->Find(u"second", nullptr, false, false), second.Get());
  EXPECT_EQ(surface->Find(u"mirror", nullptr, false, false), surface.Get());
  std::vector<CBase*> maps;
  // Filtering by the CUvwMap class record leaves out the null slot and keeps the list order.
  surface->Collect(maps, nullptr, &CUvwMap::StaticClassRecord(), false, false);
  EXPECT_EQ(maps, (std::vector<CBase*>{first.Get(), second.Get()}));
  EXPECT_TRUE(surface->HasSubObjects());

  // One marked map is enough to mark the surface, and ClearMarked then clears the mark down into
  // the maps.
  EXPECT_TRUE(surface->UpdateMarked({second.Get()}));
  EXPECT_TRUE(surface->IsMarked());
  surface->ClearMarked();
  EXPECT_FALSE(second->IsMarked());

  struct Recorder : CReferenceVisitor {
    std::vector<std::pair<CBase*, u32>> seen;
    void Visit(CBase* object, u32 owned) override { seen.emplace_back(object, owned); }
  } recorder;
  surface->EnumReferences(recorder);
  // The three entries (the empty one included) come first, all owned.
  ASSERT_GE(recorder.seen.size(), 3u);
  EXPECT_EQ(recorder.seen[0], std::make_pair(static_cast<CBase*>(first.Get()), 1u));
  EXPECT_EQ(recorder.seen[1], std::make_pair(static_cast<CBase*>(nullptr), 1u));
  EXPECT_EQ(recorder.seen[2], std::make_pair(static_cast<CBase*>(second.Get()), 1u));

  // A null root is refused; the surface itself is accepted as a root.
  EXPECT_EQ(surface->ResolveReferences(nullptr), kErrInvalidArg);
  EXPECT_EQ(surface->ResolveReferences(surface.Get()), kOk);

  // Only empty entries: nothing below the geometry's own answer.
  CPointer<CMirrorSurface> bare;
  ASSERT_EQ(CMirrorSurface::Create(bare), kOk);
  // An all-null list counts as no sub-objects, just like an empty one.
  bare->SetUvwMaps({nullptr, nullptr});
  EXPECT_FALSE(bare->HasSubObjects());
}

TEST_F(MirrorSurfaceTest, CopiesShareOrCloneTheMaps) {
  CPointer<CUvwMap> map = MirrorSurfaceMap(u"map");
  CPointer<CMirrorSurface> surface = Surface({map, nullptr});

  CPointer<CBase> instance;
  // CreateInstance holds the same map objects, since the lists compare equal pointer by pointer.
  // Clone, by contrast, makes new maps that keep their names and keeps null slots null.
  ASSERT_EQ(surface->CreateInstance(instance), kOk);
  auto* shared = DynamicCast<CMirrorSurface>(instance.Get());
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->GetUvwMaps(), surface->GetUvwMaps());

  CloneMap cloneMap;
  CPointer<CBase> out;
  ASSERT_EQ(surface->Clone(out, cloneMap, 0), kOk);
  auto* clone = DynamicCast<CMirrorSurface>(out.Get());
  ASSERT_NE(clone, nullptr);
  ASSERT_EQ(clone->GetUVWMapQuantity(), 2u);
  ASSERT_NE(clone->GetUvwMap(0), nullptr);
  EXPECT_NE(clone->GetUvwMap(0), map.Get());
  EXPECT_EQ(clone->GetUvwMap(0)->GetName(), u"map");
  EXPECT_EQ(clone->GetUvwMap(1), nullptr);
  EXPECT_EQ(test::Members(clone), test::Members(surface.Get()));
}

TEST_F(MirrorSurfaceTest, CopyToHandsBackEveryFormerMapAndTakesTheSourceCount) {
  CPointer<CMirrorSurface> source = Surface({MirrorSurfaceMap(u"a"), MirrorSurfaceMap(u"b")});
  const std::vector<CPointer<CUvwMap>> former = {MirrorSurfaceMap(u"x"), MirrorSurfaceMap(u"y"), MirrorSurfaceMap(u"z")};
  struct Row {
    const char* what;
    std::vector<CPointer<CUvwMap>> sourceMaps;
  };
  const Row rows[] = {{"two maps onto three", {MirrorSurfaceMap(u"a"), MirrorSurfaceMap(u"b")}},
                      {"four maps onto three", {MirrorSurfaceMap(u"a"), MirrorSurfaceMap(u"b"), MirrorSurfaceMap(u"c"), MirrorSurfaceMap(u"d")}},
                      {"no maps onto three", {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The same source is reused across rows, and SetUvwMaps replaces its whole list each time.
    // Each row starts from a fresh target holding the three former maps.
    source->SetUvwMaps(row.sourceMaps);
    CPointer<CMirrorSurface> target = Surface(former);
    DisplacedList displaced;
    ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
    EXPECT_EQ(target->GetUvwMaps(), row.sourceMaps);
    for (const CPointer<CUvwMap>& old : former) {
      const auto isOld = [&](const CPointer<CBase>& o) { return o.Get() == old.Get(); };
      // Whether the source has 2, 4 or 0 maps, every one of the target's former maps must be
      // handed back in displaced.
      EXPECT_NE(std::find_if(displaced.begin(), displaced.end(), isOld), displaced.end());
    }
    EXPECT_EQ(target->GetLods(), source->GetLods());
  }

  CPointer<CGeometry> geometry(new CGeometry());
  const std::string before = test::Members(geometry.Get());
  DisplacedList displaced;
  // A target that is a plain CGeometry is refused with kErrNotFound and left exactly as it was; a
  // null target gives kErrInvalidArg.
  EXPECT_EQ(source->CopyTo(geometry.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(test::Members(geometry.Get()), before);
  EXPECT_EQ(source->CopyTo(nullptr, displaced, 0), kErrInvalidArg);
}

// --- record -------------------------------------------------------------------------------------------------

TEST_F(MirrorSurfaceTest, SaveLoadSaveKeepsLevelAndMaps) {
  CPointer<CNode> root(new CNode());
  CPointer<CMirrorSurface> surface = Surface({MirrorSurfaceMap(u"one"), nullptr, MirrorSurfaceMap(u"three")});
  ASSERT_EQ(root->AddChild(surface.Get()), kOk);
  const Bytes first = test::SaveRoots({root.Get()});
  ASSERT_FALSE(first.empty());

  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  // The file size must equal the record start plus the bytes the loader read, so no byte is left
  // unread.
  EXPECT_EQ(first.size(), test::kFirstRecordAt + test::LoadedRecordBytes(stream));
  auto* loadedRoot = DynamicCast<CNode>(stream.GetRootObject(0));
  ASSERT_NE(loadedRoot, nullptr);
  auto* loaded = DynamicCast<CMirrorSurface>(loadedRoot->GetChild(0).Get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(test::Members(loaded), test::Members(surface.Get()));
  ASSERT_EQ(loaded->GetUVWMapQuantity(), 3u);
  ASSERT_NE(loaded->GetUvwMap(0), nullptr);
  EXPECT_EQ(loaded->GetUvwMap(0)->GetName(), u"one");
  EXPECT_EQ(loaded->GetUvwMap(1), nullptr);
  EXPECT_EQ(loaded->GetUvwMap(2)->GetName(), u"three");
  EXPECT_EQ(test::Members(loaded->GetUvwMap(2)), test::Members(surface->GetUvwMap(2)));
  // Saving the loaded scene must reproduce the first save once ids are renumbered on both sides.
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
}

TEST_F(MirrorSurfaceTest, SurfaceWithoutMapsEndsWithItsVersionAndACountOfZero) {
  CPointer<CMirrorSurface> surface = Surface();
  const Bytes bytes = test::SaveRoots({surface.Get()});
  ASSERT_GE(bytes.size(), 12u);
  ByteWriter tail;
  // The last 12 bytes of the surface record are the version pair 1.0 followed by a zero map count,
  // so Pair fills 8 bytes and U32 fills 4.
  tail.Pair(1, 0).U32(0);
  // The surface is the first record; its level follows it.
  const std::size_t end = test::kFirstRecordAt + surface->GetSaveSize();
  ASSERT_LE(end, bytes.size());
  EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(end - 12), bytes.begin() + static_cast<std::ptrdiff_t>(end)),
            tail.Data());
}

// The surface record: a 2.04 geometry part naming level `level`, then the
// surface part with the given map ids.
ByteWriter SurfaceBody(const std::vector<u64>& maps, u64 level = 0x20, u32 count = 0xFFFFFFFF) {
  // The count defaults to the number of ids given. Any other count lets a test write one that
  // disagrees with the ids that follow. 0xFFFFFFFF itself selects the default, so it can never be
  // written, which is why the broken rows use 0xFFFFFFFE.
  ByteWriter w;
  test::ObjectHead(w, 0x10, u"mirror");
  // A geometry part at version 2.04 with one level, whose id is `level`; the remaining fields are
  // written as zero.
  test::SpatialPart206(w).Pair(2, 4).U64(0).U32(1).U64(level).U8(0).U8(0).U32(0);
  w.Pair(1, 0).U32(count != 0xFFFFFFFF ? count : static_cast<u32>(maps.size()));
  for (u64 id : maps) w.U64(id);
  return w;
}

ByteWriter LevelBody(u64 id) {
  ByteWriter w;
  // A level of two positions, (0,0,0) and (2,0,0); StoredRecordResolvesItsMaps expects these back
  // unmoved as world positions.
  test::ObjectHead(w, id, u"stored level").Pair(1, 0).U32(2);
  for (f32 v : {0.f, 0.f, 0.f, 2.f, 0.f, 0.f}) w.F32(v);
  for (int i = 0; i < 9; ++i) w.U32(0);  // no ids, normals, colours or maps
  return w;
}

ByteWriter MirrorSurfaceMapBody(u64 id, const std::u16string& name) {
  ByteWriter w;
  // A map part at version 2.1 holding one UVW entry (0.5, 0.5, 0), followed by a zero id.
  test::ObjectHead(w, id, name).Pair(2, 1).U32(1).F32(0.5f).F32(0.5f).F32(0);
  return w.U64(0);
}

TEST_F(MirrorSurfaceTest, StoredRecordResolvesItsMaps) {
  test::SceneFile file;
  // 0x20 is vertex data, not a map: its entry stays empty; 0x99 names nothing.
  file.Record("CMirrorSurface", SurfaceBody({0x60, 0, 0x20, 0x99, 0x61}), true);
  file.Record("CGeometryData", LevelBody(0x20));
  file.Record("CUvwMap", MirrorSurfaceMapBody(0x60, u"sixty"));
  file.Record("CUvwMap", MirrorSurfaceMapBody(0x61, u"sixty-one"));
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(file.Data(), stream, device), kOk);
  auto* surface = DynamicCast<CMirrorSurface>(stream.GetRootObject(0));
  ASSERT_NE(surface, nullptr);
  ASSERT_EQ(surface->GetUVWMapQuantity(), 5u);
  std::vector<std::u16string> names;
  for (const CPointer<CUvwMap>& map : surface->GetUvwMaps()) names.push_back(map ? map->GetName() : u"-");
  EXPECT_EQ(names, (std::vector<std::u16string>{u"sixty", u"-", u"-", u"-", u"sixty-one"}));
  // The level named by the record is the stored one, with its two positions.
  EXPECT_EQ(surface->GetLodVertexCount(0), 2u);
  ASSERT_EQ(surface->Update(0), kOk);
  // No world matrix is set, so the stored positions come back unchanged.
  EXPECT_EQ(World(*surface), (std::vector<MirrorSurfaceVec>{{0, 0, 0}, {2, 0, 0}}));
}

TEST_F(MirrorSurfaceTest, BrokenRecordsAreRefused) {
  struct Row {
    const char* what;
    ByteWriter body;
    Result expected;
  };
  // A count of 0x10000000 ids would need far more bytes than the record holds, so both rows must
  // fail while reading rather than allocate.
  const Row rows[] = {
      {"map count beyond the record", SurfaceBody({0x60}, 0x20, 0x10000000), kErrStream},
      {"map count of all ones", SurfaceBody({}, 0x20, 0xFFFFFFFE), kErrStream},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::SceneFile file;
    file.Record("CMirrorSurface", row.body, true);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(file.Data(), stream, device), row.expected);
  }
  // A newer surface part than the class knows.
  ByteWriter newer = SurfaceBody({});
  Bytes data = newer.Data();
  // With no ids, the part ends in the version pair and a zero count, so size minus 8 is the pair's
  // second half, named minor here. Writing 1 there turns version 1.0 into 1.1.
  const std::size_t minorAt = data.size() - 8;
  const u32 minor = 1;
  std::memcpy(&data[minorAt], &minor, 4);
  ByteWriter patched;
  patched.Bytes(data);
  test::SceneFile file;
  file.Record("CMirrorSurface", patched, true);
  CStream stream;
  CMemoryIo device;
  EXPECT_EQ(test::LoadScene(file.Data(), stream, device), kErrNewerVersion);
}

TEST_F(MirrorSurfaceTest, EveryPrefixOfTheRecordFails) {
  test::SceneFile file;
  file.Record("CMirrorSurface", SurfaceBody({0x60, 0, 0x61}), true);
  const Bytes bytes = file.Data();
  {
    CStream stream;
    CMemoryIo device;
    // The whole file must load first, so the failures below come from truncation and not from a
    // bad record.
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  }
  // Every cut of the bytes from the first record onward must make the load fail.
  test::ExpectEveryPrefixFails(bytes, test::kFirstRecordAt);
}

}  // namespace
}  // namespace KT
