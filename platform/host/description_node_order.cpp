#include "platform/host/description_node_order.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>

#include "platform/host/node_name_index.h"

namespace KT::Host {

namespace {

// A reference by name from the node `from` to the node `to`.
struct NameReference {
  int from = 0;
  int to = 0;
  bool parent = false;
};

// How the nodes of one name are arranged among themselves.
enum class NameArrangement {
  kTreeOrder,         // chains of same-name parents and children, by tree order
  kTreeOrderFlipped,  // the same, the first chain of two written child first
  kOwnOrder,          // the description's own order
};

// Let X1, X2, ... be the nodes of one name N in writing order. A reference
// to Xk from a node of another name reads back as Xk when it stands after
// Xk and before Xk+1; a reference to X1 may also stand before X1 (nothing
// of that name is seen yet, so the first one after is taken), except a
// parent reference when N is the root's name (that reads as the root). A
// parent reference from a node of name N reads as the node of name N just
// before it, or, from X1, as X2 (unless N is the root's name). So once the
// writer has fixed the order of the nodes of each name, every reference is
// a pair of "before" edges, and the order of the children of each node a
// chain of them: any topological order of those edges keeps every
// reference. The nodes of one name are ordered by one of a few
// arrangements; the first whose edges hold no cycle is taken, and its order
// is read back through NodeNameIndex, as the reader reads it, before it
// stands.
class NodeOrderPlanner {
 public:
  explicit NodeOrderPlanner(const SceneDescription& d) : d_(d), count_(static_cast<int>(d.nodes.size())) {}

  bool Plan(std::vector<int>& order, std::string& error);

 private:
  const std::string& Name(int node) const { return d_.nodes[static_cast<std::size_t>(node)].name; }
  int Parent(int node) const { return d_.nodes[static_cast<std::size_t>(node)].parent; }
  bool SameNameParent(int node) const {
    return Parent(node) >= 0 && group_[static_cast<std::size_t>(Parent(node))] == group_[static_cast<std::size_t>(node)];
  }
  bool Fail(int node, const std::string& why, std::string& error) const {
    error = "node \"" + Name(node) + "\": " + why;
    return false;
  }

  void Index();
  bool Expressible(std::string& error) const;
  void Arrange(NameArrangement how, std::vector<std::vector<int>>& byName) const;
  std::vector<int> Chain(int head) const;
  // A writing order for the arrangement, or false with `bad` a node whose
  // references it cannot keep.
  bool Schedule(const std::vector<std::vector<int>>& byName, std::vector<int>& order, int& bad) const;
  bool Keeps(const std::vector<int>& order, int& bad) const;

  const SceneDescription& d_;
  const int count_;
  std::vector<std::vector<int>> children_;  // [parent + 1], in description order
  std::vector<int> treeOrder_;              // parents first, children in order
  std::vector<int> rank_;                   // the place of each node in treeOrder_
  std::vector<int> group_;                  // which name
  std::vector<std::vector<int>> groups_;    // the nodes of each name, ascending
  std::vector<std::vector<int>> sameNameChildren_;
  std::vector<NameReference> references_;
};

void NodeOrderPlanner::Index() {
  children_.assign(static_cast<std::size_t>(count_) + 1, {});
  for (int i = 0; i < count_; ++i) children_[static_cast<std::size_t>(Parent(i) + 1)].push_back(i);
  treeOrder_.clear();
  rank_.assign(static_cast<std::size_t>(count_), 0);
  std::vector<int> stack(children_[0].rbegin(), children_[0].rend());
  while (!stack.empty()) {
    const int at = stack.back();
    stack.pop_back();
    rank_[static_cast<std::size_t>(at)] = static_cast<int>(treeOrder_.size());
    treeOrder_.push_back(at);
    const auto& below = children_[static_cast<std::size_t>(at + 1)];
    stack.insert(stack.end(), below.rbegin(), below.rend());
  }
  std::unordered_map<std::string, int> groupOf;
  group_.assign(static_cast<std::size_t>(count_), 0);
  for (int i = 0; i < count_; ++i) {
    const auto [at, added] = groupOf.emplace(Name(i), static_cast<int>(groups_.size()));
    if (added) groups_.emplace_back();
    group_[static_cast<std::size_t>(i)] = at->second;
    groups_[static_cast<std::size_t>(at->second)].push_back(i);
  }
  sameNameChildren_.assign(static_cast<std::size_t>(count_), {});
  for (int i = 0; i < count_; ++i) {
    if (SameNameParent(i)) sameNameChildren_[static_cast<std::size_t>(Parent(i))].push_back(i);
    if (Parent(i) >= 0) references_.push_back({i, Parent(i), true});
  }
  // Skin bones and physique weights, each pair of nodes once.
  std::vector<std::pair<int, int>> named;
  for (int i = 0; i < count_; ++i) {
    for (const ModifierDesc& m : d_.nodes[static_cast<std::size_t>(i)].modifiers) {
      for (const int bone : m.bones) named.emplace_back(i, bone);
      if (m.kind != ModifierKind::kPhysique) continue;
      for (const VertexWeightsDesc& v : m.vertices)
        for (const WeightDesc& w : v.weights) named.emplace_back(i, w.target);
    }
  }
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  for (const auto& [from, to] : named)
    if (from != to) references_.push_back({from, to, false});
}

// What no order can keep. The nodes of one name that are parent and child
// stand next to each other among the nodes of that name, the child after
// the parent, except that a first child may stand first with its parent
// second: so a node has at most two children of its name, and two only
// when the first of them can stand first (no parent of the same name, not
// the root's name, no child of the same name, and no other node of the
// name wants that place).
bool NodeOrderPlanner::Expressible(std::string& error) const {
  for (const NameReference& r : references_) {
    if (!r.parent && group_[static_cast<std::size_t>(r.from)] == group_[static_cast<std::size_t>(r.to)])
      return Fail(r.from, "a modifier names another node \"" + Name(r.to) + "\", which a file reads as the node itself", error);
  }
  const std::string why = "a file cannot name its parent apart from the other nodes named \"";
  std::vector<bool> firstTaken(groups_.size(), false);
  for (const int p : treeOrder_) {
    const std::vector<int>& kids = sameNameChildren_[static_cast<std::size_t>(p)];
    if (kids.size() < 2) continue;
    if (kids.size() > 2) return Fail(kids[2], why + Name(p) + "\"", error);
    const std::size_t g = static_cast<std::size_t>(group_[static_cast<std::size_t>(p)]);
    if (SameNameParent(p) || Name(p) == d_.rootName || firstTaken[g]) return Fail(kids[1], why + Name(p) + "\"", error);
    firstTaken[g] = true;
    const std::vector<int>& grandKids = sameNameChildren_[static_cast<std::size_t>(kids[0])];
    if (!grandKids.empty()) return Fail(grandKids[0], why + Name(p) + "\"", error);
  }
  return true;
}

// A node followed by its only same-name child, that child's, and so on.
std::vector<int> NodeOrderPlanner::Chain(int head) const {
  std::vector<int> chain{head};
  while (sameNameChildren_[static_cast<std::size_t>(chain.back())].size() == 1)
    chain.push_back(sameNameChildren_[static_cast<std::size_t>(chain.back())][0]);
  return chain;
}

void NodeOrderPlanner::Arrange(NameArrangement how, std::vector<std::vector<int>>& byName) const {
  byName.assign(groups_.size(), {});
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    std::vector<int>& arranged = byName[g];
    if (how == NameArrangement::kOwnOrder || groups_[g].size() == 1) {
      arranged = groups_[g];
      continue;
    }
    std::vector<int> heads;
    for (const int node : groups_[g])
      if (!SameNameParent(node)) heads.push_back(node);
    std::sort(heads.begin(), heads.end(), [&](int a, int b) { return rank_[static_cast<std::size_t>(a)] < rank_[static_cast<std::size_t>(b)]; });
    // A node with two children of its name stands between them, first.
    const auto pair = std::find_if(heads.begin(), heads.end(), [&](int h) { return sameNameChildren_[static_cast<std::size_t>(h)].size() == 2; });
    if (pair != heads.end()) {
      const std::vector<int>& kids = sameNameChildren_[static_cast<std::size_t>(*pair)];
      arranged = {kids[0], *pair};
      const std::vector<int> rest = Chain(kids[1]);
      arranged.insert(arranged.end(), rest.begin(), rest.end());
      heads.erase(pair);
    } else if (how == NameArrangement::kTreeOrderFlipped && Name(heads[0]) != d_.rootName &&
               sameNameChildren_[static_cast<std::size_t>(heads[0])].size() == 1) {
      const int kid = sameNameChildren_[static_cast<std::size_t>(heads[0])][0];
      if (sameNameChildren_[static_cast<std::size_t>(kid)].empty()) {
        arranged = {kid, heads[0]};
        heads.erase(heads.begin());
      }
    }
    for (const int head : heads) {
      const std::vector<int> chain = Chain(head);
      arranged.insert(arranged.end(), chain.begin(), chain.end());
    }
  }
}

bool NodeOrderPlanner::Schedule(const std::vector<std::vector<int>>& byName, std::vector<int>& order, int& bad) const {
  const std::size_t n = static_cast<std::size_t>(count_);
  std::vector<int> place(n, 0);  // among the nodes of its name
  std::vector<int> next(n, -1);  // the next node of its name
  std::vector<std::pair<int, int>> edges;
  for (const std::vector<int>& arranged : byName) {
    for (std::size_t k = 0; k < arranged.size(); ++k) {
      place[static_cast<std::size_t>(arranged[k])] = static_cast<int>(k);
      if (k + 1 < arranged.size()) {
        next[static_cast<std::size_t>(arranged[k])] = arranged[k + 1];
        edges.emplace_back(arranged[k], arranged[k + 1]);
      }
    }
  }
  for (const std::vector<int>& kids : children_)
    for (std::size_t k = 1; k < kids.size(); ++k) edges.emplace_back(kids[k - 1], kids[k]);
  for (const NameReference& r : references_) {
    const std::size_t from = static_cast<std::size_t>(r.from);
    const std::size_t to = static_cast<std::size_t>(r.to);
    if (group_[from] == group_[to]) {
      // A parent of the same name (Expressible refused the others): the
      // node just before among the nodes of the name, or the second for
      // the first.
      const bool second = place[from] == 0 && place[to] == 1 && Name(r.to) != d_.rootName;
      if (place[from] != place[to] + 1 && !second) {
        bad = r.from;
        return false;
      }
      continue;
    }
    if (place[to] > 0 || (r.parent && Name(r.to) == d_.rootName)) edges.emplace_back(r.to, r.from);
    if (next[to] >= 0) edges.emplace_back(r.from, next[to]);
  }
  // Kahn's sort, the ready node first in the tree's order.
  std::vector<int> start(n + 1, 0);
  for (const auto& e : edges) ++start[static_cast<std::size_t>(e.first) + 1];
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<int> targets(edges.size());
  std::vector<int> fill(start.begin(), start.end() - 1);
  std::vector<int> waiting(n, 0);
  for (const auto& e : edges) {
    targets[static_cast<std::size_t>(fill[static_cast<std::size_t>(e.first)]++)] = e.second;
    ++waiting[static_cast<std::size_t>(e.second)];
  }
  std::priority_queue<int, std::vector<int>, std::greater<int>> ready;  // ranks
  for (std::size_t i = 0; i < n; ++i)
    if (waiting[i] == 0) ready.push(rank_[i]);
  order.clear();
  while (!ready.empty()) {
    const int at = treeOrder_[static_cast<std::size_t>(ready.top())];
    ready.pop();
    order.push_back(at);
    for (int e = start[static_cast<std::size_t>(at)]; e < start[static_cast<std::size_t>(at) + 1]; ++e) {
      const std::size_t target = static_cast<std::size_t>(targets[static_cast<std::size_t>(e)]);
      if (--waiting[target] == 0) ready.push(rank_[target]);
    }
  }
  if (order.size() == n) return true;
  // A cycle: name the first node of it in the tree's order.
  for (const int node : treeOrder_) {
    if (waiting[static_cast<std::size_t>(node)] > 0) {
      bad = node;
      break;
    }
  }
  return false;
}

// Reads the references back as a file in `order` would.
bool NodeOrderPlanner::Keeps(const std::vector<int>& order, int& bad) const {
  std::vector<int> place(static_cast<std::size_t>(count_), 0);
  NodeNameIndex index;
  index.Reserve(order.size());
  for (std::size_t p = 0; p < order.size(); ++p) {
    place[static_cast<std::size_t>(order[p])] = static_cast<int>(p);
    index.Add(Name(order[p]));
  }
  for (const NameReference& r : references_) {
    if (index.Find(Name(r.to), place[static_cast<std::size_t>(r.from)], r.parent, d_.rootName) != place[static_cast<std::size_t>(r.to)]) {
      bad = r.from;
      return false;
    }
  }
  return true;
}

bool NodeOrderPlanner::Plan(std::vector<int>& order, std::string& error) {
  Index();
  if (groups_.size() == static_cast<std::size_t>(count_)) {
    order = treeOrder_;  // distinct names: every reference finds its node anywhere
    return true;
  }
  if (!Expressible(error)) return false;
  int bad = -1;
  for (const NameArrangement how : {NameArrangement::kTreeOrder, NameArrangement::kTreeOrderFlipped, NameArrangement::kOwnOrder}) {
    std::vector<std::vector<int>> byName;
    Arrange(how, byName);
    if (Schedule(byName, order, bad) && Keeps(order, bad)) return true;
  }
  order.clear();
  // Named: the first node whose reference the tree's order would change.
  Keeps(treeOrder_, bad);
  return Fail(bad, "the writer finds no node order in which every name it refers to reads back as the same node", error);
}

}  // namespace

bool DescriptionNodeOrder(const SceneDescription& description, std::vector<int>& order, std::string& error) {
  NodeOrderPlanner planner(description);
  return planner.Plan(order, error);
}

}  // namespace KT::Host
