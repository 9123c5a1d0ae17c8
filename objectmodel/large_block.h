// Storage for large arrays of plain elements, backed by huge pages where
// the system grants them: KT::AllocateBlock, KT::AllocateZeroedBlock and
// the scratch arrays KT::LargeBlock.
//
// The first write to a fresh page of memory costs a page fault, and on a
// virtual machine one fault per 4 KB page can cost more than the data
// written into it. Large blocks (the bulk data of a large mesh, the scratch
// tables of its builders, an array read straight from a file) are
// therefore placed on huge-page boundaries and their whole huge pages
// advised for transparent huge pages before they are first written: one
// fault then covers 2 MB. A block from 1.6 MB on is rounded up to whole huge
// pages, so that its last part is on a huge page too instead of costing a
// fault per 4 KB (the rounding reserves less than one huge page more;
// untouched pages of it cost nothing). A large zeroed block is such a block
// whose pages are handed back to the system before use, so that it costs no
// page until it is written and reads as zero; smaller zeroed blocks come
// from calloc. Smaller blocks are plain allocations.
//
// Every block, large or small, is released with std::free. Blocks do not
// come through operator new, so they are counted here, per thread, for
// measurements that count allocations (the benchmarks add the count to
// what operator new counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace KT {

inline thread_local unsigned long long tBlockAllocations = 0;
// The blocks the calling thread has allocated so far.
inline unsigned long long ThreadBlockAllocationCount() noexcept { return tBlockAllocations; }

namespace large_block_detail {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// The huge-page size of the x86-64 and 64-bit ARM kernels with 4 KB pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Blocks from this size go on huge pages.
constexpr std::size_t kLargeBlock = kHugePage / 5 * 4;

// A block on a huge-page boundary, its size rounded up to whole huge pages,
// all of them advised before it is written.
inline void* AllocateHugeBlock(std::size_t bytes) noexcept {
  if (bytes > std::numeric_limits<std::size_t>::max() - kHugePage) return nullptr;
  const std::size_t size = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* data = nullptr;
  if (posix_memalign(&data, kHugePage, size) != 0) return nullptr;
  // Refused advice (a kernel without huge pages) leaves ordinary pages.
  (void)madvise(data, size, MADV_HUGEPAGE);
  return data;
}
#endif

}  // namespace large_block_detail

// `bytes` bytes left unset; null when memory runs out.
inline void* AllocateBlock(std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  void* data = bytes >= large_block_detail::kLargeBlock ? large_block_detail::AllocateHugeBlock(bytes)
                                                        : std::malloc(bytes);
#else
  void* data = std::malloc(bytes);
#endif
  if (data != nullptr) ++tBlockAllocations;
  return data;
}

// `count` elements of `size` bytes, all zero; null when memory runs out or
// the byte size overflows.
inline void* AllocateZeroedBlock(std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::size_t bytes = count * size;
  if (bytes >= large_block_detail::kLargeBlock) {
    // A large block is placed as an unset one, then its pages are given back
    // to the system: the next touch of each gets a fresh page, zero already.
    // So a zeroed array that is never used (the world arrays of a mesh that
    // is only read and saved again) costs no page at all, also where the C
    // library hands over memory an earlier array wrote, and the first use
    // of one costs a fault per huge page instead of a pass of clearing.
    void* data = large_block_detail::AllocateHugeBlock(bytes);
    if (data == nullptr) return nullptr;
    const std::size_t rounded = (bytes + large_block_detail::kHugePage - 1) & ~(large_block_detail::kHugePage - 1);
    // The block is private anonymous memory of its own whole pages, which
    // read as zero after MADV_DONTNEED; should the advice be refused, it is
    // cleared by hand.
    if (madvise(data, rounded, MADV_DONTNEED) != 0) std::memset(data, 0, bytes);
    ++tBlockAllocations;
    return data;
  }
#endif
  // calloc hands fresh pages from the system over without writing them and
  // clears only memory it reuses.
  void* data = std::calloc(count, size);
  if (data != nullptr) ++tBlockAllocations;
  return data;
}

struct FreeBlock {
  void operator()(void* data) const noexcept { std::free(data); }
};

// A scratch array of plain elements.
template <typename T>
using LargeBlock = std::unique_ptr<T[], FreeBlock>;

// `count` elements left unset, for a caller that writes each before reading
// it; null only when memory runs out or the byte size overflows (a block of
// no elements is not null).
template <typename T>
LargeBlock<T> NewUnsetBlock(std::size_t count) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
  // Raw storage implicitly holds the plain elements it is used as.
  return LargeBlock<T>(static_cast<T*>(AllocateBlock((count == 0 ? 1 : count) * sizeof(T))));
}

// `count` elements of all-zero bytes; null as above.
template <typename T>
LargeBlock<T> NewZeroedBlock(std::size_t count) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  return LargeBlock<T>(static_cast<T*>(AllocateZeroedBlock(count == 0 ? 1 : count, sizeof(T))));
}

}  // namespace KT
