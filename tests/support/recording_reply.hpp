// A reply that keeps what a handler sends, for testing handlers without a socket. It frames
// nothing: `body` holds exactly the bytes written, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http.hpp"

namespace mirt::test {

class RecordingReply final : public Reply {
public:
    int status = 0;
    std::string body;
    bool aborted = false;
    int writes = 0;
    std::size_t brokenAfter = SIZE_MAX;  // writes that succeed before the page "goes away"
    bool head = false;  // the page asked with HEAD: no body is wanted
    // Called with each piece before it is kept.
    std::function<void(std::string_view)> onWrite;

    void start(int code) override {
        if (status == 0) status = code;
    }
    bool write(std::string_view bytes) override {
        if (status == 0) start(200);
        if (aborted || static_cast<std::size_t>(writes) >= brokenAfter) return false;
        ++writes;
        if (onWrite) onWrite(bytes);
        body.append(bytes);
        return true;
    }
    bool started() const override { return status != 0; }
    bool headOnly() const override { return head; }
    void abort() override { aborted = true; }

    std::string header(std::string_view name) const { return std::string(headers_.get(name)); }
    const Headers& sent() const { return headers_; }
};

}  // namespace mirt::test
