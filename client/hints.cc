#include "client/hints.h"

#include "base/ascii.h"
#include "base/format.h"
#include "client/service.h"
#include "net/url.h"

namespace ravlo {
namespace {

bool holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// "HOST:PORT" of the service SETTINGS name, with the scheme's port when
// none is given.
std::string hostPort(const Settings& settings) {
  auto url = net::parseURL(serverURL(settings.ip));
  if (!url) return settings.ip;
  std::string port = url->port;
  if (port.empty()) port = url->scheme == "https" ? "443" : "80";
  return url->host + ":" + port;
}

}  // namespace

HintCause hintCause(const Failure& failure) {
  if (failure.httpStatus == 401) return HintCause::kUnauthorized;
  // Only the service's own requests: a URL item's download failing is about
  // that URL, not the settings.
  if (failure.kind != FailureKind::kNoReply) return HintCause::kNone;
  const std::string text = failure.text();
  // The texts of libcurl and of WinHTTP.
  if (holds(text, "Could not resolve host")) return HintCause::kUnresolved;
  if (holds(text, "wrong version number")) return HintCause::kPlainHttp;
  if (holds(text, "connect: Connection refused") ||
      holds(text, "connect: the connection was refused"))
    return HintCause::kRefused;
  return HintCause::kNone;
}

std::string hintLine(HintCause cause, const Settings& settings) {
  switch (cause) {
    case HintCause::kNone:
      break;
    case HintCause::kUnresolved:
      // A host the user gave is theirs to check; the built-in one never
      // resolves, and means UPLOAD_IP was not set.
      if (settings.ip != RAVLO_DEFAULT_SERVER) break;
      return format(
          "提示: 没有设置 UPLOAD_IP，默认主机 %s 无法解析。请把 UPLOAD_IP 设为文件服务的地址，"
          "如 UPLOAD_IP=192.168.1.100、UPLOAD_IP=192.168.1.100:8080 或 "
          "UPLOAD_IP=http://192.168.1.100:8080",
          settings.ip);
    case HintCause::kPlainHttp: {
      std::string rest = settings.ip;
      if (rest.size() >= 8 && equalFoldASCII(std::string_view(rest).substr(0, 8), "https://"))
        rest.erase(0, 8);
      // A password in the address is not shown.
      const std::size_t at = rest.substr(0, rest.find('/')).rfind('@');
      if (const std::size_t colon = rest.find(':');
          at != std::string::npos && colon != std::string::npos && colon < at)
        rest.replace(colon + 1, at - colon - 1, "***");
      return format("提示: %s 上的服务用的是明文 HTTP，不是 HTTPS。试试 UPLOAD_IP=http://%s",
                    hostPort(settings), rest);
    }
    case HintCause::kUnauthorized:
      if (settings.token.empty() && settings.tokenFile.empty()) {
        return "提示: 服务要求访问令牌 (HTTP 401)，而 RAVLO_TOKEN 和 RAVLO_TOKEN_FILE 都没有设置。"
               "请用 RAVLO_TOKEN 或 RAVLO_TOKEN_FILE 给出令牌";
      }
      return "提示: 服务不接受所给的访问令牌 (HTTP 401)。请检查 RAVLO_TOKEN 或 RAVLO_TOKEN_FILE "
             "给出的令牌";
    case HintCause::kRefused:
      return format(
          "提示: %s 上没有程序在监听。请确认文件服务已经启动，且 UPLOAD_IP 的主机和端口正确",
          hostPort(settings));
  }
  return "";
}

}  // namespace ravlo
