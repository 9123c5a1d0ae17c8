// The plain description of a host scene: what the SceneBuilder builds, the
// description file holds and a HostScene answers the SDK calls from.
//
// Names and texts are narrow host strings (Windows-1252 bytes); property
// names are UTF-16, as the property calls name them. Times are ticks.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/matrix3.h"
#include "platform/host/max_types.h"
#include "platform/host/point3.h"
#include "platform/host/quat.h"

namespace KT::Host {

template <typename T>
struct Key {
  TimeValue t = 0;
  T v{};
};

// Keys sorted by time. Linear between keys as a(1 - f) + bf (rotations
// slerp between the keys made unit length, and answer unit length also
// where the keys are so close that the slerp blends them linearly),
// constant outside them.
template <typename T>
using KeyList = std::vector<Key<T>>;

// Keyable parameters by name: a value of one or three floats, and keys that
// override it when present.
struct ParamSet {
  std::map<std::string, std::vector<float>> values;
  std::map<std::string, KeyList<std::vector<float>>> tracks;

  // The value of `name` at t: interpolated keys, else the value, else
  // `fallback`.
  std::vector<float> Eval(const std::string& name, TimeValue t, std::vector<float> fallback) const;
  float EvalFloat(const std::string& name, TimeValue t, float fallback) const;
};

struct PropertyDesc {
  std::u16string name;
  bool isString = false;
  LONG intValue = 0;
  std::string text;
};

struct BitmapDesc {
  std::string file;
  int uvwSource = 0;
  int channel = 1;
  float uOffset = 0.0f;
  float vOffset = 0.0f;
  float uTiling = 1.0f;
  float vTiling = 1.0f;
};

enum class MapKind { kBitmap, kNormalBump, kReflection };

struct MapDesc {
  MapKind kind = MapKind::kBitmap;
  // The bitmap itself, or the normal map inside a normal bump.
  std::optional<BitmapDesc> bitmap;
};

enum class MaterialClass { kStandard, kMulti, kBlend };

// Parameter names of the Standard material: colours ambient, diffuse,
// specular, filter; floats shininess, shinStr, selfIllum, opacity,
// opacFalloff, wireSize, ior; slot amounts "amount:N".
struct SlotDesc {
  float amount = 1.0f;
  std::optional<MapDesc> map;
};

struct MaterialDesc {
  std::string id;
  std::string name;
  MaterialClass cls = MaterialClass::kStandard;
  // Standard.
  bool twoSided = false;
  ParamSet params;
  std::array<SlotDesc, 12> slots;
  // Multi (sub-materials by id, "" for an empty slot) and blend (two
  // sub-materials and a mask).
  std::vector<std::string> subs;
  std::optional<MapDesc> mask;
};

enum class ControllerKind { kNone, kPrs, kBipedSlave, kBipedBody, kFootstep };
enum class ObjectKind { kHelper, kMesh, kBone, kLight, kCamera };

struct FaceDesc {
  std::array<DWORD, 3> v{0, 0, 0};
  DWORD smooth = 0;
  DWORD mtl = 0;
};

struct MapChannelDesc {
  int channel = 1;
  std::vector<Point3> verts;
  std::vector<std::array<DWORD, 3>> faces;
  // Animated coordinates: each key holds as many coordinates as `verts`.
  KeyList<std::vector<Point3>> keys;
};

struct MeshDesc {
  std::vector<Point3> verts;
  std::vector<FaceDesc> faces;
  std::vector<Point3> colors;
  std::vector<std::array<DWORD, 3>> colorFaces;
  std::vector<MapChannelDesc> maps;  // ascending channel numbers
  std::vector<Point3> normals;       // explicit normals
  std::vector<std::array<int, 3>> normalFaces;
};

// Light parameters: color (three floats), attenEnd, hotspot, falloff.
struct LightDesc {
  int type = 0;
  ParamSet params;
};

// Camera parameters: fov, tdist, hither, yon, nearRange, farRange.
struct CameraDesc {
  bool ortho = false;
  int horzLine = 0;
  int manualClip = 0;
  ParamSet params;
};

enum class ModifierKind { kSkin, kPhysique, kMorpher, kMeshSelect, kUvwMap, kUnwrap };

struct WeightDesc {
  int target = 0;  // skin: index into the skin's bones; physique: node index
  float w = 0.0f;
};

struct VertexWeightsDesc {
  int i = 0;
  int type = 1;  // physique vertex type (1 or 5)
  std::vector<WeightDesc> weights;
};

// One delta of a morph channel: vertex `i` moves by `v`.
struct MorphDeltaDesc {
  int i = 0;
  Point3 v;
};

// A channel keeps its deltas as written (sparse), ascending by vertex, one
// per vertex; it answers a delta for every vertex up to the last one
// listed (zero where none is listed), so a channel costs what its
// description lists, not the mesh's vertex count.
struct MorphChannelDesc {
  std::string name;
  std::vector<MorphDeltaDesc> deltas;
};

// The bits of a selection set as a description writes them: runs of
// neighbouring bits, so a set costs what its text lists, not one entry per
// selected vertex.
class SetBitsDesc {
 public:
  struct Run {
    int first = 0;
    int last = 0;
  };
  SetBitsDesc() = default;
  // The listed bits, ascending.
  SetBitsDesc(std::initializer_list<int> bits) {
    for (const int b : bits) push_back(b);
  }
  // Appends bit `b`; a bit at or below the last one listed is ignored.
  void push_back(int b) { AddRun(b, b); }
  // Appends the bits `first` to `last`; what lies at or below the last
  // listed bit is ignored.
  void AddRun(int first, int last) {
    if (first > last) return;
    if (!runs_.empty()) {
      const int listed = runs_.back().last;
      if (last <= listed) return;
      first = std::max(first, listed + 1);  // listed < last: no overflow
    }
    count_ += static_cast<std::size_t>(static_cast<long long>(last) - first) + 1;
    if (!runs_.empty() && runs_.back().last == first - 1) {
      runs_.back().last = last;
    } else {
      runs_.push_back({first, last});
    }
  }
  // The number of bits set.
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::vector<Run>& Runs() const { return runs_; }

 private:
  std::vector<Run> runs_;
  std::size_t count_ = 0;
};

struct SelectionSetDesc {
  std::string name;
  int size = 0;
  SetBitsDesc bits;
};

struct ModifierDesc {
  ModifierKind kind = ModifierKind::kSkin;
  bool excluded = false;                   // answers the exclusion query
  std::vector<int> bones;                  // skin: node indices
  std::vector<VertexWeightsDesc> vertices; // skin and physique
  std::vector<MorphChannelDesc> channels;  // morpher
  std::vector<SelectionSetDesc> sets;      // mesh select
  int channel = 1;                         // UVW map and unwrap
};

// A part of a node's description that only some nodes use (the mesh, the
// light, the camera, the key lists): kept on the heap and made on the first
// change through a non-const access (or by emplace), so that a node without
// it costs a pointer for it. A const access to a part never made reads an
// empty one. Copies are deep. has_value tells whether the part was made,
// as std::optional would.
template <typename T>
class NodePart {
 public:
  NodePart() = default;
  NodePart(const NodePart& other) : part_(other.part_ ? std::make_unique<T>(*other.part_) : nullptr) {}
  NodePart(NodePart&&) noexcept = default;
  NodePart& operator=(const NodePart& other) {
    if (this != &other) part_ = other.part_ ? std::make_unique<T>(*other.part_) : nullptr;
    return *this;
  }
  NodePart& operator=(NodePart&&) noexcept = default;
  ~NodePart() = default;

  bool has_value() const { return part_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Makes the part afresh (empty).
  T& emplace() {
    part_ = std::make_unique<T>();
    return *part_;
  }
  const T& operator*() const { return part_ ? *part_ : Empty(); }
  const T* operator->() const { return &**this; }
  T& operator*() { return Make(); }
  T* operator->() { return &Make(); }

 private:
  T& Make() {
    if (!part_) part_ = std::make_unique<T>();
    return *part_;
  }
  static const T& Empty() {
    static const T empty;
    return empty;
  }
  std::unique_ptr<T> part_;
};

struct NodeDesc {
  std::string name;
  int parent = -1;  // index into the nodes; -1 is the root
  bool selected = false;
  bool hidden = false;
  bool castShadows = true;
  bool receiveShadows = true;
  COLORREF wireColor = 0;
  std::string material;  // material id; "" for none
  Matrix3 local;          // the local transform of a node without controller
  ControllerKind controller = ControllerKind::kNone;
  DWORD inherit = 0;
  NodePart<KeyList<Point3>> position;
  NodePart<KeyList<Quat>> rotation;
  NodePart<KeyList<Point3>> scale;
  Point3 offsetPos;
  Quat offsetRot;
  Point3 offsetScale{1.0f, 1.0f, 1.0f};
  ObjectKind object = ObjectKind::kHelper;
  NodePart<MeshDesc> mesh;
  NodePart<LightDesc> light;
  NodePart<CameraDesc> camera;
  std::vector<ModifierDesc> modifiers;  // bottom of the stack first
};

struct SceneDescription {
  int ticksPerFrame = 160;
  TimeValue start = 0;
  TimeValue end = 16000;
  std::string rootName = "Root";
  std::string hostFolder = ".";
  // The folder of the description file (native path); a relative bitmap
  // file is found from it. Empty for a scene built in code.
  std::string sceneFolder;
  std::vector<PropertyDesc> properties;
  std::vector<std::string> mapFolders;  // native paths
  std::vector<MaterialDesc> materials;
  std::vector<NodeDesc> nodes;
};

// Interpolation shared by every key list.
Point3 EvalKeys(const KeyList<Point3>& keys, TimeValue t, const Point3& fallback);
Quat EvalKeys(const KeyList<Quat>& keys, TimeValue t, const Quat& fallback);
std::vector<float> EvalKeys(const KeyList<std::vector<float>>& keys, TimeValue t, const std::vector<float>& fallback);
std::vector<Point3> EvalKeys(const KeyList<std::vector<Point3>>& keys, TimeValue t, const std::vector<Point3>& fallback);

// Inserts a key in time order; a key at a time already present replaces it.
// A key after the last one is appended in constant time.
template <typename T>
void InsertKey(KeyList<T>& keys, TimeValue t, T v) {
  if (keys.empty() || keys.back().t < t) {
    keys.push_back(Key<T>{t, std::move(v)});
    return;
  }
  auto it = std::lower_bound(keys.begin(), keys.end(), t, [](const Key<T>& k, TimeValue time) { return k.t < time; });
  if (it != keys.end() && it->t == t) {
    it->v = std::move(v);
  } else {
    keys.insert(it, Key<T>{t, std::move(v)});
  }
}

// Puts keys appended in any order into time order once, as InsertKey one by
// one would leave them: of keys at one time the one appended last stands.
template <typename T>
void SortAppendedKeys(KeyList<T>& keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const Key<T>& a, const Key<T>& b) { return a.t < b.t; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + 1 < keys.size() && keys[i + 1].t == keys[i].t) continue;
    if (kept != i) keys[kept] = std::move(keys[i]);
    ++kept;
  }
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(kept), keys.end());
}

}  // namespace KT::Host
