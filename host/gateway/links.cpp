/*
 * Turns a stream link into a local media path and remembers which link that path stands for.
 * mediaURL rewrites and checks the link, takes an id from its digest, stores the pair and only
 * then builds the path, so a path that has been handed out can already be looked up. Lookup by
 * text goes through MediaId::parse, the inverse of MediaId::text.
 */
#include "gateway/links.hpp"

#include "gateway/url.hpp"
#include "platform/sha256.hpp"

namespace mirt {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Upper-case digits give -1, so MediaId::parse accepts a single spelling of each id; namesPlaylist
// has to lower-case its digits before calling this.
int lowerHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Only `text` is folded, so `lower` must already be in lower case.
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (asciiLower(text[i]) != lower[i]) return false;
    return true;
}

// Whether the path, percent-decoded and lower-cased, holds ".m3u8". Lower-casing only ASCII
// letters is enough: no other character lower-cases into one of ".m3u8". Decodes on the fly,
// keeping the last five bytes, so nothing is copied.
bool namesPlaylist(std::string_view path) {
    constexpr std::string_view ending = ".m3u8";
    char last[5] = {};
    std::size_t seen = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        // Parsing made sure that every "%" starts a complete escape.
        if (c == '%' && i + 2 < path.size()) {
            c = static_cast<char>(lowerHexValue(asciiLower(path[i + 1])) * 16 +
                                  lowerHexValue(asciiLower(path[i + 2])));
            i += 2;
        }
        last[seen++ % 5] = asciiLower(c);
        if (seen >= 5) {
            bool match = true;
            // `last` is a ring whose oldest byte sits at slot (seen - 5) % 5. After seven bytes
            // the comparison starts at slot 2 and runs 2, 3, 4, 0, 1.
            for (std::size_t k = 0; k < 5 && match; ++k) match = last[(seen - 5 + k) % 5] == ending[k];
            if (match) return true;
        }
    }
    return false;
}

}  // namespace

MediaId MediaId::of(std::string_view link) {
    auto digest = sha256(link);
    MediaId id;
    std::memcpy(id.bytes_.data(), digest.data(), id.bytes_.size());
    return id;
}

std::optional<MediaId> MediaId::parse(std::string_view text) {
    MediaId id;
    // Checking the length first keeps both digit reads in the loop within the text.
    if (text.size() != 2 * id.bytes_.size()) return std::nullopt;
    for (std::size_t i = 0; i < id.bytes_.size(); ++i) {
        int high = lowerHexValue(text[2 * i]);
        int low = lowerHexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id.bytes_[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return id;
}

std::string MediaId::text() const {
    std::string text(2 * bytes_.size(), '0');
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        text[2 * i] = hexDigits[bytes_[i] >> 4];
        text[2 * i + 1] = hexDigits[bytes_[i] & 15];
    }
    return text;
}

Links::~Links() {
    // The map holds plain pointers, so the current texts are freed here; `replaced_` frees its
    // own.
    for (auto& entry : table_) delete entry.second.load(std::memory_order_relaxed);
}

void Links::store(const MediaId& id, std::string_view link) {
    // A link named again (a playlist relayed once more) finds its entry and allocates nothing.
    if (auto found = table_.find(id); found != table_.end())
        if (*found->second.load(std::memory_order_acquire) == link) return;
    auto fresh = std::make_unique<const std::string>(link);
    // `fresh` keeps ownership until the insert is known to have succeeded, so a lost race or an
    // exception frees the new text.
    auto [entry, inserted] = table_.emplace(id, fresh.get());
    if (inserted) {
        fresh.release();
        return;
    }
    // Another thread may have stored the same link since the look above.
    if (*entry->second.load(std::memory_order_acquire) == link) return;
    // The exchange hands each old pointer to exactly one thread, so no text enters `replaced_`
    // twice.
    const std::string* old = entry->second.exchange(fresh.release(), std::memory_order_acq_rel);
    replaced_.emplace_back(old);
}

std::optional<std::string_view> Links::lookup(const MediaId& id) const {
    auto found = table_.find(id);
    if (found == table_.end()) return std::nullopt;
    return std::string_view(*found->second.load(std::memory_order_acquire));
}

std::optional<std::string_view> Links::lookup(std::string_view id) const {
    auto parsed = MediaId::parse(id);
    if (!parsed) return std::nullopt;
    return lookup(*parsed);
}

std::string mediaURL(std::string_view text, Links& links) {
    std::string secured;
    std::string_view link = text;
    if (auto at = text.find("http://"); at != std::string_view::npos) {
        secured.reserve(text.size() + 1);
        secured.append(text.substr(0, at + 4)).append("s").append(text.substr(at + 4));
        link = secured;
    }
    auto url = UrlView::parse(link);
    if (!url || !url->hasScheme || !equalsIgnoringCase(url->scheme, "https") || url->hostname().empty())
        return {};
    auto id = MediaId::of(link);
    links.store(id, link);
    std::string media;
    // The longest result is 7 + 32 + 5 = 44 characters, so one allocation is enough.
    media.reserve(50);
    media.append("/media/").append(id.text());
    if (namesPlaylist(url->path)) media += ".m3u8";
    return media;
}

}  // namespace mirt
