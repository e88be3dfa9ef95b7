#include "client/table.h"

#include <algorithm>
#include <string_view>

#include "base/format.h"
#include "client/pages.h"
#include "os/console.h"
#include "text/escape.h"
#include "text/table.h"
#include "text/width.h"

namespace ravlo {
namespace {

// Names, and sizes (which a service never makes that long), are cut to this
// many bytes of the text as written (in the fitted table, display cells), so
// that one absurd cell cannot widen the whole table.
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

namespace {

// Escaped text of a fitted cell past this many bytes is cut whatever its
// width, so that one absurd name costs no more than a page of normal ones.
constexpr size_t kFitBytes = 1024;

// TEXT escaped as a cell writes it, cut to at most CELLS display cells with
// "…" at its end when it is wider.
std::string fittedText(std::string_view text, size_t cells, bool eastAsian) {
  text::Clipped shown = text::clipEscaped(text, kFitBytes, /*keepStyle=*/true);
  if (!shown.cut && text::displayWidth(shown.text, eastAsian) <= cells) return shown.text;
  const size_t ellipsis = text::displayWidth("…", eastAsian);
  const size_t room = cells > ellipsis ? cells - ellipsis : 0;
  return std::string(text::cutToWidth(shown.text, room, eastAsian)) + "…";
}

// TEXT followed (LEFT) or preceded by spaces up to CELLS display cells.
std::string padCells(std::string text, size_t cells, bool left, bool eastAsian) {
  const size_t width = text::displayWidth(text, eastAsian);
  const std::string fill(cells > width ? cells - width : 0, ' ');
  return left ? text + fill : fill + text;
}

// The display width of the first line of TABLE.
size_t firstLineWidth(const std::string& table, bool eastAsian) {
  return text::displayWidth(std::string_view(table).substr(0, table.find('\n')), eastAsian);
}

}  // namespace

std::string fittedFileTableText(const std::vector<fileItem>& files, std::int64_t startIdx,
                                const FileNameSet* selected, bool eastAsian, std::size_t width) {
  const size_t n = files.size();
  if (n == 0) return "";
  std::vector<std::string> names, sizes, times;
  size_t nameCells = 4;
  size_t sizeCells = 4;
  for (const auto& f : files) {
    names.push_back(fittedText(f.Name, kCellCap, eastAsian));
    sizes.push_back(fittedText(f.Size, kCellCap, eastAsian));
    times.push_back(shownTime(f.ModTime));
    nameCells = std::max(nameCells, text::displayWidth(names.back(), eastAsian));
    sizeCells = std::max(sizeCells, text::displayWidth(sizes.back(), eastAsian));
  }

  // The table in COLUMNS columns with name fields of NAME_FIELD cells.
  auto layout = [&](size_t columns, size_t nameField) {
    const size_t colSize = (n + columns - 1) / columns;
    std::vector<std::vector<std::string>> rows(colSize, std::vector<std::string>(columns));
    for (size_t i = 0; i < n; i++) {
      const char* mark = selected && selected->contains(files[i].Name) ? "*" : " ";
      std::string name =
          nameField < nameCells ? fittedText(files[i].Name, nameField, eastAsian) : names[i];
      rows[i % colSize][i / colSize] =
          format("%s %3d  ", mark, addClamped(startIdx, static_cast<std::int64_t>(i) + 1)) +
          padCells(std::move(name), nameField, true, eastAsian) + " " +
          padCells(sizes[i], sizeCells, false, eastAsian) + "  " + times[i];
    }
    return text::renderTable(rows, eastAsian);
  };

  std::string table;
  for (size_t columns : {3, 2, 1}) {
    table = layout(columns, nameCells);
    if (firstLineWidth(table, eastAsian) <= width) return table;
  }
  const size_t over = firstLineWidth(table, eastAsian) - width;
  return layout(1, nameCells > over ? nameCells - over : 0);
}

void renderFileTable(const std::vector<fileItem>& files, std::int64_t startIdx,
                     const FileNameSet* selected, bool eastAsian, TableLayout layout) {
  const size_t width = layout == TableLayout::kFit ? os::outTerminalColumns() : 0;
  std::string table = width > 0 ? fittedFileTableText(files, startIdx, selected, eastAsian, width)
                                : fileTableText(files, startIdx, selected, eastAsian);
  if (!table.empty()) os::writeOut(table);
}

}  // namespace ravlo
