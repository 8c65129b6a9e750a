// One row of the environment's device table: the device that holds one
// copy of the image, and where the image lies in it.
#pragma once

#include <cstdint>

namespace fwenv {

struct env_device {
    char path[16];              // NUL-terminated, at most 15 characters
    std::uint32_t offset;       // byte position of the image in the device
    std::uint32_t image_size;   // CRC field, flag byte (two copies), variables
    std::uint32_t sector_size;  // erase-block length, a power of two
    std::uint32_t sector_count; // erase blocks reserved from offset's block
    std::uint8_t flash_type;    // MTD_NORFLASH or MTD_NANDFLASH once read, else 0
};

} // namespace fwenv
