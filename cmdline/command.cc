/*
 * Turns process arguments into one action on a tree of commands held by value. execute() adds the
 * built-in commands, links parents, lets selectCommand() walk down by words, and has parseFlags()
 * split the selected command's arguments into flag values and positionals before help is shown or
 * the run action is called. Parent pointers and the selection are plain addresses into the tree's
 * vectors, so commands are added before linking. Usage and help texts are built from the same
 * tree, and a flag or argument failure in a run goes through reportError().
 */
#include "cmdline/command.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "cmdline/complete.h"

namespace ravlo::cmdline {
namespace {

constexpr std::size_t kNone = std::string::npos;

// Subcommand names are padded to at least this width in the usage block.
constexpr std::size_t kMinNamePadding = 11;

Flag* findShort(Command& cmd, char letter) {
  for (Flag& f : cmd.flags) {
    if (f.shorthand != 0 && f.shorthand == letter) return &f;
  }
  return nullptr;
}

// The index of the first word of ARGS that may name a subcommand of CMD, or
// kNone. A flag CMD doesn't know is taken to consume the next argument as its
// value; so does the help flag, which is only added once a command is chosen.
std::size_t firstWord(Command& cmd, const Args& args) {
  for (std::size_t i = 0; i < args.size(); i++) {
    const std::string& s = args[i];
    if (s == "--") return kNone;
    // "--name=V" carries its own value, so it is no long form here; the hyphen test below steps
    // over it alone.
    bool longForm = s.starts_with("--") && s.find('=') == kNone;
    // A hyphen and one character, which may take several bytes.
    bool shortForm = s.size() >= 2 && s[0] == '-' && decodeAt(s, 1).len == s.size() - 1;
    if (longForm || shortForm) {
      bool known = longForm ? findFlag(cmd, std::string_view(s).substr(2)) != nullptr
                            : findShort(cmd, s[1]) != nullptr;
      if (known) continue;
      // At most one argument is left and it would be the flag's value, so no word can follow: for
      // {"--help", "put"}, 2 - 0 - 1 = 1.
      if (args.size() - i - 1 <= 1) return kNone;
      i++;
      continue;
    }
    // Empty arguments, a lone "-", clusters such as "-ab" and forms with "=" are stepped over
    // without taking a value.
    if (s.empty() || s[0] == '-') continue;
    return i;
  }
  return kNone;
}

// Changes the flag only when the value is one of the listed spellings; on an error it keeps what
// it had. The match is exact, so "yes", "tRUE" and the empty value of "-h=" fail.
Status setFlag(Flag& flag, std::string_view value) {
  static constexpr std::string_view kOn[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kOff[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kOn), std::end(kOn), value) != std::end(kOn)) {
    flag.value = true;
  } else if (std::find(std::begin(kOff), std::end(kOff), value) != std::end(kOff)) {
    flag.value = false;
  } else {
    std::string cause = format("parsing %q: invalid syntax", value);
    return Error{
        format("invalid argument %q for %q flag: %s", value, flagDisplayName(flag), cause)};
  }
  return Ok{};
}

// "--name" or "--name=V".
Status parseLong(Command& cmd, const std::string& arg) {
  std::string_view body = std::string_view(arg).substr(2);
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return Error{format("bad flag syntax: %s", arg)};
  }
  std::size_t eq = body.find('=');
  std::string_view flagName = body.substr(0, eq);
  Flag* flag = findFlag(cmd, flagName);
  if (flag == nullptr) return Error{format("unknown flag: --%s", flagName)};
  // A bare "--name" means on, while "--name=" passes an empty value, which setFlag() rejects.
  return setFlag(*flag, eq == kNone ? "true" : body.substr(eq + 1));
}

// "-abc" sets a, b and c; "-a=V" sets a from V.
Status parseShorts(Command& cmd, const std::string& arg) {
  std::string_view rest = std::string_view(arg).substr(1);
  // The text shrinks letter by letter and errors quote what is left: "-hx" turns h on, then fails
  // with 'x' in -x. Flags set before the failure stay set.
  while (!rest.empty()) {
    Flag* flag = findShort(cmd, rest[0]);
    if (flag == nullptr) {
      return Error{
          format("unknown shorthand flag: %s in -%s", quoteChar(decodeAt(rest, 0).ch), rest)};
    }
    // Only the letter right before "=" takes the value, and the rest of the argument belongs to
    // it: "-fs=0" turns f on and s off.
    if (rest.size() >= 2 && rest[1] == '=') return setFlag(*flag, rest.substr(2));
    Status set = setFlag(*flag, "true");
    if (!set) return set;
    rest.remove_prefix(1);
  }
  return Ok{};
}

bool hasVisibleFlags(const Command& cmd) {
  return std::any_of(cmd.flags.begin(), cmd.flags.end(), [](const Flag& f) { return !f.hidden; });
}

// Recurses together with isAvailable(), so a group of groups counts once something runnable is
// listed further down. An empty list gives false, which ends the recursion.
bool hasAvailableSubcommands(const Command& cmd) {
  return std::any_of(cmd.commands.begin(), cmd.commands.end(), isAvailable);
}

// The parent's path goes before the whole usage text, not just the name: "get [names...]" below
// "tool" gives "tool get [names...]". The search for "[flags]" keeps it from appearing twice.
std::string useLine(const Command& cmd) {
  std::string line = cmd.parent ? commandPath(*cmd.parent) + " " + cmd.use : cmd.use;
  if (!cmd.noFlagsInUseLine && hasVisibleFlags(cmd) && line.find("[flags]") == kNone) {
    line += " [flags]";
  }
  return line;
}

// One line per visible flag, sorted by long name, descriptions aligned three
// spaces after the longest "-s, --name" part.
std::string flagUsages(const Command& cmd) {
  std::vector<const Flag*> shown;
  for (const Flag& f : cmd.flags) {
    if (!f.hidden) shown.push_back(&f);
  }
  std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<std::string> parts;
  std::size_t widest = 0;
  for (const Flag* f : shown) {
    std::string part = f->shorthand ? format("  -%s, --%s", std::string(1, f->shorthand), f->name)
                                    : "      --" + f->name;
    widest = std::max(widest, part.size());
    parts.push_back(std::move(part));
  }
  std::string out;
  for (std::size_t i = 0; i < shown.size(); i++) {
    out += parts[i];
    // The widest part gets three spaces and shorter ones more: beside "      --dry-run" (15), "
    // -f, --force" (13) gets 15 - 13 + 3 = 5.
    out.append(widest - parts[i].size() + 3, ' ');
    out += shown[i]->usage;
    out += '\n';
  }
  return out;
}

// The built-in help command: shows the help of the command its arguments name.
Command helpCommand(Command& root, const Streams& streams) {
  Command help;
  help.use = "help [command]";
  help.shortDesc = "Help about any command";
  help.longDesc = "Help provides help for any command in the application.\nSimply type " +
                  name(root) + " help [path to command] for full details.";
  // The command stays in the tree after the run that added it, so the sink is copied; the root is
  // held by reference and must stay at its address.
  help.run = [&root, out = streams.out](const Args& args) {
    Command* target = selectCommand(root, args).command;
    // execute() gave a help flag only to the command it selected, here "help" itself, so the
    // target needs its own before its flags are listed.
    ensureHelpFlag(*target);
    out(helpText(*target));
  };
  help.complete = [&root](const Args& args, const std::string& toComplete) {
    Command* target = selectCommand(root, args).command;
    return Completion{subcommandCandidates(*target, toComplete), kNoFiles};
  };
  return help;
}

// Adds the built-in commands to ROOT unless an earlier run did. The
// completion request command goes last, so that removing it again leaves
// the other commands where they are.
void addBuiltins(Command& root, const Streams& streams) {
  if (findSubcommand(root, "help") == nullptr) root.commands.push_back(helpCommand(root, streams));
  if (findSubcommand(root, "completion") == nullptr) {
    root.commands.push_back(completionCommand(root, streams));
  }
  // A run that selected the request command leaves it in the tree, so it is removed first;
  // otherwise a repeated run would hold it twice.
  std::erase_if(root.commands, [](const Command& c) { return name(c) == kCompleteRequest; });
  root.commands.push_back(completeRequestCommand(root, streams));
}

// The usage block already ends in a newline, so the one added here leaves a blank line after it.
Status reportError(const Command& cmd, const std::string& text, const Streams& streams) {
  streams.err("Error: " + text + "\n");
  streams.err(usageText(cmd) + "\n");
  return Error{text};
}

}  // namespace

// The first match in tree order wins, and a command's name and aliases are tested before the next
// command, so an earlier alias hides a later command's name.
Command* findSubcommand(Command& cmd, std::string_view word) {
  for (Command& sub : cmd.commands) {
    if (name(sub) == word) return &sub;
    if (std::find(sub.aliases.begin(), sub.aliases.end(), word) != sub.aliases.end()) return &sub;
  }
  return nullptr;
}

Flag* findFlag(Command& cmd, std::string_view name) {
  for (Flag& f : cmd.flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string name(const Command& cmd) {
  return cmd.use.substr(0, cmd.use.find(' '));
}

std::string commandPath(const Command& cmd) {
  return cmd.parent ? commandPath(*cmd.parent) + " " + name(cmd) : name(cmd);
}

ArgRule minimumArgs(std::size_t n) {
  return [n](const Args& args) -> Status {
    if (args.size() >= n) return Ok{};
    return Error{format("requires at least %d arg(s), only received %d", n, args.size())};
  };
}

std::string flagDisplayName(const Flag& flag) {
  if (flag.shorthand == 0) return "--" + flag.name;
  return format("-%s, --%s", std::string(1, flag.shorthand), flag.name);
}

// Appending may move the flags, so a Flag pointer taken from this command earlier must not be used
// after this call.
void ensureHelpFlag(Command& cmd) {
  if (findFlag(cmd, "help") == nullptr) {
    cmd.flags.push_back(Flag{.name = "help", .shorthand = 'h', .usage = "help for " + name(cmd)});
  }
}

// The pointers refer to elements of the parents' vectors, so any copy or move of commands has to
// come before this.
void linkTree(Command& root) {
  for (Command& sub : root.commands) {
    sub.parent = &root;
    linkTree(sub);
  }
}

// Each round removes the word that named a subcommand and searches the rest again from the start
// with the new command's flags. {"-h=0", "group", "leaf", "z"} ends at leaf with {"-h=0", "z"}:
// flags given before a command's name are parsed by the command finally selected.
Selection selectCommand(Command& root, const Args& args) {
  Selection sel{&root, args};
  for (;;) {
    std::size_t i = firstWord(*sel.command, sel.args);
    if (i == kNone) break;
    Command* sub = findSubcommand(*sel.command, sel.args[i]);
    if (sub == nullptr) break;
    // Must come before the erase, which removes this very argument.
    sub->calledAs = sel.args[i];
    sel.args.erase(sel.args.begin() + static_cast<std::ptrdiff_t>(i));
    sel.command = sub;
  }
  return sel;
}

Result<Args> parseFlags(Command& cmd, const Args& args) {
  Args positional;
  for (std::size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    // The "--" itself is dropped, and what follows is positional even when it starts with a
    // hyphen: {"a", "--", "-h"} gives "a" and "-h".
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    // An empty argument and a lone "-" are positional, which also makes reading arg[1] below
    // valid.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    Status parsed = arg[1] == '-' ? parseLong(cmd, arg) : parseShorts(cmd, arg);
    if (!parsed) return std::move(parsed).takeError();
  }
  return positional;
}

bool isAvailable(const Command& cmd) {
  if (cmd.hidden) return false;
  // Tells the help command from a root that happens to be named "help", so it needs the parent
  // pointers set.
  if (cmd.parent != nullptr && name(cmd) == "help") return false;
  return cmd.run != nullptr || hasAvailableSubcommands(cmd);
}

std::string usageText(const Command& cmd) {
  bool listsCommands = hasAvailableSubcommands(cmd);
  std::string u = "Usage:";
  if (cmd.run) u += "\n  " + useLine(cmd);
  if (listsCommands) u += "\n  " + commandPath(cmd) + " [command]";
  if (!cmd.example.empty()) u += "\n\nExamples:\n" + cmd.example;
  if (listsCommands) {
    std::vector<const Command*> subs;
    std::size_t padding = kMinNamePadding;
    for (const Command& sub : cmd.commands) {
      // Hidden commands widen the column too, although they are not listed.
      padding = std::max(padding, name(sub).size());
      // isAvailable() turns the help command down, so it is let in by name; alone it would not
      // bring up this list.
      if (isAvailable(sub) || name(sub) == "help") subs.push_back(&sub);
    }
    std::sort(subs.begin(), subs.end(), [](auto* a, auto* b) { return name(*a) < name(*b); });
    u += "\n\nAvailable Commands:";
    for (const Command* sub : subs) {
      u += format("\n  %-*s %s", padding, name(*sub), sub->shortDesc);
    }
  }
  if (hasVisibleFlags(cmd)) u += "\n\nFlags:\n" + std::string(trimRightSpaceASCII(flagUsages(cmd)));
  if (listsCommands) {
    u += format("\n\nUse \"%s [command] --help\" for more information about a command.",
                commandPath(cmd));
  }
  u += "\n";
  return u;
}

std::string helpText(const Command& cmd) {
  std::string text(trimRightSpaceASCII(cmd.longDesc.empty() ? cmd.shortDesc : cmd.longDesc));
  if (!text.empty()) text += "\n\n";
  // With neither a run action nor subcommands there is nothing to call, and the text ends after
  // the description.
  if (cmd.run || !cmd.commands.empty()) text += usageText(cmd);
  return text;
}

Status execute(Command& root, const Args& args, const Streams& streams) {
  addBuiltins(root, streams);
  linkTree(root);

  Selection sel = selectCommand(root, args);
  // The completion request command exists only in a run that selects it.
  if (sel.command != &root.commands.back()) root.commands.pop_back();
  // Removing the last command moves none of the others, so the selected pointer and the parent
  // links still hold.
  Command& cmd = *sel.command;

  ensureHelpFlag(cmd);
  // Without flag parsing this copy is final: even "--help" reaches the run action as a positional.
  Args positional = sel.args;
  if (!cmd.noFlagParsing) {
    Result<Args> parsed = parseFlags(cmd, sel.args);
    if (!parsed) return reportError(cmd, parsed.error(), streams);
    positional = std::move(parsed).value();
  }
  // Help is decided before the argument rule, so "-h" works where arguments are required.
  // ensureHelpFlag() above makes the lookup non-null.
  if (findFlag(cmd, "help")->value || !cmd.run) {
    streams.out(helpText(cmd));
    return Ok{};
  }
  if (cmd.argRule) {
    if (Status ok = cmd.argRule(positional); !ok) return reportError(cmd, ok.error(), streams);
  }
  cmd.run(positional);
  return Ok{};
}

}  // namespace ravlo::cmdline
