#include "request_reader.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace mirt {

namespace http = boost::beast::http;
using boost::beast::error_code;

namespace {

constexpr std::size_t bodyDrainLimit = 256 * 1024;
constexpr std::size_t readSize = 16 * 1024;

// Characters a Host header may hold: those of a host name, an IP literal and a port.
bool validHost(std::string_view host) {
    for (unsigned char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!$%&'()*+,-.:;=[]_~").find(c) != std::string_view::npos ||
                  c >= 0x80;
        if (!ok) return false;
    }
    return true;
}

// The values of the Transfer-Encoding fields in what is left of a head, trimmed.
template <typename Take>
void eachTransferEncoding(std::string_view rest, Take take) {
    rest = rest.substr(0, rest.find("\r\n\r\n"));
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = std::min(rest.find('\n', start), rest.size());
        std::string_view line = rest.substr(start, end - start);
        start = end + 1;
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !equalNoCase(line.substr(0, colon), "Transfer-Encoding"))
            continue;
        std::string_view value = line.substr(colon + 1);
        auto first = value.find_first_not_of(" \t");
        auto last = value.find_last_not_of(" \t\r");
        take(first == std::string_view::npos ? std::string_view() : value.substr(first, last + 1 - first));
    }
}

}  // namespace

// Beast's parser with our own storage: fields of any size kept in order, the body dropped.
struct RequestReader::Parser : http::basic_parser<true> {
    Request* request = nullptr;
    int hosts = 0;
    int transferEncodings = 0;
    bool chunkedOnly = true;  // every Transfer-Encoding said exactly "chunked"
    std::size_t bodyBytes = 0;

    void on_request_impl(http::verb, boost::beast::string_view method,
                         boost::beast::string_view target, int version, error_code&) override {
        request->method.assign(method.data(), method.size());
        request->target.assign(target.data(), target.size());
        request->version = static_cast<unsigned>(version);
    }

    void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}

    void on_field_impl(http::field, boost::beast::string_view name,
                       boost::beast::string_view value, error_code&) override {
        std::string_view n(name.data(), name.size()), v(value.data(), value.size());
        if (equalNoCase(n, "Host")) ++hosts;
        if (equalNoCase(n, "Transfer-Encoding")) countCoding(v);
        request->headers.add(n, v);
    }

    void countCoding(std::string_view value) {
        ++transferEncodings;
        chunkedOnly = chunkedOnly && equalNoCase(value, "chunked");
    }
    // The body is framed in a way the server can read: by no coding, or by one "chunked".
    bool codingsKnown() const { return transferEncodings == 0 || (transferEncodings == 1 && chunkedOnly); }

    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, error_code&) override {
        bodyBytes += body.size();
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   error_code&) override {
        bodyBytes += body.size();
        return body.size();
    }
    void on_finish_impl(error_code&) override {}
};

RequestReader::RequestReader(Source& source, ReaderLimits limits)
    : source_(source), limits_(limits), started_(std::chrono::steady_clock::now()) {}

RequestReader::~RequestReader() = default;

namespace {

Refusal badRequest(std::string_view reason = {}) {
    Refusal r{400, "400 Bad Request"};
    if (!reason.empty()) r.body.append(": ").append(reason);
    return r;
}

const Refusal tooLarge{431, "431 Request Header Fields Too Large"};
const Refusal unknownCoding{501, "Unsupported transfer encoding"};

// Splits the request target into host, path and query, as the forms of a request target allow:
// "/path?query", "http://host/path?query", or "*" for OPTIONS.
bool splitTarget(Request& r) {
    std::string_view t = r.target;
    if (t == "*") {
        r.path = "*";
        return r.method == "OPTIONS";
    }
    if (r.method == "CONNECT" && !t.empty() && t.front() != '/') {
        r.host = std::string(t);  // authority form
        return true;
    }
    if (t.empty()) return false;
    if (t.front() != '/') {
        auto scheme = t.find("://");
        if (scheme == std::string_view::npos || scheme == 0) return false;
        t.remove_prefix(scheme + 3);
        auto end = t.find_first_of("/?");
        r.host = std::string(t.substr(0, end));
        // "http://host?x" has an empty path, which the route table turns into a redirect to "/".
        t = end == std::string_view::npos ? std::string_view() : t.substr(end);
    }
    auto q = t.find('?');
    r.path = std::string(t.substr(0, q));
    if (q != std::string_view::npos) {
        r.hasQuery = true;
        r.query = std::string(t.substr(q + 1));
    }
    // A malformed escape in the path makes the target unreadable.
    for (std::size_t i = 0; i < r.path.size(); ++i)
        if (r.path[i] == '%' && (i + 2 >= r.path.size() || !std::isxdigit((unsigned char)r.path[i + 1]) ||
                                 !std::isxdigit((unsigned char)r.path[i + 2])))
            return false;
    return true;
}

}  // namespace

RequestReader::Outcome RequestReader::next(Request& request, Refusal& refusal) {
    parser_ = std::make_unique<Parser>();
    auto& p = *parser_;
    p.request = &request;
    p.header_limit(static_cast<std::uint32_t>(limits_.headerBytes));
    // No body is kept: it is dropped as it is read, and `skipBody` bounds how much of it is
    // drained. Its size is no reason to refuse the request.
    p.body_limit(boost::none);
    p.eager(false);

    using clock = std::chrono::steady_clock;
    clock::time_point deadline = first_ ? started_ + limits_.headerTime : clock::time_point::max();
    first_ = false;
    if (!buffer_.empty() && deadline == clock::time_point::max())
        deadline = clock::now() + limits_.headerTime;

    char chunk[readSize];
    for (;;) {
        if (!buffer_.empty()) {
            error_code ec;
            std::size_t used = p.put(boost::asio::buffer(buffer_), ec);
            buffer_.erase(0, used);
            if (!ec && p.is_header_done()) break;
            if (ec && ec != http::error::need_more) {
                if (ec == http::error::header_limit) {
                    refusal = tooLarge;
                } else if (ec == http::error::bad_transfer_encoding) {
                    // Said of a Transfer-Encoding after a Content-Length or after "chunked". The
                    // parser keeps that field back and leaves the rest of the head to begin with
                    // it; counted too, it tells a coding the server cannot undo from a body
                    // framed twice.
                    eachTransferEncoding(buffer_, [&](std::string_view v) { p.countCoding(v); });
                    refusal = p.codingsKnown() ? badRequest() : unknownCoding;
                } else {
                    refusal = badRequest();
                }
                return Outcome::refused;
            }
        }
        long n = source_.read(chunk, sizeof chunk, deadline);
        if (n <= 0) return Outcome::closed;
        if (deadline == clock::time_point::max()) deadline = clock::now() + limits_.headerTime;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }

    if (request.version != 10 && request.version != 11) {
        refusal = badRequest("unsupported protocol version");
        return Outcome::refused;
    }
    if (!splitTarget(request)) {
        refusal = badRequest();
        return Outcome::refused;
    }
    if (p.hosts > 1) {
        refusal = badRequest("too many Host headers");
        return Outcome::refused;
    }
    if (request.version == 11 && p.hosts == 0 && request.method != "CONNECT") {
        refusal = badRequest("missing required Host header");
        return Outcome::refused;
    }
    std::string_view hostHeader = request.headers.get("Host");
    if (p.hosts == 1 && !validHost(hostHeader)) {
        refusal = badRequest("malformed Host header");
        return Outcome::refused;
    }
    if (request.host.empty()) request.host = std::string(hostHeader);
    if (request.version == 11 && !p.codingsKnown()) {
        refusal = unknownCoding;
        return Outcome::refused;
    }
    return Outcome::request;
}

bool RequestReader::skipBody() {
    auto& p = *parser_;
    p.eager(true);
    char chunk[readSize];
    for (;;) {
        if (p.is_done()) return true;
        if (!buffer_.empty()) {
            error_code ec;
            std::size_t used = p.put(boost::asio::buffer(buffer_), ec);
            buffer_.erase(0, used);
            if (ec && ec != http::error::need_more) return false;
            if (p.is_done()) return true;
            if (used > 0 && !ec) continue;
        }
        if (p.bodyBytes > bodyDrainLimit) return false;
        long n = source_.read(chunk, sizeof chunk, std::chrono::steady_clock::time_point::max());
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool RequestReader::keepAlive() const { return parser_ && parser_->keep_alive(); }

}  // namespace mirt
