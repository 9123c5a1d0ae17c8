#include "platform/file_digest.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace KT::Platform {

namespace {

struct Key {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

Key FromBytes(const std::uint8_t* bytes) { return Key{Load64(bytes), Load64(bytes + 8)}; }

Key g_key;
std::once_flag g_keyDrawn;

// The process's key: drawn from the system's random source the first time
// a digest begins. Where the source fails (it does not on a working
// system), the key is taken from the clock and addresses of this process:
// weaker, but still not one another process can read.
const Key& ProcessKey() {
  std::call_once(g_keyDrawn, [] {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
      const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) {
      timespec now {};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const std::uint64_t mix[2] = {static_cast<std::uint64_t>(now.tv_nsec) ^ reinterpret_cast<std::uintptr_t>(&now),
                                    static_cast<std::uint64_t>(now.tv_sec) ^ reinterpret_cast<std::uintptr_t>(&g_key)};
      std::memcpy(bytes, mix, sizeof bytes);
    }
    g_key = FromBytes(bytes);
  });
  return g_key;
}

inline std::uint64_t Rotate(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void Round(std::uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = Rotate(v[1], 13);
  v[1] ^= v[0];
  v[0] = Rotate(v[0], 32);
  v[2] += v[3];
  v[3] = Rotate(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = Rotate(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = Rotate(v[1], 17);
  v[1] ^= v[2];
  v[2] = Rotate(v[2], 32);
}

}  // namespace

FileDigest::FileDigest() {
  const Key& key = ProcessKey();
  v_[0] = key.k0 ^ 0x736f6d6570736575ull;
  v_[1] = key.k1 ^ 0x646f72616e646f6dull;
  v_[2] = key.k0 ^ 0x6c7967656e657261ull;
  v_[3] = key.k1 ^ 0x7465646279746573ull;
}

void FileDigest::SetKeyForTest(const std::uint8_t (&key)[16]) {
  ProcessKey();  // drawn first, so that a later first use does not replace it
  g_key = FromBytes(key);
}

void FileDigest::Compress(std::uint64_t word) {
  v_[3] ^= word;
  Round(v_);
  Round(v_);
  v_[0] ^= word;
}

void FileDigest::Add(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  unsigned filled = static_cast<unsigned>(length_ & 7);
  length_ += size;
  // The unfinished word first, then whole words, then the rest.
  while (filled != 0 && size > 0) {
    tail_ |= static_cast<std::uint64_t>(*bytes++) << (8 * filled);
    --size;
    if (++filled == 8) {
      Compress(tail_);
      tail_ = 0;
      filled = 0;
    }
  }
  for (; size >= 8; size -= 8, bytes += 8) Compress(Load64(bytes));
  for (unsigned i = 0; i < size; ++i) tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
}

std::uint64_t FileDigest::Value() const {
  FileDigest end = *this;
  end.Compress(end.tail_ | (length_ << 56));
  end.v_[2] ^= 0xff;
  for (int i = 0; i < 4; ++i) Round(end.v_);
  return end.v_[0] ^ end.v_[1] ^ end.v_[2] ^ end.v_[3];
}

}  // namespace KT::Platform
