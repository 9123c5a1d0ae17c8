// Shared parts walked once per walk, and the work budget of a load: files
// whose objects many owners share (roots attaching one chain, custom-data
// heads leading to one tail) load and walk at a cost that grows with the
// objects, not with owners times what they share. Costs are counted (visits
// the walks open, units a load draws on its budget), never timed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "objectmodel/custom_data.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/sharing_shapes.h"
#include "objectmodel/stream_test_support.h"
#include "scene/bounding_mesh.h"
#include "scene/node.h"
#include "scene_test_classes.h"

namespace KT {
namespace {

class SharedWalksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterSceneTestClasses();
    RegisterCustomDataClasses();
    CClassFactory::Register("CBoundingMesh", &CreateObject<CBoundingMesh>);
    test::UseTestIds(0);
  }
};

CPointer<CNode> MakeNode() {
  CPointer<CNode> node;
  EXPECT_EQ(CNode::Create(node), kOk);
  return node;
}

// A chain of `length` nodes, each the only child of the one before.
CPointer<CNode> NodeChain(u32 length) {
  CPointer<CNode> head = MakeNode();
  CNode* last = head.Get();
  for (u32 i = 1; i < length; ++i) {
    CPointer<CNode> next = MakeNode();
    EXPECT_EQ(last->AddChild(next.Get()), kOk);
    last = next.Get();
  }
  return head;
}

// A chain of `length` custom-data records.
CPointer<CCustomData> RecordChain(u32 length) {
  CPointer<CCustomData> head = new CCustomData();
  CCustomData* last = head.Get();
  for (u32 i = 1; i < length; ++i) {
    CPointer<CCustomData> next = new CCustomData();
    EXPECT_EQ(last->SetNext(next.Get()), kOk);
    last = next.Get();
  }
  return head;
}

// A root that refers (plainly) to `target`, so that the link pass asks
// whether the roots keep `target` alive and builds its reach table.
CPointer<CBase> ReferringRoot(CNode* target) {
  CPointer<CBoundingMesh> mesh;
  EXPECT_EQ(CBoundingMesh::Create(mesh), kOk);
  mesh->SetReference(target);
  return CPointer<CBase>(mesh.Get());
}

struct Shape {
  const char* name;
  // The roots of the shape at size n; `distinct` receives how many objects
  // they hold in all.
  std::function<std::vector<CPointer<CBase>>(u32 n, u32& distinct)> make;
};

// n roots attaching one chain of n nodes, and a root referring to the
// chain's last node.
std::vector<CPointer<CBase>> RootsAttachingOneChain(u32 n, u32& distinct) {
  CPointer<CNode> chain = NodeChain(n);
  CNode* last = chain.Get();
  while (last->GetChildCount() != 0) last = static_cast<CNode*>(last->GetChild(0).Get());
  std::vector<CPointer<CBase>> roots;
  for (u32 i = 0; i < n; ++i) {
    CPointer<CNode> root = MakeNode();
    EXPECT_EQ(root->SetAttachment(chain.Get()), kOk);
    roots.emplace_back(root.Get());
  }
  roots.push_back(ReferringRoot(last));
  distinct = 2 * n + 1;
  return roots;
}

// One root holding n child nodes whose custom data are n heads leading to
// one tail of n records, and a root referring to the first child.
std::vector<CPointer<CBase>> HeadsSharingOneTail(u32 n, u32& distinct) {
  CPointer<CCustomData> tail = RecordChain(n);
  CPointer<CNode> top = MakeNode();
  for (u32 i = 0; i < n; ++i) {
    CPointer<CNode> child = MakeNode();
    CPointer<CCustomData> head = new CCustomData();
    EXPECT_EQ(head->SetNext(tail.Get()), kOk);
    EXPECT_EQ(child->AddCustomData(head.Get()), kOk);
    EXPECT_EQ(top->AddChild(child.Get()), kOk);
  }
  std::vector<CPointer<CBase>> roots{CPointer<CBase>(top.Get())};
  roots.push_back(ReferringRoot(static_cast<CNode*>(top->GetChild(0).Get())));
  distinct = 1 + 2 * n + n + 1;
  return roots;
}

const Shape kShapes[] = {
    {"roots attaching one chain", RootsAttachingOneChain},
    {"custom-data heads sharing one tail", HeadsSharingOneTail},
};

test::Bytes SaveShape(const Shape& shape, u32 n, u32& distinct) {
  const std::vector<CPointer<CBase>> roots = shape.make(n, distinct);
  std::vector<CBase*> plain;
  for (const CPointer<CBase>& root : roots) plain.push_back(root.Get());
  return test::SaveRoots(plain);
}

unsigned long long Visits(WalkVisitKind kind) { return GetWalkVisitState(kind).visits; }

// What one load of the shape at size n cost, and what its walks cost.
struct Costs {
  unsigned long long loadVisits = 0;  // visits of the link pass's walks
  u64 loadWork = 0;                   // units drawn on the load's budget
  unsigned long long collectVisits = 0;
  unsigned long long findVisits = 0;
  unsigned long long markVisits = 0;
  unsigned long long clearVisits = 0;
};

Costs Measure(const Shape& shape, u32 n) {
  u32 distinct = 0;
  const test::Bytes bytes = SaveShape(shape, n, distinct);
  CMemoryIo device;
  CStream stream;
  Costs costs;
  unsigned long long before = Visits(WalkVisitKind::kCollect);
  EXPECT_EQ(test::LoadScene(bytes, stream, device), kOk) << shape.name;
  costs.loadVisits = Visits(WalkVisitKind::kCollect) - before;
  costs.loadWork = stream.GetLoadWorkUsed();

  // One walk over every root lists each object once.
  std::vector<CBase*> found;
  before = Visits(WalkVisitKind::kCollect);
  {
    const CWalkSpan walk(WalkVisitKind::kCollect);
    for (u32 i = 0; i < stream.GetRootObjectCount(); ++i) {
      stream.GetRootObject(i)->Collect(found, nullptr, nullptr, false, false);
    }
  }
  costs.collectVisits = Visits(WalkVisitKind::kCollect) - before;
  EXPECT_EQ(found.size(), distinct) << shape.name;

  // Search, mark and clear, each as one walk over the roots.
  const auto overRoots = [&stream](WalkVisitKind kind, const std::function<void(CBase&)>& step) {
    const unsigned long long start = Visits(kind);
    const CWalkSpan walk(kind);
    for (u32 i = 0; i < stream.GetRootObjectCount(); ++i) step(*stream.GetRootObject(i));
    return Visits(kind) - start;
  };
  costs.findVisits = overRoots(WalkVisitKind::kFind, [](CBase& root) {
    EXPECT_EQ(root.Find(u"no such name", nullptr, false, false), nullptr);
  });
  CBase* const last = found.back();
  const ObjectSet marked{last};
  costs.markVisits = overRoots(WalkVisitKind::kMarked, [&marked](CBase& root) { root.UpdateMarked(marked); });
  EXPECT_TRUE(last->IsMarked());
  costs.clearVisits = overRoots(WalkVisitKind::kClearMarked, [](CBase& root) { root.ClearMarked(); });
  EXPECT_FALSE(last->IsMarked());
  return costs;
}

// Four times the objects cost at most about four times as much: a walk per
// owner would cost sixteen times.
void ExpectInProportion(const char* what, unsigned long long small, unsigned long long large) {
  EXPECT_LE(large, 5 * small + 64) << what << ": " << small << " then " << large;
}

TEST_F(SharedWalksTest, EachShapeLoadsAndItsWalksVisitEachObjectOnce) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const Costs small = Measure(shape, 40);
    const Costs large = Measure(shape, 160);
    EXPECT_GT(small.loadVisits, 0u);
    ExpectInProportion("link pass visits", small.loadVisits, large.loadVisits);
    ExpectInProportion("load work", small.loadWork, large.loadWork);
    ExpectInProportion("collect", small.collectVisits, large.collectVisits);
    ExpectInProportion("find", small.findVisits, large.findVisits);
    ExpectInProportion("mark", small.markVisits, large.markVisits);
    ExpectInProportion("clear", small.clearVisits, large.clearVisits);
  }
}

TEST_F(SharedWalksTest, ALoadPastItsWorkBudgetFailsWithItsOwnCode) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    u32 distinct = 0;
    const test::Bytes bytes = SaveShape(shape, 40, distinct);
    u64 used = 0;
    {
      CMemoryIo device;
      CStream stream;
      ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
      used = stream.GetLoadWorkUsed();
      EXPECT_GT(used, 0u);
      // A file the library writes uses a small share of its budget.
      EXPECT_LT(used * 8, stream.GetLoadWorkBudget());
    }
    struct Case {
      u64 budget;
      Result expected;
    };
    const Case cases[] = {{used, kOk}, {used - 1, kErrWorkBudget}, {used / 2, kErrWorkBudget}, {0, kErrWorkBudget}};
    for (const Case& c : cases) {
      CMemoryIo device;
      CStream stream;
      stream.SetLoadWorkBudget(0, c.budget);
      EXPECT_EQ(test::LoadScene(bytes, stream, device), c.expected) << "budget " << c.budget;
    }
  }
}

// The check of owning references settles each reference at once whatever
// order the ids link them in: a hub whose children (each owning a record)
// link before it costs what the same objects linked hub first cost, and
// four times the children cost about four times as much.
TEST_F(SharedWalksTest, OwningReferencesLinkedAgainstTheLevelsCostAsInAFriendlyOrder) {
  const auto load = [](u32 children, bool against) {
    const test::Bytes bytes = test::sharing::RecordsLinkedAgainstLevels(children, against);
    CMemoryIo device;
    CStream stream;
    EXPECT_EQ(test::LoadScene(bytes, stream, device), kOk);
    // The hub (the last node of the chain) holds every child, and each
    // child its record.
    u32 held = 0;
    for (u32 i = 0; i < stream.GetRootObjectCount(); ++i) {
      const CNode* node = DynamicCast<CNode>(stream.GetRootObject(i));
      while (node != nullptr && node->GetChildCount() == 1) node = DynamicCast<CNode>(node->GetChild(0).Get());
      if (node == nullptr || node->GetChildCount() != children) continue;
      for (u32 c = 0; c < children; ++c) {
        const CNode* child = DynamicCast<CNode>(node->GetChild(c).Get());
        held += child != nullptr && child->GetFirstCustomData() != nullptr;
      }
    }
    EXPECT_EQ(held, children) << (against ? "against" : "friendly");
    return stream.GetLoadWorkUsed();
  };
  for (const u32 children : {256u, 1024u}) {
    SCOPED_TRACE(children);
    const u64 against = load(children, true);
    const u64 friendly = load(children, false);
    EXPECT_LE(against, friendly + friendly / 8) << "against " << against << ", friendly " << friendly;
  }
  ExpectInProportion("against the levels", load(1024, true), load(4096, true));
}

}  // namespace
}  // namespace KT
