// The command-line parser and help rendering on arguments split at zero
// bytes, with a command tree shaped like the program's. Nothing it writes
// is invalid UTF-8 when the arguments are valid, and an unknown short flag
// is always named by a valid character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmdline/command.h"
#include "fuzz/check.h"

using namespace ravlo;
using cmdline::Args;
using cmdline::Command;

namespace {

// The non-ASCII texts put multi-byte characters into help and completion output, so cutting one in
// half shows up as invalid UTF-8.
Command commandTree() {
  Command root;
  root.use = "ravlo-upload <file|dir|url>...";
  root.shortDesc = "上传本地文件或URL到远端服务器";
  root.example = "  ravlo-upload *.jpg";
  root.argRule = cmdline::minimumArgs(1);
  root.run = [](const Args&) {};
  root.flags.push_back({.name = "verbose", .shorthand = 'v', .usage = "详细输出"});

  Command del;
  del.use = "delete [filenames...]";
  del.shortDesc = "删除远端文件，无参数则交互选择";
  del.aliases = {"rm"};
  del.run = [](const Args&) {};
  del.complete = [](const Args& args, const std::string& toComplete) {
    cmdline::Completion c{{}, cmdline::kNoFiles | cmdline::kKeepOrder};
    for (const char* name : {"a b.png", "报告.pdf"}) {
      // From three arguments on the hook returns no candidates, so the empty list is reached too.
      if (std::string_view(name).starts_with(toComplete) && args.size() < 3)
        c.candidates.push_back({name, "remote"});
    }
    return c;
  };
  root.commands.push_back(std::move(del));

  Command list;
  list.use = "list";
  list.shortDesc = "查看远端文件列表";
  list.run = [](const Args&) {};
  root.commands.push_back(std::move(list));
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Args args;
  bool validArgs = true;
  // The bound includes input.size(), so a trailing zero byte yields a last empty argument: "a"
  // plus a zero byte gives "a" and "". Empty input gives one empty argument.
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    args.emplace_back(input.substr(start, end - start));
    validArgs = validArgs && fuzz::isValidUtf8(args.back());
    start = end + 1;
  }
  if (args.size() > 64) return 0;

  std::string out, err;
  // A new tree per input keeps flag values and other state left by one run out of the next.
  Command root = commandTree();
  cmdline::Streams streams{[&](std::string_view s) { out += s; },
                           [&](std::string_view s) { err += s; }};
  Status run = cmdline::execute(root, args, streams);
  // Output may repeat the arguments, so it is only held to valid UTF-8 when they are.
  if (validArgs) FUZZ_CHECK(fuzz::isValidUtf8(out) && fuzz::isValidUtf8(err));

  constexpr std::string_view kUnknown = "unknown shorthand flag: ";
  if (!run && run.error().starts_with(kUnknown)) {
    const std::string_view rest = std::string_view(run.error()).substr(kUnknown.size());
    // This holds for invalid arguments too, so only the part before " in -" is checked; what
    // follows may repeat raw bytes.
    FUZZ_CHECK(fuzz::isValidUtf8(rest.substr(0, rest.find(" in -"))));
  }

  // Help is rendered after the run, from the tree as execute left it.
  for (const Command& sub : root.commands) {
    const std::string help = cmdline::helpText(sub);
    FUZZ_CHECK(fuzz::isValidUtf8(help));
  }
  return 0;
}
