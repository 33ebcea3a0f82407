// The host started in-process on a free loopback port, with a clock, ticker and limits that
// tests control.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host.hpp"
#include "packed.hpp"

namespace mirt::test {

struct TestHost {
    explicit TestHost(Settings settings = {}, HostOptions options = {},
                      std::span<const PackedFile> files = packedFiles());
    ~TestHost();

    std::string address() const { return address_; }
    std::int64_t lastSeen() const { return host->activity().lastSeen; }

    std::atomic<std::int64_t> clock{1'700'000'000};  // the host's unix seconds
    std::mutex launchedMutex;
    std::vector<std::string> launched;  // origins the host asked to open
    std::unique_ptr<Host> host;
    std::thread serving;
    std::atomic<bool> finished{false};  // serve() returned

private:
    std::string address_;
};

}  // namespace mirt::test
