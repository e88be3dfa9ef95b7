// The API's JSON replies: the per-file account of an upload or deletion,
// a page of the listing, and a refusal of a whole request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/reply.h"
#include "server/storage.h"

namespace ravlo::server {

// Why a file or request was refused: the reason text and the HTTP status it
// gives.
struct Refusal {
  std::string_view reason;
  int status;
};

inline constexpr Refusal kBadName{"文件名无效", 400};
inline constexpr Refusal kNotFound{"文件不存在", 404};
inline constexpr Refusal kTooLarge{"文件过大", 413};
inline constexpr Refusal kNoFiles{"没有上传文件", 400};
inline constexpr Refusal kUploadIo{"上传失败", 500};
inline constexpr Refusal kDeleteIo{"删除失败", 500};
inline constexpr Refusal kBadForm{"表单格式错误", 400};
inline constexpr Refusal kBadRequest{"请求无效", 400};
inline constexpr Refusal kEncoded{"不支持压缩的请求内容", 415};

// The per-file account of an upload or deletion request.
struct Tally {
  std::vector<std::string> done;     // public paths (uploads) or names (deletions)
  std::vector<std::string> digests;  // of the uploads done, in their order
  struct Failed {
    std::string name;
    Refusal refusal;
  };
  std::vector<Failed> failed;

  void refuse(std::string name, Refusal refusal) { failed.push_back({std::move(name), refusal}); }
};

// TALLY as {"code","message","data":{DONEKEY:[...],"failed":[...]}}. Code 0
// only when nothing failed; otherwise the message is FAILMESSAGE, or the
// single failure's reason. The status is 200 when anything was done, so
// that a client does not retry what was stored; else the worst failure's.
// When nothing was done and the storage could not be reached, the request
// as a whole is to be sent again later.
Reply tallyReply(const Tally& tally, std::string_view doneKey, std::string_view okMessage,
                 std::string_view failMessage);

// A request refused as a whole, in the upload reply's form.
Reply refusalReply(Refusal refusal);

// {"code":1,"message":MESSAGE} with STATUS.
Reply errorReply(int status, std::string_view message);

// The listing's reply: FILES, the 1-based PAGE of PAGESIZE files.
Reply listingReply(const FilePage& files, std::int64_t page, std::int64_t pageSize);

}  // namespace ravlo::server
