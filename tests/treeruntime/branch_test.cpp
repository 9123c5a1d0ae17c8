/*
 * Checks CBranch: where its spine vertices are stored, how EmitToLod stitches neighbouring rings
 * into one triangle strip, how it collects nodes in pre-order, and how it deep-copies. It also
 * checks how CTreeEngine picks branches for each LOD by size measure. The fixture seeds the random
 * generator and records tracked bytes and the live branch count before each test, then requires
 * both to be unchanged afterwards. The helpers build uniform spines, attach owned copies of
 * children, and read one strip back through its descriptor pair.
 */
#include "treeruntime/branch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "treeruntime/indexed_geometry.h"
#include "treeruntime/tree_engine.h"
#include "treeruntime/tree_random.h"

namespace trt {
namespace {

using Indices = std::vector<std::int32_t>;

class BranchTest : public ::testing::Test {
 protected:
  // A fixed seed keeps random draws repeatable; the two baselines let TearDown catch any
  // allocation or branch that outlives the test.
  void SetUp() override {
    CTreeRandom::Seed(3);
    bytes_ = GetTrackedBytes();
    branches_ = CBranch::GetLiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(GetTrackedBytes(), bytes_) << "the test leaked tracked memory";
    EXPECT_EQ(CBranch::GetLiveCount(), branches_) << "the test leaked branches";
  }

 private:
  std::uint32_t bytes_ = 0;
  std::int32_t branches_ = 0;
};

// A branch of `vertices` spine vertices whose rings have `rings` segments.
void MakeSpine(CBranch& b, std::int32_t vertices, std::int32_t rings, std::int32_t first) {
  // The vertex count must be set first, because it decides whether GetVertices points at inline or
  // tracked storage.
  b.SetNumVertices(vertices);
  for (std::int32_t i = 0; i < vertices; ++i) b.GetVertices()[i].m_nRingCount = rings;
  // A first vertex of -1 makes EmitToLod emit no strip, as NoStripWithoutAFirstVertexOrASegment
  // shows.
  b.m_nFirstVertex = first;
  b.m_nNumCrossSections = rings;
}

// Keeps a copy of `child` in `parent`'s list, as the builder does.
CBranch* Keep(CBranch& parent, const CBranch& child) {
  SBranchChild kept;
  // The copy lives in tracked memory, and the fixture's leak checks expect the owning parent to
  // release it, so only owned children go in the list.
  kept.m_pBranch = TrackedNew<CBranch>("test", child);
  kept.m_pBranch->m_bOwned = true;
  kept.m_pBranch->m_pParent = &parent;
  parent.m_vChildren.push_back(kept);
  return kept.m_pBranch;
}

// Each strip has a descriptor pair: an offset into the LOD's strip indices, then a length. For
// example, strip 1 reads descriptors[2] and descriptors[3].
Indices Strip(const CIndexedGeometry& g, std::int32_t lod, std::size_t strip) {
  const TreeVector<std::int32_t>& descriptors = *g.GetStripDescriptors(lod);
  const auto first = g.GetStripIndices(lod)->begin() + descriptors[2 * strip];
  return Indices(first, first + descriptors[2 * strip + 1]);
}

TEST_F(BranchTest, SpinesBelowTenVerticesLiveInline) {
  CBranch b(nullptr, false);
  EXPECT_EQ(b.m_nNumVertices, -1);
  EXPECT_EQ(b.m_nFirstVertex, -1);
  const std::uint32_t before = GetTrackedBytes();
  // Nine vertices still fit inline, so no tracked bytes are spent.
  b.SetNumVertices(9);
  EXPECT_TRUE(b.HasInlineVertices());
  EXPECT_EQ(GetTrackedBytes(), before);
  // Inline vertices still start with this orientation element at 1.
  EXPECT_EQ(b.GetVertices()[8].m_mOrientation.m[4], 1.0f);
  // Ten vertices no longer fit inline and move to tracked storage.
  b.SetNumVertices(10);
  EXPECT_FALSE(b.HasInlineVertices());
  EXPECT_GT(GetTrackedBytes(), before);
  b.GetVertices()[9].m_fRadius = 2.0f;
  // Shrinking back under ten returns to inline storage and gives back the tracked bytes.
  b.SetNumVertices(3);
  EXPECT_TRUE(b.HasInlineVertices());
  EXPECT_EQ(GetTrackedBytes(), before);
}

TEST_F(BranchTest, RingStitching) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> rings;
    std::int32_t first;
    Indices strip;
  };
  // Each ring has count + 1 vertices, so it closes on itself. For {3, 3} from 0, the rings are
  // 0..3 and 4..7. The strip alternates upper and lower (4, 0, 5, 1, ...) and then repeats the
  // last index twice. For {4, 2} from 10, the rings are 10..14 and 15..17, and the coarser upper
  // ring repeats 16 and 17 while the finer ring runs on. The last case shows indices above 65535
  // are kept whole.
  const Case cases[] = {
      {"equal rings", {3, 3}, 0, {4, 0, 5, 1, 6, 2, 7, 3, 7, 7}},
      {"a finer ring below", {4, 2}, 10, {15, 10, 16, 11, 16, 12, 17, 13, 17, 14, 17, 17}},
      {"three rings", {2, 2, 2}, 0, {3, 0, 4, 1, 5, 2, 5, 5, 6, 3, 7, 4, 8, 5, 8, 8}},
      {"past 16 bits", {3, 3}, 70000, {70004, 70000, 70005, 70001, 70006, 70002, 70007, 70003, 70007, 70007}},
  };
  for (const Case& c : cases) {
    CBranch b(nullptr, false);
    b.SetNumVertices(static_cast<std::int32_t>(c.rings.size()));
    for (std::size_t i = 0; i < c.rings.size(); ++i) b.GetVertices()[i].m_nRingCount = c.rings[i];
    b.m_nFirstVertex = c.first;
    // The cross-section count is the largest ring count; below two, nothing is emitted.
    b.m_nNumCrossSections = *std::max_element(c.rings.begin(), c.rings.end());
    CIndexedGeometry g(nullptr, false);
    g.SetNumLods(1);
    b.EmitToLod(0, g);
    EXPECT_EQ(Strip(g, 0, 0), c.strip) << c.name;
    // Three rings still make a single strip, counted once.
    EXPECT_EQ(g.GetStripCounter(), 1) << c.name;
  }
}

TEST_F(BranchTest, AStraightSpineGivesOneStripOfClosedLength) {
  for (std::int32_t n : {2, 5, 12}) {
    for (std::int32_t k : {3, 6}) {
      CBranch b(nullptr, false);
      MakeSpine(b, n, k, 0);
      CIndexedGeometry g(nullptr, false);
      g.SetNumLods(3);
      // Every vertex a strip can reach must already exist, so the fade array covers each strip
      // index.
      for (std::int32_t v = 0; v < n * (k + 1); ++v) g.AddVertex({0, 0, 0});
      b.EmitToLod(1, g);
      const Indices strip = Strip(g, 1, 0);
      // Each pair of closed rings gives 2(k + 1) alternating indices plus two closing repeats,
      // which is 2k + 4. For n = 5 and k = 6 that is 4 × 16 = 64.
      EXPECT_EQ(strip.size(), static_cast<std::size_t>((n - 1) * (2 * k + 4))) << n << " " << k;
      for (std::int32_t index : strip) ASSERT_LT(index, n * (k + 1));
      // The LOD's fade, 1 - (1 + 1) / 3, on every vertex the strip uses.
      for (std::int32_t index : strip) EXPECT_FLOAT_EQ(g.GetLodFades()[static_cast<std::size_t>(index)], 1.0f / 3.0f);
      // Emitting again to the last of three LODs overwrites the fade with -1.
      b.EmitToLod(2, g);
      EXPECT_EQ(g.GetLodFades()[0], -1.0f);  // the last LOD
    }
  }
}

TEST_F(BranchTest, NoStripWithoutAFirstVertexOrASegment) {
  CIndexedGeometry g(nullptr, false);
  g.SetNumLods(1);
  CBranch none(nullptr, false);
  MakeSpine(none, 4, 3, -1);
  none.EmitToLod(0, g);
  CBranch single(nullptr, false);
  MakeSpine(single, 1, 3, 0);
  single.EmitToLod(0, g);
  EXPECT_TRUE(g.GetStripDescriptors(0)->empty());
}

TEST_F(BranchTest, NoStripFromRingsOfFewerThanTwoSegments) {
  // A level of one cross section (6008 = 1) still closes its rings (the
  // profile may give them 1 to 3 segments), but they enclose nothing.
  for (std::int32_t sections : {1, 0, -5}) {
    CIndexedGeometry g(nullptr, false);
    g.SetNumLods(1);
    CBranch flat(nullptr, false);
    MakeSpine(flat, 4, 2, 0);
    flat.m_nNumCrossSections = sections;
    flat.EmitToLod(0, g);
    EXPECT_TRUE(g.GetStripDescriptors(0)->empty()) << sections;
    EXPECT_EQ(g.GetStripCounter(), 0) << sections;
  }
}

// The tree is trunk → a (0.25) → a1 (0.5), and trunk → b (0.75). Pre-order visits the trunk, kept
// a, its copy of a1, then b.
TEST_F(BranchTest, NodesInPreOrderAndDeepCopies) {
  CBranch trunk(nullptr, false);
  MakeSpine(trunk, 12, 3, 0);
  CBranch a(&trunk, false);
  a.m_fPercent = 0.25f;
  CBranch a1(&a, false);
  a1.m_fPercent = 0.5f;
  Keep(a, a1);
  CBranch* keptA = Keep(trunk, a);
  CBranch b(&trunk, false);
  b.m_fPercent = 0.75f;
  Keep(trunk, b);

  TreeVector<CBranch*> nodes;
  trunk.CollectNodes(nodes);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0], &trunk);
  EXPECT_EQ(nodes[1], keptA);
  EXPECT_EQ(nodes[2]->m_fPercent, 0.5f);
  EXPECT_EQ(nodes[3]->m_fPercent, 0.75f);
  // Copying a repoints the copied child's parent at the new copy, not at the stack branch a.
  EXPECT_EQ(nodes[2]->m_pParent, keptA);

  // A copy owns copies of everything.
  const std::int32_t live = CBranch::GetLiveCount();
  {
    // Copying the trunk creates four branches: the copy and its three descendants.
    CBranch copy(trunk);
    EXPECT_EQ(CBranch::GetLiveCount(), live + 4);
    EXPECT_NE(copy.GetVertices(), trunk.GetVertices());
    EXPECT_EQ(copy.m_nNumVertices, 12);
    ASSERT_EQ(copy.m_vChildren.size(), 2u);
    EXPECT_NE(copy.m_vChildren[0].m_pBranch, keptA);
    EXPECT_TRUE(copy.m_vChildren[0].m_pBranch->m_bOwned);
    EXPECT_EQ(copy.m_vChildren[0].m_pBranch->m_vChildren[0].m_pBranch->m_fPercent, 0.5f);
    CBranch assigned(nullptr, false);
    // Assignment deep-copies too, so four more branches are added, giving live + 8.
    assigned = copy;
    EXPECT_EQ(CBranch::GetLiveCount(), live + 8);
  }
  // Leaving the scope destroys both copies and every branch they owned.
  EXPECT_EQ(CBranch::GetLiveCount(), live);
}

// The engine's branch LODs over a trunk with three kept children, each of
// two rings of 3 segments (8 vertices) and the given size measure.
class BranchLodTest : public BranchTest {
 protected:
  // Four branches, each with two rings of four vertices, fill exactly the 32 vertices; child c
  // starts at vertex 8c.
  void Build(CTreeEngine& engine, CIndexedGeometry& geometry, const float (&weights)[4], std::int32_t lods) {
    engine.m_nNumBranchLods = lods;
    geometry.SetNumLods(lods);
    for (int v = 0; v < 32; ++v) geometry.AddVertex({0, 0, 0});
    engine.m_pBranch = TrackedNew<CBranch>("test", nullptr, false);
    MakeSpine(*engine.m_pBranch, 2, 3, 0);
    engine.m_pBranch->m_fSizeMeasure = weights[0];
    // What the builder emitted while growing: the selection replaces it.
    engine.m_pBranch->EmitToLod(0, geometry);
    for (int c = 1; c < 4; ++c) {
      CBranch child(engine.m_pBranch, false);
      MakeSpine(child, 2, 3, 8 * c);
      child.m_fSizeMeasure = weights[c];
      Keep(*engine.m_pBranch, child);
    }
  }
};

TEST_F(BranchLodTest, OneLodTakesEveryNode) {
  CIndexedGeometry geometry(nullptr, false);
  CTreeEngine engine(&geometry);
  Build(engine, geometry, {6, 5, 3, 2}, 1);
  engine.ComputeBranchLods();
  // Eight descriptor entries mean four strips, one per branch; the builder's earlier strip is not
  // among them.
  EXPECT_EQ(geometry.GetStripDescriptors(0)->size(), 8u);  // 4 strips, the builder's one gone
  // Vertex 31 belongs to the last child; with a single LOD its fade is -1.
  EXPECT_EQ(geometry.GetLodFades()[31], -1.0f);
}

TEST_F(BranchLodTest, SixLodsKeepShrinkingSharesOfTheWeight) {
  CIndexedGeometry geometry(nullptr, false);
  CTreeEngine engine(&geometry);
  // Total 16; the trunk (above 0.95 x 6) leads, then 5, 3, 2. Budgets 16,
  // 14.4, 12.8, 11.2, 9.6 and 8: the node that reaches a budget is taken.
  Build(engine, geometry, {6, 5, 3, 2}, 6);
  engine.ComputeBranchLods();
  // The running totals in weight order are 6, 11, 14 and 16. Budget 16 or 14.4 is reached by the
  // fourth node, 12.8 or 11.2 by the third, and 9.6 or 8 by the second.
  const std::size_t strips[6] = {4, 4, 3, 3, 2, 2};
  for (std::int32_t l = 0; l < 6; ++l) EXPECT_EQ(geometry.GetStripDescriptors(l)->size(), 2 * strips[l]) << l;
  // Index 4 starts the trunk's second ring, since its first ring of 3 segments spans 0..3.
  EXPECT_EQ(Strip(geometry, 5, 0)[0], 4);   // the trunk first
  EXPECT_EQ(Strip(geometry, 5, 1)[0], 12);  // then the node of weight 5
  // Each vertex keeps the fade of the last LOD that holds its branch.
  EXPECT_EQ(geometry.GetLodFades()[0], -1.0f);
  EXPECT_EQ(geometry.GetLodFades()[8], -1.0f);
  // The weight-3 branch (vertices 16..23) is last held in LOD 3, giving 1 - (3 + 1) / 6.
  EXPECT_FLOAT_EQ(geometry.GetLodFades()[16], 1.0f - 4.0f / 6.0f);
  // The weight-2 branch is last held in LOD 1, giving 1 - 2/6.
  EXPECT_FLOAT_EQ(geometry.GetLodFades()[24], 1.0f - 2.0f / 6.0f);
}

TEST_F(BranchLodTest, NoTriangleNoSelection) {
  CIndexedGeometry geometry(nullptr, false);
  CTreeEngine engine(&geometry);
  Build(engine, geometry, {6, 5, 3, 2}, 3);
  // Clearing LOD 0 removes the strip emitted in Build.
  geometry.ClearLod(0);  // as if the builder emitted nothing
  engine.ComputeBranchLods();
  // LOD 0 ends with a single empty descriptor pair, and later LODs get none.
  EXPECT_EQ(*geometry.GetStripDescriptors(0), (TreeVector<std::int32_t>{0, 0}));
  EXPECT_TRUE(geometry.GetStripDescriptors(1)->empty());
  // Zero and negative weights: nothing reaches a budget of 0.
  CIndexedGeometry other(nullptr, false);
  CTreeEngine weightless(&other);
  Build(weightless, other, {0, -1, 0, 0}, 2);
  weightless.ComputeBranchLods();
  EXPECT_EQ(*other.GetStripDescriptors(0), (TreeVector<std::int32_t>{0, 0}));
  EXPECT_TRUE(other.GetStripDescriptors(1)->empty());
}

}  // namespace
}  // namespace trt
