// KT::CSpotLightControl: animates the Range, Falloff, Phi and Theta of the
// spot light it is bound to from one key track. Its Update takes the scene
// time as it is: no active check, no Frequency, no repeat.
//
// Record, after the KT::CDataControl level (little-endian): version pair
// 2.03; the spot keys (u32 count, 52-byte CSpotLightKey records). Older
// levels store the key times as f32 (u32 count + count f32), then the
// (falloff, phi, theta) triples (u32 count + 12-byte triples), then:
//   2.00  u32 count + 16-byte records (the range is the first f32);
//   2.01  u32 count + f32 ranges;
//   2.02  as 2.01, then u32 count + u32 transition types.
// The key count is the count of the times; an array holding fewer entries
// fails the load with kErrNotFound. Old key times are kept as stored.
#pragma once

#include "controllers/core/data_control.h"
#include "controllers/core/keyed_control_level.h"
#include "objectmodel/vector.h"

namespace KT {

class CSpotLightControl
    : public CKeyedControlLevel<CSpotLightControl, CDataControl, ClassIndex::CSpotLightControl> {
 public:
  using Vec3 = CVector3<float>;

  // A spot key (version 1.00): FalloffPhiTheta (falloff, phi, theta; 3 x
  // f32), then Range (f32); all 0 by default.
  class CSpotLightKey : public CKeyLevel<CSpotLightKey, CTransitionKey, ClassIndex::CSpotLightKey> {
   public:
    template <typename W, typename K>
    static void Fields(W& w, K& k) {
      w.Block(u"FalloffPhiTheta", k.FalloffPhiTheta);
      w.Float(u"Range", k.Range);
    }
    void DescribeMembers(CMemberVisitor& visitor) override;
    Vec3 FalloffPhiTheta{0.0f, 0.0f, 0.0f};
    f32 Range = 0.0f;
  };
  using SpotTrack = CKeyTrack<CSpotLightKey, TrackCacheCopy::kReset>;

  // Version gates of the record.
  static constexpr u32 kVersionRangeValues = 201;  // plain f32 ranges instead of 16-byte records
  static constexpr u32 kVersionTransitions = 202;  // an array of transition types follows
  static constexpr u32 kVersionKeyList = 203;      // key records
  static constexpr TimePolicy kTimePolicy = TimePolicy::kUnchanged;
  // The end time is the last key's time (0 without keys). The memory size
  // is 48 bytes and 32 per key. The member dump, written by hand:
  // "CSpotLightControl Member" with LastIndex, Range, FalloffPhiTheta and
  // the keys; then the data controller's members.
  static constexpr KeyedLevelTraits kKeyed{u"CSpotLightControl Member", EndTimeRule::kLastKey, 48};

  const SpotTrack& GetKeys() const { return keys_; }
  SpotTrack& EditKeys() { return keys_; }
  // What the last Update evaluated (all 0 until then).
  f32 GetRange() const { return range_; }
  const Vec3& GetFalloffPhiTheta() const { return falloffPhiTheta_; }

  // As CLightControl::SetColorKey for a spot key.
  Result SetKey(i32 time, f32 fps, const Vec3& falloffPhiTheta, f32 range);
  // The spot keys' RemoveTrackKey and RemoveTrackKeys
  // (keyed_control_level.h).
  Result RemoveKey(u32 index) { return RemoveTrackKey(keys_, index); }
  Result RemoveKeys(const std::vector<bool>& keep) { return RemoveTrackKeys(keys_, keep); }

  // Unbound: kErrInvalidArg; bound to something that is not a spot light:
  // kErrNotFound; nothing changes then. Otherwise Range and FalloffPhiTheta
  // become the blend of the keys at `time` (without keys the light's Range
  // and (Falloff, Phi, Theta)); kOk.
  Result Update(i32 time) override;
  // The bound spot light's Range, Falloff, Phi and Theta take Range and
  // the triple in that order; its Modified flag stays as it was.
  // kErrInvalidArg / kErrNotFound as Update, nothing written.
  Result Apply() override;
  void DescribeMembers(CMemberVisitor& visitor) override;

  // The one track of spot keys.
  static auto Tracks() {
    return std::tuple{KeyedTrack(&CSpotLightControl::keys_, {.record = u"Keys", .keyBytes = 32})};
  }
  // The records below 2.03 as parallel arrays (see above).
  Result LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion);

 private:
  SpotTrack keys_;
  f32 range_ = 0.0f;
  Vec3 falloffPhiTheta_{0.0f, 0.0f, 0.0f};
};

}  // namespace KT
