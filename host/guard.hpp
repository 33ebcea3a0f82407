// The gate every request passes: only the host's own address, only its own page or no page at
// all, and never a cross-site request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "http.hpp"

namespace mirt {

// Wall-clock time in whole unix seconds.
using Clock = std::function<std::int64_t()>;
std::int64_t unixSeconds();

struct Activity {
    std::atomic<std::int64_t> lastSeen{0};  // unix seconds of the last request let through
    Clock now = unixSeconds;

    void stamp() { lastSeen = now(); }
};

// Wraps `next` (the route table) in the checks on host, origin and fetch site. `address` is the
// host's own "127.0.0.1:PORT".
Handler guard(std::string address, Activity& activity, Handler next);

}  // namespace mirt
