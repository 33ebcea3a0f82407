// Rewriting of an HLS playlist on its way to the page: every address in it, of a segment, a
// variant playlist, a key or an initialisation section, becomes a media link, so the page
// fetches all of them through the relay and never learns where they are.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/links.hpp"
#include "gateway/url.hpp"
#include "http.hpp"
#include "relay/line_reader.hpp"

namespace mirt {

// The most of a source's body that is read for one playlist (8 MiB).
inline constexpr std::size_t playlistReadCap = 8'388'608;
// What the line buffer holds: one line together with its line ending.
inline constexpr std::size_t playlistLineLimit = 65'536;

// The media link for an address as written in a playlist served from `base`: the address
// resolved against the base, then named and recorded by `mediaURL`. Empty when the address
// cannot be parsed or `mediaURL` refuses it.
std::string linkFor(std::string_view address, const std::optional<Url>& base, Links& links);

// One line as the page gets it, without its line ending: trimmed of white space; a tag line
// ("#...") with each URI attribute's address replaced by its link; any other non-empty line
// replaced by its link as a whole.
std::string rewriteLine(std::string_view line, const std::optional<Url>& base, Links& links);

// A playlist being rewritten as its body arrives. One unfinished line is held at a time.
// Rewritten lines gather in a small buffer that goes to the page whenever it fills and whenever
// the lines of the piece that arrived are done, so no line waits for more of the source's body.
// A line too long for the line buffer ends the playlist there without a word; so does the read
// cap.
class Playlist {
public:
    // `base` is the address the playlist was finally served from, after redirects.
    Playlist(std::string_view base, Links& links, Reply& reply);

    // Status 200 and the playlist type; nothing else of the source's answer goes on.
    void begin();
    // Rewrites and writes the lines that the piece completes. False when no more of the body
    // is wanted: the playlist ended early or the page can no longer be written to.
    bool take(std::string_view piece);
    // The body ended, or reading it failed: the last line without a line feed is written too.
    void end();

private:
    bool emit(std::string_view line);
    bool flush();

    static constexpr std::size_t flushSize = 16'384;

    std::optional<Url> base_;
    Links& links_;
    Reply& reply_;
    LineReader lines_{playlistLineLimit};
    LineReader::Sink sink_;
    std::size_t read_ = 0;
    std::string out_;  // rewritten lines not yet written
};

}  // namespace mirt
