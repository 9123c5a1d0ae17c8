/*
 * Implements a post-processing effect that stores flags, a raw parameter byte buffer, a list of
 * id/value variables and a list of object entries. Each object entry pairs a held object with four
 * words and a Float4. The object entries are the only sub-objects: walks, cloning, save
 * registration and the self-holding check reach them through Objects(), which snapshots their raw
 * pointers. Load checks that the stream holds enough bytes for each counted list before sizing it,
 * and Link then resolves each entry's object id in order. Save writes the same layout, ending with
 * TrailingWord, which Load reads only from kVersionTrailingWord on.
 */
#include "render/effects/post_effect.h"

#include <new>

#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/owned_link.h"
#include "objectmodel/owned_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "render/materials/material_base.h"

namespace KT {

namespace {

// Per-entry byte counts of the two stored lists, used both to bound the counts in Load via
// CheckAvailable and to size the record in GetSaveSize.
constexpr u32 kValueEntryBytes = 20;
constexpr u32 kObjectEntryBytes = 40;

}  // namespace

// Copies everything except objects_, which stays empty; Clone fills it afterwards from the
// source's entries.
CPostEffect::CPostEffect(const CPostEffect& other)
    : CDorun(other),
      Enabled(other.Enabled),
      Kind(other.Kind),
      TrailingWord(other.TrailingWord),
      parameters_(other.parameters_),
      values_(other.values_) {}

CPostEffect::~CPostEffect() { objects_.clear(); }

Result CPostEffect::GetVariable(u32 index, Float4& value) const {
  // The index is a position in values_, not an entry Id; an out-of-range index leaves value
  // untouched.
  if (index >= values_.size()) return kErrOutOfRange;
  value = values_[index].Value;
  return kOk;
}

Result CPostEffect::SetVariable(u32 index, const Float4& value) {
  if (index >= values_.size()) return kErrOutOfRange;
  values_[index].Value = value;
  SetModified();
  return kOk;
}

// Duplicate ids are not checked, so a new entry is always appended; the modified flag is set only
// when the append succeeds.
Result CPostEffect::AddVariable(u32 id, const Float4& value) {
  try {
    values_.push_back({id, value});
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  SetModified();
  return kOk;
}

Result CPostEffect::AddObjectEntry(CBase* object, const std::array<u32, 4>& words, const Float4& value) {
  // An object that would make this effect hold itself is refused before anything is appended.
  if (WouldHoldItself(object, this)) return kErrInvalidArg;
  try {
    objects_.push_back({CPointer<CBase>(object), words, value});
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  SetModified();
  return kOk;
}

Result CPostEffect::SetParameters(const char* bytes, u32 count) {
  // The new bytes go into a local buffer and are swapped in only on success, so a failed Create
  // keeps the old parameters; a count of 0 swaps in an empty buffer, clearing them.
  CBuffer<char> copy;
  if (count > 0) {
    const Result r = copy.Create(count, bytes);
    if (Failed(r)) return r;
  }
  parameters_.Swap(copy);
  SetModified();
  return kOk;
}

// Snapshot of the entry objects in entry order, null entries included, so each walk sees the list
// as it was when called.
std::vector<CBase*> CPostEffect::Objects() const {
  std::vector<CBase*> refs;
  refs.reserve(objects_.size());
  for (const CObjectEntry& entry : objects_) refs.push_back(entry.Object.Get());
  return refs;
}

CBase* CPostEffect::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  if (CBase* hit = CDorun::Find(name, record, includeDerived, onlyMarked)) return hit;
  return owned_walk::Find(Objects(), name, record, includeDerived, onlyMarked);
}

void CPostEffect::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                          bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CDorun::Collect(out, name, record, includeDerived, onlyMarked);
  owned_walk::Collect(Objects(), out, name, record, includeDerived, onlyMarked);
}

bool CPostEffect::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  const bool own = CDorun::UpdateMarked(set);
  // The owned walk is evaluated before || own, so every entry object is updated even when the base
  // already marked this effect.
  const bool marked = owned_walk::UpdateMarked(this, Objects(), set) || own;
  SetMarked(marked);
  return marked;
}

void CPostEffect::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CDorun::ClearMarked();
  owned_walk::ClearMarked(Objects());
}

Result CPostEffect::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  if (root == nullptr) return kErrInvalidArg;
  const Result r = owned_walk::ResolveReferences(Objects(), root);
  return Failed(r) ? r : CDorun::ResolveReferences(root);
}

Result CPostEffect::CreateInstance(CPointer<CBase>& out) const {
  // CreateCopy runs the copy constructor, where copying values_ can throw bad_alloc; the throw is
  // turned into kErrOutOfMemory.
  try {
    return CreateCopy(*this, out);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

Result CPostEffect::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  const Result r = CDorun::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  // Each entry's object is cloned as a nested step (bounded stack however
  // deep effects hold effects); the copy is held until its steps have run.
  const CPointer<CPostEffect> copy(static_cast<CPostEffect*>(out.Get()));
  try {
    // Starting from the source entries gives the copy the right words and values and makes every
    // index exist; the object pointers are then replaced by clones as each step runs.
    copy->objects_ = objects_;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    // Empty slots keep the null object taken over from the copied entry.
    if (!objects_[i].Object) continue;
    const Result c = owned_walk::CloneInto<CBase>(objects_[i].Object.Get(), cloneMap, flags,
                                                  [copy, i](CBase* clone) { copy->objects_[i].Object = clone; });
    if (Failed(c)) return c;
  }
  return kOk;
}

Result CPostEffect::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CPostEffect* other = DynamicCast<CPostEffect>(target);
  if (other == nullptr) return kErrNotFound;
  // A target among (or under) the entries' objects would come to hold itself.
  if (WouldAnyHoldItself(Objects(), other)) return kErrInvalidArg;
  Result r = CDorun::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->Enabled = Enabled;
  other->Kind = Kind;
  other->TrailingWord = TrailingWord;
  // An empty source frees the target's buffer instead of copying zero bytes.
  if (parameters_.IsEmpty()) {
    other->parameters_.Free();
  } else {
    r = other->parameters_.CopyFrom(parameters_);
    if (Failed(r)) return r;
  }
  try {
    other->values_ = values_;
    // Entries are built in a fresh vector and swapped in at the end, so the target's objects_
    // changes only once every entry is ready; values_ is already assigned by then.
    std::vector<CObjectEntry> entries(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      entries[i].Words = objects_[i].Words;
      entries[i].Value = objects_[i].Value;
      // Reusing the target's object at the same index lets AssignPointerMember see what it
      // replaces. Example: with 2 source entries and 3 target entries, entries 0 and 1 take over
      // target slots 0 and 1, and the loop below puts slot 2's object in displaced.
      if (i < other->objects_.size()) entries[i].Object = other->objects_[i].Object;
      AssignPointerMember(displaced, objects_[i].Object, entries[i].Object);
    }
    for (std::size_t i = objects_.size(); i < other->objects_.size(); ++i) {
      if (other->objects_[i].Object) displaced.emplace_back(other->objects_[i].Object.Get());
    }
    other->objects_.swap(entries);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

Result CPostEffect::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 stored = stream.GetStoredVersion(StaticClassRecord());
  r = ReadBool(stream, Enabled);
  if (Succeeded(r)) r = ReadU32(stream, Kind);
  if (Succeeded(r)) r = ReadPodBuffer(stream, parameters_);
  u32 count = 0;
  if (Succeeded(r)) r = ReadU32(stream, count);
  // The count is checked against the bytes left before resize, so a corrupt count fails here
  // instead of allocating a huge list.
  if (Succeeded(r)) r = stream.CheckAvailable(count, kValueEntryBytes);
  if (Failed(r)) return r;
  values_.resize(count);
  for (CValueEntry& entry : values_) {
    r = ReadU32(stream, entry.Id);
    if (Succeeded(r)) r = ReadFloats(stream, entry.Value.data(), 4);
    if (Failed(r)) return r;
  }
  r = ReadU32(stream, count);
  if (Succeeded(r)) r = stream.CheckAvailable(count, kObjectEntryBytes);
  if (Failed(r)) return r;
  objects_.resize(count);
  for (CObjectEntry& entry : objects_) {
    // The object id goes into the load record rather than the entry; Link fills entry.Object,
    // walking the entries in this same order.
    r = ReadObjectId(stream, record);
    for (u32& word : entry.Words) {
      if (Succeeded(r)) r = ReadU32(stream, word);
    }
    if (Succeeded(r)) r = ReadFloats(stream, entry.Value.data(), 4);
    if (Failed(r)) return r;
  }
  // Reset first so records older than kVersionTrailingWord load it as 0.
  TrailingWord = 0;
  if (stored >= static_cast<i32>(kVersionTrailingWord)) r = ReadU32(stream, TrailingWord);
  return r;
}

Result CPostEffect::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CDorun::Link(stream, record, flags);
  if (Failed(r)) return r;
  for (CObjectEntry& entry : objects_) {
    // The first failed link stops the loop and is returned; later entries stay unlinked.
    const Result linked = LinkOwnedPointer(stream, record, this, entry.Object, ForeignObject::kLeaveEmpty);
    if (Failed(linked)) return linked;
  }
  return kOk;
}

Result CPostEffect::RegisterForSave(CStream& stream, u32 flags) {
  const Result r = CDorun::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  return owned_walk::RegisterForSave(Objects(), stream, flags);
}

Result CPostEffect::Save(CStream& stream, u32 flags) {
  Result r = CDorun::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteBool(stream, Enabled);
  if (Succeeded(r)) r = WriteU32(stream, Kind);
  if (Succeeded(r)) r = WritePodBuffer(stream, parameters_);
  // Each list is preceded by its u32 count, matching the reads in Load.
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(values_.size()));
  for (const CValueEntry& entry : values_) {
    if (Succeeded(r)) r = WriteU32(stream, entry.Id);
    if (Succeeded(r)) r = WriteFloats(stream, entry.Value.data(), 4);
  }
  if (Succeeded(r)) r = WriteU32(stream, static_cast<u32>(objects_.size()));
  // Each entry is written as object id, the four words, then four floats, the order Load reads
  // them in.
  for (const CObjectEntry& entry : objects_) {
    if (Succeeded(r)) r = WriteObjectId(stream, entry.Object.Get());
    for (u32 word : entry.Words) {
      if (Succeeded(r)) r = WriteU32(stream, word);
    }
    if (Succeeded(r)) r = WriteFloats(stream, entry.Value.data(), 4);
  }
  if (Succeeded(r)) r = WriteU32(stream, TrailingWord);
  return r;
}

void CPostEffect::EnumReferences(CReferenceVisitor& visitor) {
  for (const CObjectEntry& entry : objects_) {
    // Null entries are skipped.
    if (entry.Object) visitor.Visit(entry.Object.Get(), 1);
  }
  CDorun::EnumReferences(visitor);
}

u32 CPostEffect::GetMemorySize() const {
  return CDorun::GetMemorySize() + 80 + 20 * static_cast<u32>(values_.size()) +
         36 * static_cast<u32>(objects_.size()) + parameters_.GetCount();
}

u32 CPostEffect::GetSaveSize() const {
  // The size grows by the parameter bytes and by the per-entry constants; for example, 2 values
  // and 1 object add 2 * 20 + 40 = 80 bytes beyond the fixed part.
  return CDorun::GetSaveSize() + 29 + parameters_.GetCount() +
         kValueEntryBytes * static_cast<u32>(values_.size()) + kObjectEntryBytes * static_cast<u32>(objects_.size());
}

bool CPostEffect::HasSubObjects() const {
  for (const CObjectEntry& entry : objects_) {
    // Any non-null entry object counts; otherwise the base decides.
    if (entry.Object) return true;
  }
  return CDorun::HasSubObjects();
}

}  // namespace KT
