/*
 * Holds two sub-texture slots, each with its own weight. Every object-graph walk (find, collect,
 * mark, clear, resolve) first registers a CWalkVisit of its kind. An object met again in the same
 * walk then returns at once, so a texture shared by both slots is handled once. Loading has two
 * steps: Load reads the weights and two object ids, and Link later turns those ids into the slot
 * pointers, in the same slot order. Save writes the same fields in the order Load reads them.
 * CreateInstance gives a copy with empty slots, and Clone fills the copy's slots with clones.
 */
#include "render/materials/blend_texture.h"

#include "objectmodel/class_factory.h"
#include "objectmodel/member_visitor.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

CBase* CBlendTex::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  // A texture already visited in this search answers nullptr, so the search never goes round a
  // shared sub-texture twice.
  if (!visit.First()) return nullptr;
  // The base texture's own search runs before the sub-textures, and the first hit ends the search.
  if (CBase* hit = CTexture::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find(Textures(), name, record, includeDerived, onlyMarked);
}

void CBlendTex::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                        bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CTexture::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(Textures(), out, name, record, includeDerived, onlyMarked);
}

bool CBlendTex::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // When this object is met again, it reports its stored mark without evaluating the set again.
  if (!visit.First()) return IsMarked();
  const bool own = CTexture::UpdateMarked(set);
  // The sub-texture walk is the left operand of ||, so it always runs, whatever the base level
  // answered.
  const bool marked = owned_walk::UpdateMarked(this, Textures(), set) || own;
  SetMarked(marked);
  return marked;
}

void CBlendTex::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CTexture::ClearMarked();
  owned_walk::ClearMarked(Textures());
}

Result CBlendTex::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // Only the first visit checks root; a repeated visit returns kOk even when root is null.
  if (root == nullptr) return kErrInvalidArg;
  const Result r = owned_walk::ResolveReferences(Textures(), root);
  // Sub-textures are resolved before the base level, and a failure there skips the base step.
  return Failed(r) ? r : CTexture::ResolveReferences(root);
}

Result CBlendTex::CreateInstance(CPointer<CBase>& out) const {
  const Result r = CreateCopy(*this, out);
  if (Succeeded(r)) {
    auto* copy = static_cast<CBlendTex*>(out.Get());
    // Emptying both slots means the new instance shares no sub-texture with this one.
    copy->textures_[0] = nullptr;
    copy->textures_[1] = nullptr;
  }
  return r;
}

void CBlendTex::SetTexture(u32 index, CTexture* texture) {
  if (WouldHoldItself(texture, this)) return;
  // Any nonzero index selects slot 1; for example, index 5 writes textures_[1].
  textures_[index != 0] = texture;
  SetModified();
}

Result CBlendTex::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CTexture::Clone(out, cloneMap, flags);
  // Only an exact kOk continues. Any other result, success codes included, is returned before any
  // sub-texture is cloned.
  if (r != kOk) return r;
  // Nested steps: textures nest as deep as a file allows.
  const CPointer<CBlendTex> copy(static_cast<CBlendTex*>(out.Get()));
  for (u32 i = 0; i < 2; ++i) {
    const Result c = owned_walk::CloneIntoSlot(textures_[i].Get(), cloneMap, flags, copy, &copy->textures_[i]);
    if (Failed(c)) return c;
  }
  return kOk;
}

Result CBlendTex::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  if (const CBase* other = DynamicCast<CBlendTex>(target)) {
    // This check runs before the base copy, so a refused copy leaves the target untouched.
    if (WouldAnyHoldItself({textures_[0].Get(), textures_[1].Get()}, other)) return kErrInvalidArg;
  }
  const Result r = CTexture::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CBlendTex* other = DynamicCast<CBlendTex>(target);
  // A target that is not a CBlendTex has already received the base-level copy when this error is
  // returned.
  if (other == nullptr) return kErrNotFound;
  other->Weight0 = Weight0;
  other->Weight1 = Weight1;
  AssignPointerMember(displaced, textures_[0], other->textures_[0]);
  return AssignPointerMember(displaced, textures_[1], other->textures_[1]);
}

Result CBlendTex::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CTexture::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  // Stored versions from 2.01 on carry 8-byte ids; for example, a record at 2.00 takes the
  // ReadObjectId32 path.
  const bool wide = stream.GetStoredVersion(StaticClassRecord()) >= static_cast<i32>(kVersionWideIds);
  r = ReadU32(stream, Weight0);
  if (Succeeded(r)) r = ReadU32(stream, Weight1);
  // Texture 0's id is read first, then texture 1's. Link relies on this order when it fills
  // textures_[0] and then textures_[1].
  for (u32 i = 0; Succeeded(r) && i < 2; ++i) r = wide ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
  return r;
}

Result CBlendTex::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CTexture::Link(stream, record, flags);
  for (u32 i = 0; Succeeded(r) && i < 2; ++i) r = LinkOwnedPointer(stream, record, this, textures_[i]);
  return r;
}

Result CBlendTex::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CTexture::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  return owned_walk::RegisterForSave(Textures(), stream, flags);
}

Result CBlendTex::Save(CStream& stream, u32 flags) {
  Result r = CTexture::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteFloat(stream, Weight0);
  if (Succeeded(r)) r = WriteFloat(stream, Weight1);
  // Ids are written in slot order 0, 1, matching what Load and Link expect.
  for (u32 i = 0; Succeeded(r) && i < 2; ++i) r = WriteObjectId(stream, textures_[i].Get());
  return r;
}

void CBlendTex::DescribeMembers(CMemberVisitor& visitor) {
  // Only the two weights appear in this group; the slots are reported through EnumReferences
  // instead.
  visitor.BeginGroup(u"CBlendTex Member");
  visitor.OpenGroup();
  visitor.Float(u"Weight0", &Weight0);
  visitor.Float(u"Weight1", &Weight1);
  visitor.EndGroup();
  CTexture::DescribeMembers(visitor);
}

void CBlendTex::EnumReferences(CReferenceVisitor& visitor) {
  owned_walk::EnumReferences(Textures(), visitor);
  CTexture::EnumReferences(visitor);
}

// The own part of the save size is fixed, whether or not the slots hold textures.
u32 CBlendTex::GetSaveSize() const { return CTexture::GetSaveSize() + 32; }
bool CBlendTex::HasSubObjects() const { return owned_walk::AnyPresent(Textures()) || CTexture::HasSubObjects(); }

}  // namespace KT
