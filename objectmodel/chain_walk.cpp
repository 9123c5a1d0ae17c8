#include "objectmodel/chain_walk.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace KT {

CChainWalk::KindState& CChainWalk::State(WalkVisitKind kind) {
  thread_local KindState states[static_cast<int>(WalkVisitKind::kCount)];
  return states[static_cast<int>(kind)];
}

void ForgetChainWalk(WalkVisitKind kind) noexcept { CChainWalk::ForgetKept(kind); }

std::vector<const CDorun*>& CChainWalk::DeeperOpen(WalkVisitKind kind) {
  thread_local std::vector<const CDorun*> deeper[static_cast<int>(WalkVisitKind::kCount)];
  return deeper[static_cast<int>(kind)];
}

void CChainWalk::AnsweredWhileOpen(WalkVisitKind kind, const CDorun* holder) noexcept {
  OpenQueries& q = Queries(kind);
  // Innermost first: a query asked again is most often one just opened.
  if (q.count > kOpenKept) {
    const std::vector<const CDorun*>& deeper = DeeperOpen(kind);
    for (std::size_t i = deeper.size(); i > 0; --i) {
      if (deeper[i - 1] == holder) {
        q.lowestAnswered = std::min(q.lowestAnswered, kOpenKept + i - 1);
        return;
      }
    }
  }
  for (std::size_t i = std::min(q.count, kOpenKept); i > 0; --i) {
    if (q.open[i - 1] == holder) {
      q.lowestAnswered = std::min(q.lowestAnswered, i - 1);
      return;
    }
  }
}

void CChainWalk::ForgetKept(WalkVisitKind kind) noexcept { State(kind).Forget(); }

struct CChainWalk::Pass::Saved {
  CPointerSet seen;
  KindState kept;
  void Swap(CWalkVisitState& state, KindState& other) noexcept {
    seen.swap(state.seen);
    kept.Swap(other);
  }
};

namespace {

thread_local int nestedPasses[static_cast<int>(WalkVisitKind::kCount)];

}  // namespace

CChainWalk::Pass::Saved& CChainWalk::Pass::SavedAt(WalkVisitKind kind, int depth) {
  thread_local std::vector<std::unique_ptr<Saved>> saved[static_cast<int>(WalkVisitKind::kCount)];
  std::vector<std::unique_ptr<Saved>>& at = saved[static_cast<int>(kind)];
  while (static_cast<int>(at.size()) <= depth) at.push_back(std::make_unique<Saved>());
  return *at[depth];
}

CChainWalk::Pass::Pass(WalkVisitKind kind)
    : kind_(kind), state_(GetWalkVisitState(kind)), scopes_(state_.scopes), active_(state_.active) {
  // Outermost: the state's set keeps its room from pass to pass, so a
  // frame allocates nothing for it once it has grown. Nested: the walk
  // under way is set aside (its place found before anything changes, the
  // one step that may allocate or throw).
  if (scopes_ != 0) {
    int& depth = nestedPasses[static_cast<int>(kind)];
    saved_ = &SavedAt(kind, depth);
    ++depth;
    saved_->Swap(state_, State(kind));
    state_.scopes = 0;
    state_.active = nullptr;
  }
  ++state_.scopes;
  ++state_.walks;
}

CChainWalk::Pass::~Pass() {
  if (--state_.scopes == 0) {
    state_.Forget();
    State(kind_).Forget();
  }
  if (saved_ != nullptr) {
    saved_->Swap(state_, State(kind_));
    --nestedPasses[static_cast<int>(kind_)];
    state_.scopes = scopes_;
    state_.active = active_;
  }
}

}  // namespace KT
