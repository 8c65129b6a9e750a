// One row of the environment's device table: the device that holds one
// copy of the image, where the image lies in it and the erase blocks
// reserved for it, with the arithmetic of those places.
#pragma once

#include <cstdint>

namespace fwenv {

struct env_device {
    char path[16];              // NUL-terminated, at most 15 characters
    std::uint32_t offset;       // byte position of the image in the device
    std::uint32_t image_size;   // CRC field, flag byte (two copies), variables
    std::uint32_t sector_size;  // erase-block length, a power of two
    std::uint32_t sector_count; // erase blocks reserved from offset's block
};

// Seeks take signed 32-bit positions on the controller, so the store reaches
// positions below 2^31 only: an image or a reserved range ending beyond can
// never be read or written.
inline constexpr std::uint64_t position_limit = std::uint64_t{1} << 31;

// The start of the erase block that holds position. All of this is in 64
// bits, so that no configured value wraps.
constexpr std::uint64_t erase_block_start(const env_device& row, std::uint64_t position)
{
    return position & ~(std::uint64_t{row.sector_size} - 1);
}

constexpr std::uint64_t image_end(const env_device& row)
{
    return std::uint64_t{row.offset} + row.image_size;
}

// The reserved range: from the erase block that holds the offset,
// sector_count blocks long.
constexpr std::uint64_t reserved_start(const env_device& row)
{
    return erase_block_start(row, row.offset);
}

constexpr std::uint64_t reserved_end(const env_device& row)
{
    return reserved_start(row) + std::uint64_t{row.sector_count} * row.sector_size;
}

} // namespace fwenv
