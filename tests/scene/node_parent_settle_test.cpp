// A node that two nodes of one file list as a child: the parent it keeps is
// settled once the file is linked, by the file's content alone. The walk
// from the roots picks the listing node it reaches first, else the first
// listing record of the file keeps it; a listing that closes a loop
// refuses the file. The same records numbered with ascending or with
// descending ids load alike, and so does what a copy of them saves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A root that a node no root holds lists has no parent: a copy of the
// file has no record of that node, and the file loads as its copy does
// (before, the node became the root's parent in the source only).
TEST_F(NodeParentSettleTest, RootListedByAnUnheldNodeKeepsNoParentAsInItsCopy) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    CStream source;
    CMemoryIo sourceDevice;
    ASSERT_EQ(test::LoadScene(test::settle::RootListedByUnheldNode(descending), source, sourceDevice), kOk);
    // Records S 0, U 1.
    EXPECT_EQ(test::DescribeLoadedStructure(source),
              "0 CNode controls=- bound=- parent=- children=[]\n"
              "1 CNode controls=- bound=- parent=- children=[]\n");
    CStream copy;
    CMemoryIo copyDevice;
    ASSERT_EQ(test::LoadScene(test::SaveLoaded(source), copy, copyDevice), kOk);
    EXPECT_EQ(test::DescribeLoadedStructure(copy), "0 CNode controls=- bound=- parent=- children=[]\n");
  }
}

// The settle of a node that many nodes list costs in proportion to them:
// the entries the losing nodes' lists look at and move, beside the same
// records with one listing (before, the list of the children that leave
// was grown by exactly each node's share, so every losing node moved all
// that left before it).
TEST_F(NodeParentSettleTest, NodeListedByManyCostsItsListsOnce) {
  constexpr u64 kListers = 2000;
  const auto listWorkOfLoad = [](bool contested) {
    CStream stream;
    CMemoryIo device;
    const unsigned long long before = GetChildListWork().entries;
    EXPECT_EQ(test::LoadScene(test::settle::NodeListedByMany(kListers, contested), stream, device), kOk);
    const unsigned long long work = GetChildListWork().entries - before;
    // Records R 0, the listers 1 to 2000, X 2001: the last lister, which
    // the root reaches, keeps X; else the first.
    const auto* keeper = DynamicCast<CNode>(stream.GetLoadedObjects()[contested ? kListers : 1].Get());
    EXPECT_EQ(keeper != nullptr ? keeper->GetChildCount() : 0u, 1u);
    return work;
  };
  const unsigned long long once = listWorkOfLoad(false);
  const unsigned long long many = listWorkOfLoad(true);
  // Each of the 1999 losing nodes: its one entry counted, then looked at
  // again as it leaves (2 each); the list of the leaving children at least
  // doubles as it fills, so its growths move fewer entries than twice the
  // 1999 it ends with (1 + 2 + ... + 1024 = 2047 here).
  EXPECT_LE(many, once + 4 * kListers);
}

// The settle's walks draw on the load's budget: a node listed by 2,000
// nodes costs at least a unit for each listing in each of the settle's
// walks over them (the places, the keepers, the losers, the lists they
// give up and the parents set), and a budget that covers the rest of the
// load but half of that refuses the file.
TEST_F(NodeParentSettleTest, AFileOfContestedListingsIsRefusedByTheSettlesShareOfTheBudget) {
  constexpr u64 kListers = 2000;
  // 1,999 listings beyond the first, walked five times at least.
  test::ExpectSettleShareRefused(test::settle::NodeListedByMany(kListers, true), 5u * (kListers - 1));
}

// A node of the file: its name, whether it is a root, the places (in the
// file, from 0) of the nodes it lists.
struct RootOrderNode {
  const char16_t* name;
  bool root;
  std::vector<u64> children;
};

struct RootOrderRow {
  const char* what;
  std::vector<RootOrderNode> nodes;
};

const RootOrderRow kRootOrderRows[] = {
    {"a root holding the last root", {{u"C", true, {2}}, {u"B", true, {}}, {u"A", true, {}}}},
    {"a root holding two later roots out of order",
     {{u"C", true, {3, 2}}, {u"B", true, {}}, {u"A", true, {}}, {u"D", true, {}}, {u"E", true, {}}}},
    {"a root holding a child that holds a later root",
     {{u"C", true, {1}}, {u"X", false, {3}}, {u"B", true, {}}, {u"A", true, {}}}},
    {"a root holding an earlier root", {{u"A", true, {}}, {u"B", true, {}}, {u"C", true, {0}}}},
};

// The file of `row` with ids 1..n ascending in file order, descending, or
// rotated by one.
test::Bytes WriteRootOrder(const RootOrderRow& row, int numbering) {
  const u64 n = row.nodes.size();
  const auto id = [&](u64 place) {
    return numbering == 0 ? place + 1 : numbering == 1 ? n - place : (place + 1) % n + 1;
  };
  test::SceneImage image;
  for (u64 place = 0; place < n; ++place) {
    std::vector<u64> children;
    for (const u64 child : row.nodes[place].children) children.push_back(id(child));
    test::settle::NodeWithControls(image, id(place), 0, children, row.nodes[place].root, row.nodes[place].name);
  }
  return image.Data();
}

// The roots a load delivers, in order, each with its parent and children.
std::string DeliveredRoots(CStream& stream) {
  const auto name = [](const CBase* object) {
    if (object == nullptr) return std::string("-");
    const std::u16string& wide = object->GetName();
    return std::string(wide.begin(), wide.end());
  };
  std::string text;
  for (u32 i = 0; i < stream.GetRootObjectCount(); ++i) {
    const auto* node = DynamicCast<CNode>(stream.GetRootObject(i));
    if (node == nullptr) {
      text += "[not a node]\n";
      continue;
    }
    text += name(node) + " parent=" + name(node->GetParent()) + " children=[";
    for (const CPointer<CSpatial>& child : node->GetChildren()) text += name(child.Get()) + " ";
    text += "]\n";
  }
  return text;
}

// A copy delivers its roots in the order the source did, and so does a
// copy of the copy, whatever ids the source carries: also when a root is
// held by a root before it.
TEST_F(NodeParentSettleTest, ACopyAndItsCopyKeepTheSourcesRootOrder) {
  for (const RootOrderRow& row : kRootOrderRows) {
    for (int numbering = 0; numbering < 3; ++numbering) {
      SCOPED_TRACE(::testing::Message() << row.what << ", numbering " << numbering);
      CStream source;
      CMemoryIo sourceDevice;
      ASSERT_EQ(test::LoadScene(WriteRootOrder(row, numbering), source, sourceDevice), kOk);
      const std::string roots = DeliveredRoots(source);
      CStream copy;
      CMemoryIo copyDevice;
      ASSERT_EQ(test::LoadScene(test::SaveLoaded(source), copy, copyDevice), kOk);
      EXPECT_EQ(DeliveredRoots(copy), roots);
      CStream copyOfCopy;
      CMemoryIo copyOfCopyDevice;
      ASSERT_EQ(test::LoadScene(test::SaveLoaded(copy), copyOfCopy, copyOfCopyDevice), kOk);
      EXPECT_EQ(DeliveredRoots(copyOfCopy), roots);
    }
  }
}

}  // namespace
}  // namespace KT
