#include "os/console.h"

#include <cstring>

#include "base/utf8.h"

namespace ravlo::os {
namespace {

// Standard input is read through one buffer for the whole run.
struct InputBuffer {
  char data[4096];
  std::size_t pos = 0;
  std::size_t len = 0;
  bool ended = false;
};

InputBuffer input;

}  // namespace

void writeOut(std::string_view text) {
  writeStream(OutStream::kOut, text);
}

void writeErr(std::string_view text) {
  writeStream(OutStream::kErr, text);
}

std::optional<std::string> readLineOrEnd() {
  std::string line;
  bool took = false;
  while (true) {
    if (input.pos == input.len) {
      if (input.ended) break;
      input.len = readIn(input.data, sizeof input.data);
      input.pos = 0;
      if (input.len == 0) {
        input.ended = true;  // a read error counts as the end of input
        break;
      }
    }
    took = true;
    const char* start = input.data + input.pos;
    const void* nl = std::memchr(start, '\n', input.len - input.pos);
    std::size_t n = nl ? static_cast<const char*>(nl) - start + 1 : input.len - input.pos;
    line.append(start, n);
    input.pos += n;
    if (nl) break;
  }
  if (!took) return std::nullopt;
  return std::string(trimSpace(line));
}

}  // namespace ravlo::os
