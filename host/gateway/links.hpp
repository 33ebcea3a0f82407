// The stream link table: which outside address each media link of this process stands for.
// The page only ever sees media links ("/media/" + media id); the relay looks the id up here to
// learn what to fetch. One table per process, shared by every connection thread, growing for the
// life of the process.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// With the standard allocator (sanitizer builds, below) g++ 12 sees the size of the map's bucket
// nodes and warns about a cast in the library that its runtime checks make safe.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <tbb/concurrent_unordered_map.h>
#pragma GCC diagnostic pop
#include <tbb/concurrent_vector.h>
#include <tbb/tbb_allocator.h>

namespace mirt {

// The name of a stream link: the first 16 bytes of the SHA-256 digest of its bytes, written as
// 32 lower-case hex digits. Nothing but the link enters it, so equal links get equal ids.
class MediaId {
public:
    static MediaId of(std::string_view link);
    // Only the written form, 32 lower-case hex digits, is accepted.
    static std::optional<MediaId> parse(std::string_view text);

    std::string text() const;
    bool operator==(const MediaId&) const = default;

    // The bytes come from a digest and are evenly spread, so any eight of them make a hash.
    struct Hash {
        std::size_t operator()(const MediaId& id) const {
            std::size_t h;
            std::memcpy(&h, id.bytes_.data(), sizeof h);
            return h;
        }
    };

private:
    std::array<unsigned char, 16> bytes_{};
};

class Links {
public:
    // One entry per bucket on average instead of the library's four: lookups walk shorter
    // chains (about a quarter faster at 100,000 links) for the price of more buckets.
    Links() { table_.max_load_factor(1); }
    ~Links();
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;

    // Records `link` under `id`, replacing what was there. Safe from any number of threads.
    void store(const MediaId& id, std::string_view link);
    // The link recorded under the id. Never waits for a store. The text stays valid as long as
    // the table does, also when the entry is replaced later.
    std::optional<std::string_view> lookup(const MediaId& id) const;
    std::optional<std::string_view> lookup(std::string_view id) const;
    std::size_t size() const { return table_.size(); }

private:
    // Each link is an immutable string reached through an atomic pointer, so a replacement never
    // changes a text that a reader is looking at. Replaced texts are kept, not freed: a reader
    // may still hold them, and a replacement by a different link needs two links with the same
    // 128-bit digest prefix, so they cost nothing in practice.
    using Entry = std::pair<const MediaId, std::atomic<const std::string*>>;
    using Retired = std::unique_ptr<const std::string>;
#if defined(__SANITIZE_THREAD__)
    // The library's own allocator hands memory between threads in code that a thread sanitizer
    // cannot see into, which it then reports as races inside the map; the standard allocator
    // keeps its reports to real ones.
    template <typename T>
    using Allocator = std::allocator<T>;
#else
    // The library's allocator packs the map's nodes apart from the link texts, which makes
    // lookups in a large table about a fifth faster than with the standard allocator.
    template <typename T>
    using Allocator = tbb::tbb_allocator<T>;
#endif
    tbb::concurrent_unordered_map<MediaId, std::atomic<const std::string*>, MediaId::Hash,
                                  std::equal_to<MediaId>, Allocator<Entry>>
        table_;
    tbb::concurrent_vector<Retired, Allocator<Retired>> replaced_;
};

// Accepts, names and records one stream link: the first "http://" in the text (exact case)
// becomes "https://"; the result must parse as a URL with the scheme https (any case) and a
// non-empty host name. Gives "/media/" + id, plus ".m3u8" when the percent-decoded path contains
// ".m3u8" in any case, after recording the link in `links`; gives the empty text when refused.
std::string mediaURL(std::string_view text, Links& links);

}  // namespace mirt
