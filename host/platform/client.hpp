// The outgoing HTTP client, behind a small interface so that another operating system can bring
// its own backend. One exchange runs on the calling thread from the first request to the last
// body byte; the page's connection can cut it short at any moment.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"

namespace mirt {

struct ClientSettings {
    std::chrono::milliseconds timeout{90'000};  // the whole exchange, body included
    int maxRequests = 10;                        // per exchange, redirects included
    std::string caFile;                          // extra CA bundle beside the system's
};

struct Outgoing {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;  // sent in this order
    std::string body;
    // Ask for a compressed transfer. Either way the receiver gets decoded bytes, also from a
    // source that compresses unasked.
    bool compressed = false;
    // Speak HTTP/1.1 even to a source that offers HTTP/2.
    bool http1 = false;
};

// Receives the answer of one exchange. `head` comes once, for the final answer after redirects,
// as soon as its headers are complete; `body` then comes for each piece as it arrives, and
// `waiting` whenever no more has arrived yet. Returning false from any of them ends the exchange
// there.
class Receiver {
public:
    virtual bool head(int status, const Headers& headers, std::string_view finalUrl) = 0;
    virtual bool body(std::string_view bytes) = 0;
    // The client is about to wait for more of the body: what the receiver gathered can go on
    // now. Returning false ends the exchange there.
    virtual bool waiting() { return true; }

protected:
    ~Receiver() = default;
};

struct Exchange {
    enum class End {
        complete,   // the whole answer was delivered
        stopped,    // the receiver asked to stop
        failed,     // no answer, or the answer broke off (see `answered`)
        cancelled,  // the page went away
    };
    End end = End::failed;
    bool answered = false;  // `head` was called
    std::string error;      // what went wrong, for failed and cancelled
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual Exchange run(const Outgoing& request, Peer page, Receiver& receiver) = 0;
};

// The client of this platform. Safe to use from any number of threads at once.
std::unique_ptr<HttpClient> makeHttpClient(const ClientSettings& settings);

}  // namespace mirt
