/*
 * Fills the reply structs from JSON through constant tables that pair each key with the member it
 * sets and, for nested records and lists, with the schema of the inner record. The tables run from
 * the innermost record outwards, because a schema has to be declared before a table can name it.
 * The decode functions pass the body and an outermost schema to json::decode and return its result
 * as it is, so judging the code or an absent part is left to the caller.
 */
#include "client/reply.h"

#include "json/decode.h"

namespace ravlo {
namespace {

using json::field;

constexpr json::Field kFailedEntryFields[] = {
    field<&FailedEntry::Name>("name"),
    field<&FailedEntry::Reason>("reason"),
};
constexpr json::Schema kFailedEntry{kFailedEntryFields};

constexpr json::Field kUploadDataFields[] = {
    field<&UploadData::Uploaded>("uploaded"),
    field<&UploadData::Failed>("failed", kFailedEntry),
    field<&UploadData::Sha256>("sha256"),
};
constexpr json::Schema kUploadData{kUploadDataFields};

// The second member pointer names the flag that tells a code sent as 0 from one left at its
// default.
constexpr json::Field kUploadResponseFields[] = {
    field<&UploadResponse::Code, &UploadResponse::HasCode>("code"),
    field<&UploadResponse::Data>("data", kUploadData),
    field<&UploadResponse::Message>("message"),
};
constexpr json::Schema kUploadResponse{kUploadResponseFields};

constexpr json::Field kFileItemFields[] = {
    field<&fileItem::Name>("name"),         field<&fileItem::Size>("size"),
    field<&fileItem::ModTime>("mod_time"),  field<&fileItem::Bytes>("bytes"),
    field<&fileItem::Modified>("modified"), field<&fileItem::Sha256>("sha256"),
};
constexpr json::Schema kFileItem{kFileItemFields};

constexpr json::Field kListDataFields[] = {
    field<&ListData::Total, &ListData::HasTotal>("total"),
    field<&ListData::Page>("page"),
    field<&ListData::PageSize>("page_size"),
    field<&ListData::Files, &ListData::HasFiles>("files", kFileItem),
};
constexpr json::Schema kListData{kListDataFields};

constexpr json::Field kListResponseFields[] = {
    field<&ListResponse::Code>("code"),
    field<&ListResponse::Message>("message"),
    field<&ListResponse::Data, &ListResponse::HasData>("data", kListData),
};
constexpr json::Schema kListResponse{kListResponseFields};

}  // namespace

Result<UploadResponse> decodeUploadResponse(std::string_view body) {
  return json::decode<UploadResponse>(body, kUploadResponse);
}

// DeleteResponse is an alias of UploadResponse, so the upload schema fits it unchanged.
Result<DeleteResponse> decodeDeleteResponse(std::string_view body) {
  return json::decode<DeleteResponse>(body, kUploadResponse);
}

Result<ListResponse> decodeListResponse(std::string_view body) {
  return json::decode<ListResponse>(body, kListResponse);
}

}  // namespace ravlo
