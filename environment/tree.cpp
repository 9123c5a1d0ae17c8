#include "environment/tree.h"

#include <limits>
#include <new>
#include <utility>

#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "scene/bound.h"
#include "treeruntime/tree_rt.h"

namespace KT {
namespace {

// A new model, or null when its memory cannot be had (the runtime's own
// allocation throws; nothing may cross the object model).
trt::CTreeRT* NewModel() {
  try {
    return new trt::CTreeRT();
  } catch (...) {
    return nullptr;
  }
}

// The bytes the tree runtime has taken for itself since it held `before`
// (its tracked counter, 32 bits and wrapping); none when it holds less.
u64 TrackedSince(u32 before) {
  const auto grown = static_cast<i32>(trt::GetTrackedBytes() - before);
  return grown > 0 ? static_cast<u64>(grown) : 0;
}

// NewModel, with the bytes the model took: its own object (which the
// runtime does not track) and the parts it made.
trt::CTreeRT* NewModel(u64& bytes) {
  const u32 before = trt::GetTrackedBytes();
  trt::CTreeRT* model = NewModel();
  bytes = model != nullptr ? sizeof(trt::CTreeRT) + TrackedSince(before) : 0;
  return model;
}

// Charges `units` to the compute bound of the load under way (nothing
// outside a load): false when what is left does not hold them, and the
// load then fails with kErrWorkBudget.
bool ChargeLoadCompute(CStream& stream, u64 units) {
  const bool holds = units <= stream.GetLoadComputeLeft();
  stream.ChargeLoadCompute(units);
  return holds;
}

// Texture flip and ten wind matrices are set before tree data is handed to
// a model: the loaded data depends on both.
void SetLoadOptions() {
  trt::CTreeRT::SetTextureFlip(true);
  trt::CTreeRT::SetNumWindMatrices(10);
}

}  // namespace

CTree::CTree() { model_ = NewModel(freshModelBytes_); }

CTree::CTree(const CTree& other)
    : CDorun(other),
      Seed(other.Seed),
      Size(other.Size),
      SizeVariance(other.SizeVariance),
      corners_(other.corners_),
      references_(other.references_) {}

// The pending block (if any) goes with the tree.
CTree::~CTree() { delete model_; }

std::vector<CBase*> CTree::ReferenceList() const {
  std::vector<CBase*> refs;
  refs.reserve(kReferenceCount);
  for (const CPointer<CBase>& slot : references_) refs.push_back(slot.Get());
  return refs;
}

Result CTree::SetReference(u32 index, CBase* object) {
  if (index >= kReferenceCount) return kErrOutOfRange;
  if (WouldHoldItself(object, this)) return kErrInvalidArg;
  references_[index] = object;
  SetModified();
  return kOk;
}

// --- the model ---------------------------------------------------------------------------

Result CTree::SetTreeData(const u8* data, u32 size) {
  if (data == nullptr || size > static_cast<u32>(std::numeric_limits<i32>::max())) return kErrInvalidArg;
  trt::CTreeRT* fresh = NewModel();
  if (fresh == nullptr) return kErrOutOfMemory;
  SetLoadOptions();
  if (!fresh->LoadTree(data, static_cast<i32>(size))) {
    delete fresh;
    return kErrTreeData;
  }
  delete std::exchange(model_, fresh);
  freshModelBytes_ = 0;
  SetModified();
  // A block prepared for saving holds the former data: it is made again
  // from the new model, so that the next record holds what was set.
  const bool wasPending = sptBlock_.IsPending();
  sptBlock_.Free();
  const Result r = ComputeModel();
  if (Failed(r) || !wasPending) return r;
  const Result p = PrepareRuntime(nullptr);
  return Failed(p) ? p : r;
}

void CTree::SetSceneMethods(trt::CTreeRT& model) {
  model.SetBranchLightingMethod(0);
  model.SetLeafLightingMethod(0);
  model.SetFrondLightingMethod(0);
  model.SetBranchWindMethod(0);
  model.SetLeafWindMethod(0);
  model.SetFrondWindMethod(0);
}

Result CTree::ComputeModel() {
  trt::CTreeRT::SComputeWork work;
  return ComputeModel(trt::CTreeRT::GetComputeWorkBudget(), work);
}

Result CTree::ComputeModel(u64 budget, trt::CTreeRT::SComputeWork& work) {
  work = {};
  if (model_ == nullptr) return kErrOutOfMemory;
  SetSceneMethods(*model_);
  // A NaN in either value fails the test, as a negative one does; a size
  // of 0.0 is passed on and refused by the model, which keeps its size.
  if (Size >= 0.0f && SizeVariance >= 0.0f) model_->SetTreeSize(Size, SizeVariance);
  if (!model_->Compute(nullptr, Seed, true, budget, work)) return kErrTreeData;
  model_->SetWindEngineFlag(true);
  trt::CTreeRT::SetStaticOption(true);
  UpdateCorners();
  return kOk;
}

void CTree::UpdateCorners() {
  if (model_ == nullptr) return;
  f32 box[6] = {};
  model_->GetBoundingBox(box);
  BoxCorners(corners_, CVector3<float>(box[0], box[1], box[2]), CVector3<float>(box[3], box[4], box[5]));
}

// --- traversal ------------------------------------------------------------------------------

CBase* CTree::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  if (CBase* hit = CDorun::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find(ReferenceList(), name, record, includeDerived, onlyMarked);
}

void CTree::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record, bool includeDerived,
                    bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CDorun::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(ReferenceList(), out, name, record, includeDerived, onlyMarked);
}

bool CTree::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  bool marked = CDorun::UpdateMarked(set);
  marked = owned_walk::UpdateMarked(&references_, ReferenceList(), set) || marked;
  SetMarked(marked);
  return marked;
}

void CTree::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CDorun::ClearMarked();
  owned_walk::ClearMarked(ReferenceList());
}

Result CTree::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  if (root == nullptr) return kErrInvalidArg;
  const Result r = CDorun::ResolveReferences(root);
  if (Failed(r)) return r;
  return owned_walk::ResolveReferences(ReferenceList(), root);
}

Result CTree::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CDorun::CollectAnimated(animated);
  if (Failed(r)) return r;
  owned_walk::CollectAnimatedIn(animated, references_);
  return r;
}

void CTree::EnumReferences(CReferenceVisitor& visitor) {
  owned_walk::EnumReferences(ReferenceList(), visitor);
  CDorun::EnumReferences(visitor);
}

bool CTree::HasSubObjects() const {
  for (const CPointer<CBase>& slot : references_) {
    if (slot) return true;
  }
  return CDorun::HasSubObjects();
}

// --- copies ------------------------------------------------------------------------------------

Result CTree::CreateInstance(CPointer<CBase>& out) const {
  CTree* copy = new (std::nothrow) CTree(*this);
  if (copy == nullptr) return kErrOutOfMemory;
  out = copy;
  if (model_ == nullptr) return kOk;
  // The runtime computes a model once: the copy gets an uncomputed clone
  // and computes it with its own (copied) values.
  copy->model_ = model_->Clone();
  if (copy->model_ == nullptr) return kErrOutOfMemory;
  return copy->ComputeModel();
}

Result CTree::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CDorun::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  CPointer<CTree> copy(static_cast<CTree*>(out.Get()));
  for (u32 i = 0; i < kReferenceCount; ++i) {
    if (!references_[i]) continue;
    const Result c = owned_walk::CloneInto<CBase>(references_[i].Get(), cloneMap, flags,
                                                  [copy, i](CBase* clone) { copy->references_[i] = clone; });
    if (Failed(c)) return c;
  }
  return kOk;
}

Result CTree::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CTree* other = DynamicCast<CTree>(target);
  if (other == nullptr) return kErrNotFound;
  if (WouldAnyHoldItself(ReferenceList(), other)) return kErrInvalidArg;
  Result r = CDorun::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  // The values first, so that the target's model is computed with the
  // values its fields then hold (and that a save and load reproduce).
  other->Seed = Seed;
  other->Size = Size;
  other->SizeVariance = SizeVariance;
  other->corners_ = corners_;
  if (model_ != nullptr) {
    trt::CTreeRT* clone = model_->Clone();
    if (clone == nullptr) return kErrOutOfMemory;
    delete std::exchange(other->model_, clone);
    other->freshModelBytes_ = 0;
    // A model that does not compute leaves the target's corners as copied;
    // the copy itself stands.
    other->ComputeModel();
  } else {
    delete std::exchange(other->model_, nullptr);
    other->freshModelBytes_ = 0;
  }
  for (u32 i = 0; i < kReferenceCount; ++i) {
    r = AssignPointerMember(displaced, references_[i], other->references_[i]);
    if (Failed(r)) return r;
  }
  other->sptBlock_.Free();
  return kOk;
}

// --- persistence --------------------------------------------------------------------------------

Result CTree::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  // The tree data is read where the stream holds it when it can: a copy
  // per record would be most of a small tree's allocation.
  std::vector<u8> storage;
  const u8* data = nullptr;
  u32 size = 0;
  if (Succeeded(r)) r = ReadRuntimeBlockView(stream, storage, data, size);
  if (Failed(r)) return r;
  if (size > static_cast<u32>(std::numeric_limits<i32>::max())) return kErrTreeData;
  // The record's reading and set-up draw on the load's compute bound as its
  // compute does, before the work: a file of many small trees costs its
  // trees' set-up and bytes, and no more than the bound admits.
  // What this record has drawn so far (its memory's share is settled
  // against it once the model is computed).
  u64 drawn = kLoadWorkPerTree + u64{size} * kLoadWorkPerDataByte;
  if (!ChargeLoadCompute(stream, drawn)) return kErrWorkBudget;
  // The runtime computes a model once: an object loaded again starts from
  // a fresh model, as does one whose model's making was not measured.
  if (model_ == nullptr || model_->IsComputed() || freshModelBytes_ == 0) {
    u64 bytes = 0;
    trt::CTreeRT* fresh = NewModel(bytes);
    if (fresh == nullptr) return kErrOutOfMemory;
    delete std::exchange(model_, fresh);
    freshModelBytes_ = bytes;
  }
  // The model's bytes: what making it took, and what the runtime takes
  // from here on while it reads the data and computes.
  const u64 madeBytes = std::exchange(freshModelBytes_, 0);
  const u32 trackedBefore = trt::GetTrackedBytes();
  if (size > 0) {
    SetLoadOptions();
    // The curves' tables are made as the data is read (a curve read before
    // shares the table made first), each drawn from what the load has left
    // before it is made.
    trt::CTreeRT::SComputeWork work;
    const bool loaded = model_->LoadTree(data, static_cast<i32>(size), stream.GetLoadComputeLeft(), work);
    stream.ChargeLoadCompute(work.m_uUsed);
    drawn += work.m_uUsed;
    if (!loaded) return work.m_bRanOut ? kErrWorkBudget : kErrTreeData;
  }
  r = ReadU32(stream, Seed);
  if (Succeeded(r)) r = ReadU32(stream, Size);
  if (Succeeded(r)) r = ReadU32(stream, SizeVariance);
  const bool wideIds = stream.GetStoredVersion(StaticClassRecord()) >= static_cast<i32>(kVersionWideIds);
  for (u32 i = 0; i < kReferenceCount && Succeeded(r); ++i) {
    r = wideIds ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
  }
  if (Failed(r)) return r;
  // The compute draws on the load's bound (CStream::GetLoadComputeLeft):
  // a file of many trees must not multiply the compute budget by its
  // tree count. What the tree would have computed alone but the load no
  // longer has room for is the load's refusal, not bad tree data.
  const u64 left = stream.GetLoadComputeLeft();
  trt::CTreeRT::SComputeWork work;
  r = ComputeModel(left, work);
  stream.ChargeLoadCompute(work.m_uUsed);
  drawn += work.m_uUsed;
  if (r == kErrTreeData && work.m_bRanOut && left < trt::CTreeRT::GetComputeWorkBudget()) return kErrWorkBudget;
  if (Failed(r)) return r;
  // The model stays for the scene's life: the record draws at least what
  // its memory stands for at the bound's rate. A record without tree data
  // computes a default model that keeps far more than its few bytes and
  // its compute draw, so a file of such records meets the bound by the
  // memory they keep, as a file of computed trees does.
  const u64 kept = madeBytes + TrackedSince(trackedBefore) + kModelHeapBytes;
  const u64 keptUnits = kept * kLoadWorkPerKeptByte;
  if (keptUnits > drawn && !ChargeLoadCompute(stream, keptUnits - drawn)) return kErrWorkBudget;
  return r;
}

Result CTree::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Link(stream, record, flags);
  for (CPointer<CBase>& slot : references_) {
    if (Failed(r)) return r;
    r = LinkOwnedPointer(stream, record, this, slot);
  }
  return Failed(r) ? r : kOk;
}

Result CTree::RegisterForSave(CStream& stream, u32 flags) {
  Result r = CDorun::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  r = PrepareRuntime(nullptr);
  if (Failed(r)) return r;
  return owned_walk::RegisterForSave(ReferenceList(), stream, flags);
}

Result CTree::PrepareRuntime(void*) {
  if (sptBlock_.IsPending() || model_ == nullptr) return kOk;
  // The record keeps the data without the optional leaf-LOD block.
  u32 size = 0;
  u8* block = model_->SaveTree(size, false);
  return sptBlock_.Take(block, size);
}

Result CTree::Save(CStream& stream, u32 flags) {
  Result r = CDorun::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = sptBlock_.Write(stream);
  if (Succeeded(r)) r = WriteU32(stream, Seed);
  if (Succeeded(r)) r = WriteFloat(stream, Size);
  if (Succeeded(r)) r = WriteFloat(stream, SizeVariance);
  for (const CPointer<CBase>& slot : references_) {
    if (Succeeded(r)) r = WriteObjectId(stream, slot.Get());
  }
  return r;
}

void CTree::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CTree Member");
  visitor.OpenGroup();
  visitor.UInt(u"Seed", &Seed);
  visitor.Float(u"Size", &Size);
  visitor.Float(u"SizeVariance", &SizeVariance);
  visitor.EndGroup();
  CDorun::DescribeMembers(visitor);
}

u32 CTree::GetMemorySize() const { return CDorun::GetMemorySize() + 88 + 12 * static_cast<u32>(corners_.size()); }

// Version pair 8, length 4, Seed, Size and SizeVariance 12, ten ids 80.
u32 CTree::GetSaveSize() const { return CDorun::GetSaveSize() + sptBlock_.GetSize() + 104; }

}  // namespace KT
