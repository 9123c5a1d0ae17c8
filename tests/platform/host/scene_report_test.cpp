#include "platform/host/scene_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/description_file.h"
#include "platform/host/host_scene.h"

namespace KT::Host {
namespace {

// Multi materials nested `levels` deep, each holding the next twice, used
// by two nodes: 2^levels paths lead to the last material.
std::string SharedNestedMaterials(int levels) {
  std::string text = "<HostScene>\n";
  for (int k = 0; k < levels; ++k) {
    const std::string next = "m" + std::to_string(k + 1);
    text += "<Material id=\"m" + std::to_string(k) + "\" class=\"multi\"><Sub ref=\"" + next + "\"/><Sub ref=\"" + next +
            "\"/></Material>\n";
  }
  text += "<Material id=\"m" + std::to_string(levels) + "\"/>\n";
  for (const char* node : {"a", "b"})
    text += std::string("<Node name=\"") + node +
            "\" material=\"m0\"><Mesh><Verts>0 0 0 1 0 0 0 1 0</Verts><Face v=\"0 1 2\"/></Mesh></Node>\n";
  return text + "</HostScene>\n";
}

// The full account writes a shared material once and each later meeting as
// one line: sixteen levels shared twice give 17 materials in full and 17
// lines "as above" (the second sub of each level and the second node's),
// not 2^17 accounts.
TEST(ReportScene, ASharedMaterialIsWrittenOnce) {
  SceneDescription description;
  std::string error;
  ASSERT_TRUE(ParseDescription(SharedNestedMaterials(16), "/nonexistent", description, error)) << error;
  std::unique_ptr<HostScene> scene = HostScene::Create(description, &error);
  ASSERT_NE(scene, nullptr) << error;
  const ActiveHostScene active(*scene);
  const std::string report = ReportScene(*scene, *scene, {}, {0}, ReportDetail::kFull);
  std::istringstream lines(report);
  int full = 0;
  int again = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("material (0x") == std::string::npos) continue;
    if (line.size() >= 9 && line.compare(line.size() - 9, 9, " as above") == 0) {
      ++again;
    } else {
      ++full;
    }
  }
  EXPECT_EQ(full, 17);
  EXPECT_EQ(again, 17);
}

}  // namespace
}  // namespace KT::Host
