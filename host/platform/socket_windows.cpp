#include "platform/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace mirt::net {

namespace {

void startWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET raw(Handle h) { return static_cast<SOCKET>(h); }

bool parseAddress(std::string_view text, sockaddr_in& out) {
    auto parts = splitAddress(text);
    if (!parts) return false;
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(parts->port);
    return inet_pton(AF_INET, parts->host.c_str(), &out.sin_addr) == 1;
}

// Whether `events` came on the socket before the deadline.
bool ready(SOCKET s, SHORT events, Deadline deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    WSAPOLLFD p{s, events, 0};
    return WSAPoll(&p, 1, static_cast<INT>(std::min<long long>(left.count(), 1 << 30))) > 0;
}

// The page's socket can turn non-blocking under the host's feet: the outgoing client's wait
// watches it through WSAEventSelect, which leaves it so for good. Where Winsock would block, the
// caller waits here for a second at most (never past the deadline) and tries again, so that a
// socket cut meanwhile is noticed by the next try.
void waitRound(SOCKET s, SHORT events, Deadline deadline) {
    ready(s, events, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
}

// Sockets must not leak into the browser that the host starts.
void keepPrivate(SOCKET s) { SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

}  // namespace

Handle listenOn(std::string_view address) {
    startWinsock();
    sockaddr_in where;
    if (!parseAddress(address, where)) return none;
    // Overlapped, as socket() would make it: on a socket without it Windows runs one operation
    // at a time, so closing or cutting it from another thread would wait for a blocked accept or
    // recv instead of ending it. Accepted sockets take the listener's kind.
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return none;
    // No other program may bind the same address while the host holds it.
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(s, SOMAXCONN) != 0) {
        closesocket(s);
        return none;
    }
    return static_cast<Handle>(s);
}

std::string localAddress(Handle socket) {
    sockaddr_in a{};
    int len = sizeof a;
    if (getsockname(raw(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

Handle accept(Handle listener) {
    for (;;) {
        SOCKET s = ::accept(raw(listener), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            keepPrivate(s);
            BOOL on = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            return static_cast<Handle>(s);
        }
        int e = WSAGetLastError();
        if (e == WSAECONNRESET || e == WSAEINTR) continue;
        if (e == WSAEMFILE || e == WSAENOBUFS) {
            Sleep(10);
            continue;
        }
        return none;
    }
}

long receive(Handle socket, char* into, std::size_t size, Deadline deadline) {
    for (;;) {
        if (deadline != Deadline::max() && !ready(raw(socket), POLLRDNORM, deadline)) return -1;
        int n = recv(raw(socket), into, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
        if (n != SOCKET_ERROR) return n;
        if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
        waitRound(raw(socket), POLLRDNORM, deadline);
    }
}

bool sendAll(Handle socket, Piece* pieces, std::size_t count) {
    while (count > 0) {
        WSABUF buffers[8];
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, 8));
        for (DWORD i = 0; i < n; ++i)
            buffers[i] = {static_cast<ULONG>(pieces[i].size), const_cast<char*>(pieces[i].data)};
        DWORD sent = 0;
        if (WSASend(raw(socket), buffers, n, &sent, 0, nullptr, nullptr) != 0) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
            waitRound(raw(socket), POLLWRNORM, Deadline::max());
            continue;
        }
        skipSent(pieces, count, sent);
    }
    return true;
}

bool hungUp(Handle socket, bool& stillReadable) {
    stillReadable = false;
    WSAPOLLFD p{raw(socket), POLLRDNORM, 0};
    int ready = WSAPoll(&p, 1, 0);
    if (ready < 0) return true;
    if (ready == 0) return false;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
    char c;
    int n = recv(raw(socket), &c, 1, MSG_PEEK);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return false;
    stillReadable = n > 0;
    return n <= 0;
}

// Winsock's shutdown applies to connected sockets only: on a listener it fails and leaves a
// blocked accept waiting. Closing the socket is what ends the accept (WSAEINTR, then
// WSAENOTSOCK on the retry) and the listening.
bool stopListening(Handle listener) {
    closesocket(raw(listener));
    return true;
}

// Winsock does not promise that shutdown ends a receive or send that another thread is blocked
// in (an idle kept-alive connection would then wait for the page forever); cancelling the
// socket's outstanding operations does end them, at once.
void cut(Handle socket) {
    CancelIoEx(reinterpret_cast<HANDLE>(raw(socket)), nullptr);
    shutdown(raw(socket), SD_BOTH);
}

void drain(Handle socket) {
    shutdown(raw(socket), SD_SEND);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    char sink[4096];
    for (int i = 0; i < 64 && receive(socket, sink, sizeof sink, until) > 0; ++i) {
    }
}

void close(Handle socket) { closesocket(raw(socket)); }

}  // namespace mirt::net
