// The scene-content base: its three chains, data-update depth, Update,
// clone, copy, search, marking and its record in every stored version.
#include "objectmodel/dorun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/core/test_classes.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/custom_data.h"
#include "objectmodel/raw_data.h"
#include "objectmodel/stream_test_support.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::CTestControl;
using test::CTestDorun;

class DorunTest : public ::testing::Test {
 protected:
  // Runs before every test: it registers the test classes and the custom-data classes, restarts
  // test ids at 0 and empties the shared call log that the Update cases compare against, so no
  // test sees state left by another.
  void SetUp() override {
    test::RegisterTestClasses();
    RegisterCustomDataClasses();
    test::UseTestIds(0);
    test::CallLog().clear();
  }
};

// Returns a new controller already held by a CPointer, so the test keeps its own count on it apart
// from any chain that later holds it.
CPointer<CTestControl> Control(const char16_t* name) { return CPointer<CTestControl>(new CTestControl(name)); }

// The elements of a chain, head first.
std::vector<CDorun*> DorunChain(CDorun* head) {
  // Follows GetChainNext from the head until it reaches null; a chain that looped back on itself
  // would never end this loop, so the tests below check that such chains are refused.
  std::vector<CDorun*> out;
  for (CDorun* e = head; e != nullptr; e = e->GetChainNext()) out.push_back(e);
  return out;
}

TEST_F(DorunTest, ConstructionAndCopy) {
  CTestDorun object;
  EXPECT_EQ(object.GetFirstControl(), nullptr);
  EXPECT_EQ(object.GetFirstSubObject(), nullptr);
  EXPECT_EQ(object.GetFirstCustomData(), nullptr);
  EXPECT_FALSE(object.IsDirty());
  EXPECT_EQ(object.GetCachedDataUpdateDepth(), 0);
  EXPECT_FALSE(object.HasSubObjects());

  object.SetName(u"source");
  object.SetDirty();
  auto control = Control(u"a");
  // Control a reports depth 5, so the depth cached by the recompute below differs from the fresh
  // object's 0.
  control->dataDepth = 5;
  ASSERT_EQ(object.AddControl(control.Get()), kOk);
  i32 depth = 0;
  // The object is dirty here, so this call recomputes the depth from control a and caches it;
  // SetDirty is called again afterwards so the source is dirty with a nonzero cache when copied.
  ASSERT_EQ(object.GetDataUpdateDepth(nullptr, depth), kOk);
  object.SetDirty();
  CTestDorun copy(object);
  EXPECT_EQ(copy.GetName(), u"source");
  EXPECT_TRUE(copy.IsDirty());
  // The copy constructor carries the name and the dirty flag but not the cached depth (0, not the
  // source's 5) and not the control chain.
  EXPECT_EQ(copy.GetCachedDataUpdateDepth(), 0);
  EXPECT_EQ(copy.GetFirstControl(), nullptr);
  CPointer<CBase> instance;
  // Calling the base's own CreateInstance is refused with kErrInvalidArg and makes no instance.
  EXPECT_EQ(object.CDorun::CreateInstance(instance), kErrInvalidArg);
  // 201 is major 2, minor 1 under the major * 100 + minor rule that ObjectFileOfVersion uses; a
  // file stored as 2.2 is refused as newer.
  EXPECT_EQ(CDorun::StaticClassRecord().Version(), 201u);
}

// --- AddControl -----------------------------------------------------------------------

TEST_F(DorunTest, AddControlBindsAndAppendsAWholeChain) {
  CPointer<CTestDorun> object(new CTestDorun());
  auto a = Control(u"a"), b = Control(u"b"), c = Control(u"c"), d = Control(u"d");
  ASSERT_EQ(a->SetNext(b.Get()), kOk);
  ASSERT_EQ(b->SetNext(c.Get()), kOk);
  // AddControl takes the whole chain a, b, c at once, not just its head, and binds every element
  // to the object.
  ASSERT_EQ(object->AddControl(a.Get()), kOk);
  EXPECT_TRUE(object->IsModified());
  EXPECT_EQ(DorunChain(object->GetFirstControl()), (std::vector<CDorun*>{a.Get(), b.Get(), c.Get()}));
  for (CTestControl* e : {a.Get(), b.Get(), c.Get()}) {
    EXPECT_EQ(e->GetObject(), object.Get());
    EXPECT_TRUE(e->IsModified());
  }
  // Clears c's flag so that the check below shows the append of d set it again.
  c->SetModified(false);
  ASSERT_EQ(object->AddControl(d.Get()), kOk);
  EXPECT_EQ(DorunChain(object->GetFirstControl()), (std::vector<CDorun*>{a.Get(), b.Get(), c.Get(), d.Get()}));
  EXPECT_TRUE(c->IsModified());  // its Next changed
  EXPECT_EQ(d->GetObject(), object.Get());
}

// Each case hands AddControl a chain that must be refused with kErrInvalidArg; the loop then
// checks that nothing was linked or bound, so a refusal found partway along the chain leaves no
// earlier element changed.
TEST_F(DorunTest, AddControlRefusesAndBindsNothing) {
  struct Case {
    const char* name;
    // Builds the chain to add (first element returned) against `object`,
    // which already holds `held` and `extra` holds `elsewhere`.
    CDorun* (*build)(CTestDorun& object, CTestControl& held, CTestControl& fresh, CTestControl& elsewhere,
                     CTestControl& owner);
  };
  const Case cases[] = {
      {"null", [](CTestDorun&, CTestControl&, CTestControl&, CTestControl&, CTestControl&) -> CDorun* {
         return nullptr;
       }},
      {"not a controller",
       [](CTestDorun&, CTestControl&, CTestControl&, CTestControl&, CTestControl&) -> CDorun* {
         // The builders are plain function pointers and cannot capture, so a static CPointer keeps
         // this non-controller object alive after the lambda returns.
         static CPointer<CTestDorun> plain(new CTestDorun());
         return plain.Get();
       }},
      {"already in this chain",
       [](CTestDorun&, CTestControl& held, CTestControl&, CTestControl&, CTestControl&) -> CDorun* {
         return &held;
       }},
      {"bound to another object",
       [](CTestDorun&, CTestControl&, CTestControl&, CTestControl& elsewhere, CTestControl&) -> CDorun* {
         return &elsewhere;
       }},
      {"held by a container",
       [](CTestDorun&, CTestControl&, CTestControl& fresh, CTestControl&, CTestControl& owner) -> CDorun* {
         // Giving fresh an owner makes it held by a container, which AddControl refuses even
         // though fresh is bound to no object.
         fresh.AddOwner(&owner);
         return &fresh;
       }},
      {"a later element bound elsewhere",
       [](CTestDorun&, CTestControl&, CTestControl& fresh, CTestControl& elsewhere, CTestControl&) -> CDorun* {
         // fresh is free, but its Next is bound to `other`; the check must cover every element of
         // the added chain, not only the head.
         fresh.SetNext(&elsewhere);
         return &fresh;
       }},
      {"a later element held by a container",
       [](CTestDorun&, CTestControl&, CTestControl& fresh, CTestControl&, CTestControl& owner) -> CDorun* {
         // Here the head (owner) is free and only the second element (fresh) is held by a
         // container.
         owner.SetNext(&fresh);
         fresh.AddOwner(&owner);
         return &owner;
       }},
  };
  for (const Case& c : cases) {
    // New objects and controllers for each case, so bindings and links from one case never reach
    // the next.
    CPointer<CTestDorun> object(new CTestDorun()), other(new CTestDorun());
    CPointer<CTestControl> held(new CTestControl(u"held")), fresh(new CTestControl(u"fresh"));
    CPointer<CTestControl> elsewhere(new CTestControl(u"elsewhere")), owner(new CTestControl(u"owner"));
    ASSERT_EQ(object->AddControl(held.Get()), kOk);
    ASSERT_EQ(other->AddControl(elsewhere.Get()), kOk);
    CDorun* added = c.build(*object, *held, *fresh, *elsewhere, *owner);
    EXPECT_EQ(object->AddControl(added), kErrInvalidArg) << c.name;
    EXPECT_EQ(DorunChain(object->GetFirstControl()), std::vector<CDorun*>{held.Get()}) << c.name;
    EXPECT_EQ(held->GetNext(), nullptr) << c.name;
    EXPECT_EQ(fresh->GetObject(), nullptr) << c.name;
    EXPECT_EQ(owner->GetObject(), nullptr) << c.name;
    EXPECT_EQ(elsewhere->GetObject(), other.Get()) << c.name;
    // Undoes the Next links that some builders set before these controllers go out of scope at the
    // end of the iteration.
    fresh->SetNext(nullptr);
    owner->SetNext(nullptr);
  }
}

TEST_F(DorunTest, AddingAChainThatRunsIntoThisChainClosesNoCycle) {
  // b is in the object's chain; a new controller whose Next is b (as a
  // copy could leave it) must not be appended behind b.
  CPointer<CTestDorun> object(new CTestDorun());
  auto a = Control(u"a"), b = Control(u"b"), n = Control(u"n");
  ASSERT_EQ(object->AddControl(a.Get()), kOk);
  ASSERT_EQ(object->AddControl(b.Get()), kOk);
  DisplacedList displaced;
  // CopyTo gives n a's name and a's Next (b), and also binds n to the object; SetObject(nullptr)
  // frees n so that the refusal can only come from its chain running into b.
  ASSERT_EQ(a->CopyTo(n.Get(), displaced, 0), kOk);  // n shares a's Next, b
  n->SetObject(nullptr);
  ASSERT_EQ(n->GetNext(), b.Get());
  // Appending n behind b would make b's Next n and n's Next b, a loop, so the whole add is refused
  // and n stays unbound.
  EXPECT_EQ(object->AddControl(n.Get()), kErrInvalidArg);
  EXPECT_EQ(DorunChain(object->GetFirstControl()), (std::vector<CDorun*>{a.Get(), b.Get()}));
  EXPECT_EQ(n->GetObject(), nullptr);
}

TEST_F(DorunTest, AppendingFollowsChainsChangedSinceTheLastAppend) {
  // The object appends behind the end of its chain as it is now, however
  // the chain was cut, shortened or lengthened since its last append.
  struct Case {
    const char* name;
    // Alters the chain after the object and the sharer both hold it; a through c are the object's
    // first three controllers and x is free.
    void (*change)(CTestDorun& object, CTestDorun& sharer, CTestControl& a, CTestControl& b, CTestControl& c,
                   CTestControl& x);
    std::vector<const char*> expected;  // the object's chain after appending d
  };
  const Case cases[] = {
      {"a middle element drops its successor",
       [](CTestDorun&, CTestDorun&, CTestControl&, CTestControl& b, CTestControl&, CTestControl&) {
         ASSERT_EQ(b.SetNext(nullptr), kOk);
       },
       {"a", "b", "d"}},
      {"the last element is removed",
       [](CTestDorun& object, CTestDorun&, CTestControl&, CTestControl&, CTestControl& c, CTestControl&) {
         ASSERT_EQ(object.RemoveControl(&c), kOk);
       },
       {"a", "b", "d"}},
      {"a middle element is removed",
       [](CTestDorun& object, CTestDorun&, CTestControl&, CTestControl& b, CTestControl&, CTestControl&) {
         ASSERT_EQ(object.RemoveControl(&b), kOk);
       },
       {"a", "c", "d"}},
      {"a sharer of the chain appended",
       [](CTestDorun&, CTestDorun& sharer, CTestControl&, CTestControl&, CTestControl&, CTestControl& x) {
         ASSERT_EQ(sharer.AddControl(&x), kOk);
       },
       {"a", "b", "c", "x", "d"}},
      {"a copy replaced a successor",
       [](CTestDorun&, CTestDorun&, CTestControl& a, CTestControl&, CTestControl& c, CTestControl&) {
         DisplacedList displaced;
         ASSERT_EQ(c.CopyTo(&a, displaced, 0), kOk);  // a takes c's name and Next (none)
       },
       {"c", "d"}},
  };
  for (const Case& k : cases) {
    CPointer<CTestDorun> object(new CTestDorun()), sharer(new CTestDorun());
    auto a = Control(u"a"), b = Control(u"b"), c = Control(u"c"), d = Control(u"d"), x = Control(u"x");
    // Builds the chain a, b, c one append at a time, so the object knows c as its end before the
    // change.
    for (auto* e : {&a, &b, &c}) ASSERT_EQ(object->AddControl(e->Get()), kOk) << k.name;
    DisplacedList displaced;
    // CopyTo makes the sharer hold the same chain heads as the object (see
    // CopyToSharesTheHeadsAndDisplacesTheTargetsOwn), so an append by either one lengthens the
    // chain they both hold.
    ASSERT_EQ(object->CopyTo(sharer.Get(), displaced, 0), kOk) << k.name;
    k.change(*object, *sharer, *a, *b, *c, *x);
    // The controllers the change took out of the chain go now: appending
    // must not reach them.
    b = nullptr;
    c = nullptr;
    ASSERT_EQ(object->AddControl(d.Get()), kOk) << k.name;
    std::vector<std::string> names;
    // Compared by name because in the copy case element a now carries c's name; Narrow turns each
    // u16 name into std::string to match the expected literals.
    for (CDorun* e : DorunChain(object->GetFirstControl())) names.push_back(test::Narrow(e->GetName()));
    EXPECT_EQ(names, std::vector<std::string>(k.expected.begin(), k.expected.end())) << k.name;
    EXPECT_EQ(d->GetObject(), object.Get()) << k.name;
  }
}

TEST_F(DorunTest, AControllerThatHoldsTheObjectCannotJoinItsChains) {
  // x holds y in its chain; y (a controller, so a scene object too) may not
  // take x, nor a chain that contains x, into any chain of its own.
  auto x = Control(u"x"), y = Control(u"y"), z = Control(u"z"), w = Control(u"w");
  // x now holds y in its control chain, and y holds z as a sub-object, so x sits above both y and
  // z.
  ASSERT_EQ(x->AddControl(y.Get()), kOk);
  ASSERT_EQ(y->AddSubObject(z.Get()), kOk);
  // x holds y, so taking x into y's chain would make a loop.
  EXPECT_EQ(y->AddControl(x.Get()), kErrInvalidArg);
  // z is held by y, which is held by x, so x cannot go under z either.
  EXPECT_EQ(z->AddSubObject(x.Get()), kErrInvalidArg);
  ASSERT_EQ(w->SetNext(x.Get()), kOk);
  // w itself is free, but its chain reaches x, which holds the chain z belongs to; w is also
  // refused and left unbound.
  EXPECT_EQ(z->AddControl(w.Get()), kErrInvalidArg);
  // An object cannot take itself into its own chain.
  EXPECT_EQ(z->AddControl(z.Get()), kErrInvalidArg);
  EXPECT_EQ(w->GetObject(), nullptr);
  EXPECT_EQ(x->GetObject(), nullptr);
  auto v = Control(u"v");
  ASSERT_EQ(y->AddControl(v.Get()), kOk);
  // InsertControl refuses x for the same reason as AddControl, and y's chain stays v alone.
  EXPECT_EQ(y->InsertControl(v.Get(), x.Get()), kErrInvalidArg);
  EXPECT_EQ(DorunChain(y->GetFirstControl()), std::vector<CDorun*>{v.Get()});
}

// --- InsertControl, RemoveControl ---------------------------------------------------------

TEST_F(DorunTest, InsertControlPutsTheControlBeforeTheAnchor) {
  struct Case {
    int anchor;  // index in the chain a, b, c
    std::vector<const char16_t*> expected;
  };
  // The anchor is the element that n must come before: anchor 0 makes n the new head, anchor 2
  // puts it between b and c.
  const Case cases[] = {{0, {u"n", u"a", u"b", u"c"}}, {1, {u"a", u"n", u"b", u"c"}}, {2, {u"a", u"b", u"n", u"c"}}};
  for (const Case& c : cases) {
    CPointer<CTestDorun> object(new CTestDorun());
    std::vector<CPointer<CTestControl>> chain = {Control(u"a"), Control(u"b"), Control(u"c")};
    for (auto& e : chain) ASSERT_EQ(object->AddControl(e.Get()), kOk);
    auto n = Control(u"n");
    ASSERT_EQ(object->InsertControl(chain[c.anchor].Get(), n.Get()), kOk) << c.anchor;
    std::vector<std::u16string> names;
    for (CDorun* e : DorunChain(object->GetFirstControl())) names.push_back(e->GetName());
    EXPECT_EQ(names, std::vector<std::u16string>(c.expected.begin(), c.expected.end())) << c.anchor;
    EXPECT_EQ(n->GetObject(), object.Get());
  }
}

// The refusals are checked in a set order, and each one must leave the chain a, b unchanged and n
// unbound.
TEST_F(DorunTest, InsertControlRefusals) {
  CPointer<CTestDorun> object(new CTestDorun()), other(new CTestDorun());
  auto a = Control(u"a"), b = Control(u"b"), n = Control(u"n"), stray = Control(u"stray");
  auto foreign = Control(u"foreign"), owner = Control(u"owner");
  // With no chain there is no anchor to insert before, so even a valid pair is refused.
  EXPECT_EQ(object->InsertControl(a.Get(), n.Get()), kErrInvalidArg);  // empty chain
  ASSERT_EQ(object->AddControl(a.Get()), kOk);
  ASSERT_EQ(object->AddControl(b.Get()), kOk);
  ASSERT_EQ(other->AddControl(foreign.Get()), kOk);
  EXPECT_EQ(object->InsertControl(nullptr, n.Get()), kErrInvalidArg);
  EXPECT_EQ(object->InsertControl(a.Get(), nullptr), kErrInvalidArg);
  EXPECT_EQ(object->InsertControl(foreign.Get(), n.Get()), kErrInvalidArg);  // anchor bound elsewhere
  EXPECT_EQ(object->InsertControl(a.Get(), b.Get()), kErrInvalidArg);        // already here
  EXPECT_EQ(object->InsertControl(a.Get(), foreign.Get()), kErrInvalidArg);  // bound elsewhere
  ASSERT_EQ(n->AddOwner(owner.Get()), kOk);
  EXPECT_EQ(object->InsertControl(a.Get(), n.Get()), kErrInvalidArg);  // held by a container
  // Taking the owner away again means the last case can fail only on its anchor.
  ASSERT_EQ(n->RemoveOwner(owner.Get()), kOk);
  // Bound here but not in the chain.
  ASSERT_EQ(stray->SetObject(object.Get()), kOk);
  // An anchor that is bound here but not found in the chain gives kErrNotFound, not
  // kErrInvalidArg, which sets it apart from the argument errors above.
  EXPECT_EQ(object->InsertControl(stray.Get(), n.Get()), kErrNotFound);
  EXPECT_EQ(DorunChain(object->GetFirstControl()), (std::vector<CDorun*>{a.Get(), b.Get()}));
  EXPECT_EQ(n->GetObject(), nullptr);
}

TEST_F(DorunTest, RemoveControlUnlinksAndUnbinds) {
  for (int removed = 0; removed < 3; ++removed) {
    CPointer<CTestDorun> object(new CTestDorun());
    std::vector<CPointer<CTestControl>> chain = {Control(u"a"), Control(u"b"), Control(u"c")};
    for (auto& e : chain) ASSERT_EQ(object->AddControl(e.Get()), kOk);
    // Clears the object's flag so that the check below shows only what the removal set.
    object->SetModified(false);
    CTestControl* gone = chain[removed].Get();
    ASSERT_EQ(object->RemoveControl(gone), kOk) << removed;
    EXPECT_EQ(gone->GetObject(), nullptr);
    // The removed element keeps no Next, even when it was taken from the middle and had a
    // successor.
    EXPECT_EQ(gone->GetNext(), nullptr);
    EXPECT_TRUE(gone->IsModified());
    std::vector<CDorun*> expected;
    for (int i = 0; i < 3; ++i) {
      if (i != removed) expected.push_back(chain[i].Get());
    }
    EXPECT_EQ(DorunChain(object->GetFirstControl()), expected) << removed;
    // Only removing the head (index 0) changes the object's own first-control field and marks it
    // modified; removing b or c changes the Next of the element before it.
    EXPECT_EQ(object->IsModified(), removed == 0) << removed;
  }
}

// Each case removes one of a, b, c and then appends d; d must land behind the chain's current end,
// for example c when b was removed, and b when c was removed.
TEST_F(DorunTest, AnAppendAfterARemovalFollowsTheChainsEnd) {
  // The object knows where its chain a, b, c ends (it appended c); taking
  // an element out moves that end only when it was the end.
  struct Case {
    int removed;  // index in the chain a, b, c
    std::vector<const char16_t*> expected;
  };
  const Case cases[] = {{0, {u"b", u"c", u"d"}}, {1, {u"a", u"c", u"d"}}, {2, {u"a", u"b", u"d"}}};
  for (const Case& c : cases) {
    CPointer<CTestDorun> object(new CTestDorun());
    std::vector<CPointer<CTestControl>> chain = {Control(u"a"), Control(u"b"), Control(u"c")};
    for (auto& e : chain) ASSERT_EQ(object->AddControl(e.Get()), kOk);
    ASSERT_EQ(object->RemoveControl(chain[c.removed].Get()), kOk) << c.removed;
    auto d = Control(u"d");
    ASSERT_EQ(object->AddControl(d.Get()), kOk) << c.removed;
    std::vector<std::u16string> names;
    for (CDorun* e : DorunChain(object->GetFirstControl())) names.push_back(e->GetName());
    EXPECT_EQ(names, std::vector<std::u16string>(c.expected.begin(), c.expected.end())) << c.removed;
    // The removed element's Next stays null after the append, so appending d never reached or
    // relinked it.
    EXPECT_EQ(chain[c.removed]->GetNext(), nullptr) << c.removed;
  }
}

TEST_F(DorunTest, RemoveControlRefusals) {
  CPointer<CTestDorun> object(new CTestDorun()), other(new CTestDorun());
  auto a = Control(u"a"), foreign = Control(u"foreign"), stray = Control(u"stray");
  // Removing from an empty chain is refused before any search is made.
  EXPECT_EQ(object->RemoveControl(a.Get()), kErrInvalidArg);  // empty chain
  ASSERT_EQ(object->AddControl(a.Get()), kOk);
  ASSERT_EQ(other->AddControl(foreign.Get()), kOk);
  EXPECT_EQ(object->RemoveControl(nullptr), kErrInvalidArg);
  // A controller bound to another object is refused as an argument error, while one bound here but
  // missing from the chain is reported as not found.
  EXPECT_EQ(object->RemoveControl(foreign.Get()), kErrInvalidArg);
  ASSERT_EQ(stray->SetObject(object.Get()), kOk);
  EXPECT_EQ(object->RemoveControl(stray.Get()), kErrNotFound);
  EXPECT_EQ(DorunChain(object->GetFirstControl()), std::vector<CDorun*>{a.Get()});
}

TEST_F(DorunTest, RemovedControlSurvivesWhenTheChainHeldItsOnlyCount) {
  CPointer<CTestDorun> object(new CTestDorun());
  // Held only by a raw pointer until after AddControl, so at first the chain holds the only count
  // on a.
  CTestControl* a = new CTestControl(u"a");
  ASSERT_EQ(object->AddControl(a), kOk);
  CPointer<CTestControl> keep(a);
  // Two counts: one held by the chain and one by keep.
  EXPECT_EQ(a->GetReferences(), 2u);
  ASSERT_EQ(object->RemoveControl(a), kOk);
  // RemoveControl gives up the chain's count, and keep's count keeps a alive.
  EXPECT_EQ(a->GetReferences(), 1u);
}

// Holders whose control chains are three controllers of their own, then a
// tail: one tail of `tail` controllers they all share (bound to the first
// holder), or, for the twin, a tail of tail / holders of each one's own.
// Each holder has appended one controller since, so it knows its end.
struct ChainsSharingATail {
  std::vector<CPointer<CTestDorun>> holders;
  std::vector<std::vector<CPointer<CTestControl>>> own;  // each holder's three
  std::vector<CPointer<CTestControl>> kept;             // the tails and the appended

  // With shared set, one tail of `tail` controllers is built; otherwise each holder gets its own
  // tail of tail / count. With 20 holders and a tail of 2000, that is one tail of 2000 or twenty
  // tails of 100 each.
  ChainsSharingATail(int count, int tail, bool shared) {
    std::vector<CTestControl*> tailHeads;
    for (int t = 0; t < (shared ? 1 : count); ++t) {
      CTestControl* previous = nullptr;
      // Links each new tail controller behind the previous one with SetNext, so the tail is a
      // chain bound to no object until a holder adds it.
      for (int i = 0; i < (shared ? tail : tail / count); ++i) {
        kept.push_back(Control(u"t"));
        if (previous != nullptr) {
          EXPECT_EQ(previous->SetNext(kept.back().Get()), kOk);
        } else {
          tailHeads.push_back(kept.back().Get());
        }
        previous = kept.back().Get();
      }
    }
    for (int h = 0; h < count; ++h) {
      holders.emplace_back(new CTestDorun());
      own.push_back({Control(u"a"), Control(u"b"), Control(u"c")});
      for (auto& e : own.back()) EXPECT_EQ(holders.back()->AddControl(e.Get()), kOk);
      // The first holder (every holder in the twin case) appends its tail with AddControl, which
      // binds the tail to that holder.
      CTestControl* tailHead = tailHeads[shared ? 0 : h];
      if (h == 0 || !shared) {
        EXPECT_EQ(holders.back()->AddControl(tailHead), kOk);
      } else {
        // The other holders of a shared tail link it by hand from their own c: the tail is already
        // bound to holder 0, and AddControl refuses elements bound elsewhere.
        EXPECT_EQ(own.back().back()->SetNext(tailHead), kOk);
      }
    }
    // In the shared case every x lands behind the one shared tail, so each holder's chain also
    // runs through the x controllers that the holders before it appended.
    for (auto& holder : holders) {
      kept.push_back(Control(u"x"));
      EXPECT_EQ(holder->AddControl(kept.back().Get()), kOk);
    }
  }
};

// The edits of a loop over holders that take a controller out near the
// head and put it back, or append, cost what they change and the holders'
// own controllers, not the tail they share: N holders of a shared tail of
// T would look at N x T controllers. The twin (a tail of its own each)
// looks at a few controllers per holder; the shared tail adds only what the
// other holders appended to it since a holder knew its end.
TEST_F(DorunTest, EditsNearTheHeadDoNotWalkATailManyChainsShare) {
  constexpr int kHolders = 20;
  // Walking the shared tail once per holder would look at about 20 x 2000 = 40000 controllers, far
  // above the bounds checked after the loop: 10 x 20 = 200 for the twin, plus at most 2 x 20 x 20
  // = 800 more for the shared tail.
  constexpr int kTail = 2000;
  struct Row {
    const char* name;
    // The edit of holder h; the names of its chain's first elements after it.
    void (*edit)(ChainsSharingATail& c, int h);
    std::vector<const char16_t*> head;
  };
  const Row rows[] = {
      {"take b out and put it back before c",
       [](ChainsSharingATail& c, int h) {
         ASSERT_EQ(c.holders[h]->RemoveControl(c.own[h][1].Get()), kOk);
         // Inserting b before c puts it back where it was, so the head reads a, b, c and then the
         // tail.
         ASSERT_EQ(c.holders[h]->InsertControl(c.own[h][2].Get(), c.own[h][1].Get()), kOk);
       },
       {u"a", u"b", u"c", u"t"}},
      {"take b out and append it",
       [](ChainsSharingATail& c, int h) {
         ASSERT_EQ(c.holders[h]->RemoveControl(c.own[h][1].Get()), kOk);
         // Appending b sends it behind the tail and the appended x controllers, so the head reads
         // a, c, t.
         ASSERT_EQ(c.holders[h]->AddControl(c.own[h][1].Get()), kOk);
       },
       {u"a", u"c", u"t"}},
      {"take the head out and put it back",
       [](ChainsSharingATail& c, int h) {
         ASSERT_EQ(c.holders[h]->RemoveControl(c.own[h][0].Get()), kOk);
         ASSERT_EQ(c.holders[h]->InsertControl(c.own[h][1].Get(), c.own[h][0].Get()), kOk);
       },
       {u"a", u"b", u"c", u"t"}},
  };
  for (const Row& row : rows) {
    // Indexed by the bool: looked[false] for the twin and looked[true] for the shared tail.
    unsigned long long looked[2] = {};
    for (const bool shared : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (shared ? " (shared)" : " (twin)"));
      ChainsSharingATail chains(kHolders, kTail, shared);
      // Counts the chain-walk steps of the edit and insert kinds; the difference taken around the
      // edit loop leaves out the steps spent building the chains.
      const auto visits = [] {
        return CChainWalk::Visits(WalkVisitKind::kChainEdit) + CChainWalk::Visits(WalkVisitKind::kChainInsert);
      };
      const unsigned long long before = visits();
      for (int h = 0; h < kHolders; ++h) row.edit(chains, h);
      looked[shared] = visits() - before;
      for (int h = 0; h < kHolders; ++h) {
        std::vector<std::u16string> names;
        for (CDorun* e : DorunChain(chains.holders[h]->GetFirstControl())) {
          // Only the first few names are compared, because the rest of each chain is a long tail.
          if (names.size() < row.head.size()) names.push_back(e->GetName());
        }
        EXPECT_EQ(names, std::vector<std::u16string>(row.head.begin(), row.head.end())) << h;
        // After the edits, each holder's own three controllers are still bound to that holder.
        for (const auto& e : chains.own[h]) EXPECT_EQ(e->GetObject(), chains.holders[h].Get()) << h;
      }
    }
    // The shared tail adds at most what the other holders appended.
    EXPECT_LE(looked[true], looked[false] + 2u * kHolders * kHolders) << row.name;
    // The twin may look at no more than 10 controllers per holder, 200 in all for 20 holders.
    EXPECT_LE(looked[false], 10u * kHolders) << row.name;
  }
}

// --- sub-objects and custom data ----------------------------------------------------------

TEST_F(DorunTest, SubObjectsAndCustomDataAppend) {
  CPointer<CTestDorun> object(new CTestDorun());
  auto s1 = Control(u"s1"), s2 = Control(u"s2"), bound = Control(u"bound");
  // Sub-objects append in order and are bound to the object, in the same way as controllers.
  ASSERT_EQ(object->AddSubObject(s1.Get()), kOk);
  ASSERT_EQ(object->AddSubObject(s2.Get()), kOk);
  EXPECT_EQ(DorunChain(object->GetFirstSubObject()), (std::vector<CDorun*>{s1.Get(), s2.Get()}));
  EXPECT_EQ(s2->GetObject(), object.Get());
  EXPECT_EQ(object->AddSubObject(nullptr), kErrInvalidArg);
  EXPECT_EQ(object->AddSubObject(s1.Get()), kErrInvalidArg);
  ASSERT_EQ(object->AddControl(bound.Get()), kOk);
  // A controller already bound to the object through its control chain cannot also be added as a
  // sub-object.
  EXPECT_EQ(object->AddSubObject(bound.Get()), kErrInvalidArg);

  CPointer<CCustomData> d1(new CCustomData()), d2(new CCustomData());
  EXPECT_EQ(object->AddCustomData(nullptr), kErrInvalidArg);
  ASSERT_EQ(object->AddCustomData(d1.Get()), kOk);
  ASSERT_EQ(object->AddCustomData(d2.Get()), kOk);
  // A duplicate is refused whether it is the head (d1) or the last element (d2) of the custom-data
  // chain.
  EXPECT_EQ(object->AddCustomData(d1.Get()), kErrInvalidArg);
  EXPECT_EQ(object->AddCustomData(d2.Get()), kErrInvalidArg);
  EXPECT_EQ(object->GetFirstCustomData(), d1.Get());
  EXPECT_EQ(d1->GetNext(), d2.Get());
  EXPECT_EQ(d2->GetNext(), nullptr);
}

// --- search and marking --------------------------------------------------------------------

// An object with controllers c1, c2, sub-objects s1, s2 and custom data d1
// (raw data: the custom-data base itself cannot be cloned).
struct Tree {
  // Each member is held by its own CPointer, so every element outlives changes to the chains that
  // also hold it.
  CPointer<CTestDorun> object{new CTestDorun()};
  CPointer<CTestControl> c1{new CTestControl(u"c1")}, c2{new CTestControl(u"c2")};
  CPointer<CTestControl> s1{new CTestControl(u"s1")}, s2{new CTestControl(u"s2")};
  CPointer<CRawData> d1{new CRawData()};
  // The chains are built in a fixed order (c1, c2 / s1, s2 / d1), which the search, marking,
  // update and clone tests rely on.
  Tree() {
    object->SetName(u"object");
    d1->SetName(u"d1");
    EXPECT_EQ(object->AddControl(c1.Get()), kOk);
    EXPECT_EQ(object->AddControl(c2.Get()), kOk);
    EXPECT_EQ(object->AddSubObject(s1.Get()), kOk);
    EXPECT_EQ(object->AddSubObject(s2.Get()), kOk);
    EXPECT_EQ(object->AddCustomData(d1.Get()), kOk);
  }
};

TEST_F(DorunTest, FindAndCollectVisitSelfThenTheChainsInOrder) {
  Tree t;
  t.c2->SetName(u"same");
  t.s1->SetName(u"same");
  EXPECT_EQ(t.object->Find(u"object", nullptr, false, false), t.object.Get());
  // c2 and s1 share a name; Find returns c2 because it searches the object, then the control
  // chain, then the sub-objects, then the custom data.
  EXPECT_EQ(t.object->Find(u"same", nullptr, false, false), t.c2.Get());
  EXPECT_EQ(t.object->Find(u"s2", nullptr, false, false), t.s2.Get());
  EXPECT_EQ(t.object->Find(u"d1", nullptr, false, false), t.d1.Get());
  EXPECT_EQ(t.object->Find(u"none", nullptr, false, false), nullptr);
  // With no name, the third argument true and the custom-data class record, the search returns d1,
  // whose class is CRawData.
  EXPECT_EQ(t.object->Find(nullptr, &CCustomData::StaticClassRecord(), true, false), t.d1.Get());
  std::vector<CBase*> all;
  t.object->Collect(all, nullptr, nullptr, false, false);
  // Collect with no filter visits in the same order as Find: the object itself first, then each
  // chain from head to end.
  EXPECT_EQ(all, (std::vector<CBase*>{t.object.Get(), t.c1.Get(), t.c2.Get(), t.s1.Get(), t.s2.Get(), t.d1.Get()}));
  std::vector<CBase*> same;
  t.object->Collect(same, u"same", nullptr, false, false);
  // Filtering by name keeps both matches, in visit order.
  EXPECT_EQ(same, (std::vector<CBase*>{t.c2.Get(), t.s1.Get()}));
}

TEST_F(DorunTest, UpdateMarkedOrsTheChains) {
  struct Case {
    const char* name;
    int member;  // 0 none, 1 c2, 2 s2, 3 d1, 4 the object
    bool marked;
  };
  const Case cases[] = {{"none", 0, false}, {"controller", 1, true}, {"sub-object", 2, true},
                        {"custom data", 3, true}, {"itself", 4, true}};
  for (const Case& c : cases) {
    Tree t;
    // Index 0 is never used, since the "none" case inserts nothing into the set.
    const CBase* members[] = {nullptr, t.c2.Get(), t.s2.Get(), t.d1.Get(), t.object.Get()};
    ObjectSet set;
    if (c.member != 0) set.insert(members[c.member]);
    // The object comes out marked when the set holds the object itself or any element of any of
    // its three chains.
    EXPECT_EQ(t.object->UpdateMarked(set), c.marked) << c.name;
    EXPECT_EQ(t.object->IsMarked(), c.marked) << c.name;
    // ClearMarked clears the flag on the object and on every element of its chains, as the loop
    // below checks for all six.
    t.object->ClearMarked();
    for (CBase* o : std::initializer_list<CBase*>{t.object.Get(), t.c1.Get(), t.c2.Get(), t.s1.Get(), t.s2.Get(),
                                                  t.d1.Get()}) {
      EXPECT_FALSE(o->IsMarked()) << c.name;
    }
  }
}

TEST_F(DorunTest, ReferencesAndMembers) {
  struct Recorder : CReferenceVisitor {
    std::vector<std::pair<CBase*, u32>> seen;
    void Visit(CBase* object, u32 owned) override { seen.emplace_back(object, owned); }
  };
  Tree t;
  Recorder recorder;
  t.object->EnumReferences(recorder);
  // Only the three chain heads are reported, each as owned (1), in the order controls, custom
  // data, sub-objects; the later elements of each chain are not visited here.
  const std::vector<std::pair<CBase*, u32>> expected = {{t.c1.Get(), 1}, {t.d1.Get(), 1}, {t.s1.Get(), 1}};
  EXPECT_EQ(recorder.seen, expected);
  Recorder empty;
  CTestDorun plain;
  plain.EnumReferences(empty);
  // A plain object still reports the three slots, each of them empty.
  EXPECT_EQ(empty.seen, (std::vector<std::pair<CBase*, u32>>{{nullptr, 1}, {nullptr, 1}, {nullptr, 1}}));
  EXPECT_TRUE(t.object->HasSubObjects());
  // ResolveReferences refuses a null argument and accepts the object itself.
  EXPECT_EQ(t.object->ResolveReferences(nullptr), kErrInvalidArg);
  EXPECT_EQ(t.object->ResolveReferences(t.object.Get()), kOk);

  const std::string text = test::Members(t.object.Get());
  // The member dump is grouped by class; the CDorun group lists its dirty flag and its cached
  // depth.
  const auto group = text.find("CDorun Member\n");
  ASSERT_NE(group, std::string::npos) << text;
  EXPECT_NE(text.find("Dirty = false\n", group), std::string::npos) << text;
  EXPECT_NE(text.find("DataUpdateDepth = 0\n", group), std::string::npos) << text;
  // The CDorun group comes before the CBase group in the dump.
  EXPECT_LT(group, text.find("CBase Member"));
}

// --- depth and update ---------------------------------------------------------------------------

TEST_F(DorunTest, CollectAnimatedTakesObjectsWithADataController) {
  Tree t;
  std::vector<CDorun*> animated;
  EXPECT_EQ(t.object->CollectAnimated(animated), kOk);
  // No controller is a data controller yet, so nothing is collected.
  EXPECT_TRUE(animated.empty());
  t.c2->isData = true;
  t.c1->isData = true;
  EXPECT_EQ(t.object->CollectAnimated(animated), kOk);
  // Two data controllers and two calls on the same vector still add the object only once.
  EXPECT_EQ(t.object->CollectAnimated(animated), kOk);
  EXPECT_EQ(animated, std::vector<CDorun*>{t.object.Get()});
}

TEST_F(DorunTest, DataUpdateDepthIsRecomputedWhenDirty) {
  Tree t;
  t.c1->dataDepth = 3;
  t.c2->dataDepth = 7;
  i32 depth = 2;
  // Not dirty: the cached 0 is used.
  ASSERT_EQ(t.object->GetDataUpdateDepth(nullptr, depth), kOk);
  // The result is the larger of the value passed in and the cache: 2 against 0 gives 2, and later
  // 9 against 7 gives 9.
  EXPECT_EQ(depth, 2);
  t.object->SetDirty();
  ASSERT_EQ(t.object->GetDataUpdateDepth(nullptr, depth), kOk);
  // Because the object was dirty, the depth is recomputed from the controllers (3 and 7, giving
  // 7), cached, and the dirty flag is cleared.
  EXPECT_EQ(depth, 7);
  EXPECT_FALSE(t.object->IsDirty());
  EXPECT_EQ(t.object->GetCachedDataUpdateDepth(), 7);
  depth = 9;
  ASSERT_EQ(t.object->GetDataUpdateDepth(nullptr, depth), kOk);
  EXPECT_EQ(depth, 9);

  struct Case {
    i32 in;
    i32 out;
  };
  // Raise gives at least the cached depth plus one: 0 and 7 both become 8, 8 stays 8, and 9 and 20
  // are already higher and stay as they are.
  for (const Case& c : {Case{0, 8}, Case{7, 8}, Case{8, 8}, Case{9, 9}, Case{20, 20}}) {
    i32 d = c.in;
    ASSERT_EQ(t.object->RaiseDataUpdateDepth(nullptr, d), kOk);
    EXPECT_EQ(d, c.out) << c.in;
  }

  t.c1->depthResult = kErrNotFound;
  t.object->SetDirty();
  depth = 1;
  // A failing controller depth while the object is dirty is returned as it is, and the caller's
  // value (1) is left untouched.
  EXPECT_EQ(t.object->GetDataUpdateDepth(nullptr, depth), kErrNotFound);
  EXPECT_EQ(depth, 1);
  t.object->SetDirty();
  // Raise also recomputes while the object is dirty, and it passes on the same failure.
  EXPECT_EQ(t.object->RaiseDataUpdateDepth(nullptr, depth), kErrNotFound);
}

TEST_F(DorunTest, UpdateEvaluatesAndAppliesEachControllerThenTheSubObjects) {
  struct Case {
    const char* name;
    Result c1Update, c1Apply, c2Update, s1Update;
    Result expected;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"all succeed", kOk, kOk, kOk, kOk, kOk, {"U:c1", "A:c1", "U:c2", "A:c2", "U:s1", "U:s2"}},
      {"nothing done still applies", kDone, kOk, kOk, kOk, kOk,
       {"U:c1", "A:c1", "U:c2", "A:c2", "U:s1", "U:s2"}},
      {"update fails", kErrNotFound, kOk, kOk, kOk, kErrNotFound, {"U:c1"}},
      {"apply fails", kOk, kErrStream, kOk, kOk, kErrStream, {"U:c1", "A:c1"}},
      {"second controller fails", kOk, kOk, kErrInvalidArg, kOk, kErrInvalidArg, {"U:c1", "A:c1", "U:c2"}},
      {"sub-object fails", kOk, kOk, kOk, kErrOutOfRange, kErrOutOfRange,
       {"U:c1", "A:c1", "U:c2", "A:c2", "U:s1"}},
  };
  for (const Case& c : cases) {
    Tree t;
    t.c1->updateResult = c.c1Update;
    t.c1->applyResult = c.c1Apply;
    t.c2->updateResult = c.c2Update;
    t.s1->updateResult = c.s1Update;
    t.c1->output = 11;
    t.c2->output = 22;
    test::CallLog().clear();
    EXPECT_EQ(t.object->Update(250), c.expected) << c.name;
    EXPECT_EQ(test::CallLog(), c.log) << c.name;
    // c1 is always updated first, so it sees the time 250 in every case, including the ones that
    // fail.
    EXPECT_EQ(t.c1->lastTime, 250) << c.name;
    // The spatial form runs the same steps and reports success as kOk.
    test::CallLog().clear();
    EXPECT_EQ(t.object->UpdateOk(250), c.expected) << c.name;
    EXPECT_EQ(test::CallLog(), c.log) << c.name;
  }
  Tree t;
  t.c1->output = 11;
  t.c2->output = 22;
  ASSERT_EQ(t.object->Update(40), kOk);
  // c2 is applied after c1, so the object's value ends as c2's output (22), not c1's (11).
  EXPECT_EQ(t.object->value, 22);  // applied in chain order
  // The sub-objects are updated with the same time passed to Update.
  EXPECT_EQ(t.s2->lastTime, 40);
}

// --- clone and copy -------------------------------------------------------------------------------

TEST_F(DorunTest, CloneGivesIndependentChains) {
  Tree t;
  t.object->value = 5;
  t.c2->SetRepeat(CControl::RT_CYCLE);
  // The map records each original's clone; it is reused below to show that cloning twice gives
  // back the first clone.
  CloneMap map;
  CPointer<CBase> out;
  ASSERT_EQ(t.object->Clone(out, map, 0), kOk);
  // The clone has the source's own class, and it carries the value set above.
  auto* copy = DynamicCast<CTestDorun>(out.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->value, 5);
  const std::vector<CDorun*> controls = DorunChain(copy->GetFirstControl());
  const std::vector<CDorun*> subs = DorunChain(copy->GetFirstSubObject());
  ASSERT_EQ(controls.size(), 2u);
  ASSERT_EQ(subs.size(), 2u);
  const CDorun* originals[] = {t.c1.Get(), t.c2.Get(), t.s1.Get(), t.s2.Get()};
  const CDorun* clones[] = {controls[0], controls[1], subs[0], subs[1]};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(clones[i], originals[i]);
    EXPECT_EQ(clones[i]->GetName(), originals[i]->GetName());
    // Each cloned element is a new object with the same name, bound to the clone, while each
    // original stays bound to the source.
    EXPECT_EQ(clones[i]->GetBoundObject(), copy);
    EXPECT_EQ(originals[i]->GetBoundObject(), t.object.Get());
  }
  // The controller's repeat type is carried into its clone.
  EXPECT_EQ(static_cast<const CControl*>(controls[1])->GetRepeat(), CControl::RT_CYCLE);
  ASSERT_NE(copy->GetFirstCustomData(), nullptr);
  EXPECT_NE(copy->GetFirstCustomData(), t.d1.Get());
  // The custom data is cloned too: a different object with the same name.
  EXPECT_EQ(copy->GetFirstCustomData()->GetName(), u"d1");

  // Changing the clone's chain leaves the original alone.
  ASSERT_EQ(copy->RemoveControl(controls[0]), kOk);
  EXPECT_EQ(DorunChain(t.object->GetFirstControl()), (std::vector<CDorun*>{t.c1.Get(), t.c2.Get()}));
  // Cloned through the same map again: the earlier clone.
  CPointer<CBase> again;
  // Cloning through the same map returns kDone and the clone made earlier, not a new one.
  EXPECT_EQ(t.object->Clone(again, map, 0), kDone);
  EXPECT_EQ(again.Get(), out.Get());
}

TEST_F(DorunTest, CopyToSharesTheHeadsAndDisplacesTheTargetsOwn) {
  Tree source;
  Tree target;
  source.object->SetDirty();
  DisplacedList displaced;
  ASSERT_EQ(source.object->CopyTo(target.object.Get(), displaced, 0), kOk);
  // After CopyTo the target holds the source's very chain heads, not copies of them, and it also
  // takes the source's name and dirty flag.
  EXPECT_EQ(target.object->GetFirstControl(), source.c1.Get());
  EXPECT_EQ(target.object->GetFirstSubObject(), source.s1.Get());
  EXPECT_EQ(target.object->GetFirstCustomData(), source.d1.Get());
  EXPECT_TRUE(target.object->IsDirty());
  EXPECT_EQ(target.object->GetName(), u"object");
  std::vector<CBase*> former;
  for (const auto& p : displaced) former.push_back(p.Get());
  // The target's former heads are handed to the displaced list, one for each chain, in the order
  // controls, sub-objects, custom data.
  EXPECT_EQ(former, (std::vector<CBase*>{target.c1.Get(), target.s1.Get(), target.d1.Get()}));
  // The shared elements stay bound to the source; the displaced ones left
  // the target and are free to join another object.
  EXPECT_EQ(source.c2->GetObject(), source.object.Get());
  // All four of the target's former controllers and sub-objects are unbound, including c2 and s2,
  // which are not heads.
  for (CTestControl* gone : {target.c1.Get(), target.c2.Get(), target.s1.Get(), target.s2.Get()}) {
    EXPECT_EQ(gone->GetObject(), nullptr) << test::Narrow(gone->GetName());
  }
  CPointer<CTestDorun> fresh(new CTestDorun());
  // A displaced controller can be added to another object at once.
  EXPECT_EQ(fresh->AddControl(target.c1.Get()), kOk);

  // Copying onto itself or onto a sharer changes no binding.
  DisplacedList more;
  // Copying onto itself, or onto a target that already shares its chains, leaves every binding to
  // the source as it was.
  ASSERT_EQ(source.object->CopyTo(source.object.Get(), more, 0), kOk);
  ASSERT_EQ(source.object->CopyTo(target.object.Get(), more, 0), kOk);
  EXPECT_EQ(source.c1->GetObject(), source.object.Get());
  EXPECT_EQ(source.s2->GetObject(), source.object.Get());
}

TEST_F(DorunTest, CopyToRefusesNullAndOtherKinds) {
  Tree t;
  DisplacedList displaced;
  CPointer<CCustomData> data(new CCustomData());
  EXPECT_EQ(t.object->CopyTo(nullptr, displaced, 0), kErrInvalidArg);
  // A target that is not a scene object is refused with kErrNotFound, and on either refusal
  // nothing is displaced.
  EXPECT_EQ(t.object->CopyTo(data.Get(), displaced, 0), kErrNotFound);
  EXPECT_TRUE(displaced.empty());
}

TEST_F(DorunTest, DestroyedObjectLeavesNoBindingBehind) {
  Tree t;
  DisplacedList displaced;
  CPointer<CTestDorun> sharer(new CTestDorun());
  ASSERT_EQ(t.object->CopyTo(sharer.Get(), displaced, 0), kOk);
  // This drops the test's count on the object; the sharer holds its chains but not the object
  // itself.
  t.object = nullptr;
  // The sharer keeps the chain alive; its elements no longer name the
  // object that went.
  EXPECT_EQ(t.c1->GetObject(), nullptr);
  EXPECT_EQ(t.s2->GetObject(), nullptr);
  EXPECT_EQ(sharer->GetFirstControl(), t.c1.Get());
}

// --- persistence ------------------------------------------------------------------------------------

TEST_F(DorunTest, AllThreeChainsRoundTripThroughAFile) {
  Tree t;
  t.object->value = -17;
  CPointer<CCustomData> d2(new CCustomData());
  d2->SetName(u"d2");
  // A second custom-data element, so the file has to keep the order of a chain longer than one.
  ASSERT_EQ(t.object->AddCustomData(d2.Get()), kOk);
  EXPECT_EQ(t.object->GetSaveSize(), 10u + 2 * 6 + 28 + 32 + 12);

  const Bytes first = test::SaveRoots({t.object.Get()});
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  auto* loaded = DynamicCast<CTestDorun>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  // The loaded object's member dump matches the original's, field for field.
  EXPECT_EQ(test::Members(loaded), test::Members(t.object.Get()));
  const std::vector<CDorun*> controls = DorunChain(loaded->GetFirstControl());
  const std::vector<CDorun*> subs = DorunChain(loaded->GetFirstSubObject());
  ASSERT_EQ(controls.size(), 2u);
  ASSERT_EQ(subs.size(), 2u);
  const std::vector<CBase*> originals = {t.c1.Get(), t.c2.Get(), t.s1.Get(), t.s2.Get()};
  const std::vector<CDorun*> copies = {controls[0], controls[1], subs[0], subs[1]};
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(test::Members(copies[i]), test::Members(originals[i]));
    // Each loaded controller and sub-object is bound to the loaded object, the same as before
    // saving.
    EXPECT_EQ(copies[i]->GetBoundObject(), loaded);
  }
  ASSERT_NE(loaded->GetFirstCustomData(), nullptr);
  EXPECT_EQ(loaded->GetFirstCustomData()->GetName(), u"d1");
  ASSERT_NE(loaded->GetFirstCustomData()->GetNext(), nullptr);
  // The custom-data chain comes back in its saved order: d1, then d2.
  EXPECT_EQ(loaded->GetFirstCustomData()->GetNext()->GetName(), u"d2");

  const Bytes again = test::SaveLoaded(stream);
  // Saving the loaded scene again gives the same bytes as the first save once the ids in both are
  // renumbered, so the round trip may change id values and nothing else.
  EXPECT_EQ(test::RenumberIds(again), test::RenumberIds(first));
}

// The object record (id 0x10) in each stored version of its CDorun part,
// with a controller 0x20, a sub-object controller 0x30 and custom data 0x40.
Bytes ObjectFileOfVersion(u32 major, u32 minor) {
  // Builds the object's record by hand: base part, the CDorun version pair, then the chain heads
  // in the layout of that version.
  ByteWriter body;
  test::BasePart(body, 0x10);
  body.Pair(major, minor);
  // For example, 1.1 gives 101 and 2.0 gives 200, both of which store three 32-bit heads; only 2.1
  // (201) and later store 64-bit heads, and 1.0 stores a control head alone.
  const u32 version = major * 100 + minor;
  if (version >= 201) {
    body.U64(0x20).U64(0x30).U64(0x40);
  } else if (version >= 101) {
    body.U32(0x20).U32(0x30).U32(0x40);
  } else {
    body.U32(0x20);
  }
  // The CTestDorun part follows as version 1.0 holding its value 1234, which every case reads
  // back.
  body.Pair(1, 0).I32(1234);
  test::ControlFields control, sub;
  // Both controllers name 0x10 as their object, whether or not the object's chains actually hold
  // them.
  control.object = 0x10;
  sub.object = 0x10;
  // Only the object record passes true; it is the record the tests read back as root object 0.
  return test::SceneImage()
      .Record("CTestDorun", body, true)
      .Record("CTestControl", test::TestControlBody(0x20, control))
      .Record("CTestControl", test::TestControlBody(0x30, sub))
      .Record("CCustomData", test::CustomDataBody(0x40, 0))
      .Data();
}

TEST_F(DorunTest, EveryStoredVersionLoads) {
  struct Case {
    u32 major, minor;
    bool allChains;
  };
  // Version 1.0 stores no sub-object or custom-data head, so only the control chain is rebuilt;
  // 1.1 and later store all three.
  for (const Case& c : {Case{1, 0, false}, Case{1, 1, true}, Case{2, 0, true}, Case{2, 1, true}}) {
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(ObjectFileOfVersion(c.major, c.minor), stream, device), kOk) << c.major << c.minor;
    auto* object = DynamicCast<CTestDorun>(stream.GetRootObject(0));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->value, 1234) << c.major << c.minor;
    ASSERT_NE(object->GetFirstControl(), nullptr);
    EXPECT_EQ(object->GetFirstControl()->GetBoundObject(), object);
    EXPECT_EQ(object->GetFirstSubObject() != nullptr, c.allChains) << c.major << c.minor;
    EXPECT_EQ(object->GetFirstCustomData() != nullptr, c.allChains) << c.major << c.minor;
    // Without the sub-object chain, the controller that names the object
    // as its own is not held by it and is unbound.
    auto* stray = DynamicCast<CControl>(stream.GetLoadedObjects()[2].Get());
    ASSERT_NE(stray, nullptr);
    // In 1.0 no chain holds 0x30, so its own naming of 0x10 is not kept, and it loads unbound.
    EXPECT_EQ(stray->GetObject(), c.allChains ? object : nullptr) << c.major << c.minor;
  }
  CStream stream;
  CMemoryIo device;
  // 2.2 is newer than the class's version 201, so the load is refused.
  EXPECT_EQ(test::LoadScene(ObjectFileOfVersion(2, 2), stream, device), kErrNewerVersion);
}

TEST_F(DorunTest, EveryPrefixFailsCleanlyOrLoads) {
  Tree t;
  const Bytes full = test::SaveRoots({t.object.Get()});
  std::vector<Bytes> files = {full};
  // The prefix check runs on the current save and on the two older layouts with 32-bit heads.
  for (u32 minor : {0u, 1u}) files.push_back(ObjectFileOfVersion(1, minor));
  for (const Bytes& bytes : files) {
    test::ExpectPrefixesFailBetweenRecords(bytes);
  }
}

TEST_F(DorunTest, ChainHeadsOfTheWrongKindStayEmpty) {
  // The control head names a plain object, the custom-data head a
  // controller: neither is taken.
  const Bytes bytes = test::SceneImage()
                          .Record("CTestDorun", test::TestDorunBody(0x10, 0x50, 0x40, 0x20), true)
                          .Record("CTestControl", test::TestControlBody(0x20, {}), true)
                          .Record("CCustomData", test::CustomDataBody(0x40, 0), true)
                          .Record("CTestDorun", test::TestDorunBody(0x50, 0), true)
                          .Data();
  CStream stream;
  CMemoryIo device;
  // Heads of the wrong kind are dropped without failing the load.
  ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  auto* object = DynamicCast<CTestDorun>(stream.GetRootObject(0));
  EXPECT_EQ(object->GetFirstControl(), nullptr);
  EXPECT_EQ(object->GetFirstSubObject(), nullptr);
  EXPECT_EQ(object->GetFirstCustomData(), nullptr);
}

TEST_F(DorunTest, ChainsThatLeadBackToTheirObjectAreRefused) {
  // Controllers are scene objects too, so a controller's own chains can
  // lead back to it.
  struct Record {
    u64 id;
    u64 controls;
    u64 subObjects;
    u64 next;
  };
  struct Case {
    const char* name;
    std::vector<Record> records;
  };
  // Each case is a set of controller records whose chains form a loop, made through a record's own
  // chain, a Next link, or a chain that two records share.
  const Case cases[] = {
      {"control chain is itself", {{0x20, 0x20, 0, 0}}},
      {"sub-object chain is itself", {{0x20, 0, 0x20, 0}}},
      {"control chain leads back", {{0x20, 0x30, 0, 0}, {0x30, 0, 0, 0x20}}},
      {"through two objects", {{0x20, 0x30, 0, 0}, {0x30, 0, 0x20, 0}}},
      // 0x30 is held by 0x10 and by 0x20 (linked before 0x30's own chain),
      // and 0x30's chain leads back to 0x20.
      {"through a shared chain", {{0x10, 0x30, 0, 0}, {0x20, 0, 0x30, 0}, {0x30, 0x20, 0, 0}}},
      {"through a shared chain and a Next", {{0x10, 0, 0x30, 0}, {0x20, 0, 0, 0x30}, {0x30, 0, 0x20, 0}}},
  };
  for (const Case& c : cases) {
    test::SceneImage image;
    for (const Record& r : c.records) {
      test::ControlFields f;
      f.next = r.next;
      // Each record is a controller with the given control head, sub-object head and Next; every
      // record is passed true, as the object record is in the other scene images.
      image.Record("CTestControl", test::TestControlBody(r.id, f, r.controls, r.subObjects), true);
    }
    CStream stream;
    CMemoryIo device;
    // Every loop found while linking fails the whole load with kErrNotFound.
    EXPECT_EQ(test::LoadScene(image.Data(), stream, device), kErrNotFound) << c.name;
  }
}

}  // namespace
}  // namespace KT
