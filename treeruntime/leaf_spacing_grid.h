// CLeafSpacingGrid: the spacing test of leaf placement over a grid of the
// leaves placed so far.
//
// A leaf is dropped when an earlier leaf lies strictly inside the box of
// half-edge s about it (for each axis l - s < p < l + s, in float). Tested
// leaf by leaf over every earlier leaf, the tree's leaves cost their count
// squared (14,251 leaves: about a hundred million tests). The grid buckets
// the leaves by cubic cells of about s and tests only those in the cells
// the box can reach, with a margin that covers the rounding of the float
// test, so it answers as the full scan does, to the bit, at any position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "treeruntime/billboard_leaf.h"
#include "treeruntime/tree_math.h"
#include "treeruntime/tree_memory.h"

namespace trt {

// The spacing test of one earlier leaf at `l` against a new one at `p`.
inline bool InSpacingBox(const stVec3& l, const stVec3& p, float s) {
  return l.x - s < p.x && p.x < l.x + s && l.y - s < p.y && p.y < l.y + s && l.z - s < p.z && p.z < l.z + s;
}

class CLeafSpacingGrid {
 public:
  // Whether a leaf of `placed` passes InSpacingBox against `p` and `s`: the
  // answer of the scan over every leaf of `placed`. The grid indexes the
  // leaves appended to `placed` since the last call; another list, or a
  // list shorter than what it indexed (emptied), starts it afresh, and so
  // does an `s` more than twice the cell edge (the edge becomes s). A
  // position or s that is not finite, or a box reaching more than
  // kMaxCellsPerTest cells, is tested against every leaf. Charges the
  // compute's work budget kComputeWorkPerSpacingTest units per leaf
  // indexed, per leaf tested and per cell looked up (std::length_error once
  // it is spent).
  bool AnyWithin(const TreeVector<SBillboardLeaf>& placed, const stVec3& p, float s);
  // Forgets every leaf and gives the memory back (a tree starts; a compute
  // ends).
  void Release();

  static constexpr std::uint64_t kMaxCellsPerTest = 512;

 private:
  struct SCell {
    std::int32_t m_nX = 0;
    std::int32_t m_nY = 0;
    std::int32_t m_nZ = 0;
    std::uint32_t m_uHead = kNone;  // the newest leaf of the cell
  };
  static constexpr std::uint32_t kNone = 0xffffffffu;

  std::int32_t CellOf(double v) const;
  // The slot of cell (x, y, z): its own, or the empty one it would take.
  std::size_t Find(std::int32_t x, std::int32_t y, std::int32_t z) const;
  void Index(const TreeVector<SBillboardLeaf>& placed);
  void Insert(std::uint32_t leaf, const stVec3& position);
  void Grow();
  void Restart(const TreeVector<SBillboardLeaf>* placed, double cell);

  const TreeVector<SBillboardLeaf>* m_pList = nullptr;
  double m_dCell = 0.0;  // 0: no grid yet
  TreeVector<SCell> m_vCells;  // open addressing, a power of two long
  std::size_t m_uUsedCells = 0;
  // Per indexed leaf, the leaf indexed before it in its cell (kNone ends).
  TreeVector<std::uint32_t> m_vNext;
};

}  // namespace trt
