// The page's six doors to the outside sources, below "/api/".
#pragma once

#include <string>
#include <vector>

#include "gateway/links.hpp"
#include "gateway/upstream.hpp"
#include "http.hpp"
#include "settings.hpp"

namespace mirt {

struct Gateway {
    const Settings& settings;
    Sources sources;
    Links& links;
};

// One to ten ASCII digits and nothing else: the ids the sources are asked for.
bool idPattern(std::string_view text);

// The handler of every path below "/api/".
void api(const Gateway& gateway, Reply& reply, const Request& request);

// The catalogue's query for the page's query: "limit" 24 and the catalogue parameters that the
// page gave with 1 to 255 bytes.
std::string catalogQuery(const std::string& pageQuery);

}  // namespace mirt
