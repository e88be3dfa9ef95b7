/*
 * Runs completion requests through execute on a small command tree and compares the exact text of
 * both streams, then checks the directive names and the generated scripts directly. Each request
 * case builds its own Harness, so captured output and recorded hook calls do not carry over to the
 * next. The expected output includes the directive number, so a changed bit value fails here even
 * if its name stays the same.
 */
#include "cmdline/complete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlo::cmdline {
namespace {

// "tool" with "get" (its own candidates), "put" (flags, no candidates),
// "group" (only a subcommand) and a hidden command.
struct Harness {
  Command root;
  std::string out, err;
  // One entry per call of get's hook: the positional arguments, then the word to complete in angle
  // brackets, so that an empty word still shows as "<>".
  std::vector<Args> hookCalls;

  // The hook of get captures this, so a Harness must stay where it was built and not be copied or
  // moved.
  Harness() {
    root.use = "tool <item>...";
    root.argRule = minimumArgs(1);
    // The root has a run but no complete hook, which makes completeWords answer kDefault for it;
    // group below has neither and gets kNoFiles.
    root.run = [](const Args&) {};

    Command get;
    get.use = "get";
    get.shortDesc = "Get names";
    get.run = [](const Args&) {};
    get.complete = [this](const Args& args, const std::string& toComplete) {
      hookCalls.push_back(args);
      hookCalls.back().push_back("<" + toComplete + ">");
      // The last two candidates test the output rules: one is cut at its newline and so loses its
      // description, the other is blank and must vanish.
      return Completion{{{"a.png", "first"}, {"  b c \n more", "two\nlines"}, {" \n", "blank"}},
                        kNoFiles | kKeepOrder};
    };

    Command put;
    put.use = "put";
    put.shortDesc = "Put things";
    // Covers a flag with both forms, one with only a long form, and a hidden one that must not
    // show up in any listing.
    put.flags = {{.name = "force", .shorthand = 'f', .usage = "overwrite"},
                 {.name = "dry-run", .usage = "only show"},
                 {.name = "secret", .shorthand = 's', .usage = "unseen", .hidden = true}};
    put.run = [](const Args&) {};

    Command leaf;
    leaf.use = "leaf";
    leaf.shortDesc = "A leaf";
    leaf.run = [](const Args&) {};
    Command group;
    group.use = "group";
    group.shortDesc = "A group";
    group.commands.push_back(leaf);

    Command hidden;
    hidden.use = "hidden";
    hidden.hidden = true;
    hidden.run = [](const Args&) {};

    // The tree receives copies, so changes to these locals after this loop would not reach it.
    for (Command* c : {&get, &put, &group, &hidden}) root.commands.push_back(*c);
  }

  Status run(const Args& args) {
    return execute(root, args,
                   Streams{[this](std::string_view s) { out += s; },
                           [this](std::string_view s) { err += s; }});
  }
};

// Candidates are sorted by name, so zsh comes last here although it is second in kShells.
const char kShellLines[] =
    "bash\tGenerate the autocompletion script for bash\n"
    "fish\tGenerate the autocompletion script for fish\n"
    "powershell\tGenerate the autocompletion script for powershell\n"
    "zsh\tGenerate the autocompletion script for zsh\n";

TEST(CompletionRequest, CandidatesAndDirective) {
  struct Case {
    Args args;
    std::string out;
    std::string directive;
  };
  // The number after the colon is the sum of the directive bits: 12 is 4 for no-files plus 8 for
  // keep-order.
  const Case cases[] = {
      {{"__complete", ""},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "get\tGet names\ngroup\tA group\nhelp\tHelp about any command\nput\tPut things\n:0\n",
       "default"},
      {{"__completeNoDesc", "g"}, "get\ngroup\n:0\n", "default"},
      // Only each candidate's first line, trimmed; blank ones are left out.
      {{"__complete", "get", ""}, "a.png\tfirst\nb c\n:12\n", "no-files, keep-order"},
      {{"__completeNoDesc", "get", "x"}, "a.png\nb c\n:12\n", "no-files, keep-order"},
      {{"__complete", "put", "--f"}, "--force\toverwrite\n:4\n", "no-files"},
      {{"__complete", "put", "-"},
       "--dry-run\tonly show\n--force\toverwrite\n-f\toverwrite\n--help\thelp for put\n"
       "-h\thelp for put\n:4\n",
       "no-files"},
      // Flags are not parsed by the request itself.
      {{"__complete", "-h"}, "-h\thelp for tool\n:4\n", "no-files"},
      // After "--" a hyphen starts an ordinary argument.
      {{"__complete", "put", "--", "-"}, ":0\n", "default"},
      {{"__complete", "put", "--bogus", ""}, ":1\n", "error"},
      {{"__complete", "group", ""}, "leaf\tA leaf\n:4\n", "no-files"},
      {{"__complete", "a.png", ""}, ":0\n", "default"},
      {{"__complete", "help", "g"}, "get\tGet names\ngroup\tA group\n:4\n", "no-files"},
      {{"__complete", "help", "group", ""}, "leaf\tA leaf\n:4\n", "no-files"},
      {{"__complete", "completion", ""}, std::string(kShellLines) + ":4\n", "no-files"},
      {{"__complete", "completion", "bash", ""}, ":4\n", "no-files"},
  };
  for (const Case& c : cases) {
    Harness h;
    // A failed run ends the whole test, while a mismatch below lets the other cases go on; the
    // printed arguments tell which case it was.
    ASSERT_TRUE(h.run(c.args).ok()) << testing::PrintToString(c.args);
    EXPECT_EQ(h.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(h.err, "Completion ended with directive: " + c.directive + "\n");
  }
}

TEST(CompletionRequest, HookGetsPositionalArguments) {
  Harness h;
  // "-h=0" is consumed as a flag and "--" is dropped, but "-y" after it stays positional. The last
  // word reaches the hook apart from the others.
  ASSERT_TRUE(h.run({"__complete", "get", "-h=0", "x", "--", "-y", "pre"}).ok());
  // The count is asserted first because indexing an empty vector below would be undefined.
  ASSERT_EQ(h.hookCalls.size(), 1u);
  EXPECT_EQ(h.hookCalls[0], (Args{"x", "-y", "<pre>"}));
}

TEST(CompletionRequest, NeedsTheWordToComplete) {
  Harness h;
  // The argument rule fails before the run hook, so the stream holds the error and usage text and
  // no directive line.
  Status st = h.run({"__complete"});
  EXPECT_EQ(st.error(), "requires at least 1 arg(s), only received 0");
  EXPECT_EQ(h.err,
            "Error: requires at least 1 arg(s), only received 0\n"
            "Usage:\n"
            "  tool __complete [command-line]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for __complete\n"
            "\n");
}

TEST(CompletionRequest, DirectiveNames) {
  EXPECT_EQ(directiveNames(kDefault), "default");
  EXPECT_EQ(directiveNames(kError), "error");
  // The names follow the order of the bits in the table, joined by commas.
  EXPECT_EQ(directiveNames(kNoSpace | kNoFiles), "no-space, no-files");
  EXPECT_EQ(directiveNames(kError | kNoSpace | kNoFiles | kKeepOrder),
            "error, no-space, no-files, keep-order");
}

TEST(CompletionScript, NamesProgramAndRequest) {
  for (std::string_view shell : kShells) {
    // The hyphen makes the program name differ from the identifier derived from it, so both
    // replacements are exercised.
    std::string full = completionScript(shell, "my-tool", true);
    std::string bare = completionScript(shell, "my-tool", false);
    EXPECT_NE(full.find("my-tool"), std::string::npos) << shell;
    EXPECT_NE(full.find("__complete"), std::string::npos) << shell;
    // "__complete" is also the start of "__completeNoDesc", so the check above would pass for
    // either request; this one tells them apart.
    EXPECT_EQ(full.find("__completeNoDesc"), std::string::npos) << shell;
    EXPECT_NE(bare.find("__completeNoDesc"), std::string::npos) << shell;
    for (std::string_view placeholder : {"@PROGRAM@", "@IDENT@", "@REQUEST@"}) {
      EXPECT_EQ(full.find(placeholder), std::string::npos) << shell;
    }
  }
}

}  // namespace
}  // namespace ravlo::cmdline
