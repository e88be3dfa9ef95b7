/*
 * Builds the JSON replies, each with its own rapidjson writer and buffer, from which jsonReply
 * copies the finished text. writeHead opens the outer object and leaves it open, so every caller
 * adds its own members and then closes it.
 */
#include "server/api_reply.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "base/utf8.h"
#include "server/hashing.h"
#include "server/listing.h"
#include "server/storage_reply.h"

namespace ravlo::server {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The writer does not check encoding by default, so invalid bytes would reach the client unless
// repaired here first.
void writeString(JsonWriter& w, std::string_view text) {
  std::string clean = toValidUtf8(text);
  w.String(clean.data(), static_cast<rapidjson::SizeType>(clean.size()));
}

// Keys are written unrepaired, so a key that isn't a literal must be made valid UTF-8 by the
// caller.
void writeKey(JsonWriter& w, std::string_view key) {
  w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

// Starts the reply object with {"code":CODE,"message":MESSAGE.
void writeHead(JsonWriter& w, int code, std::string_view message) {
  w.StartObject();
  writeKey(w, "code");
  w.Int(code);
  writeKey(w, "message");
  writeString(w, message);
}

Reply jsonReply(int status, const rapidjson::StringBuffer& buf) {
  return {status, std::string(buf.GetString(), buf.GetSize())};
}

}  // namespace

Reply tallyReply(const Tally& tally, std::string_view doneKey, std::string_view okMessage,
                 std::string_view failMessage) {
  // Decided first: when this yields a reply, it replaces the whole account.
  if (auto later = unavailableReply(tally)) return *later;
  std::string_view message = okMessage;
  int status = 200;
  if (!tally.failed.empty()) {
    // A lone failure explains itself only when nothing was done; one file done and one failed
    // gives the general message.
    message = tally.failed.size() == 1 && tally.done.empty() ? tally.failed[0].refusal.reason
                                                             : failMessage;
    if (tally.done.empty()) {
      status = 0;
      // The highest number wins: failures of 400 and 500 with nothing done give 500. With one file
      // done the status stays 200, though the code is still 1.
      for (const auto& f : tally.failed) status = std::max(status, f.refusal.status);
    }
  }
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  writeHead(w, tally.failed.empty() ? 0 : 1, message);
  writeKey(w, "data");
  w.StartObject();
  writeKey(w, doneKey);
  w.StartArray();
  for (const auto& d : tally.done) writeString(w, d);
  w.EndArray();
  if (doneKey == "uploaded") {
    writeKey(w, "sha256");
    w.StartObject();
    // digests[i] belongs to done[i], so there must never be more digests than entries in done.
    for (size_t i = 0; i < tally.digests.size(); i++) {
      writeKey(w, toValidUtf8(tally.done[i]));
      writeString(w, hexText(tally.digests[i]));
    }
    w.EndObject();
  }
  writeKey(w, "failed");
  w.StartArray();
  for (const auto& f : tally.failed) {
    w.StartObject();
    writeKey(w, "name");
    writeString(w, f.name);
    writeKey(w, "reason");
    writeString(w, f.refusal.reason);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return jsonReply(status, buf);
}

// With one failure and nothing done, tallyReply takes message and status from the refusal, so the
// empty messages go unused.
Reply refusalReply(Refusal refusal) {
  Tally tally;
  tally.refuse("", refusal);
  return tallyReply(tally, "uploaded", "", "");
}

Reply errorReply(int status, std::string_view message) {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  writeHead(w, 1, message);
  w.EndObject();
  return jsonReply(status, buf);
}

Reply listingReply(const FilePage& files, std::int64_t page, std::int64_t pageSize) {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  writeHead(w, 0, "");
  writeKey(w, "data");
  w.StartObject();
  writeKey(w, "total");
  w.Int64(static_cast<std::int64_t>(files.total));
  writeKey(w, "page");
  w.Int64(page);
  writeKey(w, "page_size");
  w.Int64(pageSize);
  writeKey(w, "files");
  w.StartArray();
  for (const StoredFile& f : files.files) {
    w.StartObject();
    writeKey(w, "name");
    writeString(w, f.name);
    writeKey(w, "size");
    writeString(w, sizeText(f.size));
    writeKey(w, "mod_time");
    writeString(w, timeText(f.modified));
    writeKey(w, "bytes");
    w.Uint64(f.size);
    writeKey(w, "modified");
    writeString(w, utcTimeText(f.modified));
    // A file without a known digest has no "sha256" member at all, rather than an empty one.
    if (!f.sha256.empty()) {
      writeKey(w, "sha256");
      writeString(w, hexText(f.sha256));
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return jsonReply(200, buf);
}

}  // namespace ravlo::server
