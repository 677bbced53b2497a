/*
 * Compares the one-shot functions and the incremental hasher with known SHA-256 digests. The
 * hasher tests feed a message in pieces and expect the digest of the whole.
 */
#include "tq/base/sha256.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tq::base {
namespace {

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, MatchesTheStandardVectors) {
  EXPECT_EQ(sha256_hex(""), kEmpty);
  EXPECT_EQ(sha256_hex("abc"), kAbc);
  const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
  EXPECT_EQ(sha256_hex(abc), kAbc);
  // The raw digest keeps the byte order of the hex text: kAbc starts with ba and ends with ad.
  auto digest = sha256("abc");
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[31], 0xAD);
}

TEST(Sha256Hasher, HashesABodyGivenInPieces) {
  Sha256Hasher hasher;
  hasher.update("a");
  hasher.update("");
  hasher.update(std::vector<std::uint8_t>{'b', 'c'});
  EXPECT_EQ(hasher.finish_hex(), kAbc);
  EXPECT_EQ(hasher.finish_hex(), kEmpty);  // finish starts over

  const std::string thousand(1000, 'a');
  // 1000 updates of 1000 bytes hash a message of one million 'a'.
  for (int i = 0; i < 1000; ++i) hasher.update(thousand);
  EXPECT_EQ(hasher.finish_hex(),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Hasher, KeepsItsStateWhenMoved) {
  Sha256Hasher first;
  first.update("ab");
  Sha256Hasher second(std::move(first));
  second.update("c");
  // "ab" went in before the move and "c" after it, so a match proves the partial state moved
  // along.
  EXPECT_EQ(second.finish(), sha256("abc"));
}

}  // namespace
}  // namespace tq::base
