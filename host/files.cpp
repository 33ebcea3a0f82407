/*
 * Answers page requests from a set of packed files held in maps, with no disk access in the code
 * here. The constructor indexes each file by path and records the folders those paths imply;
 * serving then only reads these two tables. A request path is decoded and cleaned, looked up as a
 * file or folder, redirected if its trailing slash does not fit what was found, and then answered
 * with the file, the folder's index.html or a generated listing. File replies pass through range
 * handling, which picks a whole body, one part or a multipart body.
 */
#include "files.hpp"

#include <cctype>
#include <random>

#include "html.hpp"
#include "paths.hpp"
#include "ranges.hpp"
#include "sniff.hpp"

namespace mirt {

namespace {

// The extension decides for the text types of a web page, matched case-sensitively; a name without
// a dot or with another ending is typed by its content.
std::string typeOf(std::string_view name, std::string_view data) {
    auto dot = name.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot);
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".json") return "application/json";
    return sniffType(data);
}

// Trailing slashes are dropped first, so "/docs/" gives "docs"; a lone "/" is kept by the loop and
// gives an empty name.
std::string_view baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A redirect relative to the request's own path, with an empty body.
void localRedirect(Reply& reply, const Request& request, std::string location) {
    // The query is carried over, since a Location without one would lose it.
    if (!request.query.empty()) location.append("?").append(request.query);
    reply.headers().set("Location", location);
    reply.headers().set("Content-Length", "0");
    reply.start(301);
}

std::string hrefOf(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes above 127 give a table index of 8 to 15 from the shift and not a
    // negative one. "a b" becomes "a%20b"; "?", "#" and "%" are escaped too, as they would change
    // how the link is read.
    for (unsigned char c : name) {
        if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(c) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // A name with a colon in its first segment would read as a scheme.
    if (auto colon = out.find(':'); colon != std::string::npos && out.find('/') > colon)
        out.insert(0, "./");
    return out;
}

// Sixty hex digits carry 240 random bits, so a clash with the file's bytes is not searched for.
// Each thread has its own generator, which needs no lock.
std::string boundary() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    std::string b(60, '0');
    for (char& c : b) c = hex[random() & 15];
    return b;
}

// The last position is inclusive: start 0 and length 500 of 1234 bytes give "bytes 0-499/1234".
// The length must be at least 1.
std::string contentRange(const ByteRange& r, std::size_t size) {
    return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
           std::to_string(size);
}

}  // namespace

PageFiles::PageFiles(std::span<const PackedFile> files) {
    folders_.insert("");
    for (const auto& f : files) {
        std::string path(f.path);
        files_[path] = {f.data, typeOf(path, f.data)};
        // Each slash ends a folder's name: "a/b/c.css" adds "a" and "a/b". The empty name added
        // above is the root.
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders_.insert(path.substr(0, slash));
    }
}

void PageFiles::serve(Reply& reply, const Request& request) const {
    // A path that does not decode is looked up as it was written.
    std::string path = percentDecode(request.path).value_or(request.path);
    if (!path.starts_with('/')) path.insert(0, "/");
    if (path.ends_with("/index.html")) return localRedirect(reply, request, "./");

    // Table keys have no leading or trailing slash, so both are taken off; the root becomes the
    // empty name. The slash test further down uses `path`, which still has its ending.
    std::string name = cleanPath(path).substr(1);
    if (name.ends_with('/')) name.pop_back();
    auto file = files_.find(name);
    bool folder = folders_.contains(name);
    if (file == files_.end() && !folder) return fail(reply, "404 page not found", 404);

    bool slash = path.ends_with('/');
    // Without the final slash a browser would resolve the folder page's relative links against the
    // parent. From "/docs" the target "docs/" leads to "/docs/"; from "/app.js/" the target
    // "../app.js" leads back to "/app.js".
    if (folder && !slash) return localRedirect(reply, request, std::string(baseName(path)) + "/");
    if (!folder && slash) return localRedirect(reply, request, "../" + std::string(baseName(path)));

    if (folder) {
        auto index = files_.find(name.empty() ? "index.html" : name + "/index.html");
        if (index != files_.end()) return sendFile(reply, request, index->second);
        return sendListing(reply, name);
    }
    sendFile(reply, request, file->second);
}

void PageFiles::sendListing(Reply& reply, const std::string& folder) const {
    std::string prefix = folder.empty() ? "" : folder + "/";
    // The set sorts the names and merges the many files of one subfolder: under "docs/", both
    // "docs/img/a.png" and "docs/img/b.png" become the single entry "img/".
    std::set<std::string> entries;
    for (const auto& [path, file] : files_) {
        if (!path.starts_with(prefix)) continue;
        std::string rest = path.substr(prefix.size());
        auto slash = rest.find('/');
        entries.insert(slash == std::string::npos ? rest : rest.substr(0, slash + 1));
    }
    std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& e : entries)
        body += "<a href=\"" + htmlEscape(hrefOf(e)) + "\">" + htmlEscape(e) + "</a>\n";
    body += "</pre>\n";
    reply.headers().set("Content-Type", "text/html; charset=utf-8");
    reply.send(200, body);
}

void PageFiles::sendFile(Reply& reply, const Request& request, const File& file) const {
    auto& h = reply.headers();
    const std::size_t size = file.data.size();
    h.set("Accept-Ranges", "bytes");
    h.set("Content-Type", file.type);

    // An "If-Range" can only match a validator, and the packed files carry none.
    std::string_view asked = request.headers.has("If-Range") ? "" : request.headers.get("Range");
    // An empty file has no byte a range could name, so its header is not parsed.
    RangeRequest range = size == 0 ? RangeRequest{} : parseRange(asked, size);
    std::uint64_t total = 0;
    for (const auto& r : range.ranges) total += r.length;

    switch (range.kind) {
        case RangeRequest::Kind::malformed:
            return fail(reply, "invalid range", 416);
        case RangeRequest::Kind::unsatisfiable:
            // The refusal tells the size, from which the client can form a range that fits.
            h.set("Content-Range", "bytes */" + std::to_string(size));
            return fail(reply, "invalid range: failed to overlap", 416);
        case RangeRequest::Kind::ranges:
            // Overlapping ranges can add up to more than the file: 0-599 and 400-999 of 1000 bytes
            // make 1200.
            if (total <= size) break;
            [[fallthrough]];  // more bytes than the file holds: send it whole instead
        case RangeRequest::Kind::none:
            return reply.send(200, file.data);
    }

    if (range.ranges.size() == 1) {
        const auto& r = range.ranges.front();
        h.set("Content-Range", contentRange(r, size));
        return reply.send(206, file.data.substr(r.start, r.length));
    }
    std::string mark = boundary();
    std::string body;
    for (std::size_t i = 0; i < range.ranges.size(); ++i) {
        const auto& r = range.ranges[i];
        // The line break before a later delimiter belongs to the delimiter, not to the preceding
        // part's data.
        body += (i == 0 ? "--" : "\r\n--") + mark + "\r\n";
        body += "Content-Range: " + contentRange(r, size) + "\r\nContent-Type: " + file.type + "\r\n\r\n";
        body += file.data.substr(r.start, r.length);
    }
    body += "\r\n--" + mark + "--\r\n";
    // The file's own type now stands in each part, and the reply as a whole takes the multipart
    // type.
    h.set("Content-Type", "multipart/byteranges; boundary=" + mark);
    reply.send(206, body);
}

}  // namespace mirt
