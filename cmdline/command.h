// A small command tree: nested commands, boolean flags, help and usage texts,
// and a parser run that selects one command and calls its run action.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ravlo::cmdline {

using Args = std::vector<std::string>;

// Where a run writes its texts: standard output and standard error.
using Sink = std::function<void(std::string_view)>;
struct Streams {
  Sink out;
  Sink err;
};

// A boolean flag, off by default. "--name" or "-s" turn it on; "--name=V" and
// "-s=V" set it from V.
struct Flag {
  std::string name;     // long name, without hyphens
  char shorthand = 0;   // short letter, or 0 for none
  std::string usage;    // description shown in the usage block
  bool hidden = false;  // left out of the usage block
  bool value = false;
};

// Completion directive bits: how the shell treats the candidates.
enum Directive : unsigned {
  kDefault = 0,    // candidates, or file names when there are none
  kError = 1,      // completion failed: offer nothing
  kNoSpace = 2,    // no space after an inserted candidate
  kNoFiles = 4,    // no file names, even without candidates
  kKeepOrder = 8,  // show the candidates in the given order
};

struct Candidate {
  std::string value;
  std::string description;  // may be empty
};

struct Completion {
  std::vector<Candidate> candidates;
  unsigned directive = kDefault;
};

// Tests the positional arguments; fails with the text to show.
using ArgRule = std::function<Status(const Args& args)>;
// The command's work, given the positional arguments in order.
using RunAction = std::function<void(const Args& args)>;
// Candidates for the positional argument being completed, given the
// positional arguments before it.
using CompleteAction = std::function<Completion(const Args& args, const std::string& toComplete)>;

struct Command {
  std::string use;  // usage text; its first word is the command's name
  std::vector<std::string> aliases;
  std::string shortDesc;
  std::string longDesc;
  std::string example;
  bool hidden = false;
  ArgRule argRule;          // optional
  RunAction run;            // a command without one only shows its help
  CompleteAction complete;  // optional
  std::vector<Flag> flags;
  std::vector<Command> commands;  // subcommands

  bool noFlagParsing = false;     // every argument is positional
  bool noFlagsInUseLine = false;  // the usage line never gets " [flags]"

  // Set by execute(): the parent command, and the name or alias by which the
  // selected command was called.
  Command* parent = nullptr;
  std::string calledAs;
};

// The subcommand of CMD whose name or alias is WORD (exactly), or null.
Command* findSubcommand(Command& cmd, std::string_view word);

// CMD's flag with the long name NAME, or null.
Flag* findFlag(Command& cmd, std::string_view name);

// The first word of the command's usage text.
std::string name(const Command& cmd);

// The names from the root down to CMD, joined by single spaces.
std::string commandPath(const Command& cmd);

// "requires at least N arg(s), only received M" when fewer than N are given.
ArgRule minimumArgs(std::size_t n);

// A flag's name in error messages: "-h, --help", or "--name" without a short letter.
std::string flagDisplayName(const Flag& flag);

// Adds "-h"/"--help" ("help for NAME") to CMD when it has no help flag yet.
void ensureHelpFlag(Command& cmd);

// Sets every command's parent pointer below ROOT. The tree must not gain or
// lose commands afterwards while the pointers are in use.
void linkTree(Command& root);

// The command selected from ARGS starting at ROOT, and its own arguments
// (ARGS less the words that named the commands on the way down).
struct Selection {
  Command* command = nullptr;
  Args args;
};
Selection selectCommand(Command& root, const Args& args);

// Parses CMD's flags out of ARGS, setting their values; returns the
// positional arguments in order, or the flag error.
Result<Args> parseFlags(Command& cmd, const Args& args);

// The usage block and the full help text of CMD (parent pointers linked).
std::string usageText(const Command& cmd);
std::string helpText(const Command& cmd);

// True when the subcommand is listed as something to run: not hidden, with a
// run action or an available subcommand of its own, and not the help command.
bool isAvailable(const Command& cmd);

// Runs ROOT over ARGS (the process arguments without the program name):
// adds the built-in help, completion and completion-request commands, selects
// a command, parses its flags and shows its help or calls its run action.
// On a flag or argument error, writes "Error: TEXT" and the selected command's
// usage block to STREAMS.err and fails with TEXT.
Status execute(Command& root, const Args& args, const Streams& streams);

}  // namespace ravlo::cmdline
