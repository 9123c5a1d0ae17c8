/*
 * Implements the standard material: four colours, ten factors and twelve texture channels, each
 * with a texture pointer, a weight and a UV translation, scale and rotation. The setters mark the
 * material modified. Find, Collect, the mark methods, ResolveReferences and CollectAnimated act
 * only on their first visit and combine the CMaterial part with the owned-texture walk over the
 * channel list. Load reads texture ids for the stored channel count, and Link resolves them into
 * texture_ and then sets channelCount_ to twelve, so Save, GetSaveSize and DescribeMembers after a
 * link cover every channel.
 */
#include "render/materials/standard_material.h"

#include "objectmodel/class_factory.h"
#include "objectmodel/member_visitor.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

// Display names for the DiffTexBlend values 0 to 2, passed to the Enum entry in DescribeMembers.
const char16_t* const CStandardMaterial::kTextureBlendNames[3] = {u"TBT_Modulate", u"TBT_Add", u"TBT_Overlay"};

// Every channel starts at weight 1, with no translation, unit scale and no rotation; Load may
// later set the glow and refraction weights for older records.
CStandardMaterial::CStandardMaterial() {
  textureWeight_.fill(1.0f);
  texUvTranslate_.fill(Vec2(0.0f, 0.0f));
  texUvScale_.fill(Vec2(1.0f, 1.0f));
  texUvRotate_.fill(0.0f);
}

CStandardMaterial::~CStandardMaterial() {
  for (CPointer<CTexture>& texture : texture_) texture.Release();
}

void CStandardMaterial::SetTexture(u32 channel, CTexture* texture) {
  texture_[channel] = texture;
  SetModified();
}

// Marks the material modified before handing out the reference, since writes through it cannot be
// observed; a call made only to read marks it too.
f32& CStandardMaterial::TextureWeightRef(u32 channel) {
  SetModified();
  return textureWeight_[channel];
}

void CStandardMaterial::SetTexUvTranslate(u32 channel, f32 u, f32 v) {
  texUvTranslate_[channel] = Vec2(u, v);
  SetModified();
}

void CStandardMaterial::SetTexUvScale(u32 channel, f32 u, f32 v) {
  texUvScale_[channel] = Vec2(u, v);
  SetModified();
}

void CStandardMaterial::SetTexUvRotate(u32 channel, f32 angle) {
  texUvRotate_[channel] = angle;
  SetModified();
}

// Lists all twelve channel pointers, null ones included, regardless of channelCount_; the owned
// walks visit only the present ones.
owned_walk::List CStandardMaterial::Textures() const {
  owned_walk::List refs;
  refs.reserve(kChannelCount);
  for (const CPointer<CTexture>& texture : texture_) refs.push_back(texture.Get());
  return refs;
}

// --- traversal ----------------------------------------------------------------------------------

CBase* CStandardMaterial::Find(const char16_t* name, const ClassRecord* record, bool includeDerived,
                               bool onlyMarked) {
  // Only the first visit of this material in a find walk searches, the CMaterial part before the
  // textures; any later visit answers null.
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  if (CBase* hit = CMaterial::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find(Textures(), name, record, includeDerived, onlyMarked);
}

void CStandardMaterial::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                                bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CMaterial::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(Textures(), out, name, record, includeDerived, onlyMarked);
}

bool CStandardMaterial::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // A repeat visit answers the current mark. The texture walk is the left operand of ||, so it
  // runs even when own is already true and every texture's mark is updated.
  if (!visit.First()) return IsMarked();
  const bool own = CMaterial::UpdateMarked(set);
  const bool marked = owned_walk::UpdateMarked(this, Textures(), set) || own;
  SetMarked(marked);
  return marked;
}

void CStandardMaterial::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CMaterial::ClearMarked();
  owned_walk::ClearMarked(Textures());
}

Result CStandardMaterial::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  // root is checked only on a first visit, so a repeat visit answers kOk even for null; textures
  // are resolved before the CMaterial part.
  if (root == nullptr) return kErrInvalidArg;
  const Result r = owned_walk::ResolveReferences(Textures(), root);
  return Failed(r) ? r : CMaterial::ResolveReferences(root);
}

Result CStandardMaterial::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CMaterial::RegisterForSave(stream, flags);
  // Any answer other than kOk from the base, even one that is not a failure, stops before the
  // textures are registered.
  if (r != kOk) return r;
  return owned_walk::RegisterForSave(Textures(), stream, flags);
}

void CStandardMaterial::EnumReferences(CReferenceVisitor& visitor) {
  owned_walk::EnumReferences(Textures(), visitor);
  CMaterial::EnumReferences(visitor);
}

bool CStandardMaterial::HasSubObjects() const {
  // Only channels below channelCount_, and at most twelve, count here, whereas the walks above
  // look at all twelve.
  for (u32 i = 0; i < channelCount_ && i < kChannelCount; ++i) {
    if (texture_[i]) return true;
  }
  return CMaterial::HasSubObjects();
}

Result CStandardMaterial::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CMaterial::CollectAnimated(animated);
  // Animated textures are gathered from the texture array directly after the CMaterial part, and
  // only when that part did not fail.
  return Failed(r) ? r : owned_walk::CollectAnimatedIn(animated, texture_);
}

Result CStandardMaterial::Update(i32 time) { return UpdateOk(time); }

// --- copies -------------------------------------------------------------------------------------

Result CStandardMaterial::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

// Continues only on kOk from the base, after which out holds the CStandardMaterial copy. Each
// present texture is cloned through the map and its clone is set into the same channel of the
// copy, which each callback holds by value. The first failure stops the loop, so later channels
// are not cloned.
Result CStandardMaterial::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CMaterial::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  // Nested steps: textures nest as deep as a file allows.
  const CPointer<CStandardMaterial> copy(static_cast<CStandardMaterial*>(out.Get()));
  for (u32 i = 0; i < kChannelCount; ++i) {
    if (!texture_[i]) continue;
    const Result c = owned_walk::CloneInto<CTexture>(texture_[i].Get(), cloneMap, flags,
                                                     [copy, i](CTexture* clone) { copy->SetTexture(i, clone); });
    if (Failed(c)) return c;
  }
  return kOk;
}

Result CStandardMaterial::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  Result r = CMaterial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  // The base part is copied before the type check, so a target that is not a standard material
  // receives that part and still gets kErrNotFound.
  CStandardMaterial* other = DynamicCast<CStandardMaterial>(target);
  if (other == nullptr) return kErrNotFound;
  other->Ambient = Ambient;
  other->Diffuse = Diffuse;
  other->Specular = Specular;
  other->Filter = Filter;
  other->Shininess = Shininess;
  other->ShineStrength = ShineStrength;
  other->SelfIllum = SelfIllum;
  other->Opacity = Opacity;
  other->Opfall = Opfall;
  other->WireSize = WireSize;
  other->IORefract = IORefract;
  other->DimIntens = DimIntens;
  other->DimMult = DimMult;
  other->SoftThresh = SoftThresh;
  other->TwoSided = TwoSided;
  other->AlphaThreshold = AlphaThreshold;
  other->AlphaRefValue = AlphaRefValue;
  other->ShadowRefValue = ShadowRefValue;
  other->channelCount_ = channelCount_;
  other->DiffTexBlend = DiffTexBlend;
  for (u32 i = 0; i < kChannelCount; ++i) {
    // Textures pass through AssignPointerMember with the displaced list, and the other channel
    // values are plain copies; a failure leaves the earlier channels already copied.
    r = AssignPointerMember(displaced, texture_[i], other->texture_[i]);
    if (Failed(r)) return r;
    other->textureWeight_[i] = textureWeight_[i];
    other->texUvTranslate_[i] = texUvTranslate_[i];
    other->texUvScale_[i] = texUvScale_[i];
    other->texUvRotate_[i] = texUvRotate_[i];
  }
  return kOk;
}

// --- persistence --------------------------------------------------------------------------------

Result CStandardMaterial::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CMaterial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 stored = stream.GetStoredVersion(StaticClassRecord());
  // A negative stored version counts as 0, the oldest layout.
  const u32 v = stored < 0 ? 0u : static_cast<u32>(stored);
  // Below kVersionWeights, TwoSided precedes the colours; from that version on, it follows the
  // factors.
  if (v < kVersionWeights) r = ReadBool(stream, TwoSided);
  for (Vec3* colour : {&Ambient, &Diffuse, &Specular, &Filter}) {
    if (Succeeded(r)) r = ReadFloatBlock(stream, *colour);
  }
  for (f32* factor : {&Shininess, &ShineStrength, &SelfIllum, &Opacity, &Opfall, &WireSize, &IORefract, &DimIntens,
                      &DimMult, &SoftThresh}) {
    if (Succeeded(r)) r = ReadU32(stream, *factor);
  }
  if (Succeeded(r) && v >= kVersionWeights) r = ReadBool(stream, TwoSided);
  u32 count = 0;
  if (Succeeded(r)) r = ReadU32(stream, count);
  if (Failed(r)) return r;
  // The channels are twelve; a larger count would run past them.
  if (count > kChannelCount) return kErrInvalidArg;
  // channelCount_ holds the stored count until Link sets it to twelve.
  channelCount_ = count;
  for (u32 i = 0; Succeeded(r) && i < count; ++i) {
    // Ids are 8 bytes from kVersionWideIds on and 4 bytes before; they are read into the load
    // record so that Link can resolve channels 0 to count-1 in this order.
    r = v >= kVersionWideIds ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
  }
  if (Failed(r)) return r;
  // Only the first count weights are read. Records older than kVersionWeights keep weight 1
  // everywhere except glow at 0.2 and refraction at 0.
  if (v >= kVersionWeights) {
    r = ReadFloats(stream, textureWeight_.data(), count);
  } else {
    textureWeight_[kGlow] = 0.2f;
    textureWeight_[kRefraction] = 0.0f;
  }
  if (Succeeded(r) && v >= kVersionUvPlacement) {
    // Translations and scales are read as flat float runs from the first x, two floats per
    // channel: a count of 3 reads 6 floats for translations 0 to 2, then 6 for scales.
    r = ReadFloats(stream, &texUvTranslate_[0].x, 2 * count);
    if (Succeeded(r)) r = ReadFloats(stream, &texUvScale_[0].x, 2 * count);
  }
  if (Succeeded(r) && v >= kVersionTexBlend) r = ReadU32(stream, DiffTexBlend);
  if (Succeeded(r) && v >= kVersionUvRotate) r = ReadFloats(stream, texUvRotate_.data(), count);
  if (Succeeded(r) && v >= kVersionAlpha) {
    r = ReadBool(stream, AlphaThreshold);
    if (Succeeded(r)) r = ReadU32(stream, AlphaRefValue);
  }
  if (Failed(r)) return r;
  // From kVersionShadowRef on, the value is read and the read's result returned; older records get
  // kOldShadowRefValue.
  if (v >= kVersionShadowRef) return ReadU32(stream, ShadowRefValue);
  ShadowRefValue = kOldShadowRefValue;
  return kOk;
}

// Links run in id order up to the count Load set, and only while everything before them succeeded.
// channelCount_ becomes twelve even when a link failed, so later saves cover every channel.
Result CStandardMaterial::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CMaterial::Link(stream, record, flags);
  for (u32 i = 0; Succeeded(r) && i < channelCount_ && i < kChannelCount; ++i) {
    r = LinkOwnedPointer(stream, record, this, texture_[i]);
  }
  channelCount_ = kChannelCount;
  return r;
}

// Always writes the newest layout: TwoSided after the factors, with every optional block present.
// The count is capped at twelve, and every per-channel run covers that same count.
Result CStandardMaterial::Save(CStream& stream, u32 flags) {
  Result r = CMaterial::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  for (const Vec3* colour : {&Ambient, &Diffuse, &Specular, &Filter}) {
    if (Succeeded(r)) r = WriteFloatBlock(stream, *colour);
  }
  for (const f32 factor : {Shininess, ShineStrength, SelfIllum, Opacity, Opfall, WireSize, IORefract, DimIntens,
                           DimMult, SoftThresh}) {
    if (Succeeded(r)) r = WriteFloat(stream, factor);
  }
  if (Succeeded(r)) r = WriteBool(stream, TwoSided);
  const u32 count = channelCount_ < kChannelCount ? channelCount_ : kChannelCount;
  if (Succeeded(r)) r = WriteU32(stream, count);
  for (u32 i = 0; Succeeded(r) && i < count; ++i) r = WriteObjectId(stream, texture_[i].Get());
  if (Succeeded(r)) r = WriteFloats(stream, textureWeight_.data(), count);
  if (Succeeded(r)) r = WriteFloats(stream, &texUvTranslate_[0].x, 2 * count);
  if (Succeeded(r)) r = WriteFloats(stream, &texUvScale_[0].x, 2 * count);
  if (Succeeded(r)) r = WriteU32(stream, DiffTexBlend);
  if (Succeeded(r)) r = WriteFloats(stream, texUvRotate_.data(), count);
  if (Succeeded(r)) r = WriteBool(stream, AlphaThreshold);
  if (Succeeded(r)) r = WriteFloat(stream, AlphaRefValue);
  if (Succeeded(r)) r = WriteFloat(stream, ShadowRefValue);
  return r;
}

// Version pair 8, colours 48, factors 40, TwoSided 1, count 4; per channel
// id 8, weight 4, translation 8, scale 8, rotation 4; DiffTexBlend 4,
// AlphaThreshold 1, AlphaRefValue 4, ShadowRefValue 4.
u32 CStandardMaterial::GetSaveSize() const {
  // The fixed 114 is 8 + 48 + 40 + 1 + 4 + 4 + 1 + 4 + 4, and each channel adds 32; twelve
  // channels give 114 + 384 = 498 bytes above the CMaterial size.
  const u32 count = channelCount_ < kChannelCount ? channelCount_ : kChannelCount;
  return CMaterial::GetSaveSize() + 114 + 32 * count;
}

u32 CStandardMaterial::GetMemorySize() const { return CMaterial::GetMemorySize() + 4 * channelCount_ + 448; }

// This level's group is described before the CMaterial members; its Texture records cover the
// first channelCount_ channels, capped at twelve.
void CStandardMaterial::DescribeMembers(CMemberVisitor& visitor) {
  i32 blend = static_cast<i32>(DiffTexBlend);
  visitor.BeginGroup(u"CStandardMaterial Member");
  visitor.OpenGroup();
  visitor.Vector3(u"Ambient", &Ambient);
  visitor.Vector3(u"Diffuse", &Diffuse);
  visitor.Vector3(u"Specular", &Specular);
  visitor.Vector3(u"Filter", &Filter);
  visitor.Float(u"Shininess", &Shininess);
  visitor.Float(u"ShineStrength", &ShineStrength);
  visitor.Float(u"SelfIllum", &SelfIllum);
  visitor.Float(u"Opacity", &Opacity);
  visitor.Float(u"Opfall", &Opfall);
  visitor.Float(u"WireSize", &WireSize);
  visitor.Float(u"IORefract", &IORefract);
  visitor.Float(u"DimIntens", &DimIntens);
  visitor.Float(u"DimMult", &DimMult);
  visitor.Float(u"SoftThresh", &SoftThresh);
  visitor.Bool(u"TwoSided", &TwoSided);
  visitor.Bool(u"Valid", &Valid);
  visitor.Enum(u"DiffTexBlend", &blend, kTextureBlendNames, 3);
  const u32 count = channelCount_ < kChannelCount ? channelCount_ : kChannelCount;
  visitor.RecordArray(u"Texture", count, [this](u32 i, CMemberVisitor& v) {
    v.Float(u"TextureWeight", &textureWeight_[i]);
    v.Point2(u"TexUvTranslate", &texUvTranslate_[i]);
    v.Point2(u"TexUvScale", &texUvScale_[i]);
    v.Float(u"TexUvRotate", &texUvRotate_[i]);
  });
  visitor.Bool(u"AlphaThreshold", &AlphaThreshold);
  visitor.Float(u"AlphaRefValue", &AlphaRefValue);
  visitor.Float(u"ShadowRefValue", &ShadowRefValue);
  visitor.EndGroup();
  CMaterial::DescribeMembers(visitor);
}

}  // namespace KT
