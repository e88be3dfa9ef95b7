/*
 * Inflates a compressed body piece by piece with one zlib stream that lives across write() calls.
 * Each call feeds its piece through a fixed output buffer to the sink, and finish(), called after
 * the last piece, tells a complete body from a cut one.
 */
#include "net/gunzip.h"

#include <zlib.h>

#include <string>

#include "base/ascii.h"

namespace ravlo::net {

bool isGzipEncoding(std::string_view encoding) {
  return equalFoldASCII(encoding, "gzip") || equalFoldASCII(encoding, "x-gzip") ||
         equalFoldASCII(encoding, "deflate");
}

struct Gunzip::State {
  z_stream z{};
  bool started = false;  // some input arrived
  bool ended = true;     // at the end of a member (or before the first)
  // Reused by every inflate() call, so a sink must copy what it wants to keep.
  std::string out = std::string(64 * 1024, '\0');

  ~State() { inflateEnd(&z); }
};

Gunzip::Gunzip() : state_(std::make_unique<State>()) {
  // 32 added to the window size: a gzip or a zlib header, whichever comes.
  inflateInit2(&state_->z, 32 + 15);
}

Gunzip::~Gunzip() = default;

Status Gunzip::write(std::string_view encoded, const DataSink& sink) {
  State& s = *state_;
  z_stream& z = s.z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
  z.avail_in = static_cast<uInt>(encoded.size());
  while (z.avail_in > 0) {
    // Reset only when more input is there: after the last member ended stays true, which finish()
    // relies on.
    if (s.ended && s.started) inflateReset(&z);  // a further gzip member follows
    s.started = true;
    s.ended = false;
    z.next_out = reinterpret_cast<Bytef*>(s.out.data());
    z.avail_out = static_cast<uInt>(s.out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible. Z_NEED_DICT is refused here too.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return Error{std::string("invalid compressed body: ") + (z.msg ? z.msg : "zlib error")};
    }
    const std::size_t produced = s.out.size() - z.avail_out;
    if (produced > 0) {
      if (auto ok = sink(std::string_view(s.out.data(), produced)); !ok) return ok;
    }
    if (rc == Z_STREAM_END) {
      s.ended = true;
    } else if (produced == 0 && z.avail_in > 0 && rc == Z_BUF_ERROR) {
      // Input is left but nothing moved, so another pass would loop forever.
      return Error{"invalid compressed body"};
    }
  }
  return Ok{};
}

// An empty body passes, as ended starts out true.
Status Gunzip::finish() const {
  if (!state_->ended) return Error{"unexpected EOF in compressed body"};
  return Ok{};
}

}  // namespace ravlo::net
