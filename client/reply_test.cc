/*
 * Runs the reply decoders over tables of JSON bodies and compares the results as text. outcome
 * turns a decoded record into one line through the describe overload for its type, and a failed
 * decode into kFails, so a single string per row covers both. The rows fix the decoder's rules for
 * key matching, number ranges, nulls, wrong types and repeated keys, which makes them the place to
 * look before changing a schema.
 */
#include "client/reply.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlo {
namespace {

// Records written out in one line, so that a table can name the expected record.
std::string describe(const UploadResponse& r) {
  // Every list entry ends in a semicolon, so an empty one still shows: the list "/f/a.png", null,
  // "/f/b" reads "/f/a.png;;/f/b;". HasCode and Sha256 are not in the text, so no row depends on
  // them.
  std::string out = "code=" + std::to_string(r.Code) + " uploaded=[";
  for (const auto& u : r.Data.Uploaded) out += u + ";";
  out += "] failed=[";
  for (const auto& f : r.Data.Failed) out += f.Name + "/" + f.Reason + ";";
  return out + "] message=" + r.Message;
}

std::string describe(const ListResponse& r) {
  // Sums up the page members by name and each file by its three display texts. A null file entry
  // becomes an item with empty texts and reads "//;". The Has flags, Bytes, Modified and Sha256
  // stay out of the comparison.
  std::string out = "code=" + std::to_string(r.Code) + " message=" + r.Message +
                    " total=" + std::to_string(r.Data.Total) +
                    " page=" + std::to_string(r.Data.Page) +
                    " page_size=" + std::to_string(r.Data.PageSize) + " files=[";
  for (const auto& f : r.Data.Files) out += f.Name + "/" + f.Size + "/" + f.ModTime + ";";
  return out + "]";
}

// The expectation of a body that must not decode.
const std::string kFails = "FAILS";

// The result is dereferenced only after ok() holds. A described record begins with "code=", so it
// can't be mistaken for kFails. The error text is dropped, which leaves its wording free to change
// without touching the tables.
template <class R>
std::string outcome(const Result<R>& r) {
  return r.ok() ? describe(*r) : kFails;
}

struct Case {
  std::string body, want;
};

// Repeated keys are the subtle part. Two "data" objects merge, so uploaded from the first and
// failed from the second both survive. A second "failed" list replaces the first, so the reason
// "r" of the old entry does not reach the new entry "b". Within one entry a repeated "name"
// changes only the name, which gives "b/r".
TEST(DecodeUploadResponse, Table) {
  // The text of a reply whose members all keep their defaults, expected wherever a body decodes
  // but sets nothing shown here.
  const std::string zero = "code=0 uploaded=[] failed=[] message=";
  // Integers must fit 64 signed bits and be written without fraction or exponent:
  // 9223372036854775807 decodes, one more fails, and so do 1.0 and 1e2 although their values are
  // whole. An invalid UTF-8 byte does not fail the body; \xFF comes out as U+FFFD, the bytes EF BF
  // BD.
  const Case cases[] = {
      // Top level.
      {"null", zero},
      {"{}", zero},
      {"", kFails},
      {"[]", kFails},
      {"\"x\"", kFails},
      {"0", kFails},
      {"false", kFails},
      {"{\"code\":1} x", kFails},
      // Key matching.
      {R"({"Code":1})", "code=1 uploaded=[] failed=[] message="},
      {R"({"CODE":2,"Message":"m"})", "code=2 uploaded=[] failed=[] message=m"},
      {R"({"\u0063ode":3})", "code=3 uploaded=[] failed=[] message="},
      {R"({"codes":1,"cod":2,"co_de":3})", zero},
      // Integers.
      {R"({"code":9223372036854775807})",
       "code=9223372036854775807 uploaded=[] failed=[] message="},
      {R"({"code":-9223372036854775808})",
       "code=-9223372036854775808 uploaded=[] failed=[] message="},
      {R"({"code":-0})", zero},
      {R"({"code":9223372036854775808})", kFails},
      {R"({"code":-9223372036854775809})", kFails},
      {R"({"code":100000000000000000000})", kFails},
      {R"({"code":"0"})", kFails},
      {R"({"code":1.0})", kFails},
      {R"({"code":1e2})", kFails},
      {R"({"code":1E400})", kFails},
      {R"({"code":true})", kFails},
      {R"({"code":[]})", kFails},
      {R"({"code":{}})", kFails},
      // Texts.
      {R"({"message":1})", kFails},
      {R"({"message":false})", kFails},
      {R"({"message":{}})", kFails},
      {R"({"message":["m"]})", kFails},
      {"{\"message\":\"a\xFF\"}", "code=0 uploaded=[] failed=[] message=a\xEF\xBF\xBD"},
      // Nested record and lists.
      {R"({"data":{"uploaded":["/f/a.png",null,"/f/b"],"failed":[null,{"name":"x","reason":"y"}]}})",
       "code=0 uploaded=[/f/a.png;;/f/b;] failed=[/;x/y;] message="},
      {R"({"data":null,"message":null})", zero},
      {R"({"data":{"uploaded":null,"failed":null}})", zero},
      {R"({"data":[]})", kFails},
      {R"({"data":1})", kFails},
      {R"({"data":"x"})", kFails},
      {R"({"data":{"uploaded":"a"}})", kFails},
      {R"({"data":{"uploaded":{}}})", kFails},
      {R"({"data":{"uploaded":[1]}})", kFails},
      {R"({"data":{"uploaded":[["a"]]}})", kFails},
      {R"({"data":{"uploaded":[{}]}})", kFails},
      {R"({"data":{"failed":{"name":"x"}}})", kFails},
      {R"({"data":{"failed":["x"]}})", kFails},
      {R"({"data":{"failed":[[]]}})", kFails},
      {R"({"data":{"failed":[{"name":1}]}})", kFails},
      // Unknown keys are skipped whole, whatever their value.
      {R"({"extra":{"code":7,"deep":[[{"x":[1,true,null,{}]}]]},"code":1})",
       "code=1 uploaded=[] failed=[] message="},
      {R"({"data":{"code":5,"message":"inner"}})", zero},
      {R"({"data":{"failed":[{"name":"n","extra":[{"reason":1}]}]}})",
       "code=0 uploaded=[] failed=[n/;] message="},
      // Repeated keys: scalars and lists replace, records merge, null keeps
      // a scalar and empties a list.
      {R"({"code":1,"Code":2})", "code=2 uploaded=[] failed=[] message="},
      {R"({"code":5,"code":null,"message":"a","message":null})",
       "code=5 uploaded=[] failed=[] message=a"},
      {R"({"message":"a","message":"b"})", "code=0 uploaded=[] failed=[] message=b"},
      {R"({"data":{"uploaded":["a","b"],"uploaded":["c"]}})",
       "code=0 uploaded=[c;] failed=[] message="},
      {R"({"data":{"uploaded":["a"],"uploaded":null}})", zero},
      {R"({"data":{"uploaded":["a"]},"data":{"failed":[{"name":"n"}]}})",
       "code=0 uploaded=[a;] failed=[n/;] message="},
      {R"({"data":{"failed":[{"name":"a","reason":"r"}],"failed":[{"NAME":"b"}]}})",
       "code=0 uploaded=[] failed=[b/;] message="},
      {R"({"data":{"failed":[{"name":"a","reason":"r","name":"b"}]}})",
       "code=0 uploaded=[] failed=[b/r;] message="},
  };
  // EXPECT_EQ goes on after a mismatch, so one run reports every bad row, and the streamed body
  // tells which row it was.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(decodeUploadResponse(c.body)), c.want) << c.body;
    // A deletion's reply is the same envelope, decoded by the same rules.
    EXPECT_EQ(outcome(decodeDeleteResponse(c.body)), c.want) << c.body;
  }
}

// The same decoding rules on a deeper record, plus keys with underscores: "PAGE_SIZE" matches
// page_size, while "pagesize" and "page-size" count as unknown keys and are skipped. Negative
// numbers pass, as total -5 shows, so range checks are up to the code that uses the page.
TEST(DecodeListResponse, Table) {
  const std::string zero = "code=0 message= total=0 page=0 page_size=0 files=[]";
  const Case cases[] = {
      {"null", zero},
      {"", kFails},
      {"[{}]", kFails},
      {R"({"code":0,"message":"ok","data":{"total":3,"page":2,"page_size":45,)"
       R"("files":[{"name":"a b.png","size":"1.2 KB","mod_time":"2024-05-01 10:00"},null]}})",
       "code=0 message=ok total=3 page=2 page_size=45 files=[a b.png/1.2 KB/2024-05-01 10:00;//;]"},
      {R"({"code":1,"message":"100% 失败"})",
       "code=1 message=100% 失败 total=0 page=0 page_size=0 files=[]"},
      // Only letter case may differ in a key.
      {R"({"data":{"Page_Size":7}})", "code=0 message= total=0 page=0 page_size=7 files=[]"},
      {R"({"data":{"PAGE_SIZE":8}})", "code=0 message= total=0 page=0 page_size=8 files=[]"},
      {R"({"data":{"pageSize":9,"page-size":9,"pagesize":9}})", zero},
      {R"({"DATA":{"FILES":[{"NAME":"x","Mod_Time":"t","modTime":"u"}]}})",
       "code=0 message= total=0 page=0 page_size=0 files=[x//t;]"},
      {R"({"data":{"total":-5,"page_size":-1}})",
       "code=0 message= total=-5 page=0 page_size=-1 files=[]"},
      // Wrong types anywhere fail the whole page.
      {R"({"data":{"files":[{"name":"a","size":12}]}})", kFails},
      {R"({"data":{"files":[{"mod_time":1700000000}]}})", kFails},
      {R"({"data":{"files":[{"name":null,"size":null}],"total":"3"}})", kFails},
      {R"({"data":{"page":1.5}})", kFails},
      {R"({"data":{"files":{}}})", kFails},
      {R"({"data":{"files":["a"]}})", kFails},
      {R"({"message":0})", kFails},
      // Repeated keys.
      {R"({"data":{"files":[{"name":"a"},{"name":"b"}],"files":[{"name":"c"}]}})",
       "code=0 message= total=0 page=0 page_size=0 files=[c//;]"},
      {R"({"data":{"total":1,"page":3},"data":{"page":2}})",
       "code=0 message= total=1 page=2 page_size=0 files=[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(decodeListResponse(c.body)), c.want) << c.body;
  }
}

}  // namespace
}  // namespace ravlo
