#include "client/listing.h"

#include "base/ascii.h"
#include "base/format.h"
#include "client/pages.h"
#include "client/table.h"
#include "log/log.h"
#include "os/console.h"

namespace ravlo {

std::string readLine() {
  return os::readLineOrEnd().value_or("");
}

void listHandle(const Service& service) {
  for (std::int64_t page = 1;; page++) {
    auto list = fetchFileList(service, page, kPageSize);
    if (!list) {
      log::Println(list.error());
      return;
    }
    std::int64_t totalPages = pageCount(list->Total, list->PageSize);
    os::writeOut(format("共 %d 个文件，第 %d/%d 页:\n", list->Total, page, totalPages));
    renderFileTable(list->Files, pageStart(page, list->PageSize), nullptr,
                    service.settings.eastAsian);
    if (page >= totalPages) return;
    os::writeOut("\n输入 n 下一页, q 退出: ");
    if (lowerASCII(readLine()) != "n") return;
  }
}

}  // namespace ravlo
