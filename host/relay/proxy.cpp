#include "relay/proxy.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "gateway/url.hpp"
#include "paths.hpp"
#include "relay/playlist.hpp"

namespace mirt {

namespace {

// The source's headers that reach the page, in this order; all others stay behind.
constexpr std::string_view passedOn[] = {
    "Content-Type", "Content-Length", "Content-Range", "Accept-Ranges", "Cache-Control",
};

bool containsNoCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != text.end();
}

// The copy buffer: a source over TLS comes in pieces of 16 KiB at most, and one write per piece
// would cost the page's side a system call for every one of them. Pieces that arrive together
// go out together, up to this size; whenever the source pauses, what came goes on at once.
// Smaller buffers cost measurably more processor time per byte, here and in the page's reader,
// which wakes for every write; larger ones gain nothing more.
constexpr std::size_t copyBuffer = 512 * 1024;

// Whether the source's length counts the bytes that the page gets. It does not when the client
// decoded a body that the source compressed unasked (under any of its codings), nor when the
// source also sent a Transfer-Encoding: the client then reads the body by that coding and ignores
// the length. Lengths that disagree cannot all hold; the client reads by the last one.
bool lengthHolds(const Headers& source) {
    std::string_view length;
    for (const auto& h : source.list()) {
        if (equalNoCase(h.name, "Content-Encoding") && !h.value.empty() && !equalNoCase(h.value, "identity"))
            return false;
        if (equalNoCase(h.name, "Content-Length")) {
            if (!length.empty() && h.value != length) return false;
            length = h.value;
        }
    }
    return !source.has("Transfer-Encoding");
}

// Receives the source's answer and hands it to the page: a playlist rewritten, anything else
// as it comes.
class Relay final : public Receiver {
public:
    Relay(Reply& reply, Links& links, bool playlistPath)
        : reply_(reply), links_(links), playlistPath_(playlistPath) {}

    bool head(int status, const Headers& source, std::string_view finalUrl) override {
        if (status == 200 && (playlistPath_ || containsNoCase(source.get("Content-Type"), "mpegurl"))) {
            playlist_.emplace(finalUrl, links_, reply_);
            playlist_->begin();
            return !reply_.headOnly();
        }
        for (auto name : passedOn) {
            if (name == "Content-Length" && !lengthHolds(source)) continue;
            if (auto value = source.get(name); !value.empty()) reply_.headers().set(name, value);
        }
        reply_.start(status);
        // A HEAD request wants no body: the exchange ends here, so the head goes out without
        // waiting for the source's body.
        if (reply_.headOnly()) return false;
        held_.reserve(copyBuffer);
        return true;
    }

    bool body(std::string_view bytes) override {
        if (playlist_) return playlist_->take(bytes);
        if (held_.size() + bytes.size() > copyBuffer) {
            if (!flush()) return false;
            if (bytes.size() >= copyBuffer) return reply_.write(bytes);
        }
        held_.append(bytes);
        return true;
    }

    // The source has nothing more for now: the page gets what came, or at least the head, so
    // that a source that stalls before its body leaves the page a cut reply rather than none.
    bool waiting() override {
        if (playlist_) return true;
        return sendWhatCame();
    }

    // What the page gets after the exchange ended as `exchange` says.
    void close(const Exchange& exchange) {
        if (exchange.end == Exchange::End::cancelled) {
            // Nobody is left to read an answer.
            reply_.abort();
            return;
        }
        if (!exchange.answered) {
            fail(reply_, "media", 502);
            return;
        }
        if (playlist_) {
            // A body that broke off ends the playlist like its end.
            playlist_->end();
        } else if (exchange.end == Exchange::End::complete || reply_.headOnly()) {
            // A reply to HEAD is whole with its head, where `head` stopped the exchange.
            if (!flush()) reply_.abort();
        } else {
            // The page must not take a cut-off body for a whole one. It still gets what came,
            // and at least the head: the source may have failed on the very bytes that came
            // with its head.
            sendWhatCame();
            reply_.abort();
        }
    }

private:
    // The bytes held, or at least the head.
    bool sendWhatCame() { return held_.empty() ? reply_.write({}) : flush(); }

    bool flush() {
        bool written = held_.empty() || reply_.write(held_);
        held_.clear();
        return written;
    }

    Reply& reply_;
    Links& links_;
    bool playlistPath_;
    std::optional<Playlist> playlist_;
    std::string held_;  // body bytes that arrived together, written as one
};

}  // namespace

void proxy(Links& links, HttpClient& sourceClient, Reply& reply, const Request& request) {
    auto path = percentDecode(request.path);
    constexpr std::string_view prefix = "/media/", ending = ".m3u8";
    if (!path || !path->starts_with(prefix)) return fail(reply, "404 page not found", 404);
    std::string_view key(*path);
    key.remove_prefix(prefix.size());
    bool playlistPath = key.ends_with(ending);
    if (playlistPath) key.remove_suffix(ending.size());

    auto link = links.lookup(key);
    if (!link) return fail(reply, "404 page not found", 404);

    // The link is kept as the source wrote it, which may hold bytes that a URL cannot, such as a
    // raw space, and the client refuses those. Its written form escapes just them.
    auto url = Url::parse(*link);
    if (!url) return fail(reply, "media", 502);
    // Every exchange has a connection of its own, so HTTP/2 could multiplex nothing here, while
    // its framing and flow control cost about a third more processor time per byte of a long body.
    Outgoing outgoing{.url = url->written(), .http1 = true};
    if (auto range = request.headers.get("Range"); !range.empty())
        outgoing.headers.push_back({"Range", std::string(range)});

    Relay relay(reply, links, playlistPath);
    relay.close(sourceClient.run(outgoing, request.peer, relay));
}

}  // namespace mirt
