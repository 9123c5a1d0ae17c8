// After its first frame, a whole scene update allocates nothing: the sample
// scene, loaded from its file as the command-line tool loads it, is brought
// to 100 more frames with its stream kept and with only its root kept.
//
// This program counts every allocation (bench/allocation_counter.h replaces
// the global operators new for the whole test program).
#include <gtest/gtest.h>

#include <string>

#include "bench/allocation_counter.h"
#include "examples/sample_scene.h"
#include "objectmodel/file_io.h"
#include "objectmodel/stream.h"
#include "platform/crt_random.h"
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

}  // namespace
}  // namespace KT
