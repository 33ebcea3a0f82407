// The page's query read as a form, and forms written for the sources.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirt {

// The first value of each key of a query ("a=1&b=2"). Pieces that are empty or hold a ";",
// and pieces with a malformed "%" escape, are skipped; "+" reads as a space.
class Query {
public:
    explicit Query(std::string_view raw);
    // The first value given for `key`, or the empty text.
    std::string get(const std::string& key) const;

private:
    std::map<std::string, std::string> first_;
};

// Pairs sorted by key and joined as "key=value&...", with every byte other than ASCII letters,
// digits and "-_.~" escaped as "%XX" (upper-case hex) and a space written "+".
std::string formEncode(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace mirt
