// A request body read from a text in memory, for tests that send through
// the transport directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/transport.h"

namespace ravlo::test {

// CONTENT as a body; AT is where the next read starts. Both must outlive it.
inline net::BodySource textBody(const std::string& content, std::uint64_t& at) {
  return net::BodySource{content.size(),
                         [&content, &at](char* buf, std::size_t n) -> Result<std::size_t> {
                           n = std::min<std::size_t>(n, content.size() - at);
                           std::memcpy(buf, content.data() + at, n);
                           at += n;
                           return n;
                         },
                         [&at]() -> Status {
                           at = 0;
                           return Ok{};
                         }};
}

}  // namespace ravlo::test
