#include "server/routes.h"
#include "base/utf8.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "base/format.h"
#include "server/listing.h"
#include "server/names.h"
#include "server/store.h"

namespace ravlo::server {
namespace {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;

constexpr char kJsonType[] = "application/json; charset=utf-8";

// Stored files are published under this path of the service root (the base
// path's parent), e.g. "/files/a.png".
constexpr char kPublicPrefix[] = "/files/";

// Why a file was refused, with the reason text and HTTP status it gives.
enum class Fault { kBadName, kNotFound, kTooLarge, kNoFiles, kUploadIo, kDeleteIo };

struct FaultInfo {
  const char* reason;
  int status;
};

FaultInfo infoOf(Fault fault) {
  switch (fault) {
    case Fault::kBadName:
      return {"文件名无效", 400};
    case Fault::kNotFound:
      return {"文件不存在", 404};
    case Fault::kTooLarge:
      return {"文件过大", 413};
    case Fault::kNoFiles:
      return {"没有上传文件", 400};
    case Fault::kUploadIo:
      return {"上传失败", 500};
    case Fault::kDeleteIo:
      return {"删除失败", 500};
  }
  return {"", 500};
}

// The per-file outcome of an upload or deletion request.
struct Outcome {
  std::vector<std::string> done;  // public paths (uploads) or names (deletions)
  struct Failure {
    std::string name;
    Fault fault;
  };
  std::vector<Failure> failed;

  void refuse(std::string name, Fault fault) { failed.push_back({std::move(name), fault}); }
};

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void writeString(JsonWriter& w, std::string_view text) {
  std::string clean = toValidUtf8(text);
  w.String(clean.data(), static_cast<rapidjson::SizeType>(clean.size()));
}

void writeKey(JsonWriter& w, std::string_view key) {
  w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

// Answers with OUTCOME as {"code","message","data":{DONEKEY:[...],"failed":[...]}}.
// Code 0 only when nothing failed; otherwise the message is FAILMESSAGE, or
// the single failure's reason.
void replyOutcome(Response& res, const Outcome& outcome, std::string_view doneKey,
                  std::string_view okMessage, std::string_view failMessage) {
  std::string_view message = okMessage;
  int status = 200;
  if (!outcome.failed.empty()) {
    message = outcome.failed.size() == 1 && outcome.done.empty()
                  ? infoOf(outcome.failed[0].fault).reason
                  : failMessage;
    status = 0;
    for (const auto& f : outcome.failed) status = std::max(status, infoOf(f.fault).status);
  }
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  w.StartObject();
  writeKey(w, "code");
  w.Int(outcome.failed.empty() ? 0 : 1);
  writeKey(w, "message");
  writeString(w, message);
  writeKey(w, "data");
  w.StartObject();
  writeKey(w, doneKey);
  w.StartArray();
  for (const auto& d : outcome.done) writeString(w, d);
  w.EndArray();
  writeKey(w, "failed");
  w.StartArray();
  for (const auto& f : outcome.failed) {
    w.StartObject();
    writeKey(w, "name");
    writeString(w, f.name);
    writeKey(w, "reason");
    writeString(w, infoOf(f.fault).reason);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  res.status = status;
  res.set_content(buf.GetString(), buf.GetSize(), kJsonType);
}

void logError(const std::string& text) {
  std::string line = "error: " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

// One upload request: the parts named "files" are streamed into temporary
// files and stored when complete; other parts are skipped.
struct Upload {
  Upload(const Store& s, std::uint64_t max) : store(s), maxSize(max) {}

  const Store& store;
  std::uint64_t maxSize;
  Outcome outcome;
  bool sawFiles = false;
  // The part being received; writing is false while a part is skipped.
  bool writing = false;
  std::string name;
  PendingFile file;

  void startPart(const httplib::MultipartFormData& part) {
    finishPart(true);
    if (part.name != "files") return;
    sawFiles = true;
    name = unescapeQuoted(part.filename);
    if (!isValidName(name)) {
      outcome.refuse(name, Fault::kBadName);
      return;
    }
    auto begun = beginUpload(store);
    if (!begun) {
      logError(begun.error());
      outcome.refuse(name, Fault::kUploadIo);
      return;
    }
    file = std::move(begun).value();
    writing = true;
  }

  // Stores DATA; once the part is refused the rest of it is read and dropped,
  // so that the client still gets to read the reply.
  void feed(std::string_view data) {
    if (!writing) return;
    if (data.size() > maxSize - file.size) {
      drop(Fault::kTooLarge);
      return;
    }
    if (Status st = writeUpload(file, data); !st) {
      logError(st.error());
      drop(Fault::kUploadIo);
    }
  }

  // Ends the current part; COMPLETE tells whether all of it arrived.
  void finishPart(bool complete) {
    if (!writing) return;
    if (!complete) {
      drop(Fault::kUploadIo);
      return;
    }
    writing = false;
    auto stored = commitUpload(store, file, name);
    if (!stored) {
      logError(stored.error());
      outcome.refuse(name, Fault::kUploadIo);
      return;
    }
    outcome.done.push_back(kPublicPrefix + escapePathElement(stored.value()));
  }

  void drop(Fault fault) {
    abandonUpload(file);
    writing = false;
    outcome.refuse(name, fault);
  }
};

void handleUpload(const Settings& settings, const Store& store, const Request& req, Response& res,
                  const ContentReader& reader) {
  Upload up(store, settings.maxSize);
  bool complete = true;
  // Without a length or chunked coding a request has no body; reading one
  // would wait for the connection to close.
  bool hasBody = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
  if (hasBody && req.is_multipart_form_data()) {
    complete = reader(
        [&](const httplib::MultipartFormData& part) {
          up.startPart(part);
          return true;
        },
        [&](const char* data, size_t size) {
          up.feed({data, size});
          return true;
        });
  } else if (hasBody) {
    complete = reader([](const char*, size_t) { return true; });
  }
  up.finishPart(complete);
  if (!complete && up.outcome.failed.empty()) up.outcome.refuse("", Fault::kUploadIo);
  if (complete && !up.sawFiles) up.outcome.refuse("", Fault::kNoFiles);
  std::string_view failMessage = up.outcome.done.empty() ? "上传失败" : "部分文件上传失败";
  replyOutcome(res, up.outcome, "uploaded", "上传成功", failMessage);
}

void handleDelete(const Store& store, const Request& req, Response& res) {
  std::string name = req.get_param_value("filename");
  Outcome outcome;
  if (!isValidName(name)) {
    outcome.refuse(name, Fault::kBadName);
  } else if (auto removed = removeFile(store, name); !removed) {
    logError(removed.error());
    outcome.refuse(name, Fault::kDeleteIo);
  } else if (!removed.value()) {
    outcome.refuse(name, Fault::kNotFound);
  } else {
    outcome.done.push_back(name);
  }
  replyOutcome(res, outcome, "deleted", "删除成功", "删除失败");
}

void handleList(const Store& store, const Request& req, Response& res) {
  std::int64_t page = queryNumber(req.get_param_value("page"), 1, INT64_MAX);
  std::int64_t pageSize =
      queryNumber(req.get_param_value("page_size"), kDefaultPageSize, kMaxPageSize);
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  auto files = listFiles(store);
  if (!files) {
    logError(files.error());
    w.StartObject();
    writeKey(w, "code");
    w.Int(1);
    writeKey(w, "message");
    writeString(w, "读取文件列表失败");
    w.EndObject();
    res.status = 500;
    res.set_content(buf.GetString(), buf.GetSize(), kJsonType);
    return;
  }
  Slice slice = pageSlice(files->size(), page, pageSize);
  w.StartObject();
  writeKey(w, "code");
  w.Int(0);
  writeKey(w, "message");
  writeString(w, "");
  writeKey(w, "data");
  w.StartObject();
  writeKey(w, "total");
  w.Int64(static_cast<std::int64_t>(files->size()));
  writeKey(w, "page");
  w.Int64(page);
  writeKey(w, "page_size");
  w.Int64(pageSize);
  writeKey(w, "files");
  w.StartArray();
  for (size_t i = slice.begin; i < slice.end; i++) {
    const StoredFile& f = (*files)[i];
    w.StartObject();
    writeKey(w, "name");
    writeString(w, f.name);
    writeKey(w, "size");
    writeString(w, sizeText(f.size));
    writeKey(w, "mod_time");
    writeString(w, timeText(f.modified));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  res.status = 200;
  res.set_content(buf.GetString(), buf.GetSize(), kJsonType);
}

// Serves the stored file NAME; anything that is not a stored regular file is
// 404, whatever the reason.
void serveFile(const Store& store, std::string_view name, Response& res) {
  auto opened = openFile(store, name);
  if (!opened) {
    res.status = 404;
    res.set_content("not found\n", "text/plain; charset=utf-8");
    return;
  }
  auto file = std::make_shared<OpenedFile>(opened.value());
  res.status = 200;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content_provider(
      static_cast<size_t>(file->size), contentTypeFor(name),
      [file](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[64 * 1024];
        auto n = readAt(*file, buf, std::min(length, sizeof buf), offset);
        // A file that shrank while being sent ends the response early.
        if (!n || n.value() == 0) return false;
        return sink.write(buf, n.value());
      },
      [file](bool) { closeFile(*file); });
}

// Start of the request being handled on this thread, for the access log.
thread_local std::optional<std::chrono::steady_clock::time_point> requestStart;

void logAccess(const Request& req, const Response& res) {
  long long ms = 0;
  if (requestStart) {
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               *requestStart)
             .count();
    requestStart.reset();
  }
  std::string bytes = res.get_header_value("Content-Length");
  if (bytes.empty()) bytes = std::to_string(res.body.size());
  std::string line =
      format("%s %s %d %s %dms\n", req.method, quote(req.target), res.status, bytes, ms);
  std::fputs(line.c_str(), stderr);
}

// TEXT with the characters that are special in a regular expression escaped.
std::string regexEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void installRoutes(httplib::Server& server, const Settings& settings) {
  auto shared = std::make_shared<const Settings>(settings);
  auto store = std::make_shared<const Store>(Store{settings.root});
  std::string prefix = filesPrefix(settings);

  // Stored files are matched here by prefix, not by a route pattern, so that
  // no regular expression runs over a long file name.
  server.set_pre_routing_handler([store, prefix](const Request& req, Response& res) {
    requestStart = std::chrono::steady_clock::now();
    if ((req.method != "GET" && req.method != "HEAD") || !req.path.starts_with(prefix)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    serveFile(*store, std::string_view(req.path).substr(prefix.size()), res);
    return httplib::Server::HandlerResponse::Handled;
  });
  std::string api = regexEscape(settings.base) + "/?";
  server.Get(api, [store](const Request& req, Response& res) { handleList(*store, req, res); });
  server.Delete(api,
                [store](const Request& req, Response& res) { handleDelete(*store, req, res); });
  server.Post(api, [shared, store](const Request& req, Response& res, const ContentReader& reader) {
    handleUpload(*shared, *store, req, res, reader);
  });
  server.set_logger(logAccess);
}

std::string contentTypeFor(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain; charset=utf-8"},
      {"log", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"json", "application/json"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"tar", "application/x-tar"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  };
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace ravlo::server
