#include "client/upload.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "base/format.h"
#include "client/batch.h"
#include "client/http_settings.h"
#include "client/reply.h"
#include "client/report.h"
#include "client/resumable.h"
#include "client/temp_files.h"
#include "client/verify.h"
#include "handler/signal.h"
#include "log/log.h"
#include "net/fetch.h"
#include "os/console.h"
#include "os/file.h"
#include "os/filename.h"
#include "os/path.h"
#include "os/walk.h"

namespace ravlo {
namespace {

// The outcome of one upload item.
struct uploadResult {
  std::string Path;  // the item as listed, a URL for URL items
  Outcome<StoredFiles> Stored;
  std::uint64_t Bytes = 0;                 // the stored file's size
  int Attempts = 1;                        // the item's requests, each retry counted
  std::string Sha256{};                    // the stored file's digest, when verified
  std::optional<std::uint64_t> Resumed{};  // bytes an earlier run had sent
};

// The longest file name the file systems take: 255 bytes (POSIX) or UTF-16
// units (Windows).
constexpr std::size_t kMaxNameLength = 255;
// What a temporary name holds besides the URL's element: "ravlo-upload-",
// a number of up to 10 digits and "-".
constexpr std::size_t kTempNameOverhead = 24;

// One item of the batch with its size as collected.
struct UploadEntry {
  std::string path;
  std::uint64_t size = 0;
};

// What every item of one batch uses.
struct UploadContext {
  const Service& service;
  const net::Client& downloader;  // fetches URL items
  ResumableRoute& resumable;      // whether the service takes resumable uploads
  TempFiles& temps;               // holds the downloaded files
  UploadCounters* counters;       // follows the items' bytes for the status line and the report
};

void uploadItem(const UploadContext& batch, const UploadEntry& entry,
                const std::function<void(uploadResult)>& post, const YieldSlot& yield) {
  const std::string& filePath = entry.path;
  const bool url = isURLItem(filePath);
  ItemMeter meter{batch.counters, &filePath, entry.size, 0, url};
  ItemMeter* m = &meter;
  m->start();
  std::string uploadPath = filePath;
  std::string tempPath;
  int attempts = 1;
  const net::WaitAround counted =
      countingAttempts(yield, attempts, [m](const net::RetryWait* pause) { m->pausing(pause); });
  if (url) {
    int status = 0;
    auto downloaded = httpDownload(batch.downloader, filePath, batch.temps, m, counted, &status);
    if (!downloaded) {
      m->finish();
      post({filePath, failureOf(FailureKind::kDownload, downloaded.error(), status), 0, attempts});
      return;
    }
    uploadPath = tempPath = *downloaded;
  }

  UploadDetails details;
  // Large local files go up as resumable uploads where the service takes them.
  const std::uint64_t min = batch.service.settings.resumableMin;
  auto stored = !url && min > 0 && entry.size >= min && batch.resumable.offered(batch.service)
                    ? uploadResumable(batch.service, uploadPath, m, counted, &details)
                    : uploadFile(batch.service, uploadPath, m, counted, &details);
  std::string digest;
  if (stored) {
    auto verified = verifyStored(batch.service, filePath, *stored, details, counted);
    if (verified) {
      digest = std::move(*verified);
    } else {
      stored = verified.failure();
    }
  }
  // The file's size, once: a retried upload reads it again.
  const std::uint64_t bytes = stored ? meter.counted : 0;
  m->finish();
  post({filePath, std::move(stored), bytes, attempts, std::move(digest), details.resumed});
  // The result is posted first; a failed removal leaves the file behind quietly.
  if (!tempPath.empty()) batch.temps.remove(tempPath);
}

// One line per stored file, its public address; or the failure's lines.
// In JSON mode one object for the item instead.
void printResult(const uploadResult& r, BatchReport& report) {
  if (r.Stored) {
    const std::string first =
        r.Stored->entries.empty() ? "" : r.Stored->root + r.Stored->entries.front();
    report.succeeded(r.Path, first, r.Bytes, r.Attempts, r.Sha256, r.Resumed);
    if (report.json()) return;
    for (const auto& u : r.Stored->entries) log::Printf("%s%s", r.Stored->root, u);
  } else {
    report.failed(r.Path, r.Stored.failure(), r.Attempts);
    if (report.json()) return;
    for (const auto& line : r.Stored.failure().lines) log::Println(line);
  }
}

// What a dry run shows instead of sending: each item that would be sent,
// then how many and how large they are together (a URL's size is not known
// before it is fetched).
void showDryRun(const std::vector<std::string>& files, const std::vector<std::uint64_t>& sizes,
                BatchReport& report) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size(); i++) {
    const bool url = isURLItem(files[i]);
    report.wouldSend(files[i], url ? std::nullopt : std::optional(sizes[i]));
    if (report.json()) continue;
    if (url) {
      log::Printf("将下载并上传: %s", files[i]);
    } else {
      log::Printf("将上传: %s (%s)", files[i], humanBytes(static_cast<double>(sizes[i])));
      total += sizes[i];
    }
  }
  if (!report.json())
    log::Printf("共 %d 项，%s", files.size(), humanBytes(static_cast<double>(total)));
}

}  // namespace

bool isURLItem(const std::string& item) {
  // A scheme is a letter, then letters, digits, "+", "-" or "."; one of a
  // single letter is a Windows drive ("C://x" is a path).
  const std::size_t end = item.find("://");
  if (end == std::string::npos || end < 2 || !isLetterASCII(item[0])) return false;
  return std::all_of(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
    return isLetterASCII(c) || isDigitASCII(c) || c == '+' || c == '-' || c == '.';
  });
}

std::vector<std::string> collectFiles(const std::vector<std::string>& paths,
                                      std::vector<std::uint64_t>* sizes,
                                      const CollectLine& unreadable, const CollectLine& warning,
                                      const Exclusions& exclude,
                                      const std::function<void(const std::string&)>& excluded) {
  auto failed = [&](const std::string& arg, const std::string& line) {
    if (unreadable) {
      unreadable(arg, line);
    } else {
      log::Println(line);
    }
  };
  std::vector<std::string> files;
  auto add = [&](const std::string& file, std::uint64_t size) {
    files.push_back(file);
    if (sizes != nullptr) sizes->push_back(size);
  };
  for (const auto& path : paths) {
    if (isURLItem(path)) {
      add(path, 0);
      continue;
    }
    // An argument is read through links, and one that can't be read, or
    // is neither a file nor a directory, gets its line here.
    auto info = os::statPath(path);
    if (!info) {
      failed(path, fail("打开文件失败", info.error()).text);
      continue;
    }
    if (info->type == os::FileType::kOther) {
      failed(path, fail("打开文件失败", os::notRegularFile(path).text).text);
      continue;
    }
    if (!info->isDir()) {
      add(path, info->size);
      continue;
    }
    auto warn = [&](const std::string& at, const std::string& error) {
      const std::string line = format("警告: 遍历 %s 出错: %v", at, error);
      if (warning) {
        warning(at, line);
      } else {
        log::Println(line);
      }
    };
    auto skip = [&](const std::string& at, const std::string& relative, const os::FileInfo& found) {
      if (!isExcluded(exclude, relative, found.isDir())) return false;
      if (excluded) excluded(at);
      return true;
    };
    // Links met in the walk are items; what they lead to is checked when
    // they are opened.
    os::walkTree(
        path,
        [&](const std::string& file, const os::FileInfo& found) {
          if (found.type == os::FileType::kOther) {
            warn(file, os::notRegularFile(file).text);
          } else {
            add(file, found.size);
          }
        },
        warn, exclude.empty() ? nullptr : os::SkipEntry(skip));
  }
  return files;
}

Result<std::string> httpDownload(const net::Client& client, const std::string& urlStr,
                                 TempFiles& temps, ItemMeter* meter,
                                 const net::WaitAround& aroundWait, int* replyStatus) {
  std::optional<os::TempFile> temp;
  auto discard = [&] {
    if (!temp) return;
    (void)os::closeFile(temp->file);
    temps.remove(temp->path);
  };

  std::uint64_t written = 0;
  auto onHead = [&](int status) -> Status {
    // A retry that starts the body over starts a new file.
    discard();
    temp.reset();
    written = 0;
    if (replyStatus != nullptr) *replyStatus = status;
    if (status != 200) return Error{format("下载失败: HTTP %d", status)};
    std::string element = os::baseName(urlStr);
    std::string prefix = "ravlo-upload-*-";
    bool bare = element.empty() || element == "." || element == "/" || element == "\\";
    // The URL's text may hold what no file name can, and be of any length
    // (a signed link's query): the name keeps what the system can hold and
    // fits its limit of 255 with the prefix and the longest number.
    if (!bare) prefix += os::fitFileName(element, kMaxNameLength - kTempNameOverhead);
    auto created = temps.create(prefix);
    if (!created) return fail("创建临时文件失败", created.error());
    temp = std::move(*created);
    return Ok{};
  };
  auto onData = [&](std::string_view chunk) -> Status {
    if (auto ok = os::writeAll(temp->file, chunk); !ok) return fail("写入文件失败", ok.error());
    written += chunk.size();
    if (meter != nullptr) meter->fetched(chunk.size());
    return Ok{};
  };

  if (Status fetched = net::fetch(client, urlStr, onHead, onData, aroundWait); !fetched) {
    // Only a reply's head makes the temporary file; a failure after it
    // leaves nothing behind.
    discard();
    return net::withFailurePrefix(std::move(fetched).takeError(), "下载失败", "写入文件失败");
  }
  // A body put together from a resumed download is uploaded only when whole.
  if (auto stamp = os::fileStamp(temp->file); !stamp || stamp->size != written) {
    discard();
    return fail("写入文件失败",
                stamp ? format("%s: %d bytes of %d written", temp->path, stamp->size, written)
                      : stamp.error());
  }
  if (auto closed = os::closeFile(temp->file); !closed) {
    temps.remove(temp->path);
    return fail("写入文件失败", closed.error());
  }
  return temp->path;
}

std::size_t uploadHandle(const Service& service, const std::vector<std::string>& paths) {
  BatchReport report(service.settings);
  auto unreadable = [&](const std::string& arg, const std::string& line) {
    report.failed(arg, failureOf(FailureKind::kLocalFile, line));
    if (!report.json()) log::Println(line);
  };
  std::vector<std::uint64_t> sizes;
  // Standard output carries only the objects in JSON mode: warnings go to
  // standard error there.
  auto warning = [&](const std::string&, const std::string& line) {
    if (report.json()) {
      os::writeErr(line + "\n");
    } else {
      log::Println(line);
    }
  };
  auto excluded = [&](const std::string& at) { report.skipped(at); };
  std::vector<std::string> files =
      collectFiles(paths, &sizes, unreadable, warning, service.settings.exclude, excluded);
  if (files.empty()) {
    if (!report.json()) log::Println("没有找到可上传的文件");
    report.finish();
    return report.failures();
  }
  if (service.settings.dryRun) {
    showDryRun(files, sizes, report);
    report.finish();
    return report.failures();
  }
  std::vector<UploadEntry> entries;
  entries.reserve(files.size());
  UploadCounters counters;
  for (std::size_t i = 0; i < files.size(); i++) {
    entries.push_back({std::move(files[i]), sizes[i]});
    counters.total += sizes[i];
    if (isURLItem(entries.back().path)) counters.unsized++;
  }
  files = {};
  sizes = {};

  const net::Client downloader =
      net::newClient(httpClientSettings(HttpClientRole::kDownload, service.settings));
  StatusLine status(counters, entries.size(), service.settings);
  // A signal that ends the program meanwhile removes the downloads first.
  TempFiles temps;
  handler::setExitAction([&temps] { temps.removeAll(); });
  ResumableRoute resumable;
  const UploadContext batch{service, downloader, resumable, temps, &counters};
  auto task = [&](const UploadEntry& entry, const std::function<void(uploadResult)>& post,
                  const YieldSlot& yield) { uploadItem(batch, entry, post, yield); };
  auto print = [&](const uploadResult& r) {
    status.clear();
    printResult(r, report);
    status.itemDone();
  };
  BatchWake wake;
  if (status.on()) wake = [&] { return status.wake(); };
  runBatch<UploadEntry, uploadResult>(entries, service.settings.transfers, task, print, wake);
  handler::setExitAction({});
  status.clear();
  report.finish();
  return report.failures();
}

}  // namespace ravlo
