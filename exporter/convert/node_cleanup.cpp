// The clean-up passes of the converted tree, the root's name and the
// conversion profile's matrices.

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "exporter/convert/node_conversion.h"
#include "exporter/plugin/max_drn.h"
#include "objectmodel/matrix4.h"
#include "platform/host/class_id.h"
#include "platform/host/control.h"
#include "platform/host/inode.h"

namespace {

// The super class of the node's object evaluated at tick 0 (hidden
// included); false for a null node or no object.
bool SuperClassOf(INode* inode, SClass_ID& superClass) {
  if (inode == nullptr) return false;
  const ObjectState state = inode->EvalWorldState(0, TRUE);
  if (state.obj == nullptr) return false;
  superClass = state.obj->SuperClassID();
  return true;
}

bool HasSuperClass(INode* inode, SClass_ID superClass) {
  SClass_ID own = 0;
  return SuperClassOf(inode, own) && own == superClass;
}

}  // namespace

const ProfileRecord* FindProfileRecord(const std::vector<ProfileRecord>& profile, const KT::WString& name) {
  for (const ProfileRecord& record : profile)
    if (record.RigBone == name) return &record;
  return nullptr;
}

// Each pass looks its nodes up in one index, which follows the nodes it
// takes out or moves: a scene of many such nodes, however deep, costs time
// in proportion to its nodes rather than one tree search per node. The
// nodes a pass takes out leave their parents together at its end, each
// parent's child list rebuilt once, rather than one search and erase of
// the list per node. The
// index is made when the pass meets its first host node to act on (the
// tree has not changed before then), so a pass with nothing to do does
// not walk the converted tree at all.

void CMaxDrn::RemoveNodesOfSuperClass(SClass_ID superClass) { RemoveNodesOfSuperClasses({superClass}); }

void CMaxDrn::RemoveNodesOfSuperClasses(std::initializer_list<SClass_ID> superClasses) {
  if (nodes.empty() || !root) return;
  // The place in `superClasses` of each host node's super class (-1 for
  // none of them): asking a large scene's objects once rather than once a
  // class.
  std::vector<int> classOf(nodes.size(), -1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SClass_ID own = 0;
    if (!SuperClassOf(nodes[i], own)) continue;
    const auto found = std::find(superClasses.begin(), superClasses.end(), own);
    if (found != superClasses.end()) classOf[i] = static_cast<int>(found - superClasses.begin());
  }
  for (int k = 0; k < static_cast<int>(superClasses.size()); ++k) {
    std::optional<ConvertedNodeIndex> index;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (classOf[i] != k) continue;
      if (!index) index.emplace(*this);
      index->Leave(index->Find(nodes[i]));
    }
    if (index) index->FinishLeaving();
  }
}

void CMaxDrn::MoveNodesOfSuperClassToRoot(SClass_ID superClass) {
  if (nodes.empty() || !root) return;
  std::optional<ConvertedNodeIndex> index;
  for (INode* inode : nodes) {
    if (!HasSuperClass(inode, superClass)) continue;
    if (!index) index.emplace(*this);
    index->MoveToRoot(index->Find(inode));
  }
}

void CMaxDrn::RemoveNodesOfClass() {
  if (nodes.empty() || !root) return;
  std::optional<ConvertedNodeIndex> index;
  for (INode* inode : nodes) {
    if (inode == nullptr) continue;
    Control* tm = inode->GetTMController();
    if (tm == nullptr || !(tm->ClassID() == FOOTSTEP_CONTROL_CLASS_ID)) continue;
    if (!index) index.emplace(*this);
    index->Leave(index->Find(inode));
  }
  if (index) index->FinishLeaving();
}

void CMaxDrn::SetRootName(const KT::WString& name) {
  if (root) root->SetName(name);
}

void CMaxDrn::ApplyProfileMatrix(KT::CMatrix4& matrix, const KT::WString& name) const {
  const ProfileRecord* record = FindProfileRecord(profile, name);
  if (record == nullptr) return;
  KT::CMatrix4 product;
  KT::MatrixMultiply(product, record->Matrix, matrix);
  matrix = product;
}
