// The few socket calls the server makes, over the system's own handles.
#pragma once

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirt::net {

using Handle = std::intptr_t;
inline constexpr Handle none = -1;
using Deadline = std::chrono::steady_clock::time_point;

struct HostPort {
    std::string host;
    std::uint16_t port;
};
// "address:port" taken apart at its last colon; nothing when the port is not a number up to
// 65535. Whether the address is one is for the system to say.
inline std::optional<HostPort> splitAddress(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto digits = text.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc{} || end != digits.data() + digits.size() || port > 65535) return std::nullopt;
    return HostPort{std::string(text.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

// A listening TCP socket on an IPv4 "address:port"; port 0 picks a free one.
Handle listenOn(std::string_view address);
// The "address:port" a socket is bound to.
std::string localAddress(Handle socket);
// Waits for the next connection; `none` once the listener was stopped or failed.
Handle accept(Handle listener);
// Stops a listener for good, from any thread: a blocked `accept` on it returns `none`, and new
// connections are refused. True when that also released the handle, which must then never be
// closed again.
bool stopListening(Handle listener);

// Receives up to `size` bytes, waiting until `deadline` at the latest. Returns the count, 0 at
// the end of the stream, -1 on an error or a passed deadline.
long receive(Handle socket, char* into, std::size_t size, Deadline deadline);

struct Piece {
    const char* data;
    std::size_t size;
};
// Sends every piece, in order; false when the peer cannot be written to.
bool sendAll(Handle socket, Piece* pieces, std::size_t count);

// Drops the first `sent` bytes of the pieces after a partial send: the pieces sent whole go, and
// the next one starts where the send stopped.
inline void skipSent(Piece*& pieces, std::size_t& count, std::size_t sent) {
    while (count > 0 && sent >= pieces->size) {
        sent -= pieces->size;
        ++pieces;
        --count;
    }
    if (count > 0) {
        pieces->data += sent;
        pieces->size -= sent;
    }
}

// True when the peer has closed or reset the connection. Bytes waiting to be read (a next
// request) do not count; `stillReadable` then says the socket will stay readable.
bool hungUp(Handle socket, bool& stillReadable);

// Ends every direction at once: blocked calls on the socket return.
void cut(Handle socket);
// Stops sending and reads what the peer still sends for a short while, so that a peer whose
// last request was not read whole sees the reply rather than a reset.
void drain(Handle socket);
void close(Handle socket);

}  // namespace mirt::net
