/*
 * Checks the digests against known values, through separate pieces, a copied state and a file, and
 * then the text forms in both directions.
 */
#include "server/hashing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/temp_dir.h"

namespace ravlo::server {
namespace {

std::string digestHex(HashKind kind, std::string_view data) {
  Hasher h = newHasher(kind);
  hashData(h, data);
  return hexText(finishHash(h));
}

TEST(HashingTest, KnownDigestsInPiecesAndFromFiles) {
  EXPECT_EQ(digestHex(HashKind::kSha256, "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digestHex(HashKind::kSha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // A copy goes on from the state it was taken in.
  Hasher h = newHasher();
  hashData(h, "a");
  // The two hashers now diverge: one takes "x", the other "bc". The copy can reach the digest of
  // "abc" only if the state is not shared.
  Hasher back = copyHasher(h);
  hashData(h, "x");
  hashData(back, "bc");
  EXPECT_EQ(hexText(finishHash(back)), digestHex(HashKind::kSha256, "abc"));

  test::TempDir dir;
  // Larger than the 256 KiB read buffer, so hashing takes reads of 256, 256 and 88 KiB and the
  // offset has to advance properly.
  std::string big(600 * 1024, 'z');
  int fd = open(dir.write("f", big).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto hashed = hashFile(fd);
  close(fd);
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hexText(hashed.value()), digestHex(HashKind::kSha256, big));
}

TEST(HashingTest, TextForms) {
  using namespace std::literals;
  // Covers the empty string, a byte above 127 and an embedded zero, which the s suffix keeps in
  // the string.
  for (std::string bytes : {""s, "f"s, "fo"s, "foo"s, "\xff\x00\x10"s}) {
    EXPECT_EQ(hexBytes(hexText(bytes)), bytes);
  }
  EXPECT_EQ(hexBytes("0aFf"), std::string("\x0a\xff"));
  EXPECT_FALSE(hexBytes("abc"));
  EXPECT_FALSE(hexBytes("zz"));
  EXPECT_EQ(reprDigest(std::string(32, '\0')),
            "sha-256=:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=:");
  EXPECT_EQ(secureRandomBytes(16).size(), 16u);
  // Two equal draws of 16 random bytes are too unlikely to make this test flaky.
  EXPECT_NE(secureRandomBytes(16), secureRandomBytes(16));
}

}  // namespace
}  // namespace ravlo::server
