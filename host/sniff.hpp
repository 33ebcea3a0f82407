// The type of a file's content, told from its first 512 bytes by the signatures browsers use
// for the same purpose.
#pragma once

#include <string>
#include <string_view>

namespace mirt {

std::string sniffType(std::string_view data);

}  // namespace mirt
