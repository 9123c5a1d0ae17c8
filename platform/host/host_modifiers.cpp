/*
 * Implements the modifier interfaces an exporter queries (skin, physique, morpher, mesh selection,
 * UVW map and unwrap) from a modifier description and a node table reached through ModifierNodes.
 * Skin and Physique count interface takes and releases in log_. The physique context also logs its
 * conversion flags and vertex releases. Per-vertex lookups are prebuilt at construction into
 * vectors indexed by vertex number. A vertex that is out of range or not described answers empty
 * values.
 */
#include "platform/host/host_modifiers.h"

#include <algorithm>

namespace KT::Host {

INode* ModifierNodes::At(int index) const {
  // A null table or an index outside it gives null, so a bone or weight target that names no node
  // resolves to a null node.
  if (table == nullptr || index < 0 || static_cast<std::size_t>(index) >= table->size()) return nullptr;
  return (*table)[static_cast<std::size_t>(index)];
}

// --- Skin ------------------------------------------------------------------

HostSkinModifier::HostSkinModifier(const ModifierDesc& desc, ModifierNodes nodes)
    : HostModifierBase(desc), nodes_(nodes) {
  // Size covers both the node's vertex count and the highest described vertex: vertexCount 4 with
  // a vertex i=9 gives 10 slots. A negative count counts as 0.
  int points = std::max(nodes.vertexCount, 0);
  for (const VertexWeightsDesc& v : desc.vertices) points = std::max(points, v.i + 1);
  // Slots hold pointers into desc.vertices, so that vector must outlive the modifier unchanged.
  // Negative indices are skipped, and a duplicate index keeps the later entry.
  byVertex_.assign(static_cast<std::size_t>(points), nullptr);
  for (const VertexWeightsDesc& v : desc.vertices)
    if (v.i >= 0) byVertex_[static_cast<std::size_t>(v.i)] = &v;
}

void* HostSkinModifier::GetInterface(ULONG id) {
  if (id != I_SKIN_INTERFACE) return nullptr;
  // Every successful take is counted, and ReleaseInterface counts only a matching id and pointer,
  // so the log can check that calls pair up.
  ++log_.interfacesTaken;
  return static_cast<ISkin*>(this);
}

void HostSkinModifier::ReleaseInterface(ULONG id, void* i) {
  if (id == I_SKIN_INTERFACE && i == static_cast<ISkin*>(this)) ++log_.interfacesReleased;
}

INode* HostSkinModifier::GetBone(int index) {
  if (index < 0 || index >= GetNumBones()) return nullptr;
  // bones holds indices into the node table, resolved through At on each call.
  return nodes_.At(desc_.bones[static_cast<std::size_t>(index)]);
}

ISkinContextData* HostSkinModifier::GetContextInterface(INode* node) {
  // Only the owning node gets context data, and the modifier itself serves as that
  // ISkinContextData.
  return (node != nullptr && node == nodes_.owner) ? static_cast<ISkinContextData*>(this) : nullptr;
}

// Shared bounds check for GetAssignedBone and GetBoneWeight; j is a position in the vertex's
// weight list.
const WeightDesc* HostSkinModifier::Assignment(int vertex, int j) const {
  if (vertex < 0 || vertex >= static_cast<int>(byVertex_.size())) return nullptr;
  const VertexWeightsDesc* v = byVertex_[static_cast<std::size_t>(vertex)];
  if (v == nullptr || j < 0 || j >= static_cast<int>(v->weights.size())) return nullptr;
  return &v->weights[static_cast<std::size_t>(j)];
}

int HostSkinModifier::GetNumAssignedBones(int vertex) {
  if (vertex < 0 || vertex >= static_cast<int>(byVertex_.size())) return 0;
  const VertexWeightsDesc* v = byVertex_[static_cast<std::size_t>(vertex)];
  return v == nullptr ? 0 : static_cast<int>(v->weights.size());
}

int HostSkinModifier::GetAssignedBone(int vertex, int j) {
  const WeightDesc* w = Assignment(vertex, j);
  // Answers -1 for an invalid vertex or position, and GetBoneWeight answers 0 for the same cases.
  return w == nullptr ? -1 : w->target;
}

float HostSkinModifier::GetBoneWeight(int vertex, int j) {
  const WeightDesc* w = Assignment(vertex, j);
  return w == nullptr ? 0.0f : w->w;
}

// --- Physique --------------------------------------------------------------

class HostPhysiqueModifier::RigidVertex : public IPhyRigidVertex {
 public:
  // Bound to one node chosen when the context is built.
  explicit RigidVertex(INode* node) : node_(node) {}
  int GetVertexType() override { return RIGID_TYPE; }
  INode* GetNode() override { return node_; }

 private:
  INode* node_;
};

class HostPhysiqueModifier::BlendedVertex : public IPhyBlendedRigidVertex {
 public:
  // Keeps references to its vertex description and to the modifier's nodes_ member, so both must
  // outlive it.
  BlendedVertex(const VertexWeightsDesc& desc, const ModifierNodes& nodes) : desc_(desc), nodes_(nodes) {}
  int GetVertexType() override { return desc_.type; }
  int GetNumberNodes() override { return static_cast<int>(desc_.weights.size()); }
  INode* GetNode(int i) override {
    return (i >= 0 && i < GetNumberNodes()) ? nodes_.At(desc_.weights[static_cast<std::size_t>(i)].target) : nullptr;
  }
  float GetWeight(int i) override {
    return (i >= 0 && i < GetNumberNodes()) ? desc_.weights[static_cast<std::size_t>(i)].w : 0.0f;
  }

 private:
  const VertexWeightsDesc& desc_;
  const ModifierNodes& nodes_;
};

class HostPhysiqueModifier::PhyContext : public IPhyContextExport {
 public:
  // Uses the same sizing rule as skin. Slots with no description stay null, so GetVertexInterface
  // answers null for them.
  PhyContext(const ModifierDesc& desc, const ModifierNodes& nodes, ModifierLog& log) : log_(log) {
    int count = std::max(nodes.vertexCount, 0);
    for (const VertexWeightsDesc& v : desc.vertices) count = std::max(count, v.i + 1);
    vertices_.resize(static_cast<std::size_t>(count));
    for (const VertexWeightsDesc& v : desc.vertices) {
      if (v.i < 0) continue;
      auto& slot = vertices_[static_cast<std::size_t>(v.i)];
      if (v.type == RIGID_TYPE) {
        // A rigid vertex takes its first weight's target and ignores the rest; with no weights its
        // node is null.
        slot = std::make_unique<RigidVertex>(v.weights.empty() ? nullptr : nodes.At(v.weights.front().target));
      } else {
        slot = std::make_unique<BlendedVertex>(v, nodes);
      }
    }
  }
  // Flags are only recorded in call order; the vertices do not change.
  void ConvertToRigid(BOOL flag) override { log_.convertToRigid.push_back(flag); }
  void AllowBlending(BOOL flag) override { log_.allowBlending.push_back(flag); }
  int GetNumberVertices() override { return static_cast<int>(vertices_.size()); }
  IPhyVertexExport* GetVertexInterface(int i) override {
    return (i >= 0 && i < GetNumberVertices()) ? vertices_[static_cast<std::size_t>(i)].get() : nullptr;
  }
  void ReleaseVertexInterface(IPhyVertexExport* vertex) override {
    // The context keeps ownership of its vertices, so a release only counts.
    if (vertex != nullptr) ++log_.verticesReleased;
  }

 private:
  ModifierLog& log_;
  std::vector<std::unique_ptr<IPhyVertexExport>> vertices_;
};

HostPhysiqueModifier::HostPhysiqueModifier(const ModifierDesc& desc, ModifierNodes nodes)
    : HostModifierBase(desc), nodes_(nodes) {
  // Built in the body from the member nodes_, not from the parameter, so the references held by
  // blended vertices stay valid for the modifier's life.
  phyContext_ = std::make_unique<PhyContext>(desc, nodes_, log_);
}

HostPhysiqueModifier::~HostPhysiqueModifier() = default;

void* HostPhysiqueModifier::GetInterface(ULONG id) {
  if (id != I_PHYSIQUE_EXPORT) return nullptr;
  ++log_.interfacesTaken;
  return static_cast<IPhysiqueExport*>(this);
}

void HostPhysiqueModifier::ReleaseInterface(ULONG id, void* i) {
  if (id == I_PHYSIQUE_EXPORT && i == static_cast<IPhysiqueExport*>(this)) ++log_.interfacesReleased;
}

IPhyContextExport* HostPhysiqueModifier::GetContextInterface(INode* node) {
  return (node != nullptr && node == nodes_.owner) ? phyContext_.get() : nullptr;
}

void HostPhysiqueModifier::ReleaseContextInterface(IPhyContextExport* context) {
  // Only a release of this modifier's own context is counted.
  if (context != nullptr && context == phyContext_.get()) ++log_.contextsReleased;
}

// --- Morpher ---------------------------------------------------------------

const TCHAR* HostMorpherModifier::GetChannelName(int channel) {
  if (channel < 0 || channel >= NumChannels()) return nullptr;
  return desc_.channels[static_cast<std::size_t>(channel)].name.c_str();
}

int HostMorpherModifier::NumChannelDeltas(int channel) {
  if (channel < 0 || channel >= NumChannels()) return 0;
  const auto& deltas = desc_.channels[static_cast<std::size_t>(channel)].deltas;
  // Count is the last delta's index plus one, which assumes deltas sorted by ascending i, as
  // lower_bound also needs. Deltas at 2 and 7 give 8.
  return deltas.empty() ? 0 : deltas.back().i + 1;
}

Point3 HostMorpherModifier::GetChannelDelta(int channel, int vertex) {
  // An invalid channel gives a count of 0, so this check also rejects the channel.
  if (vertex < 0 || vertex >= NumChannelDeltas(channel)) return Point3();
  const auto& deltas = desc_.channels[static_cast<std::size_t>(channel)].deltas;
  const auto it = std::lower_bound(deltas.begin(), deltas.end(), vertex,
                                   [](const Host::MorphDeltaDesc& d, int v) { return d.i < v; });
  // A vertex between described ones, such as 3 in the example above, answers a zero delta.
  return it != deltas.end() && it->i == vertex ? it->v : Point3();
}

// --- Mesh selection --------------------------------------------------------

class HostMeshSelectModifier::Data : public LocalModData, private IMeshSelectData, private GenericNamedSelSetList {
 public:
  // Each set becomes a name and a BitArray of set.size bits with its runs set; names_[i] and
  // sets_[i] describe the same set.
  explicit Data(const ModifierDesc& desc) {
    for (const SelectionSetDesc& set : desc.sets) {
      names_.push_back(set.name);
      BitArray bits(set.size);
      for (const SetBitsDesc::Run& run : set.bits.Runs()) bits.SetRun(run.first, run.last);
      sets_.push_back(std::move(bits));
    }
  }
  using LocalModData::GetInterface;
  // The named-set list is reached through GetNamedVertSelList, which returns this same object.
  void* GetInterface(ULONG id) override { return id == I_MESH_SELECT_DATA ? static_cast<IMeshSelectData*>(this) : nullptr; }

 private:
  GenericNamedSelSetList& GetNamedVertSelList() override { return *this; }
  int Count() override { return static_cast<int>(sets_.size()); }
  BitArray* GetSetByIndex(int i) override {
    return (i >= 0 && i < Count()) ? &sets_[static_cast<std::size_t>(i)] : nullptr;
  }
  const TCHAR* GetName(int i) override {
    return (i >= 0 && i < Count()) ? names_[static_cast<std::size_t>(i)].c_str() : nullptr;
  }

  std::vector<std::string> names_;
  std::vector<BitArray> sets_;
};

HostMeshSelectModifier::HostMeshSelectModifier(const ModifierDesc& desc)
    : HostModifierBase(desc), data_(std::make_unique<Data>(desc)) {
  // localData points into data_, which the modifier owns, so it stays valid while the modifier
  // lives.
  context_.localData = data_.get();
}

HostMeshSelectModifier::~HostMeshSelectModifier() = default;

// --- UVW Map and Unwrap UVW ------------------------------------------------

BOOL HostUvwMapModifier::GetParamValue(int id, TimeValue, int& value, Interval&) {
  // Any other parameter answers FALSE and leaves value and interval untouched.
  if (id != UVW_MAP_PARAM_CHANNEL) return FALSE;
  value = desc_.channel;
  return TRUE;
}

BaseInterface* HostUnwrapModifier::GetInterface(Interface_ID id) {
  if (id == UNWRAP_CHANNEL_INTERFACE) return static_cast<IUnwrapChannel*>(this);
  // Other ids fall through to the base.
  return HostModifierBase<Modifier>::GetInterface(id);
}

}  // namespace KT::Host
