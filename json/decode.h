// A typed JSON decoder: a schema of field descriptors says which object keys
// fill which members of a plain record.
//
// Decoding rules:
// - the body is exactly one JSON value with optional white space around it;
// - a top-level object fills the record, a top-level null leaves it all zero,
//   any other top-level value fails;
// - keys match field keys with ASCII letter case ignored; unknown keys are
//   skipped with their whole value, at every level;
// - null leaves an integer, text or record as it is and empties a list;
// - a repeated key applies on top of the earlier one: integers, texts and
//   lists are replaced, records are merged;
// - a value of the wrong JSON type fails the decode, as does an integer that
//   is not a plain decimal within the signed 64-bit range;
// - texts are unescaped; invalid UTF-8 bytes and lone surrogate escapes
//   become U+FFFD.
// So that a hostile body cannot cost memory out of proportion to its size,
// values nested deeper than 512 levels and lists of more than
// kMaxListLength elements fail the decode.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ravlo::json {

// The most elements a decoded list may hold.
inline constexpr std::size_t kMaxListLength = 100000;

// The member types a field can have.
enum class Kind {
  kInt,         // std::int64_t
  kText,        // std::string
  kTextList,    // std::vector<std::string>
  kRecord,      // a record described by a nested schema
  kRecordList,  // std::vector of such records
  kTextMap,     // TextMap: an object of texts, its keys as they stand, in order
};

// The members of an object whose values are texts.
using TextMap = std::vector<std::pair<std::string, std::string>>;

struct Schema;

// One object key and the record member it fills. Build it with field<>().
struct Field {
  std::string_view key;
  Kind kind;
  // The member inside a record of the schema's type.
  void* (*member)(void* record);
  // Record and RecordList: the schema of the nested record.
  const Schema* nested = nullptr;
  // RecordList: empties the list; appends a zero record and returns it.
  void (*clear)(void* list) = nullptr;
  void* (*append)(void* list) = nullptr;
  // When given: a bool member of the same record, set once the key comes
  // with a value other than null, so that a missing key can be told from a
  // zero value.
  void* (*seen)(void* record) = nullptr;
};

// The fields of one record type.
struct Schema {
  std::span<const Field> fields;
};

namespace detail {

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
constexpr Kind kindOf() {
  if constexpr (std::is_same_v<T, std::int64_t>)
    return Kind::kInt;
  else if constexpr (std::is_same_v<T, std::string>)
    return Kind::kText;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return Kind::kTextList;
  else if constexpr (std::is_same_v<T, TextMap>)
    return Kind::kTextMap;
  else if constexpr (IsVector<T>::value)
    return Kind::kRecordList;
  else
    return Kind::kRecord;
}

template <auto M>
void* member(void* record) {
  using R = typename MemberOf<decltype(M)>::Record;
  return &(static_cast<R*>(record)->*M);
}

template <class L>
void clear(void* list) {
  static_cast<L*>(list)->clear();
}

template <class L>
void* append(void* list) {
  return &static_cast<L*>(list)->emplace_back();
}

}  // namespace detail

// The field KEY filling the integer, text, text list or text map member M;
// SEEN, when given, is the bool member that tells whether the key came with
// a value.
template <auto M, auto Seen = nullptr>
constexpr Field field(std::string_view key) {
  using T = typename detail::MemberOf<decltype(M)>::Type;
  constexpr Kind kind = detail::kindOf<T>();
  static_assert(kind != Kind::kRecord && kind != Kind::kRecordList,
                "a record member needs the schema of its record");
  Field f{key, kind, &detail::member<M>};
  if constexpr (Seen != nullptr) f.seen = &detail::member<Seen>;
  return f;
}

// The field KEY filling the record or record list member M, whose records
// NESTED describes; SEEN as above.
template <auto M, auto Seen = nullptr>
constexpr Field field(std::string_view key, const Schema& nested) {
  using T = typename detail::MemberOf<decltype(M)>::Type;
  constexpr Kind kind = detail::kindOf<T>();
  static_assert(kind == Kind::kRecord || kind == Kind::kRecordList,
                "only a record member has a nested schema");
  Field f{key, kind, &detail::member<M>, &nested};
  if constexpr (kind == Kind::kRecordList) {
    f.clear = &detail::clear<T>;
    f.append = &detail::append<T>;
  }
  if constexpr (Seen != nullptr) f.seen = &detail::member<Seen>;
  return f;
}

// Decodes BODY into RECORD, whose type SCHEMA describes. On failure RECORD
// may be partly filled and must be discarded.
Status decodeInto(std::string_view body, const Schema& schema, void* record);

// Decodes BODY into a new R, whose type SCHEMA describes.
template <class R>
Result<R> decode(std::string_view body, const Schema& schema) {
  R record{};
  Status status = decodeInto(body, schema, &record);
  if (!status) return std::move(status).takeError();
  return record;
}

}  // namespace ravlo::json
