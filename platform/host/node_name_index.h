// KT::Host::NodeNameIndex: how a scene description file finds a node by its
// name. Node names need not be unique; a reference names a node and stands
// at a place in the file's list of nodes (the node it belongs to), and the
// place decides which of the nodes of that name it means. The reader
// resolves every reference with it, and the writer checks with it that the
// order it writes keeps what every reference means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KT::Host {

class NodeNameIndex {
 public:
  // What Find answers besides a position.
  static constexpr int kRoot = -1;  // the scene root (a parent reference only)
  static constexpr int kNone = -2;  // no node of that name

  // Room for `count` names without growing.
  void Reserve(std::size_t count);
  // Appends the name of the node at the next position (0, 1, ...).
  void Add(std::string_view name);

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

  // The first position of a node named `name`, or kNone.
  int First(std::string_view name) const;

 private:
  struct Group {
    std::string name;
    std::size_t hash = 0;
    std::uint32_t count = 0;  // the nodes of that name
  };
  static constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;

  // The id of the group of `name`, or kNoGroup.
  std::uint32_t GroupOf(std::string_view name) const;
  // A slot of the table of names: a group and the low bits of its name's
  // hash, so that a probe reads a group only when those bits agree.
  struct Slot {
    std::uint32_t group = kNoGroup;
    std::uint32_t tag = 0;
  };
  // The slot that holds the group of `name` (of hash `hash`), or the empty
  // slot where it would go.
  std::size_t SlotOf(std::string_view name, std::size_t hash) const;
  // Spreads the groups over `size` slots (a power of two).
  void Rehash(std::size_t size);
  // Lists each group's positions, ascending, in one array (a group's run
  // starts at begins_[group]): the names are all added before the first
  // lookup, so the lists are laid out once rather than grown one vector per
  // name. A lookup after further additions lays them out again.
  void Order() const;

  std::vector<Group> groups_;
  std::vector<Slot> slots_;            // at most half full
  std::vector<std::uint32_t> groupOf_;  // the group of each position
  mutable std::vector<std::uint32_t> begins_;
  mutable std::vector<int> positions_;
  mutable bool ordered_ = true;
};

}  // namespace KT::Host
