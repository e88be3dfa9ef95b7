/*
 * Exercises decoding and encoding at the limits of each sequence length, then the white-space
 * functions that rely on decoding. Malformed input appears throughout, because a bad byte must
 * count as one character, never as space, and never swallow what follows it.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace ravlo {
namespace {

TEST(Utf8, DecodeAtReplacesEachInvalidByte) {
  struct Case {
    std::string text;
    char32_t ch;
    size_t len;
  } cases[] = {
      {"a", 'a', 1},
      {"é", 0xE9, 2},
      {"中", 0x4E2D, 3},
      {"😀", 0x1F600, 4},
      {"\x80", kReplacementChar, 1},              // stray continuation byte
      {"\xC0\xAF", kReplacementChar, 1},          // overlong
      {"\xE4\xB8", kReplacementChar, 1},          // truncated at the end
      {"\xE4(", kReplacementChar, 1},             // continuation missing
      {"\xED\xA0\x80", kReplacementChar, 1},      // surrogate
      {"\xF4\x90\x80\x80", kReplacementChar, 1},  // above U+10FFFF
      {"\xFF", kReplacementChar, 1},
  };
  for (const auto& c : cases) {
    // Only the first step is checked. Length 1 for "\xE4(" means that the "(" is left for the next
    // call.
    Decoded d = decodeAt(c.text, 0);
    EXPECT_EQ(d.ch, c.ch) << c.text;
    EXPECT_EQ(d.len, c.len) << c.text;
  }
}

TEST(Utf8, AppendUtf8RoundTrips) {
  // The values sit at the edges of the encoded lengths: U+07FF is the last of two bytes, U+0800
  // the first of three, U+10000 the first of four and U+10FFFF the last code point.
  for (char32_t c : {U'\0', U'a', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string s;
    appendUtf8(s, c);
    Decoded d = decodeAt(s, 0);
    EXPECT_EQ(d.ch, c);
    EXPECT_EQ(d.len, s.size());
  }
}

TEST(Utf8, CharCountCountsCodePointsAndInvalidBytes) {
  EXPECT_EQ(charCount(""), 0u);
  EXPECT_EQ(charCount("abc"), 3u);
  EXPECT_EQ(charCount("中文.docx"), 7u);
  // The sequence is cut short, so its two bytes count separately: 1 + 2 = 3.
  EXPECT_EQ(charCount("a\xE4\xB8"), 3u);
}

TEST(Utf8, IsSpaceHoldsExactlyTheListedCharacters) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(isSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Near misses: U+200B comes right after the range ending at U+200A, and others, such as U+FEFF,
  // are invisible but not white space here.
  for (char32_t c : {U'a', U'\0', U'\x1c', U'\u200B', U'\u180E', U'\uFEFF', U'\u2060'}) {
    EXPECT_FALSE(isSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Utf8, TrimSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"n\r\n", "n"},
      {"\u3000 n \u00A0", "n"},
      {"  a b  ", "a b"},
      {"\u2003x\u2029", "x"},
      {"\xE4\xB8", "\xE4\xB8"},  // invalid bytes are not space
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(Utf8, SplitFieldsDropsEmptyWords) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(splitFields(""), V{});
  EXPECT_EQ(splitFields(" \t "), V{});
  EXPECT_EQ(splitFields("1 2"), (V{"1", "2"}));
  // U+3000 takes three bytes, so this fails if the text is split by bytes. Two in a row must not
  // yield an empty word.
  EXPECT_EQ(splitFields("  1\u3000\u3000 22\t3 \n"), (V{"1", "22", "3"}));
  EXPECT_EQ(splitFields("文件"), V{"文件"});
}

}  // namespace
}  // namespace ravlo
