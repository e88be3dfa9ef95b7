#include "text/escape.h"

#include <gtest/gtest.h>

#include "text/width.h"

namespace ravlo::text {
namespace {

TEST(Escape, ControlsBecomeVisible) {
  struct Case {
    std::string in, text, cell;
  } cases[] = {
      // Ordinary text, backslashes and non-ASCII included, stays as it is.
      {"photos\\a b.png 报告…", "photos\\a b.png 报告…", "photos\\a b.png 报告…"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd", "a\\tb\\nc\\rd"},
      {std::string("\0\a\b\x1f\x7f", 5), "\\x00\\x07\\x08\\x1f\\x7f", "\\x00\\x07\\x08\\x1f\\x7f"},
      {"\u0085\u009b2J", "\\u0085\\u009b2J", "\\u0085\\u009b2J"},
      {"rlo\u202etxt.exe \u202a\u2066\u2069", "rlo\\u202etxt.exe \\u202a\\u2066\\u2069",
       "rlo\\u202etxt.exe \\u202a\\u2066\\u2069"},
      // Invalid UTF-8 byte by byte, so a lone 0x9B cannot act as CSI.
      {"\xff\x9b\xe4\xb8", "\\xff\\x9b\\xe4\\xb8", "\\xff\\x9b\\xe4\\xb8"},
      // Colours and links: kept in a cell only when complete.
      {"\x1b[1;31mred\x1b[0m", "\\x1b[1;31mred\\x1b[0m", "\x1b[1;31mred\x1b[0m"},
      {"\x1b[m", "\\x1b[m", "\x1b[m"},
      {"\x1b]8;;http://x/\ax\x1b]8;;\a", "\\x1b]8;;http://x/\\x07x\\x1b]8;;\\x07",
       "\x1b]8;;http://x/\ax\x1b]8;;\a"},
      {"\x1b]8;id=1;http://x/\x1b\\x", "\\x1b]8;id=1;http://x/\\x1b\\x",
       "\x1b]8;id=1;http://x/\x1b\\x"},
      // Anything else that starts with ESC is escaped, also in a cell.
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H"},
      {"\x1b[31", "\\x1b[31", "\\x1b[31"},
      {"\x1b]0;PWNED\x1b\\", "\\x1b]0;PWNED\\x1b\\", "\\x1b]0;PWNED\\x1b\\"},
      {"\x1b]8;http://x/\a", "\\x1b]8;http://x/\\x07", "\\x1b]8;http://x/\\x07"},  // no ";"
      {"\x1b]8;;http://x\\y\a", "\\x1b]8;;http://x\\y\\x07", "\\x1b]8;;http://x\\y\\x07"},
      {"\x1b]8;;a\nb\a", "\\x1b]8;;a\\nb\\x07", "\\x1b]8;;a\\nb\\x07"},
      {"\x1b[1;31m\x1b[2J", "\\x1b[1;31m\\x1b[2J", "\x1b[1;31m\\x1b[2J"},
      {"\x1b", "\\x1b", "\\x1b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeText(c.in), c.text) << c.in;
    EXPECT_EQ(escapeCell(c.in), c.cell) << c.in;
    // Escaping is idempotent.
    EXPECT_EQ(escapeText(c.text), c.text);
    EXPECT_EQ(escapeCell(c.cell), c.cell);
  }
}

TEST(Escape, CellWidthCountsTheTextAsWritten) {
  // The kept colour takes no cells; the escaped clear-screen takes seven.
  EXPECT_EQ(displayWidth(escapeCell("\x1b[31mred\x1b[0m\x1b[2J"), false), 3u + 7u);
  EXPECT_EQ(displayWidth(escapeCell("a\u202eb\tc"), false), 11u);
}

TEST(Escape, ClipNeverSplitsAPiece) {
  // 6 + 4 + 4 bytes: a cut inside an escape drops it whole.
  EXPECT_EQ(clipEscaped("\u202e\x1b\xff", 9, false).text, "\\u202e");
  EXPECT_EQ(clipEscaped("\u202e\x1b\xff", 10, false).text, "\\u202e\\x1b");
  EXPECT_TRUE(clipEscaped("\u202e\x1b\xff", 10, false).cut);
  EXPECT_FALSE(clipEscaped("\u202e\x1b\xff", 14, false).cut);
  EXPECT_EQ(clipEscaped("ab报告", 4, false).text, "ab");  // whole characters only
  EXPECT_EQ(clipEscaped("\x1b[31mab", 6, true).text, "\x1b[31ma");
  EXPECT_EQ(clipEscaped("\x1b[31mab", 4, true).text, "");
}

TEST(Escape, BodyExcerptIsOneShortLine) {
  EXPECT_EQ(bodyExcerpt(""), "");
  EXPECT_EQ(bodyExcerpt("<html>\r\n</html>"), "<html>\\r\\n</html>");
  const std::string page = "<h1>502</h1>\n" + std::string(100000, 'x');
  const std::string excerpt = bodyExcerpt(page);
  EXPECT_EQ(excerpt, "<h1>502</h1>\\n" + std::string(512 - 14, 'x') + "… (100013 bytes)");
  // Exactly 512 bytes are not cut; a character is never split.
  EXPECT_EQ(bodyExcerpt(std::string(512, 'a')), std::string(512, 'a'));
  const std::string chinese(std::string(511, 'a') + "报");
  EXPECT_EQ(bodyExcerpt(chinese), std::string(511, 'a') + "… (514 bytes)");
}

}  // namespace
}  // namespace ravlo::text
