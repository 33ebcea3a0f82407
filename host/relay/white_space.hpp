// White space as Unicode defines it, for trimming playlist lines that may come from any editor.
#pragma once

#include <string_view>

namespace mirt {

// The text without white space at either end: U+0009 to U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000, read as UTF-8. Bytes
// that are not valid UTF-8 are no white space.
std::string_view trimSpace(std::string_view text);

}  // namespace mirt
