// The service reads upload forms itself rather than through the HTTP
// library's post processor, which would not do here: it hands names on as
// NUL-terminated strings, so a file name holding a NUL would arrive cut short
// and be stored under another name instead of refused; it does not say
// whether a part ended at its delimiter, so the last part of a cut body
// could be kept as if whole; a malformed body just stops it, where the
// service answers 400 and keeps the parts that arrived whole; and it passes
// content on in pieces of its small buffer, where files are written in
// pieces of at least 128 KiB.
#include "server/multipart.h"

#include <string.h>

#include "base/ascii.h"

namespace ravlo::server {
namespace {

// Longest part head accepted, in bytes.
constexpr size_t kMaxHeadBytes = 16 * 1024;

// Longest boundary allowed by RFC 2046.
constexpr size_t kMaxBoundary = 70;

// Reads one parameter value at the start of S (a token, or a quoted string
// whose escapes \" and \\ are undone; a backslash before anything else is
// kept, so a name with a raw backslash is never changed) and removes it from
// S. Returns false for an unterminated quoted string.
bool takeValue(std::string_view& s, std::string& value) {
  value.clear();
  if (s.empty() || s.front() != '"') {
    size_t end = s.find(';');
    if (end == std::string_view::npos) end = s.size();
    value = trimBlanks(s.substr(0, end));
    s.remove_prefix(end);
    return true;
  }
  for (size_t i = 1; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
      value += s[++i];
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    } else {
      value += s[i];
    }
  }
  return false;
}

// Calls EACH(name, value) for the parameters of a header value after its
// first ';', in any order. Returns false when they are malformed.
template <class F>
bool forEachParameter(std::string_view params, F each) {
  std::string value;
  for (;;) {
    params = trimBlanks(params);
    if (params.empty()) return true;
    if (params.front() != ';') return false;
    params = trimBlanks(params.substr(1));
    if (params.empty()) return true;
    size_t eq = params.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view name = trimBlanks(params.substr(0, eq));
    params = trimBlanks(params.substr(eq + 1));
    if (!takeValue(params, value)) return false;
    each(name, value);
  }
}

// Fills HEAD from the header lines TEXT of one part. A part needs a
// Content-Disposition of type form-data.
bool parseHead(std::string_view text, PartHead& head) {
  bool disposition = false;
  while (!text.empty()) {
    size_t end = text.find("\r\n");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!equalFoldASCII(trimBlanks(line.substr(0, colon)), "content-disposition")) continue;
    std::string_view value = trimBlanks(line.substr(colon + 1));
    size_t semi = value.find(';');
    if (disposition || !equalFoldASCII(trimBlanks(value.substr(0, semi)), "form-data"))
      return false;
    disposition = true;
    if (semi == std::string_view::npos) continue;
    bool ok = forEachParameter(value.substr(semi), [&](std::string_view name, std::string& v) {
      if (equalFoldASCII(name, "name")) {
        head.name = v;
      } else if (equalFoldASCII(name, "filename")) {
        head.filename = v;
        head.hasFilename = true;
      }
    });
    if (!ok) return false;
  }
  return disposition;
}

// Content is passed on in pieces of at least this size (or up to a
// delimiter), however small the pieces it arrives in: one write to storage
// for many TLS records.
constexpr size_t kPassOnBytes = 128 * 1024;

// Where DELIMITER starts in TEXT at or after FROM, or npos. File content is
// the bulk of an upload; memmem skips over it by pairs of bytes, where a
// plain find stops at every CR byte.
size_t findDelimiter(std::string_view text, size_t from, const std::string& delimiter) {
  if (from >= text.size()) return std::string_view::npos;
  const void* at =
      memmem(text.data() + from, text.size() - from, delimiter.data(), delimiter.size());
  return at == nullptr ? std::string_view::npos
                       : static_cast<size_t>(static_cast<const char*>(at) - text.data());
}

bool refuse(MultipartReader& r, std::string why) {
  r.state = MultipartReader::State::kFailed;
  r.error = std::move(why);
  r.held.clear();
  return false;
}

}  // namespace

std::string multipartBoundary(std::string_view contentType) {
  size_t semi = contentType.find(';');
  if (!equalFoldASCII(trimBlanks(contentType.substr(0, semi)), "multipart/form-data") ||
      semi == std::string_view::npos) {
    return "";
  }
  std::string boundary;
  bool ok = forEachParameter(contentType.substr(semi), [&](std::string_view name, std::string& v) {
    if (equalFoldASCII(name, "boundary")) boundary = v;
  });
  if (!ok || boundary.size() > kMaxBoundary) return "";
  return boundary;
}

void startMultipart(MultipartReader& reader, std::string_view boundary) {
  reader.state = MultipartReader::State::kPreamble;
  reader.delimiter = "\r\n--";
  reader.delimiter += boundary;
  // The first delimiter may open the body, without the line break before it.
  reader.held = "\r\n";
  reader.error.clear();
}

bool feedMultipart(MultipartReader& r, std::string_view data) {
  using State = MultipartReader::State;
  if (r.state == State::kFailed) return false;
  if (r.state == State::kDone) return true;
  r.held.append(data);
  const size_t keep = r.delimiter.size() - 1;
  for (;;) {
    switch (r.state) {
      case State::kPreamble: {
        size_t at = r.held.find(r.delimiter);
        if (at == std::string::npos) {
          if (r.held.size() > keep) r.held.erase(0, r.held.size() - keep);
          return true;
        }
        r.held.erase(0, at + r.delimiter.size());
        r.state = State::kDelimiter;
        break;
      }
      case State::kDelimiter: {
        // Transport padding may follow a delimiter before its line break.
        size_t pad = r.held.find_first_not_of(" \t");
        r.held.erase(0, pad == std::string::npos ? r.held.size() : pad);
        if (r.held.size() < 2) return true;
        if (r.held.starts_with("--")) {
          r.held.clear();
          r.state = State::kDone;
          return true;
        }
        if (!r.held.starts_with("\r\n")) return refuse(r, "no line break after a delimiter");
        r.held.erase(0, 2);
        r.state = State::kHead;
        break;
      }
      case State::kHead: {
        PartHead head;
        if (r.held.starts_with("\r\n")) {
          r.held.erase(0, 2);
        } else {
          size_t end = r.held.find("\r\n\r\n");
          if (end == std::string::npos) {
            if (r.held.size() > kMaxHeadBytes) return refuse(r, "part head too long");
            return true;
          }
          if (end > kMaxHeadBytes) return refuse(r, "part head too long");
          if (!parseHead(std::string_view(r.held).substr(0, end), head)) {
            return refuse(r, "malformed part head");
          }
          r.held.erase(0, end + 4);
        }
        r.onPart(head);
        r.state = State::kContent;
        r.searched = 0;
        break;
      }
      case State::kContent: {
        size_t at = findDelimiter(r.held, r.searched, r.delimiter);
        if (at == std::string::npos) {
          r.searched = r.held.size() > keep ? r.held.size() - keep : 0;
          if (r.searched >= kPassOnBytes) {
            r.onData(std::string_view(r.held).substr(0, r.searched));
            r.held.erase(0, r.searched);
            r.searched = 0;
          }
          return true;
        }
        if (at > 0) r.onData(std::string_view(r.held).substr(0, at));
        r.onEnd();
        r.held.erase(0, at + r.delimiter.size());
        r.state = State::kDelimiter;
        break;
      }
      case State::kDone:
      case State::kFailed:
        return r.state == State::kDone;
    }
  }
}

bool finishMultipart(MultipartReader& r) {
  using State = MultipartReader::State;
  switch (r.state) {
    case State::kDone:
      return true;
    case State::kFailed:
      return false;
    case State::kPreamble:
      return refuse(r, "no delimiter");
    default:
      return refuse(r, "body ends before its final delimiter");
  }
}

}  // namespace ravlo::server
