// Scaffolding of a keyed controller: a controller level whose record is one
// to three key tracks (KT::CKeyTrack) and whose Update evaluates them.
//
// KT::CKeyedControlLevel<Derived, Base, Index> is a KT::CControlLevel for
// such a class. Derived lists its tracks once, in record order, in
//   static auto Tracks() { return std::tuple{KeyedTrack(&Derived::a_, {...}), ...}; }
// each with the names and memory figure of KeyedTrackNames, and states the
// rest of its level in
//   static constexpr KeyedLevelTraits kKeyed{...};
// From these the level gives, once for every keyed controller:
//   Fields           each track under its record name, so that Load, Save,
//                    GetSaveSize, Link and the reference walks of
//                    CControlLevel cover the tracks;
//   Apply            kDone on a plain data controller (its Update wrote
//                    into the object already); on a data base (light,
//                    camera, material) the base's Apply, which writes what
//                    Update evaluated;
//   ApplyTransform   kDone: keyed controllers have no transform;
//   GetEndTime       the largest of the tracks' end times by kKeyed.endTime;
//   DescribeMembers  the tracks as KeyedTrackNames says, inside the group
//                    kKeyed.memberGroup when there is one; then the base's
//                    members;
//   GetMemorySize    the base's + kKeyed.ownMemory + each track's figure;
//   CopyOwnTo        each track assigned in turn under an allocation guard
//                    (kErrOutOfMemory, the tracks assigned before it stay);
//                    the tracks' cache policy says what the target's
//                    caches become;
// and, for the classes' key editing, SetTrackKey, RemoveTrackKey and
// RemoveTrackKeys. A copy (CreateInstance) copies the tracks by their cache
// policy too. What a class holds besides its tracks it copies, describes
// and counts itself, hiding the member concerned.
#pragma once

#include <algorithm>
#include <new>
#include <tuple>
#include <type_traits>
#include <vector>

#include "controllers/core/control_level.h"
#include "controllers/core/data_control.h"
#include "controllers/core/key_track.h"
#include "objectmodel/time_helpers.h"

namespace KT {

// The memory figure of a track counted as it is held: the track object's
// size and the capacity of its key vector.
inline constexpr u32 kKeyBytesAsHeld = 0;

// How a keyed controller names and counts one of its tracks.
struct KeyedTrackNames {
  const char16_t* record = nullptr;     // the track's field name in the record walkers
  const char16_t* group = nullptr;      // its own member group, or nullptr for none
  const char16_t* lastIndex = nullptr;  // its cache in the member dump; nullptr: the track is not described
  const char16_t* keys = nullptr;       // its keys in the member dump
  u32 keyBytes = kKeyBytesAsHeld;       // GetMemorySize's bytes per key, or kKeyBytesAsHeld
};

// One entry of a class's Tracks(): the track member and its names.
template <typename Member>
struct KeyedTrackEntry {
  Member member;
  KeyedTrackNames names;
};

template <typename Owner, typename Track>
constexpr KeyedTrackEntry<Track Owner::*> KeyedTrack(Track Owner::*member, KeyedTrackNames names) {
  return {member, names};
}

// What a keyed controller class states about its level besides its tracks.
struct KeyedLevelTraits {
  const char16_t* memberGroup;  // the group the tracks are described in; nullptr: none
  EndTimeRule endTime;          // the rule of each track's end time
  u32 ownMemory;                // GetMemorySize's bytes besides the base's and the tracks'
};

// The time a setter stores for `time`: trunc(time x Frequency), then
// snapped to the nearest whole frame at `fps`.
inline i32 ScaledFrameTime(const CControl& control, i32 time, f32 fps) {
  return SnapTimeToFrame(control.ScaleTime(time), fps);
}

template <typename Derived, typename Base, ClassIndex Index>
class CKeyedControlLevel : public CControlLevel<Derived, Base, Index> {
  using Level = CControlLevel<Derived, Base, Index>;

 public:
  using Level::Level;

  template <typename W, typename Self>
  static void Fields(W& w, Self& self) {
    ForEachTrack(self, [&w](auto& track, const KeyedTrackNames& names) { w.Track(names.record, track); });
  }

  Result Apply() override {
    if constexpr (std::is_same_v<Base, CDataControl>) {
      return kDone;
    } else {
      return Base::Apply();
    }
  }
  Result ApplyTransform() override { return kDone; }

  i32 GetEndTime() const override {
    bool first = true;
    i32 end = kZeroTime;
    ForEachTrack(This(), [&](const auto& track, const KeyedTrackNames&) {
      const i32 last = track.GetEndTime(Derived::kKeyed.endTime);
      end = first ? last : std::max(end, last);
      first = false;
    });
    return end;
  }

  void DescribeMembers(CMemberVisitor& visitor) override {
    const auto tracks = [&] {
      ForEachTrack(static_cast<Derived&>(*this), [&](const auto& track, const KeyedTrackNames& names) {
        if (names.lastIndex == nullptr) return;
        if (names.group != nullptr) {
          track.DescribeGroup(visitor, names.group, names.lastIndex, names.keys);
        } else {
          track.DescribeWithLastIndex(visitor, names.lastIndex, names.keys);
        }
      });
    };
    if (Derived::kKeyed.memberGroup == nullptr) {
      tracks();
      Base::DescribeMembers(visitor);
      return;
    }
    DescribeInMemberGroup(visitor, tracks);
  }

  u32 GetMemorySize() const override {
    u32 size = Base::GetMemorySize() + Derived::kKeyed.ownMemory;
    ForEachTrack(This(), [&size](const auto& track, const KeyedTrackNames& names) {
      size += names.keyBytes == kKeyBytesAsHeld ? static_cast<u32>(sizeof(track)) + track.GetMemorySize()
                                                : names.keyBytes * track.Size();
    });
    return size;
  }

  Result CopyOwnTo(Derived& target) const {
    try {
      std::apply([&](const auto&... entry) { ((target.*entry.member = This().*entry.member), ...); },
                 Derived::Tracks());
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    return kOk;
  }

 protected:
  // The group kKeyed.memberGroup holding what `body` describes, then the
  // base's members.
  template <typename Body>
  void DescribeInMemberGroup(CMemberVisitor& visitor, const Body& body) {
    visitor.BeginGroup(Derived::kKeyed.memberGroup);
    visitor.OpenGroup();
    body();
    visitor.EndGroup();
    Base::DescribeMembers(visitor);
  }

  // Puts `key` (its value and transition) at ScaledFrameTime of its time:
  // a key at that time is overwritten, else it is inserted in order. Marks
  // the controller modified. kOk, or kErrOutOfMemory (nothing changed).
  template <typename Track>
  Result SetTrackKey(Track& track, typename Track::KeyType key, f32 fps) {
    key.Time = ScaledFrameTime(*this, key.Time, fps);
    const Result r = track.SetKey(key);
    if (Succeeded(r)) this->SetModified();
    return r;
  }
  // Erases key `index`: kErrOutOfRange at or past the end (nothing
  // changed); else marks the controller modified, kOk.
  template <typename Track>
  Result RemoveTrackKey(Track& track, u32 index) {
    const Result r = track.RemoveKey(index);
    if (Succeeded(r)) this->SetModified();
    return r;
  }
  // The bulk form: erases every key whose flag in `keep` is false in one
  // compaction, resets the cache and marks modified when keys went.
  // kErrInvalidArg without one flag per key, kDone when every key stays.
  template <typename Track>
  Result RemoveTrackKeys(Track& track, const std::vector<bool>& keep) {
    return RemoveKeptTrackKeys(*this, track, keep);
  }

 private:
  // `visit(track, names)` for each track of `self` in record order.
  template <typename Owner, typename Visit>
  static void ForEachTrack(Owner& self, const Visit& visit) {
    std::apply([&](const auto&... entry) { (visit(self.*entry.member, entry.names), ...); }, Derived::Tracks());
  }
  const Derived& This() const { return static_cast<const Derived&>(*this); }
};

}  // namespace KT
