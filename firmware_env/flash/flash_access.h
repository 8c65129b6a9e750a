// Moving image bytes between memory and one device of the device table,
// through a flash port. Knows erase blocks, bad blocks and MTD types, and
// nothing of the environment above them: which device holds which copy and
// what the bytes mean are the caller's.
#pragma once

#include "firmware_env/flash/device_row.h"
#include "firmware_env/flash/diagnostics.h"
#include "firmware_env/flash/flash_port.h"

#include <cstdint>
#include <optional>
#include <span>

namespace fwenv {

// One device of the table, open through the port. Its messages name the
// row's path and go to the diagnostics sink.
class OpenDevice {
public:
    // Opens row's path with exactly mode; nothing after "Can't open %s: %s\n".
    static std::optional<OpenDevice> open(FlashPort& port, Diagnostics& diagnostics, env_device& row, int mode);

    OpenDevice(OpenDevice&& other) noexcept;
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    OpenDevice& operator=(OpenDevice&&) = delete;
    // A device still open (left by an exception) is closed without a word.
    ~OpenDevice();

    // Closes the device; false after "I/O error on %s: %s\n".
    bool close();

    FlashPort& port() const { return *port_; }
    Diagnostics& diagnostics() const { return *diagnostics_; }
    env_device& row() const { return *row_; }
    int fd() const { return fd_; }

private:
    OpenDevice(FlashPort& port, Diagnostics& diagnostics, env_device& row, int fd)
        : port_(&port), diagnostics_(&diagnostics), row_(&row), fd_(fd)
    {
    }

    FlashPort* port_;
    Diagnostics* diagnostics_;
    env_device* row_;
    int fd_; // -1 once closed
};

// Reads the image of row: opens its device read-only, asks its MTD type
// with MEMGETINFO and records it in row.flash_type, reads image.size()
// bytes (the row's image_size) from row.offset, and closes the device.
// NOR: one read. NAND: block by block over the good blocks of the reserved
// range. Returns 0, or -1 after a message; a failing close makes it -1.
int read_env_image(FlashPort& port, Diagnostics& diagnostics, env_device& row, std::span<std::uint8_t> image);

// Erases and writes the erase blocks that n bytes from source at device
// position P occupy on device, of MTD type type. Bytes of those blocks
// outside the image are read back first and written again; on NOR, where
// one erase clears the whole reserved range, that covers the whole range.
// NAND passes over bad blocks, one erase block at a time. Positions stay
// below 2^31 and no size arithmetic wraps: a transfer that would reach
// further fails the range test with its message. Returns the count
// written, or a negative value after a message. The row's sector_size must
// be a non-zero power of two (the configuration reader refuses anything
// else).
std::int64_t write_env_range(OpenDevice& device, const std::uint8_t* source, std::uint64_t n, std::uint64_t position,
                             std::uint8_t type);

} // namespace fwenv
