// The standard streams: UTF-8 text in and out, whatever the platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ravlo::os {

// Prepares the standard streams; call once at start.
void initConsole();

// The two output streams.
enum class OutStream { kOut, kErr };

// Writes TEXT to STREAM in one piece. Errors are ignored.
void writeStream(OutStream stream, std::string_view text);

// Writes TEXT to standard output in one piece. Errors are ignored.
void writeOut(std::string_view text);

// Writes TEXT to standard error in one piece. Errors are ignored.
void writeErr(std::string_view text);

// What standard error is connected to.
struct ErrTerminal {
  bool isTerminal = false;  // a terminal (a console on Windows)
  std::size_t columns = 0;  // its width in cells; 0 when unknown
  bool vt = false;          // it takes VT escape sequences
};

// Standard error as it is now (the width may change while the program runs).
ErrTerminal errTerminal();

// The cells a line written to standard output may take on the terminal (a
// console on Windows) it is connected to without wrapping; 0 when it is
// not one or its width is unknown.
std::size_t outTerminalColumns();

// Reads up to N bytes of standard input into BUF; 0 at the end of input or
// on an error.
std::size_t readIn(char* buf, std::size_t n);

// The next line of standard input without its line feed, trimmed of white
// space (trimSpace); nothing once standard input has ended. Standard input is
// read through one buffer of 4096 bytes for the whole run, so a line may be
// longer than the buffer; a read error counts as the end of input.
std::optional<std::string> readLineOrEnd();

}  // namespace ravlo::os
