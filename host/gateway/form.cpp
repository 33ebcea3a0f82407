/*
 * Reads a raw query into a map for lookup by key, and writes pairs back out as form text. Pieces
 * are split at "&" and "=" before unescaping, so "a=1%262" gives "1&2" as one value.
 */
#include "gateway/form.hpp"

#include <algorithm>
#include <optional>

#include "paths.hpp"

namespace mirt {

namespace {

// A form's "+" is a space; "%2B" stays a plus because the escapes are read afterwards.
std::optional<std::string> unescape(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percentDecode(spaced);
}

void appendEscaped(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    // Unsigned, so a byte above 127 gives an index of 0 to 15 after the shift: 0xC3 becomes "%C3".
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

}  // namespace

Query::Query(std::string_view raw) {
    while (!raw.empty()) {
        auto amp = raw.find('&');
        std::string_view piece = raw.substr(0, amp);
        // Without the npos case, npos + 1 wraps to 0 and the last piece repeats forever.
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
        auto eq = piece.find('=');
        auto key = unescape(piece.substr(0, eq));
        // Only the first "=" splits: "a=b=c" gives "b=c", and a bare "a" gives an empty value.
        auto value = unescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        if (key && value) first_.try_emplace(std::move(*key), std::move(*value));
    }
}

std::string Query::get(const std::string& key) const {
    auto v = first_.find(key);
    return v == first_.end() ? std::string() : v->second;
}

std::string formEncode(std::vector<std::pair<std::string, std::string>> pairs) {
    // Stable, so pairs with equal keys keep the caller's order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Even an empty pair leaves "=" in `out`, so only the first pair goes without "&".
        if (!out.empty()) out += '&';
        appendEscaped(out, key);
        out += '=';
        appendEscaped(out, value);
    }
    return out;
}

}  // namespace mirt
