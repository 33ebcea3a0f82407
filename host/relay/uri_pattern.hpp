// `uriPattern`: the URI attributes of a playlist tag line. The text URI=", one or more bytes
// other than a double quote, and a double quote; case-sensitive, found anywhere in a line, so
// also at the end of a longer attribute name such as X-ASSET-URI. A plain scanner in linear
// time: a tag line from a source can be as long as the line limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace mirt {

struct UriMatch {
    std::size_t begin;         // where URI=" starts
    std::size_t end;           // just past the closing quote
    std::string_view address;  // the text between the quotes
};

// The first match that starts at or after `from`.
std::optional<UriMatch> uriPattern(std::string_view line, std::size_t from = 0);

}  // namespace mirt
