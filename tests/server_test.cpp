// The server's own behaviour: framing, keep-alive, the header limits and deadline, the answers
// it gives without any handler, and closing.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "platform/socket.hpp"
#include "support/test_host.hpp"
#include "support/wire.hpp"

using namespace std::chrono_literals;
using mirt::test::Answer;
using mirt::test::request;
using mirt::test::TestHost;
using mirt::test::Wire;

namespace {

// Only the header time is shortened, so that the deadline tests finish quickly; the other limits
// keep their defaults.
mirt::HostOptions shortLimits() {
    mirt::HostOptions o;
    o.limits.headerTime = 300ms;
    return o;
}

}  // namespace

TEST(Server, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    TestHost host;
    Wire w(host.address());
    // Both requests leave in one send, so the second may already be waiting while the first is
    // answered. The differing statuses, 200 and 404, show that the order is kept.
    std::string two = request("GET", "/alive", host.address()) + request("GET", "/nothing", host.address());
    ASSERT_TRUE(w.send(two));
    EXPECT_EQ(w.read().status, 200);
    EXPECT_EQ(w.read().status, 404);
    // The same connection still serves.
    w.send(request("HEAD", "/alive", host.address()));
    // The argument tells the reader that no body follows. Without it, a Content-Length in a HEAD
    // answer would make read wait for bytes that never come.
    Answer head = w.read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
}

TEST(Server, SpeaksHttp10WithAndWithoutKeepAlive) {
    TestHost host;
    {
        Wire w(host.address());
        w.send("GET /alive HTTP/1.0\r\nHost: " + host.address() + "\r\n\r\n");
        EXPECT_EQ(w.read().status, 200);
        // HTTP/1.0 without a Connection header means one answer and then the end of the
        // connection.
        EXPECT_TRUE(w.closed(2s));
    }
    Wire w(host.address());
    w.send("GET /alive HTTP/1.0\r\nHost: " + host.address() + "\r\nConnection: keep-alive\r\n\r\n");
    Answer a = w.read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.get("Connection"), "keep-alive");
    // This request does not ask for keep-alive. Its answer proves that the connection outlived the
    // previous one.
    w.send("GET /alive HTTP/1.0\r\nHost: " + host.address() + "\r\n\r\n");
    EXPECT_EQ(w.read().status, 200);
}

// Each row is sent raw, because request() always writes a well-formed first line and exactly one
// Host. The rows also pin which error wins when a request is wrong in two ways: an unknown or
// repeated coding gives 501 even beside a Content-Length, while plain chunked beside a
// Content-Length gives 400.
TEST(Server, AnswersMalformedRequestsItselfAndCloses) {
    TestHost host;
    std::string h = "Host: " + host.address() + "\r\n";
    struct Case {
        std::string raw;
        int status;
        std::string body;
    } cases[] = {
        {"GARBAGE\r\n\r\n", 400, "400 Bad Request"},
        {"GET /alive HTTP/1.1\r\n\r\n", 400, "400 Bad Request: missing required Host header"},
        {"GET /alive HTTP/1.1\r\n" + h + h + "\r\n", 400, "400 Bad Request: too many Host headers"},
        {"GET /alive HTTP/1.1\r\nHost: a b\r\n\r\n", 400, "400 Bad Request: malformed Host header"},
        {"GET /alive HTTP/1.1\r\n" + h + "Transfer-Encoding: gzip\r\n\r\n", 501,
         "Unsupported transfer encoding"},
        {"POST /alive HTTP/1.1\r\n" + h + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501,
         "Unsupported transfer encoding"},
        {"POST /alive HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", 501,
         "Unsupported transfer encoding"},
        // Two ways to frame one body, in either order: chunked is known, the request is not.
        {"POST /alive HTTP/1.1\r\n" + h + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
         "400 Bad Request"},
        {"POST /alive HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400,
         "400 Bad Request"},
        // Beside a Content-Length, a coding the server does not know is still that, in either order.
        {"POST /alive HTTP/1.1\r\n" + h + "Content-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\n", 501,
         "Unsupported transfer encoding"},
        {"POST /alive HTTP/1.1\r\n" + h + "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\n", 501,
         "Unsupported transfer encoding"},
        {"POST /alive HTTP/1.1\r\n" + h + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         501, "Unsupported transfer encoding"},
        {"GET /a%zz HTTP/1.1\r\n" + h + "\r\n", 400, "400 Bad Request"},
        {"GET /alive HTTP/1.1\r\n" + h + "X: " + std::string(1 << 20, 'a') + "\r\n\r\n", 431,
         "431 Request Header Fields Too Large"},
    };
    for (const auto& c : cases) {
        // One row is longer than a mebibyte, so the trace shows just the first 60 characters.
        SCOPED_TRACE(c.raw.substr(0, 60));
        Wire w(host.address());
        // The result is not checked, since the server may answer and close before it has taken the
        // whole text, as it can with the oversized header.
        w.send(c.raw);
        Answer a = w.read();
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(a.get("Content-Type"), "text/plain; charset=utf-8");
        // After a malformed request the server cannot tell where the next one starts, so the
        // answer announces the close and the connection must really end.
        EXPECT_EQ(a.get("Connection"), "close");
        EXPECT_TRUE(w.closed(2s));
    }
    // Nothing of that reached the guard, and the host still serves.
    EXPECT_EQ(mirt::test::fetch(host.address(), "GET", "/alive").status, 200);
}

TEST(Server, PassesRequestsWithLargeBodiesToTheirHandler) {
    // The body is dropped unread, so no size of it is a reason to refuse the request.
    TestHost host;
    // The lengths sit at 1 MiB, one byte above it, and at the largest signed 64-bit value. Some
    // rows send nothing or just a part of the announced body, one sends all 3 MiB, and the chunked
    // row announces hex 200000, which is 2097152 bytes, but sends 65536.
    struct Case {
        std::string extra;
        std::string body;  // what the client sends of it before reading the answer
    } cases[] = {
        {"Content-Length: 1048576\r\n", ""},
        {"Content-Length: 1048577\r\n", ""},
        {"Content-Length: 2000000\r\n", "abc"},
        {"Content-Length: 9223372036854775807\r\n", ""},
        {"Content-Length: 3145728\r\n", std::string(3 << 20, 'x')},
        {"Transfer-Encoding: chunked\r\n", "200000\r\n" + std::string(64 * 1024, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.substr(0, c.extra.size() - 2) + ", " + std::to_string(c.body.size()) + " sent");
        Wire w(host.address());
        w.send(request("POST", "/alive", host.address(), c.extra));
        // A second thread sends, because a large body can fill the socket buffers and block. This
        // thread must be free to read the answer meanwhile. The two share the Wire without a lock:
        // send uses just the socket, while read also changes the receive buffer.
        std::thread sender([&] { w.send(c.body); });
        Answer a = w.read();
        // The join comes before the end of the loop body, since the sender refers to w and c.
        sender.join();
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.get("X-Mirt"), "desktop");
    }
    // What was left unread is dropped with its connection, which leaves nothing behind.
    for (int i = 0; i < 200 && host.host->openConnections() > 0; ++i) std::this_thread::sleep_for(20ms);
    // The loop above polls for up to 4 seconds, 200 times 20 ms, because the server notices a
    // client's departure in its own time.
    EXPECT_EQ(host.host->openConnections(), 0u);
    EXPECT_EQ(mirt::test::fetch(host.address(), "GET", "/alive").status, 200);
}

TEST(Server, TakesALargeSingleFieldUnderTheHeaderLimit) {
    TestHost host;
    // The field is 71680 bytes long and passes, while the field of 1 MiB in the malformed table is
    // answered with 431.
    Answer a = mirt::test::fetch(host.address(), "GET", "/alive",
                                 "X-Big: " + std::string(70 * 1024, 'b') + "\r\n");
    EXPECT_EQ(a.status, 200);
}

TEST(Server, AnswersOptionsStarWithoutTheGuard) {
    TestHost host;
    auto before = host.lastSeen();
    // The clock is moved before the request, so a request that stamped the activity would show up
    // as a later lastSeen.
    host.clock += 10;
    Wire w(host.address());
    // The Host names a foreign origin on purpose: this answer must not depend on it.
    w.send("OPTIONS * HTTP/1.1\r\nHost: elsewhere\r\n\r\n");
    Answer a = w.read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.get("Content-Length"), "0");
    EXPECT_EQ(host.lastSeen(), before);
}

TEST(Server, ClosesAConnectionThatSendsNothingOrDripsItsHeader) {
    TestHost host({}, shortLimits());
    Wire silent(host.address());
    EXPECT_EQ(silent.readAll(2s), "");  // closed without a reply

    Wire drip(host.address());
    auto start = std::chrono::steady_clock::now();
    std::string text = request("GET", "/alive", host.address());
    // The request has about 46 bytes, so at 20 ms each it takes some 0.9 seconds, three times the
    // header time. Each single gap is far below 300 ms, so a timer that restarted with every byte
    // would not cut this connection; the limit has to cover the whole header.
    for (char c : text) {
        // A failed send means that the server has closed. Sends can still succeed for a moment
        // after that, so the loop may run on a little.
        if (!drip.send(std::string(1, c))) break;
        std::this_thread::sleep_for(20ms);
    }
    // Nothing at all may come back, not even an error answer.
    EXPECT_EQ(drip.readAll(2s), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Server, CountsTheDeadlineOfLaterRequestsFromTheirFirstByte) {
    TestHost host({}, shortLimits());
    Wire w(host.address());
    w.send(request("GET", "/alive", host.address()));
    EXPECT_EQ(w.read().status, 200);
    // Idle between requests for longer than the header time: the connection stays.
    std::this_thread::sleep_for(600ms);
    // The pause above is twice the header time. Had the deadline run from the end of the previous
    // answer, this request would find the connection closed.
    w.send(request("GET", "/alive", host.address()));
    EXPECT_EQ(w.read().status, 200);
    // A started header that stalls is cut.
    w.send("GET /alive HTTP/1.1\r\n");
    // The wait of 2 seconds leaves ample room for the 300 ms limit to expire.
    EXPECT_TRUE(w.closed(2s));
}

TEST(Server, SurvivesClientsThatLeaveMidRequestAndLeavesNoConnectionBehind) {
    TestHost host;
    for (int i = 0; i < 20; ++i) {
        Wire w(host.address());
        // The Wire is destroyed at the end of each round, which closes the socket in the middle of
        // the Host line.
        w.send("GET /alive HTTP/1.1\r\nHost: ");  // and gone
    }
    {
        Wire w(host.address());
        // The request announces 100 bytes and sends 3. The answer must come without the other 97,
        // and then the client leaves them unsent.
        w.send("POST /alive HTTP/1.1\r\nHost: " + host.address() + "\r\nContent-Length: 100\r\n\r\nabc");
        EXPECT_EQ(w.read().status, 200);
    }
    for (int i = 0; i < 100 && host.host->openConnections() > 0; ++i) std::this_thread::sleep_for(20ms);
    // Any connection still counted after the 2 seconds of polling is one that the server failed to
    // let go.
    EXPECT_EQ(host.host->openConnections(), 0u);
    EXPECT_EQ(mirt::test::fetch(host.address(), "GET", "/alive").status, 200);
}

// The chunked body and the next request travel in one send. If bytes of the body were left over,
// the server would read "5" or "hello" as the start of a request and answer 400 instead of the 404
// expected from "/nothing".
TEST(Server, DrainsAnUnreadBodyBeforeTheNextRequest) {
    TestHost host;
    Wire w(host.address());
    w.send("POST /alive HTTP/1.1\r\nHost: " + host.address() +
           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" +
           request("GET", "/nothing", host.address()));
    EXPECT_EQ(w.read().status, 200);
    EXPECT_EQ(w.read().status, 404);
}

// Two states are covered: a connection waiting between requests and one stuck in the middle of a
// header. The TestHost destructor closes the host again at the end, so close has to accept a
// second call.
TEST(Server, ClosingCutsEveryOpenConnection) {
    auto host = std::make_unique<TestHost>();
    Wire idle(host->address());
    idle.send(request("GET", "/alive", host->address()));
    EXPECT_EQ(idle.read().status, 200);
    Wire half(host->address());
    half.send("GET /alive HTTP/1.1\r\n");
    // This gives the server time to accept the second connection and read its first line before
    // the close.
    std::this_thread::sleep_for(50ms);

    host->host->close();
    EXPECT_TRUE(idle.closed(2s));
    EXPECT_TRUE(half.closed(2s));
    // The flag is set by the serving thread after serve() returns, so it is polled for up to a
    // second.
    for (int i = 0; i < 100 && !host->finished; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(host->finished);
    // Nobody is listening any more.
    Wire late(host->address());
    // Either the connection is refused and send fails, or no answer arrives within 500 ms and the
    // status stays 0.
    EXPECT_FALSE(late.send(request("GET", "/alive", host->address())) && late.read(false, 500ms).status != 0);
}

TEST(Server, AStoppedListenerEndsItsAcceptAndTakesNoMoreConnections) {
    // Stopped while a thread waits in accept, or before that thread gets there.
    for (auto wait : {100ms, 0ms}) {
        SCOPED_TRACE(wait.count());
        auto listener = mirt::net::listenOn("127.0.0.1:0");
        ASSERT_NE(listener, mirt::net::none);
        std::string address = mirt::net::localAddress(listener);
        // The promise lets the test wait with a time limit. Joining the thread directly would hang
        // the whole program if accept did not return.
        std::promise<mirt::net::Handle> accepted;
        auto result = accepted.get_future();
        std::thread waiter([&] {
            // With a wait of 0 the order is turned round: the listener is stopped at once and
            // accept is called about 100 ms later.
            if (wait == 0ms) std::this_thread::sleep_for(100ms);
            accepted.set_value(mirt::net::accept(listener));
        });
        std::this_thread::sleep_for(wait);
        // The result says whether stopping has already released the handle. If it has not, the
        // handle must be closed below, and that happens after the join, when the waiter no longer
        // uses it.
        bool released = mirt::net::stopListening(listener);

        bool returned = result.wait_for(2s) == std::future_status::ready;
        EXPECT_TRUE(returned);
        if (!returned) Wire wake(address);  // a connection gets the waiter out after all
        waiter.join();
        // Being stopped is reported as no connection at all, not as a usable handle.
        EXPECT_EQ(result.get(), mirt::net::none);
        Wire late(address);
        EXPECT_FALSE(late.send(request("GET", "/alive", address)));  // refused: nothing to send on
        if (!released) mirt::net::close(listener);
    }
}

TEST(Server, APartialSendResumesWhereItStopped) {
    // What is left of "ab" "cde" "f" after a send of `sent` bytes.
    const struct {
        // With 4 bytes sent, "ab" is used up and "cde" loses two, so "e" and "f" remain as two
        // pieces. With 2 sent, the cut falls between pieces, and no empty piece may stay in front.
        std::size_t sent;
        std::string left;
        std::size_t pieces;
    } cases[] = {{0, "abcdef", 3}, {1, "bcdef", 3}, {2, "cdef", 2}, {4, "ef", 2}, {5, "f", 1}, {6, "", 0}};
    for (const auto& c : cases) {
        // The array is built anew for each row, because skipSent trims a partly sent piece in
        // place and changes the pointer and the count.
        mirt::net::Piece all[] = {{"ab", 2}, {"cde", 3}, {"f", 1}};
        mirt::net::Piece* pieces = all;
        std::size_t count = 3;
        mirt::net::skipSent(pieces, count, c.sent);
        std::string left;
        for (std::size_t i = 0; i < count; ++i) left.append(pieces[i].data, pieces[i].size);
        EXPECT_EQ(left, c.left) << c.sent;
        EXPECT_EQ(count, c.pieces) << c.sent;
    }
}

TEST(Server, ListensOnlyOnAnAddressItCanReadWhole) {
    // The port is the text after the last colon, a whole number up to 65535.
    const struct {
        const char* text;
        bool split;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:47963", true, "127.0.0.1", 47963}, {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"127.0.0.1:65535", true, "127.0.0.1", 65535}, {"localhost:80", true, "localhost", 80},
        {"127.0.0.1:65536", false, "", 0},             {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},               {"127.0.0.1:", false, "", 0},
        {"127.0.0.1", false, "", 0},
    };
    for (const auto& c : cases) {
        auto parts = mirt::net::splitAddress(c.text);
        // This must stop the test on a mismatch, since the lines below read the parts that were
        // expected.
        ASSERT_EQ(parts.has_value(), c.split) << c.text;
        if (!parts) continue;
        EXPECT_EQ(parts->host, c.host) << c.text;
        EXPECT_EQ(parts->port, c.port) << c.text;
    }
    // A name is not an address: nothing is listened on.
    for (const char* bad : {"localhost:0", "127.0.0.1:65536", "127.0.0.1"})
        EXPECT_EQ(mirt::net::listenOn(bad), mirt::net::none) << bad;
    // Port 0 asks the system for a free port, so the test cannot collide with a running program.
    // localAddress then reports the address really bound.
    auto listener = mirt::net::listenOn("127.0.0.1:0");
    ASSERT_NE(listener, mirt::net::none);
    EXPECT_TRUE(mirt::net::localAddress(listener).starts_with("127.0.0.1:"));
    mirt::net::close(listener);
}
