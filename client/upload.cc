#include "client/upload.h"

#include <optional>

#include "base/format.h"
#include "client/batch.h"
#include "client/http_settings.h"
#include "client/reply.h"
#include "log/log.h"
#include "net/fetch.h"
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
  UploadCounters* counters;       // when not null, follows the items' bytes for the status line
};

void uploadItem(const UploadContext& batch, const UploadEntry& entry,
                const std::function<void(uploadResult)>& post, const YieldSlot& yield) {
  const std::string& filePath = entry.path;
  const bool url = isURLItem(filePath);
  ItemMeter meter{batch.counters, &filePath, entry.size, 0, url};
  ItemMeter* m = batch.counters != nullptr ? &meter : nullptr;
  std::string uploadPath = filePath;
  std::string tempPath;
  if (url) {
    auto downloaded = httpDownload(batch.downloader, filePath, m, yield);
    if (!downloaded) {
      if (m) m->finish();
      post({filePath, failureOf(FailureKind::kDownload, downloaded.error())});
      return;
    }
    uploadPath = tempPath = *downloaded;
  }

  auto stored = uploadFile(batch.service, uploadPath, m, yield);
  if (m) m->finish();
  post({filePath, std::move(stored)});
  // The result is posted first; a failed removal leaves the file behind quietly.
  if (!tempPath.empty()) (void)os::removePath(tempPath);
}

// One line per stored file, its public address; or the failure's lines.
void printResult(const uploadResult& r) {
  if (r.Stored) {
    for (const auto& u : r.Stored->entries) log::Printf("%s%s", r.Stored->root, u);
  } else {
    for (const auto& line : r.Stored.failure().lines) log::Println(line);
  }
}

}  // namespace

bool isURLItem(const std::string& item) {
  return item.starts_with("http");
}

std::vector<std::string> collectFiles(const std::vector<std::string>& paths,
                                      std::vector<std::uint64_t>* sizes) {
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
    auto info = os::statPath(path);
    if (!info) continue;  // missing or unreadable arguments are dropped silently
    if (!info->isDir) {
      add(path, info->size);
      continue;
    }
    os::walkTree(
        path, [&](const std::string& file, const os::FileInfo& found) { add(file, found.size); },
        [](const std::string& at, const std::string& error) {
          log::Printf("警告: 遍历 %s 出错: %v", at, error);
        });
  }
  return files;
}

Result<std::string> httpDownload(const net::Client& client, const std::string& urlStr,
                                 ItemMeter* meter, const net::WaitAround& aroundWait) {
  std::optional<os::TempFile> temp;
  auto discard = [&] {
    if (!temp) return;
    (void)os::closeFile(temp->file);
    (void)os::removePath(temp->path);
  };

  std::uint64_t written = 0;
  auto onHead = [&](int status) -> Status {
    // A retry that starts the body over starts a new file.
    discard();
    temp.reset();
    written = 0;
    if (status != 200) return Error{format("下载失败: HTTP %d", status)};
    std::string element = os::baseName(urlStr);
    std::string prefix = "ravlo-upload-*-";
    bool bare = element.empty() || element == "." || element == "/" || element == "\\";
    // The URL's text may hold what no file name can, and be of any length
    // (a signed link's query): the name keeps what the system can hold and
    // fits its limit of 255 with the prefix and the longest number.
    if (!bare) prefix += os::fitFileName(element, kMaxNameLength - kTempNameOverhead);
    auto created = os::createTemp(prefix);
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
  if (auto size = os::fileSize(temp->file); !size || *size != written) {
    discard();
    return fail(
        "写入文件失败",
        size ? format("%s: %d bytes of %d written", temp->path, *size, written) : size.error());
  }
  if (auto closed = os::closeFile(temp->file); !closed) {
    (void)os::removePath(temp->path);
    return fail("写入文件失败", closed.error());
  }
  return temp->path;
}

void uploadHandle(const Service& service, const std::vector<std::string>& paths) {
  std::vector<std::uint64_t> sizes;
  std::vector<std::string> files = collectFiles(paths, &sizes);
  if (files.empty()) {
    log::Println("没有找到可上传的文件");
    return;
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

  const net::Client downloader = net::newClient(httpClientSettings(HttpClientRole::kDownload));
  StatusLine status(counters, entries.size());
  const UploadContext batch{service, downloader, status.on() ? &counters : nullptr};
  auto task = [&](const UploadEntry& entry, const std::function<void(uploadResult)>& post,
                  const YieldSlot& yield) { uploadItem(batch, entry, post, yield); };
  auto print = [&](const uploadResult& r) {
    status.clear();
    printResult(r);
    status.itemDone();
  };
  BatchWake wake;
  if (status.on()) wake = [&] { return status.wake(); };
  runBatch<UploadEntry, uploadResult>(entries, task, print, wake);
}

}  // namespace ravlo
