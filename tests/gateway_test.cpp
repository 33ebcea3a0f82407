// The gateway's own rules: reading the page's query, ids, form encoding, the catalogue query,
// and the link walk over decoded answers.
#include <gtest/gtest.h>

#include "gateway/api.hpp"
#include "gateway/form.hpp"
#include "gateway/register.hpp"

namespace {

// decode returns an error text, empty on success. A failed check is reported with the input but
// does not stop the caller, which then works with whatever value was left.
mirt::json::Value parse(std::string_view text) {
    mirt::json::Value v;
    EXPECT_EQ(mirt::json::decode(text, v), "") << text;
    return v;
}

std::string rendered(const mirt::json::Value& v) {
    std::string out;
    mirt::json::render(v, out);
    return out;
}

}  // namespace

TEST(Gateway, ReadsThePagesQueryAsAForm) {
    // The first value of a repeated key counts. A pair that contains a semicolon or a broken
    // escape is dropped as a whole, so "id=%zz&id=9" gives 9. A pair is split at its first equals
    // sign, and a missing key reads as an empty string.
    struct Case {
        const char *query, *key, *value;
    } cases[] = {
        {"id=7&id=x", "id", "7"},
        {"id=x&id=7", "id", "x"},
        {"a=1;b=2&id=3", "id", "3"},
        {"a=1;b=2&id=3", "a", ""},
        {"id=%zz&id=9", "id", "9"},
        {"id=%4", "id", ""},
        {"q=Blue+Sky%21", "q", "Blue Sky!"},
        {"q=1%2B1", "q", "1+1"},
        {"q", "q", ""},
        {"&&q=1&", "q", "1"},
        {"f%5Bsearch%5D=x", "f[search]", "x"},
        {"q=a=b", "q", "a=b"},
        {"", "id", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mirt::Query(c.query).get(c.key), c.value) << c.query;
}

TEST(Gateway, AcceptsOneToTenDigitsAsAnId) {
    for (auto good : {"0", "4058", "0123456789"}) EXPECT_TRUE(mirt::idPattern(good)) << good;
    // The last entry consists of digits outside ASCII, which do not count. Space or a newline
    // around valid digits is refused and not trimmed.
    for (auto bad : {"", "12345678901", "-5", " 12", "12 ", "12a", "12\n", "١٢"})
        EXPECT_FALSE(mirt::idPattern(bad)) << bad;
}

TEST(Gateway, EncodesFormsSortedWithPlusAndUpperCaseHex) {
    EXPECT_EQ(mirt::formEncode({{"name", "Blue Sky"}}), "name=Blue+Sky");
    EXPECT_EQ(mirt::formEncode({{"name", "Небо"}}), "name=%D0%9D%D0%B5%D0%B1%D0%BE");
    EXPECT_EQ(mirt::formEncode({{"name", ""}}), "name=");
    // The fields go in as b, a and come out sorted. The characters ~-._ stay as they are, while
    // the asterisk is escaped.
    EXPECT_EQ(mirt::formEncode({{"b", "1"}, {"a", "~-._*/&="}}), "a=~-._%2A%2F%26%3D&b=1");
}

TEST(Gateway, BuildsTheCatalogueQuery) {
    // The limit is fixed at 24 whatever the page asks for, and unknown or empty fields are left
    // out. A search of 255 bytes is passed on, but one of 256 is dropped entirely and not
    // shortened.
    struct Case {
        std::string page, sent;
    } cases[] = {
        {"", "limit=24"},
        {"page=2&f[search]=Blue Sky", "f%5Bsearch%5D=Blue+Sky&limit=24&page=2"},
        {"page=2&f%5Bsearch%5D=Blue+Sky", "f%5Bsearch%5D=Blue+Sky&limit=24&page=2"},
        {"limit=100&page=3", "limit=24&page=3"},
        {"page=1&f[search]=&f[genres]=1,8&f[types]=TV&f[years][from_year]=2001&f[years][to_year]=2001&f[sorting]=RATING_DESC&x=1",
         "f%5Bgenres%5D=1%2C8&f%5Bsorting%5D=RATING_DESC&f%5Btypes%5D=TV&f%5Byears%5D%5Bfrom_year%5D=2001&"
         "f%5Byears%5D%5Bto_year%5D=2001&limit=24&page=1"},
        {"f[search]=" + std::string(255, 'a') + "&page=1", "f%5Bsearch%5D=" + std::string(255, 'a') + "&limit=24&page=1"},
        {"f[search]=" + std::string(256, 'a') + "&page=1", "limit=24&page=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(mirt::catalogQuery(c.page), c.sent) << c.page;

    // Counted in bytes after decoding: 127 Cyrillic letters pass, 128 do not.
    std::string letters127, letters128;
    // The six characters decode to two bytes, so 127 letters are 254 bytes and 128 are 256, on
    // either side of the limit of 255. Counting the encoded text would refuse both.
    for (int i = 0; i < 127; ++i) letters127 += "%D0%AF";
    letters128 = letters127 + "%D0%AF";
    EXPECT_NE(mirt::catalogQuery("f[search]=" + letters127).find("search"), std::string::npos);
    EXPECT_EQ(mirt::catalogQuery("f[search]=" + letters128), "limit=24");
}

TEST(Gateway, ReplacesStreamLinksUnderLinkKeysAtAnyDepth) {
    mirt::Links links;
    auto v = parse(R"({
        "episodes": [{"hls_480": "https://media.example/ep1/index.m3u8", "hls_720": null,
                      "name": "https://not.a.link/", "deep": [[{"std": "http://cdn.example/a.mp4"}]]}],
        "hd": {"hd": "https://x.example/in-hd-object.mp4"},
        "wrap": {"hd": "https://x.example/walked.mp4"},
        "fullhd": "//cdn.example/a.mp4", "hls_1080": "HTTP://cdn.example/a.mp4",
        "std": "http", "x": {"hls_720": "httpfoo"},
        "poster": {"preview": "https://poster.example/p.webp"}
    })");
    mirt::registerLinks(v, links);
    // Called for an address that is already registered, it gives the same path again, so the
    // expected text needs no hexadecimal name written out by hand.
    auto walked = mirt::mediaURL("https://x.example/walked.mp4", links);
    EXPECT_EQ(rendered(v),
              R"({"episodes":[{"deep":[[{"std":"/media/cd9d654351679f72ad700ba3b5b3b744"}]],)"
              R"("hls_480":"/media/2853ae848425a0203e3d6782ae738edb.m3u8","hls_720":null,)"
              R"("name":"https://not.a.link/"}],"fullhd":"//cdn.example/a.mp4",)"
              R"("hd":{"hd":"https://x.example/in-hd-object.mp4"},"hls_1080":"HTTP://cdn.example/a.mp4",)"
              R"("poster":{"preview":"https://poster.example/p.webp"},"std":"",)"
              R"("wrap":{"hd":")" + walked + R"("},"x":{"hls_720":""}})");
    // The same link twice is one entry.
    auto again = parse(R"([{"hd":"https://media.example/ep1/index.m3u8"}])");
    auto before = links.size();
    mirt::registerLinks(again, links);
    EXPECT_EQ(links.size(), before);
    // The answer named this address with http, but it is stored with https.
    EXPECT_EQ(links.lookup("cd9d654351679f72ad700ba3b5b3b744").value_or(""), "https://cdn.example/a.mp4");
}

TEST(Gateway, WalksDeeplyNestedAnswersWithoutRecursion) {
    // 9999 arrays and the object make 10,000 levels. A walk that called itself for each level
    // could use up the stack here.
    std::string deep(9999, '[');  // with the object: the deepest nesting that decodes
    deep += R"({"hd":"https://cdn.example/deep.mp4"})";
    deep += std::string(9999, ']');
    auto v = parse(deep);
    mirt::Links links;
    mirt::registerLinks(v, links);
    // One entry shows that the walk reached the link at the very bottom.
    EXPECT_EQ(links.size(), 1u);
}
