// The escaping of text from outside: escaped text holds no control byte,
// no C1 or bidirectional control and no invalid UTF-8, except inside the
// complete colour (SGR) and hyperlink (OSC 8) sequences a table cell keeps;
// the display width skips exactly those sequences; escaping twice changes
// nothing; a clipped text is a prefix of the whole within its limit. The
// first byte picks the clip limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "text/escape.h"
#include "text/width.h"

using namespace ravlo;

namespace {

// The length of the kept sequence at TEXT[I] (an ESC); 0 when there is none.
std::size_t keptLength(std::string_view text, std::size_t i) {
  std::string_view rest = text.substr(i);
  std::size_t k = 2;
  if (rest.starts_with("\x1b[")) {
    while (k < rest.size() && (rest[k] == ';' || (rest[k] >= '0' && rest[k] <= '9'))) k++;
    return k < rest.size() && rest[k] == 'm' ? k + 1 : 0;
  }
  if (!rest.starts_with("\x1b]8;")) return 0;
  for (k = 4; k < rest.size() && rest[k] >= 0x20 && rest[k] <= 0x7E && rest[k] != '\\'; k++) {
  }
  if (rest.substr(4, k - 4).find(';') == std::string_view::npos) return 0;
  if (rest.substr(k).starts_with("\a")) return k + 1;
  return rest.substr(k).starts_with("\x1b\\") ? k + 2 : 0;
}

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Checks OUT outside its kept sequences (none unless KEEP_STYLE) and returns
// the display width of what lies outside them.
std::size_t checkInert(std::string_view out, bool keepStyle, bool eastAsian) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < out.size();) {
    if (keepStyle && out[i] == '\x1b') {
      const std::size_t n = keptLength(out, i);
      FUZZ_CHECK(n > 0);
      i += n;
      continue;
    }
    const Decoded d = decodeAt(out, i);
    FUZZ_CHECK(d.valid);
    FUZZ_CHECK(!isControl(d.ch));
    width += static_cast<std::size_t>(text::charWidth(d.ch, eastAsian));
    i += d.len;
  }
  return width;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = data[0];
  const bool eastAsian = data[0] & 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string line = text::escapeText(input);
  checkInert(line, false, eastAsian);
  FUZZ_CHECK(text::escapeText(line) == line);

  const std::string cell = text::escapeCell(input);
  FUZZ_CHECK(checkInert(cell, true, eastAsian) == text::displayWidth(cell, eastAsian));
  FUZZ_CHECK(text::escapeCell(cell) == cell);

  for (bool keepStyle : {false, true}) {
    const std::string& whole = keepStyle ? cell : line;
    const text::Clipped clipped = text::clipEscaped(input, limit, keepStyle);
    FUZZ_CHECK(clipped.text.size() <= limit);
    FUZZ_CHECK(whole.starts_with(clipped.text));
    FUZZ_CHECK(clipped.cut == (clipped.text.size() < whole.size()));
    checkInert(clipped.text, keepStyle, eastAsian);
  }

  const std::string excerpt = text::bodyExcerpt(input);
  FUZZ_CHECK(excerpt.size() <= text::kExcerptBytes + 32);
  checkInert(excerpt, false, eastAsian);
  return 0;
}
