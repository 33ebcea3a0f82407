#include "gateway/links.hpp"

#include <cstdint>

#include "gateway/url.hpp"
#include "platform/sha256.hpp"

namespace mirt {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

int lowerHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (asciiLower(text[i]) != lower[i]) return false;
    return true;
}

// Whether the path, percent-decoded and lower-cased, holds ".m3u8". Lower-casing only ASCII
// letters is enough: no other character lower-cases into one of ".m3u8". Decodes on the fly,
// keeping the last five bytes in the low bits of one number, so nothing is copied.
bool namesPlaylist(std::string_view path) {
    constexpr std::uint64_t ending = 0x2E6D337538;  // ".m3u8"
    constexpr std::uint64_t lastFive = (std::uint64_t{1} << 40) - 1;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        // Parsing made sure that every "%" starts a complete escape.
        if (c == '%' && i + 2 < path.size()) {
            c = static_cast<char>(lowerHexValue(asciiLower(path[i + 1])) * 16 +
                                  lowerHexValue(asciiLower(path[i + 2])));
            i += 2;
        }
        last = (last << 8 | static_cast<unsigned char>(asciiLower(c))) & lastFive;
        if (last == ending) return true;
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
    write(text.data());
    return text;
}

void MediaId::write(char* out) const {
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        out[2 * i] = hexDigits[bytes_[i] >> 4];
        out[2 * i + 1] = hexDigits[bytes_[i] & 15];
    }
}

// A media id with its link, never changed once made; the link's bytes follow it.
struct Links::Entry {
    MediaId id;
    std::size_t size;

    std::string_view text() const { return {reinterpret_cast<const char*>(this + 1), size}; }

    static const Entry* make(const MediaId& id, std::string_view link) {
        auto* entry = static_cast<Entry*>(::operator new(sizeof(Entry) + link.size()));
        new (entry) Entry{id, link.size()};
        std::memcpy(entry + 1, link.data(), link.size());
        return entry;
    }
    static void free(const Entry* entry) { ::operator delete(const_cast<Entry*>(entry)); }
};

// Open addressing with linear probing, at most half full, so a lookup mostly reads one slot and
// the entry it points to. The ids are digests: their first bytes are already an even hash.
struct Links::Table {
    explicit Table(std::size_t capacity) : mask(capacity - 1), slots(new std::atomic<const Entry*>[capacity]()) {}

    std::size_t capacity() const { return mask + 1; }
    std::size_t start(const MediaId& id) const { return MediaId::Hash{}(id) & mask; }

    const std::size_t mask;
    const std::unique_ptr<std::atomic<const Entry*>[]> slots;  // empty slots hold null
    std::size_t used = 0;                                      // changed only while storing
};

namespace {
constexpr std::size_t firstCapacity = 1024;
}  // namespace

Links::Links() {
    tables_.push_back(std::make_unique<Table>(firstCapacity));
    table_.store(tables_.back().get(), std::memory_order_release);
}

Links::~Links() {
    const Table& table = *tables_.back();
    for (std::size_t i = 0; i < table.capacity(); ++i) Entry::free(table.slots[i].load(std::memory_order_relaxed));
    for (const Entry* entry : replaced_) Entry::free(entry);
}

const Links::Entry* Links::find(const MediaId& id) const {
    const Table& table = *table_.load(std::memory_order_acquire);
    for (std::size_t i = table.start(id);; i = (i + 1) & table.mask) {
        const Entry* entry = table.slots[i].load(std::memory_order_acquire);
        if (entry == nullptr || entry->id == id) return entry;
    }
}

void Links::store(const MediaId& id, std::string_view link) {
    // A link named again (a playlist relayed once more, an answer asked for again) is found
    // without taking a turn or allocating.
    if (const Entry* found = find(id); found != nullptr && found->text() == link) return;
    std::lock_guard turn(storing_);
    Table* table = tables_.back().get();
    if (2 * (table->used + 1) > table->capacity()) {
        grow();
        table = tables_.back().get();
    }
    for (std::size_t i = table->start(id);; i = (i + 1) & table->mask) {
        const Entry* entry = table->slots[i].load(std::memory_order_relaxed);
        if (entry == nullptr) {
            table->slots[i].store(Entry::make(id, link), std::memory_order_release);
            ++table->used;
            size_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (entry->id == id) {
            // Another store may have recorded the same link since the look above.
            if (entry->text() == link) return;
            replaced_.push_back(entry);
            table->slots[i].store(Entry::make(id, link), std::memory_order_release);
            return;
        }
    }
}

// Called while storing. Lookups keep reading the old table until the new one is published.
void Links::grow() {
    const Table& old = *tables_.back();
    auto bigger = std::make_unique<Table>(2 * old.capacity());
    for (std::size_t i = 0; i < old.capacity(); ++i) {
        const Entry* entry = old.slots[i].load(std::memory_order_relaxed);
        if (entry == nullptr) continue;
        std::size_t at = bigger->start(entry->id);
        while (bigger->slots[at].load(std::memory_order_relaxed) != nullptr) at = (at + 1) & bigger->mask;
        bigger->slots[at].store(entry, std::memory_order_relaxed);
    }
    bigger->used = old.used;
    table_.store(bigger.get(), std::memory_order_release);
    tables_.push_back(std::move(bigger));
}

std::optional<std::string_view> Links::lookup(const MediaId& id) const {
    const Entry* entry = find(id);
    if (entry == nullptr) return std::nullopt;
    return entry->text();
}

std::optional<std::string_view> Links::lookup(std::string_view id) const {
    auto parsed = MediaId::parse(id);
    if (!parsed) return std::nullopt;
    return lookup(*parsed);
}

MediaLink mediaLink(std::string_view text, Links& links) {
    // The text with its first "http://" made "https://": built on the stack unless it is long.
    char near[512];
    std::string far;
    std::string_view link = text;
    if (auto at = text.find("http://"); at != std::string_view::npos) {
        char* out = text.size() < sizeof near ? near : (far.resize(text.size() + 1), far.data());
        std::memcpy(out, text.data(), at + 4);
        out[at + 4] = 's';
        std::memcpy(out + at + 5, text.data() + at + 4, text.size() - at - 4);
        link = {out, text.size() + 1};
    }
    MediaLink media;
    auto url = UrlView::parse(link);
    if (!url || !url->hasScheme || !equalsIgnoringCase(url->scheme, "https") || url->hostname().empty())
        return media;
    auto id = MediaId::of(link);
    links.store(id, link);
    constexpr std::string_view prefix = "/media/", ending = ".m3u8";
    std::memcpy(media.bytes_, prefix.data(), prefix.size());
    id.write(media.bytes_ + prefix.size());
    media.size_ = prefix.size() + 32;
    if (namesPlaylist(url->path)) {
        std::memcpy(media.bytes_ + media.size_, ending.data(), ending.size());
        media.size_ += ending.size();
    }
    return media;
}

std::string mediaURL(std::string_view text, Links& links) { return std::string(mediaLink(text, links).text()); }

}  // namespace mirt
