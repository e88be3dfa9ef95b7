#include "net/fetch.h"

#include "net/client.h"

namespace ravlo::net {
namespace {

// The download client, shared by every download of the run.
Client& downloadClient() {
  static Client client = newClient(ClientSettings{
      .transport =
          {
              .http1Only = false,
              .gzip = true,
              .userAgent = userAgent(),
              .connectTimeoutSeconds = 30,
              .keepAliveSeconds = 30,
              .tlsHandshakeSeconds = 10,
              .idleMaxAgeSeconds = 90,
              .idleTimeoutSeconds = idleTimeoutFromEnvironment(),
              .maxIdle = 100,
          },
      .proxyFromEnvironment = true,
      .maxRedirects = 10,
  });
  return client;
}

}  // namespace

FetchOutcome fetch(const std::string& url, const std::function<Status(int status)>& onHead,
                   const std::function<Status(std::string_view chunk)>& onData) {
  Request request;
  request.method = "GET";
  request.url = url;
  Outcome outcome = send(
      downloadClient(), std::move(request),
      [&](const Reply& reply) { return onHead(reply.status); }, onData);
  switch (outcome.failure) {
    case Failure::None:
      return {};
    case Failure::ReadBody:
      return {FetchFailure::ReadBody, std::move(outcome.error)};
    case Failure::Aborted:
      return {FetchFailure::Aborted, std::move(outcome.error)};
    case Failure::NoResponse:
    case Failure::Source:  // a GET has no body; kept for completeness of the mapping
      break;
  }
  return {FetchFailure::NoResponse, std::move(outcome.error)};
}

}  // namespace ravlo::net
