// The stand-in's node: answers INode from a node's description (the root
// has none). NodeTM(t) is Local(t) composed with the parent's placement at
// t under the transform controller's inheritance flags (node_placement.h;
// with flags 0 it is Local(t) x ParentTM(t)); Local comes from the keyed
// tracks of the transform controller, or is the constant local matrix of a
// node without one, which composes with flags 0.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/host/inode.h"
#include "platform/host/node_placement.h"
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
  // The node's own placement at t, before its parent's.
  NodePlacement OwnPlacement(TimeValue t) const;
  // The flags it composes with its parent under: its transform
  // controller's, 0 without one.
  std::uint32_t Inherited() const;
  // World placements without walking every ancestor again for every node:
  // a node's placement is its own composed with its parent's, down from
  // its nearest anchor, whose placement is known. Anchors are the root and
  // every node whose depth is a multiple of kAnchorSpacing; an anchor's
  // placement is kept for a few recent times (the description never
  // changes under a scene, so an entry never goes stale).
  static constexpr int kAnchorSpacing = 32;
  struct WorldMemo {
    std::array<TimeValue, 4> times{};
    std::array<NodePlacement, 4> placements{};
    int used = 0;
    int next = 0;
  };
  bool IsAnchor() const { return parent_ == nullptr || depth_ % kAnchorSpacing == 0; }
  // The placement at t of this node, composed down from the nearest anchor
  // above it, whose placement is `anchorWorld` (the identity for none).
  NodePlacement PlacedBelowAnchor(const NodePlacement& anchorWorld, TimeValue t) const;
  NodePlacement AnchorWorld(TimeValue t) const;
  NodePlacement World(TimeValue t) const;
  const NodePlacement* RememberedWorld(TimeValue t) const;
  void RememberWorld(TimeValue t, const NodePlacement& world) const;

  // A node without transform controller whose local matrix turns or
  // scales: the split of that matrix (PlacementOfMatrix), made once.
  std::unique_ptr<NodePlacement> constantPlacement_;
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
