// ravlo-file-server: the file service that ravlo-upload talks to.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/service.h"
#include "server/settings.h"

int main(int argc, char** argv) {
  using namespace ravlo::server;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto settings = parseSettings(args);
  if (!settings) {
    std::fprintf(stderr, "ravlo-file-server: %s\nTry 'ravlo-file-server --help' for the flags.\n",
                 settings.error().c_str());
    return 2;
  }
  if (settings->help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (settings->version) {
    std::printf("ravlo-file-server %s\n", RAVLO_VERSION);
    return 0;
  }
  // The server's threads inherit this mask, so only the wait below takes
  // the stop and reload signals; a peer that went away must not end the process.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  auto service = startService(*settings);
  if (!service) {
    std::fprintf(stderr, "ravlo-file-server: %s\n", service.error().c_str());
    return 1;
  }
  // Scripts read the actual address from this first line.
  std::printf("listening on %s\n", (*service)->url.c_str());
  std::fflush(stdout);
  // SIGHUP reads the token and credentials files again; the others stop
  // the service.
  int received = 0;
  while (sigwait(&stop, &received) == 0 && received == SIGHUP) {
    if (auto reloaded = reloadTokens(**service); !reloaded) {
      std::fprintf(stderr, "error: %s; the tokens in use stay\n", reloaded.error().c_str());
    } else if (!settings->tokenFile.empty()) {
      std::fprintf(stderr, "tokens read again from %s\n", settings->tokenFile.c_str());
    }
    if (auto reloaded = reloadCredentials(**service); !reloaded) {
      std::fprintf(stderr, "error: %s; the credentials in use stay\n", reloaded.error().c_str());
    } else if (!settings->s3Credentials.empty()) {
      std::fprintf(stderr, "credentials read again from %s\n", settings->s3Credentials.c_str());
    }
  }
  // Stopping drops the uploads under way with their temporary files.
  service->reset();
  return 0;
}
