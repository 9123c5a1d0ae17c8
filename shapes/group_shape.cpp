/*
 * Implements the group node that owns a list of shapes and a list of placed shape instances.
 * Bounds are built by refreshing every shape's own bound first and then transforming it by each
 * active instance's world matrix, merged with what the node children contribute. The object-model
 * walks run the node's pass and then the same pass over the shapes followed by the instances; most
 * of them open a CWalkVisit and return early when it is not the first visit. Adding, copying and
 * destroying keep instance Parent links in step with the list, touching only instances whose
 * Parent is the group concerned.
 */
#include "shapes/group_shape.h"

#include <algorithm>

#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "scene/node_parent_settle.h"

namespace KT {

namespace {

// Merges `contribution` into `bound`: the first one is copied.
void Contribute(CBound& bound, bool& any, const CBound& contribution) {
  // `any` tells the callers whether anything was merged, so they can tell an empty result from a
  // real bound.
  if (!any) {
    bound = contribution;
    any = true;
  } else {
    bound.Merge(contribution);
  }
}

}  // namespace

// The lists are left empty here; Clone and CopyTo fill them.
CGroupShape::CGroupShape(const CGroupShape& other)
    : CNode(other), GroupID(other.GroupID), Layer(other.Layer), animLayer_(other.animLayer_) {}

CGroupShape::~CGroupShape() {
  // An instance that has since moved to another group keeps that Parent.
  for (const CPointer<CShapeInstance>& instance : instances_) {
    if (instance && instance->GetParent() == this) instance->SetParent(nullptr);
  }
}

void CGroupShape::AddShape(CShape* shape) {
  shapes_.emplace_back(shape);
  SetModified();
}

Result CGroupShape::AddShapeInstance(CShapeInstance* instance) {
  // The checks come before any change, so a refusal leaves both the instance and the list as they
  // were.
  if (instance == nullptr || instance->GetParent() != nullptr) return kErrInvalidArg;
  instance->SetParent(this);
  instances_.emplace_back(instance);
  SetModified();
  return kOk;
}

CShape* CGroupShape::ShapeOf(const CShapeInstance& instance) const {
  // An index equal to or past the size gives null: ShapeID 3 with three shapes yields nothing.
  return instance.ShapeID < shapes_.size() ? shapes_[instance.ShapeID].Get() : nullptr;
}

std::vector<CBase*> CGroupShape::AllElements() const {
  std::vector<CBase*> all = owned_walk::Of(shapes_);
  // Empty instance slots are appended as null entries.
  for (const auto& instance : instances_) all.push_back(instance.Get());
  return all;
}

// --- spatial protocol ------------------------------------------------------------------------

Result CGroupShape::CollectSpatials(std::vector<CSpatial*>& spatials) {
  spatials.push_back(this);
  for (const CPointer<CShapeInstance>& instance : instances_) {
    if (!instance) continue;
    // The first failure stops the collection; entries pushed before it stay in `spatials`.
    const Result r = instance->CollectSpatials(spatials);
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CGroupShape::GetUpdateDepth(i32 time, i32& depth) {
  return SettleCachedDepth(*this, cachedDepth_, depth,
                           [time](CSpatial& parent, i32& cached) { return parent.RaiseUpdateDepth(time, cached); });
}

Result CGroupShape::UpdateShapeBounds() {
  for (const CPointer<CShape>& shape : shapes_) {
    if (!shape) continue;
    const Result r = shape->UpdateBound();
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CGroupShape::UpdateWorldBound() {
  // Shape bounds are refreshed first because each placement below reads shape.GetBound().
  const Result r = UpdateShapeBounds();
  if (Failed(r)) return r;
  CBound bound;
  bool any = false;
  for (const CPointer<CSpatial>& child : GetChildren()) {
    // A child whose WorldBound has a radius of zero or less is skipped.
    if (child && child->IsActive() && child->GetWorldBound().Radius > 0.0f) Contribute(bound, any, child->GetWorldBound());
  }
  ForEachPlacement([&](CShapeInstance& instance, const CShape& shape) {
    CBound placed;
    shape.GetBound().Transform(placed, instance.GetWorldMatrix());
    // Writing the instance's WorldBound happens only here; GetBound and GetShapeBound compute the
    // same placement without storing it.
    instance.SetWorldBound(placed);
    Contribute(bound, any, placed);
  });
  // With no contribution the group's WorldBound is reset to a default CBound rather than left
  // stale.
  SetWorldBound(any ? bound : CBound());
  return kOk;
}

Result CGroupShape::GetBound(CBound& bound) {
  CBound merged;
  bool any = false;
  for (const CPointer<CSpatial>& child : GetChildren()) {
    if (!child) continue;
    CBound own;
    // A child answering anything but kOk, failures included, is skipped without being reported.
    if (child->GetBound(own) == kOk) Contribute(merged, any, own);
  }
  const Result r = UpdateShapeBounds();
  // A shape failure returns before `bound` is written, even when children already contributed.
  if (Failed(r)) return r;
  ForEachPlacement([&](const CShapeInstance& instance, const CShape& shape) {
    CBound placed;
    shape.GetBound().Transform(placed, instance.GetWorldMatrix());
    Contribute(merged, any, placed);
  });
  if (any) bound = merged;
  return kOk;
}

Result CGroupShape::GetShapeBound(const CMatrix4& space, CBound& bound) {
  const Result r = UpdateShapeBounds();
  if (Failed(r)) return r;
  CMatrix4 inverse;
  // The inverse is computed once and reused for every placement.
  MatrixInverse(inverse, nullptr, space);
  CBound merged;
  bool any = false;
  ForEachPlacement([&](const CShapeInstance& instance, const CShape& shape) {
    CBound placed;
    shape.GetBound().Transform(placed, instance.GetWorldMatrix() * inverse);
    Contribute(merged, any, placed);
  });
  if (any) bound = merged;
  return kOk;
}

// --- traversal -------------------------------------------------------------------------------

CBase* CGroupShape::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  // The node's own search runs first, so a match there wins over any shape or instance.
  if (CBase* hit = CNode::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find(AllElements(), name, record, includeDerived, onlyMarked);
}

void CGroupShape::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                          bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CNode::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(AllElements(), out, name, record, includeDerived, onlyMarked);
}

bool CGroupShape::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  bool marked = CNode::UpdateMarked(set);
  // The owned pass is written before `||` so that it runs even when the node part is already
  // marked.
  marked = owned_walk::UpdateMarked(&shapes_, AllElements(), set) || marked;
  SetMarked(marked);
  return marked;
}

void CGroupShape::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CNode::ClearMarked();
  owned_walk::ClearMarked(AllElements());
}

Result CGroupShape::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  const Result r = CNode::ResolveReferences(root);
  if (Failed(r)) return r;
  return owned_walk::ResolveReferences(AllElements(), root);
}

Result CGroupShape::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CNode::RegisterForSave(stream, flags);
  // Any answer other than kOk stops here, not only failures.
  if (r != kOk) return r;
  return owned_walk::RegisterForSave(AllElements(), stream, flags);
}

void CGroupShape::EnumReferences(CReferenceVisitor& visitor) {
  // Unlike the other walks, this one has no visit guard, and the elements come before the node.
  owned_walk::EnumReferences(AllElements(), visitor);
  CNode::EnumReferences(visitor);
}

Result CGroupShape::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  // AnimLayer is reset before the controllers are gathered, so animation starts from the stored
  // Layer each time.
  animLayer_ = Layer;
  CNode::CollectAnimated(animated);
  owned_walk::CollectAnimatedIn(animated, shapes_, instances_);
  return kOk;
}

Result CGroupShape::Update(i32 time) {
  const Result r = CNode::Update(time);
  // Non-failing answers other than kOk are collapsed to kOk.
  return Failed(r) ? r : kOk;
}

bool CGroupShape::HasSubObjects() const { return !shapes_.empty() || !instances_.empty() || CNode::HasSubObjects(); }

// --- copies --------------------------------------------------------------------------------

Result CGroupShape::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CGroupShape::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CNode::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  // The clone made by CNode::Clone is filled through this typed pointer.
  CPointer<CGroupShape> copy(static_cast<CGroupShape*>(out.Get()));
  for (const CPointer<CShape>& shape : shapes_) {
    // Empty shape slots are not carried into the clone.
    if (!shape) continue;
    const Result e =
        owned_walk::CloneInto<CShape>(shape.Get(), cloneMap, flags, [copy](CShape* c) { copy->AddShape(c); });
    if (Failed(e)) return e;
  }
  for (const CPointer<CShapeInstance>& instance : instances_) {
    if (!instance) continue;
    // An instance cloned before for another group keeps its parent there:
    // AddShapeInstance refuses it and the loop goes on.
    const Result e = owned_walk::CloneInto<CShapeInstance>(instance.Get(), cloneMap, flags,
                                                           [copy](CShapeInstance* c) { copy->AddShapeInstance(c); });
    if (Failed(e)) return e;
  }
  return kOk;
}

Result CGroupShape::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CGroupShape* other = DynamicCast<CGroupShape>(target);
  if (other == nullptr) return kErrNotFound;
  // The check runs before anything is written, so a refusal leaves the target untouched.
  if (WouldAnyHoldItself(AllElements(), other)) return kErrInvalidArg;
  const Result r = CNode::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->GroupID = GroupID;
  other->Layer = Layer;
  // When copying onto itself, the instances must keep this group as Parent, so detaching is
  // skipped.
  if (other != this) {
    for (const CPointer<CShapeInstance>& former : other->instances_) {
      // Instances about to be displaced stop naming the target as Parent before the lists are
      // replaced.
      if (former && former->GetParent() == other) former->SetParent(nullptr);
    }
  }
  AssignPointerVectorMember(displaced, shapes_, other->shapes_);
  AssignPointerVectorMember(displaced, instances_, other->instances_);
  for (const CPointer<CShapeInstance>& instance : other->instances_) {
    // Every instance now in the target's list is re-parented to it.
    if (instance) instance->SetParent(other);
  }
  other->SetModified(false);
  return kOk;
}

// --- persistence ---------------------------------------------------------------------------

Result CGroupShape::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CNode::Load(stream, record, flags);
  // Each step runs only while the previous ones succeeded, so the first failure is the answer.
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Succeeded(r)) r = ReadU32(stream, GroupID);
  if (Succeeded(r)) r = ReadU32(stream, Layer);
  if (Succeeded(r)) r = ReadReferenceVector(stream, record, shapes_);
  if (Succeeded(r)) r = ReadReferenceVector(stream, record, instances_);
  if (Failed(r)) return r;
  // AnimLayer follows Layer only after a fully successful load.
  animLayer_ = Layer;
  return kOk;
}

Result CGroupShape::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CNode::Link(stream, record, flags);
  if (Succeeded(r)) r = LinkOwnedList(stream, record, this, shapes_);
  // Instances are linked only when the node and the shapes linked without failure.
  return Failed(r) ? r : LinkInstances(stream, record);
}

Result CGroupShape::LinkInstances(CStream& stream, CStreamLoadRecord& record) {
  // The list is compacted in place: `kept` is the next slot to fill, so [a, a, b] with the second
  // a refused becomes [a, b].
  std::size_t kept = 0;
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    CShapeInstance* instance = nullptr;
    const Result taken = TakeListed(stream, record, this, instance, ForeignObject::kRefuse, "a shape instance");
    if (Failed(taken)) return taken;
    if (instance != nullptr) {
      // The listing rule of node children: the first listing makes this
      // group the Parent, and which node keeps an instance that others list
      // too is settled once every record is linked.
      const Result r = CNodeParentSettle::ClaimListing(stream, this, instance);
      if (Failed(r)) return r;
      // Listed before by this group (the first listing holds), or noted
      // for closing a loop (left out).
      if (r != kOk) continue;
    }
    // An empty slot (null instance) is kept as it is.
    instances_[kept++] = instance;
  }
  // Slots past the last kept entry are dropped.
  instances_.resize(kept);
  return kOk;
}

u32 CGroupShape::RemoveListedIf(const std::function<bool(const CSpatial*)>& leaves,
                                std::vector<CPointer<CSpatial>>& out) {
  const u32 children = CNode::RemoveListedIf(leaves, out);
  // The count returned is the node's removals plus the instances taken out.
  return children + TakeListedIf(instances_, leaves, out);
}

Result CGroupShape::Save(CStream& stream, u32 flags) {
  Result r = CNode::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, GroupID);
  if (Succeeded(r)) r = WriteU32(stream, Layer);
  if (Succeeded(r)) r = WriteReferenceVector(stream, shapes_);
  if (Succeeded(r)) r = WriteReferenceVector(stream, instances_);
  return r;
}

void CGroupShape::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CGroupShape Member");
  visitor.OpenGroup();
  visitor.CustomId(u"Group ID", &GroupID);
  // Layer is shown through the signed view of its bits.
  visitor.Int(u"Layer", reinterpret_cast<const i32*>(&Layer));
  visitor.RecordArray(u"ShapeData", static_cast<u32>(shapes_.size()),
                      [this](u32 i, CMemberVisitor& v) { v.ObjectRef(u"Shape Data", shapes_[i].Get()); });
  visitor.RecordArray(u"ShapeInstance", static_cast<u32>(instances_.size()),
                      [this](u32 i, CMemberVisitor& v) { v.ObjectRef(u"Shape Instance", instances_[i].Get()); });
  visitor.EndGroup();
  CNode::DescribeMembers(visitor);
}

// A fixed 64 bytes is added on top of the spatial part, whatever the list lengths.
u32 CGroupShape::GetMemorySize() const { return CSpatial::GetMemorySize() + 64; }

// Version pair 8, GroupID and Layer 8, and both reference lists.
u32 CGroupShape::GetSaveSize() const {
  return CNode::GetSaveSize() + 16 + GetPointerVectorSaveSize(static_cast<u32>(shapes_.size())) +
         GetPointerVectorSaveSize(static_cast<u32>(instances_.size()));
}

}  // namespace KT
