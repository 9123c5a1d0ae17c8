// The controller base: time mapping, priorities, binding, owners, the Next
// chain and its operations, copies, and the record in every stored version.
#include "controllers/core/control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "controllers/core/test_classes.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/custom_data.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/stream_test_support.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::CTestControl;
using test::CTestDorun;

constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr i32 kIndefinite = std::numeric_limits<i32>::min();

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTestClasses();
    RegisterCustomDataClasses();
    test::UseTestIds(0);
    test::CallLog().clear();
  }
};

// A chain of `count` controllers named c0, c1, ... linked through Next.
std::vector<CPointer<CTestControl>> MakeChain(int count) {
  std::vector<CPointer<CTestControl>> chain;
  for (int i = 0; i < count; ++i) {
    std::u16string name(u"c");
    name.push_back(static_cast<char16_t>(u'0' + i));
    chain.emplace_back(new CTestControl(name.c_str()));
    if (i > 0) {
      EXPECT_EQ(chain[i - 1]->SetNext(chain[i].Get()), kOk);
    }
  }
  return chain;
}

// --- time ----------------------------------------------------------------------

TEST_F(ControlTest, MapTimeThroughRepeatModesAndFrequency) {
  struct Case {
    u32 repeat;
    f32 frequency;
    i32 time;
    i32 length;
    i32 expected;
    i32 cycles;
  };
  const u32 C = CControl::RT_CLAMP, W = CControl::RT_WRAP, Y = CControl::RT_CYCLE;
  const Case cases[] = {
      // The worked examples, length 1000.
      {W, 1.0f, 2500, 1000, 500, 2},
      {Y, 1.0f, 1250, 1000, 750, 1},
      {Y, 1.0f, 2250, 1000, 250, 2},
      {C, 1.0f, 2500, 1000, 2500, 0},
      {C, 1.0f, -300, 1000, -300, 0},
      {W, 1.0f, -300, 1000, -300, 0},
      {Y, 1.0f, -300, 1000, -300, 0},
      // Around the period.
      {C, 2.0f, 700, 1000, 1400, 0},
      {W, 1.0f, 999, 1000, 999, 0},
      {W, 1.0f, 1000, 1000, 0, 1},
      {Y, 1.0f, 500, 1000, 500, 0},
      {Y, 1.0f, 1000, 1000, 1000, 1},
      {Y, 1.0f, 2000, 1000, 0, 2},
      {C, 1.0f, 0, 1000, 0, 0},
      {W, 1.0f, 0, 1000, 0, 0},
      {Y, 1.0f, 0, 1000, 0, 0},
      // No keys: every positive time folds to 0.
      {W, 1.0f, 5000, 0, 0, 0},
      {Y, 1.0f, 5000, -7, 0, 0},
      // Any other repeat value behaves as RT_CYCLE.
      {7, 1.0f, 1250, 1000, 750, 1},
      // Frequency scales before folding.
      {W, 0.5f, 2500, 1000, 250, 1},
      {Y, 3.0f, 500, 1000, 500, 1},
      // The remainder is computed in single precision and may come out one
      // less than the integer remainder.
      {W, 1.0f, 251, 1000, 250, 0},
      {W, 1.0f, 5, 3, 1, 1},
      {Y, 1.0f, 5, 3, 2, 1},
      // The product is rounded to single precision before truncation.
      {C, 1.0f, 16777217, 1000, 16777216, 0},
      {C, 0.1f, 1000, 1000, 100, 0},
      // Values a file can hold: Frequency 0, NaN, and out-of-range products.
      {W, 0.0f, 2500, 1000, 0, 0},
      {W, kNaN, 2500, 1000, kIndefinite, 0},
      {Y, 1e10f, 2500, 1000, kIndefinite, 0},
      {C, -1e10f, 2500, 1000, kIndefinite, 0},
  };
  for (const Case& c : cases) {
    CTestControl control;
    control.SetRepeat(c.repeat);
    control.SetFrequency(c.frequency);
    i32 cycles = -1;
    EXPECT_EQ(control.MapTime(c.time, c.length, cycles), c.expected)
        << "repeat " << c.repeat << " freq " << c.frequency << " time " << c.time << " length " << c.length;
    EXPECT_EQ(cycles, c.cycles) << "repeat " << c.repeat << " time " << c.time << " length " << c.length;
  }
}

// MapTimeToEnd folds against GetEndTime as MapTime does against a given
// length, but asks for the end time only when the fold reads it.
TEST_F(ControlTest, MapTimeToEndAsksTheEndTimeOnlyWhenItFolds) {
  struct Case {
    u32 repeat;
    i32 time;
    i32 expected;
    i32 cycles;
    u32 asked;
  };
  const u32 C = CControl::RT_CLAMP, W = CControl::RT_WRAP, Y = CControl::RT_CYCLE;
  const Case cases[] = {
      {C, 2500, 2500, 0, 0}, {C, -5, -5, 0, 0},  {W, 2500, 500, 2, 1},
      {W, 0, 0, 0, 0},       {W, -300, -300, 0, 0}, {Y, 1250, 750, 1, 1},
  };
  for (const Case& c : cases) {
    CTestControl control;
    control.endTime = 1000;
    control.SetRepeat(c.repeat);
    i32 cycles = -1;
    EXPECT_EQ(control.MapTimeToEnd(c.time, cycles), c.expected) << "repeat " << c.repeat << " time " << c.time;
    EXPECT_EQ(cycles, c.cycles) << "repeat " << c.repeat << " time " << c.time;
    EXPECT_EQ(control.endTimeAsked, c.asked) << "repeat " << c.repeat << " time " << c.time;
  }
}

TEST_F(ControlTest, ScaleAndUnscaleTruncateTowardZero) {
  struct Case {
    f32 frequency;
    i32 time;
    i32 scaled;
    i32 unscaled;
  };
  const Case cases[] = {
      {2.0f, 701, 1402, 350},     {2.0f, -701, -1402, -350}, {0.3f, 10, 3, 33},
      {1.0f, 0, 0, 0},            {0.0f, 500, 0, kIndefinite}, {0.0f, 0, 0, kIndefinite},
      {kNaN, 500, kIndefinite, kIndefinite}, {1e-10f, 500, 0, kIndefinite},
  };
  for (const Case& c : cases) {
    CTestControl control;
    control.SetFrequency(c.frequency);
    EXPECT_EQ(control.ScaleTime(c.time), c.scaled) << c.frequency << " " << c.time;
    EXPECT_EQ(control.UnscaleTime(c.time), c.unscaled) << c.frequency << " " << c.time;
  }
}

TEST_F(ControlTest, CollectTimeSpansReportsStartsInsideTheWindow) {
  struct Case {
    f32 frequency;
    i32 start;
    i32 duration;
    i32 endTime;
    bool appended;
    i32 time;
  };
  const Case cases[] = {
      {1.0f, 0, 100, 1000, true, 0},
      {1.0f, 999, 100, 1000, true, 999},
      {1.0f, 1000, 100, 1000, false, 0},    // starts at the end
      {2.0f, 600, 100, 1000, false, 0},     // 1200 is past the end
      {2.0f, 400, 100, 1000, true, 400},    // the global start is reported
      {1.0f, -50, 100, 1000, true, 0},      // window reaches into the animation
      {1.0f, -100, 100, 1000, false, 0},    // window ends at 0
      {1.0f, -100, 50, 1000, false, 0},
      {kNaN, 100, 100, 1000, false, 0},     // an unusable frequency reports nothing
      {1.0f, -2000000000, -2000000000, 1000, false, 0},  // no overflow
      {1.0f, 2000000000, 2000000000, 2100000000, true, 2000000000},
  };
  for (const Case& c : cases) {
    CTestControl control;
    control.SetFrequency(c.frequency);
    control.SetPriority(3.5f);
    control.endTime = c.endTime;
    std::vector<i32> times;
    std::vector<f32> priorities, spans;
    EXPECT_EQ(control.CollectTimeSpans(c.start, c.duration, times, priorities, spans), kOk);
    ASSERT_EQ(times.size(), c.appended ? 1u : 0u) << c.start << " " << c.duration;
    ASSERT_EQ(priorities.size(), times.size());
    ASSERT_EQ(spans.size(), times.size());
    if (c.appended) {
      EXPECT_EQ(times[0], c.time);
      EXPECT_EQ(priorities[0], 3.5f);
      EXPECT_EQ(spans[0], 200.0f);
    }
  }
}

TEST_F(ControlTest, PickByPriorityTakesOnlyAStrictlyHigherActivePriority) {
  struct Case {
    const char* name;
    f32 priority;
    bool active;
    i32 time;
    Result expected;
  };
  const Case cases[] = {
      {"higher", 2.0f, true, 10, 2},
      {"equal keeps the earlier winner", 1.0f, true, 10, kOk},
      {"lower", 0.5f, true, 10, kOk},
      {"inactive", 9.0f, false, 10, kOk},
      {"NaN never wins", kNaN, true, 10, kOk},
      {"earlier than the best time", 2.0f, true, 4, kOk},
      {"at the best time", 2.0f, true, 5, 2},
  };
  for (const Case& c : cases) {
    CTestControl control;
    control.SetPriority(c.priority);
    control.SetActive(c.active);
    i32 bestTime = 5, picked = -1;
    f32 best = 1.0f;
    EXPECT_EQ(control.PickByPriority(c.time, bestTime, picked, best), c.expected) << c.name;
    if (c.expected == 2) {
      EXPECT_EQ(bestTime, c.time) << c.name;
      EXPECT_EQ(picked, c.time) << c.name;
      EXPECT_EQ(best, c.priority) << c.name;
    } else {
      EXPECT_EQ(bestTime, 5) << c.name;
      EXPECT_EQ(picked, -1) << c.name;
      EXPECT_EQ(best, 1.0f) << c.name;
    }
  }
}

TEST_F(ControlTest, DefaultsAndBaseAnswers) {
  CTestControl control;
  EXPECT_EQ(control.GetRepeat(), CControl::RT_CLAMP);
  EXPECT_EQ(control.GetFrequency(), 1.0f);
  EXPECT_EQ(control.GetWeight(), 1.0f);
  EXPECT_EQ(control.GetPriority(), 0.0f);
  EXPECT_TRUE(control.IsActive());
  EXPECT_EQ(control.CheckActive(), kOk);
  control.SetActive(false);
  EXPECT_EQ(control.CheckActive(), kDone);
  EXPECT_FALSE(control.NeedsSubSteps());
  EXPECT_TRUE(control.IsStartedAt(5));
  EXPECT_TRUE(control.IsActiveAt(5));
  EXPECT_EQ(control.UpdatePriority(5), kDone);
  i32 depth = 4;
  EXPECT_EQ(control.GetUpdateDepth(0, depth), kDone);
  EXPECT_EQ(depth, 4);
  std::vector<CDorun*> animated;
  EXPECT_EQ(control.CControl::CollectAnimated(animated), kDone);
  EXPECT_TRUE(animated.empty());
  CPointer<CBase> instance;
  EXPECT_EQ(CControl::StaticClassRecord().Version(), 204u);
  EXPECT_EQ(control.CControl::CreateInstance(instance), kErrInvalidArg);
}

// --- binding and owners -------------------------------------------------------------

TEST_F(ControlTest, SetObjectBindsOneObjectAtATime) {
  CPointer<CTestDorun> a(new CTestDorun()), b(new CTestDorun());
  CTestControl control;
  EXPECT_EQ(control.SetObject(nullptr), kDone);
  EXPECT_FALSE(control.IsModified());
  EXPECT_EQ(control.SetObject(a.Get()), kOk);
  EXPECT_TRUE(control.IsModified());
  EXPECT_EQ(control.SetObject(a.Get()), kDone);
  EXPECT_EQ(control.SetObject(b.Get()), kErrNotFound);
  EXPECT_EQ(control.GetObject(), a.Get());
  EXPECT_EQ(control.SetObject(nullptr), kOk);
  EXPECT_EQ(control.GetObject(), nullptr);
}

TEST_F(ControlTest, AnOwnerBoundElsewhereMakesSetObjectANoOp) {
  CPointer<CTestDorun> a(new CTestDorun());
  CPointer<CTestControl> owner(new CTestControl()), child(new CTestControl());
  ASSERT_EQ(child->AddOwner(owner.Get()), kOk);
  // The owner is unbound, so the child may not be bound to a.
  EXPECT_EQ(child->SetObject(a.Get()), kDone);
  EXPECT_EQ(child->GetObject(), nullptr);
  ASSERT_EQ(owner->SetObject(a.Get()), kOk);
  EXPECT_EQ(child->SetObject(a.Get()), kOk);
  // Unbinding waits for the owner in the same way.
  EXPECT_EQ(child->SetObject(nullptr), kDone);
  EXPECT_EQ(child->GetObject(), a.Get());
}

TEST_F(ControlTest, OwnersAreListedOnce) {
  CPointer<CTestControl> first(new CTestControl()), second(new CTestControl());
  CTestControl child;
  EXPECT_FALSE(child.HasOwners());
  EXPECT_EQ(child.AddOwner(nullptr), kErrInvalidArg);
  EXPECT_EQ(child.AddOwner(first.Get()), kOk);
  EXPECT_TRUE(child.IsModified());
  EXPECT_EQ(child.AddOwner(first.Get()), kErrNotFound);
  EXPECT_EQ(child.AddOwner(second.Get()), kOk);
  EXPECT_EQ(child.GetOwners(), (std::vector<CControl*>{first.Get(), second.Get()}));
  EXPECT_EQ(child.RemoveOwner(first.Get()), kOk);
  EXPECT_EQ(child.RemoveOwner(first.Get()), kErrNotFound);
  EXPECT_EQ(child.GetOwners(), (std::vector<CControl*>{second.Get()}));
  EXPECT_TRUE(child.HasOwners());
}

// --- the Next chain --------------------------------------------------------------------

TEST_F(ControlTest, SetNextRefusesALoop) {
  auto chain = MakeChain(3);
  EXPECT_EQ(chain[0]->SetNext(chain[0].Get()), kErrInvalidArg);
  EXPECT_EQ(chain[2]->SetNext(chain[0].Get()), kErrInvalidArg);
  EXPECT_EQ(chain[2]->SetNext(chain[1].Get()), kErrInvalidArg);
  EXPECT_EQ(chain[2]->GetNext(), nullptr);
  EXPECT_EQ(chain[0]->SetNext(nullptr), kOk);
  EXPECT_EQ(chain[0]->GetNext(), nullptr);
}

// Holders h0..hN-1, each led to by a head of its own (as an object's chain
// head leads to its first controller) and followed by x and a tail: one
// tail of `tail` controllers that every holder's chain runs into, or (the
// twin of the same size, no sharing) a tail of tail / N controllers of each
// holder's own. y0..yN-1 are in no chain.
struct HoldersOfATail {
  std::vector<CPointer<CTestControl>> heads, holders, middles, loose;
  std::vector<std::vector<CPointer<CTestControl>>> tails;

  HoldersOfATail(int count, int tail, bool shared) {
    for (int i = 0; i < count; ++i) {
      if (i == 0 || !shared) tails.push_back(MakeChain(shared ? tail : tail / count));
      holders.emplace_back(new CTestControl(u"h"));
      middles.emplace_back(new CTestControl(u"x"));
      loose.emplace_back(new CTestControl(u"y"));
      EXPECT_EQ(middles.back()->SetNext(Tail(i).front().Get()), kOk);
      EXPECT_EQ(holders.back()->SetNext(middles.back().Get()), kOk);
      heads.emplace_back(new CTestControl(u"g"));
      EXPECT_EQ(heads.back()->SetNext(holders.back().Get()), kOk);
    }
  }
  std::vector<CPointer<CTestControl>>& Tail(int i) { return tails[tails.size() == 1 ? 0 : i]; }
};

// Find asked of many chains inside one FindPass: a tail the chains share
// is walked once, whatever the answer (none, the tail's end, a controller
// before the tail), and each chain answers as a Find alone. N holders of
// one tail of T controllers would look at N x T controllers (16,000 here);
// the twin, whose holders each have a tail of T / N of their own, at T
// and the holders' own controllers.
TEST_F(ControlTest, AFindPassWalksATailManyChainsShareOnce) {
  constexpr int kHolders = 40;
  constexpr int kTail = 400;
  struct Row {
    const char* question;
    const char16_t* name;
    // The answer expected for holder i's chain (from its head).
    CControl* (*answer)(HoldersOfATail& c, int i);
  };
  const Row rows[] = {
      {"no controller of the name", u"none", [](HoldersOfATail&, int) -> CControl* { return nullptr; }},
      {"the tail's last controller", u"end",
       [](HoldersOfATail& c, int i) -> CControl* { return c.Tail(i).back().Get(); }},
      {"a controller before the tail", u"x",
       [](HoldersOfATail& c, int i) -> CControl* { return c.middles[i].Get(); }},
  };
  for (const Row& row : rows) {
    unsigned long long looked[2] = {};
    for (const bool shared : {false, true}) {
      SCOPED_TRACE(std::string(row.question) + (shared ? " (shared)" : " (twin)"));
      HoldersOfATail chains(kHolders, kTail, shared);
      for (auto& tail : chains.tails) tail.back()->SetName(u"end");
      const unsigned long long before = CChainWalk::Visits(WalkVisitKind::kChainEdit);
      {
        const CControl::FindPass pass(row.name, nullptr, false, false);
        for (int i = 0; i < kHolders; ++i) {
          EXPECT_EQ(chains.heads[i]->Find(row.name, nullptr, false, false), row.answer(chains, i)) << i;
        }
        // Another question inside the pass walks as alone.
        EXPECT_EQ(chains.heads[0]->Find(u"g", nullptr, false, false), chains.heads[0].Get());
      }
      looked[shared] = CChainWalk::Visits(WalkVisitKind::kChainEdit) - before;
      // Once the pass is over each Find walks alone, with the same answers.
      for (int i = 0; i < kHolders; ++i) {
        EXPECT_EQ(chains.heads[i]->Find(row.name, nullptr, false, false), row.answer(chains, i)) << i;
      }
    }
    EXPECT_LE(looked[true], looked[false] + 2u * kHolders) << row.question;
    EXPECT_LE(looked[true], static_cast<unsigned long long>(kTail + 4 * kHolders)) << row.question;
  }
}

// A chain changed while a FindPass is open: the answers it kept before the
// change are dropped, and every Find answers as alone. Each row changes the
// shared tail after every head was asked once (all answers kept).
TEST_F(ControlTest, AFindPassAnswersAsAloneAfterAChainChangesInsideIt) {
  constexpr int kHolders = 8;
  constexpr int kTail = 20;
  struct Row {
    const char* change;
    // Changes the tail (shared by every holder); answers the controller
    // each head's Find of "late" must then give.
    CControl* (*apply)(HoldersOfATail& c, std::vector<CPointer<CTestControl>>& made);
  };
  const Row rows[] = {
      {"one appended behind the tail's end",
       [](HoldersOfATail& c, std::vector<CPointer<CTestControl>>& made) -> CControl* {
         made.emplace_back(new CTestControl(u"late"));
         EXPECT_EQ(c.Tail(0).back()->SetNext(made.back().Get()), kOk);
         return made.back().Get();
       }},
      {"one put in the middle of the tail",
       [](HoldersOfATail& c, std::vector<CPointer<CTestControl>>& made) -> CControl* {
         made.emplace_back(new CTestControl(u"late"));
         auto& tail = c.Tail(0);
         EXPECT_EQ(made.back()->SetNext(tail[kTail / 2].Get()), kOk);
         EXPECT_EQ(tail[kTail / 2 - 1]->SetNext(made.back().Get()), kOk);
         return made.back().Get();
       }},
      {"the tail's last controller copied over by one of that name",
       [](HoldersOfATail& c, std::vector<CPointer<CTestControl>>& made) -> CControl* {
         // Neither has a successor: the copy changes none, only the name.
         made.emplace_back(new CTestControl(u"late"));
         DisplacedList displaced;
         EXPECT_EQ(made.back()->CopyTo(c.Tail(0).back().Get(), displaced, 0), kOk);
         return c.Tail(0).back().Get();
       }},
      {"the tail cut before its named controller",
       [](HoldersOfATail& c, std::vector<CPointer<CTestControl>>&) -> CControl* {
         EXPECT_EQ(c.Tail(0)[kTail / 2 - 1]->SetNext(nullptr), kOk);
         return nullptr;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    HoldersOfATail chains(kHolders, kTail, true);
    std::vector<CPointer<CTestControl>> made;
    // The last row asks for a controller the tail holds from the start.
    const bool cut = std::string(row.change).find("cut") != std::string::npos;
    if (cut) chains.Tail(0)[kTail / 2 + 1]->SetName(u"late");
    const CControl::FindPass pass(u"late", nullptr, false, false);
    for (int i = 0; i < kHolders; ++i) {
      EXPECT_EQ(chains.heads[i]->Find(u"late", nullptr, false, false),
                cut ? chains.Tail(0)[kTail / 2 + 1].Get() : nullptr);
    }
    CControl* const expected = row.apply(chains, made);
    for (int i = 0; i < kHolders; ++i) {
      EXPECT_EQ(chains.heads[i]->Find(u"late", nullptr, false, false), expected) << i;
    }
  }
}

// A loop check that the work budget cuts short makes no link: under any
// budget, however small, a successor that would close a loop is refused (for
// the loop, or for the budget where the look could not finish) and the
// chain stays as it was (a check that ran out used to answer "no loop").
TEST_F(ControlTest, ALoopCheckCutShortByTheBudgetRefusesTheLink) {
  for (u64 units = 0; units <= 8; ++units) {
    SCOPED_TRACE(units);
    // a -> b -> c -> x -> y -> z; c's successor set to a closes a loop.
    std::vector<CPointer<CTestControl>> chain = MakeChain(6);
    CTestControl* const a = chain[0].Get();
    CTestControl* const c = chain[2].Get();
    Result r = kOk;
    {
      CWorkBudget budget(units);
      const CWorkBudget::Scope inForce(&budget);
      r = c->SetNext(a);
    }
    EXPECT_TRUE(r == kErrInvalidArg || r == kErrWorkBudget) << r;
    EXPECT_EQ(c->GetNext(), chain[3].Get());
    if (c->GetNext() == a) {
      EXPECT_EQ(c->SetNext(nullptr), kOk);  // no loop left to leak
    }
  }
}

// Putting a controller in or taking one out behind a holder costs the
// controllers it changes, not a tail shared behind them: N holders of one
// tail look at no more controllers than the twin whose holders each have a
// short tail of their own. A loop is refused all the same, also by a
// controller that has a successor already.
TEST_F(ControlTest, SetNextCostsWhatItChangesNotASharedTail) {
  constexpr int kHolders = 40;
  constexpr int kTail = 400;
  struct Case {
    const char* name;
    std::function<Result(HoldersOfATail&, int)> edit;
    Result expected;
    // The controller expected after the holder once the edit is done.
    std::function<CControl*(HoldersOfATail&, int)> after;
    bool costsTheChain;  // a loop found at the chain's far end
  };
  const auto middle = [](HoldersOfATail& c, int i) -> CControl* { return c.middles[i].Get(); };
  const Case cases[] = {
      {"put in after the holder",
       [](HoldersOfATail& c, int i) {
         const Result r = c.loose[i]->SetNext(c.middles[i].Get());
         return Failed(r) ? r : c.holders[i]->SetNext(c.loose[i].Get());
       },
       kOk, [](HoldersOfATail& c, int i) -> CControl* { return c.loose[i].Get(); }, false},
      {"take out after the holder", [](HoldersOfATail& c, int i) { return c.holders[i]->SetNext(c.Tail(i)[0].Get()); },
       kOk, [](HoldersOfATail& c, int i) -> CControl* { return c.Tail(i)[0].Get(); }, false},
      {"take out the tail's head",
       [](HoldersOfATail& c, int i) { return c.middles[i]->SetNext(c.Tail(i).size() > 1 ? c.Tail(i)[1].Get() : nullptr); },
       kOk, middle, false},
      {"the same successor again", [](HoldersOfATail& c, int i) { return c.holders[i]->SetNext(c.middles[i].Get()); },
       kOk, middle, false},
      {"cut after the holder", [](HoldersOfATail& c, int i) { return c.holders[i]->SetNext(nullptr); }, kOk,
       [](HoldersOfATail&, int) -> CControl* { return nullptr; }, false},
      {"another holder's middle", [](HoldersOfATail& c, int i) { return c.holders[i]->SetNext(c.middles[(i + 1) % kHolders].Get()); },
       kOk, [](HoldersOfATail& c, int i) -> CControl* { return c.middles[(i + 1) % kHolders].Get(); }, false},
      {"loop: the middle back to its holder",
       [](HoldersOfATail& c, int i) { return c.middles[i]->SetNext(c.holders[i].Get()); }, kErrInvalidArg, middle,
       false},
      {"loop: the holder to itself", [](HoldersOfATail& c, int i) { return c.holders[i]->SetNext(c.holders[i].Get()); },
       kErrInvalidArg, middle, false},
      {"loop: the tail's end back to a holder",
       [](HoldersOfATail& c, int i) { return c.Tail(i).back()->SetNext(c.holders[i].Get()); }, kErrInvalidArg,
       middle, true},
      {"loop: the holder back to its head",
       [](HoldersOfATail& c, int i) { return c.holders[i]->SetNext(c.heads[i].Get()); }, kErrInvalidArg, middle,
       false},
      {"loop: the tail's head back to a middle",
       [](HoldersOfATail& c, int i) { return c.Tail(i)[0]->SetNext(c.middles[i].Get()); }, kErrInvalidArg, middle,
       false},
  };
  for (const Case& c : cases) {
    unsigned long long looked[2] = {};
    for (const bool shared : {false, true}) {
      HoldersOfATail chains(kHolders, kTail, shared);
      const unsigned long long before = CChainWalk::Visits(WalkVisitKind::kChainEdit);
      for (int i = 0; i < kHolders; ++i) {
        EXPECT_EQ(c.edit(chains, i), c.expected) << c.name << (shared ? " (shared)" : " (twin)") << " holder " << i;
      }
      looked[shared] = CChainWalk::Visits(WalkVisitKind::kChainEdit) - before;
      for (int i = 0; i < kHolders; ++i) {
        EXPECT_EQ(chains.holders[i]->GetNext(), c.after(chains, i)) << c.name << " holder " << i;
      }
    }
    if (!c.costsTheChain) {
      // (The twin's holders moved to another holder's chain walk that
      // chain's own tail to its end: nothing tells it from a loop sooner.)
      EXPECT_LE(looked[true], looked[false]) << c.name;
      EXPECT_LE(looked[true], 4u * kHolders) << c.name;
    }
  }
}

// A path of `length` fresh controllers per holder of HoldersOfATail,
// p0 -> ... -> p(length-1) -> `into(i)`: it runs into holder i's chain at
// another distance than the controllers of that chain do.
std::vector<std::vector<CPointer<CTestControl>>> PathsInto(int count, int length,
                                                           const std::function<CControl*(int)>& into) {
  std::vector<std::vector<CPointer<CTestControl>>> paths(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < length; ++j) paths[i].emplace_back(new CTestControl(u"p"));
    for (int j = length; j-- > 0;) {
      EXPECT_EQ(paths[i][j]->SetNext(j + 1 < length ? paths[i][j + 1].Get() : into(i)), kOk);
    }
  }
  return paths;
}

// Chains that run into one tail at different distances: a successor (or
// a CopyTo) whose chain joins the holder's chain nearer or further from
// the holder than the holder's own successor does looks at the controllers
// before the join, not at the tail shared behind it, so N holders of one
// tail look at no more controllers than the twin whose holders each have a
// short tail of their own. A path leading back to the holder is a loop,
// refused as before.
TEST_F(ControlTest, CheckStopsWhereChainsJoinATailAtDifferentDistances) {
  constexpr int kHolders = 40;
  constexpr int kTail = 400;
  struct Case {
    const char* name;
    int length;  // of the path
    bool intoTail;  // the path runs into the tail, else back to the holder
    std::function<Result(HoldersOfATail&, std::vector<CPointer<CTestControl>>&, int)> edit;
    Result expected;
    // The controller expected after the holder once the edit is done.
    std::function<CControl*(HoldersOfATail&, std::vector<CPointer<CTestControl>>&, int)> after;
    // Before the edit, the holder's successor is made a path of five
    // controllers into the tail.
    bool ledFurther = false;
  };
  using Path = std::vector<CPointer<CTestControl>>;
  const auto middle = [](HoldersOfATail& c, Path&, int i) -> CControl* { return c.middles[i].Get(); };
  const auto pathHead = [](HoldersOfATail&, Path& p, int) -> CControl* { return p[0].Get(); };
  const Case cases[] = {
      {"the holder to a path joining further on", 5, true,
       [](HoldersOfATail& c, Path& p, int i) { return c.holders[i]->SetNext(p[0].Get()); }, kOk, pathHead},
      {"the holder to a path joining as far", 1, true,
       [](HoldersOfATail& c, Path& p, int i) { return c.holders[i]->SetNext(p[0].Get()); }, kOk, pathHead},
      {"the holder, led further on, to a path joining sooner", 1, true,
       [](HoldersOfATail& c, Path& p, int i) { return c.holders[i]->SetNext(p[0].Get()); }, kOk, pathHead, true},
      {"the holder's successor copied from a path joining further on", 5, true,
       [](HoldersOfATail& c, Path& p, int i) {
         DisplacedList displaced;
         return p[0]->CopyTo(c.holders[i].Get(), displaced, 0);
       },
       kOk, [](HoldersOfATail&, Path& p, int) -> CControl* { return p[1].Get(); }},
      {"loop: the middle to a path back to its holder", 5, false,
       [](HoldersOfATail& c, Path& p, int i) { return c.middles[i]->SetNext(p[0].Get()); }, kErrInvalidArg, middle},
  };
  for (const Case& c : cases) {
    unsigned long long looked[2] = {};
    for (const bool shared : {false, true}) {
      HoldersOfATail chains(kHolders, kTail, shared);
      std::vector<Path> paths = PathsInto(kHolders, c.length, [&](int i) -> CControl* {
        return c.intoTail ? chains.Tail(i)[0].Get() : chains.holders[i].Get();
      });
      std::vector<Path> longer;
      if (c.ledFurther) {
        longer = PathsInto(kHolders, 5, [&](int i) -> CControl* { return chains.Tail(i)[0].Get(); });
        for (int i = 0; i < kHolders; ++i) EXPECT_EQ(chains.holders[i]->SetNext(longer[i][0].Get()), kOk);
      }
      const unsigned long long before = CChainWalk::Visits(WalkVisitKind::kChainEdit);
      for (int i = 0; i < kHolders; ++i) {
        EXPECT_EQ(c.edit(chains, paths[i], i), c.expected) << c.name << (shared ? " (shared)" : " (twin)") << " holder " << i;
      }
      looked[shared] = CChainWalk::Visits(WalkVisitKind::kChainEdit) - before;
      for (int i = 0; i < kHolders; ++i) {
        EXPECT_EQ(chains.holders[i]->GetNext(), c.after(chains, paths[i], i)) << c.name << " holder " << i;
      }
    }
    EXPECT_LE(looked[true], looked[false]) << c.name;
    EXPECT_LE(looked[true], 4u * (c.length + 2) * kHolders) << c.name;
  }
}

TEST_F(ControlTest, ChainOperationsPassAlongNext) {
  auto chain = MakeChain(3);
  // c1 carries a controller of its own, searched as part of c1.
  CPointer<CTestControl> inner(new CTestControl(u"inner"));
  ASSERT_EQ(chain[1]->AddControl(inner.Get()), kOk);

  EXPECT_EQ(chain[0]->Find(u"c2", nullptr, false, false), chain[2].Get());
  EXPECT_EQ(chain[0]->Find(u"inner", nullptr, false, false), inner.Get());
  EXPECT_EQ(chain[1]->Find(u"c0", nullptr, false, false), nullptr);
  std::vector<CBase*> found;
  chain[0]->Collect(found, nullptr, &CControl::StaticClassRecord(), true, false);
  EXPECT_EQ(found, (std::vector<CBase*>{chain[0].Get(), chain[1].Get(), inner.Get(), chain[2].Get()}));

  // Each controller is marked when it or a controller behind it is.
  EXPECT_TRUE(chain[0]->UpdateMarked(ObjectSet{inner.Get()}));
  EXPECT_TRUE(chain[0]->IsMarked());
  EXPECT_TRUE(chain[1]->IsMarked());
  EXPECT_FALSE(chain[2]->IsMarked());
  EXPECT_EQ(chain[0]->Find(nullptr, nullptr, false, true), chain[0].Get());
  chain[0]->ClearMarked();
  EXPECT_FALSE(chain[0]->IsMarked() || chain[1]->IsMarked() || inner->IsMarked());

  EXPECT_EQ(chain[0]->ResolveReferences(nullptr), kErrInvalidArg);
  EXPECT_EQ(chain[0]->ResolveReferences(chain[0].Get()), kOk);
  EXPECT_TRUE(chain[0]->HasSubObjects());
  EXPECT_FALSE(chain[2]->HasSubObjects());
}

TEST_F(ControlTest, EnumReferencesReportsNextThenTheChains) {
  struct Recorder : CReferenceVisitor {
    std::vector<std::pair<CBase*, u32>> seen;
    void Visit(CBase* object, u32 owned) override { seen.emplace_back(object, owned); }
  };
  auto chain = MakeChain(2);
  CPointer<CTestDorun> object(new CTestDorun());
  ASSERT_EQ(object->AddControl(chain[0].Get()), kOk);
  Recorder recorder;
  chain[0]->EnumReferences(recorder);
  const std::vector<std::pair<CBase*, u32>> expected = {
      {chain[1].Get(), 1}, {nullptr, 1}, {nullptr, 1}, {nullptr, 1}};
  EXPECT_EQ(recorder.seen, expected);
}

TEST_F(ControlTest, CloneCopiesTheWholeChainUnbound) {
  auto chain = MakeChain(3);
  chain[1]->SetRepeat(CControl::RT_WRAP);
  chain[2]->SetFrequency(2.5f);
  CPointer<CTestDorun> object(new CTestDorun());
  ASSERT_EQ(object->AddControl(chain[0].Get()), kOk);

  CloneMap map;
  CPointer<CBase> out;
  ASSERT_EQ(chain[0]->Clone(out, map, 0), kOk);
  CControl* copy = DynamicCast<CControl>(out.Get());
  ASSERT_NE(copy, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, chain[i].Get());
    EXPECT_EQ(copy->GetName(), chain[i]->GetName());
    EXPECT_EQ(copy->GetRepeat(), chain[i]->GetRepeat());
    EXPECT_EQ(copy->GetFrequency(), chain[i]->GetFrequency());
    EXPECT_EQ(copy->GetObject(), nullptr);
    EXPECT_EQ(map.at(chain[i].Get()).Get(), copy);
    copy = copy->GetNext();
  }
  EXPECT_EQ(copy, nullptr);
  // A second clone through the same map answers the first.
  CPointer<CBase> again;
  EXPECT_EQ(chain[0]->Clone(again, map, 0), kDone);
  EXPECT_EQ(again.Get(), out.Get());
}

TEST_F(ControlTest, CopyConstructorKeepsSettingsOnly) {
  auto chain = MakeChain(2);
  CPointer<CTestDorun> object(new CTestDorun());
  ASSERT_EQ(object->AddControl(chain[0].Get()), kOk);
  CPointer<CTestControl> owner(new CTestControl());
  chain[0]->SetRepeat(CControl::RT_CYCLE);
  chain[0]->SetFrequency(0.5f);
  chain[0]->SetWeight(0.25f);
  chain[0]->SetPriority(7.0f);
  chain[0]->SetActive(false);
  ASSERT_EQ(chain[0]->AddOwner(owner.Get()), kOk);
  CTestControl copy(*chain[0]);
  EXPECT_EQ(copy.GetRepeat(), CControl::RT_CYCLE);
  EXPECT_EQ(copy.GetFrequency(), 0.5f);
  EXPECT_EQ(copy.GetWeight(), 0.25f);
  EXPECT_EQ(copy.GetPriority(), 7.0f);
  EXPECT_FALSE(copy.IsActive());
  EXPECT_EQ(copy.GetObject(), nullptr);
  EXPECT_EQ(copy.GetNext(), nullptr);
  EXPECT_FALSE(copy.HasOwners());
}

TEST_F(ControlTest, CopyToSharesNextAndDisplacesTheFormerOne) {
  auto source = MakeChain(2);
  CPointer<CTestDorun> object(new CTestDorun());
  ASSERT_EQ(object->AddControl(source[0].Get()), kOk);
  CPointer<CTestControl> owner(new CTestControl());
  source[0]->SetRepeat(CControl::RT_WRAP);
  source[0]->SetPriority(4.0f);
  source[0]->SetWeight(0.5f);
  source[0]->SetFrequency(3.0f);
  source[0]->SetActive(false);
  ASSERT_EQ(source[0]->AddOwner(owner.Get()), kOk);
  auto target = MakeChain(2);

  DisplacedList displaced;
  ASSERT_EQ(source[0]->CopyTo(target[0].Get(), displaced, 0), kOk);
  EXPECT_EQ(target[0]->GetNext(), source[1].Get());
  EXPECT_EQ(target[0]->GetRepeat(), CControl::RT_WRAP);
  EXPECT_EQ(target[0]->GetPriority(), 4.0f);
  EXPECT_EQ(target[0]->GetWeight(), 0.5f);
  EXPECT_EQ(target[0]->GetFrequency(), 3.0f);
  EXPECT_FALSE(target[0]->IsActive());
  EXPECT_EQ(target[0]->GetObject(), object.Get());
  EXPECT_EQ(target[0]->GetOwners(), source[0]->GetOwners());
  ASSERT_EQ(displaced.size(), 1u);
  EXPECT_EQ(displaced[0].Get(), target[1].Get());
}

TEST_F(ControlTest, CopyToRefusesOtherKindsAndLoops) {
  auto chain = MakeChain(3);
  DisplacedList displaced;
  CPointer<CTestDorun> plain(new CTestDorun());
  EXPECT_EQ(chain[0]->CopyTo(nullptr, displaced, 0), kErrNotFound);
  EXPECT_EQ(chain[0]->CopyTo(plain.Get(), displaced, 0), kErrNotFound);
  // c2 is behind c0: sharing c0's Next would make c2 its own successor.
  EXPECT_EQ(chain[0]->CopyTo(chain[2].Get(), displaced, 0), kErrInvalidArg);
  EXPECT_EQ(chain[2]->GetNext(), nullptr);
  EXPECT_TRUE(displaced.empty());
}

TEST_F(ControlTest, DescribeMembersNamesTheFields) {
  CPointer<CTestDorun> object(new CTestDorun());
  object->SetName(u"target");
  CPointer<CTestControl> control(new CTestControl());
  control->SetRepeat(CControl::RT_CYCLE);
  control->SetWeight(0.5f);
  ASSERT_EQ(object->AddControl(control.Get()), kOk);
  const std::string text = test::Members(control.Get());
  for (const char* line : {"CControl Member\n", "Repeat = 2 RT_CYCLE\n", "Object = CTestDorun \"target\"\n",
                           "Frequency = 1\n", "Weight = 0.5\n", "Priority = 0\n", "Active = true\n",
                           "CDorun Member\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  EXPECT_LT(text.find("CControl Member"), text.find("CDorun Member"));
}

// --- persistence -------------------------------------------------------------------------

// An object holding a chain of two controllers, the second with an owner
// list; saved, loaded and saved again.
TEST_F(ControlTest, ChainRoundTripsThroughAFile) {
  CPointer<CTestDorun> object(new CTestDorun());
  object->SetName(u"node");
  auto chain = MakeChain(2);
  ASSERT_EQ(object->AddControl(chain[0].Get()), kOk);
  chain[0]->SetRepeat(CControl::RT_WRAP);
  chain[0]->SetPriority(2.5f);
  chain[0]->SetWeight(0.75f);
  chain[0]->SetFrequency(1.5f);
  chain[0]->SetActive(false);
  chain[0]->endTime = 4321;
  chain[0]->isData = true;
  // An owner that is itself saved (held by the object's sub-object chain).
  CPointer<CTestControl> container(new CTestControl(u"container"));
  ASSERT_EQ(object->AddSubObject(container.Get()), kOk);
  ASSERT_EQ(chain[1]->AddOwner(container.Get()), kOk);
  EXPECT_EQ(chain[1]->GetSaveSize(), 130u + 2 * 2 + 8);

  const Bytes first = test::SaveRoots({object.Get()});
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  CTestDorun* loaded = DynamicCast<CTestDorun>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  CTestControl* head = DynamicCast<CTestControl>(loaded->GetFirstControl());
  ASSERT_NE(head, nullptr);
  CTestControl* second = DynamicCast<CTestControl>(head->GetNext());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(head->GetObject(), loaded);
  EXPECT_EQ(second->GetObject(), loaded);
  // The owner the file lists is a controller that holds no child: no
  // container holding the controller, so the load drops it.
  EXPECT_TRUE(second->GetOwners().empty());
  EXPECT_EQ(head->endTime, 4321);
  EXPECT_TRUE(head->isData);
  EXPECT_EQ(test::Members(head), test::Members(chain[0].Get()));
  EXPECT_EQ(test::Members(second), test::Members(chain[1].Get()));
  EXPECT_EQ(test::Members(loaded), test::Members(object.Get()));

  // Saved again, the file is the first one without that owner.
  ASSERT_EQ(chain[1]->RemoveOwner(container.Get()), kOk);
  const Bytes withoutOwner = test::SaveRoots({object.Get()});
  const Bytes again = test::SaveLoaded(stream);
  EXPECT_EQ(test::RenumberIds(again), test::RenumberIds(withoutOwner));
}

// One record of each stored version of the controller part: an object whose
// chain holds a controller (id 0x20) and a second controller (id 0x30)
// behind it, listed as owner in the versions that store owners.
struct VersionCase {
  u32 minor;
  Result expected;
};

Bytes ControllerFileOfVersion(u32 minor) {
  ByteWriter body;
  test::BasePart(body, 0x20);
  test::DorunPart(body, 0);
  body.Pair(2, minor).U32(CControl::RT_WRAP);
  if (minor >= 1) {
    body.F32(6.0f).F32(0.25f);  // Priority, Weight
  } else {
    body.F32(6.0f).F32(0.25f).U32(99);  // held until link, then reset
  }
  body.F32(2.0f).U8(0);  // Frequency, Active
  if (minor >= 2) {
    body.U64(0x10).U64(0x30);
  } else {
    body.U32(0x10).U32(0x30);
  }
  if (minor == 3) body.U32(0xDEADBEEF);
  if (minor >= 4) body.U32(3).U64(0x30).U64(0x30).U64(0x77);
  body.Pair(1, 0).I32(800).U8(1);

  test::ControlFields plain;
  plain.object = 0x10;
  return test::SceneImage()
      .Record("CTestDorun", test::TestDorunBody(0x10, 0x20), true)
      .Record("CTestControl", body)
      .Record("CTestControl", test::TestControlBody(0x30, plain))
      .Data();
}

TEST_F(ControlTest, EveryStoredVersionLoads) {
  struct Case {
    u32 minor;
    f32 priority;
    f32 weight;
    std::size_t owners;
  };
  // The owners of 2.04 name the next controller twice and an id of no
  // record: none is a container holding the controller, so all are dropped.
  const Case cases[] = {{0, 0.0f, 1.0f, 0}, {1, 6.0f, 0.25f, 0}, {2, 6.0f, 0.25f, 0},
                        {3, 6.0f, 0.25f, 0}, {4, 6.0f, 0.25f, 0}};
  for (const Case& c : cases) {
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(ControllerFileOfVersion(c.minor), stream, device), kOk) << c.minor;
    CTestDorun* object = DynamicCast<CTestDorun>(stream.GetRootObject(0));
    ASSERT_NE(object, nullptr);
    CTestControl* control = DynamicCast<CTestControl>(object->GetFirstControl());
    ASSERT_NE(control, nullptr) << c.minor;
    EXPECT_EQ(control->GetRepeat(), CControl::RT_WRAP) << c.minor;
    EXPECT_EQ(control->GetPriority(), c.priority) << c.minor;
    EXPECT_EQ(control->GetWeight(), c.weight) << c.minor;
    EXPECT_EQ(control->GetFrequency(), 2.0f) << c.minor;
    EXPECT_FALSE(control->IsActive()) << c.minor;
    EXPECT_EQ(control->GetObject(), object) << c.minor;
    ASSERT_NE(control->GetNext(), nullptr) << c.minor;
    EXPECT_EQ(control->GetNext()->GetObject(), object) << c.minor;
    ASSERT_EQ(control->GetOwners().size(), c.owners) << c.minor;
    EXPECT_EQ(control->endTime, 800) << c.minor;
    EXPECT_TRUE(control->isData) << c.minor;
  }
  CStream stream;
  CMemoryIo device;
  EXPECT_EQ(test::LoadScene(ControllerFileOfVersion(5), stream, device), kErrNewerVersion);
}

TEST_F(ControlTest, EveryPrefixOfEachVersionFailsCleanly) {
  for (u32 minor = 0; minor <= 4; ++minor) {
    const Bytes bytes = ControllerFileOfVersion(minor);
    test::ExpectPrefixesFailBetweenRecords(bytes);
  }
}

TEST_F(ControlTest, ABindingTheObjectDoesNotConfirmIsDropped) {
  // 0x20 is in 0x10's chain and names 0x10; 0x30 names 0x10 but is only a
  // root of its own; 0x40 names an object that is not a CDorun.
  test::ControlFields bound, stray, odd;
  bound.object = 0x10;
  stray.object = 0x10;
  odd.object = 0x50;
  const Bytes bytes = test::SceneImage()
                          .Record("CTestDorun", test::TestDorunBody(0x10, 0x20), true)
                          .Record("CTestControl", test::TestControlBody(0x20, bound))
                          .Record("CTestControl", test::TestControlBody(0x30, stray), true)
                          .Record("CTestControl", test::TestControlBody(0x40, odd), true)
                          .Record("CCustomData", test::CustomDataBody(0x50, 0), true)
                          .Data();
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  ASSERT_EQ(stream.GetRootObjectCount(), 4u);
  auto* object = DynamicCast<CTestDorun>(stream.GetRootObject(0));
  EXPECT_EQ(DynamicCast<CControl>(object->GetFirstControl())->GetObject(), object);
  EXPECT_EQ(DynamicCast<CControl>(stream.GetRootObject(1))->GetObject(), nullptr);
  EXPECT_EQ(DynamicCast<CControl>(stream.GetRootObject(2))->GetObject(), nullptr);
}

TEST_F(ControlTest, NextChainsThatOwnThemselvesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<u64, u64>> nextOf;  // controller id, its Next
    u64 holderHead;                           // head of a holding object's chain (0: no holder)
  };
  const Case cases[] = {
      {"Next is itself", {{0x20, 0x20}}, 0},
      {"two in a loop", {{0x20, 0x30}, {0x30, 0x20}}, 0},
      {"three in a loop", {{0x20, 0x30}, {0x30, 0x40}, {0x40, 0x20}}, 0},
      {"loop behind a holder", {{0x20, 0x30}, {0x30, 0x20}}, 0x20},
      // 0x30 is held by the object and by 0x20, and its Next leads back to 0x20.
      {"loop through a shared element", {{0x20, 0x30}, {0x30, 0x20}}, 0x30},
      {"loop through a shared element, other order", {{0x40, 0x30}, {0x30, 0x40}}, 0x30},
  };
  for (const Case& c : cases) {
    test::SceneImage image;
    image.Record("CTestDorun", test::TestDorunBody(0x10, c.holderHead), true);
    for (const auto& [id, next] : c.nextOf) {
      test::ControlFields f;
      f.next = next;
      image.Record("CTestControl", test::TestControlBody(id, f), true);
    }
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(image.Data(), stream, device), kErrNotFound) << c.name;
  }
}

TEST_F(ControlTest, SharedTailsAreNotLoops) {
  // 0x20 and 0x30 both continue into 0x40 (as after CopyTo); the object
  // holds 0x20.
  test::ControlFields a, b, tail;
  a.next = 0x40;
  b.next = 0x40;
  const Bytes bytes = test::SceneImage()
                          .Record("CTestDorun", test::TestDorunBody(0x10, 0x20), true)
                          .Record("CTestControl", test::TestControlBody(0x20, a))
                          .Record("CTestControl", test::TestControlBody(0x30, b), true)
                          .Record("CTestControl", test::TestControlBody(0x40, tail))
                          .Data();
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  auto* object = DynamicCast<CTestDorun>(stream.GetRootObject(0));
  auto* other = DynamicCast<CControl>(stream.GetRootObject(1));
  ASSERT_NE(object->GetFirstControl(), nullptr);
  EXPECT_EQ(object->GetFirstControl()->GetChainNext(), other->GetNext());
  // Only the tail has two links leading to it; the stream's counts on
  // every record are no links.
  EXPECT_FALSE(object->GetFirstControl()->IsSharedInChains());
  EXPECT_FALSE(other->IsSharedInChains());
  EXPECT_TRUE(other->GetNext()->IsSharedInChains());
}

// An element is shared in chains while two chain links (heads or Next)
// lead to it, whatever else holds a count on it; every change of a link
// moves the count.
TEST_F(ControlTest, AnElementIsSharedInChainsWhileTwoLinksLeadToIt) {
  auto chain = MakeChain(3);  // c0 -> c1 -> c2, each also held by the list
  CPointer<CTestDorun> a(new CTestDorun());
  CPointer<CTestDorun> b(new CTestDorun());
  ASSERT_EQ(a->AddControl(chain[0].Get()), kOk);
  for (const auto& c : chain) EXPECT_FALSE(c->IsSharedInChains()) << c->GetName().size();
  CPointer<CTestControl> own(new CTestControl(u"own"));
  ASSERT_EQ(own->SetNext(chain[1].Get()), kOk);
  EXPECT_TRUE(chain[1]->IsSharedInChains());
  EXPECT_FALSE(chain[2]->IsSharedInChains());
  EXPECT_FALSE(own->IsSharedInChains());
  // b's head copied from a's: two heads lead to c0.
  DisplacedList displaced;
  ASSERT_EQ(a->CDorun::CopyTo(b.Get(), displaced, 0), kOk);
  EXPECT_TRUE(chain[0]->IsSharedInChains());
  ASSERT_EQ(own->SetNext(nullptr), kOk);
  EXPECT_FALSE(chain[1]->IsSharedInChains());
  b = nullptr;  // its head goes with it
  EXPECT_FALSE(chain[0]->IsSharedInChains());
  // A controller put at the head gains a's head link, c0 keeps one (Next).
  ASSERT_EQ(a->InsertControl(chain[0].Get(), own.Get()), kOk);
  EXPECT_FALSE(own->IsSharedInChains());
  EXPECT_FALSE(chain[0]->IsSharedInChains());
  // Taken out again, c0 is the head once more, led to by one link.
  ASSERT_EQ(a->RemoveControl(own.Get()), kOk);
  EXPECT_EQ(a->GetFirstControl(), chain[0].Get());
  EXPECT_FALSE(chain[0]->IsSharedInChains());
  EXPECT_EQ(own->GetNext(), nullptr);
}

// More links lead to an element than its count can tell apart: it stays
// shared (and in chains) while links lead to it, and one walk along all
// the chains still reaches it once.
TEST_F(ControlTest, AnElementLedToByMoreLinksThanItsCountHoldsStaysShared) {
  constexpr int kLinks = 65537;
  CPointer<CTestControl> tail(new CTestControl(u"tail"));
  std::vector<CPointer<CTestControl>> heads;
  heads.reserve(kLinks);
  for (int i = 1; i <= kLinks; ++i) {
    heads.emplace_back(new CTestControl(u"head"));
    ASSERT_EQ(heads.back()->SetNext(tail.Get()), kOk);
    if (i >= 65534) {
      EXPECT_TRUE(tail->IsSharedInChains()) << i << " links";
    }
  }
  int reached = 0;
  {
    const CChainWalk::Pass pass(WalkVisitKind::kChainEdit);
    for (const auto& head : heads) {
      ASSERT_EQ(CChainWalk::Each(WalkVisitKind::kChainEdit, head.Get(),
                                 [&](CDorun* e) {
                                   if (e == tail.Get()) ++reached;
                                   return kOk;
                                 }),
                kOk);
    }
  }
  EXPECT_EQ(reached, 1);
  heads.resize(2);
  EXPECT_TRUE(tail->IsSharedInChains());
  heads.resize(1);
  EXPECT_TRUE(tail->IsInChains());
}

// A question about one chain asked while a walk along chains of its kind
// is under way (a shared tail already met by that walk) sees the whole
// chain: the walk under way is set aside for it and knows the tail again
// once the answer is in.
TEST_F(ControlTest, AQuestionAboutOneChainInsideAWalkOfItsKindSeesTheWholeChain) {
  CPointer<CTestControl> tail(new CTestControl(u"tail"));
  CPointer<CTestControl> first(new CTestControl(u"first"));
  CPointer<CTestControl> second(new CTestControl(u"second"));
  ASSERT_EQ(first->SetNext(tail.Get()), kOk);
  ASSERT_EQ(second->SetNext(tail.Get()), kOk);
  ASSERT_TRUE(tail->IsSharedInChains());
  int met = 0;
  const auto meet = [&met](CDorun*) {
    ++met;
    return kOk;
  };
  const CChainWalk::Pass pass(WalkVisitKind::kChainEdit);
  ASSERT_EQ(CChainWalk::Each(WalkVisitKind::kChainEdit, first.Get(), meet), kOk);
  EXPECT_EQ(met, 2);
  EXPECT_EQ(second->Find(u"tail", nullptr, false, false), tail.Get());
  met = 0;
  ASSERT_EQ(CChainWalk::Each(WalkVisitKind::kChainEdit, second.Get(), meet), kOk);
  EXPECT_EQ(met, 1);  // the tail was met before
}

// While a work budget is in force (a load's steps), every walk along
// chains charges each element it looks at, those of an unshared chain
// too, and a spent budget ends the walk; a scope without a budget inside
// charges nothing, and the budget charges again once that scope ends.
TEST_F(ControlTest, EveryWalkAlongAnUnsharedChainChargesTheBudgetInForce) {
  auto chain = MakeChain(3);  // one link leads to each element
  CPointer<CTestDorun> object(new CTestDorun());
  ASSERT_EQ(object->AddControl(chain[0].Get()), kOk);
  CDorun* const head = object->GetFirstControl();
  int met = 0;
  const auto meet = [&met](CDorun*) {
    ++met;
    return kOk;
  };
  struct Walk {
    const char* name;
    std::function<Result()> run;
  };
  const Walk walks[] = {
      {"each", [&] { return CChainWalk::Each(WalkVisitKind::kChainEdit, head, meet); }},
      {"fold",
       [&] {
         int value = 0;
         return CChainWalk::Fold(WalkVisitKind::kChainEdit, head, value, [&](CDorun* e, int&) { return meet(e); });
       }},
      {"apply", [&] { return CChainWalk::Apply(WalkVisitKind::kChainEdit, object.Get(), head, meet); }},
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    CWorkBudget ample(10);
    CWorkBudget scant(2);
    {
      const CWorkBudget::Scope inForce(&ample);
      met = 0;
      EXPECT_EQ(walk.run(), kOk);
      EXPECT_EQ(met, 3);
      EXPECT_EQ(ample.Used(), 3u);
      {
        const CWorkBudget::Scope none(nullptr);
        EXPECT_EQ(walk.run(), kOk);
        EXPECT_EQ(ample.Used(), 3u);
      }
      EXPECT_EQ(walk.run(), kOk);
      EXPECT_EQ(ample.Used(), 6u);
    }
    {
      const CWorkBudget::Scope inForce(&scant);
      met = 0;
      EXPECT_EQ(walk.run(), kErrWorkBudget);
      EXPECT_EQ(met, 2);
    }
    // No budget in force: the walk runs to the end and charges nothing.
    met = 0;
    EXPECT_EQ(walk.run(), kOk);
    EXPECT_EQ(met, 3);
    EXPECT_EQ(ample.Used(), 6u);
    EXPECT_EQ(scant.Used(), 3u);
  }
}

// --- long chains ------------------------------------------------------------------------------

TEST_F(ControlTest, ALongChainCostsNoStack) {
  constexpr int kCount = 200000;
  CPointer<CTestDorun> object(new CTestDorun());
  {
    // Built front to back behind one head, then attached at once.
    CPointer<CTestControl> head(new CTestControl(u"first"));
    CTestControl* last = head.Get();
    for (int i = 1; i < kCount; ++i) {
      CPointer<CTestControl> next(new CTestControl(i == kCount - 1 ? u"last" : u""));
      ASSERT_EQ(last->SetNext(next.Get()), kOk);
      last = next.Get();
    }
    ASSERT_EQ(object->AddControl(head.Get()), kOk);
  }
  EXPECT_NE(object->Find(u"last", nullptr, false, false), nullptr);
  std::vector<CBase*> all;
  object->Collect(all, nullptr, &CControl::StaticClassRecord(), true, false);
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kCount));
  EXPECT_TRUE(object->UpdateMarked(ObjectSet{all.back()}));
  object->ClearMarked();
  EXPECT_EQ(object->ResolveReferences(object.Get()), kOk);

  CloneMap map;
  CPointer<CBase> clone;
  ASSERT_EQ(object->Clone(clone, map, 0), kOk);
  EXPECT_EQ(map.size(), static_cast<std::size_t>(kCount) + 1);

  const Bytes bytes = test::SaveRoots({object.Get()});
  ASSERT_FALSE(bytes.empty());
  {
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    auto* loaded = DynamicCast<CTestDorun>(stream.GetRootObject(0));
    ASSERT_NE(loaded, nullptr);
    CBase* last = loaded->Find(u"last", nullptr, false, false);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(DynamicCast<CControl>(last)->GetObject(), loaded);
  }
  clone = nullptr;
  object = nullptr;  // the chain goes with its object
}

// --- teardown ---------------------------------------------------------------------------------

// `owners` root objects (ids 0x10 up) holding one chain of `chain` test
// controllers (ids 0x1000 up), each bound to `object` (0: none).
Bytes ObjectsSharingOneChain(u64 owners, u64 chain, u64 object) {
  test::SceneImage image;
  for (u64 i = 0; i < owners; ++i) image.Record("CTestDorun", test::TestDorunBody(0x10 + i, 0x1000), true);
  for (u64 j = 0; j < chain; ++j) {
    test::ControlFields f;
    f.object = object;
    f.next = j + 1 < chain ? 0x1000 + j + 1 : 0;
    image.Record("CTestControl", test::TestControlBody(0x1000 + j, f));
  }
  return image.Data();
}

TEST_F(ControlTest, OwnersOfOneSharedChainUnbindItOnce) {
  // 60 objects hold one chain of 40 controllers, all bound to the first
  // object. Releasing them unbinds each controller once: the others only
  // share the chain and have nothing bound to them (walking the chain for
  // every owner made 60 x 40 calls).
  constexpr u64 kOwners = 60;
  constexpr u64 kChain = 40;
  CPointer<CTestControl> last;
  {
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(ObjectsSharingOneChain(kOwners, kChain, 0x10), stream, device), kOk);
    ASSERT_EQ(stream.GetRootObjectCount(), kOwners);
    auto* first = DynamicCast<CTestDorun>(stream.GetRootObject(0));
    ASSERT_NE(first, nullptr);
    for (CDorun* e = first->GetFirstControl(); e != nullptr; e = e->GetChainNext()) {
      ASSERT_EQ(e->GetBoundObject(), first);
      last = static_cast<CTestControl*>(e);
    }
    CTestControl::ForgetCalls() = 0;
  }
  EXPECT_EQ(CTestControl::ForgetCalls(), kChain);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetObject(), nullptr);
}

TEST_F(ControlTest, OneWalkOverObjectsSharingAChainVisitsItOnce) {
  // 60 objects hold one chain of 40 controllers. One collecting walk over
  // all of them opens two visits for each object (its own level and the
  // base level's) and three for each controller (the chain's step and two
  // levels), 60 x 2 + 40 x 3 = 240, and meets the chain's first controller
  // again from each of the 59 other objects: 299 visits. Going on past a
  // controller met before walked the chain's tail again from every object:
  // 59 x 39 x 3 visits more.
  constexpr u64 kOwners = 60;
  constexpr u64 kChain = 40;
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(ObjectsSharingOneChain(kOwners, kChain, 0), stream, device), kOk);
  const CWalkVisitState& walks = GetWalkVisitState(WalkVisitKind::kCollect);
  std::vector<CBase*> found;
  const unsigned long long before = walks.visits;
  {
    const CWalkSpan walk(WalkVisitKind::kCollect);
    for (u32 i = 0; i < stream.GetRootObjectCount(); ++i) {
      stream.GetRootObject(i)->Collect(found, nullptr, &CTestControl::StaticClassRecord(), false, false);
    }
  }
  EXPECT_EQ(found.size(), kChain);
  EXPECT_EQ(walks.visits - before, 299u);
}

TEST_F(ControlTest, AnObjectGoingUnbindsAControllerCutFromItsChain) {
  // c1 stays bound to the object after c0 lets go of it: the object's
  // chain no longer leads to c1, yet its destruction unbinds it.
  std::vector<CPointer<CTestControl>> chain = MakeChain(2);
  CPointer<CTestDorun> object(new CTestDorun());
  ASSERT_EQ(object->AddControl(chain[0].Get()), kOk);
  ASSERT_EQ(chain[0]->SetNext(nullptr), kOk);
  ASSERT_EQ(chain[1]->GetObject(), object.Get());
  object = nullptr;
  EXPECT_EQ(chain[0]->GetObject(), nullptr);
  EXPECT_EQ(chain[1]->GetObject(), nullptr);
}

TEST_F(ControlTest, ABoundControllerGoingLeavesItsObjectsOtherBindings) {
  // Controllers leave the object's list in any order; the ones left are
  // still unbound when the object goes.
  std::vector<CPointer<CTestControl>> chain = MakeChain(3);
  CPointer<CTestDorun> object(new CTestDorun());
  ASSERT_EQ(object->AddControl(chain[0].Get()), kOk);
  CPointer<CTestControl> middle = chain[1];
  chain.erase(chain.begin() + 1);
  ASSERT_EQ(object->RemoveControl(middle.Get()), kOk);
  ASSERT_EQ(middle->SetObject(object.Get()), kOk);
  middle = nullptr;  // a bound controller goes before its object
  CTestControl::ForgetCalls() = 0;
  object = nullptr;
  EXPECT_EQ(CTestControl::ForgetCalls(), 2u);
  EXPECT_EQ(chain[0]->GetObject(), nullptr);
  EXPECT_EQ(chain[1]->GetObject(), nullptr);
}


// The objects and controllers of a teardown row, each released on its turn.
struct TeardownCast {
  CPointer<CTestDorun> a;
  CPointer<CTestDorun> b;
  std::vector<CPointer<CTestControl>> chain;  // c0 -> c1 -> c2, held by a and b
  CPointer<CTestControl> loose;               // in no chain
  CPointer<CTestControl> copy;                // CopyTo of a bound controller
  CPointer<CBase> clone;                      // a's clone, holding a cloned chain
};

// a and b hold one chain (b through CopyTo), c1 is cut and put back,
// `loose` is bound to a, then to b, and set to b twice; `copy` takes c0's
// fields (its binding to a) by CopyTo; a's clone holds a chain of its own.
void CastTeardownScene(TeardownCast& cast) {
  cast.a = new CTestDorun();
  cast.b = new CTestDorun();
  cast.chain = MakeChain(3);
  ASSERT_EQ(cast.a->AddControl(cast.chain[0].Get()), kOk);
  ASSERT_EQ(cast.chain[0]->SetNext(nullptr), kOk);
  ASSERT_EQ(cast.chain[0]->SetNext(cast.chain[1].Get()), kOk);
  DisplacedList displaced;
  ASSERT_EQ(cast.a->CopyTo(cast.b.Get(), displaced, 0), kOk);
  ASSERT_EQ(cast.b->GetFirstControl(), cast.chain[0].Get());
  cast.loose = new CTestControl(u"loose");
  ASSERT_EQ(cast.loose->SetObject(cast.a.Get()), kOk);
  ASSERT_EQ(cast.loose->SetObject(cast.b.Get()), kErrNotFound);
  ASSERT_EQ(cast.loose->SetObject(nullptr), kOk);
  ASSERT_EQ(cast.loose->SetObject(cast.b.Get()), kOk);
  ASSERT_EQ(cast.loose->SetObject(cast.b.Get()), kDone);
  cast.copy = new CTestControl(u"copy");
  ASSERT_EQ(cast.chain[0]->CopyTo(cast.copy.Get(), displaced, 0), kOk);
  ASSERT_EQ(cast.copy->GetObject(), cast.a.Get());
  CloneMap map;
  ASSERT_EQ(cast.a->Clone(cast.clone, map, 0), kOk);
}

TEST_F(ControlTest, EveryOrderOfReleaseLeavesNoBindingToAFreedObject) {
  // Six holders released in each of their 720 orders: whatever goes first,
  // a controller that stays names a live object or none, and an object
  // that goes after its bound controllers touches none of them (the
  // sanitizer build reports the freed memory read otherwise).
  std::vector<int> order = {0, 1, 2, 3, 4, 5};
  int orders = 0;
  do {
    TeardownCast cast;
    CastTeardownScene(cast);
    if (HasFatalFailure()) return;
    // Each step lets go of its holder's controllers too; the chain stays
    // alive through a and b (and the clone holds a chain of its own).
    for (int step : order) {
      switch (step) {
        case 0: cast.a = nullptr; break;
        case 1: cast.b = nullptr; break;
        case 2: cast.chain.clear(); break;
        case 3: cast.loose = nullptr; break;
        case 4: cast.copy = nullptr; break;
        default: cast.clone = nullptr; break;
      }
      std::vector<CControl*> left;
      for (const CPointer<CTestControl>& c : cast.chain) left.push_back(c.Get());
      if (cast.loose) left.push_back(cast.loose.Get());
      if (cast.copy) left.push_back(cast.copy.Get());
      for (CControl* c : left) {
        CDorun* bound = c->GetObject();
        EXPECT_TRUE(bound == nullptr || bound == cast.a.Get() || bound == cast.b.Get() ||
                    (cast.clone && bound == cast.clone.Get()))
            << test::Narrow(c->GetName());
        // The walks still run over what is left.
        std::vector<CBase*> found;
        c->Collect(found, nullptr, nullptr, false, false);
      }
      for (CBase* o : {static_cast<CBase*>(cast.a.Get()), static_cast<CBase*>(cast.b.Get()), cast.clone.Get()}) {
        std::vector<CBase*> found;
        if (o != nullptr) o->Collect(found, nullptr, nullptr, false, false);
      }
    }
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 720);
}

// Objects 0x10 to 0x13 holding one chain of five controllers; the first
// two are bound to 0x11, the rest to 0x13 (an object after the chain's
// holders in link order), and 0x13 also holds its own chain 0x30 -> 0x1003
// (a tail it shares with the others).
Bytes ObjectsSharingChainsBoundAcross() {
  test::SceneImage image;
  for (u64 i = 0; i < 3; ++i) image.Record("CTestDorun", test::TestDorunBody(0x10 + i, 0x1000), true);
  image.Record("CTestDorun", test::TestDorunBody(0x13, 0x30), true);
  for (u64 j = 0; j < 5; ++j) {
    test::ControlFields f;
    f.object = j < 2 ? 0x11 : 0x13;
    f.next = j + 1 < 5 ? 0x1000 + j + 1 : 0;
    image.Record("CTestControl", test::TestControlBody(0x1000 + j, f));
  }
  test::ControlFields head;
  head.object = 0x13;
  head.next = 0x1003;
  image.Record("CTestControl", test::TestControlBody(0x30, head));
  return image.Data();
}

TEST_F(ControlTest, ALoadThatFailsAnywhereTearsDownSharedChainsAndTheirBindings) {
  const Bytes bytes = ObjectsSharingChainsBoundAcross();
  {
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    // Only the bindings the bound object's own chains confirm stay.
    ASSERT_EQ(stream.GetRootObjectCount(), 4u);
    auto* last = DynamicCast<CTestDorun>(stream.GetRootObject(3));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(DynamicCast<CControl>(last->GetFirstControl())->GetObject(), last);
  }
  // Cut at every byte: what was read and linked goes, bound or not.
  test::ExpectPrefixesFailBetweenRecords(bytes);
  // A link pass that runs out of work at every step leaves bindings made
  // before their confirmation; the teardown takes them back.
  u64 used = 0;
  {
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    used = stream.GetLoadWorkUsed();
  }
  ASSERT_GT(used, 0u);
  for (u64 budget = 0; budget < used; ++budget) {
    CStream stream;
    stream.SetLoadWorkBudget(0, budget);
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(bytes, stream, device), kErrWorkBudget) << budget;
  }
}

TEST_F(ControlTest, AWalkOverChainsSharingTailsListsEveryControllerOnce) {
  // 0x10: c0 -> c1 -> c2 -> c3; 0x11: d0 -> c2 (a tail shared from the
  // middle). One walk over both roots in either order lists each
  // controller once, and a search from either reaches the shared tail.
  test::SceneImage image;
  image.Record("CTestDorun", test::TestDorunBody(0x10, 0x20), true);
  image.Record("CTestDorun", test::TestDorunBody(0x11, 0x30), true);
  for (u64 j = 0; j < 4; ++j) {
    test::ControlFields f;
    f.next = j + 1 < 4 ? 0x21 + j : 0;
    ByteWriter w = test::TestControlBody(0x20 + j, f);
    image.Record("CTestControl", w);
  }
  test::ControlFields d;
  d.next = 0x22;
  image.Record("CTestControl", test::TestControlBody(0x30, d));
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(image.Data(), stream, device), kOk);
  ASSERT_EQ(stream.GetRootObjectCount(), 2u);
  CBase* a = stream.GetRootObject(0);
  CBase* b = stream.GetRootObject(1);
  for (const bool aFirst : {false, true}) {
    std::vector<CBase*> found;
    {
      const CWalkSpan walk(WalkVisitKind::kCollect);
      for (CBase* o : aFirst ? std::vector<CBase*>{a, b} : std::vector<CBase*>{b, a}) {
        o->Collect(found, nullptr, &CTestControl::StaticClassRecord(), false, false);
      }
    }
    std::vector<CBase*> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << aFirst;
    EXPECT_EQ(found.size(), 5u) << aFirst;
  }
  CBase* last = DynamicCast<CControl>(DynamicCast<CDorun>(a)->GetFirstControl())->GetNext()->GetNext()->GetNext();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(b->Find(nullptr, &CTestControl::StaticClassRecord(), false, false),
            DynamicCast<CDorun>(b)->GetFirstControl());
  std::vector<CBase*> fromB;
  b->Collect(fromB, nullptr, &CTestControl::StaticClassRecord(), false, false);
  EXPECT_EQ(fromB.size(), 3u);
  EXPECT_NE(std::find(fromB.begin(), fromB.end(), last), fromB.end());
}

}  // namespace
}  // namespace KT
