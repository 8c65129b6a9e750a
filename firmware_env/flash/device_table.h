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
#include <optional>
#include <string>
#include <vector>

namespace fwenv {

// What a configured device is, as the device check finds it from what the
// path names and from the port: how its bytes are reached. Each kind has
// its own checks, open flags and transfers (flash_access.h); NOR or NAND is
// what MEMGETINFO tells when a copy of MTD flash is read.
enum class DeviceKind : std::uint8_t {
    unchecked,  // as the configuration names it, not examined yet
    mtd,        // a character device node, read and written as MTD flash
    image_file, // a regular file holding a flash image (the tools' --image=nor|nand)
    // A block device (eMMC, an SD card, a loop device), or with
    // --image=block a regular file read and written as one: no erase, the
    // image written in place and synced.
    block,
    // A volume of UBI, the volume layer over NAND flash: changed by UBI's
    // atomic change of one logical erase block, or by a whole-volume update.
    ubi_volume,
};

// What sysfs tells of a UBI volume.
struct UbiVolume {
    std::uint64_t size = 0;     // its reserved logical erase blocks, in bytes
    std::uint32_t leb_size = 0; // the bytes of one logical erase block
    bool is_static = false;     // a static volume, written only as a whole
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
    std::string path; // as configured: any path the system takes
    // Byte position of the image in the device: as configured, or, for an
    // offset configured negative, found by the device check counting back
    // offset_from_end bytes from the device's end.
    std::uint64_t offset = 0;
    std::uint32_t image_size = 0; // CRC field, flag byte (two copies), variables
    // Erase-block length, a power of two; on a block device or a UBI volume,
    // which erase nothing, the length of the area the copy owns.
    std::uint32_t sector_size = 0;
    std::uint32_t sector_count = 0; // erase blocks reserved from offset's block
    DeviceKind kind = DeviceKind::unchecked;
    DeviceIdentity identity{}; // found by the device check
    unsigned line = 0;         // of the configuration file, for messages that name the line to mend
    std::optional<std::uint32_t> offset_from_end{}; // a negative offset's bytes, as configured
    // Found by the device check: the size of a block device, a UBI volume,
    // an image file, or of MTD flash whose offset counts from its end; what
    // sysfs tells of a UBI volume.
    std::uint64_t device_size = 0;
    UbiVolume volume{};
};

// The rows of one configuration: one per copy, one or two, in the order of
// their lines.
struct DeviceTable {
    std::vector<env_device> devices;

    int copies() const { return static_cast<int>(devices.size()); }
};

// Seeks take signed 32-bit positions on the controller, so the store reaches
// positions of MTD flash below 2^31 only: an image or a reserved range ending
// beyond can never be read or written. Block devices and UBI volumes are
// read and written at 64-bit positions.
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

// Where the positions the store reaches on row's device end: 2^31 on MTD
// flash and its images, the device's end on a block device or a UBI volume.
constexpr std::uint64_t positions_end(const env_device& row)
{
    return row.kind == DeviceKind::block || row.kind == DeviceKind::ubi_volume ? row.device_size : position_limit;
}

// Whether a change of row's copy, on a UBI volume, is one atomic change of
// the logical erase block that holds the whole image; else it is an update
// of the whole volume.
constexpr bool changes_one_leb(const env_device& row)
{
    const std::uint64_t leb = row.volume.leb_size;
    return leb != 0 && row.offset / leb == (image_end(row) - 1) / leb;
}

} // namespace fwenv
