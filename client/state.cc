#include "client/state.h"

#include "json/decode.h"
#include "json/line.h"
#include "os/file.h"
#include "os/path.h"
#include "os/private_file.h"
#include "os/sha256.h"

namespace ravlo {
namespace {

constexpr char kSuffix[] = ".upload";
// A record is a few hundred bytes; a larger file is not one.
constexpr std::size_t kMaxRecord = 64 << 10;

// The record as stored, with the integers as JSON numbers.
struct StoredRecord {
  std::int64_t Version = 0;
  std::string Service, Path, Location;
  std::int64_t Size = -1, Modified = 0, Expires = 0;
};

using json::field;
constexpr json::Field kRecordFields[] = {
    field<&StoredRecord::Version>("version"),   field<&StoredRecord::Service>("service"),
    field<&StoredRecord::Path>("path"),         field<&StoredRecord::Size>("size"),
    field<&StoredRecord::Modified>("modified"), field<&StoredRecord::Location>("location"),
    field<&StoredRecord::Expires>("expires"),
};
constexpr json::Schema kRecord{kRecordFields};

}  // namespace

std::string recordPath(const std::string& dir, const std::string& service,
                       const std::string& path) {
  os::Sha256 h;
  h.update(service.data(), service.size());
  h.update("\n", 1);
  h.update(path.data(), path.size());
  return os::joinPath(dir, os::digestHex(h.finish()).substr(0, 32) + kSuffix);
}

std::string encodeRecord(const UploadRecord& r) {
  json::ObjectLine o;
  o.integer("version", 1)
      .text("service", r.service)
      .text("path", r.path)
      .integer("size", static_cast<std::int64_t>(r.size))
      .integer("modified", r.modified)
      .text("location", r.location)
      .integer("expires", r.expires);
  return o.line();
}

Result<UploadRecord> decodeRecord(std::string_view text) {
  StoredRecord s{};
  s.Size = -1;
  if (auto ok = json::decodeInto(text, kRecord, &s); !ok) return std::move(ok).takeError();
  if (s.Version != 1 || s.Size < 0 || s.Service.empty() || s.Location.empty()) {
    return Error{"not an upload record"};
  }
  return UploadRecord{s.Service,  s.Path,     static_cast<std::uint64_t>(s.Size),
                      s.Modified, s.Location, s.Expires};
}

Result<std::optional<UploadRecord>> loadRecord(const std::string& dir, const std::string& service,
                                               const std::string& path) {
  const std::string file = recordPath(dir, service, path);
  if (!os::statPath(file)) return std::optional<UploadRecord>{};
  auto text = os::readSmallFile(file, kMaxRecord);
  if (!text) return std::move(text).takeError();
  auto record = decodeRecord(*text);
  if (!record) return Error{file + ": " + record.error()};
  // A digest collision, or a record copied by hand: not this upload's.
  if (record->service != service) return std::optional<UploadRecord>{};
  return std::optional<UploadRecord>{std::move(*record)};
}

Status saveRecord(const std::string& dir, const UploadRecord& record) {
  if (auto ok = os::makePrivateDirs(dir); !ok) return ok;
  return os::writeFileAtomically(recordPath(dir, record.service, record.path),
                                 encodeRecord(record));
}

void dropRecord(const std::string& dir, const std::string& service, const std::string& path) {
  (void)os::removePath(recordPath(dir, service, path));
}

void dropExpiredRecords(const std::string& dir, std::int64_t now) {
  auto names = os::readDirNames(dir);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.ends_with(kSuffix)) continue;
    const std::string file = os::joinPath(dir, name);
    auto text = os::readSmallFile(file, kMaxRecord);
    if (!text) continue;
    auto record = decodeRecord(*text);
    if (record && record->expires != 0 && record->expires < now) (void)os::removePath(file);
  }
}

}  // namespace ravlo
