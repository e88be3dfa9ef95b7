/*
 * Walks text once and cuts it into pieces, each a plain character, an escape or a kept style
 * sequence. forEachPiece does the walking and hands the pieces to a callback that appends them:
 * escapeAll takes them all, while clipEscaped stops at the first that does not fit.
 */
#include "text/escape.h"

#include "base/format.h"
#include "base/utf8.h"

namespace ravlo::text {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kHex[] = "0123456789abcdef";

bool isBidiControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the SGR or OSC 8 sequence at TEXT[POS] (an ESC), or 0 when
// none is complete there.
size_t styleSequenceLength(std::string_view text, size_t pos) {
  std::string_view rest = text.substr(pos);
  if (rest.starts_with("\x1b[")) {
    for (size_t i = 2; i < rest.size(); i++) {
      if (rest[i] == 'm') return i + 1;
      if (rest[i] != ';' && (rest[i] < '0' || rest[i] > '9')) return 0;
    }
    return 0;
  }
  if (rest.starts_with("\x1b]8;")) {
    bool separated = false;  // the ";" between parameters and address
    for (size_t i = 4; i < rest.size(); i++) {
      const char c = rest[i];
      if (c == '\a') return separated ? i + 1 : 0;
      if (c == kEsc) return separated && rest.substr(i, 2) == "\x1b\\" ? i + 2 : 0;
      // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
      // unsigned, they fail the second.
      if (c < 0x20 || c > 0x7E || c == '\\') return 0;
      separated = separated || c == ';';
    }
  }
  return 0;
}

// Hands each piece of the escaped TEXT to EMIT, in order: one character as
// it is or as its escape, one invalid byte's escape, or one kept sequence.
// Stops early when EMIT returns false.
template <class Emit>
void forEachPiece(std::string_view text, bool keepStyle, Emit emit) {
  // Holds the longest escape, six bytes; the next escape overwrites it, so EMIT must copy what it
  // keeps.
  char buf[8];
  for (size_t i = 0; i < text.size();) {
    if (keepStyle && text[i] == kEsc) {
      if (size_t n = styleSequenceLength(text, i)) {
        if (!emit(text.substr(i, n))) return;
        i += n;
        continue;
      }
    }
    const Decoded d = decodeAt(text, i);
    std::string_view piece = text.substr(i, d.len);
    // An invalid byte is escaped alone, so decodeAt must report length 1 for it, or the step at
    // the end would pass over bytes unseen.
    if (!d.valid || d.ch < 0x20 || d.ch == 0x7F) {
      const auto b = static_cast<unsigned char>(text[i]);
      const char named = b == '\t' ? 't' : b == '\n' ? 'n' : b == '\r' ? 'r' : 0;
      if (d.valid && named != 0) {
        buf[0] = '\\', buf[1] = named;
        piece = std::string_view(buf, 2);
      } else {
        buf[0] = '\\', buf[1] = 'x', buf[2] = kHex[b >> 4], buf[3] = kHex[b & 0xF];
        piece = std::string_view(buf, 4);
      }
    } else if ((d.ch >= 0x80 && d.ch <= 0x9F) || isBidiControl(d.ch)) {
      buf[0] = '\\', buf[1] = 'u';
      // Highest digit first: 0x202E is shifted by 12, 8, 4 and 0 to give 2, 0, 2 and e.
      for (int k = 0; k < 4; k++) buf[2 + k] = kHex[(d.ch >> (12 - 4 * k)) & 0xF];
      piece = std::string_view(buf, 6);
    }
    if (!emit(piece)) return;
    i += d.len;
  }
}

std::string escapeAll(std::string_view text, bool keepStyle) {
  std::string out;
  out.reserve(text.size());
  forEachPiece(text, keepStyle, [&](std::string_view piece) {
    out += piece;
    return true;
  });
  return out;
}

}  // namespace

std::string escapeText(std::string_view text) {
  return escapeAll(text, false);
}

std::string escapeCell(std::string_view text) {
  return escapeAll(text, true);
}

Clipped clipEscaped(std::string_view text, size_t maxBytes, bool keepStyle) {
  Clipped out;
  forEachPiece(text, keepStyle, [&](std::string_view piece) {
    if (out.text.size() + piece.size() > maxBytes) {
      out.cut = true;
      return false;
    }
    out.text += piece;
    return true;
  });
  return out;
}

std::string bodyExcerpt(std::string_view body) {
  Clipped clipped = clipEscaped(body, kExcerptBytes, false);
  if (clipped.cut) clipped.text += format("… (%d bytes)", body.size());
  // A member of a local is not moved implicitly on return, so without std::move the string would
  // be copied.
  return std::move(clipped.text);
}

}  // namespace ravlo::text
