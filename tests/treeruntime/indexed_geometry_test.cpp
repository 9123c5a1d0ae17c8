/*
 * Tests the indexed geometry that stores vertex attributes and per-LOD triangle strips, and the
 * parser for the projected-shadow section. Tests fill a geometry with AddVertex and AddStrip, may
 * join each LOD's strips into one with CombineStrips, and then call Finish to build per-LOD tables
 * of strip counts, lengths and start pointers into the index lists. Wind tests arm the effect and
 * then compute it for one LOD, which bends positions from their rest positions using the shared
 * wind matrices. The fixture resets the global texture-flip flag around each test and checks that
 * tracked memory returns to its starting level.
 */
#include "treeruntime/indexed_geometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "treeruntime/projected_shadow.h"
#include "treeruntime/spt_builder.h"
#include "treeruntime/texture_flip.h"
#include "treeruntime/tree_test_util.h"
#include "treeruntime/wind_matrices.h"

namespace trt {
namespace {

using IndexedGeometryIndices = std::vector<std::int32_t>;

class IndexedGeometryTest : public ::testing::Test {
 protected:
  // The texture-flip flag is global state that some tests set, so it is cleared before and after
  // each test to keep tests from affecting one another.
  void SetUp() override {
    SetTextureFlipFlag(false);
    before_ = GetTrackedBytes();
  }
  void TearDown() override {
    SetTextureFlipFlag(false);
    EXPECT_EQ(GetTrackedBytes(), before_) << "the test leaked tracked memory";
  }

 private:
  std::uint32_t before_ = 0;
};

// A geometry with `vertices` vertices along x and the given strips in LOD 0.
void Fill(CIndexedGeometry& g, int vertices, const std::vector<IndexedGeometryIndices>& strips, int lods = 1) {
  // LODs must exist before strips are added, because AddStrip on a LOD that does not exist does
  // nothing.
  g.SetNumLods(lods);
  for (int i = 0; i < vertices; ++i) g.AddVertex({static_cast<float>(i), 0, 0});
  for (const IndexedGeometryIndices& strip : strips) g.AddStrip(0, strip.data(), static_cast<std::int32_t>(strip.size()));
}

// Copies a LOD's index list into a std::vector so that EXPECT_EQ can compare it with a literal.
IndexedGeometryIndices Lod(const CIndexedGeometry& g, int lod) {
  const TreeVector<std::int32_t>* list = g.GetStripIndices(lod);
  return IndexedGeometryIndices(list->begin(), list->end());
}

TEST_F(IndexedGeometryTest, CombineStrips) {
  struct Case {
    const char* name;
    std::vector<IndexedGeometryIndices> strips;
    bool keepWinding;
    IndexedGeometryIndices joined;
  };
  // Each join repeats the last index of one strip and the first index of the next. With the
  // winding kept, the join after the 11 indices 0..8 gets an extra 8, so every strip starts at an
  // even position (6 and 14 rather than 6 and 13). That gives 17 indices rather than 16.
  const Case cases[] = {
      {"4, 5, 3", {{0, 1, 2, 3}, {4, 5, 6, 7, 8}, {9, 10, 11}}, false,
       {0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 8, 8, 9, 9, 10, 11}},
      {"4, 5, 3 keeping the winding", {{0, 1, 2, 3}, {4, 5, 6, 7, 8}, {9, 10, 11}}, true,
       {0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 8, 8, 8, 9, 9, 10, 11}},
      {"one strip", {{3, 1, 4, 1, 5}}, false, {3, 1, 4, 1, 5}},
      {"one strip keeping the winding", {{3, 1, 4, 1, 5}}, true, {3, 1, 4, 1, 5}},
      {"two indices", {{7, 8}}, false, {7, 8}},
  };
  for (const Case& c : cases) {
    CIndexedGeometry g(nullptr, false);
    Fill(g, 12, c.strips);
    // The predicted composite length must match the joined list before any joining is done.
    EXPECT_EQ(g.GetCompositeStripLength(0, c.keepWinding), static_cast<std::int32_t>(c.joined.size())) << c.name;
    g.CombineStrips(c.keepWinding);
    EXPECT_EQ(Lod(g, 0), c.joined) << c.name;
    const std::int32_t length = static_cast<std::int32_t>(c.joined.size());
    // Descriptors are start and length pairs, so a combined LOD holds the single pair {0, length}.
    EXPECT_EQ(*g.GetStripDescriptors(0), (TreeVector<std::int32_t>{0, length})) << c.name;
    // A strip of n indices gives n - 2 triangles, and strips shorter than 3 give none, as in the
    // two-index case.
    EXPECT_EQ(g.GetTriangleCount(0), length < 3 ? 0 : length - 2) << c.name;
  }
}

TEST_F(IndexedGeometryTest, CombineLeavesAnEmptyLodAndAGeometryWithoutVertices) {
  CIndexedGeometry g(nullptr, false);
  Fill(g, 3, {{0, 1, 2}}, 2);
  g.CombineStrips(false);
  EXPECT_TRUE(g.GetStripDescriptors(1)->empty());
  EXPECT_EQ(g.GetTriangleCount(1), 0);

  CIndexedGeometry empty(nullptr, false);
  empty.SetNumLods(1);
  const IndexedGeometryIndices strip = {0, 1, 2, 3};
  empty.AddStrip(0, strip.data(), 4);
  empty.AddStrip(0, strip.data(), 4);
  // The second geometry keeps both strips as separate pairs (4 descriptor entries), because it has
  // no vertices to join.
  empty.CombineStrips(false);  // no vertex: nothing joined
  EXPECT_EQ(empty.GetStripDescriptors(0)->size(), 4u);
}

TEST_F(IndexedGeometryTest, NullIndicesLeaveOneEmptyStrip) {
  CIndexedGeometry g(nullptr, false);
  Fill(g, 4, {{0, 1, 2, 3}});
  // Null indices with a count of 9 still add one strip, but with start 0, length 0 and no indices.
  g.AddStrip(0, nullptr, 9);
  EXPECT_EQ(*g.GetStripDescriptors(0), (TreeVector<std::int32_t>{0, 0}));
  EXPECT_TRUE(g.GetStripIndices(0)->empty());
  g.Finish();
  EXPECT_EQ(g.GetNumStrips()[0], 1);
  EXPECT_EQ(g.GetStripLengths()[0][0], 0);
  EXPECT_EQ(g.GetStripStarts()[0][0], nullptr);  // nothing to point at
  EXPECT_EQ(g.GetTriangleCount(0), 0);
}

TEST_F(IndexedGeometryTest, FinishBuildsTheStripTables) {
  CIndexedGeometry g(nullptr, false);
  // LOD 1 gets no strips, and LOD 2 gets one strip of five indices, added below.
  Fill(g, 6, {{0, 1, 2, 3}, {4, 5}, {1, 2, 3}}, 3);
  const IndexedGeometryIndices other = {5, 4, 3, 2, 1};
  g.AddStrip(2, other.data(), 5);
  g.Finish();
  ASSERT_NE(g.GetNumStrips(), nullptr);
  // The strip-count table holds one entry per LOD, including the empty LOD 1.
  EXPECT_EQ(TrackedArrayCount(g.GetNumStrips()), 3u);
  EXPECT_EQ(g.GetNumStrips()[0], 3);
  EXPECT_EQ(g.GetNumStrips()[1], 0);
  EXPECT_EQ(g.GetNumStrips()[2], 1);
  EXPECT_EQ(g.GetStripLengths()[0][1], 2);
  EXPECT_EQ(g.GetStripStarts()[0][0], g.GetStripIndices(0)->data());
  EXPECT_EQ(*g.GetStripStarts()[0][2], 1);
  // Without CombineStrips no join indices exist, so the third strip starts after 4 + 2 indices.
  EXPECT_EQ(g.GetStripStarts()[0][2], g.GetStripIndices(0)->data() + 6);
  EXPECT_EQ(g.GetTriangleCount(0), 2 + 1);  // the strip of 2 has none
  EXPECT_EQ(g.GetTriangleCount(2), 3);
  // A second Finish replaces the tables; the destructor frees them.
  g.Finish();
  EXPECT_EQ(g.GetNumStrips()[2], 1);
}

TEST_F(IndexedGeometryTest, SetNumLodsAndClearLod) {
  CIndexedGeometry g(nullptr, false);
  Fill(g, 3, {{0, 1, 2}}, 2);
  // ClearLod empties both the descriptors and the indices but keeps the LOD itself.
  g.ClearLod(0);
  EXPECT_TRUE(g.GetStripDescriptors(0)->empty());
  EXPECT_TRUE(g.GetStripIndices(0)->empty());
  g.SetNumLods(4);
  EXPECT_EQ(g.GetNumLods(), 4);
  // LODs are numbered 0 to 3, so LOD 4 is out of range and returns null.
  EXPECT_EQ(g.GetStripDescriptors(4), nullptr);
  // A negative count is clamped to no LODs.
  g.SetNumLods(-2);
  EXPECT_EQ(g.GetNumLods(), 0);
  g.AddStrip(0, nullptr, 0);  // no LOD: nothing
  EXPECT_EQ(g.GetStripDescriptors(0), nullptr);
}

TEST_F(IndexedGeometryTest, PackColorAndWindData) {
  // The packed value has red in the lowest byte, then green and blue, with 0xff at the top. Here
  // 1.0 becomes 0xff, 0.5 becomes 0x7f and 0.0 becomes 0x00.
  EXPECT_EQ(CIndexedGeometry::PackColor(1.0f, 0.5f, 0.0f), 0xff007fffu);
  CWindMatrices wind;
  wind.SetMatrixRange(2, 3);
  CIndexedGeometry g(&wind, false);
  g.AddColor(1.0f, 0.5f, 0.0f);
  EXPECT_EQ(g.GetColors()[0], 0xff007fffu);
  struct Case {
    float value;
    std::int32_t index;
    float weight;
    std::uint8_t matrix;
  };
  // Each weight is 1 minus the value clamped to [0, 1], so -0.5 gives 1, 1.5 gives 0 and 0.25
  // gives 0.75. Every expected matrix falls within 2 to 4, set by SetMatrixRange(2, 3).
  const Case cases[] = {{-0.5f, 0, 1.0f, 2}, {1.5f, 7, 0.0f, 3}, {0.25f, 5, 0.75f, 4}, {0.0f, -1, 1.0f, 4}};
  for (const Case& c : cases) {
    g.AddWindData1(c.value, c.index);
    g.AddWindData2(c.value, c.index);
    EXPECT_EQ(g.GetWindWeights1().back(), c.weight) << c.value;
    EXPECT_EQ(g.GetWindWeights2().back(), c.weight) << c.value;
    EXPECT_EQ(g.GetWindMatrices1().back(), c.matrix) << c.index;
    EXPECT_EQ(g.GetWindMatrices2().back(), c.matrix) << c.index;
  }
}

TEST_F(IndexedGeometryTest, AttributesAndRestPositions) {
  CIndexedGeometry still(nullptr, false);
  still.SetWindData(true);
  // With wind data but no SetWindMethod(1), no rest position is kept. The vertex still gets the
  // default LOD fade of 1.
  still.AddVertex({1, 2, 3});  // wind method 2: no rest position
  EXPECT_TRUE(still.GetRestPositions().empty());
  EXPECT_EQ(still.GetLodFades(), (TreeArray<float>{1.0f}));

  CIndexedGeometry g(nullptr, false);
  g.SetWindData(true);
  g.SetWindMethod(1);
  g.AddVertex({1, 2, 3});
  g.AddNormal({0, 0, 1});
  g.AddBinormal({0, 1, 0});
  g.AddTangent({1, 0, 0});
  EXPECT_EQ(g.GetRestPositions(), (TreeArray<float>{1, 2, 3}));
  EXPECT_EQ(g.GetNormals(), (TreeArray<float>{0, 0, 1}));
  EXPECT_EQ(g.GetBinormals(), (TreeArray<float>{0, 1, 0}));
  EXPECT_EQ(g.GetTangents(), (TreeArray<float>{1, 0, 0}));
  g.SetLodFade(0, 0.5f);
  // A vertex index past the last vertex is ignored.
  g.SetLodFade(1, 0.25f);  // no such vertex
  EXPECT_EQ(g.GetLodFades(), (TreeArray<float>{0.5f}));
  EXPECT_EQ(g.GetVertex(0)[2], 3.0f);
  EXPECT_EQ(g.GetVertex(1), nullptr);

  // Positions and rest positions move together.
  stMat4 move;
  // Elements 12 to 14 hold the translation, and Transform moves the rest positions too: (1, 2, 3)
  // + (5, 6, 7) = (6, 8, 10).
  move.m[12] = 5.0f;
  move.m[13] = 6.0f;
  move.m[14] = 7.0f;
  g.Transform(move);
  EXPECT_EQ(g.GetPositions(), (TreeArray<float>{6, 8, 10}));
  EXPECT_EQ(g.GetRestPositions(), (TreeArray<float>{6, 8, 10}));
}

TEST_F(IndexedGeometryTest, TextureCoordinatesUnderTextureFlip) {
  // While the flag is set, texture layers store v negated. The relative coordinates keep the v
  // value as it was given.
  SetTextureFlipFlag(true);
  CIndexedGeometry g(nullptr, true);
  g.AddVertex({0, 0, 0});
  g.AddTexCoord(0, 0.25f, 0.75f, 3);
  g.AddTexCoord(1, 0.5f, 0.5f, -1);
  // Layer 0 is written at the vertex cursor, so the cursor is advanced to move on to the next
  // vertex.
  g.AdvanceVertexCursor();
  EXPECT_EQ(g.GetTexLayer(0), (TreeArray<float>{0.25f, -0.75f}));
  EXPECT_EQ(g.GetRelativeTexCoords(), (TreeArray<float>{0.25f, 0.75f}));
  EXPECT_EQ(g.GetTextureTags(), (TreeArray<std::uint8_t>{3}));
  EXPECT_EQ(g.GetTexLayer(1), (TreeArray<float>{0.5f, -0.5f}));
  EXPECT_EQ(g.GetTexCoord(0, 0)[1], -0.75f);
  // Vertex 1 does not exist, so there is no coordinate pair to return.
  EXPECT_EQ(g.GetTexCoord(0, 1), nullptr);

  // Layer 0 is written at the cursor: writing vertex 0 again replaces it.
  g.SetVertexCursor(0);
  g.AddTexCoord(0, 0.125f, 0.5f, 4);
  EXPECT_EQ(g.GetTexLayer(0), (TreeArray<float>{0.125f, -0.5f}));
  EXPECT_EQ(g.GetTextureTags(), (TreeArray<std::uint8_t>{4}));

  // Without the texture-tag flag no tags or relative coordinates are kept.
  CIndexedGeometry plain(nullptr, false);
  plain.AddTexCoord(0, 0.25f, 0.75f, 3);
  EXPECT_TRUE(plain.GetTextureTags().empty());
  EXPECT_TRUE(plain.GetRelativeTexCoords().empty());
  // Layer 8 is out of range, so the call is ignored without writing anything.
  plain.AddTexCoord(8, 1, 1, -1);  // no such layer
}

TEST_F(IndexedGeometryTest, ApplyTexCoordsRemapsTaggedVertices) {
  // Corners U0 V0 U1 V1 U2 V2 U3 V3: u = U1 + (U0 - U1) s, v = V2 + (V0 - V2) t.
  const float rect[8] = {0.5f, 1.0f, 0.25f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f};
  // With s = t = 0.5, u = 0.25 + (0.5 - 0.25) x 0.5 = 0.375 and v = 0.5 + (1.0 - 0.5) x 0.5 =
  // 0.75.
  for (bool flip : {false, true}) {
    SetTextureFlipFlag(flip);
    CIndexedGeometry g(nullptr, true);
    for (int tag : {2, 5}) {
      g.AddVertex({0, 0, 0});
      g.AddTexCoord(0, 0.5f, 0.5f, tag);
      g.AdvanceVertexCursor();
    }
    // Only vertices tagged 2 are remapped, and the vertex cursor is left where it was.
    g.ApplyTexCoords(2, rect, flip);
    EXPECT_EQ(g.GetVertexCursor(), 2);
    const float u = 0.25f + 0.25f * 0.5f;
    const float v = 0.5f + 0.5f * 0.5f;
    // The two negations cancel: a flipped geometry stores the flipped v.
    EXPECT_EQ(g.GetTexCoord(0, 0)[0], u) << flip;
    EXPECT_EQ(g.GetTexCoord(0, 0)[1], flip ? -v : v) << flip;
    EXPECT_EQ(g.GetTexCoord(0, 1)[0], 0.5f) << flip;  // another tag: untouched
    // Remapping rewrites layer 0 only; the relative coordinates it reads from stay unchanged.
    EXPECT_EQ(g.GetRelativeTexCoords()[0], 0.5f);
  }
}

TEST_F(IndexedGeometryTest, ShadowCoordinatesOfPointsOnTheAxes) {
  CIndexedGeometry g(nullptr, false);
  for (const stVec3& p : {stVec3{2, 0, 0}, stVec3{-2, 0, 0}, stVec3{0, 2, 0}, stVec3{0, -2, 0}, stVec3{0, 0, 9}}) {
    g.AddVertex(p);
  }
  // The cursor is set to 5 to show that the shadow pass resets it to 0.
  g.SetVertexCursor(5);
  g.ComputeShadowTexCoords({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, 2.0f, nullptr);
  EXPECT_EQ(g.GetVertexCursor(), 0);
  // (The fast distance of a point to itself is about 1e-19, not 0.)
  const float expected[10] = {1.0f, 0.5f, 0.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 0.5f};
  ASSERT_EQ(g.GetTexLayer(7).size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(g.GetTexLayer(7)[i], expected[i], 1e-6f) << i;

  // A rect maps (u, v) onto its range; a second call replaces the first.
  const float rect[6] = {1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.75f};
  g.ComputeShadowTexCoords({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, 2.0f, rect);
  ASSERT_EQ(g.GetTexLayer(7).size(), 10u);
  EXPECT_EQ(g.GetTexCoord(7, 0)[0], 1.0f);    // 0.5 + 0.5 x 1
  EXPECT_EQ(g.GetTexCoord(7, 0)[1], 0.875f);  // 0.75 + 0.25 x 0.5
  EXPECT_EQ(g.GetTexCoord(7, 1)[0], 0.5f);

  // A tree without extent gets (0, 0) rather than a division by zero.
  g.ComputeShadowTexCoords({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, 0.0f, nullptr);
  for (float value : g.GetTexLayer(7)) EXPECT_EQ(value, 0.0f);
}

TEST_F(IndexedGeometryTest, ClosestPointOnLine) {
  // When both line points are equal, the result is that point. The third case shows the line runs
  // past its end points, since z = -3 is kept.
  EXPECT_EQ(ClosestPointOnLine({1, 1, 1}, {1, 1, 1}, {5, 5, 5}), stVec3(1, 1, 1));
  EXPECT_EQ(ClosestPointOnLine({0, 0, 0}, {4, 0, 0}, {3, 7, -2}), stVec3(3, 0, 0));
  EXPECT_EQ(ClosestPointOnLine({0, 0, 0}, {0, 0, 2}, {1, 1, -3}), stVec3(0, 0, -3));
}

TEST_F(IndexedGeometryTest, ExtendBoundsCoversLodZero) {
  CIndexedGeometry g(nullptr, false);
  Fill(g, 3, {{0, 1}}, 2);
  g.AddVertex({-5, 9, 0});
  const IndexedGeometryIndices far = {3, 2};
  g.AddStrip(1, far.data(), 2);
  stRegion box;
  // Only vertices referenced by LOD 0 strips widen the box, so unused vertex 2 and vertex 3, which
  // only LOD 1 uses, are left out.
  g.ExtendBounds(box);
  EXPECT_EQ(box.m_cMin[0], 0.0f);
  EXPECT_EQ(box.m_cMax[0], 1.0f);
  EXPECT_EQ(box.m_cMax[1], 0.0f);  // vertices 2 and 3 are not in LOD 0
}

class WindEffectTest : public IndexedGeometryTest {
 protected:
  void SetUp() override {
    IndexedGeometryTest::SetUp();
    wind_ = std::make_unique<CWindMatrices>();
    // The shared matrices are static, and they are set after the wind object is made.
    CWindMatrices::GetSharedMatrix(1)->m[12] = 1.0f;  // moves by +x
    CWindMatrices::GetSharedMatrix(2)->m[13] = 2.0f;  // moves by +2y
  }
  void TearDown() override {
    // The wind object is freed before the base TearDown so that the leak check sees its memory
    // returned.
    wind_.reset();
    IndexedGeometryTest::TearDown();
  }
  // Vertex i at (i, 0, 0) with full weights on matrices 1 and 2.
  void AddBentVertex(CIndexedGeometry& g, float i) {
    g.AddVertex({i, 0, 0});
    // A value of 0 gives a full weight on matrix 1 and on matrix 2.
    g.AddWindData1(0.0f, 1);
    g.AddWindData2(0.0f, 2);
  }
  std::unique_ptr<CWindMatrices> wind_;
};

TEST_F(WindEffectTest, BendsEachVertexOnceThenRefuses) {
  CIndexedGeometry g(wind_.get(), false);
  g.SetWindData(true);
  g.SetWindMethod(1);
  g.SetNumLods(1);
  for (int i = 0; i < 3; ++i) AddBentVertex(g, static_cast<float>(i));
  // Vertex 1 is shared by both strips.
  const IndexedGeometryIndices a = {0, 1};
  const IndexedGeometryIndices b = {1, 2, 1};
  g.AddStrip(0, a.data(), 2);
  g.AddStrip(0, b.data(), 3);

  // A new geometry starts marked as done, so without arming it refuses to bend and positions stay
  // put.
  EXPECT_FALSE(g.ComputeWindEffect(0));  // constructed done
  EXPECT_EQ(g.GetPositions(), (TreeArray<float>{0, 0, 0, 1, 0, 0, 2, 0, 0}));
  g.ArmWindEffect();
  EXPECT_TRUE(g.ComputeWindEffect(0));
  // Each vertex moves by (+1, +2, 0) exactly once. Vertex 1 appears three times across the two
  // strips but moves only once, from (1, 0, 0) to (2, 2, 0).
  EXPECT_EQ(g.GetPositions(), (TreeArray<float>{1, 2, 0, 2, 2, 0, 3, 2, 0}));
  EXPECT_TRUE(g.IsWindEffectDone());
  EXPECT_FALSE(g.ComputeWindEffect(0));
  // Bending starts from the rest positions: doing it again gives the same.
  g.ArmWindEffect();
  // Re-arming does not double the move, because bending starts again from the rest positions.
  EXPECT_TRUE(g.ComputeWindEffect(0));
  EXPECT_EQ(g.GetPositions(), (TreeArray<float>{1, 2, 0, 2, 2, 0, 3, 2, 0}));
}

TEST_F(WindEffectTest, LodMinusOneOnlyArmsTheMarks) {
  CIndexedGeometry g(wind_.get(), false);
  g.SetWindData(true);
  g.SetWindMethod(1);
  g.SetNumLods(1);
  AddBentVertex(g, 4.0f);
  const IndexedGeometryIndices strip = {0};
  g.AddStrip(0, strip.data(), 1);
  g.ArmWindEffect();
  // LOD -1 reports success without moving anything, yet it marks the vertices as done, so the
  // following compute of LOD 0 refuses.
  EXPECT_TRUE(g.ComputeWindEffect(-1));
  EXPECT_EQ(g.GetPositions(), (TreeArray<float>{4, 0, 0}));
  EXPECT_FALSE(g.ComputeWindEffect(0));
}

TEST_F(WindEffectTest, VerticesWithoutRestPositionsOrMatricesStay) {
  CIndexedGeometry g(wind_.get(), false);
  g.SetWindData(true);  // wind method 2: no rest positions
  g.SetNumLods(1);
  AddBentVertex(g, 4.0f);
  // Index 7 and index -1 name no vertex and are skipped. Vertex 0 stays in place because it has no
  // rest position.
  const IndexedGeometryIndices strip = {0, 7, -1};  // and two indices without a vertex
  g.AddStrip(0, strip.data(), 3);
  g.ArmWindEffect();
  EXPECT_TRUE(g.ComputeWindEffect(0));
  EXPECT_EQ(g.GetPositions(), (TreeArray<float>{4, 0, 0}));

  // A matrix index beyond the shared table counts as the identity.
  wind_->SetMatrixRange(200, 1);
  CIndexedGeometry far(wind_.get(), false);
  far.SetWindData(true);
  far.SetWindMethod(1);
  far.SetNumLods(1);
  AddBentVertex(far, 4.0f);
  far.AddStrip(0, strip.data(), 1);
  far.ArmWindEffect();
  EXPECT_TRUE(far.ComputeWindEffect(0));
  EXPECT_EQ(far.GetPositions(), (TreeArray<float>{4, 0, 0}));
}

// --- the projected-shadow record (section 18000) -----------------------------------

test::Bytes ShadowSection(const std::string& name) {
  // Token 18000 opens the section and 18001 closes it. Tokens 18002 to 18004 carry the two axes
  // and a third vector, and 18005 carries the texture name.
  return test::SptWriter()
      .Token(18000)
      .Token(18002).Vector({1, 0, 0})
      .Token(18003).Vector({0, 1, 0})
      .Token(18004).Vector({0.5f, 0.25f, 2})
      .Token(18005).String(name)
      .Token(18001)
      .Data();
}

TEST(ProjectedShadow, SectionRoundTrip) {
  const SProjectedShadow fresh;
  EXPECT_EQ(fresh.m_vAxisA, stVec3());
  EXPECT_EQ(fresh.m_strTexture, "");

  const test::Bytes section = ShadowSection("shadow.png");
  CTreeFileAccess in = test::ReaderOf(section);
  // The caller reads the opening token itself, and Parse then reads up to and including the
  // closing token.
  ASSERT_EQ(in.ParseToken(), 18000);
  SProjectedShadow shadow;
  shadow.Parse(in);
  EXPECT_FALSE(in.DataRemains());
  EXPECT_EQ(shadow.m_vAxisB, stVec3(0, 1, 0));
  EXPECT_EQ(shadow.m_vVector3, stVec3(0.5f, 0.25f, 2));
  CTreeFileAccess out;
  shadow.Save(out);
  // Save writes the opening token too, so its bytes match the section that was read.
  EXPECT_EQ(test::BytesOf(out), section);

  // Directories are dropped, in any order of the fields.
  CTreeFileAccess named = test::SptWriter()
                              .Token(18005).String("C:\\maps/trees\\shadow.png")
                              .Token(18004).Vector({1, 1, 1})
                              .Token(18001)
                              .Reader();
  SProjectedShadow other;
  other.Parse(named);
  // Both backslash and slash separators are stripped, leaving only the file name.
  EXPECT_EQ(other.m_strTexture, "shadow.png");
  EXPECT_EQ(other.m_vVector3, stVec3(1, 1, 1));
}

TEST(ProjectedShadow, UnknownTokenNamesIt) {
  // An unknown token inside the section raises an error whose text names that token.
  CTreeFileAccess unknown = test::SptWriter().Token(18002).Vector({}).Token(18006).Token(18001).Reader();
  EXPECT_EQ(test::TreeErrorText([&] { SProjectedShadow().Parse(unknown); }),
            "malformed shadow projection info (token 18006) []");
}

}  // namespace
}  // namespace trt
