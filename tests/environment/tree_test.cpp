// KT::CTree: the size rule, the stored forms, the two-phase save, copies
// and clones.
#include "environment/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/tree_gallery.h"
#include "tree_test_support.h"
#include "treeruntime/bezier_spline.h"
#include "treeruntime/tree_engine.h"
#include "treeruntime/tree_memory.h"
#include "treeruntime/tree_rt.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;
using TreeVec3 = CVector3<float>;

class TreeObjectTest : public test::TreeTest {};

// The box a tree's corners span: (min, max) = corners 0 and 6.
std::pair<TreeVec3, TreeVec3> CornerBox(const CTree& tree) {
  const std::vector<TreeVec3>& c = tree.GetCorners();
  if (c.size() != 8) return {};
  return {c[0], c[6]};
}

// Every float of the computed branch geometry (coordinates, in vertex
// order) and every strip index of every level.
struct BranchImage {
  std::vector<f32> coords;
  std::vector<i32> indices;
  bool operator==(const BranchImage&) const = default;
};

BranchImage ImageOf(trt::CTreeRT& model) {
  trt::CTreeRT::SGeometry geometry;
  model.GetGeometry(geometry, trt::CTreeRT::kBranchGeometry);
  const auto& part = geometry.m_sBranches;
  BranchImage image;
  image.coords.assign(part.m_pCoords, part.m_pCoords + 3 * part.m_nNumVertices);
  for (i32 l = 0; l < part.m_nNumLods; ++l) {
    for (i32 s = 0; s < part.m_pNumStrips[l]; ++s) {
      image.indices.insert(image.indices.end(), part.m_pStrips[l][s], part.m_pStrips[l][s] + part.m_pStripLengths[l][s]);
    }
  }
  return image;
}

TEST_F(TreeObjectTest, NewTreeHasTheDefaults) {
  CTree tree;
  EXPECT_NE(tree.GetModel(), nullptr);
  EXPECT_EQ(tree.Seed, 1u);
  EXPECT_EQ(tree.Size, -1.0f);
  EXPECT_EQ(tree.SizeVariance, -1.0f);
  EXPECT_TRUE(tree.GetCorners().empty());
  EXPECT_FALSE(tree.HasSubObjects());
  EXPECT_EQ(tree.GetReference(CTree::kReferenceCount), nullptr);
  EXPECT_EQ(tree.SetReference(CTree::kReferenceCount, &tree), kErrOutOfRange);
}

// Size and SizeVariance reach SetTreeSize only when both are 0.0 or more;
// the model refuses a size of 0.0 and keeps the size of its data (10).
TEST_F(TreeObjectTest, SizeRule) {
  const Bytes data = test::TrunkTreeData();
  struct Row {
    const char* what;
    f32 size, variance;
    bool called;
    f32 top;
  };
  const Row rows[] = {
      {"default", -1.0f, -1.0f, false, 10.0f},
      {"2.0 with 0.0", 2.0f, 0.0f, true, 2.0f},
      {"2.0 with -0.5", 2.0f, -0.5f, false, 10.0f},
      {"0.0 with 0.0", 0.0f, 0.0f, true, 10.0f},
      {"NaN size", std::nanf(""), 0.0f, false, 10.0f},
  };
  const std::string refusal = "SetTreeSize() is only valid for size values greater than 0.0";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    trt::CTreeRT::ResetRuntimeState();
    CTree tree;
    tree.Size = row.size;
    tree.SizeVariance = row.variance;
    ASSERT_EQ(tree.SetTreeData(data.data(), static_cast<u32>(data.size())), kOk);
    EXPECT_EQ(trt::CTreeRT::GetLastError().find(refusal) != std::string::npos, row.size == 0.0f);
    EXPECT_NEAR(CornerBox(tree).second.z, row.top, 1e-4f);
    if (row.called && row.size > 0.0f) {
      EXPECT_NEAR(CornerBox(tree).second.z, row.size, 1e-4f);
    }
  }
}

// After a compute, Corners hold the eight corners of the model's box, the
// minimum first and the maximum seventh; the runtime's options are set.
TEST_F(TreeObjectTest, ComputeFillsCornersAndOptions) {
  CPointer<CTree> tree = test::MakeTrunkTree();
  const std::vector<TreeVec3>& c = tree->GetCorners();
  ASSERT_EQ(c.size(), 8u);
  f32 box[6];
  tree->GetModel()->GetBoundingBox(box);
  const TreeVec3 min(box[0], box[1], box[2]);
  const TreeVec3 max(box[3], box[4], box[5]);
  EXPECT_EQ(c[0], min);
  EXPECT_EQ(c[1], TreeVec3(max.x, min.y, min.z));
  EXPECT_EQ(c[2], TreeVec3(max.x, max.y, min.z));
  EXPECT_EQ(c[3], TreeVec3(min.x, max.y, min.z));
  EXPECT_EQ(c[4], TreeVec3(min.x, min.y, max.z));
  EXPECT_EQ(c[6], max);
  EXPECT_NEAR(max.z, 10.0f, 1e-4f);
  EXPECT_TRUE(tree->GetModel()->IsComputed());
  EXPECT_TRUE(trt::CTreeRT::GetTextureFlip());
  EXPECT_TRUE(trt::CTreeRT::GetStaticOption());
}

// Records of 2.00 (4-byte ids) and 2.01 (8-byte ids); a record without
// tree data loads without LoadTree and computes an empty tree whose box is
// the unit box.
TEST_F(TreeObjectTest, EveryStoredForm) {
  const Bytes trunk = test::TrunkTreeData();
  struct Row {
    const char* what;
    u32 version;
    bool withData;
  };
  const Row rows[] = {
      {"2.00 with data", 200, true},
      {"2.01 with data", 201, true},
      {"2.01 without data", 201, false},
      {"2.00 without data", 200, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    trt::CTreeRT::ResetRuntimeState();
    test::SceneFile file;
    file.Record("CTree", test::TreeBody(1, row.version, row.withData ? trunk : Bytes{}, 3, -1.0f, -1.0f, {0, 0, 0x30}),
                true);
    file.Record("CWind", test::WindBody(0x30, ""));
    const Bytes bytes = file.Data();
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    auto* tree = DynamicCast<CTree>(stream.GetRootObject(0));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->Seed, 3u);
    EXPECT_NE(DynamicCast<CWind>(tree->GetReference(2)), nullptr);
    for (u32 i : {0u, 1u, 3u, 9u}) EXPECT_EQ(tree->GetReference(i), nullptr) << i;
    ASSERT_EQ(tree->GetCorners().size(), 8u);
    EXPECT_EQ(trt::CTreeRT::GetTextureFlip(), row.withData);
    if (row.withData) {
      EXPECT_NEAR(CornerBox(*tree).second.z, 10.0f, 1e-4f);
      EXPECT_EQ(tree->GetModel()->GetEngine()->m_fSize, 10.0f);
    } else {
      EXPECT_TRUE(tree->GetModel()->GetSectionTokens().empty()) << "LoadTree ran";
      EXPECT_EQ(tree->GetModel()->GetEngine()->m_fSize, trt::CTreeEngine(nullptr).m_fSize);
      EXPECT_EQ(CornerBox(*tree).first, TreeVec3(0.0f, 0.0f, 0.0f));
      EXPECT_EQ(CornerBox(*tree).second, TreeVec3(1.0f, 1.0f, 1.0f));
    }

    test::UseTestIds(2);
    const Bytes again = test::SaveLoaded(stream);
    CStream reloaded;
    CMemoryIo device2;
    ASSERT_EQ(test::LoadScene(again, reloaded, device2), kOk);
    EXPECT_EQ(test::Members(reloaded.GetRootObject(0)), test::Members(tree));
    test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
  }
}

TEST_F(TreeObjectTest, BadRecordsAreRefused) {
  const Bytes trunk = test::TrunkTreeData();
  Bytes damaged = trunk;
  damaged.resize(damaged.size() / 2);
  struct Row {
    const char* what;
    ByteWriter body;
    Result expected;
  };
  ByteWriter newer;
  test::ObjectHead(newer, 1);
  test::TreePart(newer, 202, trunk, 1, -1.0f, -1.0f, {});
  ByteWriter tooLong;
  test::ObjectHead(tooLong, 1);
  tooLong.Pair(2, 1).U32(0x7FFFFFF0u).U32(0);
  const Row rows[] = {
      {"tree data that does not parse", test::TreeBody(1, 201, Bytes{1, 2, 3, 4, 5, 6, 7, 8}), kErrTreeData},
      {"tree data cut in half", test::TreeBody(1, 201, damaged), kErrTreeData},
      {"a version above 2.01", newer, kErrNewerVersion},
      {"a length past the record", tooLong, kErrStream},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::SceneFile file;
    file.Record("CTree", row.body, true);
    CStream stream;
    CMemoryIo device;
    const Result r = test::LoadScene(file.Data(), stream, device);
    EXPECT_EQ(r, row.expected);
  }
}

TEST_F(TreeObjectTest, TheTreesOfALoadComputeWithinOneBoundOfTheLoad) {
  // The units one trunk's compute draws, and what its record's reading and
  // set-up draw before it: the measures of the rows below.
  const Bytes trunk = test::TrunkTreeData();
  u64 unit = 0;
  {
    trt::CTreeRT model;
    ASSERT_TRUE(model.LoadTree(trunk.data(), static_cast<i32>(trunk.size())));
    CTree::SetSceneMethods(model);
    trt::CTreeRT::SComputeWork work;
    ASSERT_TRUE(model.Compute(nullptr, 1, true, trt::CTreeRT::GetComputeWorkBudget(), work));
    unit = work.m_uUsed;
  }
  ASSERT_GT(unit, 16u);
  const u64 record = CTree::kLoadWorkPerTree + CTree::kLoadWorkPerDataByte * trunk.size();
  const u64 tree = record + unit;
  // A model of the trunk held meanwhile lends every curve's table to the
  // loads, which then make none (CurveTablesAreMadeOncePerCurve).
  trt::CTreeRT held;
  ASSERT_TRUE(held.LoadTree(trunk.data(), static_cast<i32>(trunk.size())));
  const u64 ownBudget = trt::CTreeRT::GetComputeWorkBudget();
  struct Row {
    const char* what;
    u64 trees;
    u64 bound;      // the load's compute bound (none a byte)
    u64 perCompute; // the runtime's budget of one compute
    Result expected;
    u64 used;       // what the load's records and computes drew
  };
  const Row rows[] = {
      {"16 trees within the bound", 16, 16 * tree, ownBudget, kOk, 16 * tree},
      // Three trees load, the fourth is read and set up but its compute
      // runs out of what is left: the file is refused, having drawn no
      // more than its bound.
      {"16 trees past the bound", 16, 3 * tree + record + unit / 2, ownBudget, kErrWorkBudget,
       3 * tree + record + unit / 2},
      // The fourth record's reading and set-up do not fit: refused before
      // its tree data is read into a model.
      {"16 records past the bound", 16, 3 * tree + record / 2, ownBudget, kErrWorkBudget, 3 * tree + record / 2},
      {"one tree past the bound, within its own budget", 1, record + unit / 2, ownBudget, kErrWorkBudget,
       record + unit / 2},
      // A tree that does not compute alone is bad tree data, as before.
      {"one tree past its own budget", 1, 16 * tree, unit / 2, kErrTreeData, record + unit / 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    trt::CTreeRT::SetComputeWorkBudget(row.perCompute);
    test::SceneFile file;
    for (u64 i = 0; i < row.trees; ++i) file.Record("CTree", test::TreeBody(0x10 + i, 201, trunk), true);
    CStream stream;
    stream.SetLoadComputeBudget(0, row.bound);
    CMemoryIo device;
    const u64 tablesBefore = trt::CTreeRT::GetCurveTablesMade();
    EXPECT_EQ(test::LoadScene(file.Data(), stream, device), row.expected);
    EXPECT_EQ(trt::CTreeRT::GetCurveTablesMade(), tablesBefore);
    EXPECT_EQ(stream.GetLoadComputeBudget(), row.bound);
    EXPECT_EQ(stream.GetLoadComputeUsed(), row.used);
    // Outside a load nothing is bounded.
    EXPECT_EQ(stream.GetLoadComputeLeft(), ~0ull);
  }
  trt::CTreeRT::SetComputeWorkBudget(ownBudget);
}

// A file of many small trees: each record's reading and set-up is charged,
// each distinct curve's table is made (and charged) once, and what the
// trees hold stays within a few bytes a byte of the file.
TEST_F(TreeObjectTest, CurveTablesAreMadeOncePerCurve) {
  test::TrunkShape shape;
  shape.sides = 3;
  shape.segments = 1;
  const Bytes trunk = test::TrunkTreeData(shape);
  // The trunk's curves, each of two points and so a table: the nine curves
  // its level was built with (disturbance, gravity, flexibility and its
  // profile flat at 0; length and radius profile flat at 1; radius flat at
  // 0.05; start angle at -90; gravity profile at 0.5) come to five distinct
  // ones, and every other curve of the data (the level's remaining curves
  // and the root support's) is the default curve, flat at 1 as well. The
  // first model also makes its frond engine's profile, as it is built and
  // before it reads a record: six tables, five of them read and charged.
  constexpr u64 kTablesMade = 6;
  constexpr u64 kTablesRead = 5;
  struct Row {
    const char* what;
    u64 trees;
  };
  for (const Row& row : {Row{"one tree", 1}, Row{"64 trees", 64}}) {
    SCOPED_TRACE(row.what);
    test::SceneFile file;
    for (u64 i = 0; i < row.trees; ++i) file.Record("CTree", test::TreeBody(0x10 + i, 201, trunk), true);
    const Bytes bytes = file.Data();
    const u32 trackedBefore = trt::GetTrackedBytes();
    const u64 tablesBefore = trt::CTreeRT::GetCurveTablesMade();
    u64 unit = 0;
    {
      CStream stream;
      CMemoryIo device;
      ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
      ASSERT_EQ(stream.GetRootObjectCount(), row.trees);
      EXPECT_EQ(trt::CTreeRT::GetCurveTablesMade() - tablesBefore, kTablesMade);
      const u64 records = row.trees * (CTree::kLoadWorkPerTree + CTree::kLoadWorkPerDataByte * trunk.size());
      const u64 tables = kTablesRead * trt::stBezierSpline::kTableWork;
      ASSERT_GT(stream.GetLoadComputeUsed(), records + tables);
      unit = stream.GetLoadComputeUsed() - records - tables;
      EXPECT_EQ(unit % row.trees, 0u) << "every tree's compute draws the same";
      // What many trees hold: within two bytes a byte of the file (each
      // curve making its own table held twelve).
      const u32 held = trt::GetTrackedBytes() - trackedBefore;
      if (row.trees > 1) {
        EXPECT_LT(held, 2 * bytes.size()) << held << " bytes held for " << bytes.size();
      }
    }
    EXPECT_GT(unit, 0u);
  }
  // A bound that holds the record and two tables: the third is not made,
  // and the file is refused having drawn no more than its bound.
  test::SceneFile file;
  file.Record("CTree", test::TreeBody(0x10, 201, trunk), true);
  const u64 bound = CTree::kLoadWorkPerTree + CTree::kLoadWorkPerDataByte * trunk.size() +
                    2 * trt::stBezierSpline::kTableWork + trt::stBezierSpline::kTableWork / 2;
  CStream stream;
  stream.SetLoadComputeBudget(0, bound);
  CMemoryIo device;
  const u64 tablesBefore = trt::CTreeRT::GetCurveTablesMade();
  EXPECT_EQ(test::LoadScene(file.Data(), stream, device), kErrWorkBudget);
  EXPECT_EQ(trt::CTreeRT::GetCurveTablesMade() - tablesBefore, 3u) << "the frond profile and two read";
  EXPECT_EQ(stream.GetLoadComputeUsed(), bound);
}

// What a loaded tree's model keeps draws on the load's bound at the bound's
// own rate, about 0.2 bytes a unit (3 x 10^9 units stand for 600 MB): at
// least 5 units a byte. A record without tree data (178 bytes) computes a
// default model that keeps about 7.9 KB as the runtime counts it, far more
// than its reading and set-up stand for (32,768 units; its compute draws
// none); its twin, a bare trunk of one segment, draws more for its data
// and compute than its model keeps. So a file of many records without data
// meets the bound by their memory, as a file of computed trees does.
TEST_F(TreeObjectTest, WhatAModelKeepsDrawsOnTheLoadsBound) {
  test::TrunkShape trunk;
  trunk.sides = 3;
  trunk.segments = 1;
  struct Row {
    const char* what;
    Bytes data;
  };
  const Row rows[] = {{"records without tree data", {}}, {"bare trunks", test::TrunkTreeData(trunk)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    constexpr u64 kTrees = 64;
    test::SceneFile file;
    for (u64 i = 0; i < kTrees; ++i) file.Record("CTree", test::TreeBody(0x10 + i, 201, row.data), true);
    const Bytes bytes = file.Data();
    // A first load makes what the process keeps for every later model (the
    // curves' tables, the list of models): the second load's growth is
    // what its models keep.
    {
      CStream stream;
      CMemoryIo device;
      ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    }
    const u32 trackedBefore = trt::GetTrackedBytes();
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    ASSERT_EQ(stream.GetRootObjectCount(), kTrees);
    // The tracked bytes and each model's own object, which the runtime does
    // not track.
    const u64 kept = u64{trt::GetTrackedBytes() - trackedBefore} + kTrees * sizeof(trt::CTreeRT);
    EXPECT_GT(kept, kTrees * 4096) << "each model keeps some kilobytes";
    EXPECT_GE(stream.GetLoadComputeUsed(), 5 * kept) << kept << " bytes kept";
  }
  // Without its base the bound is the file's bytes at 16 units a byte: a
  // file of records without tree data is refused, having drawn no more
  // than that.
  test::SceneFile file;
  for (u64 i = 0; i < 64; ++i) file.Record("CTree", test::TreeBody(0x10 + i, 201, {}), true);
  CStream stream;
  stream.SetLoadComputeBudget(16, 0);
  CMemoryIo device;
  EXPECT_EQ(test::LoadScene(file.Data(), stream, device), kErrWorkBudget);
  EXPECT_EQ(stream.GetLoadComputeUsed(), 16 * file.Data().size());
}

// A record's tree data is read where the stream holds it (a device in
// memory) or, where the stream's window does not hold all of it (a device
// read in blocks, a record across the window's end), into memory of its
// own: the trees are the same.
TEST_F(TreeObjectTest, TreeDataReadInPlaceOrCopiedGivesTheSameTrees) {
  test::SceneFile file;
  std::vector<Bytes> data;
  for (i32 sides = 3; sides < 19; ++sides) {
    test::TrunkShape shape;
    shape.sides = sides;
    data.push_back(test::TrunkTreeData(shape));
    file.Record("CTree", test::TreeBody(0x10 + static_cast<u64>(sides), 201, data.back()), true);
  }
  const Bytes bytes = file.Data();
  // Records across several of the stream's blocks.
  ASSERT_GT(bytes.size(), 64u << 10);
  CStream mapped;
  CMemoryIo memory;
  ASSERT_EQ(test::LoadScene(bytes, mapped, memory), kOk);
  CStream blocks;
  test::ShortReadIo device(bytes, bytes.size());
  blocks.SetDevice(&device);
  ASSERT_EQ(blocks.Load(0x1E, CStream::kAllSections), kOk);
  ASSERT_EQ(mapped.GetRootObjectCount(), data.size());
  ASSERT_EQ(blocks.GetRootObjectCount(), data.size());
  for (u32 i = 0; i < data.size(); ++i) {
    auto* a = DynamicCast<CTree>(mapped.GetRootObject(i));
    auto* b = DynamicCast<CTree>(blocks.GetRootObject(i));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const BranchImage image = ImageOf(*a->GetModel());
    EXPECT_FALSE(image.coords.empty()) << i;
    EXPECT_TRUE(ImageOf(*b->GetModel()) == image) << i;
  }
}

// Tree data of a trunk of 31 rings of 31 vertices bearing 300 branches of
// as many, in six branch levels of detail: 301 x 961 = 289,261 branch
// vertices from some 9 KB, the largest tree that computes alone (about 410
// million units).
Bytes LargestTrunkData() {
  const bench::tree_gallery::Gallery shape{
      {{1.0f, 0.04f, -90.0f, 300.0f, 30, 30}, {0.45f, 0.02f, 50.0f, 0.0f, 30, 30}, {0.05f, 0.002f, 30.0f, 0.0f, 1, 3}},
      0,
      false};
  const Bytes four = bench::tree_gallery::BuildTree(shape);
  trt::CTreeRT model;
  EXPECT_TRUE(model.LoadTree(four.data(), static_cast<i32>(four.size())));
  model.GetEngine()->m_nNumBranchLods = 6;
  u32 size = 0;
  u8* block = model.SaveTree(size, false);
  if (block == nullptr) return {};
  Bytes bytes(block, block + size);
  trt::TrackedDeleteArray(block);
  return bytes;
}

TEST_F(TreeObjectTest, ASceneOfTheLargestTreesLoadsWithinTheLoadsBoundAndSixteenGalleryTreesAreRefused) {
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
  // Billions of units take seconds in Release only; the rows of
  // TheTreesOfALoadComputeWithinOneBoundOfTheLoad run the same bound on
  // small trees in every build.
  GTEST_SKIP() << "computes of the largest trees run in the Release build";
#endif
  const Bytes large = LargestTrunkData();
  const Bytes gallery = bench::tree_gallery::BuildTree(bench::tree_gallery::GalleryShape(4));
  ASSERT_FALSE(large.empty());
  {
    // Two of the largest trees and the gallery's largest: about 1.3 x 10^9
    // units, more than one compute's budget, within the load's bound.
    test::SceneFile file;
    file.Record("CTree", test::TreeBody(0x10, 201, large), true);
    file.Record("CTree", test::TreeBody(0x11, 201, large), true);
    file.Record("CTree", test::TreeBody(0x12, 201, gallery), true);
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(file.Data(), stream, device), kOk);
    ASSERT_EQ(stream.GetRootObjectCount(), 3u);
    for (u32 i = 0; i < 2; ++i) {
      auto* tree = DynamicCast<CTree>(stream.GetRootObject(i));
      ASSERT_NE(tree, nullptr);
      ASSERT_NE(tree->GetModel(), nullptr);
      trt::CTreeRT::SGeometry geometry;
      tree->GetModel()->GetGeometry(geometry, trt::CTreeRT::kBranchGeometry);
      EXPECT_EQ(geometry.m_sBranches.m_nNumVertices, 289261);
    }
    EXPECT_GT(stream.GetLoadComputeUsed(), trt::CTreeRT::GetComputeWorkBudget());
    EXPECT_LT(stream.GetLoadComputeUsed(), stream.GetLoadComputeBudget());
  }
  {
    // Sixteen of the gallery's largest ask for about 8 x 10^9: refused once
    // the bound is spent, having drawn no more than it.
    test::SceneFile file;
    for (u64 i = 0; i < 16; ++i) file.Record("CTree", test::TreeBody(0x10 + i, 201, gallery), true);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(file.Data(), stream, device), kErrWorkBudget);
    EXPECT_EQ(stream.GetLoadComputeUsed(), stream.GetLoadComputeBudget());
    EXPECT_EQ(stream.GetLoadComputeBudget(), CStream::kLoadComputeBase + CStream::kLoadComputePerByte * file.Data().size());
  }
}

// RegisterForSave makes the block, GetSaveSize counts it, Save writes and
// frees it; a second Save writes a length of 0.
TEST_F(TreeObjectTest, TwoPhaseSave) {
  CPointer<CTree> tree = test::MakeTrunkTree();
  const u32 bare = tree->GetSaveSize();
  CMemoryIo device;
  CStream stream;
  stream.SetDevice(&device);
  ASSERT_EQ(tree->RegisterForSave(stream, 0), kOk);
  ASSERT_TRUE(tree->HasPendingBlock());
  const u32 blockSize = tree->GetPendingBlockSize();
  EXPECT_GT(blockSize, 0u);
  EXPECT_EQ(tree->GetSaveSize(), bare + blockSize);
  EXPECT_EQ(tree->RegisterForSave(stream, 0), kDone);
  EXPECT_EQ(tree->PrepareRuntime(nullptr), kOk);
  EXPECT_EQ(tree->GetPendingBlockSize(), blockSize);

  const u32 expected = tree->GetSaveSize();
  const Bytes first = test::SaveObjectRecord(*tree);
  EXPECT_EQ(first.size(), expected);
  EXPECT_FALSE(tree->HasPendingBlock());
  EXPECT_EQ(tree->GetSaveSize(), bare);
  const Bytes second = test::SaveObjectRecord(*tree);
  EXPECT_EQ(second.size(), bare);
  EXPECT_EQ(first.size() - second.size(), blockSize);
  // The tree data in the first record is what the model saves.
  std::uint32_t size = 0;
  std::uint8_t* block = tree->GetModel()->SaveTree(size, false);
  ASSERT_NE(block, nullptr);
  const Bytes data(block, block + size);
  trt::TrackedDeleteArray(block);
  const std::size_t at = bare - 104 + 12;  // after the CDorun part, the version pair and the length
  EXPECT_EQ(Bytes(first.begin() + static_cast<std::ptrdiff_t>(at),
                  first.begin() + static_cast<std::ptrdiff_t>(at + size)),
            data);
}

// New data set after the block was prepared for saving is what the next
// record holds: the same bytes as a tree that only ever got that data.
TEST_F(TreeObjectTest, NewTreeDataAfterPrepareRuntimeIsWhatTheRecordHolds) {
  test::TrunkShape tall;
  tall.height = 20.0f;
  const Bytes first = test::TrunkTreeData();
  const Bytes second = test::TrunkTreeData(tall);
  ASSERT_NE(first, second);
  test::UseTestIds(0);
  CPointer<CTree> replaced(new CTree());
  ASSERT_EQ(replaced->SetTreeData(first.data(), static_cast<u32>(first.size())), kOk);
  ASSERT_EQ(replaced->PrepareRuntime(nullptr), kOk);
  ASSERT_EQ(replaced->SetTreeData(second.data(), static_cast<u32>(second.size())), kOk);
  const Bytes written = test::SaveObjectRecord(*replaced);
  test::UseTestIds(0);
  CPointer<CTree> fresh(new CTree());
  ASSERT_EQ(fresh->SetTreeData(second.data(), static_cast<u32>(second.size())), kOk);
  ASSERT_EQ(fresh->PrepareRuntime(nullptr), kOk);
  EXPECT_EQ(written, test::SaveObjectRecord(*fresh));
}

// A block made for a save that never writes it goes with the tree.
TEST_F(TreeObjectTest, UnwrittenBlockIsFreedWithTheTree) {
  const Bytes data = test::TrunkTreeData();
  const u32 before = trt::GetTrackedBytes();
  {
    CPointer<CTree> tree(new CTree());
    ASSERT_EQ(tree->SetTreeData(data.data(), static_cast<u32>(data.size())), kOk);
    const u32 computed = trt::GetTrackedBytes();
    ASSERT_EQ(tree->PrepareRuntime(nullptr), kOk);
    EXPECT_GT(trt::GetTrackedBytes(), computed);
  }
  EXPECT_EQ(trt::GetTrackedBytes(), before);
}

// Every write of the record is checked: a device that fails at any point
// of the record makes Save fail.
TEST_F(TreeObjectTest, SaveReportsEveryFailedWrite) {
  CPointer<CTree> tree = test::MakeTrunkTree();
  CPointer<CNode> held(new CNode());
  ASSERT_EQ(tree->SetReference(9, held.Get()), kOk);
  ASSERT_EQ(tree->PrepareRuntime(nullptr), kOk);
  const u32 full = tree->GetSaveSize();
  const u32 base = full - tree->GetPendingBlockSize() - 104;
  for (u32 limit : {base, base + 8, base + 12, base + 13, full - 84, full - 80, full - 8, full - 1}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(tree->PrepareRuntime(nullptr), kOk);
    test::LimitedWriteIo device(limit);
    CStream stream;
    stream.SetDevice(&device);
    EXPECT_LT(tree->Save(stream, 0), 0);
  }
  ASSERT_EQ(tree->PrepareRuntime(nullptr), kOk);
  test::LimitedWriteIo device(full);
  CStream stream;
  stream.SetDevice(&device);
  EXPECT_EQ(tree->Save(stream, 0), kOk);
  EXPECT_EQ(device.Written().size(), full);
}

// CopyTo gives the target the source's values first and computes its model
// with them: fields and geometry agree, and agree again after a save and
// load.
TEST_F(TreeObjectTest, CopyToComputesWithTheCopiedValues) {
  const Bytes data = test::TrunkTreeData();
  CPointer<CTree> source(new CTree());
  source->Seed = 5;
  source->Size = 4.0f;
  source->SizeVariance = 0.0f;
  ASSERT_EQ(source->SetTreeData(data.data(), static_cast<u32>(data.size())), kOk);
  CPointer<CNode> held(new CNode());
  ASSERT_EQ(source->SetReference(1, held.Get()), kOk);

  CPointer<CTree> target = test::MakeTrunkTree();
  CPointer<CNode> former(new CNode());
  ASSERT_EQ(target->SetReference(1, former.Get()), kOk);
  ASSERT_EQ(target->PrepareRuntime(nullptr), kOk);
  trt::CTreeRT* oldModel = target->GetModel();
  DisplacedList displaced;
  ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->Seed, 5u);
  EXPECT_EQ(target->Size, 4.0f);
  EXPECT_EQ(target->SizeVariance, 0.0f);
  EXPECT_NE(target->GetModel(), oldModel);
  EXPECT_NE(target->GetModel(), source->GetModel());
  EXPECT_EQ(target->GetCorners(), source->GetCorners());
  EXPECT_NEAR(CornerBox(*target).second.z, 4.0f, 1e-4f);
  EXPECT_EQ(ImageOf(*target->GetModel()), ImageOf(*source->GetModel()));
  EXPECT_EQ(target->GetReference(1), held.Get());
  ASSERT_EQ(displaced.size(), 1u);
  EXPECT_EQ(displaced[0], former.Get());
  EXPECT_FALSE(target->HasPendingBlock());

  // Saved and loaded, the copy computes the same tree again.
  const Bytes bytes = test::SaveRoots({target.Get()});
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  auto* loaded = DynamicCast<CTree>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetCorners(), target->GetCorners());
  EXPECT_EQ(ImageOf(*loaded->GetModel()), ImageOf(*target->GetModel()));

  CPointer<CWind> wind(new CWind());
  EXPECT_EQ(source->CopyTo(wind.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(source->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

// CreateInstance and Clone compute a clone of the model; references are
// cloned through the map, a shared one once.
TEST_F(TreeObjectTest, CreateInstanceAndClone) {
  CPointer<CTree> tree = test::MakeTrunkTree();
  tree->Seed = 9;
  CPointer<CNode> shared(new CNode());
  ASSERT_EQ(tree->SetReference(0, shared.Get()), kOk);
  ASSERT_EQ(tree->SetReference(4, shared.Get()), kOk);
  EXPECT_TRUE(tree->HasSubObjects());

  CPointer<CBase> made;
  ASSERT_EQ(tree->CreateInstance(made), kOk);
  auto* copy = DynamicCast<CTree>(made.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Seed, 9u);
  ASSERT_NE(copy->GetModel(), nullptr);
  EXPECT_NE(copy->GetModel(), tree->GetModel());
  EXPECT_TRUE(copy->GetModel()->IsComputed());
  EXPECT_EQ(copy->GetReference(0), shared.Get());

  CloneMap map;
  CPointer<CBase> clone;
  ASSERT_EQ(tree->Clone(clone, map, 0), kOk);
  auto* cloned = DynamicCast<CTree>(clone.Get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_TRUE(cloned->GetModel()->IsComputed());
  EXPECT_EQ(cloned->GetCorners().size(), 8u);
  EXPECT_EQ(cloned->GetReference(0), map.at(shared.Get()).Get());
  EXPECT_EQ(cloned->GetReference(4), cloned->GetReference(0));
  EXPECT_NE(cloned->GetReference(0), shared.Get());
  CPointer<CBase> again;
  EXPECT_EQ(tree->Clone(again, map, 0), kDone);
  EXPECT_EQ(again.Get(), clone.Get());

  // A tree without a model copies to one without a model.
  CPointer<CTree> target = test::MakeTrunkTree();
  CPointer<CTree> empty(new CTree());
  DisplacedList displaced;
  ASSERT_EQ(cloned->CopyTo(empty.Get(), displaced, 0), kOk);
  CTree bare(*empty);
  EXPECT_EQ(bare.GetModel(), nullptr);
  ASSERT_EQ(bare.CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetModel(), nullptr);
}

TEST_F(TreeObjectTest, ReferencesAndMembers) {
  CPointer<CTree> tree = test::MakeTrunkTree();
  CPointer<CNode> held(new CNode());
  held->SetName(u"held");
  ASSERT_EQ(tree->SetReference(3, held.Get()), kOk);
  struct AllRefs : CReferenceVisitor {
    std::vector<std::pair<CBase*, u32>> seen;
    void Visit(CBase* object, u32 owned) override { seen.emplace_back(object, owned); }
  } refs;
  tree->EnumReferences(refs);
  ASSERT_GE(refs.seen.size(), 10u);
  for (u32 i = 0; i < 10; ++i) {
    EXPECT_EQ(refs.seen[i].first, i == 3 ? held.Get() : nullptr) << i;
    EXPECT_EQ(refs.seen[i].second, 1u) << i;
  }
  EXPECT_EQ(tree->Find(u"held", nullptr, false, false), held.Get());
  std::vector<CBase*> all;
  tree->Collect(all, nullptr, nullptr, false, false);
  EXPECT_EQ(all.size(), 2u);
  const std::string text = test::Members(tree.Get());
  for (const char* name : {"CTree Member", "Seed", "SizeVariance"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(tree->GetMemorySize(), CTree().GetMemorySize() + 96);
}

}  // namespace
}  // namespace KT
