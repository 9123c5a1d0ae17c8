#include "controllers/core/bone_skin_control.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "objectmodel/class_factory.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/vector_growth.h"
#include "scene/geometry.h"
#include "scene/spatial.h"

namespace KT {

namespace {

using Vec3 = CVector3<float>;

constinit thread_local CBoneSkinWork boneSkinWork;

// The number of (weight, bone) pairs of an entry. The two arrays always
// have one length; taking the shorter keeps every reader in bounds anyway.
u32 PairCount(const CBoneSkinControl::SkinWeight& entry) {
  return static_cast<u32>(std::min(entry.PureWeight.size(), entry.BoneID.size()));
}

// (p, 1) x m with the divide by w: the arithmetic of Vec3TransformCoord,
// inlined because it runs once per skinned vertex.
inline Vec3 TransformPoint(const Vec3& p, const f32 (&m)[4][4]) {
  const f32 x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
  const f32 y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
  const f32 z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
  const f32 w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
  if (w == 0.0f) return {0.0f, 0.0f, 0.0f};
  return {x / w, y / w, z / w};
}

// a[e] += b[e] x s for the sixteen elements, or, for affine matrices
// (column 3 exactly (0, 0, 0, 1)), for columns 0-2 with a[3][3] += s:
// column 3 of the sum is then (0, 0, 0, total weight) to the last bit, so
// the result is the same as the full sum's.
template <bool kAffine>
inline void AddScaled(f32 (&a)[4][4], const f32 (&b)[4][4], f32 s) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) a[r][c] += b[r][c] * s;
    if constexpr (!kAffine) a[r][3] += b[r][3] * s;
  }
  if constexpr (kAffine) a[3][3] += s;
}

bool IsAffine(const CMatrix4& m) {
  return m.m[0][3] == 0.0f && m.m[1][3] == 0.0f && m.m[2][3] == 0.0f && m.m[3][3] == 1.0f;
}

// Walks positions [0, count): a vertex without pairs moves by `rigid` when
// `moveUnweighted`; the others become blend(position, first pair, end of
// its pairs).
template <typename Blend>
void ForEachSkinnedVertex(Vec3* positions, u32 count, const u32* first, const CMatrix4& rigid, bool moveUnweighted,
                          Blend&& blend) {
  for (u32 j = 0; j < count; ++j) {
    const u32 begin = first[j];
    const u32 end = first[j + 1];
    if (begin != end) {
      positions[j] = blend(positions[j], begin, end);
    } else if (moveUnweighted) {
      positions[j] = TransformPoint(positions[j], rigid.m);
    }
  }
}

// Skins positions [0, count) from the packed pairs (see Update).
template <bool kAffine>
void SkinPositions(Vec3* positions, u32 count, const u32* first, const f32* weights, const u8* ids,
                   const u8* usable, const CMatrix4* palette, const CMatrix4& rigid, bool moveUnweighted) {
  ForEachSkinnedVertex(positions, count, first, rigid, moveUnweighted, [&](const Vec3& p, u32 begin, u32 end) {
    CMatrix4 blend = kMatrix4Zero;
    f32 sum = 0.0f;
    for (u32 k = begin; k < end; ++k) {
      const u8 b = ids[k];
      // A bone that resolved to nothing: its weight falls to the rest.
      if (usable[b] == 0) continue;
      sum += weights[k];
      AddScaled<kAffine>(blend.m, palette[b].m, weights[k]);
    }
    if (sum < 1.0f) AddScaled<kAffine>(blend.m, rigid.m, 1.0f - sum);
    return TransformPoint(p, blend.m);
  });
}

#if defined(__GNUC__)
// The affine blend of a frame whose palette and rigid transform are all
// affine and whose every bone of the list resolved: the same arithmetic as
// SkinPositions<true>, element for element and in the same order, four
// elements of a row at a time. A row of a product is formed in four lanes;
// lane 3 of rows 0-2 is then put back to the exact 0 that the affine blend
// leaves there, and lane 3 of row 3 is the running sum of the weights
// (1 x s is s). The point is (p, 1) x blend in four lanes, lane 3 being w,
// and the three quotients by w are one division of four lanes.
using SkinLanes = f32 __attribute__((vector_size(16)));

inline SkinLanes LoadSkinRow(const f32 (&row)[4]) {
  SkinLanes lanes;
  std::memcpy(&lanes, row, sizeof(lanes));
  return lanes;
}

// The lanes with lane 3 made +0 (a mask, not a lane insert).
inline SkinLanes KeepXYZ(SkinLanes lanes) {
  using MaskLanes = u32 __attribute__((vector_size(16)));
  constexpr MaskLanes kXYZ = {~0u, ~0u, ~0u, 0u};
  MaskLanes bits;
  std::memcpy(&bits, &lanes, sizeof(bits));
  bits &= kXYZ;
  std::memcpy(&lanes, &bits, sizeof(lanes));
  return lanes;
}

void SkinAffinePositions(Vec3* positions, u32 count, const u32* first, const f32* weights, const u8* ids,
                         const CMatrix4* palette, const CMatrix4& rigid, bool moveUnweighted) {
  ForEachSkinnedVertex(positions, count, first, rigid, moveUnweighted, [&](const Vec3& p, u32 begin, u32 end) -> Vec3 {
    SkinLanes r0 = {0.0f, 0.0f, 0.0f, 0.0f};
    SkinLanes r1 = r0;
    SkinLanes r2 = r0;
    SkinLanes r3 = r0;
#pragma GCC unroll 4
    for (u32 k = begin; k < end; ++k) {
      const f32 (&m)[4][4] = palette[ids[k]].m;
      const f32 w = weights[k];
      r0 += LoadSkinRow(m[0]) * w;
      r1 += LoadSkinRow(m[1]) * w;
      r2 += LoadSkinRow(m[2]) * w;
      r3 += LoadSkinRow(m[3]) * w;
    }
    // Lane 3 of row 3 summed 1 x w for each pair: the weights' sum, added
    // in their order.
    const f32 sum = r3[3];
    if (sum < 1.0f) {
      const f32 rest = 1.0f - sum;
      r0 += LoadSkinRow(rigid.m[0]) * rest;
      r1 += LoadSkinRow(rigid.m[1]) * rest;
      r2 += LoadSkinRow(rigid.m[2]) * rest;
      r3 += LoadSkinRow(rigid.m[3]) * rest;
    }
    r0 = KeepXYZ(r0);
    r1 = KeepXYZ(r1);
    r2 = KeepXYZ(r2);
    const SkinLanes out = r0 * p.x + r1 * p.y + r2 * p.z + r3;
    const f32 w = out[3];
    if (w == 0.0f) return {0.0f, 0.0f, 0.0f};
    const SkinLanes q = out / w;
    return {q[0], q[1], q[2]};
  });
}
#endif

// Counts over [0, size): a Fenwick tree, for the sort below.
class CountTree {
 public:
  // Every count 0, or with `ones` every count 1.
  CountTree(std::size_t size, bool ones) : tree_(size + 1, 0) {
    // A node covers as many counts as its lowest set bit says.
    if (ones) {
      for (std::size_t i = 1; i < tree_.size(); ++i) tree_[i] = static_cast<u32>(i & (~i + 1));
    }
  }
  void Add(std::size_t i, u32 v) {
    for (++i; i < tree_.size(); i += i & (~i + 1)) {
      tree_[i] += v;
      ++boneSkinWork.sortSteps;
    }
  }
  void Remove(std::size_t i) {
    for (++i; i < tree_.size(); i += i & (~i + 1)) {
      --tree_[i];
      ++boneSkinWork.sortSteps;
    }
  }
  // The sum of the counts below i.
  u32 Below(std::size_t i) const {
    u32 sum = 0;
    for (; i > 0; i -= i & (~i + 1)) {
      sum += tree_[i];
      ++boneSkinWork.sortSteps;
    }
    return sum;
  }
  // The index at which the counts so far exceed k (the slot of the k-th
  // unit, from 0); the counts are 0 or 1.
  std::size_t Nth(u32 k) const {
    std::size_t at = 0;
    std::size_t step = std::bit_floor(tree_.size() - 1);
    for (; step != 0; step >>= 1) {
      ++boneSkinWork.sortSteps;
      if (at + step < tree_.size() && tree_[at + step] <= k) {
        at += step;
        k -= tree_[at];
      }
    }
    return at;
  }

 private:
  std::vector<u32> tree_;
};

// Above this many pairs an entry is sorted by SortLargeEntry.
constexpr u32 kLargeEntry = 32;

// The exchange sort of the stored weights, for a few pairs: for i from 0
// and j below i, pairs j and i are swapped when weight j < weight i. The
// result is descending, but not stable: equal weights move about, as files
// expect them to.
void ExchangeSort(f32* weights, u8* bones, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    boneSkinWork.sortSteps += i;
    for (u32 j = 0; j < i; ++j) {
      if (weights[j] < weights[i]) {
        std::swap(weights[j], weights[i]);
        std::swap(bones[j], bones[i]);
      }
    }
  }
}

// ExchangeSort's result for any number of pairs, in n log n steps rather
// than its n squared. What the exchange sort does, read off its loop:
//  - a NaN weight compares false with everything, so it is never swapped
//    and stays where it is, and the others move as if it were not there;
//  - inserting pair i keeps 0 .. i-1 descending: the pair goes after every
//    weight not below its own (so after its equals), and each run of equal
//    weights below it moves one place on with its first pair taken to the
//    run's end (the carried pair swaps with a run's first pair only).
// So the weights end in descending order, and the order within a run of
// one weight follows from its pairs' arrivals and from how many larger
// weights arrived in between, each of which turned the run by one: each
// run is kept as a ring (where it is read from, and where each pair went
// in), and laid out once at the end.
void SortLargeEntry(f32* weights, u8* bones, u32 n) {
  std::vector<u32> at;  // the positions of the weights that are numbers
  at.reserve(n);
  for (u32 i = 0; i < n; ++i) {
    if (!std::isnan(weights[i])) at.push_back(i);
  }
  const u32 m = static_cast<u32>(at.size());
  // Rank of each weight: 0 for the largest; equal weights (-0 and +0
  // among them) share one.
  std::vector<u32> byWeight(m);
  for (u32 k = 0; k < m; ++k) byWeight[k] = k;
  std::sort(byWeight.begin(), byWeight.end(), [&](u32 a, u32 b) {
    ++boneSkinWork.sortSteps;
    return weights[at[b]] < weights[at[a]];
  });
  std::vector<u32> rank(m);
  u32 runs = 0;
  for (u32 k = 0; k < m; ++k) {
    if (k == 0 || weights[at[byWeight[k]]] < weights[at[byWeight[k - 1]]]) ++runs;
    rank[byWeight[k]] = runs - 1;
  }
  struct Run {
    u32 length = 0;
    u32 head = 0;    // where the ring is read from
    u32 larger = 0;  // larger weights arrived when a pair last went in
    u32 start = 0;   // the run's first slot in the result
  };
  std::vector<Run> ring(runs);
  std::vector<u32> insertedAt(m);  // where each pair went into its ring
  CountTree arrived(runs, false);
  for (u32 k = 0; k < m; ++k) {
    Run& run = ring[rank[k]];
    const u32 larger = arrived.Below(rank[k]);
    if (run.length > 0) run.head = static_cast<u32>((u64{run.head} + (larger - run.larger)) % run.length);
    // Appended at the end of the ring as read: just before its head.
    insertedAt[k] = run.head;
    ++run.length;
    run.head = (run.head + 1) % run.length;
    run.larger = larger;
    arrived.Add(rank[k], 1);
  }
  u32 start = 0;
  for (u32 r = 0; r < runs; ++r) {
    Run& run = ring[r];
    run.head = static_cast<u32>((u64{run.head} + (arrived.Below(r) - run.larger)) % run.length);
    run.start = start;
    start += run.length;
  }
  // Each ring laid out from its insertions, the last first: a pair that
  // went in at place p holds the p-th slot of its run that no later pair
  // took.
  std::vector<u32> slotOf(m);  // by slot: the pair (k) that holds it
  CountTree free(m, true);
  for (u32 k = m; k-- > 0;) {
    const Run& run = ring[rank[k]];
    const std::size_t slot = free.Nth(free.Below(run.start) + insertedAt[k]);
    free.Remove(slot);
    slotOf[slot] = k;
  }
  const std::vector<f32> w(weights, weights + n);
  const std::vector<u8> b(bones, bones + n);
  u32 out = 0;
  for (const Run& run : ring) {
    for (u32 j = 0; j < run.length; ++j, ++out) {
      const u32 k = slotOf[run.start + (run.head + j) % run.length];
      weights[at[out]] = w[at[k]];
      bones[at[out]] = b[at[k]];
    }
  }
}

// Sorts n (weight, bone) pairs as ExchangeSort does.
void SortPairsDescending(f32* weights, u8* bones, u32 n) {
  // Pairs already descending, with no NaN among them, are left as they
  // are by the exchange sort (it swaps only a smaller weight before a
  // larger one): the files this library writes are such.
  bool sorted = true;
  boneSkinWork.sortSteps += n;
  for (u32 i = 0; sorted && i < n; ++i) {
    sorted = !std::isnan(weights[i]) && (i == 0 || !(weights[i - 1] < weights[i]));
  }
  if (sorted) return;
  if (n <= kLargeEntry) {
    ExchangeSort(weights, bones, n);
  } else {
    SortLargeEntry(weights, bones, n);
  }
}

}  // namespace

CBoneSkinWork& GetBoneSkinWork() { return boneSkinWork; }

CBoneSkinControl::CBoneSkinControl() = default;

CBoneSkinControl::CBoneSkinControl(const CBoneSkinControl& other)
    : CDataControl(other),
      skinWeightSet_(other.skinWeightSet_),
      boneXForm_(other.boneXForm_),
      referenceBone_(other.referenceBone_),
      palette_(other.palette_),
      usableBone_(other.usableBone_) {}

CBoneSkinControl::~CBoneSkinControl() = default;

Result CBoneSkinControl::GetBoundGeometry(CGeometry*& geometry) const {
  geometry = nullptr;
  if (GetObject() == nullptr) return kErrInvalidArg;
  geometry = DynamicCast<CGeometry>(GetObject());
  return geometry != nullptr ? kOk : kErrNotFound;
}

// --- tables ----------------------------------------------------------------------------------

Result CBoneSkinControl::SetSkinWeightListCount(u32 count) {
  try {
    skinWeightSet_.resize(count);
    WeightsChanged();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  } catch (const std::length_error&) {
    return kErrOutOfMemory;
  }
  SetModified();
  return kOk;
}

Result CBoneSkinControl::SetBoneXForm(u32 index, const CMatrix4& bindMatrix) {
  if (index >= boneXForm_.size()) return kErrOutOfRange;
  boneXForm_[index] = bindMatrix;
  SetModified();
  return kOk;
}

Result CBoneSkinControl::AddBone(CBase* bone, const CMatrix4& bindMatrix) {
  if (bone == nullptr) return kErrMissingObject;
  if (DynamicCast<CSpatial>(bone) == nullptr) return kErrNotFound;
  for (const CBase* listed : referenceBone_) {
    ++boneSkinWork.bonesCompared;
    if (listed != nullptr && listed->GetUniqueId() == bone->GetUniqueId()) return kDone;
  }
  try {
    // Both tables grow first, so that running out of memory leaves them
    // parallel.
    ReserveToAppend(referenceBone_, 1);
    ReserveToAppend(boneXForm_, 1);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  referenceBone_.push_back(bone);
  boneXForm_.push_back(bindMatrix);
  SetModified();
  return kOk;
}

Result CBoneSkinControl::AddSkinWeight(u32 list, u32 vertex, CBase* bone, f32 weight) {
  if (list >= skinWeightSet_.size()) return kErrOutOfRange;
  if (bone == nullptr) return kErrMissingObject;
  u32 index = 0;
  while (index < referenceBone_.size() &&
         (referenceBone_[index] == nullptr || referenceBone_[index]->GetUniqueId() != bone->GetUniqueId())) {
    ++index;
  }
  boneSkinWork.bonesCompared += index + (index < referenceBone_.size());
  if (index == referenceBone_.size()) return kErrMissingObject;
  return AddSkinWeightAt(list, vertex, index, weight);
}

Result CBoneSkinControl::AddSkinWeightAt(u32 list, u32 vertex, u32 boneIndex, f32 weight) {
  if (list >= skinWeightSet_.size() || boneIndex >= referenceBone_.size()) return kErrOutOfRange;
  // BoneID is one byte: a larger index would wrap onto another bone.
  if (boneIndex >= kMaxAddressableBones) return kErrOutOfRange;
  SkinWeightList& weights = skinWeightSet_[list];
  try {
    if (weights.size() <= vertex) weights.resize(static_cast<std::size_t>(vertex) + 1);
    SkinWeight& entry = weights[vertex];
    ReserveToAppend(entry.PureWeight, 1);
    ReserveToAppend(entry.BoneID, 1);
    entry.PureWeight.push_back(weight);
    entry.BoneID.push_back(static_cast<u8>(boneIndex));
    WeightsChanged();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  } catch (const std::length_error&) {
    return kErrOutOfMemory;
  }
  SetModified();
  return kOk;
}

Result CBoneSkinControl::SetReferenceBone(u32 index, CBase* bone) {
  if (index >= referenceBone_.size()) return kErrOutOfRange;
  if (bone == nullptr) return kErrMissingObject;
  if (DynamicCast<CSpatial>(bone) == nullptr) return kErrNotFound;
  referenceBone_[index] = bone;
  WeightsChanged();
  SetModified();
  return kOk;
}

Result CBoneSkinControl::RemoveBone(u32 index) {
  if (index >= referenceBone_.size()) return kErrOutOfRange;
  referenceBone_.erase(referenceBone_.begin() + index);
  if (index < boneXForm_.size()) boneXForm_.erase(boneXForm_.begin() + index);
  // Erasing shrinks every vector in place: nothing is allocated.
  for (SkinWeightList& list : skinWeightSet_) {
    for (SkinWeight& entry : list) {
      const bool withWeight = entry.Weight.size() == entry.BoneID.size();
      std::size_t kept = 0;
      for (std::size_t k = 0; k < entry.BoneID.size() && k < entry.PureWeight.size(); ++k) {
        if (entry.BoneID[k] == index) continue;
        entry.BoneID[kept] = static_cast<u8>(entry.BoneID[k] > index ? entry.BoneID[k] - 1 : entry.BoneID[k]);
        entry.PureWeight[kept] = entry.PureWeight[k];
        if (withWeight) entry.Weight[kept] = entry.Weight[k];
        ++kept;
      }
      entry.BoneID.resize(kept);
      entry.PureWeight.resize(kept);
      if (withWeight) entry.Weight.resize(kept);
    }
  }
  WeightsChanged();
  SetModified();
  return kOk;
}

void CBoneSkinControl::SortWeightsDescending() {
  WeightsChanged();
  for (SkinWeightList& list : skinWeightSet_) {
    for (SkinWeight& entry : list) SortPairsDescending(entry.PureWeight.data(), entry.BoneID.data(), PairCount(entry));
  }
}

// --- evaluation ------------------------------------------------------------------------------

Result CBoneSkinControl::PackWeights() {
  try {
    packed_.resize(skinWeightSet_.size());
    for (std::size_t i = 0; i < skinWeightSet_.size(); ++i) {
      const SkinWeightList& list = skinWeightSet_[i];
      PackedList& packed = packed_[i];
      packed.first.resize(list.size() + 1);
      std::size_t pairs = 0;
      for (std::size_t j = 0; j < list.size(); ++j) {
        packed.first[j] = static_cast<u32>(pairs);
        pairs += PairCount(list[j]);
      }
      packed.first[list.size()] = static_cast<u32>(pairs);
      packed.weights.resize(pairs);
      packed.bones.resize(pairs);
      for (std::size_t j = 0; j < list.size(); ++j) {
        const u32 n = PairCount(list[j]);
        std::copy_n(list[j].PureWeight.data(), n, packed.weights.data() + packed.first[j]);
        std::copy_n(list[j].BoneID.data(), n, packed.bones.data() + packed.first[j]);
      }
      packed.largestBone = packed.bones.empty() ? 0 : *std::max_element(packed.bones.begin(), packed.bones.end());
    }
  } catch (const std::bad_alloc&) {
    packed_.clear();
    packedValid_ = false;
    return kErrOutOfMemory;
  }
  packedValid_ = true;
  return kOk;
}

Result CBoneSkinControl::Update(i32) {
  if (!IsActive()) return kDone;
  CGeometry* geometry = nullptr;
  const Result r = GetBoundGeometry(geometry);
  if (Failed(r)) return r;
  for (CBase* bone : referenceBone_) {
    if (bone != nullptr && DynamicCast<CSpatial>(bone) == nullptr) return kErrNotFound;
  }
  // The list of the level the mesh copied into WorldXYZ.
  u32 lod = geometry->GetCurrentLod();
  const u32 levels = geometry->GetLodCount();
  if (levels > 0 && lod >= levels) lod = levels - 1;
  if (lod >= skinWeightSet_.size()) return kDone;

  const std::size_t bones = std::min(referenceBone_.size(), boneXForm_.size());
  if (palette_.size() != bones) {
    try {
      palette_.resize(bones);
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
  }
  // One flag for every value a bone index can take, so that no index can
  // reach past the palette.
  if (usableBone_.size() != kMaxAddressableBones) {
    try {
      usableBone_.assign(kMaxAddressableBones, 0);
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
  }

  // Positions already in world space are taken back to the geometry's
  // space by the palette, and the weight they lack stays where it is.
  const bool worldReady = geometry->IsWorldXYZReady();
  const CMatrix4& world = geometry->GetWorldMatrix();
  CMatrix4 toGeometry;
  if (worldReady) MatrixInverse(toGeometry, nullptr, world);
  const CMatrix4& rigid = worldReady ? kMatrix4Identity : world;

  // Bone and object transforms are affine in practice: their blend then
  // skips column 3, which stays (0, 0, 0, total weight).
  bool affine = IsAffine(rigid);
  for (std::size_t i = 0; i < usableBone_.size(); ++i) usableBone_[i] = 0;
  for (std::size_t i = 0; i < bones && i < kMaxAddressableBones; ++i) {
    // Checked above: a bone is null or a spatial.
    const CSpatial* bone = static_cast<const CSpatial*>(referenceBone_[i].Get());
    if (bone == nullptr) continue;
    palette_[i] = boneXForm_[i] * bone->GetWorldMatrix();
    if (worldReady) palette_[i] = toGeometry * palette_[i];
    usableBone_[i] = 1;
    affine = affine && IsAffine(palette_[i]);
  }

  if (!packedValid_) {
    const Result packed = PackWeights();
    if (Failed(packed)) return packed;
  }
  const PackedList& list = packed_[lod];
  CBuffer<Vec3>& xyz = geometry->GetWorldXYZ();
  const u32 count = xyz.GetCount();
  const u32 skinned = static_cast<u32>(std::min<std::size_t>(count, list.first.size() - 1));
  Vec3* positions = xyz.GetData();
  const u8* usable = usableBone_.data();
  const u32* first = list.first.data();
  const f32* weights = list.weights.data();
  const u8* ids = list.bones.data();
  // Every bone the list names resolved: no pair needs its bone asked.
  bool allUsable = true;
  for (u32 b = 0; b <= list.largestBone; ++b) allUsable = allUsable && usable[b] != 0;
#if defined(__GNUC__)
  if (affine && allUsable) {
    SkinAffinePositions(positions, skinned, first, weights, ids, palette_.data(), rigid, !worldReady);
  } else
#endif
  if (affine) {
    SkinPositions<true>(positions, skinned, first, weights, ids, usable, palette_.data(), rigid, !worldReady);
  } else {
    SkinPositions<false>(positions, skinned, first, weights, ids, usable, palette_.data(), rigid, !worldReady);
  }
  // Vertices the list does not reach move like unskinned ones.
  if (!worldReady) {
    for (u32 j = skinned; j < count; ++j) positions[j] = TransformPoint(positions[j], world.m);
  }
  geometry->SetWorldXYZReady(true);
  geometry->SetRecomputeNormals(true);
  return kOk;
}

Result CBoneSkinControl::Apply() { return kDone; }

Result CBoneSkinControl::UpdateTransform(i32) {
  if (!IsActive()) return kDone;
  CGeometry* geometry = nullptr;
  const Result r = GetBoundGeometry(geometry);
  if (Failed(r)) return r;
  geometry->SetHasDeformedWorldXYZ(true);
  return kOk;
}

Result CBoneSkinControl::GetUpdateDepth(i32 time, i32& depth) {
  for (CBase* bone : referenceBone_) {
    CSpatial* spatial = DynamicCast<CSpatial>(bone);
    if (spatial == nullptr) continue;
    i32 d = 0;
    if (Succeeded(spatial->RaiseUpdateDepth(time, d))) depth = std::max(depth, d);
  }
  return kOk;
}

Result CBoneSkinControl::GetDataUpdateDepth(void* context, i32& depth) {
  for (CBase* bone : referenceBone_) {
    CDorun* object = DynamicCast<CDorun>(bone);
    if (object == nullptr) continue;
    i32 d = 0;
    if (Succeeded(object->RaiseDataUpdateDepth(context, d))) depth = std::max(depth, d);
  }
  return kOk;
}

// --- root protocol ---------------------------------------------------------------------------

Result CBoneSkinControl::RemapReferences(const CloneMap& cloneMap) {
  for (CWeakPointer<CBase>& bone : referenceBone_) {
    if (bone == nullptr) continue;
    const auto it = cloneMap.find(bone);
    if (it != cloneMap.end()) bone = it->second.Get();
  }
  return CDataControl::RemapReferences(cloneMap);
}

Result CBoneSkinControl::ResolveReferencesInElement(CBase* root) {
  for (CWeakPointer<CBase>& bone : referenceBone_) {
    if (bone == nullptr) continue;
    bone = root->Find(bone->GetName().c_str(), &CSpatial::StaticClassRecord(), true, false);
  }
  return CDataControl::ResolveReferencesInElement(root);
}

Result CBoneSkinControl::CreateInstance(CPointer<CBase>& out) const {
  try {
    return CreateCopy(*this, out);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

Result CBoneSkinControl::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CBoneSkinControl* other = DynamicCast<CBoneSkinControl>(target);
  if (other == nullptr) return kErrNotFound;
  if (other == this) return CDataControl::CopyTo(target, displaced, flags);
  // The copies are made before anything changes, so that running out of
  // memory leaves the target as it was.
  std::vector<CWeakPointer<CBase>> bones;
  std::vector<SkinWeightList> weights;
  std::vector<CMatrix4> matrices;
  try {
    bones = referenceBone_;
    weights = skinWeightSet_;
    matrices = boneXForm_;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  const Result r = CDataControl::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->referenceBone_.swap(bones);
  other->skinWeightSet_.swap(weights);
  other->WeightsChanged();
  other->boneXForm_.swap(matrices);
  return kOk;
}

// --- persistence -----------------------------------------------------------------------------

Result CBoneSkinControl::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDataControl::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 version = stream.GetStoredVersion(StaticClassRecord());
  skinWeightSet_.clear();
  WeightsChanged();
  boneXForm_.clear();
  referenceBone_.clear();
  legacy_.clear();
  hasLegacy_ = false;
  legacyTableBytes_ = 0;
  try {
    if (version >= static_cast<i32>(kVersionBoneTables)) return LoadTables(stream, record, version);
    return LoadLegacyTables(stream, record);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  } catch (const std::length_error&) {
    return kErrOutOfMemory;
  }
}

Result CBoneSkinControl::LoadTables(CStream& stream, CStreamLoadRecord& record, i32 version) {
  u32 matrices = 0;
  Result r = ReadU32(stream, matrices);
  if (Succeeded(r)) r = stream.CheckAvailable(matrices, sizeof(CMatrix4));
  if (Failed(r)) return r;
  boneXForm_.resize(matrices);
  for (CMatrix4& m : boneXForm_) {
    r = ReadFloatBlock(stream, m);
    if (Failed(r)) return r;
  }
  // 2.01 stores exactly one list, without a count.
  u32 lists = 1;
  if (version >= static_cast<i32>(kVersionListCount)) {
    r = ReadU32(stream, lists);
    if (Failed(r)) return r;
  }
  // Lists and entries take 4 bytes on disk at the least and a vector or two
  // in memory: both grow as they are read.
  const auto readEntry = [&stream](SkinWeight& entry) {
    u32 m = 0;
    Result e = ReadU32(stream, m);
    if (Failed(e) || m == 0) return e;
    e = stream.CheckAvailable(m, sizeof(f32) + sizeof(u8));
    if (Failed(e)) return e;
    entry.PureWeight.resize(m);
    entry.BoneID.resize(m);
    e = ReadFloats(stream, entry.PureWeight.data(), m);
    if (Succeeded(e)) e = stream.Read(entry.BoneID.data(), m, m);
    return e;
  };
  r = ReadListElements(stream, skinWeightSet_, lists, 4, [&stream, &readEntry](SkinWeightList& list) {
    u32 entries = 0;
    const Result e = ReadU32(stream, entries);
    if (Failed(e)) return e;
    return ReadListElements(stream, list, entries, 4, readEntry);
  });
  if (Failed(r)) return r;
  u32 bones = 0;
  r = ReadU32(stream, bones);
  if (Succeeded(r)) r = stream.CheckAvailable(bones, 8);
  if (Failed(r)) return r;
  for (u32 i = 0; i < bones; ++i) {
    r = ReadObjectId(stream, record);
    if (Failed(r)) return r;
  }
  referenceBone_.assign(bones, nullptr);

  // Every bone has its bind matrix, and every index names a bone.
  if (matrices != bones) return kErrNotFound;
  for (const SkinWeightList& list : skinWeightSet_) {
    for (const SkinWeight& entry : list) {
      for (const u8 id : entry.BoneID) {
        if (id >= bones) return kErrNotFound;
      }
    }
  }
  return FinishLoadedWeights(stream);
}

namespace {

// A pair of the older per-bone form: a vertex index, then its weight.
struct LegacyWeightPair {
  u32 vertex;
  f32 weight;
  static constexpr u64 kStoredFloatWords = 0x2;  // the weight (stored_floats.h)
};
static_assert(sizeof(LegacyWeightPair) == 8);

}  // namespace

Result CBoneSkinControl::LoadLegacyTables(CStream& stream, CStreamLoadRecord& record) {
  // Per bone: id, bind matrix, pair count.
  constexpr u64 kBoneHead = 4 + sizeof(CMatrix4) + 4;
  u32 bones = 0;
  Result r = ReadU32(stream, bones);
  if (Succeeded(r)) r = stream.CheckAvailable(bones, kBoneHead);
  if (Failed(r)) return r;
  // After conversion each bone is named by one byte.
  if (bones > kMaxAddressableBones) return kErrNotFound;
  legacy_.resize(bones);
  // The bytes of the tables, which pay for the weight list made of them.
  legacyTableBytes_ = 4 + u64{bones} * kBoneHead;
  std::vector<LegacyWeightPair> pairs;
  for (LegacyBone& bone : legacy_) {
    u32 id = 0;
    u32 count = 0;
    r = ReadU32(stream, id);
    if (Succeeded(r)) r = ReadFloatBlock(stream, bone.bindMatrix);
    if (Succeeded(r)) r = ReadU32(stream, count);
    if (Succeeded(r)) r = stream.CheckAvailable(count, 8);
    if (Failed(r)) return r;
    // The 32-bit id widened with its sign.
    bone.id = static_cast<u64>(static_cast<i64>(static_cast<i32>(id)));
    legacyTableBytes_ += u64{count} * 8;
    r = ReadPodArray(stream, pairs, count);
    if (Failed(r)) return r;
    bone.vertices.resize(count);
    bone.weights.resize(count);
    for (u32 k = 0; k < count; ++k) {
      bone.vertices[k] = pairs[k].vertex;
      bone.weights[k] = pairs[k].weight;
    }
  }
  // The bones are listed in ascending order of their stored ids (bones
  // with one id stay in file order), and their ids queued in that order.
  std::stable_sort(legacy_.begin(), legacy_.end(),
                   [](const LegacyBone& a, const LegacyBone& b) { return a.id < b.id; });
  for (const LegacyBone& bone : legacy_) record.pendingIds.push_back(bone.id);
  skinWeightSet_.assign(1, SkinWeightList());
  hasLegacy_ = true;
  return kOk;
}

Result CBoneSkinControl::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CDataControl::Link(stream, record, flags);
  if (Failed(r)) return r;
  // The bones are plain pointers: one that the delivered roots do not keep
  // alive with this skin is dropped, and skipped like an unresolved one.
  stream.AddPostLinkStep([this, &stream] {
    for (CWeakPointer<CBase>& bone : referenceBone_) {
      if (!stream.CanReferTo(this, bone)) bone = nullptr;
    }
    return kOk;
  });
  if (!hasLegacy_) {
    for (CWeakPointer<CBase>& bone : referenceBone_) bone = stream.ObjectFromId(record.TakeNextId());
    return kOk;
  }
  // The bones take their queued ids now; the weight list is made once the
  // whole file is linked, when the bound geometry's level 0 is known
  // whatever the order in which the records link.
  try {
    referenceBone_.clear();
    boneXForm_.clear();
    referenceBone_.reserve(legacy_.size());
    boneXForm_.reserve(legacy_.size());
    for (const LegacyBone& bone : legacy_) {
      referenceBone_.push_back(stream.ObjectFromId(record.TakeNextId()));
      boneXForm_.push_back(bone.bindMatrix);
    }
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  stream.AddPostLinkStep([this, &stream]() -> Result {
    Result converted = kOk;
    try {
      converted = ConvertLegacyTables();
      if (Succeeded(converted)) converted = FinishLoadedWeights(stream);
    } catch (const std::bad_alloc&) {
      converted = kErrOutOfMemory;
    } catch (const std::length_error&) {
      converted = kErrOutOfMemory;
    }
    legacy_.clear();
    legacy_.shrink_to_fit();
    hasLegacy_ = false;
    return converted;
  });
  return kOk;
}

Result CBoneSkinControl::ConvertLegacyTables() {
  // The list reaches the largest vertex a pair of non-zero weight names,
  // and no further: the vertices after it have no weights, and a vertex
  // past the end of the list evaluates as one without weights does. Pairs
  // of weight 0 are dropped, so their vertex indices name nothing. When
  // the skin is bound to a geometry with a level 0, a vertex at or past
  // that level's vertex count names no vertex.
  const CGeometry* geometry = DynamicCast<CGeometry>(GetObject());
  const bool levelKnown = geometry != nullptr && geometry->GetLod(0) != nullptr;
  const u64 vertices = levelKnown ? geometry->GetLodVertexCount(0) : 0;
  u64 pairs = 0;
  u64 size = 0;
  for (const LegacyBone& bone : legacy_) {
    for (std::size_t k = 0; k < bone.vertices.size(); ++k) {
      if (bone.weights[k] == 0.0f) continue;
      if (levelKnown && bone.vertices[k] >= vertices) return kErrNotFound;
      ++pairs;
      size = std::max<u64>(size, static_cast<u64>(bone.vertices[k]) + 1);
    }
  }
  // The conversion draws on the load's budget: a unit for each pair and
  // each entry it makes, and, for each entry past those the record's own
  // bytes pay for (an entry without weights takes 4 bytes in the current
  // record), the units the bytes storing it would have brought. So a pair
  // naming a far vertex costs what storing the list up to it costs, and a
  // file of such records meets the budget rather than taking memory in
  // proportion to their far vertices.
  const u64 backed = legacyTableBytes_ / kStoredEntryBytes;
  const u64 unbacked = size > backed ? size - backed : 0;
  if (!CStream::ChargeLinkWork(pairs + size + unbacked * kStoredEntryBytes * CStream::kLoadWorkPerByte)) {
    return kErrWorkBudget;
  }
  SkinWeightList list(static_cast<std::size_t>(size));
  for (std::size_t b = 0; b < legacy_.size(); ++b) {
    const LegacyBone& bone = legacy_[b];
    for (std::size_t k = 0; k < bone.vertices.size(); ++k) {
      if (bone.weights[k] == 0.0f) continue;
      SkinWeight& entry = list[bone.vertices[k]];
      entry.PureWeight.push_back(bone.weights[k]);
      entry.BoneID.push_back(static_cast<u8>(b));
    }
  }
  skinWeightSet_.assign(1, SkinWeightList());
  skinWeightSet_[0].swap(list);
  return kOk;
}

Result CBoneSkinControl::FinishLoadedWeights(CStream& stream) {
  // Each weight is finite (the stream's readers refuse others); their sum
  // is taken in double, where it cannot overflow.
  constexpr double kLargest = std::numeric_limits<f32>::max();
  for (const SkinWeightList& list : skinWeightSet_) {
    for (const SkinWeight& entry : list) {
      double sum = 0.0;
      for (u32 k = 0; k < PairCount(entry); ++k) sum += std::fabs(static_cast<double>(entry.PureWeight[k]));
      if (sum > kLargest) return stream.RefuseLoadedNumber("skin weights whose sum is past the float range", this);
    }
  }
  SortWeightsDescending();
  return kOk;
}

Result CBoneSkinControl::Save(CStream& stream, u32 flags) {
  Result r = CDataControl::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(boneXForm_.size()));
  for (std::size_t i = 0; Succeeded(r) && i < boneXForm_.size(); ++i) r = WriteFloatBlock(stream, boneXForm_[i]);
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(skinWeightSet_.size()));
  for (const SkinWeightList& list : skinWeightSet_) {
    if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(list.size()));
    for (const SkinWeight& entry : list) {
      const u32 m = PairCount(entry);
      if (Succeeded(r)) r = WriteU32(stream, m);
      if (m == 0) continue;
      if (Succeeded(r)) r = WriteFloats(stream, entry.PureWeight.data(), m);
      if (Succeeded(r)) r = stream.Write(entry.BoneID.data(), m);
    }
    if (Failed(r)) return r;
  }
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(referenceBone_.size()));
  for (std::size_t i = 0; Succeeded(r) && i < referenceBone_.size(); ++i) {
    r = WriteObjectId(stream, referenceBone_[i]);
  }
  return r;
}

void CBoneSkinControl::DescribeMembers(CMemberVisitor& visitor) {
  const u32 bones = static_cast<u32>(std::min(boneXForm_.size(), referenceBone_.size()));
  visitor.BeginGroup(u"CBoneSkinControl Member");
  visitor.OpenGroup();
  visitor.RecordArray(u"BoneInfo", bones, [this](u32 i, CMemberVisitor& v) {
    v.Matrix4(u"BoneXForm", &boneXForm_[i]);
    v.ObjectRef(u"ReferenceBone", referenceBone_[i]);
  });
  visitor.RecordArray(u"SkinWeightSet", static_cast<u32>(skinWeightSet_.size()), [this](u32 i, CMemberVisitor& v) {
    const SkinWeightList& list = skinWeightSet_[i];
    v.RecordArray(u"SkinWeight", static_cast<u32>(list.size()), [&list](u32 j, CMemberVisitor& e) {
      const SkinWeight& entry = list[j];
      e.FloatArray(u"PureWeight", entry.PureWeight.data(), static_cast<u32>(entry.PureWeight.size()));
      e.FloatArray(u"Weight", entry.Weight.data(), static_cast<u32>(entry.Weight.size()));
      // Bone ids are numbers (indices into BoneInfo), not flags.
      const std::vector<u32> boneIds(entry.BoneID.begin(), entry.BoneID.end());
      e.UIntArray(u"BoneID", boneIds.data(), static_cast<u32>(boneIds.size()));
    });
  });
  visitor.EndGroup();
  CDataControl::DescribeMembers(visitor);
}

u32 CBoneSkinControl::GetMemorySize() const { return CDataControl::GetMemorySize() + 104; }

u32 CBoneSkinControl::GetSaveSize() const {
  u32 size = CDataControl::GetSaveSize() + 8 + 4 + 64 * static_cast<u32>(boneXForm_.size()) + 4;
  for (const SkinWeightList& list : skinWeightSet_) {
    size += 4;
    for (const SkinWeight& entry : list) size += 4 + 5 * PairCount(entry);
  }
  return size + 4 + 8 * static_cast<u32>(referenceBone_.size());
}

bool CBoneSkinControl::HasSubObjects() const { return !referenceBone_.empty() || CDataControl::HasSubObjects(); }

}  // namespace KT
