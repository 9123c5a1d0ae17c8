// KT::Platform::FileDigest: a digest of a file's bytes that another user
// cannot match by choosing other bytes.
//
// The writer keeps the digest of the bytes it wrote, and a later check
// compares it with the bytes the file holds (file_system.h,
// DepartureFromWritten). A checksum such as a CRC can be matched at will:
// another process that rewrites a file in place can fix four bytes so
// that the sum stays. This digest is SipHash-2-4 under a key drawn once
// per process from the system's random source; without the key (held in
// this process's memory alone) no one can choose bytes that give a
// digest, nor tell which bytes would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KT::Platform {

class FileDigest {
 public:
  // A digest of no bytes yet, under the process's key.
  FileDigest();

  // Takes `size` more bytes at `data`.
  void Add(const void* data, std::size_t size);
  // The digest of every byte taken so far (more may be taken after).
  std::uint64_t Value() const;

  // For tests: the key of the digests begun after it (the 16 bytes of a
  // published test vector, say). Not for use by the program.
  static void SetKeyForTest(const std::uint8_t (&key)[16]);

 private:
  void Compress(std::uint64_t word);

  std::uint64_t v_[4];
  std::uint64_t tail_ = 0;  // the bytes of an unfinished word, first byte lowest
  std::uint64_t length_ = 0;
};

}  // namespace KT::Platform
