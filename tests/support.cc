#include "tests/support.h"

#include <algorithm>
#include <mutex>

namespace ravlo::test {

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<std::string> sortedLines(std::string_view text) {
  std::vector<std::string> out = splitLines(text);
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// The value of KEY in the raw QUERY, or "".
std::string queryValue(const std::string& query, const std::string& key) {
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(at, end - at);
    if (pair.starts_with(key + "=")) return pair.substr(key.size() + 1);
    at = end + 1;
  }
  return "";
}

std::mutex listingMutex;

}  // namespace

Answer FakeListing::answer(const Received& request) {
  std::lock_guard lock(listingMutex);
  if (request.method == "DELETE") {
    std::string name = queryValue(request.query, "filename");
    auto it =
        std::find_if(files.begin(), files.end(), [&](const fileItem& f) { return f.Name == name; });
    if (it == files.end()) {
      return {.body = R"({"code":1,"message":"删除失败","data":{"failed":[{"name":)" +
                      jsonString(name) + R"(,"reason":"文件不存在: )" + name + R"("}]}})"};
    }
    files.erase(it);
    return {.body = R"({"code":0})"};
  }
  long long page = std::stoll(queryValue(request.query, "page"));
  long long size =
      pageSizeOverride ? pageSizeOverride : std::stoll(queryValue(request.query, "page_size"));
  std::string list;
  for (long long i = (page - 1) * size; i < page * size && i < (long long)files.size(); i++) {
    if (!list.empty()) list += ",";
    list += R"({"name":)" + jsonString(files[i].Name) + R"(,"size":)" + jsonString(files[i].Size) +
            R"(,"mod_time":)" + jsonString(files[i].ModTime) + "}";
  }
  return {.body = R"({"code":0,"data":{"total":)" + std::to_string(files.size()) + R"(,"page":)" +
                  std::to_string(page) + R"(,"page_size":)" + std::to_string(size) +
                  R"(,"files":[)" + list + "]}}"};
}

ProcessResult FakeServiceTest::run(const std::vector<std::string>& args, const EnvList& extra,
                                   const std::string& input) {
  EnvList env = {{"UPLOAD_IP", "http://" + fake.address()}, {"TMPDIR", temp.path}};
  env.insert(env.end(), extra.begin(), extra.end());
  return runProgram(args, env, input);
}

std::vector<fileItem> numberedFiles(int n) {
  std::vector<fileItem> out;
  for (int i = 1; i <= n; i++)
    out.push_back({"f" + std::to_string(i), "1 KB", "2024-05-06 12:34:56"});
  return out;
}

void Waves::hold() {
  std::unique_lock lock(mutex_);
  const int wave = arrived_++ / width_;
  const int full = std::min(total_, (wave + 1) * width_);
  arrival_.notify_all();
  arrival_.wait_for(lock, limit_, [&] { return arrived_ >= full || !shortfall_.empty(); });
  if (arrived_ < full && shortfall_.empty()) {
    shortfall_ = "wave " + std::to_string(wave + 1) + " had " +
                 std::to_string(arrived_ - wave * width_) + " of " +
                 std::to_string(full - wave * width_) + " requests after " +
                 std::to_string(limit_.count()) + " s";
    arrival_.notify_all();
  }
}

std::string Waves::shortfall() const {
  std::lock_guard lock(mutex_);
  return shortfall_;
}

}  // namespace ravlo::test
