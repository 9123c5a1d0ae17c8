// The tree model: its lifecycle and process-wide state, the guarded
// operations and their refusals, computing, and the geometry it hands out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "bench/tree_gallery.h"
#include "treeruntime/branch.h"
#include "treeruntime/frond_engine.h"
#include "treeruntime/indexed_geometry.h"
#include "treeruntime/leaf_geometry.h"
#include "treeruntime/leafy_trunk.h"
#include "treeruntime/lighting_engine.h"
#include "treeruntime/spt_builder.h"
#include "treeruntime/tree_engine.h"
#include "treeruntime/tree_model_util.h"
#include "treeruntime/tree_sums.h"
#include "treeruntime/tree_rt.h"
#include "treeruntime/tree_test_util.h"
#include "treeruntime/wind_matrices.h"

namespace trt {
namespace {

using test::Bytes;
using test::SptTree;

using test::Load;
using test::Save;

// A trunk with three children, each with four children that bear leaves of
// two leaf maps.
SptTree LeafyBranches() {
  SptTree tree = test::LeafyTrunk();
  tree.levels[0].frequency = 3.0f;
  tree.levels[1] = test::FlatLevel(0.5f, 0.1f, 45.0f);
  tree.levels[1].frequency = 4.0f;
  // A third level is appended so that the level-1 branches have children of their own.
  tree.levels.push_back(test::FlatLevel(0.1f, 0.01f, 30.0f));
  tree.leafMaps.resize(2);
  return tree;
}

// The same tree, its branches drawn as fronds.
Bytes LeafyFrondBlock() {
  CTreeRT model;
  EXPECT_TRUE(Load(model, test::BuildSpt(LeafyBranches())));
  CFrondEngine& fronds = *model.GetFrondEngine();
  // The frond settings are written into the loaded model's frond engine and then saved, so every
  // load of the returned block starts with fronds from level 1 on.
  fronds.m_ucFrondsEnabled = 1;
  fronds.m_nFirstFrondLevel = 1;
  fronds.m_nFrondType = 0;
  fronds.m_fLodFractionLast = 0.5f;
  return Save(model);
}

// Everything of the geometry record's parts that can be compared by value.
struct Snapshot {
  std::vector<float> branchCoords;
  std::vector<float> frondCoords;
  std::vector<std::int32_t> branchStrips;
  std::vector<std::int32_t> leafCounts;
  std::vector<float> leafCentres;
  std::vector<float> sizes;

  // Defaulted equality compares every vector element by element, so two snapshots are equal only
  // if every float and index matches exactly.
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(CTreeRT& model) {
  CTreeRT::SGeometry g;
  // Mask 15 is the part mask the hostile-count test also uses; coordinate arrays hold three floats
  // per vertex, hence the 3 x vertex counts below.
  model.GetGeometry(g, 15);
  Snapshot s;
  s.branchCoords.assign(g.m_sBranches.m_pCoords, g.m_sBranches.m_pCoords + 3 * g.m_sBranches.m_nNumVertices);
  // Without fronds the frond coordinates are null, and the frond vector stays empty.
  if (g.m_sFronds.m_pCoords != nullptr) {
    s.frondCoords.assign(g.m_sFronds.m_pCoords, g.m_sFronds.m_pCoords + 3 * g.m_sFronds.m_nNumVertices);
  }
  for (std::int32_t l = 0; l < g.m_sBranches.m_nNumLods; ++l) {
    // Strips of every LOD are joined into one sequence; each strip's length comes from that LOD's
    // length table.
    for (std::int32_t k = 0; k < g.m_sBranches.m_pNumStrips[l]; ++k) {
      const std::int32_t length = g.m_sBranches.m_pStripLengths[l][k];
      s.branchStrips.insert(s.branchStrips.end(), g.m_sBranches.m_pStrips[l][k], g.m_sBranches.m_pStrips[l][k] + length);
    }
  }
  for (std::int32_t l = 0; l < g.m_nNumLeafLods; ++l) {
    s.leafCounts.push_back(g.m_pLeaves[l].m_nLeafCount);
    s.leafCentres.insert(s.leafCentres.end(), g.m_pLeaves[l].m_pCenterCoords,
                         g.m_pLeaves[l].m_pCenterCoords + 3 * g.m_pLeaves[l].m_nLeafCount);
  }
  // Seven floats: the minimum corner, the maximum corner, then the footprint.
  s.sizes.assign(model.GetTreeSizes(), model.GetTreeSizes() + 7);
  return s;
}

class TreeModelTest : public ::testing::Test {
 protected:
  // Process-wide state, the last error, static option, texture flip and work budget among it, is
  // cleared before and after each test so none of it carries into the next.
  void SetUp() override { CTreeRT::ResetRuntimeState(); }
  void TearDown() override { CTreeRT::ResetRuntimeState(); }
};

TEST_F(TreeModelTest, ModelsAreListedCountedAndFreedToTheLastByte) {
  // Read before any model exists, so the final check covers everything the models and shared
  // tables took.
  const std::uint32_t before = GetTrackedBytes();
  ASSERT_EQ(CTreeRT::GetNumTrees(), 0);
  ASSERT_EQ(CTreeRT::GetUniqueTrees(), nullptr);
  {
    CTreeRT* a = new CTreeRT;
    CTreeRT* b = new CTreeRT;
    EXPECT_EQ(CTreeRT::GetNumTrees(), 2);
    ASSERT_NE(CTreeRT::GetUniqueTrees(), nullptr);
    // The unique list holds the models in construction order.
    EXPECT_EQ(*CTreeRT::GetUniqueTrees(), (TreeVector<CTreeRT*>{a, b}));
    // The newest model's lighting engine is the current one.
    EXPECT_EQ(CTreeRT::GetCurrentLightingEngine(), b->GetLightingEngine());
    EXPECT_TRUE(Load(*a, LeafyFrondBlock()));
    EXPECT_TRUE(a->Compute(nullptr, 1, true));
    // The shared wind table is enlarged while models exist, so the end checks show that deleting
    // the last model releases it too.
    CTreeRT::SetNumWindMatrices(12);
    delete a;
    EXPECT_EQ(*CTreeRT::GetUniqueTrees(), (TreeVector<CTreeRT*>{b}));
    EXPECT_EQ(CTreeRT::GetNumTrees(), 1);
    delete b;
  }
  // Once the last model is gone, the list, the shared wind table, the current engines and every
  // tracked byte are all released.
  EXPECT_EQ(CTreeRT::GetNumTrees(), 0);
  EXPECT_EQ(CTreeRT::GetUniqueTrees(), nullptr);
  EXPECT_EQ(CWindMatrices::GetNumSharedMatrices(), 0u) << "the shared wind table goes with the last model";
  EXPECT_EQ(CTreeRT::GetCurrentLightingEngine(), nullptr);
  EXPECT_EQ(CTreeRT::GetCurrentFrondEngine(), nullptr);
  EXPECT_EQ(GetTrackedBytes(), before);
}

// Models leave the unique list in any order, which stays in construction
// order: the first to go leave gaps, the list closes up once half of it is
// gaps, and a model made after keeps its place after the others.
TEST_F(TreeModelTest, TheUniqueListKeepsConstructionOrderWhateverOrderModelsGoIn) {
  std::vector<CTreeRT*> models;
  for (int i = 0; i < 9; ++i) models.push_back(new CTreeRT);
  auto listed = [&models](std::initializer_list<int> indices) {
    TreeVector<CTreeRT*> expected;
    for (int i : indices) expected.push_back(models[static_cast<std::size_t>(i)]);
    return expected;
  };
  delete models[4];
  delete models[0];
  ASSERT_NE(CTreeRT::GetUniqueTrees(), nullptr);
  // The gaps left by 4 and 0 do not appear: only live models are listed, in construction order.
  EXPECT_EQ(*CTreeRT::GetUniqueTrees(), listed({1, 2, 3, 5, 6, 7, 8}));
  // After these five go, 3 and 6 are left; model 9 is made next and then 3 is deleted, which must
  // leave 6 followed by 9.
  for (int i : {8, 1, 7, 5, 2}) delete models[static_cast<std::size_t>(i)];
  EXPECT_EQ(CTreeRT::GetNumTrees(), 2);
  models.push_back(new CTreeRT);
  delete models[3];
  EXPECT_EQ(*CTreeRT::GetUniqueTrees(), listed({6, 9}));
  delete models[6];
  delete models[9];
  // Deleting the last two empties the list, and it reads as null again.
  EXPECT_EQ(CTreeRT::GetNumTrees(), 0);
  EXPECT_EQ(CTreeRT::GetUniqueTrees(), nullptr);
}

TEST_F(TreeModelTest, TheTestTreesAreFixedPointsOfLoadAndSaveBeforeAndAfterCompute) {
  // Three blocks: the frond tree, the plain leafy trunk and an empty tree.
  for (const Bytes& block : {LeafyFrondBlock(), test::BuildSpt(test::LeafyTrunk()), test::BuildSpt(SptTree())}) {
    CTreeRT model;
    ASSERT_TRUE(Load(model, block));
    const Bytes saved = Save(model);
    CTreeRT again;
    ASSERT_TRUE(Load(again, saved));
    // Saving the reloaded model must give the same bytes, so loading and saving neither lose nor
    // add anything.
    EXPECT_EQ(Save(again), saved);
    // Computing with the data's seed changes nothing that is saved once the
    // leaf maps' absolute sizes follow the tree size.
    ASSERT_TRUE(again.Compute(nullptr, 1, true));
    CTreeRT computed;
    // The computed model's data is loaded into a third model and saved again; both saves must
    // agree.
    ASSERT_TRUE(Load(computed, Save(again)));
    EXPECT_EQ(Save(computed), Save(again));
  }
}

TEST_F(TreeModelTest, ANewModelHoldsItsDefaults) {
  CTreeRT model;
  // A new model is uncomputed and reports a unit box from the origin; its sizes are that box plus
  // a footprint of 1.
  EXPECT_FALSE(model.IsComputed());
  float box[6];
  model.GetBoundingBox(box);
  EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(std::vector<float>(model.GetTreeSizes(), model.GetTreeSizes() + 7),
            (std::vector<float>{0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(model.m_nLodMode, 1);
  EXPECT_EQ(model.m_fLeafLodSizeFactor, 0.5f);
  EXPECT_EQ(model.m_afStandardShader[7], 0.5f);
  EXPECT_EQ(model.GetNumBranchLodLevels(), 6);
  EXPECT_EQ(model.GetNumFrondLodLevels(), 0);
  // A null box is refused with a last-error text rather than being written through.
  model.GetBoundingBox(nullptr);
  EXPECT_EQ(CTreeRT::GetLastError(), "GetBoundingBox() expects a non-NULL parameter");
  // The geometry record's constructed state.
  CTreeRT::SGeometry g;
  // -1 images marks a billboard without embedded coordinates, as the geometry test also expects.
  EXPECT_EQ(g.m_sBillboard.m_nNumImages, -1);
  EXPECT_EQ(g.m_sBillboard.m_afLimits[1], 255.0f);
  EXPECT_EQ(g.m_afTrailing[CTreeRT::SGeometry::kNumTrailingWords - 1], 255.0f);
  const CTreeRT::SLodSelection selection;
  EXPECT_EQ(selection.m_nBranchLod, -1);
  EXPECT_EQ(selection.m_fLeafFade2, -1.0f);
}

TEST_F(TreeModelTest, ASecondComputeChangesNothing) {
  CTreeRT model;
  ASSERT_TRUE(Load(model, LeafyFrondBlock()));
  ASSERT_TRUE(model.Compute(nullptr, 1, true));
  const Snapshot first = Take(model);
  ASSERT_FALSE(first.branchCoords.empty());
  ASSERT_FALSE(first.frondCoords.empty());
  ASSERT_FALSE(first.leafCounts.empty());
  ASSERT_GT(first.leafCounts[0], 0);
  // A different seed and flag show that the second call is ignored: it still returns true and sets
  // the error text, and the snapshot stays the same.
  EXPECT_TRUE(model.Compute(nullptr, 77, false));
  EXPECT_EQ(CTreeRT::GetLastError(), "Compute() called more than once for single tree model (ignored)");
  EXPECT_EQ(Take(model), first);
}

TEST_F(TreeModelTest, TreeSizesThatAreNotAboveZeroAreRefused) {
  CTreeRT model;
  // NaN is refused like zero and negatives, and the override stays at -1 in each case.
  for (float size : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
    model.SetTreeSize(size, 1.0f);
    EXPECT_EQ(CTreeRT::GetLastError(), "SetTreeSize() is only valid for size values greater than 0.0") << size;
    EXPECT_EQ(model.GetEngine()->m_fOverrideSize, -1.0f) << size;
  }
  // A valid size is stored together with its variance as the override.
  model.SetTreeSize(8.0f, 0.5f);
  EXPECT_EQ(model.GetEngine()->m_fOverrideSize, 8.0f);
  EXPECT_EQ(model.GetEngine()->m_fOverrideVariance, 0.5f);
}

TEST_F(TreeModelTest, ATreeSizeSetAfterLoadingIsTheSizeComputed) {
  const Bytes block = test::BuildSpt(test::LeafyTrunk());  // size 4, trunk 1.5 x size
  for (float size : {4.0f, 8.0f}) {
    CTreeRT model;
    ASSERT_TRUE(Load(model, block));
    // Variance 0 makes the computed size exactly the override.
    model.SetTreeSize(size, 0.0f);
    ASSERT_TRUE(model.Compute(nullptr, 1, true));
    EXPECT_EQ(model.GetEngine()->m_fSize, size);
    // The height, sizes[5], follows about 1.5 x size: for size 8 it must lie within 12 +/- 1.6.
    EXPECT_NEAR(model.GetTreeSizes()[5], 1.5f * size, 0.2f * size) << size;
  }
}

TEST_F(TreeModelTest, SettersWorkBeforeComputeAndAreRefusedAfter) {
  CTreeRT model;
  ASSERT_TRUE(Load(model, LeafyFrondBlock()));
  model.SetLeafWindMethod(1);
  EXPECT_TRUE(model.GetLeafGeometry()->HasLeafWind());
  // Method 2 turns leaf wind back off, and the wind engine records 2.
  model.SetLeafWindMethod(2);
  EXPECT_FALSE(model.GetLeafGeometry()->HasLeafWind());
  EXPECT_EQ(model.GetWindEngine()->m_nLeafWindMethod, 2);
  model.SetLeafLightingMethod(1);
  EXPECT_TRUE(model.GetLeafGeometry()->HasStaticLighting());
  model.SetBranchLightingMethod(1);
  EXPECT_TRUE(model.GetBranchGeometry()->HasStaticLighting());
  model.SetFrondLightingMethod(0);
  EXPECT_FALSE(model.GetFrondGeometry()->HasStaticLighting());

  // Branch wind 1, then 2: the bend is undone (the geometry's wind effect
  // runs once more from the rest positions) and the wind data goes.
  model.SetBranchWindMethod(1);
  EXPECT_TRUE(model.GetBranchGeometry()->HasWindData());
  EXPECT_EQ(model.GetBranchGeometry()->GetWindMethod(), 1);
  // The wind effect is armed before the switch to method 2, so the check after it shows the switch
  // ran the effect again.
  model.GetBranchGeometry()->ArmWindEffect();
  model.SetBranchWindMethod(2);
  EXPECT_TRUE(model.GetBranchGeometry()->IsWindEffectDone());
  EXPECT_FALSE(model.GetBranchGeometry()->HasWindData());
  EXPECT_EQ(model.GetWindEngine()->m_nBranchWindMethod, 2);
  model.SetFrondWindMethod(1);
  EXPECT_EQ(model.GetWindEngine()->m_nFrondWindMethod, 1);
  EXPECT_TRUE(model.GetFrondGeometry()->HasWindData());

  // After Compute every lighting and wind setter is refused with its own text, and the earlier
  // choices stay.
  ASSERT_TRUE(model.Compute(nullptr, 1, true));
  const struct {
    void (CTreeRT::*setter)(std::int32_t);
    const char* text;
  } refusals[] = {
      {&CTreeRT::SetBranchLightingMethod, "SetBranchLightingMethod() has no effect after Compute() has been called"},
      {&CTreeRT::SetLeafLightingMethod, "SetLeafLightingMethod() has no effect after Compute() has been called"},
      {&CTreeRT::SetFrondLightingMethod, "SetFrondLightingMethod() has no effect after Compute() has been called"},
      {&CTreeRT::SetBranchWindMethod, "SetBranchWindMethod() has no effect after Compute() has been called"},
      {&CTreeRT::SetLeafWindMethod, "SetLeafWindMethod() has no effect after Compute() has been called"},
      {&CTreeRT::SetFrondWindMethod, "SetFrondWindMethod() has no effect after Compute() has been called"},
  };
  // Each setter is called through its member pointer with 1, a value that would otherwise change
  // its method.
  for (const auto& refusal : refusals) {
    (model.*refusal.setter)(1);
    EXPECT_EQ(CTreeRT::GetLastError(), refusal.text);
  }
  EXPECT_EQ(model.GetWindEngine()->m_nLeafWindMethod, 2);
  EXPECT_FALSE(model.GetLeafGeometry()->HasLeafWind());
  EXPECT_EQ(model.GetWindEngine()->m_nBranchWindMethod, 2);
}

TEST_F(TreeModelTest, WindMatrixCountsBelowTwoGiveOneIdentity) {
  CTreeRT model;
  // 0, a negative count and 1 all give a table of exactly one identity matrix.
  for (std::int32_t count : {0, -5, 1}) {
    CTreeRT::SetNumWindMatrices(count);
    ASSERT_EQ(CWindMatrices::GetNumSharedMatrices(), 1u) << count;
    EXPECT_EQ(*CWindMatrices::GetSharedMatrix(0), stMat4()) << count;
  }
  CTreeRT::SetNumWindMatrices(10);
  EXPECT_EQ(CWindMatrices::GetNumSharedMatrices(), 10u);
  // Loading takes the range of the current table.
  ASSERT_TRUE(Load(model, test::BuildSpt(SptTree())));
  EXPECT_EQ(model.GetWindEngine()->m_uNumMatrices, 10u);
}

TEST_F(TreeModelTest, GeometryRequestsFillOnlyTheirParts) {
  CTreeRT model;
  ASSERT_TRUE(Load(model, LeafyFrondBlock()));
  // Before Compute the leaf part is empty (no records to hand out).
  CTreeRT::SGeometry early;
  model.GetGeometry(early, CTreeRT::kLeafGeometry);
  EXPECT_EQ(early.m_nNumLeafLods, 0);
  EXPECT_EQ(early.m_pLeaves, nullptr);

  ASSERT_TRUE(model.Compute(nullptr, 1, true));
  CTreeRT::SGeometry g;
  // 1234 is a value GetGeometry would replace; mask 0 asks for no part, so the value must survive.
  g.m_sBranches.m_nNumVertices = 1234;
  model.GetGeometry(g, 0);
  EXPECT_EQ(g.m_sBranches.m_nNumVertices, 1234);
  EXPECT_EQ(g.m_nNumLeafLods, 0);

  // A frond-only request fills the frond part and leaves the branch part as it was.
  model.GetGeometry(g, CTreeRT::kFrondGeometry);
  EXPECT_EQ(g.m_sBranches.m_nNumVertices, 1234) << "only the frond part was asked for";
  EXPECT_EQ(g.m_sFronds.m_nNumLods, model.GetNumFrondLodLevels());
  EXPECT_EQ(g.m_sFronds.m_nNumVertices, model.GetFrondGeometry()->GetVertexCount());

  model.GetGeometry(g, CTreeRT::kBranchGeometry | CTreeRT::kLeafGeometry | CTreeRT::kBillboardGeometry);
  const CIndexedGeometry& branches = *model.GetBranchGeometry();
  EXPECT_EQ(g.m_sBranches.m_nNumLods, model.GetNumBranchLodLevels());
  EXPECT_EQ(g.m_sBranches.m_nNumVertices, branches.GetVertexCount());
  // The record points at the model's own arrays, not at copies of them.
  EXPECT_EQ(g.m_sBranches.m_pCoords, branches.GetPositions().data());
  EXPECT_EQ(g.m_sBranches.m_pNumStrips, branches.GetNumStrips());
  EXPECT_EQ(g.m_sBranches.m_pColors, nullptr) << "no static lighting";
  EXPECT_NE(g.m_sBranches.m_pNormals, nullptr);
  // Strips were combined: one per LOD.
  for (std::int32_t l = 0; l < g.m_sBranches.m_nNumLods; ++l) EXPECT_LE(g.m_sBranches.m_pNumStrips[l], 1) << l;
  ASSERT_EQ(g.m_nNumLeafLods, model.GetEngine()->GetNumLeafLods());
  // Each leaf record names its own LOD index.
  for (std::int32_t l = 0; l < g.m_nNumLeafLods; ++l) EXPECT_EQ(g.m_pLeaves[l].m_nLodIndex, l);
  // The billboard's width is the footprint, sizes[6], and its height is the top of the box,
  // sizes[5].
  EXPECT_EQ(g.m_sBillboard.m_fWidth, model.GetTreeSizes()[6]);
  EXPECT_EQ(g.m_sBillboard.m_fHeight, model.GetTreeSizes()[5]);
  EXPECT_EQ(g.m_sBillboard.m_nNumImages, -1) << "no embedded coordinates";
}

TEST_F(TreeModelTest, TheBoxAndFootprintOfAComputedTree) {
  CTreeRT model;
  ASSERT_TRUE(Load(model, LeafyFrondBlock()));
  ASSERT_TRUE(model.Compute(nullptr, 1, true));
  // sizes[0..2] are the minimum corner and sizes[3..5] the maximum corner.
  const float* s = model.GetTreeSizes();
  EXPECT_LT(s[0], s[3]);
  EXPECT_LT(s[2], s[5]);
  float largest = 0.0f;
  for (float x : {s[0], s[3]}) {
    // The footprint is twice the largest horizontal distance of any of the four box corners from
    // the axis: for x in -1..2 and y in -3..1 the farthest corner is (2, -3), about 3.61 away,
    // which gives about 7.21.
    for (float y : {s[1], s[4]}) largest = std::max(largest, FastLength(stVec3(x, y, 0.0f)));
  }
  EXPECT_EQ(s[6], 2.0f * largest);
  float box[6];
  model.GetBoundingBox(box);
  // The bounding box is the first six sizes.
  EXPECT_EQ(std::vector<float>(box, box + 6), std::vector<float>(s, s + 6));
}

TEST_F(TreeModelTest, ATreeWithNothingInItKeepsTheInitialSizes) {
  CTreeRT model;
  ASSERT_TRUE(Load(model, test::BuildSpt(SptTree())));
  // A tree with no branches or leaves keeps its default sizes after computing.
  ASSERT_TRUE(model.Compute(nullptr, 1, true));
  EXPECT_EQ(std::vector<float>(model.GetTreeSizes(), model.GetTreeSizes() + 7),
            (std::vector<float>{0, 0, 0, 1, 1, 1, 1}));
}

TEST_F(TreeModelTest, CollisionSizesFollowTheLengthsOfTheTransformRows) {
  struct Case {
    const char* name;
    float matrix[16];
    float position[3];
    float sphere;
    float box[3];
  };
  // Row-major, with the translation in the last row, and points are transformed as rows: x' = x m0
  // + y m4 + z m8 + m12. For the turned case, (1, 2, 3) gives x' = 0 - 2 + 0 + 5 = 3 and y' = 1 +
  // 0 = 1, so (3, 1, 3).
  const Case cases[] = {
      {"x scaled by 2", {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {2, 2, 3}, 2.0f, {2, 2, 3}},
      // 90 degrees about z: the diagonal is (0, 0, 1), the rows keep length 1.
      {"turned about z", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}, {3, 1, 3}, 1.0f, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    CTreeRT model;
    ASSERT_TRUE(Load(model, test::BuildSpt(test::LeafyTrunk())));
    SCollisionObject sphere;
    sphere.m_afPosition[0] = 1.0f;
    sphere.m_afPosition[1] = 2.0f;
    sphere.m_afPosition[2] = 3.0f;
    sphere.m_afDimensions[0] = 1.0f;
    SCollisionObject box;
    box.m_uType = SCollisionObject::kBox;
    box.m_afDimensions[0] = 1.0f;
    box.m_afDimensions[1] = 2.0f;
    box.m_afDimensions[2] = 3.0f;
    // The sphere keeps the default type; only the box sets kBox.
    model.MakeCollisionObjects() = {sphere, box};
    ASSERT_TRUE(model.Compute(c.matrix, 1, false));
    const SCollisionObject& s = (*model.GetCollisionObjects())[0];
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(s.m_afPosition[k], c.position[k]) << c.name << " " << k;
    EXPECT_FLOAT_EQ(s.m_afDimensions[0], c.sphere) << c.name;
    const SCollisionObject& b = (*model.GetCollisionObjects())[1];
    // Box sides scale by the length of their own row and are not swapped by the turn: 1, 2, 3
    // become 2, 2, 3 when x is doubled and stay 1, 2, 3 when turned.
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(b.m_afDimensions[k], c.box[k]) << c.name << " " << k;
  }
}

TEST_F(TreeModelTest, ComputeUsesItsOwnLightingEngineNotTheNewestModels) {
  CTreeRT older;
  ASSERT_TRUE(Load(older, test::BuildSpt(test::LeafyTrunk())));
  CTreeRT newer;
  // Making a model makes its lighting engine the current one.
  EXPECT_EQ(CTreeRT::GetCurrentLightingEngine(), newer.GetLightingEngine());
  // Compute makes the computing model's lighting and frond engines current again.
  ASSERT_TRUE(older.Compute(nullptr, 1, true));
  EXPECT_EQ(CTreeRT::GetCurrentLightingEngine(), older.GetLightingEngine());
  EXPECT_EQ(CTreeRT::GetCurrentFrondEngine(), older.GetFrondEngine());
}

TEST_F(TreeModelTest, TheSeedFollowsTheRuleOfTheSeedToken) {
  const Bytes block = test::BuildSpt(test::LeafyTrunk());
  // Each call loads a fresh model, computes it with the given seed, and returns the seed the
  // engine kept together with a snapshot.
  auto computed = [&](std::uint32_t seed) {
    CTreeRT model;
    EXPECT_TRUE(Load(model, block));
    EXPECT_TRUE(model.Compute(nullptr, seed, true));
    return std::make_pair(model.GetEngine()->m_nSeed, Take(model));
  };
  EXPECT_EQ(computed(1).first, 1200) << "1 keeps the data's seed";
  EXPECT_EQ(computed(5).first, 5);
  // 0xFFFFFFFF is a seed like any other, never the clock: two computes agree.
  const auto all = computed(0xFFFFFFFFu);
  // 0xFFFFFFFF is kept as the 32-bit value -1.
  EXPECT_EQ(all.first, -1);
  EXPECT_EQ(computed(0xFFFFFFFFu).second, all.second);
  // 0 draws the seed from the clock, and the result lands between 2 and 1,000,000.
  const std::int32_t fromClock = computed(0).first;
  EXPECT_GE(fromClock, 2);
  EXPECT_LE(fromClock, 1000000);
}

TEST_F(TreeModelTest, ACloneComputesToTheSameGeometry) {
  CTreeRT model;
  ASSERT_TRUE(Load(model, LeafyFrondBlock()));
  CTreeRT* clone = model.Clone();
  ASSERT_NE(clone, nullptr);
  // A clone of an uncomputed model is itself uncomputed and counts as a tree.
  EXPECT_FALSE(clone->IsComputed());
  EXPECT_EQ(CTreeRT::GetNumTrees(), 2);
  ASSERT_TRUE(model.Compute(nullptr, 3, true));
  ASSERT_TRUE(clone->Compute(nullptr, 3, true));
  // The same data and the same seed give the same geometry.
  EXPECT_EQ(Take(*clone), Take(model));
  // A computed model clones too.
  CTreeRT* second = model.Clone();
  ASSERT_NE(second, nullptr);
  // A clone of a computed model saves to the same bytes.
  EXPECT_EQ(Save(*second), Save(model));
  // Clones are the caller's to delete.
  delete second;
  delete clone;
}

using test::GeometrySum;

TEST_F(TreeModelTest, ComputedGeometryKeepsEveryBit) {
  // Sums of every branch and frond array and of the leaf centres, taken
  // when the appenders were plain vector appends: a faster build of the
  // same geometry must give the same bits.
  struct Case {
    const char* name;
    std::int32_t frondType;  // -1: no fronds
    std::int32_t windMethod;
    std::int32_t lightingMethod;
    bool textureFlip;
    std::uint64_t sum;
  };
  const Case cases[] = {
      {"branches, wind 1", -1, 1, 0, false, 0xe8a92bfd65c598fbu},
      {"blade fronds, no wind data", 0, 2, 0, false, 0x5193415c7b292c53u},
      {"extrusion fronds, wind 1", 1, 1, 0, false, 0x1bb03271f247c00fu},
      {"extrusion fronds, static lighting, wind 0", 1, 0, 1, false, 0x43261aefd399dff5u},
      {"extrusion fronds, texture flip, wind 1", 1, 1, 0, true, 0x6339938cd200b40fu},
  };
  SptTree tree = LeafyBranches();
  // Disturbed, bent and rough branches: every term of a ring vertex counts.
  tree.levels[0].curves[0] = test::CurveText("4 4 0", {"0 1 1 0 0.1", "1 1 1 0 0.1"});
  tree.levels[1].curves[0] = test::CurveText("20 20 0", {"0 0.5 1 0 0.1", "1 1 1 0 0.1"});
  tree.levels[1].curves[1] = test::CurveText("0.3 0.3 0", {"0 1 1 0 0.1", "1 1 1 0 0.1"});
  tree.levels[1].crossSections = 9;
  tree.levels[1].segments = 5;
  const Bytes block = test::BuildSpt(tree);
  for (const Case& c : cases) {
    // Each case resets process-wide state and sets the same six-matrix wind table, so the texture
    // flip or table of one case cannot reach the next.
    CTreeRT::ResetRuntimeState();
    CTreeRT::SetNumWindMatrices(6);
    CTreeRT::SetTextureFlip(c.textureFlip);
    CTreeRT model;
    ASSERT_TRUE(Load(model, block)) << c.name;
    // Frond settings are changed on the loaded model, since the block itself has fronds off.
    if (c.frondType >= 0) {
      CFrondEngine& fronds = *model.GetFrondEngine();
      fronds.m_ucFrondsEnabled = 1;
      fronds.m_nFirstFrondLevel = 1;
      fronds.m_nFrondType = c.frondType;
      fronds.m_fLodFractionLast = 0.4f;
    }
    model.SetBranchWindMethod(c.windMethod);
    model.SetFrondWindMethod(c.windMethod);
    model.SetBranchLightingMethod(c.lightingMethod);
    model.SetFrondLightingMethod(c.lightingMethod);
    ASSERT_TRUE(model.Compute(nullptr, 3, true)) << c.name;
    ASSERT_GT(model.GetBranchGeometry()->GetVertexCount(), 0) << c.name;
    // Fronds give vertices only in the cases that enable them.
    EXPECT_EQ(model.GetFrondGeometry()->GetVertexCount() > 0, c.frondType >= 0) << c.name;
    GeometrySum sum;
    sum.Add(*model.GetBranchGeometry());
    sum.Add(*model.GetFrondGeometry());
    CTreeRT::SGeometry g;
    model.GetGeometry(g, CTreeRT::kLeafGeometry);
    ASSERT_GT(g.m_nNumLeafLods, 0) << c.name;
    for (std::int32_t l = 0; l < g.m_nNumLeafLods; ++l) {
      sum.Add(g.m_pLeaves[l].m_pCenterCoords, 3 * static_cast<std::size_t>(g.m_pLeaves[l].m_nLeafCount));
    }
    // The seven sizes go into the sum too, so a change to the box or footprint also changes it.
    sum.Add(model.GetTreeSizes(), 7);
    EXPECT_EQ(sum.Value(), c.sum) << c.name << std::hex << ": 0x" << sum.Value();
  }
}

TEST_F(TreeModelTest, PlacedLeavesAndTheirLodsKeepEveryBit) {
  // Sums of every branch, frond and leaf array, leaf LODs included, taken
  // when the spacing test compared each new leaf with every earlier one
  // (the large trees under a raised budget): the grid must give the same
  // bits, in each spacing mode (0 none, 1 the branch's leaves, 2 the
  // tree's), and the trees of 14,251 and 50,054 leaves compute within the
  // budget.
  using bench::tree_gallery::BuildTree;
  using bench::tree_gallery::GalleryShape;
  const Bytes small = BuildTree(bench::tree_gallery::Leafy(3.0f, 5.0f));
  const Bytes medium = BuildTree(GalleryShape(2));
  struct Case {
    const char* name;
    const Bytes* block;
    std::int32_t spacing;  // -1: as the data says (2)
    std::size_t leaves;
    std::uint64_t sum;
  };
  const Bytes gallery1 = BuildTree(GalleryShape(1));
  const Bytes gallery3 = BuildTree(GalleryShape(3));
  const Bytes gallery4 = BuildTree(GalleryShape(4));
  const Case cases[] = {
      {"small, no spacing", &small, 0, 59, 0x3042ee64103ab9d2u},
      {"small, the branch's leaves", &small, 1, 43, 0x610915cc5af2245eu},
      {"small, the tree's leaves", &small, 2, 43, 0x610915cc5af2245eu},
      {"958 leaves", &gallery1, -1, 958, 0x000eaf8cf88a903bu},
      {"3,766 leaves", &medium, -1, 3766, 0x02b156e27809d478u},
      {"5,159 leaves, the branch's leaves", &medium, 1, 5159, 0x6168e7cfa0f92285u},
      {"14,251 leaves", &gallery3, -1, 14251, 0xece5098cdb82c598u},
      {"50,054 leaves", &gallery4, -1, 50054, 0x0eaa06c956ab58b8u},
  };
  for (const Case& c : cases) {
    CTreeRT::ResetRuntimeState();
    CTreeRT::SetNumWindMatrices(6);
    CTreeRT model;
    ASSERT_TRUE(Load(model, *c.block)) << c.name;
    // The spacing mode is written into the leaf info after loading; -1 keeps the mode the data
    // gives.
    if (c.spacing >= 0) model.GetEngine()->m_cLeafInfo.m_nValue3008 = c.spacing;
    // The error text is printed on failure, so a budget refusal on the large trees shows its
    // reason.
    ASSERT_TRUE(model.Compute(nullptr, 1, true)) << c.name << ": " << CTreeRT::GetLastError();
    // The placed-leaf count is checked apart from the sum, so a spacing change that drops or adds
    // leaves is named directly.
    EXPECT_EQ(model.GetEngine()->m_vLeaves.size(), c.leaves) << c.name;
    const std::uint64_t sum = test::ComputedSum(model);
    EXPECT_EQ(sum, c.sum) << c.name << std::hex << ": 0x" << sum;
  }
}

TEST_F(TreeModelTest, WithoutTransientDataTheModelRefuses) {
  const std::uint32_t before = GetTrackedBytes();
  {
    CTreeRT model;
    ASSERT_TRUE(Load(model, test::BuildSpt(test::LeafyTrunk())));
    // Transient data is freed directly on the engine, and every call that needs it must then
    // refuse.
    model.GetEngine()->FreeTransientData();
    std::uint32_t size = 7;
    // Only the null result is checked, whatever size held before the call.
    EXPECT_EQ(model.SaveTree(size, false), nullptr);
    EXPECT_EQ(CTreeRT::GetLastError(), "cannot Save() after DeleteTransientData() is called");
    model.SetTreeSize(3.0f, 0.0f);
    EXPECT_EQ(CTreeRT::GetLastError(), "SetTreeSize() has no effect after DeleteTransientData() has been called");
    EXPECT_EQ(model.Clone(), nullptr);
  }
  // Destroying the model at the end of the scope reports that no transient data was left to
  // delete, and it leaves no tracked bytes.
  EXPECT_EQ(CTreeRT::GetLastError(), "DeleteTransientData() called with no intact transient data");
  EXPECT_EQ(GetTrackedBytes(), before);
}

TEST_F(TreeModelTest, MalformedDataFailsTheLoadWithTheGuardText) {
  CTreeRT model;
  const std::uint8_t garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Malformed data gives a false return and the text of an unknown system exception.
  EXPECT_FALSE(model.LoadTree(garbage, 8));
  EXPECT_EQ(CTreeRT::GetLastError(), "CTreeRT::LoadTree(Memory block) - threw an unknown system exception");
  // The error is cleared, so the null-pointer case must set the same text again by itself.
  CTreeRT::ResetRuntimeState();
  EXPECT_FALSE(model.LoadTree(nullptr, 100));
  EXPECT_EQ(CTreeRT::GetLastError(), "CTreeRT::LoadTree(Memory block) - threw an unknown system exception");
  // A negative size is refused too; its text is not checked.
  EXPECT_FALSE(model.LoadTree(garbage, -8));
}

// Passes every call to malloc until armed, then refuses the next ones;
// with a countdown, it arms itself after that many more calls.
class FailingWhenArmed : public CTreeAllocator {
 public:
  void* Alloc(std::size_t size, std::size_t) override {
    // Each call counts the countdown down, and the call that brings it to zero already fails:
    // countdown 5 lets four calls through and refuses the fifth and every one after it until armed
    // is cleared.
    if (countdown > 0 && --countdown == 0) armed = true;
    return armed ? nullptr : std::malloc(size);
  }
  void Free(void* block) override { std::free(block); }
  bool armed = false;
  int countdown = 0;
};

TEST_F(TreeModelTest, AFailingAllocationFailsTheComputeAndLeaksNothing) {
  const std::uint32_t before = GetTrackedBytes();
  FailingWhenArmed allocator;
  {
    test::InstalledAllocator installed(&allocator);
    // The object itself comes from the installed allocator too.
    allocator.armed = true;
    // The model's own operator new draws on the installed allocator, so the refusal comes out of
    // new as std::bad_alloc.
    EXPECT_THROW(delete new CTreeRT, std::bad_alloc);
    allocator.armed = false;
    CTreeRT* model = new CTreeRT;
    ASSERT_TRUE(Load(*model, LeafyFrondBlock()));
    // The model loads with memory available, then the allocator is armed so that Compute's first
    // request fails.
    allocator.armed = true;
    EXPECT_FALSE(model->Compute(nullptr, 1, true));
    EXPECT_EQ(CTreeRT::GetLastError(), "CTreeRT::Compute - failed [bad allocation]");
    // A failed compute leaves the model uncomputed, and saving it then fails with the same
    // allocation text.
    EXPECT_FALSE(model->IsComputed());
    std::uint32_t size = 0;
    EXPECT_EQ(model->SaveTree(size, false), nullptr);
    EXPECT_EQ(CTreeRT::GetLastError(), "CTreeRT::SaveTree - failed [bad allocation]");
    // The allocator is disarmed before the delete; the end check requires every tracked byte the
    // model took to come back.
    allocator.armed = false;
    delete model;
  }
  EXPECT_EQ(GetTrackedBytes(), before);
}

TEST_F(TreeModelTest, AModelWhoseConstructionFailedRefusesEverything) {
  const std::uint32_t before = GetTrackedBytes();
  FailingWhenArmed allocator;
  {
    test::InstalledAllocator installed(&allocator);
    // keeper is made with memory available and outlives the failed model, so the count afterwards
    // shows that only the failed model went.
    CTreeRT* keeper = new CTreeRT;
    // The object and its first three parts are made, the fourth part fails.
    allocator.countdown = 5;
    CTreeRT* model = new CTreeRT;
    allocator.armed = false;
    {
      // Construction does not throw: the failure is recorded as the last error and the model is
      // left incomplete.
      EXPECT_EQ(CTreeRT::GetLastError(), "CTreeRT::CTreeRT( ) - failed [bad allocation]");
      const Bytes block = test::BuildSpt(SptTree());
      EXPECT_FALSE(Load(*model, block));
      // An incomplete model refuses loading with its own text, and it refuses Compute too.
      EXPECT_EQ(CTreeRT::GetLastError(), "CTreeRT::LoadTree(Memory block) - failed [incomplete tree model]");
      EXPECT_FALSE(model->Compute(nullptr, 1, true));
      delete model;
    }
    EXPECT_EQ(CTreeRT::GetNumTrees(), 1);
    delete keeper;
  }
  EXPECT_EQ(CTreeRT::GetNumTrees(), 0);
  EXPECT_EQ(GetTrackedBytes(), before);
}

TEST_F(TreeModelTest, StaticLeafLightingRunsWithTheLeafMethodOne) {
  CTreeRT model;
  ASSERT_TRUE(Load(model, LeafyFrondBlock()));
  stLight light;
  // Light 0 has kind 0 at position (0, 0, 1) and is passed with true.
  light.m_fKind = 0.0f;
  light.m_afPosition[2] = 1.0f;
  ASSERT_TRUE(CLightingEngine::SetLight(0, light, true));
  // Corner colours are stored only with this flag set, and the check below reads them.
  model.GetLightingEngine()->m_nLeafLightingFlags = CLightingEngine::kStoreCornerColors;
  model.SetLeafLightingMethod(1);
  ASSERT_TRUE(model.Compute(nullptr, 1, true));
  const TreeVector<SBillboardLeaf>& leaves = model.GetEngine()->m_pLeafLods[0];
  ASSERT_FALSE(leaves.empty());
  bool lit = false;
  // At least one corner colour must differ from 0xffffffff, so some leaf was actually lit.
  for (const SBillboardLeaf& leaf : leaves) lit = lit || leaf.m_auCornerColors[0] != 0xffffffffu;
  EXPECT_TRUE(lit);
  // SetLight acts on the class, not on this model, so light 0 is put back to a default light with
  // false.
  CLightingEngine::SetLight(0, stLight(), false);
}

TEST_F(TreeModelTest, StaticOptionAndTextureFlipAreProcessWide) {
  CTreeRT::SetStaticOption(true);
  CTreeRT::SetTextureFlip(true);
  EXPECT_TRUE(CTreeRT::GetStaticOption());
  EXPECT_TRUE(CTreeRT::GetTextureFlip());
  // Reset clears both flags and empties the last error.
  CTreeRT::ResetRuntimeState();
  EXPECT_FALSE(CTreeRT::GetStaticOption());
  EXPECT_FALSE(CTreeRT::GetTextureFlip());
  EXPECT_EQ(CTreeRT::GetLastError(), "");
}

}  // namespace
}  // namespace trt

namespace trt {
namespace {

// The tree data of `block` after `edit` on a model that loaded it.
Bytes EditedBlock(const Bytes& block, void (*edit)(CTreeRT&)) {
  // Loading, editing and saving writes the edit into the data, so hostile values reach Load
  // exactly as data would.
  CTreeRT model;
  EXPECT_TRUE(Load(model, block));
  edit(model);
  return Save(model);
}

// A trunk of size 4 (length 6) with `segments` + 1 rings of
// `crossSections` segments and trunc(1.5 x `frequency`) children of the
// given rings, whose children would be leaves.
Bytes TrunkBlock(std::int32_t segments, std::int32_t crossSections, float frequency = 0.0f,
                 std::int32_t childSegments = 3, std::int32_t childCrossSections = 6) {
  SptTree tree = test::LeafyTrunk();
  // Level 0 is the trunk; with frequency 0 it has no children.
  tree.levels[0].segments = segments;
  tree.levels[0].crossSections = crossSections;
  tree.levels[0].frequency = frequency;
  tree.levels[1] = test::FlatLevel(0.5f, 0.1f, 45.0f);
  tree.levels[1].frequency = 0.0f;
  tree.levels[1].segments = childSegments;
  tree.levels[1].crossSections = childCrossSections;
  tree.levels.push_back(test::FlatLevel(0.1f, 0.01f, 30.0f));
  return test::BuildSpt(tree);
}

// The texts a compute reports when the work budget runs out and when a value is not finite.
constexpr const char* kTooMuchWork =
    "CTreeRT::Compute - failed [the tree data asks for more work than one compute is given]";
constexpr const char* kNotFinite = "CTreeRT::Compute - failed [the tree data gives a vertex or box that is not finite]";
// Extremes of 32-bit counts, fed to counts that are signed in the data.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

TEST_F(TreeModelTest, HostileCountsAreRefusedOrStoppedByTheWorkBudgetWithinBoundedMemory) {
  struct Case {
    const char* what;
    Bytes block;
    // Null: the load refuses the data; "": the compute succeeds; else the
    // compute's error text.
    const char* error;
  };
  // (199 + 1) x (149 + 1) = 30,000 ring vertices.
  const Bytes trunk = TrunkBlock(199, 149);  // 30,000 ring vertices
  const Bytes fronds = LeafyFrondBlock();
  // Frond type 1 is the extrusion kind that the floor cases edit.
  const Bytes extrusion = EditedBlock(fronds, [](CTreeRT& m) { m.GetFrondEngine()->m_nFrondType = 1; });
  const Case cases[] = {
      {"100,000 frond LODs", EditedBlock(fronds, [](CTreeRT& m) { m.GetFrondEngine()->m_nNumLods = 100000; }), nullptr},
      {"1025 frond LODs", EditedBlock(fronds, [](CTreeRT& m) { m.GetFrondEngine()->m_nNumLods = 1025; }), nullptr},
      {"1024 frond LODs", EditedBlock(fronds, [](CTreeRT& m) { m.GetFrondEngine()->m_nNumLods = 1024; }), ""},
      {"1024 branch LODs of a 30,000-vertex trunk",
       EditedBlock(trunk, [](CTreeRT& m) { m.GetEngine()->m_nNumBranchLods = 1024; }), kTooMuchWork},
      {"6 branch LODs of that trunk", EditedBlock(trunk, [](CTreeRT& m) { m.GetEngine()->m_nNumBranchLods = 6; }),
       ""},
      // 288,300 ring vertices from 9 KB of data: a real tree, which the
      // budget admits whatever the size of its data.
      {"6 branch LODs of 300 branches of 961 vertices",
       EditedBlock(TrunkBlock(30, 30, 200.0f, 30, 30), [](CTreeRT& m) { m.GetEngine()->m_nNumBranchLods = 6; }),
       ""},
      {"50,000,000 flares",
       EditedBlock(TrunkBlock(3, 8), [](CTreeRT& m) { m.GetEngine()->EditBranchLevel(0).m_nNumFlares = 50000000; }),
       kTooMuchWork},
      {"200,000 flares summed around rings of 10,000 segments",
       EditedBlock(TrunkBlock(3, 10000), [](CTreeRT& m) { m.GetEngine()->EditBranchLevel(0).m_nNumFlares = 200000; }),
       kTooMuchWork},
      {"INT_MIN flares", EditedBlock(TrunkBlock(3, 8), [](CTreeRT& m) {
         // INT_MIN flares load and compute without error.
         m.GetEngine()->EditBranchLevel(0).m_nNumFlares = kIntMin;
       }),
       ""},
      {"cross sections INT_MIN", TrunkBlock(3, kIntMin), ""},
      {"cross sections INT_MIN + 2", TrunkBlock(3, kIntMin + 2), ""},
      {"cross sections INT_MAX", TrunkBlock(3, kIntMax), kTooMuchWork},
      {"segments INT_MAX", TrunkBlock(kIntMax, 8), kTooMuchWork},
      {"segments INT_MIN", TrunkBlock(kIntMin, 8), ""},
      {"frond segments INT_MAX", EditedBlock(fronds, [](CTreeRT& m) {
         m.GetFrondEngine()->m_nFrondSegments = kIntMax;
         m.GetFrondEngine()->m_ucSegmentCountFlag = 1;
       }),
       kTooMuchWork},
      {"extrusion frame floor 10^9",
       EditedBlock(extrusion, [](CTreeRT& m) { m.GetFrondEngine()->m_nMinExtraFrames = 1000000000; }), kTooMuchWork},
      {"extrusion frame floor INT_MAX",
       EditedBlock(extrusion, [](CTreeRT& m) { m.GetFrondEngine()->m_nMinExtraFrames = kIntMax; }), kTooMuchWork},
      {"extrusion frame floor INT_MIN",
       EditedBlock(extrusion, [](CTreeRT& m) { m.GetFrondEngine()->m_nMinExtraFrames = kIntMin; }), ""},
      {"extrusion point floor INT_MAX",
       EditedBlock(extrusion, [](CTreeRT& m) { m.GetFrondEngine()->m_nMinProfileHalf = kIntMax; }), kTooMuchWork},
      {"extrusion point floor INT_MIN",
       EditedBlock(extrusion, [](CTreeRT& m) { m.GetFrondEngine()->m_nMinProfileHalf = kIntMin; }), ""},
      {"a million frond maps", EditedBlock(fronds, [](CTreeRT& m) {
         SEmbeddedTexCoords& coords = m.MakeEmbeddedTexCoords();
         coords.m_nNumFrondMaps = 1000000;
         // Eight floats per map: 1,000,000 maps take 8,000,000 floats, 32 MB, which is still
         // within the peak limit.
         coords.m_pFrondTexCoords = TrackedNewArray<float>(8000000, "test frond maps");
         for (std::size_t i = 0; i < 8000000; ++i) coords.m_pFrondTexCoords[i] = 0.25f;
       }),
       ""},
      {"size NaN", EditedBlock(trunk, [](CTreeRT& m) { m.GetEngine()->m_fSize = std::nanf(""); }), kNotFinite},
      {"size infinite",
       EditedBlock(trunk, [](CTreeRT& m) { m.GetEngine()->m_fSize = std::numeric_limits<float>::infinity(); }),
       kNotFinite},
      {"segment exponent NaN",
       EditedBlock(TrunkBlock(3, 8), [](CTreeRT& m) { m.GetEngine()->EditBranchLevel(0).m_fSegmentExponent = std::nanf(""); }),
       kNotFinite},
      {"wind value NaN", EditedBlock(TrunkBlock(3, 8), [](CTreeRT& m) { m.GetEngine()->m_cWindInfo.m_fValue = std::nanf(""); }),
       kNotFinite},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.block.empty()) << c.what;
    // PeakAllocator records the most memory held at once while installed, the load included.
    test::PeakAllocator peak;
    {
      test::InstalledAllocator installed(&peak);
      CTreeRT model;
      const bool loaded = Load(model, c.block);
      // A null error means the load itself must refuse the data.
      EXPECT_EQ(loaded, c.error != nullptr) << c.what;
      if (loaded && c.error != nullptr) {
        const bool computed = model.Compute(nullptr, 1, true);
        // An empty error text means the compute must succeed.
        EXPECT_EQ(computed, *c.error == '\0') << c.what;
        if (!computed) {
          EXPECT_EQ(CTreeRT::GetLastError(), c.error) << c.what;
        }
        CTreeRT::SGeometry g;
        // The geometry is requested even after a failure, to show it can still be read.
        model.GetGeometry(g, 15);
        if (!computed) {
          // A refused compute leaves no branch or frond vertices behind.
          EXPECT_EQ(model.GetBranchGeometry()->GetVertexCount(), 0) << c.what;
          EXPECT_EQ(model.GetFrondGeometry()->GetVertexCount(), 0) << c.what;
        }
      }
    }
    // What the model held at once, its tree data included.
    EXPECT_LT(peak.peak, std::size_t{400} << 20) << c.what;
  }
}

// The budget of a compute is absolute: a trunk of 30,000 ring vertices
// (about 44 million units) computes from its own 2,228 bytes as from 8 KB
// of data, and only a budget a harness lowers (to 20 million units) refuses
// it, in both forms; ResetRuntimeState gives the whole budget back.
TEST_F(TreeModelTest, TheWorkBudgetFollowsTheSizeOfTheTreeData) {
  const Bytes bare = TrunkBlock(199, 149);
  // 4,000 bytes of user data pad the same trunk past 8 KB without changing its geometry.
  const Bytes padded = EditedBlock(bare, [](CTreeRT& m) { m.SetUserData(std::string(4000, 'u').c_str()); });
  ASSERT_EQ(bare.size(), 2228u);
  ASSERT_GE(padded.size(), 8192u);
  // The budget starts at the compiled default, which is at least a billion units.
  EXPECT_EQ(CTreeRT::GetComputeWorkBudget(), kComputeWorkBudget);
  EXPECT_GE(kComputeWorkBudget, 1'000'000'000u);
  const struct {
    const char* what;
    const Bytes* block;
    std::uint64_t budget;
    bool computes;
  } cases[] = {{"bare", &bare, kComputeWorkBudget, true},
               {"with user data", &padded, kComputeWorkBudget, true},
               {"bare, lowered budget", &bare, 20'000'000, false},
               {"with user data, lowered budget", &padded, 20'000'000, false},
               {"bare again", &bare, kComputeWorkBudget, true}};
  for (const auto& c : cases) {
    // The budget is set before each model is made; 20 million is below the trunk's cost, while the
    // default admits it whatever the data's size.
    CTreeRT::SetComputeWorkBudget(c.budget);
    CTreeRT model;
    ASSERT_TRUE(Load(model, *c.block)) << c.what;
    EXPECT_EQ(model.Compute(nullptr, 1, true), c.computes) << c.what;
    if (!c.computes) {
      EXPECT_EQ(CTreeRT::GetLastError(), kTooMuchWork) << c.what;
    }
  }
  // A budget of 1 is set and then reset, which shows that ResetRuntimeState restores the default
  // from any value.
  CTreeRT::SetComputeWorkBudget(1);
  CTreeRT::ResetRuntimeState();
  EXPECT_EQ(CTreeRT::GetComputeWorkBudget(), kComputeWorkBudget);
}

TEST_F(TreeModelTest, AComputeThatFailedPartWayLeavesNothingAndARetryEqualsAFreshCompute) {
  // With fronds the branches are handed to the frond engine; without them
  // the trunk keeps its children, and freeing them while memory stays
  // refused must not ask for any.
  struct Case {
    const char* what;
    Bytes block;
    bool fronds;
  };
  const Case cases[] = {
      {"fronds", LeafyFrondBlock(), true},
      {"kept branches", test::BuildSpt(LeafyBranches()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh model computed with memory available gives the expected snapshot.
    CTreeRT fresh;
    ASSERT_TRUE(Load(fresh, c.block));
    ASSERT_TRUE(fresh.Compute(nullptr, 1, true));
    const Snapshot expected = Take(fresh);
    ASSERT_FALSE(expected.branchCoords.empty());
    ASSERT_EQ(expected.frondCoords.empty(), !c.fronds);
    ASSERT_FALSE(expected.leafCounts.empty());
    // How many allocations the compute makes, so that the refusals below
    // fall from early in the branches to the last one.
    int allocations = 0;
    {
      FailingWhenArmed counter;
      test::InstalledAllocator installed(&counter);
      CTreeRT model;
      ASSERT_TRUE(Load(model, c.block));
      // A countdown too large to reach lets every call through while counting: the amount it
      // dropped is the number of allocations the compute made, the load excluded because the
      // countdown is set after it.
      counter.countdown = 1 << 30;
      ASSERT_TRUE(model.Compute(nullptr, 1, true));
      allocations = (1 << 30) - counter.countdown;
    }
    ASSERT_GT(allocations, 20);
    // For 100 allocations the refusals fall at calls 1, 25, 50, 75 and 100, the last of them being
    // the compute's final allocation.
    for (int countdown : {1, allocations / 4, allocations / 2, 3 * allocations / 4, allocations}) {
      FailingWhenArmed allocator;
      test::InstalledAllocator installed(&allocator);
      CTreeRT model;
      ASSERT_TRUE(Load(model, c.block));
      allocator.countdown = countdown;
      EXPECT_FALSE(model.Compute(nullptr, 1, true)) << countdown;
      EXPECT_EQ(CTreeRT::GetLastError(), "CTreeRT::Compute - failed [bad allocation]") << countdown;
      // Memory is made available again before the checks, so the retry and the frees it needs can
      // succeed.
      allocator.armed = false;
      allocator.countdown = 0;
      // The failed compute must leave no geometry, no LODs, no fronds, no branch tree and no
      // leaves.
      EXPECT_EQ(model.GetBranchGeometry()->GetVertexCount(), 0) << countdown;
      EXPECT_EQ(model.GetFrondGeometry()->GetVertexCount(), 0) << countdown;
      EXPECT_EQ(model.GetBranchGeometry()->GetNumLods(), 0) << countdown;
      EXPECT_EQ(model.GetLeafGeometry()->GetNumLods(), 0) << countdown;
      EXPECT_TRUE(model.GetFrondEngine()->m_vFronds.empty()) << countdown;
      EXPECT_EQ(model.GetEngine()->m_pBranch, nullptr) << countdown;
      EXPECT_TRUE(model.GetEngine()->m_vLeaves.empty()) << countdown;
      // A retry on the same model must match a fresh compute exactly.
      ASSERT_TRUE(model.Compute(nullptr, 1, true)) << countdown;
      EXPECT_TRUE(Take(model) == expected) << countdown;
      EXPECT_EQ(model.GetBranchGeometry()->GetVertexCount(), fresh.GetBranchGeometry()->GetVertexCount()) << countdown;
      EXPECT_EQ(model.GetFrondGeometry()->GetVertexCount(), fresh.GetFrondGeometry()->GetVertexCount()) << countdown;
    }
  }
}

TEST_F(TreeModelTest, AnEmptyCollisionListSavesDataTheModelLoadsBack) {
  for (const bool emptied : {false, true}) {
    CTreeRT model;
    ASSERT_TRUE(Load(model, LeafyFrondBlock()));
    // One case never touches the list, and the other adds one entry and clears it, so the list is
    // empty after having held an object.
    TreeVector<SCollisionObject>& list = model.MakeCollisionObjects();
    if (emptied) {
      list.push_back(SCollisionObject{});
      list.clear();
    }
    const Bytes saved = Save(model);
    ASSERT_FALSE(saved.empty());
    CTreeRT loaded;
    ASSERT_TRUE(Load(loaded, saved)) << CTreeRT::GetLastError();
    // Each form saves to data that loads back to identical bytes and then computes.
    EXPECT_EQ(Save(loaded), saved);
    ASSERT_TRUE(loaded.Compute(nullptr, 1, true));
  }
}


}  // namespace
}  // namespace trt
