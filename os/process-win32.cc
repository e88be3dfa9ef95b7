#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include "os/process.h"
#include "os/wide-win32.h"

namespace ravlo::os {
namespace {

// Closes a snapshot handle on every way out.
struct Snapshot {
  HANDLE handle;
  ~Snapshot() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

// Looks up this process in a snapshot of the process list for its parent's
// id, then the parent's entry for its executable's file name.
std::string parentExecutableName() {
  Snapshot snap{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snap.handle == INVALID_HANDLE_VALUE) return {};
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  bool found = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap.handle, &entry); ok;
       ok = Process32NextW(snap.handle, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found = true;
      break;
    }
  }
  if (!found) return {};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap.handle, &entry); ok;
       ok = Process32NextW(snap.handle, &entry)) {
    if (entry.th32ProcessID == parent) return fromWide(entry.szExeFile);
  }
  return {};
}

}  // namespace ravlo::os
