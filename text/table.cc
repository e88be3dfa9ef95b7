#include "text/table.h"

#include <algorithm>
#include <string_view>

#include "base/utf8.h"
#include "text/width.h"

namespace ravlo::text {
namespace {

using Lines = std::vector<std::string>;

// Applies the carriage returns of one line: each one moves back to the start
// and the code points after it overwrite those before.
std::string overwriteReturns(std::string_view line) {
  if (line.find('\r') == std::string_view::npos) return std::string(line);
  std::vector<std::string_view> chars;
  size_t column = 0;
  for (size_t i = 0; i < line.size();) {
    size_t len = decodeAt(line, i).len;
    std::string_view ch = line.substr(i, len);
    i += len;
    if (ch == "\r") {
      column = 0;
    } else if (column < chars.size()) {
      chars[column++] = ch;
    } else {
      chars.push_back(ch);
      column++;
    }
  }
  std::string out;
  for (std::string_view ch : chars) out += ch;
  return out;
}

// The text lines of one cell after tabs, CR LF and lone CRs are resolved,
// without an escape sequence left open to run on into the border and the
// cells after it.
Lines cellLines(std::string_view cell) {
  std::string text;
  for (size_t i = 0; i < cell.size(); i++) {
    if (cell[i] == '\t') {
      text += "    ";
    } else if (cell[i] != '\r' || i + 1 == cell.size() || cell[i + 1] != '\n') {
      text += cell[i];
    }
  }
  Lines lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(
        dropOpenEscapes(overwriteReturns(std::string_view(text).substr(start, nl - start))));
  }
  lines.push_back(dropOpenEscapes(overwriteReturns(std::string_view(text).substr(start))));
  return lines;
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; i++) out += piece;
  return out;
}

// LEFT, the runs of horizontal line joined by MIDDLE, then RIGHT.
std::string border(const Lines& runs, std::string_view left, std::string_view middle,
                   std::string_view right) {
  std::string out(left);
  for (size_t k = 0; k < runs.size(); k++) {
    if (k > 0) out += middle;
    out += runs[k];
  }
  out += right;
  return out;
}

}  // namespace

std::string renderTable(const std::vector<std::vector<std::string>>& rows, bool eastAsian) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (columns == 0) return "";

  std::vector<std::vector<Lines>> cells(rows.size(), std::vector<Lines>(columns, Lines{""}));
  std::vector<size_t> widths(columns, 0);
  for (size_t r = 0; r < rows.size(); r++) {
    for (size_t k = 0; k < rows[r].size(); k++) {
      cells[r][k] = cellLines(rows[r][k]);
      for (const auto& line : cells[r][k]) {
        widths[k] = std::max(widths[k], displayWidth(line, eastAsian));
      }
    }
  }

  Lines runs;
  for (size_t w : widths) runs.push_back(repeat("─", w + 2));
  std::string out = border(runs, "┌", "┬", "┐") + "\n";
  const std::string separator = border(runs, "├", "┼", "┤") + "\n";
  for (size_t r = 0; r < cells.size(); r++) {
    if (r > 0) out += separator;
    size_t height = 0;
    for (const auto& cell : cells[r]) height = std::max(height, cell.size());
    for (size_t h = 0; h < height; h++) {
      out += "│";
      for (size_t k = 0; k < columns; k++) {
        const Lines& cell = cells[r][k];
        std::string_view line = h < cell.size() ? std::string_view(cell[h]) : std::string_view();
        out += ' ';
        out += line;
        out.append(widths[k] - displayWidth(line, eastAsian) + 1, ' ');
        out += "│";
      }
      out += '\n';
    }
  }
  out += border(runs, "└", "┴", "┘") + "\n";
  return out;
}

}  // namespace ravlo::text
