/*
 * Exercises the command tree, mostly through execute() with a fresh Harness for each case, because
 * a run changes the tree: it adds commands and sets flag values. The Harness captures both output
 * streams and records each run action with its arguments, so selection, parsing and texts can be
 * compared exactly. Expected help texts are constants shared by several tests, and their column
 * widths follow from the names in the Harness tree. One test calls selectCommand() directly to
 * look at selection alone, and the last one repeats runs on a single tree.
 */
#include "cmdline/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlo::cmdline {
namespace {

// A small tree: "tool" needs an argument; "get" (alias "g") takes any;
// "put" has flags; "group" only holds "leaf"; "idle" can't run; a hidden
// command with the longest name widens the name column.
struct Harness {
  Command root;
  std::string out, err;
  std::vector<std::string> calls;  // "name:arg,arg"

  Harness() {
    root.use = "tool <item>...";
    root.shortDesc = "Process items";
    // The trailing spaces and newline are there to be trimmed: kRootHelp expects one blank line
    // between this text and the usage block.
    root.longDesc = "Processes items.\n\nSecond paragraph.  \n";
    root.example = "  tool a\n  tool b";
    // Makes a run without positionals fail at the root, which the error tests rely on.
    root.argRule = minimumArgs(1);
    root.run = record("tool");

    Command get;
    get.use = "get [names...]";
    get.aliases = {"g"};
    get.shortDesc = "Get names";
    get.run = record("get");

    Command put;
    put.use = "put";
    put.shortDesc = "Put things";
    // Declared out of alphabetical order, so that kPutHelp shows the sorting; the hidden flag must
    // be missing there but still parse.
    put.flags = {{.name = "force", .shorthand = 'f', .usage = "overwrite"},
                 {.name = "dry-run", .usage = "only show"},
                 {.name = "secret", .shorthand = 's', .usage = "unseen", .hidden = true}};
    put.run = record("put");

    Command leaf;
    leaf.use = "leaf";
    leaf.shortDesc = "A leaf";
    leaf.run = record("leaf");
    Command group;
    group.use = "group";
    group.shortDesc = "A group";
    // Stores a copy of leaf, and group itself is copied into the root below. That is harmless for
    // the parent pointers, since execute() sets them only after the tree is complete.
    group.commands.push_back(leaf);

    Command idle;
    idle.use = "idle";
    idle.shortDesc = "Does nothing";

    Command hidden;
    // At 14 characters this is the longest name at the root, so the list there is padded to 14
    // instead of the minimum 11.
    hidden.use = "secret-command";
    hidden.hidden = true;
    hidden.run = record("secret-command");

    for (Command* c : {&get, &put, &group, &idle, &hidden}) root.commands.push_back(*c);
  }

  // The action keeps a pointer to this Harness and writes to its call list, so a Harness must stay
  // where it was built; the tests use it in place and don't copy it.
  RunAction record(std::string name) {
    return [this, name](const Args& args) {
      std::string call = name + ":";
      // Joining with commas keeps empty arguments visible: {"", "x"} becomes ",x".
      for (std::size_t i = 0; i < args.size(); i++) call += (i ? "," : "") + args[i];
      calls.push_back(call);
    };
  }

  // The sinks append, so output of repeated runs on one Harness adds up until a test clears it.
  Status run(const Args& args) {
    return execute(root, args,
                   Streams{[this](std::string_view s) { out += s; },
                           [this](std::string_view s) { err += s; }});
  }

  // Reads the value left in the tree after a run. Neither lookup is checked for null, so both
  // names must exist.
  bool flag(std::string_view cmd, std::string_view name) {
    return findFlag(*findSubcommand(root, cmd), name)->value;
  }
};

// Names are padded to 14 and followed by one space, so "completion" (10) has 5 spaces after it.
// The hidden and the idle command are missing, while the built-in ones are sorted in among the
// others.
const std::string kRootUsage =
    "Usage:\n"
    "  tool <item>... [flags]\n"
    "  tool [command]\n"
    "\n"
    "Examples:\n"
    "  tool a\n"
    "  tool b\n"
    "\n"
    "Available Commands:\n"
    "  completion     Generate the autocompletion script for the specified shell\n"
    "  get            Get names\n"
    "  group          A group\n"
    "  help           Help about any command\n"
    "  put            Put things\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for tool\n"
    "\n"
    "Use \"tool [command] --help\" for more information about a command.\n";

const std::string kRootHelp = "Processes items.\n\nSecond paragraph.\n\n" + kRootUsage;

// The longest part is "      --dry-run" with 15 characters, which puts every description at column
// 18, three spaces after it.
const std::string kPutHelp =
    "Put things\n"
    "\n"
    "Usage:\n"
    "  tool put [flags]\n"
    "\n"
    "Flags:\n"
    "      --dry-run   only show\n"
    "  -f, --force     overwrite\n"
    "  -h, --help      help for put\n";

TEST(CommandSelection, PicksCommandAndArguments) {
  struct Case {
    Args args;
    std::string call;
  };
  // An empty call marks the one case that must fail. In {"-h=0", "get"} the flag stands before the
  // name but is parsed by get, where it turns help off, so the action still runs.
  const Case cases[] = {
      {{"a", "get"}, "tool:a,get"},  // a name after the first word is an argument
      {{"get", "a", "b"}, "get:a,b"},
      {{"g", "a"}, "get:a"},         // alias
      {{"--", "get"}, "tool:get"},   // "--" ends the search
      {{"GET"}, "tool:GET"},         // exact, case-sensitive
      {{"ge"}, "tool:ge"},           // no prefixes
      {{"", "get", "x"}, "get:,x"},  // empty arguments are skipped, then kept
      {{"-h=0", "get"}, "get:"},     // "=" means the flag carries its own value
      {{"--help=false", "get"}, "get:"},
      {{"group", "leaf", "z"}, "leaf:z"},
      {{"a", "--", "-h"}, "tool:a,-h"},
      {{"-", "x"}, "tool:-,x"},
      // put knows --dry-run as a flag without a value, so "get" is its word.
      {{"put", "--dry-run", "get"}, "put:get"},
      // -f is unknown at the root, so it takes "x" as its value; "get" follows.
      {{"-f", "x", "get", "--help=0"}, ""},
      {{"secret-command", "s"}, "secret-command:s"},
  };
  for (const Case& c : cases) {
    Harness h;
    Status st = h.run(c.args);
    if (c.call.empty()) {
      // {"-f","x","get",...} selects get, where -f is unknown.
      EXPECT_EQ(st.error(), "unknown shorthand flag: 'f' in -f");
      // The usage block names get, which shows that the search went past "x" and that the error
      // belongs to the command selected, not to the root.
      EXPECT_TRUE(h.err.find("  tool get [names...] [flags]") != std::string::npos) << h.err;
      continue;
    }
    ASSERT_TRUE(st.ok()) << testing::PrintToString(c.args) << ": " << st.error();
    EXPECT_EQ(h.calls, std::vector<std::string>{c.call}) << testing::PrintToString(c.args);
    // execute() itself writes nothing on success, so any text here would come from help or an
    // error.
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err, "");
  }
}

TEST(CommandSelection, HelpFlagTakesTheNextWordWhileSelecting) {
  // "--help put": the help flag swallows "put", so the root shows its help.
  Harness h1;
  // Only one word follows the flag, so the search stops at the root. There parseFlags() takes
  // "--help" as a plain boolean and leaves "put" positional, and help is shown before the argument
  // rule is tested.
  ASSERT_TRUE(h1.run({"--help", "put"}).ok());
  EXPECT_EQ(h1.out, kRootHelp);

  Harness h2;
  ASSERT_TRUE(h2.run({"put", "--help"}).ok());
  EXPECT_EQ(h2.out, kPutHelp);

  // With two words after it, the flag's "value" is skipped and put is found.
  Harness h3;
  // Both "-h" and "x" are passed on to put, whose own help flag is then turned on; hence put's
  // help and no call.
  ASSERT_TRUE(h3.run({"-h", "x", "put"}).ok());
  EXPECT_EQ(h3.out, kPutHelp);
  EXPECT_TRUE(h3.calls.empty());
}

// In UTF-8 "é" takes two bytes, so a test on the argument's length alone would take it for a
// cluster. "-ab" is two characters and must not swallow "get".
TEST(CommandSelection, ShortFlagIsAHyphenAndOneCharacter) {
  struct Case {
    Args args;
    std::string selected;
  };
  const Case cases[] = {
      {{"-\xc3\xa9", "x", "get"}, "get"},  // "-é" takes "x" as its value
      {{"-\xc3\xa9", "get"}, "tool"},      // ... and here "get", with nothing after it
      {{"-ab", "get"}, "get"},             // a cluster takes no value
  };
  for (const Case& c : cases) {
    Harness h;
    // Selection works on the bare tree here: no built-ins are added and no parents linked, since
    // neither the search nor name() needs them.
    EXPECT_EQ(name(*selectCommand(h.root, c.args).command), c.selected)
        << testing::PrintToString(c.args);
  }
}

TEST(FlagParsing, BooleanValues) {
  for (std::string v : {"1", "t", "T", "TRUE", "true", "True"}) {
    Harness h;
    // The hidden flag is set as well: hiding affects only the usage text.
    ASSERT_TRUE(h.run({"put", "--force=" + v, "-s=" + v}).ok()) << v;
    EXPECT_TRUE(h.flag("put", "force")) << v;
    EXPECT_TRUE(h.flag("put", "secret")) << v;
  }
  for (std::string v : {"0", "f", "F", "FALSE", "false", "False"}) {
    Harness h;
    // "-f" turns the flag on first and "--force=" then turns it off, so the last setting wins.
    // "--help=" with an off value must let the action run.
    ASSERT_TRUE(h.run({"put", "-f", "--force=" + v, "--help=" + v}).ok()) << v;
    EXPECT_FALSE(h.flag("put", "force")) << v;
    EXPECT_EQ(h.calls, std::vector<std::string>{"put:"});
  }
  Harness cluster;
  // "-fs" is neither a long nor a short form for the search, so "x" is looked at as a word, names
  // no subcommand and stays positional.
  ASSERT_TRUE(cluster.run({"put", "-fs", "x"}).ok());
  EXPECT_TRUE(cluster.flag("put", "force"));
  EXPECT_TRUE(cluster.flag("put", "secret"));
  EXPECT_EQ(cluster.calls, std::vector<std::string>{"put:x"});
}

TEST(FlagParsing, ErrorMessages) {
  struct Case {
    Args args;
    std::string message;
  };
  // For "-hx" the h is already consumed when x fails, so the message says "in -x", while "-xh"
  // fails at once and is quoted whole. In "-hh=" the first h is turned on and only the second gets
  // the empty value. The last two cases pass flag parsing and fail in the argument rule.
  const Case cases[] = {
      {{"--foo", "a"}, "unknown flag: --foo"},
      {{"--foo=1", "a"}, "unknown flag: --foo"},
      {{"-hx", "a"}, "unknown shorthand flag: 'x' in -x"},
      {{"-xh", "a"}, "unknown shorthand flag: 'x' in -xh"},
      {{"-\xc3\xa9", "a"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9"},
      // Bytes that are no valid character are named by U+FFFD: a 4-byte lead
      // with bad continuation, an encoded surrogate, an overlong "/".
      {{"-\xff\x97\x9a\x93", "a"}, "unknown shorthand flag: '\xef\xbf\xbd' in -\xff\x97\x9a\x93"},
      {{"-\xed\xa0\x80", "a"}, "unknown shorthand flag: '\xef\xbf\xbd' in -\xed\xa0\x80"},
      {{"-\xc0\xaf", "a"}, "unknown shorthand flag: '\xef\xbf\xbd' in -\xc0\xaf"},
      {{"---x", "a"}, "bad flag syntax: ---x"},
      {{"--=x", "a"}, "bad flag syntax: --=x"},
      {{"--help=yes", "a"},
       "invalid argument \"yes\" for \"-h, --help\" flag: parsing \"yes\": invalid syntax"},
      {{"-h=", "a"}, "invalid argument \"\" for \"-h, --help\" flag: parsing \"\": invalid syntax"},
      {{"-hh=", "a"},
       "invalid argument \"\" for \"-h, --help\" flag: parsing \"\": invalid syntax"},
      {{"put", "--dry-run=on"},
       "invalid argument \"on\" for \"--dry-run\" flag: parsing \"on\": invalid syntax"},
      {{"put", "-f=\"x\""},
       "invalid argument \"\\\"x\\\"\" for \"-f, --force\" flag: parsing \"\\\"x\\\"\": invalid "
       "syntax"},
      {{}, "requires at least 1 arg(s), only received 0"},
      {{"--help=0"}, "requires at least 1 arg(s), only received 0"},
  };
  for (const Case& c : cases) {
    Harness h;
    Status st = h.run(c.args);
    ASSERT_FALSE(st.ok()) << testing::PrintToString(c.args);
    EXPECT_EQ(st.error(), c.message);
    // An error must stop the run before the action, also when earlier flags in the same argument
    // were accepted.
    EXPECT_TRUE(h.calls.empty());
    EXPECT_EQ(h.out, "") << "no help after an error";
  }
}

TEST(FlagParsing, ErrorWritesMessageAndUsageOfSelectedCommand) {
  Harness root;
  ASSERT_FALSE(root.run({}).ok());
  // kRootUsage ends in one newline and reportError() adds another, hence the extra one.
  EXPECT_EQ(root.err, "Error: requires at least 1 arg(s), only received 0\n" + kRootUsage + "\n");

  Harness get;
  ASSERT_FALSE(get.run({"get", "-x"}).ok());
  EXPECT_EQ(get.err,
            "Error: unknown shorthand flag: 'x' in -x\n"
            "Usage:\n"
            "  tool get [names...] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for get\n"
            "\n");
}

TEST(HelpOutput, CommandsWithoutRunActionShowHelp) {
  Harness group;
  // "anything" names no subcommand, so group stays selected. It has no run action and shows its
  // help without an error, whatever the arguments are.
  ASSERT_TRUE(group.run({"group", "anything"}).ok());
  // The column is 11 wide here, not 14, because only group's own subcommands count: "leaf" is
  // followed by 7 + 1 = 8 spaces. With no run action, the plain usage line is left out too.
  EXPECT_EQ(group.out,
            "A group\n"
            "\n"
            "Usage:\n"
            "  tool group [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        A leaf\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for group\n"
            "\n"
            "Use \"tool group [command] --help\" for more information about a command.\n");

  // No run action and no subcommands: only the description.
  Harness idle;
  ASSERT_TRUE(idle.run({"idle"}).ok());
  // The blank line is added after any description, even when no usage block follows.
  EXPECT_EQ(idle.out, "Does nothing\n\n");
}

TEST(HelpCommand, ShowsTheNamedCommandsHelp) {
  struct Case {
    Args args;
    std::string help;
  };
  // The help action selects again from the root with its own arguments: "g" resolves as an alias,
  // and "extra" matches nothing below put, so put stays the target. By then the request command
  // has been removed, so "__complete" matches nothing either.
  const Case cases[] = {
      {{"help"}, kRootHelp},
      {{"help", "nothing"}, kRootHelp},  // no match: the deepest command reached
      {{"help", "put"}, kPutHelp},
      {{"help", "put", "extra"}, kPutHelp},
      {{"help", "g"},
       "Get names\n\nUsage:\n  tool get [names...] [flags]\n\nFlags:\n"
       "  -h, --help   help for get\n"},
      // The completion request command only exists when it is selected.
      {{"help", "__complete"}, kRootHelp},
      {{"help", "help"},
       "Help provides help for any command in the application.\n"
       "Simply type tool help [path to command] for full details.\n\n"
       "Usage:\n  tool help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    ASSERT_TRUE(h.run(c.args).ok()) << testing::PrintToString(c.args);
    EXPECT_EQ(h.out, c.help) << testing::PrintToString(c.args);
    // Asking for a command's help must not run that command.
    EXPECT_TRUE(h.calls.empty());
  }
  Harness viaFlag;
  ASSERT_TRUE(viaFlag.run({"-h"}).ok());
  EXPECT_EQ(viaFlag.out, kRootHelp);
}

TEST(HelpOutput, ShellSubcommandsListTheirFlags) {
  Harness bash;
  // Reaches a command two levels down through help; the search for a part of the output leaves the
  // long description unchecked.
  ASSERT_TRUE(bash.run({"help", "completion", "bash"}).ok());
  EXPECT_NE(bash.out.find("Usage:\n"
                          "  tool completion bash\n"
                          "\n"
                          "Flags:\n"
                          "  -h, --help              help for bash\n"
                          "      --no-descriptions   disable completion descriptions\n"),
            std::string::npos)
      << bash.out;

  Harness zsh;
  ASSERT_TRUE(zsh.run({"completion", "zsh", "-h"}).ok());
  // Unlike bash above, zsh has " [flags]" in its usage line, although both have visible flags.
  EXPECT_NE(zsh.out.find("\n\nUsage:\n  tool completion zsh [flags]\n\nFlags:\n"),
            std::string::npos)
      << zsh.out;

  Harness extra;
  // With two extra arguments, the message names only the first one, and the command by its full
  // path.
  Status st = extra.run({"completion", "fish", "x", "y"});
  EXPECT_EQ(st.error(), "unknown command \"x\" for \"tool completion fish\"");
}

TEST(Execute, RepeatedRunsOnOneTree) {
  Harness h;
  // Selecting the completion request keeps that command in the tree after the run, so the next run
  // starts with a leftover that it has to remove.
  ASSERT_TRUE(h.run({"__complete", "g"}).ok());
  ASSERT_TRUE(h.run({"get", "a"}).ok());
  // Drops the completion output, so that only the help text is compared.
  h.out.clear();
  ASSERT_TRUE(h.run({"help"}).ok());
  // An exact match shows that three runs added help, completion and the root's help flag only
  // once.
  EXPECT_EQ(h.out, kRootHelp);
  // Neither completion nor help has called a run action of the tree.
  EXPECT_EQ(h.calls, std::vector<std::string>{"get:a"});
}

}  // namespace
}  // namespace ravlo::cmdline
