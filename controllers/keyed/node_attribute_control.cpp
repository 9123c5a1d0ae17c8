/*
 * Evaluates one track of opacity keys at the controller's local time and keeps the result in
 * currentOpacity_. Apply then pushes that value into a bound selection node, so a new opacity
 * shows only after Update has run. Loading takes key records through the level loader, or builds
 * the keys from parallel arrays for older records.
 */
#include "controllers/keyed/node_attribute_control.h"

#include "controllers/core/legacy_key_arrays.h"
#include "scene/sel_node.h"

namespace KT {

void CNodeAttributeControl::CAttributeKey::DescribeMembers(CMemberVisitor& visitor) {
  DescribeTransitionKey(visitor, *this);
}

Result CNodeAttributeControl::Update(i32 time) {
  if (CheckActive() == kDone) return kDone;
  const i32 t = LocalTime(time);
  KeyBracket bracket;
  // kKeySearchNone means the track holds no keys, so the opacity resets to full instead of keeping
  // the last evaluated value.
  if (keys_.Bracket(t, BlendRule::kLaterKey, bracket) == kKeySearchNone) {
    currentOpacity_ = 1.0f;
    return kOk;
  }
  currentOpacity_ = keys_.Blend(bracket, &CAttributeKey::Opacity);
  return kOk;
}

Result CNodeAttributeControl::Apply() {
  // No active check: an inactive controller still shows the value it holds.
  if (auto* node = DynamicCast<CSelNode>(GetObject())) node->SetOpacity(currentOpacity_);
  return kOk;
}

Result CNodeAttributeControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  // Records from kVersionKeyRecords on are plain key records. Older ones fill the keys from four
  // arrays, with the second array going into Opacity.
  if (storedVersion >= kVersionKeyRecords) return CControlLevel::LoadOwn(stream, record, storedVersion);
  return ReadFourArrayKeys(stream, keys_.MutableKeys(), &CAttributeKey::Opacity);
}

Result CNodeAttributeControl::CopyOwnTo(CNodeAttributeControl& target) const {
  const Result r = CKeyedControlLevel::CopyOwnTo(target);
  if (Failed(r)) return r;
  // The base copy moves the keys. The evaluated value is copied here so the target shows the same
  // opacity before its next Update.
  target.currentOpacity_ = currentOpacity_;
  return kOk;
}

}  // namespace KT
