// KT::CStream: reads and writes scene files over a byte device.
//
// File layout: a 15-byte header ("_KTVusk", u32 major 3, u32 minor 1), then
// four size-prefixed sections: 1 thumbnail record, 2 object list, 3
// extension records, 4 the root tree (every reachable object once, each root
// preceded by the tag "_Root"). Objects refer to each other by 64-bit id; a
// load queues the ids each record reads and a link pass turns them back into
// pointers. Files below version 3.01 use the older tagged layout.
//
// Use one stream per file: attach a device, then either add roots,
// extension records and a thumbnail and Save, or Load and take what it
// delivered. The stream keeps counted references to what it delivered until
// it is reset, loads again or is destroyed.
//
// During Load the field readers take their bytes from memory: the device's
// own block when it has one in memory, else blocks of up to kIoBlockSize
// read from it (arrays at least that large go straight to their
// destination, and the blocks after one start small).
// Save fills a block of memory that goes to the device in large writes.
// After either, the device's position is where the stream stopped. Every
// record is read within its stated body size: a Load that would read past
// it fails with kErrNotFound, bytes it leaves unread are skipped.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "objectmodel/base.h"
#include "objectmodel/flat_hash_map.h"
#include "objectmodel/id_table.h"
#include "objectmodel/io_buffer.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/ownership_graph.h"

namespace KT {

// An object's place in the stream's record of owning references (see
// CStream::ClaimOwnership): towards its topmost owner, its first owner's
// place, and its node in the ownership graph once objects are shared
// (index + 1; 0 while it has none).
struct CStreamOwnerNode {
  CStreamOwnerNode* up = nullptr;
  CStreamOwnerNode* firstOwner = nullptr;
  u32 graphIndex = 0;
  // The level the graph starts the object on: its place in an order of the
  // section's references (CStream::OrderRecordsByReferences); 0 for none.
  u32 order = 0;
};

// The ids a record's Load queued, in order (a vector's interface). Most
// records queue a handful (a node without children five: its three chain
// heads and its two owned objects): those are kept in the list itself, so
// queuing them costs no allocation; longer lists move to the heap. The list
// is kept small (48 bytes) because a load holds one per record.
class CStreamIdList {
 public:
  using value_type = u64;
  using iterator = u64*;
  using const_iterator = const u64*;
  static constexpr u32 kInline = 5;

  CStreamIdList() = default;
  CStreamIdList(const CStreamIdList& other) { Assign(other); }
  CStreamIdList& operator=(const CStreamIdList& other) {
    if (this != &other) {
      clear();
      Assign(other);
    }
    return *this;
  }
  ~CStreamIdList() {
    if (OnHeap()) delete[] heap_;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  void reserve(std::size_t count) {
    if (count > capacity_) Grow(count);
  }
  // Forgets the ids; the capacity stays.
  void clear() { size_ = 0; }
  void push_back(u64 id) {
    if (size_ == capacity_) Grow(2 * static_cast<std::size_t>(capacity_));
    data()[size_++] = id;
  }
  const u64* data() const { return OnHeap() ? heap_ : inline_; }
  u64* data() { return OnHeap() ? heap_ : inline_; }
  const u64& operator[](std::size_t i) const { return data()[i]; }
  u64& operator[](std::size_t i) { return data()[i]; }
  const u64* begin() const { return data(); }
  const u64* end() const { return data() + size_; }
  u64* begin() { return data(); }
  u64* end() { return data() + size_; }
  friend bool operator==(const CStreamIdList& a, const std::vector<u64>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const CStreamIdList& a, const CStreamIdList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool OnHeap() const { return capacity_ > kInline; }
  void Grow(std::size_t count) {
    // Sizes are bounded by the bytes of one record, so 32 bits suffice;
    // a request past that is an allocation failure.
    if (count > std::numeric_limits<u32>::max() / sizeof(u64)) throw std::bad_alloc();
    u64* grown = new u64[count];
    std::copy(begin(), end(), grown);
    if (OnHeap()) delete[] heap_;
    heap_ = grown;
    capacity_ = static_cast<u32>(count);
  }
  void Assign(const CStreamIdList& other) {
    reserve(other.size_);
    std::copy(other.begin(), other.end(), data());
    size_ = other.size_;
  }

  u32 size_ = 0;
  u32 capacity_ = kInline;
  union {
    u64 inline_[kInline] = {};
    u64* heap_;  // once there are more than kInline
  };
};

// Per-record load state handed to every Load and Link: references read by
// Load are queued here as ids and resolved, in the same order, by Link.
struct CStreamLoadRecord {
  u32 linked : 1 = 0;
  // The record's place among its section's records, in file order.
  u32 place : 31 = 0;
  u32 cursor = 0;  // next pending id to consume
  CPointer<CBase> object;
  u64 id = 0;
  CStreamIdList pendingIds;
  // The stream's ownership bookkeeping for `object` (kept here so that the
  // check costs no table lookup for the objects of the section).
  CStreamOwnerNode ownerNode;

  // Replaces the record's object, so references to this record resolve to
  // `replacement` (used by classes that load into a different object).
  void SetObject(CBase* replacement);
  // The next pending id, or 0 (an empty reference) when all are consumed.
  u64 TakeNextId();
};

class CStream {
 public:
  using LoadRecord = CStreamLoadRecord;

  static constexpr i32 kCurrentFileVersion = 301;
  static constexpr u32 kFileMajor = 3;
  static constexpr u32 kFileMinor = 1;
  // Versions at which the file layout changed.
  static constexpr i32 kFirstSizedRecordVersion = 200;  // records carry a body size, parts a version pair
  static constexpr i32 kFirstSectionedVersion = 301;    // sized sections instead of tags

  // Mask bits for Load (wanted and skip masks) and Save.
  static constexpr u32 kThumbnailBit = 0x02;
  static constexpr u32 kObjectListBit = 0x04;
  static constexpr u32 kExtendInfoBit = 0x08;
  static constexpr u32 kRootTreeBit = 0x10;
  static constexpr u32 kRawRootBit = 0x20;
  static constexpr u32 kAllSections = 0x1F;

  CStream();
  ~CStream();
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  // --- device -------------------------------------------------------------
  Result SetDevice(CIoBuffer* device);
  CIoBuffer* GetDevice() const { return device_; }
  Result SetContext(u32 context);
  u32 GetContext() const { return context_; }
  // The device's transfer rules (count > capacity or a null destination:
  // kErrInvalidArg; short: kErrStream). Within Load, a read past the body
  // of the record being loaded fails with kErrStream as well (and the
  // record with kErrNotFound).
  // Always inlined: the fast path of every field reader, whose copy of a
  // known size the compiler then makes without a call.
  [[gnu::always_inline]] Result Read(void* destination, u32 capacity, u32 count) {
    // Empty transfers take the slow path, so that no null window is copied.
    if (count - 1u < static_cast<std::size_t>(readEnd_ - readCursor_) && count <= capacity && destination != nullptr) {
      std::memcpy(destination, readCursor_, count);
      readCursor_ += count;
      return kOk;
    }
    return ReadSlow(destination, capacity, count);
  }
  // The next `count` bytes (count > 0) where a load's reading window holds
  // them all within the record being loaded, moving past them: a view that
  // stays valid until the stream's next read. Null, nothing moved,
  // otherwise; the caller then reads them with Read into memory of its own
  // (a record's large block read in place takes no copy).
  const u8* ReadInPlace(u32 count) {
    if (count - 1u < static_cast<std::size_t>(readEnd_ - readCursor_)) {
      const u8* at = readCursor_;
      readCursor_ += count;
      return at;
    }
    return nullptr;
  }
  Result Write(const void* source, u32 count) {
    if (count - 1u < static_cast<std::size_t>(writeEnd_ - writeCursor_) && source != nullptr) {
      std::memcpy(writeCursor_, source, count);
      writeCursor_ += count;
      return kOk;
    }
    return WriteSlow(source, count);
  }
  // Bytes of a load or save moved to or from memory at once.
  static constexpr u32 kIoBlockSize = 1u << 20;
  Result Skip(i32 offset);
  Result GetFolder(WString& folder) const;
  // Bytes the device has left to read (0 without a device); within Load,
  // no more than the rest of the record being loaded. Readers check counts
  // from the file against it before allocating.
  u32 GetRemaining() const;
  // Bytes the reading window holds past the read position: what a Read of
  // that many bytes or fewer copies without asking the device.
  u32 GetWindowBytes() const { return static_cast<u32>(readEnd_ - readCursor_); }
  // kErrStream when `count` elements of `elementSize` bytes cannot fit in
  // what is left to read, else kOk.
  Result CheckAvailable(u64 count, u64 elementSize) const;

  i32 GetFileVersion() const { return fileVersion_; }
  // True when `bytes` begin with the mark of a scene file (either header
  // form); Load refuses anything else with kErrNotFound.
  static bool StartsWithSceneMark(const void* bytes, u32 count);

  // --- ids, versions, unresolved references --------------------------------
  // False when the id is already known in this section or save; else
  // records (id, record) and answers true. A null record registers an
  // object for saving.
  bool RegisterId(u64 id, LoadRecord* record);
  // The object loaded under `id` in this section, or null (always null for 0).
  CBase* ObjectFromId(u64 id) const;
  void AddObjectForSave(CBase* object);
  i32 GetStoredVersion(const ClassRecord& record) const;
  void SetStoredVersion(const ClassRecord& record, i32 version);
  bool HasStoredVersion(const ClassRecord& record) const;
  void ClearStoredVersions();
  // Reads a class part's version pair (files of 2.00 and later) and records
  // it; a pair newer than the class answers kErrNewerVersion. Older files
  // carry no pairs: the file version is recorded instead.
  Result ReadVersionBlock(const ClassRecord& record);
  void AddUnresolved(u64 id, CBase* object);
  // Queues a step to run once every record of the root tree is linked (for
  // checks that need the whole graph, such as whether a controller's bound
  // object really holds it). Steps run in the order queued; the first
  // that fails ends the link with its code.
  void AddPostLinkStep(std::function<Result()> step);
  // Queues, once per `rank` and link pass, a step that settles what the
  // records of a file say of each other twice and differently (a spatial
  // that two nodes list, a controller's owners and binding against its
  // containers) by a rule that reads the file's content, never the order in
  // which the records linked. Settle steps run once every record of the
  // root tree is linked, before the post-link steps, in ascending `rank`;
  // the first that fails ends the link with its code. Each rank is one
  // kind of settle, so the order between kinds is fixed here and never
  // follows which kind's record happened to link first. A later request
  // under a queued rank does nothing.
  void AddSettleStep(u32 rank, std::function<Result()> step);
  // Ranks of the settle steps. The sizes records give levels they may
  // share (a particle node's capacity) first, so that nothing after the
  // records' links sees a level change size; a spatial's parent next: what
  // the delivered roots hold, and the order their walk meets objects in,
  // follow from it, and the cue settle reads that walk; then the cues
  // audio tracks list; then controllers' owners and bindings.
  static constexpr u32 kSettleLevelSizes = 0;
  static constexpr u32 kSettleSpatialParents = 1;
  static constexpr u32 kSettleCueParents = 2;
  static constexpr u32 kSettleBindings = 3;
  static constexpr u32 kSettleRanks = 4;
  // For tests and the fuzz checks: the link pass takes the records in
  // ascending `order(id)` instead of ascending id, as if the file had been
  // written with those ids (`order` must be one-to-one); null restores
  // ascending ids.
  void SetLinkOrder(u64 (*order)(u64)) { linkOrder_ = order; }
  // For the post-link steps of classes that keep plain (uncounted)
  // references: true when such a reference from `holder` to `target` does
  // not outlive its target once the stream is gone, that is when the
  // delivered roots hold `target` (it is among the objects their Collect
  // reaches), or when they do not hold `holder` (it goes with the stream).
  // False for a target only the stream keeps: the reference is then
  // cleared and treated as unresolved. Outside the root tree's link pass
  // every holder counts as held by no root.
  bool CanReferTo(const CBase* holder, const CBase* target);
  // Whether the delivered roots hold `object` (as CanReferTo reads it);
  // false outside the root tree's link pass.
  bool IsHeldByRoots(const CBase* object);
  // Records, while linking, that `owner` holds `owned` through an owning
  // reference, so that a crafted file cannot make an object own itself.
  // kOk when recorded; kDone when recorded and `owned` already had an owner
  // (a shared object). Both answers are exact, so a caller that assigns its
  // reference on either (IsClaimed) can never close a cycle. kLoopNoted,
  // a success, when the edge would close a cycle with the owning references
  // recorded so far in this section: the stream notes it, the caller leaves
  // that reference empty and goes on, and the load is refused once the pass
  // is over (CLASS "NAME" would hold itself [through CLASS "NAME"], naming
  // the loop's member whose record comes first in the file and the next by
  // that order; NameNotedLoops). Once a loop is noted, or the budget is
  // spent, in the records' links of the pass, every later claim of them is
  // only recorded for that naming (kLoopNoted, a constant, no look), and
  // the loop found among every recorded reference is the file's refusal
  // ahead of every other fault and of the budget (LinkSection). So the
  // loop named does not follow which listing the ids made close it.
  // kErrOutOfMemory when the record cannot grow.
  Result ClaimOwnership(const CBase* owner, const CBase* owned);
  // ClaimOwnership's answer for a listing noted for closing a loop: the
  // reference stays empty and the link goes on (the pass reports the
  // file's fault).
  static constexpr Result kLoopNoted = 2;
  // Whether `claimed`, ClaimOwnership's answer, lets the caller store the
  // reference it claimed (kOk or kDone; not kLoopNoted nor a failure).
  static bool IsClaimed(Result claimed) { return claimed == kOk || claimed == kDone; }
  // ClaimOwnership for a reference the caller stores next: `owned` stays as
  // it is when claimed (or null) and is made null when its listing was
  // noted for closing a loop, so that storing it never closes one and the
  // link goes on. ClaimOwnership's answer (kOk for a null `owned`).
  template <typename T>
  Result Claim(const CBase* owner, T*& owned) {
    if (owned == nullptr) return kOk;
    const Result r = ClaimOwnership(owner, owned);
    if (r == kLoopNoted) owned = nullptr;
    return r;
  }
  // Refuses, naming `owner` (RefuseLoaded), a reference from `owner` to
  // `owned` that contradicts one the file gave it before: the reference is
  // neither stored nor owned, but while the records link it is recorded for
  // the pass's loop search as a claim is once the pass only records them,
  // so a loop through it is found whichever of the two references linked
  // first, and that loop outranks the contradiction (LinkSection).
  Result RefuseContradiction(const std::string& what, const CBase* owner, const CBase* owned);
  const std::map<u64, std::vector<CBase*>>& GetUnresolvedTable() const { return unresolved_; }

  // --- the work budget of a load --------------------------------------------
  // Every step of a load's link pass (each record's link, each post-link
  // step, every visit of the walks they run, every step of the ownership
  // checks) draws on one budget of kLoadWorkPerByte units per byte of the
  // file plus kLoadWorkBase. A load that spends it fails with
  // kErrWorkBudget. Files the library writes use a small share of it (see
  // docs/internals.md), so only a crafted file whose sharing would make its
  // link cost out of proportion meets it.
  static constexpr u64 kLoadWorkPerByte = 64;
  static constexpr u64 kLoadWorkBase = 1u << 20;
  // Units the last load drew, and the budget it had.
  u64 GetLoadWorkUsed() const { return loadWorkUsed_; }
  // Of them, the units the last load's settle steps drew (AddSettleStep).
  u64 GetSettleWorkUsed() const { return settleWorkUsed_; }
  u64 GetLoadWorkBudget() const { return loadWorkBudget_; }
  // For tests: the budget of the loads that follow, `perByte` units a byte
  // plus `base` (SetLoadWorkBudget(kLoadWorkPerByte, kLoadWorkBase)
  // restores it).
  void SetLoadWorkBudget(u64 perByte, u64 base) {
    loadWorkPerByte_ = perByte;
    loadWorkBase_ = base;
  }
  // What records compute while a load reads them (a tree object reads the
  // tree data in its record into a model and computes it) draws on a
  // second bound of the load: kLoadComputeBase units plus
  // kLoadComputePerByte a byte of the file, in the units of a tree
  // compute's work budget (about a nanosecond each). A record's reading and
  // set-up are charged as they are done (ChargeLoadCompute); each compute
  // gets at most what is left of it (and never more than its own budget);
  // a record or a compute that fails for want of what is left fails the
  // load with kErrWorkBudget. The base admits three computes that
  // each spend a whole compute budget (10^9 units), or seven of the largest
  // trees a modeller makes (about 410 million units each); the share per
  // byte keeps a file of many trees within a time and memory in proportion
  // to its bytes rather than to its tree count times a compute budget.
  static constexpr u64 kLoadComputePerByte = 16;
  static constexpr u64 kLoadComputeBase = 3'000'000'000;
  // Units left for the computes of the load under way (UINT64_MAX outside
  // a load), and what a compute drew from them.
  u64 GetLoadComputeLeft() const { return loading_ ? loadComputeBudget_ - loadComputeUsed_ : ~0ull; }
  void ChargeLoadCompute(u64 units) {
    if (!loading_) return;
    loadComputeUsed_ = units > loadComputeBudget_ - loadComputeUsed_ ? loadComputeBudget_ : loadComputeUsed_ + units;
  }
  // Units the last load's computes drew, and the bound it had.
  u64 GetLoadComputeUsed() const { return loadComputeUsed_; }
  u64 GetLoadComputeBudget() const { return loadComputeBudget_; }
  // For tests: the compute bound of the loads that follow
  // (SetLoadComputeBudget(kLoadComputePerByte, kLoadComputeBase) restores it).
  void SetLoadComputeBudget(u64 perByte, u64 base) {
    loadComputePerByte_ = perByte;
    loadComputeBase_ = base;
  }
  // Charges `units` to the budget of the link pass under way (none outside
  // one); false once it is spent, and the pass then fails with
  // kErrWorkBudget. For post-link steps whose loops do not open visits.
  static bool ChargeLinkWork(u64 units) { return CWorkBudget::ChargeCurrent(units); }

  // --- the walks of the settle steps (AddSettleStep) -----------------------
  // The indices below `count`, for SettleWalk.
  struct CSettleCount {
    u64 count;
  };
  // Every loop of a settle step is a SettleWalk: the one place the settle
  // draws on the load's budget, so that a step is charged by construction.
  // Before the first visit it charges a unit for the walk, one per item,
  // and what `weight(item)` says the item's visit looks at beyond itself
  // (the lists it walks); a visit that can only measure what it looked at
  // answers that many units, charged as it returns. `items` is a range or
  // a CSettleCount. kErrWorkBudget once the budget is spent (nothing more
  // is visited); else the first failure a visit answers (a visit answering
  // a Result), else kOk.
  template <typename Items, typename Weight, typename Visit>
  static Result SettleWalk(const Items& items, Weight&& weight, Visit&& visit) {
    u64 units = 1;
    ForEachSettleItem(items, [&](auto&& item) { units += 1 + static_cast<u64>(weight(item)); });
    if (!ChargeLinkWork(units)) return kErrWorkBudget;
    Result result = kOk;
    ForEachSettleItem(items, [&](auto&& item) {
      if (Failed(result)) return;
      using Answer = decltype(visit(item));
      if constexpr (std::is_same_v<Answer, void>) {
        visit(item);
      } else if constexpr (std::is_same_v<Answer, Result>) {
        result = visit(item);
      } else {
        static_assert(std::is_same_v<Answer, u64>, "a visit answers nothing, a Result or the units it looked at");
        if (!ChargeLinkWork(visit(item))) result = kErrWorkBudget;
      }
    });
    return result;
  }
  template <typename Items, typename Visit>
  static Result SettleWalk(const Items& items, Visit&& visit) {
    return SettleWalk(items, [](const auto&) { return u64{0}; }, std::forward<Visit>(visit));
  }
  // The objects of the section being linked, in the order of their records
  // (GetSectionObject, null for a record that made no object).
  template <typename Visit>
  Result SettleWalkSection(Visit&& visit) {
    return SettleWalk(CSettleCount{GetSectionObjectCount()},
                      [&](u64 i) { return visit(GetSectionObject(static_cast<u32>(i))); });
  }

  // State a kind of post-link step keeps over one link pass, so that a part
  // many records share is handled once per pass rather than once per
  // record (see CLayer's confirmation of its children): made by the first
  // step (or record link) that needs it, dropped when the pass ends, so a
  // note a record's link makes is there for the post-link steps.
  class CLinkPassNote {
   public:
    virtual ~CLinkPassNote() = default;
  };
  // The note kept under `key` (one key per kind of step), made when there
  // is none; outside a link pass it lives until the stream links again.
  template <typename Note>
  Note& GetLinkPassNote(const void* key) {
    // A handful of kinds, asked for by every record that notes something:
    // a short list looked through beats a hash.
    for (const auto& [kind, note] : linkPassNotes_) {
      if (kind == key) return static_cast<Note&>(*note);
    }
    linkPassNotes_.emplace_back(key, std::make_unique<Note>());
    return static_cast<Note&>(*linkPassNotes_.back().second);
  }

  // The objects of the section being linked, in the order of their records
  // (for post-link steps that need every object of the pass, such as the
  // confirmation of bindings against chains that many objects share);
  // null for a record that made no object. Empty outside a link pass.
  u32 GetSectionObjectCount() const { return linkingSection_ ? recordsUsed_ : 0; }
  CBase* GetSectionObject(u32 index) const;

  // --- sections -------------------------------------------------------------
  void SetThumbnail(CBase* thumbnail);
  CBase* GetThumbnail() const { return thumbnail_.Get(); }

  // The object and extension lists refuse an object already listed (kDone)
  // and null (kErrInvalidArg); kOk when appended.
  Result AddObject(CBase* object);
  void RemoveObject(CBase* object);
  CBase* GetObject(u32 index) const;
  u32 GetObjectCount() const { return static_cast<u32>(objects_.size()); }
  void ClearObjects();
  Result AddExtendInfo(CBase* object);
  void RemoveExtendInfo(CBase* object);
  CBase* GetExtendInfo(u32 index) const;
  u32 GetExtendInfoCount() const { return static_cast<u32>(extendInfo_.size()); }

  // null: kErrInvalidArg; already a root: kDone; else appended, kOk.
  Result AddRootObject(CBase* object);
  // null or index past the end: kErrInvalidArg; object already a root: kDone.
  Result SetRootObject(u32 index, CBase* object);
  // null: kErrInvalidArg; not a root: kDone; else removed, kOk.
  Result RemoveRootObject(CBase* object);
  u32 GetRootObjectCount() const { return static_cast<u32>(roots_.size()); }
  CBase* GetRootObject(u32 index) const;
  bool IsRootObject(const CBase* object) const;

  // The four section sizes of the file last loaded (all 0 for the older
  // tagged layout, which has none).
  const std::array<u32, 4>& GetLoadedSectionSizes() const { return sectionSizes_; }
  // Every object the root tree of the last load made, in file order.
  const std::vector<CPointer<CBase>>& GetLoadedObjects() const { return loaded_; }

  // Section 4 as kept by a load with kRawRootBit, written back unchanged.
  const std::vector<u8>& GetRawRootBlock() const { return rawRoot_; }

  // Empties the root list, stored versions, save table, id table and the
  // raw root block (not the thumbnail, the lists or the unresolved table).
  void ResetTables();

  // --- whole files ----------------------------------------------------------
  // Reads a file. Sections whose bit is clear in `wantedMask` are skipped;
  // records of unknown classes in a section whose bit is set in `skipMask`
  // are skipped instead of failing.
  Result Load(u32 skipMask, u32 wantedMask);
  // Writes a file with the sections selected by `mask`.
  Result Save(u32 mask);
  // Total bytes Save(kAllSections) would write.
  Result GetSaveSize(u32& size);

  // --- numbers that are not finite ------------------------------------------
  // With the refusal set (it is off until set), every f32 a record writes
  // through the typed writers of stream_fields.h (single values, blocks,
  // counted vectors and buffers, raw element arrays) is checked as it is
  // written, whatever the class describes: the first that is an infinity
  // or a NaN fails the save with kErrInvalidArg, and GetNonFiniteNumber
  // names the record's object and the number's byte offset in its record.
  // A file for readers that carry every number into their transforms
  // (content files) sets it; a copy of what loaded does not.
  void SetRefuseNonFinite(bool refuse) { refuseNonFinite_ = refuse; }
  bool RefusesNonFinite() const { return refuseNonFinite_; }
  // Called by a writer about to write a number that is not finite at
  // `offset` bytes past the current write position: records it and answers
  // kErrInvalidArg.
  Result RefuseNonFinite(u64 offset);
  struct NonFiniteNumber {
    CBase* object = nullptr;  // the record being written; null when none was refused
    u64 recordOffset = 0;           // byte offset of the number in that record
  };
  // The number the last Save refused (valid while the saved objects live).
  const NonFiniteNumber& GetNonFiniteNumber() const { return nonFinite_; }

  // What a load refuses of its records is named in one line: the object
  // (its class and name as they were when refused: the object itself may
  // be gone with the failed load) and what is wrong with it, `what`
  // continuing the line after the name ("holds a number that is not
  // finite", "would hold itself"). Answers kErrNotFound (malformed data),
  // which the caller fails the load with. `object` null: the object whose
  // record is being read.
  //
  // A file may hold several faults, and the link pass meets them in the
  // order of the ids, which is not content: the pass goes on checking the
  // records after a fault (a link that fails for lack of memory or budget
  // ends it), and the load reports the fault of the record that comes
  // first in the file (the refused object's record; for a link that fails
  // without naming an object, the linking record), whatever order the pass
  // met them in. A loop of owning references is keyed by its member whose
  // record comes first in the file and comes before that record's other
  // faults (its link stops at the listing the loop starts from at the
  // latest); other faults of one record are told apart by their lines. A
  // fault after the first costs a constant unless its record comes first.
  // Reading takes the records in file order and stops at its first fault.
  Result RefuseLoaded(const std::string& what, const CBase* object = nullptr);
  static constexpr u32 kNoRecordPlace = ~0u;
  struct LoadRefusal {
    std::string className;  // empty when the last load refused nothing this way
    WString name;
    std::string what;
    // The place in the file of the refused object's record among its
    // section's records (kNoRecordPlace while reading, or for an object of
    // no record), and the result the fault fails the load with (kOk: none).
    u32 place = kNoRecordPlace;
    Result code = kOk;
    bool loop = false;  // a loop of owning references (CStream::NameNotedLoops)
  };
  const LoadRefusal& GetLoadRefusal() const { return loadRefusal_; }
  // An object as a refusal names it: CLASS "NAME".
  static std::string LabelOf(const CBase& object);
  // One line for it: CLASS "NAME" WHAT; empty when none.
  std::string DescribeLoadRefusal() const;

  // A load refuses every f32 its records read through the typed readers of
  // stream_fields.h that is an infinity or a NaN, and numbers a class finds
  // past the float range together (a vertex's skin weights whose sum is):
  // such a number would make what the object computes not finite. The
  // refusal is RefuseLoaded's, the line reading CLASS "NAME" holds WHAT.
  Result RefuseLoadedNumber(const char* what, const CBase* object = nullptr);
  // The line of the load's refusal (DescribeLoadRefusal).
  std::string DescribeRefusedNumber() const { return DescribeLoadRefusal(); }

 private:
  struct Measure;
  Result LoadCurrent(u32 skipMask, u32 wantedMask);
  Result LoadLegacy(u32 skipMask, u32 wantedMask);
  Result ReadHeader();
  Result ReadRecord(const std::string& className, bool skipUnknown, CPointer<CBase>& slot);
  Result ReadRecordList(bool skipUnknown, std::vector<CPointer<CBase>>& list);
  Result ReadRootTree(bool skipUnknown);
  Result LinkSection();
  void BeginSection();
  Result BuildSaveTable();
  Result MeasureSections(u32 mask, Measure& measure);
  Result SaveRecord(CBase* object);
  Result SaveRootTree();
  Result SaveTagged(const char* tag);
  Result ReadSlow(void* destination, u32 capacity, u32 count);
  Result WriteSlow(const void* source, u32 count);
  // Block reading during Load: Begin takes the device's data in memory (or
  // prepares blocks), End puts the device's position where the stream
  // stopped.
  void BeginBlockRead();
  void EndBlockRead();
  u64 ReadPosition() const { return readBase_ + static_cast<u64>(readCursor_ - readBegin_); }
  u64 ReadTotalRemaining() const { return static_cast<u64>(readDataEnd_ - readCursor_) + deviceUnread_; }
  bool AtEnd() const { return blockRead_ ? ReadTotalRemaining() == 0 : device_->IsEof(); }
  // Limits reads to end before `end` (a position of this load) and answers
  // the limit it replaces.
  u64 PushReadLimit(u64 end);
  void PopReadLimit(u64 previous);
  void ClipReadWindow();
  // Skips to `end` when the reading stopped before it.
  Result SkipTo(u64 end);
  void BeginBlockWrite(u64 totalBytes);
  Result FlushWrites();
  void EndBlockWrite();
  u64 WritePosition() const { return writeBase_ + static_cast<u64>(writeCursor_ - writeBegin_); }
  LoadRecord* NewLoadRecord();
  // A slab of `blocks` blocks of load records; throws std::bad_alloc.
  void AddRecordSlab(std::size_t blocks);
  // Room for `count` records of the section being read in the loaded list,
  // the root list (while every record so far is a root), the id table and
  // the load records, each in one block; a hint that allocation failures
  // leave unfollowed.
  void ReserveForSection(std::size_t count);
  void ReleaseRecords();
  // Releases the loaded objects from the last to the first.
  void ReleaseLoaded();

  CIoBuffer* device_ = nullptr;
  u32 context_ = 0;
  i32 fileVersion_ = kCurrentFileVersion;
  std::vector<i32> storedVersions_;  // by class-record index; -1 when none
  CPointer<CBase> thumbnail_;
  std::vector<CPointer<CBase>> objects_;
  std::vector<CPointer<CBase>> extendInfo_;
  std::vector<CPointer<CBase>> roots_;
  // The members of roots_, for constant-time tests. A load fills roots_
  // alone: the set is made, at its full size, by the first test that needs
  // it (a copy that loads and saves never does, see SaveRootTree).
  mutable std::unordered_set<const CBase*> rootSet_;
  mutable bool rootSetCurrent_ = true;
  // Ids of this section (or save) to their records; null for objects
  // registered for saving.
  CIdTable<LoadRecord*> idTable_;
  // The section's load records in blocks of 256, reused from section to
  // section and from load to load (a record's pending-id list keeps its
  // capacity). The blocks are cut from slabs of the large-block allocator
  // that double in size (a load of 200,000 objects holds 19 MB of records:
  // its larger slabs lie on huge pages, so filling them costs a page fault
  // per 2 MB rather than one per 4 KB).
  struct RecordSlab {
    LoadRecord* records = nullptr;
    std::size_t count = 0;
    RecordSlab() = default;
    RecordSlab(const RecordSlab&) = delete;
    RecordSlab& operator=(const RecordSlab&) = delete;
    ~RecordSlab();
  };
  static constexpr u32 kRecordBlock = 256;
  std::vector<std::unique_ptr<RecordSlab>> recordSlabs_;
  std::vector<LoadRecord*> recordBlocks_;
  u32 recordsUsed_ = 0;
  // The last class name looked up, so that runs of one class skip the
  // factory's lookup.
  std::string lastClassName_;
  void (*lastCreator_)(Result&, CPointer<CBase>&) = nullptr;
  std::string className_;  // reused for every record's class name
  // Reading window of the current load (see BeginBlockRead).
  bool blockRead_ = false;
  bool mappedRead_ = false;
  mutable bool limitHit_ = false;  // a read stopped at the record's end
  const u8* readBegin_ = nullptr;
  const u8* readCursor_ = nullptr;
  const u8* readEnd_ = nullptr;      // readDataEnd_ or the read limit, whichever is first
  const u8* readDataEnd_ = nullptr;
  u64 readBase_ = 0;                 // load position of readBegin_
  u64 deviceUnread_ = 0;             // bytes still in the device behind the window
  u64 readLimit_ = ~0ull;
  // The window's storage (kIoBlockSize bytes once a refill needs it), not
  // cleared: a refill writes the bytes it makes readable.
  std::unique_ptr<u8[]> readBlock_;
  // Bytes the next refill of the window reads ahead. It starts small after
  // a large array went straight to its place (and at the start of a load)
  // and doubles with every refill up to kIoBlockSize, so that the start of
  // the next large array is seldom read into the window and copied out of
  // it, while runs of small records are still read in large blocks.
  static constexpr u32 kFirstReadFill = 16u << 10;
  u32 readFill_ = kFirstReadFill;
  // Writing block of the current save.
  bool blockWrite_ = false;
  u8* writeBegin_ = nullptr;
  u8* writeCursor_ = nullptr;
  u8* writeEnd_ = nullptr;
  u64 writeBase_ = 0;                // bytes handed to the device before writeBegin_
  std::unique_ptr<u8[]> writeBlock_;  // not cleared: only written bytes are flushed
  std::size_t writeBlockSize_ = 0;
  // Everything the root tree loaded, kept alive with the stream so that no
  // plain (uncounted) reference resolved by the link pass can dangle while
  // the stream exists.
  std::vector<CPointer<CBase>> loaded_;
  std::map<u64, std::vector<CBase*>> unresolved_;
  std::set<std::pair<u64, const CBase*>> unresolvedNoted_;  // the pairs unresolved_ holds
  // Each step with the place of the record whose link added it (steps
  // added outside a link come last): they run in file order.
  std::vector<std::pair<u32, std::function<Result()>>> postLinkSteps_;
  // The queued settle step of each rank (empty: none).
  std::function<Result()> settleSteps_[kSettleRanks];
  template <typename Items, typename Each>
  static void ForEachSettleItem(const Items& items, Each&& each) {
    if constexpr (std::is_same_v<Items, CSettleCount>) {
      for (u64 i = 0; i < items.count; ++i) each(i);
    } else {
      for (const auto& item : items) each(item);
    }
  }
  u64 (*linkOrder_)(u64) = nullptr;
  // Runs the settle steps (see AddSettleStep) and forgets them.
  Result RunSettleSteps();
  void ClearSettleSteps();
  // The objects the delivered roots hold (to the first root that holds
  // each), built on the first CanReferTo of a link pass.
  bool rootReachBuilt_ = false;
  CFlatHashMap<const CBase*, u32> rootReach_;
  std::vector<std::pair<const void*, std::unique_ptr<CLinkPassNote>>> linkPassNotes_;
  void ClearRootReach();
  bool linkingSection_ = false;  // LinkSection is under way
  // The budget of the load under way (see kLoadWorkPerByte).
  u64 loadWorkPerByte_ = kLoadWorkPerByte;
  u64 loadWorkBase_ = kLoadWorkBase;
  u64 loadWorkBudget_ = 0;
  u64 loadWorkUsed_ = 0;
  u64 settleWorkUsed_ = 0;
  CWorkBudget loadWork_{0};
  u64 loadComputePerByte_ = kLoadComputePerByte;
  u64 loadComputeBase_ = kLoadComputeBase;
  u64 loadComputeBudget_ = 0;
  u64 loadComputeUsed_ = 0;
  bool loading_ = false;  // a Load is under way
  void ClearOwnership();
  // Union-find over owning references made in this section: each node
  // leads towards the topmost owner. Exact while every object has one owner.
  // Objects of the section use their load record's node; the record being
  // linked and the one last found by id are tried first, then a table of
  // every record's object built once, and objects that have no record get
  // a node of their own.
  CStreamOwnerNode* FindOwnerNode(const CBase* object);
  LoadRecord* linkingRecord_ = nullptr;
  mutable LoadRecord* lastFound_ = nullptr;
  CFlatHashMap<const CBase*, CStreamOwnerNode*> ownerNodes_;
  u32 recordsInOwnerNodes_ = 0;  // records entered in ownerNodes_
  std::deque<CStreamOwnerNode> extraOwnerNodes_;
  // The owning references as a graph kept free of cycles, built from the
  // nodes' first owners once some object has a second owner
  // (sharedOwnership_) and used from then on.
  COwnershipGraph ownershipGraph_;
  bool sharedOwnership_ = false;
  // ClaimOwnership's refusal of an edge that closes a cycle: noted in
  // loopEdges_ (a constant), counted as a fault; kLoopNoted.
  Result RefuseLoop(const CBase* owner, const CBase* owned);
  // The records of the link pass are being linked (not its settle or
  // post-link steps): a loop noted then starts recordingClaims_.
  bool linkingRecords_ = false;
  // For the rest of the records' links, ClaimOwnership only records the
  // claim for the naming (RecordClaim) and answers kLoopNoted.
  bool recordingClaims_ = false;
  [[gnu::cold]] Result RecordClaim(const CBase* owner, const CBase* owned);
  // ClaimOwnership's answer under `budget` spent: while the records link
  // under the load's budget, the claim is recorded and the recording
  // starts; else kErrWorkBudget.
  [[gnu::cold]] Result RecordSpentClaim(CWorkBudget* budget, const CBase* owner, const CBase* owned);
  struct LoopEdge {
    const CStreamOwnerNode* owner;
    const CStreamOwnerNode* owned;
    const CBase* ownerObject;
    const CBase* ownedObject;
  };
  std::vector<LoopEdge> loopEdges_;
  // Names the loops noted since the last call as one fault (KeepLoadFault):
  // the loop whose member's record comes first in the file, found among
  // every owning reference of the section in one pass; forgets the notes.
  // kErrOutOfMemory or kErrWorkBudget when it cannot.
  Result NameNotedLoops();
  // The place in the file of the record whose object is `object` (the
  // records of the section in order, from 0); kNoRecordPlace outside the
  // link pass or for an object of no record. The table behind it is built
  // once a section, when the pass first asks.
  u32 PlaceOf(const CBase* object);
  u32 PlaceOfNode(const CStreamOwnerNode* node);
  CBase* RecordObjectAt(u32 place) const;
  CFlatHashMap<const CStreamOwnerNode*, u32> recordPlaces_;
  bool recordPlacesBuilt_ = false;
  // The node behind each index of the ownership graph.
  std::vector<const CStreamOwnerNode*> graphNodes_;
  // The node's index in the graph, added when it has none.
  // The refusal primitive: keeps `fault` as the load's when it is the
  // first fault of the load or its record comes before the kept one's in
  // the file (see RefuseLoaded); counts it; answers its code.
  Result KeepLoadFault(LoadRefusal fault);
  u64 loadFaults_ = 0;
  Result GraphIndexOf(CStreamOwnerNode& node, u32& index);
  Result StartOwnershipGraph();
  // Gives every record's node an order that follows the references the
  // section's records queued (an object before the objects it lists, the
  // objects of one cycle of references alike), so that the ownership
  // graph settles owning references that follow it without a search.
  Result OrderRecordsByReferences();
  std::vector<CBase*> saveTable_;
  bool saving_ = false;
  bool refuseNonFinite_ = false;
  CBase* savingRecord_ = nullptr;  // the record SaveRecord is writing
  u64 savingRecordStart_ = 0;
  NonFiniteNumber nonFinite_;
  const CBase* loadingRecord_ = nullptr;  // the object whose record ReadRecord is reading
  LoadRefusal loadRefusal_;
  std::vector<u8> rawRoot_;
  std::array<u32, 4> sectionSizes_{};
};

// Resolves the record's next pending id into `slot` (empty when the id is 0,
// unknown, or of another class than T).
template <typename T>
void LinkNextPointer(CStream& stream, CStreamLoadRecord& record, CPointer<T>& slot) {
  CBase* object = stream.ObjectFromId(record.TakeNextId());
  slot = DynamicCast<T>(object);
}

// The same for every element of a vector, in index order.
template <typename T>
void LinkPointerVector(CStream& stream, CStreamLoadRecord& record, std::vector<CPointer<T>>& slots) {
  for (CPointer<T>& slot : slots) LinkNextPointer(stream, record, slot);
}

}  // namespace KT
