// A streaming reader of multipart/form-data bodies (RFC 7578): the body is fed
// in pieces of any size, split anywhere, and each part's head and content are
// passed on as they arrive, content in pieces of at least 128 KiB or up to
// its delimiter.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ravlo::server {

// The head of one part, from its Content-Disposition field.
struct PartHead {
  std::string name;      // the form field's name
  std::string filename;  // the file name, backslash escapes undone
  bool hasFilename = false;
};

struct MultipartReader {
  // Called for each part: when its head is read, for each piece of its
  // content, and when it ended at a delimiter. A part whose end never came
  // gets no onEnd.
  std::function<void(const PartHead&)> onPart;
  std::function<void(std::string_view)> onData;
  std::function<void()> onEnd;

  // Internal state.
  enum class State { kPreamble, kDelimiter, kHead, kContent, kDone, kFailed };
  State state = State::kPreamble;
  std::string delimiter;  // CR LF "--" boundary
  std::string held;       // bytes not yet passed on
  size_t searched = 0;    // content at the start of held known to hold no delimiter
  std::string error;      // why the body was refused
};

// The boundary parameter of a multipart/form-data Content-Type value; empty
// when the type is another or the parameter is missing or invalid.
std::string multipartBoundary(std::string_view contentType);

// Makes READER ready for a body with BOUNDARY (not empty).
void startMultipart(MultipartReader& reader, std::string_view boundary);

// Reads the next piece of the body. Returns false once the body is known to
// be malformed (reader.error says why); later pieces are then ignored.
bool feedMultipart(MultipartReader& reader, std::string_view data);

// Ends the body. Returns false when it ended before its final delimiter, or
// was malformed.
bool finishMultipart(MultipartReader& reader);

}  // namespace ravlo::server
