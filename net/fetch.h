// Downloads: a GET of a URL with its reply's status and body handed on.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/client.h"

namespace ravlo::net {

// GETs URL through CLIENT. ON_HEAD gets the final status once, before any
// body byte; ON_DATA gets the decoded body piece by piece. Errors are those
// of send(): kNoResponse with the client's text (`Get "url": cause`),
// kAborted with the hook's error text unchanged, kReadBody with the read
// error. ON_HEAD may come again after a retry and then starts the body over
// (see send()). AROUND_WAIT, when given, runs each wait before a retry.
Status fetch(const Client& client, const std::string& url,
             const std::function<Status(int status)>& onHead,
             const std::function<Status(std::string_view chunk)>& onData,
             const WaitAround& aroundWait = nullptr);

}  // namespace ravlo::net
