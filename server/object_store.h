// A client of an S3-compatible object store, for one bucket: path-style
// addresses (ENDPOINT/BUCKET/KEY), each request signed with AWS Signature
// Version 4 by libcurl. Calls may run on many threads at once; a small pool
// of handles keeps connections open between calls.
//
// Failures are values, and their kind says what a caller can do:
// kUnavailable when the store could not be reached, failed (5xx), asked to
// slow down or fell silent, so the same call may work later; kNotFound when
// the bucket, the key or the multipart upload is not there; kOther for the
// rest, such as refused credentials or a malformed request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/object_credentials.h"

namespace ravlo::server {

struct ObjectStoreSettings {
  std::string endpoint;  // scheme, host and port: "http://127.0.0.1:8080"
  std::string bucket;
  std::string region = "us-east-1";
  long connectTimeoutSeconds = 10;
  // A call on which no byte moved for this long fails as kUnavailable.
  long idleTimeoutSeconds = 60;
  // Handles kept between calls, each with its open connection.
  std::size_t maxIdle = 16;
};

// A request body held in memory, with the SHA-256 of its bytes (the 32 bytes
// finishHash gives) when the caller has it already; without it the client
// works it out.
struct ObjectBody {
  std::string_view bytes;
  std::string sha256;
};

using ObjectTime = std::chrono::system_clock::time_point;

struct ObjectInfo {
  std::string key;
  std::uint64_t size = 0;
  std::string etag;  // as the store gave it, quotes included
  ObjectTime modified;
};

struct ObjectPage {
  std::vector<ObjectInfo> objects;  // in key order
  std::string continuation;         // for the next page; empty after the last
};

struct MultipartUpload {
  std::string key;
  std::string uploadId;
  ObjectTime initiated;
};

struct UploadedPart {
  int number = 0;    // from 1
  std::string etag;  // as uploadPart gave it
};

// Takes an object's bytes piece by piece, in order; an error ends the
// transfer and is what the read returns.
using ObjectSink = std::function<Status(std::string_view)>;

// One request and its reply, inside the client.
struct ObjectCall;
struct ObjectReply;

class ObjectStore {
 public:
  ObjectStore(ObjectStoreSettings settings, ObjectCredentials credentials);
  ~ObjectStore();
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  const ObjectStoreSettings& settings() const { return settings_; }

  // Signs the calls that start from now on with CREDENTIALS.
  void setCredentials(ObjectCredentials credentials);

  // Creates the bucket unless it is there already.
  Status ensureBucket();

  // Stores BODY as the whole object KEY.
  Status putObject(const std::string& key, const ObjectBody& body);

  // A multipart upload: its parts, numbered from 1, each but the last of at
  // least the store's minimum size (5 MiB on S3), become one object KEY when
  // it is completed. uploadPart gives the part's ETag.
  Result<std::string> createMultipart(const std::string& key);
  Result<std::string> uploadPart(const std::string& key, const std::string& uploadId,
                                 int partNumber, const ObjectBody& body);
  // Makes part PARTNUMBER of the whole object SOURCE (in the same bucket),
  // copied by the store itself; gives its ETag. (Not a range of it: that
  // takes a header whose signature libcurl 7.88 works out wrong.)
  Result<std::string> copyPart(const std::string& key, const std::string& uploadId, int partNumber,
                               const std::string& source);
  Status completeMultipart(const std::string& key, const std::string& uploadId,
                           const std::vector<UploadedPart>& parts);
  Status abortMultipart(const std::string& key, const std::string& uploadId);
  // Every unfinished multipart upload whose key starts with PREFIX.
  Result<std::vector<MultipartUpload>> listMultipartUploads(const std::string& prefix);

  // Hands SINK the bytes of KEY from OFFSET: LENGTH of them, or up to the
  // end without LENGTH (fewer when the object ends first). A length of 0
  // reads nothing and asks the store nothing.
  Status getObject(const std::string& key, std::uint64_t offset,
                   std::optional<std::uint64_t> length, const ObjectSink& sink);
  Result<ObjectInfo> headObject(const std::string& key);
  // Deleting a key that is not there succeeds.
  Status deleteObject(const std::string& key);
  // A page of at most MAX_KEYS objects whose keys start with PREFIX, from
  // CONTINUATION ("" for the first page).
  Result<ObjectPage> listObjects(const std::string& prefix, const std::string& continuation,
                                 int maxKeys = 1000);

 private:
  // The store's reply to CALL, whatever its status; an error when none came.
  Result<ObjectReply> exchange(const ObjectCall& call);
  void* acquire();
  void release(void* handle);

  const ObjectStoreSettings settings_;
  std::mutex mutex_;
  std::shared_ptr<const ObjectCredentials> credentials_;  // guarded by mutex_
  std::vector<void*> idle_;                               // guarded by mutex_
};

}  // namespace ravlo::server
