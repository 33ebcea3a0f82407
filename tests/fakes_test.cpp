// The fake sources as C++ tests see them: rules in, HTTPS answers out, the request log back.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/client.hpp"
#include "support/fakes.hpp"

namespace mirt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// curl takes any return value other than the number of bytes offered as an error and stops the
// transfer, so the full count is returned. The last argument is the string set as
// CURLOPT_WRITEDATA.
size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// A GET that trusts nothing but the given CA file.
Fetched fetch(const std::string& url, const std::string& caFile,
              const std::vector<std::string>& headers = {}, long timeoutMs = 10'000) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist* list = nullptr;
    // Appending keeps the order, which the test of the request log relies on.
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    Fetched got;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
    // Turns off the CA folder that curl may have built in; otherwise a certificate could be
    // accepted through it although caFile does not cover it.
    curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &got.body);
    got.code = curl_easy_perform(curl.get());
    // Stays 0 when the transfer failed before a response came.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &got.status);
    // curl keeps a pointer to the list and does not copy it, so it may be freed only after the
    // transfer.
    curl_slist_free_all(list);
    return got;
}

// Wall-clock milliseconds since the epoch, the same scale as the time the fakes record for a
// client that hung up.
double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

class FakesTest : public ::testing::Test {
protected:
    void SetUp() override { fakes.reset(); }
    Fakes& fakes = Fakes::shared();
};

TEST_F(FakesTest, AnswersByRuleAndLogsTheRequestAsSent) {
    // The path keeps its percent escapes both here and in the log, so %5B is neither decoded for
    // matching nor changed when it is recorded.
    fakes.rule("vost", R"({"method": "GET", "path": "/v1/x?a=%5B1%5D", "status": 201,
                          "headers": [["X-Test", "yes"]], "body": "привет"})");
    auto got = fetch(fakes.origin("vost") + "/v1/x?a=%5B1%5D", fakes.caFile(),
                     {"X-Second: 2", "X-First: 1"});
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.status, 201);
    EXPECT_EQ(got.body, "привет");

    auto log = fakes.requests("vost");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/v1/x?a=%5B1%5D");
    std::vector<std::pair<std::string, std::string>> own;
    // curl adds headers of its own, such as Host and Accept, so the test picks out the ones it
    // sent. They were given as Second before First to show that the log does not sort them.
    for (const auto& h : log[0].headers) {
        if (h.first.starts_with("X-")) own.push_back(h);
    }
    EXPECT_THAT(own, ElementsAre(Pair("X-Second", "2"), Pair("X-First", "1")));
    // The lookup ignores case: the header was sent as X-First.
    EXPECT_EQ(log[0].header("x-first"), "1");
    EXPECT_TRUE(fakes.requests("mirror1").empty());
}

TEST_F(FakesTest, SamplesAndMediaAnswerUntilATestRuleWins) {
    // The built-in sample answers first, then the test's rule takes over, and resetting this one
    // source brings the sample back. The rule names a prefix, so it matches whatever the rest of
    // the path and query are.
    const auto catalog = fakes.origin("mirror2") + "/api/v1/anime/catalog/releases?limit=24";
    EXPECT_THAT(fetch(catalog, fakes.caFile()).body, HasSubstr("Небесный сад"));
    fakes.rule("mirror2", R"({"prefix": "/api/v1/anime/catalog/", "status": 503})");
    EXPECT_EQ(fetch(catalog, fakes.caFile()).status, 503);
    fakes.reset("mirror2");
    EXPECT_EQ(fetch(catalog, fakes.caFile()).status, 200);

    auto master = fetch(fakes.origin("media") + "/hls/master.m3u8", fakes.caFile());
    EXPECT_EQ(master.status, 200);
    EXPECT_THAT(master.body, HasSubstr("RESOLUTION=1920x1080"));
}

TEST_F(FakesTest, TrustingTheWrongCertificateFails) {
    EXPECT_EQ(fetch(fakes.origin("mirror1") + "/", fakes.wrongCertFile()).code,
              CURLE_PEER_FAILED_VERIFICATION);
}

// Collects what the host's client delivers.
struct Collected final : Receiver {
    int status = 0;
    std::string text;
    // Returning true here and in body lets the exchange go on. The text is appended because the
    // body may come in several pieces.
    bool head(int s, const Headers&, std::string_view) override {
        status = s;
        return true;
    }
    bool body(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
};

TEST_F(FakesTest, TheHostsClientTrustsThemThroughCaFileOnly) {
    fakes.rule("studio", R"({"path": "/api/episodes/1", "json": {"data": []}})");
    const Outgoing get{.url = fakes.origin("studio") + "/api/episodes/1"};
    Collected refused, trusted;
    // Refused first: the client's connections outlive it on this thread, and a connection
    // already verified would be reused without a new handshake.
    auto bad = makeHttpClient({.caFile = fakes.wrongCertFile()})->run(get, {}, refused);
    EXPECT_EQ(bad.end, Exchange::End::failed);
    // The handshake failed, so no response had begun and nothing was delivered to the receiver.
    EXPECT_FALSE(bad.answered);
    auto good = makeHttpClient({.caFile = fakes.caFile()})->run(get, {}, trusted);
    EXPECT_EQ(good.end, Exchange::End::complete) << good.error;
    EXPECT_EQ(trusted.status, 200);
    // The rule was written with spaces, but the fake sends the JSON in compact form.
    EXPECT_EQ(trusted.text, R"({"data":[]})");
}

TEST_F(FakesTest, AClientThatHangsUpIsRecorded) {
    // The fake sends 4 of the 10 bytes and then waits. The client gives up after 300 ms, and
    // closing its connection is what the fake has to record.
    fakes.rule("media", R"({"path": "/stall.ts", "body": "0123456789", "stallAfter": 4})");
    const double before = nowMs();
    EXPECT_EQ(fetch(fakes.origin("media") + "/stall.ts", fakes.caFile(), {}, 300).code,
              CURLE_OPERATION_TIMEDOUT);
    const double after = nowMs();
    std::vector<FakeGone> gone;
    // The fake notices the hang-up slightly later than the client does, so its record is polled
    // for up to 100 * 20 ms, two seconds.
    for (int i = 0; i < 100 && gone.empty(); ++i) {
        gone = fakes.gone("media");
        if (gone.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].path, "/stall.ts");
    // Counts the bytes that went out before the stall, not the length of the full body.
    EXPECT_EQ(gone[0].sent, 4u);
    EXPECT_GE(gone[0].at, before);
    // The upper bound allows the same two seconds as the polling above.
    EXPECT_LE(gone[0].at, after + 2'000);
}

}  // namespace
}  // namespace mirt::test
