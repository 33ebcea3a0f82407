// Byte ranges of a "Range: bytes=..." request header, against a body of known size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace mirt {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

struct RangeRequest {
    enum class Kind { none, ranges, malformed, unsatisfiable };
    Kind kind = Kind::none;
    std::vector<ByteRange> ranges;  // for Kind::ranges, in the order asked
};

// An empty header asks for no range. Ranges past the end are dropped; when none is left the
// request is unsatisfiable.
RangeRequest parseRange(std::string_view header, std::uint64_t size);

}  // namespace mirt
