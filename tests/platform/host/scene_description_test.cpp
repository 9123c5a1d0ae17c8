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

}  // namespace
}  // namespace KT::Host
