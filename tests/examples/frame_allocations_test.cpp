// After its first frame, a whole scene update allocates nothing: the sample
// scene, loaded from its file as the command-line tool loads it, is brought
// to 100 more frames with its stream kept and with only its root kept; and
// subtrees of other shapes updated in turn with one thread's driver memory
// allocate nothing while they collect no more spatials than a frame before.
//
// This program counts every allocation (bench/allocation_counter.h replaces
// the global operators new for the whole test program).
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/allocation_counter.h"
#include "examples/sample_scene.h"
#include "objectmodel/file_io.h"
#include "objectmodel/stream.h"
#include "platform/crt_random.h"
#include "scene/node.h"
#include "scene/sel_node.h"
#include "scene/spatial.h"
#include "scene/update_driver.h"
#include "support/library_classes_test.h"
#include "support/temp_folder.h"

namespace KT {
namespace {

class FrameAllocationsTest : public test::LibraryClassesTest {
 protected:
  void SetUp() override {
    test::LibraryClassesTest::SetUp();
    ASSERT_TRUE(folder_.Valid());
    CStream built;
    ASSERT_EQ(BuildSampleScene(built), kOk);
    CFileIo out;
    ASSERT_EQ(out.OpenWrite(Path()), kOk);
    built.SetDevice(&out);
    ASSERT_EQ(built.Save(CStream::kAllSections), kOk);
    ASSERT_EQ(out.Close(), kOk);
  }
  std::u16string Path() const { return folder_.Wide("sample.drn"); }

  // Loads the file with the masks of the tool's eval verb; the first root
  // is the scene tree.
  void Load(CFileIo& device, CStream& stream) const {
    ASSERT_EQ(device.OpenRead(Path()), kOk);
    stream.SetDevice(&device);
    ASSERT_EQ(stream.Load(0x1E, 0x1F), kOk);
    ASSERT_NE(DynamicCast<CSpatial>(stream.GetRootObject(0)), nullptr);
  }

  // The allocations of 100 frames, 40 ms apart, after a first frame at 0.
  static unsigned long long AllocationsOfFrames(CSpatial& root) {
    CrtSrand(1);
    EXPECT_EQ(root.UpdateScene(0, 0, 0.0f, true, nullptr, false), kOk);
    const unsigned long long before = bench::AllocationCount();
    for (i32 frame = 1; frame <= 100; ++frame) {
      const Result r = root.UpdateScene(frame * 40, 0, 0.0f, true, nullptr, false);
      EXPECT_TRUE(Succeeded(r)) << "frame " << frame;
    }
    return bench::AllocationCount() - before;
  }

 private:
  Testing::TempFolder folder_;
};

TEST_F(FrameAllocationsTest, FramesOfTheLoadedSampleAllocateNothingWithItsStreamKept) {
  CFileIo device;
  CStream stream;
  Load(device, stream);
  EXPECT_EQ(AllocationsOfFrames(*DynamicCast<CSpatial>(stream.GetRootObject(0))), 0u);
}

TEST_F(FrameAllocationsTest, FramesOfTheLoadedSampleAllocateNothingWithOnlyItsRootKept) {
  CPointer<CBase> root;
  {
    CFileIo device;
    CStream stream;
    Load(device, stream);
    root = stream.GetRootObject(0);
  }
  EXPECT_EQ(AllocationsOfFrames(*DynamicCast<CSpatial>(root.Get())), 0u);
}

// Runs `body` on a thread of its own and waits for it: the thread starts
// with no driver memory of its own, whatever the cases before have grown on
// this one.
void RunOnFreshThread(const std::function<void()>& body) {
  std::thread thread(body);
  thread.join();
}

// The allocations `frame` makes (bench::AllocationCount: the program's,
// with this thread's object-heap and array blocks).
unsigned long long AllocationsOfFrame(const std::function<void()>& frame) {
  const unsigned long long before = bench::AllocationCount();
  frame();
  return bench::AllocationCount() - before;
}

// Subtrees the frames below update with one thread's driver memory: a wide
// one (a node over kWide leaf nodes), a deep one (a chain of kDeep nodes,
// fewer spatials than the wide one) and a third, first as wide as the
// first, that a case edits between frames. Leaves a case takes out of the
// edited subtree are kept in `spare`.
struct ShapedForest {
  static constexpr std::size_t kWide = 300;
  static constexpr std::size_t kDeep = 200;
  CPointer<CNode> wide;
  CPointer<CNode> deep;
  CPointer<CNode> edited;
  std::vector<CPointer<CNode>> editedLeaves;
  std::vector<CPointer<CNode>> spare;

  ShapedForest() : wide(new CNode()), deep(new CNode()), edited(new CNode()) {
    for (std::size_t i = 0; i < kWide; ++i) {
      EXPECT_EQ(wide->AddChild(CPointer<CNode>(new CNode()).Get()), kOk);
      editedLeaves.emplace_back(new CNode());
      EXPECT_EQ(edited->AddChild(editedLeaves.back().Get()), kOk);
    }
    CNode* end = deep.Get();
    for (std::size_t i = 1; i < kDeep; ++i) {
      const CPointer<CNode> next(new CNode());
      EXPECT_EQ(end->AddChild(next.Get()), kOk);
      end = next.Get();
    }
  }
  // Every leaf of the edited subtree but the first moved under the one
  // before it: a chain of as many spatials as the subtree held.
  void ChainEdited() {
    for (std::size_t i = editedLeaves.size() - 1; i >= 1; --i) {
      EXPECT_EQ(edited->RemoveChild(editedLeaves[i].Get()), kOk);
      EXPECT_EQ(editedLeaves[i - 1]->AddChild(editedLeaves[i].Get()), kOk);
    }
  }
  void ShrinkEdited(std::size_t keep) {
    while (edited->GetChildCount() > keep) {
      spare.push_back(editedLeaves[edited->GetChildCount() - 1]);
      EXPECT_EQ(edited->RemoveChild(spare.back().Get()), kOk);
    }
  }
  void RegrowEdited() {
    while (!spare.empty()) {
      EXPECT_EQ(edited->AddChild(spare.back().Get()), kOk);
      spare.pop_back();
    }
  }
};

// Frames of subtrees of one thread, in turn and edited between them, each
// updated by UpdateScene with the same driver memory: after the first, a
// frame allocates nothing as long as it collects no more spatials than a
// frame before it did, whatever the subtree and its shape: the lists a
// frame keeps for the next collection grow with the tree, not with its
// shape. Each case runs on a thread of its own, whose driver memory starts
// empty.
TEST(SubtreeFrameAllocationsTest, AFrameAfterTheFirstAllocatesNothingWhateverTheShapeOfTheSubtree) {
  enum class Top { Wide, Deep, Edited };
  struct Frame {
    Top top;
    std::function<void(ShapedForest&)> edit;  // null: none, before the frame
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;  // the first one unmeasured
  };
  const Case cases[] = {
      {"the same subtree each frame", {{Top::Edited, {}}, {Top::Edited, {}}, {Top::Edited, {}}}},
      {"a subtree shrunk and grown back",
       {{Top::Edited, {}},
        {Top::Edited, [](ShapedForest& f) { f.ShrinkEdited(50); }},
        {Top::Edited, [](ShapedForest& f) { f.RegrowEdited(); }}}},
      {"a wide subtree and a smaller deep one in turn",
       {{Top::Wide, {}}, {Top::Deep, {}}, {Top::Wide, {}}, {Top::Deep, {}}}},
      {"a wide subtree made a chain of as many nodes",
       {{Top::Edited, {}}, {Top::Edited, [](ShapedForest& f) { f.ChainEdited(); }}, {Top::Edited, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned long long> allocations;
    std::vector<Result> results;
    RunOnFreshThread([&] {
      ShapedForest forest;
      i32 time = 0;
      for (const Frame& frame : c.frames) {
        if (frame.edit) frame.edit(forest);
        CNode& top = frame.top == Top::Wide ? *forest.wide : frame.top == Top::Deep ? *forest.deep : *forest.edited;
        time += 40;
        Result r = kOk;
        allocations.push_back(
            AllocationsOfFrame([&] { r = top.UpdateScene(time, 0, 0.0f, false, nullptr, true); }));
        results.push_back(r);
      }
    });
    ASSERT_EQ(allocations.size(), c.frames.size());
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(results[i], kOk);
      if (i > 0) {
        EXPECT_EQ(allocations[i], 0u);
      }
    }
  }
}

// A node whose collection can be made, for one frame, to throw
// std::bad_alloc or to fail (as a node that runs out of memory does), or
// to bring its own subtree up to date first (SubtreeUpdatePasses, as a
// node that updates a part of the scene of its own does), going on without
// that update when it throws std::bad_alloc.
class CFrameArmedNode : public CNode {
 public:
  enum class Arm { None, Throw, Fail, PreUpdate, PreUpdateCatching };
  Result CollectSpatials(std::vector<CSpatial*>& spatials) override {
    const Arm armed = arm;
    arm = Arm::None;
    if (armed == Arm::Throw) throw std::bad_alloc();
    if (armed == Arm::Fail) return kErrOutOfMemory;
    if (armed == Arm::PreUpdate) {
      const Result r = SubtreeUpdatePasses(*this, preUpdateTime);
      if (Failed(r)) return r;
    }
    if (armed == Arm::PreUpdateCatching) {
      try {
        const Result r = SubtreeUpdatePasses(*this, preUpdateTime);
        if (Failed(r)) return r;
      } catch (const std::bad_alloc&) {
      }
    }
    return CNode::CollectSpatials(spatials);
  }
  Arm arm = Arm::None;
  i32 preUpdateTime = 0;
};

// A chain of `count` nodes below `top`; returns the last.
CNode* AddFrameChain(CNode& top, std::size_t count) {
  CNode* end = &top;
  for (std::size_t i = 0; i < count; ++i) {
    const CPointer<CNode> next(new CNode());
    EXPECT_EQ(end->AddChild(next.Get()), kOk);
    end = next.Get();
  }
  return end;
}

void AddFrameLeaves(CNode& top, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(top.AddChild(CPointer<CNode>(new CNode()).Get()), kOk);
}

// Subtrees larger than those of the cases above, so that what their walks
// need exceeds what earlier walks of this program left room for: a deep
// one (a chain of kDeep nodes), a wide one of fewer spatials (a node over
// kWide leaves, one of them `armed`, over leaves of its own and a node
// `armedInner` that can be armed too), a chain of half as many nodes as
// the deep one, and a selection node over a wide and a deep child, the
// wide one selected first.
struct LargeShapedForest {
  static constexpr std::size_t kDeep = 6000;
  static constexpr std::size_t kWide = 4000;
  static constexpr std::size_t kArmedLeaves = 100;
  CPointer<CNode> deep;
  CPointer<CNode> wide;
  CPointer<CFrameArmedNode> armed;
  CPointer<CFrameArmedNode> armedInner;
  CPointer<CNode> halfDeep;
  CPointer<CNode> selectionRoot;
  CPointer<CSelNode> selection;

  LargeShapedForest()
      : deep(new CNode()),
        wide(new CNode()),
        armed(new CFrameArmedNode()),
        armedInner(new CFrameArmedNode()),
        halfDeep(new CNode()),
        selectionRoot(new CNode()) {
    AddFrameChain(*deep, kDeep - 1);
    EXPECT_EQ(wide->AddChild(armed.Get()), kOk);
    AddFrameLeaves(*armed, kArmedLeaves);
    EXPECT_EQ(armed->AddChild(armedInner.Get()), kOk);
    AddFrameLeaves(*wide, kWide - kArmedLeaves - 3);
    AddFrameChain(*halfDeep, kDeep / 2 - 1);
    EXPECT_EQ(CSelNode::Create(selection), kOk);
    EXPECT_EQ(selectionRoot->AddChild(selection.Get()), kOk);
    const CPointer<CNode> wideChild(new CNode());
    AddFrameLeaves(*wideChild, kWide - 2);
    const CPointer<CNode> deepChild(new CNode());
    AddFrameChain(*deepChild, kDeep / 2);
    EXPECT_EQ(selection->AddChild(wideChild.Get()), kOk);
    EXPECT_EQ(selection->AddChild(deepChild.Get()), kOk);
    selection->SetSelectedChild(0);
  }
};

// Frames that a subtree's shape, a nested update or a frame left by a
// failure or an exception set apart from the frames before them, each
// collecting no more spatials than a frame before it: a frame that
// succeeds allocates nothing. Each case runs on a thread of its own, whose
// driver memory starts empty.
TEST(SubtreeFrameAllocationsTest, AFrameAfterAFailedOrNestedOrReshapedOneAllocatesNothing) {
  enum class Top { Deep, Wide, HalfDeep, Selection };
  enum class Ends { Ok, Failed, Thrown };
  struct Frame {
    Top top;
    std::function<void(LargeShapedForest&)> edit;  // null: none, before the frame
    Ends ends = Ends::Ok;
    bool transformOnly = true;
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;  // the first one unmeasured
  };
  using Arm = CFrameArmedNode::Arm;
  const auto arm = [](Arm a) { return [a](LargeShapedForest& f) { f.armed->arm = a; }; };
  const auto preUpdate = [](LargeShapedForest& f) {
    f.armed->arm = Arm::PreUpdate;
    f.armed->preUpdateTime = 7;
  };
  const auto preUpdateThrownOutOf = [](LargeShapedForest& f) {
    f.armed->arm = Arm::PreUpdateCatching;
    f.armed->preUpdateTime = 7;
    f.armedInner->arm = Arm::Throw;
  };
  const auto select = [](i32 child) {
    return [child](LargeShapedForest& f) { f.selection->SetSelectedChild(child); };
  };
  // The first case's wide subtree needs more room for its walk than any
  // walk of this program before it.
  const Case cases[] = {
      {"a deep subtree and a smaller wide one in turn",
       {{Top::Deep, {}}, {Top::Wide, {}}, {Top::Deep, {}}, {Top::Wide, {}}}},
      {"a node's update of its own subtree thrown out of while it is collected",
       {{Top::Wide, preUpdate}, {Top::Wide, preUpdateThrownOutOf}, {Top::Wide, preUpdate}, {Top::Wide, preUpdate}}},
      {"a frame thrown out of, then the same subtree",
       {{Top::Wide, {}}, {Top::Wide, arm(Arm::Throw), Ends::Thrown}, {Top::Wide, {}}, {Top::Wide, {}}}},
      {"a frame that failed halfway, then the same subtree",
       {{Top::Wide, {}}, {Top::Wide, arm(Arm::Fail), Ends::Failed}, {Top::Wide, {}}}},
      {"a node updating its own subtree while collected, every other frame",
       {{Top::Wide, preUpdate}, {Top::Wide, {}}, {Top::Wide, preUpdate}, {Top::Wide, {}}}},
      {"whole frames of a wide subtree and a smaller deep one in turn",
       {{Top::Wide, {}, Ends::Ok, false},
        {Top::HalfDeep, {}, Ends::Ok, false},
        {Top::Wide, {}, Ends::Ok, false},
        {Top::HalfDeep, {}, Ends::Ok, false}}},
      {"a selection showing its wide child and its smaller deep one in turn",
       {{Top::Selection, select(0), Ends::Ok, false},
        {Top::Selection, select(1), Ends::Ok, false},
        {Top::Selection, select(0), Ends::Ok, false},
        {Top::Selection, select(1), Ends::Ok, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned long long> allocations;
    std::vector<Ends> ends;
    RunOnFreshThread([&] {
      LargeShapedForest forest;
      i32 time = 0;
      for (const Frame& frame : c.frames) {
        if (frame.edit) frame.edit(forest);
        CNode& top = frame.top == Top::Deep       ? *forest.deep
                     : frame.top == Top::Wide     ? *forest.wide
                     : frame.top == Top::HalfDeep ? *forest.halfDeep
                                                  : *forest.selectionRoot;
        time += 40;
        Ends end = Ends::Ok;
        allocations.push_back(AllocationsOfFrame([&] {
          try {
            if (Failed(top.UpdateScene(time, 0, 0.0f, false, nullptr, frame.transformOnly))) end = Ends::Failed;
          } catch (const std::bad_alloc&) {
            end = Ends::Thrown;
          }
        }));
        ends.push_back(end);
      }
    });
    ASSERT_EQ(allocations.size(), c.frames.size());
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(ends[i], c.frames[i].ends);
      if (i > 0 && ends[i] == Ends::Ok) {
        EXPECT_EQ(allocations[i], 0u);
      }
    }
  }
}

// A node whose bound update can be made, for one frame, to throw
// std::bad_alloc before its children are walked or after they joined the
// walk, or to update its own subtree first (UpdateScene of it, as a node
// that brings its part of the scene up to date when asked for its bound),
// going on without that update when it throws.
class CFrameBoundArmedNode : public CNode {
 public:
  enum class Arm { None, ThrowFirst, ThrowAfterJoining, Nest, NestCatching };
  Result UpdateWorldBound() override {
    const Arm armed = arm;
    arm = Arm::None;
    if (armed == Arm::ThrowFirst) throw std::bad_alloc();
    if (armed == Arm::Nest) {
      const Result r = UpdateScene(nestTime, 0, 0.0f, false, nullptr, false);
      if (Failed(r)) return r;
    }
    if (armed == Arm::NestCatching) {
      try {
        const Result r = UpdateScene(nestTime, 0, 0.0f, false, nullptr, false);
        if (Failed(r)) return r;
      } catch (const std::bad_alloc&) {
      }
    }
    const Result r = CNode::UpdateWorldBound();
    if (armed == Arm::ThrowAfterJoining) throw std::bad_alloc();
    return r;
  }
  Arm arm = Arm::None;
  i32 nestTime = 0;
};

// A wide subtree (a node over kWide leaves and `armed`, itself over
// kArmedLeaves leaves and `inner`, which is over kArmedLeaves leaves of its
// own), a deep one (a chain of kDeep nodes, more spatials than the wide
// one) and a chain of fewer, larger than what the walks of this program
// needed before. Only `armed` and `inner` are held by more than their
// parent.
struct BoundArmedForest {
  static constexpr std::size_t kWide = 5000;
  static constexpr std::size_t kArmedLeaves = 200;
  static constexpr std::size_t kDeep = 7000;
  static constexpr std::size_t kShort = 3000;
  CPointer<CNode> wide;
  CPointer<CFrameBoundArmedNode> armed;
  CPointer<CFrameBoundArmedNode> inner;
  CPointer<CNode> deep;
  CPointer<CNode> shortChain;
  BoundArmedForest()
      : wide(new CNode()),
        armed(new CFrameBoundArmedNode()),
        inner(new CFrameBoundArmedNode()),
        deep(new CNode()),
        shortChain(new CNode()) {
    AddFrameLeaves(*wide, kWide / 2);
    EXPECT_EQ(wide->AddChild(armed.Get()), kOk);
    AddFrameLeaves(*wide, kWide / 2);
    AddFrameLeaves(*armed, kArmedLeaves);
    EXPECT_EQ(armed->AddChild(inner.Get()), kOk);
    AddFrameLeaves(*inner, kArmedLeaves);
    AddFrameChain(*deep, kDeep - 1);
    AddFrameChain(*shortChain, kShort - 1);
  }
};

// Whole frames whose bound walk is thrown out of at a node's visit or once
// the node's children joined it, or runs updates of a node's subtree
// nested in it (one thrown out of), with frames of another shape between
// them: a frame that succeeds after the first allocates nothing, however
// many such frames came before (what the walks hand on does not grow).
TEST(SubtreeFrameAllocationsTest, AFrameAfterOneWhoseBoundWalkThrewOrNestedAllocatesNothing) {
  using Arm = CFrameBoundArmedNode::Arm;
  enum class Top { Wide, Deep, Short };
  struct Frame {
    Top top;
    Arm arm;
    Arm innerArm;
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;  // the first one unmeasured
  };
  const Case cases[] = {
      {"thrown at a visit, then the same subtree",
       {{Top::Wide, Arm::None, Arm::None},
        {Top::Wide, Arm::ThrowFirst, Arm::None},
        {Top::Wide, Arm::None, Arm::None},
        {Top::Wide, Arm::ThrowFirst, Arm::None},
        {Top::Wide, Arm::None, Arm::None}}},
      {"thrown once the children joined, then the same subtree",
       {{Top::Wide, Arm::None, Arm::None},
        {Top::Wide, Arm::ThrowAfterJoining, Arm::None},
        {Top::Wide, Arm::None, Arm::None},
        {Top::Wide, Arm::ThrowAfterJoining, Arm::None},
        {Top::Wide, Arm::None, Arm::None}}},
      {"an update nested in the bound walk, every frame",
       {{Top::Wide, Arm::Nest, Arm::None},
        {Top::Wide, Arm::Nest, Arm::None},
        {Top::Wide, Arm::Nest, Arm::None},
        {Top::Wide, Arm::Nest, Arm::None}}},
      {"a nested update thrown out of, between nested ones",
       {{Top::Wide, Arm::Nest, Arm::None},
        {Top::Wide, Arm::NestCatching, Arm::ThrowFirst},
        {Top::Wide, Arm::Nest, Arm::None},
        {Top::Wide, Arm::NestCatching, Arm::ThrowAfterJoining},
        {Top::Wide, Arm::Nest, Arm::None}}},
      {"a wide subtree thrown out of and a shorter deep one in turn",
       {{Top::Wide, Arm::None, Arm::None},
        {Top::Short, Arm::None, Arm::None},
        {Top::Wide, Arm::ThrowFirst, Arm::None},
        {Top::Short, Arm::None, Arm::None},
        {Top::Wide, Arm::ThrowAfterJoining, Arm::None},
        {Top::Short, Arm::None, Arm::None},
        {Top::Wide, Arm::None, Arm::None}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned long long> allocations;
    std::vector<bool> thrown;
    RunOnFreshThread([&] {
      BoundArmedForest forest;
      i32 time = 0;
      for (const Frame& frame : c.frames) {
        time += 40;
        forest.armed->arm = frame.arm;
        forest.armed->nestTime = time - 20;
        forest.inner->arm = frame.innerArm;
        forest.inner->nestTime = time - 10;
        CNode& top = frame.top == Top::Wide ? *forest.wide : frame.top == Top::Deep ? *forest.deep : *forest.shortChain;
        bool threw = false;
        allocations.push_back(AllocationsOfFrame([&] {
          try {
            EXPECT_EQ(top.UpdateScene(time, 0, 0.0f, false, nullptr, false), kOk);
          } catch (const std::bad_alloc&) {
            threw = true;
          }
        }));
        thrown.push_back(threw);
      }
    });
    ASSERT_EQ(allocations.size(), c.frames.size());
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const bool throws = c.frames[i].arm == Arm::ThrowFirst || c.frames[i].arm == Arm::ThrowAfterJoining;
      if (c.frames[i].arm != Arm::NestCatching) {
        EXPECT_EQ(thrown[i], throws);
      }
      if (i > 0 && !thrown[i]) {
        EXPECT_EQ(allocations[i], 0u);
      }
    }
  }
}

}  // namespace
}  // namespace KT
