// URLs and relative references as the gateway and the relay meet them: split into the five
// components of RFC 3986, resolved against a base by the RFC's reference resolution, and written
// back in one fixed form. The host keeps its own small parser because the libraries at hand get
// some of the RFC's resolution examples wrong and turn "%2F" into "/", which changes a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirt {

// The components of a URL or relative reference as views into the text it was read from, for
// callers that only look (no copy is made). It refuses what `Url::parse` refuses.
struct UrlView {
    static std::optional<UrlView> parse(std::string_view text);

    // The host without the brackets of an IPv6 literal.
    std::string_view hostname() const;

    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasUserinfo = false;
    bool hasPort = false;
    bool hasQuery = false;
    bool hasFragment = false;
    std::string_view scheme, userinfo, host, port, path, query, fragment;

private:
    bool parseAuthority(std::string_view authority);
};

class Url {
public:
    // Splits a URL or relative reference. Refuses (gives nothing) text with an ASCII control
    // byte anywhere, a "%" not followed by two hex digits in the userinfo, host, path or
    // fragment, a scheme other than ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), a host with a
    // byte that a host cannot hold, or a port that is not all digits. The query is kept as
    // written and its escapes are not checked.
    static std::optional<Url> parse(std::string_view text);

    bool hasScheme() const { return hasScheme_; }
    bool hasAuthority() const { return hasAuthority_; }
    bool hasQuery() const { return hasQuery_; }
    bool hasFragment() const { return hasFragment_; }

    // The components as written, without their delimiters.
    const std::string& scheme() const { return scheme_; }
    const std::string& userinfo() const { return userinfo_; }
    const std::string& host() const { return host_; }  // IPv6 literals keep their brackets
    const std::string& port() const { return port_; }
    const std::string& path() const { return path_; }
    const std::string& query() const { return query_; }
    const std::string& fragment() const { return fragment_; }

    // The host without the brackets of an IPv6 literal.
    std::string_view hostname() const;
    // The path with every "%XX" escape replaced by its byte.
    std::string decodedPath() const;

    // The components joined again. Bytes that cannot stand in a URI are escaped in the
    // userinfo, path, query and fragment; escapes already written stay as they are. The same
    // address always gives the same text, and that text parses back to the same address.
    std::string written() const;

    // The target of `reference` resolved against this URL as its base (RFC 3986, 5.2.2).
    // The base must have a scheme.
    Url resolve(const Url& reference) const;

private:
    bool hasScheme_ = false;
    bool hasAuthority_ = false;
    bool hasUserinfo_ = false;
    bool hasPort_ = false;
    bool hasQuery_ = false;
    bool hasFragment_ = false;
    std::string scheme_;
    std::string userinfo_;
    std::string host_;
    std::string port_;
    std::string path_;
    std::string query_;
    std::string fragment_;

    void copyAuthority(const Url& from);
};

// The written form of `reference` resolved against `base`, or nothing when either cannot be
// parsed or the base has no scheme.
std::optional<std::string> resolve(std::string_view base, std::string_view reference);

}  // namespace mirt
