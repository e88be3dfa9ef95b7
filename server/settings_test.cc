/*
 * Feeds argument lists to parseSettings and compares the outcome with what each case expects.
 * Accepted lists are checked through the resulting fields, while rejected ones must give the exact
 * error text, so rewording a message in the parser means changing its row here. The shared storage
 * flags are tested apart, because they are valid only as a complete set.
 */
#include "server/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlo::server {
namespace {

// The settings' fields as one line, files prefix included.
std::string fieldsOf(const Settings& s) {
  // Flattening lets one string comparison cover many fields. The help mark appears only when set,
  // so rows without it also prove that help stayed false.
  return "root=" + s.root + " host=" + s.host + " port=" + std::to_string(s.port) +
         " cert=" + s.certFile + " key=" + s.keyFile + " max=" + std::to_string(s.maxSize) +
         " base=" + s.base + " files=" + filesPrefix(s) +
         " expiry=" + std::to_string(s.partialExpiry) + (s.help ? " help" : "");
}

// The empty list pins the defaults, where 1 << 30 bytes reads as 1073741824. In the second row
// [::1]:0 loses its brackets and gives host ::1 with port 0, and the slashes ending
// /api/file-server// are dropped.
TEST(SettingsTest, FlagsInBothForms) {
  struct Case {
    std::vector<std::string> args;
    std::string fields;
  } cases[] = {
      {{},
       "root=ravlo-files host=127.0.0.1 port=8080 cert= key= max=1073741824 base=/file-server "
       "files=/files/ expiry=86400"},
      {{"--root", "/srv/files", "--listen=[::1]:0", "--cert", "c.pem", "--key=k.pem", "--max-size",
        "1000", "--base=/api/file-server//", "--partial-expiry=60"},
       "root=/srv/files host=::1 port=0 cert=c.pem key=k.pem max=1000 base=/api/file-server "
       "files=/api/files/ expiry=60"},
      {{"--listen", "0.0.0.0:65535", "-h"},
       "root=ravlo-files host=0.0.0.0 port=65535 cert= key= max=1073741824 base=/file-server "
       "files=/files/ expiry=86400 help"},
      // The base at the root.
      {{"--base", "/"},
       "root=ravlo-files host=127.0.0.1 port=8080 cert= key= max=1073741824 base= files=/files/ "
       "expiry=86400"},
  };
  for (const auto& c : cases) {
    auto s = parseSettings(c.args);
    // Ends the test on a failed parse, since *s below needs a value.
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(fieldsOf(*s), c.fields) << testing::PrintToString(c.args);
  }
}

// Port 65536 is one past the highest allowed, and a number with trailing characters, such as 8x or
// 1G, is refused whole rather than read up to the letter.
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
    // Prints the first argument, so each row here needs at least one.
    ASSERT_FALSE(s) << c.args[0];
    EXPECT_EQ(s.error(), c.want);
  }
}

// Shared storage: a database with the bucket's flags, all or nothing, and
// never a password on the command line.
TEST(SettingsTest, SharedStorageFlags) {
  const std::vector<std::string> s3 = {"--s3-endpoint", "http://127.0.0.1:9000", "--s3-bucket",
                                       "ravlo-files",   "--s3-credentials",      "/etc/ravlo/s3"};
  // Puts the case's own arguments before the complete bucket set, so a flag given in both places
  // appears twice, the case's value first.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), s3.begin(), s3.end());
    return args;
  };
  auto ok = parseSettings(with({"--database", "host=/run/postgresql dbname=ravlo"}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->database, "host=/run/postgresql dbname=ravlo");
  EXPECT_EQ(ok->s3Endpoint, "http://127.0.0.1:9000");
  EXPECT_EQ(ok->s3Bucket, "ravlo-files");
  EXPECT_EQ(ok->s3Region, "us-east-1");
  EXPECT_EQ(ok->s3Credentials, "/etc/ravlo/s3");
  auto uri = parseSettings(with({"--database=postgresql://ravlo@db/files", "--s3-region=eu-1"}));
  ASSERT_TRUE(uri) << uri.error();
  EXPECT_EQ(uri->s3Region, "eu-1");

  // The value is left out of this message, so the password is not echoed.
  const std::string password =
      "--database: holds a password; give it in libpq's password file (PGPASSFILE or "
      "~/.pgpass)";
  // Here want is a std::string, not a pointer, because bad builds its text at run time.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // A bad VALUE of FLAG beside an otherwise whole set: "FLAG VALUE: WANT".
  auto bad = [&](const std::string& flag, const std::string& value, const std::string& want) {
    // For --s3-bucket Files the list later also holds --s3-bucket ravlo-files, so the expected
    // error shows that a bad value is refused even when a good one follows it.
    return Case{with({"--database", "dbname=x", flag, value}), flag + " " + value + ": " + want};
  };
  // The value -ab has an allowed length and allowed characters, so its row shows that a leading
  // hyphen is refused too.
  const std::string bucketRule = "want 3 to 63 lowercase letters, digits, dots or hyphens";
  const Case cases[] = {
      {with({"--database", "dbname=x password=secret"}), password},
      {with({"--database", "postgresql://ravlo:secret@db/files"}), password},
      {with({"--database", "dbname='x"}),
       "--database: unterminated quoted string in connection info string"},
      {with({"--database="}), "--database: empty connection string"},
      {{"--database", "dbname=x", "--s3-endpoint", "http://h", "--s3-bucket", "b12"},
       "--database: needs --s3-credentials"},
      {{"--database", "dbname=x"}, "--database: needs --s3-endpoint"},
      {s3, "--s3-endpoint: needs --database"},
      {{"--s3-region", "eu-1"}, "--s3-region: needs --database"},
      {with({"--database", "dbname=x", "--root", "/srv"}),
       "--root and --database: give one or the other"},
      bad("--s3-endpoint", "ftp://h", "want an http:// or https:// URL"),
      bad("--s3-endpoint", "https://", "want an http:// or https:// URL"),
      bad("--s3-bucket", "Files", bucketRule),
      bad("--s3-bucket", "-ab", bucketRule),
      bad("--s3-region", "eu 1", "want letters, digits and hyphens"),
      {with({"--database", "dbname=x", "--s3-credentials="}), "--s3-credentials: empty file name"},
  };
  for (const auto& c : cases) {
    auto s = parseSettings(c.args);
    ASSERT_FALSE(s) << c.want;
    EXPECT_EQ(s.error(), c.want);
  }
}

}  // namespace
}  // namespace ravlo::server
