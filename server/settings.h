// The server's settings, read from its command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace ravlo::server {

struct Settings {
  std::string root = "ravlo-files";  // storage directory
  std::string host = "127.0.0.1";    // listen address, without brackets
  int port = 8080;                   // 0 picks a free port
  std::string certFile;              // TLS certificate (PEM); with keyFile, serve HTTPS
  std::string keyFile;               // TLS private key (PEM)
  std::uint64_t maxSize = std::uint64_t{1} << 30;  // largest file accepted, in bytes
  std::string base = "/file-server";               // path of the upload, listing and delete API
  unsigned maxConnections = 4096;                  // connections open at once
  unsigned idleTimeout = 60;       // seconds a connection may stay silent in a request or reply
  unsigned headTimeout = 10;       // seconds to deliver a request head (and TLS handshake)
  std::string tokenFile;           // access tokens required on the API when set
  bool privateFiles = false;       // stored files need a token too
  unsigned partialExpiry = 86400;  // seconds an unfinished resumable upload is kept
  bool web = true;                 // serve the web page
  bool help = false;               // print the usage text and exit
  bool version = false;            // print the version and exit
};

// Reads the settings from ARGS (without the program name). Accepts
// "--name value" and "--name=value".
Result<Settings> parseSettings(const std::vector<std::string>& args);

// The usage text printed by --help.
std::string usageText();

// The path under which stored files are served: the base path without its
// last element, followed by "/files/"; "/file-server" gives "/files/" and
// "/api/file-server" gives "/api/files/".
std::string filesPrefix(const Settings& settings);

}  // namespace ravlo::server
