#include "platform/host/host_control.h"

namespace KT::Host {

namespace {

template <typename T>
const KeyList<T>& KeysOf(const NodePart<KeyList<T>>& keys) {
  return *keys;  // no keys when the node has no track
}

// A keyed value holds only at its own tick; a constant one keeps `valid`.
template <typename T>
void NarrowValidity(const NodePart<KeyList<T>>& keys, TimeValue t, Interval& valid) {
  if (keys.has_value() && keys->size() > 1) valid &= Interval(t, t);
}

}  // namespace

void HostTrackControl::GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod) {
  if (val == nullptr) return;
  switch (kind_) {
    case Kind::kPosition:
      *static_cast<Point3*>(val) = EvalKeys(KeysOf(node_.position), t, rest_.translation);
      NarrowValidity(node_.position, t, valid);
      break;
    case Kind::kRotation:
      *static_cast<Quat*>(val) = KeyedPartsAt(node_, rest_, t).rotation;
      NarrowValidity(node_.rotation, t, valid);
      // The turn that the scale's signs make changes with the scale keys.
      if (signedScale_) NarrowValidity(node_.scale, t, valid);
      break;
    case Kind::kScale:
      *static_cast<ScaleValue*>(val) = ScaleValue(KeyedPartsAt(node_, rest_, t).scale);
      NarrowValidity(node_.scale, t, valid);
      break;
  }
}

class HostTransformControl::BipedExport : public IBipedExport {
 public:
  explicit BipedExport(BipedExportLog& log) : log_(log) {}
  int Version() override { return 1; }
  void SetExportOption(int value) override { log_.optionCalls.push_back(value); }

 private:
  BipedExportLog& log_;
};

HostTransformControl::HostTransformControl(const NodeDesc& node) : node_(node), rest_(DecomposeSRT(node.local)) {
  using Kind = HostTrackControl::Kind;
  // A host's keyed controller holds its node's transform in its three
  // sub-controllers, keyed or not: a node placed by `local` answers every
  // part, so a reader of the sub-controllers finds the rest transform. A
  // node without `local` keeps only the tracks it names, and a rotation
  // when its scale can hold a negative factor: the turn that the signs
  // make is held in the rotation (KeyedPartsAt).
  const bool placed = !(node.local == Matrix3());
  const bool signedScale = HoldsNegativeScale(node, rest_);
  if (node.position.has_value() || placed)
    position_ = std::make_unique<HostTrackControl>(Kind::kPosition, node, rest_, signedScale);
  if (node.rotation.has_value() || placed || signedScale)
    rotation_ = std::make_unique<HostTrackControl>(Kind::kRotation, node, rest_, signedScale);
  if (node.scale.has_value() || placed)
    scale_ = std::make_unique<HostTrackControl>(Kind::kScale, node, rest_, signedScale);
  if (node.controller != ControllerKind::kPrs) biped_ = std::make_unique<BipedExport>(log_);
}

HostTransformControl::~HostTransformControl() = default;

Class_ID HostTransformControl::ClassID() {
  switch (node_.controller) {
    case ControllerKind::kBipedSlave:
      return BIPED_SLAVE_CONTROL_CLASS_ID;
    case ControllerKind::kBipedBody:
      return BIPED_BODY_CONTROL_CLASS_ID;
    case ControllerKind::kFootstep:
      return FOOTSTEP_CONTROL_CLASS_ID;
    default:
      return kKeyedTransformClassID;
  }
}

Matrix3 HostTransformControl::Local(TimeValue t) const { return Placement(t).matrix; }

NodePlacement HostTransformControl::Placement(TimeValue t) const { return PlacementAt(node_, rest_, t); }

void HostTransformControl::GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod) {
  if (val == nullptr) return;
  *static_cast<Matrix3*>(val) = Local(t);
  NarrowValidity(node_.position, t, valid);
  NarrowValidity(node_.rotation, t, valid);
  NarrowValidity(node_.scale, t, valid);
}

void* HostTransformControl::GetInterface(ULONG id) {
  if (id != I_BIPED_EXPORT || biped_ == nullptr) return nullptr;
  ++log_.interfacesTaken;
  return static_cast<IBipedExport*>(biped_.get());
}

void HostTransformControl::ReleaseInterface(ULONG id, void* i) {
  if (id == I_BIPED_EXPORT && biped_ != nullptr && i == static_cast<IBipedExport*>(biped_.get())) ++log_.interfacesReleased;
}

}  // namespace KT::Host
