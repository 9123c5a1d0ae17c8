// KT::CPointLightControl: animates the Range of the point light it is
// bound to from one key track. Its Update takes the scene time as it is:
// no active check, no Frequency, no repeat.
//
// Record, after the KT::CDataControl level (little-endian): version pair
// 2.04; the range keys (u32 count, 40-byte CRangeKey records). Older
// levels store the key times as f32 (u32 count + count f32) followed by:
//   2.00  u32 count n + n 16-byte records (the range is the first f32);
//   2.01  u32 count n + n f32 ranges;
//   2.02  u32 count n + n (f32 range, u32 transition type).
// A 2.03 level holds the key records as 2.04 does.
// Every record below 2.04 is rebuilt on loading: each key is set again
// through SetRangeKey's rule at 60 frames per second from trunc(time /
// Frequency), keeping its value and transition; then Frequency is 1.
#pragma once

#include "controllers/core/data_control.h"
#include "controllers/core/keyed_control_level.h"

namespace KT {

class CPointLightControl
    : public CKeyedControlLevel<CPointLightControl, CDataControl, ClassIndex::CPointLightControl> {
 public:
  // A range key (version 1.00): Range, f32; default 0.
  class CRangeKey : public CKeyLevel<CRangeKey, CTransitionKey, ClassIndex::CRangeKey> {
   public:
    template <typename W, typename K>
    static void Fields(W& w, K& k) {
      w.Float(u"Range", k.Range);
    }
    void DescribeMembers(CMemberVisitor& visitor) override;
    f32 Range = 0.0f;
  };
  // Copies and CopyTo start their search at the first key.
  using RangeTrack = CKeyTrack<CRangeKey, TrackCacheCopy::kReset>;

  // Version gates of the record.
  static constexpr u32 kVersionRangeValues = 201;  // plain f32 ranges instead of 16-byte records
  static constexpr u32 kVersionTransitions = 202;  // ranges with transition types
  static constexpr u32 kVersionKeyList = 203;      // key records
  static constexpr u32 kVersionCurrent = 204;      // key times no longer rebuilt on loading
  // The frame rate old records are rebuilt at.
  static constexpr f32 kRebuildFps = 60.0f;
  static constexpr TimePolicy kTimePolicy = TimePolicy::kUnchanged;
  // End time: the last key's time, 0 without keys. Member dump (by hand):
  // "CPointLightControl Member" holding LastIndex, Range and the keys; then
  // the data controller's members. Memory: 32 bytes and 20 per key.
  static constexpr KeyedLevelTraits kKeyed{u"CPointLightControl Member", EndTimeRule::kLastKey, 32};

  const RangeTrack& GetRangeKeys() const { return keys_; }
  RangeTrack& EditRangeKeys() { return keys_; }
  // The range the last Update evaluated (0 until then).
  f32 GetRange() const { return range_; }

  // As CLightControl::SetColorKey for a range key.
  Result SetRangeKey(i32 time, f32 fps, f32 range);
  // RemoveTrackKey and RemoveTrackKeys (keyed_control_level.h) of the range
  // keys.
  Result RemoveRangeKey(u32 index) { return RemoveTrackKey(keys_, index); }
  Result RemoveRangeKeys(const std::vector<bool>& keep) { return RemoveTrackKeys(keys_, keep); }

  // Unbound: kErrInvalidArg; bound to something that is not a point light:
  // kErrNotFound; nothing changes then. Otherwise Range becomes the blend
  // of the keys at `time` (the light's own Range without keys); kOk.
  Result Update(i32 time) override;
  // The bound point light's Range takes Range; its Modified flag stays as
  // it was. kErrInvalidArg / kErrNotFound as Update, nothing written.
  Result Apply() override;
  void DescribeMembers(CMemberVisitor& visitor) override;

  // The range keys; described by hand above.
  static auto Tracks() {
    return std::tuple{KeyedTrack(&CPointLightControl::keys_, {.record = u"Keys", .keyBytes = 20})};
  }
  // Rebuilds the records below 2.04 (see above).
  Result LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion);

 private:
  RangeTrack keys_;
  f32 range_ = 0.0f;
};

}  // namespace KT
