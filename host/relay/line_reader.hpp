// Splits a body that arrives in pieces into lines, holding at most one unfinished line of
// bounded size. A line ends at a line feed; a carriage return before it is dropped. A line that
// does not fit the buffer together with its line feed ends the reading for good.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace mirt {

class LineReader {
public:
    // Gets each line without its line ending; returns false to stop the reading.
    using Sink = std::function<bool(std::string_view line)>;

    explicit LineReader(std::size_t limit) : limit_(limit) {}

    // Hands every line that the piece completes to the sink. False once the reading is over:
    // a line was too long or the sink said stop.
    bool take(std::string_view piece, const Sink& sink);
    // The end of the body: a last line without a line feed still counts.
    void finish(const Sink& sink);

    bool tooLong() const { return tooLong_; }

private:
    bool deliver(std::string_view line, const Sink& sink);

    std::size_t limit_;
    std::string pending_;  // the start of a line whose line feed has not come yet
    bool over_ = false;
    bool tooLong_ = false;
};

}  // namespace mirt
