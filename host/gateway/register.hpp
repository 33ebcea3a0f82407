// Puts media links in place of the stream links of a source's answer.
#pragma once

#include "gateway/json.hpp"
#include "gateway/links.hpp"

namespace mirt {

// The six keys under which the sources put stream links.
bool isLinkKey(std::string_view key);

// Walks `value` at any depth: text beginning with "http" under a link key becomes its media link
// (the empty text when refused) and is recorded in `links`; any other value under a link key is
// left as it is and not walked into. (`register` itself is a C++ keyword.)
void registerLinks(json::Value& value, Links& links);

}  // namespace mirt
