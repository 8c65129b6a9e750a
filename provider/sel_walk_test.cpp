#include "provider/sel_walk.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ipmi_provider::visitIndices;

std::vector<std::uint32_t> visited(std::uint32_t first, std::uint32_t last,
                                   std::uint32_t stopAt = 0)
{
  std::vector<std::uint32_t> seen;
  visitIndices(first, last, [&](std::uint32_t i) {
    seen.push_back(i);
    return i != stopAt && seen.size() < 100;  // the size cap only guards the test
  });
  return seen;
}

TEST(VisitIndices, VisitsEachIndexOnceAndEndsAfterTheLast)
{
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(visited(1, 0), std::vector<std::uint32_t>{});
  EXPECT_EQ(visited(1, 3), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(visited(1, 5, 2), (std::vector<std::uint32_t>{1, 2}));
  // The last count there is: no wrap to 0 and around again.
  EXPECT_EQ(visited(kMax - 2, kMax), (std::vector<std::uint32_t>{kMax - 2, kMax - 1, kMax}));
  EXPECT_EQ(visited(kMax, kMax), std::vector<std::uint32_t>{kMax});
}

}  // namespace
