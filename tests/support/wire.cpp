/*
 * A small HTTP client on a plain socket, which lets a test send any bytes and read answers one by
 * one. Received bytes gather in in_; read() takes one answer off the front and leaves the rest for
 * the next call, so pipelined answers come out in order. fill() does all the receiving and records
 * the end of the stream in eof_, while closed() and readAll() repeat it until that end or the
 * deadline.
 */
#include "support/wire.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace mirt::test {

Wire::Wire(const std::string& address) {
    auto colon = address.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &a.sin_addr);
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // A refused connection does not throw. The socket stays at -1 and the next send of any bytes
    // returns false, which is how tests notice it.
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

Wire::~Wire() {
    if (socket_ >= 0) ::close(socket_);
}

bool Wire::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test program. One call may take just part of the bytes, hence the loop.
        ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void Wire::shut() { ::shutdown(socket_, SHUT_WR); }

// False means the deadline, a failed poll or the end of the stream; eof_ tells the last apart. A
// receive error counts as an end as well.
bool Wire::fill(std::chrono::steady_clock::time_point until) {
    if (eof_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{socket_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    in_.append(buf, static_cast<size_t>(n));
    return true;
}

// One deadline covers the whole answer. If it passes before the header is complete, the status is
// 0; if it passes later, the body may be short.
Answer Wire::read(bool head, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    Answer a;
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(until)) return a;
    std::string_view block(in_.data(), end);
    size_t lineEnd = block.find("\r\n");
    std::string_view statusLine = block.substr(0, lineEnd);
    // "HTTP/1.1 " is 9 characters long, so the three after it are the status code.
    a.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 2;
        lineEnd = block.find("\r\n", start);
        std::string_view line = block.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        a.headers.add(line.substr(0, colon), value);
    }
    // The header and its blank line go now, after the last use of block, which is a view into in_.
    in_.erase(0, end + 4);
    bool noBody = head || a.status == 204 || a.status == 304 || a.status < 200;
    if (noBody) return a;
    if (!a.get("Content-Length").empty()) {
        size_t size = std::stoul(a.get("Content-Length"));
        while (in_.size() < size && fill(until)) {
        }
        a.body = in_.substr(0, size);
        in_.erase(0, a.body.size());
    } else if (equalNoCase(a.get("Transfer-Encoding"), "chunked")) {
        for (;;) {
            size_t crlf;
            while ((crlf = in_.find("\r\n")) == std::string::npos)
                if (!fill(until)) return a;
            size_t size = std::stoul(in_.substr(0, crlf), nullptr, 16);
            // For "5\r\nhello\r\n" crlf is 1, so 1 + 2 + 5 + 2 = 10 bytes must be there, and the
            // data starts at 3.
            while (in_.size() < crlf + 2 + size + 2)
                if (!fill(until)) return a;
            a.body += in_.substr(crlf + 2, size);
            in_.erase(0, crlf + 2 + size + 2);
            if (size == 0) break;
        }
    } else {
        // With neither a length nor chunks, the body runs until the connection closes or time is
        // up.
        while (fill(until)) {
        }
        a.body = std::move(in_);
        in_.clear();
    }
    return a;
}

// Bytes that still arrive are kept in in_ and do not count as a close.
bool Wire::closed(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (fill(until)) {
    }
    return eof_;
}

std::string Wire::readAll(std::chrono::milliseconds limit) {
    // The result is ignored: whatever came before the end or the deadline is returned.
    closed(limit);
    std::string all = std::move(in_);
    in_.clear();
    return all;
}

std::string request(std::string_view method, std::string_view target, std::string_view host,
                    std::string_view extra) {
    std::string r;
    r.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    r.append("Host: ").append(host).append("\r\n");
    r.append(extra);
    r.append("\r\n");
    return r;
}

// Each call opens a new connection and closes it on return.
Answer fetch(const std::string& address, std::string_view method, std::string_view target,
             std::string_view extra) {
    Wire w(address);
    w.send(request(method, target, address, extra));
    return w.read(method == "HEAD");
}

}  // namespace mirt::test
