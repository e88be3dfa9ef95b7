// ravlo-file-server: the file service that ravlo-upload talks to.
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
    std::fprintf(stderr, "ravlo-file-server: %s\n\n%s", settings.error().c_str(),
                 usageText().c_str());
    return 2;
  }
  if (settings->help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  auto service = openService(*settings);
  if (!service) {
    std::fprintf(stderr, "ravlo-file-server: %s\n", service.error().c_str());
    return 1;
  }
  // Scripts read the actual address from this first line.
  std::printf("listening on %s\n", service->url.c_str());
  std::fflush(stdout);
  if (!service->http->listen_after_bind()) {
    std::fprintf(stderr, "ravlo-file-server: server stopped with an error\n");
    return 1;
  }
  return 0;
}
