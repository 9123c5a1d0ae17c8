// The root-object protocol: type tests, Find/Collect/UpdateMarked,
// copies, cloning through a clone map, remapping, the member and reference
// visitors and the CBase part of a record.
#include "objectmodel/base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "byte_writer.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/stream.h"
#include "objectmodel/version_data.h"
#include "platform/unique_id.h"
#include "test_objects.h"
#include "tests/support/child_process.h"

namespace KT {
namespace {

using test::CHolder;
using test::Make;

// Looks a class record up by its registered name. A name that is not registered is reported as a
// test failure that names it.
const ClassRecord& Record(const char* name) {
  const ClassRecord* record = FindClassRecord(name);
  EXPECT_NE(record, nullptr) << name;
  return *record;
}

// --- type tests -------------------------------------------------------------

TEST(BaseKindOf, WalksTheParentChainOfRecords) {
  // Each object is one class of the hierarchy under test, held by a CPointer for the whole table.
  // Rows pair an object with a record name and give whether the object is of that kind.
  CPointer<CBase> custom(new CCustomData());
  CPointer<CBase> raw(new CRawData());
  CPointer<CBase> xml(new CXmlRawData());
  CPointer<CBase> version(new CVersionData());
  struct Row {
    CBase* object;
    const char* record;
    bool kindOf;
  };
  // An object is of the kind of its own record and of each ancestor up to CBase, never of a class
  // derived from its own or of a sibling. For example, raw passes for CRawData but not for
  // CXmlRawData, and version passes for CCustomData but not for CRawData.
  const Row rows[] = {
      {custom.Get(), "CBase", true},         {custom.Get(), "CCustomData", true},
      {custom.Get(), "CRawData", false},     {raw.Get(), "CBase", true},
      {raw.Get(), "CCustomData", true},      {raw.Get(), "CRawData", true},
      {raw.Get(), "CXmlRawData", false},     {raw.Get(), "CVersionData", false},
      {xml.Get(), "CRawData", true},         {xml.Get(), "CXmlRawData", true},
      {version.Get(), "CCustomData", true},  {version.Get(), "CRawData", false},
      {version.Get(), "CDorun", false},      {version.Get(), "CTimeKey", false},
  };
  // The record form of DynamicCast must agree with IsKindOf: it returns the same pointer when the
  // kind test holds and null when it does not.
  for (const Row& row : rows) {
    const ClassRecord& record = Record(row.record);
    EXPECT_EQ(row.object->IsKindOf(record), row.kindOf) << row.object->GetClassRecord().name << " / " << row.record;
    EXPECT_EQ(DynamicCast(row.object, record), row.kindOf ? row.object : nullptr)
        << row.object->GetClassRecord().name << " / " << row.record;
  }
}

TEST(BaseKindOf, ComparesWholeClassIdsNotRecordAddresses) {
  CPointer<CRawData> raw(new CRawData());
  const ClassRecord& rawRecord = CRawData::StaticClassRecord();
  // A record elsewhere in memory that carries the same id is the same class.
  const ClassRecord sameId{"Other", nullptr, 1, 0, rawRecord.id};
  EXPECT_TRUE(raw->IsKindOf(sameId));
  // Only the high half differs: a different class.
  const ClassRecord highHalf{"Other", nullptr, 1, 0, rawRecord.id ^ (1ull << 40)};
  EXPECT_FALSE(raw->IsKindOf(highHalf));
}

// The typed cast accepts a const pointer, gives null for an unrelated class, and gives null for
// null input in both the typed and the record forms.
TEST(BaseKindOf, TypedDynamicCast) {
  CPointer<CXmlRawData> xml(new CXmlRawData());
  CBase* object = xml.Get();
  EXPECT_EQ(DynamicCast<CRawData>(object), xml.Get());
  EXPECT_EQ(DynamicCast<CXmlRawData>(static_cast<const CBase*>(object)), xml.Get());
  EXPECT_EQ(DynamicCast<CVersionData>(object), nullptr);
  EXPECT_EQ(DynamicCast<CRawData>(static_cast<CBase*>(nullptr)), nullptr);
  EXPECT_EQ(DynamicCast(static_cast<CBase*>(nullptr), CBase::StaticClassRecord()), nullptr);
}

// --- Find, Collect, UpdateMarked ----------------------------------------------

TEST(BaseFind, FiltersOfOneObject) {
  CPointer<CXmlRawData> object = Make<CXmlRawData>(u"x");
  struct Row {
    const char* what;
    const char16_t* name;
    const char* record;  // null: no class filter
    bool includeDerived;
    bool onlyMarked;
    bool marked;
    bool found;
  };
  // Each row sets the mark, then runs Find and Collect with the same filters. Find must return the
  // object or null, and Collect must append exactly one or zero entries. A null name means no name
  // filter, while an empty name matches nothing here. Name matching is case sensitive. Without
  // includeDerived the class must be the object's own.
  const Row rows[] = {
      {"no filter", nullptr, nullptr, false, false, false, true},
      {"no filter, only marked, not marked", nullptr, nullptr, false, true, false, false},
      {"no filter, only marked, marked", nullptr, nullptr, false, true, true, true},
      {"exact name", u"x", nullptr, false, false, false, true},
      {"name differs in case", u"X", nullptr, false, false, false, false},
      {"empty name", u"", nullptr, false, false, false, false},
      {"own class exact", nullptr, "CXmlRawData", false, false, false, true},
      {"parent class exact", nullptr, "CRawData", false, false, false, false},
      {"parent class derived", nullptr, "CRawData", true, false, false, true},
      {"root class derived", nullptr, "CBase", true, false, false, true},
      {"unrelated class derived", nullptr, "CVersionData", true, false, false, false},
      {"class and name", u"x", "CRawData", true, false, false, true},
      {"class matches, name does not", u"y", "CRawData", true, false, false, false},
  };
  for (const Row& row : rows) {
    // Set on every row, because the mark left by the previous row would otherwise decide the
    // onlyMarked rows.
    object->SetMarked(row.marked);
    const ClassRecord* record = row.record != nullptr ? &Record(row.record) : nullptr;
    CBase* found = object->Find(row.name, record, row.includeDerived, row.onlyMarked);
    EXPECT_EQ(found, row.found ? object.Get() : nullptr) << row.what;
    std::vector<CBase*> collected;
    object->Collect(collected, row.name, record, row.includeDerived, row.onlyMarked);
    EXPECT_EQ(collected.size(), row.found ? 1u : 0u) << row.what;
  }
}

// A chain of custom data records is a container: it tests itself first,
// then the records after it.
struct Chain {
  // b and c share the name "b", so a name search shows which of two hits Find returns.
  CPointer<CVersionData> a = Make<CVersionData>(u"a");
  CPointer<CRawData> b = Make<CRawData>(u"b");
  CPointer<CXmlRawData> c = Make<CXmlRawData>(u"b");

  // SetNext links the records into a -> b -> c. Searches from a see all three, while searches from
  // c see only c.
  Chain() {
    EXPECT_EQ(a->SetNext(b.Get()), kOk);
    EXPECT_EQ(b->SetNext(c.Get()), kOk);
  }
};

// a tests itself before the records after it, so an unfiltered Find returns a. The name "b"
// returns b, not c, because b comes first. An exact CXmlRawData filter passes over b and reaches
// c. From c, nothing before it is searched, so CVersionData (a's class) is not found. Collect with
// includeDerived gathers both b and c; without it, only b.
TEST(BaseFind, ContainerTestsItselfFirstAndTheFirstHitWins) {
  Chain chain;
  const ClassRecord& raw = CRawData::StaticClassRecord();
  EXPECT_EQ(chain.a->Find(nullptr, nullptr, false, false), chain.a.Get());
  EXPECT_EQ(chain.a->Find(u"b", nullptr, false, false), chain.b.Get());
  EXPECT_EQ(chain.a->Find(u"b", &raw, true, false), chain.b.Get());
  EXPECT_EQ(chain.a->Find(nullptr, &CXmlRawData::StaticClassRecord(), false, false), chain.c.Get());
  EXPECT_EQ(chain.a->Find(u"missing", nullptr, false, false), nullptr);
  EXPECT_EQ(chain.c->Find(nullptr, &CVersionData::StaticClassRecord(), true, false), nullptr);

  std::vector<CBase*> collected;
  chain.a->Collect(collected, nullptr, &raw, true, false);
  EXPECT_EQ(collected, (std::vector<CBase*>{chain.b.Get(), chain.c.Get()}));
  collected.clear();
  chain.a->Collect(collected, nullptr, &raw, false, false);
  EXPECT_EQ(collected, (std::vector<CBase*>{chain.b.Get()}));
}

// Collect keeps no set of visited objects. The object held twice by the holder appears twice, once
// for each path that reaches it.
TEST(BaseCollect, KeepsAnObjectReachedTwice) {
  CPointer<CHolder> holder = Make<CHolder>(u"holder");
  CPointer<CRawData> shared = Make<CRawData>(u"shared");
  holder->children = {shared, shared};
  std::vector<CBase*> collected;
  holder->Collect(collected, nullptr, &CRawData::StaticClassRecord(), true, false);
  EXPECT_EQ(collected, (std::vector<CBase*>{shared.Get(), shared.Get()}));
}

// On a leaf, UpdateMarked sets the mark to whether the object is in the given set and returns that
// mark. ClearMarked resets it whatever it was.
TEST(BaseMarked, LeafFollowsTheSet) {
  CPointer<CRawData> object = Make<CRawData>(u"leaf");
  CPointer<CRawData> other = Make<CRawData>(u"other");
  EXPECT_TRUE(object->UpdateMarked({object.Get(), other.Get()}));
  EXPECT_TRUE(object->IsMarked());
  EXPECT_FALSE(object->UpdateMarked({other.Get()}));
  EXPECT_FALSE(object->IsMarked());
  object->SetMarked(true);
  object->ClearMarked();
  EXPECT_FALSE(object->IsMarked());
}

// Marking c marks every record on the path to it: a, b and c itself. A second call recomputes all
// marks, so marking only a clears b and c again. ClearMarked on a also clears c further down the
// chain, and an empty set returns false.
TEST(BaseMarked, ContainerIsMarkedWhenItOrASubObjectIs) {
  Chain chain;
  EXPECT_TRUE(chain.a->UpdateMarked({chain.c.Get()}));
  EXPECT_TRUE(chain.a->IsMarked());
  EXPECT_TRUE(chain.b->IsMarked());
  EXPECT_TRUE(chain.c->IsMarked());

  EXPECT_TRUE(chain.a->UpdateMarked({chain.a.Get()}));
  EXPECT_TRUE(chain.a->IsMarked());
  EXPECT_FALSE(chain.b->IsMarked());
  EXPECT_FALSE(chain.c->IsMarked());
  // Only marked objects pass the onlyMarked filter.
  EXPECT_EQ(chain.a->Find(u"b", nullptr, false, true), nullptr);
  EXPECT_EQ(chain.a->Find(nullptr, nullptr, false, true), chain.a.Get());

  EXPECT_FALSE(chain.a->UpdateMarked({}));
  chain.a->SetMarked(true);
  chain.c->SetMarked(true);
  chain.a->ClearMarked();
  EXPECT_FALSE(chain.a->IsMarked());
  EXPECT_FALSE(chain.c->IsMarked());
}

// --- construction and copies --------------------------------------------------

TEST(BaseLifetime, NewObjectHasCleanStateAndALiveId) {
  // CountLiveUniqueIDs rises by one while the object exists and falls back when it is released at
  // the end of the block. The id is also checked to be nonzero.
  const std::uint64_t live = CountLiveUniqueIDs();
  {
    CPointer<CRawData> object(new CRawData());
    EXPECT_FALSE(object->IsModified());
    EXPECT_FALSE(object->IsMarked());
    EXPECT_TRUE(object->GetName().empty());
    EXPECT_EQ(object->GetReferences(), 1u);  // the one held by `object`
    EXPECT_NE(object->GetUniqueId(), 0u);
    EXPECT_EQ(CountLiveUniqueIDs(), live + 1);
    // Renaming is what flips the modified flag; a freshly built object starts unmodified.
    object->SetName(u"named");
    EXPECT_TRUE(object->IsModified());
  }
  EXPECT_EQ(CountLiveUniqueIDs(), live);
}

// --- release without memory ----------------------------------------------------

// The stack of the threads that release without memory: far less than a
// destructor frame per object of the chains below would take.
constexpr std::size_t kReleaseStackBytes = std::size_t{1} << 20;

// Runs in a forked child on a thread whose stack is 1 << 20 = 1,048,576 bytes, so exhausting
// memory cannot harm the test process.
TEST(BaseRelease, TheFirstReleaseOfAThreadWithoutMemoryForItsQueueDeletesTheObject) {
#if defined(__SANITIZE_ADDRESS__)
  // An address-space limit would break the sanitizer's allocator rather than test the release.
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // A thread makes its queue of objects being destroyed on its first
  // release; in a process out of memory it cannot. The release (which must
  // not throw) deletes the object all the same and the process goes on.
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([] {
    return KT::Testing::RunOnThread(kReleaseStackBytes, [] {
      // Created while memory is still available, before the limit is set.
      CPointer<test::CCountedRaw> object(new test::CCountedRaw());
      const int destroyed = test::CCountedRaw::destroyed;
      // Allows only 64 << 10 = 65,536 bytes beyond what the process already holds. The return
      // codes 3 here and 4 below tell a failed limit apart from a wrong delete count in the status
      // checked after the child ends.
      if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{64} << 10)) return 3;
      // Uses up the remaining heap, so the release below cannot allocate the thread's queue.
      KT::Testing::TakeAllHeapMemory();
      object = nullptr;
      // Exactly one destructor must have run because of the release.
      return test::CCountedRaw::destroyed == destroyed + 1 ? 0 : 4;
    });
  });
  // A throw from the release ends the child with SIGABRT.
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  // A child that exited normally with status 0 both survived the release and counted one deletion.
  EXPECT_EQ(end.status, 0);
#endif
}

TEST(BaseRelease, WithoutMemoryEveryObjectOfADeepOrWideGraphIsDeletedInBoundedStack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // One case per row. Each runs in its own forked child, so the memory one row exhausts never
  // reaches the next.
  struct Row {
    const char* what;
    bool queueMade;  // the thread released an object while it had memory
    int depth;       // holders, each holding the next by its link
    int leaves;      // children of the last holder
  };
  // The chains hold 60,000 holders. A stack of 1,048,576 bytes leaves about 17 bytes per holder,
  // so releasing them one inside another's destructor would overflow it.
  const Row rows[] = {
      // One object pending at a time: none is deleted nested. A holder
      // holding the next by its link frees no memory when it goes, so the
      // queue's list cannot grow (nor the queue be made) at any point.
      {"chain, queue made", true, 60000, 0},
      {"chain, no queue", false, 60000, 0},
      // More pending at once than the queue's room without memory holds:
      // the rest are deleted where they are released.
      {"wide holder", true, 1, 1000},
  };
  for (const Row& row : rows) {
    const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&row] {
      return KT::Testing::RunOnThread(kReleaseStackBytes, [&row] {
        // A fresh thread: its queue's list has never grown.
        if (row.queueMade) {
          const CPointer<CRawData> lone(new CRawData());
        }
        // The loop links each new holder into the previous one's link. The count below expects
        // releasing head alone to delete every holder built here.
        CPointer<CHolder> head(new CHolder());
        CHolder* last = head.Get();
        for (int i = 1; i < row.depth; ++i) {
          CPointer<CHolder> next(new CHolder());
          last->link = next.Get();
          last = next.Get();
        }
        // The wide row gives its one holder 1000 children, all pending at once when it goes.
        for (int i = 0; i < row.leaves; ++i) last->children.push_back(CPointer<CBase>(new CRawData()));
        // Taken after the whole graph exists, so the difference below counts only deletions caused
        // by releasing head.
        const std::uint64_t live = CountLiveUniqueIDs();
        if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{64} << 10)) return 3;
        KT::Testing::TakeAllHeapMemory();
        // The only release. Every other object of the graph is reached through head.
        head = nullptr;
        const std::uint64_t deleted = live - CountLiveUniqueIDs();
        // For example, 60,000 deleted for a chain and 1 + 1000 = 1001 for the wide holder. A
        // shortfall returns 4.
        return deleted == static_cast<std::uint64_t>(row.depth + row.leaves) ? 0 : 4;
      });
    });
    // A stack overflow ends the child with SIGSEGV.
    EXPECT_TRUE(end.exited) << row.what << ": signal " << end.signal;
    // A stack overflow would end the child by signal instead, and the exited check above would
    // fail.
    EXPECT_EQ(end.status, 0) << row.what;
  }
#endif
}

TEST(BaseCopy, CopyKeepsTheNameOnly) {
  CPointer<CRawData> source = Make<CRawData>(u"source");
  // The second pointer raises the source's count to 2. A count of 1 on the copy then shows the
  // count is not carried over.
  CPointer<CRawData> second = source;
  source->SetMarked(true);
  // The source is modified, marked and shared, so each of these showing reset on the copy is a
  // real difference.
  ASSERT_TRUE(source->IsModified());
  ASSERT_EQ(source->GetReferences(), 2u);

  // Besides the name, the copy gets a fresh nonzero unique id, no mark and no modified flag.
  CPointer<CRawData> copy(new CRawData(*source));
  EXPECT_EQ(copy->GetName(), u"source");
  EXPECT_NE(copy->GetUniqueId(), source->GetUniqueId());
  EXPECT_NE(copy->GetUniqueId(), 0u);
  EXPECT_EQ(copy->GetReferences(), 1u);  // only `copy`: the count is not copied
  EXPECT_FALSE(copy->IsModified());
  EXPECT_FALSE(copy->IsMarked());
}

TEST(BaseCopy, AssignmentCopiesTheNameAndKeepsTheRest) {
  CPointer<CRawData> source = Make<CRawData>(u"source");
  source->SetMarked(true);
  CPointer<CRawData> target(new CRawData());
  const u64 id = target->GetUniqueId();
  // Assignment through the CBase part copies only the name. The target keeps its own id, its
  // reference count and its clear flags.
  static_cast<CBase&>(*target) = *source;
  EXPECT_EQ(target->GetName(), u"source");
  EXPECT_EQ(target->GetUniqueId(), id);
  EXPECT_EQ(target->GetReferences(), 1u);
  EXPECT_FALSE(target->IsMarked());
  EXPECT_FALSE(target->IsModified());
}

// CreateInstance builds a new object with the same class record and the source's name, held only
// by out.
TEST(BaseCopy, CreateInstanceMakesACopyOfTheSameClass) {
  CPointer<CXmlRawData> source = Make<CXmlRawData>(u"xml");
  CPointer<CBase> out;
  ASSERT_EQ(source->CreateInstance(out), kOk);
  ASSERT_TRUE(out);
  EXPECT_NE(out.Get(), source.Get());
  EXPECT_EQ(&out->GetClassRecord(), &CXmlRawData::StaticClassRecord());
  EXPECT_EQ(out->GetName(), u"xml");
  EXPECT_EQ(out->GetReferences(), 1u);

  // A class without a copy of its own (the plain custom data record) refuses
  // and leaves the output alone.
  CPointer<CCustomData> plain(new CCustomData());
  // kept already holds an object, so the check after the refusal shows the output was not
  // overwritten.
  CPointer<CBase> kept = out;
  EXPECT_EQ(plain->CreateInstance(kept), kErrInvalidArg);
  EXPECT_EQ(kept, out.Get());
}

// --- cloning ------------------------------------------------------------------

TEST(BaseClone, SecondVisitAnswersDoneWithTheFirstClone) {
  // The first Clone inserts source -> clone into the map, which holds a reference of its own. That
  // is why the count is 2. A second Clone answers kDone with that same clone and adds second's
  // reference, giving 3. A third call into a pointer already holding the clone leaves the count
  // and the map unchanged.
  CPointer<CRawData> source = Make<CRawData>(u"raw");
  CloneMap cloneMap;
  CPointer<CBase> first;
  ASSERT_EQ(source->Clone(first, cloneMap, 0), kOk);
  ASSERT_TRUE(first);
  EXPECT_NE(first.Get(), source.Get());
  EXPECT_EQ(first->GetName(), u"raw");
  ASSERT_EQ(cloneMap.size(), 1u);
  EXPECT_EQ(cloneMap.at(source.Get()), first.Get());
  EXPECT_EQ(first->GetReferences(), 2u);  // `first` and the map

  CPointer<CBase> second;
  EXPECT_EQ(source->Clone(second, cloneMap, 0), kDone);
  EXPECT_EQ(second, first.Get());
  EXPECT_EQ(first->GetReferences(), 3u);
  // Asking again into a pointer that already holds the clone changes nothing.
  EXPECT_EQ(source->Clone(second, cloneMap, 0), kDone);
  EXPECT_EQ(first->GetReferences(), 3u);
  EXPECT_EQ(cloneMap.size(), 1u);
}

// CloneObject follows the same kOk/kDone answers. It refuses a class without a copy and a null
// source with kErrInvalidArg, leaves the output alone, and adds nothing to the map for a refused
// source.
TEST(BaseClone, CloneObjectHandsOutTheCloneOnSuccessOnly) {
  CPointer<CRawData> source = Make<CRawData>(u"raw");
  CloneMap cloneMap;
  CPointer<CBase> out;
  ASSERT_EQ(CloneObject(out, cloneMap, source.Get(), 0), kOk);
  CBase* clone = out.Get();
  ASSERT_NE(clone, nullptr);

  CPointer<CBase> again;
  EXPECT_EQ(CloneObject(again, cloneMap, source.Get(), 0), kDone);
  EXPECT_EQ(again, clone);

  CPointer<CCustomData> plain(new CCustomData());
  CPointer<CBase> kept = out;
  EXPECT_EQ(CloneObject(kept, cloneMap, plain.Get(), 0), kErrInvalidArg);
  EXPECT_EQ(kept, clone);
  EXPECT_EQ(cloneMap.count(plain.Get()), 0u);
  EXPECT_EQ(CloneObject(kept, cloneMap, nullptr, 0), kErrInvalidArg);
  EXPECT_EQ(kept, clone);
}

// holder
//   children: leaf, shared, inner
//   inner.children: shared;  inner.link -> leaf (not owned)
struct Graph {
  // shared is reachable both from holder and from inner. inner's link points at leaf without being
  // one of its children.
  CPointer<CHolder> holder = Make<CHolder>(u"holder");
  CPointer<CRawData> leaf = Make<CRawData>(u"leaf");
  CPointer<CRawData> shared = Make<CRawData>(u"shared");
  CPointer<CHolder> inner = Make<CHolder>(u"inner");

  Graph() {
    inner->children = {shared};
    inner->link = leaf.Get();
    holder->children = {leaf, shared, inner};
  }
};

// Four map entries: holder, leaf, shared and inner, each cloned once even though shared is reached
// twice.
TEST(BaseClone, SharedSubObjectsStayShared) {
  Graph graph;
  CloneMap cloneMap;
  CPointer<CBase> out;
  ASSERT_EQ(CloneObject(out, cloneMap, graph.holder.Get(), 0), kOk);
  EXPECT_EQ(cloneMap.size(), 4u);

  CHolder* holder = static_cast<CHolder*>(out.Get());
  ASSERT_EQ(holder->children.size(), 3u);
  CHolder* inner = static_cast<CHolder*>(holder->children[2].Get());
  ASSERT_EQ(inner->children.size(), 1u);
  EXPECT_EQ(inner->GetName(), u"inner");
  EXPECT_EQ(holder->children[1], inner->children[0].Get());  // one clone of the shared object
  EXPECT_NE(holder->children[1], graph.shared.Get());
  EXPECT_EQ(holder->children[1]->GetName(), u"shared");
  EXPECT_EQ(holder->children[0], cloneMap.at(graph.leaf.Get()).Get());

  // The plain reference still points into the source graph until remapped.
  EXPECT_EQ(inner->link, graph.leaf.Get());
  // Remapping looks each reference up in the map. It replaces the cloned inner's link with leaf's
  // clone, which is also the clone holder keeps as its first child.
  EXPECT_EQ(holder->RemapAllReferences(cloneMap), kOk);
  EXPECT_EQ(inner->link, holder->children[0].Get());
  // The source graph is untouched.
  EXPECT_EQ(graph.inner->link, graph.leaf.Get());
}

// The clones are held only by out and by the map. Once both go at the end of the block, the
// live-id count must return to its value before cloning.
TEST(BaseClone, ReleasingTheCloneMapAndClonesFreesEveryClone) {
  Graph graph;
  const std::uint64_t live = CountLiveUniqueIDs();
  {
    CloneMap cloneMap;
    CPointer<CBase> out;
    ASSERT_EQ(CloneObject(out, cloneMap, graph.holder.Get(), 0), kOk);
    EXPECT_EQ(CountLiveUniqueIDs(), live + 4);
  }
  EXPECT_EQ(CountLiveUniqueIDs(), live);
}

// Each object once, in the order Collect finds it: an order of addresses
// would differ from build to build (which failure is answered, what was
// remapped before it). The clone's children are put in an order that is not
// the order of their addresses.
TEST(BaseRemap, VisitsEveryObjectOnceInCollectionOrder) {
  Graph graph;
  // A second path to `inner`: Collect reports it twice.
  CPointer<CHolder> top = Make<CHolder>(u"top");
  // inner is now reachable both directly from top and through holder.
  top->children = {graph.holder, graph.inner};
  CloneMap cloneMap;
  CPointer<CBase> out;
  ASSERT_EQ(CloneObject(out, cloneMap, top.Get(), 0), kOk);
  auto* copy = static_cast<CHolder*>(out.Get());
  ASSERT_EQ(copy->children.size(), 2u);
  const CBase* first = copy->children[0].Get();
  const CBase* second = copy->children[1].Get();
  // Should the two children already lie in ascending address order after their parent, they are
  // swapped. Visiting by address then cannot give the expected log by chance.
  std::less<const CBase*> below;
  if (below(copy, first) && below(first, second)) {
    std::swap(copy->children[0], copy->children[1]);
    std::swap(first, second);
  }

  std::vector<const CBase*> log;
  // remapLog is a static pointer read by every holder's remap. It is reset right after the call so
  // no later test logs into a dead vector.
  CHolder::remapLog = &log;
  const Result r = out->RemapAllReferences(cloneMap);
  CHolder::remapLog = nullptr;
  ASSERT_EQ(r, kOk);
  // The three holders of the clone (top, then its children in order; the
  // inner holder under `holder` is met first through whichever comes
  // first), each once.
  EXPECT_EQ(log, (std::vector<const CBase*>{copy, first, second}));
}

TEST(BaseRemap, ReferenceOutsideTheCloneMapFails) {
  Graph graph;
  CPointer<CRawData> outside = Make<CRawData>(u"outside");
  // The link now points at an object outside the cloned graph, so the map has no entry for it and
  // remapping must fail.
  graph.inner->link = outside.Get();
  CloneMap cloneMap;
  CPointer<CBase> out;
  ASSERT_EQ(CloneObject(out, cloneMap, graph.holder.Get(), 0), kOk);
  EXPECT_EQ(out->RemapAllReferences(cloneMap), kErrCloneMissing);
}

// RemapReference returns kOk and leaves a null member null. It replaces a member found in the map.
// It returns kErrCloneMissing for one that is absent and kErrNotFound when the recorded clone is
// not of the member's class. Both failures leave the member unchanged.
TEST(BaseRemap, RemapReferenceHelper) {
  CPointer<CRawData> source = Make<CRawData>(u"source");
  CPointer<CVersionData> other = Make<CVersionData>(u"other");
  CPointer<CRawData> clone = Make<CRawData>(u"clone");
  CloneMap cloneMap;
  cloneMap[source.Get()] = clone.Get();
  // other is a CVersionData mapped to a CRawData clone. This is the mismatch the last case checks.
  cloneMap[other.Get()] = clone.Get();

  CPointer<CRawData> empty;
  EXPECT_EQ(RemapReference(empty, cloneMap), kOk);
  EXPECT_FALSE(empty);

  CPointer<CRawData> member = source;
  EXPECT_EQ(RemapReference(member, cloneMap), kOk);
  EXPECT_EQ(member, clone.Get());

  CPointer<CRawData> missing = Make<CRawData>(u"missing");
  CRawData* kept = missing.Get();
  EXPECT_EQ(RemapReference(missing, cloneMap), kErrCloneMissing);
  EXPECT_EQ(missing, kept);

  // The recorded clone is not of the member's class.
  CPointer<CVersionData> typed = other;
  EXPECT_EQ(RemapReference(typed, cloneMap), kErrNotFound);
  EXPECT_EQ(typed, other.Get());
}

// The member is typed CRawData, yet it receives a clone of a CXmlRawData source, which derives
// from it. The previous member is replaced, and a null source clears the member with kOk.
TEST(BaseClone, CloneMemberIsTyped) {
  CPointer<CXmlRawData> source = Make<CXmlRawData>(u"xml");
  CloneMap cloneMap;
  CPointer<CRawData> member = Make<CRawData>(u"old");
  ASSERT_EQ(CloneMember<CRawData>(member, cloneMap, source.Get(), 0), kOk);
  ASSERT_TRUE(member);
  EXPECT_NE(member, source.Get());
  EXPECT_EQ(member->GetName(), u"xml");
  EXPECT_EQ(&member->GetClassRecord(), &CXmlRawData::StaticClassRecord());
  EXPECT_EQ(CloneMember<CRawData>(member, cloneMap, nullptr, 0), kOk);
  EXPECT_FALSE(member);
}

// The CBase part of CopyTo copies only the name and displaces nothing. A null target is refused.
TEST(BaseCopyTo, CopiesTheNameAndRefusesNull) {
  CPointer<CRawData> source = Make<CRawData>(u"source");
  CPointer<CRawData> target = Make<CRawData>(u"target");
  DisplacedList displaced;
  EXPECT_EQ(source->CBase::CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetName(), u"source");
  EXPECT_TRUE(displaced.empty());
  EXPECT_EQ(source->CBase::CopyTo(nullptr, displaced, 0), kErrInvalidArg);
}

// The target takes the source's object. An object the target held before goes into the displaced
// list, which keeps it alive: its count of 1 is the list's reference alone. An empty target
// displaces nothing.
TEST(BaseCopyTo, AssignPointerMemberSharesAndDisplaces) {
  CPointer<CRawData> shared = Make<CRawData>(u"shared");
  CPointer<CRawData> source = shared;
  DisplacedList displaced;

  CPointer<CRawData> empty;
  EXPECT_EQ(AssignPointerMember(displaced, source, empty), kOk);
  EXPECT_TRUE(displaced.empty());
  EXPECT_EQ(empty, shared.Get());

  CPointer<CRawData> target(new CRawData());
  CRawData* former = target.Get();
  EXPECT_EQ(AssignPointerMember(displaced, source, target), kOk);
  EXPECT_EQ(target, shared.Get());
  ASSERT_EQ(displaced.size(), 1u);
  EXPECT_EQ(displaced[0], former);
  EXPECT_EQ(former->GetReferences(), 1u);  // kept alive by the list only
}

// The target is resized to the source's three entries and nulls are copied as nulls. Only the
// non-null old entry, old1, is displaced; the old null entry adds nothing to the list.
TEST(BaseCopyTo, AssignPointerVectorMemberSharesAndDisplacesEveryElement) {
  CPointer<CRawData> a = Make<CRawData>(u"a");
  CPointer<CRawData> b = Make<CRawData>(u"b");
  const std::vector<CPointer<CRawData>> source = {a, nullptr, b};
  CPointer<CRawData> old1 = Make<CRawData>(u"old1");
  std::vector<CPointer<CBase>> target = {old1.Get(), nullptr};
  DisplacedList displaced;
  EXPECT_EQ(AssignPointerVectorMember(displaced, source, target), kOk);
  ASSERT_EQ(target.size(), 3u);
  EXPECT_EQ(target[0], a.Get());
  EXPECT_EQ(target[1], nullptr);
  EXPECT_EQ(target[2], b.Get());
  EXPECT_EQ(a->GetReferences(), 3u);  // a, the source list and the target list
  ASSERT_EQ(displaced.size(), 1u);
  EXPECT_EQ(displaced[0], old1.Get());
}

// --- visitors -------------------------------------------------------------------

// Records every call as "kind name=value" lines.
class RecordingVisitor : public CMemberVisitor {
 public:
  // One line per visitor call, in call order, so the tests can compare the whole sequence.
  std::vector<std::string> lines;

  void BeginGroup(const char16_t* name) override { lines.push_back("group " + Narrow(name)); }
  void OpenGroup() override { lines.push_back("open"); }
  void EndGroup() override { lines.push_back("end"); }
  void Bool(const char16_t* name, const bool* value) override {
    lines.push_back("bool " + Narrow(name) + "=" + (*value ? "1" : "0"));
  }
  void WideString(const char16_t* name, const WString* value) override {
    lines.push_back("wstring " + Narrow(name) + "=" + Narrow(value->c_str()));
  }
  void UInt(const char16_t* name, const u32* value) override {
    lines.push_back("u32 " + Narrow(name) + "=" + std::to_string(*value));
  }
  void U64(const char16_t* name, u64 value) override {
    lines.push_back("u64 " + Narrow(name) + "=" + std::to_string(value));
  }
  void ObjectRef(const char16_t* name, const CBase*) override { lines.push_back("ref " + Narrow(name)); }

 private:
  // Casts each UTF-16 unit to char. The ASCII names used here read back unchanged.
  static std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
    return out;
  }
};

// DescribeMembers opens a group for each class, the most derived first, and the CBase group last.
// Inside it come the five fields in fixed order. References reads 1 because only `object` holds
// it, and the 64-bit field carries the unique id.
TEST(BaseMembers, RootGroupComesLastWithItsFiveFields) {
  CPointer<CRawData> object = Make<CRawData>(u"ab");
  object->SetMarked(true);
  RecordingVisitor visitor;
  object->DescribeMembers(visitor);
  const std::vector<std::string> root = {
      "group CBase Member", "open", "bool Modified=1", "bool Marked=1", "wstring Name=ab",
      "u32 References=1",   "u64 VuskID=" + std::to_string(object->GetUniqueId()), "end"};
  ASSERT_GE(visitor.lines.size(), root.size());
  // Compares only the tail of the lines, so the CRawData group's own fields before it do not
  // matter.
  EXPECT_EQ(std::vector<std::string>(visitor.lines.end() - root.size(), visitor.lines.end()), root);
  // The most derived group comes first.
  EXPECT_EQ(visitor.lines.front(), "group CRawData Member");
}

// EnumReferences reports each next reference with the owned flag 1: b from a, and from c, the last
// record, a null reference, which is reported too.
TEST(BaseMembers, ReferenceVisitorSeesEveryOwnedReferenceIncludingNull) {
  Chain chain;
  struct Seen : CReferenceVisitor {
    std::vector<std::pair<CBase*, u32>> calls;
    void Visit(CBase* object, u32 owned) override { calls.emplace_back(object, owned); }
  };
  Seen head;
  chain.a->EnumReferences(head);
  EXPECT_EQ(head.calls, (std::vector<std::pair<CBase*, u32>>{{chain.b.Get(), 1u}}));
  Seen tail;
  chain.c->EnumReferences(tail);
  EXPECT_EQ(tail.calls, (std::vector<std::pair<CBase*, u32>>{{nullptr, 1u}}));
}

// --- the CBase part of a record -------------------------------------------------

TEST(BaseRecord, SizesAndFixedAnswersOfTheRootClass) {
  CPointer<CRawData> object = Make<CRawData>(u"ab");
  // For CRawData named "ab": 8 name bytes + 2 units × 2 bytes + 28 = 40.
  const CBase& base = *object;
  // strlen("CRawData") + 2 * 2 + 28
  EXPECT_EQ(base.CBase::GetSaveSize(), 40u);
  EXPECT_EQ(base.CBase::GetMemorySize(), 60u);
  EXPECT_EQ(base.CBase::GetVersion(), 201u);
  EXPECT_EQ(&base.CBase::GetClassRecord(), &CBase::StaticClassRecord());
  EXPECT_FALSE(base.CBase::HasSubObjects());
  EXPECT_EQ(object->CBase::ResolveReferences(nullptr), kOk);
  EXPECT_EQ(object->CBase::PrepareRuntime(nullptr), kOk);
  EXPECT_EQ(object->CBase::RemapReferences(CloneMap()), kOk);
  // Both reserved entries reject null arguments with kErrInvalidArg.
  EXPECT_EQ(object->Reserved17(nullptr, nullptr), kErrInvalidArg);
  EXPECT_EQ(object->Reserved18(nullptr, nullptr), kErrInvalidArg);
}

TEST(BaseRecord, SaveWritesTheRecordHeadAndTheRootPart) {
  CPointer<CRawData> object = Make<CRawData>(u"ab");
  CMemoryIo device;
  CStream stream;
  // Writes land in an in-memory device, so the bytes can be compared afterwards.
  ASSERT_EQ(stream.SetDevice(&device), kOk);
  ASSERT_EQ(object->CBase::Save(stream, 0), kOk);

  test::ByteWriter expected;
  // The expected bytes in record order: the class name, a 32-bit length equal to the save size
  // less 16, a fixed pair of values, the 64-bit unique id, then the name. The total must also
  // equal the CBase save size.
  expected.Str("CRawData").U32(object->GetSaveSize() - 8 - 8).Pair(2, 1).U64(object->GetUniqueId()).WStr(u"ab");
  EXPECT_EQ(device.GetData(), expected.Data());
  EXPECT_EQ(device.GetData().size(), object->CBase::GetSaveSize());
}

TEST(BaseRecord, RegisterForSaveAnswersDoneTheSecondTime) {
  CPointer<CRawData> object = Make<CRawData>(u"ab");
  CStream stream;
  // The stream remembers each object registered with it. The first registration answers kOk and a
  // repeat answers kDone.
  EXPECT_EQ(object->CBase::RegisterForSave(stream, 0), kOk);
  EXPECT_EQ(object->CBase::RegisterForSave(stream, 0), kDone);
}

}  // namespace
}  // namespace KT
