// A raw HTTP/1.x client for socket-level tests: send exact bytes, read exact answers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"

namespace mirt::test {

struct Answer {
    int status = 0;  // 0 when nothing came
    mirt::Headers headers;
    std::string body;
    std::string get(std::string_view name) const { return std::string(headers.get(name)); }
};

class Wire {
public:
    explicit Wire(const std::string& address);  // "127.0.0.1:PORT"
    ~Wire();
    Wire(const Wire&) = delete;

    bool send(std::string_view bytes);
    // Reads one answer; `head` true when the request was HEAD (no body follows).
    Answer read(bool head = false, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // True when the server closed the connection within `limit` (after any pending bytes).
    bool closed(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Everything the server sends until it closes, raw.
    std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(5));
    void shut();  // stop sending

private:
    bool fill(std::chrono::steady_clock::time_point until);
    int socket_ = -1;
    std::string in_;
    bool eof_ = false;
};

// "GET /path HTTP/1.1" with Host set to `host` and the extra header lines given.
std::string request(std::string_view method, std::string_view target, std::string_view host,
                    std::string_view extra = "");

// One request on a connection of its own.
Answer fetch(const std::string& address, std::string_view method, std::string_view target,
             std::string_view extra = "");

}  // namespace mirt::test
