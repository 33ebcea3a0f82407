/*
 * Runs a Host on its own thread, and the constructor returns once it serves. The callbacks use
 * this object's clock and launch list, so it must stay in place while the host lives.
 */
#include "support/test_host.hpp"

#include <stdexcept>

namespace mirt::test {

TestHost::TestHost(Settings settings, HostOptions options, std::span<const PackedFile> files) {
    // The caller's listen, now and launch are replaced.
    settings.listen = "127.0.0.1:0";
    options.now = [this] { return clock.load(); };
    options.launch = [this](const std::string& origin) {
        std::lock_guard lock(launchedMutex);
        launched.push_back(origin);
    };
    host = std::make_unique<Host>(settings, files, options);
    if (!host->open()) throw std::runtime_error("no free port");
    address_ = host->address();
    serving = std::thread([this] {
        host->serve();
        finished = true;
    });
    // Serving has begun once start-up stamped the activity.
    while (host->activity().lastSeen == 0) std::this_thread::yield();
}

TestHost::~TestHost() {
    // Closing comes first, because it makes serve() return; joining before it would wait forever.
    host->close();
    serving.join();
}

}  // namespace mirt::test
