// The six /api/ routes against fake sources: the requests the sources receive, the mirror loop,
// the answers the page gets, and everything that must end in a 502.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway/upstream.hpp"
#include "platform/socket.hpp"
#include "support/fakes.hpp"
#include "support/test_host.hpp"
#include "support/wire.hpp"

using namespace std::chrono_literals;
using mirt::test::Answer;
using mirt::test::Fakes;
using mirt::test::TestHost;

namespace {

// The test that uses this origin counts on nothing listening on that loopback port, so the
// connection is refused at once and the case does not have to wait for a time limit.
const char* const unreachable = "https://127.0.0.1:9";

// The fakes are one set shared by the whole test program, so rules and request logs left by one
// test would show up in the next. SetUp clears them, and tests that loop over cases call reset
// again for the same reason: their request counts are meant per case.
struct Api : ::testing::Test {
    Fakes& fakes = Fakes::shared();
    void SetUp() override { fakes.reset(); }

    // An empty list stands for the two fake mirrors, mirror1 before mirror2, and the order matters
    // because the tests expect the first to be asked first. It follows that this helper cannot
    // build settings with no mirror at all. A test that needs another root or CA file changes the
    // returned object before it builds its host.
    mirt::Settings settings(std::vector<std::string> mirrors = {}) {
        mirt::Settings s;
        s.releaseMirrors = mirrors.empty() ? std::vector{fakes.origin("mirror1"), fakes.origin("mirror2")} : mirrors;
        s.vostApiRoot = fakes.origin("vost");
        s.studioApiRoot = fakes.origin("studio");
        s.studioReferer = "https://studio.example/";
        s.caFile = fakes.caFile();
        return s;
    }

    Answer get(TestHost& host, std::string_view target) {
        return mirt::test::fetch(host.address(), "GET", target);
    }

    // Adds up the logs of the four API sources, so that a request which went to the wrong source
    // is noticed even when the right one received exactly what was expected. The media fake is not
    // counted.
    std::size_t total() {
        std::size_t n = 0;
        for (auto name : {"mirror1", "mirror2", "vost", "studio"}) n += fakes.requests(name).size();
        return n;
    }
};

// Headers as sent, without those of the connection and framing that the client adds itself.
std::vector<std::string> sentHeaders(const mirt::test::FakeRequest& r) {
    // The result keeps the order and the spelling in which the headers arrived. The tests compare
    // it with a whole vector, so an extra header, a missing one or a changed order fails.
    std::vector<std::string> out;
    for (const auto& [name, value] : r.headers) {
        // Lower-cased in a copy, so that the comparison below ignores case while the line that is
        // returned shows the name as it was sent.
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(c));
        if (lower == "host" || lower == "accept-encoding" || lower == "content-length") continue;
        out.push_back(name + ": " + value);
    }
    return out;
}

// Every variable through which a proxy could be named, set to a port where nothing listens, and
// the exceptions to them removed (a machine that names the loopback there would let the test pass
// whatever the client does), for the life of the object; what was there before comes back
// afterwards.
class DeadProxies {
public:
    DeadProxies() {
        for (const char* name : proxies) {
            // The old value has to be saved before setenv replaces it, or the destructor would put
            // the dead proxy back.
            save(name);
            ::setenv(name, "http://127.0.0.1:9", 1);
        }
        for (const char* name : exceptions) {
            save(name);
            ::unsetenv(name);
        }
    }
    // Clears the proxy variables first and then restores the saved ones. A variable that did not
    // exist before has no entry in saved_, so without the first loop it would keep the dead
    // address for all later tests. The exceptions need no such loop, because the constructor
    // already removed them.
    ~DeadProxies() {
        for (const char* name : proxies) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // A copy would restore the environment a second time, possibly while another object still
    // relies on the changed values.
    DeadProxies(const DeadProxies&) = delete;

private:
    void save(const char* name) {
        // getenv gives null for a variable that is not set, and such a name is left out of saved_;
        // one set to an empty value is kept as such. The value is copied into a string because the
        // pointer may not outlive the next setenv or unsetenv of that name.
        if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }

    static constexpr const char* proxies[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"};
    static constexpr const char* exceptions[] = {"no_proxy", "NO_PROXY"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

// A port that listens and never answers: it shows whether anyone tried to connect.
class BareListener {
public:
    // Port 0 lets the system choose a free port; origin() then reads the real one back from the
    // socket.
    BareListener() : socket_(mirt::net::listenOn("127.0.0.1:0")) {}
    ~BareListener() { mirt::net::close(socket_); }
    BareListener(const BareListener&) = delete;

    std::string origin() const { return "https://" + mirt::net::localAddress(socket_); }
    // A listening socket becomes readable as soon as a finished connection waits in its queue.
    // Nothing here accepts connections, so an attempt stays visible until it is asked for, and the
    // zero timeout makes the question return at once.
    bool contacted() const {
        pollfd waiting{static_cast<int>(socket_), POLLIN, 0};
        return ::poll(&waiting, 1, 0) > 0;
    }

private:
    mirt::net::Handle socket_;
};

}  // namespace

TEST_F(Api, AsksEachSourceWithTheFixedRequest) {
    TestHost host(settings());
    // These lists are compared in order with what sentHeaders returns, so they fix the complete
    // set of headers a source sees, apart from the three that the helper leaves out.
    const std::vector<std::string> plain = {"User-Agent: Mirt/0.9", "Accept: application/json"};
    const std::vector<std::string> form = {"User-Agent: Mirt/0.9", "Accept: application/json",
                                           "Content-Type: application/x-www-form-urlencoded"};
    const std::vector<std::string> studio = {"User-Agent: Mirt/0.9", "Accept: application/json",
                                             "Site-Id: 5", "Referer: https://studio.example/"};
    // The catalogue case shows the most rewriting: limit=100 goes out as limit=24, the empty
    // f[genres] is dropped, %20 becomes a plus sign, and the fields are sorted by name. In the
    // last case the page's anime_id=1 reaches the source as anime_id=26289, so that id is
    // translated and not passed through.
    struct Case {
        std::string target, fake, method, path, body;
        std::vector<std::string> headers;
    } cases[] = {
        {"/api/vost?id=3001", "vost", "POST", "/v1/playlist", "id=3001", form},
        // The route's name is compared after decoding.
        {"/api/%76ost?id=3001", "vost", "POST", "/v1/playlist", "id=3001", form},
        {"/api/studio?id=501", "studio", "GET", "/api/episodes/501", "", studio},
        {"/api/catalog?page=2&f[search]=Blue%20Sky&f[genres]=&limit=100", "mirror1", "GET",
         "/api/v1/anime/catalog/releases?f%5Bsearch%5D=Blue+Sky&limit=24&page=2", "", plain},
        {"/api/release?id=9001", "mirror1", "GET", "/api/v1/anime/releases/9001", "", plain},
        {"/api/search-vost?q=%D0%9D%D0%B5%D0%B1%D0%BE", "vost", "POST", "/v1/search",
         "name=%D0%9D%D0%B5%D0%B1%D0%BE", form},
        {"/api/search-vost", "vost", "POST", "/v1/search", "name=", form},
        {"/api/studio-episodes?anime_id=1", "studio", "GET", "/api/episodes?anime_id=26289", "", studio},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Empties the logs, so that the counts of one below speak of this case alone.
        fakes.reset();
        Answer a = get(host, c.target);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.get("Content-Type"), "application/json");
        // The host ends the JSON it renders with a newline.
        EXPECT_TRUE(a.body.ends_with("\n"));
        auto seen = fakes.requests(c.fake);
        // ASSERT rather than EXPECT, because seen[0] does not exist when the log is empty. It
        // leaves the whole test, so later cases are not tried.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].path, c.path);
        EXPECT_EQ(seen[0].body, c.body);
        EXPECT_EQ(sentHeaders(seen[0]), c.headers);
        // sentHeaders drops Content-Length, so it is checked here for the form posts. It counts
        // bytes of the encoded body: "id=3001" gives 7.
        if (!c.body.empty()) {
            EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(c.body.size()));
        }
        // Together with the count of one above, this shows that no other source was asked.
        EXPECT_EQ(total(), 1u);
    }
}

// Besides malformed ids the list holds wrong paths: an extra slash, a capital letter and an
// unknown name. In "id=x&id=7" the first value counts, so the valid second one does not help. The
// reverse order, tried after the loop, is accepted.
TEST_F(Api, RefusesUnknownPathsAndBadIdsWithoutAskingAnySource) {
    TestHost host(settings());
    for (std::string target : {"/api/", "/api/vost/", "/api/Vost?id=1", "/api/nothing", "/api/vost",
                               "/api/vost?id=", "/api/vost?id=12345678901", "/api/release?id=-5",
                               "/api/studio?id=%2012", "/api/release?id=12a", "/api/vost?id=x&id=7"}) {
        SCOPED_TRACE(target);
        Answer a = get(host, target);
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.body, "404 page not found\n");
    }
    // The logs are not reset inside the loop, so this one check covers all of its targets.
    EXPECT_EQ(total(), 0u);
    EXPECT_EQ(get(host, "/api/vost?id=3001&id=x").status, 200);
    // Ten digits are the longest id allowed, and this one begins with a zero. The status is 502
    // and not 404 because the id passes the check and the failure lies with the sources.
    EXPECT_EQ(get(host, "/api/release?id=0123456789").status, 502);  // asked, and the sample has none
    // The id is passed on as text; had it been read as a number, the leading zero would be missing
    // from the path.
    EXPECT_EQ(fakes.requests("mirror1").back().path, "/api/v1/anime/releases/0123456789");
}

// The source's text is decoded and written anew, not copied: white space in front and text after
// the value disappear, keys are sorted, 1.0 becomes 1, "\/" becomes "/" and "<" is escaped. The
// large integer comes back as 12345678901234567000 because it passes through a double, which holds
// about 17 significant digits. Under a link key, "httpfoo" is no usable address and becomes an
// empty string.
TEST_F(Api, RendersTheAnswerAfreshWithMediaLinks) {
    TestHost host(settings());
    fakes.rule("vost", R"({"path": "/v1/playlist", "body": "  {\"b\": \"http:\\/\\/x\", \"a\": 1.0, \"c\": \"a<b\", )"
                       R"(\"n\": 12345678901234567890, \"rows\": [{\"hd\": \"https://media.example/ep1/index.m3u8\", )"
                       R"(\"std\": \"httpfoo\"}]} trailing"})");
    Answer a = get(host, "/api/vost?id=1");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"a":1,"b":"http://x","c":"a\u003cb","n":12345678901234567000,)"
                      R"("rows":[{"hd":"/media/2853ae848425a0203e3d6782ae738edb.m3u8","std":""}]})"
                      "\n");
    // The address given to the page carries .m3u8 for a playlist, but the link is looked up by the
    // bare hexadecimal part.
    EXPECT_EQ(host.host->links().lookup("2853ae848425a0203e3d6782ae738edb").value_or(""),
              "https://media.example/ep1/index.m3u8");
}

TEST_F(Api, TriesTheSecondMirrorWhenTheFirstFails) {
    struct Case {
        const char* name;
        const char* rule;  // for mirror1; empty: mirror1 unreachable
    } cases[] = {
        {"503", R"({"prefix": "/api/v1/", "status": 503, "body": "{}"})"},
        {"200 that is not JSON", R"({"prefix": "/api/v1/", "body": "<html>busy</html>"})"},
        {"404 for a release", R"({"prefix": "/api/v1/", "status": 404, "json": {}})"},
        {"no connection", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.reset();
        bool down = std::string_view(c.rule).empty();
        // The mirror list goes in when the host is built, so each case needs a host of its own.
        TestHost host(settings({down ? unreachable : fakes.origin("mirror1"), fakes.origin("mirror2")}));
        if (!down) fakes.rule("mirror1", c.rule);
        Answer a = get(host, "/api/release?id=9001");
        EXPECT_EQ(a.status, 200);
        // Only a real release has this key in these cases, so finding it shows that the body came
        // from mirror2 and not from the failed answer.
        EXPECT_NE(a.body.find("\"episodes\""), std::string::npos);
        // In the case without a connection the first mirror is an address outside the fakes, so
        // mirror1 itself sees nothing. Otherwise one request shows that a failed mirror is not
        // tried again.
        EXPECT_EQ(fakes.requests("mirror1").size(), down ? 0u : 1u);
        EXPECT_EQ(fakes.requests("mirror2").size(), 1u);
    }
}

// The two mirrors fail in different ways, with 500 and 404, yet the page gets one fixed text and
// nothing of the sources' own bodies. Each mirror is asked once.
TEST_F(Api, AnswersBadGatewayWhenEverySourceFails) {
    TestHost host(settings());
    fakes.rule("mirror1", R"({"prefix": "/api/v1/", "status": 500})");
    fakes.rule("mirror2", R"({"prefix": "/api/v1/", "status": 404, "json": {"error": "gone"}})");
    Answer a = get(host, "/api/catalog?page=1");
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.body, "Источник временно недоступен\n");
    EXPECT_EQ(a.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(fakes.requests("mirror1").size(), 1u);
    EXPECT_EQ(fakes.requests("mirror2").size(), 1u);
}

TEST_F(Api, AcceptsNothingButAWellFormedJsonAnswerWithStatus200) {
    mirt::HostOptions options;
    // Short enough that the cases which never finish end soon, and also the base for the time
    // check below: an accepted answer has to arrive within half of it, 750 ms.
    options.sourceTime = 1500ms;
    TestHost host(settings(), options);
    // The trickling body has 19 bytes and sends two every 400 ms, about four seconds in all. Each
    // pause is shorter than the limit of 1500 ms, so the case shows that the limit covers the
    // whole answer and not just the silence between bytes. In the stalling case, five bytes are
    // exactly "[1,2]": the value is complete and is accepted although the rest does not come.
    struct Case {
        const char* name;
        std::string rule;
        int status;
    } cases[] = {
        {"204", R"({"status": 204})", 502},
        {"206", R"({"status": 206, "body": "[1]"})", 502},
        {"201", R"({"status": 201, "body": "[1]"})", 502},
        {"empty", R"({"body": ""})", 502},
        {"white space only", R"({"body": " \n\t "})", 502},
        {"cut off", R"({"body": "[1, 2"})", 502},
        {"garbage", R"({"raw": "\u0000\u0001 not http"})", 502},
        {"socket closed", R"({"destroy": true})", 502},
        {"too deep", R"({"body": ")" + std::string(1'000'000, '[') + R"("})", 502},
        {"never ends", R"({"body": "[1,", "stallAfter": 3})", 502},
        {"trickles past the limit", R"({"body": "[1,2,3,4,5,6,7,8,9]", "dripMs": 400, "dripBytes": 2})", 502},
        {"complete value, then more forever", R"({"body": "[1,2]", "endless": true})", 200},
        {"complete value, then the source stalls", R"({"body": "[1,2] and the rest", "stallAfter": 5})", 200},
        {"complete value, then the connection drops",
         R"({"raw": true, "body": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,2]"})", 200},
        {"complete value, then broken framing in the same read",
         R"({"raw": true, "body": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n[1,2]\r\nzz\r\n"})", 200},
        {"a header line that begins with HTTP/",
         R"({"raw": true, "body": "HTTP/1.1 200 OK\r\nHTTP/x: 1\r\nContent-Length: 5\r\n\r\n[1,2]"})", 200},
        {"nine redirects", R"({"redirectChain": 9, "json": [9]})", 200},
        {"ten redirects", R"({"redirectChain": 10, "json": [10]})", 502},
        {"a loop", R"({"redirect": "/v1/playlist"})", 502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.reset("vost");
        std::string rule = c.rule;
        // Puts the path right behind the opening brace, so {"status": 204} becomes {"path":
        // "/v1/playlist", "status": 204}. The inserted text ends in a comma, so a rule in the
        // table must have at least one member of its own.
        rule.insert(1, R"("path": "/v1/playlist", )");
        fakes.rule("vost", rule);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(get(host, "/api/vost?id=1").status, c.status);
        // A whole value is the answer at once, whatever the rest of the body does.
        if (c.status == 200) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, options.sourceTime / 2);
        }
    }
    // After all the broken answers the same host must still serve requests.
    EXPECT_EQ(get(host, "/alive").status, 200);
}

TEST_F(Api, TalksToSourcesDirectlyWhateverProxyTheEnvironmentNames) {
    TestHost host(settings());
    fakes.rule("vost", R"({"path": "/v1/found", "json": [1]})");
    fakes.rule("vost", R"({"path": "/v1/missing", "status": 404, "json": {"error": "not found"}})");
    auto client = mirt::makeHttpClient({.caFile = fakes.caFile()});
    const mirt::Sources sources{*client, "https://studio.example/"};
    // An empty failure means success, and then value is the JSON expected back. The last case
    // expects the host's clock as it was when the table was built, so it holds only while that
    // clock stands still.
    struct Case {
        std::string target, failure, value;
    } cases[] = {
        {fakes.origin("vost") + "/v1/found", "", "[1]"},
        {fakes.origin("vost") + "/v1/missing", "source HTTP 404", ""},
        // Plain HTTP to the loopback, as the hand-over probe asks a running copy.
        {"http://" + host.address() + "/alive", "", std::to_string(host.clock.load())},
    };
    {
        DeadProxies proxies;  // only here: the fakes' control requests would go to the proxy too
        for (const auto& c : cases) {
            SCOPED_TRACE(c.target);
            mirt::json::Value value;
            // upstream returns the reason as text, empty when it succeeded, and fills value with
            // the decoded answer.
            EXPECT_EQ(mirt::upstream(sources, {}, c.target, "", false, value), c.failure);
            if (!c.failure.empty()) continue;
            std::string rendered;
            mirt::json::render(value, rendered);
            EXPECT_EQ(rendered, c.value);
        }
    }
    // Two of the three cases go to this fake. Had a request been sent through the dead proxy, it
    // would not have arrived here. The question is asked after the block because the log is itself
    // read over HTTP.
    EXPECT_EQ(fakes.requests("vost").size(), 2u);
}

// The CA file does not vouch for the certificate the fakes show, so the TLS handshake fails before
// any request is sent. That is why the log must be empty as well as the status 502.
TEST_F(Api, RefusesASourceWithTheWrongCertificate) {
    auto s = settings();
    s.caFile = fakes.wrongCertFile();
    TestHost host(s);
    EXPECT_EQ(get(host, "/api/search-vost?q=x").status, 502);
    EXPECT_EQ(fakes.requests("vost").size(), 0u);
}

TEST_F(Api, ReadsAtMostTwentyMebibytesOfAnAnswer) {
    namespace fs = std::filesystem;
    // The files have to lie in the folder that the media fake serves, and it must exist already,
    // since ofstream creates no folders.
    fs::path dir = fs::path(MIRT_BINARY_DIR) / "fakes" / "media";
    // 20 * 1024 * 1024 bytes.
    constexpr std::size_t cap = 20'971'520;
    const std::string padded = "{\"pad\":\"";
    // Each answer, and whether its value ends within the cap. A number at the top ends at the
    // first byte that cannot continue it, or at the end of the body.
    struct Case {
        const char* name;
        std::string doc;
        int status;
    } cases[] = {
        {"object-exact", padded + std::string(cap - padded.size() - 2, 'x') + "\"}", 200},
        {"object-over", padded + std::string(cap - padded.size() - 1, 'x') + "\"}", 502},
        {"number-ends-at-cap", std::string(cap - 2, ' ') + "12", 200},
        {"number-ended-by-the-next-byte", std::string(cap - 2, ' ') + "12\n", 200},
        {"number-over", std::string(cap - 1, ' ') + "12", 502},
        {"fraction-over", "0." + std::string(cap - 2, '0') + "1", 502},
    };
    // The media fake serves files: let it stand in for AnimeVost here.
    auto s = settings();
    s.vostApiRoot = fakes.origin("media");
    TestHost host(s);
    // Twenty mebibytes go through the fake, the host and back: a busy machine needs a while.
    auto getLarge = [&](std::string_view target) {
        mirt::test::Wire w(host.address());
        w.send(mirt::test::request("GET", target, host.address()));
        return w.read(false, std::chrono::seconds(60));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = std::string(c.name) + ".json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a request can ask for it.
        std::ofstream(dir / file, std::ios::binary) << c.doc;
        fakes.reset();
        fakes.rule("media", R"({"path": "/v1/playlist", "requestBody": "id=1", "file": ")" + file + R"("})");
        Answer a = getLarge("/api/vost?id=1");
        EXPECT_EQ(a.status, c.status);
        if (c.status == 200) {
            // The expected answer is the document without its leading spaces and final newline,
            // plus the newline the host adds. This works because rendering leaves these particular
            // values unchanged.
            std::string value = c.doc.substr(c.doc.find_first_not_of(' '));
            if (value.ends_with('\n')) value.pop_back();
            EXPECT_EQ(a.body.size(), value.size() + 1);
            // A plain comparison inside EXPECT_TRUE keeps a failure from printing two strings of
            // twenty mebibytes; the first 40 bytes are shown instead.
            EXPECT_TRUE(a.body == value + "\n") << a.body.substr(0, 40);
        }
        fs::remove(dir / file);
    }
}

TEST_F(Api, StopsAskingTheSourceWhenThePageHangsUp) {
    // The second mirror must see neither a request nor a connection: in one case it is the fake,
    // to which the client still holds a connection from an answer before (a request would go
    // out on it at once), in the other a port that shows any attempt to connect.
    BareListener bare;
    struct Case {
        const char* name;
        bool kept;
    } cases[] = {{"connection kept from before", true}, {"no connection yet", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.reset();
        TestHost host(settings({fakes.origin("mirror1"), c.kept ? fakes.origin("mirror2") : bare.origin()}));
        if (c.kept) {
            // The rule applies once: the next request gets 503 from mirror1 and moves on to
            // mirror2, which leaves the client with an open connection there.
            fakes.rule("mirror1", R"({"prefix": "/api/v1/", "status": 503, "times": 1})");
            ASSERT_EQ(get(host, "/api/release?id=9001").status, 200);
            ASSERT_EQ(fakes.requests("mirror2").size(), 1u);
        }
        // Five seconds of delay keep the request waiting at the first mirror while the page hangs
        // up. The rule for mirror2 would hold up a request that wrongly went there, but it would
        // still be logged.
        fakes.rule("mirror1", R"({"prefix": "/api/v1/", "delayMs": 5000, "json": {}})");
        fakes.rule("mirror2", R"({"prefix": "/api/v1/", "delayMs": 5000, "json": {}})");
        // The log already holds one request in the first case and none in the second, so the
        // catalogue request makes it 2 or 1.
        const auto asked = fakes.requests("mirror1").size() + 1;
        double closedAt;
        {
            mirt::test::Wire w(host.address());
            w.send(mirt::test::request("GET", "/api/catalog?page=1", host.address()));
            // Waits up to a second for the request to reach the mirror. Hanging up earlier would
            // test a page that left before any source was asked.
            for (int i = 0; i < 100 && fakes.requests("mirror1").size() < asked; ++i)
                std::this_thread::sleep_for(10ms);
            ASSERT_EQ(fakes.requests("mirror1").size(), asked);
            // Taken just before the Wire goes out of scope, which closes the page's connection. It
            // uses wall-clock milliseconds because it is compared with the time the fake recorded.
            closedAt = std::chrono::duration<double, std::milli>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
        }
        for (int i = 0; i < 100 && fakes.gone("mirror1").empty(); ++i) std::this_thread::sleep_for(10ms);
        auto gone = fakes.gone("mirror1");
        ASSERT_EQ(gone.size(), 1u);
        // Far below the delay of 5000 ms, so the request was dropped because the page left and not
        // because the answer came.
        EXPECT_LT(gone[0].at - closedAt, 100.0);
        // The second mirror is not asked for a page that is gone; the connection's thread is free.
        std::this_thread::sleep_for(100ms);
        // The one request in the first case is the release asked for at the start.
        EXPECT_EQ(fakes.requests("mirror2").size(), c.kept ? 1u : 0u);
        EXPECT_FALSE(bare.contacted());
        // Closing takes the host a moment, so the count is polled for up to a second before it is
        // checked.
        for (int i = 0; i < 100 && host.host->openConnections() > 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(host.host->openConnections(), 0u);
    }
}
