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

namespace {

// zlib's crc32 from 0 over the variable area; every configured image is
// shorter than 2^31 bytes, so its length fits zlib's.
std::uint32_t crc_of_area(std::span<const std::uint8_t> image, std::uint32_t header_size)
{
    const std::span<const std::uint8_t> area = image.subspan(header_size);
    return static_cast<std::uint32_t>(crc32(0, area.data(), static_cast<uInt>(area.size())));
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
