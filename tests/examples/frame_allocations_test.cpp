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
#include <string>
#include <thread>
#include <vector>

#include "bench/allocation_counter.h"
#include "examples/sample_scene.h"
#include "objectmodel/file_io.h"
#include "objectmodel/stream.h"
#include "platform/crt_random.h"
#include "scene/node.h"
#include "scene/spatial.h"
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

}  // namespace
}  // namespace KT
