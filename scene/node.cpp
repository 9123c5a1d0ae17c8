#include "scene/node.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "objectmodel/class_factory.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/prefetch.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "scene/animated_walk_hint.h"
#include "scene/collect_walk_hint.h"
#include "scene/node_parent_settle.h"

namespace KT {

namespace {

constinit thread_local CChildListWork childListWork;

// --- walks over the tree without recursion -----------------------------------------
//
// A node's operation starts a walk: an explicit stack of the children still
// to visit, and a stack of frames, one per node whose children are not all
// done yet. The walk calls each child's (virtual) operation itself. When
// that child is a node, its operation sees that the running walk is calling
// it for the same operation, does its own part and pushes its children onto
// the walk instead of starting a walk of its own, so the depth of the tree
// never reaches the machine stack. A node reached any other way (through an
// Attachment, a camera's target...) starts a walk of its own.

enum class WalkOp : u8 {
  CollectSpatials,
  Find,
  Collect,
  UpdateMarked,
  ClearMarked,
  ResolveReferences,
  CollectAnimated,
  RegisterForSave,
  UpdateWorldBound,
  Clone,
  CopyTree,
};

constexpr std::size_t kNoFrame = std::numeric_limits<std::size_t>::max();
// Answered by a visit to end the walk successfully (a Find hit).
constexpr Result kStopWalk = 2;

struct WalkFrame {
  CNode* node;
  std::size_t parent;  // enclosing frame, kNoFrame for the node that started the walk
  std::size_t base;    // stack size before the node's children were pushed
  bool marked;         // UpdateMarked: the node's own answer ORed with its children's
  CNode* copy;         // Clone and CopyTree: the node's copy, which adopts the children's copies
};

struct WalkEntry {
  CSpatial* child;
  std::size_t frame;
};

struct TreeWalk {
  WalkOp op = WalkOp::Find;
  TreeWalk* outer = nullptr;
  CSpatial* calling = nullptr;  // the child whose operation the walk is calling
  std::size_t callingFrame = kNoFrame;
  // What the walk fills (collecting the spatials: their list), null for
  // the other walks: a node joins only a walk that fills what its own
  // call fills.
  const void* target = nullptr;
  // Collecting the spatials along the last collection's addresses, or
  // updating the world bounds along the collection's (see
  // CCollectWalkHint); null: none lent. Along it, the world-bound walk
  // counts its visits and the child lists it reads, and asks for each
  // spatial's bound `boundOffset` bytes into it.
  CCollectWalkHint* collectHint = nullptr;
  std::size_t hintVisits = 1;
  std::size_t hintListsRead = 0;
  std::size_t boundOffset = 0;
  std::vector<WalkEntry> stack;
  std::vector<WalkFrame> frames;
  // The entries and frames this walk has pushed: the room its vectors keep
  // for the next walks (ReturnTreeWalkSpares).
  std::size_t pushed = 0;
  std::size_t framed = 0;
};

// The innermost running walk (the library runs on one thread).
TreeWalk* g_walk = nullptr;

// The vectors of finished walks, handed to the next walks, so that the
// walks a frame makes (collecting spatials, world bounds) allocate nothing
// once they have run.
struct TreeWalkSpareVectors {
  std::vector<std::vector<WalkEntry>> stacks;
  std::vector<std::vector<WalkFrame>> frames;
};
TreeWalkSpareVectors g_treeWalkSpares;

void TakeTreeWalkSpares(TreeWalk& walk) {
  if (!g_treeWalkSpares.stacks.empty()) {
    walk.stack = std::move(g_treeWalkSpares.stacks.back());
    g_treeWalkSpares.stacks.pop_back();
    walk.stack.clear();
  }
  if (!g_treeWalkSpares.frames.empty()) {
    walk.frames = std::move(g_treeWalkSpares.frames.back());
    g_treeWalkSpares.frames.pop_back();
    walk.frames.clear();
  }
}

// Whether the walk of `op` needs a frame per node: to run a finish step
// once a node's children are done, to gather their Marked answers, or to
// hand them the node's copy. The other walks only visit, so a node that
// joins them adds its children under the frame it was visited from.
constexpr bool WalkNeedsFrames(WalkOp op) {
  switch (op) {
    case WalkOp::UpdateMarked:
    case WalkOp::ResolveReferences:
    case WalkOp::UpdateWorldBound:
    case WalkOp::Clone:
    case WalkOp::CopyTree:
      return true;
    default:
      return false;
  }
}

// Hands the walk's vectors on to the next walks, each with room for every
// entry this walk pushed (and, for a walk that keeps a frame per node, a
// frame for each): a next walk that visits no more than this one then
// allocates nothing, whatever the shape of its tree (a wide node makes the
// stack long, a deep chain the frames). Runs also when an exception leaves
// the walk. Room that cannot be had is not kept.
void ReturnTreeWalkSpares(TreeWalk& walk) noexcept {
  try {
    walk.stack.reserve(walk.pushed);
    walk.frames.reserve(WalkNeedsFrames(walk.op) ? walk.pushed + 1 : walk.framed);
    g_treeWalkSpares.stacks.push_back(std::move(walk.stack));
    g_treeWalkSpares.frames.push_back(std::move(walk.frames));
  } catch (const std::bad_alloc&) {
  }
}

// Asks for the lines a walk of `op` reads of `spatial` before it visits it
// (objectmodel/prefetch.h). The walks a frame makes read a few fields of
// each spatial, and only those are asked for: collecting the spatials
// reads its class and child list, the world bound also its bound,
// collecting the animated objects also its chain heads and bounding mesh.
// The other walks get the first 576 bytes, which hold a node's fields up
// to its child list.
inline void PrefetchWalkedSpatial(WalkOp op, const CSpatial* spatial) {
  switch (op) {
    case WalkOp::CollectSpatials:
      spatial->PrefetchForWalk(false, false);
      return;
    case WalkOp::UpdateWorldBound:
      spatial->PrefetchForWalk(false, true);
      return;
    case WalkOp::CollectAnimated:
      spatial->PrefetchForWalk(true, false);
      return;
    default:
      PrefetchBytes(spatial, 576);
  }
}

// The bytes of a controller that collecting the animated objects reads:
// its class and its link to the next element of the chain lie in them.
constexpr std::size_t kWalkedControlBytes = 192;

// Asks for the first lines of a spatial a walk hint names (its
// class, count and chain heads) and those just past its own fields (a
// node's child list) through its address alone: the spatial may have been
// freed since the list was made, and a request for a line reads nothing.
inline void PrefetchHintedSpatial(const CSpatial* spatial) {
  const char* self = reinterpret_cast<const char*>(spatial);
  PrefetchBytes(self, 128);
  PrefetchLine(self + sizeof(CSpatial));
  PrefetchLine(self + sizeof(CSpatial) + 15);
}

// How far ahead a walk that follows a CAnimatedWalkHint asks: for the
// lines of the spatial kHintSpatialsAhead visits on, and for the first
// controller of the one kHintControlsAhead visits on, whose chain head the
// earlier request has brought in by then.
constexpr std::size_t kHintSpatialsAhead = 8;
constexpr std::size_t kHintControlsAhead = 4;
// How far ahead a walk along a CCollectWalkHint asks: for the lines of the
// spatial the collection met kCollectSpatialsAhead places on, and for the
// child list it read kCollectListsAhead lists on. A visit of these walks
// is short, so they ask further ahead than the others.
constexpr std::size_t kCollectSpatialsAhead = 16;
constexpr std::size_t kCollectListsAhead = 4;

// Pushes `node`'s children, the first on top, asking for the lines the walk
// reads of each: a child below the top waits there for its elder siblings'
// subtrees, long enough for its lines to come in.
void PushChildren(TreeWalk& walk, const CNode* node, std::size_t frame) {
  const std::vector<CPointer<CSpatial>>& children = node->GetChildren();
  if (walk.collectHint != nullptr && !children.empty()) {
    const std::size_t place = walk.op == WalkOp::CollectSpatials ? walk.collectHint->RecordChildList(children.data())
                                                                 : walk.hintListsRead++;
    const std::size_t ahead = place + kCollectListsAhead;
    const std::vector<const void*>& lastLists = walk.collectHint->LastChildLists();
    if (ahead < lastLists.size()) PrefetchLine(lastLists[ahead]);
  }
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (*it) {
      PrefetchWalkedSpatial(walk.op, it->Get());
      walk.stack.push_back({it->Get(), frame});
      ++walk.pushed;
    }
  }
}

struct NoFinish {
  Result operator()(CNode*, bool) const { return kOk; }
};


// Visits the subtree below `node` for `op`. `visit` (child, parent copy,
// out marked) runs the child's operation; a failure, or kStopWalk, ends the
// walk. `finish` (node, marked) runs once a node's children are all done.
// `ownMarked` and `copy` are the node's own UpdateMarked answer and its
// copy; `marked` receives the node's final Marked answer when the walk ends.
// `target` is what the walk fills (see TreeWalk::target).
template <typename Visit, typename Finish = NoFinish>
Result WalkTree(CNode* node, WalkOp op, Visit&& visit, Finish&& finish = NoFinish(), bool ownMarked = false,
                CNode* copy = nullptr, bool* marked = nullptr, const void* target = nullptr) {
  TreeWalk* running = g_walk;
  if (running != nullptr && running->op == op && running->calling == node && running->target == target) {
    // Called by a walk of the same operation, for what it fills: join it.
    // A node whose visit starts another collection of its own (an update
    // of its subtree) walks that one apart.
    running->calling = nullptr;
    if (WalkNeedsFrames(op)) {
      const std::size_t frame = running->frames.size();
      running->frames.push_back({node, running->callingFrame, running->stack.size(), ownMarked, copy});
      ++running->framed;
      PushChildren(*running, node, frame);
    } else {
      PushChildren(*running, node, running->callingFrame);
    }
    if (marked != nullptr) *marked = ownMarked;
    return kOk;
  }
  TreeWalk walk;
  TakeTreeWalkSpares(walk);
  // An exception out of a visit (std::bad_alloc) leaves the walk: the next
  // walk must not find this one, gone with its frame, as the one running,
  // and its vectors are handed on as when it ends.
  struct RunningWalkRestore {
    TreeWalk& walk;
    TreeWalk* outer;
    ~RunningWalkRestore() {
      g_walk = outer;
      ReturnTreeWalkSpares(walk);
    }
  } const restore{walk, running};
  walk.op = op;
  walk.target = target;
  walk.outer = running;
  walk.frames.push_back({node, kNoFrame, 0, ownMarked, copy});
  walk.framed = 1;
  // Taken before the node's own children are pushed, so that its list is
  // recorded first, as the last walk recorded it.
  if (op == WalkOp::CollectSpatials) {
    walk.collectHint = CCollectWalkHint::Take(node);
  } else if (op == WalkOp::UpdateWorldBound) {
    walk.collectHint = CCollectWalkHint::Take(node, CCollectWalkHint::Walk::kWorldBound);
    walk.boundOffset = static_cast<std::size_t>(reinterpret_cast<const char*>(&node->GetWorldBound()) -
                                                reinterpret_cast<const char*>(static_cast<const CSpatial*>(node)));
  }
  PushChildren(walk, node, 0);
  g_walk = &walk;
  // The order the driver expects this walk to visit in, with the first
  // controllers lent beside it, and the place in it of the next visit (see
  // CAnimatedWalkHint). The spatials of the list may have been freed since
  // it was made: they are compared and their lines asked for, never read.
  const std::vector<const CDorun*>* hintControls = nullptr;
  const std::vector<CSpatial*>* hint =
      op == WalkOp::CollectAnimated ? CAnimatedWalkHint::Take(node, hintControls) : nullptr;
  std::size_t hinted = 1;
  bool rootMarked = ownMarked;
  Result r = kOk;
  for (;;) {
    // Close every node whose children are all done, innermost first.
    while (!walk.frames.empty() && walk.frames.back().base == walk.stack.size()) {
      const WalkFrame done = walk.frames.back();
      walk.frames.pop_back();
      r = finish(done.node, done.marked);
      if (Failed(r)) break;
      if (done.parent != kNoFrame) {
        walk.frames[done.parent].marked = walk.frames[done.parent].marked || done.marked;
      } else {
        rootMarked = done.marked;
      }
    }
    if (Failed(r) || walk.stack.empty()) break;
    const WalkEntry next = walk.stack.back();
    walk.stack.pop_back();
    // The entries now on top are visited once `next`'s subtree is done, at
    // once when `next` and they are leaves (most nodes of a tree are):
    // their lines are asked for now, so that they are in when they are
    // reached. A prefetch changes no value.
    const std::size_t waiting = walk.stack.size();
    if (waiting >= 1) PrefetchWalkedSpatial(op, walk.stack[waiting - 1].child);
    if (waiting >= 2) PrefetchWalkedSpatial(op, walk.stack[waiting - 2].child);
    // A node's child list is a block of its own, whose address lies in the
    // node's lines asked for before: the list of the entry visited now is
    // asked for before its visit reaches it. Only that entry is read here:
    // a visit may have freed one still waiting, which a walk that stops
    // early never reaches.
    next.child->PrefetchChildList();
    // Along a collection, the spatial it met kCollectSpatialsAhead visits
    // on is asked for by its address alone, with its bound for the world
    // bounds' walk.
    if (walk.collectHint != nullptr) {
      const bool collecting = op == WalkOp::CollectSpatials;
      const std::size_t ahead = (collecting ? walk.collectHint->Collected() : walk.hintVisits++) + kCollectSpatialsAhead;
      const std::vector<CSpatial*>& order = walk.collectHint->LastOrder();
      if (ahead < order.size()) {
        if (const CSpatial* spatial = order[ahead]) {
          PrefetchHintedSpatial(spatial);
          if (!collecting) PrefetchBytes(reinterpret_cast<const char*>(spatial) + walk.boundOffset, sizeof(CBound));
        }
      }
    }
    // Collecting the animated objects reads the first controller of each
    // spatial's chain, a block of its own. Along a hint it is asked for
    // several visits ahead; once the walk leaves the hint's order, through
    // the chain head of the entry on top, whose line was asked for a visit
    // before.
    if (hint != nullptr) {
      const std::vector<CSpatial*>& order = *hint;
      if (hinted < order.size() && order[hinted] == next.child) {
        ++hinted;
        if (hinted + kHintSpatialsAhead < order.size()) {
          if (const CSpatial* ahead = order[hinted + kHintSpatialsAhead]) PrefetchHintedSpatial(ahead);
        }
        if (hintControls != nullptr && hinted + kHintControlsAhead < hintControls->size()) {
          if (const CDorun* c = (*hintControls)[hinted + kHintControlsAhead]) PrefetchBytes(c, kWalkedControlBytes);
        }
      } else {
        hint = nullptr;
      }
    }
    if (hint == nullptr && op == WalkOp::CollectAnimated && waiting >= 1) {
      if (const CDorun* c = walk.stack[waiting - 1].child->GetFirstControl()) PrefetchBytes(c, kWalkedControlBytes);
    }
    walk.calling = next.child;
    walk.callingFrame = next.frame;
    bool childMarked = false;
    r = visit(next.child, walk.frames[next.frame].copy, childMarked);
    walk.calling = nullptr;
    if (Failed(r)) break;
    if (r == kStopWalk) {
      r = kOk;
      break;
    }
    // A child node that joined reports its final answer when it closes; its
    // own answer now is part of that, so ORing it early changes nothing.
    walk.frames[next.frame].marked = walk.frames[next.frame].marked || childMarked;
  }
  if (marked != nullptr) *marked = rootMarked;
  return r;
}

}  // namespace

// --- construction -------------------------------------------------------------------

CNode::CNode() = default;

CNode::CNode(const CNode& other)
    : CSpatial(other),
      receiveShadow_(other.receiveShadow_),
      castShadow_(other.castShadow_),
      customId_(other.customId_),
      isBlock_(other.isBlock_),
      isDummy_(other.isDummy_) {}

CNode::~CNode() {
  // Children that only this node holds are emptied before they are
  // released, so a deep tree is torn down in a loop instead of one nested
  // destructor per level.
  std::vector<CPointer<CSpatial>> doomed;
  ReleaseChildrenForTeardown(doomed);
  while (!doomed.empty()) {
    CPointer<CSpatial> child = std::move(doomed.back());
    doomed.pop_back();
    if (child->GetReferences() == 1) {
      if (CNode* node = DynamicCast<CNode>(child.Get())) node->ReleaseChildrenForTeardown(doomed);
    }
  }
}

CPointer<CSpatial> CNode::TakeLastChild() {
  CPointer<CSpatial> child = PopLastChild();
  UnindexChild(child.Get());
  return child;
}

CPointer<CSpatial> CNode::PopLastChild() {
  CPointer<CSpatial> child = std::move(children_.back());
  children_.pop_back();
  if (child && child->GetParent() == this) child->SetParent(nullptr);
  return child;
}

void CNode::ReleaseChildren(std::vector<CPointer<CSpatial>>& out) {
  while (!children_.empty()) out.push_back(TakeLastChild());
}

void CNode::ReleaseChildrenForTeardown(std::vector<CPointer<CSpatial>>& out) noexcept {
  // Most nodes of a tree are leaves: they pay one test.
  if (children_.empty()) return;
  // The whole list goes: its index goes with it at once, instead of losing
  // the children one by one.
  childIndex_.reset();
  do {
    CPointer<CSpatial> child = PopLastChild();
    try {
      out.push_back(std::move(child));
    } catch (const std::bad_alloc&) {
      // The list is as it was and `child` still holds the child: it is
      // released as it goes out of scope.
    }
  } while (!children_.empty());
}

Result CNode::Create(CPointer<CNode>& out) {
  CNode* node = new (std::nothrow) CNode();
  if (node == nullptr) return kErrOutOfMemory;
  out = node;
  return kOk;
}

Result CNode::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

// --- children ------------------------------------------------------------------------

CPointer<CSpatial> CNode::GetChild(u32 index) const {
  return index < children_.size() ? children_[index] : CPointer<CSpatial>();
}

bool CNode::IsSelfOrAncestor(const CSpatial* spatial) const {
  for (const CSpatial* s = this; s != nullptr; s = s->GetParent()) {
    if (s == spatial) return true;
  }
  return false;
}

bool CNode::WouldCloseLoop(const CSpatial* child) const {
  // `child` closes a loop when it is this node or an ancestor, that is when
  // this node lies in child's subtree. Walking up from this node costs its
  // depth, walking down child's subtree costs its size: both walks advance
  // in turn and the first to finish answers, so adding a fresh child deep in
  // a tree, or a subtree under a fresh node, stays cheap.
  const CSpatial* up = this;
  std::vector<const CSpatial*> down{child};
  for (;;) {
    if (up == nullptr || down.empty()) return false;
    if (up == child) return true;
    up = up->GetParent();
    const CSpatial* next = down.back();
    down.pop_back();
    if (next == this) return true;
    if (const CNode* node = DynamicCast<CNode>(next)) {
      for (const CPointer<CSpatial>& grandchild : node->children_) {
        if (grandchild) down.push_back(grandchild.Get());
      }
    }
  }
}

Result CNode::CheckAdoptable(CSpatial* child) const {
  // A spatial with a parent belongs to that node; this node or an ancestor
  // would make the tree a loop.
  if (child->GetParent() != nullptr || WouldCloseLoop(child)) return kErrInvalidArg;
  return kOk;
}

Result CNode::AddChild(CSpatial* child) {
  if (child == nullptr) return kDone;
  if (child->GetParent() != nullptr) return kErrInvalidArg;
  if (ListsChild(child)) return kDone;
  return AddNewChild(child);
}

bool CNode::ListsChild(const CSpatial* child) {
  if (children_.size() > kSearchedListLength) {
    try {
      if (!childIndex_) childIndex_ = std::make_unique<ChildIndex>();
      ChildIndex& index = *childIndex_;
      // The entries appended since the last lookup, each taken in once.
      childListWork.entries += static_cast<unsigned long long>(children_.size() - index.indexed) + 1;
      for (; index.indexed < children_.size(); ++index.indexed) {
        if (!index.set.Insert(children_[index.indexed].Get())) index.listedTwice = true;
      }
      return index.set.Contains(child);
    } catch (const std::bad_alloc&) {
      // No room for the index: the list is searched as a short one is.
      childIndex_.reset();
    }
  }
  const auto it = std::find(children_.begin(), children_.end(), child);
  // The entries compared: the whole list when the child is new to it.
  childListWork.entries += static_cast<unsigned long long>(it - children_.begin()) + (it != children_.end() ? 1 : 0);
  return it != children_.end();
}

void CNode::ForgetChildIndex() noexcept {
  if (!childIndex_) return;
  childIndex_->set.Clear();
  childIndex_->indexed = 0;
  childIndex_->listedTwice = false;
}

void CNode::UnindexChild(const CSpatial* entry) noexcept {
  if (!childIndex_) return;
  ChildIndex& index = *childIndex_;
  // An entry the list holds twice may stay listed: only a new index tells.
  if (index.listedTwice) return ForgetChildIndex();
  // Held by the index: it lay in the part the index covers, which loses
  // one entry (the ones behind it moved down).
  if (index.set.Erase(entry)) --index.indexed;
}

void CNode::ReindexChild(std::size_t position, const CSpatial* leaving, const CSpatial* coming) noexcept {
  if (!childIndex_) return;
  ChildIndex& index = *childIndex_;
  if (position >= index.indexed) return;
  if (index.listedTwice) return ForgetChildIndex();
  if (!index.set.Erase(leaving)) return ForgetChildIndex();
  // The set holds one fewer entry than it did: the insertion cannot grow it.
  if (!index.set.Insert(coming)) index.listedTwice = true;
}

Result CNode::AddNewChild(CSpatial* child) {
  if (child == nullptr) return kDone;
  const Result r = CheckAdoptable(child);
  if (Failed(r)) return r;
  SetModified();
  children_.emplace_back(child);
  child->SetParent(this);
  return kOk;
}

CChildListWork& GetChildListWork() { return childListWork; }

Result CNode::RemoveChild(CSpatial* child) {
  if (child == nullptr) return kDone;
  if (child->GetParent() != this) return kErrInvalidArg;
  SetModified();
  child->SetParent(nullptr);
  const auto it = std::find(children_.begin(), children_.end(), child);
  // The entries compared, then those moved down (all of them when absent).
  childListWork.entries += static_cast<unsigned long long>(children_.size());
  if (it == children_.end()) return kDone;
  children_.erase(it);
  UnindexChild(child);
  return kOk;
}

u32 CNode::RemoveChildrenIf(const std::function<bool(const CSpatial*)>& leaves, std::vector<CPointer<CSpatial>>& out) {
  const std::size_t taken = out.size();
  const u32 left = TakeListedIf(children_, leaves, out);
  // Each entry taken out leaves the index (the order of the rest is kept).
  if (left != 0) {
    for (std::size_t i = taken; i < out.size(); ++i) UnindexChild(out[i].Get());
  }
  return left;
}

u32 CNode::RemoveListedIf(const std::function<bool(const CSpatial*)>& leaves, std::vector<CPointer<CSpatial>>& out) {
  return RemoveChildrenIf(leaves, out);
}

Result CNode::SetChild(u32 index, CSpatial* child) {
  if (child == nullptr) return kErrInvalidArg;
  if (index >= children_.size()) return kErrOutOfRange;
  if (children_[index] == child) return kDone;
  const Result r = CheckAdoptable(child);
  if (Failed(r)) return r;
  SetModified();
  if (children_[index] && children_[index]->GetParent() == this) children_[index]->SetParent(nullptr);
  child->SetParent(this);
  const CPointer<CSpatial> former = children_[index];
  children_[index] = child;
  ReindexChild(index, former.Get(), child);
  return kOk;
}

Result CNode::SwapChildren(u32 i, u32 j) {
  if (i >= children_.size() || j >= children_.size()) return kErrOutOfRange;
  std::swap(children_[i], children_[j]);
  // A swap across the end of the part the index covers moves an entry the
  // index lacks into that part, and one it holds out of it.
  if (childIndex_ && (i < childIndex_->indexed) != (j < childIndex_->indexed)) {
    const u32 in = i < j ? i : j;
    const u32 out = i < j ? j : i;
    ReindexChild(in, children_[out].Get(), children_[in].Get());
  }
  SetModified();
  return kOk;
}

CSpatial* CNode::FindChild(const char16_t* name, const ClassRecord* record, bool includeDerived) const {
  for (const CPointer<CSpatial>& child : children_) {
    if (!child) continue;
    if (record != nullptr) {
      const bool classMatches =
          includeDerived ? child->IsKindOf(*record) : child->GetClassRecord().id == record->id;
      if (!classMatches) continue;
    }
    if (name != nullptr && child->GetName() != std::u16string_view(name)) continue;
    return child.Get();
  }
  return nullptr;
}

CNode* FindNode(const CNode* parent, const char16_t* name, bool includeDerived) {
  if (parent == nullptr) return nullptr;
  return static_cast<CNode*>(parent->FindChild(name, &CNode::StaticClassRecord(), includeDerived));
}

CSpatial* FindTriMesh(const CNode* parent, const char16_t* name, bool includeDerived) {
  if (parent == nullptr) return nullptr;
  return parent->FindChild(name, &GetClassRecordAt(ClassIndex::CTriMesh), includeDerived);
}

// --- tree copies -------------------------------------------------------------------------

Result CNode::CopyTreeByCustomId(NodeCopyMap& map, CPointer<CNode>& copy, u32 filter) {
  if (filter != customId_) return kDone;
  const auto found = map.find(this);
  if (found != map.end()) {
    copy = found->second;
    return kOk;
  }
  CPointer<CBase> instance;
  Result r = CreateInstance(instance);
  if (Failed(r)) return r;
  CPointer<CNode> node(DynamicCast<CNode>(instance.Get()));
  if (!node) return kErrNotFound;
  map[this] = node;
  r = WalkTree(
      this, WalkOp::CopyTree,
      [&](CSpatial* child, CNode* parentCopy, bool&) -> Result {
        CNode* childNode = DynamicCast<CNode>(child);
        if (childNode == nullptr) return kOk;
        CPointer<CNode> childCopy;
        const Result cr = childNode->CopyTreeByCustomId(map, childCopy, filter);
        if (Failed(cr)) return cr;
        // The copy is new to parentCopy's list (a copy made earlier has
        // its parent, which AddNewChild refuses): no search of the list.
        if (cr == kOk && childCopy && parentCopy != nullptr) parentCopy->AddNewChild(childCopy.Get());
        return kOk;
      },
      NoFinish(), false, node.Get());
  if (Failed(r)) return r;
  copy = node;
  return kOk;
}

Result CNode::CopyTreeByCustomId(CPointer<CNode>& copy, u32 filter) {
  NodeCopyMap map;
  return CopyTreeByCustomId(map, copy, filter);
}

// --- spatial protocol ------------------------------------------------------------------------

Result CNode::CollectSpatials(std::vector<CSpatial*>& spatials) {
  spatials.push_back(this);
  return WalkTree(
      this, WalkOp::CollectSpatials, [&](CSpatial* child, CNode*, bool&) { return child->CollectSpatials(spatials); },
      NoFinish(), false, nullptr, nullptr, &spatials);
}

Result CNode::UpdateWorldBound() {
  SetWorldBound(CBound());
  // Without children there is nothing to merge, and the bound stays empty
  // as the walk would leave it: most nodes of a tree are leaves, and a
  // walk's frame for each of them cost more than the rest of its visit.
  if (children_.empty()) return kOk;
  // A node's bound is merged once its children's bounds are up to date.
  return WalkTree(
      this, WalkOp::UpdateWorldBound, [](CSpatial* child, CNode*, bool&) { return child->UpdateWorldBound(); },
      [](CNode* node, bool) -> Result {
        CBound merged;
        for (const CPointer<CSpatial>& child : node->GetChildren()) {
          if (!child || !(child->GetWorldBound().Radius > 0.0f)) continue;
          if (merged.IsEmpty()) {
            merged = child->GetWorldBound();
          } else {
            merged.Merge(child->GetWorldBound());
          }
        }
        node->SetWorldBound(merged);
        return kOk;
      });
}

Result CNode::GetBound(CBound& bound) {
  // The working bound is recorded after every child that filled it; the
  // records are then merged into `bound`.
  CBound working;
  std::vector<CBound> recorded;
  for (const CPointer<CSpatial>& child : children_) {
    if (!child) continue;
    if (child->GetBound(working) == kOk) recorded.push_back(working);
  }
  if (recorded.empty()) return kOk;
  bound = recorded.front();
  for (std::size_t i = 1; i < recorded.size(); ++i) bound.Merge(recorded[i]);
  return kOk;
}

// --- object-model protocol --------------------------------------------------------------------

CBase* CNode::Find(const char16_t* name, const ClassRecord* record, bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kFind, this);
  if (!visit.First()) return nullptr;
  if (CBase* hit = CSpatial::Find(name, record, includeDerived, onlyMarked)) return hit;
  CBase* found = nullptr;
  WalkTree(this, WalkOp::Find, [&](CSpatial* child, CNode*, bool&) {
    found = child->Find(name, record, includeDerived, onlyMarked);
    return found != nullptr ? kStopWalk : kOk;
  });
  return found;
}

void CNode::Collect(std::vector<CBase*>& out, const char16_t* name, const ClassRecord* record,
                    bool includeDerived, bool onlyMarked) {
  const CWalkVisit visit(WalkVisitKind::kCollect, this);
  if (!visit.First()) return;
  CSpatial::Collect(out, name, record, includeDerived, onlyMarked);
  WalkTree(this, WalkOp::Collect, [&](CSpatial* child, CNode*, bool&) {
    child->Collect(out, name, record, includeDerived, onlyMarked);
    return kOk;
  });
}

bool CNode::UpdateMarked(const ObjectSet& set) {
  const CWalkVisit visit(WalkVisitKind::kMarked, this);
  if (!visit.First()) return IsMarked();
  const bool own = CSpatial::UpdateMarked(set);
  bool marked = own;
  WalkTree(
      this, WalkOp::UpdateMarked,
      [&](CSpatial* child, CNode*, bool& childMarked) {
        childMarked = child->UpdateMarked(set);
        return kOk;
      },
      [](CNode* node, bool nodeMarked) {
        node->SetMarked(nodeMarked);
        return kOk;
      },
      own, nullptr, &marked);
  return marked;
}

void CNode::ClearMarked() {
  const CWalkVisit visit(WalkVisitKind::kClearMarked, this);
  if (!visit.First()) return;
  CSpatial::ClearMarked();
  WalkTree(this, WalkOp::ClearMarked, [](CSpatial* child, CNode*, bool&) {
    child->ClearMarked();
    return kOk;
  });
}

Result CNode::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  if (!visit.First()) return kOk;
  if (root == nullptr) return kErrInvalidArg;
  // Children first; each node's own part once its children are done.
  return WalkTree(
      this, WalkOp::ResolveReferences, [root](CSpatial* child, CNode*, bool&) { return child->ResolveReferences(root); },
      [root](CNode* node, bool) { return node->CSpatial::ResolveReferences(root); });
}

Result CNode::CollectAnimated(std::vector<CDorun*>& animated) {
  const CWalkVisit visit(WalkVisitKind::kCollectAnimated, this);
  if (!visit.First()) return kOk;
  const Result r = CollectSpatialAnimated(animated);
  if (Failed(r)) return r;
  const Result walked = WalkTree(this, WalkOp::CollectAnimated, [&](CSpatial* child, CNode*, bool&) {
    const Result cr = child->CollectAnimated(animated);
    return Failed(cr) ? cr : kOk;
  });
  return Failed(walked) ? walked : r;
}

Result CNode::RegisterForSave(CStream& stream, u32 flags) {
  Result r = CSpatial::RegisterForSave(stream, flags);
  if (r != kOk) return r;
  return WalkTree(this, WalkOp::RegisterForSave, [&](CSpatial* child, CNode*, bool&) {
    const Result cr = child->RegisterForSave(stream, flags);
    return Failed(cr) ? cr : kOk;
  });
}

void CNode::EnumReferences(CReferenceVisitor& visitor) {
  for (const CPointer<CSpatial>& child : children_) visitor.Visit(child.Get(), 1);
  CSpatial::EnumReferences(visitor);
}

bool CNode::HasSubObjects() const { return !children_.empty() || CSpatial::HasSubObjects(); }

u32 CNode::GetMemorySize() const { return CSpatial::GetMemorySize() + 4 * GetChildCount() + 40; }

u32 CNode::GetSaveSize() const { return CSpatial::GetSaveSize() + 16 + GetPointerVectorSaveSize(GetChildCount()); }

Result CNode::Clone(CPointer<CBase>& out, CloneMap& cloneMap, u32 flags) {
  Result r = CSpatial::Clone(out, cloneMap, flags);
  if (r != kOk) return r;
  CNode* copy = static_cast<CNode*>(out.Get());
  return WalkTree(
      this, WalkOp::Clone,
      [&](CSpatial* child, CNode* parentCopy, bool&) -> Result {
        CPointer<CBase> clone;
        const Result cr = CloneObject(clone, cloneMap, child, flags);
        if (Failed(cr)) return cr;
        // A clone made earlier already has its place in the copied tree
        // (AddNewChild refuses a spatial with a parent); any other is new
        // to the copy's list, which is therefore not searched for it.
        CSpatial* spatial = DynamicCast<CSpatial>(clone.Get());
        if (spatial != nullptr && parentCopy != nullptr) parentCopy->AddNewChild(spatial);
        return kOk;
      },
      NoFinish(), false, copy);
}

Result CNode::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CNode* other = DynamicCast<CNode>(target);
  if (other == nullptr) return kErrNotFound;
  // Moving the children under one of their own descendants would make the
  // tree a loop.
  if (other != this && other->IsSelfOrAncestor(this)) return kErrInvalidArg;
  const Result r = CSpatial::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->receiveShadow_ = receiveShadow_;
  other->castShadow_ = castShadow_;
  other->customId_ = customId_;
  other->isBlock_ = isBlock_;
  other->isDummy_ = isDummy_;
  if (other == this) return kOk;
  // The children move: the source is const only in its fields, its child
  // list is handed over.
  CNode* self = const_cast<CNode*>(this);
  std::vector<CPointer<CSpatial>> former;
  other->ReleaseChildren(former);
  for (auto it = former.rbegin(); it != former.rend(); ++it) displaced.emplace_back(it->Get());
  std::vector<CPointer<CSpatial>> moved = std::move(self->children_);
  self->children_.clear();
  self->ForgetChildIndex();
  for (CPointer<CSpatial>& child : moved) {
    if (child) child->SetParent(other);
  }
  other->children_ = std::move(moved);
  other->ForgetChildIndex();
  self->SetModified();
  other->SetModified();
  return kOk;
}

// --- persistence -----------------------------------------------------------------------------------

Result CNode::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  const i32 v = stream.GetStoredVersion(StaticClassRecord());
  queuedChildren_ = 0;
  if (v >= static_cast<i32>(kVersionCustomId)) {
    r = ReadU32(stream, customId_);
  } else {
    u32 discarded = 0;
    r = ReadU32(stream, discarded);
  }
  if (Succeeded(r)) r = ReadBool(stream, receiveShadow_);
  if (Succeeded(r)) r = ReadBool(stream, castShadow_);
  if (Succeeded(r) && v >= static_cast<i32>(kVersionIsBlock)) r = ReadBool(stream, isBlock_);
  if (Succeeded(r) && v >= static_cast<i32>(kVersionIsDummy)) r = ReadBool(stream, isDummy_);
  u32 count = 0;
  if (Succeeded(r)) r = ReadU32(stream, count);
  const bool wide = v >= static_cast<i32>(kVersionWideChildIds);
  if (Succeeded(r)) r = stream.CheckAvailable(count, wide ? 8 : 4);
  if (Failed(r)) return r;
  for (u32 i = 0; i < count; ++i) {
    if (wide) {
      r = ReadObjectId(stream, record);
    } else if (v >= static_cast<i32>(kVersionCustomId)) {
      r = ReadObjectId32(stream, record);
    } else {
      // The oldest lists skip empty entries and keep the id's sign.
      u32 id = 0;
      r = ReadU32(stream, id);
      if (Succeeded(r) && id == 0) continue;
      if (Succeeded(r)) record.pendingIds.push_back(static_cast<u64>(static_cast<i64>(static_cast<i32>(id))));
    }
    if (Failed(r)) return r;
    ++queuedChildren_;
  }
  return kOk;
}

Result CNode::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CSpatial::Link(stream, record, flags);
  if (Failed(r)) return r;
  const u32 queued = std::exchange(queuedChildren_, 0);
  for (u32 i = 0; i < queued; ++i) {
    const u64 id = record.TakeNextId();
    CBase* object = stream.ObjectFromId(id);
    CSpatial* child = DynamicCast<CSpatial>(object);
    if (child == nullptr) {
      if (object == nullptr && id != 0) stream.AddUnresolved(id, this);
      continue;
    }
    // A child listed twice is dropped; which node keeps a child that
    // others list as well is settled once every record is linked, and a
    // listing that would close an ownership loop refuses the file
    // (CNodeParentSettle).
    r = CNodeParentSettle::ClaimListing(stream, this, child);
    if (Failed(r)) return r;
    // kDone: listed twice; kLoopNoted: left out.
    if (r == kOk) children_.emplace_back(child);
  }
  return kOk;
}

Result CNode::Save(CStream& stream, u32 flags) {
  Result r = CSpatial::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, customId_);
  if (Succeeded(r)) r = WriteBool(stream, receiveShadow_);
  if (Succeeded(r)) r = WriteBool(stream, castShadow_);
  if (Succeeded(r)) r = WriteBool(stream, isBlock_);
  if (Succeeded(r)) r = WriteBool(stream, isDummy_);
  if (Succeeded(r)) r = WriteReferenceVector(stream, children_);
  return r;
}

void CNode::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CNode Member");
  visitor.OpenGroup();
  visitor.Bool(u"ReceiveShadow", &receiveShadow_);
  visitor.Bool(u"CastShadow", &castShadow_);
  visitor.Bool(u"IsBlock", &isBlock_);
  visitor.Bool(u"IsDummy", &isDummy_);
  visitor.CustomId(u"CustomID", &customId_);
  visitor.EndGroup();
  CSpatial::DescribeMembers(visitor);
}

}  // namespace KT
