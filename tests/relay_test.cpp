/*
 * Tests how a request for a media link is answered from the source behind it, in two settings. The
 * first calls proxy directly with a ScriptedSource in place of the outgoing client and a
 * RecordingReply in place of the page, so each outcome of an exchange can be staged exactly. The
 * second, the RelayHost fixture, sends real requests over loopback to a running host whose sources
 * are local HTTPS fakes steered by rules. In both, a link has to be in the Links table before its
 * path is asked for, and the checks look at what the page received as well as what the source was
 * asked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gateway/links.hpp"
#include "relay/proxy.hpp"
#include "support/fakes.hpp"
#include "support/recording_reply.hpp"
#include "support/test_host.hpp"
#include "support/wire.hpp"

namespace mirt {
namespace {

using test::RecordingReply;

// A source answering from a script, in place of the outgoing client.
struct ScriptedSource final : HttpClient {
    bool answers = true;  // false: no answer at all (no connection, TLS, time limit)
    int status = 200;
    Headers headers;
    // Left empty, the address asked for is reported as the final one; a value plays the part of a
    // redirect's target.
    std::string finalUrl;
    std::vector<std::string> pieces;
    Exchange::End end = Exchange::End::complete;  // after the pieces
    bool pauses = true;  // the source pauses after each piece; false: they all arrive together

    // Every request is kept, so a test can check what was asked and also that nothing was asked at
    // all.
    std::vector<Outgoing> requests;
    std::size_t delivered = 0;  // pieces the receiver took

    // Follows the order a receiver may count on: the head once, then each piece, with a call to
    // waiting after a piece when the source pauses. As soon as the receiver returns false the run
    // ends as stopped, with an answer counted as received.
    Exchange run(const Outgoing& request, Peer, Receiver& receiver) override {
        requests.push_back(request);
        // The default `complete` would contradict an exchange without an answer, so it is turned
        // into `failed`. Other ends, such as `cancelled`, go through as set.
        if (!answers) return {end == Exchange::End::complete ? Exchange::End::failed : end, false, "no answer"};
        if (!receiver.head(status, headers, finalUrl.empty() ? request.url : finalUrl))
            return {Exchange::End::stopped, true, {}};
        for (const auto& piece : pieces) {
            if (!receiver.body(piece)) return {Exchange::End::stopped, true, {}};
            // Counted once body has accepted the piece and before waiting is asked, so a piece
            // whose write fails only in waiting still counts as delivered.
            ++delivered;
            if (pauses && !receiver.waiting()) return {Exchange::End::stopped, true, {}};
        }
        return {end, true, end == Exchange::End::complete ? "" : "broke off"};
    }
};

constexpr std::string_view segment = "https://cdn.example/ep1/seg-1.ts";
constexpr std::string_view playlist = "https://cdn.example/ep1/index.m3u8";

// Set up before the call to relay and read after it: the script goes into `source`, and what the
// page would have seen comes out of `reply`.
struct Relayed {
    RecordingReply reply;
    ScriptedSource source;
};

// Relays `path` with the extra request headers given, over a table that knows both links.
void relay(Relayed& r, std::string_view path, std::vector<Header> extra = {},
           std::string_view method = "GET") {
    // The table lives for this one call, so links recorded while a playlist is rewritten are gone
    // afterwards. Tests compare such links by computing them again with media.
    Links links;
    mediaURL(segment, links);
    mediaURL(playlist, links);
    Request request;
    request.method = method;
    request.path = path;
    // Added in the given order with duplicates kept, because several tests depend on which of two
    // equal names comes first.
    for (auto& h : extra) request.headers.add(h.name, h.value);
    proxy(links, r.source, r.reply, request);
}

// Every byte as a "%XX" escape.
std::string escapeAll(std::string_view text) {
    std::string out;
    // The bytes are read as unsigned so that the shift yields an index from 0 to 15 even above
    // 0x7F. As an example, "a" is 0x61 and becomes "%61".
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
    // One ".m3u8" in lower case may follow the id, whichever kind of link the id stands for. A
    // second one, another ending, a trailing slash, a missing digit or a broken escape is a 404,
    // the same answer that a well-formed but unknown id gets.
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
            // A refused path must not reach any source, so the absence of a request matters as
            // much as the status.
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
    // toupper is defined only for values of unsigned char and EOF, so a plain char is converted
    // first.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An id made of digits alone would be unchanged by the loop, and the test would then ask for
    // the valid link.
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
        // `extra` is a copy, so the noise can be put in front of it without touching the caller's
        // list. The headers under test then follow the ones that must be dropped.
        extra.insert(extra.begin(), noise.begin(), noise.end());
        return extra;
    };
    // The first Range counts, whatever its letter case, and goes out under the name "Range". If
    // that first value is empty, no Range is sent, even though a second one has a value.
    const Case cases[] = {
        {with({}), {}},
        {with({{"Range", "bytes=1000-"}}), {{"Range", "bytes=1000-"}}},
        {with({{"range", "bytes=0-9"}, {"Range", "bytes=5-"}}), {{"Range", "bytes=0-9"}}},
        {with({{"Range", ""}, {"Range", "bytes=5-"}}), {}},
    };
    for (const auto& [page, sent] : cases) {
        // The page's method does not travel: POST and HEAD also lead to a GET without a body.
        for (auto method : {"GET", "POST", "HEAD"}) {
            Relayed r;
            relay(r, "/media/" + id(segment), page, method);
            ASSERT_EQ(r.source.requests.size(), 1u);
            const auto& out = r.source.requests[0];
            EXPECT_EQ(out.method, "GET");
            EXPECT_TRUE(out.body.empty());
            EXPECT_FALSE(out.compressed);
            EXPECT_TRUE(out.http1);
            std::vector<std::pair<std::string, std::string>> headers;
            for (const auto& h : out.headers) headers.emplace_back(h.name, h.value);
            EXPECT_EQ(headers, sent);
        }
    }
}

TEST(Relay, PassesStatusFiveHeadersAndBodyThrough) {
    // Error statuses go through the same way as 200 and 206, with the source's own headers and
    // body, and are not replaced by an answer of the relay's.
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
        // 5, 1 and 6 bytes add up to the 12 of Content-Length and to the 12 of the range
        // 1000-1011.
        r.source.pieces = {"media", " ", "bytes!"};
        relay(r, "/media/" + id(segment), {{"Range", "bytes=1000-"}});
        EXPECT_EQ(r.reply.status, status);
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& h : r.reply.sent().list()) headers.emplace_back(h.name, h.value);
        // The list is compared in order: five names in a fixed order and spelling, whatever order
        // and case the source used. Of the two Content-Type values the first is taken, and names
        // outside the five, Set-Cookie among them, are dropped.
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
    // Nothing is made up in place of a missing length, even though the whole body is only three
    // bytes.
    EXPECT_FALSE(r.reply.sent().has("Content-Length"));
    EXPECT_EQ(r.reply.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.reply.body, "abc");
}

TEST(Relay, DropsALengthThatDoesNotCountTheBytesSent) {
    // The client decodes what a source compresses unasked, and reads a chunked body by its
    // chunks whatever length stands beside them: the source's length would not fit. Of lengths
    // that disagree, the client reads by the last.
    const std::pair<const char*, const char*> codings[] = {
        {"Content-Encoding", "gzip"},
        {"Content-Encoding", "br"},
        {"Content-Encoding", "deflate"},
        {"Transfer-Encoding", "chunked"},
        {"Transfer-Encoding", "gzip, chunked"},
        {"Content-Length", "10"},
    };
    for (auto [name, coding] : codings) {
        Relayed r;
        // Puts a harmless value first, so the coding that matters stands second and a check of the
        // first value alone would miss it.
        if (std::string_view(name) == "Content-Encoding") r.source.headers.add(name, "identity");
        r.source.headers.add(name, coding);
        r.source.headers.add("Content-Length", "20");
        r.source.headers.add("Content-Type", "video/mp4");
        // 33 bytes against an announced 20: passed on, that length would make the page stop
        // reading too early.
        r.source.pieces = {"decoded bytes, longer than twenty"};
        relay(r, "/media/" + id(segment));
        EXPECT_FALSE(r.reply.sent().has("Content-Length")) << name << ": " << coding;
        EXPECT_FALSE(r.reply.sent().has("Content-Encoding")) << name << ": " << coding;
        EXPECT_EQ(r.reply.header("Content-Type"), "video/mp4");
    }
    // The opposite case: "identity" changes no bytes and two equal lengths do not disagree, so the
    // length stays.
    Relayed plain;
    plain.source.headers.add("Content-Encoding", "identity");
    plain.source.headers.add("Content-Length", "3");
    plain.source.headers.add("Content-Length", "3");
    plain.source.pieces = {"abc"};
    relay(plain, "/media/" + id(segment));
    EXPECT_EQ(plain.reply.header("Content-Length"), "3");
}

TEST(Relay, AnswersHeadWithoutReadingTheBody) {
    for (bool asPlaylist : {false, true}) {
        Relayed r;
        // The reply itself has to know that it answers a HEAD. The method in the request alone
        // does not set this up for a RecordingReply.
        r.reply.head = true;
        // A playlist is rewritten only at status 200, so the pass-through round uses 206, which
        // also brings Content-Range into play.
        r.source.status = asPlaylist ? 200 : 206;
        r.source.headers.add("Content-Type", "video/mp2t");
        r.source.headers.add("Content-Length", "6");
        r.source.headers.add("Content-Range", "bytes 0-5/9");
        r.source.pieces = {"#a\n", "#b\n"};
        relay(r, "/media/" + id(playlist) + (asPlaylist ? ".m3u8" : ""), {{"Range", "bytes=0-5"}}, "HEAD");
        // The receiver stops the exchange at the head, before the first piece. That stop is
        // intended, so it must not count as a broken reply, which the next check confirms.
        EXPECT_EQ(r.source.delivered, 0u) << asPlaylist;
        EXPECT_FALSE(r.reply.aborted) << asPlaylist;
        EXPECT_EQ(r.reply.body, "") << asPlaylist;
        if (asPlaylist) {
            EXPECT_EQ(r.reply.status, 200);
            EXPECT_EQ(r.reply.header("Content-Type"), "application/vnd.apple.mpegurl");
            // The source's 6 counts the bytes before rewriting and would be wrong for the playlist
            // that a GET returns.
            EXPECT_FALSE(r.reply.sent().has("Content-Length"));
        } else {
            EXPECT_EQ(r.reply.status, 206);
            EXPECT_EQ(r.reply.header("Content-Type"), "video/mp2t");
            EXPECT_EQ(r.reply.header("Content-Length"), "6");
            EXPECT_EQ(r.reply.header("Content-Range"), "bytes 0-5/9");
        }
    }
}

TEST(Relay, DecidesWhatIsAPlaylist) {
    struct Case {
        bool playlistPath;
        int status;
        const char* type;
        bool rewritten;
    };
    // A reply is rewritten when the status is exactly 200 and either the path ends in ".m3u8" or
    // the type is a playlist type. The type is compared without regard to case and without its
    // parameters. The path alone is enough, even against "video/mp2t", while 206 and 403 pass
    // through whatever the path and type say.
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
        // An empty type stands for a source that sends no Content-Type at all.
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
            // The source's 19 bytes grow to 48, because "seg-1.ts" turns into a link of 39
            // characters. The announced length would cut the playlist short.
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
    // The addresses resolve beside the final address, under "/moved/", and not under the "/ep1/"
    // of the link that was asked for.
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
        // Without a head from the source nothing has gone to the page yet, so a complete error
        // reply is still possible.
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
    // The status is already out when the source fails after 11 of 100 bytes, so it can no longer
    // turn into a 502. Aborting the reply is the sign left that the body is incomplete.
    EXPECT_EQ(r.reply.body, "firstsecond");
    EXPECT_TRUE(r.reply.aborted);
}

TEST(Relay, PlaylistEndsQuietlyWhenTheBodyBreaksOff) {
    Relayed r;
    // The last line is still open when the source fails. It is finished and written with its link,
    // and the reply ends normally, unlike that of a segment.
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
        // One write succeeds and the next one fails, as if the page had closed after "#a\n".
        r.reply.brokenAfter = 1;
        r.source.pieces = {"#a\n", "#b\n", "#c\n", "#d\n"};
        relay(r, "/media/" + id(playlist) + (asPlaylist ? ".m3u8" : ""));
        // The second piece may be taken before its write fails, but the third and fourth must not
        // be asked for.
        EXPECT_LE(r.source.delivered, 2u) << asPlaylist;
        EXPECT_EQ(r.reply.body, "#a\n") << asPlaylist;
        EXPECT_EQ(r.reply.aborted, !asPlaylist);
    }
}

TEST(Relay, GathersPiecesThatArriveTogether) {
    // Eight megabytes in pieces of 16 KiB with no pause between them: written in a few large
    // writes, never held whole.
    Relayed together;
    together.source.pauses = false;
    // 512 pieces of 16 KiB are 8 MiB. Written one by one they would take 512 writes.
    together.source.pieces.assign(512, std::string(16 * 1024, 'm'));
    std::size_t largest = 0;
    together.reply.onWrite = [&](std::string_view bytes) { largest = std::max(largest, bytes.size()); };
    relay(together, "/media/" + id(segment));
    EXPECT_EQ(together.reply.body.size(), 8u * 1024 * 1024);
    // With at most 1 MiB in a write, 8 MiB need at least 8 of them. The upper bound of 32 means an
    // average of 256 KiB or more.
    EXPECT_GE(together.reply.writes, 8);
    EXPECT_LE(together.reply.writes, 32);
    EXPECT_LE(largest, 1024u * 1024);

    // A source that pauses after every piece: each piece goes on before the pause.
    Relayed pausing;
    pausing.source.pieces = {"a", "b", "c"};
    std::vector<std::string> seen;
    // Each write is copied into a string, since the view is only good for as long as the bytes
    // behind it.
    pausing.reply.onWrite = [&](std::string_view bytes) { seen.emplace_back(bytes); };
    relay(pausing, "/media/" + id(segment));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Relay, GivesUpWhenThePageWentAwayWhileWaiting) {
    Relayed r;
    r.source.answers = false;
    r.source.end = Exchange::End::cancelled;
    relay(r, "/media/" + id(segment));
    // The page that would read a 502 is gone, so the reply is dropped without a body. This is what
    // sets `cancelled` apart from `failed`.
    EXPECT_TRUE(r.reply.aborted);
    EXPECT_EQ(r.reply.body, "");
}


// The relay in the running host, over loopback, in front of the fake HTTPS sources.
class RelayHost : public ::testing::Test {
protected:
    // The fakes are shared by all tests, so rules and request records of an earlier test would
    // otherwise leak into this one.
    void SetUp() override { fakes.reset(); }

    // Has to stay above `host` and `media`: members are initialised in the order of declaration,
    // and both of those use it.
    test::Fakes& fakes = test::Fakes::shared();
    // The host is given the fakes' CA file because its sources are reached over HTTPS. The mirror
    // serves the test that goes through the gateway.
    test::TestHost host{Settings{.releaseMirrors = {fakes.origin("mirror1")}, .caFile = fakes.caFile(),
                                 .launch = false}};
    // Inside the fixture this name hides the free function media, which is why these tests call
    // mediaURL with a table of their own.
    const std::string media = fakes.origin("media");

    // The media link for an address at the media fake.
    std::string linkTo(std::string_view path) { return mediaURL(media + std::string(path), host.host->links()); }
    test::Answer get(const std::string& target, std::string_view extra = "") {
        return test::fetch(host.address(), "GET", target, extra);
    }
    std::vector<test::FakeRequest> asked() { return fakes.requests("media"); }

    // The fake's record of the relay hanging up, waited for a little.
    std::vector<test::FakeGone> gone() {
        // Up to 150 rounds of 20 ms, so about three seconds, ending at the first record. If none
        // appears the result is empty, and callers assert its size before they index it.
        std::vector<test::FakeGone> seen;
        for (int i = 0; i < 150 && seen.empty(); ++i) {
            seen = fakes.gone("media");
            if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return seen;
    }
};

std::string fileOf(std::string_view path) {
    // Binary mode keeps the bytes as they are on every platform. A file that cannot be opened
    // gives an empty string and no error, so a comparison against it means little unless the size
    // is known.
    std::ifstream in(std::string(MIRT_BINARY_DIR "/fakes/media") + std::string(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

double nowMs() {
    using namespace std::chrono;
    // Wall clock time, because it is compared with the moment that the fake notes for a closed
    // connection.
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

TEST_F(RelayHost, PassesByteRangesBothWays) {
    std::string video = fileOf("/video.mp4");
    // Makes sure that the file was found and that a range starting at 1000 leaves something to
    // compare.
    ASSERT_GT(video.size(), 2000u);
    auto got = get(linkTo("/video.mp4"), "Range: bytes=1000-\r\nUser-Agent: Chrome\r\nCookie: a=b\r\n");
    EXPECT_EQ(got.status, 206);
    // The last position is inclusive, so a file of N bytes gives "bytes 1000-(N-1)/N" and a length
    // of N-1000.
    EXPECT_EQ(got.get("Content-Range"), "bytes 1000-" + std::to_string(video.size() - 1) + "/" +
                                            std::to_string(video.size()));
    EXPECT_EQ(got.get("Content-Length"), std::to_string(video.size() - 1000));
    EXPECT_EQ(got.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(got.get("Content-Type"), "video/mp4");
    EXPECT_EQ(got.get("X-Content-Type-Options"), "nosniff");
    // Compared inside EXPECT_TRUE so that a failure does not print the video's bytes.
    EXPECT_TRUE(got.body == video.substr(1000));

    auto log = asked();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/video.mp4");
    EXPECT_EQ(log[0].header("Range"), "bytes=1000-");
    // Nothing else of the page's request travels, and the host adds nothing of its own.
    for (auto name : {"User-Agent", "Cookie", "Referer", "Accept-Encoding"})
        EXPECT_EQ(log[0].header(name), "") << name;
}

TEST_F(RelayHost, RewritesAPlaylistAndRelaysWhatItNames) {
    auto list = get(linkTo("/hls/720/index.m3u8"));
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.get("Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(list.get("Content-Length"), "");
    // No address of the source may be left in what the page gets, neither in a tag nor on a line
    // of its own.
    EXPECT_EQ(list.body.find("https:"), std::string::npos) << list.body;
    // The key named as "../key.bin" and the first segment, fetched through their links.
    auto key = list.body.find("URI=\"/media/");
    ASSERT_NE(key, std::string::npos) << list.body;
    // 5 skips `URI="`, and 39 is "/media/" with the 32 digits of the id.
    EXPECT_EQ(get(list.body.substr(key + 5, 39)).body, fileOf("/hls/key.bin"));
    auto segment = list.body.find("\n/media/");
    ASSERT_NE(segment, std::string::npos) << list.body;
    auto segmentLink = list.body.substr(segment + 1, 39);
    // The playlist and the key have been fetched by now, so the count is taken here to show that
    // the segment costs exactly one more request.
    auto firstSegment = fakes.requests("media").size();
    auto got = get(segmentLink);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.get("Content-Type"), "video/mp2t");
    auto log = asked();
    ASSERT_EQ(log.size(), firstSegment + 1);
    // The path the fake recorded tells which file the link led to, so the test does not have to
    // know the segment's name.
    EXPECT_TRUE(got.body == fileOf(log.back().path)) << log.back().path;
}

TEST_F(RelayHost, ResolvesAgainstTheRedirectsTarget) {
    // The rules are JSON in raw literals: "\n" stays two characters here and becomes a line feed
    // when the JSON is read.
    fakes.rule("media", R"({"path": "/first/list.m3u8", "redirect": "/second/place/list.m3u8"})");
    fakes.rule("media", R"({"path": "/second/place/list.m3u8", "body": "#EXTM3U\nseg.ts\n"})");
    auto got = get(linkTo("/first/list.m3u8"));
    Links scratch;
    EXPECT_EQ(got.body, "#EXTM3U\n" + mediaURL(media + "/second/place/seg.ts", scratch) + "\n");
    // 15 is the 8 bytes of "#EXTM3U\n" and the 7 of "/media/". The lookup goes to the host's own
    // table, because the page will ask the host for this link next.
    EXPECT_EQ(host.host->links().lookup(got.body.substr(15, 32)), media + "/second/place/seg.ts");
}

TEST_F(RelayHost, FollowsARedirectWhoseFirstLocationIsEmpty) {
    // The client skips the empty "Location" and follows the next: the page gets the target's
    // answer alone, not the redirect's head before the target's body.
    fakes.rule("media", R"({"path": "/moved.ts", "raw": true, "body": "HTTP/1.1 302 Found\r\nLocation: \r\n)"
                        R"(Location: /target.ts\r\nContent-Type: text/html\r\nContent-Length: 5\r\n)"
                        R"(Connection: close\r\n\r\nmoved"})");
    fakes.rule("media", R"({"path": "/target.ts", "headers": [["Content-Type", "video/mp2t"]], "body": "the target's bytes"})");
    auto got = get(linkTo("/moved.ts"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.get("Content-Type"), "video/mp2t");
    EXPECT_EQ(got.body, "the target's bytes");
}

TEST_F(RelayHost, ReadsTheSourcesStatusAsTheClientDoes) {
    // Status lines in another letter case, and header lines that merely begin with "HTTP/".
    struct Case {
        const char* name;
        std::string head;
        int status;
        std::string type;
    } cases[] = {
        {"lower-case status line", "http/1.1 200 OK\\r\\nContent-Type: video/mp2t\\r\\n", 200, "video/mp2t"},
        {"a header named HTTP/2", "HTTP/1.1 206 Partial Content\\r\\nHTTP/2: x\\r\\nContent-Type: video/mp2t\\r\\n",
         206, "video/mp2t"},
        {"a header named HTTP/x", "HTTP/1.1 200 OK\\r\\nHTTP/x: 1\\r\\nContent-Type: video/mp2t\\r\\n", 200, "video/mp2t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from the address of `c`, which works because the loop takes it by
        // reference. Each case gets a path of its own, since the rules of earlier rounds stay in
        // place.
        std::string path = "/status-" + std::to_string(&c - cases) + ".ts";
        fakes.rule("media", R"({"path": ")" + path + R"(", "raw": true, "body": ")" + c.head +
                                R"(Content-Length: 5\r\n\r\nhello"})");
        auto got = get(linkTo(path));
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.get("Content-Type"), c.type);
        EXPECT_EQ(got.body, "hello");
    }
}

TEST_F(RelayHost, PassesTheSourcesOwnFailures) {
    fakes.rule("media", R"({"path": "/missing.ts", "status": 404, "body": "no such segment"})");
    // The path ends in ".m3u8", but at status 403 the body goes through untouched, and so does the
    // 206 below.
    fakes.rule("media", R"({"path": "/list.m3u8", "status": 403, "body": "#EXTM3U\nforbidden.ts\n"})");
    fakes.rule("media", R"({"path": "/part.m3u8", "status": 206, "body": "#EXTM3U\na.ts\n",
                            "headers": [["Content-Range", "bytes 0-13/99"]]})");
    auto missing = get(linkTo("/missing.ts"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "no such segment");
    // The length of "no such segment", passed on because the body is not changed.
    EXPECT_EQ(missing.get("Content-Length"), "15");
    auto forbidden = get(linkTo("/list.m3u8"));
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_EQ(forbidden.body, "#EXTM3U\nforbidden.ts\n");
    auto part = get(linkTo("/part.m3u8"));
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.get("Content-Range"), "bytes 0-13/99");
    EXPECT_EQ(part.body, "#EXTM3U\na.ts\n");
}

TEST_F(RelayHost, RewritesByTheSourcesType) {
    // The path has no ending that marks a playlist, so only the type can lead to the rewriting,
    // here with capitals in it.
    fakes.rule("media", R"({"path": "/live", "body": "#EXTM3U\nchunk.ts\n",
                            "headers": [["Content-Type", "audio/x-mpegURL"]]})");
    auto got = get(linkTo("/live"));
    Links scratch;
    EXPECT_EQ(got.body, "#EXTM3U\n" + mediaURL(media + "/chunk.ts", scratch) + "\n");
    EXPECT_EQ(got.get("Content-Type"), "application/vnd.apple.mpegurl");
}

TEST_F(RelayHost, SendsNoLengthWhenTheSourceSentNoneThatHolds) {
    struct Case {
        const char* path;
        std::string rule;
        const char* body;
    };
    // In the second case, going by the length of 3 would cut "abcde" down to "abc".
    const Case cases[] = {
        {"/open.ts", R"({"path": "/open.ts", "body": "streamed bytes", "noLength": true})", "streamed bytes"},
        // A length beside a chunked body counts for nothing: the chunks say where it ends.
        {"/both.ts",
         R"({"path": "/both.ts", "raw": true, "body": "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n)"
         R"(Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n"})",
         "abcde"},
    };
    for (const auto& [path, rule, body] : cases) {
        fakes.rule("media", rule);
        auto got = get(linkTo(path));
        EXPECT_EQ(got.status, 200) << path;
        EXPECT_EQ(got.get("Content-Length"), "") << path;
        // With no usable length, chunks are how the page learns where the body ends on a
        // connection that stays open.
        EXPECT_EQ(got.get("Transfer-Encoding"), "chunked") << path;
        EXPECT_EQ(got.body, body) << path;
    }
}

TEST_F(RelayHost, SendsTheLinkWithOnlyWhatCannotStandInAUrlEscaped) {
    // Links from the gateway are kept as the source wrote them, raw spaces included.
    struct Case {
        std::string link;
        std::string path;  // as the source receives it
    };
    // Drops the scheme, so that the last case can put a user name in front of the host and port.
    const std::string hostPort = media.substr(std::string_view("https://").size());
    // Spaces, quotes, braces, "|" and "^" are escaped, while escapes that are already there stay
    // single: "%2F" does not become "%252F". In a query even the malformed "%zz" goes out as it
    // stands. The user name in the last link is no part of the path that the source sees.
    const Case cases[] = {
        {media + "/ep 1/a b.ts", "/ep%201/a%20b.ts"},
        {media + "/q.ts?x=a b&y=%zz", "/q.ts?x=a%20b&y=%zz"},
        {media + "/\"{x}|^.ts", "/%22%7Bx%7D%7C%5E.ts"},
        {media + "/a%2Fb%20c/[x]:@!$&'()*+,;=~-._?q=/?%41", "/a%2Fb%20c/[x]:@!$&'()*+,;=~-._?q=/?%41"},
        {"https://u s@" + hostPort + "/user.ts", "/user.ts"},
    };
    for (const auto& [link, path] : cases) {
        // Clears the record for each case, so that exactly one request is expected every time.
        fakes.reset("media");
        fakes.rule("media", R"({"path": ")" + path + R"(", "body": "found"})");
        auto got = get(mediaURL(link, host.host->links()));
        EXPECT_EQ(got.status, 200) << link;
        EXPECT_EQ(got.body, "found") << link;
        auto log = asked();
        EXPECT_EQ(log.size(), 1u) << link;
        // The size check above does not end the test when it fails, so an empty log must not be
        // indexed.
        EXPECT_EQ(log.empty() ? "" : log[0].path, path) << link;
    }
}

TEST_F(RelayHost, DecodesWhatASourceCompressesUnasked) {
    fakes.rule("media", R"({"path": "/packed.ts", "headers": [["Content-Encoding", "gzip"]],
        "base64": "H4sIAAAAAAACA+3LwQ2AIBAEwL9VbGuHrIGIQO6ICd3bg++d/8xmtSPtxUBiqT3DcI5nOiPq6FiFcDbb6HzpsLiZcQ0/pqqqqqqqqqqqqqrqn/oBEkj2/YYLAAA="})");
    // The page has to get the decoded bytes, so both headers that describe the packed form must be
    // gone: a coding left in place would make the browser decode a second time.
    auto got = get(linkTo("/packed.ts"));
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += "plain bytes behind a compression the relay never asked for\n";
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, expected);
    EXPECT_EQ(got.get("Content-Length"), "");
    EXPECT_EQ(got.get("Content-Encoding"), "");
    // at throws on an empty log, where plain indexing would be undefined.
    EXPECT_EQ(asked().at(0).header("Accept-Encoding"), "");
}

TEST_F(RelayHost, NoAnswerAndUnknownKeys) {
    fakes.rule("media", R"({"path": "/closed.ts", "destroy": true})");
    // Two ways to get no answer: a source that takes the request and closes, and a port where
    // nothing is expected to listen. The page sees the same 502 for both.
    for (auto target : {linkTo("/closed.ts"), mediaURL("https://127.0.0.1:1/a.ts", host.host->links())}) {
        auto got = get(target);
        EXPECT_EQ(got.status, 502) << target;
        EXPECT_EQ(got.body, "media\n");
        EXPECT_EQ(got.get("Content-Type"), "text/plain; charset=utf-8");
    }
    for (auto target : {"/media/", "/media/0123456789abcdef0123456789abcdef", "/media/x.m3u8"}) {
        auto got = get(target);
        EXPECT_EQ(got.status, 404) << target;
        EXPECT_EQ(got.body, "404 page not found\n");
    }
    EXPECT_EQ(asked().size(), 1u);  // only the source that closed unanswered was asked
}

TEST_F(RelayHost, CutsTheReplyWhenTheSourceBreaksOff) {
    // The source announces 1000 bytes, sends 100 and closes.
    fakes.rule("media", R"({"path": "/short.ts", "raw": true, "body": "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n)" +
                            std::string(100, 'v') + R"("})");
    // The chunk size is hexadecimal, so 10 means 16 bytes: 8 for "#EXTM3U\n" and 8 for "seg-1.ts".
    // The closing chunk of size zero never comes, so the source breaks off with a line still open.
    fakes.rule("media", R"({"path": "/short.m3u8", "raw": true, "body": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n#EXTM3U\nseg-1.ts)"
                        R"("})");
    // Read as raw bytes up to the close, because the point is how the reply ends on the wire.
    test::Wire page(host.address());
    page.send(test::request("GET", linkTo("/short.ts"), host.address()));
    std::string raw = page.readAll();
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw;
    EXPECT_NE(raw.find("Content-Length: 1000\r\n"), std::string::npos);
    EXPECT_TRUE(raw.ends_with("\r\n\r\n" + std::string(100, 'v'))) << raw;

    // A chunked reply ends without its last chunk.
    fakes.rule("media", R"({"path": "/short-chunked.ts", "raw": true, "body": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n"})");
    // Chunks have no length to fall short of, so the missing "0\r\n\r\n" is how the page can tell
    // that the body is incomplete.
    test::Wire chunked(host.address());
    chunked.send(test::request("GET", linkTo("/short-chunked.ts"), host.address()));
    raw = chunked.readAll();
    EXPECT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos) << raw;
    EXPECT_TRUE(raw.ends_with("abcde\r\n")) << raw;

    // The source fails on the bytes that came with its head: the page still gets that head.
    fakes.rule("media", R"({"path": "/bad-chunk.ts", "raw": true, "body": "HTTP/1.1 206 Partial Content\r\n)"
                        R"(Content-Type: video/mp2t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"})");
    // "zz" is no chunk size, so the body fails at its very first byte. The 206 and the type were
    // already valid and have to reach the page before the cut.
    test::Wire broken(host.address());
    broken.send(test::request("GET", linkTo("/bad-chunk.ts"), host.address()));
    raw = broken.readAll();
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 206")) << raw;
    EXPECT_NE(raw.find("Content-Type: video/mp2t\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("0\r\n\r\n"), std::string::npos) << raw;

    // A playlist that breaks off ends like its body ended.
    auto list = get(linkTo("/short.m3u8"));
    Links scratch;
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body, "#EXTM3U\n" + mediaURL(media + "/seg-1.ts", scratch) + "\n");
}

TEST_F(RelayHost, KeepsLineBreaksInTheSourcesValuesOutOfThePagesHead) {
    // A bare CR inside a value would end the line for a browser, and the rest would become a
    // header of the page's own origin.
    fakes.rule("media", R"({"path": "/cr.ts", "raw": true, "body": "HTTP/1.1 200 OK\r\n)"
                        R"(Content-Type: video/mp2t\rClear-Site-Data: \"storage\"\r\n)"
                        R"(Cache-Control: no-cache\rSet-Cookie: a=1\r\nContent-Length: 2\r\n\r\nts"})");
    // Asks for the connection to be closed after the reply, so that readAll comes to an end
    // although the reply is complete.
    test::Wire page(host.address());
    page.send(test::request("GET", linkTo("/cr.ts"), host.address(), "Connection: close\r\n"));
    std::string raw = page.readAll();
    auto headEnd = raw.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << raw;
    // Two bytes past `headEnd` keep the line break of the last header. Each "\r" in `head` then
    // has a character after it, and the loop below can read head[at + 1] without running off the
    // end.
    std::string head = raw.substr(0, headEnd + 2);
    for (std::size_t at = head.find('\r'); at != std::string::npos; at = head.find('\r', at + 1))
        EXPECT_EQ(head[at + 1], '\n') << "a bare CR at " << at << ": " << head;
    // The bare "\r" has become a space, so the text stays in the value and the line goes on.
    EXPECT_NE(head.find("\r\nContent-Type: video/mp2t Clear-Site-Data: \"storage\"\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\nClear-Site-Data"), std::string::npos) << head;
    EXPECT_EQ(head.find("\nSet-Cookie"), std::string::npos) << head;
    EXPECT_EQ(raw.substr(headEnd + 4), "ts");
}

TEST_F(RelayHost, ASourceThatStallsAfterItsHeadLeavesACutReply) {
    // The page gets the head at once and, when the source's time is up, a reply cut short: an
    // answer came, so it is not the host's 502.
    HostOptions options;
    options.sourceTime = std::chrono::milliseconds(1500);
    // A second host with the short time limit; the fixture's host keeps its own.
    test::TestHost quick(Settings{.caFile = fakes.caFile(), .launch = false}, options);
    fakes.rule("media", R"({"path": "/late.ts", "headers": [["Content-Type", "video/mp2t"]], "body": "late", "stallAfter": 0})");
    test::Wire page(quick.address());
    // The link is made in this host's table, since each host looks up only the links it has
    // recorded itself.
    page.send(test::request("GET", mediaURL(media + "/late.ts", quick.host->links()), quick.address()));
    // 700 ms is well below the source's 1,500 ms, so a head held back until the source gave up
    // would come too late.
    auto head = page.read(false, std::chrono::milliseconds(700));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.get("Content-Type"), "video/mp2t");
    EXPECT_EQ(head.body, "");
    // Waits for the close that follows the source's time limit. Neither a closing chunk nor a
    // second status may appear in it.
    std::string rest = page.readAll();
    EXPECT_EQ(rest.find("0\r\n\r\n"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("502"), std::string::npos) << rest;
}

TEST_F(RelayHost, AHeadRequestEndsTheExchangeAtTheSourcesHead) {
    // A source that never finishes its body: the head still goes out at once, the source is
    // left, and the connection serves the next request.
    HostOptions options;
    options.sourceTime = std::chrono::milliseconds(1500);
    test::TestHost quick(Settings{.caFile = fakes.caFile(), .launch = false}, options);
    fakes.rule("media", R"({"path": "/big.ts", "headers": [["Content-Type", "video/mp2t"]], "body": ")" +
                            std::string(5000, 'b') + R"(", "stallAfter": 1000})");
    test::Wire page(quick.address());
    page.send(test::request("HEAD", mediaURL(media + "/big.ts", quick.host->links()), quick.address()));
    // `true` tells the reader that no body follows, although the head announces 5,000 bytes.
    auto head = page.read(true, std::chrono::milliseconds(700));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.get("Content-Type"), "video/mp2t");
    EXPECT_EQ(head.get("Content-Length"), "5000");
    // The source sits at 1,000 of its 5,000 bytes, so its record of a closed connection shows that
    // the relay left without waiting for the rest.
    auto seen = gone();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/big.ts");

    // Goes over the same connection: bytes of the first body left on the wire would be read as the
    // start of this reply.
    page.send(test::request("GET", mediaURL(media + "/video.mp4", quick.host->links()), quick.address(),
                            "Range: bytes=0-9\r\n"));
    auto next = page.read(false, std::chrono::milliseconds(1000));
    EXPECT_EQ(next.status, 206);
    EXPECT_EQ(next.body, fileOf("/video.mp4").substr(0, 10));
}

TEST_F(RelayHost, APageThatHangsUpCancelsTheSource) {
    struct Case {
        const char* name;
        std::string rule;
        std::size_t before;  // bytes that reach the page first
    };
    // One case breaks off after part of the body, the other before the source has sent even a
    // head, as it waits 20 seconds. The hang-up has to be noticed in both kinds of waiting.
    const Case cases[] = {
        {"mid-body", R"({"path": "/stall.ts", "body": ")" + std::string(3000, 's') + R"(", "stallAfter": 1000})", 1000},
        {"silent", R"({"path": "/silent.ts", "body": "late", "delayMs": 20000})", 0},
    };
    for (const auto& [name, rule, before] : cases) {
        fakes.reset("media");
        fakes.rule("media", rule);
        std::string path = std::string(name) == "silent" ? "/silent.ts" : "/stall.ts";
        // Declared outside the block because the end of the block closes the page's connection,
        // and the time just before that is needed afterwards.
        double closedAt;
        {
            test::Wire page(host.address());
            page.send(test::request("GET", linkTo(path), host.address()));
            if (before) {
                // The bytes before the stall arrive at once: nothing waits for the whole body.
                auto got = page.read(false, std::chrono::milliseconds(300));
                EXPECT_EQ(got.status, 200) << name;
                EXPECT_EQ(got.body.size(), before) << name;
            } else {
                // Gives the request time to reach the source, since otherwise there would be no
                // exchange to cancel.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            closedAt = nowMs();
        }
        auto seen = gone();
        ASSERT_EQ(seen.size(), 1u) << name;
        EXPECT_EQ(seen[0].path, path) << name;
        EXPECT_EQ(seen[0].sent, before) << name;
        // `at` is the moment noted by the fake, so the 20 ms steps in which gone polls do not add
        // to the difference.
        EXPECT_LT(seen[0].at - closedAt, 100) << name;
    }
}

TEST_F(RelayHost, FindsTheLinksThatTheGatewayHandsOut) {
    auto release = get("/api/release?id=9001");
    ASSERT_EQ(release.status, 200);
    auto at = release.body.find("\"hls_720\":\"/media/");
    ASSERT_NE(at, std::string::npos) << release.body;
    // 11 skips `"hls_720":"`, and 44 is the 39 characters of a link with its id plus the 5 of
    // ".m3u8".
    auto link = release.body.substr(at + 11, 44);
    ASSERT_TRUE(link.ends_with(".m3u8")) << link;
    auto list = get(link);
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.get("Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_NE(list.body.find("\n/media/"), std::string::npos) << list.body;
    // The trailing "?" shows that the query of the source's link was kept in the table and sent,
    // although the page's link carries none of it.
    EXPECT_TRUE(asked().at(0).path.starts_with("/hls/720/index.m3u8?")) << asked().at(0).path;
}

}  // namespace
}  // namespace mirt
