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
    // fd, open already and left open: close() and the destructor leave it be.
    static OpenDevice borrow(FlashPort& port, Diagnostics& diagnostics, env_device& row, int fd);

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
    OpenDevice(FlashPort& port, Diagnostics& diagnostics, env_device& row, int fd, bool owned)
        : port_(&port), diagnostics_(&diagnostics), row_(&row), fd_(fd), owned_(owned)
    {}

    FlashPort* port_;
    Diagnostics* diagnostics_;
    env_device* row_;
    int fd_;     // -1 once closed
    bool owned_; // whether closing it is this object's
};

// Reads the image of row through fd, a descriptor of its device open for
// reading, which stays open: asks the MTD type with MEMGETINFO and records
// it in row.flash_type, then reads image.size() bytes (the row's
// image_size) from row.offset. NOR: one read. NAND: block by block over
// the good blocks of the reserved range. Returns 0, or -1 after a message.
int read_env_image_through(FlashPort& port, Diagnostics& diagnostics, env_device& row, int fd,
                           std::span<std::uint8_t> image);

// The same on a descriptor of its own: opens the device read-only, reads
// and closes it; a failing close makes the result -1.
int read_env_image(FlashPort& port, Diagnostics& diagnostics, env_device& row, std::span<std::uint8_t> image);

// Erases and writes the erase blocks that n bytes from source at device
// position P occupy on device, of MTD type type. Bytes of those blocks
// outside the image are read back first and written again; on NOR, where
// one erase clears the whole reserved range, that covers the whole range,
// and the write stops after the last byte that is not 0xFF (the erase has
// set the rest). NAND passes over bad blocks, one erase block at a time.
// Every erase and write lies between unlock_region and lock_region of its
// region. Afterwards every region written is read back and compared with
// what it should hold, so that a write the chip ignored (a protected block)
// fails. Positions stay below 2^31 and no size arithmetic wraps: a transfer
// that would reach further fails the range test with its message. Returns
// the count written, or a negative value after a message. The row's
// sector_size must be a non-zero power of two (the configuration reader
// refuses anything else).
std::int64_t write_env_range(OpenDevice& device, const std::uint8_t* source, std::uint64_t n, std::uint64_t position,
                             std::uint8_t type);

// The lock ioctls on flash whose protection is coarser than one copy.
//
// The board's SPI NOR protects one area, from a 64 KiB step to the top of
// the chip: MEMLOCK of a range that reaches the top, or reaches the area
// already protected, makes the one area reach down to that range, so the
// lock of one copy also covers a copy above it; MEMUNLOCK can only shrink
// the area from its bottom, so the upper copy's own unlock then fails, and
// its writes report success and change nothing. The bits survive a power
// cycle. Two rules keep every copy writable by an unlock of its own range,
// boot after boot:
// - a lock is kept only where MEMISLOCKED shows it confined to its region:
//   the erase block just below the region and the one just after it are not
//   locked. Otherwise the region is unlocked again, which gives the area
//   back its extent before the lock;
// - an unlock that fails and leaves the whole region locked shows an area
//   reaching below the region (left by other software, or by an older
//   store): the device is then unlocked from its start to the region's
//   end, the one unlock that lifts it.
// Drivers without lock support fail these calls; nothing depends on them
// then, and the read-back still shows whether a write took.

// The range reserved for row's image as one region of the lock ioctls: from
// the erase block of its offset to the range top (no further than 2^31).
erase_info_user reserved_region(const env_device& row);

// MEMUNLOCK of region before it is erased or written, by the rule above.
void unlock_region(OpenDevice& device, const erase_info_user& region);

// MEMLOCK of region after it is written, kept only where confined to it.
void lock_region(OpenDevice& device, const erase_info_user& region);

// Reads expected.size() bytes at position back and compares them with
// expected. False after the message of a failed read, or after "Verify
// error on %s at 0x%llx: flash holds 0x%02x, wrote 0x%02x\n" for the first
// byte that differs.
bool verify_written(OpenDevice& device, std::span<const std::uint8_t> expected, std::uint64_t position);

} // namespace fwenv
