// What the material and mesh export tests share: a host scene made active
// with its conversion context, and small image files to point maps at.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "exporter/plugin/max_drn.h"
#include "platform/host/host_scene.h"
#include "platform/host/mtl.h"
#include "platform/host/scene_builder.h"
#include "tests/support/image_bytes.h"

namespace KT::Testing {

// A 2 x 2 24-bit BMP file.
inline std::string SmallBmp() {
  // Two rows of two pixels, each row padded to 8 bytes.
  const std::vector<u8> file =
      test::BmpFile({.width = 2, .height = 2, .depth = 24, .imageSize = 16, .perMetre = 2835}, {},
                    {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0, 0,  //
                     0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0, 0});
  return std::string(file.begin(), file.end());
}

// The scene of a builder made active, with a context over it.
class ExportScene {
 public:
  // A description the stand-in refuses fails the test here.
  explicit ExportScene(const KT::Host::SceneBuilder& builder)
      : scene_(Make(builder)), active_(*scene_), context_(MakeContext()) {}

  KT::Host::HostScene& Scene() { return *scene_; }
  CMaxDrn& Context() { return *context_; }
  // The host material of node i.
  Mtl* MaterialOf(int node) { return scene_->NodeAt(node)->GetMtl(); }
  INode* Node(int i) { return scene_->NodeAt(i); }

 private:
  static std::unique_ptr<KT::Host::HostScene> Make(const KT::Host::SceneBuilder& builder) {
    std::string error;
    std::unique_ptr<KT::Host::HostScene> scene = builder.Make(&error);
    if (!scene) throw std::runtime_error("scene refused: " + error);
    return scene;
  }
  std::unique_ptr<CMaxDrn> MakeContext() { return std::make_unique<CMaxDrn>(scene_.get(), scene_.get(), false); }
  std::unique_ptr<KT::Host::HostScene> scene_;
  KT::Host::ActiveHostScene active_;
  std::unique_ptr<CMaxDrn> context_;
};

}  // namespace KT::Testing
