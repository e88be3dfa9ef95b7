/*
 * Compresses texts with zlib itself and checks that Gunzip restores them however the input is
 * split, and that damaged or cut bodies give an error. The helpers drive the decoder in the order
 * it needs: write() for each piece, then finish() once.
 */
#include "net/gunzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace ravlo::net {
namespace {

// DATA compressed; WINDOW_BITS 31 gives gzip, 15 the zlib form.
std::string compressed(const std::string& data, int windowBits = 31) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // The bound plus some room lets a single deflate() call with Z_FINISH write everything;
  // total_out then gives the real length.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// ENCODED decoded in pieces of PIECE bytes; the error text of write or
// finish, if any, in ERROR.
std::string decoded(const std::string& encoded, std::size_t piece, std::string& error) {
  Gunzip gunzip;
  std::string out;
  const DataSink sink = [&](std::string_view chunk) -> Status {
    out += chunk;
    return Ok{};
  };
  // An empty ENCODED skips the loop, so only finish() judges it.
  for (std::size_t at = 0; at < encoded.size(); at += piece) {
    if (auto ok = gunzip.write(std::string_view(encoded).substr(at, piece), sink); !ok) {
      error = ok.error();
      return out;
    }
  }
  if (auto ok = gunzip.finish(); !ok) error = ok.error();
  return out;
}

TEST(Gunzip, DecodesWhateverThePieces) {
  std::string text;
  // Gives well over 64 KiB of text, so a large piece needs several passes through the decoder's
  // output buffer.
  for (int i = 0; i < 40000; ++i) text += std::to_string(i * 7919 % 100003) + ",";
  const struct {
    std::string name, encoded, want;
  } cases[] = {
      {"gzip", compressed(text), text},
      {"zlib form", compressed(text, 15), text},
      {"two members", compressed("first ") + compressed("second"), "first second"},
      {"empty body", "", ""},
  };
  for (const auto& c : cases) {
    // One byte splits headers and trailers too; 1 MiB takes each body in a single write.
    for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
      std::string error;
      // Comparing inside EXPECT_TRUE keeps a failure from printing the whole text.
      EXPECT_TRUE(decoded(c.encoded, piece, error) == c.want) << c.name << " by " << piece;
      EXPECT_EQ(error, "") << c.name << " by " << piece;
    }
  }
}

TEST(Gunzip, BrokenBodiesFail) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 100003) + ",";
  const std::string good = compressed(text);
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  // Cutting 10 bytes removes the 8-byte gzip trailer and the end of the data. What remains is
  // valid so far, so finish() has to report it.
  const struct {
    std::string name, encoded;
  } cases[] = {
      {"not compressed", "plain text, not gzip"},
      {"corrupt", corrupt},
      {"cut short", good.substr(0, good.size() - 10)},
  };
  for (const auto& c : cases) {
    std::string error;
    decoded(c.encoded, 4096, error);
    EXPECT_NE(error, "") << c.name;
  }

  // The sink's own error must come back with its text unchanged.
  Gunzip gunzip;
  const Status refused =
      gunzip.write(good, [](std::string_view) -> Status { return Error{"disk full"}; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "disk full");
}

}  // namespace
}  // namespace ravlo::net
