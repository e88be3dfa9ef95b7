// The text table and display width: every line of a drawn table has the same
// display width, and so does every line of a file table, fixed or fitted.
// The first byte picks the table, the width mode and the fitted width; in
// the rest \x1e ends a row (a file) and \x1f a cell (a field).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "client/table.h"
#include "fuzz/check.h"
#include "text/table.h"
#include "text/width.h"

using namespace ravlo;

namespace {

void checkLines(const std::string& table, bool eastAsian) {
  if (table.empty()) return;
  FUZZ_CHECK(table.back() == '\n');
  std::size_t width = 0;
  for (std::size_t start = 0, nl; (nl = table.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    const auto line = std::string_view(table).substr(start, nl - start);
    const std::size_t w = text::displayWidth(line, eastAsian);
    if (start == 0) width = w;
    FUZZ_CHECK(w == width);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool eastAsian = data[0] & 1;
  const bool fileTable = data[0] & 2;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  if (!fileTable) {
    std::vector<std::vector<std::string>> rows;
    for (std::string_view row : splitOn(input, '\x1e')) {
      auto& cells = rows.emplace_back();
      for (std::string_view cell : splitOn(row, '\x1f')) cells.emplace_back(cell);
    }
    checkLines(text::renderTable(rows, eastAsian), eastAsian);
    return 0;
  }

  std::vector<fileItem> files;
  for (std::string_view row : splitOn(input, '\x1e')) {
    auto fields = splitOn(row, '\x1f');
    fields.resize(3);
    files.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2])});
  }
  const FileNameSet selected = {files.front().Name};
  const std::int64_t startIdx = static_cast<std::int8_t>(data[0]) * 1000003LL;
  checkLines(fileTableText(files, startIdx, &selected, eastAsian), eastAsian);
  // Fitted to a terminal of 20 to 209 cells.
  const std::size_t width = 20 + (data[0] >> 2) * 3u;
  checkLines(fittedFileTableText(files, startIdx, &selected, eastAsian, width), eastAsian);
  return 0;
}
