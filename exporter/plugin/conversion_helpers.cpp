/*
 * Small conversions for the exporter. It widens a Matrix3 of four rows of three into a
 * KT::CMatrix4 and looks names up, either in the rig tables or in a caller's list. It maps map
 * channels and indices to fixed slots and codes, and sets a light's location or direction
 * according to its concrete light class. Nothing is kept between calls apart from the rig name set
 * built on first use.
 */
#include "exporter/plugin/conversion_helpers.h"

#include <string_view>
#include <unordered_set>

#include "exporter/validation/rig_names.h"
#include "render/lights/directional_light.h"
#include "render/lights/point_light.h"
#include "render/lights/spot_light.h"

// The fourth column, which the source lacks, becomes 0, 0, 0, 1, so only row 3 gets a 1 there.
KT::CMatrix4 WidenMatrix(const Matrix3& m) {
  KT::CMatrix4 out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) out.m[r][c] = m.m[r][c];
    out.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
  return out;
}

namespace {

// The rig bone names of every table, as one set: a pass that asks for each
// node of a large scene looks a name up once rather than comparing it with
// every entry of seven tables.
template <std::size_t... N>
std::unordered_set<std::u16string_view> RigNameSet(const RigNameTable<N>&... tables) {
  std::unordered_set<std::u16string_view> names;
  // Reserves the sum of all table sizes; a name found in two tables is kept once, so the set may
  // hold fewer entries.
  names.reserve((N + ...));
  (names.insert(tables.begin(), tables.end()), ...);
  return names;
}

}  // namespace

bool IsRigBoneName(const KT::WString& name) {
  // Built on the first call and shared by every later call.
  static const std::unordered_set<std::u16string_view> names = RigNameSet(
      RigBodyBones, FootFloorBones, HandFloorBones, HandPivotBones, NubBones, FaceControlPoints, FacialBones);
  return names.count(name) != 0;
}

// index is written only on a match, with the first matching position; null entries are passed
// over, and a null list or a count below 1 gives false.
bool FindNameIndex(const KT::WString& name, const char16_t* const* names, int count, int& index) {
  if (names == nullptr || count < 1) return false;
  for (int i = 0; i < count; ++i) {
    if (names[i] != nullptr && name == names[i]) {
      index = i;
      return true;
    }
  }
  return false;
}

int TextureSlotOfMapChannel(int channel) {
  // Channels 1, 2, 4, 6, 8, 9 and 10 keep their number as the slot; any other, such as 0 or 3,
  // gets slot 12.
  switch (channel) {
    case 1:
    case 2:
    case 4:
    case 6:
    case 8:
    case 9:
    case 10:
      return channel;
    default:
      return 12;
  }
}

KT::u32 NodeCodeFromIndex(int index) {
  static constexpr KT::u32 kCodes[6] = {0x1000100, 0x1000200, 0x1000300, 0x1000000, 0x2000000, 0x3000000};
  // An index outside 0 to 5 gives 0.
  return index >= 0 && index < 6 ? kCodes[index] : 0;
}

bool SetLightLocation(KT::CLight* light, float x, float y, float z) {
  // A spot light is tried first; a null light, or one that is neither a spot nor a point light,
  // gives false and changes nothing.
  if (auto* spot = dynamic_cast<KT::CSpotLight*>(light)) {
    spot->SetLocation({x, y, z});
    return true;
  }
  if (auto* point = dynamic_cast<KT::CPointLight*>(light)) {
    point->SetLocation({x, y, z});
    return true;
  }
  return false;
}

bool SetLightDirection(KT::CLight* light, float x, float y, float z) {
  // A null light, or one that is neither a spot nor a directional light, gives false and changes
  // nothing.
  if (auto* spot = dynamic_cast<KT::CSpotLight*>(light)) {
    spot->SetDirection({x, y, z});
    return true;
  }
  if (auto* directional = dynamic_cast<KT::CDirectionalLight*>(light)) {
    directional->SetDirection({x, y, z});
    return true;
  }
  return false;
}
