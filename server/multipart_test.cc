#include "server/multipart.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ravlo::server {
namespace {

// What a reader passed on, as text: "<name|filename>content" per part, with
// "!" after each part that ended at a delimiter.
struct Trace {
  std::string text;
  MultipartReader reader;

  explicit Trace(std::string_view boundary) {
    reader.onPart = [this](const PartHead& h) {
      text += "<" + h.name + "|" + (h.hasFilename ? h.filename : "-") + ">";
    };
    reader.onData = [this](std::string_view d) { text.append(d); };
    reader.onEnd = [this] { text += "!"; };
    startMultipart(reader, boundary);
  }
};

// Feeds BODY cut at the offsets CUTS; returns the trace and whether the body
// was accepted.
std::pair<std::string, bool> read(std::string_view body, const std::vector<size_t>& cuts = {}) {
  Trace t("b0undary");
  bool ok = true;
  size_t at = 0;
  for (size_t cut : cuts) {
    ok = feedMultipart(t.reader, body.substr(at, cut - at)) && ok;
    at = cut;
  }
  ok = feedMultipart(t.reader, body.substr(at)) && ok;
  ok = finishMultipart(t.reader) && ok;
  return {t.text, ok};
}

// A body with the forms a client may send: parameters in any order, an
// empty part, a part without a file, escapes, near misses of the delimiter
// and a final delimiter without a line break.
const std::string kBody =
    "preamble\r\n"
    "--b0undary\r\n"
    "Content-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "one\r\n--b0undar\r\n-\r\r\n-b0undary\n--b0undary\r\n"
    "--b0undary\r\n"
    "content-disposition: form-data; filename=\"e\\\"q\\\\.txt\"; name=files\r\n"
    "\r\n"
    "\r\n"
    "--b0undary  \r\n"
    "Content-Disposition: form-data; name=\"note\"\r\n"
    "\r\n"
    "text\r\n"
    "--b0undary\r\n"
    "Content-Disposition: form-data; name=\"files\"; filename=\"raw\\b.txt\"\r\n"
    "\r\n"
    "\r\n\r\n"
    "--b0undary--";

const std::string kTrace =
    "<files|a.txt>one\r\n--b0undar\r\n-\r\r\n-b0undary\n--b0undary!"
    "<files|e\"q\\.txt>!"
    "<note|->text!"
    "<files|raw\\b.txt>\r\n!";

TEST(MultipartTest, EverySplitGivesTheSameParts) {
  EXPECT_EQ(read(kBody), std::pair(kTrace, true));
  for (size_t cut = 1; cut < kBody.size(); cut++) {
    ASSERT_EQ(read(kBody, {cut}), std::pair(kTrace, true)) << "cut at " << cut;
  }
  std::mt19937 random(11);
  for (int round = 0; round < 2000; round++) {
    std::vector<size_t> cuts;
    for (size_t at = 0;;) {
      at += 1 + random() % (round % 2 ? 3 : 40);
      if (at >= kBody.size()) break;
      cuts.push_back(at);
    }
    ASSERT_EQ(read(kBody, cuts), std::pair(kTrace, true)) << "round " << round;
  }
}

// Large content fed in small pieces reaches storage in large ones: every
// piece but a part's last is at least 128 KiB, and delimiters and near
// misses are found wherever the small pieces cut them.
TEST(MultipartTest, SmallPiecesArePassedOnInLargeOnes) {
  std::string first(300 * 1024, 'a'), second(200 * 1024 + 5, 'b');
  for (size_t at : {size_t{16 * 1024 - 3}, size_t{128 * 1024 - 10}, size_t{256 * 1024}}) {
    first.replace(at, 12, "\r\n--b0undar\r\n");  // a near miss
  }
  const std::string body =
      "--b0undary\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a\"\r\n\r\n" +
      first +
      "\r\n--b0undary\r\nContent-Disposition: form-data; name=\"files\"; "
      "filename=\"b\"\r\n\r\n" +
      second + "\r\n--b0undary--\r\n";
  for (size_t piece : {size_t{1}, size_t{16 * 1024}, size_t{16 * 1024 + 7}, size_t{1 << 20}}) {
    MultipartReader reader;
    std::vector<std::string> parts;
    std::vector<size_t> sizes;
    bool tooSmall = false;
    reader.onPart = [&](const PartHead&) { parts.emplace_back(); };
    reader.onData = [&](std::string_view d) {
      parts.back().append(d);
      sizes.push_back(d.size());
    };
    reader.onEnd = [&] {
      for (size_t i = 0; i + 1 < sizes.size(); i++) tooSmall |= sizes[i] < 128 * 1024;
      sizes.clear();
    };
    startMultipart(reader, "b0undary");
    for (size_t at = 0; at < body.size(); at += piece) {
      ASSERT_TRUE(feedMultipart(reader, std::string_view(body).substr(at, piece)));
    }
    ASSERT_TRUE(finishMultipart(reader)) << piece;
    EXPECT_EQ(parts, (std::vector{first, second})) << piece;
    EXPECT_FALSE(tooSmall) << piece;
  }
}

TEST(MultipartTest, MalformedBodiesAreRefused) {
  const std::string part =
      "--b0undary\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a\"\r\n\r\nx";
  struct Case {
    std::string body;
    std::string trace;  // passed on before the fault showed
  } cases[] = {
      {"", ""},
      {"no delimiter at all", ""},
      {"--other\r\n\r\nx\r\n--other--\r\n", ""},
      {part, "<files|a>"},
      {part + "\r\n--b0undary", "<files|a>x!"},
      {part + "\r\n--b0undary\r\n", "<files|a>x!"},
      {part + "\r\n--b0undary-", "<files|a>x!"},
      {part + "\r\n--b0undaryzz\r\n", "<files|a>x!"},
      {"--b0undary\r\nContent-Disposition: form-data; name=\"files\"", ""},
      {"--b0undary\r\nContent-Type: text/plain\r\n\r\nx\r\n--b0undary--", ""},
      {"--b0undary\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n\r\n--b0undary--", ""},
      {"--b0undary\r\nContent-Disposition: form-data; filename=\"a\r\n\r\n\r\n--b0undary--", ""},
      {"--b0undary\r\nno colon\r\n\r\n\r\n--b0undary--", ""},
      {"--b0undary\r\nX: " + std::string(20000, 'x') + "\r\n\r\n\r\n--b0undary--", ""},
  };
  for (const auto& c : cases) {
    auto [trace, ok] = read(c.body);
    EXPECT_FALSE(ok) << testing::PrintToString(c.body);
    EXPECT_EQ(trace, c.trace) << testing::PrintToString(c.body);
  }
}

TEST(MultipartTest, BoundaryOfContentType) {
  const std::string longest(70, 'b');
  struct Case {
    std::string type;
    std::string boundary;
  } cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;boundary=\"a b:c\"", "a b:c"},
      {"multipart/form-data; charset=utf-8; boundary=x; other=y", "x"},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/mixed; boundary=abc", ""},
      {"text/plain; boundary=abc", ""},
      {"multipart/form-data; boundary=\"unterminated", ""},
      {"multipart/form-data; boundary=" + longest, longest},
      {"multipart/form-data; boundary=" + longest + "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(multipartBoundary(c.type), c.boundary) << c.type;
}

}  // namespace
}  // namespace ravlo::server
