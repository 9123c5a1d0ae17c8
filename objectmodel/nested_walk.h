// Walks over nested objects in bounded stack.
//
// A walk (collect, find, save registration, clone, ...) descends from an
// object into the objects it holds by calling the same virtual operation on
// them, so each level of nesting costs a few stack frames. Files can nest
// as deep as their size allows (a controller in the chain of a controller
// in the chain of ...), so past kMaxNestedDepth levels a step is not run
// at once but queued, and the outermost level of the same walk runs the
// queue before it returns. Shallow graphs are walked in exactly the order
// of plain recursion; only steps past the depth bound run later.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "objectmodel/pointer_set.h"
#include "objectmodel/types.h"

namespace KT {

class CBase;

// Per-thread state of the object model (walk states, marks, the queue of
// objects being destroyed) that must still work while a thread ends:
// objects held by a static, or by a thread_local, may be released after the
// thread's C++ thread_locals are gone. The state is made on first use and
// freed by a thread-specific key's destructor, which runs after every
// thread_local destructor of the thread; the main thread's state stays
// until the process ends, for the statics released at exit. `Make`
// answers a new state: Get is for a Make that throws when it cannot, TryGet
// for one that answers null.
template <typename T, T* (*Make)()>
class CThreadState {
 public:
  static T& Get() {
    T*& state = state_;
    if (state == nullptr) {
      state = Make();
      pthread_setspecific(Key(), state);
    }
    return *state;
  }

  // The state, or null when it could not be made (no memory: Make answered
  // null, or the key could not hold it); a later call tries again.
  static T* TryGet() noexcept {
    T*& state = state_;
    if (state == nullptr) {
      T* const made = Make();
      if (made == nullptr) return nullptr;
      if (pthread_setspecific(Key(), made) != 0) {
        // Nothing would free it when the thread ends.
        delete made;
        return nullptr;
      }
      state = made;
    }
    return state;
  }

 private:
  static pthread_key_t Key() {
    static const pthread_key_t key = [] {
      pthread_key_t made{};
      pthread_key_create(&made, &Free);
      return made;
    }();
    return key;
  }
  static void Free(void* state) {
    state_ = nullptr;
    delete static_cast<T*>(state);
  }
  static constinit thread_local T* state_;
};

template <typename T, T* (*Make)()>
constinit thread_local T* CThreadState<T, Make>::state_ = nullptr;

// The walks that mark what they have visited (see CWalkVisit).
enum class WalkVisitKind {
  kFind,
  kCollect,
  kMarked,
  kClearMarked,
  kResolve,
  kCollectAnimated,
  kInvalidate,
  kValidate,
  kIsValid,
  // The walks along control and sub-object chains (CChainWalk), one kind
  // per purpose: a load's steps, the collection of the animated objects,
  // the data depth and data passes (the sub-objects' updates a kind of
  // their own: a sub-object chain that runs into a control chain must not
  // hide its elements from the walk of the object they are bound to), the
  // update depth, sub-step and transform passes, inserts, and edits of one
  // chain.
  kChainLoad,
  kChainInsert,
  kChainCollectAnimated,
  kChainDataDepth,
  kChainData,
  kChainSubObjects,
  kChainUpdateDepth,
  kChainSubSteps,
  kChainTransform,
  kChainEdit,
  kCount
};

// What one walk of a kind has visited, on this thread.
struct CWalkVisitState {
  const CBase* active = nullptr;  // the object whose visit is running
  int scopes = 0;                 // visits running (0: no walk under way)
  // The walk along chains that this walk (an object walk) follows its
  // objects' chains with (ChainWalkOf its kind; kCount: none), and whether
  // it holds that walk open: every chain its visits follow is then one
  // walk, a shared tail met once, though no pass was opened. Both fit
  // beside `scopes`, so the state is no larger than without them.
  u8 chainWalk = static_cast<u8>(WalkVisitKind::kCount);
  bool holdsChainWalk = false;
  unsigned long long walks = 0;   // walks of the kind started on this thread
  // Visits opened on this thread (a revisit answered at once counts too):
  // a test reads it to see that a walk visits each object once.
  unsigned long long visits = 0;
  // Kept from walk to walk: clearing costs nothing in proportion to the
  // last walk, and a walk no larger than the last allocates nothing.
  CPointerSet seen;

  void Forget() noexcept { seen.Clear(); }
};

CWalkVisitState& GetWalkVisitState(WalkVisitKind kind);

// The walk along chains that the object walk of `kind` follows its objects'
// chains with (the collection of the animated objects: kChainCollectAnimated),
// or kCount for none. An object walk of such a kind started outside any walk
// of its chain kind opens one for its whole length, so a caller that walks
// many objects (a tool collecting what an update animated) walks a tail their
// chains share once, whether or not it opened a pass.
constexpr WalkVisitKind ChainWalkOf(WalkVisitKind kind) {
  return kind == WalkVisitKind::kCollectAnimated ? WalkVisitKind::kChainCollectAnimated : WalkVisitKind::kCount;
}
// Forgets what the walks along chains of `kind` kept beside their marks
// (CChainWalk's folds and kept elements), as a pass does when it ends.
void ForgetChainWalk(WalkVisitKind kind) noexcept;

// Marks a visit of `object` by a walk: objects may be held by several
// owners (the link pass accepts shared, acyclic ownership), and a walk
// that followed every path would cost 2^D visits for D owners each holding
// the next twice. Every operation that walks into other objects opens one
// of these first and, when First() is false, answers at once what it
// answers for a visited object (no hit, nothing listed, its Marked flag).
//
// The first visit that opens while no walk of the kind is under way starts
// the walk; the walk ends (its marks are forgotten) when that visit ends.
// A base-class part of the same object's operation (the object is the
// visit under way) belongs to that visit. An object held once at most
// cannot be met twice through its owner and is not recorded.
class CWalkVisit {
 public:
  CWalkVisit(WalkVisitKind kind, const CBase* object);
  ~CWalkVisit();
  CWalkVisit(const CWalkVisit&) = delete;
  CWalkVisit& operator=(const CWalkVisit&) = delete;
  bool First() const { return first_; }

 private:
  CWalkVisitState& state_;
  const CBase* previous_;
  bool first_;
};

// One walk of a kind over several starting objects (the roots of a file):
// while a span is open, the visits of every start share their marks, so an
// object held under several starts is visited once in all. A span opened
// inside a walk of the kind already under way belongs to that walk.
class CWalkSpan {
 public:
  explicit CWalkSpan(WalkVisitKind kind);
  ~CWalkSpan();
  CWalkSpan(const CWalkSpan&) = delete;
  CWalkSpan& operator=(const CWalkSpan&) = delete;

 private:
  CWalkVisitState& state_;
};

// For walks that follow a chain in a loop (records linked by Next) rather
// than by opening a visit per element: true when the walk of `kind` under
// way meets `object` for the first time (an object held once at most is
// not recorded), false for a revisit, where the loop stops, since the rest
// of the chain was walked from there before. Outside a walk: true.
bool FirstChainVisit(WalkVisitKind kind, const CBase* object);

// A budget of work steps for the walks and checks of one pass (a load's
// link pass): while one is in force on the thread, every visit a walk opens
// and every step charged with Charge draws one unit. A spent budget makes
// every further visit answer as a revisit, so the walks under way end
// soon, and the pass that set it fails once its step returns.
class CWorkBudget {
 public:
  explicit CWorkBudget(unsigned long long units) : left_(units) {}
  // Draws `units`; false once the budget is spent (it stays spent).
  bool Charge(unsigned long long units) {
    used_ += units;
    if (spent_ || units > left_) {
      spent_ = true;
      left_ = 0;
      return false;
    }
    left_ -= units;
    return true;
  }
  bool Spent() const { return spent_; }
  unsigned long long Used() const { return used_; }

  // The budget in force on this thread, or null.
  static CWorkBudget* Current();
  // Charges the budget in force, if any; false when it is spent.
  static bool ChargeCurrent(unsigned long long units) {
    CWorkBudget* budget = Current();
    return budget == nullptr || budget->Charge(units);
  }

  // Puts `budget` in force for the scope (null: none), restoring the one
  // before at its end.
  class Scope {
   public:
    explicit Scope(CWorkBudget* budget);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CWorkBudget* previous_;
  };

 private:
  unsigned long long left_;
  unsigned long long used_ = 0;
  bool spent_ = false;
};

// How many chain links may lead to an element for a walk along chains
// (CChainWalk) to pass it by its plain loop, read once per walk: below 2
// while no work budget is in force, so only an element that two links lead
// to (a shared tail) takes the marked walk; below 0 while one is (a load's
// steps; CWorkBudget::Scope sets it), so every element takes the walk that
// charges it. An inline variable: a walk reads it in place, with no call.
inline constexpr u16 kChainLinksWalkedPlain = 2;
inline constinit thread_local u16 chainLinksWalkedPlain = kChainLinksWalkedPlain;

class CNestedWalk {
 public:
  static constexpr int kMaxNestedDepth = 64;

  // Runs `step` now or queues it. A step run now answers its own code; a
  // queued step answers kOk here and its failure, if any, becomes the
  // answer of the outermost level (the first failure wins).
  //
  // A walk that ends by an exception (a failed allocation while a step is
  // queued or run) leaves nothing behind: the outermost level drops every
  // queued step on its way out, so the next walk of the kind runs none of
  // them (their objects may be gone by then).
  template <typename Step>
  Result Run(Step&& step) {
    if (depth_ >= kMaxNestedDepth) {
      queued_.emplace_back([s = std::forward<Step>(step)]() mutable -> Result { return s(); });
      return kOk;
    }
    if (depth_ > 0) {
      Level level(*this);
      return step();
    }
    const DropQueuedOnExit outermost(*this);
    Result r;
    {
      Level level(*this);
      r = step();
    }
    return Drain(r);
  }

  // The same for steps that search: a hit found now is answered at once; a
  // queued search runs at the outermost level, which answers the first hit
  // of its queue when it found nothing itself.
  template <typename Step>
  CBase* Find(Step&& step) {
    if (depth_ >= kMaxNestedDepth) {
      queuedFinds_.emplace_back(std::forward<Step>(step));
      return nullptr;
    }
    if (depth_ > 0) {
      Level level(*this);
      return step();
    }
    const DropQueuedOnExit outermost(*this);
    CBase* hit;
    {
      Level level(*this);
      hit = step();
    }
    return DrainFinds(hit);
  }

  // True while a walk of this kind is under way on this thread.
  bool Active() const { return depth_ > 0; }

 private:
  friend class CSeparateWalk;

  struct Level {
    explicit Level(CNestedWalk& walk) : walk_(walk) { ++walk_.depth_; }
    ~Level() { --walk_.depth_; }
    CNestedWalk& walk_;
  };
  // Made by the outermost level: whatever is still queued when it ends (an
  // exception left a step unrun) is dropped. Clearing allocates nothing.
  struct DropQueuedOnExit {
    explicit DropQueuedOnExit(CNestedWalk& walk) : walk_(walk) {}
    ~DropQueuedOnExit() {
      walk_.queued_.clear();
      walk_.queuedFinds_.clear();
    }
    CNestedWalk& walk_;
  };

  Result Drain(Result r) {
    // Queued steps may queue more; the index loop sees them too.
    for (std::size_t i = 0; i < queued_.size(); ++i) {
      std::function<Result()> step = std::move(queued_[i]);
      Level level(*this);
      const Result q = step();
      if (Failed(q) && !Failed(r)) r = q;
    }
    queued_.clear();
    return r;
  }

  CBase* DrainFinds(CBase* hit) {
    for (std::size_t i = 0; hit == nullptr && i < queuedFinds_.size(); ++i) {
      std::function<CBase*()> step = std::move(queuedFinds_[i]);
      Level level(*this);
      hit = step();
    }
    queuedFinds_.clear();
    return hit;
  }

  int depth_ = 0;
  std::vector<std::function<Result()>> queued_;
  std::vector<std::function<CBase*()>> queuedFinds_;
};

// Walks whose steps answer a value that the level above needs (marking:
// whether anything an object holds is marked) cannot be queued as they
// are. Past kMaxNestedDepth levels such a step is deferred instead: the
// call answers `provisional` for now and the walk is incomplete. The
// outermost level then runs the deferred steps from its own stack frame,
// deepest first (each bounded in the same way), remembers their answers
// and runs its own step again, which finds them at the bound instead of
// descending. A step must therefore give the same answer and leave the
// same state when it is run again. An object deferred again while its own
// step is pending (a cycle) answers `provisional` without deferring.
// Each object's step runs at most a few times however deep the graph, so
// the walk stays linear and its stack bounded.
template <typename Value>
class CNestedQuery {
 public:
  // `passVisits`: the visit marks of the walk, forgotten at each pass.
  explicit CNestedQuery(WalkVisitKind passVisits) : passVisits_(passVisits) {}

  template <typename Step>
  Value Run(const void* key, Value provisional, Step&& step) {
    if (depth_ >= CNestedWalk::kMaxNestedDepth) {
      if (const auto it = answers_.find(key); it != answers_.end()) return it->second;
      if (pendingKeys_.count(key) == 0) {
        deferred_.push_back({key, std::function<Value()>(std::forward<Step>(step))});
        pendingKeys_.insert(key);
      }
      return provisional;
    }
    if (depth_ > 0) {
      Level level(*this);
      return step();
    }
    // As in CNestedWalk, nothing deferred or remembered outlives the
    // outermost level, however it ends.
    const ForgetOnExit outermost(*this);
    Value value;
    {
      Level level(*this);
      value = step();
    }
    if (!deferred_.empty()) value = Complete(key, std::function<Value()>(std::forward<Step>(step)));
    return value;
  }

 private:
  struct Deferred {
    const void* key;
    std::function<Value()> step;
  };
  struct Level {
    explicit Level(CNestedQuery& query) : query_(query) { ++query_.depth_; }
    ~Level() { --query_.depth_; }
    CNestedQuery& query_;
  };
  struct ForgetOnExit {
    explicit ForgetOnExit(CNestedQuery& query) : query_(query) {}
    ~ForgetOnExit() {
      query_.deferred_.clear();
      query_.answers_.clear();
      query_.pendingKeys_.clear();
    }
    CNestedQuery& query_;
  };

  // Runs what the first pass deferred, then the outermost step again.
  Value Complete(const void* key, std::function<Value()> outermost) {
    std::vector<Deferred> stack{{key, std::move(outermost)}};
    pendingKeys_.insert(key);
    std::vector<Deferred> found;
    Value value{};
    std::swap(found, deferred_);
    while (!stack.empty()) {
      if (found.empty()) {
        Deferred& top = stack.back();
        {
          // Each pass marks afresh: an object met in an earlier pass may
          // have answered with a provisional value.
          GetWalkVisitState(passVisits_).Forget();
          Level level(*this);
          value = top.step();
        }
        std::swap(found, deferred_);
        if (found.empty()) {
          answers_[top.key] = value;
          pendingKeys_.erase(top.key);
          stack.pop_back();
        }
        continue;
      }
      // The deferred steps go above the step that met them, which runs
      // again once they have answered.
      for (Deferred& d : found) stack.push_back(std::move(d));
      found.clear();
    }
    return value;
  }

  WalkVisitKind passVisits_;
  int depth_ = 0;
  std::vector<Deferred> deferred_;
  std::unordered_map<const void*, Value> answers_;
  std::unordered_set<const void*> pendingKeys_;
};

// Evaluation passes from a container into the controllers it plays, and
// from an object's depth query into the objects its controllers read. Their
// answers feed the caller's evaluation at once, so they are bounded rather
// than queued: a guard made on entry to such a step reports Exceeded past
// kMaxEvaluationDepth nested levels, and the step then refuses to descend
// (with kErrInvalidArg, or the answer of a controller with nothing to
// play). Scenes built by hand or by the exporter nest a few levels; only
// crafted files reach the bound.
class CEvaluationDepthGuard {
 public:
  static constexpr int kMaxEvaluationDepth = 512;
  CEvaluationDepthGuard() : exceeded_(++Depth() > kMaxEvaluationDepth) {
    if (exceeded_) [[unlikely]] NoteFailed();
  }
  ~CEvaluationDepthGuard() { --Depth(); }
  CEvaluationDepthGuard(const CEvaluationDepthGuard&) = delete;
  CEvaluationDepthGuard& operator=(const CEvaluationDepthGuard&) = delete;
  bool Exceeded() const { return exceeded_; }

  // Nested evaluations on this thread that failed: refused at the bound, or
  // noted by the step that failed. A caller that may have gone on past a
  // failed nested step (a controller that reads another object and keeps
  // its own answer when the read fails) compares the count before and after
  // to learn whether what it found is whole.
  static unsigned long long Failures() noexcept { return failures_; }
  static void NoteFailed() noexcept { ++failures_; }

 private:
  static inline thread_local constinit unsigned long long failures_ = 0;
  static int& Depth() {
    thread_local int depth = 0;
    return depth;
  }
  bool exceeded_;
};

// One walk state per kind of walk and thread: walks of different kinds may
// run inside each other (a clone registers nothing, a save may collect).
enum class NestedWalkKind {
  kFind,
  kCollect,
  kClearMarked,
  kRegisterForSave,
  kClone,
  kResolve,
  kBind,
  kForget,
  kCollectAnimated,
  kInvalidate,
  kValidate,
  kIsValid
};


// The same for the walks that answer a value.
enum class NestedQueryKind { kObjectMarked, kChainMarked, kValid };

template <NestedQueryKind Kind>
CNestedQuery<bool>* MakeNestedQuery() {
  return new CNestedQuery<bool>(Kind == NestedQueryKind::kValid ? WalkVisitKind::kIsValid : WalkVisitKind::kMarked);
}

template <NestedQueryKind Kind>
CNestedQuery<bool>& GetNestedQuery() {
  return CThreadState<CNestedQuery<bool>, &MakeNestedQuery<Kind>>::Get();
}

template <NestedWalkKind Kind>
CNestedWalk* MakeNestedWalk() {
  return new CNestedWalk();
}

template <NestedWalkKind Kind>
CNestedWalk& GetNestedWalk() {
  return CThreadState<CNestedWalk, &MakeNestedWalk<Kind>>::Get();
}

// Sets aside, for its lifetime, the walk of one kind under way on this
// thread (its depth, its queued steps and its visit marks), so that a walk
// of the same kind started meanwhile (an owning setter asking whether a
// candidate holds its owner, called from a step of a walk) runs as a walk
// of its own: it marks afresh, runs its queued steps before it answers, and
// none of its steps runs after it has returned. Nothing is allocated.
class CSeparateWalk {
 public:
  CSeparateWalk(CNestedWalk& walk, WalkVisitKind visits)
      : walk_(walk), visits_(GetWalkVisitState(visits)), depth_(walk.depth_), active_(visits_.active),
        scopes_(visits_.scopes) {
    walk_.depth_ = 0;
    queued_.swap(walk_.queued_);
    queuedFinds_.swap(walk_.queuedFinds_);
    visits_.active = nullptr;
    visits_.scopes = 0;
    seen_.swap(visits_.seen);
  }
  ~CSeparateWalk() {
    // The separate walk has ended (its outermost level dropped what it
    // queued, its last visit forgot its marks).
    walk_.depth_ = depth_;
    walk_.queued_.swap(queued_);
    walk_.queuedFinds_.swap(queuedFinds_);
    visits_.active = active_;
    visits_.scopes = scopes_;
    visits_.seen.swap(seen_);
  }
  CSeparateWalk(const CSeparateWalk&) = delete;
  CSeparateWalk& operator=(const CSeparateWalk&) = delete;

 private:
  CNestedWalk& walk_;
  CWalkVisitState& visits_;
  int depth_;
  const CBase* active_;
  int scopes_;
  std::vector<std::function<Result()>> queued_;
  std::vector<std::function<CBase*()>> queuedFinds_;
  CPointerSet seen_;
};

}  // namespace KT
