/*
 * Turns the pieces of a multipart body into stored files as they arrive. feed hands each piece to
 * the parser, which calls back into startPart, write and endPart; file_ is set only while an
 * accepted part is being received, and when it is null the other two steps ignore the part. Each
 * outcome is recorded in tally_, from which finish builds the single reply.
 */
#include "server/form_upload.h"

#include "server/access_log.h"
#include "server/names.h"
#include "server/storage_reply.h"

namespace ravlo::server {
namespace {

// Room for the form's framing (delimiters, part heads) beside the largest
// file: a longer request body is refused before it is read.
constexpr std::uint64_t kFormAllowance = 64 * 1024;

}  // namespace

bool formTooLarge(std::uint64_t bytes, std::uint64_t maxSize) {
  // Subtracting after the first test avoids the overflow that adding the allowance to a huge
  // maxSize could cause. With maxSize 100, 65636 bytes still pass and 65637 do not.
  return bytes > kFormAllowance && bytes - kFormAllowance > maxSize;
}

FormUpload::FormUpload(Storage& storage, std::uint64_t maxSize, std::string_view boundary)
    : storage_(storage), maxSize_(maxSize) {
  // The callbacks capture this, so the object must stay where it is; its copying is deleted.
  form_.onPart = [this](const PartHead& part) { startPart(part); };
  form_.onData = [this](std::string_view data) { write(data); };
  form_.onEnd = [this] { endPart(); };
  startMultipart(form_, boundary);
}

bool FormUpload::feed(std::string_view data) {
  received_ += data.size();
  if (formTooLarge(received_, maxSize_)) return false;
  feedMultipart(form_, data);
  return true;
}

Reply FormUpload::finish() {
  if (!finishMultipart(form_)) {
    // A form that breaks off inside a file discards that file and refuses it by name; otherwise
    // there is no name to report.
    if (file_) {
      drop(kBadForm);
    } else {
      tally_.refuse("", kBadForm);
    }
  } else if (!sawFiles_) {
    tally_.refuse("", kNoFiles);
  }
  std::string_view failMessage = tally_.done.empty() ? "上传失败" : "部分文件上传失败";
  return tallyReply(tally_, "uploaded", "上传成功", failMessage);
}

void FormUpload::startPart(const PartHead& part) {
  if (part.name != "files") return;
  sawFiles_ = true;
  name_ = part.filename;
  if (!isValidNewName(name_)) {
    tally_.refuse(name_, kBadName);
    return;
  }
  auto begun = storage_.beginFile();
  if (!begun) {
    logError(begun.error());
    tally_.refuse(name_, refusalOf(begun.failure(), kUploadIo));
    return;
  }
  file_ = std::move(begun).value();
}

// Stores DATA; once the part is refused the rest of it is read and dropped.
void FormUpload::write(std::string_view data) {
  if (!file_) return;
  // Checking before each write keeps the stored size within maxSize_, so the subtraction cannot
  // wrap.
  if (data.size() > maxSize_ - file_->size()) {
    drop(kTooLarge);
    return;
  }
  if (Status st = file_->write(data); !st) {
    logError(st.error());
    drop(refusalOf(st.failure(), kUploadIo));
  }
}

void FormUpload::endPart() {
  if (!file_) return;
  auto stored = storage_.commitFile(*file_, name_);
  file_.reset();
  if (!stored) {
    logError(stored.error());
    tally_.refuse(name_, refusalOf(stored.failure(), kUploadIo));
    return;
  }
  tally_.done.push_back(storedEntry(stored->name));
  tally_.digests.push_back(stored->sha256);
}

void FormUpload::drop(Refusal refusal) {
  file_.reset();
  tally_.refuse(name_, refusal);
}

}  // namespace ravlo::server
