/*
 * Holds a flexible body: its springs, its nodes, its settings, and the controllers driving its
 * nodes. The controllers are kept by node index (controls_) and by role (pinned_ and simulated_),
 * plus an index of each distinct controller (listed_ and listings_). Every change to those lists
 * ends in RelistControls, which keeps the two-way link, each controller in listed_ listing this
 * body back, so that whichever is destroyed first detaches from the other. ForgetControl removes
 * one controller cheaply by using the per-controller counts in its listing. Loading reads
 * controller ids, which Link turns into pointers and then into the pinned and simulated lists.
 */
#include "controllers/composite/flexi_data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "controllers/composite/flexi_control.h"
#include "controllers/core/legacy_key_arrays.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

namespace {

// Shared by every body and controller and false until SetPlay turns it on; PlayFlag hands it out
// by reference so that the member visitors can edit it.
bool gFlexiPlay = false;

constexpr f32 kFourPi = kTwoPi * 2.0f;

// Bytes of the settings after the three lists.
constexpr u32 kSettingsSize = 24 + 1 + 8 + 24 + 8;

}  // namespace

bool CFlexiData::IsPlaying() { return gFlexiPlay; }

void CFlexiData::SetPlay(bool play) { gFlexiPlay = play; }

bool& CFlexiData::PlayFlag() { return gFlexiPlay; }

CFlexiData::CFlexiData() = default;

// The copy shares the original's controllers through all three lists, and their data_ still names
// the original. positionReady_ starts at its default, while listed_ and listings_ are rebuilt by
// RelistControls, which makes each of those controllers list the copy as well.
CFlexiData::CFlexiData(const CFlexiData& other)
    : CDorun(other),
      TimeStep(other.TimeStep),
      NodeMass(other.NodeMass),
      StretchK(other.StretchK),
      ForceStep(other.ForceStep),
      Consistency(other.Consistency),
      ConsistencyOnRotate(other.ConsistencyOnRotate),
      Amplitude(other.Amplitude),
      Angle(other.Angle),
      IsUniformForce(other.IsUniformForce),
      WindForce(other.WindForce),
      Gravity(other.Gravity),
      springs_(other.springs_),
      nodes_(other.nodes_),
      controls_(other.controls_),
      pinned_(other.pinned_),
      simulated_(other.simulated_),
      lastTicks_(other.lastTicks_),
      currAmplitude_(other.currAmplitude_),
      lastAngle_(other.lastAngle_) {
  Dimension[0] = other.Dimension[0];
  Dimension[1] = other.Dimension[1];
  RelistControls();
}

CFlexiData::~CFlexiData() {
  // Each listed controller drops this body from its own lister list, so no lister list keeps
  // pointing at it.
  for (CFlexiControl* control : listed_) control->RemoveLister(this);
}

// --- the controllers ---------------------------------------------------------------------------

std::size_t CFlexiControlList::Remove(const CFlexiControl* control, std::size_t count) {
  // count is how many times the controller appears in this list, and the return value is the
  // number of entries looked at. Removing at the front nulls the slot and advances head_ instead
  // of shifting the rest; a count of 0 removes nothing.
  std::size_t work = 0;
  // The ends first: a release takes a body's controllers from one of them.
  while (count != 0 && !empty()) {
    ++work;
    if (items_[head_] == control) {
      items_[head_++] = nullptr;
    } else if (items_.back() == control) {
      items_.pop_back();
    } else {
      break;
    }
    --count;
  }
  if (count == 1) {
    // One between the ends: searched from both, and the entries on the
    // shorter side of it move up by one.
    const std::size_t n = size();
    std::size_t at = n;
    // Example with n = 5: the pairs (0,4), (1,3) and (2,2) are checked, at most three rounds,
    // stopping at the first match.
    for (std::size_t k = 0; k < (n + 1) / 2 && at == n; ++k) {
      work += 2;
      if (items_[head_ + k] == control) {
        at = k;
      } else if (items_[head_ + n - 1 - k] == control) {
        at = n - 1 - k;
      }
    }
    if (at != n) {
      // The shorter side moves: at place 1 of 5, the one entry before it moves up a slot and head_
      // advances; at place 3 of 5, erase moves the one entry after it down.
      if (at < n - 1 - at) {
        work += at;
        std::move_backward(items_.begin() + static_cast<std::ptrdiff_t>(head_),
                           items_.begin() + static_cast<std::ptrdiff_t>(head_ + at),
                           items_.begin() + static_cast<std::ptrdiff_t>(head_ + at + 1));
        items_[head_++] = nullptr;
      } else {
        work += n - 1 - at;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(head_ + at));
      }
    }
  } else if (count > 1) {
    // Several between the ends (one controller listed for several nodes):
    // one pass over the list.
    work += size();
    // This pass removes every occurrence, whatever count says.
    items_.erase(std::remove(begin(), end(), control), items_.end());
  }
  if (empty()) clear();
  return work;
}

void CFlexiData::RelistControls() {
  // now gathers each distinct non-null controller from all three lists, sorted by pointer value so
  // that duplicates go and the binary search below works. The old listed_ is only iterated,
  // because ForgetControl's swap removals break its order.
  std::vector<CFlexiControl*> now;
  for (CFlexiControl* control : controls_) {
    if (control != nullptr) now.push_back(control);
  }
  for (const CFlexiControlList* list : {&pinned_, &simulated_}) {
    for (CFlexiControl* control : *list) {
      if (control != nullptr) now.push_back(control);
    }
  }
  std::sort(now.begin(), now.end());
  now.erase(std::unique(now.begin(), now.end()), now.end());
  for (CFlexiControl* control : listed_) {
    // Controllers that left every list stop listing this body. AddLister ignores a body it already
    // has, so calling it for all of now adds only the new ones.
    if (!std::binary_search(now.begin(), now.end(), control)) control->RemoveLister(this);
  }
  for (CFlexiControl* control : now) control->AddLister(this);
  listed_ = std::move(now);
  IndexListings();
}

void CFlexiData::IndexListings() {
  // Rebuilt from scratch. Example: controls_ {A, B, A} gives A two controls with firstControl 0,
  // and B one control with firstControl 1. Find never returns null in these loops because listed_
  // holds every non-null controller of the three lists.
  listings_.Clear();
  listings_.Reserve(listed_.size());
  for (std::size_t i = 0; i < listed_.size(); ++i) listings_.Emplace(listed_[i], Listing{.listedAt = static_cast<u32>(i)});
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (controls_[i] == nullptr) continue;
    Listing* listing = listings_.Find(controls_[i]);
    if (listing->controls++ == 0) listing->firstControl = static_cast<u32>(i);
  }
  for (const CFlexiControl* control : pinned_) {
    if (control != nullptr) ++listings_.Find(control)->pinned;
  }
  for (const CFlexiControl* control : simulated_) {
    if (control != nullptr) ++listings_.Find(control)->simulated;
  }
}

void CFlexiData::ForgetControl(CFlexiControl* control) {
  if (control == nullptr) return;
  unsigned long long& work = EntriesLookedAt();
  ++work;
  Listing* listing = listings_.Find(control);
  if (listing != nullptr && listing->listedAt != kNotListed) {
    // The controls keep their places: its entries become null.
    if (listing->controls == 1 && listing->firstControl < controls_.size() &&
        controls_[listing->firstControl] == control) {
      ++work;
      controls_[listing->firstControl] = nullptr;
    } else if (listing->controls != 0) {
      work += controls_.size();
      std::replace(controls_.begin(), controls_.end(), control, static_cast<CFlexiControl*>(nullptr));
    }
    work += pinned_.Remove(control, listing->pinned);
    work += simulated_.Remove(control, listing->simulated);
    // listed_ keeps no order: its last entry takes the place.
    ++work;
    // The place is read before the listing is reset; the reset listing stays in the table instead
    // of being erased.
    const u32 at = listing->listedAt;
    *listing = Listing{};
    if (std::size_t{at} + 1 != listed_.size()) {
      listed_[at] = listed_.back();
      // The controller moved into the freed place gets its new place recorded, so later
      // ForgetControl calls find it.
      listings_.Find(listed_[at])->listedAt = at;
    }
    listed_.pop_back();
  }
  // Runs whether or not the controller was listed. When called from a controller's destructor,
  // that controller's lister list is already empty.
  control->RemoveLister(this);
}

Result CFlexiData::Validate() const {
  // Needs at least one controller slot per node (slots may be null) and both ends of every spring
  // naming an existing node.
  if (controls_.size() < nodes_.size()) return kErrNotFound;
  for (const Spring& spring : springs_) {
    if (spring.NodeA >= nodes_.size() || spring.NodeB >= nodes_.size()) return kErrNotFound;
  }
  return kOk;
}

Result CFlexiData::AttachControls(const std::vector<CFlexiControl*>& controls) {
  // A list shorter than the nodes fails with nothing changed. On success each controller gets
  // SetData(this), so a body it had before forgets it, and its pinned flag then follows its node's
  // mass.
  if (controls.size() < nodes_.size()) return kErrNotFound;
  std::vector<CFlexiControl*> previous;
  try {
    previous = controls_;
    controls_ = controls;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // A failed Validate puts the old controllers back before returning.
  const Result r = Validate();
  if (Failed(r)) {
    controls_ = std::move(previous);
    return r;
  }
  for (CFlexiControl* control : controls_) {
    if (control != nullptr) control->SetData(this);
  }
  RebuildLists();
  SetModified();
  return kOk;
}

void CFlexiData::RebuildLists() {
  pinned_.clear();
  simulated_.clear();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    CFlexiControl* control = ControlOf(i);
    if (control == nullptr) continue;
    // A node of mass 0 is pinned, and every other node's controller is simulated, in node order. A
    // controller used for several nodes keeps the flag of its last node.
    const bool pinned = nodes_[i].Mass == 0.0f;
    control->SetPinned(pinned);
    control->SetModified();
    (pinned ? pinned_ : simulated_).push_back(control);
  }
  RelistControls();
}

// --- copies ------------------------------------------------------------------------------------

Result CFlexiData::RemapReferences(const CloneMap& cloneMap) {
  const Result r = CDorun::RemapReferences(cloneMap);
  if (Failed(r)) return r;
  // A controller with no clone in the map, or whose clone is not a body controller, is kept as it
  // is. RelistControls below then drops this body from the originals it no longer holds and lists
  // it with the clones.
  const auto remap = [&cloneMap](CFlexiControl*& control) {
    if (control == nullptr) return;
    const auto it = cloneMap.find(control);
    if (it == cloneMap.end()) return;
    if (CFlexiControl* clone = DynamicCast<CFlexiControl>(it->second.Get())) control = clone;
  };
  for (CFlexiControl*& control : controls_) remap(control);
  for (CFlexiControlList* list : {&pinned_, &simulated_}) {
    for (CFlexiControl*& control : *list) remap(control);
  }
  RelistControls();
  return kOk;
}

Result CFlexiData::CreateInstance(CPointer<CBase>& out) const {
  try {
    // A failed allocation while copying becomes kErrOutOfMemory.
    return CreateCopy(*this, out);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

Result CFlexiData::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CFlexiData* other = DynamicCast<CFlexiData>(target);
  if (other == nullptr) return kErrNotFound;
  // Copying onto itself runs only the base part; the lists are neither reassigned nor relisted.
  if (other == this) return CDorun::CopyTo(target, displaced, flags);
  const Result r = CDorun::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  try {
    other->springs_ = springs_;
    other->nodes_ = nodes_;
    other->controls_ = controls_;
    other->pinned_ = pinned_;
    other->simulated_ = simulated_;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  other->TimeStep = TimeStep;
  other->lastTicks_ = lastTicks_;
  other->NodeMass = NodeMass;
  other->StretchK = StretchK;
  other->ForceStep = ForceStep;
  other->Consistency = Consistency;
  other->ConsistencyOnRotate = ConsistencyOnRotate;
  other->Amplitude = Amplitude;
  other->IsUniformForce = IsUniformForce;
  other->WindForce = WindForce;
  other->Gravity = Gravity;
  other->Dimension[0] = Dimension[0];
  other->Dimension[1] = Dimension[1];
  other->currAmplitude_ = currAmplitude_;
  // Marked not ready so the target is re-initialised from its controllers' objects at the next
  // playing evaluation. RelistControls then lists the target with the copied controllers and
  // unlists those it held before.
  other->positionReady_ = false;
  other->RelistControls();
  return kOk;
}

// --- persistence ---------------------------------------------------------------------------------

Result CFlexiData::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 v = stream.GetStoredVersion(StaticClassRecord());
  r = ReadLegacyArray(stream, springs_);
  if (Failed(r)) return r;
  // Example: a record below kVersionFullNodes holds, per node, only the sixteen floats before the
  // rest matrix; they are copied over the front of a default Node.
  if (v >= static_cast<i32>(kVersionFullNodes)) {
    r = ReadLegacyArray(stream, nodes_);
  } else {
    // Everything but the rest matrix, which starts as the identity.
    // The sixteen f32 of a node before its rest matrix.
    using ShortNode = std::array<f32, kShortNodeSize / sizeof(f32)>;
    std::vector<ShortNode> shortNodes;
    r = ReadLegacyArray(stream, shortNodes);
    if (Succeeded(r)) {
      try {
        nodes_.assign(shortNodes.size(), Node());
      } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
      }
      for (std::size_t i = 0; i < shortNodes.size(); ++i) std::memcpy(static_cast<void*>(&nodes_[i]), shortNodes[i].data(), kShortNodeSize);
    }
  }
  if (Failed(r)) return r;
  if (v >= static_cast<i32>(kVersionWideIds)) {
    r = ReadLegacyArray(stream, pendingIds_);
  } else {
    std::vector<u32> narrow;
    r = ReadLegacyArray(stream, narrow);
    // Each 4-byte id is widened to the 8-byte form.
    if (Succeeded(r)) pendingIds_.assign(narrow.begin(), narrow.end());
  }
  if (Succeeded(r)) r = ReadU32(stream, TimeStep);
  for (i32* i : {&NodeMass, &StretchK, &ForceStep, &Consistency, &ConsistencyOnRotate}) {
    if (Succeeded(r)) r = ReadU32(stream, *i);
  }
  if (Succeeded(r)) r = ReadBool(stream, IsUniformForce);
  if (Succeeded(r)) r = ReadU32(stream, Amplitude);
  if (Succeeded(r)) r = ReadU32(stream, Angle);
  if (Succeeded(r)) r = ReadFloatBlock(stream, WindForce);
  if (Succeeded(r)) r = ReadFloatBlock(stream, Gravity);
  if (Succeeded(r)) r = ReadU32(stream, Dimension[0]);
  if (Succeeded(r)) r = ReadU32(stream, Dimension[1]);
  if (Failed(r)) return r;
  // A phase below 4 pi steps up, so that the first step draws new gusts.
  if (Angle < kFourPi) Angle += kFourPi;
  // The lists are emptied and RelistControls unlists this body from any controllers it held
  // before; the new controllers arrive only in Link, from pendingIds_.
  controls_.clear();
  pinned_.clear();
  simulated_.clear();
  RelistControls();
  positionReady_ = false;
  return kOk;
}

Result CFlexiData::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CDorun::Link(stream, record, flags);
  if (Failed(r)) return r;
  try {
    // Each id is looked up in the stream, and an id that names no body controller becomes a null
    // slot.
    controls_.assign(pendingIds_.size(), nullptr);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  for (std::size_t i = 0; i < pendingIds_.size(); ++i) {
    controls_[i] = DynamicCast<CFlexiControl>(stream.ObjectFromId(pendingIds_[i]));
  }
  // pendingIds_ is needed only here, so it is emptied and its storage released.
  pendingIds_.clear();
  pendingIds_.shrink_to_fit();
  const Result valid = Validate();
  if (Failed(valid)) {
    // On a failed Validate the controllers are dropped, and the lists stay as empty as Load left
    // them.
    controls_.clear();
    return valid;
  }
  // Unlike AttachControls, SetData is not called here; each controller sets its body in its own
  // Link.
  RebuildLists();
  return kOk;
}

Result CFlexiData::Save(CStream& stream, u32 flags) {
  Result r = CDorun::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WritePodVector(stream, springs_);
  if (Succeeded(r)) r = WritePodVector(stream, nodes_);
  // The controllers go out as a count and one id per slot, null slots included, in the form Load
  // reads back.
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(controls_.size()));
  for (std::size_t i = 0; Succeeded(r) && i < controls_.size(); ++i) r = WriteObjectId(stream, controls_[i]);
  if (Succeeded(r)) r = WriteFloat(stream, TimeStep);
  for (const i32 i : {NodeMass, StretchK, ForceStep, Consistency, ConsistencyOnRotate}) {
    if (Succeeded(r)) r = WriteI32(stream, i);
  }
  if (Succeeded(r)) r = WriteBool(stream, IsUniformForce);
  if (Succeeded(r)) r = WriteI32(stream, Amplitude);
  if (Succeeded(r)) r = WriteFloat(stream, Angle);
  if (Succeeded(r)) r = WriteFloatBlock(stream, WindForce);
  if (Succeeded(r)) r = WriteFloatBlock(stream, Gravity);
  if (Succeeded(r)) r = WriteU32(stream, Dimension[0]);
  if (Succeeded(r)) r = WriteU32(stream, Dimension[1]);
  return r;
}

void CFlexiData::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CFlexiData Member");
  visitor.OpenGroup();
  visitor.Float(u"TimeStep", &TimeStep);
  visitor.Int(u"NodeMass", &NodeMass);
  visitor.Int(u"StretchK", &StretchK);
  visitor.Int(u"ForceStep", &ForceStep);
  visitor.Int(u"Consistency", &Consistency);
  visitor.Int(u"ConsistencyOnRotate", &ConsistencyOnRotate);
  visitor.Int(u"Amplitude", &Amplitude);
  visitor.Float(u"Angle", &Angle);
  visitor.Bool(u"IsUniformForce", &IsUniformForce);
  visitor.Vector3(u"WindForce", &WindForce);
  visitor.Vector3(u"Gravity", &Gravity);
  visitor.Dimension(u"Dimension", &Dimension[0], &Dimension[1]);
  // LastTime reaches the visitor as a local copy.
  const f32 lastTime = GetLastTime();
  visitor.Float(u"LastTime", &lastTime);
  visitor.Float(u"CurrAmplitude", &currAmplitude_);
  visitor.Vector3(u"LastAngle", &lastAngle_);
  visitor.Bool(u"PositionReady", &positionReady_);
  visitor.EndGroup();
  CDorun::DescribeMembers(visitor);
}

u32 CFlexiData::GetMemorySize() const {
  // Counts the vectors by size rather than capacity; listed_ and listings_ are not included.
  return CDorun::GetMemorySize() + static_cast<u32>(sizeof(*this) - sizeof(CDorun)) +
         static_cast<u32>(springs_.size() * sizeof(Spring) + nodes_.size() * sizeof(Node) +
                          (controls_.size() + pinned_.size() + simulated_.size()) * sizeof(CFlexiControl*));
}

u32 CFlexiData::GetSaveSize() const {
  // 8 is the version pair. kSettingsSize is 24 (TimeStep and five ints) + 1 (IsUniformForce) + 8
  // (Amplitude and Angle) + 24 (WindForce and Gravity) + 8 (Dimension) = 65 bytes, in the order
  // Save writes them.
  return CDorun::GetSaveSize() + 8 + PodVectorSaveSize(springs_) + PodVectorSaveSize(nodes_) +
         GetPointerVectorSaveSize(static_cast<u32>(controls_.size())) + kSettingsSize;
}

}  // namespace KT
