/*
 * Checks the tracked allocation layer, using GetTrackedBytes before and after each step so that
 * any byte a path takes and does not give back shows as a difference. Refusals from an installed
 * allocator must come out as BadAllocation with the text "bad allocation", and every request must
 * ask for 16-byte alignment. Counted arrays must cost a four-byte count word plus their elements
 * and report that count. Test allocators are put in place through InstalledAllocator scopes.
 */
#include "treeruntime/tree_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "treeruntime/tree_test_util.h"

namespace trt {
namespace {

// Passes requests to aligned_alloc and records what it was asked.
class RecordingAllocator : public CTreeAllocator {
 public:
  // Rounds size up to a whole number of alignment units, as aligned_alloc requires, then adds one
  // unit more: size 10 at alignment 16 gives (10 + 15) / 16 * 16 + 16 = 32 bytes.
  void* Alloc(std::size_t size, std::size_t alignment) override {
    ++allocs;
    lastAlignment = alignment;
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment + alignment);
  }
  void Free(void* block) override {
    ++frees;
    std::free(block);
  }
  // Counters the tests read after each call; lastAlignment keeps only the most recent request.
  int allocs = 0;
  int frees = 0;
  std::size_t lastAlignment = 0;
};

using test::InstalledAllocator;

struct Matrix64 {
  float m[16];
};

TEST(TreeMemory, FailingAllocatorThrowsBadAllocation) {
  test::RefusingAllocator failing;
  InstalledAllocator scope(&failing);
  const std::uint32_t before = GetTrackedBytes();
  try {
    // The refusing allocator gives nothing, so this call must throw; reaching FAIL means it
    // returned.
    TrackedAlloc(16, "test");
    FAIL() << "no exception";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  EXPECT_THROW(TrackedNewArray<std::uint8_t>(3, "test"), BadAllocation);
  EXPECT_THROW(TrackedNew<int>("test", 5), BadAllocation);
  EXPECT_THROW(UntrackedAlloc(8), BadAllocation);
  TreeVector<int> vector;
  // TreeVector storage comes from the installed allocator too, so the first push_back is refused.
  EXPECT_THROW(vector.push_back(1), BadAllocation);
  // No refused path may leave bytes counted.
  EXPECT_EQ(GetTrackedBytes(), before);
}

TEST(TreeMemory, InstalledAllocatorIsAskedForSixteenByteAlignment) {
  RecordingAllocator recording;
  InstalledAllocator scope(&recording);
  int* value = TrackedNew<int>("test", 7);
  EXPECT_EQ(recording.allocs, 1);
  EXPECT_EQ(recording.lastAlignment, 16u);
  EXPECT_EQ(*value, 7);
  TrackedDelete(value);
  // TrackedDelete takes the pointer by reference and clears it after freeing.
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(recording.frees, 1);
  // Untracked requests also pass through the installed allocator, adding one allocation and one
  // free to its counters.
  void* raw = UntrackedAlloc(10);
  UntrackedFree(raw);
  EXPECT_EQ(recording.allocs, 2);
  EXPECT_EQ(recording.frees, 2);
}

TEST(TreeMemory, CountedArraysCostTheirBlockSizeAndGiveItBack) {
  struct Case {
    std::size_t count;
    std::uint32_t bytes;
  };
  // The cost is a four-byte count word plus count bytes: 0 gives 4, 1 gives 5 and 100 gives 104.
  for (const Case c : {Case{0, 4}, Case{1, 5}, Case{100, 104}}) {
    const std::uint32_t before = GetTrackedBytes();
    std::uint8_t* array = TrackedNewArray<std::uint8_t>(c.count, "test");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(GetTrackedBytes() - before, c.bytes) << c.count;
    EXPECT_EQ(TrackedArrayCount(array), c.count);
    std::uint32_t word = 0;
    // The count word sits in the four bytes just before the returned pointer.
    std::memcpy(&word, array - 4, 4);
    EXPECT_EQ(word, c.count);
    TrackedDeleteArray(array);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(GetTrackedBytes(), before);
  }
  const std::uint32_t before = GetTrackedBytes();
  Matrix64* matrices = TrackedNewArray<Matrix64>(3, "test");
  // 4 + 64 x 3 = 196 bytes: the count word stays four bytes even for a 64-byte element.
  EXPECT_EQ(GetTrackedBytes() - before, 4u + 64u * 3u);
  TrackedDeleteArray(matrices);
  EXPECT_EQ(GetTrackedBytes(), before);
}

TEST(TreeMemory, CountedArrayElementsAreValueInitialisedAndAligned) {
  double* values = TrackedNewArray<double>(5, "test");
  // The count word in front must not push the elements off the alignment of double.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values) % alignof(double), 0u);
  EXPECT_EQ(TrackedArrayCount(values), 5u);
  // Elements are value-initialised: doubles read 0.0 and pointers read null.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], 0.0);
  TrackedDeleteArray(values);
  int** pointers = TrackedNewArray<int*>(2, "test");
  EXPECT_EQ(pointers[0], nullptr);
  TrackedDeleteArray(pointers);
}

TEST(TreeMemory, DeletingNullChangesNothing) {
  const std::uint32_t before = GetTrackedBytes();
  std::uint8_t* array = nullptr;
  // Each delete accepts null and changes no count, and the count of a null array reads 0.
  TrackedDeleteArray(array);
  int* object = nullptr;
  TrackedDelete(object);
  TrackedFree(nullptr);
  EXPECT_EQ(GetTrackedBytes(), before);
  EXPECT_EQ(TrackedArrayCount(array), 0u);
}

TEST(TreeMemory, ObjectsAndVectorStorageAreCounted) {
  const std::uint32_t before = GetTrackedBytes();
  std::string* text = TrackedNew<std::string>("test", "abc");
  EXPECT_EQ(GetTrackedBytes() - before, sizeof(std::string));
  TrackedDelete(text);
  EXPECT_EQ(GetTrackedBytes(), before);
  {
    TreeVector<int> vector;
    vector.reserve(10);
    // Vector storage is counted at its capacity, so after resize the cost follows capacity rather
    // than size.
    EXPECT_EQ(GetTrackedBytes() - before, 10 * sizeof(int));
    vector.resize(30);
    EXPECT_EQ(GetTrackedBytes() - before, vector.capacity() * sizeof(int));
  }
  EXPECT_EQ(GetTrackedBytes(), before);
}

TEST(TreeMemory, ThrowingConstructorGivesTheBlockBack) {
  struct Throws {
    Throws() { throw 1; }
  };
  const std::uint32_t before = GetTrackedBytes();
  // The int thrown by the constructor passes through unchanged, and the block taken for it is
  // given back.
  EXPECT_THROW(TrackedNew<Throws>("test"), int);
  EXPECT_THROW(TrackedNewArray<Throws>(2, "test"), int);
  EXPECT_EQ(GetTrackedBytes(), before);
}

TEST(TreeMemory, ArraySizesBeyondMemoryAreRefused) {
  const std::uint32_t before = GetTrackedBytes();
  // 2^62 elements of 64 bytes need 2^68 bytes, more than a 64-bit size holds, so the request must
  // be refused with BadAllocation before anything is counted.
  EXPECT_THROW(TrackedNewArray<Matrix64>(std::size_t{1} << 62, "test"), BadAllocation);
  EXPECT_EQ(GetTrackedBytes(), before);
}

}  // namespace
}  // namespace trt
