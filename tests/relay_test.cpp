#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/links.hpp"
#include "relay/proxy.hpp"
#include "support/recording_reply.hpp"

namespace mirt {
namespace {

using test::RecordingReply;

// A source answering from a script, in place of the outgoing client.
struct ScriptedSource final : HttpClient {
    bool answers = true;  // false: no answer at all (no connection, TLS, time limit)
    int status = 200;
    Headers headers;
    std::string finalUrl;
    std::vector<std::string> pieces;
    Exchange::End end = Exchange::End::complete;  // after the pieces

    std::vector<Outgoing> requests;
    std::size_t delivered = 0;  // pieces the receiver took

    Exchange run(const Outgoing& request, Peer, Receiver& receiver) override {
        requests.push_back(request);
        if (!answers) return {end == Exchange::End::complete ? Exchange::End::failed : end, false, "no answer"};
        if (!receiver.head(status, headers, finalUrl.empty() ? request.url : finalUrl))
            return {Exchange::End::stopped, true, {}};
        for (const auto& piece : pieces) {
            if (!receiver.body(piece)) return {Exchange::End::stopped, true, {}};
            ++delivered;
        }
        return {end, true, end == Exchange::End::complete ? "" : "broke off"};
    }
};

constexpr std::string_view segment = "https://cdn.example/ep1/seg-1.ts";
constexpr std::string_view playlist = "https://cdn.example/ep1/index.m3u8";

struct Relayed {
    RecordingReply reply;
    ScriptedSource source;
};

// Relays `path` with the extra request headers given, over a table that knows both links.
void relay(Relayed& r, std::string_view path, std::vector<Header> extra = {},
           std::string_view method = "GET") {
    Links links;
    mediaURL(segment, links);
    mediaURL(playlist, links);
    Request request;
    request.method = method;
    request.path = path;
    for (auto& h : extra) request.headers.add(h.name, h.value);
    proxy(links, r.source, r.reply, request);
}

// Every byte as a "%XX" escape.
std::string escapeAll(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        out += '%';
        out += "0123456789ABCDEF"[c >> 4];
        out += "0123456789ABCDEF"[c & 15];
    }
    return out;
}

std::string id(std::string_view link) { return MediaId::of(link).text(); }

std::string media(std::string_view address) {
    Links scratch;
    return mediaURL(address, scratch);
}

TEST(Relay, FindsTheLinkByItsKey) {
    const std::string seg = id(segment), list = id(playlist);
    struct Case {
        std::string path;
        std::string fetched;  // empty: not found
    };
    const Case cases[] = {
        {"/media/" + seg, std::string(segment)},
        {"/media/" + seg + ".m3u8", std::string(segment)},
        {"/media/" + list + ".m3u8", std::string(playlist)},
        {"/media/" + list, std::string(playlist)},
        // The path arrives escaped; the key is taken from it decoded.
        {"/media/" + escapeAll(seg) + "%2Em3u8", std::string(segment)},
        {"/media/", ""},
        {"/media/" + seg + ".ts", ""},
        {"/media/" + seg + ".M3U8", ""},
        {"/media/" + seg + ".m3u8.m3u8", ""},
        {"/media/" + seg + "/", ""},
        {"/media/" + seg.substr(1), ""},
        {"/media/x%zz", ""},
        {"/media/00000000000000000000000000000000", ""},
    };
    for (const auto& [path, fetched] : cases) {
        Relayed r;
        r.source.pieces = {"bytes"};
        relay(r, path);
        if (fetched.empty()) {
            EXPECT_TRUE(r.source.requests.empty()) << path;
            EXPECT_EQ(r.reply.status, 404) << path;
            EXPECT_EQ(r.reply.body, "404 page not found\n") << path;
            EXPECT_EQ(r.reply.header("Content-Type"), "text/plain; charset=utf-8");
        } else {
            ASSERT_EQ(r.source.requests.size(), 1u) << path;
            EXPECT_EQ(r.source.requests[0].url, fetched) << path;
        }
    }
}

TEST(Relay, UpperCaseIdIsNotFound) {
    std::string upper = id(segment);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, id(segment));
    Relayed r;
    relay(r, "/media/" + upper);
    EXPECT_EQ(r.reply.status, 404);
    EXPECT_TRUE(r.source.requests.empty());
}

TEST(Relay, AsksWithAGetCarryingOnlyTheRange) {
    struct Case {
        std::vector<Header> page;
        std::vector<std::pair<std::string, std::string>> sent;
    };
    const std::vector<Header> noise = {{"User-Agent", "Chrome"}, {"Referer", "http://127.0.0.1:47963/"},
                                       {"Cookie", "a=b"}, {"Accept-Encoding", "gzip"}};
    auto with = [&](std::vector<Header> extra) {
        extra.insert(extra.begin(), noise.begin(), noise.end());
        return extra;
    };
    const Case cases[] = {
        {with({}), {}},
        {with({{"Range", "bytes=1000-"}}), {{"Range", "bytes=1000-"}}},
        {with({{"range", "bytes=0-9"}, {"Range", "bytes=5-"}}), {{"Range", "bytes=0-9"}}},
        {with({{"Range", ""}, {"Range", "bytes=5-"}}), {}},
    };
    for (const auto& [page, sent] : cases) {
        for (auto method : {"GET", "POST", "HEAD"}) {
            Relayed r;
            relay(r, "/media/" + id(segment), page, method);
            ASSERT_EQ(r.source.requests.size(), 1u);
            const auto& out = r.source.requests[0];
            EXPECT_EQ(out.method, "GET");
            EXPECT_TRUE(out.body.empty());
            EXPECT_FALSE(out.compressed);
            std::vector<std::pair<std::string, std::string>> headers;
            for (const auto& h : out.headers) headers.emplace_back(h.name, h.value);
            EXPECT_EQ(headers, sent);
        }
    }
}

TEST(Relay, PassesStatusFiveHeadersAndBodyThrough) {
    for (int status : {200, 206, 403, 404, 416, 500, 503}) {
        Relayed r;
        r.source.status = status;
        for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"Set-Cookie", "s=1"},
                 {"cache-control", "max-age=60"},
                 {"ETag", "\"abc\""},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Range", "bytes 1000-1011/5000"},
                 {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"},
                 {"Content-Length", "12"},
                 {"Content-Type", "video/mp2t"},
                 {"Content-Type", "text/html"},
                 {"X-Other", "1"}})
            r.source.headers.add(name, value);
        r.source.pieces = {"media", " ", "bytes!"};
        relay(r, "/media/" + id(segment), {{"Range", "bytes=1000-"}});
        EXPECT_EQ(r.reply.status, status);
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& h : r.reply.sent().list()) headers.emplace_back(h.name, h.value);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"Content-Type", "video/mp2t"}, {"Content-Length", "12"}, {"Content-Range", "bytes 1000-1011/5000"},
            {"Accept-Ranges", "bytes"}, {"Cache-Control", "max-age=60"}};
        EXPECT_EQ(headers, expected) << status;
        EXPECT_EQ(r.reply.body, "media bytes!") << status;
        EXPECT_FALSE(r.reply.aborted);
    }
}

TEST(Relay, LeavesOutHeadersTheSourceDidNotSend) {
    Relayed r;
    r.source.headers.add("Content-Type", "");
    r.source.headers.add("Content-Type", "video/mp4");
    r.source.headers.add("Accept-Ranges", "bytes");
    r.source.pieces = {"abc"};
    relay(r, "/media/" + id(segment));
    // A first value that is empty counts as absent.
    EXPECT_FALSE(r.reply.sent().has("Content-Type"));
    EXPECT_FALSE(r.reply.sent().has("Content-Length"));
    EXPECT_EQ(r.reply.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.reply.body, "abc");
}

TEST(Relay, DropsTheLengthOfACompressedBody) {
    // The client decodes what a source compresses unasked; the source's length would not fit.
    for (auto coding : {"gzip", "br", "deflate"}) {
        Relayed r;
        r.source.headers.add("Content-Encoding", coding);
        r.source.headers.add("Content-Length", "20");
        r.source.headers.add("Content-Type", "video/mp4");
        r.source.pieces = {"decoded bytes, longer than twenty"};
        relay(r, "/media/" + id(segment));
        EXPECT_FALSE(r.reply.sent().has("Content-Length")) << coding;
        EXPECT_FALSE(r.reply.sent().has("Content-Encoding")) << coding;
        EXPECT_EQ(r.reply.header("Content-Type"), "video/mp4");
    }
    Relayed plain;
    plain.source.headers.add("Content-Encoding", "identity");
    plain.source.headers.add("Content-Length", "3");
    plain.source.pieces = {"abc"};
    relay(plain, "/media/" + id(segment));
    EXPECT_EQ(plain.reply.header("Content-Length"), "3");
}

TEST(Relay, DecidesWhatIsAPlaylist) {
    struct Case {
        bool playlistPath;
        int status;
        const char* type;
        bool rewritten;
    };
    const Case cases[] = {
        {true, 200, "application/vnd.apple.mpegurl", true},
        {true, 200, "", true},
        {true, 200, "video/mp2t", true},
        {false, 200, "audio/x-mpegURL", true},
        {false, 200, "Application/VND.Apple.MPEGURL; charset=utf-8", true},
        {false, 200, "video/mp2t", false},
        {false, 200, "", false},
        {true, 206, "application/vnd.apple.mpegurl", false},
        {true, 403, "application/vnd.apple.mpegurl", false},
        {true, 404, "text/plain", false},
        {false, 201, "audio/mpegurl", false},
    };
    const std::string body = "#EXTM3U\r\nseg-1.ts\r\n";
    for (const auto& [playlistPath, status, type, rewritten] : cases) {
        Relayed r;
        r.source.status = status;
        if (*type) r.source.headers.add("Content-Type", type);
        r.source.headers.add("Content-Length", std::to_string(body.size()));
        r.source.headers.add("Cache-Control", "no-cache");
        r.source.pieces = {body};
        relay(r, "/media/" + id(playlist) + (playlistPath ? ".m3u8" : ""));
        std::string what = std::to_string(status) + " " + type;
        if (rewritten) {
            EXPECT_EQ(r.reply.status, 200) << what;
            EXPECT_EQ(r.reply.body, "#EXTM3U\n" + media("https://cdn.example/ep1/seg-1.ts") + "\n") << what;
            EXPECT_EQ(r.reply.header("Content-Type"), "application/vnd.apple.mpegurl") << what;
            EXPECT_FALSE(r.reply.sent().has("Content-Length")) << what;
            EXPECT_FALSE(r.reply.sent().has("Cache-Control")) << what;
        } else {
            EXPECT_EQ(r.reply.status, status) << what;
            EXPECT_EQ(r.reply.body, body) << what;
            EXPECT_EQ(r.reply.header("Content-Length"), std::to_string(body.size())) << what;
        }
    }
}

TEST(Relay, PlaylistResolvesAgainstTheFinalAddress) {
    Relayed r;
    r.source.finalUrl = "https://edge.example/moved/list.m3u8";
    r.source.pieces = {"#EXT-X-MAP:URI=\"init.mp4\"\n", "a.ts\n"};
    relay(r, "/media/" + id(playlist) + ".m3u8");
    EXPECT_EQ(r.reply.body, "#EXT-X-MAP:URI=\"" + media("https://edge.example/moved/init.mp4") + "\"\n" +
                                media("https://edge.example/moved/a.ts") + "\n");
}

TEST(Relay, NoAnswerIsAnErrorReply) {
    for (auto end : {Exchange::End::failed, Exchange::End::complete}) {
        Relayed r;
        r.source.answers = false;
        r.source.end = end;
        relay(r, "/media/" + id(segment));
        EXPECT_EQ(r.reply.status, 502);
        EXPECT_EQ(r.reply.body, "media\n");
        EXPECT_EQ(r.reply.header("Content-Type"), "text/plain; charset=utf-8");
    }
}

TEST(Relay, CutsTheReplyWhenTheBodyBreaksOff) {
    Relayed r;
    r.source.headers.add("Content-Length", "100");
    r.source.pieces = {"first", "second"};
    r.source.end = Exchange::End::failed;
    relay(r, "/media/" + id(segment));
    EXPECT_EQ(r.reply.status, 200);
    EXPECT_EQ(r.reply.body, "firstsecond");
    EXPECT_TRUE(r.reply.aborted);
}

TEST(Relay, PlaylistEndsQuietlyWhenTheBodyBreaksOff) {
    Relayed r;
    r.source.pieces = {"#EXTM3U\nseg-1.ts\nseg-2"};
    r.source.end = Exchange::End::failed;
    relay(r, "/media/" + id(playlist) + ".m3u8");
    EXPECT_FALSE(r.reply.aborted);
    EXPECT_EQ(r.reply.body, "#EXTM3U\n" + media("https://cdn.example/ep1/seg-1.ts") + "\n" +
                                media("https://cdn.example/ep1/seg-2") + "\n");
}

TEST(Relay, StopsReadingWhenThePageIsGone) {
    for (bool asPlaylist : {false, true}) {
        Relayed r;
        r.reply.brokenAfter = 1;
        r.source.pieces = {"#a\n", "#b\n", "#c\n", "#d\n"};
        relay(r, "/media/" + id(playlist) + (asPlaylist ? ".m3u8" : ""));
        EXPECT_EQ(r.source.delivered, 1u) << asPlaylist;
        EXPECT_EQ(r.reply.body, "#a\n") << asPlaylist;
    }
}

TEST(Relay, GivesUpWhenThePageWentAwayWhileWaiting) {
    Relayed r;
    r.source.answers = false;
    r.source.end = Exchange::End::cancelled;
    relay(r, "/media/" + id(segment));
    EXPECT_TRUE(r.reply.aborted);
    EXPECT_EQ(r.reply.body, "");
}

}  // namespace
}  // namespace mirt
