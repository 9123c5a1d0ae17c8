// KT::Host::NodeNameIndex: how a scene description file finds a node by its
// name. Node names need not be unique; a reference names a node and stands
// at a place in the file's list of nodes (the node it belongs to), and the
// place decides which of the nodes of that name it means. The reader
// resolves every reference with it, and the writer checks with it that the
// order it writes keeps what every reference means.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace KT::Host {

class NodeNameIndex {
 public:
  // What Find answers besides a position.
  static constexpr int kRoot = -1;  // the scene root (a parent reference only)
  static constexpr int kNone = -2;  // no node of that name

  // Appends the name of the node at the next position (0, 1, ...).
  void Add(const std::string& name);

  // The position of the node that a reference to `name`, belonging to the
  // node at position `from`, means:
  // - the nearest node of that name before `from` (for a skin bone or a
  //   physique weight the node at `from` itself counts, for a parent
  //   reference it does not);
  // - else, for a parent reference, kRoot when `name` is `rootName`;
  // - else the first node of that name after `from`;
  // - else, for a parent reference naming the node's own name, `from`
  //   (a node that is its own parent, which the cycle check refuses);
  // - else kNone.
  // Two binary searches, however many nodes share the name.
  int Find(const std::string& name, int from, bool parent, const std::string& rootName) const;

 private:
  std::unordered_map<std::string, std::vector<int>> positions_;  // ascending
  int count_ = 0;
};

}  // namespace KT::Host
