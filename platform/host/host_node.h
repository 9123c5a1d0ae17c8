// The stand-in's node: answers INode from a node's description (the root
// has none). NodeTM(t) = Local(t) x ParentTM(t); Local comes from the keyed
// tracks of the transform controller, or is the constant local matrix of a
// node without one.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/host/inode.h"
#include "platform/host/scene_description.h"

namespace KT::Host {

class HostNode : public INode {
 public:
  // The root: a node without description.
  explicit HostNode(std::string rootName);
  // A node of the scene; the scene sets its parent (the root by default).
  explicit HostNode(const NodeDesc& desc);
  ~HostNode() override;

  const TCHAR* GetName() override { return desc_ != nullptr ? desc_->name.c_str() : rootName_.c_str(); }
  INode* GetParentNode() override { return parent_; }
  int IsRootNode() override { return desc_ == nullptr ? 1 : 0; }
  int Selected() override;
  int RcvShadows() override;
  int CastShadows() override;
  int IsHidden(DWORD hflags = 0, BOOL forRenderer = FALSE) override;
  Control* GetTMController() override { return control_.get(); }
  Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr) override;
  Matrix3 GetParentTM(TimeValue t) override;
  Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) override;
  ObjectState EvalWorldState(TimeValue t, BOOL evalHidden = TRUE) override;
  Object* GetObjectRef() override { return objectRef_; }
  Mtl* GetMtl() override { return material_; }
  DWORD GetWireColor() override;

  // Set up by the scene.
  void SetObject(Object* base, Object* reference) {
    baseObject_ = base;
    objectRef_ = reference;
  }
  void SetMaterial(Mtl* material) { material_ = material; }
  void AddChild(HostNode* child) {
    child->parent_ = this;
    children_.push_back(child);
  }
  const std::vector<HostNode*>& Children() const { return children_; }
  // Set by the scene once the tree is linked: the number of ancestors.
  void SetDepth(int depth) { depth_ = depth; }
  int Depth() const { return depth_; }
  HostTransformControl* TransformControl() { return control_.get(); }
  const NodeDesc* Desc() const { return desc_; }

 private:
  Matrix3 Local(TimeValue t) const;
  // World matrices without walking every ancestor again for every node: a
  // node's NodeTM is the product of its own and its ancestors' local
  // matrices, left to right, up to its nearest anchor, times the anchor's
  // world matrix. Anchors are the root and every node whose depth is a
  // multiple of kAnchorSpacing; an anchor's world matrix is kept for a few
  // recent times (the description never changes under a scene, so an entry
  // never goes stale). Nodes less deep than the spacing multiply exactly as
  // a plain walk up to the root does.
  static constexpr int kAnchorSpacing = 32;
  struct WorldMemo {
    std::array<TimeValue, 4> times{};
    std::array<Matrix3, 4> matrices{};
    int used = 0;
    int next = 0;
  };
  bool IsAnchor() const { return parent_ == nullptr || depth_ % kAnchorSpacing == 0; }
  // Local(t) x the parents' locals up to (not including) the nearest anchor
  // above; that anchor in `anchor` (null for the root itself).
  Matrix3 ProductToAnchor(TimeValue t, const HostNode*& anchor) const;
  Matrix3 AnchorWorld(TimeValue t) const;
  const Matrix3* RememberedWorld(TimeValue t) const;
  void RememberWorld(TimeValue t, const Matrix3& tm) const;

  const NodeDesc* desc_ = nullptr;
  HostNode* parent_ = nullptr;
  std::string rootName_;  // a node of the scene answers its description's name
  std::unique_ptr<HostTransformControl> control_;
  Object* baseObject_ = nullptr;
  Object* objectRef_ = nullptr;
  Mtl* material_ = nullptr;
  std::vector<HostNode*> children_;
  int depth_ = 0;  // 0 for the root
  mutable std::unique_ptr<WorldMemo> worldMemo_;
};

}  // namespace KT::Host
