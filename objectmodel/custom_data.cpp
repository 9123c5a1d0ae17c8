#include "objectmodel/custom_data.h"

#include "objectmodel/chain.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/raw_data.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/version_data.h"

namespace KT {

namespace {

CCustomData* NextRecord(const CCustomData* record) { return record->GetNext(); }

// Whether the chain from `first` holds `target`: kErrInvalidArg when it
// does, kOk when it does not, kErrWorkBudget when the work budget in force
// ended the look first (nothing is to be linked on a guess). `known`: a
// record whose chain does not hold `target` (its own Next), where the look
// may end (see CChainWalk::CheckHolds): every record looked at is charged
// and counted by the one chain walk.
Result CustomDataChainCheck(const CCustomData* first, const CCustomData* target, const CCustomData* known) {
  return CChainWalk::CheckHolds(first, target, known, NextRecord);
}

}  // namespace

CCustomData::~CCustomData() {
  ReleaseChain(next_, [](CCustomData& e) -> CChainLink<CCustomData>& { return e.next_; });
}

Result CCustomData::SetNext(CCustomData* next) {
  if (const Result checked = CustomDataChainCheck(next, this, next_.Get()); Failed(checked)) return checked;
  next_ = next;
  SetModified();
  return kOk;
}

CBase* CCustomData::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  // A record met before in this walk was searched with the rest of its
  // chain: a tail shared by many heads is searched once.
  for (CCustomData* p = this; p != nullptr; p = p->next_.Get()) {
    if (p != this && !FirstChainVisit(WalkVisitKind::kFind, p)) break;
    if (p->Matches(name, record, includeDerived, onlyMarked)) return p;
  }
  return nullptr;
}

void CCustomData::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                          bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  for (CCustomData* p = this; p != nullptr; p = p->next_.Get()) {
    if (p != this && !FirstChainVisit(WalkVisitKind::kCollect, p)) break;
    if (p->Matches(name, record, includeDerived, onlyMarked)) out.push_back(p);
  }
}

bool CCustomData::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  // Each record is marked when it or any record after it is in the set:
  // walk the chain once, then settle the flags from the tail. A record met
  // before in this walk has settled its own flag and its tail's.
  std::vector<CCustomData*> chain;
  bool after = false;
  for (CCustomData* p = this; p != nullptr; p = p->next_.Get()) {
    if (p != this && !FirstChainVisit(WalkVisitKind::kMarked, p)) {
      after = p->IsMarked();
      break;
    }
    chain.push_back(p);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    after = (*it)->CBase::UpdateMarked(set) || after;
    (*it)->SetMarked(after);
  }
  return after;
}

void CCustomData::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  for (CCustomData* p = this; p != nullptr; p = p->next_.Get()) {
    if (p != this && !FirstChainVisit(WalkVisitKind::kClearMarked, p)) break;
    p->SetMarked(false);
  }
}

Result CCustomData::ResolveReferences(CBase* root) { return root == nullptr ? kErrInvalidArg : kOk; }

Result CCustomData::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CBase::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  CCustomData* previous = static_cast<CCustomData*>(out.Get());
  for (CCustomData* source = next_.Get(); source != nullptr; source = source->next_.Get()) {
    CPointer<CBase> clone;
    r = source->CBase::Clone(clone, cloneMap, flags);
    if (Failed(r)) return r;
    previous->next_ = DynamicCast<CCustomData>(clone.Get());
    if (r == kDone) break;  // the rest of the chain was cloned before
    previous = previous->next_.Get();
  }
  return kOk;
}

Result CCustomData::CopyChainPart(CCustomData* target, DisplacedList& displaced) const {
  // Checked by the caller before anything was copied: a second look here
  // could run out of budget after the name was, and answer a failure for
  // a copy half made.
  return AssignPointerMember(displaced, next_, target->next_);
}

Result CCustomData::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  if (target == nullptr) return kErrInvalidArg;
  if (!target->IsKindOf(GetClassRecord())) return kErrNotFound;
  CCustomData* other = static_cast<CCustomData*>(target);
  if (other != this) {
    if (const Result checked = CustomDataChainCheck(next_.Get(), other, other->next_.Get()); Failed(checked)) return checked;
  }
  const Result r = CBase::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  return CopyChainPart(other, displaced);
}

Result CCustomData::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CBase::Load(stream, record, flags);
  if (Failed(r)) return r;
  legacyIds_ = 0;
  linkedNextId_ = 0;
  const i32 fileVersion = stream.GetFileVersion();
  if (fileVersion < CStream::kFirstSectionedVersion) {
    // Files before 3.01 carry the part of a former base class first; only
    // its reference survives, as an extra queued id.
    u64 version = static_cast<u64>(fileVersion);
    if (fileVersion >= CStream::kFirstSizedRecordVersion) {
      u32 pair[2] = {0, 0};
      r = stream.Read(pair, sizeof(pair), sizeof(pair));
      if (Failed(r)) return r;
      version = static_cast<u64>(pair[0]) * 100 + pair[1];
    }
    if (version < 201) {
      u32 ignored = 0;
      r = ReadU32(stream, ignored);
      if (Succeeded(r) && version >= 101) {
        r = ReadU32(stream, ignored);
        if (Succeeded(r)) r = ReadObjectId32(stream, record);
        legacyIds_ = 1;
      }
    } else {
      u64 ignored = 0;
      r = ReadU64(stream, ignored);
      if (Succeeded(r)) r = ReadU64(stream, ignored);
      if (Succeeded(r)) r = ReadObjectId(stream, record);
      legacyIds_ = 1;
    }
    if (Failed(r)) return r;
  }
  r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 version = stream.GetStoredVersion(StaticClassRecord());
  if (version < static_cast<i32>(kVersionNoLegacyInfo)) {
    WString ignoredText;
    u32 ignored = 0;
    r = ReadWString(stream, ignoredText);
    if (Succeeded(r)) r = ReadU32(stream, ignored);
    if (Succeeded(r)) r = ReadU32(stream, ignored);
    if (Failed(r)) return r;
  }
  return version >= static_cast<i32>(kVersionWideNext) ? ReadObjectId(stream, record)
                                                        : ReadObjectId32(stream, record);
}

Result CCustomData::LinkNext(CStream& stream, CCustomData* owner, u64 id) {
  // Older files let two records say a record's Next: its own, and another
  // whose second id continues the chain behind it. An empty Next claims
  // nothing, so it never clears one another record gave; the same Next
  // said twice is claimed once; two different ones are a contradiction of
  // the file, refused naming the record whichever link came first. The
  // refused Next is still a reference of the file for the loop search, so
  // a loop through either Next is found and named alike in every order.
  if (id == 0) return kOk;
  if (owner->linkedNextId_ != 0) {
    if (owner->linkedNextId_ == id) return kOk;
    return stream.RefuseContradiction("is given two different Nexts", owner,
                                      DynamicCast<CCustomData>(stream.ObjectFromId(id)));
  }
  owner->linkedNextId_ = id;
  CCustomData* target = DynamicCast<CCustomData>(stream.ObjectFromId(id));
  // The claim is exact for shared records too (every Next of this section
  // is claimed before it is assigned), so a chain shared by many heads is
  // not walked once per head.
  const Result r = stream.Claim(owner, target);
  if (Failed(r)) return r;
  owner->next_ = target;
  if (target == nullptr) stream.AddUnresolved(id, owner);
  return kOk;
}

Result CCustomData::Link(CStream& stream, CStreamLoadRecord& record, u32) {
  if (legacyIds_ == 0) return LinkNext(stream, this, record.TakeNextId());
  // Older files queue two ids: the first is this record's Next; the second
  // continues the chain behind it when the first resolves to custom data,
  // else it is this record's Next after all. Decided by what the first id
  // names, not by whether its listing was stored: a listing noted for
  // closing a loop stores nothing, and which listing that is follows the
  // order the ids link in.
  const u64 first = record.TakeNextId();
  const u64 second = record.TakeNextId();
  CCustomData* const behind = DynamicCast<CCustomData>(stream.ObjectFromId(first));
  if (behind == nullptr) {
    if (first != 0) stream.AddUnresolved(first, this);
    return LinkNext(stream, this, second);
  }
  const Result r = LinkNext(stream, this, first);
  // A contradiction refused above leaves the second id to be checked too,
  // so the faults met do not depend on the order the ids link in.
  if (Failed(r) && r != kErrNotFound) return r;
  const Result rest = LinkNext(stream, behind, second);
  return Failed(r) ? r : rest;
}

Result CCustomData::RegisterForSave(CStream& stream, u32 flags) {
  Result r = CBase::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  for (CCustomData* p = next_.Get(); p != nullptr; p = p->next_.Get()) {
    r = p->CBase::RegisterForSave(stream, flags);
    if (Failed(r)) return r;
    if (r == kDone) break;
  }
  return kOk;
}

Result CCustomData::Save(CStream& stream, u32 flags) {
  Result r = CBase::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteObjectId(stream, next_.Get());
  return r;
}

void CCustomData::EnumReferences(CReferenceVisitor& visitor) {
  visitor.Visit(next_.Get(), 1);
  CBase::EnumReferences(visitor);
}

u32 CCustomData::GetMemorySize() const { return sizeof(CCustomData); }

u32 CCustomData::GetSaveSize() const { return CBase::GetSaveSize() + 16; }

bool CCustomData::HasSubObjects() const { return next_ || CBase::HasSubObjects(); }

void RegisterCustomDataClasses() {
  CClassFactory::Register("CCustomData", &CreateObject<CCustomData>);
  CClassFactory::Register("CVersionData", &CreateObject<CVersionData>);
  CClassFactory::Register("CRawData", &CreateObject<CRawData>);
  CClassFactory::Register("CXmlRawData", &CreateObject<CXmlRawData>);
}

}  // namespace KT
