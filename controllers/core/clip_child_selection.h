// KT::ClipChildSelection and KT::CClipsByChild: some of a clip container's
// children and the clip list that goes with them, for a copy of the
// container that holds only those children (CClip::RestrictClone).
//
// The clip list of such a copy is the one RemoveChild of every other child
// would leave (RemoveClipsOfChild, layer.h): a clip naming a kept child
// stays and names that child's position among the kept ones; a clip naming
// a child that is not kept goes; a clip of no child (negative ClipID) stays
// as it is; a clip naming past the list stays and moves down by the number
// of children not kept. The clips keep their order.
//
// CClipsByChild lists, once per container, which clips name which child, so
// that the clip list of one selection costs the clips it keeps (and the
// clips that name no child of the list, which every selection keeps), not
// the whole list: a container with one child and one clip per animation
// clip pays each clip once over all the clips' selections.
#pragma once

#include <vector>

#include "controllers/core/clip_key.h"
#include "objectmodel/types.h"

namespace KT {

struct ClipChildSelection {
  // Indices into the container's child list, ascending; the copy holds
  // these children in this order.
  std::vector<u32> children;
  // The copy's clip list, its ClipIDs naming positions in `children`.
  std::vector<CClipKey> clips;
};

class CClipsByChild {
 public:
  // Indexes `clips` for a container of `childCount` children; `clips` must
  // outlive this index and stay unchanged while it is used. kOk, or
  // kErrOutOfMemory (the index is then empty and selects nothing).
  Result Build(const std::vector<CClipKey>& clips, u32 childCount);

  // The selection of the children at `kept` (ascending, each below the
  // child count; kErrInvalidArg otherwise): `out.children` = `kept`, and
  // `out.clips` as the file comment says. kOk, kErrInvalidArg, or
  // kErrOutOfMemory (`out` is then unspecified).
  Result Select(const std::vector<u32>& kept, ClipChildSelection& out) const;

 private:
  const std::vector<CClipKey>* clips_ = nullptr;
  u32 childCount_ = 0;
  // The positions of the clips naming child c are
  // positions_[first_[c]] .. positions_[first_[c + 1] - 1], ascending.
  std::vector<u32> first_;
  std::vector<u32> positions_;
  // The positions of the clips naming no child of the list (negative or
  // past the end), ascending.
  std::vector<u32> unbound_;
};

}  // namespace KT
