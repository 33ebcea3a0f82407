#include "gateway/upstream.hpp"

namespace mirt {

namespace {

// What is read past the end of the first value, unused, while it comes without a pause, so that
// a body that ends soon after it (a closing line feed, say) is read to its end and the connection
// to the source can be reused.
constexpr std::size_t trailingAllowance = 64 * 1024;

// Keeps the body up to the cap, and stops reading once the first JSON value is complete.
class JsonBody final : public Receiver {
public:
    bool head(int status, const Headers&, std::string_view) override {
        status_ = status;
        return status == 200;  // any other answer is a failure, its body unread
    }

    bool body(std::string_view bytes) override {
        if (complete_) {
            trailing_ += bytes.size();
            return trailing_ <= trailingAllowance;
        }
        std::size_t room = sourceBodyCap - text_.size();
        if (bytes.size() > room) {
            // The body goes on past the cap, so the value must end within it. The first byte past
            // the cap shows whether a number at the cap's edge ends there or goes on.
            text_.append(bytes.substr(0, room));
            complete_ = boundary_.feed(bytes.substr(0, room + 1));
            cut_ = !complete_;
            return false;
        }
        text_.append(bytes);
        complete_ = boundary_.feed(bytes);
        return true;
    }

    // Once the value is whole, nothing more is waited for: a source that pauses after it (or
    // never ends its body) does not hold the answer up.
    bool waiting() override { return !complete_; }

    int status() const { return status_; }
    bool complete() const { return complete_; }
    bool cut() const { return cut_; }
    const std::string& text() const { return text_; }

private:
    int status_ = 0;
    std::string text_;
    json::Boundary boundary_;
    bool complete_ = false;
    bool cut_ = false;
    std::size_t trailing_ = 0;
};

}  // namespace

std::string upstream(const Sources& sources, Peer page, const std::string& target,
                     const std::string& body, bool studio, json::Value& value) {
    Outgoing request{.method = body.empty() ? "GET" : "POST", .url = target, .body = body,
                     .compressed = true};
    request.headers = {{"User-Agent", "Mirt/0.9"}, {"Accept", "application/json"}};
    if (!body.empty()) request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    if (studio) {
        request.headers.push_back({"Site-Id", "5"});
        request.headers.push_back({"Referer", sources.studioReferer});
    }

    JsonBody answer;
    Exchange exchange = sources.client.run(request, page, answer);
    switch (exchange.end) {
        case Exchange::End::failed:
            // Nothing after the first value counts, so neither does a body that breaks off there.
            if (answer.status() == 200 && answer.complete()) break;
            return exchange.error;
        case Exchange::End::cancelled:
            return exchange.error;
        case Exchange::End::stopped:
        case Exchange::End::complete:
            break;
    }
    if (answer.status() != 200) return "source HTTP " + std::to_string(answer.status());
    if (answer.cut()) return std::string(json::cutDescription);
    return json::decode(answer.text(), value);
}

}  // namespace mirt
