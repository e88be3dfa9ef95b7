// East Asian width mode: whether Ambiguous characters take two cells.
#pragma once

namespace ravlo::text {

// The variable that overrides the platform's test: when set and non-empty,
// the mode is on exactly when it is "1".
inline constexpr const char* kEastAsianVariable = "RAVLO_EAST_ASIAN";

// The mode for the whole run, decided on the first call.
bool eastAsianMode();

// Decides the mode afresh from the override variable, else the platform.
bool detectEastAsianMode();

// The platform's own test: a CJK locale on POSIX, a CJK console output code
// page on Windows.
bool platformEastAsianMode();

}  // namespace ravlo::text
