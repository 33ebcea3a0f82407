// Asking an outside source for JSON: one request with the host's fixed headers, nothing but
// status 200 accepted, the first JSON value of the body decoded.
#pragma once

#include <cstddef>
#include <string>

#include "gateway/json.hpp"
#include "http.hpp"
#include "platform/client.hpp"

namespace mirt {

// The most of a source's body that is read (20 MiB).
inline constexpr std::size_t sourceBodyCap = 20'971'520;

struct Sources {
    HttpClient& client;  // the process's one `sourceClient`
    std::string studioReferer;
};

// Fetches `target` (a POST when `body` is not empty) on behalf of the page request behind
// `page`, and decodes the answer into `value`. Gives the empty text on success, else what failed.
std::string upstream(const Sources& sources, Peer page, const std::string& target,
                     const std::string& body, bool studio, json::Value& value);

}  // namespace mirt
