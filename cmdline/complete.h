// Shell completion: the `completion` command with its scripts, and the hidden
// command that the scripts call to get the candidates for a command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmdline/command.h"

namespace ravlo::cmdline {

// The hidden completion request command, and its alias that asks for values
// without descriptions.
inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteRequestNoDesc = "__completeNoDesc";

// The shells that `completion` writes scripts for, in the order listed.
inline constexpr std::string_view kShells[] = {"bash", "zsh", "fish", "powershell"};

// `completion` with one subcommand per shell, each writing its script to
// STREAMS.out; ROOT names the program in the scripts.
Command completionCommand(Command& root, const Streams& streams);

// The hidden request command. Its arguments are a command line after the
// program name, the last being the word to complete (possibly empty). It
// writes one candidate per line ("value" or "value<TAB>description"), then
// ":" and the directive number to STREAMS.out, and "Completion ended with
// directive: NAMES" to STREAMS.err.
Command completeRequestCommand(Command& root, const Streams& streams);

// The candidates for completing TOCOMPLETE after WORDS, from ROOT down.
// ROOT's tree must be linked.
Completion completeWords(Command& root, const Args& words, const std::string& toComplete);

// The subcommands of CMD that one may type (available ones and help) whose
// names start with PREFIX, sorted by name, with their short descriptions.
std::vector<Candidate> subcommandCandidates(const Command& cmd, std::string_view prefix);

// The names of the directive's bits, such as "no-files, keep-order", or
// "default" for none.
std::string directiveNames(unsigned directive);

// The completion script for SHELL (one of kShells) of the program PROGRAM.
// With DESCRIPTIONS off, the script requests values only.
std::string completionScript(std::string_view shell, std::string_view program, bool descriptions);

}  // namespace ravlo::cmdline
