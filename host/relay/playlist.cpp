#include "relay/playlist.hpp"

#include "relay/uri_pattern.hpp"
#include "relay/white_space.hpp"

namespace mirt {

namespace {

// The written form with the scheme in lower case, its standard form: schemes are
// case-insensitive, and "HTTP://" must reach `mediaURL` as the "http://" that it turns into
// "https://".
std::string standardForm(const Url& url) {
    auto text = url.written();
    for (std::size_t i = 0; i < url.scheme().size(); ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + ('a' - 'A'));
    return text;
}

}  // namespace

std::string linkFor(std::string_view address, const std::optional<Url>& base, Links& links) {
    if (!base) return {};
    auto reference = Url::parse(address);
    if (!reference) return {};
    return mediaURL(standardForm(base->resolve(*reference)), links);
}

std::string rewriteLine(std::string_view line, const std::optional<Url>& base, Links& links) {
    line = trimSpace(line);
    if (line.empty()) return {};
    if (!line.starts_with('#')) return linkFor(line, base, links);

    std::string out;
    out.reserve(line.size());
    std::size_t done = 0;
    while (auto match = uriPattern(line, done)) {
        out.append(line.substr(done, match->begin - done));
        out.append("URI=\"").append(linkFor(match->address, base, links)).append("\"");
        done = match->end;
    }
    out.append(line.substr(done));
    return out;
}

Playlist::Playlist(std::string_view base, Links& links, Reply& reply)
    : links_(links), reply_(reply), sink_([this](std::string_view line) { return emit(line); }) {
    // A base that names no absolute address resolves nothing: every link is then empty.
    if (auto parsed = Url::parse(base); parsed && parsed->hasScheme()) base_ = std::move(parsed);
}

void Playlist::begin() {
    reply_.headers().set("Content-Type", "application/vnd.apple.mpegurl");
    reply_.start(200);
}

bool Playlist::take(std::string_view piece) {
    // After the cap the body counts as ended; the line that the cap splits is a whole line.
    bool capped = piece.size() >= playlistReadCap - read_;
    if (capped) piece = piece.substr(0, playlistReadCap - read_);
    read_ += piece.size();
    bool more = lines_.take(piece, sink_);
    // Every line that the piece completed goes out before the next piece is waited for.
    return flush() && more && !capped;
}

void Playlist::end() {
    lines_.finish(sink_);
    flush();
}

bool Playlist::emit(std::string_view line) {
    // `rewriteLine` records every link it hands out before the line goes into the buffer.
    out_ += rewriteLine(line, base_, links_);
    out_ += '\n';
    return out_.size() < flushSize || flush();
}

bool Playlist::flush() {
    // One write per line would cost a system call per line: a playlist of 20,000 segments
    // took half a second that way.
    bool written = out_.empty() || reply_.write(out_);
    out_.clear();
    return written;
}

}  // namespace mirt
