/*
 * Implements a line style: stroke width, colour, opacity, caps, join, attribute bits and miter
 * limit, plus one fill style held in fillStyle_. Each traversal (find, collect, mark, clear,
 * resolve) holds a CWalkVisit and does nothing when visit.First() is false. Otherwise it runs the
 * CDorun part and then descends into the fill style when one is set. The Anim* fields are a
 * working copy that RefreshAnimated resets from the stored values after a colour change, a copy or
 * a load. Save writes the CDorun part, a version pair, the fill style's object id and the own
 * fields in a fixed order; Load reads that order back, and Link then resolves the stored id into
 * fillStyle_.
 */
#include "shapes/line_style.h"

#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "shapes/color_adjust.h"
#include "shapes/fill_style.h"

namespace KT {

namespace {

// Display names for cap and join values 0 to 2 and for the four attribute bits, indexed by value
// or bit number in DescribeMembers.
const char16_t* const kCapNames[] = {u"CS_ROUND", u"CS_NONE", u"CS_SQUARE"};
const char16_t* const kJoinNames[] = {u"JS_ROUND", u"JS_BEVEL", u"JS_MITER"};
const char16_t* const kAttributeNames[] = {u"ATT_HasFill     ", u"ATT_NoHScale    ", u"ATT_NoVScale    ",
                                           u"ATT_PixelHinting"};

// Version pair 8, FillStyle id 8, Width 4, Color 16, Opacity 4, caps and
// join 12, Attributes 1, MiterLimitFactor 4.
constexpr u32 kOwnSaveSize = 57;

}  // namespace

// Copies the stored fields and their animated copies; fillStyle_ is not among them, and Clone
// attaches a cloned fill style through the clone map instead.
CLineStyle::CLineStyle(const CLineStyle& other)
    : CDorun(other),
      Width(other.Width),
      Color(other.Color),
      Opacity(other.Opacity),
      StartCap(other.StartCap),
      EndCap(other.EndCap),
      JoinStyle(other.JoinStyle),
      Attributes(other.Attributes),
      MiterLimitFactor(other.MiterLimitFactor),
      AnimWidth(other.AnimWidth),
      AnimColor(other.AnimColor),
      AnimOpacity(other.AnimOpacity) {}

CLineStyle::~CLineStyle() { fillStyle_.Release(); }

// Passing null leaves no fill style, and every traversal below then skips that step.
void CLineStyle::SetFillStyle(CFillStyle* style) {
  fillStyle_ = style;
  SetModified();
}

// Changes the stored Color in place; RefreshAnimated then copies it to AnimColor, and also resets
// AnimWidth and AnimOpacity, so the working copy matches at once.
void CLineStyle::AdjustColor(f32 hue, f32 saturation, f32 brightness, f32 contrast, bool invert) {
  KT::AdjustColor(Color, hue, saturation, brightness, contrast, invert);
  RefreshAnimated();
  SetModified();
}

void CLineStyle::RefreshAnimated() {
  AnimColor = Color;
  AnimWidth = Width;
  AnimOpacity = Opacity;
}

// --- traversal -------------------------------------------------------------------------------

CBase* CLineStyle::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  // A hit in the CDorun part wins; the fill style is searched only when the base finds nothing.
  if (CBase* hit = CDorun::Find(name, record, includeDerived, onlyMarked)) return hit;
  return fillStyle_ ? owned_walk::Find({fillStyle_.Get()}, name, record, includeDerived, onlyMarked) : nullptr;
}

void CLineStyle::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                         bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CDorun::Collect(out, name, record, includeDerived, onlyMarked);
  if (fillStyle_) owned_walk::Collect({fillStyle_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CLineStyle::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // When this is not the first visit, the current mark is returned without being recomputed.
  if (!visit.First()) return IsMarked();
  bool marked = CDorun::UpdateMarked(set);
  // The fill style's walk is the left operand of the OR, so it runs even when the base already
  // matched; the style counts as marked if either part did.
  if (fillStyle_) marked = owned_walk::UpdateMarked(&fillStyle_, {fillStyle_.Get()}, set) || marked;
  SetMarked(marked);
  return marked;
}

void CLineStyle::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CDorun::ClearMarked();
  if (fillStyle_) owned_walk::ClearMarked({fillStyle_.Get()});
}

Result CLineStyle::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  const Result r = CDorun::ResolveReferences(root);
  // A failed base result is returned unchanged; with no fill style the base result is the answer.
  if (Failed(r) || !fillStyle_) return r;
  return owned_walk::ResolveReferences({fillStyle_.Get()}, root);
}

Result CLineStyle::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CDorun::RegisterForSave(stream, flags);
  // Only an exact kOk from the base goes on to the fill style; any other code, including other
  // success codes, is returned as is.
  if (r != kOk || !fillStyle_) return r;
  return owned_walk::RegisterForSave({fillStyle_.Get()}, stream, flags);
}

void CLineStyle::EnumReferences(CReferenceVisitor& visitor) {
  // The fill style is reported before the base references and may be null when none is set.
  visitor.Visit(fillStyle_.Get(), 1);
  CDorun::EnumReferences(visitor);
}

bool CLineStyle::HasSubObjects() const { return fillStyle_ || CDorun::HasSubObjects(); }

// --- copies --------------------------------------------------------------------------------

Result CLineStyle::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CLineStyle::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CDorun::Clone(out, cloneMap, flags);
  if (Failed(r)) return r;
  // An earlier clone through the same map has its fill style already.
  if (r == kDone || !fillStyle_) return kOk;
  // The lambda holds its own CPointer to the new copy so it can attach the cloned fill style
  // through SetFillStyle.
  CPointer<CLineStyle> copy(static_cast<CLineStyle*>(out.Get()));
  return owned_walk::CloneInto<CFillStyle>(fillStyle_.Get(), cloneMap, flags,
                                           [copy](CFillStyle* clone) { copy->SetFillStyle(clone); });
}

Result CLineStyle::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CLineStyle* other = DynamicCast<CLineStyle>(target);
  // A target that is not a line style fails before anything is written.
  if (other == nullptr) return kErrNotFound;
  const Result r = CDorun::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  // Only stored fields are copied; the target's Anim* values are rebuilt from them by
  // RefreshAnimated at the end.
  other->Width = Width;
  other->Opacity = Opacity;
  other->Color = Color;
  other->StartCap = StartCap;
  other->EndCap = EndCap;
  other->JoinStyle = JoinStyle;
  other->Attributes = Attributes;
  other->MiterLimitFactor = MiterLimitFactor;
  // Copying onto itself skips the move, because releasing fillStyle_ there would drop the style it
  // is meant to keep.
  if (other != this) {
    // The fill style moves: the target takes it, this style lets go.
    AssignPointerMember(displaced, fillStyle_, other->fillStyle_);
    fillStyle_.Release();
  }
  other->RefreshAnimated();
  return kOk;
}

// --- persistence ---------------------------------------------------------------------------

Result CLineStyle::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  // Each step runs only while all earlier ones succeeded, so the first failure is the one
  // returned; the fields come in the order Save writes them.
  Result r = CDorun::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Succeeded(r)) r = ReadObjectId(stream, record);
  if (Succeeded(r)) r = ReadU32(stream, Width);
  if (Succeeded(r)) r = ReadFloatBlock(stream, Color);
  if (Succeeded(r)) r = ReadU32(stream, Opacity);
  // Cap and join values are read into StartCap, EndCap and JoinStyle in that order.
  for (u32* value : {&StartCap, &EndCap, &JoinStyle}) {
    if (Succeeded(r)) r = ReadU32(stream, *value);
  }
  // Attributes takes one byte in the stream, matching the one-byte write in Save.
  if (Succeeded(r)) r = stream.Read(&Attributes, 1, 1);
  if (Succeeded(r)) r = ReadU32(stream, MiterLimitFactor);
  // A record stored with kVersionTrailingWords carries four more u32 words after the miter limit;
  // they are read into a local array and discarded.
  if (Succeeded(r) && stream.GetStoredVersion(StaticClassRecord()) == static_cast<i32>(kVersionTrailingWords)) {
    u32 dropped[4];
    r = stream.Read(dropped, sizeof(dropped), sizeof(dropped));
  }
  if (Failed(r)) return r;
  // The animated copy is refreshed only after a fully successful load, so a failed load leaves the
  // Anim* values untouched.
  RefreshAnimated();
  return kOk;
}

Result CLineStyle::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CDorun::Link(stream, record, flags);
  return Failed(r) ? r : LinkOwnedPointer(stream, record, this, fillStyle_);
}

Result CLineStyle::Save(CStream& stream, u32 flags) {
  Result r = CDorun::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  // Writes the fill style's id; Get() is null when no fill style is set.
  if (Succeeded(r)) r = WriteObjectId(stream, fillStyle_.Get());
  if (Succeeded(r)) r = WriteFloat(stream, Width);
  if (Succeeded(r)) r = WriteFloatBlock(stream, Color);
  if (Succeeded(r)) r = WriteFloat(stream, Opacity);
  for (const u32 value : {StartCap, EndCap, JoinStyle}) {
    if (Succeeded(r)) r = WriteU32(stream, value);
  }
  if (Succeeded(r)) r = stream.Write(&Attributes, 1);
  if (Succeeded(r)) r = WriteFloat(stream, MiterLimitFactor);
  return r;
}

void CLineStyle::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CLineStyle Member");
  visitor.OpenGroup();
  visitor.ObjectRef(u"FillStyle", fillStyle_.Get());
  visitor.Float(u"Width    ", &Width);
  visitor.Color(u"Color    ", &Color);
  visitor.Float(u"Opacity  ", &Opacity);
  // The u32 cap and join fields are passed reinterpreted as i32, with three names each.
  visitor.Enum(u"StartCap ", reinterpret_cast<const i32*>(&StartCap), kCapNames, 3);
  visitor.Enum(u"EndCap   ", reinterpret_cast<const i32*>(&EndCap), kCapNames, 3);
  visitor.Enum(u"JoinStyle", reinterpret_cast<const i32*>(&JoinStyle), kJoinNames, 3);
  // Each bit is shown through a local copy, so the visitor sees its value but cannot change
  // Attributes; for example Attributes 0x5 shows ATT_HasFill and ATT_NoVScale as set and the other
  // two as clear.
  for (u32 bit = 0; bit < 4; ++bit) {
    const bool set = (Attributes & (1u << bit)) != 0;
    visitor.Bool(kAttributeNames[bit], &set);
  }
  visitor.Float(u"MiterLimitFactor", &MiterLimitFactor);
  visitor.EndGroup();
  // This class's group is described first, then the base's members.
  CDorun::DescribeMembers(visitor);
}

u32 CLineStyle::GetMemorySize() const { return CDorun::GetMemorySize() + 72; }

u32 CLineStyle::GetSaveSize() const { return CDorun::GetSaveSize() + kOwnSaveSize; }

}  // namespace KT
