#include <ostream>

#include "gateway/json.hpp"

namespace mirt::json {

void String::hold(std::string_view text) {
    if (text.size() <= small) {
        std::memcpy(bytes_, text.data(), text.size());
        bytes_[small] = static_cast<unsigned char>(text.size());
        return;
    }
    char* p = static_cast<char*>(::operator new(text.size()));
    std::memcpy(p, text.data(), text.size());
    point(p, text.size(), heap);
}

// Writing in place spares an allocation when a text is replaced by a shorter one, as stream
// links are by media links; a text in an arena cannot be given back anyway.
void String::assign(std::string_view text) {
    if (elsewhere() && text.size() > small && text.size() <= outerSize()) {
        std::memmove(pointer(), text.data(), text.size());  // `text` may be a part of this string
        point(pointer(), text.size(), where());
        return;
    }
    String replacement{text};
    release();
    take(replacement);
}

std::ostream& operator<<(std::ostream& out, const String& s) { return out << s.view(); }

}  // namespace mirt::json
