// The stand-in's controllers: a node's transform controller (plain keyed,
// or one of the biped's three kinds) and its position, rotation and scale
// tracks, answered from a node's description.
#pragma once

#include <memory>
#include <vector>

#include "platform/host/control.h"
#include "platform/host/node_placement.h"
#include "platform/host/scene_description.h"

namespace KT::Host {

// The class id the stand-in gives its plain keyed transform controller.
inline constexpr Class_ID kKeyedTransformClassID(0x7E5D0001, 0);

// What the biped export interface was asked.
struct BipedExportLog {
  std::vector<int> optionCalls;  // arguments of SetExportOption, in order
  int interfacesTaken = 0;
  int interfacesReleased = 0;
};

class HostTrackControl : public Control {
 public:
  enum class Kind { kPosition, kRotation, kScale };
  // `rest`: the node's rest transform (its `local`) in parts, what the
  // track answers where it holds no key. The scale and rotation answer the
  // parts as a scene graph's node splits them (KeyedPartsAt): with
  // `signedScale` (the scale can hold a negative factor) the rotation
  // changes with the scale keys too.
  HostTrackControl(Kind kind, const NodeDesc& node, const SrtParts& rest, bool signedScale)
      : kind_(kind), node_(node), rest_(rest), signedScale_(signedScale) {}
  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) override;

 private:
  Kind kind_;
  const NodeDesc& node_;
  SrtParts rest_;
  bool signedScale_;
};

class HostTransformControl : public Control {
 public:
  explicit HostTransformControl(const NodeDesc& node);
  ~HostTransformControl() override;

  Class_ID ClassID() override;
  Control* GetPositionController() override { return position_.get(); }
  Control* GetRotationController() override { return rotation_.get(); }
  Control* GetScaleController() override { return scale_.get(); }
  DWORD GetInheritanceFlags() override { return node_.inherit; }
  // Writes the local Matrix3 (S x R x T of the tracks). The node's `local`
  // is its rest transform: a part without a track, or a track without
  // keys, keeps the part of `local` (as a host's controller holds its
  // node's transform); a track's keys override only their own part. A
  // negative scale factor is held as KeyedPartsAt splits it.
  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) override;
  // The biped's controllers answer I_BIPED_EXPORT.
  using Control::GetInterface;
  void* GetInterface(ULONG id) override;
  void ReleaseInterface(ULONG id, void* i) override;

  // The local transform at t.
  Matrix3 Local(TimeValue t) const;
  // The same with its scale and rotation parts, for composing under the
  // inheritance flags.
  NodePlacement Placement(TimeValue t) const;
  const BipedExportLog& BipedLog() const { return log_; }

 private:
  class BipedExport;
  const NodeDesc& node_;
  SrtParts rest_;
  std::unique_ptr<HostTrackControl> position_;
  std::unique_ptr<HostTrackControl> rotation_;
  std::unique_ptr<HostTrackControl> scale_;
  std::unique_ptr<BipedExport> biped_;
  BipedExportLog log_;
};

}  // namespace KT::Host
