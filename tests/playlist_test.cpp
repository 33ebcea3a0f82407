/*
 * Checks how a playlist body turns into lines whose addresses are media links, at three levels: a
 * whole body through Playlist, a single line through rewriteLine, and the search for URI
 * attributes through uriPattern. A Playlist is driven in one order: begin, then take for each
 * piece until it returns false, then end, which also finishes a last line without a line feed. The
 * text lands in a RecordingReply and the links in a Links table, so a test can compare both
 * afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gateway/links.hpp"
#include "relay/playlist.hpp"
#include "relay/uri_pattern.hpp"
#include "relay/white_space.hpp"
#include "support/recording_reply.hpp"

namespace mirt {
namespace {

using test::RecordingReply;

constexpr std::string_view base = "https://media.example/ep1/index.m3u8";

// The media link that an absolute address gets, from a table of its own.
std::string media(std::string_view address) {
    // The id follows from the link's text alone, so a throwaway table yields the same media link
    // and leaves the size of the table under test untouched.
    Links scratch;
    return mediaURL(address, scratch);
}

// The whole rewriting of `body`, handed over in pieces of `piece` bytes.
std::string rewrite(std::string_view body, Links& links, std::size_t piece = SIZE_MAX,
                    std::string_view from = base) {
    RecordingReply reply;
    Playlist playlist(from, links, reply);
    playlist.begin();
    bool more = true;
    // With the default piece the first step takes `at` from 0 to SIZE_MAX, which ends the loop
    // without wrapping, and substr clamps the count to the body. An empty body never enters the
    // loop, yet begin and end still run.
    for (std::size_t at = 0; more && at < body.size(); at += piece)
        more = playlist.take(body.substr(at, piece));
    // Called even after take has returned false, so each test of a limit also shows that end adds
    // nothing after the stop.
    playlist.end();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/vnd.apple.mpegurl");
    return reply.body;
}

std::string rewrite(std::string_view body) {
    Links links;
    return rewrite(body, links);
}

TEST(Playlist, WorkedExampleByteForByte) {
    const std::string source =
        "#EXTM3U\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\r\n"
        "#EXTINF:6.0,\r\n"
        "  seg-001.ts  \r\n"
        "\r\n"
        "#EXTINF:6.0,\r\n"
        "http://media.example/ep1/seg-002.ts\r\n"
        "#EXT-X-ENDLIST\r\n";
    const std::string written =
        "#EXTM3U\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/media/632604b115412b293a5caffbdfaead9a\"\n"
        "#EXTINF:6.0,\n"
        "/media/441de57266c91cc2d94ea0f5ea70ef18\n"
        "\n"
        "#EXTINF:6.0,\n"
        "/media/82f0aa7c124c582c0db76a5f8ff5f60e\n"
        "#EXT-X-ENDLIST\n";
    // However the body is cut into pieces, the lines are the same.
    for (std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}}) {
        // A new table for each cut, so the lookups below prove that this round recorded the links
        // and not an earlier one. Pieces of one byte also part each "\r" from its "\n".
        Links links;
        EXPECT_EQ(rewrite(source, links, piece), written) << "pieces of " << piece;
        EXPECT_EQ(links.size(), 3u);
        EXPECT_EQ(links.lookup("632604b115412b293a5caffbdfaead9a"), "https://media.example/ep1/key.bin");
        EXPECT_EQ(links.lookup("441de57266c91cc2d94ea0f5ea70ef18"), "https://media.example/ep1/seg-001.ts");
        EXPECT_EQ(links.lookup("82f0aa7c124c582c0db76a5f8ff5f60e"), "https://media.example/ep1/seg-002.ts");
    }
}

TEST(Playlist, VariantPlaylistLinksKeepTheirEnding) {
    // The ending ".m3u8" has to survive in the media link, since a later request for it is
    // recognised as a playlist by that ending.
    Links links;
    EXPECT_EQ(rewrite("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n720/index.m3u8\n", links),
              "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n/media/6a39941eb7a7ef8ca0bfd1d0be29cff7.m3u8\n");
    EXPECT_EQ(links.lookup("6a39941eb7a7ef8ca0bfd1d0be29cff7"), "https://media.example/ep1/720/index.m3u8");
}

TEST(Playlist, ResolvesAgainstTheGivenBase) {
    // The base is where the playlist was finally served from (a redirect's target).
    Links links;
    // The last path part of the base gives way to the address: "/cache/7/list.m3u8" with "seg.ts"
    // becomes "/cache/7/seg.ts".
    EXPECT_EQ(rewrite("seg.ts\n", links, SIZE_MAX, "https://edge.example/cache/7/list.m3u8"),
              media("https://edge.example/cache/7/seg.ts") + "\n");
    // A base whose scheme is in upper case gives the same links as one in lower case.
    EXPECT_EQ(rewrite("seg.ts\n", links, SIZE_MAX, "HTTPS://edge.example/cache/7/list.m3u8"),
              media("https://edge.example/cache/7/seg.ts") + "\n");
    // Without an absolute base nothing can be resolved.
    EXPECT_EQ(rewrite("seg.ts\nhttps://cdn.example/a.ts\n", links, SIZE_MAX, "not a url"), "\n\n");
}

struct LineCase {
    std::string line;
    std::string written;
};

TEST(Playlist, RewritesLines) {
    const std::string key = media("https://media.example/ep1/key.bin");
    const std::string seg = media("https://media.example/ep1/seg.ts");
    const std::string longAddress(30'000, 'a');
    // A refused address leaves its place standing but empty: URI="" inside a tag, an empty line
    // for an address line. The number of lines therefore stays the same, and no original address
    // gets through.
    const LineCase cases[] = {
        // Tag lines: every URI attribute, left to right; the rest of the line unchanged.
        {"#EXT-X-KEY:URI=\"key.bin\",IV=0x1,X-URI=\"seg.ts\"",
         "#EXT-X-KEY:URI=\"" + key + "\",IV=0x1,X-URI=\"" + seg + "\""},
        {"#EXT-X-DATERANGE:X-ASSET-URI=\"seg.ts\"", "#EXT-X-DATERANGE:X-ASSET-URI=\"" + seg + "\""},
        {"#EXT-X-MAP:uri=\"seg.ts\"", "#EXT-X-MAP:uri=\"seg.ts\""},
        {"#EXT-X-MAP:URI=\"\"", "#EXT-X-MAP:URI=\"\""},
        {"#EXT-X-MAP:URI=\"\",URI=\"seg.ts\"", "#EXT-X-MAP:URI=\"\",URI=\"" + seg + "\""},
        {"#EXT-X-MAP:URI=\"seg.ts", "#EXT-X-MAP:URI=\"seg.ts"},
        {"#X:URI='seg.ts'", "#X:URI='seg.ts'"},
        {"#EXT-X-KEY:URI=\"ftp://keys.example/k\"", "#EXT-X-KEY:URI=\"\""},
        {"#EXT-X-KEY:URI=\"skd://key-id\"", "#EXT-X-KEY:URI=\"\""},
        {"#EXT-X-KEY:URI=\"a%zz.bin\"", "#EXT-X-KEY:URI=\"\""},
        {"#EXT-X-KEY:URI=\"http://keys.example/k\"", "#EXT-X-KEY:URI=\"" + media("https://keys.example/k") + "\""},
        // Schemes are written in lower case, whatever case the playlist used.
        {"#EXT-X-KEY:URI=\"HtTpS://keys.example/k\"", "#EXT-X-KEY:URI=\"" + media("https://keys.example/k") + "\""},
        {"#X:URI=\"" + longAddress + "\"", "#X:URI=\"" + media("https://media.example/ep1/" + longAddress) + "\""},
        {"#EXTINF:6.0,title with URI= and \"quotes\"", "#EXTINF:6.0,title with URI= and \"quotes\""},
        // Comment lines are trimmed and otherwise left alone.
        {" \t#EXTINF:6.0,\t ", "#EXTINF:6.0,"},
        // A "#" after leading space still makes a tag line.
        {"  #X:URI=\"seg.ts\"", "#X:URI=\"" + seg + "\""},
        // Address lines: resolved as written, then named.
        {"seg.ts", seg},
        {"/ep1/seg.ts", seg},
        {"../ep1/./seg.ts", seg},
        {"//cdn.example/x.ts?t=1", media("https://cdn.example/x.ts?t=1")},
        {"HTTP://cdn.example/a.ts", media("https://cdn.example/a.ts")},
        {"https://cdn.example/a%20b.ts", media("https://cdn.example/a%20b.ts")},
        {"seg.ts?token=http://x.example/", media("https://media.example/ep1/seg.ts?token=https://x.example/")},
        {longAddress, media("https://media.example/ep1/" + longAddress)},
        {"a%zz.ts", ""},
        {"ftp://cdn.example/a.ts", ""},
        {"https:///a.ts", ""},
        {"seg\x01.ts", ""},
        {std::string("seg\0.ts", 7), ""},
        {"seg .ts", media("https://media.example/ep1/seg%20.ts")},
        // Unicode white space at both ends; invalid UTF-8 is no white space.
        {"\xC2\xA0\xE3\x80\x80seg.ts\xE2\x80\xA9\xC2\x85", seg},
        {"#\xE2\x80\x8A", "#"},
        {"#X\xC2", "#X\xC2"},
        {"#X\x85", "#X\x85"},
        {"#X\xE2\x80", "#X\xE2\x80"},
        {"  \t\r\x0b\x0c", ""},
        {"", ""},
    };
    for (const auto& [line, written] : cases) {
        Links links;
        // rewriteLine is called without a Playlist, so neither the line limit nor the splitting at
        // line feeds plays a part. The message is cut to 80 bytes because some lines run to
        // 30,000.
        EXPECT_EQ(rewriteLine(line, Url::parse(base), links), written) << "line: " << line.substr(0, 80);
    }
}

TEST(Playlist, EveryLinkIsRecordedBeforeItsLineIsWritten) {
    Links links;
    RecordingReply reply;
    int checked = 0;
    // The lookup happens inside the write, because a link recorded just after its line went out
    // would pass a check made at the end. The offset 7 skips "/media/" and 32 is the length of an
    // id.
    reply.onWrite = [&](std::string_view out) {
        for (auto at = out.find("/media/"); at != std::string_view::npos; at = out.find("/media/", at + 1)) {
            EXPECT_TRUE(links.lookup(out.substr(at + 7, 32))) << out;
            ++checked;
        }
    };
    Playlist playlist(base, links, reply);
    playlist.begin();
    playlist.take("#EXT-X-KEY:URI=\"k.bin\",X-URI=\"k2.bin\"\nseg-1.ts\nseg-2.ts");
    playlist.end();
    // Two links in the tag line and one in each address line. Without this count the test would
    // also pass if nothing had been written.
    EXPECT_EQ(checked, 4);
}

TEST(Playlist, WritesEachLineAsSoonAsItIsComplete) {
    Links links;
    RecordingReply reply;
    Playlist playlist(base, links, reply);
    playlist.begin();
    EXPECT_TRUE(playlist.take("#EXTM3U\n#EXTINF:6.0,\nseg"));
    EXPECT_EQ(reply.body, "#EXTM3U\n#EXTINF:6.0,\n");
    EXPECT_TRUE(playlist.take("-1.ts"));
    EXPECT_EQ(reply.body, "#EXTM3U\n#EXTINF:6.0,\n");
    playlist.end();  // the last line needs no line feed
    EXPECT_EQ(reply.body, "#EXTM3U\n#EXTINF:6.0,\n" + media("https://media.example/ep1/seg-1.ts") + "\n");
}

TEST(Playlist, LineEndings) {
    EXPECT_EQ(rewrite(""), "");
    EXPECT_EQ(rewrite("\n"), "\n");
    EXPECT_EQ(rewrite("#A"), "#A\n");
    EXPECT_EQ(rewrite("#A\n"), "#A\n");
    EXPECT_EQ(rewrite("#A\r\n\r\n#B\r\n"), "#A\n\n#B\n");
    EXPECT_EQ(rewrite("#A\r\r\n"), "#A\n");  // a lone carriage return is white space
    EXPECT_EQ(rewrite("#A\n\n\n"), "#A\n\n\n");
    EXPECT_EQ(rewrite("#A\r#B\n"), "#A\r#B\n");  // only line feeds end lines
}

TEST(Playlist, LineLimit) {
    // A line fits when it and its line ending fit in 65,536 bytes.
    auto tag = [](std::size_t size) { return "#" + std::string(size - 1, 'x'); };
    struct Case {
        std::string body;
        std::string written;
    };
    // Worked through: 65,535 bytes and "\n" make 65,536 and fit, while 65,536 and "\n" make 65,537
    // and do not. With "\r\n" the longest line that fits is 65,534 bytes, although the carriage
    // return is never written.
    const Case cases[] = {
        {tag(65'535) + "\n#next\n", tag(65'535) + "\n#next\n"},
        {tag(65'536) + "\n#next\n", ""},
        {tag(65'534) + "\r\n#next\n", tag(65'534) + "\n#next\n"},
        {tag(65'535) + "\r\n#next\n", ""},
        // A last line without a line feed still needs room for one.
        {"#a\n" + tag(65'535), "#a\n" + tag(65'535) + "\n"},
        {"#a\n" + tag(65'536), "#a\n"},
        // The lines before a long one are written, none after it.
        {"#a\n\n" + tag(70'000) + "\n#b\n", "#a\n\n"},
        {"#a\n" + std::string(1'000'000, 'y'), "#a\n"},
    };
    // Pieces of 4,096 bytes make a long line build up over many calls, so the limit has to hold
    // for what is kept between calls as well as within one piece.
    for (const auto& [body, written] : cases)
        for (std::size_t piece : {SIZE_MAX, std::size_t{4096}, std::size_t{65'536}}) {
            Links links;
            EXPECT_EQ(rewrite(body, links, piece), written) << body.size() << " bytes in pieces of " << piece;
        }
}

TEST(Playlist, StopsAtTheLineLimitWithoutReadingOn) {
    Links links;
    RecordingReply reply;
    Playlist playlist(base, links, reply);
    playlist.begin();
    // At 60,000 bytes the open line may still end in time, so take asks for more. The next 10,000
    // bring it to 70,000, past the limit, before its line feed is seen.
    EXPECT_TRUE(playlist.take("#a\n" + std::string(60'000, 'x')));
    EXPECT_FALSE(playlist.take(std::string(10'000, 'x') + "\n#b\n"));
    playlist.end();
    EXPECT_EQ(reply.body, "#a\n");
}

TEST(Playlist, ReadsNoMoreThanTheCap) {
    // Tag lines of 1 KiB, shifted by two bytes so that the cap splits one of them; that line
    // counts as a whole line.
    std::string body = "#\n";
    while (body.size() < playlistReadCap + 10'000) body += "#" + std::string(1022, 'x') + "\n";
    // In a single piece the cap falls inside the data of one call, so take has to cut the piece
    // itself and cannot merely stop between calls.
    for (std::size_t piece : {SIZE_MAX, std::size_t{16'384}, std::size_t{1000}}) {
        Links links;
        EXPECT_EQ(rewrite(body, links, piece), body.substr(0, playlistReadCap) + "\n") << piece;
    }
}

TEST(Playlist, StopsWhenThePageIsGone) {
    Links links;
    RecordingReply reply;
    reply.brokenAfter = 1;
    Playlist playlist(base, links, reply);
    playlist.begin();
    EXPECT_TRUE(playlist.take("#a\n"));
    // The first write used up what `brokenAfter` allows, so the write for "seg-1.ts" fails and
    // take reports that no more input is wanted.
    EXPECT_FALSE(playlist.take("seg-1.ts\nseg-2.ts\n"));
    playlist.end();
    EXPECT_EQ(reply.body, "#a\n");
}

TEST(Playlist, ManySegments) {
    std::string body = "#EXTM3U\n";
    for (int i = 0; i < 100'000; ++i) body += "#EXTINF:6.0,\nseg-" + std::to_string(i) + ".ts\n";
    Links links;
    std::string out = rewrite(body, links, 16'384);
    EXPECT_EQ(links.size(), 100'000u);
    // One header line and two lines for each of the 100,000 segments.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 200'001);
    EXPECT_TRUE(out.ends_with(media("https://media.example/ep1/seg-99999.ts") + "\n"));
    // The same playlist again records nothing new.
    rewrite(body, links, 16'384);
    EXPECT_EQ(links.size(), 100'000u);
}

TEST(Playlist, BinaryJunkKeepsTheLineCount) {
    std::string junk;
    unsigned state = 12345;
    for (int i = 0; i < 200'000; ++i) {
        // Unsigned arithmetic wraps by definition, and the seed is fixed, so every run gets the
        // same bytes.
        state = state * 1103515245 + 12345;
        junk += static_cast<char>(state >> 16);
    }
    Links links;
    std::string out = rewrite(junk, links, 4096);
    // A tail without a line feed counts as one more line, since end finishes it with one.
    auto lines = std::count(junk.begin(), junk.end(), '\n') + (junk.ends_with('\n') ? 0 : 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), lines);
}

TEST(UriPattern, FindsMatchesLeftToRight) {
    struct Case {
        std::string line;
        std::vector<std::string> addresses;
    };
    // An empty address is no match, so the search moves on to the next attribute. In
    // `URI="URI="b"` the address runs to the next quote and is "URI=", and what remains, `b"`,
    // holds no further match.
    const Case cases[] = {
        {"URI=\"a\"", {"a"}},
        {"#X:URI=\"a\",URI=\"b\"", {"a", "b"}},
        {"#X:URI=\"\"URI=\"b\"", {"b"}},
        {"#X:URI=\"URI=\"b\"", {"URI="}},
        {"#X:URI=\"a", {}},
        {"#X:uri=\"a\",Uri=\"b\"", {}},
        {"#X:URI= \"a\"", {}},
        {"X-ASSET-URI=\"a b\"", {"a b"}},
        {"URI=\"" + std::string(30'000, 'q') + "\"", {std::string(30'000, 'q')}},
    };
    for (const auto& [line, addresses] : cases) {
        std::vector<std::string> found;
        // Each search starts where the last match ended, past its closing quote. For `URI="a"` the
        // match spans 0 to 7, so the following search begins at 7.
        for (auto m = uriPattern(line); m; m = uriPattern(line, m->end)) {
            EXPECT_EQ(line.substr(m->begin, m->end - m->begin), "URI=\"" + std::string(m->address) + "\"");
            found.emplace_back(m->address);
        }
        EXPECT_EQ(found, addresses) << line.substr(0, 60);
    }
}

}  // namespace
}  // namespace mirt
