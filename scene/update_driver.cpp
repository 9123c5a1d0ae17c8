#include "scene/update_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "objectmodel/chain_walk.h"
#include "objectmodel/pointer_set.h"
#include "objectmodel/prefetch.h"
#include "objectmodel/scratch_lease.h"
#include "objectmodel/update_failure.h"
#include "scene/animated_walk_hint.h"
#include "scene/collect_walk_hint.h"

namespace KT {

namespace {

// The order of one kind of pass, kept with the list and depths it was
// made for. The order follows only from those (ascending depth, equal
// depths in list order), so when a pass finds the same list with the same
// depths as last time, the last order is the order again and the sort is
// left out.
struct UpdateDriverOrder {
  std::vector<u32> order;
  std::vector<const void*> list;
  std::vector<i32> depths;
};

// The memory one pass (or one UpdateScene) works in: the collected
// spatials and animated objects, each one's depth, and the order in which
// each kind of pass runs them. It is kept from call to call, so a frame
// after the first allocates nothing; the values in it are recomputed by
// every call.
struct UpdateDriverScratch {
  // A first room for the lists, so that a pass whose lists are small but
  // change from frame to frame (a selection node showing another option)
  // does not allocate whenever they reach a size they never had.
  static constexpr std::size_t kFirstRoom = 64;
  UpdateDriverScratch() {
    spatials.reserve(kFirstRoom);
    lastSpatials.reserve(kFirstRoom);
    childLists.reserve(kFirstRoom);
    lastChildLists.reserve(kFirstRoom);
    firstControls.reserve(kFirstRoom);
    animated.reserve(kFirstRoom);
    objects.reserve(kFirstRoom);
    selected.reserve(kFirstRoom);
    depths.reserve(kFirstRoom);
    for (UpdateDriverOrder* kept : {&transformOrder, &subStepOrder, &dataOrder}) {
      kept->order.reserve(kFirstRoom);
      kept->list.reserve(kFirstRoom);
      kept->depths.reserve(kFirstRoom);
    }
  }

  std::vector<CSpatial*> spatials;
  // The last collection's spatials and the child lists its walk read, and
  // the lists the running one reads, lent to its walk (CCollectWalkHint).
  std::vector<CSpatial*> lastSpatials;
  std::vector<const void*> lastChildLists;
  std::vector<const void*> childLists;
  // Each collected spatial's first controller as the transform pass
  // began, lent with `spatials` to the walk that collects the animated
  // objects (CAnimatedWalkHint).
  std::vector<const CDorun*> firstControls;
  std::vector<CDorun*> animated;
  std::vector<CDorun*> objects;
  CPointerSet listed;  // the objects of `objects`, to drop repeats
  std::vector<CSpatial*> selected;
  std::vector<i32> depths;
  UpdateDriverOrder transformOrder;
  UpdateDriverOrder subStepOrder;
  UpdateDriverOrder dataOrder;
};

// Passes run inside passes (a data update that updates a subtree of its
// own), so each running call leases its own scratch from a per-thread
// stack of them.
using UpdateDriverScratchLease = CScratchLease<UpdateDriverScratch>;

// Makes `kept.order` the indices of `list` in ascending `depths`, equal
// depths in list order: an ordered multimap's walk, where an entry goes
// after the entries of equal depth already present.
template <typename T>
const std::vector<u32>& OrderByDepth(UpdateDriverOrder& kept, const std::vector<T*>& list,
                                     const std::vector<i32>& depths) {
  const std::size_t n = list.size();
  // The kept list holds the same addresses as `const void*`: compared as
  // bytes, the whole list at once rather than element by element.
  static_assert(sizeof(T*) == sizeof(const void*));
  const bool same = kept.list.size() == n && kept.depths == depths &&
                    (n == 0 || std::memcmp(kept.list.data(), list.data(), n * sizeof(const void*)) == 0);
  if (same) return kept.order;
  kept.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) kept.order[i] = static_cast<u32>(i);
  // Ties are broken by position, which makes the order the stable one
  // without the temporary buffer of a stable sort.
  std::sort(kept.order.begin(), kept.order.end(), [&depths](u32 a, u32 b) {
    return depths[a] != depths[b] ? depths[a] < depths[b] : a < b;
  });
  kept.list.assign(list.begin(), list.end());
  kept.depths = depths;
  return kept.order;
}

// The passes below ask ahead for the lines of the objects they reach next
// (objectmodel/prefetch.h): the spatial kSpatialsAhead places on, and the
// first controller of the one kControlsAhead places on, whose chain head
// the earlier request has brought in by then.
constexpr std::size_t kSpatialsAhead = 8;
constexpr std::size_t kControlsAhead = 4;
// The transform pass also asks for the data the first controller of the
// spatial kDataAhead places on reads outside itself (its keys), through
// the controller the earlier request has brought in by then.
constexpr std::size_t kDataAhead = 2;
// The bytes asked for of each object: the fields the passes read sit in a
// spatial's first 512 bytes and in a controller's. The transform steps ask
// only for the spatial's lines a transform reads and writes
// (CSpatial::TransformBytes), not for those of its child list and
// bound: a request that brings in a line no step reads takes a place the
// requests for the next objects wait for.
constexpr std::size_t kPrefetchedBytes = 512;

inline void PrefetchObject(const void* object) { PrefetchBytes(object, kPrefetchedBytes); }

// Calls `step(k)` for k = 0 .. n - 1, the first failure ending the loop,
// asking ahead for the lines of spatial(k + kSpatialsAhead) and of the
// first controller of spatial(k + kControlsAhead), and with
// `TransformData` for what the first controller of spatial(k + kDataAhead)
// reads outside itself. A keyed controller's keys lie in a block of their
// own, one per track: when the processor's caches are shared with a busy
// neighbour, the reads of the first, last and cached keys of each track
// wait for memory, and asked for ahead they no longer hold the pass up.
template <bool TransformData = false, typename SpatialAt, typename Step>
Result ForEachPrefetched(std::size_t n, SpatialAt spatial, Step step) {
  if (n == 0) return kOk;
  // Taken from the first spatial, which the pass runs at once: the spatials
  // ahead are asked for by address, never read (a step may free one). The
  // size is the same for every spatial, so the compiler knows it and lays
  // the requests out one by one instead of looping over them.
  std::size_t transformBytes = 0;
  if constexpr (TransformData) transformBytes = spatial(0)->TransformBytes();
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kSpatialsAhead < n) {
      if constexpr (TransformData) {
        PrefetchBytes(spatial(k + kSpatialsAhead), transformBytes);
      } else {
        PrefetchObject(spatial(k + kSpatialsAhead));
      }
    }
    if (k + kControlsAhead < n) {
      if (const CDorun* c = spatial(k + kControlsAhead)->GetFirstControl()) PrefetchObject(c);
    }
    if constexpr (TransformData) {
      if (k + kDataAhead < n) {
        if (const CDorun* c = spatial(k + kDataAhead)->GetFirstControl()) c->PrefetchTransformData();
      }
    }
    const Result r = step(k);
    // A failure is recorded with the spatial whose step gave it
    // (CUpdateFailure) before it ends the pass.
    if (Failed(r)) [[unlikely]] return CUpdateFailure::Noted(spatial(k), nullptr, r);
  }
  return kOk;
}

// The result of `object`'s step (its update or depth query): a failure
// is recorded with the object (CUpdateFailure) before it ends the pass.
Result StepOf(CDorun* object, Result r) { return Failed(r) ? CUpdateFailure::Noted(object, nullptr, r) : r; }

// Runs UpdateTransform on `list` in `order`; the first failure ends the
// pass.
Result RunTransforms(const std::vector<u32>& order, const std::vector<CSpatial*>& list, i32 time) {
  // One walk along the chains for the whole pass: a tail that many
  // spatials' chains share is walked once (CChainWalk).
  const CChainWalk::Pass chains(WalkVisitKind::kChainTransform);
  // Neither list changes during the pass (a nested update leases lists of
  // its own): their elements are read through pointers taken once, not
  // through the vectors again after every call.
  const u32* const at = order.data();
  CSpatial* const* const spatials = list.data();
  return ForEachPrefetched<true>(
      order.size(), [at, spatials](std::size_t k) { return spatials[at[k]]; },
      [at, spatials, time](std::size_t k) { return spatials[at[k]]->UpdateTransform(time); });
}

// The transform pass over `spatials` with `scratch`; with `firstControls`,
// each spatial's first controller is kept there by the pass's first loop,
// which reads every spatial of the list before this pass runs a controller.
Result UpdateTransformPassIn(UpdateDriverScratch& scratch, const std::vector<CSpatial*>& spatials, i32 time,
                             std::vector<const CDorun*>* firstControls = nullptr) {
  if (firstControls != nullptr) {
    firstControls->clear();
    for (CSpatial* s : spatials) {
      s->SetDirty();
      firstControls->push_back(s->GetFirstControl());
    }
  } else {
    for (CSpatial* s : spatials) s->SetDirty();
  }
  scratch.depths.clear();
  const Result r = [&] {
    const CChainWalk::Pass chains(WalkVisitKind::kChainUpdateDepth);
    CSpatial* const* const at = spatials.data();
    return ForEachPrefetched(
        spatials.size(), [at](std::size_t k) { return at[k]; },
        [&scratch, at, time](std::size_t k) {
          i32 depth = 0;
          const Result depthResult = at[k]->GetUpdateDepth(time, depth);
          if (Succeeded(depthResult)) scratch.depths.push_back(depth);
          return depthResult;
        });
  }();
  if (Failed(r)) return r;
  return RunTransforms(OrderByDepth(scratch.transformOrder, spatials, scratch.depths), spatials, time);
}

// The data pass over `animated` with `scratch`; `once`: the list names
// each object once (as CollectAnimated makes it).
Result DataUpdatePassIn(UpdateDriverScratch& scratch, const std::vector<CDorun*>& animated, i32 time, bool once) {
  // The animated objects once each, in the order they were collected:
  // among equal depths that order decides which of two objects that write
  // the same data writes last, so it must not be one that addresses give
  // (they differ from build to build and from run to run).
  if (!once) {
    scratch.objects.clear();
    scratch.listed.Clear();
    for (CDorun* o : animated) {
      if (scratch.listed.Insert(o)) scratch.objects.push_back(o);
    }
  }
  const std::vector<CDorun*>& objects = once ? animated : scratch.objects;
  for (CDorun* o : objects) o->SetDirty();
  scratch.depths.clear();
  i32 context = time;
  {
    const CChainWalk::Pass chains(WalkVisitKind::kChainDataDepth);
    for (CDorun* o : objects) {
      i32 depth = 0;
      const Result r = StepOf(o, o->GetDataUpdateDepth(&context, depth));
      if (Failed(r)) return r;
      scratch.depths.push_back(depth);
    }
  }
  // The control chains and the sub-object chains are one walk each for the
  // whole pass: a tail many objects share is walked once by each.
  const CChainWalk::Pass chains(WalkVisitKind::kChainData);
  const CChainWalk::Pass subObjectChains(WalkVisitKind::kChainSubObjects);
  for (const u32 i : OrderByDepth(scratch.dataOrder, objects, scratch.depths)) {
    const Result r = objects[i]->Update(time);
    // A controller that keeps data without evaluating it ends its own
    // object's update only; the pass goes on with the next object, and
    // what its object's update recorded is no failure of the pass.
    if (r == kErrNotEvaluated) {
      CUpdateFailure::Clear();
      continue;
    }
    if (Failed(r)) return StepOf(objects[i], r);
  }
  return kOk;
}

// The sub-step pass over `spatials` with `scratch`.
Result SubStepPassIn(UpdateDriverScratch& scratch, const std::vector<CSpatial*>& spatials, i32 time) {
  for (CSpatial* s : spatials) s->SetDirty();
  const CChainWalk::Pass subSteps(WalkVisitKind::kChainSubSteps);
  const CChainWalk::Pass depths(WalkVisitKind::kChainUpdateDepth);
  // Asking the spatials that sub-step settles them and everything their
  // depth reads; only those are still clean afterwards.
  for (CSpatial* s : spatials) {
    if (!s->HasSubStepControls()) continue;
    i32 depth = 0;
    const Result r = StepOf(s, s->GetUpdateDepth(time, depth));
    if (Failed(r)) return r;
  }
  std::vector<CSpatial*>& selected = scratch.selected;
  selected.clear();
  scratch.depths.clear();
  for (CSpatial* s : spatials) {
    if (s->IsDirty()) continue;
    i32 depth = 0;
    const Result r = StepOf(s, s->GetUpdateDepth(time, depth));
    if (Failed(r)) return r;
    selected.push_back(s);
    scratch.depths.push_back(depth);
  }
  return RunTransforms(OrderByDepth(scratch.subStepOrder, selected, scratch.depths), selected, time);
}

// `top`'s animated objects, collected by a walk that is lent `spatials`,
// the spatials of `top`'s subtree collected a moment ago, as the order of
// its visits, with their first controllers (CAnimatedWalkHint). The passes
// in between may have freed some of those spatials (a controller or a view
// that edits the tree): the walk reads none of them.
Result CollectAnimatedAlong(CSpatial& top, const std::vector<CSpatial*>& spatials,
                            const std::vector<const CDorun*>& firstControls, std::vector<CDorun*>& animated) {
  const CAnimatedWalkHint hint(spatials, &firstControls);
  const CChainWalk::Pass chains(WalkVisitKind::kChainCollectAnimated);
  return top.CollectAnimated(animated);
}

// Collects `top`'s spatials into `scratch.spatials`, the walk lent the
// spatials and child lists the last collection in `scratch` met when that
// was of the same subtree (CCollectWalkHint).
Result CollectSpatialsIn(UpdateDriverScratch& scratch, CSpatial& top) {
  scratch.spatials.swap(scratch.lastSpatials);
  scratch.spatials.clear();
  scratch.childLists.swap(scratch.lastChildLists);
  scratch.childLists.clear();
  static const std::vector<CSpatial*> kNoSpatials;
  static const std::vector<const void*> kNoLists;
  const bool same = !scratch.lastSpatials.empty() && scratch.lastSpatials.front() == &top;
  Result r = kOk;
  {
    const CCollectWalkHint hint(&top, scratch.spatials, same ? scratch.lastSpatials : kNoSpatials,
                                same ? scratch.lastChildLists : kNoLists, scratch.childLists);
    r = top.CollectSpatials(scratch.spatials);
  }
  // The next collection fills the vectors swapped out here, and the one
  // after it these: both are given room for this one's lists now, so that
  // a frame after the first allocates nothing while it collects no more
  // spatials than one before it. A walk reads at most one child list a
  // spatial, whatever the subtree's shape.
  const std::size_t room = std::max(scratch.spatials.size(), scratch.childLists.size());
  scratch.lastSpatials.reserve(room);
  scratch.lastChildLists.reserve(room);
  scratch.childLists.reserve(room);
  return r;
}

}  // namespace

Result UpdateTransformPass(const std::vector<CSpatial*>& spatials, i32 time) {
  CUpdateFailure::Clear();
  const UpdateDriverScratchLease scratch;
  return UpdateTransformPassIn(*scratch, spatials, time);
}

Result SubStepPass(const std::vector<CSpatial*>& spatials, i32 time) {
  CUpdateFailure::Clear();
  const UpdateDriverScratchLease scratch;
  return SubStepPassIn(*scratch, spatials, time);
}

Result ViewPass(const std::vector<CSpatial*>& spatials, i32 time, CUpdateView* view) {
  if (view == nullptr) {
    for (CSpatial* s : spatials) s->SetCurrentLod(0);
    return kOk;
  }
  view->Prepare(time);
  for (CSpatial* s : spatials) s->UpdateForView(view);
  return kOk;
}

Result DataUpdatePass(const std::vector<CDorun*>& animated, i32 time) {
  CUpdateFailure::Clear();
  const UpdateDriverScratchLease scratch;
  return DataUpdatePassIn(*scratch, animated, time, false);
}

Result SubtreeUpdatePasses(CSpatial& top, i32 time) {
  CUpdateFailure::Clear();
  const UpdateDriverScratchLease lease;
  UpdateDriverScratch& scratch = *lease;
  const std::vector<CSpatial*>& spatials = scratch.spatials;
  Result r = CollectSpatialsIn(scratch, top);
  if (Succeeded(r)) r = UpdateTransformPassIn(scratch, spatials, time, &scratch.firstControls);
  if (Failed(r)) return r;
  std::vector<CDorun*>& animated = scratch.animated;
  animated.clear();
  r = CollectAnimatedAlong(top, spatials, scratch.firstControls, animated);
  return Succeeded(r) ? DataUpdatePassIn(scratch, animated, time, true) : r;
}

Result CSpatial::UpdateScene(i32 time, i32 span, f32 subStepRate, bool fromRoot, CUpdateView* view,
                             bool transformOnly) {
  CUpdateFailure::Clear();
  // The sub-step is checked before anything moves: a step that truncates to
  // no whole tick would never reach `time`.
  i64 step = 0;
  if (subStepRate != 0.0f) {
    const f32 ticks = 1.0f / subStepRate;
    if (!(ticks >= 1.0f)) return kErrInvalidArg;
    // A step longer than any window leaves nothing to sub-step.
    step = ticks < 4294967296.0f ? static_cast<i64>(ticks) : i64{4294967296};
  }

  // One scratch serves the whole call: its passes take no other.
  const UpdateDriverScratchLease lease;
  UpdateDriverScratch& scratch = *lease;
  // The sub-step and data passes fill scratch.spatials' neighbours, never
  // the list itself, so it stays the collected subtree throughout.
  const std::vector<CSpatial*>& spatials = scratch.spatials;
  Result r = CollectSpatialsIn(scratch, *this);
  if (Failed(r)) return r;

  if (step > 0) {
    // Neither the window's start nor `time` itself is a sub-step; the
    // transform pass covers `time`.
    const i64 start = std::max<i64>(0, static_cast<i64>(time) - span);
    for (i64 t = start + step; t < time; t += step) {
      r = SubStepPassIn(scratch, spatials, static_cast<i32>(t));
      if (Failed(r)) return r;
    }
  }

  r = UpdateTransformPassIn(scratch, spatials, time, transformOnly ? nullptr : &scratch.firstControls);
  if (Failed(r)) return r;
  if (transformOnly) return kOk;

  if (fromRoot && GetParent() != nullptr) {
    CSpatial* top = this;
    while (top->GetParent() != nullptr) top = top->GetParent();
    top->UpdateWorldBound();
  } else {
    // The walk over this subtree's bounds meets its spatials and child
    // lists as the collection has just met them (CCollectWalkHint): lent
    // for its requests ahead. A controller may have freed some since; the
    // walk only asks for lines at their addresses.
    const CCollectWalkHint hint(this, spatials, scratch.childLists);
    r = UpdateWorldBound();
    if (!fromRoot && Failed(r)) return r;
  }

  ViewPass(spatials, time, view);

  std::vector<CDorun*>& animated = scratch.animated;
  animated.clear();
  r = CollectAnimatedAlong(*this, spatials, scratch.firstControls, animated);
  if (Failed(r)) return r;
  r = DataUpdatePassIn(scratch, animated, time, true);
  return Failed(r) ? r : kOk;
}

}  // namespace KT
