#include "relay/uri_pattern.hpp"

namespace mirt {

std::optional<UriMatch> uriPattern(std::string_view line, std::size_t from) {
    constexpr std::string_view opening = "URI=\"";
    for (auto at = line.find(opening, from); at != std::string_view::npos;
         at = line.find(opening, at + 1)) {
        auto first = at + opening.size();
        auto closing = line.find('"', first);
        // Without a closing quote no later opening can have one either.
        if (closing == std::string_view::npos) return std::nullopt;
        if (closing > first) return UriMatch{at, closing + 1, line.substr(first, closing - first)};
        // URI="" holds no address; a match may still start later.
    }
    return std::nullopt;
}

}  // namespace mirt
