/*
 * Keeps a JSON string's text inside the object when it fits and in a heap block when it does not,
 * the byte at `small` telling which, and prints it.
 */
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
    std::memcpy(bytes_, &p, sizeof p);
    // Low byte first: a size of 300 is stored as 44, 1, 0, 0, 0, 0.
    for (int i = 0; i < 6; ++i) bytes_[8 + i] = static_cast<unsigned char>(text.size() >> (8 * i));
    bytes_[small] = heap;
}

std::ostream& operator<<(std::ostream& out, const String& s) { return out << s.view(); }

}  // namespace mirt::json
