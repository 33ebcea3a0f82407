// SHA-256 of a byte string. The platform's crypto library stays behind this header.
#pragma once

#include <array>
#include <string_view>

namespace mirt {

using Sha256Digest = std::array<unsigned char, 32>;

// Safe to call from any number of threads at once.
Sha256Digest sha256(std::string_view bytes);

}  // namespace mirt
