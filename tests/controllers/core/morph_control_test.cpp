// The morph controller: weighted offsets added to a geometry's world
// positions (in local or world space), the weight track, targets, copies,
// and the record in its current form and in every older one.
#include "controllers/core/morph_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "controllers/core/test_classes.h"
#include "controllers/core/uvw_map_control.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/quaternion.h"
#include "objectmodel/stream_test_support.h"
#include "scene/bounding_box.h"
#include "scene/node.h"
#include "scene/tri_mesh.h"
#include "scene/tri_mesh_data.h"
#include "scene/uvw_map.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using MorphControlVec = CVector3<float>;

// A quarter turn in radians; about the z axis it carries (1, 0, 0) to (0, 1, 0), which the
// rotation tests below rely on.
const f32 kMorphControlHalfPi = std::numbers::pi_v<f32> / 2.0f;

class MorphControlTest : public ::testing::Test {
 protected:
  // Runs before every test, so each one starts with these classes known to the factory by name
  // (which loading records needs) and with test ids reset through UseTestIds(0).
  void SetUp() override {
    test::RegisterTestClasses();
    CClassFactory::Register("CNode", &CreateObject<CNode>);
    CClassFactory::Register("CTriMesh", &CreateObject<CTriMesh>);
    CClassFactory::Register("CTriMeshData", &CreateObject<CTriMeshData>);
    CClassFactory::Register("CGeometryData", &CreateObject<CGeometryData>);
    CClassFactory::Register("CUvwMap", &CreateObject<CUvwMap>);
    CClassFactory::Register("CUvwMapData", &CreateObject<CUvwMapData>);
    CClassFactory::Register("CBoundingBox", &CreateObject<CBoundingBox>);
    CClassFactory::Register("CKeyframeControl", &CreateObject<CKeyframeControl>);
    CClassFactory::Register("CMorphControl", &CreateObject<CMorphControl>);
    test::UseTestIds(0);
  }
};

// Component-wise comparison with a 1e-5 tolerance, enough for float sums and a quaternion turn
// without hiding a wrong weight.
void MorphControlExpectNear(const MorphControlVec& a, const MorphControlVec& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// Copies the world positions into a vector so a whole list can be compared with == against
// kPositions or a literal.
std::vector<MorphControlVec> WorldXYZ(const CGeometry& geometry) {
  return std::vector<MorphControlVec>(geometry.GetWorldXYZ().begin(), geometry.GetWorldXYZ().end());
}

// A mesh whose WorldXYZ holds `positions`, morphed by a controller with
// `offsets` and weight keys 0 at 0 ms and 1 at 1000 ms.
struct Morphed {
  CPointer<CTriMesh> mesh{new CTriMesh()};
  CPointer<CMorphControl> control{new CMorphControl()};
  // Allocation is skipped for an empty list, so Morphed({}, {}) builds a controller with keys but
  // no positions or targets.
  Morphed(const std::vector<MorphControlVec>& positions, const std::vector<MorphControlVec>& offsets) {
    if (!positions.empty()) {
      EXPECT_EQ(mesh->AllocateWorldXYZ(static_cast<u32>(positions.size())), kOk);
    }
    std::copy(positions.begin(), positions.end(), mesh->GetWorldXYZ().begin());
    // Cleared here so a test can see whether Update set the flag back to true; it stays false
    // whenever nothing moved.
    mesh->SetRecomputeNormals(false);
    EXPECT_EQ(mesh->AddControl(control.Get()), kOk);
    EXPECT_EQ(control->SetTargetCount(static_cast<u32>(offsets.size())), kOk);
    for (u32 i = 0; i < offsets.size(); ++i) EXPECT_EQ(control->SetTarget(i, offsets[i]), kOk);
    // A rate of 1000 makes each frame one millisecond, so 0 and 1000 are kept exactly and the
    // weight rises linearly, e.g. 0.25 at 250 ms.
    EXPECT_EQ(control->SetWeightKey(0, 1000.0f, 0.0f), kOk);
    EXPECT_EQ(control->SetWeightKey(1000, 1000.0f, 1.0f), kOk);
  }
};

const std::vector<MorphControlVec> kPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
// At weight 0.5 vertex 1 goes to (1, 0, 0) + (0, 4, 0) * 0.5 = (1, 2, 0); the negative z catches a
// sign error.
const std::vector<MorphControlVec> kOffsets = {{2, 0, 0}, {0, 4, 0}, {0, 0, -6}};

// --- evaluation ---------------------------------------------------------------------------

TEST_F(MorphControlTest, EveryVertexMovesByItsOffsetTimesTheWeight) {
  struct Case {
    i32 time;
    f32 weight;
  };
  // 5000 lies past the last key, where the weight holds at 1; at 250 ms vertex 2 becomes (0, 1, 0)
  // + (0, 0, -6) * 0.25 = (0, 1, -1.5).
  for (const Case& c : {Case{500, 0.5f}, Case{250, 0.25f}, Case{1000, 1.0f}, Case{5000, 1.0f}}) {
    SCOPED_TRACE(c.time);
    Morphed m(kPositions, kOffsets);
    ASSERT_EQ(m.control->Update(c.time), kOk);
    const std::vector<MorphControlVec> world = WorldXYZ(*m.mesh);
    for (std::size_t i = 0; i < kPositions.size(); ++i) MorphControlExpectNear(world[i], kPositions[i] + kOffsets[i] * c.weight);
    EXPECT_TRUE(m.mesh->GetRecomputeNormals());
    // Apply has nothing to do after Update has written the positions itself, and answers kDone.
    EXPECT_EQ(m.control->Apply(), kDone);
  }
}

TEST_F(MorphControlTest, AWeightOfExactlyZeroTouchesNothing) {
  // -100 is before the first key and 0 is on it; both give weight 0, so Update answers kDone and
  // leaves the normals flag false.
  for (i32 time : {-100, 0}) {
    Morphed m(kPositions, kOffsets);
    EXPECT_EQ(m.control->Update(time), kDone) << time;
    EXPECT_EQ(WorldXYZ(*m.mesh), kPositions);
    EXPECT_FALSE(m.mesh->GetRecomputeNormals());
  }
}

// Positions already in world space: the offset turns with the object, and
// the object's translation does not move it.
TEST_F(MorphControlTest, OnWorldPositionsTheOffsetFollowsTheObjectsRotation) {
  // The position is already in world space; the offset is expressed in the object's space.
  Morphed m({{10, 0, 0}}, {{1, 0, 0}});
  CRtsTransform turned;
  turned.Rotate = CQuaternion::FromAxisAngle({0, 0, 1}, kMorphControlHalfPi);
  turned.Translate = {10, 0, 0};
  m.mesh->SetWorld(CMatrix3(), CMatrix3(), turned.ToMatrix());
  // Marks WorldXYZ as holding world positions, which is what makes Update turn the offset by the
  // object's rotation.
  m.mesh->SetWorldXYZReady(true);
  ASSERT_EQ(m.control->Update(1000), kOk);
  // (1, 0, 0) turned a quarter about z is (0, 1, 0); added to (10, 0, 0) it gives (10, 1, 0), and
  // the translation of 10 is not added again.
  MorphControlExpectNear(m.mesh->GetWorldXYZ()[0], {10, 1, 0});
  EXPECT_TRUE(m.mesh->GetRecomputeNormals());
}

// Time is scaled by Frequency and not folded by the repeat mode.
TEST_F(MorphControlTest, TimeIsScaledButNotRepeated) {
  Morphed m({{0, 0, 0}}, {{1, 0, 0}});
  m.control->SetFrequency(2.0f);
  // With frequency 2, 250 ms is evaluated at 500 ms, weight 0.5, so x = 0.5.
  ASSERT_EQ(m.control->Update(250), kOk);
  MorphControlExpectNear(m.mesh->GetWorldXYZ()[0], {0.5f, 0, 0});

  Morphed wrapped({{0, 0, 0}}, {{1, 0, 0}});
  wrapped.control->SetRepeat(CControl::RT_WRAP);
  // Folded by RT_WRAP, 1250 would become 250 and give 0.25; unfolded, it is past the last key and
  // gives weight 1.
  ASSERT_EQ(wrapped.control->Update(1250), kOk);
  MorphControlExpectNear(wrapped.mesh->GetWorldXYZ()[0], {1, 0, 0});
  EXPECT_EQ(wrapped.control->GetEndTime(), 1000);
}

// The loop runs over the shorter of the targets and WorldXYZ.
TEST_F(MorphControlTest, TheLoopStopsAtTheShorterList) {
  // Three offsets but one position: only position 0 moves, to (0, 0, 0) + (2, 0, 0); the loop
  // reads past neither list.
  Morphed fewerPositions({{0, 0, 0}}, kOffsets);
  ASSERT_EQ(fewerPositions.control->Update(1000), kOk);
  EXPECT_EQ(WorldXYZ(*fewerPositions.mesh), std::vector<MorphControlVec>{kOffsets[0]});

  Morphed fewerTargets(kPositions, {{0, 0, 1}});
  ASSERT_EQ(fewerTargets.control->Update(1000), kOk);
  EXPECT_EQ(WorldXYZ(*fewerTargets.mesh), (std::vector<MorphControlVec>{{0, 0, 1}, kPositions[1], kPositions[2]}));
}

TEST_F(MorphControlTest, UnboundOrForeignObjectsAreRefused) {
  CPointer<CMorphControl> unbound(new CMorphControl());
  // Without an owning object there is nothing to evaluate or snap keys against, so both calls fail
  // with kErrInvalidArg and no key is stored.
  EXPECT_EQ(unbound->SetWeightKey(0, 30.0f, 1.0f), kErrInvalidArg);
  EXPECT_EQ(unbound->Update(0), kErrInvalidArg);
  EXPECT_EQ(unbound->GetKeyCount(), 0u);

  CPointer<test::CTestDorun> object(new test::CTestDorun());
  CPointer<CMorphControl> foreign(new CMorphControl());
  ASSERT_EQ(object->AddControl(foreign.Get()), kOk);
  // Cleared first so the check below shows the refused SetWeightKey did not mark the controller
  // modified.
  foreign->SetModified(false);
  EXPECT_EQ(foreign->SetWeightKey(0, 30.0f, 1.0f), kErrNotFound);
  EXPECT_EQ(foreign->Update(0), kErrNotFound);
  EXPECT_EQ(foreign->GetKeyCount(), 0u);
  EXPECT_FALSE(foreign->IsModified());

  // Inactive, or without keys: nothing changes.
  Morphed m(kPositions, kOffsets);
  // An inactive controller answers kDone without moving anything; the last check of this test
  // confirms m's positions kept their values.
  m.control->SetActive(false);
  EXPECT_EQ(m.control->Update(500), kDone);
  CPointer<CTriMesh> mesh(new CTriMesh());
  ASSERT_EQ(mesh->AllocateWorldXYZ(1), kOk);
  mesh->SetRecomputeNormals(false);
  CPointer<CMorphControl> keyless(new CMorphControl());
  ASSERT_EQ(mesh->AddControl(keyless.Get()), kOk);
  ASSERT_EQ(keyless->SetTargetCount(1), kOk);
  ASSERT_EQ(keyless->SetTarget(0, {1, 1, 1}), kOk);
  // With targets but no keys, Update still answers kOk but applies no weight: the position stays
  // at zero and the normals flag stays false.
  EXPECT_EQ(keyless->Update(500), kOk);
  EXPECT_EQ(mesh->GetWorldXYZ()[0], MorphControlVec(0, 0, 0));
  EXPECT_FALSE(mesh->GetRecomputeNormals());
  EXPECT_EQ(WorldXYZ(*m.mesh), kPositions);
}

// A mesh under a turned and moved node, morphed halfway, brought to 500 ms
// by the scene update: the offsets apply before the move to world space and
// the world normals are rebuilt from the morphed positions.
TEST_F(MorphControlTest, MorphedMeshInAScene) {
  CPointer<CTriMeshData> data;
  ASSERT_EQ(CTriMeshData::Create(data), kOk);
  ASSERT_EQ(data->AllocateXYZ(3), kOk);
  std::copy(kPositions.begin(), kPositions.end(), data->GetXYZ().begin());
  ASSERT_EQ(data->AllocateNormal(1), kOk);
  ASSERT_EQ(data->SetTriangleQuantity(1), kOk);
  // A single triangle over vertices 0, 1 and 2, whose normals and bounds are computed from the
  // unmorphed positions.
  data->GetXYZTriIndex()[1] = 1;
  data->GetXYZTriIndex()[2] = 2;
  ASSERT_EQ(data->ComputeVertexNormals(), kOk);
  ASSERT_EQ(data->BuildVertexTriIndex(), kOk);
  data->UpdateBoundingBox();

  CPointer<CNode> root(new CNode());
  CRtsTransform turnAndMove;
  turnAndMove.Rotate = CQuaternion::FromAxisAngle({0, 0, 1}, kMorphControlHalfPi);
  turnAndMove.Translate = {10, 0, 0};
  CPointer<CKeyframeControl> rootKeys(new CKeyframeControl());
  // The root turns a quarter about z and moves 10 along x; the mesh's own key below is the
  // identity, so the whole world transform comes from the root.
  ASSERT_EQ(rootKeys->AddRtsKey(0, 30.0f, turnAndMove), kOk);
  ASSERT_EQ(root->AddControl(rootKeys.Get()), kOk);
  CPointer<CTriMesh> mesh(new CTriMesh());
  ASSERT_EQ(mesh->SetSingleLod(data.Get()), kOk);
  CPointer<CKeyframeControl> meshKeys(new CKeyframeControl());
  ASSERT_EQ(meshKeys->AddRtsKey(0, 30.0f, kIdentityTransform), kOk);
  ASSERT_EQ(mesh->AddControl(meshKeys.Get()), kOk);
  CPointer<CMorphControl> morph(new CMorphControl());
  ASSERT_EQ(mesh->AddControl(morph.Get()), kOk);
  ASSERT_EQ(morph->SetTargetCount(3), kOk);
  // Only vertex 1 has a nonzero offset, so only it leaves the plane z = 0.
  ASSERT_EQ(morph->SetTarget(1, {0, 0, 2}), kOk);
  ASSERT_EQ(morph->SetWeightKey(0, 30.0f, 0.0f), kOk);
  ASSERT_EQ(morph->SetWeightKey(1000, 30.0f, 1.0f), kOk);
  ASSERT_EQ(root->AddChild(mesh.Get()), kOk);

  // At 500 ms the weight is 0.5: vertex 1 is (1, 0, 0) + (0, 0, 2) * 0.5 = (1, 0, 1) locally, then
  // turned to (0, 1, 1) and moved to (10, 1, 1).
  ASSERT_EQ(root->UpdateScene(500, 0, 0.0f, true, nullptr, false), kOk);
  const std::vector<MorphControlVec> world = WorldXYZ(*mesh);
  ASSERT_EQ(world.size(), 3u);
  MorphControlExpectNear(world[0], {10, 0, 0});
  MorphControlExpectNear(world[1], {10, 1, 1});  // (1, 0, 1) turned and moved
  // Vertex 2, (0, 1, 0), turns to (-1, 0, 0) and moves to (9, 0, 0).
  MorphControlExpectNear(world[2], {9, 0, 0});
  // The edges from world vertex 0 are (0, 1, 1) and (-1, 0, 0); their cross product (0, -1, 1),
  // normalised, is (0, -h, h), so the normal comes from morphed positions, not from the flat
  // triangle.
  const f32 h = std::sqrt(0.5f);
  ASSERT_EQ(mesh->GetWorldNormal().GetCount(), 1u);
  MorphControlExpectNear(mesh->GetWorldNormal()[0], {0, -h, h});
}

// --- targets and keys --------------------------------------------------------------------------

TEST_F(MorphControlTest, SetTargetCountZeroFillsOrLeavesNoTargets) {
  CMorphControl control;
  ASSERT_EQ(control.SetTargetCount(3), kOk);
  EXPECT_EQ(control.GetTargets(), std::vector<MorphControlVec>(3));
  ASSERT_EQ(control.SetTarget(2, {1, 2, 3}), kOk);
  control.SetModified(false);
  // Index 3 is one past a count of 3; the refusal leaves the modified flag clear.
  EXPECT_EQ(control.SetTarget(3, {1, 1, 1}), kErrOutOfRange);
  EXPECT_FALSE(control.IsModified());
  // More offsets than 32 bits of bytes can hold: refused, and the count
  // follows the storage.
  EXPECT_EQ(control.SetTargetCount(0x20000000u), kErrOutOfMemory);
  EXPECT_EQ(control.GetTargetCount(), 0u);
  EXPECT_EQ(control.GetSaveSize(), control.CDataControl::GetSaveSize() + 20);
  // Growing again after the refusal starts from no targets, so both new entries are zero.
  ASSERT_EQ(control.SetTargetCount(2), kOk);
  EXPECT_EQ(control.GetTargets(), std::vector<MorphControlVec>(2));
}

// Keys set in time order are appended: both arrays grow geometrically, so
// 1,000 keys move their storage a handful of times, not once a key.
TEST_F(MorphControlTest, KeysSetInTimeOrderAppendWithoutCopyingBothArrays) {
  // Morphed already holds keys at 0 and 1000, so the 1000 new keys at 2000 to 2999 all land after
  // the last one and are appended.
  Morphed m({{0, 0, 0}}, {{1, 0, 0}});
  int moves[2] = {0, 0};
  const void* last[2] = {nullptr, nullptr};
  for (i32 k = 2000; k < 3000; ++k) {
    ASSERT_EQ(m.control->SetWeightKey(k, 1000.0f, static_cast<f32>(k)), kOk);
    const void* now[2] = {m.control->GetWeightData().data(), m.control->GetWeightTime().data()};
    for (int i = 0; i < 2; ++i) {
      if (now[i] != last[i]) ++moves[i];
      last[i] = now[i];
    }
  }
  // Growth by doubling reaches 1002 entries in about ten moves; 12 allows for a small starting
  // capacity, while a copy per key would give about 1000.
  for (int i = 0; i < 2; ++i) EXPECT_LE(moves[i], 12) << i;
  ASSERT_EQ(m.control->GetWeightTime().size(), 1002u);
  // Two initial keys plus 1000 appended put the key at 2999 ms at index 1001, with its value kept
  // alongside in WeightData.
  EXPECT_EQ(m.control->GetWeightTime()[1001], 2999);
  EXPECT_EQ(m.control->GetWeightData()[1001], 2999.0f);
}

TEST_F(MorphControlTest, SetWeightKeySnapsToFramesAndOverwrites) {
  Morphed m({}, {});
  // At 30 frames per second 1010 ms is frame 30.3, snapped to frame 30, 1000 ms, so it overwrites
  // the key at 1000 instead of adding one.
  ASSERT_EQ(m.control->SetWeightKey(1010, 30.0f, 0.5f), kOk);
  // 990 ms is frame 29.7, also snapped to frame 30; the later value 0.75 replaces 0.5.
  ASSERT_EQ(m.control->SetWeightKey(990, 30.0f, 0.75f), kOk);  // the same frame
  EXPECT_EQ(m.control->GetWeightTime(), (std::vector<i32>{0, 1000}));
  EXPECT_EQ(m.control->GetWeightData(), (std::vector<f32>{0.0f, 0.75f}));
  m.control->SetFrequency(2.0f);
  // With frequency 2 the time is scaled before storing, so 250 ms is kept as 500 and inserted
  // between the two keys.
  ASSERT_EQ(m.control->SetWeightKey(250, 1000.0f, 0.25f), kOk);
  EXPECT_EQ(m.control->GetWeightTime(), (std::vector<i32>{0, 500, 1000}));
  EXPECT_EQ(m.control->GetWeightData(), (std::vector<f32>{0.0f, 0.25f, 0.75f}));
  EXPECT_TRUE(m.control->IsModified());
}

// --- copies --------------------------------------------------------------------------------------

TEST_F(MorphControlTest, CopiesAndTheirTargets) {
  Morphed m(kPositions, kOffsets);
  m.control->SetFrequency(1.5f);
  // 700 ms at frequency 1.5 is 1050 ms, past the first key, so the cached key index moves off 0.
  ASSERT_EQ(m.control->Update(700), kOk);
  ASSERT_NE(m.control->GetLastIndex(), 0u);

  // The copy constructor takes the keys but neither the targets nor the cached index.
  CMorphControl copied(*m.control);
  EXPECT_EQ(copied.GetTargetCount(), 0u);
  EXPECT_EQ(copied.GetLastIndex(), 0u);
  EXPECT_EQ(copied.GetWeightData(), m.control->GetWeightData());
  EXPECT_EQ(copied.GetWeightTime(), m.control->GetWeightTime());

  CPointer<CBase> instance;
  // CreateInstance, unlike the copy constructor, carries the targets over.
  ASSERT_EQ(m.control->CreateInstance(instance), kOk);
  auto* made = DynamicCast<CMorphControl>(instance.Get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetTargets(), kOffsets);

  CPointer<CMorphControl> target(new CMorphControl());
  DisplacedList displaced;
  // CopyTo copies the targets and the cached index as well, so the dumped members match exactly.
  ASSERT_EQ(m.control->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetTargets(), kOffsets);
  EXPECT_EQ(target->GetLastIndex(), m.control->GetLastIndex());
  EXPECT_EQ(test::Members(target.Get()), test::Members(m.control.Get()));

  CPointer<CUvwMapControl> other(new CUvwMapControl());
  const std::string before = test::Members(other.Get());
  // A controller of another class and a null target are both refused with kErrNotFound; the dump
  // shows the other class was left as it was.
  EXPECT_EQ(m.control->CopyTo(other.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(m.control->CopyTo(nullptr, displaced, 0), kErrNotFound);
  EXPECT_EQ(test::Members(other.Get()), before);
}

// --- records ---------------------------------------------------------------------------------------

TEST_F(MorphControlTest, RecordLayoutAndSizes) {
  Morphed m({{0, 0, 0}, {0, 0, 0}}, {{1, 2, 3}, {4, 5, 6}});
  CMemoryIo device;
  CStream stream;
  stream.SetDevice(&device);
  ASSERT_EQ(m.control->Save(stream, 0), kOk);
  const Bytes saved = device.GetData();
  EXPECT_EQ(saved.size(), m.control->GetSaveSize());
  // 20 fixed bytes plus 4 bytes for each of the 2 weights, 2 times and 6 target floats, 60 bytes
  // in all past the base record.
  EXPECT_EQ(m.control->GetSaveSize(), m.control->CDataControl::GetSaveSize() + 20 + 4 * (2 + 2 + 6));
  ByteWriter tail;
  // The tail is the version pair 2.2, the target count and its floats, then the weights and the
  // times; the times are written as i32 in this form.
  tail.Pair(2, 2).U32(2).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6);
  tail.U32(2).F32(0.0f).F32(1.0f).U32(2).I32(0).I32(1000);
  ASSERT_GE(saved.size(), tail.Size());
  EXPECT_EQ(Bytes(saved.end() - static_cast<std::ptrdiff_t>(tail.Size()), saved.end()), tail.Data());
  // Memory grows by the same 40 bytes of values plus 64 on top of the base controller.
  EXPECT_EQ(m.control->GetMemorySize(), m.control->CDataControl::GetMemorySize() + 4 * (2 + 2 + 6) + 64);

  const std::string text = test::Members(m.control.Get());
  for (const char* name : {"CMorphControl Member", "LastIndex", "WeightTime", "WeightData"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  // The morph controller's own members are listed before those of the CControl part.
  EXPECT_LT(text.find("CMorphControl Member"), text.find("CControl Member"));
}

TEST_F(MorphControlTest, RoundTripsThroughAFile) {
  Morphed m(kPositions, kOffsets);
  // The added key at 400 ms, with value 0.3, is one that Morphed does not supply, so the round
  // trip carries more than the defaults.
  ASSERT_EQ(m.control->SetWeightKey(400, 1000.0f, 0.3f), kOk);
  m.control->SetName(u"smile");
  m.mesh->SetName(u"face");

  const Bytes first = test::SaveRoots({m.mesh.Get()});
  // Ids from a different start for the load; RenumberIds below makes the two saves comparable
  // despite that.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  auto* mesh = DynamicCast<CTriMesh>(stream.GetRootObject(0));
  ASSERT_NE(mesh, nullptr);
  auto* control = DynamicCast<CMorphControl>(mesh->GetFirstControl());
  ASSERT_NE(control, nullptr);
  // The loaded controller is bound to the loaded mesh, not to the mesh that was saved.
  EXPECT_EQ(control->GetObject(), mesh);
  EXPECT_EQ(control->GetTargets(), kOffsets);
  EXPECT_EQ(test::Members(control), test::Members(m.control.Get()));
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));

  // Checked on every prefix of the saved file.
  test::ExpectPrefixesFailBetweenRecords(first);
}

// --- byte images of older records -------------------------------------------------------------------

struct MorphPart {
  // The defaults describe the current 2.2 form.
  u32 major = 2;
  u32 minor = 2;
  std::vector<MorphControlVec> targets;
  std::vector<f32> weights;
  // Compared as f32 so fractional times such as 100.9 can be written into the older forms.
  std::vector<f32> times;  // written as i32 from 2.02
  // The 2.00 controller part carries a start time; in the tests below, times in that form come out
  // reduced by it.
  bool oldControl = false;  // a 2.00 controller part, holding the start time
  f32 startTime = 0.0f;
};

// A CMorphControl record (a root, id 0x20).
Bytes MorphFile(const MorphPart& part) {
  // The morph record is built as a base part with id 0x20, a Dorun part, a controller part, a
  // Pair(2, 0) part, then the morph part with its own version.
  ByteWriter body;
  test::BasePart(body, 0x20);
  test::DorunPart(body, 0);
  if (part.oldControl) {
    body.Pair(2, 0).U32(0).F32(part.startTime).F32(0.0f).U32(0).F32(1.0f).U8(1).U32(0).U32(0);
  } else {
    test::ControlPart(body, test::ControlFields{});
  }
  body.Pair(2, 0).Pair(part.major, part.minor).U32(static_cast<u32>(part.targets.size()));
  for (const MorphControlVec& v : part.targets) body.F32(v.x).F32(v.y).F32(v.z);
  body.U32(static_cast<u32>(part.weights.size()));
  for (f32 w : part.weights) body.F32(w);
  body.U32(static_cast<u32>(part.times.size()));
  for (f32 t : part.times) {
    // Versions are compared as major * 100 + minor, so 2.2 is 202; from 202 on times are written
    // as truncated i32, 100.9 becoming 100.
    if (part.major * 100 + part.minor >= 202) {
      body.I32(static_cast<i32>(t));
    } else {
      body.F32(t);
    }
  }
  return test::SceneImage().Record("CMorphControl", body, true).Data();
}

// Two keys at 100.9 and 500 with one target; an old controller part from
// 2.00 down.
MorphPart MorphControlTwoKeys(u32 major, u32 minor, f32 startTime = 0.0f) {
  MorphPart part;
  part.major = major;
  part.minor = minor;
  part.targets = {{1, 2, 3}};
  part.weights = {0.25f, 1.0f};
  part.times = {100.9f, 500.0f};
  // Only 1.0 and 2.0 get the old controller part; the start time is ignored in every other form.
  part.oldControl = major * 100 + minor <= 200;
  part.startTime = startTime;
  return part;
}

TEST_F(MorphControlTest, EveryOlderFormLoads) {
  struct Case {
    MorphPart part;
    std::vector<i32> times;
  };
  const Case cases[] = {
      {MorphControlTwoKeys(1, 0, 40.0f), {60, 460}},  // relative times, f32
      {MorphControlTwoKeys(2, 0, 40.0f), {60, 460}},
      {MorphControlTwoKeys(2, 1), {100, 500}},  // absolute times, f32
      {MorphControlTwoKeys(2, 2), {100, 500}},  // i32 times
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.part.major << "." << c.part.minor);
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(MorphFile(c.part), stream, device), kOk);
    auto* control = DynamicCast<CMorphControl>(stream.GetRootObject(0));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetWeightTime(), c.times);
    EXPECT_EQ(control->GetWeightData(), c.part.weights);
    EXPECT_EQ(control->GetTargets(), c.part.targets);
    // A loaded controller reports a weight of 1 in every one of these forms.
    EXPECT_EQ(control->GetWeight(), 1.0f);
  }
}

TEST_F(MorphControlTest, MalformedRecordsAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  // One weight against two times; the mismatch is refused with kErrNotFound, as is the opposite
  // case below.
  MorphPart fewerWeights = MorphControlTwoKeys(2, 2);
  fewerWeights.weights.pop_back();
  MorphPart fewerTimes = MorphControlTwoKeys(2, 1);
  fewerTimes.times.pop_back();
  ByteWriter huge;
  test::BasePart(huge, 0x20);
  test::DorunPart(huge, 0);
  test::ControlPart(huge, test::ControlFields{});
  // A target count of 0x20000000 with no data after it is refused with kErrStream.
  huge.Pair(2, 0).Pair(2, 2).U32(0x20000000u);
  const Case cases[] = {
      {"fewer weights than times", MorphFile(fewerWeights), kErrNotFound},
      {"fewer times than weights", MorphFile(fewerTimes), kErrNotFound},
      {"newer part", MorphFile(MorphControlTwoKeys(2, 3)), kErrNewerVersion},
      {"target count beyond the data", test::SceneImage().Record("CMorphControl", huge, true).Data(), kErrStream},
  };
  for (const Case& c : cases) {
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(c.bytes, stream, device), c.expected) << c.name;
  }
}

TEST_F(MorphControlTest, EveryPrefixOfEachFormFailsCleanly) {
  for (u32 minor : {0u, 1u, 2u}) {
    // The three 2.x forms; the start time of 40 only appears in the file for 2.0, the one with the
    // old controller part.
    const Bytes bytes = MorphFile(MorphControlTwoKeys(2, minor, 40.0f));
    test::ExpectPrefixesFailBetweenRecords(bytes);
  }
}

}  // namespace
}  // namespace KT
