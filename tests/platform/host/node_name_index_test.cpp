#include "platform/host/node_name_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace KT::Host {
namespace {

// Nodes "a", "b", "a", "Root", "a" at positions 0 to 4; the root is named
// "Root".
TEST(NodeNameIndex, AReferenceTakesTheNearestBeforeThenTheRootThenTheFirstAfter) {
  NodeNameIndex index;
  for (const char* name : {"a", "b", "a", "Root", "a"}) index.Add(name);
  const struct {
    const char* name;
    int from;
    bool parent;
    int expected;
  } rows[] = {
      {"a", 2, true, 0},                        // a parent is never the node itself
      {"a", 2, false, 2},                       // a bone may be
      {"a", 4, true, 2},
      {"a", 0, true, 2},                        // none before: the first after
      {"Root", 1, true, NodeNameIndex::kRoot},  // none before: the root, so named
      {"Root", 4, true, 3},
      {"Root", 1, false, 3},                    // a bone never names the root
      {"b", 1, true, 1},                        // its own parent: the cycle check refuses it
      {"c", 0, true, NodeNameIndex::kNone},
      {"c", 0, false, NodeNameIndex::kNone},
  };
  for (const auto& row : rows)
    EXPECT_EQ(index.Find(row.name, row.from, row.parent, "Root"), row.expected) << row.name << " from " << row.from;
}

TEST(NodeNameIndex, FirstIsTheFirstPositionOfAName) {
  NodeNameIndex index;
  EXPECT_EQ(index.First("a"), NodeNameIndex::kNone);
  for (const char* name : {"b", "a", "b", "a"}) index.Add(name);
  EXPECT_EQ(index.First("a"), 1);
  EXPECT_EQ(index.First("b"), 0);
  EXPECT_EQ(index.First("c"), NodeNameIndex::kNone);
}

// Names added after a lookup count in the next one, many names included
// (the table of names grows past its first size on the way).
TEST(NodeNameIndex, ALookupBetweenAdditionsSeesEveryNameAddedSoFar) {
  NodeNameIndex index;
  index.Add("a");
  EXPECT_EQ(index.Find("a", 5, true, "Root"), 0);
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%d", i);
    index.Add(name);
  }
  index.Add("a");  // position 41
  EXPECT_EQ(index.Find("a", 50, true, "Root"), 41);
  EXPECT_EQ(index.Find("a", 41, true, "Root"), 0);
  EXPECT_EQ(index.First("n39"), 40);
  EXPECT_EQ(index.Find("n7", 0, false, "Root"), 8);
}

}  // namespace
}  // namespace KT::Host
