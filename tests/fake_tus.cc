#include "tests/fake_tus.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/base64.h"
#include "os/sha256.h"

namespace ravlo::test {
namespace {

constexpr char kRoute[] = "/file-server/uploads";

Answer tusAnswer(int status, HeaderList headers = {}, std::string body = {}) {
  headers.emplace_back("Tus-Resumable", "1.0.0");
  headers.emplace_back("Cache-Control", "no-store");
  Answer a{status, std::move(body)};
  a.headers = std::move(headers);
  return a;
}

Answer envelope(int status, std::string_view message) {
  return tusAnswer(status, {}, R"({"code":1,"message":)" + jsonString(message) + "}");
}

}  // namespace

std::string reprDigest(std::string_view data) {
  os::Sha256 h;
  h.update(data.data(), data.size());
  const auto d = h.finish();
  return "sha-256=:" +
         base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + ":";
}

FakeTus::FakeTus(FakeService& fake) : fake_(fake) {
  fake.setResponder([this](const Received& r) { return answer(r); });
}

std::map<std::string, FakeTus::Upload> FakeTus::uploads() const {
  std::lock_guard lock(mu_);
  return uploads_;
}

void FakeTus::expireAll() {
  std::lock_guard lock(mu_);
  uploads_.clear();
}

std::uint64_t FakeTus::patchedBytes() const {
  std::lock_guard lock(mu_);
  return patched_;
}

Answer FakeTus::answer(const Received& r) {
  if (!r.path.starts_with(kRoute)) return fake_.defaultAnswer(r);
  std::lock_guard lock(mu_);
  if (r.method == "PATCH") patched_ += r.bodySize;
  if (fault) {
    if (auto a = fault(r)) return *a;
  }
  if (r.method == "OPTIONS" && r.path == kRoute) {
    if (!advertise) return fake_.defaultAnswer(r);
    Answer a{204, ""};
    a.headers = {{"Tus-Resumable", "1.0.0"},
                 {"Tus-Version", "1.0.0"},
                 {"Tus-Extension", "creation,checksum,termination,expiration"},
                 {"Tus-Checksum-Algorithm", "sha1,sha256"},
                 {"Tus-Max-Size", "1073741824"}};
    return a;
  }
  if (r.header("Tus-Resumable") != "1.0.0") return envelope(412, "unsupported version");
  if (r.method == "POST" && r.path == kRoute) {
    Upload u;
    u.length = std::stoull(r.header("Upload-Length"));
    const std::string meta = r.header("Upload-Metadata");
    if (meta.starts_with("filename ")) u.name = base64Decode(meta.substr(9)).value_or("");
    const std::string id = "/" + std::to_string(++next_);
    uploads_[id] = u;
    return tusAnswer(201, {{"Location", std::string("uploads") + id},
                           {"Upload-Expires", "Sun, 06 Nov 2044 08:49:37 GMT"}});
  }
  auto it = uploads_.find(r.path.substr(std::string_view(kRoute).size()));
  if (it == uploads_.end()) return envelope(404, "没有这个上传");
  Upload& u = it->second;
  auto done = [&](int status) {
    HeaderList h{{"Upload-Offset", std::to_string(u.data.size())},
                 {"Upload-Length", std::to_string(u.length)}};
    if (!u.stored.empty()) {
      h.emplace_back("Ravlo-Stored", percentEscape(u.stored, false));
      h.emplace_back("Repr-Digest", reportedDigest.empty() ? reprDigest(u.data) : reportedDigest);
    }
    return tusAnswer(status, std::move(h));
  };
  if (r.method == "HEAD") return done(200);
  if (r.method == "DELETE") {
    uploads_.erase(it);
    return tusAnswer(204);
  }
  if (r.method != "PATCH") return envelope(405, "method not allowed");
  if (r.header("Content-Type") != "application/offset+octet-stream") {
    return envelope(415, "wrong content type");
  }
  if (r.header("Upload-Offset") != std::to_string(u.data.size()))
    return envelope(409, "wrong offset");
  std::string_view body = r.body;
  body = body.substr(0, std::min<std::uint64_t>(body.size(), u.length - u.data.size()));
  if (!cuts.empty() && cuts.front() > u.data.size() && cuts.front() < u.data.size() + body.size()) {
    u.data.append(body.substr(0, cuts.front() - u.data.size()));
    cuts.erase(cuts.begin());
    Answer a;
    a.reset = true;
    return a;
  }
  u.data.append(body);
  if (u.data.size() == u.length) {
    u.stored = "/files/" + percentEscape(u.name, false);
    if (loseFinalReply) {
      loseFinalReply = false;
      Answer a;
      a.reset = true;
      return a;
    }
  }
  return done(204);
}

}  // namespace ravlo::test
