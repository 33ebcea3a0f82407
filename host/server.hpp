// The loopback HTTP/1.x server: one thread per connection, each reading requests with the
// header limits, passing them to the one handler and framing its replies.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "http.hpp"
#include "platform/socket.hpp"
#include "request_reader.hpp"

namespace mirt {

class Server {
public:
    Server(Handler handler, ReaderLimits limits = {});
    ~Server();

    // Opens the listening socket; false when the address cannot be taken.
    bool listen(std::string_view address);
    // The address actually listened on, "127.0.0.1:PORT".
    std::string address() const;

    // Accepts connections until `close`, then waits for the open connections to end.
    void serve();
    // Stops accepting and cuts every open connection, idle or busy. Safe from any thread.
    void close();

    std::size_t openConnections();

private:
    void run(net::Handle socket);
    bool enter(net::Handle socket);
    void leave(net::Handle socket);

    Handler handler_;
    ReaderLimits limits_;
    net::Handle listener_ = net::none;
    bool listenerReleased_ = false;  // stopping it closed it too; set under `mutex_`
    std::atomic<bool> closing_{false};
    std::mutex mutex_;  // guards the set of open connections, touched once per connection
    std::condition_variable drained_;
    std::set<net::Handle> open_;
};

}  // namespace mirt
