#include "client/table.h"

#include <gtest/gtest.h>

#include <string_view>

#include "text/width.h"

namespace ravlo {
namespace {

const std::vector<fileItem> kFourFiles = {
    {"a.txt", "12 B", "2024-05-06 12:34:56"},
    {"b.png", "1.2 MB", "2024-05-07 08:00:00"},
    {"report-2024.pdf", "300 KB", "2024-05-08 09:15:30"},
    {"readme.md", "5 KB", "2024-05-09 23:59:59"},
};

// The cells of every text line of a rendered table, each without its padding.
std::vector<std::vector<std::string>> cellsOf(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  const std::string_view bar = "│";
  size_t start = 0;
  for (size_t nl; (nl = table.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line = std::string_view(table).substr(start, nl - start);
    if (!line.starts_with(bar)) continue;
    std::vector<std::string> cells;
    for (size_t at = bar.size(), next; (next = line.find(bar, at)) != std::string_view::npos;
         at = next + bar.size()) {
      std::string_view cell = line.substr(at + 1, next - at - 1);
      cells.emplace_back(cell.substr(0, cell.find_last_not_of(' ') + 1));
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::vector<fileItem> numberedFiles(int n) {
  std::vector<fileItem> files;
  for (int i = 1; i <= n; i++) {
    std::string name = "f";
    name += std::to_string(i);
    files.push_back({name, "1 B", "2024-01-02 03:04:05"});
  }
  return files;
}

// The sequence number in each cell, 0 for an empty cell.
std::vector<std::vector<int>> numbersOf(const std::string& table) {
  std::vector<std::vector<int>> rows;
  for (const auto& cells : cellsOf(table)) {
    std::vector<int> row;
    for (const auto& cell : cells) row.push_back(cell.empty() ? 0 : std::stoi(cell.substr(2)));
    rows.push_back(row);
  }
  return rows;
}

// kFourFiles from the start, as printed.
constexpr std::string_view kFourFilesTable =
    "┌────────────────────────────────────────────┬──────────────────────────────────"
    "──────────┬──┐\n"
    "│     1  a.txt             12 B  05-06 12:34 │     3  report-2024.pdf 300 KB  "
    "05-08 09:15 │  │\n"
    "├────────────────────────────────────────────┼──────────────────────────────────"
    "──────────┼──┤\n"
    "│     2  b.png           1.2 MB  05-07 08:00 │     4  readme.md         5 KB  "
    "05-09 23:59 │  │\n"
    "└────────────────────────────────────────────┴──────────────────────────────────"
    "──────────┴──┘\n";

TEST(FileTable, FourFilesFromTheStart) {
  EXPECT_EQ(fileTableText(kFourFiles, 0, nullptr, false), kFourFilesTable);
}

TEST(FileTable, LaterPageWithSelection) {
  FileNameSet selected = {"b.png", "not-on-page"};
  std::string table = fileTableText(kFourFiles, 45, &selected, false);
  EXPECT_NE(table.find("\n│    46  a.txt             12 B  05-06 12:34 │    48  report-2024.pdf "
                       "300 KB  05-08 09:15 │  │\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("\n│ *  47  b.png           1.2 MB  05-07 08:00 │    49  readme.md       "
                       "  5 KB  05-09 23:59 │  │\n"),
            std::string::npos)
      << table;
}

TEST(FileTable, OneFile) {
  EXPECT_EQ(fileTableText({kFourFiles[0]}, 0, nullptr, false),
            "┌────────────────────────────────┬──┬──┐\n"
            "│     1  a.txt 12 B  05-06 12:34 │  │  │\n"
            "└────────────────────────────────┴──┴──┘\n");
}

TEST(FileTable, NoFilesGiveNothing) {
  EXPECT_EQ(fileTableText({}, 0, nullptr, false), "");
}

TEST(FileTable, FilesRunDownTheColumns) {
  using Grid = std::vector<std::vector<int>>;
  EXPECT_EQ(numbersOf(fileTableText(numberedFiles(1), 0, nullptr, false)), (Grid{{1, 0, 0}}));
  EXPECT_EQ(numbersOf(fileTableText(numberedFiles(2), 0, nullptr, false)), (Grid{{1, 2, 0}}));
  EXPECT_EQ(numbersOf(fileTableText(numberedFiles(4), 0, nullptr, false)),
            (Grid{{1, 3, 0}, {2, 4, 0}}));
  EXPECT_EQ(numbersOf(fileTableText(numberedFiles(7), 0, nullptr, false)),
            (Grid{{1, 4, 7}, {2, 5, 0}, {3, 6, 0}}));
  Grid page = numbersOf(fileTableText(numberedFiles(45), 0, nullptr, false));
  ASSERT_EQ(page.size(), 15u);
  EXPECT_EQ(page.front(), (std::vector<int>{1, 16, 31}));
  EXPECT_EQ(page.back(), (std::vector<int>{15, 30, 45}));
}

// The cell of a lone file: names and sizes are cut after 30 bytes, the time
// shows what there is of month to minute.
TEST(FileTable, OneFileCell) {
  const std::string name30(30, 'n');
  const std::string name31 = std::string(30, 'm') + "x";
  const std::string chinese31 = "一二三四五六七八九十x";  // byte 29 falls inside 十
  const std::string size30(30, '9');
  const std::string time = "2024-01-02 03:04:05";
  struct Case {
    std::string name, size, modTime;
    std::string cell;
  } cases[] = {
      {"ab", "1 B", time, "    1  ab    1 B  01-02 03:04"},
      {name30, "1 B", time, "    1  " + name30 + "  1 B  01-02 03:04"},
      {name31, "1 B", time, "    1  " + std::string(29, 'm') + "…  1 B  01-02 03:04"},
      {chinese31, "1 B", time,
       "    1  一二三四五六七八九…" + std::string(20, ' ') + "  1 B  01-02 03:04"},
      // Measured and cut as written, escapes included; an escape that does
      // not fit whole is left out.
      {"a\tb", "1 B", time, "    1  a\\tb  1 B  01-02 03:04"},
      {std::string(26, 'r') + "\u202ez", "1 B", time,
       "    1  " + std::string(26, 'r') + "…" + std::string(3, ' ') + "  1 B  01-02 03:04"},
      // Up to 30 bytes a size is shown whole and right-aligned; a longer one,
      // such as a hostile 4-million-byte text, is cut and cannot widen the
      // page.
      {"ab", size30, time, "    1  ab   " + size30 + "  01-02 03:04"},
      {"ab", size30 + "9", time, "    1  ab   " + std::string(29, '9') + "…  01-02 03:04"},
      {"ab", std::string(4'000'000, '7'), time,
       "    1  ab   " + std::string(29, '7') + "…  01-02 03:04"},
      {"a", "1 B", "2024-05-06 12:34:56", "    1  a     1 B  05-06 12:34"},
      {"a", "1 B", "2024-05-06 12:34", "    1  a     1 B  05-06 12:34"},
      {"a", "1 B", "2024-05-06 1", "    1  a     1 B  05-06 1"},
      {"a", "1 B", "2024-05-06", "    1  a     1 B  05-06"},
      {"a", "1 B", "2024-0", "    1  a     1 B  0"},
      {"a", "1 B", "2024", "    1  a     1 B"},
      {"a", "1 B", "", "    1  a     1 B"},
  };
  for (const auto& c : cases) {
    auto cells = cellsOf(fileTableText({{c.name, c.size, c.modTime}}, 0, nullptr, false));
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0][0], c.cell)
        << c.name.substr(0, 40) << " " << c.size.size() << " " << c.modTime;
  }
}

TEST(FileTable, FieldsArePaddedInCharactersNotCells) {
  // 17 bytes and 9 characters: with maxName 30 it gets 21 spaces and its cell
  // stands 4 cells wider than the ASCII one.
  std::vector<fileItem> files = {
      {std::string(30, 'a'), "12 B", "2024-05-06 12:34:56"},
      {"四个汉字.docx", "123456789012", "2024-05-06 12:34:56"},
  };
  auto cells = cellsOf(fileTableText(files, 0, nullptr, false));
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0][0], "    1  " + std::string(30, 'a') + "         12 B  05-06 12:34");
  EXPECT_EQ(cells[0][1],
            "    2  四个汉字.docx" + std::string(21, ' ') + " 123456789012  05-06 12:34");
}

TEST(FileTable, LargeNumbersWiden) {
  auto cells = cellsOf(fileTableText(numberedFiles(2), 998, nullptr, false));
  EXPECT_EQ(cells[0][0], "  999  f1    1 B  01-02 03:04");
  EXPECT_EQ(cells[0][1], "  1000  f2    1 B  01-02 03:04");
}

TEST(FileTable, SelectionMarksByFullName) {
  const std::string longName = std::string(31, 'z');
  std::vector<fileItem> files = {{longName, "1 B", "2024-01-02 03:04:05"},
                                 {"a", "1 B", "2024-01-02 03:04:05"}};
  const FileNameSet none;
  const FileNameSet cut = {std::string(29, 'z') + "…"};
  const FileNameSet full = {longName};
  for (const auto* selected : {static_cast<const FileNameSet*>(nullptr), &none, &cut}) {
    auto cells = cellsOf(fileTableText(files, 0, selected, false));
    EXPECT_EQ(cells[0][0].substr(0, 5), "    1");
    EXPECT_EQ(cells[0][1].substr(0, 5), "    2");
  }
  auto cells = cellsOf(fileTableText(files, 0, &full, false));
  EXPECT_EQ(cells[0][0].substr(0, 5), "*   1");
  EXPECT_EQ(cells[0][1].substr(0, 5), "    2");
}

// The number of "─" in the top border.
size_t topRun(const std::string& table) {
  std::string_view top = std::string_view(table).substr(0, table.find('\n'));
  size_t n = 0;
  for (size_t at = 0; (at = top.find("─", at)) != std::string_view::npos; at += 3) n++;
  return n;
}

TEST(FileTable, EastAsianModeWidensTheEllipsis) {
  std::vector<fileItem> files = {{std::string(31, 'x'), "1 B", "2024-01-02 03:04:05"}};
  // The cell is 55 characters, "…" among them; it takes one more cell in East
  // Asian mode. The two empty columns take 2 each.
  EXPECT_EQ(topRun(fileTableText(files, 0, nullptr, false)), 57u + 4u);
  EXPECT_EQ(topRun(fileTableText(files, 0, nullptr, true)), 58u + 4u);
}

TEST(FileTable, RenderWritesTheTableToStandardOutput) {
  testing::internal::CaptureStdout();
  renderFileTable({}, 0, nullptr, false);
  renderFileTable(kFourFiles, 0, nullptr, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kFourFilesTable);
}

// Every line of TABLE, each with its display width.
std::vector<std::pair<std::string, size_t>> linesOf(const std::string& table, bool eastAsian) {
  std::vector<std::pair<std::string, size_t>> lines;
  size_t start = 0;
  for (size_t nl; (nl = table.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = table.substr(start, nl - start);
    lines.emplace_back(line, text::displayWidth(line, eastAsian));
  }
  return lines;
}

// The fitted table takes as many columns as fit, files still running down
// the first column first with the same numbers; below one column's width the
// names are cut to fit.
TEST(FittedFileTable, ColumnsThatFitTheWidth) {
  const auto files = numberedFiles(7);
  const size_t three =
      linesOf(fittedFileTableText(files, 0, nullptr, false, 1000), false)[0].second;
  const size_t cell = (three - 1) / 3 - 3;  // a cell and its padding, then its border
  const size_t two = 1 + 2 * (cell + 3);
  const struct {
    size_t width;
    std::vector<std::vector<int>> numbers;
  } cases[] = {
      {three, {{1, 4, 7}, {2, 5, 0}, {3, 6, 0}}},
      {three - 1, {{1, 5}, {2, 6}, {3, 7}, {4, 0}}},
      {two, {{1, 5}, {2, 6}, {3, 7}, {4, 0}}},
      {two - 1, {{1}, {2}, {3}, {4}, {5}, {6}, {7}}},
      {cell + 4, {{1}, {2}, {3}, {4}, {5}, {6}, {7}}},
  };
  for (const auto& c : cases) {
    const std::string table = fittedFileTableText(files, 0, nullptr, false, c.width);
    EXPECT_EQ(numbersOf(table), c.numbers) << c.width << "\n" << table;
    for (const auto& [line, width] : linesOf(table, false)) EXPECT_LE(width, c.width) << line;
  }
  // Narrower than one column: the names give up what is missing.
  const std::string narrow = fittedFileTableText(kFourFiles, 100, nullptr, false, 40);
  for (const auto& [line, width] : linesOf(narrow, false)) EXPECT_EQ(width, 40u) << narrow;
  EXPECT_EQ(cellsOf(narrow)[2], std::vector<std::string>{"  103  report-2… 300 KB  05-08 09:15"})
      << narrow;
  EXPECT_EQ(fittedFileTableText({}, 0, nullptr, false, 80), "");
}

// Names are padded by display cells, so the sizes and times of wide and
// narrow names stand in the same cells; names wider than 30 cells, or than
// the width leaves room for, are cut at a character with "…".
TEST(FittedFileTable, WideNamesLineUpAndAreCutAtCharacters) {
  const std::vector<fileItem> files = {
      {"a.txt", "12 B", "2024-05-06 12:34:56"},
      {"报告.docx", "1.2 MB", "2024-05-07 08:00:00"},
      {"📷 照片.jpg", "300 KB", "2024-05-08 09:15:30"},
      {"中文名字很长的文件名称一二三四五六七八.pdf", "5 KB", "2024-05-09 23:59:59"},
      {std::string(40, 'x'), "1 KB", "2024-05-09 23:59:59"},
  };
  for (bool eastAsian : {false, true}) {
    SCOPED_TRACE(eastAsian ? "East Asian" : "narrow ambiguous");
    for (size_t width : {200, 120, 80, 50}) {
      const std::string table = fittedFileTableText(files, 0, nullptr, eastAsian, width);
      const auto lines = linesOf(table, eastAsian);
      for (const auto& [line, cells] : lines) {
        EXPECT_EQ(cells, lines[0].second) << width << "\n" << table;
        EXPECT_LE(cells, width) << table;
      }
      std::vector<size_t> sizeEnds;
      for (const auto& row : cellsOf(table)) {
        for (const auto& cell : row) {
          if (cell.empty()) continue;
          const std::string_view before = std::string_view(cell).substr(0, cell.size() - 13);
          sizeEnds.push_back(text::displayWidth(before, eastAsian));
          EXPECT_EQ(cell.find("\xef\xbf\xbd"), std::string::npos) << "a character was split";
        }
      }
      ASSERT_EQ(sizeEnds.size(), files.size());
      for (size_t end : sizeEnds) EXPECT_EQ(end, sizeEnds[0]) << width << "\n" << table;
    }
    const std::string wide = fittedFileTableText(files, 0, nullptr, eastAsian, 200);
    // 30 cells: 29 and "…" (or 28 and a wider "…"), never half a character.
    EXPECT_NE(wide.find("中文名字很长的文件名称一二三…"), std::string::npos) << wide;
    EXPECT_NE(wide.find(std::string(eastAsian ? 28 : 29, 'x') + "… "), std::string::npos) << wide;
  }
}

TEST(FittedFileTable, SelectionAndNumbersAsInTheFixedTable) {
  FileNameSet selected = {"b.png"};
  const std::string fixed = fileTableText(kFourFiles, 45, &selected, false);
  const std::string fitted = fittedFileTableText(kFourFiles, 45, &selected, false, 200);
  EXPECT_EQ(numbersOf(fitted), numbersOf(fixed));
  EXPECT_EQ(cellsOf(fitted), cellsOf(fixed));  // ASCII names: the same cells
}

// Standard output captured here is a file, not a terminal: the fixed table.
TEST(FittedFileTable, NotOnATerminalTheFixedTable) {
  testing::internal::CaptureStdout();
  renderFileTable(kFourFiles, 0, nullptr, false, TableLayout::kFit);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), fileTableText(kFourFiles, 0, nullptr, false));
}

}  // namespace
}  // namespace ravlo
