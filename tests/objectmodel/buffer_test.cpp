// Counted heap arrays: Create, copies, the spare word, allocation failures
// and buffers of counted pointers.
#include "objectmodel/buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "objectmodel/vector.h"
#include "platform/unique_id.h"
#include "test_objects.h"

namespace KT {
namespace {

using test::CCountedRaw;

// An element whose nothrow array allocation can be made to fail.
struct Fragile {
  // Only value takes part in operator==, so two Fragile buffers compare equal when their values
  // match in order.
  u32 value = 0;

  // Static, so one switch affects every Fragile array allocation; FailAllocations sets it and
  // clears it again.
  static inline bool failAllocation = false;

  // Returns nullptr instead of throwing, as a failing nothrow new[] does; the tests below expect
  // CBuffer<Fragile> to allocate through this overload and then report kErrOutOfMemory or produce
  // an empty copy.
  static void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return failAllocation ? nullptr : ::operator new[](size, tag);
  }
  // Paired with the class-specific new[] above, so blocks it handed out go back through the global
  // array delete.
  static void operator delete[](void* p) noexcept { ::operator delete[](p); }

  friend bool operator==(const Fragile& a, const Fragile& b) { return a.value == b.value; }
};

// Fails the nothrow allocations of Fragile while alive.
struct FailAllocations {
  // Scope guard: the flag is true only while the guard lives, and the destructor clears it so
  // later tests allocate normally.
  FailAllocations() { Fragile::failAllocation = true; }
  ~FailAllocations() { Fragile::failAllocation = false; }
};

// --- the same rules for every element size ---------------------------------------

template <typename T>
class BufferElements : public ::testing::Test {};

using ElementTypes = ::testing::Types<char, u32, f32, u64, CVector3<float>>;
// Each TYPED_TEST below runs once per listed type, covering one-byte, four-byte, eight-byte and
// three-float elements.
TYPED_TEST_SUITE(BufferElements, ElementTypes);

// A non-zero element for index i.
template <typename T>
T Element(int i) {
  // CVector3<float> is not built from one int, so it takes three floats; i + 1 keeps every element
  // different from a value-initialised T, e.g. Element<u32>(0) is 1, not 0.
  if constexpr (std::is_same_v<T, CVector3<float>>) {
    return T(static_cast<float>(i + 1), 2.0f, 3.0f);
  } else {
    return static_cast<T>(i + 1);
  }
}

TYPED_TEST(BufferElements, CreateCopiesOrZeroFills) {
  using T = TypeParam;
  const T source[4] = {Element<T>(0), Element<T>(1), Element<T>(2), Element<T>(3)};
  CBuffer<T> buffer;
  // A default buffer holds no block at all, not a zero-length one.
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_EQ(buffer.GetData(), nullptr);

  ASSERT_EQ(buffer.Create(4, source), kOk);
  ASSERT_EQ(buffer.GetCount(), 4u);
  for (u32 i = 0; i < 4; ++i) EXPECT_TRUE(buffer[i] == source[i]) << i;

  // Create with a count alone replaces the four old elements and value-initialises the three new
  // ones.
  ASSERT_EQ(buffer.Create(3), kOk);
  ASSERT_EQ(buffer.GetCount(), 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_TRUE(buffer[i] == T()) << i;
}

TYPED_TEST(BufferElements, CountZeroIsRefusedAndKeepsTheContents) {
  using T = TypeParam;
  const T source[2] = {Element<T>(0), Element<T>(1)};
  CBuffer<T> buffer;
  ASSERT_EQ(buffer.Create(2, source), kOk);
  const T* data = buffer.GetData();
  // Count 0 is an argument error, not a request to empty; the unchanged data pointer shows nothing
  // was reallocated.
  EXPECT_EQ(buffer.Create(0, source), kErrInvalidArg);
  EXPECT_EQ(buffer.GetCount(), 2u);
  EXPECT_EQ(buffer.GetData(), data);
  EXPECT_TRUE(buffer[1] == source[1]);
}

TYPED_TEST(BufferElements, CopyHasItsOwnElementsAndAZeroSpareWord) {
  using T = TypeParam;
  const T source[3] = {Element<T>(0), Element<T>(1), Element<T>(2)};
  CBuffer<T> buffer;
  ASSERT_EQ(buffer.Create(3, source), kOk);
  buffer.SetExtra(77);

  // The copy gets its own block of equal elements, but the spare word is not carried: the copy
  // starts at 0 while the source keeps 77.
  CBuffer<T> copy(buffer);
  EXPECT_TRUE(copy == buffer);
  EXPECT_NE(copy.GetData(), buffer.GetData());
  EXPECT_EQ(copy.GetExtra(), 0u);
  EXPECT_EQ(buffer.GetExtra(), 77u);

  CBuffer<T> assigned;
  // Assignment overwrites the target's spare word of 5 with 0 as well, so it does not keep the
  // target's value.
  assigned.SetExtra(5);
  assigned = buffer;
  EXPECT_TRUE(assigned == buffer);
  EXPECT_EQ(assigned.GetExtra(), 0u);
}

// --- single cases -------------------------------------------------------------

// CreateUnset sizes the buffer for a caller that fills every element; the
// values before the fill are not specified, so only what the fill wrote is
// compared.
TYPED_TEST(BufferElements, CreateUnsetSizesForAFillAndRefusesWhatCreateRefuses) {
  CBuffer<TypeParam> buffer;
  ASSERT_EQ(buffer.Create(2), kOk);
  buffer.SetExtra(5);
  ASSERT_EQ(buffer.CreateUnset(3), kOk);
  ASSERT_EQ(buffer.GetCount(), 3u);
  ASSERT_NE(buffer.GetData(), nullptr);
  // Unlike copying, re-sizing with CreateUnset keeps the spare word set before it.
  EXPECT_EQ(buffer.GetExtra(), 5u);
  for (int i = 0; i < 3; ++i) buffer[static_cast<u32>(i)] = Element<TypeParam>(i);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer[static_cast<u32>(i)], Element<TypeParam>(i));
  // A copy of a filled buffer has the same elements.
  CBuffer<TypeParam> copy(buffer);
  EXPECT_TRUE(copy == buffer);
  // Count 0 is refused and keeps the elements.
  EXPECT_EQ(buffer.CreateUnset(0), kErrInvalidArg);
  EXPECT_EQ(buffer.GetCount(), 3u);
  // More than 32 bits of bytes is a failed allocation that empties it.
  const u32 tooMany = static_cast<u32>((u64{1} << 32) / sizeof(TypeParam) + (sizeof(TypeParam) > 1 ? 1 : 0));
  // With one-byte elements a u32 count cannot reach 2^32 bytes, and tooMany wraps to 0 there, so
  // the check is skipped.
  if (sizeof(TypeParam) > 1) {
    EXPECT_EQ(buffer.CreateUnset(tooMany), kErrOutOfMemory);
    // A failed allocation drops the earlier three elements instead of keeping them.
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.GetData(), nullptr);
  }
}

TEST(Buffer, AdoptTakesTheBlockAsItIsAndRefusesNothingToTake) {
  CBuffer<u8> buffer;
  ASSERT_EQ(buffer.Create(2), kOk);
  // The block comes from malloc and is not released here: after Adopt the buffer holds it.
  auto* block = static_cast<u8*>(std::malloc(3));
  ASSERT_NE(block, nullptr);
  block[0] = 5;
  block[1] = 6;
  block[2] = 7;
  // Adopt keeps the pointer it is given instead of copying, as GetData equalling block shows.
  ASSERT_EQ(buffer.Adopt(block, 3), kOk);
  EXPECT_EQ(buffer.GetData(), block);
  EXPECT_EQ(buffer.GetCount(), 3u);
  EXPECT_EQ(buffer[2], 7);
  // Nothing to take: the buffer keeps the block it holds.
  EXPECT_EQ(buffer.Adopt(nullptr, 4), kErrInvalidArg);
  u8 local = 0;
  EXPECT_EQ(buffer.Adopt(&local, 0), kErrInvalidArg);
  EXPECT_EQ(buffer.GetData(), block);
  EXPECT_EQ(buffer.GetCount(), 3u);
}

TEST(Buffer, CopyOfAnEmptyBufferIsEmpty) {
  CBuffer<u32> empty;
  // A copy of an empty buffer does not carry its spare word either.
  empty.SetExtra(3);
  CBuffer<u32> copy(empty);
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(copy.GetData(), nullptr);
  EXPECT_EQ(copy.GetExtra(), 0u);
  // Two empty buffers compare equal.
  EXPECT_TRUE(copy == empty);
}

TEST(Buffer, ByteSizeBeyond32BitsIsAFailedAllocation) {
  CBuffer<u64> buffer;
  ASSERT_EQ(buffer.Create(2), kOk);
  buffer.SetExtra(9);
  // 0x20000000 * 8 bytes is 2^32: one byte too many.
  EXPECT_EQ(buffer.Create(0x20000000u), kErrOutOfMemory);
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_EQ(buffer.GetData(), nullptr);
  // The failed allocation empties the elements but keeps the spare word 9, unlike a copy, which
  // zeroes it.
  EXPECT_EQ(buffer.GetExtra(), 9u);
  // The buffer is usable afterwards.
  EXPECT_EQ(buffer.Create(1), kOk);
}

TEST(Buffer, FailedAllocationLeavesTheBufferEmpty) {
  const Fragile source[2] = {{1}, {2}};
  CBuffer<Fragile> buffer;
  ASSERT_EQ(buffer.Create(2, source), kOk);
  {
    // Scoped, so only this Create fails; the flag is clear again before the checks below.
    FailAllocations fail;
    // The failed allocation drops the two old elements, unlike count 0, which keeps them.
    EXPECT_EQ(buffer.Create(2, source), kErrOutOfMemory);
  }
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_EQ(buffer.GetData(), nullptr);
}

TEST(Buffer, CopyWhoseAllocationFailsIsEmpty) {
  const Fragile source[2] = {{1}, {2}};
  CBuffer<Fragile> buffer;
  ASSERT_EQ(buffer.Create(2, source), kOk);
  // The guard lives to the end of the test, so the copy's allocation fails while the source keeps
  // its two elements.
  FailAllocations fail;
  CBuffer<Fragile> copy(buffer);
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(copy.GetData(), nullptr);
  EXPECT_EQ(buffer.GetCount(), 2u);
}

TEST(Buffer, CreateFromItsOwnElements) {
  const u32 source[4] = {10, 20, 30, 40};
  CBuffer<u32> buffer;
  ASSERT_EQ(buffer.Create(4, source), kOk);
  // Keep the first two elements: the source is the buffer itself.
  ASSERT_EQ(buffer.Create(2, buffer.GetData()), kOk);
  ASSERT_EQ(buffer.GetCount(), 2u);
  // Equal values show that the old elements were read before their block was given up.
  EXPECT_EQ(buffer[0], 10u);
  EXPECT_EQ(buffer[1], 20u);
}

TEST(Buffer, MoveTakesTheElements) {
  const u32 source[2] = {1, 2};
  CBuffer<u32> buffer;
  ASSERT_EQ(buffer.Create(2, source), kOk);
  buffer.SetExtra(4);
  const u32* data = buffer.GetData();
  // Moving hands over the block pointer and spare word 4 without allocating, and leaves the source
  // empty.
  CBuffer<u32> moved(std::move(buffer));
  EXPECT_EQ(moved.GetData(), data);
  EXPECT_EQ(moved.GetExtra(), 4u);
  EXPECT_TRUE(buffer.IsEmpty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  CBuffer<u32> target;
  ASSERT_EQ(target.Create(1), kOk);
  // Move assignment drops the target's one-element block and takes the moved block with its count
  // of 2.
  target = std::move(moved);
  EXPECT_EQ(target.GetData(), data);
  EXPECT_EQ(target.GetCount(), 2u);
}

TEST(Buffer, EqualityComparesCountAndElements) {
  const u32 a[3] = {1, 2, 3};
  const u32 b[3] = {1, 2, 4};
  CBuffer<u32> x;
  CBuffer<u32> y;
  ASSERT_EQ(x.Create(3, a), kOk);
  ASSERT_EQ(y.Create(3, a), kOk);
  y.SetExtra(1);  // the spare word takes no part
  EXPECT_TRUE(x == y);
  // Same count, one element different: unequal.
  ASSERT_EQ(y.Create(3, b), kOk);
  EXPECT_FALSE(x == y);
  // The counts differ although the first two elements match: unequal.
  ASSERT_EQ(y.Create(2, a), kOk);
  EXPECT_FALSE(x == y);
}

// --- buffers of counted pointers ----------------------------------------------------

class PointerBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    // destroyed is a static counter shared by all tests, so it is reset to count from zero here.
    CCountedRaw::destroyed = 0;
    // Baseline of live unique IDs, so Alive() reports only objects made after this point.
    live_ = CountLiveUniqueIDs();
    // Each object starts with the single reference held by objects_, which is the count 1 the
    // tests come back to.
    for (auto& object : objects_) object = new CCountedRaw();
  }
  std::uint64_t Alive() const { return CountLiveUniqueIDs() - live_; }
  void ExpectReferences(u32 count) {
    for (const auto& object : objects_) EXPECT_EQ(object->GetReferences(), count);
  }

  CPointer<CCountedRaw> objects_[3];

 private:
  std::uint64_t live_ = 0;
};

TEST_F(PointerBuffer, CreateTakesACountPerElement) {
  {
    CBuffer<CPointer<CCountedRaw>> buffer;
    ASSERT_EQ(buffer.Create(3, objects_), kOk);
    // Create copies the three pointers, so each object is held by objects_ and by the buffer: 2
    // references.
    ExpectReferences(2);
    EXPECT_EQ(buffer[1], objects_[1].Get());
    // Replacing the contents releases the old elements once.
    ASSERT_EQ(buffer.Create(2), kOk);
    // Create(2) releases the three old elements once each and fills with null pointers, so counts
    // return to 1.
    ExpectReferences(1);
    EXPECT_FALSE(buffer[0]);
    ASSERT_EQ(buffer.Create(3, objects_), kOk);
  }
  // Destroying the buffer releases the references taken by the second Create(3, objects_).
  ExpectReferences(1);
  EXPECT_EQ(CCountedRaw::destroyed, 0);
}

TEST_F(PointerBuffer, CopiesTakeACountPerElementAndReleaseOnce) {
  {
    CBuffer<CPointer<CCountedRaw>> buffer;
    ASSERT_EQ(buffer.Create(3, objects_), kOk);
    CBuffer<CPointer<CCountedRaw>> copy(buffer);
    // The copy adds one reference per element: 3; assignment adds another: 4; the move transfers
    // them and leaves 4.
    ExpectReferences(3);
    CBuffer<CPointer<CCountedRaw>> assigned;
    assigned = copy;
    ExpectReferences(4);
    CBuffer<CPointer<CCountedRaw>> moved(std::move(copy));
    ExpectReferences(4);
  }
  // Of the three buffers, the moved-from one holds nothing, so destroying them releases exactly
  // three per object, back to 1.
  ExpectReferences(1);
  EXPECT_EQ(CCountedRaw::destroyed, 0);
  for (auto& object : objects_) object.Release();
  // Releasing the last holders destroys all three, and Alive() of 0 shows their unique IDs went
  // with them.
  EXPECT_EQ(CCountedRaw::destroyed, 3);
  EXPECT_EQ(Alive(), 0u);
}

TEST_F(PointerBuffer, LastHolderIsTheBuffer) {
  CBuffer<CPointer<CCountedRaw>> buffer;
  ASSERT_EQ(buffer.Create(3, objects_), kOk);
  // After this the buffer is the only holder of each object, so none is destroyed yet.
  for (auto& object : objects_) object.Release();
  EXPECT_EQ(CCountedRaw::destroyed, 0);
  {
    // The copy raises each count to 2 and lowers it back on leaving the scope, destroying nothing.
    CBuffer<CPointer<CCountedRaw>> copy(buffer);
  }
  EXPECT_EQ(CCountedRaw::destroyed, 0);
  // Free releases the last references, destroying all three objects.
  buffer.Free();
  EXPECT_EQ(CCountedRaw::destroyed, 3);
  EXPECT_EQ(Alive(), 0u);
}

TEST_F(PointerBuffer, CreateFromItsOwnElementsKeepsThemAlive) {
  CBuffer<CPointer<CCountedRaw>> buffer;
  ASSERT_EQ(buffer.Create(3, objects_), kOk);
  for (auto& object : objects_) object.Release();
  CCountedRaw* first = buffer[0].Get();
  // The buffer is the only holder, so the first object survives only if it is taken into the new
  // contents before the old elements are released; the other two are released and destroyed.
  ASSERT_EQ(buffer.Create(1, buffer.GetData()), kOk);
  EXPECT_EQ(buffer[0], first);
  EXPECT_EQ(first->GetReferences(), 1u);
  EXPECT_EQ(CCountedRaw::destroyed, 2);
}

TEST(BufferCopyFrom, CopiesOrEmptiesAndKeepsTheExtraWord) {
  const u32 values[] = {4, 5, 6};
  CBuffer<u32> source;
  ASSERT_EQ(source.Create(3, values), kOk);
  CBuffer<u32> target;
  ASSERT_EQ(target.Create(1), kOk);
  target.SetExtra(7);
  // CopyFrom replaces the elements but, unlike assignment, keeps the target's spare word 7; 3 u32
  // elements give 12 bytes.
  ASSERT_EQ(target.CopyFrom(source), kOk);
  EXPECT_TRUE(target.SameBytes(source));
  EXPECT_EQ(target.GetByteSize(), 12u);
  EXPECT_EQ(target.GetExtra(), 7u);
  // Copying from itself succeeds and keeps the contents.
  EXPECT_EQ(target.CopyFrom(target), kOk);
  EXPECT_TRUE(target.SameBytes(source));
  // Copying from an empty buffer empties the target and returns kOk, unlike Create(0), which is
  // refused.
  ASSERT_EQ(target.CopyFrom(CBuffer<u32>()), kOk);
  EXPECT_TRUE(target.IsEmpty());
  // An empty buffer differs from a three-element one and matches another empty one.
  EXPECT_FALSE(target.SameBytes(source));
  EXPECT_TRUE(target.SameBytes(CBuffer<u32>()));
}

}  // namespace
}  // namespace KT
