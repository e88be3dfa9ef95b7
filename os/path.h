// Lexical path handling: pure string functions, with the path style as a
// parameter so both styles can be used and tested on any host.
#pragma once

#include <string>
#include <string_view>

namespace ravlo::os {

enum class PathStyle { kPosix, kWindows };

#ifdef _WIN32
inline constexpr PathStyle kHostStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kHostStyle = PathStyle::kPosix;
#endif

// The shortest path naming the same file by lexical processing alone:
// repeated separators and "." elements removed, "name/.." pairs resolved,
// ".." right after a root dropped. "" gives "."; a relative path stays
// relative. In Windows style every "/" becomes "\" and a volume name (a
// drive letter "C:" or a UNC "\\server\share") is kept in front.
std::string cleanPath(std::string_view path, PathStyle style = kHostStyle);

// DIR and NAME joined with the separator, then cleaned; an empty part is
// left out. joinPath(".", "a.txt") is "a.txt". In Windows style a bare drive
// takes no separator: joinPath("C:", "a") is "C:a", relative to the drive's
// current directory.
std::string joinPath(std::string_view dir, std::string_view name, PathStyle style = kHostStyle);

// The last element of PATH: trailing separators removed, then (Windows
// style) a leading volume name removed, then what follows the last
// separator ("/" only in POSIX style, "/" or "\" in Windows style).
// "" gives "."; a path of only separators gives the separator.
std::string baseName(std::string_view path, PathStyle style = kHostStyle);

}  // namespace ravlo::os
