// The graph of owning references that refuses every arc closing a cycle.
#include "objectmodel/ownership_graph.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace KT {
namespace {

using Arc = std::pair<u32, u32>;

COwnershipGraph GraphOf(u32 nodes) {
  COwnershipGraph graph;
  for (u32 i = 0; i < nodes; ++i) {
    u32 index = 99;
    EXPECT_EQ(graph.AddNode(index), kOk);
    EXPECT_EQ(index, i);
  }
  return graph;
}

TEST(OwnershipGraphTest, ArcsThatCloseACycleAreRefused) {
  struct Step {
    u32 owner, owned;
    Result expected;
  };
  struct Case {
    const char* what;
    u32 nodes;
    std::vector<Arc> forest;  // entered without a search first
    std::vector<Step> steps;
  };
  const Result N = kErrNotFound;
  const Case cases[] = {
      {"a node owning itself", 1, {}, {{0, 0, N}}},
      {"back to the top of a chain", 3, {}, {{0, 1, kOk}, {1, 2, kOk}, {2, 0, N}, {2, 1, N}, {0, 2, kOk}}},
      {"a chain added from its end",
       5,
       {},
       {{3, 4, kOk}, {2, 3, kOk}, {1, 2, kOk}, {0, 1, kOk}, {4, 0, N}, {1, 4, kOk}}},
      {"a diamond", 4, {}, {{0, 1, kOk}, {0, 2, kOk}, {1, 3, kOk}, {2, 3, kOk}, {3, 0, N}}},
      // Node 3 holds 4 and is held by 1 and 2: 4 reaches 0 through 2.
      {"through a shared node", 5, {}, {{0, 1, kOk}, {0, 2, kOk}, {1, 3, kOk}, {2, 3, kOk}, {3, 4, kOk}, {4, 2, N}}},
      {"two trees joined", 4, {}, {{0, 1, kOk}, {2, 3, kOk}, {1, 2, kOk}, {3, 0, N}}},
      // 1 -> 2 is refused (2 reaches 1); the later answers are those of a
      // graph that never had it (with it, 3 -> 1 would close 1, 2, 3).
      {"a refused arc is not kept", 4, {}, {{0, 1, kOk}, {2, 0, kOk}, {1, 2, N}, {2, 3, kOk}, {3, 1, kOk}, {1, 3, N}}},
      {"after a forest", 4, {{0, 1}, {1, 2}, {0, 3}}, {{3, 2, kOk}, {2, 0, N}, {2, 3, N}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    COwnershipGraph graph = GraphOf(c.nodes);
    for (const Arc& arc : c.forest) ASSERT_EQ(graph.AddArcOfForest(arc.first, arc.second), kOk);
    for (const Step& step : c.steps) {
      EXPECT_EQ(graph.AddArc(step.owner, step.owned), step.expected) << step.owner << " -> " << step.owned;
    }
  }
}

// True when `to` is reachable from `from` over `arcs` (a plain search).
bool Reaches(const std::vector<std::vector<u32>>& arcs, u32 from, u32 to) {
  std::vector<bool> seen(arcs.size(), false);
  std::vector<u32> stack{from};
  seen[from] = true;
  while (!stack.empty()) {
    const u32 node = stack.back();
    stack.pop_back();
    if (node == to) return true;
    for (u32 next : arcs[node]) {
      if (!seen[next]) {
        seen[next] = true;
        stack.push_back(next);
      }
    }
  }
  return false;
}

// Adds `arcs` arcs between random nodes, each answered as a plain search
// over the arcs accepted so far answers; both answers must occur.
void AddRandomArcs(COwnershipGraph& graph, std::vector<std::vector<u32>>& accepted, std::mt19937& random, u32 arcs) {
  std::uniform_int_distribution<u32> pick(0, static_cast<u32>(accepted.size()) - 1);
  u32 refused = 0;
  for (u32 i = 0; i < arcs; ++i) {
    const u32 owner = pick(random);
    const u32 owned = pick(random);
    const bool closes = Reaches(accepted, owned, owner);
    ASSERT_EQ(graph.AddArc(owner, owned), closes ? kErrNotFound : kOk) << owner << " -> " << owned;
    if (closes) {
      ++refused;
    } else {
      accepted[owner].push_back(owned);
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, arcs);
}

// A path of recorded arcs from one node to another: the loop a refused
// arc would close, read back by its owner's load to name its members.
TEST(OwnershipGraphTest, PathFollowsTheRecordedArcs) {
  struct Case {
    const char* what;
    u32 nodes;
    std::vector<Arc> arcs;
    u32 from, to;
    std::vector<u32> path;
  };
  const Case cases[] = {
      {"a chain", 4, {{0, 1}, {1, 2}, {2, 3}}, 0, 3, {0, 1, 2, 3}},
      {"the node itself", 2, {{0, 1}}, 1, 1, {1}},
      {"against the arcs", 3, {{0, 1}, {1, 2}}, 2, 0, {}},
      // 0 reaches 3 through 1 and 2, and directly through 4 after them:
      // the shortest path.
      {"the shortest of two", 5, {{0, 1}, {1, 2}, {2, 3}, {0, 4}, {4, 3}}, 0, 3, {0, 4, 3}},
      // 2 is held by 0 and by 1: the path from 1 runs through it.
      {"through a shared node", 5, {{0, 2}, {1, 2}, {2, 3}, {3, 4}}, 1, 4, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    COwnershipGraph graph = GraphOf(c.nodes);
    for (const Arc& arc : c.arcs) ASSERT_EQ(graph.AddArc(arc.first, arc.second), kOk);
    EXPECT_EQ(graph.FindPath(c.from, c.to), c.path);
  }
}

TEST(OwnershipGraphTest, AnswersAgreeWithAPlainSearchOnRandomArcs) {
  // Enough arcs per graph that the searches on one level run out of their
  // allowance and nodes are lifted, on sparse and dense graphs.
  struct Case {
    u32 seed;
    u32 nodes;
    u32 arcs;
  };
  const Case cases[] = {{1, 40, 400}, {2, 300, 3000}, {3, 1000, 1500}, {4, 60, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 random(c.seed);
    COwnershipGraph graph = GraphOf(c.nodes);
    std::vector<std::vector<u32>> accepted(c.nodes);
    AddRandomArcs(graph, accepted, random, c.arcs);
  }
}

// Nodes that start on levels of their own (an order the caller read off
// the references beforehand), some of them against the arcs that follow,
// and a forest entered first whose arcs run against those levels: every
// answer is still exact.
TEST(OwnershipGraphTest, StartingLevelsAgainstTheArcsKeepTheAnswersExact) {
  struct Case {
    u32 seed;
    u32 nodes;
    u32 levels;  // starting levels drawn from 1 to this
    u32 arcs;
  };
  const Case cases[] = {{5, 40, 3, 400}, {6, 300, 40, 3000}, {7, 1000, 1000, 1500}, {8, 60, 2, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 random(c.seed);
    std::uniform_int_distribution<u32> level(1, c.levels);
    COwnershipGraph graph;
    for (u32 i = 0; i < c.nodes; ++i) {
      u32 index = 0;
      ASSERT_EQ(graph.AddNode(index, level(random)), kOk);
    }
    std::vector<std::vector<u32>> accepted(c.nodes);
    // A forest: each node after the first owned by one earlier node, or by none.
    for (u32 i = 1; i < c.nodes; ++i) {
      if (random() % 3 == 0) continue;
      const u32 owner = static_cast<u32>(random() % i);
      ASSERT_EQ(graph.AddArcOfForest(owner, i), kOk);
      accepted[owner].push_back(i);
    }
    AddRandomArcs(graph, accepted, random, c.arcs);
  }
}

}  // namespace
}  // namespace KT
