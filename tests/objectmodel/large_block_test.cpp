// Large blocks: placement on huge-page boundaries with the huge-page advice,
// zeroed blocks over memory that was written and fresh ones left unwritten,
// sizes that overflow, and the
// buffers that take their storage from them.
#include "objectmodel/large_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "objectmodel/buffer.h"
#include "objectmodel/vector.h"

namespace KT {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMiB = std::size_t{1} << 20;

bool OnHugePageBoundary(const void* data) { return reinterpret_cast<std::uintptr_t>(data) % kHugePage == 0; }

// Whether the system knows transparent huge pages at all.
bool HasHugePages() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

// The flags of the mapping that holds `address` ("rd wr mr mw me ac hg"
// and so on), from the process's own mapping list; empty when none holds it.
std::string MappingFlags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(maps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream header(line);
    if (header >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return {};
}

TEST(LargeBlockTest, LargeBlocksSitOnHugePageBoundariesAndAreAdvisedForHugePages) {
#if !defined(__linux__)
  GTEST_SKIP() << "huge pages are a Linux advice";
#else
  if (!HasHugePages()) GTEST_SKIP() << "the kernel has no transparent huge pages";
  // Rounded up to one huge page; exactly one; rounded up to two; one and a
  // half (not rounded: the second half keeps ordinary pages); many.
  for (const std::size_t bytes : {kMiB * 17 / 10, kHugePage, kMiB * 7 / 2, kMiB * 3, 12 * kMiB + 12}) {
    const LargeBlock<char> block = NewUnsetBlock<char>(bytes);
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_TRUE(OnHugePageBoundary(block.get())) << bytes;
    EXPECT_NE(MappingFlags(block.get()).find(" hg "), std::string::npos) << bytes << ": " << MappingFlags(block.get());
    // The whole block is usable.
    std::memset(block.get(), 0x5A, bytes);
    EXPECT_EQ(block[bytes - 1], 0x5A);
  }
#endif
}

TEST(LargeBlockTest, ZeroedBlocksAreZeroOverMemoryThatWasWrittenBefore) {
  for (const std::size_t count : {std::size_t{1000}, std::size_t{3} * kMiB}) {
    for (int round = 0; round < 3; ++round) {
      {
        const LargeBlock<std::uint32_t> used = NewUnsetBlock<std::uint32_t>(count);
        ASSERT_NE(used, nullptr);
        std::fill(used.get(), used.get() + count, 0xABCDEF01u);
      }
      const LargeBlock<std::uint32_t> zeroed = NewZeroedBlock<std::uint32_t>(count);
      ASSERT_NE(zeroed, nullptr);
      EXPECT_TRUE(std::all_of(zeroed.get(), zeroed.get() + count, [](std::uint32_t v) { return v == 0; }))
          << count << " elements, round " << round;
    }
  }
}

// How many pages of the whole huge pages inside [data, data + bytes) are in
// memory.
std::size_t ResidentPagesInside(const void* data, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last <= first) return 0;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((last - first) / page);
  if (mincore(reinterpret_cast<void*>(first), last - first, resident.data()) != 0) return resident.size();
  return static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

TEST(LargeBlockTest, AZeroedLargeBlockCostsNoPageUntilItIsUsed) {
  // In a child process whose C library takes large blocks straight from the
  // system (as a fresh process does), so that what earlier tests freed does
  // not decide where the block comes from.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    constexpr u32 kCount = 1000000;  // 12 MB of vectors
    CBuffer<CVector3<float>> zeroed;
    if (zeroed.Create(kCount) != kOk) _exit(2);
    const std::size_t bytes = std::size_t{kCount} * sizeof(CVector3<float>);
    if (ResidentPagesInside(zeroed.GetData(), bytes) != 0) _exit(3);
    // Used, the pages are there and read as zero.
    if (!std::all_of(zeroed.begin(), zeroed.end(), [](const CVector3<float>& v) { return v.x == 0 && v.z == 0; })) _exit(4);
    zeroed[kCount / 2].y = 1.0f;
    if (ResidentPagesInside(zeroed.GetData(), bytes) == 0) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no block, 3: pages written before use, 4: not zero, 5: not used";
}

TEST(LargeBlockTest, AZeroedLargeBlockOverMemoryWrittenBeforeCostsNoPageEither) {
  // The C library keeps large blocks it has freed and hands them over
  // again; a zeroed block made there must not be cleared by writing it.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    constexpr std::size_t kCount = 3 * kMiB;  // 12 MB of words
    // A large unset block freed first lets the C library keep blocks of
    // this size; the zeroed ones written and freed after it are kept.
    for (int round = 0; round < 3; ++round) {
      const LargeBlock<std::uint32_t> used =
          round == 0 ? NewUnsetBlock<std::uint32_t>(kCount) : NewZeroedBlock<std::uint32_t>(kCount);
      if (used == nullptr) _exit(2);
      std::fill(used.get(), used.get() + kCount, 0xABCDEF01u);
    }
    const LargeBlock<std::uint32_t> zeroed = NewZeroedBlock<std::uint32_t>(kCount);
    if (zeroed == nullptr) _exit(2);
    if (ResidentPagesInside(zeroed.get(), kCount * 4) != 0) _exit(3);
    if (!std::all_of(zeroed.get(), zeroed.get() + kCount, [](std::uint32_t v) { return v == 0; })) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no block, 3: pages written before use, 4: not zero";
}

TEST(LargeBlockTest, SizesThatOverflowGiveNoBlockAndEmptyOnesGiveOne) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(NewUnsetBlock<std::uint32_t>(kMax / 4 + 1), nullptr);
  EXPECT_EQ(NewZeroedBlock<std::uint64_t>(kMax / 8 + 1), nullptr);
  EXPECT_EQ(AllocateZeroedBlock(kMax / 2 + 1, 2), nullptr);
  // Null means only that memory ran out: a block of no elements exists.
  EXPECT_NE(NewUnsetBlock<std::uint32_t>(0), nullptr);
  EXPECT_NE(NewZeroedBlock<std::uint32_t>(0), nullptr);
}

TEST(LargeBlockTest, LargeBuffersTakeTheirStorageFromLargeBlocks) {
#if !defined(__linux__)
  GTEST_SKIP() << "huge pages are a Linux advice";
#else
  if (!HasHugePages()) GTEST_SKIP() << "the kernel has no transparent huge pages";
  constexpr u32 kCount = 1000000;  // 12 MB of vectors
  CBuffer<CVector3<float>> zeroed;
  ASSERT_EQ(zeroed.Create(kCount), kOk);
  const std::uintptr_t inside = (reinterpret_cast<std::uintptr_t>(zeroed.GetData()) + kHugePage - 1) & ~(kHugePage - 1);
  EXPECT_NE(MappingFlags(reinterpret_cast<const void*>(inside)).find(" hg "), std::string::npos);
  EXPECT_TRUE(std::all_of(zeroed.begin(), zeroed.end(), [](const CVector3<float>& v) {
    return v.x == 0 && v.y == 0 && v.z == 0;
  }));
  CBuffer<u32> unset;
  ASSERT_EQ(unset.CreateUnset(kCount), kOk);
  EXPECT_TRUE(OnHugePageBoundary(unset.GetData()));
  EXPECT_NE(MappingFlags(unset.GetData()).find(" hg "), std::string::npos);
  CBuffer<u32> copy(unset);
  EXPECT_TRUE(OnHugePageBoundary(copy.GetData()));
#endif
}

}  // namespace
}  // namespace KT
