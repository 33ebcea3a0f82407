// A yardstick for the relay: the simplest TLS-terminating hop, written by hand on OpenSSL.
// Plain TCP in, TLS to the origin out, bytes passed both ways unread (no HTTP, no links, no
// libcurl), a thread per connection, and whatever arrived together sent on as one write, as
// the relay does. What remains of the relay's cost beside it is the price of a hop as such.
//
// Usage: tls_hop LISTEN_PORT ORIGIN_PORT CA_FILE   (all on 127.0.0.1; Linux, OpenSSL)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

SSL_CTX* context;
int originPort;
constexpr std::size_t gather = 512 * 1024;  // the relay's copy buffer

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Decrypts all the origin has sent so far into `buffer` (up to its size). False once the
// origin's side is closed or broken; `full` tells that more may be waiting inside OpenSSL.
bool drain(SSL* tls, std::vector<char>& buffer, std::size_t& have, bool& full) {
    have = 0;
    full = false;
    while (have < buffer.size()) {
        int n = SSL_read(tls, buffer.data() + have, static_cast<int>(buffer.size() - have));
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            continue;
        }
        return SSL_get_error(tls, n) == SSL_ERROR_WANT_READ;
    }
    full = true;
    return true;
}

void serve(int page) {
    int origin = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(originPort);
    SSL* tls = SSL_new(context);
    int one = 1;
    setsockopt(origin, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(page, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), "127.0.0.1");
    SSL_set_fd(tls, origin);
    if (connect(origin, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && SSL_connect(tls) == 1) {
        fcntl(origin, F_SETFL, O_NONBLOCK);
        std::vector<char> buffer(gather);
        pollfd watch[2] = {{page, POLLIN, 0}, {origin, POLLIN, 0}};
        bool more = false;
        for (bool open = true; open;) {
            if (more) {
                watch[0].revents = 0;
                watch[1].revents = POLLIN;
            } else if (poll(watch, 2, -1) < 0) {
                break;
            }
            if (watch[0].revents & (POLLIN | POLLHUP)) {
                // Requests are small: one read and one blocking write each.
                ssize_t n = recv(page, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n == 0) break;
                if (n > 0) {
                    fcntl(origin, F_SETFL, 0);
                    open = SSL_write(tls, buffer.data(), static_cast<int>(n)) > 0;
                    fcntl(origin, F_SETFL, O_NONBLOCK);
                }
            }
            if (open && (watch[1].revents & (POLLIN | POLLHUP))) {
                std::size_t have = 0;
                open = drain(tls, buffer, have, more);
                if (!sendAll(page, buffer.data(), have)) open = false;
            }
        }
    }
    SSL_free(tls);
    close(origin);
    close(page);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tls_hop LISTEN_PORT ORIGIN_PORT CA_FILE\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    originPort = std::atoi(argv[2]);
    context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context, argv[3], nullptr) != 1) {
        std::fprintf(stderr, "tls_hop: cannot read %s\n", argv[3]);
        return 1;
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at = loopback(std::atoi(argv[1]));
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 128) != 0) {
        std::perror("tls_hop");
        return 1;
    }
    for (;;) {
        int page = accept(listener, nullptr, nullptr);
        if (page >= 0) std::thread(serve, page).detach();
    }
}
