#include "firmware_env/image_layout.h"

#include <zlib.h>

namespace fwenv {

std::uint32_t stored_crc(std::span<const std::uint8_t> image)
{
    std::uint32_t crc = 0;
    for (std::uint32_t byte = 0; byte < crc_field_size; ++byte)
        crc |= std::uint32_t{image[byte]} << (8 * byte);
    return crc;
}

void store_crc(std::span<std::uint8_t> image, std::uint32_t crc)
{
    for (std::uint32_t byte = 0; byte < crc_field_size; ++byte)
        image[byte] = static_cast<std::uint8_t>(crc >> (8 * byte));
}

// Every configured image is shorter than 2^31 bytes, and so is every piece
// of one: its length fits zlib's.
std::uint32_t crc_continued(std::uint32_t crc, std::span<const std::uint8_t> bytes)
{
    // Given no buffer, zlib starts afresh instead of going on.
    if (bytes.empty())
        return crc;
    return static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

namespace {

// zlib's crc32 from 0 over the variable area.
std::uint32_t crc_of_area(std::span<const std::uint8_t> image, std::uint32_t header_size)
{
    return crc_continued(0, image.subspan(header_size));
}

} // namespace

bool crc_is_valid(std::span<const std::uint8_t> image, std::uint32_t header_size)
{
    return crc_of_area(image, header_size) == stored_crc(image);
}

void seal_crc(std::span<std::uint8_t> image, std::uint32_t header_size)
{
    store_crc(image, crc_of_area(image, header_size));
}

} // namespace fwenv
