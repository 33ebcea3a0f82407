#include "gateway/links.hpp"

#include <cstdint>
#include <type_traits>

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
    if (path.find('%') == std::string_view::npos) {
        // Nothing to decode: only the dots need a look.
        for (auto dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', dot + 1))
            if (equalsIgnoringCase(path.substr(dot, 5), ".m3u8")) return true;
        return false;
    }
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

namespace {

std::size_t textHash(std::string_view link) { return std::hash<std::string_view>{}(link); }

}  // namespace

// A media id with its link, never changed once made but for the mark that it was replaced; the
// link's bytes follow it.
struct Links::Entry {
    MediaId id;
    std::size_t size;
    std::size_t hash;  // of the link, for entries findable by it
    bool named;        // stored by storeNamed, with:
    bool playlist;
    mutable std::atomic<bool> current{true};  // false once replaced under its id

    std::string_view text() const { return {reinterpret_cast<const char*>(this + 1), size}; }

    static const Entry* make(void* room, const MediaId& id, std::string_view link, const Named* named) {
        auto* entry = new (room) Entry{id, link.size(), named ? textHash(link) : 0, named != nullptr,
                                       named && named->playlist};
        std::memcpy(reinterpret_cast<char*>(entry + 1), link.data(), link.size());
        return entry;
    }
};

// Nothing to do when an entry's memory goes with its block.
static_assert(std::is_trivially_destructible_v<std::atomic<bool>> && std::is_trivially_destructible_v<MediaId>);

// Open addressing with linear probing, at most half full, so a lookup mostly reads one slot and
// the entry it points to. Entries are found by their id and, when named, by their link's text.
// The ids are digests: their first bytes are already an even hash.
struct Links::Table {
    explicit Table(std::size_t capacity)
        : mask(capacity - 1),
          ids(new std::atomic<const Entry*>[capacity]()),
          texts(new std::atomic<const Entry*>[capacity]()) {}

    std::size_t capacity() const { return mask + 1; }

    // The slot of `entry`'s id or text, or the empty one where it belongs. Only while storing.
    std::atomic<const Entry*>& idSlot(const MediaId& id) const {
        for (std::size_t i = MediaId::Hash{}(id) & mask;; i = (i + 1) & mask)
            if (const Entry* e = ids[i].load(std::memory_order_relaxed); e == nullptr || e->id == id) return ids[i];
    }
    std::atomic<const Entry*>& textSlot(std::size_t hash, std::string_view link) const {
        for (std::size_t i = hash & mask;; i = (i + 1) & mask)
            if (const Entry* e = texts[i].load(std::memory_order_relaxed);
                e == nullptr || (e->hash == hash && e->text() == link))
                return texts[i];
    }

    const std::size_t mask;
    const std::unique_ptr<std::atomic<const Entry*>[]> ids;    // empty slots hold null
    const std::unique_ptr<std::atomic<const Entry*>[]> texts;  // of named entries
    std::size_t used = 0;                                      // these two change only while storing
    std::size_t usedTexts = 0;
};

namespace {
constexpr std::size_t firstCapacity = 1024;
}  // namespace

Links::Links() {
    tables_.push_back(std::make_unique<Table>(firstCapacity));
    table_.store(tables_.back().get(), std::memory_order_release);
}

Links::~Links() = default;

// Called while storing: room for an entry, aligned as one.
void* Links::room(std::size_t bytes) {
    constexpr std::size_t blockSize = 64 * 1024;
    bytes = (bytes + alignof(Entry) - 1) & ~(alignof(Entry) - 1);
    if (bytes > blockSize / 4) return blocks_.emplace_back(new char[bytes]).get();
    if (bytes > left_) {
        free_ = blocks_.emplace_back(new char[blockSize]).get();
        left_ = blockSize;
    }
    void* at = free_;
    free_ += bytes;
    left_ -= bytes;
    return at;
}

const Links::Entry* Links::find(const MediaId& id) const {
    const Table& table = *table_.load(std::memory_order_acquire);
    for (std::size_t i = MediaId::Hash{}(id) & table.mask;; i = (i + 1) & table.mask) {
        const Entry* entry = table.ids[i].load(std::memory_order_acquire);
        if (entry == nullptr || entry->id == id) return entry;
    }
}

std::optional<Links::Named> Links::findNamed(std::string_view link) const {
    const Table& table = *table_.load(std::memory_order_acquire);
    const std::size_t hash = textHash(link);
    for (std::size_t i = hash & table.mask;; i = (i + 1) & table.mask) {
        const Entry* entry = table.texts[i].load(std::memory_order_acquire);
        if (entry == nullptr) return std::nullopt;
        if (entry->hash == hash && entry->text() == link) {
            // An entry replaced under its id no longer names its link.
            if (!entry->current.load(std::memory_order_acquire)) return std::nullopt;
            return Named{entry->id, entry->playlist};
        }
    }
}

void Links::store(const MediaId& id, std::string_view link) { record(id, link, nullptr); }

void Links::storeNamed(const Named& named, std::string_view link) { record(named.id, link, &named); }

void Links::record(const MediaId& id, std::string_view link, const Named* named) {
    auto done = [&](const Entry* entry) {
        return entry != nullptr && entry->text() == link && (entry->named || named == nullptr);
    };
    // A link recorded again (a playlist relayed once more, an answer asked for again) is found
    // without taking a turn or allocating.
    if (done(find(id))) return;
    std::lock_guard turn(storing_);
    Table* table = tables_.back().get();
    if (2 * (table->used + 1) > table->capacity() || 2 * (table->usedTexts + 1) > table->capacity()) {
        grow();
        table = tables_.back().get();
    }
    auto& slot = table->idSlot(id);
    const Entry* old = slot.load(std::memory_order_relaxed);
    if (done(old)) return;  // another thread stored it since the look above
    const Entry* fresh = Entry::make(room(sizeof(Entry) + link.size()), id, link, named);
    // Under its id first: whoever finds it by its text hands out its media link at once.
    slot.store(fresh, std::memory_order_release);
    if (named != nullptr) {
        auto& text = table->textSlot(fresh->hash, link);
        table->usedTexts += text.load(std::memory_order_relaxed) == nullptr;
        text.store(fresh, std::memory_order_release);
    }
    if (old == nullptr) {
        ++table->used;
        size_.fetch_add(1, std::memory_order_relaxed);
    } else {
        old->current.store(false, std::memory_order_release);
    }
}

// Called while storing. Lookups keep reading the old table until the new one is published; only
// the entries still current move, so replaced ones drop out of the text index here.
void Links::grow() {
    const Table& old = *tables_.back();
    auto bigger = std::make_unique<Table>(2 * old.capacity());
    for (std::size_t i = 0; i < old.capacity(); ++i) {
        const Entry* entry = old.ids[i].load(std::memory_order_relaxed);
        if (entry == nullptr) continue;
        bigger->idSlot(entry->id).store(entry, std::memory_order_relaxed);
        ++bigger->used;
        if (entry->named) {
            bigger->textSlot(entry->hash, entry->text()).store(entry, std::memory_order_relaxed);
            ++bigger->usedTexts;
        }
    }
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
        if (text.size() >= sizeof near) far.resize(text.size() + 1);
        char* out = far.empty() ? near : far.data();
        std::memcpy(out, text.data(), at + 4);
        out[at + 4] = 's';
        std::memcpy(out + at + 5, text.data() + at + 4, text.size() - at - 4);
        link = {out, text.size() + 1};
    }
    auto named = links.findNamed(link);
    if (!named) {
        auto url = UrlView::parse(link);
        if (!url || !url->hasScheme || !equalsIgnoringCase(url->scheme, "https") || url->hostname().empty())
            return {};
        named = Links::Named{MediaId::of(link), namesPlaylist(url->path)};
        links.storeNamed(*named, link);
    }
    MediaLink media;
    constexpr std::string_view prefix = "/media/", ending = ".m3u8";
    std::memcpy(media.bytes_, prefix.data(), prefix.size());
    named->id.write(media.bytes_ + prefix.size());
    media.size_ = prefix.size() + 32;
    if (named->playlist) {
        std::memcpy(media.bytes_ + media.size_, ending.data(), ending.size());
        media.size_ += ending.size();
    }
    return media;
}

std::string mediaURL(std::string_view text, Links& links) { return std::string(mediaLink(text, links).text()); }

}  // namespace mirt
