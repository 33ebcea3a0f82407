/*
 * Turns a Range header into start and length pairs that lie within a body of the given size. The
 * list is read one comma-separated entry at a time, and a single malformed entry rejects the whole
 * header. Entries that select no byte are only noted, which decides the result when no range is
 * left.
 */
#include "ranges.hpp"

#include <charconv>

namespace mirt {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole text must be digits: a sign, trailing characters or a value beyond 64 bits fails.
bool number(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size();
}

}  // namespace

RangeRequest parseRange(std::string_view header, std::uint64_t size) {
    RangeRequest result;
    if (header.empty()) return result;
    const RangeRequest malformed{RangeRequest::Kind::malformed, {}};
    if (!header.starts_with("bytes=")) return malformed;
    header.remove_prefix(6);

    bool skipped = false;  // a range that starts past the end
    for (;;) {
        auto comma = header.find(',');
        std::string_view spec = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        // Empty entries between commas are passed over, so "bytes=,0-1" still gives one range.
        if (!spec.empty()) {
            auto dash = spec.find('-');
            if (dash == std::string_view::npos) return malformed;
            std::string_view first = trim(spec.substr(0, dash)), last = trim(spec.substr(dash + 1));
            std::uint64_t a = 0, b = 0;
            if (first.empty()) {
                // The last b bytes; a suffix of none is no byte at all.
                if (!number(last, b)) return malformed;
                if (b == 0 || size == 0) {
                    skipped = true;
                } else {
                    // A suffix longer than the body means all of it: "-500" of 200 bytes gives
                    // start 0, length 200.
                    b = std::min(b, size);
                    result.ranges.push_back({size - b, b});
                }
            } else {
                if (!number(first, a)) return malformed;
                // Past this check `size` is at least 1, so `size - 1` below cannot wrap around.
                if (a >= size) {
                    skipped = true;
                } else if (last.empty()) {
                    result.ranges.push_back({a, size - a});
                } else {
                    if (!number(last, b) || a > b) return malformed;
                    // The last position is inclusive and cut to the body: "90-150" of 100 bytes
                    // ends at 99, which gives length 10.
                    b = std::min(b, size - 1);
                    result.ranges.push_back({a, b - a + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
    }
    if (result.ranges.empty())
        result.kind = skipped ? RangeRequest::Kind::unsatisfiable : RangeRequest::Kind::none;
    else
        result.kind = RangeRequest::Kind::ranges;
    return result;
}

}  // namespace mirt
