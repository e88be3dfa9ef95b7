#include "client/table.h"

#include <algorithm>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "client/pages.h"
#include "os/console.h"
#include "text/table.h"

namespace ravlo {
namespace {

// Names, and sizes (which a service never makes that long), are cut to this
// many bytes, so that one absurd cell cannot widen the whole table.
constexpr size_t kCellCap = 30;

// TEXT when it is at most 30 bytes; otherwise the characters that fit in its
// first 29 bytes followed by "…", so that no character is split.
std::string shownText(std::string_view text) {
  if (text.size() <= kCellCap) return std::string(text);
  size_t cut = 0;
  while (true) {
    size_t next = cut + decodeAt(text, cut).len;
    if (next > kCellCap - 1) break;
    cut = next;
  }
  return std::string(text.substr(0, cut)) + "…";
}

// Month-day and hour:minute from a "YYYY-MM-DD hh:mm:ss" time; a shorter
// text shows what it has of the two.
std::string shownTime(std::string_view modTime) {
  auto window = [&](size_t at) {
    return at < modTime.size() ? modTime.substr(at, 5) : std::string_view();
  };
  std::string out(window(5));
  if (std::string_view time = window(11); !time.empty()) {
    out += ' ';
    out += time;
  }
  return out;
}

}  // namespace

std::string fileTableText(const std::vector<fileItem>& files, std::int64_t startIdx,
                          const FileNameSet* selected, bool eastAsian) {
  size_t maxName = 4;
  size_t maxSize = 4;
  for (const auto& f : files) {
    maxName = std::max(maxName, std::min(f.Name.size(), kCellCap));
    maxSize = std::max(maxSize, std::min(f.Size.size(), kCellCap));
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
