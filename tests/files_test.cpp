// The page file server over a small set of packed files: types, redirects, listing, ranges.
#include <gtest/gtest.h>

#include "files.hpp"
#include "ranges.hpp"
#include "sniff.hpp"
#include "support/test_host.hpp"
#include "support/wire.hpp"

using mirt::test::Answer;
using mirt::test::TestHost;

namespace {

// The character tells its own offset, with "a" at 10 and "j" at 19, so a wrong range is easy to
// see in a failed comparison. It is defined before sample, which is initialised from it.
const std::string digits = "0123456789abcdefghij";  // 20 bytes
// The entries are deliberately not in listing order: the deep folder comes after quad.glsl. The
// binary file gives its length explicitly, because a view made from the bare literal would stop at
// the leading zero byte and be empty.
const mirt::PackedFile sample[] = {
    {"index.html", "<!doctype html><p>shell</p>"},
    {"app.js", digits},
    {"style.css", "body{}"},
    {"genres.json", "[]"},
    {"empty.txt", ""},
    {"HLS-LICENSE.txt", "Licence text"},
    {"shaders/cnn0.glsl", "#version 300 es\n"},
    {"shaders/quad.glsl", "#version 300 es\n"},
    {"shaders/deep/x.glsl", "x"},
    {"raw/blob.bin", std::string_view("\x00\x01\x02", 3)},
};

struct Files : ::testing::Test {
    // Each test gets a host of its own with default settings and options, serving the small set in
    // place of the real page.
    TestHost host{{}, {}, sample};
    // The extra text is put into the request as raw header lines, so each line in it has to end
    // with CRLF.
    Answer get(std::string_view target, std::string_view extra = "", std::string_view method = "GET") {
        return mirt::test::fetch(host.address(), method, target, extra);
    }
};

}  // namespace

TEST_F(Files, ServeTypesByExtensionOrContentWithoutValidators) {
    struct Case {
        const char *target, *type;
    } cases[] = {
        {"/", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/genres.json", "application/json"},
        {"/HLS-LICENSE.txt", "text/plain; charset=utf-8"},
        {"/shaders/quad.glsl", "text/plain; charset=utf-8"},
        {"/raw/blob.bin", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Answer a = get(c.target);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.get("Content-Type"), c.type);
        EXPECT_EQ(a.get("Accept-Ranges"), "bytes");
        EXPECT_EQ(a.get("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(a.get("Content-Length"), std::to_string(a.body.size()));
        // With neither Last-Modified nor ETag a browser has nothing to make a conditional request
        // with.
        EXPECT_FALSE(a.headers.has("Last-Modified"));
        EXPECT_FALSE(a.headers.has("ETag"));
    }
    EXPECT_EQ(get("/").body, "<!doctype html><p>shell</p>");
    // HEAD reports the length a GET would have, 20 bytes, but sends no body.
    Answer head = get("/app.js", "", "HEAD");
    EXPECT_EQ(head.get("Content-Length"), "20");
    EXPECT_EQ(head.body, "");
}

TEST_F(Files, RedirectFoldersFilesAndTheIndexPage) {
    // The locations are relative, so the browser resolves them against the address it asked for.
    // From /shaders/deep, "deep/" leads to /shaders/deep/; from /app.js/, "../app.js" leads to
    // /app.js. A query is carried over. Names are matched with their case, and escapes are decoded
    // first, so %71 is the letter q.
    struct Case {
        const char *target;
        int status;
        const char* location;
    } cases[] = {
        {"/index.html", 301, "./"},
        {"/index.html?a=1", 301, "./?a=1"},
        {"/shaders", 301, "shaders/"},
        {"/shaders?x", 301, "shaders/?x"},
        {"/shaders/deep", 301, "deep/"},
        {"/app.js/", 301, "../app.js"},
        {"/app.js/x", 404, ""},
        {"/nothing", 404, ""},
        {"/App.js", 404, ""},
        {"/shaders/%71uad.glsl", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Answer a = get(c.target);
        EXPECT_EQ(a.status, c.status);
        // A header that is absent reads as an empty string, so the rows with an empty location
        // also check that none is sent.
        EXPECT_EQ(a.get("Location"), c.location);
        if (c.status == 301) { EXPECT_EQ(a.body, ""); }
        if (c.status == 404) { EXPECT_EQ(a.body, "404 page not found\n"); }
    }
}

// The names come out sorted, with the folder between the two files although the set names it last.
// A folder appears once with a slash at the end, and what it contains is not listed.
TEST_F(Files, ListFoldersWithoutAnIndexPage) {
    Answer a = get("/shaders/");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.body,
              "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
              "<a href=\"cnn0.glsl\">cnn0.glsl</a>\n"
              "<a href=\"deep/\">deep/</a>\n"
              "<a href=\"quad.glsl\">quad.glsl</a>\n"
              "</pre>\n");
}

TEST_F(Files, AnswerByteRanges) {
    struct Case {
        std::string range;
        int status;
        std::string body, contentRange;
    } cases[] = {
        {"bytes=0-9", 206, "0123456789", "bytes 0-9/20"},
        {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
        {"bytes=-3", 206, "hij", "bytes 17-19/20"},
        {"bytes=18-100", 206, "ij", "bytes 18-19/20"},
        {"bytes=-100", 206, digits, "bytes 0-19/20"},
        {"bytes=0-9,0-9,0-9", 200, digits, ""},  // more than the file: sent whole
        {"bytes=20-", 416, "invalid range: failed to overlap\n", "bytes */20"},
        {"bytes=20-30, 40-", 416, "invalid range: failed to overlap\n", "bytes */20"},
        {"bytes=5", 416, "invalid range\n", ""},
        {"items=0-1", 416, "invalid range\n", ""},
        {"bytes=5-1", 416, "invalid range\n", ""},
        {"", 200, digits, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // An empty range means that no Range header is sent at all.
        Answer a = get("/app.js", c.range.empty() ? "" : "Range: " + c.range + "\r\n");
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(a.get("Content-Range"), c.contentRange);
        if (c.status == 416) { EXPECT_EQ(a.get("Content-Type"), "text/plain; charset=utf-8"); }
    }
    // An empty file ignores the range; "If-Range" can never match, so the whole file comes.
    EXPECT_EQ(get("/empty.txt", "Range: bytes=0-5\r\n").status, 200);
    EXPECT_EQ(get("/app.js", "Range: bytes=0-1\r\nIf-Range: \"x\"\r\n").status, 200);
}

TEST_F(Files, SendSeveralRangesAsMultipart) {
    // The two ranges together are 4 bytes, less than the file, so they are sent as separate parts.
    Answer a = get("/app.js", "Range: bytes=0-1, 5-6\r\n");
    EXPECT_EQ(a.status, 206);
    std::string type = a.get("Content-Type");
    // The boundary is cut out of this header below and is not known in advance, so the test cannot
    // go on if the form is different.
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
    std::string b = type.substr(type.find('=') + 1);
    // A part repeats the file's type and gives its own Content-Range. The CRLF in front of a later
    // boundary belongs to the separator and not to the data, so the first part has none before it.
    EXPECT_EQ(a.body, "--" + b + "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\n01" +
                          "\r\n--" + b + "\r\nContent-Range: bytes 5-6/20\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\n56" +
                          "\r\n--" + b + "--\r\n");
    // The length covers the boundaries and part headers as well as the 4 bytes of content.
    EXPECT_EQ(a.get("Content-Length"), std::to_string(a.body.size()));
}

// Leading spaces do not hide an HTML tag, while a single zero byte makes otherwise plain text
// binary. That string gives its length, since it would end at the zero otherwise. Empty content
// counts as text.
TEST(Sniff, TellsTextHtmlAndBinaryApart) {
    EXPECT_EQ(mirt::sniffType("#version 300 es\nvoid main(){}"), "text/plain; charset=utf-8");
    EXPECT_EQ(mirt::sniffType("  <!DOCTYPE html><html>"), "text/html; charset=utf-8");
    EXPECT_EQ(mirt::sniffType("<p>x"), "text/html; charset=utf-8");
    EXPECT_EQ(mirt::sniffType("<?xml version"), "text/xml; charset=utf-8");
    EXPECT_EQ(mirt::sniffType("\x89PNG\r\n\x1A\n...."), "image/png");
    EXPECT_EQ(mirt::sniffType(std::string("ab\0c", 4)), "application/octet-stream");
    EXPECT_EQ(mirt::sniffType(""), "text/plain; charset=utf-8");
}

TEST(PackedPage, ServesTheShellAndTheShaderListing) {
    // Without arguments the host serves the real packed page and not the small set above, so this
    // test fails when a file is missing from the build.
    TestHost host;
    Answer root = mirt::test::fetch(host.address(), "GET", "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(root.body.find("<title>Мирт</title>"), std::string::npos);
    Answer listing = mirt::test::fetch(host.address(), "GET", "/shaders/");
    // The brackets tie the match to the whole text of a link, so a name that merely contains the
    // wanted one does not pass.
    for (auto name : {"quad", "cnn0", "cnn1", "cnn2", "cnn3", "reconstruct"})
        EXPECT_NE(listing.body.find(std::string(">") + name + ".glsl<"), std::string::npos) << name;
    // HEAD is enough to check status and type without transferring the script.
    Answer hls = mirt::test::fetch(host.address(), "HEAD", "/hls.min.js");
    EXPECT_EQ(hls.status, 200);
    EXPECT_EQ(hls.get("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(mirt::test::fetch(host.address(), "GET", "/HLS-LICENSE.txt").get("Content-Type"),
              "text/plain; charset=utf-8");
}
