#include "cmdline/complete.h"

#include <algorithm>

#include "base/format.h"

namespace ravlo::cmdline {
namespace {

// The long description of a shell's subcommand: how to load the script now
// and in every new shell.
std::string loadingHelp(std::string_view shell, const std::string& program) {
  std::string head =
      format("Generate the autocompletion script for %s for %s.\n\n", program, shell);
  if (shell == "bash") {
    return head + format(
                      "The script uses the bash-completion package when it is installed.\n\n"
                      "To load completions in the current shell:\n\n"
                      "  source <(%s completion bash)\n\n"
                      "To load completions in every new shell, save the script once:\n\n"
                      "  %s completion bash > ~/.local/share/bash-completion/completions/%s\n\n"
                      "or add the source line above to ~/.bashrc.\n",
                      program, program, program);
  }
  if (shell == "zsh") {
    return head + format(
                      "The completion system must be enabled. If it is not, add this line to "
                      "~/.zshrc:\n\n"
                      "  autoload -U compinit; compinit\n\n"
                      "To load completions in the current shell:\n\n"
                      "  source <(%s completion zsh)\n\n"
                      "To load completions in every new shell, save the script once in a "
                      "directory of $fpath:\n\n"
                      "  %s completion zsh > \"${fpath[1]}/_%s\"\n\n"
                      "and start a new shell.\n",
                      program, program, program);
  }
  if (shell == "fish") {
    return head + format(
                      "To load completions in the current shell:\n\n"
                      "  %s completion fish | source\n\n"
                      "To load completions in every new shell, save the script once:\n\n"
                      "  %s completion fish > ~/.config/fish/completions/%s.fish\n",
                      program, program, program);
  }
  return head + format(
                    "To load completions in the current shell:\n\n"
                    "  %s completion powershell | Out-String | Invoke-Expression\n\n"
                    "To load completions in every new shell, add the line above to your "
                    "PowerShell profile ($PROFILE).\n",
                    program);
}

Command shellCommand(Command& root, std::string_view shell, const Streams& streams) {
  std::string program = name(root);
  Command cmd;
  cmd.use = shell;
  cmd.shortDesc = format("Generate the autocompletion script for %s", shell);
  cmd.longDesc = loadingHelp(shell, program);
  cmd.noFlagsInUseLine = shell == "bash";
  cmd.flags.push_back(Flag{.name = "no-descriptions", .usage = "disable completion descriptions"});
  cmd.argRule = [path = program + " completion " + std::string(shell)](const Args& args) {
    std::optional<std::string> bad;
    if (!args.empty()) bad = format("unknown command %q for %q", args[0], path);
    return bad;
  };
  cmd.run = [&root, shell, out = streams.out](const Args&) {
    Command* self = findSubcommand(*findSubcommand(root, "completion"), shell);
    bool descriptions = !findFlag(*self, "no-descriptions")->value;
    out(completionScript(shell, name(root), descriptions));
  };
  cmd.complete = [](const Args&, const std::string&) { return Completion{{}, kNoFiles}; };
  return cmd;
}

std::vector<Candidate> flagCandidates(const Command& cmd, std::string_view prefix) {
  std::vector<const Flag*> shown;
  for (const Flag& f : cmd.flags) {
    if (!f.hidden) shown.push_back(&f);
  }
  std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<Candidate> out;
  for (const Flag* f : shown) {
    std::string forms[] = {"--" + f->name, f->shorthand ? std::string{'-', f->shorthand} : ""};
    for (std::string& form : forms) {
      if (!form.empty() && form.starts_with(prefix)) out.push_back({form, f->usage});
    }
  }
  return out;
}

// The first line of TEXT without surrounding white space.
std::string_view firstLineTrimmed(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  constexpr std::string_view kSpace = " \t\r\v\f";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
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
  request.noFlagParsing = true;
  request.noFlagsInUseLine = true;
  request.argRule = minimumArgs(1);
  request.run = [&root, streams](const Args& args) {
    bool valuesOnly = findSubcommand(root, kCompleteRequest)->calledAs == kCompleteRequestNoDesc;
    Completion result = completeWords(root, Args(args.begin(), args.end() - 1), args.back());
    std::string out;
    for (const Candidate& c : result.candidates) {
      std::string line = c.value;
      if (!valuesOnly && !c.description.empty()) line += "\t" + c.description;
      std::string_view shown = firstLineTrimmed(line);
      if (shown.empty()) continue;
      out += shown;
      out += '\n';
    }
    out += format(":%d\n", result.directive);
    streams.out(out);
    streams.err("Completion ended with directive: " + directiveNames(result.directive) + "\n");
  };
  return request;
}

Completion completeWords(Command& root, const Args& words, const std::string& toComplete) {
  Selection sel = selectCommand(root, words);
  Command& cmd = *sel.command;
  ensureHelpFlag(cmd);
  Args positional = sel.args;
  // Every flag is boolean, so any "--" ends the flags, and it also ends the
  // search for a subcommand.
  bool dashDash = std::find(sel.args.begin(), sel.args.end(), "--") != sel.args.end();
  if (!cmd.noFlagParsing) {
    Result<Args> parsed = parseFlags(cmd, sel.args);
    if (!parsed) return Completion{{}, kError};
    positional = std::move(parsed).value();
    if (!dashDash && toComplete.starts_with("-")) {
      return Completion{flagCandidates(cmd, toComplete), kNoFiles};
    }
  }

  Completion result;
  if (positional.empty() && !dashDash) {
    result.candidates = subcommandCandidates(cmd, toComplete);
  }
  if (cmd.complete) {
    Completion own = cmd.complete(positional, toComplete);
    result.candidates.insert(result.candidates.end(), own.candidates.begin(), own.candidates.end());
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
    bool typable = isAvailable(sub) || (sub.parent != nullptr && subName == "help");
    if (typable && subName.starts_with(prefix)) out.push_back({subName, sub.shortDesc});
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.value < b.value; });
  return out;
}

std::string directiveNames(unsigned directive) {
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
