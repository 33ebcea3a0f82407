/*
 * Accepts connections on one listening socket and serves each on its own thread, sharing a set of
 * open sockets. A socket joins the set before its thread starts and leaves it when the connection
 * ends. Closing cuts the sockets in the set, and both the accept loop and the destructor wait for
 * it to empty, because the threads still use this object.
 */
#include "server.hpp"

#include "connection.hpp"
#include "platform/thread.hpp"

namespace mirt {

namespace {
// Deeply nested answers are walked recursively on the connection's thread.
constexpr std::size_t connectionStack = 8 << 20;
}  // namespace

Server::Server(Handler handler, ReaderLimits limits)
    : handler_(std::move(handler)), limits_(limits) {}

Server::~Server() {
    close();
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return open_.empty(); });
    if (listener_ != net::none && !listenerReleased_) net::close(listener_);
}

bool Server::listen(std::string_view address) {
    listener_ = net::listenOn(address);
    return listener_ != net::none;
}

std::string Server::address() const { return net::localAddress(listener_); }

void Server::serve() {
    while (!closing_) {
        net::Handle socket = net::accept(listener_);
        if (socket == net::none) break;
        if (!enter(socket)) {
            net::close(socket);
            continue;
        }
        if (!startThread([this, socket] { run(socket); }, connectionStack)) {
            leave(socket);
            net::close(socket);
        }
    }
    // A failed accept ends the loop too; without this cut the wait below could last as long as an
    // idle peer stays.
    close();
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return open_.empty(); });
}

void Server::close() {
    std::lock_guard lock(mutex_);
    if (closing_.exchange(true)) return;
    if (listener_ != net::none) listenerReleased_ = net::stopListening(listener_);
    for (net::Handle s : open_) net::cut(s);
}

std::size_t Server::openConnections() {
    std::lock_guard lock(mutex_);
    return open_.size();
}

bool Server::enter(net::Handle socket) {
    std::lock_guard lock(mutex_);
    // Tested under the mutex that `close` holds while cutting, so a socket is either in the set in
    // time to be cut or refused here.
    if (closing_) return false;
    open_.insert(socket);
    return true;
}

void Server::leave(net::Handle socket) {
    std::lock_guard lock(mutex_);
    open_.erase(socket);
    // Notified under the lock, since the destructor may go on to destroy `drained_` once it sees
    // the set empty.
    if (open_.empty()) drained_.notify_all();
}

void Server::run(net::Handle socket) {
    serveConnection(socket, handler_, limits_);
    // Leave before the handle is released, so that `close` never cuts a reused handle.
    leave(socket);
    net::close(socket);
}

}  // namespace mirt
