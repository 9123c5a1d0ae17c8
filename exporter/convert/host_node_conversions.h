// HostNodeConversions: which converted node each host node became. The node
// conversion records every node it makes under the host node it made it
// from, and every later step that acts on a host node's converted node
// (its children, a skin's bones, a physique's nodes, keys, lights, the
// passes that take nodes out) asks here, never by the host node's name: a
// description may give several nodes one name, and the host has already
// resolved which of them each parent, bone and weight means.
#pragma once

#include <cstddef>
#include <vector>

#include "objectmodel/flat_hash_map.h"
#include "objectmodel/pointer.h"
#include "scene/node.h"

class INode;

class HostNodeConversions {
 public:
  // Records that `node` was made from `host`; a null argument or a host
  // node already recorded changes nothing. The node is held for the
  // record's life, so an answer never points at a freed node even after a
  // pass has taken it out of the tree.
  void Add(INode* host, KT::CNode* node);
  // The converted node made from `host`, wherever it now stands (in the
  // tree or taken out); null when none was made.
  KT::CNode* Converted(const INode* host) const;
  // The host node `node` was made from; null for a node made otherwise
  // (the root, a node of a loaded file).
  INode* Host(const KT::CNode* node) const;
  // True when no node was recorded: the converted tree did not come from
  // the host's nodes (a loaded base-bone file), or nothing converted.
  bool Empty() const { return held_.empty(); }
  std::size_t Size() const { return held_.size(); }
  void Clear();

 private:
  KT::CFlatHashMap<const INode*, KT::CNode*> converted_;
  KT::CFlatHashMap<const KT::CNode*, INode*> hosts_;
  std::vector<KT::CPointer<KT::CNode>> held_;
};
