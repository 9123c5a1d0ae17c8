#include "platform/host/host_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/call_record.h"
#include "platform/host/host_materials.h"
#include "platform/host/host_objects.h"
#include "platform/host/physique_interface.h"

namespace KT::Host {

namespace {

HostScene* g_active = nullptr;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string CheckParents(const std::vector<NodeDesc>& nodes) {
  const int count = static_cast<int>(nodes.size());
  for (int i = 0; i < count; ++i) {
    const int parent = nodes[static_cast<std::size_t>(i)].parent;
    if (parent < -1 || parent >= count) return "node " + Quoted(nodes[static_cast<std::size_t>(i)].name) + ": parent is not a node";
  }
  const int cycle = NodeOnParentCycle(nodes);
  if (cycle >= 0) return "node " + Quoted(nodes[static_cast<std::size_t>(cycle)].name) + ": its parents form a cycle";
  const char* why = kScaledPastFloatRange;
  const int scaled = NodeScaledPastFloatRange(nodes, &why);
  if (scaled >= 0) return "node " + Quoted(nodes[static_cast<std::size_t>(scaled)].name) + ": " + why;
  return {};
}

std::string CheckMaterials(const std::vector<MaterialDesc>& materials, const std::vector<NodeDesc>& nodes) {
  const MaterialIdIndex byId(materials);
  if (const std::size_t repeat = byId.FirstRepeat(); repeat != MaterialIdIndex::kNone)
    return "material " + Quoted(materials[repeat].id) + ": id used twice";
  for (const NodeDesc& node : nodes) {
    if (!node.material.empty() && byId.Find(node.material) == MaterialIdIndex::kNone)
      return "node " + Quoted(node.name) + ": material " + Quoted(node.material) + " is not defined";
  }
  for (const MaterialDesc& m : materials) {
    for (const std::string& sub : m.subs)
      if (!sub.empty() && byId.Find(sub) == MaterialIdIndex::kNone)
        return "material " + Quoted(m.id) + ": sub-material " + Quoted(sub) + " is not defined";
  }
  const int cycle = MaterialOnCycle(materials, byId);
  if (cycle >= 0) return "material " + Quoted(materials[static_cast<std::size_t>(cycle)].id) + ": its sub-materials contain it";
  return {};
}

std::string CheckModifiers(const std::vector<NodeDesc>& nodes) {
  const int count = static_cast<int>(nodes.size());
  for (const NodeDesc& node : nodes) {
    for (const ModifierDesc& m : node.modifiers) {
      for (const int bone : m.bones)
        if (bone < 0 || bone >= count) return "node " + Quoted(node.name) + ": a skin bone is not a node";
      for (const VertexWeightsDesc& v : m.vertices) {
        if (v.i < 0) return "node " + Quoted(node.name) + ": negative vertex index";
        for (const WeightDesc& w : v.weights) {
          const int limit = m.kind == ModifierKind::kSkin ? static_cast<int>(m.bones.size()) : count;
          if (w.target < 0 || w.target >= limit) return "node " + Quoted(node.name) + ": a weight names no bone";
        }
      }
    }
  }
  return {};
}

}  // namespace

int NodeOnParentCycle(const std::vector<NodeDesc>& nodes) {
  // 0 unvisited, 1 on the current upward walk, 2 known to reach the root.
  std::vector<char> state(nodes.size(), 0);
  std::vector<int> walk;
  const int count = static_cast<int>(nodes.size());
  for (int i = 0; i < count; ++i) {
    walk.clear();
    int at = i;
    while (at >= 0 && at < count && state[static_cast<std::size_t>(at)] == 0) {
      state[static_cast<std::size_t>(at)] = 1;
      walk.push_back(at);
      at = nodes[static_cast<std::size_t>(at)].parent;
    }
    if (at >= 0 && at < count && state[static_cast<std::size_t>(at)] == 1) return at;
    for (const int w : walk) state[static_cast<std::size_t>(w)] = 2;
  }
  return -1;
}

namespace {

double LargestPart(const Point3& p) {
  return std::max({std::fabs(double(p.x)), std::fabs(double(p.y)), std::fabs(double(p.z))});
}

double LengthOf(const Point3& p) { return std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z); }

}  // namespace

int NodeScaledPastFloatRange(const std::vector<NodeDesc>& nodes, const char** why, std::vector<NodeWorldBound>* bounds) {
  const auto largest = LargestPart;
  const auto length = LengthOf;
  // Bounds of each node's world transform: `stretch` bounds how much its
  // 3x3 part lengthens a vector, `reach` the length of its translation.
  // A child's are its own times its parent's stretch (plus the parent's
  // reach): no entry of a transform within both bounds can be infinite.
  // -1 while unknown. Each node is reached once, from the nearest ancestor
  // already known, so the walk is linear in the node count whatever the
  // depth.
  const int count = static_cast<int>(nodes.size());
  std::vector<double> stretch(nodes.size(), -1.0);
  std::vector<double> reach(nodes.size(), 0.0);
  std::vector<int> walk;
  const double limit = std::numeric_limits<float>::max();
  const auto refuse = [&](int node, const char* reason) {
    if (why != nullptr) *why = reason;
    return node;
  };
  for (int i = 0; i < count; ++i) {
    walk.clear();
    int at = i;
    while (at >= 0 && at < count && stretch[static_cast<std::size_t>(at)] < 0.0) {
      walk.push_back(at);
      at = nodes[static_cast<std::size_t>(at)].parent;
    }
    const bool known = at >= 0 && at < count;
    double above = known ? stretch[static_cast<std::size_t>(at)] : 1.0;
    double aboveReach = known ? reach[static_cast<std::size_t>(at)] : 0.0;
    for (auto w = walk.rbegin(); w != walk.rend(); ++w) {
      const NodeDesc& node = nodes[static_cast<std::size_t>(*w)];
      double ownStretch = 0.0;
      double ownReach = 0.0;
      if (node.controller == ControllerKind::kNone) {
        // The local matrix as given: its 3x3 part M lengthens no vector more
        // than the square root of the largest eigenvalue of M M^T, which is
        // at most the largest row sum of |r_i . r_j| (exact for a turn with
        // a scale, whose rows are orthogonal: a chain of turns keeps 1).
        for (int i = 0; i < 3; ++i) {
          const Point3 a = node.local.GetRow(i);
          double sum = 0.0;
          for (int j = 0; j < 3; ++j) {
            const Point3 b = node.local.GetRow(j);
            sum += std::fabs(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z);
          }
          ownStretch = std::max(ownStretch, std::sqrt(sum));
        }
        ownReach = length(node.local.GetTrans());
      } else {
        // The keys, or the rest transform where a part has none; a
        // rotation is made unit length.
        const SrtParts rest = DecomposeSRT(node.local);
        if (node.scale.has_value() && !node.scale->empty()) {
          for (const Key<Point3>& key : *node.scale) ownStretch = std::max(ownStretch, largest(key.v));
        } else {
          ownStretch = largest(rest.scale);
        }
        if (node.position.has_value() && !node.position->empty()) {
          for (const Key<Point3>& key : *node.position) ownReach = std::max(ownReach, length(key.v));
        } else {
          ownReach = length(rest.translation);
        }
      }
      aboveReach = ownReach * above + aboveReach;
      above *= ownStretch;
      stretch[static_cast<std::size_t>(*w)] = above;
      reach[static_cast<std::size_t>(*w)] = aboveReach;
      // Past the float range (or past double's, as infinity) for the node's
      // children or for its own object.
      if (!(above <= limit) || !(above * largest(node.offsetScale) <= limit)) return refuse(*w, kScaledPastFloatRange);
      if (!(aboveReach <= limit) || !(aboveReach + length(node.offsetPos) * above <= limit))
        return refuse(*w, kPlacedPastFloatRange);
    }
  }
  if (bounds != nullptr) {
    bounds->resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) (*bounds)[i] = {stretch[i], reach[i]};
  }
  return -1;
}

int MeshPointPastFloatRange(const NodeDesc& node, const NodeWorldBound& bound, int& channel) {
  channel = -1;
  if (!node.mesh.has_value()) return -1;
  const std::vector<Point3>& verts = node.mesh->verts;
  // A point p of the object lands at p x offset x NodeTM: its length is at
  // most |p| x offsetScale + |offsetPos| before the node's world bound.
  const double stretch = bound.stretch * LargestPart(node.offsetScale);
  const double reach = bound.reach + LengthOf(node.offsetPos) * bound.stretch;
  const double limit = std::numeric_limits<float>::max();
  const auto past = [&](double length) { return !(length * stretch + reach <= limit); };
  std::vector<double> lengths(verts.size());
  for (std::size_t v = 0; v < verts.size(); ++v) {
    lengths[v] = LengthOf(verts[v]);
    if (past(lengths[v])) return static_cast<int>(v);
  }
  // Every target is added at a weight up to 1: a vertex may carry the sum
  // of all of them at once.
  int place = 0;
  for (const ModifierDesc& m : node.modifiers) {
    if (m.kind != ModifierKind::kMorpher) continue;
    for (const MorphChannelDesc& c : m.channels) {
      for (const MorphDeltaDesc& d : c.deltas) {
        if (d.i < 0 || static_cast<std::size_t>(d.i) >= verts.size()) continue;
        double& length = lengths[static_cast<std::size_t>(d.i)];
        length += 100.0 * LengthOf(d.v);
        if (past(length)) {
          channel = place;
          return d.i;
        }
      }
      ++place;
    }
  }
  return -1;
}

int SkinnedPointPastFloatRange(const NodeDesc& node, const NodeWorldBound& bound, int& entry) {
  entry = -1;
  if (!node.mesh.has_value()) return -1;
  const std::vector<Point3>& verts = node.mesh->verts;
  std::vector<double> lengths(verts.size());
  for (std::size_t v = 0; v < verts.size(); ++v) lengths[v] = LengthOf(verts[v]);
  for (const ModifierDesc& m : node.modifiers) {
    if (m.kind != ModifierKind::kMorpher) continue;
    for (const MorphChannelDesc& c : m.channels)
      for (const MorphDeltaDesc& d : c.deltas)
        if (d.i >= 0 && static_cast<std::size_t>(d.i) < verts.size())
          lengths[static_cast<std::size_t>(d.i)] += 100.0 * LengthOf(d.v);
  }
  const double stretch = bound.stretch * LargestPart(node.offsetScale);
  const double reach = bound.reach + LengthOf(node.offsetPos) * bound.stretch;
  const double limit = std::numeric_limits<float>::max();
  // The factor each vertex has gathered from the modifiers below.
  std::vector<double> factors(verts.size(), 1.0);
  int place = 0;
  for (const ModifierDesc& m : node.modifiers) {
    if (m.kind != ModifierKind::kSkin && m.kind != ModifierKind::kPhysique) continue;
    for (const VertexWeightsDesc& v : m.vertices) {
      const int at = place++;
      if (v.i < 0 || static_cast<std::size_t>(v.i) >= verts.size()) continue;
      // The blend is sum(w x M) + max(0, 1 - sum(w)) x R over the weights
      // whose bones are exported, each M and R moving a point as the mesh's
      // transform does at rest: over any such subset its size is at most
      // the larger of the weights' sizes and 1 plus twice the negative ones'.
      double sizes = 0.0;
      double negative = 0.0;
      if (m.kind == ModifierKind::kPhysique && v.type == RIGID_TYPE) {
        sizes = 1.0;
      } else {
        for (const WeightDesc& w : v.weights) {
          sizes += std::fabs(double(w.w));
          if (w.w < 0.0f) negative -= double(w.w);
        }
      }
      double& factor = factors[static_cast<std::size_t>(v.i)];
      factor *= std::max(sizes, 1.0 + 2.0 * negative);
      // The blended matrix's entries too, which a point near the origin
      // does not lengthen.
      const double length = lengths[static_cast<std::size_t>(v.i)];
      if (!(factor * std::max(length * stretch + reach, std::max(stretch, reach)) <= limit)) {
        entry = at;
        return v.i;
      }
    }
  }
  return -1;
}

int MaterialOnCycle(const std::vector<MaterialDesc>& materials) {
  return MaterialOnCycle(materials, MaterialIdIndex(materials));
}

int MaterialOnCycle(const std::vector<MaterialDesc>& materials, const MaterialIdIndex& byId) {
  // Depth-first without recursion: 0 unvisited, 1 open, 2 done.
  std::vector<char> state(materials.size(), 0);
  for (std::size_t start = 0; start < materials.size(); ++start) {
    if (state[start] != 0) continue;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{start, 0}};
    state[start] = 1;
    while (!stack.empty()) {
      const std::size_t at = stack.back().first;
      const std::vector<std::string>& subs = materials[at].subs;
      if (stack.back().second == subs.size()) {
        state[at] = 2;
        stack.pop_back();
        continue;
      }
      const std::string& sub = subs[stack.back().second++];
      const std::size_t found = sub.empty() ? MaterialIdIndex::kNone : byId.Find(sub);
      if (found == MaterialIdIndex::kNone) continue;
      if (state[found] == 1) return static_cast<int>(found);
      if (state[found] == 0) {
        state[found] = 1;
        stack.emplace_back(found, 0);
      }
    }
  }
  return -1;
}

std::string CheckMesh(const MeshDesc& mesh) {
  const std::size_t faces = mesh.faces.size();
  for (const FaceDesc& f : mesh.faces)
    for (const DWORD v : f.v)
      if (v >= mesh.verts.size()) return "a face names vertex " + std::to_string(v) + " of " + std::to_string(mesh.verts.size());
  if (!mesh.colorFaces.empty() && mesh.colorFaces.size() != faces) return "colour faces must be one per face";
  for (const auto& f : mesh.colorFaces)
    for (const DWORD c : f)
      if (c >= mesh.colors.size()) return "a colour face names colour " + std::to_string(c) + " of " + std::to_string(mesh.colors.size());
  for (const MapChannelDesc& map : mesh.maps) {
    const std::string channel = "map channel " + std::to_string(map.channel);
    if (map.channel < 0 || map.channel > 99) return channel + ": channels run from 0 to 99";
    if (!map.faces.empty() && map.faces.size() != faces) return channel + ": faces must be one per face";
    for (const auto& f : map.faces)
      for (const DWORD t : f)
        if (t >= map.verts.size()) return channel + ": a face names coordinate " + std::to_string(t) + " of " + std::to_string(map.verts.size());
    for (const auto& key : map.keys)
      if (key.v.size() != map.verts.size()) return channel + ": animated coordinates must be as many as the static ones";
  }
  if (!mesh.normalFaces.empty() || !mesh.normals.empty()) {
    if (mesh.normalFaces.size() != faces) return "normal faces must be one per face";
    for (const auto& f : mesh.normalFaces)
      for (const int n : f)
        if (n < 0 || static_cast<std::size_t>(n) >= mesh.normals.size()) return "a normal face names normal " + std::to_string(n) + " of " + std::to_string(mesh.normals.size());
  }
  return {};
}

std::string CheckDescription(const SceneDescription& description) {
  if (description.ticksPerFrame <= 0) return "ticks per frame must be positive";
  std::string error = CheckParents(description.nodes);
  if (error.empty()) error = CheckMaterials(description.materials, description.nodes);
  if (error.empty()) error = CheckModifiers(description.nodes);
  for (const NodeDesc& node : description.nodes) {
    if (!error.empty()) break;
    const std::string mesh = CheckMesh(*node.mesh);
    if (!mesh.empty()) error = "node " + Quoted(node.name) + ": " + mesh;
  }
  return error;
}

struct HostScene::StoredProperty {
  std::u16string name;
  PROPVARIANT value;
  std::string text;
  bool nullText = false;
};

// A node and its pipeline. A helper's object (which holds nothing) stands
// beside the node; the other objects are made on the heap.
struct HostScene::NodeParts {
  explicit NodeParts(const NodeDesc& desc) : node(desc) {}
  HostNode node;
  HostHelperObject helper;
  std::unique_ptr<Object> ownedBase;
  Object* base = nullptr;
  std::vector<std::unique_ptr<Modifier>> modifiers;  // top of the stack first
  std::vector<const ModifierLog*> logs;
  std::unique_ptr<HostDerivedObject> derived;
};

std::unique_ptr<HostScene> HostScene::Create(SceneDescription description, std::string* error) {
  const std::string problem = CheckDescription(description);
  if (error != nullptr) *error = problem;
  if (!problem.empty()) return nullptr;
  std::unique_ptr<HostScene> scene(new HostScene(std::move(description)));
  scene->Build();
  return scene;
}

HostScene::HostScene(SceneDescription description)
    : desc_(std::move(description)), mapFolders_(desc_.mapFolders) {
  exp_.theScene = this;
}

HostScene::~HostScene() {
  if (g_active == this) g_active = nullptr;
}

namespace {

template <typename M>
std::unique_ptr<Modifier> Keep(std::unique_ptr<M> m, std::vector<const ModifierLog*>& logs) {
  logs.push_back(&m->Log());
  return m;
}

}  // namespace

void HostScene::Build() {
  root_ = std::make_unique<HostNode>(desc_.rootName);

  // The description's ids are unique (CheckDescription), and materials_
  // takes the description's materials in their order.
  const MaterialIdIndex byId(desc_.materials);
  const std::size_t firstMaterial = materials_.size();
  const auto material = [&](const std::string& id) -> Mtl* {
    const std::size_t at = id.empty() ? MaterialIdIndex::kNone : byId.Find(id);
    return at == MaterialIdIndex::kNone ? nullptr : materials_[firstMaterial + at].get();
  };
  std::vector<std::pair<HostCompositeMtl*, const MaterialDesc*>> composites;
  for (const MaterialDesc& m : desc_.materials) {
    if (m.cls == MaterialClass::kStandard) {
      materials_.push_back(std::make_unique<HostStdMat>(m));
    } else {
      auto composite = std::make_unique<HostCompositeMtl>(m);
      composites.emplace_back(composite.get(), &m);
      materials_.push_back(std::move(composite));
    }
  }
  for (auto& [composite, m] : composites) {
    std::vector<Mtl*> subs;
    for (const std::string& sub : m->subs) subs.push_back(material(sub));
    composite->Link(std::move(subs));
  }

  nodes_ = std::make_unique<std::optional<NodeParts>[]>(desc_.nodes.size());
  nodeTable_.reserve(desc_.nodes.size());
  for (const NodeDesc& d : desc_.nodes) {
    NodeParts& parts = nodes_[nodeCount_].emplace(d);
    ++nodeCount_;
    nodeTable_.push_back(&parts.node);
  }
  for (std::size_t i = 0; i < nodeCount_; ++i) {
    const NodeDesc& d = desc_.nodes[i];
    HostNode* node = &nodes_[i]->node;
    (d.parent < 0 ? root_.get() : &nodes_[static_cast<std::size_t>(d.parent)]->node)->AddChild(node);
    if (!d.material.empty()) node->SetMaterial(material(d.material));
  }

  for (std::size_t i = 0; i < nodeCount_; ++i) {
    const NodeDesc& d = desc_.nodes[i];
    NodeParts& parts = *nodes_[i];
    switch (d.object) {
      case ObjectKind::kMesh:
        parts.ownedBase = std::make_unique<HostMeshObject>(*d.mesh);
        break;
      case ObjectKind::kBone:
        parts.ownedBase = std::make_unique<HostBoneObject>();
        break;
      case ObjectKind::kLight:
        parts.ownedBase = std::make_unique<HostLight>(*d.light);
        break;
      case ObjectKind::kCamera:
        parts.ownedBase = std::make_unique<HostCamera>(*d.camera);
        break;
      case ObjectKind::kHelper:
        break;
    }
    parts.base = parts.ownedBase != nullptr ? parts.ownedBase.get() : &parts.helper;
    const ModifierNodes nodes{&nodeTable_, &parts.node,
                              d.object == ObjectKind::kMesh ? static_cast<int>(d.mesh->verts.size()) : 0};
    std::vector<Modifier*> stack;
    std::vector<ModContext*> contexts;
    // The description lists the stack bottom first; the host numbers it from the top.
    for (auto it = d.modifiers.rbegin(); it != d.modifiers.rend(); ++it) {
      std::unique_ptr<Modifier> m;
      ModContext* context = nullptr;
      switch (it->kind) {
        case ModifierKind::kSkin: {
          auto skin = std::make_unique<HostSkinModifier>(*it, nodes);
          context = skin->Context();
          m = Keep(std::move(skin), parts.logs);
          break;
        }
        case ModifierKind::kPhysique: {
          auto physique = std::make_unique<HostPhysiqueModifier>(*it, nodes);
          context = physique->Context();
          m = Keep(std::move(physique), parts.logs);
          break;
        }
        case ModifierKind::kMorpher: {
          auto morpher = std::make_unique<HostMorpherModifier>(*it);
          context = morpher->Context();
          m = Keep(std::move(morpher), parts.logs);
          break;
        }
        case ModifierKind::kMeshSelect: {
          auto select = std::make_unique<HostMeshSelectModifier>(*it);
          context = select->Context();
          m = Keep(std::move(select), parts.logs);
          break;
        }
        case ModifierKind::kUvwMap: {
          auto uvw = std::make_unique<HostUvwMapModifier>(*it);
          context = uvw->Context();
          m = Keep(std::move(uvw), parts.logs);
          break;
        }
        case ModifierKind::kUnwrap: {
          auto unwrap = std::make_unique<HostUnwrapModifier>(*it);
          context = unwrap->Context();
          m = Keep(std::move(unwrap), parts.logs);
          break;
        }
      }
      stack.push_back(m.get());
      contexts.push_back(context);
      parts.modifiers.push_back(std::move(m));
    }
    if (!stack.empty()) {
      parts.derived = std::make_unique<HostDerivedObject>(parts.base, std::move(stack), std::move(contexts));
      parts.node.SetObject(parts.base, parts.derived.get());
    } else {
      parts.node.SetObject(parts.base, parts.base);
    }
  }

  // The tree never changes under the scene: each node's depth (parents
  // come first) is known once.
  struct Depth : ITreeEnumProc {
    int callback(INode* node) override {
      auto* host = static_cast<HostNode*>(node);
      host->SetDepth(static_cast<HostNode*>(node->GetParentNode())->Depth() + 1);
      return 0;
    }
  } walk;
  EnumTree(&walk);

  for (const PropertyDesc& p : desc_.properties) {
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_LPWSTR;
    std::u16string name = p.name;
    propSpec.lpwstr = name.data();
    PROPVARIANT value;
    if (p.isString) {
      value.vt = VT_LPSTR;
      value.pszVal = const_cast<char*>(p.text.c_str());
    } else {
      value.vt = VT_I4;
      value.lVal = p.intValue;
    }
    AddProperty(PROPSET_USERDEFINED, &propSpec, &value);
  }
}

HostNode* HostScene::NodeAt(int i) {
  return (i >= 0 && static_cast<std::size_t>(i) < nodeCount_) ? &nodes_[static_cast<std::size_t>(i)]->node : nullptr;
}

const ModifierLog* HostScene::GetModifierLog(int node, int modifier) const {
  if (node < 0 || static_cast<std::size_t>(node) >= nodeCount_) return nullptr;
  const auto& logs = nodes_[static_cast<std::size_t>(node)]->logs;
  return (modifier >= 0 && static_cast<std::size_t>(modifier) < logs.size()) ? logs[static_cast<std::size_t>(modifier)] : nullptr;
}

// --- progress --------------------------------------------------------------

BOOL HostScene::ProgressStart(const TCHAR* title, BOOL, LPFNPROGRESS, LPVOID) {
  progress_.push_back({ProgressEvent::Kind::kStart, 0, FALSE, title != nullptr ? title : ""});
  return TRUE;
}

void HostScene::ProgressUpdate(int pct, BOOL showPct, const TCHAR* title) {
  progress_.push_back({ProgressEvent::Kind::kUpdate, pct, showPct, title != nullptr ? title : ""});
}

void HostScene::ProgressEnd() { progress_.push_back({ProgressEvent::Kind::kEnd, 0, FALSE, ""}); }

// --- properties ------------------------------------------------------------

int HostScene::FindProperty(int propertySet, const PROPSPEC* propSpec) {
  if (propertySet != PROPSET_USERDEFINED || propSpec == nullptr || propSpec->ulKind != PRSPEC_LPWSTR || propSpec->lpwstr == nullptr)
    return -1;
  // By name through an index: a scene of many properties is built and
  // asked in time proportional to them.
  const auto found = propertyIndex_.find(std::u16string(propSpec->lpwstr));
  return found != propertyIndex_.end() ? found->second : -1;
}

const PROPVARIANT* HostScene::GetPropertyVariant(int propertySet, int index) {
  if (propertySet != PROPSET_USERDEFINED || index < 0 || static_cast<std::size_t>(index) >= properties_.size()) return nullptr;
  return &properties_[static_cast<std::size_t>(index)]->value;
}

void HostScene::AddProperty(int propertySet, const PROPSPEC* propSpec, const PROPVARIANT* var) {
  if (var == nullptr || (var->vt != VT_I4 && var->vt != VT_LPSTR)) return;
  const int found = FindProperty(propertySet, propSpec);
  if (found < 0 && (propertySet != PROPSET_USERDEFINED || propSpec == nullptr || propSpec->ulKind != PRSPEC_LPWSTR ||
                    propSpec->lpwstr == nullptr))
    return;
  StoredProperty* p = nullptr;
  if (found >= 0) {
    p = properties_[static_cast<std::size_t>(found)].get();
  } else {
    properties_.push_back(std::make_unique<StoredProperty>());
    p = properties_.back().get();
    p->name = propSpec->lpwstr;
    propertyIndex_.emplace(p->name, static_cast<int>(properties_.size()) - 1);
  }
  p->value.vt = var->vt;
  if (var->vt == VT_I4) {
    p->value.lVal = var->lVal;
    p->text.clear();
    p->nullText = false;
  } else {
    // Copy first: the new value may point into the old one.
    std::string text = var->pszVal != nullptr ? std::string(var->pszVal) : std::string();
    p->nullText = var->pszVal == nullptr;
    p->text = std::move(text);
    p->value.pszVal = p->nullText ? nullptr : p->text.data();
  }
}

std::vector<PropertyDesc> HostScene::Properties() const {
  std::vector<PropertyDesc> out;
  for (const auto& p : properties_) {
    PropertyDesc d;
    d.name = p->name;
    d.isString = p->value.vt == VT_LPSTR;
    if (d.isString) {
      d.text = p->text;
    } else {
      d.intValue = p->value.lVal;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// --- nodes -----------------------------------------------------------------

void HostScene::IndexNames() {
  struct Order : ITreeEnumProc {
    HostScene* scene = nullptr;
    int callback(INode* node) override {
      scene->treeOrder_.push_back(node);
      scene->treeOrderNames_.Add(node->GetName());
      return 0;
    }
  } walk;
  walk.scene = this;
  // Made afresh, so that a walk cut short (no memory) leaves nothing behind
  // for the next lookup.
  treeOrder_.clear();
  treeOrderNames_ = NodeNameIndex();
  treeOrder_.reserve(nodeCount_);
  treeOrderNames_.Reserve(nodeCount_);
  EnumTree(&walk);
  namesIndexed_ = true;
}

INode* HostScene::GetINodeByName(const TCHAR* name) {
  if (name == nullptr) return nullptr;
  if (root_->GetName() == std::string(name)) return root_.get();
  if (!namesIndexed_) IndexNames();
  const int first = treeOrderNames_.First(name);
  return first >= 0 ? treeOrder_[static_cast<std::size_t>(first)] : nullptr;
}

int HostScene::EnumTree(ITreeEnumProc* proc) {
  if (proc == nullptr) return 0;
  // Parents first, children in order, without recursion.
  std::vector<HostNode*> stack(root_->Children().rbegin(), root_->Children().rend());
  while (!stack.empty()) {
    HostNode* node = stack.back();
    stack.pop_back();
    if (proc->callback(node) != 0) return 1;
    stack.insert(stack.end(), node->Children().rbegin(), node->Children().rend());
  }
  return 0;
}

// --- the active scene and the free functions -------------------------------

HostScene* HostScene::Active() { return g_active; }

ActiveHostScene::ActiveHostScene(HostScene& scene) : previous_(g_active) { g_active = &scene; }

ActiveHostScene::~ActiveHostScene() { g_active = previous_; }

}  // namespace KT::Host

int GetTicksPerFrame() {
  const KT::Host::HostScene* scene = KT::Host::HostScene::Active();
  return scene != nullptr ? scene->TicksPerFrame() : 160;
}

void InitCustomControls(HINSTANCE) {
  KT::Platform::RecordPlatformCall("InitCustomControls");
  if (KT::Host::HostScene* scene = KT::Host::HostScene::Active()) scene->NoteCustomControls();
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (module != nullptr) return 0;
  const KT::Host::HostScene* scene = KT::Host::HostScene::Active();
  const std::string path = (scene != nullptr ? scene->Description().hostFolder : std::string(".")) + "/host";
  const std::size_t length = std::min<std::size_t>(path.size(), size - 1);
  std::memcpy(buffer, path.data(), length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}
