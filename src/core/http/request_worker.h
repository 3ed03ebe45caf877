// Turns an edited request into the worker that sends it. UI thread (the worker then runs on
// its own).
#pragma once

#include "core/http/api_request.h"
#include "core/http/api_worker.h"

#include <memory>

namespace corvane {

// Throws Error with the parser's description when a JSON body does not parse; nothing is
// started.
// `cookie_jar`: the jar the request sends cookies from and keeps them in (none: no cookies).
std::unique_ptr<ApiWorker> make_worker(const ApiRequest &request,
                                       std::optional<QString> cookie_jar = std::nullopt);

} // namespace corvane
