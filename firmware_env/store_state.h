// The environment store's state: the device table read from the
// configuration and the record of the environment access in progress.
// One Environment object holds what the library keeps process-wide; the
// exported C functions use a single static one, tests and the tools make
// their own with another configuration path and another flash port.
#pragma once

#include "firmware_env/flash/flash_port.h"

#include <cstdint>
#include <string>

namespace fwenv {

// One row of the device table, filled from one configuration line.
struct env_device {
    char path[16];              // NUL-terminated, at most 15 characters
    std::uint32_t offset;       // byte position of the image in the device
    std::uint32_t image_size;   // CRC field, flag byte (two copies), variables
    std::uint32_t sector_size;  // erase-block length, a power of two
    std::uint32_t sector_count; // erase blocks reserved from offset's block
    std::uint8_t flash_type;    // MTD_NORFLASH or MTD_NANDFLASH once read, else 0
};

enum flag_scheme : std::uint32_t {
    FLAG_NONE = 0,        // one copy, no flag byte
    FLAG_BOOLEAN = 1,     // two NOR copies: active 1, obsolete 0
    FLAG_INCREMENTAL = 2, // two NAND copies: newer copy has the larger flag
};

inline constexpr std::uint8_t flag_active_value = 1;
inline constexpr std::uint8_t flag_obsolete_value = 0;

// The access in progress. The pointers are views into the image buffer that
// the loader owns for the duration of one public call.
struct env_store {
    std::uint8_t* image_buf;
    std::uint8_t* crc_field;  // image_buf + 0
    std::uint8_t* flag_field; // image_buf + 4 with two copies, else null
    std::uint8_t* vars;       // image_buf + 5 with two copies, else + 4
    std::uint32_t scheme;     // a flag_scheme value
    int redundant;            // 1 with two copies, 0 with one
    int current;              // device index the accesses use
};

struct Environment {
    Environment(FlashPort& flash_port, std::string config) : flash(flash_port), config_path(std::move(config)) {}

    env_device env_devices[2]{};
    env_store store{};
    FlashPort& flash;
    std::string config_path;
};

} // namespace fwenv
