// UTF-8 and UTF-16 conversions and error texts for the Windows variants.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/longpath.h"

namespace ravlo::os {

// TEXT as UTF-16; invalid UTF-8 becomes U+FFFD.
inline std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// TEXT as UTF-8; a lone surrogate becomes U+FFFD.
inline std::string fromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// PATH for the wide file API. A path whose absolute form is long goes in
// that form, made extended-length, since it would fail otherwise; any
// other path goes as it is.
inline std::wstring widePath(std::string_view path) {
  // Directories take names of at most MAX_PATH - 12 characters.
  constexpr DWORD kShort = MAX_PATH - 12;
  std::wstring wide = toWide(path);
  if (wide.empty() || wide.starts_with(L"\\\\?\\")) return wide;
  std::wstring full(std::max<std::size_t>(wide.size() + 1, MAX_PATH), L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {  // too small: N is the size needed
    full.resize(n);
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  }
  if (n == 0 || n < kShort || n >= full.size()) return wide;
  full.resize(n);
  return toWide(extendedLengthPath(fromWide(full)));
}

// The system's message for error code ERR, without the trailing line break.
inline std::string errorText(DWORD err) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) return "error " + std::to_string(err);
  std::wstring_view msg(buf, n);
  while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' '))
    msg.remove_suffix(1);
  std::string out = fromWide(msg);
  LocalFree(buf);
  return out;
}

// "<op> <path>: <message>" for error code ERR.
inline Error opError(std::string_view op, std::string_view path, DWORD err = GetLastError()) {
  std::string prefix(op);
  prefix += ' ';
  prefix += path;
  return fail(prefix, errorText(err));
}

}  // namespace ravlo::os
