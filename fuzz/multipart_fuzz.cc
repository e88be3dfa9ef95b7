// The service's streaming form reader: a body read whole and the same body
// read in small pieces give the same verdict, and an accepted body the same
// parts, heads and contents; content is passed on in pieces of at least
// 128 KiB, but for each part's last. A run of filler bytes, up to 320 KiB,
// can be put anywhere in the body so that large content is read too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "server/multipart.h"

using namespace ravlo;

namespace {

struct Trace {
  std::string text;         // "<name|filename>" per part, its content, "!" at its end
  bool smallPiece = false;  // a piece under 128 KiB that was not a part's last
  bool ok = true;
};

Trace read(std::string_view body, std::size_t piece) {
  Trace t;
  server::MultipartReader r;
  std::vector<std::size_t> sizes;
  r.onPart = [&](const server::PartHead& h) {
    t.text += "<" + h.name + "|" + (h.hasFilename ? h.filename : "-") + ">";
    sizes.clear();
  };
  r.onData = [&](std::string_view d) {
    t.text.append(d);
    sizes.push_back(d.size());
  };
  r.onEnd = [&] {
    for (std::size_t i = 0; i + 1 < sizes.size(); i++) t.smallPiece |= sizes[i] < 128 * 1024;
    t.text += "!";
  };
  server::startMultipart(r, "b0undary");
  for (std::size_t at = 0; at < body.size(); at += piece) {
    t.ok = server::feedMultipart(r, body.substr(at, piece)) && t.ok;
  }
  t.ok = server::finishMultipart(r) && t.ok;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t piece = 1 + data[0] % 64 * (data[0] & 0x80 ? 1024 : 1);
  const std::size_t filler = data[1] * 1280;  // up to 320 KiB
  std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
  body.insert(data[2] * body.size() / 256, filler, 'x');

  const Trace whole = read(body, body.size() + 1);
  const Trace split = read(body, piece);
  FUZZ_CHECK(whole.ok == split.ok);
  if (whole.ok) FUZZ_CHECK(whole.text == split.text);
  FUZZ_CHECK(!whole.smallPiece && !split.smallPiece);
  return 0;
}
