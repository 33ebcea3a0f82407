// The route table: prefix patterns ending in "/" and exact ones, the most specific winning, with
// the redirects that put a request's path in its clean form.
#pragma once

#include <string>
#include <vector>

#include "http.hpp"

namespace mirt {

class Routes {
public:
    // A pattern ending in "/" matches every path below it; any other only itself.
    void add(std::string pattern, Handler handler);
    void dispatch(Reply& reply, const Request& request) const;

private:
    const Handler* match(std::string_view path) const;
    bool isPrefixPattern(std::string_view path) const;

    struct Route {
        std::string pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
};

// A 301 to `location`, with the short HTML link for GET.
void redirect(Reply& reply, const Request& request, std::string_view location);

}  // namespace mirt
