#include "connection.hpp"

#include <charconv>
#include <ctime>
#include <exception>

#include "status.hpp"

namespace mirt {

namespace {

// The "Date" header's value, made once a second per thread.
std::string_view httpDate() {
    thread_local std::time_t made = 0;
    thread_local char text[64];
    std::time_t now = std::time(nullptr);
    if (now != made) {
        std::tm utc;
#ifdef _WIN32
        gmtime_s(&utc, &now);
#else
        gmtime_r(&now, &utc);
#endif
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        made = now;
    }
    return text;
}

bool hasBody(int status) { return status >= 200 && status != 204 && status != 304; }

void appendStatusLine(std::string& out, int status) {
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    auto reason = reasonPhrase(status);
    out += ' ';
    if (reason.empty())
        out.append("status code ").append(std::to_string(status));
    else
        out += reason;
    out += "\r\n";
}

// A field value as it goes on the wire. Values copied from a source may hold a bare CR, which
// browsers read as a line break, so that the source could add headers of its own to the page's
// origin (clear its storage, set cookies); CR, LF and NUL become spaces, as a forwarder's must.
void appendFieldValue(std::string& out, std::string_view value) {
    for (char c : value) out += c == '\r' || c == '\n' || c == '\0' ? ' ' : c;
}

// Frames one reply on the connection: a known length, chunks, or the end of the connection.
class ConnectionReply final : public Reply {
public:
    ConnectionReply(net::Handle socket, const Request& request, bool keepAlive)
        : socket_(socket),
          head_(request.method == "HEAD"),
          version_(request.version),
          keepAlive_(keepAlive) {}

    void start(int status) override {
        if (started_) return;
        started_ = true;
        withBody_ = hasBody(status) && !head_;
        if (equalNoCase(headers_.get("Connection"), "close")) {
            keepAlive_ = false;
            headers_.erase("Connection");
        }

        auto length = headers_.get("Content-Length");
        if (!length.empty()) {
            auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), left_);
            fixed_ = ec == std::errc{} && end == length.data() + length.size();
            if (!fixed_) headers_.erase("Content-Length");
        }
        if (withBody_ && !fixed_) {
            if (version_ == 11)
                chunked_ = true;
            else
                keepAlive_ = false;  // the end of the connection marks the end of the body
        }

        appendStatusLine(pending_, status);
        for (const auto& h : headers_.list()) {
            pending_.append(h.name).append(": ");
            appendFieldValue(pending_, h.value);
            pending_ += "\r\n";
        }
        pending_.append("Date: ").append(httpDate()).append("\r\n");
        if (chunked_) pending_ += "Transfer-Encoding: chunked\r\n";
        if (!keepAlive_ && version_ == 11) pending_ += "Connection: close\r\n";
        if (keepAlive_ && version_ == 10) pending_ += "Connection: keep-alive\r\n";
        pending_ += "\r\n";
    }

    bool write(std::string_view bytes) override {
        if (!started_) start(200);
        if (broken_) return false;
        if (bytes.empty()) {
            // Nothing to add yet: the head goes out alone, so the page is not kept waiting for it.
            if (!withBody_ || pending_.empty()) return true;
            net::Piece head{pending_.data(), pending_.size()};
            return flush(&head, 1);
        }
        if (!withBody_) return true;
        if (fixed_) {
            if (bytes.size() > left_) bytes = bytes.substr(0, left_);
            left_ -= bytes.size();
        }
        char size[24];
        net::Piece pieces[4];
        std::size_t n = 0;
        if (!pending_.empty()) pieces[n++] = {pending_.data(), pending_.size()};
        if (chunked_) {
            auto end = std::to_chars(size, size + 16, bytes.size(), 16).ptr;
            *end++ = '\r';
            *end++ = '\n';
            pieces[n++] = {size, static_cast<std::size_t>(end - size)};
        }
        pieces[n++] = {bytes.data(), bytes.size()};
        if (chunked_) pieces[n++] = {"\r\n", 2};
        return flush(pieces, n);
    }

    bool started() const override { return started_; }
    void abort() override { broken_ = true; }
    bool headOnly() const override { return head_; }

    // Ends the reply. False when the connection cannot carry another request.
    bool finish() {
        if (!started_) {
            headers_.set("Content-Length", "0");
            start(200);
        }
        net::Piece pieces[2];
        std::size_t n = 0;
        if (!pending_.empty()) pieces[n++] = {pending_.data(), pending_.size()};
        if (chunked_ && !broken_) pieces[n++] = {"0\r\n\r\n", 5};
        if (n > 0 && !broken_) flush(pieces, n);
        // A body shorter than announced leaves the peer waiting for the rest: end the connection.
        bool complete = !fixed_ || !withBody_ || left_ == 0;
        return keepAlive_ && complete && !broken_;
    }

    bool broken() const { return broken_; }

private:
    bool flush(net::Piece* pieces, std::size_t n) {
        broken_ = !net::sendAll(socket_, pieces, n);
        pending_.clear();
        return !broken_;
    }

    net::Handle socket_;
    bool head_;
    unsigned version_;
    bool keepAlive_;
    bool started_ = false;
    bool withBody_ = false;
    bool fixed_ = false;
    bool chunked_ = false;
    bool broken_ = false;
    std::uint64_t left_ = 0;
    std::string pending_;  // the status line and headers until the first write
};

class SocketSource final : public Source {
public:
    explicit SocketSource(net::Handle socket) : socket_(socket) {}
    long read(char* into, std::size_t size, std::chrono::steady_clock::time_point deadline) override {
        return net::receive(socket_, into, size, deadline);
    }

private:
    net::Handle socket_;
};

void refuse(net::Handle socket, const Refusal& refusal) {
    std::string text;
    appendStatusLine(text, refusal.status);
    text += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    text += refusal.body;
    net::Piece piece{text.data(), text.size()};
    net::sendAll(socket, &piece, 1);
}

// OPTIONS with the target "*" asks about the server as a whole; it has nothing to say.
void answerOptions(Reply& reply) {
    reply.headers().set("Content-Length", "0");
    reply.start(200);
}

}  // namespace

void serveConnection(net::Handle socket, const Handler& handler, ReaderLimits limits) {
    SocketSource source(socket);
    RequestReader reader(source, limits);
    for (;;) {
        Request request;
        Refusal refusal;
        switch (reader.next(request, refusal)) {
            case RequestReader::Outcome::closed:
                return;
            case RequestReader::Outcome::refused:
                refuse(socket, refusal);
                net::drain(socket);
                return;
            case RequestReader::Outcome::request:
                break;
        }
        request.peer.socket = socket;

        ConnectionReply reply(socket, request, reader.keepAlive());
        try {
            if (request.method == "OPTIONS" && request.target == "*")
                answerOptions(reply);
            else
                handler(reply, request);
        } catch (const std::exception&) {
            // A handler that could not finish leaves a reply that cannot be trusted.
            return;
        }
        bool reusable = reply.finish();
        if (reply.broken()) return;
        if (!reusable || !reader.skipBody()) {
            net::drain(socket);
            return;
        }
    }
}

}  // namespace mirt
