// The guard's three tests in their order, the activity stamp and the "nosniff" mark.
#include <gtest/gtest.h>

#include "support/test_host.hpp"
#include "support/wire.hpp"

using mirt::test::Answer;
using mirt::test::TestHost;
using mirt::test::Wire;

namespace {

// Each call opens a Wire of its own, so no case sees what an earlier request left behind. The
// extra argument holds complete header lines, each with its own CRLF, or nothing.
Answer send(TestHost& host, std::string_view hostHeader, std::string_view extra,
            std::string_view target = "/alive") {
    Wire w(host.address());
    w.send(mirt::test::request("GET", target, hostHeader, extra));
    return w.read();
}

}  // namespace

TEST(Guard, LetsThroughOnlyTheOwnAddressPageAndNoCrossSiteRequest) {
    TestHost host;
    const std::string own = host.address();
    const std::string origin = "http://" + own;
    // Keeps the colon, so an address ending in ":8080" gives ":8080". An address without a colon
    // would make substr throw.
    const std::string port = own.substr(own.find(':'));
    struct Case {
        std::string host, extra;
        // Host and Origin have to match exactly: a missing port, a trailing dot or a trailing
        // slash is refused. An empty Origin passes, the first of two Origin lines decides, and
        // only the lower-case "cross-site" is turned away.
        bool passes;
    } cases[] = {
        {own, "", true},
        {"localhost" + port, "", false},
        {"127.0.0.1", "", false},
        {own + ".", "", false},
        {own, "Origin: " + origin + "\r\n", true},
        {own, "Origin: \r\n", true},
        {own, "Origin: null\r\n", false},
        {own, "Origin: http://localhost" + port + "\r\n", false},
        {own, "Origin: " + origin + "/\r\n", false},
        {own, "Origin: " + origin + "\r\nOrigin: http://evil.example\r\n", true},
        {own, "Origin: http://evil.example\r\nOrigin: " + origin + "\r\n", false},
        {own, "Sec-Fetch-Site: cross-site\r\n", false},
        {own, "Origin: " + origin + "\r\nSec-Fetch-Site: cross-site\r\n", false},
        {own, "Sec-Fetch-Site: same-site\r\n", true},
        {own, "Sec-Fetch-Site: same-origin\r\n", true},
        {own, "Sec-Fetch-Site: none\r\n", true},
        {own, "Sec-Fetch-Site: Cross-Site\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " | " + c.extra);
        // Moving the clock before each request makes a new stamp differ from the old one, so both
        // a missing stamp and an unwanted one show.
        host.clock += 5;
        auto before = host.lastSeen();
        Answer a = send(host, c.host, c.extra);
        EXPECT_EQ(a.get("X-Content-Type-Options"), "nosniff");
        if (c.passes) {
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(host.lastSeen(), host.clock);
        } else {
            EXPECT_EQ(a.status, 403);
            EXPECT_EQ(a.body, "Forbidden\n");
            EXPECT_EQ(a.get("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(host.lastSeen(), before);
        }
    }
}

TEST(Guard, TakesTheHostFromAnAbsoluteTarget) {
    TestHost host;
    // The host in the target outranks the Host header: here a good header can't save a foreign
    // target, and below a good target outweighs a foreign header.
    EXPECT_EQ(send(host, host.address(), "", "http://localhost:1/alive").status, 403);
    EXPECT_EQ(send(host, "localhost:1", "", "http://" + host.address() + "/alive").status, 200);
}

TEST(Guard, StampsEveryRequestLetThroughWhateverItsAnswer) {
    TestHost host;
    // None of these targets answers 200, so the stamp has to come from passing the guard and not
    // from a successful answer.
    for (std::string target : {"/nothing", "/api", "//app.js", "/api/", "/media/x"}) {
        SCOPED_TRACE(target);
        host.clock += 7;
        Answer a = send(host, host.address(), "", target);
        EXPECT_NE(a.status, 200);
        EXPECT_EQ(a.get("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(host.lastSeen(), host.clock);
    }
}
