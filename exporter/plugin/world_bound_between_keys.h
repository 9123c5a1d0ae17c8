// A bound on what the world matrices of a spatial tree can reach at every
// time a reader can ask, not only at the key times the export evaluates.
//
// Between two keys a keyframe controller blends each part of its node's
// local transform on its own (InterpolateRts): scale and translation
// linearly, stretch and rotation on the sphere. A product of blended
// parts down a chain can then leave the float range where no key does (a
// scale of 1e30 shrinking while the child's offset of 1e30 grows, or a
// stretch axis turning a huge factor away from the parent's tiny one).
// Evaluating at more times cannot rule that out, so each node's world
// quantities are bounded instead, over each interval between consecutive
// breakpoints (the evaluated times and every key time of the tree):
//   - each local part by the largest magnitude the blend can reach over
//     the keys around the interval: the larger endpoint for the linear
//     parts (|a + (b - a) w| <= max(|a|, |b|) for w in [0, 1]), for the
//     quaternions the bound their slerp keeps (unit keys stay unit; other
//     keys grow at most twice), through the matrix each forms;
//   - composed down the tree with the products the world matrix uses
//     (ComposeWithParent under the inheritance flags), as operator norms,
//     which multiply: |x A B| <= |x| |A| |B|.
// A node whose world matrix cannot change (no transform controller, or a
// constant local under a parent that cannot change) is bounded by what it
// evaluated to, exactly. A node driven by any other transform controller
// (clip containers, constraints) is bounded by the largest world it
// evaluated to at the evaluated times, which is all that can be said of it
// without its own evaluation.
//
// Bounds are kept in double and a node is refused when one reaches half
// the float range: the other half absorbs the rounding of the f32 steps
// and the difference b - a of a linear blend.
#pragma once

#include <cstddef>
#include <vector>

#include "objectmodel/types.h"

namespace KT {
class CSpatial;
class CKeyframeControl;
}  // namespace KT

// The largest norm a bound may reach.
inline constexpr double kWorldBoundLimit = 1.7014117331926443e38;  // FLT_MAX / 2

// Norms that bound a node's world quantities over some span of time: the
// scale matrix (s), the rotation matrix (r), the world matrix's 3x3 (m),
// and its translation (t), the first three as operator norms.
struct WorldNorms {
  double s = 0.0;
  double r = 0.0;
  double m = 0.0;
  double t = 0.0;
};

// The local parts of one node over a span: s the scale-and-stretch
// matrix's norm, r the rotation matrix's, t the translation's length.
WorldNorms LocalNorms(const KT::CKeyframeControl& control, std::size_t first, std::size_t last);

// The world norms of a child whose local parts are bounded by `local`
// under a parent bounded by `parent` with inheritance flags `inherited`.
WorldNorms ComposeNorms(const WorldNorms& local, const WorldNorms& parent, KT::u32 inherited);

// The transform controllers that drive a spatial: those of its chain bound
// to it or to no object (count), and the keyframe controller among them
// when it is the only one and an active one bound to it (keyed).
struct ChainDrive {
  int count = 0;
  const KT::CKeyframeControl* keyed = nullptr;
};

// ChainDrive of each of `spatials`, in order. Chains that share a tail (a
// loaded file's may) have it walked once for them all.
std::vector<ChainDrive> ChainDrives(const std::vector<KT::CSpatial*>& spatials);

// A node and an interval where a bound leaves the float range; `from` and
// `to` are equal when the breakpoints are one time.
struct UnboundedWorld {
  const KT::CSpatial* spatial = nullptr;  // null: every bound is finite
  KT::i32 from = 0;
  KT::i32 to = 0;
};

class WorldBoundBetweenKeys {
 public:
  // `spatials`: the tree, each parent before its children (as
  // CollectObjects lists it after the root).
  explicit WorldBoundBetweenKeys(const std::vector<KT::CSpatial*>& spatials);

  // Takes every node's world quantities as they stand after an evaluation.
  // Answers the first node (parents first) whose quantities as they stand
  // reach kWorldBoundLimit (a number that is not finite among them
  // included), else null.
  const KT::CSpatial* Observe();

  // The first interval (in time) and in it the first node (parents first)
  // whose bound reaches kWorldBoundLimit; the breakpoints are
  // `evaluatedTimes` and the key times of the nodes that can move.
  UnboundedWorld FindUnbounded(const std::vector<KT::i32>& evaluatedTimes) const;

 private:
  enum class Drive { kHeld, kKeyed, kConstantLocal, kOther };
  struct Node {
    const KT::CSpatial* spatial = nullptr;
    int parent = -1;  // index of the parent, -1 for none
    KT::u32 inherited = 0;
    Drive drive = Drive::kHeld;
    const KT::CKeyframeControl* control = nullptr;  // kKeyed
    bool wholeTrack = false;                        // kKeyed: the local time is not the global time
    bool still = false;                             // the world matrix is the same at every time
    WorldNorms local;                               // kConstantLocal, and kKeyed with wholeTrack
    WorldNorms observed;                            // the largest seen by Observe
  };

  std::vector<Node> nodes_;
};
