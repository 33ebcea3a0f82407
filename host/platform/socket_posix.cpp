/*
 * Carries out the server's socket calls with POSIX and Linux system calls, for TCP over IPv4. A
 * descriptor from `listenOn` feeds `accept`, and each accepted one goes to the calls that read,
 * write, probe and end a connection. Nothing is kept between calls, so the caller owns every
 * descriptor and closes it. Failures come back as `none`, -1, false or an empty string, while
 * waits, accepts, reads and sends that a signal interrupts are tried again.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace mirt::net {

namespace {

bool parseAddress(std::string_view text, sockaddr_in& out) {
    auto parts = splitAddress(text);
    if (!parts) return false;
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(parts->port);
    return inet_pton(AF_INET, parts->host.c_str(), &out.sin_addr) == 1;
}

// Positive when the socket is ready or in error, 0 once the deadline has passed, -1 when poll
// fails. The time left is worked out anew on every round, so repeated signals cannot stretch the
// wait.
int waitFor(Handle socket, short events, Deadline deadline) {
    pollfd p{static_cast<int>(socket), events, 0};
    for (;;) {
        int ms = -1;
        if (deadline != Deadline::max()) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as passed.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        int n = ::poll(&p, 1, ms);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

Handle listenOn(std::string_view address) {
    sockaddr_in where;
    if (!parseAddress(address, where)) return none;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return none;
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(s, SOMAXCONN) != 0) {
        ::close(s);
        return none;
    }
    return s;
}

// After `listenOn` with port 0, this is how the port that the system picked becomes known.
std::string localAddress(Handle socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return {};
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

Handle accept(Handle listener) {
    for (;;) {
        int s = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0) {
            // Without this, a small write could be held back until the peer acknowledges the one
            // before it.
            int on = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return s;
        }
        // A connection that died in the queue, or a lack of descriptors, is no reason to stop.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        // Such a shortage lasts until something is released, so the pause keeps the loop from
        // spinning on the same error.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            ::usleep(10'000);
            continue;
        }
        return none;
    }
}

long receive(Handle socket, char* into, std::size_t size, Deadline deadline) {
    // Without a deadline the poll is skipped and recv itself does the waiting.
    if (deadline != Deadline::max() && waitFor(socket, POLLIN, deadline) <= 0) return -1;
    for (;;) {
        ssize_t n = ::recv(static_cast<int>(socket), into, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

bool sendAll(Handle socket, Piece* pieces, std::size_t count) {
    iovec v[8];
    while (count > 0) {
        std::size_t n = std::min<std::size_t>(count, 8);
        for (std::size_t i = 0; i < n; ++i) v[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = n;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the SIGPIPE
        // raised otherwise ends the process by default.
        ssize_t sent = ::sendmsg(static_cast<int>(socket), &m, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The caller's array is changed here: with pieces of 100 and 50 bytes and 120 sent, the
        // first is dropped and the second keeps its last 30 bytes.
        skipSent(pieces, count, static_cast<std::size_t>(sent));
    }
    return true;
}

bool hungUp(Handle socket, bool& stillReadable) {
    char c;
    // Peeking leaves the byte for the next `receive`, and MSG_DONTWAIT keeps a quiet connection
    // from blocking the check.
    ssize_t n = ::recv(static_cast<int>(socket), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    stillReadable = n > 0;
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Shutting a listener down wakes a blocked accept and stops the listening; the descriptor stays
// ours to close, so that its number cannot be reused while `accept` may still be handed it.
bool stopListening(Handle listener) {
    ::shutdown(static_cast<int>(listener), SHUT_RDWR);
    // False leaves the caller with the duty to close the handle.
    return false;
}

void cut(Handle socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void drain(Handle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_WR);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    char sink[4096];
    // All rounds share one deadline, and 64 reads of 4096 bytes make 256 KiB at most, so a peer
    // that keeps sending cannot hold the thread for long.
    for (int i = 0; i < 64 && receive(socket, sink, sizeof sink, until) > 0; ++i) {
    }
}

void close(Handle socket) { ::close(static_cast<int>(socket)); }

}  // namespace mirt::net
