/*
 * Places a 2D image layer in a scene. Its fields say where and how the image sits in projection or
 * screen coordinates, and it owns one content object that the tree walks, Clone, CopyTo and the
 * stream all carry along. Each Update derives the projected position and size from the world
 * matrix, so the layer lists itself for every data pass. Load reads both the versioned record and
 * files written before the class had a version pair, and skips a list that older records still
 * carry. CopyFields is where the plain fields are copied, shared by the copy constructor and
 * CopyTo.
 */
#include "render/effects/image_layer.h"

#include <limits>

#include "objectmodel/class_factory.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/member_visitor.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "render/materials/material_base.h"
#include "scene/light.h"

namespace KT {

const char16_t* const CImageLayer::kCoordinateNames[2] = {u"CT_Project", u"CT_Screen"};
const char16_t* const CImageLayer::kPivotNames[5] = {u"PT_Center", u"PT_LeftButtom", u"PT_RightButtom",
                                                     u"PT_LeftTop", u"PT_RightTop"};

// The content is not copied here; Clone fills it with a clone of its own.
CImageLayer::CImageLayer(const CImageLayer& other) : CSpatial(other) { other.CopyFields(*this); }

CImageLayer::~CImageLayer() { content_.Release(); }

// Every plain field but not the content pointer, which needs the ownership handling of Clone and
// CopyTo.
void CImageLayer::CopyFields(CImageLayer& target) const {
  target.ZValue = ZValue;
  target.ProjPos = ProjPos;
  target.ProjWidth = ProjWidth;
  target.ProjHeight = ProjHeight;
  target.ScreenPos = ScreenPos;
  target.ScreenWidth = ScreenWidth;
  target.ScreenHeight = ScreenHeight;
  target.Row = Row;
  target.Column = Column;
  target.PosType = PosType;
  target.WidthType = WidthType;
  target.HeightType = HeightType;
  target.Tiled = Tiled;
  target.BlurByDOF = BlurByDOF;
  target.IsFitScreen = IsFitScreen;
  target.PivotType = PivotType;
}

// Refuses, with kErrInvalidArg and nothing changed, content for which WouldHoldItself reports it
// would hold this layer; otherwise stores it and marks the layer modified.
Result CImageLayer::SetContent(CDorun* content) {
  if (WouldHoldItself(content, this)) return kErrInvalidArg;
  content_ = content;
  SetModified();
  return kOk;
}

Result CImageLayer::CollectSpatials(std::vector<CSpatial*>& spatials) {
  // Only the layer itself is added; its content is not searched for spatials.
  spatials.push_back(this);
  return kOk;
}

Result CImageLayer::UpdateWorldBound() { return PlaceBoundAtOrigin(*this); }

Result CImageLayer::Update(i32 time) {
  const Result r = CDorun::Update(time);
  // A base failure returns before any projected field changes.
  if (Failed(r)) return r;
  const CMatrix4& w = GetWorldMatrix();
  // Row vectors: the origin lands on the translation row, the axes on the
  // first two rows of the 3 x 3 part.
  ProjPos = CVector2(w.m[3][0], w.m[3][1]);
  // Each size is twice the length of an axis row; e.g. a first row (3, 4, 0) and translation row
  // (10, 20, 5) give ProjWidth 10 and ProjPos (10, 20), and the z translation is not used.
  ProjWidth = 2.0f * CVector3<float>(w.m[0][0], w.m[0][1], w.m[0][2]).Length();
  ProjHeight = 2.0f * CVector3<float>(w.m[1][0], w.m[1][1], w.m[1][2]).Length();
  return kOk;
}

CBase* CImageLayer::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  // A visit that is not the first ends the search with null; the base is searched before the
  // content, so a base hit wins.
  if (!visit.First()) return nullptr;
  if (CBase* hit = CSpatial::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find({content_.Get()}, name, record, includeDerived, onlyMarked);
}

void CImageLayer::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                          bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CSpatial::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect({content_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CImageLayer::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // A repeated visit answers with the mark already set; below, the content walk runs even when the
  // base already marked the layer.
  if (!visit.First()) return IsMarked();
  const bool own = CSpatial::UpdateMarked(set);
  const bool marked = owned_walk::UpdateMarked(this, {content_.Get()}, set) || own;
  SetMarked(marked);
  return marked;
}

void CImageLayer::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CSpatial::ClearMarked();
  owned_walk::ClearMarked({content_.Get()});
}

Result CImageLayer::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  // The visit guard comes before the root check, so a repeat visit answers kOk even with a null
  // root.
  if (!visit.First()) return kOk;
  if (root == nullptr) return kErrInvalidArg;
  // The content is resolved before the base, and a content failure skips the base.
  const Result r = owned_walk::ResolveReferences({content_.Get()}, root);
  return Failed(r) ? r : CSpatial::ResolveReferences(root);
}

Result CImageLayer::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CollectSpatialAnimated(animated);
  if (Failed(r)) return r;
  // The projection is recomputed every frame, so the layer always takes
  // part in the data pass.
  ListAnimatedOnce(animated, this);
  return owned_walk::CollectAnimatedIn(animated, content_);
}

Result CImageLayer::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CImageLayer::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CSpatial::Clone(out, cloneMap, flags);
  // Any answer other than kOk, kDone included, returns without cloning the content.
  if (r != kOk) return r;
  // A nested step: layers show layers as deep as a file allows.
  const CPointer<CImageLayer> copy(static_cast<CImageLayer*>(out.Get()));
  return owned_walk::CloneIntoSlot(content_.Get(), cloneMap, flags, copy, &copy->content_);
}

Result CImageLayer::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CImageLayer* other = DynamicCast<CImageLayer>(target);
  if (other == nullptr) return kErrNotFound;
  // The self-hold check runs before the base copy, so a refused target is left as it was.
  if (WouldAnyHoldItself({content_.Get()}, other)) return kErrInvalidArg;
  const Result r = CSpatial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CopyFields(*other);
  return AssignPointerMember(displaced, content_, other->content_);
}

Result CImageLayer::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Load(stream, record, flags);
  if (Failed(r)) return r;
  const i32 fileVersion = stream.GetFileVersion();
  // Files older than kFileVersionClassBlock have no version pair for this class.
  const bool hasBlock = fileVersion >= kFileVersionClassBlock;
  u32 v = 0;
  if (hasBlock) {
    r = stream.ReadVersionBlock(StaticClassRecord());
    if (Failed(r)) return r;
    const i32 stored = stream.GetStoredVersion(StaticClassRecord());
    v = stored < 0 ? 0u : static_cast<u32>(stored);
  } else {
    // Files without the pair were written before the class had one: the
    // file version stands in for it.
    v = fileVersion < 0 ? 0u : static_cast<u32>(fileVersion);
    stream.SetStoredVersion(StaticClassRecord(), static_cast<i32>(v));
  }
  r = ReadU32(stream, ZValue);
  if (Succeeded(r)) r = ReadFloatBlock(stream, ProjPos);
  if (Succeeded(r)) r = ReadU32(stream, ProjWidth);
  if (Succeeded(r)) r = ReadU32(stream, ProjHeight);
  if (Succeeded(r)) r = ReadFloatBlock(stream, ScreenPos);
  if (Succeeded(r)) r = ReadU32(stream, ScreenWidth);
  if (Succeeded(r)) r = ReadU32(stream, ScreenHeight);
  if (Succeeded(r)) r = ReadU32(stream, Row);
  if (Succeeded(r)) r = ReadU32(stream, Column);
  if (Succeeded(r)) r = ReadU32(stream, PosType);
  if (Succeeded(r)) r = ReadU32(stream, WidthType);
  if (Succeeded(r)) r = ReadU32(stream, HeightType);
  if (Succeeded(r)) r = ReadBool(stream, Tiled);
  if (Succeeded(r)) r = ReadBool(stream, BlurByDOF);
  // IsFitScreen is read only from files with the pair; older ones leave the member as it was.
  if (Succeeded(r) && hasBlock) r = ReadBool(stream, IsFitScreen);
  if (Succeeded(r)) r = ReadU32(stream, PivotType);
  // The content id, in the wide form from kVersionWideId on; Link takes it back.
  if (Succeeded(r)) r = v >= kVersionWideId ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
  // From kVersionNoDiscardedList on, the record ends with the content id.
  if (Failed(r) || v >= kVersionNoDiscardedList) return r;
  // A list the class no longer keeps: its entries are skipped.
  u32 count = 0;
  r = ReadU32(stream, count);
  if (Failed(r)) return r;
  // E.g. 3 entries at 8 bytes each are skipped as 24 bytes.
  const u32 entry = v >= kVersionWideDiscarded ? 8u : 4u;
  r = stream.CheckAvailable(count, entry);
  if (Failed(r) || count == 0) return r;
  // The product is taken in 64 bits and refused with kErrStream above the largest i32, since Skip
  // takes an i32; e.g. 0x20000000 entries of 8 bytes would come to 4 GiB.
  const u64 bytes = static_cast<u64>(count) * entry;
  if (bytes > static_cast<u64>(std::numeric_limits<i32>::max())) return kErrStream;
  return stream.Skip(static_cast<i32>(bytes));
}

Result CImageLayer::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CSpatial::Link(stream, record, flags);
  // The content's id is taken after the base's, matching its place at the end of Load's reads.
  return Failed(r) ? r : LinkOwnedPointer(stream, record, this, content_, ForeignObject::kLeaveEmpty);
}

Result CImageLayer::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CSpatial::RegisterForSave(stream, flags);
  // As in Clone, any answer other than kOk returns before the content registers.
  if (r != kOk) return r;
  return owned_walk::RegisterForSave({content_.Get()}, stream, flags);
}

Result CImageLayer::Save(CStream& stream, u32 flags) {
  Result r = CSpatial::Save(stream, flags);
  // Fields go out in Load's order; IsFitScreen is always written.
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteFloat(stream, ZValue);
  if (Succeeded(r)) r = WriteFloatBlock(stream, ProjPos);
  if (Succeeded(r)) r = WriteFloat(stream, ProjWidth);
  if (Succeeded(r)) r = WriteFloat(stream, ProjHeight);
  if (Succeeded(r)) r = WriteFloatBlock(stream, ScreenPos);
  if (Succeeded(r)) r = WriteU32(stream, ScreenWidth);
  if (Succeeded(r)) r = WriteU32(stream, ScreenHeight);
  if (Succeeded(r)) r = WriteU32(stream, Row);
  if (Succeeded(r)) r = WriteU32(stream, Column);
  if (Succeeded(r)) r = WriteU32(stream, PosType);
  if (Succeeded(r)) r = WriteU32(stream, WidthType);
  if (Succeeded(r)) r = WriteU32(stream, HeightType);
  if (Succeeded(r)) r = WriteBool(stream, Tiled);
  if (Succeeded(r)) r = WriteBool(stream, BlurByDOF);
  if (Succeeded(r)) r = WriteBool(stream, IsFitScreen);
  if (Succeeded(r)) r = WriteU32(stream, PivotType);
  if (Succeeded(r)) r = WriteObjectId(stream, content_.Get());
  return r;
}

void CImageLayer::DescribeMembers(CMemberVisitor& visitor) {
  // The u32 enum fields are shown through i32 views; the three position and size types use the two
  // coordinate names, PivotType the five pivot names.
  const auto asEnum = [](u32& value) { return reinterpret_cast<const i32*>(&value); };
  visitor.BeginGroup(u"CImageLayer Member");
  visitor.OpenGroup();
  visitor.Float(u"ZValue", &ZValue);
  visitor.Point2(u"ProjPos", &ProjPos);
  visitor.Float(u"ProjWidth", &ProjWidth);
  visitor.Float(u"ProjHeight", &ProjHeight);
  visitor.Point2(u"ScreenPos", &ScreenPos);
  visitor.UInt(u"ScreenWidth", &ScreenWidth);
  visitor.UInt(u"ScreenHeight", &ScreenHeight);
  visitor.UInt(u"Row", &Row);
  visitor.UInt(u"Column", &Column);
  visitor.Enum(u"PosType", asEnum(PosType), kCoordinateNames, 2);
  visitor.Enum(u"WidthType", asEnum(WidthType), kCoordinateNames, 2);
  visitor.Enum(u"HeightType", asEnum(HeightType), kCoordinateNames, 2);
  visitor.Bool(u"Tiled", &Tiled);
  visitor.Bool(u"BlurByDOF", &BlurByDOF);
  visitor.Bool(u"IsFitScreen", &IsFitScreen);
  visitor.Enum(u"PivotType", asEnum(PivotType), kPivotNames, 5);
  visitor.EndGroup();
  CSpatial::DescribeMembers(visitor);
}

void CImageLayer::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(content_.Get(), 1);
  CSpatial::EnumReferences(visitor);
}

u32 CImageLayer::GetSaveSize() const { return CSpatial::GetSaveSize() + 79; }

bool CImageLayer::HasSubObjects() const { return content_ || CSpatial::HasSubObjects(); }

}  // namespace KT
