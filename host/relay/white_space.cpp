#include "relay/white_space.hpp"

namespace mirt {

namespace {

// The UTF-8 forms of the white space characters beyond ASCII. Each starts with a lead byte and
// goes on with continuation bytes, so finding one whole at either end of a text is the same as
// decoding the character there.
constexpr std::string_view wideSpaces[] = {
    "\xC2\x85",      // U+0085
    "\xC2\xA0",      // U+00A0
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",  // U+2000 to U+200A
    "\xE2\x80\xA8",  // U+2028
    "\xE2\x80\xA9",  // U+2029
    "\xE2\x80\xAF",  // U+202F
    "\xE2\x81\x9F",  // U+205F
    "\xE3\x80\x80",  // U+3000
};

bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white space character that the text starts with, or 0.
std::size_t leadingSpace(std::string_view text) {
    if (text.empty()) return 0;
    if (asciiSpace(text.front())) return 1;
    if (static_cast<unsigned char>(text.front()) < 0xC2) return 0;
    for (auto space : wideSpaces)
        if (text.starts_with(space)) return space.size();
    return 0;
}

// The length of the white space character that the text ends with, or 0.
std::size_t trailingSpace(std::string_view text) {
    if (text.empty()) return 0;
    if (asciiSpace(text.back())) return 1;
    if (static_cast<unsigned char>(text.back()) < 0x80) return 0;
    for (auto space : wideSpaces)
        if (text.ends_with(space)) return space.size();
    return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
    while (auto n = leadingSpace(text)) text.remove_prefix(n);
    while (auto n = trailingSpace(text)) text.remove_suffix(n);
    return text;
}

}  // namespace mirt
