// Particle nodes: sizing the slot arrays, resetting them, the per-frame
// update and bound, copies, and the record of every stored version.
#include "scene/particles.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/stream_test_support.h"
#include "scene/geometry_data.h"
#include "scene/node.h"
#include "scene/scene_test_classes.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using ParticlesVec = CVector3<float>;

// Tests for the particle node. Each test first registers the scene test classes and the particle
// and vertex-data classes, then resets the test ids. Most tests build a node through Node and
// ParticlesLevel, size it with SetMaxQuantity, and mark every slot with 1 through FillSlots, so
// later checks can tell kept values (1) from cleared ones (0). Sizes gives a fixed list of the
// twelve array lengths, so one vector comparison covers every slot array. The later tests build
// byte images with ParticlesBody, EmptyLevelBody and ParticlesFile, load them, and check stored
// versions, refusals, link order and the load budget.
class ParticlesTest : public ::testing::Test {
 protected:
  // Runs before every test, so each test starts from a registered factory and id setting 0; some
  // tests switch to setting 1 or 2 before saving loaded data.
  void SetUp() override {
    test::RegisterSceneTestClasses();
    CClassFactory::Register("CParticles", &CreateObject<CParticles>);
    CClassFactory::Register("CGeometryData", &CreateObject<CGeometryData>);
    test::UseTestIds(0);
  }
};

// A positions value of 0 allocates no position array. Otherwise position 0 is set to (1,2,3), so
// the later check that level 0 holds only zeroed vertices shows that SetMaxQuantity rewrote it.
CPointer<CGeometryData> ParticlesLevel(u32 positions = 1) {
  CPointer<CGeometryData> data;
  EXPECT_EQ(CGeometryData::Create(data), kOk);
  data->SetName(u"slots");
  if (positions != 0) {
    EXPECT_EQ(data->AllocateXYZ(positions), kOk);
    data->GetXYZ()[0] = {1, 2, 3};
  }
  return data;
}

// Each call makes a new node named "sparks". A levels value of 1 gives one level and 2 gives two
// levels of 2 and 1 positions. Any other value, such as 0, leaves the node with no level.
CPointer<CParticles> Node(u32 levels = 1) {
  CPointer<CParticles> node;
  EXPECT_EQ(CParticles::Create(node), kOk);
  node->SetName(u"sparks");
  if (levels == 1) {
    EXPECT_EQ(node->SetSingleLod(ParticlesLevel().Get()), kOk);
  } else if (levels == 2) {
    EXPECT_EQ(node->SetLods({ParticlesLevel(2), ParticlesLevel(1)}), kOk);
  }
  return node;
}

// Every slot array's size, in a fixed order.
std::vector<std::size_t> Sizes(CParticles& p) {
  // Twelve entries: ten slot arrays, the world positions, and level 0's vertex count. A node with
  // no level reports 0 for that last entry.
  return {p.GetColor().GetCount(),      p.GetSize().size(),          p.GetLife().size(),
          p.GetRemainingLife().size(),  p.GetAngle().size(),         p.GetBaseVelocity().size(),
          p.GetVelocity().size(),       p.GetSpin().size(),          p.GetJitterTimer().size(),
          p.GetFallSpeed().size(),      p.GetWorldXYZ().GetCount(),  p.GetLodVertexCount(0)};
}

// Writes 1 into every slot of every array.
void FillSlots(CParticles& p) {
  // Values of 1 differ from the zero a reset or a newly grown slot gets.
  for (CColor& c : p.GetColor()) c = {1, 1, 1, 1};
  for (std::vector<ParticlesVec>* v : {&p.GetSize(), &p.GetBaseVelocity(), &p.GetVelocity()}) {
    for (ParticlesVec& e : *v) e = {1, 1, 1};
  }
  for (std::vector<f32>* v :
       {&p.GetLife(), &p.GetRemainingLife(), &p.GetAngle(), &p.GetSpin(), &p.GetJitterTimer(), &p.GetFallSpeed()}) {
    for (f32& e : *v) e = 1;
  }
  for (ParticlesVec& e : p.GetWorldXYZ()) e = {1, 1, 1};
}

TEST_F(ParticlesTest, DefaultsAndClassRecord) {
  CPointer<CParticles> node;
  ASSERT_EQ(CParticles::Create(node), kOk);
  EXPECT_STREQ(node->GetClassRecord().name, "CParticles");
  EXPECT_EQ(node->GetVersion(), 202u);
  EXPECT_EQ(node->GetMaxQuantity(), 0u);
  EXPECT_EQ(node->GetBlendMode(), CParticles::EAlphaBlend);
  EXPECT_EQ(node->GetFaceToMode(), CParticles::EFaceCam);
  EXPECT_EQ(node->GetSoftness(), 0u);
  EXPECT_FALSE(node->GetParticleFlag());
  EXPECT_EQ(node->GetOrigin(), ParticlesVec());
  // A fresh node has no level and capacity 0, so all twelve lengths are 0.
  EXPECT_EQ(Sizes(*node), std::vector<std::size_t>(12, 0));
  const std::string members = test::Members(node.Get());
  // The member dump shows each enum as its number followed by its name.
  for (const char* text : {"MaxQuantity = 0", "Softness = 0", "BlendMode = 0 EAlphaBlend", "FaceToMode = 0 EFaceCam"}) {
    EXPECT_NE(members.find(text), std::string::npos) << text;
  }
}

// A capacity is taken only with exactly one level, except capacity 0, which is also taken with no
// level. A refused call must leave the capacity, the counter and every length as they were.
TEST_F(ParticlesTest, SetMaxQuantitySizesEverySlotArrayOrRefusesWithoutChange) {
  struct Row {
    const char* what;
    u32 levels;
    u32 n;
    Result expected;
  };
  const Row rows[] = {
      {"one level", 1, 5, kOk},
      {"capacity 0 without a level", 0, 0, kOk},
      {"no level", 0, 5, kErrInvalidArg},
      {"two levels", 2, 5, kErrInvalidArg},
      {"above the limit", 1, CParticles::kMaxQuantityLimit + 1, kErrInvalidArg},
      {"all ones", 1, 0xFFFFFFFF, kErrInvalidArg},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CPointer<CParticles> node = Node(row.levels);
    // The counter is set to 3 so a refusal can be seen keeping it and a success seen clearing it
    // to 0.
    node->SetParticleCounter(3);
    const std::vector<std::size_t> before = Sizes(*node);
    EXPECT_EQ(node->SetMaxQuantity(row.n), row.expected);
    if (row.expected != kOk) {
      EXPECT_EQ(node->GetMaxQuantity(), 0u);
      EXPECT_EQ(node->GetParticleCounter(), 3u);
      EXPECT_EQ(Sizes(*node), before);
      continue;
    }
    EXPECT_EQ(node->GetMaxQuantity(), row.n);
    EXPECT_EQ(node->GetParticleCounter(), 0u);
    // The capacity-0 row has no level, so only the capacity and the counter are checked.
    if (row.n == 0) continue;
    EXPECT_EQ(Sizes(*node), std::vector<std::size_t>(12, row.n));
    // Level 0 holds one zeroed vertex per slot.
    for (const ParticlesVec& p : node->GetLod(0)->GetXYZ()) EXPECT_EQ(p, ParticlesVec());
  }
}

// Entry 1 of the vertex map names position 3, so any capacity below 4 would leave that entry
// pointing past the slots. Capacity 3 is refused without shrinking the 4 positions, and capacity 4
// is accepted.
TEST_F(ParticlesTest, LevelWhoseVertexMapNamesAPositionPastTheCapacityIsRefused) {
  CPointer<CParticles> node = Node();
  CGeometryData* level = node->GetLod(0);
  ASSERT_EQ(level->AllocateXYZ(4), kOk);
  ASSERT_EQ(level->AllocateVertexMaps(2), kOk);
  // Index 3 is the fourth position, so at least 4 slots are needed.
  level->GetVertexXYZMap()[1] = 3;
  EXPECT_EQ(node->SetMaxQuantity(3), kErrInvalidArg);
  EXPECT_EQ(level->GetXYZ().GetCount(), 4u);
  EXPECT_EQ(node->SetMaxQuantity(4), kOk);
  // Per-vertex material ids follow the position count.
  ASSERT_EQ(level->AllocateXYZMtlID(), kOk);
  EXPECT_EQ(node->SetMaxQuantity(6), kOk);
  // The material-id array grows from 4 to 6 along with the positions.
  EXPECT_EQ(level->GetXYZMtlID().GetCount(), 6u);
}

// Capacity 0 only zeroes the stored capacity. The four-slot arrays and their values stay. Growing
// to 6 keeps slot 3's size and angle, zero-fills new slot 5, and clears lives.
TEST_F(ParticlesTest, CapacityZeroKeepsTheArraysAndGrowingKeepsSizesAndAngles) {
  CPointer<CParticles> node = Node();
  ASSERT_EQ(node->SetMaxQuantity(4), kOk);
  FillSlots(*node);
  ASSERT_EQ(node->SetMaxQuantity(0), kOk);
  EXPECT_EQ(node->GetMaxQuantity(), 0u);
  EXPECT_EQ(Sizes(*node), std::vector<std::size_t>(12, 4));
  EXPECT_EQ(node->GetLife()[3], 1.0f);

  ASSERT_EQ(node->SetMaxQuantity(6), kOk);
  EXPECT_EQ(node->GetSize()[3], ParticlesVec(1, 1, 1));
  EXPECT_EQ(node->GetAngle()[3], 1.0f);
  EXPECT_EQ(node->GetSize()[5], ParticlesVec());
  EXPECT_EQ(node->GetLife()[3], 0.0f);  // reset
}

// After a reset, lives, timers, fall speed, spin and both velocities are 0. Size, angle, world
// position and colour keep the 1 that FillSlots wrote.
TEST_F(ParticlesTest, ResetClearsLivesAndMotionButKeepsSizesAnglesPositionsAndColours) {
  CPointer<CParticles> node = Node();
  ASSERT_EQ(node->SetMaxQuantity(3), kOk);
  FillSlots(*node);
  node->ResetParticles();
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(node->GetLife()[i], 0.0f);
    EXPECT_EQ(node->GetRemainingLife()[i], 0.0f);
    EXPECT_EQ(node->GetSpin()[i], 0.0f);
    EXPECT_EQ(node->GetJitterTimer()[i], 0.0f);
    EXPECT_EQ(node->GetFallSpeed()[i], 0.0f);
    EXPECT_EQ(node->GetBaseVelocity()[i], ParticlesVec());
    EXPECT_EQ(node->GetVelocity()[i], ParticlesVec());
    EXPECT_EQ(node->GetSize()[i], ParticlesVec(1, 1, 1));
    EXPECT_EQ(node->GetAngle()[i], 1.0f);
    EXPECT_EQ(node->GetWorldXYZ()[i], ParticlesVec(1, 1, 1));
    EXPECT_EQ(node->GetColor()[i], CColor(1, 1, 1, 1));
  }
}

// Time 0 counts as the start of playback and resets slot 0's life to 0. Times 40 and -40 leave it
// at 1. In all three rows both world buffers are marked ready.
TEST_F(ParticlesTest, UpdateResetsAtTheStartOfPlaybackAndMarksTheWorldBuffersFinal) {
  struct Row {
    i32 time;
    f32 life;  // of slot 0 afterwards
  };
  for (const Row& row : {Row{0, 0.0f}, Row{40, 1.0f}, Row{-40, 1.0f}}) {
    SCOPED_TRACE(row.time);
    CPointer<CParticles> node = Node();
    ASSERT_EQ(node->SetMaxQuantity(2), kOk);
    FillSlots(*node);
    ASSERT_EQ(node->Update(row.time), kOk);
    EXPECT_EQ(node->GetLife()[0], row.life);
    EXPECT_TRUE(node->IsWorldXYZReady());
    EXPECT_TRUE(node->IsWorldNormalReady());
  }

  CPointer<CParticles> node = Node();
  // A data control set to fail with kErrInvalidArg: Update returns that error, and neither world
  // buffer is marked ready.
  CPointer<test::CLogControl> failing(new test::CLogControl(u"fails"));
  failing->isData = true;
  failing->dataResult = kErrInvalidArg;
  ASSERT_EQ(node->AddControl(failing.Get()), kOk);
  EXPECT_EQ(node->Update(40), kErrInvalidArg);
  EXPECT_FALSE(node->IsWorldXYZReady());
  EXPECT_FALSE(node->IsWorldNormalReady());

  std::vector<CDorun*> animated;
  // A fresh node with one level and no added controls reports exactly one animated entry.
  ASSERT_EQ(Node()->CollectAnimated(animated), kOk);
  EXPECT_EQ(animated.size(), 1u);
}

TEST_F(ParticlesTest, SceneUpdateResetsTheSlotsWhenPlaybackStartsAgain) {
  CPointer<CNode> root(new CNode());
  CPointer<CParticles> node = Node();
  ASSERT_EQ(root->AddChild(node.Get()), kOk);
  ASSERT_EQ(node->SetMaxQuantity(2), kOk);
  FillSlots(*node);
  // At time 40 the filled remaining life survives the scene pass. The second pass, at time 0, is
  // what clears it.
  ASSERT_EQ(root->UpdateScene(40, 0, 0.0f, true, nullptr, false), kOk);
  EXPECT_EQ(node->GetRemainingLife()[1], 1.0f);
  EXPECT_TRUE(node->IsWorldXYZReady());
  ASSERT_EQ(root->UpdateScene(0, 0, 0.0f, true, nullptr, false), kOk);
  EXPECT_EQ(node->GetRemainingLife()[1], 0.0f);
}

// The world bound's centre moves to the world translation, while its radius, minimum and maximum
// stay at the stored ±3 extent. The update reports kDone.
TEST_F(ParticlesTest, WorldBoundFollowsTheNodePositionAndKeepsItsExtent) {
  CPointer<CParticles> node = Node();
  CBound bound;
  bound.Radius = 3;
  bound.Min = {-3, -3, -3};
  bound.Max = {3, 3, 3};
  node->SetWorldBound(bound);
  CMatrix4 world;
  // The translation sits in the fourth row, m[3][0..2], which gives a centre of (1,2,3).
  world.m[3][0] = 1;
  world.m[3][1] = 2;
  world.m[3][2] = 3;
  node->SetWorld(CMatrix3(), CMatrix3(), world);
  EXPECT_EQ(node->UpdateWorldBound(), kDone);
  EXPECT_EQ(node->GetWorldBound().Center, ParticlesVec(1, 2, 3));
  EXPECT_EQ(node->GetWorldBound().Radius, 3.0f);
  EXPECT_EQ(node->GetWorldBound().Min, ParticlesVec(-3, -3, -3));
  EXPECT_EQ(node->GetWorldBound().Max, ParticlesVec(3, 3, 3));
}

// The copy always sets capacity 4 and the four settings on the target. With a target already at 4,
// its colour buffer and filled lives are kept. A target at 2 gets new arrays, with slot 0's life
// cleared.
TEST_F(ParticlesTest, CopyToCarriesSettingsAndResizesOnlyATargetOfAnotherCapacity) {
  CPointer<CParticles> source = Node();
  ASSERT_EQ(source->SetMaxQuantity(4), kOk);
  source->SetBlendMode(CParticles::EAdditive);
  source->SetFaceToMode(CParticles::EHorizontal);
  source->SetSoftness(7);
  source->SetParticleFlag(true);

  struct Row {
    const char* what;
    u32 targetCapacity;
    bool keepsArrays;
  };
  for (const Row& row : {Row{"same capacity", 4, true}, Row{"other capacity", 2, false}}) {
    SCOPED_TRACE(row.what);
    CPointer<CParticles> target = Node();
    ASSERT_EQ(target->SetMaxQuantity(row.targetCapacity), kOk);
    FillSlots(*target);
    // The buffer address is recorded to tell whether the copy reallocated the arrays.
    const CColor* colours = target->GetColor().GetData();
    DisplacedList displaced;
    ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
    EXPECT_EQ(target->GetBlendMode(), CParticles::EAdditive);
    EXPECT_EQ(target->GetFaceToMode(), CParticles::EHorizontal);
    EXPECT_EQ(target->GetSoftness(), 7u);
    EXPECT_TRUE(target->GetParticleFlag());
    EXPECT_EQ(target->GetMaxQuantity(), 4u);
    EXPECT_EQ(target->GetColor().GetCount(), 4u);
    EXPECT_EQ(target->GetColor().GetData() == colours, row.keepsArrays);
    EXPECT_EQ(target->GetLife()[0], row.keepsArrays ? 1.0f : 0.0f);
  }

  // A plain geometry node is not a particle node: the copy returns kErrNotFound and leaves its
  // members unchanged.
  CPointer<CGeometry> geometry(new CGeometry());
  const std::string before = test::Members(geometry.Get());
  DisplacedList displaced;
  EXPECT_EQ(source->CopyTo(geometry.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(test::Members(geometry.Get()), before);
  EXPECT_EQ(source->CopyTo(nullptr, displaced, 0), kErrInvalidArg);
  // A target with two levels takes the source's single level first, so it
  // can take the capacity too.
  CPointer<CParticles> twoLevels = Node(2);
  ASSERT_EQ(source->CopyTo(twoLevels.Get(), displaced, 0), kOk);
  EXPECT_EQ(Sizes(*twoLevels), std::vector<std::size_t>(12, 4));
}

// An instance takes softness and origin but starts at capacity 0 with empty arrays. A clone takes
// capacity 3, has its twelve arrays sized to 3, has a level distinct from the source's, and has
// matching member text.
TEST_F(ParticlesTest, CloneIsSizedAndAnInstanceStartsEmpty) {
  CPointer<CParticles> node = Node();
  ASSERT_EQ(node->SetMaxQuantity(3), kOk);
  node->SetSoftness(2);
  node->SetOrigin({4, 5, 6});

  CPointer<CBase> instance;
  ASSERT_EQ(node->CreateInstance(instance), kOk);
  auto* empty = DynamicCast<CParticles>(instance.Get());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetMaxQuantity(), 0u);
  EXPECT_TRUE(empty->GetColor().IsEmpty());
  EXPECT_EQ(empty->GetSoftness(), 2u);
  EXPECT_EQ(empty->GetOrigin(), ParticlesVec(4, 5, 6));

  CloneMap cloneMap;
  CPointer<CBase> out;
  ASSERT_EQ(node->Clone(out, cloneMap, 0), kOk);
  auto* clone = DynamicCast<CParticles>(out.Get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetMaxQuantity(), 3u);
  EXPECT_EQ(Sizes(*clone), std::vector<std::size_t>(12, 3));
  EXPECT_NE(clone->GetLod(0), node->GetLod(0));
  EXPECT_EQ(test::Members(clone), test::Members(node.Get()));
}

// Saves a root with one particle child, loads it, and saves the loaded scene again. The first
// image must be used up exactly, with its length equal to kFirstRecordAt plus the loaded record
// bytes. The loaded node must have its arrays rebuilt at 8 slots.
TEST_F(ParticlesTest, SaveLoadSaveRebuildsTheArraysForTheStoredCapacity) {
  CPointer<CNode> root(new CNode());
  CPointer<CParticles> node = Node();
  ASSERT_EQ(node->SetMaxQuantity(8), kOk);
  node->SetBlendMode(CParticles::ESubtractive);
  node->SetFaceToMode(CParticles::EVertical);
  node->SetSoftness(11);
  ASSERT_EQ(root->AddChild(node.Get()), kOk);
  const Bytes first = test::SaveRoots({root.Get()});
  ASSERT_FALSE(first.empty());

  // Loading under id setting 1 may give other ids. Both images pass through RenumberIds before the
  // comparison, so only their structure is compared.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  EXPECT_EQ(first.size(), test::kFirstRecordAt + test::LoadedRecordBytes(stream));
  auto* loadedRoot = DynamicCast<CNode>(stream.GetRootObject(0));
  ASSERT_NE(loadedRoot, nullptr);
  auto* loaded = DynamicCast<CParticles>(loadedRoot->GetChild(0).Get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(test::Members(loaded), test::Members(node.Get()));
  EXPECT_EQ(Sizes(*loaded), std::vector<std::size_t>(12, 8));
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
}

// --- byte images --------------------------------------------------------------------------------------------

// A particle record of `version` whose geometry part names `levels`:
// MaxQuantity `capacity`, BlendMode 1, FaceToMode 2 from 2.01, Softness 9
// from 2.02.
ByteWriter ParticlesBody(u32 version, u32 capacity, const std::vector<u64>& levels = {0x20}, u64 id = 0x10) {
  // Record layout in order: head, spatial part, a (2,4) pair, a zero word, then the level count
  // and one id per level. The version is written as a pair, so 202 gives (2,2) and 201 gives
  // (2,1). After it come capacity, blend mode 1 (EAdditive), face mode 2 from 201, and softness 9
  // from 202.
  ByteWriter w;
  test::ObjectHead(w, id, u"sparks");
  test::SpatialPart206(w).Pair(2, 4).U64(0).U32(static_cast<u32>(levels.size()));
  // The head above was already written with the parameter id; this loop variable only carries each
  // level id.
  for (u64 id : levels) w.U64(id);
  w.U8(0).U8(0).U32(0);
  w.Pair(version / 100, version % 100).U32(capacity).U32(1);
  if (version >= 201) w.U32(2);
  if (version >= 202) w.U32(9);
  return w;
}

// Vertex data without any vertices.
ByteWriter EmptyLevelBody(u64 id) {
  // Compared with the 600-position level in the budget test, the first of the ten zero words is
  // the position count, so this level stores no positions.
  ByteWriter w;
  test::ObjectHead(w, id, u"slots").Pair(1, 0);
  for (int i = 0; i < 10; ++i) w.U32(0);
  return w;
}

// The level record uses id 0x20, the one ParticlesBody lists by default. Leaving it out keeps that
// id listed but unresolved.
Bytes ParticlesFile(const ByteWriter& body, bool withLevel = true) {
  test::SceneFile file;
  file.Record("CParticles", body, true);
  if (withLevel) file.Record("CGeometryData", EmptyLevelBody(0x20));
  return file.Data();
}

// Fields missing from older versions keep their defaults: version 200 gives face mode 0 and
// softness 0, and 201 gives softness 0. In every version the 16 slots are sized once the level
// links. A save under id setting 2 must reload with matching members.
TEST_F(ParticlesTest, EveryStoredVersionLoadsAndIsSizedByLink) {
  struct Row {
    u32 version;
    u32 faceToMode;
    u32 softness;
  };
  for (const Row& row : {Row{200, 0, 0}, Row{201, 2, 0}, Row{202, 2, 9}}) {
    SCOPED_TRACE(row.version);
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(ParticlesFile(ParticlesBody(row.version, 16)), stream, device), kOk);
    auto* node = DynamicCast<CParticles>(stream.GetRootObject(0));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetMaxQuantity(), 16u);
    EXPECT_EQ(node->GetBlendMode(), CParticles::EAdditive);
    EXPECT_EQ(node->GetFaceToMode(), row.faceToMode);
    EXPECT_EQ(node->GetSoftness(), row.softness);
    EXPECT_EQ(Sizes(*node), std::vector<std::size_t>(12, 16));
    test::UseTestIds(2);
    const Bytes again = test::SaveLoaded(stream);
    CStream reloaded;
    CMemoryIo device2;
    ASSERT_EQ(test::LoadScene(again, reloaded, device2), kOk);
    EXPECT_EQ(test::Members(reloaded.GetRootObject(0)), test::Members(node));
  }
}

TEST_F(ParticlesTest, CapacityTheNodeCannotTakeFailsTheLoad) {
  struct Row {
    const char* what;
    Bytes file;
    Result expected;
  };
  // The first row lists no level at all. The second lists level 0x20 but omits its record.
  // Capacity 0 with no level loads, as it does for SetMaxQuantity. Version 203 is above the
  // class's 202.
  const Row rows[] = {
      {"capacity without a level", ParticlesFile(ParticlesBody(202, 4, {}), false), kErrInvalidArg},
      {"capacity whose level did not resolve", ParticlesFile(ParticlesBody(202, 4), false), kErrInvalidArg},
      {"capacity above the limit", ParticlesFile(ParticlesBody(202, 0x7FFFFFFF)), kErrInvalidArg},
      // 4096 slots are 49,152 bytes of positions; the file holds a few hundred.
      {"capacity the file cannot back", ParticlesFile(ParticlesBody(202, 4096)), kErrStream},
      {"capacity 0 without a level", ParticlesFile(ParticlesBody(202, 0, {}), false), kOk},
      {"newer than the class", ParticlesFile(ParticlesBody(203, 4)), kErrNewerVersion},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(row.file, stream, device), row.expected);
  }
}

// Two particle nodes P1 and P2 listing one level L, then a loop of two
// nodes X and Y, in that order in the file; the ids (of P1, P2, L, X and
// Y) decide which links first. The loop is the file's refusal in every
// numbering, ahead of P1's own fault (a capacity above the limit): once a
// loop is noted the records linked after it only record their claims, so
// a fault of theirs is met in some numberings only.
TEST_F(ParticlesTest, ALoopOutranksANodesCapacityInEveryNumbering) {
  struct Row {
    const char* what;
    u32 capacity;
    Result expected;
    const char* line;
  };
  const Row rows[] = {
      {"capacity above the limit", 0x7FFFFFFF, kErrNotFound, "CNode \"X\" would hold itself through CNode \"Y\""},
      {"capacity the level takes", 4, kErrNotFound, "CNode \"X\" would hold itself through CNode \"Y\""},
  };
  // Builds a CNode record whose node part lists one child, so X listing Y and Y listing X form the
  // loop.
  const auto node = [](u64 id, u64 child, const std::u16string& name) {
    ByteWriter w;
    test::ObjectHead(w, id, name);
    test::SpatialPart206(w);
    test::NodePart203(w, {child});
    return w;
  };
  using Ids = std::array<u64, 5>;
  for (const Row& row : rows) {
    // Each array gives the ids of P1, P2, L, X and Y in that order. Reordering them changes which
    // records link first, but never the reported refusal.
    for (const Ids& id : {Ids{1, 2, 3, 4, 5}, Ids{5, 4, 3, 2, 1}, Ids{5, 4, 3, 1, 2}, Ids{4, 5, 1, 2, 3}}) {
      SCOPED_TRACE(::testing::Message() << row.what << ", ids " << id[0] << id[1] << id[2] << id[3] << id[4]);
      test::SceneFile file;
      file.Record("CParticles", ParticlesBody(202, row.capacity, {id[2]}, id[0]), true);
      file.Record("CParticles", ParticlesBody(202, 4, {id[2]}, id[1]), true);
      file.Record("CGeometryData", EmptyLevelBody(id[2]));
      file.Record("CNode", node(id[3], id[4], u"X"), true);
      file.Record("CNode", node(id[4], id[3], u"Y"));
      CStream stream;
      CMemoryIo device;
      EXPECT_EQ(test::LoadScene(file.Data(), stream, device), row.expected);
      // In both rows and every numbering the refusal text names the loop, not P1's capacity.
      EXPECT_EQ(stream.DescribeLoadRefusal(), row.line);
    }
  }
}

// Every slot draws on the load's budget a quarter of what its stored
// 12-byte position brings (192 units): one node whose level stores its 600
// positions loads, but 64 nodes sharing that level (about 15 KB), each
// claiming the 600 slots, ask for 7.4 million units of a budget of about
// 2 million, where each made its slot arrays of what the level backs once.
TEST_F(ParticlesTest, NodesSharingALevelPayForTheirSlots) {
  // Each node, with id 0x100 plus its index, claims 600 slots of level 0x20. For example, 600
  // slots times 192 units is 115,200 per node, and 64 nodes ask for 7,372,800. The level's 600
  // positions of three floats take 7,200 bytes.
  const auto file = [](u32 nodes) {
    test::SceneFile scene;
    for (u32 i = 0; i < nodes; ++i) scene.Record("CParticles", ParticlesBody(202, 600, {0x20}, 0x100 + i), true);
    ByteWriter level;
    test::ObjectHead(level, 0x20, u"slots").Pair(1, 0).U32(600);
    for (u32 k = 0; k < 600; ++k) level.F32(0).F32(0).F32(0);
    // The nine trailing zero words match EmptyLevelBody's ten words minus the position count.
    for (int i = 0; i < 9; ++i) level.U32(0);
    scene.Record("CGeometryData", level);
    return scene.Data();
  };
  CStream one;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(file(1), one, device), kOk);
  EXPECT_EQ(DynamicCast<CParticles>(one.GetRootObject(0))->GetMaxQuantity(), 600u);
  CStream many;
  // A single node fits the budget, while 64 sharing the one level go over it.
  EXPECT_EQ(test::LoadScene(file(64), many, device), kErrWorkBudget);
}

TEST_F(ParticlesTest, EveryPrefixOfTheRecordFails) {
  for (u32 version : {200u, 202u}) {
    SCOPED_TRACE(version);
    // Capacity 0 with no level makes the shortest complete file that still loads, once for each
    // version.
    const Bytes bytes = ParticlesFile(ParticlesBody(version, 0, {}), false);
    {
      CStream stream;
      CMemoryIo device;
      // The full image must load first, so each later failure can only come from truncation.
      ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    }
    // Prefixes are cut from the same kFirstRecordAt offset the round-trip test adds to the loaded
    // record bytes.
    test::ExpectEveryPrefixFails(bytes, test::kFirstRecordAt);
  }
}

}  // namespace
}  // namespace KT
