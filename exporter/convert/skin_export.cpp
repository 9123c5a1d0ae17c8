// The skin passes of the mesh export: a Skin or a Physique modifier becomes
// one KT::CBoneSkinControl on the exported mesh.

#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "controllers/core/bone_skin_control.h"
#include "exporter/convert/node_conversion.h"
#include "exporter/plugin/conversion_helpers.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "objectmodel/pointer_set.h"
#include "platform/host/inode.h"
#include "platform/host/modifier.h"
#include "platform/host/physique_interface.h"
#include "platform/host/skin_interface.h"
#include "scene/tri_mesh.h"

namespace {

// Gathers the bones and weights of one mesh, then makes one weight list of
// them. A bone is listed with its bind matrix the first time it is met
// (a converted node met again through another host bone keeps the first
// matrix); a host bone without a converted node adds nothing and is named
// once when the builder finishes, and the weights are kept exactly as the
// host gives them. The bones are found through the builder's own index, so
// a skin costs its weights, not its weights times its bones.
class SkinBuilder {
 public:
  SkinBuilder(CMaxDrn& context, INode* meshNode, TimeValue t)
      : context_(context), meshNode_(meshNode), t_(t), objectTM_(WidenMatrix(meshNode->GetObjectTM(t))) {}

  void Add(int vertex, INode* hostBone, float weight) {
    if (vertex < 0 || hostBone == nullptr || hostBone->GetName() == nullptr) return;
    KT::CNode* bone = context_.ConvertedNodeOf(hostBone);
    if (bone == nullptr) {
      if (leftOutSeen_.insert(hostBone).second) leftOut_.push_back(hostBone);
      return;
    }
    const auto [slot, added] = slotOf_.try_emplace(bone, static_cast<KT::u32>(bones_.size()));
    if (added) bones_.push_back({bone, hostBone});
    weights_.push_back({static_cast<KT::u32>(vertex), slot->second, weight});
  }

  // Names each host bone whose weights were left out (it has no node in
  // the exported scene) in the context's notices. A skin on more bones than
  // a one-byte bone index addresses cannot be stored whole: it is refused
  // (the export saves nothing) rather than cut. Otherwise the control is
  // made and attached to the mesh when it holds a bone.
  void Finish(KT::CTriMesh* mesh) {
    const char* name = meshNode_->GetName();
    const std::string meshName = name != nullptr ? name : "";
    for (INode* bone : leftOut_) {
      context_.notices.push_back("mesh \"" + meshName + "\": its skin's bone \"" + bone->GetName() +
                                 "\" is not in the exported scene; the weights on it are left out");
    }
    if (bones_.empty()) return;
    if (bones_.size() > KT::CBoneSkinControl::kMaxAddressableBones) {
      context_.RefuseSampling("mesh \"" + meshName + "\": its skin has " + std::to_string(bones_.size()) +
                              " bones; a skin holds at most " +
                              std::to_string(KT::CBoneSkinControl::kMaxAddressableBones) +
                              " (a bone index is one byte)");
      return;
    }
    KT::CPointer<KT::CBoneSkinControl> control(new (std::nothrow) KT::CBoneSkinControl());
    bool built = control && KT::Succeeded(control->SetSkinWeightListCount(1));
    // The bones go in as listed, so the builder's slots are the control's
    // bone indices; AddBone answers kOk for each (every bone is new to it).
    for (std::size_t i = 0; built && i < bones_.size(); ++i)
      built = control->AddBone(bones_[i].node, BindMatrix(bones_[i].host, bones_[i].node->GetName())) == KT::kOk;
    for (std::size_t i = 0; built && i < weights_.size(); ++i)
      built = KT::Succeeded(control->AddSkinWeightAt(0, weights_[i].vertex, weights_[i].slot, weights_[i].weight));
    if (!built) {
      context_.notices.push_back("mesh \"" + meshName + "\": its skin could not be made (out of memory); it is left out");
      return;
    }
    mesh->AddControl(control.Get());
  }

 private:
  struct Bone {
    KT::CNode* node;
    INode* host;  // the first host bone met for the node
  };
  struct Weight {
    KT::u32 vertex;
    KT::u32 slot;
    float weight;
  };

  // ObjectTM of the mesh node x Inverse(the bone's NodeTM corrected by the
  // profile): mesh object space into the bone's space.
  KT::CMatrix4 BindMatrix(INode* hostBone, const KT::WString& name) const {
    KT::CMatrix4 boneTM = WidenMatrix(hostBone->GetNodeTM(t_));
    context_.ApplyProfileMatrix(boneTM, name);
    KT::CMatrix4 inverse;
    KT::MatrixInverse(inverse, nullptr, boneTM);
    KT::CMatrix4 bind;
    KT::MatrixMultiply(bind, objectTM_, inverse);
    return bind;
  }

  CMaxDrn& context_;
  INode* meshNode_;
  TimeValue t_;
  KT::CMatrix4 objectTM_;
  // The converted bones in the order first met, and each one's place there.
  std::vector<Bone> bones_;
  std::unordered_map<const KT::CNode*, KT::u32> slotOf_;
  std::vector<Weight> weights_;
  // The host bones left out, in the order first met, each once.
  std::vector<INode*> leftOut_;
  std::unordered_set<INode*> leftOutSeen_;
};

void NoteVertex(std::vector<std::string>& notices, INode* node, int vertex, const std::string& what) {
  notices.push_back("mesh \"" + std::string(node->GetName() != nullptr ? node->GetName() : "") + "\": skin vertex " +
                    std::to_string(vertex) + " " + what);
}

// One line per bone the vertex lists more than once, in the order the
// bones are first listed, with how many times it is listed. Only a vertex
// that repeats a bone comes here, so the count map costs nothing otherwise.
void NoteRepeatedBones(std::vector<std::string>& notices, INode* node, int vertex, const std::vector<INode*>& bones) {
  std::unordered_map<INode*, int> times;
  for (INode* bone : bones) ++times[bone];
  for (INode* bone : bones) {
    const auto found = times.find(bone);
    if (found == times.end() || found->second < 2) continue;
    const int count = found->second;
    times.erase(found);
    const std::string name = bone->GetName() != nullptr ? bone->GetName() : "";
    NoteVertex(notices, node, vertex,
               "lists the bone \"" + name + "\" " +
                   (count == 2 ? std::string("twice; both weights are kept")
                               : std::to_string(count) + " times; all " + std::to_string(count) + " weights are kept"));
  }
}

}  // namespace

void CMaxDrn::ExportSkinModifier(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod) {
  if (mesh == nullptr || node == nullptr || mod == nullptr || !root) return;
  auto* skin = static_cast<ISkin*>(mod->GetInterface(I_SKIN_INTERFACE));
  if (skin == nullptr) return;
  ISkinContextData* data = skin->GetContextInterface(node);
  if (data == nullptr) return;

  SkinBuilder builder(*this, node, t);
  // The bones met so far at the vertex: a long list costs its length.
  KT::CPointerSet listed;
  std::vector<INode*> vertexBones;
  const int points = data->GetNumPoints();
  for (int i = 0; i < points; ++i) {
    const int assigned = data->GetNumAssignedBones(i);
    if (assigned < 1) {
      // A vertex without bones follows the mesh's own node.
      builder.Add(i, node, 1.0f);
      continue;
    }
    // The weights are kept as written (not normalised); a vertex that lists
    // a bone more than once, or whose weights total zero or less, is named,
    // since the reader sums what it finds.
    double total = 0.0;
    bool repeats = false;
    listed.Clear();
    vertexBones.clear();
    for (int j = 0; j < assigned; ++j) {
      INode* bone = skin->GetBone(data->GetAssignedBone(i, j));
      const float weight = data->GetBoneWeight(i, j);
      total += weight;
      if (bone != nullptr) {
        vertexBones.push_back(bone);
        repeats = !listed.Insert(bone) || repeats;
      }
      builder.Add(i, bone, weight);
    }
    if (repeats) NoteRepeatedBones(notices, node, i, vertexBones);
    if (!(total > 0.0)) {
      char sum[32];
      std::snprintf(sum, sizeof sum, "%g", total);
      NoteVertex(notices, node, i, std::string("has weights that total ") + sum + "; they are kept as written");
    }
  }
  builder.Finish(mesh);
}

void CMaxDrn::ExportPhysique(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod) {
  if (mesh == nullptr || node == nullptr || mod == nullptr || !root) return;
  auto* physique = static_cast<IPhysiqueExport*>(mod->GetInterface(I_PHYSIQUE_EXPORT));
  if (physique == nullptr) return;
  IPhyContextExport* context = physique->GetContextInterface(node);
  if (context == nullptr) {
    mod->ReleaseInterface(I_PHYSIQUE_EXPORT, physique);
    return;
  }
  context->ConvertToRigid(TRUE);
  context->AllowBlending(TRUE);

  SkinBuilder builder(*this, node, t);
  const int vertices = context->GetNumberVertices();
  for (int i = 0; i < vertices; ++i) {
    IPhyVertexExport* vertex = context->GetVertexInterface(i);
    if (vertex == nullptr) continue;
    // The vertex type tells which interface the vertex is; a vertex whose
    // interface does not match its type contributes nothing.
    const int type = vertex->GetVertexType();
    if (type == RIGID_TYPE) {
      if (auto* rigid = dynamic_cast<IPhyRigidVertex*>(vertex)) builder.Add(i, rigid->GetNode(), 1.0f);
    } else if (type == RIGID_BLENDED_TYPE) {
      if (auto* blended = dynamic_cast<IPhyBlendedRigidVertex*>(vertex)) {
        const int count = blended->GetNumberNodes();
        for (int j = 0; j < count; ++j) builder.Add(i, blended->GetNode(j), blended->GetWeight(j));
      }
    }
    context->ReleaseVertexInterface(vertex);
  }
  builder.Finish(mesh);
  physique->ReleaseContextInterface(context);
  mod->ReleaseInterface(I_PHYSIQUE_EXPORT, physique);
}
