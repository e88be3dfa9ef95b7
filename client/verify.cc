/*
 * Compares the digest of the file as sent with those the upload's reply reported, and turns a
 * difference into a failed item whose differing stored copies are deleted.
 */
#include "client/verify.h"

#include "base/format.h"
#include "net/url.h"

namespace ravlo {

std::string mismatchLine(const std::string& item) {
  return format("上传失败: %s: 已存储的文件与本地文件不同 (sha-256)", item);
}

// With no slash, rfind() gives npos and npos + 1 wraps to 0, so the whole entry is decoded.
std::string storedName(const std::string& entry) {
  return net::percentDecode(std::string_view(entry).substr(entry.rfind('/') + 1));
}

Outcome<std::string> verifyStored(const Service& service, const std::string& item,
                                  const StoredFiles& stored, const UploadDetails& details,
                                  const net::WaitAround& aroundWait) {
  if (!details.local) return std::string();
  const std::string local = os::digestHex(*details.local);
  bool compared = false;
  std::vector<std::string> differing;
  for (const auto& entry : stored.entries) {
    // An entry without a usable reported digest is passed over: it neither fails the item nor
    // counts as compared.
    for (const auto& [key, value] : details.reported) {
      if (key != entry) continue;
      // A malformed digest tells nothing either way.
      auto reported = os::parseDigestHex(value);
      if (!reported) continue;
      compared = true;
      if (*reported != *details.local) differing.push_back(entry);
      break;
    }
  }
  if (differing.empty()) return compared ? local : std::string();

  std::string line = mismatchLine(item);
  for (const auto& entry : differing) {
    auto deleted = deleteFile(service, storedName(entry), aroundWait);
    // A failed deletion only lengthens the line; the result stays a mismatch.
    if (!deleted) line += format("; 删除已存储的文件失败: %s", deleted.failure().lines.front());
  }
  return failureOf(FailureKind::kMismatch, std::move(line));
}

}  // namespace ravlo
