/*
 * Parses URI references, resolves one against another and writes the result back as text.
 * UrlView::parse cuts its input from left to right into scheme, authority, path, query and
 * fragment, each a view into the caller's text; Url::parse copies those views into strings of its
 * own. The free resolve function parses both texts, combines them with Url::resolve and returns
 * what written() makes of the result. Flags kept beside the texts tell an empty part, such as the
 * query of "a?", from an absent one.
 */
#include "gateway/url.hpp"

#include <array>

namespace mirt {
namespace {

// Setting bit 0x20 folds upper case onto lower case, 'A' (0x41) to 'a' (0x61). Bytes from 0x80 up
// stay above 'z' and so are not letters.
constexpr bool isAlpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Takes either case and gives -1 for anything that is not a hex digit; 'B' folds to 'b' and gives
// 11.
constexpr int hexValue(unsigned char c) {
    if (isDigit(c)) return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

// Built at compile time and indexed by unsigned char, so every byte value has an entry; those from
// 128 up stay false.
constexpr std::array<bool, 256> unreservedOrSubDelims = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 128; ++c) table[c] = isAlpha(c) || isDigit(c);
    for (unsigned char c : std::string_view("-._~!$&'()*+,;=")) table[c] = true;
    return table;
}();

bool isUnreservedOrSubDelim(unsigned char c) { return unreservedOrSubDelims[c]; }

// The position of the first byte of `text` that is one of `delimiters`. A plain loop: the
// standard find_first_of calls memchr once for every byte it passes.
template <char... delimiters>
std::size_t findFirst(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (((text[i] == delimiters) || ...)) return i;
    return std::string_view::npos;
}

// Without an early exit the loop vectorises; nearly every text passes anyway.
bool hasControlByte(std::string_view text) {
    unsigned char found = 0;
    for (unsigned char c : text) found |= static_cast<unsigned char>((c < 0x20) | (c == 0x7f));
    return found != 0;
}

// Every "%" starts an escape of two hex digits.
bool escapesWellFormed(std::string_view text) {
    // The search resumes after the whole escape, so "%2541" counts as "%25" followed by plain
    // "41". A cut-off "%4" fails the length test, since 0 + 2 is not below its size of 2.
    for (auto i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 3)) {
        if (i + 2 >= text.size()) return false;
        if (hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
    }
    return true;
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme[0])) return false;
    for (unsigned char c : scheme)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// A registered name: unreserved characters, sub-delimiters and escapes. Bytes above ASCII are
// let through so that internationalised names written in UTF-8 still parse.
bool validRegName(std::string_view host) {
    for (unsigned char c : host)
        if (!isUnreservedOrSubDelim(c) && c != '%' && c < 0x80) return false;
    return escapesWellFormed(host);
}

// The inside of "[...]": an IPv6 address (maybe with a zone), or an IPvFuture literal.
bool validIpLiteral(std::string_view inner) {
    if (inner.empty()) return false;
    for (unsigned char c : inner)
        if (!isUnreservedOrSubDelim(c) && c != ':' && c != '%') return false;
    return escapesWellFormed(inner);
}

// The empty text passes too, which lets "h:" parse with a port that is present but empty.
bool allDigits(std::string_view text) {
    for (unsigned char c : text)
        if (!isDigit(c)) return false;
    return true;
}

// Bytes that may not stand in a URI as they are and that the written form escapes; controls
// never get this far, the parser refuses them.
constexpr std::array<bool, 256> escapedBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x80; c < 256; ++c) table[c] = true;
    // "%" is left out of the table on purpose: escapes already in the text must not be escaped
    // again, so "a%20b c" is written "a%20b%20c".
    for (unsigned char c : std::string_view(" \"<>\\^`{|}")) table[c] = true;
    return table;
}();

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (!escapedBytes[c]) {
            out += static_cast<char>(c);
            continue;
        }
        // Works byte by byte, so a two-byte UTF-8 character such as C3 A9 becomes "%C3%A9".
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
}

// Drops the last segment and the "/" before it from the output (RFC 3986, 5.2.4, step 2C).
void dropLastSegment(std::string& out) {
    auto slash = out.rfind('/');
    // "/a/b" shrinks to "/a"; an output without a slash is emptied, so surplus ".." segments have
    // no effect.
    out.resize(slash == std::string::npos ? 0 : slash);
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    // Each round shortens or empties `in`, so the loop ends. For "/a/b/../c" the output grows to
    // "/a/b", falls back to "/a" at "/../", and ends as "/a/c".
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // The second slash stays in the input, because it begins the next segment: "/./x"
            // becomes "/x".
            in.remove_prefix(2);
        } else if (in == "/.") {
            out += '/';  // "/." becomes "/", which then moves to the output
            in = {};
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            dropLastSegment(out);
        } else if (in == "/..") {
            dropLastSegment(out);
            out += '/';
            in = {};
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Searching from position 1 keeps a leading slash with its segment, and guarantees
            // that at least one character moves.
            auto end = in.find('/', 1);
            if (end == std::string_view::npos) end = in.size();
            out.append(in.substr(0, end));
            in.remove_prefix(end);
        }
    }
    return out;
}

// RFC 3986, 5.2.3.
std::string merge(const Url& base, std::string_view path) {
    // A base with a host but no path gets "/", so that "x" becomes "/x" and does not run into the
    // host. Otherwise everything after the base's last slash is replaced: "/a/b" with "x" gives
    // "/a/x", and "b" with "x" gives just "x".
    std::string_view head = "/";
    if (!base.hasAuthority() || !base.path().empty()) {
        auto slash = base.path().rfind('/');
        head = slash == std::string::npos ? "" : std::string_view(base.path()).substr(0, slash + 1);
    }
    std::string merged;
    merged.reserve(head.size() + path.size());
    merged.append(head).append(path);
    return merged;
}

}  // namespace

std::optional<UrlView> UrlView::parse(std::string_view text) {
    if (hasControlByte(text)) return std::nullopt;
    UrlView url;
    // A colon marks a scheme only if it comes before any "/", "?" or "#": "a:b" has the scheme
    // "a", while "a/b:c" is all path. When a colon does come first, an invalid scheme refuses the
    // text instead of making it a path.
    auto colon = findFirst<':', '/', '?', '#'>(text);
    if (colon != std::string_view::npos && text[colon] == ':') {
        auto scheme = text.substr(0, colon);
        if (!validScheme(scheme)) return std::nullopt;
        url.hasScheme = true;
        url.scheme = scheme;
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        // With no delimiter left, findFirst gives npos and substr takes the rest of the text.
        auto authority = text.substr(0, findFirst<'/', '?', '#'>(text));
        if (!url.parseAuthority(authority)) return std::nullopt;
        text.remove_prefix(authority.size());
    }
    auto path = text.substr(0, findFirst<'?', '#'>(text));
    if (!escapesWellFormed(path)) return std::nullopt;
    url.path = path;
    text.remove_prefix(path.size());
    if (text.starts_with('?')) {
        // The text still starts with "?", so the query is one shorter than the position of "#": in
        // "?a=1#f" that is 4 - 1 = 3 characters. Without a "#", npos - 1 is still larger than any
        // text and the rest is taken.
        auto query = text.substr(1, text.find('#') - 1);
        url.hasQuery = true;
        url.query = query;
        text.remove_prefix(query.size() + 1);
    }
    if (text.starts_with('#')) {
        text.remove_prefix(1);
        if (!escapesWellFormed(text)) return std::nullopt;
        url.hasFragment = true;
        url.fragment = text;
    }
    return url;
}

bool UrlView::parseAuthority(std::string_view authority) {
    hasAuthority = true;
    // "@" cannot stand in a host, so the userinfo runs to the last one.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        auto info = authority.substr(0, at);
        if (!escapesWellFormed(info)) return false;
        hasUserinfo = true;
        userinfo = info;
        authority.remove_prefix(at + 1);
    }
    std::string_view name = authority;
    // A bracketed host must be measured by its closing bracket, because the colons inside it would
    // otherwise look like the start of a port. The brackets stay part of `host`; hostname() strips
    // them.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos || !validIpLiteral(authority.substr(1, close - 1)))
            return false;
        name = authority.substr(0, close + 1);
        auto after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
    } else {
        // Only the last colon can start a port. In "a:b:80" the name would be "a:b", which
        // validRegName refuses for its colon.
        name = authority.substr(0, authority.rfind(':'));
        if (!validRegName(name)) return false;
    }
    // Both branches leave `name` ending either at the end of the authority or right before a
    // colon, so skipping one character lands on the port.
    if (name.size() < authority.size()) {
        auto digits = authority.substr(name.size() + 1);
        if (!allDigits(digits)) return false;
        hasPort = true;
        port = digits;
    }
    host = name;
    return true;
}

std::string_view UrlView::hostname() const {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::optional<Url> Url::parse(std::string_view text) {
    auto view = UrlView::parse(text);
    if (!view) return std::nullopt;
    // The strings are copies, so a Url may outlive the text it was parsed from, which a UrlView
    // may not.
    Url url;
    url.hasScheme_ = view->hasScheme;
    url.hasAuthority_ = view->hasAuthority;
    url.hasUserinfo_ = view->hasUserinfo;
    url.hasPort_ = view->hasPort;
    url.hasQuery_ = view->hasQuery;
    url.hasFragment_ = view->hasFragment;
    url.scheme_ = view->scheme;
    url.userinfo_ = view->userinfo;
    url.host_ = view->host;
    url.port_ = view->port;
    url.path_ = view->path;
    url.query_ = view->query;
    url.fragment_ = view->fragment;
    return url;
}

std::string_view Url::hostname() const {
    std::string_view host = host_;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

// Decodes once, so "%2541" gives "%41". An escaped "%2F" comes out as a plain "/", after which it
// can no longer be told from a separator.
std::string Url::decodedPath() const {
    std::string decoded;
    decoded.reserve(path_.size());
    for (std::size_t i = 0; i < path_.size(); ++i) {
        // Parsing made sure that every "%" starts a complete escape.
        if (path_[i] == '%' && i + 2 < path_.size()) {
            decoded += static_cast<char>(hexValue(path_[i + 1]) * 16 + hexValue(path_[i + 2]));
            i += 2;
        } else {
            decoded += path_[i];
        }
    }
    return decoded;
}

std::string Url::written() const {
    std::string out;
    // The separators take at most seven characters, which the 8 covers; escaping may still make
    // the string grow.
    out.reserve(scheme_.size() + userinfo_.size() + host_.size() + port_.size() + path_.size() +
                query_.size() + fragment_.size() + 8);
    if (hasScheme_) {
        out += scheme_;
        out += ':';
    }
    if (hasAuthority_) {
        out += "//";
        if (hasUserinfo_) {
            appendEscaped(out, userinfo_);
            out += '@';
        }
        out += host_;
        if (hasPort_) {
            out += ':';
            out += port_;
        }
    } else if (path_.starts_with("//")) {
        // Without this the path's first segment would read back as an authority.
        out += "/.";
    }
    appendEscaped(out, path_);
    if (hasQuery_) {
        out += '?';
        appendEscaped(out, query_);
    }
    if (hasFragment_) {
        out += '#';
        appendEscaped(out, fragment_);
    }
    return out;
}

// Copies flags and texts together so that they cannot disagree; the scheme is left to the caller.
void Url::copyAuthority(const Url& from) {
    hasAuthority_ = from.hasAuthority_;
    hasUserinfo_ = from.hasUserinfo_;
    hasPort_ = from.hasPort_;
    userinfo_ = from.userinfo_;
    host_ = from.host_;
    port_ = from.port_;
}

// RFC 3986, 5.2.2.
Url Url::resolve(const Url& reference) const {
    // A reference with its own scheme takes nothing from the base; only its dot segments are
    // removed.
    if (reference.hasScheme_) {
        Url target = reference;
        target.path_ = removeDotSegments(reference.path_);
        return target;
    }
    Url target;
    if (reference.hasAuthority_) {
        target.copyAuthority(reference);
        target.path_ = removeDotSegments(reference.path_);
        target.hasQuery_ = reference.hasQuery_;
        target.query_ = reference.query_;
    } else {
        if (reference.path_.empty()) {
            target.path_ = path_;
            // With an empty path, "?q" keeps the base's path but replaces its query, while "" or
            // "#f" keeps both.
            const Url& from = reference.hasQuery_ ? reference : *this;
            target.hasQuery_ = from.hasQuery_;
            target.query_ = from.query_;
        } else {
            target.path_ = removeDotSegments(reference.path_.starts_with('/')
                                                 ? reference.path_
                                                 : merge(*this, reference.path_));
            target.hasQuery_ = reference.hasQuery_;
            target.query_ = reference.query_;
        }
        target.copyAuthority(*this);
    }
    target.hasScheme_ = hasScheme_;
    target.scheme_ = scheme_;
    // The fragment comes from the reference alone, so one on the base is dropped.
    target.hasFragment_ = reference.hasFragment_;
    target.fragment_ = reference.fragment_;
    return target;
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    auto from = Url::parse(base);
    // The base must have a scheme, otherwise the result could be relative; the reference needs
    // none.
    if (!from || !from->hasScheme()) return std::nullopt;
    auto to = Url::parse(reference);
    if (!to) return std::nullopt;
    return from->resolve(*to).written();
}

}  // namespace mirt
