#include "server/tokens.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/ascii.h"

namespace ravlo::server {
namespace {

// Whether PRESENTED equals TOKEN, in a time that depends only on the
// lengths, so that timing tells nothing of where they differ.
bool sameToken(std::string_view token, std::string_view presented) {
  unsigned diff = token.size() != presented.size() ? 1 : 0;
  for (size_t i = 0; i < token.size(); i++) {
    unsigned char other = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff |= static_cast<unsigned char>(token[i]) ^ other;
  }
  return diff == 0;
}

}  // namespace

std::vector<std::string> parseTokens(std::string_view text) {
  std::vector<std::string> tokens;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trimSpaceASCII(text.substr(0, end));
    if (!line.empty() && line.front() != '#') tokens.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return tokens;
}

Status loadTokens(AccessTokens& access) {
  std::ifstream in(access.path, std::ios::binary);
  if (!in) return fail("read token file " + access.path, std::strerror(errno));
  // Streaming an empty file counts as a failed insertion, with no error
  // number of its own: the text is read by characters instead.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail("read token file " + access.path, std::strerror(errno));
  auto tokens = parseTokens(text);
  if (tokens.empty()) return fail("read token file " + access.path, "no token in it");
  std::lock_guard lock(access.mutex);
  access.tokens = std::make_shared<const std::vector<std::string>>(std::move(tokens));
  return Ok{};
}

bool readableByOthers(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) != 0;
}

Access checkAccess(AccessTokens& access, const char* authorization) {
  if (authorization == nullptr) return Access::kMissing;
  std::string_view value = trimSpaceASCII(authorization);
  constexpr std::string_view kScheme = "bearer";
  if (value.size() <= kScheme.size() || !equalFoldASCII(value.substr(0, kScheme.size()), kScheme) ||
      (value[kScheme.size()] != ' ' && value[kScheme.size()] != '\t')) {
    return Access::kMissing;
  }
  std::string_view presented = trimSpaceASCII(value.substr(kScheme.size()));
  if (presented.empty()) return Access::kMissing;
  std::shared_ptr<const std::vector<std::string>> tokens;
  {
    std::lock_guard lock(access.mutex);
    tokens = access.tokens;
  }
  // Every token is compared, so the time does not tell which one matched.
  bool granted = false;
  for (const auto& token : *tokens) granted |= sameToken(token, presented);
  return granted ? Access::kGranted : Access::kWrong;
}

}  // namespace ravlo::server
