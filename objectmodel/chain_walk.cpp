#include "objectmodel/chain_walk.h"

#include <utility>

namespace KT {

CChainWalk::KindState& CChainWalk::State(WalkVisitKind kind) {
  thread_local KindState states[static_cast<int>(WalkVisitKind::kCount)];
  return states[static_cast<int>(kind)];
}

CChainWalk::Pass::Pass(WalkVisitKind kind)
    : kind_(kind), state_(GetWalkVisitState(kind)), scopes_(state_.scopes), active_(state_.active) {
  // Outermost: the state's set keeps its room from pass to pass, so a
  // frame allocates nothing for it once it has grown.
  if (scopes_ != 0) {
    seen_.swap(state_.seen);
    std::swap(folds_, State(kind).folds);
    kept_.swap(State(kind).kept);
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
  if (scopes_ != 0) {
    state_.seen.swap(seen_);
    std::swap(State(kind_).folds, folds_);
    State(kind_).kept.swap(kept_);
    state_.scopes = scopes_;
    state_.active = active_;
  }
}

}  // namespace KT
