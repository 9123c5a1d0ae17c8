/*
 * Implements a fill style that paints with a linked bitmap object, storing a repeat mode, a
 * transform with its animated copy, and the bitmap as an owned pointer. Each traversal (find,
 * collect, mark, clear, resolve, register for save) runs the CFillStyle part first and then
 * carries the same walk into the bitmap through owned_walk. A walk visit guard stops an object
 * reached a second time from being descended again. Persistence happens in two steps: Load reads
 * the bitmap's object id into the load record and Link later turns it into the pointer. Save
 * writes the fields in the same order Load reads them.
 */
#include "shapes/bitmap_fill_style.h"

#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

namespace {

// These are the display names for RepeatMode, indexed by the stored value. DescribeMembers passes
// all three, so a value of 1 shows as the second name.
const char16_t* const kRepeatNames[] = {u"Clamp", u"Mirror", u"Wrap"};

}  // namespace

// The bitmap link is not part of this copy; only the repeat mode and the two transforms are taken
// from `other`.
CBitmapFillStyle::CBitmapFillStyle(const CBitmapFillStyle& other)
    : CFillStyle(other), RepeatMode(other.RepeatMode), Transform(other.Transform), AnimTransform(other.AnimTransform) {}

CBitmapFillStyle::~CBitmapFillStyle() { bitmap_.Release(); }

void CBitmapFillStyle::SetBitmap(CBase* bitmap) {
  // The new bitmap is assigned without comparing it to the current one, so setting the same object
  // again still marks the style modified.
  bitmap_ = bitmap;
  SetModified();
}

// --- traversal -------------------------------------------------------------------------------

CBase* CBitmapFillStyle::Find(const char16_t* name, const ClassRecord* record, bool includeDerived,
                              bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  // If this is not the first visit in the current walk, the answer is not found, and the bitmap is
  // not searched again.
  if (!visit.First()) return nullptr;
  if (CBase* hit = CFillStyle::Find(name, record, includeDerived, onlyMarked)) return hit;
  // The fill-style part is searched first, and the bitmap is searched only when that part found
  // nothing.
  return bitmap_ ? owned_walk::Find({bitmap_.Get()}, name, record, includeDerived, onlyMarked) : nullptr;
}

void CBitmapFillStyle::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                               bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CFillStyle::Collect(out, name, record, includeDerived, onlyMarked);
  if (bitmap_) owned_walk::Collect({bitmap_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CBitmapFillStyle::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // A repeated visit answers with the mark already held, without evaluating anything again.
  if (!visit.First()) return IsMarked();
  bool marked = CFillStyle::UpdateMarked(set);
  // The bitmap's walk sits on the left of the OR, so it runs even when the fill-style part already
  // answered true. The bitmap's own marks are updated either way.
  if (bitmap_) marked = owned_walk::UpdateMarked(&bitmap_, {bitmap_.Get()}, set) || marked;
  SetMarked(marked);
  return marked;
}

void CBitmapFillStyle::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CFillStyle::ClearMarked();
  if (bitmap_) owned_walk::ClearMarked({bitmap_.Get()});
}

Result CBitmapFillStyle::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  const Result r = CFillStyle::ResolveReferences(root);
  // A base failure is answered before the bitmap is resolved, and with no bitmap the base answer
  // stands.
  if (Failed(r) || !bitmap_) return r;
  return owned_walk::ResolveReferences({bitmap_.Get()}, root);
}

Result CBitmapFillStyle::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CFillStyle::RegisterForSave(stream, flags);
  // The test is against kOk rather than for failure, so any base answer other than kOk, success
  // codes included, is returned before the bitmap is registered.
  if (r != kOk || !bitmap_) return r;
  return owned_walk::RegisterForSave({bitmap_.Get()}, stream, flags);
}

void CBitmapFillStyle::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(bitmap_.Get(), 1);
  CFillStyle::EnumReferences(visitor);
}

bool CBitmapFillStyle::HasSubObjects() const { return bitmap_ || CFillStyle::HasSubObjects(); }

// --- copies --------------------------------------------------------------------------------

Result CBitmapFillStyle::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CBitmapFillStyle::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CFillStyle::Clone(out, cloneMap, flags);
  if (r != kOk || !bitmap_) return r;
  // The new style is captured by value in the callback, which attaches the cloned bitmap to it
  // through SetBitmap; that also marks the clone modified.
  CPointer<CBitmapFillStyle> copy(static_cast<CBitmapFillStyle*>(out.Get()));
  return owned_walk::CloneInto<CBase>(bitmap_.Get(), cloneMap, flags,
                                      [copy](CBase* clone) { copy->SetBitmap(clone); });
}

Result CBitmapFillStyle::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CBitmapFillStyle* other = DynamicCast<CBitmapFillStyle>(target);
  // A target of another class is refused before its fill-style part is touched.
  if (other == nullptr) return kErrNotFound;
  const Result r = CFillStyle::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->RepeatMode = RepeatMode;
  other->Transform = Transform;
  if (other != this) {
    AssignPointerMember(displaced, bitmap_, other->bitmap_);
    bitmap_.Release();
  }
  other->AnimTransform = Transform;
  return kOk;
}

// --- persistence ---------------------------------------------------------------------------

Result CBitmapFillStyle::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CFillStyle::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  // Fields are read in the order Save writes them: repeat mode, the 4x4 transform, then the
  // bitmap's object id. The id is only taken into the load record here; Link turns it into the
  // pointer later.
  if (Succeeded(r)) r = ReadU32(stream, RepeatMode);
  if (Succeeded(r)) r = ReadFloatBlock(stream, Transform);
  if (Succeeded(r)) r = ReadObjectId(stream, record);
  if (Failed(r)) return r;
  // The animated transform starts equal to the loaded one, so the two agree until a controller
  // changes the animated copy.
  AnimTransform = Transform;
  return kOk;
}

Result CBitmapFillStyle::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CFillStyle::Link(stream, record, flags);
  // The owned bitmap is linked only after the fill-style part links successfully.
  return Failed(r) ? r : LinkOwnedPointer(stream, record, this, bitmap_);
}

Result CBitmapFillStyle::Save(CStream& stream, u32 flags) {
  Result r = CFillStyle::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, RepeatMode);
  if (Succeeded(r)) r = WriteFloatBlock(stream, Transform);
  if (Succeeded(r)) r = WriteObjectId(stream, bitmap_.Get());
  return r;
}

void CBitmapFillStyle::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CBitmapFillStyle Member");
  visitor.OpenGroup();
  visitor.Matrix4(u"Transform Matrix", &Transform);
  // RepeatMode is a u32 shown through the enum editor as an i32, using the three names above.
  visitor.Enum(u"RepeatMode", reinterpret_cast<const i32*>(&RepeatMode), kRepeatNames, 3);
  visitor.ObjectRef(u"Bitmap", bitmap_.Get());
  visitor.EndGroup();
  CFillStyle::DescribeMembers(visitor);
}

u32 CBitmapFillStyle::GetMemorySize() const { return CFillStyle::GetMemorySize() + 136; }

// Version pair 8, RepeatMode 4, Transform 64, Bitmap id 8.
u32 CBitmapFillStyle::GetSaveSize() const { return CFillStyle::GetSaveSize() + 84; }

}  // namespace KT
