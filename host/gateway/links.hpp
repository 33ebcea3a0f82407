// The stream link table: which outside address each media link of this process stands for.
// The page only ever sees media links ("/media/" + media id); the relay looks the id up here to
// learn what to fetch. One table per process, shared by every connection thread, growing for the
// life of the process.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirt {

// The name of a stream link: the first 16 bytes of the SHA-256 digest of its bytes, written as
// 32 lower-case hex digits. Nothing but the link enters it, so equal links get equal ids.
class MediaId {
public:
    static MediaId of(std::string_view link);
    // Only the written form, 32 lower-case hex digits, is accepted.
    static std::optional<MediaId> parse(std::string_view text);

    std::string text() const;
    // Writes the 32 digits of the text at `out`.
    void write(char* out) const;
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
    Links();
    ~Links();
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;

    // Records `link` under `id`, replacing what was there. Safe from any number of threads.
    void store(const MediaId& id, std::string_view link);
    // The link recorded under the id. Never waits for a store. The text stays valid as long as
    // the table does, also when the entry is replaced later.
    std::optional<std::string_view> lookup(const MediaId& id) const;
    std::optional<std::string_view> lookup(std::string_view id) const;
    std::size_t size() const { return size_.load(std::memory_order_relaxed); }

    // What mediaURL worked out for a stream link it accepted: its id, and whether its media link
    // ends in ".m3u8".
    struct Named {
        MediaId id;
        bool playlist;
    };
    // Stores like `store`, and keeps the link findable by its text.
    void storeNamed(const Named& named, std::string_view link);
    // A link stored by storeNamed and still recorded under its id, found by its text, so that a
    // link named again costs neither a parse nor a digest. Never waits for a store.
    std::optional<Named> findNamed(std::string_view link) const;

private:
    struct Entry;
    struct Table;

    const Entry* find(const MediaId& id) const;
    void record(const MediaId& id, std::string_view link, const Named* named);
    void grow();
    void* room(std::size_t bytes);

    // Lookups read the newest table without any lock: a slot only ever goes from empty to an
    // entry or from an entry to its replacement, and a bigger table is published only once every
    // entry is in it. Stores that change something take turns with one another; a store of a
    // link already recorded finds it without waiting.
    std::atomic<Table*> table_;
    std::mutex storing_;
    // Kept until the table goes, since a lookup may still be reading them: the tables outgrown,
    // and the entries, replaced ones included (which need two links with the same 128-bit digest
    // prefix, or a link stored again by mediaURL after `store`, so they cost nothing in
    // practice). Entries are never freed one by one, so they are cut from blocks of memory.
    // All of this is touched only while storing.
    std::vector<std::unique_ptr<Table>> tables_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    std::atomic<std::size_t> size_{0};
};

// A media link held in place: "/media/", the 32 hex digits of the media id, and ".m3u8" for a
// playlist; empty for a refused link.
class MediaLink {
public:
    std::string_view text() const { return {bytes_, size_}; }

private:
    friend MediaLink mediaLink(std::string_view text, Links& links);
    char bytes_[45];
    std::size_t size_ = 0;
};

// Accepts, names and records one stream link: the first "http://" in the text (exact case)
// becomes "https://"; the result must parse as a URL with the scheme https (any case) and a
// non-empty host name. Gives "/media/" + id, plus ".m3u8" when the percent-decoded path contains
// ".m3u8" in any case, after recording the link in `links`; gives the empty text when refused.
std::string mediaURL(std::string_view text, Links& links);
// The same, without allocating: for walks that name many links.
MediaLink mediaLink(std::string_view text, Links& links);

}  // namespace mirt
