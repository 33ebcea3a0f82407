// Cleaning and decoding of request paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirt {

// The path with "." and empty segments dropped and each ".." taking the segment before it
// along, a leading "/" added when missing; a closing "/" stays.
std::string cleanPath(std::string_view path);

// The path with every "%XX" escape turned into its byte; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace mirt
