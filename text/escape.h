// Text from outside the program made safe to write on a terminal: nothing in
// it can end a line, move the cursor, set a title or reorder what follows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravlo::text {

// TEXT with every character that could drive a terminal written as a
// visible escape, and everything else unchanged:
//   - TAB, LF and CR as "\t", "\n" and "\r";
//   - the other C0 controls and DEL as "\x" and two lowercase hex digits
//     ("\x1b", "\x7f");
//   - the C1 controls U+0080..U+009F and the bidirectional controls
//     U+202A..U+202E and U+2066..U+2069 as "\u" and four lowercase hex
//     digits ("\u0085", "\u202e");
//   - each byte that starts no valid UTF-8 sequence as "\x" and its two hex
//     digits ("\xff"), so that a stray 0x9B cannot act as a control either.
// A backslash stays as it is (paths on Windows are full of them), so the
// result holds no control byte and escaping it again changes nothing.
std::string escapeText(std::string_view text);

// escapeText, except that complete SGR sequences (ESC "[", digits and
// semicolons, "m") and complete OSC 8 hyperlink sequences (ESC "]8;", the
// parameters, ";", the address in printable ASCII without a backslash, then
// BEL or ESC "\") are kept as they are: colours and links in a table cell,
// which take no cells there. Any other ESC is escaped.
std::string escapeCell(std::string_view text);

// The escaped form of TEXT (escapeCell's when KEEP_STYLE, else escapeText's)
// cut to at most MAX_BYTES without splitting a character, an escape or a kept
// sequence. CUT tells whether anything was left out.
struct Clipped {
  std::string text;
  bool cut = false;
};
Clipped clipEscaped(std::string_view text, size_t maxBytes, bool keepStyle);

// A reply body shown on one line: escaped, cut to 512 bytes and then
// followed by "… (N bytes)" with the body's whole length.
inline constexpr size_t kExcerptBytes = 512;
std::string bodyExcerpt(std::string_view body);

}  // namespace ravlo::text
