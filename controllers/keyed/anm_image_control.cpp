/*
 * Paints the frames of an animated image into the image of the texture map the controller is bound
 * to, choosing the frame from the update time. FillFrameStarts turns the frame delays into a list
 * of start times that never goes down. Update refills that list into frameStarts_ on every call,
 * maps the time over the last start and asks FindFrame for the frame in force. FindFrame begins
 * its search at lastIndex_, the frame found on the previous call. The other methods carry the
 * owned animated image through copying, cloning, loading, linking, saving and the object walks,
 * each after the controller part.
 */
#include "controllers/keyed/anm_image_control.h"

#include <limits>
#include <new>

#include "objectmodel/class_factory.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/time_helpers.h"
#include "render/materials/material_base.h"
#include "render/materials/texture_maps.h"

namespace KT {

// Gives back a new vector on each call; Update avoids this allocation by refilling frameStarts_
// through FillFrameStarts.
std::vector<i32> CAnmImageControl::GetFrameStarts() const {
  std::vector<i32> starts;
  FillFrameStarts(starts);
  return starts;
}

void CAnmImageControl::FillFrameStarts(std::vector<i32>& starts) const {
  starts.clear();
  // Without an animated image the list stays empty, which GetEndTime answers as 0.
  if (!anmImage_) return;
  const u32 count = anmImage_->GetFrameCount();
  starts.reserve(count);
  // Summed in 64 bits and held at the largest time, so that long delays
  // from a file can neither wrap nor make the starts go backward.
  i64 start = 0;
  for (u32 i = 0; i < count; ++i) {
    if (i > 0) {
      CAnmImage::CFrame frame;
      // Frame i's own delay, in hundredths of a second, sets how far its start lies past frame i -
      // 1. Delays 5 and 8 for frames 1 and 2 give starts 0, 50 and 130. A frame that cannot be
      // read adds nothing, so it starts together with the frame before it.
      if (Succeeded(anmImage_->GetFrame(i, frame))) start += 10 * static_cast<i64>(frame.Delay);
      if (start > std::numeric_limits<i32>::max()) start = std::numeric_limits<i32>::max();
    }
    starts.push_back(static_cast<i32>(start));
  }
}

// Precondition: starts is not empty, because last is size - 1. The starts must not decrease, which
// FillFrameStarts ensures.
u32 CAnmImageControl::FindFrame(const std::vector<i32>& starts, i32 m) {
  const u32 last = static_cast<u32>(starts.size() - 1);
  u32 i = 0;
  // Times at or before the first start, negative ones included, give frame 0. Times at or past the
  // last start give the last frame. Both cases skip the walk, but the frame they give is still
  // stored in lastIndex_.
  if (m <= starts[0]) {
    i = 0;
  } else if (m >= starts[last]) {
    i = last;
  } else {
    // The cache only says where to start looking: the answer is the last
    // frame starting at or before m from either side.
    i = lastIndex_ <= last ? lastIndex_ : 0;
    if (starts[i] <= m) {
      while (i < last && starts[i + 1] <= m) ++i;
    } else {
      while (i > 0 && starts[i] > m) --i;
    }
  }
  lastIndex_ = i;
  return i;
}

Result CAnmImageControl::Update(i32 time) {
  // Activity is checked first, so an inactive controller answers kDone without looking at its
  // binding.
  if (CheckActive() == kDone) return kDone;
  CTextureMap* map = nullptr;
  // Anything but a texture map as the bound object ends here with the failure unchanged.
  const Result r = BoundObjectOf(*this, map);
  if (Failed(r)) return r;
  CImage* target = map->GetImage();
  if (!anmImage_ || anmImage_->GetFrameCount() == 0 || target == nullptr) return kDone;
  // Filled again at every update (the image's frames may have changed),
  // into the list kept from the last one.
  FillFrameStarts(frameStarts_);
  i32 cycles = 0;
  // The span given to MapTime is the last frame's start, the value GetEndTime answers when there
  // are two or more frames; cycles is not used afterwards.
  const i32 m = MapTime(time, frameStarts_.back(), cycles);
  CAnmImage::CFrame frame;
  // A frame that cannot be read or has no image paints nothing but still answers kOk.
  if (Failed(anmImage_->GetFrame(FindFrame(frameStarts_, m), frame)) || !frame.Image) return kOk;
  const CImage& source = *frame.Image;
  // What the painting answers is not the controller's answer.
  target->DrawImage(frame.OffsetX, frame.OffsetY, source, 0, 0, source.GetImage().Width, source.GetImage().Height,
                    255);
  return kOk;
}

i32 CAnmImageControl::GetEndTime() const {
  const std::vector<i32> starts = GetFrameStarts();
  return starts.size() < 2 ? kZeroTime : starts.back();
}

// --- root protocol ---------------------------------------------------------------------------

Result CAnmImageControl::CreateInstance(CPointer<CBase>& out) const {
  try {
    const Result r = CreateCopy(*this, out);
    // Only a successful copy is changed. It loses the animated image but keeps lastIndex_, which
    // FindFrame tolerates because an out-of-range cache restarts at 0.
    if (Succeeded(r)) static_cast<CAnmImageControl*>(out.Get())->anmImage_ = nullptr;
    return r;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

Result CAnmImageControl::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CDataControl::Clone(out, cloneMap, flags);
  // Only a new clone (kOk) gets the image. kDone and failures return as they are, and so does a
  // controller without an image.
  if (r != kOk || !anmImage_) return r;
  auto* copy = static_cast<CAnmImageControl*>(out.Get());
  // The image is cloned through the same map into the copy's pointer, with kCloneElementOnly
  // cleared from the flags.
  return CloneMember(copy->anmImage_, cloneMap, anmImage_.Get(), flags & ~kCloneElementOnly);
}

Result CAnmImageControl::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  const Result r = CDataControl::CopyTo(target, displaced, flags);
  if (r != kOk) return r;
  auto* other = DynamicCast<CAnmImageControl>(target);
  if (other == nullptr) return kErrNotFound;
  // The target ends up pointing at this controller's animated image; its former one is handed to
  // displaced.
  return AssignPointerMember(displaced, anmImage_, other->anmImage_);
}

Result CAnmImageControl::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  // No data controller level in this record.
  Result r = CControl::Load(stream, record, flags);
  // The version block follows the controller part, the order in which Save writes them.
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  // The cache is reset so the first search for the loaded image starts at frame 0.
  lastIndex_ = 0;
  // Records below version 2.01 hold a 4-byte id of the animated image, later ones an 8-byte id.
  const bool wide = stream.GetStoredVersion(StaticClassRecord()) >= kVersionWideIds;
  return wide ? ReadObjectId(stream, record) : ReadObjectId32(stream, record);
}

Result CAnmImageControl::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CDataControl::Link(stream, record, flags);
  // The id read by Load becomes the image pointer only after the base part linked without failure.
  return Failed(r) ? r : LinkOwnedPointer(stream, record, this, anmImage_);
}

Result CAnmImageControl::Save(CStream& stream, u32 flags) {
  // Written in the order Load reads: controller part, version, then the image's id.
  Result r = CControl::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteObjectId(stream, anmImage_.Get());
  return r;
}

void CAnmImageControl::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CAnmImageControl Member");
  visitor.OpenGroup();
  // LastIndex is shown through a local i32 copy, so a visitor that writes to it does not change
  // lastIndex_.
  i32 last = static_cast<i32>(lastIndex_);
  visitor.Int(u"LastIndex", &last);
  visitor.EndGroup();
  CControl::DescribeMembers(visitor);
}

void CAnmImageControl::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(anmImage_.Get(), 1);
  CDataControl::EnumReferences(visitor);
}

u32 CAnmImageControl::GetMemorySize() const { return CDataControl::GetMemorySize() + 8; }

u32 CAnmImageControl::GetSaveSize() const { return CControl::GetSaveSize() + 16; }

bool CAnmImageControl::HasSubObjects() const { return anmImage_ || CDataControl::HasSubObjects(); }

CBase* CAnmImageControl::FindInElement(const char16_t* name, const ClassRecord* record, bool includeDerived,
                                       bool onlyMarked) {
  // A match in the controller part wins; the animated image is searched only when that part has
  // none.
  if (CBase* hit = CDataControl::FindInElement(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find({anmImage_.Get()}, name, record, includeDerived, onlyMarked);
}

void CAnmImageControl::CollectInElement(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                                        bool includeDerived, bool onlyMarked) {
  CDataControl::CollectInElement(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect({anmImage_.Get()}, out, name, record, includeDerived, onlyMarked);
}

bool CAnmImageControl::UpdateMarkedInElement(const ObjectSet& set) {
  const bool own = CDataControl::UpdateMarkedInElement(set);
  // UpdateMarked on the image always runs, because own is computed beforehand; the answer is true
  // when either call answered true.
  return owned_walk::UpdateMarked(this, {anmImage_.Get()}, set) || own;
}

void CAnmImageControl::ClearMarkedInElement() {
  CDataControl::ClearMarkedInElement();
  owned_walk::ClearMarked({anmImage_.Get()});
}

Result CAnmImageControl::ResolveReferencesInElement(CBase* root) {
  // A null root is refused before either part is resolved.
  if (root == nullptr) return kErrInvalidArg;
  const Result r = owned_walk::ResolveReferences({anmImage_.Get()}, root);
  return Failed(r) ? r : CDataControl::ResolveReferencesInElement(root);
}

Result CAnmImageControl::RegisterElementForSave(CStream& stream, u32 flags) {
  const Result r = CDataControl::RegisterElementForSave(stream, flags);
  // kDone from the controller part, like a failure, ends here without registering the animated
  // image.
  if (r != kOk) return r;
  return owned_walk::RegisterForSave({anmImage_.Get()}, stream, flags);
}

}  // namespace KT
