/*
 * Holds the vertex streams of one level: positions (XYZ), a material id per position, normals,
 * colors, and three vertex maps whose entries index those streams to form the unified vertices,
 * plus a bounding box of the positions. Load reads the base record, the version pair, then
 * LoadVertexBlock, which rebuilds the box and rejects maps pointing past their stream. Save writes
 * the same layout in the same order, and GetSaveSize must add up exactly what Save writes. CopyTo
 * and CreateInstance duplicate every stream, then check or carry over the box.
 */
#include "scene/geometry_data.h"

#include <cstring>
#include <new>
#include <utility>

#include "objectmodel/class_factory.h"

namespace KT {

namespace {

// True when every entry of `map` is below `limit`.
bool AllBelow(const CBuffer<u32>& map, u32 limit) {
  // An empty map has no entries and so passes, which lets CheckIndices accept streams that have no
  // map.
  for (u32 value : map) {
    if (value >= limit) return false;
  }
  return true;
}

}  // namespace

// Copies every stream and the box; a copy whose allocation fails cannot say so here, which is why
// CreateInstance compares the counts afterwards.
CGeometryData::CGeometryData(const CGeometryData& other)
    : CDorun(other),
      xyz_(other.xyz_),
      normal_(other.normal_),
      color_(other.color_),
      xyzMtlId_(other.xyzMtlId_),
      vertexXyzMap_(other.vertexXyzMap_),
      vertexNormalMap_(other.vertexNormalMap_),
      vertexColorMap_(other.vertexColorMap_),
      boundingBox_(other.boundingBox_) {}

// On a failed allocation `out` is left as it was and kErrOutOfMemory is returned.
Result CGeometryData::Create(CPointer<CGeometryData>& out) {
  CGeometryData* data = new (std::nothrow) CGeometryData();
  if (data == nullptr) return kErrOutOfMemory;
  out = data;
  return kOk;
}

// Answers the count of the first map that is not empty, in the order XYZ, normal, color, since the
// record keeps a single count for all three. For example, an empty XYZ map and a normal map of 12
// give 12; three empty maps give 0.
u32 CGeometryData::GetVertexMapCount() const {
  for (const CBuffer<u32>* map : {&vertexXyzMap_, &vertexNormalMap_, &vertexColorMap_}) {
    if (!map->IsEmpty()) return map->GetCount();
  }
  return 0;
}

// The object is marked modified only when the allocation succeeds; this holds for all four
// allocators.
Result CGeometryData::AllocateXYZ(u32 count) {
  const Result r = xyz_.Create(count);
  if (Succeeded(r)) SetModified();
  return r;
}

Result CGeometryData::AllocateNormal(u32 count) {
  const Result r = normal_.Create(count);
  if (Succeeded(r)) SetModified();
  return r;
}

Result CGeometryData::AllocateColor(u32 count) {
  const Result r = color_.Create(count);
  if (Succeeded(r)) SetModified();
  return r;
}

// Sized from the current XYZ count, so the positions must be allocated first.
Result CGeometryData::AllocateXYZMtlID() {
  const Result r = xyzMtlId_.Create(xyz_.GetCount());
  if (Succeeded(r)) SetModified();
  return r;
}

// All three maps are freed and the object marked modified before anything is created, so a failure
// leaves the failing map and every map after it empty. Only a stream that already holds data gets
// a map, so the streams must be allocated before this call.
Result CGeometryData::AllocateVertexMaps(u32 count) {
  vertexXyzMap_.Free();
  vertexNormalMap_.Free();
  vertexColorMap_.Free();
  SetModified();
  Result r = kOk;
  if (!xyz_.IsEmpty()) r = vertexXyzMap_.Create(count);
  if (Succeeded(r) && !normal_.IsEmpty()) r = vertexNormalMap_.Create(count);
  if (Succeeded(r) && !color_.IsEmpty()) r = vertexColorMap_.Create(count);
  return r;
}

// Covers every position; an empty XYZ stream passes a count of 0.
void CGeometryData::UpdateBoundingBox() {
  boundingBox_.FromPoints(static_cast<i32>(xyz_.GetCount()), xyz_.GetData());
}

// Copying stops at the first failure, but the box is rebuilt from the positions and the object is
// marked modified whatever the result.
Result CGeometryData::CopyVertexStreams(const CGeometryData& source) {
  Result r = xyz_.CopyFrom(source.xyz_);
  if (Succeeded(r)) r = xyzMtlId_.CopyFrom(source.xyzMtlId_);
  if (Succeeded(r)) r = normal_.CopyFrom(source.normal_);
  if (Succeeded(r)) r = color_.CopyFrom(source.color_);
  if (Succeeded(r)) r = vertexXyzMap_.CopyFrom(source.vertexXyzMap_);
  if (Succeeded(r)) r = vertexNormalMap_.CopyFrom(source.vertexNormalMap_);
  if (Succeeded(r)) r = vertexColorMap_.CopyFrom(source.vertexColorMap_);
  UpdateBoundingBox();
  SetModified();
  return r;
}

u64 CGeometryData::GetVertexStreamBytes() const {
  // Widened to 64 bits so that the sum of seven byte sizes cannot wrap.
  return u64{xyz_.GetByteSize()} + xyzMtlId_.GetByteSize() + normal_.GetByteSize() + color_.GetByteSize() +
         vertexXyzMap_.GetByteSize() + vertexNormalMap_.GetByteSize() + vertexColorMap_.GetByteSize();
}

// Fails with kErrNotFound when any map holds an index not below the count of its stream.
Result CGeometryData::CheckIndices() const {
  if (!AllBelow(vertexXyzMap_, xyz_.GetCount()) || !AllBelow(vertexNormalMap_, normal_.GetCount()) ||
      !AllBelow(vertexColorMap_, color_.GetCount())) {
    return kErrNotFound;
  }
  return kOk;
}

Result CGeometryData::LoadVertexBlock(CStream& stream) {
  u32 n = 0;
  Result r = ReadU32(stream, n);
  if (Failed(r)) return r;
  // The position count is checked against the bytes left before anything is allocated.
  if (n > 0) {
    r = stream.CheckAvailable(n, sizeof(Vec3));
    if (Succeeded(r)) r = ReadBufferElements(stream, xyz_, n);
    if (Failed(r)) return r;
  }
  // XYZMtlID has no count of its own: it follows the positions.
  r = ReadPresentBuffer(stream, xyzMtlId_, n);
  u32 count = 0;
  if (Succeeded(r)) r = ReadU32(stream, count);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, normal_, count);
  if (Succeeded(r)) r = ReadU32(stream, count);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, color_, count);
  // One count for all three maps.
  if (Succeeded(r)) r = ReadU32(stream, count);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, vertexXyzMap_, count);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, vertexNormalMap_, count);
  if (Succeeded(r)) r = ReadPresentBuffer(stream, vertexColorMap_, count);
  if (Failed(r)) return r;
  UpdateBoundingBox();
  // A map entry past its stream would send every reader of the unified
  // vertices out of bounds.
  return CheckIndices();
}

// Colors are compared by count only, as is the color map. Positions, normals and the XYZ and
// normal maps must match byte for byte.
bool CGeometryData::IsEqual(const CGeometryData* other) const {
  if (other == nullptr) return false;
  if (color_.GetCount() != other->color_.GetCount() ||
      vertexColorMap_.GetCount() != other->vertexColorMap_.GetCount()) {
    return false;
  }
  return xyz_.SameBytes(other->xyz_) && normal_.SameBytes(other->normal_) &&
         vertexXyzMap_.SameBytes(other->vertexXyzMap_) && vertexNormalMap_.SameBytes(other->vertexNormalMap_);
}

Result CGeometryData::CreateInstance(CPointer<CBase>& out) const {
  CPointer<CBase> copy;
  // The copy is made by the copy constructor, whose buffer copies come back shorter when their
  // allocation fails.
  const Result r = CreateCopy(*this, copy);
  if (Failed(r)) return r;
  const CGeometryData& made = static_cast<const CGeometryData&>(*copy);
  // The buffer copies cannot report a failed allocation themselves.
  for (auto [a, b] : {std::pair{&made.xyz_, &xyz_}, std::pair{&made.normal_, &normal_},
                      std::pair{&made.color_, &color_}}) {
    if (a->GetCount() != b->GetCount()) return kErrOutOfMemory;
  }
  for (auto [a, b] : {std::pair{&made.xyzMtlId_, &xyzMtlId_}, std::pair{&made.vertexXyzMap_, &vertexXyzMap_},
                      std::pair{&made.vertexNormalMap_, &vertexNormalMap_},
                      std::pair{&made.vertexColorMap_, &vertexColorMap_}}) {
    if (a->GetCount() != b->GetCount()) return kErrOutOfMemory;
  }
  out = copy;
  return kOk;
}

Result CGeometryData::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CDorun::Clone(out, cloneMap, flags);
  // Any success other than kDone is reported as kOk.
  return r == kDone || Failed(r) ? r : kOk;
}

Result CGeometryData::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CGeometryData* other = DynamicCast<CGeometryData>(target);
  // A target that is not vertex data gets kErrNotFound before anything is copied.
  if (other == nullptr) return kErrNotFound;
  Result r = CDorun::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  r = other->CopyVertexStreams(*this);
  // The source's stored box replaces the one CopyVertexStreams rebuilt. It is set even when a
  // stream copy failed.
  other->boundingBox_ = boundingBox_;
  return r;
}

Result CGeometryData::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Succeeded(r)) r = LoadVertexBlock(stream);
  return r;
}

Result CGeometryData::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CDorun::Link(stream, record, flags);
  // Failures of the base link pass through; every success becomes kOk.
  return Failed(r) ? r : kOk;
}

Result CGeometryData::Save(CStream& stream, u32 flags) {
  // The map count is taken once and written once, and the three maps are then written against it,
  // matching the single count LoadVertexBlock reads.
  const u32 n = xyz_.GetCount();
  const u32 k = GetVertexMapCount();
  Result r = CDorun::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, n);
  if (Succeeded(r) && n > 0) r = WriteElements(stream, xyz_.GetData(), n);
  if (Succeeded(r)) r = WritePresentBuffer(stream, xyzMtlId_, n);
  if (Succeeded(r)) r = WriteU32(stream, normal_.GetCount());
  if (Succeeded(r)) r = WritePresentBuffer(stream, normal_, normal_.GetCount());
  if (Succeeded(r)) r = WriteU32(stream, color_.GetCount());
  if (Succeeded(r)) r = WritePresentBuffer(stream, color_, color_.GetCount());
  if (Succeeded(r)) r = WriteU32(stream, k);
  if (Succeeded(r)) r = WritePresentBuffer(stream, vertexXyzMap_, k);
  if (Succeeded(r)) r = WritePresentBuffer(stream, vertexNormalMap_, k);
  if (Succeeded(r)) r = WritePresentBuffer(stream, vertexColorMap_, k);
  return r;
}

// Groups this class's arrays before the base members; XYZMtlID is listed last here, although it is
// stored right after the positions.
void CGeometryData::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CGeometry Data");
  visitor.OpenGroup();
  visitor.VectorArray(u"XYZ", xyz_.GetData(), xyz_.GetCount());
  visitor.VectorArray(u"Normal", normal_.GetData(), normal_.GetCount());
  visitor.VectorArray(u"Color", color_.GetData(), color_.GetCount());
  visitor.UIntArray(u"VertexXYZMap", vertexXyzMap_.GetData(), vertexXyzMap_.GetCount());
  visitor.UIntArray(u"VertexNormalMap", vertexNormalMap_.GetData(), vertexNormalMap_.GetCount());
  visitor.UIntArray(u"VertexColorMap", vertexColorMap_.GetData(), vertexColorMap_.GetCount());
  visitor.UIntArray(u"XYZMtlID", xyzMtlId_.GetData(), xyzMtlId_.GetCount());
  visitor.EndGroup();
  CDorun::DescribeMembers(visitor);
}

// Adds the byte size of all seven buffers to the base size and a fixed amount.
u32 CGeometryData::GetMemorySize() const {
  return CDorun::GetMemorySize() + 152 + xyz_.GetByteSize() + normal_.GetByteSize() + color_.GetByteSize() +
         xyzMtlId_.GetByteSize() + vertexXyzMap_.GetByteSize() + vertexNormalMap_.GetByteSize() +
         vertexColorMap_.GetByteSize();
}

u32 CGeometryData::GetSaveSize() const {
  const u32 n = xyz_.GetCount();
  const u32 k = GetVertexMapCount();
  // Version pair 8, the XYZ count 4, then each presence-word buffer
  // (preceded by its count where the record has one).
  return CDorun::GetSaveSize() + 12 + xyz_.GetByteSize() + PresentBufferSaveSize(xyzMtlId_, n) + 4 +
         PresentBufferSaveSize(normal_, normal_.GetCount()) + 4 + PresentBufferSaveSize(color_, color_.GetCount()) +
         4 + PresentBufferSaveSize(vertexXyzMap_, k) + PresentBufferSaveSize(vertexNormalMap_, k) +
         PresentBufferSaveSize(vertexColorMap_, k);
}

}  // namespace KT
