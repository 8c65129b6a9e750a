// The environment image as it lies on flash, in one place: the CRC-32 of
// the variable area stored little-endian, then with two copies the flag
// byte, then the variable area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// The CRC stored at the start of image, and storing one there.
std::uint32_t stored_crc(std::span<const std::uint8_t> image);
void store_crc(std::span<std::uint8_t> image, std::uint32_t crc);

// zlib's crc32 of bytes, continued from crc (0 to start): the CRC of a
// variable area taken in pieces is the CRC of the whole.
std::uint32_t crc_continued(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// Whether the stored CRC is the one of the variable area behind
// header_size bytes, and setting it so.
bool crc_is_valid(std::span<const std::uint8_t> image, std::uint32_t header_size);
void seal_crc(std::span<std::uint8_t> image, std::uint32_t header_size);

// How the flag bytes of two copies tell the newer one.
enum flag_scheme : std::uint32_t {
    FLAG_NONE = 0,        // one copy, no flag byte
    FLAG_BOOLEAN = 1,     // two NOR copies: active 1, obsolete 0
    FLAG_INCREMENTAL = 2, // two NAND copies: newer copy has the larger flag
};

inline constexpr std::uint8_t flag_active_value = 1;
inline constexpr std::uint8_t flag_obsolete_value = 0;

// The image of one copy in memory, as loaded and as written back.
struct EnvImage {
    std::vector<std::uint8_t> bytes; // the whole image, its device's image_size
    int copy = 0;                    // the device row it was read from
    int copies = 1;                  // copies of the environment; two carry flag bytes
    flag_scheme scheme = FLAG_NONE;  // how the flag byte marks the newer copy

    std::uint32_t header_size() const { return image_header_size(copies); }
    bool has_flag() const { return copies == 2; }
    // The flag byte; only an image of two copies has one.
    std::uint8_t& flag() { return bytes.at(flag_position); }
    std::uint8_t flag() const { return bytes.at(flag_position); }
    std::span<std::uint8_t> vars() { return std::span(bytes).subspan(header_size()); }
    std::span<const std::uint8_t> vars() const { return std::span(bytes).subspan(header_size()); }
    bool crc_valid() const { return crc_is_valid(bytes, header_size()); }
    // Stores the CRC of the variable area as it is now.
    void seal() { seal_crc(bytes, header_size()); }
};

} // namespace fwenv
