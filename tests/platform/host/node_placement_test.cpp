// The stand-in's world matrices under inheritance flags: worked by hand for
// each flag group, and pinned to the scene graph's composition (the
// transform controller's ComposeWithParent on the rest transforms the
// exporter makes of the same nodes) for every flag value over a keyed
// chain with turns, uneven scales, a sheared and a mirrored constant node.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "controllers/core/rts_control.h"
#include "platform/host/control.h"
#include "platform/host/host_fixtures.h"
#include "platform/host/host_scene.h"
#include "platform/host/node_placement.h"

namespace KT::Host {
namespace {

void ExpectRows(const Matrix3& m, const float (&rows)[12], const std::string& what) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[i][j], rows[i * 3 + j], 1e-5f) << what << " row " << i << " col " << j;
}

// The parent: scale 2, a quarter turn about z (the host quaternion
// (0, 0, sin 45, cos 45), whose matrix has rows (0 -1 0), (1 0 0),
// (0 0 1)), at (10, 0, 0). The child sits 1 along x with its own axes.
// Its world matrix by hand: the offset always goes through the parent's
// 3x3 (1 0 0 -> 0 -2 0); translation off drops the parent's (10, 0, 0);
// the 3x3 is the parent's (0 -2 0 / 2 0 0 / 0 0 2), its scale alone (2I,
// rotation off), its turn alone (scale off) or the identity (both off).
struct FlagCase {
  std::uint32_t inherit;
  float world[12];
};

const FlagCase kFlagCases[] = {
    {0, {0, -2, 0, 2, 0, 0, 0, 0, 2, 10, -2, 0}},   {7, {0, -2, 0, 2, 0, 0, 0, 0, 2, 0, -2, 0}},
    {56, {2, 0, 0, 0, 2, 0, 0, 0, 2, 10, -2, 0}},   {63, {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, -2, 0}},
    {448, {0, -1, 0, 1, 0, 0, 0, 0, 1, 10, -2, 0}}, {511, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, -2, 0}},
    // One bit of a group stands for the whole group.
    {1, {0, -2, 0, 2, 0, 0, 0, 0, 2, 0, -2, 0}},    {0x100, {0, -1, 0, 1, 0, 0, 0, 0, 1, 10, -2, 0}},
};

TEST(NodePlacement, EachFlagGroupDropsItsPartOfAScaledTurnedParent) {
  for (const FlagCase& c : kFlagCases) {
    SceneBuilder b;
    const int parent = b.AddNode("Parent")
                           .ScaleKey(0, Point3(2, 2, 2))
                           .RotationKey(0, Testing::RotZ(90))
                           .PositionKey(0, Point3(10, 0, 0))
                           .Index();
    b.AddNode("Child", parent).Controller(ControllerKind::kPrs, c.inherit).PositionKey(0, Point3(1, 0, 0));
    std::unique_ptr<HostScene> scene = b.Make();
    ASSERT_NE(scene, nullptr);
    ExpectRows(scene->GetINodeByName("Child")->GetNodeTM(0), c.world, "inherit " + std::to_string(c.inherit));
  }
}

// A hand scaled 1.5 with two fingers under inherit 448: the first placed
// 2 along x sits 3 out (its offset is scaled by the hand) at its own size;
// the second, 2 along x of the first, sits 2 further (the first is not
// scaled). A node without controller under the hand takes all of it.
TEST(NodePlacement, FingersUnderAScaledHandKeepTheirSize) {
  SceneBuilder b;
  const float scaled[12] = {1.5f, 0, 0, 0, 1.5f, 0, 0, 0, 1.5f, 0, 0, 0};
  const float twoAlongX[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0};
  const int hand = b.AddNode("Hand").Controller(ControllerKind::kPrs, 448).Local(Matrix3(scaled)).Index();
  const int first = b.AddNode("Finger0", hand).Controller(ControllerKind::kPrs, 448).Local(Matrix3(twoAlongX)).Index();
  b.AddNode("Finger1", first).Controller(ControllerKind::kPrs, 448).Local(Matrix3(twoAlongX));
  b.AddNode("Floor", hand).Local(Matrix3(twoAlongX));
  std::unique_ptr<HostScene> scene = b.Make();
  ASSERT_NE(scene, nullptr);
  ExpectRows(scene->GetINodeByName("Finger0")->GetNodeTM(0), {1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 0, 0}, "Finger0");
  ExpectRows(scene->GetINodeByName("Finger1")->GetNodeTM(0), {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 0}, "Finger1");
  ExpectRows(scene->GetINodeByName("Floor")->GetNodeTM(0), {1.5f, 0, 0, 0, 1.5f, 0, 0, 0, 1.5f, 3, 0, 0}, "Floor");
}

// A parent keyed to a negative scale at (10, 0, 0), the child 1 along x
// with its own axes. The parent's parts are split as the exported file
// splits them: scale (-1, -1, 1) is scale 1 and a half turn about z (3x3
// diag(-1, -1, 1) all in the rotation); the mirror (-1, 1, 1) is scale -1
// on every axis and a half turn about x (rotation diag(1, -1, -1)). The
// child's offset goes through the parent's full 3x3 (1 0 0 -> -1 0 0);
// its axes take the 3x3, the scale part alone (rotation off), the
// rotation alone (scale off) or nothing.
struct SignCase {
  Point3 scale;
  std::uint32_t inherit;
  float world[12];
};

const SignCase kSignCases[] = {
    {Point3(-1, -1, 1), 0, {-1, 0, 0, 0, -1, 0, 0, 0, 1, 9, 0, 0}},
    {Point3(-1, -1, 1), 7, {-1, 0, 0, 0, -1, 0, 0, 0, 1, -1, 0, 0}},
    {Point3(-1, -1, 1), 56, {1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 0, 0}},
    {Point3(-1, -1, 1), 63, {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0}},
    {Point3(-1, -1, 1), 448, {-1, 0, 0, 0, -1, 0, 0, 0, 1, 9, 0, 0}},
    {Point3(-1, -1, 1), 511, {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0}},
    {Point3(-1, 1, 1), 0, {-1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 0, 0}},
    {Point3(-1, 1, 1), 7, {-1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0}},
    {Point3(-1, 1, 1), 56, {-1, 0, 0, 0, -1, 0, 0, 0, -1, 9, 0, 0}},
    {Point3(-1, 1, 1), 63, {-1, 0, 0, 0, -1, 0, 0, 0, -1, -1, 0, 0}},
    {Point3(-1, 1, 1), 448, {1, 0, 0, 0, -1, 0, 0, 0, -1, 9, 0, 0}},
    {Point3(-1, 1, 1), 511, {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0}},
};

TEST(NodePlacement, ChildrenOfANegativeScaleLeaveOutItsSplitParts) {
  for (const SignCase& c : kSignCases) {
    SceneBuilder b;
    const int parent = b.AddNode("Parent").ScaleKey(0, c.scale).PositionKey(0, Point3(10, 0, 0)).Index();
    b.AddNode("Child", parent).Controller(ControllerKind::kPrs, c.inherit).PositionKey(0, Point3(1, 0, 0));
    std::unique_ptr<HostScene> scene = b.Make();
    ASSERT_NE(scene, nullptr);
    const std::string what = "scale " + std::to_string(c.scale.x) + " " + std::to_string(c.scale.y) + " inherit " +
                             std::to_string(c.inherit);
    ExpectRows(scene->GetINodeByName("Child")->GetNodeTM(0), c.world, what);
  }
}

// The controllers answer those parts: a node keyed only in scale answers a
// rotation too once a factor is negative (the half turn is there), and not
// while every factor is positive; a mirrored `local` answers three
// negative factors.
TEST(NodePlacement, ControllersAnswerTheSplitPartsOfANegativeScale) {
  SceneBuilder b;
  b.AddNode("Turned").ScaleKey(0, Point3(2, 2, 2)).ScaleKey(1600, Point3(-2, -1, 1));
  b.AddNode("Scaled").ScaleKey(0, Point3(2, 2, 2));
  const float mirrored[12] = {-1, 0, 0, 0, 2, 0, 0, 0, 1, 5, 0, 0};
  b.AddNode("Mirrored").Controller(ControllerKind::kPrs, 448).Local(Matrix3(mirrored));
  std::unique_ptr<HostScene> scene = b.Make();
  ASSERT_NE(scene, nullptr);
  Control* turned = scene->GetINodeByName("Turned")->GetTMController();
  ASSERT_NE(turned->GetRotationController(), nullptr);
  EXPECT_EQ(turned->GetPositionController(), nullptr);
  Quat q;
  ScaleValue s;
  Interval valid(0, 1600);
  turned->GetRotationController()->GetValue(0, &q, valid, CTRL_ABSOLUTE);
  EXPECT_EQ(q, Quat(0, 0, 0, 1));
  EXPECT_EQ(valid.Start(), 0) << "the turn changes with the scale keys";
  EXPECT_EQ(valid.End(), 0) << "the turn changes with the scale keys";
  turned->GetRotationController()->GetValue(1600, &q, valid = Interval(0, 1600), CTRL_ABSOLUTE);
  EXPECT_EQ(q, Quat(0, 0, 1, 0));
  turned->GetScaleController()->GetValue(1600, &s, valid, CTRL_ABSOLUTE);
  EXPECT_EQ(s.s, Point3(2, 1, 1));
  EXPECT_EQ(scene->GetINodeByName("Scaled")->GetTMController()->GetRotationController(), nullptr);
  const Testing::ControllerValues m = Testing::ValuesAt(scene->GetINodeByName("Mirrored")->GetTMController(), 0);
  EXPECT_EQ(m.scale.s, Point3(-1, -2, -1));
  EXPECT_EQ(m.rotation, Quat(1, 0, 0, 0));
  EXPECT_EQ(m.position, Point3(5, 0, 0));
}

// The split of a constant local matrix: a sheared one into a symmetric
// scale part and a rotation whose product is the matrix; a mirrored one
// into a negated scale part and a proper rotation (the exporter's affine
// decomposition gives sign -1 and the same rotation).
TEST(NodePlacement, ConstantMatricesSplitIntoScaleAndRotation) {
  // Rows (0 1 0), (2 0 0), (0 0 3) mirror (determinant -6): A A^T =
  // diag(1, 4, 9), so the scale part is -diag(1, 2, 3) and the rotation
  // rows (0 -1 0), (-1 0 0), (0 0 -1).
  const float mirrored[12] = {0, 1, 0, 2, 0, 0, 0, 0, 3, 4, 5, 6};
  const NodePlacement m = PlacementOfMatrix(Matrix3(mirrored));
  ExpectRows(m.scale, {-1, 0, 0, 0, -2, 0, 0, 0, -3, 0, 0, 0}, "mirrored scale");
  ExpectRows(m.rotate, {0, -1, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0}, "mirrored rotation");
  ExpectRows(m.matrix, mirrored, "mirrored matrix");
  // The symmetric part of a shear (1 1 0 / 0 1 0 / 0 0 1): S = sqrt(A A^T),
  // A A^T = (2 1 0 / 1 1 0 / 0 0 1); its square root is (3 1 0 / 1 2 0 /
  // 0 0 sqrt 5) / sqrt 5 and R = S^-1 A = (2 1 0 / -1 2 0 / 0 0 sqrt 5) / sqrt 5.
  const float shear[12] = {1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const NodePlacement s = PlacementOfMatrix(Matrix3(shear));
  const float r5 = 1.0f / std::sqrt(5.0f);
  ExpectRows(s.scale, {3 * r5, r5, 0, r5, 2 * r5, 0, 0, 0, 1, 0, 0, 0}, "shear scale");
  ExpectRows(s.rotate, {2 * r5, r5, 0, -r5, 2 * r5, 0, 0, 0, 1, 0, 0, 0}, "shear rotation");
  // A singular matrix keeps itself as the scale part.
  const float flat[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  const NodePlacement f = PlacementOfMatrix(Matrix3(flat));
  ExpectRows(f.scale, flat, "flat scale");
  ExpectRows(f.rotate, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "flat rotation");
}

// --- pinned to the scene graph ------------------------------------------------------

// A spatial's world quantities as its transform controller forms them.
struct SceneWorld {
  KT::CMatrix3 scale;
  KT::CMatrix3 rotate;
  KT::CMatrix4 matrix;
};

SceneWorld Own(const KT::CRtsTransform& local) {
  SceneWorld w;
  w.scale = KT::GetScaleMatrix(local);
  w.rotate = local.Rotate.ToMatrix3();
  w.matrix = KT::CMatrix4();
  w.matrix.SetRotation3x3(w.scale * w.rotate);
  w.matrix.SetTranslation(local.Translate);
  return w;
}

// The rest transform the exporter gives a node with a controller: the
// controller's parts, the rotation as (-x, -y, -z, w).
KT::CRtsTransform FromController(Control* control, TimeValue t) {
  const Testing::ControllerValues v = Testing::ValuesAt(control, t);
  KT::CRtsTransform rts = KT::kIdentityTransform;
  rts.Rotate = KT::CQuaternion(-v.rotation.x, -v.rotation.y, -v.rotation.z, v.rotation.w);
  rts.Translate = {v.position.x, v.position.y, v.position.z};
  rts.Scale = {v.scale.s.x, v.scale.s.y, v.scale.s.z};
  return rts;
}

// ... and one without: the affine decomposition of its local matrix.
KT::CRtsTransform FromMatrix(const Matrix3& local) { return KT::CRtsTransform::FromMatrix(Testing::Widen(local)); }

TEST(NodePlacement, EveryFlagValueComposesAsTheSceneGraphDoes) {
  const float sheared[12] = {1.2f, 0.3f, 0, 0, 0.9f, 0.2f, 0.1f, 0, 1.1f, 1, 2, 3};
  const float mirrored[12] = {0, -0.8f, 0, 0.8f, 0, 0, 0, 0, 1.6f, -2, 0, 1};
  for (const std::uint32_t flags : {0u, 7u, 56u, 63u, 448u, 511u}) {
    for (const std::uint32_t below : {0u, 448u, 56u}) {
      SceneBuilder b;
      const int top = b.AddNode("Top")
                          .ScaleKey(0, Point3(1, 2, 0.5f))
                          .ScaleKey(1600, Point3(3, 1, 1))
                          .RotationKey(0, Quat(0.2f, -0.3f, 0.1f, 0.925f))
                          .RotationKey(1600, Testing::RotZ(70))
                          .PositionKey(0, Point3(4, -1, 7))
                          .Index();
      const int shear = b.AddNode("Sheared", top).Local(Matrix3(sheared)).Index();
      const int mid = b.AddNode("Mid", shear)
                          .Controller(ControllerKind::kPrs, flags)
                          .ScaleKey(0, Point3(0.5f, 1.5f, 1))
                          .RotationKey(0, Testing::RotZ(30))
                          .RotationKey(1600, Quat(0.5f, 0.5f, 0.5f, 0.5f))
                          .PositionKey(0, Point3(2, 0, 1))
                          .PositionKey(1600, Point3(0, 3, 0))
                          .Index();
      const int mirror = b.AddNode("Mirrored", mid).Local(Matrix3(mirrored)).Index();
      b.AddNode("Leaf", mirror)
          .Controller(ControllerKind::kPrs, flags | below)
          .RotationKey(0, Testing::RotZ(-20))
          .PositionKey(0, Point3(1, 1, 0))
          .ScaleKey(0, Point3(1.3f, 1.3f, 0.7f));
      std::unique_ptr<HostScene> scene = b.Make();
      ASSERT_NE(scene, nullptr);
      for (const TimeValue t : {0, 800, 1600}) {
        SceneWorld parent{KT::kMatrix3Identity, KT::kMatrix3Identity, KT::kMatrix4Identity};
        for (const char* name : {"Top", "Sheared", "Mid", "Mirrored", "Leaf"}) {
          INode* node = scene->GetINodeByName(name);
          Control* control = node->GetTMController();
          const KT::CRtsTransform local =
              control != nullptr ? FromController(control, t) : FromMatrix(node->GetNodeTM(t) * Inverse(node->GetParentTM(t)));
          SceneWorld world = Own(local);
          const std::uint32_t inherited = control != nullptr ? control->GetInheritanceFlags() : 0;
          KT::ComposeWithParent(world.scale, world.rotate, world.matrix, parent.scale, parent.rotate, parent.matrix,
                                inherited);
          const KT::CMatrix4 host = Testing::Widen(node->GetNodeTM(t));
          for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
              EXPECT_NEAR(host.m[i][j], world.matrix.m[i][j], 2e-4f)
                  << name << " flags " << flags << "/" << below << " tick " << t << " row " << i << " col " << j;
          parent = world;
        }
      }
    }
  }
}

}  // namespace
}  // namespace KT::Host
