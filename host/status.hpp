// Reason phrases of the HTTP status codes.
#pragma once

#include <string_view>

namespace mirt {

std::string_view reasonPhrase(int status);

}  // namespace mirt
