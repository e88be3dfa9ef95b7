/*
 * Checks the hash class against known digests, then the conversions between digests and text.
 * hashOf feeds a string in pieces of a chosen size, so the same digest must come out however the
 * data is cut. The digest of abc links the hex and base64 checks.
 */
#include "os/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlo::os {
namespace {

std::string hashOf(std::string_view data, std::size_t piece) {
  Sha256 h;
  // PIECE must not be zero, or the loop would not advance. The last piece is cut to what is left.
  for (std::size_t i = 0; i < data.size(); i += piece) {
    h.update(data.data() + i, std::min(piece, data.size() - i));
  }
  return digestHex(h.finish());
}

TEST(Sha256, KnownDigestsInAnyPieces) {
  EXPECT_EQ(hashOf("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hashOf("abc", 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1000000, 'a');
  // 1 << 20 exceeds the million, so everything goes in one call. 4096 is a multiple of the 64-byte
  // block; 7 is not, so its pieces cross block borders, and the last one is a single byte.
  for (std::size_t piece : {1u << 20, 4096u, 7u}) {
    EXPECT_EQ(hashOf(million, piece),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
}

TEST(Sha256, FinishStartsAgain) {
  Sha256 h;
  h.update("xyz", 3);
  (void)h.finish();
  h.update("abc", 3);
  EXPECT_EQ(digestHex(h.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  h.update("xyz", 3);
  h.reset();
  EXPECT_EQ(digestHex(h.finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, HexAndReprDigest) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  auto parsed = parseDigestHex(abc);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(digestHex(*parsed), abc);
  EXPECT_TRUE(parseDigestHex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  EXPECT_FALSE(parseDigestHex(abc.substr(1)));
  // Still 64 characters, so the digit check and not the length check must refuse it.
  EXPECT_FALSE(parseDigestHex(abc.substr(1) + "g"));

  const std::string b64 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
  // In the row marked too short, 40 characters are left, which decode to 29 bytes instead of 32.
  // In the stray-bits row, B stands for 000001, and its last two bits belong to no byte, so they
  // should be zero.
  struct Case {
    std::string field;
    bool found;
  } cases[] = {
      {"sha-256=:" + b64 + ":", true},
      {"sha-512=:AAAA:, SHA-256=:" + b64 + ":", true},
      {" sha-256 = :" + b64 + ": ", true},
      {"sha-256=" + b64, false},                         // not a byte sequence
      {"sha-256=:" + b64.substr(4) + ":", false},        // too short
      {"sha-256=:" + b64.substr(0, 42) + "B=:", false},  // stray bits
      {"sha-512=:" + b64 + ":", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto d = reprDigestSha256(c.field);
    EXPECT_EQ(d.has_value(), c.found) << c.field;
    if (d && c.found) {
      EXPECT_EQ(digestHex(*d), abc);
    }
  }
}

}  // namespace
}  // namespace ravlo::os
