// The environment image as it lies on flash, in one place: the CRC-32 of
// the variable area stored little-endian, then with two copies the flag
// byte, then the variable area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fwenv {

inline constexpr std::uint32_t crc_field_size = 4;
// Where the flag byte lies in an image of two copies: right behind the CRC.
inline constexpr std::size_t flag_position = crc_field_size;

// Bytes in front of the variable area: the CRC field, and the flag byte
// when the environment is kept in two copies.
constexpr std::uint32_t image_header_size(int copies)
{
    return crc_field_size + (copies == 2 ? 1U : 0U);
}

// The CRC-32 of a variable area (zlib's crc32 from 0).
std::uint32_t env_crc(std::span<const std::uint8_t> vars);

// The CRC stored at the start of image, and storing one there.
std::uint32_t stored_crc(std::span<const std::uint8_t> image);
void store_crc(std::span<std::uint8_t> image, std::uint32_t crc);

// Whether the stored CRC is the one of the variable area behind
// header_size bytes, and setting it so.
bool crc_is_valid(std::span<const std::uint8_t> image, std::uint32_t header_size);
void seal_crc(std::span<std::uint8_t> image, std::uint32_t header_size);

} // namespace fwenv
