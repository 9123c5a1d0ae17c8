// The tree walks and the transform pass ask for the lines of what they
// reach next before they reach it. A visit (or a controller) that edits the
// tree under way must find the walk reading only what it would read
// anyway, and answering as it would without the requests.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/node.h"
#include "scene/update_driver.h"
#include "scene_test_classes.h"

namespace KT {
namespace {

using test::CLogControl;
using test::CTestLeaf;

// A leaf whose visit in a walk first runs `edit` (once), then its own part.
// With `ends`, its visit ends the walk: its Find answers itself, its
// Collect throws (as a list that cannot grow does), its ResolveReferences
// and Clone fail.
class CWalkEditingLeaf : public CTestLeaf {
 public:
  using CTestLeaf::CTestLeaf;

  CBase* Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) override {
    Edit();
    return ends ? this : CTestLeaf::Find(name, record, includeDerived, onlyMarked);
  }
  void Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record, bool includeDerived,
               bool onlyMarked) override {
    Edit();
    if (ends) throw std::bad_alloc();
    CTestLeaf::Collect(out, name, record, includeDerived, onlyMarked);
  }
  Result ResolveReferences(CBase* root) override {
    Edit();
    return ends ? kErrOutOfMemory : CTestLeaf::ResolveReferences(root);
  }
  Result Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) override {
    Edit();
    return ends ? kErrOutOfMemory : CTestLeaf::Clone(out, cloneMap, flags);
  }
  Result CollectSpatials(std::vector<CSpatial*>& spatials) override {
    Edit();
    return CTestLeaf::CollectSpatials(spatials);
  }

  std::function<void()> edit;
  bool ends = false;

 private:
  void Edit() {
    if (!edit) return;
    const std::function<void()> once = std::move(edit);
    edit = nullptr;
    once();
  }
};

// A node that records its destruction.
class CWatchedNode : public CNode {
 public:
  explicit CWatchedNode(bool& destroyed) : destroyed_(destroyed) {}
  ~CWatchedNode() override { destroyed_ = true; }

 private:
  bool& destroyed_;
};

CPointer<CNode> NamedNode(const char16_t* name) {
  CPointer<CNode> node(new CNode());
  node->SetName(name);
  return node;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// `prefix` followed by `i` in decimal, as a name.
std::u16string NumberedName(const char* prefix, int i) {
  std::string name = prefix;
  name += std::to_string(i);
  return Wide(name);
}

// A leaf whose world bound is the box of half size `half` around (x, 0, 0);
// empty for a half size of 0.
CPointer<CTestLeaf> NamedLeaf(const std::u16string& name, f32 x = 0.0f, f32 half = 0.0f) {
  CPointer<CTestLeaf> leaf(new CTestLeaf(name.c_str()));
  if (half > 0.0f) leaf->ownBound.SetMinMax(CVector3<float>(x - half, -half, -half), CVector3<float>(x + half, half, half));
  return leaf;
}

// The names of the objects a walk may meet, taken while they live, so that
// a list of what the walk met can be read after some of them are freed.
class CNameLedger {
 public:
  void Add(const CBase* object) { names_[object] = test::NarrowName(*object); }
  void AddTree(CSpatial* top) {
    std::vector<CSpatial*> spatials;
    EXPECT_EQ(top->CollectSpatials(spatials), kOk);
    for (const CSpatial* s : spatials) Add(s);
  }
  template <typename T>
  std::string Names(const std::vector<T*>& objects) const {
    std::string names;
    for (const CBase* object : objects) {
      const auto it = names_.find(object);
      names += (it != names_.end() ? it->second : std::string("?")) + " ";
    }
    return names;
  }

 private:
  std::unordered_map<const CBase*, std::string> names_;
};

// The walks a visit runs inside, each over the same tree, answering the
// names of what the walk met (for Clone, those of the copy it made).
struct WalkRun {
  const char* name;
  std::function<std::string(CNode&, const CNameLedger&)> run;
};

std::vector<WalkRun> SpatialWalks() {
  return {
      {"CollectSpatials",
       [](CNode& root, const CNameLedger& ledger) {
         std::vector<CSpatial*> spatials;
         EXPECT_EQ(root.CollectSpatials(spatials), kOk);
         return ledger.Names(spatials);
       }},
      {"Collect",
       [](CNode& root, const CNameLedger& ledger) {
         std::vector<CBase*> found;
         root.Collect(found, nullptr, nullptr, false, false);
         return ledger.Names(found);
       }},
      {"Clone",
       [](CNode& root, const CNameLedger&) {
         CloneMap map;
         CPointer<CBase> out;
         EXPECT_EQ(root.Clone(out, map, 0), kOk);
         CNode* copy = DynamicCast<CNode>(out.Get());
         EXPECT_NE(copy, nullptr);
         if (copy == nullptr) return std::string();
         CNameLedger copies;
         copies.AddTree(copy);
         std::vector<CSpatial*> spatials;
         EXPECT_EQ(copy->CollectSpatials(spatials), kOk);
         return copies.Names(spatials);
       }},
  };
}

// A visit grows the child list of a node still waiting on the walk, so the
// list moves to a block of its own after the walk asked for the old one:
// the walk visits the node's children as they are when it reaches it.
TEST(TreeWalkPrefetchTest, AListThatMovesWhileItsNodeWaitsIsWalkedAsItIsReached) {
  constexpr int kAdded = 300;
  for (const WalkRun& walk : SpatialWalks()) {
    SCOPED_TRACE(walk.name);
    CPointer<CNode> root = NamedNode(u"root");
    CPointer<CWalkEditingLeaf> editor(new CWalkEditingLeaf(u"editor"));
    CPointer<CNode> waiting = NamedNode(u"waiting");
    ASSERT_EQ(waiting->AddChild(NamedLeaf(u"first").Get()), kOk);
    ASSERT_EQ(root->AddChild(editor.Get()), kOk);
    ASSERT_EQ(root->AddChild(waiting.Get()), kOk);
    CNameLedger ledger;
    ledger.AddTree(root.Get());
    std::string expected = "root editor waiting first ";
    for (int i = 0; i < kAdded; ++i) {
      expected += 'x';
      expected += std::to_string(i);
      expected += ' ';
    }
    editor->edit = [node = waiting.Get(), &ledger] {
      for (int i = 0; i < kAdded; ++i) {
        const CPointer<CTestLeaf> leaf = NamedLeaf(NumberedName("x", i));
        ledger.Add(leaf.Get());
        EXPECT_EQ(node->AddNewChild(leaf.Get()), kOk);
      }
    };
    EXPECT_EQ(walk.run(*root, ledger), expected);
    EXPECT_EQ(waiting->GetChildCount(), static_cast<u32>(kAdded + 1));
  }
}

// A visit takes out a subtree the walk has already passed, freeing it, and
// empties the list of a node still waiting on the walk: the walk goes on
// with what is still to come.
TEST(TreeWalkPrefetchTest, FreeingWhatTheWalkPassedAndEmptyingAWaitingList) {
  for (const WalkRun& walk : SpatialWalks()) {
    SCOPED_TRACE(walk.name);
    bool passedDestroyed = false;
    CPointer<CNode> root = NamedNode(u"root");
    {
      CPointer<CNode> passed(new CWatchedNode(passedDestroyed));
      passed->SetName(u"passed");
      ASSERT_EQ(passed->AddChild(NamedLeaf(u"p1").Get()), kOk);
      ASSERT_EQ(root->AddChild(passed.Get()), kOk);
    }
    CPointer<CWalkEditingLeaf> editor(new CWalkEditingLeaf(u"editor"));
    ASSERT_EQ(root->AddChild(editor.Get()), kOk);
    CPointer<CNode> waiting = NamedNode(u"waiting");
    for (const char16_t* name : {u"w1", u"w2", u"w3"}) ASSERT_EQ(waiting->AddChild(NamedLeaf(name).Get()), kOk);
    ASSERT_EQ(root->AddChild(waiting.Get()), kOk);
    ASSERT_EQ(root->AddChild(NamedLeaf(u"last").Get()), kOk);
    CNameLedger ledger;
    ledger.AddTree(root.Get());
    editor->edit = [node = root.Get(), emptied = waiting.Get()] {
      EXPECT_EQ(node->RemoveChild(node->GetChild(0).Get()), kOk);
      std::vector<CPointer<CSpatial>> out;
      EXPECT_EQ(emptied->RemoveChildrenIf([](const CSpatial*) { return true; }, out), 3u);
    };
    EXPECT_EQ(walk.run(*root, ledger), "root passed p1 editor waiting last ");
    EXPECT_TRUE(passedDestroyed);
    EXPECT_EQ(root->GetChildCount(), 3u);
  }
}

// A fan of tens of thousands of leaves and a chain as deep under one root:
// every walk meets each spatial once, in tree order, and the world bound
// merges them all.
TEST(TreeWalkPrefetchTest, WideAndDeepTreesAreWalkedWhole) {
  constexpr int kWide = 20000;
  constexpr int kDeep = 20000;
  CPointer<CNode> root = NamedNode(u"root");
  CPointer<CNode> fan = NamedNode(u"fan");
  ASSERT_EQ(root->AddChild(fan.Get()), kOk);
  for (int i = 0; i < kWide; ++i) {
    ASSERT_EQ(fan->AddNewChild(NamedLeaf(u"w", static_cast<f32>(i % 7), 1.0f).Get()), kOk);
  }
  CNode* parent = root.Get();
  for (int i = 0; i < kDeep; ++i) {
    CPointer<CNode> node = NamedNode(u"d");
    ASSERT_EQ(parent->AddNewChild(node.Get()), kOk);
    parent = node.Get();
  }
  CPointer<CTestLeaf> bottom = NamedLeaf(u"bottom", 100.0f, 1.0f);
  ASSERT_EQ(parent->AddChild(bottom.Get()), kOk);

  std::vector<CSpatial*> spatials;
  ASSERT_EQ(root->CollectSpatials(spatials), kOk);
  ASSERT_EQ(spatials.size(), static_cast<std::size_t>(kWide + kDeep + 3));
  EXPECT_EQ(spatials[1], fan.Get());
  EXPECT_EQ(spatials[kWide + 1], fan->GetChild(kWide - 1).Get());
  EXPECT_EQ(spatials.back(), bottom.Get());
  EXPECT_EQ(root->Find(u"bottom", nullptr, false, false), bottom.Get());
  std::vector<CBase*> leaves;
  root->Collect(leaves, nullptr, &CTestLeaf::StaticClassRecord(), false, false);
  EXPECT_EQ(leaves.size(), static_cast<std::size_t>(kWide + 1));
  ASSERT_EQ(root->UpdateWorldBound(), kOk);
  EXPECT_EQ(fan->GetWorldBound().Min.x, -1.0f);
  EXPECT_EQ(fan->GetWorldBound().Max.x, 7.0f);
  EXPECT_EQ(root->GetWorldBound().Min.x, -1.0f);
  EXPECT_EQ(root->GetWorldBound().Max.x, 101.0f);
}

// root { editor, ender, victim { leaf } }. The editor's visit takes the
// victim out of the root, its only holder, which frees it while it waits
// on the walk's stack; the ender's visit, next, ends the walk, which so
// never reaches the victim.
struct WaitingVictimTree {
  bool victimDestroyed = false;
  CPointer<CNode> root = NamedNode(u"root");
  CPointer<CWalkEditingLeaf> editor{new CWalkEditingLeaf(u"editor")};
  CPointer<CWalkEditingLeaf> ender{new CWalkEditingLeaf(u"ender")};

  WaitingVictimTree() {
    CPointer<CNode> victim(new CWatchedNode(victimDestroyed));
    victim->SetName(u"victim");
    EXPECT_EQ(victim->AddChild(NamedLeaf(u"leaf").Get()), kOk);
    EXPECT_EQ(root->AddChild(editor.Get()), kOk);
    EXPECT_EQ(root->AddChild(ender.Get()), kOk);
    EXPECT_EQ(root->AddChild(victim.Get()), kOk);
    ender->ends = true;
    editor->edit = [node = root.Get(), gone = victim.Get()] { EXPECT_EQ(node->RemoveChild(gone), kOk); };
  }
};

// A walk that ends at the visit after the one that freed the spatial
// waiting below it (a Find hit, an exception, a failure) must not read
// that spatial: it never visits it.
TEST(TreeWalkPrefetchTest, AWalkThatEndsBeforeAFreedWaitingSpatialDoesNotReadIt) {
  struct Case {
    const char* name;
    std::function<void(WaitingVictimTree&)> run;
  };
  const Case cases[] = {
      {"Find, hit at the ender",
       [](WaitingVictimTree& t) {
         EXPECT_EQ(t.root->Find(u"ender", nullptr, false, false), t.ender.Get());
       }},
      {"Collect, the ender throws",
       [](WaitingVictimTree& t) {
         std::vector<CBase*> found;
         EXPECT_THROW(t.root->Collect(found, nullptr, nullptr, false, false), std::bad_alloc);
       }},
      {"ResolveReferences, the ender fails",
       [](WaitingVictimTree& t) { EXPECT_EQ(t.root->ResolveReferences(t.root.Get()), kErrOutOfMemory); }},
      {"Clone, the ender fails",
       [](WaitingVictimTree& t) {
         CloneMap map;
         CPointer<CBase> out;
         EXPECT_EQ(t.root->Clone(out, map, 0), kErrOutOfMemory);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingVictimTree tree;
    c.run(tree);
    EXPECT_TRUE(tree.victimDestroyed);
    EXPECT_EQ(tree.root->GetChildCount(), 2u);
  }
}

// root { l0 .. l12 }: the transform pass runs the root, then l0, l1 ...
// l0's controller takes l9 out of the root (freeing it) when it runs, and
// l1's controller fails, which ends the pass before it reaches l9: the pass
// must not read l9.
TEST(TreeWalkPrefetchTest, ATransformPassThatFailsBeforeAFreedSpatialDoesNotReadIt) {
  test::SceneLog().clear();
  CPointer<CNode> root = NamedNode(u"root");
  bool goneDestroyed = false;
  std::vector<CSpatial*> leaves;
  for (int i = 0; i < 13; ++i) {
    const std::u16string name = NumberedName("l", i);
    CPointer<CSpatial> leaf;
    if (i == 9) {
      leaf = new CWatchedNode(goneDestroyed);
    } else {
      leaf = new CTestLeaf(name.c_str());
    }
    leaf->SetName(name.c_str());
    ASSERT_EQ(root->AddChild(leaf.Get()), kOk);
    leaves.push_back(leaf.Get());
  }
  CPointer<test::CEditingTransformControl> editor(new test::CEditingTransformControl(u"l0"));
  editor->edit = [node = root.Get(), gone = leaves[9]] { EXPECT_EQ(node->RemoveChild(gone), kOk); };
  ASSERT_EQ(leaves[0]->AddControl(editor.Get()), kOk);
  CPointer<CLogControl> failing(new CLogControl(u"l1"));
  failing->transformResult = kErrOutOfMemory;
  ASSERT_EQ(leaves[1]->AddControl(failing.Get()), kOk);

  EXPECT_EQ(root->UpdateScene(10, 0, 0.0f, true, nullptr, false), kErrOutOfMemory);
  EXPECT_TRUE(goneDestroyed);
  EXPECT_EQ(test::SceneLog(), (std::vector<std::string>{"T:l0@10", "P:l0", "T:l1@10"}));
}

}  // namespace
}  // namespace KT
