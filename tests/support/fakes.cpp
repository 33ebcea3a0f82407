/*
 * Runs a node process as a child and steers it from the tests. One line of JSON on the child's
 * standard output tells where the fakes and their control address are; from then on everything
 * goes through control(), over HTTP. The calls for rules, resets and logs build a path for it and
 * decode what comes back. The child's standard input carries no data: holding its write end open
 * keeps the child alive, and stop() closes it.
 */
#include "support/fakes.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <boost/json/src.hpp>  // header-only Boost.JSON: in this one file of the test program
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mirt::test {

namespace json = boost::json;

namespace {

constexpr int startLimitMs = 180'000;  // the first start of a build folder also makes the media

const std::string fakesDir = MIRT_BINARY_DIR "/fakes";

// Reads one line from the process's standard output.
std::string readLine(int fd) {
    std::string line;
    char c;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The limit applies to each byte, not to the whole line. A child that exits early closes
        // its end of the pipe, so read returns 0 and the failure shows at once instead of after
        // the limit.
        if (poll(&p, 1, startLimitMs) <= 0 || read(fd, &c, 1) != 1) {
            throw std::runtime_error("the fake sources did not start (tests/fakes/serve.mjs)");
        }
        if (c == '\n') return line;
        line += c;
    }
}

std::string text(const json::value& v) { return std::string(v.as_string()); }

// libcurl calls this for each piece received. Returning any other number than the bytes offered
// would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

}  // namespace

// The form of std::equal with four iterators also compares lengths, so "Host" does not match
// "Hosts". The result points into this request and is valid as long as its headers are unchanged.
std::string_view FakeRequest::header(std::string_view name) const {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    auto same = [&](char a, char b) { return lower(a) == lower(b); };
    for (const auto& [n, v] : headers) {
        if (std::equal(n.begin(), n.end(), name.begin(), name.end(), same)) return v;
    }
    return {};
}

Fakes& Fakes::shared() {
    // The language starts a local static once even when threads race here, and a constructor that
    // throws is tried again on the next call.
    static Fakes fakes;
    return fakes;
}

Fakes::Fakes() {
    int in[2], out[2];
    // The close-on-exec flag keeps these descriptors out of the child; the copies made as 0 and 1
    // below do not carry it. If the child inherited in[1], it would hold its own input open and
    // never see it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = MIRT_SOURCE_DIR "/tests/fakes/serve.mjs";
    const std::string tlsDir = fakesDir + "/tls", mediaDir = fakesDir + "/media";
    const char* argv[] = {"node",  script.c_str(), tlsDir.c_str(), "--samples",
                          "--media", mediaDir.c_str(), nullptr};
    // posix_spawnp returns an error number, with 0 for success, and does not report through errno.
    int failed = posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // The parent must drop its copy of the writing end, or readLine would not see the end of the
    // stream when the child dies.
    close(out[1]);
    input_ = in[1];
    if (failed) {
        close(out[0]);
        throw std::runtime_error("cannot start node");
    }
    std::string line;
    try {
        line = readLine(out[0]);
    } catch (...) {
        close(out[0]);
        stop();  // the destructor does not run for a constructor that throws
        throw;
    }
    close(out[0]);  // nothing more comes

    // The references taken below point into this value, so it has to stay in scope until the
    // origins are copied.
    const auto parsed = json::parse(line);
    const auto& ready = parsed.as_object();
    control_ = text(ready.at("control"));
    caFile_ = text(ready.at("caFile"));
    wrongCertFile_ = text(ready.at("wrongCertFile"));
    for (const auto& [name, origin] : ready.at("origins").as_object()) {
        origins_.emplace(std::string(name), text(origin));
    }
}

Fakes::~Fakes() { stop(); }

void Fakes::stop() {
    close(input_);
    // It ends on its own once its input closes; a process that hangs is not waited for forever.
    for (int i = 0; i < 100; ++i) {
        // With WNOHANG the result is 0 while the child still runs. The child's id or an error both
        // mean that there is nothing left to wait for. The loop allows about 2 seconds.
        if (waitpid(pid_, nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    // A killed child still has to be collected, or it would stay behind as a zombie.
    waitpid(pid_, nullptr, 0);
}

const std::string& Fakes::origin(std::string_view name) const {
    auto it = origins_.find(name);
    // A misspelt name fails here rather than yielding an empty address.
    if (it == origins_.end()) throw std::invalid_argument("no fake named " + std::string(name));
    return it->second;
}

std::string Fakes::control(bool post, const std::string& path, std::string_view body) const {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    const std::string url = control_ + path;
    std::string answer;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which is needed in a program with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10'000L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    if (post) {
        // libcurl keeps this pointer without copying, so body must live until the transfer is
        // done. An empty view may hold a null pointer, which libcurl would take as a request to
        // fetch the data through a callback.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
        // The size is given because a string_view need not end in a zero byte.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    long status = 0;
    CURLcode code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // A failed transfer is reported first, since there may be no status then. Any status but 200
    // throws with the text of the answer.
    if (code != CURLE_OK) throw std::runtime_error(path + ": " + curl_easy_strerror(code));
    if (status != 200) throw std::runtime_error(path + ": " + answer);
    return answer;
}

void Fakes::rule(std::string_view name, std::string_view json) {
    control(true, "/rule/" + std::string(name), json);
}

void Fakes::reset(std::string_view name) { control(true, "/reset/" + std::string(name)); }

void Fakes::reset() { control(true, "/reset"); }

std::vector<FakeRequest> Fakes::requests(std::string_view name) const {
    std::vector<FakeRequest> list;
    const auto log = json::parse(control(false, "/requests/" + std::string(name)));
    for (const auto& item : log.as_array()) {
        const auto& r = item.as_object();
        // to_number accepts whole and fractional JSON numbers alike, so a time without a fraction
        // is read too.
        FakeRequest request{text(r.at("method")), text(r.at("path")), {}, text(r.at("body")),
                            r.at("at").to_number<double>()};
        // Headers arrive as pairs in an array, which keeps their order and any repeated names.
        for (const auto& h : r.at("headers").as_array()) {
            request.headers.emplace_back(text(h.as_array().at(0)), text(h.as_array().at(1)));
        }
        list.push_back(std::move(request));
    }
    return list;
}

std::vector<FakeGone> Fakes::gone(std::string_view name) const {
    std::vector<FakeGone> list;
    const auto log = json::parse(control(false, "/gone/" + std::string(name)));
    for (const auto& item : log.as_array()) {
        const auto& g = item.as_object();
        list.push_back({text(g.at("method")), text(g.at("path")), g.at("at").to_number<double>(),
                        g.at("sent").to_number<std::uint64_t>()});
    }
    return list;
}

}  // namespace mirt::test
