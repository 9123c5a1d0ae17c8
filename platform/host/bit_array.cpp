/*
 * Stores a BitArray's bits: arrays of up to 32 bits keep them in the one inline word, longer ones
 * in a vector of 32-bit words that SetSize allots, so SetSize must come first; Set and SetRun
 * write only within the size. GetWord and GetNthBitImpl bump a per-thread tally that ReadCounts
 * hands out.
 */
#include "platform/host/bit_array.h"

#include <algorithm>

void BitArray::SetSize(int bits) {
  size_ = bits < 0 ? 0 : bits;
  inline_ = 0;
  words_.clear();
  // Rounds up: 33 bits need (33 + 31) / 32 = 2 words.
  if (!IsInline()) words_.assign(static_cast<std::size_t>((size_ + 31) / 32), 0u);
}

void BitArray::Set(int i, bool value) {
  if (i < 0 || i >= size_) return;
  DWORD& word = IsInline() ? inline_ : words_[static_cast<std::size_t>(i / 32)];
  const DWORD mask = DWORD{1} << (i % 32);
  word = value ? (word | mask) : (word & ~mask);
}

void BitArray::SetRun(long long first, long long last) {
  first = std::max(first, 0LL);
  last = std::min(last, static_cast<long long>(size_) - 1);
  if (first > last) return;
  // The masks of the run's part in each word it touches: bits `lo` to `hi`
  // of the word, whole words in between.
  const auto mask = [](long long lo, long long hi) {
    // A hi of 31 is taken apart because shifting a 32-bit word by 32 is undefined.
    const DWORD upTo = hi == 31 ? ~DWORD{0} : (DWORD{1} << (hi + 1)) - 1;
    return upTo & ~((DWORD{1} << lo) - 1);
  };
  if (IsInline()) {
    // After the clamp an inline run lies within bits 0 to 31, so first and last serve directly as
    // bit positions.
    inline_ |= mask(first, last);
    return;
  }
  const auto firstWord = static_cast<std::size_t>(first / 32);
  const auto lastWord = static_cast<std::size_t>(last / 32);
  if (firstWord == lastWord) {
    words_[firstWord] |= mask(first % 32, last % 32);
    return;
  }
  words_[firstWord] |= mask(first % 32, 31);
  std::fill(words_.begin() + static_cast<std::ptrdiff_t>(firstWord) + 1,
            words_.begin() + static_cast<std::ptrdiff_t>(lastWord), ~DWORD{0});
  words_[lastWord] |= mask(0, last % 32);
}

int BitArray::operator[](int i) const {
  if (i < 0 || i >= size_) return 0;
  return IsInline() ? static_cast<int>((inline_ >> i) & 1u) : GetNthBitImpl(i);
}

bool BitArray::IsEmptyImpl() const {
  if (IsInline()) return inline_ == 0;
  for (const DWORD word : words_)
    if (word != 0) return false;
  return true;
}

namespace {

constinit thread_local BitArray::Reads reads;

}  // namespace

BitArray::Reads& BitArray::ReadCounts() { return reads; }

DWORD BitArray::GetWord(int w) const {
  ++reads.words;
  // The size_ == 0 test is needed because (0 - 1) / 32 truncates to 0, which would let word 0
  // through.
  if (w < 0 || w > (size_ - 1) / 32 || size_ == 0) return 0;
  return IsInline() ? inline_ : words_[static_cast<std::size_t>(w)];
}

int BitArray::GetNthBitImpl(int i) const {
  ++reads.bits;
  if (i < 0 || i >= size_) return 0;
  const DWORD word = IsInline() ? inline_ : words_[static_cast<std::size_t>(i / 32)];
  return static_cast<int>((word >> (i % 32)) & 1u);
}
