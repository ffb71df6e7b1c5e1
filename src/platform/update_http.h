// HTTP GET for the updater (libcurl): https only, plain http only to this computer's loopback
// address (used by tests); redirects only to https; a size cap; cancellable from another thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns::platform {

struct HttpGet {
    std::string url;
    std::string accept;  // the Accept header; empty: libcurl's default
    std::size_t max_bytes = 1 << 20;
    std::chrono::seconds total_timeout{0};  // 0: none (a stalled transfer still ends)
    std::string user_agent;
};

// True for an https URL, or an http URL whose host is a loopback address.
bool is_allowed_update_url(std::string_view url);

// The body of a 2xx answer. A stop request ends the transfer at once with an error.
Result<std::string> http_get(const HttpGet& request, std::stop_token stop = {});

}  // namespace halvorns::platform
