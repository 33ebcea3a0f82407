/*
 * Answers the liveness ping with the header that `handOver` looks for, and closes the server after
 * too long without a stamp.
 */
#include "idle.hpp"

namespace mirt {

void alive(Reply& reply, const Activity& activity) {
    reply.headers().set("X-Mirt", "desktop");
    reply.headers().set("Content-Type", "text/plain; charset=utf-8");
    reply.send(200, std::to_string(activity.now()));
}

bool Ticker::wait() {
    std::unique_lock lock(mutex_);
    // `wait_for` gives the value of `stopped_`, so a timeout yields true, a tick.
    return !wake_.wait_for(lock, period_, [&] { return stopped_; });
}

void Ticker::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
}

void watchIdle(Server& server, const Activity& activity, Ticker& ticker, std::int64_t limit) {
    while (ticker.wait()) {
        // At a limit of 300, exactly 300 idle seconds still pass.
        if (activity.now() - activity.lastSeen > limit) {
            server.close();
            return;
        }
    }
}

}  // namespace mirt
