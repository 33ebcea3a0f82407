/*
 * Checks the SHA-256 function against published digests and then under concurrent calls. The first
 * test compares hex text, the second compares raw digests with one computed before the threads
 * start.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/sha256.hpp"

namespace mirt {
namespace {

// Writes two digits per byte, high half first: 0xba gives 11 and 10, so "ba".
std::string hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

TEST(Sha256, MatchesKnownDigests) {
    EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256(std::string(1'000'000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Bytes after a zero byte count too.
    EXPECT_NE(sha256(std::string("a\0b", 3)), sha256("a"));
}

// Each thread hashes with its own context; interleaved digests must not disturb one another.
TEST(Sha256, ThreadsHashAtOnce) {
    const auto expected = sha256("abc");
    std::vector<std::thread> threads;
    // Each thread counts in its own slot, so no lock is needed; the slots are read after the
    // joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20'000; ++i) {
                if (sha256("abc") != expected) ++wrong[t];
                // Inputs of 0 to 199 bytes vary the work between the checks.
                sha256(std::string(i % 200, 'x'));
            }
        });
    for (auto& thread : threads) thread.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace mirt
