/*
 * Reads a whole file into memory under a size limit, by making room for one byte more than the
 * limit allows.
 */
#include "os/private_file.h"

#include "base/format.h"
#include "os/file.h"

namespace ravlo::os {

Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
  auto file = openRead(path);
  if (!file) return std::move(file).takeError();
  // With a limit of 10 the buffer holds 11: a file of 10 bytes stops at 10 and passes, a longer
  // one fills all 11 and fails.
  std::string out(maxBytes + 1, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    auto got = readAt(*file, done, out.data() + done, out.size() - done);
    if (!got) return std::move(got).takeError();
    if (*got == 0) break;
    done += *got;
  }
  if (done > maxBytes) return Error{format("read %s: larger than %d bytes", path, maxBytes)};
  out.resize(done);
  return out;
}

}  // namespace ravlo::os
