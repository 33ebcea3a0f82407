/*
 * Checks how URL text is split into components, refused, resolved against a base and written back,
 * mostly by running tables of input and expected text. Url::parse() yields a result that tests
 * false for refused text and must be checked before use. Its accessors give components as they
 * were typed, apart from decodedPath(), while written() gives the form with escapes added.
 * resolve() works on two texts and yields a string in that written form, or nullopt. The tests
 * share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gateway/url.hpp"

namespace mirt {
namespace {

using namespace std::string_literals;

// Holds no base, because the whole table is resolved against the one in the test; plain literal
// pointers let the table be constexpr.
struct Resolution {
    const char* reference;
    const char* target;
};

// RFC 3986, 5.4.1 (normal examples) and 5.4.2 (abnormal examples), all against one base.
constexpr Resolution rfcExamples[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},

    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

TEST(UrlResolve, MatchesEveryExampleOfTheRfc) {
    // Wrapping the target in an optional makes a refusal a plain mismatch instead of a read of an
    // empty result. Example: "../../../g" merges with "/b/c/d;p" to "/b/c/../../../g"; two ".."
    // use up "c" and "b", the third has nothing left to remove, and "/g" remains. "http:g" stays
    // whole because a reference with a scheme is absolute, even when the scheme equals the base's.
    for (const auto& [reference, target] : rfcExamples)
        EXPECT_EQ(resolve("http://a/b/c/d;p?q", reference), std::optional<std::string>(target))
            << "reference: " << reference;
}

TEST(UrlResolve, HandlesBasesAndReferencesBeyondTheRfcTable) {
    struct Case {
        const char* base;
        const char* reference;
        const char* target;
    };
    // In the "%2E%2E/d" row, decoding before dot removal would give "/a/d" instead of
    // "/a/b/%2E%2E/d". In the last row "/a/" and "..//g" reduce to "//g"; written straight after
    // "foo:" that would make "g" a host, so "/." goes in front.
    const Case cases[] = {
        // An authority with an empty path merges under "/".
        {"https://h", "g", "https://h/g"},
        {"https://h?q", "?r", "https://h?r"},
        // The base's fragment plays no part.
        {"https://h/a/b#f", "c", "https://h/a/c"},
        {"https://h/a/b#f", "", "https://h/a/b"},
        // Escapes are copied, never decoded: "%2F" stays a byte of a segment, "%2E" no dot.
        {"https://h/a%2Fb/c", "d", "https://h/a%2Fb/d"},
        {"https://h/a/b/c", "%2E%2E/d", "https://h/a/b/%2E%2E/d"},
        {"https://h/ep1/index.m3u8", "http://media.example/ep1/seg-002.ts",
         "http://media.example/ep1/seg-002.ts"},
        {"https://u@h:8443/a/b", "../c?x#y", "https://u@h:8443/c?x#y"},
        {"https://h/a/b", "//other/x/../y", "https://other/y"},
        // Bytes that cannot stand in a URI come out escaped.
        {"https://h/a/b", "c d.ts", "https://h/a/c%20d.ts"},
        // A path that begins with "//" under no authority keeps reading as a path.
        {"foo:/a/b", "..//g", "foo:/.//g"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(c.base, c.reference), std::optional<std::string>(c.target))
            << c.base << " + " << c.reference;
}

TEST(UrlResolve, RefusesWhatCannotBeParsedAndBasesWithoutScheme) {
    // This base is valid, so the first two refusals below come from the reference alone.
    const char* base = "https://media.example/ep1/index.m3u8";
    EXPECT_EQ(resolve(base, "a%zz.ts"), std::nullopt);
    // A tab is refused, unlike the space in "c d.ts" above, which is escaped.
    EXPECT_EQ(resolve(base, "seg\t1.ts"), std::nullopt);
    // A bad base fails the call even though the reference is fine.
    EXPECT_EQ(resolve("https://media.example/%zz/", "a.ts"), std::nullopt);
    EXPECT_EQ(resolve("/ep1/index.m3u8", "a.ts"), std::nullopt);
}

TEST(UrlParse, RefusesMalformedText) {
    const std::string refused[] = {
        "a%zz.ts",
        "a%2.ts",
        "a%",
        "https://h/a%g0",
        "https://u%zz@h/",
        "https://%zz/",
        "https://h/#%zz",
        "https://h/a\x01" "b",
        "https://h/a\x1f",
        "https://h/a\x7f",
        "https://h/p?q=\t",
        "https://h/a\0b"s,
        "https://h:80a/",
        "https://h:-1/",
        "https://h: 80/",
        "https://a b/",
        "https://a<b/",
        "https://a\"b/",
        "https://a:b:80/",
        "https://a[b]/",
        "https://[::1/",
        "https://[::1]x/",
        "https://[::1]:8x/",
        "https://[]/",
        "https://[::1 ]/",
        "1http://h/",
        "+a:b",
        ":foo",
        "ht_tp://h/",
    };
    for (const auto& text : refused) EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(UrlParse, SplitsTheComponents) {
    // Query text is not checked for escapes, so "%zz" passes here although it is refused in a
    // path, user info, host or fragment. host() keeps the brackets of an IPv6 literal and
    // hostname() drops them.
    auto url = Url::parse("HTTPS://user:p%20w@[::1]:8443/a%20b/c.m3u8?x=%zz&y=a b#f%2F");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "HTTPS");
    EXPECT_EQ(url->userinfo(), "user:p%20w");
    EXPECT_EQ(url->host(), "[::1]");
    EXPECT_EQ(url->hostname(), "::1");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->path(), "/a%20b/c.m3u8");
    EXPECT_EQ(url->decodedPath(), "/a b/c.m3u8");
    EXPECT_EQ(url->query(), "x=%zz&y=a b");
    EXPECT_EQ(url->fragment(), "f%2F");

    auto relative = Url::parse("seg-001.ts?t=1");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->hasScheme());
    EXPECT_FALSE(relative->hasAuthority());
    EXPECT_EQ(relative->path(), "seg-001.ts");

    // A colon with no digits after it is accepted and gives an empty port.
    auto networkPath = Url::parse("//cdn.example:/a.mp4");
    ASSERT_TRUE(networkPath);
    EXPECT_FALSE(networkPath->hasScheme());
    EXPECT_EQ(networkPath->hostname(), "cdn.example");
    EXPECT_EQ(networkPath->port(), "");

    // An empty host parses, so code that needs one must test hostname() itself; only empty
    // brackets, "[]", are refused.
    EXPECT_EQ(Url::parse("https:///a.mp4")->hostname(), "");
    EXPECT_EQ(Url::parse("https://:443/a.mp4")->hostname(), "");
    EXPECT_EQ(Url::parse("https://a%2Eb.example/")->hostname(), "a%2Eb.example");
    EXPECT_EQ(Url::parse("https://[v1.x]/")->hostname(), "v1.x");
    // A host name written in UTF-8 is kept as it is.
    EXPECT_EQ(Url::parse("https://\xd0\xbf\xd1\x80.example/")->hostname(),
              "\xd0\xbf\xd1\x80.example");
    // Decoding is a single pass: "%25" becomes "%" and is not read again with what follows. The
    // decoded "/" looks like a separator, so segments can only be told apart in path().
    EXPECT_EQ(Url::parse("https://h/%25%2f%41")->decodedPath(), "/%/A");
}

TEST(UrlWritten, EscapesOnlyWhatCannotStandInAUri) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/a b", "https://h/a%20b"},
        {"https://h/a%2Fb%20c", "https://h/a%2Fb%20c"},
        {"https://h/\xc3\xbc", "https://h/%C3%BC"},
        {"https://h/\"<>\\^`{|}", "https://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"https://h/p?q=a b&c=%zz#f g", "https://h/p?q=a%20b&c=%zz#f%20g"},
        {"https://h/[x]:@!$&'()*+,;=~-._%41?/?#/?#", "https://h/[x]:@!$&'()*+,;=~-._%41?/?#/?#"},
        {"HTTPS://U@Example.COM:/A", "HTTPS://U@Example.COM:/A"},
        {"https://h?", "https://h?"},
        {"https://h#", "https://h#"},
        {"https://@h", "https://@h"},
        {"https://u s:p\"w@h/", "https://u%20s:p%22w@h/"},
        {"mailto:a@b", "mailto:a@b"},
        {"../a b", "../a%20b"},
    };
    for (const auto& [text, written] : cases) {
        auto url = Url::parse(text);
        // Ends the test at the first text that fails to parse, since the next line dereferences
        // the result.
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->written(), written) << text;
    }
}

TEST(UrlWritten, OneAddressAlwaysGivesTheSameText) {
    const char* texts[] = {
        "https://h/a b/c.ts?x=a b#f",
        "https://h/a%20b/c.ts?x=a%20b#f",
        "https://h/%2F%2f?%zz",
        "https://h/\xe2\x82\xac",
        "https://u s@h/",
        "foo:/.//g",
    };
    for (const char* text : texts) {
        auto once = Url::parse(text)->written();
        // Parsing the output again shows that it is valid input and that a second pass adds no
        // further escapes.
        auto again = Url::parse(once);
        ASSERT_TRUE(again) << text;
        EXPECT_EQ(again->written(), once) << text;
    }
    EXPECT_EQ(Url::parse("https://h/a b")->written(), Url::parse("https://h/a%20b")->written());
    // Without the "/." the path "//g" would be read as an authority with host "g".
    EXPECT_FALSE(Url::parse("foo:/.//g")->hasAuthority());
}

}  // namespace
}  // namespace mirt
