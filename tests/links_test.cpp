#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gateway/links.hpp"
#include "gateway/url.hpp"

namespace mirt {
namespace {

struct Accepted {
    const char* text;
    const char* media;     // the media link handed out
    const char* recorded;  // the stream link stored under its id
};

const Accepted accepted[] = {
    {"https://media.example/ep1/index.m3u8", "/media/2853ae848425a0203e3d6782ae738edb.m3u8",
     "https://media.example/ep1/index.m3u8"},
    {"http://cdn.example/a.mp4", "/media/cd9d654351679f72ad700ba3b5b3b744",
     "https://cdn.example/a.mp4"},
    // The first "http://" stood inside the query.
    {"https://cdn.example/a.mp4?next=http://x.example/", "/media/59e665f03a7dfe859c2346cec82bcb47",
     "https://cdn.example/a.mp4?next=https://x.example/"},
    {"https://cdn.example/v/INDEX.M3U8?t=1", "/media/f9cd9fca732cb42268b79e1ec36a4c6e.m3u8",
     "https://cdn.example/v/INDEX.M3U8?t=1"},
    // Only the path counts for the ending, and it counts decoded.
    {"https://cdn.example/v.mp4?f=a.m3u8", "/media/068ff04e0b733aa5a863bee215e9605e",
     "https://cdn.example/v.mp4?f=a.m3u8"},
    {"https://cdn.example/v%2Em3u8", "/media/1873777cc661be0c23c4bb6c3d1ea95e.m3u8",
     "https://cdn.example/v%2Em3u8"},
    // The scheme compares in any case; the link is kept as written.
    {"HTTPS://cdn.example/a", "/media/6d911d1dc541dc282e109815f38a5f76", "HTTPS://cdn.example/a"},
    {"https://[::1]:8443/a.ts", "/media/2756638342e8d800c0fb5ba8ad9b6c96",
     "https://[::1]:8443/a.ts"},
};

TEST(MediaUrl, NamesAndRecordsAcceptedLinks) {
    for (const auto& [text, media, recorded] : accepted) {
        Links links;
        EXPECT_EQ(mediaURL(text, links), media) << text;
        EXPECT_EQ(links.size(), 1u) << text;
        // The id is the media link without "/media/" and without the ending.
        EXPECT_EQ(links.lookup(std::string_view(media).substr(7, 32)), recorded) << text;
    }
}

TEST(MediaUrl, RefusesWithoutRecording) {
    const char* refused[] = {
        "ftp://cdn.example/a",
        "https:///a.mp4",
        "https://:443/a.mp4",
        "https://[]/a.mp4",
        "http",
        "httpfoo",
        "HTTP://cdn.example/a.mp4",  // the case-sensitive "http://" is not found: scheme "HTTP"
        "//cdn.example/a.mp4",
        "https:/cdn.example/a.mp4",
        "https://cdn.example/a%zz.ts",
        "https://cdn.example/a\nb.ts",
        "https://cdn example/a.ts",
        "https://cdn.example:x/a.ts",
        "",
    };
    Links links;
    for (const char* text : refused) EXPECT_EQ(mediaURL(text, links), "") << text;
    EXPECT_EQ(links.size(), 0u);
}

TEST(MediaUrl, TheSameLinkTwiceIsOneEntry) {
    Links links;
    auto first = mediaURL("http://cdn.example/a.mp4", links);
    EXPECT_EQ(mediaURL("https://cdn.example/a.mp4", links), first);
    EXPECT_EQ(mediaURL("http://cdn.example/a.mp4", links), first);
    EXPECT_EQ(links.size(), 1u);
    EXPECT_NE(mediaURL("https://cdn.example/b.mp4", links), first);
    EXPECT_EQ(links.size(), 2u);
}

// A playlist served from a base names its addresses relative to it; each resolved address is
// named by mediaURL in its written form.
TEST(MediaUrl, NamesResolvedPlaylistAddresses) {
    const char* base = "https://media.example/ep1/index.m3u8";
    const Accepted lines[] = {
        {"key.bin", "/media/632604b115412b293a5caffbdfaead9a", "https://media.example/ep1/key.bin"},
        {"seg-001.ts", "/media/441de57266c91cc2d94ea0f5ea70ef18",
         "https://media.example/ep1/seg-001.ts"},
        {"http://media.example/ep1/seg-002.ts", "/media/82f0aa7c124c582c0db76a5f8ff5f60e",
         "https://media.example/ep1/seg-002.ts"},
        {"720/index.m3u8", "/media/6a39941eb7a7ef8ca0bfd1d0be29cff7.m3u8",
         "https://media.example/ep1/720/index.m3u8"},
    };
    Links links;
    for (const auto& [address, media, recorded] : lines) {
        auto resolved = resolve(base, address);
        ASSERT_TRUE(resolved) << address;
        EXPECT_EQ(mediaURL(*resolved, links), media) << address;
        EXPECT_EQ(links.lookup(std::string_view(media).substr(7, 32)), recorded) << address;
    }
    EXPECT_EQ(links.size(), 4u);
}

TEST(MediaId, AcceptsOnlyItsWrittenForm) {
    const char* id = "2853ae848425a0203e3d6782ae738edb";
    ASSERT_TRUE(MediaId::parse(id));
    EXPECT_EQ(MediaId::parse(id)->text(), id);
    EXPECT_EQ(MediaId::of("https://media.example/ep1/index.m3u8").text(), id);
    for (const char* text : {"2853AE848425A0203E3D6782AE738EDB", "2853ae848425a0203e3d6782ae738ed",
                             "2853ae848425a0203e3d6782ae738edb0", "2853ae848425a0203e3d6782ae738edg",
                             "2853ae848425a0203e3d6782ae738edb.m3u8", ""})
        EXPECT_FALSE(MediaId::parse(text)) << text;
}

TEST(Links, StoresLooksUpAndReplaces) {
    Links links;
    auto id = MediaId::of("https://cdn.example/a.mp4");
    EXPECT_EQ(links.lookup(id), std::nullopt);
    links.store(id, "https://cdn.example/a.mp4");
    EXPECT_EQ(links.lookup(id), "https://cdn.example/a.mp4");
    EXPECT_EQ(links.lookup(id.text()), "https://cdn.example/a.mp4");
    EXPECT_EQ(links.lookup("CD9D654351679F72AD700BA3B5B3B744"), std::nullopt);

    auto before = *links.lookup(id);
    links.store(id, "https://cdn.example/other.mp4");
    EXPECT_EQ(links.lookup(id), "https://cdn.example/other.mp4");
    EXPECT_EQ(links.size(), 1u);
    // A text handed out before the replacement stays readable.
    EXPECT_EQ(before, "https://cdn.example/a.mp4");
}

// Writers name overlapping sets of links and replace one shared entry back and forth while
// readers look up: every text a reader sees must be whole and belong to its id. Run under a
// thread sanitizer this also shows any unsynchronised access.
TEST(Links, StoresAndLookupsRunAtOnce) {
    constexpr int linkCount = 2000;
    std::vector<std::string> texts;
    std::vector<MediaId> ids;
    for (int i = 0; i < linkCount; ++i) {
        texts.push_back("https://cdn.example/show/seg-" + std::to_string(i) + ".ts");
        ids.push_back(MediaId::of(texts.back()));
    }
    const auto shared = MediaId::of("shared");
    const std::string sharedTexts[] = {"https://one.example/a", "https://two.example/b"};

    Links links;
    std::atomic<bool> writing{true};
    std::atomic<int> wrongReads{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < linkCount; ++i) {
                int k = (i * 7 + w * 661) % linkCount;
                EXPECT_FALSE(mediaURL(texts[k], links).empty());
                links.store(shared, sharedTexts[(i + w) % 2]);
            }
        });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&, r] {
            int i = r;
            while (writing.load()) {
                int k = i++ % linkCount;
                if (auto found = links.lookup(ids[k]); found && *found != texts[k]) ++wrongReads;
                if (auto found = links.lookup(shared);
                    found && *found != sharedTexts[0] && *found != sharedTexts[1])
                    ++wrongReads;
            }
        });
    for (auto& t : writers) t.join();
    writing = false;
    for (auto& t : readers) t.join();

    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(links.size(), linkCount + 1u);
    for (int i = 0; i < linkCount; ++i) EXPECT_EQ(links.lookup(ids[i]), texts[i]);
}

}  // namespace
}  // namespace mirt
