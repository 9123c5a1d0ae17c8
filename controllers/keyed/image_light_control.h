// KT::CImageLightControl: animates the image light it is bound to. One key
// list switches the light on and off (stepped: exactly at a key's time)
// and fades its Strength (eased by the later key's transition). Update
// writes both into the light (the scene time as given: neither Frequency
// nor Repeat applies); without keys the light keeps its own values.
//
// Record, after the data-controller part (little-endian): version pair
// 1.01; the keys (u32 count, 41-byte CIblKey records: transition-key
// part, pair 1.00, u8 Active, f32 Strength). The cache is not stored.
// Version 1.00 records hold a time array (f32), a u32 key count n, n
// pairs (u8 Active, f32 Strength) and a u32 array of transition types:
// n keys, strength 50. A time or type array shorter than n: kErrNotFound
// (0x80000005).
#pragma once

#include "controllers/core/data_control.h"
#include "controllers/core/keyed_control_level.h"
#include "render/effects/image_light.h"

namespace KT {

class CImageLightControl
    : public CKeyedControlLevel<CImageLightControl, CDataControl, ClassIndex::CImageLightControl> {
 public:
  // A light key (version 1.00). Default: time 0, TT_LINEAR, 50, off,
  // strength 0.
  class CIblKey : public CKeyLevel<CIblKey, CTransitionKey, ClassIndex::CIblKey> {
   public:
    template <typename W, typename K>
    static void Fields(W& w, K& k) {
      w.Bool(u"Active", k.Active);
      w.Float(u"Strength", k.Strength);
    }
    // "Time", "Active", "Strength", "TransitionType", "TransitionStrength".
    void DescribeMembers(CMemberVisitor& visitor) override;
    bool Active = false;
    f32 Strength = 0.0f;
  };

  // A copy takes the cache, as CopyTo does.
  using IblTrack = CKeyTrack<CIblKey, TrackCacheCopy::kCopy>;

  static constexpr u32 kVersionParallelArrays = 100;  // the one form without key records
  static constexpr TimePolicy kTimePolicy = TimePolicy::kUnchanged;
  // Update writes into the light, so Apply answers kDone. The end time is
  // the last key's time (0 without keys). Members: "CImageLightControl
  // Member" holding "LastIndex" and the keys, then the data controller's.
  // The memory size counts the key track as it is held.
  static constexpr KeyedLevelTraits kKeyed{u"CImageLightControl Member", EndTimeRule::kLastKey, 0};

  const IblTrack& GetKeys() const { return keys_; }
  IblTrack& EditKeys() { return keys_; }

  // Inactive: kDone. Unbound: kErrInvalidArg (0x80000003); bound to an
  // object that is not an image light: kErrNotFound (0x80000005); nothing
  // is written then. Otherwise the light's Active flag and Strength take
  // the keys' values at `time` (the first key's before it, the last key's
  // after it; its own without keys); its other flags and its Modified flag
  // stay as they were; kOk.
  Result Update(i32 time) override;

  // The keys, named for the record and the member dump.
  static auto Tracks() {
    return std::tuple{
        KeyedTrack(&CImageLightControl::keys_, {.record = u"IblKeys", .lastIndex = u"LastIndex", .keys = u"IblKeys"})};
  }
  // Reads the 1.00 arrays; later versions as the key list.
  Result LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion);

 private:
  IblTrack keys_;
};

}  // namespace KT
