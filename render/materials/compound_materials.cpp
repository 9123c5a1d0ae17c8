/*
 * Holds two compound materials. CBlendMaterial owns a mask texture, two material slots and a Blend
 * value. CMultiMaterial owns an ordered list of sub-materials that may contain empty entries. Each
 * traversal first registers a CWalkVisit of its own kind, so an object reached twice in one walk,
 * for example a material shared by both slots, is handled only once. Loading has two steps: Load
 * reads the fields and object ids, and Link later resolves the ids into the owned pointers in the
 * same order. Save writes in the order Load reads. CreateInstance gives a copy without
 * sub-objects, and Clone fills the copy's slots with clones.
 */
#include "render/materials/compound_materials.h"

#include "objectmodel/class_factory.h"
#include "objectmodel/member_visitor.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

namespace {

// Sub-materials are asked as nested steps (bounded stack however deep
// materials nest), and each marks its visit, so a material that two others
// share is asked once.
void InvalidateAll(owned_walk::List materials) {
  owned_walk::ForEach<NestedWalkKind::kInvalidate>(std::move(materials),
                                                   [](CBase* m) { static_cast<CMaterial*>(m)->Invalidate(); });
}

void ValidateAll(owned_walk::List materials) {
  owned_walk::ForEach<NestedWalkKind::kValidate>(std::move(materials),
                                                 [](CBase* m) { static_cast<CMaterial*>(m)->Validate(); });
}

// The owner is passed along with the list so that the query can be tied to this material's visit.
bool AllValid(const CBase* owner, owned_walk::List materials) {
  return owned_walk::All<NestedQueryKind::kValid>(
      owner, std::move(materials), [](CBase* m) { return static_cast<const CMaterial*>(m)->IsValid(); });
}

Result CompoundMaterialsReadId(CStream& stream, CStreamLoadRecord& record, bool wide) {
  // wide is decided by the caller from the stored class version; true takes the 8-byte id reader.
  return wide ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
}

}  // namespace

// --- CBlendMaterial -----------------------------------------------------------------------------

void CBlendMaterial::Invalidate() {
  const CWalkVisit visit(WalkVisitKind::kInvalidate, this);
  // Only the first visit in this walk invalidates the sub-materials, so a material reached twice
  // is invalidated once.
  if (visit.First()) InvalidateAll(Materials());
}
void CBlendMaterial::Validate() {
  const CWalkVisit visit(WalkVisitKind::kValidate, this);
  if (visit.First()) ValidateAll(Materials());
}
bool CBlendMaterial::IsValid() const {
  // A material met again answered true before (a false answer ends the
  // walk).
  const CWalkVisit visit(WalkVisitKind::kIsValid, this);
  return !visit.First() || AllValid(this, Materials());
}

CBase* CBlendMaterial::Find(const char16_t* name, const ClassRecord* record, bool includeDerived,
                            bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  if (CBase* hit = CMaterial::Find(name, record, includeDerived, onlyMarked)) return hit;
  // The search order is the base level, then the mask, then materials 0 and 1; the first hit is
  // returned.
  return owned_walk::Find({mask_.Get(), materials_[0].Get(), materials_[1].Get()}, name, record, includeDerived,
                          onlyMarked);
}

void CBlendMaterial::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                             bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  // Results are appended in this order: sub-materials, the base level's own results, then the
  // mask.
  owned_walk::Collect(Materials(), out, name, record, includeDerived, onlyMarked);
  CMaterial::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect({mask_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CBlendMaterial::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  const bool own = CMaterial::UpdateMarked(set);
  // The sub-walk is the left operand of ||, so it always runs; it covers materials 0 and 1, then
  // the mask.
  const bool marked = owned_walk::UpdateMarked(this, {materials_[0].Get(), materials_[1].Get(), mask_.Get()}, set) || own;
  SetMarked(marked);
  return marked;
}

void CBlendMaterial::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CMaterial::ClearMarked();
  owned_walk::ClearMarked({materials_[0].Get(), materials_[1].Get(), mask_.Get()});
}

Result CBlendMaterial::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // A null root is rejected only on the first visit; a repeated visit answers kOk.
  if (root == nullptr) return kErrInvalidArg;
  // The mask and both materials are resolved before the base level. A failure returns at once, and
  // the base step is skipped.
  const Result r = owned_walk::ResolveReferences({mask_.Get(), materials_[0].Get(), materials_[1].Get()}, root);
  return Failed(r) ? r : CMaterial::ResolveReferences(root);
}

Result CBlendMaterial::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CMaterial::CollectAnimated(animated);
  // Only the two material slots are searched for animated objects; the mask is not part of this
  // search.
  return Failed(r) ? r : owned_walk::CollectAnimatedIn(animated, materials_);
}

Result CBlendMaterial::Update(i32 time) { return UpdateOk(time); }

Result CBlendMaterial::CreateInstance(CPointer<CBase>& out) const {
  const Result r = CreateCopy(*this, out);
  if (Succeeded(r)) {
    auto* copy = static_cast<CBlendMaterial*>(out.Get());
    // The instance keeps Blend and the base-level state but holds no mask or sub-material.
    copy->mask_ = nullptr;
    copy->materials_[0] = nullptr;
    copy->materials_[1] = nullptr;
  }
  return r;
}

void CBlendMaterial::SetMaterial(u32 index, CMaterial* material) {
  if (WouldHoldItself(material, this)) return;
  // Any nonzero index selects slot 1; a material that is, or holds, this one is refused and the
  // slot stays as it was.
  materials_[index != 0] = material;
}

void CBlendMaterial::SetMask(CTexture* mask) {
  if (WouldHoldItself(mask, this)) return;
  mask_ = mask;
  SetModified();
}

Result CBlendMaterial::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CMaterial::Clone(out, cloneMap, flags);
  // Only an exact kOk goes on to clone sub-objects.
  if (r != kOk) return r;
  // Nested steps: materials nest as deep as a file allows.
  const CPointer<CBlendMaterial> copy(static_cast<CBlendMaterial*>(out.Get()));
  // The mask is cloned first. A failure there skips both material slots, and a failure in slot 0
  // skips slot 1.
  r = owned_walk::CloneIntoSlot(mask_.Get(), cloneMap, flags, copy, &copy->mask_);
  for (u32 i = 0; Succeeded(r) && i < 2; ++i) {
    r = owned_walk::CloneIntoSlot(materials_[i].Get(), cloneMap, flags, copy, &copy->materials_[i]);
  }
  // Any success code from the slot clones is reported as kOk.
  return Failed(r) ? r : kOk;
}

Result CBlendMaterial::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  if (const CBase* other = DynamicCast<CBlendMaterial>(target)) {
    // The check covers the mask and both materials before anything is copied, so a refused copy
    // leaves the target as it was.
    if (WouldAnyHoldItself({mask_.Get(), materials_[0].Get(), materials_[1].Get()}, other)) return kErrInvalidArg;
  }
  const Result r = CMaterial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CBlendMaterial* other = DynamicCast<CBlendMaterial>(target);
  // A target of another type has already received the base-level copy when this error is returned.
  if (other == nullptr) return kErrNotFound;
  other->Blend = Blend;
  AssignPointerMember(displaced, mask_, other->mask_);
  AssignPointerMember(displaced, materials_[0], other->materials_[0]);
  return AssignPointerMember(displaced, materials_[1], other->materials_[1]);
}

Result CBlendMaterial::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CMaterial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Succeeded(r)) r = SkipLegacyByte(stream, StaticClassRecord(), kVersionNoLegacyByte);
  if (Failed(r)) return r;
  const bool wide = stream.GetStoredVersion(StaticClassRecord()) >= static_cast<i32>(kVersionWideIds);
  r = ReadU32(stream, Blend);
  // Three ids are read in the order mask, material 0, material 1. Link assigns them in that same
  // order, and Save writes them in that order.
  for (u32 i = 0; Succeeded(r) && i < 3; ++i) r = CompoundMaterialsReadId(stream, record, wide);
  return r;
}

Result CBlendMaterial::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CMaterial::Link(stream, record, flags);
  // The mask is linked before either material, matching the order in which Load read the ids.
  if (Succeeded(r)) r = LinkOwnedPointer(stream, record, this, mask_);
  for (u32 i = 0; Succeeded(r) && i < 2; ++i) r = LinkOwnedPointer(stream, record, this, materials_[i]);
  return r;
}

Result CBlendMaterial::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CMaterial::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  return owned_walk::RegisterForSave({mask_.Get(), materials_[0].Get(), materials_[1].Get()}, stream, flags);
}

Result CBlendMaterial::Save(CStream& stream, u32 flags) {
  Result r = CMaterial::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  // The order written here is version, Blend, mask id, material ids. Load reads the record back in
  // the same order.
  if (Succeeded(r)) r = WriteFloat(stream, Blend);
  if (Succeeded(r)) r = WriteObjectId(stream, mask_.Get());
  for (u32 i = 0; Succeeded(r) && i < 2; ++i) r = WriteObjectId(stream, materials_[i].Get());
  return r;
}

void CBlendMaterial::DescribeMembers(CMemberVisitor& visitor) {
  // Only Blend is described here; the mask and materials are reported through EnumReferences.
  visitor.BeginGroup(u"CBlendMaterial Member");
  visitor.OpenGroup();
  visitor.Float(u"Blend", &Blend);
  visitor.EndGroup();
  CMaterial::DescribeMembers(visitor);
}

void CBlendMaterial::EnumReferences(CReferenceVisitor& visitor) {
  // References are reported in the order materials 0 and 1, then the mask, then the base level's
  // own references.
  owned_walk::EnumReferences({materials_[0].Get(), materials_[1].Get(), mask_.Get()}, visitor);
  CMaterial::EnumReferences(visitor);
}

u32 CBlendMaterial::GetMemorySize() const { return CMaterial::GetMemorySize() + 16; }
u32 CBlendMaterial::GetSaveSize() const { return CMaterial::GetSaveSize() + 36; }
bool CBlendMaterial::HasSubObjects() const {
  // Any filled slot counts, even when the base level has no sub-objects.
  return mask_ || materials_[0] || materials_[1] || CMaterial::HasSubObjects();
}

// --- CMultiMaterial -----------------------------------------------------------------------------

void CMultiMaterial::AddSubMaterial(CMaterial* material) {
  // Null and self-holding materials are rejected, and the list stays unchanged.
  if (material == nullptr || WouldHoldItself(material, this)) return;
  AddKnownSubMaterial(material);
}

void CMultiMaterial::AddKnownSubMaterial(CMaterial* material) {
  // AddKnownSubMaterial skips the self-holding check and refuses only null.
  if (material == nullptr) return;
  // The same material can be added more than once; each copy takes its own position in the list.
  materials_.emplace_back(material);
  SetModified();
}

void CMultiMaterial::ClearSubMaterials() {
  // The Modified flag is set even when the list was already empty.
  materials_.clear();
  SetModified();
}

void CMultiMaterial::Invalidate() {
  const CWalkVisit visit(WalkVisitKind::kInvalidate, this);
  // The walk covers every entry in list order.
  if (visit.First()) InvalidateAll(owned_walk::Of(materials_));
}
void CMultiMaterial::Validate() {
  const CWalkVisit visit(WalkVisitKind::kValidate, this);
  if (visit.First()) ValidateAll(owned_walk::Of(materials_));
}
bool CMultiMaterial::IsValid() const {
  const CWalkVisit visit(WalkVisitKind::kIsValid, this);
  return !visit.First() || AllValid(this, owned_walk::Of(materials_));
}

CBase* CMultiMaterial::Find(const char16_t* name, const ClassRecord* record, bool includeDerived,
                            bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  if (CBase* hit = CMaterial::Find(name, record, includeDerived, onlyMarked)) return hit;
  // The base level is searched first, then the entries in list order; the first hit ends the
  // search.
  return owned_walk::Find(owned_walk::Of(materials_), name, record, includeDerived, onlyMarked);
}

void CMultiMaterial::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                             bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CMaterial::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(owned_walk::Of(materials_), out, name, record, includeDerived, onlyMarked);
}

bool CMultiMaterial::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  const bool own = CMaterial::UpdateMarked(set);
  // The list walk always runs, even when the base level already reported a mark.
  const bool marked = owned_walk::UpdateMarked(this, owned_walk::Of(materials_), set) || own;
  SetMarked(marked);
  return marked;
}

void CMultiMaterial::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CMaterial::ClearMarked();
  owned_walk::ClearMarked(owned_walk::Of(materials_));
}

Result CMultiMaterial::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // A null root is rejected only on the first visit.
  if (root == nullptr) return kErrInvalidArg;
  const Result r = owned_walk::ResolveReferences(owned_walk::Of(materials_), root);
  return Failed(r) ? r : CMaterial::ResolveReferences(root);
}

Result CMultiMaterial::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CMaterial::CollectAnimated(animated);
  // The entries are searched only when the base level's search succeeded.
  return Failed(r) ? r : owned_walk::CollectAnimatedIn(animated, materials_);
}

Result CMultiMaterial::Update(i32 time) { return UpdateOk(time); }

Result CMultiMaterial::CreateInstance(CPointer<CBase>& out) const {
  const Result r = CreateCopy(*this, out);
  // The instance keeps the base-level state but starts with an empty list.
  if (Succeeded(r)) static_cast<CMultiMaterial*>(out.Get())->materials_.clear();
  return r;
}

Result CMultiMaterial::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CMaterial::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  // An empty entry (from a stored null id) stays empty, so the entries
  // after it keep the positions faces refer to. Each entry is cloned as a
  // nested step into its slot (materials nest as deep as a file allows);
  // the copy's list is sized here and not touched until the steps ran.
  const CPointer<CMultiMaterial> copy(static_cast<CMultiMaterial*>(out.Get()));
  copy->materials_.clear();
  // For example, [A, null, B] gives a copy list of three entries. The null stays at position 1,
  // and positions 0 and 2 receive the clones.
  copy->materials_.resize(materials_.size());
  for (std::size_t i = 0; i < materials_.size(); ++i) {
    if (!materials_[i]) continue;
    // The copy is marked modified only when at least one entry is cloned. A list of only empty
    // entries leaves the flag as the base Clone left it.
    copy->SetModified();
    const Result c = owned_walk::CloneIntoSlot(materials_[i].Get(), cloneMap, flags, copy, &copy->materials_[i]);
    // The loop stops at the first failure, and the later slots stay empty.
    if (Failed(c)) return c;
  }
  return kOk;
}

Result CMultiMaterial::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  if (const CBase* other = DynamicCast<CMultiMaterial>(target)) {
    // The copy is refused when any entry is, or holds, the target; the target stays untouched.
    if (WouldAnyHoldItself(owned_walk::Of(materials_), other)) return kErrInvalidArg;
  }
  const Result r = CMaterial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CMultiMaterial* other = DynamicCast<CMultiMaterial>(target);
  if (other == nullptr) return kErrNotFound;
  // The target's whole list is replaced by this list; what the target held before is passed to
  // displaced.
  return AssignPointerVectorMember(displaced, materials_, other->materials_);
}

Result CMultiMaterial::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CMaterial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Succeeded(r)) r = SkipLegacyByte(stream, StaticClassRecord(), kVersionNoLegacyByte);
  if (Failed(r)) return r;
  const bool wide = stream.GetStoredVersion(StaticClassRecord()) >= static_cast<i32>(kVersionWideIds);
  // The list is cleared first, so the loaded entries replace the list rather than being appended
  // to it.
  materials_.clear();
  return ReadReferenceVector(stream, record, materials_, wide);
}

Result CMultiMaterial::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CMaterial::Link(stream, record, flags);
  // Entries are linked in list order, matching the ids that ReadReferenceVector stored during
  // Load.
  return Failed(r) ? r : LinkOwnedList(stream, record, this, materials_);
}

Result CMultiMaterial::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CMaterial::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  return owned_walk::RegisterForSave(owned_walk::Of(materials_), stream, flags);
}

Result CMultiMaterial::Save(CStream& stream, u32 flags) {
  Result r = CMaterial::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  // The version is written, then the list; Load reads the same two parts back through
  // ReadReferenceVector.
  return Failed(r) ? r : WriteReferenceVector(stream, materials_);
}

void CMultiMaterial::EnumReferences(CReferenceVisitor& visitor) {
  owned_walk::EnumReferences(owned_walk::Of(materials_), visitor);
  CMaterial::EnumReferences(visitor);
}

u32 CMultiMaterial::GetMemorySize() const {
  // The size grows by 1 per entry; for example, three entries give the base size plus 27.
  return CMaterial::GetMemorySize() + 24 + static_cast<u32>(materials_.size());
}
u32 CMultiMaterial::GetSaveSize() const {
  // The save size is 8 bytes plus the list's own size, as given by GetPointerVectorSaveSize for
  // the entry count.
  return CMaterial::GetSaveSize() + 8 + GetPointerVectorSaveSize(static_cast<u32>(materials_.size()));
}
// A list holding only null entries still counts as having sub-objects, because only the entry
// count is checked.
bool CMultiMaterial::HasSubObjects() const { return !materials_.empty() || CMaterial::HasSubObjects(); }

}  // namespace KT
