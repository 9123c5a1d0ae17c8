// HostScene: the in-memory host scene. It answers Interface and IScene (and
// through its nodes every other SDK call) from a SceneDescription, and keeps
// what callers did to it: the progress bar calls, the properties they added,
// the custom-control initialisations.
//
// One scene at a time is the active one: the SDK's free functions
// (GetTicksPerFrame, the bitmap lookup, GetModuleFileNameA,
// InitCustomControls) answer from it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/host/host_modifiers.h"
#include "platform/host/host_node.h"
#include "platform/host/interface.h"
#include "platform/host/map_folder_index.h"
#include "platform/host/material_id_index.h"
#include "platform/host/node_name_index.h"
#include "platform/host/node_placement.h"
#include "platform/host/scene_description.h"
#include "platform/host/scene_export.h"

namespace KT::Host {

struct ProgressEvent {
  enum class Kind { kStart, kUpdate, kEnd };
  Kind kind = Kind::kUpdate;
  int percent = 0;
  BOOL showPercent = FALSE;
  std::string text;  // the title of a start, the message of an update
};

// Why a description cannot make a scene; empty when it can: a parent,
// modifier node or material reference that names nothing, a parent cycle, a
// node scaled past the float range, a material cycle, a duplicate material
// id.
std::string CheckDescription(const SceneDescription& description);

// The parts of the check that the description reader reports with lines:
// the index of a node whose parents loop (or -1), of a material that
// contains itself (or -1), and what is wrong with a mesh ("" when nothing:
// indices inside their lists, colour, map and normal faces one per face or
// none, animated map coordinates as many as the static ones).
int NodeOnParentCycle(const std::vector<NodeDesc>& nodes);
// The index of the first node (in list order) whose transform, with its
// parents', cannot be sure to be finite (or -1): its scale keys (or its
// `local`) and object offset scale, with those of its parents that its
// inheritance flags let through, can stretch a length past the float
// range, or its position keys (or its `local`'s translation) and offset
// position, carried through its parents, can lie past it. Bounds are taken
// over all keys of a node, so no transform of such a node at any time is
// sure to be finite. `why` (when not null) is set to the text below that
// says which. The parents must form no cycle.
// How far a node's world transform can take a point, over all its keys: a
// point of length L lands within L x stretch + reach of the origin; the
// inverse of its 3x3 part lengthens a vector at most `inverse` times
// (infinity when it can be singular); its scale part (what a child that
// does not inherit rotation takes) at most `scaleStretch` times, and that
// part's inverse `scaleInverse` times.
struct NodeWorldBound {
  double stretch = 1.0;
  double reach = 0.0;
  double inverse = 1.0;
  double scaleStretch = 1.0;
  double scaleInverse = 1.0;
};
// `bounds` (when not null) receives each node's bound when no node is
// refused.
int NodeScaledPastFloatRange(const std::vector<NodeDesc>& nodes, const char** why = nullptr,
                             std::vector<NodeWorldBound>* bounds = nullptr);
// Every node's world placement at tick 0, where the exporter takes the
// skins' bind poses. The parents must form no cycle.
std::vector<NodePlacement> RestPlacements(const std::vector<NodeDesc>& nodes);
// Where a mesh point evaluates past the float range: its vertex, plus each
// Morpher target the export stores (100 times the delta, added at a weight
// of at most 1), through the object offset and the node's world bound
// `bound`. Answers the first such vertex (or -1) and sets `channel` to -1
// when the vertex alone lies past the range, else to the place of the
// Morpher channel (counted over all Morpher modifiers, bottom first) whose
// target takes it there. Linear in the vertices and deltas.
int MeshPointPastFloatRange(const NodeDesc& node, const NodeWorldBound& bound, int& channel);
// Where a skinned point of node `index` can evaluate past the float range.
// The exporter binds each bone at tick 0 (bind = the mesh's ObjectTM x the
// inverse of the bone's NodeTM, `rest`), and skinning blends bind x the
// bone's world matrix by the weights as written (not normalised), adding
// the mesh's own transform for the part of 1 they leave: a point p lands
// within the weighted sum over its bones of |p x bind| x the bone's stretch
// + its reach (`bounds`, over all keys), plus up to 1 and the negative
// weights' sizes times where the mesh's transform takes it. That sum, the
// bind matrices, each bone's and the blend's matrix and their products with
// the point (Morpher targets included) must stay in the float range; a
// second Skin or Physique takes its points from world space back through
// the mesh's inverse, in either order of the modifiers. Answers the first
// such vertex (or -1) and sets `entry` to the place of its <Vertex> entry,
// counted over the node's Skin and Physique modifiers, bottom first. Linear
// in the vertices, deltas and weights.
int SkinnedPointPastFloatRange(const std::vector<NodeDesc>& nodes, std::size_t index,
                               const std::vector<NodeWorldBound>& bounds, const std::vector<NodePlacement>& rest,
                               int& entry);
// The smallest scale factor the export stores as it is: its affine
// decomposition takes anything smaller for rounding noise and stores 0.
inline constexpr double kSmallestStoredScale = 1.1920929e-7;
// How far below zero the weights of one skinned vertex may total: skinning
// blends in single precision, with the part of 1 the weights leave, so a
// vertex whose negative weights total -N is the difference of parts some
// 2N times its size, and past this its place is lost to rounding (at
// -1e10 the parts cancel and it lands at the origin).
inline constexpr double kMostNegativeSkinWeights = 1000.0;
// For each node, whether its world transform at tick 0 (where the export
// takes the skins' bind poses) is flattened in the exported file: its own
// scale at tick 0 has a factor below kSmallestStoredScale (zero included),
// or it takes the scale of a parent that is flattened (its flags do not
// drop the parent's scale). The parents must form no cycle.
std::vector<char> FlattenedAtRest(const std::vector<NodeDesc>& nodes);
// A skin or physique vertex of node `index` that skinning cannot put where
// the mesh puts it at rest: one with a weight (not 0) on a bone that is
// flattened at tick 0 (`flattened`, from FlattenedAtRest), whose bind pose
// cannot be inverted, or one whose negative weights total below
// -kMostNegativeSkinWeights. Answers the first such vertex (or -1), sets
// `entry` to the place of its <Vertex> entry (counted over the node's Skin
// and Physique modifiers, bottom first) and `why` to the reason. Linear in
// the weights.
int SkinnedVertexUnplaceable(const std::vector<NodeDesc>& nodes, std::size_t index, const std::vector<char>& flattened,
                             int& entry, std::string& why);
// What the checks say of such a node.
inline constexpr const char* kScaledPastFloatRange = "its scale with its parents' stretches lengths past the float range";
inline constexpr const char* kPlacedPastFloatRange = "its position with its parents' lies past the float range";
int MaterialOnCycle(const std::vector<MaterialDesc>& materials);
// The same with the materials' index already made.
int MaterialOnCycle(const std::vector<MaterialDesc>& materials, const MaterialIdIndex& byId);
std::string CheckMesh(const MeshDesc& mesh);

class HostScene : public Interface, public IScene {
 public:
  // The scene of a description, or null (and *error set) when
  // CheckDescription refuses it.
  static std::unique_ptr<HostScene> Create(SceneDescription description, std::string* error = nullptr);
  ~HostScene() override;
  HostScene(const HostScene&) = delete;
  HostScene& operator=(const HostScene&) = delete;

  // Interface.
  Interval GetAnimRange() override { return Interval(desc_.start, desc_.end); }
  BOOL ProgressStart(const TCHAR* title, BOOL dispBar, LPFNPROGRESS fn, LPVOID arg) override;
  void ProgressUpdate(int pct, BOOL showPct = TRUE, const TCHAR* title = nullptr) override;
  void ProgressEnd() override;
  int FindProperty(int propertySet, const PROPSPEC* propSpec) override;
  const PROPVARIANT* GetPropertyVariant(int propertySet, int index) override;
  void AddProperty(int propertySet, const PROPSPEC* propSpec, const PROPVARIANT* var) override;
  INode* GetINodeByName(const TCHAR* name) override;

  // IScene.
  int EnumTree(ITreeEnumProc* proc) override;

  ExpInterface* GetExpInterface() { return &exp_; }
  INode* GetRootNode() { return root_.get(); }
  // The node of description index i, or null.
  HostNode* NodeAt(int i);
  const SceneDescription& Description() const { return desc_; }
  // The file names of the map folders, listed at the first lookup that
  // reaches them (BMMGetFullFilename).
  MapFolderIndex& MapFolders() { return mapFolders_; }
  int TicksPerFrame() const { return desc_.ticksPerFrame; }

  // What was done to the scene.
  const std::vector<ProgressEvent>& ProgressLog() const { return progress_; }
  // The properties as they stand now, in insertion order.
  std::vector<PropertyDesc> Properties() const;
  int CustomControlsInitialised() const { return customControls_; }
  void NoteCustomControls() { ++customControls_; }
  // The log of modifier m (stack order, top first) of node i; null when
  // there is none.
  const ModifierLog* GetModifierLog(int node, int modifier) const;

  // The active scene, or null.
  static HostScene* Active();

 private:
  friend class ActiveHostScene;
  struct StoredProperty;
  struct NodeParts;
  explicit HostScene(SceneDescription description);
  void Build();

  SceneDescription desc_;
  std::unique_ptr<HostNode> root_;
  // The parts of every node in one block, in description order, each built
  // in place: the passes that go over many nodes read them one after the
  // other rather than from wherever the heap put each.
  std::unique_ptr<std::optional<NodeParts>[]> nodes_;
  std::size_t nodeCount_ = 0;
  std::vector<INode*> nodeTable_;
  // The nodes in the tree's order and their names, for GetINodeByName
  // (the first node of each name in that order): made on the first lookup,
  // since an export of many nodes may never ask for one by name.
  void IndexNames();
  std::vector<INode*> treeOrder_;
  NodeNameIndex treeOrderNames_;
  bool namesIndexed_ = false;
  std::vector<std::unique_ptr<Mtl>> materials_;
  std::vector<std::unique_ptr<StoredProperty>> properties_;
  std::unordered_map<std::u16string, int> propertyIndex_;  // name -> index in properties_
  std::vector<ProgressEvent> progress_;
  int customControls_ = 0;
  ExpInterface exp_;
  MapFolderIndex mapFolders_;
};

// Makes a scene the active one for its lifetime; the one active before
// comes back afterwards.
class ActiveHostScene {
 public:
  explicit ActiveHostScene(HostScene& scene);
  ~ActiveHostScene();
  ActiveHostScene(const ActiveHostScene&) = delete;
  ActiveHostScene& operator=(const ActiveHostScene&) = delete;

 private:
  HostScene* previous_;
};

}  // namespace KT::Host
