// Custom data records: chains, copies, clones and the raw-data setter.
#include "objectmodel/custom_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "objectmodel/chain_walk.h"
#include "objectmodel/dorun.h"
#include "objectmodel/large_block.h"
#include "objectmodel/nested_walk.h"

#include "objectmodel/raw_data.h"
#include "objectmodel/version_data.h"
#include "stream_test_support.h"

namespace KT {
namespace {

TEST(CustomData, SetDataRefusesEmptyInputAndKeepsTheOldBytes) {
  CPointer<CRawData> raw(new CRawData());
  const u8 bytes[] = {1, 2, 3};
  ASSERT_EQ(raw->SetData(3, bytes), kOk);
  EXPECT_EQ(raw->SetData(0, bytes), kErrInvalidArg);
  EXPECT_EQ(raw->SetData(2, nullptr), kErrInvalidArg);
  EXPECT_EQ(raw->GetByteSize(), 3u);
  EXPECT_EQ(raw->GetBytes()[2], 3);
  EXPECT_EQ(raw->GetSaveSize(), 8u + 60 + 3);
}

TEST(CustomData, BehaviourScriptTemplateIsTheExactTextAndTravelsAsXmlData) {
  EXPECT_EQ(kBehaviourScriptTemplate,
            "<?xml version='1.0' encoding='UTF-8'?><!-- Ostrel3 FenwaScript --><zObject Name='Object'><Commands>"
            "<Perform></Perform></Commands><Clips></Clips></zObject>");
  RegisterCustomDataClasses();
  CPointer<CXmlRawData> script(new CXmlRawData());
  ASSERT_EQ(script->SetData(static_cast<u32>(kBehaviourScriptTemplate.size()), kBehaviourScriptTemplate.data()), kOk);
  const test::Bytes bytes = test::SaveRoots({script.Get()});
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  const auto* loaded = DynamicCast<CXmlRawData>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(loaded->GetBytes()), loaded->GetByteSize()),
            kBehaviourScriptTemplate);
}

TEST(CustomData, ChainOfRawAndVersionDataClonesInOrder) {
  CPointer<CRawData> raw(new CRawData());
  CPointer<CVersionData> version(new CVersionData());
  raw->SetName(u"raw");
  version->SetApp(u"app", 3);
  ASSERT_EQ(raw->SetNext(version.Get()), kOk);
  CloneMap map;
  CPointer<CBase> clone;
  ASSERT_EQ(CloneObject(clone, map, raw.Get(), 0), kOk);
  CRawData* rawClone = DynamicCast<CRawData>(clone.Get());
  ASSERT_NE(rawClone, nullptr);
  ASSERT_NE(rawClone, raw.Get());
  CVersionData* versionClone = DynamicCast<CVersionData>(rawClone->GetNext());
  ASSERT_NE(versionClone, nullptr);
  EXPECT_NE(versionClone, version.Get());
  EXPECT_EQ(versionClone->GetAppName(), u"app");
  EXPECT_EQ(test::Members(versionClone), test::Members(version.Get()));
}

TEST(CustomData, SetNextRefusesALoop) {
  CPointer<CRawData> a(new CRawData());
  CPointer<CRawData> b(new CRawData());
  ASSERT_EQ(a->SetNext(b.Get()), kOk);
  EXPECT_EQ(b->SetNext(a.Get()), kErrInvalidArg);
  EXPECT_EQ(a->SetNext(a.Get()), kErrInvalidArg);
  EXPECT_EQ(b->GetNext(), nullptr);
}

// The records of `chain` from its first on, a dozen at most: a loop closed
// on a guess must not hang a test.
std::vector<CCustomData*> RecordsOf(CCustomData* first) {
  std::vector<CCustomData*> records;
  for (CCustomData* p = first; p != nullptr && records.size() < 12; p = p->GetNext()) records.push_back(p);
  return records;
}

// A loop check (or the walk to a chain's end) draws on the work budget in
// force, and one that the budget cuts short links nothing: under any
// budget, however small, a successor, a copy or an appended record that
// would close a loop is refused (for the loop, or for the budget where the
// look could not finish) and the chain stays as it was.
TEST(CustomData, ALookCutShortByTheBudgetLinksNothing) {
  struct Edit {
    const char* name;
    std::function<Result(std::vector<CPointer<CCustomData>>&, CDorun&)> run;
  };
  const Edit edits[] = {
      {"c's successor a", [](auto& r, CDorun&) { return r[2]->SetNext(r[0].Get()); }},
      {"b copied onto y (y's successor c)",
       [](auto& r, CDorun&) {
         DisplacedList displaced;
         return r[1]->CopyTo(r[4].Get(), displaced, 0);
       }},
      {"a appended behind c's chain", [](auto& r, CDorun& holder) { return holder.AddCustomData(r[0].Get()); }},
  };
  for (const Edit& edit : edits) {
    // Every budget from none up, and one that suffices.
    for (const u64 units : {0, 1, 2, 3, 4, 5, 6, 7, 8, 64}) {
      SCOPED_TRACE(::testing::Message() << edit.name << " under " << units);
      // a -> b -> c -> x -> y -> z; the holder's chain starts at c.
      std::vector<CPointer<CCustomData>> records;
      for (int i = 0; i < 6; ++i) records.emplace_back(new CCustomData());
      for (int i = 5; i-- > 0;) ASSERT_EQ(records[i]->SetNext(records[i + 1].Get()), kOk);
      CPointer<CDorun> holder(new CDorun());
      ASSERT_EQ(holder->AddCustomData(records[2].Get()), kOk);
      const std::vector<CCustomData*> before = RecordsOf(records[0].Get());
      CWorkBudget budget(units);
      Result r = kOk;
      {
        const CWorkBudget::Scope inForce(&budget);
        r = edit.run(records, *holder);
      }
      EXPECT_TRUE(r == kErrInvalidArg || r == kErrWorkBudget) << r;
      EXPECT_EQ(r == kErrWorkBudget, budget.Spent()) << r;
      EXPECT_GT(budget.Used(), 0u);
      if (units == 0) {
        EXPECT_EQ(r, kErrWorkBudget);
      } else if (units == 64) {
        EXPECT_EQ(r, kErrInvalidArg);
      }
      EXPECT_EQ(RecordsOf(records[0].Get()), before);
      for (auto& record : records) EXPECT_EQ(record->SetNext(nullptr), kOk);  // no loop left to leak
    }
  }
}

// A copy onto a record of a chain is all or nothing under every budget: a
// look the budget cuts short leaves the target's name and successor as they
// were, and a copy that is made takes both.
TEST(CustomData, ACopyTheBudgetCutsShortChangesNothing) {
  for (const u64 units : {0, 1, 2, 3, 4, 5, 6, 7, 8, 64}) {
    SCOPED_TRACE(::testing::Message() << "under " << units);
    // w -> t -> y (t in a chain, so the check looks); src -> x.
    CPointer<CCustomData> src(new CCustomData()), x(new CCustomData()), t(new CCustomData()), y(new CCustomData()),
        w(new CCustomData());
    ASSERT_EQ(w->SetNext(t.Get()), kOk);
    ASSERT_EQ(t->SetNext(y.Get()), kOk);
    ASSERT_EQ(src->SetNext(x.Get()), kOk);
    src->SetName(u"src");
    t->SetName(u"t");
    CWorkBudget budget(units);
    Result r = kOk;
    {
      const CWorkBudget::Scope inForce(&budget);
      DisplacedList displaced;
      r = src->CopyTo(t.Get(), displaced, 0);
    }
    ASSERT_TRUE(r == kOk || r == kErrWorkBudget) << r;
    if (r == kOk) {
      EXPECT_EQ(t->GetName(), u"src");
      EXPECT_EQ(t->GetNext(), x.Get());
    } else {
      EXPECT_EQ(t->GetName(), u"t");
      EXPECT_EQ(t->GetNext(), y.Get());
    }
    if (units == 64) {
      EXPECT_EQ(r, kOk);
    }
  }
}

// Records that run into one tail: a successor (or a copy) whose chain
// joins the record's own further on looks at the records before the join,
// not at the tail shared behind it (each record looked at counted by the
// one chain walk), so N holders of one tail look at no more records than
// the twin whose holders each have a short tail of their own.
TEST(CustomData, ACheckStopsWhereChainsJoinASharedTail) {
  constexpr int kHolders = 40;
  constexpr int kTail = 400;
  constexpr int kPath = 5;
  for (const bool copy : {false, true}) {
    unsigned long long looked[2] = {};
    for (const bool shared : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (copy ? "copy" : "successor") << (shared ? " shared" : " twin"));
      // Holder i: h -> m -> its tail (one tail for all, or one each of
      // kTail / kHolders records); a path of kPath fresh records into the
      // tail's first.
      std::vector<std::vector<CPointer<CCustomData>>> tails(shared ? 1 : kHolders);
      for (auto& tail : tails) {
        for (int j = 0; j < (shared ? kTail : kTail / kHolders); ++j) tail.emplace_back(new CCustomData());
        for (std::size_t j = tail.size() - 1; j-- > 0;) ASSERT_EQ(tail[j]->SetNext(tail[j + 1].Get()), kOk);
      }
      std::vector<CPointer<CCustomData>> holders;
      std::vector<CPointer<CCustomData>> middles;
      std::vector<std::vector<CPointer<CCustomData>>> paths(kHolders);
      for (int i = 0; i < kHolders; ++i) {
        CCustomData* const tail = tails[shared ? 0 : i][0].Get();
        holders.emplace_back(new CCustomData());
        middles.emplace_back(new CCustomData());
        ASSERT_EQ(middles[i]->SetNext(tail), kOk);
        ASSERT_EQ(holders[i]->SetNext(middles[i].Get()), kOk);
        for (int j = 0; j < kPath; ++j) paths[i].emplace_back(new CCustomData());
        for (int j = kPath; j-- > 0;) ASSERT_EQ(paths[i][j]->SetNext(j + 1 < kPath ? paths[i][j + 1].Get() : tail), kOk);
      }
      const unsigned long long start = CChainWalk::Visits(WalkVisitKind::kChainEdit);
      for (int i = 0; i < kHolders; ++i) {
        if (copy) {
          DisplacedList displaced;
          ASSERT_EQ(paths[i][0]->CopyTo(middles[i].Get(), displaced, 0), kOk);
          EXPECT_EQ(middles[i]->GetNext(), paths[i][1].Get());
        } else {
          ASSERT_EQ(middles[i]->SetNext(paths[i][0].Get()), kOk);
          EXPECT_EQ(middles[i]->GetNext(), paths[i][0].Get());
        }
      }
      looked[shared] = CChainWalk::Visits(WalkVisitKind::kChainEdit) - start;
      // A path back to its holder is a loop, refused as before.
      EXPECT_EQ(paths[0][kPath - 1]->SetNext(holders[0].Get()), kErrInvalidArg);
    }
    EXPECT_GT(looked[true], 0u);
    EXPECT_LE(looked[true], looked[false]) << looked[true] << " against " << looked[false];
    EXPECT_LE(looked[true], 4u * (kPath + 2) * kHolders);
  }
}

TEST(CustomData, CopyToSharesTheChainAndDisplacesTheOldNext) {
  CPointer<CVersionData> source(new CVersionData());
  CPointer<CVersionData> target(new CVersionData());
  CPointer<CRawData> sourceNext(new CRawData());
  CPointer<CRawData> targetNext(new CRawData());
  source->SetApp(u"src", 1);
  source->SetNext(sourceNext.Get());
  target->SetNext(targetNext.Get());
  DisplacedList displaced;
  ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetNext(), sourceNext.Get());
  EXPECT_EQ(target->GetAppName(), u"src");
  ASSERT_EQ(displaced.size(), 1u);
  EXPECT_EQ(displaced[0].Get(), targetNext.Get());
  CPointer<CRawData> other(new CRawData());
  EXPECT_EQ(source->CopyTo(other.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(source->CopyTo(nullptr, displaced, 0), kErrInvalidArg);
}

TEST(CustomData, FindAndCollectWalkTheChain) {
  CPointer<CCustomData> head(new CCustomData());
  CPointer<CRawData> raw(new CRawData());
  CPointer<CXmlRawData> xml(new CXmlRawData());
  raw->SetName(u"r");
  xml->SetName(u"x");
  head->SetNext(raw.Get());
  raw->SetNext(xml.Get());
  EXPECT_EQ(head->Find(u"x", nullptr, false, false), xml.Get());
  EXPECT_EQ(head->Find(nullptr, &CRawData::StaticClassRecord(), false, false), raw.Get());
  EXPECT_EQ(head->Find(nullptr, &CRawData::StaticClassRecord(), true, false), raw.Get());
  std::vector<CBase*> found;
  head->Collect(found, nullptr, &CRawData::StaticClassRecord(), true, false);
  EXPECT_EQ(found, (std::vector<CBase*>{raw.Get(), xml.Get()}));
  EXPECT_TRUE(head->UpdateMarked({xml.Get()}));
  EXPECT_TRUE(head->IsMarked());
  EXPECT_TRUE(raw->IsMarked());
  head->ClearMarked();
  EXPECT_FALSE(xml->IsMarked());
}

TEST(CustomData, LongChainIsDestroyedWithoutRecursion) {
  CPointer<CCustomData> head(new CCustomData());
  CCustomData* last = head.Get();
  for (int i = 0; i < 200000; ++i) {
    CPointer<CCustomData> next(new CCustomData());
    ASSERT_EQ(last->SetNext(next.Get()), kOk);
    last = next.Get();
  }
  head.Release();
  SUCCEED();
}

TEST(CustomData, SkippedRecordsOfTheListsAreNotWrittenAgain) {
  RegisterCustomDataClasses();
  // An object list holding one record of an unknown class and one raw
  // record: the unknown one is skipped on loading, and saving writes only
  // the raw record with a count of 1.
  CPointer<CRawData> raw(new CRawData());
  raw->SetName(u"kept");
  test::SceneParts parts;
  parts.objects = {raw.Get()};
  test::Bytes bytes = test::SaveScene(parts);
  // A second copy of the record, renamed to an unknown class, goes first.
  // Layout: header 15, sizes 0, s2 at 19, count at 23, record from 27.
  ASSERT_EQ(bytes[23], 1);
  const u32 recordSize = raw->GetSaveSize();
  test::Bytes unknown(bytes.begin() + 27, bytes.begin() + 27 + recordSize);
  unknown[4] = 'X';  // "XRawData": unknown
  test::Bytes crafted(bytes.begin(), bytes.begin() + 23);
  const u32 count = 2;
  crafted.insert(crafted.end(), reinterpret_cast<const u8*>(&count), reinterpret_cast<const u8*>(&count) + 4);
  crafted.insert(crafted.end(), unknown.begin(), unknown.end());
  crafted.insert(crafted.end(), bytes.begin() + 27, bytes.end());
  const u32 sectionSize = 4 + 2 * recordSize;
  std::memcpy(&crafted[19], &sectionSize, 4);

  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(crafted, stream, device, 0x1E, 0x1F), kOk);
  ASSERT_EQ(stream.GetObjectCount(), 2u);
  EXPECT_EQ(stream.GetObject(0), nullptr);
  ASSERT_NE(stream.GetObject(1), nullptr);
  CMemoryIo out;
  stream.SetDevice(&out);
  ASSERT_EQ(stream.Save(CStream::kAllSections), kOk);
  const test::Bytes& saved = out.GetData();
  u32 savedCount = 0;
  std::memcpy(&savedCount, &saved[23], 4);
  EXPECT_EQ(savedCount, 1u);
  EXPECT_EQ(saved.size(), bytes.size());
}

// The blocks one load of `bytes` takes from the large-block allocator; the
// loaded root must be a raw-data record of `byteSize` bytes, each its
// index's low byte.
unsigned long long BlocksOfLoad(const test::Bytes& bytes, u32 byteSize) {
  CStream stream;
  CMemoryIo device;
  const unsigned long long before = ThreadBlockAllocationCount();
  EXPECT_EQ(test::LoadScene(bytes, stream, device), kOk);
  const unsigned long long blocks = ThreadBlockAllocationCount() - before;
  const auto* loaded = DynamicCast<CRawData>(stream.GetRootObject(0));
  EXPECT_NE(loaded, nullptr);
  if (loaded == nullptr) return blocks;
  EXPECT_EQ(loaded->GetByteSize(), byteSize);
  for (u32 i = 0; i < loaded->GetByteSize(); ++i) {
    if (loaded->GetBytes()[i] != static_cast<u8>(i)) {
      ADD_FAILURE() << "byte " << i << " differs";
      break;
    }
  }
  return blocks;
}

TEST(CustomData, RawBytesLoadIntoOneBlockOfTheLargeBlockAllocator) {
  RegisterCustomDataClasses();
  CPointer<CRawData> empty(new CRawData());
  const unsigned long long withoutBytes = BlocksOfLoad(test::SaveRoots({empty.Get()}), 0);
  // A small record and one large enough for huge pages: each is read into
  // a block of its own, beside what the same load of a record without
  // bytes takes.
  for (const u32 size : {5u, 3u << 20}) {
    std::vector<u8> pattern(size);
    for (u32 i = 0; i < size; ++i) pattern[i] = static_cast<u8>(i);
    CPointer<CRawData> raw(new CRawData());
    ASSERT_EQ(raw->SetData(size, pattern.data()), kOk);
    EXPECT_EQ(BlocksOfLoad(test::SaveRoots({raw.Get()}), size), withoutBytes + 1) << size;
  }
}

TEST(CustomData, RawByteCountBeyondTheFileIsRefusedBeforeAnyBlock) {
  RegisterCustomDataClasses();
  CPointer<CRawData> empty(new CRawData());
  const unsigned long long withoutBytes = BlocksOfLoad(test::SaveRoots({empty.Get()}), 0);
  CPointer<CRawData> raw(new CRawData());
  const u8 three[] = {7, 8, 9};
  ASSERT_EQ(raw->SetData(3, three), kOk);
  test::Bytes bytes = test::SaveRoots({raw.Get()});
  // The record ends with ByteSize, the presence word and the three bytes.
  const std::size_t at = bytes.size() - 3 - 8;
  u32 stored = 0;
  std::memcpy(&stored, &bytes[at], 4);
  ASSERT_EQ(stored, 3u);
  const u32 huge = 0x7FFFFFF0u;
  std::memcpy(&bytes[at], &huge, 4);
  CStream stream;
  CMemoryIo device;
  const unsigned long long before = ThreadBlockAllocationCount();
  EXPECT_TRUE(Failed(test::LoadScene(bytes, stream, device)));
  // No block for the claimed bytes: no more blocks than the load of a
  // record without bytes takes.
  EXPECT_LE(ThreadBlockAllocationCount() - before, withoutBytes);
}

TEST(CustomData, CopiesOfRawDataHoldTheBytesAndAnEmptySourceEmptiesTheTarget) {
  CPointer<CRawData> raw(new CRawData());
  const u8 bytes[] = {4, 5, 6, 7};
  ASSERT_EQ(raw->SetData(4, bytes), kOk);
  CPointer<CBase> instance;
  ASSERT_EQ(raw->CreateInstance(instance), kOk);
  const auto* copy = DynamicCast<CRawData>(instance.Get());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetByteSize(), 4u);
  EXPECT_NE(copy->GetBytes(), raw->GetBytes());
  EXPECT_EQ(std::memcmp(copy->GetBytes(), bytes, 4), 0);

  CPointer<CRawData> empty(new CRawData());
  DisplacedList displaced;
  ASSERT_EQ(empty->CopyTo(raw.Get(), displaced, 0), kOk);
  EXPECT_EQ(raw->GetByteSize(), 0u);
  EXPECT_EQ(raw->GetBytes(), nullptr);
}

}  // namespace
}  // namespace KT
