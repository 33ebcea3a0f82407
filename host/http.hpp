// The host's view of one HTTP exchange with the page: the request as the server read it and the
// reply that a handler fills in. Handlers never see the socket library; the server behind these
// types owns framing, keep-alive and the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirt {

struct Header {
    std::string name;
    std::string value;
};

// Headers in the order they were given. Names compare without regard to ASCII letter case.
class Headers {
public:
    // First value under the name, or the empty text.
    std::string_view get(std::string_view name) const;
    bool has(std::string_view name) const;
    // Replaces every value under the name by one.
    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    void erase(std::string_view name);

    const std::vector<Header>& list() const { return list_; }
    std::vector<Header>& list() { return list_; }

private:
    std::vector<Header> list_;
};

bool equalNoCase(std::string_view a, std::string_view b);

// The page's connection, seen from a handler that waits on something else (a source): when the
// page hangs up, that wait is given up. `socket` is the native socket handle, or -1 when there
// is none (a request made inside a test).
struct Peer {
    std::intptr_t socket = -1;
};

struct Request {
    std::string method;
    std::string target;   // the request target exactly as sent
    std::string host;     // the Host header, or the authority of an absolute target
    std::string path;     // the target's path in its escaped form ("*" for OPTIONS *)
    std::string query;    // the target's query without its "?"
    bool hasQuery = false;
    unsigned version = 11;  // 10 or 11
    Headers headers;
    Peer peer;
};

// A reply is built in two steps, like the HTTP message it becomes: headers are set first, then
// `start` sends the status line and the headers, then `write` sends the body as it comes.
// `send` does both for a body held whole. Without a "Content-Length" the server frames the body
// itself (chunked, or by closing the connection for HTTP/1.0).
class Reply {
public:
    virtual ~Reply() = default;

    Headers& headers() { return headers_; }

    virtual void start(int status) = 0;
    // False once the page can no longer be written to; later writes are ignored.
    virtual bool write(std::string_view bytes) = 0;
    virtual bool started() const = 0;
    // True when the body must not be sent (a HEAD request); `write` then discards it.
    virtual bool headOnly() const = 0;

    // Status, "Content-Length" for the body, and the body.
    void send(int status, std::string_view body);

    // Gives up a reply whose body broke off: the connection ends without a proper end of the
    // body, so the page sees an incomplete answer rather than a short one that looks whole.
    virtual void abort() = 0;

protected:
    Headers headers_;
};

using Handler = std::function<void(Reply&, const Request&)>;

// The host's one failure reply: the message and a line feed as plain text, marked "nosniff".
// Headers set before stay, except "Content-Length".
void fail(Reply& reply, std::string_view message, int status);

}  // namespace mirt
