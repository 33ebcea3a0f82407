/*
 * Cuts arriving pieces at line feeds and passes each line to the sink, carrying an unfinished one
 * over in `pending_`. Once `over_` is set, by a long line, the sink or `finish`, later pieces are
 * ignored.
 */
#include "relay/line_reader.hpp"

namespace mirt {

bool LineReader::take(std::string_view piece, const Sink& sink) {
    // The buffer holds a line and its line feed, so the line itself has one byte less.
    const std::size_t longest = limit_ - 1;
    while (!over_ && !piece.empty()) {
        auto feed = piece.find('\n');
        auto length = feed == std::string_view::npos ? piece.size() : feed;
        // With a limit of 8, a line of 7 bytes passes and one of 8 ends the reading, even before
        // its line feed arrives.
        if (pending_.size() + length > longest) {
            pending_.clear();
            pending_.shrink_to_fit();
            over_ = tooLong_ = true;
            break;
        }
        if (feed == std::string_view::npos) {
            pending_.append(piece);
            break;
        }
        if (pending_.empty()) {
            // A line that lies whole within the piece is delivered without a copy.
            deliver(piece.substr(0, feed), sink);
        } else {
            pending_.append(piece.substr(0, feed));
            deliver(pending_, sink);
            pending_.clear();
        }
        piece.remove_prefix(feed + 1);
    }
    return !over_;
}

void LineReader::finish(const Sink& sink) {
    if (!over_ && !pending_.empty()) deliver(pending_, sink);
    pending_.clear();
    over_ = true;
}

bool LineReader::deliver(std::string_view line, const Sink& sink) {
    // This happens after the length check, so the carriage return counts towards the limit.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!sink(line)) over_ = true;
    return !over_;
}

}  // namespace mirt
