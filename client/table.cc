#include "client/table.h"

#include <algorithm>
#include <string_view>

#include "base/format.h"
#include "client/pages.h"
#include "os/console.h"
#include "text/escape.h"
#include "text/table.h"

namespace ravlo {
namespace {

// Names, and sizes (which a service never makes that long), are cut to this
// many bytes of the text as written, so that one absurd cell cannot widen
// the whole table.
constexpr size_t kCellCap = 30;

// A name or size as the cell writes it: its control characters escaped
// (colours and links kept), then cut to 29 bytes followed by "…" when it is
// longer than 30, never inside a character or an escape.
std::string shownText(std::string_view text) {
  text::Clipped whole = text::clipEscaped(text, kCellCap, /*keepStyle=*/true);
  if (!whole.cut) return std::move(whole.text);
  return text::clipEscaped(text, kCellCap - 1, /*keepStyle=*/true).text + "…";
}

// The length of TEXT as the cell writes it, before any cut, capped at 30:
// what sizes the column.
size_t shownLength(std::string_view text) {
  text::Clipped whole = text::clipEscaped(text, kCellCap, /*keepStyle=*/true);
  return whole.cut ? kCellCap : whole.text.size();
}

// Month-day and hour:minute from a "YYYY-MM-DD hh:mm:ss" time, escaped; a
// shorter text shows what it has of the two.
std::string shownTime(std::string_view modTime) {
  auto window = [&](size_t at) {
    return at < modTime.size() ? modTime.substr(at, 5) : std::string_view();
  };
  std::string out(window(5));
  if (std::string_view time = window(11); !time.empty()) {
    out += ' ';
    out += time;
  }
  return text::escapeCell(out);
}

}  // namespace

std::string fileTableText(const std::vector<fileItem>& files, std::int64_t startIdx,
                          const FileNameSet* selected, bool eastAsian) {
  size_t maxName = 4;
  size_t maxSize = 4;
  for (const auto& f : files) {
    maxName = std::max(maxName, shownLength(f.Name));
    maxSize = std::max(maxSize, shownLength(f.Size));
  }

  const size_t n = files.size();
  const size_t colSize = (n + 2) / 3;
  std::vector<std::vector<std::string>> rows(colSize, std::vector<std::string>(3));
  for (size_t i = 0; i < n; i++) {
    const fileItem& f = files[i];
    const char* mark = selected && selected->contains(f.Name) ? "*" : " ";
    rows[i % colSize][i / colSize] =
        format("%s %3d  %-*s %*s  %s", mark, addClamped(startIdx, static_cast<std::int64_t>(i) + 1),
               maxName, shownText(f.Name), maxSize, shownText(f.Size), shownTime(f.ModTime));
  }
  return text::renderTable(rows, eastAsian);
}

void renderFileTable(const std::vector<fileItem>& files, std::int64_t startIdx,
                     const FileNameSet* selected, bool eastAsian) {
  std::string table = fileTableText(files, startIdx, selected, eastAsian);
  if (!table.empty()) os::writeOut(table);
}

}  // namespace ravlo
