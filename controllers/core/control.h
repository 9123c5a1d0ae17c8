// KT::CControl: base of every animation controller.
//
// A controller hangs in the control chain of the object it animates (its
// Object, a plain pointer: the object owns the chain, not the reverse) and
// is evaluated at a time by the update driver. The base holds what every
// controller shares: the mapping of global time to local time (repeat mode
// and Frequency), Weight and Priority for the containers that blend or pick
// controllers, the Active switch, the Next controller of the chain and the
// containers that hold it as a child (Owners).
//
// Operations that pass along the chain (Find, Collect, marking, reference
// resolution, registration, cloning, destruction) walk it in a loop, so a
// long chain costs no stack. Subclasses extend the per-element part through
// the "...Element" operations.
#pragma once

#include <string>
#include <vector>

#include "controllers/core/owner_list.h"
#include "objectmodel/flat_hash_map.h"
#include "objectmodel/dorun.h"

namespace KT {

class CSpatial;

// Owner-list entries handled on this thread: compared by the links that
// drop the repeats of a loaded owner list (the probes of the set they
// use), and looked at or moved by RemoveOwner (COwnerList::Remove). Plain
// counters a test reads to see that these costs grow with the lists, not
// with their square.
struct COwnerListWork {
  unsigned long long linkCompared = 0;
  unsigned long long removeWork = 0;
};

COwnerListWork& GetOwnerListWork();

template <typename T>
class CChildSlots;

class CControl : public CDorun {
  KT_DECLARE_CLASS(CControl)
  // Settles the owners and binding a file stored once it is linked.
  friend class CBindingSettle;
  // The child lists of containers keep containerListings_.
  template <typename T>
  friend class CChildSlots;

 public:
  enum RepeatType : u32 { RT_CLAMP = 0, RT_WRAP = 1, RT_CYCLE = 2 };
  static const char16_t* const kRepeatNames[3];

  // Version gates of the record.
  static constexpr u32 kVersionWeightPriority = 201;  // Priority and Weight stored from here on
  static constexpr u32 kVersionWideIds = 202;         // Object and Next as 8-byte ids from here on
  static constexpr u32 kVersionExtraWord = 203;       // this version alone has one more word
  static constexpr u32 kVersionOwners = 204;          // the owner list is stored from here on

  // A Clone flag: clone this controller without the controllers behind it
  // (the head of a chain clones the rest itself).
  static constexpr u32 kCloneElementOnly = 0x80000000u;

  CControl() = default;
  // A copy has Repeat, Frequency, Weight, Priority and Active; no Object,
  // no Next and no owners.
  CControl(const CControl& other);
  ~CControl() override;

  // --- settings --------------------------------------------------------------
  u32 GetRepeat() const { return repeat_; }
  void SetRepeat(u32 repeat) {
    repeat_ = repeat;
    SetModified();
  }
  f32 GetFrequency() const { return frequency_; }
  void SetFrequency(f32 frequency) {
    frequency_ = frequency;
    SetModified();
  }
  f32 GetWeight() const { return weight_; }
  void SetWeight(f32 weight) {
    weight_ = weight;
    SetModified();
  }
  void SetPriority(f32 priority) {
    priority_ = priority;
    SetModified();
  }
  bool IsActive() const { return active_; }
  void SetActive(bool active) {
    active_ = active;
    SetModified();
  }
  CDorun* GetObject() const { return object_; }
  // The bound object when it is a spatial (null otherwise): kept with the
  // binding, so that transform controllers, which ask every frame, need no
  // class test.
  CSpatial* GetObjectSpatial() const { return objectSpatial_; }
  CControl* GetNext() const { return next_.Get(); }
  // Sets Next and marks this controller modified. kErrInvalidArg when
  // `next`'s chain leads back to this controller; kErrWorkBudget (nothing
  // set) when the work budget in force ends the look before it can tell.
  Result SetNext(CControl* next);

  // --- owners (containers holding this controller as a child) -----------------
  // Each of these costs a constant, whatever the length of the list and
  // the order owners are added and removed in (COwnerList).
  // kErrNotFound when already listed.
  Result AddOwner(CControl* container);
  // AddOwner for a caller that knows `container` (not null) is not listed.
  void AddOwnerNotListed(CControl* container);
  // kErrNotFound when not listed; the other owners keep their order.
  Result RemoveOwner(CControl* container);
  bool HasOwners() const { return !owners_.Empty(); }
  const std::vector<CControl*>& GetOwners() const { return owners_.Entries(); }
  // Whether some controller's owner list names this one (a container
  // listed by its children, or by a controller that took a copy of their
  // list). A controller leaves every such list when it is destroyed.
  bool IsListedAsOwner() const { return !listedBy_.Empty(); }
  // How many entries of containers' child lists name this controller. Kept
  // by the one edit of a child list (CChildSlots), never by the owner list,
  // which callers can add to: 0 means no container holds this controller,
  // so it sits below none.
  u32 GetContainerListings() const { return containerListings_; }

  // --- time ----------------------------------------------------------------------
  // Local time of a global time for an animation of `length`: scaled by
  // Frequency (in single precision, truncated), then folded by the repeat
  // mode (RT_CLAMP and times <= 0 pass unchanged; length <= 0 gives 0).
  // `cycles` receives the number of whole repetitions.
  i32 MapTime(i32 time, i32 length, i32& cycles) const;
  // MapTime(time, GetEndTime(), cycles), with GetEndTime() asked only when
  // the fold needs it: a clamped or not yet started time passes without
  // it, so the per-frame update of a clamped track does not read the
  // track's last key.
  i32 MapTimeToEnd(i32 time, i32& cycles) const;
  // kDone when inactive (updates stop there), else kOk.
  Result CheckActive() const { return active_ ? kOk : kDone; }
  // trunc(time x Frequency) and trunc(time / Frequency), in single
  // precision; NaN and out-of-range results give INT32_MIN.
  i32 ScaleTime(i32 time) const;
  i32 UnscaleTime(i32 time) const;

  // --- controller protocol -------------------------------------------------------
  // Binds the controlled object: kDone when unchanged; kErrNotFound when
  // bound to another object; kDone without change when an owner is bound
  // differently; else kOk.
  virtual Result SetObject(CDorun* object);
  // Local time of the end of the animation.
  virtual i32 GetEndTime() const = 0;
  virtual Result UpdateTransform(i32 time) = 0;
  virtual Result UpdatePriority(i32 time);
  // Raises `depth` above the spatial objects the controller reads.
  virtual Result GetUpdateDepth(i32 time, i32& depth);
  virtual bool NeedsSubSteps() const { return false; }
  virtual Result ApplyTransform() = 0;
  virtual Result Apply() = 0;
  virtual bool IsStartedAt(i32 time) const;
  // Appends the start of the controller's animation inside the window
  // [start, start + duration) of global time, with its priority and span.
  virtual Result CollectTimeSpans(i32 start, i32 duration, std::vector<i32>& times, std::vector<f32>& priorities,
                                  std::vector<f32>& spans);
  // Answers 2 and takes over the best values when Priority is strictly
  // higher than `bestPriority`, the controller is active and time >=
  // bestTime; else 0.
  virtual Result PickByPriority(i32 time, i32& bestTime, i32& pickedTime, f32& bestPriority);
  virtual bool IsActiveAt(i32 time) const;
  virtual f32 GetPriority() const { return priority_; }
  // The priority the controller has at `time`, for containers that pick
  // among controllers at a time of their choosing: Priority here; clip
  // controllers answer the priority of the clip in force at the time.
  // Nothing is evaluated or cached.
  virtual f32 GetPriority(i32 /*time*/) const { return priority_; }

  // --- scene-content and root protocol --------------------------------------------
  Result CollectAnimated(std::vector<CDorun*>& animated) override;
  Result GetDataUpdateDepth(void* context, i32& depth) override;
  Result Update(i32 time) override = 0;

  // The first object of the chain from this controller on that the
  // question matches (each controller and what it holds, in chain order).
  // While a FindPass of the same question is open, the walk takes the
  // answer kept at a shared controller met before.
  CBase* Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) override;

  // One question of Find asked of many chains in a row (a pass over the
  // objects of a scene, each asked for the first controller of a class):
  // while the pass is open on the thread, a Find with its arguments keeps,
  // at every controller its walk passed that two chain links lead to, the
  // answer of the chain from there on, and a later chain that runs into
  // that controller takes the kept answer there. A tail that many chains
  // share is walked once per pass, whatever the number of its heads, and
  // every answer is the one a Find alone gives. A change of any
  // controller's successor on this thread while the pass is open, a
  // controller copied onto another or one that goes away drops what it
  // kept; names, marks and what elements hold must not change while it is
  // open. A pass ends on the thread that opened it, innermost first. Passes nest; a Find asks the innermost open pass of
  // its question, and one of no open pass's question walks as alone.
  class FindPass {
   public:
    FindPass(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked);
    ~FindPass();
    FindPass(const FindPass&) = delete;
    FindPass& operator=(const FindPass&) = delete;

   private:
    friend class CControl;
    // The open pass of this question, innermost first; null when none.
    static FindPass* Asking(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked);
    CBase* FindFrom(CControl* head);

    bool named_;
    std::u16string name_;
    const ClassRecord* record_;
    bool includeDerived_;
    bool onlyMarked_;
    CFlatHashMap<const CControl*, CBase*> answers_;
    // The count of successor changes when answers_ was last filled.
    u64 changesSeen_ = 0;
    FindPass* outer_;
  };
  void Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record, bool includeDerived,
               bool onlyMarked) override;
  bool UpdateMarked(const ObjectSet& set) override;
  void ClearMarked() override;
  Result ResolveReferences(CBase* root) override;
  Result Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) override;
  // Copies the controller fields into a controller target (else
  // kErrNotFound, nothing changed); Next is shared.
  Result CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const override;
  Result Load(CStream& stream, CStreamLoadRecord& record, u32 flags) override;
  Result Link(CStream& stream, CStreamLoadRecord& record, u32 flags) override;
  Result RegisterForSave(CStream& stream, u32 flags) override;
  Result Save(CStream& stream, u32 flags) override;
  void DescribeMembers(CMemberVisitor& visitor) override;
  void EnumReferences(CReferenceVisitor& visitor) override;
  u32 GetMemorySize() const override;
  u32 GetSaveSize() const override;
  bool HasSubObjects() const override;

  // --- chain-element protocol of CDorun -------------------------------------------
  CDorun* GetChainNext() const override { return next_.Get(); }
  void SetChainNext(CDorun* next) override;
  CDorun* GetBoundObject() const override { return object_; }
  Result BindObject(CDorun* object) override { return SetObject(object); }
  void ForgetObject(const CDorun* object) override;
  void ForgetBinding(const CDorun* object) override;
  bool HasContainerOwners() const override { return HasOwners(); }
  void ConfirmBinding() override { bindingConfirmed_ = true; }
  Result ElementUpdateData(const CDorun* holder, i32 time) override {
    if (object_ != holder && object_ != nullptr) return kDone;
    const Result r = Update(time);
    return Failed(r) ? r : Apply();
  }
  Result ElementUpdateDepth(i32 time, i32& depth) override { return GetUpdateDepth(time, depth); }
  bool ElementNeedsSubSteps() const override { return NeedsSubSteps(); }
  Result ElementRunTransform(const CDorun* holder, i32 time) override {
    if (object_ != holder && object_ != nullptr) return kDone;
    const Result r = UpdateTransform(time);
    if (Failed(r)) return r;
    ApplyTransform();
    return r;
  }

 protected:
  // The per-element parts of the chain operations: this controller alone,
  // without the controllers behind it. Containers extend them to search
  // their children.
  virtual CBase* FindInElement(const char16_t* name, const ClassRecord* record, bool includeDerived,
                               bool onlyMarked);
  virtual void CollectInElement(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                                bool includeDerived, bool onlyMarked);
  virtual bool UpdateMarkedInElement(const ObjectSet& set);
  virtual void ClearMarkedInElement();
  virtual Result ResolveReferencesInElement(CBase* root);
  virtual Result RegisterElementForSave(CStream& stream, u32 flags);

 private:
  // Every change of the binding goes through here: it also moves this
  // controller from the former object's list of bound elements to the new
  // one's, so that an object going away unbinds exactly the elements bound
  // to it.
  void SetBoundObject(CDorun* object);

  // The edits of the owner list, each keeping `listedBy_` of the owners
  // it adds or takes out in step: a controller is in an owner's listedBy_
  // exactly while its owner list names that owner.
  void ListOwner(CControl* container);
  void AssignOwners(std::vector<CControl*> owners);
  void ClearOwners() {
    if (!owners_.Empty()) AssignOwners({});
  }
  template <typename Keep>
  void KeepOwnersIf(Keep keep) {
    owners_.KeepIf([&](CControl* owner) {
      if (keep(owner)) return true;
      UnlistFrom(owner);
      return false;
    });
  }
  // Takes this controller out of `owner`'s listedBy_.
  void UnlistFrom(CControl* owner);

  u32 repeat_ = RT_CLAMP;
  // The owner ids Load queued, for Link to take (beside repeat_, where the
  // alignment of the pointers below leaves room).
  u32 pendingOwners_ = 0;
  CDorun* object_ = nullptr;
  CSpatial* objectSpatial_ = nullptr;
  f32 frequency_ = 1.0f;
  f32 weight_ = 1.0f;
  f32 priority_ = 0.0f;
  bool active_ = true;
  // Records before 2.01 hold no weight or priority: both are reset on link.
  bool resetWeightOnLink_ = false;
  // Set after a load when the bound object is found to hold this controller.
  bool bindingConfirmed_ = false;
  CChainLink<CControl> next_;
  COwnerList owners_;
  // The controllers whose owner lists name this one.
  COwnerList listedBy_;
  // This controller's neighbours in the list of elements bound to object_
  // (CDorun::BoundElements); both null while unbound. After the fields the
  // per-frame walks read (the binding, the weights, the chain link), which
  // keep their places near the object's start; only binding changes and
  // the bound object's destruction read these.
  CControl* boundPrev_ = nullptr;
  CControl* boundNext_ = nullptr;
  // See GetContainerListings; a copy starts unlisted.
  u32 containerListings_ = 0;
};

// The object `control` is bound to as a T: kErrInvalidArg (0x80000003)
// when unbound, kErrNotFound (0x80000005) when it is of another class;
// `out` is null then.
template <typename T>
Result BoundObjectOf(const CControl& control, T*& out) {
  out = DynamicCast<T>(control.GetObject());
  if (out != nullptr) return kOk;
  return control.GetObject() == nullptr ? kErrInvalidArg : kErrNotFound;
}

}  // namespace KT
