#include "platform/file_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace KT::Platform {
namespace {

// The published SipHash-2-4 test vectors: key 00 01 ... 0f, the message
// the first N bytes of 00 01 02 ...; and a 1,000-byte message (byte i is
// 7i mod 256) worked out with a separate implementation. Each message is
// also taken in pieces cut at every place a word can be cut, which must
// not change the digest.
TEST(FileDigest, GivesThePublishedDigestsHoweverTheBytesArePassed) {
  const std::uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  FileDigest::SetKeyForTest(key);
  struct Row {
    std::size_t length;
    bool sevens;
    std::uint64_t digest;
  };
  const Row rows[] = {
      {0, false, 0x726FDB47DD0E0E31u},  {1, false, 0x74F839C593DC67FDu},  {7, false, 0xAB0200F58B01D137u},
      {8, false, 0x93F5F5799A932462u},  {15, false, 0xA129CA6149BE45E5u}, {63, false, 0x958A324CEB064572u},
      {1000, true, 0x025BFEAFA357E2D4u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    std::vector<std::uint8_t> bytes(row.length);
    for (std::size_t i = 0; i < row.length; ++i) bytes[i] = static_cast<std::uint8_t>(row.sevens ? i * 7 : i);
    FileDigest whole;
    whole.Add(bytes.data(), bytes.size());
    EXPECT_EQ(whole.Value(), row.digest);
    for (std::size_t cut = 0; cut <= std::min<std::size_t>(row.length, 17); ++cut) {
      FileDigest pieces;
      pieces.Add(bytes.data(), cut);
      EXPECT_EQ(pieces.Value() == row.digest, cut == row.length) << "after " << cut;
      for (std::size_t at = cut; at < row.length; ++at) pieces.Add(&bytes[at], 1);
      EXPECT_EQ(pieces.Value(), row.digest) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace KT::Platform
