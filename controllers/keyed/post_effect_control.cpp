/*
 * Drives a post effect's variables from a list of key tracks, matched to the variables by index.
 * Update blends each track at the local time and writes the result into the matching variable
 * while a modified-guard is held. Tracks without keys leave their variable untouched. CTrackList
 * stores the tracks as a u32 count followed by each track's own record, and its size methods
 * follow that same layout. Older records are converted from packed legacy keys through the same
 * count-then-tracks reader.
 */
#include "controllers/keyed/post_effect_control.h"

#include <algorithm>
#include <new>

#include "controllers/core/legacy_key_arrays.h"

namespace KT {

namespace {

// A key of the 1.00 record: no version pairs.
struct LegacyVarKey {
  i32 Time;
  u32 TransitionType;
  f32 TransitionStrength;
  f32 Data[4];
  static constexpr u64 kStoredFloatWords = 0x7C;  // TransitionStrength and Data
};
// Four bytes each for Time, TransitionType and TransitionStrength plus 16 for Data give 28, the
// size of one stored legacy key.
static_assert(sizeof(LegacyVarKey) == 28);

}  // namespace

void CPostEffectControl::CVarKey::DescribeMembers(CMemberVisitor& visitor) { DescribeTransitionKey(visitor, *this); }

Result CPostEffectControl::CTrackList::Write(CStream& stream) const {
  // The count goes first. If writing it fails, the loop's first check returns before any track is
  // written; otherwise the result of the last track write is returned.
  Result r = WriteU32(stream, static_cast<u32>(tracks_.size()));
  for (const VarTrack& track : tracks_) {
    if (Failed(r)) return r;
    r = track.Write(stream);
  }
  return r;
}

// Shared by Read and the legacy loader, which differ only in how one track is read.
template <typename ReadTrack>
Result CPostEffectControl::CTrackList::ReadWith(CStream& stream, ReadTrack readTrack) {
  u32 count = 0;
  Result r = ReadU32(stream, count);
  if (Failed(r)) return r;
  // Each track takes at least its key count; a track costs far more in
  // memory than that, so the list grows as the tracks are read.
  return ReadListElements(stream, tracks_, count, 4, readTrack);
}

Result CPostEffectControl::CTrackList::Read(CStream& stream) {
  return ReadWith(stream, [&stream](VarTrack& track) { return track.Read(stream); });
}

u32 CPostEffectControl::CTrackList::GetSaveSize() const {
  // Four bytes for the count, then each track's own record size, in the order Write uses.
  u32 size = 4;
  for (const VarTrack& track : tracks_) size += track.GetSaveSize();
  return size;
}

void CPostEffectControl::CTrackList::DescribeMembers(CMemberVisitor& visitor, const char16_t* name) const {
  visitor.RecordArray(name, static_cast<u32>(tracks_.size()), [this](u32 index, CMemberVisitor& v) {
    v.OpenGroup();
    tracks_[index].DescribeMembers(v, u"VarKeys");
    v.EndGroup();
  });
}

u32 CPostEffectControl::CTrackList::GetMemorySize() const {
  // Counts the vector's whole capacity, not just its size, then adds what each track holds beyond
  // itself.
  u32 size = static_cast<u32>(tracks_.capacity() * sizeof(VarTrack));
  for (const VarTrack& track : tracks_) size += track.GetMemorySize();
  return size;
}

Result CPostEffectControl::Update(i32 time) {
  if (CheckActive() == kDone) return kDone;
  CPostEffect* effect = nullptr;
  const Result r = BoundObjectOf(*this, effect);
  if (Failed(r)) return r;
  std::vector<VarTrack>& tracks = tracks_.Tracks();
  // Tracks are matched to variables by index, so a count mismatch is refused before anything is
  // written. Example: 3 tracks for an effect with 4 variables gives kErrNotFound.
  if (tracks.size() != effect->GetVariableCount()) return kErrNotFound;
  // Held across the whole loop, so every SetVariable below runs under the same guard.
  const CModifiedGuard guard(effect);
  const i32 t = LocalTime(time);
  for (u32 i = 0; i < tracks.size(); ++i) {
    KeyBracket bracket;
    // A track with no keys skips its variable, which keeps whatever value it already had.
    if (tracks[i].Bracket(t, BlendRule::kLaterKey, bracket) == kKeySearchNone) continue;
    effect->SetVariable(i, tracks[i].Blend(bracket, &CVarKey::afData));
  }
  return kOk;
}

i32 CPostEffectControl::GetEndTime() const {
  i32 end = kZeroTime;
  // Starts at kZeroTime and takes the largest track end, so no tracks or only empty ones give
  // kZeroTime.
  for (const VarTrack& track : tracks_.Tracks()) end = std::max(end, track.GetEndTime(EndTimeRule::kAtLeastZero));
  return end;
}

u32 CPostEffectControl::GetMemorySize() const {
  // sizeof(tracks_) counts the list object itself; its GetMemorySize adds the vector buffer and
  // the keys.
  return CDataControl::GetMemorySize() + static_cast<u32>(sizeof(tracks_)) + tracks_.GetMemorySize();
}

Result CPostEffectControl::LoadOwn(CStream& stream, CStreamLoadRecord& record, u32 storedVersion) {
  if (storedVersion >= kVersionKeyRecords) return CControlLevel::LoadOwn(stream, record, storedVersion);
  return tracks_.ReadWith(stream, [&stream](VarTrack& track) {
    std::vector<LegacyVarKey> stored;
    Result r = ReadLegacyArray(stream, stored);
    if (Failed(r)) return r;
    std::vector<CVarKey>& keys = track.MutableKeys();
    // If allocation fails, the track is left empty rather than half-filled and kErrOutOfMemory is
    // reported.
    try {
      keys.assign(stored.size(), CVarKey());
    } catch (const std::bad_alloc&) {
      keys.clear();
      return kErrOutOfMemory;
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
      keys[i].Time = stored[i].Time;
      keys[i].TransitionType = stored[i].TransitionType;
      keys[i].TransitionStrength = stored[i].TransitionStrength;
      // The four stored floats go to the start of afData.
      std::copy(std::begin(stored[i].Data), std::end(stored[i].Data), keys[i].afData.begin());
    }
    // r holds the successful array read's result at this point.
    return r;
  });
}

Result CPostEffectControl::CopyOwnTo(CPostEffectControl& target) const {
  try {
    // Only the track list is copied here. An allocation failure while copying is turned into
    // kErrOutOfMemory.
    target.tracks_ = tracks_;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

}  // namespace KT
