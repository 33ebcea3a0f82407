/*
 * Passes a request on to `next` when host, origin and fetch site fit, stamping the activity that
 * the idle watchdog reads; a refused one gets 403 and no stamp.
 */
#include "guard.hpp"

#include <chrono>

namespace mirt {

std::int64_t unixSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Handler guard(std::string address, Activity& activity, Handler next) {
    std::string origin = "http://" + address;
    // `activity` is captured by reference, so it must outlive the returned handler.
    return [address, origin, &activity, next = std::move(next)](Reply& reply, const Request& request) {
        std::string_view from = request.headers.get("Origin");
        bool allowed = request.host == address && (from.empty() || from == origin) &&
                       request.headers.get("Sec-Fetch-Site") != "cross-site";
        if (!allowed) {
            fail(reply, "Forbidden", 403);
            return;
        }
        activity.stamp();
        reply.headers().set("X-Content-Type-Options", "nosniff");
        next(reply, request);
    };
}

}  // namespace mirt
