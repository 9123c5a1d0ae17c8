/*
 * Stores, copies and streams the byte block of CRawData, and the CXmlRawData form that extends its
 * record. Copies use the copy constructor and then compare byte counts, because a copy gets no
 * bytes when memory runs out. Load and Save share one layout after the base record: a version
 * block, ByteSize, a present flag, then the bytes, complemented when GetEncoding reports the
 * inverted form. CXmlRawData appends its own version pair after that.
 */
#include "objectmodel/raw_data.h"

#include <algorithm>

#include "objectmodel/class_factory.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

Result CRawData::SetData(u32 size, const void* bytes) {
  if (bytes == nullptr || size == 0) return kErrInvalidArg;
  const Result r = bytes_.Create(size, static_cast<const u8*>(bytes));
  if (Failed(r)) return r;
  SetModified();
  return kOk;
}

namespace {

// The copy-constructor form of CreateInstance for the raw-data classes,
// which answers kErrOutOfMemory when the copy got no room for the bytes.
template <typename T>
Result CreateRawDataCopy(const T& source, CPointer<CBase>& out) {
  CPointer<CBase> copy;
  const Result r = CreateCopy(source, copy);
  if (Failed(r)) return r;
  // A source with no bytes passes (0 equals 0). A 100-byte source whose copy holds 0 bytes fails
  // here, and the copy is never handed out.
  if (!static_cast<const T*>(copy.Get())->HoldsBytesOf(source)) return kErrOutOfMemory;
  out = copy;
  return kOk;
}

}  // namespace

Result CRawData::CreateInstance(CPointer<CBase>& out) const { return CreateRawDataCopy(*this, out); }

Result CRawData::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  const Result r = CCustomData::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CRawData* other = static_cast<CRawData*>(target);
  // Copying onto itself keeps the bytes as they are.
  if (other == this) return kOk;
  if (bytes_.GetCount() == 0) {
    other->bytes_.Free();
    return kOk;
  }
  // A failed allocation leaves the target with no bytes.
  return other->bytes_.Create(bytes_.GetCount(), bytes_.GetData());
}

Result CRawData::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CCustomData::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(CRawData::StaticClassRecord());
  u32 byteSize = 0;
  u32 present = 0;
  if (Succeeded(r)) r = ReadU32(stream, byteSize);
  if (Succeeded(r)) r = ReadU32(stream, present);
  if (Failed(r)) return r;
  bytes_.Free();
  // A record that says it has no bytes holds none, whatever its ByteSize.
  if (present == 0 || byteSize == 0) return kOk;
  // The count is checked against the bytes left before the block is made;
  // the block is not cleared, since the read fills all of it or it is freed.
  r = stream.CheckAvailable(byteSize, 1);
  if (Succeeded(r)) r = bytes_.CreateUnset(byteSize);
  if (Succeeded(r)) r = stream.Read(bytes_.GetData(), byteSize, byteSize);
  if (Failed(r)) {
    bytes_.Free();
    return r;
  }
  // Bytes are restored only after the whole block is read: a stored 0xF0 becomes 0x0F.
  if (GetEncoding() == kEncodingInverted) {
    for (u8& b : bytes_) b = static_cast<u8>(~b);
  }
  return kOk;
}

Result CRawData::Save(CStream& stream, u32 flags) {
  const u32 encoding = GetEncoding();
  // Any other encoding a subclass reports is refused before anything is written, so the stream
  // never gets part of a record.
  if (encoding != kEncodingPlain && encoding != kEncodingInverted) return kErrNotFound;
  Result r = CCustomData::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, CRawData::StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, GetByteSize());
  // The present flag is 0 only for an empty block, which is the case Load treats as holding no
  // bytes.
  if (Succeeded(r)) r = WriteU32(stream, GetByteSize() == 0 ? 0 : 1);
  if (Failed(r) || GetByteSize() == 0) return r;
  if (encoding == kEncodingPlain) return stream.Write(bytes_.GetData(), GetByteSize());
  // The held bytes stay unchanged; their complement is built in a separate block of the same size
  // and written from there.
  LargeBlock<u8> inverted = NewUnsetBlock<u8>(GetByteSize());
  if (inverted == nullptr) return kErrOutOfMemory;
  std::transform(bytes_.begin(), bytes_.end(), inverted.get(), [](u8 b) { return static_cast<u8>(~b); });
  return stream.Write(inverted.get(), GetByteSize());
}

// The visitor sees a local copy of the size, so nothing written to it resizes the block.
void CRawData::DescribeMembers(CMemberVisitor& visitor) {
  u32 byteSize = GetByteSize();
  visitor.BeginGroup(u"CRawData Member");
  visitor.OpenGroup();
  visitor.UInt(u"ByteSize", &byteSize);
  visitor.EndGroup();
  CCustomData::DescribeMembers(visitor);
}

u32 CRawData::GetMemorySize() const { return sizeof(CRawData) + GetByteSize(); }

// The 16 bytes are the version pair (two u32) plus ByteSize and the present flag. For example, 10
// bytes of data save as the base size + 26.
u32 CRawData::GetSaveSize() const { return CCustomData::GetSaveSize() + 16 + GetByteSize(); }

Result CXmlRawData::CreateInstance(CPointer<CBase>& out) const { return CreateRawDataCopy(*this, out); }

Result CXmlRawData::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CRawData::Load(stream, record, flags);
  // Files older than kFirstVersionedFile have no CXmlRawData version pair after the CRawData
  // record.
  if (Failed(r) || stream.GetFileVersion() < kFirstVersionedFile) return r;
  return stream.ReadVersionBlock(StaticClassRecord());
}

Result CXmlRawData::Save(CStream& stream, u32 flags) {
  const Result r = CRawData::Save(stream, flags);
  if (Failed(r)) return r;
  return WriteVersion(stream, StaticClassRecord());
}

// The 8 bytes are the version pair that Save always appends.
u32 CXmlRawData::GetSaveSize() const { return CRawData::GetSaveSize() + 8; }

}  // namespace KT
