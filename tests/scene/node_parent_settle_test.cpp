// A node that two nodes of one file list as a child: the parent it keeps is
// settled once the file is linked, by the file's content alone. The walk
// from the roots picks the listing node it reaches first, else the first
// listing record of the file keeps it; a listing that closes a loop
// refuses the file. The same records numbered with ascending or with
// descending ids load alike, and so does what a copy of them saves.
#include <gtest/gtest.h>

#include <string>

#include "objectmodel/loaded_structure.h"
#include "objectmodel/settle_shapes.h"
#include "objectmodel/stream_test_support.h"
#include "scene/node.h"

namespace KT {
namespace {

class NodeParentSettleTest : public ::testing::Test {
 protected:
  void SetUp() override { CClassFactory::Register("CNode", &CreateObject<CNode>); }
};

TEST_F(NodeParentSettleTest, ChildListedByTwoNodesKeepsOneParentInEveryNumbering) {
  using test::settle::TwoParents;
  struct Row {
    TwoParents shape;
    Result result;
    // Records R 0, B 1, A 2, C 3, D 4.
    const char* structure;
  };
  const Row rows[] = {
      // C (and D below it) stays in the scene, under A, which R holds.
      {TwoParents::kOneReached, kOk,
       "0 CNode controls=- bound=- parent=- children=[2 ]\n"
       "1 CNode controls=- bound=- parent=- children=[]\n"
       "2 CNode controls=- bound=- parent=0 children=[3 ]\n"
       "3 CNode controls=- bound=- parent=2 children=[4 ]\n"
       "4 CNode controls=- bound=- parent=3 children=[]\n"},
      // R lists A before B: the walk from R reaches A first.
      {TwoParents::kBothReached, kOk,
       "0 CNode controls=- bound=- parent=- children=[2 1 ]\n"
       "1 CNode controls=- bound=- parent=0 children=[]\n"
       "2 CNode controls=- bound=- parent=0 children=[3 ]\n"
       "3 CNode controls=- bound=- parent=2 children=[4 ]\n"
       "4 CNode controls=- bound=- parent=3 children=[]\n"},
      // No root reaches A or B: B, the first record, keeps C.
      {TwoParents::kNoneReached, kOk,
       "0 CNode controls=- bound=- parent=- children=[]\n"
       "1 CNode controls=- bound=- parent=- children=[3 ]\n"
       "2 CNode controls=- bound=- parent=- children=[]\n"
       "3 CNode controls=- bound=- parent=1 children=[4 ]\n"
       "4 CNode controls=- bound=- parent=3 children=[]\n"},
      // B lists C, which lists B: refused whichever listing links first.
      {TwoParents::kLoop, kErrNotFound, ""},
  };
  for (const Row& row : rows) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(row.shape)
                                        << (descending ? " descending" : " ascending"));
      CStream stream;
      CMemoryIo device;
      ASSERT_EQ(test::LoadScene(test::settle::NodeListedByTwo(row.shape, descending), stream, device), row.result);
      if (Failed(row.result)) continue;
      EXPECT_EQ(test::DescribeLoadedStructure(stream), row.structure);
    }
  }
}

// What a copy saves of such a file loads as the file did, and a copy of
// the copy is the same file: C and D are saved with A (before, when B
// linked first, C went to B, held by nothing, and the copy lost both).
TEST_F(NodeParentSettleTest, CopyOfCopyKeepsTheChildWhereTheFileLoadedIt) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    CStream source;
    CMemoryIo sourceDevice;
    ASSERT_EQ(test::LoadScene(test::settle::NodeListedByTwo(test::settle::TwoParents::kOneReached, descending),
                              source, sourceDevice),
              kOk);
    const test::Bytes copy = test::SaveLoaded(source);
    CStream first;
    CMemoryIo firstDevice;
    ASSERT_EQ(test::LoadScene(copy, first, firstDevice), kOk);
    // The copy holds what the root reaches: R, A, C and D.
    EXPECT_EQ(test::DescribeLoadedStructure(first),
              "0 CNode controls=- bound=- parent=- children=[1 ]\n"
              "1 CNode controls=- bound=- parent=0 children=[2 ]\n"
              "2 CNode controls=- bound=- parent=1 children=[3 ]\n"
              "3 CNode controls=- bound=- parent=2 children=[]\n");
    const test::Bytes copyOfCopy = test::SaveLoaded(first);
    CStream second;
    CMemoryIo secondDevice;
    ASSERT_EQ(test::LoadScene(copyOfCopy, second, secondDevice), kOk);
    EXPECT_EQ(test::DescribeLoadedStructure(second), test::DescribeLoadedStructure(first));
  }
}

}  // namespace
}  // namespace KT
