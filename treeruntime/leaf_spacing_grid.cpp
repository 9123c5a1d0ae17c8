#include "treeruntime/leaf_spacing_grid.h"

#include <algorithm>
#include <cmath>

#include "treeruntime/branch.h"

namespace trt {
namespace {

// Cells are numbered within +-2^30 on each axis; positions beyond share the
// outermost cells, which keeps every leaf the box can reach in a cell the
// box's range covers (both ends are clamped alike).
constexpr double kCellLimit = 1073741824.0;
constexpr std::size_t kSweptCells = 64;

bool IsFinite(const stVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// How far past s the float test can reach on an axis at `coordinate`: the
// sums l - s and l + s round by at most 2^-24 of |l| + s, and |l| is within
// s of |p|; 2^-20 covers both with room to spare.
double Margin(float coordinate, float s) {
  return (std::fabs(static_cast<double>(coordinate)) + static_cast<double>(s)) * 0x1p-20;
}

}  // namespace

std::int32_t CLeafSpacingGrid::CellOf(double v) const {
  return static_cast<std::int32_t>(std::clamp(std::floor(v / m_dCell), -kCellLimit, kCellLimit));
}

std::size_t CLeafSpacingGrid::Find(std::int32_t x, std::int32_t y, std::int32_t z) const {
  const std::size_t mask = m_vCells.size() - 1;
  std::uint64_t h = static_cast<std::uint32_t>(x) * 0x9E3779B97F4A7C15u;
  h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE3D27D4EB4Fu;
  h ^= static_cast<std::uint32_t>(z) * 0x165667B19E3779F9u;
  std::size_t slot = static_cast<std::size_t>(h ^ (h >> 29)) & mask;
  while (m_vCells[slot].m_uHead != kNone &&
         (m_vCells[slot].m_nX != x || m_vCells[slot].m_nY != y || m_vCells[slot].m_nZ != z)) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void CLeafSpacingGrid::Grow() {
  TreeVector<SCell> old(std::max(kSweptCells, 2 * m_vCells.size()));
  old.swap(m_vCells);
  for (const SCell& cell : old) {
    if (cell.m_uHead != kNone) m_vCells[Find(cell.m_nX, cell.m_nY, cell.m_nZ)] = cell;
  }
}

void CLeafSpacingGrid::Insert(std::uint32_t leaf, const stVec3& position) {
  // A leaf with a coordinate that is not finite never passes the test (its
  // sums are infinite or NaN), so it needs no cell.
  if (!IsFinite(position)) return;
  if (2 * (m_uUsedCells + 1) > m_vCells.size()) Grow();
  const std::int32_t x = CellOf(position.x);
  const std::int32_t y = CellOf(position.y);
  const std::int32_t z = CellOf(position.z);
  SCell& cell = m_vCells[Find(x, y, z)];
  if (cell.m_uHead == kNone) {
    cell.m_nX = x;
    cell.m_nY = y;
    cell.m_nZ = z;
    ++m_uUsedCells;
  }
  m_vNext[leaf] = cell.m_uHead;
  cell.m_uHead = leaf;
}

void CLeafSpacingGrid::Index(const TreeVector<SBillboardLeaf>& placed) {
  const std::size_t from = m_vNext.size();
  m_vNext.resize(placed.size(), kNone);
  for (std::size_t i = from; i < placed.size(); ++i) Insert(static_cast<std::uint32_t>(i), placed[i].m_vPosition);
  ChargeComputeWork(placed.size() - from, kComputeWorkPerSpacingTest);
}

void CLeafSpacingGrid::Restart(const TreeVector<SBillboardLeaf>* placed, double cell) {
  m_pList = placed;
  m_dCell = cell;
  m_vNext.clear();
  m_uUsedCells = 0;
  // A large table is given back rather than swept: lists that restart
  // often (the leaves of one branch) then pay for what they use.
  if (m_vCells.size() > kSweptCells) {
    FreeVector(m_vCells);
  } else {
    for (SCell& c : m_vCells) c.m_uHead = kNone;
  }
}

void CLeafSpacingGrid::Release() {
  Restart(nullptr, 0.0);
  FreeVector(m_vCells);
  FreeVector(m_vNext);
}

bool CLeafSpacingGrid::AnyWithin(const TreeVector<SBillboardLeaf>& placed, const stVec3& p, float s) {
  // No box holds a leaf for s <= 0 or NaN: the test's bounds cross.
  if (!(s > 0.0f)) return false;
  const auto scan = [&] {
    ChargeComputeWork(placed.size(), kComputeWorkPerSpacingTest);
    for (auto leaf = placed.rbegin(); leaf != placed.rend(); ++leaf) {
      if (InSpacingBox(leaf->m_vPosition, p, s)) return true;
    }
    return false;
  };
  if (placed.size() >= kNone || !std::isfinite(s) || !IsFinite(p)) return scan();
  if (&placed != m_pList || placed.size() < m_vNext.size()) Restart(&placed, s);
  if (m_dCell == 0.0 || s > 2.0 * m_dCell) Restart(&placed, s);
  Index(placed);
  if (m_uUsedCells == 0) return false;

  std::int32_t low[3];
  std::int32_t high[3];
  std::uint64_t cells = 1;
  const float at[3] = {p.x, p.y, p.z};
  for (int axis = 0; axis < 3; ++axis) {
    const double margin = static_cast<double>(s) + Margin(at[axis], s);
    low[axis] = CellOf(static_cast<double>(at[axis]) - margin);
    high[axis] = CellOf(static_cast<double>(at[axis]) + margin);
    cells *= static_cast<std::uint64_t>(static_cast<std::int64_t>(high[axis]) - low[axis] + 1);
    if (cells > kMaxCellsPerTest) return scan();
  }
  std::uint64_t tested = 0;
  bool found = false;
  for (std::int32_t x = low[0]; x <= high[0] && !found; ++x) {
    for (std::int32_t y = low[1]; y <= high[1] && !found; ++y) {
      for (std::int32_t z = low[2]; z <= high[2] && !found; ++z) {
        ++tested;
        for (std::uint32_t leaf = m_vCells[Find(x, y, z)].m_uHead; leaf != kNone; leaf = m_vNext[leaf]) {
          ++tested;
          if (InSpacingBox(placed[leaf].m_vPosition, p, s)) {
            found = true;
            break;
          }
        }
      }
    }
  }
  ChargeComputeWork(tested, kComputeWorkPerSpacingTest);
  return found;
}

}  // namespace trt
