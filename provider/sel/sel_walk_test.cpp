#include "provider/sel/sel_walk.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ipmi_provider::visit_indices;

std::vector<std::uint32_t> visited(std::uint32_t first, std::uint32_t last, std::uint32_t stop_at = 0)
{
    std::vector<std::uint32_t> seen;
    visit_indices(first, last, [&](std::uint32_t i) {
        seen.push_back(i);
        return i != stop_at && seen.size() < 100; // the size cap only guards the test
    });
    return seen;
}

TEST(VisitIndices, VisitsEachIndexOnceAndEndsAfterTheLast)
{
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(visited(1, 0), std::vector<std::uint32_t>{});
    EXPECT_EQ(visited(1, 3), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(visited(1, 5, 2), (std::vector<std::uint32_t>{1, 2}));
    // The last count there is: no wrap to 0 and around again.
    EXPECT_EQ(visited(max - 2, max), (std::vector<std::uint32_t>{max - 2, max - 1, max}));
    EXPECT_EQ(visited(max, max), std::vector<std::uint32_t>{max});
}

} // namespace
