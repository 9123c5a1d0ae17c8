#include "platform/host/host_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "platform/call_record.h"
#include "platform/host/host_materials.h"
#include "platform/host/host_objects.h"
#include "platform/host/physique_interface.h"
#include "platform/inheritance_rule.h"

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

constexpr double kInfinite = std::numeric_limits<double>::infinity();

using Square = double[3][3];

// How much a 3x3 matrix lengthens a vector at most: the square root of the
// largest eigenvalue of M M^T, which is at most the largest row sum of
// |r_i . r_j| (exact for a turn with a scale, whose rows are orthogonal: a
// chain of turns keeps 1).
double StretchOf(const Square& m) {
  double stretch = 0.0;
  for (int i = 0; i < 3; ++i) {
    double sum = 0.0;
    for (int j = 0; j < 3; ++j) sum += std::fabs(m[i][0] * m[j][0] + m[i][1] * m[j][1] + m[i][2] * m[j][2]);
    stretch = std::max(stretch, std::sqrt(sum));
  }
  return stretch;
}

void SquareOf(const Matrix3& m, Square& out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = m.m[i][j];
}

// The inverse of a 3x3 matrix in double precision; false when it is
// singular (or its determinant not finite).
bool InverseOf(const Square& m, Square& out) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (det == 0.0 || !std::isfinite(det)) return false;
  out[0][0] = c00 / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = c01 / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = c02 / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return true;
}

// Bounds of a node's own transform over all its keys: how much its 3x3
// part (and its scale part) lengthens a vector, how much its inverse does
// (infinite when the 3x3 part can be singular), and the length of its
// translation.
struct OwnBound {
  double stretch = 0.0;
  double inverse = 0.0;
  double reach = 0.0;
};

OwnBound OwnBoundOf(const NodeDesc& node) {
  OwnBound own;
  if (node.controller == ControllerKind::kNone) {
    Square a;
    SquareOf(node.local, a);
    Square inverse;
    own.stretch = StretchOf(a);
    own.inverse = InverseOf(a, inverse) ? StretchOf(inverse) : kInfinite;
    own.reach = LengthOf(node.local.GetTrans());
    return own;
  }
  // The keys, or the rest transform where a part has none; a rotation is
  // made unit length, so the scale alone lengthens. Scales go linearly
  // between keys: a factor that changes sign passes through 0.
  const SrtParts rest = DecomposeSRT(node.local);
  if (node.scale.has_value() && !node.scale->empty()) {
    double smallest = kInfinite;
    const KeyList<Point3>& keys = *node.scale;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      own.stretch = std::max(own.stretch, LargestPart(keys[k].v));
      for (int c = 0; c < 3; ++c) {
        const double v = keys[k].v[c];
        smallest = std::min(smallest, std::fabs(v));
        if (k > 0 && (v < 0.0) != (double(keys[k - 1].v[c]) < 0.0)) smallest = 0.0;
      }
    }
    own.inverse = smallest > 0.0 ? 1.0 / smallest : kInfinite;
  } else {
    own.stretch = LargestPart(rest.scale);
    const double smallest =
        std::min({std::fabs(double(rest.scale.x)), std::fabs(double(rest.scale.y)), std::fabs(double(rest.scale.z))});
    own.inverse = smallest > 0.0 ? 1.0 / smallest : kInfinite;
  }
  if (node.position.has_value() && !node.position->empty()) {
    for (const Key<Point3>& key : *node.position) own.reach = std::max(own.reach, LengthOf(key.v));
  } else {
    own.reach = LengthOf(rest.translation);
  }
  return own;
}

// A child's bounds from its own and its parent's under the composition
// rule (node_placement.h): its 3x3 part is its own times the parent's 3x3,
// the parent's scale part, its rotation or nothing, as the flags let
// through; its scale part takes the parent's unless scale is off; its
// translation goes through the parent's full 3x3, plus the parent's own
// unless translation is off. A parent placed exactly at the identity
// leaves the child's own transform: its 3x3 and translation bounds are then
// at least 1 and cover that, but its scale part's need not be, so while
// the parent can stand at the identity (its 3x3 bound and its inverse's at
// least 1) what is taken through the scale part is at least the child's
// own.
NodeWorldBound ComposeBound(const OwnBound& own, const NodeWorldBound& parent, std::uint32_t inherited) {
  const bool translationOff = (inherited & kInheritTranslationBits) != 0;
  const bool rotationOff = (inherited & kInheritRotationBits) != 0;
  const bool scaleOff = (inherited & kInheritScaleBits) != 0;
  const bool mayBeIdentity = parent.stretch >= 1.0 && parent.inverse >= 1.0;
  const auto atLeastOwn = [&](double own, double through) {
    return mayBeIdentity ? std::max(own, own * through) : own * through;
  };
  NodeWorldBound b;
  if (!rotationOff && !scaleOff) {
    b.stretch = own.stretch * parent.stretch;
    b.inverse = own.inverse * parent.inverse;
  } else if (rotationOff && !scaleOff) {
    b.stretch = atLeastOwn(own.stretch, parent.scaleStretch);
    b.inverse = atLeastOwn(own.inverse, parent.scaleInverse);
  } else {
    b.stretch = own.stretch;
    b.inverse = own.inverse;
  }
  b.scaleStretch = scaleOff ? own.stretch : atLeastOwn(own.stretch, parent.scaleStretch);
  b.scaleInverse = scaleOff ? own.inverse : atLeastOwn(own.inverse, parent.scaleInverse);
  b.reach = own.reach * parent.stretch + (translationOff ? 0.0 : parent.reach);
  return b;
}

// Visits every node once, parents first, each from its nearest ancestor
// already visited (or the root), so a walk is linear in the node count
// whatever the depth. `visit(index, parent index or -1)` answers false to
// stop the walk.
template <typename Visit>
bool WalkParentsFirst(const std::vector<NodeDesc>& nodes, Visit&& visit) {
  const int count = static_cast<int>(nodes.size());
  std::vector<char> done(nodes.size(), 0);
  std::vector<int> walk;
  for (int i = 0; i < count; ++i) {
    walk.clear();
    int at = i;
    while (at >= 0 && at < count && done[static_cast<std::size_t>(at)] == 0) {
      walk.push_back(at);
      at = nodes[static_cast<std::size_t>(at)].parent;
    }
    for (auto w = walk.rbegin(); w != walk.rend(); ++w) {
      done[static_cast<std::size_t>(*w)] = 1;
      const int parent = nodes[static_cast<std::size_t>(*w)].parent;
      if (!visit(*w, parent >= 0 && parent < count ? parent : -1)) return false;
    }
  }
  return true;
}

}  // namespace

int NodeScaledPastFloatRange(const std::vector<NodeDesc>& nodes, const char** why, std::vector<NodeWorldBound>* bounds) {
  // Bounds of each node's world transform over all keys (NodeWorldBound),
  // composed as the host composes the transforms: no entry of a transform
  // within its bounds can be infinite.
  std::vector<NodeWorldBound> world(nodes.size());
  const double limit = std::numeric_limits<float>::max();
  int refused = -1;
  const NodeWorldBound root;
  WalkParentsFirst(nodes, [&](int at, int parent) {
    const NodeDesc& node = nodes[static_cast<std::size_t>(at)];
    const NodeWorldBound b = ComposeBound(OwnBoundOf(node), parent >= 0 ? world[static_cast<std::size_t>(parent)] : root,
                                          InheritedFlags(node));
    world[static_cast<std::size_t>(at)] = b;
    // Past the float range (or past double's, as infinity) for the node's
    // children or for its own object.
    const char* reason = nullptr;
    if (!(b.stretch <= limit) || !(b.scaleStretch <= limit) || !(b.stretch * LargestPart(node.offsetScale) <= limit)) {
      reason = kScaledPastFloatRange;
    } else if (!(b.reach <= limit) || !(b.reach + LengthOf(node.offsetPos) * b.stretch <= limit)) {
      reason = kPlacedPastFloatRange;
    }
    if (reason == nullptr) return true;
    if (why != nullptr) *why = reason;
    refused = at;
    return false;
  });
  if (refused >= 0) return refused;
  if (bounds != nullptr) *bounds = std::move(world);
  return -1;
}

std::vector<NodePlacement> RestPlacements(const std::vector<NodeDesc>& nodes) {
  std::vector<NodePlacement> placed(nodes.size());
  WalkParentsFirst(nodes, [&](int at, int parent) {
    const NodeDesc& node = nodes[static_cast<std::size_t>(at)];
    NodePlacement own = PlacementAt(node, DecomposeSRT(node.local), 0);
    if (parent >= 0) ComposeWithParent(own, placed[static_cast<std::size_t>(parent)], InheritedFlags(node));
    placed[static_cast<std::size_t>(at)] = own;
    return true;
  });
  return placed;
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

namespace {

// What skinning makes of a point through one bone. The exporter binds the
// bone at tick 0: bind = ObjectTM x Inverse(bone's NodeTM) (the identity
// for a singular NodeTM), stored in the file; at a time t the bone's
// palette matrix is bind x the bone's world matrix W(t), and a point p of
// the mesh lands at p x bind x W(t). So |p x bind| x stretch(W) + reach(W)
// bounds where it lands, which at rest is where the mesh puts it.
struct BoneBind {
  Square linear{};   // the bind's 3x3 part
  double offset[3]{};  // its translation
  double linearStretch = 0.0;
  double offsetLength = 0.0;
  double largestEntry = 0.0;  // of the bind and of the inverse it is made from
  double stretch = 1.0;       // the bone's world bound over all keys
  double reach = 0.0;

  // |p x bind| for a point of the object (in double precision).
  double Carry(const Point3& p) const {
    double sum = 0.0;
    for (int j = 0; j < 3; ++j) {
      const double v = p.x * linear[0][j] + p.y * linear[1][j] + p.z * linear[2][j] + offset[j];
      sum += v * v;
    }
    return std::sqrt(sum);
  }
};

BoneBind BindOf(const Matrix3& objectTM, const NodePlacement& bone, const NodeWorldBound& boneBound) {
  BoneBind b;
  Square a;
  SquareOf(bone.matrix, a);
  Square inverse;
  double inverseOffset[3];
  if (!InverseOf(a, inverse)) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) inverse[i][j] = i == j ? 1.0 : 0.0;
      inverseOffset[i] = 0.0;
    }
  } else {
    const Point3 t = bone.matrix.GetTrans();
    for (int j = 0; j < 3; ++j) inverseOffset[j] = -(t.x * inverse[0][j] + t.y * inverse[1][j] + t.z * inverse[2][j]);
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      b.linear[i][j] = objectTM.m[i][0] * inverse[0][j] + objectTM.m[i][1] * inverse[1][j] +
                       objectTM.m[i][2] * inverse[2][j];
      b.largestEntry = std::max({b.largestEntry, std::fabs(inverse[i][j]), std::fabs(b.linear[i][j])});
    }
  }
  for (int j = 0; j < 3; ++j) {
    b.offset[j] = objectTM.m[3][0] * inverse[0][j] + objectTM.m[3][1] * inverse[1][j] +
                  objectTM.m[3][2] * inverse[2][j] + inverseOffset[j];
    b.largestEntry = std::max({b.largestEntry, std::fabs(inverseOffset[j]), std::fabs(b.offset[j])});
  }
  b.linearStretch = StretchOf(b.linear);
  b.offsetLength = std::sqrt(b.offset[0] * b.offset[0] + b.offset[1] * b.offset[1] + b.offset[2] * b.offset[2]);
  b.stretch = boneBound.stretch;
  b.reach = boneBound.reach;
  return b;
}

// A size skinning blends by the weights: skinning takes the weights of the
// bones exported, and the part of 1 they leave goes to the rigid part.
// Over every such choice the sizes (x_i for bone i, `rigid` for the rigid
// part) sum to at most the larger of sum |w_i| x_i (no part left) and
// rigid + the sum of max(0, |w_i| x_i - w_i rigid) (some part left).
struct BlendBound {
  double rigid = 0.0;
  double all = 0.0;
  double extra = 0.0;
  void Add(double w, double x) {
    all += std::fabs(w) * x;
    extra += std::max(0.0, std::fabs(w) * x - w * rigid);
  }
  double Most() const { return std::max(all, rigid + extra); }
};

}  // namespace

int SkinnedPointPastFloatRange(const std::vector<NodeDesc>& nodes, std::size_t index,
                               const std::vector<NodeWorldBound>& bounds, const std::vector<NodePlacement>& rest,
                               int& entry) {
  entry = -1;
  const NodeDesc& node = nodes[index];
  if (!node.mesh.has_value()) return -1;
  std::vector<const ModifierDesc*> skins;
  for (const ModifierDesc& m : node.modifiers)
    if (m.kind == ModifierKind::kSkin || m.kind == ModifierKind::kPhysique) skins.push_back(&m);
  if (skins.empty()) return -1;
  const std::vector<Point3>& verts = node.mesh->verts;
  // How far each vertex's Morpher targets can move it (each added at a
  // weight up to 1).
  std::vector<double> morphed(verts.size(), 0.0);
  for (const ModifierDesc& m : node.modifiers) {
    if (m.kind != ModifierKind::kMorpher) continue;
    for (const MorphChannelDesc& c : m.channels)
      for (const MorphDeltaDesc& d : c.deltas)
        if (d.i >= 0 && static_cast<std::size_t>(d.i) < verts.size())
          morphed[static_cast<std::size_t>(d.i)] += 100.0 * LengthOf(d.v);
  }
  // The mesh's own transform over all keys (offset x NodeTM): the rigid
  // part of a blend and, after a first skin, the way back to its space.
  const NodeWorldBound& bound = bounds[index];
  const double smallestOffsetScale = std::min(
      {std::fabs(double(node.offsetScale.x)), std::fabs(double(node.offsetScale.y)), std::fabs(double(node.offsetScale.z))});
  const double meshStretch = bound.stretch * LargestPart(node.offsetScale);
  const double meshReach = bound.reach + LengthOf(node.offsetPos) * bound.stretch;
  const double meshInverse = smallestOffsetScale > 0.0 ? bound.inverse / smallestOffsetScale : kInfinite;
  const Matrix3 objectTM = ComposeSRT(node.offsetScale, node.offsetRot, node.offsetPos) * rest[index].matrix;
  const double limit = std::numeric_limits<float>::max();

  // Each bone's bind, made once per modifier and bone.
  std::vector<std::vector<BoneBind>> skinBinds(skins.size());
  std::vector<std::unordered_map<int, BoneBind>> physiqueBinds(skins.size());
  const auto bindOf = [&](std::size_t s, int target) -> const BoneBind& {
    const ModifierDesc& m = *skins[s];
    if (m.kind == ModifierKind::kSkin) {
      std::vector<BoneBind>& binds = skinBinds[s];
      if (binds.empty()) {
        binds.reserve(m.bones.size());
        for (const int bone : m.bones)
          binds.push_back(BindOf(objectTM, rest[static_cast<std::size_t>(bone)], bounds[static_cast<std::size_t>(bone)]));
      }
      return binds[static_cast<std::size_t>(target)];
    }
    auto found = physiqueBinds[s].find(target);
    if (found == physiqueBinds[s].end())
      found = physiqueBinds[s]
                  .emplace(target, BindOf(objectTM, rest[static_cast<std::size_t>(target)],
                                          bounds[static_cast<std::size_t>(target)]))
                  .first;
    return found->second;
  };

  // One pass over the modifiers in an order of evaluation: the first moves
  // the object's points (the blend's rigid part the mesh's transform), each
  // later one points already in world space (taken back through the mesh's
  // inverse, the rigid part the identity). `reached` holds each vertex's
  // bound so far (-1 before the first modifier has moved it). Answers the
  // vertex that can pass the float range, or -1, and its entry's place.
  std::vector<int> places(skins.size(), 0);
  for (std::size_t s = 1; s < skins.size(); ++s)
    places[s] = places[s - 1] + static_cast<int>(skins[s - 1]->vertices.size());
  const auto pass = [&](const std::vector<std::size_t>& order, int& place) -> int {
    std::vector<double> reached(verts.size(), -1.0);
    for (std::size_t step = 0; step < order.size(); ++step) {
      const std::size_t s = order[step];
      const ModifierDesc& m = *skins[s];
      const bool first = step == 0;
      for (std::size_t e = 0; e < m.vertices.size(); ++e) {
        const VertexWeightsDesc& v = m.vertices[e];
        if (v.i < 0 || static_cast<std::size_t>(v.i) >= verts.size()) continue;
        const std::size_t at = static_cast<std::size_t>(v.i);
        const Point3& p = verts[at];
        // Where the point comes in: the object's point with its targets,
        // or a world point taken back to the object's space.
        const double in = first || reached[at] < 0.0 ? LengthOf(p) + morphed[at] : reached[at];
        const bool world = !(first || reached[at] < 0.0);
        const double back = world ? (in + meshReach) * meshInverse : in;
        // The rigid part's: where the mesh's transform takes the point, its
        // 3x3 part and its translation (in world space: the identity).
        const double rigidLanding = world ? in : in * meshStretch + meshReach;
        const double rigidLinear = world ? 1.0 : meshStretch;
        const double rigidOffset = world ? 0.0 : meshReach;
        BlendBound landing{rigidLanding};
        BlendBound linear{rigidLinear};
        BlendBound offset{rigidOffset};
        bool finite = true;
        const auto add = [&](const BoneBind& b, double w) {
          const double boneLinear = b.linearStretch * b.stretch * (world ? meshInverse : 1.0);
          const double boneOffset =
              b.offsetLength * b.stretch + b.reach + (world ? meshReach * meshInverse * b.linearStretch * b.stretch : 0.0);
          // At rest the object's point lands where the mesh puts it.
          const double carried = world ? back * b.linearStretch + b.offsetLength : b.Carry(p) + morphed[at] * b.linearStretch;
          linear.Add(w, boneLinear);
          offset.Add(w, boneOffset);
          landing.Add(w, carried * b.stretch + b.reach);
          finite = finite && b.largestEntry <= limit && boneLinear <= limit && boneOffset <= limit;
        };
        if (m.kind == ModifierKind::kPhysique && v.type == RIGID_TYPE) {
          if (!v.weights.empty()) add(bindOf(s, v.weights.front().target), 1.0);
        } else {
          for (const WeightDesc& w : v.weights) add(bindOf(s, w.target), w.w);
        }
        const double blendLinear = linear.Most();
        const double reach = landing.Most();
        if (!finite || !(blendLinear <= limit) || !(offset.Most() <= limit) || !(in * blendLinear <= limit) ||
            !(reach <= limit)) {
          place = places[s] + static_cast<int>(e);
          return v.i;
        }
        reached[at] = reach;
      }
      // Vertices this modifier does not list: the first moves them by the
      // mesh's transform, a later one leaves them.
      if (first) {
        for (std::size_t at = 0; at < verts.size(); ++at)
          if (reached[at] < 0.0) reached[at] = (LengthOf(verts[at]) + morphed[at]) * meshStretch + meshReach;
      }
    }
    return -1;
  };
  std::vector<std::size_t> order(skins.size());
  for (std::size_t s = 0; s < skins.size(); ++s) order[s] = s;
  const int vertex = pass(order, entry);
  if (vertex >= 0 || skins.size() < 2) return vertex;
  // The export may stack the controls either way up.
  std::reverse(order.begin(), order.end());
  return pass(order, entry);
}

std::vector<char> FlattenedAtRest(const std::vector<NodeDesc>& nodes) {
  std::vector<char> flattened(nodes.size(), 0);
  WalkParentsFirst(nodes, [&](int at, int parent) {
    const NodeDesc& node = nodes[static_cast<std::size_t>(at)];
    // Its own 3x3 at tick 0: the smallest factor by which it scales a
    // vector is at least 1 over how much its inverse lengthens one (exact
    // for a turn with a scale).
    Square a;
    SquareOf(PlacementAt(node, DecomposeSRT(node.local), 0).matrix, a);
    Square inverse;
    const bool own = !InverseOf(a, inverse) || !(1.0 / StretchOf(inverse) >= kSmallestStoredScale);
    // A node takes its parent's scale unless its flags drop it (a node
    // without a transform controller takes everything).
    const bool takesScale = (InheritedFlags(node) & kInheritScaleBits) == 0;
    flattened[static_cast<std::size_t>(at)] =
        own || (parent >= 0 && takesScale && flattened[static_cast<std::size_t>(parent)] != 0) ? 1 : 0;
    return true;
  });
  return flattened;
}

int SkinnedVertexUnplaceable(const std::vector<NodeDesc>& nodes, std::size_t index, const std::vector<char>& flattened,
                             int& entry, std::string& why) {
  entry = -1;
  const NodeDesc& node = nodes[index];
  int place = 0;
  for (const ModifierDesc& m : node.modifiers) {
    if (m.kind != ModifierKind::kSkin && m.kind != ModifierKind::kPhysique) continue;
    for (const VertexWeightsDesc& v : m.vertices) {
      const bool rigid = m.kind == ModifierKind::kPhysique && v.type == RIGID_TYPE;
      double negative = 0.0;
      for (std::size_t k = 0; k < v.weights.size() && (!rigid || k == 0); ++k) {
        const WeightDesc& w = v.weights[k];
        const int bone = m.kind == ModifierKind::kSkin ? m.bones[static_cast<std::size_t>(w.target)] : w.target;
        if ((rigid || w.w != 0.0f) && flattened[static_cast<std::size_t>(bone)] != 0) {
          why = "vertex " + std::to_string(v.i) + " is weighted on '" + nodes[static_cast<std::size_t>(bone)].name +
                "', whose scale at tick 0 (its bind pose) is zero on some axis, or below 1.2e-7, which the export "
                "stores as zero: the bind pose cannot be undone";
          entry = place;
          return v.i;
        }
        if (!rigid && w.w < 0.0f) negative += w.w;
      }
      if (negative < -kMostNegativeSkinWeights) {
        char total[32];
        std::snprintf(total, sizeof(total), "%g", negative);
        why = "the negative weights of vertex " + std::to_string(v.i) + " total " + total + ", below -" +
              std::to_string(static_cast<int>(kMostNegativeSkinWeights)) +
              ": single-precision skinning cannot blend them (the part of 1 they leave cancels them)";
        entry = place;
        return v.i;
      }
      ++place;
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
  std::string path = scene != nullptr ? scene->Description().hostFolder : std::string(".");
  // A folder given with its separator takes no second one.
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  path += "host";
  const std::size_t length = std::min<std::size_t>(path.size(), size - 1);
  std::memcpy(buffer, path.data(), length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}
