/*
 * Checks the parsing of ranges, targets and dates and the decisions on conditional requests,
 * mostly with tables whose rows go through one call each. The last two tests share the time
 * 784111777: it is what the date strings parse to and also when the sample file was modified, so
 * its date header matches the file exactly. The table loops print the row's input on failure, as
 * the line number alone would not tell the rows apart.
 */
#include "server/request.h"

#include <gtest/gtest.h>

namespace ravlo::server {
namespace {

TEST(RequestTest, ByteRanges) {
  using R = ByteRange;
  // Rows of a kind other than kPart hold zeros just to fill the fields. The number in the next to
  // last row is 2^64, one too large for 64 bits, and must not wrap to 0.
  struct Case {
    const char* header;
    std::uint64_t size;
    R::Kind kind;
    std::uint64_t first, length;
  } cases[] = {
      {"", 100, R::kWhole, 0, 0},
      {"bytes=10-19", 100, R::kPart, 10, 10},
      {"bytes=0-0", 100, R::kPart, 0, 1},
      {"bytes=90-", 100, R::kPart, 90, 10},
      {"bytes=90-500", 100, R::kPart, 90, 10},
      {"bytes=99-99", 100, R::kPart, 99, 1},
      {"bytes=-5", 100, R::kPart, 95, 5},
      {"bytes=-500", 100, R::kPart, 0, 100},
      {"bytes=100-", 100, R::kUnsatisfiable, 0, 0},
      {"bytes=200-300", 100, R::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, R::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, R::kUnsatisfiable, 0, 0},
      {"bytes=-1", 0, R::kUnsatisfiable, 0, 0},
      // Malformed or multiple ranges: the whole file.
      {"bytes=19-10", 100, R::kWhole, 0, 0},
      {"bytes=0-1,5-6", 100, R::kWhole, 0, 0},
      {"bytes=a-b", 100, R::kWhole, 0, 0},
      {"bytes=-", 100, R::kWhole, 0, 0},
      {"bytes=+1-2", 100, R::kWhole, 0, 0},
      {"bytes=18446744073709551616-", 100, R::kWhole, 0, 0},
      {"items=1-2", 100, R::kWhole, 0, 0},
  };
  for (const auto& c : cases) {
    R r = byteRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == R::kPart) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.length, c.length) << c.header;
    }
  }
}

TEST(RequestTest, PathAndQuery) {
  // The length 14 is given because the literal holds a NUL, at which a plain string would end.
  EXPECT_EQ(targetPath("/files/a%20b%2Fc%00d?x=1"), std::string("/files/a b/c\0d", 14));
  // Neither "%+x" nor the cut-off "%2" has two hexadecimal digits, and a "+" in a path is no
  // space.
  EXPECT_EQ(targetPath("/files/100%+x%2"), "/files/100%+x%2");
  // The key page comes twice to show that the first wins, and %26 shows that decoding comes after
  // splitting.
  const char* target = "/file-server?page=2&filename=a+b%2Bc%26.txt&empty=&bare&page=9";
  EXPECT_EQ(queryValue(target, "filename"), "a b+c&.txt");
  EXPECT_EQ(queryValue(target, "page"), "2");
  EXPECT_EQ(queryValue(target, "empty"), "");
  EXPECT_EQ(queryValue(target, "bare"), "");
  EXPECT_EQ(queryValue(target, "missing"), std::nullopt);
  EXPECT_EQ(queryValue("/file-server", "page"), std::nullopt);
  EXPECT_EQ(queryValue("/?filename=a%00b", "filename"), std::string("a\0b", 3));
}

TEST(RequestTest, HttpDatesInEveryForm) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", " Sun, 06 Nov 1994 08:49:37 GMT "}) {
    EXPECT_EQ(parseHttpDate(text), 784111777) << text;
  }
  // In turn: no date at all (twice), no GMT, no time of day, and text after the end.
  for (const char* text : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 GMT",
                           "Sun, 06 Nov 1994 08:49:37 GMT trailing"}) {
    EXPECT_EQ(parseHttpDate(text), std::nullopt) << text;
  }
}

TEST(RequestTest, ConditionalRequests) {
  // The 500 nanoseconds go into the tag but not into Validators::modified, so the date comparisons
  // below see whole seconds.
  const std::timespec modified{784111777, 500};
  Validators file = fileValidators(42, 100, modified);
  EXPECT_EQ(file.etag.front(), '"');
  EXPECT_EQ(file.etag.back(), '"');
  // Each of identity, size and time changes the tag, and so does the
  // sub-second part of the time.
  for (Validators other :
       {fileValidators(43, 100, modified), fileValidators(42, 101, modified),
        fileValidators(42, 100, {784111778, 500}), fileValidators(42, 100, {784111777, 501})}) {
    EXPECT_NE(other.etag, file.etag);
  }
  const std::string tag = file.etag, weak = "W/" + tag, other = R"("other")";
  // The matching tag comes second, after a blank, so the search has to pass the first entry and
  // trim.
  const std::string list = R"("x", )" + tag;
  const char* date = "Sun, 06 Nov 1994 08:49:37 GMT";
  const char* earlier = "Sun, 06 Nov 1994 08:49:36 GMT";
  using V = std::optional<std::string_view>;
  // In the last row the date alone would mean a changed file, yet the matching tag decides.
  struct Case {
    V ifNoneMatch, ifModifiedSince;
    bool notModified;
  } cases[] = {
      {{}, {}, false},           {tag, {}, true},      {weak, {}, true}, {list, {}, true},
      {"*", {}, true},           {other, {}, false},   {{}, date, true}, {{}, earlier, false},
      {{}, "not a date", false}, {other, date, false},  // If-None-Match wins
      {tag, earlier, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notModified({c.ifNoneMatch, c.ifModifiedSince, {}}, file), c.notModified)
        << c.ifNoneMatch.value_or("-") << " / " << c.ifModifiedSince.value_or("-");
  }
  // Late enough for modified < now to hold, so the rows using it depend on the If-Range value
  // alone.
  const std::time_t later = modified.tv_sec + 5;
  struct RangeCase {
    V ifRange;
    std::time_t now;
    bool applies;
  } rangeCases[] = {
      {{}, later, true},
      {tag, later, true},
      {weak, later, false},
      {other, later, false},
      {date, later, true},
      {earlier, later, false},
      {date, modified.tv_sec, false},  // the same second may still change
      {"garbage", later, false},
  };
  for (const auto& c : rangeCases) {
    EXPECT_EQ(rangeApplies({{}, {}, c.ifRange}, file, c.now), c.applies)
        << c.ifRange.value_or("-") << " at " << c.now;
  }
}

}  // namespace
}  // namespace ravlo::server
