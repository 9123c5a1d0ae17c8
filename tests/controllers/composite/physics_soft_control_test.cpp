// Soft-body playback: baked vertex samples lerped into a geometry's world
// positions, the index list, frequency, copies and the record.
#include "controllers/composite/physics_soft_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/stream_test_support.h"
#include "scene/node.h"
#include "scene/tri_mesh.h"
#include "scene/tri_mesh_data.h"

namespace KT {
namespace {

using test::ByteWriter;
using PhysicsSoftControlVec = CVector3<float>;
using Bytes = std::vector<u8>;

constexpr u32 kVertices = 6;

// Fixture whose SetUp runs before every test, so each test sees the control's creator registered
// under its class name and test::UseTestIds(0) applied.
class PhysicsSoftControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CClassFactory::Register("CPhysicsSoftControl", &CreateObject<CPhysicsSoftControl>);
    test::UseTestIds(0);
  }
};

// A mesh of six vertices at (100 + i, 0, 0), played by a control with
// samples at 0 and 100 ms: vertex i at (i, 0, 0) and (10 + i, 0, 0).
struct Played {
  CPointer<CTriMesh> mesh{new CTriMesh()};
  CPointer<CPhysicsSoftControl> control{new CPhysicsSoftControl()};
  Played() {
    // The six world positions must exist before Reset writes entries 0 to 5 into them.
    EXPECT_EQ(mesh->AllocateWorldXYZ(kVertices), kOk);
    Reset();
    // Binding through the mesh's AddControl; the other tests bind extra controls with SetObject
    // instead, without the mesh listing them.
    EXPECT_EQ(mesh->AddControl(control.Get()), kOk);
    std::vector<PhysicsSoftControlVec> a, b;
    for (u32 i = 0; i < kVertices; ++i) {
      a.emplace_back(static_cast<f32>(i), 0.0f, 0.0f);
      b.emplace_back(10.0f + static_cast<f32>(i), 0.0f, 0.0f);
    }
    // Vertex 0 runs from x = 0 at 0 ms to x = 10 at 100 ms, so between the samples x is the time
    // divided by 10 (e.g. 25 ms gives 2.5), and vertex i sits i further along.
    EXPECT_EQ(control->AddSample(0, a), kOk);
    EXPECT_EQ(control->AddSample(100, b), kOk);
    // With playback off, Update leaves the positions alone (see PlaybackOffOnlyAsksForNormals), so
    // every played case needs this.
    control->SetPlayback(true);
  }
  // The mesh's own positions and flags, as its update leaves them before
  // the data controllers run.
  void Reset() {
    // 100 + i lies outside every sampled value these tests use (at most 20), so an untouched
    // vertex is easy to tell from a written one.
    for (u32 i = 0; i < kVertices; ++i) mesh->GetWorldXYZ()[i] = PhysicsSoftControlVec(100.0f + static_cast<f32>(i), 0.0f, 0.0f);
    // Both flags start false so a test can see that a write raised them.
    mesh->SetWorldXYZReady(false);
    mesh->SetRecomputeNormals(false);
  }
  PhysicsSoftControlVec At(u32 i) const { return mesh->GetWorldXYZ()[i]; }
};

void PhysicsSoftControlExpectNear(const PhysicsSoftControlVec& a, const PhysicsSoftControlVec& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// 0 and 100 hit the samples exactly, 25, 50 and 60 fall between them, and 400 lies past the last
// sample and holds its value (10) instead of running on to 40.
TEST_F(PhysicsSoftControlTest, LerpsTheSamplesAroundTheTime) {
  struct Case {
    i32 time;
    f32 x;  // vertex 0
  };
  // The times are out of order, and each case builds a fresh Played, so no case depends on an
  // earlier update.
  for (const Case c : {Case{25, 2.5f}, Case{0, 0.0f}, Case{100, 10.0f}, Case{60, 6.0f}, Case{400, 10.0f},
                       Case{50, 5.0f}}) {
    SCOPED_TRACE(c.time);
    Played p;
    EXPECT_EQ(p.control->Update(c.time), kOk);
    PhysicsSoftControlExpectNear(p.At(0), PhysicsSoftControlVec(c.x, 0.0f, 0.0f));
    PhysicsSoftControlExpectNear(p.At(3), PhysicsSoftControlVec(c.x + 3.0f, 0.0f, 0.0f));
    // A write raises both the ready flag and the normals flag that Reset cleared.
    EXPECT_TRUE(p.mesh->IsWorldXYZReady());
    EXPECT_TRUE(p.mesh->GetRecomputeNormals());
  }
}

// Frequency 2 plays time t as 2t: Update(50) reaches the 100 ms sample (x = 10), Update(25) plays
// as 50 (x = 5), and the end time halves from 100 to 50.
TEST_F(PhysicsSoftControlTest, FrequencyScalesTheTimeAndTheEndTime) {
  Played p;
  EXPECT_EQ(p.control->GetEndTime(), 100);
  p.control->SetFrequency(2.0f);
  EXPECT_EQ(p.control->GetEndTime(), 50);
  EXPECT_EQ(p.control->Update(50), kOk);
  PhysicsSoftControlExpectNear(p.At(0), PhysicsSoftControlVec(10.0f, 0.0f, 0.0f));
  EXPECT_EQ(p.control->Update(25), kOk);
  PhysicsSoftControlExpectNear(p.At(0), PhysicsSoftControlVec(5.0f, 0.0f, 0.0f));
  // A control with no samples reports an end time of 0.
  EXPECT_EQ(CPhysicsSoftControl().GetEndTime(), 0);
}

TEST_F(PhysicsSoftControlTest, TheIndexListLimitsTheVerticesWritten) {
  Played p;
  // Only vertices 2 and 5 are listed, so at 50 ms they take 5 + i while the rest keep 100 + i.
  ASSERT_EQ(p.control->SetVertexIndices({2, 5}), kOk);
  p.control->SetUseIndexList(1);
  EXPECT_EQ(p.control->Update(50), kOk);
  for (u32 i = 0; i < kVertices; ++i) {
    const bool listed = i == 2 || i == 5;
    PhysicsSoftControlExpectNear(p.At(i), PhysicsSoftControlVec(listed ? 5.0f + static_cast<f32>(i) : 100.0f + static_cast<f32>(i), 0.0f, 0.0f));
  }
}

// A control whose only sample is at 10 ms.
TEST_F(PhysicsSoftControlTest, NothingIsWrittenBeforeTheFirstSampleOrWithoutSamples) {
  Played p;
  CPointer<CPhysicsSoftControl> late(new CPhysicsSoftControl());
  ASSERT_EQ(late->AddSample(10, std::vector<PhysicsSoftControlVec>(kVertices, PhysicsSoftControlVec(1.0f, 1.0f, 1.0f))), kOk);
  late->SetPlayback(true);
  // SetObject binds the control without adding it to the mesh.
  ASSERT_EQ(late->SetObject(p.mesh.Get()), kOk);
  // Times 5 and -100 both fall before the only sample, so the answer is kDone and the mesh stays
  // as Reset left it, ready flag included.
  EXPECT_EQ(late->Update(5), kDone);
  EXPECT_EQ(late->Update(-100), kDone);
  PhysicsSoftControlExpectNear(p.At(0), PhysicsSoftControlVec(100.0f, 0.0f, 0.0f));
  EXPECT_FALSE(p.mesh->IsWorldXYZReady());

  // A control with no samples at all also answers kDone and writes nothing.
  CPointer<CPhysicsSoftControl> empty(new CPhysicsSoftControl());
  empty->SetPlayback(true);
  ASSERT_EQ(empty->SetObject(p.mesh.Get()), kOk);
  EXPECT_EQ(empty->Update(50), kDone);
  PhysicsSoftControlExpectNear(p.At(0), PhysicsSoftControlVec(100.0f, 0.0f, 0.0f));
}

TEST_F(PhysicsSoftControlTest, PlaybackOffOnlyAsksForNormals) {
  Played p;
  p.control->SetPlayback(false);
  // kDone and no positions written, yet the normals flag is still raised.
  EXPECT_EQ(p.control->Update(50), kDone);
  PhysicsSoftControlExpectNear(p.At(0), PhysicsSoftControlVec(100.0f, 0.0f, 0.0f));
  EXPECT_TRUE(p.mesh->GetRecomputeNormals());
  EXPECT_FALSE(p.mesh->IsWorldXYZReady());
}

TEST_F(PhysicsSoftControlTest, InactiveUnboundAndForeignObjects) {
  Played p;
  // An inactive control answers kDone and leaves the positions as they were.
  p.control->SetActive(false);
  EXPECT_EQ(p.control->Update(50), kDone);
  PhysicsSoftControlExpectNear(p.At(0), PhysicsSoftControlVec(100.0f, 0.0f, 0.0f));

  CPhysicsSoftControl unbound;
  // With no bound object, both update paths answer kErrInvalidArg.
  EXPECT_EQ(unbound.Update(0), kErrInvalidArg);
  EXPECT_EQ(unbound.UpdateTransform(0), kErrInvalidArg);

  // A file can bind the control to anything: a node is refused untouched.
  CPointer<CNode> node(new CNode());
  CPointer<CPhysicsSoftControl> misbound(new CPhysicsSoftControl());
  ASSERT_EQ(misbound->AddSample(0, {PhysicsSoftControlVec(1.0f, 2.0f, 3.0f)}), kOk);
  misbound->SetPlayback(true);
  ASSERT_EQ(node->AddControl(misbound.Get()), kOk);
  // Bound to a node rather than a geometry, both update paths answer kErrNotFound and leave the
  // node as it was.
  EXPECT_EQ(misbound->Update(0), kErrNotFound);
  EXPECT_EQ(misbound->UpdateTransform(0), kErrNotFound);
}

TEST_F(PhysicsSoftControlTest, TheTransformUpdateMarksTheGeometryDeformed) {
  Played p;
  p.mesh->SetHasDeformedWorldXYZ(false);
  // UpdateTransform raises the deformed flag that was cleared just before; Apply then answers
  // kDone.
  EXPECT_EQ(p.control->UpdateTransform(0), kOk);
  EXPECT_TRUE(p.mesh->HasDeformedWorldXYZ());
  EXPECT_EQ(p.control->Apply(), kDone);
}

TEST_F(PhysicsSoftControlTest, ShortSampleListsAndStrayIndicesAreSkipped) {
  Played p;
  CPointer<CPhysicsSoftControl> shortLists(new CPhysicsSoftControl());
  // The 0 ms list covers vertices 0 and 1 but the 100 ms list covers only vertex 0, so at 50 ms
  // vertex 0 lerps 1 to 3, giving 2, and vertex 1, missing from one list, keeps 101.
  ASSERT_EQ(shortLists->AddSample(0, {PhysicsSoftControlVec(1.0f, 0.0f, 0.0f), PhysicsSoftControlVec(2.0f, 0.0f, 0.0f)}), kOk);
  ASSERT_EQ(shortLists->AddSample(100, {PhysicsSoftControlVec(3.0f, 0.0f, 0.0f)}), kOk);
  shortLists->SetPlayback(true);
  ASSERT_EQ(shortLists->SetObject(p.mesh.Get()), kOk);
  EXPECT_EQ(shortLists->Update(50), kOk);
  PhysicsSoftControlExpectNear(p.At(0), PhysicsSoftControlVec(2.0f, 0.0f, 0.0f));
  PhysicsSoftControlExpectNear(p.At(1), PhysicsSoftControlVec(101.0f, 0.0f, 0.0f));

  // Undoes the write shortLists made to vertex 0 before the index-list check.
  p.Reset();
  // Index 1 is valid; kVertices (6) is one past the last vertex and 0xFFFFFFFF is far past it, so
  // both are skipped.
  ASSERT_EQ(p.control->SetVertexIndices({1, kVertices, 0xFFFFFFFFu}), kOk);
  // A use flag of 7 acts like 1 here: the list is used, vertex 1 gets 5 + 1 = 6 and unlisted
  // vertex 0 keeps 100.
  p.control->SetUseIndexList(7);
  EXPECT_EQ(p.control->Update(50), kOk);
  PhysicsSoftControlExpectNear(p.At(1), PhysicsSoftControlVec(6.0f, 0.0f, 0.0f));
  PhysicsSoftControlExpectNear(p.At(0), PhysicsSoftControlVec(100.0f, 0.0f, 0.0f));
}

TEST_F(PhysicsSoftControlTest, AddSampleKeepsTheTimesAscending) {
  CPhysicsSoftControl control;
  // Sample times must rise strictly: an equal or an earlier time is refused and neither the time
  // list nor the vertex lists grow.
  ASSERT_EQ(control.AddSample(100, {}), kOk);
  EXPECT_EQ(control.AddSample(100, {}), kErrInvalidArg);
  EXPECT_EQ(control.AddSample(50, {}), kErrInvalidArg);
  EXPECT_EQ(control.GetTime().size(), 1u);
  EXPECT_EQ(control.GetLocalXYZ().size(), 1u);
}

TEST_F(PhysicsSoftControlTest, CopiesKeepTheSamples) {
  Played p;
  ASSERT_EQ(p.control->SetVertexIndices({2, 5}), kOk);
  p.control->SetUseIndexList(1);
  // 150 ms is past the last sample; the update leaves a nonzero sample cache, which the clone must
  // not inherit.
  ASSERT_EQ(p.control->Update(150), kOk);
  ASSERT_NE(p.control->GetSampleCache(), 0u);

  CloneMap map;
  CPointer<CBase> clone;
  ASSERT_EQ(p.control->Clone(clone, map, 0), kOk);
  auto* copy = DynamicCast<CPhysicsSoftControl>(clone.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetTime(), p.control->GetTime());
  EXPECT_EQ(copy->GetLocalXYZ(), p.control->GetLocalXYZ());
  EXPECT_EQ(copy->GetVertexIndices(), p.control->GetVertexIndices());
  EXPECT_EQ(copy->GetUseIndexList(), 1u);
  EXPECT_TRUE(copy->GetPlayback());
  // The copy keeps samples, indices, use flag and playback, but its cache starts at 0.
  EXPECT_EQ(copy->GetSampleCache(), 0u);

  CPhysicsSoftControl target;
  DisplacedList displaced;
  ASSERT_EQ(p.control->CopyTo(&target, displaced, 0), kOk);
  EXPECT_EQ(target.GetLocalXYZ(), p.control->GetLocalXYZ());
  EXPECT_EQ(target.GetTime(), p.control->GetTime());
  EXPECT_EQ(target.GetVertexIndices(), p.control->GetVertexIndices());
  CNode node;
  // CopyTo refuses a node and a null target with kErrNotFound.
  EXPECT_EQ(p.control->CopyTo(&node, displaced, 0), kErrNotFound);
  EXPECT_EQ(p.control->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

// --- records -------------------------------------------------------------------------------------

// The control's own part, as Save writes it.
ByteWriter OwnPart(bool playback, const std::vector<i32>& times, const std::vector<std::vector<PhysicsSoftControlVec>>& samples,
                   const std::vector<u32>& indices, u32 useIndexList, u32 major = 1, u32 minor = 0) {
  // Field order: version pair, playback byte, time count and times, list count, then each list's
  // count and x, y, z floats, then index count and indices, then the use flag.
  ByteWriter w;
  w.Pair(major, minor).U8(playback ? 1 : 0).U32(static_cast<u32>(times.size()));
  for (const i32 t : times) w.I32(t);
  w.U32(static_cast<u32>(samples.size()));
  for (const auto& list : samples) {
    w.U32(static_cast<u32>(list.size()));
    for (const PhysicsSoftControlVec& v : list) w.F32(v.x).F32(v.y).F32(v.z);
  }
  w.U32(static_cast<u32>(indices.size()));
  for (const u32 i : indices) w.U32(i);
  w.U32(useIndexList);
  return w;
}

// Loads a record made of a default control's data-control part followed by
// `own`; answers the load's result.
Result LoadWithOwnPart(const ByteWriter& own, CPointer<CPhysicsSoftControl>& loaded) {
  // The blank control is saved whole, then its own part is cut off by size: the whole save size
  // minus the data-control part.
  CPhysicsSoftControl blank;
  blank.SetName(u"soft");
  const Bytes saved = test::SaveObjectRecord(blank);
  const std::size_t ownSize = blank.GetSaveSize() - blank.CDataControl::GetSaveSize();
  Bytes image(saved.begin(), saved.end() - static_cast<std::ptrdiff_t>(ownSize));
  image.insert(image.end(), own.Data().begin(), own.Data().end());
  const std::string name = "CPhysicsSoftControl";
  // The record opens with the class name (a 4-byte length, then its 19 characters) and a 4-byte
  // body size; the body is everything after those 27 bytes, and the new size is patched in at
  // offset 23 because the own part has changed length.
  const u32 body = static_cast<u32>(image.size() - 8 - name.size());
  std::memcpy(image.data() + 4 + name.size(), &body, 4);

  CMemoryIo device(image);
  CStream stream;
  stream.SetDevice(&device);
  std::string className;
  u32 size = 0;
  // The name and size are read off here, and Load starts on the body that follows.
  EXPECT_EQ(ReadString(stream, className), kOk);
  EXPECT_EQ(ReadU32(stream, size), kOk);
  loaded = new CPhysicsSoftControl();
  CStreamLoadRecord record;
  record.object = loaded;
  return loaded->Load(stream, record, 0);
}

TEST_F(PhysicsSoftControlTest, RecordLayoutAndSize) {
  Played p;
  ASSERT_EQ(p.control->SetVertexIndices({2, 5}), kOk);
  p.control->SetUseIndexList(1);
  const Bytes saved = test::SaveObjectRecord(*p.control);
  EXPECT_EQ(saved.size(), p.control->GetSaveSize());
  // Past the data-control part: 8 for the version pair, 1 for playback, 4 + 8 for two times, 4 for
  // the list count, two lists of 4 + 12 * 6 = 76 bytes each, 4 + 8 for two indices and 4 for the
  // flag, 193 bytes in all.
  EXPECT_EQ(p.control->GetSaveSize(),
            p.control->CDataControl::GetSaveSize() + 8 + 1 + (4 + 8) + 4 + 2 * (4 + 12 * kVertices) + (4 + 8) + 4);
  const ByteWriter own = OwnPart(true, p.control->GetTime(), p.control->GetLocalXYZ(), {2, 5}, 1);
  ASSERT_GE(saved.size(), own.Size());
  // The own part is the final bytes of the saved record, byte for byte.
  EXPECT_EQ(Bytes(saved.end() - static_cast<std::ptrdiff_t>(own.Size()), saved.end()), own.Data());

  CPointer<CPhysicsSoftControl> loaded;
  ASSERT_EQ(LoadWithOwnPart(own, loaded), kOk);
  EXPECT_EQ(loaded->GetLocalXYZ(), p.control->GetLocalXYZ());
  EXPECT_EQ(loaded->GetVertexIndices(), p.control->GetVertexIndices());
  EXPECT_TRUE(loaded->GetPlayback());

  // The member dump names the class section and both sample arrays.
  const std::string text = test::Members(p.control.Get());
  for (const char* name : {"CPhysicsSoftControl Member", "Time", "LocalXYZ"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

TEST_F(PhysicsSoftControlTest, BadRecordsAreRefused) {
  CPointer<CPhysicsSoftControl> loaded;
  // More times than vertex lists, and the other way round.
  EXPECT_EQ(LoadWithOwnPart(OwnPart(true, {0, 100}, {{PhysicsSoftControlVec()}}, {}, 0), loaded), kErrNotFound);
  EXPECT_EQ(LoadWithOwnPart(OwnPart(true, {0}, {{PhysicsSoftControlVec()}, {PhysicsSoftControlVec()}}, {}, 0), loaded), kErrNotFound);
  // A newer version.
  EXPECT_EQ(LoadWithOwnPart(OwnPart(true, {}, {}, {}, 0, 1, 1), loaded), kErrNewerVersion);
  // A sample count the bytes left cannot hold, and a cut record.
  ByteWriter huge;
  // No times, then a claim of 0x40000000 lists with no bytes left to hold them, which answers
  // kErrStream.
  huge.Pair(1, 0).U8(1).U32(0).U32(0x40000000u);
  EXPECT_EQ(LoadWithOwnPart(huge, loaded), kErrStream);
  const ByteWriter whole = OwnPart(true, {0, 100}, {{PhysicsSoftControlVec(1, 2, 3)}, {PhysicsSoftControlVec(4, 5, 6)}}, {0}, 1);
  // Every prefix of a valid own part, the empty one included, must fail with a negative result.
  for (std::size_t cut = 0; cut < whole.Size(); ++cut) {
    ByteWriter part;
    part.Raw(whole.Data().data(), cut);
    EXPECT_LT(LoadWithOwnPart(part, loaded), 0) << cut;
  }
}

TEST_F(PhysicsSoftControlTest, AStoredIndexPastTheListsWritesNothingOutOfRange) {
  Played p;
  CPointer<CPhysicsSoftControl> loaded;
  // Indices 1, 9 and 0x7FFFFFFF cover only one list or none: vertex 0 lerps 1 to 3, giving 2,
  // vertex 1 exists only in the second list and keeps 101, and 9 and 0x7FFFFFFF are past the mesh.
  ASSERT_EQ(LoadWithOwnPart(OwnPart(true, {0, 100}, {{PhysicsSoftControlVec(1, 0, 0)}, {PhysicsSoftControlVec(3, 0, 0), PhysicsSoftControlVec(7, 0, 0)}},
                                    {0, 1, 9, 0x7FFFFFFF}, 1),
                            loaded),
            kOk);
  // Only the loaded control is updated; Played's own control never runs in this test.
  ASSERT_EQ(loaded->SetObject(p.mesh.Get()), kOk);
  EXPECT_EQ(loaded->Update(50), kOk);
  PhysicsSoftControlExpectNear(p.At(0), PhysicsSoftControlVec(2.0f, 0.0f, 0.0f));
  PhysicsSoftControlExpectNear(p.At(1), PhysicsSoftControlVec(101.0f, 0.0f, 0.0f));
}

// A mesh moved, turned and scaled under a parent, brought to 50 ms by the
// scene update, playing samples for vertices 1 and 3 only: the listed
// vertices take the samples as written (world positions), the others
// keep the mesh's own world positions. The mesh scales by 2 and moves by
// (1, 0, 0); its parent turns a quarter about Z ((x, y, z) becomes
// (-y, x, z)) and moves by (0, 5, 0).
TEST_F(PhysicsSoftControlTest, UnlistedVerticesKeepTheMeshsWorldPositions) {
  CPointer<CTriMeshData> data;
  ASSERT_EQ(CTriMeshData::Create(data), kOk);
  ASSERT_EQ(data->AllocateXYZ(4), kOk);
  for (u32 i = 0; i < 4; ++i) {
    const f32 v = static_cast<f32>(i + 1);
    // Mesh-space vertex i is (i + 1, i + 1, i + 1).
    data->GetXYZ()[i] = PhysicsSoftControlVec(v, v, v);
  }
  CPointer<CNode> root(new CNode());
  CRtsTransform turnAndMove;
  turnAndMove.Rotate = CQuaternion::FromAxisAngle({0, 0, 1}, kHalfPi);
  turnAndMove.Translate = {0, 5, 0};
  CPointer<CKeyframeControl> rootKeys(new CKeyframeControl());
  ASSERT_EQ(rootKeys->AddRtsKey(0, 30.0f, turnAndMove), kOk);
  ASSERT_EQ(root->AddControl(rootKeys.Get()), kOk);
  CPointer<CTriMesh> mesh(new CTriMesh());
  ASSERT_EQ(mesh->SetSingleLod(data.Get()), kOk);
  CRtsTransform scaleAndMove;
  scaleAndMove.Scale = {2, 2, 2};
  scaleAndMove.Translate = {1, 0, 0};
  CPointer<CKeyframeControl> meshKeys(new CKeyframeControl());
  ASSERT_EQ(meshKeys->AddRtsKey(0, 30.0f, scaleAndMove), kOk);
  ASSERT_EQ(mesh->AddControl(meshKeys.Get()), kOk);
  CPointer<CPhysicsSoftControl> soft(new CPhysicsSoftControl());
  // Listed vertex 1 runs along x from 10 to 20 and vertex 3 along z from 10 to 20, both as world
  // positions; the entries for vertices 0 and 2 are never used.
  ASSERT_EQ(soft->AddSample(0, {PhysicsSoftControlVec(0, 0, 0), PhysicsSoftControlVec(10, 0, 0), PhysicsSoftControlVec(0, 0, 0), PhysicsSoftControlVec(0, 0, 10)}), kOk);
  ASSERT_EQ(soft->AddSample(100, {PhysicsSoftControlVec(0, 0, 0), PhysicsSoftControlVec(20, 0, 0), PhysicsSoftControlVec(0, 0, 0), PhysicsSoftControlVec(0, 0, 20)}), kOk);
  ASSERT_EQ(soft->SetVertexIndices({1, 3}), kOk);
  soft->SetUseIndexList(1);
  soft->SetPlayback(true);
  ASSERT_EQ(mesh->AddControl(soft.Get()), kOk);
  ASSERT_EQ(root->AddChild(mesh.Get()), kOk);

  // 50 twice checks that a second update at the same time gives the same positions, and 75 checks
  // that they move on.
  for (const i32 time : {50, 50, 75}) {
    SCOPED_TRACE(time);
    ASSERT_EQ(root->UpdateScene(time, 0, 0.0f, true, nullptr, false), kOk);
    ASSERT_EQ(mesh->GetWorldXYZ().GetCount(), 4u);
    // e.g. 75 ms gives f = 0.75, so vertex 1 sits at x = 17.5 and vertex 3 at z = 17.5.
    const f32 f = static_cast<f32>(time) / 100.0f;
    // (1, 1, 1) scaled and moved: (3, 2, 2); turned: (-2, 3, 2); moved.
    PhysicsSoftControlExpectNear(mesh->GetWorldXYZ()[0], PhysicsSoftControlVec(-2, 8, 2));
    PhysicsSoftControlExpectNear(mesh->GetWorldXYZ()[1], PhysicsSoftControlVec(10 + 10 * f, 0, 0));
    // (3, 3, 3): (7, 6, 6), (-6, 7, 6), (-6, 12, 6).
    PhysicsSoftControlExpectNear(mesh->GetWorldXYZ()[2], PhysicsSoftControlVec(-6, 12, 6));
    PhysicsSoftControlExpectNear(mesh->GetWorldXYZ()[3], PhysicsSoftControlVec(0, 0, 10 + 10 * f));
  }
}

}  // namespace
}  // namespace KT
