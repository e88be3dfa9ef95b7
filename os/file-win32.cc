/*
 * Implements the file interface on the Win32 API, with paths widened by widePath before they reach
 * the system. openRead and createNew wrap a raw handle in a File, which owns it from then on;
 * fileStamp, readAt and writeAll borrow that handle and closeFile gives it up. statPath and
 * readDirNames work on handles of their own and close them before returning. Where a cleanup call
 * follows a system call that may have failed, the error code is saved first, because the cleanup
 * can replace the thread's last error.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "os/file.h"
#include "os/wide-win32.h"

namespace ravlo::os {
namespace {

std::uint64_t joinSize(DWORD high, DWORD low) {
  // The cast must come before the shift: DWORD has 32 bits, and shifting it by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

bool isSep(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Whether the reparse point at PATH is a symbolic link or a junction, which
// count as links; other reparse points (cloud placeholders, ...) don't.
bool isLinkReparse(const std::wstring& path) {
  // The find data carries the reparse tag in dwReserved0, but only for an entry with the reparse
  // attribute, so lstatPath tests that attribute before calling. A failed lookup counts as "not a
  // link".
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(path.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

}  // namespace

Result<FileInfo> statPath(const std::string& path) {
  // Opening the file resolves links; BACKUP_SEMANTICS lets directories open.
  HANDLE h = CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return opError("stat", path);
  // Size and attributes are asked only of disk files; anything else that opens is reported as
  // kOther with size 0.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return FileInfo{FileType::kOther, 0};  // a device or a pipe
  }
  BY_HANDLE_FILE_INFORMATION data;
  const BOOL ok = GetFileInformationByHandle(h, &data);
  // Read before CloseHandle, which may overwrite it.
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return opError("stat", path, err);
  FileInfo info;
  info.type = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::kDirectory
                                                                      : FileType::kRegular;
  info.size = joinSize(data.nFileSizeHigh, data.nFileSizeLow);
  return info;
}

Result<FileInfo> lstatPath(const std::string& path) {
  const std::wstring wide = widePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
    return opError("lstat", path);
  FileInfo info;
  // A link to a directory is not one itself.
  const bool link =
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isLinkReparse(wide);
  // The link test comes first because a link to a directory also carries the directory attribute.
  // When no branch applies, the type stays at its default, kRegular.
  if (link) {
    info.type = FileType::kLink;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.type = FileType::kDirectory;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    info.type = FileType::kOther;
  }
  info.size = joinSize(data.nFileSizeHigh, data.nFileSizeLow);
  return info;
}

Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  std::wstring pattern = widePath(dir);
  const DWORD attrs = GetFileAttributesW(pattern.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return opError("open", dir);
  // The attribute query succeeded, so there is no system error to report and the code is given
  // explicitly.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return opError("open", dir, ERROR_DIRECTORY);
  // A separator is added only where one is needed: "C:\a" becomes "C:\a\*" and "C:\" becomes
  // "C:\*". "C:" becomes "C:*", which still means the current directory of that drive; a backslash
  // would turn it into the root.
  if (!pattern.empty() && !isSep(pattern.back()) && pattern.back() != L':') pattern += L'\\';
  pattern += L'*';

  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // Other directories list at least "." and "..", so finding nothing is an empty result here and
    // not a failure.
    if (err == ERROR_FILE_NOT_FOUND) return names;  // an empty drive root
    return opError("open", dir, err);
  }
  DWORD err = ERROR_NO_MORE_FILES;
  do {
    std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(fromWide(name));
  } while (FindNextFileW(h, &data) || (err = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return opError("readdirent", dir, err);
  // The system returns names in an order that depends on the file system, so the promised byte
  // order is made here, on the converted names.
  std::sort(names.begin(), names.end());
  return names;
}

Result<File> openRead(const std::string& path) {
  // Only a file on disk is read: a device or a pipe is refused, by its
  // attributes before opening and by the open handle's type after.
  const std::wstring wide = widePath(path);
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return opError("open", path);
  // Without BACKUP_SEMANTICS, CreateFileW refuses a directory with an access error; testing first
  // gives the accurate reason.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return opError("open", path, ERROR_DIRECTORY);
  if ((attrs & FILE_ATTRIBUTE_DEVICE) != 0) return notRegularFile(path);
  // Sharing all three kinds of access lets other programs write, rename or delete the file while
  // it is open here.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return opError("open", path);
  // From here the File owns the handle, so the refusal below closes it too. CreateFileW's failure
  // value differs from File::kInvalid and has to be ruled out before this point.
  File file(h, path);
  if (GetFileType(h) != FILE_TYPE_DISK) return notRegularFile(path);
  return file;
}

Result<FileStamp> fileStamp(const File& file) {
  LARGE_INTEGER size;
  FILE_BASIC_INFO times;
  // Size alone would miss an overwrite of equal length, so both times are part of the stamp.
  if (!GetFileSizeEx(file.handle, &size) ||
      !GetFileInformationByHandleEx(file.handle, FileBasicInfo, &times, sizeof times))
    return opError("stat", file.path);
  return FileStamp{static_cast<std::uint64_t>(size.QuadPart), times.LastWriteTime.QuadPart,
                   times.ChangeTime.QuadPart};
}

Result<std::size_t> readAt(File& file, std::uint64_t offset, char* buf, std::size_t n) {
  // A positioned read moves the file pointer here, so put it back after.
  LARGE_INTEGER zero{}, current{};
  if (!SetFilePointerEx(file.handle, zero, &current, FILE_CURRENT))
    return opError("seek", file.path);
  OVERLAPPED at{};
  // The 64-bit offset travels in two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so a larger request is capped and yields a short read, which
  // the interface allows.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, MAXDWORD));
  const BOOL ok = ReadFile(file.handle, buf, want, &got, &at);
  const DWORD err = GetLastError();
  SetFilePointerEx(file.handle, current, nullptr, FILE_BEGIN);
  if (!ok) {
    // With an explicit offset, a read at or past the end fails with this code; callers expect 0
    // bytes instead.
    if (err == ERROR_HANDLE_EOF) return std::size_t{0};
    return opError("read", file.path, err);
  }
  return static_cast<std::size_t>(got);
}

Status writeAll(File& file, std::string_view data) {
  // Each pass drops what was written, so short writes and data beyond the 32-bit count are both
  // continued. Empty data makes no system call.
  while (!data.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAXDWORD));
    if (!WriteFile(file.handle, data.data(), want, &put, nullptr))
      return opError("write", file.path);
    data.remove_prefix(put);
  }
  return Ok{};
}

Status closeFile(File& file) {
  if (!file.isOpen()) return Ok{};
  HANDLE h = file.handle;
  // Cleared before the close, so that even after a failure the destructor or a second call won't
  // close the same handle again.
  file.handle = File::kInvalid;
  if (!CloseHandle(h)) return opError("close", file.path);
  return Ok{};
}

Status removePath(const std::string& path) {
  const std::wstring wide = widePath(path);
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  // A link to a directory has the directory attribute as well, and RemoveDirectoryW then removes
  // the link, not its target. If the attributes can't be read, DeleteFileW is tried and supplies
  // the error.
  const bool isDir = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!(isDir ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str())))
    return opError("remove", path);
  return Ok{};
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; both
  // lead to an empty string and the fallback below.
  std::wstring dir(buf, n > 0 && n <= MAX_PATH ? n : 0);
  if (dir.empty()) return "C:\\Windows\\Temp";
  // Keep the separator of a root such as "C:\".
  if (dir.size() > 3 && isSep(dir.back())) dir.pop_back();
  return fromWide(dir);
}

Result<File> createNew(const std::string& path) {
  HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return File(h, path);
  const DWORD err = GetLastError();
  Error error = opError("open", path, err);
  // createTemp draws another number only for this kind; other errors end its loop.
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) error.kind = ErrorKind::kExists;
  return error;
}

Status secureRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, ULONG_MAX));
    // A null algorithm handle is valid only together with the system-preferred flag.
    const NTSTATUS status = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // An NTSTATUS is negative on failure. The cast prints it unsigned, so 0xC000000D reads as
    // 3221225485.
    if (status < 0)
      return fail("BCryptGenRandom",
                  "status " + std::to_string(static_cast<unsigned long>(status)));
    p += chunk;
    n -= chunk;
  }
  return Ok{};
}

}  // namespace ravlo::os
