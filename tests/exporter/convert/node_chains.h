// Deep chains of host nodes, for the tests of the passes that look the
// converted nodes up by name.
#pragma once

#include "platform/host/scene_builder.h"
#include "support/numbered_name.h"

namespace KT::Testing {

enum class ChainObject { kLight, kCamera, kFootstep, kMesh };

// Adds a helper `dummy` under the root and under it a chain of `count`
// nodes PREFIX0 > PREFIX1 > ..., each a light, a camera, a node with a
// footstep controller or a mesh.
inline void AddNodeChain(KT::Host::SceneBuilder& b, const char* dummy, const char* prefix, int count,
                         ChainObject object) {
  int parent = b.AddNode(dummy).Index();
  for (int i = 0; i < count; ++i) {
    KT::Host::NodeBuilder node = b.AddNode(test::NumberedName(prefix, i), parent);
    switch (object) {
      case ChainObject::kLight:
        node.Light(0);
        break;
      case ChainObject::kCamera:
        node.Camera();
        break;
      case ChainObject::kFootstep:
        node.Controller(KT::Host::ControllerKind::kFootstep);
        break;
      case ChainObject::kMesh:
        node.Mesh(KT::Host::MeshDesc{});
        break;
    }
    parent = node.Index();
  }
}

}  // namespace KT::Testing
