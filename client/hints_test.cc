#include "client/hints.h"

#include <gtest/gtest.h>

#include <map>

namespace ravlo {
namespace {

TEST(Hints, CauseOfAFailure) {
  const struct {
    Failure failure;
    HintCause want;
  } cases[] = {
      {failureOf(FailureKind::kNoReply,
                 "请求失败: Post \"https://upload.ravlo.example/file-server\": Could not resolve "
                 "host: upload.ravlo.example"),
       HintCause::kUnresolved},
      {failureOf(FailureKind::kNoReply,
                 "请求失败: Post \"https://127.0.0.1:8080/file-server\": OpenSSL/3.0.11: "
                 "error:0A00010B:SSL routines::wrong version number"),
       HintCause::kPlainHttp},
      {failureOf(FailureKind::kHttpStatus,
                 "请求失败: Post \"http://h/file-server\": HTTP 401 Unauthorized: 缺少访问令牌",
                 401),
       HintCause::kUnauthorized},
      {failureOf(FailureKind::kNoReply,
                 "请求失败: Post \"http://127.0.0.1:1/file-server\": connect: Connection refused"),
       HintCause::kRefused},
      {failureOf(FailureKind::kNoReply,
                 "请求失败: Post \"http://h/file-server\": connect: the connection was refused or "
                 "could not be made"),
       HintCause::kRefused},
      // A URL item's own address is not the service's.
      {failureOf(FailureKind::kDownload,
                 "下载失败: Get \"http://127.0.0.1:1/x.png\": connect: Connection refused"),
       HintCause::kNone},
      {failureOf(FailureKind::kHttpStatus, "请求失败: Post \"http://h/file-server\": HTTP 500",
                 500),
       HintCause::kNone},
      {failureOf(FailureKind::kLocalFile, "打开文件失败: stat x: No such file or directory"),
       HintCause::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(hintCause(c.failure), c.want) << c.failure.text();
}

Settings settingsOf(std::map<std::string, std::string> env) {
  auto settings = parseSettings([&](const char* name) { return env[name]; });
  EXPECT_TRUE(settings) << settings.error();
  return *settings;
}

TEST(Hints, LinesSayWhatToDo) {
  const Settings unset = settingsOf({});
  EXPECT_EQ(hintLine(HintCause::kUnresolved, unset),
            "提示: 没有设置 UPLOAD_IP，默认主机 " + unset.ip +
                " 无法解析。请把 UPLOAD_IP 设为文件服务的地址，如 UPLOAD_IP=192.168.1.100、"
                "UPLOAD_IP=192.168.1.100:8080 或 UPLOAD_IP=http://192.168.1.100:8080");
  // A host of the user's own is theirs to check.
  EXPECT_EQ(hintLine(HintCause::kUnresolved, settingsOf({{"UPLOAD_IP", "files.lan"}})), "");

  // A bare host means HTTPS; the advice keeps the rest of the address and
  // hides a password.
  EXPECT_EQ(hintLine(HintCause::kPlainHttp, settingsOf({{"UPLOAD_IP", "127.0.0.1:8080"}})),
            "提示: 127.0.0.1:8080 上的服务用的是明文 HTTP，不是 HTTPS。试试 "
            "UPLOAD_IP=http://127.0.0.1:8080");
  EXPECT_EQ(
      hintLine(HintCause::kPlainHttp, settingsOf({{"UPLOAD_IP", "HTTPS://u:pw@files.lan/api/"}})),
      "提示: files.lan:443 上的服务用的是明文 HTTP，不是 HTTPS。试试 "
      "UPLOAD_IP=http://u:***@files.lan/api/");

  EXPECT_EQ(hintLine(HintCause::kUnauthorized, unset),
            "提示: 服务要求访问令牌 (HTTP 401)，而 RAVLO_TOKEN 和 RAVLO_TOKEN_FILE 都没有设置。"
            "请用 RAVLO_TOKEN 或 RAVLO_TOKEN_FILE 给出令牌");
  EXPECT_EQ(hintLine(HintCause::kUnauthorized, settingsOf({{"RAVLO_TOKEN", "t"}})),
            "提示: 服务不接受所给的访问令牌 (HTTP 401)。请检查 RAVLO_TOKEN 或 RAVLO_TOKEN_FILE "
            "给出的令牌");

  EXPECT_EQ(hintLine(HintCause::kRefused, settingsOf({{"UPLOAD_IP", "http://127.0.0.1"}})),
            "提示: 127.0.0.1:80 上没有程序在监听。请确认文件服务已经启动，且 UPLOAD_IP "
            "的主机和端口正确");
  EXPECT_EQ(hintLine(HintCause::kNone, unset), "");
}

}  // namespace
}  // namespace ravlo
