// Stored file names: which names are allowed, how a taken name is numbered,
// and how a name is written into a public URL path.
#pragma once

#include <string>
#include <string_view>

namespace ravlo::server {

// Longest stored name in bytes, the usual file system limit.
inline constexpr size_t kMaxNameBytes = 255;

// Prefix of the temporary files that uploads are written to; names with it
// are reserved.
inline constexpr std::string_view kTempPrefix = ".upload-";

// The folder under the storage root where the service keeps its own state
// (digests, unfinished resumable uploads). Its name has the reserved prefix,
// so no stored file can take it, and as a folder it is never listed, served
// or deleted.
inline constexpr std::string_view kStateDir = ".upload-state";

// Whether NAME may name a stored file: one path element of valid UTF-8, at
// most 255 bytes, not "." or "..", without "/", "\" or control characters,
// and not starting with the temporary prefix.
bool isValidName(std::string_view name);

// Whether an upload may store a new file as NAME: a valid name without
// format characters (Unicode general category Cf: the bidirectional
// controls, zero-width characters and the like), which would make a name
// read as another one. Files stored before keep their names.
bool isValidNewName(std::string_view name);

// NAME with the number N inserted before its extension: "a.png" and 2 give
// "a (2).png", ".profile" and 1 give ".profile (1)". The stem is shortened at
// a character boundary when the result would exceed 255 bytes.
std::string numberedName(std::string_view name, int n);

// NAME percent-escaped as one URL path element: every byte but ASCII letters,
// digits and "-._~" becomes "%XX".
std::string escapePathElement(std::string_view name);

// The public path that an upload's reply gives for the stored file NAME:
// "/files/" and the escaped name.
std::string storedEntry(std::string_view name);

}  // namespace ravlo::server
