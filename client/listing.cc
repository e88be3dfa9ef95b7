#include "client/listing.h"

#include "base/ascii.h"
#include "base/format.h"
#include "client/pages.h"
#include "client/report.h"
#include "client/table.h"
#include "json/line.h"
#include "log/log.h"
#include "os/console.h"

namespace ravlo {

std::string readLine() {
  return os::readLineOrEnd().value_or("");
}

namespace {

// NAME as one element of a URL path: bytes other than letters, digits and
// "-._~" percent-encoded.
std::string pathElement(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (isLetterASCII(c) || isDigitASCII(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Every file of SERVICE, one JSON object a file, page after page without
// asking; a failure is one object with "ok" false. Stops at the last page,
// or at a page without files, whatever total the service claims.
bool listAsJson(const Service& service) {
  for (std::int64_t page = 1;; page++) {
    int attempts = 1;
    auto list = fetchFileList(service, page, kPageSize,
                              [&](const net::RetryWait&, const std::function<void()>& wait) {
                                attempts++;
                                wait();
                              });
    if (!list) {
      const Failure& f = list.failure();
      json::ObjectLine o;
      o.boolean("ok", false).text("error", f.shownText()).text("kind", kindName(f.kind));
      if (f.httpStatus != 0) o.integer("status", f.httpStatus);
      o.integer("attempts", attempts);
      os::writeOut(o.line());
      return false;
    }
    for (const fileItem& file : list->Files) {
      json::ObjectLine o;
      o.text("name", file.Name).text("size", file.Size);
      o.text("url", service.publicRoot + "/files/" + pathElement(file.Name));
      // What services that know them add: the size in bytes, the time and the digest.
      if (file.Bytes >= 0) o.integer("bytes", file.Bytes);
      if (!file.Modified.empty()) o.text("modified", file.Modified);
      if (!file.Sha256.empty()) o.text("sha256", file.Sha256);
      os::writeOut(o.line());
    }
    if (list->Files.empty() || page >= pageCount(list->Total, list->PageSize)) return true;
  }
}

}  // namespace

bool listHandle(const Service& service) {
  if (service.settings.output == OutputMode::kJson) return listAsJson(service);
  for (std::int64_t page = 1;; page++) {
    auto list = fetchFileList(service, page, kPageSize);
    if (!list) {
      log::Println(list.error());
      return false;
    }
    std::int64_t totalPages = pageCount(list->Total, list->PageSize);
    os::writeOut(format("共 %d 个文件，第 %d/%d 页:\n", list->Total, page, totalPages));
    renderFileTable(list->Files, pageStart(page, list->PageSize), nullptr,
                    service.settings.eastAsian, service.settings.table);
    if (page >= totalPages) return true;
    os::writeOut("\n输入 n 下一页, q 退出: ");
    if (lowerASCII(readLine()) != "n") return true;
  }
}

}  // namespace ravlo
