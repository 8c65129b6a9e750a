// The environment's device table: the devices that hold its copies, where
// the image lies in each and the erase blocks reserved for it, what the
// device check found each one to be, and the arithmetic of those places.
//
// A table is a value: each call reads one from the configuration and hands
// it to every step that works on the devices; nothing keeps it between
// calls, and no step changes it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace fwenv {

// What a configured device is, as the device check finds it from what the
// path names and from the port: how its bytes are reached. Each kind has
// its own checks, open flags and transfers (flash_access.h); NOR or NAND is
// what MEMGETINFO tells when a copy is read.
enum class DeviceKind : std::uint8_t {
    unchecked,  // as the configuration names it, not examined yet
    mtd,        // a device node, read and written as MTD flash
    image_file, // a regular file holding a flash image (the tools' --image)
};

// What tells one device from another whatever it is called (a symlink, a
// hard link, a second node of the same device), and orders the locks.
struct DeviceIdentity {
    mode_t node_type = 0;     // S_IFCHR or S_IFBLK for a device node, 0 for any other file
    std::uint64_t device = 0; // a node's device number; another file's file system
    std::uint64_t inode = 0;  // another file's inode; 0 for a node

    auto operator<=>(const DeviceIdentity&) const = default;
};

inline DeviceIdentity identity_of(const struct stat& status)
{
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return {static_cast<mode_t>(status.st_mode & S_IFMT), status.st_rdev, 0};
    return {0, status.st_dev, status.st_ino};
}

// One row: the device of one copy.
struct env_device {
    std::string path;               // as configured: any path the system takes
    std::uint32_t offset = 0;       // byte position of the image in the device
    std::uint32_t image_size = 0;   // CRC field, flag byte (two copies), variables
    std::uint32_t sector_size = 0;  // erase-block length, a power of two
    std::uint32_t sector_count = 0; // erase blocks reserved from offset's block
    DeviceKind kind = DeviceKind::unchecked;
    DeviceIdentity identity{}; // found by the device check
    unsigned line = 0;         // of the configuration file, for messages that name the line to mend
};

// The rows of one configuration: one per copy, one or two, in the order of
// their lines.
struct DeviceTable {
    std::vector<env_device> devices;

    int copies() const { return static_cast<int>(devices.size()); }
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
