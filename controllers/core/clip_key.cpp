/*
 * Converts older clip records into clip keys and describes a clip key's members.
 * ReadLegacyClipRecord fills a LegacyClipRecord from a fixed 36-byte block or from a versioned
 * field form, and FromLegacy then copies it into a key along with a time. The 24- and 20-byte
 * records go through FromRecord20, which resets the key first. Every float time is truncated
 * toward zero and passed through ClampKeyTime on the way in.
 */
#include "controllers/core/clip_key.h"

#include "objectmodel/stream_fields.h"
#include "objectmodel/time_helpers.h"

namespace KT {

// Assigning a default-constructed record gives every field its member initializer.
void InitLegacyClipRecord(LegacyClipRecord& record) { record = LegacyClipRecord(); }

void CClipKey::DescribeMembers(CMemberVisitor& visitor) {
  visitor.OpenGroup();
  CTimeKey::DescribeMembers(visitor);
  DescribeKeyLevel(visitor, *this);
  // The cast picks the transition-key level, so its fields are reported after the clip's own.
  DescribeKeyLevel(visitor, static_cast<const CTransitionKey&>(*this));
  visitor.EndGroup();
}

// Channel is not assigned, so it keeps whatever value the key already had.
void CClipKey::FromLegacy(const LegacyClipRecord& record, i32 time) {
  Time = time;
  Frequency = record.Frequency;
  ClipID = record.ClipID;
  LoopCount = record.LoopCount;
  BeginTime = record.BeginTime;
  EndTime = record.EndTime;
  Padding = record.Padding;
  TransitionRange = record.TransitionRange;
  Priority = record.Priority;
  Persist = record.Persist;
  TransitionType = record.TransitionType;
  TransitionStrength = record.TransitionStrength;
  Reverse = record.Reverse;
  TimeWarpType = record.TimeWarpType;
  TimeWarpStrength = record.TimeWarpStrength;
}

void CClipKey::FromRecord24(const ClipRecord24& record) {
  // The shared fields are repacked so that one conversion serves both record sizes;
  // TransitionRange must be set afterwards because FromRecord20 resets the whole key.
  ClipRecord20 common{record.Time, record.ClipID, record.LoopCount, record.BeginTime, record.EndTime};
  FromRecord20(common);
  TransitionRange = record.TransitionRange;
}

void CClipKey::FromRecord20(const ClipRecord20& record) {
  *this = CClipKey();
  // Example: 12.9f becomes 12 and -3.7f becomes -3 before clamping.
  Time = ClampKeyTime(FloatToIntTrunc(record.Time));
  ClipID = record.ClipID;
  // These files played every clip at least once; 0 did not mean endless yet.
  LoopCount = record.LoopCount == 0 ? 1 : record.LoopCount;
  BeginTime = ClampKeyTime(FloatToIntTrunc(record.BeginTime));
  EndTime = ClampKeyTime(FloatToIntTrunc(record.EndTime));
}

namespace {

// An f32 time truncated toward zero, or an i32 time, by the record's form.
Result ReadLegacyTime(CStream& stream, bool asFloat, i32& value) {
  // On a failed float read, `value` is left unchanged.
  if (!asFloat) return ReadU32(stream, value);
  f32 f = 0.0f;
  const Result r = ReadU32(stream, f);
  if (Succeeded(r)) value = ClampKeyTime(FloatToIntTrunc(f));
  return r;
}

// Field-form versions at which the layout changed.
constexpr u32 kLegacyIntegerTimes = 201;  // times as i32 from here on
// Versions are major * 100 + minor, so 201 stands for 2.01 and 202 for 2.02.
constexpr u32 kLegacyTimeWarp = 202;      // strength and time warp stored from here on

// The 36-byte clip block of the oldest legacy records.
struct LegacyClipBlock {
  f32 frequency;
  i32 clipId;
  u32 loopCount;
  f32 beginTime;
  f32 endTime;
  f32 transitionRange;
  f32 priority;
  u8 unused[4];
  u8 persist;
  u8 padding[3];
  // frequency, beginTime, endTime, transitionRange, priority
  static constexpr u64 kStoredFloatWords = 0x79;
};
// ReadElements fills the struct as a single block, so its layout must be exactly 36 bytes.
static_assert(sizeof(LegacyClipBlock) == 36);

Result ReadBlockForm(CStream& stream, LegacyClipRecord& record) {
  LegacyClipBlock block{};
  const Result r = ReadElements(stream, &block, 1);
  if (Failed(r)) return r;
  record.Frequency = block.frequency;
  record.ClipID = block.clipId;
  record.LoopCount = block.loopCount;
  // Padding, TransitionType, Reverse and the time-warp fields are absent from this form and keep
  // the record's values.
  record.BeginTime = ClampKeyTime(FloatToIntTrunc(block.beginTime));
  record.EndTime = ClampKeyTime(FloatToIntTrunc(block.endTime));
  record.TransitionRange = block.transitionRange;
  record.Priority = block.priority;
  // Any nonzero byte reads as true.
  record.Persist = block.persist > 0;
  return kOk;
}

Result ReadFieldForm(CStream& stream, LegacyClipRecord& record) {
  u32 pair[2] = {0, 0};
  Result r = stream.Read(pair, sizeof(pair), sizeof(pair));
  if (Failed(r)) return r;
  // In 64 bits, so that no stored pair wraps into a small version.
  const u64 version = static_cast<u64>(pair[0]) * 100 + pair[1];
  const bool floatTimes = version < kLegacyIntegerTimes;
  r = ReadU32(stream, record.Frequency);
  if (Succeeded(r)) r = ReadU32(stream, record.ClipID);
  if (Succeeded(r)) r = ReadU32(stream, record.LoopCount);
  if (Succeeded(r)) r = ReadLegacyTime(stream, floatTimes, record.BeginTime);
  if (Succeeded(r)) r = ReadLegacyTime(stream, floatTimes, record.EndTime);
  if (Succeeded(r)) r = ReadU32(stream, record.TransitionRange);
  if (Succeeded(r)) r = ReadU32(stream, record.Priority);
  if (Succeeded(r)) r = ReadLegacyTime(stream, floatTimes, record.Padding);
  if (Succeeded(r)) r = ReadBool(stream, record.Persist);
  if (Succeeded(r)) r = ReadU32(stream, record.TransitionType);
  if (Succeeded(r)) r = ReadBool(stream, record.Reverse);
  // Below 2.02 these three fields keep their prior values.
  if (Succeeded(r) && version >= kLegacyTimeWarp) {
    r = ReadU32(stream, record.TransitionStrength);
    if (Succeeded(r)) r = ReadU32(stream, record.TimeWarpType);
    if (Succeeded(r)) r = ReadU32(stream, record.TimeWarpStrength);
  }
  // Each read runs only after the one before it succeeded, so `r` holds the first failure.
  return r;
}

}  // namespace

Result ReadLegacyClipRecord(CStream& stream, bool blockForm, LegacyClipRecord& record) {
  return blockForm ? ReadBlockForm(stream, record) : ReadFieldForm(stream, record);
}

}  // namespace KT
