// KT::CNodeParentSettle: the parent of a spatial that several nodes of one
// file list as a child, settled once the file's link pass is over.
//
// The link pass takes the records in ascending id order, and the first node
// to link claims each child; a second node listing the same spatial used to
// lose it to whichever node had the lower id, and when that node was held
// by nothing, the child and all it holds left the scene. Here every listing
// is claimed as an owning reference while linking (so a listing that would
// close a loop refuses the file whatever the ids), the child stays in every
// listing node's list until the pass is over, and then one rule that reads
// the file's content picks its parent: the listing node that the walk from
// the delivered roots reaches first, else (no listing node is reached) the
// listing node whose record comes first in the file. The other nodes lose
// the entry. Files whose nodes list each child once (every file the writer
// makes) never queue the step.
#pragma once

#include <utility>
#include <vector>

#include "objectmodel/pointer.h"
#include "objectmodel/pointer_pair_set.h"
#include "objectmodel/stream.h"

namespace KT {

class CNode;
class CSpatial;

class CNodeParentSettle final : public CStream::CLinkPassNote {
 public:
  // For CNode::Link, for `child` whose Parent is another node already: claims
  // the listing (kErrNotFound when it would close an ownership loop),
  // appends the child to `children` (the list of `lister`) and queues the
  // settle. A node listing the same child twice keeps the first listing:
  // kOk, nothing changes.
  static Result NoteListing(CStream& stream, CNode* lister, CSpatial* child,
                            std::vector<CPointer<CSpatial>>& children);

 private:
  static const void* Key();
  Result Settle(CStream& stream);

  // The listings beyond each child's first, in the order the nodes linked.
  std::vector<std::pair<CSpatial*, CNode*>> listings_;
  CPointerPairSet noted_;
};

}  // namespace KT
