/*
 * Keeps the host-to-converted node record as two lookups kept in step, one per direction, plus the
 * list of held nodes. Add fills all three only for a host node not yet recorded, and Clear empties
 * all three together.
 */
#include "exporter/convert/host_node_conversions.h"

void HostNodeConversions::Add(INode* host, KT::CNode* node) {
  if (host == nullptr || node == nullptr) return;
  if (!converted_.Emplace(host, node).second) return;
  hosts_.Emplace(node, host);
  held_.emplace_back(node);
}

KT::CNode* HostNodeConversions::Converted(const INode* host) const {
  if (host == nullptr) return nullptr;
  KT::CNode* const* found = converted_.Find(host);
  return found != nullptr ? *found : nullptr;
}

INode* HostNodeConversions::Host(const KT::CNode* node) const {
  if (node == nullptr) return nullptr;
  INode* const* found = hosts_.Find(node);
  return found != nullptr ? *found : nullptr;
}

void HostNodeConversions::Clear() {
  converted_.Clear();
  hosts_.Clear();
  held_.clear();
}
