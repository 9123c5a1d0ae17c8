// The bounded walks of the object model (queued steps, searches and
// deferred queries): a walk that ends by an exception leaves nothing for
// the next walk of its kind, and a walk set apart inside another of the
// same kind completes on its own.
#include "objectmodel/nested_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "objectmodel/raw_data.h"

namespace KT {
namespace {

// Where a failing walk fails: when its step is queued (the queue's
// allocation), or when the queued step runs from the outermost level.
enum class Failure { kNone, kWhileQueueing, kWhileDraining };

// A step that throws std::bad_alloc when it is moved into the queue
// (`throwOnMove`) or when it runs (`throwOnRun`).
template <typename Value>
struct FailingStep {
  std::function<Value()> body;
  bool throwOnMove = false;
  bool throwOnRun = false;

  FailingStep(std::function<Value()> b, bool onMove, bool onRun)
      : body(std::move(b)), throwOnMove(onMove), throwOnRun(onRun) {}
  FailingStep(const FailingStep&) = default;
  FailingStep(FailingStep&& other) : body(other.body), throwOnMove(other.throwOnMove), throwOnRun(other.throwOnRun) {
    if (throwOnMove) throw std::bad_alloc();
  }
  Value operator()() {
    if (throwOnRun) throw std::bad_alloc();
    return body();
  }
};

// A descent of kLevels nested steps, each level with one leaf step beside
// the next level. Past the depth bound (64) a level's steps wait for the
// outermost level: level 64 is queued at the first boundary, level 128 at
// the second. The failing walk fails at level 128, after the leaf beside it
// has been queued.
constexpr int kLevels = 200;
constexpr int kFailingLevel = 128;
// Every level and every leaf but the last level's.
constexpr int kSteps = 2 * kLevels - 1;

bool ThrowsOnMove(Failure failure, int level) { return failure == Failure::kWhileQueueing && level == kFailingLevel; }
bool ThrowsOnRun(Failure failure, int level) { return failure == Failure::kWhileDraining && level == kFailingLevel; }

// Each descent counts the steps it runs into `runs`, which the test keeps
// across walks: a step a failed walk left behind and a later walk ran would
// show there.

// The queued walk (CNestedWalk::Run), as the collect walk of this thread.
void RunDescent(Failure failure, int& runs) {
  CNestedWalk& walk = GetNestedWalk<NestedWalkKind::kCollect>();
  std::function<Result(int)> level = [&](int n) -> Result {
    ++runs;
    if (n + 1 == kLevels) return kOk;
    walk.Run(FailingStep<Result>([&runs] { return ++runs, kOk; }, false, false));
    return walk.Run(FailingStep<Result>([&level, n] { return level(n + 1); }, ThrowsOnMove(failure, n + 1),
                                        ThrowsOnRun(failure, n + 1)));
  };
  EXPECT_EQ(walk.Run([&level] { return level(0); }), kOk);
}

// The search walk (CNestedWalk::Find): the last level is the hit.
void FindDescent(Failure failure, int& runs) {
  CNestedWalk& walk = GetNestedWalk<NestedWalkKind::kFind>();
  const CPointer<CRawData> deepest(new CRawData());
  std::function<CBase*(int)> level = [&](int n) -> CBase* {
    ++runs;
    if (n + 1 == kLevels) return deepest.Get();
    walk.Find(FailingStep<CBase*>([&runs]() -> CBase* { return ++runs, nullptr; }, false, false));
    return walk.Find(FailingStep<CBase*>([&level, n] { return level(n + 1); }, ThrowsOnMove(failure, n + 1),
                                         ThrowsOnRun(failure, n + 1)));
  };
  EXPECT_EQ(walk.Find([&level] { return level(0); }), deepest.Get());
}

// The deferred query (CNestedQuery::Run): only the last level answers
// true; each step is keyed by its slot in `keys`, the same slots in every
// descent, as the same objects are walked again after a failed walk. Every
// step runs again
// when the outermost level completes what it deferred, so only whether it
// answers true is asserted, and the runs of a clean descent are counted by
// the test.
void QueryDescent(Failure failure, int& runs) {
  CNestedQuery<bool>& query = GetNestedQuery<NestedQueryKind::kObjectMarked>();
  static std::vector<char> keys(2 * kLevels);
  std::function<bool(int)> level = [&](int n) -> bool {
    ++runs;
    if (n + 1 == kLevels) return true;
    const bool leaf =
        query.Run(&keys[2 * n + 1], false, FailingStep<bool>([&runs] { return ++runs, false; }, false, false));
    const bool next = query.Run(&keys[2 * n + 2], false,
                                FailingStep<bool>([&level, n] { return level(n + 1); }, ThrowsOnMove(failure, n + 1),
                                                  ThrowsOnRun(failure, n + 1)));
    return leaf || next;
  };
  EXPECT_TRUE(query.Run(&keys[0], false, [&level] { return level(0); }));
}

TEST(NestedWalkTest, AWalkEndedByAFailedAllocationLeavesNothingForTheNext) {
  struct Row {
    const char* name;
    std::function<void(Failure, int&)> descend;
    int cleanRuns;  // 0: not counted (a query runs steps again)
  };
  const std::vector<Row> rows = {
      {"queued steps", RunDescent, kSteps}, {"queued searches", FindDescent, kSteps}, {"deferred queries", QueryDescent, 0}};
  for (const Row& row : rows) {
    int clean = 0;
    row.descend(Failure::kNone, clean);
    if (row.cleanRuns != 0) {
      EXPECT_EQ(clean, row.cleanRuns) << row.name;
    }
    for (const Failure failure : {Failure::kWhileQueueing, Failure::kWhileDraining}) {
      SCOPED_TRACE(::testing::Message() << row.name << (failure == Failure::kWhileQueueing ? ", queueing" : ", drain"));
      int failed = 0;
      EXPECT_THROW(row.descend(failure, failed), std::bad_alloc);
      const int failedRuns = failed;
      // The next walk of the kind runs its own steps, as often as a walk
      // that follows a clean one, and none that the failed walk left.
      int next = 0;
      EXPECT_NO_THROW(row.descend(Failure::kNone, next));
      EXPECT_EQ(next, clean);
      EXPECT_EQ(failed, failedRuns) << "a step of the failed walk ran later";
    }
  }
}

// A walk set apart inside a walk of the same kind, past the depth bound of
// the walk under way, runs all of its steps before it answers.
TEST(NestedWalkTest, ASeparateWalkCompletesBeforeItAnswers) {
  CNestedWalk& walk = GetNestedWalk<NestedWalkKind::kCollect>();
  int innerRuns = 0;
  int innerRunsSeen = -1;
  std::function<Result(int)> inner = [&](int n) -> Result {
    ++innerRuns;
    return n + 1 == kLevels ? kOk : walk.Run([&inner, n] { return inner(n + 1); });
  };
  std::function<Result(int)> outer = [&](int n) -> Result {
    if (n == 100) {
      const CSeparateWalk separate(walk, WalkVisitKind::kCollect);
      EXPECT_EQ(walk.Run([&inner] { return inner(0); }), kOk);
      innerRunsSeen = innerRuns;
      return kOk;
    }
    return walk.Run([&outer, n] { return outer(n + 1); });
  };
  EXPECT_EQ(walk.Run([&outer] { return outer(0); }), kOk);
  EXPECT_EQ(innerRunsSeen, kLevels);
  EXPECT_EQ(innerRuns, kLevels);
  EXPECT_FALSE(walk.Active());
}

}  // namespace
}  // namespace KT
