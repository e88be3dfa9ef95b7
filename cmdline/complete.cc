/*
 * Builds the command that prints shell completion scripts and the hidden command that those
 * scripts call back, and works out the candidates for a half-typed command line. In a request the
 * last argument is the word to complete; the words before it select a command, whose flags,
 * subcommands and own hook then supply candidates. They leave as text lines followed by a numeric
 * directive. The hooks of both commands hold a reference to the root and look themselves up in its
 * tree when they run, so the root must outlive them and contain them under their usual names.
 */
#include "cmdline/complete.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/format.h"

namespace ravlo::cmdline {
namespace {

// How to load a shell's completion script, each "%s" standing for the
// program's name.
struct Loading {
  std::string_view shell;
  std::string_view before;  // what must be in place first, if anything
  std::string_view now;     // the command that loads it in the current shell
  std::string_view always;  // how to load it in every new shell
};

// The program's name is filled into now and always, while before is inserted as it stands, so a
// "%s" there would reach the user unreplaced.
constexpr Loading kLoadings[] = {
    {"bash", "The script uses the bash-completion package when it is installed.\n\n",
     "source <(%s completion bash)",
     "save the script once:\n\n"
     "  %s completion bash > ~/.local/share/bash-completion/completions/%s\n\n"
     "or add the source line above to ~/.bashrc.\n"},
    {"zsh",
     "The completion system must be enabled. If it is not, add this line to ~/.zshrc:\n\n"
     "  autoload -U compinit; compinit\n\n",
     "source <(%s completion zsh)",
     "save the script once in a directory of $fpath:\n\n"
     "  %s completion zsh > \"${fpath[1]}/_%s\"\n\n"
     "and start a new shell.\n"},
    {"fish", "", "%s completion fish | source",
     "save the script once:\n\n"
     "  %s completion fish > ~/.config/fish/completions/%s.fish\n"},
    {"powershell", "", "%s completion powershell | Out-String | Invoke-Expression",
     "add the line above to your PowerShell profile ($PROFILE).\n"},
};
// This check lets loadingHelp use its search result without testing for the end: a shell added to
// kShells without an entry here does not compile.
static_assert(std::equal(std::begin(kShells), std::end(kShells), std::begin(kLoadings),
                         std::end(kLoadings),
                         [](std::string_view shell, const Loading& l) { return l.shell == shell; }),
              "one loading text per shell, in the order of kShells");

// TEXT with each "%s" replaced by PROGRAM.
std::string withProgram(std::string_view text, std::string_view program) {
  std::string out;
  // Each round copies the text up to the marker, appends the name and cuts both off the view, so a
  // "%s" inside the name is not replaced again. With "tool", "%s completion fish > %s.fish" gives
  // "tool completion fish > tool.fish".
  for (std::size_t at; (at = text.find("%s")) != std::string_view::npos;) {
    out += text.substr(0, at);
    out += program;
    text.remove_prefix(at + 2);
  }
  out += text;
  return out;
}

// The long description of a shell's subcommand: how to load the script now
// and in every new shell.
std::string loadingHelp(std::string_view shell, const std::string& program) {
  const Loading* loading = std::find_if(std::begin(kLoadings), std::end(kLoadings),
                                        [&](const Loading& l) { return l.shell == shell; });
  return format("Generate the autocompletion script for %s for %s.\n\n", program, shell) +
         std::string(loading->before) + "To load completions in the current shell:\n\n  " +
         withProgram(loading->now, program) + "\n\nTo load completions in every new shell, " +
         withProgram(loading->always, program);
}

Command shellCommand(Command& root, std::string_view shell, const Streams& streams) {
  std::string program = name(root);
  Command cmd;
  cmd.use = shell;
  cmd.shortDesc = format("Generate the autocompletion script for %s", shell);
  cmd.longDesc = loadingHelp(shell, program);
  cmd.noFlagsInUseLine = shell == "bash";
  cmd.flags.push_back(Flag{.name = "no-descriptions", .usage = "disable completion descriptions"});
  // The path is built now and stored in the closure, because program is a local that is gone when
  // the rule runs.
  cmd.argRule = [path = program + " completion " + std::string(shell)](const Args& args) -> Status {
    if (args.empty()) return Ok{};
    return Error{format("unknown command %q for %q", args[0], path)};
  };
  cmd.run = [&root, shell, out = streams.out](const Args&) {
    // The command is looked up in the tree because the local cmd is gone by now; the flag value
    // that counts is the one on the command in the tree. Both lookups are dereferenced unchecked,
    // so this command must sit under "completion" in root.
    Command* self = findSubcommand(*findSubcommand(root, "completion"), shell);
    bool descriptions = !findFlag(*self, "no-descriptions")->value;
    out(completionScript(shell, name(root), descriptions));
  };
  // Without this hook completeWords would answer kDefault, as the command has a run, and the shell
  // would offer file names that argRule rejects.
  cmd.complete = [](const Args&, const std::string&) { return Completion{{}, kNoFiles}; };
  return cmd;
}

std::vector<Candidate> flagCandidates(const Command& cmd, std::string_view prefix) {
  std::vector<const Flag*> shown;
  for (const Flag& f : cmd.flags) {
    if (!f.hidden) shown.push_back(&f);
  }
  // Sorting by long name keeps the two forms of a flag together: "--force", then "-f". Only the
  // pointers move, so the flags of cmd keep their order.
  std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<Candidate> out;
  for (const Flag* f : shown) {
    // The braces make a two-character string; parentheses would read '-' as a count of 45. A flag
    // without a shorthand yields an empty second form, skipped below. The prefix "-" matches both
    // forms, "-f" only a short one.
    std::string forms[] = {"--" + f->name, f->shorthand ? std::string{'-', f->shorthand} : ""};
    for (std::string& form : forms) {
      if (!form.empty() && form.starts_with(prefix)) out.push_back({form, f->usage});
    }
  }
  return out;
}

}  // namespace

Command completionCommand(Command& root, const Streams& streams) {
  Command completion;
  completion.use = "completion";
  completion.shortDesc = "Generate the autocompletion script for the specified shell";
  completion.longDesc = format(
      "Generate the autocompletion script for %s for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n",
      name(root));
  for (std::string_view shell : kShells) {
    completion.commands.push_back(shellCommand(root, shell, streams));
  }
  return completion;
}

Command completeRequestCommand(Command& root, const Streams& streams) {
  Command request;
  request.use = std::string(kCompleteRequest) + " [command-line]";
  request.aliases = {std::string(kCompleteRequestNoDesc)};
  request.hidden = true;
  request.shortDesc = "Request shell completion choices for the specified command-line";
  // Flags among the arguments belong to the command line being completed, so they must arrive here
  // untouched.
  request.noFlagParsing = true;
  request.noFlagsInUseLine = true;
  // The run hook takes args.back() and args.end() - 1, which need at least one argument.
  request.argRule = minimumArgs(1);
  request.run = [&root, streams](const Args& args) {
    bool valuesOnly = findSubcommand(root, kCompleteRequest)->calledAs == kCompleteRequestNoDesc;
    // For "get" and "" the words are just "get" and the word to complete is empty.
    Completion result = completeWords(root, Args(args.begin(), args.end() - 1), args.back());
    std::string out;
    for (const Candidate& c : result.candidates) {
      std::string line = c.value;
      // The description is joined before the cut at the first newline, so a value that contains a
      // newline loses its description too.
      if (!valuesOnly && !c.description.empty()) line += "\t" + c.description;
      // Only the first line, without surrounding white space.
      std::string_view shown = trimSpaceASCII(std::string_view(line).substr(0, line.find('\n')));
      if (shown.empty()) continue;
      out += shown;
      out += '\n';
    }
    // The scripts take the directive from the last line and drop all candidates when it is
    // missing, so it is written even when there are none.
    out += format(":%d\n", result.directive);
    streams.out(out);
    streams.err("Completion ended with directive: " + directiveNames(result.directive) + "\n");
  };
  return request;
}

Completion completeWords(Command& root, const Args& words, const std::string& toComplete) {
  Selection sel = selectCommand(root, words);
  Command& cmd = *sel.command;
  // The help flag must exist before parsing and listing, so that "-h" among the words is accepted
  // and "--help" is offered.
  ensureHelpFlag(cmd);
  Args positional = sel.args;
  // Every flag is boolean, so any "--" ends the flags, and it also ends the
  // search for a subcommand.
  bool dashDash = std::find(sel.args.begin(), sel.args.end(), "--") != sel.args.end();
  if (!cmd.noFlagParsing) {
    // Only the words before the cursor are parsed. The unfinished one is kept out, so a partial
    // "--f" is no parse error, while a bad flag earlier on the line ends in kError.
    Result<Args> parsed = parseFlags(cmd, sel.args);
    if (!parsed) return Completion{{}, kError};
    positional = std::move(parsed).value();
    if (!dashDash && toComplete.starts_with("-")) {
      return Completion{flagCandidates(cmd, toComplete), kNoFiles};
    }
  }

  Completion result;
  // A subcommand can only come first, so its names are offered until a positional argument or "--"
  // has been given.
  if (positional.empty() && !dashDash) {
    result.candidates = subcommandCandidates(cmd, toComplete);
  }
  if (cmd.complete) {
    Completion own = cmd.complete(positional, toComplete);
    result.candidates.insert(result.candidates.end(), own.candidates.begin(), own.candidates.end());
    // The hook's directive holds for the whole list, including the subcommands added before its
    // own candidates.
    result.directive = own.directive;
  } else {
    // A command that only shows its help takes no file names.
    result.directive = cmd.run ? kDefault : kNoFiles;
  }
  return result;
}

std::vector<Candidate> subcommandCandidates(const Command& cmd, std::string_view prefix) {
  std::vector<Candidate> out;
  for (const Command& sub : cmd.commands) {
    std::string subName = name(sub);
    // A linked command named help is listed even if isAvailable refuses it.
    bool typable = isAvailable(sub) || (sub.parent != nullptr && subName == "help");
    if (typable && subName.starts_with(prefix)) out.push_back({subName, sub.shortDesc});
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.value < b.value; });
  return out;
}

std::string directiveNames(unsigned directive) {
  // Bits are tested in table order, so 12, which is 4 plus 8, reads "no-files, keep-order". A bit
  // outside the table adds no name.
  static constexpr std::pair<unsigned, std::string_view> kNames[] = {{kError, "error"},
                                                                     {kNoSpace, "no-space"},
                                                                     {kNoFiles, "no-files"},
                                                                     {kKeepOrder, "keep-order"}};
  std::string names;
  for (auto [bit, bitName] : kNames) {
    if ((directive & bit) == 0) continue;
    if (!names.empty()) names += ", ";
    names += bitName;
  }
  return names.empty() ? "default" : names;
}

}  // namespace ravlo::cmdline
