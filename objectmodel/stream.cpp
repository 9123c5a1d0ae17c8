#include "objectmodel/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <tuple>
#include <unordered_set>

#include "objectmodel/chain_walk.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/large_block.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/string_helpers.h"

namespace KT {

namespace {

constexpr char kMagic[] = "_KTVusk";
constexpr char kLegacyMagic[] = "KTDorun";
constexpr u32 kMagicSize = 7;
// The legacy header carries 14 bytes after its magic; its version text
// ("1.00") starts at file offset 16, the tenth of those bytes.
constexpr u32 kLegacyHeaderRest = 14;
constexpr u32 kLegacyVersionOffset = 9;
constexpr char kRootTag[] = "_Root";
constexpr char kLegacyRootTag[] = "_DorunRoot";
constexpr char kLegacyThumbnailTag[] = "_DorunThumbnail";
constexpr char kThumbnailTag[] = "_Thumbnail";
constexpr char kExtendInfoTag[] = "_ExtendInfo";
// A "_Root" tag on disk: u32 5 and the five characters.
constexpr u32 kRootTagSize = 9;
// Header (counted as 16 bytes) and the four section sizes.
constexpr u32 kSaveOverhead = 32;

u32 ClassRecordIndex(const ClassRecord& record) {
  return static_cast<u32>(&record - GetClassRecordTable());
}

bool Contains(const std::vector<CPointer<CBase>>& list, const CBase* object) {
  return std::any_of(list.begin(), list.end(), [&](const CPointer<CBase>& p) { return p.Get() == object; });
}

void RemoveFirst(std::vector<CPointer<CBase>>& list, const CBase* object) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const CPointer<CBase>& p) { return p.Get() == object; });
  if (it != list.end()) list.erase(it);
}

// A long root tree would copy (and touch fresh memory for) the list of
// loaded objects, the id table and the load records at every doubling,
// each doubling on fresh pages. Once it is clearly long, they get room for
// the records the rest of the data probably holds, judged from the bytes
// per record so far (`consumed`); at least double and at most eight times
// what is loaded, so that a misjudged section costs no more than ordinary
// growth would. 0 while the section is still short.
std::size_t ExpectedRecordsOfSection(std::size_t count, u64 consumed, u64 remaining) {
  constexpr std::size_t kFirstEstimate = 1024;
  if (count < kFirstEstimate) return 0;
  const u64 perRecord = std::max<u64>(consumed / count, 1);
  const u64 estimate = count + remaining / perRecord + count / 16;
  return static_cast<std::size_t>(std::clamp<u64>(estimate, 2 * static_cast<u64>(count), 8 * static_cast<u64>(count)));
}

// Room for `count` objects in `list`; only a hint: the list grows as usual
// when there is no memory for it.
void ReserveHint(std::vector<CPointer<CBase>>& list, std::size_t count) {
  try {
    list.reserve(count);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Load records

void CStreamLoadRecord::SetObject(CBase* replacement) {
  object = replacement;
  id = replacement != nullptr ? replacement->GetUniqueId() : 0;
}

u64 CStreamLoadRecord::TakeNextId() {
  // A Link that asks for more references than its Load queued gets empty
  // ones rather than reading past the list.
  if (cursor >= pendingIds.size()) return 0;
  return pendingIds[cursor++];
}

// ---------------------------------------------------------------------------
// Construction and device

CStream::CStream() : storedVersions_(kClassRecordCount, -1) {}

CStream::~CStream() {
  // What the load delivered goes last made first, after the roots' counts:
  // an object goes before what it was linked to, the reverse of the order
  // the links made them, so undoing a link (an owner list's entry) finds it
  // at the end of its list.
  ResetTables();
  unresolved_.clear();
  unresolvedNoted_.clear();
  ReleaseLoaded();
  objects_.clear();
  extendInfo_.clear();
  thumbnail_.Release();
}

Result CStream::SetDevice(CIoBuffer* device) {
  device_ = device;
  return kOk;
}

Result CStream::SetContext(u32 context) {
  context_ = context;
  return kOk;
}

Result CStream::ReadSlow(void* destination, u32 capacity, u32 count) {
  if (device_ == nullptr) return kErrInvalidArg;
  if (!blockRead_) return device_->Read(destination, capacity, count, context_);
  if (count == 0) return kOk;
  if (destination == nullptr || count > capacity) return kErrInvalidArg;
  const u64 position = ReadPosition();
  // Past the end of the data: a short read, as the device would answer.
  if (count > ReadTotalRemaining()) return kErrStream;
  // Within the data but past the record being loaded.
  if (position + count > readLimit_) {
    limitHit_ = true;
    return kErrStream;
  }
  u8* out = static_cast<u8*>(destination);
  u32 left = count;
  const u32 inWindow = static_cast<u32>(readDataEnd_ - readCursor_);
  if (inWindow > 0) {
    std::memcpy(out, readCursor_, inWindow);
    out += inWindow;
    left -= inWindow;
  }
  // Only a device that is not in memory has bytes behind the window.
  readBase_ = position + inWindow;
  readBegin_ = readCursor_ = readDataEnd_ = readBlock_.get();
  if (left >= kIoBlockSize) {
    // Large arrays go from the device straight to their place. What
    // follows one is read ahead in small steps at first, so that little of
    // the next large array passes through the window (see readFill_).
    const Result r = device_->Read(out, left, left, context_);
    if (Failed(r)) return r;
    deviceUnread_ -= left;
    readBase_ += left;
    readFill_ = kFirstReadFill;
  } else {
    const u32 fill = static_cast<u32>(std::min<u64>(std::max(readFill_, left), deviceUnread_));
    if (!readBlock_) {
      // Uninitialised: every byte of the window is read from the device
      // before it is looked at.
      readBlock_.reset(new (std::nothrow) u8[kIoBlockSize]);
      if (!readBlock_) return kErrOutOfMemory;
      readBegin_ = readCursor_ = readDataEnd_ = readBlock_.get();
    }
    const Result r = device_->Read(readBlock_.get(), fill, fill, context_);
    if (Failed(r)) return r;
    deviceUnread_ -= fill;
    readFill_ = std::min(2 * readFill_, kIoBlockSize);
    readDataEnd_ = readBlock_.get() + fill;
    std::memcpy(out, readCursor_, left);
    readCursor_ += left;
  }
  ClipReadWindow();
  return kOk;
}

void CStream::ClipReadWindow() {
  readEnd_ = readDataEnd_;
  if (readLimit_ != ~0ull && readBase_ + static_cast<u64>(readDataEnd_ - readBegin_) > readLimit_) {
    readEnd_ = readBegin_ + (readLimit_ > readBase_ ? readLimit_ - readBase_ : 0);
  }
}

u64 CStream::PushReadLimit(u64 end) {
  const u64 previous = readLimit_;
  readLimit_ = std::min(end, previous);
  ClipReadWindow();
  return previous;
}

void CStream::PopReadLimit(u64 previous) {
  readLimit_ = previous;
  ClipReadWindow();
}

Result CStream::SkipTo(u64 end) {
  const u64 position = ReadPosition();
  if (end <= position) return kOk;
  return Skip(static_cast<i32>(end - position));
}

void CStream::BeginBlockRead() {
  blockRead_ = true;
  limitHit_ = false;
  readLimit_ = ~0ull;
  readBase_ = 0;
  u32 mapped = 0;
  if (const u8* data = device_->MapRemaining(mapped)) {
    mappedRead_ = true;
    readBegin_ = readCursor_ = data;
    readDataEnd_ = data + mapped;
    deviceUnread_ = 0;
  } else {
    mappedRead_ = false;
    readBegin_ = readCursor_ = readDataEnd_ = readBlock_.get();
    deviceUnread_ = device_->GetRemaining();
    readFill_ = kFirstReadFill;
  }
  ClipReadWindow();
}

void CStream::EndBlockRead() {
  if (!blockRead_) return;
  // The device is moved to where the stream stopped reading.
  if (mappedRead_) {
    const u64 consumed = ReadPosition();
    if (consumed > 0) device_->Skip(static_cast<i32>(consumed));
  } else {
    const u64 unread = static_cast<u64>(readDataEnd_ - readCursor_);
    if (unread > 0) device_->Skip(-static_cast<i32>(unread));
  }
  blockRead_ = false;
  mappedRead_ = false;
  readBegin_ = readCursor_ = readEnd_ = readDataEnd_ = nullptr;
  readBase_ = 0;
  deviceUnread_ = 0;
  readLimit_ = ~0ull;
  // A whole file's block is not kept past its load.
  readBlock_.reset();
}

Result CStream::WriteSlow(const void* source, u32 count) {
  if (device_ == nullptr) return kErrInvalidArg;
  if (!blockWrite_) {
    const Result r = device_->Write(source, count, context_);
    if (Succeeded(r)) writeBase_ += count;
    return r;
  }
  if (count == 0) return kOk;
  if (source == nullptr) return kErrInvalidArg;
  Result r = FlushWrites();
  if (Failed(r)) return r;
  if (count >= static_cast<std::size_t>(writeEnd_ - writeBegin_)) {
    r = device_->Write(source, count, context_);
    if (Succeeded(r)) writeBase_ += count;
    return r;
  }
  std::memcpy(writeCursor_, source, count);
  writeCursor_ += count;
  return kOk;
}

Result CStream::FlushWrites() {
  const u32 used = static_cast<u32>(writeCursor_ - writeBegin_);
  if (used == 0) return kOk;
  writeCursor_ = writeBegin_;
  const Result r = device_->Write(writeBegin_, used, context_);
  if (Succeeded(r)) writeBase_ += used;
  return r;
}

void CStream::BeginBlockWrite(u64 totalBytes) {
  const std::size_t size = static_cast<std::size_t>(std::min<u64>(kIoBlockSize, std::max<u64>(totalBytes, 64)));
  if (writeBlockSize_ < size) {
    // Uninitialised: only the bytes written into the block go to the device.
    writeBlock_.reset();
    writeBlockSize_ = 0;
    writeBlock_.reset(new (std::nothrow) u8[size]);
    // Without a block every write goes to the device as it comes.
    if (!writeBlock_) return;
    writeBlockSize_ = size;
  }
  blockWrite_ = true;
  writeBegin_ = writeCursor_ = writeBlock_.get();
  writeEnd_ = writeBegin_ + size;
}

void CStream::EndBlockWrite() {
  blockWrite_ = false;
  writeBegin_ = writeCursor_ = writeEnd_ = nullptr;
  writeBlock_.reset();
  writeBlockSize_ = 0;
}

Result CStream::Skip(i32 offset) {
  if (device_ == nullptr) return kErrInvalidArg;
  if (!blockRead_) return device_->Skip(offset);
  const u64 position = ReadPosition();
  const i64 target = static_cast<i64>(position) + offset;
  if (target < 0 || static_cast<u64>(target) > position + ReadTotalRemaining()) return kErrStream;
  if (static_cast<u64>(target) > readLimit_) {
    limitHit_ = true;
    return kErrStream;
  }
  const u64 windowSize = static_cast<u64>(readDataEnd_ - readBegin_);
  if (static_cast<u64>(target) >= readBase_ && static_cast<u64>(target) <= readBase_ + windowSize) {
    readCursor_ = readBegin_ + (static_cast<u64>(target) - readBase_);
  } else {
    // Outside the window of a device that is not in memory: move the
    // device from the window's end and start an empty window there.
    const i64 move = target - static_cast<i64>(readBase_ + windowSize);
    const Result r = device_->Skip(static_cast<i32>(move));
    if (Failed(r)) return r;
    deviceUnread_ = static_cast<u64>(static_cast<i64>(deviceUnread_) - move);
    readBase_ = static_cast<u64>(target);
    readBegin_ = readCursor_ = readDataEnd_ = readBlock_.get();
  }
  ClipReadWindow();
  return kOk;
}

Result CStream::GetFolder(WString& folder) const {
  if (device_ == nullptr) return kErrInvalidArg;
  return device_->GetFolder(folder);
}

u32 CStream::GetRemaining() const {
  if (device_ == nullptr) return 0;
  if (!blockRead_) return device_->GetRemaining();
  const u64 position = ReadPosition();
  const u64 left = std::min(ReadTotalRemaining(), readLimit_ - std::min(readLimit_, position));
  return static_cast<u32>(std::min<u64>(left, std::numeric_limits<u32>::max()));
}

Result CStream::CheckAvailable(u64 count, u64 elementSize) const {
  if (elementSize == 0 || count <= GetRemaining() / elementSize) return kOk;
  // Room in the data but not in the record: the record misstates its size.
  if (blockRead_ && count <= ReadTotalRemaining() / elementSize) limitHit_ = true;
  return kErrStream;
}

// ---------------------------------------------------------------------------
// Ids and versions

bool CStream::RegisterId(u64 id, LoadRecord* record) {
  const bool inserted = idTable_.Insert(id, record);
  if (inserted && record != nullptr) record->id = id;
  return inserted;
}

CBase* CStream::ObjectFromId(u64 id) const {
  if (id == 0) return nullptr;
  LoadRecord* const* record = idTable_.Find(id);
  if (record == nullptr || *record == nullptr) return nullptr;
  lastFound_ = *record;
  return (*record)->object.Get();
}

CStream::RecordSlab::~RecordSlab() {
  std::destroy_n(records, count);
  std::free(records);
}

void CStream::AddRecordSlab(std::size_t blocks) {
  recordBlocks_.reserve(recordBlocks_.size() + blocks);
  recordSlabs_.reserve(recordSlabs_.size() + 1);
  auto slab = std::make_unique<RecordSlab>();
  const std::size_t count = blocks * kRecordBlock;
  void* storage = AllocateBlock(count * sizeof(LoadRecord));
  if (storage == nullptr) throw std::bad_alloc();
  slab->records = static_cast<LoadRecord*>(storage);
  std::uninitialized_value_construct_n(slab->records, count);  // cannot throw
  slab->count = count;
  for (std::size_t b = 0; b < blocks; ++b) recordBlocks_.push_back(slab->records + b * kRecordBlock);
  recordSlabs_.push_back(std::move(slab));
}

CStream::LoadRecord* CStream::NewLoadRecord() {
  const u32 block = recordsUsed_ / kRecordBlock;
  if (block == recordBlocks_.size()) {
    // A slab as large as every slab before it together (at least one
    // block, at most 2^16 records, 6 MB), cut into blocks.
    constexpr std::size_t kLargestSlabBlocks = std::size_t{1} << 8;
    AddRecordSlab(std::clamp<std::size_t>(recordBlocks_.size(), 1, kLargestSlabBlocks));
  }
  LoadRecord* record = &recordBlocks_[block][recordsUsed_ % kRecordBlock];
  record->place = recordsUsed_;
  ++recordsUsed_;
  return record;
}

void CStream::ReserveForSection(std::size_t count) {
  // Every list is only given a hint: without memory for it, each grows as
  // usual.
  ReserveHint(loaded_, count);
  if (roots_.size() == loaded_.size()) ReserveHint(roots_, count);
  (void)idTable_.Reserve(count);
  const std::size_t have = recordBlocks_.size() * std::size_t{kRecordBlock};
  if (count <= have) return;
  try {
    AddRecordSlab((count - have + kRecordBlock - 1) / kRecordBlock);
  } catch (const std::bad_alloc&) {
  }
}

void CStream::AddObjectForSave(CBase* object) { saveTable_.push_back(object); }

i32 CStream::GetStoredVersion(const ClassRecord& record) const {
  const u32 index = ClassRecordIndex(record);
  if (index >= storedVersions_.size() || storedVersions_[index] < 0) return fileVersion_;
  return storedVersions_[index];
}

void CStream::SetStoredVersion(const ClassRecord& record, i32 version) {
  const u32 index = ClassRecordIndex(record);
  if (index < storedVersions_.size()) storedVersions_[index] = version;
}

bool CStream::HasStoredVersion(const ClassRecord& record) const {
  const u32 index = ClassRecordIndex(record);
  return index < storedVersions_.size() && storedVersions_[index] >= 0;
}

void CStream::ClearStoredVersions() { std::fill(storedVersions_.begin(), storedVersions_.end(), -1); }

Result CStream::ReadVersionBlock(const ClassRecord& record) {
  if (fileVersion_ < kFirstSizedRecordVersion) {
    SetStoredVersion(record, fileVersion_);
    return kOk;
  }
  u32 pair[2] = {0, 0};
  const Result r = Read(pair, sizeof(pair), sizeof(pair));
  if (Failed(r)) return r;
  // Computed in 64 bits so that no stored pair can overflow into an
  // acceptable version.
  const u64 version = static_cast<u64>(pair[0]) * 100 + pair[1];
  if (version > record.Version()) return kErrNewerVersion;
  SetStoredVersion(record, static_cast<i32>(version));
  return kOk;
}

void CStream::AddUnresolved(u64 id, CBase* object) {
  // One record may be noted for an id by more than one link (its own, and
  // another record's that gives it the same Next): it waits for it once.
  if (!unresolvedNoted_.emplace(id, object).second) return;
  unresolved_[id].push_back(object);
}

void CStream::AddPostLinkStep(std::function<Result()> step) {
  postLinkSteps_.emplace_back(linkingRecord_ != nullptr ? linkingRecord_->place : kNoRecordPlace, std::move(step));
}

void CStream::AddSettleStep(u32 rank, std::function<Result()> step) {
  if (rank < kSettleRanks && !settleSteps_[rank]) settleSteps_[rank] = std::move(step);
}

void CStream::ClearSettleSteps() {
  for (std::function<Result()>& step : settleSteps_) step = nullptr;
}

Result CStream::RunSettleSteps() {
  Result r = kOk;
  const u64 before = loadWork_.Used();
  for (u32 rank = 0; rank < kSettleRanks && Succeeded(r); ++rank) {
    if (!settleSteps_[rank]) continue;
    loadWork_.Charge(1);
    r = settleSteps_[rank]();
    if (loadWork_.Spent()) r = kErrWorkBudget;
  }
  settleWorkUsed_ = loadWork_.Used() - before;
  ClearSettleSteps();
  return r;
}

bool CStream::CanReferTo(const CBase* holder, const CBase* target) {
  if (target == nullptr || holder == nullptr) return true;
  // The delivered roots together keep the target alive (a caller that
  // keeps some roots only keeps what they hold).
  return !IsHeldByRoots(holder) || IsHeldByRoots(target);
}

bool CStream::IsHeldByRoots(const CBase* object) {
  CWorkBudget::ChargeCurrent(1);
  if (!rootReachBuilt_) {
    rootReachBuilt_ = true;
    // One walk over every root: an object many roots hold is visited (and
    // listed) once, under the first root that holds it.
    std::vector<CBase*> found;
    const CWalkSpan walk(WalkVisitKind::kCollect);
    for (u32 root = 0; root < roots_.size(); ++root) {
      found.clear();
      roots_[root]->Collect(found, nullptr, nullptr, false, false);
      // The walk lists each object once: room for all of them at once.
      rootReach_.Reserve(rootReach_.Size() + found.size());
      for (const CBase* held : found) rootReach_.Emplace(held, root);
    }
  }
  return rootReach_.Find(object) != nullptr;
}

void CStream::ClearRootReach() {
  rootReachBuilt_ = false;
  rootReach_.Clear();
}

CBase* CStream::GetSectionObject(u32 index) const {
  if (index >= GetSectionObjectCount()) return nullptr;
  return recordBlocks_[index / kRecordBlock][index % kRecordBlock].object.Get();
}

Result CStream::ClaimOwnership(const CBase* owner, const CBase* owned) {
  if (owner == nullptr || owned == nullptr) return kErrInvalidArg;
  // A budget spent already ends the claim before its look; once the pass
  // only records claims (its budget is spent then) the claim is recorded.
  // The budget in force is read once, here, and charged below through the
  // same pointer.
  CWorkBudget* const budget = CWorkBudget::Current();
  if (budget != nullptr && budget->Spent()) [[unlikely]] {
    return RecordSpentClaim(budget, owner, owned);
  }
  CStreamOwnerNode* const ownerNode = FindOwnerNode(owner);
  CStreamOwnerNode* const ownedNode = FindOwnerNode(owned);
  const bool shared = ownedNode->up != nullptr;
  if (!shared && !sharedOwnership_) {
    // Every object owned so far has one owner: the owning references form
    // a forest, and the edge closes a cycle exactly when `owned` is the
    // topmost owner of `owner`. Topmost owner, compressing the path:
    CStreamOwnerNode* top = ownerNode;
    u64 steps = 1;
    for (; top->up != nullptr; ++steps) top = top->up;
    if (budget != nullptr && !budget->Charge(steps)) [[unlikely]] {
      return RecordSpentClaim(budget, owner, owned);
    }
    for (CStreamOwnerNode* node = ownerNode; node != top;) {
      CStreamOwnerNode* const next = node->up;
      node->up = top;
      node = next;
    }
    if (top == ownedNode) return RefuseLoop(owner, owned);
  } else {
    // Once an object has two owners the forest test no longer sees every
    // path: the graph of every owning reference recorded so far decides.
    const u64 before = ownershipGraph_.GetWork();
    Result r = sharedOwnership_ ? kOk : StartOwnershipGraph();
    u32 from = 0;
    u32 to = 0;
    if (Succeeded(r)) r = GraphIndexOf(*ownerNode, from);
    if (Succeeded(r)) r = GraphIndexOf(*ownedNode, to);
    if (Succeeded(r)) {
      r = ownershipGraph_.AddArc(from, to);
      // Spent, whatever the look found: the caller must not assign the
      // reference. The claim is recorded (a loop it closes is found among
      // the claims recorded once the pass is over) or the pass fails.
      if (budget != nullptr && !budget->Charge(1 + ownershipGraph_.GetWork() - before)) [[unlikely]] {
        return RecordSpentClaim(budget, owner, owned);
      }
    }
    if (r == kErrNotFound) return RefuseLoop(owner, owned);
    // The graph's start (ordering the records) spent the budget before the
    // look: the claim is recorded as any claim that finds it spent.
    if (r == kErrWorkBudget) [[unlikely]] return RecordSpentClaim(budget, owner, owned);
    if (Failed(r)) return r;
  }
  if (!shared) {
    ownedNode->up = ownerNode;
    ownedNode->firstOwner = ownerNode;
  }
  return shared ? kDone : kOk;
}

Result CStream::RefuseLoop(const CBase* owner, const CBase* owned) {
  // A listing that closes a loop is noted, not named: which listing closes
  // it follows the order the ids link in, and naming it would walk the
  // loop each time. The loops are named once the pass is over
  // (NameNotedLoops), from every owning reference the file's records made,
  // so the line reads the file's content. A note costs a constant.
  const Result noted = RecordClaim(owner, owned);
  if (Failed(noted)) return noted;
  ++loadFaults_;
  // The file is refused for a loop now whatever its other records say:
  // the rest of the link pass only records their claims, under a budget
  // spent from here on (the work drawn so far is what the load used).
  if (linkingRecords_ && !recordingClaims_) {
    recordingClaims_ = true;
    loadWorkUsed_ = loadWork_.Used();
    loadWork_ = CWorkBudget(0);
    loadWork_.Charge(1);
  }
  return kLoopNoted;
}

Result CStream::RefuseContradiction(const std::string& what, const CBase* owner, const CBase* owned) {
  if (linkingRecords_ && owner != nullptr && owned != nullptr) {
    if (const Result recorded = RecordClaim(owner, owned); Failed(recorded)) return recorded;
  }
  return RefuseLoaded(what, owner);
}

Result CStream::RecordSpentClaim(CWorkBudget* budget, const CBase* owner, const CBase* owned) {
  // While the records link under the load's own budget, the claim that
  // finds it spent, or spends it with its own look, starts the recording
  // at once: the rest of that record's link and the records after it
  // record their claims, so a loop they close is named in every numbering
  // whichever listing happened to spend the budget. Elsewhere (a post-link
  // step, a budget of a caller's own) a spent budget ends the claim.
  if (!recordingClaims_) {
    if (!linkingRecords_ || budget != &loadWork_) return kErrWorkBudget;
    recordingClaims_ = true;
    loadWorkUsed_ = loadWork_.Used();
  }
  return RecordClaim(owner, owned);
}

Result CStream::RecordClaim(const CBase* owner, const CBase* owned) {
  // A constant a listing, looking for no path: the loops are found among
  // every reference recorded once the pass is over (NameNotedLoops).
  try {
    loopEdges_.push_back({FindOwnerNode(owner), FindOwnerNode(owned), owner, owned});
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kLoopNoted;
}

Result CStream::NameNotedLoops() {
  if (loopEdges_.empty()) return kOk;
  // Every owning reference of the section, as arcs between dense indices
  // (a record's index is its place in the file, objects of no record come
  // after): first owners, the graph's arcs once it was started, and the
  // listings refused for closing a loop. The loops are the strongly
  // connected components of these arcs (the accepted ones close none), and
  // the loop named is the one whose member's record comes first in the
  // file, by that member and the next member in file order: what the file
  // says, whichever listing happened to close each loop. One pass over
  // the records and the arcs, in proportion to the file (a record or a
  // listing each), drawing on no budget: a loop is named whatever the
  // budget has left, so whichever numbering spent it.
  try {
    CFlatHashMap<const CStreamOwnerNode*, u32> extraIndex;
    extraIndex.Reserve(extraOwnerNodes_.size());
    for (std::size_t k = 0; k < extraOwnerNodes_.size(); ++k) {
      extraIndex.Emplace(&extraOwnerNodes_[k], recordsUsed_ + static_cast<u32>(k));
    }
    const u32 count = recordsUsed_ + static_cast<u32>(extraOwnerNodes_.size());
    const auto indexOf = [&](const CStreamOwnerNode* node) {
      const u32 place = PlaceOfNode(node);
      if (place != kNoRecordPlace) return place;
      const u32* extra = extraIndex.Find(node);
      return extra != nullptr ? *extra : kNoRecordPlace;
    };
    std::vector<std::pair<u32, u32>> arcs;
    const auto addArc = [&](const CStreamOwnerNode* from, const CStreamOwnerNode* to) {
      const u32 a = indexOf(from);
      const u32 b = indexOf(to);
      if (a != kNoRecordPlace && b != kNoRecordPlace) arcs.emplace_back(a, b);
    };
    for (u32 i = 0; i < recordsUsed_; ++i) {
      const CStreamOwnerNode& node = recordBlocks_[i / kRecordBlock][i % kRecordBlock].ownerNode;
      if (node.firstOwner != nullptr) addArc(node.firstOwner, &node);
    }
    for (const CStreamOwnerNode& node : extraOwnerNodes_) {
      if (node.firstOwner != nullptr) addArc(node.firstOwner, &node);
    }
    if (sharedOwnership_) {
      ownershipGraph_.ForEachArc([&](u32 from, u32 to) {
        if (from < graphNodes_.size() && to < graphNodes_.size()) addArc(graphNodes_[from], graphNodes_[to]);
      });
    }
    std::vector<bool> heldBySelf(count, false);
    for (const LoopEdge& edge : loopEdges_) {
      addArc(edge.owner, edge.owned);
      if (edge.owner == edge.owned) {
        const u32 i = indexOf(edge.owner);
        if (i != kNoRecordPlace) heldBySelf[i] = true;
      }
    }
    // Arcs by owner.
    std::vector<u32> firstArc(count + 1, 0);
    for (const auto& arc : arcs) ++firstArc[arc.first + 1];
    for (u32 i = 0; i < count; ++i) firstArc[i + 1] += firstArc[i];
    std::vector<u32> heads(arcs.size());
    {
      std::vector<u32> fill(firstArc.begin(), firstArc.end() - 1);
      for (const auto& arc : arcs) heads[fill[arc.first]++] = arc.second;
    }
    // Tarjan's algorithm without recursion; each component is looked at
    // when completed: its two members first in the file.
    constexpr u32 kNone = ~0u;
    std::vector<u32> number(count, kNone);
    std::vector<u32> low(count, 0);
    std::vector<bool> open(count, false);
    std::vector<u32> stack;
    std::vector<std::pair<u32, u32>> frames;  // node, next arc
    u32 discovered = 0;
    u32 bestFirst = kNone;
    u32 bestSecond = kNone;
    for (u32 start = 0; start < count; ++start) {
      if (number[start] != kNone) continue;
      const auto discover = [&](u32 v) {
        number[v] = low[v] = discovered++;
        open[v] = true;
        stack.push_back(v);
        frames.emplace_back(v, firstArc[v]);
      };
      discover(start);
      while (!frames.empty()) {
        auto& [v, next] = frames.back();
        if (next < firstArc[v + 1]) {
          const u32 w = heads[next++];
          if (number[w] == kNone) {
            discover(w);
          } else if (open[w]) {
            low[v] = std::min(low[v], number[w]);
          }
          continue;
        }
        const u32 done = v;
        frames.pop_back();
        if (!frames.empty()) low[frames.back().first] = std::min(low[frames.back().first], low[done]);
        if (low[done] != number[done]) continue;
        u32 first = kNone;
        u32 second = kNone;
        u32 size = 0;
        u32 member = kNone;
        do {
          member = stack.back();
          stack.pop_back();
          open[member] = false;
          ++size;
          if (member < first) {
            second = first;
            first = member;
          } else if (member < second) {
            second = member;
          }
        } while (member != done);
        if (size == 1 && !heldBySelf[first]) continue;
        if (first < bestFirst) {
          bestFirst = first;
          bestSecond = size == 1 ? kNone : second;
        }
      }
    }
    if (bestFirst == kNone) {
      loopEdges_.clear();
      return kOk;
    }
    // The members' objects: a record's, or one a noted listing named.
    const auto objectAt = [&](u32 i) -> const CBase* {
      if (i < recordsUsed_) return RecordObjectAt(i);
      for (const LoopEdge& edge : loopEdges_) {
        if (indexOf(edge.owner) == i) return edge.ownerObject;
        if (indexOf(edge.owned) == i) return edge.ownedObject;
      }
      return nullptr;
    };
    const CBase* const held = objectAt(bestFirst);
    const CBase* const through = bestSecond == kNone ? nullptr : objectAt(bestSecond);
    LoadRefusal fault;
    fault.className = held != nullptr ? held->GetClassRecord().name : "a record";
    if (held != nullptr) fault.name = held->GetName();
    fault.what = through != nullptr ? "would hold itself through " + LabelOf(*through) : "would hold itself";
    fault.place = bestFirst < recordsUsed_ ? bestFirst : kNoRecordPlace;
    fault.loop = true;
    fault.code = kErrNotFound;
    loopEdges_.clear();
    KeepLoadFault(std::move(fault));
    return kOk;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

u32 CStream::PlaceOf(const CBase* object) {
  if (!linkingSection_ || object == nullptr) return kNoRecordPlace;
  return PlaceOfNode(FindOwnerNode(object));
}

u32 CStream::PlaceOfNode(const CStreamOwnerNode* node) {
  if (!recordPlacesBuilt_) {
    recordPlacesBuilt_ = true;
    CWorkBudget::ChargeCurrent(recordsUsed_);
    recordPlaces_.Reserve(recordsUsed_);
    for (u32 i = 0; i < recordsUsed_; ++i) {
      const CStreamLoadRecord& record = recordBlocks_[i / kRecordBlock][i % kRecordBlock];
      if (record.object) recordPlaces_.Emplace(&record.ownerNode, i);
    }
  }
  const u32* place = recordPlaces_.Find(node);
  return place != nullptr ? *place : kNoRecordPlace;
}

CBase* CStream::RecordObjectAt(u32 place) const {
  return recordBlocks_[place / kRecordBlock][place % kRecordBlock].object.Get();
}

Result CStream::GraphIndexOf(CStreamOwnerNode& node, u32& index) {
  if (node.graphIndex == 0) {
    const Result r = ownershipGraph_.AddNode(index, node.order);
    if (Failed(r)) return r;
    if (index >= graphNodes_.size()) graphNodes_.resize(index + 1);
    graphNodes_[index] = &node;
    node.graphIndex = index + 1;
  }
  index = node.graphIndex - 1;
  return kOk;
}

Result CStream::OrderRecordsByReferences() {
  // Strongly connected components of the graph of every reference the
  // records queued (owning or not), found by Tarjan's algorithm without
  // recursion. While it runs a node's order is its discovery number, with
  // the top bit set once its component is known; components are completed
  // sinks first, so the last completed (those only referring onwards) get
  // the lowest levels. Each record and each queued id is visited once.
  constexpr u32 kBlock = 256;
  constexpr u32 kDone = 0x80000000u;
  const auto recordAt = [this](u32 i) -> LoadRecord& { return recordBlocks_[i / kBlock][i % kBlock]; };
  if (!CWorkBudget::ChargeCurrent(recordsUsed_)) return kErrWorkBudget;
  for (u32 i = 0; i < recordsUsed_; ++i) recordAt(i).ownerNode.order = 0;
  struct Frame {
    LoadRecord* record;
    u32 next;
  };
  try {
    std::vector<u32> low(1, 0);  // by discovery number, from 1
    std::vector<Frame> frames;
    std::vector<LoadRecord*> open;
    u32 components = 0;
    const auto discover = [&](LoadRecord* record) {
      if (low.size() >= kDone) throw std::bad_alloc();
      record->ownerNode.order = static_cast<u32>(low.size());
      low.push_back(record->ownerNode.order);
      open.push_back(record);
      frames.push_back({record, 0});
    };
    for (u32 i = 0; i < recordsUsed_; ++i) {
      LoadRecord& start = recordAt(i);
      if (!start.object || start.ownerNode.order != 0) continue;
      discover(&start);
      while (!frames.empty()) {
        Frame& frame = frames.back();
        LoadRecord* const record = frame.record;
        const u32 at = record->ownerNode.order;
        if (frame.next < record->pendingIds.size()) {
          const u64 id = record->pendingIds[frame.next++];
          if (!CWorkBudget::ChargeCurrent(1)) return kErrWorkBudget;
          LoadRecord* const* found = id == 0 ? nullptr : idTable_.Find(id);
          if (found == nullptr || *found == nullptr || !(*found)->object) continue;
          const u32 order = (*found)->ownerNode.order;
          if (order == 0) {
            discover(*found);
          } else if ((order & kDone) == 0) {
            low[at] = std::min(low[at], order);
          }
          continue;
        }
        frames.pop_back();
        if (low[at] == at) {
          LoadRecord* member = nullptr;
          do {
            member = open.back();
            open.pop_back();
            member->ownerNode.order = kDone | components;
          } while (member != record);
          ++components;
        }
        if (!frames.empty()) {
          const u32 parent = frames.back().record->ownerNode.order;
          low[parent] = std::min(low[parent], low[at]);
        }
      }
    }
    // Levels from 1: the component completed last is first.
    for (u32 i = 0; i < recordsUsed_; ++i) {
      CStreamOwnerNode& node = recordAt(i).ownerNode;
      if ((node.order & kDone) != 0) node.order = components - (node.order & ~kDone);
    }
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

Result CStream::StartOwnershipGraph() {
  // So far every owned object had one owner, kept in its node: those
  // references form a forest, entered without a search, on levels that
  // follow the section's references.
  sharedOwnership_ = true;
  const Result ordered = OrderRecordsByReferences();
  if (Failed(ordered)) return ordered;
  const auto addFirstOwner = [this](CStreamOwnerNode& node) {
    if (node.firstOwner == nullptr) return kOk;
    u32 from = 0;
    u32 to = 0;
    Result r = GraphIndexOf(*node.firstOwner, from);
    if (Succeeded(r)) r = GraphIndexOf(node, to);
    if (Succeeded(r)) r = ownershipGraph_.AddArcOfForest(from, to);
    return r;
  };
  constexpr u32 kBlock = 256;
  for (u32 i = 0; i < recordsUsed_; ++i) {
    const Result r = addFirstOwner(recordBlocks_[i / kBlock][i % kBlock].ownerNode);
    if (Failed(r)) return r;
  }
  for (std::size_t i = 0; i < extraOwnerNodes_.size(); ++i) {
    const Result r = addFirstOwner(extraOwnerNodes_[i]);
    if (Failed(r)) return r;
  }
  return kOk;
}

CStreamOwnerNode* CStream::FindOwnerNode(const CBase* object) {
  if (linkingRecord_ != nullptr && linkingRecord_->object.Get() == object) return &linkingRecord_->ownerNode;
  if (lastFound_ != nullptr && lastFound_->object.Get() == object) return &lastFound_->ownerNode;
  constexpr u32 kBlock = 256;
  if (recordsInOwnerNodes_ < recordsUsed_) {
    ownerNodes_.Reserve(recordsUsed_);
    for (; recordsInOwnerNodes_ < recordsUsed_; ++recordsInOwnerNodes_) {
      LoadRecord& record = recordBlocks_[recordsInOwnerNodes_ / kBlock][recordsInOwnerNodes_ % kBlock];
      if (record.object) ownerNodes_.Emplace(record.object.Get(), &record.ownerNode);
    }
  }
  if (CStreamOwnerNode** found = ownerNodes_.Find(object)) return *found;
  CStreamOwnerNode* node = &extraOwnerNodes_.emplace_back();
  ownerNodes_.Emplace(object, node);
  return node;
}

void CStream::ClearOwnership() {
  // The records' own nodes are reset with the records (ReleaseRecords).
  ownerNodes_.Clear();
  recordsInOwnerNodes_ = 0;
  extraOwnerNodes_.clear();
  linkingRecord_ = nullptr;
  lastFound_ = nullptr;
  ownershipGraph_.Clear();
  sharedOwnership_ = false;
  recordPlaces_.Clear();
  recordPlacesBuilt_ = false;
  graphNodes_.clear();
  loopEdges_.clear();
}

// ---------------------------------------------------------------------------
// Section lists

void CStream::SetThumbnail(CBase* thumbnail) { thumbnail_ = thumbnail; }

Result CStream::AddObject(CBase* object) {
  if (object == nullptr) return kErrInvalidArg;
  // A second entry would be written once and counted twice: refuse it.
  if (Contains(objects_, object)) return kDone;
  objects_.emplace_back(object);
  return kOk;
}

void CStream::RemoveObject(CBase* object) { RemoveFirst(objects_, object); }

CBase* CStream::GetObject(u32 index) const { return index < objects_.size() ? objects_[index].Get() : nullptr; }

void CStream::ClearObjects() { objects_.clear(); }

Result CStream::AddExtendInfo(CBase* object) {
  if (object == nullptr) return kErrInvalidArg;
  if (Contains(extendInfo_, object)) return kDone;
  extendInfo_.emplace_back(object);
  return kOk;
}

void CStream::RemoveExtendInfo(CBase* object) { RemoveFirst(extendInfo_, object); }

CBase* CStream::GetExtendInfo(u32 index) const {
  return index < extendInfo_.size() ? extendInfo_[index].Get() : nullptr;
}

Result CStream::AddRootObject(CBase* object) {
  if (object == nullptr) return kErrInvalidArg;
  if (IsRootObject(object)) return kDone;
  roots_.emplace_back(object);
  rootSet_.insert(object);
  return kOk;
}

Result CStream::SetRootObject(u32 index, CBase* object) {
  if (object == nullptr || index >= roots_.size()) return kErrInvalidArg;
  if (IsRootObject(object)) return kDone;
  rootSet_.erase(roots_[index].Get());
  roots_[index] = object;
  rootSet_.insert(object);
  return kOk;
}

Result CStream::RemoveRootObject(CBase* object) {
  if (object == nullptr) return kErrInvalidArg;
  if (!IsRootObject(object)) return kDone;
  RemoveFirst(roots_, object);
  rootSet_.erase(object);
  return kOk;
}

CBase* CStream::GetRootObject(u32 index) const { return index < roots_.size() ? roots_[index].Get() : nullptr; }

bool CStream::IsRootObject(const CBase* object) const {
  if (!rootSetCurrent_) {
    try {
      // Made at once at its full size: no rehash while it fills.
      rootSet_.clear();
      rootSet_.reserve(roots_.size());
      for (const CPointer<CBase>& root : roots_) rootSet_.insert(root.Get());
      rootSetCurrent_ = true;
    } catch (const std::bad_alloc&) {
      // Without room for the set the list answers; the set is made again
      // on the next test.
      rootSet_.clear();
      return Contains(roots_, object);
    }
  }
  return rootSet_.count(object) != 0;
}

void CStream::ResetTables() {
  roots_.clear();
  rootSet_.clear();
  rootSetCurrent_ = true;
  ClearStoredVersions();
  saveTable_.clear();
  idTable_.Clear();
  ReleaseRecords();
  ClearOwnership();
  postLinkSteps_.clear();
  ClearSettleSteps();
  rawRoot_.clear();
  rawRoot_.shrink_to_fit();
}

void CStream::ReleaseLoaded() {
  while (!loaded_.empty()) loaded_.pop_back();
}

void CStream::ReleaseRecords() {
  constexpr u32 kBlock = 256;
  for (u32 i = 0; i < recordsUsed_; ++i) {
    LoadRecord& record = recordBlocks_[i / kBlock][i % kBlock];
    record.object.Release();
    record.pendingIds.clear();
    record.cursor = 0;
    record.linked = 0;
    record.id = 0;
    record.ownerNode = CStreamOwnerNode();
  }
  recordsUsed_ = 0;
  // The ownership table points at the records' nodes.
  ClearOwnership();
}

void CStream::BeginSection() {
  idTable_.Clear();
  ReleaseRecords();
  ClearOwnership();
}

// ---------------------------------------------------------------------------
// Loading

bool CStream::StartsWithSceneMark(const void* bytes, u32 count) {
  if (bytes == nullptr || count < kMagicSize) return false;
  return std::memcmp(bytes, kMagic, kMagicSize) == 0 || std::memcmp(bytes, kLegacyMagic, kMagicSize) == 0;
}

namespace {

// `perByte` units a byte of `bytes` plus `base`, UINT64_MAX past what 64
// bits hold.
u64 ScaledBound(u64 bytes, u64 perByte, u64 base) {
  return perByte != 0 && bytes > (~0ull - base) / perByte ? ~0ull : perByte * bytes + base;
}

}  // namespace

Result CStream::Load(u32 skipMask, u32 wantedMask) {
  if (device_ == nullptr) return kErrInvalidArg;
  ResetTables();
  // Nothing of a previous file may survive into this one.
  thumbnail_.Release();
  objects_.clear();
  extendInfo_.clear();
  unresolved_.clear();
  unresolvedNoted_.clear();
  ReleaseLoaded();
  sectionSizes_ = {};
  fileVersion_ = kCurrentFileVersion;
  lastCreator_ = nullptr;
  lastClassName_.clear();
  loadRefusal_ = LoadRefusal();
  Result r;
  try {
    BeginBlockRead();
    const u64 bytes = ReadTotalRemaining();
    loadWorkBudget_ = ScaledBound(bytes, loadWorkPerByte_, loadWorkBase_);
    loadWork_ = CWorkBudget(loadWorkBudget_);
    loadWorkUsed_ = 0;
    settleWorkUsed_ = 0;
    loadComputeBudget_ = ScaledBound(bytes, loadComputePerByte_, loadComputeBase_);
    loadComputeUsed_ = 0;
    loading_ = true;
    r = ReadHeader();
    if (Succeeded(r)) {
      r = fileVersion_ < kFirstSectionedVersion ? LoadLegacy(skipMask, wantedMask)
                                                : LoadCurrent(skipMask, wantedMask);
    }
  } catch (const std::bad_alloc&) {
    r = kErrOutOfMemory;
  } catch (const std::length_error&) {
    r = kErrOutOfMemory;
  }
  loading_ = false;
  EndBlockRead();
  BeginSection();
  return r;
}

Result CStream::ReadHeader() {
  char magic[kMagicSize];
  Result r = Read(magic, sizeof(magic), kMagicSize);
  if (Failed(r)) return r;
  u64 version = 0;
  if (std::memcmp(magic, kMagic, kMagicSize) == 0) {
    u32 pair[2] = {0, 0};
    r = Read(pair, sizeof(pair), sizeof(pair));
    if (Failed(r)) return r;
    version = static_cast<u64>(pair[0]) * 100 + pair[1];
  } else if (std::memcmp(magic, kLegacyMagic, kMagicSize) == 0) {
    char rest[kLegacyHeaderRest];
    r = Read(rest, sizeof(rest), kLegacyHeaderRest);
    if (Failed(r)) return r;
    // Parse from a terminated copy: the bytes on disk carry no terminator.
    char text[kLegacyHeaderRest - kLegacyVersionOffset + 1] = {};
    std::memcpy(text, rest + kLegacyVersionOffset, kLegacyHeaderRest - kLegacyVersionOffset);
    int major = 0;
    int minor = 0;
    if (std::sscanf(text, "%1d.%2d", &major, &minor) != 2 || major < 0 || minor < 0) return kErrNotFound;
    version = static_cast<u64>(major) * 100 + static_cast<u64>(minor);
  } else {
    return kErrNotFound;
  }
  if (version > static_cast<u64>(kCurrentFileVersion)) return kErrNewerVersion;
  fileVersion_ = static_cast<i32>(version);
  return kOk;
}

Result CStream::LoadCurrent(u32 skipMask, u32 wantedMask) {
  u32 size = 0;
  // Section 1: thumbnail.
  Result r = ReadU32(*this, size);
  if (Failed(r)) return r;
  sectionSizes_[0] = size;
  if ((wantedMask & kThumbnailBit) != 0 && size > 0) {
    const u64 end = ReadPosition() + size;
    if (size > ReadTotalRemaining()) return kErrStream;
    const u64 previous = PushReadLimit(end);
    limitHit_ = false;
    r = ReadString(*this, className_);
    if (Failed(r)) {
      PopReadLimit(previous);
      return limitHit_ ? kErrNotFound : r;
    }
    BeginSection();
    r = ReadRecord(className_, (skipMask & kThumbnailBit) != 0, thumbnail_);
    BeginSection();
    PopReadLimit(previous);
    if (Succeeded(r)) r = SkipTo(end);
    if (Failed(r)) return r;
  } else {
    r = CheckAvailable(size, 1);
    if (Succeeded(r) && size > 0) r = Skip(static_cast<i32>(size));
    if (Failed(r)) return r;
  }
  // Sections 2 and 3: object list and extension records.
  const struct {
    u32 bit;
    std::vector<CPointer<CBase>>* list;
  } lists[] = {{kObjectListBit, &objects_}, {kExtendInfoBit, &extendInfo_}};
  for (const auto& section : lists) {
    r = ReadU32(*this, size);
    if (Failed(r)) return r;
    sectionSizes_[section.bit == kObjectListBit ? 1 : 2] = size;
    if ((wantedMask & section.bit) != 0 && size > 0) {
      // The section's records are read within its size, and the next
      // section starts where the size says.
      const u64 end = ReadPosition() + size;
      if (size > ReadTotalRemaining()) return kErrStream;
      const u64 previous = PushReadLimit(end);
      limitHit_ = false;
      r = ReadRecordList((skipMask & section.bit) != 0, *section.list);
      if (Failed(r) && limitHit_) r = kErrNotFound;
      PopReadLimit(previous);
      if (Succeeded(r)) r = SkipTo(end);
    } else {
      r = CheckAvailable(size, 1);
      if (Succeeded(r) && size > 0) r = Skip(static_cast<i32>(size));
    }
    if (Failed(r)) return r;
  }
  // Section 4: the root tree, parsed or kept raw. It is read to the end of
  // the file, not by its size: nothing follows it.
  r = ReadU32(*this, size);
  if (Failed(r)) return r;
  sectionSizes_[3] = size;
  if ((wantedMask & kRootTreeBit) != 0 && size > 0) return ReadRootTree((skipMask & kRootTreeBit) != 0);
  if ((wantedMask & kRawRootBit) != 0 && size > 0) {
    r = CheckAvailable(size, 1);
    if (Failed(r)) return r;
    rawRoot_.resize(size);
    r = Read(rawRoot_.data(), size, size);
    if (Failed(r)) rawRoot_.clear();
    return r;
  }
  r = CheckAvailable(size, 1);
  if (Succeeded(r) && size > 0) r = Skip(static_cast<i32>(size));
  return r;
}

Result CStream::LoadLegacy(u32 skipMask, u32 wantedMask) {
  // The tagged parts carry no sizes, so reading stops at the first part the
  // wanted mask leaves out.
  if ((wantedMask & kThumbnailBit) == 0) return kOk;
  std::string tag;
  Result r = ReadString(*this, tag);
  if (Failed(r)) return r;
  BeginSection();
  if (fileVersion_ < kFirstSizedRecordVersion) {
    if (tag != kLegacyThumbnailTag) return kErrNotFound;
    // The oldest files store the thumbnail body without its class name.
    r = ReadRecord("CThumbnail", false, thumbnail_);
    BeginSection();
    if (Failed(r)) return r;
  } else {
    if (tag == kThumbnailTag) {
      std::string className;
      r = ReadString(*this, className);
      if (Succeeded(r)) r = ReadRecord(className, (skipMask & kThumbnailBit) != 0, thumbnail_);
      BeginSection();
      if (Failed(r)) return r;
    } else if (!tag.empty()) {
      return kErrNotFound;
    }
    if ((wantedMask & kExtendInfoBit) == 0) return kOk;
    r = ReadString(*this, tag);
    if (Failed(r)) return r;
    if (tag == kExtendInfoTag) {
      r = ReadRecordList((skipMask & kExtendInfoBit) != 0, extendInfo_);
      if (Failed(r)) return r;
    } else if (!tag.empty()) {
      return kErrNotFound;
    }
  }
  if ((wantedMask & (kRootTreeBit | kRawRootBit)) == 0) return kOk;
  return ReadRootTree((skipMask & kRootTreeBit) != 0);
}

Result CStream::ReadRecord(const std::string& className, bool skipUnknown, CPointer<CBase>& slot) {
  u32 bodySize = 0;
  const bool sized = fileVersion_ >= kFirstSizedRecordVersion;
  u64 bodyEnd = ~0ull;
  if (sized) {
    const Result r = ReadU32(*this, bodySize);
    if (Failed(r)) return r;
    if (bodySize > GetRemaining()) {
      // Past the end of the data the file is cut short; within the data
      // the size runs past the section that holds the record.
      return !blockRead_ || bodySize > ReadTotalRemaining() ? kErrStream : kErrNotFound;
    }
    if (blockRead_) bodyEnd = ReadPosition() + bodySize;
  }
  // Runs of records of one class are common: the factory is asked once.
  if (lastCreator_ == nullptr || className != lastClassName_) {
    lastCreator_ = CClassFactory::FindCreator(className);
    lastClassName_ = className;
  }
  const CreateObjectFunc creator = lastCreator_;
  if (creator == nullptr) {
    if (!skipUnknown || !sized || bodySize == 0) return kErrUnknownClass;
    return Skip(static_cast<i32>(bodySize));
  }
  CPointer<CBase> object;
  Result r = kOk;
  creator(r, object);
  if (Failed(r)) return r;
  if (!object) return kErrOutOfMemory;
  LoadRecord* record = NewLoadRecord();
  record->object = object;
  // The record's Load reads within its body: a read past it fails, and
  // what it leaves unread is skipped, so the next record starts where the
  // size says.
  const u64 previous = PushReadLimit(bodyEnd);
  limitHit_ = false;
  loadingRecord_ = object.Get();
  r = object->Load(*this, *record, context_);
  loadingRecord_ = nullptr;
  const bool overran = limitHit_;
  limitHit_ = false;
  PopReadLimit(previous);
  if (Failed(r)) return overran ? kErrNotFound : r;
  if (bodyEnd != ~0ull) {
    const Result skipped = SkipTo(bodyEnd);
    if (Failed(skipped)) return skipped;
  }
  slot = object;
  return r;
}

Result CStream::ReadRecordList(bool skipUnknown, std::vector<CPointer<CBase>>& list) {
  u32 count = 0;
  Result r = ReadU32(*this, count);
  if (Failed(r)) return r;
  if (count == 0) return kErrNotFound;
  // Every record takes at least its class-name length word.
  r = CheckAvailable(count, 4);
  if (Failed(r)) return r;
  list.assign(count, CPointer<CBase>());
  BeginSection();
  for (u32 i = 0; i < count && Succeeded(r); ++i) {
    r = ReadString(*this, className_);
    if (Succeeded(r)) r = ReadRecord(className_, skipUnknown, list[i]);
  }
  BeginSection();
  return r;
}

Result CStream::ReadRootTree(bool skipUnknown) {
  roots_.clear();
  rootSet_.clear();
  // The roots read below go to roots_ only (see rootSet_).
  rootSetCurrent_ = false;
  saveTable_.clear();
  unresolved_.clear();
  unresolvedNoted_.clear();
  BeginSection();
  const u64 start = ReadPosition();
  Result r = kOk;
  std::string& name = className_;
  while (!AtEnd()) {
    r = ReadString(*this, name);
    if (Failed(r)) return r;
    const bool isRoot = name == kRootTag || name == kLegacyRootTag;
    if (isRoot) {
      r = ReadString(*this, name);
      if (Failed(r)) return r;
    }
    CPointer<CBase> object;
    r = ReadRecord(name, skipUnknown, object);
    if (Failed(r)) return r;
    if (!object) continue;  // skipped record
    if (loaded_.size() == loaded_.capacity()) {
      const std::size_t expected = ExpectedRecordsOfSection(loaded_.size(), ReadPosition() - start, ReadTotalRemaining());
      if (expected != 0) ReserveForSection(expected);
    }
    loaded_.push_back(std::move(object));
    // Each record makes a new object, so a root cannot be listed twice.
    if (isRoot) roots_.push_back(loaded_.back());
  }
  r = LinkSection();
  BeginSection();
  return r;
}

Result CStream::LinkSection() {
  postLinkSteps_.clear();
  ClearSettleSteps();
  linkPassNotes_.clear();
  // The notes and the section's list go when the pass ends, however it ends.
  struct PassEnd {
    CStream& stream;
    explicit PassEnd(CStream& s) : stream(s) { stream.linkingSection_ = true; }
    ~PassEnd() {
      stream.linkingSection_ = false;
      stream.linkingRecords_ = false;
      stream.recordingClaims_ = false;
      stream.linkPassNotes_.clear();
    }
  } passEnd(*this);
  // Every step below draws on the load's budget; a spent budget ends the
  // pass after the step that spent it (the records' links: see below).
  const CWorkBudget::Scope budget(&loadWork_);
  const auto spent = [this] {
    loadWorkUsed_ = loadWork_.Used();
    return loadWork_.Spent();
  };
  // Ascending id order, each record once. Links do not register ids, so
  // the table is not changed while it is walked. A record whose link
  // finds a fault of the file leaves the pass going: the fault reported is
  // the one whose record comes first in the file (KeepLoadFault), so every
  // record is checked. Memory running out ends the pass.
  //
  // Once a loop is noted, or the budget is spent, the outcome is known up
  // to the loop named: the rest of the pass only records the owning
  // references each link claims (recordingClaims_, a constant a listing),
  // under a budget spent, so that no link converts, resizes or walks any
  // more; the work the load used is what was drawn before. At the end a loop found among every reference of the
  // section is named ahead of every other fault and of the spent budget;
  // else a spent budget refuses the file. So the outcome and the work done
  // before it do not follow which listing the ids made note the first
  // loop, nor whether the budget ran out before or after it.
  const u64 faultsBefore = loadFaults_;
  Result ended = kOk;
  linkingRecords_ = true;
  const auto link = [&](u64, LoadRecord* record) {
    if (Failed(ended) || record == nullptr || record->linked != 0 || !record->object) return;
    linkingRecord_ = record;
    loadWork_.Charge(1 + record->pendingIds.size());
    const u64 before = loadFaults_;
    const Result r = record->object->Link(*this, *record, context_);
    record->linked = 1;
    // Recording claims goes with a spent budget (a loop noted spends it),
    // so one test of the budget tells both apart from a plain link.
    if (loadWork_.Spent()) [[unlikely]] {
      if (recordingClaims_) {
        // Its answer reads a budget spent on purpose, or follows a loop;
        // the work the load used was kept when the recording started.
        if (r == kErrOutOfMemory) ended = r;
      } else {
        loadWorkUsed_ = loadWork_.Used();
        recordingClaims_ = true;
      }
    } else if (loadWorkUsed_ = loadWork_.Used(); r == kErrOutOfMemory || r == kErrWorkBudget) {
      ended = r;
    } else if (Failed(r) && loadFaults_ == before) {
      // A fault the link names no object for: the linking record's.
      LoadRefusal fault;
      fault.place = record->place;
      fault.code = r;
      KeepLoadFault(std::move(fault));
    }
  };
  if (linkOrder_ == nullptr) {
    idTable_.ForEachAscending(link);
  } else {
    std::vector<std::pair<u64, LoadRecord*>> order;
    idTable_.ForEachAscending([&](u64 id, LoadRecord* record) { order.emplace_back(linkOrder_(id), record); });
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, record] : order) link(key, record);
  }
  linkingRecord_ = nullptr;
  linkingRecords_ = false;
  if (Succeeded(ended)) {
    // A loop among the references recorded (a loop noted, the claims of a
    // pass that recorded them, RefuseContradiction) outranks every fault
    // the records met and the budget. Else the faults met stand, unless
    // the pass recorded claims: then the budget was spent (the records
    // linked after it met nothing) and refuses the file. The work the load
    // used was kept when the recording started.
    const bool recorded = std::exchange(recordingClaims_, false);
    LoadRefusal met = std::exchange(loadRefusal_, LoadRefusal());
    ended = NameNotedLoops();
    if (Succeeded(ended) && !loadRefusal_.loop) {
      if (!recorded) loadRefusal_ = std::move(met);
      if (recorded || spent()) ended = kErrWorkBudget;
    }
  }
  // A pass the budget or memory ended answers that: which records it had
  // checked by then follows the order the ids link in, and a loop it had
  // only noted was never named, so neither a fault kept so far nor success
  // would read the file's content.
  const bool faulted = loadFaults_ != faultsBefore;
  if (faulted || Failed(ended)) {
    postLinkSteps_.clear();
    ClearSettleSteps();
    if (Failed(ended)) {
      loadRefusal_ = LoadRefusal();
      return ended;
    }
    return Failed(loadRefusal_.code) ? loadRefusal_.code : kErrNotFound;
  }
  ClearRootReach();
  // The steps' walks along chains are one walk each (CChainWalk): a tail
  // that many objects' chains share is walked once by all the steps, the
  // settle steps' included.
  const CChainWalk::Pass chainSteps(WalkVisitKind::kChainLoad);
  const CChainWalk::Pass chainInserts(WalkVisitKind::kChainInsert);
  // What records said of each other twice and differently is settled
  // before any post-link step reads it.
  Result r = RunSettleSteps();
  // The steps run in the file order of the records that added them, so the
  // first that fails is the first in the file whatever order the ids
  // linked in (steps of one record keep the order it added them in).
  loadWork_.Charge(postLinkSteps_.size());
  std::stable_sort(postLinkSteps_.begin(), postLinkSteps_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < postLinkSteps_.size() && Succeeded(r); ++i) {
    loadWork_.Charge(1);
    r = postLinkSteps_[i].second();
    if (spent()) r = kErrWorkBudget;
  }
  // A loop a settle or post-link step noted (it went on without it).
  if (!loopEdges_.empty()) {
    const Result named = NameNotedLoops();
    r = Failed(named) ? named : Failed(loadRefusal_.code) ? loadRefusal_.code : kErrNotFound;
  }
  postLinkSteps_.clear();
  ClearRootReach();
  spent();
  return Failed(r) ? r : kOk;
}

// ---------------------------------------------------------------------------
// Saving

struct CStream::Measure {
  u64 sizes[4] = {0, 0, 0, 0};
  u64 largest = 16;
  void Item(u64 size) { largest = std::max(largest, size); }
};

Result CStream::BuildSaveTable() {
  // Registrations of an earlier measure or save must not make this build
  // skip objects: the table is rebuilt from nothing every time.
  saveTable_.clear();
  idTable_.Clear();
  ReleaseRecords();
  // Every root is saved: the table holds at least as many objects.
  saveTable_.reserve(roots_.size());
  for (const CPointer<CBase>& root : roots_) {
    const Result r = root->RegisterForSave(*this, context_);
    if (Failed(r)) return r;
  }
  return kOk;
}

Result CStream::MeasureSections(u32 mask, Measure& m) {
  if ((mask & kThumbnailBit) != 0 && thumbnail_) {
    m.sizes[0] = thumbnail_->GetSaveSize();
    m.Item(m.sizes[0]);
  }
  const std::vector<CPointer<CBase>>* lists[] = {&objects_, &extendInfo_};
  const u32 bits[] = {kObjectListBit, kExtendInfoBit};
  for (int i = 0; i < 2; ++i) {
    if ((mask & bits[i]) == 0) continue;
    u64 total = 0;
    bool any = false;
    // Slots left empty by records skipped on loading are not written.
    for (const CPointer<CBase>& object : *lists[i]) {
      if (!object) continue;
      any = true;
      const u64 size = object->GetSaveSize();
      total += size;
      m.Item(size);
    }
    if (any) m.sizes[1 + i] = 4 + total;
  }
  if ((mask & (kRootTreeBit | kRawRootBit)) != 0) {
    if (!rawRoot_.empty()) {
      m.sizes[3] = rawRoot_.size();
      m.Item(rawRoot_.size());
    } else {
      const Result r = BuildSaveTable();
      if (Failed(r)) return r;
      u64 total = static_cast<u64>(kRootTagSize) * roots_.size();
      for (CBase* object : saveTable_) {
        const u64 size = object->GetSaveSize();
        total += size;
        m.Item(size);
      }
      m.sizes[3] = total;
    }
  }
  for (const u64 size : m.sizes) {
    if (size > std::numeric_limits<u32>::max()) return kErrStream;
  }
  return kOk;
}

Result CStream::RefuseLoaded(const std::string& what, const CBase* object) {
  if (object == nullptr) object = loadingRecord_;
  // The caller built the line: its length is charged, so that faults
  // naming long names many times stay within the load's bound.
  CWorkBudget::ChargeCurrent(what.size());
  const u32 place = PlaceOf(object);
  const LoadRefusal& kept = loadRefusal_;
  if (kept.code != kOk && (place == kNoRecordPlace || place > kept.place)) {
    // A later fault of a record after the kept one's: counted, not kept.
    ++loadFaults_;
    return kErrNotFound;
  }
  LoadRefusal refusal;
  refusal.className = object != nullptr ? object->GetClassRecord().name : "a record";
  if (object != nullptr) refusal.name = object->GetName();
  refusal.what = what;
  refusal.place = place;
  refusal.code = kErrNotFound;
  return KeepLoadFault(std::move(refusal));
}

Result CStream::KeepLoadFault(LoadRefusal fault) {
  ++loadFaults_;
  const Result code = fault.code;
  const LoadRefusal& kept = loadRefusal_;
  // Faults of one record are ordered by what the file says of them: a
  // loop first, a named one before one without a line, then by their lines
  // and codes.
  const auto key = [](const LoadRefusal& f) {
    return std::make_tuple(f.place, !f.loop, f.className.empty(), std::cref(f.className), std::cref(f.name),
                           std::cref(f.what), f.code);
  };
  const bool first = kept.code == kOk;
  // Outside the link pass (no place) the first fault stays.
  if (first || (fault.place != kNoRecordPlace && key(fault) < key(kept))) loadRefusal_ = std::move(fault);
  return code;
}

Result CStream::RefuseLoadedNumber(const char* what, const CBase* object) {
  return RefuseLoaded(std::string("holds ") + what, object);
}

std::string CStream::LabelOf(const CBase& object) {
  return std::string(object.GetClassRecord().name) + " \"" + WideToUtf8(object.GetName()) + "\"";
}

std::string CStream::DescribeLoadRefusal() const {
  const LoadRefusal& n = loadRefusal_;
  if (n.className.empty()) return {};
  return n.className + " \"" + WideToUtf8(n.name) + "\" " + n.what;
}

Result CStream::RefuseNonFinite(u64 offset) {
  nonFinite_.object = savingRecord_;
  nonFinite_.recordOffset = WritePosition() + offset - savingRecordStart_;
  return kErrInvalidArg;
}

Result CStream::SaveRecord(CBase* object) {
  const u64 before = WritePosition();
  // Taken before the save: objects that save in two phases (a block made
  // when registering, written and freed by Save) measure less afterwards.
  const u32 expected = object->GetSaveSize();
  savingRecord_ = object;
  savingRecordStart_ = before;
  const Result r = object->Save(*this, context_);
  savingRecord_ = nullptr;
  if (Failed(r)) return r;
  // Section and record sizes were computed from GetSaveSize: a record that
  // wrote anything else would misframe the file.
  if (WritePosition() - before != expected) return kErrStream;
  return kOk;
}

Result CStream::SaveTagged(const char* tag) { return WriteString(*this, tag); }

Result CStream::SaveRootTree() {
  // Every object of the save table is there once, roots included, and the
  // roots are mostly met in the order of roots_ (each registers itself
  // first, then what it owns). When a walk of both lists in step finds
  // every root, the objects it found are exactly the roots, and the tags
  // are placed without a table lookup per object (a lookup in a table as
  // large as a big scene misses the caches every time).
  const auto write = [this](CBase* object, bool isRoot) {
    const Result r = isRoot ? SaveTagged(kRootTag) : kOk;
    return Failed(r) ? r : SaveRecord(object);
  };
  std::size_t next = 0;
  for (const CBase* object : saveTable_) {
    if (next < roots_.size() && roots_[next].Get() == object) ++next;
  }
  if (next == roots_.size()) {
    next = 0;
    for (CBase* object : saveTable_) {
      const bool isRoot = next < roots_.size() && roots_[next].Get() == object;
      if (isRoot) ++next;
      const Result r = write(object, isRoot);
      if (Failed(r)) return r;
    }
    return kOk;
  }
  // A root that an earlier root's walk registered (it holds it) ahead of
  // the roots between them. A load delivers the roots in the file order of
  // their records, so such a root's record is written at its own turn:
  // after the roots before it in roots_, before the next root written in
  // place (the records' order is free, their ids name them).
  std::unordered_map<const CBase*, std::size_t> rootIndex;
  std::vector<bool> late;
  try {
    rootIndex.reserve(roots_.size());
    for (std::size_t k = 0; k < roots_.size(); ++k) rootIndex.emplace(roots_[k].Get(), k);
    late.assign(roots_.size(), false);
    std::vector<std::size_t> place(roots_.size(), saveTable_.size());
    for (std::size_t i = 0; i < saveTable_.size(); ++i) {
      if (const auto it = rootIndex.find(saveTable_[i]); it != rootIndex.end()) place[it->second] = i;
    }
    std::size_t reached = 0;
    for (std::size_t k = 0; k < roots_.size(); ++k) {
      if (k != 0 && place[k] <= reached) {
        late[k] = true;
      } else {
        reached = place[k];
      }
    }
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  std::size_t pending = 0;
  const auto writeLate = [&](std::size_t before) {
    Result r = kOk;
    for (; pending < before && Succeeded(r); ++pending) {
      if (late[pending]) r = write(roots_[pending].Get(), true);
    }
    return r;
  };
  for (CBase* object : saveTable_) {
    const auto it = rootIndex.find(object);
    const bool isRoot = it != rootIndex.end();
    if (isRoot && late[it->second]) continue;
    Result r = isRoot ? writeLate(it->second) : kOk;
    if (isRoot) pending = std::max(pending, it->second + 1);
    if (Succeeded(r)) r = write(object, isRoot);
    if (Failed(r)) return r;
  }
  return writeLate(roots_.size());
}

Result CStream::GetSaveSize(u32& size) {
  Measure m;
  Result r;
  try {
    r = MeasureSections(kAllSections, m);
  } catch (const std::bad_alloc&) {
    r = kErrOutOfMemory;
  }
  if (Failed(r)) return r;
  const u64 total = kSaveOverhead + m.sizes[0] + m.sizes[1] + m.sizes[2] + m.sizes[3];
  if (total > std::numeric_limits<u32>::max()) return kErrStream;
  size = static_cast<u32>(total);
  return kOk;
}

Result CStream::Save(u32 mask) {
  if (device_ == nullptr) return kErrInvalidArg;
  saving_ = true;
  nonFinite_ = {};
  savingRecord_ = nullptr;
  Result r = kOk;
  try {
    Measure m;
    r = MeasureSections(mask, m);
    if (Succeeded(r)) {
      const u64 total = kSaveOverhead + m.sizes[0] + m.sizes[1] + m.sizes[2] + m.sizes[3];
      r = device_->PrepareSize(static_cast<u32>(std::min<u64>(total, std::numeric_limits<u32>::max())),
                               static_cast<u32>(m.largest));
      if (Succeeded(r)) BeginBlockWrite(total);
    }
    if (Succeeded(r)) r = Write(kMagic, kMagicSize);
    if (Succeeded(r)) r = WriteVersion(*this, kFileMajor, kFileMinor);
    // Section 1.
    if (Succeeded(r)) r = WriteU32(*this, static_cast<u32>(m.sizes[0]));
    if (Succeeded(r) && m.sizes[0] > 0) r = SaveRecord(thumbnail_.Get());
    // Sections 2 and 3.
    const std::vector<CPointer<CBase>>* lists[] = {&objects_, &extendInfo_};
    for (int i = 0; i < 2 && Succeeded(r); ++i) {
      r = WriteU32(*this, static_cast<u32>(m.sizes[1 + i]));
      if (Failed(r) || m.sizes[1 + i] == 0) continue;
      const u32 count = static_cast<u32>(std::count_if(lists[i]->begin(), lists[i]->end(),
                                                       [](const CPointer<CBase>& p) { return bool(p); }));
      r = WriteU32(*this, count);
      for (const CPointer<CBase>& object : *lists[i]) {
        if (Failed(r)) break;
        if (object) r = SaveRecord(object.Get());
      }
    }
    // Section 4.
    if (Succeeded(r)) r = WriteU32(*this, static_cast<u32>(m.sizes[3]));
    if (Succeeded(r) && m.sizes[3] > 0) {
      if (!rawRoot_.empty()) {
        r = Write(rawRoot_.data(), static_cast<u32>(rawRoot_.size()));
      } else {
        r = SaveRootTree();
      }
    }
  } catch (const std::bad_alloc&) {
    r = kErrOutOfMemory;
  }
  if (blockWrite_) {
    // What was written goes to the device even after a failure, as it did
    // field by field; the first failure is the answer.
    const Result flushed = FlushWrites();
    if (Succeeded(r)) r = flushed;
    EndBlockWrite();
  }
  saveTable_.clear();
  idTable_.Clear();
  if (Succeeded(r)) saving_ = false;
  return r;
}

}  // namespace KT
