/*
 * Implements the four texture kinds on top of CTexture: every operation runs the CTexture level
 * first and then handles the kind's own fields and owned references. The walks (Find, Collect,
 * UpdateMarked, ClearMarked, ResolveReferences) go on only on the first visit of an object within
 * a walk. Load reads a version block for its own level and picks the older layouts by the stored
 * version. Link must then bind the pointers in the same order as Load read their ids. Save writes
 * the fields back in the order Load reads them, under the current version.
 */
#include "render/materials/texture_maps.h"

#include "objectmodel/class_factory.h"
#include "objectmodel/member_visitor.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

namespace {

// The stored version of `record`'s level, never negative.
u32 StoredVersion(const CStream& stream, const ClassRecord& record) {
  // A negative stored version becomes 0, so it counts as older than every version gate. For
  // example, -1 leads to one-based channels and 4-byte ids in CTextureMap::Load.
  const i32 stored = stream.GetStoredVersion(record);
  return stored < 0 ? 0u : static_cast<u32>(stored);
}

// Only reads the id in the record's width: 8 bytes when wide, else 4. Link later turns the id into
// a pointer.
Result TextureMapsReadId(CStream& stream, CStreamLoadRecord& record, bool wide) {
  return wide ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
}

}  // namespace

// --- CTextureMap --------------------------------------------------------------------------------

CBase* CTextureMap::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  // The guard lives for the whole call. When this object was already visited in this walk, the
  // search returns null without looking at this level or the image.
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  // The CTexture level is searched before the image, so a match there hides a match inside the
  // image.
  if (CBase* hit = CTexture::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find({image_.Get()}, name, record, includeDerived, onlyMarked);
}

void CTextureMap::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                          bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  // The base level's results are appended to out before the image's.
  CTexture::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect({image_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CTextureMap::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // A repeat visit only reports the current mark and changes nothing.
  if (!visit.First()) return IsMarked();
  const bool own = CTexture::UpdateMarked(set);
  // The owned walk sits on the left of ||, so it runs even when the base level already marked this
  // object. The result is true if either level holds a marked object.
  const bool marked = owned_walk::UpdateMarked(this, {image_.Get()}, set) || own;
  SetMarked(marked);
  return marked;
}

void CTextureMap::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CTexture::ClearMarked();
  owned_walk::ClearMarked({image_.Get()});
}

Result CTextureMap::CreateInstance(CPointer<CBase>& out) const {
  // The copy gets the UVW channel and the base fields, but its image is cleared.
  const Result r = CreateCopy(*this, out);
  if (Succeeded(r)) static_cast<CTextureMap*>(out.Get())->image_ = nullptr;
  return r;
}

Result CTextureMap::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CTexture::Clone(out, cloneMap, flags);
  // Any result other than kOk, even a succeeding one, is returned without cloning the image. An
  // empty image leaves the copy's image empty.
  if (r != kOk || !image_) return r;
  auto* copy = static_cast<CTextureMap*>(out.Get());
  return CloneMember(copy->image_, cloneMap, image_.Get(), flags);
}

Result CTextureMap::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  // The base level is copied before the type check. A target that is not a CTextureMap therefore
  // has its CTexture fields overwritten and still gets kErrNotFound.
  const Result r = CTexture::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CTextureMap* other = DynamicCast<CTextureMap>(target);
  if (other == nullptr) return kErrNotFound;
  other->uUvwChannel_ = uUvwChannel_;
  // The target takes this image as a shared pointer. Its former image goes to displaced.
  return AssignPointerMember(displaced, image_, other->image_);
}

Result CTextureMap::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CTexture::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  // v selects the layout. Below 200 the channel is one-based, and below 201 the image id has 4
  // bytes.
  const u32 v = StoredVersion(stream, StaticClassRecord());
  r = ReadU32(stream, uUvwChannel_);
  if (Failed(r)) return r;
  // Older records count the channels from 1.
  if (v < kVersionZeroBasedChannel && uUvwChannel_ > 0) --uUvwChannel_;
  // The stored id is only recorded here. Link binds image_ later.
  return TextureMapsReadId(stream, record, v >= kVersionWideIds);
}

Result CTextureMap::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CTexture::Link(stream, record, flags);
  return Failed(r) ? r : LinkOwnedPointer(stream, record, this, image_);
}

Result CTextureMap::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CTexture::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  // Registration of the image is skipped if the base level did not return exactly kOk.
  return owned_walk::RegisterForSave({image_.Get()}, stream, flags);
}

Result CTextureMap::Save(CStream& stream, u32 flags) {
  Result r = CTexture::Save(stream, flags);
  // Layout of 20 bytes after the base level: 8 for the version, 4 for the channel, and 8 for the
  // image id, which matches GetSaveSize.
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, uUvwChannel_);
  if (Succeeded(r)) r = WriteObjectId(stream, image_.Get());
  return r;
}

void CTextureMap::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CTextureMap Member");
  visitor.OpenGroup();
  visitor.UInt(u"uUvwChannel", &uUvwChannel_);
  visitor.EndGroup();
  CTexture::DescribeMembers(visitor);
}

void CTextureMap::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(image_.Get(), 1);
  CTexture::EnumReferences(visitor);
}

u32 CTextureMap::GetMemorySize() const { return CTexture::GetMemorySize() + 8; }
u32 CTextureMap::GetSaveSize() const { return CTexture::GetSaveSize() + 20; }
// True as soon as an image is set, whatever the base level holds.
bool CTextureMap::HasSubObjects() const { return image_ || CTexture::HasSubObjects(); }

// --- CNormalBumpTex -----------------------------------------------------------------------------

CBase* CNormalBumpTex::Find(const char16_t* name, const ClassRecord* record, bool includeDerived,
                            bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  if (CBase* hit = CTexture::Find(name, record, includeDerived, onlyMarked)) return hit;
  // Textures() lists the normal texture, then the bump texture, and either one may be null.
  return owned_walk::Find(Textures(), name, record, includeDerived, onlyMarked);
}

void CNormalBumpTex::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                             bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CTexture::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(Textures(), out, name, record, includeDerived, onlyMarked);
}

bool CNormalBumpTex::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  const bool own = CTexture::UpdateMarked(set);
  const bool marked = owned_walk::UpdateMarked(this, Textures(), set) || own;
  SetMarked(marked);
  return marked;
}

void CNormalBumpTex::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CTexture::ClearMarked();
  owned_walk::ClearMarked(Textures());
}

Result CNormalBumpTex::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  // A repeat visit returns kOk before the null check, so a null root is refused only on the first
  // visit.
  if (!visit.First()) return kOk;
  if (root == nullptr) return kErrInvalidArg;
  // The owned textures are resolved before the base level. A failure there stops the call before
  // CTexture::ResolveReferences runs.
  const Result r = owned_walk::ResolveReferences(Textures(), root);
  return Failed(r) ? r : CTexture::ResolveReferences(root);
}

Result CNormalBumpTex::CreateInstance(CPointer<CBase>& out) const {
  // The flags and scales are copied, and both texture references are cleared.
  const Result r = CreateCopy(*this, out);
  if (Succeeded(r)) {
    auto* copy = static_cast<CNormalBumpTex*>(out.Get());
    copy->normalTexture_ = nullptr;
    copy->bumpTexture_ = nullptr;
  }
  return r;
}

Result CNormalBumpTex::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CTexture::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  auto* copy = static_cast<CNormalBumpTex*>(out.Get());
  // The normal texture is cloned before the bump texture. Any failure returns at once and leaves
  // later members of the copy unset.
  r = CloneMember(copy->normalTexture_, cloneMap, normalTexture_.Get(), flags);
  if (Failed(r)) return r;
  r = CloneMember(copy->bumpTexture_, cloneMap, bumpTexture_.Get(), flags);
  return Failed(r) ? r : kOk;
}

Result CNormalBumpTex::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  const Result r = CTexture::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CNormalBumpTex* other = DynamicCast<CNormalBumpTex>(target);
  if (other == nullptr) return kErrNotFound;
  // The four plain fields are set before the pointers. After kErrNotFound the target has only its
  // base level changed.
  other->NormalEnable = NormalEnable;
  other->BumpEnable = BumpEnable;
  other->NormalScale = NormalScale;
  other->BumpScale = BumpScale;
  AssignPointerMember(displaced, normalTexture_, other->normalTexture_);
  return AssignPointerMember(displaced, bumpTexture_, other->bumpTexture_);
}

Result CNormalBumpTex::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CTexture::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  // From 201 on, both ids have 8 bytes; earlier ones have 4.
  const bool wide = StoredVersion(stream, StaticClassRecord()) >= kVersionWideIds;
  r = ReadBool(stream, NormalEnable);
  if (Succeeded(r)) r = ReadBool(stream, BumpEnable);
  if (Succeeded(r)) r = ReadU32(stream, NormalScale);
  if (Succeeded(r)) r = ReadU32(stream, BumpScale);
  // The first id read belongs to the normal texture, the second to the bump texture. Link binds
  // them in that same order.
  if (Succeeded(r)) r = TextureMapsReadId(stream, record, wide);
  if (Succeeded(r)) r = TextureMapsReadId(stream, record, wide);
  return r;
}

Result CNormalBumpTex::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CTexture::Link(stream, record, flags);
  // This order must match the order of the ids in Load. Swapping it would put the bump texture in
  // the normal slot.
  if (Succeeded(r)) r = LinkOwnedPointer(stream, record, this, normalTexture_);
  if (Succeeded(r)) r = LinkOwnedPointer(stream, record, this, bumpTexture_);
  return r;
}

Result CNormalBumpTex::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CTexture::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  return owned_walk::RegisterForSave(Textures(), stream, flags);
}

Result CNormalBumpTex::Save(CStream& stream, u32 flags) {
  Result r = CTexture::Save(stream, flags);
  // Layout of 34 bytes after the base level: 8 for the version, 1 and 1 for the flags, 4 and 4 for
  // the scales, and 8 and 8 for the ids.
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteBool(stream, NormalEnable);
  if (Succeeded(r)) r = WriteBool(stream, BumpEnable);
  if (Succeeded(r)) r = WriteFloat(stream, NormalScale);
  if (Succeeded(r)) r = WriteFloat(stream, BumpScale);
  if (Succeeded(r)) r = WriteObjectId(stream, normalTexture_.Get());
  if (Succeeded(r)) r = WriteObjectId(stream, bumpTexture_.Get());
  return r;
}

void CNormalBumpTex::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CNormalBumpTex Member");
  visitor.OpenGroup();
  visitor.Bool(u"NormalEnable", &NormalEnable);
  visitor.Bool(u"BumpEnable", &BumpEnable);
  visitor.Float(u"NormalScale", &NormalScale);
  visitor.Float(u"BumpScale", &BumpScale);
  visitor.EndGroup();
  CTexture::DescribeMembers(visitor);
}

void CNormalBumpTex::EnumReferences(CReferenceVisitor& visitor) {
  // The owned textures are reported before the base level's references.
  owned_walk::EnumReferences(Textures(), visitor);
  CTexture::EnumReferences(visitor);
}

u32 CNormalBumpTex::GetMemorySize() const { return CTexture::GetMemorySize() + 24; }
u32 CNormalBumpTex::GetSaveSize() const { return CTexture::GetSaveSize() + 34; }
// True if either owned texture is set, or if the base level reports sub-objects.
bool CNormalBumpTex::HasSubObjects() const { return owned_walk::AnyPresent(Textures()) || CTexture::HasSubObjects(); }

// --- CCubeMap -----------------------------------------------------------------------------------

Result CCubeMap::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CCubeMap::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CTexture::Load(stream, record, flags);
  // The record of this level holds only the version block and no fields.
  return Failed(r) ? r : stream.ReadVersionBlock(StaticClassRecord());
}

Result CCubeMap::Save(CStream& stream, u32 flags) {
  const Result r = CTexture::Save(stream, flags);
  return Failed(r) ? r : WriteVersion(stream, StaticClassRecord());
}

// 8 bytes, the version alone.
u32 CCubeMap::GetSaveSize() const { return CTexture::GetSaveSize() + 8; }

// --- CRefractionMap -----------------------------------------------------------------------------

Result CRefractionMap::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CRefractionMap::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  const Result r = CTexture::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CRefractionMap* other = DynamicCast<CRefractionMap>(target);
  if (other == nullptr) return kErrNotFound;
  // RefractionIndex is the only field of this level. Its base fields were already copied by
  // CTexture::CopyTo.
  other->RefractionIndex = RefractionIndex;
  return kOk;
}

Result CRefractionMap::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CTexture::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  return Failed(r) ? r : ReadU32(stream, RefractionIndex);
}

Result CRefractionMap::Save(CStream& stream, u32 flags) {
  Result r = CTexture::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  // Layout of 12 bytes after the base level: 8 for the version and 4 for RefractionIndex.
  return Failed(r) ? r : WriteFloat(stream, RefractionIndex);
}

void CRefractionMap::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CRefractionMap Member");
  visitor.OpenGroup();
  visitor.Float(u"RefractionIndex", &RefractionIndex);
  visitor.EndGroup();
  CTexture::DescribeMembers(visitor);
}

u32 CRefractionMap::GetMemorySize() const { return CTexture::GetMemorySize() + 8; }
u32 CRefractionMap::GetSaveSize() const { return CTexture::GetSaveSize() + 12; }

}  // namespace KT
