#include "client/listing.h"

#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "client/pages.h"
#include "client/service.h"
#include "client/table.h"
#include "log/log.h"
#include "os/console.h"

namespace ravlo {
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

std::optional<std::string> readLineOrEnd() {
  std::string line;
  bool took = false;
  while (true) {
    if (input.pos == input.len) {
      if (input.ended) break;
      input.len = os::readIn(input.data, sizeof input.data);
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

std::string readLine() {
  return readLineOrEnd().value_or("");
}

void listHandle() {
  for (std::int64_t page = 1;; page++) {
    auto list = fetchFileList(page, kPageSize);
    if (!list) {
      log::Println(list.error());
      return;
    }
    std::int64_t totalPages = pageCount(list->Total, list->PageSize);
    os::writeOut(format("共 %d 个文件，第 %d/%d 页:\n", list->Total, page, totalPages));
    renderFileTable(list->Files, pageStart(page, list->PageSize), nullptr);
    if (page >= totalPages) return;
    os::writeOut("\n输入 n 下一页, q 退出: ");
    if (lowerASCII(readLine()) != "n") return;
  }
}

}  // namespace ravlo
