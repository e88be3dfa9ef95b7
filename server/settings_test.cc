#include "server/settings.h"

#include <gtest/gtest.h>

namespace ravlo::server {
namespace {

TEST(SettingsTest, Defaults) {
  auto s = parseSettings({});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->root, "ravlo-files");
  EXPECT_EQ(s->host, "127.0.0.1");
  EXPECT_EQ(s->port, 8080);
  EXPECT_EQ(s->maxSize, 1073741824u);
  EXPECT_EQ(s->base, "/file-server");
  EXPECT_EQ(filesPrefix(*s), "/files/");
  EXPECT_EQ(s->partialExpiry, 86400u);
  EXPECT_TRUE(s->certFile.empty());
  EXPECT_FALSE(s->help);
}

TEST(SettingsTest, EveryFlagInBothForms) {
  auto s =
      parseSettings({"--root", "/srv/files", "--listen=[::1]:0", "--cert", "c.pem", "--key=k.pem",
                     "--max-size", "1000", "--base=/api/file-server//", "--partial-expiry=60"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->root, "/srv/files");
  EXPECT_EQ(s->host, "::1");
  EXPECT_EQ(s->port, 0);
  EXPECT_EQ(s->certFile, "c.pem");
  EXPECT_EQ(s->keyFile, "k.pem");
  EXPECT_EQ(s->maxSize, 1000u);
  EXPECT_EQ(s->base, "/api/file-server");
  EXPECT_EQ(filesPrefix(*s), "/api/files/");
  EXPECT_EQ(s->partialExpiry, 60u);

  auto h = parseSettings({"--listen", "0.0.0.0:65535", "-h"});
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->host, "0.0.0.0");
  EXPECT_EQ(h->port, 65535);
  EXPECT_TRUE(h->help);
}

TEST(SettingsTest, BaseAtTheRoot) {
  auto s = parseSettings({"--base", "/"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->base, "");
  EXPECT_EQ(filesPrefix(*s), "/files/");
}

TEST(SettingsTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"--port", "1"}, "unknown argument: \"--port\""},
      {{"extra"}, "unknown argument: \"extra\""},
      {{"--root"}, "--root: missing value"},
      {{"--root="}, "--root: empty directory name"},
      {{"--listen", "8080"}, "--listen 8080: want HOST:PORT"},
      {{"--listen", "h:65536"}, "--listen h:65536: want HOST:PORT with a port from 0 to 65535"},
      {{"--listen", ":80"}, "--listen :80: want HOST:PORT with a port from 0 to 65535"},
      {{"--listen", "h:8x"}, "--listen h:8x: want HOST:PORT with a port from 0 to 65535"},
      {{"--max-size", "-1"}, "--max-size -1: want a number of bytes"},
      {{"--max-size", "1G"}, "--max-size 1G: want a number of bytes"},
      {{"--base", "file-server"}, "--base file-server: want a path starting with /"},
      {{"--cert", "c.pem"}, "--cert and --key: give both or neither"},
  };
  for (const auto& c : cases) {
    auto s = parseSettings(c.args);
    ASSERT_FALSE(s) << c.args[0];
    EXPECT_EQ(s.error(), c.want);
  }
}

}  // namespace
}  // namespace ravlo::server
