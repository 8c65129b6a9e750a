#include "firmware_env/env_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t zlib_crc(std::uint32_t crc, const Bytes& bytes)
{
    // zlib answers 0 for a null buffer, whatever crc it is given.
    static const std::uint8_t nothing = 0;
    const std::uint8_t* data = bytes.empty() ? &nothing : bytes.data();
    return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(bytes.size())));
}

TEST(CrcOfRun, GivesWhatZlibGivesOverTheRun)
{
    for (const std::uint8_t byte : {0x00, 0xFF, 0x5A})
        for (const std::uint32_t count : {0U, 1U, 2U, 3U, 31U, 32U, 33U, 4095U, 4096U, 65537U, (1U << 24) + 3})
            for (const std::uint32_t crc : {0U, 0xDEADBEEFU}) {
                const Bytes run(count, byte);
                EXPECT_EQ(fwenv::crc32_of_run(crc, byte, count), zlib_crc(crc, run))
                    << "byte " << int{byte} << ", count " << count << ", crc " << crc;
            }
}

TEST(CrcOfRun, LongRunsComposeFromTheirParts)
{
    // Runs too long to hand to zlib whole: every power of two up to 2^31
    // takes part, and a run in two pieces must give the run in one.
    for (const std::uint8_t byte : {0x00, 0xFF})
        for (const std::uint32_t split : {1U, 0x12345U, 0x40000000U}) {
            const std::uint32_t whole = 0xFFFFFFFFU;
            EXPECT_EQ(fwenv::crc32_of_run(fwenv::crc32_of_run(7, byte, split), byte, whole - split),
                      fwenv::crc32_of_run(7, byte, whole));
        }
}

TEST(EnvCrc, GivesWhatZlibGivesOverTheArea)
{
    // Lists of random bytes of random length, then a run of one value of
    // random length (short, around the length where the run is taken apart,
    // long), sometimes ended by one other byte; the empty area and areas
    // that are one run whole come with the random lengths 0.
    std::mt19937 random(20261224);
    const auto below = [&](std::uint32_t bound) {
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
    };
    for (int round = 0; round < 3000; ++round) {
        Bytes area(below(round % 3 == 0 ? 40 : 6000));
        for (std::uint8_t& byte : area)
            byte = static_cast<std::uint8_t>(below(256));
        const std::uint32_t run_lengths[] = {below(64), 4064 + below(64), below(70000)};
        const std::uint8_t values[] = {0x00, 0xFF, static_cast<std::uint8_t>(below(256))};
        area.insert(area.end(), run_lengths[below(3)], values[below(3)]);
        if (below(4) == 0)
            area.push_back(static_cast<std::uint8_t>(below(256)));
        ASSERT_EQ(fwenv::env_crc(area), zlib_crc(0, area)) << "round " << round << ", " << area.size() << " bytes";
    }
}

} // namespace
