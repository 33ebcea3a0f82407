/*
 * Sets up the routes behind the guard and serves them until the watchdog or a caller closes the
 * server. A request goes from the server through `guarded` to the route table. When the address
 * cannot be had, `runHost` probes it for a running copy instead of serving.
 */
#include "host.hpp"

#include "files.hpp"
#include "gateway/api.hpp"
#include "launcher.hpp"
#include "relay/proxy.hpp"
#include "routes.hpp"

namespace mirt {

struct Host::Parts {
    PageFiles files;
    Gateway gateway;
    Routes routes;
    Handler guarded;
};

// `parts_` is built from `sourceClient_` and `links_`, so the class must declare both before it;
// `server_` is declared last and so destroyed first, while what its handler reaches still exists.
Host::Host(const Settings& settings, std::span<const PackedFile> files, HostOptions options)
    : settings_(settings),
      options_(std::move(options)),
      sourceClient_(makeHttpClient({.timeout = options_.sourceTime, .caFile = settings.caFile})),
      parts_(std::make_unique<Parts>(Parts{
          PageFiles(files), Gateway{settings_, {*sourceClient_, settings_.studioReferer}, links_}})),
      server_([this](Reply& reply, const Request& request) { parts_->guarded(reply, request); },
              options_.limits) {
    activity_.now = options_.now;
    if (!options_.launch) options_.launch = [](const std::string& origin) { launch(thisSystem(), origin); };

    auto& routes = parts_->routes;
    routes.add("/", [this](Reply& r, const Request& q) { parts_->files.serve(r, q); });
    routes.add("/api/", [this](Reply& r, const Request& q) { api(parts_->gateway, r, q); });
    routes.add("/media/", [this](Reply& r, const Request& q) { proxy(links_, *sourceClient_, r, q); });
    routes.add("/alive", [this](Reply& r, const Request&) { alive(r, activity_); });
}

Host::~Host() = default;

bool Host::open() {
    if (!server_.listen(settings_.listen)) return false;
    // Until this assignment `guarded` is empty, and calling an empty std::function throws, so
    // `serve` needs a successful `open` first.
    parts_->guarded = guard(address(), activity_, [this](Reply& r, const Request& q) {
        parts_->routes.dispatch(r, q);
    });
    return true;
}

void Host::serve() {
    // `lastSeen` starts at 0: without this stamp the first tick would count the whole unix time as
    // idle and close the server.
    activity_.stamp();
    if (settings_.launch) options_.launch("http://" + address());
    Ticker ticker(options_.tick);
    std::thread watchdog([&] { watchIdle(server_, activity_, ticker, options_.idleLimit); });
    server_.serve();
    // Wakes the watchdog at once; otherwise `join` could wait out the rest of a tick, 60 seconds
    // by default.
    ticker.stop();
    watchdog.join();
}

namespace {

// Reads the answer's head only.
struct ProbeAnswer final : Receiver {
    bool ours = false;
    bool head(int, const Headers& headers, std::string_view) override {
        ours = headers.get("X-Mirt") == "desktop";
        return false;
    }
    bool body(std::string_view) override { return false; }
};

}  // namespace

void handOver(const HostOptions& options, const std::string& address) {
    auto client = makeHttpClient({.timeout = options.probeTime, .maxRequests = 10});
    ProbeAnswer answer;
    Outgoing probe{.url = "http://" + address + "/alive"};
    client->run(probe, Peer{}, answer);
    if (answer.ours) {
        std::string origin = "http://" + address;
        if (options.launch) options.launch(origin);
        else launch(thisSystem(), origin);
    }
}

void runHost(const Settings& settings, std::span<const PackedFile> files, HostOptions options) {
    Host host(settings, files, options);
    if (host.open()) {
        host.serve();
        return;
    }
    // The launcher here does nothing, because `handOver` takes an empty one as a request for the
    // system's launcher.
    if (settings.launch) handOver(options, settings.listen);
    else handOver({.probeTime = options.probeTime, .launch = [](const std::string&) {}}, settings.listen);
}

}  // namespace mirt
