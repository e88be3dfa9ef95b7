/*
 * Expands printf-like formats from typed arguments, and quotes text so that control characters and
 * broken UTF-8 become visible. formatv reads a directive's flags, width and verb, turns the
 * argument into text, through quote or quoteChar for %q, and lets pad align it. Arguments are used
 * strictly from left to right. humanBytes picks a unit first and then prints the scaled number.
 */
#include "base/format.h"

#include <cstdio>
#include <iterator>

#include "base/ascii.h"
#include "base/utf8.h"

namespace ravlo {
namespace {

void appendEscaped(std::string& out, char32_t c, char quoteMark) {
  char buf[16];
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\\':
      out += "\\\\";
      return;
  }
  // Only the mark in use is escaped, so an apostrophe stays plain inside double quotes.
  if (c == static_cast<char32_t>(quoteMark)) {
    out += '\\';
    out += quoteMark;
  } else if (c < 0x20 || c == 0x7F) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
    out += buf;
  } else if ((c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
             (c >= 0x2028 && c <= 0x202E) || c == 0xFEFF) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    out += buf;
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    appendUtf8(out, c);
  }
}

// WIDTH counts code points, not bytes, and longer text is never cut. LEFT overrides ZEROS. For
// "-7" at width 3 with zeros, FILL is 1 and the sign goes out first, giving "-07".
void pad(std::string& out, std::string_view text, long width, bool left, bool zeros) {
  size_t chars = charCount(text);
  size_t fill = width > 0 && static_cast<size_t>(width) > chars ? width - chars : 0;
  if (zeros && !left) {
    // Zeros go after the sign.
    if (!text.empty() && text[0] == '-') out += '-', text.remove_prefix(1);
    out.append(fill, '0');
  } else if (!left) {
    out.append(fill, ' ');
  }
  out += text;
  if (left) out.append(fill, ' ');
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    Decoded d = decodeAt(text, i);
    if (!d.valid) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      // Only one byte is skipped, so a valid sequence right after a bad byte is still decoded.
      i++;
      continue;
    }
    appendEscaped(out, d.ch, '"');
    i += d.len;
  }
  out += '"';
  return out;
}

std::string quoteChar(char32_t c) {
  std::string out = "'";
  appendEscaped(out, c, '\'');
  out += '\'';
  return out;
}

std::string formatv(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  // Gives nullptr once the arguments run out. A "*" width takes its argument before the verb does,
  // so the width must come first in ARGS.
  auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
  for (size_t i = 0; i < fmt.size(); i++) {
    // A "%" that ends FMT has no verb and is written as it stands.
    if (fmt[i] != '%' || i + 1 == fmt.size()) {
      out += fmt[i];
      continue;
    }
    i++;
    if (fmt[i] == '%') {
      out += '%';
      continue;
    }
    bool left = false, zeros = false;
    for (; i < fmt.size() && (fmt[i] == '-' || fmt[i] == '0'); i++)
      (fmt[i] == '-' ? left : zeros) = true;
    long width = 0;
    if (i < fmt.size() && fmt[i] == '*') {
      const FormatArg* w = take();
      width = w && w->isInt ? static_cast<long>(w->number) : 0;
      // A negative width from an argument means left alignment, as in printf.
      if (width < 0) left = true, width = -width;
      i++;
    } else {
      while (i < fmt.size() && isDigitASCII(fmt[i])) width = width * 10 + (fmt[i++] - '0');
    }
    // A directive that ends before its verb writes nothing: "ab%5" gives "ab".
    if (i == fmt.size()) break;
    char verb = fmt[i];
    const FormatArg* a = take();
    std::string text;
    if (!a) {
      text = std::string("%!") + verb + "(MISSING)";
    } else if (a->isInt && verb == 'q') {
      // A number under %q is a character; one that is none shows as U+FFFD.
      const std::int64_t n = a->number;
      const bool valid = n >= 0 && n <= 0x10FFFF && !(n >= 0xD800 && n <= 0xDFFF);
      text = quoteChar(valid ? static_cast<char32_t>(n) : kReplacementChar);
    } else if (a->isInt) {
      text = std::to_string(a->number);
    } else {
      text = verb == 'q' ? quote(a->text) : std::string(a->text);
    }
    // Zeros are for numbers only; a text under "%05s" is filled with spaces.
    pad(out, text, width, left, zeros && a && a->isInt);
  }
  return out;
}

std::string humanBytes(double n) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  if (n < 1024) return format("%d B", static_cast<std::uint64_t>(n));
  std::size_t unit = 0;
  // The second condition stops at the last unit, so larger numbers just grow there: 2048 PB stays
  // "2048.0 PB".
  while (n >= 1024 && unit + 1 < std::size(kUnits)) {
    n /= 1024;
    unit++;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", n, kUnits[unit]);
  return buf;
}

}  // namespace ravlo
