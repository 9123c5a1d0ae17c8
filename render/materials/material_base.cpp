/*
 * Implements the version levels shared by materials and textures. Each Load reads its parent's
 * part and then its own version pair, each Save writes the parent's part and then its pair, and
 * each GetSaveSize adds 8 bytes for that pair. A failure in the parent part is returned before the
 * level's own pair is touched.
 */
#include "render/materials/material_base.h"

#include "objectmodel/member_visitor.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

// --- CMaterialBase ------------------------------------------------------------------------------

Result CMaterialBase::CreateInstance(CPointer<CBase>&) const { return kErrInvalidArg; }

Result CMaterialBase::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  const Result r = CDorun::CopyTo(target, displaced, flags);
  return Failed(r) ? r : kOk;
}

Result CMaterialBase::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CDorun::Load(stream, record, flags);
  return Failed(r) ? r : stream.ReadVersionBlock(StaticClassRecord());
}

Result CMaterialBase::Save(CStream& stream, u32 flags) {
  const Result r = CDorun::Save(stream, flags);
  return Failed(r) ? r : WriteVersion(stream, StaticClassRecord());
}

u32 CMaterialBase::GetSaveSize() const { return CDorun::GetSaveSize() + 8; }

// --- CMaterial ----------------------------------------------------------------------------------

Result CMaterial::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CMaterialBase::Load(stream, record, flags);
  return Failed(r) ? r : stream.ReadVersionBlock(StaticClassRecord());
}

Result CMaterial::Save(CStream& stream, u32 flags) {
  const Result r = CMaterialBase::Save(stream, flags);
  return Failed(r) ? r : WriteVersion(stream, StaticClassRecord());
}

u32 CMaterial::GetSaveSize() const { return CMaterialBase::GetSaveSize() + 8; }

// --- CTexture -----------------------------------------------------------------------------------

Result CTexture::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CMaterialBase::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  // The pair is read first because SkipLegacyByte decides from the stored CTexture version whether
  // the old byte is present.
  return SkipLegacyByte(stream, StaticClassRecord(), kVersionNoLegacyByte);
}

Result CTexture::Save(CStream& stream, u32 flags) {
  const Result r = CMaterialBase::Save(stream, flags);
  return Failed(r) ? r : WriteVersion(stream, StaticClassRecord());
}

u32 CTexture::GetSaveSize() const { return CMaterialBase::GetSaveSize() + 8; }

// A stored version at or above since means there is no byte. A lower one, a negative one included,
// reads one bool into a local, drops it and returns the read's result. E.g. since 200 and stored
// 150: one byte is read.
Result SkipLegacyByte(CStream& stream, const ClassRecord& record, u32 since) {
  if (stream.GetStoredVersion(record) >= static_cast<i32>(since)) return kOk;
  bool dropped = false;
  return ReadBool(stream, dropped);
}

}  // namespace KT
