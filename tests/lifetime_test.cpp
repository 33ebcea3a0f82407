// The host's life: ending after more than the idle limit, and handing over to a running copy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/socket.hpp"
#include "support/test_host.hpp"
#include "support/wire.hpp"

using namespace std::chrono_literals;
using mirt::test::TestHost;

TEST(Lifetime, EndsAtTheFirstTickWithMoreThanTheIdleLimit) {
    mirt::HostOptions options;
    options.tick = 10ms;
    TestHost host({}, options);
    const auto start = host.clock.load();

    host.clock = start + 300;
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(host.finished) << "300 idle seconds keep the host running";

    // A request let through renews the stamp; a refused one does not, so 301 seconds after the
    // last request let through the host ends although a refused one came later.
    EXPECT_EQ(mirt::test::fetch(host.address(), "GET", "/alive").status, 200);
    host.clock = start + 600;
    EXPECT_EQ(mirt::test::fetch(host.address(), "GET", "/alive", "Origin: null\r\n").status, 403);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(host.finished);

    host.clock = start + 601;
    for (int i = 0; i < 200 && !host.finished; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(host.finished);
}

namespace {

// A program that is not the host, holding a port: it answers every connection with `answer`
// (or with nothing at all when empty).
struct Foreigner {
    explicit Foreigner(std::string answer) : answer(std::move(answer)) {
        listener = mirt::net::listenOn("127.0.0.1:0");
        address = mirt::net::localAddress(listener);
        thread = std::thread([this] {
            for (;;) {
                auto s = mirt::net::accept(listener);
                if (s == mirt::net::none) return;
                char buf[4096];
                mirt::net::receive(s, buf, sizeof buf, mirt::net::Deadline::max());
                if (!this->answer.empty()) {
                    mirt::net::Piece p{this->answer.data(), this->answer.size()};
                    mirt::net::sendAll(s, &p, 1);
                } else {
                    std::this_thread::sleep_for(1500ms);
                }
                mirt::net::close(s);
            }
        });
    }
    ~Foreigner() {
        mirt::net::cut(listener);
        thread.join();
        mirt::net::close(listener);
    }
    std::string answer, address;
    mirt::net::Handle listener;
    std::thread thread;
};

std::vector<std::string> handOverTo(const std::string& address) {
    std::vector<std::string> opened;
    mirt::HostOptions options;
    options.probeTime = 300ms;
    options.launch = [&](const std::string& origin) { opened.push_back(origin); };
    mirt::handOver(options, address);
    return opened;
}

}  // namespace

TEST(Lifetime, HandsOverToARunningCopy) {
    TestHost host;
    host.clock += 100;
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(handOverTo(host.address()), std::vector<std::string>{"http://" + host.address()});
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(host.lastSeen(), host.clock) << "the probe renews the running copy's stamp";
}

TEST(Lifetime, OpensNoWindowForAForeignProgramOrSilence) {
    const char* answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Mirt: Desktop\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Mirt: desktops\r\nX-Mirt: desktop\r\nContent-Length: 0\r\n\r\n",
        "not http at all",
        "",  // accepts and never answers: the probe's time limit ends it
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        Foreigner other(answer);
        EXPECT_TRUE(handOverTo(other.address).empty());
    }
    Foreigner ours("HTTP/1.1 404 Not Found\r\nX-Mirt: desktop\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(handOverTo(ours.address).size(), 1u) << "the status is not looked at";
}

TEST(Lifetime, ASecondStartHandsOverInsteadOfServing) {
    TestHost first;
    mirt::Settings second;
    second.listen = first.address();
    std::vector<std::string> opened;
    mirt::HostOptions options;
    options.launch = [&](const std::string& origin) { opened.push_back(origin); };
    mirt::runHost(second, mirt::packedFiles(), options);
    EXPECT_EQ(opened, std::vector<std::string>{"http://" + first.address()});
    EXPECT_EQ(first.launched.size(), 1u) << "only the first copy's own window";
}
