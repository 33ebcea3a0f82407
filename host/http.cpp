/*
 * Keeps headers as a plain list searched from the front, and builds the replies whose body is
 * known whole: `fail` prepares its headers and goes through `send`.
 */
#include "http.hpp"

#include <algorithm>

namespace mirt {

bool equalNoCase(std::string_view a, std::string_view b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    // The sizes are compared first because this form of std::equal reads as many bytes from `b` as
    // `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

// The view points into the stored header, so changing the list can invalidate it. An empty result
// may also be a present but empty value; `has` tells them apart.
std::string_view Headers::get(std::string_view name) const {
    for (const auto& h : list_)
        if (equalNoCase(h.name, name)) return h.value;
    return {};
}

bool Headers::has(std::string_view name) const {
    return std::any_of(list_.begin(), list_.end(),
                       [&](const Header& h) { return equalNoCase(h.name, name); });
}

void Headers::set(std::string_view name, std::string_view value) {
    erase(name);
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
    list_.push_back({std::string(name), std::string(value)});
}

void Headers::erase(std::string_view name) {
    std::erase_if(list_, [&](const Header& h) { return equalNoCase(h.name, name); });
}

void Reply::send(int status, std::string_view body) {
    // Must precede `start`, which sends the headers. "Forbidden" from `fail` gives 10, its line
    // feed included.
    headers_.set("Content-Length", std::to_string(body.size()));
    start(status);
    write(body);
}

void fail(Reply& reply, std::string_view message, int status) {
    auto& h = reply.headers();
    h.erase("Content-Length");
    h.set("Content-Type", "text/plain; charset=utf-8");
    h.set("X-Content-Type-Options", "nosniff");
    std::string body(message);
    body += '\n';
    reply.send(status, body);
}

}  // namespace mirt
