/*
 * Reads a key pair from name=value text, either given directly or loaded from a file. The parser
 * stops at the first line it can't take and names that line by number, and the loader puts the
 * file's path in front of such an error.
 */
#include "server/object_credentials.h"

#include "base/ascii.h"
#include "os/file.h"

namespace ravlo::server {

Result<ObjectCredentials> parseObjectCredentials(std::string_view text) {
  ObjectCredentials out;
  int lineNumber = 0;
  for (std::string_view raw : splitOn(text, '\n')) {
    // Counted before blank lines and comments are skipped, so the number matches what an editor
    // shows.
    ++lineNumber;
    const std::string_view line = trimSpaceASCII(raw);
    if (line.empty() || line.front() == '#') continue;
    // The first "=" splits the line, so a value may itself contain "=", as in "s3cr/t+x=".
    const std::size_t equals = line.find('=');
    // Only the line's number and its name are told: the value may be the secret.
    const std::string where = "line " + std::to_string(lineNumber);
    if (equals == std::string_view::npos) return Error{where + ": expected name=value"};
    const std::string_view name = trimSpaceASCII(line.substr(0, equals));
    const std::string_view value = trimSpaceASCII(line.substr(equals + 1));
    std::string* field = name == "access_key_id"       ? &out.accessKeyId
                         : name == "secret_access_key" ? &out.secretAccessKey
                                                       : nullptr;
    if (field == nullptr) return Error{where + ": unknown name \"" + std::string(name) + "\""};
    // A non-empty field means the name was seen before; this works because empty values are
    // refused just below.
    if (!field->empty()) return Error{where + ": " + std::string(name) + " given twice"};
    if (value.empty()) return Error{where + ": " + std::string(name) + " is empty"};
    *field = value;
  }
  if (out.accessKeyId.empty()) return Error{"no access_key_id"};
  if (out.secretAccessKey.empty()) return Error{"no secret_access_key"};
  return out;
}

Result<ObjectCredentials> loadObjectCredentials(const std::string& path) {
  // 64 KiB, the size limit handed to the read.
  constexpr std::size_t kMaxFile = 64 << 10;
  auto text = os::readWholeFile(path, kMaxFile);
  if (!text) return fail("read credentials file", text.error());
  auto credentials = parseObjectCredentials(*text);
  if (!credentials) return fail("credentials file " + path, credentials.error());
  return credentials;
}

}  // namespace ravlo::server
