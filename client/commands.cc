#include "client/commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/listing.h"
#include "client/picker.h"
#include "client/remove.h"
#include "client/service.h"
#include "client/settings.h"
#include "client/upload.h"
#include "cmdline/command.h"
#include "handler/signal.h"
#include "os/console.h"
#include "os/env.h"
#include "os/file.h"
#include "os/process.h"

namespace ravlo {

namespace {

using cmdline::Args;
using cmdline::Command;
using cmdline::Completion;

// How long completing a remote name waits for the listing.
constexpr auto kListingLimit = std::chrono::seconds(2);

// Set when a listing for completion was given up while still in flight.
std::atomic<bool> listingAbandoned{false};

// The remote names on SERVICE's first page of the listing that start with
// TOCOMPLETE and aren't among ARGS yet, in the listing's order. The request
// runs on its own thread so that a slow service is given up after
// kListingLimit; a failed or abandoned listing yields no names. An abandoned
// thread goes on using SERVICE: the process then ends without destroying it
// (see runMain).
Completion remoteNames(const Service& service, const Args& args, const std::string& toComplete) {
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::string> names;
  };
  auto pending = std::make_shared<Pending>();
  std::thread worker([&service, pending] {
    Outcome<listResult> page = fetchFileList(service, 1, kPageSize);
    std::lock_guard lock(pending->mu);
    if (page) {
      for (const fileItem& f : page->Files) pending->names.push_back(f.Name);
    }
    pending->done = true;
    pending->cv.notify_one();
  });

  Completion result{{}, cmdline::kNoFiles | cmdline::kKeepOrder};
  std::unique_lock lock(pending->mu);
  if (!pending->cv.wait_for(lock, kListingLimit, [&] { return pending->done; })) {
    listingAbandoned = true;
    worker.detach();
    return result;
  }
  // A finished listing thread is joined, so that its thread-local state
  // (the TLS library's among it) is released before the program exits.
  lock.unlock();
  worker.join();
  for (const std::string& n : pending->names) {
    bool given = std::find(args.begin(), args.end(), n) != args.end();
    if (!given && n.starts_with(toComplete)) result.candidates.push_back({n, ""});
  }
  return result;
}

// A command with its usage line, its help texts and its handler.
Command command(std::string use, std::string shortDesc, std::string longDesc,
                cmdline::RunAction run) {
  Command cmd;
  cmd.use = std::move(use);
  cmd.shortDesc = std::move(shortDesc);
  cmd.longDesc = std::move(longDesc);
  cmd.run = std::move(run);
  return cmd;
}

// What a handler leaves for the exit status.
struct Verdict {
  bool failed = false;    // an item or the listing failed
  std::string refusal{};  // why the command did not run at all
};

// The command tree: the root command uploads; delete and list are its
// subcommands. Every handler works with SERVICE and tells VERDICT how it went.
Command commandTree(const Service& service, Verdict& verdict) {
  Command root = command(
      "ravlo-upload <file|dir|url>...", "上传本地文件或URL到远端服务器",
      "上传文件到远端服务器，服务器地址通过环境变量 UPLOAD_IP 设置，默认为 " RAVLO_DEFAULT_SERVER
      "。\n"
      "\n"
      "  支持本地文件、目录（递归）和 HTTP URL。",
      [&](const Args& args) { verdict.failed = uploadHandle(service, args) > 0; });
  root.example =
      "  ravlo-upload *.jpg\n"
      "  ravlo-upload ./photos\n"
      "  ravlo-upload https://example.com/logo.png\n"
      "  UPLOAD_IP=192.168.1.100 ravlo-upload a.png";
  root.argRule = cmdline::minimumArgs(1);

  Command deleteCmd =
      command("delete [filenames...]", "删除远端文件，无参数则交互选择",
              "删除远端文件，直接指定文件名批量删除，无参数时进入交互模式按序号选择。",
              [&](const Args& args) {
                if (!args.empty()) {
                  verdict.failed = deleteHandle(service, args) > 0;
                } else if (service.settings.output == OutputMode::kJson) {
                  // Picking from a table needs a person; a script names the files.
                  verdict.refusal =
                      "delete without names picks files interactively and does not run with "
                      "RAVLO_OUTPUT=json; name the files to delete";
                } else {
                  deleteCliHandle(service);
                }
              });
  deleteCmd.complete = [&service](const Args& args, const std::string& toComplete) {
    return remoteNames(service, args, toComplete);
  };
  root.commands.push_back(std::move(deleteCmd));

  Command listCmd = command("list", "查看远端文件列表", "查看远端服务器上的文件列表。",
                            [&](const Args&) { verdict.failed = !listHandle(service); });
  listCmd.complete = [](const Args&, const std::string&) {
    return Completion{{}, cmdline::kNoFiles};
  };
  root.commands.push_back(std::move(listCmd));
  return root;
}

// Ends the process when its parent is the Windows file explorer: a double
// click started it, and its console would close before anyone could read it.
void exitIfStartedFromExplorer() {
  if (os::parentExecutableName() != "explorer.exe") return;
  os::writeErr("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  std::this_thread::sleep_for(std::chrono::seconds(5));
  // Nothing is buffered and nothing needs tearing down; other threads may
  // still be running, so skip the static destructors.
  std::_Exit(1);
}

}  // namespace

int runMain(const std::vector<std::string>& args) {
  handler::StartListener();
  os::initConsole();
  // Every setting is read here, once; one that can't be taken stops the
  // program before anything runs.
  Result<Settings> settings = parseSettings(os::getEnv);
  if (settings) settings = readTokenFile(std::move(*settings));
  if (settings) {
    if (Status certs = checkCertFile(*settings); !certs) settings = std::move(certs).takeError();
  }
  if (!settings) {
    os::writeErr("Error: " + settings.error() + "\n");
    return 1;
  }
  const Service service = newService(std::move(*settings));
  Verdict verdict;
  Command rootCmd = commandTree(service, verdict);

  exitIfStartedFromExplorer();
  cmdline::Streams streams{os::writeOut, os::writeErr};
  // A process may be started with no arguments at all, not even its name.
  const Args rest = args.empty() ? Args() : Args(args.begin() + 1, args.end());
  Status run = cmdline::execute(rootCmd, rest, streams);
  int status = 0;
  if (!run) {
    // Standard output holds only JSON lines in JSON mode.
    if (service.settings.output == OutputMode::kJson) {
      os::writeErr(run.error() + "\n");
    } else {
      os::writeOut(run.error() + "\n");
    }
    status = 1;
  } else if (!verdict.refusal.empty()) {
    os::writeErr("Error: " + verdict.refusal + "\n");
    status = 1;
  } else if (verdict.failed && service.settings.strict) {
    status = 2;
  }
  // A listing given up by completion may still be using the service; end
  // without the destructors (the service's and the static ones) that would
  // pull it from under it.
  if (listingAbandoned) std::_Exit(status);
  return status;
}

}  // namespace ravlo
