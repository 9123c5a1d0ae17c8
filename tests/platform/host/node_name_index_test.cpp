#include "platform/host/node_name_index.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace KT::Host
