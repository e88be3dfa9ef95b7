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
  // Shared storage, chosen by a database: the names in PostgreSQL, the bytes
  // in an S3-compatible bucket. Without a database, the folder root.
  std::string database;                // libpq connection string or URI, without a password
  std::string s3Endpoint;              // http:// or https:// URL of the S3 API
  std::string s3Bucket;                // the bucket, created when missing
  std::string s3Region = "us-east-1";  // the region requests are signed for
  std::string s3Credentials;           // file with the access key id and secret
  bool help = false;                   // print the usage text and exit
  bool version = false;                // print the version and exit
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
