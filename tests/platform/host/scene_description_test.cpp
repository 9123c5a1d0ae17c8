#include "platform/host/scene_description.h"

#include <gtest/gtest.h>

#include <utility>

namespace KT::Host {
namespace {

// A node without a mesh or keys reads empty ones and keeps none: only a
// change makes the part.
TEST(NodePart, ReadingAPartNeverMadeLeavesItUnmade) {
  const NodeDesc helper;
  EXPECT_TRUE(helper.mesh->verts.empty());
  EXPECT_TRUE(helper.position->empty());
  EXPECT_EQ(helper.light->type, 0);
  EXPECT_FALSE(helper.mesh.has_value());
  EXPECT_FALSE(helper.position.has_value());
  EXPECT_FALSE(helper.light);

  NodeDesc node;
  node.mesh->verts.push_back(Point3(1.0f, 2.0f, 3.0f));
  node.position.emplace().push_back({160, Point3(4.0f, 5.0f, 6.0f)});
  EXPECT_TRUE(node.mesh.has_value());
  EXPECT_TRUE(node.position);
  EXPECT_FALSE(node.camera.has_value());
  // emplace starts the part afresh.
  node.position.emplace();
  EXPECT_TRUE(node.position.has_value());
  EXPECT_TRUE(node.position->empty());
}

TEST(NodePart, CopiesAreDeepAndKeepWhatWasMade) {
  NodeDesc node;
  node.mesh->verts.push_back(Point3(1.0f, 2.0f, 3.0f));
  NodeDesc copy = node;
  copy.mesh->verts[0] = Point3(7.0f, 8.0f, 9.0f);
  EXPECT_EQ(node.mesh->verts[0].x, 1.0f);
  EXPECT_EQ(copy.mesh->verts[0].x, 7.0f);
  EXPECT_FALSE(copy.scale.has_value());

  NodeDesc assigned;
  assigned.scale.emplace();
  assigned = node;
  EXPECT_FALSE(assigned.scale.has_value());
  EXPECT_EQ(assigned.mesh->verts[0].x, 1.0f);

  NodeDesc moved = std::move(copy);
  EXPECT_EQ(moved.mesh->verts[0].x, 7.0f);
}

// A rotation track answers a unit rotation between any two keys: turns a
// few degrees apart (which the slerp blends linearly) as well as turns far
// apart, about z, between ticks 1120 and 8320, at tick 4800 (51.1% of the
// way). Expected values: the quaternion of the blend, worked out in double
// precision (made unit for the close keys, on the arc for the far ones).
TEST(EvalKeys, RotationsBetweenKeysAreUnit) {
  struct Row {
    const char* what;
    Quat from, to, expected;
  };
  const Row rows[] = {
      {"42 to 46.66 degrees", {0, 0, 0.3583679f, 0.9335804f}, {0, 0, 0.3960263f, 0.9182391f}, {0, 0, 0.3776936f, 0.9259306f}},
      {"0 to 4.66 degrees", {0, 0, 0, 1}, {0, 0, 0.0406550f, 0.9991732f}, {0, 0, 0.0207835f, 0.9997840f}},
      {"40 to 50 degrees", {0, 0, 0.3420201f, 0.9396926f}, {0, 0, 0.4226183f, 0.9063078f}, {0, 0, 0.3835791f, 0.9235080f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const KeyList<Quat> keys = {{1120, row.from}, {8320, row.to}};
    const Quat q = EvalKeys(keys, 4800, Quat());
    EXPECT_NEAR(q.x, row.expected.x, 1e-6f);
    EXPECT_NEAR(q.y, row.expected.y, 1e-6f);
    EXPECT_NEAR(q.z, row.expected.z, 1e-6f);
    EXPECT_NEAR(q.w, row.expected.w, 1e-6f);
  }
}

}  // namespace
}  // namespace KT::Host
