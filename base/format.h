// A small printf-style formatter over texts and integers.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ravlo {

// One formatting argument: a text or a signed integer.
struct FormatArg {
  FormatArg(std::string_view s) : text(s) {}
  FormatArg(const std::string& s) : text(s) {}
  FormatArg(const char* s) : text(s) {}
  template <std::integral I>
  FormatArg(I n) : isInt(true), number(static_cast<std::int64_t>(n)) {}

  std::string_view text;
  bool isInt = false;
  std::int64_t number = 0;
};

// Formats FMT with ARGS. Supported: %s and %v (a text, or a number in
// decimal), %d (a number), %q (a text in double quotes with backslash
// escapes; a number is taken as a character, in single quotes), a width ("%3d", "%-5s", "%03d" with
// zeros) or "*" taking the width from the next argument, counted in characters; "%%" writes one
// percent sign.
std::string formatv(std::string_view fmt, const std::vector<FormatArg>& args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  return formatv(fmt, {FormatArg(args)...});
}

// TEXT in double quotes with backslash escapes for quotes, backslashes,
// control characters and invalid UTF-8 bytes.
std::string quote(std::string_view text);

// The character C in single quotes, escaped like quote().
std::string quoteChar(char32_t c);

// N bytes for people: "512 B" below 1024, else one decimal place and the
// largest unit of 1024 that keeps the number at least 1: "1.5 KB",
// "12.0 MB", "2.0 GB", up to "PB".
std::string humanBytes(double n);

}  // namespace ravlo
