// KT::CChainWalk: the one walk along a control or sub-object chain.
//
// Chains may share their tails: a file can give many objects chains that
// run into one list of controllers. A walk that followed every chain to
// its end would cost objects x shared tail, so every walk along a chain
// goes through this one: it visits each element once per walk of its kind,
// whatever the number of heads that lead to it, and stops at an element
// the walk met before (everything behind it was walked from there). Each
// element it looks at is charged to the work budget in force (a load's),
// so a load's steps along chains are bounded by its bytes.
//
// What a later holder of a shared tail would have taken from it is kept
// by the walk that met it first: a fold (the highest depth the elements
// ask for, whether one of them writes data) remembers its value from each
// shared element on, and a holder that meets that element takes it; the
// elements an applying walk passes that are bound to another object are
// kept for that object, whose own walk applies them when it meets the
// shared part. An element is applied once, to its own object, in its
// object's chain order. Where keeping would change a value the walk keeps
// nothing and a later holder walks the part itself: a walk that a failure
// ended, and a fold's part from the last element that took a depth from a
// query still under way, or went on past a nested query that failed
// (refused at the nesting bound), up (the folds below that element are
// kept).
//
// A walk of a kind lasts while a Pass of that kind is open (one pass of
// the update over all its objects, or a load's post-link steps); outside a
// pass each call is a walk of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "objectmodel/dorun.h"
#include "objectmodel/flat_hash_map.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/pointer_set.h"

namespace KT {

class CChainWalk {
  static constexpr u32 kNoEntry = ~0u;
  // One object's elements kept by a walk: its first and last entry.
  struct KeptRun {
    u32 first;
    u32 last;
  };
  // Where an applying walk met an element: the part of the shared chains
  // it walked (a segment, numbered in the order the walks made them) and
  // the element's place in it.
  struct Place {
    u32 segment;
    u32 index;
  };
  // A segment: what one applying walk passed from its first shared element
  // up to the element met before where it ended (`exit`; segment kNoEntry:
  // the chain's end). Each segment runs into an older one, so the chain
  // from any element met runs through segments in falling number.
  // `failed`: its walk was ended by a failure, the rest of the chain not
  // walked; its marks stop no other walk. `depth`: the number of segments
  // its chain runs through after it; `jump`: a place further down that
  // chain (KindState::EndSegment), so that a place far down the chain is
  // reached in a number of steps of the logarithm of its distance.
  struct Segment {
    Place exit;
    bool failed;
    i32 depth;
    Place jump;
  };
  // An element kept for its object, where it was met, and the object's
  // next entry.
  struct KeptEntry {
    CDorun* element;
    u32 next;
    Place place;
  };

 public:
  // How a walk records what it met. kShared: only elements with more than
  // one holder (an element held once is reached through its holder alone),
  // which keeps an unshared chain free of any set. kEvery: every element,
  // so that Met answers for any element the walk has passed.
  enum class Record { kShared, kEvery };

  // Calls `act(element)` for each element of the chain that starts at
  // `head`, in order, until an element the walk of `kind` met before (not
  // called for it). `act` answers a Result: a failure ends the walk and is
  // answered, kDone ends it (answered as kOk). A spent work budget ends it
  // with kErrWorkBudget.
  template <typename Act>
  static Result Each(WalkVisitKind kind, CDorun* head, Act act, Record record = Record::kShared) {
    if (record == Record::kEvery) {
      if (head == nullptr) return kOk;
      return WalkMarked(kind, head, ChainNext, CWorkBudget::Current(), record, act, [](CDorun*) { return false; });
    }
    return EachAlong(kind, head, ChainNext, act);
  }

  // The same along another chain whose elements (of class T, derived from
  // CDorun) hold their successors through chain links (CChainLink):
  // `next(element)` is the element after `element`.
  template <typename T, typename Next, typename Act>
  static Result EachAlong(WalkVisitKind kind, T* head, Next next, Act act) {
    return WalkPlain(kind, head, next, act, [&](T* e) {
      // Copies for the rest, so that the loop's own stay in registers.
      Next restNext = next;
      Act restAct = act;
      return EachRest(kind, e, restNext, restAct);
    });
  }

  // A fold over the chain: `part(element, value)` raises `value` by the
  // element's part, which takes `value` (the parts of the elements before)
  // to the higher of `value` plus a step and a floor: a maximum (step 0),
  // an "or", or a depth one more than the higher of the value and another
  // object's depth (step 1, a blink controller's). It never lowers `value`;
  // kDone from it ends the walk (the value can rise no further). Meeting an
  // element that an earlier walk of the kind met, the value takes the fold
  // of the chain from that element on, as that walk found it, composed in
  // that form: the value the chain alone gives. After a failure `value`
  // holds the parts of some elements and is not to be used.
  template <typename T, typename Part>
  static Result Fold(WalkVisitKind kind, CDorun* head, T& value, Part part) {
    // Up to the first shared element no part is kept: each raises the
    // value itself (the loop a chain of one holder takes).
    const T start = value;
    const auto raise = [&part, &value](CDorun* e) { return part(e, value); };
    return WalkPlain(kind, head, ChainNext, raise, [&](CDorun* e) {
      Part restPart = part;
      const Folded<T> rest = FoldRest(kind, e, start, value, restPart);
      value = rest.value;
      return rest.result;
    });
  }

  // The fold of `holder`'s depth query (the highest depth its chain asks
  // for): as Fold, with `holder`'s query open while it runs. A query asked
  // again while open answers what it has so far and tells the walk
  // (Answered); a fold that took such an answer from a query opened before
  // its own ended keeps no fold for the elements from the one that took it
  // up: later holders of its shared part take that query's finished answer,
  // asking those parts again. A query whose fold failed is noted as a
  // failed evaluation (CEvaluationDepthGuard::Failures), as one refused at
  // the nesting bound is: an element whose part went on past it is kept
  // as one that took an open answer.
  // `then(value)`, run after a fold that did not fail with the query still
  // open, takes in what the holder asks beside its chain.
  template <typename T, typename Part, typename Then = void (*)(T&)>
  static Result QueryFold(WalkVisitKind kind, const CDorun* holder, CDorun* head, T& value, Part part,
                          Then then = [](T&) {}) {
    const Query query(kind, holder);
    const Result r = Fold(kind, head, value, part);
    if (Failed(r)) [[unlikely]] {
      CEvaluationDepthGuard::NoteFailed();
      return r;
    }
    then(value);
    return r;
  }

  // Tells the walk of `kind` that `holder`'s depth query answered without
  // a fold of its own (its value kept): while `holder`'s QueryFold is under
  // way, a partial answer.
  static void Answered(WalkVisitKind kind, const CDorun* holder) noexcept {
    if (Queries(kind).count != 0) [[unlikely]] AnsweredWhileOpen(kind, holder);
  }

  // Applies the chain to `holder`: `act(element)` for each element met
  // (as Each), where an element bound to another object than `holder`
  // behind a shared element is kept for that object; when `holder`'s walk
  // meets the shared part, `act` runs for the elements kept for `holder`.
  template <typename Act>
  static Result Apply(WalkVisitKind kind, const CDorun* holder, CDorun* head, Act act) {
    return WalkPlain(kind, head, ChainNext, act, [&](CDorun* e) {
      Act restAct = act;
      return ApplyRest(kind, holder, e, restAct);
    });
  }

  // The elements of the chain from `head` (of class T) in order, up to and
  // with the first one that the object walk of `kind` under way has met
  // (CWalkVisit): everything behind that one was walked from there. For
  // the object walks that visit a chain's elements from its end (reference
  // resolution, marking); each element listed is charged to the work budget
  // in force, and a spent budget ends the list there.
  template <typename T>
  static std::vector<T*> UpToMet(WalkVisitKind kind, T* head) {
    const CWalkVisitState& state = GetWalkVisitState(kind);
    std::vector<T*> chain;
    for (T* e = head; e != nullptr; e = static_cast<T*>(e->GetChainNext())) {
      if (!CWorkBudget::ChargeCurrent(1)) break;
      chain.push_back(e);
      if (state.scopes != 0 && e->GetReferences() > 1 && state.seen.Contains(e)) break;
    }
    return chain;
  }

  // The element after `e` for a second walk in step beside a walk of
  // `kind` under way (a search that ends where two chains run into one
  // tail): charged to the work budget in force and counted as looked at,
  // as the walk's own elements are. A shared element is recorded for the
  // walk, which stops when it meets it; `joined` tells that the walk met
  // it already (the two chains join there). Null at the chain's end or
  // once the budget is spent. Meant inside a Pass of `kind`, which forgets
  // the records when it ends.
  static CDorun* StepBeside(WalkVisitKind kind, const CDorun* e, bool& joined) {
    return StepBesideAlong(kind, e, [](const CDorun* d) { return d->GetChainNext(); }, joined);
  }

  // The same along another chain whose elements (of class T) count the
  // chain links that lead to them: `next(element)` is the element after
  // `element`.
  template <typename T, typename Next>
  static T* StepBesideAlong(WalkVisitKind kind, const T* e, Next next, bool& joined) {
    joined = false;
    T* const after = next(e);
    if (after == nullptr) return nullptr;
    ++ChainVisits(kind);
    if (!CWorkBudget::ChargeCurrent(1)) return nullptr;
    joined = after->IsSharedInChains() && !GetWalkVisitState(kind).seen.Insert(after);
    return after;
  }

  // Whether the chain from `first` holds `target` (is `target` or leads to
  // it), the question a link asks before it is made (a chain holds no
  // loop): kErrInvalidArg when it does, kOk when it does not, and
  // kErrWorkBudget when the work budget in force ended the look first (it
  // cannot tell, so the caller makes no link on a guess). Elements are of
  // class T, which counts the chain links that lead to it; `next(element)`
  // is the element after `element`. `known`, when not null, is an element
  // whose chain is known not to hold `target` (target's own successor), so
  // that the look ends as soon as the chain from `first` runs into
  // `known`'s chain. A walk of its own of kChainEdit.
  template <typename T, typename Next>
  static Result CheckHolds(const T* first, const T* target, const T* known, Next next) {
    if (target == first) return kErrInvalidArg;
    // No link leads to `target`: it follows no element, so no chain but its
    // own holds it (linking it ahead of a long chain costs nothing of that
    // chain).
    if (target == nullptr || first == nullptr || !target->IsInChains()) return kOk;
    // Beside the walk from `first`, one step along `known`'s chain for each
    // of its steps, both through the one chain walk (each element charged
    // and counted): the walk ends when it meets `target` (found), `known`
    // (`first` runs into `known`'s chain), a shared element the steps along
    // `known`'s chain passed, or when those steps meet `first` or a shared
    // element the walk passed (`first` lies on `known`'s chain, or the two
    // chains run into one tail there, at whatever distances from each).
    // Behind such a join the chain is `known`'s, which does not hold
    // `target`.
    constexpr WalkVisitKind kind = WalkVisitKind::kChainEdit;
    const Pass own(kind);
    const T* along = known;
    bool found = false;
    const Result walked = EachAlong(kind, const_cast<T*>(first), next, [&](T* c) {
      found = c == target;
      if (found || c == known || along == first || c == along) return kDone;
      if (along == nullptr) return kOk;
      bool joined = false;
      along = StepBesideAlong(kind, along, next, joined);
      return joined ? kDone : kOk;
    });
    if (found) return kErrInvalidArg;
    return Failed(walked) ? kErrWorkBudget : kOk;
  }

  // True when the walk of `kind` under way has met `element` (recorded
  // with Record::kEvery, or held more than once).
  static bool Met(WalkVisitKind kind, const CDorun* element) {
    return GetWalkVisitState(kind).seen.Contains(element);
  }

  // Forgets what the walk of `kind` kept beside its marks (the folds and
  // the elements kept for their objects): its end.
  static void ForgetKept(WalkVisitKind kind) noexcept;

  // Elements looked at by walks of `kind` on this thread (a test reads it).
  static unsigned long long Visits(WalkVisitKind kind) { return ChainVisits(kind); }

  // One walk of `kind` over many chains for the pass's lifetime. A pass
  // opened while a walk of the kind is under way (an update run from inside
  // a step of another) is a walk of its own: it sets the other's marks
  // aside and gives them back when it ends.
  class Pass {
   public:
    explicit Pass(WalkVisitKind kind);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    // Where a nested pass sets the marks of the walk it interrupts aside:
    // one per depth of nesting, kept on the thread from pass to pass with
    // their room, so nested passes (an update run inside a step of
    // another, frame after frame) allocate nothing once they have grown.
    struct Saved;
    static Saved& SavedAt(WalkVisitKind kind, int depth);

    WalkVisitKind kind_;
    CWalkVisitState& state_;
    int scopes_;
    const CBase* active_;
    Saved* saved_ = nullptr;
  };

 private:
  // A fold's part, or the fold of a run of parts, in a form that composes:
  // it takes a value d to max(d + add, floor). A part that asks for a
  // maximum is (0, what it asks); a step past what the value reached is
  // (1, one more than what it asks). Valid for values at or above the
  // fold's start, which parts never lower.
  struct Step {
    static constexpr i64 kNoFloor = std::numeric_limits<i64>::min() / 4;
    i64 add = 0;
    i64 floor = kNoFloor;
    i64 Of(i64 d) const { return std::max(d + add, floor); }
    // This step, then `next`.
    Step Then(const Step& next) const { return Step{add + next.add, std::max(floor + next.add, next.floor)}; }
  };

  // What a walk of a kind keeps beside its marks, for the walk's lifetime:
  // the folds from shared elements on, and the elements kept for their
  // objects. Both stay empty while no chain is shared.
  struct KindState {
    CFlatHashMap<const CDorun*, Step> folds;
    // The elements kept for their objects: each object's run of entries,
    // linked in the order met.
    CFlatHashMap<const CDorun*, KeptRun> keptRuns;
    std::vector<KeptEntry> keptEntries;
    // The applying walks' segments, and where each shared element was met.
    std::vector<Segment> segments;
    CFlatHashMap<const CDorun*, Place> places;
    void Keep(const CDorun* object, CDorun* element, Place place) {
      const u32 at = static_cast<u32>(keptEntries.size());
      keptEntries.push_back(KeptEntry{element, kNoEntry, place});
      const auto [run, added] = keptRuns.Emplace(object, KeptRun{at, at});
      if (added) return;
      if (run->first == kNoEntry) {
        run->first = at;
      } else {
        keptEntries[run->last].next = at;
      }
      run->last = at;
    }
    void Meet(const CDorun* element, Place place) {
      const auto [at, added] = places.Emplace(element, place);
      if (!added) *at = place;
    }
    // Ends `segment`, which ran into `exit`: its depth and its jump
    // (the skew-binary scheme: a segment jumps as far as the segment it
    // runs into jumps twice when those two jumps are of one length, else to
    // that segment), so that any place down the chain is reached in a
    // number of steps of the logarithm of its distance. The chain's end is
    // a segment of depth -1 that jumps to itself.
    void EndSegment(u32 segment, Place exit) {
      const auto depthOf = [this](u32 s) { return s == kNoEntry ? -1 : segments[s].depth; };
      const auto jumpOf = [this](u32 s) { return s == kNoEntry ? Place{kNoEntry, 0} : segments[s].jump; };
      const Place j = jumpOf(exit.segment);
      const Place jj = jumpOf(j.segment);
      Segment& ended = segments[segment];
      ended.exit = exit;
      ended.depth = depthOf(exit.segment) + 1;
      const bool even = depthOf(exit.segment) - depthOf(j.segment) == depthOf(j.segment) - depthOf(jj.segment);
      ended.jump = even ? jj : exit;
    }
    // The first place of the chain from `p` on in a segment numbered
    // `segment` or lower (segment kNoEntry: the chain ends first). Each
    // segment stepped to counts as a place the walk of `kind` looked at.
    Place DownTo(WalkVisitKind kind, Place p, u32 segment) const {
      while (p.segment != kNoEntry && p.segment > segment) {
        ++ChainVisits(kind);
        const Segment& at = segments[p.segment];
        p = at.jump.segment != kNoEntry && at.jump.segment >= segment ? at.jump : at.exit;
      }
      return p;
    }
    std::vector<std::pair<const CDorun*, Step>> trail;
    // The entries an applying walk is taking, in the order it applies
    // them; a walk nested in one of its acts stacks its own above them.
    std::vector<KeptEntry> taking;
    void Forget() {
      folds.Clear();
      keptRuns.Clear();
      keptEntries.clear();
      segments.clear();
      places.Clear();
    }
    // Exchanges what a walk kept (not the trail and the taking stack, which
    // nested walks stack on) with `other`'s.
    void Swap(KindState& other) noexcept {
      std::swap(folds, other.folds);
      std::swap(keptRuns, other.keptRuns);
      keptEntries.swap(other.keptEntries);
      segments.swap(other.segments);
      std::swap(places, other.places);
    }
  };
  static KindState& State(WalkVisitKind kind);

  // The depth queries of a kind under way on this thread: how many are
  // open, the holders of the first kOpenKept of them (outermost first; the
  // rest, met only where queries nest deeper, in an out-of-line list), and
  // the lowest place in that order of a query that answered while open
  // (none: kNoneOpen, or any place at or past `count`) since the innermost
  // one opened. A frame opens one query per spatial: the state is a plain
  // per-thread block, read and written in line, so a query costs a store
  // and two counts and a frame allocates nothing for it.
  static constexpr std::size_t kNoneOpen = ~std::size_t{0};
  static constexpr std::size_t kOpenKept = 32;
  struct OpenQueries {
    std::size_t count;
    std::size_t lowestAnswered;
    const CDorun* open[kOpenKept];
  };
  static inline thread_local constinit OpenQueries openQueries_[static_cast<int>(WalkVisitKind::kCount)] = {};
  static OpenQueries& Queries(WalkVisitKind kind) noexcept { return openQueries_[static_cast<int>(kind)]; }
  // The holders of the open queries past the first kOpenKept, by kind.
  static std::vector<const CDorun*>& DeeperOpen(WalkVisitKind kind);
  static void AnsweredWhileOpen(WalkVisitKind kind, const CDorun* holder) noexcept;
  // `holder`'s query open for the scope's length.
  class OpenQuery {
   public:
    OpenQuery(WalkVisitKind kind, const CDorun* holder) : kind_(kind), outer_(Queries(kind).lowestAnswered) {
      OpenQueries& q = Queries(kind);
      if (q.count < kOpenKept) [[likely]] {
        q.open[q.count] = holder;
      } else {
        DeeperOpen(kind).push_back(holder);
      }
      ++q.count;
      q.lowestAnswered = kNoneOpen;
    }
    ~OpenQuery() {
      OpenQueries& q = Queries(kind_);
      --q.count;
      if (q.count >= kOpenKept) [[unlikely]] DeeperOpen(kind_).pop_back();
      q.lowestAnswered = std::min(outer_, q.lowestAnswered);
    }
    OpenQuery(const OpenQuery&) = delete;
    OpenQuery& operator=(const OpenQuery&) = delete;

   private:
    WalkVisitKind kind_;
    std::size_t outer_;
  };

 public:
  // `holder`'s depth query, open for the scope's length: QueryFold's, and
  // a spatial's while it settles its Dirty ancestors before its own fold.
  // A fold that takes the holder's depth while it is open, through a walk
  // nested in what the holder asks, takes a partial answer and keeps
  // nothing of it, whether it took the holder's cached depth (Answered) or
  // asked the holder again while still Dirty (an interim depth, which the
  // holder's own query replaces when it ends): opening a query while one
  // of the same holder is open tells the walk so.
  class Query {
   public:
    Query(WalkVisitKind kind, const CDorun* holder) : open_((Answered(kind, holder), kind), holder) {}
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

   private:
    OpenQuery open_;
  };

 private:

  // The walk itself. Each, EachAlong, Fold and Apply run the plain loop
  // along the chain up to the first element that the marked walk must take
  // (WalkedPlain): an unshared chain to its end, the common case, with one
  // test of the link count an element and nothing recorded. The rest (from
  // that element on, recording what it meets: WalkMarked; with a work
  // budget in force, a load's steps, the whole walk, each element charged)
  // is out of line.
  static CDorun* ChainNext(CDorun* e) { return e->GetChainNext(); }

  // The plain loop: `act(element)` for each element from `head` on (a
  // failure ends the loop and is answered, kDone ends it as kOk), up to the
  // first element the marked walk must take, whose walk `rest(element)`
  // answers.
  template <typename T, typename Next, typename Act, typename Rest>
  static Result WalkPlain(WalkVisitKind kind, T* head, Next next, Act& act, Rest rest) {
    for (T* e = head; e != nullptr; e = next(e)) {
      if (!WalkedPlain(e)) [[unlikely]] return rest(e);
      ++ChainVisits(kind);
      const Result r = act(e);
      if (r != kOk) [[unlikely]] {
        if (Failed(r)) return r;
        if (r == kDone) return kOk;
      }
    }
    return kOk;
  }

  // True when the plain loop may pass `e`: fewer links lead to it than
  // chainLinksWalkedPlain says (read at each element, in place: the loop
  // keeps no register for it).
  template <typename T>
  static bool WalkedPlain(const T* e) {
    return e->GetChainLinkCount() < chainLinksWalkedPlain;
  }

  // The same with each element charged to `budget`.
  template <typename T, typename Next, typename Act>
  static bool RunCharged(WalkVisitKind kind, T*& e, Next& next, CWorkBudget* budget, Act&& act, Result& r) {
    unsigned long long looked = 0;
    r = kOk;
    for (; e != nullptr && !e->IsSharedInChains(); e = next(e)) {
      ++looked;
      if (!budget->Charge(1)) {
        r = kErrWorkBudget;
        break;
      }
      r = act(e);
      if (r == kDone || Failed(r)) break;
    }
    ChainVisits(kind) += looked;
    if (r == kDone) {
      r = kOk;
      return true;
    }
    return Failed(r) || e == nullptr;
  }

  // Each's and EachAlong's rest from `e`.
  template <typename T, typename Next, typename Act>
  [[gnu::noinline]] static Result EachRest(WalkVisitKind kind, T* e, Next& next, Act& act) {
    CWorkBudget* const budget = CWorkBudget::Current();
    Result r;
    if (budget != nullptr && RunCharged(kind, e, next, budget, act, r)) return r;
    return WalkMarked(kind, e, next, budget, Record::kShared, act, [](T*) { return false; });
  }

  // What the rest of a fold answers: its result and the value (answered,
  // not written through a reference, so that the fold's value needs no
  // place in memory on the plain loop's way).
  template <typename T>
  struct Folded {
    Result result;
    T value;
  };

  // Fold's rest from `e`. From the first shared element on, each element's
  // part (and the element, when shared) goes on the kind's trail, kept
  // from walk to walk; a nested fold of the kind stacks its entries above
  // these. `start` is the value the fold started from, `running` the value
  // so far.
  //
  // Meeting an element met before whose fold is not kept (a fold of it is
  // still under way: a part of that walk asked for this one, a constraint
  // of one object reading another whose chain runs into the same tail; or
  // the walk that met it kept nothing of it, below), the parts from there
  // on are asked again, nothing marked, up to an element whose fold is
  // kept or the chain's end. Chains hold no loops (a load refuses a
  // successor that leads back), so this ends; an object asked for again
  // while its own fold is under way answers what it has so far (its depth
  // query's guard), so the parts end too.
  //
  // When the walk ends, each shared element on the trail keeps the fold of
  // the chain from it on, except the elements at or before the last one
  // whose part took an answer from a depth query still open (a look-at
  // aimed at a holder of the chain, or at what reads it): their fold holds
  // a partial answer, and a later holder must take the finished one, so
  // it asks from there again, down to the first element kept. The folds
  // below that element depend on no open query and are kept. Each holder
  // thus asks the part of the tail above the last such element at most:
  // the objects and the elements, not objects x tail, for a tail whose
  // parts read a holder near its head.
  template <typename T, typename Part>
  [[gnu::noinline]] static Folded<T> FoldRest(WalkVisitKind kind, CDorun* e, const T start, T running, Part& part) {
    CWorkBudget* const budget = CWorkBudget::Current();
    if (budget != nullptr) {
      Result r;
      if (RunCharged(kind, e, ChainNext, budget, [&](CDorun* c) -> Result { return part(c, running); }, r)) {
        return {r, running};
      }
    }
    struct Trail {
      KindState* kept = nullptr;
      std::size_t base = 0;
      KindState& Open(WalkVisitKind kind) {
        if (kept == nullptr) {
          kept = &State(kind);
          base = kept->trail.size();
        }
        return *kept;
      }
      ~Trail() {
        if (kept != nullptr) kept->trail.resize(base);
      }
    } trail;
    Step behind;                // the fold from the element met on
    std::size_t partialTo = 0;  // the trail's entries up to here hold a partial answer
    const auto ask = [&](CDorun* m) -> Result {
      Step own;
      bool partial = false;
      const Result p = AskPart(kind, m, start, part, own, partial);
      if (Failed(p)) return p;
      running = static_cast<T>(own.Of(static_cast<i64>(running)));
      const bool shared = m->IsSharedInChains();
      if (shared) trail.Open(kind);
      if (trail.kept != nullptr) {
        trail.kept->trail.emplace_back(shared ? m : nullptr, own);
        if (partial) partialTo = trail.kept->trail.size();
      }
      return p;
    };
    const auto takeKept = [&](const CDorun* met) {
      const Step* from = trail.Open(kind).folds.Find(met);
      if (from == nullptr) return false;
      behind = *from;
      running = static_cast<T>(from->Of(static_cast<i64>(running)));
      return true;
    };
    CDorun* unfinished = nullptr;
    Result r = WalkMarked(kind, e, ChainNext, budget, Record::kShared, ask, [&](CDorun* met) {
      if (!takeKept(met)) unfinished = met;
      return false;
    });
    for (CDorun* u = unfinished; u != nullptr && !Failed(r); u = u->GetChainNext()) {
      ++ChainVisits(kind);
      if (budget != nullptr && !budget->Charge(1)) {
        r = kErrWorkBudget;
      } else if (!u->IsSharedInChains() || !takeKept(u)) {
        const Result p = ask(u);
        if (Failed(p)) r = p;
        if (p != kDone) continue;
      }
      break;
    }
    if (Failed(r)) return {r, running};
    if (trail.kept != nullptr) {
      std::vector<std::pair<const CDorun*, Step>>& kept = trail.kept->trail;
      for (std::size_t i = kept.size(); i > std::max(trail.base, partialTo); --i) {
        behind = kept[i - 1].second.Then(behind);
        if (kept[i - 1].first != nullptr) trail.kept->folds.Emplace(kept[i - 1].first, behind);
      }
    }
    return {r, running};
  }

  // Asks `m`'s part as a Step into `step`: its value from `start` is the
  // floor; a part that raised it is asked again from a value far above
  // any it asks for, which it raises by the step alone. `partial` tells
  // whether it took an answer from a depth query still open (one opened
  // before the innermost fold's own, or that one itself), or went on past
  // a nested query that failed (refused at the nesting bound: what it gave
  // is short of that query's answer).
  template <typename T, typename Part>
  static Result AskPart(WalkVisitKind kind, CDorun* m, const T start, Part& part, Step& step, bool& partial) {
    OpenQueries& q = Queries(kind);
    const std::size_t before = q.lowestAnswered;
    const unsigned long long failuresBefore = CEvaluationDepthGuard::Failures();
    q.lowestAnswered = kNoneOpen;
    T own = start;
    Result p = part(m, own);
    step = Step{0, static_cast<i64>(own)};
    if constexpr (!std::is_same_v<T, bool>) {
      if (!Failed(p) && own != start) {
        constexpr T kAbove = std::numeric_limits<T>::max() / 2;
        T above = kAbove;
        const Result again = part(m, above);
        if (Failed(again)) p = again;
        step.add = static_cast<i64>(above) - static_cast<i64>(kAbove);
      }
    }
    partial = q.lowestAnswered < q.count || CEvaluationDepthGuard::Failures() != failuresBefore;
    q.lowestAnswered = std::min(before, q.lowestAnswered);
    return p;
  }

  // Apply's rest from `e`. From the first shared element on, the elements
  // bound to another object than `holder` are kept for it, with where they
  // were met; meeting an element met before, the elements kept for
  // `holder` that lie on its chain from there are applied in that chain's
  // order (as walking `holder`'s chain alone applies them), the others
  // (met on other chains only) never. An element met by a walk that a
  // failure ended (an element answering kErrNotEvaluated ends its own
  // object's update only) is walked on from as if not met: that walk did
  // not reach what lies behind it.
  template <typename Act>
  [[gnu::noinline]] static Result ApplyRest(WalkVisitKind kind, const CDorun* holder, CDorun* e, Act& act) {
    CWorkBudget* const budget = CWorkBudget::Current();
    if (budget != nullptr) {
      Result r;
      if (RunCharged(kind, e, ChainNext, budget, act, r)) return r;
    }
    KindState& kept = State(kind);
    const u32 segment = static_cast<u32>(kept.segments.size());
    kept.segments.push_back(Segment{Place{kNoEntry, 0}, false, 0, Place{kNoEntry, 0}});
    u32 index = 0;
    Place exit{kNoEntry, 0};
    const Result r = WalkMarked(
        kind, e, ChainNext, budget, Record::kShared,
        [&](CDorun* m) -> Result {
          const Place here{segment, index++};
          if (m->IsSharedInChains()) kept.Meet(m, here);
          // Every element from the first shared one on is in the shared part.
          const CDorun* bound = m->GetBoundObject();
          if (bound != nullptr && bound != holder) kept.Keep(bound, m, here);
          return act(m);
        },
        [&](CDorun* met) {
          const Place* at = kept.places.Find(met);
          if (at != nullptr && kept.segments[at->segment].failed) return true;
          if (at != nullptr) exit = *at;
          return false;
        });
    kept.EndSegment(segment, exit);
    if (Failed(r)) {
      kept.segments[segment].failed = true;
      return r;
    }
    if (exit.segment == kNoEntry) return r;
    KeptRun* run = kept.keptRuns.Find(holder);
    if (run == nullptr || run->first == kNoEntry) return r;
    // The entries kept for `holder`, newest segment first, each segment's
    // in the order met: the order of the chain from `exit` on. Taken once;
    // kept entries stay in the kind's list (which keeps its room from pass
    // to pass, so a frame allocates nothing for it once it has grown).
    const std::size_t base = kept.taking.size();
    for (u32 at = run->first; at != kNoEntry; at = kept.keptEntries[at].next) {
      kept.taking.push_back(kept.keptEntries[at]);
    }
    run->first = run->last = kNoEntry;
    std::stable_sort(kept.taking.begin() + static_cast<std::ptrdiff_t>(base), kept.taking.end(),
                     [](const KeptEntry& a, const KeptEntry& b) { return a.place.segment > b.place.segment; });
    struct Taken {
      std::vector<KeptEntry>& taking;
      std::size_t base;
      ~Taken() { taking.resize(base); }
    } const taken{kept.taking, base};
    // Along the chain from `exit`: for each entry (segments in falling
    // number, as the chain runs through them), the first place of the chain
    // in a segment no newer than the entry's. The entry lies on the chain
    // when that place is in the entry's segment, at or before the entry.
    Place p = exit;
    for (std::size_t i = base; i < kept.taking.size(); ++i) {
      const Place at = kept.taking[i].place;
      p = kept.DownTo(kind, p, at.segment);
      if (p.segment == kNoEntry) break;
      if (p.segment != at.segment || at.index < p.index) continue;
      const Result a = act(kept.taking[i].element);
      if (Failed(a)) return a;
    }
    return r;
  }

  // The walk from `e` on, recording the elements it meets (the shared
  // ones, or each one with Record::kEvery); `onMet(element)` at an element
  // met before answers whether the walk goes on (acting on it) or ends
  // there.
  template <typename T, typename Next, typename Act, typename OnMet>
  [[gnu::noinline]] static Result WalkMarked(WalkVisitKind kind, T* e, Next& next, CWorkBudget* budget, Record record,
                                             Act&& act, OnMet&& onMet) {
    CWalkVisitState& state = GetWalkVisitState(kind);
    // A walk of its own (no pass open) forgets what it kept when it ends.
    struct OwnWalk {
      WalkVisitKind kind;
      bool own;
      ~OwnWalk() {
        if (own) State(kind).Forget();
      }
    } const ownWalk{kind, state.scopes == 0};
    const CWalkSpan span(kind);
    for (; e != nullptr; e = next(e)) {
      ++ChainVisits(kind);
      if (budget != nullptr && !budget->Charge(1)) return kErrWorkBudget;
      if ((record == Record::kEvery || e->IsSharedInChains()) && !state.seen.Insert(e) && !onMet(e)) {
        return kOk;
      }
      const Result r = act(e);
      if (r == kDone) return kOk;
      if (Failed(r)) return r;
    }
    return kOk;
  }

  // Elements looked at by walks of each kind on this thread.
  static unsigned long long& ChainVisits(WalkVisitKind kind) {
    static thread_local constinit unsigned long long visits[static_cast<int>(WalkVisitKind::kCount)] = {};
    return visits[static_cast<int>(kind)];
  }
};

}  // namespace KT
