// Decoding of a reply body sent with Content-Encoding gzip (or deflate, in
// its zlib form), piece by piece as it arrives.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "net/transport.h"

namespace ravlo::net {

// Whether a body with the Content-Encoding ENCODING is decoded here.
bool isGzipEncoding(std::string_view encoding);

class Gunzip {
 public:
  Gunzip();
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes the next piece of the encoded body and hands what it yields to
  // SINK. An error of SINK comes back as it is.
  Status write(std::string_view encoded, const DataSink& sink);
  // Checks that the body ended where its encoded stream ends.
  Status finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ravlo::net
