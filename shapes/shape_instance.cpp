/*
 * Implements a spatial instance that refers to a shape by ShapeID and carries Depth and ClipDepth.
 * It reports itself as its only spatial and has no bound of its own: GetBound answers kDone and
 * UpdateWorldBound does nothing. The time-based and the data-based depth queries share the one
 * cachedDepth_. Save and Load handle the three u32 fields after the CSpatial part and a version
 * pair.
 */
#include "shapes/shape_instance.h"

#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

Result CShapeInstance::CollectSpatials(std::vector<CSpatial*>& spatials) {
  // Adds only itself and nothing beneath it.
  spatials.push_back(this);
  return kOk;
}

Result CShapeInstance::GetUpdateDepth(i32 time, i32& depth) {
  // Both depth queries settle through cachedDepth_; they differ only in the parent call the lambda
  // makes, RaiseUpdateDepth with the time here and RaiseDataUpdateDepth with the context below.
  return SettleCachedDepth(*this, cachedDepth_, depth,
                           [time](CSpatial& parent, i32& cached) { return parent.RaiseUpdateDepth(time, cached); });
}

Result CShapeInstance::GetDataUpdateDepth(void* context, i32& depth) {
  return SettleCachedDepth(*this, cachedDepth_, depth, [context](CSpatial& parent, i32& cached) {
    return parent.RaiseDataUpdateDepth(context, cached);
  });
}

Result CShapeInstance::UpdateWorldBound() { return kOk; }

// Answers kDone and leaves the given bound untouched.
Result CShapeInstance::GetBound(CBound&) { return kDone; }

Result CShapeInstance::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CShapeInstance::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  // A target that is not a shape instance fails with kErrNotFound before anything is written.
  CShapeInstance* other = DynamicCast<CShapeInstance>(target);
  if (other == nullptr) return kErrNotFound;
  const Result r = CSpatial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->ShapeID = ShapeID;
  other->Depth = Depth;
  other->ClipDepth = ClipDepth;
  return kOk;
}

Result CShapeInstance::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  // Reads ShapeID, Depth and ClipDepth in the order Save writes them, stopping at the first
  // failure.
  for (u32* value : {&ShapeID, &Depth, &ClipDepth}) {
    if (Succeeded(r)) r = ReadU32(stream, *value);
  }
  return r;
}

Result CShapeInstance::Save(CStream& stream, u32 flags) {
  Result r = CSpatial::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  for (const u32 value : {ShapeID, Depth, ClipDepth}) {
    if (Succeeded(r)) r = WriteU32(stream, value);
  }
  return r;
}

void CShapeInstance::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CShapeInstance Member");
  visitor.OpenGroup();
  visitor.Int(u"ShapeID", reinterpret_cast<const i32*>(&ShapeID));
  visitor.Int(u"Depth", reinterpret_cast<const i32*>(&Depth));
  visitor.Int(u"ClipDepth", reinterpret_cast<const i32*>(&ClipDepth));
  visitor.EndGroup();
  CSpatial::DescribeMembers(visitor);
}

Result CShapeInstance::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  // Calls the CDorun version by qualified name, so only that base's collection runs.
  CDorun::CollectAnimated(animated);
  return kOk;
}

void CShapeInstance::ClearMarked() { CDorun::ClearMarked(); }

Result CShapeInstance::Update(i32 time) { return UpdateOk(time); }

u32 CShapeInstance::GetMemorySize() const { return CSpatial::GetMemorySize() + 16; }

// Version pair 8, three u32 12.
u32 CShapeInstance::GetSaveSize() const { return CSpatial::GetSaveSize() + 20; }

}  // namespace KT
