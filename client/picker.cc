/*
 * Runs the interactive deletion as a loop that fetches a page, draws it and handles one line of
 * input. The selection is kept by name outside the loop, so picks survive page changes and fresh
 * fetches, while typed numbers are resolved against the list just shown. The loop ends on a failed
 * fetch, an empty listing, quitting, end of input, or once the confirmation has been answered
 * either way.
 */
#include "client/picker.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "client/listing.h"
#include "client/pages.h"
#include "client/remove.h"
#include "client/service.h"
#include "client/table.h"
#include "log/log.h"
#include "os/console.h"

namespace ravlo {
namespace {

// The picked names, in the order they were picked, with a set for look-ups.
struct Selection {
  std::vector<std::string> order;
  FileNameSet names;

  // Both containers must hold the same names: a successful erase from the set is what guarantees
  // that find() locates an element, since erasing end() would be undefined.
  void toggle(const std::string& name) {
    if (names.erase(name)) {
      order.erase(std::find(order.begin(), order.end(), name));
    } else {
      names.insert(name);
      order.push_back(name);
    }
  }
};

// Toggles the files named by the numbers of INPUT, reporting the bad ones.
void pickNumbers(std::string_view input, const listResult& list, std::int64_t start,
                 Selection& selection) {
  const auto count = static_cast<std::int64_t>(list.Files.size());
  for (std::string_view word : splitFields(input)) {
    auto value = parsePickedNumber(word);
    // Checked against the whole listing first, so a number that exists on another page gets the
    // hint to change pages instead of being called invalid.
    if (!value || *value < 1 || *value > list.Total) {
      os::writeOut(format("无效序号: %s\n", word));
    } else if (*value <= start || *value > addClamped(start, count)) {
      os::writeOut(format("序号 %d 不在当前页，请翻页后选择\n", *value));
    } else {
      // Numbers count from 1 across all pages: with start 45, number 46 is index 0. A number typed
      // twice in one line is picked and dropped again.
      selection.toggle(list.Files[*value - start - 1].Name);
    }
  }
}

// Shows the picked names and deletes them once the user confirms.
void confirmAndDelete(const Service& service, const Selection& selection) {
  const auto& names = selection.order;
  os::writeOut(format("\n将删除以下 %d 个文件:\n", names.size()));
  for (const auto& name : names) log::Printf("  - %s", name);
  if (service.settings.dryRun) os::writeOut("试运行 (RAVLO_DRY_RUN=1): 不会删除任何文件\n");
  os::writeOut("确认删除? (y/N): ");
  // Any answer but y or yes cancels, including an empty line and the empty string readLine gives
  // at the end of input.
  std::string confirm = lowerASCII(readLine());
  if (confirm == "y" || confirm == "yes") {
    deleteHandle(service, names);
  } else {
    os::writeOut("已取消\n");
  }
}

}  // namespace

std::optional<std::int64_t> parsePickedNumber(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  // Rejects a lone sign, which leaves the word empty, and a second sign as in "+-5".
  if (word.empty() || !std::all_of(word.begin(), word.end(), isDigitASCII)) return std::nullopt;
  std::uint64_t magnitude;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), magnitude);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  // The most negative value has no positive counterpart, hence the bounds.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // Subtracting in unsigned arithmetic wraps instead of overflowing, so a magnitude of 2^63 turns
  // into the most negative value.
  return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

void deleteCliHandle(const Service& service) {
  std::int64_t page = 1;
  Selection selection;
  while (true) {
    auto list = fetchFileList(service, page, kPageSize);
    if (!list) {
      log::Println(list.error());
      return;
    }
    if (list->Total == 0) {
      os::writeOut("暂无文件可删除\n");
      return;
    }
    std::int64_t totalPages = pageCount(list->Total, list->PageSize);
    // Numbering uses the page size held in the fetched list, which need not be the one requested.
    std::int64_t start = pageStart(page, list->PageSize);
    os::writeOut(format("共 %d 个文件，第 %d/%d 页 (已选 %d 个):\n", list->Total, page, totalPages,
                        selection.order.size()));
    renderFileTable(list->Files, start, &selection.names, service.settings.eastAsian,
                    service.settings.table);
    os::writeOut(
        "\n输入序号选择/取消选择（多个空格分隔），n 下一页，p 上一页，d 确认删除，q 退出: ");

    auto line = os::readLineOrEnd();
    // At the end of input the command ends as after "q" rather than
    // requesting the same page again and again.
    std::string input = line.value_or("q");
    std::string command = lowerASCII(input);
    if (command.empty()) continue;
    // A single character that matches no case, such as "7", falls through to the number picking
    // below. Each continue here restarts the outer loop and so fetches the page again.
    if (command.size() == 1) {
      switch (command[0]) {
        case 'n':
          if (page < totalPages) page++;
          continue;
        case 'p':
          if (page > 1) page--;
          continue;
        case 'q':
          os::writeOut("已取消\n");
          return;
        case 'd':
          if (selection.order.empty()) {
            os::writeOut("未选择任何文件\n");
            continue;
          }
          confirmAndDelete(service, selection);
          return;
      }
    }
    pickNumbers(input, *list, start, selection);
  }
}

}  // namespace ravlo
