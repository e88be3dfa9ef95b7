/*
 * Checks the credentials parser on accepted and refused texts, comparing the exact error messages,
 * and then the loader on real files in a temporary directory. A separate test makes sure that a
 * secret in a bad line doesn't reach the error text.
 */
#include "server/object_credentials.h"

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace ravlo::server {
namespace {

TEST(ObjectCredentialsTest, ReadsTheKeyPair) {
  struct Case {
    const char* text;
    const char* id;      // null: refused
    const char* secret;  // or the error's text, when refused
  };
  const Case cases[] = {
      {"access_key_id=AKID\nsecret_access_key=s3cr/t+x=\n", "AKID", "s3cr/t+x="},
      // Comments, blank lines, CRLF and blanks around the parts.
      {"# test pair\r\n\r\n  access_key_id = team:user \r\n\tsecret_access_key=k\r\n", "team:user",
       "k"},
      {"secret_access_key=k", nullptr, "no access_key_id"},
      {"access_key_id=a\n", nullptr, "no secret_access_key"},
      {"access_key_id=a\naccess_key_id=b\nsecret_access_key=k", nullptr,
       "line 2: access_key_id given twice"},
      {"access_key_id=a\nsecret_access_key=\n", nullptr, "line 2: secret_access_key is empty"},
      {"access_key_id=a\nsecret-key\n", nullptr, "line 2: expected name=value"},
      {"region=x\n", nullptr, "line 1: unknown name \"region\""},
  };
  for (const Case& c : cases) {
    // Names the failing case by its input text in the test output.
    SCOPED_TRACE(c.text);
    auto got = parseObjectCredentials(c.text);
    if (c.id == nullptr) {
      ASSERT_FALSE(got);
      // In a refused case the secret field holds the whole expected message.
      EXPECT_EQ(got.error(), c.secret);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->accessKeyId, c.id);
    EXPECT_EQ(got->secretAccessKey, c.secret);
  }
}

// Covers two ways a secret could leak: a line without "=", and a second secret_access_key line
// whose value must not be quoted.
TEST(ObjectCredentialsTest, ErrorsNeverShowTheSecret) {
  // A line the reader cannot take may hold the secret itself.
  for (const char* text :
       {"access_key_id=a\nhunter2\n",
        "access_key_id=a\nsecret_access_key=hunter2\nsecret_access_key=hunter2"}) {
    auto got = parseObjectCredentials(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().find("hunter2"), std::string::npos) << got.error();
  }

  test::TempDir dir;
  auto loaded = loadObjectCredentials(dir.write("pair", "access_key_id=a\nsecret_access_key=b\n"));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->secretAccessKey, "b");
  auto missing = loadObjectCredentials(dir.file("none"));
  ASSERT_FALSE(missing);
  // The error for a file that can't be read must still say which path was tried.
  EXPECT_NE(missing.error().find(dir.file("none")), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace ravlo::server
