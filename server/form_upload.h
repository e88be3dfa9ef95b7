// The form upload: a multipart form sent to the API, whose parts named
// "files" are streamed into new files of the storage and stored when
// complete; other parts are skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/api_reply.h"
#include "server/multipart.h"
#include "server/reply.h"
#include "server/storage.h"

namespace ravlo::server {

// Whether a form body of BYTES passes the largest accepted: the largest
// file, MAXSIZE bytes, and the framing room around it.
bool formTooLarge(std::uint64_t bytes, std::uint64_t maxSize);

// One upload request, its body read piece by piece.
class FormUpload {
 public:
  // An upload into STORAGE of files of up to MAXSIZE bytes, the parts of its
  // form divided by BOUNDARY.
  FormUpload(Storage& storage, std::uint64_t maxSize, std::string_view boundary);
  FormUpload(const FormUpload&) = delete;
  FormUpload& operator=(const FormUpload&) = delete;

  // Reads DATA, the next piece of the body; false, reading nothing, once the
  // body passes the largest accepted.
  bool feed(std::string_view data);

  // The reply once the whole body arrived.
  Reply finish();

 private:
  void startPart(const PartHead& part);
  void write(std::string_view data);
  void endPart();
  void drop(Refusal refusal);

  Storage& storage_;
  std::uint64_t maxSize_;
  MultipartReader form_;
  std::uint64_t received_ = 0;  // body bytes so far
  Tally tally_;
  bool sawFiles_ = false;
  // The part being received; none while a part is skipped.
  std::unique_ptr<UploadWriter> file_;
  std::string name_;
};

}  // namespace ravlo::server
