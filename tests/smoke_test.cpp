/*
 * Checks that the packed files include an "index.html" with content.
 */
#include <gtest/gtest.h>

#include "packed.hpp"

TEST(PackedFiles, HoldThePageShell) {
    bool found = false;
    for (const auto& f : mirt::packedFiles()) found |= f.path == "index.html" && !f.data.empty();
    EXPECT_TRUE(found);
}
