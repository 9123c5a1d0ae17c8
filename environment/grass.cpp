/*
 * Holds a grass field made of LOD and wind settings, a grid of regions each carrying its blades in
 * world space, an overall bound and two auxiliary object slots. The spatial protocol reports the
 * field itself and takes its world bound straight from GrassBound. The walk, marking, reference
 * and clone methods run the spatial level and also visit the two slots. Load, Save and the size
 * methods share one record layout: the settings, a region count, each region followed by its
 * blades, the bound, then two object ids that Link resolves into the slots.
 */
#include "environment/grass.h"

#include <type_traits>

#include "objectmodel/class_factory.h"
#include "objectmodel/member_visitor.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

// Every field added to a blade changes the stored record size along with this check.
static_assert(sizeof(CGrass::CBlade) == 60 && std::is_trivially_copyable_v<CGrass::CBlade>,
              "blades are read and written as one block of 60-byte records");

namespace {

// Bytes of a region in the record, blades left out.
constexpr u32 kRegionBytes = 44;
// Stored size of one blade, used by both size methods.
constexpr u32 kBladeBytes = sizeof(CGrass::CBlade);

}  // namespace

// Only Max is set here; Min keeps its default.
CGrass::CGrass() { GrassBound.Max = CVector3<float>(1.0f, 1.0f, 1.0f); }

// Copies the settings, regions, bound and both slots. Clone is the path that creates new auxiliary
// objects through the clone map.
CGrass::CGrass(const CGrass& other)
    : CSpatial(other),
      LodFarDistance(other.LodFarDistance),
      LodTransitionLength(other.LodTransitionLength),
      WindDir(other.WindDir),
      WindPeriod(other.WindPeriod),
      WindAmplitude(other.WindAmplitude),
      WindFrequency(other.WindFrequency),
      NumRegionCols(other.NumRegionCols),
      NumRegionRows(other.NumRegionRows),
      Region(other.Region) {
  GrassBound.Min = other.GrassBound.Min;
  GrassBound.Max = other.GrassBound.Max;
  aux_[0] = other.aux_[0];
  aux_[1] = other.aux_[1];
}

CGrass::~CGrass() {
  Region.clear();
  aux_[1] = nullptr;
  aux_[0] = nullptr;
}

Result CGrass::SetAuxObject(u32 slot, CBase* object) {
  // Only slots 0 and 1 exist. An object for which WouldHoldItself reports true is also refused,
  // and in both cases the slot keeps its old value.
  if (slot >= 2 || WouldHoldItself(object, this)) return kErrInvalidArg;
  aux_[slot] = object;
  SetModified();
  return kOk;
}

u32 CGrass::BladeCount() const {
  u32 blades = 0;
  // Sums the blades of all regions for both size methods.
  for (const CRegion& region : Region) blades += static_cast<u32>(region.Blade.size());
  return blades;
}

// --- spatial protocol --------------------------------------------------------------------------

Result CGrass::CollectSpatials(std::vector<CSpatial*>& spatials) {
  // Only the field itself is added; its auxiliary objects are not reported as spatials.
  spatials.push_back(this);
  return kOk;
}

Result CGrass::UpdateWorldBound() {
  // The blades are stored in world space: the field's own transform does
  // not move them.
  CBound bound = GrassBound;
  // Center is the midpoint of the box and Radius half its diagonal. Example: Min (0,0,0) and Max
  // (2,2,2) give center (1,1,1) and radius about 1.73.
  bound.Center = (GrassBound.Min + GrassBound.Max) * 0.5f;
  bound.Radius = (GrassBound.Min - GrassBound.Max).Length() * 0.5f;
  SetWorldBound(bound);
  // Returns kDone rather than kOk after setting the world bound.
  return kDone;
}

// --- walks -------------------------------------------------------------------------------------

CBase* CGrass::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  // The search runs only on the first visit in this walk. The spatial level is searched before the
  // slots, so a hit there wins.
  if (!visit.First()) return nullptr;
  if (CBase* hit = CSpatial::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find(Aux(), name, record, includeDerived, onlyMarked);
}

void CGrass::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record, bool includeDerived,
                     bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CSpatial::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(Aux(), out, name, record, includeDerived, onlyMarked);
}

bool CGrass::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  // On a repeat visit the current mark is returned unchanged. Otherwise both levels always run,
  // and the field is marked if either reports a mark.
  if (!visit.First()) return IsMarked();
  const bool own = CSpatial::UpdateMarked(set);
  const bool marked = owned_walk::UpdateMarked(this, Aux(), set) || own;
  SetMarked(marked);
  return marked;
}

void CGrass::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CSpatial::ClearMarked();
  owned_walk::ClearMarked(Aux());
}

Result CGrass::RegisterForSave(CStream& stream, u32 flags) {
  // The spatial level is not stored, so neither are its sub-objects.
  const Result r = CDorun::RegisterForSave(stream, flags);
  // Any result other than kOk, success codes included, stops before the auxiliary objects are
  // registered.
  if (r != kOk) return r;
  return owned_walk::RegisterForSave(Aux(), stream, flags);
}

void CGrass::EnumReferences(CReferenceVisitor& visitor) {
  // Auxiliary objects are reported before the spatial level's references.
  owned_walk::EnumReferences(Aux(), visitor);
  CSpatial::EnumReferences(visitor);
}

bool CGrass::HasSubObjects() const { return aux_[0] || aux_[1] || CDorun::HasSubObjects(); }

// --- copies ------------------------------------------------------------------------------------

Result CGrass::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CGrass::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  // The spatial clone creates the copy. Each filled slot is then cloned through the clone map, and
  // the callback stores the result in the copy's matching slot.
  Result r = CSpatial::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  auto* copy = static_cast<CGrass*>(out.Get());
  for (u32 i = 0; i < 2; ++i) {
    // Empty slots stay as the spatial clone left them.
    if (!aux_[i]) continue;
    r = owned_walk::CloneInto<CBase>(aux_[i].Get(), cloneMap, flags,
                                     [copy, i](CBase* clone) { copy->aux_[i] = clone; });
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CGrass::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  // A null target or one of another class is refused before anything of
  // it changes.
  CGrass* other = DynamicCast<CGrass>(target);
  if (other == nullptr) return kErrNotFound;
  // The spatial part is copied first; if that fails, none of the grass fields change.
  Result r = CSpatial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->LodFarDistance = LodFarDistance;
  other->LodTransitionLength = LodTransitionLength;
  other->WindDir = WindDir;
  other->WindPeriod = WindPeriod;
  other->WindAmplitude = WindAmplitude;
  other->WindFrequency = WindFrequency;
  other->NumRegionCols = NumRegionCols;
  other->NumRegionRows = NumRegionRows;
  other->Region = Region;
  // The slots go through AssignPointerMember with the displaced list rather than being assigned
  // plainly.
  AssignPointerMember(displaced, aux_[0], other->aux_[0]);
  AssignPointerMember(displaced, aux_[1], other->aux_[1]);
  other->GrassBound.Min = GrassBound.Min;
  other->GrassBound.Max = GrassBound.Max;
  return kOk;
}

// --- persistence -------------------------------------------------------------------------------

Result CGrass::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Load(stream, record, flags);
  // Each step runs only while every earlier one succeeded, so the first failure is what gets
  // returned.
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Succeeded(r)) r = ReadU32(stream, LodFarDistance);
  if (Succeeded(r)) r = ReadU32(stream, LodTransitionLength);
  if (Succeeded(r)) r = ReadFloatBlock(stream, WindDir);
  if (Succeeded(r)) r = ReadU32(stream, WindPeriod);
  if (Succeeded(r)) r = ReadU32(stream, WindAmplitude);
  if (Succeeded(r)) r = ReadU32(stream, WindFrequency);
  if (Succeeded(r)) r = ReadU32(stream, NumRegionCols);
  if (Succeeded(r)) r = ReadU32(stream, NumRegionRows);
  u32 regions = 0;
  if (Succeeded(r)) r = ReadU32(stream, regions);
  // The stream must hold at least 44 bytes per region before the list is resized. Example: 1000
  // regions need 44000 bytes.
  if (Succeeded(r)) r = stream.CheckAvailable(regions, kRegionBytes);
  if (Failed(r)) return r;
  Region.resize(regions);
  for (CRegion& region : Region) {
    r = ReadFloatBlock(stream, region.Center);
    if (Succeeded(r)) r = ReadFloatBlock(stream, region.Min);
    if (Succeeded(r)) r = ReadFloatBlock(stream, region.Max);
    if (Succeeded(r)) r = ReadU32(stream, region.CullingRadius);
    u32 blades = 0;
    if (Succeeded(r)) r = ReadU32(stream, blades);
    // Cleared before reading, so a failed read leaves no blades from an earlier load.
    region.Blade.clear();
    if (Succeeded(r)) r = ReadPodArray(stream, region.Blade, blades);
    if (Failed(r)) return r;
  }
  // Runs unconditionally, since every earlier failure has already returned.
  r = ReadFloatBlock(stream, GrassBound);
  // Records up to 2.00 kept 4-byte ids.
  const bool wide = stream.GetStoredVersion(StaticClassRecord()) > static_cast<i32>(kVersionNarrowIds);
  // Two ids are read here in slot order, and Link resolves them in that same order.
  for (u32 i = 0; Succeeded(r) && i < 2; ++i) r = wide ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
  return r;
}

Result CGrass::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Link(stream, record, flags);
  for (u32 i = 0; Succeeded(r) && i < 2; ++i) r = LinkOwnedPointer(stream, record, this, aux_[i]);
  // A success code other than kOk collapses to kOk.
  return Failed(r) ? r : kOk;
}

Result CGrass::Save(CStream& stream, u32 flags) {
  Result r = CDorun::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteFloat(stream, LodFarDistance);
  if (Succeeded(r)) r = WriteFloat(stream, LodTransitionLength);
  if (Succeeded(r)) r = WriteFloatBlock(stream, WindDir);
  if (Succeeded(r)) r = WriteFloat(stream, WindPeriod);
  if (Succeeded(r)) r = WriteFloat(stream, WindAmplitude);
  if (Succeeded(r)) r = WriteFloat(stream, WindFrequency);
  if (Succeeded(r)) r = WriteU32(stream, NumRegionCols);
  if (Succeeded(r)) r = WriteU32(stream, NumRegionRows);
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(Region.size()));
  for (const CRegion& region : Region) {
    if (Succeeded(r)) r = WriteFloatBlock(stream, region.Center);
    if (Succeeded(r)) r = WriteFloatBlock(stream, region.Min);
    if (Succeeded(r)) r = WriteFloatBlock(stream, region.Max);
    if (Succeeded(r)) r = WriteFloat(stream, region.CullingRadius);
    // Each region's blades follow its header, in the order Load reads them.
    if (Succeeded(r)) r = WritePodVector(stream, region.Blade);
  }
  if (Succeeded(r)) r = WriteFloatBlock(stream, GrassBound);
  // An empty slot is passed to WriteObjectId as null.
  for (u32 i = 0; Succeeded(r) && i < 2; ++i) r = WriteObjectId(stream, aux_[i].Get());
  return r;
}

void CGrass::DescribeMembers(CMemberVisitor& visitor) {
  // The grass members form their own group; the spatial level's members follow after it.
  visitor.BeginGroup(u"CGrass Member");
  visitor.OpenGroup();
  visitor.Float(u"LodFarDistance", &LodFarDistance);
  visitor.Float(u"LodTransitionLength", &LodTransitionLength);
  visitor.Vector3(u"WindDir", &WindDir);
  visitor.Float(u"WindPeriod", &WindPeriod);
  visitor.Float(u"WindAmplitude", &WindAmplitude);
  visitor.Float(u"WindFrequency", &WindFrequency);
  visitor.UInt(u"NumRegionCols", &NumRegionCols);
  visitor.UInt(u"NumRegionRows", &NumRegionRows);
  visitor.Bound(u"GrassBound", &GrassBound);
  visitor.RecordArray(u"Region", static_cast<u32>(Region.size()), [this](u32 index, CMemberVisitor& v) {
    const CRegion& region = Region[index];
    v.OpenGroup();
    v.Vector3(u"Center", &region.Center);
    v.Vector3(u"Min", &region.Min);
    v.Vector3(u"Max", &region.Max);
    v.Float(u"CullingRadius", &region.CullingRadius);
    v.RecordArray(u"Blade", static_cast<u32>(region.Blade.size()), [&region](u32 b, CMemberVisitor& e) {
      const CBlade& blade = region.Blade[b];
      e.Vector3(u"Pos", &blade.Pos);
      e.Vector3(u"Normal", &blade.Normal);
      e.Float(u"Width", &blade.Width);
      e.Float(u"Height", &blade.Height);
      e.Float(u"Throw", &blade.Throw);
      // RGB colours: three floats each.
      e.Vector3(u"BottomColor", &blade.BottomColor);
      e.Vector3(u"TopColor", &blade.TopColor);
    });
    v.EndGroup();
  });
  visitor.EndGroup();
  CSpatial::DescribeMembers(visitor);
}

u32 CGrass::GetMemorySize() const {
  // A fixed part plus 44 bytes per region and 60 per blade. Example: 2 regions holding 10 blades
  // in all add 88 + 600.
  return CDorun::GetMemorySize() + 456 + kRegionBytes * static_cast<u32>(Region.size()) + kBladeBytes * BladeCount();
}

// Version pair 8, two distances 8, WindDir 12, three wind values 12, the
// grid 8, the region count 4, GrassBound 40, two ids 16; then the regions
// and their blades.
u32 CGrass::GetSaveSize() const {
  // An empty field adds 108 to the base size; 3 regions holding 5 blades in all add 132 + 300
  // more.
  return CDorun::GetSaveSize() + 108 + kRegionBytes * static_cast<u32>(Region.size()) + kBladeBytes * BladeCount();
}

}  // namespace KT
