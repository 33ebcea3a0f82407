// The fake outside sources, for C++ tests: one node process (tests/fakes/serve.mjs) with five
// local HTTPS fakes, "mirror1", "mirror2", "vost", "studio" and "media", that answer the sample
// documents by default and whatever rules a test adds (the rule fields: tests/fakes/fake.mjs).
// The host under test reaches them by trusting caFile().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirt::test {

// One request as a fake received it.
struct FakeRequest {
    std::string method;
    std::string path;  // the query included, exactly as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    double at = 0;  // arrival, milliseconds since 1970

    // First value of the header, names compared without regard to case; empty when absent.
    std::string_view header(std::string_view name) const;
};

// A client that went away before its answer was complete.
struct FakeGone {
    std::string method;
    std::string path;
    double at = 0;          // when the connection closed, milliseconds since 1970
    std::uint64_t sent = 0;  // body bytes written until then
};

class Fakes {
public:
    // The instance of this test program: started on first use, stopped at exit.
    static Fakes& shared();

    // Starts the process and waits for its origins; throws when it does not come up.
    Fakes();
    ~Fakes();
    Fakes(const Fakes&) = delete;
    Fakes& operator=(const Fakes&) = delete;

    const std::string& origin(std::string_view name) const;  // "https://127.0.0.1:PORT"
    const std::string& caFile() const { return caFile_; }
    // A self-signed certificate for the same names: trusting it instead of caFile() must fail.
    const std::string& wrongCertFile() const { return wrongCertFile_; }

    // Adds a rule, given as JSON text, e.g. {"path": "/x", "status": 503}. Rules added later
    // come after; the first that matches answers.
    void rule(std::string_view name, std::string_view json);
    // Drops the fake's rules (the samples stay) and its logs; without a name, of every fake.
    void reset(std::string_view name);
    void reset();

    std::vector<FakeRequest> requests(std::string_view name) const;
    std::vector<FakeGone> gone(std::string_view name) const;

private:
    void stop();
    std::string control(bool post, const std::string& path, std::string_view body = {}) const;

    int pid_ = -1;
    int input_ = -1;  // the process ends when this closes
    std::string control_;
    std::string caFile_;
    std::string wrongCertFile_;
    std::map<std::string, std::string, std::less<>> origins_;
};

}  // namespace mirt::test
