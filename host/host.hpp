// The host process from start to end: take the loopback address or hand over to the copy that
// holds it, serve the page and its data, and end after five idle minutes.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "gateway/links.hpp"
#include "guard.hpp"
#include "idle.hpp"
#include "packed.hpp"
#include "platform/client.hpp"
#include "server.hpp"
#include "settings.hpp"

namespace mirt {

struct HostOptions {
    std::chrono::milliseconds tick{60'000};
    std::int64_t idleLimit = 300;  // seconds without a request before the host ends
    ReaderLimits limits;
    std::chrono::milliseconds probeTime{1000};
    std::chrono::milliseconds sourceTime{90'000};  // one exchange with a source, body included
    // Opens a browser window on the origin; by default this system's launcher.
    std::function<void(const std::string& origin)> launch;
    Clock now = unixSeconds;
};

class Host {
public:
    Host(const Settings& settings, std::span<const PackedFile> files, HostOptions options = {});
    ~Host();

    // Takes the listening address; false when it cannot be had.
    bool open();
    std::string address() const { return server_.address(); }
    // Stamps the activity, opens the window, starts the watchdog and serves until closed.
    void serve();
    void close() { server_.close(); }
    const Activity& activity() const { return activity_; }
    Links& links() { return links_; }
    std::size_t openConnections() { return server_.openConnections(); }

private:
    void route(Reply& reply, const Request& request);

    Settings settings_;
    HostOptions options_;
    Activity activity_;
    Links links_;
    std::unique_ptr<HttpClient> sourceClient_;
    struct Parts;
    std::unique_ptr<Parts> parts_;
    Server server_;
};

// Asks the copy at `address` whether it is this program; if so, has `launch` open one more
// window on it. Silent in every case.
void handOver(const HostOptions& options, const std::string& address);

// The process: serve, or hand over when the address is taken.
void runHost(const Settings& settings, std::span<const PackedFile> files, HostOptions options = {});

}  // namespace mirt
