/*
 * Stores a camera switcher controller's time-ordered camera keys and plays them back. Update finds
 * the key in effect at a time and remembers its camera, and Apply writes that camera into the
 * bound switcher unless the switcher is browsing. Key times are snapped to whole frames when set.
 * After linking, each key's camera is dropped unless its holder keeps it.
 */
#include "render/effects/camera_switcher_control.h"

#include <new>

#include "objectmodel/time_helpers.h"
#include "render/effects/camera_switcher.h"

namespace KT {

void CCameraSwitcherControl::CCameraKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeKeyLevel<CTimeKey>(visitor, *this);
  DescribeKeyLevel<CCameraKey>(visitor, *this);
}

// The current camera is not copied and starts empty.
CCameraSwitcherControl::CCameraSwitcherControl(const CCameraSwitcherControl& other)
    : CControlLevel(other), keys_(other.keys_) {}

Result CCameraSwitcherControl::SetKey(const CCameraKey& key, f32 fps) {
  CCameraKey placed = key;
  placed.Time = SnapTimeToFrame(key.Time, fps);
  const Result r = keys_.SetKey(placed);
  if (Succeeded(r)) SetModified();
  return r;
}

Result CCameraSwitcherControl::SetKeys(const std::vector<i32>& times, f32 fps) {
  if (times.empty()) return kOk;
  KeyTrack::KeyVector keys;
  // Keys are built into a local vector first, so a failed allocation returns kErrOutOfMemory with
  // keys_ untouched.
  try {
    keys.reserve(times.size());
    for (const i32 time : times) keys.emplace_back(SnapTimeToFrame(time, fps), nullptr);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  const Result r = keys_.SetKeys(keys);
  if (Succeeded(r)) SetModified();
  return r;
}

Result CCameraSwitcherControl::SetKeyCamera(u32 index, CCamera* camera) {
  if (index >= keys_.Size()) return kErrOutOfRange;
  keys_[index].Camera.Set(camera);
  SetModified();
  return kOk;
}

Result CCameraSwitcherControl::Update(i32 time) {
  CCameraSwitcher* switcher = nullptr;
  // The refusals come from BoundObjectOf; on failure currentCamera_ keeps its old value.
  const Result r = BoundObjectOf(*this, switcher);
  if (Failed(r)) return r;
  u32 index = 0;
  const i32 code = keys_.FindStep(time, index);
  // No keys, or a time before the first key, leaves no camera; otherwise the camera comes from key
  // `index` as FindStep reports it.
  currentCamera_ = code == kKeySearchNone || code == kKeySearchBefore ? nullptr : keys_[index].Camera.Get();
  return kOk;
}

Result CCameraSwitcherControl::Apply() {
  CCameraSwitcher* switcher = nullptr;
  const Result r = BoundObjectOf(*this, switcher);
  if (Failed(r)) return r;
  // CM_Browse answers kDone and leaves the switcher's UpdatedCamera as it is.
  if (switcher->GetMode() == CCameraSwitcher::CM_Browse) return kDone;
  switcher->SetUpdatedCamera(currentCamera_);
  return kOk;
}

i32 CCameraSwitcherControl::GetEndTime() const { return keys_.GetEndTime(EndTimeRule::kLastKey); }

Result CCameraSwitcherControl::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CControlLevel::Clone(out, cloneMap, flags);
  // Failures and kDone pass through; every other success becomes kOk.
  return Failed(r) || r == kDone ? r : kOk;
}

Result CCameraSwitcherControl::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CControlLevel::RegisterForSave(stream, flags);
  return Failed(r) || r == kDone ? r : kOk;
}

Result CCameraSwitcherControl::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CControlLevel::Link(stream, record, flags);
  if (Failed(r)) return r;
  // Runs once the tree is linked, with the control itself as the holder.
  stream.AddPostLinkStep([this, &stream] {
    DropCamerasUnlessHeld(stream, this);
    return kOk;
  });
  return r;
}

void CCameraSwitcherControl::DropCamerasUnlessHeld(CStream& stream, const CBase* holder) {
  for (CCameraKey& key : keys_.MutableKeys()) key.Camera.DropUnlessHeld(stream, holder);
}

void CCameraSwitcherControl::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CCameraSwitcherControl Keys");
  visitor.OpenGroup();
  keys_.DescribeMembers(visitor, u"Keys");
  visitor.EndGroup();
  CDataControl::DescribeMembers(visitor);
}

u32 CCameraSwitcherControl::GetMemorySize() const { return CDataControl::GetMemorySize() + 32 + 12 * keys_.Size(); }

bool CCameraSwitcherControl::HasSubObjects() const { return !keys_.Empty() || CDataControl::HasSubObjects(); }

Result CCameraSwitcherControl::CopyOwnTo(CCameraSwitcherControl& target) const {
  return target.keys_.Assign(keys_.Keys());
}

}  // namespace KT
