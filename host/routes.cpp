#include "routes.hpp"

#include "html.hpp"
#include "paths.hpp"

namespace mirt {

namespace {

std::string withQuery(std::string path, const Request& request) {
    if (!request.query.empty()) path.append("?").append(request.query);
    return path;
}

}  // namespace

void redirect(Reply& reply, const Request& request, std::string_view location) {
    auto& h = reply.headers();
    h.set("Location", location);
    bool get = request.method == "GET";
    if (get || request.method == "HEAD") h.set("Content-Type", "text/html; charset=utf-8");
    std::string body;
    if (get) body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
    reply.send(301, body);
}

void Routes::add(std::string pattern, Handler handler) {
    routes_.push_back({std::move(pattern), std::move(handler)});
}

const Handler* Routes::match(std::string_view path) const {
    const Route* best = nullptr;
    for (const auto& r : routes_) {
        bool prefix = r.pattern.ends_with('/');
        bool hit = prefix ? path.starts_with(r.pattern) : path == r.pattern;
        if (hit && (!best || r.pattern.size() > best->pattern.size())) best = &r;
    }
    return best ? &best->handler : nullptr;
}

bool Routes::isPrefixPattern(std::string_view path) const {
    for (const auto& r : routes_)
        if (r.pattern.ends_with('/') && r.pattern == path) return true;
    return false;
}

void Routes::dispatch(Reply& reply, const Request& request) const {
    const std::string& path = request.path;
    if (request.method != "CONNECT") {
        if (path == "*") {
            // "*" names no resource here; only OPTIONS may use it, and the server answers that.
            reply.headers().set("Connection", "close");
            fail(reply, "400 Bad Request", 400);
            return;
        }
        std::string clean = cleanPath(path);
        if (clean != path) {
            redirect(reply, request, withQuery(clean, request));
            return;
        }
    }
    // Every method, CONNECT too, is sent on to the closing slash of a prefix pattern. A CONNECT
    // to an authority has no path at all, and nothing to add a slash to.
    bool exact = false;
    for (const auto& r : routes_) exact |= r.pattern == path;
    if (!path.empty() && !path.ends_with('/') && !exact && isPrefixPattern(path + "/")) {
        redirect(reply, request, withQuery(path + "/", request));
        return;
    }
    if (const Handler* h = match(path)) (*h)(reply, request);
    else fail(reply, "404 page not found", 404);
}

}  // namespace mirt
