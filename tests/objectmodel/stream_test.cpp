// Whole scene files written and read in memory: layout, masks, legacy
// layouts, the link pass and every failure code of the format.
#include "objectmodel/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/custom_data.h"
#include "objectmodel/file_io.h"
#include "objectmodel/id_table.h"
#include "objectmodel/large_block.h"
#include "objectmodel/raw_data.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/version_data.h"
#include "stream_test_support.h"
#include "tests/objectmodel/sharing_shapes.h"
#include "tests/support/temp_folder.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCustomDataClasses();
    test::UseTestIds(0);
  }
};

using test::CustomDataRecord;
using test::CustomScene;
using test::Header301;
using test::WithRoots;

TEST_F(StreamTest, OneCustomDataRootIs95Bytes) {
  CPointer<CCustomData> root(new CCustomData());
  const Bytes bytes = test::SaveRoots({root.Get()});
  ASSERT_EQ(bytes.size(), 95u);
  ByteWriter expected = Header301();
  expected.U32(64).Str("_Root");
  CustomDataRecord(expected, root->GetUniqueId(), 0);
  EXPECT_EQ(bytes, expected.Data());

  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  ASSERT_EQ(stream.GetRootObjectCount(), 1u);
  EXPECT_NE(DynamicCast<CCustomData>(stream.GetRootObject(0)), nullptr);
  EXPECT_EQ(stream.GetThumbnail(), nullptr);
  EXPECT_EQ(stream.GetFileVersion(), 301);
}

TEST_F(StreamTest, CustomDataRoundTripKeepsMembersAndBytes) {
  CustomScene scene;
  const Bytes first = test::SaveScene(scene.Parts());

  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device, 0, CStream::kAllSections), kOk);
  ASSERT_EQ(stream.GetRootObjectCount(), 1u);
  CCustomData* root = DynamicCast<CCustomData>(stream.GetRootObject(0));
  ASSERT_NE(root, nullptr);
  const CCustomData* expected[] = {scene.root.Get(), scene.raw.Get(), scene.xml.Get(), scene.version.Get()};
  CCustomData* loaded = root;
  for (const CCustomData* original : expected) {
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(test::Members(loaded), test::Members(const_cast<CCustomData*>(original)));
    EXPECT_STREQ(loaded->GetClassRecord().name, original->GetClassRecord().name);
    loaded = loaded->GetNext();
  }
  EXPECT_EQ(loaded, nullptr);
  CRawData* raw = DynamicCast<CRawData>(root->GetNext());
  ASSERT_EQ(raw->GetByteSize(), 4u);
  EXPECT_EQ(raw->GetBytes()[3], 250);
  ASSERT_EQ(stream.GetExtendInfoCount(), 1u);
  EXPECT_EQ(test::Members(stream.GetExtendInfo(0)), test::Members(scene.info.Get()));
  ASSERT_EQ(stream.GetObjectCount(), 1u);
  EXPECT_EQ(test::Members(stream.GetObject(0)), test::Members(scene.listed.Get()));

  const Bytes second = test::SaveLoaded(stream);
  EXPECT_EQ(test::RenumberIds(second), test::RenumberIds(first));
}

TEST_F(StreamTest, MeasuringThenSavingAndSavingTwiceWriteTheSameFile) {
  CustomScene scene;
  CStream stream;
  stream.AddRootObject(scene.root.Get());
  u32 size = 0;
  ASSERT_EQ(stream.GetSaveSize(size), kOk);
  CMemoryIo first;
  stream.SetDevice(&first);
  ASSERT_EQ(stream.Save(CStream::kAllSections), kOk);
  CMemoryIo second;
  stream.SetDevice(&second);
  ASSERT_EQ(stream.Save(CStream::kAllSections), kOk);
  EXPECT_EQ(first.GetData(), second.GetData());
  EXPECT_EQ(first.GetData(), test::SaveRoots({scene.root.Get()}));
  // The measure counts the header as 16 bytes.
  EXPECT_EQ(size, first.GetData().size() + 1);
}

TEST_F(StreamTest, EveryRootIsWrittenOnceWithItsTagWhereverItIsMet) {
  // Three objects x0..x2, the roots listed by index, x[from]'s Next is
  // x[to]; the loaded roots come in the order the saved stream held them.
  struct Row {
    const char* what;
    std::vector<int> roots;
    int from;
    int to;
    std::size_t records;
    int linkedRoot;  // the loaded root holding a Next: the root it holds
    int heldRoot;
  };
  const std::vector<Row> rows = {
      // Save table: x1 (root), x0 (root), x0's Next is x1 again.
      {"root reached twice", {1, 0}, 0, 1, 2, 1, 0},
      // Save table: x0, x2 (met through x0 before its turn), x1; x2's
      // record is written at its own turn, after x1's.
      {"root met before its turn", {0, 1, 2}, 0, 2, 3, 0, 2},
  };
  for (const Row& row : rows) {
    std::vector<CPointer<CCustomData>> x;
    for (int i = 0; i < 3; ++i) x.emplace_back(new CCustomData());
    x[static_cast<std::size_t>(row.from)]->SetNext(x[static_cast<std::size_t>(row.to)].Get());
    std::vector<CBase*> roots;
    for (const int i : row.roots) roots.push_back(x[static_cast<std::size_t>(i)].Get());
    const Bytes bytes = test::SaveRoots(roots);
    EXPECT_EQ(bytes.size(), 31u + row.records * (9 + 55)) << row.what;
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk) << row.what;
    ASSERT_EQ(stream.GetRootObjectCount(), row.records) << row.what;
    EXPECT_EQ(DynamicCast<CCustomData>(stream.GetRootObject(row.linkedRoot))->GetNext(),
              stream.GetRootObject(row.heldRoot))
        << row.what;
    // Written again from the loaded stream: the same bytes, up to the ids.
    CMemoryIo again;
    stream.SetDevice(&again);
    ASSERT_EQ(stream.Save(CStream::kAllSections), kOk) << row.what;
    EXPECT_EQ(test::RenumberIds(again.GetData()), test::RenumberIds(bytes)) << row.what;
  }
}

TEST_F(StreamTest, LoadedRootsAnswerTheListCalls) {
  CPointer<CCustomData> a(new CCustomData());
  CPointer<CCustomData> b(new CCustomData());
  const Bytes bytes = test::SaveRoots({a.Get(), b.Get()});
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
  ASSERT_EQ(stream.GetRootObjectCount(), 2u);
  CPointer<CBase> first(stream.GetRootObject(0));
  CPointer<CBase> second(stream.GetRootObject(1));
  CPointer<CCustomData> other(new CCustomData());
  EXPECT_EQ(stream.AddRootObject(first.Get()), kDone);
  EXPECT_EQ(stream.SetRootObject(0, second.Get()), kDone);
  EXPECT_EQ(stream.RemoveRootObject(other.Get()), kDone);
  EXPECT_EQ(stream.RemoveRootObject(first.Get()), kOk);
  EXPECT_EQ(stream.AddRootObject(second.Get()), kDone);
  EXPECT_EQ(stream.AddRootObject(first.Get()), kOk);
  EXPECT_EQ(stream.GetRootObject(0), second.Get());
  EXPECT_EQ(stream.GetRootObject(1), first.Get());
  // A second load starts from its own roots only.
  ASSERT_EQ(test::LoadScene(test::SaveRoots({other.Get()}), stream, device), kOk);
  EXPECT_EQ(stream.AddRootObject(first.Get()), kOk);
  EXPECT_EQ(stream.GetRootObjectCount(), 2u);
}

TEST_F(StreamTest, MasksSelectSections) {
  CustomScene scene;
  test::SceneParts parts = scene.Parts();
  CPointer<CRawData> thumb(new CRawData());
  thumb->SetName(u"thumb");
  parts.thumbnail = thumb.Get();
  const Bytes bytes = test::SaveScene(parts);

  struct Case {
    u32 wanted;
    bool thumbnail;
    u32 objects;
    u32 extend;
    u32 roots;
  };
  const Case cases[] = {
      {0x02, true, 0, 0, 0}, {0x04, false, 1, 0, 0}, {0x08, false, 0, 1, 0},
      {0x10, false, 0, 0, 1}, {0x1E, true, 1, 1, 1}, {0x00, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(bytes, stream, device, 0, c.wanted), kOk) << c.wanted;
    EXPECT_EQ(stream.GetThumbnail() != nullptr, c.thumbnail) << c.wanted;
    EXPECT_EQ(stream.GetObjectCount(), c.objects) << c.wanted;
    EXPECT_EQ(stream.GetExtendInfoCount(), c.extend) << c.wanted;
    EXPECT_EQ(stream.GetRootObjectCount(), c.roots) << c.wanted;
  }
}

TEST_F(StreamTest, RawRootBlockIsCopiedByteForByte) {
  CustomScene scene;
  const Bytes bytes = test::SaveScene(scene.Parts());
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, stream, device, 0x1E, 0x2F), kOk);
  EXPECT_EQ(stream.GetRootObjectCount(), 0u);
  EXPECT_FALSE(stream.GetRawRootBlock().empty());
  CMemoryIo out;
  stream.SetDevice(&out);
  ASSERT_EQ(stream.Save(CStream::kAllSections), kOk);
  const Bytes& copy = out.GetData();
  const std::size_t raw = stream.GetRawRootBlock().size();
  ASSERT_GE(copy.size(), raw);
  EXPECT_TRUE(std::equal(copy.end() - static_cast<std::ptrdiff_t>(raw), copy.end(),
                         bytes.end() - static_cast<std::ptrdiff_t>(raw)));
}

TEST_F(StreamTest, SecondLoadForgetsTheFirstFile) {
  CustomScene scene;
  test::SceneParts parts = scene.Parts();
  parts.thumbnail = scene.listed.Get();
  const Bytes full = test::SaveScene(parts);
  CPointer<CCustomData> lone(new CCustomData());
  const Bytes plain = test::SaveRoots({lone.Get()});
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(full, stream, device, 0x1E, 0x1F), kOk);
  ASSERT_NE(stream.GetThumbnail(), nullptr);
  ASSERT_EQ(test::LoadScene(plain, stream, device, 0x1E, 0x1F), kOk);
  EXPECT_EQ(stream.GetThumbnail(), nullptr);
  EXPECT_EQ(stream.GetObjectCount(), 0u);
  EXPECT_EQ(stream.GetExtendInfoCount(), 0u);
  EXPECT_EQ(stream.GetRootObjectCount(), 1u);
}

TEST_F(StreamTest, ManyRecordsLinkAcrossTheirBlocksAndOneStreamLoadsThemAgain) {
  // Enough records for several blocks of records and several growths of
  // the id table; the second load reuses both.
  constexpr u32 kCount = 5000;
  std::vector<CPointer<CCustomData>> chain(kCount);
  for (u32 i = 0; i < kCount; ++i) {
    chain[i] = new CCustomData();
    std::u16string name(u"n");
    name.append(i % 7 + 1, u'x');
    chain[i]->SetName(name);
    if (i > 0) {
      ASSERT_EQ(chain[i - 1]->SetNext(chain[i].Get()), kOk);
    }
  }
  const Bytes bytes = test::SaveRoots({chain[0].Get()});
  CStream stream;
  CMemoryIo device;
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    EXPECT_EQ(stream.GetLoadedObjects().size(), kCount);
    ASSERT_EQ(stream.GetRootObjectCount(), 1u);
    u32 length = 0;
    for (CCustomData* d = DynamicCast<CCustomData>(stream.GetRootObject(0)); d != nullptr; d = d->GetNext()) {
      EXPECT_EQ(d->GetName(), chain[length]->GetName());
      ++length;
      if (length > kCount) break;
    }
    EXPECT_EQ(length, kCount);
  }
}

TEST_F(StreamTest, ALoadTakesItsRecordsFromAFewLargeBlocks) {
  // 20,000 records fill 79 blocks of 256 records. The stream cuts them from
  // slabs of the large-block allocator, each at least as large as the slabs
  // before it together (1, 1, 2, 4, 8, 16, 32 and 64 blocks), and once the
  // root list is long it takes room for the rest of the section at once:
  // a few allocations, at most 8, never one a block (a block each from the
  // heap costs a page fault per 4 KB of a large load) and never none (the
  // records on the heap). The id table takes its own blocks, counted alone
  // with the same ids.
  constexpr u64 kCount = 20000;
  constexpr u64 kFirst = 0x100000;
  test::SceneImage image;
  for (u64 j = 0; j < kCount; ++j) test::sharing::CustomData(image, kFirst + j, j + 1 < kCount ? kFirst + j + 1 : 0);
  image.Record("CCustomData", [&] {
    ByteWriter w;
    w.Pair(2, 1).U64(0x10).WStr(u"").Pair(2, 3).U64(kFirst);
    return w;
  }(), true);
  unsigned long long loadBlocks = 0;
  {
    CStream stream;
    CMemoryIo device;
    const unsigned long long before = ThreadBlockAllocationCount();
    ASSERT_EQ(test::LoadScene(image.Data(), stream, device), kOk);
    loadBlocks = ThreadBlockAllocationCount() - before;
    ASSERT_EQ(stream.GetLoadedObjects().size(), kCount + 1);
  }
  CIdTable<void*> table;
  const unsigned long long before = ThreadBlockAllocationCount();
  for (u64 j = 0; j < kCount; ++j) ASSERT_TRUE(table.Insert(kFirst + j, nullptr));
  ASSERT_TRUE(table.Insert(0x10, nullptr));
  const unsigned long long tableBlocks = ThreadBlockAllocationCount() - before;
  EXPECT_GT(loadBlocks, tableBlocks);
  EXPECT_LE(loadBlocks - tableBlocks, 8u);
}

TEST_F(StreamTest, ListsRefuseNullAndDuplicates) {
  CPointer<CCustomData> a(new CCustomData());
  CPointer<CCustomData> b(new CCustomData());
  CStream stream;
  EXPECT_EQ(stream.AddRootObject(nullptr), kErrInvalidArg);
  EXPECT_EQ(stream.AddRootObject(a.Get()), kOk);
  EXPECT_EQ(stream.AddRootObject(a.Get()), kDone);
  EXPECT_EQ(stream.AddRootObject(b.Get()), kOk);
  EXPECT_EQ(stream.SetRootObject(0, b.Get()), kDone);
  EXPECT_EQ(stream.SetRootObject(2, a.Get()), kErrInvalidArg);
  EXPECT_EQ(stream.GetRootObjectCount(), 2u);
  EXPECT_EQ(stream.GetRootObject(2), nullptr);
  EXPECT_EQ(stream.RemoveRootObject(a.Get()), kOk);
  EXPECT_EQ(stream.RemoveRootObject(a.Get()), kDone);
  EXPECT_EQ(stream.AddObject(a.Get()), kOk);
  EXPECT_EQ(stream.AddObject(a.Get()), kDone);
  EXPECT_EQ(stream.AddExtendInfo(a.Get()), kOk);
  EXPECT_EQ(stream.AddExtendInfo(a.Get()), kDone);
  EXPECT_EQ(stream.GetObjectCount(), 1u);
  EXPECT_EQ(stream.GetExtendInfoCount(), 1u);
  EXPECT_EQ(stream.GetObject(1), nullptr);
  EXPECT_EQ(stream.GetExtendInfo(1), nullptr);
}

TEST_F(StreamTest, UnresolvedNextStaysEmptyAndIsListed) {
  ByteWriter w = Header301();
  w.U32(64).Str("_Root");
  CustomDataRecord(w, 0x10, 0x99);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(w.Data(), stream, device), kOk);
  CCustomData* root = DynamicCast<CCustomData>(stream.GetRootObject(0));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetNext(), nullptr);
  ASSERT_EQ(stream.GetUnresolvedTable().count(0x99), 1u);
  EXPECT_EQ(stream.GetUnresolvedTable().at(0x99).front(), root);
}

TEST_F(StreamTest, NonRootRecordIsLinkedAndKeptAlive) {
  // The root refers to a record that is not a root; the link pass resolves
  // it whatever the order of the records.
  ByteWriter w = Header301();
  w.U32(128);
  CustomDataRecord(w, 0x20, 0);
  w.Str("_Root");
  CustomDataRecord(w, 0x10, 0x20);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(w.Data(), stream, device), kOk);
  ASSERT_EQ(stream.GetRootObjectCount(), 1u);
  CCustomData* root = DynamicCast<CCustomData>(stream.GetRootObject(0));
  ASSERT_NE(root->GetNext(), nullptr);
  EXPECT_EQ(root->GetNext()->GetName(), u"");
}

// One crafted file per failure of the format, each with its code.
struct CraftedCase {
  const char* name;
  Bytes bytes;
  u32 skipMask;
  Result expected;
};

std::vector<CraftedCase> CraftedFiles() {
  std::vector<CraftedCase> cases;
  {
    ByteWriter w;
    w.Chars("_KTVask").Pair(3, 1);
    cases.push_back({"unknown magic", w.Data(), 0x1E, kErrNotFound});
  }
  {
    ByteWriter w;
    w.Chars("_KTVusk").Pair(3, 2).U32(0).U32(0).U32(0).U32(0);
    cases.push_back({"version 3.02", w.Data(), 0x1E, kErrNewerVersion});
  }
  {
    ByteWriter w;  // major * 100 + minor wraps to 301 in 32 bits
    w.Chars("_KTVusk").Pair(42949673u, 4294967001u).U32(0).U32(0).U32(0).U32(0);
    cases.push_back({"overflowing version", w.Data(), 0x1E, kErrNewerVersion});
  }
  {
    ByteWriter w;
    w.Chars("KTDorun").Chars("abcdefghiX.00").U8(0);
    cases.push_back({"legacy version text", w.Data(), 0x1E, kErrNotFound});
  }
  {
    ByteWriter w;
    w.Chars("KTDorun").Chars("abcdefghi1.00").U8(' ').Str("_Wrong");
    cases.push_back({"wrong legacy tag", w.Data(), 0x1E, kErrNotFound});
  }
  {
    ByteWriter w;
    w.Chars("_KTVusk").Pair(3, 1).U32(0).U32(4).U32(0).U32(0).U32(0);
    cases.push_back({"count 0 in object list", w.Data(), 0x1E, kErrNotFound});
  }
  {
    ByteWriter w = Header301();
    w.U32(64).Str("_Root").Str("CNoSuchClass").U32(36).Pair(2, 1).U64(5).U32(0).Pair(2, 3).U64(0);
    cases.push_back({"unknown class", w.Data(), 0, kErrUnknownClass});
    cases.push_back({"unknown class skipped", w.Data(), 0x1E, kOk});
  }
  cases.push_back({"duplicate id", WithRoots({{7, 0}, {7, 0}}), 0x1E, kErrStream});
  cases.push_back({"id 0", WithRoots({{0, 0}}), 0x1E, kErrStream});
  cases.push_back({"self-owning chain", WithRoots({{7, 7}}), 0x1E, kErrNotFound});
  cases.push_back({"owning cycle", WithRoots({{7, 8}, {8, 9}, {9, 7}}), 0x1E, kErrNotFound});
  {
    ByteWriter w = Header301();
    w.U32(64).Str("_Root").Str("CCustomData").U32(36).Pair(2, 4).U64(5).U32(0).Pair(2, 3).U64(0);
    cases.push_back({"newer class part", w.Data(), 0x1E, kErrNewerVersion});
  }
  {
    ByteWriter w = Header301();
    w.U32(64).Str("_Root").U32(0x7FFFFFF0u);
    cases.push_back({"class name longer than the file", w.Data(), 0x1E, kErrStream});
  }
  {
    ByteWriter w;
    w.Chars("_KTVusk").Pair(3, 1).U32(0xFFFFFF00u);
    cases.push_back({"section larger than the file", w.Data(), 0x1E, kErrStream});
  }
  {
    ByteWriter w;
    w.Chars("_KTVusk").Pair(3, 1).U32(0).U32(8).U32(0x40000000u).U32(0).U32(0);
    cases.push_back({"record count larger than the file", w.Data(), 0x1E, kErrStream});
  }
  {
    ByteWriter w = Header301();
    w.U32(64).Str("_Root").Str("CRawData").U32(60).Pair(2, 1).U64(5).U32(0).Pair(2, 3).U64(0);
    w.Pair(2, 0).U32(0xFFFFFFF0u).U32(1);
    cases.push_back({"raw bytes longer than the file", w.Data(), 0x1E, kErrStream});
  }
  {
    ByteWriter w = Header301();
    w.U32(64).Str("_Root").Str("CCustomData").U32(36).Pair(2, 1);
    cases.push_back({"truncated record", w.Data(), 0x1E, kErrStream});
  }
  {
    ByteWriter w = Header301();
    w.U32(0x7FFFFFFFu).Str("_Root").Str("CNoSuchClass").U32(0x7FFFFFF0u);
    cases.push_back({"skip past the end", w.Data(), 0x1E, kErrStream});
  }
  return cases;
}

TEST_F(StreamTest, CraftedFilesGiveTheirCodes) {
  for (const CraftedCase& c : CraftedFiles()) {
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(c.bytes, stream, device, c.skipMask, 0x1F), c.expected) << c.name;
  }
}

TEST_F(StreamTest, RawDataWithoutBytesHoldsSizeZero) {
  // ByteSize 12 but presence word 0: the record holds no bytes and says so.
  ByteWriter w = Header301();
  w.U32(80).Str("_Root").Str("CRawData").U32(52).Pair(2, 1).U64(5).U32(0).Pair(2, 3).U64(0);
  w.Pair(2, 0).U32(12).U32(0);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(w.Data(), stream, device), kOk);
  CRawData* raw = DynamicCast<CRawData>(stream.GetRootObject(0));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->GetByteSize(), 0u);
  EXPECT_EQ(raw->GetBytes(), nullptr);
  EXPECT_EQ(raw->GetSaveSize(), 8u + 2 * 0 + 60);
  EXPECT_FALSE(test::SaveLoaded(stream).empty());
}

TEST_F(StreamTest, LegacyHeaderVersionText) {
  ByteWriter w;
  w.Chars("KTDorun").Chars("abcdefghi1.00").U8(' ');
  CStream stream;
  CMemoryIo device;
  // Without the thumbnail bit nothing after the header is read.
  ASSERT_EQ(test::LoadScene(w.Data(), stream, device, 0x1E, 0x1C), kOk);
  EXPECT_EQ(stream.GetFileVersion(), 100);
}

TEST_F(StreamTest, LegacyTaggedLayoutOfVersion250) {
  ByteWriter w;
  w.Chars("_KTVusk").Pair(2, 50);
  w.Str("");  // no thumbnail
  w.Str("_ExtendInfo").U32(1).Str("CVersionData");
  const std::size_t sizeAt = w.Size();
  w.U32(0);
  const std::size_t bodyStart = w.Size();
  // CBase part, the former base part (2.01: two 8-byte values and an id),
  // the CCustomData part (2.03, Next), the CVersionData part.
  w.Pair(2, 1).U64(0x31).WStr(u"ver").Pair(2, 1).U64(11).U64(12).U64(0).Pair(2, 3).U64(0);
  w.Pair(2, 0).WStr(u"app").WStr(u"").U32(9).U32(0xFFFFFFFFu);
  w.PatchU32(sizeAt, static_cast<u32>(w.Size() - bodyStart));
  // Root tree with the legacy root tag: a CCustomData whose leading block
  // queues an extra id and whose own part is 2.01 (with the old fields).
  w.Str("_DorunRoot").Str("CCustomData").U32(0);
  const std::size_t rootSizeAt = w.Size() - 4;
  const std::size_t rootStart = w.Size();
  w.Pair(2, 1).U64(0x41).WStr(u"r").Pair(1, 0).U32(0).Pair(2, 1).WStr(u"old").U32(1).U32(2).U64(0);
  w.PatchU32(rootSizeAt, static_cast<u32>(w.Size() - rootStart));

  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(w.Data(), stream, device, 0, 0x1F), kOk);
  EXPECT_EQ(stream.GetFileVersion(), 250);
  EXPECT_EQ(stream.GetThumbnail(), nullptr);
  ASSERT_EQ(stream.GetExtendInfoCount(), 1u);
  CVersionData* version = DynamicCast<CVersionData>(stream.GetExtendInfo(0));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->GetName(), u"ver");
  EXPECT_EQ(version->GetAppName(), u"app");
  EXPECT_EQ(version->GetAppVersion(), 9u);
  ASSERT_EQ(stream.GetRootObjectCount(), 1u);
  EXPECT_EQ(stream.GetRootObject(0)->GetName(), u"r");

  // Saved again, the file has the current layout and loads the same.
  const Bytes current = test::SaveLoaded(stream);
  CStream again;
  CMemoryIo device2;
  ASSERT_EQ(test::LoadScene(current, again, device2, 0, 0x1F), kOk);
  EXPECT_EQ(test::Members(again.GetExtendInfo(0)), test::Members(version));
}

// A record of custom data in a 2.50 file, for OlderCustomDataFile.
struct OlderRecord {
  const char16_t* name;
  u64 first;   // index of the record the first id names, kNoRecord or kNoSuchId
  u64 second;  // likewise for the second
  bool root;
};
constexpr u64 kNoRecord = ~u64{0};      // an empty id
constexpr u64 kNoSuchId = ~u64{0} - 1;  // an id no record of the file has
constexpr u64 kMissingId = 1000;        // what kNoSuchId is written as

// A 2.50 file of custom data records, in order, the record at index i
// having id ids[i]. Each queues two ids: its former base part's, and the
// one of its own part.
Bytes OlderCustomDataFile(const std::vector<OlderRecord>& records, const std::vector<u64>& ids) {
  const auto id = [&](u64 index) { return index == kNoRecord ? 0 : index == kNoSuchId ? kMissingId : ids[index]; };
  ByteWriter w;
  w.Chars("_KTVusk").Pair(2, 50);
  w.Str("").Str("");  // no thumbnail, no extend info
  for (u64 i = 0; i < records.size(); ++i) {
    const OlderRecord& record = records[i];
    if (record.root) w.Str("_DorunRoot");
    w.Str("CCustomData").U32(0);
    const std::size_t sizeAt = w.Size() - 4;
    const std::size_t start = w.Size();
    // CBase part, the former base part (2.01: two 8-byte values and the
    // first id), the CCustomData part (2.03: the second id).
    w.Pair(2, 1).U64(id(i)).WStr(record.name).Pair(2, 1).U64(0).U64(0).U64(id(record.first));
    w.Pair(2, 3).U64(id(record.second));
    w.PatchU32(sizeAt, static_cast<u32>(w.Size() - start));
  }
  return w.Data();
}

// Custom data of a 2.50 file queues two ids: its former base part's, its
// Next, and the one of its own part, which continues the chain behind the
// first when that names custom data. In file order: F; S listing F; roots
// G listing F and R listing F then S; a loop of roots X and Y. R's second
// id makes F list S, and S lists F: the loop of F and S comes first in the
// file, so it is the one named, in every numbering. When the loop of X and
// Y was noted before R linked, R's listing of F (shared with G) was only
// noted, and R took S as its own Next, as though F had not resolved.
TEST_F(StreamTest, OlderCustomDataChainsBehindWhatItsFirstIdNamesInEveryNumbering) {
  const std::vector<OlderRecord> records = {{u"F", kNoRecord, kNoRecord, false}, {u"S", 0, kNoRecord, false},
                                            {u"G", 0, kNoRecord, true},          {u"R", 0, 1, true},
                                            {u"X", 5, kNoRecord, true},          {u"Y", 4, kNoRecord, false}};
  for (const std::vector<u64>& ids : std::vector<std::vector<u64>>{{1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1},
                                                                   {6, 5, 3, 4, 1, 2}}) {
    SCOPED_TRACE(::testing::Message() << ids[0] << ids[1] << ids[2] << ids[3] << ids[4] << ids[5]);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(OlderCustomDataFile(records, ids), stream, device, 0, 0x1F), kErrNotFound);
    EXPECT_EQ(stream.DescribeLoadRefusal(), "CCustomData \"F\" would hold itself through CCustomData \"S\"");
  }
}

// In a 2.50 file two records may say what F's Next is: F's own record, and
// a record R whose first id names F and whose second id continues the chain
// behind it. An empty Next says nothing; the same Next twice is one Next;
// two different ones contradict each other and the file is refused naming
// F. Each row ends alike whichever of the records links first. Records in
// file order: F, S, T, then roots R and Q.
TEST_F(StreamTest, OlderCustomDataGivenItsNextTwiceEndsAlikeInEveryNumbering) {
  constexpr u64 F = 0, S = 1, T = 2, kNone = kNoRecord;
  struct Row {
    const char* name;
    std::array<u64, 2> f;  // F's own two ids
    std::array<u64, 2> r;  // R's two ids
    std::array<u64, 2> q;  // Q's two ids
    Result expected;
    const char16_t* fNext;  // the name of F's Next once loaded (null: none)
    u32 fMissing;           // how often F is noted as listing the id no record has
  };
  const Row rows[] = {
      {"F's own empty Next leaves the one R gives", {kNone, kNone}, {F, S}, {T, kNone}, kOk, u"S", 0},
      {"F and R agree", {S, kNone}, {F, S}, {T, kNone}, kOk, u"S", 0},
      {"F and R agree, F after a listing of none", {kNoSuchId, S}, {F, S}, {T, kNone}, kOk, u"S", 1},
      {"F's own Next and R's differ", {T, kNone}, {F, S}, {kNone, kNone}, kErrNotFound, nullptr, 0},
      {"R and Q give F different Nexts", {kNone, kNone}, {F, S}, {F, T}, kErrNotFound, nullptr, 0},
      {"R gives F a Next no record has", {kNone, kNone}, {F, kNoSuchId}, {T, kNone}, kOk, nullptr, 1},
      {"F lists and R gives F one id no record has", {kNoSuchId, kNone}, {F, kNoSuchId}, {T, kNone}, kOk, nullptr, 1},
      {"R's Next no record has differs from F's", {T, kNone}, {F, kNoSuchId}, {kNone, kNone}, kErrNotFound, nullptr,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<OlderRecord> records = {{u"F", row.f[0], row.f[1], false},
                                              {u"S", kNone, kNone, false},
                                              {u"T", kNone, kNone, false},
                                              {u"R", row.r[0], row.r[1], true},
                                              {u"Q", row.q[0], row.q[1], true}};
    for (const std::vector<u64>& ids :
         std::vector<std::vector<u64>>{{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {3, 5, 1, 4, 2}, {2, 4, 5, 1, 3}}) {
      SCOPED_TRACE(::testing::Message() << ids[0] << ids[1] << ids[2] << ids[3] << ids[4]);
      CStream stream;
      CMemoryIo device;
      const Result loaded = test::LoadScene(OlderCustomDataFile(records, ids), stream, device, 0, 0x1F);
      EXPECT_EQ(loaded, row.expected);
      if (loaded != kOk) {
        EXPECT_EQ(stream.DescribeLoadRefusal(), "CCustomData \"F\" is given two different Nexts");
        continue;
      }
      if (row.expected != kOk) continue;
      CCustomData* r = DynamicCast<CCustomData>(stream.GetRootObject(0));
      ASSERT_NE(r, nullptr);
      CCustomData* f = r->GetNext();
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(f->GetName(), u"F");
      CCustomData* const next = f->GetNext();
      EXPECT_EQ(next != nullptr ? next->GetName() : u"(none)", row.fNext != nullptr ? row.fNext : u"(none)");
      if (next != nullptr) {
        EXPECT_EQ(next->GetNext(), nullptr);
      }
      const auto& unresolved = stream.GetUnresolvedTable();
      const auto missing = unresolved.find(kMissingId);
      const auto listed = missing == unresolved.end() ? 0 : std::count(missing->second.begin(), missing->second.end(), f);
      EXPECT_EQ(static_cast<u32>(listed), row.fMissing);
    }
  }
}

// F given two different Nexts where one of them closes a loop: the loop is
// the file's refusal, named by file order, whichever Next linked first (the
// other was refused before it was claimed). Records in file order: F, S, T,
// then roots R and Q; every numbering of the five.
TEST_F(StreamTest, OlderCustomDataLoopThroughEitherOfTwoNextsIsNamedInEveryNumbering) {
  constexpr u64 F = 0, S = 1, T = 2, kNone = kNoRecord;
  struct Row {
    const char* name;
    std::array<u64, 2> f, s, t, r, q;  // each record's two ids
    const char* refusal;
  };
  const char* const loopFS = "CCustomData \"F\" would hold itself through CCustomData \"S\"";
  const Row rows[] = {
      {"F's own Next T, R gives F S, S's Next F", {T, kNone}, {F, kNone}, {kNone, kNone}, {F, S}, {kNone, kNone},
       loopFS},
      {"as above, and T's Next F too", {T, kNone}, {F, kNone}, {F, kNone}, {F, S}, {kNone, kNone}, loopFS},
      {"R gives F S, Q gives F T, S's Next F", {kNone, kNone}, {F, kNone}, {kNone, kNone}, {F, S}, {F, T}, loopFS},
      {"R gives F S, Q gives F T, no loop", {kNone, kNone}, {kNone, kNone}, {kNone, kNone}, {F, S}, {F, T},
       "CCustomData \"F\" is given two different Nexts"},
  };
  std::vector<u64> ids = {1, 2, 3, 4, 5};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<OlderRecord> records = {{u"F", row.f[0], row.f[1], false},
                                              {u"S", row.s[0], row.s[1], false},
                                              {u"T", row.t[0], row.t[1], false},
                                              {u"R", row.r[0], row.r[1], true},
                                              {u"Q", row.q[0], row.q[1], true}};
    std::sort(ids.begin(), ids.end());
    u64 needed = 0;
    do {
      CStream stream;
      CMemoryIo device;
      const Result loaded = test::LoadScene(OlderCustomDataFile(records, ids), stream, device, 0, 0x1F);
      EXPECT_TRUE(loaded == kErrNotFound && stream.DescribeLoadRefusal() == row.refusal)
          << "ids " << ids[0] << ids[1] << ids[2] << ids[3] << ids[4] << ": " << loaded << " "
          << stream.DescribeLoadRefusal();
      needed = std::max(needed, stream.GetLoadWorkUsed());
    } while (std::next_permutation(ids.begin(), ids.end()));
    // Under every budget about the work the load draws, the outcome is
    // one in every numbering: the budget running out before the pass ends,
    // during it, or only as the loop would be named.
    for (u64 capacity = needed > 24 ? needed - 24 : 1; capacity < needed + 48; ++capacity) {
      std::optional<std::pair<Result, std::string>> first;
      std::sort(ids.begin(), ids.end());
      do {
        CStream stream;
        stream.SetLoadWorkBudget(0, capacity);
        CMemoryIo device;
        const Result loaded = test::LoadScene(OlderCustomDataFile(records, ids), stream, device, 0, 0x1F);
        const std::pair<Result, std::string> outcome{loaded, stream.DescribeLoadRefusal()};
        if (!first) first = outcome;
        if (outcome != *first) {
          ADD_FAILURE() << "capacity " << capacity << ", ids " << ids[0] << ids[1] << ids[2] << ids[3] << ids[4]
                        << ": " << outcome.first << " " << outcome.second << " against " << first->first << " "
                        << first->second;
          return;
        }
      } while (std::next_permutation(ids.begin(), ids.end()));
    }
  }
}

TEST_F(StreamTest, VersionDataAcceptsPair201AndRefuses202) {
  for (const auto& [minor, expected] : {std::pair<u32, Result>{1, kOk}, {2, kErrNewerVersion}}) {
    ByteWriter w = Header301();
    w.U32(1000).Str("_Root").Str("CVersionData").U32(0);
    const std::size_t start = w.Size();
    w.Pair(2, 1).U64(5).U32(0).Pair(2, 3).U64(0).Pair(2, minor).U32(0).U32(0).U32(1).U32(2);
    w.PatchU32(start - 4, static_cast<u32>(w.Size() - start));
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(w.Data(), stream, device), expected) << minor;
  }
}

TEST_F(StreamTest, EveryPrefixFailsCleanlyOrLoads) {
  CustomScene scene;
  test::SceneParts parts = scene.Parts();
  parts.thumbnail = scene.listed.Get();
  const Bytes bytes = test::SaveScene(parts);
  test::ExpectPrefixesFailBetweenRecords(bytes);
}

TEST_F(StreamTest, SaveRefusesARecordThatMisstatesItsSize) {
  // A class whose GetSaveSize disagrees with what Save writes would
  // misframe the file; the stream refuses to write it.
  struct CLyingData : CCustomData {
    u32 GetSaveSize() const override { return CCustomData::GetSaveSize() + 4; }
  };
  CPointer<CLyingData> liar(new CLyingData());
  CMemoryIo device;
  CStream stream;
  stream.SetDevice(&device);
  stream.AddRootObject(liar.Get());
  EXPECT_EQ(stream.Save(CStream::kAllSections), kErrStream);
}

TEST_F(StreamTest, ShortWriteFailsTheSave) {
  CustomScene scene;
  const Bytes full = test::SaveScene(scene.Parts());
  for (u32 limit : {0u, 10u, 40u, static_cast<u32>(full.size() - 1)}) {
    CMemoryIo device;
    device.SetWriteLimit(limit);
    CStream stream;
    stream.SetDevice(&device);
    stream.AddRootObject(scene.root.Get());
    stream.AddExtendInfo(scene.info.Get());
    stream.AddObject(scene.listed.Get());
    EXPECT_EQ(stream.Save(CStream::kAllSections), kErrStream) << limit;
  }
}

// Every record is read within its stated body size.
TEST_F(StreamTest, RecordsAreReadWithinTheirBodySize) {
  // A CCustomData body (36 bytes, id, empty name, next), cut to `keep`
  // bytes, with `padding` zero bytes after it and `stated` as its size.
  const auto record = [](ByteWriter& w, u64 id, u64 next, u32 stated, u32 keep = 36, u32 padding = 0) {
    ByteWriter body;
    body.Pair(2, 1).U64(id).U32(0).Pair(2, 3).U64(next);
    w.Str("CCustomData").U32(stated).Raw(body.Data().data(), keep);
    for (u32 i = 0; i < padding; ++i) w.U8(0);
  };
  // Two roots in the root tree, the first given by `first`; the second
  // (id 0x20) follows it and refers to it.
  const auto twoRoots = [&](u32 stated, u32 keep, u32 padding) {
    ByteWriter w = Header301();
    const std::size_t sizeAt = w.Size();
    w.U32(0);
    w.Str("_Root");
    record(w, 0x10, 0, stated, keep, padding);
    w.Str("_Root");
    record(w, 0x20, 0x10, 36);
    w.PatchU32(sizeAt, static_cast<u32>(w.Size() - sizeAt - 4));
    return w.Data();
  };
  // One record in the object list whose size section states `sectionSize`,
  // then an empty extension section and one root.
  const auto listed = [&](u32 sectionSize) {
    ByteWriter w;
    w.Chars("_KTVusk").Pair(3, 1).U32(0).U32(sectionSize).U32(1);
    record(w, 0x30, 0, 36);
    w.U32(0);
    const std::size_t sizeAt = w.Size();
    w.U32(0);
    w.Str("_Root");
    record(w, 0x10, 0, 36);
    w.PatchU32(sizeAt, static_cast<u32>(w.Size() - sizeAt - 4));
    return w.Data();
  };
  const u32 listedSize = 4 + 4 + 11 + 4 + 36;
  const struct {
    const char* name;
    Bytes bytes;
    Result expected;
    u32 roots;
  } cases[] = {
      {"body as stated", twoRoots(36, 36, 0), kOk, 2},
      // The Load needs 36 bytes; the next record's bytes must not serve.
      {"load reads past the stated size", twoRoots(30, 30, 0), kErrNotFound, 0},
      {"load reads past the size, file long enough", twoRoots(30, 36, 0), kErrNotFound, 0},
      // Bytes the Load leaves unread are skipped; the next record loads.
      {"bytes left unread are skipped", twoRoots(41, 36, 5), kOk, 2},
      {"object-list section as stated", listed(listedSize), kOk, 1},
      {"record runs past its section", listed(listedSize - 8), kErrNotFound, 0},
      {"section runs past the file", listed(0x7FFFFFFFu), kErrStream, 0},
      // The root tree runs to the end of the file: a size past it is a cut.
      {"record runs past the file", twoRoots(36 + 1000, 36, 0), kErrStream, 0},
  };
  for (const auto& c : cases) {
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(c.bytes, stream, device), c.expected) << c.name;
    if (c.expected != kOk) continue;
    ASSERT_EQ(stream.GetRootObjectCount(), c.roots) << c.name;
    if (c.roots == 2) {
      // The record after the skipped bytes is linked to the first.
      const auto* second = DynamicCast<CCustomData>(stream.GetRootObject(1));
      ASSERT_NE(second, nullptr) << c.name;
      EXPECT_EQ(second->GetNext(), stream.GetRootObject(0)) << c.name;
    }
  }
}

// The file device is read in blocks (large arrays straight into place) and
// the memory device lends its bytes; both deliver the same scene, and the
// device ends where the stream stopped.
TEST_F(StreamTest, FileAndMemoryDevicesLoadTheSameScene) {
  Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  // More small records than one block holds, and an array larger than one.
  std::vector<CPointer<CBase>> keep;
  std::vector<CBase*> roots;
  for (u32 i = 0; i < 12000; ++i) {
    keep.emplace_back(new CCustomData());
    keep.back()->SetName(i % 2 == 0 ? u"even" : u"odd");
    roots.push_back(keep.back().Get());
  }
  CPointer<CRawData> raw(new CRawData());
  std::vector<u8> payload(CStream::kIoBlockSize * 2 + 77);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<u8>(i * 7);
  ASSERT_EQ(raw->SetData(static_cast<u32>(payload.size()), payload.data()), kOk);
  roots.insert(roots.begin() + 5000, raw.Get());
  const Bytes bytes = test::SaveRoots(roots);
  {
    CFileIo out;
    ASSERT_EQ(out.OpenWrite(folder.Wide("scene.drn")), kOk);
    CStream writer;
    writer.SetDevice(&out);
    for (CBase* root : roots) writer.AddRootObject(root);
    ASSERT_EQ(writer.Save(CStream::kAllSections), kOk);
    EXPECT_EQ(out.GetWritten(), bytes.size());
  }
  CFileIo in;
  ASSERT_EQ(in.OpenRead(folder.Wide("scene.drn")), kOk);
  CStream fromFile;
  fromFile.SetDevice(&in);
  ASSERT_EQ(fromFile.Load(0x1E, CStream::kAllSections), kOk);
  EXPECT_EQ(in.GetPosition(), bytes.size());
  CStream fromMemory;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(bytes, fromMemory, device), kOk);
  EXPECT_EQ(device.GetPosition(), bytes.size());
  ASSERT_EQ(fromFile.GetRootObjectCount(), roots.size());
  ASSERT_EQ(fromMemory.GetRootObjectCount(), roots.size());
  for (u32 i = 0; i < roots.size(); ++i) {
    ASSERT_EQ(fromFile.GetRootObject(i)->GetName(), fromMemory.GetRootObject(i)->GetName()) << i;
  }
  const auto* loadedRaw = DynamicCast<CRawData>(fromFile.GetRootObject(5000));
  ASSERT_NE(loadedRaw, nullptr);
  ASSERT_EQ(loadedRaw->GetByteSize(), payload.size());
  EXPECT_EQ(std::memcmp(loadedRaw->GetBytes(), payload.data(), payload.size()), 0);
}


// The blocks a load of `count` root records takes from the large-block
// allocator.
unsigned long long BlocksOfRootsLoad(u32 count) {
  std::vector<CPointer<CCustomData>> roots(count);
  std::vector<CBase*> list(count);
  for (u32 i = 0; i < count; ++i) {
    roots[i] = new CCustomData();
    list[i] = roots[i].Get();
  }
  const Bytes bytes = test::SaveRoots(list);
  CStream stream;
  CMemoryIo device;
  const unsigned long long before = ThreadBlockAllocationCount();
  EXPECT_EQ(test::LoadScene(bytes, stream, device), kOk);
  const unsigned long long blocks = ThreadBlockAllocationCount() - before;
  EXPECT_EQ(stream.GetRootObjectCount(), count);
  return blocks;
}

TEST_F(StreamTest, ALongRootListTakesRoomForTheRestOfItsRecordsOnce) {
  // Once a root list is clearly long (1,024 records), the id table and the
  // load records get room for what the rest of the section holds, each in
  // one block, at most eight times what is loaded: 20,000 and 40,000
  // records both take room at 1,024 (for 8,192) and once more at 8,192
  // (for the rest), so they take as many blocks. Growing by doubling, the
  // larger load would take one more id-table block and one more slab.
  const unsigned long long smaller = BlocksOfRootsLoad(20000);
  const unsigned long long larger = BlocksOfRootsLoad(40000);
  EXPECT_EQ(larger, smaller);
}

}  // namespace
}  // namespace KT
