/*
 * Creates a chain of folders, replaces a file through a temporary one and makes a path absolute,
 * all with wide-character Windows calls. Paths are converted from UTF-8 for these calls, and a
 * failure returns with the operation and path. The replacement must keep its order of write,
 * flush, close and move: the file is opened without sharing, so it can't be moved while still
 * open.
 */
#include <windows.h>

#include "os/file.h"
#include "os/private_file.h"
#include "os/wide-win32.h"

namespace ravlo::os {

// A folder under the user's profile (LOCALAPPDATA) inherits an access list
// that admits only the user, the system and administrators.
Status makePrivateDirs(const std::string& dir) {
  // Starts past the drive root: for C:\a\b the parts are C:\a and C:\a\b.
  for (std::size_t at = 3; at <= dir.size(); at++) {
    if (at != dir.size() && dir[at] != '\\' && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (!CreateDirectoryW(widePath(part).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return opError("mkdir", part);
    }
  }
  return Ok{};
}

Status writeFileAtomically(const std::string& path, std::string_view data) {
  const std::string temp = path + ".tmp";
  HANDLE h = CreateFileW(widePath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return opError("open", temp);
  File file(h, temp);
  if (auto ok = writeAll(file, data); !ok) return ok;
  if (!FlushFileBuffers(h)) return opError("sync", temp);
  if (auto ok = closeFile(file); !ok) return ok;
  if (!MoveFileExW(widePath(temp).c_str(), widePath(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Read before DeleteFileW, which may set another error code.
    const DWORD err = GetLastError();
    DeleteFileW(widePath(temp).c_str());
    return opError("rename", temp, err);
  }
  return Ok{};
}

Result<std::string> absolutePath(const std::string& path) {
  const std::wstring wide = toWide(path);
  // Without a buffer the call returns the size needed, terminating null included; the second call
  // returns the length without it. A count not below the size means the path no longer fits.
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return opError("abs", path);
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return opError("abs", path);
  full.resize(n);
  return fromWide(full);
}

}  // namespace ravlo::os
