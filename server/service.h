// A running file service: the HTTP(S) server on its address, serving the
// storage of its settings on the server library's own threads.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "server/deadlines.h"
#include "server/routes.h"
#include "server/settings.h"
#include "server/storage.h"
#include "server/tokens.h"

struct MHD_Daemon;

namespace ravlo::server {

struct Service {
  std::string url;  // the bound address, e.g. "http://127.0.0.1:43125"

  // Internal state, kept in place while the server runs.
  Routes routes;
  HeadDeadlines deadlines;
  AccessTokens access;
  std::unique_ptr<Storage> storage;
  std::string certificate, key;  // PEM texts
  MHD_Daemon* daemon = nullptr;

  ~Service();  // stops serving; uploads under way are dropped
};

// Binds the address, opens the storage (a local root is locked, so that a
// second service on the same root is refused), and starts serving.
Result<std::unique_ptr<Service>> startService(const Settings& settings);

// Reads the token file again (on SIGHUP); a failure keeps the tokens in
// use. Does nothing without a token file.
Status reloadTokens(Service& service);

// Reads the storage's credentials again (on SIGHUP); a failure keeps the
// ones in use. Does nothing for storage without credentials.
Status reloadCredentials(Service& service);

}  // namespace ravlo::server
