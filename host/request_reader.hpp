// Reads requests off one connection: the HTTP/1.x framing, the header's size and time limits,
// and the malformations the server answers by itself before any handler runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http.hpp"

namespace mirt {

// Where the reader takes its bytes from: blocking reads with an optional time limit.
class Source {
public:
    // Reads at least one byte into `into` (up to `size`), waiting no later than `deadline`.
    // Returns the count, 0 at the end of the stream, -1 on an error or when the deadline passed.
    virtual long read(char* into, std::size_t size,
                      std::chrono::steady_clock::time_point deadline) = 0;

protected:
    ~Source() = default;
};

struct ReaderLimits {
    std::chrono::milliseconds headerTime{5000};  // to receive a whole request header
    std::size_t headerBytes = 1 << 20;            // request line and fields together
};

// The server's own answer to a request it cannot read.
struct Refusal {
    int status = 400;
    std::string body;
};

class RequestReader {
public:
    enum class Outcome {
        request,   // a request is in `request`
        closed,    // the peer closed, stopped sending, or the header time ran out: no reply
        refused,   // the server answers by itself with `refusal` and closes
    };

    RequestReader(Source& source, ReaderLimits limits);
    ~RequestReader();

    // Reads the next request header. The first request's time runs from construction, each
    // later one's from its first byte; between requests the reader waits without a limit.
    Outcome next(Request& request, Refusal& refusal);

    // After the reply: reads and drops what is left of the request's body. False when the
    // connection cannot carry another request (a body too large to drain, or a broken one).
    bool skipBody();

    bool keepAlive() const;

private:
    struct Parser;
    Source& source_;
    ReaderLimits limits_;
    std::string buffer_;  // bytes read but not yet parsed
    std::chrono::steady_clock::time_point started_;
    bool first_ = true;
    std::unique_ptr<Parser> parser_;
};

}  // namespace mirt
