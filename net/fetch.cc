/*
 * Turns a download into a GET without a body sent through send(), whose redirects and retries
 * apply, and reduces each reply head to its status.
 */
#include "net/fetch.h"

namespace ravlo::net {

Status fetch(const Client& client, const std::string& url,
             const std::function<Status(int status)>& onHead,
             const std::function<Status(std::string_view chunk)>& onData,
             const WaitAround& aroundWait) {
  Request request;
  request.method = "GET";
  request.url = url;
  request.aroundWait = aroundWait;
  return send(
      client, std::move(request), [&](const Reply& reply) { return onHead(reply.status); }, onData);
}

}  // namespace ravlo::net
