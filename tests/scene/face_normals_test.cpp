// Face normals and their sums: the plain product for ordinary faces, a
// product of the same direction held within the float range for faces of
// any other size, and unit vertex normals built from them, through the
// builders and through the mesh's per-frame update.
#include "scene/face_normals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "objectmodel/matrix4.h"
#include "objectmodel/pointer.h"
#include "scene/tri_mesh.h"
#include "scene/tri_mesh_data.h"

namespace KT {
namespace {

using Vec = CVector3<float>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct FaceCase {
  const char* what;
  Vec a, b, c;
  Vec expected;
};

TEST(FaceNormal, IsThePlainProductOrOneOfTheSameDirectionWithinTheBand) {
  const FaceCase cases[] = {
      {"ordinary", {0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 6}},
      {"ordinary, clockwise", {1, 1, 1}, {1, 4, 1}, {3, 1, 1}, {0, 0, -6}},
      // Edges 6e38 and 3e38: the float product is infinite; its true size
      // 1.8e77 is held at 1e24.
      {"edges past the float range", {-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}, {0, 0, 1e24f}},
      // 1e20 x 1e20 overflows the float product.
      {"far", {0, 0, 0}, {0, 1e20f, 0}, {0, 0, 1e20f}, {1e24f, 0, 0}},
      // The true product 1e-40 is below the float's normal range.
      {"tiny", {0, 0, 0}, {1e-20f, 0, 0}, {0, 1e-20f, 0}, {0, 0, 1e-24f}},
      // The true product 1e-46 rounds to 0 in float.
      {"vanishing", {0, 0, 0}, {1e-23f, 0, 0}, {0, 1e-23f, 0}, {0, 0, 1e-24f}},
      // A face of area 0.5 whose first corner lies at 1e19: both of its
      // edges from there round to (-1e19, -1, 0), in float as in double,
      // and cancel; the true product is (0, 0, -1) (a x b = (0, 0, -1), the
      // other two terms 0).
      {"beside a position at 1e19", {1e19f, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, -1}},
      {"collapsed", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {0, 0, 0}},
      {"collinear", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},
      // Collinear and far: the float product's z is infinity minus infinity.
      {"collinear and far", {0, 0, 0}, {1e20f, 1e20f, 0}, {2e20f, 2e20f, 0}, {0, 0, 0}},
  };
  for (const FaceCase& k : cases) {
    SCOPED_TRACE(k.what);
    const Vec n = FaceNormal(k.a, k.b, k.c);
    EXPECT_FLOAT_EQ(n.x, k.expected.x);
    EXPECT_FLOAT_EQ(n.y, k.expected.y);
    EXPECT_FLOAT_EQ(n.z, k.expected.z);
  }
}

// The band tests compare bits: at and around each bound, and for the values
// a float comparison treats apart (zeros of either sign, infinities, not a
// number, negative and denormal values), the answer is that of
// low <= value && value <= high.
TEST(WithinPositiveRange, AnswersAsTheTwoComparisonsAtEveryEdge) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float low = kFaceNormalLow;
  const float high = kFaceNormalHigh;
  struct Case {
    const char* what;
    float value;
    bool within;
  };
  const Case cases[] = {
      {"the low bound", low, true},
      {"just below the low bound", std::nextafter(low, 0.0f), false},
      {"just above the low bound", std::nextafter(low, 1.0f), true},
      {"the high bound", high, true},
      {"just above the high bound", std::nextafter(high, kInf), false},
      {"just below the high bound", std::nextafter(high, 0.0f), true},
      {"one", 1.0f, true},
      {"zero", 0.0f, false},
      {"minus zero", -0.0f, false},
      {"the smallest denormal", std::numeric_limits<float>::denorm_min(), false},
      {"minus one", -1.0f, false},
      {"minus the low bound", -low, false},
      {"the largest float", std::numeric_limits<float>::max(), false},
      {"infinity", kInf, false},
      {"minus infinity", -kInf, false},
      {"not a number", kNaN, false},
      {"not a number, negative", -kNaN, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(WithinPositiveRange(k.value, low, high), k.within);
  }
  // The normalisation's own bounds.
  EXPECT_TRUE(WithinPositiveRange(1e-30f, 1e-30f, 1e30f));
  EXPECT_FALSE(WithinPositiveRange(std::nextafter(1e-30f, 0.0f), 1e-30f, 1e30f));
  EXPECT_TRUE(WithinPositiveRange(1e30f, 1e-30f, 1e30f));
  EXPECT_FALSE(WithinPositiveRange(std::nextafter(1e30f, kInf), 1e-30f, 1e30f));
}

TEST(FaceNormal, APositionThatIsNotANumberSpreadsAsBefore) {
  const Vec n = FaceNormal({kNaN, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_TRUE(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z));
}

TEST(NormalizeNormalSum, GivesUnitLengthForAnyFiniteNonzeroSum) {
  const struct {
    Vec sum;
    Vec expected;
  } cases[] = {
      {{3, 4, 0}, {0.6f, 0.8f, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{3e20f, 4e20f, 0}, {0.6f, 0.8f, 0}},      // its squared length overflows
      {{3e-25f, 0, 4e-25f}, {0.6f, 0, 0.8f}},    // its squared length underflows
      {{0, -1e34f, 0}, {0, -1, 0}},
      {{1e-40f, 0, 0}, {1, 0, 0}},               // below the normal range
  };
  for (const auto& k : cases) {
    Vec n = k.sum;
    NormalizeNormalSum(n);
    EXPECT_FLOAT_EQ(n.x, k.expected.x);
    EXPECT_FLOAT_EQ(n.y, k.expected.y);
    EXPECT_FLOAT_EQ(n.z, k.expected.z);
  }
}

// A mesh of four ordinary faces facing +z (a unit square and a smaller
// triangle beside it, listed twice) and one face (5, 6, 0) whose positions
// 5 and 6 each row sets; position 7 is used by no face. Each face's corners have their
// own normals, so normals 0 to 11 belong to the ordinary faces and 12 to 14
// to the last one.
struct FarCase {
  const char* what;
  Vec p5, p6, p7;
  Vec lastFace;  // the unit normal of face (5, 6, 0)
};

const FarCase kFarCases[] = {
    {"a far position no face uses", {0, 0, 1}, {1, 0, 0}, {0, 0, 1e19f}, {0, 1, 0}},
    {"one far position", {0, 0, 1e19f}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}},
    {"a far face whose sum overflows", {0, 0, 1e20f}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}},
    {"a product past the float range", {0, 0, 3e38f}, {3e38f, 0, 0}, {0, 0, 0}, {0, 1, 0}},
    {"edges past the float range", {-3e38f, 0, 0}, {3e38f, 3e38f, 0}, {-3e38f, 0, 0}, {0, 0, -1}},
    {"a tiny face", {0, 0, 1e-20f}, {1e-20f, 0, 0}, {0, 0, 0}, {0, 1, 0}},
    // Face (5, 6, 0) of area 0.5 with its first corner at 1e19: its float
    // and double edges from there cancel (FaceNormal's table).
    {"a face beside a position at 1e19", {1e19f, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, -1}},
};

constexpr u32 kFarPositions = 8;
constexpr u32 kFarTriangles = 5;

CPointer<CTriMeshData> FarMesh(const FarCase& k) {
  CPointer<CTriMeshData> data;
  EXPECT_EQ(CTriMeshData::Create(data), kOk);
  EXPECT_EQ(data->AllocateXYZ(kFarPositions), kOk);
  const Vec positions[kFarPositions] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1.5f, 0.5f, 0}, k.p5, k.p6, k.p7};
  for (u32 i = 0; i < kFarPositions; ++i) data->GetXYZ()[i] = positions[i];
  EXPECT_EQ(data->AllocateNormal(3 * kFarTriangles), kOk);
  EXPECT_EQ(data->SetTriangleQuantity(kFarTriangles), kOk);
  const u32 corners[3 * kFarTriangles] = {0, 1, 2, 0, 2, 3, 1, 4, 2, 1, 4, 2, 5, 6, 0};
  for (u32 c = 0; c < 3 * kFarTriangles; ++c) {
    data->GetXYZTriIndex()[c] = corners[c];
    data->GetNormalTriIndex()[c] = c;
  }
  return data;
}

void ExpectFarNormals(const CBuffer<Vec>& normals, const FarCase& k) {
  ASSERT_EQ(normals.GetCount(), 3 * kFarTriangles);
  // The ordinary faces are untouched by the far positions: exactly +z.
  for (u32 i = 0; i < 12; ++i) EXPECT_EQ(normals[i], Vec(0, 0, 1)) << "normal " << i;
  for (u32 i = 12; i < 15; ++i) {
    EXPECT_FLOAT_EQ(normals[i].x, k.lastFace.x) << "normal " << i;
    EXPECT_FLOAT_EQ(normals[i].y, k.lastFace.y) << "normal " << i;
    EXPECT_FLOAT_EQ(normals[i].z, k.lastFace.z) << "normal " << i;
  }
}

TEST(FaceNormal, AFarPositionChangesOnlyTheNormalsOfItsOwnFacesInTheBuilders) {
  for (const FarCase& k : kFarCases) {
    SCOPED_TRACE(k.what);
    CPointer<CTriMeshData> data = FarMesh(k);
    ASSERT_EQ(data->ComputeVertexNormals(), kOk);
    ExpectFarNormals(data->GetNormal(), k);
  }
}

TEST(FaceNormal, AFarPositionChangesOnlyTheNormalsOfItsOwnFacesInTheUpdate) {
  for (const FarCase& k : kFarCases) {
    SCOPED_TRACE(k.what);
    CPointer<CTriMesh> mesh;
    ASSERT_EQ(CTriMesh::Create(mesh), kOk);
    ASSERT_EQ(mesh->SetSingleLod(FarMesh(k).Get()), kOk);
    ASSERT_EQ(mesh->AllocateWorldXYZ(kFarPositions), kOk);
    ASSERT_EQ(mesh->AllocateWorldNormal(3 * kFarTriangles), kOk);
    mesh->SetWorld(CMatrix3(), CMatrix3(), CMatrix4());
    mesh->SetRecomputeNormals(true);
    ASSERT_EQ(mesh->Update(0), kOk);
    ExpectFarNormals(mesh->GetWorldNormal(), k);
  }
}

// The per-frame face sum has a copy for processors with AVX2, chosen when
// the program loads; the builders' sum is compiled once. Over meshes of
// every kind of position (any bit pattern: not a number, infinities,
// denormals; far, tiny and collapsed faces; shared corner normals) the
// update's normals have the builder's bits for the same world positions,
// whichever copy this processor runs. Not a number only has to stay not a
// number: its payload is not a value.
TEST(FaceNormal, TheUpdateGivesTheBuildersBitsForEveryKindOfPosition) {
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const float scales[] = {1.0f, 1e-20f, 1e-12f, 1e12f, 1e19f, 3e37f};
  const auto position = [&](unsigned kind) {
    const std::uint64_t r = next();
    if (kind == 0) return std::bit_cast<float>(static_cast<std::uint32_t>(r));
    // Small integers times a scale: collinear, collapsed and exact faces.
    return static_cast<float>(static_cast<int>(r % 7) - 3) * scales[(r >> 8) % std::size(scales)];
  };
  for (int mesh = 0; mesh < 3000; ++mesh) {
    const u32 positions = 1 + next() % 6;
    const u32 normals = 1 + next() % 6;
    const u32 triangles = 1 + next() % 5;
    const unsigned kind = next() % 3;
    CPointer<CTriMeshData> data;
    ASSERT_EQ(CTriMeshData::Create(data), kOk);
    ASSERT_EQ(data->AllocateXYZ(positions), kOk);
    ASSERT_EQ(data->AllocateNormal(normals), kOk);
    ASSERT_EQ(data->SetTriangleQuantity(triangles), kOk);
    for (Vec& p : data->GetXYZ()) p = {position(kind), position(kind), position(kind)};
    for (u32 c = 0; c < 3 * triangles; ++c) {
      data->GetXYZTriIndex()[c] = static_cast<u32>(next() % positions);
      data->GetNormalTriIndex()[c] = static_cast<u32>(next() % normals);
    }
    CPointer<CTriMesh> frame;
    ASSERT_EQ(CTriMesh::Create(frame), kOk);
    ASSERT_EQ(frame->SetSingleLod(data.Get()), kOk);
    ASSERT_EQ(frame->AllocateWorldXYZ(positions), kOk);
    ASSERT_EQ(frame->AllocateWorldNormal(normals), kOk);
    frame->SetWorld(CMatrix3(), CMatrix3(), CMatrix4());
    frame->SetRecomputeNormals(true);
    ASSERT_EQ(frame->Update(0), kOk);
    // The builder sums the same world positions.
    for (u32 i = 0; i < positions; ++i) data->GetXYZ()[i] = frame->GetWorldXYZ()[i];
    ASSERT_EQ(data->ComputeVertexNormals(), kOk);
    for (u32 i = 0; i < normals; ++i) {
      const Vec& u = frame->GetWorldNormal()[i];
      const Vec& b = data->GetNormal()[i];
      const float update[3] = {u.x, u.y, u.z};
      const float builder[3] = {b.x, b.y, b.z};
      for (int axis = 0; axis < 3; ++axis) {
        if (std::isnan(builder[axis])) {
          EXPECT_TRUE(std::isnan(update[axis])) << "mesh " << mesh << " normal " << i << " axis " << axis;
        } else {
          EXPECT_EQ(std::bit_cast<std::uint32_t>(update[axis]), std::bit_cast<std::uint32_t>(builder[axis]))
              << "mesh " << mesh << " normal " << i << " axis " << axis << ": " << update[axis] << " against "
              << builder[axis];
        }
      }
    }
  }
}

}  // namespace
}  // namespace KT
