/*
 * Chooses, each frame, which child drives the transform, and blends toward a child that will take
 * over soon. Choose runs PickAt once or twice over the children to find the winner. It then
 * gathers the winner's and the other children's time spans for the fade window into per-thread
 * ChoiceSpans scratch lists and works out the earliest takeover and its eased weight.
 * UpdateTransform evaluates the winner at the mapped time and the incoming child at its takeover
 * time, then interpolates their local transforms. CollectTimeSpans folds every child's spans
 * together with MergeTimeSpans, so a selector holding this one as a child sees them too.
 */
#include "controllers/composite/rts_selector_control.h"

#include <algorithm>
#include <limits>
#include <new>

#include "controllers/core/keyframe_control.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/scratch_lease.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/time_helpers.h"
#include "scene/spatial.h"

namespace KT {

namespace {

i32 ClampTime(i64 value) {
  // This clamps rather than wraps, so a 64-bit sum such as m plus the look-ahead stays at the i32
  // maximum instead of turning negative.
  return static_cast<i32>(std::clamp<i64>(value, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()));
}

// A child's spans for a window into `track` (its former contents
// replaced), its lists made equally long.
void SpansOf(CControl& child, i32 start, i32 duration, TimeSpanTrack& track) {
  track.Clear();
  child.CollectTimeSpans(start, duration, track.times, track.priorities, track.fades);
  // Cutting all three lists to the shortest keeps index i describing one span in each, and Choose
  // indexes priorities by times.size().
  const std::size_t n = std::min({track.times.size(), track.priorities.size(), track.fades.size()});
  track.times.resize(n);
  track.priorities.resize(n);
  track.fades.resize(n);
}

// The spans Choose compares: the winner's and another child's. Kept per
// thread and nesting level, since a selector chooses every frame, with a
// first room for a few spans (a fade's window holds few).
struct ChoiceSpans {
  static constexpr std::size_t kFirstRoom = 16;
  ChoiceSpans() {
    for (TimeSpanTrack* track : {&own, &other}) {
      track->times.reserve(kFirstRoom);
      track->priorities.reserve(kFirstRoom);
      track->fades.reserve(kFirstRoom);
    }
  }
  TimeSpanTrack own;
  TimeSpanTrack other;
};

}  // namespace

f32 StepValueAt(const TimeSpanTrack& track, i32 time) {
  f32 value = 0.0f;
  const std::size_t n = std::min(track.times.size(), track.priorities.size());
  // Every entry is checked, so the track need not be sorted, and a later entry in list order wins.
  // Example: with times {0, 10} and priorities {1, 3}, the value is 1 at time 5, 3 at time 10 and
  // 0 at time -1.
  for (std::size_t i = 0; i < n; ++i) {
    if (track.times[i] <= time) value = track.priorities[i];
  }
  return value;
}

TimeSpanTrack MergeTimeSpans(const TimeSpanTrack& p, const TimeSpanTrack& q, f32 transitionTime) {
  const std::size_t np = std::min({p.times.size(), p.priorities.size(), p.fades.size()});
  const std::size_t nq = std::min({q.times.size(), q.priorities.size(), q.fades.size()});
  if (nq == 0) return p;
  if (np == 0) return q;
  const TimeSpanTrack* tracks[2] = {&p, &q};
  const std::size_t sizes[2] = {np, nq};
  std::size_t index[2] = {0, 0};
  TimeSpanTrack out;
  std::vector<int> sources;  // 0: P, 1: Q, for every output entry
  while (index[0] < np && index[1] < nq) {
    // s is the track whose next entry comes first; on equal times Q's entry is taken.
    const int s = p.times[index[0]] >= q.times[index[1]] ? 1 : 0;
    const i32 te = tracks[s]->times[index[s]];
    const f32 inEffect[2] = {StepValueAt(p, te), StepValueAt(q, te)};
    // w is the owner at te: the track with the higher priority in effect, or the event's own track
    // on a tie.
    const int w = inEffect[1] > inEffect[0] ? 1 : inEffect[1] < inEffect[0] ? 0 : s;
    // Example with T = 200, P = {0: 1, 100: 1} and Q = {50: 2}. P's entry at 0 is output first. At
    // te = 50, Q's 2 beats P's 1, so (50, 2, min(200, 50) = 50) is output. P's leftover entry at
    // 100 is dropped, because 1 is not above 2 and P is not the last owner.
    if (!out.Empty() && sources.back() != w && out.times.back() < te) {
      // The owner changes at te: a fade from the last output entry.
      const f32 since = static_cast<f32>(static_cast<i64>(te) - out.times.back());
      out.Add(te, inEffect[w], std::min(transitionTime, since));
      sources.push_back(w);
      ++index[s];
    } else if (!out.Empty() && s != w) {
      ++index[s];
    } else {
      const TimeSpanTrack& owner = *tracks[w];
      out.Add(owner.times[index[w]], owner.priorities[index[w]], owner.fades[index[w]]);
      sources.push_back(w);
      ++index[w];
    }
  }
  // The first pass of the walk always outputs an entry, so back() is defined here. A leftover
  // entry is appended only if it belongs to the last owner or its priority is strictly above the
  // last output; a NaN priority never passes this test.
  for (int r = 0; r < 2; ++r) {
    const TimeSpanTrack& rest = *tracks[r];
    for (; index[r] < sizes[r]; ++index[r]) {
      const f32 priority = rest.priorities[index[r]];
      if (sources.back() != r && !(priority > out.priorities.back())) continue;
      out.Add(rest.times[index[r]], priority, rest.fades[index[r]]);
      sources.push_back(r);
    }
  }
  return out;
}

// --- evaluation ----------------------------------------------------------------------------

void CRTSSelectorControl::PickAt(i32 time, Pick& pick) {
  const u32 count = GetChildCount();
  // Each child sees the best time, claim time and best priority left by the children before it.
  // Answers 2 and 3 always take over, even from a final claim, and they set final afresh. Answer 1
  // takes over only while no final claim stands. With no taker, the winner stays as it was, which
  // is 0 on the first pass.
  for (u32 i = 0; i < count; ++i) {
    CRTSControl* child = GetChild(i);
    if (child == nullptr) continue;
    child->UpdatePriority(time);
    const Result r = child->PickByPriority(time, pick.bestTime, pick.claimTime, pick.bestPriority);
    if (r == 2 || r == 3 || (r == 1 && !pick.final)) {
      pick.winner = i;
      pick.bestPriority = child->GetPriority();
      pick.final = r == 3;
    }
  }
}

Result CRTSSelectorControl::Choose(i32 time, Choice& choice) {
  if (GetChildCount() == 0) return kErrInvalidArg;
  i32 cycles = 0;
  const i32 m = MapTime(time, GetEndTime(), cycles);
  Pick pick;
  PickAt(time, pick);
  // The second pass continues from the first pass's state, so its children compete against the
  // best priority already found.
  if (!pick.final) {
    // A claim that starts or ends elsewhere is asked again from there.
    if (pick.bestTime != time) {
      PickAt(pick.bestTime, pick);
    } else if (pick.claimTime != time && pick.claimTime != kOpenTime) {
      PickAt(pick.claimTime, pick);
    }
  }
  choice = Choice{pick.winner, pick.winner, m, 0.0f};
  const f32 t = transitionTime_;
  // NaN fades nothing either.
  if (!(t > kNoFade)) return kOk;

  // Look-ahead: the earliest takeover by another child within the fade.
  CRTSControl* winner = GetChild(pick.winner);
  // The window is whole milliseconds; for example, T = 200.7 looks 200 ms ahead.
  const i32 ahead = FloatToIntTrunc(t);
  const CScratchLease<ChoiceSpans> spans;
  TimeSpanTrack& own = spans->own;
  TimeSpanTrack& other = spans->other;
  own.Clear();
  if (winner != nullptr) SpansOf(*winner, m, ahead, own);
  // The window end is kept in 64 bits so that m plus the look-ahead cannot overflow. Each earlier
  // takeover narrows the window that later children are asked about.
  i64 takeover = static_cast<i64>(m) + ahead;
  f32 current = pick.bestPriority;
  u32 incoming = pick.winner;
  const u32 count = GetChildCount();
  for (u32 i = 0; i < count; ++i) {
    CRTSControl* child = GetChild(i);
    if (i == pick.winner || child == nullptr || !child->IsActive()) continue;
    SpansOf(*child, m, ClampTime(takeover - m), other);
    for (std::size_t j = 0; j < other.Size(); ++j) {
      const f32 priority = other.priorities[j];
      bool candidate = false;
      i64 at = 0;
      // If the winner has no spans, the other child is compared against the pick's best priority
      // and takes over at its span's start.
      if (own.Empty()) {
        candidate = priority > pick.bestPriority;
        at = other.times[j];
      } else {
        // Only the first winner span that this span outranks is used, and the takeover is the
        // later of the two start times.
        for (std::size_t k = 0; k < own.Size() && !candidate; ++k) {
          if (priority > own.priorities[k]) {
            candidate = true;
            at = std::max(other.times[j], own.times[k]);
          }
        }
      }
      // Once one of a child's spans replaces the current takeover, the rest of that child's spans
      // are skipped. On a time tie the higher priority wins; on an equal priority the earlier
      // child keeps it.
      if (candidate && (at < takeover || (at == takeover && priority > current))) {
        takeover = at;
        current = priority;
        incoming = i;
        break;
      }
    }
  }
  const i32 c = ClampTime(takeover);
  // Example with T = 200, best time 900 and C = 1100: D = min(200, 200) = 200. At m = 1000, r =
  // min(1000 + 200 - 1100, 200) = 100, so f = 0.5; at m = 1100, f = 1.
  const f32 d = std::min(t, static_cast<f32>(static_cast<i64>(c) - pick.bestTime));
  if (incoming == pick.winner || !(d >= kNoFade)) return kOk;
  const f32 r = std::min(static_cast<f32>(m) + d - static_cast<f32>(c), d);
  // Held to [0, 1]: with the best time after m (a Frequency below 1, or a
  // wrapped time) the fraction would be negative and the ease curves give
  // NaN for a negative base. NaN itself gives 0.
  f32 f = r / d;
  f = f > 0.0f ? std::min(f, 1.0f) : 0.0f;
  choice.incoming = incoming;
  // The incoming child is evaluated at the fixed takeover time, so the blend moves toward one pose
  // while f grows.
  choice.incomingTime = c;
  choice.weight = EaseTransition(f, transitionType_, kDefaultTransitionStrength);
  return kOk;
}

Result CRTSSelectorControl::UpdateTransform(i32 time) {
  const CEvaluationDepthGuard guard;  // nested containers: bounded
  if (guard.Exceeded()) return kErrInvalidArg;
  if (!IsActive()) return kDone;
  if (GetChildCount() == 0) {
    const Result r = InitFromSlaveMode();
    return Failed(r) ? r : kDone;
  }
  CSpatial* spatial = nullptr;
  Result r = GetBoundSpatial(spatial);
  if (Failed(r)) return r;
  Choice choice;
  r = Choose(time, choice);
  if (Failed(r)) return r;
  // This is recorded before any child is evaluated, so it names the winner even if a child then
  // fails.
  lastActiveChannel_ = choice.winner;
  i32 cycles = 0;
  // This repeats Choose's mapping, so the winner is evaluated at the start of the look-ahead
  // window.
  const i32 m = MapTime(time, GetEndTime(), cycles);
  CRTSControl* a = GetChild(choice.winner);
  CRTSControl* b = GetChild(choice.incoming);
  // An empty slot of a loaded list evaluates nothing: the other side drives
  // alone, and with neither SlaveMode gives the transform.
  if (a == nullptr && b == nullptr) {
    r = InitFromSlaveMode();
    return Failed(r) ? r : kDone;
  }
  if (a != nullptr) {
    r = a->UpdateTransform(m);
    if (Failed(r)) return r;
  }
  // b equals a when nothing fades in, and the winner is then evaluated only once.
  if (b != nullptr && b != a) {
    r = b->UpdateTransform(choice.incomingTime);
    if (Failed(r)) return r;
  }
  // With one side missing or no incoming child, the choice's weight is ignored and that side's
  // Local is used whole.
  if (a == nullptr || b == nullptr || b == a) {
    SetLocalAndCompose((a != nullptr ? a : b)->GetLocal(), *spatial);
    return kOk;
  }
  SetLocalAndCompose(InterpolateRts(a->GetLocal(), b->GetLocal(), choice.weight), *spatial);
  return kOk;
}

Result CRTSSelectorControl::CollectTimeSpans(i32 start, i32 duration, std::vector<i32>& times,
                                             std::vector<f32>& priorities, std::vector<f32>& spans) {
  TimeSpanTrack merged;
  // Swapping starts the merge from whatever the caller's lists already hold and reuses their
  // memory; the swaps at the end hand the result back.
  merged.times.swap(times);
  merged.priorities.swap(priorities);
  merged.fades.swap(spans);
  for (const CPointer<CRTSControl>& child : GetChildren()) {
    if (!child) continue;
    TimeSpanTrack track;
    SpansOf(*child, start, duration, track);
    // Fades are zeroed so that only the owner changes found by the merge carry a fade.
    std::fill(track.fades.begin(), track.fades.end(), 0.0f);
    merged = MergeTimeSpans(merged, track, transitionTime_);
  }
  times.swap(merged.times);
  priorities.swap(merged.priorities);
  spans.swap(merged.fades);
  return kOk;
}

// --- root protocol ------------------------------------------------------------------------------

Result CRTSSelectorControl::CreateInstance(CPointer<CBase>& out) const {
  try {
    return CreateCopy(*this, out);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

Result CRTSSelectorControl::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  auto* other = DynamicCast<CRTSSelectorControl>(target);
  if (other == nullptr) return kErrNotFound;
  // If moving the children fails, the target keeps its own transition settings.
  const Result r = CopyListTo(*other, displaced, flags);
  if (Failed(r)) return r;
  other->transitionTime_ = transitionTime_;
  other->transitionType_ = transitionType_;
  return kOk;
}

Result CRTSSelectorControl::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CRTSControl::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 version = stream.GetStoredVersion(StaticClassRecord());
  // This default is set before reading, so records older than kVersionTransitionType, which store
  // no type, keep it.
  transitionType_ = TT_EASE_IN_OUT;
  r = ReadU32(stream, transitionTime_);
  if (Succeeded(r) && version >= static_cast<i32>(kVersionTransitionType)) r = ReadU32(stream, transitionType_);
  // Child ids are read as 8 bytes only from kVersionWideChildIds on. The fields are read in the
  // order Save writes them.
  if (Succeeded(r)) r = ReadChildList(stream, record, version >= static_cast<i32>(kVersionWideChildIds));
  return r;
}

Result CRTSSelectorControl::Save(CStream& stream, u32 flags) {
  Result r = CRTSControl::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteFloat(stream, transitionTime_);
  if (Succeeded(r)) r = WriteU32(stream, transitionType_);
  if (Succeeded(r)) r = WriteChildList(stream);
  return r;
}

void CRTSSelectorControl::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CRTSSelectorControl Member");
  visitor.OpenGroup();
  visitor.UInt(u"LastActiveChannel", &lastActiveChannel_);
  visitor.Float(u"fTransitionTime", &transitionTime_);
  visitor.Enum(u"TransitionType", reinterpret_cast<i32*>(&transitionType_), kTransitionTypeNames,
               kTransitionTypeCount);
  visitor.EndGroup();
  CRTSControl::DescribeMembers(visitor);
}

u32 CRTSSelectorControl::GetMemorySize() const {
  return CRTSControl::GetMemorySize() + GetChildListMemorySize() + 16;
}

u32 CRTSSelectorControl::GetSaveSize() const { return CRTSControl::GetSaveSize() + 16 + GetChildListSaveSize(); }

}  // namespace KT
