/*
 * Normalizes slash-separated paths and undoes percent escapes, in two functions that do not call
 * each other: cleanPath takes "%2e%2e" for an ordinary name, so a caller who wants escaped dots or
 * slashes to count has to decode first.
 */
#include "paths.hpp"

#include <vector>

namespace mirt {

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view s = path.substr(i, end - i);
        if (s == "..") {
            // With no segment left to take back, ".." is simply dropped: "/../a" cleans to "/a",
            // so the result never climbs above the root.
            if (!segments.empty()) segments.pop_back();
        } else if (!s.empty() && s != ".") {
            segments.push_back(s);
        }
        i = end + 1;
    }
    std::string out;
    for (auto s : segments) out.append("/").append(s);
    if (out.empty()) return "/";
    // Only a closing "/" written as such stays: "/a/." cleans to "/a".
    if (path.ends_with('/')) out += '/';
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: at i = 0, "%41" passes (2 < 3) and "%4" fails (2
        // >= 2).
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the "/" byte.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace mirt
