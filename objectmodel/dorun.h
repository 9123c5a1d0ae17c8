// KT::CDorun: base of every scene-content object (nodes, geometry, maps,
// materials, and the controllers themselves).
//
// On top of KT::CBase it keeps three singly linked chains: the controllers
// that animate the object, the sub-objects updated after them, and custom
// data records. Each chain owns its head and each element its successor.
// Chain elements are controllers; this class reaches them only through the
// chain-element operations below, which controllers override.
#pragma once

#include <vector>

#include "objectmodel/base.h"
#include "objectmodel/chain_link.h"
#include "objectmodel/prefetch.h"

namespace KT {

class CCustomData;

class CDorun : public CBase {
  KT_DECLARE_CLASS(CDorun)

 public:
  // Version gates of the record.
  static constexpr u32 kVersionWideIds = 201;   // chain heads as 8-byte ids from here on
  static constexpr u32 kVersionAllChains = 101;  // sub-object and custom-data chains from here on

  CDorun();
  // A copy keeps Name and Dirty; its chains start empty.
  CDorun(const CDorun& other);
  ~CDorun() override;

  // --- CBase protocol ---------------------------------------------------------
  // Tests this object first, then the control, sub-object and custom-data
  // chains, in that order; the first hit wins.
  CBase* Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) override;
  void Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record, bool includeDerived,
               bool onlyMarked) override;
  bool UpdateMarked(const ObjectSet& set) override;
  void ClearMarked() override;
  Result ResolveReferences(CBase* root) override;
  // Clones the object and, independently, each of its chains.
  Result Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) override;
  // The target (a CDorun, else kErrNotFound) shares this object's chain
  // heads; its former heads go to `displaced`, their elements unbound from
  // the target.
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

  // --- scene-content protocol ------------------------------------------------
  // Appends this object to `animated` (once) when a data controller
  // animates it.
  virtual Result CollectAnimated(std::vector<CDorun*>& animated);
  // Appends `object` to `animated` unless it is listed already, in
  // constant time (CollectAnimated of every class lists itself with this).
  static void ListAnimatedOnce(std::vector<CDorun*>& animated, CDorun* object);
  // Raises `depth` to this object's data-update depth, recomputing it (from
  // its controllers) when Dirty; queries nested through what controllers
  // read fail with kErrInvalidArg past the evaluation bound
  // (CEvaluationDepthGuard).
  virtual Result GetDataUpdateDepth(void* context, i32& depth);
  // depth = max(depth, own depth + 1).
  virtual Result RaiseDataUpdateDepth(void* context, i32& depth);
  // Evaluates and applies every controller, then updates the sub-objects;
  // the first failure ends the update.
  virtual Result Update(i32 time);
  // CDorun::Update with every non-negative result reported as kOk (the
  // Update of the spatial classes).
  Result UpdateOk(i32 time);
  // Binds `control` (and the controllers chained behind it) to this object
  // and appends them to the control chain. Refused (kErrInvalidArg, nothing
  // bound) when `control` is null or not a controller, or when any of them
  // is bound to an object, held by a container, already in this chain, or
  // holds this object (is it, or has it in a chain at any depth).
  virtual Result AddControl(CDorun* control);

  // Puts `control` in front of `anchor`, which must be in the chain.
  // kErrInvalidArg for a null anchor or control, an empty chain, an anchor
  // not bound here, a control that is bound, held by a container, already
  // in the chain or holding this object; kErrNotFound when the anchor is
  // bound here but not in the chain.
  Result InsertControl(CDorun* anchor, CDorun* control);
  // Unbinds `control` and takes it out of the chain.
  Result RemoveControl(CDorun* control);
  // Appends `object` (and its successors) to the sub-object chain.
  Result AddSubObject(CDorun* object);
  // Appends a custom data record (and its successors) to the custom-data
  // chain. kErrInvalidArg for a null record or one whose chain would loop;
  // kErrWorkBudget (nothing linked) when the work budget in force ends the
  // walk to the chain's end or the loop check before it can tell.
  Result AddCustomData(CCustomData* record);

  CDorun* GetFirstControl() const { return controls_.Get(); }
  CDorun* GetFirstSubObject() const { return subObjects_.Get(); }
  CCustomData* GetFirstCustomData() const { return customData_.Get(); }

  // Tells every object that some chain element replaced or cleared a
  // successor it had (a cut). Objects remember where their chains end so
  // that appending costs constant time; after a cut they find the ends
  // again. Chain elements call it from SetChainNext and wherever else they
  // change a successor they hold; appending behind the last element is no
  // cut.
  static void NoteChainCut();

  // Used by the post-link step of a loaded chain element bound to this
  // object: tells `element` that its binding stands (ConfirmBinding) when
  // one of this object's control or sub-object chains holds it. While no
  // element of the pass has two holders (chain heads or predecessors), the
  // first call walks this object's chains once and confirms every element
  // bound here, and the walks of all objects together cover each element
  // once. Once chains are shared, the chains of the pass are laid out once
  // as a forest (each element below its successor), and each call answers
  // for its own element in constant time: roots that share one chain of
  // elements, each bound to its own root, cost what one root holding the
  // chain costs. Every element looked at is charged to the link pass's
  // work budget (CWorkBudget).
  void ConfirmChainBinding(CStream& stream, CDorun* element);

  // True when more than one chain link (a chain head or an element's
  // successor) leads to this element: two chains share it from here on.
  bool IsSharedInChains() const { return chainLinks_.Get() > 1; }
  // True when some chain link leads to this element. An element no link
  // leads to follows no other: no chain but its own holds it.
  bool IsInChains() const { return chainLinks_.Get() != 0; }
  // The chain links that lead to this element (saturating: see
  // CChainLinkCount).
  u16 GetChainLinkCount() const { return chainLinks_.Get(); }

  bool IsDirty() const { return dirty_; }
  void SetDirty(bool dirty = true) { dirty_ = dirty; }
  i32 GetCachedDataUpdateDepth() const { return dataUpdateDepth_; }

  // --- chain-element protocol ---------------------------------------------------
  // What this object answers as an element of another object's control or
  // sub-object chain. Only controllers are chain elements; they override
  // all of it.

  // The next element of the chain this object is in.
  virtual CDorun* GetChainNext() const { return nullptr; }
  // Sets the next element (marks the element modified).
  virtual void SetChainNext(CDorun* /*next*/) {}
  // The object this element is bound to.
  virtual CDorun* GetBoundObject() const { return nullptr; }
  // Binds the element (null unbinds): kOk, kDone (no change) or a failure.
  virtual Result BindObject(CDorun* /*object*/) { return kErrInvalidArg; }
  // Clears the binding without checks when it is `object`; used when
  // `object` is destroyed, so that no element keeps a dangling binding.
  virtual void ForgetObject(const CDorun* /*object*/) {}
  // Clears this element's own binding when it is `object`, and nothing of
  // the elements it holds: what `object`'s destruction calls for each
  // element of its list of bound elements (see BoundElements), which holds
  // the elements a container holds as well.
  virtual void ForgetBinding(const CDorun* /*object*/) {}
  // True while container controllers hold the element as a child.
  virtual bool HasContainerOwners() const { return false; }
  // True for controllers that write data in the data pass.
  virtual bool IsDataControl() const { return false; }
  // Told by ConfirmChainBinding (or a container holding the element) that
  // the bound object holds the element.
  virtual void ConfirmBinding() {}
  // The data pass's step of an element of `holder`'s control chain:
  // evaluates the element and writes its value into the object it is bound
  // to. An element bound to another object than `holder` (a chain that
  // objects share, or an element that a container of its object plays) is
  // left to that object and answers kDone: every element is applied once,
  // to its own object, whatever order the objects are updated in.
  virtual Result ElementUpdateData(const CDorun* /*holder*/, i32 /*time*/) { return kDone; }
  // Transform elements: raise a spatial's update depth above what the
  // element reads, ask for sub-steps, and evaluate and apply a transform
  // (left to its own object, as ElementUpdateData, when the element is
  // bound to another object than `holder`).
  virtual Result ElementUpdateDepth(i32 /*time*/, i32& /*depth*/) { return kDone; }
  virtual bool ElementNeedsSubSteps() const { return false; }
  virtual Result ElementRunTransform(const CDorun* /*holder*/, i32 /*time*/) { return kDone; }
  // Asks the memory system for the lines outside this object that this
  // element's transform step reads next (a keyed controller's keys about
  // its cached place), so that a walk can ask for them a few objects
  // ahead. Changes no value.
  virtual void PrefetchTransformData() const {}
  // Asks for the line that holds this object's chain heads. Changes no
  // value.
  void PrefetchChainHeads() const { PrefetchLine(&controls_); }

 protected:
  // Binds `first` and every element chained behind it to `object`, marking
  // each modified; stops at the first failure.
  static Result BindChain(CDorun* first, CDorun* object);
  // The first of the elements bound to `object`: chain elements keep every
  // binding they take in a list through themselves whose head is here (see
  // CControl::SetBoundObject), so that the object's destruction unbinds
  // exactly its own elements, wherever they sit, and never walks a chain
  // that it only shares with other objects.
  static CDorun*& BoundElements(CDorun* object) { return object->boundFirst_; }
  // Records while linking that `holder` holds `element` in a chain (as its
  // head, or as the element before it): CStream::Claim (`element` made
  // null when its listing was noted for closing a loop), which also notes
  // for ConfirmChainBinding when the element has a holder already.
  // A null `element` costs no call: most heads and Nexts are empty.
  static Result ClaimChainElement(CStream& stream, const CDorun* holder, CDorun*& element) {
    return element == nullptr ? kOk : ClaimListedElement(stream, holder, element);
  }
  static Result ClaimListedElement(CStream& stream, const CDorun* holder, CDorun*& element);
  // CDorun::CollectAnimated's own part without opening a visit: for the
  // CollectAnimated of a derived class, which has opened the visit of this
  // object already (a nested visit of the same object would only answer
  // "first" again).
  void CollectOwnAnimated(std::vector<CDorun*>& animated);

 private:
  // Checks, binds and appends the chain starting at `element` to the
  // chain whose head is `head` and whose remembered end is `tail`; on any
  // refusal nothing stays bound. Costs the length of the added chain (and
  // the objects this one is bound through), not that of the chain at
  // `head`. `fresh`: the chain is a clone made for this object, which
  // cannot hold it, so the search of what the element holds is left out
  // (it would cost the depth of the graph per attachment).
  Result AttachChain(CChainLink<CDorun>& head, CDorun*& tail, CDorun* element, bool fresh = false);
  // The last element of the chain at `head`, found from the remembered
  // `tail` when no cut happened since it was remembered (else from the
  // head), and remembered again.
  CDorun* ChainTail(const CChainLink<CDorun>& head, CDorun*& tail);
  // Forgets both remembered ends (a chain head changed).
  void ForgetChainTails() { controlsTail_ = subObjectsTail_ = nullptr; }
  // Resolves one chain head while linking; refuses ownership loops.
  Result LinkHead(CStream& stream, CStreamLoadRecord& record, CChainLink<CDorun>& head);

  // The fields the per-frame passes read of every object (the control
  // chain's head, Dirty, the data depth) come last, so that on a spatial
  // they share a cache line with the spatial's own first fields (its
  // parent and update depth) instead of taking one of their own.
  CChainLink<CDorun> subObjects_;
  CChainLink<CCustomData> customData_;
  // The remembered last elements of the two chains (null: not known) and
  // the count of cuts when they were remembered (see NoteChainCut). Plain
  // pointers: while no cut happened, the chains hold them.
  CDorun* controlsTail_ = nullptr;
  CDorun* subObjectsTail_ = nullptr;
  u64 tailsCutCount_ = 0;
  // The head of the list of elements bound to this object (BoundElements).
  CDorun* boundFirst_ = nullptr;
  CChainLink<CDorun> controls_;
  bool dirty_ = false;
  // How many chain heads Load queued (1 for the oldest records, else 3):
  // Link must consume exactly those before the subclasses' references.
  u8 queuedHeads_ : 2 = 0;
  // Set by the walk of ConfirmChainBinding, cleared by Link.
  bool bindingsConfirmed_ : 1 = false;
  // The chain links that lead to this object as a chain element, counted
  // by the links themselves (CChainLink). It fills what was padding before
  // the data depth, so the fields the per-frame passes read keep their
  // places (saturating, see CChainLinkCount).
  CChainLinkCount chainLinks_;
  i32 dataUpdateDepth_ = 0;
  template <typename>
  friend class CChainLink;
};

}  // namespace KT
