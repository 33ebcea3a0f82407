// Staying alive while the page is open: the liveness route that the page pings, and the
// watchdog that closes the server once nobody has asked anything for a while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "guard.hpp"
#include "http.hpp"
#include "server.hpp"

namespace mirt {

// The liveness route: the current unix seconds, marked with the probe header.
void alive(Reply& reply, const Activity& activity);

// Wakes up once per period until stopped.
class Ticker {
public:
    explicit Ticker(std::chrono::milliseconds period) : period_(period) {}
    // Waits for the next tick; false once `stop` was called.
    bool wait();
    void stop();

private:
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
};

// At each tick, closes the server when more than `limit` seconds passed since the last request
// let through; then ends.
void watchIdle(Server& server, const Activity& activity, Ticker& ticker, std::int64_t limit);

}  // namespace mirt
