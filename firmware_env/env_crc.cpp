#include "firmware_env/env_crc.h"

#include <zlib.h>

#include <array>
#include <cstring>

namespace fwenv {

namespace {

// The reflected CRC-32 (polynomial 0xEDB88320) that zlib computes. Over the
// register r (the CRC inverted, as zlib keeps it), one byte b is the step
// r' = T[(r ^ b) & 0xFF] ^ (r >> 8). T is linear, so the step is
// r' = S(r) ^ T[b] with the linear map S(r) = T[r & 0xFF] ^ (r >> 8).
constexpr std::uint32_t polynomial = 0xEDB88320;

constexpr std::uint32_t table_entry(std::uint32_t byte)
{
    std::uint32_t value = byte;
    for (int bit = 0; bit < 8; ++bit)
        value = (value & 1) != 0 ? (value >> 1) ^ polynomial : value >> 1;
    return value;
}

// A linear map of 32-bit registers: column j is the image of bit j.
using Matrix = std::array<std::uint32_t, 32>;

constexpr std::uint32_t apply(const Matrix& matrix, std::uint32_t vector)
{
    std::uint32_t image = 0;
    for (int bit = 0; bit < 32; ++bit)
        image ^= matrix[static_cast<std::size_t>(bit)] & (0U - ((vector >> bit) & 1U));
    return image;
}

// S^(2^k) for every k a 32-bit count can hold.
constexpr std::array<Matrix, 32> make_byte_step_powers()
{
    std::array<Matrix, 32> powers{};
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        const std::uint32_t vector = 1U << bit;
        powers[0][bit] = table_entry(vector & 0xFF) ^ (vector >> 8);
    }
    for (std::size_t k = 1; k < powers.size(); ++k)
        for (std::size_t bit = 0; bit < 32; ++bit)
            powers[k][bit] = apply(powers[k - 1], powers[k - 1][bit]);
    return powers;
}

constexpr std::array<Matrix, 32> byte_step_powers = make_byte_step_powers();

// Below this length zlib's pass over the run costs less than the map.
constexpr std::size_t shortest_run = 4096;

// The bytes at the end of area equal to its last one, counted in whole
// groups of 32 from the end: where the run really begins does not matter,
// since the bytes before it go through zlib either way.
std::size_t trailing_run(std::span<const std::uint8_t> area)
{
    constexpr std::size_t group = 32;
    const std::uint64_t pattern = 0x0101010101010101ULL * area.back();
    std::size_t run = 0;
    while (run + group <= area.size()) {
        std::uint64_t words[group / sizeof(std::uint64_t)];
        std::memcpy(words, area.data() + area.size() - run - group, group);
        if (((words[0] ^ pattern) | (words[1] ^ pattern) | (words[2] ^ pattern) | (words[3] ^ pattern)) != 0)
            break;
        run += group;
    }
    return run;
}

} // namespace

std::uint32_t crc32_of_run(std::uint32_t crc, std::uint8_t byte, std::uint32_t count)
{
    // 2^k steps of r' = S(r) ^ t are r -> S^(2^k)(r) ^ offset_k, with
    // offset_0 = t and offset_(k+1) = S^(2^k)(offset_k) ^ offset_k.
    std::uint32_t reg = ~crc;
    std::uint32_t offset = table_entry(byte);
    for (std::size_t k = 0; count != 0; ++k, count >>= 1) {
        const Matrix& power = byte_step_powers[k];
        if ((count & 1) != 0)
            reg = apply(power, reg) ^ offset;
        if (count > 1)
            offset = apply(power, offset) ^ offset;
    }
    return ~reg;
}

std::uint32_t env_crc(std::span<const std::uint8_t> area)
{
    const std::size_t run = area.size() >= shortest_run ? trailing_run(area) : 0;
    const std::span<const std::uint8_t> head = area.first(area.size() - (run >= shortest_run ? run : 0));
    const auto crc = static_cast<std::uint32_t>(crc32(0, head.data(), static_cast<uInt>(head.size())));
    if (head.size() == area.size())
        return crc;
    return crc32_of_run(crc, area.back(), static_cast<std::uint32_t>(area.size() - head.size()));
}

} // namespace fwenv
