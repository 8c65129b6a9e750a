// The search for an environment the flash holds where the configuration
// does not say: when no configured copy has a valid CRC, the image size or
// the offset of a line may be wrong (another board's file, the size of a
// whole dump, a line one erase block off, the offsets of two lines
// swapped), and the next change would put the default environment over
// the board's variables. Before that happens the places such mistakes miss
// are read once, and an image whose CRC holds there is named.
//
// Looked at, for each configured copy:
// - the image size: at its offset on its own device, every size that is a
//   multiple of 0x400, in both layouts (with and without the flag byte), up
//   to the end of its reserved range and then of the device (of a block
//   device, which may be gigabytes, a mebibyte past the reserved range at
//   most), unless its CRC field is erased or zero (0xFFFFFFFF, 0: no image
//   begins there);
// - the offset: at the configured image size, in both layouts, every erase
//   block from the one below each configured copy's reserved range to the
//   one that follows it, and at the configured offsets' places within those
//   blocks, on its own device and on the other copy's, skipping those
//   whose CRC field is erased or zero.
// On a block device or a UBI volume, which erase nothing, an erase block is
// the area of the erase-block column. Every erase block is read once, on
// NAND over the good blocks as an image read passes over bad ones; the
// candidates are checked in memory. A block
// that cannot be read ends that part of the search without a message: the
// search only adds to what the load found.
#pragma once

#include "firmware_env/flash/device_table.h"
#include "firmware_env/flash/flash_access.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fwenv {

// A configured copy as the load read it.
struct SearchedCopy {
    const env_device& row;
    OpenDevice& device;                  // the same object for two copies on one device
    std::span<const std::uint8_t> image; // the row's image_size bytes from its offset
};

// An environment whose CRC holds where no configured copy is.
struct HeldEnvironment {
    std::size_t device; // the copy whose device holds it: the copy itself where it is its own
    std::uint64_t offset;
    std::uint32_t size;
    int copies; // the layout its CRC holds in: 2 with the flag byte, else 1

    bool operator==(const HeldEnvironment&) const = default;
};

// For each of copies (one or two), in their order: the environment the
// flash holds in its stead, or nothing. An image at the copy's own offset
// comes first; else the nearest one on its own device, then on the other
// copy's; two copies are never given the same one.
std::vector<std::optional<HeldEnvironment>> search_flash(std::span<const SearchedCopy> copies);

} // namespace fwenv
