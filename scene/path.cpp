/*
 * Holds a path node: control points with per-control bank rotations, plus the sampled line,
 * segment lengths, per-control directions and world frames built from them. Load reads the stored
 * controls and settings and rebuilds the line with terrain projection off. It converts the banks
 * of older records and refuses a line that is not finite. Each Update turns the local position and
 * direction of each control with a frame slot into a world frame, oriented by OrientAlongDirection
 * with that control's bank. One terrain sampler, held in a file-scope pointer, serves every path,
 * and CopyTo and the copy constructor carry the built data along with the settings.
 */
#include "scene/path.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "objectmodel/class_factory.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

// Display names for PathType, indexed by its stored value; DescribeMembers offers the two as the
// enumeration's choices.
const char16_t* const CPath::kPathTypeNames[2] = {u"PT_Linear", u"PT_Spline"};

// The two f32 values next to the square root of one half both occur, as
// the table was first written.
const CQuaternion CPath::kAlignAxisRotation[kAlignAxisCount] = {
    {0.0f, 0.0f, 0.0f, 1.0f},                   // XAxis
    {0.0f, 0.0f, -0.70710671f, 0.70710677f},    // YAxis
    {0.70710671f, 0.0f, 0.70710677f, 0.0f},     // ZAxis
    {0.0f, 0.0f, 1.0f, 0.0f},                   // NXAxis
    {0.0f, 0.0f, 0.70710671f, 0.70710677f},     // NYAxis
    {0.0f, -0.70710671f, 0.0f, 0.70710677f},    // NZAxis
};

namespace {

// Shared by every path: SetTerrainSampler replaces it for all of them, and Projecting stays false
// while it is null.
CTerrainSampler* g_terrainSampler = nullptr;

// Turned by the heading, this gives the axis the pitch falls back on when h and d have no usable
// cross product.
constexpr CVector3<float> kDown{0.0f, -1.0f, 0.0f};

// The heading (about Z, from X to the direction flattened onto XY) and the
// pitch (from that heading up or down to d) that together turn X onto the
// unit direction d. A vertical d keeps heading X, so that both rotations
// stay defined.
void HeadingAndPitch(const CVector3<float>& d, CQuaternion& heading, CQuaternion& pitch) {
  // Flattened onto XY; the pitch later restores the dropped Z part.
  CVector3<float> h{d.x, d.y, 0.0f};
  // A vertical or zero d leaves a zero h (and a NaN length fails the test too), so the heading
  // falls back to X.
  if (!(h.Normalize() > 0.0f)) h = kVectorUnitX;
  // Z is the fallback for a direction along -X: the angle is then pi, and the heading is a half
  // turn about Z.
  heading = QuaternionFromTo(kVectorUnitX, h, kVectorUnitZ);
  const CVector3<float> side = kDown.TransformByMatrix3(heading.ToMatrix3());
  // For d = (0, 1, 1)/sqrt(2): h = (0, 1, 0), the heading is 90 degrees about Z, and the pitch is
  // 45 degrees about h x d.
  pitch = QuaternionFromTo(h, d, side);
}

}  // namespace

// Within 1e-5 of 0 or pi the cross product is near zero, so its direction cannot serve as the
// rotation axis.
bool IsDegenerateAngle(f32 angle) { return Fabs(angle) < 1e-5f || Fabs(angle - kPi) < 1e-5f; }

// Expects unit a and b: the angle comes straight from their dot product. For a = X and b = -X the
// angle is pi, and with fallback Z the result is a half turn about Z.
CQuaternion QuaternionFromTo(const CVector3<float>& a, const CVector3<float>& b, const CVector3<float>& fallback) {
  const f32 angle = SafeAcos(a.Dot(b));
  CVector3<float> axis = a.Cross(b);
  if (IsDegenerateAngle(angle) || !(axis.Normalize() > 0.0f)) axis = fallback;
  return CQuaternion::FromAxisAngle(axis, angle);
}

// --- construction -----------------------------------------------------------------------

CPath::CPath() {
  // Three independent draws, red first.
  const f32 red = RandomUnit(0.0f);
  const f32 green = RandomUnit(0.0f);
  const f32 blue = RandomUnit(0.0f);
  // Alpha is always 1; Load gives older records a fresh colour by the same three draws.
  color_ = CColor(red, green, blue, 1.0f);
}

// Copies the built line, frames and bound as well as the settings, and sets lineValid_ true, so
// the copy does not rebuild them.
CPath::CPath(const CPath& other)
    : CSpatial(other),
      ctrlXYZ_(other.ctrlXYZ_),
      ctrlUp_(other.ctrlUp_),
      pathType_(other.pathType_),
      projectToTerrain_(other.projectToTerrain_),
      sampleDensity_(other.sampleDensity_),
      color_(other.color_),
      hasGuidePoints_(other.hasGuidePoints_),
      splineX_(other.splineX_),
      splineY_(other.splineY_),
      splineZ_(other.splineZ_),
      length_(other.length_),
      sampleRatio_(other.sampleRatio_),
      ctrlAtLength_(other.ctrlAtLength_),
      lineNormal_(other.lineNormal_),
      ctrlDir_(other.ctrlDir_),
      lineXYZ_(other.lineXYZ_),
      ctrlLocal_(other.ctrlLocal_),
      ctrlWorldMatrix_(other.ctrlWorldMatrix_),
      lineValid_(true),
      lineBound_(other.lineBound_) {}

CPath::~CPath() = default;

Result CPath::Create(CPointer<CPath>& out) {
  CPath* path = new (std::nothrow) CPath();
  if (path == nullptr) return kErrOutOfMemory;
  out = path;
  return kOk;
}

void CPath::SetTerrainSampler(CTerrainSampler* sampler) { g_terrainSampler = sampler; }

CTerrainSampler* CPath::GetTerrainSampler() { return g_terrainSampler; }

// Both the node's flag and the shared sampler are needed; either one alone gives false.
bool CPath::Projecting() const { return projectToTerrain_ && g_terrainSampler != nullptr; }

// --- control points ---------------------------------------------------------------------

bool CPath::UsesGuidePoints() const { return hasGuidePoints_ && ctrlXYZ_.size() >= 4; }

// With guide points the first two controls are guides. With six controls the path starts at index
// 2.
u32 CPath::FirstPathControl() const { return UsesGuidePoints() ? 2 : 0; }

// Signed, so an empty path gives -1 rather than wrapping; without guide points it is the last
// index, n - 1.
i64 CPath::LastPathControl() const {
  const i64 n = static_cast<i64>(ctrlXYZ_.size());
  return UsesGuidePoints() ? n - 2 : n - 1;
}

// UsesGuidePoints needs at least four controls, so n - 4 never underflows. resize keeps the frames
// already there.
void CPath::SizeControlFrames() {
  const std::size_t n = ctrlXYZ_.size();
  const std::size_t count = UsesGuidePoints() ? n - 4 : n;
  ctrlLocal_.resize(count);
  ctrlWorldMatrix_.resize(count);
}

// ctrlUp_ may be shorter than the controls; a control without an entry gets no bank.
CQuaternion CPath::BankOf(u64 i) const { return i < ctrlUp_.size() ? ctrlUp_[i] : kQuaternionIdentity; }

// Empties the controls, banks and line arrays and marks the node modified.
void CPath::ClearPath() {
  ctrlXYZ_.clear();
  ctrlUp_.clear();
  ctrlLocal_.clear();
  lineXYZ_.clear();
  ctrlWorldMatrix_.clear();
  splineX_.clear();
  splineY_.clear();
  splineZ_.clear();
  length_.clear();
  sampleRatio_.clear();
  ctrlAtLength_.clear();
  lineNormal_.clear();
  SetModified();
}

// --- path constraints -----------------------------------------------------------------------

Result CPath::SampleWorld(f32 t, CVector3<float>& position, CVector3<float>& tangent, CQuaternion& up) const {
  // The position is read in path space first and then moved to world space.
  CVector3<float> local;
  Result r = PositionAtParameter(t, local);
  if (Failed(r)) return r;
  const CMatrix4& world = GetWorldMatrix();
  position = TransformCoord(local, world);
  r = UpAtParameter(t, up);
  if (Failed(r)) return r;
  CVector3<float> before;
  CVector3<float> after;
  // The tangent is a world-space chord across t +- kDirectionSpan, clamped to [0, 1]. At t = 0 it
  // runs from the point at 0 to the point at kDirectionSpan.
  r = PositionAtParameter(std::max(t - kDirectionSpan, 0.0f), before);
  if (Succeeded(r)) r = PositionAtParameter(std::min(t + kDirectionSpan, 1.0f), after);
  if (Failed(r)) return r;
  tangent = TransformCoord(after, world) - TransformCoord(before, world);
  tangent.Normalize();
  return kOk;
}

// An align past the table gives kErrOutOfRange before out is written.
Result CPath::OrientAlongDirection(const CVector3<float>& direction, const CQuaternion& extra, u32 align,
                                   bool useExtra, CQuaternion& out) const {
  if (align >= kAlignAxisCount) return kErrOutOfRange;
  const CMatrix3& rotate = GetWorldRotate();
  // Into path space: the inverse of a rotation is its transpose.
  const CVector3<float> d = direction.TransformByMatrix3(rotate.Transpose());
  CQuaternion heading;
  CQuaternion pitch;
  HeadingAndPitch(d, heading, pitch);
  // Heading first, then pitch, both in path space, then the path's rotation back to world. The
  // extra rotation and the alignment apply in the object's own frame, after these.
  CQuaternion result = CQuaternion::FromMatrix3(rotate) * pitch * heading;
  if (useExtra) result = result * extra;
  out = result * kAlignAxisRotation[align];
  return kOk;
}

// Only the heading of the direction is kept; its Z part and the path's rotation play no part.
Result CPath::OrientAlongHeading(const CVector3<float>& direction, const CQuaternion& extra, u32 align,
                                 bool useExtra, CQuaternion& out) {
  if (align >= kAlignAxisCount) return kErrOutOfRange;
  CVector3<float> h{direction.x, direction.y, 0.0f};
  if (!(h.Normalize() > 0.0f)) h = kVectorUnitX;
  CQuaternion result = QuaternionFromTo(kVectorUnitX, h, kVectorUnitZ);
  if (useExtra) result = result * extra;
  out = result * kAlignAxisRotation[align];
  return kOk;
}

// --- spatial protocol ---------------------------------------------------------------------------

Result CPath::CollectSpatials(std::vector<CSpatial*>& spatials) {
  // Adds only the path itself.
  spatials.push_back(this);
  return kOk;
}

// The bound of the local line, moved by the world matrix.
Result CPath::UpdateWorldBound() {
  CBound world;
  lineBound_.Transform(world, GetWorldMatrix());
  SetWorldBound(world);
  return kOk;
}

// An inactive path leaves bound untouched, and a path with no line gets an empty bound; both
// answer kDone. Otherwise the bound fits the line's samples after each is moved to world space.
Result CPath::GetBound(CBound& bound) {
  if (!IsActive()) return kDone;
  if (lineXYZ_.empty()) {
    bound = CBound();
    return kDone;
  }
  std::vector<CVector3<float>> world;
  world.reserve(lineXYZ_.size());
  for (const CVector3<float>& p : lineXYZ_) world.push_back(TransformCoord(p, GetWorldMatrix()));
  bound.FromPoints(world);
  return kOk;
}

Result CPath::CollectAnimated(std::vector<CDorun*>& animated) {
  // Only the first visit in a walk collects, so the path is listed once even where the walk
  // reaches it twice.
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CollectSpatialAnimated(animated);
  if (Failed(r)) return r;
  ListAnimatedOnce(animated, this);
  return r;
}

Result CPath::Update(i32 time) {
  const Result r = CDorun::Update(time);
  if (Failed(r)) return r;
  const CMatrix4& world = GetWorldMatrix();
  // Stops at the shorter of the two arrays, so a frame array sized by SizeControlFrames bounds the
  // loop.
  for (std::size_t i = 0; i < ctrlLocal_.size() && i < ctrlWorldMatrix_.size(); ++i) {
    const CVector3<float> w = TransformCoord(ctrlLocal_[i], world);
    CQuaternion bank = kQuaternionIdentity;
    // Without terrain the stored bank is used. With terrain the line normal at the control's
    // sample is used, and identity when the index is missing or past the normals.
    if (!projectToTerrain_) {
      bank = BankOf(i);
    } else if (i < ctrlAtLength_.size() && ctrlAtLength_[i] < lineNormal_.size()) {
      bank = lineNormal_[ctrlAtLength_[i]];
    }
    const CVector3<float> localDir = i < ctrlDir_.size() ? ctrlDir_[i] : kVectorZero;
    // Transforming the point one step ahead and subtracting keeps the world matrix's full effect
    // on the direction; the result is normalised after.
    CVector3<float> direction = TransformCoord(ctrlLocal_[i] + localDir, world) - w;
    direction.Normalize();
    CQuaternion o;
    // Axis 0 is the identity alignment, so the result of this call needs no check.
    OrientAlongDirection(direction, bank, 0, true, o);
    CMatrix4 frame;
    frame.SetRotation3x3(o.ToMatrix3());
    frame.SetTranslation(w);
    ctrlWorldMatrix_[i] = frame;
  }
  return kOk;
}

// --- object-model protocol ------------------------------------------------------------------------

u32 CPath::GetMemorySize() const {
  // Each count is weighted by its element's byte size, and 384 is added for the node itself.
  const std::size_t bytes = 12 * ctrlXYZ_.size() + 16 * ctrlUp_.size() +
                            28 * (splineX_.size() + splineY_.size() + splineZ_.size()) + 4 * length_.size() +
                            4 * sampleRatio_.size() + 4 * ctrlAtLength_.size() + 16 * lineNormal_.size() +
                            12 * ctrlDir_.size() + 12 * lineXYZ_.size() + 12 * ctrlLocal_.size() +
                            64 * ctrlWorldMatrix_.size();
  return CSpatial::GetMemorySize() + 384 + static_cast<u32>(bytes);
}

u32 CPath::GetSaveSize() const {
  // A fixed part, plus 12 bytes for each point and 16 for each bank.
  return CSpatial::GetSaveSize() + 38 + 12 * static_cast<u32>(ctrlXYZ_.size()) +
         16 * static_cast<u32>(ctrlUp_.size());
}

Result CPath::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CPath::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  // Null and a target of another class are refused before the spatial part is copied.
  if (target == nullptr) return kErrInvalidArg;
  CPath* other = DynamicCast<CPath>(target);
  // Refused before the spatial part is copied, so that a refusal changes
  // nothing.
  if (other == nullptr) return kErrNotFound;
  const Result r = CSpatial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  // A copy onto itself only marks the line valid; the member assignments are skipped.
  if (other == this) {
    other->lineValid_ = true;
    return kOk;
  }
  other->ctrlXYZ_ = ctrlXYZ_;
  other->ctrlUp_ = ctrlUp_;
  other->pathType_ = pathType_;
  other->projectToTerrain_ = projectToTerrain_;
  other->sampleDensity_ = sampleDensity_;
  other->color_ = color_;
  other->hasGuidePoints_ = hasGuidePoints_;
  other->splineX_ = splineX_;
  other->splineY_ = splineY_;
  other->splineZ_ = splineZ_;
  other->length_ = length_;
  other->sampleRatio_ = sampleRatio_;
  other->ctrlAtLength_ = ctrlAtLength_;
  other->lineNormal_ = lineNormal_;
  other->ctrlDir_ = ctrlDir_;
  other->lineXYZ_ = lineXYZ_;
  other->ctrlLocal_ = ctrlLocal_;
  other->ctrlWorldMatrix_ = ctrlWorldMatrix_;
  other->lineBound_ = lineBound_;
  other->lineValid_ = true;
  // Only the target is marked modified.
  other->SetModified();
  return kOk;
}

void CPath::ConvertOldBanks() {
  // Old entries were whole orientations in path space; a bank is what is
  // left about X once the heading and pitch of the control's direction are
  // taken out. Only controls with a direction can be converted; the others
  // keep their value.
  const std::size_t count = std::min(ctrlUp_.size(), ctrlDir_.size());
  for (std::size_t i = 0; i < count; ++i) {
    CQuaternion heading;
    CQuaternion pitch;
    HeadingAndPitch(ctrlDir_[i], heading, pitch);
    const CQuaternion q = pitch * heading;
    const CQuaternion rest = q.Conjugate() * ctrlUp_[i];
    // Z taken through the remaining rotation; removing its X part keeps only the turn about X.
    CVector3<float> up = kVectorUnitZ.TransformByMatrix3(rest.ToMatrix3());
    up.x = 0.0f;
    up.Normalize();
    // For a remainder of 90 degrees about X, up is (0, -1, 0), and the bank is 90 degrees about Z
    // x -Y = X. X is the fallback for a half turn.
    ctrlUp_[i] = QuaternionFromTo(kVectorUnitZ, up, kVectorUnitX);
  }
}

namespace {

// Whether every sample of a built line and every length along it is finite.
bool LineIsFinite(const std::vector<f32>& length, const std::vector<CVector3<float>>& line) {
  // Any NaN or infinity, in a length or in a sample, makes the whole line non-finite.
  for (const f32 l : length) {
    if (!std::isfinite(l)) return false;
  }
  for (const CVector3<float>& p : line) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

}  // namespace

Result CPath::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 v = stream.GetStoredVersion(StaticClassRecord());
  ctrlXYZ_.clear();
  ctrlUp_.clear();
  r = ReadPodVector(stream, ctrlXYZ_);
  if (Succeeded(r)) r = ReadPodVector(stream, ctrlUp_);
  if (Failed(r)) return r;
  if (v < static_cast<i32>(kVersionBankRotations)) {
    // Stored as (w, x, y, z).
    for (CQuaternion& q : ctrlUp_) q = CQuaternion(q.y, q.z, q.w, q.x);
  }
  r = ReadU32(stream, pathType_);
  if (Succeeded(r)) r = ReadBool(stream, projectToTerrain_);
  if (Succeeded(r)) r = ReadU32(stream, sampleDensity_);
  if (Failed(r)) return r;
  // Records before kVersionColor store no colour, so one is drawn as in the constructor.
  if (v < static_cast<i32>(kVersionColor)) {
    const f32 red = RandomUnit(0.0f);
    const f32 green = RandomUnit(0.0f);
    const f32 blue = RandomUnit(0.0f);
    color_ = CColor(red, green, blue, 1.0f);
  } else {
    f32 rgb[3] = {};
    r = ReadFloats(stream, rgb, 3);
    if (Failed(r)) return r;
    color_ = CColor(rgb[0], rgb[1], rgb[2], 1.0f);
  }
  // Reset first, so records stored before kVersionGuidePoints load without guide points.
  hasGuidePoints_ = false;
  if (v >= static_cast<i32>(kVersionGuidePoints)) {
    r = ReadBool(stream, hasGuidePoints_);
    if (Failed(r)) return r;
  }
  // The frames are sized from the loaded controls before the line is built.
  SizeControlFrames();
  // The line is built without terrain: the terrain may not be there yet
  // when the file loads.
  const bool project = projectToTerrain_;
  projectToTerrain_ = false;
  Rebuild(-1);
  // Runs after Rebuild, because it reads ctrlDir_, which the stream does not store.
  if (v < static_cast<i32>(kVersionBankRotations)) ConvertOldBanks();
  // The flag is restored only now, so both the build and the conversion ran without terrain.
  projectToTerrain_ = project;
  // Finite points can still make the line overflow: the length of a
  // segment or their sum past the float range (and the lengths, divided by
  // it, NaN), or a spline between points near the range's end. Such a path
  // is refused rather than loaded with a line that is not finite.
  if (!LineIsFinite(length_, lineXYZ_)) {
    return stream.RefuseLoadedNumber("points whose line is past the float range", this);
  }
  // A path just loaded counts as unchanged.
  SetModified(false);
  return kOk;
}

Result CPath::Save(CStream& stream, u32 flags) {
  Result r = CSpatial::Save(stream, flags);
  // Writes the newest layout every time; the version gates matter only to Load.
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WritePodVector(stream, ctrlXYZ_);
  if (Succeeded(r)) r = WritePodVector(stream, ctrlUp_);
  if (Succeeded(r)) r = WriteU32(stream, pathType_);
  if (Succeeded(r)) r = WriteBool(stream, projectToTerrain_);
  if (Succeeded(r)) r = WriteFloat(stream, sampleDensity_);
  // Alpha is not stored; Load always sets it to 1.
  const f32 rgb[3] = {color_.r, color_.g, color_.b};
  if (Succeeded(r)) r = WriteFloats(stream, rgb, 3);
  if (Succeeded(r)) r = WriteBool(stream, hasGuidePoints_);
  return r;
}

namespace {

// Each quaternion is shown as four floats starting at its x member.
void QuaternionArray(CMemberVisitor& visitor, const char16_t* name, const std::vector<CQuaternion>& values) {
  visitor.RecordArray(name, static_cast<u32>(values.size()),
                      [&values](u32 i, CMemberVisitor& v) { v.FloatArray(u"Rotation", &values[i].x, 4); });
}

}  // namespace

// Two groups: the stored settings, then the built line and frames, and then the spatial part.
void CPath::DescribeMembers(CMemberVisitor& visitor) {
  i32 pathType = static_cast<i32>(pathType_);
  visitor.BeginGroup(u"CPath Member");
  visitor.OpenGroup();
  visitor.VectorList(u"CtrlXYZ", &ctrlXYZ_);
  QuaternionArray(visitor, u"CtrlUp", ctrlUp_);
  visitor.Bool(u"ProjectToTerrain", &projectToTerrain_);
  visitor.Float(u"SampleDensity", &sampleDensity_);
  visitor.Color(u"Color", &color_);
  visitor.Enum(u"PathType", &pathType, kPathTypeNames, 2);
  visitor.EndGroup();
  visitor.BeginGroup(u"CPath RealTime Member");
  visitor.OpenGroup();
  visitor.FloatArray(u"Length", length_.data(), static_cast<u32>(length_.size()));
  visitor.FloatArray(u"SampleRatio", sampleRatio_.data(), static_cast<u32>(sampleRatio_.size()));
  visitor.UIntArray(u"CtrlAtLength", ctrlAtLength_.data(), static_cast<u32>(ctrlAtLength_.size()));
  QuaternionArray(visitor, u"LineNormal", lineNormal_);
  visitor.VectorList(u"CtrlDir", &ctrlDir_);
  visitor.VectorList(u"LineXYZ", &lineXYZ_);
  visitor.VectorList(u"CtrlLocal", &ctrlLocal_);
  visitor.MatrixList(u"CtrlWorldMatrix", &ctrlWorldMatrix_);
  visitor.EndGroup();
  CSpatial::DescribeMembers(visitor);
}

}  // namespace KT
