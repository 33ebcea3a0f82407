// The route table: which handler a path reaches, and the redirects to clean paths.
#include <gtest/gtest.h>

#include "paths.hpp"
#include "support/test_host.hpp"
#include "support/wire.hpp"

using mirt::test::Answer;
using mirt::test::fetch;
using mirt::test::TestHost;

// Each row pairs an input with the exact result wanted. A missing leading slash is added, runs of
// slashes shrink to one, and ".." at the root goes nowhere, so "/../a" gives "/a". A closing slash
// stays when the input ends in one, as in "/a//b//" to "/a/b/", while "/a/." gives "/a" without
// it.
TEST(Routes, CleanPaths) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", "/"},          {"/", "/"},           {"//app.js", "/app.js"}, {"/a/./b", "/a/b"},
        {"/a/../b", "/b"},  {"/../a", "/a"},      {"/a/b/", "/a/b/"},      {"/a/.", "/a"},
        {"/a/..", "/"},     {"/a/../", "/"},      {"a/b", "/a/b"},         {"/a//b//", "/a/b/"},
        {"/api/../alive", "/alive"},
    };
    for (const auto& c : cases) EXPECT_EQ(mirt::cleanPath(c.in), c.out) << c.in;
}

// An empty location is still compared, so answers other than redirects must carry no Location. An
// empty body in a row means that the body is not compared by that row.
TEST(Routes, SendEachPathToItsHandlerOrRedirect) {
    TestHost host;
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string location;  // for 301
        std::string body;      // checked when not empty
    } cases[] = {
        {"GET", "/alive", 200, "", ""},
        {"GET", "/alive?x=1", 200, "", ""},
        {"GET", "/alive/", 404, "", "404 page not found\n"},
        {"GET", "/api", 301, "/api/", ""},
        {"GET", "/api?x=1", 301, "/api/?x=1", ""},
        {"GET", "/media", 301, "/media/", ""},
        {"GET", "/api/", 404, "", "404 page not found\n"},
        {"GET", "//app.js", 301, "/app.js", ""},
        {"GET", "/api/../alive", 301, "/alive", ""},
        {"GET", "/./alive?a=b", 301, "/alive?a=b", ""},
        {"GET", "/App.js", 404, "", "404 page not found\n"},
        // An absolute target names its path after the authority; with none, the path is empty.
        {"GET", "http://" + host.address() + "/alive", 200, "", ""},
        {"GET", "http://" + host.address() + "?x=1", 301, "/?x=1", ""},
        {"GET", "http://" + host.address(), 301, "/", ""},
        // CONNECT skips the cleaning but not the closing slash.
        {"CONNECT", "/api", 301, "/api/", ""},
        {"CONNECT", "/api/../alive", 404, "", "404 page not found\n"},
        {"CONNECT", host.address(), 404, "", "404 page not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // A fresh connection for each row keeps one answer from affecting the next.
        Answer a = fetch(host.address(), c.method, c.target);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.get("Location"), c.location);
        if (!c.body.empty()) { EXPECT_EQ(a.body, c.body); }
        // The CONNECT row for "/api" is a 301 as well, but the link text is pinned for GET alone.
        if (c.status == 301 && c.method == "GET") {
            EXPECT_EQ(a.get("Content-Type"), "text/html; charset=utf-8");
            // For "/api?x=1" the link leads to "/api/?x=1", so the query is kept in the body as
            // well as in Location.
            EXPECT_EQ(a.body, "<a href=\"" + c.location + "\">Moved Permanently</a>.\n\n");
        }
    }
}

TEST(Routes, RedirectBodyOnlyForGet) {
    TestHost host;
    // fetch knows that a HEAD answer has no body and returns after the header, so what is compared
    // here is the header alone.
    Answer head = fetch(host.address(), "HEAD", "/api");
    EXPECT_EQ(head.status, 301);
    EXPECT_EQ(head.get("Content-Type"), "text/html; charset=utf-8");
    Answer post = fetch(host.address(), "POST", "/api", "Content-Length: 0\r\n");
    EXPECT_EQ(post.status, 301);
    EXPECT_EQ(post.get("Content-Type"), "");
    EXPECT_EQ(post.body, "");
}

TEST(Routes, AliveAnswersEveryMethodWithTheClockAndTheProbeHeader) {
    TestHost host;
    for (std::string method : {"GET", "POST", "DELETE"}) {
        Answer a = fetch(host.address(), method, "/alive", method == "GET" ? "" : "Content-Length: 0\r\n");
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.get("X-Mirt"), "desktop");
        EXPECT_EQ(a.get("Content-Type"), "text/plain; charset=utf-8");
        // The test clock stands still unless a test moves it, so the body can be compared exactly:
        // here it is "1700000000".
        EXPECT_EQ(a.body, std::to_string(host.clock.load()));
    }
}
